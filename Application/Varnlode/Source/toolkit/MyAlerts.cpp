/*
 * Turns an entry of a property-list table into an alert record and shows it as a modal alert or as
 * a window's sheet. Both ways take the record through InitAlertRecord, LoadAlertRecord and
 * DisposeAlertRecord in that order, and reach the window system through gWindows, which has to be
 * installed first. ShowAlert sorts its callers: the main thread runs CleverAlert directly, a
 * cooperative thread leaves a request to a timer and yields until the answer is in, and a caller
 * without a thread ID gets the failure answer.
 */
#include "toolkit/MyAlerts.h"

#include "CarbonCore/AlertSound.h"
#include "CoreFoundation/CFDictionary.h"
#include "Threads/Threads.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyProcesses.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyBundleResources.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyTimers.h"

namespace {

constexpr SInt32 kAlertModule = -28;
constexpr OSStatus kCFObjectErr = -4960;

// Set between AlertStartup and AlertShutdown and null otherwise; ShowAlertSheet then passes the
// plain function instead.
EventHandlerUPP gSheetCommandUPP = nullptr;
// All null until InstallAlertWindowProcedures copies a table in, so the code tests for a null
// entry before it starts an alert or a sheet.
AlertWindowProcedures gWindows = {};

// Sits on the sheet's window. Commands other than 'clos' are answered eventNotHandledErr so that
// they travel on to other handlers; noErr for 'clos' ends its way here.
OSStatus SheetCommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command;
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    if (command.commandID != 'clos')
        return eventNotHandledErr;
    // Closing now would leave the alert's answer unheard: the Close that
    // tried it is greyed while the sheet is up, and goes no further.
    if (gWindows.setCommandSourceEnabled)
        gWindows.setCommandSourceEnabled(command, false);
    return noErr;
}

OSStatus AlertStartup(SInt32& module) {
    module = kAlertModule;
    gSheetCommandUPP = NewEventHandlerUPP(SheetCommandHandler);
    return noErr;
}

void AlertShutdown() {
    DisposeEventHandlerUPP(gSheetCommandUPP);
    gSheetCommandUPP = nullptr;
}

CFStringRef MakeString(const SafeString& s) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(s, cf);
    return cf;
}

// Replaces every `marker` by `value`, scanning once from the start and going
// on after each inserted text.
void ReplaceAll(CFMutableStringRef text, CFStringRef marker, CFStringRef value) {
    if (text == nullptr || marker == nullptr || value == nullptr)
        return;
    CFIndex from = 0;
    for (;;) {
        // The length is read anew each round because a replacement changes it. Going on after the
        // inserted text also ends the loop when the value contains the marker: "^1" put in for
        // "^1" is not found again.
        CFIndex length = CFStringGetLength(text);
        CFRange found;
        if (from > length ||
            !CFStringFindWithOptions(text, marker, CFRangeMake(from, length - from), 0, &found))
            return;
        CFStringReplace(text, found, value);
        from = found.location + CFStringGetLength(value);
    }
}

void ReplaceParameters(CFMutableStringRef text, const SafeString& p1, const SafeString& p2,
                       const SafeString& p3) {
    const SafeString* params[] = {&p1, &p2, &p3};
    const char* markers[] = {"^1", "^2", "^3"};
    // The three passes run one after the other over the same text, so a marker brought in by an
    // early parameter is replaced by a later pass. "^2^1^3" with "^3", "^1" and "z" becomes
    // "^2^3^3", then "^1^3^3", then "^1zz".
    for (int i = 0; i < 3; ++i) {
        CFStringRef marker = MakeString(String255(markers[i]));
        CFStringRef value = MakeString(*params[i]);
        ReplaceAll(text, marker, value);
        if (marker != nullptr)
            CFRelease(marker);
        if (value != nullptr)
            CFRelease(value);
    }
}

