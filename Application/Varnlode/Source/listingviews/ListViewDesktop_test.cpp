// A listing as a desktop user meets it: on an Xvfb display with openbox,
// the mouse and keys of xdotool on the list (header clicks, Shift- and
// Ctrl-clicks, typed names, Return, a drag of three rows onto a folder), and
// the list read through AT-SPI (pyatspi) as a screen reader reads it.
#include "listingviews/ListView.h"

#include "TestSupport/DesktopSession.h"
#include "listingviews/ListingViewsTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPixmap>
#include <QScreen>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The comma expression drops the call's result and yields true, so this constant exists to run
// EnterDesktopSession during static initialisation, before any test body. SetUp then asks
// InDesktopSession whether it worked.
const bool kInSession = (vltest::EnterDesktopSession(), true);

using lvtest::FileListDelegate;
using Log = std::vector<std::string>;

// Handles waiting events for at most 5 ms and returns. Tool passes it to RunToolPumping as the
// callback, because xdotool and the screen reader script act on windows that belong to this same
// process.
void Pump() {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Tests the condition before looking at the clock, so one that already holds returns at once
// without running the loop. Between tries the event loop runs for about 10 ms; once more than
// seconds * 1000 ms have passed, 10,000 by default, the answer is false.
bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        RunCurrentEventLoop(0.01);
    }
    return true;
}

// Runs a shell command and returns its output. The exit status is reported when a place for it is
// given; most callers leave it null and judge the effect in the list instead.
std::string Tool(const std::string& command, int* status = nullptr) {
    return vltest::RunToolPumping(command, Pump, status);
}

// Grabs the whole screen, window manager's frame included, after a Pump so that pending paints are
// done. Without VARNLODE_BUILD_DIR the picture goes under the current folder. A failed save marks
// the test as failed but lets it go on.
void SaveScreen(const char* name) {
    const char* build = getenv("VARNLODE_BUILD_DIR");
    QString dir = QString::fromUtf8(build != nullptr ? build : ".") + "/screenshots";
    QDir().mkpath(dir);
    Pump();
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(dir + "/desktop-" + name + ".png", "PNG")) << name;
}

class ListDesktopTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT leaves this method early, and GoogleTest still calls TearDown
    // then. Whatever is set up here must therefore stay null until it is made, which is what
    // TearDown tests for.
    void SetUp() override {
        if (!vltest::InDesktopSession())
            GTEST_SKIP() << "needs " << vltest::MissingDesktopTools()
                         << " (an X display with a window manager)";
        ASSERT_TRUE(lvtest::StartListingViews());
        // A null value removes the key, so column widths, order and sorting kept from an earlier
        // run can't change the layout these tests start from.
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
        files = lvtest::ParseLsListing(lvtest::SampleListing());
        window = NewTestWindow(Rect{120, 120, 520, 860});
        SetWindowTitleWithCFString(window, CFSTR("pub on example.com"));
        delegate = new FileListDelegate(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        browser->AddItems(0, UInt32(top.size()), top.data());
        list = static_cast<ListView*>(browser->GetImplementation());
        SelectWindow(window);
        // The typed keys go to the active window, so the window manager is asked to activate this
        // one. The wait that follows is still needed: Qt learns of the activation from its own
        // events, some time after xdotool has returned.
        Tool("xdotool windowactivate --sync " + std::to_string(WindowWidgetOf(window)->winId()));
        ASSERT_TRUE(WaitFor([&] { return WindowWidgetOf(window)->isActiveWindow(); }));
        list->SetFocus(kControlFocusNextPart);
        ASSERT_TRUE(WaitFor([&] { return Tree()->hasFocus(); }));
        // Setting up may already have written entries; tests compare the log as a whole, so it
        // starts empty.
        delegate->log.clear();
    }
    // The order matters: the window goes first, with the browser that calls the delegate, then the
    // delegate, and last the records the delegate was built on.
    void TearDown() override {
        if (window != nullptr)
            DisposeWindow(window);
        // Deferred deletions normally wait for the event loop to come round. Sending them here
        // destroys the widgets before the next test builds its own, so a search by application
        // name can't find an old table.
        QCoreApplication::sendPostedEvents(nullptr,
                                           QEvent::DeferredDelete); // gone for the screen readers too
        if (delegate != nullptr)
            delegate->Destroy();
        if (files != nullptr)
            files->Destroy();
    }
    QTreeView* Tree() { return static_cast<QTreeView*>(ControlWidgetOf(list->GetDataBrowser())); }
    DataBrowserItemID Id(const char* name) { return delegate->Named(name); }
    std::string N(const char* name) { return std::to_string(Id(name)); }
    // Gives the centre of the row's first cell in screen coordinates, which is what xdotool takes.
    // The point holds only until the list scrolls or is sorted, so ask again after either.
    QPoint RowOnScreen(const char* name) {
        QModelIndex index = Tree()->model()->index(int(list->GetItemRow(Id(name))), 0);
        return Tree()->viewport()->mapToGlobal(Tree()->visualRect(index).center());
    }
    static std::string At(QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); }
    // The pointer to the point, waiting until it is there (xdotool waits for
    // a move, so it leaves first for a point it may already be at).
    static std::string MoveTo(QPoint p) { return "mousemove 0 0 mousemove --sync " + At(p); }
    // The modifier is pressed and let go within the same xdotool command, so it can't leak into
    // the next click. Click("latest", "shift") sends the move, then "keydown shift click 1 keyup
    // shift".
    void Click(const char* name, const char* modifiers = nullptr) {
        std::string keys = modifiers != nullptr ? std::string(" keydown ") + modifiers : "";
        std::string up = modifiers != nullptr ? std::string(" keyup ") + modifiers : "";
        Tool("xdotool " + MoveTo(RowOnScreen(name)) + keys + " click 1" + up);
        // A second click on the same place a moment later is no double click.
        Tool("sleep 0.5");
        Pump();
    }
    // Names in display order, from the top row down, so a comparison with a list checks the
    // sorting as well as the content.
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (UInt32 r = 0; r < list->CountItems(); r++)
            out.push_back(delegate->At(list->GetItemAtRow(r))->name);
        return out;
    }
    // Walks the rows rather than asking for the selection, so the names come in display order
    // whatever order they were clicked in.
    std::vector<std::string> Selected() {
        std::vector<std::string> out;
        for (UInt32 r = 0; r < list->CountItems(); r++)
            if (list->IsSelected(list->GetItemAtRow(r)))
                out.push_back(delegate->At(list->GetItemAtRow(r))->name);
        return out;
    }

    // The fixture owns files and delegate and ends both with Destroy. The browser goes with the
    // window, and list is a typed pointer to the browser's implementation, not a second object to
    // free.
    FileInfoCollection* files = nullptr;
    WindowRef window = nullptr;
    FileListDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    ListView* list = nullptr;
};

TEST_F(ListDesktopTest, AHeaderClickedTwiceSortsAscendingThenDescending) {
    QHeaderView* header = Tree()->header();
    // Header sections count from 0 and column properties from 1024, so section 3 is property 1027,
    // the one GetSort has to report below.
    int kind = 3;
    // Twenty pixels in from the section's left edge keeps the pointer off the boundary between two
    // headers, where a press would resize a column instead of sorting.
    QPoint onKind = header->viewport()->mapToGlobal(
        QPoint(header->sectionViewportPosition(kind) + 20, header->height() / 2));
    Tool("xdotool " + MoveTo(onKind) + " click 1");
    ASSERT_TRUE(WaitFor([&] { return header->sortIndicatorSection() == kind; }));
    std::vector<std::string> ascending = Rows();
    EXPECT_EQ(ascending.front(), "latest") << "Document, before Folder and the others";
    // The pause keeps the second click from being taken as the second half of a double click.
    Tool("sleep 0.6");
    Tool("xdotool " + MoveTo(onKind) + " click 1");
    ASSERT_TRUE(WaitFor([&] { return header->sortIndicatorOrder() == Qt::DescendingOrder; }));
    std::vector<std::string> descending = Rows();
    EXPECT_EQ(descending.front(), "install.sh") << "shell script, the last kind";
    // Both start at 0, which is not the expected property, so a GetSort that wrote nothing would
    // fail the checks.
    DataBrowserPropertyID property = 0;
    DataBrowserSortOrder order = 0;
    browser->GetSort(property, order);
    EXPECT_EQ(property, 1027u);
    EXPECT_EQ(order, kDataBrowserOrderDecreasing);
    SaveScreen("list-view-sorted-by-kind");
}

