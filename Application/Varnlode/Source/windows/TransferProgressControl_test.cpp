// The transfers list as a user meets it in its window: geometry and
// scrolling, clicks, keys, the row buttons, the commands, the timers, screen
// readers, a large list, and pictures of the window (light, dark, twice the
// pixel density, one row, fifty rows, a failed row).
#include "windows/TransferProgressControl.h"

// Before Qt, whose "slots" the meter names a field.
#include "transfers/ProgressRate.h"

#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CoreFoundation.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"
#include "windows/TransfersWindowTest.h"
#include "windows/TransferRowTexts.h"
#include "windows/TransfersWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A failed wait is reported with EXPECT, so the test goes on to its later checks and its cleanup
// instead of stopping here.
void Finish(const std::shared_ptr<bool>& done) {
    EXPECT_TRUE(FinishRunLater(done));
}

// Each test starts with an empty list four rows high. The tests set entry flags directly to
// prepare a state, then act through the widget or the list's own methods and read the result back
// with Selection, the scroll offset or the entries.
class TransferListTest : public vltest::TransfersWindowFixture {
protected:
    void SetUp() override {
        // Leaves SetUp at once when the base fixture has failed fatally; the lines below need what
        // it sets up.
        ASSERT_NO_FATAL_FAILURE(TransfersWindowFixture::SetUp());
        // Set before the window is created, so that showing and hiding is left to the test.
        SetAutoShowHide(false);
        CreateTransfersWindow();
        window = ExistingTransfersWindow();
        ASSERT_NE(window, nullptr);
        list = window->GetListControl();
        ASSERT_NE(list, nullptr);
        // A row is 68 high, so four rows fit exactly (272) and a fifth brings the scroll bar.
        SetListHeight(4 * 68);
    }
    void TearDown() override {
        // The hook is global and outlives a test, so one installed by a test body is taken away
        // before the next test runs.
        OpenBookmarkHook = nullptr;
        TransfersWindowFixture::TearDown();
    }

    // The window sized so that the list is that high and 480 wide.
    void SetListHeight(CGFloat height) {
        // The content is 22 higher than the list: a list of 200 needs a content height of 222.
        // Posted events are run afterwards so that callers measure the new layout.
        window->SetContentSize(480, height + 22);
        SettlePostedEvents();
    }
    // A row listed with the result and figures given; the list holds it.
    TransferEntry* Row(const char* url, OSStatus result = kTransferRunning, SInt64 done = 0,
                       SInt64 total = -1, double elapsed = 0, SInt32 state = 0, SInt16 id = -1) {
        // The pointer handed back is borrowed. After the release below the list's reference keeps
        // the entry, so a test that uses an entry after its row has gone must retain it first.
        TransferEntry* e = nullptr;
        EXPECT_EQ(NewTransferEntry(e), noErr);
        SetTransferEntryURL(e, String2502(url));
        SetTransferEntryID(e, id);
        e->canRetry = true;
        // Result, byte counts and state are in place before the entry is listed, so the window
        // meets the row in its final state.
        SetTransferEntryResult(e, result);
        e->bytesTransferred = done;
        e->totalBytes = total;
        e->elapsed = elapsed;
        e->state = state;
        if (state != 0)
            e->stateURL.Assign(url);
        // Only rows of more than one second get a rate, from two samples: nothing at 0 s and done
        // bytes at elapsed. With 100 bytes and 2.0 s the samples are (0, 0) and (2.0, 100). A row
        // of 0.2 s, or of exactly 1.0 s, has no estimate.
        if (elapsed > 1.0) {
            e->startTime = 1.0;
            e->rate->Reset(0.0, 0);
            e->rate->Update(elapsed, done);
            UpdateTransferEntryEstimate(e);
        }
        window->AddTransferEntry(e);
        ReleaseTransferEntry(e);
        return e;
    }
    // The default result makes rows that do not run, so they can be removed and retried. Numbering
    // restarts at 1 on each call, so a second call lists a URL that is there already.
    void Rows(int n, OSStatus result = -550) {
        for (int i = 1; i <= n; ++i)
            Row(("fDN ftp://h.test/file" + std::to_string(i) + ".bin").c_str(), result);
    }
    // Gives the selected rows in list order, counted from 1 and joined by commas, such as "2,5";
    // the empty string means that nothing is selected.
    std::string Selection() {
        std::string s;
        for (SInt32 r = 1; r <= list->CountRows(); ++r)
            if (IsTransferEntrySelected(list->EntryAt(r)))
                s += (s.empty() ? "" : ",") + std::to_string(r);
        return s;
    }
    // Replaces the selection by writing the entries' flags, without any click or key handling.
    // Rows not named are cleared first, so Select({}) deselects all.
    void Select(std::initializer_list<int> rows) {
        for (SInt32 r = 1; r <= list->CountRows(); ++r)
            SetTransferEntrySelected(list->EntryAt(r), false);
        for (int r : rows)
            SetTransferEntrySelected(list->EntryAt(r), true);
    }
    QWidget* Widget() { return ControlWidgetOf(list->GetView()); }
    // Fractions are cut off, which stays inside the part because it only moves the point towards
    // the part's origin by less than a pixel.
    QPoint Centre(const HIRect& r) {
        return QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2));
    }
    // A press and, once the list tracks the mouse, the release (a click).
    void Click(QPoint p, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* w = Widget();
        // The release is queued before the press is sent: the list tracks the mouse while it
        // handles the press, so a release sent after mousePress would come too late to end the
        // tracking. The values are captured by copy because the step runs later.
        auto done = RunLater({[=] { QTest::mouseRelease(w, Qt::LeftButton, modifiers, p); }});
        QTest::mousePress(w, Qt::LeftButton, modifiers, p);
        Finish(done);
    }
    // Aims at the title, which is clear of the stop and retry buttons; a click on those leaves the
    // selection alone.
    void ClickRow(SInt32 row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Click(Centre(list->GetPartRect(kTransferTitlePart, row)), modifiers);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Widget(), key, modifiers);
        SettlePostedEvents();
    }
    // Asks for the bar's own visibility, which does not depend on whether the views around it are
    // visible.
    bool ScrollBarShown() { return HIViewIsLatentlyVisible(list->GetScrollBar()); }

    // Neither pointer is owned here. The list belongs to the window, and both are looked up anew
    // for each test.
    TransferProgressWindow* window = nullptr;
    TransferProgressControl* list = nullptr;
};

