// The simple input window: a modal window that asks for one line of text
// with a title, a message, an optional proposed value and, when given, its
// own titles for OK and Cancel. Nib "SimpleInput", window "SimpleInput":
// ('VLsi', 1) the message, 2 the field (focused), 3 OK ('ok  '), 4 Cancel
// ('not!'). RunSimpleInputWindow may be called from a worker's cooperative
// thread: the modal run happens on the main fiber while the caller waits.
#pragma once

#include "CoreFoundation/CFString.h"
#include "toolkit/MyWindow.h"

class VLSimpleInputWindow : public MyWindow {
public:
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    // Texts 2 to 4 may be nil (the nib's own then stay); every control must
    // exist. On any failure the object is gone.
    virtual OSStatus Create(CFStringRef title, CFStringRef text1, CFStringRef text2, CFStringRef text3,
                            CFStringRef text4);
    // True when accepted and the field's text was copied (the caller
    // releases it).
    virtual Boolean GetResult(CFStringRef& text);

protected:
    Boolean accepted = false;
};

// True and a new string (the caller releases it) when the user confirmed;
// false and the text untouched otherwise, or when the window cannot open.
Boolean RunSimpleInputWindow(CFStringRef title, CFStringRef text1, CFStringRef text2, CFStringRef text3,
                             CFStringRef text4, CFStringRef& text);
