// The mirror reports pane in a main window, offscreen, over reports of the
// store: what it lists when made, a run followed live from its begin to its
// result, the busy state with Reload, Stop and the two-state segment,
// opening and closing a run, its state, bookmark and title, the columns the
// browser keeps, a report of 100,000 changes opened and scrolled within a
// memory bound, and its pictures (light, dark, pixel ratio 2) in
// build/screenshots.
#include "browser/MirrorReportsView.h"

#include "browser/BrowserTestSupport.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "model/URLStrings.h"
#include "listingviews/MyDataBrowser.h"
#include "protocols/listing/MyIcons.h"
#include "transfers/MirrorReports.h"
#include "TestSupport/Sanitizers.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QTreeView>

#include "core/StringTables.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

const String2502 kURL = [] {
    String2502 url("ftp://example.test/pub/site/");
    PrefixURLCode(url, kProtocolFTP, kActionLI);
    return url;
}();

std::string Text(CFStringRef text) {
    String2502 out;
    if (text != nullptr) {
        CFStringToPascalString(text, out);
        CFRelease(text);
    }
    return out.Str();
}

// The resident memory of the process, in bytes.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

class MirrorReportsViewTest : public vltest::TempFolderTest {
protected:
    MirrorReportsViewTest() : TempFolderTest("vl-mirror-pane") {}
    static void SetUpTestSuite() {
        ASSERT_TRUE(bwtest::StartMainWindows());
        SInt32 code = 0;
        ASSERT_EQ(IconCacheStartup(code), noErr);
        ASSERT_EQ(LoadIconRegistry(code), noErr);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        UseTestAppearance();
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(dir_), local_, isFolder), noErr);
        ASSERT_EQ(mkdir((dir_ + "/other").c_str(), 0755), 0);
        ASSERT_EQ(PathToFileSpec(String2502(dir_ + "/other"), elsewhere_, isFolder), noErr);
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        TempFolderTest::TearDown();
    }
    // Return ids no other test of the program uses.
    static SInt32 NextID() {
        static SInt32 id = 100;
        return id++;
    }
    void Action(SInt32 id, SInt32 action, const char* path, const char* reason) {
        AddMirrorReportAction(id, action, String2502(path), String255(reason));
    }
    // Three finished runs of the pairing: a dry run that planned changes,
    // the real run, and one that failed; and a run of another pairing.
    void History() {
        const SInt32 dry = NextID(), real = NextID(), failed = NextID(), other = NextID();
        BeginMirrorReport(kURL, local_, dry, true);
        Action(dry, 4, "docs/a%20b.txt", "New on the server");
        Action(dry, 1, "old.txt", "Deleted on the server");
        Action(dry, 6, "README", "Also named Readme here: neither is touched");
        SetMirrorReportResult(dry, 0);
        usleep(2000);
        BeginMirrorReport(kURL, local_, real, false);
        Action(real, 4, "docs/a%20b.txt", "New on the server");
        Action(real, 5, "old.txt", "Deleting more than half of the local folder was not confirmed");
        SetMirrorReportNote(real, String255("Nothing was deleted: the run would delete 1 of the 1 items "
                                            "in the local folder and that was not confirmed."));
        SetMirrorReportResult(real, 0);
        usleep(2000);
        BeginMirrorReport(kURL, local_, failed, false);
        SetMirrorReportResult(failed, -550);
        BeginMirrorReport(kURL, elsewhere_, other, false);
        SetMirrorReportResult(other, 0);
    }
    // A pane of the pairing shown in a tab of a main window of its own.
    MirrorReportsView* Shown() {
        VarnlodeView* pane = OpenMirrorReportView(kURL, local_, true, false, true, true, nullptr);
        SettlePostedEvents();
        return GetMirrorReportsView(pane);
    }

    FileSpec local_;
    FileSpec elsewhere_;
};

QTreeView* TreeOf(MirrorReportsView* pane) {
    QWidget* widget = ControlWidgetOf(pane->GetView());
    return widget != nullptr ? widget->findChild<QTreeView*>() : nullptr;
}

