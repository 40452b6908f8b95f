/*
 * Checks the transfers window through its public functions: listing and resetting rows, showing
 * and hiding, the status line, the count event, saving and first placement. Started and Ended play
 * the part of a transfer worker, and the tests then read back rows, counts or the status bar's
 * text. The fixture's teardown releases the window and expects the running count to be back where
 * it was, so a test must let go of each running row it made. Where the window system or a timer
 * has to act first, RunUntil turns the event loop until the condition holds.
 */
#include "windows/TransfersWindow.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Screens.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyHIViewUtilities.h"
#include "windows/TransfersWindowTest.h"
#include "TestSupport/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Releases the string it is given, so it suits the result of a Copy call and not a borrowed
// string.
std::string Text(CFStringRef s) {
    std::string text = s != nullptr ? PascalStringFromCFString(s).Str() : "(nil)";
    SafeCFRelease(s);
    return text;
}

class TransfersWindowTest : public vltest::TransfersWindowFixture {
protected:
    static void SetAuto(Boolean on) { SetAutoShowHide(on); }
    // A worker's row for an item of that id, started.
    static TransferEntry* Started(SInt16 id, const char* url = "fDN ftp://h.test/a") {
        // The caller owns the returned reference and must release it, apart from the one the list
        // takes.
        TransferEntry* e = nullptr;
        EXPECT_EQ(NewTransferEntry(e), noErr);
        SetTransferEntryID(e, id);
        StartTransferEntry(e, String2502(url), true);
        return e;
    }
    // A row handed to the window with that result (the worker let it go).
    static TransferEntry* Ended(SInt16 id, OSStatus result, const char* url = "fDN ftp://h.test/a") {
        TransferEntry* e = Started(id, url);
        // The result is set before the notice, so the window counts the row as ended when it
        // refreshes.
        SetTransferEntryResult(e, result);
        NotifyTransferEntryChanged(e);
        ReleaseTransferEntry(e);
        // The pointer stays usable after the release only as long as the list keeps the row.
        return e;
    }
    // What the status bar shows, as screen readers hear it.
    static std::string StatusLine() {
        QWidget* bar = ControlWidgetOf(ExistingTransfersWindow()->GetControl(kTransferStatusBarID));
        return bar != nullptr ? bar->accessibleName().toStdString() : "(none)";
    }
    static bool ClearEnabled() {
        return IsControlEnabled(ExistingTransfersWindow()->GetControl(kTransferClearButtonID));
    }
    template <class F> static bool RunUntil(F done, double seconds = 10) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Runs the loop in slices of a hundredth of a second, so timers and window events are
        // served between checks.
        while (!done() && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.01);
        // Asked once more, so a condition met during the last slice still counts as success.
        return done();
    }
};

TEST_F(TransfersWindowTest, StartingARowResetsItAndListsItOnce) {
    TransferEntry* e = Started(7);
    // Gives the row bytes, a result and a state that differ from a fresh row's, so the checks
    // below would notice a field the second start left alone.
    SetTransferEntryBytesTransferred(e, 500);
    SetTransferEntryResult(e, 0);
    SetTransferEntryState(e, 4);
    StartTransferEntry(e, String2502("fDN ftp://h.test/b"), false);
    // The entry was listed already, so starting it again must not add a second row.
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
    // Off: the window shows as it is made, and again for a row no window
    // watches (a callback under its id), never for one a window watches.
    SetAuto(false);
    // Nothing runs yet, so with the preference off the window must become visible through its
    // making alone.
    CreateTransfersWindow();
    EXPECT_TRUE(IsTransfersWindowVisible());
    ExistingTransfersWindow()->Close();
    EXPECT_TRUE(ExistingTransfersWindow() != nullptr) << "closing hides the window";
    EXPECT_FALSE(IsTransfersWindowVisible());
    // Registers a watcher for id 5 only: row 5 must leave the closed window hidden and row 6 must
    // bring it back.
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
    // The preference affects how the window is made, so the old one has to go before the other
    // setting is tried.
    ReleaseTransfersWindow();

    // On: hidden as it is made; every start shows it; it hides when nothing
    // runs and nothing failed.
    SetAuto(true);
    CreateTransfersWindow();
    EXPECT_FALSE(IsTransfersWindowVisible());
    // Id 5 still has its callback, which shows that with the preference on a start shows the
    // window even for a watched row.
    TransferEntry* a = Started(5);
    EXPECT_TRUE(IsTransfersWindowVisible());
    Ended(8, -550);
    // Nothing runs any more, but row 8 failed with -550, and that keeps the window open.
    RemoveTransferEntryFromWindow(a);
    EXPECT_TRUE(IsTransfersWindowVisible());
    // Removing by id does not hide the window; the check happens when a worker removes its own
    // row, as b does below.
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
    // One row of each kind: running, finished, stopped and failed. Only the first counts as
    // running and only -36 as failed.
    const OSStatus results[4] = {1, 0, -128, -36};
    for (int i = 0; i < 4; ++i) {
        rows[i] = Started(SInt16(10 + i));
        SetTransferEntryResult(rows[i], results[i]);
        // The pointers in rows stay valid afterwards through the list's references, on which the
        // checks below rely.
        ReleaseTransferEntry(rows[i]);
    }
    SInt32 total, running, failed;
    GetTransferCounts(total, running, failed);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(failed, 1);

    // Selects another row beforehand, so the test shows that ShowTransferEntry clears the old
    // selection.
    SetTransferEntrySelected(rows[0], true);
    // Ids run from 10, so 13 is rows[3].
    ShowTransferEntry(13);
    EXPECT_TRUE(IsTransfersWindowVisible());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bool(IsTransferEntrySelected(rows[i])), i == 3) << i;
    ShowTransferEntry(99); // nobody has it: the selection stays
    EXPECT_TRUE(IsTransferEntrySelected(rows[3]));

    // Takes out rows[1]. No row has id -1, so the next call changes nothing, and rows[2] moves up
    // to be row 2.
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
    // All 5000 of 5000 bytes moved in 2 seconds, so the estimate for the whole must come out as
    // those same 2 seconds.
    SetTransferEntryBytesTransferred(e, 5000);
    SetTransferEntryTotalBytes(e, 5000);
    SetTransferEntryElapsed(e, 2.0);
    // Starting the row set every flag; cleared here, the exact comparison below sees only those
    // set by the progress call.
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
    // The state is 12 already, but the report's URL is still there, so the call must not return
    // early.
    SetTransferEntryState(e, 12);
    GetTransferEntryStateURL(e, stateURL);
    EXPECT_TRUE(stateURL.Empty());
    SetTransferEntryState(e, 12); // the same state and no URL: nothing
    EXPECT_EQ(GetTransferEntryState(e), 12);
    RemoveTransferEntryFromWindow(e);
    ReleaseTransferEntry(e);
}

