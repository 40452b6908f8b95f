/*
 * Runs the resource-file helpers against real files in a test folder. The tests check three
 * things: what ends up in the file, who owns a handle after each call, and which file is current
 * afterwards. Handles made by a test or returned detached are disposed by it, while those still
 * attached are left to their file.
 */
#include "core/MyResourceFiles.h"

#include "CarbonCore/MemoryManager.h"
#include "core/MyFileInfo.h"

#include "TestSupport/HandleSupport.h"
#include "core/ItemReferencesTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using vltest::BytesOf;
using vltest::HandleOf;

class MyResourceFilesTest : public FileSpecFolderTest {
protected:
    MyResourceFilesTest() : FileSpecFolderTest("res") {}
};

TEST_F(MyResourceFilesTest, WritingReplacesAndLeavesTheHandleToTheCaller) {
    CreateResourceFile(Spec("prefs"), 'ttxt', 'rsrc');
    ASSERT_EQ(ResError(), noErr);
    FInfo finder;
    ASSERT_EQ(GetFinderInfo(Spec("prefs"), finder), noErr);
    EXPECT_EQ(finder.fdType, OSType('rsrc'));

    Handle first = HandleOf("first");
    ASSERT_EQ(WriteResourceToFile(Spec("prefs"), 'STR ', 128, String255(), first), noErr);
    // Same type and ID as the first write, so the file must end up with one resource holding the
    // later bytes, not with two.
    Handle second = HandleOf("second");
    ASSERT_EQ(WriteResourceToFile(Spec("prefs"), 'STR ', 128, String255("named"), second), noErr);
    EXPECT_EQ(HomeResFile(second), kResFileNotOpened) << "the handle is the caller's again";
    EXPECT_EQ(BytesOf(second), "second");
    DisposeHandle(first);
    DisposeHandle(second);

    SInt16 refNum = OpenResourceFile(Spec("prefs"), fsRdPerm);
    ASSERT_NE(refNum, kResFileNotOpened);
    // Starts at a value no count can have, which shows that the call really stores one.
    SInt16 count = -1;
    ASSERT_EQ(CountResourcesInFile(refNum, 'STR ', count), noErr);
    EXPECT_EQ(count, 1);
    CloseResFile(refNum);

    Handle read = nullptr;
    ASSERT_EQ(ReadResourceFromFileByID(Spec("prefs"), 'STR ', 128, read), noErr);
    EXPECT_EQ(BytesOf(read), "second");
    EXPECT_EQ(HomeResFile(read), kResFileNotOpened);
    DisposeHandle(read);
    // Resource indexes start at 1.
    ASSERT_EQ(ReadResourceFromFileByIndex(Spec("prefs"), 'STR ', 1, read), noErr);
    DisposeHandle(read);
    // read still holds the handle disposed above; the call sets it to nil before doing anything
    // else, so a miss leaves no stale value behind.
    EXPECT_EQ(ReadResourceFromFileByID(Spec("prefs"), 'STR ', 129, read), resNotFound);
    EXPECT_EQ(read, nullptr);
}

TEST_F(MyResourceFilesTest, FilesWithoutAResourceForkGiveTheOpenError) {
    std::ofstream(dir_ + "/plain") << "data";
    Handle h = HandleOf("stale");
    // The call overwrites h with nil without disposing what it held, so a second copy is needed to
    // free the handle.
    Handle keep = h;
    EXPECT_EQ(ReadResourceFromFileByID(Spec("plain"), 'STR ', 1, h), eofErr);
    EXPECT_EQ(h, nullptr);
    DisposeHandle(keep);
    EXPECT_EQ(ReadResourceFromFileByID(Spec("missing"), 'STR ', 1, h), fnfErr);

    // With an empty fork in place the open succeeds, and the error moves from the open (eofErr) to
    // the lookup (resNotFound).
    EnsureResourceFork(Spec("plain"));
    ASSERT_EQ(ResError(), noErr);
    EXPECT_EQ(ReadResourceFromFileByID(Spec("plain"), 'STR ', 1, h), resNotFound);
}

TEST_F(MyResourceFilesTest, LookupsByChainOrCurrentFileRestoreTheCurrentFile) {
    CreateResourceFile(Spec("lower"), 'ttxt', 'rsrc');
    CreateResourceFile(Spec("upper"), 'ttxt', 'rsrc');
    Handle h = HandleOf("in lower");
    ASSERT_EQ(WriteResourceToFile(Spec("lower"), 'TEXT', 1, String255(), h), noErr);
    DisposeHandle(h);

    SInt16 lower = OpenResourceFile(Spec("lower"), fsRdPerm);
    // The file opened last becomes current and is searched first, so the chain runs from upper to
    // lower.
    SInt16 upper = OpenResourceFile(Spec("upper"), fsRdWrPerm);
    ASSERT_NE(lower, kResFileNotOpened);
    ASSERT_NE(upper, kResFileNotOpened);
    ASSERT_EQ(CurResFile(), upper);

    Handle found = nullptr;
    // upper has no 'TEXT' 1 yet: a lookup in the current file misses it, and the one through the
    // chain goes on to lower and finds it.
    EXPECT_EQ(GetResourceInFile(kCurrentResourceFileOnly, 'TEXT', 1, found), resNotFound);
    EXPECT_EQ(found, nullptr);
    ASSERT_EQ(GetResourceInFile(kAllOpenResourceFiles, 'TEXT', 1, found), noErr);
    EXPECT_EQ(BytesOf(found), "in lower");
    // The resource is loaded already, so this detaches the handle found through the chain; from
    // here on the test must dispose it.
    ASSERT_EQ(GetDetachedResourceByID(lower, 'TEXT', 1, found), noErr);
    EXPECT_EQ(CurResFile(), upper) << "the caller's current file is kept";
    DisposeHandle(found);

    Handle replaced = HandleOf("one");
    ASSERT_EQ(AddOrReplaceResource(upper, 'TEXT', 7, String255(), replaced), noErr);
    Handle again = HandleOf("two");
    // Replacing works on a file that stays open too: the count below is 1 and not 2.
    ASSERT_EQ(AddOrReplaceResource(upper, 'TEXT', 7, String255(), again), noErr);
    SInt16 count = 0;
    ASSERT_EQ(CountResourcesInFile(upper, 'TEXT', count), noErr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(RemoveResourceFromFile(upper, 'TEXT', 7), noErr);
    // The first removal took the only entry with this ID, so the second finds nothing.
    EXPECT_EQ(RemoveResourceFromFile(upper, 'TEXT', 7), resNotFound);
    DisposeHandle(replaced);
    DisposeHandle(again);

    CloseResFile(upper);
    CloseResFile(lower);
    // The closes above succeeded, so ResError is noErr and the fallback code is returned.
    EXPECT_EQ(ResourceLookupStatus(nullptr), kResourceNotFoundErr) << "nil with no error reported";
}

} // namespace
