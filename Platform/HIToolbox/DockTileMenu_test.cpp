#include "HIToolbox/DockTileMenu.h"

#include "HIToolbox/HIToolboxTesting.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Without a session bus there is no dock to show the menu: the menu is
// still the program's, nothing is exported and nothing fails.
TEST(DockTileMenu, WithoutASessionBusTheMenuIsKeptAndNothingFails) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DBUS_STARTER_ADDRESS");
    // No bus socket where the bus library looks for one either: an empty
    // runtime folder of the test's own (Qt makes a missing one, so no path
    // outside the test's folders will do).
    const char* temporary = std::getenv("TMPDIR");
    const std::string runtime =
        std::string(temporary != nullptr ? temporary : "/tmp") + "/runtime without a bus";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SettlePostedEvents();
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    AppendMenuItemTextWithCFString(menu, CFSTR("New Connection"), 0, 'DMcn', nullptr);
    EXPECT_EQ(SetApplicationDockTileMenu(menu), noErr);
    EXPECT_EQ(GetApplicationDockTileMenu(), menu);
    ReleaseMenu(menu);
    EXPECT_TRUE(IsValidMenu(GetApplicationDockTileMenu())) << "the menu is held while it is the dock's";
    SettlePostedEvents();
    EXPECT_EQ(SetApplicationDockTileMenu(nullptr), noErr);
    EXPECT_EQ(GetApplicationDockTileMenu(), nullptr);
    EXPECT_FALSE(IsValidMenu(menu)) << "and let go once it is not";
    // A menu that is no menu is refused.
    EXPECT_EQ(SetApplicationDockTileMenu(reinterpret_cast<MenuRef>(&menu)), paramErr);
}

} // namespace