TEST_F(TransferListTest, TheScrollBarComesWhenTheRowsDoNotFitAndTheEndStaysInView) {
    EXPECT_FALSE(ScrollBarShown());
    EXPECT_TRUE(list->IsScrolledToEnd()) << "an empty list is at its end";
    SetListHeight(200);
    Rows(5);
    // Five rows of 68 are 340 high; the view shows 200 of them, which leaves 140 to scroll.
    EXPECT_EQ(list->GetTotalHeight(), 340);
    EXPECT_EQ(GetControl32BitMaximum(list->GetScrollBar()), 140);
    EXPECT_TRUE(ScrollBarShown());
    EXPECT_TRUE(list->IsScrolledToEnd()) << "added at the end while the end was in view";
    EXPECT_EQ(list->GetScrollOffset(), 140);
    // Scrolled elsewhere, a new row leaves the view where it is.
    list->ScrollBarAction(kControlPageUpPart);
    // A page is larger than the 140 above the view, so paging up stops at 0 and does not go
    // negative.
    EXPECT_EQ(list->GetScrollOffset(), 0);
    Rows(1);
    EXPECT_EQ(list->GetScrollOffset(), 0);
    // Rows move up as the first one goes, so row 1 is removed each time. The two left are 136 high
    // and fit into 200.
    while (list->CountRows() > 2)
        window->RemoveTransferEntry(list->EntryAt(1));
    EXPECT_FALSE(ScrollBarShown()) << "all rows fit again";

    // Row parts: the icon and the text column, the buttons at the right.
    const HIRect row = list->GetRowRect(1), title = list->GetPartRect(kTransferTitlePart, 1),
                 stop = list->GetPartRect(kTransferStopPart, 1),
                 bar = list->GetPartRect(kTransferProgressBarPart, 1);
    EXPECT_EQ(list->GetPartRect(kTransferIconPart, 1).origin.x, row.origin.x + 6);
    EXPECT_EQ(title.origin.x, row.origin.x + 44);
    // The title leaves 36 free at the right. The button starts 30 from the right edge, so with
    // rows starting at x 0 there is a gap of 6 between them.
    EXPECT_EQ(title.size.width, row.size.width - title.origin.x - 36);
    EXPECT_EQ(stop.origin.x, row.origin.x + row.size.width - 30);
    // The bar's middle can fall on half a pixel, hence the rounding before it is compared with the
    // button's position.
    EXPECT_EQ(stop.origin.y + 7, std::round(bar.origin.y + bar.size.height / 2)) << "centred on the bar";
    SInt32 hit = 0;
    // The two rows end at 136, while y 209 would lie in a fourth row. RowAtPoint must say so by
    // its return value, not only through the row number it fills in.
    EXPECT_FALSE(list->RowAtPoint(HIPoint{10, 3 * 68 + 5}, hit)) << "below the last row hits nothing";
}

TEST_F(TransferListTest, ShowingARowByItsIDScrollsItIntoViewAndSelectsOnlyIt) {
    // Ten rows are 680 high, so with a view of 200 the offset runs from 0 to 480 and every
    // starting offset in the table can be reached.
    SetListHeight(200);
    for (SInt16 id = 1; id <= 10; ++id)
        Row("fDN ftp://h.test/x", -550, 0, -1, 0, 0, id);
    // Row ids equal row numbers here. Row 9 ends at 612, so it needs offset 412 to touch the
    // bottom. Row 3 covers 136 to 204 and is cut by 4 at offset 0; it goes to the top instead of
    // moving just those 4.
    const struct {
        float from;
        SInt16 id;
        float to;
    } cases[] = {
        {0, 9, 9 * 68 - 200}, // below: its bottom meets the view's bottom
        {400, 2, 68},         // above: its top meets the view's top
        {0, 3, 136},          // cut at the bottom: its top meets the top
        {68, 2, 68},          // in view: nothing moves
        {100, 99, 100},       // nobody has that id
    };
    for (const auto& c : cases) {
        list->ScrollBarAction(kControlIndicatorPart); // to the bar's value
        // Setting the bar's value does not stand for a scroll by itself; the indicator action
        // after it carries the value over to the list.
        SetControl32BitValue(list->GetScrollBar(), SInt32(c.from));
        list->ScrollBarAction(kControlIndicatorPart);
        // Row 1 starts selected so that a successful call has something to deselect, and the call
        // with the unknown id 99 can be seen to leave the selection as it was.
        Select({1});
        list->ShowTransferEntryByID(c.id);
        EXPECT_EQ(list->GetScrollOffset(), c.to) << c.id;
        EXPECT_EQ(Selection(), c.id == 99 ? "1" : std::to_string(c.id)) << c.id;
    }
}

