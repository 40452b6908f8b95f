/*
 * Sends Apple Events from this process to itself and checks when, how often and with what value
 * the queued reply arrives. SendToSelf leads to SuspendingHandler, which parks the event in gItem;
 * the test completes it, and once it is resumed AnswerHandler notes the reply in gAnswer. The
 * registry tests log their calls through Record into gCalls instead. These globals outlive a test,
 * so the fixture resets gAnswer and gItem, and each test that uses gCalls clears it first.
 */
#include "core/MySuspendedEvents.h"

#include "Threads/Threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The answer the sender of a queued-reply event receives, and when.
struct Answer {
    int count = 0;
    SInt32 directObject = 0;
    SInt32 errorNumber = 0;
    // Tells a missing error number from one that is present and 0.
    bool errnPresent = false;
    // Separates an answer sent by the timer in the main loop from one sent directly by the
    // completing call.
    bool duringLoop = false;
};
Answer gAnswer;
bool gInLoop = false;
// A single slot: a second event suspended before this record is copied out would overwrite it.
SuspendedEvent gItem;

// The results of reading the direct object are not checked: when the reply has none, the field
// keeps the 0 set by the fixture.
OSErr AnswerHandler(const AppleEvent* reply, AppleEvent*, SRefCon) {
    ++gAnswer.count;
    gAnswer.duringLoop = gInLoop;
    AEGetParamPtr(reply, keyDirectObject, typeSInt32, nullptr, &gAnswer.directObject, 4, nullptr);
    gAnswer.errnPresent =
        AEGetParamPtr(reply, keyErrorNumber, typeSInt32, nullptr, &gAnswer.errorNumber, 4, nullptr) == noErr;
    return noErr;
}

// The action handler: suspends every event into gItem, as the transfer
// actions do, with the action kind as refcon.
OSErr SuspendingHandler(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    return OSErr(
        SuspendCurrentEvent(event, reply, kAENoDispatch, reinterpret_cast<SRefCon>(intptr_t(3001)), gItem));
}

AEReturnID SendToSelf(AESendMode mode) {
    // Addresses the running process, so the handler has already run when AESend returns and gItem
    // can be examined right after SendToSelf.
    ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    AppleEvent event, reply;
    AECreateAppleEvent('Varn', 'Ftch', &target, kAutoGenerateReturnID, 0, &event);
    // Read before the event is disposed of; asked for as 32 bits and narrowed again on return.
    SInt32 rtid = 0;
    AEGetAttributePtr(&event, keyReturnIDAttr, typeSInt32, nullptr, &rtid, 4, nullptr);
    EXPECT_EQ(AESend(&event, &reply, mode, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    AEDisposeDesc(&event);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&target);
    return AEReturnID(rtid);
}

// Runs the main loop once through, so that an armed timer fires.
void RunLoopBriefly() {
    gInLoop = true;
    // A tenth of a second is ample for a timer set to fire at once.
    RunCurrentEventLoop(kEventDurationSecond / 10);
    gInLoop = false;
}

class SuspendedEventsTest : public ::testing::Test {
protected:
    // Both services are started for every test of the fixture, whichever half it exercises.
    void SetUp() override {
        gAnswer = {};
        SInt32 code = 0;
        ASSERT_EQ(StartSuspendedEvents(code), noErr);
        EXPECT_EQ(code, -101);
        ASSERT_EQ(StartCallbackRegistry(code), noErr);
        EXPECT_EQ(code, -102);
        AEInstallEventHandler('Varn', 'Ftch', SuspendingHandler, nullptr, false);
        AEInstallEventHandler(kCoreEventClass, kAEAnswer, AnswerHandler, nullptr, false);
        InitSuspendedEvent(gItem);
    }
    void TearDown() override {
        StopCallbackRegistry();
        // Comes before the handlers are removed, because stopping resumes what is still queued and
        // those answers need AnswerHandler.
        StopSuspendedEvents();
        AERemoveEventHandler('Varn', 'Ftch', SuspendingHandler, false);
        AERemoveEventHandler(kCoreEventClass, kAEAnswer, AnswerHandler, false);
    }
};

} // namespace

TEST_F(SuspendedEventsTest, CompletingTwiceAnswersOnceFromTheMainLoop) {
    EXPECT_TRUE(IsSuspendedEventIdle(gItem));
    SendToSelf(kAEQueueReply);
    ASSERT_FALSE(IsSuspendedEventIdle(gItem));
    EXPECT_EQ(gItem.refcon, reinterpret_cast<SRefCon>(intptr_t(3001)));

    // Goes in as the error number. The second call would add a direct object and a second answer
    // if the record were not idle already.
    CompleteSuspendedEvent(gItem, -43, false);
    CompleteSuspendedEvent(gItem, 0, true); // already answered: nothing
    EXPECT_TRUE(IsSuspendedEventIdle(gItem));
    EXPECT_EQ(gAnswer.count, 0) << "nothing is answered before the main loop runs";

    RunLoopBriefly();
    EXPECT_EQ(gAnswer.count, 1);
    EXPECT_TRUE(gAnswer.duringLoop);
    EXPECT_TRUE(gAnswer.errnPresent);
    EXPECT_EQ(gAnswer.errorNumber, -43);
    EXPECT_EQ(gAnswer.directObject, 0);

    // A second pass would show a timer that kept firing, or an event left in the queue.
    RunLoopBriefly();
    EXPECT_EQ(gAnswer.count, 1) << "the timer stopped after resuming";
}

