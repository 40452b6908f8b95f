#include "app/DockMenu.h"

#include "CarbonCore/Processes.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/DockTileMenu.h"
#include "HIToolbox/Nibs.h"
#include "app/BookmarkMenus.h"
#include "browser/HistoryMenus.h"
#include "browser/OpeningWindows.h"
#include "core/MyProcesses.h"
#include "core/StartupRegistry.h"
#include "model/OpenBehaviour.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyEventRecords.h"

#include <cstdio>

namespace {

MenuRef gDockMenu = nullptr;
EventHandlerRef gDockPopulateHandler = nullptr, gDockCommandHandler = nullptr;

// The real command of a renumbered item, with the item found again in the
// dock's menu.
Boolean FindDockItem(MenuCommand command, HICommandExtended& real) {
    if (!IsDockItemCommand(command) || gDockMenu == nullptr)
        return false;
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    if (GetIndMenuItemWithCommandID(gDockMenu, command, 1, &menu, &index) != noErr || menu == nullptr)
        return false;
    MenuCommand own = 0;
    if (GetMenuItemProperty(menu, index, kDockItemCreator, kDockItemRealCommandTag, sizeof own, nullptr, &own) !=
        noErr)
        return false;
    real = HICommandExtended{};
    real.attributes = kHICommandFromMenu;
    real.commandID = own;
    real.source.menu.menuRef = menu;
    real.source.menu.menuItemIndex = index;
    return true;
}

// The items that only hold a submenu: always there, nothing to do.
Boolean IsDockSubmenuItem(MenuCommand command) {
    switch (command) {
    case kDockBookmarksItem:
    case kDockBookmarksBarItem:
    case kDockBonjourItem:
    case kDockNetDisksItem:
    case kDockHistoryItem:
        return true;
    default:
        return false;
    }
}

void BringProgramToFront() {
    if (IsFrontProcess())
        return;
    ProcessSerialNumber self{};
    if (GetCurrentProcess(&self) == noErr)
        SetFrontProcess(&self);
}

OSStatus DockMenuEventHandler(EventHandlerCallRef, EventRef event, void* menu) {
    if (GetEventClass(event) != kEventClassMenu || GetEventKind(event) != kEventMenuPopulate)
        return eventNotHandledErr;
    return PopulateDockMenu(static_cast<MenuRef>(menu));
}

OSStatus DockCommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    if (GetEventParamHICommand(event, kEventParamDirectObject, command) != noErr)
        return eventNotHandledErr;
    Boolean handled = GetEventKind(event) == kEventCommandUpdateStatus
                          ? UpdateDockCommandStatus(command)
                          : ProcessDockCommand(command, GetEventParamUInt32(event, kEventParamKeyModifiers));
    return handled ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

OSStatus BuildDockMenu(SInt32& component) {
    component = -129;
    gDockMenu = nullptr;
    IBNibRef nib = nullptr;
    OSStatus err = CreateNibReference(CFSTR("Varnlode"), &nib);
    if (err != noErr)
        return err;
    err = CreateMenuFromNib(nib, CFSTR("DockMenu"), &gDockMenu);
    DisposeNibReference(nib);
    if (err != noErr)
        return err;
    static const EventTypeSpec kPopulate = {kEventClassMenu, kEventMenuPopulate};
    err = InstallEventHandler(GetMenuEventTarget(gDockMenu), NewEventHandlerUPP(DockMenuEventHandler), 1,
                              &kPopulate, gDockMenu, &gDockPopulateHandler);
    if (err != noErr)
        return err;
    static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                              {kEventClassCommand, kEventCommandUpdateStatus}};
    err = InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(DockCommandHandler), 2, kCommands,
                              nullptr, &gDockCommandHandler);
    if (err != noErr)
        return err;
    return SetApplicationDockTileMenu(gDockMenu);
}

void DockMenuShutdown() {
    for (EventHandlerRef* handler : {&gDockPopulateHandler, &gDockCommandHandler}) {
        if (*handler != nullptr)
            RemoveEventHandler(*handler);
        *handler = nullptr;
    }
    if (gDockMenu != nullptr) {
        if (GetApplicationDockTileMenu() == gDockMenu)
            SetApplicationDockTileMenu(nullptr);
        ReleaseMenu(gDockMenu);
    }
    gDockMenu = nullptr;
}

} // namespace

