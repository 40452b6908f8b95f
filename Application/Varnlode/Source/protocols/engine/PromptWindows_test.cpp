// The prompt windows answered as a user answers them, without a keyring
// service in the session (the keyring's own test has one).
#include "protocols/engine/PromptWindows.h"

#include "CoreFoundation/CFDate.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Mnemonics.h"
#include "Threads/Threads.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/FTPPrompts.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/listing/MyIcons.h"
#include "protocols/ssh/SSHLauncher.h"
#include "protocols/ssh/SSHPrompts.h"
#include "protocols/tls/TrustedCertificates.h"
#include "toolkit/MyButtonShortcuts.h"
#include "toolkit/MyEditText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPalette>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// No keyring service: the session has no bus to find one on.
const bool kNoBus = (unsetenv("DBUS_SESSION_BUS_ADDRESS"), true);

// This test program run again without a display, as the program runs on a
// server: ssh's questions (a host key, a password) come for a session of
// its own. Prints each answer ("<none>" for none) and whether the session
// ended as cancelled, separated by "|".
int RunHeadlessQuestions() {
    // Qt chooses its display platform from these variables when the application object is made, so
    // they must go before the event loop call below. The child inherits them from the test that
    // started it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(name);
    // The loop makes its (core) application.
    RunCurrentEventLoop(kEventDurationNoWait);
    InstallPromptWindows();
    SInt32 code = 0;
    // The exit code tells the waiting test what went wrong: 2 is a launcher that did not start, 5
    // an exec that failed, 0 a finished run.
    if (SSHLauncherStartup(code) != noErr)
        return 2;
    // The session's process and the sender of both events are this very process, so the questions
    // come from a live process that belongs to a registered session.
    const UInt32 id = RegisterSSHSession(String255("h"), 0, String255("u"), String255(""));
    SetSSHSessionProcess(id, getpid());
    std::string out;
    for (const std::string& prompt :
         {std::string("The authenticity of host 'h (127.0.0.1)' can't be established.\nED25519 key fingerprint "
                      "is SHA256:abcdef.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? "),
          std::string("u@h's password: ")}) {
        // A new event and reply for each question keep the first answer from being read back as
        // the second one.
        AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
        AECreateAppleEvent(kSSHPromptEventClass, kSSHPromptEventID, nullptr, 1, 0, &event);
        AECreateAppleEvent(kCoreEventClass, kAEAnswer, nullptr, 1, 0, &reply);
        AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, prompt.data(), Size(prompt.size()));
        const SInt32 vuid = SInt32(id);
        AEPutParamPtr(&event, kSSHSessionIDParam, typeSInt32, &vuid, 4);
        const SInt32 sender = SInt32(getpid());
        // The sender's process id travels as an attribute of the event, while the prompt and the
        // session id are parameters.
        AEPutAttributePtr(&event, keyOriginalAddressAttr, typeKernelProcessID, &sender, 4);
        HandleSSHPasswordEvent(&event, &reply, nullptr);
        char answer[256];
        Size size = 0;
        DescType type;
        // The answer is raw bytes with no terminating null, so the string is built from the size
        // handed back; "no" gives size 2.
        out += AEGetParamPtr(&reply, keyDirectObject, typeUTF8Text, &type, answer, sizeof answer, &size) == noErr
                   ? std::string(answer, size_t(size))
                   : std::string("<none>");
        out += "|";
        AEDisposeDesc(&event);
        AEDisposeDesc(&reply);
    }
    // Read after both questions, so it shows the state they leave behind together.
    out += IsSSHSessionCancelled(id) ? "cancelled" : "going on";
    // No newline ends this output, because the parent takes what follows the last newline as the
    // result. The flush is needed since the process ends through _exit, which does not write out
    // stdio's buffers.
    std::printf("%s", out.c_str());
    std::fflush(stdout);
    return 0;
}

// Runs during static initialization, before main and so before the test framework starts. With the
// variable set, _exit ends the process here with the role's result; without it the && stops early
// and the constant is merely false. It stands after kNoBus in this file, so the child has dropped
// the bus address by then too.
const bool kHeadlessRole = std::getenv("PROMPT_WINDOWS_TEST_HEADLESS") != nullptr && (_exit(RunHeadlessQuestions()), true);

