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

// What the task reads from ssh, with what came after it kept for the next
// reply: a read brings the rest of a block and the start of the replies that
// follow, so a block costs about one system call instead of three. Every
// wait ends at the wake pipe and lasts at most a minute; the end of the
// stream, a time-out or any failure aborts the channel.
class SocketReader {
public:
    static constexpr UInt32 kCapacity = 65536;

    SocketReader(TransferChannel* channel, int descriptor)
        : channel_(channel), descriptor_(descriptor), staging_(static_cast<UInt8*>(std::malloc(kCapacity))) {
        if (staging_ == nullptr)
            TransferChannelAbort(channel, memFullErr);
    }
    ~SocketReader() { std::free(staging_); }
    SocketReader(const SocketReader&) = delete;
    SocketReader& operator=(const SocketReader&) = delete;

    TransferChannel* Channel() const { return channel_; }
    UInt32 Buffered() const { return end_ - start_; }

    // Takes what ssh has for us now, without waiting.
    void Poll() {
        if (ChannelStatus(channel_) != noErr)
            return;
        Compact();
        if (end_ == kCapacity)
            return;
        const ssize_t n = read(descriptor_, staging_ + end_, kCapacity - end_);
        if (n > 0)
            end_ += UInt32(n);
        else if (n == 0)
            TransferChannelAbort(channel_, eofErr);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            TransferChannelAbort(channel_, ErrnoAsOSStatus());
    }

    // Exactly `count` bytes: first what was read ahead, then straight from
    // the socket into the destination, with what follows into the staging
    // space in the same call. Nothing is read once the channel failed.
    void Take(void* destination, UInt32 count) {
        auto* to = static_cast<UInt8*>(destination);
        const UInt32 kept = std::min(count, Buffered());
        if (ChannelStatus(channel_) != noErr)
            return;
        std::memcpy(to, staging_ + start_, kept);
        start_ += kept;
        to += kept;
        count -= kept;
        while (count > 0 && ChannelStatus(channel_) == noErr) {
            start_ = end_ = 0;
            iovec pieces[2] = {{to, count}, {staging_, kCapacity}};
            const ssize_t n = readv(descriptor_, pieces, 2);
            if (n > 0) {
                const UInt32 got = UInt32(n);
                if (got <= count) {
                    to += got;
                    count -= got;
                } else {
                    end_ = got - count;
                    count = 0;
                }
                continue;
            }
            if (n == 0) {
                TransferChannelAbort(channel_, eofErr);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const OSStatus status =
                    WaitForDescriptor(kWaitForRead, descriptor_, channel_->wakeRead, kSFTPReplyWait);
                if (status != noErr)
                    TransferChannelAbort(channel_, status);
            } else if (errno != EINTR) {
                TransferChannelAbort(channel_, ErrnoAsOSStatus());
            }
        }
    }

