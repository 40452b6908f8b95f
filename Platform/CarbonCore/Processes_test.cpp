/*
 * Exercises the process calls against real processes: the test itself and children forked for the
 * purpose. StartChild returns once the child has finished its setup, so a declaration made there
 * can be looked up at once, and StopChild kills and reaps it. The kill gives the child no chance
 * to remove its declaration, which is how the tests get a stale one. Tests that change the front
 * procedures, the folder's mode or XDG_RUNTIME_DIR set them back at their end, because these
 * outlast a single test.
 */
#include "CarbonCore/Processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstdlib>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::set<SInt32> ListedPids() {
    std::set<SInt32> pids;
    ProcessSerialNumber psn{0, kNoProcess};
    OSErr err;
    // The serial number is both the position and the result: each call moves it to the next
    // process. One that ends between the two calls is left out.
    while ((err = GetNextProcess(&psn)) == noErr) {
        SInt32 pid = 0;
        if (GetProcessPID(&psn, &pid) == noErr)
            pids.insert(pid);
    }
    EXPECT_EQ(err, procNotFound);
    return pids;
}

// A child that does `setup`, reports on a pipe, and waits to be killed.
pid_t StartChild(void (*setup)()) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The kernel kills the child if the test process dies first, so no paused child stays
        // behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        setup();
        char c = 1;
        // The byte is sent only after `setup` returns; the parent's read waits for it.
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    // The parent must close its own write end. Otherwise the read below would never see the end of
    // the pipe when the child exits during setup.
    close(ready[1]);
    char c = 0;
    // End of file means that the child exited before reporting, and the caller gets -1.
    if (read(ready[0], &c, 1) != 1)
        pid = -1;
    close(ready[0]);
    return pid;
}

// Also fails when the list is out of order, so each use checks the ascending pid order too.
bool Declared(pid_t pid) {
    const std::vector<SInt32> pids = DeclaredProcesses();
    return std::is_sorted(pids.begin(), pids.end()) &&
           std::find(pids.begin(), pids.end(), SInt32(pid)) != pids.end();
}

void StopChild(pid_t pid) {
    // SIGKILL runs no exit handlers, so a declaration file stays in the folder.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(ProcessManagerTest, CurrentProcessRoundTrips) {
    ProcessSerialNumber self{};
    ASSERT_EQ(GetCurrentProcess(&self), noErr);
    SInt32 pid = 0;
    ASSERT_EQ(GetProcessPID(&self, &pid), noErr);
    EXPECT_EQ(pid, SInt32(getpid()));
    ProcessSerialNumber again{};
    ASSERT_EQ(GetProcessForPID(pid, &again), noErr);
    Boolean same = false;
    ASSERT_EQ(SameProcess(&self, &again, &same), noErr);
    EXPECT_TRUE(same);
    // The other way to name the caller; it has to compare equal to {1, pid}.
    const ProcessSerialNumber current{0, kCurrentProcess};
    ASSERT_EQ(SameProcess(&self, &current, &same), noErr);
    EXPECT_TRUE(same);
    EXPECT_EQ(WakeUpProcess(&self), noErr);
    // Far above the highest pid Linux hands out, so no process can have it.
    EXPECT_EQ(GetProcessForPID(0x7FFFFFF0, &again), procNotFound);
}

TEST(ProcessManagerTest, DeclaredIdentityIsFoundByOthers) {
    pid_t child = StartChild([] { DeclareProcessIdentity('APPL', 'Tst1', "org.example.test-one"); });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ListedPids().count(child));
    EXPECT_TRUE(Declared(child));

    ProcessSerialNumber psn{};
    ASSERT_EQ(GetProcessForPID(child, &psn), noErr);
    // 256 bytes: the length byte and up to 255 characters.
    Str255 name;
    ProcessInfoRec info{};
    info.processInfoLength = sizeof info;
    info.processName = name;
    ASSERT_EQ(GetProcessInformation(&psn, &info), noErr);
    EXPECT_EQ(info.processType, OSType('APPL'));
    EXPECT_EQ(info.processSignature, OSType('Tst1'));
    EXPECT_EQ(info.processPID, SInt32(child));
    EXPECT_GT(name[0], 0);
    ProcessSerialNumber self{};
    GetCurrentProcess(&self);
    Boolean launchedByUs = false;
    SameProcess(&info.processLauncher, &self, &launchedByUs);
    EXPECT_TRUE(launchedByUs);
    ProcessIdentity identity;
    ASSERT_TRUE(GetProcessIdentity(child, identity));
    EXPECT_EQ(identity.bundleIdentifier, "org.example.test-one");

    // The declaration of a process that is gone counts for nothing.
    StopChild(child);
    // The file is still there, but its pid no longer runs, so the lookup fails.
    EXPECT_FALSE(GetProcessIdentity(child, identity));
    EXPECT_EQ(GetProcessInformation(&psn, &info), procNotFound);
    EXPECT_FALSE(Declared(child));
}

