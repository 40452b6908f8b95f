/*
 * Tests the main event queue, the event-loop timers and the nesting and quitting of loops by
 * running real loops on the main thread. Work enters through PostEventToQueue or
 * InstallEventLoopTimer and waits until a loop runs; a handler or timer procedure then records
 * what it saw and ends the loop. A test that ends its own loop therefore expects eventLoopQuitErr,
 * not eventLoopTimedOutErr. Cooperative threads and MP tasks check which calls work away from the
 * main fiber, and forked processes cover an exit during posting.
 */
#include "HIToolbox/CarbonEvents.h"
#include "Threads/Multiprocessing.h"
#include "Threads/Threads.h"
#include "TestSupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Generous bound for loops that a test ends itself; reaching it is a failure.
constexpr EventTimeout kSafety = 30.0;

// Touched only on the main thread, where the handlers run, so it needs no lock even when a task
// does the posting.
std::vector<std::string> gLog;

OSStatus RecordPosted(EventHandlerCallRef, EventRef event, void*) {
    // -1 would mark an event without the parameter, as the posted numbers are 0 or more. The
    // number 0 is the signal to end the innermost loop.
    SInt32 n = -1;
    GetEventParameter(event, 'numb', typeSInt32, nullptr, sizeof n, nullptr, &n);
    gLog.push_back(std::to_string(n));
    if (n == 0)
        QuitEventLoop(GetMainEventLoop());
    return noErr;
}

void Post(SInt32 n, EventPriority priority) {
    EventRef e = nullptr;
    CreateEvent(nullptr, 'post', 1, 0, 0, &e);
    SetEventParameter(e, 'numb', typeSInt32, sizeof n, &n);
    PostEventToQueue(GetMainEventQueue(), e, priority);
    ReleaseEvent(e); // the queue holds its own reference
}

// The 0 goes last at the same priority, so the loop ends only after the 50 numbers before it have
// been handled.
OSStatus PostFromTask(void*) {
    for (SInt32 n = 1; n <= 50; ++n)
        Post(n, kEventPriorityStandard);
    Post(0, kEventPriorityStandard);
    return noErr;
}

TEST(MainEventQueue, PostedFromAnMPTaskReachHandlersOnTheMainLoopInOrder) {
    gLog.clear();
    const EventTypeSpec spec{'post', 1};
    EventHandlerRef h = nullptr;
    ASSERT_EQ(InstallApplicationEventHandler(RecordPosted, 1, &spec, nullptr, &h), noErr);
    // The loop's application object is made before the task posts, as the
    // program makes it at start-up: a task must not look for it while it is
    // being made.
    RunCurrentEventLoop(kEventDurationNoWait);
    MPTaskID task = nullptr;
    ASSERT_EQ(MPCreateTask(PostFromTask, nullptr, 0, nullptr, nullptr, nullptr, 0, &task), noErr);
    // The posts come from the task's thread, but DrainOne sends them to the handler on the main
    // thread, one per pass of the loop.
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    std::vector<std::string> expected;
    for (int n = 1; n <= 50; ++n)
        expected.push_back(std::to_string(n));
    expected.push_back("0");
    EXPECT_EQ(gLog, expected);
    RemoveEventHandler(h);
}

