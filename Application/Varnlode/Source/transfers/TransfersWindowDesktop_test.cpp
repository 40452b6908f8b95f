// The transfers and transcript windows as a user meets them, on an Xvfb
// display with a window manager and a screen reader's view (AT-SPI), with
// downloads from vsftpd through the whole action pipeline. The program
// itself is not made yet: this test program drives the windows and the
// engine in its place, and its two runs stand for two runs of the program.
//
// First run: three downloads, one of them a throttled gibibyte; the rows'
// progress, rate and step move as the screen reader reads them; the stop
// button (clicked with xdotool) stops the big one (the server sees its data
// connection closed), its retry button resumes it (REST); the transcript
// window shows the conversation with the password masked, Ctrl+F finds a
// reply code, Ctrl+S saves it; the program quits while the download runs.
// Second run: the list is back, the download stopped and offering its
// retry, which resumes it to its end; the copy equals the server's file.
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/DesktopSession.h"
#include "TestSupport/TestServers.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/Transcript.h"
#include "model/HostSettings.h"
#include "model/OpenBehaviour.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/MyIcons.h"
#include "transfers/ActionEntry.h"
#include "transfers/TransfersTestSupport.h"
#include "windows/TransferRowTexts.h"

#include "VarnlodeKit/Transcript.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

const bool kInSession = (vltest::EnterDesktopSession(), true);

using vltest::gCallbackResults;
using vltest::RecordCallback;

constexpr SInt64 kBigSize = 1LL << 30;

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

void Pump() {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    RunCurrentEventLoop(0.002);
}

std::string Tool(const std::string& command, int* status = nullptr, double seconds = 30) {
    return vltest::RunToolPumping(command, Pump, status, seconds);
}

template <class F> bool WaitFor(F done, double seconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.01);
    return done();
}

// The rows a screen reader hears in the transfers list: "name|description"
// a row, its lines joined by " / ".
const char* kReadRows = R"(
import sys, time, pyatspi
def walk(node, depth, out):
    if depth > 14 or node is None:
        return
    if node.getRoleName() == "list item":
        out.append((node.name or "") + "|" + (node.description or "").replace("\n", " / "))
    for child in node:
        walk(child, depth + 1, out)
for attempt in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Varnlode":
            rows = []
            walk(app, 0, rows)
            print("\n".join(rows), flush=True)
            sys.exit(0)
    time.sleep(0.1)
sys.exit(3)
)";

class TransfersDesktop : public BundleTablesTest {
protected:
    void SetUp() override {
        phase = Env("VARNLODE_TRANSFERS_PHASE");
        if (phase.empty())
            GTEST_SKIP() << "a run of the program that TransfersWindowsInADesktopSession drives";
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        // The program's own start-up of what these windows and transfers
        // stand on, through the start-up registry.
        RegisterTranscript();
        RegisterIconRegistryStartup();
        RegisterListFormats();
        RegisterHostSettingsStartup();
        RegisterPartialDownloadsStartup();
        RegisterTransferActionsStartup();
        SInt32 code = 0;
        ASSERT_EQ(RunStartupProcedures(code), noErr) << code;
        std::signal(SIGPIPE, SIG_IGN);
        SetPrefBoolean(String255("DEFAULT"), String255("AutoShowHideTransfers"), false);
        SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
        port = Env("VARNLODE_FTP_PORT");
        downloads = Env("VARNLODE_DOWNLOADS");
        // A retry sends the row's download again, as opening its bookmark does.
        gFixture = this;
        OpenBookmarkHook = [](BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*) -> SInt16 {
            CFStringRef url = BookmarkCopyPlainURLString(bookmark);
            const std::string text = PascalStringFromCFString(url).Str();
            SafeCFRelease(url);
            const std::string name = text.substr(text.rfind('/') + 1);
            return gFixture->Download(name);
        };
        CreateTransfersWindow();
        ShowTransfersWindow();
        ASSERT_TRUE(WaitFor([] { return IsTransfersWindowVisible(); }, 10));
    }
    void TearDown() override {
        if (phase.empty())
            return;
        OpenBookmarkHook = nullptr;
        WaitFor([] { return CountWorkers() == 0; }, 30);
        // The program's own shutdown: the transfers window saves its list.
        RunShutdownProcedures();
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }

