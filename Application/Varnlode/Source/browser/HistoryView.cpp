/*
 * Shows the visit history as a list of days with the entries of each day beneath, and keeps that
 * list in step with the history store. The browser knows lines only by id; the delegate owns the
 * line objects and finds them by id or by pointer. Lines are made on demand: opening the root
 * makes the day groups, and opening a group makes its entries. Later the store calls the view's
 * observer methods, which adopt and add new lines or remove old ones, and a removed line comes
 * back through ItemRemoved, where it is freed. The delegate needs its browser set before the first
 * fill, and the pane stops observing before it empties the list.
 */
#include "browser/HistoryView.h"

#include "browser/OpeningWindows.h"
#include "browser/PaneUtilities.h"
#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFNumber.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkRecord.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

CFStringRef NewHistoryCFString(const SafeString& text) {
    CFStringRef made = nullptr;
    MyCFStringCreateWithPascalString(text, made);
    return made;
}

HIObjectClassRef gHistoryViewClass = nullptr;

// The children of a container (0: the root), taken before any is removed.
std::vector<DataBrowserItemID> ChildrenOf(MyDataBrowser* browser, DataBrowserItemID container) {
    // The callback has no captures and gets the vector through the context pointer. Without a
    // browser the result is empty, so callers can loop over it unchecked.
    std::vector<DataBrowserItemID> ids;
    if (browser != nullptr)
        browser->ForEachChild(
            container,
            [](MyDataBrowser*, DataBrowserItemID item, void* context) {
                static_cast<std::vector<DataBrowserItemID>*>(context)->push_back(item);
            },
            &ids);
    return ids;
}

// Folds case byte by byte for the find. Only the first 255 bytes are kept, so a match that lies
// beyond them in a long URL is not found.
std::string Upper(std::string text) {
    if (text.size() > 255)
        text.resize(255);
    // toupper is undefined for negative values, which bytes above 127 become where char is signed;
    // hence the cast.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Builds the record of a day group: a dictionary with the time alone and no URL. The caller owns
// the result, or gets nil if the number can't be made.
CFDictionaryRef NewTimeRecord(CFAbsoluteTime time) {
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberDoubleType, &time);
    if (number == nullptr)
        return nullptr;
    const void* keys[] = {kHistoryLastAccessKey};
    const void* values[] = {number};
    CFDictionaryRef record = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains its values through the type callbacks, so this gives up only our own
    // reference.
    CFRelease(number);
    return record;
}

} // namespace

// ---- Lines

HistoryItem::HistoryItem(HistoryItem* parent, CFDictionaryRef record, Boolean container)
    : parent_(parent), record_(record), container_(container) {
    // The line keeps its record alive by itself, whatever the history does with its list; the
    // destructor gives the reference back.
    if (record_ != nullptr)
        CFRetain(record_);
}

HistoryItem::~HistoryItem() {
    SafeCFRelease(record_);
}

CFStringRef HistoryItem::CopyTitle() const {
    // The title is worked out from the time on each call, not stored, so a group's name can change
    // when the clock does.
    return CopyHistoryDayTitle(GetLastAccess(), "Today");
}

void HistoryItem::CopyTitleAndIcon(CFStringRef& title, IconRef& icon) const {
    if (container_) {
        title = CopyTitle();
        icon = GetAppIconRef('Hist');
        return;
    }
    CopyHistoryEntryTitleAndIcon(record_, false, title, icon);
}

CFStringRef HistoryItem::CopyURLString() const {
    String2502 url, plain;
    if (!GetHistoryRecordURL(record_, url))
        return nullptr;
    CopyPlainURL(url, plain);
    return NewHistoryCFString(plain);
}

Boolean HistoryItem::HasURL() const {
    String2502 url;
    return GetHistoryRecordURL(record_, url);
}

Boolean HistoryItem::GetURLAndName(SafeString& url, SafeString& name) const {
    if (!GetHistoryRecordURL(record_, url))
        return false;
    name.Assign(GetURLDisplayName(url));
    return true;
}

