// Folders kept in step with sshd on 127.0.0.1. A net disk, kept running by
// the resync thread: files created, changed, renamed and deleted in the
// local folder reach the server's disk, a file made on the server shows
// locally after the next check, and while the server is down the changes
// wait and go once it is back. An auto-upload folder that a thousand files
// are copied into at once: each arrives once, whole. The server's tree is
// this machine's, so the test looks at it directly, and its log tells how
// often each file was written.
#include "AppleEvents/AERemote.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFNotificationCenter.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"
#include "core/MyCFUtilities.h"
#include "core/ServerFlags.h"
#include "model/BookmarkCollections.h"
#include "model/UploadPermissions.h"
#include "model/URLStrings.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHLauncher.h"
#include "protocols/ssh/SSHPrompts.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorModulesTestSupport.h"
#include "transfers/MirrorReports.h"
#include "transfers/AutoUploads.h"
#include "transfers/NetDisks.h"
#include "transfers/TransfersTestSupport.h"
#include "windows/TransferEntry.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <sstream>

namespace {

using vltest::ActionPipelineTest;

std::vector<std::string> gOpened;
OSStatus RecordOpen(const FileSpec& folder, Boolean) {
    String2502 path;
    FileSpecToPath(folder, path);
    gOpened.push_back(path.Str());
    return noErr;
}

// Synchronisations that ended with the changes still waiting: failed ones.
int gFailedSyncs = 0;
void CountFailedSync(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef info) {
    auto disk = static_cast<CFDictionaryRef>(CFDictionaryGetValue(info, kVLNetDiskBookmarkKey));
    if (GetNetDiskState(disk) == kNetDiskChangesWaiting)
        ++gFailedSyncs;
}

// The return ids of the synchronisations, in order, for the history a
// failure prints.
std::vector<SInt16> gSyncs;
void RecordSync(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef info) {
    const SInt32 index = FindNetDiskByBookmark(
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(info, kVLNetDiskBookmarkKey)));
    if (index >= 0)
        gSyncs.push_back(NetDiskTable()[size_t(index)].syncReturnID);
}

// What each synchronisation did: its result and its actions (1 deleted
// here, 2 deleted there, 3 uploaded, 4 downloaded).
std::string History() {
    std::string text;
    for (SInt16 id : gSyncs) {
        CFDictionaryRef report = FindMirrorReport(id);
        if (report == nullptr)
            continue;
        SInt32 result = 0;
        if (auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(report, CFSTR("result"))))
            CFNumberGetValue(number, kCFNumberSInt32Type, &result);
        text += "sync " + std::to_string(id) + " result " + std::to_string(result) + ":";
        ReadMirrorReportActions(report, 0, 1 << 20, [&](SInt32 a, const std::string&, const std::string& p) {
            text += " " + std::to_string(a) + " " + p + ";";
        });
        String2502 note;
        MyCFDictionaryGetPascalString(report, String255("note"), note);
        text += " " + note.Str() + "\n";
    }
    return text;
}

class NetDisksLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/sbin/sshd", X_OK) != 0)
            return;
        ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-netdisk", gFolder, gUser));
        const std::string home = std::getenv("HOME");
        std::ofstream(gFolder + "/ssh.conf") << vltest::SSHClientConfig(gFolder, home, false);
        SetSSHHomeFolderForTesting(home);
        SInt32 code = 0;
        ASSERT_EQ(InstallSSHPasswordHandler(code), noErr);
    }
    static void TearDownTestSuite() {
        if (!gFolder.empty())
            vltest::RemoveTree(gFolder);
    }

    void SetUp() override {
        if (gFolder.empty())
            GTEST_SKIP() << "no sshd (openssh-server)";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(vltest::StartMirrorModules());
        SInt32 code = 0;
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        CFStringRef items[] = {
            CFSTR("-F"),
            CFStringCreateWithCString(nullptr, (gFolder + "/ssh.conf").c_str(), kCFStringEncodingUTF8)};
        CFArrayRef array =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
        SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
        CFRelease(array);
        CFRelease(items[1]);
        InstallSFTPSessionBody();
        StartServer();
        // A quick pace: changes settle after a second, and the server is
        // looked at every four seconds.
        for (auto [key, value] : {std::pair{"NetDiskRescanPeriod", 1},
                                  {"NetDiskMinimumLocalIdleTimeBeforeResync", 1},
                                  {"NetDiskMaximumTimeBetweenResyncs", 4},
                                  {"NetDiskCheckForTrashed", 1}})
            SetPrefInteger(String255("DEFAULT"), String255(key), value);
        ASSERT_EQ(LoadCollections(code), noErr);
        SetNetDiskFinishedHook(NetDiskSyncCompleted);
        SetNetDiskOpenFolderProc(RecordOpen);
        gOpened.clear();
        ASSERT_EQ(NetDisksStartup(code), noErr);
        EnableNetDisks();
        started_ = true;
        local_ = folder_ + "/disk";
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        remote_ = gFolder + "/home/disk";
        ASSERT_EQ(mkdir(remote_.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!started_)
            return;
        AutoUploadsShutdown();
        NetDisksShutdown();
        DisposeNetDiskTable();
        SetNetDiskFinishedHook(nullptr);
        SetNetDiskOpenFolderProc(nullptr);
        UnloadCollections();
        ActionPipelineTest::TearDown();
        vltest::StopServer(server_);
        SSHLauncherShutdown();
        vltest::StopMirrorModules();
        CFStringRef name = vltest::CFStr("SSHExtraArguments");
        CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(name);
        std::system(("rm -rf " + vltest::ShellQuoted(gFolder + "/home") + " && mkdir -m 755 " +
                     vltest::ShellQuoted(gFolder + "/home"))
                        .c_str());
    }

    void StartServer() {
        if (port_ == 0)
            port_ = vltest::FreePort();
        server_ = vltest::StartSSHD(gFolder,
                                    vltest::SSHDConfigHead(gFolder, port_) + "Subsystem sftp internal-sftp\n",
                                    gFolder + "/sshd.log");
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_));
        const std::string key = vltest::ReadWholeFile(gFolder + "/host_key.pub");
        const std::string known = std::string(std::getenv("HOME")) + "/.ssh";
        mkdir(known.c_str(), 0700);
        vltest::WriteWholeFile(known + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + key);
    }

    // Runs the main loop (the resync thread and the workers with it) until
    // the condition holds, at most the seconds given.
    template <class F> bool RunUntil(F done, int seconds = 30) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.01);
        return done();
    }

    // "name sha256" of every file below the folder, the cache left out.
    static std::string Tree(const std::string& top) {
        int status = 0;
        return vltest::RunCommand(
            "cd " + vltest::ShellQuoted(top) +
                " && find . -path ./.VarnlodeMirrorCacheData -prune -o -type f -print0 | sort -z | "
                "xargs -0r sha256sum",
            status);
    }
    // Path and bytes of every file below the folder, the cache left out,
    // read here: the tests ask this every few milliseconds while a
    // synchronisation runs, and a shell pipeline for each asking would
    // cost more than the synchronisation it waits for.
    static std::map<std::string, std::string> Files(const std::string& top) {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> files;
        std::error_code error;
        for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
            if (it.depth() == 0 && it->path().filename() == ".VarnlodeMirrorCacheData") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->symlink_status(error).type() == fs::file_type::regular)
                files[it->path().lexically_relative(top).string()] = vltest::ReadWholeFile(it->path().string());
        }
        return files;
    }
    bool Same() const { return Files(local_) == Files(remote_); }

    CFDictionaryRef MakeNetDisk() {
        String2502 url;
        BuildURL(url, kProtocolSFTP, kActionNB, String255("127.0.0.1:" + std::to_string(port_)),
                 String2502("/" + remote_ + "/"), String255(gUser), String255(""), 0);
        FileSpec folder;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(local_), folder, isFolder), noErr);
        BookmarkRecord given = NewBookmarkRecordWithURLAndFile(url, folder);
        CFDictionaryRef disk = nullptr;
        EXPECT_TRUE(CreateNetDisk(given, disk));
        CFRelease(given);
        return disk;
    }

    static std::string gFolder, gUser;
    pid_t server_ = -1;
    int port_ = 0;
    bool started_ = false;
    std::string local_, remote_;
};
std::string NetDisksLive::gFolder, NetDisksLive::gUser;

