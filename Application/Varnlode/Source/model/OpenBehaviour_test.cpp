/*
 * Checks how a modifiers word and three stored preferences together choose where a folder opens.
 * The fixture starts the preferences before the test and removes the three keys after it. The
 * table-driven test stores a row's preferences, asks OpenBehaviourFromModifiers for eight key
 * combinations and compares a short text of each answer.
 */
#include "model/OpenBehaviour.h"

#include "CoreFoundation/CFPreferences.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kKeys[] = {"OpenFoldersInANewWindow", "CommandOpensInANewTab", "SelectFoldersAsCreated"};

class OpenBehaviourTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    }
    void TearDown() override {
        // A null value removes the key, so nothing stored here can decide the outcome of a later
        // test.
        for (const char* key : kKeys) {
            CFStringRef name = vltest::CFStr(key);
            CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
            CFRelease(name);
        }
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
};

// "tab" or "window" with "+" when selected and "x" when the window of
// origin closes; "current" for the current tab.
std::string Text(const OpenBehaviour& b) {
    // Select and closeCurrent leave no mark in this text, which is why the test compares select
    // separately for the current tab.
    if (!b.newTab && !b.newWindow)
        return "current";
    return std::string(b.newTab ? "tab" : "window") + (b.select ? "+" : "") + (b.closeCurrent ? "x" : "");
}

TEST_F(OpenBehaviourTest, ModifierKeysChooseWhereAFolderOpensUnderThePreferences) {
    enum : UInt32 { cmd = 0x0100, shift = 0x0200, opt = 0x0800, ctl = 0x1000 };
    // Each position here belongs to the same position in a row's outcomes, so both lists must keep
    // one order and the length 8 that the loop uses.
    const UInt32 columns[] = {0, cmd, cmd | shift, cmd | opt, cmd | opt | shift, opt, opt | shift, shift};
    const struct {
        bool window, tab, select;
        const char* outcomes[8];
    } rows[] = {
        {true, false, true, {"window+", "tab+", "tab", "tab+", "tab", "window+x", "window+x", "window"}},
        {true, true, false, {"window", "tab", "tab+", "tab", "tab+", "window+x", "window+x", "window+"}},
        {false,
         false,
         false,
         {"current", "window", "window+", "tab", "tab+", "current", "current", "current"}},
        {false,
         false,
         true,
         {"current", "window+", "window", "tab+", "tab", "current", "current", "current"}},
        {false,
         true,
         false,
         {"current", "tab", "tab+", "window", "window+", "current", "current", "current"}},
        {false, true, true, {"current", "tab+", "tab", "window+", "window", "current", "current", "current"}},
    };
    const String255 host("DEFAULT");
    for (const auto& row : rows) {
        SetPrefBoolean(host, String255(kKeys[0]), row.window);
        SetPrefBoolean(host, String255(kKeys[1]), row.tab);
        SetPrefBoolean(host, String255(kKeys[2]), row.select);
        for (size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(testing::Message() << "W " << row.window << " T " << row.tab << " S " << row.select
                                            << " modifiers " << std::hex << columns[i]);
            // In the first row (window and select on), Command-Shift gives "tab", because Shift
            // turns select from true to false. Option-Shift still gives "window+x", since that
            // branch selects the new window whatever Shift says.
            const OpenBehaviour b = OpenBehaviourFromModifiers(columns[i]);
            EXPECT_EQ(Text(b), row.outcomes[i]);
            if (Text(b) == "current") {
                EXPECT_EQ(bool(b.select), row.select);
            }
            // Control plays no part.
            EXPECT_EQ(Text(OpenBehaviourFromModifiers(columns[i] | ctl)), row.outcomes[i]);
        }
    }
}

} // namespace
