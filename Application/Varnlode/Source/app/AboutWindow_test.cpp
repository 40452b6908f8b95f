// The About window: one at a time, its version text from the bundle, a
// dialog without the menu bar that Escape closes, and pictures of it in the
// light and dark palettes and at twice the pixels.
#include "app/AboutWindow.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "core/MyStrings.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPalette>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::string Text(CFStringRef s) {
    SafeStr<2502> text;
    CFStringToPascalString(s, text);
    return text.Str();
}

class About : public ::testing::Test {
protected:
    void SetUp() override {
        std::string target = vltest::WindowTestBundle() + "/About.nib.xml";
        if (!std::filesystem::exists(target))
            std::filesystem::copy_file(
                std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/About.nib.xml", target);
        UseTestAppearance();
        SInt32 component = 0;
        ASSERT_EQ(AboutWindowStartup(component), noErr);
        EXPECT_EQ(component, kAboutWindowModule);
    }
    void TearDown() override {
        AboutWindowShutdown();
        SettlePostedEvents();
        EXPECT_EQ(GetAboutWindow(), nullptr);
        UseTestAppearance();
    }
};

TEST_F(About, OneWindowBroughtForwardTheSecondTime) {
    ShowAboutWindow();
    AboutWindow* first = GetAboutWindow();
    ASSERT_NE(first, nullptr);
    WindowRef other = NewTestWindow(Rect{50, 50, 250, 350});
    SelectWindow(other);
    SettlePostedEvents();
    ShowAboutWindow();
    SettlePostedEvents();
    EXPECT_EQ(GetAboutWindow(), first);
    EXPECT_EQ(FrontNonFloatingWindow(), first->GetWindowRef());
    DisposeWindow(other);
    // Closed, the next request builds a new one.
    first->Close();
    SettlePostedEvents();
    EXPECT_EQ(GetAboutWindow(), nullptr);
}

TEST_F(About, VersionTextAndPictures) {
    CFStringRef version = CopyAboutVersionText();
    std::string text = Text(version);
    CFRelease(version);
    // "Version <short> (<build>)" from the bundle's Info.plist.
    EXPECT_EQ(text.rfind("Version ", 0), 0u) << text;
    EXPECT_NE(text.find(" ("), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')') << text;

    ShowAboutWindow();
    AboutWindow* about = GetAboutWindow();
    ASSERT_NE(about, nullptr);
    ControlRef label = nullptr;
    ControlID id{'ABOU', 2};
    ASSERT_EQ(GetControlByID(about->GetWindowRef(), &id, &label), noErr);
    auto* shown = qobject_cast<QLabel*>(ControlWidgetOf(label));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text().toStdString(), text);
    EXPECT_TRUE(shown->alignment() & Qt::AlignHCenter);
    SettlePostedEvents();
    EXPECT_FALSE(SaveWindowPicture(about->GetWindowRef(), "about-window-light").empty());
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    SettlePostedEvents();
    EXPECT_FALSE(SaveWindowPicture(about->GetWindowRef(), "about-window-dark").empty());
}

// A dialog, not a main window: no menu bar (the bar's keys still work from
// it), and Escape closes it as its close box would.
TEST_F(About, ADialogWithoutTheMenuBarThatEscapeCloses) {
    MenuRef bar = nullptr, file = nullptr;
    CreateNewMenu(0, 0, &bar);
    CreateNewMenu(1, 0, &file);
    AppendMenuItemTextWithCFString(file, CFSTR("Quit"), 0, 'quit', nullptr);
    AppendMenuItemTextWithCFString(bar, CFSTR("File"), 0, 0, nullptr);
    SetMenuItemHierarchicalMenu(bar, 1, file);
    ASSERT_EQ(SetRootMenu(bar), noErr);
    ReleaseMenu(file);
    ReleaseMenu(bar);
    ShowAboutWindow();
    AboutWindow* about = GetAboutWindow();
    ASSERT_NE(about, nullptr);
    SettlePostedEvents();
    QWidget* widget = WindowWidgetOf(about->GetWindowRef());
    EXPECT_EQ(widget->findChild<QMenuBar*>(), nullptr);
    EXPECT_FALSE(SaveWidgetPictures(widget, "about-window").empty());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &escape);
    SettlePostedEvents();
    EXPECT_EQ(GetAboutWindow(), nullptr);
    SetRootMenu(nullptr);
}

} // namespace
