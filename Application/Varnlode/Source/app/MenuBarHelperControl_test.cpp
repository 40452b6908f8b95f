/*
 * Tests the helper control with real processes and real autostart files, then the alias
 * preferences. Each helper test begins with a login items folder that holds one unrelated entry,
 * and with the helper copied into a second folder to play another copy of the program. A test
 * starts helpers, changes the preference, and polls the declared process identities and the login
 * items until the wanted state shows or the time runs out. The waits keep the Qt main loop
 * turning, because the quit event may need it to get on its way.
 */
#include "app/MenuBarHelperControl.h"

#include "CarbonCore/Processes.h"
#include "CoreFoundation/CFPreferences.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LoginItems.h"
#include "core/MyFileInfo.h"
#include "model/PrefAliases.h"
#include "model/Preferences.h"

#include "TestSupport/QtApplicationEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The initialiser runs before main, so the environment is registered before a test starts. Nothing
// reads the pointer afterwards, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kApplication = vltest::AddQtApplication("helper_control_test");

// The running helpers that declared themselves, by pid.
std::set<SInt32> RunningHelpers() {
    // A helper that was just spawned is missing here until it has declared itself, so the tests
    // wait with AwaitHelpers before they compare sets.
    std::set<SInt32> pids;
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        if (identity.bundleIdentifier == kHelperBundleIdentifier)
            pids.insert(pid);
    return pids;
}

// Waits, the main loop running, until the helpers that declared themselves
// are exactly `expected` (the program's own then need not be known by pid:
// -1 stands for any one pid not named otherwise).
bool AwaitHelpers(size_t count, const std::set<SInt32>& including = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::set<SInt32> now = RunningHelpers();
        // Both conditions must hold in the same look. A count of 2 with two pids fixes the set
        // completely, while a count of 1 with no pids accepts any single helper.
        bool all = now.size() == count;
        for (SInt32 pid : including)
            all = all && now.count(pid) != 0;
        if (all)
            return true;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(20 * 1000);
    }
    return false;
}

// Waits for the process to end: its pid descriptor becomes readable.
bool AwaitExit(SInt32 pid) {
    // A pid descriptor also works for a process that is not a child of this one, where waitpid
    // would fail.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process is already gone, which is the result wanted; any other failure
    // counts as not ended.
    if (fd < 0)
        return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // The quit event may still be on its way: the main loop runs between looks.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        pollfd p{fd, POLLIN, 0};
        // A timeout gives 0 and an interrupted call gives -1; both just lead to another look until
        // the deadline.
        ended = poll(&p, 1, 50) == 1;
    }
    close(fd);
    return ended;
}

// Matches by the last 14 characters, the length of the program name, so helpers in any folder
// count. The size is tested first because size() - 14 would wrap round for a shorter path such as
// /bin/true.
std::vector<std::string> HelperEntries() {
    std::vector<std::string> programs;
    for (const LoginItem& item : CopySessionLoginItems())
        if (item.programPath.size() >= 14 &&
            item.programPath.compare(item.programPath.size() - 14, 14, "VarnlodeHelper") == 0)
            programs.push_back(item.programPath);
    return programs;
}

// The stream is a temporary that closes at the end of its statement, so the entry is complete on
// disk before a test reads the folder.
void WriteEntry(const std::string& name, const std::string& program) {
    fs::create_directories(LoginItemsFolder());
    std::ofstream(LoginItemsFolder() + "/" + name + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=" << name
        << "\nExec=" << DesktopEntryExecArgument(program) << "\n";
}

// Keeps the paths of both helpers and the pids a test started, so that TearDown can end the
// processes even when an assertion stopped the test halfway.
class MenuBarHelperControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitPreferences(nullptr, nullptr, nullptr);
        ours = HelperProgramPath();
        ASSERT_FALSE(ours.empty()) << "the helper is built beside the tests";
        // Another copy of the program, with a helper of its own.
        other = std::string(getenv("HOME")) + "/tmp/Other Copy/VarnlodeHelper";
        fs::create_directories(fs::path(other).parent_path());
        // The copy has the same contents but is a different file, which is what makes its helper a
        // stranger.
        fs::copy_file(ours, other, fs::copy_options::overwrite_existing);
        fs::remove_all(LoginItemsFolder());
        WriteEntry("unrelated", "/bin/true");
    }
    void TearDown() override {
        QuitHelpers();
        for (SInt32 pid : started)
            if (!AwaitExit(pid))
                kill(pid, SIGKILL);
        // A helper launched by the code under test is not in the started list, so the declared
        // ones are looked up as well.
        for (SInt32 pid : RunningHelpers())
            if (!AwaitExit(pid))
                kill(pid, SIGKILL);
        fs::remove_all(LoginItemsFolder());
    }

    SInt32 Start(const std::string& program) {
        SInt32 pid = 0;
        EXPECT_EQ(SpawnDetached({program}, &pid), noErr);
        started.push_back(pid);
        return pid;
    }

    std::string ours, other;
    std::vector<SInt32> started;
};

