/*
 * Drives real windows made from a test nib through events, commands and key presses, and checks
 * what reaches the overridden methods of their window objects. Those objects append a line to a
 * shared log for each step of interest, and the tests compare the log with the exact order they
 * expect. Since closing happens later, from the event loop, a test has to let the loop run before
 * it looks for the effects of a close. The fixture empties the log and opens the nib before each
 * test, then lets leftover work finish before it disposes of the nib.
 */
#include "toolkit/MyWindow.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/Dialogs.h"
#include "core/MyAEHelpers.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by every window of a test, so its order shows how the steps of different windows
// interleave. Tests clear it between scenarios, because even a plain Destroy adds an entry.
std::vector<std::string> gLog;

// Logs selected calls and passes them on to MyWindow, except for the cancel command, which stops
// here. The tests create these objects with new and never delete them: a window ends through
// Destroy or through a close.
class LoggedWindow : public MyWindow {
public:
    explicit LoggedWindow(std::string n, bool isMain = false) : label(std::move(n)), main(isMain) {}
    Boolean IsAuxiliaryWindow() override { return !main; }
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 context) override {
        // Answering true without the inherited call means a cancel leaves only its log entry.
        if (command.commandID == kHICommandCancel) {
            gLog.push_back(label + " cancel");
            return true;
        }
        return MyWindow::HandleCommand(command, modifiers, context);
    }
    OSStatus BoundsChanged(UInt32 attributes, const HIRect& previous, const HIRect& current) override {
        // Widths are cut to whole numbers to keep the expected text simple. A change of height
        // alone would log two equal widths.
        gLog.push_back(label + " resized " + std::to_string(int(previous.size.width)) + " to " +
                       std::to_string(int(current.size.width)));
        return MyWindow::BoundsChanged(attributes, previous, current);
    }
    void Destroy() override {
        // Logged before the inherited call, so the entry stands ahead of whatever that call sets
        // off.
        gLog.push_back(label + " destroyed");
        MyWindow::Destroy();
    }
    // Works on after the inherited close: the object must still be there.
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override {
        // The label is read again after the inherited handling, which for a close has already run
        // Destroy. A closed window therefore logs "destroyed" first and "after close" second.
        OSStatus answer = MyWindow::HandleEvent(call, event);
        if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose)
            gLog.push_back(label + " after close");
        return answer;
    }
    std::string label;
    bool main = false;
};

// Runs several passes because handling one event can post another, as a close of one window leads
// to the next. Call it before checking anything that happens later than the call that asked for
// it.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        vltest::WindowTestBundle();
        gLog.clear();
        nib = vltest::TestWindowsNib();
    }
    void TearDown() override {
        // Closes still waiting must run while the nib and the test's windows are in place, and
        // before the answers are counted.
        Settle();
        DisposeNibReference(nib);
        // An expectation rather than an assertion, so ClearAnswers still runs after a failure and
        // no answer is left for the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // A dialog unless `main` (a main window carries the menu bar).
    LoggedWindow* Make(const char* nibWindow, const std::string& label, bool main = false) {
        WindowRef w = nullptr;
        CFStringRef name = CFStringCreateWithCString(nullptr, nibWindow, kCFStringEncodingUTF8);
        EXPECT_EQ(CreateWindowFromNib(nib, name, &w), noErr);
        CFRelease(name);
        // The object comes first and InitWindow then ties it to the nib's window. The caller gets
        // an object that the fixture does not keep track of, so each test has to end its own
        // windows.
        auto* object = new LoggedWindow(label, main);
        object->InitWindow(w, nullptr);
        return object;
    }
    IBNibRef nib = nullptr;
};

