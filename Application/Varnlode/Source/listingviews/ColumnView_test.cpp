#include "listingviews/ColumnView.h"

#include "CarbonCore/MemoryManager.h"
#include "listingviews/ListingViewsTestSupport.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// A listing pane's delegate in the column style: a folder that opens adds
// the items the server has in it (those not hidden yet).
class ColumnDelegate : public lvtest::IconListDelegate {
public:
    using IconListDelegate::IconListDelegate;
    void ContainerOpened(DataBrowserItemID container) override {
        Log("opened " + NameOf(container));
        std::vector<DataBrowserItemID> kids = Listed(container);
        if (browser != nullptr && !kids.empty())
            browser->AddItems(container, UInt32(kids.size()), kids.data());
    }
    void ItemRemoved(DataBrowserItemID item) override { Log("removed " + NameOf(item)); }
    void ContainerClosed(DataBrowserItemID container) override { Log("closed " + NameOf(container)); }
    Boolean AreDragFlavorsAcceptable(DragRef) override { return true; }
    Boolean ContextualMenu(MenuRef&) override {
        Log("menu");
        return false;
    }
    std::vector<DataBrowserItemID> Listed(DataBrowserItemID container) const {
        std::vector<DataBrowserItemID> kids;
        for (DataBrowserItemID k : ChildrenOf(container))
            if (hidden.count(At(k)->name) == 0)
                kids.push_back(k);
        return kids;
    }
    std::string NameOf(DataBrowserItemID item) const { return At(item) != nullptr ? At(item)->name : "0"; }
    std::set<std::string> hidden;
};

bool RegisterOnce() {
    static const bool registered = [] {
        RegisterColumnViewCreator();
        return lvtest::StartListingViews();
    }();
    return registered;
}

// A top folder with two folders, a deep path and a few files.
FileInfoCollection* Sample() {
    FileInfoCollection* r = FileInfoCollection::New();
    auto add = [r](const std::string& name, bool folder, const std::string& in) {
        r->AddFileInfo(lvtest::MakeInfo(name, folder ? 4096 : 1000, 7e8, folder, in));
    };
    add("docs", true, "/pub");
    add("Pictures", true, "/pub");
    add("README", false, "/pub");
    add("photo10.jpg", false, "/pub");
    add("photo9.jpg", false, "/pub");
    add("Zebra.txt", false, "/pub");
    add("new.txt", false, "/pub");
    add("guide.pdf", false, "/pub/docs");
    add("api", true, "/pub/docs");
    add("notes.txt", false, "/pub/docs");
    add("draft.txt", false, "/pub/docs");
    add("index.html", false, "/pub/docs/api");
    add("v2", true, "/pub/docs/api");
    add("changes.txt", false, "/pub/docs/api/v2");
    add("beach.jpg", false, "/pub/Pictures");
    add("sunset.png", false, "/pub/Pictures");
    return r;
}

class ColumnViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterOnce());
        UseTestAppearance();
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
    }
    void TearDown() override {
        if (window != nullptr)
            DisposeWindow(window);
        if (delegate != nullptr)
            delegate->Destroy();
        if (files != nullptr)
            files->Destroy();
        UseTestAppearance();
    }
    // The records shown in columns, in a window of that size whose content
    // starts at the screen's origin.
    void Show(FileInfoCollection* records, std::set<std::string> hidden = {}, short width = 900,
              short height = 300) {
        files = records;
        window = NewTestWindow(Rect{0, 0, height, width});
        SetWindowTitleWithCFString(window, CFSTR("pub on example.com"));
        delegate = new ColumnDelegate(files);
        delegate->hidden = std::move(hidden);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        browser->SetViewStyle(kColumnViewStyle);
        view = dynamic_cast<ColumnView*>(browser->GetImplementation());
        ASSERT_NE(view, nullptr);
        std::vector<DataBrowserItemID> top = delegate->Listed(0);
        ASSERT_EQ(browser->AddItems(0, UInt32(top.size()), top.data()), noErr);
        SettlePostedEvents();
        delegate->log.clear();
    }
    DataBrowserItemID Item(const std::string& name) { return delegate->Named(name); }
    ColumnViewColumn* Column(SInt32 index) { return view->ColumnAt(index); }
    ColumnRow* RowOf(const std::string& name) {
        SInt32 index = 0;
        ColumnRow* row = nullptr;
        return view->FindItemRow(Item(name), index, row) ? row : nullptr;
    }
    ColumnViewColumn* ColumnListing(const std::string& name) {
        SInt32 index = 0;
        ColumnViewColumn* column = nullptr;
        return view->FindColumnOfContainer(delegate->GetParent(Item(name)), index, column) ? column : nullptr;
    }
    // What a click on a folder's row does once it is the only selection: the
    // row is marked open and the column view shows its contents next.
    void Open(const std::string& name, bool select = false) {
        ColumnViewColumn* column = ColumnListing(name);
        ASSERT_NE(column, nullptr) << name;
        ColumnRow* row = RowOf(name);
        ASSERT_NE(row, nullptr) << name;
        for (SInt32 i = 1; i <= column->CountItems(); i++)
            SetColumnRowOpen(column->RowAt(i), false);
        if (select && column->SelectRow(row))
            column->SelectionDidChange();
        SetColumnRowOpen(row, true);
        view->OpenColumn(column, Item(name));
    }
    // Each column's names top to bottom: "*" before a selected row, ">"
    // after an open one.
    std::vector<std::string> Columns() {
        std::vector<std::string> out;
        for (SInt32 c = 1; c <= view->CountColumns(); c++) {
            std::string text;
            ColumnViewColumn* column = Column(c);
            for (SInt32 i = 1; i <= column->CountItems(); i++) {
                ColumnRow* row = column->RowAt(i);
                text += (i > 1 ? " " : "") + std::string(ColumnRowIsSelected(row) ? "*" : "") +
                        delegate->NameOf(row->item) + (ColumnRowIsOpen(row) ? ">" : "");
            }
            out.push_back(text);
        }
        return out;
    }
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        for (const std::string& line : delegate->log)
            if (line != "items changed" && line != "selection changed")
                out.push_back(line);
        return out;
    }
    HIRect FrameOf(MyHIViewBase* pane) {
        HIRect frame{};
        pane->GetFrame(frame);
        return frame;
    }
    void Resize(short width) {
        Rect bounds{0, 0, 300, width};
        ASSERT_EQ(SetWindowBounds(window, kWindowContentRgn, &bounds), noErr);
        SettlePostedEvents();
    }
    void Select(const std::string& name) {
        ColumnViewColumn* column = ColumnListing(name);
        ASSERT_NE(column, nullptr);
        if (column->SelectRow(RowOf(name)))
            column->SelectionDidChange();
    }

    WindowRef window = nullptr;
    FileInfoCollection* files = nullptr;
    ColumnDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    ColumnView* view = nullptr;
};

const std::string kRoot = "docs photo9.jpg photo10.jpg Pictures README Zebra.txt";

