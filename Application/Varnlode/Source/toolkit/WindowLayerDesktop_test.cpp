// The window layer as a desktop user meets it: on an Xvfb display with
// openbox, keys typed with xdotool, the clipboard read and filled with xclip,
// windows moved by the window manager, the accessibility tree read by an
// AT-SPI client (pyatspi), the desktop's own file chooser (the GTK platform
// theme). Pictures of the whole screen go to build/screenshots/desktop-*.
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Nibs.h"
#include "NavigationServices/Navigation.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/DesktopTestSession.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/TabView.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const bool kInSession = (vltest::EnterDesktopSession(), true);

using vltest::Pump;
using vltest::SaveScreen;
using vltest::Tool;
using vltest::WaitFor;

std::string WindowID(WindowRef w) {
    return std::to_string(WindowQtWidget(w)->winId());
}

std::string Text(ControlRef field) {
    CFStringRef s = HIViewCopyText(field);
    char buffer[512] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(s);
    return buffer;
}

const char* kNib = R"(<nib>
  <menu name="MenuBar">
    <item title="File">
      <menu title="File">
        <item title="Open" command="open" key="O"/>
        <item title="Close" command="clos" key="W"/>
      </menu>
    </item>
    <item title="Edit">
      <menu title="Edit">
        <item title="Undo" command="undo" key="Z"/>
        <item separator="true"/>
        <item title="Cut" command="cut " key="X"/>
        <item title="Copy" command="copy" key="C"/>
        <item title="Paste" command="past" key="V"/>
        <item title="Select All" command="sall" key="A"/>
      </menu>
    </item>
  </menu>
  <window name="Connect" class="document" title="Connect Test" frame="200 150 420 200"
          attributes="close collapse resize">
    <control kind="static" title="Server:" for="edit 1" frame="20 22 80 20"/>
    <control kind="edit" signature="edit" id="1" frame="100 20 300 24"/>
    <control kind="static" title="Folder:" for="edit 2" frame="20 62 80 20"/>
    <control kind="edit" signature="edit" id="2" frame="100 60 300 24"/>
  </window>
  <window name="Sheet" class="sheet" title="Sheet" frame="0 0 300 90" default-button="butn 1"
          cancel-button="butn 2">
    <control kind="static" title="Replace the folder?" frame="20 15 260 20"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="100 50 80 28"/>
    <control kind="push" signature="butn" id="1" title="Replace" command="ok  " frame="190 50 90 28"/>
  </window>
</nib>)";

class DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!vltest::InDesktopSession())
            return;
        UseTestAppearance();
        ASSERT_EQ(CreateNibReferenceFromText(kNib, strlen(kNib), &nib), noErr);
        ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Connect"), &window), noErr);
        for (SInt32 id : {1, 2}) {
            ControlID cid{'edit', id};
            GetControlByID(window, &cid, id == 1 ? &server : &folder);
            InstallEditTextFilters(id == 1 ? server : folder);
        }
        SelectWindow(window);
    }
    static void TearDownTestSuite() {
        if (window != nullptr)
            DisposeWindow(window);
        if (nib != nullptr)
            DisposeNibReference(nib);
        SetRootMenu(nullptr);
    }
    void SetUp() override {
        if (!vltest::InDesktopSession())
            GTEST_SKIP() << "needs " << vltest::MissingDesktopTools()
                         << " (an X display with a window manager)";
        ASSERT_NE(window, nullptr);
        // The window manager has the window active, as after a click on it.
        Tool("xdotool windowactivate --sync " + WindowID(window));
        ASSERT_TRUE(WaitFor([] { return WindowQtWidget(window)->isActiveWindow(); }));
    }
    void Focus(ControlRef field) {
        SetKeyboardFocus(window, field, kControlFocusNextPart);
        ASSERT_TRUE(WaitFor([field] { return QApplication::focusWidget() == ControlWidgetOf(field); }));
    }
    // The sheet is shown over the window's content, its frame right below
    // the menu bar, centred.
    static bool SheetPlaced(WindowRef sheet) {
        Rect content{}, structure{};
        GetWindowBounds(window, kWindowContentRgn, &content);
        GetWindowBounds(sheet, kWindowStructureRgn, &structure);
        int centre = (content.left + content.right) - (structure.left + structure.right);
        return WindowQtWidget(sheet)->isVisible() && structure.top == content.top && std::abs(centre) <= 2;
    }
    // The top of the window's frame as the window manager drew it: its
    // client's place on the screen less the frame's top edge.
    static int FrameTopOnScreen(WindowRef w) {
        std::string client = Tool("xwininfo -id " + WindowID(w));
        std::string extents = Tool("xprop -id " + WindowID(w) + " _NET_FRAME_EXTENTS");
        int y = 0, left = 0, right = 0, top = 0;
        size_t at = client.find("Absolute upper-left Y:"), equals = extents.find('=');
        if (at == std::string::npos || std::sscanf(client.c_str() + at, "Absolute upper-left Y: %d", &y) != 1)
            return -1;
        if (equals != std::string::npos)
            std::sscanf(extents.c_str() + equals, "= %d, %d, %d", &left, &right, &top);
        return y - top;
    }
    static IBNibRef nib;
    static WindowRef window;
    static ControlRef server, folder;
};