// Finds the file an entry refers to through the alias data in its record. Returns false when there
// is no hint, when the value is not CFData, or when the alias doesn't resolve.
Boolean HistoryItem::ResolveHintFile(FileSpec& file) const {
    CFTypeRef hint = record_ != nullptr ? CFDictionaryGetValue(record_, kHistoryHintDataKey) : nullptr;
    if (hint == nullptr || CFGetTypeID(hint) != CFDataGetTypeID())
        return false;
    CFDataRef bytes = static_cast<CFDataRef>(hint);
    // ResolveAliasRecord wants a handle, so the bytes are copied into one. An update it makes to
    // the alias stays in this copy, which is disposed of on success and failure alike; the history
    // record is not changed.
    Handle h = NewHandle(CFDataGetLength(bytes));
    if (h == nullptr)
        return false;
    std::memcpy(*h, CFDataGetBytePtr(bytes), size_t(CFDataGetLength(bytes)));
    Boolean changed = false;
    const OSStatus err = ResolveAliasRecord(nullptr, reinterpret_cast<AliasHandle>(h), file, changed);
    DisposeHandle(h);
    return err == noErr;
}

Boolean HistoryItem::CopyBookmark(BookmarkRecord& bookmark) const {
    // Cleared first, so a false return never leaves the caller with a stale reference.
    bookmark = nullptr;
    String2502 url;
    if (!GetHistoryRecordURL(record_, url))
        return false;
    FileSpec file{};
    // A file that still resolves goes into the bookmark together with the URL; otherwise the URL
    // alone has to do.
    bookmark =
        ResolveHintFile(file) ? NewBookmarkRecordWithURLAndFile(url, file) : NewBookmarkRecordWithURL(url);
    return bookmark != nullptr;
}

CFAbsoluteTime HistoryItem::GetLastAccess() const {
    CFAbsoluteTime time = 0;
    // An entry without a time counts as 0, the first moment of 2001 in GMT, so it sorts below
    // entries of later years.
    return GetHistoryRecordTime(record_, time) ? time : 0;
}

Boolean HistoryItem::IsOlderThan(const HistoryItem& other) const {
    // Strictly less: of two equal times neither is older, as a sort order requires.
    return GetLastAccess() < other.GetLastAccess();
}

Boolean HistoryItem::IsEntry(CFDictionaryRef record) const {
    CFAbsoluteTime mine = 0, theirs = 0;
    String2502 myURL, theirURL;
    // Both records need a URL and a time. The times are compared exactly as doubles, so the same
    // URL visited at 9:00 and at 11:00 makes two different entries.
    return GetHistoryRecordURL(record, theirURL) && GetHistoryRecordTime(record, theirs) &&
           GetHistoryRecordURL(record_, myURL) && GetHistoryRecordTime(record_, mine) && mine == theirs &&
           myURL.View() == theirURL.View();
}

Boolean HistoryItem::MakeAERecord(AEDesc& desc) const {
    String2502 url;
    String255 name;
    return GetURLAndName(url, name) && MakeURLRecordDesc(name, url, desc) == noErr;
}

void HistoryItem::GetName(SafeString& name) const {
    // Emptied first, so an entry without a URL yields an empty name.
    name.length = 0;
    if (container_) {
        CFStringRef title = CopyTitle();
        String255 text;
        if (title != nullptr) {
            CFStringToPascalString(title, text);
            CFRelease(title);
        }
        name.Assign(text);
        return;
    }
    String2502 url;
    if (GetHistoryRecordURL(record_, url))
        name.Assign(GetURLDisplayName(url));
}

Boolean HistoryItem::MatchesText(const SafeString& text) const {
    const std::string wanted = Upper(text.Str());
    CFStringRef title = nullptr;
    IconRef icon = nullptr;
    CopyTitleAndIcon(title, icon);
    // The icon comes along with the title but isn't needed here; the reference is ours to release.
    if (icon != nullptr)
        ReleaseIconRef(icon);
    String2502 titleText;
    if (title != nullptr) {
        CFStringToPascalString(title, titleText);
        CFRelease(title);
    }
    if (Upper(titleText.Str()).find(wanted) != std::string::npos)
        return true;
    CFStringRef url = CopyURLString();
    if (url == nullptr)
        return false;
    String2502 urlText;
    CFStringToPascalString(url, urlText);
    CFRelease(url);
    return Upper(urlText.Str()).find(wanted) != std::string::npos;
}