TEST_F(ColumnViewTest, EachOpenedFolderAddsAColumnAndOpeningElsewhereCutsTheChainFirst) {
    Show(Sample(), {"new.txt", "draft.txt"});
    // One column of the top folder by name (case ignored, digits by value),
    // the preview beside it, both 200 points wide.
    EXPECT_EQ(Columns(), std::vector<std::string>{kRoot});
    float s = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    HIRect first = FrameOf(Column(1)), preview = FrameOf(view->GetPreview());
    EXPECT_EQ(first.origin.x, 0);
    EXPECT_EQ(first.size.width, 200);
    EXPECT_EQ(first.size.height, FrameOf(view).size.height - s);
    EXPECT_EQ(preview.origin.x, 200);
    EXPECT_EQ(preview.size.width, 200);
    EXPECT_EQ(GetControl32BitMaximum(view->GetScrollBar()), 0);

    Open("docs");
    Open("api");
    EXPECT_EQ(Columns(), (std::vector<std::string>{"docs> photo9.jpg photo10.jpg Pictures README Zebra.txt",
                                                   "api> guide.pdf notes.txt", "index.html v2"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{"opened docs", "opened api"}));
    EXPECT_EQ(FrameOf(Column(3)).origin.x, 400);
    EXPECT_EQ(FrameOf(view->GetPreview()).origin.x, 600);
    EXPECT_EQ(browser->CountItems(), 6u + 3u + 2u);
    EXPECT_EQ(browser->GetColumnPathLength(), 3u);

    // Pictures opened in column 1: the columns right of it go last first,
    // each emptied, before the delegate hears of the new folder.
    delegate->log.clear();
    Open("Pictures");
    EXPECT_EQ(Columns(), (std::vector<std::string>{"docs photo9.jpg photo10.jpg Pictures> README Zebra.txt",
                                                   "beach.jpg sunset.png"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{"removed index.html", "removed v2", "removed api",
                                               "removed guide.pdf", "removed notes.txt", "opened Pictures"}));
    Handle path = nullptr;
    UInt32 count = 0;
    ASSERT_EQ(browser->GetColumnPath(path, count), noErr);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(GetItemIDAt(*path, 1), 0u);
    EXPECT_EQ(GetItemIDAt(*path, 2), Item("Pictures"));
    DisposeHandle(path);

    // Closing after the last column takes nothing away but lays out again.
    view->CloseColumnsAfter(Column(2));
    EXPECT_EQ(view->CountColumns(), 2);
    view->CloseColumnsAfter(Column(1));
    EXPECT_EQ(view->CountColumns(), 1);
    EXPECT_EQ(FrameOf(view->GetPreview()).origin.x, 200);
}

// What each column shows as the server's folders change under it.
TEST_F(ColumnViewTest, ColumnsFollowAddsRemovesMovesAndRenames) {
    Show(Sample(), {"new.txt", "draft.txt"});
    Open("docs");
    delegate->log.clear();
    auto id = [this](const char* name) { return Item(name); };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> columns;
        std::vector<std::string> log;
    } cases[] = {
        {"an item added to the top folder is sorted in",
         [&] {
             DataBrowserItemID item = id("new.txt");
             EXPECT_EQ(browser->AddItems(0, 1, &item), noErr);
         },
         {"docs> new.txt photo9.jpg photo10.jpg Pictures README Zebra.txt", "api guide.pdf notes.txt"},
         {}},
        {"an item added to an open folder appears in its column",
         [&] {
             DataBrowserItemID item = id("draft.txt");
             EXPECT_EQ(browser->AddItems(id("docs"), 1, &item), noErr);
         },
         {"docs> new.txt photo9.jpg photo10.jpg Pictures README Zebra.txt",
          "api draft.txt guide.pdf notes.txt"},
         {}},
        {"an item of a folder no column shows is refused",
         [&] {
             DataBrowserItemID item = id("beach.jpg");
             EXPECT_EQ(browser->AddItems(id("Pictures"), 1, &item), errDataBrowserItemNotFound);
         },
         {"docs> new.txt photo9.jpg photo10.jpg Pictures README Zebra.txt",
          "api draft.txt guide.pdf notes.txt"},
         {}},
        {"a renamed item moves to its new place",
         [&] {
             delegate->entries[id("guide.pdf") - 1].name = "a-guide.pdf";
             DataBrowserItemID item = id("a-guide.pdf");
             browser->UpdateItems(id("docs"), kDataBrowserItemNoProperty, 1, &item);
         },
         {"docs> new.txt photo9.jpg photo10.jpg Pictures README Zebra.txt",
          "a-guide.pdf api draft.txt notes.txt"},
         {}},
        {"an item moved to the top folder leaves one column for the other",
         [&] {
             DataBrowserItemID item = id("notes.txt");
             browser->RemoveItems(id("docs"), 1, &item);
             delegate->entries[item - 1].parent = 0;
             EXPECT_EQ(browser->AddItems(0, 1, &item), noErr);
         },
         {"docs> new.txt notes.txt photo9.jpg photo10.jpg Pictures README Zebra.txt",
          "a-guide.pdf api draft.txt"},
         {"removed notes.txt"}},
        {"an item no column lists is not removed",
         [&] {
             DataBrowserItemID item = id("sunset.png");
             browser->RemoveItems(0, 1, &item);
         },
         {"docs> new.txt notes.txt photo9.jpg photo10.jpg Pictures README Zebra.txt",
          "a-guide.pdf api draft.txt"},
         {}},
        {"removing the open folder closes its column before anyone hears of it",
         [&] {
             DataBrowserItemID item = id("docs");
             browser->RemoveItems(0, 1, &item);
         },
         {"new.txt notes.txt photo9.jpg photo10.jpg Pictures README Zebra.txt"},
         {"removed a-guide.pdf", "removed api", "removed draft.txt", "removed docs"}},
    };
    for (const Case& c : cases) {
        delegate->log.clear();
        c.change();
        EXPECT_EQ(Columns(), c.columns) << c.what;
        EXPECT_EQ(Log(), c.log) << c.what;
    }
}

// A chain root -> docs -> api, as the browser sees it.
TEST_F(ColumnViewTest, BrowserOperationsAnswerThroughTheColumns) {
    Show(Sample(), {"new.txt", "draft.txt"});
    Open("docs", true);
    Open("api", true);
    // Right after a click on api: api selected and open, its column empty
    // of selection, so the keyboard stays in column 2.
    SInt32 index = 0;
    ColumnViewColumn* active = nullptr;
    view->GetActiveColumn(index, active);
    EXPECT_EQ(index, 2);
    DataBrowserItemID item = 0;
    EXPECT_TRUE(browser->GetFirstSelected(item));
    EXPECT_EQ(item, Item("api"));
    EXPECT_EQ(browser->GetTargetContainer(), Item("api"));

    // Then a file in the last column: the other columns' selections go.
    view->DeselectOtherColumns(Column(3));
    Select("index.html");
    EXPECT_EQ(Columns(), (std::vector<std::string>{"docs> photo9.jpg photo10.jpg Pictures README Zebra.txt",
                                                   "api> guide.pdf notes.txt", "*index.html v2"}));
    EXPECT_EQ(browser->CountSelected(), 1u);
    EXPECT_FALSE(browser->IsSelected(Item("docs")));
    EXPECT_TRUE(browser->IsContainerOpen(Item("docs")));
    EXPECT_TRUE(browser->IsContainerOpen(Item("api")));
    EXPECT_FALSE(browser->IsContainerOpen(Item("v2")));
    view->GetActiveColumn(index, active);
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(browser->GetFirstSelected(item));
    EXPECT_EQ(item, Item("index.html"));
    EXPECT_EQ(browser->GetTargetContainer(), Item("api"));
    EXPECT_EQ(browser->CountChildren(Item("docs")), 3u);
    EXPECT_EQ(browser->CountChildren(Item("v2")), 0u);
    EXPECT_TRUE(browser->ItemExists(Item("guide.pdf")));
    EXPECT_FALSE(browser->ItemExists(Item("beach.jpg")));

    std::vector<DataBrowserItemID> walked;
    auto collect = [](MyDataBrowser*, DataBrowserItemID item, void* context) {
        static_cast<std::vector<DataBrowserItemID>*>(context)->push_back(item);
    };
    browser->ForEachOpenContainer(collect, &walked);
    EXPECT_EQ(walked, (std::vector<DataBrowserItemID>{Item("docs"), Item("api")}));
    walked.clear();
    browser->ForEachDescendant(Item("docs"), collect, &walked);
    EXPECT_EQ(walked.size(), 5u);

    // Deselecting tells the delegate; with nothing selected in the last
    // column, the items come from the column before it.
    delegate->log.clear();
    browser->Deselect(Item("index.html"));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"deselected " + std::to_string(Item("index.html")),
                                                       "selection changed"}));
    Select("guide.pdf");
    Handle selected = NewHandle(0);
    UInt32 count = 0;
    browser->GetSelectedItems(selected, count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(GetItemIDAt(*selected, 1), Item("guide.pdf"));
    DisposeHandle(selected);

    // No scroll position or state is kept; the text size sets the rows.
    CFDictionaryRef state = view->CopyUserState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(state), 0);
    CFRelease(state);
    view->SetScrollPosition(100, 100);
    SInt32 left = -1, top = -1;
    view->GetScrollPosition(left, top);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    browser->SetTextSize(14);
    EXPECT_EQ(view->GetColumnRowHeight(), 22);
    EXPECT_EQ(view->GetRowIconSize(), 18);
    browser->SetTextSize(12);

    // Removing docs' children takes api's column and empties docs'.
    browser->RemoveChildren(Item("docs"));
    EXPECT_EQ(Columns(),
              (std::vector<std::string>{"docs> photo9.jpg photo10.jpg Pictures README Zebra.txt", ""}));
    browser->RemoveAll();
    EXPECT_EQ(Columns(), std::vector<std::string>{""});
    EXPECT_EQ(FrameOf(view->GetPreview()).origin.x, 200);

    // A column's best size: its rows' height, its widest name with the
    // icon, margins and scroll bar (and a triangle when it lists a folder),
    // at least 100 and at most 600 points wide.
    float s = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    HISize best{};
    ASSERT_EQ(Column(1)->GetOptimalBounds(best), noErr);
    EXPECT_EQ(best.width, 100);
    EXPECT_EQ(best.height, 0);
    std::vector<DataBrowserItemID> again = delegate->Listed(0);
    browser->AddItems(0, UInt32(again.size()), again.data());
    ASSERT_EQ(Column(1)->GetOptimalBounds(best), noErr);
    EXPECT_EQ(best.height, 6 * 20);
    EXPECT_GT(best.width, 16 + 12 + s + float(GetColumnViewImageSize(kColumnOpenTriangleImage).width));
    EXPECT_LT(best.width, 200);
    delegate->entries[Item("README") - 1].name = std::string(200, 'W');
    ASSERT_EQ(Column(1)->GetOptimalBounds(best), noErr);
    EXPECT_EQ(best.width, 600);

    // Another style takes the view's place; the columns go with it.
    browser->SetViewStyle(kListViewStyle);
    EXPECT_EQ(dynamic_cast<ColumnView*>(browser->GetImplementation()), nullptr);
}

