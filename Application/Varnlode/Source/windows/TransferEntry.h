// TransferEntry: the shared, reference-counted record of one row of the
// transfers window. A transfer worker creates it and keeps it up to date
// while its items run; the transfers list holds it to show it. Each holder
// keeps one reference (Retain/Release; nil is ignored by both), every other
// operation needs a live entry.
//
// The entry counts itself in RunningTransferCount while its result is 1
// (running). Setters mark the parts of the row that need redrawing in the
// change flags: 1 local file or URL, 2 URL, 4 result or state, 8 progress,
// 16 figures (result, state, rate, times, estimate).
//
// Everything runs on the main thread or on a cooperative worker thread;
// none of it yields, so nothing is locked.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "model/BookmarkRecord.h"

class ProgressRate;

// The entry's stop request: none, or stopped (by the user, or by the
// worker's end).
enum : SInt32 { kTransferNoStopRequest = 0, kTransferStopRequested = 2 };
// Its result while it runs.
enum : OSStatus { kTransferRunning = 1 };
// Change-flag bits.
enum : UInt32 {
    kTransferFileOrURLChanged = 1,
    kTransferURLChanged = 2,
    kTransferResultChanged = 4,
    kTransferProgressChanged = 8,
    kTransferFiguresChanged = 16,
};
// Slots of the rate meter.
inline constexpr SInt32 kTransferRateSlots = 20;
// The unset start time and estimate: the smallest positive normal double.
inline constexpr double kTransferUnsetTime = 2.2250738585072014e-308;

struct TransferEntry {
    SInt32 referenceCount;
    String2502 url;
    SInt32 stopRequest;
    FileSpec localFile;
    OSStatus result;
    double startTime;
    double elapsed;
    SInt64 bytesTransferred;
    SInt64 totalBytes; // -1 unknown
    // Bytes of the item that were there before this run (a resumed
    // download's partial file): bytesTransferred and totalBytes count this
    // run's bytes only, for the rate and the time left.
    SInt64 resumedBytes;
    double estimatedDuration;
    ProgressRate* rate;
    Boolean canRetry;
    SInt32 state; // index into string table 302, 0 none
    String2502 stateURL;
    // The server's reply line that ended the transfer, for the failure text
    // (empty when none).
    String255 serverReply;
    SInt16 id; // return id of the current item's event, -1 none
    SInt8 phase;
    UInt32 changeFlags;
    Boolean selected;
};

// The live entries whose result is 1.
SInt32 RunningTransferCount();
// For the transfers module's start-up.
void ResetRunningTransferCount();

// A new entry (reference count 1, running); memFullErr and no entry when
// memory runs out.
OSStatus NewTransferEntry(TransferEntry*& entry);
void RetainTransferEntry(TransferEntry* entry);
void ReleaseTransferEntry(TransferEntry* entry);