TEST(MainEventQueue, PriorityThenPostingOrderAndNoDoublePosting) {
    gLog.clear();
    const EventTypeSpec spec{'post', 1};
    EventHandlerRef h = nullptr;
    ASSERT_EQ(InstallApplicationEventHandler(RecordPosted, 1, &spec, nullptr, &h), noErr);
    // The queue gives these out by priority first: high 1 and 2, standard 3 and 4, then low 5 and
    // 0, with the 6 added below after them.
    Post(5, kEventPriorityLow);
    Post(3, kEventPriorityStandard);
    Post(1, kEventPriorityHigh);
    Post(4, kEventPriorityStandard);
    Post(2, kEventPriorityHigh);
    Post(0, kEventPriorityLow);
    EventRef e = nullptr;
    CreateEvent(nullptr, 'post', 1, 0, 0, &e);
    SInt32 n = 6;
    SetEventParameter(e, 'numb', typeSInt32, sizeof n, &n);
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), e, kEventPriorityLow), noErr);
    // The event is looked for at all three priorities, so asking for another one does not help. A
    // refused post takes no reference, and the single ReleaseEvent below is still right.
    EXPECT_EQ(PostEventToQueue(GetMainEventQueue(), e, kEventPriorityHigh), eventAlreadyPostedErr);
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 7u);
    ReleaseEvent(e);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    // The 0 ends the loop while the 6 is still queued behind it.
    EXPECT_EQ(gLog, (std::vector<std::string>{"1", "2", "3", "4", "5", "0"}));
    // The one left is handled by the next pass of any loop.
    EXPECT_EQ(RunCurrentEventLoop(kEventDurationNoWait), eventLoopTimedOutErr);
    EXPECT_EQ(gLog.back(), "6");
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u);
    RemoveEventHandler(h);
}

// quitAfter is compared for equality once fired has been raised, so 0 never matches and such a
// probe does not end the loop.
struct TimerProbe {
    int fired = 0;
    int quitAfter = 1;
    std::vector<std::string>* log = nullptr;
    std::string name;
};

void CountAndQuit(EventLoopTimerRef, void* data) {
    auto* p = static_cast<TimerProbe*>(data);
    ++p->fired;
    if (p->log != nullptr)
        p->log->push_back(p->name);
    if (p->fired == p->quitAfter)
        QuitEventLoop(GetMainEventLoop());
}

TEST(EventLoopTimers, OneShotRepeatingDormantAndArmed) {
    std::vector<std::string> log;
    TimerProbe repeating{0, 3, &log, "r"};
    TimerProbe dormant{0, 0, &log, "d"};
    TimerProbe once{0, 0, &log, "o"};
    EventLoopTimerRef r = nullptr, d = nullptr, o = nullptr;
    // The first firing is due at once. Milliseconds rounds the interval up from 16.67 to 17 ms, so
    // the third firing, which ends the loop, comes about 34 ms later.
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 1.0 / 60, CountAndQuit, &repeating, &r), noErr);
    // For a negative delay such as kEventDurationForever, Arm leaves the timer stopped, though its
    // interval is stored.
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), kEventDurationForever, 1.0 / 60, CountAndQuit,
                                    &dormant, &d),
              noErr);
    // With an interval of 0 FireTimer does not re-arm the timer, so it fires once for each time it
    // is armed.
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0, CountAndQuit, &once, &o), noErr);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(repeating.fired, 3);
    EXPECT_EQ(once.fired, 1);
    EXPECT_EQ(dormant.fired, 0);

    // Arming the dormant one (its interval is kept) and re-arming the one-shot.
    ASSERT_EQ(RemoveEventLoopTimer(r), noErr);
    // The dormant probe still counts 0, so it fires at once and again after its 17 ms interval,
    // and that second firing ends the loop.
    dormant.quitAfter = 2;
    ASSERT_EQ(SetEventLoopTimerNextFireTime(d, 0), noErr);
    ASSERT_EQ(SetEventLoopTimerNextFireTime(o, 0), noErr);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(dormant.fired, 2);
    EXPECT_EQ(once.fired, 2);
    EXPECT_EQ(repeating.fired, 3);

    // Stopped: nothing more from it.
    ASSERT_EQ(SetEventLoopTimerNextFireTime(d, kEventDurationForever), noErr);
    // FireTimer had re-armed d before the call that ended the last run, so without the stop it
    // would fire again here. The 50 ms before this timer quits the loop span almost three of its
    // intervals.
    TimerProbe end{0, 1, nullptr, ""};
    EventLoopTimerRef e = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0.05, 0, CountAndQuit, &end, &e), noErr);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(dormant.fired, 2);

    for (EventLoopTimerRef t : {d, o, e})
        EXPECT_EQ(RemoveEventLoopTimer(t), noErr);
    // The handle is looked up by its pointer value among the live timers, so the freed timer is
    // refused without being read.
    EXPECT_EQ(RemoveEventLoopTimer(d), paramErr);
    EXPECT_EQ(SetEventLoopTimerNextFireTime(d, 0), paramErr);
}

