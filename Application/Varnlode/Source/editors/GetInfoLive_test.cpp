// The Get Info window against sshd on 127.0.0.1: its Name and Permissions
// panes send their requests through the whole action pipeline over SFTP,
// and the server's disk (this machine's) shows what they did.
#include "AppleEvents/AERemote.h"
#include "CoreFoundation/CFArray.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestServers.h"
#include "TestSupport/KeyringSession.h"
#include "core/MyCFUtilities.h"
#include "core/ServerFlags.h"
#include "editors/GetInfoPanes.h"
#include "editors/GetInfoTestSupport.h"
#include "editors/GetInfoWindow.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/PromptWindows.h"
#include "protocols/listing/MyIcons.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHLauncher.h"
#include "protocols/ssh/SSHPrompts.h"
#include "toolkit/MyEditText.h"
#include "toolkit/modelviews/PermissionsView.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

using vltest::ActionPipelineTest;

// Each test gets its own sshd, run from a scratch folder shared by the suite. An empty gFolder
// means that no sshd was found, and the set-up and tear-down methods return early on it.
class GetInfoLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        // Leaves gFolder empty without failing; SetUp then reports each test as skipped.
        if (access("/usr/sbin/sshd", X_OK) != 0)
            return;
        ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-getinfo", gFolder, gUser));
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
        ASSERT_TRUE(vltest::RegisterGetInfoModules());
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        // Passes the scratch configuration to ssh through its -F option. Only the second string is
        // created here, so only that one is released, and the array holds its own references to
        // both.
        CFStringRef items[] = {
            CFSTR("-F"),
            CFStringCreateWithCString(nullptr, (gFolder + "/ssh.conf").c_str(), kCFStringEncodingUTF8)};
        CFArrayRef array =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
        SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
        CFRelease(array);
        CFRelease(items[1]);
        InstallSFTPSessionBody();
        port_ = vltest::FreePort();
        // internal-sftp is served by sshd itself, so no separate SFTP server program is needed.
        server_ = vltest::StartSSHD(gFolder,
                                    vltest::SSHDConfigHead(gFolder, port_) + "Subsystem sftp internal-sftp\n",
                                    gFolder + "/sshd.log");
        ASSERT_GT(server_, 0);
        // Without this wait the first connection could come before the server listens and be
        // refused.
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_));
        const std::string key = vltest::ReadWholeFile(gFolder + "/host_key.pub");
        const std::string known = std::string(std::getenv("HOME")) + "/.ssh";
        mkdir(known.c_str(), 0700);
        // known_hosts names a host on a port other than 22 as [host]:port. The entry is written
        // for each test because the port is picked anew.
        vltest::WriteWholeFile(known + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + key);
        // Both panes have to start open: a folded one takes its content out of the view tree, and
        // Control below searches only the window's tree.
        for (const char* key : {"GetInfoNameExpanded", "GetInfoPermissionsExpanded"})
            SetPrefBoolean(String255("DEFAULT"), String255(key), true);
    }
    void TearDown() override {
        // Tear-down also runs after a skipped set-up, when there is nothing to take down.
        if (gFolder.empty())
            return;
        // Each Destroy is expected to shorten the list, so index 0 is taken until none is left.
        // The windows go first, while the pipeline their panes send through still exists.
        while (CountGetInfoWindows() > 0)
            GetInfoWindowAt(0)->Destroy();
        ActionPipelineTest::TearDown();
        vltest::StopServer(server_);
        SSHLauncherShutdown();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        CFStringRef name = vltest::CFStr("SSHExtraArguments");
        // A null value removes the preference, so the ssh arguments do not outlast the test.
        CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(name);
        // The served home folder is made anew and empty, so that files of one test are not found
        // by the next.
        vltest::RunCommand("rm -rf " + vltest::ShellQuoted(gFolder + "/home") + " && mkdir -m 755 " +
                               vltest::ShellQuoted(gFolder + "/home"),
                           status_);
    }

    // A file made on the server by the pipeline, its mode set there.
    void MakeRemoteFile(const std::string& name, const char* mode) {
        // Creating comes first, because the mode can only be set on a file that exists; only the
        // second request carries the mode text.
        for (AEEventID id : {AEEventID('Crte'), AEEventID('SFPm')}) {
            AppleEvent e = Request(id, "/" + Remote(name));
            PutTextParam(e, keyActionHost, String255(Host()));
            PutTextParam(e, keyActionUser, String255(gUser));
            PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolSFTP));
            if (id == 'SFPm')
                PutTextParam(e, keyActionPermissions, String255(mode));
            const SInt16 sent = Send(e, true);
            // Waits for the workers to finish as well as for the answer, so that the next request
            // starts on an idle pipeline.
            vltest::RunLoopUntil([&] { return Answered(sent) && CountWorkers() == 0; });
            // Exactly one result, and that one zero, counts as success.
            ASSERT_EQ(Results(sent), std::vector<OSStatus>{0}) << name;
        }
    }
    // The item as a listing of the server shows it.
    FileInfo Listed(const std::string& name, UInt32 mode) {
        // Filled in by hand and not read from the server, so that a test can give a mode other
        // than the real one, such as kFileInfoNoPermissions for a file that is 0600.
        FileInfo info;
        InitFileInfo(info);
        info.protocol = kProtocolSFTP;
        info.action = kActionDN;
        info.host = String255(Host());
        info.user = String255(gUser);
        info.path = String2502("/" + Remote(name));
        info.name = String255(name);
        info.size = 0;
        info.permissions = mode;
        return info;
    }
    GetInfoWindow* Open(const FileInfo& item) {
        FileInfoCollection* items = FileInfoCollection::New();
        items->AddFileInfo(item);
        GetInfoDisplay(items);
        // Takes the last window in the list to be the one just opened.
        return GetInfoWindowAt(CountGetInfoWindows() - 1);
    }
    static HIViewRef Control(GetInfoWindow* window, OSType signature, SInt32 id) {
        HIViewRef control = nullptr;
        HIViewFindByID(HIViewGetRoot(window->GetWindowRef()), HIViewID{signature, id}, &control);
        return control;
    }
    // Goes straight to the pane's handler, past the buttons and their enabled state, so a command
    // can be given whatever the controls allow.
    static void Command(GIView* pane, MenuCommand command) {
        HICommandExtended c{};
        c.commandID = command;
        pane->HandleCommand(c, 0, 0);
    }
    // Live servers under a loaded machine: a minute at most.
    template <class F> static bool Await(F done) {
        // Answers arrive through the event loop, so it is run in slices of 5 ms until the
        // condition holds and no worker is left. When time runs out the condition is asked once
        // more and false fails the test, which therefore cannot hang here.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(done() && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        DeliverItemChangeNotices();
        return done();
    }
    static UInt32 ModeOnDisk(const std::string& name) {
        struct stat st {};
        // Real modes are masked to 07777, so 0xFFFFFFFF cannot be one and stands for a file that
        // is not there.
        return stat(Remote(name).c_str(), &st) == 0 ? UInt32(st.st_mode & 07777) : 0xFFFFFFFFu;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    static std::string Remote(const std::string& name) { return gFolder + "/home/" + name; }

    static std::string gFolder, gUser;
    pid_t server_ = -1;
    int port_ = 0;
    int status_ = 0;
};
std::string GetInfoLive::gFolder, GetInfoLive::gUser;

