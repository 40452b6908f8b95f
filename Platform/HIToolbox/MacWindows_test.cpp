#include "HIToolbox/MacWindows.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Nibs.h"
#include "Threads/Threads.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLog;

OSStatus LogCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended cmd{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    UInt32 modifiers = 0, context = 0;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                      &modifiers);
    GetEventParameter(event, kEventParamMenuContext, typeUInt32, nullptr, sizeof context, nullptr, &context);
    gLog.push_back(vltest::FourCharText(cmd.commandID) + " " + std::to_string(modifiers) +
                   ((context & kMenuContextKeyMatching) ? " key" : ""));
    return noErr;
}

const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};

const char* kDialogNib = R"(<nib>
  <window name="Dialog" class="movable-modal" title="Dialog" frame="100 100 300 120"
          default-button="butn 1" cancel-button="butn 2">
    <control kind="edit" signature="edit" id="1" frame="10 10 280 24"/>
    <control kind="edit" signature="edit" id="2" frame="10 40 280 24"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="120 80 80 28"/>
    <control kind="push" signature="butn" id="1" title="OK" command="ok  " frame="210 80 80 28"/>
  </window>
  <window name="Sheet" class="sheet" frame="0 0 260 90" default-button="butn 1" cancel-button="butn 2">
    <control kind="static" title="A sheet" frame="10 10 200 20"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="80 50 80 28"/>
    <control kind="push" signature="butn" id="1" title="Save" command="ok  " frame="170 50 80 28"/>
  </window>
  <menu name="File" title="File">
    <item title="Close" command="clos" key="W"/>
    <item title="Save As" command="svas" key="S" modifiers="shift"/>
    <item title="Save" command="save" key="S"/>
    <item separator="true"/>
    <item title="Disabled" command="dis " key="D" disabled="true"/>
  </menu>
</nib>)";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        ASSERT_EQ(CreateNibReferenceFromText(kDialogNib, strlen(kDialogNib), &nib), noErr);
    }
    void TearDown() override {
        DisposeNibReference(nib);
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    WindowRef Make(const char* name) {
        WindowRef w = nullptr;
        CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        EXPECT_EQ(CreateWindowFromNib(nib, n, &w), noErr);
        CFRelease(n);
        InstallEventHandler(GetWindowEventTarget(w), LogCommand, 1, &kProcess, nullptr, nullptr);
        return w;
    }
    IBNibRef nib = nullptr;
};

ControlRef Control(WindowRef w, OSType sig, SInt32 id) {
    ControlID cid{sig, id};
    ControlRef c = nullptr;
    GetControlByID(w, &cid, &c);
    return c;
}

TEST_F(WindowTest, ReturnEscapeAndCtrlPeriodPressTheDefaultAndCancelButtons) {
    Rect bounds{50, 50, 350, 450};
    WindowRef parent = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
              noErr);
    ShowWindow(parent);
    WindowRef dialog = Make("Dialog");
    WindowRef sheet = Make("Sheet");
    ShowWindow(dialog);
    ASSERT_EQ(ShowSheetWindow(sheet, parent), noErr);
    struct Case {
        WindowRef window;
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* expected;
    } cases[] = {
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 1)), Qt::Key_Return, Qt::NoModifier, "ok   0"},
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 1)), Qt::Key_Enter, Qt::KeypadModifier, "ok   0"},
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 2)), Qt::Key_Escape, Qt::NoModifier, "not! 0"},
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 2)), Qt::Key_Period, Qt::ControlModifier,
         "not! 256"},
        {sheet, WindowWidgetOf(sheet), Qt::Key_Return, Qt::NoModifier, "ok   0"},
        {sheet, WindowWidgetOf(sheet), Qt::Key_Escape, Qt::NoModifier, "not! 0"},
    };
    for (const Case& c : cases) {
        gLog.clear();
        QTest::keyClick(c.target, c.key, c.modifiers);
        EXPECT_EQ(gLog, std::vector<std::string>{c.expected}) << c.expected;
    }
    // A disabled default button is not pressed.
    HIViewSetEnabled(Control(dialog, 'butn', 1), false);
    gLog.clear();
    QTest::keyClick(ControlWidgetOf(Control(dialog, 'edit', 1)), Qt::Key_Return);
    EXPECT_TRUE(gLog.empty());
    DisposeWindow(dialog);
    DisposeWindow(parent); // takes its sheet along
    EXPECT_FALSE(IsValidWindowPtr(sheet));
}