    void Discard(SInt64 count) {
        if (count < 0) {
            TransferChannelAbort(channel_, kSFTPTaskMalformedErr);
            return;
        }
        UInt8 scrap[1024];
        while (count > 0 && ChannelStatus(channel_) == noErr) {
            const UInt32 piece = UInt32(std::min<SInt64>(count, sizeof scrap));
            Take(scrap, piece);
            count -= piece;
        }
    }

private:
    void Compact() {
        if (start_ == end_) {
            start_ = end_ = 0;
        } else if (start_ > kCapacity / 2) {
            std::memmove(staging_, staging_ + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
    }

    TransferChannel* channel_;
    int descriptor_;
    UInt8* staging_;
    UInt32 start_ = 0;
    UInt32 end_ = 0;
};

// The head of a READ or WRITE: length, type, id, handle, offset, length; a
// WRITE's data follows it. Its size.
size_t MakeRequestHead(UInt8* head, const SFTPTaskRecord& record, UInt8 type, UInt32 requestID, UInt64 offset,
                       UInt32 length, Boolean withData) {
    const UInt32 handleLength = std::min<UInt32>(record.handle.length, kSFTPHandleMax);
    PutBE32(head, handleLength + 21 + (withData ? length : 0));
    head[4] = type;
    PutBE32(head + 5, requestID);
    PutBE32(head + 9, handleLength);
    std::memcpy(head + 13, record.handle.bytes, handleLength);
    UInt8* p = head + 13 + handleLength;
    PutBE32(p, UInt32(offset >> 32));
    PutBE32(p + 4, UInt32(offset));
    PutBE32(p + 8, length);
    return size_t(p + 12 - head);
}

// The longest request head: 4 + 1 + 4 + 4 + 256 + 8 + 4 bytes.
constexpr size_t kRequestHeadSize = 288;

} // namespace

UInt32 SFTPWriteLengthFor(UInt64 serverLimit) {
    const UInt64 most = std::min<UInt64>(serverLimit, kChannelBufferSize);
    return std::max(kSFTPBlockSize, UInt32(most / kSFTPBlockSize * kSFTPBlockSize));
}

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

namespace {

// Reads one reply header: its id and, for DATA (only when data is expected),
// the data length and the bytes after the data. The result carries only the
// SFTP outcome (a STATUS mapped, 0 for DATA); transport and format failures
// abort the channel.
OSStatus ReadReplyHeader(SocketReader& reader, UInt32& requestID, Boolean dataExpected, UInt32& dataLength,
                         UInt32& extra) {
    TransferChannel* channel = reader.Channel();
    requestID = 0;
    dataLength = 0;
    extra = 0;
    UInt8 header[9];
    reader.Take(header, 9);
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
        reader.Take(word, 4);
        reader.Discard(SInt64(length) - 9); // the message and its language
        if (ChannelStatus(channel) != noErr)
            return ChannelStatus(channel);
        return SFTPStatusToError(GetBE32(word));
    }
    if (type == kDataType && dataExpected) {
        reader.Take(word, 4);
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

OSStatus StartTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle,
                   UInt32 writeLength, ChannelEndpoint& endpoint, ChannelTaskEntry entry) {
    auto* record = static_cast<SFTPTaskRecord*>(std::malloc(sizeof(SFTPTaskRecord)));
    if (record == nullptr)
        return memFullErr;
    record->connection = connection;
    record->descriptor = SSHStreamDescriptor(connection);
    record->handle = handle;
    record->writeLength = SFTPWriteLengthFor(writeLength);
    // Written before the task starts, only read by it; the channel frees it.
    endpoint.taskRecord = record;
    endpoint.disposeTaskRecord = std::free;
    return StartEndpointTask(channel, endpoint, entry);
}

// One block of the download: the buffer its bytes go into and where in it,
// where the block starts in the file, how much of it was asked for and has
// come, and the state of its READ. The consecutive blocks of a group (slots
// kSFTPBlocksPerBuffer apart from a multiple of it) share one channel
// buffer, so the file task wakes once for a whole buffer of blocks and the
// READs in flight hold few buffers, leaving the rest to the file task: with
// a buffer a block, the window would shrink whenever the file task lags.
struct Slot {
    ChannelBuffer* buffer;
    UInt32 base; // where in the buffer: a multiple of 32768
    SInt64 offset;
    UInt32 wanted;
    UInt32 have;
    SInt32 state;
};

// The download's window and what it has seen.
struct SFTPFileDownload {
    TransferChannel* channel;
    const SFTPTaskRecord* record;
    SocketReader* reader;
    Slot slots[kSFTPDownloadSlots];
    SInt32 next = 0;   // the slot to issue next
    SInt32 oldest = 0; // the oldest slot not yet delivered: a group's first
    SInt32 pending = 0;
    SInt64 offset = 0;     // of the next block to ask for
    SInt64 endOffset = -1; // where the server reported the end, -1 before
    Boolean endSeen = false;
    Boolean endPosted = false;

    static SInt32 After(SInt32 index) { return (index + 1) % kSFTPDownloadSlots; }
    Boolean Full() const { return After(next) == oldest; }

    // READs asked in one pass go out in one send.
    UInt8 heads[kSFTPDownloadSlots][kRequestHeadSize];
    iovec asked[kSFTPDownloadSlots];
    int askedCount = 0;

    void Ask(SInt32 index) {
        Slot& s = slots[index];
        UInt8* head = heads[askedCount];
        asked[askedCount++] = {head, MakeRequestHead(head, *record, kReadType, UInt32(index + 1),
                                                     UInt64(s.offset + s.have), s.wanted - s.have, false)};
        s.state = kSlotAsked;
    }

    void SendAsked() {
        if (askedCount > 0)
            SendFully(channel, record->descriptor, asked, askedCount);
        askedCount = 0;
    }

    void Issue() {
        while (!endSeen && !Full() && ChannelStatus(channel) == noErr) {
            ChannelBuffer* buffer = nullptr;
            UInt32 base = 0;
            if (next % kSFTPBlocksPerBuffer != 0) {
                // The next part of the buffer the slot before took.
                buffer = slots[next - 1].buffer;
                base = slots[next - 1].base + kSFTPBlockSize;
            } else if (pending == 0) {
                // With nothing in flight there is nothing else to wait for.
                ChannelGetFreeBuffer(channel, buffer);
            } else {
                ChannelTryGetFreeBuffer(channel, buffer);
            }
            if (buffer == nullptr)
                break;
            slots[next] = {buffer, base, offset, kSFTPBlockSize, 0, kSlotAsked};
            Ask(next);
            next = After(next);
            offset += kSFTPBlockSize;
            ++pending;
        }
        SendAsked();
    }

