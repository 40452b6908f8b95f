// The program's services as a file manager runs them: its desktop entry for
// leaving items out of mirrors, started by `gio launch` with two files,
// hands them to the running program, which marks both; the entry for
// including them again, run as its Exec line says, removes the marks.
#include "ProgramTestSupport.h"

#include "transfers/MirrorFileCollection.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace programtest;

// The program's entry with its Exec line naming the built program.
std::string InstalledEntry(const std::string& name, const std::string& folder) {
    const std::string source =
        std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Application/Varnlode/desktop/";
    std::string text = vltest::ReadWholeFile(source + name);
    const size_t at = text.find("Exec=Varnlode ");
    if (at == std::string::npos)
        return {};
    text.replace(at, 13, "Exec=\"" + Program() + "\"");
    vltest::WriteWholeFile(folder + "/" + name, text);
    return folder + "/" + name;
}

bool Marked(const std::string& path) {
    return lgetxattr(path.c_str(), kMirrorIgnoreAttribute, nullptr, 0) >= 0;
}

TEST(VarnlodeServices, TheMirrorEntriesMarkAndUnmarkTheFilesGiven) {
    LeaveNoDisplay();
    int status = -1;
    if (Shell("command -v gio", status).empty())
        GTEST_SKIP() << "gio is not installed";
    const std::string home = std::getenv("HOME");
    const std::string files = home + "/service files";
    std::filesystem::create_directories(files);
    const std::string a = files + "/plain.txt", b = files + "/two words;$(x).txt";
    vltest::WriteWholeFile(a, "a");
    vltest::WriteWholeFile(b, "b");
    const std::string ignore = InstalledEntry("varnlode-mirror-ignore.desktop", home);
    const std::string include = InstalledEntry("varnlode-mirror-include.desktop", home);
    ASSERT_FALSE(ignore.empty() || include.empty());

    ASSERT_EQ(WaitForProgram(0), 0);
    const Started program = Start({Program()});
    struct Quit {
        ~Quit() { StopProgram(WaitForProgram(0)); }
    } quit;
    ASSERT_NE(WaitForProgram(30), 0) << vltest::ReadWholeFile(program.err);

    Shell("gio launch " + vltest::ShellQuoted(ignore) + " " + vltest::ShellQuoted(a) + " " +
              vltest::ShellQuoted(b) + " 2>&1",
          status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Eventually([&] { return std::string(Marked(a) && Marked(b) ? "both" : ""); }, "both", 30))
        << Transcript();

    // The second program hands the items over and ends.
    const Outcome handed = programtest::Run({Program(), "--service", "mirrorIncludeService", a, b}, 60);
    EXPECT_EQ(handed.status, 0) << handed.err;
    EXPECT_TRUE(Eventually([&] { return std::string(!Marked(a) && !Marked(b) ? "none" : ""); }, "none", 30));
    std::filesystem::remove_all(files);
    std::filesystem::remove(ignore);
    std::filesystem::remove(include);
}

} // namespace