// A change of permissions and a rename made in the window reach the
// server's disk, and the window shows the renamed item.
TEST_F(GetInfoLive, TheWindowChangesTheModeAndTheNameOnTheServer) {
    ASSERT_NO_FATAL_FAILURE(MakeRemoteFile("plain.txt", "600"));
    ASSERT_EQ(ModeOnDisk("plain.txt"), 0600u);
    GetInfoWindow* window = Open(Listed("plain.txt", 0600));
    auto* permissions = static_cast<GIPermissionsView*>(window->Pane(10));
    ASSERT_NE(permissions, nullptr);
    HIViewRef editor = Control(window, 'GIpe', 1);
    // Before anything is changed, the editor must show the mode the item came with.
    EXPECT_EQ(PermissionsViewGetPermissions(editor), 0600u);
    // The user lets the group read it.
    PermissionsViewSetPermissions(editor, 0640);
    Command(permissions, 'Pmst');
    // The pending count is back at zero after a refusal too, so the mode on disk is what proves
    // the change.
    ASSERT_TRUE(Await([&] { return permissions->PendingRequests() == 0; }));
    EXPECT_EQ(ModeOnDisk("plain.txt"), 0640u);

    auto* name = static_cast<GINameView*>(window->Pane(2));
    ASSERT_NE(name, nullptr);
    HIViewRef field = Control(window, 'Gnam', 1);
    SetControlTextString(field, String255("renamed file.txt"));
    Command(name, 'Gnrn');
    // Rename disables the field and its completion enables it again, so this waits for the answer.
    // A refused rename would enable it as well, hence the checks on disk that follow.
    ASSERT_TRUE(Await([&] { return IsControlEnabled(field); }));
    // The old name must be gone and the new one must carry the 0640 set before, which a newly made
    // file would not be sure to have.
    EXPECT_EQ(ModeOnDisk("plain.txt"), 0xFFFFFFFFu);
    EXPECT_EQ(ModeOnDisk("renamed file.txt"), 0640u);
    FileInfo shown;
    // Await has delivered the change notices by now, so the window's own collection is expected to
    // hold the new name.
    window->Items()->GetFileInfo(1, shown);
    EXPECT_EQ(shown.name.Str(), "renamed file.txt");
}

