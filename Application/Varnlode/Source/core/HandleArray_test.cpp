/*
 * Exercises one-based, handle-backed arrays through their public calls: growth, insertion,
 * deletion, copying, joining, moving and sorting. One-byte elements are built with ArrayOf and
 * read back with Letters, so an expected order is a short string, while ExpectBlockMatchesCapacity
 * ties the size of the block to the capacity the array reports. The tests build their own arrays
 * and dispose of them at the end, so they can run in any order.
 */
#include "core/HandleArray.h"

#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An array of one-byte elements, shown as a string for compact checks.
std::string Letters(HandleArray a) {
    std::string s;
    // Positions run from 1 to the count inclusive, so an empty array gives an empty string.
    for (UInt32 i = 1; i <= HandleArrayCount(a); ++i)
        s += *static_cast<char*>(HandleArrayItem(a, i));
    return s;
}

HandleArray ArrayOf(const std::string& letters) {
    HandleArray a = nullptr;
    // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
    // function that returns an array. An empty text appends zero items, and that must succeed too:
    // the sort cases include one.
    EXPECT_EQ(NewHandleArray(a, 1), noErr);
    EXPECT_EQ(HandleArrayAppendItems(a, letters.data(), UInt32(letters.size())), noErr);
    return a;
}

void ExpectBlockMatchesCapacity(HandleArray a) {
    // The expected size comes from the capacity, not the count, so spare room that is reported but
    // not allocated fails here.
    EXPECT_EQ(MyGetHandleSize(a), HandleArrayStorageSize(a, HandleArrayCapacity(a)));
}

} // namespace

TEST(HandleArray, NewArrayAndGrowthByGrowStep) {
    HandleArray a = nullptr;
    ASSERT_EQ(NewHandleArray(a, 4), noErr);
    EXPECT_EQ(HandleArrayCount(a), 0u);
    EXPECT_EQ(HandleArrayCapacity(a), 0u);
    EXPECT_EQ(HandleArrayGrowBy(a), 1u);
    EXPECT_EQ(HandleArrayElementSize(a), 4u);
    UInt32 v = 7;
    ASSERT_EQ(HandleArrayAppend(a, &v), noErr);
    EXPECT_EQ(HandleArrayCapacity(a), 1u);
    ExpectBlockMatchesCapacity(a);

    UInt32 four[4] = {1, 2, 3, 4};
    ASSERT_EQ(HandleArrayAppendItems(a, four, 4), noErr); // count = capacity = 5
    SetHandleArrayGrowBy(a, 100);
    // The array is full at 5, so one more element adds the whole step, 5 + 100 = 105, though a
    // single slot would do.
    ASSERT_EQ(HandleArrayAppend(a, &v), noErr);
    EXPECT_EQ(HandleArrayCapacity(a), 105u);
    ExpectBlockMatchesCapacity(a);

    HandleArray b = nullptr;
    ASSERT_EQ(NewHandleArrayWithCount(b, 4, 5), noErr);
    EXPECT_EQ(HandleArrayCapacity(b), 5u);
    UInt32 three[3] = {};
    // Three elements going into a full array of 5 add exactly the shortage: 5 + 3 = 8.
    ASSERT_EQ(HandleArrayInsert(b, 2, three, 3), noErr);
    EXPECT_EQ(HandleArrayCapacity(b), 8u);
    EXPECT_EQ(HandleArrayCount(b), 8u);
    DisposeHandleArray(a);
    DisposeHandleArray(b);
    // Disposal also clears the caller's variable, which is why the second call below meets no
    // array.
    EXPECT_EQ(a, nullptr);
    DisposeHandleArray(a); // no array: nothing happens
}

