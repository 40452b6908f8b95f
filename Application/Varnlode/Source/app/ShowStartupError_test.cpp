/*
 * Checks the report of a failed start-up by running ShowStartupError with both output streams
 * captured. The fixture loads the string tables the texts come from, and Reported answers the
 * alert, compares its text with both streams and returns what went to standard output. The tests
 * then compare that line whole, so spaces and punctuation count.
 */
#include "app/ShowStartupError.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "core/StringTables.h"
#include "core/MySuspendedEvents.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <string>

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// The program's own seven tables from the build tree's bundle.
class StartupError : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "ParseHTMLFile", "FileListType",
                                 "MyStrNums", "MessageStrings", "MyErrorStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
    }

    // An answer still pending means that a report showed no window to take it; it is cleared so
    // that the next test does not get it.
    void TearDown() override {
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        DisposeStringTables();
    }

    // What the report wrote; the alert's text (where windows can be shown)
    // must say the same.
    static std::string Reported(SInt32 module, OSStatus status, StartupProc failed = nullptr) {
        std::string alert;
        // Queued before the call, since the alert waits for its answer inside ShowStartupError.
        // The procedure writes to the local `alert`, so it has to run before this function
        // returns.
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* box = qobject_cast<QMessageBox*>(waiting);
            if (box != nullptr) {
                alert = box->text().toStdString();
                box->accept();
            }
        });
        CaptureStdout();
        CaptureStderr();
        ShowStartupError(module, status, failed);
        const std::string standardError = GetCapturedStderr();
        const std::string line = GetCapturedStdout();
        // When no message box came up, `alert` is empty; an empty string is found in any text, so
        // both checks then pass.
        EXPECT_NE(line.find(alert), std::string::npos) << alert;
        EXPECT_NE(standardError.find(alert), std::string::npos) << standardError;
        return line;
    }
};

} // namespace

TEST_F(StartupError, NamesTheStatusItsTextAndTheModule) {
    // Code -69 looks up item 69 of the module names, here "transcript log".
    std::string line = Reported(-69, -43);
    EXPECT_EQ(line, "Varnlode EmergencyNotify: Varnlode could not start transcript log (component -69): " +
                        MacOSErrorString(-43).Str() + "\n");
    // Guards the comparison above, which would also hold if the status had a useless text.
    EXPECT_NE(MacOSErrorString(-43).Str().find("not be found"), std::string::npos);
}

TEST_F(StartupError, WithoutAModuleAndWithUnknownTexts) {
    // Code 0 without a procedure gives no name, which selects the message without a component.
    // Code -999 is negative, so the component message is used with an empty name, which leaves two
    // spaces before the bracket.
    EXPECT_EQ(Reported(0, -108),
              "Varnlode EmergencyNotify: Varnlode could not start: " + MacOSErrorString(-108).Str() + "\n");
    // A code with no message and a module without a name still report what
    // is known.
    EXPECT_EQ(Reported(-999, 12345),
              "Varnlode EmergencyNotify: Varnlode could not start  (component -999): An "
              "unexpected error occurred (error 12345).\n");
}

TEST_F(StartupError, AStepThatNamesNoModuleIsNamedByItsProcedure) {
    // A code of 0 is reported with its component after all once the procedure supplies a name.
    EXPECT_EQ(Reported(0, -108, StartSuspendedEvents),
              "Varnlode EmergencyNotify: Varnlode could not start StartSuspendedEvents (component 0): " +
                  MacOSErrorString(-108).Str() + "\n");
    EXPECT_EQ(StartupComponentName(-999, StartSuspendedEvents).Str(), "StartSuspendedEvents");
    EXPECT_EQ(StartupComponentName(-101, nullptr).Str(), "suspended events");
}
