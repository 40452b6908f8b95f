/*
 * Drives the asynchronous file mover through real moves in temporary folders and checks what is
 * left on disk. Each test lays out files, hands the move an Outcome through the client context,
 * and runs the main loop; Status fills that Outcome and quits the loop at the complete stage, so
 * the checks run after the final report. Tests that need a copy instead of a rename take a second
 * file system from OtherVolume and skip when there is none. The kill test starts this same program
 * again as a child, where the initialiser of kMoverRole does the move and exits before any test
 * can start.
 */
#include "FileOperations/FileOperations.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FSRefPath.h"
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The whole file in one read of its buffer: a character at a time, the
// tests' megabytes of comparisons cost more than the moves they check.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison in the test.
    if (in)
        text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content. The stream is a temporary, closed at the end of the statement, so
// the text is in the file before the caller's next step. The string is written by its length,
// which lets sidecar bytes with zeros in them through.
void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// What one move reported. The error starts at 1, which is not noErr, so a move that never reaches
// its complete stage cannot pass for a success.
struct Outcome {
    std::vector<FSFileOperationStage> stages;
    OSStatus error = 1;
    std::string item;
};

// Runs from the event loop for each report. Each stage is recorded, but the error and the item are
// taken from the complete stage alone, which also ends the RunCurrentEventLoop that the caller is
// waiting in.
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

// The path must already exist, since an FSRef is made from the item on disk. A failure is recorded
// with its path and the test goes on with a zeroed ref.
FSRef RefOf(const fs::path& p) {
    FSRef ref{};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr), noErr) << p;
    return ref;
}

class FileOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's in this string, so the pattern itself is
        // the folder's path afterwards.
        std::string pattern = (fs::temp_directory_path() / "fileops-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "installed");
    }
    void TearDown() override {
        // With an error code passed in, remove_all reports a failed cleanup there and does not
        // throw out of the teardown.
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
        // Scheduling has to come before the move: an operation without a run loop is refused with
        // paramErr, as MisuseIsRefusedAtTheCall checks.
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
        // Equal device numbers mean one file system, where a rename would do and the copying path
        // would go untested. An empty path tells the caller to skip.
        if (stat(dir_.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
            return {};
        std::string pattern = "/dev/shm/fileops-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return {};
        // Kept in the fixture so that TearDown removes this folder too.
        other_ = pattern;
        return other_;
    }

    fs::path dir_, other_;
};

TEST_F(FileOperationsTest, AMoveWithinAVolumeTakesItsSidecarAndReportsOnceComplete) {
    fs::create_directories(dir_ / "Sync.vlplugin/Contents");
    Write(dir_ / "Sync.vlplugin/Contents/Info.plist", "info");
    // The length 4 is spelled out because the literal begins with a zero byte: read as a C string
    // it would be empty, and the file would lose the bytes that mark it as a sidecar.
    Write(dir_ / "._Sync.vlplugin", std::string("\x00\x05\x16\x07", 4) + "rest");
    Outcome outcome = MoveInto(dir_ / "Sync.vlplugin", dir_ / "installed", 0);
    EXPECT_EQ(outcome.error, noErr);
    ASSERT_FALSE(outcome.stages.empty());
    EXPECT_EQ(outcome.stages.back(), kFSOperationStageComplete);
    // Together with the check on the last stage, this pins the complete report to exactly one,
    // with no report after it.
    EXPECT_EQ(std::count(outcome.stages.begin(), outcome.stages.end(), kFSOperationStageComplete), 1);
    EXPECT_EQ(outcome.item, (dir_ / "installed/Sync.vlplugin").string());
    EXPECT_EQ(Read(dir_ / "installed/Sync.vlplugin/Contents/Info.plist"), "info");
    EXPECT_TRUE(fs::exists(dir_ / "installed/._Sync.vlplugin"));
    EXPECT_FALSE(fs::exists(dir_ / "Sync.vlplugin"));
    EXPECT_FALSE(fs::exists(dir_ / "._Sync.vlplugin"));
}

// The same move is tried twice on one layout. The refusal must leave both files as they were,
// which is also what lets the second try, with the overwrite flag, start from the same state.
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
    // Which error the pipe causes is left open; what counts is that the move does not report
    // success.
    EXPECT_NE(failed.error, noErr);
    EXPECT_EQ(Read(dir_ / "installed/Tool.vlplugin/version"), "1");
    // One entry means that neither a partial copy nor an item set aside is left beside the old
    // one, hidden names included, since directory_iterator lists those too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "installed"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(other / "Tool.vlplugin/version")); // the source is untouched

    // Without the pipe the same source can be copied, so the retry shows that the failed move left
    // nothing behind that blocks a later one.
    fs::remove(other / "Tool.vlplugin/pipe");
    Outcome moved = MoveInto(other / "Tool.vlplugin", dir_ / "installed", kFSFileOperationOverwrite);
    EXPECT_EQ(moved.error, noErr);
    EXPECT_EQ(Read(dir_ / "installed/Tool.vlplugin/version"), "2");
    EXPECT_FALSE(fs::exists(other / "Tool.vlplugin"));
}

