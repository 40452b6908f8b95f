#include "transfers/TransferActionObject.h"

#include "CarbonCore/Trash.h"
#include "app/UserNotifications.h"
#include "model/URLStrings.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeRequests;
using vltest::gReleasedPaths;
using vltest::RunLoopUntil;

class WorkerTest : public ActionPipelineTest {
protected:
    // A worker made by hand, outside the table, for its single operations.
    static TransferActionObject* Loose() { return new TransferActionObject; }

    // An open item: an event suspended as the handler suspends it.
    static ActionItem OpenItem(SInt16& id) {
        static ActionItem held;
        InitSuspendedEvent(held);
        const AEEventHandlerUPP suspend = [](const AppleEvent* e, AppleEvent* r, SRefCon) -> OSErr {
            return OSErr(
                SuspendCurrentEvent(e, r, kAENoDispatch, reinterpret_cast<SRefCon>(intptr_t(2)), held));
        };
        AEInstallEventHandler('Test', 'susp', suspend, nullptr, false);
        AEAddressDesc self;
        MakeSelfAddressDesc(self);
        AppleEvent e, reply;
        AECreateAppleEvent('Test', 'susp', &self, kAutoGenerateReturnID, 0, &e);
        id = GetEventReturnID(e);
        RegisterCallback(nullptr, id, 0, vltest::RecordCallback, nullptr);
        AESend(&e, &reply, kAENoReply, kAENormalPriority, kNoTimeOut, nullptr, nullptr);
        MyAEDisposeDesc(e);
        MyAEDisposeDesc(self);
        AERemoveEventHandler('Test', 'susp', suspend, false);
        return held;
    }

    // Whether the trash holds an item that came from the name in the folder.
    bool InTrash(const std::string& name) const {
        std::string trash, top;
        if (TrashFolderForPath(folder_, trash, top) != noErr)
            return false;
        const std::string line = "Path=" + TrashEncodePath(folder_ + "/" + name) + "\n";
        std::error_code ignored;
        for (const auto& info : std::filesystem::directory_iterator(trash + "/info", ignored))
            if (vltest::ReadWholeFile(info.path()).find(line) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(WorkerTest, AFailedItemKeepsItsRowAndTheWindowComesForwardWithIt) {
    const FileSpec a = LocalItem("a"), b = LocalItem("b");
    AppleEvent first = Request('Ftch', "w/missing", &a), second = Request('Ftch', "w/hold-ok", &b);
    const SInt16 failedID = Send(first, true), okID = Send(second, true);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 2; }));
    // The failed row stays listed; the second item runs in a new row.
    EXPECT_EQ(Results(failedID), std::vector<OSStatus>{-550});
    ASSERT_EQ(CountTransferRows(), 2);
    TransferEntry* failed = GetTransferRow(1);
    TransferEntry* running = GetTransferRow(2);
    EXPECT_EQ(GetTransferEntryResult(failed), -550);
    EXPECT_EQ(GetTransferEntryID(failed), failedID);
    EXPECT_EQ(GetTransferEntryResult(running), 1);
    EXPECT_EQ(GetTransferEntryID(running), okID);
    String2502 url;
    GetTransferEntryURL(running, url);
    EXPECT_EQ(url.Str(), "fDN ftp://fake.test/w/hold-ok");
    RetainTransferEntry(running);

    gReleasedPaths.insert("w/hold-ok");
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
    EXPECT_EQ(Results(okID), std::vector<OSStatus>{0});
    // The worker's last row ends and leaves; the failed one is shown selected.
    EXPECT_EQ(GetTransferEntryResult(running), 0);
    EXPECT_EQ(GetTransferEntryBytesTransferred(running), 1000);
    EXPECT_EQ(GetTransferEntryTotalBytes(running), 1000);
    EXPECT_EQ(GetTransferEntryStopRequest(running), kTransferStopRequested);
    FileSpec file;
    GetTransferEntryFileSpec(running, file);
    EXPECT_TRUE(FileSpecsEqual(file, b));
    ReleaseTransferEntry(running);
    ASSERT_EQ(CountTransferRows(), 1);
    EXPECT_EQ(GetTransferRow(1), failed);
    EXPECT_TRUE(IsTransferEntrySelected(failed));
    EXPECT_TRUE(IsTransfersWindowVisible());
    EXPECT_EQ(RunningTransferCount(), runningBefore_);
    EXPECT_EQ(UserNotificationHoldCount(), 0u);
}

