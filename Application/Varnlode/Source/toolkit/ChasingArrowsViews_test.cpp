/*
 * Runs indicators and bare animation clients in real windows and checks frames, drawing, clicks,
 * accessibility and icons. The suite starts the animation once on a temporary resource folder, and
 * the fixture gives each test a new window with one indicator in it. The frame and the client
 * identifiers carry over from test to test, so the test that expects identifier 0 has to be the
 * first to subscribe a client. Time passes only while a test runs the event loop, and pictures are
 * judged by counting coloured pixels.
 */
#include "toolkit/ChasingArrowsViews.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Global because the click handler is installed without user data; the fixture empties it before
// each test.
std::vector<EventKind> gPosted;

OSStatus RecordClick(EventHandlerCallRef, EventRef event, void*) {
    gPosted.push_back(GetEventKind(event));
    return noErr;
}

// Runs the main loop long enough for `frames` frame steps (5 ticks each).
void RunFrames(int frames) {
    // Three frames make 15 / 60 = 0.25 seconds, and the extra 0.02 gives the last step room to
    // arrive.
    RunCurrentEventLoop(frames * 5 / 60.0 + 0.02);
}

class BusyIndicator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string resources = vltest::MakeTempFolder("busy-bundle") + "/Resources";
        std::filesystem::create_directories(resources);
        // VARNLODE_SOURCE_DIR must be set, since its value goes straight into a string.
        std::string source = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources/";
        for (const auto& entry : std::filesystem::directory_iterator(source)) {
            std::string name = entry.path().filename().string();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. Info.plist comes along because start-up reads the icons' creator code from the
            // bundle's package information.
            if (name.rfind("ChasingArrows", 0) == 0 || name == "Info.plist")
                std::filesystem::copy_file(entry.path(), resources + "/" + name);
        }
        // Has to come before start-up, which looks up the icons and images.
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", resources.c_str(), 1), 0);
        UseTestAppearance();
        SInt32 component = 0;
        // Start-up returns the first failure it kept, so noErr covers the client list, the icons,
        // the images and the view class together.
        ASSERT_EQ(ChasingArrowsStartup(component), noErr);
        EXPECT_EQ(component, -107);
    }
    static void TearDownTestSuite() { ChasingArrowsShutdown(); }

    void SetUp() override {
        gPosted.clear();
        // The order is top, left, bottom, right, which makes a window 200 wide and 100 high.
        Rect bounds{100, 100, 200, 300};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
        static const EventTypeSpec kClicks[] = {
            {kEventClassChasingArrows, kEventChasingArrowsClickedWhileSpinning},
            {kEventClassChasingArrows, kEventChasingArrowsClickedOnError}};
        // Installed on the window and not on the indicator, so a recorded click also shows that
        // the event climbed out of the view.
        InstallEventHandler(GetWindowEventTarget(window), RecordClick, 2, kClicks, nullptr, nullptr);
        indicator = NewIndicator(10);
        ShowWindow(window);
    }
    void TearDown() override { DisposeWindow(window); }

    HIViewRef NewIndicator(CGFloat x) {
        HIViewRef view = nullptr;
        EXPECT_EQ(CreateChasingArrowsView(view), noErr);
        // The side of 24 is what other numbers rest on: clicks at (12, 12) hit the centre, and a
        // picture at ratio 2 is 48 pixels wide.
        HIRect frame{{x, 10}, {24, 24}};
        HIViewSetFrame(view, &frame);
        HIViewAddSubview(GetWindowContentView(window), view);
        // New views start hidden.
        HIViewSetVisible(view, true);
        return view;
    }

    // The indicator drawn on white at the device pixel ratio.
    QImage Picture(HIViewRef view, qreal ratio) {
        QWidget* widget = ControlWidgetOf(view);
        // Sized in device pixels, 24 * 2 = 48 at ratio 2; setting the ratio afterwards lets the
        // widget still draw in its own 24 points.
        QPixmap pixmap(widget->size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::white);
        // Leaving out the window background keeps the white fill, so the pixel counts see only
        // what the indicator drew.
        widget->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        return pixmap.toImage();
    }

    // The picture at pixel ratio 2 beside the screenshots of ratio 1.
    void SaveDoubleRatio(HIViewRef view, const char* name) {
        // Called for the path it returns; the picture at ratio 2 is then saved to that same path.
        std::string path = SaveWidgetPicture(ControlWidgetOf(view), name);
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(Picture(view, 2).save(QString::fromStdString(path)));
    }

    // Dark grey of the spokes, red of the badge or nothing, at the centre
    // column of the picture.
    static int RedPixels(const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); y++)
            for (int x = 0; x < image.width(); x++) {
                QColor c = image.pixelColor(x, y);
                // White and light grey fail on green, which is as high as their red. The whole
                // picture is counted.
                n += c.red() > 150 && c.green() < 100;
            }
        return n;
    }
    static int GreyPixels(const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); y++)
            for (int x = 0; x < image.width(); x++) {
                QColor c = image.pixelColor(x, y);
                // The limit on red leaves out the white ground, and the two differences demand
                // nearly equal channels: (90, 92, 88) counts, (180, 30, 30) does not.
                n += c.red() < 200 && std::abs(c.red() - c.green()) < 8 && std::abs(c.green() - c.blue()) < 8;
            }
        return n;
    }

    WindowRef window = nullptr;
    HIViewRef indicator = nullptr;
};

