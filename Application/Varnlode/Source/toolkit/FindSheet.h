// The find sheet of the listings: the text to find (shared with the
// program's find scrap, so every window offers the last text searched for),
// whether finding wraps around at the end (the preference "FindWrapAround",
// on unless turned off) and a third option the listings use to select every
// match at once. Nib "Find", window "Find": ('Find', 1) the text, 2 the wrap
// box, 3 the third option; OK sends 'ok  ', Cancel 'not!'. A listing shows
// it with the code 'Find' and reads GetResult in ChildSheetClosed. Main OS
// thread only.
#pragma once

#include "macbinary/SafeString.h"
#include "toolkit/MyWindow.h"

inline constexpr OSType kFindSheetCode = 'Find';

class FindSheet : public MyWindow {
public:
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    // Loads and fills the sheet; on failure the object is gone.
    virtual OSStatus Create();
    // The accepted flag; the outputs are filled only when it is true.
    virtual Boolean GetResult(SafeString& text, Boolean& wrapAround, Boolean& thirdOption);

protected:
    Boolean accepted = false;
};

Boolean GetFindWrapAround();
