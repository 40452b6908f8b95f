// The transcript window: the log's tail on first showing, appends while it
// is open, nothing while it is closed, a flood kept within bounds, Find,
// Save, and pictures in a light and a dark palette.
#include "VarnlodeKit/Transcript.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "core/TranscriptSink.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The caller owns the string and has to release it.
CFStringRef CF(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingUTF8, false);
}

// The string can be released right after the call because the window has made its own copy of the
// characters.
void Append(const std::string& text) {
    CFStringRef s = CF(text);
    TranscriptDidAppendString(s);
    CFRelease(s);
}

// Visibility counts as well as the name: a closed window stays among the top-level widgets until
// its deferred deletion, and a test must not be given that one.
QWidget* Window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Transcript" && w->isVisible())
            return w;
    return nullptr;
}

QPlainTextEdit* View() {
    QWidget* w = Window();
    return w != nullptr ? w->findChild<QPlainTextEdit*>() : nullptr;
}

// Gives each test a new folder and an empty log whose descriptor the window reads. The test plays
// the main program's part: it writes the log through that descriptor and passes appended text
// separately.
class TranscriptWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        folder = vltest::MakeTempFolder("transcript");
        logPath = folder + "/Varnlode Transcript.log";
        // Open for both directions, since WriteLog writes and the window reads through the same
        // descriptor.
        log = open(logPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(log, 0);
        TranscriptSetFileDescriptor(log);
    }
    void TearDown() override {
        // The transcript object outlives the test. A window left open would be reused by the next
        // test, which would then see this one's text instead of its own log.
        TranscriptCloseWindow();
        QApplication::processEvents();
        // Taken back before the file is closed, so that no later showing reads from a number that
        // is closed or given to another file.
        TranscriptSetFileDescriptor(-1);
        close(log);
        vltest::RemoveTree(folder);
    }
    // Writes at the descriptor's own offset, as the main program does. Text written here doesn't
    // reach an open window; only Append does that.
    void WriteLog(const std::string& bytes) {
        ASSERT_EQ(write(log, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string folder, logPath;
    int log = -1;
};

// Keeps apart the two ways by which text arrives: the log is read when a window is built, and
// appends count only while it is open.
TEST_F(TranscriptWindowTest, FirstShowingReadsTheLogsTailThenAppendsFollowUntilItCloses) {
    EXPECT_FALSE(TranscriptIsWindowVisible());
    Append("dropped while closed\r");
    WriteLog("220 (vsFTPd 3.0.3)\rUSER vltest\r331 Please specify the password.\rPASS *****\r");
    TranscriptShowWindow();
    EXPECT_TRUE(TranscriptIsWindowVisible());
    EXPECT_EQ(TranscriptCopyWindowText(),
              "220 (vsFTPd 3.0.3)\nUSER vltest\n331 Please specify the password.\nPASS *****\n");
    // The core's view of the window is the same.
    EXPECT_TRUE(IsTranscriptWindowVisible());
    EXPECT_EQ(TranscriptWindowText(), TranscriptCopyWindowText());

    // Appends land at the end, and the view follows them there.
    for (int i = 0; i < 200; ++i)
        Append("230 Login successful. " + std::to_string(i) + "\r\n");
    QApplication::processEvents();
    QScrollBar* bar = View()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_NE(TranscriptCopyWindowText().find("230 Login successful. 199\n"), std::string::npos);

    // A second showing brings it forward without reading the log again.
    WriteLog("more in the file\r");
    // The window exists, so the showing skips ReadLogTail; the line written to the log just before
    // must therefore be absent.
    TranscriptShowWindow();
    EXPECT_EQ(TranscriptCopyWindowText().find("more in the file"), std::string::npos);

    // Closed: appends are dropped; shown again: the log's tail, all of it.
    TranscriptCloseWindow();
    EXPECT_FALSE(TranscriptIsWindowVisible());
    Append("not shown\r");
    // Follows the close with no event processing between them, so it relies on closeEvent having
    // cleared the pointer by itself.
    TranscriptShowWindow();
    const std::string text = TranscriptCopyWindowText();
    // This text was passed as an append and not written to the log, so a new window has no source
    // for it.
    EXPECT_EQ(text.find("not shown"), std::string::npos);
    EXPECT_NE(text.find("more in the file\n"), std::string::npos);
}

// The two lengths lie on either side of the limit: 131,072 bytes fit whole, and one byte more
// brings the notices with offset 1.
TEST_F(TranscriptWindowTest, ALongLogShowsItsLast128KiBAfterTwoNoticeLines) {
    const struct {
        size_t length;
        const char* notice;
    } cases[] = {
        {131072, nullptr},
        {131073, "===== Display starts at offset 1 within file of length 131073. =====\n"
                 "===== Use View->Reload (Cmd-R) to display more. =====\n"},
    };
    for (const auto& c : cases) {
        // Truncating doesn't move the offset. Without the seek the second case would write behind
        // a gap of zero bytes.
        ASSERT_EQ(ftruncate(log, 0), 0);
        ASSERT_EQ(lseek(log, 0, SEEK_SET), 0);
        // "é" two bytes wide, so that the cut falls inside one.
        std::string bytes(c.length - 1, 'a');
        bytes[bytes.size() - 131072 + 1] = char(0xC3);
        bytes[bytes.size() - 131072 + 2] = char(0xA9);
        bytes += '\r';
        WriteLog(bytes);
        TranscriptShowWindow();
        const std::string text = TranscriptCopyWindowText();
        if (c.notice == nullptr) {
            EXPECT_EQ(text.rfind("=====", 0), std::string::npos) << c.length;
            // The carriage return becomes a line feed, one byte for one, so the UTF-8 text is as
            // long as the file.
            EXPECT_EQ(text.size(), 131072u) << "the whole file";
        } else {
            // A reverse search limited to position 0 tests for a prefix without searching the rest
            // of the text.
            EXPECT_EQ(text.rfind(c.notice, 0), 0u) << c.length;
            EXPECT_EQ(text.find("=====\na"), std::string::npos) << "the cut character is left out, no more";
        }
        EXPECT_EQ(text.substr(text.size() - 2), "a\n");
        // The log's own offset is the writer's: reading moved it nowhere.
        EXPECT_EQ(lseek(log, 0, SEEK_CUR), off_t(c.length));
        // The next case needs a new window, as an open one wouldn't read the rewritten log.
        TranscriptCloseWindow();
    }
}

TEST_F(TranscriptWindowTest, AFloodKeepsTheWindowWithinItsBoundAndItsNewestLines) {
    TranscriptShowWindow();
    const std::string line = "150 Here comes the directory listing of a server that never stops talking.\r";
    std::string chunk;
    // With lines of 75 bytes the loop stops at 13,982 of them, 1,048,650 bytes. That is below the
    // bound for a single piece, so the flood is held back by Trim and not by the cut at the start
    // of Append. The second piece already brings the text over the bound.
    while (chunk.size() < 1024 * 1024)
        chunk += line;
    for (int i = 0; i < 24; ++i) // 24 MB of replies
        Append(chunk);
    Append("226 Directory send OK.\r");
    QPlainTextEdit* view = View();
    ASSERT_NE(view, nullptr);
    // Trim acts only above the bound, and the extra 200 leave room for the notice line of 60
    // characters.
    EXPECT_LE(view->document()->characterCount(), kTranscriptShownCharacters + 200);
    const std::string text = TranscriptCopyWindowText();
    EXPECT_EQ(text.rfind("===== Earlier lines are in the transcript's log file. =====\n", 0), 0u);
    // The last reply is 23 characters long with its line feed, so the comparison covers exactly
    // that line.
    EXPECT_EQ(text.substr(text.size() - 23), "226 Directory send OK.\n");
    // Whole lines only: after the notice every line is a reply.
    EXPECT_EQ(text.find("\n150 ", 0) - text.find('\n'), 0u);
}

TEST_F(TranscriptWindowTest, FindGoesToTheNextReplyCodeAndSaveWritesWhatIsShown) {
    WriteLog("220 ready\rUSER vltest\r331 password please\rPASS *****\r230 Login successful.\rPWD\r"
             "257 \"/\"\rSIZE big.bin\r213 1073741824\r230 again\r");
    TranscriptShowWindow();
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    // Shortcuts of the window context fire only in the active window, so the key presses below
    // have to wait for it.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(View(), Qt::Key_F, Qt::ControlModifier);
    auto* field = window->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible()) << "Ctrl+F shows the find bar";
    QTest::keyClicks(field, "230");
    QTest::keyClick(field, Qt::Key_Return);
    QTextCursor found = View()->textCursor();
    EXPECT_EQ(found.selectedText().toStdString(), "230");
    EXPECT_EQ(found.block().text().toStdString(), "230 Login successful.");
    // The first match is still selected, so the search goes on behind it and reaches the log's
    // second and last "230".
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(View()->textCursor().block().text().toStdString(), "230 again");
    QTest::keyClick(field, Qt::Key_Return); // round past the end
    EXPECT_EQ(View()->textCursor().block().text().toStdString(), "230 Login successful.");
    // Sent to the field itself, because the event filter watches that widget alone.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());

    // Ctrl+S: the desktop's save dialog, then the text as the window shows it.
    // The dialog offers "Transcript.txt"; the user picks the folder.
    const std::string saved = folder + "/Transcript.txt";
    // Set before the key press, because the save dialog runs its own event loop and the key click
    // doesn't return until it closes. The timer fires inside that loop and answers the dialog in
    // the user's place.
    QTimer::singleShot(200, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->setDirectory(QString::fromStdString(folder));
            // Called by name because accept is protected in QFileDialog.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    QTest::keyClick(View(), Qt::Key_S, Qt::ControlModifier);
    const std::string text = vltest::ReadWholeFile(saved);
    EXPECT_EQ(text, TranscriptCopyWindowText());
    EXPECT_NE(text.find("PASS *****\n"), std::string::npos);
    // The folder doesn't exist, so QSaveFile can't open its file and an error number comes back.
    EXPECT_NE(TranscriptSaveText(folder + "/no such folder/x.txt"), 0);
}

// Takes pictures of the same window under both palettes and at double pixel density. The only
// colour it checks is that of one point on the dark page.
TEST_F(TranscriptWindowTest, PicturesInALightAndADarkPalette) {
    WriteLog(
        "Connecting to 127.0.0.1:2121\r220 (vsFTPd 3.0.3)\rUSER vltest\r331 Please specify the password.\r"
        "PASS *****\r230 Login successful.\rTYPE I\r200 Switching to Binary mode.\rPASV\r"
        "227 Entering Passive Mode (127,0,0,1,39,16).\rRETR big.bin\r"
        "150 Opening BINARY mode data connection for big.bin (1073741824 bytes).\r");
    TranscriptShowWindow();
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(SaveWidgetPicture(window, "transcript-light").empty());
    // Kept to be put back at the end: the palette belongs to the whole application and would
    // colour the tests that follow.
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    QApplication::setPalette(dark);
    QApplication::processEvents();
    EXPECT_FALSE(SaveWidgetPicture(window, "transcript-dark").empty());
    // The page colour of 35 in each channel has a lightness of 35 and passes, whereas a white
    // page, at 255, would not.
    EXPECT_LT(window->grab().toImage().pixelColor(300, 300).lightness(), 60) << "a dark page";
    // With a ratio of 2 a window of 640 by 420 is drawn into 1280 by 840 pixels, so the text is
    // rendered at the finer scale rather than enlarged afterwards.
    QPixmap twice(window->size() * 2);
    twice.setDevicePixelRatio(2);
    window->render(&twice);
    const QString dir = QString::fromUtf8(getenv("VARNLODE_BUILD_DIR")) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(twice.save(dir + "/transcript-dpr2.png", "PNG"));
    QApplication::setPalette(light);
}

} // namespace