// One column of 40 rows, 300 points high.
TEST_F(ColumnViewTest, RowsMapToPointsAndTheColumnScrollsThemIntoView) {
    FileInfoCollection* records = FileInfoCollection::New();
    for (int i = 1; i <= 40; i++)
        records->AddFileInfo(lvtest::MakeInfo("file" + std::to_string(i), 10, 7e8));
    Show(records);
    ColumnViewColumn* column = Column(1);
    ControlRef bar = column->scrollBar;
    HIRect frame = FrameOf(column);
    EXPECT_EQ(GetControl32BitMaximum(bar), SInt32(40 * 20 - frame.size.height));
    EXPECT_EQ(GetControlViewSize(bar), SInt32(frame.size.height));

    struct Hit {
        float y, offset;
        SInt32 row; // 0: none
    } hits[] = {{0, 0, 1}, {19.5f, 0, 1}, {20, 0, 2}, {10, 200, 11}, {frame.size.height - 1, 0, 15}};
    for (const Hit& h : hits) {
        column->scrollOffset = h.offset;
        SInt32 index = 0;
        ColumnRow* row = nullptr;
        EXPECT_EQ(column->RowAtPoint(HIPoint{50, h.y}, index, row) ? index : 0, h.row)
            << h.y << " at " << h.offset;
    }
    column->scrollOffset = 0;
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    EXPECT_FALSE(column->RowAtPoint(HIPoint{frame.size.width - 2, 5}, index, row))
        << "the scroll bar's strip";

    // Scrolled the least that shows the row whole: down, the row ends at
    // the bottom; up, it starts at the top; shown, nothing moves.
    float h = float(frame.size.height);
    struct Reveal {
        SInt32 row;
        float offset;
    } reveals[] = {{5, 0}, {30, 30 * 20 - h}, {29, 30 * 20 - h}, {3, 40}, {40, 40 * 20 - h}, {1, 0}};
    for (const Reveal& r : reveals) {
        column->ScrollToRow(r.row);
        EXPECT_EQ(column->scrollOffset, r.offset) << "row " << r.row;
        EXPECT_EQ(GetControl32BitValue(bar), SInt32(r.offset));
    }

    struct Part {
        ControlPartCode part;
        float offset;
    } parts[] = {{kControlUpButtonPart, 0}, {kControlDownButtonPart, 16}, {kControlPageDownPart, 16 + h},
                 {kControlPageUpPart, 16},  {kControlPageUpPart, 0},      {kControlDownButtonPart, 16},
                 {kControlNoPart, 16}};
    for (const Part& p : parts) {
        column->ScrollBarAction(p.part);
        EXPECT_EQ(column->scrollOffset, p.offset) << "part " << p.part;
    }
    SetControl32BitValue(bar, 100);
    column->ScrollBarAction(kControlIndicatorPart);
    EXPECT_EQ(column->scrollOffset, 100);

    // The wheel scrolls the rows and stops at the ends.
    column->MouseWheelMoved(HIPoint{10, 10}, 0, -20);
    EXPECT_EQ(column->scrollOffset, 120);
    column->MouseWheelMoved(HIPoint{10, 10}, 0, 2000);
    EXPECT_EQ(column->scrollOffset, 0);

    // A screen reader or a magnifier finds each row where it is drawn, as
    // the rows scroll, not merely somewhere in the column.
    QWidget* widget = ControlWidgetOf(column->GetView());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(list, nullptr);
    auto item = [&](const QString& name) -> QAccessibleInterface* {
        for (int k = 0; k < list->childCount(); k++)
            if (QAccessibleInterface* child = list->child(k))
                if (child->role() == QAccessible::ListItem && child->text(QAccessible::Name) == name)
                    return child;
        return nullptr;
    };
    for (const int offset : {0, 200}) {
        column->scrollOffset = float(offset);
        for (const int i : {1, 11, 40}) {
            QAccessibleInterface* shown = item(QStringLiteral("file%1").arg(i));
            ASSERT_NE(shown, nullptr) << i;
            const QRect rect = shown->rect();
            EXPECT_EQ(rect.topLeft(), widget->mapToGlobal(QPoint(0, (i - 1) * 20 - offset))) << i;
            EXPECT_EQ(rect.height(), 20) << i;
            EXPECT_GT(rect.width(), widget->width() / 2) << i;
            EXPECT_LT(rect.width(), widget->width()) << i << ": the scroll bar is no row's";
        }
    }
    column->scrollOffset = 0;

    // The walk over the rows stays at its end until it starts again.
    column->ResetRowCursor();
    SInt32 walked = 0;
    while (column->NextRow(row))
        walked++;
    EXPECT_EQ(walked, 40);
    EXPECT_FALSE(column->NextRow(row));
    column->ResetRowCursor();
    EXPECT_TRUE(column->NextRow(row));
    EXPECT_EQ(row, column->RowAt(1));
}