// What the rows under `parent` show, column texts joined by " | ".
// The rows from the one given on, each as its cells joined.
std::vector<std::string> Rows(MirrorReportsView* pane, const QModelIndex& parent = QModelIndex(), int from = 0) {
    std::vector<std::string> rows;
    QAbstractItemModel* model = TreeOf(pane)->model();
    for (int r = std::max(from, 0); r < model->rowCount(parent); ++r) {
        std::string row;
        for (int c = 0; c < 3; ++c)
            row += (c ? " | " : "") + model->index(r, c, parent).data().toString().toStdString();
        rows.push_back(row);
    }
    return rows;
}

QModelIndex TopRow(MirrorReportsView* pane, int row) {
    return TreeOf(pane)->model()->index(row, 0);
}

std::vector<DataBrowserItemID> Children(MirrorReportsView* pane, DataBrowserItemID container) {
    std::vector<DataBrowserItemID> ids;
    pane->GetBrowser()->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID item, void* out) {
            static_cast<std::vector<DataBrowserItemID>*>(out)->push_back(item);
        },
        &ids);
    return ids;
}

Boolean Enabled(MirrorReportsView* pane, MenuCommand command) {
    return bwtest::SendCommand(GetControlEventTarget(pane->GetView()), command, false);
}

TEST_F(MirrorReportsViewTest, ThePaneListsThePairingsRunsAndFollowsANewOneLive) {
    History();
    MirrorReportsView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(TreeOf(pane), nullptr);
    // The same pairing finds the open pane instead of making another.
    EXPECT_EQ(OpenMirrorReportView(kURL, local_, true, false, true, true, nullptr), pane);
    EXPECT_EQ(Text(pane->GetTitle()), "site Mirror Report");
    std::vector<std::string> runs = Rows(pane);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[0].find("(Dry Run)"), std::string::npos);
    EXPECT_EQ(runs[1].find("(Dry Run)"), std::string::npos);
    EXPECT_FALSE(pane->IsRunning());
    EXPECT_TRUE(Enabled(pane, kReloadCommand));
    EXPECT_FALSE(Enabled(pane, kStopCommand));
    EXPECT_TRUE(Enabled(pane, kStopOrReloadCommand));

    // Opening a run reads its lines back, the summary last; closing lets
    // them go.
    const std::vector<DataBrowserItemID> tops = Children(pane, 0);
    ASSERT_EQ(tops.size(), 3u);
    pane->GetBrowser()->OpenContainer(tops[0]);
    EXPECT_EQ(Rows(pane, TopRow(pane, 0)),
              (std::vector<std::string>{
                  "Downloaded a b.txt | New on the server | pub/site/docs/a b.txt",
                  "Deleted local old.txt | Deleted on the server | pub/site/old.txt",
                  "Left README alone | Also named Readme here: neither is touched | pub/site/README",
                  "Mirror complete - 2 changes made |  | ",
              }));
    pane->GetBrowser()->CloseContainer(tops[0]);
    EXPECT_EQ(pane->GetBrowser()->CountChildren(tops[0]), 0u);
    pane->GetBrowser()->OpenContainer(tops[1]);
    EXPECT_EQ(
        Rows(pane, TopRow(pane, 1)).back(),
        "Mirror complete - 1 change made | Nothing was deleted: the run would delete 1 of the 1 items in "
        "the local folder and that was not confirmed. | ");
    pane->GetBrowser()->OpenContainer(tops[2]);
    EXPECT_EQ(Rows(pane, TopRow(pane, 2)),
              std::vector<std::string>{"Mirror aborted - " + MacOSErrorString(-550).Str() + " |  | "});
    // A failed run makes its return id the pane's current transfer only
    // when its result arrives while the pane looks on.
    EXPECT_EQ(pane->GetCurrentTransfer(), -1);

    // A run begins: its line comes open, its changes appear as they are
    // made, before the summary, which says "..." until the result.
    const SInt32 live = NextID();
    BeginMirrorReport(kURL, local_, live, false);
    ASSERT_EQ(Rows(pane).size(), 4u);
    const DataBrowserItemID liveLine = Children(pane, 0).back();
    EXPECT_TRUE(pane->GetBrowser()->IsContainerOpen(liveLine));
    EXPECT_TRUE(pane->IsRunning());
    EXPECT_EQ(pane->CountTransfers(), 1u);
    EXPECT_FALSE(Enabled(pane, kReloadCommand));
    EXPECT_TRUE(Enabled(pane, kStopCommand));
    EXPECT_EQ(pane->GetRunningReturnID(), live);
    // The server folder itself, made first: it has no name below the root.
    Action(live, 3, "", "the server folder is not there yet: it is made first");
    Action(live, 3, "up%20load", "Changed here");
    Action(live, 2, "gone/", "Deleted here");
    EXPECT_EQ(Rows(pane, TopRow(pane, 3)),
              (std::vector<std::string>{
                  "Made the server folder | the server folder is not there yet: it "
                  "is made first | pub/site/",
                  "Uploaded up load | Changed here | pub/site/up load",
                  "Deleted remote gone | Deleted here | pub/site/gone/",
                  "... |  | ",
              }));
    // A change of a closed run's line waits for its opening.
    pane->GetBrowser()->CloseContainer(liveLine);
    Action(live, 4, "later.txt", "New on the server");
    EXPECT_EQ(pane->GetBrowser()->CountChildren(liveLine), 0u);
    pane->GetBrowser()->OpenContainer(liveLine);
    EXPECT_EQ(Rows(pane, TopRow(pane, 3)).size(), 5u);

    // Pictures while it runs, in the main window's tab: light, dark and at
    // pixel ratio 2.
    MyWindow* window = pane->GetMyWindow();
    ASSERT_NE(window, nullptr);
    Rect bounds{60, 60, 460, 1000};
    SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
    pane->GetBrowser()->SelectOnly(Children(pane, liveLine).front());
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(window->GetWindowRef()), "mirror-reports-pane").empty());

    SetMirrorReportResult(live, -128);
    EXPECT_EQ(Rows(pane, TopRow(pane, 3)).back(), "Mirror aborted - stopped |  | ");
    EXPECT_FALSE(pane->IsRunning());
    EXPECT_TRUE(Enabled(pane, kReloadCommand));
    EXPECT_EQ(pane->GetRunningReturnID(), -1);
    EXPECT_EQ(pane->GetCurrentTransfer(), live);
    // A new run clears it again.
    const SInt32 next = NextID();
    BeginMirrorReport(kURL, local_, next, false);
    EXPECT_EQ(pane->GetCurrentTransfer(), -1);
    SetMirrorReportResult(next, 0);
    EXPECT_EQ(pane->GetCurrentTransfer(), -1);
    // The other pairing's runs never reached the pane.
    BeginMirrorReport(kURL, elsewhere_, NextID(), false);
    EXPECT_EQ(Rows(pane).size(), 5u);
}

