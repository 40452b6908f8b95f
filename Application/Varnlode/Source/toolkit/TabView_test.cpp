/*
 * Tests the tab view through its public calls, its cells and simulated mouse and key input. The
 * owner callbacks write a line each to gLog, and many tests compare the whole list, so the order
 * of the calls counts as well as their number. A press on a tab tracks the mouse until the release
 * and does not return before it, so moves, checks and releases are queued with RunLater before the
 * press is sent. The services start once for the suite, while each test gets a new window and tab
 * view.
 */
#include "toolkit/TabView.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/TabViewClasses.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shared by all tests. SetUp and AddTabs empty it, and tests do so again before the action they
// judge.
std::vector<std::string> gLog;
// Titles by place, not by tab: when tab 1 goes, the next tab takes over its title. Tests that
// follow single tabs through moves use AddLetters instead.
std::vector<std::string> gTitles;
// Run inside a callback, once, then cleared.
std::function<void(HIViewRef)> gInsideCallback;

void Note(const std::string& what) {
    gLog.push_back(what);
}

// A tab's title: its reference value when that is a string, else the name
// of its place.
CFStringRef CopyTitle(HIViewRef view, SInt32 index, void*) {
    void* refCon = nullptr;
    // The reference value is taken for a string, which holds for AddLetters and the "Zulu" tab.
    // Both ways out hand the caller a reference of its own, retained or newly created.
    TabViewGetTabRefCon(view, index, refCon);
    if (refCon != nullptr)
        return static_cast<CFStringRef>(CFRetain(refCon));
    // Tabs count from 1 and the vector from 0, so index 3 gives "Charlie". Past the tenth title
    // the answer is null.
    if (index >= 1 && size_t(index) <= gTitles.size())
        return CFStringCreateWithCString(nullptr, gTitles[size_t(index) - 1].c_str(), kCFStringEncodingUTF8);
    return nullptr;
}

// Moved out and cleared before the call, because the hook removes tabs and so sets off more
// callbacks, which would otherwise run it again without end.
void RunInside(HIViewRef view) {
    if (gInsideCallback) {
        auto once = std::move(gInsideCallback);
        gInsideCallback = nullptr;
        once(view);
    }
}

// The entries are matched by position. Only the select and close callbacks run the hook, so these
// are the two moments at which a test can change the bar from inside a callback.
const TabViewCallbacks kCallbacks = {
    CopyTitle,
    nullptr,
    nullptr,
    [](HIViewRef v, SInt32 i, void*) {
        Note("select " + std::to_string(i));
        RunInside(v);
    },
    [](HIViewRef, SInt32 i, void*) { Note("deselect " + std::to_string(i)); },
    [](HIViewRef, SInt32 i, void*) { Note("busy " + std::to_string(i)); },
    [](HIViewRef, SInt32 i, void*) { Note("alert " + std::to_string(i)); },
    [](HIViewRef v, SInt32 i, void*) {
        Note("close " + std::to_string(i));
        RunInside(v);
    },
    [](HIViewRef, void*) { Note("count"); },
    [](HIViewRef, void*) { Note("bar double click"); },
    [](HIViewRef, SInt32 i, DragRef, void*) {
        Note("accept? " + std::to_string(i));
        return Boolean(i != 2); // tab 2's owner takes no drags
    },
    [](HIViewRef, SInt32 i, DragRef, void*) { Note("receive " + std::to_string(i)); },
    nullptr,
};

// Waits (at most ten seconds) until the steps of RunLater have all run.
void Finish(const std::shared_ptr<bool>& done) {
    EXPECT_TRUE(FinishRunLater(done));
}

// Passes the window's commands to its tab view, as the owner of a browser window would. A command
// the tab view declines is reported as not handled, so it stays open to other handlers.
OSStatus ForwardTabCommands(EventHandlerCallRef, EventRef event, void* view) {
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    UInt32 modifiers = GetEventParamUInt32(event, kEventParamKeyModifiers);
    return TabViewProcessCommand(static_cast<HIViewRef>(view), command, modifiers, 0)
               ? OSStatus(noErr)
               : OSStatus(eventNotHandledErr);
}

class TabViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // VARNLODE_SOURCE_DIR must be set in the environment, because a std::string cannot be
        // built from the null that getenv would return.
        std::string resources = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources";
        // Set before the startups below, so that whatever they load is looked up in the source
        // tree.
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", resources.c_str(), 1), 0);
        UseTestAppearance();
        // The File menu of the browser window, as far as the tab keys go.
        MenuRef file = nullptr;
        ASSERT_EQ(CreateNewMenu(1, 0, &file), noErr);
        const std::pair<const char*, MenuCommand> items[] = {{"Close Window", 'clos'},
                                                             {"Close All", 'CloA'},
                                                             {"Close Tab", 'Ctab'},
                                                             {"Close Other Tabs", 'Cotb'}};
        for (auto [title, command] : items) {
            CFStringRef text = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
            MenuItemIndex item = 0;
            AppendMenuItemTextWithCFString(file, text, 0, command, &item);
            CFRelease(text);
            // Only the two window commands start with W. The tab commands start without a key and
            // get one from the tab view when several tabs are open.
            if (command == 'clos' || command == 'CloA')
                SetMenuItemCommandKey(file, item, false, 'W');
        }
        ASSERT_EQ(InstallMenuKeyEquivalents(file), noErr);
        gFileMenu = file;
        // One number is handed through the three startups in turn.
        SInt32 component = 0;
        ASSERT_EQ(PDFCacheStartup(component), noErr);
        ASSERT_EQ(ChasingArrowsStartup(component), noErr);
        ASSERT_EQ(StartTabView(component), noErr);
        EXPECT_EQ(component, -55);
    }
    // Undone in the reverse order of the startups, with the menu released last, after its keys are
    // gone.
    static void TearDownTestSuite() {
        StopTabView();
        ChasingArrowsShutdown();
        PDFCacheShutdown();
        RemoveMenuKeyEquivalents(gFileMenu);
        ReleaseMenu(gFileMenu);
    }

    void SetUp() override {
        gLog.clear();
        gTitles = {"Alpha",   "Bravo", "Charlie", "Delta", "Echo",
                   "Foxtrot", "Golf",  "Hotel",   "India", "Juliet"};
        // The window is wider than the 500 of the tab view, so resizing the view to 610 in some
        // tests is done on the view alone.
        window = MakeWindow(100, 100, 600);
        view = MakeTabView(window, 500);
    }
    void TearDown() override {
        // Dropped first: closing the window can set off callbacks, and the hook must not run then.
        gInsideCallback = nullptr;
        // Null when a test has let its window close by itself.
        if (window != nullptr)
            DisposeWindow(window);
        // An answer left over means that a wait the test expected never came. The leftovers are
        // cleared so that they cannot answer a wait in the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }

    static WindowRef MakeWindow(int left, int top, int width) {
        // A Rect runs top, left, bottom, right, which is why the arguments change places; each
        // window is 300 high.
        Rect bounds{SInt16(top), SInt16(left), SInt16(top + 300), SInt16(left + width)};
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &w), noErr);
        return w;
    }
    static HIViewRef MakeTabView(WindowRef w, CGFloat width) {
        HIViewRef v = nullptr;
        EXPECT_EQ(TabViewCreate(v), noErr);
        HIRect frame{{0, 0}, {width, 200}};
        HIViewSetFrame(v, &frame);
        HIViewAddSubview(GetWindowContentView(w), v);
        HIViewSetVisible(v, true);
        TabViewSetCallbacks(v, &kCallbacks, nullptr);
        static const EventTypeSpec kProcess[] = {{kEventClassCommand, kEventCommandProcess}};
        // Installed on the window, where menu commands arrive, with the view as user data. Without
        // it Ctrl+W and the other tab keys would not reach the tab view.
        InstallEventHandler(GetWindowEventTarget(w), ForwardTabCommands, 1, kProcess, v, nullptr);
        ShowWindow(w);
        return v;
    }

    // n tabs, each with a content view; the first selected when asked.
    void AddTabs(HIViewRef v, int n, bool selectFirst = true) {
        for (int i = 0; i < n; i++) {
            HIViewRef content = nullptr;
            ASSERT_EQ(CreatePlainHIView(content), noErr);
            SInt32 index = 0;
            ASSERT_EQ(TabViewAddTab(v, content, nullptr, index), noErr);
            CFRelease(content); // the tab keeps its own reference
        }
        if (selectFirst)
            TabViewSelectTab(v, 1);
        gLog.clear();
    }

    // A press and, once the view waits for it, the release: a click on a tab
    // tracks the mouse until the button comes up.
    static void ClickAt(QWidget* w, QPoint p, Qt::MouseButton button = Qt::LeftButton,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Queued before the press is sent, as nothing after the press runs until the button is up.
        // The point and widget are captured by value.
        auto done = RunLater({[=] { QTest::mouseRelease(w, button, modifiers, p); }});
        QTest::mousePress(w, button, modifiers, p);
        Finish(done);
    }

    TabView* Tabs(HIViewRef v = nullptr) { return TabViewOf(v != nullptr ? v : view); }
    CGRect Frame(SInt32 i, HIViewRef v = nullptr) { return Tabs(v)->CellAt(i)->GetFrame(); }
    QPoint Centre(const CGRect& r) {
        return QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2));
    }
    QWidget* Widget(HIViewRef v = nullptr) { return ControlWidgetOf(v != nullptr ? v : view); }
    // Where a point of the view is shown in its widget: right to left the
    // view is mirrored.
    QPoint Shown(QPoint p, HIViewRef v = nullptr) {
        QWidget* w = Widget(v);
        // In a widget 500 wide the view's x of 69 is shown at 431 when the layout runs right to
        // left.
        return w->isRightToLeft() ? QPoint(w->width() - p.x(), p.y()) : p;
    }
    // The titles in bar order, ignoring drag gaps.
    std::string Order(HIViewRef v = nullptr) {
        std::string out;
        TabView* t = Tabs(v);
        for (SInt32 i = 1; i <= t->CountTabs(); i++) {
            CFStringRef title = static_cast<CFStringRef>(t->CellAt(i)->GetRefCon());
            // A cell without a reference value becomes '?', so one that does not belong shows up
            // in the compared string.
            out += title != nullptr ? char(CFStringGetCharacterAtIndex(title, 0)) : '?';
        }
        return out;
    }
    // Tabs whose reference value is a one-letter title.
    void AddLetters(HIViewRef v, const char* letters) {
        // The fixture keeps the titles in letterTitles, in the order added, and releases them in
        // its destructor. That runs after TearDown has disposed of the window, so the tabs'
        // reference values stay valid as long as the tabs do.
        for (const char* p = letters; *p; p++) {
            HIViewRef content = nullptr;
            ASSERT_EQ(CreatePlainHIView(content), noErr);
            char text[2] = {*p, 0};
            CFStringRef title = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
            SInt32 index = 0;
            ASSERT_EQ(TabViewAddTab(v, content, const_cast<void*>(static_cast<const void*>(title)), index),
                      noErr);
            CFRelease(content);
            letterTitles.push_back(title);
        }
    }
    ~TabViewTest() override {
        for (CFStringRef t : letterTitles)
            CFRelease(t);
    }

    QImage Picture(qreal ratio, HIViewRef v = nullptr) {
        QWidget* widget = Widget(v);
        // Only the top 24 points, the height of the bar, are drawn. At ratio 2 a view 500 wide
        // gives 1000 by 48 pixels.
        QPixmap pixmap(QSize(widget->width(), 24) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::white);
        widget->render(&pixmap, QPoint(), QRegion(0, 0, widget->width(), 24), QWidget::DrawChildren);
        return pixmap.toImage();
    }
    void SaveBoth(const char* name, HIViewRef v = nullptr) {
        // Gives the path to use; the picture of the whole widget is then overwritten by the one of
        // the bar.
        std::string path = SaveWidgetPicture(Widget(v), name);
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(Picture(1, v).save(QString::fromStdString(path)));
        path.insert(path.size() - 4, "@2x");
        EXPECT_TRUE(Picture(2, v).save(QString::fromStdString(path)));
    }

    // Static because the suite's setup and teardown, which are static too, create and release it.
    static MenuRef gFileMenu;
    WindowRef window = nullptr;
    HIViewRef view = nullptr;
    std::vector<CFStringRef> letterTitles;
};

MenuRef TabViewTest::gFileMenu = nullptr;

TEST_F(TabViewTest, TabsShareTheBarUntilTheyOverflowIntoTheChevronMenu) {
    // The expected widths follow from the space for tabs, 44 less than the bar: 500 leaves 456.
    // Four tabs get 456 / 4 = 114 each and two get 228, while a single tab stops at 250. Five
    // would get 91, under the least width of 110, so the bar overflows. A bar of 159 leaves 115,
    // enough for one tab.
    struct Case {
        CGFloat barWidth;
        int tabs;
        float width;     // of every shown tab but the last
        float lastWidth; // of the last shown tab
        int shown;
    } cases[] = {
        {500, 1, 250, 250, 1}, {500, 2, 228, 228, 2}, {500, 4, 114, 114, 4},
        {500, 5, 110, 126, 4}, // (456 - 16) / 110 = 4 shown, the last given the chevron's 16
        {500, 8, 110, 126, 4}, {144, 1, 0, 0, 0}, // 100 available: not even one tab
        {159, 1, 115, 115, 1},
    };
    for (const Case& c : cases) {
        HIRect frame{{0, 0}, {c.barWidth, 200}};
        // The size is set while the tabs of the last case are still there, so resizing a filled
        // bar is exercised as well.
        HIViewSetFrame(view, &frame);
        TabViewCloseAllTabs(view);
        AddTabs(view, c.tabs);
        TabView* t = Tabs();
        std::string label = std::to_string(int(c.barWidth)) + " / " + std::to_string(c.tabs);
        EXPECT_EQ(t->CountVisibleTabs(), c.shown) << label;
        // The left margin; each tab is then expected exactly where the one before it ends, hidden
        // tabs included.
        float x = 12;
        for (SInt32 i = 1; i <= c.tabs; i++) {
            TabViewCell* cell = t->CellAt(i);
            EXPECT_EQ(cell->IsHidden(), i > c.shown) << label << " tab " << i;
            // A single tab has no close button of its own, so it is closable only in company.
            EXPECT_EQ(cell->IsClosable(), c.tabs > 1) << label;
            EXPECT_EQ(cell->GetFrame().origin.x, x) << label << " tab " << i;
            if (i <= c.shown) {
                EXPECT_FLOAT_EQ(cell->GetFrame().size.width, i == c.shown ? c.lastWidth : c.width)
                    << label << " tab " << i;
                // Tracking areas follow visibility: a shown tab must have them for its hover
                // effects, and a hidden one must not react to a mouse over the chevron.
                EXPECT_NE(cell->GetTabTrackingArea(), nullptr) << label << " tab " << i;
            } else {
                EXPECT_EQ(cell->GetTabTrackingArea(), nullptr) << "a hidden tab has no tracking areas";
            }
            x += float(cell->GetFrame().size.width);
        }
    }
    // Shown again, a tab gets its tracking areas anew.
    HIRect wide{{0, 0}, {500, 200}};
    HIViewSetFrame(view, &wide);
    TabViewCloseAllTabs(view);
    AddTabs(view, 1);
    EXPECT_NE(Tabs()->CellAt(1)->GetCloseTrackingArea(), nullptr);
    EXPECT_NE(Tabs()->CellAt(1)->GetAlertTrackingArea(), nullptr);
}

