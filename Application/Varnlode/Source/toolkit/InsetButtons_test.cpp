/*
 * Drives the three inset buttons as a user would and checks what comes out. A window built from
 * nib text holds them, with handlers on the pane and the window standing in for their owner. Tests
 * send mouse and key events or call the toolkit directly, then read the result from control and
 * focus state, from a log of menu requests and commands, or from pixels of grabbed pictures. The
 * handlers and the tests share file-level globals, which the fixture resets before each test.
 * Posted events must be settled before the log is compared, while a press or drag shows in the
 * hilite at once.
 */
#include "toolkit/InsetButtons.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Nibs.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Mouse input as the desktop delivers it while the button is held (a
// release lets it go).
void Mouse(QEvent::Type type, QWidget* widget, QPoint local) {
    // The last two button arguments differ in meaning: the first names the button of the event,
    // the second the buttons still down after it, so a release carries none. sendEvent delivers
    // before it returns, which lets a test read the hilite between a press and its release.
    QMouseEvent e(type, QPointF(local), QPointF(widget->mapToGlobal(local)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &e);
}

// Pixels of the picture inside `box` that pass the test.
int Count(const QImage& picture, QRect box, const std::function<bool(QColor)>& test) {
    // The box is cut to the picture first, so one reaching past an edge counts just its visible
    // part, and one wholly outside gives 0. QRect's right and bottom are inclusive, hence the <=
    // in both loops: a box 6 wide visits 6 columns.
    int n = 0;
    box &= picture.rect();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            n += test(picture.pixelColor(x, y));
    return n;
}

// Tuned to the fill of SquareImage, about red 26, green 77, blue 204. At alpha 0.8 over white the
// red rises to about 72 and still passes; at 0.5 it reaches about 140, over the limit of 90, so a
// faded image stops counting.
bool Blue(QColor c) {
    return c.blue() > 120 && c.red() < 90 && c.blue() - c.red() > 60;
}
// Lightness is the mean of the largest and smallest channel. Black text gives 0 and counts, the
// same text at half strength over white gives about 128 and does not, and the blue square at full
// strength gives 115, so an image is not taken for a title.
bool Dark(QColor c) {
    return c.lightness() < 90;
}

// A pane of an editor: it gives the push button its menu when asked, and
// logs the commands that reach the window.
const char kNib[] = R"(<nib>
  <window name="Pane" class="document" title="Pane" frame="80 80 380 150" attributes="close">
    <control kind="edit" signature="edit" id="1" frame="20 110 150 22"/>
    <control kind="user-pane" signature="pane" id="1" frame="0 0 380 100">
      <control class="com.tamvoro.insetpushbutton" signature="insb" id="1" title="Options" command="Opts"
               frame="20 20 110 22"/>
      <control class="com.tamvoro.insetbevelbutton" signature="insb" id="2" title="Duplicate"
               frame="150 16 30 30"/>
      <control class="com.tamvoro.insetpopupbutton" signature="insb" id="3" frame="200 20 150 22"/>
      <control class="com.tamvoro.insetpushbutton" signature="insb" id="4" frame="20 70 40 22"/>
    </control>
  </window>
</nib>)";

// The menu GiveMenu hands out, or null to have it decline. The test that creates it owns it, and
// TearDown releases whatever is still here, so a test that releases it early must also set it to
// null.
MenuRef gMenu = nullptr;
std::vector<std::string> gLog;
// The button whose hilite LogCommand records; SetUp points it at button 1 of the new window.
HIViewRef gPushed = nullptr;

// Logs before deciding, so a declined request leaves an "asked" too and the log shows how often
// the button asked. Declining with eventNotHandledErr is what sends the button back to an ordinary
// click.
OSStatus GiveMenu(EventHandlerCallRef, EventRef event, void*) {
    HIViewRef asker = nullptr;
    GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof asker, nullptr, &asker);
    gLog.push_back("asked");
    if (gMenu == nullptr)
        return eventNotHandledErr;
    // The parameter carries the menu reference itself, hence the size of the pointer.
    SetEventParameter(event, kEventParamInsetButtonMenu, typeMenuRef, sizeof gMenu, &gMenu);
    return noErr;
}