TEST_F(WorkerTest, AStopOnTheRowTurnsTheNextReportIntoACancel) {
    const FileSpec a = LocalItem("a");
    AppleEvent e = Request('Ftch', "w/hold-stop", &a);
    const SInt16 id = Send(e, false);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 1 && CountTransferRows() == 1; }));
    SetTransferEntryStopRequest(GetTransferRow(1), kTransferStopRequested);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(id); }));
    EXPECT_EQ(Results(id), std::vector<OSStatus>{userCanceledErr});
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests[0].ended != 1; }));
    EXPECT_EQ(gFakeRequests[0].ended, userCanceledErr);
}

TEST_F(WorkerTest, AStopOnOneRowOfARunStopsThatFileAndTheRestStillCome) {
    const FileSpec a = LocalItem("a"), b = LocalItem("b"), c = LocalItem("c");
    AppleEvent first = Request('Ftch', "w/hold-a", &a), second = Request('Ftch', "w/hold-b", &b),
               third = Request('Ftch', "w/hold-c", &c);
    const SInt16 aID = Send(first, true), bID = Send(second, true), cID = Send(third, true);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 1 && CountTransferRows() == 1; }));
    TransferEntry* stopped = GetTransferRow(1);
    RetainTransferEntry(stopped);
    SetTransferEntryStopRequest(stopped, kTransferStopRequested);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(aID); }));
    EXPECT_EQ(Results(aID), std::vector<OSStatus>{userCanceledErr});
    // The next file runs in a row of its own; the stopped one stays,
    // saying so, and can be retried.
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 2; }))
        << "the file after the stopped one never started";
    EXPECT_EQ(gFakeRequests[1].path, "w/hold-b");
    ASSERT_EQ(CountTransferRows(), 2);
    EXPECT_EQ(GetTransferRow(1), stopped);
    EXPECT_EQ(GetTransferEntryResult(stopped), userCanceledErr);
    EXPECT_TRUE(CanRetryTransferEntry(stopped));
    EXPECT_EQ(GetTransferEntryResult(GetTransferRow(2)), kTransferRunning);
    ReleaseTransferEntry(stopped);

    gReleasedPaths.insert("w/hold-b");
    gReleasedPaths.insert("w/hold-c");
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
    EXPECT_EQ(Results(bID), std::vector<OSStatus>{noErr});
    EXPECT_EQ(Results(cID), std::vector<OSStatus>{noErr});
    ASSERT_EQ(gFakeRequests.size(), 3u);
    EXPECT_EQ(gFakeRequests[2].path, "w/hold-c");
}

// Fake transfers still running (their sessions hold).
size_t Running() {
    return size_t(std::count_if(gFakeRequests.begin(), gFakeRequests.end(),
                                [](const vltest::FakeRequest& r) { return r.ended == 1; }));
}

// A selection of downloads runs as many files at once as the server takes
// connections, each on a worker and a row of its own, the rest waiting
// without a session; a run that holds anything but downloads stays on one
// worker, in order (a folder made before a file goes into it).
TEST_F(WorkerTest, ASelectionOfDownloadsRunsAsManyFilesAtOnceAsTheServerTakes) {
    const struct {
        SInt32 connections;
        std::vector<AEEventID> kinds;
        size_t atOnce;
    } cases[] = {
        {1, {'Ftch', 'Ftch', 'Ftch', 'Ftch'}, 1},
        {2, {'Ftch', 'Ftch', 'Ftch', 'Ftch', 'Ftch'}, 2},
        {3, {'Ftch', 'Ftch', 'Ftch', 'Ftch', 'Ftch', 'Ftch', 'Ftch'}, 3},
        {4, {'Ftch', 'Ftch'}, 2},
        {2, {'MkDr', 'Ftch', 'Ftch'}, 1},
        {2, {'Ftch', 'MkDr', 'Ftch'}, 1},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections, " + std::to_string(c.kinds.size()) +
                     " items");
        gFakeRequests.clear();
        gReleasedPaths.clear();
        SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), c.connections);
        std::vector<SInt16> ids;
        std::vector<std::string> paths;
        for (size_t n = 0; n < c.kinds.size(); ++n) {
            const std::string name = "r" + std::to_string(run) + "-" + std::to_string(n);
            const FileSpec local = LocalItem(name);
            paths.push_back("w/hold-" + name);
            AppleEvent e = Request(c.kinds[n], paths.back(), &local);
            ids.push_back(Send(e, true));
        }
        ++run;
        ASSERT_TRUE(RunLoopUntil([&] { return Running() == c.atOnce; }));
        for (int pass = 0; pass < 40; ++pass)
            RunCurrentEventLoop(0.005);
        EXPECT_EQ(Running(), c.atOnce);
        EXPECT_EQ(gFakeRequests.size(), c.atOnce) << "the rest wait";
        EXPECT_EQ(size_t(CountWorkers()), c.atOnce);
        EXPECT_EQ(size_t(CountTransferRows()), c.atOnce) << "a row for each running file";

        for (const std::string& path : paths)
            gReleasedPaths.insert(path);
        size_t most = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CountWorkers() > 0 && std::chrono::steady_clock::now() < deadline) {
            RunCurrentEventLoop(0.002);
            most = std::max(most, Running());
        }
        ASSERT_EQ(CountWorkers(), 0);
        EXPECT_LE(most, c.atOnce);
        for (SInt16 id : ids)
            EXPECT_EQ(Results(id), std::vector<OSStatus>{noErr}) << id;
        ASSERT_EQ(gFakeRequests.size(), c.kinds.size());
        std::set<UInt32> workers;
        for (const vltest::FakeRequest& r : gFakeRequests)
            workers.insert(r.refCon);
        EXPECT_EQ(workers.size(), c.atOnce);
        if (c.atOnce == 1) {
            EXPECT_EQ(SeenPaths(), paths) << "one after another, in order";
        }
    }
}

