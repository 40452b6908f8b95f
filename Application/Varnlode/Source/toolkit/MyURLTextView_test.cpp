/*
 * Tests the link view and the PDF page view in a real window, with mouse clicks and key presses
 * sent to their widgets and with pictures of what they draw. The fixture registers both view
 * classes once and gives each test a fresh window, to which Add attaches views. Tests that open
 * URLs first put an Opener in place, whose script records the URL in a file. Events must be
 * settled before a test can conclude that nothing was opened.
 */
#include "toolkit/MyURLTextView.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "TestSupport/TestSupport.h"
#include "core/StartupRegistry.h"
#include "toolkit/SimplePDFView.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A stand-in for the desktop's opener: each URL it is given goes into a
// file, so a test sees what was opened without a browser starting.
class Opener {
public:
    // The script appends its first argument and a line end to the log. Its folder goes in front of
    // the search path, so "xdg-open" is found there before any installed one: "/usr/bin" becomes
    // "<folder>:/usr/bin". The file needs execute permission to be run.
    Opener() {
        folder = vltest::MakeTempFolder("opener");
        log = folder + "/opened";
        vltest::WriteWholeFile(folder + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log + "\"\n");
        std::filesystem::permissions(folder + "/xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        oldPath = path != nullptr ? path : "";
        setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
    }
    // The environment belongs to the whole process, so the former search path is put back for
    // later tests.
    ~Opener() { setenv("PATH", oldPath.c_str(), 1); }
    // What was opened, after waiting a little for the opener to run.
    std::string Opened(bool expectSomething) {
        // With `expectSomething` false the log is read once, so the caller must have settled the
        // events beforehand. With true it is read again and again for up to 5 seconds, running the
        // event loop in between. A log that does not exist reads as empty.
        QElapsedTimer clock;
        clock.start();
        std::string text;
        do {
            std::ifstream in(log);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!text.empty() || !expectSomething)
                break;
            RunCurrentEventLoop(0.02);
        } while (clock.elapsed() < 5000);
        return text;
    }
    std::string folder, log, oldPath;
};

class DrawnViews : public ::testing::Test {
protected:
    void SetUp() override {
        vltest::WindowTestBundle();
        UseTestAppearance();
        // The static initialiser runs the startup procedures once per process, however many tests
        // use the fixture. Both classes must be entered before that. Its result is kept, so a
        // failed startup fails every test here and not just the first.
        static bool started = [] {
            RegisterURLTextViewStartup();
            RegisterSimplePDFViewStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        // A Rect lists top, left, bottom and right, so the content is 360 wide and 160 high.
        window = NewTestWindow(Rect{100, 100, 260, 460});
    }
    void TearDown() override {
        DisposeWindow(window);
        // Handles what the disposal posted now, so that it does not run into the next test.
        SettlePostedEvents();
    }
    HIViewRef Add(CFStringRef classID, HIRect frame) {
        HIViewRef view = nullptr;
        // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
        EXPECT_EQ(CreateMyHIView(classID, view), noErr);
        HIViewAddSubview(HIViewGetRoot(window), view);
        HIViewSetFrame(view, &frame);
        // A newly created HIView is hidden until it is made visible.
        HIViewSetVisible(view, true);
        return view;
    }
    WindowRef window = nullptr;
};

TEST_F(DrawnViews, TheLinkOpensOnAClickOnItsTextAndOnSpaceWhenFocused) {
    Opener opener;
    HIViewRef link = Add(kMyURLTextViewClassID, HIRect{{20, 20}, {300, 30}});
    URLTextViewSetText(link, CFSTR("Visit the example site"));
    QWidget* widget = ControlWidgetOf(link);
    // Text but no URL: a click opens nothing.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(150, 15));
    SettlePostedEvents();
    EXPECT_EQ(opener.Opened(false), "");
    CFURLRef url = CFURLCreateWithString(nullptr, CFSTR("https://example.com/a?b=c"), nullptr);
    URLTextViewSetURL(link, url);
    // The view retained the URL in SetURL, so the clicks below work after the test's own reference
    // is gone.
    CFRelease(url);
    // Beside the centred text (still inside the view) nothing is hit.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(3, 15));
    SettlePostedEvents();
    EXPECT_EQ(opener.Opened(false), "");
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(150, 15));
    EXPECT_EQ(opener.Opened(true), "https://example.com/a?b=c\n");
    // Without this the first URL would still be in the log, and the checks for the X key and for
    // Space would see it.
    std::filesystem::remove(opener.log);
    // Space with the focus opens it; another key does not.
    ASSERT_EQ(SetKeyboardFocus(window, link, kControlButtonPart), noErr);
    // Reads the focus back from the view, which shows that the request was really granted before
    // any key is sent.
    ControlPartCode part = 0;
    HIViewGetFocusPart(link, &part);
    EXPECT_EQ(part, kControlButtonPart);
    EXPECT_FALSE(SaveWindowPicture(window, "link-view-focused").empty());
    // Goes through the same text input event as Space, but must be passed on without opening
    // anything.
    QTest::keyClick(widget, Qt::Key_X);
    SettlePostedEvents();
    EXPECT_EQ(opener.Opened(false), "");
    QTest::keyClick(widget, Qt::Key_Space);
    EXPECT_EQ(opener.Opened(true), "https://example.com/a?b=c\n");
    // Asking for the next part again gives the focus up.
    ControlPartCode next = 0;
    MyURLTextView* object = static_cast<MyURLTextView*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(link), kMyURLTextViewClassID));
    // Calls the method directly with the part that has the focus as the current one. The link has
    // a single part, so the next part after it is none, 0.
    object->SetFocusPart(true, kControlButtonPart, kControlFocusNextPart, next);
    EXPECT_EQ(next, 0);
    object->SetFocusPart(false, 0, kControlFocusNextPart, next);
    EXPECT_EQ(next, 0) << "without keyboard access to every control it never takes the focus";
}

