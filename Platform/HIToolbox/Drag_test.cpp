/*
 * Tests drags through the public calls: the items and flavors they hold, the nested tracking loop
 * fed with made-up mouse events, and drops that arrive as Qt drag events. The fixture opens a
 * window with two views that share the handler LogDrag, which writes what it hears to gLog and
 * gDropped; the view named "taker" accepts drags and "refuser" does not. TrackDrag returns only
 * when the drag is over, so a test queues the user's input with AnswerNextWait before calling it.
 */
#include "HIToolbox/Drag.h"

#include "CarbonCore/BigEndian.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Nibs.h"
#include "Threads/Threads.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// View name, a space and the event, such as "taker enter", in order of delivery; a test that
// tracks several times empties it between runs.
std::vector<std::string> gLog;
std::vector<std::string> gDropped; // 'TEXT' of each received drag

OSStatus LogDrag(EventHandlerCallRef, EventRef event, void* name) {
    const char* kinds[] = {"enter", "within", "leave", "receive"};
    EventKind kind = GetEventKind(event);
    // The four kinds are consecutive numbers, so receive (21) less enter (18) picks kinds[3].
    // Another kind would index outside the array, so install this handler for kDragEvents alone.
    gLog.push_back(std::string(static_cast<const char*>(name)) + " " + kinds[kind - kEventControlDragEnter]);
    DragRef drag = nullptr;
    GetEventParameter(event, kEventParamDragRef, typeDragRef, nullptr, sizeof drag, nullptr, &drag);
    bool accepting = std::string(static_cast<const char*>(name)) == "taker";
    // The answer given at enter decides the rest of the drag for this view: after false, the tests
    // expect it to hear no within, leave or receive.
    if (kind == kEventControlDragEnter) {
        Boolean accept = accepting;
        SetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, sizeof accept, &accept);
    }
    if (kind == kEventControlDragReceive) {
        // Looks at item 1 alone, so a drag whose first item has no 'TEXT' adds nothing to
        // gDropped.
        DragItemRef item = 0;
        GetDragItemReferenceNumber(drag, 1, &item);
        char text[64];
        // Goes in as the room in the buffer and comes back as the bytes copied; the text has no
        // terminator, so the string is built from this count.
        Size size = sizeof text;
        if (GetFlavorData(drag, item, 'TEXT', text, &size, 0) == noErr)
            gDropped.emplace_back(text, size_t(size));
        return accepting ? noErr : OSStatus(dragNotAcceptedErr);
    }
    return noErr;
}

// Both InstallEventHandler calls pass the length as a literal 4, which has to change along with
// this list.
const EventTypeSpec kDragEvents[] = {
    {kEventClassControl, kEventControlDragEnter},
    {kEventClassControl, kEventControlDragWithin},
    {kEventClassControl, kEventControlDragLeave},
    {kEventClassControl, kEventControlDragReceive},
};

// Two views side by side, spanning 10 to 140 and 160 to 290 across a window 300 wide. Ids 1 and 2
// become views[0], the taker, and views[1], the refuser.
const char* kNib = R"(<nib>
  <window name="Drops" class="document" title="Drops" frame="100 100 300 120">
    <control kind="user-pane" signature="drop" id="1" frame="10 10 130 100"/>
    <control kind="user-pane" signature="drop" id="2" frame="160 10 130 100"/>
  </window>
</nib>)";

