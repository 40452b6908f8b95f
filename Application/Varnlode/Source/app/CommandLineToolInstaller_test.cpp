// Installing varnlode-tool: the link in ~/.local/bin for the user, what is
// refused at that name, removing only our own link, and the checks that
// keep the install for every user from running anything but a helper root
// alone controls.
#include "app/CommandLineToolInstaller.h"

#include "core/MyChildProcesses.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class CommandLineToolInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = UserToolLinkPath();
        ASSERT_FALSE(link_.empty());
        ASSERT_EQ(link_, std::string(getenv("HOME")) + "/.local/bin/varnlode-tool");
        fs::remove_all(fs::path(link_).parent_path());
    }
    void TearDown() override { fs::remove_all(fs::path(link_).parent_path()); }
    std::string link_;
};

std::string Tool() {
    return (fs::canonical("/proc/self/exe").parent_path() / "varnlode-tool").string();
}

TEST_F(CommandLineToolInstallerTest, InstallsALinkToThisCopysToolAndRemovesOnlyThatLink) {
    ASSERT_TRUE(fs::exists(Tool())) << "varnlode-tool is built beside the tests";
    EXPECT_FALSE(IsCommandLineToolInstalled());
    ASSERT_EQ(InstallCommandLineTool(), noErr);
    ASSERT_TRUE(fs::is_symlink(link_));
    EXPECT_TRUE(fs::equivalent(link_, Tool()));
    EXPECT_TRUE(IsCommandLineToolInstalled());
    EXPECT_NE(DescribeCommandLineTool().find("is installed for you"), std::string::npos);
    // Again: nothing changes.
    EXPECT_EQ(InstallCommandLineTool(), noErr);
    EXPECT_TRUE(fs::equivalent(link_, Tool()));
    // The link runs the tool.
    EXPECT_EQ(system(("'" + link_ + "' >/dev/null 2>&1; test $? -ne 127").c_str()), 0);

    EXPECT_EQ(UninstallCommandLineTool(), noErr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
    EXPECT_TRUE(fs::exists(Tool()));
    EXPECT_TRUE(fs::is_directory(fs::path(link_).parent_path()));
    EXPECT_EQ(UninstallCommandLineTool(), noErr);
}

// What may already have the name: a program of the user's own stays as it
// is and the install says so; another link is replaced on install and
// kept on removal.
TEST_F(CommandLineToolInstallerTest, WhatAlreadyHasTheNameIsKeptUnlessItIsALink) {
    fs::create_directories(fs::path(link_).parent_path());
    { std::ofstream(link_) << "#!/bin/sh\necho mine\n"; }
    EXPECT_EQ(InstallCommandLineTool(), dupFNErr);
    EXPECT_FALSE(fs::is_symlink(link_));
    EXPECT_EQ(UninstallCommandLineTool(), noErr);
    ASSERT_TRUE(fs::is_regular_file(link_));
    std::ifstream in(link_);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "#!/bin/sh");

    fs::remove(link_);
    fs::create_symlink("/usr/bin/env", link_);
    EXPECT_EQ(UninstallCommandLineTool(), noErr);
    EXPECT_EQ(fs::read_symlink(link_), "/usr/bin/env");
    EXPECT_EQ(InstallCommandLineTool(), noErr);
    EXPECT_TRUE(fs::equivalent(link_, Tool()));
    // Nothing of the install is left beside the link.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(link_).parent_path()))
        entries++;
    EXPECT_EQ(entries, 1);
}

// Root runs the helper, so it must be root's alone: the file and each
// folder above it owned by root and writable by nobody else, and no link.
TEST_F(CommandLineToolInstallerTest, OnlyAHelperRootAloneControlsIsTrusted) {
    const fs::path scratch = fs::path(getenv("HOME")) / "helper";
    fs::create_directories(scratch);
    std::ofstream(scratch / "open") << "#!/bin/sh\n";
    fs::permissions(scratch / "open", fs::perms(0777));
    fs::create_symlink("/usr/bin/env", scratch / "link");
    struct Row {
        std::string path;
        OSStatus expected;
    };
    const Row rows[] = {
        {"/usr/bin/env", noErr},
        {(scratch / "open").string(), kUntrustedHelperErr},
        {(scratch / "link").string(), kUntrustedHelperErr},
        {(scratch / "missing").string(), fnfErr},
        {"usr/bin/env", kUntrustedHelperErr},
        {"", kUntrustedHelperErr},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CheckPrivilegedHelper(row.path.c_str()), row.expected) << row.path;
    fs::remove_all(scratch);
}

// Without pkexec nothing is run and the pane can say why; with it, a helper
// that is missing or not root's alone is never handed to it.
TEST_F(CommandLineToolInstallerTest, TheInstallForEveryUserSaysWhatIsMissing) {
    if (FindPkexec() == nullptr) {
        EXPECT_EQ(InstallCommandLineToolForAllUsers(), kPkexecMissingErr);
        EXPECT_NE(DescribeCommandLineTool().find("needs pkexec, which is not installed"), std::string::npos);
        return;
    }
    const OSStatus helper = CheckPrivilegedHelper(PrivilegedToolHelperPath());
    if (helper == noErr)
        GTEST_SKIP() << "an installed helper would ask for the administrator's password";
    EXPECT_EQ(InstallCommandLineToolForAllUsers(), helper);
}

} // namespace