// The lookup's error is ignored and the result starts as null, so null stands for "the window has
// no such control". Several tests use that to show that a button or box is absent, not just
// disabled.
ControlRef Control(WindowRef window, OSType signature, SInt32 id) {
    ControlID cid{signature, id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return control;
}

// Gives the control itself, so a test can compare it directly with what Control returns.
ControlRef Focus(WindowRef window) {
    ControlRef focus = nullptr;
    GetKeyboardFocus(window, &focus);
    return focus;
}

QWidget* Widget(WindowRef window, OSType signature, SInt32 id) {
    return ControlWidgetOf(Control(window, signature, id));
}

// The assertion leaves this function but not its caller: after a missing button the answer goes on
// and the window stays unanswered. Qt's click does nothing on a disabled button, so a click also
// relies on the button being enabled.
void Click(WindowRef window, OSType signature, SInt32 id) {
    auto* button = qobject_cast<QAbstractButton*>(Widget(window, signature, id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

HIRect Frame(WindowRef window, OSType signature, SInt32 id) {
    HIRect frame{};
    HIViewGetFrame(Control(window, signature, id), &frame);
    return frame;
}

// How a test ends a password window.
enum class Answer { Type, Cancel, Escape, Close, EmptyOK };

// Queues one answer and returns at once; it must be called before the procedure that opens the
// window, because that call does not return until the window has ended. The typed text is copied
// into the handler, but the picture's name is kept as a pointer, so the caller's string must live
// until the window has been answered.
void AnswerPasswordWindow(Answer how, const std::string& typed, const char* picture = nullptr) {
    AnswerNextWait([=](QWidget* waiting, WindowRef window) {
        if (picture != nullptr) {
            EXPECT_NE(SaveWindowPicture(window, picture), "");
        }
        // Among the password window's controls, 4 is the password field, 8 Cancel and 9 OK.
        QWidget* field = Widget(window, kPasswordControlSignature, 4);
        switch (how) {
        case Answer::Type:
            QTest::keyClicks(field, QString::fromStdString(typed));
            QTest::keyClick(field, Qt::Key_Return);
            break;
        // Text is typed before Cancel so that a window which handed back its field on cancelling
        // would be caught: the caller's "untouched" would turn into "never sent".
        case Answer::Cancel:
            QTest::keyClicks(field, "never sent");
            Click(window, kPasswordControlSignature, 8);
            break;
        case Answer::Escape:
            QTest::keyClick(field, Qt::Key_Escape);
            break;
        // Closes the widget itself, as the desktop's close button would, without going through a
        // control of the window.
        case Answer::Close:
            waiting->close();
            break;
        // OK with an empty field is still an answer: the caller gets true and an empty password,
        // which replaces what its string held.
        case Answer::EmptyOK:
            Click(window, kPasswordControlSignature, 9);
            break;
        }
    });
}

// Gives each test preferences, button shortcuts, icons and the installed prompt windows, and takes
// them down again afterwards. A test queues its answers first and then calls the asking procedure,
// which runs the window and the queued answer before it returns.
class PromptWindowsTest : public BundleTablesTest {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so a test does not start with
    // half of its supports missing.
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(StartButtonShortcuts(code), noErr);
        ASSERT_EQ(IconCacheStartup(code), noErr);
        ASSERT_EQ(LoadIconRegistry(code), noErr);
        // The call reports through two channels: it must return noErr and still leave -93 in the
        // code, which was 0 before the startups.
        ASSERT_EQ(PromptWindowsStartup(code), noErr);
        EXPECT_EQ(code, -93);
    }
    void TearDown() override {
        // An answer left over means that a window the test expected did not come. The check is not
        // fatal, so the cleaning goes on, and the leftover is dropped before it can answer a
        // window of the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        // The prompt procedures are taken out first, so none is still installed once the icons and
        // preferences are released. The releases then run in the reverse order of SetUp.
        SetFTPPromptWindows({});
        SetSSHPromptWindows({});
        SetHTTPPasswordWindow(nullptr);
        SetOverwriteQuestion(nullptr);
        ReleaseIconRegistry();
        IconCacheShutdown();
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
};

// Every way of ending every kind of password window, through the procedures
// the sessions call.
TEST_F(PromptWindowsTest, EachPasswordWindowAnswersOKAndEveryWayOfCancelling) {
    using Ask = std::function<Boolean(SafeString&)>;
    // The name serves twice: in the picture's file name and in the message of a failed check.
    struct Kind {
        const char* name;
        Ask ask;
    } kinds[] = {
        {"ftp-password",
         [](SafeString& out) {
             return AskFTPPassword(String255("ftp.example:2121"), String255("ann"), out);
         }},
        {"ftp-account",
         [](SafeString& out) { return AskFTPAccount(String255("ftp.example"), String255("ann"), out); }},
        {"ssh-password",
         [](SafeString& out) { return AskSSHPassword(String255("ssh.example"), String255("bo"), out); }},
        {"key-passphrase",
         [](SafeString& out) { return AskKeyPassphrase(String255("/home/bo/.ssh/id_ed25519"), out); }},
        {"unknown-prompt",
         [](SafeString& out) {
             // This window takes the prompt's own words in place of a host and an account.
             return RunUnknownPasswordWindow(String255("(bo@ssh.example) Verification code: "), out);
         }},
    };
    // The output starts as "untouched", so that word in the result column means the call did not
    // write to it. The typed text holds a space, quotes and a dollar sign, and must come back
    // unaltered.
    struct Case {
        Answer how;
        Boolean answered;
        const char* result; // the output afterwards
    } cases[] = {
        {Answer::Type, true, "s3cret \"$x\""}, {Answer::EmptyOK, true, ""},
        {Answer::Cancel, false, "untouched"},  {Answer::Escape, false, "untouched"},
        {Answer::Close, false, "untouched"},
    };
    // Five kinds times five endings make 25 windows, one after the other.
    for (const Kind& kind : kinds) {
        for (const Case& c : cases) {
            const std::string picture = std::string("prompt-") + kind.name;
            // The picture is asked for in the typing case alone, giving one for each kind, such as
            // "prompt-ftp-password". It is taken before the typing, so it shows the window as it
            // opened.
            AnswerPasswordWindow(c.how, "s3cret \"$x\"", c.how == Answer::Type ? picture.c_str() : nullptr);
            String255 out("untouched");
            EXPECT_EQ(kind.ask(out), c.answered) << kind.name << " " << int(c.how);
            EXPECT_EQ(out.Str(), c.result) << kind.name << " " << int(c.how);
        }
    }
}

TEST_F(PromptWindowsTest, TheHTTPWindowTakesUserAndPasswordAndShowsRealmAndServer) {
    std::string message;
    // Capturing by reference is sound here because the window runs inside the
    // RunHTTPPasswordWindow call below, while the locals are alive.
    AnswerNextWait([&](QWidget*, WindowRef window) {
        message = qobject_cast<QLabel*>(Widget(window, kPasswordControlSignature, 1))->text().toStdString();
        QWidget* user = Widget(window, kPasswordControlSignature, 3);
        EXPECT_EQ(Focus(window), Control(window, kPasswordControlSignature, 3)) << "the user field is empty";
        QTest::keyClicks(user, "carol");
        QTest::keyClick(user, Qt::Key_Tab);
        QTest::keyClicks(Widget(window, kPasswordControlSignature, 4), "pw");
        EXPECT_NE(SaveWindowPicture(window, "prompt-http-password"), "");
        QTest::keyClick(Widget(window, kPasswordControlSignature, 4), Qt::Key_Return);
    });
    String255 user, password;
    EXPECT_TRUE(RunHTTPPasswordWindow(kProtocolHTTPS, String255("Staff only"), String255("web.example"), user,
                                      password));
    EXPECT_EQ(user.Str(), "carol");
    EXPECT_EQ(password.Str(), "pw");
    // The message names the realm first, in curly quotes, and then the server. The protocol passed
    // in does not appear in it.
    EXPECT_EQ(message, "Enter your name and password for “Staff only” on web.example.");

    // Given texts fill the fields; Cancel gives nothing back.
    AnswerNextWait([&](QWidget*, WindowRef window) {
        String255 shown;
        GetControlTextString(Control(window, kPasswordControlSignature, 3), shown);
        EXPECT_EQ(shown.Str(), "dave");
        // With a user name already filled in, typing starts in the password field, even though the
        // caller also passed a password.
        EXPECT_EQ(Focus(window), Control(window, kPasswordControlSignature, 4));
        Click(window, kPasswordControlSignature, 8);
    });
    // Set before the call, since these strings are both input and output. "old" must outlast the
    // Cancel.
    user = "dave";
    password = "old";
    EXPECT_FALSE(
        RunHTTPPasswordWindow(kProtocolHTTP, String255("r"), String255("web.example"), user, password));
    EXPECT_EQ(password.Str(), "old");
}

// Without a keyring the password can only be typed: the box and the lock
// are off, and a line says why.
TEST_F(PromptWindowsTest, WithoutAKeyringTheBoxIsDisabledAndSaysWhy) {
    // Turned on beforehand so that the two checks mean something: the box must show 0 although the
    // preference is true, and the preference must still be true after OK.
    SetPrefBoolean(String255("DEFAULT"), String255("AddToKeychain"), true);
    AnswerNextWait([&](QWidget*, WindowRef window) {
        EXPECT_FALSE(IsControlEnabled(Control(window, kPasswordControlSignature, 6)));
        EXPECT_EQ(GetControlValue(Control(window, kPasswordControlSignature, 6)), 0);
        EXPECT_FALSE(IsControlEnabled(Control(window, kPasswordControlSignature, 5)));
        // Latent visibility is the view's own setting, whether or not the views around it are
        // showing.
        EXPECT_TRUE(HIViewIsLatentlyVisible(Control(window, kPasswordControlSignature, 7)));
        EXPECT_NE(SaveWindowPicture(window, "prompt-password-no-keyring"), "");
        QTest::keyClicks(Widget(window, kPasswordControlSignature, 4), "typed");
        QTest::keyClick(Widget(window, kPasswordControlSignature, 4), Qt::Key_Return);
    });
    String255 password;
    EXPECT_TRUE(AskSSHPassword(String255("ssh.example"), String255("bo"), password));
    EXPECT_EQ(password.Str(), "typed");
    EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("AddToKeychain")))
        << "the user's choice stays for a session that has a keyring";
}

// Whatever the message's length, the fields start 4 points below it and the
// window ends with them.
TEST_F(PromptWindowsTest, TheFieldsFollowTheMessageWhateverItsLength) {
    // Each word adds nine characters with its space, so the messages are 9, 108 and 540 characters
    // long.
    for (size_t words : {1u, 12u, 60u}) {
        std::string message;
        for (size_t i = 0; i < words; ++i)
            message += "password ";
        // Built directly and not through an asking procedure, so nothing waits and no answer is
        // queued. The test must end the window itself with Destroy.
        auto* window = new InternetPasswordWindow;
        ASSERT_EQ(window->InitInternetPasswordWindow(String255("Password"), String2502(message), 'ftp ',
                                                     String255("h"), String255("u")),
                  noErr);
        WindowRef w = window->GetWindow();
        // Measured before Show, so initialization alone must have laid the window out for its
        // message.
        HIRect text = Frame(w, kPasswordControlSignature, 1);
        HIRect pane = Frame(w, kPasswordControlSignature, 2);
        // For example, a message at y 20 with a height of 16 puts the pane at 40.
        EXPECT_EQ(pane.origin.y, text.origin.y + text.size.height + 4) << words;
        HISize content = window->GetContentSize();
        // The pane's right and bottom edges are the window's edges; a margin added outside the
        // pane would break both checks.
        EXPECT_EQ(content.width, pane.origin.x + pane.size.width) << words;
        EXPECT_EQ(content.height, pane.origin.y + pane.size.height) << words;
        if (words == 60) {
            EXPECT_GT(text.size.height, 40) << "a long message takes several lines";
            window->Show();
            EXPECT_NE(SaveWindowPicture(w, "prompt-password-long-message"), "");
        }
        window->Destroy();
    }
}

// The password window asked from a session's cooperative thread while the
// main loop goes on.
struct ThreadAsk {
    // Lives on the test's stack while the thread writes to it, so the test has to wait for
    // "returned". Cooperative threads change over only when one yields, so these plain fields need
    // no lock.
    Boolean answered = false;
    String255 password;
    bool returned = false;
};

void* AskOnThread(void* data) {
    auto* ask = static_cast<ThreadAsk*>(data);
    ask->answered = AskFTPPassword(String255("ftp.example"), String255("ann"), ask->password);
    // Set last, so a test that sees it finds the answer and the password complete.
    ask->returned = true;
    return nullptr;
}

TEST_F(PromptWindowsTest, AskedFromACooperativeThreadTheWindowRunsOnTheMainFiber) {
    // Queued before the thread exists, since the window may come up during the first yield.
    AnswerPasswordWindow(Answer::Type, "from thread");
    ThreadAsk ask;
    ThreadID thread = kNoThreadID;
    // The new thread is only made ready here; it first runs when the test yields in the loop
    // below.
    ASSERT_EQ(NewThread(kCooperativeThread, AskOnThread, &ask, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    // Each pass gives the thread a turn and then the main event loop, which has to run for the
    // window to be answered. The limit makes a stuck window fail the test instead of hanging it:
    // 100000 passes of up to 1 ms of waiting come to about 100 seconds.
    for (int i = 0; i < 100000 && !ask.returned; ++i) {
        YieldToAnyThread();
        RunCurrentEventLoop(0.001);
    }
    ASSERT_TRUE(ask.returned);
    EXPECT_TRUE(ask.answered);
    EXPECT_EQ(ask.password.Str(), "from thread");
}

// --- Overwrite windows -------------------------------------------------------------

TEST_F(PromptWindowsTest, OverwriteWindowsAnswerTheirButtonsAndKeepApplyToAll) {
    // A button's number is not the choice it makes: resume is button 2 in "Resume File" but 3 in
    // "Merge Folder", and both give kOverwriteChoiceResume.
    struct Case {
        const char* window;
        SInt32 button; // 'Over' n; 0 closes the window from the desktop
        bool tickAll;
        SInt32 choice;
    } cases[] = {
        {"Resume File", 1, false, kOverwriteChoiceOverwrite},
        {"Resume File", 2, true, kOverwriteChoiceResume},
        {"Resume File", 4, false, kOverwriteChoiceSkip},
        {"Overwrite File", 1, true, kOverwriteChoiceOverwrite},
        {"Overwrite File", 0, false, kOverwriteChoiceNone},
        {"Merge Folder", 3, true, kOverwriteChoiceResume},
        {"Merge Folder", 1, false, kOverwriteChoiceOverwrite},
    };
    for (const Case& c : cases) {
        std::string message;
        AnswerNextWait([&](QWidget* waiting, WindowRef window) {
            message =
                qobject_cast<QLabel*>(Widget(window, kOverwriteControlSignature, 6))->text().toStdString();
            // Nothing is known of the copies here: their lines are not shown.
            if (QWidget* line = Widget(window, kOverwriteControlSignature, 7)) {
                EXPECT_FALSE(line->isVisible());
            }
            // A click flips the box, so this relies on it starting off in each window. The third
            // case shows that it does: the second left the preference true, yet without a click
            // the third must end with false.
            if (c.tickAll)
                Click(window, kOverwriteControlSignature, 5);
            if (c.button == 1 || c.button == 3) { // once per window kind, with the choice made
                EXPECT_NE(SaveWindowPicture(window, (std::string("prompt-") + c.window).c_str()), "");
            }
            if (c.button == 0)
                waiting->close();
            else
                Click(window, kOverwriteControlSignature, c.button);
        });
        SInt32 choice = -1, folderChoice = -1;
        // Starts as the opposite of what is expected, so a call that did not write it would fail
        // the check below.
        Boolean all = !c.tickAll;
        // True says that the window could be run, not that a button was chosen: it also holds when
        // the window is closed, and the choice is then kOverwriteChoiceNone.
        ASSERT_TRUE(RunOverwriteWindow(String255(c.window), String255("report \"final\".pdf"), &choice,
                                       &folderChoice, &all));
        EXPECT_EQ(choice, c.choice) << c.window << " " << c.button;
        EXPECT_EQ(folderChoice, c.choice);
        EXPECT_EQ(all, c.tickAll);
        // The box's state is written to the preference even when the window is closed without a
        // choice: the "Overwrite File" case that does so turns the true left by the case before it
        // into false.
        EXPECT_EQ(GetPrefBoolean(String255("DEFAULT"), String255("OverwriteApplyToAll")), c.tickAll);
        // The file name goes into the message as it is; its own straight quotes stand inside the
        // message's curly ones.
        EXPECT_NE(message.find("“report \"final\".pdf”"), std::string::npos) << message;
    }

    // The file-with-folder question has no apply-to-all and leaves the
    // preference alone.
    SetPrefBoolean(String255("DEFAULT"), String255("OverwriteApplyToAll"), true);
    AnswerNextWait([&](QWidget*, WindowRef window) {
        EXPECT_EQ(Control(window, kOverwriteControlSignature, 5), nullptr);
        EXPECT_NE(SaveWindowPicture(window, "prompt-Overwrite File With Folder"), "");
        // Sent to the window and not to a control in it. Escape counts as skipping the file here.
        QTest::keyClick(WindowWidgetOf(window), Qt::Key_Escape);
    });
    SInt32 choice = -1;
    EXPECT_TRUE(AskOverwriteFileWithFolder(String255("photos"), choice));
    EXPECT_EQ(choice, kOverwriteChoiceSkip);
    EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("OverwriteApplyToAll")));

    // A window that cannot be made: false, the outputs untouched.
    choice = -1;
    Boolean all = true;
    EXPECT_FALSE(RunOverwriteWindow(String255("No Such Window"), String255("x"), &choice, nullptr, &all));
    EXPECT_EQ(choice, -1);
    EXPECT_TRUE(all);
}

// An upload over an existing server copy: the question shows both copies'
// sizes and dates, offers resume only over a copy that can be the file's
// start, and Return overwrites (the one answer sure to leave the file whole).
TEST_F(PromptWindowsTest, TheUploadQuestionShowsBothCopiesAndReturnOverwrites) {
    // 2025-06-01 12:34:56 UTC, in seconds since 2001.
    const double local = 770560496.0;
    // Both cases use the same sizes, so the server copy's date alone decides whether resume is
    // offered: ten minutes after the local file's change it is, one day before it is not.
    const struct {
        const char* what;
        double serverDate;
        bool resumeOffered;
        const char* picture;
    } cases[] = {
        {"a shorter copy written after the file's change", local + 600, true, "overwrite-question-resumable"},
        {"a shorter copy older than the file's change", local - 86400, false, "overwrite-question"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string serverLine, localLine;
        bool resumeShown = false, darkTaken = false;
        AnswerNextWait([&](QWidget* waiting, WindowRef window) {
            serverLine =
                qobject_cast<QLabel*>(Widget(window, kOverwriteControlSignature, 7))->text().toStdString();
            localLine =
                qobject_cast<QLabel*>(Widget(window, kOverwriteControlSignature, 8))->text().toStdString();
            // When resume is not offered, its button is missing from the window altogether, so the
            // lookup gives null.
            resumeShown = Control(window, kOverwriteControlSignature, 2) != nullptr;
            EXPECT_NE(SaveWindowPicture(window, (std::string(c.picture) + "-light").c_str()), "");
            const QPalette before = QApplication::palette();
            // The palette is changed while the window is open, so the picture shows whether it
            // takes on new colours at run time. The posted events must be handled first, or the
            // picture could still show the old ones.
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(45, 45, 48));
            dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
            dark.setColor(QPalette::Button, QColor(60, 60, 64));
            dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
            QApplication::setPalette(dark);
            SettlePostedEvents();
            darkTaken = true;
            EXPECT_NE(SaveWindowPicture(window, (std::string(c.picture) + "-dark").c_str()), "");
            // Put back before the window is answered, because the palette belongs to the whole
            // application and would otherwise carry over into later windows.
            QApplication::setPalette(before);
            SettlePostedEvents();
            QTest::keyClick(waiting, Qt::Key_Return);
        });
        ProtocolSession session;
        session.overwriteMode = kOverwriteAsk;
        session.url = "fUP ftp://h/report.pdf";
        // The server copy's size and the local file's size come first, then their dates in the
        // same order. The session goes in with kOverwriteAsk, and the answer comes back in its
        // overwriteMode.
        CheckOverwrite(session, 200000, 1000000, c.serverDate, local);
        EXPECT_TRUE(darkTaken);
        EXPECT_EQ(session.overwriteMode, kOverwriteReplace) << "Return overwrites";
        EXPECT_EQ(session.error, noErr);
        EXPECT_EQ(resumeShown, c.resumeOffered);
        const auto when = [](double date) {
            // The dates count seconds from 2001 and Qt counts from 1970, so the constant,
            // 978307200 seconds, is added.
            const QDateTime t =
                QDateTime::fromSecsSinceEpoch(qint64(date + kCFAbsoluteTimeIntervalSince1970));
            // The expected text is made with the running locale and time zone, so the check does
            // not depend on the machine's settings. The time is fixed to 24-hour form; the date
            // and the grouping of digits follow the locale.
            return QLocale().toString(t.date(), QLocale::ShortFormat).toStdString() + " " +
                   t.time().toString(QStringLiteral("HH:mm:ss")).toStdString();
        };
        EXPECT_EQ(serverLine, "On the server: " + QLocale().toString(200000).toStdString() +
                                  " bytes, modified " + when(c.serverDate));
        EXPECT_EQ(localLine, "On this computer: " + QLocale().toString(1000000).toStdString() +
                                 " bytes, modified " + when(local));
    }
    // A server that tells no date.
    EXPECT_EQ(OverwriteFactsLine(String255("On the server: ^1, ^2"), 1, kOverwriteDateUnknown).Str(),
              "On the server: 1 byte, date not known");
}

// A certificate that did not verify is shown whole before anything is
// sent: why, the fingerprint, subject, issuer and dates. Return refuses it
// (trusting takes a deliberate click); a changed certificate is only told of.
TEST_F(PromptWindowsTest, TheCertificateWindowsShowTheCertificateAndReturnRefuses) {
    CertificateQuestion question;
    question.host = "localhost";
    question.port = 2121;
    // Builds "A0:A1:A2" and so on: 32 pairs and 31 colons, 95 characters in all.
    for (int i = 0; i < 32; ++i)
        question.shown.fingerprint += std::string(i ? ":" : "") + "A" + char('0' + i % 10);
    question.shown.subject = "CN=server";
    question.shown.issuer = "CN=server";
    question.shown.validFrom = "2026-12-18 00:00:00 UTC";
    question.shown.validUntil = "2026-12-20 00:00:00 UTC";
    question.reason = "The server's certificate is self-signed: nothing vouches that the server is the one "
                      "asked for.";
    // The label is used without a null check, so ask just for ids that the window at hand has; 10,
    // for instance, is read in the changed-certificate window alone.
    const auto text = [](WindowRef window, SInt32 id) {
        return qobject_cast<QLabel*>(Widget(window, kCertificateControlSignature, id))->text().toStdString();
    };
    const auto pictures = [](WindowRef window, const std::string& name) {
        EXPECT_NE(SaveWindowPicture(window, (name + "-light").c_str()), "");
        const QPalette before = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(60, 60, 64));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        QApplication::setPalette(dark);
        SettlePostedEvents();
        EXPECT_NE(SaveWindowPicture(window, (name + "-dark").c_str()), "");
        QApplication::setPalette(before);
        SettlePostedEvents();
    };
    const std::string fingerprint = question.shown.fingerprint;
    // Sixteen pairs with their colons take 47 characters, so index 47 is the middle colon. The
    // window shows a line break in its place, with 47 characters on either side.
    const std::string twoLines = fingerprint.substr(0, 47) + "\n" + fingerprint.substr(48);

    std::string message, shown, subject, dates;
    AnswerNextWait([&](QWidget* waiting, WindowRef window) {
        message = text(window, 1);
        shown = text(window, 2);
        subject = text(window, 3) + "|" + text(window, 4);
        dates = text(window, 5) + "|" + text(window, 6);
        pictures(window, "certificate-question");
        QTest::keyClick(waiting, Qt::Key_Return);
    });
    EXPECT_FALSE(RunCertificateWindow(question)) << "Return trusts nothing";
    EXPECT_EQ(message,
              "The certificate of \u201Clocalhost:2121\u201D could not be verified. " + question.reason);
    EXPECT_EQ(shown, twoLines);
    EXPECT_EQ(subject, "CN=server|CN=server");
    EXPECT_EQ(dates, "2026-12-18 00:00:00 UTC|2026-12-20 00:00:00 UTC");

    // The same question again, now answered with the button that trusts. The refusal before it
    // must not have changed the outcome.
    AnswerNextWait([&](QWidget*, WindowRef window) { Click(window, kCertificateControlSignature, 9); });
    EXPECT_TRUE(RunCertificateWindow(question)) << "trusted by its button";

    // Another certificate than the one trusted: both fingerprints, no trust.
    question.trustedFingerprint = std::string(fingerprint.rbegin(), fingerprint.rend());
    question.reason.clear();
    std::string trusted;
    // Starts true, so the check at the end fails if the handler did not get as far as looking for
    // the button.
    bool trustOffered = true;
    AnswerNextWait([&](QWidget* waiting, WindowRef window) {
        trusted = text(window, 10);
        shown = text(window, 2);
        trustOffered = Control(window, kCertificateControlSignature, 9) != nullptr;
        pictures(window, "certificate-changed");
        QTest::keyClick(waiting, Qt::Key_Return);
    });
    EXPECT_FALSE(RunCertificateWindow(question));
    // The trusted fingerprint is the shown one reversed, beginning "1A:0A:9A". It keeps the length
    // of 95 and the colon at index 47, so the same split applies.
    EXPECT_EQ(trusted,
              question.trustedFingerprint.substr(0, 47) + "\n" + question.trustedFingerprint.substr(48));
    EXPECT_EQ(shown, twoLines);
    EXPECT_FALSE(trustOffered);
}

// Ctrl shows each button's key, and Ctrl with the key answers the window.
TEST_F(PromptWindowsTest, CtrlAndAButtonsKeyAnswerTheOverwriteWindow) {
    std::string shown;
    AnswerNextWait([&](QWidget*, WindowRef window) {
        QWidget* resume = Widget(window, kOverwriteControlSignature, 2);
        // Control goes down on its own first, because the button's text is read while it is held.
        QTest::keyPress(resume, Qt::Key_Control);
        shown = WithoutMnemonic(qobject_cast<QAbstractButton*>(resume)->text()).toStdString();
        // The event carries the character 0x05, which a keyboard gives for Ctrl+E, E being the
        // fifth letter. Key, text and modifier then agree, as in a real key press.
        QTest::sendKeyEvent(QTest::Click, resume, Qt::Key_E, QString(QChar(0x05)), Qt::ControlModifier);
        QTest::keyRelease(resume, Qt::Key_Control);
    });
    SInt32 choice = 0;
    // Starts true and must come back false, since the box was not ticked.
    Boolean all = true;
    EXPECT_TRUE(AskOverwriteFile(true, String255("a.bin"), choice, all));
    EXPECT_EQ(shown, "Resume (Ctrl+E)");
    EXPECT_EQ(choice, kOverwriteChoiceResume);
    EXPECT_FALSE(all);
}

// The sessions' question: a window closed without an answer is "do not".
TEST_F(PromptWindowsTest, ASessionWhoseQuestionWindowIsClosedStopsAsCancelled) {
    // Closing the window and the skip button end the same way for a session: its mode becomes
    // kOverwriteAbort and its error userCanceledErr. The other two buttons leave the error at
    // noErr.
    struct Case {
        SInt32 button;
        OverwriteMode mode;
        OSStatus error;
    } cases[] = {{0, kOverwriteAbort, userCanceledErr},
                 {4, kOverwriteAbort, userCanceledErr},
                 {1, kOverwriteReplace, noErr},
                 {2, kOverwriteResume, noErr}};
    for (const Case& c : cases) {
        AnswerNextWait([&](QWidget* waiting, WindowRef window) {
            if (c.button == 0)
                waiting->close();
            else
                Click(window, kOverwriteControlSignature, c.button);
        });
        // A new session for each case, so that the error of a cancelled one does not show up in
        // the next.
        ProtocolSession session;
        session.overwriteMode = kOverwriteAsk;
        session.url = "fDN ftp://h/a.bin";
        CheckOverwrite(session, 100, 200);
        EXPECT_EQ(session.overwriteMode, c.mode) << c.button;
        EXPECT_EQ(session.error, c.error) << c.button;
    }
}

} // namespace

