/*
 * Checks how windows derived from MyWindow get, keep and record their frames, using real windows
 * made from a test nib on two simulated screens. The tests hand a frame to ConstrainFrame as text,
 * or save and restore it by name, then read the resulting bounds back. The frames file and the
 * records loaded from it are state shared by the whole process, so the fixture deletes the file
 * and loads again before each test. The later tests write that file by hand or wait for it to be
 * written, to cover a restart, an older layout and files that cannot be used.
 */
#include "toolkit/MyWindow.h"

#include "CoreFoundation/CFPropertyList.h"
#include "core/MyCFBasics.h"
#include "toolkit/MyPropertyLists.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Two screens side by side: the primary one and one to its right.
const Rect kPrimary{0, 0, 800, 1280};
// Rect lists top, left, bottom, right, so this screen spans x 1280 to 2304 and y 0 to 768,
// touching the primary screen's right edge.
const Rect kSecond{0, 1280, 768, 2304};

// A window whose size answers are fixed numbers, so that expected frames can be worked out by
// hand. It counts as auxiliary unless a test says otherwise, which keeps it from being the main
// window that others cascade off. An ideal size of 0 by 0 stands for having none.
class Sized : public MyWindow {
public:
    HISize IdealSize() override { return ideal; }
    HISize MinimumSize() override { return HISize{200, 150}; }
    HISize MaximumSize() override { return HISize{1600, 1200}; }
    Boolean IsAuxiliaryWindow() override { return auxiliary; }
    HISize ideal{600, 400};
    Boolean auxiliary = true;
};

// XDG_DATA_HOME has to be set before this runs, because a std::string cannot be built from the
// null that getenv returns for a missing variable.
std::string FramesPath() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode/Window Frames.plist";
}

// The caller owns the returned string and has to release it, unlike a CFSTR constant.
CFStringRef S(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Windows from Make are kept in a list and destroyed in TearDown, so a test must not destroy one
// itself. The nib is disposed of only after the windows made from it.
class WindowFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The screens are in place before the bundle and any window exist, since every expected
        // position below is computed from them.
        ASSERT_TRUE(UseTestScreens({kPrimary, kSecond}));
        vltest::WindowTestBundle();
    }
    void SetUp() override {
        nib = vltest::TestWindowsNib();
        // The file goes first and the load follows, so the load meets a missing file. That still
        // counts as success.
        std::remove(FramesPath().c_str());
        SInt32 component = 0;
        ASSERT_EQ(LoadWindowFrames(component), noErr);
        EXPECT_EQ(component, -27);
    }
    void TearDown() override {
        for (MyWindow* w : made)
            w->Destroy();
        DisposeNibReference(nib);
    }
    // Returns a window that is already initialised and visible. The nib's "Doc" window can be
    // resized, while "Fixed" cannot.
    Sized* Make(const char* nibWindow = "Doc") {
        WindowRef w = nullptr;
        CFStringRef name = S(nibWindow);
        EXPECT_EQ(CreateWindowFromNib(nib, name, &w), noErr);
        CFRelease(name);
        auto* object = new Sized;
        object->InitWindow(w, nullptr);
        object->Show();
        made.push_back(object);
        return object;
    }
    HIRect Content(MyWindow* w) { return w->GetContentBounds(); }
    IBNibRef nib = nullptr;
    std::vector<MyWindow*> made;
};

// Compares exactly, without a tolerance. That works because the expected values are whole numbers,
// which a CGFloat holds without rounding.
void ExpectRect(const HIRect& r, CGFloat x, CGFloat y, CGFloat w, CGFloat h, const std::string& what) {
    EXPECT_EQ(r.origin.x, x) << what;
    EXPECT_EQ(r.origin.y, y) << what;
    EXPECT_EQ(r.size.width, w) << what;
    EXPECT_EQ(r.size.height, h) << what;
}

