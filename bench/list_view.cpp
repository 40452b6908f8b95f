// The list view over 10,000 and 100,000 listing items on the offscreen
// platform, beside a bare QTreeView over a QStandardItemModel holding the
// same rows (name with its icon, date, size and kind texts), timed alike in
// one run:
//   shown    the items handed to the view until its first page is drawn
//            (ours: the browser's AddItems; theirs: the rows appended to
//            the model, the view told at once);
//   sorted   a sort by one column until the first page is drawn again, for
//            each of the four columns (ours asks the delegate's comparison,
//            which orders names by the user's collation; theirs sorts its
//            own items by text, sizes by a number role);
//   scroll   one page further down, drawn;
//   memory   heap bytes per item the view holds beyond the listing's
//            records (ours: the browser with its rows; theirs: the model's
//            items and the view).
// Every run checks what it timed: the row count, the first and last rows in
// order after each sort, and drawn pixels. Prints medians, the ratios (ours
// / theirs) and the goals (0.5 s to show or sort 100,000 items, 16 ms to
// scroll a page, 300 bytes an item).
//
//     QT_QPA_PLATFORM=offscreen build/bin/list_view
#include "listingviews/ListingViewsTestSupport.h"

#include "ViewBench.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::Draw;
using bench::Drawn;
using bench::Median;
using bench::Milliseconds;

constexpr int kRuns = 3;
const char* const kExtensions[] = {".txt", ".jpg", ".pdf", ".tar.gz", ".html", ".mp3", ".c", ""};

size_t HeapBytes() {
    return mallinfo2().uordblks;
}

// The listing's records: files of several kinds and folders (unknown size).
FileInfoCollection* Records(int count) {
    FileInfoCollection* records = FileInfoCollection::New();
    for (int i = 0; i < count; i++) {
        bool folder = i % 9 == 8;
        records->AddFileInfo(lvtest::MakeInfo(
            "file-" + std::to_string(i) + (folder ? "" : kExtensions[i % 8]),
            folder ? -1 : SInt64(i) * 7919 % 50000000, 6e8 + (i * 7919 % count) * 60.0, folder));
    }
    return records;
}

struct Figures {
    double shown = 0, scroll = 0;
    double sorted[4] = {};
    double bytesPerItem = 0;
    bool checked = true;
};

bool Fail(const char* what, const char* side, int n) {
    std::fprintf(stderr, "list_view: %s (%s, %d items)\n", what, side, n);
    return false;
}

