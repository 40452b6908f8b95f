/*
 * Sends action requests through the pending list, the worker table and a faked protocol, and
 * checks their answers, their order and what they leave on disk. The second argument of Send
 * chooses the way in: true for the program's own requests, which as a rule wait for the main
 * loop's next pass, false for another program's, which get a worker inside the call. A path with
 * "hold" in it stays open in the fake until it is put in gReleasedPaths, which lets a test look at
 * a running worker. Results are compared with lists of one status, so a second answer to a request
 * would fail the test as well.
 */
#include "transfers/ActionQueue.h"

#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "transfers/TransfersTestSupport.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeRequests;
using vltest::gReleasedPaths;
using vltest::RunLoopUntil;

class ActionQueueTest : public ActionPipelineTest {};

// Stands in for the creator of worker threads and makes no thread, which brings about the
// no-worker failure without filling the slots.
OSErr RefuseThread(ThreadEntryTPP, void*, Size, ThreadID*) {
    return threadTooManyReqsErr;
}

TEST_F(ActionQueueTest, KindsMapToTheirBaseKinds) {
    // The cases sit on the edges of the ranges: 1001 and 1031 lose their 1000, their neighbours
    // 1000 and 1032 keep their value, and the kinds from 3000 up become 1 whether or not they are
    // Automator's.
    const struct {
        ActionKind kind, base;
        bool web, automator;
    } cases[] = {
        {2, 2, false, false},    {31, 31, false, false},  {1000, 1000, false, false},
        {1001, 1, true, false},  {1031, 31, true, false}, {1032, 1032, false, false},
        {2005, 5, false, false}, {3000, 1, false, false}, {3001, 1, false, false},
        {3003, 1, false, true},  {3005, 1, false, true},  {3006, 1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseActionKind(c.kind), c.base) << c.kind;
        EXPECT_EQ(bool(IsWebActionKind(c.kind)), c.web) << c.kind;
        EXPECT_EQ(bool(IsAutomatorActionKind(c.kind)), c.automator) << c.kind;
    }
}

TEST_F(ActionQueueTest, OneCommandsRequestsRunInOrderOnOneWorkerOthersEachOnTheirOwn) {
    const FileSpec a = LocalItem("a"), b = LocalItem("b");
    AppleEvent first = Request('Ftch', "pub/a", &a), second = Request('Ftch', "pub/b", &b);
    const SInt16 idA = Send(first, true), idB = Send(second, true);
    // Nothing starts before the main loop's next pass.
    EXPECT_EQ(CountWorkers(), 0);
    // An assertion and not an expectation, because the count on the next line needs a list.
    ASSERT_NE(PendingActions(), nullptr);
    EXPECT_EQ(HandleArrayCount(PendingActions()), 2u);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(idA) && Answered(idB); }));
    EXPECT_EQ(Results(idA), std::vector<OSStatus>{0});
    EXPECT_EQ(Results(idB), std::vector<OSStatus>{0});
    ASSERT_EQ(SeenPaths(), (std::vector<std::string>{"pub/a", "pub/b"}));
    // A request's refCon is the id of the worker that made it, so equal values show that one
    // worker ran both, and the order of the paths shows that it ran them in turn.
    EXPECT_EQ(gFakeRequests[0].refCon, gFakeRequests[1].refCon);
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/b"), std::string(1000, 'x'));

    // The same two from another program: a worker each, at once.
    gFakeRequests.clear();
    // The held paths keep both workers alive, so that the count after the sends does not depend on
    // how fast a request ends.
    AppleEvent third = Request('Ftch', "pub/hold-c", &a), fourth = Request('Ftch', "pub/hold-d", &b);
    const SInt16 idC = Send(third, false), idD = Send(fourth, false);
    EXPECT_EQ(CountWorkers(), 2);
    // Another program's request does not pass through the pending list, which therefore is still
    // nil.
    EXPECT_EQ(PendingActions(), nullptr);
    gReleasedPaths = {"pub/hold-c", "pub/hold-d"};
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(idC) && Answered(idD); }));
    ASSERT_EQ(gFakeRequests.size(), 2u);
    EXPECT_NE(gFakeRequests[0].refCon, gFakeRequests[1].refCon);
}

