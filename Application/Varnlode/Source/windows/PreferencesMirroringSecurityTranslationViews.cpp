// Three small panes: Mirroring (remounting net disks, deleting what is gone
// from the source), Security (how FTP uses TLS, and which servers'
// certificates are verified) and Translation (editing
// in binary, the line endings of text over the ssh-based protocols).
#include "windows/FileConverterPopup.h"
#include "windows/IgnoredSheetWindow.h"
#include "windows/PreferencesView.h"

#include "toolkit/MyMenus.h"

// Each of the three panes works the same way. Initialize lets the base class set up first and
// stops on its error, then fills numbered controls from named preferences. HandleCommand writes a
// changed control back at once, so there is no later save step. The number and key used for
// loading must match those used for storing, or a choice would not come back when the pane is
// opened again. Commands a pane does not know go on to the base class.
OSStatus PreferencesMirroringView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    LoadCheckBox(2, "AutoRemountNetDisks");
    LoadCheckBox(3, "MirrorDeleteFiles");
    return noErr;
}

Boolean PreferencesMirroringView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                                UInt32 menuContext) {
    switch (command.commandID) {
    case 'Parf':
        StoreCheckBox(command, "AutoRemountNetDisks");
        return true;
    case 'Pmdf':
        StoreCheckBox(command, "MirrorDeleteFiles");
        return true;
    case 'PIgM':
        // The sheet edits the list kept under "IgnoreInMirrors" and belongs to the preferences
        // window. The Transfers pane opens the same kind of sheet for its own list, so key and
        // kind must be changed together.
        NewIgnoredSheetWindow(String255("IgnoreInMirrors"), kIgnoreMirrors, PreferencesWindowObject());
        return true;
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}

OSStatus PreferencesSecurityView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    LoadCheckBox(2, "FTPTLSNotForAnonymous");
    LoadNumberPopup(3, "FTPUsesTLS", 1, 3, 1);
    LoadNumberPopup(4, "FTPTLSSecures", 1, 4, 3);
    LoadCheckBox(5, "FTPTLSVerifyCertificates");
    LoadCheckBox(6, "HTTPSVerifyCertificates");
    return noErr;
}

Boolean PreferencesSecurityView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                               UInt32 menuContext) {
    switch (command.commandID) {
    case 'PSaF':
        StoreCheckBox(command, "FTPTLSNotForAnonymous");
        return true;
    case 'PSuT':
        // Pop-ups are stored by control number, unlike check boxes, which are stored from the
        // command itself.
        StoreIntegerPopup(3, "FTPUsesTLS");
        return true;
    case 'PSec':
        StoreIntegerPopup(4, "FTPTLSSecures");
        return true;
    case 'PSvc':
        StoreCheckBox(command, "FTPTLSVerifyCertificates");
        return true;
    case 'PSvh':
        StoreCheckBox(command, "HTTPSVerifyCertificates");
        return true;
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}

OSStatus PreferencesTranslationView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    LoadCheckBox(2, "EditWithBinary");
    LoadNumberPopup(3, "RemoteSFTPLineEndings", 1, 3, 2);
    // A layout without control 4 only loses this pop-up: the pane still opens, and HandleCommand
    // makes the same test.
    if (HIViewRef popup = Control(4))
        BuildFileConverterPopup(popup);
    return noErr;
}

// Both converter commands are enabled here, whatever the base class would answer. HandleCommand
// has a case for the first only and finds the second through the chosen item.
Boolean PreferencesTranslationView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID == kFileConverterChosenCommand ||
        command.commandID == kFileConverterChooseCommand) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    return PreferencesView::UpdateCommandStatus(command);
}

Boolean PreferencesTranslationView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                                  UInt32 menuContext) {
    switch (command.commandID) {
    case 'Psle':
        StoreUInt32Popup(3, "RemoteSFTPLineEndings");
        return true;
    case kFileConverterChosenCommand:
        // The pop-up sends its own command for every item: "Choose…" is
        // told by the item's.
        if (HIViewRef popup = Control(4)) {
            // Items count from 1. With no menu, or a value of 0, the item's command is not asked
            // for and the current choice is saved instead.
            MenuRef menu = GetControlPopupMenuHandle(popup);
            const SInt32 item = GetControl32BitValue(popup);
            if (menu != nullptr && item >= 1 &&
                MyGetMenuItemCommandID(menu, MenuItemIndex(item)) == kFileConverterChooseCommand)
                ChooseFileConverter(popup);
            else
                SaveFileConverterPopupChoice(popup);
        }
        return true;
    case 'Pewb':
        // Stored, and the command goes on.
        StoreCheckBox(command, "EditWithBinary");
        // The result is the base class's, so this command may be reported as unhandled although
        // the preference is already stored.
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}
