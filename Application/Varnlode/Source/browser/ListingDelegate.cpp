// The listing delegate's life and its listing items.
#include "browser/ListingDelegate.h"
#include "core/MySuspendedEvents.h"

#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "model/ItemChangeNotices.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// The browser's item ids are 32 bits wide, a block's address is not: each
// listing item is a number standing for its block. Numbers are never 0 and
// not reused while their block lives.
struct ItemTable {
    // The table owns these blocks: NewListingItem puts one in, DisposeListingItem frees it, and
    // the other routines borrow it for the length of a call.
    std::unordered_map<DataBrowserItemID, Handle> blocks;
    // Where the search for a free number begins, not a promise that this number is free: after a
    // wrap it may be 0 or still in use.
    DataBrowserItemID next = 1;
};

// One table serves the listing items of every pane, so an id is unique across panes. It is built
// at the first call.
ItemTable& Items() {
    static ItemTable table;
    return table;
}

// Gives nullptr for an unknown id and for 0, the listed folder, which has no block.
Handle BlockOf(DataBrowserItemID item) {
    auto found = Items().blocks.find(item);
    return found == Items().blocks.end() ? nullptr : found->second;
}

// The packed entry starts at this offset, right behind the parent's id.
constexpr Size kParentBytes = sizeof(DataBrowserItemID);

} // namespace

// ---- Listing items

OSStatus NewListingItem(const FileInfo& info, DataBrowserItemID parent, DataBrowserItemID& item) {
    PackedFileInfo packed;
    const UInt32 length = PackFileInfo(info, packed);
    Handle block = nullptr;
    // The block is made exactly as long as its contents, because no length is stored: readers work
    // it out from the handle's size.
    OSStatus err = MyNewHandle(kParentBytes + Size(length), block);
    if (err != noErr)
        return err;
    std::memcpy(*block, &parent, kParentBytes);
    std::memcpy(*block + kParentBytes, packed.bytes, length);
    ItemTable& table = Items();
    // Stopping here leaves some nonzero 32-bit numbers unused, so the search below is sure to end.
    // The block is not in the table yet and has to be freed by hand.
    if (table.blocks.size() >= 0xFFFFFFF0u) {
        DisposeHandle(block);
        return memFullErr;
    }
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped; if items 1 and 2 still live, the
    // new item becomes 3.
    while (table.next == 0 || table.blocks.count(table.next) != 0)
        table.next++;
    item = table.next++;
    table.blocks.emplace(item, block);
    return noErr;
}

// Clears the caller's id as well, so a second call with the same variable finds nothing and frees
// nothing.
void DisposeListingItem(DataBrowserItemID& item) {
    auto found = Items().blocks.find(item);
    if (found != Items().blocks.end()) {
        DisposeHandle(found->second);
        Items().blocks.erase(found);
    }
    item = 0;
}

UInt32 CountListingItems() {
    return UInt32(Items().blocks.size());
}

Boolean GetListingItemInfo(DataBrowserItemID item, FileInfo& info) {
    Handle block = BlockOf(item);
    if (block == nullptr || GetHandleSize(block) < kParentBytes) {
        InitFileInfo(info);
        return false;
    }
    // With a 4-byte parent id, a block of 104 bytes holds a packed entry of 100.
    return UnpackFileInfo(*block + kParentBytes, UInt32(GetHandleSize(block) - kParentBytes), info);
}

void SetListingItemInfo(DataBrowserItemID item, const FileInfo& info) {
    Handle block = BlockOf(item);
    if (block == nullptr)
        return;
    PackedFileInfo packed;
    const UInt32 length = PackFileInfo(info, packed);
    // Resizing may move the bytes, so the block is dereferenced again afterwards. The handle
    // itself stays the same, and the table needs no update.
    if (MySetHandleSize(block, kParentBytes + Size(length)) != noErr)
        return;
    std::memcpy(*block + kParentBytes, packed.bytes, length);
}

// An answer of 0 has two meanings: the item sits directly in the listed folder, or the id is
// unknown.
DataBrowserItemID GetListingItemParent(DataBrowserItemID item) {
    Handle block = BlockOf(item);
    DataBrowserItemID parent = 0;
    if (block != nullptr && GetHandleSize(block) >= kParentBytes)
        std::memcpy(&parent, *block, kParentBytes);
    return parent;
}

void FileInfoURL(const FileInfo& info, SafeString& url) {
    BuildURL(url, info.protocol, info.action, info.host, info.path, info.user, info.password,
             kURLPasswordMode);
}

// The URL is rebuilt from the unpacked entry at each call, so it follows whatever
// SetListingItemInfo last stored.
void GetListingItemURL(DataBrowserItemID item, SafeString& url) {
    FileInfo info;
    if (GetListingItemInfo(item, info))
        FileInfoURL(info, url);
    else
        url.length = 0;
}

void GetListingItemName(DataBrowserItemID item, SafeString& name) {
    FileInfo info;
    // The result can be ignored because an unknown id leaves a cleared record, whose name is then
    // handed out.
    GetListingItemInfo(item, info);
    name.Assign(info.name);
}

Boolean ListingItemListsAsFolder(DataBrowserItemID item) {
    FileInfo info;
    return GetListingItemInfo(item, info) && ActionListsPath(info.protocol, info.action, info.path);
}

Boolean ListingItemIsFileSystem(DataBrowserItemID item) {
    FileInfo info;
    return GetListingItemInfo(item, info) && IsFileSystemProtocol(info.protocol);
}