    void Receive() {
        UInt32 id = 0, count = 0, extra = 0;
        const OSStatus result = ReadReplyHeader(*reader, id, true, count, extra);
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
        const SInt64 at = s.offset + s.have;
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
        if (count > s.wanted - s.have) {
            TransferChannelAbort(channel, kSFTPTaskMalformedErr);
            return;
        }
        reader->Take(s.buffer->data + s.base + s.have, count);
        reader->Discard(extra);
        if (ChannelStatus(channel) != noErr)
            return;
        s.have += count;
        // A short answer is no end: the server may cap its reads. The rest is
        // asked for, and the block is delivered only when it is whole or the
        // end of the file is reported.
        if (s.have < s.wanted) {
            Ask(SInt32(id - 1));
            SendAsked();
        } else {
            s.state = kSlotComplete;
        }
    }

    // Blocks go out in file order, a group (its buffer) at a time: once
    // every block of it asked for has come, and once it is whole unless the
    // end was seen (no more is asked for then).
    void Deliver() {
        while (ChannelStatus(channel) == noErr && pending > 0) {
            const SInt32 asked = std::min<SInt32>(pending, SInt32(kSFTPBlocksPerBuffer));
            if (asked < SInt32(kSFTPBlocksPerBuffer) && !endSeen)
                return;
            for (SInt32 i = 0; i < asked; ++i)
                if (slots[oldest + i].state == kSlotAsked)
                    return;
            ChannelBuffer* buffer = slots[oldest].buffer;
            UInt32 length = 0;
            // Blocks never asked for lie past the end.
            Boolean atEnd = asked < SInt32(kSFTPBlocksPerBuffer);
            Boolean ended = false;
            for (SInt32 i = 0; i < asked; ++i) {
                const Slot& s = slots[oldest + i];
                if (ended) {
                    if (s.have > 0) {
                        TransferChannelAbort(channel, kSFTPFailureErr); // data after the end
                        return;
                    }
                    continue;
                }
                length += s.have;
                ended = s.state == kSlotAtEnd;
            }
            atEnd = atEnd || ended;
            if (length > 0) {
                if (endPosted) {
                    TransferChannelAbort(channel, kSFTPFailureErr); // data after the end
                    return;
                }
                buffer->length = length;
                buffer->endPosition = slots[oldest].offset + length;
                ChannelPostFullBuffer(channel, buffer);
            }
            if (atEnd && !endPosted) {
                ChannelPostEnd(channel);
                endPosted = true;
            }
            ChannelReleaseBuffer(channel, buffer);
            for (SInt32 i = 0; i < asked; ++i) {
                slots[oldest] = Slot{nullptr, 0, 0, 0, 0, kSlotFree};
                oldest = After(oldest);
                --pending;
            }
        }
    }
};

} // namespace

OSStatus SFTPStartDownloadTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle) {
    return StartTask(channel, connection, handle, kSFTPBlockSize, channel->producer, SFTPDownloadTask);
}

OSStatus SFTPStartUploadTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle,
                             UInt32 writeLength) {
    return StartTask(channel, connection, handle, writeLength, channel->consumer, SFTPUploadTask);
}

OSStatus SFTPDownloadTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    const SFTPTaskRecord& record = Record(channel->producer);
    if (SSHProcessFailed(record.connection))
        TransferChannelAbort(channel, kSFTPTaskMalformedErr);
    auto download = std::make_unique<SFTPFileDownload>();
    SocketReader reader(channel, record.descriptor);
    SFTPFileDownload& d = *download;
    d.channel = channel;
    d.record = &record;
    d.reader = &reader;
    for (Slot& s : d.slots)
        s = Slot{nullptr, 0, 0, 0, 0, kSlotFree};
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
    // A buffer the slots of a group share goes back once.
    Boolean held = false;
    for (Slot& s : d.slots)
        if (s.buffer != nullptr) {
            held = true;
            if (s.base == 0)
                ChannelReleaseBuffer(channel, s.buffer);
            s.buffer = nullptr;
        }
    if (held)
        TransferChannelAbort(channel, kSFTPBuffersHeldErr);
    if (ChannelStatus(channel) != noErr)
        MarkSSHProcessFailed(record.connection);
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

