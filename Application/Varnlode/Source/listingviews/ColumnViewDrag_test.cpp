// Drags out of a column and drops on it: what a drag carries (the pressed
// row alone, or the whole selection), its data made only when the receiver
// asks for them (a cancelled drag makes nothing), a drop on a folder of
// another column, a drop the target refuses, and a delegate that refuses
// every row.
#include "listingviews/ColumnViewInputTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Promises each item's name and makes it only when asked; a drop reads
// every item's data and logs the names.
class PromisingDelegate : public cvtest::ColumnDelegate {
public:
    using ColumnDelegate::ColumnDelegate;
    Boolean AddDragItem(DragRef drag, DataBrowserItemID item) override {
        Log("drag " + std::string(At(item)->name));
        return !refuseAll && AddDragItemFlavor(drag, item, 'TEXT', nullptr, 0, 0) == noErr;
    }
    Boolean AreDragFlavorsAcceptable(DragRef) override { return true; }
    void PrepareDragSend(DragRef) override { Log("prepare"); }
    OSErr SendDragData(DragRef drag, FlavorType type, DragItemRef item) override {
        const std::string& name = At(item)->name;
        Log("send " + name);
        return SetDragItemFlavorData(drag, item, type, name.data(), Size(name.size()), 0);
    }
    void EndDragSend() override { Log("done"); }
    Boolean ReceiveDrag(DragRef drag, DataBrowserItemID target) override {
        UInt16 count = 0;
        CountDragItems(drag, &count);
        std::string names;
        for (UInt16 i = 1; i <= count; i++) {
            DragItemRef ref = 0;
            GetDragItemReferenceNumber(drag, i, &ref);
            char bytes[64] = {};
            Size size = sizeof bytes - 1;
            GetFlavorData(drag, ref, 'TEXT', bytes, &size, 0);
            names += std::string(bytes, size_t(size)) + ";";
        }
        Log("receive " + names + " on " + At(target)->name);
        return true;
    }
    bool refuseAll = false;
};

