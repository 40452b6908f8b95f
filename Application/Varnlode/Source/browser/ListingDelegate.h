// ListingDelegate: everything a listing pane knows about what it shows. The
// pane (ListingView) holds a browser view and this delegate; the delegate
// lists a folder URL by sending a listing request, keeps the requests in
// flight, turns their results into browser items, merges fresh results into
// the items shown, keeps the pane's current location (the folder URL it
// lists, with every URL listed before it) and makes the path bar follow the
// selection.
//
// Listing items. Every item the delegate hands the browser is a 32-bit id of
// a block the delegate owns: the id of the container it was added under (0
// for the listed folder) followed by the entry's packed FileInfo. Ids are
// made by NewListingItem just before the item is added and freed by
// DisposeListingItem when the browser says it removed the item; the item's
// data lives only in its block (read by unpacking, written by repacking).
// Whether an item is a folder follows from its URL's action.
//
// Requests. Each container whose contents were asked for (0 for the listed
// folder) has one pending entry from the moment its listing request is sent
// until its completion has been handled; a cancelled request leaves only
// through its completion (status -128), which may run inside the cancel
// call itself.
//
// A listing that fails or is cut short never stands in for the folder: the
// pane then says why, offers to try again, and keeps nothing partial as the
// folder's contents.
//
// Names in a listing come from the server: they are shown escaped by the
// browser and are never joined to a local path; a download's local name goes
// through the download-target rules (LocalTargets.h).
//
// Main OS thread (completions run on a transfer worker's cooperative thread,
// which never runs beside it; nothing here takes a lock).
#pragma once

#include "browser/ListingBaseDelegate.h"
#include "HIToolbox/Appearance.h"
#include "core/HandleArray.h"
#include "model/FileInfo.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyTimers.h"

#include <string>
#include <vector>

class FileInfoCollection;
struct ListingDelivery;
struct ListingURLParts;

// How long created and removed items, and the reports of a watched folder,
// wait to be shown together.
inline constexpr EventTimerInterval kNoticeDelay = 0.2;

// The listing pane's class id, also the name the browser keeps its state
// under (VarnlodeWindow.h defines the same text as kListingPaneClassID).
#define kListingDelegateName CFSTR("com.tamvoro.varnlode.listing")

// One listing request in flight.
struct PendingListing {
    DataBrowserItemID Item; // the container listed; 0 = the listed folder
    SInt16 ReturnID;        // the request's return id (-1: none went out)
    String2502 URL;         // the URL that was listed
};

// How the last listing of the listed folder stands, for what the pane shows.
enum ListingOutcome : SInt32 {
    kListingNone = 0,    // nothing asked yet
    kListingLoading = 1, // the request is in flight
    kListingDone = 2,    // listed whole
    kListingFailed = 3,  // failed, cancelled or cut off: nothing taken
    kListingPartial = 4, // listed, but only part of the entries could be taken
    kListingGone = 5,    // the listed folder of this disk was removed or renamed since
};

class ListingDelegate : public ListingBaseDelegate {
public:
    void Init() override;
    void Destroy() override;
    // Init's status (the first failing step), kept for the pane.
    OSStatus InitStatus() const { return initStatus; }

    // The tree of items: folders are containers; an item's parent is the
    // container it was added under.
    Boolean IsContainer(DataBrowserItemID item) override;
    DataBrowserItemID GetParent(DataBrowserItemID item) override;