IBNibRef DesktopTest::nib = nullptr;
WindowRef DesktopTest::window = nullptr;
ControlRef DesktopTest::server = nullptr;
ControlRef DesktopTest::folder = nullptr;

TEST_F(DesktopTest, EveryLetterTypesAndCtrlACVGoThroughTheRealClipboard) {
    // A keyboard with the letters on keys of their own, as a Czech or
    // Romanian user's has (xdotool would otherwise map them to a key for a
    // moment, which a program may read before the new map).
    Tool("xmodmap -e 'keycode 191 = ccaron Ccaron' -e 'keycode 192 = abreve Abreve'");
    WaitFor([] { return false; }, 0.3); // the program reads the new map
    Focus(server);
    HIViewSetText(server, CFSTR(""));
    // Letters whose code point's low byte is a control code (č U+010D,
    // ă U+0103), typed as a user does.
    Tool("xdotool type --delay 30 'čapek ăla ok'");
    EXPECT_TRUE(WaitFor([] { return Text(server) == "čapek ăla ok"; })) << Text(server);
    Tool("xdotool key --delay 30 ctrl+a ctrl+c");
    std::string copied;
    EXPECT_TRUE(WaitFor([&] {
        copied = Tool("xclip -o -selection clipboard");
        return copied == "čapek ăla ok";
    })) << copied;
    SaveScreen("typing");

    // Text another program put on the clipboard comes in with Ctrl+V.
    Tool("printf 'from outside' | xclip -i -selection clipboard >/dev/null 2>&1");
    Focus(folder);
    HIViewSetText(folder, CFSTR("/srv/"));
    Tool("xdotool key --delay 30 End ctrl+v");
    EXPECT_TRUE(WaitFor([] { return Text(folder) == "/srv/from outside"; })) << Text(folder);
    Tool("xdotool key --delay 30 ctrl+z");
    EXPECT_TRUE(WaitFor([] { return Text(folder) == "/srv/"; })) << Text(folder);
}

TEST_F(DesktopTest, AltFOpensFileAndF10TheFirstMenu) {
    Focus(server);
    HIViewSetText(server, CFSTR(""));
    auto* bar = WindowQtWidget(window)->findChild<QMenuBar*>("MainMenu");
    ASSERT_NE(bar, nullptr);
    QMenu* file = bar->actions().at(0)->menu();
    for (const char* keys : {"alt+f", "F10"}) {
        Tool(std::string("xdotool key ") + keys);
        EXPECT_TRUE(WaitFor([file] { return file->isVisible(); })) << keys;
        if (std::string(keys) == "alt+f")
            SaveScreen("alt-f");
        Tool("xdotool key Escape Escape");
        EXPECT_TRUE(WaitFor([file] { return !file->isVisible(); })) << keys;
    }
    WaitFor([] { return false; }, 0.2);
    EXPECT_EQ(Text(server), "") << "Alt+F typed nothing";
}

