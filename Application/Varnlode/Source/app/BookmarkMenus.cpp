/*
 * Builds menus from the bookmark collections and opens the bookmark behind a chosen item. Each
 * bookmark item carries its record's address and UUID as a menu property; when the item is chosen,
 * the live collections are searched for that address and the UUIDs are compared. At startup a
 * command handler goes on the application and a populate handler on the Bookmarks menu, which
 * refreshes the submenus and everything below the separator. Opening itself goes through hooks,
 * and without them a bookmark command is taken but opens nothing.
 */
#include "app/BookmarkMenus.h"

#include "app/WindowHooks.h"
#include "CoreFoundation/CFBundle.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/BookmarkCollections.h"
#include "model/OpenBehaviour.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"

#include <cstring>

namespace {

// What an item keeps of its bookmark: the record's address, only ever
// compared, and its UUID, so that a record made later at the same address
// is not taken for it.
struct BookmarkIdentity {
    // Not retained, so the record may be gone by the time the item is chosen. It must not be
    // dereferenced until FindLiveBookmark has found the same address in the collections.
    const void* record;
    // A UUID in its usual text form has 36 characters, which leaves room for the ending zero.
    char uuid[40];
};

// Characters beyond U+FFFF take two UniChars, a high surrogate followed by a low one. Cutting
// between the two would leave half a character.
bool IsHighSurrogate(UniChar c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(UniChar c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The result is the caller's to release on both paths, which is why the key is retained when it
// stands in for a missing text.
CFStringRef Localized(CFStringRef key) {
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    if (text == nullptr)
        text = static_cast<CFStringRef>(CFRetain(key));
    return text;
}

// The whole buffer is cleared first, so a bookmark whose UUID is missing or not a string gives an
// empty text. It also keeps stray bytes out of the property, which is stored as raw memory.
void UUIDText(CFDictionaryRef bookmark, char (&out)[40]) {
    std::memset(out, 0, sizeof out);
    CFTypeRef uuid = CFDictionaryGetValue(bookmark, CFSTR("UUID"));
    if (uuid != nullptr && CFGetTypeID(uuid) == CFStringGetTypeID())
        CFStringGetCString(static_cast<CFStringRef>(uuid), out, sizeof out - 1, kCFStringEncodingUTF8);
}

// Searches depth first and only compares the address; it is the children found on the way that are
// read. That makes it usable with the address of a record that no longer exists, which simply is
// not found. A child that is no record is compared but not entered.
BookmarkRecord FindBelow(CFDictionaryRef folder, const void* identity) {
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0, n = children != nullptr ? CFArrayGetCount(children) : 0; i < n; i++) {
        const void* child = CFArrayGetValueAtIndex(children, i);
        if (child == identity)
            return static_cast<BookmarkRecord>(const_cast<void*>(child));
        if (IsBookmarkRecord(static_cast<CFTypeRef>(child)))
            if (BookmarkRecord found = FindBelow(static_cast<CFDictionaryRef>(child), identity))
                return found;
    }
    return nullptr;
}

IconRef AppIcon(OSType type) {
    return GetCachedIconRef('Varn', type);
}

// The icon of a collection's or another place's URL; nil for none.
IconRef PlaceIcon(const SafeString& url, const SafeString& host) {
    // The two tables go together by position and must be changed together: entry 4, the net disks
    // place, takes the icon at 4, 'Ndik'. Each function writes its place's URL into the text it is
    // given.
    static void (*const kPlaces[])(SafeString&) = {
        BookmarksPlaceURL,   BookmarksBarPlaceURL, ScheduledBookmarksPlaceURL,
        AutoUploadsPlaceURL, NetDisksPlaceURL,     BonjourPlaceURL,
        HistoryPlaceURL};
    static const OSType kTypes[] = {'Bkmn', 'Bbar', 'Sche', 'Auto', 'Ndik', 'Rend', 'Hist'};
    for (size_t i = 0; i < std::size(kPlaces); i++) {
        String2502 place;
        kPlaces[i](place);
        if (EqualURLs(url, place))
            return AppIcon(kTypes[i]);
    }
    // The host is looked at only when no place matched, and without regard to case.
    if (CFStringRef h = CFStringCreateWithCString(nullptr, host.Str().c_str(), kCFStringEncodingUTF8)) {
        Boolean newListing = CFStringCompare(h, CFSTR("newlisting"), kCFCompareCaseInsensitive) == 0;
        CFRelease(h);
        if (newListing)
            return AppIcon('Glob');
    }
    return nullptr;
}

// Net disk and mirror actions are recognized by tests and not by single values, so they are
// handled in the default case. Nil means no icon of its own; GetBookmarkIconRef then chooses a
// general one.
IconRef ActionIcon(ActionKind action) {
    switch (action) {
    case kActionDN:
        return AppIcon('Down');
    case kActionLI:
    case kActionLD:
        return AppIcon('Glob');
    case kActionUP:
        return AppIcon('Uplo');
    case kActionAU:
        return AppIcon('Auto');
    case kActionTM:
        return AppIcon('Term');
    default:
        if (IsNetDiskAction(action))
            return AppIcon('Ndik');
        if (IsMirrorAction(action))
            return AppIcon('Mirr');
        return nullptr;
    }
}

// Commands can also come from other sources than a menu, and then the menu part of the source must
// not be read. Nil covers that case as well as an item whose bookmark has gone.
BookmarkRecord ItemBookmark(const HICommandExtended& command) {
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr)
        return nullptr;
    return GetMenuItemBookmark(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                               kBookmarkItemCreator, kBookmarkItemTag);
}

// ---- The menu bar's Bookmarks menu

EventHandlerRef gPopulateHandler = nullptr, gCommandHandler = nullptr;

// The menu arrives as the user data given when the handler was installed, not from the event.
OSStatus PopulateHandler(EventHandlerCallRef, EventRef event, void* menu) {
    if (GetEventClass(event) != kEventClassMenu || GetEventKind(event) != kEventMenuPopulate)
        return eventNotHandledErr;
    return PopulateBookmarksMenu(static_cast<MenuRef>(menu));
}

OSStatus CommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    if (GetEventParamHICommand(event, kEventParamDirectObject, command) != noErr)
        return eventNotHandledErr;
    // The modifiers are read only when a command is carried out, since a status update does not
    // depend on them. A command that is not ours answers eventNotHandledErr, so that the event
    // goes on to other handlers.
    Boolean handled =
        GetEventKind(event) == kEventCommandUpdateStatus
            ? UpdateBookmarksMenuCommand(command)
            : ProcessBookmarksMenuCommand(command, GetEventParamUInt32(event, kEventParamKeyModifiers));
    return handled ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

OSStatus BookmarkMenusStartup(SInt32& component) {
    component = -139;
    static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                              {kEventClassCommand, kEventCommandUpdateStatus}};
    // The command handler is installed before the menu bar is looked for, so bookmark items in
    // other menus work even in a run without a menu bar.
    OSStatus err = InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(CommandHandler), 2,
                                       kCommands, nullptr, &gCommandHandler);
    if (err != noErr)
        return err;
    MenuRef root = AcquireRootMenu();
    if (root == nullptr)
        return noErr; // no menu bar in this run
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    // The separator identifies the Bookmarks menu, and the loop searches for the other items
    // inside the menu found here. The first error skips all later steps, including the populate
    // handler, and becomes the answer.
    err = GetIndMenuItemWithCommandID(root, kBookmarksMenuSeparator, 1, &menu, &index);
    for (MenuCommand other : {kBookmarksMenuBarItem, kBookmarksMenuNetDisksItem, kBookmarksMenuBonjourItem}) {
        MenuRef found = nullptr;
        MenuItemIndex at = 0;
        if (err == noErr)
            err = GetIndMenuItemWithCommandID(menu, other, 1, &found, &at);
        if (err == noErr) {
            static const OSType kIcons[] = {'Bbar', 'Ndik', 'Rend'};
            // The index follows the order of kIcons: the bar item takes 0, the net disks item 1
            // and the remaining one, Bonjour, 2. A further command in the loop needs a branch here
            // and an icon in the table.
            OSType type = kIcons[other == kBookmarksMenuBarItem        ? 0
                                 : other == kBookmarksMenuNetDisksItem ? 1
                                                                       : 2];
            if (IconRef icon = AppIcon(type)) {
                SetMenuItemIconHandle(found, at, kMenuIconRefType, reinterpret_cast<Handle>(icon));
                ReleaseIconRef(icon);
            }
        }
    }
    if (err == noErr) {
        static const EventTypeSpec kPopulate = {kEventClassMenu, kEventMenuPopulate};
        err = InstallEventHandler(GetMenuEventTarget(menu), NewEventHandlerUPP(PopulateHandler), 1,
                                  &kPopulate, menu, &gPopulateHandler);
    }
    // The root is released only now because the menu used above was reached through it and holds
    // no reference of its own here.
    ReleaseMenu(root);
    return err;
}

