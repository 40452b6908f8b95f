/*
 * Checks the debug-line output by capturing what reaches standard output, and the tilde expansion
 * by comparing results with HOME and the account database.
 */
#include "app/MainRoutineServices.h"

#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(MainRoutineServices, WriteDebugLineWritesAtMost255Bytes) {
    std::string longLine(300, 'L');
    CaptureStdout();
    WriteDebugLine("abc\r", 4);
    WriteDebugLine("ignored", 0);
    WriteDebugLine("ignored", -1);
    // Of the 300 characters 255 come out, followed by the newline that DebugString adds.
    WriteDebugLine(longLine.data(), SInt32(longLine.size()));
    EXPECT_EQ(GetCapturedStdout(), "abc\r\n" + std::string(255, 'L') + "\n");

    // Installed as the debug-line output, it receives the log lines.
    DebugLineOutput = WriteDebugLine;
    CaptureStdout();
    DebugLogLine("log line");
    // The hook is global, so it is cleared before the check and later tests do not write through
    // it.
    DebugLineOutput = nullptr;
    EXPECT_EQ(GetCapturedStdout(), "log line\r\n");
}

TEST(MainRoutineServices, ExpandTildeInPath) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    // getpwuid returns shared storage that a later lookup may overwrite, so both strings are
    // copied first.
    std::string myName = me->pw_name;
    std::string myHome = me->pw_dir;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"~", home},
        {"~/Documents/a b", std::string(home) + "/Documents/a b"},
        {"/etc/~x", "/etc/~x"},
        {"relative/~", "relative/~"},
        {"", ""},
        {"~" + myName + "/x", myHome + "/x"},
        {"~no-such-user-varnlode/x", "~no-such-user-varnlode/x"},
    };
    for (const Case& c : cases) {
        CFStringRef in = CFStringCreateWithCString(kCFAllocatorDefault, c.in.c_str(), kCFStringEncodingUTF8);
        CFStringRef out = ExpandTildeInPath(in);
        // An unknown user must give back a copy of the path, not nil, so each case expects a
        // result.
        ASSERT_NE(out, nullptr) << c.in;
        String2502 text;
        CFStringToPascalString(out, text);
        EXPECT_EQ(text.Str(), c.out) << c.in;
        // The result is a new string even for an unchanged path, so both are released.
        SafeCFRelease(out);
        SafeCFRelease(in);
    }
    EXPECT_EQ(ExpandTildeInPath(nullptr), nullptr);
}
