/*
 * Shows the history store's records as menu items and carries out the commands those items send.
 * Opening the History menu runs PopulateHandler, then RefillHistoryMenu, which clears the old
 * items and has PopulateHistoryMenu walk the store's list from the front with a single index;
 * NewHistoryMenu uses the same walk on a menu of its own. Commands arrive at CommandHandler, which
 * splits them into status updates and processing, and a chosen entry ends in DoHistoryEntry. The
 * store's list must be loaded before InstallHistoryMenuHandlers runs, since that fills the menu at
 * once.
 */
#include "browser/HistoryMenus.h"

#include "HIToolbox/CarbonEvents.h"
#include "browser/OpeningWindows.h"
#include "browser/PaneUtilities.h"
#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFNumber.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "model/BookmarkRecord.h"
#include "model/OpenBehaviour.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"

#include <cstring>
#include <vector>

namespace {

// Null means not installed. InstallHistoryMenuHandlers tests each one so that a second call adds
// nothing twice, and RemoveHistoryMenuHandlers sets both back to null.
EventHandlerRef gPopulateHandler = nullptr, gCommandHandler = nullptr;

// Menu items count from 1, which leaves 0 free to mean that no item has the command. The first
// match wins.
MenuItemIndex FindCommandItem(MenuRef menu, MenuCommand command) {
    for (MenuItemIndex i = 1, n = CountMenuItems(menu); i <= n; i++) {
        MenuCommand found = 0;
        if (GetMenuItemCommandID(menu, i, &found) == noErr && found == command)
            return i;
    }
    return 0;
}

// Everything taken from the history list passes this test or an equal one before it is cast to a
// dictionary, because the list can come from a file.
Boolean IsRecord(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID();
}

// One entry item after `after`, which moves onto it when it is made.
void InsertEntryItem(MenuRef menu, MenuItemIndex& after, CFDictionaryRef record) {
    // Both come back owned by this function, so they are released at the end whether or not the
    // item was made.
    CFStringRef title = nullptr;
    IconRef icon = nullptr;
    CopyHistoryEntryTitleAndIcon(record, true, title, icon);
    if (InsertMenuItemTextWithCFString(menu, title, after, 0, kHistoryEntryCommand) == noErr) {
        // `after` moves only once the item exists, so that the icon and property below go to the
        // new item and the next insertion lands behind it. A failed insertion leaves it alone and
        // the caller simply carries on with the next entry.
        ++after;
        if (icon != nullptr)
            SetMenuItemIconHandle(menu, after, kMenuIconRefType, reinterpret_cast<Handle>(icon));
        // The entry is named by its URL text; a record without one is
        // named by nothing and opens nothing.
        String2502 url;
        if (GetHistoryRecordURL(record, url))
            SetMenuItemProperty(menu, after, kHistoryItemCreator, kHistoryItemTag, url.length, url.Chars());
    }
    SafeCFRelease(title);
    if (icon != nullptr)
        ReleaseIconRef(icon);
}

// False for anything that is not a record with a date, so such a value ends a run of entries just
// as a change of day does.
Boolean EntryOnDay(CFTimeZoneRef zone, CFAbsoluteTime day, CFTypeRef entry) {
    CFAbsoluteTime time = 0;
    return IsRecord(entry) && GetHistoryRecordTime(entry, time) && SameHistoryDay(time, day, zone);
}

// One day item with its submenu after `after`, holding the entries from
// `next` on that fall on the same day; false when the menu ends here.
Boolean InsertDaySubmenu(MenuRef menu, MenuItemIndex& after, CFIndex& next, CFTimeZoneRef zone) {
    // `next` is a valid index here: PopulateHistoryMenu checks it against the count before each
    // call.
    CFArrayRef list = GetHistoryList();
    CFTypeRef first = CFArrayGetValueAtIndex(list, next);
    CFAbsoluteTime day = 0;
    if (!IsRecord(first) || !GetHistoryRecordTime(first, day))
        return false;
    // The title comes from the first entry of the day and serves the whole submenu.
    CFStringRef title = CopyHistoryMenuGroupTitle(static_cast<CFDictionaryRef>(first));
    OSStatus err = InsertMenuItemTextWithCFString(menu, title, after, 0, kHistoryIgnoreCommand);
    SafeCFRelease(title);
    if (err != noErr)
        return false;
    MenuRef submenu = nullptr;
    err = CreateNewMenu(0, 0, &submenu);
    if (err == noErr) {
        // The submenu takes its title from the text the new item now holds. `after` has not moved
        // yet, so the item is still at after + 1.
        CFStringRef name = nullptr;
        CopyMenuItemTextAsCFString(menu, after + 1, &name);
        if (name != nullptr) {
            SetMenuTitleWithCFString(submenu, name);
            CFRelease(name);
        }
        err = SetMenuItemHierarchicalMenu(menu, after + 1, submenu);
    }
    // A day item without its submenu would be a dead line in the menu, so a failure takes the item
    // out again. `after` and `next` are then as they were on entry, and false stops the caller's
    // loop.
    if (err != noErr) {
        if (submenu != nullptr)
            ReleaseMenu(submenu);
        DeleteMenuItem(menu, after + 1);
        return false;
    }
    ++after;
    // Positions in the submenu start afresh: 0 puts the first entry at the top, and
    // InsertEntryItem advances it from there.
    MenuItemIndex position = 0;
    const CFIndex count = CFArrayGetCount(list);
    // The entry at `next` gave `day`, so the loop takes at least that one. This is what moves the
    // caller's index on and lets its loop end. Only neighbouring entries are gathered: a day that
    // turns up again further down the list gets a second submenu.
    while (next < count && EntryOnDay(zone, day, CFArrayGetValueAtIndex(list, next))) {
        InsertEntryItem(submenu, position, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, next)));
        ++next;
    }
    ReleaseMenu(submenu); // the item holds it
    return true;
}

