/*
 * Checks a transfer entry from its creation to its last release: the running count, the change
 * flags, the byte figures, the estimate, the rate and the buttons its result allows. The count is
 * shared by the whole process, so the tests compare it with a value read at their start and
 * release the entry they made. Tests of single flags clear them first, because a new entry starts
 * with every bit set. The bookmark tests turn an entry's URL and file into a bookmark and an Apple
 * Event record, and record in gOpened what edit and retry hand to the two global hooks.
 */
#include "windows/TransferEntry.h"

#include "HIToolbox/Events.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "core/MyAEHelpers.h"
#include "model/HostPrefKeys.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"
#include "model/BundleTablesTest.h"
#include "TestSupport/TestSupport.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The caller owns the one reference the new entry starts with and must release it. EXPECT rather
// than ASSERT, because a gtest ASSERT can't be used in a function that returns a value.
TransferEntry* Make() {
    TransferEntry* e = nullptr;
    EXPECT_EQ(NewTransferEntry(e), noErr);
    return e;
}

TEST(TransferEntryTest, ANewEntryRunsAndCountsUntilItsLastReferenceGoes) {
    const SInt32 before = RunningTransferCount();
    TransferEntry* e = Make();
    EXPECT_EQ(RunningTransferCount(), before + 1);
    // Result 1 means running, which is why creation alone raises the count. A total of -1 means
    // not known yet.
    EXPECT_EQ(GetTransferEntryResult(e), 1);
    EXPECT_EQ(GetTransferEntryTotalBytes(e), -1);
    EXPECT_EQ(GetTransferEntryEstimatedDuration(e), kTransferUnsetTime);
    EXPECT_EQ(GetTransferEntryStartTime(e), kTransferUnsetTime);
    EXPECT_EQ(GetTransferEntryID(e), -1);
    EXPECT_EQ(GetTransferEntryChangeFlags(e), 0xFFFFFFFFu);
    // Two references, then one: the first release must leave the entry alive and still counted,
    // and the second ends both.
    RetainTransferEntry(e);
    ReleaseTransferEntry(e);
    EXPECT_EQ(RunningTransferCount(), before + 1);
    ReleaseTransferEntry(e);
    EXPECT_EQ(RunningTransferCount(), before);
    // Null is accepted by both calls, so callers need no test of their own.
    RetainTransferEntry(nullptr);
    ReleaseTransferEntry(nullptr);
}

TEST(TransferEntryTest, TheRunningCountFollowsTheResult) {
    const SInt32 before = RunningTransferCount();
    TransferEntry* e = Make();
    // Cleared so that the bits seen below come from the result setter alone.
    SetTransferEntryChangeFlags(e, 0);
    SetTransferEntryResult(e, 1); // unchanged: not even the flags move
    EXPECT_EQ(GetTransferEntryChangeFlags(e), 0u);
    SetTransferEntryResult(e, 0);
    EXPECT_EQ(RunningTransferCount(), before);
    EXPECT_EQ(GetTransferEntryChangeFlags(e), kTransferFiguresChanged | kTransferResultChanged);
    // A result may go back to running, and the entry is then counted again. The count follows each
    // move into or out of 1, not the number of calls.
    SetTransferEntryResult(e, 1);
    EXPECT_EQ(RunningTransferCount(), before + 1);
    SetTransferEntryResult(e, -128);
    EXPECT_EQ(RunningTransferCount(), before);
    ReleaseTransferEntry(e); // not running: the count stays
    EXPECT_EQ(RunningTransferCount(), before);
}