TEST_F(NetDisksLive, TheServerFollowsLocalChangesAndTheFolderFollowsTheServer) {
    vltest::WriteWholeFile(local_ + "/a.txt", "first");
    ASSERT_EQ(mkdir((local_ + "/sub").c_str(), 0755), 0);
    vltest::WriteWholeFile(local_ + "/sub/b.bin", vltest::RandomBytes(200000));
    vltest::WriteWholeFile(local_ + "/sub/gone.txt", "to be deleted");

    gSyncs.clear();
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &gSyncs, RecordSync,
                                    kVLNetDiskSyncDidBeginNotification, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFDictionaryRef disk = MakeNetDisk();
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(GetNetDiskState(disk), kNetDiskUnmounted);
    const SInt16 first = ActivateNetDisk(disk);
    ASSERT_GE(first, 0);
    RegisterCallback(nullptr, first, 0, vltest::RecordCallback, nullptr);
    ASSERT_TRUE(RunUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted; }))
        << GetNetDiskState(disk) << " " << ::testing::PrintToString(Results(first)) << " " << CountWorkers();
    EXPECT_TRUE(Same()) << Tree(local_) << "\n" << Tree(remote_);
    // A folder of the user's stays where it is, and is opened once.
    EXPECT_TRUE(std::filesystem::is_directory(local_));
    EXPECT_EQ(gOpened, std::vector<std::string>{local_});

    // Created, changed, renamed and deleted here.
    sleep(1);
    vltest::WriteWholeFile(local_ + "/new.txt", "new here");
    vltest::WriteWholeFile(local_ + "/a.txt", "changed, and longer");
    ASSERT_EQ(rename((local_ + "/sub/b.bin").c_str(), (local_ + "/sub/renamed.bin").c_str()), 0);
    ASSERT_EQ(unlink((local_ + "/sub/gone.txt").c_str()), 0);
    EXPECT_TRUE(RunUntil([&] { return Same(); })) << Tree(local_) << "\n" << Tree(remote_);
    EXPECT_FALSE(std::filesystem::exists(remote_ + "/sub/gone.txt"));
    EXPECT_FALSE(std::filesystem::exists(remote_ + "/sub/b.bin"));

    // Made on the server: here after the next check.
    vltest::WriteWholeFile(remote_ + "/from server.txt", "made there");
    EXPECT_TRUE(RunUntil([&] { return Same(); })) << Tree(local_) << "\n" << Tree(remote_);
    // The file is whole here before its download has ended: the server
    // goes down only once the synchronisation is over, or the download
    // would fail at its end and its file go with it.
    EXPECT_TRUE(RunUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted; }))
        << GetNetDiskState(disk) << "\n"
        << History();

    // The server down: a change waits, the synchronisations fail and delete
    // nothing; back up, it goes.
    // The connections go down with the server: each has a server process
    // of its own, a child of the listener in a session of its own.
    int status = 0;
    const std::string children = vltest::RunCommand("pgrep -P " + std::to_string(server_), status);
    vltest::StopServer(server_);
    server_ = -1;
    for (size_t at = 0; at < children.size();) {
        const size_t end = children.find('\n', at);
        const pid_t child = pid_t(std::atoi(children.substr(at, end - at).c_str()));
        if (child > 0)
            kill(child, SIGTERM);
        at = end == std::string::npos ? children.size() : end + 1;
    }
    vltest::WriteWholeFile(local_ + "/while down.txt", "kept");
    gFailedSyncs = 0;
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), this, CountFailedSync,
                                    kVLNetDiskSyncDidEndNotification, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    EXPECT_TRUE(RunUntil([] { return gFailedSyncs >= 2; }));
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetLocalCenter(), this, nullptr, nullptr);
    EXPECT_TRUE(std::filesystem::exists(local_ + "/while down.txt"));
    EXPECT_TRUE(std::filesystem::exists(local_ + "/from server.txt")) << History();
    // Changes waiting, or a retry under way.
    EXPECT_TRUE(GetNetDiskState(disk) == kNetDiskChangesWaiting ||
                GetNetDiskState(disk) == kNetDiskSynchronising)
        << GetNetDiskState(disk);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    EXPECT_TRUE(RunUntil([&] { return Same(); }, 60)) << Tree(local_) << "\n" << Tree(remote_);
    EXPECT_EQ(vltest::ReadWholeFile(remote_ + "/while down.txt"), "kept");
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetLocalCenter(), &gSyncs, nullptr, nullptr);
}