TEST_F(MirrorReportsViewTest, WithTwoRunsGoingStopAndTheTabFollowTheFirstListed) {
    MirrorReportsView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    const SInt32 first = NextID(), second = NextID();
    BeginMirrorReport(kURL, local_, first, false);
    usleep(2000);
    BeginMirrorReport(kURL, local_, second, false);
    EXPECT_EQ(pane->CountTransfers(), 2u);
    EXPECT_EQ(pane->GetRunningReturnID(), first);
    // The two-state command stops while a run goes on, else reloads.
    EXPECT_TRUE(Enabled(pane, kStopOrReloadCommand));
    SetMirrorReportResult(first, 0);
    EXPECT_EQ(pane->CountTransfers(), 1u);
    EXPECT_EQ(pane->GetRunningReturnID(), second);
    SetMirrorReportResult(second, -39);
    EXPECT_EQ(pane->CountTransfers(), 0u);
    EXPECT_TRUE(Enabled(pane, kStopOrReloadCommand));
    EXPECT_TRUE(Enabled(pane, kReloadCommand));
    EXPECT_EQ(pane->GetCurrentTransfer(), second);
}

// What the window's Stop/Reload toolbar button says to the user (its
// name for screen readers follows the image it shows).
std::string ToolbarStopOrReload(MyWindow* window) {
    const ControlID id{'Vwts', 4};
    ControlRef segments = nullptr;
    if (window == nullptr || GetControlByID(window->GetWindowRef(), &id, &segments) != noErr)
        return "(no button)";
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(ControlWidgetOf(segments));
    if (face == nullptr || face->childCount() < 1)
        return "(no segment)";
    return face->child(0)->text(QAccessible::Name).toStdString();
}

