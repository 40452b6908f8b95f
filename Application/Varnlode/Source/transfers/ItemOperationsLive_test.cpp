// Single items through the whole pipeline against sshd on 127.0.0.1: the
// program sends itself the action events, a worker reads them and runs the
// operations over the engine's SFTP sessions. The server's tree is this
// machine's, so the test looks at it directly.
#include "AppleEvents/AERemote.h"
#include "CoreFoundation/CFArray.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"
#include "CarbonCore/MemoryManager.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "model/ItemChangeNotices.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ssh/RemoteHelperSession.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHLauncher.h"
#include "protocols/engine/PromptWindows.h"
#include "protocols/ssh/SSHPrompts.h"
#include "toolkit/MyButtonShortcuts.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorReports.h"
#include "transfers/SessionWalkTestSupport.h"
#include "transfers/TransfersTestSupport.h"
#include "app/Plugins.h"
#include "CarbonCore/Folders.h"
#include "core/MyDescriptors.h"
#include "core/MyFileOps.h"
#include "core/MyStrings.h"
#include "core/SupportFolders.h"
#include "core/Transcript.h"
#include "model/HostSettings.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "transfers/ActionRequests.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <fstream>

// The output window of the view library: here it records what it was asked
// to show.
std::vector<std::pair<std::string, std::string>> gOutputWindows;
extern "C" void VLSimpleOutputDisplay(CFStringRef title, CFStringRef text) {
    gOutputWindows.emplace_back(PascalStringFromCFString(title).Str(), PascalStringFromCFString(text).Str());
}

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

std::string Shell(const std::string& command) {
    int status = 0;
    std::string out = vltest::RunCommand(command, status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

std::vector<std::string> gSeen; // notices: kind and URL

class ItemOperationsLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        // The program's kinds (a plug-in is a folder named "*.vlplugin")
        // before any test looks a kind up: the database is read once.
        ASSERT_TRUE(vltest::InstallProgramMimeTypes());
        if (access("/usr/sbin/sshd", X_OK) != 0)
            return;
        ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-items", gFolder, gUser));
        const std::string home = std::getenv("HOME");
        std::ofstream(gFolder + "/ssh.conf") << vltest::SSHClientConfig(gFolder, home, false);
        SetSSHHomeFolderForTesting(home);
        ASSERT_EQ(AERemoteStartListening(), noErr);
        SInt32 code = 0;
        ASSERT_EQ(InstallSSHPasswordHandler(code), noErr);
    }
    static void TearDownTestSuite() {
        if (gFolder.empty())
            return;
        AERemoteStopListening();
        vltest::RemoveTree(gFolder);
    }

    void SetUp() override {
        if (gFolder.empty())
            GTEST_SKIP() << "no sshd (openssh-server)";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        ASSERT_EQ(StartItemChangeNotices(code), noErr);
        ItemChangeCallbacks callbacks;
        ClearItemChangeCallbacks(callbacks);
        callbacks.created = [](void*, UInt32, const SafeString& url, const FileInfo& info) {
            gSeen.push_back("created " + info.name.Str() + " in " + url.Str());
        };
        callbacks.removed = [](void*, UInt32, const SafeString& url) {
            gSeen.push_back("removed " + url.Str());
        };
        callbacks.changed = [](void*, UInt32, const SafeString& url, SInt32 mask, const FileInfo& info) {
            gSeen.push_back("changed " + std::to_string(mask) + " " + std::to_string(info.action) + " " +
                            url.Str());
        };
        ASSERT_EQ(AddItemChangeListener(this, 0, callbacks), noErr);
        gSeen.clear();
        CFStringRef items[] = {
            CFSTR("-F"),
            CFStringCreateWithCString(nullptr, (gFolder + "/ssh.conf").c_str(), kCFStringEncodingUTF8)};
        CFArrayRef array =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
        SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
        CFRelease(array);
        CFRelease(items[1]);
        // The real SFTP and remote-helper sessions in place of the fake
        // protocol's.
        InstallSFTPSessionBody();
        InstallVFTPSessionBody();
        RegisterHelperScripts();
        StartServer();
    }
    void TearDown() override {
        if (gFolder.empty())
            return;
        RemoveItemChangeListener(this);
        StopItemChangeNotices();
        ActionPipelineTest::TearDown();
        vltest::StopServer(server_);
        SSHLauncherShutdown();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        for (const char* key : {"SSHExtraArguments", "FileConverter"}) {
            CFStringRef name = vltest::CFStr(key);
            CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
            CFRelease(name);
        }
        Shell("rm -rf " + vltest::ShellQuoted(gFolder + "/home") + " && mkdir -m 755 " +
              vltest::ShellQuoted(gFolder + "/home"));
    }

    void StartServer() {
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

    // An action event for a path under the server's folder ("//" paths are
    // absolute; the home folder is the user's own).
    AppleEvent Item(AEEventID id, const std::string& remote, const FileSpec* local = nullptr,
                    ProtocolKind protocol = kProtocolSFTP) {
        AppleEvent e = Request(id, "/" + Remote(remote), local);
        PutTextParam(e, keyActionHost, String255("127.0.0.1:" + std::to_string(port_)));
        PutTextParam(e, keyActionUser, String255(gUser));
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(protocol));
        return e;
    }
    std::vector<OSStatus> Run(AppleEvent& e) {
        const SInt16 id = Send(e, true);
        // Live servers under a loaded machine: a minute at most.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(Answered(id) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        EXPECT_TRUE(Answered(id));
        DeliverItemChangeNotices();
        return Results(id);
    }
    static std::string Remote(const std::string& name) { return gFolder + "/home/" + name; }
    std::string Local(const std::string& name) const { return folder_ + "/" + name; }

    static std::string gFolder, gUser;
    pid_t server_ = -1;
    int port_ = 0;
};
std::string ItemOperationsLive::gFolder, ItemOperationsLive::gUser;

