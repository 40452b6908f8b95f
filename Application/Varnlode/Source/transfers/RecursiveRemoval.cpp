// The recursive removal of a remote folder: the whole tree is listed first,
// breadth first, queueing every entry; then the entries go newest first, so
// each folder is removed after its contents. A listing that failed or held
// lines that gave no entry removes nothing: the folder would hold items the
// removal does not know of, and it would fail halfway through.
#include "app/TemporaryFiles.h"
#include "core/MyFileOps.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/RecursiveListings.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransferEntry.h"
#include "model/URLPaths.h"
#include "core/MyStringUtils.h"

namespace {

struct RemovalRun {
    TransferActionObject& w;
    FileSpec listing;
    DirectoryRemoveListObject removals;
    FolderQueue folders;

    void ReadRemovalListing() {
        if (w.status != noErr)
            return;
        FileInfoCollection* entries = nullptr;
        SInt32 unread = 0;
        w.localFile = listing;
        // Links come as plain items: the removal never descends through a
        // link into the folder it points to.
        w.status = ParseWorkerListing(w, kLinksAsFiles, String255("^$"), entries, unread);
        if (w.status != noErr)
            return;
        BeginWalk(w, folders);
        if (unread != 0)
            w.status = kIncompleteListingErr;
        if (w.status == noErr) {
            TruncateForks(listing, true, true);
            SInt32 count = 0;
            w.status = removals.AddItems(entries, count);
            w.aggregateTotal += UInt64(count);
            const OSStatus collected = CollectSubfolderPaths(entries, folders);
            if (w.status == noErr)
                w.status = collected;
        }
        entries->Destroy();
    }
};

} // namespace

void TransferActionObject::RemoveItems(ProtocolKind itemProtocol, Boolean keepTop) {
    aggregateProgress = true;
    String2502 path;
    GetURLPath(url, path);
    RemoveSuffix(path, String255("/"), true);
    if (!SetItemPath(path))
        return;
    String2502 top(url);
    // The top item itself first, as the server sees it without following a
    // link (SFTP's LSTAT, the helper's lstat): a link to a folder goes as
    // the link, never as the folder it points at, whose contents lie
    // outside the tree. A kind that cannot be told leaves the walk to the
    // listing, but for WebDAV: there an item whose kind the server does not
    // tell is not removed at all, so that no folder is emptied that could
    // not then be removed itself.
    const Boolean webDAV = IsWebDAVProtocol(itemProtocol);
    if (!keepTop && (itemProtocol == kProtocolSFTP || itemProtocol == kProtocolVFTP || webDAV)) {
        const SInt32 kind = GetItemKind(itemProtocol);
        url = top;
        if (status == noErr && kind == 1)
            RemoveItem(itemProtocol);
        else if (webDAV && status == noErr && kind != 2)
            status = fnfErr;
        if (kind == 1 || (webDAV && (status != noErr || kind != 2))) {
            if (quietProgress)
                aggregateProgress = trackFileGrowth = false;
            return;
        }
        status = noErr;
    }
    FileSpec listing;
    status = CreateTemporaryFile(listing);
    if (status == noErr) {
        RemovalRun run{*this, listing, {}, {}};
        status = run.removals.Init();
        const OSStatus folders = run.folders.Init();
        if (status == noErr)
            status = folders;
        if (status == noErr && !keepTop)
            status = run.removals.AddPath(path);
        if (status == noErr) {
            aggregateTotal = 1;
            bytesBeforeFile = 0;
            ListFolder(itemProtocol, listing);
            if (status == noErr) {
                run.ReadRemovalListing();
                while (status == noErr && !run.folders.Empty()) {
                    MarkProgressFinished();
                    String2502 folder;
                    run.folders.Take(folder);
                    if (!SetItemPath(folder))
                        break;
                    ListFolder(itemProtocol, listing);
                    if (status == noErr)
                        run.ReadRemovalListing();
                }
            }
        }
        Boolean first = true;
        while (status == noErr) {
            if (!ShowAggregateProgress(*this, first, false))
                break;
            String2502 next;
            if (!WorkListGave(run.removals.Next(next), status))
                break;
            MarkProgressFinished();
            if (!SetItemPath(next))
                break;
            RemoveItem(itemProtocol);
            if (status == noErr && !quietProgress)
                AddTransferEntryBytesTransferred(progressRow, 1);
        }
        DeleteItem(listing);
        run.removals.Destroy();
        run.folders.Dispose();
    }
    if (quietProgress)
        aggregateProgress = trackFileGrowth = false;
    if (status == noErr && !keepTop) {
        SetURLCode(top, itemProtocol, kActionLD);
        PostItemRemoved(top);
    }
}
