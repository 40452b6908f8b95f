// The replace-or-resume question answered as a user answers it: each of its
// six windows with its buttons, the apply-to-all box only where offered, the
// Ctrl keys, the desktop's button order and what screen readers hear.
#include "transfers/AskReplaceWindow.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Mnemonics.h"
#include "toolkit/MyButtonShortcuts.h"
#include "toolkit/WindowTestBundle.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace {

// The status is ignored and control starts as null, so an id the window lacks comes back as null.
// The tests use that to tell whether the Resume button or the box is there.
ControlRef Control(WindowRef window, SInt32 id) {
    ControlID cid{kAskReplaceControlSignature, id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return control;
}

// Gives null when the control's widget is no button. Callers use the result at once, so they ask
// only for ids the window under test has.
QAbstractButton* Button(WindowRef window, SInt32 id) {
    return qobject_cast<QAbstractButton*>(ControlWidgetOf(Control(window, id)));
}

// Reads the text of control 6, the one Setup fills. Without a label there it yields an empty
// string, so the searches for the names fail as ordinary expectations.
std::string Message(WindowRef window) {
    auto* label = qobject_cast<QLabel*>(ControlWidgetOf(Control(window, 6)));
    return label == nullptr ? "" : label->text().toStdString();
}

HIRect Frame(WindowRef window, SInt32 id) {
    HIRect frame{};
    HIViewGetFrame(Control(window, id), &frame);
    return frame;
}

// The buttons in the order Tab reaches them, from the window's start.
std::vector<SInt32> TabOrder(WindowRef window) {
    std::vector<SInt32> ids;
    // Qt's focus chain is a ring, so the walk starts after the window's own widget and stops on
    // coming back to it. Widgets other than buttons 1 to 4 are passed over, which keeps the box
    // out of the list.
    QWidget* top = WindowWidgetOf(window);
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain())
        for (SInt32 id : {1, 2, 3, 4})
            if (Control(window, id) != nullptr && w == ControlWidgetOf(Control(window, id)))
                ids.push_back(id);
    return ids;
}

// The same buttons from left to right as the user sees them.
std::vector<SInt32> SeenOrder(WindowRef window) {
    std::vector<SInt32> ids;
    for (SInt32 id : {1, 2, 3, 4})
        if (Control(window, id) != nullptr)
            ids.push_back(id);
    // Sorted by left edge alone, so the result is comparable with TabOrder as long as the buttons
    // stand in one row.
    std::sort(ids.begin(), ids.end(),
              [&](SInt32 a, SInt32 b) { return Frame(window, a).origin.x < Frame(window, b).origin.x; });
    return ids;
}

// Gives each test a fresh copy of the nib and started button shortcuts, and checks afterwards that
// every planned answer was used.
class AskReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string bundle = vltest::WindowTestBundle();
        // Copied anew for each test, overwriting what is there, because one test deletes the file
        // from the bundle.
        std::filesystem::copy_file(
            std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/Resume.nib.xml",
            bundle + "/Resume.nib.xml", std::filesystem::copy_options::overwrite_existing);
        UseTestAppearance();
        SInt32 code = 0;
        ASSERT_EQ(StartButtonShortcuts(code), noErr);
    }
    void TearDown() override {
        // An answer still pending means that a window the test expected never waited. It is
        // cleared next so that it cannot answer a question of a later test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        UseTestAppearance();
    }
};

