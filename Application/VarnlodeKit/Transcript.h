// The transcript window of VarnlodeKit: the program's running record of
// every server conversation, as the main program writes it to its log file
// "Varnlode Transcript.log". On its first showing the window reads the tail
// of the log (the last 128 KiB, with two notice lines when the file is
// longer) through the descriptor the main program hands over; afterwards it
// appends what the main program passes while it is open. Closing it drops
// its text; the next showing reads the tail again, so nothing written
// meanwhile is lost from view.
//
// The window shows the text in a fixed-pitch font, always scrolled to its
// end as text comes in, and keeps at most kTranscriptShownCharacters of it
// (the oldest lines go first, with a notice that the log has them): a
// server that floods the transcript neither slows the window down nor
// grows it without bound. Ctrl+F finds text (F3 and Shift+F3, or Return
// and Shift+Return in the find field, go to the next and the previous
// match); Ctrl+S saves what the window shows to a file the user chooses.
//
// One window per process, made on first use and never freed; all calls on
// the main thread. The library installs the four calls into the main
// program's transcript when it is loaded.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"

#include <string>

inline constexpr SInt64 kTranscriptTailBytes = 131072;
inline constexpr SInt64 kTranscriptShownCharacters = 2 * 1024 * 1024;

extern "C" {
// Shows the window (making and filling it on first use) and brings it to
// the front.
void TranscriptShowWindow();
// The log's descriptor for the window's next first showing (-1: none). It
// stays the caller's, who keeps it open and closes it.
void TranscriptSetFileDescriptor(SInt32 descriptor);
// Appends the text at the end and scrolls there; nothing while the window is
// not open. The caller keeps the string.
void TranscriptDidAppendString(CFStringRef text);
// True from the window's showing until it closes (minimised or behind other
// windows counts as shown).
Boolean TranscriptIsWindowVisible();
}

// Closes the window as its user does.
void TranscriptCloseWindow();
// What the window shows, as UTF-8 with one line feed a line (what Save
// writes); empty while it is closed.
std::string TranscriptCopyWindowText();
// Writes what the window shows to the file (Save's work): 0, or the errno
// of the failure.
int TranscriptSaveText(const std::string& path);
