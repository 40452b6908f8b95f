#pragma once
// Test scaffolding: a fixture owning a temporary folder that hands out
// FileSpecs of the items in it.

#include "core/ItemReferences.h"
#include "core/MyFileInfo.h"

#include "TestSupport/TestSupport.h"

#include <cstring>
#include <string>

class FileSpecFolderTest : public vltest::TempFolderTest {
protected:
    using TempFolderTest::TempFolderTest;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        FileSpec spec;
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(dir_), spec, isFolder), noErr);
        ASSERT_TRUE(isFolder);
        volume_ = spec.volume;
        ASSERT_EQ(GetFolderDirID(spec, dirID_), noErr);
    }

    // The item called `name` (UTF-8) in the folder.
    FileSpec Spec(const std::string& name) const {
        FileSpec spec{volume_, dirID_, {}};
        std::u16string u = UnicodeNameFromUTF8(name);
        spec.name.length = UInt16(u.size());
        std::memcpy(spec.name.unicode, u.data(), u.size() * 2);
        return spec;
    }

    SInt16 volume_ = 0;
    UInt32 dirID_ = 0;
};