// Two files with a sidecar's name are told apart by their content: the one with the sidecar bytes
// is dropped as an orphan, while plain text under such a name counts as the user's file and blocks
// the move.
TEST_F(FileOperationsTest, SidecarNamesKeepTheirRules) {
    const std::string sidecar = std::string("\x00\x05\x16\x07", 4) + "rest";
    // A sidecar left by an item that is gone is not adopted by a newcomer.
    Write(dir_ / "plain.txt", "new");
    Write(dir_ / "installed/._plain.txt", sidecar);
    Outcome moved = MoveInto(dir_ / "plain.txt", dir_ / "installed", 0);
    EXPECT_EQ(moved.error, noErr);
    EXPECT_EQ(Read(dir_ / "installed/plain.txt"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "installed/._plain.txt"));

    // A user's own file at the new sidecar name is never replaced: the move
    // of an item with a sidecar is refused and changes nothing.
    fs::create_directories(dir_ / "Sync.vlplugin");
    Write(dir_ / "._Sync.vlplugin", sidecar);
    Write(dir_ / "installed/._Sync.vlplugin", "the user's own notes");
    // The overwrite flag covers the item's own name only, so both rounds must end in the same
    // refusal. The first changes nothing, so the second can reuse the layout.
    for (UInt32 flags : {0u, UInt32(kFSFileOperationOverwrite)}) {
        Outcome refused = MoveInto(dir_ / "Sync.vlplugin", dir_ / "installed", flags);
        EXPECT_EQ(refused.error, dupFNErr);
        EXPECT_EQ(Read(dir_ / "installed/._Sync.vlplugin"), "the user's own notes");
        EXPECT_TRUE(fs::exists(dir_ / "Sync.vlplugin"));
        EXPECT_TRUE(fs::exists(dir_ / "._Sync.vlplugin"));
    }
}

// The move of this test program run again: moves the item into the folder,
// replacing, and ends with its status (a parent kills it midway).
const bool kMoverRole = [] {
    // This runs while the program's globals are initialised, before main. In an ordinary run the
    // variables are unset, the result is false and the tests start as usual; with both set, the
    // process ends below and never gets to them.
    const char* item = std::getenv("FILEOPS_TEST_MOVE_ITEM");
    const char* folder = std::getenv("FILEOPS_TEST_MOVE_INTO");
    if (item == nullptr || folder == nullptr)
        return false;
    FSFileOperationRef op = FSFileOperationCreate(nullptr);
    FSRef source{}, dest{};
    Outcome outcome;
    FSFileOperationClientContext context{0, &outcome, nullptr, nullptr, nullptr};
    // Exit status 3 stands for a move that could not be started, 4 for one that started and did
    // not succeed, and 5, in the forked child, for a failed exec.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(item), &source, nullptr) != noErr ||
        FSPathMakeRef(reinterpret_cast<const UInt8*>(folder), &dest, nullptr) != noErr ||
        FSFileOperationScheduleWithRunLoop(op, GetCurrentEventLoop(), nullptr) != noErr ||
        FSMoveObjectAsync(op, &source, &dest, nullptr, kFSFileOperationOverwrite, Status, 1.0, &context) !=
            noErr)
        std::_Exit(3);
    RunCurrentEventLoop(60);
    std::_Exit(outcome.error == noErr ? 0 : 4);
}();