    // A download of pub/<name> into the downloads folder, as the program
    // sends itself one; its return id.
    SInt16 Download(const std::string& name) {
        AppleEvent e;
        AEAddressDesc self;
        MakeSelfAddressDesc(self);
        AECreateAppleEvent(kActionEventClass, 'Ftch', &self, kAutoGenerateReturnID, 0, &e);
        MyAEDisposeDesc(self);
        PutTextParam(e, keyActionHost, String255("127.0.0.1:" + port));
        PutTextParam(e, keyActionPath, String2502("pub/" + name));
        // A password the transcript must never show.
        PutTextParam(e, keyActionUser, String255("anonymous"));
        PutTextParam(e, keyActionPassword, String255("sekrit-pw@example.org"));
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolFTP));
        // The file the download makes (or resumes) in the downloads folder.
        FSRef folder;
        FSPathMakeRef(reinterpret_cast<const UInt8*>(downloads.c_str()), &folder, nullptr);
        FSCatalogInfo info;
        FSGetCatalogInfo(&folder, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
        FileSpec local;
        MakeFileSpec(info.volume, info.nodeID, String255(name), local);
        PutFileSpecParam(e, keyDirectObject, local);
        const SInt16 id = GetEventReturnID(e);
        RegisterCallback(nullptr, id, 0, RecordCallback, nullptr);
        EXPECT_EQ(SendActionEventToSelf(e), noErr);
        MyAEDisposeDesc(e);
        return id;
    }

    TransferProgressControl* List() { return ExistingTransfersWindow()->GetListControl(); }

    // The row of the big download; 0 when it is not listed.
    SInt32 BigRow() {
        for (SInt32 r = 1; r <= CountTransferRows(); ++r) {
            String2502 url;
            GetTransferEntryURL(GetTransferRow(r), url);
            if (url.Str().find("big.bin") != std::string::npos)
                return r;
        }
        return 0;
    }

    // Clicks a row's button where the user would, with xdotool, the
    // transfers window brought to the front first.
    void ClickButton(SInt32 part, SInt32 row) {
        int status = -1;
        Tool("xdotool search --name '^Transfers$' windowactivate --sync", &status);
        EXPECT_EQ(status, 0);
        Pump();
        const HIRect r = List()->GetPartRect(part, row);
        QWidget* w = ControlWidgetOf(List()->GetView());
        const QPoint at =
            w->mapToGlobal(QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2)));
        Tool("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1",
             &status);
        EXPECT_EQ(status, 0);
    }

    // The screen reader's rows.
    std::string ReadRows() {
        const std::string script = std::string(getenv("TMPDIR")) + "/read-rows.py";
        vltest::WriteWholeFile(script, kReadRows);
        int status = -1;
        const std::string rows = Tool("/usr/bin/python3 " + vltest::ShellQuoted(script), &status);
        EXPECT_EQ(status, 0) << rows;
        return rows;
    }
    static std::string RowOf(const std::string& rows, const std::string& name) {
        const size_t at = rows.find(name);
        return at == std::string::npos ? "" : rows.substr(at, rows.find('\n', at) - at);
    }

    // The window, and the whole screen as the display shows it.
    void Picture(const char* name) {
        Pump();
        SaveWindowPicture(ExistingTransfersWindow()->GetWindowRef(), name);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(
                QString::fromStdString(Env("VARNLODE_BUILD_DIR") + "/screenshots/" + name + "-screen.png"),
                "PNG");
    }

    static inline TransfersDesktop* gFixture = nullptr;
    // The rows as "url result bytes" lines, for failure messages.
    std::string Rows() {
        std::string s;
        for (SInt32 r = 1; r <= CountTransferRows(); ++r) {
            String2502 url;
            GetTransferEntryURL(GetTransferRow(r), url);
            s += url.Str() + " " + std::to_string(GetTransferEntryResult(GetTransferRow(r))) + " " +
                 std::to_string(GetTransferEntryBytesTransferred(GetTransferRow(r))) + "\n";
        }
        return s;
    }

    std::string phase, port, downloads;
};