TEST_F(DrawnViews, ALinkThatIsNoURLOpensNothingAndDoesNotFail) {
    Opener opener;
    HIViewRef link = Add(kMyURLTextViewClassID, HIRect{{20, 20}, {300, 30}});
    URLTextViewSetText(link, CFSTR("broken"));
    // A relative reference (it could read as an option of the opener).
    CFURLRef url = CFURLCreateWithString(nullptr, CFSTR("-n%20x"), nullptr);
    // The string is a valid URL reference even without a scheme. The null check makes sure that
    // the click below has a URL to try and does not merely take the path for no URL.
    ASSERT_NE(url, nullptr);
    URLTextViewSetURL(link, url);
    CFRelease(url);
    // Names the part itself, so the test does not depend on where the text lies.
    HIViewSimulateClick(link, kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    EXPECT_EQ(opener.Opened(false), "");
    // Another class's view is left alone.
    HIViewRef plain = Add(kSimplePDFViewClassID, HIRect{{0, 0}, {10, 10}});
    // Neither call has a result to check; the test shows that they return normally for a view of a
    // different class.
    URLTextViewSetText(plain, CFSTR("x"));
    URLTextViewSetURL(plain, nullptr);
}

TEST_F(DrawnViews, TheLinkDrawsBlueUnderlinedRedWhilePressedAndIsHeardAsALink) {
    HIViewRef link = Add(kMyURLTextViewClassID, HIRect{{20, 20}, {300, 30}});
    URLTextViewSetText(link, CFSTR("Read the manual"));
    HIViewSetNeedsDisplay(link, true);
    QImage picture = ControlWidgetOf(link)->grab().toImage();
    int blue = 0, red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            QColor c = picture.pixelColor(x, y);
            // Counts pixels close to the pure colour. A blue of (0, 0, 255) passes, while a
            // smoothed edge such as (128, 128, 255) fails on its red, so only the solid parts of
            // letters and underline count.
            blue += c.blue() > 200 && c.red() < 80;
            red += c.red() > 200 && c.blue() < 80;
        }
    EXPECT_GT(blue, 40);
    EXPECT_EQ(red, 0);
    // The underline: a full row of blue under the text.
    MyURLTextView* object = static_cast<MyURLTextView*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(link), kMyURLTextViewClassID));
    HIRect text = object->GetTextRect();
    // The same sum that Draw uses for the underline, cut down to a pixel row: 7 + 12 + 2.5 = 21.5
    // gives row 21.
    int row = int(text.origin.y + object->GetTextBaseline() + 2.5);
    int underline = 0;
    for (int x = int(text.origin.x) + 1; x < int(text.origin.x + text.size.width) - 1; ++x)
        underline += picture.pixelColor(x, row).blue() > 150;
    EXPECT_GE(underline, int(text.size.width) - 4);
    HiliteControl(link, kControlButtonPart);
    QImage pressed = ControlWidgetOf(link)->grab().toImage();
    // Starts the count again for the second picture, so that only pixels of the pressed state are
    // included.
    red = 0;
    for (int y = 0; y < pressed.height(); ++y)
        for (int x = 0; x < pressed.width(); ++x)
            red += pressed.pixelColor(x, y).red() > 200 && pressed.pixelColor(x, y).blue() < 80;
    EXPECT_GT(red, 40);
    // Ends the pressed state so that the saved picture shows the link in its normal colour.
    HiliteControl(link, 0);
    EXPECT_FALSE(SaveWindowPicture(window, "link-view").empty());
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(link));
    ASSERT_NE(access, nullptr);
    // The role comes from the AXRole set in Initialize and the name from the AXTitle that SetText
    // keeps up to date.
    EXPECT_EQ(access->role(), QAccessible::Link);
    EXPECT_EQ(access->text(QAccessible::Name), "Read the manual");
}

