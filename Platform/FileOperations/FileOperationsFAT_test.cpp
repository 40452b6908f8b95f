// Replacing an installed item on a FAT volume (fusefat), which cannot trade
// two items' places in one step (RENAME_EXCHANGE): the installed item waits
// under a hidden name until the new one is in place, whether the new one
// comes from the same volume or from another, and in the end exactly the
// new item and its sidecar are there, nothing hidden beside them. Files
// only: fusefat itself loses a folder's contents when it renames the folder.
#include "FileOperations/FileOperations.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FSRefPath.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/FATVolume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using vltest::ReadWholeFile;
using vltest::WriteWholeFile;

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct Outcome {
    OSStatus error = 1;
};

void Status(FSFileOperationRef, const FSRef*, FSFileOperationStage stage, OSStatus error, CFDictionaryRef,
            void* info) {
    if (stage == kFSOperationStageComplete) {
        static_cast<Outcome*>(info)->error = error;
        QuitEventLoop(GetMainEventLoop());
    }
}

// Moves the item into the folder over what is there, running the main loop
// until the last report.
OSStatus Replace(const fs::path& item, const fs::path& folder) {
    Outcome outcome;
    FSFileOperationRef op = FSFileOperationCreate(nullptr);
    EXPECT_EQ(FSFileOperationScheduleWithRunLoop(op, GetCurrentEventLoop(), nullptr), noErr);
    FSRef source{}, dest{};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(item.c_str()), &source, nullptr), noErr);
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &dest, nullptr), noErr);
    FSFileOperationClientContext context{0, &outcome, nullptr, nullptr, nullptr};
    EXPECT_EQ(
        FSMoveObjectAsync(op, &source, &dest, nullptr, kFSFileOperationOverwrite, Status, 1.0, &context),
        noErr);
    FSFileOperationRelease(op);
    RunCurrentEventLoop(60);
    return outcome.error;
}

// Each case on a volume of its own: fusefat itself hangs removing a file
// once a folder has seen a few renames and removals.
class FATInstall : public vltest::FATVolume {
protected:
    // The installed converter and its sidecar replaced by the one at `from`.
    void ReplaceFrom(const fs::path& from) {
        const std::string sidecar = std::string("\x00\x05\x16\x07", 4) + "new sidecar";
        const fs::path installed = fs::path(mount) / "Converters";
        fs::create_directories(installed);
        fs::create_directories(from);
        WriteWholeFile((installed / "Convert").string(), "1");
        WriteWholeFile((installed / "._Convert").string(), std::string("\x00\x05\x16\x07", 4) + "old");
        WriteWholeFile((from / "Convert").string(), "2");
        WriteWholeFile((from / "._Convert").string(), sidecar);

        ASSERT_EQ(Replace(from / "Convert", installed), noErr);
        EXPECT_EQ(ReadWholeFile((installed / "Convert").string()), "2");
        EXPECT_EQ(ReadWholeFile((installed / "._Convert").string()), sidecar);
        EXPECT_EQ(Names(installed), (std::set<std::string>{"Convert", "._Convert"}))
            << "nothing set aside stays";
        EXPECT_TRUE(Names(from).empty()) << "the new item and its sidecar moved";
    }
};

TEST_F(FATInstall, AnInstalledItemIsReplacedFromThisVolume) {
    ReplaceFrom(fs::path(mount) / "incoming");
}

TEST_F(FATInstall, AnInstalledItemIsReplacedFromAnotherVolume) {
    ReplaceFrom(fs::path(folder) / "elsewhere");
}

} // namespace
