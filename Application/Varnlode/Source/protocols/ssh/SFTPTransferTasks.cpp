#include "protocols/ssh/SFTPTransferTasks.h"

#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"
#include "core/MySockets.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

enum : UInt8 { kReadType = 5, kWriteType = 6, kStatusType = 101, kDataType = 103 };

// Slot states of the download window.
enum : SInt32 { kSlotFree = -1, kSlotComplete = 0, kSlotAsked = 1, kSlotAtEnd = kSFTPEndOfFileErr };

void PutBE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

UInt32 GetBE32(const UInt8* p) {
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

SFTPTaskRecord& Record(ChannelEndpoint& endpoint) {
    return *static_cast<SFTPTaskRecord*>(endpoint.taskRecord);
}

// Writes every piece, waiting while the socket is full (no time limit: a
// large WRITE may wait long for ssh) and ending at the wake pipe. A failure
// aborts the channel; nothing is written once the channel has an error.
void SendFully(TransferChannel* channel, int descriptor, iovec* pieces, int count) {
    int first = 0;
    while (ChannelStatus(channel) == noErr) {
        while (first < count && pieces[first].iov_len == 0)
            ++first;
        if (first == count)
            return;
        msghdr message{};
        message.msg_iov = pieces + first;
        message.msg_iovlen = size_t(count - first);
        // A closed ssh is an error here, not a signal that ends the program.
        const ssize_t done = sendmsg(descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done >= 0) {
            size_t left = size_t(done);
            for (int i = first; i < count && left > 0; ++i) {
                const size_t part = std::min(left, pieces[i].iov_len);
                pieces[i].iov_base = static_cast<char*>(pieces[i].iov_base) + part;
                pieces[i].iov_len -= part;
                left -= part;
            }
            continue;
        }
        if (errno == EINTR)
            continue;
        OSStatus status = kWaitTimedOutErr;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            status = WaitForDescriptor(kWaitForWrite, descriptor, channel->wakeRead, -1);
        else
            status = ErrnoAsOSStatus();
        if (status != noErr)
            TransferChannelAbort(channel, status);
    }
}

// Reads exactly `count` bytes, each wait at most a minute; the end of the
// stream, a time-out or any failure aborts the channel.
void ReceiveFully(TransferChannel* channel, int descriptor, void* bytes, UInt32 count) {
    if (ChannelStatus(channel) != noErr || count == 0)
        return;
    const OSStatus status =
        ReadDescriptorFully(descriptor, bytes, count, -1, channel->wakeRead, kSFTPReplyWait);
    if (status != noErr)
        TransferChannelAbort(channel, status);
}

void Discard(TransferChannel* channel, int descriptor, SInt64 count) {
    if (count < 0) {
        TransferChannelAbort(channel, kSFTPTaskMalformedErr);
        return;
    }
    UInt8 scrap[1024];
    while (count > 0 && ChannelStatus(channel) == noErr) {
        const UInt32 piece = UInt32(std::min<SInt64>(count, sizeof scrap));
        ReceiveFully(channel, descriptor, scrap, piece);
        count -= piece;
    }
}

// A READ or the head of a WRITE: length, type, id, handle, offset, length.
// A WRITE's data follows it in the same send.
void SendRequest(TransferChannel* channel, const SFTPTaskRecord& record, UInt8 type, UInt32 requestID,
                 UInt64 offset, UInt32 length, const void* data) {
    UInt8 head[288];
    const UInt32 handleLength = std::min<UInt32>(record.handle.length, kSFTPHandleMax);
    const UInt32 packetLength = handleLength + 21 + (data != nullptr ? length : 0);
    UInt8* p = head;
    PutBE32(p, packetLength);
    p[4] = type;
    PutBE32(p + 5, requestID);
    PutBE32(p + 9, handleLength);
    std::memcpy(p + 13, record.handle.bytes, handleLength);
    p += 13 + handleLength;
    PutBE32(p, UInt32(offset >> 32));
    PutBE32(p + 4, UInt32(offset));
    PutBE32(p + 8, length);
    p += 12;
    iovec pieces[2] = {{head, size_t(p - head)}, {const_cast<void*>(data), data != nullptr ? length : 0}};
    SendFully(channel, record.descriptor, pieces, 2);
}

} // namespace

