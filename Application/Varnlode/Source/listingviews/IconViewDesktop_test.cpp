// Icons as a desktop user meets them: on an Xvfb display with openbox, the
// mouse and keys of xdotool on the icon view (a rubber band around six
// icons, Shift+arrows, typed names, a drag of two icons onto a folder).
#include "listingviews/IconView.h"

#include "TestSupport/DesktopSession.h"
#include "listingviews/ListingViewsTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// The comma operator runs EnterDesktopSession while the statics are initialised, ahead of the
// tests. The value is true whatever came of it, so SetUp asks InDesktopSession instead.
const bool kInSession = (vltest::EnterDesktopSession(), true);

using Log = std::vector<std::string>;

void Pump() {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The condition is tested before the clock, so one that already holds returns at once, and one met
// during the last wait still counts after the deadline.
bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        // Running the event loop instead of sleeping lets the awaited input reach the view, which
        // lives in this same process.
        RunCurrentEventLoop(0.01);
    }
    return true;
}

std::string Tool(const std::string& command) {
    return vltest::RunToolPumping(command, Pump, nullptr);
}

std::string At(QPoint p) {
    return std::to_string(p.x()) + " " + std::to_string(p.y());
}

// The pointer to the point, waiting until it is there.
std::string MoveTo(QPoint p) {
    // Going to the corner first makes the last step a real movement even if the pointer already
    // rests on the point, so --sync has something to wait for.
    return "mousemove 0 0 mousemove --sync " + At(p);
}

// A move in small steps, as a hand makes it.
std::string Glide(QPoint from, QPoint to) {
    std::string moves;
    // Step 0 is left out because the pointer is already at the start, and step 8 lands exactly on
    // the end: over 80 pixels the stops are 10, 20 and so on to 80.
    for (int step = 1; step <= 8; step++)
        moves += " mousemove " + At(from + (to - from) * step / 8) + " sleep 0.05";
    return moves;
}

bool RegisterOnce() {
    // The static runs the registration once per process and keeps its result, so a failure is
    // reported to later tests too.
    static const bool registered = [] {
        RegisterIconViewCreator();
        return lvtest::StartListingViews();
    }();
    return registered;
}

class IconDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vltest::InDesktopSession())
            GTEST_SKIP() << "needs " << vltest::MissingDesktopTools()
                         << " (an X display with a window manager)";
        ASSERT_TRUE(RegisterOnce());
        // A null value removes the key, so no earlier stored setting shapes this listing.
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
        files = FileInfoCollection::New();
        // Rows of four: a b c d / e f g h / Pictures
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.txt"})
            files->AddFileInfo(lvtest::MakeInfo(name, 10, 7e8));
        files->AddFileInfo(lvtest::MakeInfo("Pictures", -1, 7e8, true));
        // Rect takes top, left, bottom, right: this window is 700 wide and 400 high.
        window = NewTestWindow(Rect{120, 120, 520, 820});
        SetWindowTitleWithCFString(window, CFSTR("pub on example.com"));
        delegate = new lvtest::IconListDelegate(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        browser->SetViewStyle(kIconViewStyle);
        view = dynamic_cast<IconView*>(browser->GetImplementation());
        ASSERT_NE(view, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        browser->AddItems(0, UInt32(top.size()), top.data());
        view->ArrangeByName();
        SelectWindow(window);
        Tool("xdotool windowactivate --sync " + std::to_string(WindowWidgetOf(window)->winId()));
        // Activation goes through the window manager, and Qt learns of it only by events. Keys
        // sent before then could miss the window.
        ASSERT_TRUE(WaitFor([&] { return WindowWidgetOf(window)->isActiveWindow(); }));
        SetKeyboardFocus(window, view->GetView(), kIconViewFocusPart);
        delegate->log.clear();
    }
    // This also runs after a skipped or failed SetUp, hence the null checks. The window goes first
    // and its pending deletions are carried out, so that no widget outlives the delegate and
    // files.
    void TearDown() override {
        if (window != nullptr)
            DisposeWindow(window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (delegate != nullptr)
            delegate->Destroy();
        if (files != nullptr)
            files->Destroy();
    }
    DataBrowserItemID Id(const char* name) { return delegate->Named(name); }
    // The centre of the item's icon on the screen.
    QPoint IconOnScreen(const char* name) {
        UInt32 index = 0;
        IconViewItem* record = nullptr;
        if (!view->FindItem(Id(name), index, record))
            return QPoint();
        // The rectangle is in content coordinates, so the scroll position comes off before mapping
        // to the screen: left edge 100, width 32 and scroll 20 give 96 in the view.
        CGRect icon = view->GetItemIconRect(record);
        SInt32 left = 0, top = 0;
        view->GetScrollPosition(left, top);
        QPoint inView(int(icon.origin.x + icon.size.width / 2) - left,
                      int(icon.origin.y + icon.size.height / 2) - top);
        return ControlWidgetOf(view->GetView())->mapToGlobal(inView);
    }
    void Click(const char* name) {
        // The pause keeps the next click from counting as the second half of a double-click.
        Tool("xdotool " + MoveTo(IconOnScreen(name)) + " click 1 sleep 0.5");
        Pump();
    }
    // Records are counted from 1. Sorting the names makes the result independent of the view's
    // order.
    std::vector<std::string> Selected() {
        std::vector<std::string> out;
        for (UInt32 i = 1; i <= view->CountItems(); i++)
            if (IconViewItemIsSelected(view->RecordAt(i)))
                out.push_back(delegate->At(view->RecordAt(i)->itemID)->name);
        std::sort(out.begin(), out.end());
        return out;
    }

    WindowRef window = nullptr;
    FileInfoCollection* files = nullptr;
    lvtest::IconListDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    IconView* view = nullptr;
};

TEST_F(IconDesktopTest, ARubberBandSelectsTheIconsItCrossesAndShiftArrowsAddTheNext) {
    // From the empty space above and left of "b" to below "g": b, c, f, g
    // and, in a band three wide, d and h as well.
    QPoint b = IconOnScreen("b.txt"), d = IconOnScreen("d.txt"), h = IconOnScreen("h.txt");
    // The press must fall on empty space, since one on an icon would begin a drag of that icon.
    QPoint from(b.x() - 60, b.y() - 28), to(d.x() + 10, h.y() + 10);
    Tool("xdotool " + MoveTo(from) + " mousedown 1 sleep 0.1" + Glide(from, to) + " sleep 0.2 mouseup 1");
    ASSERT_TRUE(WaitFor([&] { return view->CountSelected() == 6; })) << view->CountSelected();
    EXPECT_EQ(Selected(), (Log{"b.txt", "c.txt", "d.txt", "f.txt", "g.txt", "h.txt"}));

    Click("a.txt");
    EXPECT_EQ(Selected(), Log{"a.txt"});
    // In rows of four, Right goes from a to b and Down from b to f. Each adds only the icon it
    // reaches, so e stays out.
    Tool("xdotool key shift+Right key shift+Down");
    ASSERT_TRUE(WaitFor([&] { return view->CountSelected() == 3; })) << view->CountSelected();
    EXPECT_EQ(Selected(), (Log{"a.txt", "b.txt", "f.txt"}));

    // Typed letters pick the name.
    Tool("xdotool type --delay 80 g");
    ASSERT_TRUE(WaitFor([&] { return Selected() == Log{"g.txt"}; }));
}

TEST_F(IconDesktopTest, TwoIconsDraggedOntoAFolderReachTheDelegate) {
    Click("a.txt");
    // Ctrl adds c to the selection instead of replacing a, and is released before the drag so it
    // cannot modify the drop.
    Tool("xdotool " + MoveTo(IconOnScreen("c.txt")) + " keydown ctrl click 1 keyup ctrl sleep 0.5");
    ASSERT_EQ(Selected(), (Log{"a.txt", "c.txt"}));
    delegate->log.clear();
    QPoint from = IconOnScreen("c.txt"), onto = IconOnScreen("Pictures");
    // The short first move, 12 pixels with the button held, turns the press into a drag before the
    // glide to the folder begins.
    Tool("xdotool " + MoveTo(from) + " mousedown 1 sleep 0.1 mousemove " + At(from + QPoint(0, 12)) +
         " sleep 0.1" + Glide(from, onto) + " sleep 0.2 mouseup 1");
    ASSERT_TRUE(WaitFor([&] {
        // The 2 stands for both dragged icons. The log is searched, not compared whole, because
        // other calls may be recorded on the way.
        return std::find(delegate->log.begin(), delegate->log.end(),
                         "receive 2 on " + std::to_string(Id("Pictures"))) != delegate->log.end();
    })) << delegate->log.size();
}

} // namespace