TEST_F(TabViewTest, ACellsPartsSitWhereTheBarDrawsThem) {
    AddTabs(view, 4);
    TabViewCell* cell = Tabs()->CellAt(4); // 114 wide: set to 110 for the case
    // A round width makes the offsets below easy to check: the title has 24 free on each side, 110
    // - 48 = 62, so it ends at 86, and the busy mark starts at 88.
    cell->SetWidth(110);
    CGRect f = cell->GetFrame();
    EXPECT_EQ(cell->GetTitleRect().origin.x, f.origin.x + 24);
    EXPECT_EQ(cell->GetTitleRect().size.width, 62);
    EXPECT_EQ(cell->GetBusyRect().origin.x, f.origin.x + 88);
    EXPECT_EQ(cell->GetBusyRect().size.height, 16);
    // The mark is 16 high in a bar of 24, which leaves 4 above and below.
    EXPECT_EQ(cell->GetBusyRect().origin.y, 4);
    EXPECT_EQ(cell->GetCloseRect().origin.x, f.origin.x + 6);
    EXPECT_EQ(cell->GetCloseRect().size.width, TabViewImageSize(kAWATClose).width);
    // Placed from the right edge, 4 points in, so its left edge depends on the width of the image.
    EXPECT_EQ(cell->GetAlertRect().origin.x, f.origin.x + 110 - TabViewImageSize(kAWITAlert).width - 4);
    // The step is kept within 1..16.
    cell->SetAnimationStep(40);
    EXPECT_EQ(cell->GetAnimationStep(), 16);
    cell->SetAnimationStep(-3);
    EXPECT_EQ(cell->GetAnimationStep(), 1);
}

