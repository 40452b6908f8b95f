/*
 * Turns a selection, an opened item or a drop into copies, edits, opens and downloads, working
 * from the URL in each item's bookmark. The download routes meet in DownloadItem, which fetches
 * the URL and hands it to StartDownload, where the local name is settled, an existing item dealt
 * with and the request sent. BeginBatch and EndBatch bracket a run of downloads; in between,
 * StartDownload counts batchRemaining down and can keep one overwrite answer in batchMode and
 * applyToAll for the later items. A drop also holds pending actions from PrepareDragSend until
 * EndDragSend, so those two calls must be paired.
 */
#include "browser/ListingBaseDelegate.h"

#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "listingviews/MyDataBrowser.h"
#include "model/OpenBehaviour.h"
#include "model/TransferModeSetting.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyWindow.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionRequests.h"
#include "transfers/AskReplaceWindow.h"
#include "transfers/LocalTargets.h"
#include "windows/BookmarkPasteboard.h"

#include <vector>

namespace {

// The default external editor; it puts no editor into the request.
const String255 kDefaultEditor("com.tamvoro.varnlode.default");

// The URL of an item's bookmark (code prefix included).
Boolean ItemURL(VarnlodeViewDelegate* delegate, DataBrowserItemID item, SafeString& url) {
    BookmarkRecord bookmark = nullptr;
    // Success with a null record counts as no bookmark. A record that was handed out belongs to
    // this function, so it is released whether or not it holds a URL.
    if (!delegate->CopyItemBookmark(item, bookmark) || bookmark == nullptr)
        return false;
    Boolean has = BookmarkGetURL(bookmark, url);
    CFRelease(bookmark);
    return has;
}

// Every selected item passes the test; false for an empty selection.
template <class F> Boolean EverySelected(MyDataBrowser* browser, F test) {
    if (browser == nullptr || browser->CountSelected() == 0)
        return false;
    // The callback captures nothing so that it can be passed as a plain function; the test and the
    // running answer reach it through the data pointer instead.
    struct Context {
        F* test;
        Boolean all;
    } context{&test, true};
    browser->ForEachSelected(
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            auto* c = static_cast<Context*>(data);
            // The walk is not cut short, but once one item fails the test is no longer run. With
            // three items of which the second fails, the test runs twice and the third item is
            // merely visited.
            if (c->all && !(*c->test)(item))
                c->all = false;
        },
        &context);
    return context.all;
}

template <class F> void EachSelected(MyDataBrowser* browser, F visit) {
    if (browser == nullptr)
        return;
    // The ids first: a visit may change the selection.
    std::vector<DataBrowserItemID> items;
    browser->ForEachSelected(
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            static_cast<std::vector<DataBrowserItemID>*>(data)->push_back(item);
        },
        &items);
    for (DataBrowserItemID item : items)
        visit(item);
}

// The one rule for what can be fetched, shared by OpenItem, CanDownload and StartDownload, so that
// an enabled command and the download itself agree. Local files fall outside it.
Boolean IsDownloadableProtocol(ProtocolKind protocol) {
    return IsRemoteFileProtocol(protocol) || IsHTTPProtocol(protocol);
}

} // namespace

AskReplaceProc ListingAskReplaceHook = RunAskReplace;

void ListingBaseDelegate::Init() {
    batchMode = kBatchAsk;
    applyToAll = false;
    batchRemaining = 0;
    VarnlodeViewDelegate::Init();
}

// ---- What the window shows: the subclasses answer.

Boolean ListingBaseDelegate::GetLocationURL(SafeString&) {
    return false;
}

Boolean ListingBaseDelegate::GetTargetURL(SafeString& url) {
    DataBrowserItemID target = browser != nullptr ? browser->GetTargetContainer() : 0;
    // Item 0 stands for no container. Once there is a container its bookmark decides alone: if it
    // yields no URL the answer is false, without falling back to the location.
    if (target != 0) {
        BookmarkRecord bookmark = nullptr;
        if (!CopyItemBookmark(target, bookmark) || bookmark == nullptr)
            return false;
        Boolean has = BookmarkGetURL(bookmark, url);
        CFRelease(bookmark);
        return has;
    }
    return GetLocationURL(url);
}

