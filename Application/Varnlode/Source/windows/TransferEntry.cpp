#include "windows/TransferEntry.h"

#include "CoreFoundation/CFDate.h"
#include "app/FileManagers.h"
#include "core/MyMemory.h"
#include "HIToolbox/Events.h"
#include "model/OpenBehaviour.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/ProgressRate.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

SInt32 gRunning = 0;

} // namespace

SInt32 RunningTransferCount() {
    return gRunning;
}

void ResetRunningTransferCount() {
    gRunning = 0;
}

OSStatus NewTransferEntry(TransferEntry*& entry) {
    entry = nullptr;
    auto* e = new (std::nothrow) TransferEntry;
    if (e == nullptr)
        return memFullErr;
    e->rate = ProgressRate::New(kTransferRateSlots);
    if (e->rate == nullptr) {
        delete e;
        return memFullErr;
    }
    NoteObjectCreated(e);
    e->referenceCount = 1;
    e->url.length = 0;
    e->stopRequest = kTransferNoStopRequest;
    ClearFileSpec(e->localFile);
    e->result = kTransferRunning;
    e->startTime = kTransferUnsetTime;
    e->elapsed = 0.0;
    e->bytesTransferred = 0;
    e->totalBytes = -1;
    e->resumedBytes = 0;
    e->estimatedDuration = kTransferUnsetTime;
    e->canRetry = false;
    e->state = 0;
    e->stateURL.length = 0;
    e->serverReply.length = 0;
    e->id = -1;
    e->phase = 1;
    e->changeFlags = 0xFFFFFFFFu;
    e->selected = false;
    ++gRunning;
    entry = e;
    return noErr;
}

void RetainTransferEntry(TransferEntry* entry) {
    if (entry != nullptr)
        ++entry->referenceCount;
}

void ReleaseTransferEntry(TransferEntry* entry) {
    if (entry == nullptr || --entry->referenceCount > 0)
        return;
    if (entry->result == kTransferRunning)
        --gRunning;
    entry->rate->Destroy();
    NoteObjectDisposed(entry);
    delete entry;
}

void SetTransferEntryID(TransferEntry* entry, SInt16 id) {
    entry->id = id;
}

SInt16 GetTransferEntryID(TransferEntry* entry) {
    return entry->id;
}

void SetTransferEntryURL(TransferEntry* entry, const SafeString& url) {
    entry->url = url;
    entry->changeFlags |= kTransferURLChanged | kTransferFileOrURLChanged;
}

void GetTransferEntryURL(TransferEntry* entry, SafeString& url) {
    url.Assign(entry->url);
}

void SetTransferEntryFileSpec(TransferEntry* entry, const FileSpec& spec) {
    entry->localFile = spec;
    entry->changeFlags |= kTransferFileOrURLChanged;
}

void GetTransferEntryFileSpec(TransferEntry* entry, FileSpec& spec) {
    spec = entry->localFile;
}

void SetTransferEntryResult(TransferEntry* entry, OSStatus result) {
    if (result == entry->result)
        return;
    if (entry->result == kTransferRunning)
        --gRunning;
    entry->result = result;
    if (result == kTransferRunning)
        ++gRunning;
    entry->changeFlags |= kTransferFiguresChanged | kTransferResultChanged;
}

void SetTransferEntryServerReply(TransferEntry* entry, const SafeString& reply) {
    entry->serverReply.Assign(reply);
    entry->changeFlags |= kTransferResultChanged;
}

OSStatus GetTransferEntryResult(TransferEntry* entry) {
    return entry->result;
}

void SetTransferEntryStopRequest(TransferEntry* entry, SInt32 value) {
    entry->stopRequest = value;
}

SInt32 GetTransferEntryStopRequest(TransferEntry* entry) {
    return entry->stopRequest;
}

void SetTransferEntryStartTime(TransferEntry* entry, double time) {
    entry->startTime = time;
}