// These are sent as the program's own and yet must not be queued. No loop runs between Send and
// the look at the results, so the answer has to come from within the send.
TEST_F(ActionQueueTest, NetDiskSynchronisationsNeverWaitInThePendingList) {
    const FileSpec folder = LocalItem("disk");
    for (AEEventID id : {'MDsk', 'MDkP', 'MDkG'}) {
        AppleEvent e = Request(id, "disk/", &folder);
        const SInt16 rid = Send(e, true);
        EXPECT_EQ(PendingActions(), nullptr);
        // It ran inside the send: the mirror of a local folder that is
        // not there ends before anything is listed.
        EXPECT_EQ(Results(rid), std::vector<OSStatus>{dirNFErr});
    }
}

TEST_F(ActionQueueTest, AHeldCommandStartsNothingUntilItsRelease) {
    HoldPendingActions();
    ReleasePendingActions(); // a release with nothing pending starts nothing
    // A few short passes give a worker started by mistake the time to show itself; a check right
    // after the release would prove nothing.
    for (int i = 0; i < 5; ++i)
        RunCurrentEventLoop(0.02);
    EXPECT_EQ(CountWorkers(), 0);
    EXPECT_TRUE(gFakeRequests.empty());

    HoldPendingActions();
    // Two holds are undone by the single release below; if they were counted, the requests would
    // stay pending and the wait would time out.
    HoldPendingActions(); // holds do not nest
    AppleEvent e1 = Request('Ftch', "x/1", nullptr), e2 = Request('Ftch', "x/2", nullptr);
    const FileSpec f1 = LocalItem("1"), f2 = LocalItem("2");
    PutFileSpecParam(e1, keyDirectObject, f1);
    PutFileSpecParam(e2, keyDirectObject, f2);
    const SInt16 id1 = Send(e1, true);
    // The passes between the two sends matter: without the hold, the first request would start
    // here on a worker of its own, and the shared refCon checked at the end could not come about.
    for (int i = 0; i < 5; ++i)
        RunCurrentEventLoop(0.02);
    const SInt16 id2 = Send(e2, true);
    for (int i = 0; i < 5; ++i)
        RunCurrentEventLoop(0.02);
    EXPECT_TRUE(gFakeRequests.empty());
    EXPECT_EQ(CountWorkers(), 0);
    EXPECT_TRUE(PendingActionsHeld());
    ReleasePendingActions();
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(id1) && Answered(id2); }));
    ASSERT_EQ(gFakeRequests.size(), 2u);
    EXPECT_EQ(gFakeRequests[0].refCon, gFakeRequests[1].refCon);
}

TEST_F(ActionQueueTest, WithEverySlotTakenANewListFailsAtOnce) {
    // A drag to the desktop holds every worker before its first item.
    vltest::WriteWholeFile(folder_ + "/dragged", "");
    // Sets HoldDownloadsFlag, which the next line makes sure of, since without it the workers
    // would run their items and free their slots.
    RegisterFileInProgress(LocalItem("dragged"), true);
    ASSERT_TRUE(HoldDownloadsFlag);
    std::vector<SInt16> parked;
    for (int i = 0; i < kWorkerSlots; ++i) {
        const FileSpec f = LocalItem("p" + std::to_string(i));
        AppleEvent e = Request('Ftch', "park/" + std::to_string(i), &f);
        // Sent as another program's, so each request takes a slot of its own at once.
        parked.push_back(Send(e, false));
    }
    EXPECT_EQ(CountWorkers(), kWorkerSlots);
    EXPECT_EQ(RunningWorkerCount(), kWorkerSlots);
    for (int i = 0; i < 5; ++i)
        RunCurrentEventLoop(0.01);
    // The workers count as running, yet no request has reached the protocol: they are parked
    // before their first item.
    EXPECT_TRUE(gFakeRequests.empty());

    // A 101st from another program waits for its reply: it comes at once.
    const FileSpec lateFile = LocalItem("late");
    AppleEvent late = Request('Ftch', "late", &lateFile);
    SInt32 reply = 0;
    // The status comes back in the reply of the send itself, so a sender that waits is not left
    // hanging while the table is full.
    const SInt16 lateID = Send(late, false, kAEWaitReply, &reply);
    EXPECT_EQ(reply, kNoWorkerErr);
    EXPECT_EQ(Results(lateID), std::vector<OSStatus>{kNoWorkerErr});
    // A list of two of the program's own fails both.
    AppleEvent own1 = Request('List', "l1/", nullptr), own2 = Request('List', "l2/", nullptr);
    // These two go through the pending list and are handed over as one list in a later pass, so
    // the failure has to reach both items and not just the first.
    const SInt16 ownID1 = Send(own1, true), ownID2 = Send(own2, true);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(ownID1) && Answered(ownID2); }));
    EXPECT_EQ(Results(ownID1), std::vector<OSStatus>{kNoWorkerErr});
    EXPECT_EQ(Results(ownID2), std::vector<OSStatus>{kNoWorkerErr});
    EXPECT_EQ(CountWorkers(), kWorkerSlots);

    // The drag ends: every parked worker runs its item.
    ReleaseHeldFilesInProgress();
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
    // Exactly one request for each parked worker: the three that failed were not kept and run
    // later.
    EXPECT_EQ(gFakeRequests.size(), size_t(kWorkerSlots));
    for (SInt16 id : parked)
        EXPECT_EQ(Results(id), std::vector<OSStatus>{0});
    // With the last worker gone the running count is 0 again, which stops the timer.
    EXPECT_EQ(WorkerSchedulerTicks(), -1);
}

