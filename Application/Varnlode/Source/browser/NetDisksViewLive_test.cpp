// The Net Disks pane against sshd on 127.0.0.1: a net disk of a folder the
// user chose is mounted with the pane's button (the server's file arrives),
// a file saved into it goes up with Sync, and Unmount ends it; the state
// column follows each step. The server's tree is this machine's, so the test
// looks at it directly.
#include "browser/NetDisksView.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestServers.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/BookmarkCollections.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHLauncher.h"
#include "protocols/ssh/SSHPrompts.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyHIViewUtilities.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorModulesTestSupport.h"
#include "transfers/NetDisks.h"
#include "transfers/TransfersTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using vltest::ActionPipelineTest;

// Stands in for the procedure that opens a disk's folder: it reports success and opens nothing.
OSStatus OpenNothing(const FileSpec&, Boolean) {
    return noErr;
}

bool StartPaneClasses() {
    // The static runs the registration once per process; later tests get the stored answer, a
    // failure included. The procedures are registered before RunStartupProcedures calls them.
    static const bool started = [] {
        ResetStartupRegistry();
        RegisterDataBrowserStartup();
        RegisterListViewCreator();
        RegisterChasingArrowsStartup();
        RegisterCollectionPanesStartup();
        SInt32 code = 0;
        return RunStartupProcedures(code) == noErr && IconCacheStartup(code) == noErr &&
               LoadIconRegistry(code) == noErr;
    }();
    return started;
}

// The suite makes one scratch folder with the keys and the client configuration; each test starts
// its own server on a free port, with empty local and remote folders. Tests then drive the pane
// through its real buttons and let the main loop run until the state follows.
class NetDisksPaneLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        // Without sshd gFolder stays empty, and that is what SetUp takes as its reason to skip.
        if (access("/usr/sbin/sshd", X_OK) != 0)
            return;
        ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-ndpane", gFolder, gUser));
        const std::string home = std::getenv("HOME");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything reads it.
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
        // The skip leaves SetUp before started_ is set, so TearDown then does nothing.
        if (gFolder.empty())
            GTEST_SKIP() << "no sshd (openssh-server)";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        ASSERT_TRUE(StartPaneClasses());
        ASSERT_NO_FATAL_FAILURE(vltest::StartMirrorModules());
        SInt32 code = 0;
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        // Has each ssh client read the suite's own configuration file instead of the user's.
        CFStringRef items[] = {
            CFSTR("-F"),
            CFStringCreateWithCString(nullptr, (gFolder + "/ssh.conf").c_str(), kCFStringEncodingUTF8)};
        CFArrayRef array =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
        SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
        CFRelease(array);
        // The array retains its values, so the created string can go. The other item is a constant
        // string and is not released.
        CFRelease(items[1]);
        InstallSFTPSessionBody();
        port_ = vltest::FreePort();
        server_ = vltest::StartSSHD(gFolder,
                                    vltest::SSHDConfigHead(gFolder, port_) + "Subsystem sftp internal-sftp\n",
                                    gFolder + "/sshd.log");
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_));
        const std::string known = std::string(std::getenv("HOME")) + "/.ssh";
        // The result is ignored because the folder may be there already.
        mkdir(known.c_str(), 0700);
        vltest::WriteWholeFile(known + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " +
                                                           vltest::ReadWholeFile(gFolder + "/host_key.pub"));
        ASSERT_EQ(LoadCollections(code), noErr);
        // Starts from an empty collection, so the disk a test creates is the only one.
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        SetNetDiskFinishedHook(NetDiskSyncCompleted);
        SetNetDiskOpenFolderProc(OpenNothing);
        ASSERT_EQ(NetDisksStartup(code), noErr);
        EnableNetDisks();
        // TearDown acts only when this is set.
        started_ = true;
        local_ = folder_ + "/disk";
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        remote_ = gFolder + "/home/disk";
        ASSERT_EQ(mkdir(remote_.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!started_)
            return;
        // The pane leaves its window and is released before the window is disposed of, while the
        // net-disk modules it listens to are still running.
        if (pane_ != nullptr) {
            HIViewRemoveFromSuperview(pane_->GetView());
            ReleaseMyHIView(pane_);
        }
        if (window_ != nullptr)
            DisposeWindow(window_);
        // Events still queued are delivered now, before the modules they may reach are shut down.
        SettlePostedEvents();
        NetDisksShutdown();
        DisposeNetDiskTable();
        SetNetDiskFinishedHook(nullptr);
        SetNetDiskOpenFolderProc(nullptr);
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        UnloadCollections();
        ActionPipelineTest::TearDown();
        vltest::StopServer(server_);
        SSHLauncherShutdown();
        vltest::StopMirrorModules();
        CFStringRef name = vltest::CFStr("SSHExtraArguments");
        // A null value removes the preference, so later tests do not inherit the extra arguments.
        CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(name);
        // The server's home folder is emptied and made again, since SetUp requires that its mkdir
        // of "disk" there succeeds.
        std::system(("rm -rf " + vltest::ShellQuoted(gFolder + "/home") + " && mkdir -m 755 " +
                     vltest::ShellQuoted(gFolder + "/home"))
                        .c_str());
    }

    // The main loop runs (the workers and the sessions with it) until the
    // condition holds, at most a minute.
    template <class F> bool RunUntil(F done) {
        // The loop runs in slices of 10 ms for up to 60 seconds. The condition is asked once more
        // at the end, so it counts even when met in the last slice; it must therefore bear being
        // evaluated repeatedly.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.01);
        return done();
    }
    // Asks the method that fills the status column, so the tests compare the text a user would
    // see. No text gives an empty string.
    std::string Status(CFDictionaryRef disk) {
        IconRef icon = nullptr;
        CFStringRef text = nullptr;
        auto* d = static_cast<VLNetDisksViewDelegate*>(pane_->GetBookmarksDelegate());
        d->CopyItemActionText(d->ItemOf(disk), icon, text);
        String255 s;
        if (text != nullptr)
            CFStringToPascalString(text, s);
        SafeCFRelease(text);
        if (icon != nullptr)
            ReleaseIconRef(icon);
        return s.Str();
    }
    HIViewRef ButtonView(SInt32 id) {
        HIViewRef found = nullptr;
        HIViewFindByID(pane_->GetButtonBar(), HIViewID{kNetDiskButtonsSignature, id}, &found);
        return found;
    }
    void Click(SInt32 id) {
        // A fatal assertion in a helper returns only from the helper, which is why callers wrap
        // Click in ASSERT_NO_FATAL_FAILURE. Settling afterwards lets the click's command arrive.
        ASSERT_TRUE(IsControlEnabled(ButtonView(id)));
        HIViewSimulateClick(ButtonView(id), kControlButtonPart, 0, nullptr);
        SettlePostedEvents();
    }

    static std::string gFolder, gUser;
    pid_t server_ = -1;
    int port_ = 0;
    bool started_ = false;
    std::string local_, remote_;
    VLNetDisksView* pane_ = nullptr;
    WindowRef window_ = nullptr;
};
std::string NetDisksPaneLive::gFolder, NetDisksPaneLive::gUser;