TEST_F(ListDesktopTest, ClicksWithShiftAndCtrlSelectAsTheDesktopDoes) {
    Click("docs");
    EXPECT_EQ(Selected(), (std::vector<std::string>{"docs"}));
    // The plain click on docs set the anchor at row 1 and latest is row 4, so Shift takes rows 1
    // to 4: docs, empty.txt, install.sh and latest. The Ctrl-clicks after it toggle one row each
    // and leave the others alone.
    Click("latest", "shift");
    EXPECT_EQ(Selected(), (std::vector<std::string>{"docs", "empty.txt", "install.sh", "latest"}));
    Click("empty.txt", "ctrl");
    EXPECT_EQ(Selected(), (std::vector<std::string>{"docs", "install.sh", "latest"}));
    Click("README", "ctrl");
    EXPECT_EQ(Selected(), (std::vector<std::string>{"docs", "install.sh", "latest", "README"}));
    // The log runs on from the first click, so README's entry is searched for anywhere. The last
    // entry must be the closing "selection changed", which follows the entries for single items.
    EXPECT_NE(std::find(delegate->log.begin(), delegate->log.end(), "selected " + N("README")),
              delegate->log.end());
    EXPECT_EQ(delegate->log.back(), "selection changed");
}

TEST_F(ListDesktopTest, TypedLettersSelectTheNameAndReturnOpensItThroughTheDelegate) {
    // README and real-estate.pdf both begin with these letters when case is ignored; README stands
    // higher in the list and is the one expected. The 60 ms between keys keeps them together as
    // one search.
    Tool("xdotool type --delay 60 rea");
    ASSERT_TRUE(WaitFor([&] { return Selected() == std::vector<std::string>{"README"}; }))
        << Selected().size();
    delegate->log.clear();
    Tool("xdotool key Return");
    // The test for an empty log comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(WaitFor([&] { return !delegate->log.empty() && delegate->log.back() == "end open"; }));
    EXPECT_EQ(delegate->log, (Log{"begin open 1", "open " + N("README"), "end open"}));
    // With Return not opening, F2 renames; Escape leaves the name.
    delegate->returnOpens = false;
    Tool("xdotool key F2");
    ASSERT_TRUE(WaitFor([&] {
        return Tree()->viewport()->findChild<QWidget*>("qt_scrollarea_viewport") != nullptr ||
               !delegate->log.empty();
    }));
    EXPECT_EQ(delegate->log.back(), "edit started " + N("README"));
    Tool("xdotool type --delay 40 X");
    SaveScreen("list-view-renaming");
    Tool("xdotool key Escape");
    ASSERT_TRUE(WaitFor([&] { return delegate->log.back() == "edit stopped " + N("README"); }));
    // rfind with position 0 matches only at the start of the string, so this counts entries that
    // begin with "rename". The X typed into the name must leave no such entry after Escape.
    EXPECT_EQ(std::count_if(delegate->log.begin(), delegate->log.end(),
                            [](const std::string& l) { return l.rfind("rename", 0) == 0; }),
              0);
}