TEST_F(TransfersDesktop, FirstRun) {
    if (phase != "1")
        GTEST_SKIP() << "the second run";
    ShowTranscriptWindow();
    for (const char* name : {"small-1.bin", "small-2.bin", "big.bin"})
        Download(name);
    // The big one moves; the small ones came and went (their rows leave with
    // their workers).
    ASSERT_TRUE(WaitFor([&] {
        const SInt32 r = BigRow();
        return r != 0 && CountTransferRows() == 1 && GetTransferEntryElapsed(GetTransferRow(r)) > 1.5 &&
               GetTransferEntryBytesTransferred(GetTransferRow(r)) > 0;
    })) << Rows();
    const std::string first = RowOf(ReadRows(), "Download big.bin");
    Tool("sleep 1.5");
    const std::string second = RowOf(ReadRows(), "Download big.bin");
    EXPECT_NE(first.find("Transferring big.bin"), std::string::npos) << first;
    EXPECT_NE(second.find("/sec)"), std::string::npos) << "the rate shows: " << second;
    EXPECT_NE(first, second) << "the progress moved";
    Picture("desktop-transfers-running");

    // Stop with the row's stop button: the row stays, stopped.
    TransferEntry* big = GetTransferRow(BigRow());
    RetainTransferEntry(big);
    ClickButton(kTransferStopPart, BigRow());
    ASSERT_TRUE(WaitFor([&] { return GetTransferEntryResult(big) == userCanceledErr; }));
    ASSERT_TRUE(WaitFor([&] { return CanRetryTransferEntry(big) && BigRow() != 0 && CountWorkers() == 0; }));
    const SInt64 stoppedAt = GetTransferEntryBytesTransferred(big);
    EXPECT_GT(stoppedAt, 0);
    EXPECT_LT(stoppedAt, kBigSize);
    EXPECT_NE(RowOf(ReadRows(), "Download big.bin").find("Stopped"), std::string::npos);
    Picture("desktop-transfers-stopped");

    // Retry with its retry button: a new row, resuming where it stopped.
    ClickButton(kTransferRetryPart, BigRow());
    ASSERT_TRUE(WaitFor([&] {
        const SInt32 r = BigRow();
        return r != 0 && GetTransferRow(r) != big &&
               GetTransferEntryResult(GetTransferRow(r)) == kTransferRunning &&
               GetTransferEntryBytesTransferred(GetTransferRow(r)) > 0;
    })) << Rows();
    ReleaseTransferEntry(big);

    // The transcript window: the conversation, the password masked; Ctrl+F
    // finds a reply code; Ctrl+S saves it where the user says.
    ASSERT_TRUE(WaitFor(
        [] {
            const std::string text = TranscriptCopyWindowText();
            return text.find("REST ") != std::string::npos && text.find("/pub/big.bin") != std::string::npos;
        },
        20));
    QWidget* transcript = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Transcript" && w->isVisible())
            transcript = w;
    ASSERT_NE(transcript, nullptr);
    const std::string title = transcript->windowTitle().toStdString();
    Tool("xdotool search --name '^" + title + "$' windowactivate --sync");
    Tool("xdotool key --delay 40 ctrl+f");
    // The code is typed once the find field has the keys: typed sooner, it
    // would go to the transcript.
    ASSERT_TRUE(WaitFor([] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }))
        << "Ctrl+F gave no find field the keys";
    Tool("xdotool type --delay 40 226 && xdotool key Return");
    EXPECT_TRUE(WaitFor(
        [&] {
            auto* view = transcript->findChild<QPlainTextEdit*>();
            return view != nullptr && view->textCursor().selectedText() == "226";
        },
        10))
        << "Find selects a reply code";
    const std::string saved = downloads + "/transcript.txt";
    Tool("xdotool key Escape && xdotool key --delay 40 ctrl+s && sleep 1 && xdotool key ctrl+a && xdotool "
         "type --delay 10 " +
         vltest::ShellQuoted(saved) + " && xdotool key Return");
    ASSERT_TRUE(WaitFor([&] { return access(saved.c_str(), R_OK) == 0; }, 20))
        << "Ctrl+S saved the transcript";
    const std::string text = vltest::ReadWholeFile(saved);
    EXPECT_NE(text.find("PASS *****"), std::string::npos);
    EXPECT_EQ(text.find("sekrit-pw"), std::string::npos) << "the password never shows";
    EXPECT_NE(text.find("REST "), std::string::npos) << "the retry resumed";
    SaveWidgetPicture(transcript, "desktop-transcript");
    // The program quits while the download runs: the window saves its
    // list, then the transfer ends with the program.
    TransferEntry* running = GetTransferRow(BigRow());
    RetainTransferEntry(running);
    ReleaseTransfersWindow();
    SetTransferEntryStopRequest(running, kTransferStopRequested);
    ReleaseTransferEntry(running);
}