OSStatus SFTPStatusToError(UInt32 status) {
    switch (status) {
    case 0:
        return noErr;
    case 1:
        return kSFTPEndOfFileErr;
    case 2:
        return kSFTPNoSuchFileErr;
    case 3:
        return kSFTPPermissionDeniedErr;
    case 4:
        return kSFTPFailureErr;
    case 5:
        return kSFTPBadMessageErr;
    case 8:
        return kSFTPUnsupportedErr;
    default: // 6 no connection, 7 connection lost, and any other
        return kSFTPConnectionErr;
    }
}

OSStatus SFTPReadPacketHeader(TransferChannel* channel, int descriptor, UInt32& requestID,
                              Boolean dataExpected, UInt32& dataLength, UInt32& extra) {
    requestID = 0;
    dataLength = 0;
    extra = 0;
    UInt8 header[9];
    ReceiveFully(channel, descriptor, header, 9);
    if (ChannelStatus(channel) != noErr)
        return ChannelStatus(channel);
    requestID = GetBE32(header + 5);
    const UInt32 length = GetBE32(header);
    // The length is the server's claim, checked before anything is read by
    // it: no reply to these requests is shorter or longer.
    if (length <= 8 || length > kSFTPMaxReplyLength) {
        TransferChannelAbort(channel, kSFTPTaskMalformedErr);
        return kSFTPTaskMalformedErr;
    }
    const UInt8 type = header[4];
    UInt8 word[4];
    if (type == kStatusType) {
        ReceiveFully(channel, descriptor, word, 4);
        Discard(channel, descriptor, SInt64(length) - 9); // the message and its language
        if (ChannelStatus(channel) != noErr)
            return ChannelStatus(channel);
        return SFTPStatusToError(GetBE32(word));
    }
    if (type == kDataType && dataExpected) {
        ReceiveFully(channel, descriptor, word, 4);
        if (ChannelStatus(channel) != noErr)
            return ChannelStatus(channel);
        const UInt32 count = GetBE32(word);
        if (count == 0 || count > length - 9) {
            TransferChannelAbort(channel, kSFTPTaskMalformedErr);
            return kSFTPTaskMalformedErr;
        }
        dataLength = count;
        extra = length - 9 - count;
        return noErr;
    }
    TransferChannelAbort(channel, kSFTPTaskUnexpectedErr);
    return kSFTPTaskUnexpectedErr;
}

namespace {

OSStatus StartTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle,
                   ChannelEndpoint& endpoint, ChannelTaskEntry entry) {
    auto* record = static_cast<SFTPTaskRecord*>(std::malloc(sizeof(SFTPTaskRecord)));
    if (record == nullptr)
        return memFullErr;
    record->connection = connection;
    record->descriptor = SSHStreamDescriptor(connection);
    record->handle = handle;
    // Written before the task starts, only read by it; the channel frees it.
    endpoint.taskRecord = record;
    endpoint.disposeTaskRecord = std::free;
    return StartEndpointTask(channel, endpoint, entry);
}

// One block of the download: the buffer its bytes go into, where the block
// starts, how much of it was asked for and the state of its READ.
struct Slot {
    ChannelBuffer* buffer;
    SInt64 offset;
    UInt32 wanted;
    SInt32 state;
};

// The download's window and what it has seen.
struct Download {
    TransferChannel* channel;
    const SFTPTaskRecord* record;
    Slot slots[kSFTPDownloadSlots];
    SInt32 next = 0;   // the slot to issue next
    SInt32 oldest = 0; // the oldest slot not yet delivered
    SInt32 pending = 0;
    SInt64 offset = 0;     // of the next block to ask for
    SInt64 endOffset = -1; // where the server reported the end, -1 before
    Boolean endSeen = false;
    Boolean endPosted = false;