// Mouse input as the desktop delivers it during a drag.
void Mouse(QEvent::Type type, QWidget* widget, QPoint local, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The global position is derived from the widget, so a local point may lie far outside it. A
    // release names the left button as the one that changed with none still held; a move names no
    // changed button with the left one held.
    QMouseEvent e(type, QPointF(local), QPointF(widget->mapToGlobal(local)),
                  type == QEvent::MouseButtonRelease ? Qt::LeftButton : Qt::NoButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
    QApplication::sendEvent(widget, &e);
}

class DragTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        gDropped.clear();
        ASSERT_EQ(CreateNibReferenceFromText(kNib, strlen(kNib), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Drops"), &window), noErr);
        // Static because the handlers keep these pointers as their user data and use them after
        // SetUp has returned.
        static char taker[] = "taker", refuser[] = "refuser";
        char* names[] = {taker, refuser};
        for (SInt32 id = 1; id <= 2; ++id) {
            ControlID cid{'drop', id};
            ASSERT_EQ(GetControlByID(window, &cid, &views[id - 1]), noErr);
            SetControlDragTrackingEnabled(views[id - 1], true);
            InstallEventHandler(GetControlEventTarget(views[id - 1]), LogDrag, 4, kDragEvents, names[id - 1],
                                nullptr);
        }
        SetAutomaticControlDragTrackingEnabledForWindow(window, true);
        ShowWindow(window);
        // On a real display the window manager places it first: the drag
        // finds views by where they are on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(WindowWidgetOf(window), 30000));
        ASSERT_EQ(NewDrag(&drag), noErr);
        // The 7 is a reference chosen by the caller, not a position: this item is found at index
        // 1.
        ASSERT_EQ(AddDragItemFlavor(drag, 7, 'TEXT', "moved", 5, 0), noErr);
    }
    void TearDown() override {
        DisposeDrag(drag);
        DisposeWindow(window);
        DisposeNibReference(nib);
        // An answer still pending means a wait the test prepared for never came; clearing it keeps
        // it from being played in the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    QWidget* W(int i) { return ControlWidgetOf(views[i]); }

    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    ControlRef views[2] = {nullptr, nullptr};
    DragRef drag = nullptr;
};

OSErr gSendCalls = 0;
// Keeps a promise by storing the data in the drag from within the read that asked for it. The
// count lets the test see when, and how often, the drag asks.
OSErr SendLater(FlavorType type, void*, DragItemRef item, DragRef drag) {
    gSendCalls++;
    if (type != 'Bkmk')
        return cantGetFlavorErr;
    return SetDragItemFlavorData(drag, item, type, "promised", 8, 0);
}

TEST_F(DragTest, ItemsFlavorsAndPromisedDataFetchedOnlyWhenRead) {
    ASSERT_EQ(AddDragItemFlavor(drag, 7, 'Bkmk', nullptr, 0, 0), noErr);
    ASSERT_EQ(AddDragItemFlavor(drag, 9, 'utxt', u"x", 2, 0), noErr);
    EXPECT_EQ(AddDragItemFlavor(drag, 7, 'TEXT', "again", 5, 0), duplicateFlavorErr);
    ASSERT_EQ(SetDragSendProc(drag, SendLater, nullptr), noErr);

    UInt16 items = 0, flavors = 0;
    ASSERT_EQ(CountDragItems(drag, &items), noErr);
    EXPECT_EQ(items, 2);
    DragItemRef ref = 0;
    ASSERT_EQ(GetDragItemReferenceNumber(drag, 2, &ref), noErr);
    EXPECT_EQ(ref, 9u);
    EXPECT_EQ(GetDragItemReferenceNumber(drag, 3, &ref), badDragItemErr);
    ASSERT_EQ(CountDragItemFlavors(drag, 7, &flavors), noErr);
    EXPECT_EQ(flavors, 2);
    FlavorType type = 0;
    EXPECT_EQ(GetFlavorType(drag, 7, 3, &type), badDragFlavorErr);

    FlavorFlags flags = 0;
    ASSERT_EQ(GetFlavorFlags(drag, 7, 'Bkmk', &flags), noErr);
    // The flavor was added with flags 0, so this bit comes from the nil data. Counting, listing
    // and reading flags must not have run the send procedure by now.
    EXPECT_EQ(flags, flavorDataPromised);
    EXPECT_EQ(gSendCalls, 0);
    char buffer[16];
    Size size = sizeof buffer;
    // Starting at offset 2 of the 8 bytes "promised" leaves 6, "omised", though the send procedure
    // supplied the whole of it.
    ASSERT_EQ(GetFlavorData(drag, 7, 'Bkmk', buffer, &size, 2), noErr);
    EXPECT_EQ(std::string(buffer, size_t(size)), "omised");
    EXPECT_EQ(gSendCalls, 1);
    size = sizeof buffer;
    ASSERT_EQ(GetFlavorData(drag, 7, 'Bkmk', buffer, &size, 0), noErr);
    EXPECT_EQ(gSendCalls, 1); // kept once fulfilled
    EXPECT_EQ(GetFlavorData(drag, 7, 'none', buffer, &size, 0), cantGetFlavorErr);

    DragRef gone = nullptr;
    ASSERT_EQ(NewDrag(&gone), noErr);
    ASSERT_EQ(DisposeDrag(gone), noErr);
    // The variable still holds the old reference, so this checks that a disposed drag is
    // recognised and refused, a second disposal included.
    EXPECT_EQ(CountDragItems(gone, &items), badDragRefErr);
    EXPECT_EQ(DisposeDrag(gone), badDragRefErr);
}

// A drop of ten thousand files: every item keeps its own data and its place,
// flavors added to early items after later ones came included.
TEST_F(DragTest, EachOfManyItemsKeepsItsOwnDataInOrder) {
    constexpr UInt32 kItems = 10000;
    DragRef many = nullptr;
    ASSERT_EQ(NewDrag(&many), noErr);
    // 100003 is prime and greater than kItems, so no two items share a reference, and adding 1
    // keeps them above 0. Item 12 gets 95029 and item 13 gets 2945, so sorting by reference would
    // not give the order of adding.
    auto refOf = [](UInt32 i) { return DragItemRef((i * 7919u) % 100003u + 1); }; // scattered, distinct
    for (UInt32 i = 0; i < kItems; i++) {
        std::string path = "/f" + std::to_string(i);
        ASSERT_EQ(AddDragItemFlavor(many, refOf(i), 'furl', path.data(), Size(path.size()), 0), noErr);
    }
    // Runs after all items exist, so a second flavor must find its early item again instead of
    // making a new one or moving it.
    for (UInt32 i = 0; i < kItems; i += 3)
        ASSERT_EQ(AddDragItemFlavor(many, refOf(i), 'TEXT', &i, sizeof i, 0), noErr);
    EXPECT_EQ(AddDragItemFlavor(many, refOf(kItems - 1), 'furl', "x", 1, 0), duplicateFlavorErr);
    UInt16 count = 0;
    ASSERT_EQ(CountDragItems(many, &count), noErr);
    ASSERT_EQ(count, kItems);
    for (UInt32 i = 0; i < kItems; i++) {
        DragItemRef ref = 0;
        ASSERT_EQ(GetDragItemReferenceNumber(many, UInt16(i + 1), &ref), noErr);
        ASSERT_EQ(ref, refOf(i)) << "in the order added";
        // Room enough: the longest path, "/f9999", has 6 bytes.
        char path[16];
        Size size = sizeof path;
        ASSERT_EQ(GetFlavorData(many, ref, 'furl', path, &size, 0), noErr);
        EXPECT_EQ(std::string(path, size_t(size)), "/f" + std::to_string(i));
        UInt16 flavors = 0;
        ASSERT_EQ(CountDragItemFlavors(many, ref, &flavors), noErr);
        EXPECT_EQ(flavors, i % 3 == 0 ? 2 : 1) << i;
    }
    UInt16 flavors = 0;
    // References run from 1 to 100003 at most, so no item can have this one.
    EXPECT_EQ(CountDragItemFlavors(many, 100005, &flavors), badDragItemErr);
    DisposeDrag(many);
}

TEST_F(DragTest, TheDragLoopFollowsThePointerOverOurViewsAndEndsOnRelease) {
    struct Case {
        const char* name;
        std::function<void()> user;
        OSErr result;
        std::vector<std::string> log;
    } cases[] = {
        {"dropped on the taker",
         [&] {
             Mouse(QEvent::MouseMove, W(1), {20, 20});
             Mouse(QEvent::MouseMove, W(0), {20, 20});
             Mouse(QEvent::MouseMove, W(0), {30, 20}, Qt::AltModifier);
             Mouse(QEvent::MouseButtonRelease, W(0), {30, 20}, Qt::AltModifier);
         },
         noErr,
         {"refuser enter", "taker enter", "taker within", "taker within", "taker receive"}},
        {"dropped on the refuser",
         [&] {
             Mouse(QEvent::MouseMove, W(1), {20, 20});
             // No receive is expected in the log, so the error has to come from the refusal at
             // enter and not from what LogDrag returns for a receive.
             Mouse(QEvent::MouseButtonRelease, W(1), {20, 20});
         },
         dragNotAcceptedErr,
         {"refuser enter"}},
        {"cancelled with Escape",
         [&] {
             Mouse(QEvent::MouseMove, W(0), {20, 20});
             // Even a view that had accepted gets a leave and no receive, so it can undo whatever
             // it showed at enter.
             QTest::keyClick(W(0), Qt::Key_Escape);
         },
         userCanceledErr,
         {"taker enter", "taker leave"}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        // Queued first because the input is played from inside TrackDrag's own event loop.
        // Capturing c by reference works since the loop ends within this iteration.
        AnswerNextWait([&](QWidget*, WindowRef) { c.user(); });
        EventRecord down{mouseDown, 0, 0, {150, 150}, cmdKey};
        EXPECT_EQ(TrackDrag(drag, &down, nullptr), c.result) << c.name;
        EXPECT_EQ(gLog, c.log) << c.name;
    }
    // The same drag is tracked three times, but just the first case ends in a receive.
    EXPECT_EQ(gDropped, std::vector<std::string>{"moved"});
    SInt16 now = 0, atDown = 0, atUp = 0;
    Point origin{0, 0};
    GetDragModifiers(drag, &now, &atDown, &atUp);
    GetDragOrigin(drag, &origin);
    // Both values come from the record handed to TrackDrag and stay readable after the drag has
    // ended.
    EXPECT_EQ(atDown, SInt16(cmdKey));
    EXPECT_EQ(origin.h, 150);
}

TEST_F(DragTest, AnOnlyPromisedFileCannotLeaveForAnotherProgram) {
    DragRef promise = nullptr;
    ASSERT_EQ(NewDrag(&promise), noErr);
    UInt8 phfs[14] = {};
    ASSERT_EQ(AddDragItemFlavor(promise, 1, kDragFlavorTypePromiseHFS, phfs, 14, 0), noErr);
    // No release follows the move, so TrackDrag has to end by itself once it finds nothing another
    // program could take.
    AnswerNextWait([&](QWidget*, WindowRef) {
        // Out past every window of ours.
        Mouse(QEvent::MouseMove, W(0), {5000, 5000});
    });
    EventRecord down{mouseDown, 0, 0, {150, 150}, 0};
    EXPECT_EQ(TrackDrag(promise, &down, nullptr), unsupportedForPlatformErr);
    StandardDropLocation where = 0;
    ASSERT_EQ(GetStandardDropLocation(promise, &where), noErr);
    EXPECT_NE(where, kDragStandardDropLocationTrash);
    DragAttributes attributes = 0;
    GetDragAttributes(promise, &attributes);
    EXPECT_EQ(attributes & kDragHasLeftSenderWindow, kDragHasLeftSenderWindow);
    DisposeDrag(promise);
}

OSStatus gThreadResult = 0;
void* TrackFromThread(void* drag) {
    EventRecord down{mouseDown, 0, 0, {0, 0}, 0};
    // Kept in a global for the main fiber to check after the yield.
    gThreadResult = TrackDrag(static_cast<DragRef>(drag), &down, nullptr);
    return nullptr;
}

TEST_F(DragTest, TheDragLoopIsRefusedOnACooperativeThread) {
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, TrackFromThread, drag, 0, kCreateIfNeeded, nullptr, &thread),
              noErr);
    // The result starts as 0, so the expectation below also fails if the thread never got to run.
    YieldToThread(thread);
    EXPECT_EQ(gThreadResult, errAlreadyInModalLoop);
}

TEST_F(DragTest, AnotherProgramsFilesAndTextArriveAsFlavors) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/dragtestXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/notes.txt";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // drop names it.
    std::ofstream(path) << "x";

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    data.setText("dropped");
    std::vector<std::vector<UInt8>> hfs;
    // A lambda without captures converts to the plain function pointer a handler needs, so it
    // reaches the local vector through this static.
    static std::vector<std::vector<UInt8>>* seen;
    seen = &hfs;
    EventHandlerRef handler = nullptr;
    auto readFlavors = [](EventHandlerCallRef next, EventRef event, void*) -> OSStatus {
        if (GetEventKind(event) == kEventControlDragReceive) {
            DragRef d = nullptr;
            GetEventParameter(event, kEventParamDragRef, typeDragRef, nullptr, sizeof d, nullptr, &d);
            UInt16 count = 0;
            CountDragItems(d, &count);
            for (UInt16 i = 1; i <= count; ++i) {
                DragItemRef ref = 0;
                GetDragItemReferenceNumber(d, i, &ref);
                Size size = 0;
                // Asks for the size first so that the vector fits exactly; an item lacking the
                // flavor gives an error and is passed over.
                if (GetFlavorDataSize(d, ref, kDragFlavorTypeHFS, &size) == noErr) {
                    std::vector<UInt8> bytes(static_cast<size_t>(size));
                    GetFlavorData(d, ref, kDragFlavorTypeHFS, bytes.data(), &size, 0);
                    seen->push_back(bytes);
                }
                if (GetFlavorDataSize(d, ref, 'utxt', &size) == noErr) {
                    std::vector<UInt8> bytes(static_cast<size_t>(size));
                    GetFlavorData(d, ref, 'utxt', bytes.data(), &size, 0);
                    seen->push_back(bytes);
                }
            }
        }
        // Installed after LogDrag, this handler runs before it; without passing the event on,
        // LogDrag would neither log nor accept.
        return CallNextEventHandler(next, event);
    };
    InstallEventHandler(GetControlEventTarget(views[0]), readFlavors, 4, kDragEvents, nullptr, &handler);

    // The events go straight to the view's widget and TrackDrag is not involved. No move is sent
    // between enter and drop, so no within is expected in the log.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W(0), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(25, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W(0), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(gLog, (std::vector<std::string>{"taker enter", "taker receive"}));
    EXPECT_EQ(gDropped, std::vector<std::string>{}); // item 1 is the file, not text
    ASSERT_EQ(hfs.size(), 2u);
    // The file: 80 big-endian bytes, the FSSpec's name as a length byte.
    ASSERT_EQ(hfs[0].size(), 80u);
    // The name's length byte follows type (4), creator (4), Finder flags (2), volume (2) and
    // parent directory (4), which puts it at offset 16.
    EXPECT_EQ(hfs[0][16], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&hfs[0][17]), 9), "notes.txt");
    // The text: UTF-16 with a byte-order mark.
    ASSERT_GE(hfs[1].size(), 2u);
    // Read as a native 16-bit unit, so the mark must be in this machine's byte order, unlike the
    // big-endian 'hfs ' data.
    EXPECT_EQ(*reinterpret_cast<const char16_t*>(hfs[1].data()), u'\uFEFF');

    // A view that refuses takes no drop from outside either.
    gLog.clear();
    QDragEnterEvent enter2(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W(1), &enter2);
    EXPECT_FALSE(enter2.isAccepted());
    // Must go while hfs still exists, since the handler writes to it through seen.
    RemoveEventHandler(handler);
    std::remove(path.c_str());
    rmdir(folder);
}

} // namespace
