// The menus of the external editors: the Edit With submenus ('Ewth' and
// 'Awth', in the menu bar and in the panes' contextual menus), which list the
// desktop programs that edit the selected files (the common one first) and
// "Other…" to pick a desktop entry anywhere; and the submenu of the files
// being edited ('EdLs'), whose items end one edit each (a last change is
// uploaded first).
//
// An editor item carries the editor's id (its desktop entry's id, or the
// path of a desktop entry outside the applications folders) in its 'Bund'
// property. An editor is always started as its entry's Exec line says,
// split into arguments with the documents put in place of the field codes,
// never through a shell.
//
// The submenus fill themselves as they open; their items' commands reach the
// application target, where the module's handler takes them. Main thread
// only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/Menus.h"

#include <string>

enum : MenuCommand {
    kEditWithMenuCommand = 'Ewth',
    kEditWithAlternateMenuCommand = 'Awth',
    kEditWithApplicationCommand = 'Ewap',
    kEditWithOtherCommand = 'Ewot',
    kAssignEditorApplicationCommand = 'Aewa',
    kAssignEditorOtherCommand = 'Aewo',
    kEditedFilesMenuCommand = 'EdLs',
    kEndEditingCommand = 'EdEn',
};

// The item with the command in the menu (nil: the menu bar), searched down
// its submenus, gets the handler that fills its submenu. noErr when the menu
// has no such item.
OSStatus InstallEditWithMenuHandler(MenuRef menu, MenuCommand command);
// Both Edit With submenus of the menu.
OSStatus InstallEditWithSubmenuHandlers(MenuRef menu);
// 'Ewth' and 'Awth': enabled exactly when the front selection can be edited.
Boolean UpdateEditWithCommandStatus(HICommandExtended& command);

// Empties the submenu and fills it for the front selection: the common
// editor ("%@ (Default)") and a separator, the other candidates by name and
// a separator, then "Other…". Empty when the selection cannot be edited.
void PopulateEditWithMenu(MenuRef submenu, MenuCommand applicationCommand, MenuCommand otherCommand);
// Appends the editor record's item with its id and icon; nothing for nil.
void AppendEditorMenuItem(CFDictionaryRef record, Boolean isDefault, MenuCommand command, MenuRef menu);
Boolean FindEditorMenuItem(MenuRef menu, CFStringRef editor, MenuItemIndex& index);
// 'Ewap', 'Ewot', 'Aewa', 'Aewo' from a menu: edits the selection with the
// editor, or (Alt held, and always for the last two) makes it the editor of
// the selection's file types. noErr for these four, else eventNotHandledErr.
OSStatus ProcessEditWithMenuCommand(const HICommandExtended& command, UInt32 modifiers);

// The user picks a desktop entry (an application's); its id, new for the
// caller. False when cancelled or when the file is no application entry.
Boolean ChooseEditorApplication(CFStringRef& editor);
// The id an application entry at the path goes by: its desktop id when the
// applications folders find it there, else its path. Empty when the file
// is no application entry.
std::string EditorIDForDesktopFile(const std::string& path);

// Empties the menu and lists each file being edited (its URL without the
// password) with 'EdEn', or a disabled "No Files Being Edited".
void PopulateEditedFilesMenu(MenuRef menu);

// The commands' handler on the application target and the menu bar's
// submenus; registered after the editors' module.
void RegisterEditWithMenusStartup();