TEST_F(TransferListTest, ClicksAndDragsSelectRowsAsDesktopListsDo) {
    // One row higher than the nine rows need: 612 to 680 stays empty for clicks and drags below
    // the last row, and nothing scrolls to shift the points.
    SetListHeight(10 * 68);
    Rows(9);
    // Each case sets the rows in before, runs act and compares Selection with after. The actions
    // are closures because the points they click have to be worked out from the list when they
    // run.
    const struct {
        const char* what;
        std::vector<int> before;
        std::function<void()> act;
        const char* after;
    } cases[] = {
        {"plain", {4, 5}, [&] { ClickRow(2); }, "2"},
        {"below the last row", {4, 5}, [&] { Click(QPoint(100, 9 * 68 + 20)); }, ""},
        {"Shift above", {4, 5}, [&] { ClickRow(2, Qt::ShiftModifier); }, "2,3,4,5"},
        {"Shift below", {4, 5}, [&] { ClickRow(8, Qt::ShiftModifier); }, "4,5,8"},
        {"Ctrl on a selected row", {4, 5}, [&] { ClickRow(4, Qt::ControlModifier); }, "5"},
        {"Ctrl on another", {4}, [&] { ClickRow(7, Qt::ControlModifier); }, "4,7"},
        {"drag down",
         {1},
         [&] {
             QWidget* w = Widget();
             const QPoint from = Centre(list->GetPartRect(kTransferTitlePart, 3)),
                          to = Centre(list->GetPartRect(kTransferTitlePart, 6));
             // The move and the release are separate steps, so the list sees the pointer over row
             // 6 with the button still down before the drag ends.
             auto done = RunLater(
                 {[=] { QTest::mouseMove(w, to); }, [=] { QTest::mouseRelease(w, Qt::LeftButton, {}, to); }});
             QTest::mousePress(w, Qt::LeftButton, {}, from);
             Finish(done);
         },
         "3,4,5,6"},
        {"drag below the last row",
         {},
         [&] {
             QWidget* w = Widget();
             // The last row ends at 612 and the pointer goes to 642, where there is no row; the
             // drag must still take everything from row 7 to the end.
             const QPoint from = Centre(list->GetPartRect(kTransferTitlePart, 7)), to(100, 9 * 68 + 30);
             auto done = RunLater(
                 {[=] { QTest::mouseMove(w, to); }, [=] { QTest::mouseRelease(w, Qt::LeftButton, {}, to); }});
             QTest::mousePress(w, Qt::LeftButton, {}, from);
             Finish(done);
         },
         "7,8,9"},
    };
    for (const auto& c : cases) {
        // Does what Select does, from a vector: Select takes an initializer list, which the
        // table's vectors cannot be passed as.
        for (SInt32 r = 1; r <= list->CountRows(); ++r)
            SetTransferEntrySelected(list->EntryAt(r),
                                     std::find(c.before.begin(), c.before.end(), r) != c.before.end());
        c.act();
        EXPECT_EQ(Selection(), c.after) << c.what;
    }
}

