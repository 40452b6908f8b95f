/*
 * Checks the application's shared helpers and its failure alerts against tables of cases, with the
 * real preferences and string tables loaded by the fixture. The help texts are compared for four
 * combinations of preferences, the modifier tests both on plain masks and on events. Dates,
 * preference panes, the transcript header and prefix removal share one test. The alert test
 * scripts an answer for each alert before showing it, and the fixture checks afterwards that no
 * scripted answer was left over.
 */
#include "app/ApplicationUtilities.h"

#include "CarbonCore/Folders.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "app/LaunchFailedAlerts.h"
#include "core/MyDigests.h"
#include "core/MyStrings.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cfloat>
#include <regex>
#include <string>
#include <vector>

namespace {

// Copies the string and does not release it, so a test that owns the string must still release it
// after this call.
std::string Text(CFStringRef s) {
    String2502 text;
    CFStringToPascalString(s, text);
    return text.Str();
}

class ApplicationUtilitiesTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        // The preferences need the base class's set-up first; TearDown gives the defaults back
        // before the base class takes its own part down.
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    }
    void TearDown() override {
        // An answer still pending means that an expected alert did not appear. Clearing the
        // answers afterwards keeps a leftover from reaching the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
};

TEST_F(ApplicationUtilitiesTest, HelpTextsDescribeWhatEachGestureOpensUnderThePreferences) {
    const char* tab = "Opens a folder in the current tab.";
    const char* newTab = "Opens a folder in a new tab.";
    const char* newTabSelected = "Opens a folder in a new tab and selects it.";
    const char* behind = "Opens a folder in a new window behind the current one.";
    const char* selected = "Opens a folder in a new window and selects it.";
    const char* closing = "Opens a folder in a new window and closes the current one.";
    // Shift turns the selection preference around: with select off, Ctrl opens a window behind and
    // Ctrl+Shift a selected one. The commandTabs flag decides, while folders open in the current
    // tab, whether Ctrl gives a tab and Ctrl+Alt a window or the other way round. With window on,
    // the last two gestures are Alt and Shift alone.
    struct Case {
        Boolean window, commandTabs, select;
        std::vector<std::string> texts;
    } cases[] = {
        {false,
         false,
         false,
         {"Double-click:", tab, "Ctrl+double-click:", behind, "Ctrl+Shift+double-click:", selected,
          "Ctrl+Alt+double-click:", newTab, "Ctrl+Alt+Shift+double-click:", newTabSelected}},
        {false,
         true,
         true,
         {"Double-click:", tab, "Ctrl+double-click:", newTabSelected, "Ctrl+Shift+double-click:", newTab,
          "Ctrl+Alt+double-click:", selected, "Ctrl+Alt+Shift+double-click:", behind}},
        {true,
         false,
         true,
         {"Double-click:", selected, "Ctrl+double-click:", newTabSelected, "Ctrl+Shift+double-click:", newTab,
          "Alt+double-click:", closing, "Shift+double-click:", behind}},
        {true,
         true,
         false,
         {"Double-click:", behind, "Ctrl+double-click:", newTab, "Ctrl+Shift+double-click:", newTabSelected,
          "Alt+double-click:", closing, "Shift+double-click:", selected}},
    };
    const String255 host("DEFAULT");
    for (const Case& c : cases) {
        SetPrefBoolean(host, String255("OpenFoldersInANewWindow"), c.window);
        SetPrefBoolean(host, String255("CommandOpensInANewTab"), c.commandTabs);
        SetPrefBoolean(host, String255("SelectFoldersAsCreated"), c.select);
        // The array starts out as nil, and all ten strings belong to the test, which releases each
        // one after copying its text.
        CFStringRef texts[10] = {};
        CopyOpenBehaviourHelpTexts(texts);
        std::vector<std::string> got;
        for (CFStringRef t : texts) {
            got.push_back(Text(t));
            CFRelease(t);
        }
        // The three flags are printed in the order window, commandTabs, select, so that a failure
        // tells which row it belongs to.
        EXPECT_EQ(got, c.texts) << c.window << c.commandTabs << c.select;
    }
}

TEST_F(ApplicationUtilitiesTest, ModifierTests) {
    struct Case {
        UInt32 modifiers;
        Boolean commandOption, optionOnly;
    } cases[] = {
        {0, false, false},
        {cmdKey | optionKey, true, false},
        {cmdKey | optionKey | shiftKey, true, false},
        {optionKey, false, true},
        {optionKey | shiftKey, false, true},
        {optionKey | controlKey, false, false},
        {controlKey, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCommandOption(c.modifiers), c.commandOption) << c.modifiers;
        EXPECT_EQ(IsOptionOnly(c.modifiers), c.optionOnly) << c.modifiers;
        EventRef event = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, 'keyb', 1, 0, 0, &event), noErr);
        // This must come before the parameter is set: it covers an event without any modifiers,
        // which has to answer false even in the rows that expect true.
        EXPECT_FALSE(IsCommandOptionEvent(event)) << "no modifiers in the event";
        SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof c.modifiers, &c.modifiers);
        EXPECT_EQ(IsCommandOptionEvent(event), c.commandOption) << c.modifiers;
        EXPECT_EQ(IsOptionOnlyEvent(event), c.optionOnly) << c.modifiers;
        ReleaseEvent(event);
    }
}