    // Browser notices and questions (open and state).
    void ItemRemoved(DataBrowserItemID item) override;
    void ContainerOpened(DataBrowserItemID item) override;
    void ContainerClosed(DataBrowserItemID item) override;
    void OpenItem(DataBrowserItemID item, UInt32 modifiers) override;
    void HandleSelectionChanged() override;
    void ViewStyleWillChange(OSType newStyle) override;
    void ViewStyleChanged(OSType oldStyle, OSType newStyle) override;
    Boolean SupportsViewStyle(OSType style) override;
    CFDictionaryRef CopyUserState() override;
    void RestoreUserState(CFDictionaryRef state) override;
    CFStringRef CopyName() override;
    CFDictionaryRef CopyCoverFlowBookmark(DataBrowserItemID item) override;
    CFDictionaryRef CopyCoverFlowDisplayBookmark(DataBrowserItemID item) override;
    Boolean HasItemBookmark(DataBrowserItemID item) override;
    Boolean CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) override;
    Boolean GetLocationURL(SafeString& url) override;

    // The listed folder (the current location); false while none.
    virtual Boolean GetListedURL(SafeString& url);
    virtual void ReplaceLocation(const SafeString& url);
    // Records the URL as the listed folder: appended unless it equals the
    // current one. Answers the append's error, nothing changed then.
    virtual OSStatus GoToLocation(const SafeString& url);
    virtual void ReplaceCurrentLocation(const SafeString& url);
    virtual Boolean GetCurrentLocation(SafeString& url);
    UInt32 CountLocations() const { return HandleArrayCount(Locations); }

    // Lists the URL from scratch: records it, cancels what is in flight,
    // empties the browser and sends the listed folder's request.
    virtual void ListURL(const SafeString& url);
    // Goes to another folder as opening one does: a new pane takes this
    // one's place in the tab, and Back comes back here. Nothing for the
    // folder listed now.
    virtual void NavigateToFolder(const SafeString& url);
    // Adds one item per entry under the container, in one browser call.
    virtual void AddFiles(DataBrowserItemID container, FileInfoCollection* files);
    // Brings the container's children in line with a fresh result: entries
    // not shown are added, children no longer listed removed, and those
    // still listed take the entry's new data (size, date, permissions).
    virtual void MergeListing(DataBrowserItemID container, FileInfoCollection* files);

    // The requests in flight.
    virtual OSStatus AddPendingListing(DataBrowserItemID item, SInt16 returnID, const SafeString& url);
    virtual Boolean FindPendingListing(DataBrowserItemID item, SInt16& returnID, SafeString& url);
    virtual void RemovePendingListing(DataBrowserItemID item);
    virtual void CancelPendingListings();
    UInt32 CountPendingListings() const { return HandleArrayCount(PendingListings); }

    // The end of a container's listing request; `result` may be nil.
    virtual void ListingRequestDone(SInt16 returnID, OSStatus status, DataBrowserItemID item,
                                    ListingDelivery* result);
    // Shows on the pane's path bar where the selection points.
    virtual void UpdatePathBar();

    // How the listed folder's last listing stands, with its status (the
    // error of a failed one, 0 otherwise) and the entries it could not take.
    ListingOutcome GetOutcome() const { return outcome; }
    OSStatus GetOutcomeStatus() const { return outcomeStatus; }
    UInt32 GetEntriesLeftOut() const { return entriesLeftOut; }
    // The server's reply that refused the failed listing; empty when none.
    const String255& GetOutcomeReply() const { return outcomeReply; }
    // A listing that failed before the pane existed (a URL given on the
    // command line): the pane shows the failure as its own.
    void ShowListingFailure(OSStatus status, const SafeString& serverReply);
    // A listing that was made before the pane existed and came whole.
    void ShowListingDone();

    // ---- What the browser shows, orders, finds and renames of an item
    // (ListingDelegateItemData.cpp, over the routines of ListingItemData.h).
    void GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                     DataBrowserItemDataRef data) override;
    void GetItemIdentity(DataBrowserItemID item, IconRef& icon, SafeString& name) override;
    // An edited name: the rename goes out unless the name is unchanged or a
    // sibling has it (the "Duplicate Name" sheet then says so). Always false.
    Boolean RenameItem(DataBrowserItemID item, DataBrowserPropertyID property,
                       const SafeString& text) override;
    Boolean CompareItems(DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID property) override;
    Boolean IsEditable(DataBrowserItemID item) override;
    Boolean MakeItemAEDesc(DataBrowserItemID item, AEDesc& desc) override;
    Boolean IncludeColumn(DataBrowserPropertyID column) override;
    void GetSortName(DataBrowserItemID item, SafeString& name) override;
    void GetSortDate(DataBrowserItemID item, double& date) override;
    void GetSortSize(DataBrowserItemID item, SInt64& size) override;
    void GetSortKind(DataBrowserItemID item, SafeString& kind) override;
    void IconPositionsChanged() override;
    void GetNavigationName(DataBrowserItemID item, SafeString& name) override;
    Boolean MatchesFindText(DataBrowserItemID item, const SafeString& text) override;
    // Sends the rename of the item to the name in its own folder (the name
    // percent-encoded); an empty name sends nothing, and a name that cannot
    // be one name in that folder (RefuseItemName) is told and sends nothing.
    virtual void RenameItemTo(DataBrowserItemID item, const SafeString& newName);

    // ---- The column view's preview of an item (ListingDelegatePreview.cpp,
    // over ListingItemPreview.h): its panel drawn and measured, the hit on
    // its picture, the picture as a drag image, and Get Info for the button.
    void DrawPreview(DataBrowserItemID item, CGContextRef context, const CGRect& bounds) override;
    void GetPreviewSize(DataBrowserItemID item, CGSize& size) override;
    void GetPreviewOptimalSize(DataBrowserItemID item, CGSize& size) override;
    Boolean PreviewHitTest(DataBrowserItemID item, const HIPoint& point, const CGRect& bounds) override;
    OSStatus CopyPreviewDragImage(DataBrowserItemID item, CGImageRef& image, const CGRect& bounds,
                                  const HIPoint& point, HIPoint& offset) override;
    void OpenPreviewInfo(DataBrowserItemID item) override;

    // ---- Titles, path menu and queries (ListingDelegateTitles.cpp).
    // The folder shown: the listed one, in the column view the one the
    // columns work in; false in another style.
    virtual Boolean GetDisplayedURL(SafeString& url);
    CFStringRef GetTitle() override;
    CFStringRef GetLongTitle() override;
    IconRef GetIcon() override;
    // The shown folder, then each parent up to the root "/", each item with
    // the command 'Pmur' and its URL in the property 'Pmur'; nil for a
    // protocol without folders.
    MenuRef CopyPathMenu() override;
    CFStringRef CopyURLString() override;
    // Whether a child of the container has exactly the name (bytes,
    // case-sensitive); the other form skips one item.
    virtual Boolean ChildNameExists(const SafeString& name, DataBrowserItemID container);
    virtual Boolean OtherChildNameExists(const SafeString& name, DataBrowserItemID container,
                                         DataBrowserItemID ignore);
    // The selected items' entries in selection order; with nothing selected
    // one for the listed folder. New for the caller.
    virtual FileInfoCollection* CopySelectionFileInfos();
    // Hands the selection to the Get Info inspector while it is open.
    virtual void UpdateInspector();
    virtual Boolean GetUploadDestination(SafeString& url);
    // Uploads each file of the list into the browser's target container.
    virtual void UploadFiles(const AEDescList& files);
    virtual void UploadItem(const FileSpec& file, DataBrowserItemID container);

    // ---- Item-change notices (ListingDelegateNotices.cpp): items created,
    // removed, changed or listed elsewhere show here without a reload.
    // Folders are matched by whole path components: a notice about "/pub"
    // never touches "/public".
    virtual void HandleItemCreated(const SafeString& parentURL, const FileInfo& info);
    virtual void HandleItemRemoved(const SafeString& url);
    virtual void HandleItemChanged(const SafeString& url, UInt32 mask, const FileInfo& info);
    virtual void HandleFolderListed(const SafeString& url, FileInfoCollection* files);
    // The first item anywhere in the browser whose URL equals the URL; the
    // item is left alone when none does.
    virtual Boolean FindItemByURL(const SafeString& url, DataBrowserItemID& item);
    // Registers the delegate for the notices while it lives.
    OSStatus ListenForItemChanges();
    // Created and removed items wait a moment (kNoticeDelay, or four times
    // what the last such round took) and are then shown together, in the
    // order their notices came, so that a download of ten thousand files
    // into the listed folder changes the browser a few times a second, not
    // once a file. A change, a move or a listing of a
    // folder shows what waits first. FlushItemNotices shows it at once.
    virtual void FlushItemNotices();

    // ---- A listed folder of this disk follows what other programs do in
    // it (ListingLocalFolder.cpp): the program's file watcher reports its
    // entries made, removed, renamed or written, and the folder is listed
    // again a moment later (kNoticeDelay after the first report) and merged
    // into what is shown, once however many reports came meanwhile.
    // Follows the listed folder: watches it when it is of this disk, and
    // nothing else.
    void FollowListedFolder();
    // The watched folder's POSIX path with a trailing "/"; empty while none.
    const std::string& WatchedFolder() const { return watchedFolder; }
    // A report for the watched folder.
    void ListedFolderChanged();
    // The followed folder itself went (removed, or renamed away).
    void ListedFolderGone();
    // Lists the watched folder again and merges the result.
    virtual void RefreshListedFolder();

    // ---- Item actions (ListingDelegateActions.cpp): each sends one request
    // for the item and lets the pane watch it; the items change when the
    // request's notices arrive.
    Boolean CanDeleteItem(DataBrowserItemID item) override;
    void DeleteItem(DataBrowserItemID item) override;
    // Asks before removing ("Delete One" with the item's name, else "Delete
    // Many"); Alt removes at once only when every item is local (it goes to
    // the trash). The items asked about are removed when the question ends
    // with its first button, if they are still shown.
    void DoDelete() override;
    virtual void AlertSheetDidEnd(SInt16 result, OSType code);
    // The first of the container's children whose URL equals the URL; the
    // item is left alone when none does.
    virtual Boolean FindChildByURL(const SafeString& url, DataBrowserItemID container,
                                   DataBrowserItemID& item);
    // An empty name lets the request choose the copy's name.
    virtual void DuplicateItemAs(DataBrowserItemID item, const SafeString& newName);
    // Makes a file or folder of the name in the container (0: the listed
    // folder) unless a child has exactly that name ("Duplicate Name").
    virtual void CreateItem(DataBrowserItemID container, const SafeString& name, const SafeString& location,
                            Boolean isFile);
    virtual void CalculateItemSize(DataBrowserItemID item);
    // A typed name that cannot name one item in the folder of that path (a
    // "/" in it, or too long to make a path) is told to the user, as a sheet
    // or as a modal alert, under what was being done; true when refused.
    Boolean RefuseItemName(const SafeString& name, const SafeString& folderPath, const char* what,
                           Boolean asSheet);

    // ---- Drags (ListingDelegateDrags.cpp): what a dragged item carries,
    // which drops the listing takes, and the request each dropped item
    // becomes.
    Boolean AddDragItem(DragRef drag, DataBrowserItemID item) override;
    void PrepareDragSend(DragRef drag) override;
    void EndDragSend() override;
    // A server's item promised as a file: downloaded into a temporary
    // folder when a receiver asks, the copy's file URL the answer.
    OSErr SendDragData(DragRef drag, FlavorType type, DragItemRef item) override;
    // Starts the download of a server's item into a new temporary folder of
    // its own; the copy's place and the request's id.
    OSStatus DownloadToTemporaryFolder(const FileInfo& info, FileSpec& resolved, SInt16& id);
    Boolean AreDragFlavorsAcceptable(DragRef drag) override;
    Boolean AcceptDrag(DragRef drag, DataBrowserItemID target) override;
    Boolean ReceiveDrag(DragRef drag, DataBrowserItemID target) override;
    // The cursor over a folder of that URL: the copy arrow when the drop
    // copies, the arrow when it moves.
    virtual ThemeCursor DropCursor(DragRef drag, const SafeString& targetURL);
    // One request per dragged item into the folder of that URL; true when
    // every item could be read and sent.
    virtual Boolean ReceiveDropAt(DragRef drag, const SafeString& targetURL);
    // The upload of a local item into the folder; -1 when nothing went out
    // (an item that is neither file nor folder is added to `refused`).
    SInt16 UploadInto(const FileSpec& file, const ListingURLParts& target, std::vector<String255>& refused);
    // Tells the user once which items were not uploaded.
    void TellRefused(const std::vector<String255>& refused);

    // ---- Paste, reveal and preview (ListingDelegateClipboard.cpp).
    // Paste is offered in a server's listing while the clipboard holds a
    // file URL or a bookmark; each clipboard item becomes one request into
    // the target folder.
    virtual Boolean CanPaste();
    virtual void DoPaste();
    SInt16 PasteFileURL(CFDataRef data, const ListingURLParts& target, std::vector<String255>& refused);
    SInt16 PasteBookmark(CFDataRef data, const SafeString& targetURL, std::vector<String255>& refused);
    // In a listing of this disk: the first selected item, else the folder.
    Boolean CanRevealInFinder() override;
    void DoRevealInFinder() override;
    // The preview panel on the selection; a server's file is downloaded
    // for it first.
    Boolean CanQuickLook() override;
    void ToggleQuickLook() override;
    void PreviewDownloadDone(SInt16 id, OSStatus result);

    // ---- Commands (ListingDelegateCommands.cpp): the listing's own
    // commands, enabled by the protocol of the listed folder, the target
    // container and the selection; a command whose condition fails goes on
    // unhandled.
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean ProcessCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    virtual Boolean IsSelectionOnFileSystem();
    virtual Boolean IsTargetRemote();
    virtual Boolean CanDuplicate();
    virtual void DoDuplicate();
    virtual Boolean CanDuplicateAsk();
    virtual void DoDuplicateAsk();
    virtual Boolean CanNewFile();
    virtual void DoNewFile();
    virtual Boolean CanNewFolder();
    virtual void DoNewFolder();
    virtual Boolean CanSendCommand();
    virtual void DoSendCommand();
    virtual Boolean CanUpload();
    virtual void DoUpload();
    // Get Info and the inspector, for the selection or the listed folder.
    virtual Boolean CanGetInfo();
    virtual void DoGetInfo();
    virtual Boolean CanShowInspector();
    virtual void DoShowInspector();
    virtual Boolean CanReload();
    virtual void DoReload();
    virtual Boolean CanStop();
    virtual void DoStop();
    virtual Boolean CanOpenFolder();
    virtual void OpenFolder();
    virtual Boolean CanOpenFolderAndClose();
    virtual void OpenFolderAndClose();
    virtual Boolean CanRename();
    virtual void DoRename();
    virtual Boolean CanCalculateSize();
    virtual void DoCalculateSize();
    virtual Boolean CanGoToFolder();
    virtual void DoGoToFolder();
    // The ends of the listing's entry sheets (new file, new folder, rename,
    // duplicate with a name, server command, go to folder); false for
    // another code.
    virtual Boolean EntrySheetDidEnd(MyWindow* sheet, OSType code);
    // The upload chooser's end: the chosen item goes into the target folder.
    virtual void NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file);