// Records the command together with button 1's hilite at the moment it arrives, so an entry such
// as "command Opts released" proves both that the command went out and that the button had let go
// by then.
OSStatus LogCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                      &command);
    char code[5] = {};
    // Takes the code from its high byte down, with shifts of 24, 16, 8 and 0, so 'Opts' reads O,
    // p, t, s on any byte order. The fifth char stays zero and ends the string.
    for (int i = 0; i < 4; ++i)
        code[i] = char(command.commandID >> (24 - 8 * i));
    gLog.push_back(std::string("command ") + code +
                   (GetControlHilite(gPushed) != 0 ? " pressed" : " released"));
    return noErr;
}

// A one-page PDF of a filled square, as an owner's image.
CGPDFDocumentRef SquareImage() {
    // The page is 14 points square and the fill runs from 1 to 13, which leaves a 1 point blank
    // border around a 12 point square.
    std::string path = vltest::MakeTempFolder("inset-image") + "/square.pdf";
    vltest::WriteWholeFile(path,
                           "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                           "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 14 14]/Contents 4 0 R>>endobj\n"
                           "4 0 obj<</Length 27>>stream\n0.1 0.3 0.8 rg 1 1 12 12 re f\nendstream endobj\n"
                           "trailer<</Root 1 0 R>>\n");
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    // The caller owns the returned document and releases it; the URL is done with once the
    // document has been made.
    CGPDFDocumentRef document = CGPDFDocumentCreateWithURL(url);
    CFRelease(url);
    return document;
}

// Gives each test a new window with the four buttons, active and settled. The buttons array is
// indexed by nib id, so buttons[0] stays null.
class InsetButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // A function static, so the bundle is prepared and the classes are registered once per
        // process, and a failure then stops each later test at the assertion below. The arrows
        // picture is copied before the startup procedures run, and skip_existing accepts one that
        // is already there.
        static bool started = [] {
            std::string bundle = vltest::WindowTestBundle();
            fs::copy_file(fs::path(std::getenv("VARNLODE_SOURCE_DIR")) /
                              "Resources/InsetPopupButtonArrows.pdf",
                          fs::path(bundle) / "InsetPopupButtonArrows.pdf", fs::copy_options::skip_existing);
            RegisterInsetButtonsStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        // The globals outlive the window of the previous test, so they are cleared before anything
        // here can add to them.
        gLog.clear();
        gMenu = nullptr;
        ASSERT_EQ(CreateNibReferenceFromText(kNib, strlen(kNib), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Pane"), &window), noErr);
        for (SInt32 i = 1; i <= 4; ++i)
            buttons[i] = Control('insb', i);
        gPushed = buttons[1];
        // Installed on the pane and not on a button, so an "asked" in the log also shows that the
        // request climbed from the button to the view holding it.
        static const EventTypeSpec kAsk = {kEventClassInsetButton, kEventInsetButtonGetMenu};
        InstallEventHandler(GetControlEventTarget(Control('pane', 1)), GiveMenu, 1, &kAsk, nullptr, nullptr);
        static const EventTypeSpec kCommand = {kEventClassCommand, kEventCommandProcess};
        InstallEventHandler(GetWindowEventTarget(window), LogCommand, 1, &kCommand, nullptr, nullptr);
        // The window must be active when a test starts, as the buttons draw faded otherwise.
        // Settling then delivers what showing and selecting posted, so none of it lands in the
        // middle of a test.
        ShowWindow(window);
        SelectWindow(window);
        SettlePostedEvents();
    }
    void TearDown() override {
        // Null when a test has closed the window itself or when SetUp stopped before making it.
        if (window != nullptr)
            DisposeWindow(window);
        DisposeNibReference(nib);
        if (gMenu != nullptr)
            ReleaseMenu(gMenu);
        gMenu = nullptr;
        // An answer still queued means a menu the test expected never opened. It is reported first
        // and then cleared, so that it cannot answer a wait in the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        SettlePostedEvents();
    }
    ControlRef Control(OSType signature, SInt32 id) {
        ControlRef c = nullptr;
        ControlID cid{signature, id};
        GetControlByID(window, &cid, &c);
        return c;
    }
    // Gives null when the button is not of the class id. The static_cast checks nothing itself, so
    // T and classID must name the same class.
    template <class T> T* Object(SInt32 i, CFStringRef classID) {
        return static_cast<T*>(HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(buttons[i]), classID));
    }
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    // Looks the widget up at each call, so it needs a button whose window is still open.
    QWidget* W(SInt32 i) { return ControlWidgetOf(buttons[i]); }
    QPoint Centre(SInt32 i) { return W(i)->rect().center(); }
    ControlRef buttons[5] = {};
};

