/*
 * Puts the location of a real folder and a real file under /tmp into a drag and checks what
 * GetDropFolderSpec reads back. One drag serves throughout, first with no location and then with
 * the one each case sets.
 */
#include "app/MyDropFolder.h"

#include "HIToolbox/DragDropLocation.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(DropFolderTest, TheDropLocationBecomesTheFolderInItsContentsForm) {
    // mkdtemp writes the final name over the six X's, so this must be a writable array.
    char folder[] = "/tmp/dropfolderXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string inner = std::string(folder) + "/Inbox";
    std::string file = std::string(folder) + "/note.txt";
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    std::ofstream(file) << "x";
    auto specOf = [](const std::string& path) {
        FSRef ref;
        FileSpec spec;
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        EXPECT_EQ(FSRefToFileSpec(ref, spec), noErr);
        return spec;
    };
    FileSpec innerSpec = specOf(inner);
    // The contents form names a folder by its own id, so spec.parent must become this number.
    UInt32 innerID = 0;
    ASSERT_EQ(GetFolderDirID(innerSpec, innerID), noErr);

    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    FileSpec spec;
    // Nobody named a drop location (as for a drop in another program).
    EXPECT_NE(GetDropFolderSpec(drag, spec), noErr);

    struct Case {
        const char* name;
        FileSpec location;
        OSStatus status;
    } cases[] = {
        {"a folder by name", innerSpec, noErr},
        {"a file", specOf(file), -120},
    };
    for (const Case& c : cases) {
        AEDesc desc;
        ASSERT_EQ(MakeFSSpecDesc(c.location, desc), noErr);
        ASSERT_EQ(SetDropLocation(drag, &desc), noErr);
        AEDisposeDesc(&desc);
        // Emptied for each case, so an answer left by an earlier one cannot pass the checks.
        ClearFileSpec(spec);
        EXPECT_EQ(GetDropFolderSpec(drag, spec), c.status) << c.name;
        if (c.status == noErr) {
            EXPECT_EQ(spec.parent, innerID) << c.name;
            EXPECT_EQ(spec.name.length, 0) << c.name;
        }
    }
    DisposeDrag(drag);
    // rmdir removes only empty directories, so the file and Inbox go before the folder around
    // them.
    std::remove(file.c_str());
    rmdir(inner.c_str());
    rmdir(folder);
}

} // namespace