// Clearing each pointer after removal makes a second shutdown harmless. It also covers a startup
// that stopped early, where one or both handlers were not installed.
void BookmarkMenusShutdown() {
    for (EventHandlerRef* handler : {&gPopulateHandler, &gCommandHandler}) {
        if (*handler != nullptr)
            RemoveEventHandler(*handler);
        *handler = nullptr;
    }
}

// Menu items count from 1, so 0 is free to mean that the command is not in the menu. The first
// match wins.
MenuItemIndex FindCommand(MenuRef menu, MenuCommand command) {
    for (MenuItemIndex i = 1, n = CountMenuItems(menu); i <= n; i++) {
        MenuCommand found = 0;
        if (GetMenuItemCommandID(menu, i, &found) == noErr && found == command)
            return i;
    }
    return 0;
}

// Takes over the caller's reference: the submenu is released whether or not the command was found,
// and once attached it lives on through the menu. With no submenu the item keeps the one it had.
void AttachSubmenu(MenuRef menu, MenuCommand command, MenuRef submenu) {
    if (submenu == nullptr)
        return;
    if (MenuItemIndex at = FindCommand(menu, command))
        SetMenuItemHierarchicalMenu(menu, at, submenu);
    ReleaseMenu(submenu);
}

// Copies the item (text, command, icon, bookmark, submenu, separator) to the
// end of another menu.
void CopyItem(MenuRef from, MenuItemIndex item, MenuRef to) {
    CFStringRef text = nullptr;
    CopyMenuItemTextAsCFString(from, item, &text);
    MenuCommand command = 0;
    GetMenuItemCommandID(from, item, &command);
    MenuItemAttributes attributes = 0;
    GetMenuItemAttributes(from, item, &attributes);
    MenuItemIndex made = 0;
    // The text may be nil, as for a separator, so an empty one stands in for it. The index of the
    // new item comes back in made, and the steps below run only when the item exists.
    if (AppendMenuItemTextWithCFString(to, text != nullptr ? text : CFSTR(""), attributes, command, &made) ==
        noErr) {
        UInt8 iconType = 0;
        Handle icon = nullptr;
        if (GetMenuItemIconHandle(from, item, &iconType, &icon) == noErr && icon != nullptr)
            SetMenuItemIconHandle(to, made, iconType, icon);
        // The identity is copied as bytes without looking up the bookmark; that happens when the
        // item is chosen. An item without the property, or with one of another size, is copied
        // without it.
        BookmarkIdentity identity{};
        ByteCount size = 0;
        if (GetMenuItemProperty(from, item, kBookmarkItemCreator, kBookmarkItemTag, sizeof identity, &size,
                                &identity) == noErr &&
            size == sizeof identity)
            SetMenuItemProperty(to, made, kBookmarkItemCreator, kBookmarkItemTag, size, &identity);
        // The submenu is shared and not duplicated. It must outlast the source menu, which
        // PopulateBookmarksMenu releases after copying, so the new item's hold on it is what keeps
        // it alive.
        if (MenuRef sub = GetMenuItemHierarchicalMenu(from, item))
            SetMenuItemHierarchicalMenu(to, made, sub);
        if (!IsMenuItemEnabled(from, item))
            DisableMenuItem(to, made);
    }
    SafeCFRelease(text);
}

} // namespace

