// The icon view over 10,000 listing items on the offscreen platform, beside
// a QListView in icon mode over a QStandardItemModel holding the same items
// (name and icon), timed alike in one run:
//   shown    the items handed to the view until its first page is drawn
//            (ours: the browser's AddItems, which lays out the new items;
//            theirs: the rows appended to the model, laid out by the view);
//   arrange  the items laid out again by name until the first page is drawn
//            (ours: Arrange by Name, which asks the delegate for each name;
//            theirs: the model sorted by name and laid out again);
//   scroll   one page further down, drawn.
// Every run checks what it timed: the item count, the name order of the
// first row after arranging, and drawn pixels. The sides take turns, run
// by run, the first of each pair changing. Prints medians, the ratios
// (ours / theirs) and the goals (100 ms to lay out 10,000 items, 16 ms to
// scroll a page).
//
//     QT_QPA_PLATFORM=offscreen build/bin/icon_view
#include "listingviews/IconView.h"
#include "listingviews/ListingViewsTestSupport.h"

#include "ViewBench.h"

#include <QApplication>
#include <QListView>
#include <QMimeDatabase>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::Draw;
using bench::Drawn;
using bench::Median;
using bench::Milliseconds;

constexpr int kRuns = 7;
constexpr int kCount = 10000;
const char* const kExtensions[] = {".txt", ".jpg", ".pdf", ".tar.gz", ".html", ".mp3", ".c", ""};

// Names in no order, so that arranging by name moves every item.
FileInfoCollection* Records() {
    FileInfoCollection* records = FileInfoCollection::New();
    for (int i = 0; i < kCount; i++) {
        int n = i * 7919 % kCount;
        bool folder = n % 9 == 8;
        records->AddFileInfo(
            lvtest::MakeInfo("file-" + std::to_string(n) + (folder ? "" : kExtensions[n % 8]),
                             folder ? -1 : SInt64(n) * 37, 6e8 + n * 60.0, folder));
    }
    return records;
}

struct Figures {
    double shown = 0, arranged = 0, scroll = 0;
    bool checked = true;
};

bool Fail(const char* what, const char* side) {
    std::fprintf(stderr, "icon_view: %s (%s)\n", what, side);
    return false;
}

// The times of each run, whose medians are the figures.
// The processor time this thread spent (a loaded machine stretches the
// wall-clock times of either side by what else runs).
struct Runs {
    std::vector<double> shown, arranged, scroll;
    std::vector<double> shownCPU, arrangedCPU;
    bool checked = true;
    Figures Medians() const {
        Figures f;
        f.shown = Median(shown);
        f.arranged = Median(arranged);
        f.scroll = Median(scroll);
        f.checked = checked;
        return f;
    }
};

double ThreadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The wall-clock time of the work; its processor time goes to `cpu`.
double Timed(const std::function<void()>& work, std::vector<double>& cpu) {
    const double start = ThreadMilliseconds();
    const double wall = Milliseconds(work);
    cpu.push_back(ThreadMilliseconds() - start);
    return wall;
}

