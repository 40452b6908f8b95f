#include "toolkit/modelviews/PathBar.h"

#include "HIToolbox/Drag.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "core/StartupRegistry.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Mouse input as the desktop delivers it while the button is held (a
// release lets it go).
void Mouse(QEvent::Type type, QWidget* widget, QPoint local) {
    QMouseEvent e(type, QPointF(local), QPointF(widget->mapToGlobal(local)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &e);
}

// What the owner was asked, and how it answers.
struct Owner {
    Boolean takeDrags = true;
    std::vector<std::string> log;
    static Owner* Of(void* argument) { return static_cast<Owner*>(argument); }
    static Boolean Entered(HIViewRef, DragRef, void* a) {
        Of(a)->log.push_back("entered");
        return Of(a)->takeDrags;
    }
    // Folders under /pub/ take drops, except those named "x".
    static Boolean Accepts(HIViewRef, const SafeString& url, DragRef, void* a) {
        std::string text = url.Str();
        Of(a)->log.push_back("accepts? " + text);
        return text.find("/pub/") != std::string::npos && text.substr(text.size() - 3) != "/x/";
    }
    static OSStatus Receive(HIViewRef, const SafeString& url, DragRef, void* a) {
        Of(a)->log.push_back("receive " + url.Str());
        return noErr;
    }
    static void Open(HIViewRef, const SafeString& url, void* a) { Of(a)->log.push_back("open " + url.Str()); }
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

class PathBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        static bool started = [] {
            std::string bundle = vltest::WindowTestBundle();
            fs::path source = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources";
            for (const auto& entry : fs::directory_iterator(source))
                if (!fs::exists(fs::path(bundle) / entry.path().filename()))
                    fs::create_symlink(entry.path(), fs::path(bundle) / entry.path().filename());
            LoadStringTable(String255("FileListType"));
            RegisterIconRegistryStartup();
            RegisterPathBarStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        window = NewTestWindow(Rect{100, 100, 200, 620});
        // On a real display the window manager places it first: drags find
        // the segments by where they are on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(WindowWidgetOf(window)));
        // It moves once the window manager puts its frame round it: wait for
        // the frame, then until the place Qt knows has held still a while
        // (the screen is asked what lies under a point, so Qt's idea of the
        // place must be the screen's).
        QElapsedTimer still, limit;
        limit.start();
        if (QGuiApplication::platformName() == "xcb")
            while (WindowWidgetOf(window)->windowHandle()->frameMargins().isNull() && limit.elapsed() < 5000)
                QTest::qWait(25);
        QPoint placed = WindowWidgetOf(window)->mapToGlobal(QPoint());
        still.start();
        while (still.elapsed() < 250 && limit.elapsed() < 8000) {
            QTest::qWait(25);
            const QPoint now = WindowWidgetOf(window)->mapToGlobal(QPoint());
            if (now != placed) {
                placed = now;
                still.restart();
            }
        }
        ASSERT_EQ(CreatePathBar(bar), noErr);
        HIViewAddSubview(HIViewGetRoot(window), bar);
        HIRect frame{{0, 20}, {520, GetPathBarHeight()}};
        HIViewSetFrame(bar, &frame);
        HIViewSetVisible(bar, true);
        PathBarCallbacks callbacks{Owner::Entered, Owner::Accepts, Owner::Receive, Owner::Open, nullptr};
        PathBarSetCallbacks(bar, callbacks, &owner);
        object = GetPathBar(bar);
        ASSERT_NE(object, nullptr);
        widget = ControlWidgetOf(bar);
    }
    void TearDown() override {
        DisposeWindow(window);
        SettlePostedEvents();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // A point in the middle of segment i, in the bar's widget.
    QPoint At(SInt32 i) {
        CGRect r = object->GetEntryRect(i);
        return QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2));
    }
    // Runs the steps one after another while a click is tracked, each a
    // little after the one before, so each finds the tracking waiting.
    void PressAndRun(QPoint where, std::vector<std::function<void()>> steps) {
        bool done = false;
        std::function<void(size_t)> next = [&](size_t k) {
            QTimer::singleShot(40, qApp, [&, k] {
                steps[k]();
                if (k + 1 < steps.size())
                    next(k + 1);
                else
                    done = true;
            });
        };
        next(0);
        Mouse(QEvent::MouseButtonPress, widget, where);
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 10000)
            RunCurrentEventLoop(0.01);
        SettlePostedEvents();
    }
    // Runs the event loop (timers included) for the time given.
    static void Wait(double seconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000)
            RunCurrentEventLoop(0.02);
    }

    WindowRef window = nullptr;
    HIViewRef bar = nullptr;
    PathBar* object = nullptr;
    QWidget* widget = nullptr;
    Owner owner;
};

