/*
 * Checks the diagnostic outlets by capturing standard output and standard error and by installing
 * an output that collects log lines. The exact bytes are compared, including line ends, because
 * the two routes end their lines differently.
 */
#include "core/MyDiagnostics.h"

#include "CarbonCore/AlertSound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(MyDiagnostics, ReportFailureWritesPlaceAndStatus) {
    CaptureStdout();
    ReportFailure("MyWindow.Close", -50);
    String255 place("VarnlodeView.DoSaveAs");
    ReportFailure(place, 0);
    EXPECT_EQ(GetCapturedStdout(),
              "Failure: MyWindow.Close Error: -50\nFailure: VarnlodeView.DoSaveAs Error: 0\n");
}

TEST(MyDiagnostics, ReportFailureTextWritesAndPlaysAlertOnce) {
    // The count runs on through the whole process, so the test compares it with its value
    // beforehand.
    UInt32 before = AlertSoundPlayCount();
    CaptureStdout();
    ReportFailureText("CleverAlert");
    EXPECT_EQ(GetCapturedStdout(), "Failure: CleverAlert\n");
    EXPECT_EQ(AlertSoundPlayCount(), before + 1);
}

namespace {
// DebugLineProc is a plain function pointer and cannot carry a captured variable, so the collected
// lines live in a global that the test clears first.
std::vector<std::string> gLines;
void CollectLine(const void* bytes, SInt32 length) {
    gLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}
} // namespace

TEST(MyDiagnostics, DebugLogLineGoesThroughInstalledOutputWithCarriageReturn) {
    gLines.clear();
    DebugLineOutput = nullptr;
    DebugLogLine("dropped"); // no output installed: the line is dropped
    EXPECT_TRUE(gLines.empty());

    DebugLineOutput = CollectLine;
    DebugLogLine("abc");
    DebugLogLine(String255(""));
    // Uninstalls the collector before the checks, so later tests do not log into it.
    DebugLineOutput = nullptr;
    ASSERT_EQ(gLines.size(), 2u);
    EXPECT_EQ(gLines[0], std::string("abc\r"));
    EXPECT_EQ(gLines[1], std::string("\r"));
}

TEST(MyDiagnostics, EmergencyNotifyKeepsWholeDebugLineButCutsMessage) {
    std::string text(300, 'x');
    // Replaces five letters by five, so the text stays at 300 bytes.
    text.replace(0, 5, "start");
    CaptureStdout();
    CaptureStderr();
    EmergencyNotify(text);
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "Varnlode EmergencyNotify: " + text + "\n");
    std::string message = ("Varnlode: " + text).substr(0, 255);
    // stderr may carry a terminal bell from elsewhere; the message is its own line.
    EXPECT_NE(err.find(message + "\n"), std::string::npos) << err;
    // An uncut message would go on with another x after its 255th byte.
    EXPECT_EQ(err.find(message + "x"), std::string::npos);
}

TEST(MyDiagnostics, ApplicationNameIsVarnlode) {
    String31 name;
    GetApplicationName(name);
    EXPECT_EQ(name, "Varnlode");
}