TEST_F(TabViewTest, OwnersHearOfSelectionAndRemovalInOrder) {
    // Each case names the starting state, the action and the full list of callbacks. The neighbour
    // is selected while the tab to be removed is still in place, so the indexes heard are those
    // before the removal: taking tab 2 of three says "select 3", yet the selection ends at 2. A
    // lone tab has no neighbour, so it goes without a deselect.
    struct Case {
        const char* name;
        int tabs;
        int selected;
        std::function<void()> act;
        std::vector<std::string> heard;
        int selectedAfter;
    } cases[] = {
        {"remove the selected last of three",
         3,
         3,
         [&] { TabViewRemoveTab(view, 3); },
         {"deselect 3", "select 2", "close 3", "count"},
         2},
        {"remove the selected middle of three",
         3,
         2,
         [&] { TabViewRemoveTab(view, 2); },
         {"deselect 2", "select 3", "close 2", "count"},
         2},
        {"remove the only tab", 1, 1, [&] { TabViewRemoveTab(view, 1); }, {"close 1", "count"}, 0},
        {"next from the last", 3, 3, [&] { TabViewSelectNextTab(view); }, {"deselect 3", "select 1"}, 1},
        {"previous from the first",
         3,
         1,
         [&] { TabViewSelectPreviousTab(view); },
         {"deselect 1", "select 3"},
         3},
        {"next with one tab", 1, 1, [&] { TabViewSelectNextTab(view); }, {}, 1},
        {"select the selected", 3, 2, [&] { TabViewSelectTab(view, 2); }, {}, 2},
        {"keep only tab 2",
         4,
         1,
         [&] { TabViewRemoveOtherTabs(view, 2); },
         {"deselect 1", "select 2", "close 4", "close 3", "close 1", "count"},
         1},
        {"close all", 2, 1, [&] { TabViewCloseAllTabs(view); }, {"close 2", "close 1", "count"}, 0},
        {"out of range",
         2,
         1,
         [&] {
             // Indexes just below and above the range, for each call that takes one; none may
             // reach the owner.
             TabViewSelectTab(view, 3);
             TabViewSelectTab(view, 0);
             TabViewRemoveTab(view, -1);
             TabViewRemoveTab(view, 3);
             TabViewRemoveOtherTabs(view, 9);
         },
         {},
         1},
    };
    for (Case& c : cases) {
        // Every case starts from an empty bar, and the log is cleared once the starting selection
        // is made.
        TabViewCloseAllTabs(view);
        AddTabs(view, c.tabs, false);
        TabViewSelectTab(view, c.selected);
        gLog.clear();
        c.act();
        EXPECT_EQ(gLog, c.heard) << c.name;
        EXPECT_EQ(TabViewGetSelectedTab(view), c.selectedAfter) << c.name;
    }
    // A new tab is last and not selected.
    TabViewCloseAllTabs(view);
    // The log is read only at the end of this part, so it must start empty to hold just the two
    // entries for adding and selecting.
    gLog.clear();
    HIViewRef content = nullptr;
    CreatePlainHIView(content);
    SInt32 index = 0;
    EXPECT_EQ(TabViewAddTab(view, content, nullptr, index), noErr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(TabViewGetSelectedTab(view), 0);
    EXPECT_FALSE(HIViewIsLatentlyVisible(content)) << "an unselected tab's content is hidden";
    TabViewSelectTab(view, 1);
    EXPECT_TRUE(HIViewIsLatentlyVisible(content));
    CFRelease(content);
    EXPECT_EQ(gLog, (std::vector<std::string>{"count", "select 1"}));
}

TEST_F(TabViewTest, BadIndexesStaleReferencesAndSharedContentChangeNothing) {
    AddTabs(view, 2);
    HIViewRef content = Tabs()->CellAt(1)->GetContentView();
    // The place is that of the tab to insert after, so 0 to 2 are valid for two tabs, and 3 and -1
    // lie just outside.
    EXPECT_EQ(TabViewInsertTab(view, nullptr, nullptr, 3), paramErr);
    EXPECT_EQ(TabViewInsertTab(view, nullptr, nullptr, -1), paramErr);
    EXPECT_EQ(TabViewInsertTab(view, content, nullptr, 0), paramErr) << "a content view already in a tab";
    EXPECT_EQ(TabViewCountTabs(view), 2);
    // Starts as something other than null, so the test can tell that the call cleared it instead
    // of leaving it alone.
    void* refCon = &content;
    TabViewGetTabRefCon(view, 7, refCon);
    EXPECT_EQ(refCon, nullptr);
    EXPECT_FALSE(TabViewIsTabBusy(view, 0));
    TabViewSetTabAlert(view, 5, true);
    EXPECT_FALSE(TabViewHasTabAlert(view, 5));
    // Preset to a value that no search can give.
    SInt32 found = -1;
    EXPECT_FALSE(TabViewFindTabByContentView(view, GetWindowContentView(window), found));
    EXPECT_TRUE(TabViewFindTabByContentView(view, content, found));
    EXPECT_EQ(found, 1);
    // A view of another class is no tab view.
    HIViewRef plain = nullptr;
    CreatePlainHIView(plain);
    SInt32 index = 0;
    // The calls must recognise a view that is not a tab view and answer with an error, zero or
    // false, since its data has another layout.
    EXPECT_EQ(TabViewAddTab(plain, nullptr, nullptr, index), paramErr);
    EXPECT_EQ(TabViewCountTabs(plain), 0);
    EXPECT_FALSE(TabViewIsHeaderVisible(plain));
    CFRelease(plain);
    // Inserting before the first tab.
    AddLetters(view, "");
    // A constant string, so there is no reference to release.
    CFStringRef zulu = CFSTR("Zulu");
    EXPECT_EQ(TabViewInsertTab(view, nullptr, const_cast<void*>(static_cast<const void*>(zulu)), 0), noErr);
    void* first = nullptr;
    TabViewGetTabRefCon(view, 1, first);
    EXPECT_EQ(first, zulu);
    // One entry for the one insertion that worked: the refused calls above told the owner nothing.
    EXPECT_EQ(gLog, (std::vector<std::string>{"count"}));
}

// The hook changes the bar while a removal is half done, so the tab view must find its cells again
// after each callback instead of trusting an index or pointer taken before it.
TEST_F(TabViewTest, RemovingTabsFromInsideCallbacksLeavesAConsistentBar) {
    AddTabs(view, 4);
    TabViewSelectTab(view, 4);
    // Selecting tab 3 (the neighbour of the removed last tab) removes tab 1.
    gInsideCallback = [](HIViewRef v) { TabViewRemoveTab(v, 1); };
    // Removing 4 selects 3, and the hook then takes tab 1 away. The tab to remove has moved from 4
    // to 3 by then and must still be the one that goes, which leaves the old 2 and 3, the latter
    // selected at place 2.
    TabViewRemoveTab(view, 4);
    EXPECT_EQ(TabViewCountTabs(view), 2);
    EXPECT_EQ(TabViewGetSelectedTab(view), 2);
    // Closing a tab closes every tab.
    gInsideCallback = [](HIViewRef v) { TabViewCloseAllTabs(v); };
    // The hook runs in the first select or close callback that comes, so the bar is emptied while
    // the outer call still has tabs to go through.
    TabViewRemoveOtherTabs(view, 1);
    EXPECT_EQ(TabViewCountTabs(view), 0);
    EXPECT_EQ(TabViewGetSelectedTab(view), 0);
    TabView* t = Tabs();
    EXPECT_EQ(t->CountVisibleTabs(), 0);
}

// The bar is one client of the shared animation for all its busy tabs. It must join with the first
// busy tab and leave with the last, whether that tab finishes or is removed; -1 stands for not
// joined.
TEST_F(TabViewTest, BusyTabsTurnWithTheSharedAnimationAndHideTheirAlert) {
    AddTabs(view, 3);
    TabViewSetTabAlert(view, 2, true);
    EXPECT_TRUE(TabViewHasTabAlert(view, 2));
    EXPECT_EQ(Tabs()->busyAnimationClient, -1);
    TabViewSetTabBusy(view, 2, true);
    EXPECT_FALSE(TabViewHasTabAlert(view, 2)) << "busy clears the alert";
    TabViewSetTabAlert(view, 2, true);
    EXPECT_FALSE(TabViewHasTabAlert(view, 2)) << "no alert while busy";
    EXPECT_NE(Tabs()->busyAnimationClient, -1);
    TabViewSetTabBusy(view, 3, true);
    // Tab 3 is made busy before tab 2 finishes, so the animation has to go on without tab 2.
    TabViewSetTabBusy(view, 2, false);
    EXPECT_FALSE(TabViewHasTabAlert(view, 2)) << "the old alert does not come back";
    EXPECT_NE(Tabs()->busyAnimationClient, -1);
    TabViewRemoveTab(view, 3);
    EXPECT_EQ(Tabs()->busyAnimationClient, -1) << "removing the last busy tab stops the animation";
}

TEST_F(TabViewTest, SeveralTabsMoveTheCloseKeyFromTheWindowToTheTab) {
    // Finds the item by its command in the installed menus and gives its key with its modifiers. A
    // pair (0, 0) means no key; ('W', 0) is W with the command key alone.
    auto keys = [](MenuCommand command) {
        MenuRef menu = nullptr;
        MenuItemIndex item = 0;
        GetIndMenuItemWithCommandID(nullptr, command, 1, &menu, &item);
        UInt16 key = 0;
        UInt8 modifiers = 0;
        GetMenuItemCommandKey(menu, item, false, &key);
        GetMenuItemModifiers(menu, item, &modifiers);
        return std::pair<UInt16, int>(key, modifiers);
    };
    // With a second tab the plain key goes to the tab commands, and the window commands each gain
    // Shift on top of what they had.
    AddTabs(view, 2);
    EXPECT_EQ(keys('clos'), (std::pair<UInt16, int>('W', kMenuShiftModifier)));
    EXPECT_EQ(keys('CloA'), (std::pair<UInt16, int>('W', kMenuShiftModifier | kMenuOptionModifier)));
    EXPECT_EQ(keys('Ctab'), (std::pair<UInt16, int>('W', 0)));
    EXPECT_EQ(keys('Cotb'), (std::pair<UInt16, int>('W', 0)));

    // Ctrl+W now closes the selected tab; with one tab left it is the
    // window's again, and the tab commands are left to others.
    TabViewSelectTab(view, 2);
    gLog.clear();
    // Takes the whole way: the menu key gives a command, the window's handler passes it on, and
    // the tab view closes its selected tab.
    QTest::keyClick(WindowWidgetOf(window), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(TabViewCountTabs(view), 1);
    EXPECT_EQ(gLog, (std::vector<std::string>{"deselect 2", "select 1", "close 2", "count"}));
    EXPECT_EQ(keys('clos'), (std::pair<UInt16, int>('W', kMenuNoModifiers)));
    EXPECT_EQ(keys('CloA'), (std::pair<UInt16, int>('W', kMenuOptionModifier)));
    // Back to the state from before the second tab came.
    EXPECT_EQ(keys('Ctab'), (std::pair<UInt16, int>(0, 0)));
    HICommandExtended command{};
    command.commandID = kCloseTabCommand;
    // Declined with one tab, so ForwardTabCommands reports the command as not handled and others
    // can take it.
    EXPECT_FALSE(TabViewUpdateCommandStatus(view, command));
    EXPECT_FALSE(TabViewProcessCommand(view, command, 0, 0));
    // Without any tab view the tab commands must stay without keys too.
    UpdateTabMenuKeys(nullptr);
    EXPECT_EQ(keys('Cotb'), (std::pair<UInt16, int>(0, 0)));
}

TEST_F(TabViewTest, CtrlTabAndCtrlPageKeysStepThroughTheTabs) {
    AddTabs(view, 3);
    QWidget* target = WindowWidgetOf(window);
    // The cases build on each other: each starts with the tab the one before it left selected. The
    // third wraps from the last tab to the first and the fourth wraps back.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int selected;
    } cases[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 2},
        {Qt::Key_PageDown, Qt::ControlModifier, 3},
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 3},
        {Qt::Key_PageUp, Qt::ControlModifier, 2},
        {Qt::Key_Tab, Qt::NoModifier, 2}, // plain Tab moves the focus, not the tab
    };
    for (const Case& c : cases) {
        // Keys go to the widget with the focus, as real ones do, and the window gets them when
        // nothing has it. It is looked up for each case because a key may move the focus.
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : target, c.key,
                        c.modifiers);
        EXPECT_EQ(TabViewGetSelectedTab(view), c.selected)
            << QKeySequence(c.key | c.modifiers).toString().toStdString();
    }
}

