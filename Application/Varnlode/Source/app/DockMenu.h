// The menu of the program's icon in the dock: from the main nib's
// "DockMenu", with the submenus Bookmarks, Bookmarks Bar, Bonjour, Net Disks
// and History made afresh each time the dock shows it, and New Connection.
// The items of those submenus are renumbered at every filling ('D001',
// 'D002', ... in the order they are met), their own command kept under the
// property ('Varn', 'REAL'), so that the chosen item is found again in the
// dock's menu and its command done as the bookmark and history menus do it.
// Choosing an item brings the program to the front unless Shift is held.
// Main thread only.
#pragma once

#include "HIToolbox/HICommand.h"
#include "HIToolbox/Menus.h"

enum : MenuCommand {
    kDockBookmarksItem = 'DMbk',
    kDockBookmarksBarItem = 'DMbb',
    kDockBonjourItem = 'DMbj',
    kDockNetDisksItem = 'DMnd',
    kDockHistoryItem = 'DMhi',
    kDockNewConnectionItem = 'DMcn',
};

enum : OSType { kDockItemCreator = 'Varn', kDockItemRealCommandTag = 'REAL' };

// Whether the command is a renumbered item's: 'D' and three digits.
Boolean IsDockItemCommand(MenuCommand command);
// 'D' and the counter written with at least three digits, cut to four
// characters; the counter goes up by one.
MenuCommand NextDockCommand(UInt32& counter);
// Renumbers the menu's items and its submenus' (not 'FDis' and 'Igno'
// items), keeping each one's command under 'REAL'.
void AssignDockCommands(MenuRef menu, UInt32& counter);
// Fills the dock's menu as it is about to show.
OSStatus PopulateDockMenu(MenuRef menu);

Boolean UpdateDockCommandStatus(HICommandExtended& command);
Boolean ProcessDockCommand(HICommandExtended& command, UInt32 modifiers);

// The dock's menu, nil before the start-up or without one.
MenuRef GetDockMenu();
void RegisterDockMenuStartup();
