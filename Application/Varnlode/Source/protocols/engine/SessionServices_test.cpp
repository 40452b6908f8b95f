/*
 * Tests how a protocol session reports progress, keeps its error, waits, is reused, decides about
 * overwriting and drives its transfer channel. The tests fill in a session's fields, make one call
 * and compare the fields afterwards; tables of cases hold the inputs and expected results.
 * Callbacks write what they were given into globals, which the tests read back. The waiting tests
 * put the wait on a cooperative thread, yield so that it starts, cause the event that should end
 * it, and run the main event loop until that thread quits it.
 */
#include "protocols/engine/SessionServices.h"

#include <cmath>

#include "CarbonCore/Timing.h"
#include "core/MyDescriptors.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Holds a report's values as a copy, the URL as its own string, so a test can inspect them after
// the callback has returned.
struct Seen {
    OSStatus status;
    SInt64 resumeOffset, bytesDone, totalSize;
    double elapsed;
    UInt32 startTick;
    std::string url;
    UInt32 refCon;
};
std::vector<Seen> gSeen;
Boolean gAnswer = true;

// Installed as a session's completion callback. It stores each report in order, and its return
// value tells the session whether to go on: false is a refusal, which ends the reporting.
Boolean Record(const ProtocolReport* r) {
    gSeen.push_back({r->status, r->resumeOffset, r->bytesDone, r->totalSize, r->elapsed, r->startTick,
                     r->url.Str(), r->refCon});
    return gAnswer;
}

// Gives each test a fresh session whose reports go to Record. The globals outlive a single test,
// so SetUp puts them back to empty and accepting.
class SessionServicesTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        gSeen.clear();
        gAnswer = true;
        session_.url = "fDN ftp://example.org/file.txt";
        session_.completion = Record;
        session_.refCon = 0x1203;
    }
    // The stop flag and the overwrite question are set outside the session, so they would carry
    // over into the next test if they were not reset here.
    void TearDown() override {
        SetEngineStopFlag(false);
        SetOverwriteQuestion(nullptr);
        BundleTablesTest::TearDown();
    }
    ProtocolSession session_;
};

// Completing the session yields two reports, a last progress report with status 1 and then the
// final one with the result. The offset of 2000 is cut to the 1500 bytes done. The total of 1000
// is raised to 1500 in the progress report only; the final report gives 1000 as it was set.
TEST_F(SessionServicesTest, ReportsCutTheOffsetAndRaiseAPassedTotalOnlyWhileInProgress) {
    session_.startOffset = 2000;
    session_.bytesDone = 1500;
    session_.totalSize = 1000;
    CompleteSession(session_, 0);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].status, 1);
    EXPECT_EQ(gSeen[0].totalSize, 1500);
    EXPECT_EQ(gSeen[0].resumeOffset, 1500);
    EXPECT_EQ(gSeen[1].status, 0);
    EXPECT_EQ(gSeen[1].totalSize, 1000);
    EXPECT_EQ(gSeen[1].url, "fDN ftp://example.org/file.txt");
    EXPECT_EQ(gSeen[1].refCon, 0x1203u);
    // Before the transfer starts there is no clock; afterwards whole seconds.
    EXPECT_EQ(gSeen[0].elapsed, 0.0);
    // All bits set is the start tick of a session whose transfer has not started.
    EXPECT_EQ(gSeen[0].startTick, 0xFFFFFFFFu);

    gSeen.clear();
    // The final report has been made and a session makes it only once, so the callback is
    // installed again before more reports are asked for.
    session_.completion = Record;
    MarkTransferStart(session_);
    // Ticks run at 60 a second, so 150 of them are 2.5 seconds, which the report cuts to 2.0.
    session_.startTick -= 150; // two and a half seconds ago
    ReportSessionProgress(session_, 1);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].elapsed, 2.0);
    EXPECT_NE(session_.startTime, kNoStartTime);
}

// The first completion makes a progress and a final report, the second makes none, so the count
// stays at two. A callback that returns false also ends reporting, and the session is then
// cancelled unless it already has an error.
TEST_F(SessionServicesTest, TheFinalReportIsMadeOnceAndARefusalEndsReportingWithCancel) {
    CompleteSession(session_, -550);
    CompleteSession(session_, -550);
    EXPECT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(session_.error, noErr) << "an accepted final report cancels nothing";

    // A refusal turns noErr into userCanceledErr but leaves -550 alone, in keeping with the rule
    // that the first error stays.
    const struct {
        OSStatus before;
        OSStatus after;
    } cases[] = {{noErr, userCanceledErr}, {-550, -550}};
    for (const auto& c : cases) {
        gSeen.clear();
        gAnswer = false;
        session_.error = c.before;
        session_.completion = Record;
        ReportSessionProgress(session_, 1);
        // Accepting again before the completion shows that the one refusal silenced the session: a
        // further report would be recorded and raise the count above 1.
        gAnswer = true;
        CompleteSession(session_, session_.error);
        EXPECT_EQ(gSeen.size(), 1u) << "no report after a refused one, not even the final";
        EXPECT_EQ(session_.error, c.after);
    }
}

