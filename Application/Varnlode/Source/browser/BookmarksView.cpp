/*
 * Shows the contents of one bookmark folder as rows of a data browser inside a pane, and turns
 * renames, drags, pastes, new folders and deletions into edits of the bookmark records. The
 * delegate keeps two maps in step, row number to record and record to row number, and number 0
 * stands for the root folder. Edits made here don't touch the rows themselves: they change the
 * record and post a notice, and the observer for that folder then adds, removes or redraws the
 * row. Only the root, its parent and opened folders are observed. The pane builds the delegate
 * first, then the browser, and hands over a folder last, since rows can only be added once a
 * browser is set.
 */
#include "browser/BookmarksView.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "VarnlodeKit/VLBookmark.h"
#include "browser/PaneUtilities.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/OpenBehaviour.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyHIViewUtilities.h"
#include "windows/BookmarkPasteboard.h"

#include <vector>

namespace {

// Deletion is followed through the notice sent beforehand, while the record still has its row and
// its place in the folder.
const CFStringRef kObservedNotices[] = {kVLBookmarkDidChangeNotification, kVLBookmarkWasAddedNotification,
                                        kVLBookmarkWillBeDeletedNotification};

// The observer is the bare delegate pointer given at registration, so Destroy has to withdraw it
// before the delegate goes. The object is the folder whose children the notice is about.
void BookmarkNoticeCallback(CFNotificationCenterRef, void* observer, CFNotificationName name,
                            const void* object, CFDictionaryRef userInfo) {
    static_cast<VLBookmarksViewDelegate*>(observer)->HandleBookmarkNotice(
        name, static_cast<CFDictionaryRef>(object), userInfo);
}

// A null name matches nothing, not even another null.
Boolean SameName(CFStringRef a, CFStringRef b) {
    return a != nullptr && b != nullptr && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

// The index of this very record among the folder's children, -1 when it is
// not one of them (an equal copy does not count).
CFIndex IndexOfChild(CFDictionaryRef folder, CFDictionaryRef child) {
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0, n = children != nullptr ? CFArrayGetCount(children) : 0; i < n; ++i)
        if (CFArrayGetValueAtIndex(children, i) == child)
            return i;
    return -1;
}

// The bookmarks below a folder, at any depth.
CFIndex CountDescendants(CFDictionaryRef folder) {
    // Folders themselves are not counted, only what they hold: two bookmarks beside a subfolder of
    // three give 2 + 3 = 5, and an empty folder gives 0.
    CFArrayRef children = BookmarkGetChildren(folder);
    CFIndex count = 0;
    for (CFIndex i = 0, n = children != nullptr ? CFArrayGetCount(children) : 0; i < n; ++i) {
        auto child = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
        count += BookmarkIsFolder(child) ? CountDescendants(child) : 1;
    }
    return count;
}

String255 NumberText(CFIndex n) {
    return String255(std::to_string(n));
}

// Lets a capturing lambda serve where the browser wants a plain function and a context pointer:
// the context is the address of the local visit. That address is good only until this call
// returns, so the visitor must not be kept for later.
template <class F> void ForEachSelectedItem(MyDataBrowser* browser, F visit) {
    if (browser == nullptr)
        return;
    browser->ForEachSelected(
        [](MyDataBrowser*, DataBrowserItemID item, void* context) { (*static_cast<F*>(context))(item); },
        &visit);
}

} // namespace

// ---- The delegate: rows

void VLBookmarksViewDelegate::Init() {
    // Both pointers must be null before the first SetRootFolder, which releases whatever it finds
    // in them.
    rootFolder = nullptr;
    rootParent = nullptr;
    VarnlodeViewDelegate::Init();
}

void VLBookmarksViewDelegate::Destroy() {
    // The notification center holds this object as a bare pointer, so every registration goes
    // first, whichever folders it was made for. After that no notice can reach the rows being
    // released below.
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        CFNotificationCenterRemoveEveryObserver(center, this);
    ForgetItems();
    SafeCFRelease(rootFolder);
    SafeCFRelease(rootParent);
    rootFolder = rootParent = nullptr;
    VarnlodeViewDelegate::Destroy();
}

// The record is borrowed from the row and lasts only as long as the row does. Callers that post
// notices or run hooks retain it first. Number 0 and unknown numbers give null.
BookmarkRecord VLBookmarksViewDelegate::RecordOf(DataBrowserItemID item) const {
    auto found = rows.find(item);
    return found == rows.end() ? nullptr : const_cast<BookmarkRecord>(found->second.record);
}

// The lookup goes by the record's address, so an equal copy of a shown record is not found. Zero
// means "no row", which works because NumberRecord never hands out 0.
DataBrowserItemID VLBookmarksViewDelegate::ItemOf(CFDictionaryRef record) const {
    auto found = items.find(record);
    return found == items.end() ? 0 : found->second;
}