// Ours: a browser of the listing's description in a window, as a pane makes it.
Figures Ours(int count, lvtest::FileListDelegate* delegate) {
    Figures f;
    std::vector<double> shown, scroll, sorted[4];
    std::vector<DataBrowserItemID> all = delegate->ChildrenOf(0);
    for (int run = 0; run < kRuns; run++) {
        WindowRef window = NewTestWindow(Rect{40, 40, 640, 940});
        size_t heap = HeapBytes();
        MyDataBrowser* browser = lvtest::EmbedBrowser(window, delegate);
        auto* list = static_cast<ListView*>(browser->GetImplementation());
        QWidget* viewport = static_cast<QTreeView*>(ControlWidgetOf(list->GetDataBrowser()))->viewport();
        shown.push_back(Milliseconds([&] {
            browser->AddItems(0, UInt32(all.size()), all.data());
            Draw(viewport);
        }));
        if (run == 0)
            f.bytesPerItem = double(HeapBytes() - heap) / count;
        f.checked &= browser->CountItems() == UInt32(count) || Fail("rows", "ours", count);
        f.checked &= Drawn(viewport) || Fail("nothing drawn", "ours", count);
        // Date, size, kind, then name: each a change of order.
        for (int c : {1, 2, 3, 0}) {
            DataBrowserPropertyID property = 1024 + DataBrowserPropertyID(c);
            sorted[c].push_back(Milliseconds([&] {
                browser->SetSort(property, kDataBrowserOrderIncreasing);
                Draw(viewport);
            }));
            DataBrowserItemID first = browser->GetItemAtRow(0),
                              last = browser->GetItemAtRow(UInt32(count - 1));
            f.checked &= !delegate->CompareItems(last, first, property) || Fail("sort order", "ours", count);
        }
        auto* tree = static_cast<QTreeView*>(ControlWidgetOf(list->GetDataBrowser()));
        scroll.push_back(Milliseconds([&] {
            tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->value() +
                                                tree->verticalScrollBar()->pageStep());
            Draw(viewport);
        }));
        lvtest::RemoveBrowser(browser);
        DisposeWindow(window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    f.shown = Median(shown);
    f.scroll = Median(scroll);
    for (int c = 0; c < 4; c++)
        f.sorted[c] = Median(sorted[c]);
    return f;
}

// Theirs: the same rows as standard items, the icons shared per kind.
Figures Theirs(int count, lvtest::FileListDelegate* delegate) {
    Figures f;
    std::vector<double> shown, scroll, sorted[4];
    bench::KindIcons kinds;
    QLocale locale = QLocale::system();
    for (int run = 0; run < kRuns; run++) {
        size_t heap = HeapBytes();
        auto* model = new QStandardItemModel(0, 4);
        model->setHorizontalHeaderLabels({"Name", "Date Modified", "Size", "Kind"});
        QTreeView view;
        view.setUniformRowHeights(true);
        view.setAlternatingRowColors(true);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setModel(model);
        view.resize(600, 900);
        view.show();
        shown.push_back(Milliseconds([&] {
            for (const auto& e : delegate->entries) {
                auto* name = new QStandardItem(kinds.Of(e.name, e.folder), QString::fromStdString(e.name));
                auto* date = new QStandardItem(locale.toString(
                    QDateTime::fromSecsSinceEpoch(qint64(e.date) + 978307200), QLocale::ShortFormat));
                date->setData(e.date, Qt::UserRole);
                auto* size = new QStandardItem(e.size < 0 ? QString("--") : QString::number(e.size));
                size->setData(qlonglong(e.size < 0 ? -1 : e.size), Qt::UserRole);
                auto* kind = new QStandardItem(QString::fromStdString(e.kind));
                for (QStandardItem* item : std::initializer_list<QStandardItem*>{name, date, size, kind})
                    item->setEditable(false);
                name->setData(name->text(), Qt::UserRole);
                kind->setData(kind->text(), Qt::UserRole);
                model->appendRow(QList<QStandardItem*>{name, date, size, kind});
            }
            Draw(view.viewport());
        }));
        if (run == 0)
            f.bytesPerItem = double(HeapBytes() - heap) / count;
        f.checked &= model->rowCount() == count || Fail("rows", "theirs", count);
        f.checked &= Drawn(view.viewport()) || Fail("nothing drawn", "theirs", count);
        model->setSortRole(Qt::UserRole);
        for (int c : {1, 2, 3, 0}) {
            sorted[c].push_back(Milliseconds([&] {
                model->sort(c, Qt::AscendingOrder);
                Draw(view.viewport());
            }));
            QVariant first = model->item(0, c)->data(Qt::UserRole),
                     last = model->item(count - 1, c)->data(Qt::UserRole);
            f.checked &= !(QVariant::compare(last, first) < 0) || Fail("sort order", "theirs", count);
        }
        scroll.push_back(Milliseconds([&] {
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() +
                                               view.verticalScrollBar()->pageStep());
            Draw(view.viewport());
        }));
        view.setModel(nullptr);
        delete model;
    }
    f.shown = Median(shown);
    f.scroll = Median(scroll);
    for (int c = 0; c < 4; c++)
        f.sorted[c] = Median(sorted[c]);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("VARNLODE_SOURCE_DIR") == nullptr)
        setenv("VARNLODE_SOURCE_DIR", VARNLODE_SOURCE_DIR, 1);
    (void)argc;
    (void)argv;
    if (!lvtest::StartListingViews()) {
        std::fprintf(stderr, "list_view: the listing views did not start\n");
        return 1;
    }
    bool checked = true;
    std::printf("%-9s %-8s %10s %10s %10s %10s %10s %10s %12s\n", "items", "side", "shown ms", "name ms",
                "date ms", "size ms", "kind ms", "scroll ms", "bytes/item");
    for (int count : {10000, 100000}) {
        FileInfoCollection* records = Records(count);
        auto* delegate = new lvtest::FileListDelegate(records);
        delegate->logging = false;
        Figures ours = Ours(count, delegate);
        Figures theirs = Theirs(count, delegate);
        checked &= ours.checked && theirs.checked;
        for (const auto& [side, f] :
             {std::pair<const char*, const Figures&>{"ours", ours}, {"QTreeView", theirs}})
            std::printf("%-9d %-8s %10.1f %10.1f %10.1f %10.1f %10.1f %10.2f %12.0f\n", count, side, f.shown,
                        f.sorted[0], f.sorted[1], f.sorted[2], f.sorted[3], f.scroll, f.bytesPerItem);
        std::printf("%-9d %-8s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %12.2f\n", count, "ratio",
                    ours.shown / theirs.shown, ours.sorted[0] / theirs.sorted[0],
                    ours.sorted[1] / theirs.sorted[1], ours.sorted[2] / theirs.sorted[2],
                    ours.sorted[3] / theirs.sorted[3], ours.scroll / theirs.scroll,
                    ours.bytesPerItem / theirs.bytesPerItem);
        if (count == 100000) {
            double worstSort = *std::max_element(ours.sorted, ours.sorted + 4);
            std::printf(
                "goals at 100,000: shown %s (%.0f ms of 500), sorted %s (%.0f ms of 500), scroll %s (%.1f ms "
                "of 16), memory %s (%.0f bytes of 300)\n",
                ours.shown < 500 ? "met" : "missed", ours.shown, worstSort < 500 ? "met" : "missed",
                worstSort, ours.scroll < 16 ? "met" : "missed", ours.scroll,
                ours.bytesPerItem <= 300 ? "met" : "missed", ours.bytesPerItem);
        }
        delegate->Destroy();
        records->Destroy();
    }
    std::printf("every run checked: %s\n", checked ? "yes" : "NO");
    return checked ? 0 : 1;
}
