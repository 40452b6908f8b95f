/*
 * Moves one helper stream between a socket and a transfer channel's buffers, with the receive task
 * as the channel's producer and the send task as its consumer. Each task reads an opening token,
 * then loops for as long as the channel's status is noErr. Failures travel as an abort of the
 * channel and not as return values, so the status is looked at again before bytes from the socket
 * are used. On the way out a failed status marks the connection broken, and clearing the endpoint
 * comes last. The inflate wrappers at the end serve the compressed receive path and turn zlib's
 * codes into OSStatus values.
 */
#include "protocols/ssh/HelperStreamTasks.h"

#include <cstdlib>
#include <cstring>

namespace {

// Big-endian, so the bytes 0x28 0x00 give 10240. A failed read can leave the zeros in place, which
// look like an end frame: check ChannelStatus before taking 0 as the end. Callers read up to 65535
// bytes into a channel buffer on this length alone, so kChannelBufferSize must not be smaller.
UInt32 ReadLength(TransferChannel* channel, int descriptor) {
    UInt8 bytes[2] = {0, 0};
    SSHTaskRead(channel, descriptor, bytes, 2);
    return UInt32(bytes[0]) << 8 | bytes[1];
}

// A buffer that would take the stream past the size the helper announced
// (the record's count, from the stream's start; -1 for none) is not passed
// on: a peer that sends on would write past the end until it stopped.
void PostData(TransferChannel* channel, SSHTaskRecord& record, SInt64 start, ChannelBuffer*& buffer,
              SInt64& position) {
    // With count 100, start 1000 and position 1090, a buffer of 10 bytes still passes and one of
    // 11 aborts the channel.
    if (record.count >= 0 && position - start + SInt64(buffer->length) > record.count) {
        ChannelReleaseBuffer(channel, buffer);
        TransferChannelAbort(channel, kHelperStreamErr);
        return;
    }
    // The end position is the one just past this buffer's data, and it must be set before the post
    // hands the buffer to the consumer.
    position += buffer->length;
    buffer->endPosition = position;
    ChannelPostFullBuffer(channel, buffer);
}

// The frames after the header of a compressed stream: each input frame is
// inflated straight into output buffers, passed on when they pass 48 KB
// and when the frame is used up.
void ReceiveCompressed(TransferChannel* channel, SSHTaskRecord& record, SInt64& position) {
    const SInt64 start = position;
    z_stream* stream = nullptr;
    const OSStatus init = InflateStreamInit(stream);
    if (init != noErr) {
        TransferChannelAbort(channel, init);
        return;
    }
    // Stays true across frames: whatever follows zlib's end is still read from the socket, but
    // dropped, until the frame of length 0 arrives.
    Boolean finished = false;
    while (ChannelStatus(channel) == noErr) {
        ChannelBuffer* input = nullptr;
        ChannelGetFreeBuffer(channel, input);
        if (input == nullptr)
            break;
        const UInt32 length = ReadLength(channel, record.descriptor);
        if (ChannelStatus(channel) != noErr) {
            ChannelReleaseBuffer(channel, input);
            break;
        }
        // An end frame counts only after zlib has reported its own end, which includes its
        // checksum; before that the data would pass as whole although it was cut.
        if (length == 0) {
            ChannelReleaseBuffer(channel, input);
            if (!finished)
                TransferChannelAbort(channel, kInflateCutErr);
            else
                ChannelPostEnd(channel);
            break;
        }
        SSHTaskRead(channel, record.descriptor, input->data, length);
        input->length = length;
        // zlib keeps a pointer into this buffer, so the input is released only after the inner
        // loop is done with it.
        InflateStreamSetInput(stream, input->data, length);
        ChannelBuffer* output = nullptr;
        while (ChannelStatus(channel) == noErr && !finished) {
            // PostData takes the buffer by reference, and a null pointer here is the sign that the
            // last one was passed on and a fresh one is needed.
            if (output == nullptr) {
                ChannelGetFreeBuffer(channel, output);
                if (output == nullptr)
                    break;
                output->length = 0;
            }
            UInt32 produced = 0;
            const OSStatus result = InflateStreamRead(stream, output->data + output->length,
                                                      kChannelBufferSize - output->length, produced);
            output->length += produced;
            if (result == eofErr) {
                finished = true;
                break;
            }
            if (result != noErr && result != 1) {
                TransferChannelAbort(channel, result);
                break;
            }
            // noErr with nothing produced also ends the frame, for example when it held just the
            // two bytes of the zlib header.
            if (result == 1 || produced == 0)
                break; // the frame is used up
            if (output->length > kHelperInflatePost)
                PostData(channel, record, start, output, position);
        }
        // Output is not carried over to the next frame, so a small frame makes a small buffer. An
        // empty buffer, or one left after a failure, goes back to the channel instead.
        if (output != nullptr) {
            if (output->length > 0 && ChannelStatus(channel) == noErr)
                PostData(channel, record, start, output, position);
            else
                ChannelReleaseBuffer(channel, output);
        }
        ChannelReleaseBuffer(channel, input);
    }
    InflateStreamEnd(stream);
}

} // namespace

