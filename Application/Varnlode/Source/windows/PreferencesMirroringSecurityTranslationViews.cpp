// Three small panes: Mirroring (remounting net disks, deleting what is gone
// from the source), Security (how FTP uses TLS) and Translation (editing
// in binary, the line endings of text over the ssh-based protocols).
#include "windows/IgnoredSheetWindow.h"
#include "windows/PreferencesView.h"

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
    return noErr;
}

Boolean PreferencesSecurityView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                               UInt32 menuContext) {
    switch (command.commandID) {
    case 'PSaF':
        StoreCheckBox(command, "FTPTLSNotForAnonymous");
        return true;
    case 'PSuT':
        StoreIntegerPopup(3, "FTPUsesTLS");
        return true;
    case 'PSec':
        StoreIntegerPopup(4, "FTPTLSSecures");
        return true;
    case 'PSvc':
        StoreCheckBox(command, "FTPTLSVerifyCertificates");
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
    return noErr;
}

Boolean PreferencesTranslationView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                                  UInt32 menuContext) {
    switch (command.commandID) {
    case 'Psle':
        StoreUInt32Popup(3, "RemoteSFTPLineEndings");
        return true;
    case 'Pewb':
        // Stored, and the command goes on.
        StoreCheckBox(command, "EditWithBinary");
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}