protected:
    // The location entry at `index` (1-based).
    void GetLocationAt(UInt32 index, SafeString& url);
    void SetOutcome(ListingOutcome value, OSStatus status, UInt32 leftOut);
    void LocationChanged();

    Handle DuplicateSelection = nullptr;
    SInt32 DuplicateCount = 0;
    Handle RenameSelection = nullptr;
    SInt32 RenameCount = 0;
    HandleArray Locations = nullptr; // String2502 elements, oldest first
    SInt32 LocationIndex = 0;        // 1-based; 0 while nothing was listed
    HandleArray PendingListings = nullptr;

    // The return id of the listed folder's latest request: the end of an
    // earlier one (cancelled by a new ListURL, or outrun by it) changes
    // nothing that is shown.
    SInt16 rootRequest = -1;
    // The kind texts of the items listed, until the next ListURL.
    ListingKindCache kinds;
    OSStatus initStatus = noErr;
    ListingOutcome outcome = kListingNone;
    OSStatus outcomeStatus = noErr;
    UInt32 entriesLeftOut = 0;
    String255 outcomeReply;

    // The downloads the preview panel waits for; a result for an earlier
    // showing of the panel is not shown.
    struct PreviewDownload {
        SInt16 id;
        CFIndex index;
        FileSpec file;
        UInt32 generation;
    };
    std::vector<PreviewDownload> previewDownloads;
    UInt32 previewGeneration = 0;

    // Created (true) and removed notices waiting to be shown: the parent's or
    // the item's URL, and a created item's packed entry.
    struct PendingNotice {
        Boolean created;
        std::string url;
        std::vector<UInt8> entry;
    };
    void QueueItemNotice(Boolean created, const SafeString& url, const FileInfo* info);
    void ArmNoticeTimer();
    static void NoticeTimerFired(EventLoopTimerRef timer, void* data);
    std::vector<PendingNotice> pendingNotices;
    TimerRecord noticeTimer{nullptr, nullptr};
    Boolean noticeTimerArmed = false;
    EventTimerInterval lastNoticeWork = 0; // seconds the timer's last round took
    std::string watchedFolder;
    Boolean listedFolderChanged = false;
    // The entries of the folder a view-style change leaves shown, taken
    // before the old view empties; nil when the new view lists it again.
    FileInfoCollection* styleSnapshot = nullptr;
    void DisposeStyleSnapshot();

    // The delete question: the URLs of the items asked about.
    void ConfirmDelete();
    std::vector<String2502> deleteAsked;
    // One step of the rename or duplicate name cycle with the typed name.
    void NameCycleStep(Handle& selection, SInt32& count, const SafeString& typed, Boolean rename);
    OSStatus OpenNameSheet(Handle selection, SInt32 count, Boolean rename);
};

