/*
 * Tests the window class without toolbars: names, window lists, placement, modal runs, sheets and
 * access to controls. Windows come from a nib held as text and are wrapped by a small dialog class
 * that stores its answer and logs sheet closing and destruction. Key clicks reach the controls,
 * whose commands arrive in the dialog's HandleCommand, which dismisses it. A modal run blocks its
 * caller, so the answer to it is queued beforehand.
 */
#include "toolkit/MyWindow.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "HIToolbox/Nibs.h"
#include "Threads/Threads.h"
#include "core/MyStrings.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyTimers.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLog;

// Default and cancel buttons are named by signature and id, which is how Return and Escape find
// them. The commands are four characters long, so 'ok  ' has two trailing spaces here and in
// HandleCommand.
const char* kNib = R"(<nib>
  <window name="Ask" class="movable-modal" title="Ask" frame="100 100 300 110"
          default-button="butn 1" cancel-button="butn 2">
    <control kind="edit" signature="edit" id="1" frame="10 10 280 24"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="120 70 80 28"/>
    <control kind="push" signature="butn" id="1" title="OK" command="ok  " frame="210 70 80 28"/>
  </window>
  <window name="Sheet" class="sheet" frame="0 0 240 80" default-button="butn 1">
    <control kind="push" signature="butn" id="1" title="Done" command="ok  " frame="150 40 80 28"/>
  </window>
  <window name="Doc" class="document" title="Doc" frame="50 50 500 300" attributes="close resize"/>
  <window name="Tool" class="floating" title="Tool" frame="600 50 150 150"/>
</nib>)";

// A dialog that ends itself on OK or Cancel and keeps the answer.
class Dialog : public MyWindow {
public:
    // The text is read before Dismiss, because dismissing a sheet destroys this object. Nothing of
    // it may be touched after that call.
    Boolean HandleCommand(HICommandExtended& command, UInt32, UInt32) override {
        if (command.commandID != 'ok  ' && command.commandID != 'not!')
            return false;
        answer = command.commandID;
        GetControlTextString(ControlID{'edit', 1}, text);
        Dismiss();
        return true;
    }
    // Logs before the base class runs, so the parent's entry comes ahead of the sheet's
    // destruction. The code is the one given to ShowSheet.
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override {
        gLog.push_back("child closed " + vltest::FourCharText(code) +
                       (sheet != nullptr ? " with sheet" : ""));
        return MyWindow::ChildSheetClosed(sheet, code);
    }
    // The entry is made first, since the object may not be used after the base class has destroyed
    // it.
    void Destroy() override {
        gLog.push_back("destroyed");
        MyWindow::Destroy();
    }
    // Stays 0 until one of the two commands arrives.
    OSType answer = 0;
    SafeStr<255> text;
};

class MyWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        ASSERT_EQ(CreateNibReferenceFromText(kNib, strlen(kNib), &nib), noErr);
    }
    void TearDown() override {
        DisposeNibReference(nib);
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // The window is not shown here. A null name leaves it unnamed, and the test has to end the
    // object with Destroy, or with Dismiss if it is a sheet.
    template <class T = Dialog> T* Make(const char* windowName, CFStringRef name = nullptr) {
        WindowRef w = nullptr;
        CFStringRef n = CFStringCreateWithCString(nullptr, windowName, kCFStringEncodingUTF8);
        EXPECT_EQ(CreateWindowFromNib(nib, n, &w), noErr);
        CFRelease(n);
        auto* object = new T;
        object->InitWindow(w, name);
        return object;
    }
    IBNibRef nib = nullptr;
};

