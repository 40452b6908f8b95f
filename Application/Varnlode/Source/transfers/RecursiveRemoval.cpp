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

// A path's last component, its escapes decoded.
String2502 LastPathName(const SafeString& path) {
    String2502 name(path);
    RemoveTrailingSlash(name);
    const size_t slash = name.View().rfind('/');
    if (slash != std::string_view::npos)
        name.Assign(std::string(name.View().substr(slash + 1)));
    DecodePercentEscapes(name, CharSet());
    return name;
}

// Whether the listing of the item's parent shows the item as a link, for
// servers that cannot be asked about an item without following it (FTP,
// SCP). The root has no parent to look in and is no link; nor is an item
// whose parent cannot be listed (a folder the login may enter but not
// read): its own listing then decides, as for any folder.
Boolean TopIsLink(TransferActionObject& w, ProtocolKind protocol, const SafeString& path,
                  const FileSpec& listing) {
    String2502 item(path);
    RemoveTrailingSlash(item);
    if (item.Empty() || item == "/")
        return false;
    String2502 parent;
    GetParentPath(item, parent);
    const String2502 kept(w.url);
    if (!w.SetItemPath(parent))
        return false;
    w.ListFolder(protocol, listing);
    Boolean link = false;
    if (w.status == noErr) {
        FileInfoCollection* entries = nullptr;
        SInt32 unread = 0;
        w.localFile = listing;
        if (ParseWorkerListing(w, kLinkKindByName, String255("^$"), entries, unread) == noErr) {
            // By name: the listing and the request may write a path's
            // escapes differently.
            const String2502 name(LastPathName(item));
            FileInfo info;
            for (SInt32 i = 1; i <= entries->Count() && !link; ++i) {
                entries->GetFileInfo(i, info);
                link = (info.flags & kFileInfoLinkFlag) != 0 && LastPathName(info.path) == name;
            }
            entries->Destroy();
        }
        TruncateForks(listing, true, true);
    }
    if (w.status != userCanceledErr)
        w.status = noErr;
    w.url = kept;
    return link;
}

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
    // Elsewhere the parent's listing tells a link from a folder: a link goes
    // as the link, the folder it points to stays whole.
    if (status == noErr && !keepTop && !webDAV && itemProtocol != kProtocolSFTP && itemProtocol != kProtocolVFTP &&
        !IsS3Protocol(itemProtocol) && TopIsLink(*this, itemProtocol, path, listing)) {
        url = top;
        RemoveItem(itemProtocol);
        DeleteItem(listing);
        if (quietProgress)
            aggregateProgress = trackFileGrowth = false;
        return;
    }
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