// ---- Delegate

void HistoryDelegate::Destroy() {
    // The keys of ids_ are plain pointers to the objects items_ owns, so the two maps are emptied
    // together.
    ids_.clear();
    items_.clear();
    ListingBaseDelegate::Destroy();
}

// Takes ownership at once: an item that gets no id is deleted here, and the caller must not touch
// it after a 0.
DataBrowserItemID HistoryDelegate::Adopt(HistoryItem* item) {
    std::unique_ptr<HistoryItem> owned(item);
    if (nextID_ == 0 || item == nullptr)
        return 0;
    // Ids count up and are not reused, so an old id can't come to mean another line. After
    // 4294967295 the counter wraps to 0, the root's id, and from then on Adopt refuses.
    const DataBrowserItemID id = nextID_++;
    ids_.emplace(item, id);
    items_.emplace(id, std::move(owned));
    return id;
}

HistoryItem* HistoryDelegate::ItemOf(DataBrowserItemID id) const {
    auto found = items_.find(id);
    // The root's id 0 is never handed out, so it gives nil here like an unknown id.
    return found != items_.end() ? found->second.get() : nullptr;
}

DataBrowserItemID HistoryDelegate::IdOf(const HistoryItem* item) const {
    auto found = ids_.find(item);
    return found != ids_.end() ? found->second : 0;
}

void HistoryDelegate::GetItemData(DataBrowserItemID id, DataBrowserPropertyID property,
                                  DataBrowserItemDataRef data) {
    HistoryItem* item = ItemOf(id);
    // Properties other than the two columns, and ids without a line, are left to the base.
    if (item == nullptr || (property != kHistoryTitleProperty && property != kHistoryURLProperty)) {
        ListingBaseDelegate::GetItemData(id, property, data);
        return;
    }
    if (property == kHistoryTitleProperty) {
        CFStringRef title = nullptr;
        IconRef icon = nullptr;
        item->CopyTitleAndIcon(title, icon);
        String2502 text;
        if (title != nullptr)
            CFStringToPascalString(title, text);
        SetDataBrowserItemIconAndText(data, icon, text);
        // The title and icon are our copies and are released once the browser's data has been set.
        SafeCFRelease(title);
        if (icon != nullptr)
            ReleaseIconRef(icon);
        return;
    }
    // A group made by a live visit shows that visit's URL until a reload.
    if (CFStringRef url = item->CopyURLString()) {
        String2502 text;
        CFStringToPascalString(url, text);
        CFRelease(url);
        MySetDataBrowserItemDataText(data, text);
    }
}

Boolean HistoryDelegate::CompareItems(DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID) {
    HistoryItem* one = ItemOf(a);
    HistoryItem* other = ItemOf(b);
    // The property is ignored, so sorting by either column orders by time. Decreasing order
    // therefore puts the newest first, among groups as well as within one.
    return one != nullptr && other != nullptr && one->IsOlderThan(*other);
}

Boolean HistoryDelegate::IsContainer(DataBrowserItemID id) {
    if (id == 0)
        return true;
    HistoryItem* item = ItemOf(id);
    return item != nullptr && item->IsContainer();
}

DataBrowserItemID HistoryDelegate::GetParent(DataBrowserItemID id) {
    HistoryItem* item = ItemOf(id);
    // The parent pointer is only looked up in ids_, not followed; a group without a parent reports
    // the root.
    return item != nullptr && item->GetParent() != nullptr ? IdOf(item->GetParent()) : 0;
}

Boolean HistoryDelegate::MakeItemAEDesc(DataBrowserItemID id, AEDesc& desc) {
    HistoryItem* item = ItemOf(id);
    return item != nullptr && item->MakeAERecord(desc);
}