TEST_F(TabViewTest, ClicksSelectCloseAndTrackTheirButtons) {
    AddTabs(view, 5);
    // No mouse movement has entered the tabs, so each is told by hand that the mouse is inside.
    for (SInt32 i = 1; i <= 5; i++)
        Tabs()->CellAt(i)->SetMouseInside(true);
    QWidget* w = Widget();
    // A click (of any button) selects; a release after no movement drags nothing.
    ClickAt(w, Centre(Tabs()->CellAt(4)->GetTitleRect()), Qt::MiddleButton);
    EXPECT_EQ(TabViewGetSelectedTab(view), 4);
    // Five tabs overflow a bar of 500, and tab 4 is the last one shown.
    EXPECT_EQ(gLog, (std::vector<std::string>{"deselect 1", "select 4"}));

    // Pressed on tab 3's close button, left and released outside: nothing.
    gLog.clear();
    // Taken while the bar is at rest. The moves of 60 points down leave both the button and the
    // bar, which is 24 high.
    QPoint close3 = Centre(Tabs()->CellAt(3)->GetCloseRect());
    RunLater({[&] {
                  EXPECT_TRUE(Tabs()->CellAt(3)->IsClosePressed());
                  SaveBoth("tab-bar-close-pressed");
                  QTest::mouseMove(w, close3 + QPoint(0, 60));
              },
              [&] {
                  EXPECT_FALSE(Tabs()->CellAt(3)->IsClosePressed()) << "pressed only while over it";
                  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, close3 + QPoint(0, 60));
              }});
    // Returns only after the queued steps have run, so the checks that follow see the finished
    // click.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, close3);
    EXPECT_EQ(TabViewCountTabs(view), 5);
    EXPECT_FALSE(Tabs()->CellAt(3)->IsClosePressed());
    EXPECT_TRUE(gLog.empty());

    // Left and back before the release: closed.
    RunLater({[&] { QTest::mouseMove(w, close3 + QPoint(0, 60)); }, [&] { QTest::mouseMove(w, close3); },
              [&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, close3); }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, close3);
    // Tab 4 is selected, so closing tab 3 changes no selection; tab 4 only moves to place 3, which
    // explains the "deselect 3" further down.
    EXPECT_EQ(gLog, (std::vector<std::string>{"close 3", "count"}));
    EXPECT_EQ(TabViewCountTabs(view), 4);

    // Alt (Option) on the press keeps only that tab.
    gLog.clear();
    QPoint close2 = Centre(Tabs()->CellAt(2)->GetCloseRect());
    RunLater({[&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, close2); }});
    // Alt is held on the press alone, and the queued release comes without it: the choice between
    // closing one tab and closing the others is made when the button goes down.
    QTest::mousePress(w, Qt::LeftButton, Qt::AltModifier, close2);
    EXPECT_EQ(TabViewCountTabs(view), 1);
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"deselect 3", "select 2", "close 4", "close 3", "close 1", "count"}));

    // With one tab there is no close button: the click selects.
    gLog.clear();
    TabViewCloseAllTabs(view);
    AddTabs(view, 1, false);
    // The click lands where a close button would be. A tab that cannot be closed treats that spot
    // as part of its face.
    ClickAt(w, Centre(Tabs()->CellAt(1)->GetCloseRect()));
    EXPECT_EQ(TabViewCountTabs(view), 1);
    EXPECT_EQ(TabViewGetSelectedTab(view), 1);
}

TEST_F(TabViewTest, BusyAlertAndTheEmptyBarAnswerClicks) {
    AddTabs(view, 3);
    QWidget* w = Widget();
    TabViewSetTabBusy(view, 2, true);
    TabViewSetTabAlert(view, 3, true);
    // Needs no queued release: the busy mark answers without tracking the mouse. The alert mark
    // below does track, like the close button.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, Centre(Tabs()->CellAt(2)->GetBusyRect()));
    QPoint alert = Centre(Tabs()->CellAt(3)->GetAlertRect());
    RunLater({[&] {
        EXPECT_TRUE(Tabs()->CellAt(3)->IsAlertPressed());
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, alert);
    }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, alert);
    EXPECT_EQ(gLog, (std::vector<std::string>{"busy 2", "alert 3"})) << "neither selects its tab";
    EXPECT_EQ(TabViewGetSelectedTab(view), 1);

    // A double click on the bar past the last tab calls once; a single click
    // there nothing.
    gLog.clear();
    // Three tabs of 456 / 3 = 152 end at 12 + 456 = 468, so 480 is bar without a tab.
    QPoint empty(480, 12);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_TRUE(gLog.empty());
    // The first press of the pair must not count by itself, or the owner would hear of it twice.
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_EQ(gLog, (std::vector<std::string>{"bar double click"}));
}

TEST_F(TabViewTest, TheChevronMenuListsTheHiddenTabs) {
    HIRect frame{{0, 0}, {610, 200}}; // 566 available: 5 tabs of 110 shown
    HIViewSetFrame(view, &frame);
    AddTabs(view, 8);
    TabViewSelectTab(view, 7);
    // Room for (566 - 16) / 110 = 5 tabs once the chevron has its 16, which leaves tabs 6 to 8 for
    // the menu.
    ASSERT_EQ(Tabs()->CountVisibleTabs(), 5);
    MenuRef menu = nullptr;
    ASSERT_EQ(BuildOverflowMenu(Tabs(), menu), noErr);
    ASSERT_EQ(CountMenuItems(menu), 3);
    for (MenuItemIndex item = 1; item <= 3; item++) {
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, item, &text);
        char buffer[32] = {};
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(text);
        // Item 1 stands for tab 6, whose title is at index 5 of the vector.
        EXPECT_EQ(std::string(buffer), gTitles[size_t(5 + item - 1)]);
        MenuCommand command = 0;
        GetMenuItemCommandID(menu, item, &command);
        // The items share one command, so a choice is told by the item's place in the menu.
        EXPECT_EQ(command, MenuCommand('Igno'));
        // Tab 7 is selected though hidden; as the second hidden tab it is item 2.
        EXPECT_EQ(bool(IsMenuItemChecked(menu, item)), item == 2) << "the selected tab is checked";
    }
    ReleaseMenu(menu);

    // Chosen from the menu the chevron pops up, the third item is tab 8.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        // Runs while the menu is open and the click that opened it has not returned yet, the one
        // moment at which the chevron can be seen pressed.
        auto* qmenu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(qmenu, nullptr);
        EXPECT_TRUE(Tabs()->chevronPressed);
        SaveBoth("tab-bar-overflow-chevron-pressed");
        SaveWidgetPicture(qmenu, "tab-bar-overflow-menu");
        // Counted from 0, so this is the third item. The close after it ends the wait, as
        // triggering an action from code does not close the menu.
        qmenu->actions().at(2)->trigger();
        qmenu->close();
    });
    // Sent after the answer is registered; otherwise the menu would wait with nobody to answer it.
    QTest::mouseClick(Widget(), Qt::LeftButton, Qt::NoModifier, Centre(Tabs()->GetChevronRect()));
    EXPECT_EQ(TabViewGetSelectedTab(view), 8);
    EXPECT_FALSE(Tabs()->chevronPressed);
    // Dismissed, nothing changes.
    AnswerNextWait([](QWidget* waiting, WindowRef) { static_cast<QMenu*>(waiting)->close(); });
    QTest::mouseClick(Widget(), Qt::LeftButton, Qt::NoModifier, Centre(Tabs()->GetChevronRect()));
    EXPECT_EQ(TabViewGetSelectedTab(view), 8);
}