TEST_F(TransfersWindowTest, TheStatusLineCountsTheRowsAndClearWantsARowThatEnded) {
    SetAuto(false);
    CreateTransfersWindow();
    EXPECT_EQ(StatusLine(), "0 transfers");
    EXPECT_FALSE(ClearEnabled()) << "nothing to clear";
    TransferEntry* running = Started(1);
    EXPECT_EQ(StatusLine(), "1 transfer");
    EXPECT_FALSE(ClearEnabled()) << "every row runs";
    // Two rows with one failure; the running one stays listed, so Clear turns on because of the
    // ended row alone.
    Ended(2, -550);
    EXPECT_EQ(StatusLine(), "2 transfers, 1 failed");
    EXPECT_TRUE(ClearEnabled());
    Ended(3, -36);
    Ended(4, -128); // stopped is not failed
    EXPECT_EQ(StatusLine(), "4 transfers, 2 failed");
    // Leaves row 2 as the only one, failed, which calls for the singular text with one failure.
    RemoveTransferEntryFromWindow(running);
    ReleaseTransferEntry(running);
    RemoveTransferEntryByID(3);
    RemoveTransferEntryByID(4);
    EXPECT_EQ(StatusLine(), "1 transfer, 1 failed");

    // The button is the list's Clear: every row that does not run goes.
    HIViewSimulateClick(ExistingTransfersWindow()->GetControl(kTransferClearButtonID), kControlButtonPart, 0,
                        nullptr);
    EXPECT_EQ(CountTransferRows(), 0);
    EXPECT_EQ(StatusLine(), "0 transfers");
}

