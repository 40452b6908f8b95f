/*
 * Turns diagnostic text into lines and sends them along one of two routes. Failure reports and
 * emergency notices go through DebugString to standard output, while log lines go to whatever
 * procedure DebugLineOutput holds at that moment. HoldDebugLine fits that slot and queues lines
 * under a lock until ReleaseHeldDebugLines passes them on. The SafeString forms just forward to
 * the string_view ones.
 */
#include "core/MyDiagnostics.h"

#include "CarbonCore/AlertSound.h"
#include "CarbonCore/Debugging.h"
#include "CarbonCore/Notification.h"
#include "CoreFoundation/CFBundle.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

std::atomic<DebugLineProc> DebugLineOutput{nullptr};

namespace {

std::mutex gHeldLinesLock;
std::vector<std::string> gHeldLines;
constexpr size_t kHeldLinesLimit = 256;

} // namespace

// Copies the bytes, so the caller's buffer need not outlive the call. Nil or empty input adds
// nothing.
void HoldDebugLine(const void* bytes, SInt32 length) {
    if (bytes == nullptr || length <= 0)
        return;
    std::lock_guard<std::mutex> guard(gHeldLinesLock);
    if (gHeldLines.size() < kHeldLinesLimit)
        gHeldLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}

void ReleaseHeldDebugLines(DebugLineProc out) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(gHeldLinesLock);
        // The lines are swapped out under the lock and handed on after it is released. An output
        // that logs again through HoldDebugLine would otherwise wait for a lock its own thread
        // holds. With a nil output the lines are simply discarded.
        lines.swap(gHeldLines);
    }
    if (out == nullptr)
        return;
    for (const std::string& line : lines)
        out(line.data(), SInt32(line.size()));
}

void DebugString(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed before Debugger is called, so the line is already visible if execution stops there.
    std::fflush(stdout);
    Debugger();
}

void DebugString(const SafeString& text) {
    DebugString(text.View());
}

void DebugStop() {}

void ReportFailure(std::string_view place, OSStatus status) {
    std::string line = "Failure: ";
    line += place;
    line += " Error: ";
    line += std::to_string(status);
    DebugString(line);
}

void ReportFailure(const SafeString& place, OSStatus status) {
    ReportFailure(place.View(), status);
}

void ReportFailureText(std::string_view text) {
    std::string line = "Failure: ";
    line += text;
    DebugString(line);
    AlertSoundPlay();
}

void ReportFailureText(const SafeString& text) {
    ReportFailureText(text.View());
}

void DebugLogLine(std::string_view text) {
    // Loaded once, so the pointer tested is the one called even if another thread changes the
    // output in between.
    DebugLineProc out = DebugLineOutput.load();
    if (!out)
        return;
    std::string line(text);
    line += '\r';
    out(line.data(), SInt32(line.size()));
}

void DebugLogLine(const SafeString& text) {
    DebugLogLine(text.View());
}

void GetApplicationName(SafeString& name) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFTypeRef value = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleName")) : nullptr;
    // A property list value can be of any type, so it is checked before the cast.
    if (value && CFGetTypeID(value) == CFStringGetTypeID() &&
        CFStringToPascalString(static_cast<CFStringRef>(value), name) > 0)
        return;
    // Without its bundle information the program still names itself, so that
    // a start-up failure caused by a broken installation can be told apart.
    name.Assign("Varnlode");
}

void EmergencyNotify(std::string_view text) {
    std::string debugLine = "Varnlode EmergencyNotify: ";
    debugLine += text;
    DebugString(debugLine);

    String255 message;
    GetApplicationName(message);
    message += ": ";
    // String255 cuts the message: after "Varnlode: ", 10 bytes, 245 bytes of the text remain. The
    // debug line above is built separately and stays whole.
    message.Append(text);

    NMRecPtr request = nullptr;
    if (MyNewPtrClear(sizeof(NMRec), request) != noErr) {
        ReportFailureText("EmergencyNotify");
        return;
    }
    request->qType = nmType;
    request->nmMark = 0;
    request->nmIcon = nullptr;
    request->nmSound = nullptr;
    request->nmResp = nullptr;
    // Without memory for the text the request is still installed, with a nil string.
    if (NewStr255Ptr(message, request->nmStr) != noErr) {
        request->nmStr = nullptr;
        ReportFailureText("EmergencyNotify3");
    }
    // The installed request belongs to the notification queue from now on.
    if (NMInstall(request) != noErr)
        ReportFailureText("EmergencyNotify2");
}

void EmergencyNotify(const SafeString& text) {
    EmergencyNotify(text.View());
}