// Every window, every button, the box where it is offered; the window closed
// from the desktop or by Escape skips.
TEST_F(AskReplaceTest, EachOfTheSixWindowsAnswersItsButtons) {
    enum How { ClickIt, Escape, CloseIt };
    // One question and its expected outcome: the first three fields go to RunAskReplace, window is
    // the nib name they must select, and mode and all are what must come back.
    struct Case {
        Boolean resumable, isFolder, offered;
        const char* window;
        How how;
        // Zero in the rows that use Escape or close the window, where no button is clicked.
        SInt32 button; // 'Resu' n clicked
        bool tick;
        DownloadOverwriteMode mode;
        Boolean all;
    } cases[] = {
        {false, false, false, "ReplaceFile", ClickIt, 2, false, kDownloadReplace, false},
        {false, false, false, "ReplaceFile", ClickIt, 3, false, kDownloadAlongside, false},
        {false, false, true, "ReplaceFileApplyToAll", ClickIt, 1, true, kDownloadSkip, true},
        {false, false, true, "ReplaceFileApplyToAll", ClickIt, 3, false, kDownloadAlongside, false},
        {true, false, false, "ResumeFile", ClickIt, 4, false, kDownloadResume, false},
        {true, false, false, "ResumeFile", Escape, 0, false, kDownloadSkip, false},
        {true, false, true, "ResumeFileApplyToAll", ClickIt, 4, true, kDownloadResume, true},
        {true, false, true, "ResumeFileApplyToAll", ClickIt, 2, true, kDownloadReplace, true},
        // A folder is never resumed: no Resume button, also when resumable.
        {true, true, false, "ReplaceFolder", ClickIt, 2, false, kDownloadReplace, false},
        {false, true, false, "ReplaceFolder", CloseIt, 0, false, kDownloadSkip, false},
        {false, true, true, "ReplaceFolderApplyToAll", ClickIt, 3, true, kDownloadAlongside, true},
        {false, true, true, "ReplaceFolderApplyToAll", CloseIt, 0, true, kDownloadSkip, true},
    };
    // Names of the windows already saved as pictures. The twelve cases use each window twice, so
    // only the first visit saves one and the set ends with six names.
    std::set<std::string> pictured;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.button));
        String255 name;
        AskReplaceWindowName(c.resumable, c.isFolder, c.offered, name);
        EXPECT_EQ(name.Str(), c.window);
        std::string message;
        bool hasBox = false, hasResume = false;
        // Registered before RunAskReplace, which does not return until the question is answered.
        // The lambda runs while the window waits and copies out what it sees, since the window is
        // destroyed by the time the expectations below run.
        AnswerNextWait([&](QWidget* waiting, WindowRef window) {
            message = Message(window);
            hasBox = Control(window, 5) != nullptr;
            hasResume = Control(window, 4) != nullptr;
            // Ticked before the answer, because GetResult reads the box as it stands when the
            // modal run ends. The last case shows that closing keeps the tick: mode is skip, yet
            // all is true.
            if (c.tick)
                Button(window, 5)->click();
            if (pictured.insert(c.window).second) {
                EXPECT_NE(SaveWindowPicture(window, (std::string("ask-replace-") + c.window).c_str()), "");
            }
            switch (c.how) {
            case ClickIt:
                Button(window, c.button)->click();
                break;
            case Escape:
                QTest::keyClick(WindowWidgetOf(window), Qt::Key_Escape);
                break;
            case CloseIt:
                waiting->close();
                break;
            }
        });
        DownloadOverwriteMode mode = 0;
        // Starts as the opposite of the expected value, and mode as 0, which is no valid mode, so
        // an output that was never written fails the comparison.
        Boolean all = !c.all;
        // Each name contains the marker of the other one. If the filled text were scanned again,
        // "^2" in the file name would turn into the folder name, or "^1" in the folder name into
        // the file name.
        ASSERT_EQ(RunAskReplace(String255("report ^2 \"final\".pdf"), String255("Down^1loads"), c.resumable,
                                c.isFolder, c.offered, mode, all),
                  noErr);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(all, c.all);
        EXPECT_EQ(hasBox, bool(c.offered));
        EXPECT_EQ(hasResume, c.resumable && !c.isFolder);
        // Each marker is filled once, whatever the other name holds.
        EXPECT_NE(message.find("“report ^2 \"final\".pdf”"), std::string::npos) << message;
        EXPECT_NE(message.find("“Down^1loads”"), std::string::npos) << message;
    }
    EXPECT_EQ(pictured.size(), 6u);
}

// Ctrl shows each button's key; Ctrl with a key ticks the box or answers.
// The window made room for those titles before it opened: holding Ctrl
// cuts none and moves no button.
TEST_F(AskReplaceTest, CtrlShowsTheKeysAndCtrlWithAKeyAnswers) {
    std::string shownWithCtrl, shownAfter;
    std::vector<std::string> cut;
    std::vector<HIRect> opened, held;
    AnswerNextWait([&](QWidget*, WindowRef window) {
        QWidget* widget = WindowWidgetOf(window);
        // Frames are taken before Ctrl goes down, to be compared with those taken while it is
        // held.
        for (SInt32 id : {1, 2, 3, 4, 5})
            opened.push_back(Frame(window, id));
        QTest::keyPress(widget, Qt::Key_Control);
        for (SInt32 id : {1, 2, 3, 4, 5}) {
            held.push_back(Frame(window, id));
            QAbstractButton* button = Button(window, id);
            QString title = WithoutMnemonic(button->text());
            // The title without its mnemonic mark must fit the button's width with 8 pixels to
            // spare; a title that does not is collected by name, so a failure shows which one was
            // cut.
            if (button->fontMetrics().horizontalAdvance(title) + 8 > button->width())
                cut.push_back(title.toStdString());
        }
        shownWithCtrl = WithoutMnemonic(Button(window, 3)->text()).toStdString();
        // Ctrl+A only ticks the box and the question stays open, which the later steps depend on.
        // The character passed along is the control code of the letter: 0x01 for A, and 0x0b for
        // K, the eleventh letter.
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_A, QString(QChar(0x01)), Qt::ControlModifier);
        QTest::keyRelease(widget, Qt::Key_Control);
        shownAfter = WithoutMnemonic(Button(window, 3)->text()).toStdString();
        // Ctrl is pressed a second time because the release above was needed to see the plain
        // title return. Ctrl+K then gives the answer, alongside.
        QTest::keyPress(widget, Qt::Key_Control);
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_K, QString(QChar(0x0b)), Qt::ControlModifier);
        QTest::keyRelease(widget, Qt::Key_Control);
    });
    DownloadOverwriteMode mode = 0;
    Boolean all = false;
    // A resumable file with the box offered is the combination whose window has all five controls,
    // which the loops over 1 to 5 need.
    ASSERT_EQ(RunAskReplace(String255("a.bin"), String255("Downloads"), true, false, true, mode, all), noErr);
    EXPECT_EQ(shownWithCtrl, "Keep Both (Ctrl+K)");
    EXPECT_EQ(shownAfter, "Keep Both");
    EXPECT_EQ(cut, std::vector<std::string>{});
    // Asserted, not just expected, because the loop indexes both lists by the size of one.
    ASSERT_EQ(held.size(), opened.size());
    for (size_t i = 0; i < held.size(); i++)
        EXPECT_TRUE(CGRectEqualToRect(held[i], opened[i])) << "control " << i + 1 << " moved";
    EXPECT_EQ(mode, kDownloadAlongside);
    EXPECT_TRUE(all);
}