TEST_F(FileOperationsTest, AnInstallKilledAtAnyMomentLeavesOneWholeItem) {
    fs::path other = OtherVolume();
    if (other.empty())
        GTEST_SKIP() << "no second file system here";
    // 120 files of 48 KiB come to 5760 KiB, enough separate copying steps for a kill to land
    // between or inside them.
    constexpr int kFiles = 120;
    const std::string chunk(48 * 1024, 'n');
    // Removes the whole folder first, so hidden leftovers of the previous round cannot affect this
    // one.
    auto makeOld = [&] {
        fs::remove_all(dir_ / "installed");
        fs::create_directories(dir_ / "installed/Tool.vlplugin");
        Write(dir_ / "installed/Tool.vlplugin/version", "1");
    };
    auto makeNew = [&] {
        fs::remove_all(other / "Tool.vlplugin");
        fs::create_directories(other / "Tool.vlplugin");
        for (int i = 0; i < kFiles; ++i)
            Write(other / "Tool.vlplugin" / ("part" + std::to_string(i)), chunk);
        Write(other / "Tool.vlplugin/version", "2");
    };
    // Compares each part's full content, so a file cut short by the kill counts as not whole.
    auto isWholeNew = [&](const fs::path& p) {
        if (Read(p / "version") != "2")
            return false;
        for (int i = 0; i < kFiles; ++i)
            if (Read(p / ("part" + std::to_string(i))) != chunk)
                return false;
        return true;
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // One undisturbed move tells how long a move takes here.
    makeOld();
    makeNew();
    const auto started = std::chrono::steady_clock::now();
    // Forks a child that becomes the mover, and returns its raw wait status. A negative delay lets
    // it finish; otherwise it is killed after that many microseconds. SIGKILL cannot be caught, so
    // the mover gets no chance to clean up.
    auto run = [&](long killAfterMicroseconds) {
        const pid_t child = fork();
        if (child == 0) {
            setenv("FILEOPS_TEST_MOVE_ITEM", (other / "Tool.vlplugin").c_str(), 1);
            setenv("FILEOPS_TEST_MOVE_INTO", (dir_ / "installed").c_str(), 1);
            execl(self.c_str(), self.c_str(), nullptr);
            _exit(5);
        }
        if (killAfterMicroseconds >= 0) {
            usleep(useconds_t(killAfterMicroseconds));
            kill(child, SIGKILL);
        }
        int status = 0;
        // Waiting makes sure that the child is gone before the caller looks at the folders or
        // starts recovery.
        waitpid(child, &status, 0);
        return status;
    };
    const int status = run(-1);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The time includes starting the child process, just as the kill delays do, since both count
    // from the fork.
    const long whole =
        long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                 .count());
    ASSERT_TRUE(isWholeNew(dir_ / "installed/Tool.vlplugin"));

    int newOnes = 0, oldOnes = 0; // how the rounds ended
    // The delay grows by 1/23 of the measured time a round, plus an offset below 3000 microseconds
    // that varies the exact moment. Round 0 kills at once; round 4 adds 3988 % 3000 = 988; round
    // 23 waits the whole time plus 22931 % 3000 = 1931, so the move may already be done.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        makeOld();
        makeNew();
        // Kills spread over the time a move takes, start and end included.
        run(whole * round / 23 + 997 * round % 3000);
        ASSERT_EQ(FSRecoverInterruptedMoves((dir_ / "installed").string()), noErr);
        // Exactly the old item or the new one, whole, and nothing hidden.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "installed"))
            names.push_back(e.path().filename().string());
        ASSERT_EQ(names, std::vector<std::string>{"Tool.vlplugin"});
        const fs::path installed = dir_ / "installed/Tool.vlplugin";
        // The version file decides which outcome to check for. In the old case the source must
        // also be complete, or the new item would be lost.
        if (Read(installed / "version") == "1") {
            ++oldOnes;
            EXPECT_EQ(std::distance(fs::directory_iterator(installed), fs::directory_iterator()), 1);
            EXPECT_TRUE(isWholeNew(other / "Tool.vlplugin")) << "the item to install is still whole";
        } else {
            ++newOnes;
            EXPECT_TRUE(isWholeNew(installed));
        }
    }
    // How the rounds split between old and new depends on timing, so neither count is checked
    // alone.
    EXPECT_GT(oldOnes + newOnes, 0);
}

// These errors come back from the calls themselves, with no loop run and no report awaited: no run
// loop set, a file given as the destination folder, and a new name that would lead out of that
// folder.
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
