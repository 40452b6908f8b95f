/*
 * Moves bytes between a channel's task and the socket that is ssh's standard input and output.
 * StartSSHTask hangs a record on the endpoint and starts the task, which then calls the read and
 * write functions with the record's descriptor. Each transfer loop tries the socket first, waits
 * only when it would block, and uses the channel's status as its stop condition, so callers check
 * that status rather than a return value.
 */
#include "protocols/ssh/SSHChannelTasks.h"

#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<SInt32> gReadLimit{60000000};

} // namespace

SInt32 SSHTaskReadLimit() {
    return gReadLimit.load();
}

void SetSSHTaskReadLimitForTesting(SInt32 microseconds) {
    gReadLimit.store(microseconds);
}

OSStatus StartSSHTask(TransferChannel* channel, SSHProcess* connection, ChannelEndpoint& endpoint,
                      SInt64 count, ChannelTaskEntry entry) {
    auto* record = static_cast<SSHTaskRecord*>(std::malloc(sizeof(SSHTaskRecord)));
    if (record == nullptr)
        return memFullErr;
    record->connection = connection;
    record->descriptor = SSHStreamDescriptor(connection);
    record->count = count;
    record->position = 0;
    // Written before the task starts, only read by it; the channel frees it.
    endpoint.taskRecord = record;
    endpoint.disposeTaskRecord = std::free;
    return StartEndpointTask(channel, endpoint, entry);
}

void SSHTaskWritePieces(TransferChannel* channel, int descriptor, iovec* pieces, int count) {
    // With nothing but empty pieces, count reaches 0 here and no send is made.
    while (count > 0 && pieces->iov_len == 0) {
        ++pieces;
        --count;
    }
    while (count > 0 && ChannelStatus(channel) == noErr) {
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        // A closed ssh is an error here, not a signal that ends the program.
        const ssize_t n = sendmsg(descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            // A send may take only part of the data; the pieces left over go out on the next pass.
            SkipWrittenPieces(pieces, count, size_t(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        // A wait that succeeds replaces this status with noErr and the send is retried; any other
        // status aborts the channel, which ends the loop.
        OSStatus status = ErrnoAsOSStatus();
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            status = WaitForDescriptor(kWaitForWrite, descriptor, channel->wakeRead, -1);
        if (status != noErr)
            TransferChannelAbort(channel, status);
    }
}

void SSHTaskWrite(TransferChannel* channel, int descriptor, const void* bytes, ByteCount count) {
    iovec piece{const_cast<void*>(bytes), count};
    SSHTaskWritePieces(channel, descriptor, &piece, 1);
}

ByteCount SSHTaskReadSome(TransferChannel* channel, int descriptor, void* bytes, ByteCount count,
                          Boolean& ended) {
    ended = false;
    while (ChannelStatus(channel) == noErr) {
        // This relies on LaunchSSH having made the stream non-blocking, or the wake pipe and time
        // limit would never come into play. A count of 0 would look like the end of the stream.
        const ssize_t n = read(descriptor, bytes, count);
        if (n > 0)
            return ByteCount(n);
        if (n == 0) {
            ended = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        OSStatus status = ErrnoAsOSStatus();
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            status = WaitForDescriptor(kWaitForRead, descriptor, channel->wakeRead, SSHTaskReadLimit());
        if (status != noErr)
            TransferChannelAbort(channel, status);
    }
    return 0;
}

void SSHTaskRead(TransferChannel* channel, int descriptor, void* bytes, ByteCount count) {
    auto* at = static_cast<UInt8*>(bytes);
    while (count > 0 && ChannelStatus(channel) == noErr) {
        Boolean ended = false;
        const ByteCount n = SSHTaskReadSome(channel, descriptor, at, count, ended);
        if (ended)
            TransferChannelAbort(channel, eofErr);
        // After an end or a failure n is 0, so nothing moves and the aborted channel ends the
        // loop.
        at += n;
        count -= n;
    }
}

SInt32 SSHTaskBytesAvailable(int descriptor) {
    int waiting = 0;
    if (ioctl(descriptor, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}
