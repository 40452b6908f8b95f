/*
 * Appends values to the end of a growable block and reads them back from a separate read position.
 * The puts end in PacketPutBytes, which reserves room before it writes, and the gets take their
 * bytes through PacketGetBytes, which checks the payload's end. A buffer must go through
 * PacketBufferInit first, because growing and disposing act on whatever pointer they find. The
 * allocator is one global shared by all buffers.
 */
#include "protocols/ssh/PacketBuffer.h"

#include "core/MyMemory.h"

#include <cstring>

namespace {

template <class T> void FreePacketBlock(T* block) {
    Ptr p = reinterpret_cast<Ptr>(block);
    MyDisposePtr(p);
}

// A null block reported with noErr is turned into memFullErr, so success means there is a block.
OSStatus DefaultAllocate(UInt64 size, UInt8*& block) {
    Ptr p = nullptr;
    OSStatus status = MyNewPtr(Size(size), p);
    block = reinterpret_cast<UInt8*>(p);
    return status != noErr ? status : (p == nullptr ? OSStatus(memFullErr) : OSStatus(noErr));
}

OSStatus (*gAllocate)(UInt64, UInt8*&) = DefaultAllocate;

} // namespace

void SetPacketBufferAllocatorForTesting(OSStatus (*allocate)(UInt64 size, UInt8*& block)) {
    gAllocate = allocate ? allocate : DefaultAllocate;
}

void PacketBufferInit(PacketBuffer& buffer) {
    buffer = {nullptr, 0, 0, 0, 0};
}

void PacketBufferDispose(PacketBuffer& buffer) {
    if (buffer.data != nullptr)
        FreePacketBlock(buffer.data);
    // Clearing the fields makes a second dispose do nothing and leaves the buffer ready for use.
    PacketBufferInit(buffer);
}

void PacketBufferReset(PacketBuffer& buffer) {
    // The block and its capacity are kept, so the next packet reuses them.
    buffer.length = 0;
    buffer.readPosition = 0;
    buffer.error = 0;
}

OSStatus PacketBufferReserve(PacketBuffer& buffer, UInt32 needed) {
    if (buffer.error != 0)
        return buffer.error;
    // Added in 64 bits, since a `needed` close to the 32-bit limit would wrap to a small number.
    const UInt64 wanted = UInt64(needed) + 10;
    if (buffer.capacity > wanted)
        return noErr;
    // Rounds up to a step strictly above `wanted`: needed 32757 gives 32767 and one step, 32768,
    // while 32758 gives 32768 and two steps, 65536.
    const UInt64 capacity = (wanted / kPacketGrowthStep + 1) * kPacketGrowthStep;
    // The capacity is kept in 32 bits: a larger block would wrap it and let
    // later puts run past the block's end.
    if (capacity > 0xFFFFFFFFull)
        return buffer.error = memFullErr;
    // The old block is released only after the new one is filled, so a failed growth leaves the
    // existing bytes in place.
    UInt8* block = nullptr;
    if (OSStatus status = gAllocate(capacity, block); status != noErr || block == nullptr)
        return buffer.error = status != noErr ? status : OSStatus(memFullErr);
    if (buffer.length > 0)
        std::memcpy(block, buffer.data, buffer.length);
    if (buffer.data != nullptr)
        FreePacketBlock(buffer.data);
    buffer.data = block;
    buffer.capacity = UInt32(capacity);
    return noErr;
}

void PacketPutBytes(PacketBuffer& buffer, const void* bytes, UInt32 count) {
    const UInt64 needed = UInt64(buffer.length) + count;
    if (needed > 0xFFFFFFFFull) {
        // The first error is the one kept.
        if (buffer.error == 0)
            buffer.error = memFullErr;
        return;
    }
    if (PacketBufferReserve(buffer, UInt32(needed)) != noErr)
        return;
    if (count > 0)
        std::memcpy(buffer.data + buffer.length, bytes, count);
    buffer.length += count;
}