TEST_F(TransfersDesktop, SecondRun) {
    if (phase != "2")
        GTEST_SKIP() << "the first run";
    // The list is back; the download that ran at quit is stopped and offers
    // its retry.
    ASSERT_NE(BigRow(), 0);
    TransferEntry* restored = GetTransferRow(BigRow());
    EXPECT_EQ(GetTransferEntryResult(restored), userCanceledErr);
    EXPECT_TRUE(CanRetryTransferEntry(restored));
    EXPECT_TRUE(List()->IsPartShown(kTransferRetryPart, BigRow()));
    EXPECT_NE(RowOf(ReadRows(), "Download big.bin").find("Stopped"), std::string::npos);
    Picture("desktop-transfers-restored");
    ClickButton(kTransferRetryPart, BigRow());
    ASSERT_TRUE(WaitFor([&] { return BigRow() != 0 && GetTransferRow(BigRow()) != restored; }, 20));
    // To its end: a finished download leaves the list with its worker.
    ASSERT_TRUE(WaitFor([&] { return BigRow() == 0 && CountWorkers() == 0; }, 240));
    struct stat st {};
    ASSERT_EQ(stat((downloads + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kBigSize);
}

// The driver: the server, then the two runs of the "program" in the same
// session and home (the string tables locate the saved list).
class TransfersWindowsInADesktopSession : public BundleTablesTest {};

TEST_F(TransfersWindowsInADesktopSession, DownloadStopRetryQuitRestartResume) {
    if (!Env("VARNLODE_TRANSFERS_PHASE").empty())
        GTEST_SKIP() << "inside a run";
    if (!vltest::InDesktopSession())
        GTEST_SKIP() << "needs " << vltest::MissingDesktopTools() << " (an X display with a window manager)";
    if (access("/usr/sbin/vsftpd", X_OK) != 0)
        GTEST_SKIP() << "no vsftpd";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3";
    ftptest::LiveFTPServer server;
    // A throttled server (64 MB/s) that asks anonymous logins for a password.
    server.vsftpdExtra = "anon_max_rate=67108864\nno_anon_password=NO\n";
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    ASSERT_EQ(std::system(("head -c 262144 /dev/urandom > " + vltest::ShellQuoted(pub + "/small-1.bin") +
                           " && head -c 3000000 /dev/urandom > " + vltest::ShellQuoted(pub + "/small-2.bin") +
                           " && head -c " + std::to_string(kBigSize) + " /dev/urandom > " +
                           vltest::ShellQuoted(pub + "/big.bin"))
                              .c_str()),
              0);
    const std::string downloads = vltest::MakeTempFolder("downloads");
    vltest::RemoveSavedTransfers();
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    for (const char* phase : {"1", "2"}) {
        int status = -1;
        const std::string out =
            vltest::RunToolPumping(std::string("VARNLODE_TRANSFERS_PHASE=") + phase +
                                       " VARNLODE_FTP_PORT=" + std::to_string(server.port) +
                                       " VARNLODE_DOWNLOADS=" + vltest::ShellQuoted(downloads) + " " + self +
                                       " --gtest_filter=TransfersDesktop.* 2>&1",
                                   nullptr, &status, 400);
        EXPECT_EQ(status, 0) << "run " << phase << ":\n" << out;
    }
    const std::string log = server.ProtocolLog();
    EXPECT_NE(log.find("426 Failure writing network stream"), std::string::npos)
        << "the server saw the stopped download's data connection closed";
    EXPECT_NE(log.find("\"REST "), std::string::npos) << "the retries resumed:\n" << log;
    int status = -1;
    const std::string sums = Tool("cd " + vltest::ShellQuoted(pub) + " && sha256sum big.bin | (cd " +
                                      vltest::ShellQuoted(downloads) + " && sha256sum -c -)",
                                  &status, 120);
    EXPECT_EQ(status, 0) << sums;
    server.Stop();
    vltest::RemoveSavedTransfers();
    vltest::RemoveTree(downloads);
}

} // namespace