TEST_F(MirrorReportsViewTest, TheToolbarButtonStopsWhileARunGoesOnAndReloadsOnceItEnded) {
    MirrorReportsView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    MyWindow* window = pane->GetMyWindow();
    SettlePostedEvents();
    EXPECT_EQ(ToolbarStopOrReload(window), "Reload");
    // The runs begin and end through the report store, as the mirroring
    // engine reports them, with no command of the user in between.
    for (SInt32 result : {0, -128, -39}) {
        const SInt32 run = NextID();
        BeginMirrorReport(kURL, local_, run, false);
        SettlePostedEvents();
        EXPECT_EQ(ToolbarStopOrReload(window), "Stop") << result;
        SetMirrorReportResult(run, result);
        SettlePostedEvents();
        EXPECT_EQ(ToolbarStopOrReload(window), "Reload") << result;
    }
}

TEST_F(MirrorReportsViewTest, StateBookmarkAndTitleOfAPaneWithAndWithoutAPairing) {
    History();
    MirrorReportsView* shown = nullptr;
    CFStringRef named = CFSTR("Site");
    ASSERT_EQ(CreateMirrorReportsView(kURL, local_, named, shown), noErr);
    MirrorReportsView* bare = nullptr;
    ASSERT_EQ(CreateMirrorReportsView(String2502("not a url"), local_, nullptr, bare), noErr);

    EXPECT_EQ(Text(shown->GetTitle()), "Site Mirror Report");
    EXPECT_EQ(Text(bare->GetTitle()), "Mirror Report");
    EXPECT_TRUE(Rows(bare).empty());
    EXPECT_FALSE(bare->CanReload());
    EXPECT_FALSE(bare->HasBookmark());
    EXPECT_EQ(bare->CopyBookmark(), nullptr);
    CFDictionaryRef none = bare->CopyUserState();
    EXPECT_EQ(CFDictionaryGetCount(none), 0);
    CFRelease(none);

    // The bookmark of the pane is its pairing: the URL and the local folder.
    ASSERT_TRUE(shown->HasBookmark());
    BookmarkRecord bookmark = shown->CopyBookmark();
    String2502 url;
    FileSpec file{};
    EXPECT_TRUE(BookmarkGetURL(bookmark, url));
    EXPECT_EQ(url.Str(), kURL.Str());
    EXPECT_TRUE(BookmarkGetFile(bookmark, file));
    EXPECT_TRUE(FileSpecsEqual(file, local_));
    CFRelease(bookmark);

    // The saved state brings the bare pane to the same pairing: it hears
    // new runs but does not list the ones recorded before.
    CFDictionaryRef state = shown->CopyUserState();
    EXPECT_EQ(CFDictionaryGetCount(state), 2);
    bare->RestoreUserState(state);
    CFRelease(state);
    EXPECT_EQ(Text(bare->GetTitle()), "site Mirror Report");
    EXPECT_TRUE(Rows(bare).empty());
    EXPECT_TRUE(bare->CanReload());
    BeginMirrorReport(kURL, local_, NextID(), false);
    EXPECT_EQ(Rows(bare).size(), 1u);
    EXPECT_EQ(Rows(shown).size(), 4u);

    // A state that names no valid pairing leaves the pane as it was.
    for (int broken = 0; broken < 3; ++broken) {
        CFMutableDictionaryRef given = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
        if (broken == 0)
            MyCFDictionarySetSInt32(given, String255("URL"), 3);
        else if (broken == 1)
            MyCFDictionarySetPascalString(given, String255("URL"), String255("not a url"));
        else
            MyCFDictionarySetPascalString(given, String255("URL"), kURL); // no "local"
        bare->RestoreUserState(given);
        CFRelease(given);
        String2502 kept;
        bare->GetURL(kept);
        EXPECT_EQ(kept.Str(), kURL.Str()) << broken;
    }
    ReleaseMyHIView(shown);
    ReleaseMyHIView(bare);
}

