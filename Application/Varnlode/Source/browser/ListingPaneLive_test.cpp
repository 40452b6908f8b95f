// The listing pane against real servers on 127.0.0.1, through the whole
// pipeline: the pane sends its listing requests, a worker runs them over the
// engine's FTP (vsftpd) and SFTP (sshd) sessions, the results fill the
// pane's browser; a folder opens in place, and a double-clicked file is
// downloaded into the downloads folder. The served trees are this machine's,
// so the test compares with them directly.
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "browser/ListingTestSupport.h"

#include "AppleEvents/AERemote.h"
#include "CoreFoundation/CFArray.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestServers.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "listingviews/ColumnView.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/HostSettings.h"
#include "model/UploadPermissions.h"
#include "model/URLStrings.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/ftp/ScriptedFTPPeer.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHLauncher.h"
#include "protocols/ssh/SSHPrompts.h"
#include "toolkit/EntryWindow.h"
#include "toolkit/MyWindow.h"
#include "transfers/TransfersTestSupport.h"

#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "VarnlodeKit/VLQuickLook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QMessageBox>
#include <QTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using lptest::ChildNamed;
using lptest::Names;

using vltest::ActionPipelineTest;

// The names in a folder of this machine, as a listing shows them.
std::vector<std::string> FolderNames(const std::string& path) {
    // A folder that cannot be opened gives an empty list, the same as an empty folder.
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(dir);
    }
    // readdir gives names in no fixed order, so they are sorted before a test compares them.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the loop until the condition holds, a minute at most (live servers
// under a loaded machine).
template <class F> bool RunUntil(F done) {
    // The steady clock is used so that a change of the machine's time neither cuts the wait short
    // nor stretches it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.005);
    // Asked once more, so a condition that came true in the last turn still counts. The condition
    // therefore runs again after it has held, and must have no effects of its own.
    return done();
}

