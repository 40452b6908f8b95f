#include "transfers/RecursiveListings.h"

#include "model/FileInfoCollection.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "transfers/ActionEvents.h"
#include "core/MyFileOps.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransferEntry.h"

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
    if (status == noErr && unparsed && unread == 0)
        unread = 1;
    if (wasRecursive != nullptr)
        *wasRecursive = recursiveListing;
    return status;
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
        if (bytesDone)
            SetTransferEntryBytesTransferred(w.progressRow, SInt64(w.bytesBeforeFile));
        SetTransferEntryTotalBytes(w.progressRow, SInt64(w.aggregateTotal));
        UpdateTransferEntryEstimate(w.progressRow);
    }
    return true;
}

void QueueFolderListing(TransferActionObject& w, const FileSpec& listing, const SafeString& ignore,
                        UInt64 weight, DirectoryListObject& files, FolderQueue& folders) {
    if (w.status != noErr)
        return;
    FileInfoCollection* entries = nullptr;
    SInt32 unread = 0;
    w.localFile = listing;
    w.status = ParseWorkerListing(w, kLinksAsFiles, ignore, entries, unread);
    if (w.status != noErr)
        return;
    TruncateForks(listing, true, true);
    SInt64 sum = 0;
    w.status = files.AddFiles(entries, sum);
    w.aggregateTotal += weight * UInt64(sum);
    const OSStatus collected = CollectSubfolderPaths(entries, folders);
    if (w.status == noErr)
        w.status = collected;
    entries->Destroy();
}