// Width and height are judged separately: one outside the limits is replaced by the ideal value,
// not clipped to the limit. For "100 120 99999 300" the width exceeds 1600 and becomes 600, while
// 300 lies between 150 and 1200 and stays. "abc" reads as 0, which is below 200, so that width
// becomes 600 too.
TEST_F(WindowFrames, AFrameIsKeptWithinTheSizeLimitsAndOnAScreen) {
    struct Case {
        const char* frame;
        HIRect expected;
    };
    // Content rectangles; where a window is moved onto a screen, its
    // structure (the frame the desktop draws around it) is what lands there.
    const Case cases[] = {
        {"100 120 800 500", {{100, 120}, {800, 500}}},
        {"100 120 20 20", {{100, 120}, {600, 400}}},        // below the minimum: the ideal size
        {"100 120 99999 300", {{100, 120}, {600, 300}}},    // above the maximum: the ideal width
        {"100 120 abc 300 junk", {{100, 120}, {600, 300}}}, // text that is no number is 0
        {"1300 100 700 500", {{1300, 100}, {700, 500}}},    // the second screen is there
    };
    Sized* window = Make();
    // One window goes through all the cases, so each starts from the frame the previous one left.
    for (const Case& c : cases) {
        CFStringRef frame = S(c.frame);
        window->ConstrainFrame(frame);
        CFRelease(frame);
        HIRect got = Content(window);
        ExpectRect(got, c.expected.origin.x, c.expected.origin.y, c.expected.size.width,
                   c.expected.size.height, c.frame);
    }
    struct Moved {
        const char* frame;
        CGFloat structureX, structureY;
    };
    // Measured after the last case, whose content is 700 by 500. The second move below asks for
    // the same size, so this structure width tells where its left edge must be for the right edge
    // to meet 1280.
    const HIRect structure = window->GetStructureBounds();
    // In the last row the content runs from 1200 to 2100, with 80 points on the primary screen and
    // 820 on the second, so the window moves to the second screen's left edge at 1280.
    const Moved moves[] = {
        {"-5000 -5000 800 500", 0, 0},                          // onto the primary screen
        {"6000 100 700 500", 1280 - structure.size.width, 100}, // its screen has gone: the primary one
        {"1200 100 900 500", 1280, 100},                        // onto the screen that shows most of it
    };
    for (const Moved& m : moves) {
        CFStringRef frame = S(m.frame);
        window->ConstrainFrame(frame);
        CFRelease(frame);
        HIRect s = window->GetStructureBounds();
        EXPECT_EQ(s.origin.x, m.structureX) << m.frame;
        // The y position is compared only for the row that has to reach the top edge. The other
        // two rows are about x.
        if (m.structureY == 0) {
            EXPECT_EQ(s.origin.y, 0) << m.frame;
        }
        EXPECT_TRUE(s.origin.x >= 0 && s.origin.x + s.size.width <= 2304) << m.frame;
    }

    // A window without an ideal size keeps the size it has.
    window->ideal = HISize{0, 0};
    // This is the size left by the last move. Both 10s in the next frame are under the minimum,
    // and with no ideal size to fall back on the window has to keep this one.
    HISize before = window->GetContentSize();
    CFStringRef tiny = S("50 60 10 10");
    window->ConstrainFrame(tiny);
    ExpectRect(Content(window), 50, 60, before.width, before.height, "no ideal size");

    // A fixed-size window takes only the position.
    Sized* fixed = Make("Fixed");
    // 900 by 900 lies within the limits of Sized, so it is the window being fixed, not a limit,
    // that makes the size be ignored.
    HISize size = fixed->GetContentSize();
    CFStringRef moved = S("300 200 900 900");
    fixed->ConstrainFrame(moved);
    ExpectRect(Content(fixed), 300, 200, size.width, size.height, "fixed");
    CFRelease(tiny);
    CFRelease(moved);
}