TEST_F(ApplicationUtilitiesTest, DatesPanesHeadersAndPrefixes) {
    CFStringRef unknown = CopyDateCFString(DBL_MIN);
    EXPECT_EQ(Text(unknown), "unknown");
    CFRelease(unknown);
    const CFAbsoluteTime when = 700000000.0;
    // The expected text comes from the same formatting call with the same styles, so the test does
    // not depend on the locale it runs under.
    CFStringRef expected = CopyDateString(when, kCFDateFormatterFullStyle, kCFDateFormatterShortStyle);
    String255 text;
    GetDateText(when, text);
    EXPECT_EQ(text.Str(), Text(expected));
    EXPECT_FALSE(text.Empty());
    CFRelease(expected);

    // No domain of this system holds the system's settings panels.
    FSRef pane;
    EXPECT_EQ(FindPreferencePane(kUserDomain, String255("Network.prefpane"), pane), fnfErr);
    // This walks through all three domains, so the answer is the error of the last one, the user
    // domain.
    EXPECT_EQ(OpenPreferencePane(String255("Network.prefpane")), fnfErr);

    CFStringRef header = nullptr;
    ASSERT_EQ(WriteTranscriptHeader(header), noErr);
    // The date and time vary, so only the frame is matched. A dot does not match a carriage
    // return, which therefore must be the last character and appear just once.
    EXPECT_TRUE(std::regex_match(Text(header), std::regex("===== .+ ===== .+ =====\r"))) << Text(header);
    CFRelease(header);

    // The third row is the one to watch: the prefix is removed although the answer is false. In
    // the last row the text is shorter than the prefix and stays as it was.
    struct Case {
        const char* text;
        const char* prefix;
        Boolean answer;
        const char* after;
    } cases[] = {
        {"ftp:x", "FTP", true, "x"},        {"FTP:", "ftp", true, ""},  {"ftpx", "ftp", false, "x"},
        {"sftp:x", "ftp", false, "sftp:x"}, {"ft", "ftp", false, "ft"},
    };
    for (const Case& c : cases) {
        String255 s(c.text);
        EXPECT_EQ(StripPrefixAndColon(s, String255(c.prefix)), c.answer) << c.text;
        EXPECT_EQ(s.Str(), c.after) << c.text;
    }
}

TEST_F(ApplicationUtilitiesTest, FailureAlertsNameWhatFailedWithTheErrorsText) {
    UseTestAppearance();
    // The counter of waits is compared before and after, which shows that no alert ran at all; the
    // return value alone would not show that.
    const UInt32 before = WaitsBegun();
    EXPECT_EQ(ShowLaunchFailedAlert(String255("Thing"), noErr), 0);
    EXPECT_EQ(WaitsBegun(), before) << "no alert for no error";

    struct Case {
        std::function<SInt16()> show;
        std::string text, informative;
        const char* picture = nullptr;
    } cases[] = {
        {[] { return ShowLaunchFailedAlertForEntry(4, -43); }, "Varnlode could not open the web browser.",
         "The file could not be found.", "launch-failed-alert"},
        // An error without words of its own still reads as a sentence.
        {[] { return ShowLaunchFailedAlert(String255("Viewer"), -31999); }, "Varnlode could not open Viewer.",
         "An unexpected error occurred (error -31999)."},
        {[] { return ShowFailedAlert(2, String255("No room.")); }, "Storing the bookmark failed.",
         "No room."},
        {[] { return ShowFailedAlertWithError(2, -43); }, "Storing the bookmark failed.",
         "The file could not be found."},
    };
    for (const Case& c : cases) {
        std::string text, informative;
        // The answer has to be in place before the alert is shown, because it runs while the alert
        // waits. The texts are copied out of the box there and compared only after show has
        // returned, when the box need no longer exist.
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* box = qobject_cast<QMessageBox*>(waiting);
            ASSERT_NE(box, nullptr);
            text = box->text().toStdString();
            informative = box->informativeText().toStdString();
            if (c.picture != nullptr) {
                EXPECT_FALSE(SaveWidgetPictures(box, c.picture).empty());
            }
            box->accept();
        });
        c.show();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(informative, c.informative);
    }
}

} // namespace