struct SelfRearm {
    int fired = 0;
    EventLoopTimerRef timer = nullptr;
};

// Calls 1 and 2 re-arm the timer and call 3 removes it. FireTimer has firing set meanwhile, so
// RemoveEventLoopTimer only stops and marks the timer, and FireTimer frees it once this procedure
// has returned.
void RearmThenRemove(EventLoopTimerRef timer, void* data) {
    auto* s = static_cast<SelfRearm*>(data);
    ++s->fired;
    if (s->fired < 3) {
        SetEventLoopTimerNextFireTime(timer, 0); // a one-shot timer arms itself again
    } else {
        RemoveEventLoopTimer(timer); // and finally removes itself inside its own call
        s->timer = nullptr;
        QuitEventLoop(GetMainEventLoop());
    }
}

TEST(EventLoopTimers, RearmAndRemoveInsideTheirOwnProcedure) {
    SelfRearm s;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0, RearmThenRemove, &s, &s.timer), noErr);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(s.fired, 3);
    // The install had filled in the handle, so null here shows that the removing branch ran.
    EXPECT_EQ(s.timer, nullptr);
}

// outerDepth counts the OuterTick calls in progress and maxOuterDepth keeps its peak; 2 would mean
// that the timer had fired inside its own procedure.
struct Nested {
    int outer = 0;
    int inner = 0;
    int outerDepth = 0;
    int maxOuterDepth = 0;
    OSStatus nestedResult = noErr;
};

void InnerTick(EventLoopTimerRef, void* data) {
    auto* n = static_cast<Nested*>(data);
    // Testing for equality makes this quit once. The inner timer goes on ticking after the nested
    // loop has ended, and a later quit would end the outer run instead.
    if (++n->inner == 3)
        QuitEventLoop(GetMainEventLoop()); // ends the nested loop only
}

// The first call stays in a nested loop until InnerTick ends it. This timer was re-armed before
// the call, and when it comes due in there FireTimer only notes it in dueWhileFiring. Once the
// call returns, FireTimer arms it with 0, and the second call ends the outer run.
void OuterTick(EventLoopTimerRef, void* data) {
    auto* n = static_cast<Nested*>(data);
    ++n->outer;
    n->maxOuterDepth = std::max(n->maxOuterDepth, ++n->outerDepth);
    if (n->outer == 1)
        n->nestedResult = RunCurrentEventLoop(kSafety); // a modal loop inside a timer
    --n->outerDepth;
    if (n->outer == 2)
        QuitEventLoop(GetMainEventLoop());
}

TEST(EventLoopTimers, FireInsideNestedLoopsButNeverInsideThemselves) {
    Nested n;
    EventLoopTimerRef outer = nullptr, inner = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 1.0 / 60, OuterTick, &n, &outer), noErr);
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 1.0 / 60, InnerTick, &n, &inner), noErr);
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(n.nestedResult, eventLoopQuitErr);
    // Not exactly 3, since the inner timer may tick again before the outer run ends.
    EXPECT_GE(n.inner, 3);
    EXPECT_EQ(n.outer, 2);
    EXPECT_EQ(n.maxOuterDepth, 1); // its own interval passed in the nested loop, yet it did not re-enter
    RemoveEventLoopTimer(outer);
    RemoveEventLoopTimer(inner);
}

struct FromThread {
    EventLoopTimerRef timer = nullptr;
    int fired = 0;
    bool armed = false;
};