void Ours(lvtest::IconListDelegate* delegate, Runs& f) {
    auto &shown = f.shown, &arranged = f.arranged, &scroll = f.scroll;
    std::vector<DataBrowserItemID> all = delegate->ChildrenOf(0);
    {
        WindowRef window = NewTestWindow(Rect{40, 40, 640, 940});
        MyDataBrowser* browser = lvtest::EmbedBrowser(window, delegate);
        browser->SetViewStyle(kIconViewStyle);
        auto* view = dynamic_cast<IconView*>(browser->GetImplementation());
        if (view == nullptr) {
            f.checked = Fail("no icon view", "ours");
            return;
        }
        QWidget* widget = ControlWidgetOf(view->GetView());
        shown.push_back(Timed(
            [&] {
                browser->AddItems(0, UInt32(all.size()), all.data());
                Draw(widget);
            },
            f.shownCPU));
        f.checked &= browser->CountItems() == UInt32(kCount) || Fail("items", "ours");
        f.checked &= Drawn(widget) || Fail("nothing drawn", "ours");
        arranged.push_back(Timed(
            [&] {
                view->ArrangeByName();
                Draw(widget);
            },
            f.arrangedCPU));
        // The top-left item is the first name.
        IconViewItem* topLeft = nullptr;
        for (UInt32 i = 1; i <= view->CountItems(); i++) {
            IconViewItem* r = view->RecordAt(i);
            if (topLeft == nullptr || r->y < topLeft->y || (r->y == topLeft->y && r->x < topLeft->x))
                topLeft = r;
        }
        f.checked &= (topLeft != nullptr && delegate->At(topLeft->itemID)->name == "file-0.txt") ||
                     Fail("arranged order", "ours");
        scroll.push_back(Milliseconds([&] {
            SInt32 left = 0, top = 0;
            view->GetScrollPosition(left, top);
            view->SetScrollPosition(left, top + widget->height());
            Draw(widget);
        }));
        lvtest::RemoveBrowser(browser);
        DisposeWindow(window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void Theirs(lvtest::IconListDelegate* delegate, bench::KindIcons& kinds, Runs& f) {
    auto &shown = f.shown, &arranged = f.arranged, &scroll = f.scroll;
    {
        auto* model = new QStandardItemModel;
        QListView view;
        view.setViewMode(QListView::IconMode);
        view.setIconSize(QSize(48, 48));
        view.setGridSize(QSize(154, 80));
        view.setWordWrap(false);
        view.setUniformItemSizes(true);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setModel(model);
        view.resize(900, 600);
        view.show();
        shown.push_back(Timed(
            [&] {
                for (const auto& e : delegate->entries) {
                    auto* item =
                        new QStandardItem(kinds.Of(e.name, e.folder), QString::fromStdString(e.name));
                    item->setEditable(false);
                    model->appendRow(item);
                }
                // Laid out now, not on the view's next timer.
                view.doItemsLayout();
                Draw(view.viewport());
            },
            f.shownCPU));
        f.checked &= model->rowCount() == kCount || Fail("items", "theirs");
        f.checked &= Drawn(view.viewport()) || Fail("nothing drawn", "theirs");
        arranged.push_back(Timed(
            [&] {
                model->sort(0, Qt::AscendingOrder);
                view.doItemsLayout();
                Draw(view.viewport());
            },
            f.arrangedCPU));
        f.checked &= model->item(0)->text() == "file-0.txt" || Fail("arranged order", "theirs");
        scroll.push_back(Milliseconds([&] {
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() +
                                               view.verticalScrollBar()->pageStep());
            Draw(view.viewport());
        }));
        view.setModel(nullptr);
        delete model;
    }
}

} // namespace

int main() {
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("VARNLODE_SOURCE_DIR") == nullptr)
        setenv("VARNLODE_SOURCE_DIR", VARNLODE_SOURCE_DIR, 1);
    RegisterIconViewCreator();
    if (!lvtest::StartListingViews()) {
        std::fprintf(stderr, "icon_view: the listing views did not start\n");
        return 1;
    }
    FileInfoCollection* records = Records();
    auto* delegate = new lvtest::IconListDelegate(records);
    delegate->logging = false;
    // The sides take turns, and the one that goes first changes each
    // round: neither always runs on a heap or a cache the other left.
    Runs ourRuns, theirRuns;
    bench::KindIcons kinds;
    for (int run = 0; run < kRuns; run++) {
        if (run % 2 == 0)
            Ours(delegate, ourRuns);
        Theirs(delegate, kinds, theirRuns);
        if (run % 2 == 1)
            Ours(delegate, ourRuns);
    }
    const Figures ours = ourRuns.Medians(), theirs = theirRuns.Medians();
    std::printf("%-9s %-10s %10s %11s %10s\n", "items", "side", "shown ms", "arrange ms", "scroll ms");
    for (const auto& [side, f] :
         {std::pair<const char*, const Figures&>{"ours", ours}, {"QListView", theirs}})
        std::printf("%-9d %-10s %10.1f %11.1f %10.2f\n", kCount, side, f.shown, f.arranged, f.scroll);
    std::printf("%-9d %-10s %10.2f %11.2f %10.2f\n", kCount, "ratio", ours.shown / theirs.shown,
                ours.arranged / theirs.arranged, ours.scroll / theirs.scroll);
    std::printf(
        "processor time of this thread, medians: shown %.1f ms over %.1f ms (ratio %.2f), arrange %.1f ms "
        "over %.1f ms (ratio %.2f)\n",
        Median(ourRuns.shownCPU), Median(theirRuns.shownCPU),
        Median(ourRuns.shownCPU) / Median(theirRuns.shownCPU), Median(ourRuns.arrangedCPU),
        Median(theirRuns.arrangedCPU), Median(ourRuns.arrangedCPU) / Median(theirRuns.arrangedCPU));
    std::printf("goals: layout %s (%.0f ms of 100), scroll %s (%.1f ms of 16)\n",
                ours.arranged < 100 ? "met" : "missed", ours.arranged, ours.scroll < 16 ? "met" : "missed",
                ours.scroll);
    bool checked = ours.checked && theirs.checked;
    std::printf("every run checked: %s\n", checked ? "yes" : "NO");
    delegate->Destroy();
    records->Destroy();
    return checked ? 0 : 1;
}