// Notes the shared frame at each call, so comparing two of them shows whether their clients were
// called in the same steps. It must outlive its subscription.
struct Counter {
    std::vector<UInt16> frames;
    SInt32 removeOnCall = -1; // a client to unsubscribe when called
    static void Proc(void* argument) {
        auto* counter = static_cast<Counter*>(argument);
        counter->frames.push_back(ChasingArrowsFrameIndex());
        if (counter->removeOnCall != -1)
            RemoveChasingArrowsClient(counter->removeOnCall);
    }
};

TEST_F(BusyIndicator, ClientsTurnInStepAndTheTimerRunsOnlyWhileOneIsSubscribed) {
    Counter a, b;
    SInt32 first = AddChasingArrowsClient(&a, Counter::Proc);
    EXPECT_EQ(first, 0) << "the first client ever has identifier 0";
    SInt32 second = AddChasingArrowsClient(&b, Counter::Proc);
    EXPECT_EQ(second, 1);
    // Until 13 frames came, however slowly a loaded machine runs the timer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Thirteen frames in a row hold twelve steps, so the wrap from 12 to 1 is among them wherever
    // the animation began.
    while (a.frames.size() < 13 && std::chrono::steady_clock::now() < deadline)
        RunCurrentEventLoop(0.02);
    EXPECT_GE(a.frames.size(), 13u);
    // Equal lists also show that the second client missed nothing by subscribing after the timer
    // was set going.
    EXPECT_EQ(a.frames, b.frames) << "every client sees every frame";
    // The expected successor of 5 is 5 % 12 + 1 = 6, and that of 12 is 0 + 1 = 1.
    for (size_t i = 1; i < a.frames.size(); i++)
        EXPECT_EQ(a.frames[i], a.frames[i - 1] % 12 + 1) << "frame 12 is followed by frame 1";

    RemoveChasingArrowsClient(first);
    RemoveChasingArrowsClient(second);
    RemoveChasingArrowsClient(-1); // never subscribed: nothing
    UInt16 stopped = ChasingArrowsFrameIndex();
    RunFrames(3);
    EXPECT_EQ(ChasingArrowsFrameIndex(), stopped) << "no client, no timer";

    // A new first client gets a frame at once, then one every 5 ticks.
    Counter c;
    SInt32 third = AddChasingArrowsClient(&c, Counter::Proc);
    EXPECT_EQ(third, 2) << "identifiers are never reused";
    // 0.03 seconds is shorter than the 5 ticks of a frame, about 0.083, so the one call counted
    // below can only be the immediate one.
    RunCurrentEventLoop(0.03);
    EXPECT_EQ(c.frames.size(), 1u);
    RemoveChasingArrowsClient(third);
    EXPECT_EQ(AddChasingArrowsClient(&c, nullptr), -1);
}

