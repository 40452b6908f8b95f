// The pane commands that copy: the URL, the public URL (through the window
// that asks for the mapping) and the path, from the menu bar, so the
// selected tab's pane takes them before its window.
#include "browser/VarnlodeView.h"

#include "browser/BrowserTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

using bwtest::ClipboardText;
using bwtest::NewTestPane;
using bwtest::NewWindowWith;
using bwtest::SendCommand;
using bwtest::SetClipboardText;
using bwtest::TestPane;

QWidget* MappingWidget(WindowRef window, SInt32 id) {
    ControlID cid{kPublicURLControlSignature, id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return ControlWidgetOf(control);
}

void TypeInto(WindowRef window, SInt32 id, const char* text) {
    auto* field = qobject_cast<QLineEdit*>(MappingWidget(window, id));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

void Press(WindowRef window, SInt32 id) {
    auto* button = qobject_cast<QAbstractButton*>(MappingWidget(window, id));
    ASSERT_NE(button, nullptr);
    button->click();
}

class PaneCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        RemovePublicURLMapping(String2502("fLI ftp://ann@files.example/pub/docs/"));
        window = NewWindowWith({NewTestPane("ftp://ann@files.example/pub/docs/", "docs")});
        ASSERT_NE(window, nullptr);
        SelectWindow(window->GetWindowRef());
        SettlePostedEvents();
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        EXPECT_EQ(TestPane::Live(), 0);
    }
    EventTargetRef Target() { return GetWindowEventTarget(window->GetWindowRef()); }

    VarnlodeWindow* window = nullptr;
};

TEST_F(PaneCommands, CopyPathAndURLFromTheMenu) {
    SetClipboardText("before");
    ASSERT_TRUE(SendCommand(Target(), kCopyPathCommand, false, 0, 0, true));
    ASSERT_TRUE(SendCommand(Target(), kCopyPathCommand, true, 0, 0, true));
    EXPECT_EQ(ClipboardText(), "pub/docs/");
    // No public address is known for the place yet: the user gives one,
    // and the URL copied is the public one.
    AnswerNextWait([](QWidget*, WindowRef mapping) {
        TypeInto(mapping, 2, "https://www.example.org/docs/");
        Press(mapping, 3);
    });
    ASSERT_TRUE(SendCommand(Target(), kCopyURLCommand, true, 0, 0, true));
    EXPECT_EQ(PendingAnswers(), 0u);
    EXPECT_EQ(ClipboardText(), "https://www.example.org/docs/");
    // Known now, it is not asked again.
    SetClipboardText("before");
    bool asked = false;
    AnswerNextWait([&](QWidget*, WindowRef mapping) {
        asked = true;
        Press(mapping, 4);
    });
    ASSERT_TRUE(SendCommand(Target(), kCopyURLCommand, true, 0, 0, true));
    EXPECT_FALSE(asked);
    ClearAnswers();
    EXPECT_EQ(ClipboardText(), "https://www.example.org/docs/");
}

TEST_F(PaneCommands, ACancelledPublicURLLeavesTheClipboard) {
    SetClipboardText("what the user copied");
    // The cancel button of the mapping window, which 'CPUE' always shows.
    AnswerNextWait([](QWidget*, WindowRef mapping) { Press(mapping, 4); });
    ASSERT_TRUE(SendCommand(Target(), kCopyURLEditingCommand, true, 0, 0, true));
    EXPECT_EQ(PendingAnswers(), 0u);
    EXPECT_EQ(ClipboardText(), "what the user copied");
}

} // namespace
