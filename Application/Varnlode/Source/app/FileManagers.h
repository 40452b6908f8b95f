// The file manager the program's windows use: the user's choice of
// application (a desktop-entry id, kept in the preference
// "DefaultFileManager"; without one, the desktop's own file manager), its
// name in the titles of the reveal commands, the preferences' pop-up of the
// file managers offered ("FileManagers.plist", those installed, and the
// current choice always), opening a local item with it, and showing a local
// item in its folder, selected.
//
// Showing an item goes through the desktop's org.freedesktop.FileManager1
// service on the session bus (started by the bus when it does not run
// yet) while the user has chosen no other file manager than the desktop's;
// a file manager the user chose otherwise is started on the item's folder,
// the one thing every file manager takes on its command line.
//
// Main thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Menus.h"
#include "core/ItemReferences.h"

// The pop-up items carry the file manager's id in this property (creator
// the program's own).
inline constexpr OSType kFileManagerPropertyTag = 'BUND';

// A new string: "DefaultFileManager" when it is a non-empty string, else
// the desktop's program for folders, else "" (none known).
CFStringRef CopyDefaultFileManager();
// Whether the user chose one ("DefaultFileManager" holds a non-empty string).
Boolean HasChosenFileManager();
void SetDefaultFileManager(CFStringRef fileManager);
// A new string: the chosen file manager's name as the desktop shows it,
// else "File Manager". Without a choice it is the name of the desktop's
// program for folders as last found in the background (never waited for:
// menus show it at each opening), "File Manager" until it is known.
CFStringRef CopyFileManagerName();
// Starts finding the desktop's file manager in the background, so that the
// first menu that names it finds the answer there.
void PrepareFileManagerName();
// A new icon of the application's desktop entry (its theme icon or image),
// nil when it has none or is not installed.
IconRef CopyApplicationIconRef(CFStringRef bundleID);
// Appends the application as an item (command 'Igno', its icon, its id in
// the 'BUND' property) when it is installed and named, or in any case when
// `force` is set (named by its id, with the generic application icon when
// it has none). Whether it was appended; its index comes back.
Boolean AddFileManagerMenuItem(MenuRef menu, CFStringRef bundleID, Boolean force, MenuItemIndex& item);
// Fills the pop-up with the file managers offered and selects the current
// choice, which is always there.
void LoadFileManagers(ControlRef popup);
// Stores the pop-up's item as the choice (the current one again when the
// item carries none), then fills it again.
void ChooseFileManagerFromPopup(ControlRef popup);
// Opens the local item with the chosen file manager. The desktop decides
// whether a started program comes to the front: `bringToFront` is passed
// as the launch flags say, no more. The item's error when it cannot be
// found; kLSApplicationNotFoundErr when no file manager is known or found.
OSStatus OpenWithFileManager(const FileSpec& item, Boolean bringToFront);
// Asks the file manager to show the item; it does not wait for the file
// manager to do so. 0 once asked; the item's error when it cannot be
// found; kLSApplicationNotFoundErr when no file manager offers the
// service (or there is no session bus) and none was chosen, or the chosen
// one is not installed.
OSStatus RevealInFileManager(const FileSpec& item);
// RevealInFileManager for a command the user gave: when it fails, an alert
// names the item and why, since nothing else would show that it did.
OSStatus RevealInFileManagerOrTell(const FileSpec& item);
