/*
 * Waits on, reads and writes descriptors with a time-out and an optional abort descriptor, and
 * reports failures as OSStatus codes. A read or write is tried first and goes to WaitForDescriptor
 * only after EAGAIN or EINTR, so time-out and abort take effect on descriptors set non-blocking;
 * on a blocking one the call itself can hold the thread. The whole-buffer forms repeat the single
 * step through MoveFully. Around these stand helpers for select sets, for making, duplicating and
 * closing descriptors, and for opening a file from a FileSpec. Nothing is kept between calls, and
 * -1 stands for no descriptor.
 */
#include "core/MyDescriptors.h"

#include "core/ItemReferences.h"
#include "core/MyMPServices.h"
#include "core/MyStrings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

// FD_SET and its kin index a fixed array of bits, so a number outside 0 to FD_SETSIZE - 1 would
// touch memory beyond the set. The set functions below ignore such a number or report it as
// absent.
bool InSetRange(int descriptor) {
    return descriptor >= 0 && descriptor < FD_SETSIZE;
}

// poll reports a hang-up or an error apart; the callers expect them to count
// as ready the way select counts them.
constexpr short kDescriptorReadReady = POLLIN | POLLRDNORM | POLLRDBAND | POLLPRI | POLLHUP | POLLERR;
// A hang-up is left out here: a wait to write that wakes with POLLHUP alone ends in
// kWaitFailedErr, not noErr.
constexpr short kDescriptorWriteReady = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;

} // namespace

void ZeroDescriptorSet(DescriptorSet& set) {
    FD_ZERO(&set);
}

void AddToDescriptorSet(int descriptor, DescriptorSet& set) {
    if (InSetRange(descriptor))
        FD_SET(descriptor, &set);
}

void RemoveFromDescriptorSet(int descriptor, DescriptorSet& set) {
    if (InSetRange(descriptor))
        FD_CLR(descriptor, &set);
}

Boolean IsInDescriptorSet(int descriptor, const DescriptorSet& set) {
    return InSetRange(descriptor) && FD_ISSET(descriptor, &set);
}

// The soft limit, one above the highest number a new descriptor can get. No limit, or one too
// large for SInt32, comes back as 0x7FFFFFFF.
SInt32 GetDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    return static_cast<SInt32>(limit.rlim_cur);
}

void CloseDescriptorsExcept(int keep1, int keep2, int keep3) {
    int limit = GetDescriptorLimit();
    int keeps[3] = {keep1, keep2, keep3};
    // Sorting lets one pass find the gaps. Keeping 5, 0 and 1 under a limit of 1024 closes 2 to 4,
    // then 6 to 1023.
    std::sort(keeps, keeps + 3);
    // Close the gaps between the kept descriptors a range at a time; one call
    // per descriptor would take long under a limit of a million.
    int from = 0;
    for (int k : keeps) {
        // An unused keep of -1 and a repeated one both fall below `from` and drop out here.
        if (k < from || k >= limit)
            continue;
        // close_range includes its last number, hence k - 1. Where the call fails, the loop closes
        // the same gap one by one.
        if (k > from && syscall(SYS_close_range, from, k - 1, 0) != 0)
            for (int d = from; d < k; ++d)
                close(d);
        from = k + 1;
    }
    if (from < limit && syscall(SYS_close_range, from, limit - 1, 0) != 0)
        for (int d = from; d < limit; ++d)
            close(d);
}

OSStatus MyDup2(int oldDescriptor, int newDescriptor) {
    return dup2(oldDescriptor, newDescriptor) == -1 ? OSStatus(kDupFailedErr) : OSStatus(noErr);
}

int SetNonBlocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags == -1)
        flags = 0;
    // Adding to the flags just read keeps the others, such as O_APPEND. The result is -1 on
    // failure, as fcntl gives it.
    return fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

Boolean CloseDescriptor(int& descriptor) {
    if (descriptor == -1)
        return true;
    int result = close(descriptor);
    // Cleared even when close fails: Linux has usually released the number by then, and a second
    // close could hit a descriptor opened since under the same number.
    descriptor = -1;
    return result == 0;
}