TEST_F(ItemOperationsLive, FilesGoUpAndComeBackAndEveryOneItemOperationReachesTheServer) {
    // Upload and download, compared by their digests.
    vltest::WriteWholeFile(Local("up load.bin"), vltest::RandomBytes(300000));
    const FileSpec source = LocalItem("up load.bin");
    AppleEvent store = Item('Stor', "stored.bin", &source);
    ASSERT_EQ(Run(store), std::vector<OSStatus>{0});
    EXPECT_EQ(Shell("sha256sum < " + vltest::ShellQuoted(Remote("stored.bin"))),
              Shell("sha256sum < " + vltest::ShellQuoted(Local("up load.bin"))));
    const FileSpec target = LocalItem("back.bin");
    AppleEvent fetch = Item('Ftch', "stored.bin", &target);
    ASSERT_EQ(Run(fetch), std::vector<OSStatus>{0});
    EXPECT_EQ(vltest::ReadWholeFile(Local("back.bin")), vltest::ReadWholeFile(Local("up load.bin")));

    // Folder, file, rename into the folder (its kind asked), permissions,
    // removal: the server's tree shows each, the listings hear each.
    AppleEvent mkdir = Item('MkDr', "made");
    ASSERT_EQ(Run(mkdir), std::vector<OSStatus>{0});
    struct stat st;
    ASSERT_EQ(stat(Remote("made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    AppleEvent create = Item('Crte', "empty.txt");
    ASSERT_EQ(Run(create), std::vector<OSStatus>{0});
    ASSERT_EQ(stat(Remote("empty.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    AppleEvent rename = Item('Rena', "made");
    // A bare name stays in the item's folder.
    PutTextParam(rename, keyActionNewName, String2502("stored.bin-dir"));
    ASSERT_EQ(Run(rename), std::vector<OSStatus>{0});
    ASSERT_EQ(stat((Remote("stored.bin") + "-dir").c_str(), &st), 0);
    AppleEvent move = Item('Rena', "empty.txt");
    PutTextParam(move, keyActionNewName, String2502("/" + Remote("stored.bin-dir/empty.txt")));
    ASSERT_EQ(Run(move), std::vector<OSStatus>{0});
    ASSERT_EQ(stat(Remote("stored.bin-dir/empty.txt").c_str(), &st), 0);
    AppleEvent chmod = Item('SFPm', "stored.bin");
    PutTextParam(chmod, keyActionPermissions, String255("640"));
    ASSERT_EQ(Run(chmod), std::vector<OSStatus>{0});
    ASSERT_EQ(stat(Remote("stored.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    AppleEvent remove = Item('Rmve', "stored.bin");
    ASSERT_EQ(Run(remove), std::vector<OSStatus>{0});
    EXPECT_NE(stat(Remote("stored.bin").c_str(), &st), 0);
    // A raw command is FTP's alone.
    AppleEvent raw = Item('SCmd', "NOOP");
    EXPECT_EQ(Run(raw), std::vector<OSStatus>{-206});

    ASSERT_EQ(gSeen.size(), 8u) << ::testing::PrintToString(gSeen);
    EXPECT_EQ(gSeen[0].rfind("created stored.bin in sLI sftp://", 0), 0u) << gSeen[0];
    // The download is told to the listings of its local folder.
    EXPECT_EQ(gSeen[1].rfind("created back.bin in dLI file://", 0), 0u) << gSeen[1];
    EXPECT_EQ(gSeen[2].rfind("created made in", 0), 0u) << gSeen[2];
    EXPECT_EQ(gSeen[3].rfind("created empty.txt in", 0), 0u) << gSeen[3];
    // A rename in place keeps its folder; a move into another folder has
    // its kind asked (a file).
    EXPECT_EQ(gSeen[4].rfind("changed 768 ", 0), 0u) << gSeen[4];
    EXPECT_EQ(gSeen[5].rfind("changed 8032 2 ", 0), 0u) << gSeen[5];
    EXPECT_EQ(gSeen[6].rfind("changed 128 ", 0), 0u) << gSeen[6];
    EXPECT_EQ(gSeen[7].rfind("removed sLD sftp://", 0), 0u) << gSeen[7];
}

TEST_F(ItemOperationsLive, AMacBinaryDownloadDecodedByTollbinderKeepsBothForks) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string tollbinder = std::string(self).substr(0, std::string(self).rfind('/')) + "/Tollbinder";
    ASSERT_EQ(access(tollbinder.c_str(), X_OK), 0) << tollbinder;
    // A file with a resource fork, encoded into MacBinary on the server.
    vltest::WriteWholeFile(Local("two forks"), "the data fork");
    FSIORefNum fork = 0;
    const FileSpec original = LocalItem("two forks");
    ASSERT_EQ(OpenFork(original, false, fsRdWrPerm, fork), noErr);
    const std::string resource = "the resource fork's bytes";
    ASSERT_EQ(WriteForkAtMark(fork, resource.size(), resource.data()), noErr);
    FSCloseFork(fork);
    vltest::WriteWholeFile(Remote("forks.bin"), "");
    Shell(vltest::ShellQuoted(tollbinder) + " -U " + vltest::ShellQuoted(Local("two forks")) + " " +
          vltest::ShellQuoted(Remote("forks.bin")));

    // By its path, and by its name as the pop-up stores the converter the
    // program ships in its bundle.
    for (const std::string& reference : {tollbinder, std::string("Tollbinder")}) {
        SCOPED_TRACE(reference);
        SetPrefString(String255("DEFAULT"), String255("FileConverter"), String2502(reference));
        const std::string name = reference[0] == '/' ? "decoded by path" : "decoded by name";
        const FileSpec target = LocalItem(name);
        AppleEvent fetch = Item('Ftch', "forks.bin", &target);
        ASSERT_EQ(Run(fetch), std::vector<OSStatus>{0});
        EXPECT_EQ(vltest::ReadWholeFile(Local(name)), "the data fork");
        Handle h = nullptr;
        ASSERT_EQ(ReadForkToHandle(LocalItem(name), false, h), noErr);
        EXPECT_EQ(std::string(*h, size_t(GetHandleSize(h))), resource);
        DisposeHandle(h);
    }
}

TEST_F(ItemOperationsLive, AFolderComesDownWholeAndARecursiveRemovalTakesItAway) {
    vltest::MakeTestTree(Remote("tree"));
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Item('Ftch', "tree/", &target);
    ASSERT_EQ(Run(fetch), std::vector<OSStatus>{0});
    // The tree's link stays on the server: a link is never fetched.
    struct stat st;
    EXPECT_NE(lstat(Local("down/link to file").c_str(), &st), 0);
    int status = 0;
    const std::string diff =
        vltest::RunCommand("diff -r -x 'link to file' " + vltest::ShellQuoted(Remote("tree")) + " " +
                               vltest::ShellQuoted(Local("down")),
                           status);
    EXPECT_EQ(status, 0) << diff;
    // The empty folders came too.
    EXPECT_EQ(Shell("cd " + vltest::ShellQuoted(Remote("tree")) + " && find . -type d | sort"),
              Shell("cd " + vltest::ShellQuoted(Local("down")) + " && find . -type d | sort"));

    // A link to a folder outside the tree goes as one item: what it names
    // stays.
    Shell("mkdir " + vltest::ShellQuoted(Remote("outside")) + " && touch " +
          vltest::ShellQuoted(Remote("outside/kept")) + " && ln -s ../../outside " +
          vltest::ShellQuoted(Remote("tree/dir 1/to outside")));
    AppleEvent remove = Item('Rmve', "tree/");
    PutBooleanParam(remove, keyActionRecursive, true);
    gSeen.clear();
    ASSERT_EQ(Run(remove), std::vector<OSStatus>{0});
    EXPECT_NE(lstat(Remote("tree").c_str(), &st), 0);
    EXPECT_EQ(lstat(Remote("outside/kept").c_str(), &st), 0);
    ASSERT_FALSE(gSeen.empty());
    EXPECT_EQ(gSeen.back().rfind("removed sLD sftp://", 0), 0u) << gSeen.back();
    EXPECT_NE(gSeen.back().find("/tree"), std::string::npos) << gSeen.back();
}

TEST_F(ItemOperationsLive, AFolderGoesUpWholeAndAnExistingFolderIsMergedReplacedOrLeftAsTheModeSays) {
    vltest::MakeTestTree(Local("up"));
    // Left home: invisible items and names the host's pattern ignores.
    vltest::WriteWholeFile(Local("up/.hidden"), "hidden");
    Shell("mkdir " + vltest::ShellQuoted(Local("up/skip me")) + " && touch " +
          vltest::ShellQuoted(Local("up/skip me/inner")));
    SetPrefString(String255("DEFAULT"), String255("IgnoreInTransfers"), String255("^skip"));
    const FileSpec source = LocalItem("up");
    auto upload = [&](SInt32 mode) {
        AppleEvent e = Item('Stor', "up", &source);
        if (mode != 0)
            AEPutParamPtr(&e, keyActionOverwrite, typeSInt32, &mode, sizeof mode);
        return Run(e);
    };
    // The tree's link is neither a file nor a folder: left home, and the
    // item says so.
    ASSERT_EQ(upload(0), std::vector<OSStatus>{-900054});
    struct stat st;
    EXPECT_NE(lstat(Remote("up/link to file").c_str(), &st), 0);
    // The server's tree as find sees it equals the local one, less what
    // was left home.
    Shell("rm -rf " + vltest::ShellQuoted(Local("up/.hidden")) + " " +
          vltest::ShellQuoted(Local("up/skip me")) + " " + vltest::ShellQuoted(Local("up/link to file")));
    const std::string local = Shell("cd " + vltest::ShellQuoted(Local("up")) +
                                    " && find -L . -printf '%y %s %P\\n' | grep -v '^d' | sort");
    EXPECT_EQ(Shell("cd " + vltest::ShellQuoted(Remote("up")) +
                    " && find . -printf '%y %s %P\\n' | grep -v '^d' | sort"),
              local);
    EXPECT_EQ(Shell("cd " + vltest::ShellQuoted(Remote("up")) + " && find . -type d | sort"),
              Shell("cd " + vltest::ShellQuoted(Local("up")) + " && find . -type d | sort"));

    // Merge keeps what is there; replace empties the folder first (the
    // folder itself stays); skip stops the item.
    vltest::WriteWholeFile(Remote("up/extra"), "extra");
    ASSERT_EQ(upload(1003), std::vector<OSStatus>{0});
    EXPECT_EQ(stat(Remote("up/extra").c_str(), &st), 0);
    ASSERT_EQ(stat(Remote("up").c_str(), &st), 0);
    const ino_t folder = st.st_ino;
    ASSERT_EQ(upload(1002), std::vector<OSStatus>{0});
    EXPECT_NE(stat(Remote("up/extra").c_str(), &st), 0);
    ASSERT_EQ(stat(Remote("up").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, folder);
    vltest::WriteWholeFile(Remote("up/extra"), "extra");
    EXPECT_EQ(upload(1004), std::vector<OSStatus>{-128});
    EXPECT_EQ(stat(Remote("up/extra").c_str(), &st), 0);
    SetPrefString(String255("DEFAULT"), String255("IgnoreInTransfers"), String255(""));
}

// Answers the next overwrite question with its button ('Over' n), ticking
// apply to all first when asked to; notes the window's message.
void AnswerOverwrite(SInt32 button, bool tick, std::vector<std::string>& asked) {
    AnswerNextWait([=, &asked](QWidget*, WindowRef window) {
        auto click = [&](SInt32 id) {
            ControlID cid{kOverwriteControlSignature, id};
            ControlRef control = nullptr;
            GetControlByID(window, &cid, &control);
            auto* widget = qobject_cast<QAbstractButton*>(ControlWidgetOf(control));
            ASSERT_NE(widget, nullptr) << id;
            widget->click();
        };
        ControlID message{kOverwriteControlSignature, 6};
        ControlRef text = nullptr;
        GetControlByID(window, &message, &text);
        auto* label = qobject_cast<QLabel*>(ControlWidgetOf(text));
        asked.push_back(label == nullptr ? "" : label->text().toStdString());
        if (tick)
            click(5);
        click(button);
    });
}

// The upload modes that ask: the question's answer decides, and an answer
// for all holds for the rest of the worker's items without a question.
TEST_F(ItemOperationsLive, AnAskedUploadFollowsTheAnswerAndAnAnswerForAllHoldsForTheRun) {
    UseTestAppearance();
    SInt32 code = 0;
    ASSERT_EQ(StartButtonShortcuts(code), noErr);
    // No mode in the requests: the host's modes, unset, ask.
    auto send = [&](const std::string& name) {
        const FileSpec source = LocalItem(name);
        AppleEvent e = Item('Stor', name, &source);
        return Send(e, true);
    };
    auto run = [&](const std::vector<std::string>& names) {
        std::vector<SInt16> ids;
        for (const std::string& name : names)
            ids.push_back(send(name));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto done = [&] {
            for (SInt16 id : ids)
                if (!Answered(id))
                    return false;
            return CountWorkers() == 0;
        };
        while (!done() && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        std::vector<OSStatus> results;
        for (SInt16 id : ids)
            results.push_back(Results(id).empty() ? 1 : Results(id).front());
        return results;
    };
    std::vector<std::string> asked;
    struct stat st;
    // The host's ignore pattern is empty, as it is unless set: nothing is
    // left home.
    SetPrefString(String255("DEFAULT"), String255("IgnoreInTransfers"), String255(""));
    // The sessions ask about an existing file through its window, as the
    // program's prompt windows have them do.
    SetOverwriteQuestion([](Boolean canResume, const SafeString& name, const OverwriteFacts& facts,
                            OverwriteMode& mode, Boolean& all) {
        SInt32 choice = kOverwriteChoiceNone;
        if (!AskOverwriteFile(canResume, name, choice, all, &facts))
            return Boolean(false);
        mode = OverwriteMode(choice);
        return Boolean(true);
    });

    // A folder that exists: skip, merge, then replace (emptied, kept).
    Shell("mkdir -p " + vltest::ShellQuoted(Local("up")) + " " + vltest::ShellQuoted(Remote("up")));
    vltest::WriteWholeFile(Local("up/new"), "new");
    vltest::WriteWholeFile(Remote("up/extra"), "extra");
    AnswerOverwrite(4, false, asked);
    EXPECT_EQ(run({"up"}), std::vector<OSStatus>{-128});
    EXPECT_NE(stat(Remote("up/new").c_str(), &st), 0);
    AnswerOverwrite(3, false, asked);
    EXPECT_EQ(run({"up"}), std::vector<OSStatus>{0});
    EXPECT_EQ(vltest::ReadWholeFile(Remote("up/new")), "new");
    EXPECT_EQ(stat(Remote("up/extra").c_str(), &st), 0);
    AnswerOverwrite(1, false, asked);
    EXPECT_EQ(run({"up"}), std::vector<OSStatus>{0});
    EXPECT_NE(stat(Remote("up/extra").c_str(), &st), 0);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0].find("A folder “up” already exists"), std::string::npos) << asked[0];

    // Files that exist: skip without apply to all asks the next item again;
    // overwrite for all answers the rest of the run.
    for (const char* name : {"f1", "f2", "f3"}) {
        vltest::WriteWholeFile(Local(name), "new");
        vltest::WriteWholeFile(Remote(name), "old");
    }
    asked.clear();
    AnswerOverwrite(4, false, asked);
    AnswerOverwrite(1, true, asked);
    EXPECT_EQ(run({"f1", "f2", "f3"}), (std::vector<OSStatus>{-128, 0, 0}));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(vltest::ReadWholeFile(Remote("f1")), "old");
    EXPECT_EQ(vltest::ReadWholeFile(Remote("f2")), "new");
    EXPECT_EQ(vltest::ReadWholeFile(Remote("f3")), "new");
    EXPECT_EQ(PendingAnswers(), 0u);
    ClearAnswers();
    SetOverwriteQuestion(nullptr);
}

// A copy on the server as large as the file or larger, or one older than
// the file's last change, is no start of it: the question offers no resume.
// Return (the default, Overwrite) puts the local file there in every case.
TEST_F(ItemOperationsLive, ResumeIsOfferedOnlyOverAShorterCopyAndLeavesTheLocalFileThere) {
    UseTestAppearance();
    SInt32 code = 0;
    ASSERT_EQ(StartButtonShortcuts(code), noErr);
    SetOverwriteQuestion([](Boolean canResume, const SafeString& name, const OverwriteFacts& facts,
                            OverwriteMode& mode, Boolean& all) {
        SInt32 choice = kOverwriteChoiceNone;
        if (!AskOverwriteFile(canResume, name, choice, all, &facts))
            return Boolean(false);
        mode = OverwriteMode(choice);
        return Boolean(true);
    });
    const std::string local = vltest::RandomBytes(100000, 3);
    vltest::WriteWholeFile(Local("up.bin"), local);
    const struct Case {
        const char* what;
        std::string server;
        bool offered;
        bool older = false; // the server's copy dates from before the file's change
    } cases[] = {
        {"a larger copy", vltest::RandomBytes(150000, 4), false},
        {"a copy as large", vltest::RandomBytes(100000, 5), false},
        {"a shorter copy, the file's start", local.substr(0, 40000), true},
        {"a shorter, older copy with other bytes", vltest::RandomBytes(20000, 6), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vltest::WriteWholeFile(Remote("up.bin"), c.server);
        if (c.older) {
            struct stat made {};
            ASSERT_EQ(stat(Local("up.bin").c_str(), &made), 0);
            const struct timeval hourBefore[2] = {{made.st_mtime - 3600, 0}, {made.st_mtime - 3600, 0}};
            ASSERT_EQ(utimes(Remote("up.bin").c_str(), hourBefore), 0);
        }
        bool resumeShown = false;
        AnswerNextWait([&](QWidget* waiting, WindowRef window) {
            ControlID resume{kOverwriteControlSignature, 2};
            ControlRef control = nullptr;
            GetControlByID(window, &resume, &control);
            resumeShown = control != nullptr;
            QTest::keyClick(waiting, Qt::Key_Return);
        });
        const FileSpec source = LocalItem("up.bin");
        AppleEvent e = Item('Stor', "up.bin", &source);
        EXPECT_EQ(Run(e), std::vector<OSStatus>{noErr});
        EXPECT_EQ(resumeShown, c.offered);
        EXPECT_TRUE(vltest::ReadWholeFile(Remote("up.bin")) == local) << "the server holds another file";
    }
    EXPECT_EQ(PendingAnswers(), 0u);
    ClearAnswers();
    SetOverwriteQuestion(nullptr);
}

SInt64 gSize = -1;
void KeepSize(void*, SInt16, OSStatus result, void*, void* extra) {
    if (result == noErr && extra != nullptr)
        gSize = *static_cast<SInt64*>(extra);
}

TEST_F(ItemOperationsLive, AFoldersSizeIsTheSumOfItsFiles) {
    vltest::MakeTestTree(Remote("sized"));
    AppleEvent e = Item('CalS', "sized/");
    RegisterCallback(nullptr, GetEventReturnID(e), 0, KeepSize, nullptr);
    gSize = -1;
    ASSERT_EQ(SendActionEventToSelf(e), noErr);
    MyAEDisposeDesc(e);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(gSize >= 0 && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.005);
    const std::string expected = Shell("cd " + vltest::ShellQuoted(Remote("sized")) +
                                       " && find . -type f -printf '%s\\n' | awk '{t += $1} END {print t}'");
    EXPECT_EQ(std::to_string(gSize) + "\n", expected);
}

String255 gCopyName;
void KeepCopyName(void*, SInt16, OSStatus result, void*, void* extra) {
    if (result == noErr && extra != nullptr)
        gCopyName = *static_cast<String255*>(extra);
}

TEST_F(ItemOperationsLive, ADuplicateTakesTheFirstFreeNameOfTheTemplatesAndCopiesFoldersWhole) {
    SetPrefString(String255("DEFAULT"), String255("DuplicateFileName"), String255("^1 copy^2"));
    SetPrefString(String255("DEFAULT"), String255("DuplicateFileNameWithIndex"), String255("^1 copy ^3^2"));
    vltest::WriteWholeFile(Remote("report.txt"), vltest::RandomBytes(5000));
    vltest::WriteWholeFile(Remote("report copy.txt"), "taken");
    vltest::MakeTestTree(Remote("tree"));
    struct Case {
        std::string source, copy;
    };
    for (const Case& c : {Case{"report.txt", "report copy 1.txt"}, Case{"tree/", "tree copy"}}) {
        AppleEvent e = Item('Dupl', c.source);
        RegisterCallback(nullptr, GetEventReturnID(e), 0, KeepCopyName, nullptr);
        gCopyName = "";
        ASSERT_EQ(SendActionEventToSelf(e), noErr);
        MyAEDisposeDesc(e);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(!gCopyName.Empty() && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        EXPECT_EQ(gCopyName.Str(), c.copy);
        int status = 0;
        // A link is not copied.
        const std::string diff =
            vltest::RunCommand("diff -r -x 'link to file' " + vltest::ShellQuoted(Remote(c.source)) + " " +
                                   vltest::ShellQuoted(Remote(c.copy)),
                               status);
        EXPECT_EQ(status, 0) << diff;
        struct stat st;
        EXPECT_NE(lstat(Remote(c.copy + "/link to file").c_str(), &st), 0);
    }
}

// What a tree may hold besides files and folders never moves: a folder
// download leaves out links (one to /dev/zero would fill the disk) and the
// server's devices and named pipes, and says so; a folder upload leaves out
// local links, named pipes (whose open would hold the program until a
// writer came) and sockets, sends the rest and says so; a single download
// of a device, or upload of a named pipe, fails at once.
TEST_F(ItemOperationsLive, LinksPipesAndDevicesAreNeverFetchedNorSent) {
    Shell("mkdir -p " + vltest::ShellQuoted(Remote("odd/sub")) + " " +
          vltest::ShellQuoted(Remote("elsewhere")));
    vltest::WriteWholeFile(Remote("odd/plain"), "plain");
    vltest::WriteWholeFile(Remote("odd/sub/inner"), "inner");
    vltest::WriteWholeFile(Remote("elsewhere/secret"), "secret");
    ASSERT_EQ(symlink("/dev/zero", Remote("odd/zero").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", Remote("odd/sub/away").c_str()), 0);
    ASSERT_EQ(mkfifo(Remote("odd/pipe").c_str(), 0644), 0);
    // A device node of its own needs root; the link to /dev/zero stands for
    // one everywhere.
    if (geteuid() == 0) {
        ASSERT_EQ(mknod(Remote("odd/zero device").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
    }
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Item('Ftch', "odd/", &target);
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{-900054});
    EXPECT_EQ(Shell("cd " + vltest::ShellQuoted(Local("down")) + " && find . | sort"),
              ".\n./plain\n./sub\n./sub/inner\n");
    const FileSpec zero = LocalItem("zero");
    AppleEvent fetchZero = Item('Ftch', geteuid() == 0 ? "odd/zero device" : "odd/zero", &zero);
    EXPECT_EQ(Run(fetchZero), std::vector<OSStatus>{notAFileErr});
    struct stat st;
    EXPECT_TRUE(lstat(Local("zero").c_str(), &st) != 0 || st.st_size == 0);

    Shell("mkdir -p " + vltest::ShellQuoted(Local("up/sub")));
    vltest::WriteWholeFile(Local("up/plain"), "plain");
    vltest::WriteWholeFile(Local("up/sub/inner"), "inner");
    ASSERT_EQ(symlink("plain", Local("up/to plain").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Local("up/dangling").c_str()), 0);
    ASSERT_EQ(symlink("/etc", Local("up/sub/to etc").c_str()), 0);
    ASSERT_EQ(mkfifo(Local("up/pipe").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Relative, as the folder's path may not fit a socket's address.
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(Local("up/sub"));
    std::strcpy(address.sun_path, "sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::current_path(here);
    const FileSpec source = LocalItem("up");
    AppleEvent store = Item('Stor', "up", &source);
    EXPECT_EQ(Run(store), std::vector<OSStatus>{-900054});
    close(sock);
    EXPECT_EQ(Shell("cd " + vltest::ShellQuoted(Remote("up")) + " && find . | sort"),
              ".\n./plain\n./sub\n./sub/inner\n");
    FileSpec pipe;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(Local("up/pipe")), pipe, isFolder), noErr);
    AppleEvent storePipe = Item('Stor', "pipe", &pipe);
    EXPECT_EQ(Run(storePipe), std::vector<OSStatus>{notAFileErr});
    EXPECT_NE(lstat(Remote("pipe").c_str(), &st), 0);
}

// A recursive removal whose item is a link to a folder takes the link
// alone, over SFTP and the remote helper: what it points at stays, though
// the removal was asked for the link with a "/" after it.
TEST_F(ItemOperationsLive, ARecursiveRemovalOfALinkToAFolderTakesTheLinkAlone) {
    Shell("mkdir -p " + vltest::ShellQuoted(Remote("target/inner")));
    vltest::WriteWholeFile(Remote("target/kept"), "kept");
    for (ProtocolKind protocol : {kProtocolSFTP, kProtocolVFTP}) {
        SCOPED_TRACE(protocol);
        ASSERT_EQ(symlink("target", Remote("link").c_str()), 0);
        AppleEvent remove = Item('Rmve', "link/", nullptr, protocol);
        PutBooleanParam(remove, keyActionRecursive, true);
        EXPECT_EQ(Run(remove), std::vector<OSStatus>{0});
        struct stat st;
        EXPECT_NE(lstat(Remote("link").c_str(), &st), 0);
        EXPECT_EQ(vltest::ReadWholeFile(Remote("target/kept")), "kept");
        EXPECT_EQ(stat(Remote("target/inner").c_str(), &st), 0);
        // A link inside a folder removed whole goes as the link.
        Shell("mkdir " + vltest::ShellQuoted(Remote("holder")));
        ASSERT_EQ(symlink("../target", Remote("holder/link").c_str()), 0);
        AppleEvent holder = Item('Rmve', "holder/", nullptr, protocol);
        PutBooleanParam(holder, keyActionRecursive, true);
        EXPECT_EQ(Run(holder), std::vector<OSStatus>{0});
        EXPECT_NE(lstat(Remote("holder").c_str(), &st), 0);
        EXPECT_EQ(vltest::ReadWholeFile(Remote("target/kept")), "kept");
    }
    // A folder itself still goes whole.
    AppleEvent remove = Item('Rmve', "target/", nullptr, kProtocolVFTP);
    PutBooleanParam(remove, keyActionRecursive, true);
    EXPECT_EQ(Run(remove), std::vector<OSStatus>{0});
    struct stat st;
    EXPECT_NE(lstat(Remote("target").c_str(), &st), 0);
}

// A tree whose names are the server's bytes in two encodings comes down
// whole: an NFD name and names that are no UTF-8 (more than three, which
// would end the run were they misread) each reach the server as listed.
TEST_F(ItemOperationsLive, NamesInAnyEncodingComeDownAsTheServerListsThem) {
    const std::vector<std::string> names = {"cafe\xCC\x81", "caf\xE9",    "na\xEFve",
                                            "\xFC\xE4",     "gr\xF6\xDF", "plain"};
    Shell("mkdir " + vltest::ShellQuoted(Remote("names")));
    std::string expected;
    for (const std::string& name : names) {
        vltest::WriteWholeFile(Remote("names/" + name), "<" + name + ">");
        expected += "<" + name + ">";
    }
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Item('Ftch', "names/", &target);
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{0});
    std::vector<std::string> contents;
    for (const auto& e : std::filesystem::directory_iterator(Local("down")))
        contents.push_back(vltest::ReadWholeFile(e.path().string()));
    std::sort(contents.begin(), contents.end());
    std::string got;
    for (const std::string& c : contents)
        got += c;
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    expected.clear();
    for (const std::string& name : sortedNames)
        expected += "<" + name + ">";
    EXPECT_EQ(got, expected);
    // The NFD name is the server's, byte for byte.
    EXPECT_EQ(vltest::ReadWholeFile(Local("down/cafe\xCC\x81")), "<cafe\xCC\x81>");
}

// A copy from vsftpd to sshd comes down into a temporary folder of its own
// and goes up whole from there; the temporary folder goes afterwards.
TEST_F(ItemOperationsLive, ACopyFromAnFTPServerToAnSFTPServerLandsWholeAndLeavesNoTemporary) {
    if (access("/usr/sbin/vsftpd", X_OK) != 0)
        GTEST_SKIP() << "no vsftpd";
    SInt32 code = 0;
    ASSERT_EQ(ControlConnectionStartup(code), noErr);
    ASSERT_EQ(LoadLoginScript(), noErr);
    ASSERT_EQ(HostSettingsStartup(code), noErr);
    SetPrefBoolean(String255("DEFAULT"), String255("FTPTLSNotForAnonymous"), false);
    SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 1);
    SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
    InstallFTPSessionBody();
    ftptest::LiveFTPServer ftp;
    ASSERT_EQ(ftp.Start(ftptest::LiveFTPServer::kVsftpd, false), "");
    const std::string tree = ftp.root + "/pub/tree";
    vltest::MakeTestTree(tree);
    Shell("rm -f " + vltest::ShellQuoted(tree + "/link to file") + " && chmod -R a+rX " +
          vltest::ShellQuoted(tree));
    vltest::WriteWholeFile(ftp.root + "/pub/single.bin", vltest::RandomBytes(200000, 3));
    SInt16 volume = 0;
    UInt32 dirID = 0;
    ASSERT_EQ(FindTemporaryFolder(volume, dirID), noErr);
    FileSpec temporary;
    ASSERT_EQ(MakeFolderFileSpec(volume, dirID, temporary), noErr);
    char temporaryPath[1024];
    ASSERT_EQ(FileRefToPath(temporary, temporaryPath), noErr);
    const std::string before = Shell("ls -A " + vltest::ShellQuoted(temporaryPath));

    const std::string ftpHost = "127.0.0.1:" + std::to_string(ftp.port);
    String2502 destination;
    BuildURL(destination, kProtocolSFTP, kActionLI, String255("127.0.0.1:" + std::to_string(port_)),
             String2502("/" + Remote("")), String255(gUser), String255(""), kURLPasswordMode);
    for (const auto& [name, action] :
         {std::pair<std::string, ActionKind>{"tree", kActionLI}, {"single.bin", kActionDN}}) {
        FileInfo entry{};
        entry.protocol = kProtocolFTP;
        entry.action = action;
        entry.host = ftpHost;
        entry.name = name;
        // vsftpd, run as the test's user, serves the file system's paths.
        entry.path = ftp.root + "/pub/" + name + (action == kActionLI ? "/" : "");
        const SInt16 id = SendCopyRequest(entry, destination);
        ASSERT_GT(id, -1);
        RegisterCallback(nullptr, id, 0, vltest::RecordCallback, nullptr);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(Answered(id) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(Results(id), std::vector<OSStatus>{0}) << name;
    }
    const auto digests = [&](const std::string& top) {
        return Shell("cd " + vltest::ShellQuoted(top) +
                     " && find . -type f | LC_ALL=C sort | xargs -d '\\n' sha256sum");
    };
    EXPECT_EQ(digests(Remote("tree")), digests(tree));
    EXPECT_EQ(Shell("find " + vltest::ShellQuoted(Remote("tree")) + " -type d | wc -l"),
              Shell("find " + vltest::ShellQuoted(tree) + " -type d | wc -l"))
        << "empty folders too";
    EXPECT_EQ(Shell("sha256sum < " + vltest::ShellQuoted(Remote("single.bin"))),
              Shell("sha256sum < " + vltest::ShellQuoted(ftp.root + "/pub/single.bin")));
    EXPECT_EQ(Shell("ls -A " + vltest::ShellQuoted(temporaryPath)), before) << "no temporary item is left";
    ftp.Stop();
    HostSettingsShutdown();
    DisposeLoginScript();
}

// A plug-in command runs its own plug-in's script on the server, shows its
// output when the command asks for a window (and only then), and the
// folder's listing follows; two plug-ins that name a command alike each run
// their own script on one connection.
TEST_F(ItemOperationsLive, APluginCommandShowsItsOutputAndEachPluginRunsItsOwnScript) {
    FileSpec folder;
    ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Plug', true, folder), noErr);
    char plugins[1024];
    ASSERT_EQ(FileRefToPath(folder, plugins), noErr);
    const auto make = [&](const std::string& bundle, const std::string& text, bool window) {
        Shell("mkdir -p " + vltest::ShellQuoted(std::string(plugins) + "/" + bundle + "/Scripts"));
        vltest::WriteWholeFile(std::string(plugins) + "/" + bundle + "/Info.plist",
                               R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>VLPluginName</key><string>)" + bundle +
                                   R"(</string><key>VLPluginCommands</key><dict>
<key>org.example.where</key><dict><key>VLPluginCommandName</key><string>Where</string>
<key>VLPluginCommandScriptName</key><string>where.pl</string>
<key>VLPluginCommandDisplayOutput</key>)" +
                                   (window ? "<true/>" : "<false/>") + R"(</dict></dict></dict></plist>)");
        vltest::WriteWholeFile(std::string(plugins) + "/" + bundle + "/Scripts/where.pl",
                               "sub org_example_where { '" + text + " ' . join(',', @_) }\n");
        return std::string(plugins) + "/" + bundle;
    };
    const std::string a = make("A.vlplugin", "from A", true);
    const std::string b = make("B.vlplugin", "from B", false);
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);
    ASSERT_EQ(CreateTranscriptQueue(code), noErr);
    gOutputWindows.clear();
    Shell("mkdir -p " + vltest::ShellQuoted(Remote("work")) + " && touch " +
          vltest::ShellQuoted(Remote("work/f 1")));

    const std::string host = "127.0.0.1:" + std::to_string(port_);
    std::string transcript;
    for (const std::string& plugin : {a, b, a}) {
        AEDescList paths;
        ASSERT_EQ(AECreateList(nullptr, 0, false, &paths), noErr);
        AppendTextToList(paths, String2502("/" + Remote("work/f 1")));
        CFStringRef path = CFStringCreateWithCString(nullptr, plugin.c_str(), kCFStringEncodingUTF8);
        const SInt16 id =
            SendPluginCommandRequest(String255(host), String2502("/" + Remote("work/")), String255(gUser),
                                     String255(""), CFSTR("org.example.where"), paths, path);
        CFRelease(path);
        MyAEDisposeDesc(paths);
        ASSERT_GT(id, -1);
        RegisterCallback(nullptr, id, 0, vltest::RecordCallback, nullptr);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(Answered(id) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(Results(id), std::vector<OSStatus>{0}) << plugin;
        void* block = nullptr;
        SInt32 count = 0;
        while (TakeTranscriptBlock(block, count)) {
            transcript.append(static_cast<const char*>(block), size_t(count));
            FreeTranscriptBlock(block);
        }
    }
    const std::string argument = "/" + Remote("work/f 1");
    const std::vector<std::pair<std::string, std::string>> windows = {{"Where Output", "from A " + argument},
                                                                      {"Where Output", "from A " + argument}};
    EXPECT_EQ(gOutputWindows, windows) << "B's command asks for no window";
    EXPECT_NE(transcript.find("from B " + argument), std::string::npos) << transcript;
    // The listing after each command reached the open listings.
    DeliverItemChangeNotices();
    PluginsShutdown();
    DeleteTranscriptQueue();
    Shell("rm -rf " + vltest::ShellQuoted(plugins));
}

} // namespace

namespace {

// A mirror run's report: one line per action, "action path".
// The mirror modules, with mirrors that delete what the other side lacks,
// for the length of a test.
struct DeletingMirrors {
    DeletingMirrors() {
        SInt32 code = 0;
        EXPECT_EQ(MirrorFolderLocksStartup(code), noErr);
        EXPECT_EQ(MirrorCacheStartup(code), noErr);
        EXPECT_EQ(MirrorReportsStartup(code), noErr);
        SetPrefBoolean(String255("DEFAULT"), String255("MirrorDeleteFiles"), true);
    }
    ~DeletingMirrors() {
        SetPrefString(String255("DEFAULT"), String255("MirrorDeleteFiles"), String2502());
        MirrorReportsShutdown();
        MirrorCacheShutdown();
        MirrorFolderLocksShutdown();
    }
};

std::vector<std::string> MirrorReportLines(SInt16 id) {
    std::vector<std::string> lines;
    if (CFDictionaryRef report = FindMirrorReport(id))
        ReadMirrorReportActions(report, 0, 1 << 30, [&](SInt32 a, const std::string&, const std::string& p) {
            lines.push_back(std::to_string(a) + " " + p);
        });
    return lines;
}

} // namespace

TEST_F(ItemOperationsLive, MirrorsDownUpAndBothWaysOverSFTPLeaveTheTreesEqual) {
    // The file deleted here goes there too: mirrors may delete.
    const DeletingMirrors mirrors;
    const std::string site = Remote("site"), local = Local("mirror");
    Shell("mkdir -p " + vltest::ShellQuoted(site + "/a/b") + " " + vltest::ShellQuoted(local));
    for (int i = 0; i < 6; ++i)
        vltest::WriteWholeFile(site + (i % 2 ? "/a/b/" : "/a/") + "f" + std::to_string(i),
                               vltest::RandomBytes(size_t(5000 * i + 1), unsigned(i)));
    auto mirror = [&](AEEventID id, bool dryRun) {
        const FileSpec target = LocalItem("mirror");
        AppleEvent e = Item(id, "site/", &target);
        PutBooleanParam(e, keyActionDryRun, dryRun);
        const SInt16 returnID = GetEventReturnID(e);
        EXPECT_EQ(Run(e), std::vector<OSStatus>{0});
        return MirrorReportLines(returnID);
    };
    auto same = [&] {
        int status = 0;
        const std::string out =
            vltest::RunCommand("diff -r -x .VarnlodeMirrorCacheData " + vltest::ShellQuoted(site) + " " +
                                   vltest::ShellQuoted(local),
                               status);
        EXPECT_EQ(status, 0) << out;
    };
    const auto planned = mirror('MGet', true);
    EXPECT_EQ(Shell("ls -A " + vltest::ShellQuoted(local)), "");
    EXPECT_EQ(mirror('MGet', false), planned);
    EXPECT_EQ(planned.size(), 8u);
    same();
    vltest::WriteWholeFile(local + "/a/up", "up");
    ASSERT_EQ(unlink((local + "/a/b/f1").c_str()), 0);
    mirror('MPut', false);
    same();
    vltest::WriteWholeFile(site + "/down", "down");
    vltest::WriteWholeFile(local + "/a/b/here", "here");
    mirror('FMir', false);
    same();
    EXPECT_TRUE(mirror('FMir', false).empty());
}

// Random requests in one reused session over SFTP and over the remote
// helper, each checked against the server's folder on disk.
TEST_F(ItemOperationsLive, ARandomWalkOfRequestsInOneSessionMatchesTheServersDisk) {
    const DeletingMirrors mirrors;
    for (ProtocolKind protocol : {kProtocolSFTP, kProtocolVFTP}) {
        SCOPED_TRACE(protocol);
        Shell("rm -rf " + vltest::ShellQuoted(Remote("walk")) + " && mkdir -p " +
              vltest::ShellQuoted(Remote("walk/pub/sub")));
        vltest::WriteWholeFile(Remote("walk/r1.txt"), "root one");
        vltest::WriteWholeFile(Remote("walk/pub/a.txt"), "pub's");
        vltest::WriteWholeFile(Remote("walk/pub/sub/b.txt"), "sub's");
        // Each walk names its local files afresh from 1.
        Shell("find " + vltest::ShellQuoted(folder_) + " -mindepth 1 -delete");
        vltest::SessionWalk walk;
        walk.root = Remote("walk");
        walk.local = folder_;
        walk.defaultSteps = 150;
        walk.localItem = [this](const std::string& item) { return LocalItem(item); };
        walk.run = [this, protocol](AEEventID id, const std::string& remote, const FileSpec* item,
                                    const std::function<void(AppleEvent&)>& dress) {
            AppleEvent e = Item(id, "walk/" + remote, item, protocol);
            dress(e);
            return Run(e);
        };
        walk.Walk(protocol == kProtocolSFTP ? "sftp" : "remote helper");
        if (HasFailure())
            break;
    }
}