void PacketPutUInt32(PacketBuffer& buffer, UInt32 value) {
    const UInt8 bytes[4] = {UInt8(value >> 24), UInt8(value >> 16), UInt8(value >> 8), UInt8(value)};
    PacketPutBytes(buffer, bytes, 4);
}

void PacketPutUInt64(PacketBuffer& buffer, UInt64 value) {
    PacketPutUInt32(buffer, UInt32(value >> 32));
    PacketPutUInt32(buffer, UInt32(value));
}

void PacketPutString(PacketBuffer& buffer, const SafeString& s) {
    PacketPutUInt32(buffer, UInt32(s.length));
    PacketPutBytes(buffer, s.Chars(), UInt32(s.length));
}

void PacketPutShortString(PacketBuffer& buffer, const SFTPHandle& handle) {
    // An oversized length is cut to the array's size, so 300 writes 256 bytes and a prefix of 256.
    const UInt32 n = handle.length <= kSFTPHandleMax ? handle.length : kSFTPHandleMax;
    PacketPutUInt32(buffer, n);
    PacketPutBytes(buffer, handle.bytes, n);
}

OSStatus PacketGetBytes(PacketBuffer& buffer, void* destination, UInt32 count) {
    if (buffer.error != 0)
        return buffer.error;
    // In 32 bits, position 8 plus a count of 0xFFFFFFFF would wrap to 7 and pass. A refusal moves
    // nothing and leaves `error` unset.
    if (UInt64(buffer.readPosition) + count > buffer.length)
        return kPacketMalformedErr;
    if (count > 0)
        std::memcpy(destination, buffer.data + buffer.readPosition, count);
    buffer.readPosition += count;
    return noErr;
}

OSStatus PacketGetUInt32(PacketBuffer& buffer, UInt32& value) {
    UInt8 b[4];
    OSStatus status = PacketGetBytes(buffer, b, 4);
    if (status == noErr)
        value = UInt32(b[0]) << 24 | UInt32(b[1]) << 16 | UInt32(b[2]) << 8 | b[3];
    return status;
}

OSStatus PacketGetUInt64(PacketBuffer& buffer, UInt64& value) {
    UInt8 b[8];
    OSStatus status = PacketGetBytes(buffer, b, 8);
    if (status == noErr) {
        value = 0;
        for (UInt8 byte : b)
            value = value << 8 | byte;
    }
    return status;
}

OSStatus PacketGetString(PacketBuffer& buffer, SafeString& s) {
    UInt32 n = 0;
    if (OSStatus status = PacketGetUInt32(buffer, n); status != noErr)
        return status;
    // The length comes from the packet, so it is checked before any copy. Its four bytes are
    // already consumed when this fails.
    if (n > s.capacity)
        return kPacketMalformedErr;
    if (OSStatus status = PacketGetBytes(buffer, s.Chars(), n); status != noErr)
        return status;
    s.length = SInt32(n);
    return noErr;
}

// Copies nothing, so a string too long for a SafeString can still be skipped if it lies within the
// payload.
OSStatus PacketSkipString(PacketBuffer& buffer) {
    UInt32 n = 0;
    if (OSStatus status = PacketGetUInt32(buffer, n); status != noErr)
        return status;
    if (UInt64(buffer.readPosition) + n > buffer.length)
        return kPacketMalformedErr;
    buffer.readPosition += n;
    return noErr;
}

OSStatus PacketGetShortString(PacketBuffer& buffer, SFTPHandle& handle) {
    UInt32 n = 0;
    if (OSStatus status = PacketGetUInt32(buffer, n); status != noErr)
        return status;
    if (n == 0 || n > kSFTPHandleMax)
        return kPacketBadHandleErr;
    if (OSStatus status = PacketGetBytes(buffer, handle.bytes, n); status != noErr)
        return status;
    // Set last, so a failed read leaves the handle's former length.
    handle.length = n;
    return noErr;
}