TEST_F(PathBarTest, SegmentsRunFromTheRootToTheListedFolderEachNamedAfterItsFolder) {
    struct Case {
        const char* url;
        std::vector<std::string> names;
    } cases[] = {
        {"fLI ftp://h/", {"/"}},
        {"fLI ftp://u@ftp.example.com/pub/linux/kernel/v6.x/", {"/", "pub", "linux", "kernel", "v6.x"}},
        {"fDN ftp://h/pub/notes.txt", {"/", "pub", "notes.txt"}},
        {"dLI file:///home/user/Documents/", {"/", "home", "user", "Documents"}},
        {"aLI s3://key:@s3.example/bucket/photos/2024/", {"/", "bucket", "photos", "2024"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        PathBarSetURL(bar, String2502(c.url));
        SInt32 n = object->EntryCount();
        ASSERT_EQ(n, SInt32(c.names.size()));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), "Path");
        ASSERT_EQ(face->childCount(), n);
        CGFloat x = 6;
        for (SInt32 i = 1; i <= n; ++i) {
            QAccessibleInterface* segment = face->child(i - 1);
            EXPECT_EQ(segment->role(), QAccessible::Button);
            EXPECT_EQ(segment->text(QAccessible::Name).toStdString(), c.names[size_t(i - 1)]);
            // Segments follow each other 6 points apart, the last without
            // its triangle, none cut short.
            CGRect r = object->GetEntryRect(i);
            EXPECT_EQ(r.origin.x, x);
            EXPECT_EQ(r.size.height, GetPathBarHeight());
            x += r.size.width + 6;
        }
        if (n >= 2) {
            EXPECT_GT(object->GetEntryRect(1).size.width, 16 + 6 + 7) << "the root keeps its triangle";
        }
    }
    // A long name is never truncated: the bar is cut off at its right edge.
    std::string longName(120, 'x');
    PathBarSetURL(bar, String2502("fLI ftp://h/pub/" + longName + "/deeper/"));
    ASSERT_EQ(object->EntryCount(), 4);
    EXPECT_GT(object->GetEntryRect(4).origin.x, 520);
    // Another class's view is left alone.
    PathBarSetURL(HIViewGetRoot(window), String2502("fLI ftp://h/"));
    EXPECT_EQ(GetPathBar(HIViewGetRoot(window)), nullptr);

    PathBarSetURL(bar, String2502("sLI sftp://deploy@build.example.org/srv/www/releases/2024/december/"));
    HIViewSetNeedsDisplay(bar, true);
    EXPECT_FALSE(SaveWindowPicture(window, "path-bar-deep-remote").empty());
}

TEST_F(PathBarTest, OnlyAClickReleasedOnTheSegmentItBeganOnOpensIt) {
    PathBarSetURL(bar, String2502("fDN ftp://h/pub/docs/readme.txt"));
    ASSERT_EQ(object->EntryCount(), 4);
    // A plain click opens the folder.
    PressAndRun(At(2), {[&] { Mouse(QEvent::MouseButtonRelease, widget, At(2)); }});
    EXPECT_EQ(owner.Take(), std::vector<std::string>{"open fLI ftp://h/pub/"});
    // Pressed, dragged out and released outside: nothing opens; the segment
    // is highlighted only while the pointer is over it.
    SInt32 pressedOut = -1, pressedIn = -1;
    PressAndRun(At(3), {[&] { Mouse(QEvent::MouseMove, widget, At(2)); },
                        [&] {
                            pressedOut = object->PressedEntry();
                            Mouse(QEvent::MouseMove, widget, At(1));
                        },
                        [&] { Mouse(QEvent::MouseButtonRelease, widget, At(1)); }});
    EXPECT_EQ(pressedOut, 0);
    EXPECT_TRUE(owner.Take().empty());
    // Out and back in before the release: it opens.
    PressAndRun(At(3), {[&] { Mouse(QEvent::MouseMove, widget, QPoint(At(3).x(), 60)); },
                        [&] { Mouse(QEvent::MouseMove, widget, At(3) + QPoint(3, 0)); },
                        [&] {
                            pressedIn = object->PressedEntry();
                            EXPECT_FALSE(SaveWindowPicture(window, "path-bar-pressed").empty());
                            Mouse(QEvent::MouseButtonRelease, widget, At(3) + QPoint(3, 0));
                        }});
    EXPECT_EQ(pressedIn, 3);
    EXPECT_EQ(owner.Take(), std::vector<std::string>{"open fLI ftp://h/pub/docs/"});
    EXPECT_EQ(object->PressedEntry(), 0);
    // The file's own segment is no folder, and the gap between two segments
    // hits none: neither opens anything.
    Mouse(QEvent::MouseButtonPress, widget, At(4));
    Mouse(QEvent::MouseButtonRelease, widget, At(4));
    CGRect first = object->GetEntryRect(1);
    QPoint gap(int(first.origin.x + first.size.width + 3), 13);
    Mouse(QEvent::MouseButtonPress, widget, gap);
    Mouse(QEvent::MouseButtonRelease, widget, gap);
    SettlePostedEvents();
    EXPECT_TRUE(owner.Take().empty());
}

