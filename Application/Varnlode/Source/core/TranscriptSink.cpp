/*
 * Forwards each call to a procedure from one process-wide table and checks each entry for null on
 * its own, so a call without its procedure does nothing, answers false or returns an empty string.
 */
#include "core/TranscriptSink.h"

namespace {

TranscriptWindowProcedures gWindow{};

} // namespace

void InstallTranscriptWindowProcedures(const TranscriptWindowProcedures& procedures) {
    // Copies the whole table, so a later installation replaces every entry, null ones included.
    gWindow = procedures;
}

void ShowTranscriptWindowNow() {
    if (gWindow.showWindow != nullptr)
        gWindow.showWindow();
}

void SetTranscriptWindowDescriptor(SInt32 descriptor) {
    if (gWindow.setFileDescriptor != nullptr)
        gWindow.setFileDescriptor(descriptor);
}

void AppendToTranscriptWindow(CFStringRef text) {
    if (gWindow.didAppendString != nullptr)
        gWindow.didAppendString(text);
}

Boolean IsTranscriptWindowVisible() {
    return gWindow.isWindowVisible != nullptr && gWindow.isWindowVisible();
}

void CloseTranscriptWindow() {
    if (gWindow.closeWindow != nullptr)
        gWindow.closeWindow();
}

std::string TranscriptWindowText() {
    return gWindow.windowText != nullptr ? gWindow.windowText() : std::string();
}
