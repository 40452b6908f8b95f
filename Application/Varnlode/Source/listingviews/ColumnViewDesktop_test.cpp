// Columns as a desktop user meets them: on an Xvfb display with openbox, a
// listing switched to columns by its View command, a folder opened, the
// columns read through AT-SPI (pyatspi) as a screen reader reads them, and
// the strip scrolled sideways by the mouse's horizontal wheel (xdotool).
#include "listingviews/ColumnView.h"

#include "listingviews/ListingViewsTestSupport.h"
#include "toolkit/DesktopTestSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Enters the desktop session during static initialization, before main, so SetUp can already ask
// whether it exists. The fixture then builds a small folder tree, embeds a browser over a delegate
// reading it, and waits for the window to become active. The test opens nested folders through the
// view itself, but a separate Python process reads the lists and xdotool turns the wheel. Effects
// of those real events arrive later, so they are polled with WaitFor.
const bool kInSession = (vltest::EnterDesktopSession(), true);

using vltest::Pump;
using vltest::Tool;
using vltest::WaitFor;

bool RegisterOnce() {
    // The static's initializer runs on the first call only; later calls return the stored result,
    // a failure included.
    static const bool registered = [] {
        RegisterColumnViewCreator();
        return lvtest::StartListingViews();
    }();
    return registered;
}

class ColumnDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or failed assertion leaves SetUp early, yet TearDown still runs, so it tests each
        // pointer for null.
        if (!vltest::InDesktopSession())
            GTEST_SKIP() << "needs " << vltest::MissingDesktopTools()
                         << " (an X display with a window manager)";
        ASSERT_TRUE(RegisterOnce());
        // A null value removes the key, so settings left by an earlier run can't shape this one.
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
        files = FileInfoCollection::New();
        for (const char* name : {"docs", "Pictures"})
            files->AddFileInfo(lvtest::MakeInfo(name, 4096, 7e8, true));
        for (const char* name : {"README", "notes.txt", "photo.jpg"})
            files->AddFileInfo(lvtest::MakeInfo(name, 10, 7e8));
        for (const char* name : {"guide.pdf", "changes.txt"})
            files->AddFileInfo(lvtest::MakeInfo(name, 10, 7e8, false, "/pub/docs"));
        files->AddFileInfo(lvtest::MakeInfo("api", 4096, 7e8, true, "/pub/docs"));
        files->AddFileInfo(lvtest::MakeInfo("index.html", 10, 7e8, false, "/pub/docs/api"));
        // Rect is top, left, bottom, right: 620 - 120 = 500 wide and 460 - 120 = 340 high.
        // Widening it could leave the strip nothing to scroll.
        window = NewTestWindow(Rect{120, 120, 460, 620});
        SetWindowTitleWithCFString(window, CFSTR("pub on example.com"));
        delegate = new lvtest::IconListDelegate(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        browser->AddItems(0, UInt32(top.size()), top.data());
        SelectWindow(window);
        Tool("xdotool windowactivate --sync " + std::to_string(WindowWidgetOf(window)->winId()));
        // xdotool waits for the window manager; Qt learns of the activation from its own events,
        // hence this second wait.
        ASSERT_TRUE(WaitFor([&] { return WindowWidgetOf(window)->isActiveWindow(); }));
    }
    void TearDown() override {
        if (window != nullptr)
            DisposeWindow(window);
        // Deferred deletions are flushed while the delegate and its files still exist; the
        // delegate was built on the files, so it goes before them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (delegate != nullptr)
            delegate->Destroy();
        if (files != nullptr)
            files->Destroy();
    }
    // View > as Columns, then the listing's items again, as a pane refills
    // its browser after the style changed.
    ColumnView* ShowAsColumns() {
        HICommandExtended command{};
        command.commandID = kShowAsColumnsCommand;
        EXPECT_TRUE(delegate->UpdateCommandStatus(command));
        EXPECT_TRUE(delegate->ProcessCommand(command, 0, 0));
        auto* view = dynamic_cast<ColumnView*>(browser->GetImplementation());
        // Refills only an empty view, so the top items are not added twice.
        if (view != nullptr && view->CountItems() == 0) {
            std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
            browser->AddItems(0, UInt32(top.size()), top.data());
        }
        Pump();
        return view;
    }
    // A folder's row opened as the click selection does once it is the only
    // selection.
    void Open(ColumnView* view, const char* name) {
        // The column listing the item's parent must already be open, so "docs" has to be opened
        // before "api". A failed assertion here leaves only this helper; the test's column count
        // then catches it.
        DataBrowserItemID item = delegate->Named(name);
        SInt32 index = 0;
        ColumnViewColumn* column = nullptr;
        ASSERT_TRUE(view->FindColumnOfContainer(delegate->GetParent(item), index, column));
        ColumnRow* row = nullptr;
        ASSERT_TRUE(column->FindItem(item, index, row));
        SetColumnRowOpen(row, true);
        view->OpenColumn(column, item);
        Pump();
    }

    WindowRef window = nullptr;
    FileInfoCollection* files = nullptr;
    lvtest::IconListDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
};