// Gives a record its row number, or keeps the one it has and only notes the new container. A
// record therefore has at most one row at a time.
DataBrowserItemID VLBookmarksViewDelegate::NumberRecord(CFDictionaryRef record, DataBrowserItemID container) {
    if (DataBrowserItemID known = ItemOf(record)) {
        rows[known].parent = container;
        return known;
    }
    DataBrowserItemID item = nextItem++;
    // When the counter overflows it wraps to 0, the number reserved for the root and for "not
    // found", so it moves on to 1.
    if (nextItem == 0)
        nextItem = 1;
    // One reference is held per row. The second map uses the same pointer as a key without a
    // reference of its own, so both entries have to go together.
    CFRetain(record);
    rows[item] = Row{record, container};
    items[record] = item;
    return item;
}

void VLBookmarksViewDelegate::ItemRemoved(DataBrowserItemID item) {
    auto found = rows.find(item);
    if (found == rows.end())
        return;
    // The pointer is saved before the row is erased, and the release comes last, when neither map
    // refers to the record any more. A number that is already gone is ignored, so a second call
    // releases nothing.
    CFDictionaryRef record = found->second.record;
    items.erase(record);
    rows.erase(found);
    CFRelease(record);
}

// The counter is left alone, so rows made afterwards get fresh numbers and an old number does not
// at once name a different record.
void VLBookmarksViewDelegate::ForgetItems() {
    for (auto& [item, row] : rows)
        CFRelease(row.record);
    rows.clear();
    items.clear();
}

void VLBookmarksViewDelegate::AddChildren(CFDictionaryRef folder, DataBrowserItemID container) {
    CFArrayRef children = BookmarkGetChildren(folder);
    const CFIndex count = children != nullptr ? CFArrayGetCount(children) : 0;
    if (count == 0 || browser == nullptr)
        return;
    // The rows are numbered before the browser hears of them, so that any question it asks about a
    // new item finds its record. Children that aren't bookmark records are skipped, so fewer items
    // than the child count may be added.
    std::vector<DataBrowserItemID> added;
    added.reserve(size_t(count));
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (IsBookmarkRecord(child))
            added.push_back(NumberRecord(static_cast<CFDictionaryRef>(child), container));
    }
    browser->AddItems(container, UInt32(added.size()), added.data());
}

// Tells whether a folder's children are on show, and under which container. The result must be
// tested, not the number: the root gives true with container 0, while a closed or unknown folder
// gives false.
Boolean VLBookmarksViewDelegate::ContainerOf(CFDictionaryRef folder, DataBrowserItemID& container) {
    container = 0;
    if (folder == nullptr || browser == nullptr)
        return false;
    if (folder == rootFolder)
        return true;
    // A closed folder needs no row changes, because ContainerOpened reads its children afresh when
    // it is next opened.
    container = ItemOf(folder);
    return container != 0 && browser->IsContainerOpen(container);
}

BookmarkRecord VLBookmarksViewDelegate::ParentFolderOf(DataBrowserItemID item) {
    BookmarkRecord record = RecordOf(item);
    if (record == nullptr)
        return nullptr;
    // The parent noted in the row is tried first, but trusted only if it still holds this very
    // record. If the record has moved since, the bookmark model is asked instead. The result may
    // be null, and it is borrowed.
    auto found = rows.find(item);
    BookmarkRecord parent = found->second.parent == 0 ? rootFolder : RecordOf(found->second.parent);
    if (parent != nullptr && IndexOfChild(parent, record) >= 0)
        return parent;
    return GetBookmarkParent(record);
}

// ---- Rooting and observing

void VLBookmarksViewDelegate::SetCollection(CFDictionaryRef) {}

void VLBookmarksViewDelegate::SetRootFolder(CFDictionaryRef folder) {
    // The browser drops its items while the rows still answer for them; only then are the records
    // released.
    if (browser != nullptr)
        browser->RemoveAll();
    ForgetItems();
    // Observation ends before the references are dropped, because the folder pointers are what the
    // registrations are matched by.
    if (rootFolder != nullptr) {
        StopObservingFolder(rootFolder);
        StopObservingFolder(rootParent);
        SafeCFRelease(rootFolder);
        SafeCFRelease(rootParent);
        rootFolder = rootParent = nullptr;
    }
    // A null folder, or something that is no bookmark record, leaves the view empty and without a
    // root. CanNewFolder and CanPaste then refuse.
    if (folder == nullptr || !IsBookmarkRecord(folder))
        return;
    rootFolder = const_cast<BookmarkRecord>(folder);
    CFRetain(rootFolder);
    // The parent is kept because notices about the root itself, such as its deletion or a new
    // title, are posted for the folder that contains it. It may be null.
    rootParent = GetBookmarkParent(rootFolder);
    if (rootParent != nullptr)
        CFRetain(rootParent);
    ObserveFolder(rootFolder);
    ObserveFolder(rootParent);
    AddChildren(rootFolder, 0);
}

