/*
 * Runs the cover strip through its C-style functions as an owner would: add bookmarks, let the
 * event loop run, then check the covers shown. Additions and removals reach the view only on a
 * posted reload, so the tests call SettlePostedEvents between a change and the checks on it. What
 * the strip tells its owner comes back through three callbacks that append lines to one log, which
 * makes both content and order comparable. The fixture makes a new view and delegate before a test
 * and gives them up after it. The picture tests also wait for pool threads, whose thumbnails
 * replace the first icons later.
 */
#include "VarnlodeKit/VLCoverFlow.h"

#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// What the strip told its owner.
struct Heard {
    // One line per call, in the order the calls came, such as "selected 3" and then "opened 3".
    // Tests clear it before a step whose calls they want to see alone.
    std::vector<std::string> log;
};

// The data pointer is the one handed over at creation; the cast is unchecked, so it has to point
// to a Heard.
void Selected(void* data, UInt32 id) {
    static_cast<Heard*>(data)->log.push_back("selected " + std::to_string(id));
}
void Opened(void* data, UInt32 id) {
    static_cast<Heard*>(data)->log.push_back("opened " + std::to_string(id));
}
// The pasteboard is ignored here: the log only shows which covers were asked to write themselves,
// and in which order.
void Written(void* data, UInt32 id, PasteboardRef) {
    static_cast<Heard*>(data)->log.push_back("written " + std::to_string(id));
}
// Filled by position, so the three functions must stand in the order of the struct's members.
const CoverFlowItemCallbacks kCallbacks{Selected, Opened, Written};

// Returns a dictionary the caller owns and must release. An empty title or URL leaves its key out
// instead of storing an empty string, which is how the tests make untitled bookmarks.
CFDictionaryRef Bookmark(const std::string& title, const std::string& url, const char* code = nullptr) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    // The dictionary was made with the CFType callbacks and so retains the value; releasing it
    // here leaves the dictionary as its only holder.
    auto put = [&](CFStringRef key, const std::string& text) {
        CFStringRef value = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        CFDictionarySetValue(made, key, value);
        CFRelease(value);
    };
    if (!title.empty())
        put(CFSTR("Title"), title);
    if (!url.empty())
        put(CFSTR("URL"), url);
    // Tested for null and not for emptiness: an empty code would be stored, unlike an empty title.
    if (code != nullptr)
        put(CFSTR("BookmarkCode"), code);
    return made;
}

// A file URL of the path, escaped (the tests' folders hold a blank).
std::string FileURL(const std::string& path) {
    // FullyEncoded turns the blank of "covers without a theme" into %20, so the text is a valid
    // URL for the bookmark.
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

// Null text gives an empty string, because the buffer starts zeroed and is then left alone. There
// is room for 1023 bytes and the closing zero.
std::string Utf8(CFStringRef text) {
    char buffer[1024] = {};
    if (text != nullptr)
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// Holds one strip and the log it reports to. The order is fixed: create, use, invalidate, destroy,
// and then run whatever is still posted.
class CoverFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UseTestAppearance();
        // Theme settings belong to the whole process and are made once for the suite, so a test
        // that changes them has to put them back itself.
        QIcon::setThemeSearchPaths({"/usr/share/icons"});
        QIcon::setFallbackThemeName("hicolor");
        QIcon::setThemeName("Adwaita");
    }
    void SetUp() override {
        UseTestAppearance();
        // The address of heard comes back as the data argument of the callbacks, so heard has to
        // outlive the strip. As a member of the fixture it does, since TearDown runs before
        // members are destroyed.
        VLCoverFlowCreateView(&kCallbacks, &heard, &view, &delegate);
        ASSERT_NE(view, nullptr);
        ASSERT_NE(delegate, nullptr);
        // A fixed size keeps the geometry the same from run to run; the click beside the front
        // cover and the picture sizes build on it.
        view->resize(720, 300);
    }
    void TearDown() override {
        // Invalidating first calls off a pending reload before the view goes. Both calls run with
        // null pointers after a test that has given up the strip itself.
        VLCoverFlowInvalidate(view, delegate);
        VLCoverFlowDestroyView(view, delegate);
        SettlePostedEvents();
        // The application palette outlives a test that changed it, as Screenshots does, and would
        // colour the next one.
        UseTestAppearance();
    }
    // Releases its own reference once the item is handed over. It doesn't settle events, so the
    // cover isn't shown yet when this returns.
    void Add(UInt32 id, const std::string& title, const std::string& url = "", const char* code = nullptr) {
        CFDictionaryRef bookmark = Bookmark(title, url, code);
        VLCoverFlowAddItem(view, delegate, id, bookmark);
        CFRelease(bookmark);
    }
    // Titles in display order, not in the order of adding; a cover without a title gives an empty
    // string.
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        for (const VLCoverFlowItemPtr& item : view->Covers())
            out.push_back(Utf8(item->title));
        return out;
    }
    // Until the strip stands still (at most two seconds).
    void Settle() {
        // Posted events run first, because a reload still waiting could start a movement after the
        // check. A strip still moving after two seconds ends the wait without a failure.
        QElapsedTimer clock;
        clock.start();
        SettlePostedEvents();
        while (view->IsAnimating() && clock.elapsed() < 2000)
            QTest::qWait(20);
    }

    // gtest builds a new fixture object for each test, so the log starts empty.
    Heard heard;
    VLCoverFlowView* view = nullptr;
    VLCoverFlowDelegate* delegate = nullptr;
};