namespace {

// The upload's WRITEs in flight, each with an id of its own (1 to
// kSFTPWritesInFlight) that its reply must name: a reply for no WRITE in
// flight, or a second one for the same, fails the transfer.
struct SFTPFileUpload {
    TransferChannel* channel;
    const SFTPTaskRecord* record;
    SocketReader* reader;
    Boolean inFlight[kSFTPWritesInFlight] = {};
    UInt32 freeIDs[kSFTPWritesInFlight];
    UInt32 freeCount = kSFTPWritesInFlight;
    UInt32 outstanding = 0;

    SFTPFileUpload(TransferChannel* c, const SFTPTaskRecord& r, SocketReader& socket)
        : channel(c), record(&r), reader(&socket) {
        for (UInt32 i = 0; i < kSFTPWritesInFlight; ++i)
            freeIDs[i] = kSFTPWritesInFlight - i;
    }

    // One reply, waiting for it when it has not come: a refusal ends the
    // transfer with the server's status.
    void Acknowledge() {
        UInt32 id = 0, count = 0, extra = 0;
        const OSStatus result = ReadReplyHeader(*reader, id, false, count, extra);
        if (ChannelStatus(channel) != noErr)
            return;
        if (id < 1 || id > kSFTPWritesInFlight || !inFlight[id - 1]) {
            TransferChannelAbort(channel, kSFTPTaskMalformedErr);
            return;
        }
        if (result != noErr) {
            TransferChannelAbort(channel, result);
            return;
        }
        inFlight[id - 1] = false;
        freeIDs[freeCount++] = id;
        --outstanding;
    }

    // The replies that are already there, without waiting.
    void AcknowledgeArrived() {
        while (outstanding > 0 && ChannelStatus(channel) == noErr) {
            if (reader->Buffered() <= 8)
                reader->Poll();
            if (reader->Buffered() <= 8)
                return;
            Acknowledge();
        }
    }

    // The buffer's bytes end at its end position; one WRITE carries at most
    // the record's write length of them, and the buffer's WRITEs go in one
    // send once there are ids for them all.
    void Send(const ChannelBuffer& buffer) {
        const UInt32 most = record->writeLength;
        const UInt32 writes = (buffer.length + most - 1) / most;
        while (freeCount < writes && ChannelStatus(channel) == noErr)
            Acknowledge();
        if (ChannelStatus(channel) != noErr)
            return;
        const SInt64 start = buffer.endPosition - SInt64(buffer.length);
        UInt8 heads[kSFTPBlocksPerBuffer][kRequestHeadSize];
        iovec pieces[2 * kSFTPBlocksPerBuffer];
        int count = 0;
        for (UInt32 done = 0; done < buffer.length; done += most, count += 2) {
            const UInt32 part = std::min(buffer.length - done, most);
            const UInt32 id = freeIDs[--freeCount];
            inFlight[id - 1] = true;
            ++outstanding;
            UInt8* head = heads[count / 2];
            pieces[count] = {head, MakeRequestHead(head, *record, kWriteType, id, UInt64(start + done), part, true)};
            pieces[count + 1] = {const_cast<UInt8*>(buffer.data) + done, part};
        }
        SendFully(channel, record->descriptor, pieces, count);
    }
};

} // namespace

OSStatus SFTPUploadTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    const SFTPTaskRecord& record = Record(channel->consumer);
    if (SSHProcessFailed(record.connection))
        TransferChannelAbort(channel, kSFTPTaskMalformedErr);
    SocketReader reader(channel, record.descriptor);
    SFTPFileUpload upload(channel, record, reader);
    Boolean ended = false;
    while (ChannelStatus(channel) == noErr && !ended) {
        // While buffers still come, only replies already there are read: the
        // task waits on the socket only when every id is in flight.
        upload.AcknowledgeArrived();
        SInt32 kind = 0;
        ChannelBuffer* buffer = nullptr;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind == kChannelBuffer) {
            upload.Send(*buffer);
            ChannelReleaseBuffer(channel, buffer);
        } else if (kind == kChannelEnd) {
            ended = true;
        } else {
            TransferChannelAbort(channel, kChannelUnexpectedMessageErr);
        }
    }
    // The data has ended: the rest of the replies are awaited on the socket
    // (each wait at most a minute), so a server that withholds them costs no
    // processor time and a cancel ends the wait at once.
    while (upload.outstanding > 0 && ChannelStatus(channel) == noErr)
        upload.Acknowledge();
    if (ChannelStatus(channel) != noErr)
        MarkSSHProcessFailed(record.connection);
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}
