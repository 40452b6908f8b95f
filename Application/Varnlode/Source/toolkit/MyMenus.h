// Menus as the windows use them: item texts in and out of strings, item
// properties kept as strings, visibility, nib menus, contextual and pop-up
// menus, command glyphs, and a handler that hides what a menu cannot do.
//
// Items count from 1. Every text read into a string is cut at the string's
// capacity (between whole characters where the text is Unicode). Boolean
// tests answer false on any error. Main thread only: menus belong to the
// windows.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CGGeometry.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/Menus.h"
#include "macbinary/SafeString.h"

// Item properties are read through a buffer of this many bytes; a longer
// property comes back cut.
inline constexpr ByteCount kMenuPropertyBufferSize = 2502;

void DeleteAllMenuItems(MenuRef menu);

// The item's text as UTF-8; the 8-bit text when there is no Unicode one.
void MyGetMenuItemText(MenuRef menu, MenuItemIndex item, SafeString& text);
void MySetMenuItemText(MenuRef menu, MenuItemIndex item, const SafeString& text);

// The property's bytes (at most kMenuPropertyBufferSize) in the string; the
// string is empty on failure.
OSStatus MyGetMenuItemPropertyString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                     SafeString& text);
OSStatus MySetMenuItemPropertyString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                     const SafeString& text);
// The same through a UTF-8 string of kMenuPropertyBufferSize bytes. The
// CFString handed out is new and the caller's; it is set only on success.
OSStatus MySetMenuItemPropertyCFString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                       CFStringRef text);
OSStatus MyGetMenuItemPropertyCFString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                       CFStringRef& text);
OSStatus MySetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag, ByteCount size,
                               const void* data);
// Whether the property can be read.
Boolean HasMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag);

OSStatus MySetMenuItemSubmenu(MenuRef menu, MenuItemIndex item, MenuRef submenu);
OSStatus MyAppendMenuItemText(MenuRef menu, const SafeString& text, MenuItemAttributes attributes,
                              MenuCommand command);
// After the item (0: at the top).
OSStatus MyInsertMenuItemText(MenuRef menu, const SafeString& text, MenuItemIndex afterItem,
                              MenuItemAttributes attributes, MenuCommand command);
OSStatus MySetMenuTitle(MenuRef menu, const SafeString& title);
void AppendMenuSeparator(MenuRef menu);
OSStatus MySetMenuItemIconHandle(MenuRef menu, MenuItemIndex item, IconRef icon);

// Visible: the hidden attribute is clear.
OSStatus SetMenuItemVisible(MenuRef menu, MenuItemIndex item, Boolean visible);
Boolean IsMenuItemVisible(MenuRef menu, MenuItemIndex item);
Boolean IsMenuItemSeparator(MenuRef menu, MenuItemIndex item);
void SetMenuItemEnabled(MenuRef menu, MenuItemIndex item, Boolean enabled);
Boolean MyIsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
// Whether any item is enabled.
Boolean HasEnabledMenuItem(MenuRef menu);

OSStatus MySetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command);
// 0 when the item is missing.
MenuCommand MyGetMenuItemCommandID(MenuRef menu, MenuItemIndex item);
// The first item of the menu with the command; 0 when none.
MenuItemIndex FindMenuItemWithCommandID(MenuRef menu, MenuCommand command);
// Enables the first item with the command when enabled is 1, else disables
// it (nil menu: the menu bar and the other menus whose keys are installed).
void SetMenuCommandEnabled(MenuRef menu, MenuCommand command, Boolean enabled);
// Sets the key glyph of the first item of any menu with the command.
OSStatus SetCommandKeyGlyph(MenuCommand command, SInt16 glyph);

// Nib menus: the nib "<nib name>.nib.xml" among the program's resources.
OSStatus SetMenuBarFromNibFile(const SafeString& nibName, const SafeString& menuBarName);
// The menu is new and the caller's; nil on failure.
OSStatus CreateMenuFromNibFile(const SafeString& nibName, const SafeString& menuName, MenuRef& menu);

void MyRetainMenu(MenuRef menu);
void MyReleaseMenu(MenuRef menu);

// Shows the menu as a contextual menu at the global point (each coordinate
// rounded half away from zero), without a help item. The chosen item acts
// through its command; userCanceledErr when none was chosen.
OSStatus ShowContextualMenu(MenuRef menu, HIPoint where);
// Loads the menu from the nib, shows it as above and releases it.
OSStatus ShowNibContextualMenu(const SafeString& nibName, const SafeString& menuName, HIPoint where);
// Pops the menu up with its top-left at the point; true when an item was
// chosen (it acts through its command).
Boolean ShowPopUpMenu(MenuRef menu, HIPoint where);

// Hides, each time the menu is about to open, the items it cannot do:
// disabled items, and the separators that would begin the menu or follow
// another separator. Needs the start-up below to have run (paramErr before).
OSStatus InstallAutoHideMenuHandler(MenuRef menu);
// The handler itself: for (menu, enable items) only, after the handlers
// below it have enabled the items.
OSStatus AutoHideMenuItemsHandler(EventHandlerCallRef call, EventRef event, void* userData);

// Start-up (module code -5): makes the handler's procedure pointer.
inline constexpr SInt32 kAutoHideMenusModuleCode = -5;
OSStatus StartAutoHideMenus(SInt32& moduleCode);
void RegisterAutoHideMenusStartup();
