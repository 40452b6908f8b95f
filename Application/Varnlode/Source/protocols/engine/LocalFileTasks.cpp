#include "protocols/engine/LocalFileTasks.h"

#include "CarbonCore/FSRefPath.h"
#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"
#include "core/Transcript.h"
#include "protocols/engine/LineEndings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The task record of a local-file endpoint: the file's descriptor, and for a
// download whose writer hands the file on, the descriptor it keeps open (and
// with it the file's lock) for the session: to retype the file while the
// writer writes, and to settle it once the whole stream is written.
struct DescriptorHolder {
    int descriptor;
    int kept; // closed only on the session's side: taken, or disposed of
    bool keepAtEnd;
    bool whole;
};

DescriptorHolder& Holder(ChannelEndpoint& endpoint) {
    return *static_cast<DescriptorHolder*>(endpoint.taskRecord);
}

int& HeldDescriptor(ChannelEndpoint& endpoint) {
    return Holder(endpoint).descriptor;
}

void DisposeHolder(void* record) {
    auto* holder = static_cast<DescriptorHolder*>(record);
    if (holder->kept >= 0)
        close(holder->kept);
    std::free(holder);
}

// A second descriptor of the file, for the session: the writer's own is
// still closed by the writer, so that what the file system reports only when
// its descriptor is closed still fails the download. It is made before the
// first bytes arrive, while the writer would wait anyway, not at the end,
// which the session waits for.
int SecondDescriptor(ChannelEndpoint& endpoint) {
    DescriptorHolder& holder = Holder(endpoint);
    return holder.keepAtEnd ? fcntl(holder.descriptor, F_DUPFD_CLOEXEC, 0) : -1;
}

void KeepWrittenFile(TransferChannel* channel, ChannelEndpoint& endpoint, int second) {
    ChannelRegion hold(channel);
    Holder(endpoint).kept = second;
}

void MarkWrittenWhole(TransferChannel* channel, ChannelEndpoint& endpoint) {
    ChannelRegion hold(channel);
    Holder(endpoint).whole = true;
}

void Publish(TransferChannel* channel, SInt32 mode, SInt64 endPosition, SInt64 filePosition, SInt64 second,
             Boolean pending) {
    ChannelRegion hold(channel);
    if (ChannelStatus(channel) != noErr)
        return;
    channel->transferMode = mode;
    channel->startPosition = endPosition;
    channel->filePosition = filePosition;
    channel->secondPosition = second;
    channel->bytesDone = filePosition;
    channel->pendingCR = pending;
}

void FinishTask(TransferChannel* channel, ChannelEndpoint& endpoint, bool reportClose) {
    if (!ChannelCloseDescriptor(channel, HeldDescriptor(endpoint)) && reportClose)
        TransferChannelAbort(channel, ErrnoAsOSStatus());
    ClearEndpointTask(channel, endpoint);
}

struct OfferedDescriptor {
    FileSpec file;
    int descriptor;
};

std::mutex gOfferedLock;
std::vector<OfferedDescriptor> gOffered;

// The file of the descriptor offered for the file, opened anew through the
// descriptor itself (no path is resolved), or -1. A new open, not a
// duplicate: the writer's lock must end with the writer's descriptor, while
// the offer stays open for a retry.
int ReopenOffered(const FileSpec& file, int openFlags) {
    std::lock_guard<std::mutex> guard(gOfferedLock);
    for (const OfferedDescriptor& offered : gOffered)
        if (FileSpecsEqual(offered.file, file))
            return open(("/proc/self/fd/" + std::to_string(offered.descriptor)).c_str(),
                        (openFlags & ~(O_CREAT | O_TRUNC)) | O_CLOEXEC);
    return -1;
}

} // namespace

void OfferDownloadDescriptor(const FileSpec& file, int descriptor) {
    std::lock_guard<std::mutex> guard(gOfferedLock);
    for (OfferedDescriptor& offered : gOffered)
        if (FileSpecsEqual(offered.file, file)) {
            offered.descriptor = descriptor;
            return;
        }
    gOffered.push_back({file, descriptor});
}

Boolean IsDownloadDescriptorOffered(const FileSpec& file) {
    std::lock_guard<std::mutex> guard(gOfferedLock);
    for (const OfferedDescriptor& offered : gOffered)
        if (FileSpecsEqual(offered.file, file))
            return true;
    return false;
}