TEST(HandleArray, InsertAtEitherEndAndGetSet) {
    HandleArray a = ArrayOf("bc");
    ASSERT_EQ(HandleArrayInsertItem(a, 1, "a"), noErr);
    ASSERT_EQ(HandleArrayInsertItem(a, 4, "d"), noErr); // count + 1 appends
    // The position given is where the first new element lands: "abcd" becomes "ab", "XY", "cd".
    ASSERT_EQ(HandleArrayInsert(a, 3, "XY", 2), noErr);
    EXPECT_EQ(Letters(a), "abXYcd");
    char c = 0;
    HandleArrayGet(a, 3, &c);
    EXPECT_EQ(c, 'X');
    HandleArraySet(a, 3, "x");
    EXPECT_EQ(Letters(a), "abxYcd");
    // Elements start 16 bytes into the block, so the third one-byte element lies 2 bytes after
    // that.
    EXPECT_EQ(HandleArrayItemOffset(a, 3), 16 + 2);
    DisposeHandleArray(a);
}

TEST(HandleArray, DeleteShrinksCapacityByTheNumberRemoved) {
    HandleArray a = ArrayOf("ABCD");
    // Leaves 10 - 4 = 6 spare slots. The deletions below must keep them: 9 - 3 and 7 - 1 are 6 as
    // well.
    ASSERT_EQ(SetHandleArrayCapacity(a, 10), noErr);
    HandleArrayDelete(a, 2);
    EXPECT_EQ(Letters(a), "ACD");
    EXPECT_EQ(HandleArrayCapacity(a), 9u);
    ExpectBlockMatchesCapacity(a);
    HandleArrayDeleteRange(a, 1, 2);
    EXPECT_EQ(Letters(a), "D");
    EXPECT_EQ(HandleArrayCapacity(a), 7u);
    DisposeHandleArray(a);
}

TEST(HandleArray, SetCountAndClear) {
    HandleArray a = ArrayOf("ABCDE");
    ASSERT_EQ(SetHandleArrayCapacity(a, 10), noErr);
    // Setting the count sets the capacity with it, so the spare room goes too: 10 becomes 3.
    ASSERT_EQ(SetHandleArrayCount(a, 3), noErr);
    EXPECT_EQ(HandleArrayCapacity(a), 3u);
    EXPECT_EQ(Letters(a), "ABC");
    SetHandleArrayGrowBy(a, 4);
    // Clearing gives up the elements and their room but keeps the grow step and element size, so
    // the array can be filled again without being created anew.
    ClearHandleArray(a);
    EXPECT_EQ(HandleArrayCount(a), 0u);
    EXPECT_EQ(HandleArrayCapacity(a), 0u);
    EXPECT_EQ(HandleArrayGrowBy(a), 4u);
    EXPECT_EQ(HandleArrayElementSize(a), 1u);
    ExpectBlockMatchesCapacity(a);
    ASSERT_EQ(HandleArrayAppend(a, "z"), noErr);
    EXPECT_EQ(Letters(a), "z");
    DisposeHandleArray(a);
}

TEST(HandleArray, FailedGrowthLeavesArrayUnchanged) {
    HandleArray a = nullptr;
    ASSERT_EQ(NewHandleArray(a, 4096), noErr);
    UInt32 v[1024] = {42};
    ASSERT_EQ(HandleArrayAppend(a, v), noErr);
    SetHandleArrayGrowBy(a, 0x00FFFFFF); // room far beyond what a block can hold
    // Room for 1 + 0xFFFFFF = 0x1000000 elements of 4096 bytes is 2^36 bytes, whose low 32 bits
    // are zero. A size worked out in 32 bits would look tiny and the append would seem to succeed.
    EXPECT_EQ(HandleArrayAppend(a, v), memFullErr);
    EXPECT_EQ(HandleArrayCount(a), 1u);
    EXPECT_EQ(HandleArrayCapacity(a), 1u);
    EXPECT_EQ(*static_cast<UInt32*>(HandleArrayItem(a, 1)), 42u);
    EXPECT_EQ(SetHandleArrayCount(a, 0xFFFFFFFF), memFullErr);
    EXPECT_EQ(HandleArrayCount(a), 1u);
    ExpectBlockMatchesCapacity(a);

    // A locked array cannot move, so growth that needs a move fails the same way.
    HandleArray b = ArrayOf("ab");
    HLock(b);
    EXPECT_EQ(HandleArrayAppend(b, "c"), memFullErr);
    EXPECT_EQ(Letters(b), "ab");
    HUnlock(b);
    DisposeHandleArray(a);
    DisposeHandleArray(b);
}