void HistoryDelegate::GetNavigationName(DataBrowserItemID id, SafeString& name) {
    name.length = 0;
    if (HistoryItem* item = ItemOf(id))
        item->GetName(name);
}

Boolean HistoryDelegate::MatchesFindText(DataBrowserItemID id, const SafeString& text) {
    HistoryItem* item = ItemOf(id);
    return item != nullptr && item->MatchesText(text);
}

void HistoryDelegate::ItemRemoved(DataBrowserItemID id) {
    // The base is told while the line can still be looked up.
    ListingBaseDelegate::ItemRemoved(id);
    auto found = items_.find(id);
    if (found == items_.end())
        return;
    // The pointer is read out of items_ here, so this must come before the erase that frees the
    // object.
    ids_.erase(found->second.get());
    items_.erase(found);
}

void HistoryDelegate::ContainerOpened(DataBrowserItemID container) {
    MyDataBrowser* list = GetBrowser();
    if (list == nullptr)
        return;
    // The list is borrowed from the store and not released; the time zone below is a copy and is.
    CFArrayRef history = GetHistoryList();
    const CFIndex count = history != nullptr ? CFArrayGetCount(history) : 0;
    CFTimeZoneRef zone = CFTimeZoneCopyDefault();
    // Entries on 10, 10 and 9 March give two groups; 10, 9 and 10 March give three, two of them
    // for the 10th. The starting value of -1 lies one second before 2001, so the first entry of
    // any later day begins a group.
    if (container == 0) {
        // One group per run of entries of the same day, in list order.
        CFAbsoluteTime previous = -1.0;
        DataBrowserItemID first = 0;
        for (CFIndex i = 0; i < count; ++i) {
            CFAbsoluteTime time = 0;
            if (!GetHistoryRecordTime(CFArrayGetValueAtIndex(history, i), time) ||
                SameHistoryDay(time, previous, zone))
                continue;
            CFDictionaryRef record = NewTimeRecord(time);
            if (record == nullptr)
                continue;
            const DataBrowserItemID group = Adopt(new HistoryItem(nullptr, record, true));
            // The line has retained the record, or was deleted if it got no id; either way our
            // reference ends here.
            CFRelease(record);
            if (group == 0 || list->AddItem(0, group) != noErr)
                continue;
            // Moved on only once the group is in the browser, so after a failure the next entry of
            // that day tries again.
            previous = time;
            if (first == 0)
                first = group;
        }
        // Opening comes last, when the groups are in place, and fills this one through the branch
        // below.
        if (first != 0)
            list->OpenContainer(first);
    } else if (HistoryItem* group = ItemOf(container); group != nullptr && group->IsContainer()) {
        // The whole history is searched for the group's day, not just the run that made the group,
        // so two groups of one day list the same entries.
        const CFAbsoluteTime day = group->GetLastAccess();
        std::vector<DataBrowserItemID> ids;
        for (CFIndex i = 0; i < count; ++i) {
            CFTypeRef entry = CFArrayGetValueAtIndex(history, i);
            CFAbsoluteTime time = 0;
            if (!GetHistoryRecordTime(entry, time) || !SameHistoryDay(time, day, zone))
                continue;
            if (DataBrowserItemID id =
                    Adopt(new HistoryItem(group, static_cast<CFDictionaryRef>(entry), false)))
                ids.push_back(id);
        }
        // Added in one call instead of line by line.
        if (!ids.empty())
            list->AddItems(container, UInt32(ids.size()), ids.data());
    }
    SafeCFRelease(zone);
}

CFStringRef HistoryDelegate::CopyName() {
    return CFStringCreateCopy(nullptr, kHistoryPaneClassID);
}

Boolean HistoryDelegate::HasItemBookmark(DataBrowserItemID id) {
    HistoryItem* item = ItemOf(id);
    return item != nullptr && item->HasURL();
}