// The expected figures fit the rounded elapsed time divided by the fraction done, plus one second:
// 10 / 0.5 + 1 = 21, and 10 / 1 + 1 = 11 when more than the total has arrived. The capped case
// would give about 34,560,000 s times 1000, far above 2147483647.
TEST(TransferEntryTest, TheEstimateFollowsElapsedTimeAndTheFractionDone) {
    const struct {
        SInt64 done, total;
        double elapsed, estimate;
    } cases[] = {
        {5000, 5000, 3.25, 3.25},                           // complete: the elapsed time itself
        {5000, 10000, 9.5, 21.0},                           // half done after 10 s (rounded): 21 s
        {2048, 10000, 9.5, -1.0},                           // too few bytes to tell
        {5000, 10000, 1.0, -1.0},                           // too early to tell
        {5000, -1, 9.5, -1.0},                              // total unknown
        {20000, 10000, 9.5, 11.0},                          // more than the total counts as done
        {1000000, 1000000000, 86400.0 * 400, 2147483647.0}, // capped
    };
    for (const auto& c : cases) {
        TransferEntry* e = Make();
        SetTransferEntryBytesTransferred(e, c.done);
        SetTransferEntryTotalBytes(e, c.total);
        SetTransferEntryElapsed(e, c.elapsed);
        // The setters above may have set flags too; from here only the update counts.
        SetTransferEntryChangeFlags(e, 0);
        UpdateTransferEntryEstimate(e);
        EXPECT_EQ(GetTransferEntryEstimatedDuration(e), c.estimate) << c.done << "/" << c.total;
        // Expected in every case, also where the estimate comes out as -1.
        EXPECT_EQ(GetTransferEntryChangeFlags(e), UInt32(kTransferFiguresChanged));
        ReleaseTransferEntry(e);
    }
}

TEST(TransferEntryTest, TheRateMeterStartsWithTheTransfer) {
    TransferEntry* e = Make();
    SetTransferEntryElapsed(e, 1.0);
    SetTransferEntryBytesTransferred(e, 4000);
    // This call moves the meter's base to 4000 bytes, so the later 10000 count as 6000. From a
    // base of zero the rate below would be 3333 instead of 2000.
    UpdateTransferEntryRate(e); // not started: the meter restarts from here
    EXPECT_EQ(GetTransferEntryRate(e), 0);
    MarkTransferEntryStarted(e);
    EXPECT_NE(GetTransferEntryStartTime(e), kTransferUnsetTime);
    SetTransferEntryElapsed(e, 3.0);
    SetTransferEntryBytesTransferred(e, 10000);
    UpdateTransferEntryRate(e);
    // 6000 bytes over three slots (two seconds and the newest part-second).
    EXPECT_EQ(GetTransferEntryRate(e), 2000);
    ReleaseTransferEntry(e);
}

TEST(TransferEntryTest, SettersMarkTheirPartsAndKeepTheirCapacities) {
    TransferEntry* e = Make();
    SetTransferEntryChangeFlags(e, 0);
    // 3000 characters don't fit: the text is cut at the capacity of 2502 and no error is raised.
    SetTransferEntryURL(e, String2502(std::string(3000, 'u')));
    String2502 url;
    GetTransferEntryURL(e, url);
    EXPECT_EQ(url.length, 2502);
    EXPECT_EQ(GetTransferEntryChangeFlags(e), UInt32(kTransferURLChanged | kTransferFileOrURLChanged));
    // From here to the progress mark, the stop request and the byte setters must leave the flags
    // at 0; the check at the end finds the progress bit alone.
    SetTransferEntryChangeFlags(e, 0);
    SetTransferEntryStopRequest(e, kTransferStopRequested);
    SetTransferEntryBytesTransferred(e, 10);
    // 10 - 20 gives -10: the figure isn't held at zero, so a later addition of 15 brings it to 5
    // and not to 15.
    SubtractTransferEntryBytesTransferred(e, 20);
    EXPECT_EQ(GetTransferEntryBytesTransferred(e), -10);
    AddTransferEntryBytesTransferred(e, 15);
    EXPECT_EQ(GetTransferEntryBytesTransferred(e), 5);
    SetTransferEntryTotalBytes(e, 100);
    SubtractTransferEntryTotalBytes(e, 40);
    EXPECT_EQ(GetTransferEntryTotalBytes(e), 60);
    MarkTransferEntryProgressChanged(e);
    EXPECT_EQ(GetTransferEntryChangeFlags(e), UInt32(kTransferProgressChanged));
    EXPECT_EQ(GetTransferEntryStopRequest(e), kTransferStopRequested);
    ReleaseTransferEntry(e);
}

