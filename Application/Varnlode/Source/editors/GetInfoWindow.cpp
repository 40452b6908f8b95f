/*
 * Manages the windows that show details of a set of items: ordinary ones, kept in a list, and at
 * most one inspector, whose set can be swapped while it stays open. A window owns its collection
 * and lends it to its panes. The display functions take a collection over, Create builds the
 * window from the nib and subscribes it to item-change notices, and Update spreads the data over
 * header, panes and title. Renames, removals and notices edit the collection in place and then
 * call Update, since the panes do not watch it. Start-up must have made the window list before
 * ordinary windows can be tracked.
 */
#include "editors/GetInfoWindow.h"

#include "CoreFoundation/CFDate.h"
#include "browser/PaneServices.h"
#include "core/MyDiagnostics.h"
#include "core/MyDigests.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "editors/GetInfoPanes.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

constexpr OSType kInfoWindowSignature = 'GInf';
enum : SInt32 { kHeaderIcon = 101, kHeaderName = 102, kHeaderSize = 103, kHeaderDate = 104 };

// The panes top to bottom, their classes and the preference of each one's
// folding.
struct PaneSlot {
    // The view's control id within the window, paired with kInfoWindowSignature. Pane() searches
    // by this value and not by table position, so the gap between 2 and 7 does no harm.
    SInt32 id;
    CFStringRef classID;
    const char* expansionKey;
};
const PaneSlot kPanes[] = {
    {1, CFSTR("com.tamvoro.varnlode.getinfo.general"), "GetInfoGeneralExpanded"},
    {2, CFSTR("com.tamvoro.varnlode.getinfo.name"), "GetInfoNameExpanded"},
    {7, CFSTR("com.tamvoro.varnlode.getinfo.openaction"), "GetInfoOpenActionExpanded"},
    {8, CFSTR("com.tamvoro.varnlode.getinfo.editwith"), "GetInfoEditWithExpanded"},
    {9, CFSTR("com.tamvoro.varnlode.getinfo.preview"), "GetInfoPreviewExpanded"},
    {10, CFSTR("com.tamvoro.varnlode.getinfo.permissions"), "GetInfoPermissionsExpanded"},
};

// Holds the ordinary windows only; the inspector is reached through its own pointer. It is nil
// before start-up, after shutdown and when its allocation failed, so users test it first.
std::vector<GetInfoWindow*>* gOpenGetInfoWindows = nullptr;
GetInfoWindow* gGetInfoInspector = nullptr;

// The item's URL: full (its password kept) or plain (no password, no
// permissions suffix).
String2502 ItemURL(const FileInfo& item, bool plain) {
    // The plain form serves comparisons between windows and the rename and removal broadcasts; the
    // item-change notices are compared with the full form. A caller must use the form its
    // counterpart was built with, or items that have a password will not match.
    String2502 url;
    BuildURL(url, item.protocol, item.action, item.host, item.path, item.user, item.password, plain ? 2 : 0);
    return url;
}

void ReleaseCollection(FileInfoCollection* items) {
    if (items != nullptr)
        items->Destroy();
}

SInt32 CountOf(FileInfoCollection* items) {
    return items != nullptr ? items->Count() : 0;
}

// A Get Info window (or the inspector) showing the same set of items.
UInt32 MatchGetInfoItems(MyWindow* window, void* data) {
    // The search offers windows of any kind, so the cast filters out those that are not Get Info
    // windows. Comparing counts first avoids building URLs for sets that cannot be equal; two
    // empty sets match.
    auto* shown = dynamic_cast<GetInfoWindow*>(window);
    auto* wanted = static_cast<FileInfoCollection*>(data);
    if (shown == nullptr || CountOf(shown->Items()) != CountOf(wanted))
        return 0;
    std::vector<String2502> urls;
    for (SInt32 i = 1; i <= CountOf(wanted); i++) {
        FileInfo item;
        wanted->GetFileInfo(i, item);
        urls.push_back(ItemURL(item, true));
    }
    // Order does not matter: shown {a, b} matches wanted {b, a}. As the counts are already equal,
    // looking in one direction is enough, provided that no URL occurs twice in a collection.
    for (SInt32 i = 1; i <= CountOf(shown->Items()); i++) {
        FileInfo item;
        shown->Items()->GetFileInfo(i, item);
        const String2502 url = ItemURL(item, true);
        if (std::none_of(urls.begin(), urls.end(),
                         [&](const String2502& u) { return u.View() == url.View(); }))
            return 0;
    }
    return 1;
}