// Setting noErr changes nothing on a session without an error. Of -39 and then -128, the session
// keeps -39, so later failures cannot hide the first cause.
TEST_F(SessionServicesTest, TheFirstErrorStays) {
    SetSessionError(session_, noErr);
    EXPECT_EQ(session_.error, noErr);
    SetSessionError(session_, -39);
    SetSessionError(session_, -128);
    EXPECT_EQ(session_.error, -39);
}

// The stop flag alone does not touch the session; the error appears when the session next yields.
// A yield with the flag down leaves the error at noErr.
TEST_F(SessionServicesTest, AYieldAfterAnEngineStopFailsTheSession) {
    SessionYield(session_);
    EXPECT_EQ(session_.error, noErr);
    SetEngineStopFlag(true);
    SessionYield(session_);
    EXPECT_EQ(session_.error, kEngineStoppedErr);
}

// A session's wait ends at once, whatever it waits for, when its error is
// set or the engine stops; no timer of any kind runs meanwhile.
struct SessionWaitCase {
    ProtocolSession* session;
    int descriptor;
    // Starts at 1, which no case expects, so a result that was never written cannot pass for
    // noErr.
    OSStatus result = 1;
    bool done = false;
};

// Thread body for the socket cases. The timeout of -1 sets no limit, so the wait can end only
// through its descriptor, the session's error or the engine stop. Quitting the main loop lets the
// test go on at once instead of using up its time limit.
void* WaitOnSocket(void* parameter) {
    auto* w = static_cast<SessionWaitCase*>(parameter);
    w->result = SessionWaitForDescriptor(*w->session, kWaitForRead, w->descriptor, -1);
    w->done = true;
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

TEST_F(SessionServicesTest, ASessionWaitEndsOnItsSourceItsErrorOrTheEngineStop) {
    enum What { kBytes, kError, kStop };
    const struct {
        What what;
        OSStatus result;
    } cases[] = {{kBytes, noErr}, {kError, -36}, {kStop, kEngineStoppedErr}};
    // Gives the loop one pass that does not block, so that work already pending is dealt with
    // before the first case starts.
    RunCurrentEventLoop(kEventDurationNoWait);
    for (const auto& c : cases) {
        ProtocolSession session;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The thread gets a pointer to this local, which in turn points to the local session, so
        // both must stay in scope until the thread has ended.
        SessionWaitCase w{&session, pair[0]};
        ASSERT_EQ(
            NewThread(kCooperativeThread, WaitOnSocket, &w, 0, kCreateIfNeeded, nullptr, &session.thread),
            noErr);
        // A cooperative thread does not run until its creator gives up the processor. This yield
        // lets it reach its wait, and the check after it makes sure that nothing has ended the
        // wait early.
        YieldToAnyThread(); // it waits
        ASSERT_FALSE(w.done);
        switch (c.what) {
        case kBytes:
            // One byte is enough to make the other end of the pair readable.
            ASSERT_EQ(write(pair[1], "x", 1), 1);
            break;
        case kError:
            SetSessionError(session, -36);
            break;
        case kStop:
            SetEngineStopFlag(true);
            break;
        }
        // Ten seconds is the upper limit, not a delay: the waiting thread quits the loop as soon
        // as its wait returns.
        RunCurrentEventLoop(10.0);
        // Lowered only after the loop has run, so that the waiting thread could see it, and before
        // the next case, whose wait it would end.
        SetEngineStopFlag(false);
        EXPECT_TRUE(w.done) << c.what;
        EXPECT_EQ(w.result, c.result) << c.what;
        // A wait that ends on its descriptor leaves the session without an error. After an engine
        // stop the session holds kEngineStoppedErr although nothing here set it, so the wait
        // itself must record it.
        EXPECT_EQ(session.error, c.what == kBytes ? noErr : c.result) << c.what;
        // A thread that is still waiting holds pointers to locals that go away at the end of this
        // case, so it has to be disposed of first.
        if (!w.done)
            DisposeThread(session.thread, nullptr, false);
        close(pair[0]);
        close(pair[1]);
    }
}

struct IdleCase {
    ProtocolSession* session;
    bool done = false;
};

// Thread body that makes the session idle from this moment and then waits. The state and the time
// are set before the wait because the wait depends on them.
void* IdleSession(void* parameter) {
    auto* w = static_cast<IdleCase*>(parameter);
    w->session->state = kSessionIdle;
    w->session->idleSince = TickCount();
    SessionIdleWait(*w->session);
    w->done = true;
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

// With 600 seconds allowed, the first case can finish within the loop's ten seconds only if the
// wake ends the wait. With 0 seconds, the time runs out without a wake, and the session gets
// kSessionIdleTimeoutErr while its state stays idle.
TEST_F(SessionServicesTest, AnIdleSessionWaitsUntilItIsGivenARequestOrItsTimeRunsOut) {
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    const struct {
        SInt32 idleSeconds;
        bool reused;
        OSStatus error;
    } cases[] = {{600, true, noErr}, {0, false, kSessionIdleTimeoutErr}};
    RunCurrentEventLoop(kEventDurationNoWait);
    for (const auto& c : cases) {
        SetPrefInteger(String255("DEFAULT"), String255("IdleTimeout"), c.idleSeconds);
        ProtocolSession session;
        session.url = "fDN ftp://example.org/";
        IdleCase w{&session};
        // The thread's ID is stored in the session itself, where the wake below finds it.
        ASSERT_EQ(
            NewThread(kCooperativeThread, IdleSession, &w, 0, kCreateIfNeeded, nullptr, &session.thread),
            noErr);
        YieldToAnyThread();
        if (c.reused) {
            // What the dispatcher does when it hands the session a request.
            session.state = kSessionAssigned;
            // The state is changed before the wake, so that the wait finds the session assigned
            // when its thread runs again.
            WakeCooperativeThread(session.thread);
        }
        RunCurrentEventLoop(10.0);
        EXPECT_TRUE(w.done) << c.idleSeconds;
        EXPECT_EQ(session.error, c.error) << c.idleSeconds;
        EXPECT_EQ(session.state, c.reused ? kSessionAssigned : kSessionIdle) << c.idleSeconds;
    }
    // A null value removes the key from the application's preferences, so the timeout used here
    // does not last beyond the test.
    CFStringRef key = vltest::CFStr("IdleTimeout");
    CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
    CFRelease(key);
    ReleasePrefDefaults();
}

// The first row matches in everything and each other row changes one thing. Only the host is
// compared without regard to case: EXAMPLE.org matches example.org, but Ann does not match ann.
// The port is part of the host string, so 2121 in place of 21 makes it another host.
TEST(SessionReuse, IdleSessionsOfTheSameKindHostAndLoginAreReused) {
    const struct {
        const char* what;
        SInt32 state;
        OSStatus error;
        ProtocolKind kind;
        const char *host, *user, *password;
        bool reused;
    } cases[] = {
        {"same", kSessionIdle, noErr, kProtocolFTP, "example.org:21", "ann", "pw", true},
        {"host case ignored", kSessionIdle, noErr, kProtocolFTP, "EXAMPLE.org:21", "ann", "pw", true},
        {"other password", kSessionIdle, noErr, kProtocolFTP, "example.org:21", "ann", "other", false},
        {"user case differs", kSessionIdle, noErr, kProtocolFTP, "example.org:21", "Ann", "pw", false},
        {"other port", kSessionIdle, noErr, kProtocolFTP, "example.org:2121", "ann", "pw", false},
        {"other kind", kSessionIdle, noErr, kProtocolSFTP, "example.org:21", "ann", "pw", false},
        {"busy", kSessionRunning, noErr, kProtocolFTP, "example.org:21", "ann", "pw", false},
        {"failed", kSessionIdle, -39, kProtocolFTP, "example.org:21", "ann", "pw", false},
    };
    ProtocolSession wanted;
    wanted.kind = kProtocolFTP;
    wanted.host = "example.org:21";
    wanted.user = "ann";
    wanted.password = "pw";
    for (const auto& c : cases) {
        ProtocolSession idle;
        idle.state = c.state;
        idle.error = c.error;
        idle.kind = c.kind;
        idle.host = c.host;
        idle.user = c.user;
        idle.password = c.password;
        EXPECT_EQ(bool(IsReusableSession(idle, &wanted)), c.reused) << c.what;
    }
    // Both users are empty here, and then the differing passwords do not count. Only the first
    // argument has to be idle; the second describes what is wanted and keeps its default state.
    ProtocolSession anonymous, other;
    anonymous.state = kSessionIdle;
    anonymous.password = "a@b";
    other.password = "c@d";
    EXPECT_TRUE(IsReusableSession(anonymous, &other)) << "empty users share whatever their passwords";
    // Without a wanted session there is nothing to match, and the answer is no.
    EXPECT_FALSE(IsReusableSession(anonymous, nullptr));
}

TEST(SessionReuse, TheWalkFindsTheFirstReusableLiveSessionAndDisposeLeavesTheList) {
    LinkedList& list = ProtocolSessionList();
    ASSERT_EQ(list, nullptr);
    LinkedListNew(list);
    auto* busy = new ProtocolSession;
    auto* first = new ProtocolSession;
    auto* second = new ProtocolSession;
    // The order of appending matters: the busy session comes first, so the search has to pass over
    // it, and of the two that match the earlier one must be found.
    for (ProtocolSession* s : {busy, first, second}) {
        s->kind = kProtocolHTTPS;
        s->host = "example.org:443";
        s->state = kSessionIdle;
        LinkedListAppend(list, s);
    }
    busy->state = kSessionRunning;
    ProtocolSession wanted;
    wanted.kind = kProtocolHTTPS;
    wanted.host = "example.org:443";
    ProtocolSession* found = nullptr;
    EXPECT_TRUE(FindReusableSession(wanted, found));
    EXPECT_EQ(found, first);

    // Disposing takes the session off the list and clears the caller's pointer, so the same search
    // now gets as far as the second one.
    DisposeSession(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_TRUE(FindReusableSession(wanted, found));
    EXPECT_EQ(found, second);

    int visited = 0;
    // The two sessions left are the busy one and the second; the walk visits both whatever their
    // state. Each is gone when the procedure returns, so the walk cannot read its way onward from
    // the session it has just handed over.
    ForEachSession(
        [](ProtocolSession& s, void* count) {
            ++*static_cast<int*>(count);
            // DisposeSession clears the pointer it is given, so it needs a variable of its own
            // here.
            ProtocolSession* gone = &s;
            DisposeSession(gone); // a procedure may end the session it is given
        },
        &visited);
    EXPECT_EQ(visited, 2);
    EXPECT_TRUE(LinkedListIsEmpty(list));
    EXPECT_FALSE(FindReusableSession(wanted, found));
    // Before this search the pointer still held the second session, which has been disposed of. A
    // search that finds nothing has to clear it, or the caller would be left with a dangling
    // pointer.
    EXPECT_EQ(found, nullptr);
    LinkedListDispose(list);
}

// The scripted reply of the overwrite window: whether it was shown at all, the choice made in it,
// and whether the choice is to hold for all further items.
struct Answer {
    Boolean shown;
    OverwriteMode choice;
    Boolean all;
};
Answer gWindow;
Boolean gAskedCanResume = false;
std::string gAskedName;

OverwriteFacts gAskedFacts;

// Stands in for the overwrite window. It notes what it was asked, then replies from gWindow. When
// the window is not shown it returns false and leaves choice and all untouched.
Boolean AnswerOverwrite(Boolean canResume, const SafeString& name, const OverwriteFacts& facts,
                        OverwriteMode& choice, Boolean& all) {
    gAskedCanResume = canResume;
    gAskedFacts = facts;
    gAskedName = name.Str();
    if (!gWindow.shown)
        return false;
    choice = gWindow.choice;
    all = gWindow.all;
    return true;
}

TEST_F(SessionServicesTest, OverwriteDecisions) {
    // The source has 10 bytes unless a case says otherwise.
    const struct {
        const char* what;
        OverwriteMode mode;
        SInt64 size;
        Answer window;
        OverwriteMode result;
        // The answer kept in the session for later items, or 0 when none is kept. Only the row
        // answered for all expects one.
        OverwriteMode sticky;
        OSStatus error;
        bool offered = true; // the question offers resume
        SInt64 source = 10;
    } cases[] = {
        {"resume of an empty item overwrites",
         kOverwriteResume,
         0,
         {false, 0, false},
         kOverwriteReplace,
         0,
         noErr},
        {"resume of a non-empty item stays",
         kOverwriteResume,
         5,
         {false, 0, false},
         kOverwriteResume,
         0,
         noErr},
        {"overwrite stays", kOverwriteReplace, 5, {false, 0, false}, kOverwriteReplace, 0, noErr},
        {"abort cancels", kOverwriteAbort, 5, {false, 0, false}, kOverwriteAbort, 0, userCanceledErr},
        {"no window: do not",
         kOverwriteAsk,
         5,
         {false, kOverwriteReplace, true},
         kOverwriteAbort,
         0,
         userCanceledErr},
        {"answered do not",
         kOverwriteAsk,
         5,
         {true, kOverwriteAbort, false},
         kOverwriteAbort,
         0,
         userCanceledErr},
        {"answered resume for all",
         kOverwriteAsk,
         5,
         {true, kOverwriteResume, true},
         kOverwriteResume,
         kOverwriteResume,
         noErr},
        {"answered resume of an empty item",
         kOverwriteAsk,
         0,
         {true, kOverwriteResume, false},
         kOverwriteReplace,
         0,
         noErr,
         false},
        {"window closed without a choice",
         kOverwriteAsk,
         5,
         {true, 0, false},
         kOverwriteAbort,
         0,
         userCanceledErr},
        // Only a shorter item can be resumed: as large or larger, the question
        // offers no resume, and a resume given for all is refused where it
        // would leave another file than the source.
        {"an item as large as the source",
         kOverwriteAsk,
         10,
         {true, kOverwriteReplace, false},
         kOverwriteReplace,
         0,
         noErr,
         false},
        {"an item larger than the source",
         kOverwriteAsk,
         12,
         {true, kOverwriteReplace, false},
         kOverwriteReplace,
         0,
         noErr,
         false},
        {"a source of unknown size",
         kOverwriteAsk,
         5,
         {true, kOverwriteReplace, false},
         kOverwriteReplace,
         0,
         noErr,
         false,
         -1},
        {"resume for all onto an item as large",
         kOverwriteResume,
         10,
         {false, 0, false},
         kOverwriteResume,
         0,
         noErr},
        {"resume for all onto a larger item",
         kOverwriteResume,
         12,
         {false, 0, false},
         kOverwriteResume,
         0,
         kResumeBeyondSourceErr},
    };
    SetOverwriteQuestion(AnswerOverwrite);
    for (const auto& c : cases) {
        gWindow = c.window;
        // Preset to the opposite of what is expected, so the check below passes only if the
        // question was really asked with the right value.
        gAskedCanResume = !c.offered;
        session_.error = noErr;
        session_.overwriteAnswer = 0;
        session_.overwriteMode = c.mode;
        // With a source of 10 bytes, a resume already chosen for all goes ahead on an item of 5 or
        // 10 bytes, turns into a replace on an empty one, and fails with kResumeBeyondSourceErr on
        // one of 12. In that last case the mode stays at resume and only the error stops the
        // transfer.
        CheckOverwrite(session_, c.size, c.source);
        EXPECT_EQ(session_.overwriteMode, c.result) << c.what;
        EXPECT_EQ(session_.overwriteAnswer, c.sticky) << c.what;
        EXPECT_EQ(session_.error, c.error) << c.what;
        // In the other modes the decision is already made, so what the question was told is
        // checked only for rows that ask.
        if (c.mode == kOverwriteAsk) {
            EXPECT_EQ(gAskedCanResume, c.offered) << c.what;
        }
    }
    // The question gets the last part of the session's URL as the name, not the whole URL.
    EXPECT_EQ(gAskedName, "file.txt");
}

// An upload over an older copy with other bytes must not be offered a
// resume: appending the local file's tail would leave neither file.
TEST_F(SessionServicesTest, ResumeIsOfferedOnlyOverACopyThatCanBeTheSourcesStart) {
    // Dates are in seconds. A copy half a second older than the source is still offered a resume,
    // one a full second older is not, which allows for servers that tell whole seconds only. An
    // unknown date is not a number and does not rule a resume out.
    const double now = 820000000.0, hour = 3600.0, unknown = kOverwriteDateUnknown;
    const struct {
        const char* what;
        SInt64 existing, source;
        double existingDate, sourceDate;
        bool offered;
    } cases[] = {
        {"shorter, written after the file's change", 200000, 1000000, now + hour, now, true},
        {"shorter, older than the file's change", 200000, 1000000, now - hour, now, false},
        {"shorter, from the same second (whole seconds)", 200000, 1000000, now - 0.5, now, true},
        {"shorter, a second older", 200000, 1000000, now - 1.0, now, false},
        {"shorter, the server tells no date", 200000, 1000000, unknown, now, true},
        {"as large", 1000000, 1000000, now + hour, now, false},
        {"larger", 1000001, 1000000, now + hour, now, false},
        {"empty", 0, 1000000, now + hour, now, false},
        {"a source of unknown size", 200000, -1, now + hour, now, false},
    };
    SetOverwriteQuestion(AnswerOverwrite);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OverwriteFacts facts;
        facts.existingSize = c.existing;
        facts.sourceSize = c.source;
        facts.existingDate = c.existingDate;
        facts.sourceDate = c.sourceDate;
        // Tests the rule on its own first; the rest of the loop checks that CheckOverwrite passes
        // the same answer and facts to the question.
        EXPECT_EQ(bool(OverwriteCanResume(facts)), c.offered);

        // The question is told the same, with both copies' sizes and dates.
        gWindow = {true, kOverwriteReplace, false};
        // Cleared for each case, so facts left from the case before cannot satisfy the checks.
        gAskedFacts = OverwriteFacts{};
        session_.error = noErr;
        session_.overwriteAnswer = 0;
        session_.overwriteMode = kOverwriteAsk;
        CheckOverwrite(session_, c.existing, c.source, c.existingDate, c.sourceDate);
        EXPECT_EQ(bool(gAskedCanResume), c.offered);
        EXPECT_EQ(gAskedFacts.existingSize, c.existing);
        EXPECT_EQ(gAskedFacts.sourceSize, c.source);
        // Not-a-number never equals itself, so an unknown date is compared by its kind, and by
        // value only when it is known.
        EXPECT_EQ(std::isnan(gAskedFacts.existingDate), std::isnan(c.existingDate));
        if (!std::isnan(c.existingDate)) {
            EXPECT_EQ(gAskedFacts.existingDate, c.existingDate);
        }
        EXPECT_EQ(gAskedFacts.sourceDate, c.sourceDate);
        EXPECT_EQ(session_.overwriteMode, kOverwriteReplace);
    }
}

// Parameters are cut from the type that is kept, so "text/plain; charset=utf-8" becomes
// "text/plain". The binary charset changes a text transfer to binary but leaves an automatic one
// automatic. An empty content type changes neither field, so "previous" stays.
TEST_F(SessionServicesTest, ANonTextCharsetMakesATextTransferBinary) {
    const struct {
        const char* contentType;
        TransferMode before, after;
        const char* kept;
    } cases[] = {
        {"application/octet-stream; charset=binary", kTransferText, kTransferBinary,
         "application/octet-stream"},
        {"text/plain; charset=utf-8", kTransferText, kTransferText, "text/plain"},
        {"text/plain", kTransferText, kTransferText, "text/plain"},
        {"application/octet-stream; charset=binary", kTransferAutomatic, kTransferAutomatic,
         "application/octet-stream"},
        {"", kTransferText, kTransferText, "previous"},
    };
    for (const auto& c : cases) {
        session_.transferMode = c.before;
        session_.contentType = "previous";
        ApplyContentType(session_, String255(c.contentType));
        EXPECT_EQ(session_.transferMode, c.after) << c.contentType;
        EXPECT_EQ(session_.contentType, c.kept) << c.contentType;
    }
}

// Adds preferences and a new channel to the session, for the tests that work on a transfer
// channel.
class ChannelSetUpTest : public SessionServicesTest {
protected:
    void SetUp() override {
        SessionServicesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        ASSERT_EQ(TransferChannelCreate(session_.channel), noErr);
    }
    // Undoes the set-up from the inside out: the channel goes first, then the line-ending
    // preference and the defaults, and the base class last.
    void TearDown() override {
        TransferChannelDispose(session_.channel);
        CFStringRef key = vltest::CFStr("RemoteSFTPLineEndings");
        CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(key);
        ReleasePrefDefaults();
        SessionServicesTest::TearDown();
    }
};

// The line-ending preference counts for SFTP, SCP and VFTP uploads: 3 gives CRLF, 1 gives CR and 7
// gives LF. The WebDAV row sets 3 and still expects LF. An automatic download becomes binary when
// it starts afresh, but a resumed one keeps mode 0, as does an automatic upload.
TEST_F(ChannelSetUpTest, EchoLineEndsAndModeFollowTheOperationAndProtocol) {
    const struct {
        const char* what;
        ProtocolOp op;
        ProtocolKind kind;
        SInt32 sftpLineEnds; // the preference, 0 unset
        TransferMode mode;
        Boolean resuming;
        SInt32 echo, lineEnds, channelMode;
    } cases[] = {
        {"listing", kOpList, kProtocolFTP, 0, kTransferText, false, 1, kLineEndsCR, kTransferText},
        {"S3 listing", kOpList, kProtocolS3, 0, kTransferText, false, 2, kLineEndsCR, kTransferText},
        {"FTP text upload", kOpStore, kProtocolFTP, 3, kTransferText, false, 0, kLineEndsCRLF, kTransferText},
        {"SFTP upload, 3", kOpStore, kProtocolSFTP, 3, kTransferText, false, 0, kLineEndsCRLF, kTransferText},
        {"SFTP upload, 1", kOpStore, kProtocolSCP, 1, kTransferText, false, 0, kLineEndsCR, kTransferText},
        {"SFTP upload, 7", kOpStore, kProtocolVFTP, 7, kTransferText, false, 0, kLineEndsLF, kTransferText},
        {"WebDAV upload", kOpStore, kProtocolWebDAV, 3, kTransferText, false, 0, kLineEndsLF, kTransferText},
        {"automatic upload", kOpStore, kProtocolFTP, 0, kTransferAutomatic, false, 0, kLineEndsCRLF, 0},
        {"fresh automatic download", kOpRetrieve, kProtocolFTP, 0, kTransferAutomatic, false, 0, kLineEndsLF,
         kTransferBinary},
        {"resumed automatic download", kOpRetrieve, kProtocolFTP, 0, kTransferAutomatic, true, 0, kLineEndsLF,
         0},
        {"fresh text download", kOpRetrieve, kProtocolHTTP, 0, kTransferText, false, 0, kLineEndsLF,
         kTransferText},
    };
    for (const auto& c : cases) {
        if (c.sftpLineEnds != 0)
            SetPrefInteger(String255("DEFAULT"), String255("RemoteSFTPLineEndings"), c.sftpLineEnds);
        session_.op = c.op;
        session_.kind = c.kind;
        session_.transferMode = c.mode;
        session_.resuming = c.resuming;
        // The four counts differ from each other, so a value copied to the wrong field of the
        // channel shows up. The resume offset becomes the start position, and the two fork counts
        // become the file and second positions.
        session_.resumeOffset = 70000;
        session_.dataForkCount = 60000;
        session_.resourceForkCount = 10;
        session_.bytesDone = 123;
        ConfigureChannel(session_);
        TransferChannel* ch = session_.channel;
        EXPECT_EQ(ch->transcriptMode, c.echo) << c.what;
        EXPECT_EQ(ch->lineEndingMode, c.lineEnds) << c.what;
        EXPECT_EQ(ch->transferMode, c.channelMode) << c.what;
        EXPECT_EQ(ch->startPosition, 70000) << c.what;
        EXPECT_EQ(ch->filePosition, 60000) << c.what;
        EXPECT_EQ(ch->secondPosition, 10) << c.what;
        EXPECT_EQ(ch->bytesDone, 123) << c.what;
    }
    // A failed session leaves the channel as it is.
    session_.error = -39;
    session_.op = kOpList;
    // A listing would set CR. The LF left by the last row of the table shows that the call changed
    // nothing once the session had an error.
    ConfigureChannel(session_);
    EXPECT_EQ(session_.channel->lineEndingMode, kLineEndsLF);
}

// Bytes still in flight are taken off for uploads only. Binary gives 100000 - 32770 = 67230. For
// text, 32770 holds 2048 whole sixteens with 2 bytes over, and each sixteen counts as 15, so 30720
// come off and 69280 remain. The download ignores what is in flight and reports 100000.
TEST_F(ChannelSetUpTest, AnUploadCountsOnlyWhatLeftTheChannel) {
    const struct {
        ProtocolOp op;
        TransferMode mode;
        SInt64 expected;
    } cases[] = {
        {kOpStore, kTransferBinary, 100000 - 32770},
        {kOpStore, kTransferText, 100000 - 2048 * 15}, // whole sixteens only
        {kOpRetrieve, kTransferBinary, 100000},
    };
    for (const auto& c : cases) {
        session_.op = c.op;
        session_.transferMode = c.mode;
        session_.channel->bytesDone = 100000;
        session_.channel->inFlight = 32770;
        UpdateTransferProgress(session_);
        EXPECT_EQ(session_.bytesDone, c.expected) << c.op << "/" << c.mode;
    }
}

// A task that runs until the channel fails or it is told to stop, counting
// bytes as it goes.
std::atomic<bool> gStopTask{false};
// Runs beside the test's own thread, so it changes the byte count only while holding the channel's
// region, and leaves the region before it sleeps so that others can enter. Clearing its endpoint
// is the last thing it does with the channel, because from then on the channel may count as idle.
OSStatus CountingTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    while (ChannelStatus(channel) == noErr && !gStopTask) {
        {
            ChannelRegion hold(channel);
            channel->bytesDone += 1;
        }
        usleep(1000);
    }
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}

struct WaitCase {
    ProtocolSession* session;
    bool done = false;
};

// Thread body that waits for the session's channel, then marks the case done and quits the main
// loop.
void* WaitingSession(void* parameter) {
    auto* w = static_cast<WaitCase*>(parameter);
    WaitForChannel(*w->session);
    w->done = true;
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

// With -39 in the session the stop flag is never raised, so the task can end only because the wait
// passes that error to the channel. With noErr the task is told to stop, and the channel ends
// without an error.
TEST_F(ChannelSetUpTest, WaitingForTheChannelAbortsItWithTheSessionErrorOrSeesTheTasksEnd) {
    const struct {
        OSStatus sessionError;
        OSStatus channelStatus;
    } cases[] = {{-39, -39}, {noErr, noErr}};
    for (const auto& c : cases) {
        // Each case needs a channel of its own, because the aborted one keeps its error status and
        // a new task on it would end at once.
        TransferChannelDispose(session_.channel);
        ASSERT_EQ(TransferChannelCreate(session_.channel), noErr);
        session_.op = kOpRetrieve;
        session_.error = c.sessionError;
        gStopTask = false;
        ASSERT_EQ(StartEndpointTask(session_.channel, session_.channel->consumer, CountingTask), noErr);
        EXPECT_TRUE(ChannelBusy(session_));
        WaitCase w{&session_};
        ThreadID thread;
        ASSERT_EQ(NewThread(kCooperativeThread, WaitingSession, &w, 0, kCreateIfNeeded, nullptr, &thread),
                  noErr);
        // Lets the session begin its wait while the task is still running; only then is the task
        // told to stop.
        YieldToAnyThread();
        if (c.sessionError == noErr)
            gStopTask = true;
        RunCurrentEventLoop(10.0);
        ASSERT_TRUE(w.done) << c.sessionError;
        EXPECT_FALSE(ChannelBusy(session_));
        EXPECT_EQ(ChannelStatus(session_.channel), c.channelStatus);
        EXPECT_EQ(session_.error, c.sessionError) << "the session keeps its own error";
        // The task adds to the count until it ends, so the two values agree only if the session
        // took its progress after that. With no task left, the channel's count can be read here
        // without its region.
        EXPECT_EQ(session_.bytesDone, session_.channel->bytesDone) << "progress is taken after the end";
    }
}

// Tasks that run until told to end, each then leaving its own endpoint.
std::atomic<bool> gEndTask[2];
// A task is handed nothing but the channel, so the template argument tells it which end it is: 0
// for the producer, 1 for the consumer. It picks both the flag to watch and the endpoint to clear.
template <int kIndex> OSStatus RunUntilTold(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    while (ChannelStatus(channel) == noErr && !gEndTask[kIndex])
        usleep(1000);
    ClearEndpointTask(channel, kIndex == 0 ? channel->producer : channel->consumer);
    return noErr;
}

struct EndWait {
    TransferChannel* channel;
    bool wholeChannel; // else the producer's end alone
    OSStatus result = 1;
    bool done = false;
};

// Thread body that waits until either the whole channel has no tasks or the producer alone has
// ended, as the case asks.
void* WaitForTaskEnds(void* parameter) {
    auto* w = static_cast<EndWait*>(parameter);
    // The condition captures nothing, so it can be passed as a plain function; all it needs comes
    // in through the pointer.
    const auto ended = [](void* p) -> Boolean {
        auto* e = static_cast<EndWait*>(p);
        if (e->wholeChannel)
            return !ChannelTasksRunning(e->channel);
        // The producer's task clears this field from another thread, so it is read while holding
        // the region.
        ChannelRegion hold(e->channel);
        return e->channel->producer.task == nullptr;
    };
    w->result = CooperativeWaitUntil(ended, w, -1); // no timer: only a wake ends it
    w->done = true;
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

// A channel told to wake only once settled still wakes a wait for the whole
// channel when its last task ends, whichever ends first; any other channel
// wakes a wait for one of its tasks at that task's end.
TEST_F(ChannelSetUpTest, TheEndOfTheLastTaskWakesAWaitForTheWholeChannel) {
    const struct {
        const char* name;
        Boolean settledOnly;
        bool wholeChannel;
        int firstToEnd; // 0 producer, 1 consumer; -1: the producer alone ends
    } cases[] = {
        {"every end wakes, the producer's awaited", false, false, -1},
        {"settled only, producer first", true, true, 0},
        {"settled only, consumer first", true, true, 1},
    };
    for (const auto& c : cases) {
        TransferChannelDispose(session_.channel);
        ASSERT_EQ(TransferChannelCreate(session_.channel), noErr);
        TransferChannel* channel = session_.channel;
        if (c.settledOnly)
            TransferChannelWakeWhenSettled(channel);
        gEndTask[0] = gEndTask[1] = false;
        ASSERT_EQ(StartEndpointTask(channel, channel->producer, RunUntilTold<0>), noErr);
        ASSERT_EQ(StartEndpointTask(channel, channel->consumer, RunUntilTold<1>), noErr);
        EndWait w{channel, c.wholeChannel};
        ThreadID thread;
        ASSERT_EQ(NewThread(kCooperativeThread, WaitForTaskEnds, &w, 0, kCreateIfNeeded, nullptr, &thread),
                  noErr);
        YieldToAnyThread(); // it waits
        ASSERT_FALSE(w.done) << c.name;
        // For -1 the producer is the one told to end, and the consumer goes on running throughout
        // the wait.
        const int first = c.firstToEnd < 0 ? 0 : c.firstToEnd;
        ChannelEndpoint& firstEndpoint = first == 0 ? channel->producer : channel->consumer;
        gEndTask[first] = true;
        // Polls for up to about five seconds until the first task has left its endpoint, so the
        // order of the two ends is certain before the second is told to end. Sleeping does not
        // yield to the cooperative thread, so the wait cannot finish meanwhile.
        for (int i = 0; i < 5000; ++i) {
            {
                ChannelRegion hold(channel);
                if (firstEndpoint.task == nullptr)
                    break;
            }
            usleep(1000);
        }
        if (c.firstToEnd >= 0)
            gEndTask[1 - first] = true;
        // No timer runs in the wait, so it ends within the limit only if the end of the right task
        // woke it. A missed wake shows as a case that is not done.
        RunCurrentEventLoop(10.0);
        EXPECT_TRUE(w.done) << c.name;
        EXPECT_EQ(w.result, noErr) << c.name;
        if (!w.done)
            DisposeThread(thread, nullptr, false);
        // Both tasks still use the channel until they have cleared their endpoints. They are told
        // to end and waited for here, before the next case or the tear-down disposes of it.
        gEndTask[0] = gEndTask[1] = true;
        while (ChannelTasksRunning(channel))
            usleep(1000);
    }
}

} // namespace