// Two files of a selection run at once: a stop on one row stops that file
// alone; the other goes on, the next file takes the freed place, and every
// other file still comes.
TEST_F(WorkerTest, AStopOnOneOfTwoRunningRowsStopsThatFileAlone) {
    SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), 2);
    std::vector<SInt16> ids;
    for (const char* name : {"a", "b", "c", "d"}) {
        const FileSpec local = LocalItem(name);
        AppleEvent e = Request('Ftch', std::string("w/hold-") + name, &local);
        ids.push_back(Send(e, true));
    }
    ASSERT_TRUE(RunLoopUntil([] { return Running() == 2 && CountTransferRows() == 2; }));
    TransferEntry* stopped = nullptr;
    for (SInt32 n = 1; n <= CountTransferRows(); ++n)
        if (GetTransferEntryID(GetTransferRow(n)) == ids[1])
            stopped = GetTransferRow(n);
    ASSERT_NE(stopped, nullptr) << "the second file has a row of its own";
    RetainTransferEntry(stopped);
    SetTransferEntryStopRequest(stopped, kTransferStopRequested);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(ids[1]); }));
    EXPECT_EQ(Results(ids[1]), std::vector<OSStatus>{userCanceledErr});
    EXPECT_FALSE(Answered(ids[0])) << "the other running file goes on";
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 3 && Running() == 2; }))
        << "the next file never took the freed place";
    EXPECT_EQ(gFakeRequests[2].path, "w/hold-c");
    EXPECT_EQ(GetTransferEntryResult(stopped), userCanceledErr);
    EXPECT_TRUE(CanRetryTransferEntry(stopped));
    ReleaseTransferEntry(stopped);

    gReleasedPaths = {"w/hold-a", "w/hold-c", "w/hold-d"};
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
    for (size_t n : {0, 2, 3})
        EXPECT_EQ(Results(ids[n]), std::vector<OSStatus>{noErr}) << n;
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/d"), std::string(1000, 'x'));
}

TEST_F(WorkerTest, AnItemNothingCompletedEndsWithNotCompleted) {
    TransferActionObject* w = Loose();
    SInt16 id = -1;
    w->item = OpenItem(id);
    ASSERT_TRUE(w->item.suspended);
    w->FinishItem();
    EXPECT_EQ(Results(id), std::vector<OSStatus>{kItemNotCompletedErr});
    w->FinishItem(); // completed once only
    EXPECT_EQ(Results(id).size(), 1u);
    w->Done();
}