Boolean IsDockItemCommand(MenuCommand command) {
    if (((command >> 24) & 0xFF) != 'D')
        return false;
    for (int shift : {16, 8, 0}) {
        const UInt32 c = (command >> shift) & 0xFF;
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

MenuCommand NextDockCommand(UInt32& counter) {
    char text[16];
    std::snprintf(text, sizeof text, "D%03u", unsigned(counter));
    ++counter;
    return MenuCommand(UInt32(UInt8(text[0])) << 24 | UInt32(UInt8(text[1])) << 16 | UInt32(UInt8(text[2])) << 8 |
                       UInt32(UInt8(text[3])));
}

void AssignDockCommands(MenuRef menu, UInt32& counter) {
    const UInt16 count = CountMenuItems(menu);
    for (MenuItemIndex i = 1; i <= count; ++i) {
        MenuCommand command = 0;
        if (GetMenuItemCommandID(menu, i, &command) == noErr && command != kDisabledItemCommand &&
            command != kIgnoredItemCommand) {
            SetMenuItemProperty(menu, i, kDockItemCreator, kDockItemRealCommandTag, sizeof command, &command);
            SetMenuItemCommandID(menu, i, NextDockCommand(counter));
        }
        if (MenuRef submenu = GetMenuItemHierarchicalMenu(menu, i))
            AssignDockCommands(submenu, counter);
    }
}

OSStatus PopulateDockMenu(MenuRef menu) {
    static const MenuCommand kItems[] = {kDockBookmarksItem, kDockBookmarksBarItem, kDockNetDisksItem,
                                         kDockBonjourItem, kDockHistoryItem};
    MenuItemIndex indexes[5] = {};
    for (size_t i = 0; i < 5; ++i) {
        MenuRef found = nullptr;
        OSStatus err = GetIndMenuItemWithCommandID(menu, kItems[i], 1, &found, &indexes[i]);
        if (err == noErr && found != menu)
            err = menuItemNotFoundErr;
        if (err != noErr)
            return err;
    }
    UInt32 counter = 1;
    for (size_t i = 0; i < 5; ++i) {
        MenuRef submenu = nullptr;
        OSStatus err = noErr;
        switch (kItems[i]) {
        case kDockBookmarksItem:
            submenu = NewBookmarksMenu();
            break;
        case kDockBookmarksBarItem:
            submenu = NewBookmarksBarMenu();
            break;
        case kDockNetDisksItem:
            submenu = NewNetDisksMenu();
            break;
        case kDockBonjourItem:
            submenu = NewBonjourMenu();
            break;
        default:
            err = NewHistoryMenu(submenu);
            break;
        }
        if (err == noErr && submenu == nullptr)
            err = memFullErr;
        if (err != noErr) {
            if (submenu != nullptr)
                ReleaseMenu(submenu);
            return err;
        }
        AssignDockCommands(submenu, counter);
        err = SetMenuItemHierarchicalMenu(menu, indexes[i], submenu);
        ReleaseMenu(submenu);
        if (err != noErr)
            return err;
    }
    return noErr;
}

Boolean UpdateDockCommandStatus(HICommandExtended& command) {
    if (IsDockSubmenuItem(command.commandID) || command.commandID == kDockNewConnectionItem) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    HICommandExtended real{};
    if (!FindDockItem(command.commandID, real))
        return false;
    Boolean handled = UpdateBookmarkItemCommandStatus(real) || UpdateHistoryCommandStatus(real);
    return handled;
}

Boolean ProcessDockCommand(HICommandExtended& command, UInt32 modifiers) {
    if (IsDockSubmenuItem(command.commandID))
        return true;
    if (command.commandID == kDockNewConnectionItem) {
        BringProgramToFront();
        const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
        OpenNewListingView(how.newTab, how.newWindow, how.select, nullptr);
        return true;
    }
    HICommandExtended real{};
    if (!FindDockItem(command.commandID, real))
        return false;
    if (!ProcessBookmarkItemCommand(real, modifiers, nullptr) &&
        !ProcessHistoryCommand(real, modifiers, kMenuContextDockMenu))
        return false;
    if (!IsShiftKey(UInt16(modifiers)))
        BringProgramToFront();
    return true;
}

MenuRef GetDockMenu() {
    return gDockMenu;
}

void RegisterDockMenuStartup() {
    RegisterStartupShutdown(BuildDockMenu, DockMenuShutdown);
}