TEST_F(MirrorReportsViewTest, TheColumnsTheUserSetComeBackInTheNextPane) {
    MirrorReportsView* first = Shown();
    ASSERT_NE(first, nullptr);
    const UInt16 wide = 417;
    first->GetBrowser()->SetColumnWidth(kMirrorReportReasonProperty, wide);
    first->GetBrowser()->StoreUserState();
    bwtest::CloseAllMainWindows();
    MirrorReportsView* second = nullptr;
    ASSERT_EQ(CreateMirrorReportsView(kURL, local_, nullptr, second), noErr);
    EXPECT_EQ(second->GetBrowser()->GetColumnWidth(kMirrorReportReasonProperty), wide);
    ReleaseMyHIView(second);
    // The other tests' panes start from the description's widths.
    CFPreferencesSetAppValue(CFSTR("MyDataBrowser com.tamvoro.varnlode.mirrorreports"), nullptr,
                             kCFPreferencesCurrentApplication);
}

TEST_F(MirrorReportsViewTest, RevealIsOfferedForTheLocalSideOfAPairing) {
    MirrorReportsView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    auto* lines = static_cast<MirrorReportsDataBrowserDelegate*>(pane->GetDelegate());
    EXPECT_TRUE(lines->CanRevealInFinder());
    EXPECT_TRUE(Enabled(pane, kRevealInFileManagerCommand));
    MirrorReportsView* bare = nullptr;
    ASSERT_EQ(CreateVarnlodeView(kMirrorReportsPaneClassID, nullptr, reinterpret_cast<VarnlodeView*&>(bare)),
              noErr);
    EXPECT_FALSE(static_cast<MirrorReportsDataBrowserDelegate*>(bare->GetDelegate())->CanRevealInFinder());
    ReleaseMyHIView(bare);
}

TEST_F(MirrorReportsViewTest, AReportOfAHundredThousandChangesOpensAndScrollsWithinItsBound) {
    const SInt32 big = NextID();
    BeginMirrorReport(kURL, local_, big, false);
    const int kChanges = 100000;
    for (int i = 0; i < kChanges; ++i)
        Action(big, 4, ("tree/d" + std::to_string(i / 100) + "/file " + std::to_string(i) + ".bin").c_str(),
               "New on the server");
    SetMirrorReportResult(big, 0);

    MirrorReportsView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    const DataBrowserItemID line = Children(pane, 0).front();
    // A closed run is one line, however many changes it made.
    EXPECT_EQ(pane->GetBrowser()->CountItems(), 1u);
    const size_t before = ResidentBytes();
    pane->GetBrowser()->OpenContainer(line);
    ASSERT_EQ(pane->GetBrowser()->CountChildren(line), UInt32(kChanges + 1));
    // Scrolled from the top to the bottom a page at a time, as a user
    // holding Page Down would.
    QTreeView* tree = TreeOf(pane);
    QScrollBar* bar = tree->verticalScrollBar();
    for (int at = 0; at < bar->maximum(); at += bar->maximum() / 50 + 1) {
        bar->setValue(at);
        QApplication::processEvents();
    }
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    // Every line's text is read, so that the bound below covers lines once
    // shown; the sanitizers, which leave the bound out and take minutes over
    // a hundred thousand lines, read the last one alone.
    const QModelIndex run = TopRow(pane, 0);
    const int from = VARNLODE_SANITIZED_BUILD ? TreeOf(pane)->model()->rowCount(run) - 1 : 0;
    EXPECT_EQ(Rows(pane, run, from).back(), "Mirror complete - 100000 changes made |  | ");
    [[maybe_unused]] const size_t grown = ResidentBytes() - std::min(ResidentBytes(), before);
#if !VARNLODE_SANITIZED_BUILD
    // A change line costs its row and its place in the file's index, not a
    // record of its own (about 280 bytes a line here; 1.6 KiB when each
    // line held its change).
    EXPECT_LT(grown, size_t(48) << 20) << grown / 1024 << " KiB for the opened report";
#endif
    // Closing lets the lines go at once, not one search per line.
    pane->GetBrowser()->CloseContainer(line);
    EXPECT_EQ(pane->GetBrowser()->CountItems(), 1u);
}

} // namespace