TEST_F(MyWindowTest, EveryWindowLeadsBackToItsObjectAndKeepsACopyOfItsName) {
    CFMutableStringRef name = CFStringCreateMutable(nullptr, 0);
    CFStringAppend(name, CFSTR("Ask one"));
    Dialog* named = Make("Ask", name);
    // Changes the caller's string after it was handed over. Had the window merely retained it, the
    // copy would read \"Ask one changed\".
    CFStringAppend(name, CFSTR(" changed"));
    CFStringRef copy = named->CopyName();
    EXPECT_EQ(CFStringCompare(copy, CFSTR("Ask one"), 0), kCFCompareEqualTo);
    CFRelease(copy);
    CFRelease(name);
    Dialog* unnamed = Make("Ask");
    EXPECT_EQ(unnamed->CopyName(), nullptr);
    MyWindow* found = nullptr;
    EXPECT_TRUE(GetMyWindowFromWindowRef(named->GetWindow(), found));
    EXPECT_EQ(found, named);
    Rect bounds{0, 0, 50, 50};
    WindowRef foreign = nullptr;
    CreateNewWindow(kDocumentWindowClass, 0, &bounds, &foreign);
    EXPECT_FALSE(GetMyWindowFromWindowRef(foreign, found));
    DisposeWindow(foreign);
    // Asks again with a reference that has been disposed of; the lookup must answer false for that
    // too.
    EXPECT_FALSE(GetMyWindowFromWindowRef(foreign, found));
    named->Destroy();
    unnamed->Destroy();

    // A nib that is not there: the error, and the object is already gone.
    auto* missing = new Dialog;
    EXPECT_EQ(missing->CreateFromNib(String255("NoSuchNib"), String255("Ask"), nullptr),
              kIBCarbonRuntimeCantFindNibFile);
}

TEST_F(MyWindowTest, WindowListsSkipWhatTheyShouldAndCountOnlyDocuments) {
    Dialog* doc1 = Make("Doc");
    Dialog* tool = Make("Tool");
    Dialog* doc2 = Make("Doc");
    Dialog* hidden = Make("Doc");
    Rect bounds{0, 0, 50, 50};
    WindowRef foreign = nullptr;
    CreateNewWindow(kDocumentWindowClass, 0, &bounds, &foreign);
    // The order of showing sets the order from front to back: the foreign window, doc2, tool,
    // doc1, and the hidden one last.
    doc1->Show();
    tool->Show();
    doc2->Show();
    ShowWindow(foreign); // front, but no MyWindow
    MyWindow* front = nullptr;
    ASSERT_TRUE(GetFrontMyWindow(front));
    EXPECT_EQ(front, doc2);
    MyWindow* next = nullptr;
    ASSERT_TRUE(GetNextMyWindow(doc2, next));
    EXPECT_EQ(next, tool);
    // FindMyWindow sees hidden windows too.
    MyWindow* found = nullptr;
    UInt32 answer =
        FindMyWindow([](MyWindow* w, void* data) -> UInt32 { return w == data ? 7 : 0; }, hidden, found);
    EXPECT_EQ(answer, 7u);
    EXPECT_EQ(found, hidden);
    // Counting starts at 1 and leaves out the foreign window and the floating one, but takes in
    // the hidden document. Numbers outside 1 to 3 therefore give null.
    EXPECT_EQ(GetNthDocumentWindow(1), doc2->GetWindow());
    EXPECT_EQ(GetNthDocumentWindow(2), doc1->GetWindow());
    EXPECT_EQ(GetNthDocumentWindow(3), hidden->GetWindow());
    EXPECT_EQ(GetNthDocumentWindow(4), nullptr);
    EXPECT_EQ(GetNthDocumentWindow(0), nullptr);
    DisposeWindow(foreign);
    for (Dialog* d : {doc1, tool, doc2, hidden})
        d->Destroy();
}

