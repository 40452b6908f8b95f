// Administrator rights: names that could be taken for options or paths
// never reach polkit's tools, and without those tools a right is refused
// unless undefined rights are tolerated.
#include "app/AdministratorRights.h"

#include "core/MyChildProcesses.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// polkit's tools reach the system bus: the test's own, which is none, so
// that no question ever goes to the machine's policy.
[[maybe_unused]] const bool kPrivateBus = [] {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/varnlode-test-bus", 1);
    return true;
}();

TEST(AdministratorRights, OnlyPolkitActionIdsAreAskedFor) {
    SInt32 component = 0;
    ASSERT_EQ(AuthorizationStartup(component), noErr);
    EXPECT_EQ(component, kAuthorizationModule);
    struct Row {
        const char* name;
        bool valid;
    };
    const Row rows[] = {
        {"com.tamvoro.varnlode.install", true},
        {"org.freedesktop.policykit.exec", true},
        {"", false},
        {"--help", false},
        {"-x", false},
        {".hidden", false},
        {"a b", false},
        {"../etc/passwd", false},
        {"Upper.Case", false},
        {"semi;colon", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bool(IsValidRightName(String255(row.name))), row.valid);
        if (!row.valid) {
            EXPECT_EQ(AcquireRight(String255(row.name), true), paramErr);
            EXPECT_EQ(EnsureRightDefined(String255(row.name)), paramErr);
        }
    }
    EXPECT_FALSE(IsValidRightName(String2502(std::string(256, 'a'))));
    AuthorizationShutdown();
}

// A right no policy defines: tolerated, it is granted; otherwise refused,
// and nothing defines it in its place.
TEST(AdministratorRights, AnUndefinedRightIsGrantedOnlyWhenTolerated) {
    SInt32 component = 0;
    ASSERT_EQ(AuthorizationStartup(component), noErr);
    const String255 name("com.tamvoro.varnlode.test.never-defined");
    EXPECT_EQ(AcquireRight(name, true), noErr);
    EXPECT_EQ(AcquireRight(name, false), errAuthorizationDenied);
    EXPECT_EQ(EnsureRightDefined(name), errAuthorizationDenied);
    EXPECT_EQ(EnsureRightDefined(name), errAuthorizationDenied);
    AuthorizationShutdown();
    // After shut-down the tools are forgotten: as without polkit.
    EXPECT_EQ(AcquireRight(name, true), noErr);
    EXPECT_EQ(AcquireRight(name, false), errAuthorizationDenied);
}

} // namespace