// The order expected ignores case and reads digits as numbers: 9 comes before 10. Plain byte order
// would give "A", "a10", "a9", "b".
TEST_F(CoverFlow, CoversSortByTitleAndABurstOfChangesReloadsOnce) {
    Add(1, "b");
    Add(2, "A");
    Add(3, "a10");
    Add(4, "a9");
    EXPECT_EQ(view->Count(), 0) << "nothing shown before the event loop runs";
    SettlePostedEvents();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "a9", "a10", "b"}));
    EXPECT_EQ(view->ReloadCount(), 1);

    // A hundred additions and one removal fall into a single reload: the count of reloads goes
    // from 1 to 2, and 4 + 100 - 1 leaves 103 covers.
    for (UInt32 i = 100; i < 200; i++)
        Add(i, "item " + std::to_string(i));
    VLCoverFlowRemoveItem(view, delegate, 1);
    SettlePostedEvents();
    EXPECT_EQ(view->ReloadCount(), 2);
    EXPECT_EQ(view->Count(), 103);

    // A cover without a bookmark has no title; the title otherwise falls
    // back to the URL's last component, then its host.
    Add(7, "", "ftp://example.com/pub/readme.txt");
    // The path is a bare slash with no last component, so the host has to serve as the title.
    Add(8, "", "sftp://files.example.org/");
    VLCoverFlowAddItem(view, delegate, 9, nullptr);
    SettlePostedEvents();
    std::vector<std::string> titles = Titles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "readme.txt"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "files.example.org"), titles.end());
    EXPECT_EQ(titles.front(), "") << "no title sorts first";

    // Once a pending reload was called off, an addition is kept but the
    // strip never reloads.
    int reloads = view->ReloadCount();
    Add(10, "late");
    VLCoverFlowInvalidate(view, delegate);
    Add(11, "later");
    SettlePostedEvents();
    EXPECT_EQ(view->ReloadCount(), reloads);
    // The delegate's list grows at once while the view stays as it was: 103 + 3 covers are shown,
    // and the list holds two more, 108.
    EXPECT_EQ(delegate->Items().size(), size_t(view->Count() + 2));
}

