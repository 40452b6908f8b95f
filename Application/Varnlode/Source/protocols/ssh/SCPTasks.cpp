/*
 * Moves the data bytes of an SCP exchange between ssh's descriptor and the buffers of a transfer
 * channel. Each start function hands StartSSHTask a task body and one endpoint, the producer for
 * incoming data or the consumer for outgoing, and the body finds its SSHTaskRecord through that
 * same endpoint. The loops run only while the channel's status is noErr, so a failure on either
 * side stops them. On the way out a failed channel marks the connection broken, and clearing the
 * endpoint comes last.
 */
#include "protocols/ssh/SCPTasks.h"

#include <algorithm>

namespace {

SInt64 StartPosition(TransferChannel* channel) {
    ChannelRegion hold(channel);
    return channel->startPosition;
}

// The record is reached through the producer endpoint, so the final position and the broken mark
// are written before that endpoint is cleared.
void EndProducer(TransferChannel* channel, SSHTaskRecord& record, SInt64 position) {
    record.position = position;
    if (ChannelStatus(channel) != noErr)
        MarkSSHConnectionBroken(record.connection);
    ClearEndpointTask(channel, channel->producer);
}

} // namespace

OSStatus SCPStartDownloadTask(TransferChannel* channel, SSHProcess* connection, SInt64 count) {
    return StartSSHTask(channel, connection, channel->producer, count, SCPTransferTask);
}

// The count of -1 is not used by SCPListingTask, which ends at the end of the stream.
OSStatus SCPStartListingTask(TransferChannel* channel, SSHProcess* connection) {
    return StartSSHTask(channel, connection, channel->producer, -1, SCPListingTask);
}

OSStatus SCPStartSendTask(TransferChannel* channel, SSHProcess* connection) {
    return StartSSHTask(channel, connection, channel->consumer, 0, SCPSendTask);
}

OSStatus SCPTransferTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    SSHTaskRecord& record = SSHTaskRecordOf(channel->producer);
    if (SSHConnectionBroken(record.connection))
        TransferChannelAbort(channel, kSCPBrokenErr);
    SInt64 position = StartPosition(channel);
    while (ChannelStatus(channel) == noErr) {
        // With a count of two buffers plus one byte, the blocks are a full buffer, a full buffer
        // and 1; the next block is 0, which posts the end without reading further.
        const UInt32 block = UInt32(std::min<SInt64>(record.count, kChannelBufferSize));
        record.count -= block;
        if (block == 0) {
            ChannelPostEnd(channel);
            break;
        }
        ChannelBuffer* buffer = nullptr;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            break;
        SSHTaskRead(channel, record.descriptor, buffer->data, block);
        // A failed read shows only in the channel's status. The buffer may be partly filled, so it
        // goes back unposted.
        if (ChannelStatus(channel) != noErr) {
            ChannelReleaseBuffer(channel, buffer);
            break;
        }
        position += block;
        buffer->endPosition = position;
        buffer->length = block;
        ChannelPostFullBuffer(channel, buffer);
    }
    EndProducer(channel, record, position);
    return noErr;
}

OSStatus SCPListingTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    SSHTaskRecord& record = SSHTaskRecordOf(channel->producer);
    if (SSHConnectionBroken(record.connection))
        TransferChannelAbort(channel, kSCPBrokenErr);
    SInt64 position = StartPosition(channel);
    Boolean ended = false;
    while (ChannelStatus(channel) == noErr && !ended) {
        ChannelBuffer* buffer = nullptr;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            break;
        buffer->length = 0;
        // One read may return less than asked, so reads are gathered until the buffer is full, the
        // stream ends or the channel fails.
        while (!ended && ChannelStatus(channel) == noErr && buffer->length < kChannelBufferSize)
            buffer->length +=
                UInt32(SSHTaskReadSome(channel, record.descriptor, buffer->data + buffer->length,
                                       kChannelBufferSize - buffer->length, ended));
        // Output that is empty or ends exactly on a buffer boundary leaves a buffer of length 0,
        // which is released instead of posted.
        if (ChannelStatus(channel) != noErr || buffer->length == 0) {
            ChannelReleaseBuffer(channel, buffer);
        } else {
            position += buffer->length;
            buffer->endPosition = position;
            ChannelPostFullBuffer(channel, buffer);
        }
        // The end is posted after the last buffer, so the consumer receives all the data first.
        if (ended && ChannelStatus(channel) == noErr)
            ChannelPostEnd(channel);
    }
    EndProducer(channel, record, position);
    return noErr;
}

OSStatus SCPSendTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    SSHTaskRecord& record = SSHTaskRecordOf(channel->consumer);
    while (ChannelStatus(channel) == noErr) {
        SInt32 kind = 0;
        ChannelBuffer* buffer = nullptr;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind == kChannelEnd)
            break;
        if (kind != kChannelBuffer) {
            TransferChannelAbort(channel, kChannelUnexpectedMessageErr);
            break;
        }
        SSHTaskWrite(channel, record.descriptor, buffer->data, buffer->length);
        // Released even after a failed write; the loop condition then sees the failure.
        ChannelReleaseBuffer(channel, buffer);
    }
    if (ChannelStatus(channel) != noErr)
        MarkSSHConnectionBroken(record.connection);
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}