TEST_F(TransferListTest, TheRowButtonsStopRetryAndLeaveTheSelectionAlone) {
    TransferEntry* running = Row("fDN ftp://h.test/run.bin", kTransferRunning, 100, 1000, 2.0, 28);
    TransferEntry* failed = Row("fDN ftp://h.test/fail.bin", -550);
    // The selection is on the other row, so a stop button that also selected its row would show up
    // as "1".
    Select({2});
    EXPECT_TRUE(list->IsPartShown(kTransferStopPart, 1));
    EXPECT_FALSE(list->IsPartShown(kTransferRetryPart, 1));
    Click(Centre(list->GetPartRect(kTransferStopPart, 1)));
    // A click only records the request in the entry. Nothing here carries it out, so the row still
    // counts as running until the test sets a result at the end.
    EXPECT_EQ(GetTransferEntryStopRequest(running), kTransferStopRequested);
    EXPECT_EQ(Selection(), "2") << "a button leaves the selection as it was";

    // Static because the hook is a lambda without captures, which can reach only static or global
    // objects. It would keep its contents if the test were repeated, hence the clear.
    static std::vector<std::string> opened;
    opened.clear();
    OpenBookmarkHook = [](BookmarkRecord b, Boolean, Boolean, Boolean, void*) -> SInt16 {
        CFStringRef url = BookmarkCopyPlainURLString(b);
        opened.push_back(PascalStringFromCFString(url).Str());
        // BookmarkCopyPlainURLString hands over a reference, as Copy functions do, so it is
        // released once the text has been taken.
        SafeCFRelease(url);
        return 1;
    };
    ASSERT_TRUE(list->IsPartShown(kTransferRetryPart, 2));
    Click(Centre(list->GetPartRect(kTransferRetryPart, 2)));
    EXPECT_EQ(opened, std::vector<std::string>{"ftp://h.test/fail.bin"}) << "sent again";
    // Rows count from 1, so 0 means that the entry is no longer in the list.
    EXPECT_EQ(list->RowOfEntry(failed), 0) << "its row makes way for the new transfer";

    // A row that goes while its button is held: the release does nothing.
    TransferEntry* other = Row("fDN ftp://h.test/other.bin", -36);
    QWidget* w = Widget();
    const QPoint retry = Centre(list->GetPartRect(kTransferRetryPart, 2));
    // Removing the row drops the list's reference. This one keeps the entry alive until the queued
    // steps and the press have finished.
    RetainTransferEntry(other);
    // Naming the member inside the lambda would capture this; the local copy captures the window
    // pointer itself.
    TransferProgressWindow* owner = window;
    auto done = RunLater({[=] { owner->RemoveTransferEntry(other); },
                          [=] { QTest::mouseRelease(w, Qt::LeftButton, {}, retry); }});
    QTest::mousePress(w, Qt::LeftButton, {}, retry);
    Finish(done);
    // Still the one URL from the earlier retry: the release over the spot where the button had
    // been sent nothing.
    EXPECT_EQ(opened.size(), 1u);
    ReleaseTransferEntry(other);
    // Gives the transfer a final result, so that no row is left running when the fixture is torn
    // down.
    SetTransferEntryResult(running, -128);
}

TEST_F(TransferListTest, KeysMoveTheSelectionRemoveRowsAndStopTransfers) {
    // Three rows are in view while six are listed: row 1 runs, rows 2 to 6 have failed.
    SetListHeight(3 * 68);
    TransferEntry* running = Row("fDN ftp://h.test/run.bin");
    Rows(5);
    Key(Qt::Key_Up);
    EXPECT_EQ(Selection(), "6") << "nothing selected: the last row";
    Key(Qt::Key_Down);
    EXPECT_EQ(Selection(), "6") << "no wrap at the end";
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selection(), "5,6");
    Key(Qt::Key_Home);
    EXPECT_EQ(list->GetScrollOffset(), 0);
    Select({});
    Key(Qt::Key_Down);
    EXPECT_EQ(Selection(), "1") << "nothing selected: the first row";
    Key(Qt::Key_PageDown);
    // One page is the view's height, 204. With six rows that is also the largest offset, 408 -
    // 204.
    EXPECT_EQ(list->GetScrollOffset(), 3 * 68);

    // Delete takes only rows that do not run; with nothing to take the key
    // is not the list's.
    Select({1});
    Key(Qt::Key_Delete);
    EXPECT_EQ(list->CountRows(), 6);
    // Row 1 runs and is passed over; rows 2 and 3 go, which leaves 4 of 6.
    Select({1, 2, 3});
    Key(Qt::Key_Backspace);
    EXPECT_EQ(list->CountRows(), 4);
    EXPECT_EQ(list->EntryAt(1), running);

    // Escape stops the selected transfers and leaves the window; with
    // nothing left to stop it closes the window.
    window->Show();
    SettlePostedEvents();
    Select({1});
    Key(Qt::Key_Escape);
    EXPECT_EQ(GetTransferEntryStopRequest(running), kTransferStopRequested);
    EXPECT_TRUE(IsWindowVisible(window->GetWindowRef())) << "Escape stopped a transfer and closed the window";
    // With the result set the row no longer runs, so the same selection now holds nothing that
    // Escape could stop.
    SetTransferEntryResult(running, -128);
    Key(Qt::Key_Escape);
    // Closing may do away with the window, so its existence is asked first; the pointer is used
    // only if there still is a window.
    EXPECT_FALSE(ExistingTransfersWindow() != nullptr && IsWindowVisible(window->GetWindowRef()))
        << "Escape with nothing to stop left the window open";
}

