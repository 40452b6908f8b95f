/*
 * Runs the prompt with simulated keys and clicks and checks the returned text and the accepted
 * flag. The call blocks in its modal wait, so each test queues its answer with AnswerNextWait
 * beforehand, and the queued function then works on the open window. The window comes from a nib
 * file in the test bundle, which SetUp copies in when it is absent.
 */
#include "toolkit/SimpleInputWindow.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "Threads/Threads.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Stays nullptr when the window has no such control.
ControlRef Control(WindowRef w, SInt32 id) {
    ControlRef c = nullptr;
    ControlID cid{'VLsi', id};
    GetControlByID(w, &cid, &c);
    return c;
}

std::string Str(CFStringRef s) {
    SafeStr<2502> text;
    CFStringToPascalString(s, text);
    return text.Str();
}

class SimpleInput : public ::testing::Test {
protected:
    void SetUp() override {
        std::string target = vltest::WindowTestBundle() + "/SimpleInput.nib.xml";
        // The copy is made once and then reused; a test that replaces the file must remove it
        // again.
        if (!std::filesystem::exists(target))
            std::filesystem::copy_file(
                std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/SimpleInput.nib.xml", target);
        UseTestAppearance();
    }
    void TearDown() override {
        // An answer left over means that an expected modal wait never began. Clearing it keeps it
        // from answering a wait in the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
};

// Shared by the test and its cooperative thread. The thread sets returned last, so once it is true
// the other two fields are final.
struct ThreadRun {
    bool returned = false, answered = false;
    CFStringRef text = nullptr;
};

void* AskOnThread(void* data) {
    auto* run = static_cast<ThreadRun*>(data);
    run->answered = RunSimpleInputWindow(CFSTR("Change Owner"), CFSTR("The new owner of the file:"),
                                         CFSTR("root"), CFSTR("Change"), nullptr, run->text);
    run->returned = true;
    return nullptr;
}

TEST_F(SimpleInput, AWorkerThreadAsksAndTheMainFiberAnswers) {
    AnswerNextWait([](QWidget*, WindowRef w) {
        CFStringRef title = nullptr;
        CopyWindowTitleAsCFString(w, &title);
        EXPECT_EQ(Str(title), "Change Owner");
        SafeCFRelease(title);
        // Qt marks a button's shortcut letter with & in its text, so that is removed before
        // comparing.
        EXPECT_EQ(ControlWidgetOf(Control(w, 3))->property("text").toString().remove('&').toStdString(),
                  "Change");
        EXPECT_EQ(ControlWidgetOf(Control(w, 4))->property("text").toString().remove('&').toStdString(),
                  "Cancel")
            << "the nib's title stays";
        QWidget* field = ControlWidgetOf(Control(w, 2));
        ControlRef focus = nullptr;
        GetKeyboardFocus(w, &focus);
        EXPECT_EQ(focus, Control(w, 2));
        // End puts the caret behind the proposed "root" and drops any selection, so the typing
        // appends and gives "root-daemon" instead of replacing the text.
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, "-daemon");
        SaveWindowPicture(w, "simple-input-window");
        QTest::keyClick(field, Qt::Key_Return);
    });
    ThreadRun run;
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, AskOnThread, &run, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    // Yielding lets the worker run, and the event loop serves the main fiber. With 0.01 seconds a
    // round, 3000 rounds bound the event loop's waiting to about 30 seconds, so a thread that
    // hangs fails the test instead of blocking it.
    for (int i = 0; i < 3000 && !run.returned; ++i) {
        YieldToAnyThread();
        RunCurrentEventLoop(0.01);
    }
    ASSERT_TRUE(run.returned);
    EXPECT_TRUE(run.answered);
    EXPECT_EQ(Str(run.text), "root-daemon");
    SafeCFRelease(run.text);
}

TEST_F(SimpleInput, CancelAnswersNothingAndOKAnEmptyText) {
    AnswerNextWait(
        [](QWidget*, WindowRef w) { QTest::keyClick(ControlWidgetOf(Control(w, 2)), Qt::Key_Escape); });
    CFStringRef text = nullptr;
    EXPECT_FALSE(RunSimpleInputWindow(CFSTR("T"), CFSTR("Message"), CFSTR("x"), nullptr, nullptr, text));
    EXPECT_EQ(text, nullptr);
    AnswerNextWait(
        [](QWidget*, WindowRef w) { HIViewSimulateClick(Control(w, 3), kControlButtonPart, 0, nullptr); });
    // An empty answer still returns true with a string to release, which sets it apart from
    // Cancel, where the result is false and text stays nil.
    EXPECT_TRUE(RunSimpleInputWindow(CFSTR("T"), CFSTR("Message"), nullptr, nullptr, nullptr, text));
    EXPECT_EQ(Str(text), "") << "without a proposed value the nib's empty field stays";
    SafeCFRelease(text);
}

TEST_F(SimpleInput, ANibWithoutTheCancelButtonOpensNothing) {
    // Controls 1 to 3 are present, so Create gets as far as its lookup of control 4 and fails
    // there.
    vltest::WriteWholeFile(vltest::WindowTestBundle() + "/SimpleInput.nib.xml", R"(<nib>
  <window name="SimpleInput" class="movable-modal" frame="0 0 300 100">
    <control kind="static" signature="VLsi" id="1" frame="10 10 280 20"/>
    <control kind="edit" signature="VLsi" id="2" frame="10 40 280 24"/>
    <control kind="push" signature="VLsi" id="3" title="OK" command="ok  " frame="200 70 80 24"/>
  </window>
</nib>)");
    // Comparing the count before and after shows that the failed call did not enter a modal wait.
    UInt32 waits = WaitsBegun();
    CFStringRef text = nullptr;
    EXPECT_FALSE(RunSimpleInputWindow(CFSTR("T"), CFSTR("M"), nullptr, nullptr, nullptr, text));
    EXPECT_EQ(WaitsBegun(), waits) << "nothing was shown";
    // SetUp copies only when the file is absent, so leaving this one would break the tests that
    // run later.
    std::filesystem::remove(vltest::WindowTestBundle() + "/SimpleInput.nib.xml");
}

} // namespace
