#include "app/ShowStartupError.h"

#include "core/StringTables.h"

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
    void TearDown() override { DisposeStringTables(); }

    static std::string Reported(SInt32 module, OSStatus status) {
        CaptureStdout();
        CaptureStderr();
        ShowStartupError(module, status);
        GetCapturedStderr();
        return GetCapturedStdout();
    }
};

} // namespace

TEST_F(StartupError, NamesTheStatusItsTextAndTheModule) {
    std::string line = Reported(-69, -43);
    EXPECT_EQ(line, "Varnlode EmergencyNotify: Varnlode could not start: error -43, " +
                        MacOSErrorString(-43).Str() + " in component -69 (transcript log).\n");
    EXPECT_NE(MacOSErrorString(-43).Str().find("not be found"), std::string::npos);
}

TEST_F(StartupError, WithoutAModuleAndWithUnknownTexts) {
    EXPECT_EQ(Reported(0, -108), "Varnlode EmergencyNotify: Varnlode could not start: error -108, " +
                                     MacOSErrorString(-108).Str() + ".\n");
    // A code with no message and a module without a name still report what
    // is known.
    EXPECT_EQ(Reported(-999, 12345),
              "Varnlode EmergencyNotify: Varnlode could not start: error 12345, Mac OS "
              "error 12345 in component -999 ().\n");
}
