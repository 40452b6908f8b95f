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
// window but an application-modal one, whose keys are its own. Item indexes
// count from 1. Main OS thread only.
//
// Items may be hidden (never shown, never chosen) or dynamic: a dynamic item
// folds into the visible item before it when both have the same key, and the
// open menu shows whichever of the two matches the modifier keys held (Alt
// turns "Close" into "Close All"). Key glyphs (Delete, arrows, F-keys...)
// are shown and matched as the desktop's own key names where Qt has one.
// Each menu has an event target; before a menu opens it gets ('menu', 8),
// enable items, whose standard handler (the last on the target) asks the user
// focus for the status of every item with a command.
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
    kMenuContextDockMenu = 1u << 11, // chosen from the program's menu in the dock
    kMenuContextKeyMatching = 1u << 18,
};

enum : MenuItemAttributes {
    kMenuItemAttrDisabled = 1u << 0,
    kMenuItemAttrDynamic = 1u << 3,
    kMenuItemAttrHidden = 1u << 5,
    kMenuItemAttrSeparator = 1u << 6,
};

enum : UInt32 {
    kEventClassMenu = 'menu',
    kEventMenuEnableItems = 8,
    // Sent to a menu before it opens (and before its items are enabled), so
    // that its owner can fill it afresh.
    kEventMenuPopulate = 9,
    kEventParamEnableMenuForKeyEvent = 'enak', // typeBoolean: asked for a key, not to open
};

// Key glyphs shown in place of the key character.
enum : SInt16 {
    kMenuNullGlyph = 0x00,
    kMenuTabRightGlyph = 0x02,
    kMenuEnterGlyph = 0x04,
    kMenuSpaceGlyph = 0x09,
    kMenuDeleteRightGlyph = 0x0A,
    kMenuReturnGlyph = 0x0B,
    kMenuDeleteLeftGlyph = 0x17,
    kMenuEscapeGlyph = 0x1B,
    kMenuPageUpGlyph = 0x62,
    kMenuLeftArrowGlyph = 0x64,
    kMenuRightArrowGlyph = 0x65,
    kMenuNorthwestArrowGlyph = 0x66, // Home
    kMenuHelpGlyph = 0x67,
    kMenuUpArrowGlyph = 0x68,
    kMenuSoutheastArrowGlyph = 0x69, // End
    kMenuDownArrowGlyph = 0x6A,
    kMenuPageDownGlyph = 0x6B,
    kMenuF1Glyph = 0x6F, // F2..F12 follow one by one
    kMenuF12Glyph = 0x7A,
    kMenuF13Glyph = 0x87,
    kMenuF15Glyph = 0x89,
};

// Item icon kinds: none, or an IconRef (retained by the item).
enum : UInt8 { kMenuNoIcon = 0, kMenuIconRefType = 6 };

// Contextual menus: the help item asked for, and what the user did.
enum : UInt32 {
    kCMHelpItemNoHelp = 0,
    kCMHelpItemAppleGuide = 1,
    kCMHelpItemOtherHelp = 2, // an item with the caller's text; choosing it answers kCMShowHelpSelected
    kCMHelpItemRemoveHelp = 3,
};
enum : UInt32 { kCMNothingSelected = 0, kCMMenuItemSelected = 1, kCMShowHelpSelected = 3 };

struct AEDesc;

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
// After the item (0: at the top; past the end: at the end).
OSStatus InsertMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemIndex afterItem,
                                        MenuItemAttributes attributes, MenuCommand command);
// 8-bit texts are in the system encoding (UTF-8 here). AppendMenu takes items
// separated by ';' or a return; "-" (also "(-") is a separator; other
// characters are the text as it stands.
void AppendMenu(MenuRef menu, ConstStringPtr data);
void SetMenuItemText(MenuRef menu, MenuItemIndex item, ConstStringPtr text);
// Cut at 255 bytes between whole characters; empty for a missing item.
void GetMenuItemText(MenuRef menu, MenuItemIndex item, Str255 text);
OSStatus DeleteMenuItem(MenuRef menu, MenuItemIndex item);
OSStatus DeleteMenuItems(MenuRef menu, MenuItemIndex first, ItemCount count);
UInt16 CountMenuItems(MenuRef menu);
OSStatus SetMenuItemTextWithCFString(MenuRef menu, MenuItemIndex item, CFStringRef text);
OSStatus CopyMenuItemTextAsCFString(MenuRef menu, MenuItemIndex item, CFStringRef* text);
// The item's help text, shown as its tooltip (why a greyed item cannot act,
// say); nil or empty removes it. Copy gives an empty text when it has none.
OSStatus SetMenuItemHelpText(MenuRef menu, MenuItemIndex item, CFStringRef text);
OSStatus CopyMenuItemHelpText(MenuRef menu, MenuItemIndex item, CFStringRef* text);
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
// The separator and disabled bits follow the item's separator and enabled
// state both ways.
OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes* attributes);
OSStatus ChangeMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes setTheseAttributes,
                                  MenuItemAttributes clearTheseAttributes);