// A null frame means that nothing was recorded. The first window is placed while no main window
// exists, so it must be made before the one that later serves as the anchor.
TEST_F(WindowFrames, WindowsWithoutARecordArePlacedOrCascadedOffTheFrontMainWindow) {
    Sized* alone = Make();
    alone->ConstrainFrame(nullptr);
    HIRect r = alone->GetStructureBounds();
    HIRect screen = GetMainScreenAvailableBounds();
    // The window is centred across, with a third of the spare height above it. A structure of 600
    // by 440 in an area of 1280 by 800 would land at 340, 120. The tolerance of 1 allows for
    // rounding.
    EXPECT_NEAR(r.origin.x, screen.origin.x + (screen.size.width - r.size.width) / 2, 1);
    EXPECT_NEAR(r.origin.y, screen.origin.y + (screen.size.height - r.size.height) / 3, 1);

    Sized* main = Make();
    // Only a window that is not auxiliary can be the anchor. It is then selected to bring it to
    // the front, and the auxiliary windows made later do not take its place.
    main->auxiliary = false;
    CFStringRef there = S("200 150 700 500");
    main->ConstrainFrame(there);
    main->Select();
    Sized* other = Make();
    other->ConstrainFrame(nullptr);
    HIRect cascaded = other->GetStructureBounds(), anchor = main->GetStructureBounds();
    EXPECT_GT(cascaded.origin.x, anchor.origin.x) << "cascaded off the main window";
    EXPECT_GT(cascaded.origin.y, anchor.origin.y);
    // The same record twice: the second lands on the first and cascades off.
    Sized* twin = Make();
    twin->ConstrainFrame(there);
    // The anchor bounds were read before the twin existed and the main window has not moved since,
    // so an equal x would mean that the twin covers it.
    EXPECT_NE(twin->GetStructureBounds().origin.x, anchor.origin.x);
    CFRelease(there);
}

// Follows one record through several windows. "Browser 2" is declared to stand for "Browser", so
// saving under the first name and restoring under the second have to meet in the same record.
TEST_F(WindowFrames, RecordsByNameWithEquivalentNamesCopiedStateAndTheEventsThatRecord) {
    Sized* window = Make();
    CFStringRef browser = S("Browser"), browser2 = S("Browser 2");
    window->SetEquivalentFrameName(browser2, browser);
    window->SetEquivalentFrameName(browser, browser); // equal names change nothing
    window->SetContentBounds(HIRect{{111, 122}, {640, 480}});
    window->SaveFrame(browser2);
    Sized* other = Make();
    EXPECT_TRUE(other->RestoreFrame(browser)) << "recorded under the name it stands for";
    ExpectRect(Content(other), 111, 122, 640, 480, "restored");
    // The text has the form ConstrainFrame takes: x, y, width and height of the content, separated
    // by spaces. The caller releases it.
    CFStringRef state = other->FrameToString();
    char text[64] = {};
    CFStringGetCString(state, text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_STREQ(text, "111 122 640 480");
    CFRelease(state);
    EXPECT_FALSE(other->RestoreFrame(CFSTR("Unknown")));
    EXPECT_FALSE(other->RestoreFrame(nullptr));

    // The autosave name: restored when given, recorded when the user ends a
    // move (drag completed).
    Sized* named = Make();
    EXPECT_TRUE(named->SetFrameAutosaveName(browser2));
    // The name comes back as it was given, "Browser 2", and not as the name it stands for. The
    // caller owns the returned string.
    CFStringRef name = named->GetFrameAutosaveName();
    EXPECT_EQ(CFStringCompare(name, browser2, 0), kCFCompareEqualTo);
    CFRelease(name);
    named->SetContentBounds(HIRect{{300, 310}, {640, 480}});
    EventRef moved = nullptr;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowDragCompleted, 0, 0, &moved);
    // The event goes to this window's target alone, standing in for the end of a drag by the user.
    // The restore that follows finds 300 where the record had 111.
    SendEventToEventTargetWithOptions(moved, named->GetEventTarget(), kEventTargetDontPropagate);
    ReleaseEvent(moved);
    other->RestoreFrame(browser);
    EXPECT_EQ(Content(other).origin.x, 300);

    // State dictionaries carry the frame.
    CFMutableDictionaryRef copied = named->CopyState();
    other->RestoreState(nullptr);
    other->RestoreState(CFSTR("no dictionary"));
    EXPECT_EQ(Content(other).origin.x, 300) << "nothing for what is no state";
    named->SetContentBounds(HIRect{{400, 410}, {640, 480}});
    named->RestoreState(copied);
    EXPECT_EQ(Content(named).origin.x, 300);
    CFRelease(copied);
    CFRelease(browser);
    CFRelease(browser2);

    // Size limits as the window's events answer them.
    EXPECT_EQ(named->GetIdealSize().width, 600);
    // Here a value outside the limits is clipped, unlike in ConstrainFrame: 50 rises to the
    // minimum of 200 and 5000 drops to the maximum of 1200.
    named->ideal = HISize{50, 5000};
    EXPECT_EQ(named->GetIdealSize().width, 200) << "pinned to the minimum";
    EXPECT_EQ(named->GetIdealSize().height, 1200) << "pinned to the maximum";
    EXPECT_EQ(named->GetAlternateIdealSize().width, 200);
}

