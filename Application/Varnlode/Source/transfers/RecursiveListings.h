// The listing step every recursive walk shares: the worker's listing file
// parsed as the folder at the worker's URL, and a first-in first-out queue
// of remote folder paths still to list (a breadth-first walk).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "core/MyStringLists.h"
#include "macbinary/SafeString.h"
#include "protocols/listing/ListingParser.h"

#include <string>
#include <unordered_set>

class DirectoryListObject;
class FileInfoCollection;
class TransferActionObject;

enum : OSStatus {
    // A listing held lines that gave no entry: the folder holds items the
    // program does not know of, so nothing is removed or mirrored from it.
    kIncompleteListingErr = -900053,
    // A folder upload left out items that are neither files nor folders
    // (links, named pipes, sockets, devices), or a folder download the
    // server's devices and named pipes; everything else went.
    kItemsLeftOutErr = -900054,
    // A walk reached a folder deeper than kMaxWalkDepth levels below its
    // top: a server that lists a folder inside itself would be walked for
    // ever.
    kTreeTooDeepErr = -900055,
};

enum : SInt32 {
    kMaxWalkDepth = 64,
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
// walk of many folders never shifts the ones still waiting. A folder is
// queued once in a walk however often listings name it, and none deeper
// than kMaxWalkDepth levels below the first listing's folder (-900055).
struct FolderQueue {
    StringList list = nullptr;
    Size offset = 0;
    UInt32 taken = 0;
    // The folder the walk starts from, as the parser names it: the first
    // listing's (BeginWalk), else the first folder queued.
    Boolean started = false;
    std::string top;
    std::unordered_set<std::string> queued;
    // Why items of the tree were left out while the walk went on (the first
    // reason); the walk's item ends with it once the rest is done.
    OSStatus leftOut = noErr;

    OSStatus Init() { return InitStringList(list); }
    void Dispose() {
        if (list != nullptr)
            DisposeStringList(list);
        queued.clear();
    }
    Boolean Empty() const { return list == nullptr || taken >= StringListCount(list); }
    void Begin(const SafeString& folder) {
        if (started)
            return;
        started = true;
        top = folder.Str();
        queued.insert(top);
    }
    // 0 also for a folder queued before; -900055 for one too deep.
    OSStatus Append(const SafeString& path);
    void Take(SafeString& path) {
        StringListNext(list, offset, path);
        ++taken;
    }
};

// Parses the listing file as the listing of the worker's URL, empties the
// file, and queues its files (their byte sum, times `weight`, added to the
// worker's total) and its folders. Links are left out: a link to a folder
// is never walked (a link loop on the server cannot make a walk endless),
// and a link to a file is never fetched (one to /dev/zero would fill the
// disk). So is a file whose mode the listing gives and names another type
// than a regular file's (a device, a named pipe), with a transcript line,
// and the queue's leftOut becomes -900054. A
// listing with lines that gave no entry sets the queue's leftOut to
// -900053, with a transcript line: the walk goes on with what was read.
// Nothing when the worker's status is not 0; the first failure becomes it.
void QueueFolderListing(TransferActionObject& worker, const FileSpec& listing, const SafeString& ignore,
                        UInt64 weight, DirectoryListObject& files, FolderQueue& folders);

// The worker's URL names the folder whose listing the walk reads first:
// the queue starts from it (a second call changes nothing).
void BeginWalk(TransferActionObject& worker, FolderQueue& folders);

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
