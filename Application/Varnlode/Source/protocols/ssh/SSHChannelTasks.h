// What the remote-helper and SCP stream tasks share: their record in the
// channel endpoint they serve (the ssh connection, the socket that carries
// ssh's standard input and output, a byte count and the stream position the
// task reached), their start, and their exact reads and writes on that
// socket. Every wait watches the channel's wake pipe; a read waits at most a
// minute for the peer. A failure aborts the channel (first error wins) and
// nothing is read or written once the channel has an error.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "protocols/engine/TransferChannel.h"
#include "protocols/ssh/SSHLauncher.h"

#include <sys/uio.h>

struct SSHTaskRecord {
    SSHProcess* connection;
    int descriptor;
    // Bytes still to read for an SCP download, -1 for a listing, 0 otherwise.
    SInt64 count;
    // The stream position after the last byte the task passed on; read by
    // the session once the task has ended.
    SInt64 position;
};

// Allocates the record into the endpoint (freed with the channel), then
// starts the task on it.
OSStatus StartSSHTask(TransferChannel* channel, SSHProcess* connection, ChannelEndpoint& endpoint,
                      SInt64 count, ChannelTaskEntry entry);
inline SSHTaskRecord& SSHTaskRecordOf(ChannelEndpoint& endpoint) {
    return *static_cast<SSHTaskRecord*>(endpoint.taskRecord);
}

// All the bytes, with no time limit (a full socket may wait long for ssh).
void SSHTaskWrite(TransferChannel* channel, int descriptor, const void* bytes, ByteCount count);
// All the bytes of the pieces in order, as few writes as the socket takes;
// the pieces' records are used up.
void SSHTaskWritePieces(TransferChannel* channel, int descriptor, iovec* pieces, int count);
// Exactly `count` bytes; the end of the stream is -39.
void SSHTaskRead(TransferChannel* channel, int descriptor, void* bytes, ByteCount count);
// One read of at most `count` bytes: how many came, 0 at the end of the
// stream (which does not abort) or on failure.
ByteCount SSHTaskReadSome(TransferChannel* channel, int descriptor, void* bytes, ByteCount count,
                          Boolean& ended);
// The bytes waiting on the socket.
SInt32 SSHTaskBytesAvailable(int descriptor);

// The longest a task's read waits, in microseconds: a minute; tests shorten
// it.
SInt32 SSHTaskReadLimit();
void SetSSHTaskReadLimitForTesting(SInt32 microseconds);