// Each test starts the server it needs, makes a pane with NewPane and compares what the pane shows
// with the served folder on disk. The sshd scratch folder is made once for a suite; servers,
// downloads folder and pane belong to a single test.
class ListingPaneLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
        // Without sshd gFolder stays empty. StartSFTP reads that as its reason to skip, and the
        // FTP tests still run.
        if (access("/usr/sbin/sshd", X_OK) != 0)
            return;
        ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-listing", gFolder, gUser));
        // HOME must be set, since a std::string cannot be built from a null pointer.
        const std::string home = std::getenv("HOME");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an ssh can read it.
        std::ofstream(gFolder + "/ssh.conf") << vltest::SSHClientConfig(gFolder, home, false);
        SetSSHHomeFolderForTesting(home);
        ASSERT_EQ(InstallSSHPasswordHandler(code), noErr);
    }
    static void TearDownTestSuite() {
        if (!gFolder.empty())
            vltest::RemoveTree(gFolder);
    }

    // Later steps use what the base SetUp prepares, such as folder_, so it comes first. The
    // services started here are shut down by TearDown in the opposite order.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        ASSERT_TRUE(lptest::StartListingPaneClasses());
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(LoadLoginScript(), noErr);
        ASSERT_EQ(HostSettingsStartup(code), noErr);
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
        InstallFTPSessionBody();
        InstallSFTPSessionBody();
        // The downloads folder lies inside the test's own folder_, so a test can list folder_ to
        // see whether anything was written beside it.
        downloads_ = folder_ + "/Downloads";
        mkdir(downloads_.c_str(), 0755);
        FileSpec folder;
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(downloads_), folder, isFolder), noErr);
        ASSERT_EQ(SetDownloadsFolder(folder), noErr);
        // Set only after every step above has passed. GoogleTest calls TearDown even when SetUp
        // failed, and TearDown does nothing while this is false.
        started_ = true;
    }
    void TearDown() override {
        if (!started_)
            return;
        // Null when the test was skipped before it made a pane. The pane goes before the servers
        // and services it talks to.
        if (view_ != nullptr)
            ReleaseMyHIView(view_);
        ActionPipelineTest::TearDown();
        ftp_.Stop();
        vltest::StopServer(sshd_);
        SSHLauncherShutdown();
        HostSettingsShutdown();
        DisposeLoginScript();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        // A null value removes the preference. Otherwise the "-F" arguments set by StartSFTP would
        // reach the next test's ssh with a scratch folder that may be gone.
        CFPreferencesSetAppValue(CFSTR("SSHExtraArguments"), nullptr, kCFPreferencesCurrentApplication);
    }

    // The served folder "pub": two files, a folder with one file in it.
    void MakeTree(const std::string& top) {
        // mkdir makes no missing parents, so "pub" comes before "pub/sub".
        mkdir((top + "/pub").c_str(), 0777);
        mkdir((top + "/pub/sub").c_str(), 0777);
        // The space in the name is wanted: it has to survive the listing line, the item's URL and
        // the local file name.
        vltest::WriteWholeFile(top + "/pub/a file.txt", "the text of a file\n");
        vltest::WriteWholeFile(top + "/pub/data.bin", vltest::RandomBytes(300000, 5));
        vltest::WriteWholeFile(top + "/pub/sub/inner.bin", vltest::RandomBytes(4000, 9));
    }

    // Returns an empty string on success, otherwise the reason the server is not running, which
    // the tests pass to GTEST_SKIP. The tree is made after the start, inside the root of the
    // server that was started.
    std::string StartFTP() {
        const std::string why = ftp_.Start(ftptest::LiveFTPServer::kVsftpd, false);
        if (why.empty())
            MakeTree(ftp_.root);
        return why;
    }

    // Same contract as StartFTP: empty on success, otherwise a reason to skip. sftpHost_ is set
    // last, so SFTPPubURL gives a usable address only after this has succeeded.
    std::string StartSFTP() {
        if (gFolder.empty())
            return "no sshd (openssh-server)";
        // "-F" makes ssh read the scratch configuration in place of the user's own.
        CFStringRef items[] = {CFSTR("-F"), vltest::CFStr((gFolder + "/ssh.conf").c_str())};
        // The array retains its items through kCFTypeArrayCallBacks, so the created string can be
        // released below. The first item is a CFSTR constant and is not released.
        CFArrayRef array =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
        SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
        CFRelease(array);
        CFRelease(items[1]);
        // The port is chosen before the server starts because the sshd configuration, the
        // known_hosts line and the URL all have to name the same one.
        const int port = vltest::FreePort();
        // internal-sftp is served by sshd itself, so no separate sftp-server program has to be
        // found on the machine.
        sshd_ = vltest::StartSSHD(gFolder,
                                  vltest::SSHDConfigHead(gFolder, port) + "Subsystem sftp internal-sftp\n",
                                  gFolder + "/sshd.log");
        // Waiting for the port keeps the first listing from being refused by a server that is
        // still starting.
        if (sshd_ <= 0 || !vltest::WaitUntilAccepting(port))
            return "sshd did not start";
        const std::string key = vltest::ReadWholeFile(gFolder + "/host_key.pub");
        const std::string known = std::string(std::getenv("HOME")) + "/.ssh";
        mkdir(known.c_str(), 0700);
        vltest::WriteWholeFile(known + "/known_hosts", "[127.0.0.1]:" + std::to_string(port) + " " + key);
        MakeTree(gFolder + "/home");
        sftpHost_ = "127.0.0.1:" + std::to_string(port);
        return "";
    }

    // The served "pub" of the started sshd.
    std::string SFTPPubURL() {
        String2502 url;
        // A slash is put in front of gFolder's own path: for a gFolder of "/tmp/x" the path passed
        // is "//tmp/x/home/pub/".
        BuildURL(url, kProtocolSFTP, kActionLI, String255(sftpHost_),
                 String2502("/" + gFolder + "/home/pub/"), String255(gUser), String255(""), kURLPasswordMode);
        return url.Str();
    }

    // The delegate and the browser are taken from the view and not released on their own: TearDown
    // releases the view only, and both pointers are used no longer than it. A failed ASSERT leaves
    // just this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void NewPane() {
        ASSERT_EQ(CreateListingView(view_), noErr);
        delegate_ = view_->Listing();
        browser_ = view_->GetBrowser();
    }

    // Lists the URL in the pane and waits for its end.
    void List(const std::string& url) {
        // The wait relies on the request being counted as pending by the time this call returns;
        // otherwise it would end at once. A listing that fails also ends the wait, so callers
        // check the outcome themselves.
        ListingViewListURL(view_, String2502(url));
        EXPECT_TRUE(RunUntil([&] { return delegate_->CountPendingListings() == 0; }));
    }

    // Lists the served "pub", opens "sub" in place, double-clicks the two
    // files: both land in the downloads folder with the served bytes.
    void ListOpenAndDownload(const std::string& pubURL, const std::string& served) {
        // The two arguments name the same folder from two sides: pubURL as the pane reaches it,
        // served as this machine's disk holds it.
        ASSERT_NO_FATAL_FAILURE(NewPane());
        List(pubURL);
        ASSERT_EQ(delegate_->GetOutcome(), kListingDone) << delegate_->GetOutcomeStatus();
        EXPECT_EQ(Names(browser_), FolderNames(served));

        // A folder opened in place lists its own items under it.
        const DataBrowserItemID sub = ChildNamed(browser_, "sub");
        // ChildNamed gives 0 when no item has the name, and 0 is also the browser's top level.
        // Without this check the steps below would work on the whole listing.
        ASSERT_NE(sub, 0u);
        EXPECT_TRUE(ListingItemListsAsFolder(sub));
        browser_->OpenContainer(sub);
        EXPECT_TRUE(browser_->IsContainerOpen(sub));
        // A folder opened in place is counted with the pane's pending listings, so the same
        // condition serves here as in List.
        EXPECT_TRUE(RunUntil([&] { return delegate_->CountPendingListings() == 0; }));
        EXPECT_EQ(Names(browser_, sub), FolderNames(served + "/sub"));

        // Double-clicked files download into the downloads folder.
        for (const char* name : {"a file.txt", "data.bin"}) {
            SCOPED_TRACE(name);
            const DataBrowserItemID file = ChildNamed(browser_, name);
            ASSERT_NE(file, 0u);
            // Opening is bracketed: BeginOpen is told how many items follow, then comes one
            // OpenItem for each, then EndOpen.
            delegate_->BeginOpen(1);
            delegate_->OpenItem(file, 0);
            delegate_->EndOpen();
            const std::string local = downloads_ + "/" + name;
            // Both counts must reach zero before the file is read, or the hash could be that of a
            // half-written copy.
            EXPECT_TRUE(RunUntil([&] { return view_->CountTransfers() == 0 && CountWorkers() == 0; }));
            // Hashes are compared instead of contents, so a failure prints two short strings and
            // not 300,000 bytes.
            EXPECT_EQ(vltest::FileSha256(local), vltest::FileSha256(served + "/" + name));
        }
        EXPECT_FALSE(view_->HasCurrentTransfer()) << "no request of the pane failed";

        // A sub-folder listed in the pane becomes its location.
        String2502 subURL;
        // The URL is taken while the item is still in the browser; the listing that follows
        // replaces the pane's items.
        GetListingItemURL(sub, subURL);
        List(subURL.Str());
        EXPECT_EQ(Names(browser_), FolderNames(served + "/sub"));
        // One location for "pub" and one for "sub" listed by its URL. Opening "sub" in place
        // earlier must not have added a third.
        EXPECT_EQ(delegate_->CountLocations(), 2u);
    }

    // Derived fixtures share this one pair of variables. GoogleTest runs SetUpTestSuite again for
    // each fixture's suite, and that puts a new scratch folder here.
    static inline std::string gFolder, gUser;
    ftptest::LiveFTPServer ftp_;
    // Stays -1 in tests that never start sshd.
    pid_t sshd_ = -1;
    std::string sftpHost_;
    std::string downloads_;
    ListingView* view_ = nullptr;
    ListingDelegate* delegate_ = nullptr;
    MyDataBrowser* browser_ = nullptr;
    bool started_ = false;
};

