#include "FileOperations/FileOperations.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FSRefPath.h"
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

struct Outcome {
    std::vector<FSFileOperationStage> stages;
    OSStatus error = 1;
    std::string item;
};

void Status(FSFileOperationRef, const FSRef* item, FSFileOperationStage stage, OSStatus error,
            CFDictionaryRef, void* info) {
    auto* outcome = static_cast<Outcome*>(info);
    outcome->stages.push_back(stage);
    if (stage == kFSOperationStageComplete) {
        outcome->error = error;
        outcome->item = item ? FSRefPathString(*item) : "";
        QuitEventLoop(GetMainEventLoop());
    }
}

FSRef RefOf(const fs::path& p) {
    FSRef ref{};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr), noErr) << p;
    return ref;
}

class FileOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fileops-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "installed");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (!other_.empty())
            fs::remove_all(other_, ec);
    }

    // Moves the item into `folder` and runs the main loop until the last
    // report (at most a minute).
    Outcome MoveInto(const fs::path& item, const fs::path& folder, UInt32 flags) {
        Outcome outcome;
        FSFileOperationRef op = FSFileOperationCreate(nullptr);
        EXPECT_EQ(FSFileOperationScheduleWithRunLoop(op, GetCurrentEventLoop(), nullptr), noErr);
        FSRef source = RefOf(item), dest = RefOf(folder);
        FSFileOperationClientContext context{0, &outcome, nullptr, nullptr, nullptr};
        EXPECT_EQ(FSMoveObjectAsync(op, &source, &dest, nullptr, flags, Status, 1.0, &context), noErr);
        FSFileOperationRelease(op); // the move keeps it until it reports
        RunCurrentEventLoop(60);
        return outcome;
    }

    // A folder on another file system than the test's own, when there is one.
    fs::path OtherVolume() {
        struct stat a {
        }, b{};
        if (stat(dir_.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
            return {};
        std::string pattern = "/dev/shm/fileops-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return {};
        other_ = pattern;
        return other_;
    }

    fs::path dir_, other_;
};

TEST_F(FileOperationsTest, AMoveWithinAVolumeTakesItsSidecarAndReportsOnceComplete) {
    fs::create_directories(dir_ / "Sync.vlplugin/Contents");
    Write(dir_ / "Sync.vlplugin/Contents/Info.plist", "info");
    Write(dir_ / "._Sync.vlplugin", std::string("\x00\x05\x16\x07", 4) + "rest");
    Outcome outcome = MoveInto(dir_ / "Sync.vlplugin", dir_ / "installed", 0);
    EXPECT_EQ(outcome.error, noErr);
    ASSERT_FALSE(outcome.stages.empty());
    EXPECT_EQ(outcome.stages.back(), kFSOperationStageComplete);
    EXPECT_EQ(std::count(outcome.stages.begin(), outcome.stages.end(), kFSOperationStageComplete), 1);
    EXPECT_EQ(outcome.item, (dir_ / "installed/Sync.vlplugin").string());
    EXPECT_EQ(Read(dir_ / "installed/Sync.vlplugin/Contents/Info.plist"), "info");
    EXPECT_TRUE(fs::exists(dir_ / "installed/._Sync.vlplugin"));
    EXPECT_FALSE(fs::exists(dir_ / "Sync.vlplugin"));
    EXPECT_FALSE(fs::exists(dir_ / "._Sync.vlplugin"));
}

TEST_F(FileOperationsTest, ATakenNameIsKeptUnlessReplacing) {
    Write(dir_ / "installed/a.txt", "old");
    Write(dir_ / "a.txt", "new");
    Outcome refused = MoveInto(dir_ / "a.txt", dir_ / "installed", 0);
    EXPECT_EQ(refused.error, dupFNErr);
    EXPECT_EQ(Read(dir_ / "installed/a.txt"), "old");
    EXPECT_EQ(Read(dir_ / "a.txt"), "new");

    Outcome replaced = MoveInto(dir_ / "a.txt", dir_ / "installed", kFSFileOperationOverwrite);
    EXPECT_EQ(replaced.error, noErr);
    EXPECT_EQ(Read(dir_ / "installed/a.txt"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    // Nothing is left aside once the new item is in place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "installed"), fs::directory_iterator()), 1);
}

TEST_F(FileOperationsTest, AcrossVolumesAFailedReplacementKeepsTheInstalledItem) {
    fs::path other = OtherVolume();
    if (other.empty())
        GTEST_SKIP() << "no second file system here";
    fs::create_directories(dir_ / "installed/Tool.vlplugin");
    Write(dir_ / "installed/Tool.vlplugin/version", "1");

    // A copy cannot take a named pipe, so this move fails midway.
    fs::create_directories(other / "Tool.vlplugin");
    Write(other / "Tool.vlplugin/version", "2");
    ASSERT_EQ(mkfifo((other / "Tool.vlplugin/pipe").c_str(), 0600), 0);
    Outcome failed = MoveInto(other / "Tool.vlplugin", dir_ / "installed", kFSFileOperationOverwrite);
    EXPECT_NE(failed.error, noErr);
    EXPECT_EQ(Read(dir_ / "installed/Tool.vlplugin/version"), "1");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "installed"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(other / "Tool.vlplugin/version")); // the source is untouched

    fs::remove(other / "Tool.vlplugin/pipe");
    Outcome moved = MoveInto(other / "Tool.vlplugin", dir_ / "installed", kFSFileOperationOverwrite);
    EXPECT_EQ(moved.error, noErr);
    EXPECT_EQ(Read(dir_ / "installed/Tool.vlplugin/version"), "2");
    EXPECT_FALSE(fs::exists(other / "Tool.vlplugin"));
}

TEST_F(FileOperationsTest, MisuseIsRefusedAtTheCall) {
    Write(dir_ / "a.txt", "x");
    FSRef source = RefOf(dir_ / "a.txt"), dest = RefOf(dir_ / "installed"), file = RefOf(dir_ / "a.txt");
    FSFileOperationRef op = FSFileOperationCreate(nullptr);
    EXPECT_EQ(FSMoveObjectAsync(op, &source, &dest, nullptr, 0, Status, 1.0, nullptr), paramErr)
        << "not scheduled";
    EXPECT_EQ(FSFileOperationScheduleWithRunLoop(op, nullptr, nullptr), paramErr);
    ASSERT_EQ(FSFileOperationScheduleWithRunLoop(op, GetCurrentEventLoop(), nullptr), noErr);
    EXPECT_EQ(FSMoveObjectAsync(op, &source, &file, nullptr, 0, Status, 1.0, nullptr), dirNFErr);
    EXPECT_EQ(FSMoveObjectAsync(op, &source, &dest, CFSTR("../escape"), 0, Status, 1.0, nullptr), bdNamErr);
    FSFileOperationRelease(op);
    EXPECT_TRUE(fs::exists(dir_ / "a.txt"));
}

} // namespace
