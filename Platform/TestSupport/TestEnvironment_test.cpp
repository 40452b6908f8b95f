// Every test program enters its private home by itself: run by hand, with a
// real-looking home in the environment, it still never reads or writes it.
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

const char* const kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                  "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
// The caller's desktop: their session bus and display.
const char* const kDesktop[] = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "XAUTHORITY",
                                "WAYLAND_DISPLAY"};

// Run again with VARNLODE_ENVIRONMENT_PROBE set, the program prints the
// folders it ended up with, its working folder and source folder and which
// desktop variables it still has, and ends.
const bool kProbe = [] {
    if (std::getenv("VARNLODE_ENVIRONMENT_PROBE") == nullptr)
        return false;
    for (const char* name : kVariables)
        std::printf("%s=%s\n", name, std::getenv(name) ? std::getenv(name) : "");
    for (const char* name : kDesktop)
        if (std::getenv(name) != nullptr)
            std::printf("desktop=%s\n", name);
    std::printf("VARNLODE_SOURCE_DIR=%s\n", std::getenv("VARNLODE_SOURCE_DIR"));
    std::printf("PWD=%s\n", std::filesystem::current_path().c_str());
    std::fflush(stdout);
    std::_Exit(0);
}();

TEST(TestEnvironment, ATestRunByHandNeverSeesTheRealHome) {
    const std::string real = vltest::MakeTempFolder("real-home");
    ASSERT_FALSE(real.empty());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // As a developer's shell would start it: the real home, its XDG
    // folders, a session bus and a display, no test home in sight, from
    // another folder.
    std::string command = "cd / && env -i PATH=/usr/bin:/bin VARNLODE_ENVIRONMENT_PROBE=1";
    for (const char* name : kVariables)
        command += std::string(" ") + name + "=" + vltest::ShellQuoted(real);
    for (const char* name : kDesktop)
        command += std::string(" ") + name + "=" + vltest::ShellQuoted(real + "/" + name);
    command += " " + vltest::ShellQuoted(self);
    std::map<std::string, std::string> seen;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            text.erase(text.find_last_not_of('\n') + 1);
            const size_t equals = text.find('=');
            if (equals != std::string::npos)
                seen[text.substr(0, equals)] = text.substr(equals + 1);
        }
        EXPECT_EQ(pclose(pipe), 0);
    }
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(seen["HOME"], home);
    EXPECT_EQ(seen["PWD"], home);
    EXPECT_EQ(seen["desktop"], "") << "the caller's desktop reaches the test";
    // The scaffolding finds the checkout by itself, however it was started.
    EXPECT_EQ(seen["VARNLODE_SOURCE_DIR"], std::getenv("VARNLODE_SOURCE_DIR"));
    EXPECT_TRUE(
        std::filesystem::exists(seen["VARNLODE_SOURCE_DIR"] + "/Platform/TestSupport/TestEnvironment.cpp"));
    for (const char* name : kVariables) {
        SCOPED_TRACE(name);
        EXPECT_EQ(seen[name], std::getenv(name)) << "the same private folders as under CTest";
        EXPECT_NE(seen[name].rfind(real, 0), 0u);
    }
    // Sockets fit in the runtime folder wherever the build lives.
    const std::string runtime = seen["XDG_RUNTIME_DIR"];
    EXPECT_LT(runtime.size() + std::string("/varnlode/4194304.identity").size(), 108u) << runtime;
    struct stat st {};
    ASSERT_EQ(lstat(runtime.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(real)) << "the real home was written";
    vltest::RemoveTree(real);
}

} // namespace