// A path five folders deep in a view 500 points wide.
TEST_F(ColumnViewTest, TheStripScrollsSidewaysAndFollowsTheOpenedColumn) {
    FileInfoCollection* records = FileInfoCollection::New();
    std::string path = "/pub";
    for (int level = 1; level <= 5; level++) {
        std::string name = "level" + std::to_string(level);
        records->AddFileInfo(lvtest::MakeInfo(name, 4096, 7e8, true, path));
        records->AddFileInfo(lvtest::MakeInfo("file" + std::to_string(level), 10, 7e8, false, path));
        path += "/" + name;
    }
    Show(records, {}, 500);
    ControlRef bar = view->GetScrollBar();
    for (int level = 1; level <= 4; level++)
        Open("level" + std::to_string(level));
    // Five columns and the preview: 1200 points, the rest beyond the view.
    float w = float(FrameOf(view).size.width), beyond = 1200 - w;
    EXPECT_EQ(view->CountColumns(), 5);
    EXPECT_EQ(GetControl32BitMaximum(bar), SInt32(beyond));
    EXPECT_EQ(GetControlViewSize(bar), SInt32(w));

    struct Wheel {
        SInt32 dx;
        float offset;
    } wheel[] = {{20, 0}, {-20, 20}, {-2000, beyond}, {20, beyond - 20}};
    for (const Wheel& m : wheel) {
        view->MouseWheelMoved(HIPoint{10, 10}, m.dx, 0);
        EXPECT_EQ(view->GetScrollOffset(), m.offset) << m.dx;
        EXPECT_EQ(FrameOf(Column(1)).origin.x, -m.offset);
        EXPECT_EQ(FrameOf(Column(3)).origin.x, 400 - m.offset);
    }
    view->ScrollBarAction(kControlUpButtonPart);
    EXPECT_EQ(view->GetScrollOffset(), beyond - 40);

    // Bringing columns into sight: the left edge when the column starts left
    // of the view, the right edge of the column and what follows otherwise.
    struct Sight {
        SInt32 column;
        Boolean withNext, withPreview, animate;
        float offset;
    } sights[] = {{1, false, false, false, 0},     {3, false, false, true, 600 - w},
                  {5, false, true, false, beyond}, {2, false, false, false, 200},
                  {2, true, false, true, 200},     {4, true, false, false, 1000 - w}};
    for (const Sight& c : sights) {
        view->ScrollToColumn(Column(c.column), c.withNext, c.withPreview, c.animate);
        EXPECT_EQ(view->GetScrollOffset(), c.offset) << "column " << c.column;
        EXPECT_EQ(GetControl32BitValue(bar), SInt32(c.offset));
        EXPECT_EQ(FrameOf(view->GetPreview()).origin.x, 1000 - c.offset);
    }

    // A view widened while at the right end stays there; narrowed, it keeps
    // its offset.
    view->ScrollToColumn(Column(5), false, true, false);
    ASSERT_EQ(view->GetScrollOffset(), beyond);
    Resize(600);
    float wider = 1200 - float(FrameOf(view).size.width);
    EXPECT_EQ(view->GetScrollOffset(), wider);
    Resize(400);
    EXPECT_EQ(view->GetScrollOffset(), wider);

    // The keyboard's moves: into the next column selects its first row;
    // back from the last column moves the selection to its folder's row.
    ColumnViewColumn* fourth = Column(4);
    Select("level4");
    view->MoveIntoNextColumn(fourth);
    EXPECT_EQ(Columns()[3], "file4 level4>");
    EXPECT_EQ(Columns()[4], "*file5 level5");
    EXPECT_EQ(view->GetPreview()->GetItem(), Item("file5"));
    EXPECT_TRUE(Column(5)->HasFocus());
    view->MoveIntoPreviousColumn(Column(5), Item("level4"));
    EXPECT_EQ(view->CountColumns(), 5);
    EXPECT_EQ(Columns()[3], "file4 *level4>");
    EXPECT_EQ(Columns()[4], "file5 level5");
    // From the column before the last, the last one closes first.
    view->MoveIntoPreviousColumn(Column(4), Item("level3"));
    EXPECT_EQ(view->CountColumns(), 4);
    EXPECT_EQ(Columns()[2], "file3 *level3>");
    view->MoveIntoPreviousColumn(Column(1), 0);
    EXPECT_EQ(view->CountColumns(), 4);
}