CFStringRef ListingBaseDelegate::GetTitle() {
    return nullptr;
}

CFStringRef ListingBaseDelegate::GetLongTitle() {
    return nullptr;
}

IconRef ListingBaseDelegate::GetIcon() {
    return nullptr;
}

MenuRef ListingBaseDelegate::CopyPathMenu() {
    return nullptr;
}

CFStringRef ListingBaseDelegate::CopyURLString() {
    return nullptr;
}

CFStringRef ListingBaseDelegate::GetStatusText() {
    // Without a browser the text is still made, for zero items, so the caller gets a string rather
    // than null.
    if (browser == nullptr)
        return FormatItemCount(0, 0);
    if (browser->GetViewStyle() == kColumnViewStyle) {
        DataBrowserItemID folder = browser->GetTargetContainer();
        return FormatItemCount(SInt32(browser->CountChildren(folder)),
                               SInt32(browser->CountSelectedChildren(folder)));
    }
    return FormatItemCount(SInt32(browser->CountItems()), SInt32(browser->CountSelected()));
}

// ---- Copy: the location when nothing selected can be copied

Boolean ListingBaseDelegate::CanCopy() {
    String2502 url;
    // The URL itself is thrown away here; what counts is whether DoCopy would find a location to
    // fall back on.
    return VarnlodeViewDelegate::CanCopy() || GetLocationURL(url);
}

void ListingBaseDelegate::DoCopy() {
    // The same test as in CanCopy, in the same order, so a copyable selection wins over the
    // location.
    if (VarnlodeViewDelegate::CanCopy()) {
        VarnlodeViewDelegate::DoCopy();
        return;
    }
    String2502 url;
    if (!GetLocationURL(url))
        return;
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
    if (bookmark == nullptr)
        return;
    // The bookmark is released after this block in either case, since it was made here even when
    // no clipboard could be had.
    if (PasteboardRef clipboard = CopyClearedClipboard()) {
        PutBookmarksOnPasteboard(clipboard, PasteboardItemID(1), bookmark, false);
        CFRelease(clipboard);
    }
    CFRelease(bookmark);
}

// ---- Edit

Boolean ListingBaseDelegate::CanEdit() {
    // One item without a URL or with another action turns the command off for the whole selection;
    // so does an empty selection, through EverySelected.
    return EverySelected(browser, [&](DataBrowserItemID item) {
        String2502 url;
        return ItemURL(this, item, url) && IsDownloadAction(URLCodeAction(url));
    });
}

void ListingBaseDelegate::DoEdit(UInt32, UInt32) {
    EachSelected(browser, [&](DataBrowserItemID item) {
        String2502 url, path;
        String255 host, user, password;
        ProtocolKind protocol;
        ActionKind action;
        // Checked again per item, as DoEdit does not rely on CanEdit having been asked. The return
        // leaves the lambda, not DoEdit, so an unsuitable item is passed over and the next one is
        // still handled.
        if (!ItemURL(this, item, url) || !ParseURL(url, protocol, action, host, path, user, password) ||
            !IsDownloadAction(action))
            return;
        // A file on the disk is edited in place by its path; anything else goes out as a request
        // that carries the server and the login taken from the URL.
        SInt16 id = IsFileProtocol(protocol)
                        ? SendEditWithFileCommand(path, kDefaultEditor)
                        : SendEditRequest(protocol, host, path, user, password, kDefaultEditor);
        if (pane != nullptr)
            pane->WatchTransfer(id);
    });
}

// ---- Commands

Boolean ListingBaseDelegate::UpdateCommandStatus(HICommandExtended& command) {
    // When the selection cannot be downloaded the command is not disabled here but passed to the
    // inherited method, which then decides its state.
    if (command.commandID == kDownloadCommand && CanDownload()) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    return VarnlodeViewDelegate::UpdateCommandStatus(command);
}