namespace {

// Without a display no question can be put: each is answered as nobody
// could answer it (a host key refused, no password), the session ends as
// cancelled, and the program goes on.
TEST(PromptWindowsHeadless, WithoutADisplayAnSSHQuestionIsRefusedAndTheProgramGoesOn) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The child starts the program afresh instead of going on as a copy, since a forked copy would
    // keep the parent's Qt state and display. The variable set before exec selects the headless
    // role during static initialization.
    const pid_t child = fork();
    if (child == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        setenv("PROMPT_WINDOWS_TEST_HEADLESS", "1", 1);
        execl("/proc/self/exe", "headless", nullptr);
        // Reached only if exec fails. _exit keeps the copied process from running the rest of the
        // tests or their cleanup.
        _exit(5);
    }
    // The parent must give up its own writing end, or read would not see the end of the output
    // even after the child has gone.
    close(p[1]);
    std::string out;
    char buffer[256];
    // Reads until 0, the end of the output. An interrupted read is tried again; another error ends
    // the loop, and the checks below judge what has arrived.
    for (ssize_t n; (n = read(p[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            out.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    close(p[0]);
    int status = 0;
    // Waited for after the reading: a child blocked on a full pipe could not end, and both
    // processes would wait for each other.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // (Lines before the last say which alerts could not be shown.)
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "no|<none>|cancelled") << out;
}

// A password question asked for an askpass program that ends while the
// question is open (its ssh was stopped, or gave up) closes by itself, and
// an alert says why; nothing is answered.
TEST_F(PromptWindowsTest, AnSSHQuestionWhoseAskerEndsClosesAndSaysSo) {
    SInt32 code = 0;
    ASSERT_EQ(SSHLauncherStartup(code), noErr);
    const UInt32 id = RegisterSSHSession(String255("h"), 0, String255("u"), String255(""));
    SetSSHSessionProcess(id, getpid());
    // The asker is a child of this process, which is the one registered for the session. It sleeps
    // until killed and does nothing else, so its end is under the test's control.
    const pid_t asker = fork();
    if (asker == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(asker, 0);
    bool asked = false;
    std::string said;
    // The asker goes while the question waits for the user.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        asked = waiting != nullptr;
        // This handler ends the asker but leaves the window unanswered, so the window has to close
        // by its own means for the call below to return.
        kill(asker, SIGKILL);
    });
    // Answers are used in the order they are queued, so this one meets the alert that follows the
    // closed question.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        // In a lambda this leaves just the handler, not the test.
        ASSERT_NE(box, nullptr);
        said = (box->text() + " " + box->informativeText()).toStdString();
        EXPECT_FALSE(SaveWidgetPictures(box, "ssh-question-closed-alert").empty());
        box->accept();
    });
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    AECreateAppleEvent(kSSHPromptEventClass, kSSHPromptEventID, nullptr, 1, 0, &event);
    AECreateAppleEvent(kCoreEventClass, kAEAnswer, nullptr, 1, 0, &reply);
    const std::string prompt = "u@h's password: ";
    AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, prompt.data(), Size(prompt.size()));
    const SInt32 vuid = SInt32(id);
    AEPutParamPtr(&event, kSSHSessionIDParam, typeSInt32, &vuid, 4);
    // The sender is the child and not this process, which makes the child's end the end of the
    // asker.
    const SInt32 sender = asker;
    AEPutAttributePtr(&event, keyOriginalAddressAttr, typeKernelProcessID, &sender, 4);
    // A question that closes by itself is not an error of the handler: it returns noErr, and the
    // missing answer shows as a reply without a direct object.
    EXPECT_EQ(HandleSSHPasswordEvent(&event, &reply, nullptr), noErr);
    char answer[256];
    Size size = 0;
    DescType type;
    EXPECT_NE(AEGetParamPtr(&reply, keyDirectObject, typeUTF8Text, &type, answer, sizeof answer, &size),
              noErr);
    EXPECT_TRUE(asked);
    // The alert quotes the prompt without its trailing space.
    EXPECT_NE(said.find("“u@h's password:”"), std::string::npos) << said;
    EXPECT_NE(said.find("has ended"), std::string::npos) << said;
    AEDisposeDesc(&event);
    AEDisposeDesc(&reply);
    // The test collects the killed child only here, after the question has closed, so the question
    // must notice the asker's end without relying on this wait.
    waitpid(asker, nullptr, 0);
    // The session is removed while the launcher is still running, then the launcher is shut down,
    // which undoes the test's own setup in reverse.
    RemoveSSHSession(id);
    SSHLauncherShutdown();
}

} // namespace
