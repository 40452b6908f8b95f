#pragma once
// A real FAT volume for the tests of what file systems without modes,
// extended attributes or RENAME_EXCHANGE do: an image made by mkfs.fat,
// mounted through FUSE (fusefat) in a folder of the test's own, let go at
// the end. Tests skip where no FUSE device or tool is there.

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vltest {

class FATVolume : public ::testing::Test {
protected:
    static int Shell(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }
    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse here (a container without FUSE): no FAT volume can be mounted";
        if (Shell("{ command -v fusefat && command -v mkfs.fat && command -v fusermount; }") != 0)
            GTEST_SKIP() << "fusefat, mkfs.fat or fusermount is missing (scripts/install-deps.sh)";
        folder = MakeTempFolder("fat");
        ASSERT_FALSE(folder.empty());
        image = folder + "/volume.img";
        mount = folder + "/mnt";
        ASSERT_EQ(mkdir(mount.c_str(), 0700), 0);
        ASSERT_EQ(Shell("truncate -s 16M " + ShellQuoted(image) + " && mkfs.fat " + ShellQuoted(image)), 0);
        ASSERT_EQ(Shell("fusefat -o rw+ " + ShellQuoted(image) + " " + ShellQuoted(mount)), 0);
        mounted = true;
        // The volume refuses modes, as the code under test must live with.
        std::string probe = mount + "/probe";
        WriteWholeFile(probe, "x");
        ASSERT_NE(chmod(probe.c_str(), 0600), 0) << "this FAT volume took a mode";
        unlink(probe.c_str());
    }
    void TearDown() override {
        // A volume still busy (a failed test's open fork) is let go lazily.
        if (mounted && Shell("fusermount -u " + ShellQuoted(mount)) != 0) {
            EXPECT_EQ(Shell("fusermount -u -z " + ShellQuoted(mount)), 0);
        }
        if (!folder.empty())
            RemoveTree(folder);
    }
    std::string folder, image, mount;
    bool mounted = false;
};

} // namespace vltest
