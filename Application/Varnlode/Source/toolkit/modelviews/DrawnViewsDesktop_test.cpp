// The views the program draws itself as keyboard and screen reader users
// meet them, on an Xvfb display with openbox: Tab typed with xdotool reaches
// the segmented view, the path bar, the tab bar and the split divider, the
// arrows walk their parts and Space or Return clicks the focused one; an
// AT-SPI client (pyatspi) hears every part by its name, which part has the
// focus, a busy tab and a tab whose transfer failed, and the S3 access
// pop-up by its title. Pictures go to build/screenshots/desktop-*.
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/DesktopTestSession.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MySegmentedView.h"
#include "toolkit/TabView.h"
#include "toolkit/WindowTestBundle.h"
#include "toolkit/modelviews/MySplitView.h"
#include "toolkit/modelviews/PathBar.h"
#include "toolkit/modelviews/PermissionsView.h"

#include <QApplication>
#include <QWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Initialised before main runs, so the session is entered before any test starts. The comma
// operator drops the call's result and makes the constant true in any case; whether there is a
// session is asked with InDesktopSession.
const bool kInSession = (vltest::EnterDesktopSession(), true);

using vltest::Pump;
using vltest::SaveScreen;
using vltest::Tool;
using vltest::WaitFor;

// Shared by the handlers and the tests. SetUp empties it, and a test that waits for a second entry
// has to empty it again first, or the wait would end at once on the old one.
std::vector<std::string> gHeard; // commands and opened locations

// Shifting by 8 bits compares the first three characters and leaves the last one free: 'Seg2'
// passes and is noted as "command 2". The answer is always eventNotHandledErr, so listening here
// does not keep a command from other handlers.
OSStatus HearCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    if ((command.commandID >> 8) == ('Seg0' >> 8))
        gHeard.push_back("command " + std::string(1, char(command.commandID & 0xFF)));
    return eventNotHandledErr;
}

void Open(HIViewRef, const SafeString& url, void*) {
    gHeard.push_back("open " + url.Str());
}

const char* const kTabTitles[] = {"Alpha", "Bravo", "Charlie"};

// Tabs count from 1 and the array from 0, so index 1 gives Alpha; outside 1 to 3 there is no
// title. The string is created anew for each call and belongs to the caller.
CFStringRef TabTitle(HIViewRef, SInt32 index, void*) {
    return index >= 1 && index <= 3
               ? CFStringCreateWithCString(nullptr, kTabTitles[index - 1], kCFStringEncodingUTF8)
               : nullptr;
}

