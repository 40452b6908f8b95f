/*
 * Loads a list of name patterns from a preference, checks it as it is edited, and stores it back.
 * NewIgnoredSheetWindow creates the sheet and InitWithPreference fills it; from then on a text
 * change runs ValidateIgnorePattern, which hands both fields to DescribeIgnoreList and sets the
 * outcome text and the OK button from its answer. DescribeIgnoreList needs no window: it works
 * from its arguments and the string tables. Text goes through WithLF both on its way into the
 * pattern field and on its way to the preference.
 */
#include "windows/IgnoredSheetWindow.h"

#include "core/MyRegex.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/Preferences.h"
#include "protocols/listing/ListingParser.h"
#include "toolkit/MyEditText.h"

#include <string>

#include "CarbonCore/AlertSound.h"

#include <new>
#include <string>

namespace {

constexpr MenuCommand kOKCommand = 'ok  ';
constexpr MenuCommand kCancelCommand = 'not!';
const CFStringRef kFrameName = CFSTR("com.tamvoro.varnlode.ignore");
const String255 kIgnoredDefaultHost("DEFAULT");

// Outcome texts (table 710) and the sample names (table 711).
enum : SInt32 {
    kOutcomeTable = 710,
    kSampleTable = 711,
    // Texts 1 to 3 belong to the three list kinds in order. The kind is added to this number, so
    // they must stay consecutive.
    kNotMatchedListings = 1,
    kDoesNotCompile = 4,
    kMatchFailed = 5,
    kMatched = 6,
    kMatchesEverything = 7,
};

std::string TableText(SInt32 table, SInt32 index) {
    String2502 text;
    GetTableString(text, table, index);
    return text.Str();
}

// The lines in LF form: what is stored, whatever the field gave.
std::string WithLF(const SafeString& text) {
    std::string s(text.View());
    // A CR before an LF is erased, which moves the LF to position i, and the loop then steps past
    // it; a lone CR becomes an LF. So "a\r\nb\rc" ends as "a\nb\nc", with no empty line added.
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n')
                s.erase(i, 1);
            else
                s[i] = '\n';
        }
    return s;
}

} // namespace

Boolean DescribeIgnoreList(const SafeString& patterns, SInt32 kind, const SafeString& testName,
                           std::string& outcome) {
    const std::string lines = WithLF(patterns);
    // Each line on its own, as the lists are used: the first that does not
    // compile is named, with what the compiler says.
    size_t start = 0;
    // Blank lines are skipped but still counted, so the number is the line as seen in the field:
    // for "a", an empty line and "(", it is 3. The test is <= because start may equal the size
    // after a trailing LF; substr still accepts that and gives an empty line.
    for (SInt32 number = 1; start <= lines.size(); number++) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        const std::string line = lines.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        // The group keeps an alternation such as "a|b" together as one unit.
        const std::string wrapped = "(?:" + line + ")";
        CompiledRegex alone = RegexCompile(wrapped.c_str(), kRegexDotAll | kRegexDollarEndOnly);
        if (alone == nullptr) {
            outcome = TableText(kOutcomeTable, kDoesNotCompile);
            // The table text marks the place of the line number with ^1. A text without the mark
            // is shown as it stands.
            const size_t mark = outcome.find("^1");
            if (mark != std::string::npos)
                outcome.replace(mark, 2, std::to_string(number));
            return false;
        }
        SafeFreeRegex(alone);
    }
    CompiledRegex list = CompileIgnoreList(String2502(lines));
    // A list with no pattern leaves every name alone.
    const SInt32 result = list != nullptr ? RegexExecString(list, 0, testName) : kRegexNoMatch;
    Boolean valid = false;
    // No match has to be tested before the negative results, so that only the other negative
    // values count as a failed match.
    if (result == kRegexNoMatch) {
        // Kind 2 gives text 1 + 2 = 3; a kind outside 0 to 2 falls back to text 1. A list that
        // leaves the test name alone is valid at once, without trying the samples.
        outcome = TableText(kOutcomeTable, kNotMatchedListings + (kind >= 0 && kind <= 2 ? kind : 0));
        valid = true;
    } else if (result < 0) {
        // Too much backtracking on the name is as bad as a pattern that does
        // not compile: every listed name would cost as much.
        outcome = TableText(kOutcomeTable, kMatchFailed);
    } else {
        outcome = TableText(kOutcomeTable, kMatched);
        // The test name matched, so the samples decide whether the list hides everything. The
        // first sample left alone makes it valid. A list of ".*" matches them all, reaches the
        // empty text that ends the table, gets the extra sentence and stays invalid. The table
        // must therefore end in an empty text.
        for (SInt32 i = 1;; i++) {
            const std::string sample = TableText(kSampleTable, i);
            if (sample.empty()) {
                outcome += TableText(kOutcomeTable, kMatchesEverything);
                break;
            }
            const SInt32 r = RegexExecString(list, 0, String255(sample));
            if (r == kRegexNoMatch) {
                valid = true;
                break;
            }
            if (r < 0 && r != kRegexNoMatch) {
                outcome = TableText(kOutcomeTable, kMatchFailed);
                break;
            }
        }
    }
    SafeFreeRegex(list);
    return valid;
}