TEST_F(TabViewTest, HeaderBarAndOptimalSize) {
    HIRect bounds{};
    HIViewGetBounds(view, &bounds);
    HISize size{};
    Tabs()->GetOptimalBounds(size);
    EXPECT_EQ(size.height, bounds.size.height + 24) << "no tab: its own size and the bar";

    HIViewRef header = nullptr;
    CreatePlainHIView(header);
    HIRect headerFrame{{0, 0}, {150, 10}};
    HIViewSetFrame(header, &headerFrame);
    TabViewSetHeaderView(view, header);
    // The tab view holds the header from here on, and it is still used below.
    CFRelease(header);
    EXPECT_FALSE(TabViewIsHeaderVisible(view));
    TabViewSetHeaderVisible(view, true, true);
    EXPECT_TRUE(TabViewIsHeaderVisible(view));
    CGRect body = Tabs()->GetBodyRect();
    CGRect content = Tabs()->GetContentRect();
    // The content starts 4 points less than the header's 150 to the right of the body's edge.
    EXPECT_EQ(content.origin.x, body.origin.x + 146);
    EXPECT_EQ(body.origin.y, 24);
    HIViewGetFrame(header, &headerFrame);
    EXPECT_EQ(headerFrame.origin.y, 24);
    // The header fills the height under the bar, whatever height it had before.
    EXPECT_EQ(headerFrame.size.height, bounds.size.height - 24);

    // The bar: hidden and shown, the window shrinks and grows by 24 points.
    Rect before{};
    GetWindowBounds(window, kWindowStructureRgn, &before);
    // The bar is visible already, so this call must leave the window's size alone.
    TabViewSetTabBarVisible(view, true, false);
    Rect same{};
    GetWindowBounds(window, kWindowStructureRgn, &same);
    EXPECT_EQ(same.bottom, before.bottom) << "the current state touches nothing";
    // Both ways must end in the same sizes. The animated call is checked right after it returns,
    // so the transition has to be complete by then, with its handler gone.
    for (bool animated : {false, true}) {
        TabViewSetTabBarVisible(view, false, animated);
        EXPECT_FALSE(TabViewIsTabBarVisible(view));
        Rect after{};
        GetWindowBounds(window, kWindowStructureRgn, &after);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top - 24) << animated;
        // With the bar hidden the body moves up to the top edge of the view.
        EXPECT_EQ(Tabs()->GetBodyRect().origin.y, 0);
        TabViewSetTabBarVisible(view, true, animated);
        EXPECT_TRUE(TabViewIsTabBarVisible(view));
        GetWindowBounds(window, kWindowStructureRgn, &after);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << animated;
        EXPECT_FALSE(Tabs()->transitionInProgress);
        EXPECT_EQ(Tabs()->transitionHandler, nullptr);
    }
}

TEST_F(TabViewTest, ScreenReadersHearEachShownTabAsAPageTab) {
    AddTabs(view, 3);
    TabViewSelectTab(view, 2);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Widget());
    ASSERT_NE(face, nullptr);
    // Collects the page tabs again on each call, since tabs come and go and a kept list could
    // point to children that no longer exist. Children with other roles are passed over.
    auto pageTabs = [face] {
        std::vector<QAccessibleInterface*> tabs;
        for (int i = 0; i < face->childCount(); i++)
            if (face->child(i) != nullptr && face->child(i)->role() == QAccessible::PageTab)
                tabs.push_back(face->child(i));
        return tabs;
    };
    ASSERT_EQ(pageTabs().size(), 3u);
    for (int i = 0; i < 3; i++) {
        QAccessibleInterface* tab = pageTabs()[size_t(i)];
        EXPECT_EQ(tab->text(QAccessible::Name).toStdString(), gTitles[size_t(i)]);
        EXPECT_EQ(bool(tab->state().selected), i == 1) << i;
    }
    // Tab 3 is taken away without a change of selection, so only the list of children has to
    // follow.
    TabViewRemoveTab(view, 3);
    EXPECT_EQ(pageTabs().size(), 2u);
}

// Each tab's busy and alert marks reach the page tab of that tab alone, also
// once tabs before it have gone, and a hidden tab's marks reach none.
TEST_F(TabViewTest, ScreenReadersHearWhichTabIsBusyOrFailed) {
    HIRect frame{{0, 0}, {610, 200}}; // 5 of 7 tabs shown
    // Wide enough for five tabs, which leaves tabs 6 and 7 hidden and without a page tab.
    HIViewSetFrame(view, &frame);
    AddTabs(view, 7);
    ASSERT_EQ(Tabs()->CountVisibleTabs(), 5);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Widget());
    ASSERT_NE(face, nullptr);
    // What each page tab tells: "b" busy, "!" failed, "-" neither.
    auto heard = [face] {
        // Busy comes before failed, and a failure is told by the description not being empty, so
        // its wording is free to change.
        std::string marks;
        for (int i = 0; i < face->childCount(); i++)
            if (QAccessibleInterface* tab = face->child(i);
                tab != nullptr && tab->role() == QAccessible::PageTab)
                marks += tab->state().busy ? 'b' : tab->text(QAccessible::Description).isEmpty() ? '-' : '!';
        return marks;
    };
    TabViewSetTabBusy(view, 4, true);
    TabViewSetTabAlert(view, 2, true);
    TabViewSetTabBusy(view, 6, true); // hidden
    EXPECT_EQ(heard(), "-!-b-");
    // Told again unchanged, as the window does for every tab: the same.
    for (SInt32 i = 1; i <= 7; i++)
        TabViewSetTabBusy(view, i, TabViewIsTabBusy(view, i));
    EXPECT_EQ(heard(), "-!-b-");
    // The marks move one place left with their tabs: alert 2 to 1, busy 4 to 3 and busy 6 to 5,
    // the last place shown.
    TabViewRemoveTab(view, 1);
    EXPECT_EQ(heard(), "!-b-b") << "the hidden busy tab shows in the freed place";
    // Busy has to end first, as a busy tab takes no alert.
    TabViewSetTabBusy(view, 3, false);
    TabViewSetTabAlert(view, 3, true);
    TabViewSetTabAlert(view, 1, false);
    EXPECT_EQ(heard(), "--!-b");
}

TEST_F(TabViewTest, PicturesOfTheBar) {
    AddTabs(view, 1);
    SaveBoth("tab-bar-one-tab");
    TabViewCloseAllTabs(view);
    AddTabs(view, 4);
    TabViewSelectTab(view, 2);
    TabViewSetTabBusy(view, 3, true);
    TabViewSetTabAlert(view, 4, true);
    TabViewCell* hovered = Tabs()->CellAt(1);
    // The hover states are set on the cells directly, so the pictures do not depend on where the
    // mouse happens to be.
    hovered->SetMouseInside(true);
    hovered->SetCloseHover(true);
    Tabs()->CellAt(4)->SetMouseInside(true);
    Tabs()->CellAt(4)->SetAlertHover(true);
    SaveBoth("tab-bar-four-tabs-hover-busy-alert");
    HIRect frame{{0, 0}, {500, 200}};
    HIViewSetFrame(view, &frame);
    // Makes eight tabs, more than a bar of 500 can show, while the selection and marks of the
    // first four remain.
    AddTabs(view, 4, false);
    SaveBoth("tab-bar-overflowing");
    // Some pixels: the selected tab's face is lighter than the bar behind it.
    QImage picture = Picture(1);
    // Sampled near the bottom of the bar, at row 20. Lightness is compared between the tabs rather
    // than with fixed colours, so the check survives changes of shade.
    QColor selected = picture.pixelColor(Centre(Frame(2)).x(), 20);
    QColor bar = picture.pixelColor(Centre(Frame(3)).x(), 20);
    EXPECT_GT(selected.lightness(), bar.lightness());
    // Under a dark palette the bar is dark, the selected tab lighter than
    // it, and the titles light.
    UseTestDarkPalette();
    SaveBoth("tab-bar-dark");
    picture = Picture(1);
    // Four points into the tab: left of the close button at 6 and of the title at 24, so only the
    // background is measured.
    selected = picture.pixelColor(Frame(2).origin.x + 4, 20);
    bar = picture.pixelColor(Frame(3).origin.x + 4, 20);
    EXPECT_LT(bar.lightness(), 80);
    EXPECT_GT(selected.lightness(), bar.lightness());
    // Counted over the whole bar, as where the letters put their light pixels depends on the font.
    int light = 0;
    for (int y = 0; y < picture.height(); y++)
        for (int x = 0; x < picture.width(); x++)
            light += picture.pixelColor(x, y).lightness() > 170;
    EXPECT_GT(light, 40) << "light titles";
    // The appearance holds for the whole process; left dark, it would carry over to the tests
    // after this one.
    UseTestAppearance();
}