// The string still belongs to the dictionary: a caller that keeps it past the dictionary's release
// has to retain or copy it. A value of another type counts as absent.
CFStringRef StringValue(CFDictionaryRef entry, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(entry, k);
    CFRelease(k);
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                         : nullptr;
}

// Only the key counts, not its value: an entry with "Beep" set to false still beeps.
bool Present(CFDictionaryRef entry, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    bool present = CFDictionaryContainsKey(entry, k);
    CFRelease(k);
    return present;
}

// A null source gives an empty string, so a missing "Error" or "Explanation" is loaded as empty
// text and not as null. The capacity 0 sets no limit on the length, which the parameters may
// increase.
CFMutableStringRef MutableCopyOf(CFStringRef s) {
    CFMutableStringRef copy = CFStringCreateMutable(nullptr, 0);
    if (copy != nullptr && s != nullptr)
        CFStringAppend(copy, s);
    return copy;
}

// A request handed from a waiting thread to the main fiber; the texts are
// cut between whole characters.
struct AlertRequest {
    SafeStr<255> table, key, p1, p2, p3;
    // 0 means not answered yet; ShowAlert waits for it to change.
    SInt32 result = 0;
};

// The way through a CFString makes the cut fall between characters. With two-byte characters, 400
// bytes are cut to 254, or 127 characters, since the 128th would need byte 256.
void CutWhole(const SafeString& from, SafeString& to) {
    CFStringRef cf = MakeString(from);
    CFStringToPascalString(cf, to);
    if (cf != nullptr)
        CFRelease(cf);
}

// Runs on the main fiber. The result is written last, and its change from 0 is what lets the
// waiting thread go on.
void RunRequest(EventLoopTimerRef, void* data) {
    auto* request = static_cast<AlertRequest*>(data);
    request->result = CleverAlert(request->table, request->key, request->p1, request->p2, request->p3);
}

} // namespace

void InstallAlertWindowProcedures(const AlertWindowProcedures& procedures) {
    gWindows = procedures;
}

// Has to come before LoadAlertRecord, which sets only what the entry names, and before
// DisposeAlertRecord, which releases whatever the text fields hold. Without installed window
// procedures the parameters stay zeroed.
void InitAlertRecord(AlertRecord& record) {
    record.kind = kAlertStopAlert;
    record.beep = false;
    record.errorText = nullptr;
    record.explanation = nullptr;
    record.params = AlertStdCFStringAlertParamRec{};
    if (gWindows.getStandardAlertDefaultParams)
        gWindows.getStandardAlertDefaultParams(&record.params, kStdCFStringAlertVersionOne);
}

void DisposeAlertRecord(AlertRecord& record) {
    SafeCFRelease(record.errorText);
    SafeCFRelease(record.explanation);
    SafeCFRelease(record.params.defaultText);
    SafeCFRelease(record.params.cancelText);
    SafeCFRelease(record.params.otherText);
    // Cleared so that disposing of the record again does not release the same texts twice.
    record.errorText = record.explanation = nullptr;
    record.params.defaultText = record.params.cancelText = record.params.otherText = nullptr;
}

