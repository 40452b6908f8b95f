#include "protocols/engine/DownloadTargets.h"

#include "core/MyFileOps.h"
#include "protocols/engine/DownloadsTestSupport.h"

#include <dirent.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include <set>

namespace {

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

using DownloadTargetsTest = DownloadsTest;

// The server chooses these names: whatever they hold, the target is made in
// the downloads folder or not at all.
TEST_F(DownloadTargetsTest, NamesFromServersNeverLeaveTheDownloadsFolder) {
    const struct {
        std::string name;
        const char* onDisk; // nullptr: refused
    } cases[] = {
        {"..", nullptr},  {".", nullptr},         {"a/b", "a:b"}, {std::string("a\0b", 3), "a-b"},
        {"/../", ":..:"}, // "%2F..%2F" decoded
        {"a:b", "a-b"},   {"../../x", "..:..:x"},
    };
    const std::set<std::string> outside = Listing(root_);
    for (const auto& c : cases) {
        FileSpec target;
        const OSStatus err =
            PrepareDownloadFile(target, Name(c.name), false, nullptr, String2502("fDN ftp://h.test/x"), 2, 2);
        if (c.onDisk == nullptr) {
            EXPECT_NE(err, noErr) << c.name;
            continue;
        }
        ASSERT_EQ(err, noErr) << c.name;
        EXPECT_EQ(PathOf(target), downloads_ + "/" + c.onDisk) << c.name;
        EXPECT_TRUE(vltest::PathExists(downloads_ + "/" + c.onDisk)) << c.name;
        UnregisterPartialFile(target);
        DeleteItem(target);
    }
    EXPECT_EQ(Listing(root_), outside) << "nothing was made beside the downloads folder";
    EXPECT_TRUE(Listing(downloads_).empty());
}

// A downloads folder that is itself a mounted file system (a partition on
// ~/Downloads, a USB stick chosen as the downloads folder) takes downloads
// as any folder does. The mount is a tmpfs in a mount namespace of this
// test's own, so nobody else sees it.
TEST_F(DownloadTargetsTest, ADownloadsFolderThatIsTheRootOfAMountTakesDownloads) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of the test's own here (it needs root): " << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", downloads_.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    struct stat mounted {
    }, beside{};
    ASSERT_EQ(stat(downloads_.c_str(), &mounted), 0);
    ASSERT_EQ(stat(root_.c_str(), &beside), 0);
    ASSERT_NE(mounted.st_dev, beside.st_dev) << "the downloads folder is no mount";
    // A fresh look, as the program's start makes it.
    ASSERT_EQ(SetDownloadsFolder(SpecOf(downloads_)), noErr);

    FileSpec target;
    ASSERT_EQ(PrepareDownloadFile(target, Name("fetched.bin"), false, nullptr,
                                  String2502("fDN ftp://h.test/x"), 2, 2),
              noErr);
    EXPECT_EQ(PathOf(target), downloads_ + "/fetched.bin");
    struct stat made {};
    ASSERT_EQ(stat((downloads_ + "/fetched.bin").c_str(), &made), 0);
    EXPECT_EQ(made.st_dev, mounted.st_dev) << "the file was not made on the mounted file system";
    UnregisterPartialFile(target);
    DeleteItem(target);
    EXPECT_EQ(umount2(downloads_.c_str(), MNT_DETACH), 0);
}