// A key typed on the real keyboard passes every widget from the focused one
// up to the window: the menu command it stands for is still sent once, to a
// window handler that acts and passes it on and then to the application's.
std::vector<std::string> gHeard;

OSStatus HearAndPassOn(EventHandlerCallRef, EventRef event, void* where) {
    HICommandExtended cmd{};
    GetEventParamHICommand(event, kEventParamDirectObject, cmd);
    if (cmd.commandID == 'open')
        gHeard.push_back(static_cast<const char*>(where));
    return eventNotHandledErr;
}

TEST_F(DesktopTest, AMenuKeyTypedOnTheKeyboardSendsItsCommandOnce) {
    static const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef own = nullptr, application = nullptr;
    InstallEventHandler(GetWindowEventTarget(window), HearAndPassOn, 1, &kProcess, (void*)"window", &own);
    InstallEventHandler(GetApplicationEventTarget(), HearAndPassOn, 1, &kProcess, (void*)"application",
                        &application);
    for (bool field : {true, false}) {
        SCOPED_TRACE(field ? "a field focused" : "no control focused");
        if (field)
            Focus(server);
        else
            ClearKeyboardFocus(window);
        gHeard.clear();
        Tool("xdotool key --delay 30 ctrl+o");
        EXPECT_TRUE(WaitFor([] { return gHeard.size() >= 2; }));
        WaitFor([] { return false; }, 0.3); // anything sent late arrives too
        EXPECT_EQ(gHeard, (std::vector<std::string>{"window", "application"}));
    }
    RemoveEventHandler(own);
    RemoveEventHandler(application);
}

TEST_F(DesktopTest, ASheetSitsBelowTheMenuBarAndFollowsItsMovedParent) {
    WindowRef sheet = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Sheet"), &sheet), noErr);
    ASSERT_EQ(ShowSheetWindow(sheet, window), noErr);
    auto placed = [&] { return SheetPlaced(sheet); };
    EXPECT_TRUE(WaitFor(placed)) << "over the content, below the bar";
    WaitFor([] { return false; }, 0.3); // drawn
    SaveScreen("sheet");
    Tool("xdotool windowmove --sync " + WindowID(window) + " 520 330");
    EXPECT_TRUE(WaitFor([] { return WindowQtWidget(window)->x() > 400; }));
    EXPECT_TRUE(WaitFor(placed)) << "moved with its parent";
    WaitFor([] { return false; }, 0.3);
    SaveScreen("sheet-moved");
    // The desktop's close button (or Alt+F4) on the sheet is its Cancel.
    static std::string pressed;
    pressed.clear();
    EventHandlerUPP log = [](EventHandlerCallRef, EventRef event, void*) -> OSStatus {
        HICommandExtended cmd{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
        pressed = cmd.commandID == 'not!' ? "cancel" : "other";
        return noErr;
    };
    static const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(sheet), log, 1, &kProcess, nullptr, nullptr);
    Tool("xdotool windowactivate --sync " + WindowID(sheet) + " key alt+F4");
    EXPECT_TRUE(WaitFor([] { return !pressed.empty(); }));
    EXPECT_EQ(pressed, "cancel");
    EXPECT_TRUE(IsValidWindowPtr(sheet)) << "its owner ends it";
    HideSheetWindow(sheet);
    DisposeWindow(sheet);
    Tool("xdotool windowmove --sync " + WindowID(window) + " 200 150");
}