TEST_F(ActionQueueTest, AFailedUnstartedDownloadGivesUpItsPartialFile) {
    // The target a download's sender prepared: a fresh file, still empty.
    FileSpec target = LocalItem("target.bin");
    ASSERT_EQ(CreateDownloadTarget(fnfErr, false, String2502("fDN ftp://fake.test/target.bin"), 2, 2, false,
                                   target),
              noErr);
    ASSERT_TRUE(vltest::PathExists(folder_ + "/target.bin"));
    // The new target is also entered among the files in progress, and giving it up has to undo
    // both the file and this entry.
    ASSERT_GE(FindFileInProgress(target), 0);
    vltest::WriteWholeFile(folder_ + "/complete.bin", "the user's own");
    const FileSpec complete = LocalItem("complete.bin");
    // A folder download's destination the user made before, still empty.
    ASSERT_EQ(mkdir((folder_ + "/made before").c_str(), 0755), 0);
    const FileSpec folder = LocalItem("made before");
    // The refusal is needed just during the three sends, because each tries to start its worker
    // inside the call. It is taken back before the checks so that it cannot reach later work.
    SetWorkerThreadCreatorForTesting(RefuseThread);
    AppleEvent e1 = Request('Ftch', "target.bin", &target), e2 = Request('Ftch', "complete.bin", &complete),
               e3 = Request('Ftch', "tree/", &folder);
    const SInt16 id1 = Send(e1, false), id2 = Send(e2, false), id3 = Send(e3, false);
    SetWorkerThreadCreatorForTesting(nullptr);
    EXPECT_EQ(Results(id1), std::vector<OSStatus>{kNoWorkerErr});
    EXPECT_EQ(Results(id2), std::vector<OSStatus>{kNoWorkerErr});
    EXPECT_EQ(Results(id3), std::vector<OSStatus>{kNoWorkerErr});
    EXPECT_FALSE(vltest::PathExists(folder_ + "/target.bin"));
    EXPECT_EQ(FindFileInProgress(target), -1);
    // The request named this file as its target, but the file holds data and was not made for the
    // request, so the failure must leave it alone.
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/complete.bin"), "the user's own");
    EXPECT_TRUE(vltest::PathExists(folder_ + "/made before"));
}