// ---- Icons and order

IconRef GetBookmarkIconRef(CFDictionaryRef bookmark) {
    // The icon is chosen from the particular to the general: the file, place or action that the
    // URL names, then the folder icon for a folder, then 'Glob'. A URL that is missing or cannot
    // be parsed goes straight to the last two. The caller releases the icon.
    if (BookmarkIsBonjourService(bookmark))
        return AppIcon('Glob');
    IconRef icon = nullptr;
    String2502 url;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    if (BookmarkGetURL(bookmark, url) && ParseURL(url, protocol, action, host, path, user, password)) {
        if (protocol == kProtocolFile) {
            FileSpec spec;
            Boolean isFolder = false;
            // A path that gives no file leaves the icon nil, so the general choices further down
            // apply.
            if (EncodedPathToFileSpec(path, spec, isFolder) == noErr)
                icon = GetFileSpecIconRef(spec);
        } else if (protocol == kProtocolPlace) {
            icon = PlaceIcon(url, host);
        } else {
            icon = ActionIcon(action);
        }
    }
    if (icon == nullptr && BookmarkIsFolder(bookmark))
        icon = GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon);
    if (icon == nullptr)
        icon = AppIcon('Glob');
    return icon;
}

CFStringRef CopyBookmarkOneLineTitle(CFDictionaryRef bookmark, CFIndex maxCharacters) {
    // The title belongs to this function and may be nil, in which case CopyOneLineString works on
    // an empty text.
    CFStringRef title = BookmarkGetTitle(bookmark);
    CFStringRef line = CopyOneLineString(title, maxCharacters);
    SafeCFRelease(title);
    return line;
}