class ColumnDrags : public cvtest::ColumnFixture {
protected:
    void ShowPromising() {
        FileInfoCollection* records = cvtest::SampleTree();
        records->AddFileInfo(lvtest::MakeInfo("archive", -1, 7e8, true));
        files = records;
        window = NewTestWindow(Rect{100, 100, 520, 1000});
        auto* promising = new PromisingDelegate(files);
        delegate = promising;
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        browser->SetViewStyle(kColumnViewStyle);
        view = dynamic_cast<ColumnView*>(browser->GetImplementation());
        ASSERT_NE(view, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        ASSERT_EQ(browser->AddItems(0, UInt32(top.size()), top.data()), noErr);
        SettlePostedEvents();
    }
    PromisingDelegate* Promising() { return static_cast<PromisingDelegate*>(delegate); }
    // Presses on the row, moves past the threshold, runs the steps, and
    // waits for the drag to end.
    void Drag(SInt32 column, const std::string& row, std::vector<std::function<void()>> steps) {
        QWidget* from = WidgetOf(column);
        const QPoint start = RowPoint(column, IndexOf(column, row));
        steps.insert(steps.begin(), [from, start] { QTest::mouseMove(from, start + QPoint(0, 6)); });
        auto done = RunLater(steps, 20);
        QTest::mousePress(from, Qt::LeftButton, Qt::NoModifier, start);
        ASSERT_TRUE(FinishRunLater(done));
        SettlePostedEvents();
    }
    // Steps that move onto the row of the column and drop there.
    std::vector<std::function<void()>> DropOn(SInt32 column, const std::string& row) {
        QWidget* to = WidgetOf(column);
        const QPoint at = RowPoint(column, IndexOf(column, row));
        return {[to, at] { QTest::mouseMove(to, at); }, [to, at] { QTest::mouseMove(to, at + QPoint(2, 0)); },
                [to, at] { QTest::mouseRelease(to, Qt::LeftButton, Qt::NoModifier, at + QPoint(2, 0)); }};
    }
    std::vector<std::string> Logged(const std::string& prefix) {
        std::vector<std::string> lines;
        for (const std::string& line : delegate->log)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(ColumnDrags, AFileFromTheThirdColumnDropsOnAFolderOfTheFirstAndItsDataAreMadeOnlyThen) {
    ShowPromising();
    // docs > notes > deep: three columns, "bottom" in the third... and the
    // folder "archive" of the first column as the target.
    Column(1)->ClickRow(IndexOf(1, "docs"), Column(1)->RowAt(IndexOf(1, "docs")), 0, false);
    Column(2)->ClickRow(IndexOf(2, "notes"), Column(2)->RowAt(IndexOf(2, "notes")), 0, false);
    Column(3)->ClickRow(IndexOf(3, "deep"), Column(3)->RowAt(IndexOf(3, "deep")), 0, false);
    ASSERT_EQ(view->CountColumns(), 4);
    delegate->log.clear();
    Drag(4, "bottom", DropOn(1, "archive"));
    EXPECT_EQ(Logged("drag "), (Strings{"drag bottom", "drag finished 0"}));
    EXPECT_EQ(Logged("receive"), Strings{"receive bottom; on archive"});
    EXPECT_EQ(Logged("prepare"), Strings{"prepare"}) << "prepared once, when the drop asked";
    EXPECT_EQ(Logged("done"), Strings{"done"});
    EXPECT_EQ(Selected(4), Strings{}) << "a drag selects nothing";
    for (SInt32 i = 1; i <= Column(4)->CountItems(); i++)
        EXPECT_FALSE(ColumnRowIsInDrag(Column(4)->RowAt(i)));
    // The drop leaves no drop frame and no marked row on the target column.
    ColumnViewColumn* first = Column(1);
    EXPECT_FALSE(first->dropAccepted);
    EXPECT_EQ(first->dropRow, -1);
    for (SInt32 i = 1; i <= first->CountItems(); i++)
        EXPECT_FALSE(ColumnRowIsDropTarget(first->RowAt(i))) << i;
}

TEST_F(ColumnDrags, ACancelledDragMakesNoDataAndAnUnselectedRowGoesAloneLeavingTheSelection) {
    ShowPromising();
    SetSelected(1, {"apple", "banana"});
    delegate->log.clear();
    QWidget* w = WidgetOf(1);
    Drag(1, "cherry",
         {[w] { QTest::mouseMove(w, QPoint(60, 5)); }, [w] { QTest::keyClick(w, Qt::Key_Escape); }});
    EXPECT_EQ(Logged("drag "), (Strings{"drag cherry", "drag finished -128"}));
    EXPECT_EQ(Logged("prepare"), Strings{});
    EXPECT_EQ(Logged("send"), Strings{});
    EXPECT_EQ(Logged("done"), Strings{}) << "nothing was prepared";
    EXPECT_EQ(Selected(), (Strings{"apple", "banana"}));

    // A selected row carries the whole selection.
    delegate->log.clear();
    Drag(1, "banana", DropOn(1, "archive"));
    EXPECT_EQ(Logged("drag "), (Strings{"drag apple", "drag banana", "drag finished 0"}));
    EXPECT_EQ(Logged("receive"), Strings{"receive apple;banana; on archive"});
}

TEST_F(ColumnDrags, ADropNobodyTakesIsRefusedAndARefusingDelegateStartsNoDrag) {
    ShowPromising();
    // A file row and the root folder both refuse (the test delegate takes
    // drops on folders only): nothing is received.
    delegate->log.clear();
    Drag(1, "apple", DropOn(1, "fig"));
    EXPECT_EQ(Logged("receive"), Strings{});
    EXPECT_EQ(Logged("send"), Strings{}) << "no data are made for a refused drop";

    Promising()->refuseAll = true;
    delegate->log.clear();
    Drag(1, "apple", DropOn(1, "archive"));
    EXPECT_EQ(delegate->log, Strings{"drag apple"}) << "no drag, no report of one";
}

} // namespace
