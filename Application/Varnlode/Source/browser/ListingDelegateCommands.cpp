// The listing's own commands: each is enabled by the protocol of the listed
// folder, of the browser's target container or of the selected items, and
// carried out by its action. A command whose condition fails is not
// disabled here: it travels on to the inherited handlers, which may know it.
//
// Commands the listing does not decide are offered to the plug-ins (on the
// selected items' bookmarks, or the listed folder's) and the templates (on
// the target folder) before the inherited handlers.
//
// The name sheets (new file, new folder, rename, duplicate with a name) are
// one-line entry sheets on the listing's window; their ends come back
// through EntrySheetDidEnd. Renaming and duplicating with a name walk the
// selection taken when the command started, from its last item to its
// first, one sheet per item; a typed name equal to the item's own asks again,
// one a sibling has shows "Duplicate Name" and asks again.
#include "browser/ListingDelegate.h"

#include "app/PluginMenus.h"
#include "app/Templates.h"
#include "browser/VarnlodeView.h"
#include "core/MyDiagnostics.h"
#include "CarbonCore/MemoryManager.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "listingviews/MyDataBrowser.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"
#include "model/BookmarkRecord.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/ActionRequests.h"
#include "transfers/NewS3BucketSheet.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/EntryWindow.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MySegmentedView.h"
#include "toolkit/MyWindow.h"

#include <cstring>
#include <vector>

