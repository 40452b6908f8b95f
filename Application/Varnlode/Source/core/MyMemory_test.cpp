/*
 * Runs the memory wrappers against real handles, pointers, task-safe blocks, resources, regions,
 * offscreen worlds and icon suites, and checks the rules they share. A variable goes in by
 * reference and holds nil after a disposal or a failed allocation, so a second disposal finds nil
 * and does nothing. Each test creates what it needs and disposes of it itself. ASSERT guards the
 * steps whose result later lines dereference, while EXPECT lets a test go on to its cleanup.
 */
#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The length comes from the handle and not from a terminator, so zero bytes inside the block are
// kept and can be compared. The handle is dereferenced here and must not be nil.
std::string Contents(Handle h) {
    return std::string(*h, size_t(MyGetHandleSize(h)));
}
} // namespace

TEST(MyMemory, DisposersAcceptNilAndLeaveNil) {
    Handle h = nullptr;
    MyDisposeHandle(h);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(MyNewHandle(10, h), noErr);
    MyDisposeHandle(h);
    EXPECT_EQ(h, nullptr);
    MyDisposeHandle(h); // a second disposal is harmless
    Ptr p = nullptr;
    ASSERT_EQ(MyNewPtrClear(3, p), noErr);
    // The size reported is the one asked for, 3, without any rounding to an allocation unit.
    EXPECT_EQ(MyGetPtrSize(p), 3);
    MyDisposePtr(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(MyGetPtrSize(nullptr), 0);
    EXPECT_EQ(MyGetHandleSize(nullptr), 0);
}

TEST(MyMemory, FailedAllocationLeavesVariableNil) {
    // The variable starts as a non-nil dummy, so finding nil afterwards proves that the failing
    // call wrote it. The dummy is never dereferenced.
    Handle h = reinterpret_cast<Handle>(1);
    // One byte past the limit counts as lack of memory, while the negative size below is an error
    // of the size itself and gets a different code.
    EXPECT_EQ(MyNewHandle(kMaxBlockSize + 1, h), memFullErr);
    EXPECT_EQ(h, nullptr);
    Ptr p = reinterpret_cast<Ptr>(1);
    EXPECT_EQ(MyNewPtr(-1, p), memSCErr);
    EXPECT_EQ(p, nullptr);
}

TEST(MyMemory, NilHandlesAndPointersGiveTheirCodes) {
    EXPECT_EQ(MySetHandleSize(nullptr, 4), -17023);
    EXPECT_EQ(MyGrowHandle(nullptr, 4), -17023);
    EXPECT_EQ(MySetHandleSizeClear(nullptr, 4), -17023);
    EXPECT_EQ(MySetPtrSize(nullptr, 4), -17022);
    EXPECT_EQ(HandleFindBytes(nullptr, 0, "a", 1), -17024);
    EXPECT_EQ(HandleInsertBytes(nullptr, 0, "a", 1), -17025);
    // An empty handle is still a real one. With it as the other argument, the nil is the only
    // possible cause of the codes expected below.
    Handle h = nullptr;
    ASSERT_EQ(MyNewHandle(0, h), noErr);
    EXPECT_EQ(MyPtrAndHand(nullptr, h, 1), -9987);
    EXPECT_EQ(MyPtrAndHand("a", nullptr, 1), -9987);
    EXPECT_EQ(CopyHandleContents(h, nullptr), -9986);
    EXPECT_EQ(CopyHandleContents(nullptr, h), -9986);
    HandleDeleteBytes(nullptr, 0, 4); // nothing for nil
    MyHLock(nullptr);
    MyDisposeHandle(h);
}

// The save calls report the earlier state and then change it, and the restore calls put back what
// was reported. This lets users of one handle nest without undoing each other's state.
TEST(MyMemory, LockAndPurgeStatesAreRestoredNotAssumed) {
    Handle h = nullptr;
    ASSERT_EQ(MyNewHandle(1, h), noErr);
    // Starts as the opposite of the expected answer, so a call that failed to write it would be
    // noticed; the same goes for the two flags further down.
    Boolean was = true;
    MyHLockSaveState(h, was);
    EXPECT_FALSE(was);
    EXPECT_TRUE(HGetState(h) & kHandleLockedMask);
    Boolean inner = false;
    MyHLockSaveState(h, inner); // nested user of an already locked handle
    EXPECT_TRUE(inner);
    // The inner user found the handle locked, so its restore must leave it locked. Unlocking here
    // would let the block move while the outer user still relies on its address.
    MyHUnlockRestoreState(h, inner);
    EXPECT_TRUE(HGetState(h) & kHandleLockedMask);
    MyHUnlockRestoreState(h, was);
    EXPECT_FALSE(HGetState(h) & kHandleLockedMask);

    MyHPurge(h);
    Boolean purgeable = false;
    MyHNoPurgeSaveState(h, purgeable);
    EXPECT_TRUE(purgeable);
    EXPECT_FALSE(HGetState(h) & kHandlePurgeableMask);
    MyHPurgeRestoreState(h, purgeable);
    EXPECT_TRUE(HGetState(h) & kHandlePurgeableMask);

    // For nil there is no state to report and the variable keeps its value. An unlocked handle
    // would have turned it to false.
    Boolean untouched = true;
    MyHLockSaveState(nullptr, untouched);
    EXPECT_TRUE(untouched);
    MyDisposeHandle(h);
}

TEST(MyMemory, ResizePtrMovesWhenItCannotGrowInPlace) {
    Ptr p = nullptr;
    ASSERT_EQ(NewPtrWithBytes("abcd", 4, p), noErr);
    // Kept only to compare addresses. Once the block has moved, this pointer must not be read
    // through.
    Ptr before = p;
    EXPECT_EQ(MyResizePtr(p, 2), noErr); // shrinks in place
    EXPECT_EQ(p, before);
    // The argument is the new total size, not an increment: growing from 2 gives 4096 and not
    // 4098. The variable is updated when the block moves, so other copies of the pointer go stale.
    EXPECT_EQ(MyGrowPtr(p, 4096), noErr);
    EXPECT_NE(p, before);
    EXPECT_EQ(MyGetPtrSize(p), 4096);
    // Only "ab" can be compared, since the shrink to 2 bytes gave up "cd" and the grown part has
    // no promised contents.
    EXPECT_EQ(std::string(p, 2), "ab");
    MyDisposePtr(p);
}

TEST(MyMemory, SetHandleSizeClearZeroesOnlyTheAddedBytes) {
    Handle h = nullptr;
    String255 s("xyz");
    ASSERT_EQ(StringToHandle(s, h), noErr);
    EXPECT_EQ(MySetHandleSizeClear(h, 6), noErr);
    // The explicit length 6 is needed because a std::string made from the literal alone would stop
    // at the first zero byte.
    EXPECT_EQ(Contents(h), std::string("xyz\0\0\0", 6));
    MyDisposeHandle(h);
}

TEST(MyMemory, HandleEditingByStrings) {
    Handle h = nullptr;
    ASSERT_EQ(StringToHandle(String255("one three"), h), noErr);
    // Offsets count from 0: "one " takes bytes 0 to 3, so the new text goes in at 4, right before
    // "three".
    EXPECT_EQ(HandleInsertString(h, 4, String255("two ")), noErr);
    EXPECT_EQ(Contents(h), "one two three");
    EXPECT_EQ(HandleFindString(h, 0, String255("two")), 4);
    // The match begins at 4, so a search that starts at 5 has already passed its first letter and
    // answers -1.
    EXPECT_EQ(HandleFindString(h, 5, String255("two")), -1);
    // Removes the four bytes " two" at offsets 3 to 6, which leaves the second blank to separate
    // the words.
    HandleDeleteBytes(h, 3, 4);
    EXPECT_EQ(Contents(h), "one three");
    HandleDeleteBytes(h, 3, 100); // cut to the end
    EXPECT_EQ(Contents(h), "one");
    EXPECT_EQ(HandleAppendString(h, String255("!")), noErr);
    EXPECT_EQ(Contents(h), "one!");

    Handle copy = nullptr;
    ASSERT_EQ(MyNewHandle(0, copy), noErr);
    EXPECT_EQ(CopyHandleContents(h, copy), noErr);
    EXPECT_EQ(Contents(copy), "one!");
    // An empty string sets the size to 0 but keeps the handle, which therefore still has to be
    // disposed of.
    EXPECT_EQ(SetHandleToString(copy, String255("")), noErr);
    EXPECT_EQ(MyGetHandleSize(copy), 0);
    MyDisposeHandle(copy);
    MyDisposeHandle(h);
}

TEST(MyMemory, StringConversionsCutAtCapacity) {
    std::string text(300, 'q');
    // Index 254 is the 255th character, the last one that fits. Finding the mark there shows that
    // the cut loses no character too many.
    text[254] = 'E';
    Handle h = nullptr;
    ASSERT_EQ(MyPtrToHand(text.data(), Size(text.size()), h), noErr);
    String255 s;
    HandleToString(h, s);
    EXPECT_EQ(s.length, 255);
    EXPECT_EQ(s.Chars()[254], 'E');
    // The string still holds 255 characters from the call before, so a length of 0 shows that nil
    // empties it.
    HandleToString(nullptr, s);
    EXPECT_EQ(s.length, 0);
    MyDisposeHandle(h);

    Str255 buf;
    String2502 long_(text);
    StringToStr255Buffer(long_, buf);
    // Byte 0 of a Str255 is its length, so 255 is the most it can express.
    EXPECT_EQ(buf[0], 255);
    String10 small;
    Str255BufferToString(buf, small);
    EXPECT_EQ(small, std::string(10, 'q'));

    StringPtr p255 = nullptr;
    ASSERT_EQ(NewStr255Ptr(String255("abc"), p255), noErr);
    // One length byte and three characters.
    EXPECT_EQ(MyGetPtrSize(p255), 4);
    // The literal is split because a, b and c are hexadecimal digits too: written as one piece,
    // they would be read as part of the \x escape.
    EXPECT_EQ(std::memcmp(p255,
                          "\x03"
                          "abc",
                          4),
              0);
    MyDisposePtr(p255);

    Ptr c = nullptr;
    ASSERT_EQ(NewCStringPtr(String255("hi"), c), noErr);
    EXPECT_STREQ(c, "hi");
    MyDisposePtr(c);
    // This variant stores the bare characters: 2 bytes, with neither a length byte nor a
    // terminator, so the size is the only way to know where they end.
    ASSERT_EQ(NewPtrWithStringChars(String255("hi"), c), noErr);
    EXPECT_EQ(MyGetPtrSize(c), 2);
    MyDisposePtr(c);

    SafeString* copy = nullptr;
    ASSERT_EQ(NewStringPtr(String255(""), copy), noErr);
    // The capacity follows the text, 5 for "hello", but does not drop below 1 for an empty one.
    // Such a string has no room to grow.
    EXPECT_EQ(copy->capacity, 1u);
    EXPECT_EQ(copy->length, 0);
    MyDisposePtr(copy);
    ASSERT_EQ(NewStringPtr(String255("hello"), copy), noErr);
    EXPECT_EQ(copy->capacity, 5u);
    EXPECT_EQ(*copy, "hello");
    MyDisposePtr(copy);
    EXPECT_EQ(copy, nullptr);
}

TEST(MyMemory, TaskSafeBlocks) {
    LogicalAddress block = nullptr;
    ASSERT_EQ(MyMPAllocateAligned(64, kMPAllocate32ByteAligned, kMPAllocateClearMask, block), noErr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    // Byte 63 is the last of the 64, so the clearing is checked at the far end of the block.
    EXPECT_EQ(static_cast<UInt8*>(block)[63], 0);
    MyMPFree(block);
    EXPECT_EQ(block, nullptr);
    MyMPFree(block);
    ASSERT_EQ(MyMPAllocate(1, block), noErr);
    MyMPFree(block);
}

TEST(MyMemory, ResourceWrappers) {
    MyDetachResource(nullptr); // nil handles are left alone
    MyRemoveResource(nullptr);
    MyAddResource(nullptr, 'TEXT', 128, String255("none"));

    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(tmp), &folder, nullptr), noErr);
    const UniChar name[] = u"MyMemoryResources";
    FSRef file;
    // The name is passed with its length, 17 UTF-16 units, and without a terminator. The length
    // must change together with the name.
    FSCreateResFile(&folder, 17, name, 0, nullptr, &file, nullptr);
    ASSERT_TRUE(ResError() == noErr || ResError() == dupFNErr);
    // The test does not delete its file, so a later run finds it already there. The reference is
    // then made from the path instead.
    if (ResError() == dupFNErr) {
        ASSERT_EQ(
            FSPathMakeRef(reinterpret_cast<const UInt8*>((std::string(tmp) + "/MyMemoryResources").c_str()),
                          &file, nullptr),
            noErr);
    }
    ResFileRefNum ref = FSOpenResFile(&file, 3);
    ASSERT_NE(ref, kResFileNotOpened);

    Handle h = nullptr;
    ASSERT_EQ(StringToHandle(String255("payload"), h), noErr);
    // From here the handle belongs to the open resource file and must not be disposed of until it
    // is detached.
    MyAddResource(h, 'TEXT', 128, String2502(std::string(300, 'n'))); // the name is cut to 255
    ASSERT_EQ(ResError(), noErr);
    SInt16 id = 0;
    ResType type = 0;
    Str255 stored;
    GetResInfo(h, &id, &type, stored);
    EXPECT_EQ(id, 128);
    EXPECT_EQ(type, ResType('TEXT'));
    EXPECT_EQ(stored[0], 255);
    MyDetachResource(h); // the handle becomes ours
    EXPECT_EQ(ResError(), noErr);
    // A handle that is no longer a resource has no home file, which the Resource Manager reports
    // as -1.
    EXPECT_EQ(HomeResFile(h), -1);
    MyDisposeHandle(h);

    // Detaching gave up only the handle. The resource itself is still in the file and is read into
    // a new handle.
    Handle again = Get1Resource('TEXT', 128);
    ASSERT_NE(again, nullptr);
    MyRemoveResource(again);
    EXPECT_EQ(ResError(), noErr);
    // Removing the resource hands its handle back to the caller, who has to dispose of it.
    MyDisposeHandle(again);
    EXPECT_EQ(Get1Resource('TEXT', 128), nullptr);
    CloseResFile(ref);
}