OSStatus SetMenuItemKeyGlyph(MenuRef menu, MenuItemIndex item, SInt16 glyph);
OSStatus GetMenuItemKeyGlyph(MenuRef menu, MenuItemIndex item, SInt16* glyph);
// kMenuIconRefType: the handle is an IconRef; kMenuNoIcon clears; other
// kinds (icon resources) answer paramErr.
OSStatus SetMenuItemIconHandle(MenuRef menu, MenuItemIndex item, UInt8 iconType, Handle iconHandle);
OSStatus GetMenuItemIconHandle(MenuRef menu, MenuItemIndex item, UInt8* iconType, Handle* iconHandle);
// The item's indent level: a pop-up button's list shows the item that many
// steps in (a tree of folders in one list).
OSStatus SetMenuItemIndent(MenuRef menu, MenuItemIndex item, UInt32 indent);
OSStatus GetMenuItemIndent(MenuRef menu, MenuItemIndex item, UInt32* indent);

// Item properties: bytes under (creator, tag). GetMenuItemProperty copies at
// most bufferSize bytes and tells how many it copied.
OSStatus SetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag, ByteCount size,
                             const void* data);
OSStatus GetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                             ByteCount bufferSize, ByteCount* actualSize, void* buffer);
OSStatus GetMenuItemPropertySize(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                 ByteCount* size);
OSStatus RemoveMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag);

// The first item with the command (nil menu: the menus installed for keys,
// the root menu among them).
void EnableMenuCommand(MenuRef menu, MenuCommand command);
void DisableMenuCommand(MenuRef menu, MenuCommand command);
Boolean IsMenuCommandEnabled(MenuRef menu, MenuCommand command);

MenuID GetMenuID(MenuRef menu);
EventTargetRef GetMenuEventTarget(MenuRef menu);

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
// item matches or nobody handled its command (the key then goes on to the
// focused widget, so a text field's Ctrl+C works where no one took Copy). Items needing fewer modifiers than
// held still match (the most demanding match wins), so the hook sees the extra keys.
Boolean MatchMenuKeyEquivalent(int qtKey, UInt32 modifiers);
// Keys that change with the window (a Close key that is the tab's while the
// window has several) are given by the program, which cannot rely on the
// desktop's activation reaching it before the key does: the proc is called
// just before a key is matched, with the window its command will go to (nil
// for none), and sets those keys for it. Nil removes it.
using MenuKeysForWindowProcPtr = void (*)(WindowRef window);
void SetMenuKeysForWindowProc(MenuKeysForWindowProcPtr proc);

// The root menu: each of its items with a submenu is a menu of the menu bar
// that every document window shows; its keys work from every window. Nil
// takes the bar away. Choosing from the bar sends the item's command to the
// user focus ('mctx' kMenuContextMenuBar).
OSStatus SetRootMenu(MenuRef menu);
MenuRef AcquireRootMenu(); // retained; nil when none

// The modal menus run in a nested loop on the main fiber only; a chosen item
// with a command also sends it to the user focus.
// ContextualMenuSelect: the point is global; the selection descriptor is not
// looked at (no contextual plug-ins here). noErr and kCMMenuItemSelected
// with the item's menu ID and index, or userCanceledErr and
// kCMNothingSelected; errAlreadyInModalLoop off the main fiber.
OSStatus ContextualMenuSelect(MenuRef menu, Point globalLocation, Boolean reserved, UInt32 helpType,
                              ConstStringPtr helpItemString, const AEDesc* selection,
                              UInt32* outUserSelectionType, MenuID* outMenuID, MenuItemIndex* outMenuItem);
// (menu ID << 16) | item of the chosen item; 0 when none was chosen and off
// the main fiber. The pop-up item, when not 0, opens under the pointer.
SInt32 PopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem);

// Pops the menu up at the point (global coordinates) and runs it to the end
// in a nested loop on the main fiber; the chosen item's menu and index, or
// (nil, 0). paramErr off the main fiber.
OSStatus PopUpMenuAt(MenuRef menu, HIPoint globalPoint, MenuItemIndex preselected, MenuRef* chosenMenu,
                     MenuItemIndex* chosenItem);

// Menus ask their commands' enabling whenever they open, and a key
// equivalent asks before it acts, so there is no stale enabling to throw
// away: answers noErr (nil stands for the menu bar).
OSStatus InvalidateMenuEnabling(MenuRef menu);