OSStatus LoadAlertRecord(const SafeString& table, const SafeString& key, const SafeString& p1,
                         const SafeString& p2, const SafeString& p3, AlertRecord& record) {
    SafeStr<255> file;
    file = table;
    file += ".plist";
    CFDictionaryRef alerts = nullptr;
    OSStatus err = ReadDictionaryResource(file, alerts);
    if (err != noErr)
        return err;
    CFStringRef keyString = MakeString(key);
    CFTypeRef value = keyString != nullptr ? CFDictionaryGetValue(alerts, keyString) : nullptr;
    if (keyString != nullptr)
        CFRelease(keyString);
    // Up to here the record is untouched, so after a failure its texts are still those of
    // InitAlertRecord and the caller can dispose of it as usual.
    if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        CFRelease(alerts);
        return kCFObjectErr;
    }
    auto entry = static_cast<CFDictionaryRef>(value);
    // The order of the tests decides when an entry names several kinds: stop comes before note,
    // note before caution. "PlainAlert" is shown as a caution alert, and an entry without a kind
    // as a stop alert.
    record.kind = Present(entry, "StopAlert")      ? kAlertStopAlert
                  : Present(entry, "NoteAlert")    ? kAlertNoteAlert
                  : Present(entry, "CautionAlert") ? kAlertCautionAlert
                  : Present(entry, "PlainAlert")   ? kAlertCautionAlert
                                                   : kAlertStopAlert;
    record.beep = Present(entry, "Beep");
    record.params.position = kWindowAlertPositionMainScreen;
    // The main screen is both the fallback and the strongest key; after it the parent window wins
    // over the parent window's screen.
    if (!Present(entry, "PositionMainScreen")) {
        if (Present(entry, "PositionParentWindow"))
            record.params.position = kWindowAlertPositionParentWindow;
        else if (Present(entry, "PositionParentWindowScreen"))
            record.params.position = kWindowAlertPositionParentWindowScreen;
    }
    // Retained because the table is released at the end while the record lives on;
    // DisposeAlertRecord gives the reference back.
    if (CFStringRef s = StringValue(entry, "Default")) {
        record.params.defaultText = static_cast<CFStringRef>(CFRetain(s));
        record.params.defaultButton = kAlertStdAlertOKButton;
    }
    // Read before "CancelIsDefault", which takes effect only when there is a Cancel text.
    if (CFStringRef s = StringValue(entry, "Cancel")) {
        record.params.cancelText = static_cast<CFStringRef>(CFRetain(s));
        record.params.cancelButton = kAlertStdAlertCancelButton;
    }
    // A question whose answer destroys (a removal) waits on Return for
    // Cancel; its confirming button stays button 1.
    if (record.params.cancelText != nullptr && Present(entry, "CancelIsDefault"))
        record.params.defaultButton = kAlertStdAlertCancelButton;
    if (CFStringRef s = StringValue(entry, "Other"))
        record.params.otherText = static_cast<CFStringRef>(CFRetain(s));
    record.errorText = MutableCopyOf(StringValue(entry, "Error"));
    record.explanation = MutableCopyOf(StringValue(entry, "Explanation"));
    ReplaceParameters(record.errorText, p1, p2, p3);
    ReplaceParameters(record.explanation, p1, p2, p3);
    CFRelease(alerts);
    return noErr;
}

// Needs the main fiber, since the alert runs in here until it is answered. Each step is taken only
// while err is noErr, so every failure arrives at the one exit below with the record disposed of.
SInt16 CleverAlert(const SafeString& table, const SafeString& key, const SafeString& p1, const SafeString& p2,
                   const SafeString& p3) {
    AlertRecord record;
    InitAlertRecord(record);
    OSStatus err = LoadAlertRecord(table, key, p1, p2, p3, record);
    DialogRef alert = nullptr;
    if (err == noErr && !gWindows.createStandardAlert)
        err = unimpErr;
    // An empty explanation is passed as null, as no explanation at all.
    if (err == noErr)
        err = gWindows.createStandardAlert(
            record.kind, record.errorText,
            CFStringGetLength(record.explanation) > 0 ? record.explanation : nullptr, &record.params, &alert);
    DialogItemIndex hit = 0;
    if (err == noErr) {
        // The sound comes before the run, which returns only once the alert has been answered, but
        // after the creation, so an alert that could not be made stays silent.
        if (record.beep)
            AlertSoundPlay();
        err = gWindows.runStandardAlert(alert, nullptr, &hit);
    }
    DisposeAlertRecord(record);
    if (err != noErr) {
        ReportFailureText("CleverAlert");
        return kAlertFailureAnswer;
    }
    return SInt16(hit);
}