// One window with all the views serves the whole suite, so the tests share its state. A test that
// changes something lasting puts it back at its end: the divider at 300, the first tab selected,
// Bravo busy, the layout left to right.
class DrawnViewsDesktop : public ::testing::Test {
protected:
    // Outside a desktop session nothing is made and the window stays null; SetUp then skips each
    // test before it touches the window.
    static void SetUpTestSuite() {
        if (!vltest::InDesktopSession())
            return;
        namespace fs = std::filesystem;
        std::string bundle = vltest::WindowTestBundle();
        fs::path source = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources";
        for (const auto& entry : fs::directory_iterator(source))
            if (!fs::exists(fs::path(bundle) / entry.path().filename()))
                fs::create_symlink(entry.path(), fs::path(bundle) / entry.path().filename());
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", source.c_str(), 1), 0);
        LoadStringTable(String255("FileListType"));
        // These four registrations have to come before RunStartupProcedures below. The parts
        // started after the menu is built are called directly instead.
        RegisterIconRegistryStartup();
        RegisterPathBarStartup();
        RegisterSplitViewStartup();
        RegisterPermissionsViewsStartup();
        SInt32 component = 0;
        ASSERT_EQ(RunStartupProcedures(component), noErr);
        // The tab view takes its close key from the File menu.
        MenuRef file = nullptr;
        ASSERT_EQ(CreateNewMenu(1, 0, &file), noErr);
        MenuItemIndex close = 0;
        AppendMenuItemTextWithCFString(file, CFSTR("Close"), 0, 'clos', &close);
        SetMenuItemCommandKey(file, close, false, 'W');
        ASSERT_EQ(InstallMenuKeyEquivalents(file), noErr);
        ASSERT_EQ(PDFCacheStartup(component), noErr);
        ASSERT_EQ(ChasingArrowsStartup(component), noErr);
        ASSERT_EQ(StartTabView(component), noErr);
        ASSERT_EQ(SegmentedViewStartup(component), noErr);
        static const EventTypeSpec kProcess[] = {{kEventClassCommand, kEventCommandProcess}};
        // Installed on the application, the last target a command event reaches when control and
        // window leave it unhandled.
        InstallEventHandler(GetApplicationEventTarget(), HearCommand, 1, kProcess, nullptr, nullptr);

        // A Rect is top, left, bottom, right: the window is 820 - 200 = 620 wide and 560 - 150 =
        // 410 high. The path bar, tabs and split view below span those 620 points.
        Rect bounds{150, 200, 560, 820};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window),
                  noErr);
        SetWindowTitleWithCFString(window, CFSTR("Drawn Views"));
        HIViewRef content = GetWindowContentView(window);
        // In the order Tab reaches them.
        ASSERT_EQ(CreateEditUnicodeTextControl(window, HIRect{{10, 10}, {200, 24}}, CFSTR(""), false, false,
                                               &field),
                  noErr);
        ASSERT_EQ(SegmentedViewCreate(segments), noErr);
        SegmentedViewSetSegmentCount(segments, 3);
        // The screen reader test expects the first two to be heard as "Minus" and "Plus", so
        // changing an image here changes the names it looks for.
        const char* images[] = {"ToolbarMinusTemplate", "ToolbarPlusTemplate", "ToolbarEditTemplate"};
        for (UInt32 i = 1; i <= 3; i++) {
            // Adding the number to the code changes its last character: segments 1 to 3 send
            // 'Seg1' to 'Seg3', which HearCommand recognises.
            SegmentedViewSetSegmentCommand(segments, i, 'Seg0' + i);
            CFStringRef name = CFStringCreateWithCString(nullptr, images[i - 1], kCFStringEncodingUTF8);
            SegmentedViewSetSegmentContent(segments, i, name);
            CFRelease(name);
        }
        HISize ideal{};
        SegmentedViewGetIdealSize(segments, ideal);
        HIViewSetFrame(segments, ToRect(230, 8, ideal.width, ideal.height));
        HIViewAddSubview(content, segments);
        HIViewSetVisible(segments, true);

        ASSERT_EQ(CreatePathBar(pathBar), noErr);
        HIViewSetFrame(pathBar, ToRect(0, 44, 620, GetPathBarHeight()));
        HIViewAddSubview(content, pathBar);
        HIViewSetVisible(pathBar, true);
        PathBarCallbacks callbacks{nullptr, nullptr, nullptr, Open, nullptr};
        PathBarSetCallbacks(pathBar, callbacks, nullptr);
        // Gives the bar three entries, h, pub and a, so its parts run from 1 to 3 and part 2 is
        // the folder pub.
        PathBarSetURL(pathBar, String2502("fLI ftp://h/pub/a/"));

        ASSERT_EQ(TabViewCreate(tabs), noErr);
        HIViewSetFrame(tabs, ToRect(0, 80, 620, 140));
        HIViewAddSubview(content, tabs);
        HIViewSetVisible(tabs, true);
        // Static, so the structure is still there after this function returns, when the view asks
        // for titles.
        static TabViewCallbacks tabCallbacks{};
        tabCallbacks.copyTitle = TabTitle;
        TabViewSetCallbacks(tabs, &tabCallbacks, nullptr);
        for (int i = 0; i < 3; i++) {
            HIViewRef pane = nullptr;
            CreatePlainHIView(pane);
            SInt32 index = 0;
            TabViewAddTab(tabs, pane, nullptr, index);
            CFRelease(pane);
        }
        // One tab for each case the screen reader test tells apart: Alpha selected, Bravo busy,
        // Charlie with a failed transfer.
        TabViewSelectTab(tabs, 1);
        TabViewSetTabBusy(tabs, 2, true);
        TabViewSetTabAlert(tabs, 3, true);

        ASSERT_EQ(MySplitViewCreate(HIRect{{0, 230}, {620, 90}}, split), noErr);
        HIViewAddSubview(content, split);
        HIViewSetVisible(split, true);
        MySplitViewSetPosition(split, 300);

        ASSERT_EQ(CreateMyHIView(kS3PermissionsViewClassID, access), noErr);
        // The view keeps the size it was made with; only its place in the window is set.
        HIRect made{};
        HIViewGetFrame(access, &made);
        HIViewSetFrame(access, ToRect(10, 330, made.size.width, made.size.height));
        HIViewAddSubview(content, access);
        HIViewSetVisible(access, true);
        ShowWindow(window);
        SelectWindow(window);
    }
    static void TearDownTestSuite() {
        if (window != nullptr)
            DisposeWindow(window);
        window = nullptr;
    }
    // Answers the address of a single static rectangle that the next call overwrites. Use it
    // directly as an argument; two results kept side by side would both show the later values.
    static const HIRect* ToRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
        static HIRect r;
        r = HIRect{{x, y}, {w, h}};
        return &r;
    }

    void SetUp() override {
        if (!vltest::InDesktopSession())
            GTEST_SKIP() << "needs " << vltest::MissingDesktopTools()
                         << " (an X display with a window manager)";
        // Null here means that the suite's set-up stopped before the window was made.
        ASSERT_NE(window, nullptr);
        // xdotool types into whichever window is active on the display, so this one has to be in
        // front. The wait that follows gives Qt time to learn of the activation as well.
        Tool("xdotool windowactivate --sync " + std::to_string(WindowQtWidget(window)->winId()));
        ASSERT_TRUE(WaitFor([] { return WindowQtWidget(window)->isActiveWindow(); }));
        gHeard.clear();
    }

    // Which view has the focus, and on which of its parts.
    static std::string Focused() {
        ControlRef focus = nullptr;
        GetKeyboardFocus(window, &focus);
        std::map<ControlRef, std::string> names = {{field, "field"},
                                                   {segments, "segments"},
                                                   {pathBar, "path bar"},
                                                   {tabs, "tabs"},
                                                   {split, "split"}};
        QWidget* has = QApplication::focusWidget();
        // Both the toolbox and Qt must name a focus; if either has none, the answer is "none".
        if (focus == nullptr || has == nullptr)
            return "none";
        // The controls of the access view are not in the map. They are known by lying two levels
        // below it, and they all read as "access" without a part number.
        if (names.count(focus) == 0)
            return HIViewGetSuperview(HIViewGetSuperview(focus)) == access ? "access" : "other";
        ControlPartCode part = 0;
        HIViewGetFocusPart(focus, &part);
        return names[focus] + (focus == field ? "" : " " + std::to_string(part));
    }
    // Types the keys and waits for the focus to settle.
    static std::string After(const std::string& keys) {
        // The first wait ends as soon as the focus differs, and running out is no failure: Right
        // on the last segment changes nothing, and going from one access control to the next reads
        // the same. With several keys the first change may be only a step on the way.
        std::string before = Focused();
        Tool("xdotool key --delay 40 " + keys);
        WaitFor([&] { return Focused() != before; }, 1);
        // The condition never holds, so this simply lets events pass for a moment before the focus
        // is read.
        WaitFor([] { return false; }, 0.1);
        return Focused();
    }

    static WindowRef window;
    static ControlRef field;
    static HIViewRef segments, pathBar, tabs, split, access;
};

