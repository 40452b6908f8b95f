// The menu of the program's icon in the dock. Linux docks show a running
// program's menu as its launcher quicklist: the program exports the menu as
// a com.canonical.dbusmenu object on the session bus and names it in the
// com.canonical.Unity.LauncherEntry signal "Update", sent for the URI
// "application://<desktop entry>", whose "quicklist" property is the
// object's path. Docks (and the tray helper) read it from there.
//
// As the Dock does, the exported menu begins with the program's open
// document windows (the front one checked; choosing one brings it to the
// front), then the items of the menu given. Each time a dock is about to
// show it (AboutToShow of the root) or reads its whole layout, the menu gets
// ('menu', 9) populate and ('menu', 8) enable items, each submenu the
// latter; a changed layout is announced with LayoutUpdated. Choosing an
// enabled item ("clicked") sends ('cmds', 1) with its command, source the
// item, to the application's event target, with the modifier keys held at
// that moment and the menu context kMenuContextDockMenu.
//
// While it has a menu the program owns the session bus name
// kDockTileMenuBusName (the first copy of the program keeps it), at which
// the tray helper finds the menu. The launcher entry's "Update" goes out
// when the menu is set and each time its layout changes, and a dock that
// comes later asks with the entry's "Query" (answered with the same URI and
// quicklist).
//
// Without a session bus nothing is exported, and nothing fails. Main thread
// only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/Menus.h"

#include <string>

// The menu (retained) becomes the dock's menu of the program; nil takes it
// away. noErr also when there is no session bus to export it on.
OSStatus SetApplicationDockTileMenu(MenuRef menu);
MenuRef GetApplicationDockTileMenu();

// Where the menu is exported, and the URI the launcher entry names: the
// desktop entry the program was given (QGuiApplication::desktopFileName),
// else the lower-case name of its executable, with ".desktop".
extern const char kDockTileMenuObjectPath[];
extern const char kDockTileMenuBusName[];
std::string DockTileApplicationURI();