// The overwrite question of a transfer, as a user meets it: it opens over the
// document window, transient for it; Tab runs through its controls as they
// stand under either desktop's button order, the default button first; and
// Return answers with the button the user tabbed to.
TEST_F(DesktopTest, APromptOpensOverItsWindowAndReturnPressesTheButtonTabbedTo) {
    IBNibRef prompts = nullptr;
    std::string path = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources/Overwrite.nib.xml";
    ASSERT_EQ(CreateNibReferenceFromPath(path.c_str(), &prompts), noErr);
    struct Layout {
        int layout;
        const char* name;
    } layouts[] = {{QDialogButtonBox::GnomeLayout, "gnome"}, {QDialogButtonBox::KdeLayout, "kde"}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        UseTestButtonLayout(l.layout);
        WindowRef prompt = nullptr;
        ASSERT_EQ(CreateWindowFromNib(prompts, CFSTR("Overwrite File"), &prompt), noErr);
        static std::string pressed;
        pressed.clear();
        EventHandlerUPP log = [](EventHandlerCallRef, EventRef event, void*) -> OSStatus {
            HICommandExtended cmd{};
            GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr,
                              &cmd);
            char text[5] = {char(cmd.commandID >> 24), char(cmd.commandID >> 16), char(cmd.commandID >> 8),
                            char(cmd.commandID), 0};
            pressed = text;
            return noErr;
        };
        static const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};
        InstallEventHandler(GetWindowEventTarget(prompt), log, 1, &kProcess, nullptr, nullptr);
        ShowWindow(prompt);
        Tool("xdotool windowactivate --sync " + WindowID(prompt));
        ASSERT_TRUE(WaitFor([&] { return WindowQtWidget(prompt)->isActiveWindow(); }));
        // Over the document window, and the desktop knows whose it is.
        std::string transient = Tool("xprop -id " + WindowID(prompt) + " WM_TRANSIENT_FOR");
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx",
                      static_cast<unsigned long long>(WindowQtWidget(window)->winId()));
        EXPECT_NE(transient.find(hex), std::string::npos) << transient;
        Rect doc{}, over{};
        GetWindowBounds(window, kWindowStructureRgn, &doc);
        GetWindowBounds(prompt, kWindowStructureRgn, &over);
        EXPECT_LE(std::abs((over.left + over.right) - (doc.left + doc.right)), 4)
            << "centred over its window";
        SaveScreen((std::string("overwrite-prompt-") + l.name).c_str());

        ControlRef skip = nullptr, overwrite = nullptr, all = nullptr;
        ControlID ids[] = {{'Over', 4}, {'Over', 1}, {'Over', 5}};
        GetControlByID(prompt, &ids[0], &skip);
        GetControlByID(prompt, &ids[1], &overwrite);
        GetControlByID(prompt, &ids[2], &all);
        EXPECT_EQ(QApplication::focusWidget(), ControlWidgetOf(overwrite)) << "opens on its default button";
        // Tab from the box through the buttons from left to right.
        HIRect a{}, b{};
        HIViewGetFrame(skip, &a);
        HIViewGetFrame(overwrite, &b);
        QWidget* left = ControlWidgetOf(a.origin.x < b.origin.x ? skip : overwrite);
        QWidget* right = ControlWidgetOf(a.origin.x < b.origin.x ? overwrite : skip);
        std::vector<QWidget*> seen, expected = {ControlWidgetOf(all), left, right};
        SetKeyboardFocus(prompt, all, kControlFocusNextPart);
        for (int i = 0; i < 3; i++) {
            WaitFor([] { return false; }, 0.1);
            seen.push_back(QApplication::focusWidget());
            Tool("xdotool key Tab");
        }
        EXPECT_EQ(seen, expected);
        // Tab to Skip, then Return: Skip it is, never Overwrite.
        SetKeyboardFocus(prompt, skip, kControlFocusNextPart);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == ControlWidgetOf(skip); }));
        Tool("xdotool key Return");
        EXPECT_TRUE(WaitFor([] { return !pressed.empty(); }));
        EXPECT_EQ(pressed, "not!");
        DisposeWindow(prompt);
    }
    UseTestAppearance();
    DisposeNibReference(prompts);
}

