// The sidebar follows real mounts: the test moves into a mount namespace of
// its own (root only; nothing outside it sees the mounts), bind-mounts a
// folder into the home and unmounts it again, and PLACES follows through the
// kernel's notice on /proc/self/mountinfo, with no rescan asked for.
#include "browser/SidebarModel.h"

#include "browser/SidebarTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

TEST(SidebarMounts, PlacesFollowABindMountAndItsUnmount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of the test's own: " << std::strerror(errno);
    ASSERT_TRUE(sbtest::StartSidebarWindows());
    SidebarShutdown();
    SetSidebarMountTable("/proc/self/mountinfo");
    SInt32 component = 0;
    ASSERT_EQ(SidebarStartup(component), noErr);
    const std::vector<std::string> before = sbtest::Titles(GetPlacesGroup());

    const std::string home = std::getenv("HOME");
    const std::string source = vltest::MakeTempFolder("mount-source"), point = home + "/Card Reader";
    std::filesystem::create_directories(point);
    ASSERT_EQ(mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    std::vector<std::string> mounted = before;
    mounted.push_back("Card Reader");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sbtest::Titles(GetPlacesGroup()) == mounted; }, 10000));

    ASSERT_EQ(umount(point.c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sbtest::Titles(GetPlacesGroup()) == before; }, 10000));
    SidebarShutdown();
}

} // namespace