BookmarkRecord VLBookmarksViewDelegate::GetRootFolder() {
    return rootFolder;
}

void VLBookmarksViewDelegate::ObserveFolder(CFDictionaryRef folder) {
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    // A null folder must not be registered: the center takes a null object to mean notices from
    // any sender. The root's parent can be null, so this case does come up.
    if (center == nullptr || !IsBookmarkRecord(folder))
        return;
    for (CFStringRef name : kObservedNotices)
        CFNotificationCenterAddObserver(center, this, BookmarkNoticeCallback, name, folder,
                                        CFNotificationSuspensionBehaviorDeliverImmediately);
}

void VLBookmarksViewDelegate::StopObservingFolder(CFDictionaryRef folder) {
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    // Null is turned away here too, since removing with a null object would end these notices for
    // every folder, not just one.
    if (center == nullptr || folder == nullptr)
        return;
    for (CFStringRef name : kObservedNotices)
        CFNotificationCenterRemoveObserver(center, this, name, folder);
}

void VLBookmarksViewDelegate::HandleBookmarkNotice(CFStringRef name, CFDictionaryRef folder,
                                                   CFDictionaryRef userInfo) {
    // The bookmark concerned travels in the notice's dictionary. A notice without a proper record
    // there is ignored, as is any that comes while there is no browser.
    CFTypeRef value = userInfo != nullptr && CFGetTypeID(userInfo) == CFDictionaryGetTypeID()
                          ? CFDictionaryGetValue(userInfo, kVLBookmarkNotificationBookmarkKey)
                          : nullptr;
    if (!IsBookmarkRecord(value) || browser == nullptr)
        return;
    auto bookmark = static_cast<CFDictionaryRef>(value);
    // Notices from the root's parent concern the root or its siblings, none of which is a row
    // here. They can affect the pane but must never add or remove items.
    const Boolean aboutParent = folder != nullptr && folder == rootParent;
    if (SameName(name, kVLBookmarkWasAddedNotification)) {
        DataBrowserItemID container = 0;
        if (aboutParent || !ContainerOf(folder, container))
            return;
        // A record still shown elsewhere leaves its old row first.
        if (DataBrowserItemID old = ItemOf(bookmark); old != 0 && browser->ItemExists(old))
            browser->RemoveItem(rows[old].parent, old);
        // NumberRecord runs after the old row has been removed, so the record is filed under its
        // new container and not left pointing at the former one.
        browser->AddItem(container, NumberRecord(bookmark, container));
    } else if (SameName(name, kVLBookmarkWillBeDeletedNotification)) {
        if (aboutParent) {
            // The folder on show is about to go, so the pane has nothing left to display and asks
            // to close. The deletion of a sibling is ignored.
            if (bookmark == rootFolder && pane != nullptr)
                pane->RequestClose();
            return;
        }
        // A record with no row, or one in a closed folder, needs no removal.
        DataBrowserItemID container = 0, item = ItemOf(bookmark);
        if (item != 0 && ContainerOf(folder, container))
            browser->RemoveItem(container, item);
    } else if (SameName(name, kVLBookmarkDidChangeNotification)) {
        if (aboutParent) {
            // The changed record may be the root, whose title can be part of what the pane
            // displays.
            if (pane != nullptr)
                pane->NotifyTitleChanged();
            return;
        }
        DataBrowserItemID container = 0, item = ItemOf(bookmark);
        if (item != 0 && ContainerOf(folder, container))
            browser->UpdateItem(container, 0, item);
    }
}

void VLBookmarksViewDelegate::ContainerOpened(DataBrowserItemID container) {
    BookmarkRecord folder = RecordOf(container);
    if (folder == nullptr)
        return;
    // Observing starts when a folder is opened and ends in ContainerClosed, so notices arrive just
    // for folders whose children are visible.
    ObserveFolder(folder);
    AddChildren(folder, container);
}

void VLBookmarksViewDelegate::ViewStyleChanged(OSType oldStyle, OSType newStyle) {
    VarnlodeViewDelegate::ViewStyleChanged(oldStyle, newStyle);
    // The rows are numbered anew for the new style: the old numbers and their references are
    // dropped, then the root's children are added again at the top level.
    ForgetItems();
    AddChildren(rootFolder, 0);
}

void VLBookmarksViewDelegate::ContainerClosed(DataBrowserItemID container) {
    StopObservingFolder(RecordOf(container));
}

// What decides is whether there is a list of children, not how many it has, so a folder with an
// empty list still counts. Item 0 is the root and always a container.
Boolean VLBookmarksViewDelegate::IsContainer(DataBrowserItemID item) {
    return item == 0 || BookmarkGetChildren(RecordOf(item)) != nullptr;
}

