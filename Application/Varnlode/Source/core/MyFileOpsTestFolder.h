// The folder the file-operation tests work in, with FileSpecs of its items
// by name and the resources of a file.
#pragma once

#include "CarbonCore/FileManager.h"
#include "CarbonCore/MemoryManager.h"
#include "core/ItemReferences.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyResourceFiles.h"

#include "TestSupport/HandleSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vltest {

// SetUp resolves the temporary folder's path to a volume and directory id once, and Spec joins
// that pair with a name to address an item. Tests can therefore reach one item both by path under
// dir_ and by FileSpec. The resource helpers take such a FileSpec and turn fork contents into
// plain strings to compare.
class MyFileOpsTest : public vltest::TempFolderTest {
protected:
    MyFileOpsTest() : TempFolderTest("ops") {}

    void SetUp() override {
        // Stops here when the base set-up fails, so no folder is looked up from an unprepared
        // dir_.
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        folder_ = Folder(dir_);
    }

    // The volume and directory id of a folder path.
    static std::pair<SInt16, UInt32> Folder(const std::string& path) {
        FileSpec spec;
        Boolean isFolder = false;
        // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(PathToFileSpec(String2502(path), spec, isFolder), noErr) << path;
        UInt32 dirID = 0;
        EXPECT_EQ(GetFolderDirID(spec, dirID), noErr);
        return {spec.volume, dirID};
    }
    static HFSUniStr255 Name(const std::string& utf8) {
        HFSUniStr255 name;
        std::u16string u = UnicodeNameFromUTF8(utf8);
        name.length = UInt16(u.size());
        // The length counts UTF-16 units but memcpy takes bytes: "ab" has length 2 and copies 4
        // bytes.
        std::memcpy(name.unicode, u.data(), u.size() * 2);
        return name;
    }
    static std::string Text(const HFSUniStr255& name) {
        return UTF8NameFromUnicode(name.unicode, name.length);
    }
    FileSpec Spec(const std::string& name, std::pair<SInt16, UInt32> folder = {0, 0}) const {
        // Directory id 0 means no folder was given; the volume is not checked.
        if (folder.second == 0)
            folder = folder_;
        return FileSpec{folder.first, folder.second, Name(name)};
    }
    std::vector<std::string> Listing(const std::string& path) {
        std::vector<std::string> names;
        FSListFolderNames(path, names);
        return names;
    }
    static std::string ResourceText(const FileSpec& spec, ResType type, SInt16 id) {
        Handle h = nullptr;
        // Every read error gives the same text, whatever its cause.
        if (ReadResourceFromFileByID(spec, type, id, h) != noErr)
            return "<none>";
        std::string text(*h, size_t(GetHandleSize(h)));
        DisposeHandle(h);
        return text;
    }
    static void PutResource(const FileSpec& spec, ResType type, SInt16 id, const std::string& bytes) {
        EnsureResourceFork(spec);
        Handle h = vltest::HandleOf(bytes);
        ASSERT_EQ(WriteResourceToFile(spec, type, id, String255(), h), noErr);
        DisposeHandle(h);
    }

    std::pair<SInt16, UInt32> folder_;
};

} // namespace vltest
