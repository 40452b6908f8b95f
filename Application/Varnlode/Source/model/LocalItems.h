// Local items as a listing shows them, and the item-change notices for the
// local items the program itself makes, changes, moves or removes (file
// commands, downloads, an upload's removed source), so that a window showing
// their folder follows without a reload.
//
// An entry is read from the item's own status (lstat): a symbolic link is
// flagged as one and listed as what it leads to (a folder when it leads to
// one, else a file), its size being the sum of the item's forks. The entry's
// path is the item's POSIX path percent-encoded (bytes below 33 and above
// 126), its URL a file URL with an empty host, listed (LI) for a folder and
// downloaded (DN) otherwise.
//
// Main OS thread or a transfer worker's cooperative thread (the notices'
// queues take no lock; the two never run side by side).
#pragma once

#include "CarbonCore/FileManager.h"
#include "core/ItemReferences.h"
#include "core/MyRegex.h"
#include "model/FileInfo.h"

class FileInfoCollection;

// The entry of an existing local item; fnfErr when it is gone.
OSStatus MakeLocalItemEntry(const FileSpec& spec, FileInfo& info);
// Every entry of the folder (invisible ones and names beginning with "."
// included) whose name the ignore pattern (nil: none) does not match
// anywhere; the first error stops the walk and is answered.
OSStatus ListLocalFolderEntries(const FileSpec& folder, CompiledRegex ignore, FileInfoCollection& entries);
// The same for the folder of a percent-encoded path, with the ignore
// pattern of the preference "IgnoreInListings" of its URL.
OSStatus ListLocalFolderAtPath(const SafeString& encodedPath, FileInfoCollection& entries);

// The item's file URL as its entry gives it; false when the item is gone.
Boolean LocalItemURL(const FileSpec& spec, SafeString& url);

// The notices. A created or changed item that is gone by now posts nothing.
void PostLocalItemCreated(const FileSpec& spec);
void PostLocalItemRemoved(const SafeString& url);
// `oldURL` is the URL the item had before it took its new name or folder.
void PostLocalItemMoved(const SafeString& oldURL, const FileSpec& spec);
// A change that keeps the item's place (its permissions, its size).
void PostLocalItemChanged(const FileSpec& spec, SInt32 changeKind);