TEST_F(TransferListTest, CommandsFollowTheSelectionAndCopyTheURLsOneALine) {
    TransferEntry* running = Row("fDN ftp://h.test/run.bin");
    Row("fDN ftp://user:pw@h.test/dir/a.bin", noErr);
    Row("fUP ftp://h.test/up/b.txt;setpermissions=644", -550);
    // Gives the names of the enabled commands in table order. Each command gets a menu of one
    // item; UpdateCommandStatus enables or disables that item, and its state is then read back.
    auto enabled = [&] {
        std::string s;
        for (auto [id, name] : {std::pair<MenuCommand, const char*>{kTransferCopyCommand, "copy"},
                                {kTransferClearCommand, "clea"},
                                {kTransferSelectAllCommand, "sall"},
                                {kTransferEditCommand, "Edit"},
                                {kTransferRetryCommand, "Relo"},
                                {kTransferRevealCommand, "Fndr"},
                                {kTransferRemoveCommand, "Remo"},
                                {kTransferStopCommand, "Stop"}}) {
            HICommandExtended command{};
            command.commandID = id;
            MenuRef menu = nullptr;
            CreateNewMenu(1, 0, &menu);
            AppendMenuItemTextWithCFString(menu, CFSTR("x"), 0, command.commandID, nullptr);
            // Says that the command comes from a menu, which makes the menu fields below count.
            // Menu items are numbered from 1.
            command.attributes = kHICommandFromMenu;
            command.source.menu.menuRef = menu;
            command.source.menu.menuItemIndex = 1;
            EXPECT_TRUE(list->UpdateCommandStatus(command));
            if (IsMenuItemEnabled(menu, 1))
                s += std::string(s.empty() ? "" : " ") + name;
            DisposeMenu(menu);
        }
        return s;
    };
    EXPECT_EQ(enabled(), "clea sall") << "nothing selected";
    Select({1});
    EXPECT_EQ(enabled(), "copy clea sall Stop") << "a running row: no edit, retry, reveal or remove";
    Select({2});
    EXPECT_EQ(enabled(), "copy clea sall Fndr Remo") << "a finished row can be revealed";
    Select({1, 3});
    // A mixed selection offers whatever suits at least one of its rows: Edit, Relo and Remo come
    // from the failed row 3, Stop from the running row 1. Neither is finished, so Fndr is missing.
    EXPECT_EQ(enabled(), "copy clea sall Edit Relo Remo Stop");
    // Stop, from the menu bar or the rows' menu, stops the running one.
    HICommandExtended stop{};
    stop.commandID = kTransferStopCommand;
    EXPECT_TRUE(list->HandleCommand(stop, 0, 0));
    EXPECT_EQ(GetTransferEntryStopRequest(running), kTransferStopRequested);
    EXPECT_EQ(enabled(), "copy clea sall Edit Relo Remo") << "asked to stop already";

    // Rows 1 and 3 are still selected. The copied text has neither the "fDN " and "fUP " prefixes
    // nor the ";setpermissions=644" at the end of the upload.
    list->DoCopy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "ftp://h.test/run.bin\rftp://h.test/up/b.txt")
        << "plain URLs, one carriage return between them";
    // One item for each selected row. The caller owns the list and disposes of it.
    AEDescList records = list->CopySelectionAEList();
    long count = 0;
    AECountItems(&records, &count);
    EXPECT_EQ(count, 2);
    AEDisposeDesc(&records);

    list->DoSelectAll();
    EXPECT_EQ(Selection(), "1,2,3");
    list->DoClear();
    EXPECT_EQ(list->CountRows(), 1) << "Clear takes every row that does not run, finished ones too";
    EXPECT_EQ(list->EntryAt(1), running);
    SetTransferEntryResult(running, -128);
}

TEST_F(TransferListTest, TheContextualMenuActsOnTheRowClickedOrOnTheSelection) {
    Rows(3);
    Select({1, 3});
    // A right click on a row outside the selection selects only that row;
    // the menu's Copy then copies it.
    std::string shown;
    // Set up before the click, because the menu waits for an answer while the click is being
    // handled. An ASSERT in here leaves only this lambda, not the test.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* menu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(menu, nullptr);
        QAction* copy = nullptr;
        for (QAction* a : menu->actions()) {
            const QString text = a->text().remove('&'); // the mnemonics the menu gives
            // Disabled items are gathered too: Stop appears in the expected text although row 2
            // has failed and has nothing to stop.
            if (!a->isSeparator())
                shown += (shown.empty() ? "" : "|") + text.toStdString();
            if (text == "Copy")
                copy = a;
        }
        ASSERT_NE(copy, nullptr);
        copy->trigger();
        // Triggering an action from code does not close the menu, so it is closed here to end the
        // wait.
        menu->close();
    });
    QTest::mouseClick(Widget(), Qt::RightButton, Qt::NoModifier,
                      Centre(list->GetPartRect(kTransferTitlePart, 2)));
    SettlePostedEvents();
    EXPECT_EQ(shown, "Stop|Retry|Edit|Show in File Manager|Copy|Select All|Remove|Clear");
    EXPECT_EQ(Selection(), "2");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "ftp://h.test/file2.bin");

    // Inside the selection it stays; below the rows nothing stays selected.
    Select({1, 2});
    AnswerNextWait([](QWidget* waiting, WindowRef) { waiting->close(); });
    QTest::mouseClick(Widget(), Qt::RightButton, Qt::NoModifier,
                      Centre(list->GetPartRect(kTransferTitlePart, 1)));
    SettlePostedEvents();
    EXPECT_EQ(Selection(), "1,2");
    AnswerNextWait([](QWidget* waiting, WindowRef) { waiting->close(); });
    // Three rows end at 204 in a list 272 high, so a point 4 above the bottom edge lies on no row.
    QTest::mouseClick(Widget(), Qt::RightButton, Qt::NoModifier, QPoint(20, Widget()->height() - 4));
    SettlePostedEvents();
    EXPECT_EQ(Selection(), "");
}