SInt16 ShowAlert(const SafeString& table, const SafeString& key, const SafeString& p1, const SafeString& p2,
                 const SafeString& p3) {
    ThreadID current = kNoThreadID;
    if (GetCurrentThread(&current) != noErr || current == kNoThreadID) {
        // Not a thread of ours (an MP task): the windows are not its to use.
        ReportFailureText("CleverAlert");
        return kAlertFailureAnswer;
    }
    if (IsMainThread())
        return CleverAlert(table, key, p1, p2, p3);
    // Lives on this thread's stack and is used by the main fiber through a pointer, so this
    // function must not return between installing the timer and the answer.
    AlertRequest request;
    CutWhole(table, request.table);
    CutWhole(key, request.key);
    CutWhole(p1, request.p1);
    CutWhole(p2, request.p2);
    CutWhole(p3, request.p3);
    TimerRecord timer{};
    InstallEventLoopTimerTicks(0, -1, RunRequest, &request, timer);
    // Without a timer nothing would ever run the request, and the loop below would not end.
    if (timer.timer == nullptr)
        return kAlertFailureAnswer;
    // Yielding lets the main fiber reach its event loop and the timer. A failure ends the wait
    // too, because CleverAlert answers it with 2, not 0.
    while (request.result == 0)
        MyYieldToAnyThread();
    RemoveTimer(timer);
    return SInt16(request.result);
}

SInt16 RunAlert(const SafeString& table, const SafeString& key, const SafeString& p1, const SafeString& p2,
                const SafeString& p3) {
    return ShowAlert(table, key, p1, p2, p3);
}

SInt16 ShowAlertNoParams(const SafeString& table, const SafeString& key) {
    SafeStr<1> empty;
    return ShowAlert(table, key, empty, empty, empty);
}

SInt16 RunAlertNoParams(const SafeString& table, const SafeString& key) {
    return ShowAlertNoParams(table, key);
}

OSStatus ShowAlertSheet(const SafeString& table, const SafeString& key, const SafeString& p1,
                        const SafeString& p2, const SafeString& p3, WindowRef parent, EventHandlerUPP handler,
                        void* userData) {
    AlertRecord record;
    InitAlertRecord(record);
    OSStatus err = LoadAlertRecord(table, key, p1, p2, p3, record);
    if (err != noErr) {
        DisposeAlertRecord(record);
        return err;
    }
    // Only this entry is tested; the calls below use the other sheet procedures untested, so a
    // table that brings this one has to bring them as well.
    if (!gWindows.createStandardSheet) {
        DisposeAlertRecord(record);
        return unimpErr;
    }
    DialogRef sheet = nullptr;
    err =
        gWindows.createStandardSheet(record.kind, record.errorText,
                                     CFStringGetLength(record.explanation) > 0 ? record.explanation : nullptr,
                                     &record.params, gWindows.getWindowEventTarget(parent), &sheet);
    WindowRef window = err == noErr ? gWindows.getDialogWindow(sheet) : nullptr;
    // Both handlers are in place before the sheet is shown, so that no button hit or close command
    // can come too early for them.
    if (err == noErr) {
        static const EventTypeSpec kHit = {kEventClassControl, kEventControlHit};
        err =
            InstallEventHandler(gWindows.getWindowEventTarget(window), handler, 1, &kHit, userData, nullptr);
    }
    if (err == noErr) {
        static const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};
        EventHandlerUPP upp = gSheetCommandUPP != nullptr ? gSheetCommandUPP : SheetCommandHandler;
        err = InstallEventHandler(gWindows.getWindowEventTarget(window), upp, 1, &kProcess, sheet, nullptr);
    }
    if (err == noErr)
        err = gWindows.showSheetWindow(window, parent);
    if (err == noErr && record.beep)
        AlertSoundPlay();
    // A sheet that was created but could not be fitted with its handlers or shown is taken down
    // here, before the error is answered.
    if (err != noErr && sheet != nullptr)
        gWindows.disposeDialog(sheet);
    DisposeAlertRecord(record);
    return err;
}

// Only enters the pair in the registry; the handler's UPP exists once the registered startup has
// run.
void RegisterAlertStartup() {
    RegisterStartupShutdown(AlertStartup, AlertShutdown);
}