OSStatus PopulateHandler(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) != kEventClassMenu || GetEventKind(event) != kEventMenuPopulate)
        return eventNotHandledErr;
    MenuRef menu = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr,
                          &menu) != noErr ||
        menu == nullptr)
        return eventNotHandledErr;
    // The items must be in place before the handler returns, as this event comes just before the
    // menu is shown.
    RefillHistoryMenu(menu);
    return noErr;
}

OSStatus CommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    if (GetEventParamHICommand(event, kEventParamDirectObject, command) != noErr)
        return eventNotHandledErr;
    // False from either function becomes eventNotHandledErr, which lets the Carbon event manager
    // offer the command to other handlers.
    const Boolean handled =
        GetEventKind(event) == kEventCommandUpdateStatus
            ? UpdateHistoryCommandStatus(command)
            : ProcessHistoryCommand(command, GetEventParamUInt32(event, kEventParamKeyModifiers),
                                    GetEventParamUInt32(event, kEventParamMenuContext));
    return handled ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

} // namespace

// InsertDaySubmenu has already read a date from this record, so the time is a real one when called
// from there.
CFStringRef CopyHistoryMenuGroupTitle(CFDictionaryRef record) {
    CFAbsoluteTime time = 0;
    GetHistoryRecordTime(record, time);
    return CopyHistoryDayTitle(time, "Earlier Today");
}

void PopulateHistoryMenu(MenuRef menu, MenuItemIndex after) {
    CFArrayRef list = GetHistoryList();
    const CFIndex count = list != nullptr ? CFArrayGetCount(list) : 0;
    if (count == 0)
        return;
    // One zone and one `now` serve the whole walk, so an entry cannot change its day if midnight
    // passes while the menu is being built.
    CFTimeZoneRef zone = CFTimeZoneCopyDefault();
    const CFAbsoluteTime now = HistoryNow();
    CFIndex i = 0;
    UInt32 inserted = 0;
    // The limit is on the index, which equals the number of entries taken because the walk starts
    // at 0. With 25 entries of today, this loop takes indexes 0 to 19 and leaves i at 20; the
    // first day submenu then holds the other 5 as "Earlier Today".
    while (i < count && i < CFIndex(kMostTodayHistoryItems) &&
           EntryOnDay(zone, now, CFArrayGetValueAtIndex(list, i))) {
        InsertEntryItem(menu, after, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i)));
        ++inserted;
        ++i;
    }
    if (i < count && IsRecord(CFArrayGetValueAtIndex(list, i))) {
        // The separator only divides today's items from the day submenus, so with no entries of
        // today the submenus start directly at the top. If it cannot be inserted, `after` stays
        // put and the submenus follow without it.
        if (inserted > 0 && InsertMenuItemTextWithCFString(menu, CFSTR(""), after, kMenuItemAttrSeparator,
                                                           kHistoryIgnoreCommand) == noErr)
            ++after;
        while (i < count && InsertDaySubmenu(menu, after, i, zone)) {
        }
    }
    SafeCFRelease(zone);
}