TEST(MyMemory, RegionsAndWorldsFollowTheVariableRules) {
    RgnHandle rgn = nullptr;
    ASSERT_EQ(MyNewRgn(rgn), noErr);
    ASSERT_NE(rgn, nullptr);
    EXPECT_TRUE(EmptyRgn(rgn));
    MyDisposeRgn(rgn);
    EXPECT_EQ(rgn, nullptr);
    MyDisposeRgn(rgn);

    const Rect bounds{0, 0, 2, 3};
    // A Rect lists top, left, bottom and right, so these bounds are 2 rows of 3 pixels.
    GWorldPtr world = nullptr;
    ASSERT_EQ(MyNewGWorld(world, 0, bounds, 0), noErr);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(GetPixDepth(GetGWorldPixMap(world)), 32);
    MyDisposeGWorld(world);
    EXPECT_EQ(world, nullptr);
    MyDisposeGWorld(world);

    world = reinterpret_cast<GWorldPtr>(1);
    // Right equals left, so the world would be 0 pixels wide. It is refused, and the dummy pointer
    // is replaced by nil.
    EXPECT_EQ(MyNewGWorld(world, 32, Rect{0, 0, 2, 0}, 0), paramErr);
    EXPECT_EQ(world, nullptr);

    // A world over the caller's buffer leaves the buffer to the caller.
    Ptr buffer = nullptr;
    // Two rows of 12 bytes, as each row has 3 pixels of 4 bytes.
    ASSERT_EQ(MyNewPtrClear(2 * 12, buffer), noErr);
    ASSERT_EQ(MyNewGWorldFromPtr(world, k32ARGBPixelFormat, bounds, 0, buffer, 12), noErr);
    EXPECT_EQ(GetPixBaseAddr(GetGWorldPixMap(world)), buffer);
    MyDisposeGWorld(world);
    EXPECT_EQ(world, nullptr);
    // The buffer can still be asked for its size after the world is gone, so the world did not
    // take it along.
    EXPECT_EQ(MyGetPtrSize(buffer), 24);
    world = reinterpret_cast<GWorldPtr>(1);
    // A row needs 12 bytes, so a row length of 11 is refused.
    EXPECT_EQ(MyNewGWorldFromPtr(world, k32ARGBPixelFormat, bounds, 0, buffer, 11), paramErr);
    EXPECT_EQ(world, nullptr);
    MyDisposePtr(buffer);
}

