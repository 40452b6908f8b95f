/*
 * Turns POSIX errors into status codes and wraps the blocks, queues and critical regions of
 * Multiprocessing Services. An error first meets a short table of toolbox equivalents; one not
 * found there is renumbered as on BSD and offset from -999900. The byte buffer functions work on a
 * record the caller owns, and growth goes through SetMPByteBufferLength, which an append calls
 * before it copies. No lock is taken on a buffer here, so callers that share one must serialize
 * their calls. RegisterMPServices ties the stopping of tasks to the program's shutdown.
 */
#include "core/MyMPServices.h"

#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/StartupRegistry.h"

#include <cerrno>
#include <cstring>

SInt32 GetErrno() {
    return errno;
}

SInt32 ErrnoToBSDNumber(SInt32 error) {
    // Statuses travel in transcripts and Apple Events, so they must read the
    // same as on BSD systems, whose errno numbers differ from Linux's above 34.
    switch (error) {
    // EDEADLK and EAGAIN hold each other's numbers on the two systems: Linux has 35 and 11, BSD 11
    // and 35. Both need a case, although 11 lies below 34.
    case EDEADLK:
        return 11;
    case EAGAIN:
        return 35;
    case EINPROGRESS:
        return 36;
    case EALREADY:
        return 37;
    case ENOTSOCK:
        return 38;
    case EDESTADDRREQ:
        return 39;
    case EMSGSIZE:
        return 40;
    case EPROTOTYPE:
        return 41;
    case ENOPROTOOPT:
        return 42;
    case EPROTONOSUPPORT:
        return 43;
    case ESOCKTNOSUPPORT:
        return 44;
    // Darwin gives EOPNOTSUPP 102 and keeps 45 for ENOTSUP. Linux gives both names one value, so a
    // further case for ENOTSUP would be a duplicate label there.
    case EOPNOTSUPP:
        return 102;
    case EPFNOSUPPORT:
        return 46;
    case EAFNOSUPPORT:
        return 47;
    case EADDRINUSE:
        return 48;
    case EADDRNOTAVAIL:
        return 49;
    case ENETDOWN:
        return 50;
    case ENETUNREACH:
        return 51;
    case ENETRESET:
        return 52;
    case ECONNABORTED:
        return 53;
    case ECONNRESET:
        return 54;
    case ENOBUFS:
        return 55;
    case EISCONN:
        return 56;
    case ENOTCONN:
        return 57;
    case ESHUTDOWN:
        return 58;
    case ETOOMANYREFS:
        return 59;
    case ETIMEDOUT:
        return 60;
    case ECONNREFUSED:
        return 61;
    case ELOOP:
        return 62;
    case ENAMETOOLONG:
        return 63;
    case EHOSTDOWN:
        return 64;
    case EHOSTUNREACH:
        return 65;
    case ENOTEMPTY:
        return 66;
    case EUSERS:
        return 68;
    case EDQUOT:
        return 69;
    case ESTALE:
        return 70;
    case EREMOTE:
        return 71;
    case ENOLCK:
        return 77;
    case ENOSYS:
        return 78;
    case EOVERFLOW:
        return 84;
    case ECANCELED:
        return 89;
    case EIDRM:
        return 90;
    case ENOMSG:
        return 91;
    case EILSEQ:
        return 92;
    case EBADMSG:
        return 94;
    case EMULTIHOP:
        return 95;
    case ENODATA:
        return 96;
    case ENOLINK:
        return 97;
    case ENOSR:
        return 98;
    case ENOSTR:
        return 99;
    case EPROTO:
        return 100;
    case ETIME:
        return 101;
    case ENOTRECOVERABLE:
        return 104;
    case EOWNERDEAD:
        return 105;
    default:
        return error; // 1 to 34 are the same everywhere; the rest BSD lacks
    }
}

OSStatus ErrnoToOSStatus(SInt32 error) {
    switch (error) {
    case EPERM:
    case EACCES:
        return -54;
    case ENOENT:
    case EISDIR:
        return -43;
    case EINTR:
        return -3203;
    case EIO:
        return -3204;
    case EBADF:
        return -3153;
    case ENOMEM:
        return -108;
    case EFAULT:
        return -3213;
    case EEXIST:
        return -48;
    case ENOTDIR:
        return -120;
    case EINVAL:
        return -3221;
    case ENOSPC:
        return -34;
    case EPIPE:
        return -3231;
    case EAGAIN:
        return -3234;
    default:
        // EHOSTUNREACH, 113 on Linux, becomes 65 and so -999965. An error of 0 becomes -999900 and
        // not noErr, so call this only after a failure.
        return -999900 - ErrnoToBSDNumber(error);
    }
}

OSStatus ErrnoAsOSStatus() {
    return ErrnoToOSStatus(errno);
}