// A sheet is placed again once the window manager has framed it: in every
// one of several openings its frame starts at its parent's content.
TEST_F(DesktopTest, EveryOpeningOfASheetSitsBelowTheMenuBar) {
    for (int opening = 0; opening < 6; opening++) {
        WindowRef sheet = nullptr;
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Sheet"), &sheet), noErr);
        ASSERT_EQ(ShowSheetWindow(sheet, window), noErr);
        EXPECT_TRUE(WaitFor([&] { return SheetPlaced(sheet); }, 3)) << "opening " << opening;
        // As the desktop shows it, not only as Qt believes.
        Rect content{};
        GetWindowBounds(window, kWindowContentRgn, &content);
        EXPECT_TRUE(WaitFor([&] { return FrameTopOnScreen(sheet) == content.top; }, 3))
            << "opening " << opening << ": the frame's top at " << FrameTopOnScreen(sheet) << ", not "
            << content.top;
        HideSheetWindow(sheet);
        DisposeWindow(sheet);
        WaitFor([] { return false; }, 0.05);
    }
}

OSStatus ForwardToTabs(EventHandlerCallRef, EventRef event, void* tabs) {
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    return TabViewProcessCommand(static_cast<HIViewRef>(tabs), command, 0, 0) ? OSStatus(noErr)
                                                                              : OSStatus(eventNotHandledErr);
}

TEST_F(DesktopTest, CtrlTabCtrlPageKeysAndCtrlWWorkTheTabsWithTheFocusInAField) {
    // The browser window's File menu has Close Tab after Close.
    MenuRef fileMenu = nullptr;
    MenuItemIndex closeItem = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, 'clos', 1, &fileMenu, &closeItem), noErr);
    ASSERT_EQ(InsertMenuItemTextWithCFString(fileMenu, CFSTR("Close Tab"), closeItem, 0, kCloseTabCommand),
              noErr);
    SInt32 component = 0;
    ASSERT_EQ(PDFCacheStartup(component), noErr);
    ASSERT_EQ(ChasingArrowsStartup(component), noErr);
    ASSERT_EQ(StartTabView(component), noErr);
    HIViewRef tabs = nullptr;
    ASSERT_EQ(TabViewCreate(tabs), noErr);
    HIRect frame{{0, 100}, {420, 100}};
    HIViewSetFrame(tabs, &frame);
    HIViewAddSubview(GetWindowContentView(window), tabs);
    HIViewSetVisible(tabs, true);
    for (int i = 0; i < 3; i++) {
        HIViewRef content = nullptr;
        CreatePlainHIView(content);
        SInt32 index = 0;
        TabViewAddTab(tabs, content, nullptr, index);
        CFRelease(content);
    }
    TabViewSelectTab(tabs, 1);
    static const EventTypeSpec kProcess[] = {{kEventClassCommand, kEventCommandProcess}};
    EventHandlerRef forward = nullptr;
    InstallEventHandler(GetWindowEventTarget(window), ForwardToTabs, 1, kProcess, tabs, &forward);
    Focus(server);

    struct Step {
        const char* keys;
        SInt32 selected;
    } steps[] = {{"ctrl+Tab", 2}, {"ctrl+Next", 3}, {"ctrl+shift+Tab", 2}, {"ctrl+Prior", 1}};
    for (const Step& step : steps) {
        Tool(std::string("xdotool key --delay 30 ") + step.keys);
        EXPECT_TRUE(WaitFor([&] { return TabViewGetSelectedTab(tabs) == step.selected; })) << step.keys;
    }
    EXPECT_EQ(QApplication::focusWidget(), ControlWidgetOf(server))
        << "the keys leave the focus where it was";
    SaveScreen("tab-view-keys");
    // With several tabs Ctrl+W is the tab's: it closes tab 1.
    Tool("xdotool key --delay 30 ctrl+w");
    EXPECT_TRUE(WaitFor([&] { return TabViewCountTabs(tabs) == 2; }));
    EXPECT_TRUE(WindowQtWidget(window)->isVisible()) << "the window stays";

    RemoveEventHandler(forward);
    TabViewCloseAllTabs(tabs); // gives Ctrl+W back to the window
    HIViewRemoveFromSuperview(tabs);
    CFRelease(tabs);
    StopTabView();
    ChasingArrowsShutdown();
    PDFCacheShutdown();
    DeleteMenuItem(fileMenu, MenuItemIndex(closeItem + 1));
}

