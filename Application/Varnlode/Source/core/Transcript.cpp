#include "core/Transcript.h"

#include "CarbonCore/Folders.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyMPServices.h"
#include "core/SupportFolders.h"
#include "core/StartupRegistry.h"
#include "core/TranscriptSink.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr SInt32 kTranscriptQueueModule = -21;
constexpr SInt32 kTranscriptLogModule = -69;
constexpr EventTimerInterval kFlushInterval = 0.5;

MPQueueID gTranscriptQueue = nullptr;
SInt32 gLogDescriptor = -1;
EventLoopTimerRef gFlushTimer = nullptr;
// A failing log write is reported once per opening, not at every flush.
bool gWriteFailureReported = false;

// Blocks in one writev; well under any system's IOV_MAX.
constexpr int kBatchBlocks = 256;
// The third word of a queued message that stands for dropped posts.
void* const kDroppedNotice = reinterpret_cast<void*>(intptr_t(1));

// What posting has queued and the flush not yet taken. A post adds its bytes
// before it is queued and a take removes them, so the sum never understates
// what sits in the queue.
std::atomic<SInt64> gBytesInFlight{0};
// Messages queued and not yet taken: the flush takes no more than it saw.
std::atomic<SInt64> gMessagesQueued{0};
// Bytes dropped since the last notice was taken. The post that moves it from
// zero queues the notice; later drops add to the same notice.
std::atomic<SInt64> gBytesDropped{0};

void NoteDropped(SInt32 count) {
    if (gBytesDropped.fetch_add(count) != 0)
        return;
    if (MPNotifyQueue(gTranscriptQueue, nullptr, nullptr, kDroppedNotice) == noErr)
        gMessagesQueued.fetch_add(1);
    else
        gBytesDropped.fetch_sub(count); // no queue, no notice: lost like any other post
}

// Counts a post's bytes in before anything is made for it: a post past the
// bound is only counted as dropped, so a flood into a full queue costs no
// allocation and no copy.
// (`shown`: the bytes the post would have shown, which the notice counts.)
bool ReserveInFlight(SInt32 count, SInt32 shown) {
    if (gBytesInFlight.fetch_add(count) + count > kTranscriptBytesInFlightLimit) {
        gBytesInFlight.fetch_sub(count);
        NoteDropped(shown);
        return false;
    }
    return true;
}

// Blocks come from the heap, whatever their size: a block is posted and
// freed again soon, and a mapping of its own per block would cost the
// system a map and an unmap each time.
UInt8* NewBlock(SInt64 size) {
    return static_cast<UInt8*>(std::malloc(size_t(std::max<SInt64>(size, 1))));
}

// Queues a block whose `reserved` bytes are counted in flight; `count` of
// them are the block's.
void QueueBlock(UInt8* block, SInt32 count, SInt32 reserved) {
    gBytesInFlight.fetch_sub(reserved - count);
    if (MPNotifyQueue(gTranscriptQueue, block, reinterpret_cast<void*>(intptr_t(count)), nullptr) != noErr) {
        gBytesInFlight.fetch_sub(count);
        std::free(block);
        return;
    }
    gMessagesQueued.fetch_add(1);
}

// The Logs folder of the user, made when missing. The transcript holds
// every server conversation, so the folder is kept private to the user.
OSStatus MakeLogsFolder(std::string& path) {
    FileSpec folder;
    OSStatus err = FindFolderFileSpec(kUserDomain, kLogsFolderType, true, folder);
    char buffer[1024];
    if (err == noErr)
        err = FileRefToPath(folder, buffer);
    if (err != noErr)
        return err;
    path = buffer;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return ErrnoAsOSStatus();
    if (!S_ISDIR(st.st_mode))
        return errFSNotAFolder;
    if (st.st_uid != geteuid())
        return permErr;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return ErrnoAsOSStatus();
    return noErr;
}

// Opens the log for reading and writing, made when missing, readable by the
// user alone, and emptied.
OSStatus OpenEmptyLog(SInt32& descriptor) {
    descriptor = -1;
    std::string folder;
    OSStatus err = MakeLogsFolder(folder);
    if (err != noErr)
        return err;
    const std::string path = folder + "/" + kTranscriptLogName;
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ErrnoAsOSStatus();
    struct stat st {};
    if (fstat(fd, &st) != 0)
        err = ErrnoAsOSStatus();
    else if (!S_ISREG(st.st_mode))
        err = notAFileErr;
    else if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0)
        err = ErrnoAsOSStatus();
    if (err != noErr) {
        close(fd);
        return err;
    }
    descriptor = fd;
    return noErr;
}

// Whether the last byte written to the log was a carriage return, so that a
// CR LF cut between two blocks still becomes one line end.
bool gLastWasReturn = false;

// The block's line ends as Linux writes them, in place: a CR LF or a lone
// CR becomes one LF (the program's own lines end with CR, servers' with CR
// LF). The block can only shrink.
SInt32 UseLinuxLineEnds(UInt8* bytes, SInt32 count) {
    SInt32 kept = 0;
    for (SInt32 i = 0; i < count; ++i) {
        const UInt8 c = bytes[i];
        if (c == '\n' && gLastWasReturn) {
            gLastWasReturn = false;
            continue;
        }
        gLastWasReturn = c == '\r';
        bytes[kept++] = c == '\r' ? UInt8('\n') : c;
    }
    return kept;
}

