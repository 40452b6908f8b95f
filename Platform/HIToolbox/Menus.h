// Menus over QMenu: items with text, a command ID, a key equivalent with
// its modifiers, a check mark and an enabled state; submenus.
//
// A key equivalent always holds Ctrl (the command key); kMenuShiftModifier,
// kMenuOptionModifier (Alt) and kMenuControlModifier (Super) add to it, and
// kMenuNoCommandModifier takes Ctrl away. Menus show them the desktop's way
// ("Ctrl+Shift+S"). Choosing an item sends ('cmds', 1) with the command
// (source: menu and item) to the user focus; a key that matches an item of a
// menu installed with InstallMenuKeyEquivalents does the same with
// 'mctx' = kMenuContextKeyMatching and 'kmod' = the keys held, from any
// window. Item indexes count from 1. Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGGeometry.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HICommand.h"

using MenuID = SInt16;
using MenuAttributes = UInt32;
using MenuItemAttributes = UInt32;

enum : UInt8 {
    kMenuNoModifiers = 0,
    kMenuShiftModifier = 1,
    kMenuOptionModifier = 2,
    kMenuControlModifier = 4,
    kMenuNoCommandModifier = 8,
};

enum : UInt32 {
    kMenuContextMenuBar = 1u << 0,
    kMenuContextPopUp = 1u << 2,
    kMenuContextKeyMatching = 1u << 18,
};

enum : MenuItemAttributes { kMenuItemAttrSeparator = 1u << 6 };

enum : OSStatus {
    menuPropertyNotFoundErr = -5603,
    menuNotFoundErr = -5620,
    menuItemNotFoundErr = -5623,
};

OSStatus CreateNewMenu(MenuID id, MenuAttributes attributes, MenuRef* outMenu);
// Menus are reference counted (CFRetain/CFRelease work too).
void RetainMenu(MenuRef menu);
void ReleaseMenu(MenuRef menu);
void DisposeMenu(MenuRef menu);
Boolean IsValidMenu(MenuRef menu);

OSStatus SetMenuTitleWithCFString(MenuRef menu, CFStringRef title);
OSStatus CopyMenuTitleAsCFString(MenuRef menu, CFStringRef* title);
OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemAttributes attributes,
                                        MenuCommand command, MenuItemIndex* outIndex);
OSStatus DeleteMenuItem(MenuRef menu, MenuItemIndex item);
OSStatus DeleteMenuItems(MenuRef menu, MenuItemIndex first, ItemCount count);
UInt16 CountMenuItems(MenuRef menu);
OSStatus SetMenuItemTextWithCFString(MenuRef menu, MenuItemIndex item, CFStringRef text);
OSStatus CopyMenuItemTextAsCFString(MenuRef menu, MenuItemIndex item, CFStringRef* text);
OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command);
OSStatus GetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand* command);
// The key is a character ('W'); letters match either case.
OSStatus SetMenuItemCommandKey(MenuRef menu, MenuItemIndex item, Boolean virtualKey, UInt16 key);
OSStatus GetMenuItemCommandKey(MenuRef menu, MenuItemIndex item, Boolean virtualKey, UInt16* key);
OSStatus SetMenuItemModifiers(MenuRef menu, MenuItemIndex item, UInt8 modifiers);
OSStatus GetMenuItemModifiers(MenuRef menu, MenuItemIndex item, UInt8* modifiers);
OSStatus SetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item, MenuRef submenu);
MenuRef GetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item);
void EnableMenuItem(MenuRef menu, MenuItemIndex item);
void DisableMenuItem(MenuRef menu, MenuItemIndex item);
Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
void CheckMenuItem(MenuRef menu, MenuItemIndex item, Boolean checked);
Boolean IsMenuItemChecked(MenuRef menu, MenuItemIndex item);
OSStatus SetMenuItemRefCon(MenuRef menu, MenuItemIndex item, UInt32 refCon);
OSStatus GetMenuItemRefCon(MenuRef menu, MenuItemIndex item, UInt32* refCon);

// The first item carrying the command in the menu or its submenus (nil menu:
// every menu installed for key equivalents); menuItemNotFoundErr when none.
OSStatus GetIndMenuItemWithCommandID(MenuRef menu, MenuCommand command, UInt32 instance, MenuRef* outMenu,
                                     MenuItemIndex* outIndex);

// Makes the menu's key equivalents work from every window.
OSStatus InstallMenuKeyEquivalents(MenuRef menu);
OSStatus RemoveMenuKeyEquivalents(MenuRef menu);
// Sends the command of the item matching the key press (Qt key code, 'kmod'
// modifiers), as a key press from the desktop would; false when no enabled
// item matches. Items needing fewer modifiers than held still match (the
// most demanding match wins), so the hook sees the extra keys.
Boolean MatchMenuKeyEquivalent(int qtKey, UInt32 modifiers);

// Pops the menu up at the point (global coordinates) and runs it to the end
// in a nested loop on the main fiber; the chosen item's menu and index, or
// (nil, 0). paramErr off the main fiber.
OSStatus PopUpMenuAt(MenuRef menu, HIPoint globalPoint, MenuItemIndex preselected, MenuRef* chosenMenu,
                     MenuItemIndex* chosenItem);