void CreatedNotice(void* object, UInt32, const SafeString& url, const FileInfo& info) {
    // The object is the window that Create passed to AddItemChangeListener; this and the two
    // functions below only turn the plain callback into a method call.
    static_cast<GetInfoWindow*>(object)->ItemCreatedNotice(url, info);
}
void RemovedNotice(void* object, UInt32, const SafeString& url) {
    static_cast<GetInfoWindow*>(object)->ItemRemovedNotice(url);
}
void ChangedNotice(void* object, UInt32, const SafeString& url, SInt32 fields, const FileInfo& info) {
    static_cast<GetInfoWindow*>(object)->ItemChangedNotice(url, UInt32(fields), info);
}

} // namespace

// Finds a pane by its control id and returns it only if the view really is of the class the table
// names, which is what makes the cast to GIView valid. The result is nil for an unknown id, before
// the window exists or when the nib lacks the view, so callers test it.
GIView* GetInfoWindow::Pane(SInt32 id) {
    for (const PaneSlot& slot : kPanes) {
        if (slot.id != id)
            continue;
        HIViewRef view = nullptr;
        if (window == nullptr ||
            HIViewFindByID(HIViewGetRoot(window), HIViewID{kInfoWindowSignature, id}, &view) != noErr)
            return nullptr;
        return static_cast<GIView*>(HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), slot.classID));
    }
    return nullptr;
}

OSStatus GetInfoWindow::Create(FileInfoCollection* newItems, Boolean isInspector) {
    // Stays nil until the nib has loaded. When Create fails, the window has therefore not taken
    // the collection, and the caller still has to release it.
    items = nullptr;
    CFStringRef identifier =
        isInspector ? CFSTR("com.tamvoro.varnlode.getinfo") : CFSTR("com.tamvoro.varnlode.inspector");
    const OSStatus err =
        CreateFromNib(String255("GetInfo"), String255(isInspector ? "Inspector" : "Window"), identifier);
    if (err != noErr)
        return err;
    items = newItems;
    // Subscribes the window to the update event that HandleEvent answers with a refill.
    AddEventType(kEventClassGetInfo, kEventGetInfoUpdate);
    for (const PaneSlot& slot : kPanes)
        if (GIView* pane = Pane(slot.id))
            pane->SetExpansionKey(String255(slot.expansionKey));
    // The callbacks are cleared before three of them are set, so that no member is left
    // uninitialised. Subscribing comes after items is set, so a notice finds the collection in
    // place.
    ItemChangeCallbacks callbacks;
    ClearItemChangeCallbacks(callbacks);
    callbacks.created = CreatedNotice;
    callbacks.removed = RemovedNotice;
    callbacks.changed = ChangedNotice;
    AddItemChangeListener(this, 0, callbacks);
    Update();
    SetFrameAutosaveName(identifier);
    return noErr;
}

// Takes the window out of the globals first, so that broadcasts no longer reach it, then detaches
// the panes, releases the collection and ends the notices before the base class tears the window
// down. The qualified call to GIView::SetItems runs the base version alone, not the pane class's
// override.
void GetInfoWindow::Destroy() {
    if (gOpenGetInfoWindows != nullptr) {
        auto at = std::find(gOpenGetInfoWindows->begin(), gOpenGetInfoWindows->end(), this);
        if (at != gOpenGetInfoWindows->end())
            gOpenGetInfoWindows->erase(at);
    }
    if (gGetInfoInspector == this)
        gGetInfoInspector = nullptr;
    // The panes read the collection until they go with the window: they
    // are told first that there is none.
    for (const PaneSlot& slot : kPanes)
        if (GIView* pane = Pane(slot.id))
            pane->GIView::SetItems(nullptr);
    ReleaseCollection(items);
    items = nullptr;
    RemoveItemChangeListener(this);
    MyWindow::Destroy();
}