// ---- Dragging

class TabDragTest : public TabViewTest {
protected:
    // Four tabs in a bar of 500 are 114 wide each and start at 12, 126, 240 and 354. The places
    // the drags aim for are worked out from these frames.
    void SetUp() override {
        TabViewTest::SetUp();
        AddLetters(view, "ABCD");
        TabViewSelectTab(view, 1);
        gLog.clear();
    }
    // Presses on tab `from`, moves in steps to `to` (in the view's
    // coordinates, or in `other`'s), runs `during` there and releases.
    void Drag(SInt32 from, QPoint to, QWidget* other = nullptr, std::function<void()> during = nullptr) {
        // The start is found before the steps are queued, while the bar is at rest; once the drag
        // runs, the gaps shift the frames.
        QWidget* w = Widget();
        QPoint start = Shown(Centre(Frame(from)));
        QWidget* target = other != nullptr ? other : w;
        std::vector<std::function<void()>> steps;
        steps.push_back([=] { QTest::mouseMove(w, start + QPoint(1, 0)); }); // starts the drag
        for (int k = 1; k <= 4; k++) {
            steps.push_back([=] {
                QPoint global = target->mapToGlobal(to);
                QPoint here = w->mapFromGlobal(global);
                // A quarter of the way at a time, so that the last step lands on `to`. The way is
                // measured in the source widget's coordinates, into which a point in another
                // window is converted first.
                QPoint step = start + (here - start) * k / 4;
                // The move is sent to the widget really shown at that point, which lets the drag
                // enter another window. Where there is none, the source widget gets it.
                QTest::mouseMove(
                    QApplication::widgetAt(w->mapToGlobal(step)) != nullptr
                        ? QApplication::widgetAt(w->mapToGlobal(step))
                        : w,
                    QApplication::widgetAt(w->mapToGlobal(step)) != nullptr
                        ? QApplication::widgetAt(w->mapToGlobal(step))->mapFromGlobal(w->mapToGlobal(step))
                        : step);
            });
        }
        // The gaps need their 15 firings of 2 ticks to open.
        steps.push_back([] { QTest::qWait(400); });
        // Runs after the wait, with the gaps settled and the button still down, so it can look at
        // or change the bar in the middle of the drag.
        if (during)
            steps.push_back(during);
        // Released on the target widget, at the point where the last move ended.
        steps.push_back([=] { QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to); });
        auto done = RunLater(steps, 20);
        // The drag runs inside this press, so all steps have to be queued by now.
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, start);
        Finish(done);
    }
};

TEST_F(TabDragTest, DraggingReordersWithinTheBar) {
    // B over the left half of D: the gap between C and D.
    CGRect d = Frame(4);
    // D begins at 354, so the point is 354 + 114 / 4, cut to 382. The gap that B left closes while
    // the new one opens, which keeps D close to this place during the drag.
    Drag(2, QPoint(int(d.origin.x + d.size.width / 4), 12), nullptr, [&] {
        EXPECT_TRUE(GetTabViewDragAssistant()->IsDragging());
        EXPECT_TRUE(Tabs()->IsChevronHidden());
        SaveBoth("tab-bar-drag-gap");
    });
    EXPECT_EQ(Order(), "ACBD");
    EXPECT_FALSE(GetTabViewDragAssistant()->IsDragging());
    EXPECT_EQ(gLog, (std::vector<std::string>{"deselect 1", "select 2"})) << "only the press selected";
    // B was selected by the press and stays so in its new place, the third.
    EXPECT_EQ(TabViewGetSelectedTab(view), 3);
    EXPECT_FALSE(Tabs()->IsChevronHidden());

    // Back on its own gap: unchanged, no callback.
    gLog.clear();
    // B is selected already and is dropped in the same bar, so neither the press nor the drop has
    // anything to tell the owner.
    Drag(3, Centre(Frame(3)));
    EXPECT_EQ(Order(), "ACBD");
    EXPECT_TRUE(gLog.empty());

    // In the empty bar right of the last tab: last.
    Drag(1, QPoint(490, 12));
    // The point 490 lies past the last tab, where the assistant takes the trailing gap.
    EXPECT_EQ(Order(), "CBDA");
}

// Right to left the first tab is the rightmost: clicks and drags act on
// the tab shown under the mouse, and a tab dropped nearer C than D goes
// between them.
TEST_F(TabDragTest, RightToLeftTheTabsRunFromTheRightAndDragsFollowThem) {
    // Set for the whole application, so it is set back at the end; later tests would run mirrored
    // otherwise.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    // The change reaches the widgets through posted events, which must be handled before their
    // places are asked for.
    SettlePostedEvents();
    ASSERT_TRUE(Widget()->isRightToLeft());
    EXPECT_GT(Shown(Centre(Frame(1))).x(), Shown(Centre(Frame(2))).x());
    CGRect d = Frame(4);
    // The target is worked out in the view's coordinates, as in the test above, and then mirrored:
    // 382 in a widget 500 wide is shown at 118. The resulting order must be the same.
    Drag(2, Shown(QPoint(int(d.origin.x + d.size.width / 4), 12)), nullptr,
         [&] { SaveBoth("tab-bar-right-to-left-drag-gap"); });
    EXPECT_EQ(Order(), "ACBD");
    // The focus on the bar goes with the tab clicked.
    ASSERT_EQ(SetKeyboardFocus(window, view, kControlFocusNextPart), noErr);
    ClickAt(Widget(), Shown(Centre(Frame(4))));
    EXPECT_EQ(TabViewGetSelectedTab(view), 4);
    ControlPartCode focused = 0;
    HIViewGetFocusPart(view, &focused);
    // The focus part is the number of the tab, so it must have followed the click to tab 4.
    EXPECT_EQ(focused, 4);
    TabViewSetTabBusy(view, 2, true);
    TabViewSetTabAlert(view, 3, true);
    SaveBoth("tab-bar-right-to-left");
    UseTestDarkPalette();
    SaveBoth("tab-bar-right-to-left-dark");
    UseTestAppearance();
    QApplication::setLayoutDirection(Qt::LeftToRight);
    SettlePostedEvents();
}

