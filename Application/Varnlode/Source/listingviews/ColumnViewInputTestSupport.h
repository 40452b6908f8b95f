// Scaffolding of the column view's input tests: a listing of folders three
// deep shown in the column style in a window, the columns and their rows
// by name, selections set and read by name, keys typed into a column and
// the delegate's log of what it heard.
#pragma once

#include "HIToolbox/CGImage.h"
#include "listingviews/ColumnView.h"
#include "listingviews/ColumnViewInput.h"
#include "listingviews/ListingViewsTestSupport.h"

#include <QTest>

#include <set>
#include <string>
#include <vector>

namespace cvtest {

// Shows an in-memory tree of files in a column view and lets a test drive and read it by column
// number and row name instead of item id. SetUp needs the one-time registration to succeed; the
// test then calls Show, which fills the fixture's pointers that the other helpers rely on. Key and
// Type send Qt key events to a column's widget and settle the posted events, so what a test reads
// next reflects the keystroke. The outcome is read from the rows, the preview or the delegate's
// log.
inline bool RegisterOnce() {
    // The static local runs the registration once per process and keeps its result, so a failure
    // is reported to each later test as well.
    static const bool registered = [] {
        RegisterColumnViewCreator();
        return lvtest::StartListingViews();
    }();
    return registered;
}

// /pub: apple, banana, cherry, docs/ (guide, notes/ (deep/ (bottom)), readme),
// fig, grape; and more files when asked.
inline FileInfoCollection* SampleTree(int extraFiles = 0) {
    FileInfoCollection* files = FileInfoCollection::New();
    for (const char* name : {"apple", "banana", "cherry", "fig", "grape"})
        files->AddFileInfo(lvtest::MakeInfo(name, 1000, 7e8));
    // Added after the plain files, yet the column shows it between cherry and fig; tests go by the
    // shown order.
    files->AddFileInfo(lvtest::MakeInfo("docs", -1, 7e8, true));
    files->AddFileInfo(lvtest::MakeInfo("guide", 2000, 7e8, false, "/pub/docs"));
    files->AddFileInfo(lvtest::MakeInfo("readme", 3000, 7e8, false, "/pub/docs"));
    files->AddFileInfo(lvtest::MakeInfo("notes", -1, 7e8, true, "/pub/docs"));
    files->AddFileInfo(lvtest::MakeInfo("deep", -1, 7e8, true, "/pub/docs/notes"));
    files->AddFileInfo(lvtest::MakeInfo("bottom", 10, 7e8, false, "/pub/docs/notes/deep"));
    // Counting from 1000 keeps the numbers four digits wide, so the names sort as text in the
    // order they are added: zz1000, zz1001 and so on, up to 9000 files.
    for (int i = 0; i < extraFiles; i++)
        files->AddFileInfo(lvtest::MakeInfo("zz" + std::to_string(1000 + i), 10, 7e8));
    return files;
}

// A listing delegate that draws a simple preview and logs the preview's
// requests besides the browser's notices.
class ColumnDelegate : public lvtest::IconListDelegate {
public:
    using IconListDelegate::IconListDelegate;
    void DrawPreview(DataBrowserItemID item, CGContextRef context, const CGRect& bounds) override {
        CGContextSetRGBFillColor(context, 0.2, 0.4, 0.8, 1);
        // The same square as in PreviewHitTest; change both together. With bounds starting at
        // (200, 0) it covers x 220 to 348 and y 12 to 140.
        CGContextFillRect(context, CGRect{{bounds.origin.x + 20, bounds.origin.y + 12}, {128, 128}});
        (void)item;
    }
    // Sets the height alone; the width stays as the caller passed it.
    void GetPreviewSize(DataBrowserItemID, CGSize& size) override { size.height = previewHeight; }
    void GetPreviewOptimalSize(DataBrowserItemID, CGSize& size) override { size = CGSize{260, 152}; }
    Boolean PreviewHitTest(DataBrowserItemID, const HIPoint& point, const CGRect& bounds) override {
        return CGRectContainsPoint(CGRect{{bounds.origin.x + 20, bounds.origin.y + 12}, {128, 128}}, point);
    }
    // A 32-point square, 10 points up and left of the pointer.
    OSStatus CopyPreviewDragImage(DataBrowserItemID item, CGImageRef& image, const CGRect&, const HIPoint&,
                                  HIPoint& offset) override {
        // Logged before anything can fail, so the request shows in the log even when no image
        // comes of it.
        Log("drag image " + N(item));
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        CGContextRef c = CGBitmapContextCreate(nullptr, 32, 32, 8, 0, space, kCGImageAlphaPremultipliedLast);
        // The context holds its own reference to the colour space, so releasing it here covers the
        // failure return below too.
        CGColorSpaceRelease(space);
        if (c == nullptr)
            return -8100002;
        CGContextSetRGBFillColor(c, 0.2, 0.4, 0.8, 1);
        CGContextFillRect(c, CGRect{{0, 0}, {32, 32}});
        // A Create call: the reference passes to the caller, who must release the image.
        image = CGBitmapContextCreateImage(c);
        CGContextRelease(c);
        offset = HIPoint{-10, -10};
        return image != nullptr ? noErr : -8100002;
    }
    Boolean AreDragFlavorsAcceptable(DragRef) override { return true; }
    void OpenPreviewInfo(DataBrowserItemID item) override { Log("info " + N(item)); }
    void DoReturnKey(DataBrowserItemID item, UInt32) override { Log("return " + N(item)); }
    CGFloat previewHeight = 300;
};

class ColumnFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterOnce());
        UseTestAppearance();
        // A null value removes the key, so nothing stored by an earlier run is read back.
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
    }
    // Runs even when SetUp or Show stopped early, hence the null checks. A test that destroys
    // these objects itself must null or replace the pointers, or they would be destroyed twice.
    void TearDown() override {
        if (window != nullptr)
            DisposeWindow(window);
        if (delegate != nullptr)
            delegate->Destroy();
        if (files != nullptr)
            files->Destroy();
        UseTestAppearance();
    }
    void Show(FileInfoCollection* records, short width = 900, short height = 420) {
        // Kept before any assertion, so TearDown destroys the records even if Show fails.
        files = records;
        // Rect runs top, left, bottom, right: the default size gives 100, 100, 520, 1000.
        window = NewTestWindow(Rect{100, 100, short(100 + height), short(100 + width)});
        delegate = new ColumnDelegate(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        browser->SetViewStyle(kColumnViewStyle);
        // Fetched only after the style is set; the cast then proves that the column style is
        // really in use.
        view = dynamic_cast<ColumnView*>(browser->GetImplementation());
        ASSERT_NE(view, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        ASSERT_EQ(browser->AddItems(0, UInt32(top.size()), top.data()), noErr);
        SettlePostedEvents();
        // Drops what was logged while the items were loaded, so a test sees just the notices its
        // own actions cause.
        delegate->log.clear();
    }
    ColumnViewColumn* Column(SInt32 i) { return view->ColumnAt(i); }
    std::vector<std::string> RowNames(SInt32 column) {
        std::vector<std::string> names;
        ColumnViewColumn* c = Column(column);
        // Rows count from 1. A column that does not exist gives an empty list.
        for (SInt32 i = 1; c != nullptr && i <= c->CountItems(); i++)
            names.push_back(delegate->At(c->RowAt(i)->item)->name);
        return names;
    }
    SInt32 IndexOf(SInt32 column, const std::string& name) {
        std::vector<std::string> names = RowNames(column);
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name)
                return SInt32(i + 1);
        // Zero means no such row, as real indexes start at 1; in the sample tree's first column
        // docs is 4.
        return 0;
    }
    std::vector<std::string> Selected(SInt32 column = 1) {
        std::vector<std::string> names;
        ColumnViewColumn* c = Column(column);
        for (SInt32 i = 1; c != nullptr && i <= c->CountItems(); i++)
            if (ColumnRowIsSelected(c->RowAt(i)))
                names.push_back(delegate->At(c->RowAt(i)->item)->name);
        return names;
    }
    // Exactly these rows selected, told to nobody.
    void SetSelected(SInt32 column, const std::set<std::string>& names) {
        // The column must exist here. Names matching no row are passed over silently, and an empty
        // set clears the selection.
        ColumnViewColumn* c = Column(column);
        for (SInt32 i = 1; i <= c->CountItems(); i++)
            SetColumnRowSelected(c->RowAt(i), names.count(delegate->At(c->RowAt(i)->item)->name) > 0);
    }
    std::string PreviewName() {
        // No preview and a preview without an item both read as an empty name.
        DataBrowserItemID item = view->GetPreview() != nullptr ? view->GetPreview()->GetItem() : 0;
        return item != 0 ? delegate->At(item)->name : std::string();
    }
    QWidget* WidgetOf(SInt32 column) { return ControlWidgetOf(Column(column)->GetView()); }
    void Focus(SInt32 column) {
        ASSERT_EQ(SetKeyboardFocus(window, Column(column)->GetView(), kColumnFocusPart), noErr);
        SettlePostedEvents();
    }
    void Key(SInt32 column, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The column argument picks the widget, not the keyboard focus. Qt's Control modifier
        // reaches the column as cmdKey.
        QTest::keyClick(WidgetOf(column), key, mods);
        SettlePostedEvents();
    }
    void Type(SInt32 column, const char* text) {
        // One key click per character, so "ch" reaches type-select as two keystrokes that it
        // joins.
        QTest::keyClicks(WidgetOf(column), text);
        SettlePostedEvents();
    }
    // The centre of a row in its column's widget.
    QPoint RowPoint(SInt32 column, SInt32 index) {
        // Only the height is halved; across, the point lies 40 in from the row's left edge. A row
        // at (0, 36) that is 18 high gives (40, 45).
        HIRect r = Column(column)->GetRowRect(index);
        return QPoint(int(r.origin.x + 40), int(r.origin.y + r.size.height / 2));
    }

    WindowRef window = nullptr;
    FileInfoCollection* files = nullptr;
    ColumnDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    ColumnView* view = nullptr;
};

} // namespace cvtest