TEST_F(ActionQueueTest, ADownloadThatCannotBeReadGivesUpItsPartialFileNeverACompleteOne) {
    // An earlier run's partial download, opened again to be resumed: it is
    // no file this request made, and stays.
    FileSpec earlier = LocalItem("earlier.bin");
    // (Made held, as a drag makes it: a partial-download file from the start.)
    ASSERT_EQ(CreateDownloadTarget(fnfErr, false, String2502("fDN ftp://fake.test/earlier.bin"), 2, 2, true,
                                   earlier),
              noErr);
    ASSERT_TRUE(IsPartialDownloadFile(earlier));
    // Forgets the file as one in progress while it stays on disk, which is how a partial download
    // from an earlier run looks.
    ResetFilesInProgress();
    FileSpec target = LocalItem("target.bin");
    ASSERT_EQ(CreateDownloadTarget(fnfErr, false, String2502("fDN ftp://fake.test/target.bin"), 2, 2, false,
                                   target),
              noErr);
    ASSERT_TRUE(vltest::PathExists(folder_ + "/target.bin"));
    vltest::WriteWholeFile(folder_ + "/complete.bin", "the user's own");
    const FileSpec complete = LocalItem("complete.bin");
    // The casts give the three addresses one type, as the list needs: two of the files are not
    // const and the third is.
    for (const FileSpec* local : {static_cast<const FileSpec*>(&target), static_cast<const FileSpec*>(&complete),
                                  static_cast<const FileSpec*>(&earlier)}) {
        // 'ArUR' names another protocol than 'ArPR': refused before any server.
        AppleEvent e = Request('Ftch', "x", local);
        PutTextParam(e, keyActionURL, String2502("sftp://fake.test/x"));
        PutEnumParam(e, keyActionProtocol, 'PrFT');
        const SInt16 id = Send(e, false);
        ASSERT_TRUE(RunLoopUntil([&] { return Answered(id); }));
        EXPECT_EQ(Results(id), std::vector<OSStatus>{kEventProtocolMismatchErr});
    }
    EXPECT_FALSE(vltest::PathExists(folder_ + "/target.bin"));
    EXPECT_EQ(FindFileInProgress(target), -1);
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/complete.bin"), "the user's own");
    // Three requests failed in the same way, yet just the fresh, empty target is gone; the earlier
    // partial download can still be resumed.
    EXPECT_TRUE(IsPartialDownloadFile(earlier));
    EXPECT_TRUE(gFakeRequests.empty());
}

TEST_F(ActionQueueTest, AWorkerWhoseThreadCannotStartFailsItsItemsAndFreesItsSlot) {
    SetWorkerThreadCreatorForTesting(RefuseThread);
    AppleEvent e = Request('Ftch', "a", nullptr);
    const SInt16 id = Send(e, false);
    SetWorkerThreadCreatorForTesting(nullptr);
    EXPECT_EQ(Results(id), std::vector<OSStatus>{kNoWorkerErr});
    EXPECT_EQ(CountWorkers(), 0);
    // The worker had taken the lowest slot before its thread was refused, so this slot must be
    // free again.
    EXPECT_EQ(GetWorker(1), nullptr);

    const FileSpec f = LocalItem("a");
    // A normal request afterwards shows that the failed start left nothing behind that blocks the
    // queue.
    AppleEvent again = Request('Ftch', "a", &f);
    const SInt16 id2 = Send(again, false);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(id2); }));
    EXPECT_EQ(Results(id2), std::vector<OSStatus>{0});
}

