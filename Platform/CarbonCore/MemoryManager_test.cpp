/*
 * Exercises handles and pointers through their public calls, comparing sizes, contents, addresses
 * and state bits with what each step should leave. Successful calls such as GetHandleSize
 * overwrite the thread's error too, so MemError has to be read straight after the call under test,
 * before sizes or contents are asked for. The failure hook and its request count are also
 * per-thread state and outlive a single test, so a failure left armed would strike whichever later
 * request reaches its number.
 */
#include "CarbonCore/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {
// Takes the length from the handle, so zero bytes are kept. GetHandleSize resets MemError to noErr
// on a good handle, which hides the outcome of an earlier call.
std::string Contents(Handle h) {
    return std::string(*h, size_t(GetHandleSize(h)));
}

// PtrToHand allocates through NewHandle, so this counts as one request for the failure hook. The
// caller disposes of the result.
Handle HandleOf(const std::string& s) {
    Handle h = nullptr;
    EXPECT_EQ(PtrToHand(s.data(), &h, Size(s.size())), noErr);
    return h;
}
} // namespace

TEST(MemoryManager, HandleGrowsKeepingContentsAndReportsBadSizes) {
    Handle h = NewHandleClear(4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 4);
    EXPECT_EQ(std::memcmp(*h, "\0\0\0\0", 4), 0);
    std::memcpy(*h, "abcd", 4);
    SetHandleSize(h, 100000);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(std::string(*h, 4), "abcd");
    SetHandleSize(h, -1);
    EXPECT_EQ(MemError(), memSCErr);
    // The sum only works because Size is wider than 32 bits; the limit itself is the largest
    // signed 32-bit value.
    SetHandleSize(h, kMaxBlockSize + 1);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 100000);
    DisposeHandle(h);
    EXPECT_EQ(NewHandle(-5), nullptr);
    EXPECT_EQ(MemError(), memSCErr);
    GetHandleSize(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr);
}

// Blocks of several megabytes take another road through the allocator and
// the kernel (their own mappings, moved whole when they grow); what they and
// the small blocks around them hold must not notice.
TEST(MemoryManager, LargeHandlesKeepTheirBytesAndTheirNeighboursBytes) {
    Handle before = HandleOf("before");
    Handle cleared = NewHandleClear(Size(9) << 20);
    ASSERT_NE(cleared, nullptr);
    Handle h = NewHandle(Size(5) << 20);
    ASSERT_NE(h, nullptr);
    Handle after = HandleOf("after");
    // Without the division the pattern would repeat every 256 bytes and hide a block displaced by
    // whole pages. Bytes 0 and 8192 differ, for example: 8192 * 7 ends in a zero byte, but 8192 /
    // 4099 adds 1.
    auto byteAt = [](Size i) { return char(i * 7 + i / 4099); };
    for (Size i = 0; i < GetHandleSize(h); ++i)
        (*h)[i] = byteAt(i);
    // Grown the way a collection grows it, a record at a time past each
    // step, then cut back.
    for (Size size = GetHandleSize(h); size < (Size(48) << 20); size += Size(3) << 20) {
        // Sizes run from 5 MB to 50 MB. The step to 8 reserves exactly 8, since half as much again
        // as 5 is only 7.5; the step to 11 reserves 12 and the one to 14 reserves 18, so 17 then
        // fits without a reallocation.
        SetHandleSize(h, size + (Size(3) << 20));
        ASSERT_EQ(MemError(), noErr);
        // Only the new bytes are written, so the older ones must have survived each move for the
        // count below to be zero.
        for (Size i = size; i < GetHandleSize(h); ++i)
            (*h)[i] = byteAt(i);
    }
    Size wrong = 0;
    for (Size i = 0; i < GetHandleSize(h); ++i)
        wrong += (*h)[i] != byteAt(i);
    EXPECT_EQ(wrong, 0);
    // Far below a quarter of the bytes reserved, so the block is really reallocated instead of
    // just recording a smaller size.
    SetHandleSize(h, 1000);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ((*h)[999], byteAt(999));
    Size nonzero = 0;
    for (Size i = 0; i < GetHandleSize(cleared); ++i)
        nonzero += (*cleared)[i] != 0;
    EXPECT_EQ(nonzero, 0);
    EXPECT_EQ(Contents(before), "before");
    EXPECT_EQ(Contents(after), "after");
    DisposeHandle(h);
    DisposeHandle(cleared);
    DisposeHandle(before);
    DisposeHandle(after);
}

TEST(MemoryManager, LockedHandleNeverMoves) {
    Handle h = HandleOf("0123456789");
    HLock(h);
    Ptr before = *h;
    SetHandleSize(h, 4); // shrinking stays in place
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(*h, before);
    // Shrinking under lock lowers the size but leaves the room at 10, which is why this succeeds.
    SetHandleSize(h, 10); // growing back into the room it had
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(*h, before);
    SetHandleSize(h, 11); // would have to move
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(*h, before);
    EXPECT_EQ(Contents(h), "0123456789");
    HUnlock(h);
    SetHandleSize(h, 11);
    EXPECT_EQ(MemError(), noErr);
    // The eleventh byte was never written, so only the first ten are compared.
    EXPECT_EQ(std::string(*h, 10), "0123456789");
    DisposeHandle(h);
}

TEST(MemoryManager, StateBitsRoundTrip) {
    Handle h = NewHandle(1);
    EXPECT_EQ(HGetState(h), 0);
    HLock(h);
    HPurge(h);
    SInt8 saved = HGetState(h);
    // The locked and purgeable bits, 0x80 | 0x40. SInt8 is signed, so without the cast the value
    // would compare as -64.
    EXPECT_EQ(UInt8(saved), 0xC0);
    HUnlock(h);
    HNoPurge(h);
    EXPECT_EQ(HGetState(h), 0);
    HSetState(h, saved);
    EXPECT_EQ(HGetState(h), saved);
    DisposeHandle(h);
}