// Zero is the answer both for top-level rows and for unknown items.
DataBrowserItemID VLBookmarksViewDelegate::GetParent(DataBrowserItemID item) {
    auto found = rows.find(item);
    return found == rows.end() ? 0 : found->second.parent;
}

// ---- Item data

void VLBookmarksViewDelegate::CopyItemTitleAndIcon(DataBrowserItemID item, IconRef& icon, CFStringRef& text) {
    // Both results belong to the caller, who must release them. That includes the title: callers
    // release what BookmarkGetTitle returns, despite its name. Either may be null, and both are
    // for an unknown item.
    icon = nullptr;
    text = nullptr;
    BookmarkRecord record = RecordOf(item);
    if (record == nullptr)
        return;
    text = BookmarkGetTitle(record);
    // A folder has the desktop's folder icon, or the bundle's own.
    icon = BookmarkIsFolder(record) ? GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon)
                                    : VLBookmarkCopyImage(record);
}

// The action isn't stored with the row but worked out from the bookmark's URL each time. A URL
// that can't be parsed leaves the text null and the cell blank.
void VLBookmarksViewDelegate::CopyItemActionText(DataBrowserItemID item, IconRef& icon, CFStringRef& text) {
    icon = nullptr;
    text = nullptr;
    BookmarkRecord record = RecordOf(item);
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    if (record == nullptr || !BookmarkParseURL(record, protocol, action, host, path, user, password))
        return;
    MyCFStringCreateWithPascalString(GetActionName(action), text);
}

void VLBookmarksViewDelegate::CopyItemURLText(DataBrowserItemID item, CFStringRef& text) {
    BookmarkRecord record = RecordOf(item);
    text = record != nullptr ? BookmarkCopyPlainURLString(record) : nullptr;
}

void VLBookmarksViewDelegate::GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                                          DataBrowserItemDataRef data) {
    IconRef icon = nullptr;
    CFStringRef text = nullptr;
    switch (property) {
    case kBookmarkNameProperty:
        CopyItemTitleAndIcon(item, icon, text);
        if (icon != nullptr)
            SetDataBrowserItemDataIcon(data, icon);
        break;
    case kBookmarkActionProperty:
        CopyItemActionText(item, icon, text);
        if (icon != nullptr)
            SetDataBrowserItemDataIcon(data, icon);
        break;
    case kBookmarkURLProperty:
        CopyItemURLText(item, text);
        break;
    default:
        // Leaving here is fine without a release, as nothing has been copied yet for a property
        // that isn't ours.
        return;
    }
    if (text != nullptr)
        SetDataBrowserItemDataText(data, text);
    // The browser's data has been set by now, so the copies made above are released, whether or
    // not they were used together.
    SafeCFRelease(text);
    if (icon != nullptr)
        ReleaseIconRef(icon);
}

void VLBookmarksViewDelegate::GetItemIdentity(DataBrowserItemID item, IconRef& icon, SafeString& name) {
    CFStringRef text = nullptr;
    CopyItemTitleAndIcon(item, icon, text);
    // The length is cleared first so that an item without a title gives an empty name, not
    // whatever the caller's string held. The icon is passed on, and the caller releases it.
    name.length = 0;
    if (text != nullptr) {
        String255 cut;
        CFStringToPascalString(text, cut);
        name.Assign(cut);
        CFRelease(text);
    }
}

Boolean VLBookmarksViewDelegate::CompareItems(DataBrowserItemID a, DataBrowserItemID b,
                                              DataBrowserPropertyID property) {
    // This relies on the three property numbers lying together, with the name lowest and the URL
    // highest. Any other property sorts by row number, so items 3 and 7 come out in that order.
    if (property < kBookmarkNameProperty || property > kBookmarkURLProperty)
        return a < b;
    CFStringRef texts[2] = {nullptr, nullptr};
    const DataBrowserItemID pair[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        IconRef icon = nullptr;
        if (property == kBookmarkNameProperty) {
            BookmarkRecord record = RecordOf(pair[i]);
            texts[i] = record != nullptr ? BookmarkGetTitle(record) : nullptr;
        } else if (property == kBookmarkActionProperty) {
            CopyItemActionText(pair[i], icon, texts[i]);
        } else {
            CopyItemURLText(pair[i], texts[i]);
        }
    }
    // Only a strict "less" counts as before. Two items with equal texts give false whichever way
    // round they are asked, which a sort needs to stay consistent. A missing text is compared as
    // an empty one.
    const Boolean before = CompareCFStringsNumerically(texts[0] != nullptr ? texts[0] : CFSTR(""),
                                                       texts[1] != nullptr ? texts[1] : CFSTR("")) == -1;
    SafeCFRelease(texts[0]);
    SafeCFRelease(texts[1]);
    return before;
}

// ---- Renaming

Boolean VLBookmarksViewDelegate::IsEditable(DataBrowserItemID) {
    return AllowsRename();
}