TEST_F(TabDragTest, ADragToNowhereOrOverTheBodyPutsTheTabBack) {
    Drag(2, QPoint(200, 150)); // the body of the tab view
    // Over the body no gap is the slot, so the release drops nothing and the tab returns to its
    // old place.
    EXPECT_EQ(Order(), "ABCD");
    // Drag takes points of the view, so a point far out on the screen is converted back first.
    QPoint outside = Widget()->mapFromGlobal(QPoint(2000, 2000));
    Drag(3, outside);
    EXPECT_EQ(Order(), "ABCD");
    // Escape cancels.
    Drag(2, Centre(Frame(4)), nullptr, [] {
        // The key is sent while the button is still down. The release that Drag queued comes after
        // the cancelled drag and must do nothing.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : qApp->activeWindow(),
                        Qt::Key_Escape);
    });
    EXPECT_EQ(Order(), "ABCD");
    // CountTabs counts gaps as cells too, so four means that all of them were removed.
    EXPECT_EQ(Tabs()->CountTabs(), 4) << "no gap is left behind";
}

TEST_F(TabDragTest, TabsRemovedDuringADragLeaveAConsistentBar) {
    // Every tab goes while B is dragged: B comes back alone.
    Drag(2, QPoint(200, 150), nullptr, [&] { TabViewCloseAllTabs(view); });
    // The gap that B left went with the other cells, so the assistant inserts B anew: its old
    // place 2 is limited to min(2, 0 + 1) = 1.
    EXPECT_EQ(Order(), "B");
    EXPECT_FALSE(GetTabViewDragAssistant()->IsDragging());
    // Another tab goes during the drag: the dragged tab still lands.
    AddLetters(view, "XY");
    // The bar is B, X, Y here, and B is the tab dragged.
    Drag(1, QPoint(490, 12), nullptr, [&] {
        // Gaps lie between the tabs during the drag, so X has no fixed index and is looked up by
        // its title, the last but one that AddLetters stored.
        SInt32 x = 0;
        for (SInt32 i = 1; i <= Tabs()->CountTabs(); i++)
            if (Tabs()->CellAt(i)->GetRefCon() == letterTitles[letterTitles.size() - 2])
                x = i;
        TabViewRemoveTab(view, x);
    });
    EXPECT_EQ(Order(), "YB");
    for (SInt32 i = 1; i <= Tabs()->CountTabs(); i++)
        EXPECT_FALSE(Tabs()->CellAt(i)->IsPlaceholder());
}

TEST_F(TabDragTest, ADragIntoAnotherWindowMovesTheTabAndClosesTheEmptiedWindow) {
    // Starts at 450 from the top. The first window covers 100 to 400, so the two do not overlap
    // and each point belongs to one of them.
    WindowRef second = MakeWindow(100, 450, 600);
    HIViewRef other = MakeTabView(second, 500);
    AddLetters(other, "XY");
    TabViewSelectTab(other, 1);
    gLog.clear();
    // The selected A moves after X; the source selects its new first tab.
    HIViewRef moved = Tabs()->CellAt(1)->GetContentView();
    CGRect y = Frame(2, other);
    // Two tabs are 228 wide, so Y starts at 240 and the point, 10 further, is on its left half:
    // the gap between X and Y.
    Drag(1, QPoint(int(y.origin.x + 10), 12), Widget(other));
    EXPECT_EQ(Order(), "BCD");
    EXPECT_EQ(Order(other), "XAY");
    // The content view moves with its tab; left in the old window, it would vanish with it.
    EXPECT_EQ(HIViewGetSuperview(moved), other);
    // A was first, so the source selects index 1 again, which is now B.
    EXPECT_EQ(TabViewGetSelectedTab(view), 1);
    EXPECT_EQ(TabViewGetSelectedTab(other), 2);
    EXPECT_TRUE(HIViewIsLatentlyVisible(moved));

    // A window's only tab: moved, and the window closes once the drag is over.
    TabViewCloseAllTabs(view);
    // A single tab, so the drop that follows leaves the source without any.
    AddLetters(view, "Q");
    TabViewSelectTab(view, 1);
    Drag(1, QPoint(490, 12), Widget(other));
    EXPECT_EQ(Order(other), "XAYQ");
    // Closed once the drag's own handling is over (the tab view whose click
    // started it was still on the stack when the tab left).
    WindowRef closing = window;
    // Forgotten by the fixture, since the window goes by itself and TearDown must not dispose of
    // it a second time.
    window = nullptr;
    // The close was posted as an event and waits for the event loop; this turn of the loop
    // delivers it.
    RunCurrentEventLoop(0.05);
    EXPECT_FALSE(IsValidWindowPtr(closing));
    DisposeWindow(second);
}

TEST_F(TabDragTest, OtherDragsGoToTheTabUnderTheMouseWhichOpensAfterASecond) {
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    // Plain text put in by the test, so the assistant has no tab drag running and the tab view
    // treats it like a drag from elsewhere.
    ASSERT_EQ(AddDragItemFlavor(drag, 1, kFlavorTypeText, "files", 5, 0), noErr);
    QWidget* w = Widget();
    // The pointer as the desktop reports it follows the moves.
    auto moveTo = [w](QPoint p) {
        // The hover check asks for the real pointer, not the drag's position. With the pointer
        // left elsewhere it would find the mouse outside the bar and drop the highlight before the
        // tab could open.
        QCursor::setPos(w->mapToGlobal(p));
        QTest::mouseMove(w, p);
    };
    QPoint body(200, 150), tab2 = Centre(Frame(2)), tab3 = Centre(Frame(3));
    RunLater({[&] { moveTo(body + QPoint(1, 0)); }, [&] { moveTo(tab3); },
              [&] {
                  EXPECT_TRUE(Tabs()->CellAt(3)->IsHighlighted());
                  EXPECT_EQ(TabViewGetSelectedTab(view), 1);
                  // The tab opens 60 ticks, a full second, after the last move; the rest is margin
                  // for a slow machine.
                  QTest::qWait(1300); // a second after the last move, the tab opens
                  EXPECT_EQ(TabViewGetSelectedTab(view), 3);
                  moveTo(tab2);
              },
              [&] {
                  // The highlight has to move over in one step, leaving no tab lit behind it.
                  EXPECT_FALSE(Tabs()->CellAt(3)->IsHighlighted());
                  EXPECT_TRUE(Tabs()->CellAt(2)->IsHighlighted());
                  moveTo(body); // off every tab: forgotten
              },
              [&] {
                  EXPECT_EQ(Tabs()->dragHoverCell, nullptr);
                  moveTo(tab3 + QPoint(2, 0));
              },
              [&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, tab3 + QPoint(2, 0)); }},
             30);
    // TrackDrag starts from a mouse press, made up here at a point in the body so that the drag
    // begins off the tabs. A Point takes the vertical coordinate first.
    EventRecord down{};
    down.what = mouseDown;
    QPoint start = w->mapToGlobal(body);
    QCursor::setPos(start);
    down.where = Point{SInt16(start.y()), SInt16(start.x())};
    // Returns after the queued release, so the steps above all run inside this call.
    TrackDrag(drag, &down, nullptr);
    DisposeDrag(drag);
    // Entering the view asks tab by tab and stops at tab 1, which accepts. After that each newly
    // reached tab is asked once: 3, then 2, which refuses, then 3 again after the visit to the
    // body. The second time tab 3 is selected already, so no selection is heard before it receives
    // the drag.
    EXPECT_EQ(gLog, (std::vector<std::string>{"accept? 1", "accept? 3", "deselect 1", "select 3", "accept? 2",
                                              "accept? 3", "receive 3"}));
    // Receiving ends the hover like leaving does, so no cell stays marked after the drop.
    EXPECT_EQ(Tabs()->dragHoverCell, nullptr);
    EXPECT_FALSE(Tabs()->CellAt(3)->IsHighlighted());
}

} // namespace
