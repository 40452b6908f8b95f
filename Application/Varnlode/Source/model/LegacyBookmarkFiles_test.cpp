#include "model/LegacyBookmarkFiles.h"

#include "CarbonCore/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

void PutBE32(std::vector<UInt8>& out, UInt32 v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(UInt8(v >> shift));
}

std::vector<UInt8> Record(std::initializer_list<UInt32> fields) {
    std::vector<UInt8> out;
    for (UInt32 f : fields)
        PutBE32(out, f);
    return out;
}

struct Upgraded {
    UInt32 fields[4];
    double start;
    UInt32 days;
};

} // namespace

TEST(LegacySchedules, OldRecordsAreCheckedAndUpgradedToTheThirdVersion) {
    // 2001-01-01 in classic seconds since 1904.
    const UInt32 y2001 = 3061152000u;
    std::vector<UInt8> v2 = Record({2, 3, 7, 30});
    double start = 3600.0;
    UInt64 bits;
    std::memcpy(&bits, &start, 8);
    PutBE32(v2, UInt32(bits >> 32));
    PutBE32(v2, UInt32(bits));
    PutBE32(v2, 0); // kind 3 without days: every day
    struct Case {
        const char* what;
        std::vector<UInt8> bytes;
        bool valid;
        UInt32 kind, third, minutes, days;
        double start;
    } cases[] = {
        {"version 0", Record({0, 1, 9, 15, y2001 + 60}), true, 1, 9, 15, 127, 60.0},
        {"version 1", Record({1, 2, 9, 45, y2001, 0x15}), true, 2, 9, 45, 0x15, 0.0},
        {"version 2", v2, true, 3, 7, 30, 127, 3600.0},
        {"version 0 of the wrong size", Record({0, 1, 9, 15, y2001, 5}), false, 0, 0, 0, 0, 0.0},
        {"version 1 of the wrong size", Record({1, 1, 9, 15, y2001}), false, 0, 0, 0, 0, 0.0},
        {"an unknown version", Record({7, 1, 9, 15, y2001}), false, 0, 0, 0, 0, 0.0},
        {"kind 4", Record({0, 4, 9, 15, y2001}), false, 0, 0, 0, 0, 0.0},
        {"three bytes", {0, 0, 0}, false, 0, 0, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        Handle h = NewHandle(Size(c.bytes.size()));
        ASSERT_NE(h, nullptr);
        if (!c.bytes.empty())
            std::memcpy(*h, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(UpgradeLegacySchedule(h), c.valid) << c.what;
        if (c.valid) {
            ASSERT_EQ(GetHandleSize(h), 28) << c.what;
            Upgraded u;
            std::memcpy(&u, *h, 28);
            EXPECT_EQ(u.fields[0], 2u) << c.what;
            EXPECT_EQ(u.fields[1], c.kind) << c.what;
            EXPECT_EQ(u.fields[2], c.third) << c.what;
            EXPECT_EQ(u.fields[3], c.minutes) << c.what;
            EXPECT_DOUBLE_EQ(u.start, c.start) << c.what;
            EXPECT_EQ(u.days, c.days) << c.what;
        }
        DisposeHandle(h);
    }
}