TEST_F(ListingPaneLive, AnFTPFolderListsOpensAndDownloads) {
    const std::string why = StartFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    ListOpenAndDownload(ftp_.URL("fLI", "pub/"), ftp_.root + "/pub");
}

TEST_F(ListingPaneLive, AnSFTPFolderListsOpensAndDownloads) {
    const std::string why = StartSFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    // The URL is built only now because it needs the port that StartSFTP chose.
    ListOpenAndDownload(SFTPPubURL(), gFolder + "/home/pub");
}

TEST_F(ListingPaneLive, AFolderThatIsNotThereSaysWhyAndKeepsNothing) {
    const std::string why = StartFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(NewPane());
    List(ftp_.URL("fLI", "pub/"));
    // The pane first holds three items: "a file.txt", "data.bin" and "sub". The zero checked below
    // then shows that the failed listing cleared them, not that the pane was empty from the start.
    ASSERT_EQ(browser_->CountItems(), 3u);
    List(ftp_.URL("fLI", "nothere/"));
    EXPECT_EQ(delegate_->GetOutcome(), kListingFailed);
    EXPECT_EQ(browser_->CountItems(), 0u);
    // The caller owns the returned string, so it is released once its text has been copied out.
    CFStringRef text = view_->CopyOutcomeText();
    ASSERT_NE(text, nullptr);
    // Why, with the server's own reply.
    const std::string said = PascalStringFromCFString(text).Str();
    CFRelease(text);
    // rfind with position 0 matches only at the start, so this is a "starts with" test. The final
    // "5" is the first digit of an FTP reply for a permanent failure, such as 550; the rest is the
    // server's wording and is left open.
    EXPECT_EQ(said.rfind("The folder could not be listed: " +
                             MacOSErrorString(delegate_->GetOutcomeStatus()).Str() + " The server said: “5",
                         0),
              0u)
        << said;
    EXPECT_TRUE(view_->HasCurrentTransfer()) << "the failed request is the pane's current one";
}