// A path 64 folders deep: a column each, the strip scrolls to the last,
// and emptying the view leaves the top folder's column alone.
TEST_F(ColumnViewTest, APathSixtyFourFoldersDeepKeepsAColumnPerFolder) {
    FileInfoCollection* records = FileInfoCollection::New();
    std::string path = "/pub";
    for (int level = 1; level <= 64; level++) {
        std::string name = "d" + std::to_string(level);
        records->AddFileInfo(lvtest::MakeInfo(name, 4096, 7e8, true, path));
        path += "/" + name;
    }
    Show(records);
    for (int level = 1; level <= 64; level++)
        Open("d" + std::to_string(level));
    ASSERT_EQ(view->CountColumns(), 65);
    Handle containers = nullptr;
    UInt32 count = 0;
    ASSERT_EQ(browser->GetColumnPath(containers, count), noErr);
    ASSERT_EQ(count, 65u);
    for (UInt32 i = 2; i <= count; i++)
        EXPECT_EQ(GetItemIDAt(*containers, i), Item("d" + std::to_string(i - 1)));
    DisposeHandle(containers);
    float beyond = 66 * 200 - float(FrameOf(view).size.width);
    EXPECT_EQ(GetControl32BitMaximum(view->GetScrollBar()), SInt32(beyond));
    view->ScrollToColumn(view->LastColumn(), false, true, false);
    EXPECT_EQ(view->GetScrollOffset(), beyond);
    EXPECT_EQ(FrameOf(view->LastColumn()).origin.x, 64 * 200 - beyond);
    browser->RemoveAll();
    EXPECT_EQ(view->CountColumns(), 1);
    EXPECT_EQ(view->GetScrollOffset(), 0);
    EXPECT_EQ(FrameOf(Column(1)).origin.x, 0);
}