TEST_F(DownloadTargetsTest, ExistingItemsAreReusedOnlyWhenTheyCanTakeTheTransfer) {
    vltest::WriteWholeFile(downloads_ + "/complete.txt", "all of it");
    ASSERT_EQ(mkdir((downloads_ + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((downloads_ + "/full").c_str(), 0755), 0);
    vltest::WriteWholeFile(downloads_ + "/full/item", "x");
    vltest::WriteWholeFile(downloads_ + "/listing", "");
    vltest::WriteWholeFile(downloads_ + "/empty.bin", ""); // the user's own, of today
    vltest::WriteWholeFile(downloads_ + "/old listing", "lines");
    for (const char* name : {"listing", "old listing"}) {
        FInfo info{'TEXT', 'ttxt', 0, {0, 0}, 0};
        ASSERT_EQ(SetFinderInfo(SpecOf(downloads_ + "/" + name), info), noErr);
    }
    const FileSpec busy = Target("busy.bin"); // entered in the table: being written

    const struct {
        const char* name;
        Boolean folder;
        SInt32 operation;
        const char* result;
    } cases[] = {
        {"complete.txt", false, 2, "complete#1.txt"}, // never written over
        {"empty", true, 2, "empty"},
        {"full", true, 2, "full#1"},
        {"listing", false, 3, "listing"},
        {"old listing", false, 3, "old listing#1"},
        {"busy.bin", false, 2, "busy#1.bin"},
        {"new.bin", false, 2, "new.bin"},
        {"empty.bin", false, 2, "empty#1.bin"},
    };
    for (const auto& c : cases) {
        FileSpec target;
        ASSERT_EQ(PrepareDownloadFile(target, Name(c.name), c.folder, nullptr,
                                      String2502("fDN ftp://h.test/x"), 2, c.operation),
                  noErr)
            << c.name;
        EXPECT_EQ(PathOf(target), downloads_ + "/" + c.result) << c.name;
        // Folders have no file id: they are not entered.
        EXPECT_EQ(FindFileInProgress(target) >= 0, !c.folder) << c.name;
    }
    EXPECT_EQ(vltest::ReadWholeFile(downloads_ + "/complete.txt"), "all of it");

    // A new file is a partial download with a fresh record and the busy date.
    const FileSpec made = SpecOf(downloads_ + "/new.bin");
    EXPECT_TRUE(IsPartialDownloadFile(made));
    ResumeInfo record;
    ASSERT_EQ(ReadResumeInfoFromFile(made, record), noErr);
    EXPECT_EQ(record.serverOffset, 0);
    String2502 url;
    GetResumeInfoURL(record, url);
    EXPECT_EQ(url.Str(), "fDN ftp://h.test/x");
    EXPECT_LT(GetContentModDate(made), -1.5e9) << "the desktop's busy date, in 1946";

    // A given folder of another name receives the item inside it.
    FileSpec target;
    const FileSpec given = SpecOf(downloads_ + "/empty");
    ASSERT_EQ(
        PrepareDownloadFile(target, Name("inner.bin"), false, &given, String2502("fDN ftp://h.test/x"), 2, 2),
        noErr);
    EXPECT_EQ(PathOf(target), downloads_ + "/empty/inner.bin");
    (void)busy;
}

// In a given folder a free name is taken at once, and what waits under a
// name is decided as in the downloads folder: reused when it can take the
// transfer, else kept beside a new item. A partial download waiting under
// another spelling of the name is the one the name finds.
TEST_F(DownloadTargetsTest, AGivenFolderDecidesWhatWaitsInItAsTheDownloadsFolderDoes) {
    const std::string folder = downloads_ + "/given";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const FileSpec given = SpecOf(folder);
    vltest::WriteWholeFile(folder + "/complete.txt", "all of it");
    HFSUniStr255 composed = Name("\x01.bin"), decomposed = Name("e\x01.bin");
    composed.unicode[0] = 0x00E9;   // é
    decomposed.unicode[1] = 0x0301; // e and its accent
    auto prepare = [&](const HFSUniStr255& name, FileSpec& target) {
        return PrepareDownloadFile(target, name, false, &given, String2502("fDN ftp://h.test/x"), 2, 2);
    };
    // Partial downloads that wait: left by an earlier run, or being written.
    FileSpec waiting;
    for (const HFSUniStr255& name : {Name("again.bin"), decomposed}) {
        ASSERT_EQ(prepare(name, waiting), noErr);
        UnregisterPartialFile(waiting);
    }
    ASSERT_EQ(prepare(Name("busy.bin"), waiting), noErr);

    const struct {
        HFSUniStr255 name;
        const char* result;
    } cases[] = {
        {Name("complete.txt"), "complete#1.txt"},
        {Name("again.bin"), "again.bin"},
        {Name("busy.bin"), "busy#1.bin"},
        {Name("new.bin"), "new.bin"},
        {composed, "e\xCC\x81.bin"},
    };
    for (const auto& c : cases) {
        FileSpec target;
        ASSERT_EQ(prepare(c.name, target), noErr) << c.result;
        EXPECT_EQ(PathOf(target), folder + "/" + c.result);
        EXPECT_GE(FindFileInProgress(target), 0) << c.result;
    }
    EXPECT_EQ(vltest::ReadWholeFile(folder + "/complete.txt"), "all of it");
    std::set<std::string> expected;
    for (const char* name :
         {"complete#1.txt", "again.bin", "busy.bin", "busy#1.bin", "new.bin", "e\xCC\x81.bin"})
        expected.insert({name, std::string("._") + name});
    expected.insert("complete.txt");
    EXPECT_EQ(Listing(folder), expected) << "nothing made twice under two spellings";
}

// An item's download target is made empty and of no type, its record
// waiting in memory for the session; one that a run left so, without a
// byte, is taken up again under its name as if made now.
TEST_F(DownloadTargetsTest, AnItemsTargetIsBareUntilItsFirstByte) {
    const FileSpec folder = SpecOf(downloads_);
    UInt32 dirID = 0;
    ASSERT_EQ(GetFolderDirID(folder, dirID), noErr);
    FileSpec target;
    ASSERT_EQ(MakeFileSpec(folder.volume, dirID, String255("item.bin"), target), fnfErr);
    ASSERT_EQ(
        CreateDownloadTarget(fnfErr, false, String2502("fDN ftp://h.test/item.bin"), 2, 2, false, target),
        noErr);
    const auto takeRecord = [&](ResumeInfo& record, Boolean& bare) {
        FSRef ref;
        FSCatalogInfo catalog{};
        return FileSpecToFSRef(target, ref) == noErr &&
               FSGetCatalogInfo(&ref, kFSCatInfoDataSizes | kFSCatInfoContentMod, &catalog, nullptr,
                                nullptr) == noErr &&
               TakeMadeTargetRecord(ref, catalog.dataLogicalSize, catalog.contentModDate, record, &bare);
    };
    EXPECT_FALSE(IsPartialDownloadFile(target));
    EXPECT_EQ(vltest::ReadWholeFile(downloads_ + "/item.bin"), "");
    EXPECT_FALSE(vltest::PathExists(downloads_ + "/._item.bin")) << "no sidecar";
    EXPECT_LT(GetContentModDate(target), -1.5e9) << "the desktop's busy date, in 1946";
    ResumeInfo record;
    Boolean bare = false;
    ASSERT_TRUE(takeRecord(record, bare));
    EXPECT_TRUE(bare);
    String2502 url;
    GetResumeInfoURL(record, url);
    EXPECT_EQ(url.Str(), "fDN ftp://h.test/item.bin");

    // The run ends before the first byte; the next one finds the file.
    ResetFilesInProgress();
    FileSpec again;
    ASSERT_EQ(PrepareDownloadFile(again, Name("item.bin"), false, nullptr,
                                  String2502("fDN ftp://h.test/item.bin"), 2, 2),
              noErr);
    EXPECT_EQ(PathOf(again), downloads_ + "/item.bin");
    ASSERT_TRUE(takeRecord(record, bare));
    EXPECT_TRUE(bare);

    // A drag to the desktop that finds one takes it up the same way.
    ResetFilesInProgress();
    FileSpec dragged;
    ASSERT_EQ(ResolveDownloadTarget(Name("item.bin"), nullptr, dragged), noErr);
    ASSERT_TRUE(CanReuseDownloadTarget(dragged, false, 2));
    ASSERT_EQ(
        CreateDownloadTarget(noErr, false, String2502("fDN ftp://h.test/item.bin"), 2, 2, true, dragged),
        noErr);
    ASSERT_TRUE(takeRecord(record, bare));
    EXPECT_TRUE(bare);
    ReleaseHeldFilesInProgress();
}

// From now on the process dies, as by a kill -9, on its first entry into
// the system call of that number; it exits with 3 when no filter can be set.
void DieAtSystemCall(long number) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, UInt32(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{UInt16(sizeof filter / sizeof filter[0]), filter};
    const rlimit noCore{0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        _exit(3);
}

// A run killed at any step of making an item's target leaves no file or
// one the next run knows as its own: the next run takes the item's one name
// and makes no variant beside it. The file is dated as being written from
// the moment it has its name.
TEST_F(DownloadTargetsTest, AnItemsTargetKilledWhileMadeIsTakenUpUnderItsName) {
#if defined(__x86_64__)
    const FileSpec folder = SpecOf(downloads_);
    UInt32 dirID = 0;
    ASSERT_EQ(GetFolderDirID(folder, dirID), noErr);
    const String2502 url("fDN ftp://h.test/item.bin");
    const struct {
        const char* call;
        long number;
    } kills[] = {
        {"openat", SYS_openat}, {"utimensat", SYS_utimensat}, {"linkat", SYS_linkat},
        {"flock", SYS_flock},   {"newfstatat", SYS_newfstatat}, {"fstat", SYS_fstat},
        {"statx", SYS_statx},   {"close", SYS_close},         {"unlink", SYS_unlink},
    };
    int killed = 0;
    for (const auto& kill : kills) {
        SCOPED_TRACE(std::string("killed at ") + kill.call);
        FileSpec target;
        ASSERT_EQ(MakeFileSpec(folder.volume, dirID, String255("item.bin"), target), fnfErr);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DieAtSystemCall(kill.number);
            _exit(CreateDownloadTarget(fnfErr, false, url, 2, 2, false, target) == noErr ? 0 : 4);
        }
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t done = 0;
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
            usleep(1000);
        if (done == 0) {
            ::kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child neither made the target nor died within 30 s";
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "no system call filter can be set here";
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "exit status " << status;
        killed += WIFSIGNALED(status) ? 1 : 0;
        const std::set<std::string> left = Listing(downloads_);
        EXPECT_TRUE(left.empty() || left == std::set<std::string>{"item.bin"}) << "nothing half-named";

        // The next run prepares the item's target as an item does.
        ResetFilesInProgress();
        FileSpec again;
        OSStatus err = ResolveDownloadTarget(Name("item.bin"), nullptr, again);
        if (err == noErr && !CanReuseDownloadTarget(again, false, 2))
            err = fnfErr;
        ASSERT_EQ(CreateDownloadTarget(err, false, url, 2, 2, false, again), noErr);
        EXPECT_EQ(PathOf(again), downloads_ + "/item.bin");
        EXPECT_EQ(Listing(downloads_), std::set<std::string>{"item.bin"}) << "no variant beside it";
        EXPECT_EQ(vltest::ReadWholeFile(downloads_ + "/item.bin"), "");
        EXPECT_LT(GetContentModDate(again), -1.5e9) << "the desktop's busy date, in 1946";
        UnregisterPartialFile(again);
        ResetFilesInProgress();
        for (const std::string& name : Listing(downloads_))
            std::remove((downloads_ + "/" + name).c_str());
    }
    EXPECT_GE(killed, 3) << "the making of a file takes an open, a date and a close at least";
#else
    GTEST_SKIP() << "the kill filter is written for x86-64";
#endif
}

TEST_F(DownloadTargetsTest, AHeldEntryHoldsTheWorkersUntilReleased) {
    const FileSpec plain = Target("plain");
    FileSpec dragged;
    ASSERT_EQ(ResolveDownloadTarget(Name("dragged"), nullptr, dragged), fnfErr);
    ASSERT_EQ(CreateDownloadTarget(fnfErr, false, String2502("fDN ftp://h.test/d"), 2, 2, true, dragged),
              noErr);
    EXPECT_TRUE(HoldDownloadsFlag);
    EXPECT_EQ(CountFilesInProgress(), 2u);
    ReleaseHeldFilesInProgress();
    EXPECT_FALSE(HoldDownloadsFlag);
    EXPECT_EQ(CountFilesInProgress(), 1u);
    EXPECT_EQ(FindFileInProgress(plain), 0);
    EXPECT_EQ(FindFileInProgress(dragged), -1);
    UnregisterPartialFile(plain);
    EXPECT_EQ(CountFilesInProgress(), 0u);
}

// A request hands back the reference its target was made with: that entry
// goes, even when the file was renamed since, and no other.
TEST_F(DownloadTargetsTest, AnEntryGoesWithTheReferenceItWasEnteredWith) {
    const FileSpec first = Target("first");
    const FileSpec second = Target("second");
    FSRef firstRef, secondRef;
    ASSERT_TRUE(MadeTargetRef(first, firstRef));
    ASSERT_TRUE(MadeTargetRef(second, secondRef));
    ASSERT_EQ(rename((downloads_ + "/first").c_str(), (downloads_ + "/renamed").c_str()), 0);
    UnregisterPartialFile(first, &firstRef);
    EXPECT_EQ(CountFilesInProgress(), 1u);
    EXPECT_EQ(FindFileInProgress(second), 0);
    UnregisterPartialFile(second, &secondRef);
    EXPECT_EQ(CountFilesInProgress(), 0u);
}

} // namespace