TEST(HandleArray, CopyAndJoin) {
    HandleArray a = ArrayOf("xy");
    ASSERT_EQ(SetHandleArrayCapacity(a, 5), noErr);
    SetHandleArrayGrowBy(a, 3);
    HLock(a);
    HandleArray copy = nullptr;
    ASSERT_EQ(CopyHandleArray(a, copy), noErr);
    EXPECT_TRUE(HGetState(a) & kHandleLockedMask); // the pinned state is restored, not cleared
    HUnlock(a);
    EXPECT_EQ(HandleArrayCount(copy), 2u);
    EXPECT_EQ(HandleArrayCapacity(copy), 5u);
    EXPECT_EQ(HandleArrayGrowBy(copy), 3u);

    HandleArray empty = nullptr;
    ASSERT_EQ(NewHandleArray(empty, 1), noErr);
    Size before = MyGetHandleSize(copy);
    EXPECT_EQ(HandleArrayAppendArray(copy, empty), noErr);
    EXPECT_EQ(MyGetHandleSize(copy), before);
    EXPECT_EQ(HandleArrayInsertArray(copy, 1, empty), noErr);

    HandleArray other = ArrayOf("12");
    EXPECT_EQ(HandleArrayAppendArray(copy, other), noErr);
    // The copy holds "xy12" by now, so inserting at 2 gives "x", "12", "y12".
    EXPECT_EQ(HandleArrayInsertArray(copy, 2, other), noErr);
    EXPECT_EQ(Letters(copy), "x12y12");
    EXPECT_FALSE(HGetState(other) & kHandleLockedMask);
    for (HandleArray* h : {&a, &copy, &empty, &other})
        DisposeHandleArray(*h);
}

TEST(HandleArray, MoveAndSwap) {
    struct Case {
        UInt32 from, to;
        const char* expect;
    } cases[] = {{1, 4, "BCDA"}, {4, 1, "DABC"}, {2, 2, "ABCD"}, {2, 3, "ACBD"}};
    for (const Case& c : cases) {
        HandleArray a = ArrayOf("ABCD");
        // The target is the position the element has after the move: A taken from 1 to 4 ends last
        // in "BCDA", and those between shift by one.
        HandleArrayMove(a, c.from, c.to);
        EXPECT_EQ(Letters(a), c.expect) << c.from << "->" << c.to;
        DisposeHandleArray(a);
    }
    HandleArray a = ArrayOf("AB");
    HandleArraySwap(a, 1, 2);
    HandleArraySwap(a, 2, 2);
    EXPECT_EQ(Letters(a), "BA");
    DisposeHandleArray(a);
}

namespace {
struct SortContext {
    int calls = 0;
};
// Strictly less, so equal bytes answer false. The context arrives untyped and must be the
// SortContext handed to the sort.
Boolean ByteLess(HandleArray a, void* context, UInt32 j, UInt32 best) {
    static_cast<SortContext*>(context)->calls++;
    return *static_cast<char*>(HandleArrayItem(a, j)) < *static_cast<char*>(HandleArrayItem(a, best));
}
} // namespace

TEST(HandleArray, SortOrdersByCallerProcedure) {
    // The call counts are n(n - 1) / 2, which is 3 for three letters and 10 for five, so a sort
    // that compares more or less often fails even when its order is right.
    struct Case {
        const char* in;
        const char* out;
        int calls;
    } cases[] = {{"312", "123", 3}, {"", "", 0}, {"a", "a", 0}, {"dcbaa", "aabcd", 10}};
    for (const Case& c : cases) {
        HandleArray a = ArrayOf(c.in);
        SortContext ctx;
        HandleArraySort(a, &ctx, ByteLess);
        EXPECT_EQ(Letters(a), c.out);
        EXPECT_EQ(ctx.calls, c.calls) << c.in;
        DisposeHandleArray(a);
    }
}
