/*
 * Answers commands that reach the application's event target. One Carbon handler receives both the
 * request to run a command and the request for its enabled state, and passes each to its own
 * function. Both functions try the commands handled here and then offer the rest to the
 * preferences, new-window and template code until one claims it. The handler is installed and
 * removed by a startup and shutdown pair, which has to be registered before startup runs.
 */
#include "ApplicationCommands.h"

#include "MainProgram.h"

#include "HIToolbox/CarbonEvents.h"
#include "app/AboutWindow.h"
#include "app/BookmarkMenus.h"
#include "app/Droplets.h"
#include "app/EditWithMenus.h"
#include "app/Templates.h"
#include "browser/OpeningWindows.h"
#include "browser/PaneServices.h"
#include "core/StartupRegistry.h"
#include "model/OpenBehaviour.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"
#include "windows/PreferencesWindow.h"

namespace {

// Set by WindowCommandsStartup and kept so that shutdown can remove the same handler.
EventHandlerRef gHandler = nullptr;

// Shared by the update and process paths, so a command enabled here is also carried out here.
Boolean OpensMainWindow(MenuCommand command) {
    return command == 'Nlwi' || command == 'Nwtb' || command == 'Oloc';
}

// New Connection: the editor of a new listing.
constexpr MenuCommand kNewConnectionCommand = 'Cnts';

OSStatus CommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    if (GetEventParamHICommand(event, kEventParamDirectObject, command) != noErr)
        return eventNotHandledErr;
    if (GetEventKind(event) == kEventCommandUpdateStatus)
        return UpdateWindowCommandStatus(command) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    UInt32 modifiers = GetEventParamUInt32(event, kEventParamKeyModifiers);
    UInt32 context = GetEventParamUInt32(event, kEventParamMenuContext);
    // An unclaimed command must come back as eventNotHandledErr: with noErr Carbon would stop
    // there, and handlers installed earlier on the application would not see it.
    return ProcessWindowCommand(command, modifiers, context) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

OSStatus WindowCommandsStartup(SInt32&) {
    static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                              {kEventClassCommand, kEventCommandUpdateStatus}};
    // The 2 is the length of kCommands and has to change with it.
    return InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(CommandHandler), 2, kCommands,
                               nullptr, &gHandler);
}

void WindowCommandsShutdown() {
    if (gHandler != nullptr)
        RemoveEventHandler(gHandler);
    // Cleared so that a repeated shutdown does not remove the handler twice.
    gHandler = nullptr;
}

void NewMainWindow() {
    NewVarnlodeWindow();
}

} // namespace

Boolean UpdateWindowCommandStatus(HICommandExtended& command) {
    if (OpensMainWindow(command.commandID) || command.commandID == 'abou' ||
        command.commandID == kNewConnectionCommand) {
        // Enabled unconditionally, since none of these needs an open window.
        SetCommandSourceEnabled(command, true);
        return true;
    }
    if (UpdatePreferencesCommandStatus(command))
        return true;
    // With no listing to take them, the template commands open the
    // templates folder and show the menu; a new file needs a listing.
    return UpdateNewWindowCommandStatus(command) || UpdateTemplateCommandStatus(command, String2502());
}

// The || at the end stops at the first taker, so one command is not carried out twice. A command
// added here needs its counterpart in UpdateWindowCommandStatus.
Boolean ProcessWindowCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (OpensMainWindow(command.commandID)) {
        NewVarnlodeWindow();
        return true;
    }
    if (command.commandID == 'abou') {
        ShowAboutWindow();
        return true;
    }
    if (ProcessPreferencesCommand(command))
        return true;
    if (command.commandID == kNewConnectionCommand) {
        const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
        OpenNewListingView(how.newTab, how.newWindow, how.select, nullptr);
        return true;
    }
    return ProcessNewWindowCommand(command, modifiers, menuContext) ||
           ProcessTemplateCommand(command, String2502());
}

void RegisterWindowCommandsStartup() {
    // The hook is filled at once, while the handler waits for WindowCommandsStartup to be called.
    gProgramHooks.newMainWindow = NewMainWindow;
    RegisterStartupShutdown(WindowCommandsStartup, WindowCommandsShutdown);
}

void RegisterMainWindowsStartup() {
    // The Edit With submenus of the menu bar and of the panes' contextual
    // menus fill themselves from the external editors.
    gPaneServices.installEditWithSubmenuHandlers = InstallEditWithSubmenuHandlers;
    gPaneServices.updateEditWithCommandStatus = UpdateEditWithCommandStatus;
    // Save Upload Droplet… writes its launcher.
    gPaneServices.createDroplet = CreateDroplet;
    // The service pointers are filled before this first registration, so startup routines find
    // them in place.
    RegisterVarnlodeWindowStartup();
    RegisterEditWithMenusStartup();
    RegisterBookmarkMenusStartup();
    RegisterWindowCommandsStartup();
}
