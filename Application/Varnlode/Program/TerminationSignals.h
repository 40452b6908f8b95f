// SIGTERM and SIGINT (a logout, a service manager, Ctrl+C in a terminal)
// are quit requests: each becomes the Apple Event 'aevt' 'quit' that the
// program sends itself, so the quit questions run and the program shuts down
// in its usual order (temporary files go, downloads keep their partial
// data). A signal that comes before the application object exists is kept
// and sent once the object is there.
//
// A second signal while the program still runs ends it at once with
// status 0, whatever it is doing.
//
// The signal handler only writes a byte to a pipe; a thread of its own reads
// the pipe and posts an event to the main queue, whose handler sends the
// quit event on the main thread.
#pragma once

#include "CarbonCore/CarbonBase.h"

// Installs the handlers, the reading thread and the main queue's handler.
OSStatus InstallTerminationSignals();
// Sends the quit event for a signal that came before the application object
// existed; nothing when none came.
void SendPendingQuitRequest();
// Termination signals received so far.
UInt32 TerminationSignalCount();
