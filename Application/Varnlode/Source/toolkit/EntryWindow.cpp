/*
 * Runs the text-entry window in two forms, with one field or two, as a sheet or as a modal dialog.
 * The Run functions build the window through CreateEntry, which stores the mode and validators,
 * fills the fields and sets the OK button. Each text change then comes in through HandleEvent and
 * sets the button again. OK and Cancel only record the accepted flag and dismiss the window. The
 * texts stay in the controls, so a caller must read them before the window is destroyed.
 */
#include "toolkit/EntryWindow.h"

#include "toolkit/MyEditText.h"

#include <new>

namespace {

using EntryText = SafeStr<2502>;

constexpr MenuCommand kOKCommand = 'ok  ';
constexpr MenuCommand kCancelCommand = 'not!';

// Returns null instead of throwing when memory runs out, which the Run functions turn into
// memFullErr or false.
EntryWindow* NewEntryWindow() {
    return new (std::nothrow) EntryWindow;
}

} // namespace

OSStatus EntryWindow::CreateEntry(const SafeString& nibName, const SafeString& windowName, SInt32 theMode,
                                  const SafeString& text1, const SafeString& text2, EntryValidator1 v1,
                                  EntryValidator2 v2) {
    OSStatus err = CreateFromNib(nibName, windowName, nullptr);
    if (err != noErr)
        return err;
    // A text change event calls the validators through HandleEvent, so the mode and validators are
    // stored before a field is filled.
    mode = theMode;
    validator1 = v1;
    validator2 = v2;
    accepted = false;
    InstallEditTextFilters(kEntryField1ID);
    SetControlTextString(kEntryField1ID, text1);
    // With mode 1 the second field is left alone, so a one-field nib need not contain it.
    if (mode > 1) {
        InstallEditTextFilters(kEntryField2ID);
        SetControlTextString(kEntryField2ID, text2);
    }
    SetFocus(kEntryField1ID, kControlEditTextPart);
    // Comes after both fields are filled, since it validates what the controls hold: an empty
    // initial text opens with OK disabled, a prefilled one with OK enabled.
    UpdateOKButton();
    Reposition(kWindowAlertPositionOnMainScreen);
    return noErr;
}

// Validates the current control texts with the validator for the mode. A null validator makes the
// entry invalid, so a caller that passes the wrong one for its mode gets an OK button that stays
// disabled.
Boolean EntryWindow::IsEntryValid() {
    EntryText text1;
    GetControlTextString(kEntryField1ID, text1);
    if (mode == 1)
        return validator1 != nullptr && validator1(text1);
    EntryText text2;
    GetControlTextString(kEntryField2ID, text2);
    return validator2 != nullptr && validator2(text1, text2);
}

void EntryWindow::UpdateOKButton() {
    SetControlEnabled(kEntryOKButtonID, IsEntryValid());
}

// The output is emptied before the flag is checked, so after Cancel the caller gets false and an
// empty text, whatever it passed in.
Boolean EntryWindow::GetResult(SafeString& text) {
    text.length = 0;
    if (accepted)
        GetControlTextString(kEntryField1ID, text);
    return accepted;
}

// Reads the second field too, so it belongs to windows created with mode 2.
Boolean EntryWindow::GetResults(SafeString& text1, SafeString& text2) {
    text1.length = 0;
    text2.length = 0;
    if (accepted) {
        GetControlTextString(kEntryField1ID, text1);
        GetControlTextString(kEntryField2ID, text2);
    }
    return accepted;
}

OSStatus EntryWindow::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassTextField && GetEventKind(event) == kEventTextDidChange) {
        // An edit in either field rechecks the whole entry, because a two-field validator may
        // depend on both texts.
        UpdateOKButton();
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

Boolean EntryWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kOKCommand:
        // The flag is set before Dismiss because a sheet's parent reads the result while the sheet
        // closes.
        accepted = true;
        Dismiss();
        return true;
    case kCancelCommand:
        accepted = false;
        Dismiss();
        return true;
    default:
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
}

// Counts bytes and does not trim: a text of two spaces has length 2 and is accepted.
Boolean EntryTextNotEmpty(const SafeString& text) {
    return text.length != 0;
}

OSStatus RunEntrySheet(const SafeString& nibName, const SafeString& windowName, const SafeString& initial,
                       MyWindow* parent, OSType code) {
    EntryWindow* sheet = NewEntryWindow();
    if (sheet == nullptr)
        return memFullErr;
    OSStatus err =
        sheet->CreateEntry(nibName, windowName, 1, initial, String255(""), EntryTextNotEmpty, nullptr);
    // A failed CreateEntry has already disposed of the object, so calling Destroy here would touch
    // freed memory. After a failed ShowSheet the object still exists and must be destroyed.
    if (err != noErr)
        return err;
    err = sheet->ShowSheet(parent, code);
    if (err != noErr)
        sheet->Destroy();
    return err;
}

// A null sheet or a window of another class fails the cast and gives false with an empty text, so
// a parent with several kinds of sheet may call this for each of them.
Boolean GetEntrySheetText(MyWindow* sheet, SafeString& text) {
    text.length = 0;
    auto* entry = dynamic_cast<EntryWindow*>(sheet);
    return entry != nullptr && entry->GetResult(text);
}

Boolean RunEntryDialog(const SafeString& nibName, const SafeString& windowName, SafeString& text) {
    EntryWindow* dialog = NewEntryWindow();
    // The failure path returns before GetResult runs, which is why the caller's text survives when
    // the dialog cannot open.
    if (dialog == nullptr ||
        dialog->CreateEntry(nibName, windowName, 1, text, String255(""), EntryTextNotEmpty, nullptr) != noErr)
        return false;
    dialog->DoModal();
    // Must come before Destroy, as the text is read from the dialog's own control. The same
    // variable served as the initial text, so Cancel leaves it empty.
    Boolean accepted = dialog->GetResult(text);
    dialog->Destroy();
    return accepted;
}

OSStatus RunEntrySheet2(const SafeString& nibName, const SafeString& windowName, const SafeString& text1,
                        const SafeString& text2, EntryValidator2 validator, MyWindow* parent, OSType code) {
    EntryWindow* sheet = NewEntryWindow();
    if (sheet == nullptr)
        return memFullErr;
    // Mode 2 uses only the two-text validator, so the one-text slot is null.
    OSStatus err = sheet->CreateEntry(nibName, windowName, 2, text1, text2, nullptr, validator);
    if (err != noErr)
        return err;
    err = sheet->ShowSheet(parent, code);
    if (err != noErr)
        sheet->Destroy();
    return err;
}

Boolean GetEntrySheetTexts(MyWindow* sheet, SafeString& text1, SafeString& text2) {
    text1.length = 0;
    text2.length = 0;
    auto* entry = dynamic_cast<EntryWindow*>(sheet);
    return entry != nullptr && entry->GetResults(text1, text2);
}

Boolean RunEntryDialog2(const SafeString& nibName, const SafeString& windowName, SafeString& text1,
                        SafeString& text2, EntryValidator2 validator) {
    EntryWindow* dialog = NewEntryWindow();
    if (dialog == nullptr ||
        dialog->CreateEntry(nibName, windowName, 2, text1, text2, nullptr, validator) != noErr)
        return false;
    dialog->DoModal();
    // Read while the controls still exist. After Cancel both texts come back empty.
    Boolean accepted = dialog->GetResults(text1, text2);
    dialog->Destroy();
    return accepted;
}