double GetTransferEntryStartTime(TransferEntry* entry) {
    return entry->startTime;
}

void SetTransferEntryElapsed(TransferEntry* entry, double seconds) {
    entry->elapsed = seconds;
}

double GetTransferEntryElapsed(TransferEntry* entry) {
    return entry->elapsed;
}

// Byte counts wrap like the unsigned arithmetic of the record they stand for.
void SetTransferEntryBytesTransferred(TransferEntry* entry, SInt64 value) {
    entry->bytesTransferred = value;
}

void AddTransferEntryBytesTransferred(TransferEntry* entry, SInt64 value) {
    entry->bytesTransferred = SInt64(UInt64(entry->bytesTransferred) + UInt64(value));
}

void SubtractTransferEntryBytesTransferred(TransferEntry* entry, SInt64 value) {
    entry->bytesTransferred = SInt64(UInt64(entry->bytesTransferred) - UInt64(value));
}

SInt64 GetTransferEntryBytesTransferred(TransferEntry* entry) {
    return entry->bytesTransferred;
}

void SetTransferEntryTotalBytes(TransferEntry* entry, SInt64 value) {
    entry->totalBytes = value;
}

void SubtractTransferEntryTotalBytes(TransferEntry* entry, SInt64 value) {
    entry->totalBytes = SInt64(UInt64(entry->totalBytes) - UInt64(value));
}

SInt64 GetTransferEntryTotalBytes(TransferEntry* entry) {
    return entry->totalBytes;
}

Boolean TransferEntryProgressIsIndeterminate(TransferEntry* entry) {
    SInt64 done = 0, total = -1;
    GetTransferEntryShownProgress(entry, done, total);
    return entry->result == kTransferRunning && total <= 0 && done > 0;
}

void SetTransferEntryResumedBytes(TransferEntry* entry, SInt64 value) {
    value = std::max<SInt64>(value, 0);
    if (value == entry->resumedBytes)
        return;
    entry->resumedBytes = value;
    entry->changeFlags |= kTransferFiguresChanged;
}

void GetTransferEntryShownProgress(TransferEntry* entry, SInt64& done, SInt64& total) {
    const SInt64 before = std::max<SInt64>(entry->resumedBytes, 0);
    const SInt64 moved = std::max<SInt64>(entry->bytesTransferred, 0);
    done = moved > INT64_MAX - before ? INT64_MAX : before + moved;
    total = entry->totalBytes < 0
                ? -1
                : (entry->totalBytes > INT64_MAX - before ? INT64_MAX : before + entry->totalBytes);
}

double GetTransferEntryEstimatedDuration(TransferEntry* entry) {
    return entry->estimatedDuration;
}

SInt32 GetTransferEntryState(TransferEntry* entry) {
    return entry->state;
}

void GetTransferEntryStateURL(TransferEntry* entry, SafeString& url) {
    url.Assign(entry->stateURL);
}

void SetTransferEntrySelected(TransferEntry* entry, Boolean selected) {
    entry->selected = selected;
}

Boolean IsTransferEntrySelected(TransferEntry* entry) {
    return entry->selected;
}

void SetTransferEntryPhase(TransferEntry* entry, SInt8 phase) {
    entry->phase = phase;
}

SInt8 GetTransferEntryPhase(TransferEntry* entry) {
    return entry->phase;
}

void SetTransferEntryChangeFlags(TransferEntry* entry, UInt32 bits) {
    entry->changeFlags = bits;
}

UInt32 GetTransferEntryChangeFlags(TransferEntry* entry) {
    return entry->changeFlags;
}

SInt64 GetTransferEntryRate(TransferEntry* entry) {
    return entry->rate->AverageRate(0x7FFFFFFF);
}

void MarkTransferEntryStarted(TransferEntry* entry) {
    entry->startTime = CFAbsoluteTimeGetCurrent();
    entry->rate->Reset(entry->elapsed, entry->bytesTransferred);
    entry->changeFlags |= kTransferFiguresChanged;
}