TEST_F(SuspendedEventsTest, DirectObjectResultAndCompletionFromAThread) {
    SendToSelf(kAEQueueReply);
    // A worker on its own cooperative thread completes the item.
    auto worker = [](void*) -> void* {
        CompleteSuspendedEvent(gItem, -43, true);
        return nullptr;
    };
    ThreadID thread = 0;
    ASSERT_EQ(NewThread(kCooperativeThread, worker, nullptr, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    // A cooperative thread runs only when this one yields. The bound turns a worker that does not
    // finish into a failed assertion instead of a hang.
    for (int i = 0; i < 100 && !IsSuspendedEventIdle(gItem); ++i)
        YieldToAnyThread();
    ASSERT_TRUE(IsSuspendedEventIdle(gItem));
    // Completing on the worker's thread has only queued the event; the answer waits for the main
    // loop.
    EXPECT_EQ(gAnswer.count, 0);

    RunLoopBriefly();
    EXPECT_EQ(gAnswer.count, 1);
    EXPECT_EQ(gAnswer.directObject, -43);
    EXPECT_FALSE(gAnswer.errnPresent);
}

TEST_F(SuspendedEventsTest, QueuedEventsResumeInOrderAndAtShutdown) {
    std::vector<SuspendedEvent> items(3);
    for (auto& item : items) {
        SendToSelf(kAEQueueReply);
        // A plain copy of the record, which still refers to the same event and reply. Clearing
        // gItem afterwards leaves the item as the one place from which it is completed.
        item = gItem;
        InitSuspendedEvent(gItem);
    }
    for (int i = 0; i < 3; ++i) {
        SInt32 v = 10 + i;
        // Queuing does not touch the reply, so the test puts the value in itself.
        AEPutParamPtr(&items[size_t(i)].reply, keyDirectObject, typeSInt32, &v, 4);
        QueueSuspendedEventForResume(items[size_t(i)]);
    }
    ResumeQueuedEvents();
    EXPECT_EQ(gAnswer.count, 3);
    // The replies carry 10, 11 and 12 and each overwrites the one before, so 12 remains only if
    // the last queued was answered last.
    EXPECT_EQ(gAnswer.directObject, 12) << "the last one queued answers last";

    // Still queued at shutdown: resumed then.
    SendToSelf(kAEQueueReply);
    CompleteSuspendedEvent(gItem, 7, true);
    // No loop has run since the completion, so the fourth answer can come only from the drain on
    // stopping. The fixture stops the service once more afterwards, which must be harmless.
    StopSuspendedEvents();
    EXPECT_EQ(gAnswer.count, 4);
    EXPECT_EQ(gAnswer.directObject, 7);
}

TEST_F(SuspendedEventsTest, SuspendingOutsideAHandlerFails) {
    AppleEvent event;
    AEInitializeDesc(&event);
    ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    AECreateAppleEvent('Varn', 'Ftch', &target, kAutoGenerateReturnID, 0, &event);
    AppleEvent reply{typeNull, nullptr};
    // No handler is running here, so there is no current event to suspend and the record has to
    // stay idle.
    EXPECT_NE(SuspendCurrentEvent(&event, &reply, kAENoDispatch, nullptr, gItem), noErr);
    EXPECT_TRUE(IsSuspendedEventIdle(gItem));
    CompleteSuspendedEvent(gItem, 0, true); // idle: nothing happens
    AEDisposeDesc(&event);
    AEDisposeDesc(&target);
}

namespace {

struct Call {
    void* owner;
    SInt16 id;
    OSStatus result;
    void* refcon;
    void* extra;
};
std::vector<Call> gCalls;

void Record(void* owner, SInt16 id, OSStatus result, void* refcon, void* extra) {
    gCalls.push_back({owner, id, result, refcon, extra});
}

} // namespace

TEST_F(SuspendedEventsTest, CallbacksAreOneShotAndOldestFirst) {
    gCalls.clear();
    // Only the addresses matter, as identities of the two owners.
    int ownerA = 0, ownerB = 0;
    // The data words 2 and 9 differ, so the return value of a call shows which entry answered.
    RegisterCallback(&ownerA, 5, 2, Record, reinterpret_cast<void*>(1));
    RegisterCallback(&ownerB, 5, 9, Record, reinterpret_cast<void*>(2));
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(IsCallbackRegistered(5));
    RegisteredCallback entry;
    UInt32 index = 0;
    ASSERT_TRUE(FindRegisteredCallback(5, entry, index));
    EXPECT_EQ(entry.owner, &ownerA);
    EXPECT_EQ(index, 1u);

    int detail = 0;
    EXPECT_EQ(CallRegisteredCallback(5, -36, &detail), 2) << "the older entry answers first";
    EXPECT_TRUE(IsCallbackRegistered(5)) << "the younger entry still waits";
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].owner, &ownerA);
    EXPECT_EQ(gCalls[0].result, -36);
    EXPECT_EQ(gCalls[0].extra, &detail);
    EXPECT_EQ(CallRegisteredCallback(5, 0, nullptr), 9);
    EXPECT_FALSE(IsCallbackRegistered(5));
    EXPECT_EQ(CallRegisteredCallback(5, 0, nullptr), 0) << "each entry is called once";
    EXPECT_EQ(gCalls.size(), 2u);
    // An id that was not registered gives 0 and calls nothing.
    EXPECT_EQ(CallRegisteredCallback(77, 0, nullptr), 0);
    EXPECT_EQ(gCalls.size(), 2u);

    // Return id -1 cannot be waited for: the registrant hears at once.
    RegisterCallback(&ownerA, -1, 2, Record, nullptr);
    // Two calls came from the entries above; the third was made by RegisterCallback itself before
    // it returned.
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[2].result, -900202);
    EXPECT_FALSE(IsCallbackRegistered(-1));
}

