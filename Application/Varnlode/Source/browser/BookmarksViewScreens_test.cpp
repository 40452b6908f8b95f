// Pictures of a Bookmarks pane and of the Bonjour pane in a main window for
// a person to look at (light, dark, pixel ratio 2), what a screen reader
// hears of them, and that Tab reaches their list. And the strip behind a
// row of buttons, drawn active and inactive.
#include "browser/BookmarkCollectionViews.h"

#include "browser/BrowserTestSupport.h"
#include "protocols/listing/MyIcons.h"
#include "browser/ButtonBackground.h"
#include "model/BookmarkNotifications.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Builds one record, puts it in the folder and announces it. A null url gives a record without a
// URL, which the test then fills as a folder. The title is passed as bytes with a length, so a
// line break, 300 letters or an empty string all go through unchanged. The record handed back in
// made carries no reference of its own: it is good only while the folder keeps it.
void AddTitled(BookmarkRecord folder, const std::string& title, const char* url,
               BookmarkRecord* made = nullptr) {
    BookmarkRecord r = url != nullptr ? NewBookmarkRecordWithURL(String2502(url)) : NewBookmarkRecord();
    CFStringRef t = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(title.data()),
                                            CFIndex(title.size()), kCFStringEncodingUTF8, false);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    // This comes before the record joins its folder, so whoever hears the notice below meets a
    // finished record.
    if (url == nullptr)
        BookmarkAppendChild(r, nullptr);
    BookmarkAppendChild(folder, r);
    // Posted after the append because notices are handled inside this call, and a listener must
    // already find the record among the folder's children.
    PostBookmarkWasAdded(folder, r);
    if (made != nullptr)
        *made = r;
    CFRelease(r);
}

// Adds a Bonjour entry described by domain and service type instead of a URL, announced like any
// other added record.
void AddServer(const char* name) {
    BookmarkRecord entry = NewBookmarkRecord();
    CFStringRef t = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    BookmarkSetTitle(entry, t);
    CFRelease(t);
    BookmarkSetDomain(entry, CFSTR("local."));
    BookmarkSetServiceType(entry, CFSTR("_ssh._tcp."));
    BookmarkAppendChild(GetBonjourCollection(), entry);
    PostBookmarkWasAdded(GetBonjourCollection(), entry);
    CFRelease(entry);
}

// Mean lightness of a picture, from 0 (black) to 1 (white), sampling every third pixel both ways:
// a 9 by 6 image gives columns 0, 3, 6 and rows 0, 3, so six samples. An image that fails to load
// has no size, leaves n at 0 and yields 0 instead of dividing by zero.
double Lightness(const std::string& path) {
    QImage image(QString::fromStdString(path));
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            sum += image.pixelColor(x, y).lightnessF();
            n++;
        }
    return n ? sum / n : 0;
}

class CollectionPaneScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        UseTestAppearance();
        // The program's icons, as its start-up registers them.
        static const bool icons = [] {
            // Runs once per process, at the first test's set-up; the result is kept, so a failed
            // registration also stops the later tests at the assertion.
            SInt32 code = 0;
            return IconCacheStartup(code) == noErr && LoadIconRegistry(code) == noErr;
        }();
        ASSERT_TRUE(icons);
        // The collections outlive a single test, so leftovers would change the row counts and
        // pictures of the next one.
        for (auto collection : {GetBookmarksCollection, GetBonjourCollection})
            BookmarkRemoveAllChildren(collection());
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        UseTestAppearance();
    }
    // Opens a pane of the class and sets its window, handed back in window, to a fixed size.
    // Returns null when no pane or front window is found, or when the pane is not a bookmark pane.
    static VLBookmarksView* OpenSized(CFStringRef classID, VarnlodeWindow*& window) {
        VarnlodeView* pane = OpenViewOfClass(classID, nullptr, false, true, true, nullptr);
        if (pane == nullptr || !FindFrontVarnlodeWindow(window))
            return nullptr;
        // Order is top, left, bottom, right: 400 high and 740 wide.
        Rect bounds{80, 80, 480, 820};
        SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
        SettlePostedEvents();
        return dynamic_cast<VLBookmarksView*>(pane);
    }
};

TEST_F(CollectionPaneScreens, ABookmarksPaneAndTheBonjourPaneLightDarkAndRatioTwo) {
    BookmarkRecord root = GetBookmarksCollection(), work = nullptr;
    AddTitled(root, "Work", nullptr, &work);
    AddTitled(work, "Build server", "sLI sftp://build.example.com/srv/builds/");
    AddTitled(work, "Releases", "fDN ftp://ftp.example.com/pub/releases/latest.tar.gz");
    AddTitled(root, "Photos", "WLI https://dav.example.org/photos/");
    // This title and the next two are the awkward rows: a line break, a name far wider than its
    // column, and no name.
    AddTitled(root, "Two\nlines", "fLI ftp://files.example.net/");
    AddTitled(root, std::string(300, 'L'), "sLI sftp://long.example.com/");
    AddTitled(root, "", "fLI ftp://untitled.example.com/incoming/");
    VarnlodeWindow* window = nullptr;
    VLBookmarksView* pane = OpenSized(kBookmarksPaneClassID, window);
    ASSERT_NE(pane, nullptr);
    // ItemOf finds only records that have a row, so the pane must be showing the root before Work
    // can be looked up and opened.
    pane->GetBrowser()->OpenContainer(pane->GetBookmarksDelegate()->ItemOf(work));
    pane->GetBrowser()->SelectOnly(pane->GetBookmarksDelegate()->ItemOf(work));
    SettlePostedEvents();
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    std::string light = SaveWidgetPictures(top, "collection-pane-bookmarks");
    ASSERT_FALSE(light.empty());
    // Cuts the four characters of ".png" to reach the sibling pictures' names; the assertion above
    // keeps the subtraction from going below zero.
    std::string stem = light.substr(0, light.size() - 4);
    EXPECT_LT(Lightness(stem + "-dark.png"), Lightness(light));
    EXPECT_EQ(QImage(QString::fromStdString(stem + "-2x.png")).width(), top->width() * 2);
    // Ends the use of pane and top; window is filled anew by the next OpenSized, which takes the
    // front window.
    bwtest::CloseAllMainWindows();

    for (const char* name : {"nas", "build box", "raspberry pi"})
        AddServer(name);
    VLBookmarksView* bonjour = OpenSized(kBonjourPaneClassID, window);
    ASSERT_NE(bonjour, nullptr);
    EXPECT_EQ(bonjour->GetBrowser()->CountItems(), 3u);
    ASSERT_FALSE(
        SaveWidgetPictures(WindowWidgetOf(window->GetWindowRef()), "collection-pane-bonjour").empty());
}