// The second client unsubscribes the first and the third and frees the
// third's record, as a view destroyed during its redraw would: the walk
// calls neither again and still reaches the last.
Counter gFirst, gSecond, gLast;
Counter* gThird = nullptr;
// Kept in globals because the client below must convert to a plain function pointer, and a lambda
// that captures cannot.
SInt32 gFirstID = -1, gThirdID = -1;

TEST_F(BusyIndicator, ClientsUnsubscribedDuringTheWalkAreNotCalled) {
    gThird = new Counter;
    gFirstID = AddChasingArrowsClient(&gFirst, Counter::Proc);
    SInt32 second = AddChasingArrowsClient(&gSecond, [](void* argument) {
        static_cast<Counter*>(argument)->frames.push_back(ChasingArrowsFrameIndex());
        // This body runs again on later steps. Removing an identifier that has gone does nothing
        // and deleting null is allowed, so the repeats only record a frame.
        RemoveChasingArrowsClient(gFirstID);
        RemoveChasingArrowsClient(gThirdID);
        delete gThird;
        gThird = nullptr;
    });
    gThirdID = AddChasingArrowsClient(gThird, Counter::Proc);
    SInt32 last = AddChasingArrowsClient(&gLast, Counter::Proc);
    RunFrames(3);
    RemoveChasingArrowsClient(second);
    RemoveChasingArrowsClient(last);
    EXPECT_EQ(gThird, nullptr);
    // The first client stands before the second in the list, so it gets its call in the opening
    // step before the second removes it.
    EXPECT_EQ(gFirst.frames.size(), 1u) << "called once, before it was removed";
    EXPECT_GE(gSecond.frames.size(), 2u);
    EXPECT_EQ(gLast.frames, gSecond.frames) << "the clients after the removed ones are still called";
}

TEST_F(BusyIndicator, SpinningErrorAndStoppingAsDrawnAtBothPixelRatios) {
    // The first indicator covers x from 10 to 34, so this one lies clear of it.
    HIViewRef second = NewIndicator(50);
    ChasingArrowsSetSpinning(indicator, true);
    ChasingArrowsSetSpinning(indicator, true); // subscribes once
    ChasingArrowsSetSpinning(second, true);
    EXPECT_TRUE(ChasingArrowsIsSpinning(indicator));
    RunFrames(2);
    // The event loop does not run between the two pictures, so the frame cannot move on between
    // them.
    QImage one = Picture(indicator, 1), other = Picture(second, 1);
    EXPECT_EQ(one, other) << "two indicators show the same frame";
    EXPECT_GT(GreyPixels(one), 20);
    SaveWidgetPicture(ControlWidgetOf(indicator), "busy-indicator-spinning");
    SaveDoubleRatio(indicator, "busy-indicator-spinning@2x");

    // An error set while spinning shows only once spinning stops.
    ChasingArrowsSetError(indicator, true);
    EXPECT_EQ(RedPixels(Picture(indicator, 1)), 0);
    ChasingArrowsSetSpinning(indicator, false);
    QImage badge = Picture(indicator, 1);
    EXPECT_GT(RedPixels(badge), 60);
    EXPECT_EQ(GreyPixels(badge), 0);
    QImage badge2 = Picture(indicator, 2);
    EXPECT_EQ(badge2.size(), QSize(48, 48));
    // Doubling the ratio quadruples the number of pixels, so the limit of 60 becomes 240.
    EXPECT_GT(RedPixels(badge2), 4 * 60) << "drawn at the pixel ratio, not scaled up";
    SaveWidgetPicture(ControlWidgetOf(indicator), "busy-indicator-error");
    SaveDoubleRatio(indicator, "busy-indicator-error@2x");
    ChasingArrowsSetSpinning(indicator, true);
    ChasingArrowsSetSpinning(indicator, false);
    EXPECT_EQ(RedPixels(Picture(indicator, 1)), 0) << "spinning again cleared the error";
    EXPECT_EQ(GreyPixels(Picture(indicator, 1)), 0) << "idle draws nothing";

    // One subscription per indicator: once both stop, the animation stops.
    ChasingArrowsSetSpinning(indicator, false); // not spinning: nothing
    ChasingArrowsSetSpinning(second, false);
    // Had the repeated start above subscribed twice, one subscription would be left now and the
    // frame would go on changing.
    UInt16 frame = ChasingArrowsFrameIndex();
    RunFrames(3);
    EXPECT_EQ(ChasingArrowsFrameIndex(), frame);

    // A view of another class is left alone.
    HIViewRef plain = GetWindowContentView(window);
    // The content view belongs to another class, so the lookup gives null: the setter does nothing
    // and the query answers false.
    ChasingArrowsSetSpinning(plain, true);
    EXPECT_FALSE(ChasingArrowsIsSpinning(plain));
}