OSStatus RefillHistoryMenu(MenuRef menu) {
    const MenuItemIndex start = FindCommandItem(menu, kHistoryStartMarker);
    MenuItemIndex end = FindCommandItem(menu, kHistoryEndMarker);
    if (start == 0 || end == 0 || end < start)
        return noErr; // not the History menu (one of its day submenus)
    // With the markers at 3 and 8, the old items are 4 to 7, and 8 - 3 - 1 = 4 are deleted.
    // Without this, every opening would add the history once more.
    if (end - start > 1)
        DeleteMenuItems(menu, start + 1, end - start - 1);
    PopulateHistoryMenu(menu, start);
    // Deleting and inserting have moved the end marker, so its old index is no longer good. If it
    // now follows the start marker directly there is no history between them and it is hidden.
    end = FindCommandItem(menu, kHistoryEndMarker);
    if (end == start + 1)
        ChangeMenuItemAttributes(menu, end, kMenuItemAttrHidden, 0);
    else
        ChangeMenuItemAttributes(menu, end, 0, kMenuItemAttrHidden);
    return noErr;
}

OSStatus NewHistoryMenu(MenuRef& menu) {
    menu = nullptr;
    OSStatus err = CreateNewMenu(0, 0, &menu);
    if (err != noErr)
        return err;
    PopulateHistoryMenu(menu, 0);
    // Asks the menu itself, not the store, so a history whose records yielded no items also gets
    // the "No History" line.
    if (CountMenuItems(menu) == 0) {
        CFStringRef none = CopyLocalizedText(CFSTR("No History"));
        err = AppendMenuItemTextWithCFString(menu, none, 0, kHistoryDisabledCommand, nullptr);
        SafeCFRelease(none);
        if (err == noErr)
            DisableMenuItem(menu, 1);
    }
    return err;
}

// A false result leaves the command unclaimed here. That is how Clear History is treated with an
// empty history, while the other two commands are claimed and enabled or disabled by
// CanOpenHistoryEntry.
Boolean UpdateHistoryCommandStatus(HICommandExtended& command) {
    switch (command.commandID) {
    case kClearHistoryCommand:
        if (!HistoryHasEntries())
            return false;
        SetCommandSourceEnabled(command, true);
        return true;
    case kHistoryEntryCommand:
    case kShowHistoryCommand:
        SetCommandSourceEnabled(command, CanOpenHistoryEntry());
        return true;
    default:
        return false;
    }
}

Boolean ProcessHistoryCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kClearHistoryCommand:
        if (!HistoryHasEntries())
            return false;
        ClearHistory();
        return true;
    case kHistoryEntryCommand:
        // The menu and item index in `source` mean something only when this attribute is set. The
        // command is claimed either way, and DoHistoryEntry reports its own failures.
        if ((command.attributes & kHICommandFromMenu) != 0)
            DoHistoryEntry(command.source.menu.menuRef, command.source.menu.menuItemIndex, modifiers,
                           menuContext);
        return true;
    case kShowHistoryCommand: {
        const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
        OpenViewOfClass(kHistoryPaneClassID, nullptr, how.newTab, how.newWindow, how.select, nullptr);
        return true;
    }
    default:
        return false;
    }
}