    Boolean Full() const { return (next + 1) % kSFTPDownloadSlots == oldest; }

    void Ask(SInt32 index) {
        Slot& s = slots[index];
        const UInt32 have = s.buffer->length;
        SendRequest(channel, *record, kReadType, UInt32(index + 1), UInt64(s.offset + have), s.wanted - have,
                    nullptr);
        s.state = kSlotAsked;
    }

    void Issue() {
        while (!endSeen && !Full() && ChannelStatus(channel) == noErr) {
            ChannelBuffer* buffer = nullptr;
            // With nothing in flight there is nothing else to wait for.
            if (pending == 0)
                ChannelGetFreeBuffer(channel, buffer);
            else
                ChannelTryGetFreeBuffer(channel, buffer);
            if (buffer == nullptr)
                return;
            buffer->length = 0;
            slots[next] = {buffer, offset, kSFTPBlockSize, kSlotAsked};
            Ask(next);
            next = (next + 1) % kSFTPDownloadSlots;
            offset += kSFTPBlockSize;
            ++pending;
        }
    }

    void Receive() {
        const int descriptor = record->descriptor;
        UInt32 id = 0, count = 0, extra = 0;
        const OSStatus result = SFTPReadPacketHeader(channel, descriptor, id, true, count, extra);
        if (ChannelStatus(channel) != noErr)
            return;
        if (result != noErr && result != kSFTPEndOfFileErr) {
            TransferChannelAbort(channel, result);
            return;
        }
        if (id < 1 || id > UInt32(kSFTPDownloadSlots) || slots[id - 1].state != kSlotAsked) {
            TransferChannelAbort(channel, kSFTPTaskMalformedErr);
            return;
        }
        Slot& s = slots[id - 1];
        const SInt64 at = s.offset + s.buffer->length;
        // A STATUS 0 is an empty block: the file ends there, as at end of file.
        if (result == kSFTPEndOfFileErr || count == 0) {
            s.state = kSlotAtEnd;
            endSeen = true;
            if (endOffset < 0 || at < endOffset)
                endOffset = at;
            return;
        }
        // Data for a place at or past the reported end is data after the end.
        if (endOffset >= 0 && at >= endOffset) {
            TransferChannelAbort(channel, kSFTPFailureErr);
            return;
        }
        // More than was asked would overlap the next block.
        if (count > s.wanted - s.buffer->length) {
            TransferChannelAbort(channel, kSFTPTaskMalformedErr);
            return;
        }
        ReceiveFully(channel, descriptor, s.buffer->data + s.buffer->length, count);
        Discard(channel, descriptor, extra);
        if (ChannelStatus(channel) != noErr)
            return;
        s.buffer->length += count;
        // A short answer is no end: the server may cap its reads. The rest is
        // asked for, and the block is delivered only when it is whole or the
        // end of the file is reported.
        if (s.buffer->length < s.wanted)
            Ask(SInt32(id - 1));
        else
            s.state = kSlotComplete;
    }

    void Deliver() {
        while (ChannelStatus(channel) == noErr && pending > 0 && slots[oldest].state != kSlotAsked) {
            Slot& s = slots[oldest];
            if (s.buffer->length > 0) {
                if (endPosted) {
                    TransferChannelAbort(channel, kSFTPFailureErr); // data after the end
                    return;
                }
                s.buffer->endPosition = s.offset + s.buffer->length;
                ChannelPostFullBuffer(channel, s.buffer);
            }
            if (s.state == kSlotAtEnd && !endPosted) {
                ChannelPostEnd(channel);
                endPosted = true;
            }
            ChannelReleaseBuffer(channel, s.buffer);
            s = Slot{nullptr, 0, 0, kSlotFree};
            oldest = (oldest + 1) % kSFTPDownloadSlots;
            --pending;
        }
    }
};

} // namespace