// The title is drawn in the palette's button text, light on a dark palette,
// and a long one (shortened to one line) sits in the middle of the button
// as a short one does.
TEST_F(InsetButtonsTest, TheTitleFollowsThePaletteAndALongOneStaysInTheMiddle) {
    struct Look {
        const char* name;
        bool dark;
    } looks[] = {{"light", false}, {"dark", true}};
    // The dark palette is set for the whole application, so the light look has to come first, and
    // the last line of the test puts the usual appearance back for the tests that follow.
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        if (look.dark)
            UseTestDarkPalette();
        // The second title is far wider than the 110 point button, so it has to be shortened; both
        // must pass the same checks.
        for (const char* title : {"Get", "Get Info About Every Selected Item In The Listing"}) {
            CFStringRef text = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
            HIViewSetText(buttons[1], text);
            CFRelease(text);
            QImage picture = W(1)->grab().toImage();
            // The title's pixels: those far from the button's face.
            const QColor face = picture.pixelColor(4, W(1)->height() / 2);
            // Starting top past the last row and bottom before the first lets the first title
            // pixel set both. The face colour was sampled at column 4, left of the columns scanned
            // from 6 on, so that the sample misses the title.
            int top = picture.height(), bottom = -1, n = 0;
            for (int y = 0; y < picture.height(); y++)
                for (int x = 6; x < picture.width() - 6; x++) {
                    QColor c = picture.pixelColor(x, y);
                    // The title must differ from the face by over 100 steps of lightness, in the
                    // direction that fits the palette. That leaves out the soft edges of the
                    // letters and the shading of the face.
                    if (look.dark ? c.lightness() > face.lightness() + 100
                                  : c.lightness() < face.lightness() - 100) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                        n++;
                    }
                }
            EXPECT_GT(n, 10) << title << ": the title stands out from the face";
            // Compares the middle of the title's rows with the middle of the button. Rows 6 to 15
            // in a picture 22 high give 10 against 11, within the 2 allowed for ascenders,
            // descenders and rounding.
            EXPECT_LE(std::abs((top + bottom) / 2 - W(1)->height() / 2), 2)
                << title << " from " << top << " to " << bottom;
        }
        // Looks at the window's own corner as well, so that a dark button left in a light window
        // does not pass.
        QImage whole = WindowWidgetOf(window)->grab().toImage();
        EXPECT_EQ(whole.pixelColor(2, 2).lightness() < 80, look.dark) << "the window around the buttons";
        if (look.dark) {
            EXPECT_FALSE(SaveWindowPicture(window, "inset-buttons-dark").empty());
        }
    }
    UseTestAppearance();
}