OSStatus MyPipe(int& readEnd, int& writeEnd) {
    int ends[2];
    if (pipe(ends) != 0) {
        // With both ends at -1, a later CloseDescriptor on either does nothing.
        readEnd = writeEnd = -1;
        return kPipeFailedErr;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return noErr;
}

// The time-out is in microseconds: -1 waits without limit, 0 only looks, and other negative values
// act like 0. The end comes back as noErr, kWaitTimedOutErr, kWaitAbortedErr when the abort
// descriptor is readable, or an error.
OSStatus WaitForDescriptor(SInt32 mode, int descriptor, int abortDescriptor, SInt32 timeout) {
    if (mode < kWaitForAccept || mode > kWaitForWrite)
        return paramErr;
    if (descriptor < 0)
        return ErrnoToOSStatus(EBADF);
    // poll, unlike select, takes descriptors of any number.
    pollfd fds[2] = {};
    fds[0].fd = descriptor;
    switch (mode) {
    case kWaitForConnect:
        fds[0].events = POLLOUT | POLLIN;
        break;
    case kWaitForWrite:
        fds[0].events = POLLOUT;
        break;
    default:
        // Accepting belongs here too: a pending connection makes a listening socket readable.
        fds[0].events = POLLIN;
    }
    nfds_t count = 1;
    if (abortDescriptor != -1) {
        fds[1].fd = abortDescriptor;
        fds[1].events = POLLIN;
        count = 2;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeout < 0 ? 0 : timeout);
    for (;;) {
        timespec limit;
        timespec* limitPtr = nullptr;
        if (timeout != -1) {
            // After an interruption only the time left is waited.
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left < 0)
                left = 0;
            // 2500000 microseconds become 2 seconds and 500000000 nanoseconds; tv_nsec must stay
            // below a second or ppoll refuses it.
            limit.tv_sec = static_cast<time_t>(left / 1000000);
            limit.tv_nsec = static_cast<long>(left % 1000000) * 1000;
            limitPtr = &limit;
        }
        fds[0].revents = fds[1].revents = 0;
        int result = ppoll(fds, count, limitPtr, nullptr);
        if (result == 0)
            return kWaitTimedOutErr;
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoAsOSStatus();
        }
        // poll does not fail for a descriptor that is not open but marks it POLLNVAL. The second
        // entry was zeroed above, so it adds nothing when there is no abort descriptor.
        if ((fds[0].revents | fds[1].revents) & POLLNVAL)
            return ErrnoToOSStatus(EBADF);
        // Looked at before the descriptor itself, so an abort wins when both are ready.
        if (count == 2 && (fds[1].revents & kDescriptorReadReady))
            return kWaitAbortedErr;
        bool ready = (mode == kWaitForConnect || mode == kWaitForWrite) ? (fds[0].revents & kDescriptorWriteReady)
                                                                        : (fds[0].revents & kDescriptorReadReady);
        return ready ? OSStatus(noErr) : OSStatus(kWaitFailedErr);
    }
}

// One successful read, which may bring fewer bytes than asked. End of file is eofErr with
// countDone 0, and so is a `count` of 0; after other failures countDone is -1. Each wait gets the
// full time-out anew.
OSStatus ReadDescriptor(int descriptor, void* buffer, ByteCount count, SInt64 offset, SInt64& countDone,
                        int abortDescriptor, SInt32 timeout) {
    for (;;) {
        countDone = offset == -1 ? read(descriptor, buffer, count) : pread(descriptor, buffer, count, offset);
        if (countDone > 0)
            return noErr;
        if (countDone == 0)
            return eofErr;
        if (errno != EAGAIN && errno != EINTR)
            return ErrnoAsOSStatus();
        OSStatus err = WaitForDescriptor(kWaitForRead, descriptor, abortDescriptor, timeout);
        if (err != noErr)
            return err;
    }
}

// As ReadDescriptor, but a result of 0 counts as success. noErr can mean a partial write, so
// callers must look at countDone.
OSStatus WriteDescriptor(int descriptor, const void* bytes, ByteCount count, SInt64 offset, SInt64& countDone,
                         int abortDescriptor, SInt32 timeout) {
    for (;;) {
        countDone = offset == -1 ? write(descriptor, bytes, count) : pwrite(descriptor, bytes, count, offset);
        if (countDone >= 0)
            return noErr;
        if (errno != EAGAIN && errno != EINTR)
            return ErrnoAsOSStatus();
        OSStatus err = WaitForDescriptor(kWaitForWrite, descriptor, abortDescriptor, timeout);
        if (err != noErr)
            return err;
    }
}

namespace {

// Repeats `step` (one read or write at `at`, `offset` -1 for the current
// position) until all `count` bytes have moved.
template <class Byte, class Step> OSStatus MoveFully(Byte* at, ByteCount count, SInt64 offset, Step step) {
    // If 4 of 10 bytes move at offset 100, the next step gets 6 bytes at 104. A count of 0
    // succeeds without calling `step`, so an empty read is not taken for end of file.
    while (count > 0) {
        SInt64 done = 0;
        OSStatus err = step(at, count, offset, done);
        if (err != noErr)
            return err;
        at += done;
        count -= static_cast<ByteCount>(done);
        if (offset != -1)
            offset += done;
    }
    return noErr;
}

} // namespace

// A file that ends early gives eofErr; the bytes read until then are in the buffer, but their
// number is not reported.
OSStatus ReadDescriptorFully(int descriptor, void* buffer, ByteCount count, SInt64 offset,
                             int abortDescriptor, SInt32 timeout) {
    return MoveFully(static_cast<char*>(buffer), count, offset,
                     [&](char* at, ByteCount left, SInt64 from, SInt64& done) {
                         return ReadDescriptor(descriptor, at, left, from, done, abortDescriptor, timeout);
                     });
}

