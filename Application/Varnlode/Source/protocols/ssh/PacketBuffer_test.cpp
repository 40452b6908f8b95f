/*
 * Checks the packet buffer's put and get calls: values are appended at the end and read back in
 * the same order through readPosition, while capacity grows in steps of 32768 bytes. The tests
 * cover that round trip, length fields that claim more than the payload or the receiver can hold,
 * and the error a failed growth leaves behind. That error blocks puts and gets alike until
 * PacketBufferReset clears it.
 */
#include "protocols/ssh/PacketBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs init with dispose, so a test that leaves early through a fatal ASSERT still disposes its
// buffer.
struct Buffer {
    PacketBuffer b;
    Buffer() { PacketBufferInit(b); }
    ~Buffer() { PacketBufferDispose(b); }
};

UInt64 gAsked = 0;
// Keeps the size in 64 bits, so a capacity cut to 32 bits on the way would show.
OSStatus Refuse(UInt64 size, UInt8*& block) {
    gAsked = size;
    block = nullptr;
    return memFullErr;
}

} // namespace

TEST(PacketBuffer, GrowsInStepsAndReadsBackBigEndian) {
    // The step changes between 32757 and 32758 needed bytes, eleven short of 32768; an exact 65536
    // therefore takes the next step, 98304.
    struct Case {
        UInt32 needed, capacity;
    } cases[] = {{4, 32768}, {32768 - 11, 32768}, {32768 - 10, 65536}, {65536, 98304}};
    for (const Case& c : cases) {
        Buffer buf;
        ASSERT_EQ(PacketBufferReserve(buf.b, c.needed), noErr);
        EXPECT_EQ(buf.b.capacity, c.capacity) << c.needed;
    }

    Buffer buf;
    PacketPutUInt32(buf.b, 0x01020304);
    PacketPutUInt64(buf.b, 0x1122334455667788ull);
    PacketPutString(buf.b, String255("hello"));
    PacketPutString(buf.b, String255(""));
    SFTPHandle handle{3, {'h', 'n', 'd'}};
    PacketPutShortString(buf.b, handle);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.b.data), 4), "\x01\x02\x03\x04");
    // Strings carry a 4-byte length: 4 + 5 for hello, 4 + 0 for the empty one and 4 + 3 for the
    // handle.
    EXPECT_EQ(buf.b.length, 4u + 8 + 9 + 4 + 7);

    UInt32 u32 = 0;
    UInt64 u64 = 0;
    // Starts as "x" so that reading an empty string has to clear old content.
    String255 s, empty("x");
    SFTPHandle back{};
    EXPECT_EQ(PacketGetUInt32(buf.b, u32), noErr);
    EXPECT_EQ(PacketGetUInt64(buf.b, u64), noErr);
    EXPECT_EQ(PacketGetString(buf.b, s), noErr);
    EXPECT_EQ(PacketGetString(buf.b, empty), noErr);
    EXPECT_EQ(PacketGetShortString(buf.b, back), noErr);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(u64, 0x1122334455667788ull);
    EXPECT_EQ(s.Str(), "hello");
    EXPECT_EQ(empty.Str(), "");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.bytes), back.length), "hnd");
    EXPECT_EQ(PacketGetUInt32(buf.b, u32), kPacketMalformedErr) << "nothing left";
}

TEST(PacketBuffer, HostileLengthsNeverReadPastThePayload) {
    Buffer buf;
    const UInt8 bytes[] = {0, 0, 0, 9, 'a', 'b', 'c'};
    PacketPutBytes(buf.b, bytes, sizeof bytes);
    const UInt32 start = buf.b.readPosition;

    String255 s;
    EXPECT_EQ(PacketGetString(buf.b, s), kPacketMalformedErr) << "9 claimed, 3 there";
    buf.b.readPosition = start;
    EXPECT_EQ(PacketSkipString(buf.b), kPacketMalformedErr);
    buf.b.readPosition = start;
    SafeStr<2> tiny;
    PacketBufferReset(buf.b);
    PacketPutString(buf.b, String255("abc"));
    EXPECT_EQ(PacketGetString(buf.b, tiny), kPacketMalformedErr) << "longer than the receiving string";

    // Lengths near 2^32 must not wrap the bounds check.
    PacketBufferReset(buf.b);
    PacketPutUInt32(buf.b, 0xFFFFFFF0);
    PacketPutUInt32(buf.b, 7);
    EXPECT_EQ(PacketSkipString(buf.b), kPacketMalformedErr);

    struct HandleCase {
        UInt32 length;
        OSStatus status;
    } handles[] = {{0, kPacketBadHandleErr}, {1, noErr}, {256, noErr}, {257, kPacketBadHandleErr}};
    for (const HandleCase& c : handles) {
        PacketBufferReset(buf.b);
        PacketPutUInt32(buf.b, c.length);
        // The payload has the full claimed length, so 0 and 257 are refused for the handle's size
        // and not for missing bytes.
        std::string payload(c.length, 'h');
        PacketPutBytes(buf.b, payload.data(), UInt32(payload.size()));
        SFTPHandle h{};
        EXPECT_EQ(PacketGetShortString(buf.b, h), c.status) << c.length;
    }

    // Three bytes left: a 32-bit read fails and leaves the position.
    PacketBufferReset(buf.b);
    PacketPutBytes(buf.b, "abc", 3);
    UInt32 v = 0;
    EXPECT_EQ(PacketGetUInt32(buf.b, v), kPacketMalformedErr);
    EXPECT_EQ(buf.b.readPosition, 0u);
}

TEST(PacketBuffer, FailedGrowthIsStickyUntilReset) {
    Buffer buf;
    PacketPutUInt32(buf.b, 1);
    UInt8* before = buf.b.data;
    // Only EXPECTs follow until the allocator is put back: a failing ASSERT would return from the
    // test and leave Refuse in place for later ones.
    SetPacketBufferAllocatorForTesting(Refuse);
    // Near the top of 32 bits the capacity is asked for whole, never wrapped.
    EXPECT_EQ(PacketBufferReserve(buf.b, 0xFFFFFFFFu - 40000), memFullErr);
    EXPECT_EQ(gAsked, 0xFFFF8000ull) << "the whole computed capacity";
    EXPECT_EQ(buf.b.data, before);
    EXPECT_EQ(buf.b.capacity, 32768u);
    EXPECT_EQ(buf.b.length, 4u);
    SetPacketBufferAllocatorForTesting(nullptr);
    // A capacity beyond 32 bits is refused outright.
    PacketBufferReset(buf.b);
    EXPECT_EQ(PacketBufferReserve(buf.b, 0xFFFFFFFFu - 5), memFullErr);

    PacketPutUInt32(buf.b, 2);
    EXPECT_EQ(buf.b.length, 0u) << "nothing is appended after a failure";
    UInt32 v;
    // The kept error is reported; a merely empty buffer would give kPacketMalformedErr.
    EXPECT_EQ(PacketGetUInt32(buf.b, v), memFullErr);
    PacketBufferReset(buf.b);
    PacketPutUInt32(buf.b, 3);
    EXPECT_EQ(PacketGetUInt32(buf.b, v), noErr);
    EXPECT_EQ(v, 3u);
}
