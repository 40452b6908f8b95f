// The application's name comes from the bundle's information. The main bundle
// is found once per process, so this runs in a program of its own, pointed at
// a bundle whose name is not the program's usual one.
#include "core/MyDiagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(MyDiagnosticsBundle, EmergencyNotifyNamesTheApplicationFromItsBundle) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path resources =
        std::filesystem::path(tmp ? tmp : "/tmp") / ("diag-bundle-" + std::to_string(getpid())) / "Resources";
    std::filesystem::create_directories(resources);
    std::ofstream(resources / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>Brindlemoor Ç</string></dict></plist>\n";
    ASSERT_EQ(setenv("VARNLODE_RESOURCES", resources.c_str(), 1), 0);

    String255 name;
    GetApplicationName(name);
    EXPECT_EQ(name, "Brindlemoor Ç");

    CaptureStdout();
    CaptureStderr();
    EmergencyNotify("disk gone");
    std::string err = GetCapturedStderr();
    GetCapturedStdout();
    EXPECT_NE(err.find("Brindlemoor Ç: disk gone\n"), std::string::npos) << err;
    std::filesystem::remove_all(resources.parent_path());
}