// A 600 file whose mode the listing could not read stays 600, whatever the
// user leaves undecided; only a mode set in full is sent.
TEST_F(GetInfoLive, AModeThePanelCannotReadStaysAsItIs) {
    ASSERT_NO_FATAL_FAILURE(MakeRemoteFile("secret.txt", "600"));
    GetInfoWindow* window = Open(Listed("secret.txt", kFileInfoNoPermissions));
    auto* permissions = static_cast<GIPermissionsView*>(window->Pane(10));
    ASSERT_NE(permissions, nullptr);
    HIViewRef editor = Control(window, 'GIpe', 1);
    // An unknown mode leaves all nine bits undecided, which is 0777 in the mixed mask.
    EXPECT_EQ(PermissionsViewGetMixed(editor), 0777u);
    Command(permissions, 'Pmst'); // applied untouched
    PermissionsViewSetPermissions(editor, 0020);
    // 0757 is 0777 without 0020: group write is decided and the other eight bits are not, so
    // ModeToApply still returns false.
    PermissionsViewSetMixed(editor, 0757);
    Command(permissions, 'Pmst'); // group write set, the rest undecided
    // A count of zero could also mean a request that has finished; the id still at its initial -1
    // is the further sign that none was sent.
    EXPECT_EQ(permissions->PendingRequests(), 0);
    EXPECT_EQ(permissions->LastRequestID(), -1) << "nothing was sent";
    // The condition holds at once, so this only waits for the workers: a request sent by mistake
    // would have reached the disk before the check.
    Await([] { return true; });
    EXPECT_EQ(ModeOnDisk("secret.txt"), 0600u);
    // Every bit set by the user: that mode is sent.
    PermissionsViewSetPermissions(editor, 0660);
    // With no bit undecided, ModeToApply accepts the unknown current mode and gives the chosen
    // 0660 as it is.
    PermissionsViewSetMixed(editor, 0);
    Command(permissions, 'Pmst');
    ASSERT_TRUE(Await([&] { return permissions->PendingRequests() == 0; }));
    EXPECT_EQ(ModeOnDisk("secret.txt"), 0660u);
}

} // namespace
