// Two panes: Helpers (the programs the program hands work to: the external
// editor, the terminal, the file manager) and Advanced (installing
// varnlode-tool, for the user alone or for every user).
#include "windows/PreferencesView.h"

#include "app/CommandLineToolInstaller.h"
#include "app/FileManagers.h"
#include "core/MyChildProcesses.h"
#include "protocols/ssh/OpenInTerminal.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyHIViewUtilities.h"

#include <string>

namespace {

// Control numbers count within one pane, which is why 3, 4 and 5 occur in both sets: each view
// asks Control for its own.
enum : SInt32 { kEditorPopup = 3, kTerminalPopup = 4, kFileManagerPopup = 5 };
enum : SInt32 { kInstallForMe = 2, kInstallForAll = 3, kRemoveLink = 4, kToolState = 5 };

enum : MenuCommand {
    kEditorChosen = 'PEdt',
    kTerminalChosen = 'Ptap',
    kFileManagerChosen = 'Pfnd',
    kInstallTool = 'Pito',
    kInstallToolForAll = 'PitA',
    kRemoveTool = 'Purt',
};

const String255 kAlerts("Alerts");

// What stood in the way, in words, for the failure alert.
std::string FailureReason(OSStatus err) {
    // Codes without a text of their own give an empty string; the alert then has only the number
    // to show. A missing helper, fnfErr, shows both -43 and its sentence.
    switch (err) {
    case kPkexecMissingErr:
        return "Installing for all users needs pkexec, which is not installed.";
    case kUntrustedHelperErr:
        return "The installer helper is not owned by the system administrator alone, so it was not run.";
    case fnfErr:
        return "The installer helper of this copy of Varnlode is missing.";
    case dupFNErr:
        return "Another program named varnlode-tool is in ~/.local/bin; it was left as it is.";
    case -4960:
        return "This copy of Varnlode has no varnlode-tool to install.";
    case errAuthorizationDenied:
        return "The system refused the administrator rights.";
    default:
        return "";
    }
}

} // namespace

// The base class goes first, and its failure leaves the pop-ups unfilled. Each pop-up is looked up
// on its own, so a pane lacking one still gets the others.
OSStatus PreferencesHelpersView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // The editor pop-up is filled through a hook, not a direct call. While the hook is null the
    // pop-up keeps the items it came with.
    if (HIViewRef popup = Control(kEditorPopup); popup != nullptr && EditorPopupHooks.build != nullptr)
        EditorPopupHooks.build(popup);
    if (HIViewRef popup = Control(kTerminalPopup))
        BuildTerminalPopupMenu(popup);
    if (HIViewRef popup = Control(kFileManagerPopup))
        LoadFileManagers(popup);
    return noErr;
}

// Keeps the three pop-up commands enabled at all times. Returning true ends the matter here; other
// commands get their status from the base class.
Boolean PreferencesHelpersView::UpdateCommandStatus(HICommandExtended& command) {
    switch (command.commandID) {
    case kEditorChosen:
    case kTerminalChosen:
    case kFileManagerChosen:
        SetCommandSourceEnabled(command, true);
        return true;
    default:
        return PreferencesView::UpdateCommandStatus(command);
    }
}

// Each pop-up's command hands the whole control to the code that filled it, which reads the
// selection and acts on it. The command counts as handled even when the control or hook is absent,
// so it does not travel on to the base class.
Boolean PreferencesHelpersView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                              UInt32 menuContext) {
    switch (command.commandID) {
    case kEditorChosen:
        if (HIViewRef popup = Control(kEditorPopup); popup != nullptr && EditorPopupHooks.choose != nullptr)
            EditorPopupHooks.choose(popup);
        return true;
    case kTerminalChosen:
        if (HIViewRef popup = Control(kTerminalPopup))
            StoreTerminalPopupChoice(popup);
        return true;
    case kFileManagerChosen:
        if (HIViewRef popup = Control(kFileManagerPopup))
            ChooseFileManagerFromPopup(popup);
        return true;
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}

OSStatus PreferencesAdvancedView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    ShowToolState();
    return noErr;
}

// Brings the pane in line with the system: the state text, then the two buttons that depend on it.
// Everything is asked anew on each call, so it has to run after any action that may have changed
// the installation.
void PreferencesAdvancedView::ShowToolState() {
    if (HIViewRef text = Control(kToolState)) {
        CFStringRef state =
            CFStringCreateWithCString(nullptr, DescribeCommandLineTool().c_str(), kCFStringEncodingUTF8);
        // Creation gives null when the bytes are not valid UTF-8; the old text then stays.
        // HIViewSetText does not take over this reference, so it is released here.
        if (state != nullptr) {
            HIViewSetText(text, state);
            CFRelease(state);
        }
    }
    // Removing makes sense only while the tool is installed.
    if (HIViewRef remove = Control(kRemoveLink))
        HIViewSetEnabled(remove, IsCommandLineToolInstalled());
    // The installation for all users goes through pkexec, so its button is off when none is found.
    if (HIViewRef forAll = Control(kInstallForAll))
        HIViewSetEnabled(forAll, FindPkexec() != nullptr);
}

// The two install commands leave the switch with their result in err and share the ending below.
// Removal and unknown commands return from inside the switch, so they never reach the install
// alerts.
Boolean PreferencesAdvancedView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                               UInt32 menuContext) {
    OSStatus err = noErr;
    switch (command.commandID) {
    case kInstallTool:
        err = InstallCommandLineTool();
        break;
    case kInstallToolForAll:
        err = InstallCommandLineToolForAllUsers();
        break;
    case kRemoveTool:
        err = UninstallCommandLineTool();
        ShowToolState();
        return true;
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
    // Refreshed before any alert, so the pane is already right while the alert is open. This also
    // runs after a failure or a cancel.
    ShowToolState();
    // Cancelling the password dialog is the user's own answer: no alert.
    if (err == noErr)
        ShowAlertNoParams(kAlerts, String255("Varnlode Tool Installed"));
    else if (err != userCanceledErr && err != errAuthorizationCanceled)
        ShowAlert(kAlerts, String255("Varnlode Tool Install Failed"), String255(std::to_string(err)),
                  String255(FailureReason(err)), String255(""));
    // A failed or cancelled installation is still a handled command.
    return true;
}