Boolean DoHistoryEntry(MenuRef menu, MenuItemIndex item, UInt32 modifiers, UInt32) {
    // The item's bytes are only a name to look up: the entry opened is the
    // one the history holds now.
    String2502 chosen;
    ByteCount size = 0;
    OSStatus err = menu != nullptr
                       ? GetMenuItemPropertySize(menu, item, kHistoryItemCreator, kHistoryItemTag, &size)
                       : OSStatus(menuItemNotFoundErr);
    // A name longer than the buffer cannot be a URL the history holds, and is turned away before
    // any bytes are copied. An item with a 5000-byte property therefore opens nothing.
    if (err == noErr && size > chosen.capacity)
        err = menuPropertyNotFoundErr;
    if (err == noErr)
        err = GetMenuItemProperty(menu, item, kHistoryItemCreator, kHistoryItemTag, chosen.capacity, &size,
                                  chosen.Chars());
    if (err != noErr) {
        ReportFailure("DoEntry", err);
        return false;
    }
    // GetMenuItemProperty wrote only the bytes, so the string's length has to be set by hand
    // before `chosen` is used.
    chosen.length = decltype(chosen.length)(size);
    CFArrayRef list = GetHistoryList();
    CFDictionaryRef record = nullptr;
    for (CFIndex i = 0, n = CFArrayGetCount(list); i < n && record == nullptr; ++i) {
        String2502 url;
        CFTypeRef entry = CFArrayGetValueAtIndex(list, i);
        // An exact comparison, length first and then bytes. A place visited again since the menu
        // was filled has a new record, but is still found if its URL text is the same.
        if (GetHistoryRecordURL(entry, url) && url.length == chosen.length &&
            std::memcmp(url.Chars(), chosen.Chars(), url.length) == 0)
            record = static_cast<CFDictionaryRef>(entry);
    }
    if (record == nullptr) {
        ReportFailure("DoEntry", kHistoryEntryGoneErr);
        return false;
    }
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(chosen);
    if (bookmark == nullptr) {
        ReportFailure("DoEntry", memFullErr);
        return false;
    }
    // The hint is an alias to a local item. It only adds to the bookmark: if it is absent, of
    // another type or no longer resolves, the bookmark goes out with the URL alone.
    CFTypeRef hint = CFDictionaryGetValue(record, kHistoryHintDataKey);
    if (hint != nullptr && CFGetTypeID(hint) == CFDataGetTypeID()) {
        CFDataRef bytes = static_cast<CFDataRef>(hint);
        // ResolveAliasRecord works on a handle, so the stored bytes are copied into one, which is
        // disposed of below whatever the outcome.
        Handle h = NewHandle(CFDataGetLength(bytes));
        if (h != nullptr) {
            std::memcpy(*h, CFDataGetBytePtr(bytes), size_t(CFDataGetLength(bytes)));
            FileSpec target{};
            Boolean changed = false;
            if (ResolveAliasRecord(nullptr, reinterpret_cast<AliasHandle>(h), target, changed) == noErr)
                BookmarkSetFile(bookmark, target);
            DisposeHandle(h);
        }
    }
    const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    if (OpenBookmarkHook != nullptr)
        OpenBookmarkHook(bookmark, how.newTab, how.newWindow, how.select, nullptr);
    CFRelease(bookmark);
    return true;
}

OSStatus InstallHistoryMenuHandlers() {
    static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                              {kEventClassCommand, kEventCommandUpdateStatus}};
    OSStatus err = noErr;
    // The two handlers are guarded separately. If an earlier call found no History menu, a later
    // one keeps the command handler and can still add the populate handler.
    if (gCommandHandler == nullptr)
        err = InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(CommandHandler), 2,
                                  kCommands, nullptr, &gCommandHandler);
    if (err != noErr || gPopulateHandler != nullptr)
        return err;
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    // A null menu makes the search start from the menu bar. The item with the start marker tells
    // which menu is the History menu, and the handler goes on that menu alone.
    if (GetIndMenuItemWithCommandID(nullptr, kHistoryStartMarker, 1, &menu, &index) != noErr ||
        menu == nullptr)
        return noErr; // no menu bar in this run
    static const EventTypeSpec kPopulate = {kEventClassMenu, kEventMenuPopulate};
    err = InstallEventHandler(GetMenuEventTarget(menu), NewEventHandlerUPP(PopulateHandler), 1, &kPopulate,
                              nullptr, &gPopulateHandler);
    // Fills the menu once now, so that it has its items before it is first opened.
    if (err == noErr)
        RefillHistoryMenu(menu);
    return err;
}

void RemoveHistoryMenuHandlers() {
    // Setting the references to null is what allows InstallHistoryMenuHandlers to install them
    // again later.
    for (EventHandlerRef* handler : {&gPopulateHandler, &gCommandHandler}) {
        if (*handler != nullptr)
            RemoveEventHandler(*handler);
        *handler = nullptr;
    }
}