OSStatus WriteDescriptorFully(int descriptor, const void* bytes, ByteCount count, SInt64 offset,
                              int abortDescriptor, SInt32 timeout) {
    return MoveFully(static_cast<const char*>(bytes), count, offset,
                     [&](const char* at, ByteCount left, SInt64 from, SInt64& done) {
                         return WriteDescriptor(descriptor, at, left, from, done, abortDescriptor, timeout);
                     });
}

// Uses up the caller's array: bases and lengths move as bytes go out. On an error countDone still
// tells how much was written, and the pieces describe what remains.
OSStatus WriteDescriptorGathered(int descriptor, iovec* pieces, int count, SInt64 offset, SInt64& countDone,
                                 int abortDescriptor, SInt32 timeout) {
    countDone = 0;
    int first = 0;
    for (;;) {
        // Empty pieces are passed over first, so the write below always has at least one byte to
        // offer and a result of 0 means no progress.
        while (first < count && pieces[first].iov_len == 0)
            ++first;
        if (first == count)
            return noErr;
        // writev refuses more than IOV_MAX pieces in one call; the rest go in later rounds.
        const int n = std::min(count - first, IOV_MAX);
        const ssize_t done = offset == -1 ? writev(descriptor, pieces + first, n)
                                          : pwritev(descriptor, pieces + first, n, offset + countDone);
        if (done < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return ErrnoAsOSStatus();
            OSStatus err = WaitForDescriptor(kWaitForWrite, descriptor, abortDescriptor, timeout);
            if (err != noErr)
                return err;
            continue;
        }
        // Nothing written of something would repeat for ever.
        if (done == 0)
            return ioErr;
        countDone += done;
        // Past the pieces written whole, then into the one cut short.
        size_t left = size_t(done);
        // With pieces of 3 and 5 bytes and 4 written, the first is emptied and the second moves on
        // by 1 with 4 left.
        while (left > 0 && first < count) {
            iovec& piece = pieces[first];
            const size_t step = std::min(left, piece.iov_len);
            piece.iov_base = static_cast<char*>(piece.iov_base) + step;
            piece.iov_len -= step;
            left -= step;
            if (piece.iov_len == 0)
                ++first;
        }
    }
}

// Moves the caller's own pointer and count past `done` bytes. Pieces written whole keep their base
// and length, and the one cut short is trimmed. Since the test is >=, leading empty pieces go even
// when `done` is 0.
void SkipWrittenPieces(iovec*& pieces, int& count, size_t done) {
    while (count > 0 && done >= pieces->iov_len) {
        done -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
        pieces->iov_len -= done;
    }
}

// `deadline` is a span in microseconds from the call, not a point in time.
OSStatus WriteAllRetrying(int descriptor, const void* bytes, ByteCount count, SInt64 deadline) {
    // Without an overall limit a reader that never reads would hold the
    // writer here for ever.
    Clock::time_point end = Clock::now() + std::chrono::microseconds(deadline);
    auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        SInt64 done = 0;
        // Waits in slices of 100 microseconds so that the clock is looked at between them.
        OSStatus err = WriteDescriptor(descriptor, at, count, -1, done, -1, 100);
        if (err == kWaitTimedOutErr) {
            // Checked only after a slice in which nothing could be written, so a write that keeps
            // moving may run past the limit.
            if (Clock::now() >= end)
                return kWaitTimedOutErr;
            continue;
        }
        if (err != noErr)
            return err;
        at += done;
        count -= static_cast<ByteCount>(done);
    }
    return noErr;
}

// The caller's buffer must really hold 1024 bytes: the array parameter is only a pointer, and its
// size is not checked. Use the path only after noErr.
OSStatus FileRefToPath(const FileSpec& spec, char path[1024]) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), 1024);
    return err;
}

OSStatus OpenFileSpecFork(const FileSpec& spec, Boolean dataFork, int openFlags, int& descriptor) {
    // Set first, so every failure leaves the caller with -1. After noErr the caller owns the
    // descriptor and must close it.
    descriptor = -1;
    char path[1024];
    OSStatus err = FileRefToPath(spec, path);
    if (err != noErr)
        return err;
    if (!dataFork) {
        if (std::strlen(path) + 18 > 1024)
            return kPathTooLongForForkErr;
        return unimpErr;
    }
    int fd = open(path, openFlags);
    if (fd == -1)
        return ErrnoAsOSStatus();
    descriptor = fd;
    return noErr;
}

void CopyCStringToString(const char* text, SafeString& string) {
    CStringToString(text, string);
}

// For memory from malloc and its kin. The caller's pointer is not cleared and must not be used or
// freed again.
void SafeFree(void* pointer) {
    if (pointer != nullptr)
        std::free(pointer);
}