// Listing items. NewListingItem sets `item` only on success.
OSStatus NewListingItem(const FileInfo& info, DataBrowserItemID parent, DataBrowserItemID& item);
void DisposeListingItem(DataBrowserItemID& item);
// False (a cleared record) for an id that is no listing item.
Boolean GetListingItemInfo(DataBrowserItemID item, FileInfo& info);
// Repacks the item's data; the item keeps its old data when the block
// cannot be resized. The parent stays.
void SetListingItemInfo(DataBrowserItemID item, const FileInfo& info);
// The item's URL with its action code and password; empty for no item.
void GetListingItemURL(DataBrowserItemID item, SafeString& url);
void GetListingItemName(DataBrowserItemID item, SafeString& name);
Boolean ListingItemListsAsFolder(DataBrowserItemID item);
DataBrowserItemID GetListingItemParent(DataBrowserItemID item);
Boolean ListingItemIsFileSystem(DataBrowserItemID item);
Boolean ListingItemIsSFTP(DataBrowserItemID item);
Boolean ListingItemCanRename(DataBrowserItemID item);
Boolean ListingItemSizeUnknown(DataBrowserItemID item);
// How many listing items exist now (every pane's).
UInt32 CountListingItems();

// The URL of an entry: its protocol, action, host, path, user and password.
void FileInfoURL(const FileInfo& info, SafeString& url);

// Adds the entry under the container unless a child has its URL; that
// child then takes the entry's data.
void MaybeAddListingItem(MyDataBrowser* browser, DataBrowserItemID container, const FileInfo& info);

// A URL's parts as the requests take them; `valid` when it parsed.
struct ListingURLParts {
    explicit ListingURLParts(const SafeString& url);
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    Boolean valid;
};

// The selected items in the browser's order (none without a browser).
std::vector<DataBrowserItemID> SelectedListingItems(MyDataBrowser* browser);

// Why the name cannot name one item in the folder of that (encoded) path:
// a "/" or NUL in it, or no room for it in a path; nil when it can.
const char* UnusableItemName(const SafeString& name, const SafeString& folderPath);

// The keys held as a deletion is asked for; tests replace it.
extern UInt32 (*ListingDeleteModifiersHook)();

// The completion registered for every container listing; the refcon is the
// container item, the extra the ListingDelivery (nil on failure).
void ListingRequestDoneProc(void* pane, SInt16 returnID, OSStatus status, void* refcon, void* extra);