Boolean HistoryDelegate::CopyItemBookmark(DataBrowserItemID id, BookmarkRecord& bookmark) {
    bookmark = nullptr;
    HistoryItem* item = ItemOf(id);
    return item != nullptr && item->CopyBookmark(bookmark);
}

Boolean HistoryDelegate::GetLocationURL(SafeString&) {
    return false;
}

CFStringRef HistoryDelegate::GetTitle() {
    return CopyLocalizedText(CFSTR("History"));
}

IconRef HistoryDelegate::GetIcon() {
    return GetAppIconRef('Hist');
}

// ---- The pane

OSStatus HistoryView::Construct(MyHIViewBase*& object) {
    object = new HistoryView;
    return noErr;
}

OSStatus HistoryView::Initialize(HIViewRef theView, EventRef event) {
    // Set before the base starts, so a Destroy after an early failure finds nothing to undo.
    browser = nullptr;
    lines_ = nullptr;
    observing_ = false;
    OSStatus err = ListingBaseView::Initialize(theView, event);
    if (err != noErr)
        return err;
    auto* made = new HistoryDelegate;
    made->Init();
    err = CreateDataBrowser(made, String255("History.browser"), browser);
    if (err != noErr) {
        // The base doesn't have the delegate yet, so it must be ended here.
        made->Destroy();
        return err;
    }
    lines_ = made;
    // The result is checked only after SetDelegate, so that on failure the base already holds the
    // delegate and can end it.
    err = EmbedFillingSubview(browser->GetView());
    made->SetView(this);
    made->SetBrowser(browser);
    // The base ends the browser, then the delegate, as the pane ends.
    SetDelegate(made);
    if (err != noErr)
        return err;
    // Observing starts after the last step that can fail; observing_ tells Destroy whether there
    // is anything to take back.
    AddHistoryObserver(this);
    observing_ = true;
    // Newest first, unless the user chose otherwise before.
    browser->SetSort(kHistoryTitleProperty, kDataBrowserOrderDecreasing);
    browser->LoadUserState();
    // The root is filled by a direct call. It needs the SetBrowser above, as ContainerOpened does
    // nothing without a browser.
    made->ContainerOpened(0);
    return noErr;
}

void HistoryView::Destroy() {
    // Comes first, so no news from the store arrives while the lines are being taken down.
    if (observing_)
        RemoveHistoryObserver(this);
    observing_ = false;
    // The lines go before the browser does, each through ItemRemoved.
    if (browser != nullptr && delegate != nullptr)
        browser->RemoveAll();
    // The observer methods return at once when this is nil.
    browser = nullptr;
    lines_ = nullptr;
    ListingBaseView::Destroy();
}

BookmarkRecord HistoryView::CopyPaneBookmark() {
    String2502 url;
    HistoryPlaceURL(url);
    return NewBookmarkRecordWithURL(url);
}

// Compares calendar days in the default time zone, not spans of 24 hours: 23:00 and 01:00 the next
// morning belong to different groups, 00:30 and 23:30 of one date to the same.
DataBrowserItemID HistoryView::FindGroup(CFAbsoluteTime time) {
    CFTimeZoneRef zone = CFTimeZoneCopyDefault();
    DataBrowserItemID found = 0;
    for (DataBrowserItemID id : ChildrenOf(browser, 0)) {
        HistoryItem* group = lines_->ItemOf(id);
        if (group != nullptr && group->IsContainer() && SameHistoryDay(group->GetLastAccess(), time, zone)) {
            found = id;
            break;
        }
    }
    SafeCFRelease(zone);
    return found;
}

void HistoryView::HistoryEntryAdded(CFDictionaryRef record) {
    CFAbsoluteTime time = 0;
    // An entry without a time belongs to no day and is not shown.
    if (browser == nullptr || !GetHistoryRecordTime(record, time))
        return;
    if (DataBrowserItemID group = FindGroup(time)) {
        // A closed group lists its entries when it opens.
        if (!browser->IsContainerOpen(group))
            return;
        if (DataBrowserItemID id = lines_->Adopt(new HistoryItem(lines_->ItemOf(group), record, false)))
            browser->AddItem(group, id);
        return;
    }
    // Only the group is added by hand. Opening it lists the day's entries from the history, so the
    // store must have the new entry in its list before it calls this; adding the entry here as
    // well would show it twice.
    const DataBrowserItemID group = lines_->Adopt(new HistoryItem(nullptr, record, true));
    if (group != 0 && browser->AddItem(0, group) == noErr)
        browser->OpenContainer(group);
}