// What UpdateCommandStatus makes of a command's button.
Boolean Enabled(MyWindow* window, MenuCommand command) {
    // The window's decision is read off a throwaway button: the button is named as the source of
    // the command, UpdateCommandStatus sets its state, and the state is read before the button is
    // released.
    ControlRef button = nullptr;
    HIRect frame{{0, 0}, {10, 10}};
    CreateSystemControl(nullptr, kSystemPushButton, frame, nullptr, &button);
    HICommandExtended c{};
    c.commandID = command;
    // Tells the receiver that the control member of the source is the one filled in.
    c.attributes = kHICommandFromControl;
    c.source.control = button;
    // The window must claim the command even when it disables it; a false result would mean it did
    // not deal with the command at all.
    EXPECT_TRUE(window->UpdateCommandStatus(c)) << vltest::FourCharText(command);
    Boolean enabled = IsControlEnabled(button);
    CFRelease(button);
    return enabled;
}

// Lets a test switch the two save abilities while the window is open. Both start as false.
class Saver : public LoggedWindow {
public:
    using LoggedWindow::LoggedWindow;
    Boolean CanSave() override { return canSave; }
    Boolean CanSaveAs() override { return canSaveAs; }
    Boolean canSave = false, canSaveAs = false;
};

TEST_F(WindowEvents, EveryWindowEnablesItsCommandsByWhatItCanDo) {
    // Made by hand because Make builds a plain LoggedWindow.
    auto* doc = new Saver("doc");
    {
        WindowRef w = nullptr;
        CreateWindowFromNib(nib, CFSTR("Doc"), &w);
        doc->InitWindow(w, nullptr);
    }
    doc->Show();
    struct Case {
        Boolean canSave, canSaveAs;
        Boolean save, saveAs;
    };
    // The third case is the uneven one: with canSave false and canSaveAs true, Save is enabled as
    // well as Save As. With only canSave true, Save As stays off.
    for (Case c :
         {Case{false, false, false, false}, Case{true, false, true, false}, Case{false, true, true, true}}) {
        doc->canSave = c.canSave;
        doc->canSaveAs = c.canSaveAs;
        EXPECT_EQ(Enabled(doc, kHICommandSave), c.save);
        EXPECT_EQ(Enabled(doc, kHICommandSaveAs), c.saveAs);
    }
    EXPECT_TRUE(Enabled(doc, kHICommandClose));
    EXPECT_TRUE(Enabled(doc, kCloseAllCommand));
    EXPECT_FALSE(Enabled(doc, kHICommandCustomizeToolbar)) << "no toolbar";
    EXPECT_FALSE(Enabled(doc, kShowHideToolbarCommand));

    LoggedWindow* fixed = Make("Fixed", "fixed");
    // The second argument sets attributes and the third clears them, so this takes the close box
    // away.
    ChangeWindowAttributes(fixed->GetWindow(), 0, kWindowCloseBoxAttribute);
    EXPECT_FALSE(Enabled(fixed, kHICommandClose)) << "no close box";
    fixed->Destroy();

    // While a sheet is attached the window neither enables nor does its
    // commands: they go on to the application.
    LoggedWindow* sheet = Make("Sheet", "sheet");
    ASSERT_EQ(sheet->ShowSheet(doc, 'test'), noErr);
    EventRef status = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &status);
    HICommandExtended close{};
    close.commandID = kHICommandClose;
    SetEventParameter(status, kEventParamDirectObject, typeHICommand, sizeof close, &close);
    // Without propagation the answer is the window's own. Close was enabled for this same window
    // above, so the attached sheet is what makes it decline, and eventNotHandledErr is what lets a
    // command travel on.
    EXPECT_EQ(SendEventToEventTargetWithOptions(status, doc->GetEventTarget(), kEventTargetDontPropagate),
              eventNotHandledErr);
    ReleaseEvent(status);
    // The sheet is taken off its parent before the parent is destroyed.
    sheet->HideSheet();
    doc->Destroy();
}

