/*
 * Moves text, passwords and selections between edit-text controls and Pascal strings, and keeps
 * single-line fields on one line. The text and password procedures share two helpers and differ
 * only in the data tag they pass. The key filter stops typed line ends, while the validation
 * procedure replaces those already in the text; both report through PostTextDidChange. That report
 * is queued, not sent, so a receiver reads the text after the change.
 */
#include "toolkit/MyEditText.h"

#include "CarbonCore/AlertSound.h"
#include "core/MyStrings.h"
#include "toolkit/MyEventParams.h"

#include <vector>

namespace {

// The length is set to 0 first, so a failed read or a missing string leaves an empty text, not the
// caller's old one.
void GetText(ControlRef control, ResType tag, SafeString& text) {
    text.length = 0;
    CFStringRef s = nullptr;
    if (GetControlData(control, 0, tag, sizeof s, &s, nullptr) != noErr || s == nullptr)
        return;
    CFStringToPascalString(s, text);
    // The control hands over a string that the caller has to release.
    CFRelease(s);
}

void SetText(ControlRef control, ResType tag, const SafeString& text) {
    CFStringRef s = nullptr;
    MyCFStringCreateWithPascalString(text, s);
    if (s == nullptr)
        return;
    SetControlData(control, 0, tag, sizeof s, &s);
    CFRelease(s);
}

} // namespace

void GetControlTextString(ControlRef control, SafeString& text) {
    GetText(control, kControlEditTextCFStringTag, text);
}

void SetControlTextString(ControlRef control, const SafeString& text) {
    SetText(control, kControlEditTextCFStringTag, text);
}

void GetControlPasswordString(ControlRef control, SafeString& text) {
    GetText(control, kControlEditTextPasswordCFStringTag, text);
}

void SetControlPasswordString(ControlRef control, const SafeString& text) {
    SetText(control, kControlEditTextPasswordCFStringTag, text);
}

OSStatus GetEditTextSelection(ControlRef control, SInt32& start, SInt32& end) {
    // The preset zeros are what callers see when the read fails without filling the record: no
    // selection, and at the start.
    ControlEditTextSelectionRec selection{0, 0};
    OSStatus err =
        GetControlData(control, 0, kControlEditTextSelectionTag, sizeof selection, &selection, nullptr);
    start = selection.selStart;
    end = selection.selEnd;
    return err;
}

Boolean EditTextHasSelection(ControlRef control) {
    SInt32 start = 0, end = 0;
    GetEditTextSelection(control, start, end);
    return start != end;
}

// Looks only at the lower end: a selection from 0 to 5 counts as well as a bare caret at 0.
Boolean IsEditTextSelectionAtStart(ControlRef control) {
    SInt32 start = 0, end = 0;
    GetEditTextSelection(control, start, end);
    return start == 0;
}

void SelectAllEditText(ControlRef control) {
    ControlEditTextSelectionRec selection{0, 32767};
    SetControlData(control, 0, kControlEditTextSelectionTag, sizeof selection, &selection);
}

void GetEditTextSelectedText(ControlRef control, SafeString& text) {
    text.length = 0;
    SInt32 start = 0, end = 0;
    if (GetEditTextSelection(control, start, end) != noErr || end <= start)
        return;
    CFStringRef s = nullptr;
    if (GetControlData(control, 0, kControlEditTextCFStringTag, sizeof s, &s, nullptr) != noErr ||
        s == nullptr)
        return;
    CFIndex length = CFStringGetLength(s);
    // Select-all sets the end to 32767, so the end is cut to the text's length: 4 to 32767 in a
    // text of 10 takes 6 characters. A start at or past the end of the text leaves the result
    // empty.
    if (start < length) {
        CFStringRef part = CFStringCreateWithSubstring(
            nullptr, s, CFRangeMake(start, std::min<CFIndex>(end, length) - start));
        CFStringToPascalString(part, text);
        if (part != nullptr)
            CFRelease(part);
    }
    CFRelease(s);
}

Boolean IsEditTextSingleLine(ControlRef control) {
    Boolean single = false;
    if (GetControlData(control, kControlEditTextPart, kControlEditTextSingleLineTag, sizeof single, &single,
                       nullptr) != noErr)
        return false;
    return single;
}

void InstallEditTextFilters(ControlRef control) {
    ControlKeyFilterUPP filter = EditTextKeyFilter;
    ControlEditTextValidationUPP validation = EditTextValidation;
    SetControlData(control, 0, kControlEditTextKeyFilterTag, sizeof filter, &filter);
    SetControlData(control, 0, kControlEditTextValidationProcTag, sizeof validation, &validation);
}

void PostTextDidChange(ControlRef control) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassTextField, kEventTextDidChange, GetCurrentEventTime(), 0, &event) !=
        noErr)
        return;
    // Without both parameters the event could not reach its receiver, so it is dropped unposted.
    if (SetEventParamControlRef(event, kEventParamDirectObject, control) != noErr ||
        SetEventParamEventTarget(event, kEventParamPostTarget, GetControlEventTarget(control)) != noErr) {
        ReleaseEvent(event);
        return;
    }
    PostEventToQueue(GetCurrentEventQueue(), event, kEventPriorityStandard);
    // The queue holds its own reference to the event.
    ReleaseEvent(event);
}

ControlKeyFilterResult EditTextKeyFilter(ControlRef control, SInt16*, SInt16* charCode, EventModifiers*) {
    // Comes before the test for blocked keys, so a blocked Return is reported as a change too.
    PostTextDidChange(control);
    if (IsEditTextSingleLine(control) && charCode != nullptr && (*charCode == 3 || *charCode == 13))
        return kControlKeyFilterBlockKey;
    return kControlKeyFilterPassKey;
}

Boolean JoinLinesWithHyphens(ControlRef control) {
    // The whole text, however long: a pasted text is never cut here.
    CFStringRef text = HIViewCopyText(control);
    if (text == nullptr)
        return false;
    std::vector<UniChar> chars(size_t(CFStringGetLength(text)));
    CFStringGetCharacters(text, CFRangeMake(0, CFIndex(chars.size())), chars.data());
    CFRelease(text);
    bool replaced = false;
    for (UniChar& c : chars) {
        // A NUL would end the text wherever it is handed on as a C string.
        if (c == 10 || c == 13 || c == 0) {
            c = '-';
            replaced = true;
        }
    }
    // Text that needed no change is not written back, and no sound is played.
    if (replaced) {
        CFStringRef joined = CFStringCreateWithCharacters(nullptr, chars.data(), CFIndex(chars.size()));
        if (joined != nullptr) {
            SetControlData(control, kControlEditTextPart, kControlEditTextCFStringTag, sizeof joined,
                           &joined);
            CFRelease(joined);
        }
        AlertSoundPlay();
    }
    return replaced;
}

void EditTextValidation(ControlRef control) {
    // Fields of several lines keep their breaks but still report the change. Joining comes first
    // so that the report finds the final text.
    if (IsEditTextSingleLine(control))
        JoinLinesWithHyphens(control);
    PostTextDidChange(control);
}