Boolean ListingItemIsSFTP(DataBrowserItemID item) {
    FileInfo info;
    return GetListingItemInfo(item, info) && IsSFTPOrVFTPProtocol(info.protocol);
}

// S3 counts as a file system protocol here but is left out of renaming.
Boolean ListingItemCanRename(DataBrowserItemID item) {
    FileInfo info;
    return GetListingItemInfo(item, info) && IsFileSystemProtocol(info.protocol) &&
           !IsS3Protocol(info.protocol);
}

Boolean ListingItemSizeUnknown(DataBrowserItemID item) {
    FileInfo info;
    return GetListingItemInfo(item, info) && IsFileSystemProtocol(info.protocol) &&
           info.size == kFileInfoNoSize;
}

// ---- Life cycle

void ListingDelegate::Init() {
    // The handles are cleared before any step that can fail, so that Destroy can tell what was
    // really made.
    DuplicateSelection = nullptr;
    DuplicateCount = 0;
    RenameSelection = nullptr;
    RenameCount = 0;
    Locations = nullptr;
    LocationIndex = 0;
    PendingListings = nullptr;
    outcome = kListingNone;
    outcomeStatus = noErr;
    entriesLeftOut = 0;
    ListingBaseDelegate::Init();
    // Each later step runs only while initStatus is noErr, so the first error is the one kept. If
    // this array fails, PendingListings stays nil.
    initStatus = NewHandleArray(Locations, sizeof(String2502));
    if (initStatus == noErr)
        initStatus = NewHandleArray(PendingListings, sizeof(PendingListing));
    if (initStatus == noErr)
        initStatus = ListenForItemChanges();
}

void ListingDelegate::Destroy() {
    // Cancelling comes before the arrays are freed: a completion may run inside the cancel call,
    // and ListingRequestDone then searches PendingListings for its entry.
    if (PendingListings != nullptr)
        CancelPendingListings();
    DisposeHandleArray(PendingListings);
    DisposeHandleArray(Locations);
    if (DuplicateSelection != nullptr)
        DisposeHandle(DuplicateSelection);
    if (RenameSelection != nullptr)
        DisposeHandle(RenameSelection);
    DuplicateSelection = RenameSelection = nullptr;
    // The listener goes before the timer and the queue, so that no late notice can fill the queue
    // or arm the timer again.
    RemoveItemChangeListener(this);
    RemoveTimer(noticeTimer);
    noticeTimerArmed = false;
    pendingNotices.clear();
    DisposeStyleSnapshot();
    // No listed folder is followed any longer.
    Locations = nullptr;
    LocationIndex = 0;
    // Called once the location is empty, so it finds no folder to follow and the watch ends.
    FollowListedFolder();
    // The preview downloads still under way end without it.
    UnregisterCallbacksOfOwner(this);
    previewDownloads.clear();
    ListingBaseDelegate::Destroy();
}

// ---- The tree

Boolean ListingDelegate::IsContainer(DataBrowserItemID item) {
    // 0 is tested first because the listed folder has no block to look up.
    return item == 0 || ListingItemListsAsFolder(item);
}

DataBrowserItemID ListingDelegate::GetParent(DataBrowserItemID item) {
    return GetListingItemParent(item);
}

// ---- Bookmarks and naming

Boolean ListingDelegate::HasItemBookmark(DataBrowserItemID item) {
    String2502 url;
    GetListingItemURL(item, url);
    return !url.Empty();
}

Boolean ListingDelegate::CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) {
    String2502 url;
    GetListingItemURL(item, url);
    // On a false return the bookmark is nil; otherwise the caller gets the new record.
    bookmark = url.Empty() ? nullptr : NewBookmarkRecordWithURL(url);
    if (bookmark == nullptr)
        return false;
    String255 name;
    GetListingItemName(item, name);
    CFStringRef title = nullptr;
    MyCFStringCreateWithPascalString(name, title);
    // A title that cannot be made is no failure: the bookmark goes out without one.
    if (title != nullptr) {
        BookmarkSetTitle(bookmark, title);
        CFRelease(title);
    }
    return true;
}

CFDictionaryRef ListingDelegate::CopyCoverFlowBookmark(DataBrowserItemID item) {
    String2502 url;
    GetListingItemURL(item, url);
    return url.Empty() ? nullptr : NewBookmarkRecordWithURL(url);
}

CFDictionaryRef ListingDelegate::CopyCoverFlowDisplayBookmark(DataBrowserItemID item) {
    String2502 url, display;
    GetListingItemURL(item, url);
    CopyDisplayURL(url, display);
    // The item's kind code ahead of the address as it is read.
    const std::string_view coded = url.View();
    const size_t space = coded.find(' ');
    // Without a readable form or a code to put before it, the plain bookmark is used, which is nil
    // for an item without a URL.
    if (display.Empty() || space == std::string_view::npos)
        return CopyCoverFlowBookmark(item);
    String2502 shown;
    shown.Assign(std::string(coded.substr(0, space + 1)) + display.Str());
    return NewBookmarkRecordWithURL(shown);
}

// The caller owns the returned string and releases it.
CFStringRef ListingDelegate::CopyName() {
    return CFStringCreateCopy(nullptr, kListingDelegateName);
}

Boolean ListingDelegate::SupportsViewStyle(OSType) {
    return true;
}

Boolean ListingDelegate::GetLocationURL(SafeString& url) {
    return GetListedURL(url);
}
