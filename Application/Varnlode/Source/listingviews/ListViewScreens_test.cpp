// Pictures of a listing in the list view, saved under build/screenshots for
// a person to look at: the light and dark palettes, a pixel ratio of 2, a
// folder of 1,000 items and names too long for their column.
#include "listingviews/ListView.h"

#include "listingviews/ListingViewsTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScrollBar>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using lvtest::FileListDelegate;

// Mean lightness from 0 (black) to 1 (white), read from every second pixel both ways. QRect's
// bottom and right are inclusive, so a 3 by 3 area gives 4 samples. An empty area gives 0 rather
// than a division by zero.
double Lightness(const QImage& image, QRect area) {
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            sum += image.pixelColor(x, y).lightnessF();
            n++;
        }
    return n ? sum / n : 0;
}

// Each test calls Show with its own records, after SetUp has made an empty window. Show hands
// records and delegate to the fixture, which destroys them in TearDown.
class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lvtest::StartListingViews());
        UseTestAppearance();
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
        window = NewTestWindow(Rect{100, 100, 460, 820});
        SetWindowTitleWithCFString(window, CFSTR("pub on example.com"));
    }
    void TearDown() override {
        DisposeWindow(window);
        if (delegate != nullptr)
            delegate->Destroy();
        if (files != nullptr)
            files->Destroy();
        // The palette belongs to the whole application, so the dark one must be undone here or it
        // would colour the tests that follow.
        UseTestAppearance();
    }
    // Overwrites files and delegate without freeing the old ones. A test that calls it twice has
    // to remove the browser and destroy both first, as the one with a thousand items does.
    void Show(FileInfoCollection* records, bool openDocs = true) {
        files = records;
        delegate = new FileListDelegate(files);
        delegate->logging = false;
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        browser->AddItems(0, UInt32(top.size()), top.data());
        if (openDocs && delegate->Named("docs") != 0) {
            // The folder is opened before the selection is set, because guide.md has a row only
            // while docs is open. An id of 0 from Named means there is no such name.
            browser->OpenContainer(delegate->Named("docs"));
            DataBrowserItemID two[] = {delegate->Named("README"), delegate->Named("guide.md")};
            browser->SetSelection(2, two);
        }
        SettlePostedEvents();
    }
    // Adds a file and a folder inside /pub/docs, so the open folder has nested rows to draw. A
    // size of -1 goes with the folder.
    FileInfoCollection* Sample() {
        FileInfoCollection* records = lvtest::ParseLsListing(lvtest::SampleListing());
        records->AddFileInfo(lvtest::MakeInfo("guide.md", 4000, 7e8, false, "/pub/docs"));
        records->AddFileInfo(lvtest::MakeInfo("notes", -1, 7e8, true, "/pub/docs"));
        return records;
    }
    QTreeView* Tree() {
        return static_cast<QTreeView*>(
            ControlWidgetOf(static_cast<ListView*>(browser->GetImplementation())->GetDataBrowser()));
    }

    WindowRef window = nullptr;
    FileInfoCollection* files = nullptr;
    FileListDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
};