TEST(MemoryManager, PointerShrinksAndGrowsOnlyWithinItsRoom) {
    Ptr p = NewPtr(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetPtrSize(p), 8);
    SetPtrSize(p, 2);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetPtrSize(p), 2);
    // The room stays at the 8 bytes first asked for, whatever the size was cut to since.
    SetPtrSize(p, 8);
    EXPECT_EQ(MemError(), noErr);
    SetPtrSize(p, 9);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetPtrSize(p), 8);
    DisposePtr(p);
    EXPECT_EQ(NewPtr(kMaxBlockSize + 1), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
}

TEST(MemoryManager, MungerFindsReplacesInsertsAndDeletes) {
    struct Case {
        const char* start;
        long offset;
        const char* target; // nullptr: `targetLen` bytes at offset
        long targetLen;
        // An empty string is not nullptr here: it deletes the target, while nullptr leaves the
        // contents alone.
        const char* replacement; // nullptr: find only
        long expectResult;
        const char* expectContents;
    } cases[] = {
        {"hello world", 0, "o", 1, nullptr, 4, "hello world"},
        {"hello world", 5, "o", 1, nullptr, 7, "hello world"},
        {"hello world", 0, "z", 1, nullptr, -1, "hello world"},
        {"hello world", 0, "world", 5, "there!", 12, "hello there!"},
        {"hello world", 0, "hello ", 6, "", 0, "world"},
        {"hello world", 5, nullptr, 0, ",", 6, "hello, world"},
        {"hello world", 5, nullptr, -1, "", 5, "hello"},
        {"hello world", 0, nullptr, 6, "", 0, "world"},
        {"abc", 4, nullptr, 0, "x", -1, "abc"},
    };
    for (const Case& c : cases) {
        Handle h = HandleOf(c.start);
        // Replacing "world", found at 6, by six bytes returns 6 + 6 = 12. A length of -1 at offset
        // 5 takes the remaining six bytes, leaving "hello".
        long r = Munger(h, c.offset, c.target, c.target ? long(std::strlen(c.target)) : c.targetLen,
                        c.replacement, c.replacement ? long(std::strlen(c.replacement)) : 0);
        EXPECT_EQ(r, c.expectResult) << c.start << " @" << c.offset;
        EXPECT_EQ(Contents(h), c.expectContents) << c.start << " @" << c.offset;
        DisposeHandle(h);
    }
}

TEST(MemoryManager, AppendingAHandleToItselfCopiesTheOriginalBytes) {
    Handle h = HandleOf("abc");
    // The source bytes lie in the block being grown, so PtrAndHand keeps their offset and finds
    // them again after the resize.
    EXPECT_EQ(HandAndHand(h, h), noErr);
    EXPECT_EQ(Contents(h), "abcabc");
    Handle copy = h;
    // Only the variable `copy` is redirected to the new handle; `h` still owns the original, so
    // both are disposed of below.
    EXPECT_EQ(HandToHand(&copy), noErr);
    EXPECT_NE(copy, h);
    EXPECT_EQ(Contents(copy), "abcabc");
    EXPECT_EQ(PtrAndHand("de", copy, 2), noErr);
    EXPECT_EQ(Contents(copy), "abcabcde");
    EXPECT_EQ(PtrAndHand("x", nullptr, 1), nilHandleErr);
    DisposeHandle(copy);
    DisposeHandle(h);
}

TEST(MemoryManager, MemErrorIsKeptPerThread) {
    NewHandle(-1);
    ASSERT_EQ(MemError(), memSCErr);
    // Starts at a value other than noErr, so the check below also proves that the thread stored
    // its result.
    OSErr other = 1;
    std::thread t([&] {
        Handle h = NewHandle(1);
        // Read before DisposeHandle, which sets the error itself.
        other = MemError();
        DisposeHandle(h);
    });
    t.join();
    EXPECT_EQ(other, noErr);
    EXPECT_EQ(MemError(), memSCErr);
}

TEST(MemoryManager, FailureHookFailsExactlyTheArmedRequest) {
    Handle h = NewHandle(4);
    ASSERT_NE(h, nullptr);
    std::memcpy(*h, "abcd", 4);

    // The second request from now fails: the first allocation passes, the
    // growth after it fails and leaves the handle as it was.
    SetMemoryFailureAt(2);
    Ptr p = NewPtr(8);
    ASSERT_NE(p, nullptr);
    SetHandleSize(h, 100);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 4);
    EXPECT_EQ(std::memcmp(*h, "abcd", 4), 0);

    // Fired once, the hook is off; shrinking is never counted as a failure.
    SetHandleSize(h, 100);
    EXPECT_EQ(MemError(), noErr);
    SetMemoryFailureAt(1);
    // A shrink does not advance the request serial, so the armed failure waits for the NewHandle
    // that follows.
    SetHandleSize(h, 2);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(NewHandle(1), nullptr);
    EXPECT_EQ(MemError(), memFullErr);

    ResetMemoryRequestCount();
    Handle copy = h;
    EXPECT_EQ(HandToHand(&copy), noErr);
    // HandToHand makes a single request, its NewHandle; reading the source's size is not counted.
    EXPECT_EQ(MemoryRequestCount(), 1u);
    DisposeHandle(copy);
    DisposeHandle(h);
    DisposePtr(p);
}