// When each failed synchronisation ended, for the gaps between them.
std::vector<std::chrono::steady_clock::time_point> gFailedAt;
void NoteFailedSync(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef info) {
    auto disk = static_cast<CFDictionaryRef>(CFDictionaryGetValue(info, kVLNetDiskBookmarkKey));
    if (GetNetDiskState(disk) == kNetDiskChangesWaiting)
        gFailedAt.push_back(std::chrono::steady_clock::now());
}

// A server that has gone away: the tries come ever less often (the wait
// doubles up to the longest time between resyncs, four seconds here), and
// the transfers window keeps one failed row of the net disk, the latest,
// none once the server is back and the change has gone.
TEST_F(NetDisksLive, AServerThatIsGoneIsTriedLessAndLessOftenAndShowsOneFailedRow) {
    vltest::WriteWholeFile(local_ + "/a.txt", "first");
    CFDictionaryRef disk = MakeNetDisk();
    ASSERT_NE(disk, nullptr);
    ASSERT_GE(ActivateNetDisk(disk), 0);
    ASSERT_TRUE(RunUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted && Same(); }));
    // The listener and its connections (its children) go.
    int status = 0;
    const std::string children = vltest::RunCommand("pgrep -P " + std::to_string(server_), status);
    vltest::StopServer(server_);
    server_ = -1;
    std::istringstream childList(children);
    for (pid_t child = 0; childList >> child;)
        kill(child, SIGTERM);
    auto failedRows = [&] {
        int rows = 0;
        for (SInt32 n = 1; n <= CountTransferRows(); ++n) {
            TransferEntry* row = GetTransferRow(n);
            String2502 url;
            GetTransferEntryURL(row, url);
            const OSStatus result = GetTransferEntryResult(row);
            rows +=
                result != noErr && result != kTransferRunning && url.Str().find(remote_) != std::string::npos;
        }
        return rows;
    };
    gFailedAt.clear();
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &gFailedAt, NoteFailedSync,
                                    kVLNetDiskSyncDidEndNotification, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    vltest::WriteWholeFile(local_ + "/a.txt", "changed while the server is away");
    EXPECT_TRUE(RunUntil([] { return gFailedAt.size() >= 4; }, 60)) << gFailedAt.size();
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetLocalCenter(), &gFailedAt, nullptr, nullptr);
    ASSERT_GE(gFailedAt.size(), 4u);
    // After the third failure the wait is the longest, four seconds.
    EXPECT_GE(std::chrono::duration<double>(gFailedAt[3] - gFailedAt[2]).count(), 3.5);
    // The latest failure's row is being ended (or has ended) as the
    // notification comes: the rows are counted once they have settled.
    EXPECT_TRUE(RunUntil([&] { return failedRows() == 1; }, 10)) << failedRows();

    ASSERT_NO_FATAL_FAILURE(StartServer());
    EXPECT_TRUE(RunUntil([&] { return Same(); }, 60)) << Tree(local_) << "\n" << Tree(remote_);
    EXPECT_TRUE(RunUntil([&] { return failedRows() == 0; }, 10)) << failedRows();
}

