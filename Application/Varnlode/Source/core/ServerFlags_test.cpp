/*
 * Tests the flag keys, the flag table with and without its start-up, and the two background
 * colours. The fixture starts an empty table for each of its tests and shuts it down afterwards,
 * so flags do not leak from one test to the next.
 */
#include "core/ServerFlags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class ServerFlagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        EXPECT_EQ(code, -58);
    }
    void TearDown() override { ServerFlagsShutdown(); }

    static bool IsSet(const std::string& host, const std::string& text) {
        return IsServerFlagSet(String255(host), String255(text));
    }
    static void Set(const std::string& host, const std::string& text, bool set) {
        SetServerFlag(String255(host), String255(text), set);
    }
};

// Checks the key alone, which needs no table, so this test runs without the fixture. In the last
// row "h:21:" takes 5 of the 255 bytes and leaves room for 250 of the 300 letters.
TEST(ServerFlagKey, Table) {
    const std::string longText(300, 'x');
    struct Case {
        std::string host, text, key;
    } cases[] = {
        {"ftp.example", "NoMLSD", "ftp.example:21:NoMLSD"},
        {"ftp.example:21", "NoMLSD", "ftp.example:21:NoMLSD"},
        {"ftp.example 2121", "NoMLSD", "ftp.example:2121:NoMLSD"},
        {"ftp.example:2121", "NoMLSD", "ftp.example:2121:NoMLSD"},
        {"ftp.example:70000", "x", "ftp.example:70000:21:x"}, // no port: the text stays the name
        {"h", longText, ("h:21:" + longText).substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        String255 key;
        MakeServerFlagKey(String255(c.host), String255(c.text), key);
        EXPECT_EQ(key.Str(), c.key);
    }
}

TEST_F(ServerFlagsTest, FlagsAreSharedByEqualServersAndTextsOnly) {
    Set("ftp.example", "NoMLSD", true);
    // The same server with its default port written out must reach the same entry.
    EXPECT_TRUE(IsSet("ftp.example:21", "NoMLSD"));
    EXPECT_TRUE(IsSet("FTP.Example", "nomlsd")); // ASCII case folded
    EXPECT_FALSE(IsSet("ftp.example:2121", "NoMLSD"));
    EXPECT_FALSE(IsSet("ftp.example", "NoEPSV"));

    Set("ftp.example", "NoMLSD", true); // twice: still one flag
    // One clear is enough after two sets, because both wrote to the same key.
    Set("ftp.example", "NoMLSD", false);
    EXPECT_FALSE(IsSet("ftp.example", "NoMLSD"));
    Set("other.example", "never", false); // clearing what was never set
    EXPECT_FALSE(IsSet("other.example", "never"));

    // Texts that differ only after the 255-byte cut share a flag.
    const std::string stem(260, 'a');
    Set("h", stem + "1", true);
    // Both texts begin with 260 equal letters, so the digits that tell them apart lie beyond the
    // cut.
    EXPECT_TRUE(IsSet("h", stem + "2"));
}

// Uses TEST and not TEST_F on purpose: the table must not exist here, so the set is dropped and
// the query answers false.
TEST(ServerFlags, WithoutTheStoreNothingIsSetAndNothingBreaks) {
    SetServerFlag(String255("h"), String255("t"), true);
    EXPECT_FALSE(IsServerFlagSet(String255("h"), String255("t")));
}

// Paints one RGBA pixel and reads it back from memory. No fill procedure is installed here, so the
// test relies on the toolkit's library having done so; without it the colour call does nothing.
TEST(BackgroundFillColor, ActiveAndInactive) {
    for (bool active : {true, false}) {
        uint8_t pixel[4] = {};
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        CGContextRef context =
            CGBitmapContextCreate(pixel, 1, 1, 8, 4, space, kCGImageAlphaPremultipliedLast);
        ASSERT_NE(context, nullptr);
        SetBackgroundFillColor(active, context);
        CGContextFillRect(context, CGRect{{0, 0}, {1, 1}});
        CGContextRelease(context);
        CGColorSpaceRelease(space);
        // These are the fill components times 255: 0.871 gives about 222, 0.894 about 228, 0.918
        // about 234 and 0.929 about 237. The tolerance of 1 below allows for rounding.
        const int expected[3] = {active ? 222 : 237, active ? 228 : 237, active ? 234 : 237};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pixel[i], expected[i], 1) << (active ? "active " : "inactive ") << i;
        EXPECT_EQ(pixel[3], 255);
    }
}

} // namespace