// Makes a copy that fits on one menu line: line breaks and tabs become spaces, and a text over the
// limit loses its middle to an ellipsis. A limit below 1 means no limit. The caller releases the
// result; nil text gives an empty string.
CFStringRef CopyOneLineString(CFStringRef text, CFIndex maxCharacters) {
    CFMutableStringRef line = CFStringCreateMutableCopy(nullptr, 0, text != nullptr ? text : CFSTR(""));
    if (line == nullptr)
        return CFStringCreateCopy(nullptr, CFSTR(""));
    // Each character is replaced by exactly one space, so the length read at the start stays right
    // throughout. A carriage return with a line feed therefore becomes two spaces.
    for (CFIndex i = 0, n = CFStringGetLength(line); i < n; i++) {
        UniChar c = CFStringGetCharacterAtIndex(line, i);
        if (c == '\n' || c == '\r' || c == '\t' || c == 0x2028 || c == 0x2029 || c == 0x0B || c == 0x0C)
            CFStringReplace(line, CFRangeMake(i, 1), CFSTR(" "));
    }
    CFIndex length = CFStringGetLength(line);
    // One place is set aside for the ellipsis and the rest is split, the tail getting the odd one.
    // With a limit of 10 and 26 characters, head is 4 and tail 5; the characters from 4 up to 21
    // are replaced by one, which gives 4 + 1 + 5 = 10. Where a surrogate pair would be split, the
    // result is a little shorter.
    if (maxCharacters >= 1 && length > maxCharacters) {
        // Keep whole characters at both ends: never split a surrogate pair.
        CFIndex head = (maxCharacters - 1) / 2, tail = maxCharacters - 1 - head;
        if (head > 0 && IsHighSurrogate(CFStringGetCharacterAtIndex(line, head - 1)))
            head--;
        CFIndex tailStart = length - tail;
        // With a limit of 1 both head and tail are 0 and tailStart equals the length, so the
        // bounds test is needed before a character is read. Only the ellipsis remains then.
        if (tailStart < length && IsLowSurrogate(CFStringGetCharacterAtIndex(line, tailStart)))
            tailStart++;
        const UniChar ellipsis = 0x2026;
        if (CFStringRef mark = CFStringCreateWithCharacters(nullptr, &ellipsis, 1)) {
            CFStringReplace(line, CFRangeMake(head, tailStart - head), mark);
            CFRelease(mark);
        }
    }
    return line;
}