TEST_F(WindowTest, TabReachesTheControlsInNibOrder) {
    WindowRef dialog = Make("Dialog");
    ShowWindow(dialog);
    QApplication::setActiveWindow(WindowWidgetOf(dialog));
    SetKeyboardFocus(dialog, Control(dialog, 'edit', 1), kControlEditTextPart);
    std::vector<QWidget*> order;
    for (int i = 0; i < 4; ++i) {
        order.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    std::vector<QWidget*> expected = {
        ControlWidgetOf(Control(dialog, 'edit', 1)), ControlWidgetOf(Control(dialog, 'edit', 2)),
        ControlWidgetOf(Control(dialog, 'butn', 2)), ControlWidgetOf(Control(dialog, 'butn', 1))};
    EXPECT_EQ(order, expected);
    ControlRef focus = nullptr;
    GetKeyboardFocus(dialog, &focus);
    EXPECT_EQ(focus, Control(dialog, 'edit', 1)); // wrapped round
    DisposeWindow(dialog);
}

TEST_F(WindowTest, MenuKeysSendTheirCommandsWithTheKeysHeldFromAnyWindow) {
    MenuRef file = nullptr;
    ASSERT_EQ(CreateMenuFromNib(nib, CFSTR("File"), &file), noErr);
    InstallMenuKeyEquivalents(file);
    Rect bounds{50, 50, 350, 450};
    WindowRef doc = nullptr;
    ASSERT_EQ(CreateNewWindow(kFloatingWindowClass, 0, &bounds, &doc), noErr);
    InstallEventHandler(GetWindowEventTarget(doc), LogCommand, 1, &kProcess, nullptr, nullptr);
    ShowWindow(doc);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> expected;
    } cases[] = {
        {Qt::Key_W, Qt::ControlModifier, {"clos 256 key"}},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, {"svas 768 key"}},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, {"svas 2816 key"}},
        {Qt::Key_S, Qt::ControlModifier, {"save 256 key"}},
        {Qt::Key_D, Qt::ControlModifier, {}}, // disabled
        {Qt::Key_W, Qt::NoModifier, {}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        QTest::keyClick(WindowWidgetOf(doc), c.key, c.modifiers);
        EXPECT_EQ(gLog, c.expected) << QKeySequence(c.key | c.modifiers).toString().toStdString();
    }
    // An application-modal dialog of the desktop's own (as alerts and file
    // dialogs are) keeps its Ctrl keys: the menus behind it hear none.
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    gLog.clear();
    QTest::keyClick(&modal, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(gLog, std::vector<std::string>{});
    modal.hide();
    RemoveMenuKeyEquivalents(file);
    ReleaseMenu(file);
    DisposeWindow(doc);
}

TEST_F(WindowTest, ModalLoopsNestAndTheAnswererEndsThemInnermostFirst) {
    WindowRef outer = Make("Dialog");
    WindowRef inner = Make("Dialog");
    AnswerNextWait([&](QWidget*, WindowRef w) {
        EXPECT_EQ(w, outer);
        EXPECT_EQ(ModalLoopDepth(), 1u);
        AnswerNextWait([&](QWidget*, WindowRef w2) {
            EXPECT_EQ(w2, inner);
            EXPECT_EQ(ModalLoopDepth(), 2u);
            gLog.push_back("inner ends");
            QuitAppModalLoopForWindow(inner);
        });
        ShowWindow(inner);
        RunAppModalLoopForWindow(inner);
        gLog.push_back("outer ends");
        QuitAppModalLoopForWindow(outer);
    });
    ShowWindow(outer);
    EXPECT_EQ(RunAppModalLoopForWindow(outer), noErr);
    EXPECT_EQ(gLog, (std::vector<std::string>{"inner ends", "outer ends"}));
    EXPECT_EQ(ModalLoopDepth(), 0u);
    DisposeWindow(inner);
    DisposeWindow(outer);
}

OSStatus gThreadStatus = 0;
void* TryModalLoop(void* window) {
    gThreadStatus = RunAppModalLoopForWindow(static_cast<WindowRef>(window));
    return nullptr;
}

TEST_F(WindowTest, AModalLoopAskedForOnACooperativeThreadIsRefused) {
    WindowRef dialog = Make("Dialog");
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, TryModalLoop, dialog, 0, kCreateIfNeeded, nullptr, &thread),
              noErr);
    YieldToThread(thread);
    EXPECT_EQ(gThreadStatus, errAlreadyInModalLoop);
    EXPECT_EQ(ModalLoopDepth(), 0u);
    DisposeWindow(dialog);
}

OSStatus DisposeOnClose(EventHandlerCallRef, EventRef event, void*) {
    WindowRef w = nullptr;
    GetEventParameter(event, kEventParamDirectObject, typeWindowRef, nullptr, sizeof w, nullptr, &w);
    DisposeWindow(w);
    // The window is gone for every call, though its handler still runs.
    gLog.push_back(IsValidWindowPtr(w) ? "still valid" : "refused");
    return noErr;
}