void QuitOnFire(EventLoopTimerRef, void* data) {
    ++static_cast<FromThread*>(data)->fired;
    QuitEventLoop(GetMainEventLoop());
}

// A cooperative thread runs on the main OS thread, and arming a timer checks only for that.
// RunCurrentEventLoop is stricter and wants the main fiber.
void* ArmFromCooperativeThread(void* data) {
    auto* f = static_cast<FromThread*>(data);
    f->armed = SetEventLoopTimerNextFireTime(f->timer, 0) == noErr;
    return nullptr;
}

TEST(EventLoopTimers, ArmedFromACooperativeThread) {
    FromThread f;
    // Installed dormant, so a firing can only come from the thread's arming.
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), kEventDurationForever, 0, QuitOnFire, &f, &f.timer),
              noErr);
    ThreadID t = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, ArmFromCooperativeThread, &f, 0, 0, nullptr, &t), noErr);
    ASSERT_EQ(YieldToThread(t), noErr);
    EXPECT_TRUE(f.armed);
    EXPECT_EQ(f.fired, 0); // not before the loop runs
    ASSERT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
    EXPECT_EQ(f.fired, 1);
    RemoveEventLoopTimer(f.timer);
}

// Both results start as noErr, so a paramErr can only have come from the calls.
struct LoopFromThread {
    OSStatus timed = noErr, noWait = noErr;
    bool done = false;
};

void* RunLoopsOnThread(void* data) {
    auto* f = static_cast<LoopFromThread*>(data);
    // A loop left on this thread's stack would crash the main fiber's quit.
    f->timed = RunCurrentEventLoop(0.2);
    // The fiber check comes before the timeout is looked at, so even a single pass without waiting
    // is refused.
    f->noWait = RunCurrentEventLoop(kEventDurationNoWait);
    f->done = true;
    return nullptr;
}

TEST(EventLoops, AreRefusedOnACooperativeThread) {
    LoopFromThread f;
    ThreadID t = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, RunLoopsOnThread, &f, 0, 0, nullptr, &t), noErr);
    ASSERT_EQ(YieldToThread(t), noErr);
    // Shows that the thread reached its end and was not left inside a loop.
    EXPECT_TRUE(f.done);
    EXPECT_EQ(f.timed, paramErr);
    EXPECT_EQ(f.noWait, paramErr);
    EXPECT_EQ(QuitEventLoop(GetMainEventLoop()), noErr); // no loop of the thread's to end
}

OSStatus QuitApp(EventHandlerCallRef, EventRef, void*) {
    QuitApplicationEventLoop();
    return noErr;
}

TEST(ApplicationEventLoop, RunsUntilQuitAndAnEarlyQuitReturnsAtOnce) {
    const EventTypeSpec spec{'quit', 1};
    EventHandlerRef h = nullptr;
    ASSERT_EQ(InstallApplicationEventHandler(QuitApp, 1, &spec, nullptr, &h), noErr);
    EventRef e = nullptr;
    CreateEvent(nullptr, 'quit', 1, 0, 0, &e);
    // Queued before the application loop starts; RunApplicationEventLoop finds the queue filled
    // and asks for a pass over it.
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), e, kEventPriorityStandard), noErr);
    ReleaseEvent(e);
    RunApplicationEventLoop(); // returns once the posted event has quit it
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u);
    // With no application loop running, the quit is kept in quitApplication; the next run clears
    // it and returns without starting a loop. The run above reset the flag as it ended, so one
    // quit ends one run.
    QuitApplicationEventLoop();
    RunApplicationEventLoop(); // the quit came first
    RemoveEventHandler(h);
    EXPECT_EQ(GetCurrentEventLoop(), GetMainEventLoop());
    EXPECT_EQ(GetCurrentEventQueue(), GetMainEventQueue());
}