TEST_F(MenuBarHelperControlTest, TurningTheMenuOnLeavesOneHelperOfThisCopyWithOneLoginItem) {
    const SInt32 stranger = Start(other);
    // The stranger must have declared itself before the preference changes, so that the change
    // meets a helper already running.
    ASSERT_TRUE(AwaitHelpers(1, {stranger}));
    WriteEntry("old helper", other);

    SetShowMenuPreference(true);
    EXPECT_TRUE(GetShowMenuPreference());
    EXPECT_TRUE(AwaitExit(stranger)) << "the other copy's helper is quit";
    ASSERT_TRUE(AwaitHelpers(1));
    const SInt32 helper = *RunningHelpers().begin();
    EXPECT_NE(helper, stranger);
    EXPECT_EQ(HelperEntries(), std::vector<std::string>{ours});

    // Applied again, the running helper is kept and no second one starts.
    UpdateHelper();
    ProcessSerialNumber psn{};
    EXPECT_TRUE(FindRunningHelper(psn));
    SInt32 found = 0;
    GetProcessPID(&psn, &found);
    EXPECT_EQ(found, helper);
    EXPECT_EQ(RunningHelpers(), std::set<SInt32>{helper});
    EXPECT_EQ(HelperEntries(), std::vector<std::string>{ours});
    // Two entries remain: the unrelated one and the one for this copy. The entry named "old
    // helper" is gone.
    EXPECT_EQ(CopySessionLoginItems().size(), 2u) << "the unrelated entry stays";
}

TEST_F(MenuBarHelperControlTest, TurningTheMenuOffQuitsEveryHelperAndRemovesTheirLoginItems) {
    const SInt32 mine = Start(ours), stranger = Start(other);
    ASSERT_TRUE(AwaitHelpers(2, {mine, stranger}));
    WriteEntry("mine", ours);
    WriteEntry("old helper", other);

    SetShowMenuPreference(false);
    EXPECT_FALSE(GetShowMenuPreference());
    EXPECT_TRUE(AwaitExit(mine));
    EXPECT_TRUE(AwaitExit(stranger));
    EXPECT_TRUE(HelperEntries().empty());
    // An ASSERT, because the next line indexes the first element.
    ASSERT_EQ(CopySessionLoginItems().size(), 1u);
    EXPECT_EQ(CopySessionLoginItems()[0].programPath, "/bin/true");
}

// Takes one preference through four states. A replaced folder still resolves to its path and a
// deleted one gives fnfErr, while a value of the wrong type and a missing value both give -4960.
TEST(PrefAliasTest, AnAliasFindsItsItemAndAnythingButDataIsRefused) {
    const std::string home = getenv("HOME");
    const std::string folder = home + "/tmp/alias/Folder";
    fs::remove_all(home + "/tmp/alias");
    fs::create_directories(folder);
    FileSpec spec, found;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(folder), spec, isFolder), noErr);
    ASSERT_EQ(SetPrefAlias(kCFPreferencesCurrentApplication, CFSTR("TestFolder"), spec), noErr);
    // Replaced by another folder of the same name, as a save by replacement does.
    fs::remove(folder);
    fs::create_directories(folder);
    ASSERT_EQ(CopyPrefData(kCFPreferencesCurrentApplication, CFSTR("TestFolder"), found), noErr);
    String2502 path;
    ASSERT_EQ(FileSpecToPath(found, path), noErr);
    EXPECT_EQ(path.Str(), folder);
    // Gone: the resolver's answer.
    fs::remove(folder);
    EXPECT_EQ(CopyPrefData(kCFPreferencesCurrentApplication, CFSTR("TestFolder"), found), fnfErr);

    CFPreferencesSetAppValue(CFSTR("TestFolder"), CFSTR("not data"), kCFPreferencesCurrentApplication);
    EXPECT_EQ(CopyPrefData(kCFPreferencesCurrentApplication, CFSTR("TestFolder"), found), -4960);
    // Setting a null value removes the key.
    CFPreferencesSetAppValue(CFSTR("TestFolder"), nullptr, kCFPreferencesCurrentApplication);
    EXPECT_EQ(CopyPrefData(kCFPreferencesCurrentApplication, CFSTR("TestFolder"), found), -4960);
    fs::remove_all(home + "/tmp/alias");
}

} // namespace