// Two items share the identifier 2, which shows which of them a selection or a removal picks.
TEST_F(CoverFlow, SelectionByIdentifierKeysClicksAndDrags) {
    Add(1, "one");
    Add(2, "two");
    Add(3, "three");
    Add(2, "a twin of two");
    // Selected before the strip shows it: it comes to the front on reload.
    VLCoverFlowSelectItemWithIdentifier(view, delegate, 3);
    SettlePostedEvents();
    ASSERT_EQ(Titles(), (std::vector<std::string>{"a twin of two", "one", "three", "two"}));
    EXPECT_EQ(view->SelectedIndex(), 2);

    struct Case {
        UInt32 id;
        int index;
    } cases[] = {
        {1, 1},
        {2, 0} /* the first of two in display order */,
        {99, 0} /* absent: nothing moves */,
    };
    // The cases build on each other: 99 expects index 0 only because the case before it moved the
    // selection there.
    for (const Case& c : cases) {
        VLCoverFlowSelectItemWithIdentifier(view, delegate, c.id);
        EXPECT_EQ(view->SelectedIndex(), c.index) << c.id;
    }
    EXPECT_TRUE(heard.log.empty()) << "selections from the owner are not told back";
    VLCoverFlowRemoveItem(view, delegate, 99);
    // Only one of the two items with identifier 2 goes, the first in display order: the twin
    // leaves and "two" stays.
    VLCoverFlowRemoveItem(view, delegate, 2);
    SettlePostedEvents();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"one", "three", "two"}));

    view->show();
    view->setFocus();
    // Starts at "one", silently. Right then reaches "three" (3), End reaches "two" (2), the second
    // Right adds no line, and Return opens 2.
    VLCoverFlowSelectItemWithIdentifier(view, delegate, 1);
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_End);
    QTest::keyClick(view, Qt::Key_Right); // at the end: nothing
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(heard.log, (std::vector<std::string>{"selected 3", "selected 2", "opened 2"}));
    Settle();

    // A click on a side cover selects it; a double click on the front one
    // opens it.
    heard.log.clear();
    QRectF front = view->FrontCoverRect();
    // "two" stands in front as the last cover, so a point 20 pixels left of its edge falls on its
    // neighbour "three".
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(int(front.left()) - 20, int(front.center().y())));
    EXPECT_EQ(heard.log, std::vector<std::string>{"selected 3"});
    Settle();
    // Read again, because another cover has come to the front since the first rectangle was taken.
    front = view->FrontCoverRect();
    QTest::mouseDClick(view, Qt::LeftButton, {}, front.center().toPoint());
    EXPECT_EQ(heard.log.back(), "opened 3");

    // Dragging writes each cover to the drag's pasteboard, in display order.
    heard.log.clear();
    PasteboardRef pasteboard = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &pasteboard), noErr);
    // Indexes 2 and 0 are "two" and "one", written as 1 and then 2 because display order wins over
    // the order asked. Index 7 is past the last cover and writes nothing, yet the result is 3.
    EXPECT_EQ(delegate->WriteItems({2, 0, 7}, pasteboard), 3);
    EXPECT_EQ(heard.log, (std::vector<std::string>{"written 1", "written 2"}));
    CFRelease(pasteboard);
}

TEST_F(CoverFlow, WithoutAnIconThemeCoversShowTheBundlesPicturesAsTheListsDo) {
    // A desktop without an icon theme (openbox and no platform theme).
    const QString theme = QIcon::themeName(), fallback = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths();
    // Cleared before the first Add, so that the covers find no theme when their pictures are
    // chosen.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackThemeName(QString());
    QIcon::setThemeName(QString());
    const std::string folder = vltest::MakeTempFolder("covers without a theme");
    std::filesystem::create_directories(folder + "/sub");
    Add(1, "local folder", FileURL(folder + "/sub"));
    Add(2, "server", "ftp://example.com/pub/", "FLD");
    Add(3, "paper", "ftp://example.com/pub/paper.pdf", "FDN");
    SettlePostedEvents();
    view->show();
    view->repaint();
    // Lets the pool threads finish, for up to ten seconds; the settling after it delivers to the
    // covers what they made.
    QThreadPool::globalInstance()->waitForDone(10000);
    SettlePostedEvents();
    const QString dir = QString::fromUtf8(getenv("VARNLODE_BUILD_DIR")) + "/screenshots";
    QDir().mkpath(dir);
    view->grab().save(dir + "/cover-flow-no-icon-theme.png", "PNG");
    // Draws the bundled file through QIcon at 256 pixels, so the result can be compared with a
    // cover's picture pixel by pixel.
    auto bundle = [](const char* name) {
        const std::string path = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources/" + name;
        return QIcon(QString::fromStdString(path)).pixmap(256, 256).toImage();
    };
    std::map<std::string, QImage> pictures;
    for (const VLCoverFlowItemPtr& item : view->Covers())
        pictures[Utf8(item->title)] = item->image;
    // Put back before the first ASSERT, which leaves the test at once when it fails and would
    // leave later tests without a theme.
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(fallback);
    QIcon::setThemeName(theme);
    const QImage folderPicture = bundle("GenericFolder.svg"), documentPicture = bundle("GenericDocument.svg");
    ASSERT_FALSE(folderPicture.isNull());
    EXPECT_EQ(pictures["local folder"], folderPicture);
    // Neither remote item can be looked into: the one with code FLD gets the folder's picture, the
    // one with FDN the document's.
    EXPECT_EQ(pictures["server"], folderPicture);
    EXPECT_EQ(pictures["paper"], documentPicture);
}

