// Reveal in the mirror reports pane, in a desktop session of the test's own
// (a private bus that starts Thunar for org.freedesktop.FileManager1, Xvfb):
// the local item of the selected change shows in the file manager, in its
// folder.
#include "browser/MirrorReportsView.h"

#include "TestSupport/DesktopSession.h"
#include "browser/BrowserTestSupport.h"
#include "core/MyFileInfo.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "transfers/MirrorReports.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace {

const bool kInSession = (vltest::EnterDesktopSession(), true);

std::string Tool(const std::string& command, int* status = nullptr) {
    return vltest::RunToolPumping(
        command, [] { RunCurrentEventLoop(0.01); }, status, 20);
}

TEST(MirrorReportsReveal, TheSelectedChangesLocalItemShowsInTheFileManager) {
    if (!vltest::InDesktopSession())
        GTEST_SKIP() << "needs " << vltest::MissingDesktopTools() << " (an X display with a window manager)";
    if (std::system("test -x /usr/bin/Thunar") != 0)
        GTEST_SKIP() << "needs Thunar, a file manager the bus can start";
    ASSERT_TRUE(bwtest::StartMainWindows());
    SInt32 code = 0;
    ASSERT_EQ(IconCacheStartup(code), noErr);
    ASSERT_EQ(LoadIconRegistry(code), noErr);
    int status = -1;
    Tool("dbus-update-activation-environment DISPLAY", &status);
    ASSERT_EQ(status, 0);

    // The pairing's local folder holds the changed item in a folder no other
    // window is named after.
    const std::string local = vltest::MakeTempFolder("reveal-pane");
    ASSERT_EQ(mkdir((local + "/Revealed from report").c_str(), 0755), 0);
    vltest::WriteWholeFile(local + "/Revealed from report/a b.txt", "data");
    FileSpec folder{};
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(local), folder, isFolder), noErr);
    String2502 url("ftp://example.test/pub/site/");
    PrefixURLCode(url, kProtocolFTP, kActionLI);
    BeginMirrorReport(url, folder, 700, false);
    AddMirrorReportAction(700, 4, String2502("Revealed%20from%20report/a%20b.txt"), String255("New"));
    SetMirrorReportResult(700, 0);

    MirrorReportsView* pane =
        GetMirrorReportsView(OpenMirrorReportView(url, folder, true, false, true, true, nullptr));
    ASSERT_NE(pane, nullptr);
    std::vector<DataBrowserItemID> runs;
    pane->GetBrowser()->ForEachChild(
        0,
        [](MyDataBrowser*, DataBrowserItemID item, void* out) {
            static_cast<std::vector<DataBrowserItemID>*>(out)->push_back(item);
        },
        &runs);
    ASSERT_EQ(runs.size(), 1u);
    pane->GetBrowser()->OpenContainer(runs[0]);
    DataBrowserItemID change = 0;
    pane->GetBrowser()->ForEachChild(
        runs[0],
        [](MyDataBrowser*, DataBrowserItemID item, void* out) {
            auto* first = static_cast<DataBrowserItemID*>(out);
            if (*first == 0)
                *first = item;
        },
        &change);
    ASSERT_NE(change, 0u);
    pane->GetBrowser()->SelectOnly(change);
    ASSERT_TRUE(
        bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kRevealInFileManagerCommand, false));
    ASSERT_TRUE(
        bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kRevealInFileManagerCommand, true));

    // The file manager may take a while to start on a busy machine.
    std::string window;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window.empty() && std::chrono::steady_clock::now() < limit) {
        window = Tool("xdotool search --name 'Revealed from report' 2>/dev/null");
        if (window.empty())
            Tool("sleep 0.1");
    }
    EXPECT_FALSE(window.empty()) << "a file manager window shows the change's folder";
    bwtest::CloseAllMainWindows();
    vltest::RemoveTree(local);
}

} // namespace