// Puts the real control through enabling, activation and hilite, and asks the object for the state
// it would draw in. Disabled and inactive together have a state of their own, so neither may
// simply win over the other.
TEST_F(InsetButtonsTest, DrawStatesFollowTheWindowTheEnablingAndThePress) {
    auto* push = Object<InsetPushButton>(1, kInsetPushButtonClassID);
    ASSERT_NE(push, nullptr);
    ASSERT_TRUE(IsWindowActive(window));
    struct Case {
        bool enabled, active, pressed;
        ThemeDrawState state;
    } cases[] = {
        {true, true, false, kThemeStateActive},
        {true, true, true, kThemeStatePressed},
        {false, true, false, kThemeStateUnavailable},
        {true, false, false, kThemeStateInactive},
        {false, false, false, kThemeStateUnavailableInactive},
    };
    for (const Case& c : cases) {
        HIViewSetEnabled(buttons[1], c.enabled);
        ActivateWindow(window, c.active);
        HiliteControl(buttons[1], c.pressed ? kControlButtonPart : kControlNoPart);
        EXPECT_EQ(push->GetDrawState(), c.state) << c.enabled << c.active << c.pressed;
    }
    // The last case leaves the button disabled in an inactive window, so its ordinary state is
    // restored before the region is measured.
    HiliteControl(buttons[1], kControlNoPart);
    HIViewSetEnabled(buttons[1], true);
    ActivateWindow(window, true);
    // The structure region leaves 4 points all round for shadow and ring.
    RgnHandle region = NewRgn();
    EXPECT_EQ(push->GetPartRegion(kControlStructureMetaPart, region), noErr);
    Rect box;
    GetRegionBounds(region, &box);
    DisposeRgn(region);
    // The nib frame is 110 by 22; 4 points on each side make the region 118 by 30.
    EXPECT_EQ(box.right - box.left, 110 + 8);
    EXPECT_EQ(box.bottom - box.top, 22 + 8);
}

TEST_F(InsetButtonsTest, TabFocusesAButtonWithItsRingSpacePressesItAndAClickTakesNoFocus) {
    auto* push = Object<InsetPushButton>(1, kInsetPushButtonClassID);
    // Part 10 is the button's one focus part, so next and previous both take it from 0 and both
    // leave it from 10. Naming the part keeps it when already held, while an unknown part such as
    // 5 or -3 ends with no focus. Without access to everything even a request by name gives 0.
    struct Case {
        Boolean everything;
        ControlPartCode current, requested, expected;
    } cases[] = {
        {false, 0, kControlFocusNextPart, 0},
        {false, 0, kControlButtonPart, 0},
        {true, 0, kControlFocusNextPart, 10},
        {true, 10, kControlFocusNextPart, 0},
        {true, 0, kControlFocusPrevPart, 10},
        {true, 10, kControlFocusPrevPart, 0},
        {true, 0, kControlButtonPart, 10},
        {true, 10, kControlButtonPart, 10},
        {true, 10, -3, 0},
        {true, 10, kControlNoPart, 0},
        {true, 0, 5, 0},
    };
    for (const Case& c : cases) {
        // A value no case expects, so a call that leaves its answer unset fails. A refusal is told
        // through this part alone; the result is noErr either way.
        ControlPartCode part = -99;
        EXPECT_EQ(push->SetFocusPart(c.everything, c.current, c.requested, part), noErr);
        EXPECT_EQ(part, c.expected) << int(c.everything) << " " << c.current << " " << c.requested;
    }

    ControlRef field = Control('edit', 1);
    ASSERT_EQ(SetKeyboardFocus(window, field, kControlEditTextPart), noErr);
    SettlePostedEvents();
    // Counts pixels whose three channel differences from the palette's highlight colour add up to
    // less than 40: one off by 10 in each channel counts (30), one off by 20 in each does not
    // (60).
    auto ring = [](QWidget* w) {
        QColor highlight = QApplication::palette().color(QPalette::Highlight);
        return Count(w->grab().toImage(), w->rect(), [&](QColor c) {
            return std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                       std::abs(c.blue() - highlight.blue()) <
                   40;
        });
    };
    EXPECT_EQ(ring(W(1)), 0);
    // Tab from the field: the push button takes the focus and shows its ring.
    QTest::keyClick(ControlWidgetOf(field), Qt::Key_Tab);
    SettlePostedEvents();
    // The focus is read twice, from the toolkit and from the object's own record, as the two must
    // agree for the ring to be drawn at the right time.
    ControlPartCode part = 0;
    HIViewGetFocusPart(buttons[1], &part);
    EXPECT_EQ(part, kControlButtonPart);
    EXPECT_EQ(push->GetCurrentFocusPart(), kControlButtonPart);
    EXPECT_GT(ring(W(1)), 20);
    EXPECT_FALSE(SaveWidgetPicture(W(1), "inset-push-button-focused").empty());
    // Space presses it (pressed while held) and its command goes once.
    QTest::keyPress(W(1), Qt::Key_Space);
    EXPECT_EQ(GetControlHilite(buttons[1]), kControlButtonPart);
    QTest::keyRelease(W(1), Qt::Key_Space);
    SettlePostedEvents();
    EXPECT_EQ(gLog, std::vector<std::string>{"command Opts released"});
    // Tab again: it lets the focus go (ring gone) to the bevel button.
    QTest::keyClick(W(1), Qt::Key_Tab);
    SettlePostedEvents();
    HIViewGetFocusPart(buttons[1], &part);
    EXPECT_EQ(part, kControlNoPart);
    EXPECT_EQ(ring(W(1)), 0);
    ControlRef focus = nullptr;
    GetKeyboardFocus(window, &focus);
    EXPECT_EQ(focus, buttons[2]);
    HIViewGetFocusPart(buttons[2], &part);
    EXPECT_EQ(part, kControlButtonPart);
    // Shift+Tab back to the push button.
    QTest::keyClick(W(2), Qt::Key_Backtab, Qt::ShiftModifier);
    SettlePostedEvents();
    GetKeyboardFocus(window, &focus);
    EXPECT_EQ(focus, buttons[1]);
    // A click acts but leaves the focus where it was.
    ASSERT_EQ(SetKeyboardFocus(window, field, kControlEditTextPart), noErr);
    // The entry from the space bar is still in the log and would hide whether the click sent its
    // own.
    gLog.clear();
    QTest::mouseClick(W(1), Qt::LeftButton, Qt::NoModifier, Centre(1));
    SettlePostedEvents();
    EXPECT_EQ(gLog, std::vector<std::string>{"command Opts released"});
    GetKeyboardFocus(window, &focus);
    EXPECT_EQ(focus, field);
    // Asked in code: part 10 is taken, the next part after it leaves.
    ASSERT_EQ(SetKeyboardFocus(window, buttons[1], kControlButtonPart), noErr);
    HIViewGetFocusPart(buttons[1], &part);
    EXPECT_EQ(part, kControlButtonPart);
    ASSERT_EQ(SetKeyboardFocus(window, buttons[1], kControlFocusNextPart), noErr);
    GetKeyboardFocus(window, &focus);
    // Naming the control keeps the move inside it: after part 10 there is no next part, so the
    // window is left with no focus, where the Tab key above went on to button 2.
    EXPECT_EQ(focus, nullptr);
    EXPECT_EQ(push->GetCurrentFocusPart(), kControlNoPart);
}