TEST_F(ActionQueueTest, CancellingFindsTheItemWhereverItIs) {
    // Pending: answered -128 and gone; no worker touched.
    HoldPendingActions();
    const FileSpec f = LocalItem("f");
    AppleEvent p1 = Request('Ftch', "p/1", &f), p2 = Request('Ftch', "p/2", &f);
    // Both name the same local file, which does no harm here because the first is cancelled before
    // anything starts.
    const SInt16 pending1 = Send(p1, true), pending2 = Send(p2, true);
    CancelActionItem(pending1);
    // Checked without a pass of the loop: a pending item is answered inside the cancel call.
    EXPECT_EQ(Results(pending1), std::vector<OSStatus>{userCanceledErr});
    EXPECT_EQ(HandleArrayCount(PendingActions()), 1u);
    EXPECT_EQ(CountWorkers(), 0);
    CancelActionItem(-1); // nothing
    EXPECT_EQ(HandleArrayCount(PendingActions()), 1u);
    ReleasePendingActions();
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(pending2); }));
    EXPECT_EQ(SeenPaths(), std::vector<std::string>{"p/2"});

    // Queued behind a running item: removed, so the worker runs one fewer.
    gFakeRequests.clear();
    AppleEvent q1 = Request('Ftch', "q/hold-1", &f), q2 = Request('Ftch', "q/2", &f),
               q3 = Request('Ftch', "q/3", &f);
    const SInt16 queued1 = Send(q1, true), queued2 = Send(q2, true), queued3 = Send(q3, true);
    // Waits until the first item is with the protocol; from then on the other two are queued in
    // the worker's list and no longer pending.
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 1; }));
    CancelActionItem(queued2);
    EXPECT_EQ(Results(queued2), std::vector<OSStatus>{userCanceledErr});
    gReleasedPaths.insert("q/hold-1");
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(queued3); }));
    // The third item moved into the place of the deleted one and still ran, so the deletion did
    // not make the worker skip an item.
    EXPECT_EQ(SeenPaths(), (std::vector<std::string>{"q/hold-1", "q/3"}));
    EXPECT_EQ(Results(queued1), std::vector<OSStatus>{0});
    // Looked at again after the worker went past that place, to show that the cancelled item got
    // no second answer.
    EXPECT_EQ(Results(queued2), std::vector<OSStatus>{userCanceledErr});

    // Running: its wait ends at once, the session hears it at its next
    // report, and every later item of the worker ends unstarted.
    gFakeRequests.clear();
    AppleEvent r1 = Request('Ftch', "r/hold-1", &f), r2 = Request('Ftch', "r/2", &f),
               r3 = Request('Ftch', "r/3", &f);
    const SInt16 running1 = Send(r1, true), running2 = Send(r2, true), running3 = Send(r3, true);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 1; }));
    CancelActionItem(running1);
    // The repeated call finds the worker already cancelled and changes nothing; the single result
    // below confirms it.
    CancelActionItem(running1); // once is enough
    // The held path is not released in this part, so the worker can get here just through the
    // cancel. Waiting for the last item covers the two before it.
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(running3); }));
    EXPECT_EQ(Results(running1), std::vector<OSStatus>{userCanceledErr});
    EXPECT_EQ(Results(running2), std::vector<OSStatus>{userCanceledErr});
    EXPECT_EQ(Results(running3), std::vector<OSStatus>{userCanceledErr});
    // The items are answered without waiting for the session, which learns of the cancel at its
    // next report; so its end needs a wait of its own.
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests[0].ended != 1; }));
    EXPECT_EQ(gFakeRequests[0].ended, userCanceledErr);
    EXPECT_EQ(SeenPaths(), std::vector<std::string>{"r/hold-1"});
}

TEST_F(ActionQueueTest, TheCallbackHearsTheResultBeforeTheSenderGetsItsAnswer) {
    // Static, because the handler and the callback are plain function pointers and their lambdas
    // can capture nothing. It outlives the test, hence the clear.
    static std::vector<std::string> order;
    order.clear();
    const AEEventHandlerUPP answer = [](const AppleEvent* reply, AppleEvent*, SRefCon) -> OSErr {
        // Starts at 1, so a reply whose number cannot be read would show up as "reply 1" and not
        // pass for a result.
        SInt32 value = 1;
        AEGetParamPtr(reply, keyDirectObject, typeSInt32, nullptr, &value, 4, nullptr);
        order.push_back("reply " + std::to_string(value));
        return noErr;
    };
    AEInstallEventHandler(kCoreEventClass, kAEAnswer, answer, nullptr, false);
    const FileSpec f = LocalItem("f");
    AppleEvent e = Request('Ftch', "gone/missing", &f);
    const SInt16 id = GetEventReturnID(e);
    // Registered before the send, so that the callback is in place however soon the result comes.
    RegisterCallback(
        nullptr, id, 0,
        [](void*, SInt16, OSStatus result, void*, void*) {
            order.push_back("callback " + std::to_string(result));
        },
        nullptr);
    AppleEvent reply;
    MyAEInitializeDesc(reply);
    EXPECT_EQ(AESend(&e, &reply, kAEQueueReply, kAENormalPriority, kNoTimeOut, nullptr, nullptr), noErr);
    MyAEDisposeDesc(reply);
    MyAEDisposeDesc(e);
    // Waits for both entries before comparing, so that the comparison is about their order and not
    // about one being late.
    ASSERT_TRUE(RunLoopUntil([] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"callback -550", "reply -550"}));
    // Takes the handler away again, or it would go on hearing the replies of later tests.
    AERemoveEventHandler(kCoreEventClass, kAEAnswer, answer, false);
}