TEST_F(BusyIndicator, AClickReleasedInsideTellsTheWindowWhatWasClicked) {
    QWidget* widget = ControlWidgetOf(indicator);
    auto click = [&] {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(12, 12));
        // The click is posted to the queue, so one pass of the loop without waiting is needed
        // before the handler has recorded it.
        RunCurrentEventLoop(kEventDurationNoWait);
    };
    click();
    EXPECT_TRUE(gPosted.empty()) << "an idle indicator posts nothing";
    ChasingArrowsSetSpinning(indicator, true);
    click();
    // Spinning has to stop before the error is clicked, because the indicator tests spinning first
    // and would report kind 1 again.
    ChasingArrowsSetSpinning(indicator, false);
    ChasingArrowsSetError(indicator, true);
    click();
    EXPECT_EQ(gPosted, (std::vector<EventKind>{1, 2}));

    // Pressed, the badge darkens; released outside, nothing is posted.
    gPosted.clear();
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(12, 12));
    // The highlight holds the pressed part between press and release, and Draw chooses the darker
    // badge by it.
    EXPECT_EQ(GetControlHilite(indicator), kChasingArrowsPart);
    SaveWidgetPicture(widget, "busy-indicator-error-pressed");
    // (40, 40) lies beyond the 24 by 24 view, so the release finds no part to hit.
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    RunCurrentEventLoop(kEventDurationNoWait);
    EXPECT_TRUE(gPosted.empty());
}

TEST_F(BusyIndicator, ScreenReadersHearABusyProgressIndicator) {
    // Fetched once and read again after each change, which shows that updates reach an interface a
    // screen reader already holds.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(ControlWidgetOf(indicator));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::ProgressBar);
    EXPECT_FALSE(face->state().busy);
    ChasingArrowsSetSpinning(indicator, true);
    EXPECT_TRUE(face->state().busy);
    EXPECT_EQ(face->text(QAccessible::Name), "Busy");
    ChasingArrowsSetSpinning(indicator, false);
    ChasingArrowsSetError(indicator, true);
    EXPECT_FALSE(face->state().busy);
    EXPECT_EQ(face->text(QAccessible::Name), "Failed");
}

TEST_F(BusyIndicator, ADestroyedIndicatorIsNeverCalledAgain) {
    ChasingArrowsSetSpinning(indicator, true);
    // One frame runs first, so that the timer is going when the window is disposed of.
    RunFrames(1);
    DisposeWindow(window); // the spinning indicator goes with it
    // Read after the disposal: the indicator was the only client, so its removal should have
    // stopped the timer here.
    UInt16 frame = ChasingArrowsFrameIndex();
    RunFrames(3);
    EXPECT_EQ(ChasingArrowsFrameIndex(), frame) << "its subscription went with it";
    Rect bounds{100, 100, 200, 300};
    // TearDown disposes of whatever window holds, so it needs a live one in place of the one
    // disposed of above.
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
}

TEST_F(BusyIndicator, EachFrameHasItsIconAndTheErrorItsOwn) {
    IconRef frame = CopyChasingArrowsFrameIcon();
    IconRef error = CopyChasingArrowsErrorIcon();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(frame, error);
    // Both copy functions acquire their icon for the caller, so the test has to give the
    // references back.
    ReleaseIconRef(frame);
    ReleaseIconRef(error);
}

} // namespace