OSStatus HelperStreamStartReceive(TransferChannel* channel, SSHProcess* connection) {
    return HelperStreamStartSizedReceive(channel, connection, -1);
}

OSStatus HelperStreamStartSizedReceive(TransferChannel* channel, SSHProcess* connection, SInt64 limit) {
    return StartSSHTask(channel, connection, channel->producer, limit, HelperStreamReceiveTask);
}

// The count is 0 because the send task does not read it; the end of the file reaches it as
// kChannelEnd.
OSStatus HelperStreamStartSend(TransferChannel* channel, SSHProcess* connection) {
    return StartSSHTask(channel, connection, channel->consumer, 0, HelperStreamSendTask);
}

char HelperStreamReadToken(TransferChannel* channel, SSHTaskRecord& record, const char* allowed) {
    if (SSHConnectionBroken(record.connection))
        TransferChannelAbort(channel, kHelperStreamErr);
    if (ChannelStatus(channel) != noErr)
        return 0;
    UInt8 token[3] = {0, 0, 0};
    SSHTaskRead(channel, record.descriptor, token, 3);
    if (ChannelStatus(channel) != noErr)
        return 0;
    // The test for 0 is needed because strchr also finds the terminating zero of `allowed`. With
    // "CU", the bytes 0, 1, 'C' return 'C', while a length of 2 or a letter such as 'X' aborts.
    if (token[0] != 0 || token[1] != 1 || token[2] == 0 || std::strchr(allowed, token[2]) == nullptr) {
        TransferChannelAbort(channel, kHelperStreamErr);
        return 0;
    }
    return char(token[2]);
}

OSStatus HelperStreamReceiveTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    SSHTaskRecord& record = SSHTaskRecordOf(channel->producer);
    SInt64 position = 0;
    {
        // The region is held just for this read and is left before the socket reads, which may
        // wait.
        ChannelRegion hold(channel);
        position = channel->startPosition;
    }
    const SInt64 start = position;
    const char kind = HelperStreamReadToken(channel, record, "CU");
    // A bad token returns 0 and lands in the else branch, whose loop then does not run because the
    // channel is already aborted.
    if (kind == 'C') {
        ReceiveCompressed(channel, record, position);
    } else {
        while (ChannelStatus(channel) == noErr) {
            ChannelBuffer* buffer = nullptr;
            ChannelGetFreeBuffer(channel, buffer);
            if (buffer == nullptr)
                break;
            const UInt32 length = ReadLength(channel, record.descriptor);
            if (ChannelStatus(channel) == noErr && length > 0)
                SSHTaskRead(channel, record.descriptor, buffer->data, length);
            if (ChannelStatus(channel) != noErr || length == 0) {
                ChannelReleaseBuffer(channel, buffer);
                if (ChannelStatus(channel) == noErr)
                    ChannelPostEnd(channel);
                break;
            }
            buffer->length = length;
            PostData(channel, record, start, buffer, position);
        }
    }
    record.position = position;
    // The socket may hold unread bytes of the stream.
    if (ChannelStatus(channel) != noErr)
        MarkSSHConnectionBroken(record.connection);
    // Cleared last, once the final position and the broken mark are in place; the task touches
    // neither the channel nor the record after this.
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