TEST_F(TransfersWindowTest, TheCountEventAnswersTheRunningTransfersAndShowCommandFollowsTheFront) {
    auto count = [] {
        AppleEvent event, reply;
        AEInitializeDesc(&event);
        AEInitializeDesc(&reply);
        EXPECT_EQ(AECreateAppleEvent(kTransferCountEventClass, kTransferCountEventID, nullptr, -1, 0, &event),
                  noErr);
        EXPECT_EQ(AECreateAppleEvent('aevt', 'ansr', nullptr, -1, 0, &reply), noErr);
        EXPECT_EQ(HandleTransferCountEvent(&event, &reply, 0), noErr);
        // Starts at a value no count can have, so a reply without the parameter cannot pass for
        // zero.
        SInt32 n = -1;
        DescType type = 0;
        Size size = 0;
        EXPECT_EQ(AEGetParamPtr(&reply, keyDirectObject, typeSInt32, &type, &n, sizeof n, &size), noErr);
        AEDisposeDesc(&event);
        AEDisposeDesc(&reply);
        return n;
    };
    // The count covers the whole program, not this window, so it is compared with the number the
    // fixture noted at the start.
    EXPECT_EQ(count(), runningBefore);
    TransferEntry* running = Started(1);
    EXPECT_EQ(count(), runningBefore + 1);
    // The count falls as soon as the result changes, while the row is still listed.
    SetTransferEntryResult(running, -128);
    EXPECT_EQ(count(), runningBefore);

    // 'Trfr' is off while the transfers window is in front; the selection's
    // bookmark is the window's only then.
    HICommandExtended show{};
    show.commandID = kShowTransfersCommand;
    EXPECT_TRUE(ProcessShowTransfersCommand(show));
    // Coming to the front may take some turns of the event loop, so the test waits for it instead
    // of checking at once.
    ASSERT_TRUE(RunUntil([] { return ExistingTransfersWindow()->IsFrontNonFloating(); }));
    EXPECT_FALSE(CanShowTransfersWindow());
    SetTransferEntrySelected(running, true);
    BookmarkRecord bookmark = nullptr;
    EXPECT_EQ(CopyTransfersSelectionBookmark(bookmark), noErr);
    ASSERT_NE(bookmark, nullptr);
    // The bookmark was copied for the caller, who has to release it.
    CFRelease(bookmark);
    WindowRef other = NewTestWindow(Rect{50, 50, 200, 300});
    // The row stays selected while another window comes forward, so the refusal below can only
    // come from the window no longer being in front.
    SelectWindow(other);
    ASSERT_TRUE(RunUntil([] { return !ExistingTransfersWindow()->IsFrontNonFloating(); }));
    EXPECT_TRUE(CanShowTransfersWindow());
    EXPECT_EQ(CopyTransfersSelectionBookmark(bookmark), errAENoUserSelection);
    HICommandExtended other_command{};
    // Both functions must answer false for a command that is not theirs, so that the command chain
    // goes on to others.
    other_command.commandID = 'abcd';
    EXPECT_FALSE(UpdateShowTransfersCommand(other_command));
    EXPECT_FALSE(ProcessShowTransfersCommand(other_command));
    DisposeWindow(other);
    RemoveTransferEntryFromWindow(running);
    ReleaseTransferEntry(running);
}

TEST_F(TransfersWindowTest, TheListOutlivesTheWindowAndIsSavedSoonAfterItChanges) {
    SetAuto(true);
    TransferEntry* running = Started(1, "fDN ftp://user:pw@h.test/big.iso");
    SetTransferEntryBytesTransferred(running, 4096);
    SetTransferEntryTotalBytes(running, 1 << 20);
    Ended(2, -550, "fDN ftp://h.test/missing");
    // Without a quit: the change reaches the disk a few seconds later.
    const std::string path = vltest::SavedTransfersPath();
    // The delay is 180 ticks, or 3 seconds, well inside the 10 seconds RunUntil allows.
    ASSERT_TRUE(RunUntil([&] { return vltest::ReadWholeFile(path).find("missing") != std::string::npos; }));
    // The first URL carries a password, which must not reach the saved file.
    EXPECT_EQ(vltest::ReadWholeFile(path).find(":pw@"), std::string::npos);

    // A quit with the transfer still running; the next start shows it
    // stopped, offering its retry, after the failed row.
    ReleaseTransfersWindow();
    ReleaseTransferEntry(running); // its worker ends with the program
    // A new window is made, so its rows come from the saved file and not from memory.
    CreateTransfersWindow();
    ASSERT_EQ(CountTransferRows(), 2);
    String2502 url;
    GetTransferEntryURL(GetTransferRow(1), url);
    // The user name survives the saving, and the password comes back empty.
    EXPECT_EQ(url.Str(), "fDN ftp://user:@h.test/big.iso");
    // userCanceledErr is -128, the result of a stopped row, so the status line below counts only
    // the other row as failed.
    EXPECT_EQ(GetTransferEntryResult(GetTransferRow(1)), userCanceledErr);
    EXPECT_TRUE(CanRetryTransferEntry(GetTransferRow(1)));
    EXPECT_EQ(GetTransferEntryBytesTransferred(GetTransferRow(1)), 4096);
    EXPECT_EQ(GetTransferEntryResult(GetTransferRow(2)), -550);
    EXPECT_EQ(RunningTransferCount(), runningBefore) << "nothing restored runs";
    EXPECT_EQ(StatusLine(), "2 transfers, 1 failed");
}

TEST_F(TransfersWindowTest, AtFirstUseTheWindowSitsInTheBottomRightCornerThenWhereTheUserLeftIt) {
    SetAuto(false);
    CreateTransfersWindow();
    TransferProgressWindow* window = ExistingTransfersWindow();
    ASSERT_NE(window, nullptr);
    Rect available{};
    ASSERT_EQ(GetAvailableWindowPositioningBounds(GetMainDevice(), &available), noErr);
    // The content's corner meets the area's, give or take the frame's
    // border (which the window system may tell only once it shows).
    const HIRect content = window->GetContentBounds();
    EXPECT_LE(content.origin.x + content.size.width, available.right);
    // Allows up to 8 points of frame border: with an area ending at 1440, the content may end
    // anywhere from 1432 to 1440.
    EXPECT_GE(content.origin.x + content.size.width, available.right - 8);
    EXPECT_LE(content.origin.y + content.size.height, available.bottom);
    EXPECT_GE(content.origin.y + content.size.height, available.bottom - 8);
    EXPECT_EQ(content.size.width, 480) << "the size it was made with";
    EXPECT_EQ(Text(window->CopyTitle()), "Transfers");
}

} // namespace
