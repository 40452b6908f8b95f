/*
 * Turns one remote folder's listing into work for a recursive walk. QueueFolderListing parses the
 * worker's listing file, sets special files aside, adds the other files to the download list and
 * queues the subfolders to be listed next. A failure lands in the worker's status and stops what
 * follows, while items merely left out are noted in the queue's leftOut and the walk goes on.
 * Depth is measured from the folder BeginWalk names, so it runs before the subfolders are queued.
 */
#include "transfers/RecursiveListings.h"

#include "model/FileInfoCollection.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "transfers/ActionEvents.h"
#include "core/MyFileOps.h"
#include "core/Transcript.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransferEntry.h"

#include <algorithm>

OSStatus ParseWorkerListing(TransferActionObject& w, ListingLinkMode links, const SafeString& ignore,
                            FileInfoCollection*& entries, SInt32& unread, Boolean* wasRecursive) {
    entries = nullptr;
    unread = 0;
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(w.url, p, a, host, path, user, password))
        return kActionBadURLErr;
    // The folder as the parser names its entries' parent: "/a", not "/a/".
    if (path.length > 1)
        RemoveTrailingSlash(path);
    Boolean unparsed = false;
    Boolean recursiveListing = w.lastCompletion.recursiveListing;
    const OSStatus status =
        ParseListing(w.localFile, p, entries, unparsed, unread, host, path, user, password,
                     w.lastCompletion.effectiveURL, links, ignore, recursiveListing);
    // Without this, a listing that no format could read would pass for an empty folder with
    // callers that look only at unread.
    if (status == noErr && unparsed && unread == 0)
        unread = 1;
    if (wasRecursive != nullptr)
        *wasRecursive = recursiveListing;
    return status;
}

void BeginWalk(TransferActionObject& w, FolderQueue& folders) {
    String2502 folder;
    GetURLPath(w.url, folder);
    // As the parser names the folder: "/a", not "/a/".
    if (folder.length > 1)
        RemoveTrailingSlash(folder);
    folders.Begin(folder);
}

OSStatus FolderQueue::Append(const SafeString& path) {
    if (!started) {
        started = true;
        top = path.Str();
    }
    std::string_view below = path.View();
    // Depth is the number of slashes left after the top: with top "/a", "/a/b/c" leaves "/b/c",
    // two levels down. A path that does not start with the top is counted whole.
    if (below.substr(0, top.size()) == top)
        below.remove_prefix(top.size());
    if (std::count(below.begin(), below.end(), '/') > kMaxWalkDepth) {
        String2502 line("Not listed: ");
        line.Append(path);
        line.Append(" lies more than " + std::to_string(kMaxWalkDepth) +
                    " folders deep (a server may list a folder inside itself)");
        PostTranscriptString(line);
        return kTreeTooDeepErr;
    }
    // Paths stay in the set after Take, so a folder named again once it has been walked is not
    // queued twice.
    if (!queued.insert(path.Str()).second)
        return noErr;
    return StringListAppend(list, path);
}

OSStatus CollectSubfolderPaths(FileInfoCollection* entries, FolderQueue& folders) {
    FileInfo info;
    for (SInt32 i = 1; i <= entries->Count(); ++i) {
        entries->GetFileInfo(i, info);
        if (info.action != kActionLI)
            continue;
        if (OSStatus err = folders.Append(info.path))
            return err;
    }
    return noErr;
}

Boolean ShowAggregateProgress(TransferActionObject& w, Boolean& first, Boolean bytesDone) {
    if (w.progressRow == nullptr) {
        w.status = kItemNotCompletedErr;
        return false;
    }
    if (first) {
        first = false;
        UpdateTransferEntryRate(w.progressRow);
        if (!w.quietProgress)
            MarkTransferEntryStarted(w.progressRow);
    }
    if (!w.quietProgress) {
        // The removal passes false: its row counts removed items, added one by one, and setting
        // the bytes here would put that count back to 0.
        if (bytesDone)
            SetTransferEntryBytesTransferred(w.progressRow, SInt64(w.bytesBeforeFile));
        SetTransferEntryTotalBytes(w.progressRow, SInt64(w.aggregateTotal));
        UpdateTransferEntryEstimate(w.progressRow);
    }
    return true;
}

namespace {

void NoteLeftOut(const SafeString& what, std::string_view why) {
    String2502 line("Left out: ");
    line.Append(what);
    line.Append(why);
    PostTranscriptString(line);
}

// A type the mode names other than a regular file's: the server would send
// a device's bytes for ever, or hold a named pipe until a writer came.
SInt32 LeaveOutSpecialFiles(FileInfoCollection* entries) {
    SInt32 count = 0;
    FileInfo info;
    for (SInt32 i = 1; i <= entries->Count(); ++i) {
        entries->GetFileInfo(i, info);
        // The file type bits of a POSIX mode: 0020666, a character device, gives 0020000 and is
        // left out, while 0644 carries no type, gives 0 and stays.
        const UInt32 type = info.permissions & 0170000;
        if (info.action != kActionDN || info.permissions == kFileInfoNoPermissions || type == 0 ||
            type == 0100000)
            continue;
        NoteLeftOut(info.path, " is not a regular file");
        entries->DeleteByIndex(i);
        // The next entry has moved into this index, so the index is looked at again.
        --i;
        ++count;
    }
    return count;
}

} // namespace

void QueueFolderListing(TransferActionObject& w, const FileSpec& listing, const SafeString& ignore,
                        UInt64 weight, DirectoryListObject& files, FolderQueue& folders) {
    if (w.status != noErr)
        return;
    FileInfoCollection* entries = nullptr;
    SInt32 unread = 0;
    w.localFile = listing;
    w.status = ParseWorkerListing(w, kSkipLinks, ignore, entries, unread);
    if (w.status != noErr)
        return;
    BeginWalk(w, folders);
    String2502 folder;
    GetURLPath(w.url, folder);
    if (unread != 0) {
        NoteLeftOut(folder, ": its listing held " + std::to_string(unread) +
                                " lines that could not be read, so their items were not fetched");
        if (folders.leftOut == noErr)
            folders.leftOut = kIncompleteListingErr;
    }
    if (LeaveOutSpecialFiles(entries) > 0 && folders.leftOut == noErr)
        folders.leftOut = kItemsLeftOutErr;
    TruncateForks(listing, true, true);
    SInt64 sum = 0;
    w.status = files.AddFiles(entries, sum);
    // A weight of 2 and files of 500 bytes in all add 1000. The sum cannot be negative, as
    // AddFiles counts a negative size as 0.
    w.aggregateTotal += weight * UInt64(sum);
    // Runs even when AddFiles failed, whose error then wins. There is no early return, because the
    // entries belong to this function and must still be destroyed.
    const OSStatus collected = CollectSubfolderPaths(entries, folders);
    if (w.status == noErr)
        w.status = collected;
    entries->Destroy();
}