Boolean ListingBaseDelegate::ProcessCommand(HICommandExtended& command, UInt32 modifiers,
                                            UInt32 menuContext) {
    // CanDownload is asked again at the time of the command, because the selection may differ from
    // the one the command's status was worked out for.
    if (command.commandID == kDownloadCommand && CanDownload()) {
        DoDownload();
        return true;
    }
    return VarnlodeViewDelegate::ProcessCommand(command, modifiers, menuContext);
}

// ---- Batches

void ListingBaseDelegate::BeginBatch(SInt32 count) {
    // The mode and applyToAll are reset along with the count, since EndBatch leaves them standing;
    // without this an answer given for one batch would carry into the next.
    batchRemaining = count;
    batchMode = kBatchAsk;
    applyToAll = false;
}

void ListingBaseDelegate::EndBatch() {
    // The requests own their local items from here on; nothing of the
    // batch is left to count.
    batchRemaining = 0;
}

void ListingBaseDelegate::BeginOpen(UInt32 count) {
    BeginBatch(SInt32(count));
}

void ListingBaseDelegate::EndOpen() {
    EndBatch();
}

void ListingBaseDelegate::PrepareDragSend(DragRef drag) {
    // Held before the first item of the drop is asked for, and let go in EndDragSend. A null drag
    // gives a batch of 0 items.
    HoldPendingActions();
    UInt16 count = 0;
    if (drag != nullptr)
        CountDragItems(drag, &count);
    BeginBatch(count);
}

void ListingBaseDelegate::EndDragSend() {
    ReleasePendingActions();
    EndBatch();
}

// ---- Opening

void ListingBaseDelegate::OpenItem(DataBrowserItemID item, UInt32 modifiers) {
    BookmarkRecord bookmark = nullptr;
    if (!CopyItemBookmark(item, bookmark) || bookmark == nullptr)
        return;
    String2502 url;
    if (!BookmarkGetURL(bookmark, url)) {
        CFRelease(bookmark);
        return;
    }
    // A server's file is downloaded; a local file (a listing of the disk)
    // has nothing to download and opens as any other place does.
    if (URLCodeAction(url) == kActionDN && IsDownloadableProtocol(URLCodeProtocol(url))) {
        // The spec is worked out for the display name first. fnfErr means that nothing of that
        // name is there yet, which is as good a destination as an existing item; other errors end
        // the attempt.
        FileSpec destination, resolved;
        OSStatus status = MakeDownloadSpec(GetURLDisplayName(url), destination);
        if (status == noErr || status == fnfErr)
            DownloadItem(item, destination, resolved);
    } else {
        OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
        if (OpenBookmarkHook != nullptr) {
            SInt16 id = OpenBookmarkHook(bookmark, how.newTab, how.newWindow, how.select,
                                         static_cast<MyCarbonEventTarget*>(pane));
            // An id of -1 means there is no transfer for the pane to watch.
            if (id != -1 && pane != nullptr)
                pane->WatchTransfer(id);
        }
        // Closing comes last because the hook and WatchTransfer above still use this window's
        // pane. After it only the local bookmark is touched.
        if (how.closeCurrent)
            if (MyWindow* window = GetMyWindow())
                window->DoClose();
    }
    CFRelease(bookmark);
}

// ---- Downloads

Boolean ListingBaseDelegate::CanDownload() {
    // Only the protocol is tested, not the action, so folders on a server qualify as well as
    // files.
    return EverySelected(browser, [&](DataBrowserItemID item) {
        String2502 url;
        return ItemURL(this, item, url) && IsDownloadableProtocol(URLCodeProtocol(url));
    });
}

