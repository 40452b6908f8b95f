/*
 * Builds a modal text prompt from a nib, runs it and hands back a copy of what was typed.
 * RunSimpleInputWindow drives the whole life: Create fills the controls, DoModal blocks until
 * HandleCommand dismisses the window, GetResult reads the field, and Destroy ends it. The accepted
 * flag carries the user's choice from the command handler to GetResult.
 */
#include "toolkit/SimpleInputWindow.h"

#include "HIToolbox/HIView.h"

#include <new>

namespace {

constexpr OSType kSignature = 'VLsi';

} // namespace

OSStatus VLSimpleInputWindow::Create(CFStringRef title, CFStringRef text1, CFStringRef text2,
                                     CFStringRef text3, CFStringRef text4) {
    accepted = false;
    OSStatus err = CreateFromNib(String255("SimpleInput"), String255("SimpleInput"), nullptr);
    if (err != noErr)
        return err;
    err = SetWindowTitleWithCFString(window, title);
    HIViewRef root = HIViewGetRoot(window);
    HIViewRef control = nullptr;
    if (err == noErr)
        err = HIViewFindByID(root, HIViewID{kSignature, 1}, &control);
    if (err == noErr)
        err = HIViewSetText(control, text1);
    CFStringRef texts[] = {text2, text3, text4};
    // Control n takes texts[n - 2], so text2 goes to control 2. The lookup runs even for a nil
    // text, which makes a missing control an error in that case too.
    for (SInt32 n = 2; n <= 4 && err == noErr; ++n) {
        err = HIViewFindByID(root, HIViewID{kSignature, n}, &control);
        if (err == noErr && texts[n - 2] != nullptr)
            err = HIViewSetText(control, texts[n - 2]);
    }
    if (err != noErr) {
        Destroy();
        return err;
    }
    SetFocus(ControlID{kSignature, 2}, kControlEditTextPart);
    return noErr;
}

Boolean VLSimpleInputWindow::GetResult(CFStringRef& text) {
    if (!accepted)
        return false;
    HIViewRef field = nullptr;
    if (HIViewFindByID(HIViewGetRoot(window), HIViewID{kSignature, 2}, &field) != noErr)
        return false;
    CFStringRef copy = HIViewCopyText(field);
    if (copy == nullptr)
        return false;
    text = copy;
    return true;
}

Boolean VLSimpleInputWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case 'ok  ':
        // Closing by 'not!' leaves the flag false, which is how GetResult tells the two apart.
        accepted = true;
        Dismiss();
        return true;
    case 'not!':
        Dismiss();
        return true;
    default:
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
}

Boolean RunSimpleInputWindow(CFStringRef title, CFStringRef text1, CFStringRef text2, CFStringRef text3,
                             CFStringRef text4, CFStringRef& text) {
    auto* input = new (std::nothrow) VLSimpleInputWindow;
    if (input == nullptr)
        return false;
    if (input->Create(title, text1, text2, text3, text4) != noErr)
        return false; // the window is gone already
    input->DoModal();
    // The text is read from the live control, so this must come before Destroy.
    Boolean answered = input->GetResult(text);
    input->Destroy();
    return answered;
}