TEST_F(ListDesktopTest, ADragOfThreeRowsReachesTheDelegatesDragHook) {
    Click("README");
    Click("empty.txt", "ctrl");
    Click("install.sh", "ctrl");
    delegate->log.clear();
    // Both points are taken after the three clicks, when the list is at rest, and stay fixed for
    // the whole drag.
    QPoint from = RowOnScreen("install.sh"), onto = RowOnScreen("Pictures");
    std::string moves;
    for (int step = 1; step <= 8; step++) {
        // Eight equal steps, the last landing on the target itself. With the folder 80 pixels away
        // the pointer stops at 10, 20 and so on up to 80.
        QPoint p = from + (onto - from) * step / 8;
        moves += " mousemove " + At(p) + " sleep 0.05";
    }
    // The first move, 12 pixels with the button down, goes past Qt's usual start distance of 10
    // and turns the press into a drag. The pauses let the application take in each move, and the
    // last one leaves the pointer resting on the folder before the button is released.
    Tool("xdotool " + MoveTo(from) + " mousedown 1 sleep 0.1 mousemove " + At(from + QPoint(0, 12)) +
         " sleep 0.1" + moves + " sleep 0.2 mouseup 1");
    ASSERT_TRUE(WaitFor([&] {
        return !delegate->log.empty() && delegate->log.back().rfind("drag finished", 0) == 0;
    })) << delegate->log.size();
    // The rows were clicked as README, empty.txt, install.sh, yet the delegate is asked about them
    // in display order, and the folder receives all three at once.
    EXPECT_EQ(delegate->log, (Log{"drag " + N("empty.txt"), "drag " + N("install.sh"), "drag " + N("README"),
                                  "receive 3 on " + N("Pictures"), "drag finished 0"}));
}

TEST_F(ListDesktopTest, ScreenReadersHearATableWithHeadersAndTheFocusedRowsName) {
    DataBrowserItemID readme = Id("README");
    list->SelectOnly(readme);
    // Selection and current row are separate in Qt. SelectOnly sets the first; the focused state a
    // screen reader sees belongs to the current index, so that is set too.
    Tree()->setCurrentIndex(Tree()->model()->index(int(list->GetItemRow(readme)), 0));
    Pump();
    // The script finds the application by name and searches its showing nodes to a depth of 14 for
    // a table. It prints one "key|value" line per fact, with row headers for the first three rows
    // at most. It tries 100 times with 0.1 s between, at least ten seconds in all, and exits with
    // 3 if no table turns up.
    const char* script = R"(
import sys, time, pyatspi
def find(node, depth):
    if node is None or depth > 14:
        return None
    if not node.getState().contains(pyatspi.STATE_SHOWING):
        return None
    role = node.getRoleName()
    if role in ("table", "tree table"):
        return node
    for child in node:
        found = find(child, depth + 1)
        if found is not None:
            return found
    return None
for attempt in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Varnlode":
            table = find(app, 0)
            if table is None:
                continue
            print("role|" + table.getRoleName(), flush=True)
            t = table.queryTable()
            print("size|%d %d" % (t.nRows, t.nColumns), flush=True)
            for c in range(t.nColumns):
                header = t.getColumnHeader(c)
                print("column|" + (header.name if header is not None else "-"), flush=True)
            for r in range(min(t.nRows, 3)):
                header = t.getRowHeader(r)
                print("row|" + (header.name if header is not None else "-"), flush=True)
            for child in table:
                if child.getState().contains(pyatspi.STATE_FOCUSED):
                    print("focused|" + child.name)
            sys.exit(0)
    time.sleep(0.1)
sys.exit(3)
)";
    std::string path = std::string(getenv("TMPDIR")) + "/atspi-list.py";
    vltest::WriteWholeFile(path, script);
    int status = -1;
    // The script's questions are answered by this process, so a plain blocking wait would leave
    // both sides waiting; Tool keeps the events moving. Joining the error output lets the next
    // check read Python's own message.
    std::string tree = Tool("/usr/bin/python3 '" + path + "' 2>&1", &status);
    // Python exits with 1 on an uncaught exception, so the status alone doesn't tell a missing
    // module from another error. Only the missing module is a reason to skip; the rest fails at
    // the next line.
    if (status == 1 && tree.find("No module named") != std::string::npos)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3";
    ASSERT_EQ(status, 0) << tree;
    // The script accepts a "tree table" as well, but its line would read "role|tree table" and not
    // contain this text, so only a plain table passes.
    EXPECT_NE(tree.find("role|table"), std::string::npos) << tree;
    EXPECT_NE(tree.find("size|10 4"), std::string::npos) << tree;
    for (const char* column : {"column|Name", "column|Date Modified", "column|Size", "column|Kind"})
        EXPECT_NE(tree.find(column), std::string::npos) << column << "\n" << tree;
    EXPECT_NE(tree.find("row|archive-2023.tar.gz"), std::string::npos) << tree;
    EXPECT_NE(tree.find("focused|README"), std::string::npos) << tree;
}

} // namespace