// Running allows stop, success allows reveal, and a failure allows edit. Retry needs a failure and
// the entry's canRetry as well: the first two rows set canRetry and still expect no retry.
TEST(TransferEntryTest, TheButtonsFollowTheResult) {
    TransferEntry* e = Make();
    const struct {
        OSStatus result;
        bool canRetry, stop, edit, reveal, retry;
    } cases[] = {
        {1, true, true, false, false, false},
        {0, true, true, false, true, false},
        {-128, true, false, true, false, true},
        {-550, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SetTransferEntryResult(e, c.result);
        // Set in the field itself. One entry serves all rows, so both inputs are written anew on
        // each pass.
        e->canRetry = c.canRetry;
        EXPECT_EQ(bool(CanStopTransferEntry(e)), c.stop) << c.result;
        EXPECT_EQ(bool(CanEditTransferEntry(e)), c.edit) << c.result;
        EXPECT_EQ(bool(CanRevealTransferEntry(e)), c.reveal) << c.result;
        EXPECT_EQ(bool(CanRetryTransferEntry(e)), c.retry) << c.result;
    }
    ReleaseTransferEntry(e);
}

} // namespace

namespace {

class TransferEntryBookmarkTest : public BundleTablesTest {};

TEST_F(TransferEntryBookmarkTest, AnEntryGivesABookmarkAndAURLRecordOfItsTransfer) {
    TransferEntry* e = Make();
    SetTransferEntryURL(e, String2502("fDN ftp://ann:pw@h.test/pub/a%20b.txt"));
    const std::string folder = vltest::RealPath(vltest::MakeTempFolder("entry-bookmark"));
    // The file must exist before FSPathMakeRef can make a reference to it.
    vltest::WriteWholeFile(folder + "/a b.txt", "x");
    FSRef ref;
    FSPathMakeRef(reinterpret_cast<const UInt8*>((folder + "/a b.txt").c_str()), &ref, nullptr);
    FileSpec file;
    ASSERT_EQ(FSRefToFileSpec(ref, file), noErr);
    SetTransferEntryFileSpec(e, file);
    // The caller owns the bookmark and gives it back with CFRelease.
    BookmarkRecord bookmark = CopyTransferEntryBookmark(e);
    ASSERT_NE(bookmark, nullptr);
    String2502 url;
    EXPECT_TRUE(BookmarkGetURL(bookmark, url));
    // Bookmarks keep no password of their own.
    EXPECT_EQ(url.Str(), "fDN ftp://ann:@h.test/pub/a%20b.txt");
    FileSpec kept;
    EXPECT_TRUE(BookmarkGetFile(bookmark, kept));
    EXPECT_TRUE(FileSpecsEqual(kept, file));
    CFRelease(bookmark);

    AERecord record;
    // The record drops the leading "fDN " and the password with its colon, while the bookmark
    // above keeps the prefix and the colon. The name reads "a b.txt", without the URL's %20.
    ASSERT_EQ(MakeTransferEntryURLDesc(e, record), noErr);
    String2502 name, plain;
    GetTextParam(record, 'Name', name);
    GetTextParam(record, 'URL ', plain);
    EXPECT_EQ(name.Str(), "a b.txt");
    EXPECT_EQ(plain.Str(), "ftp://ann@h.test/pub/a%20b.txt");
    MyAEDisposeDesc(record);

    // Text that is no URL gives no bookmark, and callers must expect null.
    SetTransferEntryURL(e, String2502("no url"));
    EXPECT_EQ(CopyTransferEntryBookmark(e), nullptr);
    ReleaseTransferEntry(e);
    vltest::RemoveTree(folder);
}

// What the application's hooks were handed: the bookmark's URL and file,
// the kinds (the editor's) and the placement.
struct Opened {
    std::string how, url, file;
    // Only the edit hook fills in the two kinds. Starting at -1 makes the 0 expected later proof
    // that the hook passed it.
    ProtocolKind protocol = -1;
    ActionKind kind = -1;
    bool newTab = false, newWindow = false, select = false;
};
// The hook lambdas capture nothing, so what they see has to go into a global. It outlives a test
// and is cleared before use.
std::vector<Opened> gOpened;

// Copies the bookmark's data into plain strings, so nothing here depends on the bookmark once the
// hook has returned. The file name stays empty when the bookmark has no file.
Opened Describe(const char* how, BookmarkRecord b, bool newTab, bool newWindow, bool select) {
    Opened o;
    o.how = how;
    String2502 url;
    BookmarkGetURL(b, url);
    o.url = url.Str();
    FileSpec file;
    if (BookmarkGetFile(b, file))
        o.file = HFSUniStrToString(file.name).Str();
    o.newTab = newTab;
    o.newWindow = newWindow;
    o.select = select;
    return o;
}

TEST_F(TransferEntryBookmarkTest, EditAndRetryOpenTheEntrysBookmarkThroughTheApplication) {
    // Paired with ReleasePrefDefaults at the end of the test.
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    gOpened.clear();
    TransferEntry* e = Make();
    SetTransferEntryURL(e, String2502("fDN ftp://h.test/pub/a.txt"));
    // Without the application's hooks nothing opens.
    EditTransferEntry(e);
    // Neither call may reach gOpened: the size of 2 checked below leaves room only for the later
    // pair.
    RetryTransferEntry(e);
    OpenBookmarkHook = [](BookmarkRecord b, Boolean tab, Boolean window, Boolean select, void*) -> SInt16 {
        gOpened.push_back(Describe("open", b, tab, window, select));
        return 7;
    };
    OpenBookmarkInputViewHook = [](BookmarkRecord b, ProtocolKind protocol, ActionKind kind, Boolean window,
                                   Boolean tab, Boolean select, void*) {
        // This hook receives window before tab, the other one tab before window. Describe takes
        // tab first, so the order is turned here.
        gOpened.push_back(Describe("edit", b, tab, window, select));
        gOpened.back().protocol = protocol;
        gOpened.back().kind = kind;
    };
    const std::string folder = vltest::RealPath(vltest::MakeTempFolder("entry-open"));
    vltest::WriteWholeFile(folder + "/a.txt", "x");
    FSRef ref;
    FSPathMakeRef(reinterpret_cast<const UInt8*>((folder + "/a.txt").c_str()), &ref, nullptr);
    FileSpec file;
    ASSERT_EQ(FSRefToFileSpec(ref, file), noErr);
    SetTransferEntryFileSpec(e, file);
    EditTransferEntry(e);
    RetryTransferEntry(e);
    // Where no file manager shows the item, an alert tells why: answered.
    AnswerNextWait([](QWidget* waiting, WindowRef) {
        if (auto* box = qobject_cast<QMessageBox*>(waiting))
            box->accept();
    });
    RevealTransferEntry(e);
    // If no alert came up, the prepared answer is still waiting and would otherwise meet some
    // later wait.
    ClearAnswers();
    SetTransferEntryURL(e, String2502("no url"));
    // With no bookmark to be made from this URL, neither hook is called and the size stays at 2.
    EditTransferEntry(e);
    RetryTransferEntry(e);
    // Taken out before the checks, because a failing ASSERT leaves the test at once and the hooks
    // would stay in place for the next one.
    OpenBookmarkHook = nullptr;
    OpenBookmarkInputViewHook = nullptr;

    // Placed as the keys held now choose (none without a display).
    const OpenBehaviour where = OpenBehaviourFromModifiers(GetCurrentKeyModifiers());
    // ASSERT, since the checks below index the first two elements.
    ASSERT_EQ(gOpened.size(), 2u);
    for (const Opened& o : gOpened) {
        SCOPED_TRACE(o.how);
        EXPECT_EQ(o.url, "fDN ftp://h.test/pub/a.txt");
        EXPECT_EQ(o.file, "a.txt");
        EXPECT_EQ(o.newTab, bool(where.newTab));
        EXPECT_EQ(o.newWindow, bool(where.newWindow));
        EXPECT_EQ(o.select, bool(where.select));
    }
    EXPECT_EQ(gOpened[0].how, "edit");
    EXPECT_EQ(gOpened[0].protocol, 0);
    EXPECT_EQ(gOpened[0].kind, 0);
    EXPECT_EQ(gOpened[1].how, "open");
    ReleaseTransferEntry(e);
    vltest::RemoveTree(folder);
    ReleasePrefDefaults();
}

} // namespace