// Appends the batch with one writev; a short write (a full disk, a signal)
// goes on from where it stopped.
void WriteToLog(iovec* pieces, int count) {
    if (gLogDescriptor == -1 || count == 0)
        return;
    OSStatus err = noErr;
    if (lseek(gLogDescriptor, 0, SEEK_END) < 0)
        err = ErrnoAsOSStatus();
    while (err == noErr && count > 0) {
        ssize_t n = writev(gLogDescriptor, pieces, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? ErrnoAsOSStatus() : OSStatus(ioErr);
            break;
        }
        SkipWrittenPieces(pieces, count, size_t(n));
    }
    if (err != noErr && !gWriteFailureReported) {
        gWriteFailureReported = true;
        // Not through the transcript: that is what failed.
        ReportFailure("FlushTranscriptLog", err);
    }
}

// The block decoded as UTF-8, appended to the window's text (made on first
// need, and tried again for the next block when it cannot be made). Text
// that is not UTF-8 stays in the file but not in the window.
void CollectForWindow(CFMutableStringRef& collected, const UInt8* bytes, SInt32 count) {
    if (!collected)
        collected = CFStringCreateMutable(nullptr, 0);
    if (!collected)
        return;
    CFStringRef text = CFStringCreateWithBytes(nullptr, bytes, count, kCFStringEncodingUTF8, false);
    if (text) {
        CFStringAppend(collected, text);
        CFRelease(text);
    }
}

} // namespace

void PostTranscriptBlock(const void* bytes, SInt32 count, Boolean appendReturn) {
    if (count < 0 || (count > 0 && !bytes) || (appendReturn && count == INT32_MAX))
        return;
    const SInt32 total = appendReturn ? count + 1 : count;
    if (!ReserveInFlight(total, total))
        return;
    UInt8* block = NewBlock(total);
    if (!block) {
        gBytesInFlight.fetch_sub(total);
        return;
    }
    if (count > 0)
        std::memcpy(block, bytes, size_t(count));
    if (appendReturn)
        block[count] = 13;
    QueueBlock(block, total, total);
}

void PostTranscriptText(const void* bytes, SInt32 count) {
    PostTranscriptBlock(bytes, count, true);
}

void PostTranscriptBytes(const void* bytes, SInt32 count) {
    PostTranscriptBlock(bytes, count, false);
}

void PostTranscriptString(const SafeString& text) {
    PostTranscriptBlock(text.Chars(), text.length, true);
}

void PostTranscriptCFString(CFStringRef text) {
    if (!text)
        return;
    CFDataRef data = CFStringCreateExternalRepresentation(nullptr, text, kCFStringEncodingUTF8, 0);
    if (!data)
        return;
    const CFIndex length = CFDataGetLength(data);
    if (length < INT32_MAX)
        PostTranscriptBlock(CFDataGetBytePtr(data), SInt32(length), true);
    CFRelease(data);
}

void PostTranscriptData(const void* bytes, SInt32 count, SInt32 form) {
    if (form == 1)
        PostTranscriptBytes(bytes, count);
    else if (form == 2)
        PostTranscriptMarkup(bytes, count);
}

void PostTranscriptMarkup(const void* bytes, SInt32 count) {
    if (count < 0 || (count > 0 && !bytes))
        return;
    const auto* in = static_cast<const UInt8*>(bytes);
    SInt64 closers = 0;
    for (SInt32 i = 0; i < count; ++i)
        closers += in[i] == '>';
    const SInt64 room = SInt64(count) + closers + 1;
    if (room > INT32_MAX || !ReserveInFlight(SInt32(room), count))
        return;
    UInt8* out = NewBlock(room);
    if (!out) {
        gBytesInFlight.fetch_sub(room);
        return;
    }

    // State 0 text, 1 after '<', 2 after "</", 3 in the tag's name, 4 after
    // the name and one blank, 5 just closed a closing tag.
    int state = 0;
    bool lastWasBreak = false;
    SInt32 written = 0;
    for (SInt32 i = 0; i < count; ++i) {
        const UInt8 c = in[i];
        const bool alnum = std::isalnum(c) != 0;
        if (state == 5)
            state = 0;
        switch (state) {
        case 0:
            state = c == '<' ? 1 : 0;
            break;
        case 1:
            state = c == '/' ? 2 : c == ' ' ? 1 : 0;
            break;
        case 2:
            state = alnum ? 3 : c == ' ' ? 2 : 0;
            break;
        case 3:
            state = alnum ? 3 : c == '>' ? 5 : c == ' ' ? 4 : 0;
            break;
        case 4:
            state = c == '>' ? 5 : 0;
            break;
        }
        if (c == '>') {
            out[written++] = c;
            lastWasBreak = false;
            if (state == 5) {
                out[written++] = 13;
                lastWasBreak = true;
            }
        } else if (c == 13 || c == 10) {
            if (!lastWasBreak) {
                out[written++] = 13;
                lastWasBreak = true;
            }
        } else {
            out[written++] = c;
            lastWasBreak = false;
        }
    }
    QueueBlock(out, written, SInt32(room));
}