// The write is delayed, so the event loop has to run for it to happen. The wait ends as soon as
// the file appears, or after 1000 turns of 0.02 seconds, about 20 seconds.
TEST_F(WindowFrames, TheFramesFileIsWrittenSoonAfterAChangeAndReadBack) {
    Sized* window = Make();
    CFStringRef name = S("Main");
    window->SetContentBounds(HIRect{{150, 160}, {700, 450}});
    window->SaveFrame(name);
    // Written a few seconds later without waiting for shutdown.
    for (int i = 0; i < 1000 && !vltest::PathExists(FramesPath()); ++i)
        RunCurrentEventLoop(0.02);
    ASSERT_TRUE(vltest::PathExists(FramesPath()));
    EXPECT_NE(vltest::ReadWholeFile(FramesPath()).find("<string>150 160 700 450</string>"),
              std::string::npos);

    // Saving and then loading in the same process plays a restart. The new window has never had
    // this frame, so its bounds can only come from the record.
    SaveWindowFrames(); // shutdown
    SInt32 component = 0;
    LoadWindowFrames(component); // next start-up
    Sized* again = Make();
    EXPECT_TRUE(again->RestoreFrame(name));
    ExpectRect(Content(again), 150, 160, 700, 450, "after a restart");
    CFRelease(name);
}

// The fragment goes in unchecked between the plist tags, which lets a test write broken XML. The
// folder is created because a test may write here before the program has.
void WriteFramesFile(const std::string& xml) {
    std::string folder = std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode";
    std::filesystem::create_directories(folder);
    vltest::WriteWholeFile(FramesPath(),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + xml +
                               "</plist>\n");
}

// The older layout keeps frames at the top level under keys with a URL, and the record is found by
// the URL without its scheme. The newer one nests them in savedFrames. The frame of 500 by 300 is
// within the limits, so it comes back unchanged.
TEST_F(WindowFrames, AnOlderFileIsReadAndABadOneIsSetAsideWhileWindowsKeepTheirOwnFrames) {
    WriteFramesFile("<dict><key>MyWindow Frame ftp://host/path</key><string>30 40 500 300</string>"
                    "<key>MyWindow Frame plain</key><string>1 2 300 300</string>"
                    "<key>other</key><integer>1</integer></dict>");
    SInt32 component = 0;
    LoadWindowFrames(component);
    Sized* window = Make();
    EXPECT_TRUE(window->RestoreFrame(CFSTR("host/path")));
    ExpectRect(Content(window), 30, 40, 500, 300, "older form");
    EXPECT_FALSE(window->RestoreFrame(CFSTR("plain"))) << "a key without a scheme is dropped";

    struct Case {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        {"not a dictionary", "<array><string>x</string></array>"},
        {"frames of the wrong kind", "<dict><key>savedFrames</key><dict><key>MyWindow Frame a</key>"
                                     "<integer>5</integer></dict></dict>"},
        {"unreadable", "<dict><key>savedFrames"},
    };
    for (const Case& c : cases) {
        // The set-aside copy of the previous case has to go, or the check below would pass without
        // a new one.
        std::remove((FramesPath() + ".corrupt").c_str());
        WriteFramesFile(c.xml);
        LoadWindowFrames(component);
        Sized* w = Make();
        w->ideal = HISize{0, 0}; // no size of its own but the nib's
        // Read before the failed restore, to show that the attempt leaves the width alone.
        HIRect own = Content(w);
        EXPECT_FALSE(w->RestoreFrame(CFSTR("a"))) << c.name;
        EXPECT_EQ(Content(w).size.width, own.size.width) << c.name << ": the window's own size";
        // The first write sets the bad file aside instead of losing it.
        w->SaveFrame(CFSTR("b"));
        // Writes at once, so the test need not wait out the delay.
        FlushWindowFrames();
        EXPECT_TRUE(vltest::PathExists(FramesPath() + ".corrupt")) << c.name;
        EXPECT_NE(vltest::ReadWholeFile(FramesPath()).find("MyWindow Frame b"), std::string::npos) << c.name;
    }
}

} // namespace