TEST_F(NetDisksPaneLive, MountSyncAndUnmountFromTheButtons) {
    vltest::WriteWholeFile(remote_ + "/from-server.txt", "on the server");
    String2502 url;
    // An SFTP login without a password is outside what LacksUnkeptPassword reports, so the status
    // texts below are the bare states.
    BuildURL(url, kProtocolSFTP, kActionNB, String255("127.0.0.1:" + std::to_string(port_)),
             String2502("/" + remote_ + "/"), String255(gUser), String255(""), 0);
    FileSpec folder;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(local_), folder, isFolder), noErr);
    BookmarkRecord given = NewBookmarkRecordWithURLAndFile(url, folder);
    CFDictionaryRef disk = nullptr;
    ASSERT_TRUE(CreateNetDisk(given, disk));
    CFRelease(given);

    VarnlodeView* made = nullptr;
    ASSERT_EQ(CreateVarnlodeView(kNetDisksPaneClassID, nullptr, made), noErr);
    pane_ = dynamic_cast<VLNetDisksView*>(made);
    ASSERT_NE(pane_, nullptr);
    window_ = NewTestWindow(Rect{80, 80, 400, 820});
    HIViewRef content = GetWindowContentView(window_);
    HIRect frame{};
    HIViewGetBounds(content, &frame);
    HIViewSetFrame(pane_->GetView(), &frame);
    HIViewAddSubview(content, pane_->GetView());
    HIViewSetVisible(pane_->GetView(), true);
    auto* d = static_cast<VLNetDisksViewDelegate*>(pane_->GetBookmarksDelegate());
    // The commands act on the selection, so nothing would be enabled without it. Settling the
    // events lets the buttons follow before the first click.
    pane_->GetBrowser()->SelectOnly(d->ItemOf(disk));
    SettlePostedEvents();
    EXPECT_EQ(Status(disk), "Unmounted");

    ASSERT_NO_FATAL_FAILURE(Click(kNetDiskMountButtonID));
    ASSERT_TRUE(RunUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted; }));
    SettlePostedEvents();
    EXPECT_EQ(Status(disk), "Mounted");
    // The busy count has fallen back to 0, so the pane must have given up its animation client.
    EXPECT_FALSE(d->IsAnimating());
    EXPECT_EQ(vltest::ReadWholeFile(local_ + "/from-server.txt"), "on the server");

    vltest::WriteWholeFile(local_ + "/saved-here.txt", "saved locally");
    // A synchronisation over the loopback may end before the click has
    // returned: the test waits for its result, not for the moment between.
    // The resync thread may itself be sending the new file (Sync is then
    // off until it ends): the button is clicked once it is offered.
    ASSERT_TRUE(RunUntil([&] {
        SettlePostedEvents();
        return IsControlEnabled(ButtonView(kNetDiskSyncButtonID));
    }));
    ASSERT_NO_FATAL_FAILURE(Click(kNetDiskSyncButtonID));
    // Both conditions are needed: the disk is still mounted just before the synchronisation
    // begins, and the file may appear on the server before it has ended.
    ASSERT_TRUE(RunUntil([&] {
        return GetNetDiskState(disk) == kNetDiskMounted &&
               std::filesystem::exists(remote_ + "/saved-here.txt");
    }));
    SettlePostedEvents();
    EXPECT_EQ(Status(disk), "Mounted");
    EXPECT_FALSE(d->IsAnimating());
    EXPECT_EQ(vltest::ReadWholeFile(remote_ + "/saved-here.txt"), "saved locally");

    // The same button as for mounting: with the selected disk mounted, UpdateButtons has given it
    // the Unmount command.
    ASSERT_NO_FATAL_FAILURE(Click(kNetDiskMountButtonID));
    ASSERT_TRUE(RunUntil([&] { return GetNetDiskState(disk) == kNetDiskUnmounted; }));
    SettlePostedEvents();
    EXPECT_EQ(Status(disk), "Unmounted");
    // Unmounting must leave the server's copy in place.
    EXPECT_EQ(vltest::ReadWholeFile(remote_ + "/from-server.txt"), "on the server");
}

} // namespace
