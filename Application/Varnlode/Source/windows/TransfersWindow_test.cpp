#include "windows/TransfersWindow.h"

#include "CoreFoundation/CFPreferences.h"
#include "core/MySuspendedEvents.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <gtest/gtest.h>

namespace {

class TransfersWindowTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(StartCallbackRegistry(code), noErr);
        before_ = RunningTransferCount();
    }
    void TearDown() override {
        ReleaseTransfersWindow();
        EXPECT_EQ(RunningTransferCount(), before_);
        StopCallbackRegistry();
        CFPreferencesSetAppValue(CFSTR("AutoShowHideTransfers"), nullptr, kCFPreferencesCurrentApplication);
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    static void SetAuto(Boolean on) {
        SetPrefBoolean(String255("DEFAULT"), String255("AutoShowHideTransfers"), on);
    }
    // A worker's row for an item of that id, started.
    static TransferEntry* Started(SInt16 id, const char* url = "fDN ftp://h.test/a") {
        TransferEntry* e = nullptr;
        EXPECT_EQ(NewTransferEntry(e), noErr);
        SetTransferEntryID(e, id);
        StartTransferEntry(e, String2502(url), true);
        return e;
    }
    SInt32 before_ = 0;
};

TEST_F(TransfersWindowTest, StartingARowResetsItAndListsItOnce) {
    TransferEntry* e = Started(7);
    SetTransferEntryBytesTransferred(e, 500);
    SetTransferEntryResult(e, 0);
    SetTransferEntryState(e, 4);
    StartTransferEntry(e, String2502("fDN ftp://h.test/b"), false);
    EXPECT_EQ(CountTransferRows(), 1);
    EXPECT_EQ(GetTransferRow(1), e);
    EXPECT_EQ(GetTransferEntryResult(e), 1);
    EXPECT_EQ(GetTransferEntryBytesTransferred(e), 0);
    EXPECT_EQ(GetTransferEntryTotalBytes(e), -1);
    EXPECT_EQ(GetTransferEntryState(e), 0);
    EXPECT_EQ(GetTransferEntryEstimatedDuration(e), 1.0);
    EXPECT_EQ(GetTransferEntryStartTime(e), kTransferUnsetTime);
    EXPECT_FALSE(CanRetryTransferEntry(e));
    String2502 url;
    GetTransferEntryURL(e, url);
    EXPECT_EQ(url.Str(), "fDN ftp://h.test/b");
    // The list holds a reference of its own.
    ReleaseTransferEntry(e);
    EXPECT_EQ(GetTransferRow(1), e);
    RemoveTransferEntryFromWindow(e);
    EXPECT_EQ(CountTransferRows(), 0);
}

TEST_F(TransfersWindowTest, TheWindowShowsForRowsNobodyWatchesUnlessItShowsAndHidesItself) {
    // Off: a row a window watches (a callback under its id) does not show it.
    SetAuto(false);
    RegisterCallback(
        nullptr, 5, 0, [](void*, SInt16, OSStatus, void*, void*) {}, nullptr);
    TransferEntry* watched = Started(5);
    EXPECT_FALSE(IsTransfersWindowVisible());
    TransferEntry* unwatched = Started(6);
    EXPECT_TRUE(IsTransfersWindowVisible());
    RemoveTransferEntryFromWindow(watched);
    RemoveTransferEntryFromWindow(unwatched);
    EXPECT_TRUE(IsTransfersWindowVisible()); // off: never hidden by the workers
    ReleaseTransferEntry(watched);
    ReleaseTransferEntry(unwatched);
    ReleaseTransfersWindow();

    // On: every start shows it; it hides when nothing runs and nothing failed.
    SetAuto(true);
    TransferEntry* a = Started(5);
    EXPECT_TRUE(IsTransfersWindowVisible());
    TransferEntry* failed = Started(8);
    SetTransferEntryResult(failed, -550);
    ReleaseTransferEntry(failed); // the worker hands the failed row to the window
    RemoveTransferEntryFromWindow(a);
    EXPECT_TRUE(IsTransfersWindowVisible());
    RemoveTransferEntryByID(8);
    TransferEntry* b = Started(9);
    SetTransferEntryResult(b, -128); // stopped rows do not keep it open
    RemoveTransferEntryFromWindow(b);
    EXPECT_FALSE(IsTransfersWindowVisible());
    ReleaseTransferEntry(a);
    ReleaseTransferEntry(b);
    CallRegisteredCallback(5, 0, nullptr);
}

TEST_F(TransfersWindowTest, RowsAreCountedFoundAndSelectedByID) {
    SetAuto(true);
    TransferEntry* rows[4];
    const OSStatus results[4] = {1, 0, -128, -36};
    for (int i = 0; i < 4; ++i) {
        rows[i] = Started(SInt16(10 + i));
        SetTransferEntryResult(rows[i], results[i]);
        ReleaseTransferEntry(rows[i]);
    }
    SInt32 total, running, failed;
    GetTransferCounts(total, running, failed);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(failed, 1);

    SetTransferEntrySelected(rows[0], true);
    ShowTransferEntry(13);
    EXPECT_TRUE(IsTransfersWindowVisible());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bool(IsTransferEntrySelected(rows[i])), i == 3) << i;
    ShowTransferEntry(99); // nobody has it: the selection stays
    EXPECT_TRUE(IsTransferEntrySelected(rows[3]));

    RemoveTransferEntryByID(11);
    RemoveTransferEntryByID(-1);
    EXPECT_EQ(CountTransferRows(), 3);
    EXPECT_EQ(GetTransferRow(2), rows[2]);
}

TEST_F(TransfersWindowTest, ProgressStatesKeepTheReportsPhaseAndURL) {
    TransferEntry* e = Started(3);
    ProtocolReport report{};
    report.phase = 12;
    report.url = "fDN ftp://h.test/a";
    SetTransferEntryBytesTransferred(e, 5000);
    SetTransferEntryTotalBytes(e, 5000);
    SetTransferEntryElapsed(e, 2.0);
    SetTransferEntryChangeFlags(e, 0);
    SetTransferEntryProgressState(e, report);
    EXPECT_EQ(GetTransferEntryState(e), 12);
    String2502 stateURL;
    GetTransferEntryStateURL(e, stateURL);
    EXPECT_EQ(stateURL.Str(), "fDN ftp://h.test/a");
    EXPECT_EQ(GetTransferEntryEstimatedDuration(e), 2.0);
    EXPECT_EQ(GetTransferEntryChangeFlags(e),
              UInt32(kTransferProgressChanged | kTransferFiguresChanged | kTransferResultChanged));

    // A worker's own step empties the state URL, also for the same state.
    SetTransferEntryChangeFlags(e, 0);
    SetTransferEntryState(e, 12);
    GetTransferEntryStateURL(e, stateURL);
    EXPECT_TRUE(stateURL.Empty());
    SetTransferEntryChangeFlags(e, 0);
    SetTransferEntryState(e, 12); // the same state and no URL: nothing
    EXPECT_EQ(GetTransferEntryChangeFlags(e), 0u);
    RemoveTransferEntryFromWindow(e);
    ReleaseTransferEntry(e);
}

} // namespace