TEST_F(WindowTest, DisposingAWindowInsideItsOwnCloseHandlerIsSafe) {
    WindowRef dialog = Make("Dialog");
    EventTypeSpec close = {kEventClassWindow, kEventWindowClose};
    InstallEventHandler(GetWindowEventTarget(dialog), DisposeOnClose, 1, &close, nullptr, nullptr);
    ShowWindow(dialog);
    QWidget* widget = WindowWidgetOf(dialog);
    widget->close();
    EXPECT_EQ(gLog, std::vector<std::string>{"refused"});
    EXPECT_FALSE(IsValidWindowPtr(dialog));
    QApplication::processEvents(); // the widget goes later, outside its handler
}

TEST_F(WindowTest, SheetsSitAtTheTopCentreOfTheirParentAndReportTheirParent) {
    Rect bounds{100, 100, 400, 600};
    WindowRef parent = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
              noErr);
    ShowWindow(parent);
    WindowRef sheet = Make("Sheet");
    ASSERT_EQ(ShowSheetWindow(sheet, parent), noErr);
    WindowRef found = nullptr;
    EXPECT_EQ(GetSheetWindowParent(sheet, &found), noErr);
    EXPECT_EQ(found, parent);
    WindowModality modality = 0;
    GetWindowModality(sheet, &modality, nullptr);
    EXPECT_EQ(modality, kWindowModalityWindowModal);
    QRect p = WindowWidgetOf(parent)->geometry(), s = WindowWidgetOf(sheet)->geometry();
    EXPECT_EQ(s.top(), p.top());
    EXPECT_EQ(s.left() + s.width() / 2, p.left() + p.width() / 2);
    EXPECT_EQ(HideSheetWindow(sheet), noErr);
    EXPECT_FALSE(IsWindowVisible(sheet));
    DisposeWindow(sheet);
    DisposeWindow(parent);
}

TEST_F(WindowTest, PicturesOfEachWindowClassASheetAndAnOpenMenu) {
    struct Kind {
        WindowClass cls;
        const char* name;
    } kinds[] = {{kDocumentWindowClass, "window-document"},
                 {kModalWindowClass, "window-modal"},
                 {kAlertWindowClass, "window-alert"},
                 {kFloatingWindowClass, "window-floating"},
                 {kUtilityWindowClass, "window-utility"}};
    for (const Kind& k : kinds) {
        Rect bounds{100, 100, 220, 340};
        WindowRef w = nullptr;
        ASSERT_EQ(CreateNewWindow(k.cls, kWindowCloseBoxAttribute, &bounds, &w), noErr);
        ControlRef label = nullptr;
        CFStringRef text = CFStringCreateWithCString(nullptr, k.name, kCFStringEncodingUTF8);
        CreateSystemControl(w, kSystemStaticText, HIRect{{10, 10}, {200, 20}}, text, &label);
        CFRelease(text);
        ShowWindow(w);
        EXPECT_FALSE(SaveWindowPicture(w, k.name).empty()) << k.name;
        DisposeWindow(w);
    }
    Rect bounds{100, 100, 300, 500};
    WindowRef parent = nullptr;
    CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent);
    ShowWindow(parent);
    WindowRef sheet = Make("Sheet");
    ShowSheetWindow(sheet, parent);
    EXPECT_FALSE(SaveWindowPicture(sheet, "window-sheet").empty());
    DisposeWindow(parent);

    MenuRef file = nullptr;
    ASSERT_EQ(CreateMenuFromNib(nib, CFSTR("File"), &file), noErr);
    AnswerNextWait([](QWidget* menu, WindowRef) {
        EXPECT_FALSE(SaveWidgetPicture(menu, "menu-open").empty());
        auto* qmenu = qobject_cast<QMenu*>(menu);
        ASSERT_NE(qmenu, nullptr);
        EXPECT_EQ(qmenu->actions().at(1)->shortcut().toString(), "Ctrl+Shift+S");
        qmenu->setActiveAction(qmenu->actions().at(2));
        qmenu->activeAction()->trigger();
        qmenu->close();
    });
    MenuRef chosen = nullptr;
    MenuItemIndex item = 0;
    EXPECT_EQ(PopUpMenuAt(file, HIPoint{200, 200}, 0, &chosen, &item), noErr);
    EXPECT_EQ(chosen, file);
    EXPECT_EQ(item, 3);
    ReleaseMenu(file);
}

} // namespace
