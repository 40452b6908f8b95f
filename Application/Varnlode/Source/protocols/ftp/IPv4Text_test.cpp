/*
 * Checks both directions of the IPv4 conversion, including the lenient forms the parser takes,
 * such as a trailing dot or twelve digits without dots.
 */
#include "protocols/ftp/IPv4Text.h"

#include <gtest/gtest.h>

TEST(IPv4Text, ParsesWholeDottedAddressesOnly) {
    struct Case {
        const char* text;
        bool ok;
        UInt32 address;
    } cases[] = {
        {"192.168.1.20", true, 0xC0A80114},
        {"127.0.0.1", true, 0x7F000001},
        {"001.002.003.004", true, 0x01020304},
        {"10.0.0.1.", true, 0x0A000001},
        {"100200100200", true, 0x64C864C8},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..2.3.4", false, 0},
        {"256.1.1.1", false, 0},
        {"1234.1.1.1", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
        {"1.2.3.4 ", false, 0},
        {"-1.2.3.4", false, 0},
    };
    for (const Case& c : cases) {
        // A nonzero start value proves that a failed parse writes 0 instead of leaving the
        // caller's variable alone.
        UInt32 address = 12345;
        EXPECT_EQ(bool(ParseIPv4Address(String255(c.text), address)), c.ok) << c.text;
        EXPECT_EQ(address, c.address) << c.text;
    }
}

// 0x7F000001 has 127 in its top byte, so a reversed byte order would print 1.0.0.127.
TEST(IPv4Text, FormatsMostSignificantByteFirst) {
    EXPECT_EQ(IPv4ToString(0x7F000001).Str(), "127.0.0.1");
    EXPECT_EQ(IPv4ToString(0).Str(), "0.0.0.0");
    EXPECT_EQ(IPv4ToString(0xFFFFFFFF).Str(), "255.255.255.255");
}
