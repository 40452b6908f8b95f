// The transcript window's side of the transcript: the four calls the core
// makes of the view library. Until the real window arrives this is an
// in-process sink that keeps the text the window would show, so that the
// transcript's behaviour can be observed without a display.
//
// Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CoreFoundation.h"

#include <string>

// Shows the window. On its first showing after being closed it reads the log
// file through the descriptor given with TranscriptSetFileDescriptor (when
// there is one): at most the last 131072 bytes, preceded by two notice lines
// when the file is longer.
void TranscriptShowWindow();

// The descriptor of the open log file for the window's next first showing; -1
// (the initial value) means none. The descriptor stays the caller's.
void TranscriptSetFileDescriptor(SInt32 descriptor);

// Appends the text at the end of the window's text; nothing while the window
// is not open. The caller keeps the string.
void TranscriptDidAppendString(CFStringRef text);

// True while the window is open.
Boolean TranscriptIsWindowVisible();

// Closes the window and forgets its text.
void TranscriptCloseWindow();

// The text the window shows, as UTF-8.
std::string TranscriptWindowText();
