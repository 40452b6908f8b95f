// The three lines of text a transfers row shows about its entry: the title
// (what is done to which item), the progress line (how much, how fast, how
// long still) and the status line (what the protocol does, or why the
// transfer ended). Each routine answers a new string the caller releases,
// or nil when there is nothing to show; none changes the entry.
//
// Fixed texts are looked up in the main bundle's localized strings with the
// English text as key and fallback, then used as formats; sizes are
// FormatByteSize's, names the URLs' display names. The state texts are
// string table 302, one per protocol step, each with at most one "%@" for
// the item the step is about.
//
// Main OS thread (the main thread or a cooperative worker thread).
#pragma once

#include "CoreFoundation/CFString.h"
#include "windows/TransferEntry.h"

// The step numbers whose rows show the time remaining: the data moving.
inline constexpr SInt32 kTransferStateMoving = 28;
inline constexpr SInt32 kTransferStateReceivingBody = 32;
// The string table of the state texts.
inline constexpr SInt32 kTransferStateTable = 302;

CFStringRef FormatTransferTitle(TransferEntry* entry);
CFStringRef FormatProgressLine(TransferEntry* entry);
CFStringRef FormatTransferStatus(TransferEntry* entry);
// "<done> of <total>", or "<done> of ?" while the total is unknown.
CFStringRef FormatTransferProgress(TransferEntry* entry);
// The average speed (bytes per second as a size, without "/sec"); nil
// within the first second or the first 2048 bytes.
CFStringRef FormatTransferRate(TransferEntry* entry);
// "1 hour, 2 minutes remaining" and the like; nil when the duration cannot
// be estimated.
CFStringRef FormatTimeRemaining(TransferEntry* entry);
// The state text of table 302; empty for state 0.
CFStringRef GetTransferStateFormat(SInt32 state);