// Skip and the answering button stand where the desktop puts a dialog's
// cancel and default buttons; every control is heard by its title, and the
// Alt keys of one window differ.
TEST_F(AskReplaceTest, ButtonsFollowTheDesktopsOrderAndAreHeardByTheirTitles) {
    // The two layouts are opposites: with GNOME's the answering button stands to the right of
    // Skip, with KDE's to the left.
    const struct {
        int layout;
        bool answerRight;
    } layouts[] = {{QDialogButtonBox::GnomeLayout, true}, {QDialogButtonBox::KdeLayout, false}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.layout);
        // Set before the questions run, so that both windows are built with this layout.
        UseTestButtonLayout(l.layout);
        bool replaceRight = false, resumeRight = false;
        std::vector<SInt32> tabbed, seen;
        QWidget* firstFocus = nullptr;
        QWidget* resume = nullptr;
        std::vector<std::string> heard;
        QString keys;
        AnswerNextWait([&](QWidget*, WindowRef window) {
            resumeRight = Frame(window, 4).origin.x > Frame(window, 1).origin.x;
            // Tab runs as the buttons stand; the window opens on its default
            // button, not on the box above the buttons.
            tabbed = TabOrder(window);
            seen = SeenOrder(window);
            firstFocus = WindowWidgetOf(window)->focusWidget();
            resume = Button(window, 4);
            for (SInt32 id : {1, 2, 3, 4, 5}) {
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Button(window, id));
                heard.push_back(a == nullptr ? "" : a->text(QAccessible::Name).toStdString());
                // Collects the Alt letters of the four buttons into one string, checked for length
                // and repeats below.
                if (id <= 4)
                    keys += MnemonicOf(Button(window, id)->text());
            }
            if (l.layout == QDialogButtonBox::KdeLayout) {
                EXPECT_NE(SaveWindowPicture(window, "ask-replace-ResumeFileApplyToAll-kde"), "");
            }
            // Skip serves only to end the question; this test does not look at the mode.
            Button(window, 1)->click();
        });
        // Queued behind the first answer, so it meets the second question, the plain "ReplaceFile"
        // window, where Replace is the answering button in place of Resume.
        AnswerNextWait([&](QWidget*, WindowRef window) {
            replaceRight = Frame(window, 2).origin.x > Frame(window, 1).origin.x;
            Button(window, 1)->click();
        });
        DownloadOverwriteMode mode = 0;
        Boolean all = false;
        ASSERT_EQ(RunAskReplace(String255("a"), String255("b"), true, false, true, mode, all), noErr);
        ASSERT_EQ(RunAskReplace(String255("a"), String255("b"), false, false, false, mode, all), noErr);
        EXPECT_EQ(resumeRight, l.answerRight);
        EXPECT_EQ(replaceRight, l.answerRight);
        EXPECT_EQ(tabbed, seen);
        // Both are pointers saved while the window was open. It is gone by now, so they are only
        // compared and must not be dereferenced.
        EXPECT_EQ(firstFocus, resume);
        EXPECT_EQ(heard,
                  (std::vector<std::string>{"Skip", "Replace", "Keep Both", "Resume", "Apply to All"}));
        // Four buttons must give four letters. The loop then expects each letter once, so two
        // buttons sharing one fail twice, once for each occurrence.
        ASSERT_EQ(keys.size(), 4) << keys.toStdString();
        for (QChar k : keys)
            EXPECT_EQ(keys.count(k), 1) << keys.toStdString();
    }
}

// A window that cannot be made answers its status and nothing else.
TEST_F(AskReplaceTest, AQuestionWhoseWindowCannotBeMadeAnswersItsStatus) {
    // Without the nib CreateFromNib fails, so Setup returns before any modal run and no answer
    // needs to be queued.
    std::filesystem::remove(vltest::WindowTestBundle() + "/Resume.nib.xml");
    // 77 is no valid mode and all starts as true, so a write to either output on the failure path
    // would probably show. RunAskReplace returns before GetResult, which is the only place that
    // sets them.
    DownloadOverwriteMode mode = 77;
    Boolean all = true;
    EXPECT_NE(RunAskReplace(String255("a"), String255("b"), false, false, true, mode, all), noErr);
    EXPECT_EQ(mode, 77);
    EXPECT_TRUE(all);
}

} // namespace
