/*
 * Checks the alerts against the bundle's own "Alerts" table: the loaded records, the button
 * answers, the failure answer, and the calls from a cooperative thread, an MP task and a process
 * without a display. A test queues an answer with AnswerNextWait before it starts a modal alert,
 * because the call returns only after the answer was given. WaitsBegun, read before and after,
 * tells whether an alert really came up. The sheet test needs no queued answer and drives the open
 * sheet with events and keys.
 */
#include "toolkit/MyAlerts.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "HIToolbox/Nibs.h"
#include "Threads/Multiprocessing.h"
#include "Threads/Threads.h"
#include "core/MyStrings.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyTimers.h"
#include "toolkit/MyWindow.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const String255 kTable("Alerts");
// The tests count on this entry being a beeping caution alert with a Cancel button, "Discard
// Changes" as its third button and one ^1 in its text.
const String255 kReview("Review Changes");

std::string Utf8(CFStringRef s) {
    char buffer[1024] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// Clicks the message box button with the given text.
UserAnswer Click(const char* title, std::string* seenText = nullptr, const char* picture = nullptr) {
    // The captures are copies, so the answer can run after Click has returned, but the string
    // behind seenText has to live until then.
    return [=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        if (seenText != nullptr)
            *seenText = box->text().toStdString();
        if (picture != nullptr)
            SaveWidgetPicture(box, picture);
        // The mnemonic is taken off before comparing, as the button's own text may carry one that
        // the title lacks.
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(title)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << title;
        // Closes the box even though the test has failed, because otherwise the alert would wait
        // on with nobody to answer it.
        box->reject();
    };
}

class AlertTest : public ::testing::Test {
protected:
    void SetUp() override { UseTestAppearance(); }
    void TearDown() override {
        // An answer left over means that an expected alert never came up. Clearing it keeps it
        // from answering an alert of the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
};

TEST_F(AlertTest, EntriesGiveKindButtonsAndTextsWithParametersReplacedOnce) {
    struct Case {
        // The second case puts the marker in for itself. The match is at 9, right after "You have
        // ", and the search goes on at 9 + 2 = 11, so "^1" stays in the text and the loop ends.
        const char* p1;
        std::string error;
    } cases[] = {{"3", "You have 3 documents with unsaved changes."},
                 {"^1", "You have ^1 documents with unsaved"}};
    for (const Case& c : cases) {
        AlertRecord record;
        InitAlertRecord(record);
        ASSERT_EQ(LoadAlertRecord(kTable, kReview, String255(c.p1), String255(""), String255(""), record),
                  noErr);
        EXPECT_EQ(record.kind, kAlertCautionAlert);
        EXPECT_TRUE(record.beep);
        EXPECT_EQ(record.params.cancelButton, kAlertStdAlertCancelButton);
        EXPECT_EQ(Utf8(record.params.otherText), "Discard Changes");
        // rfind from position 0 can match only at the start, so this compares the beginning and
        // leaves the rest of the table's text free.
        EXPECT_EQ(Utf8(record.errorText).rfind(c.error, 0), 0u) << Utf8(record.errorText);
        DisposeAlertRecord(record);
    }
    AlertRecord record;
    InitAlertRecord(record);
    EXPECT_EQ(LoadAlertRecord(kTable, String255("No Such Alert"), String255(""), String255(""), String255(""),
                              record),
              -4960);
    EXPECT_EQ(record.errorText, nullptr);
    DisposeAlertRecord(record);
}

TEST_F(AlertTest, ShowAlertAnswersTheButtonHitAndAFailureAnswersCancel) {
    std::string text;
    AnswerNextWait(Click("Discard Changes", &text, "alert-caution"));
    EXPECT_EQ(ShowAlert(kTable, kReview, String255("2"), String255(""), String255("")), 3);
    EXPECT_EQ(text.rfind("You have 2 documents", 0), 0u);
    AnswerNextWait(Click("Review Changes\xE2\x80\xA6"));
    EXPECT_EQ(ShowAlertNoParams(kTable, kReview), 1);

    // A missing entry shows nothing and answers as if cancelled: a caller
    // that acts on the default answer must not act on a failure.
    UInt32 waits = WaitsBegun();
    EXPECT_EQ(ShowAlertNoParams(kTable, String255("No Such Alert")), 2);
    EXPECT_EQ(CleverAlert(String255("NoSuchTable"), kReview, String255(""), String255(""), String255("")), 2);
    // The same count as before shows that 2 came from the failure path and not from a button of an
    // alert.
    EXPECT_EQ(WaitsBegun(), waits);
}

// The body of the probe below, run in a child process that has no display:
// the first loop call makes a plain core application, as a scheduled run's
// does, and everything afterwards must answer instead of ending the program.
[[noreturn]] void RunWithoutDisplay() {
    RunCurrentEventLoop(kEventDurationNoWait);
    Rect bounds{100, 100, 300, 400};
    WindowRef window = nullptr;
    OSStatus windowErr =
        CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window);
    SInt16 answer = CleverAlert(kTable, kReview, String255("4"), String255(""), String255(""));
    fprintf(stderr, "window %d alert %d\n", int(windowErr), int(answer));
    fflush(stderr);
    // Leaves at once, without the exit handlers and the rest of the test run. The status is 0 only
    // if the window was refused, its pointer stayed null and the alert gave the failure answer.
    _exit(windowErr != noErr && window == nullptr && answer == kAlertFailureAnswer ? 0 : 1);
}

// The test starts its own program a second time. The variable set for the child tells the two runs
// apart: the child finds it and goes to RunWithoutDisplay, which does not return, while the parent
// goes on to start the child and judge its output.
TEST(AlertWithoutDisplay, WindowsAnswerAnErrorAndAlertsTheFailureAnswerWithTheirTextOnStandardError) {
    if (getenv("VARNLODE_NO_DISPLAY_PROBE") != nullptr)
        RunWithoutDisplay();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        // Without these the child finds neither a display nor a platform chosen by the caller's
        // environment.
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM")
            env.push_back(entry);
    }
    env.push_back("VARNLODE_NO_DISPLAY_PROBE=1");
    std::vector<char*> envp;
    // The pointers lead into the strings of env, so env must not change from here until execve.
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    // Keeps the child to this one test, as it would otherwise run the whole program's tests.
    std::string filter = "--gtest_filter=AlertWithoutDisplay.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    int err[2];
    // Close-on-exec drops both pipe ends in the new program; the copy that dup2 makes on
    // descriptor 2 does not inherit the flag and stays open.
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(err[1], 2);
        execve(argv[0], argv, envp.data());
        // Reached only when execve fails; the status 127 then fails the check below.
        _exit(127);
    }
    // The parent's own write end has to go first, because read reports the end only when no writer
    // is left.
    close(err[1]);
    std::string output;
    char buffer[4096];
    // Read to the end before waiting for the child: a child blocked on a full pipe would never
    // exit.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
    EXPECT_NE(output.find("You have 4 documents with unsaved changes."), std::string::npos) << output;
    EXPECT_NE(output.find("no display"), std::string::npos) << output;
    EXPECT_EQ(output.find("QWidget"), std::string::npos) << output;
}