TEST_F(ActionQueueTest, ALateReportForAnEndedWorkerIsRefused) {
    const FileSpec f = LocalItem("f");
    AppleEvent first = Request('Ftch', "s/1", &f);
    const SInt16 id1 = Send(first, false);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(id1); }));
    const UInt32 staleID = gFakeRequests[0].refCon;
    // An item is answered while its worker may still be closing down, so the answer alone does not
    // mean that the slot is free.
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
    ProtocolReport report{};
    report.refCon = staleID;
    report.status = 1;
    EXPECT_FALSE(OperationCompleted(&report));

    // The slot now holds a newer worker: the old id still matches nothing.
    AppleEvent second = Request('Ftch', "s/hold-2", &f);
    const SInt16 id2 = Send(second, false);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 2; }));
    // Makes sure that the case is the intended one: the same slot in the low byte, but another
    // counter above it.
    EXPECT_EQ(gFakeRequests[1].refCon % 256, staleID % 256);
    EXPECT_NE(gFakeRequests[1].refCon, staleID);
    report.status = -36;
    EXPECT_FALSE(OperationCompleted(&report));
    // Ids that name no slot of the table: slot 0, and the slots above 100.
    for (UInt32 slot : {0u, 101u, 255u}) {
        // Keeps the live worker's counter and changes just the slot: an id of 769 becomes 768, 869
        // and 1023. Slot 0 and those above 100 must be refused before the table is read.
        report.refCon = (gFakeRequests[1].refCon & ~0xFFu) | slot;
        EXPECT_FALSE(OperationCompleted(&report)) << slot;
    }
    // None of the refused reports, not even the one with an error, ended the worker that now has
    // the slot.
    EXPECT_EQ(CountWorkers(), 1);
    gReleasedPaths.insert("s/hold-2");
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(id2); }));
    EXPECT_EQ(Results(id2), std::vector<OSStatus>{0});
}

TEST_F(ActionQueueTest, ItemsThatCannotRunAreAnsweredBeforeAnyServerIsReached) {
    const FileSpec f = LocalItem("f");
    // Each case adds its texts to a request that is otherwise in order, so the status comes from
    // what was added, or for the bare 'Rena' from the new name that is not there. An empty name
    // and an absent one give different errors.
    struct Case {
        AEEventID id;
        std::vector<std::pair<AEKeyword, std::string>> texts;
        OSStatus status;
    } cases[] = {
        {'Rena', {{keyActionNewName, ""}}, errAEParamMissed},
        {'Rena', {}, errAEDescNotFound},
        {'SCmd', {{keyActionURL, "sftp://fake.test/x"}}, -206},
        {'SFPm', {{keyActionPermissions, "rwx"}}, errAECoercionFail},
        {'Ftch', {{keyActionURL, "sftp://fake.test/x"}, {keyActionProtocol, ""}}, -900051},
        {'Ftch', {{'Junk', "unread"}}, errAEEventNotHandled},
        {'Stor', {{keyActionPath, ""}}, errAEParamMissed}, // no target named, none made up
    };
    for (const Case& c : cases) {
        AppleEvent e = Request(c.id, "dir/item", &f);
        for (const auto& [key, text] : c.texts) {
            // The table holds texts, but the protocol is an enumeration: its text is ignored and a
            // fixed code is put in, which disagrees with the URL of that case.
            if (key == keyActionProtocol)
                PutEnumParam(e, key, 'PrFT');
            else
                PutTextParam(e, key, String2502(text));
        }
        const SInt16 id = Send(e, false);
        ASSERT_TRUE(RunLoopUntil([&] { return Answered(id); }));
        EXPECT_EQ(Results(id), std::vector<OSStatus>{c.status}) << vltest::FourCharText(c.id);
    }
    // Checked once for the whole table, so a single case that got as far as the protocol would
    // fail it.
    EXPECT_TRUE(gFakeRequests.empty());
}

} // namespace
