// The text-entry sheet and dialog: one line of text (or two) asked for in a
// window made from a nib, prefilled by the caller, with an OK button enabled
// only while the entry is acceptable and a Cancel button. Controls
// ('ENTR', 1) OK (command 'ok  '), ('ENTR', 3) the first field, ('ENTR', 4)
// the second; Cancel sends 'not!'. Texts are read cut to 2502 bytes.
//
// As a sheet the answer reaches the parent in ChildSheetClosed, under the
// code it was shown with, where it must be read with GetEntrySheetText (the
// sheet is destroyed right after). As a dialog the answer is returned; the
// dialog may be run from a cooperative thread (the modal run is the main
// fiber's).
#pragma once

#include "macbinary/SafeString.h"
#include "toolkit/MyWindow.h"

using EntryValidator1 = Boolean (*)(const SafeString& text);
using EntryValidator2 = Boolean (*)(const SafeString& text1, const SafeString& text2);

inline constexpr ControlID kEntryOKButtonID = {'ENTR', 1};
inline constexpr ControlID kEntryField1ID = {'ENTR', 3};
inline constexpr ControlID kEntryField2ID = {'ENTR', 4};

class EntryWindow : public MyWindow {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    virtual Boolean IsEntryValid();
    // On failure the object is gone (as CreateFromNib leaves it).
    virtual OSStatus CreateEntry(const SafeString& nibName, const SafeString& windowName, SInt32 mode,
                                 const SafeString& text1, const SafeString& text2, EntryValidator1 validator1,
                                 EntryValidator2 validator2);
    // The text is emptied, then the first field's text when accepted.
    virtual Boolean GetResult(SafeString& text);
    virtual Boolean GetResults(SafeString& text1, SafeString& text2);
    virtual void UpdateOKButton();

protected:
    SInt32 mode = 1;
    Boolean accepted = false;
    EntryValidator1 validator1 = nullptr;
    EntryValidator2 validator2 = nullptr;
};

// The validator of every one-field use.
Boolean EntryTextNotEmpty(const SafeString& text);

// A one-field sheet on the parent; 0 when shown.
OSStatus RunEntrySheet(const SafeString& nibName, const SafeString& windowName, const SafeString& initial,
                       MyWindow* parent, OSType code);
// Inside the parent's ChildSheetClosed: true and the text after OK, false and
// an empty text after Cancel.
Boolean GetEntrySheetText(MyWindow* sheet, SafeString& text);
// A one-field modal dialog; false (the text unchanged) when it cannot open.
Boolean RunEntryDialog(const SafeString& nibName, const SafeString& windowName, SafeString& text);

OSStatus RunEntrySheet2(const SafeString& nibName, const SafeString& windowName, const SafeString& text1,
                        const SafeString& text2, EntryValidator2 validator, MyWindow* parent, OSType code);
Boolean GetEntrySheetTexts(MyWindow* sheet, SafeString& text1, SafeString& text2);
Boolean RunEntryDialog2(const SafeString& nibName, const SafeString& windowName, SafeString& text1,
                        SafeString& text2, EntryValidator2 validator);