TEST(MyMemory, IconDataBelongsToTheSuiteOrIsDisposed) {
    IconSuiteRef suite = nullptr;
    ASSERT_EQ(MyNewIconSuite(suite), noErr);
    ASSERT_NE(suite, nullptr);

    Handle data = nullptr;
    EXPECT_EQ(AddIconDataToSuite(data, suite, 'ICN#'), -9988);

    // Without a suite the data goes (a leak checker would see it otherwise).
    ASSERT_EQ(StringToHandle(String31("lost"), data), noErr);
    // The call takes the data over even when it fails: the handle is disposed of and the variable
    // cleared, so a caller must not dispose of it again after an error.
    EXPECT_EQ(AddIconDataToSuite(data, nullptr, 'ICN#'), paramErr);
    EXPECT_EQ(data, nullptr);

    ASSERT_EQ(StringToHandle(String31("mask"), data), noErr);
    // Remembers the address, because a successful call clears the variable as well.
    Handle given = data;
    ASSERT_EQ(AddIconDataToSuite(data, suite, 'ICN#'), noErr);
    EXPECT_EQ(data, nullptr);
    Handle got = nullptr;
    ASSERT_EQ(GetIconFromSuite(&got, suite, 'ICN#'), noErr);
    // The suite holds the very handle it was given and not a copy.
    EXPECT_EQ(got, given);

    ASSERT_EQ(AddIconBytesToSuite("small", 5, suite, 'ics#'), noErr);
    // The handle returned stays the suite's property. Disposing of it here would leave the suite
    // with a dangling one.
    ASSERT_EQ(GetIconFromSuite(&got, suite, 'ics#'), noErr);
    EXPECT_EQ(Contents(got), "small");
    EXPECT_EQ(AddIconBytesToSuite(nullptr, 5, suite, 'ics8'), paramErr);

    MyDisposeIconSuite(suite); // with the data it owns
    EXPECT_EQ(suite, nullptr);
    MyDisposeIconSuite(suite);
}
