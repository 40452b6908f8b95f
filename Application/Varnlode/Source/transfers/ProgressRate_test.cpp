#include "transfers/ProgressRate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Meter {
    ProgressRate* m = ProgressRate::New(20);
    ~Meter() { m->Destroy(); }
    ProgressRate* operator->() { return m; }
    std::vector<SInt64> Newest(SInt32 n) {
        std::vector<SInt64> v;
        for (SInt32 i = 1; i <= n; ++i)
            v.push_back(m->Slot(i));
        return v;
    }
};

TEST(ProgressRateTest, ALateSampleSpreadsItsBytesOverTheSecondsItCovers) {
    Meter r;
    EXPECT_EQ(r->WindowLength(), 1);
    r->Update(1.0, 1000);
    EXPECT_EQ(r.Newest(3), (std::vector<SInt64>{500, 500, 0}));
    r->Update(3.0, 3000);
    // The first two seconds move back two slots; 2000 bytes over three
    // seconds put 666 into each, the remainder is not counted.
    EXPECT_EQ(r.Newest(5), (std::vector<SInt64>{666, 666, 1166, 500, 0}));
    EXPECT_EQ(r->WindowLength(), 4);
    EXPECT_EQ(r->AverageRate(0x7FFFFFFF), 749);
    EXPECT_EQ(r->AverageRate(2), 666);
    EXPECT_EQ(r->PeakRate(0x7FFFFFFF), 1166);
    EXPECT_EQ(r->PeakRate(1), 666);
}

TEST(ProgressRateTest, SamplesWithinHalfASecondFillTheNewestSlot) {
    Meter r;
    r->Update(0.2, 1000);
    EXPECT_EQ(r->AverageRate(0x7FFFFFFF), 1000);
    r->Update(0.4, 1500);
    EXPECT_EQ(r.Newest(2), (std::vector<SInt64>{1500, 0}));
    // The same sample again changes nothing.
    r->Update(0.4, 1500);
    EXPECT_EQ(r.Newest(2), (std::vector<SInt64>{1500, 0}));
}

TEST(ProgressRateTest, ALongPauseClearsEverySlotBeforeItsShare) {
    Meter r;
    for (int s = 1; s <= 20; ++s)
        r->Update(double(s), SInt64(s) * 1000);
    r->Update(50.0, 20000 + 31 * 100); // 31 seconds: 30 passed, and the newest
    for (SInt32 i = 1; i <= 20; ++i)
        EXPECT_EQ(r->Slot(i), 100) << i;
}

TEST(ProgressRateTest, ACountOrClockGoingBackRestartsTheMeter) {
    Meter r;
    r->Reset(10.0, 5000);
    r->Update(11.0, 4000); // fewer bytes than at the start: a restart, which adds nothing
    EXPECT_EQ(r->startBytes, 4000);
    EXPECT_EQ(r->startTime, 11.0);
    EXPECT_EQ(r->AverageRate(0x7FFFFFFF), 0);
    r->Update(11.2, 4600); // measured from the restart
    EXPECT_EQ(r->Slot(1), 600);
    r->Update(11.1, 5000); // the clock went back
    EXPECT_EQ(r->startTime, 11.1);
    EXPECT_EQ(r->Slot(1), 0);
}

TEST(ProgressRateTest, AMeterWithoutSlotsAnswersZero) {
    ProgressRate* r = ProgressRate::New(0);
    r->Update(1.0, 1000);
    EXPECT_EQ(r->WindowLength(), 0);
    EXPECT_EQ(r->AverageRate(5), 0);
    EXPECT_EQ(r->PeakRate(5), 0);
    EXPECT_EQ(r->Slot(1), 0);
    r->Destroy();
}

} // namespace