TEST_F(ScreensTest, LightAndDarkPalettes) {
    Show(Sample());
    std::string light = SaveWindowPicture(window, "list-view-light");
    ASSERT_FALSE(light.empty());
    QImage picture(QString::fromStdString(light));
    // Rows alternate as the style draws them: the first two rows' space at
    // the far right differs.
    QRect first = Tree()->visualRect(Tree()->model()->index(0, 3));
    QRect second = Tree()->visualRect(Tree()->model()->index(1, 3));
    // visualRect answers in the viewport's coordinates while the picture shows the whole window,
    // header included, so each rectangle has to be moved by this offset before a pixel is read.
    QPoint offset = Tree()->viewport()->mapTo(WindowWidgetOf(window), QPoint(0, 0));
    // Samples 3 pixels inside the cell's right edge, away from the text. For a cell 100 wide that
    // is the centre plus 47.
    QColor a = picture.pixelColor(first.translated(offset).center() + QPoint(first.width() / 2 - 3, 0));
    QColor b = picture.pixelColor(second.translated(offset).center() + QPoint(second.width() / 2 - 3, 0));
    EXPECT_NE(a, b);

    QApplication::setPalette(lvtest::DarkTestPalette());
    // The new palette reaches the widgets through events; without settling them the picture could
    // still show light rows.
    SettlePostedEvents();
    std::string dark = SaveWindowPicture(window, "list-view-dark");
    ASSERT_FALSE(dark.empty());
    QImage darkPicture(QString::fromStdString(dark));
    // The viewport's geometry is relative to the tree, so the tree's own place in the window is
    // added. The same rectangle serves both pictures, which makes the two lightness values
    // comparable.
    QRect rows =
        Tree()->viewport()->geometry().translated(Tree()->mapTo(WindowWidgetOf(window), QPoint(0, 0)));
    EXPECT_LT(Lightness(darkPicture, rows), 0.35);
    EXPECT_GT(Lightness(picture, rows), 0.65);
}

TEST_F(ScreensTest, PixelRatioTwo) {
    Show(Sample());
    QWidget* widget = WindowWidgetOf(window);
    std::string path = lvtest::SaveRatioTwoPicture(widget, "list-view-ratio-2");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(QImage(QString::fromStdString(path)).width(), widget->width() * 2);
}

TEST_F(ScreensTest, AThousandItemsAndLongNames) {
    FileInfoCollection* records = FileInfoCollection::New();
    // Every sixth item takes the empty ending and is made a folder with size -1. Item 5 is thus
    // the folder "file-5", and item 6 is "file-6.txt" with 6 * 1537 = 9222 bytes.
    const char* kinds[] = {".txt", ".jpg", ".pdf", ".tar.gz", ".html", ""};
    for (int i = 0; i < 1000; i++)
        records->AddFileInfo(lvtest::MakeInfo("file-" + std::to_string(i) + kinds[i % 6],
                                              i % 6 == 5 ? -1 : i * 1537, 7e8 + i * 3600.0, i % 6 == 5));
    Show(records, false);
    browser->SetSort(1026, kDataBrowserOrderDecreasing);
    EXPECT_TRUE(Tree()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(SaveWindowPicture(window, "list-view-1000-items").empty());
    browser->SetScrollPosition(0, 20000);
    EXPECT_FALSE(SaveWindowPicture(window, "list-view-1000-items-scrolled").empty());

    // The first set is taken down in the order browser, delegate, records, since each uses the
    // next. Show then stores the second set in the same fields, and TearDown frees that one.
    lvtest::RemoveBrowser(browser);
    delegate->Destroy();
    files->Destroy();
    records = FileInfoCollection::New();
    // Six names that strain a row: very long ones, one with a line break, one with bytes that
    // aren't valid UTF-8, and ones that change the direction of the text.
    records->AddFileInfo(lvtest::MakeInfo(std::string(200, 'L') + " the end.txt", 10, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("a name\nwith a line break.txt", 10, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("bad \xFF\xFE bytes.txt", 10, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("invoice\xE2\x80\xAEgpj.exe", 10, 7e8));
    records->AddFileInfo(
        lvtest::MakeInfo("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D.txt", 10, 7e8));
    records->AddFileInfo(lvtest::MakeInfo(std::string(40, 'w') + ".txt", 10, 7e8));
    Show(records, false);
    // Row 0 sets the measure for the other five, so the check doesn't depend on the font. A name
    // drawn over two lines would make its row taller and fail.
    int height = Tree()->visualRect(Tree()->model()->index(0, 0)).height();
    for (int r = 1; r < 6; r++)
        EXPECT_EQ(Tree()->visualRect(Tree()->model()->index(r, 0)).height(), height);
    EXPECT_FALSE(SaveWindowPicture(window, "list-view-long-names").empty());
}

} // namespace