// Has the form that CFArraySortValues calls. Missing titles sort as empty ones, and the sign of
// the number is turned into one of the three results that the sort expects.
CFComparisonResult CompareBookmarksByTitle(const void* a, const void* b, void*) {
    CFStringRef ta = BookmarkGetTitle(static_cast<CFDictionaryRef>(a));
    CFStringRef tb = BookmarkGetTitle(static_cast<CFDictionaryRef>(b));
    SInt32 order =
        CompareCFStringsNumerically(ta != nullptr ? ta : CFSTR(""), tb != nullptr ? tb : CFSTR(""));
    SafeCFRelease(ta);
    SafeCFRelease(tb);
    return order < 0 ? kCFCompareLessThan : order > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFMutableArrayRef CopySortedBookmarkChildren(CFDictionaryRef folder) {
    CFArrayRef children = BookmarkGetChildren(folder);
    // The sort works on a copy, so the folder keeps its own order. A record without children gives
    // an empty array and not nil; nil means only that the array could not be made. The caller
    // releases it.
    CFMutableArrayRef sorted = children != nullptr ? CFArrayCreateMutableCopy(nullptr, 0, children)
                                                   : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (sorted == nullptr)
        return nullptr;
    // Only records are shown; anything else a file held is left out.
    for (CFIndex i = CFArrayGetCount(sorted) - 1; i >= 0; i--)
        if (!IsBookmarkRecord(CFArrayGetValueAtIndex(sorted, i)))
            CFArrayRemoveValueAtIndex(sorted, i);
    // Sorting comes after the removal because the comparison treats every element as a bookmark
    // dictionary.
    CFArraySortValues(sorted, CFRangeMake(0, CFArrayGetCount(sorted)), CompareBookmarksByTitle, nullptr);
    return sorted;
}

// ---- Bookmarks in items

BookmarkRecord FindLiveBookmark(const void* identity) {
    if (identity == nullptr)
        return nullptr;
    CFDictionaryRef root = GetCollectionsRoot();
    if (root == nullptr)
        return nullptr;
    // The root is nobody's child, so the search below it would miss it and it is compared here
    // first.
    if (identity == root)
        return const_cast<BookmarkRecord>(static_cast<CFDictionaryRef>(root));
    return FindBelow(root, identity);
}

// Stores a copy of the address and UUID under the caller's creator and tag and does not retain the
// bookmark, so a menu does not keep a deleted bookmark alive. GetMenuItemBookmark must be called
// with the same creator and tag.
OSStatus SetMenuItemBookmark(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                             CFDictionaryRef bookmark) {
    if (!IsBookmarkRecord(bookmark))
        return paramErr;
    BookmarkIdentity identity{};
    identity.record = bookmark;
    UUIDText(bookmark, identity.uuid);
    return SetMenuItemProperty(menu, item, creator, tag, sizeof identity, &identity);
}

// Returns a record only if it is still in the collections and still the same one. If a bookmark
// was deleted and another was made at its address, the address is found but the UUIDs differ, and
// the answer is nil. The record belongs to the collections, so the caller does not release it.
BookmarkRecord GetMenuItemBookmark(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag) {
    BookmarkIdentity identity{};
    ByteCount size = 0;
    if (GetMenuItemProperty(menu, item, creator, tag, sizeof identity, &size, &identity) != noErr ||
        size != sizeof identity)
        return nullptr;
    BookmarkRecord live = FindLiveBookmark(identity.record);
    if (live == nullptr)
        return nullptr;
    char uuid[40];
    UUIDText(live, uuid);
    // The property is raw memory, so an ending zero is forced before it is compared as a string.
    identity.uuid[sizeof identity.uuid - 1] = 0;
    return std::strcmp(uuid, identity.uuid) == 0 ? live : nullptr;
}

// ---- Building

MenuItemIndex AppendBookmarkMenuItem(MenuRef menu, CFDictionaryRef bookmark) {
    CFStringRef title = CopyBookmarkOneLineTitle(bookmark, kBookmarkMenuTitleLength);
    // Having a children array, even an empty one, makes the item a folder item. It gets the
    // ignored command, since its purpose is to open a submenu and not a bookmark.
    Boolean folder = BookmarkGetChildren(bookmark) != nullptr;
    MenuItemIndex index = 0;
    OSStatus err = AppendMenuItemTextWithCFString(
        menu, title, 0, folder ? kIgnoredItemCommand : kBookmarkItemCommand, &index);
    SafeCFRelease(title);
    if (err != noErr)
        return 0;
    IconRef icon = GetBookmarkIconRef(bookmark);
    if (icon != nullptr)
        err = SetMenuItemIconHandle(menu, index, kMenuIconRefType, reinterpret_cast<Handle>(icon));
    if (err == noErr)
        err = SetMenuItemBookmark(menu, index, kBookmarkItemCreator, kBookmarkItemTag, bookmark);
    if (icon != nullptr)
        ReleaseIconRef(icon);
    // An item without its icon or identity is taken out again, so the menu shows no bookmark that
    // could not be opened. The 0 tells BuildBookmarksMenu to hang no submenu on it.
    if (err != noErr) {
        DeleteMenuItem(menu, index);
        return 0;
    }
    return index;
}

// Appends the folder's children in title order and calls itself for each child that is a folder,
// so the empty text and the choice of "Open in Tabs" apply at every level. The whole tree is built
// at once, not when a submenu opens.
void BuildBookmarksMenu(MenuRef menu, CFDictionaryRef folder, CFStringRef emptyText, Boolean withOpenInTabs) {
    if (CFMutableArrayRef children = CopySortedBookmarkChildren(folder)) {
        for (CFIndex i = 0, n = CFArrayGetCount(children); i < n; i++) {
            auto child = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
            MenuItemIndex item = AppendBookmarkMenuItem(menu, child);
            if (item == 0 || !BookmarkIsFolder(child))
                continue;
            MenuRef sub = nullptr;
            if (CreateNewMenu(0, 0, &sub) == noErr) {
                SetMenuItemHierarchicalMenu(menu, item, sub);
                BuildBookmarksMenu(sub, child, emptyText, withOpenInTabs);
                // The item keeps the submenu from here on; only the reference from CreateNewMenu
                // is given up, after the submenu has been filled.
                ReleaseMenu(sub);
            }
        }
        CFRelease(children);
    }
    // The count covers the whole menu, including items it held before the call. An empty menu gets
    // the disabled text, if there is one, and ends here without "Open in Tabs", which would have
    // nothing to open.
    if (CountMenuItems(menu) == 0) {
        if (emptyText != nullptr)
            AppendMenuItemTextWithCFString(menu, emptyText, kMenuItemAttrDisabled, kDisabledItemCommand,
                                           nullptr);
        return;
    }
    if (withOpenInTabs) {
        AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, kIgnoredItemCommand, nullptr);
        CFStringRef text = Localized(CFSTR("Open in Tabs"));
        MenuItemIndex item = 0;
        // The item carries the folder itself and not one of its children;
        // ProcessBookmarkItemCommand later collects the children afresh, so it opens what the
        // folder holds at that time.
        if (AppendMenuItemTextWithCFString(menu, text, 0, kOpenInTabsCommand, &item) == noErr)
            SetMenuItemBookmark(menu, item, kBookmarkItemCreator, kBookmarkItemTag, folder);
        CFRelease(text);
    }
}