// Every name a folder of this machine holds, below it, as paths relative
// to it.
std::vector<std::string> TreeOf(const std::string& top) {
    // The iterator is built and advanced with an error code, so a folder that cannot be read ends
    // the walk instead of throwing, and the names found up to then are returned. Links to folders
    // are not followed.
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(top, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        found.push_back(std::filesystem::relative(it->path(), top).string());
    std::sort(found.begin(), found.end());
    return found;
}

// A server whose listing names would lead out of the downloads folder if a
// local path were joined from them, and one that hangs up mid-listing.
TEST_F(ListingPaneLive, AHostileServersNamesStayNamesAndACutListingIsNotTaken) {
    // 4096 characters are far more than the 255 bytes that common file systems allow for one name.
    const std::string longName(4096, 'L');
    // Builds one line in the style of "ls -l". The size is always 5, which fits the served "bytes"
    // but not the four bytes of "bell", so the download checked below does not depend on the
    // listed size.
    auto line = [](const std::string& name) {
        return "-rw-r--r--    1 ftp      ftp             5 Jan 15  2024 " + name + "\r\n";
    };
    // The names climb out of the folder, are the parent itself, hold a slash or a control
    // character, or are too long; "plain.txt" shows that the rest was still read. The escape \x07
    // ends at the "n" because that is no hex digit; a following letter from a to f would become
    // part of it.
    const std::string listing = line("../x") + line("..") + line("a/b") + line("bell\x07name") +
                                line("tab\tname") + line(longName) + line("plain.txt");
    // As a JSON string: quotes, backslashes and control characters escaped.
    auto json = [](const std::string& text) {
        std::string escaped;
        for (char c : text) {
            char hex[8];
            // The cast matters where char is signed: a byte of 0x80 or above would be negative and
            // be taken for a control character.
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(c));
                escaped += hex;
            } else {
                escaped += c;
            }
        }
        return escaped;
    };
    const std::string script =
        R"([["send", "220 hostile\r\n"], ["serve", {"/pub": {"list": ")" + json(listing) +
        R"("}, "/pub/plain.txt": {"data": "bytes"}, "/pub/../x": {"data": "bytes"}, "/pub/a/b": {"data": "bytes"}, "/pub/bell\u0007name": {"data": "bell"}, "/cut": {"list": ")" +
        json(line("first.txt") + line("second.txt").substr(0, 20)) + R"(", "cut": true}}]])";
    vltest::WriteWholeFile(folder_ + "/script.json", script);
    int port = 0;
    // The peer's port comes back through the last argument, so the base URL can be built only
    // after this call.
    pid_t peer = ftptest::StartScriptedPeer(folder_ + "/script.json", folder_ + "/peer.log", port);
    ASSERT_GT(peer, 0);
    const std::string base = "ftp://127.0.0.1:" + std::to_string(port);

    ASSERT_NO_FATAL_FAILURE(NewPane());
    List("fLI " + base + "/pub/");
    EXPECT_EQ(delegate_->GetOutcome(), kListingDone) << delegate_->GetOutcomeStatus();
    // Only "plain.txt" is required. Which of the odd names the pane shows is left open; what
    // counts is where their files end up.
    std::vector<std::string> names = Names(browser_);
    EXPECT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "plain.txt"), names.end());

    // Every item double-clicked: whatever lands, lands in the downloads
    // folder under a name that is one name, and nothing anywhere else.
    const std::vector<std::string> beside = TreeOf(folder_);
    std::vector<DataBrowserItemID> items;
    // The items are collected first and opened afterwards, so the browser is not changed while it
    // is being walked. The lambda captures nothing and reaches the vector through the data
    // pointer.
    browser_->ForEachChild(
        0,
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            static_cast<std::vector<DataBrowserItemID>*>(data)->push_back(item);
        },
        &items);
    delegate_->BeginOpen(UInt32(items.size()));
    for (DataBrowserItemID item : items)
        delegate_->OpenItem(item, 0);
    delegate_->EndOpen();
    EXPECT_TRUE(RunUntil([&] { return view_->CountTransfers() == 0 && CountWorkers() == 0; }));
    for (const std::string& local : TreeOf(downloads_)) {
        // The paths are relative to the downloads folder, so a slash would mean that a folder was
        // made in it, as joining "a/b" would do.
        EXPECT_EQ(local.find('/'), std::string::npos) << local;
        EXPECT_NE(local, "..");
    }
    // Shows that downloading worked in this run; without it, an empty downloads folder would pass
    // the checks around it.
    EXPECT_EQ(vltest::ReadWholeFile(downloads_ + "/plain.txt"), "bytes");
    EXPECT_EQ(vltest::ReadWholeFile(downloads_ + "/bell\x07name"), "bell")
        << "a control character stays in the name";
    std::vector<std::string> after = TreeOf(folder_);
    // What lies under "Downloads/" is dropped from both lists, since new files are expected there.
    // The entry "Downloads" has no slash after it and stays in both, so the counts can be
    // compared.
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const std::string& p) { return p.rfind("Downloads/", 0) == 0; }),
                after.end());
    std::vector<std::string> before = beside;
    before.erase(std::remove_if(before.begin(), before.end(),
                                [](const std::string& p) { return p.rfind("Downloads/", 0) == 0; }),
                 before.end());
    EXPECT_EQ(after.size(), before.size()) << "nothing written outside the downloads folder";
    struct stat st;
    // This is where "../x" would land if it were joined to the downloads path:
    // folder_/Downloads/../x is folder_/x. A stat that fails means no such file was made.
    EXPECT_NE(stat((folder_ + "/x").c_str(), &st), 0);

    // Hung up after part of a listing: the pane says it failed and keeps
    // nothing of it as the folder.
    List("fLI " + base + "/cut/");
    EXPECT_EQ(delegate_->GetOutcome(), kListingFailed);
    EXPECT_EQ(browser_->CountItems(), 0u);
    CFStringRef text = view_->CopyOutcomeText();
    // EXPECT with a test for null, because an ASSERT failing here would leave the test before the
    // peer is stopped.
    EXPECT_NE(text, nullptr);
    if (text != nullptr)
        CFRelease(text);
    vltest::StopServer(peer);
}