namespace {

// The values serve twice: as menu command ids matched in the table below, and as the codes a sheet
// hands back to EntrySheetDidEnd or NavSheetDidEnd. 'Upld' and 'S3nb' are sheet codes only and
// have no row in the table. The sheet of "duplicate with a name" comes back as 'Dupl', not 'DupA'.
enum : MenuCommand {
    kDuplicateCommand = 'Dupl',
    kDuplicateAskCommand = 'DupA',
    kNewFileCommand = 'Mfil',
    kNewFolderCommand = 'Mkdr',
    kListingReloadCommand = 'Relo',
    kListingStopCommand = 'Stop',
    kStopReloadCommand = 'StRe',
    kEnclosingFolderCommand = 'Pare',
    kEnclosingFolderCloseCommand = 'ParC',
    kRenameCommand = 'Rena',
    kCalculateSizeCommand = 'ClSz',
    kPathMenuCommand = 'Pmur',
    kSendCommandCommand = 'Send',
    kUploadCommand = 'Uplo',
    kGoToFolderCommand = 'GoTo',
    kGetInfoCommand = 'Info',
    kShowInspectorCommand = 'Insp',
    kUploadSheetCode = 'Upld',
    kNewS3BucketSheetCode = 'S3nb',
};

// One command with its condition and its action. ProcessCommand calls `act` only straight after
// `can` has returned true, so an action may rely on what its condition tested.
struct ListingCommand {
    MenuCommand id;
    Boolean (ListingDelegate::*can)();
    void (ListingDelegate::*act)();
};

// The ids must differ, since the lookup takes the first match. Stop/Reload and the path menu are
// left out because they also need the command's attributes; the two dispatch methods handle them
// by hand.
const ListingCommand kListingCommands[] = {
    {kDuplicateCommand, &ListingDelegate::CanDuplicate, &ListingDelegate::DoDuplicate},
    {kDuplicateAskCommand, &ListingDelegate::CanDuplicateAsk, &ListingDelegate::DoDuplicateAsk},
    {kNewFileCommand, &ListingDelegate::CanNewFile, &ListingDelegate::DoNewFile},
    {kNewFolderCommand, &ListingDelegate::CanNewFolder, &ListingDelegate::DoNewFolder},
    {kSendCommandCommand, &ListingDelegate::CanSendCommand, &ListingDelegate::DoSendCommand},
    {kUploadCommand, &ListingDelegate::CanUpload, &ListingDelegate::DoUpload},
    {kGetInfoCommand, &ListingDelegate::CanGetInfo, &ListingDelegate::DoGetInfo},
    {kShowInspectorCommand, &ListingDelegate::CanShowInspector, &ListingDelegate::DoShowInspector},
    {kListingReloadCommand, &ListingDelegate::CanReload, &ListingDelegate::DoReload},
    {kListingStopCommand, &ListingDelegate::CanStop, &ListingDelegate::DoStop},
    {kEnclosingFolderCommand, &ListingDelegate::CanOpenFolder, &ListingDelegate::OpenFolder},
    {kEnclosingFolderCloseCommand, &ListingDelegate::CanOpenFolderAndClose,
     &ListingDelegate::OpenFolderAndClose},
    {kRenameCommand, &ListingDelegate::CanRename, &ListingDelegate::DoRename},
    {kCalculateSizeCommand, &ListingDelegate::CanCalculateSize, &ListingDelegate::DoCalculateSize},
    {kGoToFolderCommand, &ListingDelegate::CanGoToFolder, &ListingDelegate::DoGoToFolder},
    {kHICommandPaste, &ListingDelegate::CanPaste, &ListingDelegate::DoPaste},
};

// Gives a pointer into the static table, so there is nothing to release. Null means only that the
// table has no such id: the callers then try the two commands handled by hand.
const ListingCommand* FindListingCommand(MenuCommand id) {
    for (const ListingCommand& c : kListingCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Whether the browser has a selection and every selected item passes.
Boolean EverySelected(MyDataBrowser* browser, Boolean (*test)(DataBrowserItemID)) {
    // Without this test an empty selection would pass, as the loop below would find no item that
    // fails.
    if (browser == nullptr || !browser->HasSelection())
        return false;
    for (DataBrowserItemID item : SelectedListingItems(browser))
        if (!test(item))
            return false;
    return true;
}

// The protocol new items get: the target container's, else the listed
// folder's (0 without one); whether it came from a container.
ProtocolKind NewItemProtocol(ListingDelegate& delegate, Boolean& fromContainer) {
    // Only the container counts when there is one, even if the listed folder has a protocol too.
    // `fromContainer` is set on every path, so callers may read it whatever comes back.
    MyDataBrowser* browser = delegate.GetBrowser();
    const DataBrowserItemID container = browser != nullptr ? browser->GetTargetContainer() : 0;
    fromContainer = container != 0;
    if (fromContainer) {
        FileInfo info;
        GetListingItemInfo(container, info);
        return info.protocol;
    }
    String2502 url;
    return delegate.GetListedURL(url) ? URLCodeProtocol(url) : ProtocolKind(0);
}

// Reads one id from a block of packed ids; `index` counts from 1. With 4-byte ids, index 3 is read
// at byte 8 and needs a block of at least 12 bytes. The size is checked as well as the count, so a
// count that does not fit the block fails instead of reading past its end. On false `item` is left
// as it was.
Boolean ReadItemIDs(Handle selection, SInt32 count, SInt32 index, DataBrowserItemID& item) {
    if (selection == nullptr || index < 1 || index > count ||
        GetHandleSize(selection) < Size(index) * Size(sizeof(DataBrowserItemID)))
        return false;
    std::memcpy(&item, *selection + (index - 1) * sizeof(DataBrowserItemID), sizeof(item));
    return true;
}

// A one-line sheet on the listing's window; a failure is reported under the
// action's name.
void RunListingEntrySheet(ListingDelegate& delegate, const char* window, const SafeString& initial,
                          OSType code, const char* place) {
    // A listing without a window gets paramErr and so is reported like a sheet that would not
    // open. On success nothing more happens here: the typed text arrives later in EntrySheetDidEnd
    // under `code`.
    MyWindow* parent = delegate.GetMyWindow();
    const OSStatus err = parent == nullptr
                             ? paramErr
                             : RunEntrySheet(String255("Listings"), String255(window), initial, parent, code);
    if (err != noErr)
        ReportFailure(place, err);
}

// The folder a renamed or duplicated item stays in, still as an encoded path, which is what
// RefuseItemName joins the typed name to.
String2502 ParentPathOf(const FileInfo& info) {
    String2502 parent;
    GetParentPath(info.path, parent);
    return parent;
}

// Takes both members by reference so that they are reset together: no handle goes with a count of
// 0. It may be called with no cycle open, as the two commands do before they start.
void EndCycle(Handle& selection, SInt32& count) {
    if (selection != nullptr)
        DisposeHandle(selection);
    selection = nullptr;
    count = 0;
}

} // namespace

// ---- Queries and conditions

Boolean ListingDelegate::IsSelectionOnFileSystem() {
    return EverySelected(browser, ListingItemIsFileSystem);
}

// Goes by the target URL and not by the listed one, and is false when there is no target. Paste,
// upload, send command and go to folder all hang on it.
Boolean ListingDelegate::IsTargetRemote() {
    String2502 url;
    return GetTargetURL(url) && IsRemoteFileProtocol(URLCodeProtocol(url));
}

Boolean ListingDelegate::CanDuplicate() {
    return IsSelectionOnFileSystem();
}

Boolean ListingDelegate::CanDuplicateAsk() {
    return CanDuplicate();
}

// Differs from the new-folder condition only for S3: there a file needs a target container, while
// a folder can also be made without one, possibly as a bucket.
Boolean ListingDelegate::CanNewFile() {
    Boolean fromContainer = false;
    const ProtocolKind protocol = NewItemProtocol(*this, fromContainer);
    // A bucket's top level holds folders (buckets) only.
    if (!fromContainer && IsS3Protocol(protocol))
        return false;
    return IsFileSystemProtocol(protocol);
}

Boolean ListingDelegate::CanNewFolder() {
    Boolean fromContainer = false;
    return IsFileSystemProtocol(NewItemProtocol(*this, fromContainer));
}

Boolean ListingDelegate::CanSendCommand() {
    return IsTargetRemote();
}

Boolean ListingDelegate::CanUpload() {
    return IsTargetRemote();
}

Boolean ListingDelegate::CanGoToFolder() {
    return IsTargetRemote();
}

// The display function is supplied from outside and may be null. DoGetInfo calls it untested, so
// this check has to stay in the condition.
Boolean ListingDelegate::CanGetInfo() {
    String2502 url;
    return gPaneServices.getInfoDisplay != nullptr && GetListedURL(url) &&
           IsFileSystemProtocol(URLCodeProtocol(url));
}

// Offered only while the inspector is closed. The pointer tests come first because the last term
// calls one of these functions and DoShowInspector calls the other untested.
Boolean ListingDelegate::CanShowInspector() {
    return gPaneServices.getInfoDisplayInspector != nullptr &&
           gPaneServices.getInfoInspectorOpen != nullptr && !gPaneServices.getInfoInspectorOpen();
}

// Needs only a listed URL with a valid protocol, so it can be true while a listing is still under
// way; the shared Stop/Reload command therefore tests CanStop first.
Boolean ListingDelegate::CanReload() {
    String2502 url;
    return GetListedURL(url) && IsValidProtocol(URLCodeProtocol(url));
}

Boolean ListingDelegate::CanStop() {
    return CountPendingListings() != 0;
}

// The parent URL is worked out only to learn whether there is one; OpenEnclosingFolder works it
// out again when the command runs.
Boolean ListingDelegate::CanOpenFolder() {
    String2502 url, parent;
    return GetListedURL(url) && GetParentFolderURL(url, parent);
}

Boolean ListingDelegate::CanOpenFolderAndClose() {
    return CanOpenFolder();
}

// One selected item that cannot be renamed fails the command for the whole selection, so the name
// cycle starts only with items that all passed.
Boolean ListingDelegate::CanRename() {
    return EverySelected(browser, ListingItemCanRename);
}

// Likewise for the whole selection: a single item whose size is already known is enough to make
// this false.
Boolean ListingDelegate::CanCalculateSize() {
    return EverySelected(browser, ListingItemSizeUnknown);
}

// ---- Actions

void ListingDelegate::DoDuplicate() {
    // The ids are gathered into a vector before the first request goes out. The empty name leaves
    // the choice of the copy's name to the request.
    for (DataBrowserItemID item : SelectedListingItems(browser))
        DuplicateItemAs(item, String255());
}

// `count` is both the number of items still to do and the position of the one asked about. With
// three items selected the sheets ask for positions 3, 2 and 1 as the caller lowers it. Nothing is
// reported here; both the commands and NameCycleStep act on the returned error.
OSStatus ListingDelegate::OpenNameSheet(Handle selection, SInt32 count, Boolean rename) {
    DataBrowserItemID item = 0;
    if (!ReadItemIDs(selection, count, count, item))
        return paramErr;
    String255 name;
    GetListingItemName(item, name);
    MyWindow* window = GetMyWindow();
    if (window == nullptr)
        return paramErr;
    return RunEntrySheet(String255("Listings"), String255(rename ? "Rename" : "DuplicateAsk"), name, window,
                         rename ? kRenameCommand : kDuplicateCommand);
}

// Starts a cycle by storing the selection in a handle, which has to outlive this method because
// the answers arrive after it has returned. Each step runs only if the one before it succeeded.
void ListingDelegate::DoDuplicateAsk() {
    // A cycle left open by an earlier command is dropped first; otherwise its handle would be lost
    // when the member is overwritten below.
    EndCycle(DuplicateSelection, DuplicateCount);
    const std::vector<DataBrowserItemID> items = SelectedListingItems(browser);
    OSStatus err = items.empty() ? paramErr : noErr;
    if (err == noErr) {
        DuplicateSelection = NewHandle(Size(items.size() * sizeof(DataBrowserItemID)));
        err = DuplicateSelection == nullptr ? memFullErr : noErr;
    }
    if (err == noErr) {
        std::memcpy(*DuplicateSelection, items.data(), items.size() * sizeof(DataBrowserItemID));
        // The count is set only once the handle is filled, so it does not promise ids that are not
        // there.
        DuplicateCount = SInt32(items.size());
        err = OpenNameSheet(DuplicateSelection, DuplicateCount, false);
    }
    // A sheet that did not open ends here too. No sheet end will come to release the handle in
    // that case.
    if (err != noErr) {
        EndCycle(DuplicateSelection, DuplicateCount);
        ReportFailure("ListingDelegate.DoDuplicateAsk", err);
    }
}

// The same steps as DoDuplicateAsk, on a handle and count of its own, so that starting one cycle
// leaves the other's items alone.
void ListingDelegate::DoRename() {
    EndCycle(RenameSelection, RenameCount);
    const std::vector<DataBrowserItemID> items = SelectedListingItems(browser);
    OSStatus err = items.empty() ? paramErr : noErr;
    if (err == noErr) {
        RenameSelection = NewHandle(Size(items.size() * sizeof(DataBrowserItemID)));
        err = RenameSelection == nullptr ? memFullErr : noErr;
    }
    if (err == noErr) {
        std::memcpy(*RenameSelection, items.data(), items.size() * sizeof(DataBrowserItemID));
        RenameCount = SInt32(items.size());
        err = OpenNameSheet(RenameSelection, RenameCount, true);
    }
    if (err != noErr) {
        EndCycle(RenameSelection, RenameCount);
        ReportFailure("ListingDelegate.DoRename", err);
    }
}

// The command's own id is the sheet code, by which EntrySheetDidEnd later tells a new file from a
// new folder.
void ListingDelegate::DoNewFile() {
    RunListingEntrySheet(*this, "NewFile", GetTable128String(47), kNewFileCommand,
                         "ListingDelegate.DoNewFile");
}

namespace {

// Whether a new folder made now is a bucket: one made at the top of an S3
// service, whose listing is the list of buckets.
Boolean NewFolderIsBucket(ListingDelegate& delegate) {
    Boolean fromContainer = false;
    // The protocol call must stay on the left of the `||`: it is what fills `fromContainer`.
    // Inside a container the new folder lies in a bucket and is an ordinary one.
    if (!IsS3Protocol(NewItemProtocol(delegate, fromContainer)) || fromContainer)
        return false;
    String2502 url;
    if (!delegate.GetListedURL(url))
        return false;
    ListingURLParts parts(url);
    // The top is an empty path or a lone "/". A listed path such as "/photos" is already inside a
    // bucket and gets the plain name sheet.
    return parts.valid && (parts.path.Empty() || parts.path == String2502("/"));
}

} // namespace

void ListingDelegate::DoNewFolder() {
    if (NewFolderIsBucket(*this)) {
        MyWindow* parent = GetMyWindow();
        VLNewS3BucketSheet* sheet = nullptr;
        OSStatus err = parent == nullptr ? paramErr : NewS3BucketSheet(sheet);
        if (err == noErr) {
            // From here a shown sheet is left alone until EntrySheetDidEnd reads its name and
            // region. One that could not be shown gets no such end, so it is destroyed here.
            err = sheet->ShowSheet(parent, kNewS3BucketSheetCode);
            if (err != noErr)
                sheet->Destroy();
        }
        if (err != noErr)
            ReportFailure("ListingDelegate.DoNewFolder", err);
        return;
    }
    // The localized text is a copy owned here; it is turned into a Pascal string before it is
    // released.
    CFStringRef text = CopyLocalizedText(CFSTR("untitled folder"));
    String255 name;
    CFStringToPascalString(text, name);
    CFRelease(text);
    RunListingEntrySheet(*this, "NewFolder", name, kNewFolderCommand, "ListingDelegate.DoNewFolder");
}

void ListingDelegate::DoSendCommand() {
    RunListingEntrySheet(*this, "SendCommand", String255(), kSendCommandCommand,
                         "ListingDelegate.DoSendCommand");
}

void ListingDelegate::DoUpload() {
    MyWindow* window = GetMyWindow();
    // The file chosen comes back through NavSheetDidEnd under this code; the folder it goes into
    // is looked up only then.
    const OSStatus err = window == nullptr
                             ? paramErr
                             : window->RunChooseObjectSheet(kFileSpecUnsetVolume, 0, kUploadSheetCode);
    if (err != noErr)
        ReportFailure("ListingDelegate.DoUpload", err);
}

void ListingDelegate::DoGoToFolder() {
    String2502 url, path;
    GetTargetURL(url);
    // The sheet opens with the target's present path. What is typed replaces the path whole and is
    // not taken as relative to it.
    GetURLPath(url, path);
    RunListingEntrySheet(*this, "GoToFolder", path, kGoToFolderCommand, "ListingDelegate.DoGoToFolder");
}

void ListingDelegate::DoGetInfo() {
    if (FileInfoCollection* files = CopySelectionFileInfos())
        gPaneServices.getInfoDisplay(files);
}

void ListingDelegate::DoShowInspector() {
    if (FileInfoCollection* files = CopySelectionFileInfos())
        gPaneServices.getInfoDisplayInspector(files);
}

void ListingDelegate::DoReload() {
    String2502 url;
    // Lists the same URL again in this delegate. NavigateToFolder could not serve here, as it does
    // nothing for the folder already listed.
    if (GetListedURL(url))
        ListURL(url);
}

void ListingDelegate::DoStop() {
    CancelPendingListings();
}

namespace {

// Opens the folder from the pane as the user's open does: in a new window,
// or in the pane's place in its tab, the pane kept in the tab's history.
void OpenFolderFromPane(ListingDelegate& delegate, const SafeString& url, Boolean newWindow) {
    // The record is made for this one call and released after it. Without a hook the id stays -1,
    // and the pane is handed that as it is elsewhere when no request was sent.
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
    if (bookmark == nullptr)
        return;
    VarnlodeView* pane = delegate.GetView();
    const SInt16 id =
        OpenBookmarkHook != nullptr ? OpenBookmarkHook(bookmark, false, newWindow, true, pane) : SInt16(-1);
    CFRelease(bookmark);
    if (pane != nullptr)
        pane->WatchTransfer(id);
}

void OpenEnclosingFolder(ListingDelegate& delegate, Boolean newWindow) {
    String2502 url, parent;
    if (delegate.GetListedURL(url) && GetParentFolderURL(url, parent))
        OpenFolderFromPane(delegate, parent, newWindow);
}

} // namespace

void ListingDelegate::NavigateToFolder(const SafeString& url) {
    String2502 listed;
    // The folder already shown is not opened again, which would add a needless step to the tab's
    // history. If the listed URL is unknown there is nothing to compare with and the folder is
    // opened.
    if (!GetListedURL(listed) || !EqualURLs(url, listed))
        OpenFolderFromPane(*this, url, false);
}

void ListingDelegate::OpenFolder() {
    OpenEnclosingFolder(*this, GetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow")));
}

void ListingDelegate::OpenFolderAndClose() {
    // A new window whatever the preference says: opened in the pane's place, the parent folder
    // would be closed together with this window.
    OpenEnclosingFolder(*this, true);
    // The close is posted: it happens after this command has returned.
    if (VarnlodeView* view = GetView())
        if (MyWindow* window = view->GetMyWindow())
            window->DoClose();
}

void ListingDelegate::DoCalculateSize() {
    for (DataBrowserItemID item : SelectedListingItems(browser))
        CalculateItemSize(item);
}

// ---- Sheet ends

void ListingDelegate::NameCycleStep(Handle& selection, SInt32& count, const SafeString& typed,
                                    Boolean rename) {
    // The siblings as they are now, a moment-old new one included.
    FlushItemNotices();
    // The item the closed sheet asked about. `count` still has the value it had when OpenNameSheet
    // read the same position.
    DataBrowserItemID item = 0;
    if (!ReadItemIDs(selection, count, count, item)) {
        // Zero is the signal to stop: EntrySheetDidEnd sees it and disposes of the handle, so this
        // method need not.
        count = 0;
        return;
    }
    String255 name;
    // Read afresh and not remembered from when the sheet opened, so an item renamed in the
    // meantime is compared under its present name.
    GetListingItemName(item, name);
    if (typed == name) {
        // Asked again for the same item.
    } else if (OtherChildNameExists(typed, GetListingItemParent(item), item)) {
        // A plain alert and not a sheet, because the name sheet is put on this same window again
        // just below. RefuseItemName is told the same by its last argument.
        ShowAlert(String255("Alerts"), String255("Duplicate Name"), typed, String255(), String255());
    } else if (FileInfo info;
               GetListingItemInfo(item, info) &&
               RefuseItemName(typed, ParentPathOf(info), rename ? "Renaming" : "Duplicating", false)) {
        // Told why; asked again.
    } else {
        // Only this branch moves on. With three items, an accepted name takes the count from 3 to
        // 2 and the next sheet asks for position 2; a refused one leaves it at 3. The step does
        // not wait for the request's result, so a later failure does not bring the item back.
        if (rename)
            RenameItemTo(item, typed);
        else
            DuplicateItemAs(item, typed);
        count--;
    }
    // Serves both the next item and another try at the same one. If the sheet cannot open, the
    // cycle ends and the items left are not touched, since no answer could arrive to carry it on.
    if (count > 0 && OpenNameSheet(selection, count, rename) != noErr)
        count = 0;
}

// The result says whether the code was one of the listing's, not whether anything was done: a
// cancelled sheet also returns true.
Boolean ListingDelegate::EntrySheetDidEnd(MyWindow* sheet, OSType code) {
    String2502 text;
    const Boolean confirmed = GetEntrySheetText(sheet, text);
    switch (code) {
    case kNewS3BucketSheetCode: {
        // The bucket is made with the region chosen (empty: the default).
        String2502 name;
        String255 region;
        // The bucket sheet holds two fields, so its answer comes from GetResult and not from
        // `confirmed`. The cast gives null for a sheet of another type, and then nothing is made.
        auto* bucket = dynamic_cast<VLNewS3BucketSheet*>(sheet);
        // Container 0 stands for the listed folder, the top of the service for which this sheet
        // was opened. The region travels as CreateItem's location.
        if (bucket != nullptr && bucket->GetResult(name, region))
            CreateItem(0, name, region, false);
        return true;
    }
    case kNewFileCommand:
    case kNewFolderCommand:
        // The target container is asked for now, when the sheet has ended, and not when the
        // command was chosen.
        if (confirmed)
            CreateItem(browser != nullptr ? browser->GetTargetContainer() : 0, text, String255(),
                       code == kNewFileCommand);
        return true;
    case kRenameCommand:
    case kDuplicateCommand: {
        const Boolean rename = code == kRenameCommand;
        // References to the members themselves, so that what NameCycleStep and EndCycle change is
        // kept for the next sheet.
        Handle& selection = rename ? RenameSelection : DuplicateSelection;
        SInt32& count = rename ? RenameCount : DuplicateCount;
        // Cancel ends the whole cycle and not just this item. Items already answered for have had
        // their requests sent and are not undone.
        if (confirmed)
            NameCycleStep(selection, count, text, rename);
        else
            count = 0;
        // Reached after a cancel, after the last item and after a sheet that would not open; this
        // is the one place that frees a running cycle's handle.
        if (count == 0)
            EndCycle(selection, count);
        return true;
    }
    case kSendCommandCommand:
    case kGoToFolderCommand: {
        String2502 url;
        ProtocolKind protocol = 0;
        ActionKind action = 0;
        String255 host, user, password;
        String2502 path;
        // The order matters: GetTargetURL fills the URL that ParseURL then takes apart, and the
        // parts are used only if both succeed.
        if (!confirmed || !GetTargetURL(url) || !ParseURL(url, protocol, action, host, path, user, password))
            return true;
        if (code == kSendCommandCommand) {
            // The request gets the host and the account but no path, so the command is not tied to
            // the target folder.
            const SInt16 id = SendServerCommandRequest(host, text, user, password);
            if (pane != nullptr)
                pane->WatchTransfer(id);
        } else {
            // The typed path on the same server, as the same user, gone to
            // as any folder is: Back returns to the one left.
            String2502 chosen;
            BuildURL(chosen, protocol, action, host, text, user, password, kURLPasswordMode);
            // An empty result means that no URL was built, and the pane stays where it is.
            if (!chosen.Empty())
                NavigateToFolder(chosen);
        }
        return true;
    }
    default:
        return false;
    }
}

void ListingDelegate::NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) {
    // Any status but noErr uploads nothing. Container 0 is passed when there is no browser.
    if (code == kUploadSheetCode && status == noErr)
        UploadItem(file, browser != nullptr ? browser->GetTargetContainer() : 0);
}

// ---- Dispatch

Boolean ListingDelegate::UpdateCommandStatus(HICommandExtended& command) {
    // True means the status is settled here. A table command whose condition fails skips the
    // branches below, which depend on the id, and goes on to the plug-ins.
    if (const ListingCommand* c = FindListingCommand(command.commandID)) {
        if ((this->*c->can)()) {
            SetCommandSourceEnabled(command, true);
            return true;
        }
    } else if (command.commandID == kStopReloadCommand) {
        // Both are worked out because either one enables the command, while `stop` alone picks the
        // button's picture.
        const Boolean stop = CanStop();
        const Boolean reload = CanReload();
        if (stop || reload)
            SetCommandSourceEnabled(command, true);
        // The button stops while a listing is under way and reloads
        // otherwise (greyed while there is nothing to reload).
        if ((command.attributes & kCommandFromSegment) != 0)
            SegmentedViewSetSegmentContent(SegmentViewOf(command), SegmentIndexOf(command),
                                           stop ? CFSTR("NSStopProgressTemplate")
                                                : CFSTR("NSRefreshTemplate"));
        // With neither possible the picture has still been set, but the command goes on to the
        // other handlers.
        if (stop || reload)
            return true;
    } else if (command.commandID == kPathMenuCommand) {
        if ((command.attributes & kHICommandFromMenu) != 0) {
            SetCommandSourceEnabled(command, true);
            return true;
        }
    }
    // Commands the listing does not decide: the plug-ins' and the
    // templates', then the inherited handlers.
    CFArrayRef bookmarks = CopySelectedBookmarks();
    const Boolean plugin = UpdatePluginCommandStatus(command, bookmarks);
    // Released before the result is looked at, so the early return needs no release of its own.
    CFRelease(bookmarks);
    if (plugin)
        return true;
    String2502 target;
    GetTargetURL(target);
    if (UpdateTemplateCommandStatus(command, target))
        return true;
    return ListingBaseDelegate::UpdateCommandStatus(command);
}

Boolean ListingDelegate::ProcessCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (const ListingCommand* c = FindListingCommand(command.commandID)) {
        // The condition is asked again at the moment of the command, as the selection or target
        // may have changed since the status was last updated.
        if ((this->*c->can)()) {
            (this->*c->act)();
            return true;
        }
    } else if (command.commandID == kStopReloadCommand) {
        // Stop is tried first, to agree with the picture on the button. It is decided anew here:
        // if the listing ended just before the click, the same click reloads.
        if (CanStop()) {
            DoStop();
            return true;
        }
        if (CanReload()) {
            DoReload();
            return true;
        }
    } else if (command.commandID == kPathMenuCommand && (command.attributes & kHICommandFromMenu) != 0) {
        String2502 chosen, listed;
        // The chosen folder's URL is kept as a property of the menu item. An item without it, or
        // one for the folder already listed, does nothing, yet the command still counts as
        // handled.
        if (MyGetMenuItemPropertyString(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                                        ApplicationIconCreator(), kPathMenuCommand, chosen) == noErr &&
            GetListedURL(listed) && !EqualURLs(chosen, listed))
            NavigateToFolder(chosen);
        return true;
    }
    String2502 target;
    GetTargetURL(target);
    CFArrayRef bookmarks = CopySelectedBookmarks();
    SInt16 id = -1;
    // Plug-ins, templates and inherited handlers are tried in the same order as in
    // UpdateCommandStatus. Changing one order alone could let a command be enabled by one handler
    // and carried out by another.
    const Boolean plugin = ProcessPluginCommand(command, target, bookmarks, id);
    CFRelease(bookmarks);
    if (plugin) {
        // The pane lists the plug-in's request among its transfers.
        if (pane != nullptr)
            pane->WatchTransfer(id);
        return true;
    }
    if (ProcessTemplateCommand(command, target))
        return true;
    return ListingBaseDelegate::ProcessCommand(command, modifiers, menuContext);
}