TEST_F(CoverFlow, PicturesComeFromTheFileTheListingOrTheExtension) {
    std::string folder = vltest::MakeTempFolder("covers");
    // 640 x 480 scaled to fit 256 a side is 256 x 192. No square icon has that shape, so the wait
    // below can tell the thumbnail from the icon it replaces.
    QImage photo(640, 480, QImage::Format_RGB32);
    photo.fill(QColor(200, 40, 40));
    ASSERT_TRUE(photo.save(QString::fromStdString(folder + "/red.png")));
    // Starts like a PNG but continues with plain text, so reading it as a picture fails.
    vltest::WriteWholeFile(folder + "/broken.png", "\x89PNG\r\n\x1a\n not really");
    // A PNG whose header claims 20,000 x 20,000 pixels: never decoded.
    vltest::WriteWholeFile(folder + "/huge.png",
                           std::string("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00"
                                       "\x00\x4E\x20\x00\x00\x4E\x20\x08\x02\x00\x00\x00\x6C\x12\xD1\x6E",
                                       33));

    Add(1, "red", FileURL(folder + "/red.png"));
    Add(2, "broken", FileURL(folder + "/broken.png"));
    Add(3, "huge", FileURL(folder + "/huge.png"));
    Add(4, "server", "ftp://example.com/pub/", "FLD");
    Add(5, "paper", "ftp://example.com/pub/paper.pdf", "FDN");
    SettlePostedEvents();
    view->show();

    // An unknown title gives a null image, whose size doesn't match the one waited for either.
    auto picture = [&](const char* title) -> QImage {
        for (const VLCoverFlowItemPtr& item : view->Covers())
            if (Utf8(item->title) == title)
                return item->image;
        return QImage();
    };
    // A drawing asks every cover for its picture; the thumbnail replaces the
    // icon whenever a pool thread has made it, so the test waits for the
    // picture itself (a loaded machine may take its time).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round asks for pictures by drawing, gives the pool 100 ms, and lets posted results
    // arrive. After 30 seconds the loop gives up, and the size check below reports it.
    do {
        view->repaint();
        QThreadPool::globalInstance()->waitForDone(100);
        SettlePostedEvents();
    } while (picture("red").size() != QSize(256, 192) && std::chrono::steady_clock::now() < deadline);
    QImage red = picture("red");
    ASSERT_FALSE(red.isNull());
    EXPECT_EQ(red.size(), QSize(256, 192)) << "a thumbnail at most 256 a side";
    EXPECT_EQ(red.pixelColor(128, 96), QColor(200, 40, 40));
    // A picture that cannot be read, or is too large to, shows the icon of
    // its kind; a listing the folder's; a remote file its extension's.
    QImage broken = picture("broken"), folderIcon = QIcon::fromTheme("folder").pixmap(256, 256).toImage();
    ASSERT_FALSE(broken.isNull());
    // Square, as an icon is; the huge file must then show exactly the same one.
    EXPECT_EQ(broken.width(), broken.height());
    EXPECT_EQ(picture("huge"), broken);
    EXPECT_EQ(picture("server"), folderIcon);
    EXPECT_FALSE(picture("paper").isNull());
    // Differs from both the folder's icon and the picture file's, so the extension must have had a
    // say.
    EXPECT_NE(picture("paper"), folderIcon);
    EXPECT_NE(picture("paper"), broken);
    for (const VLCoverFlowItemPtr& item : view->Covers()) {
        if (Utf8(item->title) == "paper") {
            // The subtitle is the path of the URL, without scheme and host.
            EXPECT_EQ(Utf8(item->subtitle), "/pub/paper.pdf");
        }
    }
}