// The key and kind are kept first: validation below needs the kind, and OK later stores under the
// key. After a failed creation no member may be touched, so the error is returned at once.
OSStatus IgnoredSheetWindow::InitWithPreference(const SafeString& theKey, SInt32 theKind) {
    key.Assign(theKey);
    kind = theKind;
    const OSStatus err = CreateFromNib(String255("Preferences"), String255("Ignored"), nullptr);
    if (err != noErr)
        return err;
    String2502 text;
    GetPrefString(kIgnoredDefaultHost, key, text);
    const ControlID field{kIgnoredSignature, kIgnoredPatternField};
    const ControlID name{kIgnoredSignature, kIgnoredTestName};
    SetControlTextString(field, String2502(WithLF(text)));
    InstallEditTextFilters(field);
    SetControlTextString(name, String255("varnlode.txt"));
    InstallEditTextFilters(name);
    SetFocus(field, kControlEditTextPart);
    // Run once by hand so that the outcome and the OK button fit the loaded list before the user
    // types anything.
    ValidateIgnorePattern();
    SetFrameAutosaveName(kFrameName);
    return noErr;
}

// Both fields are read afresh on each call, so the answer holds for what the sheet shows now and
// no earlier result is kept.
Boolean IgnoredSheetWindow::ValidateIgnorePattern() {
    String2502 patterns;
    String255 name;
    GetControlTextString(ControlID{kIgnoredSignature, kIgnoredPatternField}, patterns);
    GetControlTextString(ControlID{kIgnoredSignature, kIgnoredTestName}, name);
    std::string outcome;
    const Boolean valid = DescribeIgnoreList(patterns, kind, name, outcome);
    SetControlTextString(ControlID{kIgnoredSignature, kIgnoredOutcome}, String2502(outcome));
    SetControlEnabled(ControlID{kIgnoredSignature, kIgnoredOKButton}, valid);
    return valid;
}

OSStatus IgnoredSheetWindow::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // The field is not looked at, because a change of the patterns and a change of the test name
    // both alter the outcome.
    if (GetEventClass(event) == kEventClassTextField && GetEventKind(event) == kEventTextDidChange) {
        ValidateIgnorePattern();
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

Boolean IgnoredSheetWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kOKCommand: {
        // Only a list that passed the checks is stored, whatever sent OK.
        if (!ValidateIgnorePattern())
            return true;
        String2502 patterns;
        GetControlTextString(ControlID{kIgnoredSignature, kIgnoredPatternField}, patterns);
        // The text is stored as typed apart from its line ends, blank lines included.
        SetPrefString(kIgnoredDefaultHost, key, String2502(WithLF(patterns)));
        Dismiss();
        return true;
    }
    case kCancelCommand:
        Dismiss();
        return true;
    case kIgnoredDefaultCommand: {
        String2502 text;
        // Same key as the stored list, but read from the host that holds the built-in values. The
        // preference itself is not written here.
        GetPrefString(String255("VARNLODE-DEFAULT"), key, text);
        const ControlID field{kIgnoredSignature, kIgnoredPatternField};
        SetControlTextString(field, String2502(WithLF(text)));
        SetFocus(field, kControlEditTextPart);
        // The replaced text needs its own check, or OK would still reflect the list that was there
        // before.
        ValidateIgnorePattern();
        return true;
    }
    default:
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
}

void NewIgnoredSheetWindow(const SafeString& key, SInt32 kind, MyWindow* parent) {
    auto* sheet = new (std::nothrow) IgnoredSheetWindow;
    // Both conditions share one exit; deleting a null pointer does nothing, so it serves a failed
    // allocation as well as an absent parent.
    if (sheet == nullptr || parent == nullptr) {
        delete sheet;
        AlertSoundPlay();
        return;
    }
    // A sheet that could not be made has freed itself.
    if (sheet->InitWithPreference(key, kind) != noErr) {
        AlertSoundPlay();
        return;
    }
    if (sheet->ShowSheet(parent, 'wind') != noErr) {
        // Unlike after a failed InitWithPreference, the window still exists here and has to be
        // destroyed by the caller.
        sheet->Destroy();
        AlertSoundPlay();
    }
}
