// The growable byte buffer in which SFTP requests are built and replies
// parsed. Values are big-endian, as the SSH file transfer protocol wants.
//
// A failed growth is kept in `error`: from then on every Put writes nothing
// and every Get answers it, until PacketBufferReset, so a packet that could
// not be built whole is never sent. Reads never pass the payload's end
// (-8003000, the buffer stays usable).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

enum : OSStatus {
    kPacketMalformedErr = -8003000,
    kPacketBadHandleErr = -206,
};
enum : UInt32 { kPacketGrowthStep = 32768, kSFTPHandleMax = 256 };

struct PacketBuffer {
    UInt8* data;
    UInt32 capacity;
    UInt32 length;
    UInt32 readPosition;
    OSStatus error;
};

struct SFTPHandle {
    UInt32 length;
    UInt8 bytes[kSFTPHandleMax];
};

void PacketBufferInit(PacketBuffer& buffer);
void PacketBufferDispose(PacketBuffer& buffer);
void PacketBufferReset(PacketBuffer& buffer);
// Makes the capacity exceed needed + 10, in steps of 32768. A capacity that
// would not fit in 32 bits is refused with memFullErr, kept in error.
OSStatus PacketBufferReserve(PacketBuffer& buffer, UInt32 needed);
void PacketPutBytes(PacketBuffer& buffer, const void* bytes, UInt32 count);
void PacketPutUInt32(PacketBuffer& buffer, UInt32 value);
void PacketPutUInt64(PacketBuffer& buffer, UInt64 value);
void PacketPutString(PacketBuffer& buffer, const SafeString& s);
void PacketPutShortString(PacketBuffer& buffer, const SFTPHandle& handle);
OSStatus PacketGetBytes(PacketBuffer& buffer, void* destination, UInt32 count);
OSStatus PacketGetUInt32(PacketBuffer& buffer, UInt32& value);
OSStatus PacketGetUInt64(PacketBuffer& buffer, UInt64& value);
// A string longer than s can hold is malformed: nothing more is read.
OSStatus PacketGetString(PacketBuffer& buffer, SafeString& s);
OSStatus PacketSkipString(PacketBuffer& buffer);
// A handle of length 0 or above 256 answers -206.
OSStatus PacketGetShortString(PacketBuffer& buffer, SFTPHandle& handle);

// Test seam: the allocator used for growth (nil restores the Memory
// Manager's), so a failing growth can be shown.
void SetPacketBufferAllocatorForTesting(OSStatus (*allocate)(UInt64 size, UInt8*& block));
