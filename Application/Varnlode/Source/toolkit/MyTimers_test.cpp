/*
 * Runs real timers on the main event loop and counts how often their procedure is called. A Probe
 * passed as user data carries the count and tells the shared procedure when to re-arm a timer or
 * quit the loop. Runs with no wait make a single pass to show what is or is not due, while longer
 * runs end when a probe quits the loop, with kSafety as the upper bound.
 */
#include "toolkit/MyTimers.h"

#include "Threads/Threads.h"

#include <gtest/gtest.h>

namespace {

constexpr EventTimeout kSafety = 30.0; // a bound the tests end long before

struct Probe {
    int fired = 0;
    int quitAt = 0; // quit the loop on this fire (0: never)
    // Borrowed record to fire again from inside the procedure, or null for no re-arming.
    TimerRecord* rearm = nullptr;
    int rearmUntil = 0;
};

void Tick(EventLoopTimerRef, void* data) {
    auto* p = static_cast<Probe*>(data);
    // Counted first, so the tests below see the number of the current fire, starting at 1.
    ++p->fired;
    if (p->rearm != nullptr && p->fired < p->rearmUntil)
        FireTimerNow(*p->rearm);
    if (p->fired == p->quitAt)
        QuitEventLoop(GetMainEventLoop());
}

TEST(MyTimers, StopThenFireNowFiresOnceAtTheNextPassThenKeepsItsInterval) {
    Probe p;
    p.quitAt = 3;
    TimerRecord r{};
    InstallDormantEventLoopTimer(1, Tick, &p, r);
    ASSERT_NE(r.timer, nullptr);
    ASSERT_NE(r.upp, nullptr);
    EXPECT_EQ(RunCurrentEventLoop(kEventDurationNoWait), eventLoopTimedOutErr);
    EXPECT_EQ(p.fired, 0); // dormant until armed

    // The later call wins: arming after a stop makes the timer due at once.
    StopTimer(r);
    FireTimerNow(r);
    RunCurrentEventLoop(kEventDurationNoWait);
    EXPECT_EQ(p.fired, 1);
    // The interval of one tick was kept: it goes on by itself.
    EXPECT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(p.fired, 3);

    StopTimer(r);
    Probe end;
    end.quitAt = 1;
    TimerRecord e{};
    // Due after 3 ticks, which gives the stopped one-tick timer time to fire if the stop had not
    // worked.
    InstallEventLoopTimerTicks(3, -1, Tick, &end, e);
    EXPECT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(p.fired, 3); // stopped
    RemoveTimer(r);
    RemoveTimer(e);
}

TEST(MyTimers, OneShotFiresOnceAndMayRearmItselfFromItsProcedure) {
    Probe once;
    TimerRecord o{};
    InstallEventLoopTimerTicks(6, -1, Tick, &once, o);
    Probe quitter;
    quitter.quitAt = 1;
    TimerRecord q{};
    // At 18 ticks, or 0.3 seconds, it ends the run well after the other timer's 6. Its interval of
    // 0 and the other's -1 are both one-shot.
    InstallEventLoopTimerTicks(18, 0, Tick, &quitter, q);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(once.fired, 1);

    // Re-armed from inside its own procedure until the fourth fire.
    once.fired = 0;
    once.rearm = &o;
    // Fires 1, 2 and 3 each arm the timer again; the fourth does not, and quits the loop.
    once.rearmUntil = 4;
    once.quitAt = 4;
    FireTimerNow(o);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(once.fired, 4);
    RemoveTimer(o);
    RemoveTimer(q);
}

void* ArmFromThread(void* record) {
    FireTimerNow(*static_cast<TimerRecord*>(record));
    return nullptr;
}

TEST(MyTimers, ArmedFromACooperativeThread) {
    Probe p;
    p.quitAt = 1;
    TimerRecord r{};
    InstallDormantEventLoopTimer(-1, Tick, &p, r);
    ThreadID t = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, ArmFromThread, &r, 0, 0, nullptr, &t), noErr);
    ASSERT_EQ(YieldToThread(t), noErr);
    // The thread has armed the timer, but its procedure waits for the event loop to run.
    EXPECT_EQ(p.fired, 0);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(p.fired, 1);
    RemoveTimer(r);
}

TEST(MyTimers, ClearRecordsAndRemovalAreHarmless) {
    TimerRecord r;
    // The record is left uninitialised on purpose, to show that clearing does not use the old
    // values.
    r.timer = reinterpret_cast<EventLoopTimerRef>(&r); // garbage until cleared
    r.upp = Tick;
    ClearTimerRecord(r);
    EXPECT_EQ(r.timer, nullptr);
    EXPECT_EQ(r.upp, nullptr);
    SetTimerNextFireTicks(r, 0);
    SetTimerNextFireSeconds(r, 0);
    FireTimerNow(r);
    StopTimer(r);
    RemoveTimer(r);

    Probe p;
    // Due immediately, yet the loop has not run before the removal below.
    InstallEventLoopTimerTicks(0, -1, Tick, &p, r);
    RemoveTimer(r);
    EXPECT_EQ(r.timer, nullptr);
    EXPECT_EQ(r.upp, nullptr);
    RemoveTimer(r);
    RunCurrentEventLoop(kEventDurationNoWait);
    EXPECT_EQ(p.fired, 0); // removed before it could fire
}

TEST(MyTimers, FailedInstallationIsReportedAndLeavesTheRecordClear) {
    Probe p;
    TimerRecord r{};
    testing::internal::CaptureStdout();
    // The null loop makes the installation fail, and output capture is already on to catch the
    // report.
    MyInstallEventLoopTimer(nullptr, 0, 1, Tick, &p, r);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failure: MyInstallEventLoopTimer"), std::string::npos) << out;
    EXPECT_EQ(r.timer, nullptr);
    EXPECT_EQ(r.upp, nullptr);
    FireTimerNow(r); // arming a record that holds no timer does nothing
    RunCurrentEventLoop(kEventDurationNoWait);
    EXPECT_EQ(p.fired, 0);
}

} // namespace
