// The program's diagnostic outlets, none of which shows a dialog or changes
// the program's state: a debug line on standard output, the failure report of
// user-interface operations, the debug-log line that ends up in the
// transcript, and the emergency notification for a start-up that fails before
// any window can be shown.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

#include <atomic>
#include <string_view>

// Receives one debug-log line: its bytes and their count.
using DebugLineProc = void (*)(const void* bytes, SInt32 length);

// Where `DebugLogLine` sends its lines. Empty at start; the main routine
// installs its own output first thing, and the transcript installs its
// posting procedure once its log is open. Lines sent while it is empty are
// dropped.
extern std::atomic<DebugLineProc> DebugLineOutput;

// An output that keeps the lines sent before the transcript opens (at most
// 256 of them; later ones are dropped), so that a normal start writes
// nothing on the terminal: the transcript takes them when it opens, and a
// start that fails before it writes them where the caller asks.
void HoldDebugLine(const void* bytes, SInt32 length);
// Hands the held lines, oldest first, to `out` and forgets them.
void ReleaseHeldDebugLines(DebugLineProc out);

// Writes the text and a line end to standard output, flushes it, then calls
// `Debugger` (which stops only when a debugger is attached).
void DebugString(const SafeString& text);
void DebugString(std::string_view text);

// The placeholder that unfinished operations call before they return.
void DebugStop();

// Writes "Failure: <place> Error: <status>" through DebugString; `place` names
// the failing operation, e.g. "MyWindow.Close".
void ReportFailure(const SafeString& place, OSStatus status);
void ReportFailure(std::string_view place, OSStatus status);

// Writes "Failure: <text>" through DebugString and plays the alert sound.
void ReportFailureText(const SafeString& text);
void ReportFailureText(std::string_view text);

// Appends a carriage return to the text and hands its bytes to
// DebugLineOutput.
void DebugLogLine(const SafeString& text);
void DebugLogLine(std::string_view text);

// Tells the user of a fatal problem when no window may be available: a debug
// line, then a notification request carrying "<application name>: <text>"
// cut to 255 bytes. Failures fall back on ReportFailureText.
void EmergencyNotify(const SafeString& text);
void EmergencyNotify(std::string_view text);

// The application's name as shown to the user: the main bundle's
// "CFBundleName", or "Varnlode" when the bundle has none.
void GetApplicationName(SafeString& name);
