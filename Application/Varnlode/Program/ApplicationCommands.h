// The application's commands that open windows, taken before the
// application object's own: New Window ('Nlwi'), and New Tab ('Nwtb') and
// Open Location ('Oloc') when no main window took them (a new main window),
// About ('abou'), New Connection ('Cnts', the editor of a new listing), the
// main windows' new-item commands and Merge All Windows, and the template
// commands that need no listing (the templates menu 'TMPS' and Open
// Templates Folder 'STmp'). They are there only where windows are: the
// program registers them with its window modules.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/HICommand.h"

Boolean UpdateWindowCommandStatus(HICommandExtended& command);
Boolean ProcessWindowCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext);

// Fills the program's hook for the first window and registers the
// commands' handler on the application.
void RegisterWindowCommandsStartup();
// Registers the main windows' modules, then the commands.
void RegisterMainWindowsStartup();