Boolean TakeTranscriptBlock(void*& block, SInt32& count) {
    for (;;) {
        void* word1 = nullptr;
        void* word2 = nullptr;
        void* word3 = nullptr;
        if (!gTranscriptQueue ||
            MPWaitOnQueue(gTranscriptQueue, &word1, &word2, &word3, kDurationImmediate) != noErr)
            return false;
        gMessagesQueued.fetch_sub(1);
        if (word3 != kDroppedNotice) {
            block = word1;
            count = SInt32(reinterpret_cast<intptr_t>(word2));
            gBytesInFlight.fetch_sub(count);
            return true;
        }
        // Drops from here on need a notice of their own.
        const SInt64 dropped = gBytesDropped.exchange(0);
        char line[48];
        const int length = std::snprintf(line, sizeof line, "[%lld bytes not shown]\r", (long long)dropped);
        UInt8* notice = NewBlock(length);
        if (!notice)
            continue;
        std::memcpy(notice, line, size_t(length));
        block = notice;
        count = length;
        return true;
    }
}

void FreeTranscriptBlock(void*& block) {
    std::free(block);
    block = nullptr;
}

OSStatus CreateTranscriptQueue(SInt32& moduleCode) {
    moduleCode = kTranscriptQueueModule;
    return MyMPCreateQueue(gTranscriptQueue, 0);
}

void DeleteTranscriptQueue() {
    void* block = nullptr;
    SInt32 count = 0;
    while (TakeTranscriptBlock(block, count))
        FreeTranscriptBlock(block);
    MyMPDeleteQueue(gTranscriptQueue);
    gBytesInFlight = 0;
    gMessagesQueued = 0;
    gBytesDropped = 0;
}

OSStatus OpenTranscriptLog(SInt32& moduleCode) {
    moduleCode = kTranscriptLogModule;
    // What was logged before the transcript opened comes first.
    ReleaseHeldDebugLines(PostTranscriptBytes);
    DebugLineOutput = PostTranscriptBytes;

    if (gLogDescriptor != -1)
        CloseTranscriptLog();
    gWriteFailureReported = false;
    gLastWasReturn = false;
    // Without a log the program goes on; the window and posting still work.
    if (OpenEmptyLog(gLogDescriptor) != noErr)
        gLogDescriptor = -1;

    OSStatus err = noErr;
    if (!gFlushTimer)
        err = InstallEventLoopTimer(GetMainEventLoop(), kFlushInterval, kFlushInterval,
                                    NewEventLoopTimerUPP(FlushTranscriptLog), nullptr, &gFlushTimer);
    if (gLogDescriptor != -1)
        SetTranscriptWindowDescriptor(gLogDescriptor);
    return err;
}

void CloseTranscriptLog() {
    if (gLogDescriptor != -1) {
        SetTranscriptWindowDescriptor(-1);
        close(gLogDescriptor);
    }
    gLogDescriptor = -1;
}

void RegisterTranscript() {
    RegisterStartupShutdown(CreateTranscriptQueue, DeleteTranscriptQueue);
    RegisterStartupShutdown(OpenTranscriptLog, CloseTranscriptLog);
}

void FlushTranscriptLog(EventLoopTimerRef, void*) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(kTranscriptFlushBudget));
    // Messages queued after this moment wait for the next firing.
    SInt64 left = gMessagesQueued.load();
    CFMutableStringRef collected = nullptr;
    void* blocks[kBatchBlocks];
    iovec pieces[kBatchBlocks];
    bool more = true;
    while (more && left > 0) {
        int taken = 0;
        int written = 0;
        SInt32 count = 0;
        while (taken < kBatchBlocks && left > 0 && (more = TakeTranscriptBlock(blocks[taken], count))) {
            --left;
            count = UseLinuxLineEnds(static_cast<UInt8*>(blocks[taken]), count);
            if (count > 0) {
                pieces[written].iov_base = blocks[taken];
                pieces[written].iov_len = size_t(count);
                ++written;
            }
            ++taken;
        }
        if (IsTranscriptWindowVisible())
            for (int i = 0; i < written; ++i)
                CollectForWindow(collected, static_cast<const UInt8*>(pieces[i].iov_base),
                                 SInt32(pieces[i].iov_len));
        // Last: a short write moves the pieces along.
        WriteToLog(pieces, written);
        for (int i = 0; i < taken; ++i)
            FreeTranscriptBlock(blocks[i]);
        if (Clock::now() >= deadline)
            break;
    }
    if (collected) {
        AppendToTranscriptWindow(collected);
        CFRelease(collected);
    }
}

SInt32 TranscriptLogDescriptor() {
    return gLogDescriptor;
}

void ShowTranscriptWindow() {
    ShowTranscriptWindowNow();
}

Boolean CanShowTranscript() {
    return true;
}