// Sends press, move and release one by one, so the hilite can be read while the mouse is still
// down, and looks at the log only after the release has settled.
TEST_F(InsetButtonsTest, OnlyAPressReleasedOnTheButtonActsAndItLooksPressedOnlyWhileOverIt) {
    QWidget* w = W(1);
    // The centre is about 55 points from either end of the 110 point button, so 200 to the right
    // is well outside it.
    QPoint inside = Centre(1), outside(inside.x() + 200, inside.y());
    // Pressed, dragged out and let go outside: nothing.
    Mouse(QEvent::MouseButtonPress, w, inside);
    EXPECT_EQ(GetControlHilite(buttons[1]), kControlButtonPart);
    EXPECT_EQ(Object<InsetPushButton>(1, kInsetPushButtonClassID)->GetDrawState(), kThemeStatePressed);
    EXPECT_FALSE(SaveWidgetPicture(w, "inset-push-button-pressed").empty());
    Mouse(QEvent::MouseMove, w, outside);
    EXPECT_EQ(GetControlHilite(buttons[1]), kControlNoPart);
    Mouse(QEvent::MouseButtonRelease, w, outside);
    SettlePostedEvents();
    EXPECT_TRUE(gLog.empty());
    // Out and back in before the release: one command.
    Mouse(QEvent::MouseButtonPress, w, inside);
    Mouse(QEvent::MouseMove, w, outside);
    Mouse(QEvent::MouseMove, w, inside);
    EXPECT_EQ(GetControlHilite(buttons[1]), kControlButtonPart);
    Mouse(QEvent::MouseButtonRelease, w, inside);
    SettlePostedEvents();
    EXPECT_EQ(gLog, std::vector<std::string>{"command Opts released"});
    EXPECT_EQ(GetControlHilite(buttons[1]), kControlNoPart);
    // A plain click.
    gLog.clear();
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, inside);
    SettlePostedEvents();
    EXPECT_EQ(gLog, std::vector<std::string>{"command Opts released"});
}