// Reports once that it has started and then never returns: it keeps posting and counting, both of
// which take the queue's lock, until the process ends.
OSStatus PostUntilGone(void* started) {
    MPNotifyQueue(static_cast<MPQueueID>(started), nullptr, nullptr, nullptr);
    for (SInt32 n = 1;; ++n) {
        Post(n, kEventPriorityStandard);
        GetNumEventsInQueue(GetMainEventQueue());
    }
}

// Exits while tasks post to the main queue.
[[noreturn]] void ExitWhilePosting() {
    RunCurrentEventLoop(kEventDurationNoWait); // the application object exists, as in the program
    MPQueueID started = nullptr;
    MPCreateQueue(&started);
    for (int i = 0; i < 3; ++i) {
        MPTaskID t;
        MPCreateTask(PostUntilGone, started, 0, nullptr, nullptr, nullptr, 0, &t);
    }
    // Takes one notification per task, so the exit begins only when all three have started.
    for (int i = 0; i < 3; ++i)
        MPWaitOnQueue(started, nullptr, nullptr, nullptr, kDurationForever);
    // Static objects are destroyed here while the tasks go on posting. The queue is made with new
    // and never deleted, so its lock and lists stay valid for them.
    std::exit(0);
}

// In a child process with no threads of its own: each run is a fork of it.
void ExitManyTimesWhilePosting(int runs) {
    for (int run = 0; run < runs; ++run) {
        // pid is 0 only in the child, which does not come back from ExitWhilePosting; the rest of
        // the loop body is the parent's.
        pid_t pid = fork();
        if (pid == 0)
            ExitWhilePosting();
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs. Polling about once a
        // millisecond, instead of blocking, lets a hung child be given up.
        for (int waited = 0; pid > 0 && waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited > 20000) { // 20 s
                kill(pid, SIGKILL);
                // Collects the killed child and its status. The next waitpid then finds no child
                // and returns -1, which ends the polling.
                waitpid(pid, &status, 0);
            }
            usleep(1000);
        }
        // A failed fork leaves status at 0, which would read as a clean exit, so pid is tested as
        // well. A child killed by a signal fails WIFEXITED.
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run %d did not exit cleanly (status %#x)\n", run, status);
            _exit(1);
        }
    }
    std::fprintf(stderr, "%d clean exits\n", runs);
    // _exit skips this process's own exit handlers and static destructors, so they cannot alter
    // the result the test looks at.
    _exit(0);
}

// A sanitizer makes every exit slow (a leak check across the live tasks, or
// a second of sleep while they go on running, to catch races at exit): fewer
// runs there, each a harder one.
#if VARNLODE_SANITIZED_BUILD
constexpr int kExitRuns = 10;
#else
constexpr int kExitRuns = 100;
#endif

TEST(MainEventQueueDeathTest, ExitingWhileTasksPostNeverCrashesOrHangs) {
    // In this style the death test runs the test program anew for its child, so threads started by
    // earlier tests are not there when it forks.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Both must match: the exit code 0 and the line on stderr with the full number of runs.
    EXPECT_EXIT(ExitManyTimesWhilePosting(kExitRuns), testing::ExitedWithCode(0),
                std::to_string(kExitRuns) + " clean exits");
}

TEST(EventLoopTimers, RefusedArguments) {
    // Non-null, and not a real timer, so that the next two checks can show the failed install
    // clearing it.
    EventLoopTimerRef t = reinterpret_cast<EventLoopTimerRef>(1);
    EXPECT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0, nullptr, nullptr, &t), paramErr);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(InstallEventLoopTimer(nullptr, 0, 0, QuitOnFire, nullptr, &t), paramErr);
    EXPECT_EQ(RemoveEventLoopTimer(nullptr), paramErr);
    // The delay comes to 1 ms and nothing quits the loop, so the limit timer ends it.
    EXPECT_EQ(RunCurrentEventLoop(0.001), eventLoopTimedOutErr);
}

} // namespace
