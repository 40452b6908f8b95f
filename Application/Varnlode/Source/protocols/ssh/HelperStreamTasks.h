// The streams of the remote-helper protocol move in preemptive tasks on the
// far side of the session's transfer channel, straight on the socket that
// carries ssh's standard input and output, while the session thread only
// waits. Frames are a 16-bit big-endian length and that many bytes; a frame
// of length 0 ends a stream; a token is the frame of one letter.
//
// The receive task turns the helper's stream (token "C": the frames form one
// zlib stream; "U": the data as it is) into channel buffers for the local
// file writer. The send task waits for the helper's "G" (go) or "B" (do not
// send), then sends each buffer of the local file reader as frames of 10240
// bytes (the last of a buffer up to 15000), looking before each buffer's
// frames for a token the helper sends to stop ("B") or to report a failure
// ("F"), then the frame of length 0 and reads the closing token. After a "B"
// the rest of the local file's buffers are taken and given back unsent, so
// the reader ends; the helper's final reply carries the outcome.
//
// The peer's bytes are hostile: a token other than 0, 1 and an allowed
// letter fails with -978100, as does an "F"; a compressed stream that ends
// before zlib's end -979002; zlib's own failures -979000 + its code. Any
// failure marks the ssh connection broken, so the session ends at its next
// exchange.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "protocols/engine/TransferChannel.h"
#include "protocols/ssh/SSHChannelTasks.h"

#include <zlib.h>

enum : OSStatus {
    kHelperStreamErr = -978100,
    kInflateBaseErr = -979000, // plus zlib's (negative) code
    kInflateCutErr = -979002,
};

// Data frames of an upload; a buffer's rest up to this size goes as one.
inline constexpr UInt32 kHelperSendFrame = 10240;
inline constexpr UInt32 kHelperSendLastFrame = 15000;
// The most frames a full channel buffer makes.
inline constexpr UInt32 kHelperFramesPerBuffer =
    (kChannelBufferSize + kHelperSendFrame - 1) / kHelperSendFrame;
// A compressed stream's output buffer is passed on beyond this fill.
inline constexpr UInt32 kHelperInflatePost = 49152;

// The receive task as the producer, the send task as the consumer. A sized
// receive fails with -978100 at data past `limit` bytes from the stream's
// start, before those bytes reach the file; -1 sets no limit.
OSStatus HelperStreamStartReceive(TransferChannel* channel, SSHProcess* connection);
OSStatus HelperStreamStartSizedReceive(TransferChannel* channel, SSHProcess* connection, SInt64 limit);
OSStatus HelperStreamStartSend(TransferChannel* channel, SSHProcess* connection);

OSStatus HelperStreamReceiveTask(void* channel);
OSStatus HelperStreamSendTask(void* channel);

// Reads a token: its letter, or 0 when the channel failed or the token was
// bad (which aborts the channel with -978100).
char HelperStreamReadToken(TransferChannel* channel, SSHTaskRecord& record, const char* allowed);

// zlib's inflate: a stream record made with malloc (-108 without memory),
// zlib format, default window.
OSStatus InflateStreamInit(z_stream*& stream);
void InflateStreamSetInput(z_stream* stream, const UInt8* bytes, UInt32 count);
// 0 with the bytes produced, -39 at the stream's end (with the last bytes),
// 1 when no progress is possible (0 produced), else -979000 + zlib's code.
OSStatus InflateStreamRead(z_stream* stream, UInt8* bytes, UInt32 room, UInt32& produced);
void InflateStreamEnd(z_stream*& stream);