TEST_F(DesktopTest, ScreenReadersHearTheFieldsByTheirLabelsAndTheDocumentAsAFrame) {
    // The AT-SPI registry lists every accessible program; ours is found by
    // its name and its tree printed, a node a line.
    int status = -1;
    std::string tree = vltest::AccessibilityTree(&status);
    if (status == 1 && tree.empty())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3";
    ASSERT_EQ(status, 0) << tree;
    EXPECT_NE(tree.find("frame|Connect Test"), std::string::npos) << tree;
    EXPECT_NE(tree.find("text|Server:"), std::string::npos) << tree;
    EXPECT_NE(tree.find("text|Folder:"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("dialog|Connect Test"), std::string::npos) << tree;
}

// In a program of its own (the platform theme is chosen as Qt starts): with
// the GTK theme, a file dialog is the desktop's own chooser, a window of
// GTK's, which Escape cancels.
TEST(DesktopFileDialog, IsTheDesktopsOwnChooserWhereThePlatformThemeHasOne) {
    if (!vltest::InDesktopSession())
        GTEST_SKIP() << "needs " << vltest::MissingDesktopTools() << " (an X display with a window manager)";
    if (getenv("VARNLODE_GTK_CHOOSER") == nullptr) {
        int status = -1;
        std::string out = vltest::RunToolPumping("VARNLODE_GTK_CHOOSER=1 QT_QPA_PLATFORMTHEME=gtk3 /proc/" +
                                                     std::to_string(getpid()) +
                                                     "/exe --gtest_filter=DesktopFileDialog.* 2>&1",
                                                 nullptr, &status, 60);
        if (out.find("no GTK theme") != std::string::npos)
            GTEST_SKIP() << "the GTK platform theme of Qt is not installed";
        EXPECT_EQ(status, 0) << out;
        return;
    }
    // No test appearance here: it keeps Qt's own dialogs for the other tests.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platformthemes/libqgtk3.so")) {
        printf("no GTK theme\n");
        return;
    }
    NavDialogCreationOptions options;
    NavGetDefaultDialogCreationOptions(&options);
    options.clientName = CFSTR("Varnlode");
    options.windowTitle = CFSTR("Choose a Test Folder");
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreateChooseFolderDialog(&options, nullptr, nullptr, nullptr, &dialog), noErr);
    std::string found;
    QTimer::singleShot(0, [&found] {
        found =
            vltest::RunToolPumping("xdotool search --sync --onlyvisible --name 'Choose a Test Folder'", Pump);
        SaveScreen("gtk-chooser");
        vltest::RunToolPumping(
            "xdotool windowactivate --sync " + found.substr(0, found.find('\n')) + " key Escape", Pump);
    });
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(NavDialogGetUserAction(dialog), kNavUserActionCancel);
    EXPECT_EQ(NavDialogGetWindow(dialog), nullptr) << "no window of ours around it";
    auto* files = qobject_cast<QFileDialog*>(NavDialogWidget(dialog));
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->layout(), nullptr) << "Qt made no chooser of its own";
    NavDialogDispose(dialog);
}

} // namespace