TEST_F(DrawnViews, ThePDFViewDrawsPageOneFromItsLowerLeftCorner) {
    // A page of 60 x 40 points, red, in a view of 100 x 80.
    std::string pdf = vltest::MakeTempFolder("pdf-view") + "/page.pdf";
    {
        // The inner block matters: at its end the painter and then the writer are destroyed, which
        // completes the file before it is opened below.
        QPdfWriter writer(QString::fromStdString(pdf));
        writer.setPageSize(QPageSize(QSizeF(60, 40), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // At 72 dots per inch one painter unit is one point, so with no margins the 60 x 40
        // rectangle fills the whole page.
        writer.setResolution(72);
        QPainter p(&writer);
        p.fillRect(QRectF(0, 0, 60, 40), Qt::red);
    }
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(pdf.c_str()), CFIndex(pdf.size()), false);
    CGPDFDocumentRef document = CGPDFDocumentCreateWithURL(url);
    CFRelease(url);
    ASSERT_NE(document, nullptr);
    HIViewRef view = Add(kSimplePDFViewClassID, HIRect{{20, 20}, {100, 80}});
    // Taken before a document is set, as the picture of a view that has nothing to draw.
    QImage empty = ControlWidgetOf(view)->grab().toImage();
    QColor background = empty.pixelColor(50, 40);
    EXPECT_NE(background, QColor(255, 0, 0)) << "without a document nothing is drawn";
    SimplePDFViewSetDocument(view, document);
    SimplePDFViewSetDocument(view, document); // the same again keeps it
    // Gives up the test's reference before the view draws, so the picture below depends on the
    // view having kept its own.
    CGPDFDocumentRelease(document);
    HIViewSetNeedsDisplay(view, true);
    QImage picture = ControlWidgetOf(view)->grab().toImage();
    // Widget coordinates count down from the top. A page 40 high at the bottom of a view 80 high
    // covers y from 40 to 80 and x from 0 to 60. So (5, 75) and (55, 45) lie on the page, (5, 35)
    // is above it and (65, 75) to its right; scaling or centring the page would break one of these
    // checks.
    EXPECT_EQ(picture.pixelColor(5, 75), QColor(255, 0, 0)) << "the lower-left corner";
    EXPECT_EQ(picture.pixelColor(55, 45), QColor(255, 0, 0));
    EXPECT_NE(picture.pixelColor(5, 35), QColor(255, 0, 0)) << "above the page";
    EXPECT_NE(picture.pixelColor(65, 75), QColor(255, 0, 0)) << "right of the page";
    EXPECT_FALSE(SaveWindowPicture(window, "pdf-page-view").empty());
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(view));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Graphic);
}

} // namespace