// The served "pub" shown in columns: the pane lists it again into the top
// folder's column, and "sub", opened as a click opens a folder's row, lists
// into a column of its own.
TEST_F(ListingPaneLive, AnFTPFolderInColumnsOpensAColumnForASubFolder) {
    const std::string why = StartFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    // A static local is set once in a process, so the column view is started a single time even if
    // the test is repeated.
    static const bool columnsStarted = [] {
        ColumnViewCreator = CreateColumnView;
        SInt32 code = 0;
        return ColumnViewStartup(code) == noErr;
    }();
    ASSERT_TRUE(columnsStarted);
    const std::string served = ftp_.root + "/pub";
    ASSERT_NO_FATAL_FAILURE(NewPane());
    List(ftp_.URL("fLI", "pub/"));
    ASSERT_EQ(delegate_->GetOutcome(), kListingDone) << delegate_->GetOutcomeStatus();

    // The new view shows the listing the pane has: nothing is listed again.
    auto listings = [&] {
        const std::string log = ftp_.ProtocolLog();
        size_t n = 0;
        // The opening quote is part of the pattern, so LIST counts only where it begins a quoted
        // text in the log. The search goes on one character after each match.
        for (size_t at = log.find("\"LIST"); at != std::string::npos; at = log.find("\"LIST", at + 1))
            ++n;
        return n;
    };
    const size_t listed = listings();
    // Guards the comparison below: if the pattern matched nothing in the log, 0 would equal 0 and
    // prove nothing.
    ASSERT_GT(listed, 0u);
    browser_->SetViewStyle(kColumnViewStyle);
    // The style is kept with the browser's state: the next panes list again.
    struct BackToList {
        MyDataBrowser* browser;
        ~BackToList() { browser->SetViewStyle(kListViewStyle); }
    } backToList{browser_};
    auto* columns = dynamic_cast<ColumnView*>(browser_->GetImplementation());
    ASSERT_NE(columns, nullptr);
    EXPECT_TRUE(RunUntil([&] { return delegate_->CountPendingListings() == 0; }));
    EXPECT_EQ(Names(browser_), FolderNames(served));
    EXPECT_EQ(columns->CountColumns(), 1);
    EXPECT_EQ(delegate_->GetOutcome(), kListingDone);
    EXPECT_EQ(listings(), listed) << "a view switch listed the folder again";

    const DataBrowserItemID sub = ChildNamed(browser_, "sub");
    // Columns are counted from 1: column 1 shows the top folder, and column 2 will be the one for
    // "sub".
    ColumnViewColumn* top = columns->ColumnAt(1);
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    ASSERT_TRUE(top->FindItem(sub, index, row));
    // The row is marked open before its column is made, and the container check at the end expects
    // the browser to see "sub" as open.
    SetColumnRowOpen(row, true);
    columns->OpenColumn(top, sub);
    EXPECT_TRUE(RunUntil([&] { return delegate_->CountPendingListings() == 0; }));
    ASSERT_EQ(columns->CountColumns(), 2);
    EXPECT_EQ(columns->ColumnAt(2)->GetContainer(), sub);
    EXPECT_EQ(Names(browser_, sub), FolderNames(served + "/sub"));
    EXPECT_TRUE(browser_->IsContainerOpen(sub));
}

} // namespace

