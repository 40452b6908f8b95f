// The transcript window as the core reaches it. The window belongs to the
// view library (VarnlodeKit), which installs its procedures here when it is
// loaded, so that the programs and tests that write the transcript without
// windows load no GUI library. Until then there is no window: showing it
// does nothing and it is never visible.
//
// Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CoreFoundation.h"

#include <string>

struct TranscriptWindowProcedures {
    // Shows the window; on its first showing after being closed it reads the
    // tail of the log through the descriptor given last.
    void (*showWindow)();
    // The log's descriptor for the window's next first showing (-1: none);
    // it stays the caller's.
    void (*setFileDescriptor)(SInt32 descriptor);
    // Appends the text at the end of the window's text; nothing while the
    // window is not open. The caller keeps the string.
    void (*didAppendString)(CFStringRef text);
    Boolean (*isWindowVisible)();
    // Closes the window as its user does.
    void (*closeWindow)();
    // The text the window shows, as UTF-8 with one line feed a line.
    std::string (*windowText)();
};
void InstallTranscriptWindowProcedures(const TranscriptWindowProcedures& procedures);

// Through the installed procedures.
void ShowTranscriptWindowNow();
void SetTranscriptWindowDescriptor(SInt32 descriptor);
void AppendToTranscriptWindow(CFStringRef text);
Boolean IsTranscriptWindowVisible();
void CloseTranscriptWindow();
std::string TranscriptWindowText();