Boolean VLBookmarksViewDelegate::RenameItem(DataBrowserItemID item, DataBrowserPropertyID property,
                                            const SafeString& text) {
    // Only the name column can be changed, and only for an item that still has a record.
    if (property != kBookmarkNameProperty || RecordOf(item) == nullptr)
        return false;
    CFStringRef title = nullptr;
    MyCFStringCreateWithPascalString(text, title);
    if (title == nullptr)
        return false;
    SetItemTitle(item, title);
    CFRelease(title);
    return true;
}

void VLBookmarksViewDelegate::SetItemTitle(DataBrowserItemID item, CFStringRef title) {
    BookmarkRecord record = RecordOf(item);
    if (record == nullptr)
        return;
    // The record is held across the notice, because an observer may drop the row and with it the
    // row's reference. The visible text changes when that notice comes back through
    // HandleBookmarkNotice.
    CFRetain(record);
    BookmarkSetTitle(record, title);
    PostBookmarkDidChange(ParentFolderOf(item), record);
    CFRelease(record);
}

// ---- Capabilities

Boolean VLBookmarksViewDelegate::AllowsRename() {
    // This one answer decides both whether names can be edited in place and whether CanEdit can
    // succeed.
    return false;
}

// Governs new folders, pasting and whether a drag may carry references that move the original
// record. The drop routines are told it as well.
Boolean VLBookmarksViewDelegate::AllowsChanges() {
    return false;
}

// CanDeleteItem passes this on for every item, and DeleteItem asks it again before touching a
// record.
Boolean VLBookmarksViewDelegate::AllowsDelete() {
    return false;
}

CFStringRef VLBookmarksViewDelegate::CopyName() {
    // The pane is known here only as a general view, hence the checked cast. The name is a copy
    // the caller must release, or null if the pane is of another kind or has no class ID.
    auto* view = dynamic_cast<VLBookmarksView*>(pane);
    CFStringRef id = view != nullptr ? view->GetClassID() : nullptr;
    return id != nullptr ? CFStringCreateCopy(nullptr, id) : nullptr;
}

// ---- Drags and drops

Boolean VLBookmarksViewDelegate::AddDragItem(DragRef drag, DataBrowserItemID item) {
    BookmarkRecord record = RecordOf(item);
    if (record == nullptr)
        return false;
    // The row number doubles as the pasteboard item's identifier. Rows have distinct numbers, so
    // several dragged items stay apart, and the reference and the copy below land on the same
    // item.
    auto pasteboardItem = reinterpret_cast<PasteboardItemID>(uintptr_t(item));
    // A reference lets a drop inside the collections move the record; the
    // copy is what every other place receives.
    if (AllowsChanges())
        PutBookmarkReferencesOnDragPasteboard(drag, pasteboardItem, ParentFolderOf(item), record);
    PutBookmarksOnDragPasteboard(drag, pasteboardItem, record);
    return true;
}

Boolean VLBookmarksViewDelegate::AreDragFlavorsAcceptable(DragRef drag) {
    return DragHasBookmarksOrURLs(drag, AllowsChanges());
}

Boolean VLBookmarksViewDelegate::AcceptDrag(DragRef drag, DataBrowserItemID target) {
    // Target 0 is the space outside any row and means the root folder. With no root, or a target
    // that has no record, the drag is refused.
    BookmarkRecord folder = target != 0 ? RecordOf(target) : rootFolder;
    return folder != nullptr && TrackBookmarkDrag(drag, folder, AllowsChanges());
}

Boolean VLBookmarksViewDelegate::ReceiveDrag(DragRef drag, DataBrowserItemID target) {
    BookmarkRecord folder = target != 0 ? RecordOf(target) : rootFolder;
    return folder != nullptr && ReceiveBookmarkDrag(drag, folder, AllowsChanges());
}

// ---- Commands