namespace {

// A window for the pane whose sheets end in the pane, as in a main window.
class PaneHolder : public MyWindow {
public:
    // The pane is asked first; the window's own handling runs only for a sheet the pane does not
    // take.
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override {
        return (pane != nullptr && pane->ChildSheetClosed(sheet, code)) ||
               MyWindow::ChildSheetClosed(sheet, code);
    }
    void AlertSheetDidEnd(SInt16 result, OSType code) override {
        if (pane != nullptr)
            pane->AlertSheetDidEnd(result, code);
    }
    // Not owned. Until it is set, sheets go to the window's own handling and alert results are
    // dropped.
    ListingView* pane = nullptr;
};

// Adds to the live fixture a real window, so that commands which open sheets can be run and
// answered with keys and clicks.
class ListingActionsLive : public ListingPaneLive {
protected:
    void TearDown() override {
        // The pane back to the fixture, which releases it, then the window.
        if (view_ != nullptr)
            HIViewRemoveFromSuperview(view_->GetView());
        if (holder_ != nullptr)
            holder_->Destroy();
        ListingPaneLive::TearDown();
    }
    // The pane in a shown window of its own.
    void NewPaneInWindow() {
        bwtest::TestBundle();
        ASSERT_NO_FATAL_FAILURE(NewPane());
        // A Rect is given as top, left, bottom, right, so this window is 600 wide and 400 high.
        Rect bounds{100, 100, 500, 700};
        WindowRef window = nullptr;
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window),
                  noErr);
        // Not deleted directly: TearDown ends it through Destroy, after the pane has been taken
        // out of the window.
        holder_ = new PaneHolder;
        holder_->InitWindow(window, nullptr);
        holder_->pane = view_;
        HIViewRef content = nullptr;
        HIViewFindByID(HIViewGetRoot(window), kHIViewWindowContentID, &content);
        ASSERT_EQ(HIViewAddSubview(content, view_->GetView()), noErr);
        holder_->Show();
    }
    // Walks the windows from front to back and returns the first visible one whose parent is the
    // pane's window, or null. Hidden sheets and those of other windows are passed over.
    WindowRef Sheet() {
        for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w)) {
            WindowRef parent = nullptr;
            if (GetSheetWindowParent(w, &parent) == noErr && parent == holder_->GetWindowRef() &&
                IsWindowVisible(w))
                return w;
        }
        return nullptr;
    }
    // The command goes straight to the delegate, with no menu or event in between.
    Boolean Command(MenuCommand id) {
        HICommandExtended command{};
        command.commandID = id;
        return delegate_->ProcessCommand(command, 0, 0);
    }
    // Types the text into the open entry sheet and confirms it.
    void EnterInSheet(const char* text) {
        WindowRef sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        ControlRef field = nullptr;
        ASSERT_EQ(GetControlByID(sheet, &kEntryField1ID, &field), noErr);
        auto* edit = qobject_cast<QLineEdit*>(ControlWidgetOf(field));
        ASSERT_NE(edit, nullptr);
        // A null text confirms the name the sheet offers. Otherwise the offered text is selected,
        // erased and replaced key by key, as typing would do it.
        if (text != nullptr) {
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
            SettlePostedEvents();
        }
        QTest::keyClick(edit, Qt::Key_Return);
        SettlePostedEvents();
        // The sheet must have closed; a name that is refused would leave one open.
        EXPECT_EQ(Sheet(), nullptr);
    }
    // The pane has no transfer left and no worker is running.
    Boolean Settled() { return view_->CountTransfers() == 0 && CountWorkers() == 0; }

    // New Folder, Rename and Delete as a user gives them: each through its
    // command and sheet; the listing follows each change without a reload
    // and the served folder shows it.
    void NewFolderRenameDelete(const std::string& pubURL, const std::string& served) {
        ASSERT_NO_FATAL_FAILURE(NewPaneInWindow());
        List(pubURL);
        ASSERT_EQ(delegate_->GetOutcome(), kListingDone) << delegate_->GetOutcomeStatus();

        EXPECT_TRUE(Command('Mkdr'));
        ASSERT_NO_FATAL_FAILURE(EnterInSheet(nullptr)); // "untitled folder" as offered
        // Both parts are needed: Settled alone can hold before the work has begun, and the item
        // alone could show while a worker is still running.
        EXPECT_TRUE(RunUntil([&] { return Settled() && ChildNamed(browser_, "untitled folder") != 0; }));
        EXPECT_TRUE(std::filesystem::is_directory(served + "/untitled folder"));

        browser_->SelectOnly(ChildNamed(browser_, "untitled folder"));
        EXPECT_TRUE(Command('Rena'));
        ASSERT_NO_FATAL_FAILURE(EnterInSheet("Reports 2026"));
        EXPECT_TRUE(RunUntil([&] { return Settled() && ChildNamed(browser_, "Reports 2026") != 0; }));
        // The renamed item must replace the old one in the pane, not stand beside it.
        EXPECT_EQ(ChildNamed(browser_, "untitled folder"), 0u);
        EXPECT_TRUE(std::filesystem::is_directory(served + "/Reports 2026"));
        EXPECT_FALSE(std::filesystem::exists(served + "/untitled folder"));

        // Delete asks; Escape and Return (Cancel is the default) keep the
        // folder, the Delete button removes it.
        const std::vector<std::string> before = FolderNames(served);
        browser_->SelectOnly(ChildNamed(browser_, "Reports 2026"));
        // Round 0 answers with Escape, round 1 with Return, round 2 with the Delete button. The
        // item is selected once before the loop, so the selection has to survive both cancelled
        // rounds.
        for (int answer = 0; answer < 3; ++answer) {
            EXPECT_TRUE(Command(kDeleteItemsCommand));
            WindowRef sheet = Sheet();
            ASSERT_NE(sheet, nullptr) << "removed without asking";
            // With the sheet still open nothing should be at work. Had the removal begun without
            // an answer, this would wait for it and the next check would see the folder gone.
            EXPECT_TRUE(RunUntil([&] { return Settled(); }));
            EXPECT_EQ(FolderNames(served), before);
            if (answer < 2) {
                QTest::keyClick(WindowWidgetOf(sheet), answer == 0 ? Qt::Key_Escape : Qt::Key_Return);
            } else {
                QPushButton* confirm = nullptr;
                for (QPushButton* button : WindowWidgetOf(sheet)->findChildren<QPushButton*>())
                    if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Delete"))
                        confirm = button;
                ASSERT_NE(confirm, nullptr) << "no Delete button";
                confirm->click();
            }
            SettlePostedEvents();
        }
        EXPECT_TRUE(RunUntil([&] { return Settled() && ChildNamed(browser_, "Reports 2026") == 0; }));
        EXPECT_FALSE(std::filesystem::exists(served + "/Reports 2026"));
        EXPECT_EQ(Names(browser_), FolderNames(served));
        EXPECT_FALSE(view_->HasCurrentTransfer()) << "no request of the pane failed";
    }

    PaneHolder* holder_ = nullptr;
};

TEST_F(ListingActionsLive, AnFTPFolderTakesANewFolderItsNewNameAndItsRemoval) {
    const std::string why = StartFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    NewFolderRenameDelete(ftp_.URL("fLI", "pub/"), ftp_.root + "/pub");
}

TEST_F(ListingActionsLive, AnSFTPFolderTakesANewFolderItsNewNameAndItsRemoval) {
    const std::string why = StartSFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    NewFolderRenameDelete(SFTPPubURL(), gFolder + "/home/pub");
}

