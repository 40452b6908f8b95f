// The ignore-list sheet: edits one of the ignore lists (the names left out
// of listings, of transfers or of mirrors), regular expressions one a line,
// for host "DEFAULT". While the user types, each line is compiled and the
// list tried on a test name; the outcome says what the list does with it,
// names the first line that does not compile, and OK is enabled only for a
// list whose every line compiles and that leaves at least one of the
// sample names alone. OK stores the text; Cancel stores nothing; "Default"
// puts the built-in list back into the field (stored only with OK).
// Main thread.
#pragma once

#include "toolkit/MyWindow.h"

#include <string>

inline constexpr OSType kIgnoredSignature = 'Ignd';
enum : SInt32 { kIgnoredPatternField = 2, kIgnoredTestName = 4, kIgnoredOutcome = 5, kIgnoredOKButton = 8 };
enum : MenuCommand { kIgnoredDefaultCommand = 'IgDf' };

// The list kinds: which outcome text a name that is not matched shows.
enum : SInt32 { kIgnoreListings = 0, kIgnoreTransfers = 1, kIgnoreMirrors = 2 };

class IgnoredSheetWindow : public MyWindow {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    // On failure the object is gone.
    virtual OSStatus InitWithPreference(const SafeString& key, SInt32 kind);
    // Shows the outcome and enables OK; whether the list may be stored.
    virtual Boolean ValidateIgnorePattern();

private:
    String255 key;
    SInt32 kind = kIgnoreListings;
};

// The outcome of a list on a test name and whether OK applies: the text of
// the patterns (lines of LF or CR), the list kind, the name.
Boolean DescribeIgnoreList(const SafeString& patterns, SInt32 kind, const SafeString& testName,
                           std::string& outcome);

// The sheet for the key on the parent; it beeps when it cannot be made.
void NewIgnoredSheetWindow(const SafeString& key, SInt32 kind, MyWindow* parent);