OSStatus HelperStreamSendTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    SSHTaskRecord& record = SSHTaskRecordOf(channel->consumer);
    Boolean sending = HelperStreamReadToken(channel, record, "BG") == 'G';
    while (ChannelStatus(channel) == noErr) {
        SInt32 kind = 0;
        ChannelBuffer* buffer = nullptr;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind == kChannelEnd) {
            // After a "B" there is neither an end frame nor a closing token to wait for, since the
            // helper has already given its answer.
            if (sending) {
                const UInt8 end[2] = {0, 0};
                SSHTaskWrite(channel, record.descriptor, end, 2);
                // The letter is ignored here: an "F" at this point leaves the channel's status
                // alone.
                HelperStreamReadToken(channel, record, "BF");
            }
            break;
        }
        if (kind != kChannelBuffer) {
            TransferChannelAbort(channel, kChannelUnexpectedMessageErr);
            break;
        }
        // After a "B" the local file's buffers are given back unsent, so
        // that the reader can end.
        if (sending && buffer->length > 0 && SSHTaskBytesAvailable(record.descriptor) > 2) {
            // More than two bytes waiting means a whole three-byte token, so this read need not
            // wait. Sending stops whatever it returns; a malformed token has already aborted the
            // channel.
            if (HelperStreamReadToken(channel, record, "BF") == 'F')
                TransferChannelAbort(channel, kHelperStreamErr);
            sending = false;
        }
        // A buffer's frames go in one write: a write and a look for a token
        // per frame would cost three system calls per 10 KB.
        if (sending && ChannelStatus(channel) == noErr) {
            // The pieces point into this array and into the buffer, so both must outlive the write
            // below.
            UInt8 lengths[kHelperFramesPerBuffer][2];
            iovec pieces[2 * kHelperFramesPerBuffer];
            int count = 0;
            for (UInt32 done = 0; done < buffer->length;) {
                const UInt32 left = buffer->length - done;
                // 40000 bytes go as 10240, 10240, 10240 and 9280. All frames but the last are
                // exactly 10240 bytes, which keeps the count within kHelperFramesPerBuffer. An
                // empty buffer makes no frame, as a length of 0 would end the stream.
                const UInt32 frame = left <= kHelperSendLastFrame ? left : kHelperSendFrame;
                UInt8* length = lengths[count / 2];
                length[0] = UInt8(frame >> 8);
                length[1] = UInt8(frame);
                pieces[count++] = {length, 2};
                pieces[count++] = {buffer->data + done, frame};
                done += frame;
            }
            SSHTaskWritePieces(channel, record.descriptor, pieces, count);
        }
        ChannelReleaseBuffer(channel, buffer);
    }
    if (ChannelStatus(channel) != noErr)
        MarkSSHConnectionBroken(record.connection);
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}

OSStatus InflateStreamInit(z_stream*& stream) {
    stream = static_cast<z_stream*>(std::malloc(sizeof(z_stream)));
    if (stream == nullptr)
        return memFullErr;
    // inflateInit reads the allocator fields, and null there selects zlib's own allocation
    // functions.
    std::memset(stream, 0, sizeof(z_stream));
    const int code = inflateInit(stream);
    if (code != Z_OK) {
        std::free(stream);
        stream = nullptr;
        return kInflateBaseErr + code;
    }
    return noErr;
}

// The bytes are not copied and must stay valid while they are read. Input left from an earlier
// call is forgotten, so set new input only when the old is used up.
void InflateStreamSetInput(z_stream* stream, const UInt8* bytes, UInt32 count) {
    stream->next_in = const_cast<Bytef*>(bytes);
    stream->avail_in = count;
}

OSStatus InflateStreamRead(z_stream* stream, UInt8* bytes, UInt32 room, UInt32& produced) {
    stream->next_out = bytes;
    stream->avail_out = room;
    const int code = inflate(stream, Z_NO_FLUSH);
    produced = room - stream->avail_out;
    switch (code) {
    case Z_OK:
        return noErr;
    case Z_STREAM_END:
        return eofErr;
    // Not fatal: the same stream goes on once it gets more input or more room.
    case Z_BUF_ERROR:
        produced = 0;
        return 1;
    // Z_DATA_ERROR, which is -3, becomes -979003.
    default:
        produced = 0;
        return kInflateBaseErr + code;
    }
}

// A null stream is accepted, and the pointer is cleared so that a second call does nothing.
void InflateStreamEnd(z_stream*& stream) {
    if (stream == nullptr)
        return;
    inflateEnd(stream);
    std::free(stream);
    stream = nullptr;
}