void UpdateTransferEntryRate(TransferEntry* entry) {
    if (entry->startTime != kTransferUnsetTime && entry->bytesTransferred != 0)
        entry->rate->Update(entry->elapsed, entry->bytesTransferred);
    else
        entry->rate->Reset(entry->elapsed, entry->bytesTransferred);
    entry->changeFlags |= kTransferFiguresChanged;
}

void UpdateTransferEntryEstimate(TransferEntry* entry) {
    const SInt64 done = entry->bytesTransferred;
    const SInt64 total = entry->totalBytes;
    const double elapsed = entry->elapsed;
    entry->changeFlags |= kTransferFiguresChanged;
    if (total > 0 && done == total) {
        entry->estimatedDuration = elapsed;
        return;
    }
    entry->estimatedDuration = -1.0;
    if (!(total >= 0 && done > 2048 && elapsed > 1.0))
        return;
    // Fraction done in units of 1/10000, in a width no byte count overflows.
    const __int128 fraction = total > done ? __int128(done) * 10000 / total : 10000;
    if (fraction <= 0)
        return;
    const double half = elapsed + 0.5; // elapsed > 1.0 here
    const __int128 seconds = half >= 9.2e18 ? __int128(0x7FFFFFFFFFFFFFFFLL) : __int128(SInt64(half));
    const __int128 estimate = seconds * 10000 / fraction + 1;
    entry->estimatedDuration = estimate >= 0x7FFFFFFF ? double(0x7FFFFFFF) : double(SInt64(estimate));
}

void MarkTransferEntryProgressChanged(TransferEntry* entry) {
    entry->changeFlags |= kTransferProgressChanged;
}

Boolean CanStopTransferEntry(TransferEntry* entry) {
    return entry->result == kTransferRunning || entry->result == noErr;
}

Boolean CanEditTransferEntry(TransferEntry* entry) {
    return entry->result != kTransferRunning && entry->result != noErr;
}

Boolean CanRevealTransferEntry(TransferEntry* entry) {
    return entry->result == noErr;
}

Boolean CanRetryTransferEntry(TransferEntry* entry) {
    return entry->canRetry && CanEditTransferEntry(entry);
}

BookmarkRecord CopyTransferEntryBookmark(TransferEntry* entry) {
    if (!IsValidURL(entry->url))
        return nullptr;
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(entry->url);
    if (bookmark != nullptr && !IsFileSpecClear(entry->localFile))
        BookmarkSetFile(bookmark, entry->localFile);
    return bookmark;
}

void EditTransferEntry(TransferEntry* entry) {
    BookmarkRecord bookmark = CopyTransferEntryBookmark(entry);
    if (bookmark == nullptr)
        return;
    const OpenBehaviour where = OpenBehaviourFromModifiers(GetCurrentKeyModifiers());
    if (OpenBookmarkInputViewHook != nullptr)
        OpenBookmarkInputViewHook(bookmark, 0, 0, where.newWindow, where.newTab, where.select, nullptr);
    CFRelease(bookmark);
}

void RetryTransferEntry(TransferEntry* entry) {
    BookmarkRecord bookmark = CopyTransferEntryBookmark(entry);
    if (bookmark == nullptr)
        return;
    const OpenBehaviour where = OpenBehaviourFromModifiers(GetCurrentKeyModifiers());
    if (OpenBookmarkHook != nullptr)
        OpenBookmarkHook(bookmark, where.newTab, where.newWindow, where.select, nullptr);
    CFRelease(bookmark);
}

void RevealTransferEntry(TransferEntry* entry) {
    if (IsFileSpecClear(entry->localFile))
        return;
    RevealInFileManagerOrTell(entry->localFile);
}

OSStatus MakeTransferEntryURLDesc(TransferEntry* entry, AERecord& record) {
    return MakeURLRecordDesc(GetURLDisplayName(entry->url), entry->url, record);
}