void WithdrawDownloadDescriptor(const FileSpec& file) {
    std::lock_guard<std::mutex> guard(gOfferedLock);
    for (size_t i = 0; i < gOffered.size(); ++i)
        if (FileSpecsEqual(gOffered[i].file, file)) {
            gOffered.erase(gOffered.begin() + SInt32(i));
            return;
        }
}

namespace {

// Only a regular file is sent, told on the descriptor so that nothing can
// be swapped in after a look at its name: a device would never end, and a
// socket or pipe would wait for a peer. Reads then wait as usual.
OSStatus CheckRegularSource(int descriptor) {
    struct stat st {};
    if (fstat(descriptor, &st) != 0)
        return ErrnoAsOSStatus();
    if (!S_ISREG(st.st_mode))
        return notAFileErr;
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return ErrnoAsOSStatus();
    return noErr;
}

} // namespace

OSStatus LocalFileOpen(TransferChannel* channel, const FileSpec& file, int openFlags,
                       ChannelEndpoint& endpoint, ChannelTaskEntry entry, const FSRef* known,
                       bool keepAtEnd) {
    {
        // The holder is read under the region from any thread (a task of the
        // channel may ask for the writer's lock meanwhile).
        ChannelRegion hold(channel);
        if (endpoint.taskRecord == nullptr) {
            endpoint.taskRecord = std::malloc(sizeof(DescriptorHolder));
            if (endpoint.taskRecord == nullptr)
                return memFullErr;
            endpoint.disposeTaskRecord = DisposeHolder;
            Holder(endpoint).kept = -1;
        }
        // What an earlier writer on this endpoint kept and nobody took would
        // hold the lock that this open takes.
        if (endpoint.disposeTaskRecord == DisposeHolder && Holder(endpoint).kept >= 0) {
            close(Holder(endpoint).kept);
            Holder(endpoint).kept = -1;
        }
        Holder(endpoint).keepAtEnd = keepAtEnd;
        Holder(endpoint).whole = false;
        HeldDescriptor(endpoint) = -1;
    }
    int descriptor = -1;
    const bool exclusive = (openFlags & O_ACCMODE) != O_RDONLY;
    // A source is opened without waiting and without following a link: a
    // named pipe would hold the open (and the session's thread) until a
    // writer came, and a link would send what it points at.
    if (!exclusive)
        openFlags |= O_NONBLOCK | O_NOFOLLOW;
    OSStatus status = noErr;
    if (exclusive)
        descriptor = ReopenOffered(file, openFlags);
    if (descriptor == -1 && known != nullptr) {
        const std::string path = FSRefPathString(*known);
        if (!path.empty()) {
            descriptor = open(path.c_str(), (openFlags & ~O_CREAT) | O_CLOEXEC);
            if (descriptor == -1)
                status = ErrnoAsOSStatus();
        }
    }
    if (descriptor == -1 && status == noErr)
        status = OpenFileSpecFork(file, true, (openFlags & ~O_CREAT) | O_CLOEXEC, descriptor);
    // A link, refused by O_NOFOLLOW.
    if (!exclusive && status == ErrnoToOSStatus(ELOOP))
        status = notAFileErr;
    if (status == noErr && !exclusive)
        status = CheckRegularSource(descriptor);
    // Another writer's lock fails the open at once: waiting for it would
    // block the session's thread.
    if (status == noErr && exclusive && flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        status = errno == EWOULDBLOCK ? OSStatus(opWrErr) : ErrnoAsOSStatus();
    if (status == noErr) {
        {
            ChannelRegion hold(channel);
            HeldDescriptor(endpoint) = descriptor;
        }
        status = StartEndpointTask(channel, endpoint, entry);
    }
    if (status != noErr) {
        ChannelRegion hold(channel);
        if (descriptor >= 0)
            close(descriptor);
        HeldDescriptor(endpoint) = -1;
        std::free(endpoint.taskRecord);
        endpoint.taskRecord = nullptr;
    }
    return status;
}

OSStatus LocalFileOpenForDownload(TransferChannel* channel, const FileSpec& file, const FSRef* known,
                                  bool keepAtEnd) {
    return LocalFileOpen(channel, file, O_WRONLY, channel->consumer, LocalFileWriteTask, known, keepAtEnd);
}

int TakeWrittenFile(TransferChannel* channel) {
    ChannelEndpoint& endpoint = channel->consumer;
    ChannelRegion hold(channel);
    if (endpoint.task != nullptr || endpoint.taskRecord == nullptr ||
        endpoint.disposeTaskRecord != DisposeHolder)
        return -1;
    int kept = Holder(endpoint).kept;
    Holder(endpoint).kept = -1;
    if (kept >= 0 && !Holder(endpoint).whole) {
        close(kept);
        kept = -1;
    }
    return kept;
}

int WriterLockDescriptor(TransferChannel* channel, Boolean& writerLocks) {
    ChannelEndpoint& endpoint = channel->consumer;
    ChannelRegion hold(channel);
    writerLocks = false;
    if (endpoint.taskRecord == nullptr || endpoint.disposeTaskRecord != DisposeHolder)
        return -1;
    const DescriptorHolder& holder = Holder(endpoint);
    writerLocks = holder.kept >= 0 || (endpoint.task != nullptr && holder.descriptor >= 0);
    return holder.kept;
}

OSStatus LocalFileOpenForUpload(TransferChannel* channel, const FileSpec& file) {
    return LocalFileOpen(channel, file, O_RDONLY, channel->producer, LocalFileReadTask);
}

OSStatus StartEmptySource(TransferChannel* channel) {
    return StartEndpointTask(channel, channel->producer, EmptySourceTask);
}

OSStatus EmptySourceTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    ChannelPostEnd(channel);
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

namespace {

// Full buffers that have already arrived are written with one call, up to
// this many: a system call per 64 KB costs a good part of the copy, and a
// producer waiting for room gets the buffers back together, so it is woken
// about once per batch instead of once per buffer.
constexpr SInt32 kWriteGather = 4;

} // namespace

OSStatus LocalFileWriteTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    const int descriptor = HeldDescriptor(channel->consumer);
    const int kept = SecondDescriptor(channel->consumer);
    if (kept >= 0)
        KeepWrittenFile(channel, channel->consumer, kept);
    SInt32 kind;
    ChannelBuffer* buffer;
    ChannelGetFullBuffer(channel, kind, buffer);
    SInt64 filePosition, second;
    Boolean pending;
    SInt32 mode;
    {
        ChannelRegion hold(channel);
        filePosition = channel->filePosition;
        second = channel->secondPosition;
        pending = channel->pendingCR;
        mode = channel->transferMode == kTransferModeText ? kTransferModeText : kTransferModeBinary;
    }
    const bool toLF = channel->lineEndingMode == kLineEndingLF;
    while (kind == kChannelBuffer) {
        ChannelBuffer* batch[kWriteGather] = {buffer};
        SInt32 count = 1;
        // What ends the batch: nothing more yet (or the batch is full), or
        // the end of the stream or an abort, handled once the batch is out.
        kind = kChannelTimeout;
        while (count < kWriteGather) {
            ChannelPollFullBuffer(channel, kind, buffer);
            if (kind != kChannelBuffer)
                break;
            batch[count++] = buffer;
            kind = kChannelTimeout;
        }
        iovec pieces[kWriteGather];
        Boolean pendingAfter[kWriteGather];
        for (SInt32 i = 0; i < count; ++i) {
            size_t length = batch[i]->length;
            if (mode == kTransferModeText) {
                length = ConvertLineEndingsInPlace(batch[i]->data, length, pending, toLF);
                if (channel->transcriptMode != 0)
                    PostTranscriptData(batch[i]->data, SInt32(length), channel->transcriptMode);
            }
            batch[i]->length = UInt32(length);
            pieces[i] = {batch[i]->data, length};
            pendingAfter[i] = pending;
        }
        SInt64 written = 0;
        const OSStatus status =
            WriteDescriptorGathered(descriptor, pieces, count, filePosition, written, channel->wakeRead, -1);
        // Only buffers written whole count: a resume starts after the last of
        // them, with its pending CR.
        SInt32 whole = 0;
        while (whole < count && written >= SInt64(batch[whole]->length)) {
            written -= SInt64(batch[whole]->length);
            filePosition += SInt64(batch[whole]->length);
            ++whole;
        }
        if (whole > 0)
            Publish(channel, mode, batch[whole - 1]->endPosition, filePosition, second,
                    pendingAfter[whole - 1]);
        if (status != noErr)
            TransferChannelAbort(channel, status);
        for (SInt32 i = 0; i < count; ++i)
            ChannelReleaseBuffer(channel, batch[i]);
        if (kind == kChannelTimeout)
            ChannelGetFullBuffer(channel, kind, buffer);
    }
    // Bytes left from an earlier, longer content go.
    bool whole = kind == kChannelEnd && ChannelStatus(channel) == noErr;
    if (whole && ftruncate(descriptor, filePosition) != 0) {
        TransferChannelAbort(channel, ErrnoAsOSStatus());
        whole = false;
    }
    if (whole && kept >= 0)
        MarkWrittenWhole(channel, channel->consumer);
    FinishTask(channel, channel->consumer, true);
    return noErr;
}