TEST_F(ColumnViewTest, ClicksFocusTheColumnAndSelectAllClosesTheOpenRow) {
    Show(Sample(), {"new.txt", "draft.txt"});
    Open("docs", true);
    SettlePostedEvents();
    // A click below the rows of column 2 takes the focus and clears column
    // 1's selection (its open row stays open).
    QWidget* second = ControlWidgetOf(Column(2)->GetView());
    ASSERT_NE(second, nullptr);
    // The column follows the button until it goes up: the release comes
    // while the press is being handled.
    auto released = RunLater(
        {[second] { QTest::mouseRelease(second, Qt::LeftButton, Qt::NoModifier, QPoint(50, 250)); }});
    QTest::mousePress(second, Qt::LeftButton, Qt::NoModifier, QPoint(50, 250));
    ASSERT_TRUE(FinishRunLater(released));
    SettlePostedEvents();
    EXPECT_TRUE(Column(2)->HasFocus());
    EXPECT_EQ(Columns()[0], kRoot.substr(0, 4) + ">" + kRoot.substr(4));

    // A contextual click below the rows still asks for the menu.
    delegate->log.clear();
    Column(2)->ContextualMenuClick(HIPoint{50, 250});
    EXPECT_EQ(Log(), std::vector<std::string>{"menu"});

    // Select All is offered while a row is unselected; with an open row it
    // closes that row and its columns first.
    HICommandExtended command{};
    command.commandID = kHICommandSelectAll;
    EXPECT_TRUE(Column(1)->UpdateCommandStatus(command));
    delegate->log.clear();
    EXPECT_TRUE(Column(1)->HandleCommand(command, 0, 0));
    EXPECT_EQ(Columns(),
              std::vector<std::string>{"*docs *photo9.jpg *photo10.jpg *Pictures *README *Zebra.txt"});
    EXPECT_EQ(Log().front(), "removed api");
    EXPECT_NE(std::find(delegate->log.begin(), delegate->log.end(), "closed docs"), delegate->log.end());
    EXPECT_EQ(view->GetPreview()->GetItem(), 0u);
    EXPECT_FALSE(Column(1)->CanSelectAll());
    EXPECT_FALSE(Column(1)->HandleCommand(command, 0, 0) && Column(1)->CanSelectAll());

    // Deselecting all of one row previews nothing.
    Column(1)->DeselectAll();
    EXPECT_EQ(Column(1)->CountSelected(), 0);
    Column(1)->SelectAll();
    EXPECT_EQ(Column(1)->CountSelected(), 6);
}

// A new drag's pointer is at the screen's origin, where column 1's corner
// is put: the hit row changes with the column's scroll.
TEST_F(ColumnViewTest, ADragOverTheColumnMarksTheRowOrTheFolderThatTakesIt) {
    Show(Sample(), {"new.txt", "draft.txt"});
    Open("docs");
    // The window moved so that column 1's corner is the screen's origin.
    HIPoint corner{0, 0};
    ViewToGlobalPoint(corner, Column(1)->GetView());
    Rect structure{};
    ASSERT_EQ(GetWindowBounds(window, kWindowStructureRgn, &structure), noErr);
    structure.left = short(structure.left - corner.x);
    structure.right = short(structure.right - corner.x);
    structure.top = short(structure.top - corner.y);
    structure.bottom = short(structure.bottom - corner.y);
    ASSERT_EQ(SetWindowBounds(window, kWindowStructureRgn, &structure), noErr);
    SettlePostedEvents();
    corner = HIPoint{0, 0};
    ViewToGlobalPoint(corner, Column(1)->GetView());
    ASSERT_EQ(corner.x, 0);
    ASSERT_EQ(corner.y, 0);
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    ColumnViewColumn* first = Column(1);
    ASSERT_TRUE(first->DragEnter(drag)) << "the delegate takes any flavours";
    struct Case {
        const char* what;
        ColumnViewColumn* column;
        float offset;
        bool inDrag;
        Boolean accepted;
        SInt32 dropRow;
    } cases[] = {
        {"a folder's row takes it", first, 0, false, true, 1},
        {"a file's row does not, nor the top folder", first, 20, false, false, -1},
        {"back on the folder", first, 0, false, true, 1},
        {"the same row is not asked again, even once part of the drag", first, 0, true, true, 1},
        {"beside the rows the column's folder takes it", Column(2), 0, false, true, -1},
    };
    for (const Case& c : cases) {
        c.column->scrollOffset = c.offset;
        SetColumnRowInDrag(c.column->RowAt(1), c.inDrag);
        c.column->DragWithin(drag);
        EXPECT_EQ(c.column->dropAccepted, c.accepted) << c.what;
        EXPECT_EQ(c.column->dropRow, c.dropRow) << c.what;
        for (SInt32 i = 1; i <= c.column->CountItems(); i++)
            EXPECT_EQ(ColumnRowIsDropTarget(c.column->RowAt(i)), i == c.dropRow) << c.what << " row " << i;
    }
    SetColumnRowInDrag(first->RowAt(1), false);
    first->DragLeave(drag);
    EXPECT_FALSE(first->dropAccepted);
    EXPECT_EQ(first->dropRow, -1);
    EXPECT_FALSE(ColumnRowIsDropTarget(first->RowAt(1)));
    DisposeDrag(drag);
}