TEST_F(NetDisksLive, FilesCopiedIntoAnAutoUploadFolderAtOnceArriveOnceEach) {
    const std::string watched = folder_ + "/watched", staging = folder_ + "/staging",
                      dest = gFolder + "/home/up";
    for (const std::string& f : {watched, staging, dest})
        ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    // An editor's backups stay home.
    SetPrefString(String255("DEFAULT"), String255("IgnoreInMirrors"), String255("~$"));
    String2502 url;
    BuildURL(url, kProtocolSFTP, kActionAU, String255("127.0.0.1:" + std::to_string(port_)),
             String2502("/" + dest), String255(gUser), String255(""), 0);
    FileSpec folder;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(watched), folder, isFolder), noErr);
    BookmarkRecord bookmark = NewBookmarkRecordWithURLAndFile(url, folder);
    CFDictionaryRef added = nullptr;
    AddAutoUpload(bookmark, added);
    CFRelease(bookmark);
    ASSERT_NE(added, nullptr);
    SInt32 code = 0;
    ASSERT_EQ(AutoUploadsStartup(code), noErr);
    const int serverWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(serverWatch, dest.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);

    constexpr int kFiles = 1000;
    for (int i = 0; i < kFiles; ++i)
        vltest::WriteWholeFile(staging + "/f" + std::to_string(i) + ".bin",
                               vltest::RandomBytes(size_t(100 + i * 7), unsigned(i)));
    vltest::WriteWholeFile(staging + "/notes.txt~", "backup");
    ASSERT_EQ(
        std::system(
            ("cp " + vltest::ShellQuoted(staging) + "/* " + vltest::ShellQuoted(watched) + "/").c_str()),
        0);
    // A file still being written when it appears goes up once, whole.
    {
        std::ofstream slow(watched + "/slow.bin", std::ios::binary);
        slow << std::string(100000, 'a') << std::flush;
        RunUntil([] { return false; }, 1);
        slow << std::string(100000, 'b');
    }
    auto arrived = [&] {
        std::error_code error;
        int n = 0;
        for (std::filesystem::directory_iterator it(dest, error), end; !error && it != end;
             it.increment(error))
            ++n;
        return n;
    };
    EXPECT_TRUE(RunUntil([&] { return arrived() >= kFiles + 1; }, 240)) << arrived();
    // Time for a second upload of anything, had there been one.
    RunUntil([] { return false; }, 2 * int(kAutoUploadSettleSeconds) + 1);
    EXPECT_EQ(arrived(), kFiles + 1);
    int different = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".bin";
        different += vltest::ReadWholeFile(dest + name) != vltest::ReadWholeFile(staging + name);
    }
    EXPECT_EQ(different, 0);
    EXPECT_TRUE(vltest::ReadWholeFile(dest + "/slow.bin") ==
                std::string(100000, 'a') + std::string(100000, 'b'));
    EXPECT_FALSE(std::filesystem::exists(dest + "/notes.txt~"));
    // Each file was written on the server once: one close after writing
    // (or one rename into place) for each name.
    std::map<std::string, int> writes;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(serverWatch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->len > 0)
                ++writes[std::string(e->name, strnlen(e->name, e->len))];
        }
    close(serverWatch);
    EXPECT_EQ(writes.size(), size_t(kFiles + 1));
    int twice = 0;
    for (const auto& [name, n] : writes)
        twice += n != 1;
    EXPECT_EQ(twice, 0);
    SetPrefString(String255("DEFAULT"), String255("IgnoreInMirrors"), String2502());
}

} // namespace