namespace {

// One read into the buffer at the offset. At the end of the file the buffer
// goes back and the end of stream is posted; a failure gives the buffer back
// and aborts the channel; either way false, and the reader stops.
bool ReadPiece(TransferChannel* channel, int descriptor, ChannelBuffer*& buffer, size_t size, SInt64 offset,
               SInt64& done) {
    OSStatus status = ReadDescriptor(descriptor, buffer->data, size, offset, done, channel->wakeRead, -1);
    if (status == noErr && done > 0)
        return true;
    ChannelReleaseBuffer(channel, buffer);
    if (status == eofErr || status == noErr)
        ChannelPostEnd(channel);
    else
        TransferChannelAbort(channel, status);
    return false;
}

void ReadBinary(TransferChannel* channel, int descriptor, SInt64 offset) {
    while (ChannelStatus(channel) == noErr) {
        ChannelBuffer* buffer;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            return;
        SInt64 done = 0;
        if (!ReadPiece(channel, descriptor, buffer, kChannelBufferSize, offset, done))
            return;
        buffer->length = UInt32(done);
        offset += done;
        buffer->endPosition = offset;
        {
            ChannelRegion hold(channel);
            channel->bytesDone = offset;
        }
        ChannelPostFullBuffer(channel, buffer);
    }
}

void ReadText(TransferChannel* channel, int descriptor, SInt64 skip) {
    const SInt32 lineEndingMode = channel->lineEndingMode;
    // CR LF can double the text: read half a buffer then.
    const size_t readSize = lineEndingMode == kLineEndingCRLF ? kChannelBufferSize / 2 : kChannelBufferSize;
    SInt64 stream = 0, raw = 0;
    Boolean pending = false;
    while (ChannelStatus(channel) == noErr) {
        ChannelBuffer* buffer;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            return;
        size_t kept = 0;
        for (;;) {
            SInt64 done = 0;
            if (!ReadPiece(channel, descriptor, buffer, readSize, raw, done))
                return;
            raw += done;
            const size_t converted = ConvertForLineEndingMode(buffer->data, size_t(done), kChannelBufferSize,
                                                              pending, lineEndingMode);
            stream += SInt64(converted);
            if (skip == 0) {
                kept = converted;
                break;
            }
            if (SInt64(converted) <= skip) {
                // All of it was sent before: read on into the same buffer.
                skip -= SInt64(converted);
                continue;
            }
            kept = converted - size_t(skip);
            std::memmove(buffer->data, buffer->data + skip, kept);
            skip = 0;
            break;
        }
        buffer->length = UInt32(kept);
        buffer->endPosition = stream;
        {
            ChannelRegion hold(channel);
            channel->bytesDone = raw;
        }
        ChannelPostFullBuffer(channel, buffer);
    }
}

} // namespace

OSStatus LocalFileReadTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    const int descriptor = HeldDescriptor(channel->producer);
    SInt64 start;
    {
        ChannelRegion hold(channel);
        start = channel->startPosition;
    }
    if (channel->transferMode == kTransferModeBinary)
        ReadBinary(channel, descriptor, start);
    else if (channel->transferMode == kTransferModeText)
        ReadText(channel, descriptor, start);
    else
        TransferChannelAbort(channel, -1);
    FinishTask(channel, channel->producer, false);
    return noErr;
}