Boolean VLBookmarksViewDelegate::UpdateCommandStatus(HICommandExtended& command) {
    Boolean can = false;
    switch (command.commandID) {
    case kBookmarkNewFolderCommand:
    case kBookmarkNewFolderAltCommand:
        can = CanNewFolder();
        break;
    case kBookmarkPasteCommand:
        can = CanPaste();
        break;
    default:
        return VarnlodeViewDelegate::UpdateCommandStatus(command);
    }
    // A command that can't run here is passed on, not disabled, so the inherited code gets its
    // say.
    if (!can)
        return VarnlodeViewDelegate::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean VLBookmarksViewDelegate::ProcessCommand(HICommandExtended& command, UInt32 modifiers,
                                                UInt32 menuContext) {
    switch (command.commandID) {
    case kBookmarkNewFolderCommand:
    case kBookmarkNewFolderAltCommand:
        // The condition is tested again at the moment of use, since it may have changed after the
        // menu was last updated. If it fails, the command goes to the inherited handler.
        if (!CanNewFolder())
            break;
        DoNewFolder();
        return true;
    case kBookmarkPasteCommand:
        if (!CanPaste())
            break;
        DoPaste();
        return true;
    default:
        break;
    }
    return VarnlodeViewDelegate::ProcessCommand(command, modifiers, menuContext);
}

Boolean VLBookmarksViewDelegate::CanNewFolder() {
    return AllowsChanges() && rootFolder != nullptr;
}

void VLBookmarksViewDelegate::DoNewFolder() {
    // The new folder goes into the browser's target container, or into the root when there is
    // none.
    DataBrowserItemID targetItem = browser != nullptr ? browser->GetTargetContainer() : 0;
    BookmarkRecord target = targetItem != 0 ? RecordOf(targetItem) : rootFolder;
    BookmarkRecord folder = target != nullptr ? NewBookmarkRecord() : nullptr;
    if (folder == nullptr)
        return;
    CFStringRef title = CopyLocalizedText(CFSTR("untitled folder"));
    BookmarkSetTitle(folder, title);
    CFRelease(title);
    BookmarkAppendChild(folder, nullptr);
    // The folder gets its title and is in place before the notice is posted. The notice makes the
    // row, so the row is drawn with the right name, and the lookup of its number below depends on
    // the post having been delivered by then.
    BookmarkAppendChild(target, folder);
    PostBookmarkWasAdded(target, folder);
    // Shown (and so named at once) only when its folder is open.
    if (DataBrowserItemID item = ItemOf(folder); item != 0 && browser->ItemExists(item)) {
        browser->RevealItem(item, true);
        browser->SetEditItem(item, kBookmarkNameProperty);
    }
    // Gives up the reference from NewBookmarkRecord, which was needed until the row had been
    // looked up.
    CFRelease(folder);
}

Boolean VLBookmarksViewDelegate::CanPaste() {
    return AllowsChanges() && rootFolder != nullptr && ClipboardHasBookmarkOrURL();
}

void VLBookmarksViewDelegate::DoPaste() {
    PasteboardRef clipboard = nullptr;
    if (PasteboardCreate(kPasteboardClipboard, &clipboard) != noErr)
        return;
    // Synchronising brings in what another program copied: on this desktop
    // it always reports that as a change, which is what is to be pasted.
    PasteboardSynchronize(clipboard);
    DataBrowserItemID targetItem = browser != nullptr ? browser->GetTargetContainer() : 0;
    BookmarkRecord target = targetItem != 0 ? RecordOf(targetItem) : rootFolder;
    ItemCount count = 0;
    if (target == nullptr || PasteboardGetItemCount(clipboard, &count) != noErr) {
        CFRelease(clipboard);
        return;
    }
    // Each pasted bookmark posts a notice, and an observer could drop the target's row meanwhile,
    // so the target is held for the whole loop.
    CFRetain(target);
    // Pasteboard items are numbered from 1: a count of 3 visits 1, 2 and 3, and a count of 0
    // pastes nothing. An item that can't be read is skipped and the rest are still pasted.
    for (CFIndex i = 1; i <= CFIndex(count); ++i) {
        PasteboardItemID item = nullptr;
        if (PasteboardGetItemIdentifier(clipboard, i, &item) != noErr)
            continue;
        if (BookmarkRecord bookmark = BookmarkFromPasteboardItem(clipboard, item)) {
            BookmarkAppendChild(target, bookmark);
            PostBookmarkWasAdded(target, bookmark);
            CFRelease(bookmark);
        }
    }
    CFRelease(target);
    CFRelease(clipboard);
}

// ---- Bookmarks of the items, open, edit, delete

Boolean VLBookmarksViewDelegate::HasItemBookmark(DataBrowserItemID) {
    return true;
}

// Hands out a separate copy, which the caller must release, so that the row's own record is not
// shared. On failure the bookmark is null and the result false.
Boolean VLBookmarksViewDelegate::CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) {
    BookmarkRecord record = RecordOf(item);
    bookmark = record != nullptr ? CopyBookmark(record) : nullptr;
    return bookmark != nullptr;
}

void VLBookmarksViewDelegate::OpenItem(DataBrowserItemID item, UInt32 modifiers) {
    BookmarkRecord record = RecordOf(item);
    if (record == nullptr || OpenBookmarkHook == nullptr)
        return;
    const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    // The pane may go while the bookmark opens.
    VarnlodeView* origin = pane;
    // The row may vanish while the hook runs, so the record is held until it returns.
    CFRetain(record);
    const SInt16 id = OpenBookmarkHook(record, how.newTab, how.newWindow, how.select, origin);
    CFRelease(record);
    // An id of -1 means there is no transfer to watch. Closing comes last, since the pane is still
    // needed to register the transfer.
    if (origin != nullptr && id != -1)
        origin->WatchTransfer(id);
    if (origin != nullptr && how.closeCurrent)
        origin->RequestClose();
}