// In a main window Escape is an ordinary key until text input events are
// on; then it and Ctrl+. are the cancel command, in a dialog too. A dialog
// without them closes on Escape, as its close box would.
TEST_F(WindowEvents, EscapeIsAnOrdinaryKeyUntilTextInputEventsAreOn) {
    LoggedWindow* window = Make("Doc", "doc", true);
    window->Show();
    auto* field = ControlWidgetOf(window->GetControl(ControlID{'edit', 1}));
    // An empty log here means the key was neither turned into a cancel nor into a close.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(gLog.empty());
    window->EnableTextInputEvents();
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Period, Qt::ControlModifier);
    // A plain letter must add nothing, so three key presses give two entries.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(gLog, (std::vector<std::string>{"doc cancel", "doc cancel"}));
    window->Destroy();

    // The Destroy above logged "doc destroyed", which must not count in the next scenario.
    gLog.clear();
    LoggedWindow* cancelling = Make("Doc", "cancelling");
    cancelling->EnableTextInputEvents();
    cancelling->Show();
    QTest::keyClick(ControlWidgetOf(cancelling->GetControl(ControlID{'edit', 1})), Qt::Key_Escape);
    EXPECT_EQ(gLog, std::vector<std::string>{"cancelling cancel"});
    cancelling->Destroy();

    gLog.clear();
    LoggedWindow* dialog = Make("Doc", "dialog");
    // Gives the dialog a close box and leaves text input events off, so Escape takes the closing
    // path. The close runs in Settle, and no Destroy follows because the window is already gone.
    ChangeWindowAttributes(dialog->GetWindowRef(), kWindowCloseBoxAttribute, 0);
    dialog->Show();
    QTest::keyClick(ControlWidgetOf(dialog->GetControl(ControlID{'edit', 1})), Qt::Key_Escape);
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"dialog destroyed", "dialog after close"}));
}

TEST_F(WindowEvents, ResizingReachesBoundsChangedAndMovingDoesNot) {
    LoggedWindow* window = Make("Doc", "doc");
    window->Show();
    HIRect bounds = window->GetContentBounds();
    // Only the origin changes in the first call. The second keeps that origin and adds 50 to the
    // width, 420 to 470, so its single entry can come from the resize alone.
    bounds.origin.x += 30;
    window->SetContentBounds(bounds);
    EXPECT_TRUE(gLog.empty());
    bounds.size.width += 50;
    window->SetContentBounds(bounds);
    // Asserted, because the next line reads the first entry.
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0], "doc resized 420 to 470");

    // The size events: the ideal size of a window that does not say is the
    // minimum.
    EventRef ideal = nullptr;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowGetIdealSize, 0, 0, &ideal);
    EXPECT_EQ(SendEventToEventTargetWithOptions(ideal, window->GetEventTarget(), kEventTargetDontPropagate),
              noErr);
    HISize size = GetEventParamHISize(ideal, kEventParamDimensions);
    // This agrees with GetIdealSize, which pins the default ideal of 0 by 0 up to the default
    // minimum of 40 by 40.
    EXPECT_EQ(size.width, 40);
    EXPECT_EQ(size.height, 40);
    ReleaseEvent(ideal);
    // A click into an inactive window activates it and acts.
    EventRef click = nullptr;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowGetClickActivation, 0, 0, &click);
    SendEventToEventTargetWithOptions(click, window->GetEventTarget(), kEventTargetDontPropagate);
    // Starts at 0 so that an event returned without the parameter fails the check.
    UInt32 activation = 0;
    GetEventParameter(click, kEventParamClickActivation, typeClickActivationResult, nullptr,
                      sizeof activation, nullptr, &activation);
    EXPECT_EQ(activation, 3u);
    ReleaseEvent(click);
    window->Destroy();
}

// Handed to CloseAllWindows as its callback. The tests see status 0 for a run that closed
// everything and -128 for one that ended early.
void LogCloseAll(OSStatus status, void*) {
    gLog.push_back("close-all " + std::to_string(status));
}