void HistoryView::HistoryEntryRemoved(CFDictionaryRef record) {
    if (browser == nullptr)
        return;
    // Lines are collected first and removed afterwards, so the walk doesn't run over a changing
    // list. All groups are searched, because two groups of the same day each have a line for the
    // entry. Groups left empty stay until HistoryRemoveEmptyGroups.
    std::vector<DataBrowserItemID> gone;
    for (DataBrowserItemID group : ChildrenOf(browser, 0))
        for (DataBrowserItemID id : ChildrenOf(browser, group))
            if (HistoryItem* item = lines_->ItemOf(id);
                item != nullptr && !item->IsContainer() && item->IsEntry(record))
                gone.push_back(id);
    // The parent is looked up before the removal, which makes the delegate forget the line.
    for (DataBrowserItemID id : gone)
        browser->RemoveItem(GetHistoryDelegate()->GetParent(id), id);
}

void HistoryView::HistoryRemoveEmptyGroups() {
    if (browser == nullptr)
        return;
    CFArrayRef history = GetHistoryList();
    const CFIndex count = history != nullptr ? CFArrayGetCount(history) : 0;
    CFTimeZoneRef zone = CFTimeZoneCopyDefault();
    // ChildrenOf returns a copy of the ids, so groups can be removed inside the loop.
    for (DataBrowserItemID id : ChildrenOf(browser, 0)) {
        HistoryItem* group = lines_->ItemOf(id);
        if (group == nullptr || !group->IsContainer())
            continue;
        if (browser->IsContainerOpen(id)) {
            // An open group has its entries in the browser, so counting them is enough.
            if (browser->CountChildren(id) == 0)
                browser->RemoveItem(0, id);
            continue;
        }
        // A closed group lists nothing: it is empty only when the history
        // holds no entry of its day.
        Boolean any = false;
        const CFAbsoluteTime day = group->GetLastAccess();
        // Stops at the first entry of the day. If the only entry of 3 March is visited again on
        // the 10th, none is found for the 3rd and that group goes.
        for (CFIndex i = 0; i < count && !any; ++i) {
            CFAbsoluteTime time = 0;
            any = GetHistoryRecordTime(CFArrayGetValueAtIndex(history, i), time) &&
                  SameHistoryDay(time, day, zone);
        }
        if (!any)
            browser->RemoveItem(0, id);
    }
    SafeCFRelease(zone);
}

void HistoryView::HistoryCleared() {
    if (browser != nullptr)
        browser->RemoveAll();
}

void HistoryView::HistoryReload() {
    if (browser == nullptr)
        return;
    // Days and titles depend on the clock and time zone, so the lines are made anew with new ids.
    // Only the first group is opened again, whatever was open before.
    browser->RemoveAll();
    lines_->ContainerOpened(0);
}

HistoryView* GetHistoryView(VarnlodeView* pane) {
    // static_cast checks nothing at run time, so the view's class must be tested first. A nil pane
    // or one without a view gives nil.
    return pane != nullptr && pane->GetView() != nullptr &&
                   HIObjectIsOfClass(reinterpret_cast<HIObjectRef>(pane->GetView()), kHistoryPaneClassID)
               ? static_cast<HistoryView*>(pane)
               : nullptr;
}

OSStatus RegisterHistoryViewClass() {
    // The class reference doubles as the mark that registration is done, so repeated calls succeed
    // without registering twice.
    if (gHistoryViewClass != nullptr)
        return noErr;
    return RegisterHIViewSubclass(kHistoryPaneClassID, CFSTR("com.apple.hiview"), HistoryView::Construct,
                                  gHistoryViewClass);
}