OSStatus GetInfoWindow::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassGetInfo && GetEventKind(event) == kEventGetInfoUpdate) {
        Update();
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

// Takes ownership of newItems. Passing the collection already shown does nothing, so a collection
// edited in place needs Update instead.
void GetInfoWindow::SetItems(FileInfoCollection* newItems) {
    if (newItems == items)
        return;
    FileInfoCollection* old = items;
    items = newItems;
    Update();
    // The old collection goes only after Update has handed the panes the new one; released
    // earlier, it would leave them holding a dead pointer meanwhile.
    ReleaseCollection(old);
}

// Rebuilds everything shown from the current collection. One item gives its own icon, name, date
// and size; several give a common icon, a text with their count and a summed size, but no date;
// none leaves the header texts empty.
void GetInfoWindow::Update() {
    const SInt32 n = CountOf(items);
    IconRef icon = nullptr;
    String255 name, size, date;
    SInt64 total = 0;
    if (n == 1) {
        FileInfo item;
        items->GetFileInfo(1, item);
        String255 kind;
        GetListingItemIconAndKind(item.protocol, icon, kind, item.path,
                                  IsListAction(item.action) ? kListingItemFolder : 0);
        name = item.name;
        if (item.date != kFileInfoNoDate)
            date = GetDateString(item.date, kCFDateFormatterShortStyle, kCFDateFormatterShortStyle);
        total = item.size;
    } else if (n > 1) {
        icon = GetAppIconRef('Msel');
        ReplaceParameter1(name, GetInfoString(4), String255(std::to_string(n)));
        for (SInt32 i = 1; i <= n; i++) {
            FileInfo item;
            items->GetFileInfo(i, item);
            // A single negative size makes the sum meaningless, so the loop stops and the total
            // becomes kFileInfoNoSize. Sizes 100 and 250 give 350; with a negative one among them,
            // no partial sum is shown.
            if (item.size < 0) {
                total = kFileInfoNoSize;
                break;
            }
            total += item.size;
        }
    }
    // A total of zero has a text of its own, and a negative total leaves the size blank. The test
    // on n keeps an empty window from showing the text for zero.
    if (n >= 1) {
        if (total == 0)
            size = GetInfoString(17);
        else if (total > 0)
            size = FormatSizeText(total);
    }
    SetControlIcon(ControlID{kInfoWindowSignature, kHeaderIcon}, icon);
    InvalidateControl(ControlID{kInfoWindowSignature, kHeaderIcon}, true);
    SafeReleaseIconRef(icon);
    const std::pair<SInt32, const String255*> texts[] = {
        {kHeaderName, &name}, {kHeaderSize, &size}, {kHeaderDate, &date}};
    for (const auto& [id, text] : texts) {
        SetControlTextString(ControlID{kInfoWindowSignature, id}, *text);
        InvalidateControl(ControlID{kInfoWindowSignature, id}, true);
    }
    for (const PaneSlot& slot : kPanes)
        if (GIView* pane = Pane(slot.id))
            pane->SetItems(items);
    UpdateTitle();
}

// Picks the title by count: entry 1 for no items, entry 2 with the name filled in for one, entry 3
// for several.
void GetInfoWindow::UpdateTitle() {
    const SInt32 n = CountOf(items);
    String255 title;
    if (n == 1) {
        FileInfo item;
        items->GetFileInfo(1, item);
        ReplaceParameter1(title, GetInfoString(2), item.name);
    } else {
        title = GetInfoString(n == 0 ? 1 : 3);
    }
    SetTitle(title);
}

void GetInfoWindow::RenameItem(const SafeString& oldURL, const SafeString& newURL) {
    for (SInt32 i = 1; i <= CountOf(items); i++) {
        FileInfo item;
        items->GetFileInfo(i, item);
        if (!EqualURLs(ItemURL(item, true), oldURL))
            continue;
        item.path = newURL;
        item.name = GetURLFileName(newURL);
        items->SetFileInfo(i, item);
        Update();
        return;
    }
}

// Deletes the first match and returns at once, so the shift of later indexes does not affect the
// loop. The window stays open even when its last item goes, and then shows the empty state.
void GetInfoWindow::RemoveItem(const SafeString& url) {
    for (SInt32 i = 1; i <= CountOf(items); i++) {
        FileInfo item;
        items->GetFileInfo(i, item);
        if (EqualURLs(ItemURL(item, true), url)) {
            items->DeleteByIndex(i);
            Update();
            return;
        }
    }
}

// Copies only the fields named by the mask into a local copy of the item, then writes that back;
// the item's other values survive. Notices for items not shown here are ignored.
void GetInfoWindow::ItemChangedNotice(const SafeString& url, UInt32 fields, const FileInfo& info) {
    for (SInt32 i = 1; i <= CountOf(items); i++) {
        FileInfo item;
        items->GetFileInfo(i, item);
        if (!EqualURLs(ItemURL(item, false), url))
            continue;
        CopyFileInfoFields(fields, info, item);
        items->SetFileInfo(i, item);
        Update();
        return;
    }
}

void GetInfoWindow::ItemRemovedNotice(const SafeString& url) {
    for (SInt32 i = 1; i <= CountOf(items); i++) {
        FileInfo item;
        items->GetFileInfo(i, item);
        if (EqualURLs(ItemURL(item, false), url)) {
            items->DeleteByIndex(i);
            Update();
            return;
        }
    }
}

void GetInfoWindow::ItemCreatedNotice(const SafeString& url, const FileInfo& info) {
    // Only the parsed protocol, host and path are compared below; a URL that cannot be parsed
    // changes nothing.
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return;
    for (SInt32 i = 1; i <= CountOf(items); i++) {
        FileInfo item;
        items->GetFileInfo(i, item);
        // A shown folder of known size that holds the new item grows by it.
        if (!IsListAction(item.action) || item.size == kFileInfoNoSize || item.protocol != protocol ||
            !EqualStringsIgnoringCase(item.host, host) || !BeginsWith(path, item.path, true))
            continue;
        // A folder of 1000 bytes that receives a 200-byte item becomes 1200. If the new item's
        // size is unknown, the folder's becomes unknown too, and later notices then skip that
        // folder.
        item.size = info.size == kFileInfoNoSize ? kFileInfoNoSize : item.size + info.size;
        items->SetFileInfo(i, item);
        Update();
        return;
    }
}

// Takes over the collection on every path: it is released when a window with the same items is
// already open or when creation fails, and otherwise belongs to the new window.
void GetInfoDisplay(FileInfoCollection* items) {
    MyWindow* found = nullptr;
    if (FindMyWindow(MatchGetInfoItems, items, found) != 0 && found != nullptr) {
        found->Select();
        ReleaseCollection(items);
        return;
    }
    auto* window = new GetInfoWindow;
    const OSStatus err = window->Create(items, false);
    if (err != noErr) {
        ReleaseCollection(items);
        ReportFailure("GetInfoDisplay", err);
        return;
    }
    // If the list is missing, the window still opens and receives item-change notices, but the
    // rename and removal broadcasts cannot reach it.
    if (gOpenGetInfoWindows != nullptr)
        gOpenGetInfoWindows->push_back(window);
    else
        ReportFailure("GetInfoDisplay", memFullErr);
    window->Show();
}

void GetInfoDisplayInspector(FileInfoCollection* items) {
    if (gGetInfoInspector != nullptr) {
        gGetInfoInspector->SetItems(items);
        gGetInfoInspector->Select();
        return;
    }
    auto* window = new GetInfoWindow;
    // Set before Create, so the inspector already counts as open while its panes are being filled;
    // a failure takes it back.
    gGetInfoInspector = window;
    const OSStatus err = window->Create(items, true);
    if (err != noErr) {
        gGetInfoInspector = nullptr;
        ReleaseCollection(items);
        ReportFailure("GetInfoDisplayInspector", err);
        return;
    }
    window->Show();
}

Boolean IsGetInfoInspectorOpen() {
    return gGetInfoInspector != nullptr;
}

// The caller gives the collection up either way: an open inspector takes it, otherwise it is
// released here.
void RetargetGetInfoInspector(FileInfoCollection* items) {
    if (gGetInfoInspector != nullptr)
        gGetInfoInspector->SetItems(items);
    else
        ReleaseCollection(items);
}

void BroadcastGetInfoRename(const SafeString& oldURL, const SafeString& newURL) {
    // Loops over a copy of the list, so a window that joins or leaves it during the loop does not
    // invalidate the iteration.
    if (gOpenGetInfoWindows != nullptr)
        for (GetInfoWindow* window : std::vector<GetInfoWindow*>(*gOpenGetInfoWindows))
            window->RenameItem(oldURL, newURL);
    if (gGetInfoInspector != nullptr)
        gGetInfoInspector->RenameItem(oldURL, newURL);
}

void BroadcastGetInfoRemoval(const SafeString& url) {
    if (gOpenGetInfoWindows != nullptr)
        for (GetInfoWindow* window : std::vector<GetInfoWindow*>(*gOpenGetInfoWindows))
            window->RemoveItem(url);
    if (gGetInfoInspector != nullptr)
        gGetInfoInspector->RemoveItem(url);
}

// Returns a collection the caller owns, or nil when the list is nil, no URL could be parsed or
// memory ran out. URLs that cannot be parsed are skipped.
FileInfoCollection* NewFileInfoCollectionForURLs(StringList urls) {
    FileInfoCollection* items = nullptr;
    const UInt32 count = urls != nullptr ? StringListCount(urls) : 0;
    for (UInt32 n = 1; n <= count; n++) {
        String2502 url;
        StringListGet(urls, n, url);
        FileInfo item;
        InitFileInfo(item);
        String2502 path;
        // A file URL names a local item only with the local code in front.
        if (IsFileURLText(url))
            PrefixURLCode(url, kProtocolFile, kActionDN);
        if (!ParseURL(url, item.protocol, item.action, item.host, path, item.user, item.password))
            continue;
        item.path = path;
        item.name = GetURLFileName(path);
        if (item.protocol == kProtocolFile) {
            // A local item tells its own size, date and mode.
            String2502 local(path);
            // The file system needs the decoded name, so "/a%20b" is looked up as "/a b", while
            // item.path keeps the escaped form. If stat fails, the item is still added, without
            // these local details.
            DecodePercentEscapes(local, CharSet());
            struct stat st {};
            if (stat(local.Str().c_str(), &st) == 0) {
                // The action is corrected from what is on disk, because the URL was prefixed as a
                // file even when it names a folder. A folder's st_size does not measure its
                // contents, so its size is set as unknown.
                item.action = S_ISDIR(st.st_mode) ? kActionLI : kActionDN;
                item.size = S_ISDIR(st.st_mode) ? kFileInfoNoSize : SInt64(st.st_size);
                // Shifts from the Unix epoch of 1970 to Core Foundation's of 2001, which lies
                // 978307200 seconds later: a time of 978307260.5 becomes 60.5.
                item.date = double(st.st_mtim.tv_sec) - kCFAbsoluteTimeIntervalSince1970 +
                            double(st.st_mtim.tv_nsec) / 1e9;
                // Drops the file type and keeps the nine permission bits and the three special
                // ones: 0100644 becomes 0644.
                item.permissions = st.st_mode & 07777;
            }
        }
        // Made only once a URL has been parsed, so that a list without usable URLs yields nil and
        // GetInfoDisplayURLs opens no window.
        if (items == nullptr && (items = FileInfoCollection::New()) == nullptr)
            return nullptr;
        items->AddFileInfo(item);
    }
    return items;
}

void GetInfoDisplayURLs(StringList urls) {
    if (FileInfoCollection* items = NewFileInfoCollectionForURLs(urls))
        GetInfoDisplay(items);
}

UInt32 CountGetInfoWindows() {
    return gOpenGetInfoWindows != nullptr ? UInt32(gOpenGetInfoWindows->size()) : 0;
}

// Counts from 0, unlike the items of a collection, which count from 1. The bound is 0 when there
// is no list, which also guards the dereference.
GetInfoWindow* GetInfoWindowAt(UInt32 index) {
    return index < CountGetInfoWindows() ? (*gOpenGetInfoWindows)[index] : nullptr;
}

GetInfoWindow* GetInfoInspectorWindow() {
    return gGetInfoInspector;
}

namespace {

OSStatus GetInfoStartup(SInt32& component) {
    component = kGetInfoModuleCode;
    gGetInfoInspector = nullptr;
    gOpenGetInfoWindows = new (std::nothrow) std::vector<GetInfoWindow*>;
    return gOpenGetInfoWindows != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

void GetInfoShutdown() {
    // The inspector is closed while the list still exists. A window destroyed after the list is
    // gone finds the nil pointer and skips taking itself out.
    if (gGetInfoInspector != nullptr)
        gGetInfoInspector->Close();
    delete gOpenGetInfoWindows;
    gOpenGetInfoWindows = nullptr;
}

} // namespace

void RegisterGetInfoStartup() {
    // The listing's Get Info commands and its selection reach the windows
    // through the panes' services.
    gPaneServices.getInfoDisplay = GetInfoDisplay;
    gPaneServices.getInfoDisplayInspector = GetInfoDisplayInspector;
    gPaneServices.getInfoInspectorOpen = IsGetInfoInspectorOpen;
    gPaneServices.retargetGetInfoInspector = RetargetGetInfoInspector;
    // The pane classes have to be registered before the first window is built, because the nib
    // creates the panes by class id.
    RegisterGIGeneralViewStartup();
    RegisterGINameViewStartup();
    RegisterGIPreviewViewStartup();
    RegisterGIPermissionsViewStartup();
    RegisterGIOpenActionViewStartup();
    RegisterGIEditWithViewStartup();
    RegisterItemChangeNotices();
    RegisterStartupShutdown(GetInfoStartup, GetInfoShutdown);
}