TEST_F(WorkerTest, DeleteSourceRemovesTheSourceNotTheLastReportedItem) {
    for (OSStatus result : {OSStatus(noErr), OSStatus(-550)}) {
        const std::string name = result == noErr ? "sent" : "refused";
        vltest::WriteWholeFile(folder_ + "/" + name, "source");
        vltest::WriteWholeFile(folder_ + "/last-file", "reported");
        TransferActionObject* w = Loose();
        w->deleteSource = true;
        w->sourceFile = LocalItem(name);
        // A folder upload's reports leave its last file in localFile.
        w->localFile = LocalItem("last-file");
        w->status = result;
        w->FinishItem();
        EXPECT_FALSE(vltest::PathExists(folder_ + "/" + name)) << name;
        EXPECT_EQ(InTrash(name), result != noErr) << name;
        EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/last-file"), "reported");
        EXPECT_FALSE(w->deleteSource);
        w->Done();
    }
    // An upload refused for its parameters (no target path) leaves its
    // source where it is.
    vltest::WriteWholeFile(folder_ + "/kept", "source");
    const FileSpec kept = LocalItem("kept");
    AppleEvent e = Request('Stor', "", &kept);
    PutBooleanParam(e, keyActionDeleteSource, true);
    const SInt16 id = Send(e, false);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(id); }));
    EXPECT_EQ(Results(id), std::vector<OSStatus>{errAEParamMissed});
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/kept"), "source");
    EXPECT_FALSE(InTrash("kept"));
    // With its target the flag is read with the rest (the check for unread
    // parameters does not refuse it) and the source goes once it is up.
    AppleEvent whole = Request('Stor', "pub/kept", &kept);
    PutBooleanParam(whole, keyActionDeleteSource, true);
    const SInt16 wholeID = Send(whole, false);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(wholeID) && CountWorkers() == 0; }));
    EXPECT_EQ(Results(wholeID), std::vector<OSStatus>{noErr});
    EXPECT_FALSE(vltest::PathExists(folder_ + "/kept"));
}

TEST_F(WorkerTest, ProgressOfSingleAndCompoundOperationsReachesTheRow) {
    TransferActionObject* w = Loose();
    TransferEntry* row = nullptr;
    ASSERT_EQ(NewTransferEntry(row), noErr);
    ProtocolReport r{};
    r.status = 1;
    r.startTime = 100.0;
    r.elapsed = 4.0;
    r.bytesDone = 3000;
    r.resumeOffset = 1000;
    r.totalSize = 9000;
    w->UpdateProgress(row, r);
    EXPECT_EQ(GetTransferEntryStartTime(row), 100.0);
    EXPECT_EQ(GetTransferEntryElapsed(row), 4.0);
    EXPECT_EQ(GetTransferEntryBytesTransferred(row), 2000);
    EXPECT_EQ(GetTransferEntryTotalBytes(row), 8000);
    r.totalSize = 0;
    w->UpdateProgress(row, r);
    EXPECT_EQ(GetTransferEntryTotalBytes(row), -1);
    r.status = 0;
    w->UpdateProgress(row, r);
    EXPECT_EQ(GetTransferEntryTotalBytes(row), 2000);

    // A compound operation: totals grow with the current file.
    SetTransferEntryStartTime(row, kTransferUnsetTime);
    w->aggregateProgress = w->trackFileGrowth = true;
    w->aggregateTotal = 10000;
    w->bytesBeforeFile = 4000;
    w->finishedBytes = 500;
    r.status = 1;
    r.bytesDone = 300;
    w->UpdateProgress(row, r);
    EXPECT_EQ(w->aggregateTotal, 10300u);
    EXPECT_EQ(w->currentFileBytes, 300u);
    EXPECT_EQ(GetTransferEntryBytesTransferred(row), 4800);
    EXPECT_EQ(GetTransferEntryTotalBytes(row), 10300);
    EXPECT_EQ(GetTransferEntryElapsed(row), 0.0); // the row has not started
    w->quietProgress = true;
    w->UpdateProgress(row, r);
    EXPECT_EQ(GetTransferEntryTotalBytes(row), -1);
    ReleaseTransferEntry(row);
    w->Done();
}