TEST_F(CoverFlow, NothingReachesTheOwnerOnceTheStripIsGivenUp) {
    Add(1, "one");
    Add(2, "two");
    SettlePostedEvents();
    // A host keeps the strip after its owner gave it up.
    QWidget host;
    view->setParent(&host);
    host.show();
    // Turns null if the view is deleted, which is how the ASSERT below knows that the strip
    // outlived being given up.
    QPointer<VLCoverFlowView> strip(view);
    VLCoverFlowDestroyView(view, delegate);
    // Cleared so that TearDown doesn't give up the same strip a second time.
    view = nullptr;
    delegate = nullptr;
    ASSERT_NE(strip, nullptr);
    // These keys would report a selection and an opening on a strip that still had its owner.
    QTest::keyClick(strip, Qt::Key_Right);
    QTest::keyClick(strip, Qt::Key_Return);
    strip->repaint();
    EXPECT_TRUE(heard.log.empty());
}

// Pictures for a person to look at: covers of a folder moving mid-way, in
// the light and dark palettes and at a pixel ratio of 2.
TEST_F(CoverFlow, Screenshots) {
    std::string folder = vltest::MakeTempFolder("cover-pictures");
    const QColor colours[] = {QColor(220, 60, 50), QColor(40, 140, 220), QColor(60, 170, 90),
                              QColor(240, 180, 40)};
    for (int i = 0; i < 4; i++) {
        // Heights run from 300 to 420 at a width of 400, so the covers go from landscape to
        // portrait.
        QImage image(400, 300 + i * 40, QImage::Format_RGB32);
        image.fill(colours[i]);
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.setFont(QFont("Sans", 60));
        painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i + 1));
        // Ends the painting before the image is saved.
        painter.end();
        image.save(QString::fromStdString(folder + "/photo" + std::to_string(i + 1) + ".png"));
        Add(UInt32(i + 1), "photo" + std::to_string(i + 1) + ".png",
            FileURL(folder + "/photo" + std::to_string(i + 1) + ".png"));
    }
    Add(10, "Documents", "ftp://example.com/pub/Documents/", "FLI");
    Add(11, "report.pdf", "ftp://example.com/pub/report.pdf", "FDN");
    Add(12, "a name long enough to be cut in the middle of the strip.tar.gz",
        "ftp://example.com/pub/a name long enough to be cut in the middle of the strip.tar.gz", "FDN");
    Add(13, "notes.txt", "ftp://example.com/pub/notes.txt", "FDN");
    SettlePostedEvents();
    view->show();
    view->repaint();
    QThreadPool::globalInstance()->waitForDone(10000);
    SettlePostedEvents();
    VLCoverFlowSelectItemWithIdentifier(view, delegate, 4);
    Settle();
    // Mid-way from the fourth photo to the pdf.
    VLCoverFlowSelectItemWithIdentifier(view, delegate, 11);
    // Short enough to catch the strip on its way: the check after it fails if the movement takes
    // less than about 50 ms.
    QTest::qWait(50);
    EXPECT_TRUE(view->IsAnimating());
    std::string light = SaveWidgetPicture(view, "cover-flow-light");
    ASSERT_FALSE(light.empty());
    Settle();
    EXPECT_FALSE(SaveWidgetPicture(view, "cover-flow-settled").empty());

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(50, 50, 54));
    dark.setColor(QPalette::Highlight, QColor(53, 132, 228));
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    QApplication::setPalette(dark);
    SettlePostedEvents();
    std::string darkPath = SaveWidgetPicture(view, "cover-flow-dark");
    ASSERT_FALSE(darkPath.empty());
    QImage a(QString::fromStdString(light)), b(QString::fromStdString(darkPath));
    // The pixel near the corner is background. A dark window of (45, 45, 48) has a lightness of
    // about 0.18, well under the 0.3 allowed.
    EXPECT_GT(a.pixelColor(5, 5).lightnessF(), 0.8);
    EXPECT_LT(b.pixelColor(5, 5).lightnessF(), 0.3);

    // Twice the pixels at a ratio of 2 keeps the logical size: 720 x 300 is drawn into 1440 x 600.
    QPixmap pixmap(view->size() * 2);
    pixmap.setDevicePixelRatio(2);
    view->render(&pixmap);
    // This call supplies the path; the picture it saved is then overwritten with the one drawn at
    // ratio 2.
    std::string path = SaveWidgetPicture(view, "cover-flow-ratio-2");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(pixmap.save(QString::fromStdString(path)));
    EXPECT_EQ(QImage(QString::fromStdString(path)).width(), view->width() * 2);
}

} // namespace