OSStatus InitMPByteBuffer(MPByteBuffer& buffer, UInt32 size) {
    buffer.length = 0;
    buffer.capacity = 0;
    buffer.quantum = size;
    // The lengths are already 0 here, so a failed allocation leaves an empty buffer that keeps its
    // quantum and can still grow later. A block that data held before is overwritten, not freed.
    OSStatus err = MyMPAllocate(size, buffer.data);
    if (err == noErr)
        buffer.capacity = size;
    return err;
}

void AdoptMPBlock(MPByteBuffer& buffer, LogicalAddress block, UInt32 quantum) {
    buffer.data = block;
    // The whole block counts as in use, so an append goes after its end. With a quantum of 0 the
    // buffer can never grow past this size.
    buffer.length = buffer.capacity = static_cast<UInt32>(MPGetAllocatedBlockSize(block));
    buffer.quantum = quantum;
}

OSStatus SetMPByteBufferLength(MPByteBuffer& buffer, UInt32 newLength) {
    if (newLength <= buffer.capacity) {
        buffer.length = newLength;
        return noErr;
    }
    if (buffer.quantum == 0)
        return paramErr;
    // The sum is made in 64 bits so that it cannot wrap. With a quantum of 100, a length of 101
    // gives 200, and 200 gives 299, cut back to 200.
    UInt64 rounded = UInt64(buffer.quantum) + newLength - 1;
    rounded -= rounded % buffer.quantum;
    if (rounded > 0xFFFFFFFFu)
        return memFullErr;
    // The new block is obtained before the old one is touched, so a failure leaves the buffer as
    // it was.
    LogicalAddress block = nullptr;
    OSStatus err = MyMPAllocate(rounded, block);
    if (err != noErr)
        return err;
    // An empty buffer may have nil data, which must not reach memcpy. Bytes between the old and
    // the new length are not set here; the caller fills them.
    if (buffer.length > 0)
        std::memcpy(block, buffer.data, buffer.length);
    MyMPFree(buffer.data);
    buffer.data = block;
    buffer.length = newLength;
    buffer.capacity = static_cast<UInt32>(rounded);
    return noErr;
}

OSStatus AppendToMPByteBuffer(MPByteBuffer& buffer, const void* bytes, UInt32 count) {
    // The resize changes buffer.length, so the old end is kept first. The source must not lie
    // inside this buffer, because growing frees the old block before the copy.
    UInt32 oldLength = buffer.length;
    if (UInt64(oldLength) + count > 0xFFFFFFFFu)
        return memFullErr; // a wrapped length would overwrite the bytes in use
    OSStatus err = SetMPByteBufferLength(buffer, oldLength + count);
    if (err == noErr && count > 0)
        std::memcpy(static_cast<char*>(buffer.data) + oldLength, bytes, count);
    return err;
}

void DisposeMPByteBuffer(MPByteBuffer& buffer) {
    MyMPFree(buffer.data);
}

OSStatus MyMPCreateQueue(MPQueueID& queue, SInt32 reserve) {
    OSStatus err = MPCreateQueue(&queue);
    if (err != noErr) {
        queue = nullptr;
        return err;
    }
    // The test comes before the cast: a negative reserve would turn into a huge unsigned count.
    if (reserve >= 1) {
        err = MPSetQueueReserve(queue, static_cast<ItemCount>(reserve));
        if (err != noErr) {
            // A queue without its reserve is not handed out; deleting it here keeps it from
            // leaking.
            MPDeleteQueue(queue);
            queue = nullptr;
        }
    }
    return err;
}

OSStatus MyMPDeleteQueue(MPQueueID& queue) {
    OSStatus err = noErr;
    if (queue != nullptr) {
        err = MPDeleteQueue(queue);
        queue = nullptr;
    }
    return err;
}

OSStatus MyMPNotifyQueue(MPQueueID queue, void* word1, void* word2, void* word3) {
    return MPNotifyQueue(queue, word1, word2, word3);
}

OSStatus MyMPCreateCriticalRegion(MPCriticalRegionID& region) {
    OSStatus err = MPCreateCriticalRegion(&region);
    if (err != noErr)
        region = nullptr;
    return err;
}

OSStatus MyMPDeleteCriticalRegion(MPCriticalRegionID& region) {
    OSStatus err = noErr;
    if (region != nullptr) {
        err = MPDeleteCriticalRegion(region);
        region = nullptr;
    }
    return err;
}

OSStatus MyMPEnterCriticalRegion(MPCriticalRegionID region) {
    return MPEnterCriticalRegion(region, kDurationForever);
}

OSStatus MyMPExitCriticalRegion(MPCriticalRegionID region) {
    return MPExitCriticalRegion(region);
}

void StopMPTasks() {
    // The timeout is in milliseconds, so shutdown waits 2 seconds at most. A failure is only
    // logged, as a shutdown procedure returns no status.
    if (MPStopAllTasks(kMPTaskStopTimeout) != noErr)
        DebugLogLine("MP tasks still running at shutdown were left to end with the process");
}

void RegisterMPServices() {
    RegisterStartupShutdown(nullptr, StopMPTasks);
}