TEST_F(TransferListTest, OnlyRunningRowsAnimateAndRedrawOnTheTimers) {
    TransferEntry* running = Row("fDN ftp://h.test/run.bin");
    TransferEntry* failed = Row("fDN ftp://h.test/fail.bin", -550);
    const SInt8 phase = GetTransferEntryPhase(running), still = GetTransferEntryPhase(failed);
    // Stands for a change in the transfer. The wait below needs both that these flags are back at
    // 0 and that the phase has moved, which the redraw and the animation do independently.
    SetTransferEntryChangeFlags(running, kTransferProgressChanged);
    // Until the timers have run, however late a busy machine lets them.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return GetTransferEntryPhase(running) != phase && GetTransferEntryChangeFlags(running) == 0; }, 10000))
        << "waited 10 s for the running row's bar to move and its changed parts to be redrawn";
    EXPECT_NE(GetTransferEntryPhase(running), phase) << "the bar of a running row moves";
    EXPECT_EQ(GetTransferEntryPhase(failed), still);
    EXPECT_EQ(GetTransferEntryChangeFlags(running), 0u) << "its changed parts were redrawn";
    SetTransferEntryResult(running, -128);
    // The window is told of the new result so that it can see that nothing runs any more; the
    // phase is read only after that.
    window->TransferEntryChanged(running);
    const SInt8 stopped = GetTransferEntryPhase(running);
    // A fixed wait, since there is no event for something that does not happen.
    QTest::qWait(200);
    EXPECT_EQ(GetTransferEntryPhase(running), stopped) << "nothing runs: the timers rest";
}

TEST_F(TransferListTest, ScreenReadersHearEachRowByItsTitleProgressAndStatus) {
    TransferEntry* running = Row("fDN ftp://h.test/big.iso", kTransferRunning, 4096, 8192, 2.0, 28);
    Row("fDN ftp://h.test/gone.bin", -550);
    SettlePostedEvents();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Widget());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::List);
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Transfers");
    std::vector<QAccessibleInterface*> rows;
    // Rows and buttons are children side by side and a child may be null, so the rows are picked
    // out by their role.
    for (int i = 0; i < face->childCount(); ++i)
        if (face->child(i) != nullptr && face->child(i)->role() == QAccessible::ListItem)
            rows.push_back(face->child(i));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->text(QAccessible::Name).toStdString(), "Download big.iso");
    EXPECT_NE(rows[0]->text(QAccessible::Description).toStdString().find("Transferring big.iso"),
              std::string::npos);
    EXPECT_NE(rows[1]->text(QAccessible::Description).toStdString().find("Failed: "), std::string::npos);
    // Each row is where it is drawn, not the whole list; its button is an
    // element of its own inside it, named by what it does.
    const QRect list = face->rect();
    for (QAccessibleInterface* row : rows) {
        EXPECT_EQ(row->rect().height(), int(kTransferRowHeight));
        EXPECT_TRUE(list.contains(row->rect())) << "a row inside the list";
    }
    // QRect::bottom() is the last line inside the rectangle, so a row that follows without a gap
    // starts one below it.
    EXPECT_EQ(rows[1]->rect().top(), rows[0]->rect().bottom() + 1);
    std::vector<QAccessibleInterface*> buttons;
    for (int i = 0; i < face->childCount(); ++i)
        if (face->child(i) != nullptr && face->child(i)->role() == QAccessible::Button)
            buttons.push_back(face->child(i));
    // At least one, not exactly one: the failed row may bring a button as well. The running row is
    // first, so its button is expected first.
    ASSERT_GE(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->text(QAccessible::Name).toStdString(), "Stop");
    EXPECT_EQ(buttons[0]->text(QAccessible::Description).toStdString(), "Download big.iso");
    EXPECT_TRUE(rows[0]->rect().contains(buttons[0]->rect())) << "the stop button of the running row";
    EXPECT_LT(buttons[0]->rect().width(), rows[0]->rect().width());

    // The row's texts follow it on the redraw timer.
    running->bytesTransferred = 8000;
    SetTransferEntryChangeFlags(running, kTransferProgressChanged);
    // Formatted after the new byte count is set, so the text expected is that of the new state.
    // The string is the test's to release.
    CFStringRef line = FormatProgressLine(running);
    const std::string expected = PascalStringFromCFString(line).Str();
    CFRelease(line);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rows[0]->text(QAccessible::Description).toStdString().find(expected) != std::string::npos; },
        10000))
        << "waited 10 s for the row's description to say " << expected << "; it says "
        << rows[0]->text(QAccessible::Description).toStdString();
    SetTransferEntryResult(running, -128);
}

TEST_F(TransferListTest, TenThousandRowsListDrawAndGoAsOne) {
    SetListHeight(4 * 68);
    // Every third row has failed and the others were stopped. None runs, so DoRemove at the end
    // can take them all.
    for (int i = 1; i <= 10000; ++i)
        Row(("fDN ftp://h.test/many/" + std::to_string(i)).c_str(), i % 3 == 0 ? -550 : -128);
    EXPECT_EQ(list->CountRows(), 10000);
    // The rows are 680000 high and the view 272, which gives 679728.
    EXPECT_EQ(list->GetScrollOffset(), 10000 * 68 - 4 * 68) << "at the end, as rows were added there";
    QImage end = Widget()->grab().toImage();
    EXPECT_FALSE(end.isNull());
    Key(Qt::Key_Home);
    EXPECT_EQ(list->GetScrollOffset(), 0);
    // A row goes between its redraw request and the redraw.
    list->InvalidateEntryParts(list->EntryAt(2), 0xFF);
    window->RemoveTransferEntry(list->EntryAt(2));
    EXPECT_FALSE(Widget()->grab().toImage().isNull());
    list->DoSelectAll();
    list->DoRemove();
    EXPECT_EQ(list->CountRows(), 0);
    EXPECT_FALSE(ScrollBarShown());
}