Boolean VLBookmarksViewDelegate::CanEdit() {
    if (!AllowsRename() || browser == nullptr || !browser->HasSelection())
        return false;
    // One selected item without a URL is enough to rule out editing. The walk can't be broken off,
    // so the flag merely skips the remaining lookups.
    Boolean all = true;
    ForEachSelectedItem(browser, [&](DataBrowserItemID item) {
        String2502 url;
        if (all && !BookmarkGetURL(RecordOf(item), url))
            all = false;
    });
    return all;
}

void VLBookmarksViewDelegate::DoEdit(UInt32, UInt32) {
    if (EditBookmarksHook == nullptr)
        return;
    // The array retains its records, so they outlast their rows while the hook works on them.
    CFMutableArrayRef selected = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    ForEachSelectedItem(browser, [&](DataBrowserItemID item) {
        if (BookmarkRecord record = RecordOf(item))
            CFArrayAppendValue(selected, record);
    });
    EditBookmarksHook(selected, pane);
    CFRelease(selected);
}

Boolean VLBookmarksViewDelegate::CanDeleteItem(DataBrowserItemID) {
    return AllowsDelete();
}

Boolean VLBookmarksViewDelegate::ConfirmDelete(const std::vector<DataBrowserItemID>& selected) {
    std::vector<CFDictionaryRef> folders;
    for (DataBrowserItemID item : selected)
        if (BookmarkRecord record = RecordOf(item); BookmarkIsFolder(record))
            folders.push_back(record);
    // Plain bookmarks are deleted without asking; only a selection with at least one folder brings
    // up the alert.
    if (folders.empty())
        return true;
    SInt16 answer = 0;
    if (selected.size() == 1) {
        answer = ShowAlert(String255("Alerts"), String255("Delete Collection Folder"),
                           BookmarkGetTitleString(folders.front()),
                           NumberText(CountDescendants(folders.front())), String255());
    } else {
        // With several items the alert gets three numbers: items selected, folders among them, and
        // bookmarks inside those folders. One bookmark and two separate folders holding 4 and 1
        // give 3, 2 and 5.
        CFIndex inside = 0;
        for (CFDictionaryRef folder : folders)
            inside += CountDescendants(folder);
        answer = ShowAlert(String255("Alerts"), String255("Delete Collection Folders"),
                           NumberText(CFIndex(selected.size())), NumberText(CFIndex(folders.size())),
                           NumberText(inside));
    }
    return answer == kAlertStdAlertOKButton;
}

void VLBookmarksViewDelegate::DoDelete() {
    // The selection is copied before anything is deleted, because removing rows would change it
    // during the walk.
    std::vector<DataBrowserItemID> selected;
    ForEachSelectedItem(browser, [&](DataBrowserItemID item) { selected.push_back(item); });
    if (selected.empty() || !ConfirmDelete(selected))
        return;
    // The records are held: a folder's removal takes its open rows with it.
    std::vector<CFDictionaryRef> records;
    for (DataBrowserItemID item : selected)
        if (BookmarkRecord record = RecordOf(item)) {
            CFRetain(record);
            records.push_back(record);
        }
    for (CFDictionaryRef record : records) {
        // The number is looked up afresh each time. If a folder deleted earlier in the loop took
        // this record's row along, the answer is 0 and the record is just released.
        if (DataBrowserItemID item = ItemOf(record))
            DeleteItem(item);
        CFRelease(record);
    }
}

void VLBookmarksViewDelegate::DeleteItem(DataBrowserItemID item) {
    BookmarkRecord record = RecordOf(item);
    if (!CanDeleteItem(item) || record == nullptr)
        return;
    BookmarkRecord parent = ParentFolderOf(item);
    if (parent == nullptr)
        return;
    // The first notice removes the row, and with it the row's reference, so both records are held
    // until the last notice has been sent.
    CFRetain(record);
    CFRetain(parent);
    // Observers are told while the child is still in place. The index is looked up only
    // afterwards, so it is right even if an observer rearranged the folder.
    PostBookmarkWillBeDeleted(parent, record);
    // This very record goes, not the first child that merely equals it.
    if (CFIndex index = IndexOfChild(parent, record); index >= 0)
        BookmarkRemoveChildAtIndex(parent, index);
    PostBookmarkWasDeleted(parent, record);
    CFRelease(parent);
    CFRelease(record);
}

// ---- The pane