void ListingBaseDelegate::DoDownload() {
    if (browser == nullptr)
        return;
    // Counted before the first download starts, so that StartDownload can tell whether more items
    // follow when it asks about an existing one.
    BeginBatch(SInt32(browser->CountSelected()));
    EachSelected(browser, [&](DataBrowserItemID item) {
        BookmarkRecord bookmark = nullptr;
        if (!CopyItemBookmark(item, bookmark) || bookmark == nullptr)
            return;
        String2502 url;
        if (BookmarkGetURL(bookmark, url)) {
            String255 name = GetURLDisplayNameWithDefault(url, BookmarkGetTitleString(bookmark));
            FileSpec destination, resolved;
            OSStatus status = MakeDownloadSpec(name, destination);
            if (status == noErr || status == fnfErr)
                status = DownloadItem(item, destination, resolved);
            // A failure is reported for its own item and the loop goes on with the rest of the
            // selection.
            if (status != noErr)
                ReportFailure("DoDownloadItemProc", status);
        }
        CFRelease(bookmark);
    });
    EndBatch();
}

OSStatus ListingBaseDelegate::DropItemAsFile(DataBrowserItemID item, FileSpec& destination) {
    // The copy is needed: StartDownload clears its resolved spec before it reads the destination,
    // so passing the same spec for both would wipe the destination.
    FileSpec given = destination;
    return DownloadItem(item, given, destination);
}

OSStatus ListingBaseDelegate::DownloadItem(DataBrowserItemID item, const FileSpec& destination,
                                           FileSpec& resolved) {
    BookmarkRecord bookmark = nullptr;
    if (!CopyItemBookmark(item, bookmark) || bookmark == nullptr)
        return paramErr;
    String2502 url;
    // Stays paramErr when the bookmark has no URL, so the caller does not take an item that was
    // not started for a success.
    OSStatus status = paramErr;
    if (BookmarkGetURL(bookmark, url)) {
        SInt16 id = -1;
        status = StartDownload(url, destination, resolved, id);
        if (status == noErr && pane != nullptr)
            pane->WatchTransfer(id);
    }
    CFRelease(bookmark);
    return status;
}