TEST_F(AlertTest, PicturesOfEachAlertKind) {
    struct Kind {
        AlertType type;
        const char* picture;
    } kinds[] = {
        {kAlertStopAlert, "alert-stop"}, {kAlertNoteAlert, "alert-note"}, {kAlertPlainAlert, "alert-plain"}};
    for (const Kind& k : kinds) {
        AlertStdCFStringAlertParamRec params;
        GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne);
        // Gives the alert a Cancel button for Click to find.
        params.cancelText = CFSTR("Cancel");
        DialogRef alert = nullptr;
        ASSERT_EQ(CreateStandardAlert(k.type, CFSTR("The file could not be opened."),
                                      CFSTR("Check that it exists and try again."), &params, &alert),
                  noErr);
        AnswerNextWait(Click("Cancel", nullptr, k.picture));
        DialogItemIndex hit = 0;
        EXPECT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
        EXPECT_EQ(hit, kAlertStdAlertCancelButton);
    }
}

// Shared between the test and its thread. It lives on the test's stack, so the test must not leave
// before done is set.
struct ThreadAsk {
    std::string p1;
    SInt16 direct = 0;
    SInt16 result = 0;
    bool done = false;
};

void* AskOnThread(void* data) {
    auto* ask = static_cast<ThreadAsk*>(data);
    // Large enough for all 400 bytes, so that the cut seen later is the one ShowAlert makes and
    // not one made here.
    SafeStr<2502> p1;
    p1 = ask->p1;
    // Run here, the alert would need a loop of its own on this thread.
    ask->direct = CleverAlert(kTable, kReview, p1, String255(""), String255(""));
    ask->result = ShowAlert(kTable, kReview, p1, String255(""), String255(""));
    ask->done = true;
    return nullptr;
}

int gTicks = 0;
void Tick(EventLoopTimerRef, void*) {
    gTicks++;
}