WindowRef DrawnViewsDesktop::window = nullptr;
ControlRef DrawnViewsDesktop::field = nullptr;
HIViewRef DrawnViewsDesktop::segments = nullptr;
HIViewRef DrawnViewsDesktop::pathBar = nullptr;
HIViewRef DrawnViewsDesktop::tabs = nullptr;
HIViewRef DrawnViewsDesktop::split = nullptr;
HIViewRef DrawnViewsDesktop::access = nullptr;

TEST_F(DrawnViewsDesktop, TabReachesEveryDrawnViewAndShiftTabComesBack) {
    SetKeyboardFocus(window, field, kControlFocusNextPart);
    ASSERT_TRUE(WaitFor([] { return Focused() == "field"; }));
    // The divider is part 2 of the split view. "access" stands twice because Tab stops at two
    // controls there, and the last Tab comes round to the field again.
    std::vector<std::string> forward,
        expected = {"segments 1", "path bar 1", "tabs 1", "split 2", "access", "access", "field"};
    for (size_t i = 0; i < expected.size(); i++) {
        forward.push_back(After("Tab"));
        if (i == 2)
            SaveScreen("tab-bar-focused");
    }
    // Compared as a whole, so that a failure prints the entire path of the focus.
    EXPECT_EQ(forward, expected);
    // Backwards a drawn view takes the focus on its last part.
    EXPECT_EQ(After("shift+Tab"), "access");
    EXPECT_EQ(After("shift+Tab"), "access");
    EXPECT_EQ(After("shift+Tab"), "split 2");
    // The tab bar is entered on tab 1, the selected one, from this side too and not on tab 3; the
    // path bar after it does start at its last part.
    EXPECT_EQ(After("shift+Tab"), "tabs 1");
    EXPECT_EQ(After("shift+Tab"), "path bar 3");
}