// The menu holds up the code that opened it until it closes, so what should happen meanwhile is
// queued with AnswerNextWait before the press. The parts share one window and log, and the part
// that closes the window has to come last.
TEST_F(InsetButtonsTest, APushButtonShowingAMenuPopsTheOwnersMenuAndLooksPressedWhileItIsOpen) {
    CreateNewMenu(0, 0, &gMenu);
    AppendMenuItemTextWithCFString(gMenu, CFSTR("Duplicate"), 0, 'Dupl', nullptr);
    AppendMenuItemTextWithCFString(gMenu, CFSTR("Remove"), 0, 'Remv', nullptr);
    InsetPushButtonSetShowsMenu(buttons[1], true);
    auto* push = Object<InsetPushButton>(1, kInsetPushButtonClassID);
    // Starts as a state the check below rejects, so the test fails if the menu never opens and the
    // answer never runs.
    ThemeDrawState whileOpen = kThemeStateActive;
    QPoint menuAt;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* menu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(menu, nullptr);
        whileOpen = push->GetDrawState();
        menuAt = menu->pos();
        EXPECT_FALSE(SaveWidgetPicture(W(1), "inset-push-button-menu-open").empty());
        ASSERT_EQ(menu->actions().size(), 2);
        // Picks the second item, 'Remv', then closes the menu to end the wait. The button's state,
        // position and picture are taken before this, while the menu is still open.
        menu->actions()[1]->trigger();
        menu->close();
    });
    // The menu pops on the press, under the button's bottom-left corner.
    Mouse(QEvent::MouseButtonPress, W(1), Centre(1));
    Mouse(QEvent::MouseButtonRelease, W(1), Centre(1));
    SettlePostedEvents();
    EXPECT_EQ(whileOpen, kThemeStatePressed);
    EXPECT_EQ(menuAt, W(1)->mapToGlobal(QPoint(0, W(1)->height())));
    // The chosen command goes on with the button no longer pressed.
    EXPECT_EQ(gLog, (std::vector<std::string>{"asked", "command Remv released"}));
    EXPECT_EQ(GetControlHilite(buttons[1]), kControlNoPart);
    // Cancelled: nothing goes out, the button is released.
    gLog.clear();
    AnswerNextWait([&](QWidget* waiting, WindowRef) { QTest::keyClick(waiting, Qt::Key_Escape); });
    QTest::mouseClick(W(1), Qt::LeftButton, Qt::NoModifier, Centre(1));
    SettlePostedEvents();
    EXPECT_EQ(gLog, std::vector<std::string>{"asked"});
    EXPECT_EQ(GetControlHilite(buttons[1]), kControlNoPart);
    // Nobody answers: the button clicks as any push button (asked on the
    // press and again on the hit).
    ReleaseMenu(gMenu);
    // Makes GiveMenu decline from here on, and keeps TearDown from releasing the menu a second
    // time.
    gMenu = nullptr;
    gLog.clear();
    QTest::mouseClick(W(1), Qt::LeftButton, Qt::NoModifier, Centre(1));
    SettlePostedEvents();
    EXPECT_EQ(gLog, (std::vector<std::string>{"asked", "asked", "command Opts released"}));
    // Disabled, it asks for nothing.
    gLog.clear();
    HIViewSetEnabled(buttons[1], false);
    // Called directly, past the mouse tracking, to show that ShowMenu itself turns a disabled
    // button down before any request goes out.
    EXPECT_EQ(push->ShowMenu(), eventNotHandledErr);
    EXPECT_TRUE(gLog.empty());
    // A chosen command that closes the window leaves the button nothing to
    // touch afterwards.
    HIViewSetEnabled(buttons[1], true);
    CreateNewMenu(0, 0, &gMenu);
    AppendMenuItemTextWithCFString(gMenu, CFSTR("Close"), 0, 'Clos', nullptr);
    static const EventTypeSpec kCommand = {kEventClassCommand, kEventCommandProcess};
    // Gets the window as its user data, since a handler has to be a plain function and so cannot
    // capture. Other commands are passed on as not handled.
    auto close = [](EventHandlerCallRef, EventRef event, void* w) -> OSStatus {
        HICommandExtended command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command);
        if (command.commandID != 'Clos')
            return eventNotHandledErr;
        DisposeWindow(static_cast<WindowRef>(w));
        return noErr;
    };
    InstallEventHandler(GetWindowEventTarget(window), close, 1, &kCommand, window, nullptr);
    AnswerNextWait([](QWidget* waiting, WindowRef) {
        static_cast<QMenu*>(waiting)->actions()[0]->trigger();
        static_cast<QMenu*>(waiting)->close();
    });
    WindowRef closing = window;
    // The command will dispose of the window, so the fixture gives it up first, or TearDown would
    // dispose of it again. The copy in closing is kept just to ask whether it is still valid.
    window = nullptr;
    // No release follows, because the button's widget must be gone by the time one could be sent.
    Mouse(QEvent::MouseButtonPress, W(1), Centre(1));
    SettlePostedEvents();
    EXPECT_FALSE(IsValidWindowPtr(closing));
    EXPECT_FALSE(HIObjectIsValid(reinterpret_cast<HIObjectRef>(buttons[1])));
}