TEST_F(AlertTest, AThreadsAlertRunsOnTheMainFiberWithItsTextsCutBetweenWholeCharacters) {
    ThreadAsk ask;
    for (int i = 0; i < 200; ++i)
        ask.p1 += "\xC3\xA9"; // 400 bytes of é
    std::string seen;
    TimerRecord timer{};
    InstallEventLoopTimerTicks(1, 1, Tick, nullptr, timer);
    AnswerNextWait([&](QWidget* waiting, WindowRef window) {
        // The click is put off by 50 ms, about three ticks of 1/60 second, so that the one-tick
        // timer can fire while the alert is up. The box and the window are captured by value
        // because this lambda has returned by then.
        QTimer::singleShot(50, [=, &seen] { Click("Cancel", &seen)(waiting, window); });
    });
    UInt32 waits = WaitsBegun();
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, AskOnThread, &ask, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    int before = gTicks;
    // Both calls are needed: the yield lets the thread make its request and later pick up the
    // answer, and the event loop fires the timer that shows the alert.
    while (!ask.done) {
        YieldToAnyThread();
        RunCurrentEventLoop(0.01);
    }
    RemoveTimer(timer);
    EXPECT_EQ(ask.direct, 2);
    // The thread asked twice, but its direct CleverAlert failed without a wait, so the count rises
    // by one and not by two.
    EXPECT_EQ(WaitsBegun(), waits + 1) << "only the alert run by the main fiber waited";
    EXPECT_EQ(ask.result, 2);
    EXPECT_GT(gTicks, before) << "timers fired while the thread waited";
    std::string expected = "You have ";
    // A text of at most 255 bytes holds 127 two-byte characters, 254 bytes; half a character in
    // the last byte would break the match with " documents".
    for (int i = 0; i < 127; ++i)
        expected += "\xC3\xA9";
    EXPECT_EQ(seen.rfind(expected + " documents", 0), 0u);
}

SInt16 gTaskAnswer = 0;
OSStatus AskFromTask(void*) {
    gTaskAnswer = ShowAlertNoParams(kTable, kReview);
    return noErr;
}

TEST_F(AlertTest, AnMPTaskGetsTheFailureAnswerWithoutTouchingTheWindows) {
    MPQueueID queue = nullptr;
    ASSERT_EQ(MPCreateQueue(&queue), noErr);
    MPTaskID task = nullptr;
    UInt32 waits = WaitsBegun();
    ASSERT_EQ(MPCreateTask(AskFromTask, nullptr, 0, queue, nullptr, nullptr, 0, &task), noErr);
    void* p1 = nullptr;
    void* p2 = nullptr;
    void* p3 = nullptr;
    // The queue was given to MPCreateTask for its end notice, so the task's answer is written by
    // the time this returns.
    ASSERT_EQ(MPWaitOnQueue(queue, &p1, &p2, &p3, kDurationForever), noErr);
    EXPECT_EQ(gTaskAnswer, 2);
    EXPECT_EQ(WaitsBegun(), waits);
    MPDeleteQueue(queue);
}

class SheetOwner : public MyWindow {
public:
    void AlertSheetDidEnd(SInt16 result, OSType code) override {
        lastResult = result;
        lastCode = code;
    }
    // Starts at 0, which is no button's number, so the 2 expected later can only come from the
    // callback.
    SInt16 lastResult = 0;
    OSType lastCode = 0;
};

TEST_F(AlertTest, AnAlertSheetReportsItsButtonToItsWindowAndRefusesClose) {
    Rect bounds{100, 100, 400, 600};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window),
              noErr);
    auto* owner = new SheetOwner;
    owner->InitWindow(window, nullptr);
    owner->Show();
    UInt32 waits = WaitsBegun();
    ASSERT_EQ(owner->RunAlertSheet(kTable, kReview, String255("4"), String255(""), String255(""), 'rvw '),
              noErr);
    EXPECT_EQ(WaitsBegun(), waits + 1);
    EXPECT_TRUE(owner->HasSheet());
    WindowRef sheet = FrontWindow();
    SaveWindowPicture(sheet, "alert-sheet");

    // Close is refused while the sheet is up.
    MenuRef menu = nullptr;
    CreateNewMenu(1, 0, &menu);
    MenuItemIndex close = 0;
    AppendMenuItemTextWithCFString(menu, CFSTR("Close"), 0, 'clos', &close);
    EventRef update = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &update);
    // Built as a menu command with its menu and item, so that the refusal can be seen on the item
    // that sent it.
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = 'clos';
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = close;
    SetEventParamHICommand(update, kEventParamDirectObject, command);
    // Sent straight to the sheet's window, where the close handler sits. noErr means that the
    // command was taken, and the checks below show that it greyed the item and left the sheet
    // open.
    EXPECT_EQ(SendEventToEventTarget(update, GetWindowEventTarget(sheet)), noErr);
    EXPECT_FALSE(IsMenuItemEnabled(menu, close));
    EXPECT_TRUE(IsValidWindowPtr(sheet));
    EXPECT_TRUE(owner->HasSheet());
    ReleaseEvent(update);
    ReleaseMenu(menu);

    // Escape stands for the Cancel button, so the owner hears 2 together with the code given when
    // the sheet was opened.
    QTest::keyClick(WindowWidgetOf(sheet), Qt::Key_Escape);
    EXPECT_EQ(owner->lastResult, 2);
    EXPECT_EQ(owner->lastCode, UInt32('rvw '));
    EXPECT_FALSE(IsValidWindowPtr(sheet));
    EXPECT_FALSE(owner->HasSheet());

    // A table entry that is not there: the error, and no sheet.
    EXPECT_EQ(owner->RunAlertSheetNoParams(kTable, String255("No Such Alert"), 'none'), -4960);
    EXPECT_FALSE(owner->HasSheet());
    owner->Destroy();
}

} // namespace