MenuRef NewBookmarkMenu(CFDictionaryRef folder, CFStringRef emptyText, Boolean withOpenInTabs) {
    MenuRef menu = nullptr;
    if (CreateNewMenu(0, 0, &menu) != noErr)
        return nullptr;
    BuildBookmarksMenu(menu, folder, emptyText, withOpenInTabs);
    return menu;
}

namespace {
// The localized text is needed only while the menu is being built, so it is released before the
// menu is handed to the caller, who owns the menu.
MenuRef NewCollectionMenu(CFDictionaryRef collection, CFStringRef empty, Boolean withOpenInTabs) {
    CFStringRef text = Localized(empty);
    MenuRef menu = NewBookmarkMenu(collection, text, withOpenInTabs);
    CFRelease(text);
    return menu;
}
} // namespace

MenuRef NewBookmarksMenu() {
    // The bookmarks and the bar offer "Open in Tabs" in each folder that has items; the net disks
    // and Bonjour menus below pass false and do not.
    return NewCollectionMenu(GetBookmarksCollection(), CFSTR("No Bookmarks"), true);
}

MenuRef NewBookmarksBarMenu() {
    return NewCollectionMenu(GetBookmarksBarCollection(), CFSTR("No Bookmarks"), true);
}

MenuRef NewNetDisksMenu() {
    return NewCollectionMenu(GetNetDisksCollection(), CFSTR("No Net Disks"), false);
}

MenuRef NewBonjourMenu() {
    return NewCollectionMenu(GetBonjourCollection(), CFSTR("No Bonjour servers available"), false);
}

// ---- Commands