// Under a dark palette the bar is the dark window's background and the
// segments' names light.
TEST_F(PathBarTest, TheBarFollowsADarkPalette) {
    PathBarSetURL(bar, String2502("fLI ftp://h/pub/a/"));
    UseTestDarkPalette();
    QImage picture = widget->grab().toImage();
    EXPECT_LT(picture.pixelColor(widget->width() - 4, 10).lightness(), 80) << "a dark bar";
    int light = 0;
    for (int y = 0; y < picture.height(); y++)
        for (int x = 0; x < picture.width(); x++)
            light += picture.pixelColor(x, y).lightness() > 170;
    EXPECT_GT(light, 20) << "light names";
    QImage whole = WindowWidgetOf(window)->grab().toImage();
    EXPECT_LT(whole.pixelColor(whole.width() - 4, whole.height() - 4).lightness(), 80)
        << "the window around the bar is dark too";
    EXPECT_FALSE(SaveWindowPicture(window, "path-bar-dark").empty());
    UseTestAppearance();
}

// Right to left the bar runs from the right-hand edge: the root's segment
// is rightmost, a click opens the segment drawn under it, Left moves the
// focus on to the next folder, and screen readers find each segment where
// it is drawn.
TEST_F(PathBarTest, RightToLeftTheSegmentsRunFromTheRightEdge) {
    PathBarSetURL(bar, String2502("fLI ftp://h/pub/a/"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    SettlePostedEvents();
    ASSERT_TRUE(widget->isRightToLeft());
    auto mirrored = [&](SInt32 i) { return QPoint(widget->width() - At(i).x(), At(i).y()); };
    PressAndRun(mirrored(2), {[&] { Mouse(QEvent::MouseButtonRelease, widget, mirrored(2)); }});
    EXPECT_EQ(owner.Take(), std::vector<std::string>{"open fLI ftp://h/pub/"});

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    std::map<std::string, QRect> where;
    for (int i = 0; i < face->childCount(); i++)
        if (QAccessibleInterface* part = face->child(i))
            where[part->text(QAccessible::Name).toStdString()] = part->rect();
    ASSERT_EQ(where.count("/") + where.count("pub") + where.count("a"), 3u);
    QRect right = QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    EXPECT_GT(where["/"].left(), where["pub"].right()) << "the root reads first, on the right";
    EXPECT_GT(where["pub"].left(), where["a"].right());
    EXPECT_LE(where["/"].right(), right.right());
    EXPECT_GE(where["/"].right(), right.right() - 12) << "hung from the right-hand edge";

    SetKeyboardFocus(window, bar, kControlFocusNextPart);
    ControlPartCode part = 0;
    HIViewGetFocusPart(bar, &part);
    EXPECT_EQ(part, 1);
    QTest::keyClick(widget, Qt::Key_Left);
    HIViewGetFocusPart(bar, &part);
    EXPECT_EQ(part, 2) << "Left goes on, towards the listed folder";

    EXPECT_FALSE(SaveWindowPicture(window, "path-bar-right-to-left").empty());
    UseTestDarkPalette();
    EXPECT_FALSE(SaveWindowPicture(window, "path-bar-right-to-left-dark").empty());
    UseTestAppearance();
    QPixmap doubled(WindowWidgetOf(window)->size() * 2);
    doubled.setDevicePixelRatio(2);
    doubled.fill(Qt::white);
    WindowWidgetOf(window)->render(&doubled, QPoint(), QRegion(), QWidget::DrawChildren);
    std::string path = SaveWindowPicture(window, "path-bar-right-to-left");
    path.insert(path.size() - 4, "@2x");
    EXPECT_TRUE(doubled.toImage().save(QString::fromStdString(path)));
    QApplication::setLayoutDirection(Qt::LeftToRight);
    SettlePostedEvents();
}

TEST_F(PathBarTest, TheSpringOpensOnlyAnAcceptingSegmentAndEndsWithTheDrag) {
    // The root and "x" refuse drops, "pub", "a" and "b" take them.
    PathBarSetURL(bar, String2502("fLI ftp://h/pub/a/x/b/"));
    ASSERT_EQ(object->EntryCount(), 5);
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    ASSERT_EQ(AddDragItemFlavor(drag, 1, 'TEXT', "moved", 5, 0), noErr);

    struct Seen {
        SInt32 hover;
        SInt32 armed;
        Boolean installed;
    };
    std::vector<Seen> seen;
    auto note = [&] {
        seen.push_back({object->HoverEntry(), object->SpringArmedTicks(), object->SpringInstalled()});
    };
    std::vector<std::string> opened;
    AnswerNextWait([&](QWidget*, WindowRef) {
        Mouse(QEvent::MouseMove, widget, At(2) - QPoint(2, 0)); // the drag enters the bar
        Mouse(QEvent::MouseMove, widget, At(2));                // pub: takes it
        note();
        EXPECT_FALSE(SaveWindowPicture(window, "path-bar-drag-over").empty());
        Mouse(QEvent::MouseMove, widget, At(2) + QPoint(2, 0));
        note();
        // Straight onto a segment that refuses: the spring must not carry
        // over and open it.
        Mouse(QEvent::MouseMove, widget, At(4));
        note();
        Wait(1.5);
        opened = owner.log;
        // Off the segments (still in the bar), then onto "a" and rest there.
        Mouse(QEvent::MouseMove, widget, QPoint(515, 13));
        note();
        Mouse(QEvent::MouseMove, widget, At(3));
        note();
        QElapsedTimer clock;
        clock.start();
        while ((owner.log.empty() || owner.log.back().rfind("open", 0) != 0) && clock.elapsed() < 10000)
            RunCurrentEventLoop(0.02);
        note();
        Mouse(QEvent::MouseMove, widget, At(5));
        Mouse(QEvent::MouseButtonRelease, widget, At(5));
    });
    EventRecord down{mouseDown, 0, 0, {0, 0}, 0};
    EXPECT_EQ(TrackDrag(drag, &down, nullptr), noErr);
    EXPECT_EQ(opened, (std::vector<std::string>{"entered", "accepts? fLI ftp://h/pub/",
                                                "accepts? fLI ftp://h/pub/a/x/"}))
        << "nothing opened while the drag rested on the refusing segment";
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].hover, 2);
    EXPECT_EQ(seen[0].armed, kPathBarSpringTicks);
    EXPECT_TRUE(seen[0].installed);
    EXPECT_EQ(seen[1].armed, kPathBarSpringTicks) << "a move within the segment arms it again";
    EXPECT_EQ(seen[2].hover, 4);
    EXPECT_EQ(seen[2].armed, -1);
    EXPECT_EQ(seen[3].hover, 0);
    EXPECT_EQ(seen[4].armed, kPathBarSpringTicks);
    EXPECT_EQ(seen[5].armed, -1) << "the spring fires once";
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{
                                "entered", "accepts? fLI ftp://h/pub/", "accepts? fLI ftp://h/pub/a/x/",
                                "accepts? fLI ftp://h/pub/a/", "open fLI ftp://h/pub/a/",
                                "accepts? fLI ftp://h/pub/a/x/b/", "receive fLI ftp://h/pub/a/x/b/"}));
    EXPECT_FALSE(object->SpringInstalled()) << "the drop ends the drag: no timer is left";
    EXPECT_EQ(object->HoverEntry(), 0);

    // A drop on a refusing segment calls nothing.
    AnswerNextWait([&](QWidget*, WindowRef) {
        Mouse(QEvent::MouseMove, widget, At(1) - QPoint(2, 0));
        Mouse(QEvent::MouseMove, widget, At(1));
        Mouse(QEvent::MouseButtonRelease, widget, At(1));
    });
    TrackDrag(drag, &down, nullptr);
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"entered", "accepts? fLI ftp://h/"}));
    EXPECT_FALSE(object->SpringInstalled());

    // A drag the owner refuses: no timer, no questions, nothing opens.
    owner.takeDrags = false;
    AnswerNextWait([&](QWidget*, WindowRef) {
        Mouse(QEvent::MouseMove, widget, At(2));
        seen.clear();
        note();
        Mouse(QEvent::MouseMove, widget, At(3));
        Wait(1.2);
        Mouse(QEvent::MouseButtonRelease, widget, At(3));
    });
    TrackDrag(drag, &down, nullptr);
    EXPECT_FALSE(seen.at(0).installed);
    EXPECT_EQ(owner.Take(), std::vector<std::string>{"entered"});

    // Leaving the bar ends the spring too.
    owner.takeDrags = true;
    AnswerNextWait([&](QWidget*, WindowRef) {
        Mouse(QEvent::MouseMove, widget, At(2) - QPoint(2, 0));
        Mouse(QEvent::MouseMove, widget, At(2));
        Mouse(QEvent::MouseMove, WindowWidgetOf(window), QPoint(200, 70));
        seen.clear();
        note();
        Wait(1.2);
        QTest::keyClick(widget, Qt::Key_Escape);
    });
    TrackDrag(drag, &down, nullptr);
    EXPECT_EQ(seen.at(0).hover, 0);
    EXPECT_FALSE(seen.at(0).installed);
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"entered", "accepts? fLI ftp://h/pub/"}));
    DisposeDrag(drag);
}

} // namespace