// A name that cannot be one name on the server (a "/" in it, 4,096 bytes)
// is told to the user, asked again, and renames nothing: the served folder
// keeps every item where and as it was.
class ListingNamesLive : public ListingActionsLive {
protected:
    void BadNamesRenameNothing(const std::string& pub, const std::string& served) {
        ASSERT_NO_FATAL_FAILURE(NewPaneInWindow());
        List(pub);
        ASSERT_EQ(delegate_->GetOutcome(), kListingDone) << delegate_->GetOutcomeStatus();
        const std::vector<std::string> before = FolderNames(served), inner = FolderNames(served + "/sub");
        // "sub/moved.txt" points into a folder that exists, so a server given it as a path could
        // really move the file there. That is why the contents of "sub" are compared as well.
        for (const std::string& name : {std::string("sub/moved.txt"), std::string(4096, 'n')}) {
            browser_->SelectOnly(ChildNamed(browser_, "a file.txt"));
            EXPECT_TRUE(Command('Rena'));
            std::string told;
            // Set up before Return is pressed: the message box waits for its answer inside that
            // key press, so code after it would come too late. Only a message box is accepted, and
            // its text is kept for the check below.
            AnswerNextWait([&](QWidget* waiting, WindowRef) {
                if (auto* box = qobject_cast<QMessageBox*>(waiting)) {
                    told = box->text().toStdString() + " " + box->informativeText().toStdString();
                    box->accept();
                }
            });
            WindowRef sheet = Sheet();
            ASSERT_NE(sheet, nullptr);
            ControlRef field = nullptr;
            ASSERT_EQ(GetControlByID(sheet, &kEntryField1ID, &field), noErr);
            auto* edit = qobject_cast<QLineEdit*>(ControlWidgetOf(field));
            ASSERT_NE(edit, nullptr);
            // Set in one go, not key by key as EnterInSheet does it, since one of the names has
            // 4096 characters.
            edit->setText(QString::fromStdString(name));
            SettlePostedEvents();
            QTest::keyClick(edit, Qt::Key_Return);
            SettlePostedEvents();
            EXPECT_FALSE(told.empty()) << "the user was not told why";
            // Asked again for the same item; cancelled.
            ASSERT_NE(Sheet(), nullptr);
            QTest::keyClick(WindowWidgetOf(Sheet()), Qt::Key_Escape);
            SettlePostedEvents();
            EXPECT_TRUE(RunUntil([&] { return Settled(); }));
            // Only the first 20 characters go into a failure message, so the long name does not
            // fill the log.
            EXPECT_EQ(FolderNames(served), before) << name.substr(0, 20);
            EXPECT_EQ(FolderNames(served + "/sub"), inner) << name.substr(0, 20);
        }
    }
};

TEST_F(ListingNamesLive, BadNamesRenameNothingOnFTP) {
    const std::string why = StartFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    BadNamesRenameNothing(ftp_.URL("fLI", "pub/"), ftp_.root + "/pub");
}

TEST_F(ListingNamesLive, BadNamesRenameNothingOnSFTP) {
    const std::string why = StartSFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    BadNamesRenameNothing(SFTPPubURL(), gFolder + "/home/pub");
}

// What the user drags in, pastes, drags out and previews, against vsftpd,
// checked on the served folder and on this disk.
class ListingDropsLive : public ListingActionsLive {
protected:
    // Every text the open sheet shows.
    std::string SheetTexts() {
        // With no sheet open the result is empty, so a search in it finds nothing instead of
        // failing on a null window.
        WindowRef sheet = Sheet();
        std::string texts;
        if (sheet != nullptr)
            for (QLabel* label : WindowWidgetOf(sheet)->findChildren<QLabel*>())
                texts += label->text().toStdString() + "\n";
        return texts;
    }
    // A plain function for SetDragSendProc: the delegate arrives as refcon, and the arguments are
    // passed on in the order SendDragData takes them.
    static OSErr SendData(FlavorType type, void* refcon, DragItemRef item, DragRef drag) {
        return static_cast<ListingDelegate*>(refcon)->SendDragData(drag, type, item);
    }
};

TEST_F(ListingDropsLive, DroppedAndPastedFilesLandOnTheServerAndPipesAreLeftOut) {
    const std::string why = StartFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string served = ftp_.root + "/pub";
    ASSERT_NO_FATAL_FAILURE(NewPaneInWindow());
    List(ftp_.URL("fLI", "pub/"));
    ASSERT_EQ(delegate_->GetOutcome(), kListingDone) << delegate_->GetOutcomeStatus();

    // The desktop's files: two files, a named pipe, and a folder holding a
    // link to itself.
    const std::string desk = folder_ + "/desk";
    mkdir(desk.c_str(), 0755);
    mkdir((desk + "/tree").c_str(), 0755);
    vltest::WriteWholeFile(desk + "/one.txt", vltest::RandomBytes(70000, 3));
    vltest::WriteWholeFile(desk + "/two words.bin", vltest::RandomBytes(5000, 4));
    vltest::WriteWholeFile(desk + "/tree/in.txt", "inside\n");
    // The link "loop" leads to desk, which holds "tree" and so "loop" again; an upload that
    // followed it would find no end. The check on the served "tree" expects "in.txt" alone.
    ASSERT_EQ(symlink("..", (desk + "/tree/loop").c_str()), 0);
    // Opening a named pipe for reading normally blocks until something writes to it, so an upload
    // that tried would hang.
    ASSERT_EQ(mkfifo((desk + "/pipe").c_str(), 0644), 0);
    // Lives on the stack and outlasts the drag made from it, which is disposed of first.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(desk + "/one.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(desk + "/two words.bin")),
                  QUrl::fromLocalFile(QString::fromStdString(desk + "/pipe")),
                  QUrl::fromLocalFile(QString::fromStdString(desk + "/tree"))});
    DragRef drag = DragFromMimeData(&mime);
    ASSERT_NE(drag, nullptr);
    EXPECT_TRUE(delegate_->AcceptDrag(drag, 0));
    // False because one of the four items was left out; the other three are still uploaded, as the
    // checks below show.
    EXPECT_FALSE(delegate_->ReceiveDrag(drag, 0)) << "the pipe was not refused";
    DisposeDrag(drag);
    // The pipe is named to the user.
    ASSERT_NE(Sheet(), nullptr);
    EXPECT_NE(SheetTexts().find("pipe"), std::string::npos) << SheetTexts();
    SaveWindowPicture(Sheet(), "listing-not-uploaded");
    QTest::keyClick(WindowWidgetOf(Sheet()), Qt::Key_Return);
    SettlePostedEvents();
    EXPECT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(vltest::FileSha256(served + "/one.txt"), vltest::FileSha256(desk + "/one.txt"));
    EXPECT_EQ(vltest::FileSha256(served + "/two words.bin"), vltest::FileSha256(desk + "/two words.bin"));
    EXPECT_EQ(FolderNames(served + "/tree"), std::vector<std::string>{"in.txt"});
    EXPECT_FALSE(std::filesystem::exists(served + "/pipe"));

    // Paste: a copied file goes up; copied text is no file and pastes nothing.
    vltest::WriteWholeFile(desk + "/pasted.txt", "pasted\n");
    // The clipboard takes ownership of the data, so it is made with new and not deleted here.
    auto* copied = new QMimeData;
    copied->setUrls({QUrl::fromLocalFile(QString::fromStdString(desk + "/pasted.txt"))});
    QGuiApplication::clipboard()->setMimeData(copied);
    EXPECT_TRUE(Command(kHICommandPaste));
    // Settled can be true before the upload has started, so the wait also asks for the file
    // itself.
    EXPECT_TRUE(RunUntil([&] { return Settled() && std::filesystem::exists(served + "/pasted.txt"); }));
    EXPECT_EQ(vltest::ReadWholeFile(served + "/pasted.txt"), "pasted\n");
    // The text looks like the URL of a served file, yet it is put on the clipboard as text and not
    // as a file.
    QGuiApplication::clipboard()->setText(QStringLiteral("ftp://127.0.0.1/pub/a%20file.txt"));
    const std::vector<std::string> before = FolderNames(served);
    EXPECT_FALSE(delegate_->CanPaste());
    // Called even though CanPaste said no, to show that the paste itself also leaves the server
    // alone.
    delegate_->DoPaste();
    EXPECT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(FolderNames(served), before);
}