OSStatus ListingBaseDelegate::StartDownload(const SafeString& url, const FileSpec& destination,
                                            FileSpec& resolved, SInt16& transferID) {
    ClearFileSpec(resolved);
    transferID = -1;
    // Every exit counts as one item of the batch.
    batchRemaining--;
    // A skip for the whole batch ends here, before the URL is parsed or the disk is looked at.
    if (applyToAll && batchMode == kBatchSkip)
        return userCanceledErr;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password) || !IsDownloadableProtocol(protocol))
        return paramErr;
    // The local name is the last component of the server's path, through
    // the download-target rules: never "", "." or "..", never a separator.
    String2502 component(path);
    // The trailing slash goes first, or the part after the last slash would be empty: "/pub/docs/"
    // becomes "/pub/docs" and then "docs". A path of "/" or "" leaves nothing, and the host's name
    // is used instead.
    if (PathEndsWithSlash(component))
        RemoveTrailingSlash(component);
    if (size_t slash = component.View().rfind('/'); slash != std::string_view::npos)
        component.Assign(component.View().substr(slash + 1));
    if (component.Empty())
        component.Assign(host);
    HFSUniStr255 name;
    if (!LocalNameFromRemote(component, name))
        return kUnsafeLocalNameErr;
    // An HTTP URL that ends in a slash still counts as a file; only the remote file protocols can
    // name a folder here.
    const Boolean folder = IsRemoteFileProtocol(protocol) && (path.Empty() || PathEndsWithSlash(path));
    String2502 download;
    // Rebuilt with the download action whatever action the given URL had, for looking up the
    // overwrite modes below.
    BuildURL(download, protocol, kActionDN, host, path, user, password, kURLPasswordMode);

    // noErr means an item is already there and the overwrite mode must decide; fnfErr means the
    // place is free and goes straight to the request; other errors end the download.
    OSStatus status = ResolveDownloadTarget(name, &destination, resolved);
    if (status == noErr) {
        const Boolean resumable = !folder && CanReuseDownloadTarget(resolved, false, kActionDN);
        // Without applyToAll the mode is looked up afresh for each existing item, so an answer
        // meant for one item does not reach the next. With it, the lookup and the question are
        // both passed over and batchMode stands.
        if (!applyToAll) {
            batchMode =
                folder ? GetOverwriteDownloadFolderMode(download) : GetOverwriteDownloadFileMode(download);
            if (batchMode == kBatchAsk) {
                // Needed only for the folder's name in the question.
                FileSpec parent;
                status = MakeFolderFileSpec(resolved.volume, resolved.parent, parent);
                if (status != noErr)
                    return status;
                // The answer is written straight into batchMode and applyToAll, which is how it
                // lasts for the later items. A Cancel returns its status before anything on the
                // disk has changed.
                status =
                    ListingAskReplaceHook(HFSUniStrToString(resolved.name), HFSUniStrToString(parent.name),
                                          resumable, folder, batchRemaining > 0, batchMode, applyToAll);
                if (status != noErr)
                    return status;
            }
        }
        Boolean fresh = false;
        switch (batchMode) {
        case kBatchSkip:
            return userCanceledErr;
        case kBatchNewCopy:
            fresh = true;
            break;
        case kBatchResume:
            // A partial item that can be continued stays where it is. Otherwise resuming turns
            // into replacing, and the existing item goes to the trash.
            if (resumable)
                break;
            [[fallthrough]];
        case kBatchReplace:
            // Must succeed before the request is sent; if the old item cannot be moved away, the
            // download is not started.
            status = MoveToTrash(resolved);
            if (status != noErr)
                return status;
            break;
        default:
            break;
        }
        if (fresh) {
            // A free variant of the name beside the existing item.
            const HFSUniStr255 asked = resolved.name;
            // dupFNErr here means that no free name has been found yet. A variant that exists
            // gives noErr and the search goes on; fnfErr marks a free one. If variants 1 and 2
            // exist and 3 does not, the third becomes the target; if the tries run out, dupFNErr
            // is returned.
            status = dupFNErr;
            for (UInt32 n = 1; n <= kMaxUniqueNameTries && status == dupFNErr; ++n) {
                HFSUniStr255 variant;
                // Built from the name first asked for, not from the previous variant, so the
                // additions do not pile up.
                MakeUniqueNameVariant(asked, n, variant);
                FileSpec tried;
                OSStatus found = MakeFileSpecWithUniName(resolved.volume, resolved.parent, variant, tried);
                if (found == fnfErr) {
                    resolved = tried;
                    status = noErr;
                } else if (found != noErr) {
                    return found;
                }
            }
            if (status != noErr)
                return status;
        }
    } else if (status != fnfErr) {
        return status;
    }
    // The request makes the item (or resumes the partial one) in its folder,
    // by the folder's id and the name settled here.
    transferID = IsHTTPProtocol(protocol)
                     ? SendHTTPRequestToFile(protocol, kActionDN, host, path, user, password, resolved)
                     : SendTransferRequest(protocol, kActionDN, host, path, user, password, resolved,
                                           GetTransferMode(), false);
    // The senders answer -1 when no transfer was started, which becomes ioErr for the caller.
    return transferID == -1 ? OSStatus(ioErr) : OSStatus(noErr);
}

OSStatus MakeDownloadSpec(const SafeString& name, FileSpec& spec) {
    FileSpec folder;
    UInt32 folderID = 0;
    OSStatus err = GetDownloadsFolder(folder);
    if (err == noErr)
        err = GetFolderDirID(folder, folderID);
    if (err != noErr)
        return err;
    // The display name is decoded already: escape what the rules decode so
    // that it stays the name it is.
    String2502 encoded;
    // A file shown as "50%20off" is passed on as "50%2520off", which decodes back to "50%20off";
    // unescaped it would turn into "50 off".
    for (char c : name.View()) {
        if (c == '%')
            encoded.Append("%25");
        else
            encoded.Append(std::string_view(&c, 1));
    }
    HFSUniStr255 local;
    if (!LocalNameFromRemote(encoded, local))
        return kUnsafeLocalNameErr;
    // fnfErr from here is an ordinary answer, a usable spec for an item that does not exist yet,
    // so callers must not treat it as a failure.
    return MakeFileSpecWithUniName(folder.volume, folderID, local, spec);
}
