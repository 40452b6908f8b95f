/*
 * Checks the nil handling and status values of the Core Foundation basics, then sends bytes from a
 * handle to a CFData and back. Each test releases the objects and handles it made.
 */
#include "core/MyCFBasics.h"

#include "CoreFoundation/CFString.h"
#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MyCFBasics, NilSafeRetainReleaseAndStatus) {
    SafeCFRelease(nullptr);
    EXPECT_EQ(SafeCFRetain(static_cast<CFTypeRef>(nullptr)), nullptr);
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "x", kCFStringEncodingUTF8);
    CFStringRef again = SafeCFRetain(s);
    EXPECT_EQ(again, s);
    // Creation gives one reference and SafeCFRetain a second, hence 2; the two releases below
    // balance them.
    EXPECT_EQ(CFGetRetainCount(s), 2);
    SafeCFRelease(again);
    SafeCFRelease(s);
    EXPECT_EQ(OSStatusFromPointer(nullptr), -4960);
    EXPECT_EQ(OSStatusFromPointer(&s), 0);
    EXPECT_EQ(OSStatusFromBoolean(false), -4960);
    EXPECT_EQ(OSStatusFromBoolean(true), 0);
}

TEST(MyCFBasics, DataFromHandleKeepsLockStateAndRoundTrips) {
    // Both starting states matter: a copy that simply unlocked the handle afterwards would pass
    // for false and fail for true.
    for (Boolean locked : {false, true}) {
        Handle h = nullptr;
        ASSERT_EQ(MyPtrToHand("abc", 3, h), noErr);
        if (locked)
            HLock(h);
        CFDataRef data = nullptr;
        ASSERT_EQ(CreateCFDataFromHandle(h, data), noErr);
        EXPECT_EQ(bool(HGetState(h) & kHandleLockedMask), locked);
        ASSERT_EQ(CFDataGetLength(data), 3);
        EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), "abc", 3), 0);

        Handle back = nullptr;
        ASSERT_EQ(CreateHandleFromCFData(data, back), noErr);
        EXPECT_EQ(MyGetHandleSize(back), 3);
        EXPECT_EQ(std::memcmp(*back, "abc", 3), 0);
        SafeCFRelease(data);
        MyDisposeHandle(back);
        MyDisposeHandle(h);
    }
    // A handle of size 0 is valid input: it gives a CFData of length 0, not an error.
    Handle empty = nullptr;
    ASSERT_EQ(MyNewHandle(0, empty), noErr);
    CFDataRef data = nullptr;
    EXPECT_EQ(CreateCFDataFromHandle(empty, data), noErr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(CFDataGetLength(data), 0);
    SafeCFRelease(data);
    MyDisposeHandle(empty);
}