OSStatus SFTPStartDownloadTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle) {
    return StartTask(channel, connection, handle, channel->producer, SFTPDownloadTask);
}

OSStatus SFTPStartUploadTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle) {
    return StartTask(channel, connection, handle, channel->consumer, SFTPUploadTask);
}

OSStatus SFTPDownloadTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    const SFTPTaskRecord& record = Record(channel->producer);
    if (SSHProcessFailed(record.connection))
        TransferChannelAbort(channel, kSFTPTaskMalformedErr);
    auto download = std::make_unique<Download>();
    Download& d = *download;
    d.channel = channel;
    d.record = &record;
    for (Slot& s : d.slots)
        s = Slot{nullptr, 0, 0, kSlotFree};
    {
        ChannelRegion hold(channel);
        d.offset = channel->startPosition;
    }
    while (ChannelStatus(channel) == noErr && (!d.endSeen || d.pending > 0)) {
        d.Issue();
        if (d.pending > 0 && ChannelStatus(channel) == noErr)
            d.Receive();
        d.Deliver();
    }
    Boolean held = false;
    for (Slot& s : d.slots)
        if (s.buffer != nullptr) {
            held = true;
            ChannelReleaseBuffer(channel, s.buffer);
        }
    if (held)
        TransferChannelAbort(channel, kSFTPBuffersHeldErr);
    if (ChannelStatus(channel) != noErr)
        MarkSSHProcessFailed(record.connection);
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

OSStatus SFTPUploadTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    const SFTPTaskRecord& record = Record(channel->consumer);
    const int descriptor = record.descriptor;
    if (SSHProcessFailed(record.connection))
        TransferChannelAbort(channel, kSFTPTaskMalformedErr);
    SInt64 outstanding = 0;
    Boolean ended = false;
    while (ChannelStatus(channel) == noErr && !(ended && outstanding == 0)) {
        // Replies are counted, not matched. While buffers still come, only
        // replies already there are read; once the data has ended, the task
        // waits for the rest on the socket (each wait at most a minute), so
        // a server that withholds them costs no processor time and a cancel
        // ends the wait at once.
        for (;;) {
            if (outstanding == 0 || ChannelStatus(channel) != noErr)
                break;
            SInt32 available = 0;
            if (!ended && (CountReadableBytes(descriptor, available) != noErr || available <= 8))
                break;
            UInt32 id = 0, count = 0, extra = 0;
            const OSStatus result = SFTPReadPacketHeader(channel, descriptor, id, false, count, extra);
            TransferChannelAbort(channel, result);
            if (ChannelStatus(channel) != noErr)
                break;
            --outstanding;
        }
        if (ended || ChannelStatus(channel) != noErr)
            continue;
        SInt32 kind = 0;
        ChannelBuffer* buffer = nullptr;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind == kChannelBuffer) {
            // The buffer's bytes end at its end position; one WRITE carries
            // at most 32768 of them.
            const SInt64 start = buffer->endPosition - SInt64(buffer->length);
            for (UInt32 done = 0; done < buffer->length && ChannelStatus(channel) == noErr;) {
                const UInt32 part = std::min(buffer->length - done, kSFTPBlockSize);
                SendRequest(channel, record, kWriteType, 1, UInt64(start + done), part, buffer->data + done);
                if (ChannelStatus(channel) == noErr)
                    ++outstanding;
                done += part;
            }
            ChannelReleaseBuffer(channel, buffer);
        } else if (kind == kChannelEnd) {
            ended = true;
        } else {
            TransferChannelAbort(channel, kChannelUnexpectedMessageErr);
        }
    }
    if (ChannelStatus(channel) != noErr)
        MarkSSHProcessFailed(record.connection);
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}
