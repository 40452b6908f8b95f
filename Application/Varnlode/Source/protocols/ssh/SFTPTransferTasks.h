// The data of SFTP downloads and uploads moves in a preemptive task on the
// far side of the session's transfer channel, not on the session's thread:
// the download task keeps over 64 READ requests of 32768 bytes in flight
// and hands the blocks to the local file task in file order, a whole channel
// buffer of them at a time; the upload task turns each buffer the local file
// task fills into WRITE requests, keeps up to 64 of them in flight and
// matches their STATUS replies by id. Each writes and reads its packets
// itself on the socket that talks to ssh, while the session thread stays off
// it.
//
// A download ends only at a STATUS end of file (or a STATUS 0): a server may
// answer a READ with fewer bytes than asked, and the rest of the block is
// then asked for again, in order, so that a server that caps its reads
// never truncates a file. Replies are the server's bytes: a length outside 9
// to 34000, an id that names no request in flight, a data length of 0 or
// past the packet, or data beyond what was asked fail the transfer
// (-8003000), as does data after the end (-8003007); an unexpected type
// gives -8003001.
//
// Every wait watches the channel's wake pipe; a read waits at most 60
// seconds. Any failure marks the ssh connection broken, so the session's
// next exchange fails and the session ends. A task never closes the remote
// file: the operation does after the wait.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "protocols/engine/TransferChannel.h"
#include "protocols/ssh/PacketBuffer.h"
#include "protocols/ssh/SSHLauncher.h"

enum : OSStatus {
    kSFTPTaskMalformedErr = -8003000,
    kSFTPTaskUnexpectedErr = -8003001,
    kSFTPEndOfFileErr = -8003004,
    kSFTPNoSuchFileErr = -8003005,
    kSFTPPermissionDeniedErr = -8003006,
    kSFTPFailureErr = -8003007, // also data after the end of a download
    kSFTPBadMessageErr = -8003008,
    kSFTPUnsupportedErr = -8003009,
    kSFTPConnectionErr = -8003010,
    kSFTPBuffersHeldErr = -976017, // a download ended still holding buffers
};

// The size of one READ and of one WRITE, and the longest reply accepted.
inline constexpr UInt32 kSFTPBlockSize = 32768;
inline constexpr UInt32 kSFTPMaxReplyLength = 34000;
// The blocks one channel buffer holds: the file task wakes once for them all.
inline constexpr UInt32 kSFTPBlocksPerBuffer = kChannelBufferSize / kSFTPBlockSize;
static_assert(kSFTPBlocksPerBuffer >= 1 && kChannelBufferSize % kSFTPBlockSize == 0);
// Slots of the download window: one always stays free, so more than 64 READs
// fly, as many as the usual clients ask and the usual servers take. A whole
// number of buffers: the blocks of one buffer never wrap around the end.
inline constexpr SInt32 kSFTPDownloadSlots = SInt32((64 / kSFTPBlocksPerBuffer + 1) * kSFTPBlocksPerBuffer);
// The most WRITE requests of an upload in flight, as the usual clients send.
inline constexpr UInt32 kSFTPWritesInFlight = 64;
static_assert(kSFTPWritesInFlight >= kSFTPBlocksPerBuffer);
// The longest a task's read waits for the server, in microseconds.
inline constexpr SInt32 kSFTPReplyWait = 60000000;

// Stored in the channel endpoint the task serves; freed with the channel.
struct SFTPTaskRecord {
    SSHProcess* connection;
    int descriptor;
    SFTPHandle handle;
    // The most data one WRITE of the upload carries: 32768, or a larger
    // multiple of it that the server said it takes.
    UInt32 writeLength;
};

// The producer of a download, the consumer of an upload.
OSStatus SFTPStartDownloadTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle);
OSStatus SFTPStartUploadTask(TransferChannel* channel, SSHProcess* connection, const SFTPHandle& handle,
                             UInt32 writeLength = kSFTPBlockSize);

// The tasks' error for an SFTP status.
OSStatus SFTPStatusToError(UInt32 status);

// The data length of an upload's WRITEs for the most a server said one may
// carry: the largest multiple of 32768 within both that and a channel
// buffer, and never less than 32768, which every server takes.
UInt32 SFTPWriteLengthFor(UInt64 serverLimit);

OSStatus SFTPDownloadTask(void* channel);
OSStatus SFTPUploadTask(void* channel);
