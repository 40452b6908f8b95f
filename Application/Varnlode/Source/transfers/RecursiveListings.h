// The listing step every recursive walk shares: the worker's listing file
// parsed as the folder at the worker's URL, and a first-in first-out queue
// of remote folder paths still to list (a breadth-first walk).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "core/MyStringLists.h"
#include "macbinary/SafeString.h"
#include "protocols/listing/ListingParser.h"

class DirectoryListObject;
class FileInfoCollection;
class TransferActionObject;

enum : OSStatus {
    // A listing held lines that gave no entry: the folder holds items the
    // program does not know of, so nothing is removed or mirrored from it.
    kIncompleteListingErr = -900053,
};

// Parses the worker's localFile as the listing of the worker's URL. The
// entries pass to the caller (nil unless 0 comes back); `unread` counts the
// lines that looked like entries and gave none (or 1 when no format could
// read the listing at all).
// `wasRecursive`, when given, says whether the listing was a recursive one
// with section headers.
OSStatus ParseWorkerListing(TransferActionObject& worker, ListingLinkMode links, const SafeString& ignore,
                            FileInfoCollection*& entries, SInt32& unread, Boolean* wasRecursive = nullptr);

// Taken paths are not moved out: the queue reads on from an offset, so a
// walk of many folders never shifts the ones still waiting.
struct FolderQueue {
    StringList list = nullptr;
    Size offset = 0;
    UInt32 taken = 0;

    OSStatus Init() { return InitStringList(list); }
    void Dispose() {
        if (list != nullptr)
            DisposeStringList(list);
    }
    Boolean Empty() const { return list == nullptr || taken >= StringListCount(list); }
    OSStatus Append(const SafeString& path) { return StringListAppend(list, path); }
    void Take(SafeString& path) {
        StringListNext(list, offset, path);
        ++taken;
    }
};

// Parses the listing file as the listing of the worker's URL (links come as
// files, so a link to a folder is never walked and a link loop on the server
// cannot make a walk endless), empties the file, and queues its files (their
// byte sum, times `weight`, added to the worker's total) and its folders.
// Nothing when the worker's status is not 0; the first failure becomes it.
void QueueFolderListing(TransferActionObject& worker, const FileSpec& listing, const SafeString& ignore,
                        UInt64 weight, DirectoryListObject& files, FolderQueue& folders);

// One pass of a recursive operation's second phase: without a row the
// status becomes -900033 and the answer is false. The first pass starts the
// row's rate and, unless the worker is quiet, marks the row started; unless
// quiet, the row shows the total (and, with `bytesDone`, the bytes before
// the current file) with its estimate.
Boolean ShowAggregateProgress(TransferActionObject& worker, Boolean& first, Boolean bytesDone);

// Whether a work-list's answer gave an entry. Its end leaves the status as
// it is; a failure becomes the status.
inline Boolean WorkListGave(OSStatus answer, OSStatus& status) {
    if (answer == noErr)
        return true;
    if (answer != -39)
        status = answer;
    return false;
}

// Appends the path of every folder entry, in the listing's order; the first
// failing append's status.
OSStatus CollectSubfolderPaths(FileInfoCollection* entries, FolderQueue& folders);