TEST_F(SuspendedEventsTest, DestroyedOwnersAreForgotten) {
    gCalls.clear();
    int owner = 0, other = 0;
    RegisterCallback(&owner, 11, 2, Record, reinterpret_cast<void*>(1));
    RegisterCallback(&other, 12, 2, Record, nullptr);
    RegisterCallback(&owner, 13, 2, Record, reinterpret_cast<void*>(2));
    // Refcon 2 matches the entry for id 13 alone; the same owner's entry for id 11 stays.
    EXPECT_TRUE(UnregisterCallbacksOfOwnerAndRefcon(&owner, reinterpret_cast<void*>(2)));
    EXPECT_FALSE(IsCallbackRegistered(13));
    RegisterCallback(&owner, 13, 2, Record, nullptr);
    // Ignores the refcon, so it takes both 11 and the renewed 13; nothing is left for the second
    // call to remove.
    EXPECT_TRUE(UnregisterCallbacksOfOwner(&owner));
    EXPECT_FALSE(UnregisterCallbacksOfOwner(&owner));
    EXPECT_EQ(CallRegisteredCallback(11, 0, nullptr), 0);
    EXPECT_EQ(CallRegisteredCallback(13, 0, nullptr), 0);
    // The entry of the other owner has survived both removals.
    EXPECT_EQ(CallRegisteredCallback(12, 0, nullptr), 2);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].owner, &other);
}

TEST_F(SuspendedEventsTest, ReturnIdsOfWaitingSendersAreNotHandedOutAgain) {
    gCalls.clear();
    AEReturnID waiting = SendToSelf(kAEQueueReply); // suspended
    int owner = 0;
    // A different id that stays within 1 to 32767: 100 gives 101, and 32767 gives 32767 % 32767 +
    // 1 = 1.
    AEReturnID registered = AEReturnID(waiting % 32767 + 1);
    RegisterCallback(&owner, registered, 2, Record, nullptr);
    ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    // More than the 32767 positive 16-bit values, so a counter that runs through them has to wrap
    // and come past both ids.
    for (int i = 0; i < 40000; ++i) {
        AppleEvent e;
        AECreateAppleEvent('Test', 'none', &target, kAutoGenerateReturnID, 0, &e);
        SInt32 rtid = 0;
        AEGetAttributePtr(&e, keyReturnIDAttr, typeSInt32, nullptr, &rtid, 4, nullptr);
        AEDisposeDesc(&e);
        // This id is not in the registry: the suspended event alone must keep it from being given
        // out. The next one is held back by its registration.
        ASSERT_NE(rtid, waiting);
        ASSERT_NE(rtid, registered);
    }
    AEDisposeDesc(&target);
    // Answers the event so that it does not stay suspended beyond this test.
    CompleteSuspendedEvent(gItem, 0, true);
    ResumeQueuedEvents();
    // The owner is a local variable, so its entry has to go before the test returns.
    UnregisterCallbacksOfOwner(&owner);
}

// Not a fixture test: the registry is not running, so registration fails and Record hears of it
// inside RegisterCallback. Nothing was kept, hence the 0 below.
TEST(CallbackRegistry, WithoutRegistryTheRegistrantStillHears) {
    gCalls.clear();
    int owner = 0;
    RegisterCallback(&owner, 4, 2, Record, nullptr);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_NE(gCalls[0].result, noErr);
    EXPECT_EQ(CallRegisteredCallback(4, 0, nullptr), 0);
}
