// The transcript: the program's running record of protocol traffic, server
// replies and errors. Any thread or MP task posts text, which travels through
// one MP queue to the main thread; a repeating main-loop timer appends it to
// "Varnlode Transcript.log" in the user's Logs folder and, while the
// transcript window is open, to the window. The log is emptied at every start
// of the program.
//
// Posted lines end with carriage returns and servers' text keeps its own
// line ends; the log and the window end every line with one line feed, as
// Linux tools read them. Text is UTF-8.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CoreFoundation.h"
#include "HIToolbox/CarbonEvents.h"
#include "macbinary/SafeString.h"

// The log file's name inside the Logs folder.
inline constexpr const char* kTranscriptLogName = "Varnlode Transcript.log";

// Posting: any thread, any MP task. A failure (no memory, no queue) loses that
// text without a word; producers never wait.
//
// The bytes posted and not yet taken are bounded: a post that would pass the
// bound is dropped, and the transcript says so where the first such post
// would have been, with one line "[n bytes not shown]" for every post dropped
// until the line is taken.
inline constexpr SInt64 kTranscriptBytesInFlightLimit = 16 * 1024 * 1024;

// The bytes, then one carriage return.
void PostTranscriptText(const void* bytes, SInt32 count);
// The bytes as they are.
void PostTranscriptBytes(const void* bytes, SInt32 count);
// The string's characters, then one carriage return.
void PostTranscriptString(const SafeString& text);
// The string's UTF-8 bytes, then one carriage return; nothing when it cannot
// be had as UTF-8.
void PostTranscriptCFString(CFStringRef text);
// Form 1: as PostTranscriptBytes; form 2: as PostTranscriptMarkup; any other
// form: nothing.
void PostTranscriptData(const void* bytes, SInt32 count, SInt32 form);
// Markup made readable: a line break after each closing tag, runs of line
// breaks folded into one carriage return. No line end is added.
void PostTranscriptMarkup(const void* bytes, SInt32 count);
// The one worker of the plain forms: copies the bytes (and a carriage return
// when asked) into a fresh block and queues it.
void PostTranscriptBlock(const void* bytes, SInt32 count, Boolean appendReturn);

// Consuming: main thread only.

// Takes the next message without waiting; true when there was one. The block
// then belongs to the caller, who frees it with FreeTranscriptBlock. A notice
// of dropped posts comes out as a block holding its line.
Boolean TakeTranscriptBlock(void*& block, SInt32& count);
void FreeTranscriptBlock(void*& block);

// Start-up and shutdown.

// Module code -21: makes the queue.
OSStatus CreateTranscriptQueue(SInt32& moduleCode);
// Frees every pending block, then deletes the queue.
void DeleteTranscriptQueue();
// Module code -69: routes debug-log lines into the transcript, opens and
// empties the log (going on without it when that fails) and installs the
// flush timer. The result is the timer's status.
OSStatus OpenTranscriptLog(SInt32& moduleCode);
void CloseTranscriptLog();
// Registers both pairs, the queue's first, with the start-up registry.
void RegisterTranscript();

// The flush timer's procedure: what was queued when it began goes to the log
// and, while the window is open, to the window in one string. It takes the
// messages in batches, each written with one writev, and stops after the
// batch that ends its time budget, leaving the rest to the next firing, so
// that producers that never stop cannot hold the main thread.
inline constexpr EventTimerInterval kTranscriptFlushBudget = 0.05;
void FlushTranscriptLog(EventLoopTimerRef timer, void* userData);

// The open log's descriptor; -1 when there is none.
SInt32 TranscriptLogDescriptor();

// The window.
void ShowTranscriptWindow();
Boolean CanShowTranscript();