// How many times the colour changes along the middle of a row's bar: a
// moving (striped) bar changes at every stripe, a bar that stands still at
// most where its filled part ends and at its frame.
int BarColourChanges(const QImage& picture, const HIRect& bar) {
    // Widget coordinates serve as pixel positions, which holds for a picture at single pixel
    // density.
    const int y = int(bar.origin.y + bar.size.height / 2);
    int changes = 0;
    // Starts 2 inside the bar and stops 2 before its right end to keep clear of the frame.
    QRgb last = picture.pixel(int(bar.origin.x) + 2, y);
    for (int x = int(bar.origin.x) + 3; x < int(bar.origin.x + bar.size.width) - 2; ++x) {
        const QRgb here = picture.pixel(x, y);
        // Neighbouring pixels are compared in grey from 0 to 255. A step from 200 to 170 counts,
        // one from 200 to 180 does not, so soft shading is not taken for stripes.
        if (std::abs(qGray(here) - qGray(last)) > 24)
            ++changes;
        last = here;
    }
    return changes;
}

TEST_F(TransferListTest, OnlyARowMovingDataOfUnknownSizeHasAMovingBar) {
    // A failed row, a stopped one, one not yet moving data, one resumed of
    // known size, and one moving data of a size nobody knows.
    Row("fDN ftp://h.test/fail.bin", -550, 1000000, 4000000, 3.0, 28);
    Row("fDN ftp://h.test/stopped.bin", userCanceledErr, 0, -1, 0.5, 26);
    Row("fDN ftp://h.test/connecting.bin", kTransferRunning, 0, -1, 0.2, 2);
    TransferEntry* resumed = Row("fDN ftp://h.test/resumed.bin", kTransferRunning, 100, 4000000, 0.2, 28);
    SetTransferEntryResumedBytes(resumed, 6000000);
    Row("fDN ftp://h.test/stream.bin", kTransferRunning, 500000, -1, 3.0, 28);
    // All five rows must be in view at once, because each bar is read from the same picture.
    SetListHeight(5 * 68);
    SettlePostedEvents();
    const QImage picture = Widget()->grab().toImage();
    for (SInt32 row = 1; row <= 4; ++row)
        EXPECT_LE(BarColourChanges(picture, list->GetPartRect(kTransferProgressBarPart, row)), 4) << row;
    // The limits lie apart on purpose of the count: at most 4 changes is a bar at rest, more than
    // 8 a striped one, and 5 to 8 satisfies neither check.
    EXPECT_GT(BarColourChanges(picture, list->GetPartRect(kTransferProgressBarPart, 5)), 8);
    for (SInt32 r = 1; r <= list->CountRows(); ++r)
        SetTransferEntryResult(list->EntryAt(r), -128);
}

// ---- Pictures

class TransferListPictures : public TransferListTest {
protected:
    // A list of each kind of row: two running (one just started, one
    // moving), one failed with its error, one stopped, one finished.
    void Sample() {
        // No size and only 0.2 s, so this row has no rate. The next one has 262144000 of 658505728
        // bytes, about 40 percent, after 31 s and does get an estimate.
        Row("fDN ftp://127.0.0.1/pub/just-started.iso", kTransferRunning, 0, -1, 0.2, 26);
        Row("fDN ftp://127.0.0.1/pub/debian-12.5.0-amd64-netinst.iso", kTransferRunning, 262144000, 658505728,
            31.0, 28);
        Row("fDN ftp://127.0.0.1/pub/missing-file.tar.gz", -550, 0, -1, 0, 24);
        Row("fUP ftp://127.0.0.1/incoming/holiday-photos.zip", userCanceledErr, 1048576, 5242880, 3.0, 28);
        Row("fDN ftp://127.0.0.1/pub/README.txt", noErr, 2048, 2048, 1.0, 28);
        // Two neighbouring rows, so that the line between selected rows can be checked.
        Select({3, 4});
    }
    // An empty result means that no picture was saved; the callers assert that it is not empty.
    std::string Save(const char* name) { return SaveWindowPicture(window->GetWindowRef(), name); }
    // Changes only rows that run, so failed and finished ones keep their look. It has to come
    // before DoRemove, which leaves running rows in the list.
    void StopAll() {
        for (SInt32 r = 1; r <= list->CountRows(); ++r)
            if (GetTransferEntryResult(list->EntryAt(r)) == kTransferRunning)
                SetTransferEntryResult(list->EntryAt(r), -128);
    }
};

