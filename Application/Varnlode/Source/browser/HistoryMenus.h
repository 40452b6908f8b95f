// The history in menus: the menu bar's History menu, refilled each time it
// opens between its markers 'Lris' and 'Lrie', and the Dock menu's History
// submenu, made each time that menu opens. Up to 20 of today's entries stand
// in the menu itself; the rest go into one submenu per day ("Earlier Today"
// for the rest of today, the full date for other days).
//
// An entry item carries the entry's URL text under the property
// ('Varn', 'Heni'), not a reference to the record: the history may change
// while a menu is open (a visit, Clear History), and the chosen item is
// looked up in the history as it is when chosen. An item whose entry has
// gone opens nothing.
//
// The commands: 'Hent' (an entry item), 'CLog' (Clear History, enabled while
// the history has entries) and 'Hist' (the history pane, as the modifier
// keys say). Main thread only.
#pragma once

#include "HIToolbox/HICommand.h"
#include "HIToolbox/Menus.h"
#include "browser/HistoryStore.h"

enum : MenuCommand {
    kHistoryStartMarker = 'Lris',
    kHistoryEndMarker = 'Lrie',
    kHistoryEntryCommand = 'Hent',
    kClearHistoryCommand = 'CLog',
    kShowHistoryCommand = 'Hist',
    kHistoryIgnoreCommand = 'Igno',
    kHistoryDisabledCommand = 'FDis',
};

enum : OSType {
    kHistoryItemCreator = 'Varn',
    kHistoryItemTag = 'Heni',
};

enum : UInt32 { kMostTodayHistoryItems = 20 };

// An entry item, the entry gone since the menu was made.
enum : OSStatus { kHistoryEntryGoneErr = -900150 };

// Replaces the items between the markers (both needed; a menu without them
// stays as it is) and shows the end marker only after history items.
OSStatus RefillHistoryMenu(MenuRef menu);
// Inserts the history after the item.
void PopulateHistoryMenu(MenuRef menu, MenuItemIndex after);
// A new menu of the history, "No History" (disabled) when it is empty; the
// caller's.
OSStatus NewHistoryMenu(MenuRef& menu);
// "Earlier Today" for today, else the full date.
CFStringRef CopyHistoryMenuGroupTitle(CFDictionaryRef record);

Boolean UpdateHistoryCommandStatus(HICommandExtended& command);
Boolean ProcessHistoryCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext);
// Opens the entry of a chosen item; false (with the failure reported as
// "DoEntry") when the item has no entry or the entry has gone.
Boolean DoHistoryEntry(MenuRef menu, MenuItemIndex item, UInt32 modifiers, UInt32 menuContext);

// The History menu's populate handler and the commands' handler.
OSStatus InstallHistoryMenuHandlers();
void RemoveHistoryMenuHandlers();