void SetTransferEntryID(TransferEntry* entry, SInt16 id);
SInt16 GetTransferEntryID(TransferEntry* entry);
void SetTransferEntryURL(TransferEntry* entry, const SafeString& url);
void GetTransferEntryURL(TransferEntry* entry, SafeString& url);
void SetTransferEntryFileSpec(TransferEntry* entry, const FileSpec& spec);
void GetTransferEntryFileSpec(TransferEntry* entry, FileSpec& spec);
void SetTransferEntryResult(TransferEntry* entry, OSStatus result);
void SetTransferEntryServerReply(TransferEntry* entry, const SafeString& reply);
OSStatus GetTransferEntryResult(TransferEntry* entry);
void SetTransferEntryStopRequest(TransferEntry* entry, SInt32 value);
SInt32 GetTransferEntryStopRequest(TransferEntry* entry);
void SetTransferEntryStartTime(TransferEntry* entry, double time);
double GetTransferEntryStartTime(TransferEntry* entry);
void SetTransferEntryElapsed(TransferEntry* entry, double seconds);
double GetTransferEntryElapsed(TransferEntry* entry);
void SetTransferEntryBytesTransferred(TransferEntry* entry, SInt64 value);
void AddTransferEntryBytesTransferred(TransferEntry* entry, SInt64 value);
void SubtractTransferEntryBytesTransferred(TransferEntry* entry, SInt64 value);
SInt64 GetTransferEntryBytesTransferred(TransferEntry* entry);
void SetTransferEntryTotalBytes(TransferEntry* entry, SInt64 value);
void SubtractTransferEntryTotalBytes(TransferEntry* entry, SInt64 value);
SInt64 GetTransferEntryTotalBytes(TransferEntry* entry);
void SetTransferEntryResumedBytes(TransferEntry* entry, SInt64 value);
// What the row shows: the whole item's bytes done and its size (-1
// unknown), the resumed part included.
void GetTransferEntryShownProgress(TransferEntry* entry, SInt64& done, SInt64& total);
// Whether the row's bar moves without telling how far: only while data
// moves and the size is not known. Before data moves the bar is empty, a
// row that ended stands still where it got to, and a resumed download
// counts from what it had.
Boolean TransferEntryProgressIsIndeterminate(TransferEntry* entry);
double GetTransferEntryEstimatedDuration(TransferEntry* entry);
SInt32 GetTransferEntryState(TransferEntry* entry);
void GetTransferEntryStateURL(TransferEntry* entry, SafeString& url);
// The list's own marks: they set no change bit.
void SetTransferEntrySelected(TransferEntry* entry, Boolean selected);
Boolean IsTransferEntrySelected(TransferEntry* entry);
void SetTransferEntryPhase(TransferEntry* entry, SInt8 phase);
SInt8 GetTransferEntryPhase(TransferEntry* entry);
void SetTransferEntryChangeFlags(TransferEntry* entry, UInt32 bits);
UInt32 GetTransferEntryChangeFlags(TransferEntry* entry);
// The meter's average over its whole window, bytes per second.
SInt64 GetTransferEntryRate(TransferEntry* entry);

// Start time now, the meter restarted from the current bytes.
void MarkTransferEntryStarted(TransferEntry* entry);
// Feeds (elapsed, bytes) to the meter once the transfer has started and
// moved bytes; restarts it otherwise.
void UpdateTransferEntryRate(TransferEntry* entry);
// The estimated total duration from elapsed time and the fraction done;
// -1.0 when it cannot be told.
void UpdateTransferEntryEstimate(TransferEntry* entry);
void MarkTransferEntryProgressChanged(TransferEntry* entry);

Boolean CanStopTransferEntry(TransferEntry* entry);   // result 1 or 0
Boolean CanEditTransferEntry(TransferEntry* entry);   // result neither 0 nor 1
Boolean CanRevealTransferEntry(TransferEntry* entry); // result 0
Boolean CanRetryTransferEntry(TransferEntry* entry);  // can retry, result neither 0 nor 1

// A new bookmark of the entry's URL, with its local file when it has one;
// nil when the URL makes no bookmark. The caller releases it.
BookmarkRecord CopyTransferEntryBookmark(TransferEntry* entry);
// An Apple Event URL record of the entry's URL and its display name; the
// caller disposes of it.
OSStatus MakeTransferEntryURLDesc(TransferEntry* entry, AERecord& record);
// The row's commands, placed as the modifier keys held now say: Edit opens
// the bookmark editor on the entry's bookmark (the bookmark's own protocol
// and kind); Retry opens the bookmark as the open command does, which sends
// the transfer again. Nothing when the URL makes no bookmark.
void EditTransferEntry(TransferEntry* entry);
void RetryTransferEntry(TransferEntry* entry);
// Shows the entry's local file in the desktop's file manager (nothing for
// an entry without one); a failure is reported.
void RevealTransferEntry(TransferEntry* entry);