// Counts blue, dark or greyish pixels in chosen boxes of each button, first active and then
// disabled in an inactive window. The order matters: images and menus are set, removed and set
// again between the counts.
TEST_F(InsetButtonsTest, EachButtonDrawsWhatItShowsFadedWhenDisabledOrInactive) {
    CGPDFDocumentRef square = SquareImage();
    ASSERT_NE(square, nullptr);
    InsetBevelButtonSetImage(buttons[2], square);
    InsetPushButtonSetImage(buttons[4], square);
    InsetPushButtonSetImage(buttons[2], square);  // a bevel button is no push button here
    InsetBevelButtonSetImage(buttons[4], square); // nor the other way round
    // The test lets go of the document before anything is drawn, so the buttons must hold it
    // themselves for the pictures below.
    CGPDFDocumentRelease(square);
    // Leaves out 4 pixels on each side, so that the frame's own edge is not counted as title or
    // image.
    auto inside = [](QWidget* w) { return w->rect().adjusted(4, 4, -4, -4); };
    // The images: the owner's square, centred.
    for (SInt32 i : {2, 4}) {
        QImage picture = W(i)->grab().toImage();
        EXPECT_GT(Count(picture, inside(W(i)), Blue), 40) << i;
        // A box of 6 by 6 about the middle, columns 12 to 17 in a button 30 wide. The count must
        // be the full 36, which an image drawn off centre would miss.
        QRect middle(W(i)->width() / 2 - 3, W(i)->height() / 2 - 3, 6, 6);
        EXPECT_EQ(Count(picture, middle, Blue), 36) << i;
    }
    // The bevel button never shows its title, the push button does.
    EXPECT_GT(Count(W(1)->grab().toImage(), inside(W(1)), Dark), 20);
    // With the image gone, a title would be the one thing left to draw dark pixels here, so a
    // count of 0 shows that none is drawn.
    InsetBevelButtonSetImage(buttons[2], nullptr);
    EXPECT_EQ(Count(W(2)->grab().toImage(), inside(W(2)), Dark), 0);
    // The popup: its arrows always; a title only for an item at its value.
    QRect title(4, 4, 120, W(3)->height() - 8), arrows(W(3)->width() - 16, 2, 12, W(3)->height() - 4);
    QImage empty = W(3)->grab().toImage();
    EXPECT_EQ(Count(empty, title, Dark), 0);
    EXPECT_GT(Count(empty, arrows, [](QColor c) { return c.lightness() < 150; }), 10);
    MenuRef menu = nullptr;
    CreateNewMenu(0, 0, &menu);
    SetControlPopupMenuHandle(buttons[3], menu); // no item at all
    EXPECT_EQ(Count(W(3)->grab().toImage(), title, Dark), 0);
    AppendMenuItemTextWithCFString(menu, CFSTR("Read only"), 0, 0, nullptr);
    AppendMenuItemTextWithCFString(menu, CFSTR("Read and write"), 0, 0, nullptr);
    SetControlPopupMenuHandle(buttons[3], menu);
    // The control goes on using the menu after this, for the value and the item's text, so it must
    // hold a reference of its own.
    ReleaseMenu(menu);
    // Item numbers start at 1, so this chooses "Read and write".
    SetControl32BitValue(buttons[3], 2);
    EXPECT_GT(Count(W(3)->grab().toImage(), title, Dark), 20);

    square = SquareImage();
    InsetBevelButtonSetImage(buttons[2], square);
    CGPDFDocumentRelease(square);
    // Takes away any focus ring, so the saved pictures show the plain look.
    ClearKeyboardFocus(window);
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPicture(W(1), "inset-push-button").empty());
    EXPECT_FALSE(SaveWidgetPicture(W(4), "inset-push-button-image").empty());
    EXPECT_FALSE(SaveWidgetPicture(W(2), "inset-bevel-button").empty());
    EXPECT_FALSE(SaveWidgetPicture(W(3), "inset-popup-button").empty());
    EXPECT_FALSE(SaveWindowPicture(window, "inset-buttons").empty());
    // Disabled in an inactive window: the titles at half strength (nothing
    // dark left), the images paler.
    int strongBlue = Count(W(2)->grab().toImage(), inside(W(2)), Blue);
    for (SInt32 i = 1; i <= 4; ++i)
        HIViewSetEnabled(buttons[i], false);
    ActivateWindow(window, false);
    EXPECT_EQ(Object<InsetPushButton>(1, kInsetPushButtonClassID)->GetDrawState(),
              kThemeStateUnavailableInactive);
    EXPECT_EQ(Count(W(1)->grab().toImage(), inside(W(1)), Dark), 0);
    EXPECT_EQ(Count(W(3)->grab().toImage(), title, Dark), 0);
    EXPECT_LT(Count(W(2)->grab().toImage(), inside(W(2)), Blue), strongBlue);
    EXPECT_FALSE(SaveWindowPicture(window, "inset-buttons-disabled-inactive").empty());
}