// The module's images: a missing one fails the start-up, which still loads
// the others; shut down, every image is gone.
TEST_F(ColumnViewTest, StartupLoadsEveryImageAndFailsOnAMissingOne) {
    ColumnViewShutdown();
    for (UInt32 i = 0; i < kColumnViewImageCount; i++)
        EXPECT_EQ(GetColumnViewImage(ColumnViewImage(i)), nullptr);
    std::string link = lvtest::TestBundle() + "/PreviewFill.png";
    std::string aside = link + ".aside";
    ASSERT_EQ(std::rename(link.c_str(), aside.c_str()), 0);
    SInt32 component = 0;
    EXPECT_EQ(ColumnViewStartup(component), -4960);
    EXPECT_EQ(component, kColumnViewModuleCode);
    EXPECT_EQ(GetColumnViewImage(kPreviewFillImage), nullptr);
    EXPECT_NE(GetColumnViewImage(kPreviewRightCapMouseDownImage), nullptr) << "the later images still load";
    ColumnViewShutdown();
    ASSERT_EQ(std::rename(aside.c_str(), link.c_str()), 0);
    EXPECT_EQ(ColumnViewStartup(component), noErr);
    CGSize thumb = GetColumnViewImageSize(kColumnResizeThumbImage);
    EXPECT_GT(thumb.width, 0);
    // A column made now has its scroll bar above the thumb.
    Show(Sample());
    HIRect bar{};
    HIViewGetFrame(Column(1)->scrollBar, &bar);
    EXPECT_EQ(bar.origin.y + bar.size.height, FrameOf(Column(1)).size.height - thumb.height);
}

// Pictures for a person to look at: four columns deep with a selected
// file, in the light and dark palettes and at a pixel ratio of 2.
TEST_F(ColumnViewTest, Screenshots) {
    FileInfoCollection* records = Sample();
    records->AddFileInfo(lvtest::MakeInfo("a rather long name of a document that will not fit.pdf", 5, 7e8,
                                          false, "/pub/docs/api/v2"));
    records->AddFileInfo(lvtest::MakeInfo("invoice\xE2\x80\xAEgpj.exe", 5, 7e8, false, "/pub/docs/api/v2"));
    Show(records, {}, 1000, 360);
    Open("docs");
    Open("api");
    Open("v2");
    view->DeselectOtherColumns(Column(4));
    Select("changes.txt");
    SettlePostedEvents();
    std::string light = SaveWindowPicture(window, "column-view-light");
    ASSERT_FALSE(light.empty());
    QApplication::setPalette(lvtest::DarkTestPalette());
    HIViewSetNeedsDisplay(view->GetView(), true);
    for (SInt32 i = 1; i <= view->CountColumns(); i++)
        Column(i)->Redraw();
    SettlePostedEvents();
    std::string dark = SaveWindowPicture(window, "column-view-dark");
    ASSERT_FALSE(dark.empty());
    // The background follows the palette: the empty places at the right.
    QImage a(QString::fromStdString(light)), b(QString::fromStdString(dark));
    QPoint corner(a.width() - 100, 40);
    EXPECT_GT(a.pixelColor(corner).lightnessF(), 0.8);
    EXPECT_LT(b.pixelColor(corner).lightnessF(), 0.3);
    QWidget* widget = WindowWidgetOf(window);
    std::string path = lvtest::SaveRatioTwoPicture(widget, "column-view-ratio-2");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(QImage(QString::fromStdString(path)).width(), widget->width() * 2);

    // The top folder alone: the empty places right of the preview each
    // carry an idle scroll bar, 200 points apart.
    UseTestAppearance();
    Column(1)->CloseContainer(Item("docs"));
    HIViewSetNeedsDisplay(view->GetView(), true);
    SettlePostedEvents();
    std::string alone = SaveWindowPicture(window, "column-view-top-folder");
    ASSERT_FALSE(alone.empty());
    QImage top(QString::fromStdString(alone));
    float s = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    QColor background = top.pixelColor(500, 100), track = top.pixelColor(int(600 - s / 2), 100);
    EXPECT_NE(background, track) << "a track ends the first empty place";
}

} // namespace