Boolean UpdateBookmarkItemCommandStatus(HICommandExtended& command) {
    if (command.commandID != kBookmarkItemCommand && command.commandID != kOpenInTabsCommand)
        return false;
    // The item is enabled without checking that its bookmark still exists; that check is made when
    // the command is carried out.
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean ProcessBookmarkItemCommand(HICommandExtended& command, UInt32 modifiers, void* targetWindow) {
    if (command.commandID != kBookmarkItemCommand && command.commandID != kOpenInTabsCommand)
        return false;
    OpenBehaviour open = OpenBehaviourFromModifiers(modifiers);
    BookmarkRecord bookmark = ItemBookmark(command);
    // The bookmark has gone since the menu was built. The command is still ours, so it counts as
    // handled and goes no further.
    if (bookmark == nullptr)
        return true;
    if (command.commandID == kOpenInTabsCommand) {
        // Without the opening hook nothing is collected or opened. The bookmarks go to the hook as
        // one sorted array, so they open in the order the menu shows.
        if (OpenBookmarksHook != nullptr)
            if (CFMutableArrayRef children = CopySortedBookmarkChildren(bookmark)) {
                CFArrayRef ids =
                    OpenBookmarksHook(children, open.newTab, open.newWindow, open.select, targetWindow);
                // The array of ids is released here once the watching hook has seen it, so that
                // hook must retain it to keep it longer. A nil answer means there is nothing to
                // watch.
                if (ids != nullptr && WatchOpenedTransfersHook != nullptr)
                    WatchOpenedTransfersHook(targetWindow, ids);
                SafeCFRelease(ids);
                CFRelease(children);
            }
    } else if (OpenBookmarkHook != nullptr) {
        SInt16 id = OpenBookmarkHook(bookmark, open.newTab, open.newWindow, open.select, targetWindow);
        if (WatchOpenedTransferHook != nullptr)
            WatchOpenedTransferHook(targetWindow, id);
    }
    return true;
}

// ---- The menu bar's Bookmarks menu

OSStatus PopulateBookmarksMenu(MenuRef menu) {
    // Fresh submenus replace the previous ones each time the menu opens. AttachSubmenu takes over
    // each new menu, so nothing is released here.
    AttachSubmenu(menu, kBookmarksMenuBarItem, NewBookmarksBarMenu());
    AttachSubmenu(menu, kBookmarksMenuNetDisksItem, NewNetDisksMenu());
    AttachSubmenu(menu, kBookmarksMenuBonjourItem, NewBonjourMenu());
    // The separator is the border: items above it are fixed and items below it are rebuilt on each
    // call. Without it there is no telling which items may be deleted, so the list is left alone.
    MenuItemIndex separator = FindCommand(menu, kBookmarksMenuSeparator);
    if (separator == 0)
        return noErr;
    UInt16 count = CountMenuItems(menu);
    // With the separator at 6 and 9 items in all, deletion starts at 7 and takes 9 - 6 = 3 items.
    if (count > separator)
        DeleteMenuItems(menu, MenuItemIndex(separator + 1), count - separator);
    if (MenuRef bookmarks = NewBookmarksMenu()) {
        UInt16 n = CountMenuItems(bookmarks);
        const MenuItemAttributes hidden = kMenuItemAttrHidden;
        // The third argument sets attributes and the fourth clears them: the separator is shown
        // when items follow it and hidden when there are none. Both cases are spelled out because
        // the setting from the last time persists.
        ChangeMenuItemAttributes(menu, separator, n > 0 ? 0 : hidden, n > 0 ? hidden : 0);
        for (MenuItemIndex i = 1; i <= n; i++)
            CopyItem(bookmarks, i, menu);
        ReleaseMenu(bookmarks);
    }
    return noErr;
}

// The fixed items and the separator are kept enabled so that their submenus can be reached; every
// other command is left to the test for bookmark items.
Boolean UpdateBookmarksMenuCommand(HICommandExtended& command) {
    switch (command.commandID) {
    case kBookmarksMenuBarItem:
    case kBookmarksMenuNetDisksItem:
    case kBookmarksMenuBonjourItem:
    case kBookmarksMenuSeparator:
        SetCommandSourceEnabled(command, true);
        return true;
    default:
        return UpdateBookmarkItemCommandStatus(command);
    }
}

Boolean ProcessBookmarksMenuCommand(HICommandExtended& command, UInt32 modifiers) {
    switch (command.commandID) {
    case kBookmarksMenuBarItem:
    case kBookmarksMenuNetDisksItem:
    case kBookmarksMenuBonjourItem:
    case kBookmarksMenuSeparator:
        // Choosing one of the fixed items does nothing by itself, since its submenu holds the
        // choices, but the command is marked as handled.
        return true;
    default:
        // The menu bar belongs to no single window, so the opening hooks get nil as their target
        // window.
        return ProcessBookmarkItemCommand(command, modifiers, nullptr);
    }
}

// Only registers the pair; the handlers are installed when the registry runs the startup routine.
void RegisterBookmarkMenusStartup() {
    RegisterStartupShutdown(BookmarkMenusStartup, BookmarkMenusShutdown);
}