TEST_F(WindowEvents, CloseAllClosesEveryWindowOrStopsAtOneWithASheet) {
    LoggedWindow* a = Make("Doc", "a");
    LoggedWindow* b = Make("Doc", "b");
    LoggedWindow* c = Make("Doc", "c");
    for (MyWindow* w : {c, b, a})
        w->Show();
    // The callback reports before the first window is destroyed. Only a logs "after close": b and
    // c end inside the handling of a's close, without a close event of their own passing through
    // HandleEvent.
    CloseAllWindows(LogCloseAll, nullptr);
    Settle();
    // Each window closes the next before it is destroyed itself.
    EXPECT_EQ(gLog, (std::vector<std::string>{"close-all 0", "c destroyed", "b destroyed", "a destroyed",
                                              "a after close"}));
    EXPECT_FALSE(CloseAllInProgress());

    gLog.clear();
    a = Make("Doc", "a");
    b = Make("Doc", "b");
    c = Make("Doc", "c");
    for (MyWindow* w : {c, b, a})
        w->Show();
    LoggedWindow* sheet = Make("Sheet", "sheet");
    // With the sheet on b, the run gets through a and stops. Both b and c stay open and are used
    // again below.
    ASSERT_EQ(sheet->ShowSheet(b, 'test'), noErr);
    a->Select();
    // Taken before the run, so that exactly one alert sound can be expected from it.
    UInt32 beeps = AlertSoundPlayCount();
    CloseAllWindows(LogCloseAll, nullptr);
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"close-all -128", "a destroyed", "a after close"}));
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
    MyWindow* front = nullptr;
    ASSERT_TRUE(GetFrontMyWindow(front));
    EXPECT_TRUE(front == b || front == sheet) << "the window with the sheet comes to the front";
    sheet->HideSheet();

    // A window opened while a close-all runs ends it.
    gLog.clear();
    // No Settle comes before the next window is made, so the run is still under way and the
    // callback fires as soon as that window appears.
    CloseAllWindows(LogCloseAll, nullptr);
    LoggedWindow* late = Make("Doc", "late");
    EXPECT_EQ(gLog, std::vector<std::string>{"close-all -128"});
    // The close it had asked of the front window still happens; no other.
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"close-all -128", "b destroyed", "b after close"}));
    // The ended run left these two open, so they are destroyed by hand.
    for (MyWindow* w : {late, c})
        w->Destroy();

    // The Close All command starts one after the command.
    gLog.clear();
    a = Make("Doc", "a");
    b = Make("Doc", "b");
    b->Show();
    a->Show();
    HICommandExtended closeAll{};
    closeAll.commandID = kCloseAllCommand;
    // The command counts as handled at once although nothing has closed yet. No "close-all" entry
    // follows, as LogCloseAll was not given to this run.
    EXPECT_TRUE(a->HandleCommand(closeAll, 0, 0));
    EXPECT_TRUE(gLog.empty());
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"b destroyed", "a destroyed", "a after close"}));
}

TEST_F(WindowEvents, ACloseFromTheWindowsOwnHandlingFreesItOnlyAfterIt) {
    // LoggedWindow goes on in its HandleEvent after the inherited close has
    // destroyed it: freed only once its handling is over, so this is safe
    // (the address sanitizer would tell otherwise).
    LoggedWindow* window = Make("Doc", "doc");
    window->Show();
    window->DoClose();
    EXPECT_TRUE(gLog.empty()) << "DoClose closes later";
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"doc destroyed", "doc after close"}));
}