TEST_F(CollectionPaneScreens, TheListHasTheCollectionsNameAndTabReachesIt) {
    AddTitled(GetBookmarksCollection(), "Site", "fLI ftp://example.org/");
    VarnlodeWindow* window = nullptr;
    VLBookmarksView* pane = OpenSized(kBookmarksPaneClassID, window);
    ASSERT_NE(pane, nullptr);
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    QWidget* paneWidget = ControlWidgetOf(pane->GetView());
    ASSERT_NE(paneWidget, nullptr);
    QAbstractItemView* list = paneWidget->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    // A screen reader hears the collection's name on the pane and on its
    // list, whichever it reaches first.
    std::string names;
    // Climbs from the list up to, but not including, the window's widget, ending each name with a
    // bar, so the search below matches only a name that ends in "Bookmarks".
    for (QWidget* w = list; w != nullptr && w != top; w = w->parentWidget())
        if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w))
            names += node->text(QAccessible::Name).toStdString() + "|";
    EXPECT_NE(names.find("Bookmarks|"), std::string::npos) << names;
    // Tab, from wherever the window put the focus, comes to the list.
    top->activateWindow();
    // Without an active window the program has no focus widget, and the loop could not follow the
    // focus.
    QApplication::setActiveWindow(top);
    bool reached = false;
    // The limit ends the loop if the focus cycles without meeting the list. Focus on a child of
    // the list counts as reaching it.
    for (int i = 0; i < 30 && !reached; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : top, Qt::Key_Tab);
        QApplication::processEvents();
        reached = QApplication::focusWidget() == list || list->isAncestorOf(QApplication::focusWidget());
    }
    EXPECT_TRUE(reached);
}

TEST_F(CollectionPaneScreens, TheButtonStripIsFilledByStateUnderAGreyHairline) {
    WindowRef window = NewTestWindow(Rect{100, 100, 200, 400});
    ASSERT_NE(window, nullptr);
    struct Case {
        float height;
        bool active;
        QColor fill;
    } cases[] = {
        {30, true, QColor::fromRgbF(0.871f, 0.894f, 0.918f)},
        {30, false, QColor::fromRgbF(0.929f, 0.929f, 0.929f)},
        {1, true, QColor()}, // no room below the line
    };
    for (const Case& c : cases) {
        HIViewRef view = nullptr;
        ASSERT_EQ(CreateMyHIView(kButtonBackgroundClassID, view), noErr);
        HIRect frame{{10, 10}, {200, c.height}};
        HIViewSetFrame(view, &frame);
        HIViewAddSubview(GetWindowContentView(window), view);
        HIViewSetVisible(view, true);
        // Its state is its window's: another window in front takes it.
        WindowRef other = c.active ? nullptr : NewTestWindow(Rect{300, 300, 340, 500});
        // The other window is activated first, then the strip's own window is set inactive.
        if (other != nullptr)
            ActivateWindow(other, true);
        ActivateWindow(window, c.active);
        // It takes buttons as its subviews.
        HIViewRef button = nullptr;
        // The button covers x 130 to 190, leaving the sampled column at x 60 clear.
        EXPECT_EQ(CreateSystemControl(nullptr, kSystemPushButton, HIRect{{130, 4}, {60, 20}}, CFSTR("Sync"),
                                      &button),
                  noErr);
        EXPECT_EQ(HIViewAddSubview(view, button), noErr);
        CFRelease(button);
        SettlePostedEvents();
        QImage picture = ControlWidgetOf(view)->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        // Takes view coordinates and scales them to picture pixels: at ratio 2, (60, 15) reads
        // pixel (120, 30).
        auto at = [&](int x, int y) { return picture.pixelColor(int(x * ratio), int(y * ratio)); };
        // The hairline along the top, the same grey in both states.
        EXPECT_NEAR(at(60, 0).redF(), 0.706, 0.03) << c.active;
        EXPECT_NEAR(at(60, 0).blueF(), 0.706, 0.03) << c.active;
        if (c.height > 1) {
            // Red tells the states apart (0.871 against 0.929); blue alone would not, as 0.918 and
            // 0.929 lie within the tolerance.
            EXPECT_NEAR(at(60, 15).redF(), c.fill.redF(), 0.02) << c.active;
            EXPECT_NEAR(at(60, 15).blueF(), c.fill.blueF(), 0.02) << c.active;
        }
        // Each round removes its strip, since the next one is placed at the same spot.
        HIViewRemoveFromSuperview(view);
        CFRelease(view);
        if (other != nullptr)
            DisposeWindow(other);
        ActivateWindow(window, true);
    }
    DisposeWindow(window);
}

} // namespace