// Asks Qt's accessibility layer for role and name, as a screen reader would. The pop-up is named
// by its current item, so its menu and value have to be set before the question.
TEST_F(InsetButtonsTest, ScreenReadersHearEachButtonByItsTitleOrItem) {
    MenuRef menu = nullptr;
    CreateNewMenu(0, 0, &menu);
    AppendMenuItemTextWithCFString(menu, CFSTR("Read only"), 0, 0, nullptr);
    AppendMenuItemTextWithCFString(menu, CFSTR("Read and write"), 0, 0, nullptr);
    SetControlPopupMenuHandle(buttons[3], menu);
    ReleaseMenu(menu);
    SetControl32BitValue(buttons[3], 2);
    struct Case {
        SInt32 button;
        QAccessible::Role role;
        const char* name;
    } cases[] = {
        {1, QAccessible::Button, "Options"},
        {2, QAccessible::Button, "Duplicate"},        // heard, though never drawn
        {3, QAccessible::ComboBox, "Read and write"}, // as the desktop's pop-ups are
    };
    for (const Case& c : cases) {
        // Qt keeps and frees this interface itself, so the test does not delete it.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(W(c.button));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), c.role) << c.button;
        EXPECT_EQ(face->text(QAccessible::Name), c.name) << c.button;
    }
}

} // namespace