TEST_F(WindowEvents, ScriptingPropertiesOfTheWindowAndItsFocusedText) {
    LoggedWindow* window = Make("Doc", "doc");
    window->Show();
    window->SetTitle(String255("Report"));
    AEDesc desc;
    // The same code is expected again below for a focused field with nothing selected, while a
    // property the window does not have gives -1728.
    EXPECT_EQ(window->GetAEProperty('sele', desc), -10013) << "no text field has the focus";
    EXPECT_EQ(window->GetAEProperty('URL ', desc), -1728);
    ASSERT_EQ(window->GetAEProperty('pnam', desc), noErr);
    SafeStr<255> text;
    GetDescText(desc, text);
    EXPECT_EQ(text.Str(), "Report");
    MyAEDisposeDesc(desc);
    ASSERT_EQ(window->GetAEProperty('pbnd', desc), noErr);
    HIRect bounds{};
    EXPECT_EQ(CoerceDescDataExact(desc, 'hirc', &bounds, sizeof bounds), noErr);
    EXPECT_EQ(bounds.size.width, window->GetStructureBounds().size.width);
    MyAEDisposeDesc(desc);

    ControlID id{'edit', 1};
    window->SetControlTextString(id, String255("hello world"));
    window->SetFocus(id, kControlEditTextPart);
    EXPECT_EQ(window->GetAEProperty('sele', desc), -10013) << "an empty selection";
    ASSERT_EQ(window->GetAEProperty('pcnt', desc), noErr);
    GetDescText(desc, text);
    EXPECT_EQ(text.Str(), "hello world");
    MyAEDisposeDesc(desc);
    // The end is exclusive: 0 to 5 of "hello world" selects "hello".
    ControlEditTextSelectionRec first{0, 5};
    SetControlData(window->GetControl(id), kControlEditTextPart, kControlEditTextSelectionTag, sizeof first,
                   &first);
    ASSERT_EQ(window->GetAEProperty('sele', desc), noErr);
    GetDescText(desc, text);
    EXPECT_EQ(text.Str(), "hello");
    MyAEDisposeDesc(desc);

    // Setting: position, name; bounds only of a resizable window; a value of
    // the wrong size is refused.
    HIPoint where{140, 150};
    AECreateDesc('hipt', &where, sizeof where, &desc);
    EXPECT_EQ(window->SetAEProperty('kpos', desc), noErr);
    EXPECT_EQ(window->GetStructureBounds().origin.x, 140);
    MyAEDisposeDesc(desc);
    // Four bytes are too few for the two coordinates of a point.
    AECreateDesc('hipt', &where, 4, &desc);
    EXPECT_EQ(window->SetAEProperty('kpos', desc), -14);
    MyAEDisposeDesc(desc);
    MakeTextDesc(String255("Renamed"), desc);
    EXPECT_EQ(window->SetAEProperty('pnam', desc), noErr);
    window->GetTitle(text);
    EXPECT_EQ(text.Str(), "Renamed");
    EXPECT_EQ(window->SetAEProperty('URL ', desc), -1728);
    MyAEDisposeDesc(desc);
    LoggedWindow* fixed = Make("Fixed", "fixed");
    HIRect before = fixed->GetStructureBounds();
    HIRect wanted{{10, 10}, {500, 500}};
    AECreateDesc('hirc', &wanted, sizeof wanted, &desc);
    // The refusal must also leave the size as it was. The same descriptor is then accepted by the
    // resizable window, which shows that the value itself was not the reason.
    EXPECT_EQ(fixed->SetAEProperty('pbnd', desc), -10006);
    EXPECT_EQ(fixed->GetStructureBounds().size.width, before.size.width);
    EXPECT_EQ(window->SetAEProperty('pbnd', desc), noErr);
    MyAEDisposeDesc(desc);
    fixed->Destroy();
    window->Destroy();
}

TEST_F(WindowEvents, MovingOverATextFieldGivesTheIBeamAndElsewhereTheWidgetsOwnCursor) {
    LoggedWindow* window = Make("Doc", "doc");
    window->Show();
    window->Activate();
    // Sends the window a made-up mouse event with a global location; the real pointer does not
    // move.
    auto mouseMoved = [&](HIPoint global) {
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassMouse, kEventMouseMoved, 0, 0, &event);
        SetEventParameter(event, kEventParamMouseLocation, typeHIPoint, sizeof global, &global);
        SendEventToEventTarget(event, window->GetEventTarget());
        ReleaseEvent(event);
    };
    HIRect content = window->GetContentBounds();
    mouseMoved(HIPoint{content.origin.x + 20, content.origin.y + 20}); // over the field
    // The pointer is null when no override is set, so this has to hold before the shape is read.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    mouseMoved(HIPoint{content.origin.x + 300, content.origin.y + 200}); // over the content
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the arrow: every widget's own";
    window->Destroy();
}

} // namespace