OSStatus VLBookmarksView::Initialize(HIViewRef theView, EventRef event) {
    browser = nullptr;
    OSStatus err = VarnlodeView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // The delegate has to exist before the browser, as BuildBrowser passes it to the browser's
    // creation. A failure in either step ends the setup before the two are linked.
    err = CreateDelegate();
    if (err == noErr)
        err = CreateBrowser();
    if (err != noErr)
        return err;
    delegate->SetBrowser(browser);
    delegate->SetView(this);
    if (CFStringRef title = GetTitle()) {
        HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0,
                                                   CFSTR("AXDescription"), title);
        HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(browser->GetView()), 0,
                                                   CFSTR("AXDescription"), title);
        CFRelease(title);
    }
    // The saved state is loaded before the collection is chosen, so the rows are added to a
    // browser that is already set up.
    browser->LoadUserState();
    CFTypeRef folder = nullptr;
    // A missing event or parameter is no error. The delegate is then given null and decides for
    // itself what to show.
    if (event == nullptr || GetEventParameter(event, kPaneBookmarkParam, typeCFTypeRef, nullptr,
                                              sizeof folder, nullptr, &folder) != noErr)
        folder = nullptr;
    GetBookmarksDelegate()->SetCollection(IsBookmarkRecord(folder) ? static_cast<CFDictionaryRef>(folder)
                                                                   : nullptr);
    return noErr;
}

void VLBookmarksView::Destroy() {
    VarnlodeView::Destroy();
}

OSStatus VLBookmarksView::CreateDelegate() {
    // Whatever is made here must be a VLBookmarksViewDelegate or derived from it, since
    // GetBookmarksDelegate casts without checking.
    auto* made = new VLBookmarksViewDelegate;
    made->Init();
    SetDelegate(made);
    return noErr;
}

OSStatus VLBookmarksView::CreateBrowser() {
    return BuildBrowser();
}

OSStatus VLBookmarksView::BuildBrowser() {
    MyDataBrowser* made = nullptr;
    // The browser is stored only once it has been built and placed, so after a failure the field
    // stays null, which the user state methods test for.
    OSStatus err = CreateDataBrowser(delegate, GetBrowserName(), made);
    if (err != noErr)
        return err;
    HIRect bounds{};
    GetBounds(bounds);
    HIViewAddSubview(GetView(), made->GetView());
    HIViewSetFrame(made->GetView(), &bounds);
    HILayoutInfo layout;
    ClearLayoutInfo(layout);
    // All four edges are bound to the pane's at distance 0, the near ones to its minimum and the
    // far ones to its maximum, so the browser keeps filling the pane as it is resized.
    layout.binding.top = {GetView(), kHILayoutBindMin, 0};
    layout.binding.left = {GetView(), kHILayoutBindMin, 0};
    layout.binding.bottom = {GetView(), kHILayoutBindMax, 0};
    layout.binding.right = {GetView(), kHILayoutBindMax, 0};
    HIViewSetLayoutInfo(made->GetView(), &layout);
    HIViewSetVisible(made->GetView(), true);
    SetBrowser(made);
    return noErr;
}

String255 VLBookmarksView::GetBrowserName() {
    return String255();
}

// Null leaves the delegate's CopyName without a name to return.
CFStringRef VLBookmarksView::GetClassID() {
    return nullptr;
}

MyDataBrowser* VLBookmarksView::GetBrowser() {
    return browser;
}

void VLBookmarksView::SetBrowser(MyDataBrowser* value) {
    browser = value;
}

VLBookmarksViewDelegate* VLBookmarksView::GetBookmarksDelegate() {
    return static_cast<VLBookmarksViewDelegate*>(delegate);
}

// Null makes Initialize skip the accessibility descriptions. Any other result has to be a
// reference the caller owns, because Initialize releases it.
CFStringRef VLBookmarksView::GetTitle() {
    return nullptr;
}

CFDictionaryRef VLBookmarksView::CopyUserState() {
    CFDictionaryRef inherited = VarnlodeView::CopyUserState();
    // The inherited state may be immutable, so the browser's part is added to a mutable copy, or
    // to a new dictionary if there was none. The caller releases the result.
    CFMutableDictionaryRef state = inherited != nullptr
                                       ? CFDictionaryCreateMutableCopy(nullptr, 0, inherited)
                                       : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks);
    SafeCFRelease(inherited);
    if (browser != nullptr)
        if (CFMutableDictionaryRef own = browser->CreateUserState()) {
            CFDictionarySetValue(state, CFSTR("Browser"), own);
            CFRelease(own);
        }
    return state;
}

void VLBookmarksView::RestoreUserState(CFDictionaryRef state) {
    VarnlodeView::RestoreUserState(state);
    // The key must match the one in CopyUserState. The value's type is checked before the cast
    // because a stored state may hold something else there, in which case the browser keeps its
    // present state.
    CFTypeRef own = state != nullptr ? CFDictionaryGetValue(state, CFSTR("Browser")) : nullptr;
    if (browser != nullptr && own != nullptr && CFGetTypeID(own) == CFDictionaryGetTypeID())
        browser->RestoreUserState(static_cast<CFDictionaryRef>(own));
}

// Null when the view has no pane or its pane is of another kind, so callers must test the result.
VLBookmarksView* GetBookmarksView(HIViewRef view) {
    return dynamic_cast<VLBookmarksView*>(GetVarnlodeView(view));
}