TEST_F(TransferListPictures, TheRowsAsTheyLookInALightAndADarkPalette) {
    SetListHeight(5 * 68);
    Sample();
    SettlePostedEvents();
    ASSERT_FALSE(Save("transfers-light").empty());
    QImage light = Widget()->grab().toImage();
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette palette = QApplication::palette();
    // The third and fourth rows are selected: one line of white between.
    EXPECT_EQ(QColor(light.pixel(200, 3 * 68)).name(), QColor(Qt::white).name());
    // Row 3 covers 136 to 203, so this point is 30 below its top, on the selection's background.
    EXPECT_EQ(QColor(light.pixel(200, 2 * 68 + 30)).name().toStdString(),
              palette.color(QPalette::Active, QPalette::Highlight).name().toStdString());

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(dark);
    Widget()->update();
    SettlePostedEvents();
    ASSERT_FALSE(Save("transfers-dark").empty());
    QImage darkPicture = Widget()->grab().toImage();
    // Both dark row colours set above, with lightness 35 and 45, are below 60; the text colour,
    // 230, is far above it.
    EXPECT_LT(QColor(darkPicture.pixel(300, 8)).lightness(), 60) << "a dark row";
    // The title of the unselected first row is light on the dark list.
    const HIRect title = list->GetPartRect(kTransferTitlePart, 1);
    // Counts pixels lighter than 150 in the first 150 columns of the title. The background cannot
    // reach that, so they come from the text.
    int lightPixels = 0;
    for (int x = int(title.origin.x); x < int(title.origin.x) + 150; ++x)
        for (int y = int(title.origin.y); y < int(title.origin.y + title.size.height); ++y)
            lightPixels += QColor(darkPicture.pixel(x, y)).lightness() > 150 ? 1 : 0;
    EXPECT_GT(lightPixels, 30);
    QApplication::setPalette(palette);
    StopAll();
}

TEST_F(TransferListPictures, OneRowFiftyRowsAFailedRowAndTwiceThePixelDensity) {
    SetListHeight(68);
    Row("fDN ftp://127.0.0.1/pub/debian-12.5.0-amd64-netinst.iso", kTransferRunning, 262144000, 658505728,
        31.0, 28);
    SettlePostedEvents();
    ASSERT_FALSE(Save("transfers-one-row").empty());
    // Empties the list for the next picture. Running rows are stopped first, since DoRemove would
    // otherwise leave them.
    StopAll();
    list->DoSelectAll();
    list->DoRemove();

    SetListHeight(6 * 68);
    // Division by 7 is tested first, so row 35 has failed and is not finished. The view stays at
    // the end as rows are added and shows rows 45 to 50: 45 and 50 finished, 49 failed, the others
    // running.
    for (int i = 1; i <= 50; ++i)
        Row(("fDN ftp://127.0.0.1/pub/part-" + std::to_string(i) + ".bin").c_str(),
            i % 7 == 0 ? OSStatus(-550) : (i % 5 == 0 ? OSStatus(noErr) : OSStatus(kTransferRunning)),
            SInt64(i) * 100000, 5000000, 2.0 + i, i % 7 == 0 ? 24 : 28);
    SettlePostedEvents();
    ASSERT_FALSE(Save("transfers-fifty-rows").empty());
    StopAll();
    list->DoSelectAll();
    list->DoRemove();

    SetListHeight(68);
    Row("fDN ftp://127.0.0.1/pub/missing-file.tar.gz", -550, 0, -1, 0, 24);
    SetTransferEntryServerReply(list->EntryAt(1), String255("550 Failed to open file."));
    SettlePostedEvents();
    ASSERT_FALSE(Save("transfers-failed-row").empty());
    CFStringRef status = FormatTransferStatus(list->EntryAt(1));
    // The error's text is taken from MacOSErrorString, so the check is on how the parts are joined
    // and on the server's reply in curly quotes.
    EXPECT_EQ(PascalStringFromCFString(status).Str(),
              "Failed: " + MacOSErrorString(-550).Str() + " The server said: “550 Failed to open file.”");
    CFRelease(status);
    list->DoSelectAll();
    list->DoRemove();

    // Twice the pixel density: the window drawn into a picture of twice
    // its size, text and images at that resolution.
    SetListHeight(5 * 68);
    Sample();
    SettlePostedEvents();
    QWidget* w = WindowWidgetOf(window->GetWindowRef());
    QPixmap picture(w->size() * 2);
    // Must be set before rendering: the painter then works in window units and fills the picture.
    // At a ratio of 1 the window would cover only the top left quarter.
    picture.setDevicePixelRatio(2);
    // A new QPixmap has undefined contents, so whatever the window does not paint has to be
    // cleared first.
    picture.fill(Qt::transparent);
    w->render(&picture);
    const QString dir = QString::fromUtf8(getenv("VARNLODE_BUILD_DIR")) + "/screenshots";
    // QPixmap::save does not create directories; mkpath also succeeds when the directory is there
    // already.
    QDir().mkpath(dir);
    EXPECT_TRUE(picture.save(dir + "/transfers-dpr2.png", "PNG"));
    // The image's width is in real pixels and is not divided by the ratio, hence twice the
    // widget's width.
    EXPECT_EQ(picture.toImage().width(), w->width() * 2);
    StopAll();
}

} // namespace
