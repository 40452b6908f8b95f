// The saved transfers list: "Transfers.plist" in the program's data folder,
// an XML property list whose root is an array of one dictionary per row of
// the transfers window, top row first. Restored rows are records of past
// transfers: they never run again, but can be retried, edited and removed.
//
// What a row keeps: its URL and state URL without any password, its local
// file as an alias, its result, byte counts, state and whether it can be
// retried. A row that was still running when it was written is saved, and
// read back, as stopped (-128): it never comes back as a transfer that
// runs for ever, and it offers a retry when it can be retried.
//
// Reading is defensive: the file is outside input. A row of the wrong form
// is skipped; a file that is not an array of rows (a damaged file, or a list
// of a newer form than this program knows), a file with a skipped row, or a
// file larger than kMaxSavedTransfersBytes is kept aside as
// "Transfers.plist.corrupt" before the list is first written again, so
// nothing the user had is lost. Writing goes through a temporary file that
// takes the file's name only once whole.
//
// Main thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "windows/TransferEntry.h"

#include <vector>

// Keys of a row dictionary.
#define kTransferEntryURLKey CFSTR("TransferEntryURL")
#define kTransferEntryAliasBlobKey CFSTR("TransferEntryAliasBlob")
#define kTransferEntryTransferResultKey CFSTR("TransferEntryTransferResult")
#define kTransferEntryBytesTransferredKey CFSTR("TransferEntryBytesTransferred")
#define kTransferEntryTotalBytesKey CFSTR("TransferEntryTotalBytes")
#define kTransferEntryCanRetryKey CFSTR("TransferEntryCanRetry")
#define kTransferEntryStateKey CFSTR("TransferEntryState")
#define kTransferEntryStateURLKey CFSTR("TransferEntryStateURL")

// The file's path inside the program's data folder.
inline constexpr const char* kSavedTransfersPath = "VarnTransfers.plist";
// A larger file is no list this program wrote: it is kept aside unread.
inline constexpr SInt64 kMaxSavedTransfersBytes = 64 * 1024 * 1024;

// A new dictionary of the row (the caller releases it); nil when none can be
// made or the row's URL does not parse (its password could not be taken
// out; a state URL that does not parse is written empty for that reason).
CFMutableDictionaryRef TransferEntryToDictionary(TransferEntry* entry);
// A new entry (reference count 1) of a row dictionary: -4960 for a missing
// or mistyped key, -900027 for a URL that does not parse; no entry then.
OSStatus TransferEntryFromDictionary(CFDictionaryRef dictionary, TransferEntry*& entry);

// The saved list's file in the program's data folder (made when `create`):
// 0 when it exists, -43 when only the file is missing.
OSStatus LocateSavedTransfers(Boolean create, FileSpec& file);
// Writes the rows as the saved list: 0, the error finding the folder, or the
// write's error (the previous file then stays as it was).
OSStatus WriteSavedTransfers(const std::vector<TransferEntry*>& rows);
// The rows of the saved list, in their order, each an entry the caller
// owns; none for a missing or unusable file.
std::vector<TransferEntry*> ReadSavedTransfers();