TEST_F(ColumnDesktopTest, ScreenReadersHearOneListPerColumnAndTheWheelScrollsTheStrip) {
    ColumnView* view = ShowAsColumns();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(browser->GetViewStyle(), kColumnViewStyle);
    Open(view, "docs");
    Open(view, "api");
    ASSERT_EQ(view->CountColumns(), 3);

    // Collects showing lists without descending into them, and tries up to 100 times, 0.1 seconds
    // apart, until at least three appear. Exit status 3 means they never did.
    const char* script = R"(
import sys, time, pyatspi
def lists(node, depth, out):
    if node is None or depth > 16:
        return
    if not node.getState().contains(pyatspi.STATE_SHOWING):
        return
    if node.getRoleName() == "list":
        out.append(node)
        return
    for child in node:
        lists(child, depth + 1, out)
for attempt in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Varnlode":
            found = []
            lists(app, 0, found)
            if len(found) < 3:
                continue
            for node in found:
                rows = [child.name for child in node if child.getRoleName() != "scroll bar"]
                print("list|" + node.name + "|" + " ".join(rows), flush=True)
            sys.exit(0)
    time.sleep(0.1)
sys.exit(3)
)";
    std::string path = std::string(getenv("TMPDIR")) + "/atspi-columns.py";
    vltest::WriteWholeFile(path, script);
    int status = -1;
    // Merging stderr brings Python's import error into the text, so a missing module skips the
    // test while other failures still fail it.
    std::string tree = Tool("/usr/bin/python3 '" + path + "' 2>&1", &status);
    if (status == 1 && tree.find("No module named") != std::string::npos)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3";
    ASSERT_EQ(status, 0) << tree;
    // Each column is a list named by its folder, its items by name.
    EXPECT_NE(tree.find("list|Top level|docs notes.txt photo.jpg Pictures README"), std::string::npos)
        << tree;
    EXPECT_NE(tree.find("list|docs|api changes.txt guide.pdf"), std::string::npos) << tree;
    EXPECT_NE(tree.find("list|api|index.html"), std::string::npos) << tree;

    // Three columns and the preview are wider than the window: the
    // horizontal wheel over a column moves the strip, and back.
    ASSERT_GT(GetControl32BitMaximum(view->GetScrollBar()), 0);
    QWidget* first = ControlWidgetOf(view->ColumnAt(1)->GetView());
    QPoint over = first->mapToGlobal(QPoint(60, 60));
    std::string at = std::to_string(over.x()) + " " + std::to_string(over.y());
    // X reports the horizontal wheel as buttons 6 (left) and 7 (right).
    Tool("xdotool mousemove --sync " + at + " click --repeat 3 --delay 100 7");
    ASSERT_TRUE(WaitFor([&] { return view->GetScrollOffset() > 0; })) << view->GetScrollOffset();
    HIRect frame{};
    view->ColumnAt(1)->GetFrame(frame);
    // The first column starts at 0, so an offset of 40 puts it at -40.
    EXPECT_EQ(frame.origin.x, -view->GetScrollOffset());
    // The pointer still rests over the strip; ten clicks against three make sure it gets back to
    // the start.
    Tool("xdotool click --repeat 10 --delay 50 6");
    ASSERT_TRUE(WaitFor([&] { return view->GetScrollOffset() == 0; })) << view->GetScrollOffset();
}

} // namespace