TEST(ProcessManagerTest, UndeclaredProcessHasNoSignature) {
    pid_t child = StartChild([] {});
    ASSERT_GT(child, 0);
    ProcessSerialNumber psn{};
    ASSERT_EQ(GetProcessForPID(child, &psn), noErr);
    // processName is nil here, which also covers the call without a name buffer.
    ProcessInfoRec info{};
    info.processInfoLength = sizeof info;
    ASSERT_EQ(GetProcessInformation(&psn, &info), noErr);
    EXPECT_EQ(info.processType, 0u);
    EXPECT_EQ(info.processSignature, OSType('\?\?\?\?'));
    EXPECT_FALSE(Declared(child));
    StopChild(child);
}

TEST(ProcessManagerTest, OtherUsersProcessesAreNotListed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    pid_t child = StartChild([] {
        const passwd* nobody = getpwnam("nobody");
        // The group is changed first: after setuid gives up root, setgid would no longer be
        // allowed.
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(1);
    });
    ASSERT_GT(child, 0);
    EXPECT_FALSE(ListedPids().count(child));
    ProcessSerialNumber psn{};
    EXPECT_EQ(GetProcessForPID(child, &psn), procNotFound);
    StopChild(child);
}

TEST(ProcessManagerTest, FrontProcessNeedsTheWindowSystem) {
    ProcessSerialNumber psn{};
    // Holds only while no procedures are installed, so this comes before the call that installs
    // them.
    EXPECT_EQ(GetFrontProcess(&psn), procNotFound);
    GetCurrentProcess(&psn);
    EXPECT_EQ(SetFrontProcess(&psn), unimpErr);
    SetFrontProcessProcs([](ProcessSerialNumber* front) -> OSErr { return GetCurrentProcess(front); },
                         [](const ProcessSerialNumber*) -> OSErr { return noErr; });
    ProcessSerialNumber front{};
    ASSERT_EQ(GetFrontProcess(&front), noErr);
    Boolean same = false;
    SameProcess(&front, &psn, &same);
    EXPECT_TRUE(same);
    EXPECT_EQ(SetFrontProcess(&psn), noErr);
    // Back to none, the state the first checks of this test expect.
    SetFrontProcessProcs(nullptr, nullptr);
}

TEST(ProcessManagerTest, RendezvousFolderMustBePrivate) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        mkdir(runtime, 0700);
    std::string folder;
    ASSERT_EQ(GetRendezvousFolder(folder), noErr);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // 0755 lets group and others in, which is enough for a refusal although the owner is right.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(GetRendezvousFolder(folder), permErr);
    chmod(folder.c_str(), 0700);

    // Without a runtime folder: one in the user's own cache folder, never a
    // name in a shared folder another user could take first.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    // This folder does not exist yet, so the call has to make both it and the folder inside it.
    const std::string cache = std::string(std::getenv("HOME")) + "/cache for events";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    std::string fallback;
    EXPECT_EQ(GetRendezvousFolder(fallback), noErr);
    EXPECT_EQ(fallback, cache + "/varnlode-events");
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::filesystem::remove_all(cache);
}

} // namespace

// The declarations of a folder that has been still for a while are listed
// once; a declaration made since, or one whose process is gone, shows.
TEST(ProcessManagerTest, ADeclarationMadeAfterAListingIsFound) {
    std::string folder;
    ASSERT_EQ(GetRendezvousFolder(folder), noErr);
    const struct timespec past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    // Dates the folder a minute back, so that it looks unchanged for a while when the first
    // listing is taken.
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);
    const std::vector<SInt32> before = DeclaredProcesses();

    pid_t child = StartChild([] { DeclareProcessIdentity('APPL', 'Tst3', "org.example.test-three"); });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(Declared(child));
    const auto identities = DeclaredProcessIdentities();
    const auto found = std::find_if(identities.begin(), identities.end(),
                                    [&](const auto& entry) { return entry.first == SInt32(child); });
    ASSERT_NE(found, identities.end());
    EXPECT_EQ(found->second.signature, OSType('Tst3'));

    // Puts back the very time the first listing saw. A listing kept by modification time alone
    // would now be the old one, without the child.
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);
    EXPECT_TRUE(Declared(child));
    StopChild(child);
    // Nothing in the folder changed this time; the child drops out because its process is gone.
    EXPECT_FALSE(Declared(child));
}