TEST_F(ListingDropsLive, AFileDraggedOutIsDownloadedOnlyWhenAskedForAndPreviewed) {
    const std::string why = StartFTP();
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string served = ftp_.root + "/pub";
    ASSERT_NO_FATAL_FAILURE(NewPaneInWindow());
    List(ftp_.URL("fLI", "pub/"));
    ASSERT_EQ(delegate_->GetOutcome(), kListingDone) << delegate_->GetOutcomeStatus();
    const DataBrowserItemID item = ChildNamed(browser_, "data.bin");
    ASSERT_NE(item, 0u);

    // Dragged and let go without a receiver asking: nothing is fetched.
    for (int asked = 0; asked < 2; ++asked) {
        DragRef drag = nullptr;
        ASSERT_EQ(NewDrag(&drag), noErr);
        // The drag only promises its data: this procedure is called when a receiver asks for a
        // flavor that was not supplied beforehand.
        SetDragSendProc(drag, SendData, delegate_);
        ASSERT_TRUE(delegate_->AddDragItem(drag, item));
        FlavorFlags flags = 0;
        ASSERT_EQ(GetFlavorFlags(drag, DragItemRef(item), kListingItemFlavor, &flags), noErr);
        EXPECT_NE(flags & flavorSenderOnly, 0u) << "the entry (and its password) would leave the program";
        // Adding the item must not have started a download.
        EXPECT_EQ(CountWorkers(), 0u);
        if (asked == 1) {
            // The receiver asks for the file at the drop: downloaded, and
            // its URL names the copy.
            char url[4096] = {};
            // Passed in as the room available and returned as the length received. One byte is
            // held back, so the zeroed buffer always ends in a null when it is printed as text.
            Size size = sizeof url - 1;
            // The copy is checked right after this call with no further wait, so the download has
            // to be complete when it returns.
            ASSERT_EQ(GetFlavorData(drag, DragItemRef(item), kFlavorTypeFileURL, url, &size, 0), noErr);
            // The URL is percent-encoded and is decoded to a plain path before the file is opened.
            const QString path = QUrl::fromEncoded(QByteArray(url, qsizetype(size))).toLocalFile();
            ASSERT_FALSE(path.isEmpty()) << url;
            EXPECT_EQ(vltest::FileSha256(path.toStdString()), vltest::FileSha256(served + "/data.bin"));
            // Removes the folder around the copy as well, so the copy must have been put in a
            // folder of its own.
            std::filesystem::remove_all(std::filesystem::path(path.toStdString()).parent_path());
        }
        DisposeDrag(drag);
        EXPECT_TRUE(RunUntil([&] { return Settled(); }));
    }
    // A SHA-256 in hex has 64 digits. This rules out that the hashes compared above were equal
    // only because neither file could be read.
    EXPECT_EQ(vltest::FileSha256(served + "/data.bin").size(), 64u);

    // Space previews a server's text file once it is fetched.
    browser_->SelectOnly(ChildNamed(browser_, "a file.txt"));
    // Closes a panel that may still be open, so that the preview found below comes from this
    // command.
    VLCloseQuickLookPanel();
    EXPECT_TRUE(Command(kQuickLookCommand));
    // There may be no preview until the file has been fetched, so the pointer is tested before its
    // kind is asked for.
    EXPECT_TRUE(RunUntil([&] {
        return VLQuickLookPanelPreview() != nullptr &&
               VLQuickLookPanelPreview()->ShownKind() == VLPreviewKind::Text;
    }));
    VLCloseQuickLookPanel();
}

} // namespace
