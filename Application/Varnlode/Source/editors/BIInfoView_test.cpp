/*
 * Tests the info pane in a real window, with documents written into the test bundle just before
 * each test. The fixture registers and starts the pane's classes once per process, then gives each
 * test a new window and a pane 200 high. The tests go through the public calls and read the result
 * back from the views inside the pane.
 */
#include "editors/BIInfoView.h"

#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/WindowTestBundle.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

class InfoPane : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        std::string folder = vltest::WindowTestBundle();
        std::ofstream(folder + "/Short.txt") << "Connect to a server.";
        std::string longText;
        for (int i = 0; i < 60; ++i)
            longText += "Line " + std::to_string(i) + " of a long help text.\n";
        std::ofstream(folder + "/Long.txt") << longText;
        // A static local runs its initialiser only once, so the classes are not registered again
        // for the second test. A failed start is remembered too, and the assertion below then
        // fails in every test.
        static bool started = [] {
            ResetStartupRegistry();
            RegisterInfoViewStartup();
            SInt32 code = 0;
            return RunStartupProcedures(code) == noErr;
        }();
        ASSERT_TRUE(started);
        window = NewTestWindow(Rect{60, 60, 360, 460});
        ASSERT_EQ(NewInfoView(pane), noErr);
        HIViewRef content = nullptr;
        HIViewFindByID(HIViewGetRoot(window), kHIViewWindowContentID, &content);
        HIViewAddSubview(content, pane);
        Resize(200);
        HIViewSetVisible(pane, true);
    }
    void TearDown() override { DisposeWindow(window); }
    void Resize(CGFloat height) {
        // The width is fixed at 380, so only the height differs between calls.
        HIRect frame{{10, 10}, {380, height}};
        HIViewSetFrame(pane, &frame);
    }
    BIInfoViewTextView* Text() {
        return static_cast<BIInfoViewTextView*>(HIObjectDynamicCast(
            reinterpret_cast<HIObjectRef>(GetInfoView(pane)->GetContentView()), kInfoViewTextViewClassID));
    }
    // Reads the text back from the static text view itself, so it shows what the pane displays and
    // not what was asked for.
    std::string Shown() {
        CFStringRef text = HIViewCopyText(Text()->GetTextView());
        std::string s = text != nullptr ? PascalStringFromCFString(text).Str() : "";
        SafeCFRelease(text);
        return s;
    }
    WindowRef window = nullptr;
    HIViewRef pane = nullptr;
};

TEST_F(InfoPane, ADocumentReplacesTheTextAndAMissingOneLeavesItAndIsReported) {
    SetInfoViewSource(pane, String255("Short.txt"));
    EXPECT_EQ(Shown(), "Connect to a server.");
    HISize small = Text()->GetImageSize();
    SetInfoViewSource(pane, String255("Long.txt"));
    EXPECT_EQ(Shown().rfind("Line 0 of", 0), 0u);
    // The long document has 59 lines more than the short one, so about 8.5 points a line are
    // enough to pass 500, whatever the exact font.
    EXPECT_GT(Text()->GetImageSize().height, small.height + 500);
    EXPECT_EQ(Text()->GetLineSize().height, 20);

    // The capture starts after both good documents have loaded, so the failure found in it comes
    // from the missing one.
    testing::internal::CaptureStdout();
    SetInfoViewSource(pane, String255("Missing.txt"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Shown().rfind("Line 0 of", 0), 0u);
    EXPECT_NE(out.find("Failure: BIInfoView.SetSource"), std::string::npos) << out;
}

TEST_F(InfoPane, TheScrollViewShowsOnlyAboveSixteenPointsAndTheTextTakesNoFocus) {
    Resize(16);
    // Latent visibility is the view's own setting, whether or not its parents are visible, so this
    // tests what the pane set.
    EXPECT_FALSE(HIViewIsLatentlyVisible(GetInfoView(pane)->GetScrollView()));
    Resize(17);
    EXPECT_TRUE(HIViewIsLatentlyVisible(GetInfoView(pane)->GetScrollView()));
    QWidget* text = ControlWidgetOf(Text()->GetTextView());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->focusPolicy(), Qt::NoFocus);
}

} // namespace