TEST_F(MyWindowTest, PlacementsOnTheMainScreen) {
    Dialog* doc = Make("Doc");
    HIRect screen = GetMainScreenAvailableBounds();
    doc->SetStructureBounds(HIRect{{0, 0}, {400, 300}});
    doc->Reposition(kWindowPositionProgramOwn);
    HIRect r = doc->GetStructureBounds();
    // Centred across, with a third of the spare height above. On a screen of 1024 by 768 at the
    // origin that is x = 312 and y = 156; the tolerance of 1 allows for rounding.
    EXPECT_NEAR(r.origin.x, screen.origin.x + (screen.size.width - 400) / 2, 1);
    EXPECT_NEAR(r.origin.y, screen.origin.y + (screen.size.height - 300) / 3, 1);
    EXPECT_EQ(r.size.width, 400);
    // Moved back first, so that the next check cannot pass on the position left by the previous
    // one.
    doc->SetStructureBounds(HIRect{{0, 0}, {400, 300}});
    doc->RepositionRelative(nullptr, kWindowAlertPositionOnParentWindow); // no parent: the main screen's
    HIRect alert = doc->GetStructureBounds();
    EXPECT_NEAR(alert.origin.y, screen.origin.y + (screen.size.height - 300) / 3, 1);
    // Hidden, a slide takes the bounds at once.
    HIRect target{{20, 30}, {250, 200}};
    doc->Transition(kWindowSlideTransitionEffect, kWindowResizeTransitionAction, &target);
    HIRect now = doc->GetStructureBounds();
    EXPECT_EQ(now.origin.x, 20);
    EXPECT_EQ(now.size.width, 250);
    EXPECT_FALSE(doc->IsVisible());
    doc->Destroy();
}

TEST_F(MyWindowTest, DoModalOnTheMainThreadReturnsAfterTheAnswer) {
    Dialog* dialog = Make("Ask");
    // Queued before DoModal, which does not return until the window has been dismissed.
    AnswerNextWait([&](QWidget*, WindowRef w) {
        EXPECT_TRUE(dialog->IsModal());
        ControlID edit{'edit', 1};
        QTest::keyClicks(ControlWidgetOf(dialog->GetControl(edit)), "typed");
        // Return in the edit field presses the default button, whose command stores the answer and
        // the text and ends the modal run.
        QTest::keyClick(ControlWidgetOf(dialog->GetControl(edit)), Qt::Key_Return);
        (void)w;
    });
    dialog->DoModal();
    EXPECT_EQ(dialog->answer, UInt32('ok  '));
    EXPECT_EQ(dialog->text.Str(), "typed");
    EXPECT_FALSE(dialog->IsModal());
    EXPECT_FALSE(dialog->IsVisible()) << "hidden, but kept for its creator";
    dialog->Destroy();
}

int gTicks = 0;
void Tick(EventLoopTimerRef, void*) {
    gTicks++;
}

// Lives on the test's stack and is shared with the thread. A plain bool is enough, because
// cooperative threads switch only when one yields.
struct ThreadRun {
    Dialog* dialog;
    bool returned = false;
};

void* RunDialogOnThread(void* data) {
    auto* run = static_cast<ThreadRun*>(data);
    run->dialog->DoModal();
    run->returned = true;
    return nullptr;
}

TEST_F(MyWindowTest, DoModalFromACooperativeThreadWaitsWhileTheMainFiberAnswersAndTimersFire) {
    Dialog* dialog = Make("Ask");
    TimerRecord timer{};
    // Fires once per tick, a sixtieth of a second, so the counter also serves as the clock for the
    // limit below.
    InstallEventLoopTimerTicks(1, 1, Tick, nullptr, timer);
    AnswerNextWait([&](QWidget*, WindowRef) {
        // Let the timer run inside the modal loop before answering.
        QTimer::singleShot(100,
                           [&] { QTest::keyClick(WindowWidgetOf(dialog->GetWindow()), Qt::Key_Escape); });
    });
    ThreadRun run{dialog};
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, RunDialogOnThread, &run, 0, kCreateIfNeeded, nullptr, &thread),
              noErr);
    int before = gTicks;
    EventLoopTimerRef safety = nullptr;
    // Yielding lets the dialog's thread run, and the event loop delivers the timer and the key
    // click. Leaving out either one would stall the test.
    while (!run.returned) {
        YieldToAnyThread();
        RunCurrentEventLoop(0.01);
        // 6000 ticks are about 100 seconds, after which the test fails instead of looping forever.
        ASSERT_LT(gTicks - before, 6000) << "the dialog was never answered";
    }
    (void)safety;
    EXPECT_EQ(dialog->answer, UInt32('not!'));
    EXPECT_GT(gTicks, before);
    RemoveTimer(timer);
    dialog->Destroy();
}