TEST_F(DrawnViewsDesktop, TheArrowsWalkThePartsAndSpaceOrReturnClicksTheFocusedOne) {
    SetKeyboardFocus(window, field, kControlFocusNextPart);
    ASSERT_TRUE(WaitFor([] { return Focused() == "field"; }));
    // The segments: the arrows move along, Space sends the segment's command.
    EXPECT_EQ(After("Tab"), "segments 1");
    EXPECT_EQ(After("Right"), "segments 2");
    EXPECT_EQ(After("Right"), "segments 3");
    EXPECT_EQ(After("Right"), "segments 3") << "at the end the focus stays";
    EXPECT_EQ(After("Left"), "segments 2");
    SaveScreen("segment-focused");
    Tool("xdotool key space");
    EXPECT_TRUE(WaitFor([] { return !gHeard.empty(); }));
    // The focus had gone back to segment 2, so its 'Seg2' is heard and not the command of segment
    // 3, where the arrows had ended.
    EXPECT_EQ(gHeard, std::vector<std::string>{"command 2"});
    gHeard.clear();
    // The path bar: Return opens the focused folder.
    EXPECT_EQ(After("Tab"), "path bar 1");
    EXPECT_EQ(After("Right"), "path bar 2");
    SaveScreen("path-bar-focused");
    Tool("xdotool key Return");
    EXPECT_TRUE(WaitFor([] { return !gHeard.empty(); }));
    // Part 2 is pub, so the location is cut after it: the final a/ of the bar's own URL is gone.
    EXPECT_EQ(gHeard, std::vector<std::string>{"open fLI ftp://h/pub/"});
    // The tab bar: the arrows select the next tab as they move to it.
    EXPECT_EQ(After("Tab"), "tabs 1");
    EXPECT_EQ(After("Right"), "tabs 2");
    EXPECT_EQ(TabViewGetSelectedTab(tabs), 2);
    EXPECT_EQ(After("Left"), "tabs 1");
    EXPECT_EQ(TabViewGetSelectedTab(tabs), 1);
    // The divider: the arrows move it ten points, Home to its start.
    EXPECT_EQ(After("Tab"), "split 2");
    float before = MySplitViewGetPosition(split);
    Tool("xdotool key Right");
    // Exact comparison works because whole numbers of this size, such as 300 and 310, have no
    // rounding in a float.
    EXPECT_TRUE(WaitFor([&] { return MySplitViewGetPosition(split) == before + 10; }));
    SaveScreen("split-divider-focused");
    Tool("xdotool key Home");
    EXPECT_TRUE(WaitFor([] { return MySplitViewGetPosition(split) == 0; }));
    // Home left the divider at 0; later tests share the split view and get it back where the suite
    // put it.
    MySplitViewSetPosition(split, 300);
}