TEST_F(WorkerTest, StopChecksAndProgressStates) {
    TransferActionObject* w = Loose();
    // No row: a report stops the item.
    EXPECT_EQ(w->CheckStopClicked(), kItemNotCompletedErr);
    EXPECT_TRUE(w->cancelled);
    w->cancelled = false;
    ASSERT_EQ(NewTransferEntry(w->progressRow), noErr);
    EXPECT_EQ(w->CheckStopClicked(), 1);
    EXPECT_EQ(w->CheckCancelled(), 1);
    w->SetProgressState(7);
    EXPECT_EQ(w->status, 1);
    EXPECT_EQ(GetTransferEntryState(w->progressRow), 7);
    SetTransferEntryResult(w->progressRow, 0);
    w->SetProgressState(8); // the row has its result already
    EXPECT_EQ(w->status, kItemNotCompletedErr);
    EXPECT_EQ(GetTransferEntryState(w->progressRow), 7);
    SetTransferEntryResult(w->progressRow, 1);
    SetTransferEntryStopRequest(w->progressRow, kTransferStopRequested);
    EXPECT_EQ(w->CheckStopClicked(), userCanceledErr);
    // The row's stop ends the running item, not the worker's later ones.
    EXPECT_TRUE(w->itemStopped);
    EXPECT_FALSE(w->cancelled);
    EXPECT_EQ(w->CheckCancelled(), userCanceledErr);
    w->SetProgressState(9);
    EXPECT_EQ(w->status, userCanceledErr);
    w->itemStopped = false;

    const struct {
        OSStatus status;
        bool cancelled, stop;
    } cases[] = {
        {1, false, false}, {0, false, false}, {-128, false, true}, {-36, false, true}, {0, true, true}};
    for (const auto& c : cases) {
        w->status = c.status;
        w->cancelled = c.cancelled;
        EXPECT_EQ(bool(w->CheckCancelledStatus()), c.stop) << c.status;
    }
    w->MarkProgressFinished();
    EXPECT_EQ(w->status, 1);
    ReleaseTransferEntry(w->progressRow);
    w->progressRow = nullptr;
    w->Done();
}

TEST_F(WorkerTest, TheCredentialsASessionEndedWithStayInTheURL) {
    const struct {
        const char *url, *reported, *expected;
    } cases[] = {
        // A password typed during the operation.
        {"fDN ftp://ann@h.test/f", "fDN ftp://ann:typed@h.test/f", "fDN ftp://ann:typed@h.test/f"},
        {"fDN ftp://ann:old@h.test/f", "fDN ftp://ann:new@H.TEST/f", "fDN ftp://ann:new@h.test/f"},
        // Another user, host or protocol: nothing.
        {"fDN ftp://ann:old@h.test/f", "fDN ftp://bob:new@h.test/f", "fDN ftp://ann:old@h.test/f"},
        {"fDN ftp://ann:old@h.test/f", "fDN ftp://ann:new@k.test/f", "fDN ftp://ann:old@h.test/f"},
        {"fDN ftp://ann:old@h.test/f", "sDN sftp://ann:new@h.test/f", "fDN ftp://ann:old@h.test/f"},
        // Over HTTP a login found by the session joins a URL that had none.
        {"wDN webdav://h.test/f", "wDN webdav://ann:pw@h.test/f", "wDN webdav://ann:pw@h.test/f"},
        {"fDN ftp://h.test/f", "fDN ftp://ann:pw@h.test/f", "fDN ftp://h.test/f"},
    };
    for (const auto& c : cases) {
        String2502 url(c.url);
        AdoptReportedCredentials(String2502(c.reported), url);
        EXPECT_EQ(url.Str(), c.expected) << c.reported;
    }
}

} // namespace

namespace {

TEST(ItemNotifications, OnlyWhatTheUserWaitsForOrAFailureIsNews) {
    const double quick = 1.0, slow = kLongItemSeconds + 1;
    const struct {
        ActionKind kind;
        OSStatus status;
        double seconds;
        SInt32 notification;
    } cases[] = {
        // Listings and background synchronisations that went well: never.
        {kActionLI, noErr, slow, -1},
        {kActionDU, noErr, slow, -1},
        {kActionAU, noErr, slow, -1},
        {kActionCD, noErr, slow, -1},
        // Transfers: once they took long enough that the user looked away.
        {kActionDN, noErr, quick, -1},
        {kActionDN, noErr, slow, 0},
        {kActionUP, noErr, slow, 2},
        {kActionDW, noErr, slow, 15},
        // A mirror's end is always news.
        {kActionMD, noErr, quick, 11},
        // Any failure is, the user's own stop never.
        {kActionLI, -550, quick, 1},
        {kActionDU, -54002, quick, 12},
        {kActionDN, -999961, quick, 0},
        {kActionDN, userCanceledErr, slow, -1},
        {kActionMU, userCanceledErr, slow, -1},
        // A kind nobody is told of.
        {kActionHD, -550, slow, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemNotificationKind(c.kind, c.status, c.seconds), c.notification)
            << c.kind << " " << c.status << " " << c.seconds;
}

} // namespace