TEST_F(MyWindowTest, DismissingASheetTellsItsParentThenDestroysIt) {
    Dialog* parent = Make("Doc");
    parent->Show();
    Dialog* sheet = Make("Sheet");
    ASSERT_EQ(sheet->ShowSheet(parent, 'shet'), noErr);
    EXPECT_TRUE(parent->HasSheet());
    MyWindow* found = nullptr;
    EXPECT_TRUE(sheet->GetSheetParent(found));
    EXPECT_EQ(found, parent);
    QTest::keyClick(WindowWidgetOf(sheet->GetWindow()), Qt::Key_Return); // OK: Dismiss
    // The order matters: the parent is told while the sheet still exists, and only then is the
    // sheet destroyed. From here on the sheet pointer must not be used.
    EXPECT_EQ(gLog, (std::vector<std::string>{"child closed shet with sheet", "destroyed"}));
    EXPECT_FALSE(parent->HasSheet());
    gLog.clear();
    parent->Destroy();
}

TEST_F(MyWindowTest, ASheetWhoseParentIsNotOursIsStillHiddenAndDestroyed) {
    Rect bounds{50, 50, 300, 400};
    WindowRef foreign = nullptr;
    CreateNewWindow(kDocumentWindowClass, 0, &bounds, &foreign);
    ShowWindow(foreign);
    Dialog* sheet = Make("Sheet");
    // Shown by the toolbox call instead of ShowSheet, because the parent has no MyWindow object.
    ASSERT_EQ(ShowSheetWindow(sheet->GetWindow(), foreign), noErr);
    // Kept aside, since the object cannot be asked for its window once Dismiss has destroyed it.
    WindowRef sheetWindow = sheet->GetWindow();
    sheet->Dismiss();
    // No \"child closed\" entry, as there is no parent object to tell.
    EXPECT_EQ(gLog, std::vector<std::string>{"destroyed"});
    EXPECT_FALSE(IsValidWindowPtr(sheetWindow));
    DisposeWindow(foreign);
}

TEST_F(MyWindowTest, ControlAccessorsByID) {
    Dialog* dialog = Make("Ask");
    ControlID edit{'edit', 1};
    dialog->SetControlTextString(edit, String255("h\xC3\xA9llo"));
    SafeStr<255> text;
    dialog->GetControlTextString(edit, text);
    EXPECT_EQ(text.Str(), "h\xC3\xA9llo");
    // The accented letter takes two bytes in UTF-8, so \"h\" and the letter need three. With room
    // for two, the cut falls back to \"h\" alone.
    SafeStr<2> cut;
    dialog->GetControlTextString(edit, cut);
    EXPECT_EQ(cut.Str(), "h") << "cut between whole characters";
    dialog->SetControlEnabled(ControlID{'butn', 1}, false);
    EXPECT_FALSE(IsControlEnabled(dialog->GetControl(ControlID{'butn', 1})));
    dialog->SetFocus(edit, kControlEditTextPart);
    // Starts at zero, so the signature found below must have been filled in by GetFocusID.
    ControlID focus{0, 0};
    EXPECT_TRUE(dialog->GetFocusID(focus));
    EXPECT_EQ(focus.signature, UInt32('edit'));
    dialog->Destroy();
}

} // namespace