// The accessibility tree as a screen reader reads it: role, name,
// description and the states that matter here, a node a line.
TEST_F(DrawnViewsDesktop, ScreenReadersHearThePartsTheirStatesAndTheFocus) {
    SetKeyboardFocus(window, field, kControlFocusNextPart);
    ASSERT_TRUE(WaitFor([] { return Focused() == "field"; }));
    // From the field the three keys pass segments 1 and path bar 1 and end on pub, the entry that
    // must be reported as focused below.
    EXPECT_EQ(After("Tab Tab Right"), "path bar 2");
    int status = -1;
    std::string tree = vltest::AccessibilityTree(&status);
    // Status 1 with no output is taken as a missing pyatspi and skips the test; any other status
    // except 0 fails it and prints what was read.
    if (status == 1 && tree.empty())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3";
    ASSERT_EQ(status, 0) << tree;
    // Fields are parted by bars, so two in a row mean an empty description, while Charlie carries
    // its failed transfer there. The combo box line stops after the name and leaves the rest open.
    for (const char* line :
         {"push button|Minus||focusable", "push button|Plus||focusable", "push button|pub||focused|focusable",
          "page tab|Alpha||focusable|selected", "page tab|Bravo||busy|focusable",
          "page tab|Charlie|A transfer failed|focusable", "combo box|Access|"})
        EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
    // The busy mark goes with the transfers.
    TabViewSetTabBusy(tabs, 2, false);
    tree = vltest::AccessibilityTree(&status);
    // Busy would stand before focusable, and the closing newline rules out a further state after
    // it, so this matches only a Bravo with focusable alone.
    EXPECT_NE(tree.find("page tab|Bravo||focusable\n"), std::string::npos) << tree;
    TabViewSetTabBusy(tabs, 2, true);
}

// Right to left on the desktop: the views are mirrored, a click lands on
// the segment shown under the pointer, Tab still starts each drawn view on
// its first part (now its rightmost) and Left goes on from there.
TEST_F(DrawnViewsDesktop, RightToLeftTheViewsAreMirroredAndAnswerWhereTheyAreShown) {
    QApplication::setLayoutDirection(Qt::RightToLeft);
    ASSERT_TRUE(WaitFor([] { return ControlWidgetOf(pathBar)->isRightToLeft(); }));
    WaitFor([] { return false; }, 0.2);
    QWidget* bar = ControlWidgetOf(pathBar);
    // The rectangle is in left to right coordinates, so the middle of the entry is mirrored by
    // hand: in a bar 620 wide, an entry at x 40 with width 60 has its middle at 70 and is shown at
    // 620 - 70 = 550.
    CGRect pub = GetPathBar(pathBar)->GetEntryRect(2);
    QPoint shown = bar->mapToGlobal(QPoint(bar->width() - int(pub.origin.x + pub.size.width / 2),
                                           int(pub.origin.y + pub.size.height / 2)));
    // xdotool moves the pointer in screen coordinates, hence the mapping to global above. Hearing
    // pub rather than the entry on the opposite side proves that drawing and hit testing are
    // mirrored together.
    Tool("xdotool mousemove --sync " + std::to_string(shown.x()) + " " + std::to_string(shown.y()) +
         " click 1");
    EXPECT_TRUE(WaitFor([] { return !gHeard.empty(); }));
    EXPECT_EQ(gHeard, std::vector<std::string>{"open fLI ftp://h/pub/"});
    SetKeyboardFocus(window, field, kControlFocusNextPart);
    ASSERT_TRUE(WaitFor([] { return Focused() == "field"; }));
    EXPECT_EQ(After("Tab"), "segments 1");
    // Left leads to the higher number here, where in left to right layout it led from 3 back to 2.
    EXPECT_EQ(After("Left"), "segments 2");
    SaveScreen("drawn-views-right-to-left");
    // The direction belongs to the whole application, so it is turned back, and the wait lets the
    // views follow before the test ends.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    WaitFor([] { return !ControlWidgetOf(pathBar)->isRightToLeft(); });
}

} // namespace
