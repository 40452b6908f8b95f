// The transfers window with 1,000 running rows, each moved on ten times a
// second as a transfer worker moves its row (bytes, elapsed time, the rate
// meter, the progress report's step), beside Qt's own list view over a
// model of the same 1,000 rows whose delegate draws the same three lines
// and a progress bar, its rows changed alike (a dataChanged per row). Both
// run the main loop on the offscreen platform for the same 10 seconds, in
// one run; each side's busy share is the process's CPU time over the wall
// time while it ran, the work of moving the rows included. Then the time to
// draw each whole window (the median of 41 renders). Prints both, the ratio
// (ours / Qt's list), and whether ours stays under 10 % of a core and a
// 16 ms frame. Every run checks what it timed: 1,000 rows listed, their
// bars moved on screen, drawn pixels.
//
//     QT_QPA_PLATFORM=offscreen taskset -c 0,1 build/bin/transfers_window
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "windows/TransferRowTexts.h"
#include "windows/TransfersWindow.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 1000;
constexpr int kUpdateMilliseconds = 100;
constexpr int kSeconds = 10;
constexpr int kDrawRuns = 41;
constexpr SInt64 kTotal = 1LL << 30;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The main loop run for the seconds given with `tick` every 100 ms: the
// share of a core the process used meanwhile.
double BusyShare(const std::function<void()>& tick) {
    QTimer timer;
    timer.setInterval(kUpdateMilliseconds);
    QObject::connect(&timer, &QTimer::timeout, tick);
    timer.start();
    QElapsedTimer wall;
    wall.start();
    const double cpu = CpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = CpuSeconds() - cpu;
    return used / (double(wall.elapsed()) / 1000.0);
}

double MedianDrawMilliseconds(QWidget* window, QPixmap& picture) {
    std::vector<double> times;
    for (int run = 0; run < kDrawRuns; ++run) {
        QElapsedTimer t;
        t.start();
        picture.fill(Qt::white);
        window->render(&picture);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Rows were drawn: the first row's title line is not one colour.
bool Drawn(const QPixmap& picture) {
    const QImage image = picture.toImage();
    for (int x = 44; x < image.width() - 40; ++x)
        if (image.pixel(x, 10) != image.pixel(44, 10))
            return true;
    return false;
}

bool Fail(const char* what) {
    std::fprintf(stderr, "transfers_window: %s\n", what);
    return false;
}

// ---- The peer: Qt's list over a model of the same rows

struct PeerRow {
    QString title;
    SInt64 done = 0;
    double elapsed = 0;
};

class PeerModel : public QAbstractListModel {
public:
    std::vector<PeerRow> rows;
    int rowCount(const QModelIndex&) const override { return int(rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(rows[size_t(index.row())].title) : QVariant();
    }
    void Move() {
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].done += 100000;
            rows[i].elapsed += 0.1;
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at);
        }
    }
};

// Three lines and a bar, as a transfers row shows them, the texts made
// anew at each paint as ours are.
class PeerDelegate : public QStyledItemDelegate {
public:
    explicit PeerDelegate(PeerModel* model) : model_(model) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(480, 68); }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const PeerRow& row = model_->rows[size_t(index.row())];
        const QRect r = option.rect;
        p->fillRect(r, index.row() % 2 ? option.palette.alternateBase() : option.palette.base());
        p->drawText(QRect(r.x() + 44, r.y() + 4, r.width() - 80, 13), 0, row.title);
        const QString line = QStringLiteral("%1 MB of 1024 MB (%2 MB/sec)")
                                 .arg(double(row.done) / 1048576.0, 0, 'f', 1)
                                 .arg(double(row.done) / 1048576.0 / std::max(row.elapsed, 1.0), 0, 'f', 1);
        p->drawText(QRect(r.x() + 44, r.y() + 21, r.width() - 80, 11), 0, line);
        QStyleOptionProgressBar bar;
        bar.rect = QRect(r.x() + 44, r.y() + 36, r.width() - 80, 13);
        bar.minimum = 0;
        bar.maximum = 10000;
        bar.progress = int(row.done * 10000 / kTotal);
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, p);
        p->drawText(QRect(r.x() + 44, r.y() + 53, r.width() - 80, 11), 0,
                    QStringLiteral("Transferring ") + row.title.mid(9));
    }

private:
    PeerModel* model_;
};

} // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("VARNLODE_RESOURCES") == nullptr)
        setenv("VARNLODE_RESOURCES", VARNLODE_SOURCE_DIR "/Resources", 1);
    // The saved list goes to a home of the bench's own.
    char home[] = "/tmp/transfers-window-bench-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 1;
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    (void)argc;
    (void)argv;
    UseTestAppearance();
    InitStringTables();
    LoadStringTable(String255("RezStrings"));
    LoadStringTable(String255("NonLocalizedStrings"));
    RegisterTransfersStartup();
    SInt32 component = 0;
    if (RunStartupProcedures(component) != noErr) {
        std::fprintf(stderr, "transfers_window: the transfers window did not start (resources?)\n");
        return 1;
    }
    bool ok = true;

    // Ours: 1,000 rows as workers start them, all running.
    CreateTransfersWindow();
    TransferProgressWindow* window = ExistingTransfersWindow();
    if (window == nullptr)
        return Fail("no transfers window") ? 0 : 1;
    window->Show();
    window->SetContentSize(480, 8 * 68 + 22);
    std::vector<TransferEntry*> entries;
    for (int i = 1; i <= kRows; ++i) {
        TransferEntry* e = nullptr;
        NewTransferEntry(e);
        SetTransferEntryID(e, SInt16(i));
        StartTransferEntry(
            e, String2502(("fDN ftp://127.0.0.1/pub/part-" + std::to_string(i) + ".bin").c_str()), true);
        SetTransferEntryTotalBytes(e, kTotal);
        entries.push_back(e);
    }
    if (CountTransferRows() != kRows)
        ok = Fail("the rows are not all listed");
    QWidget* ourWidget = WindowWidgetOf(window->GetWindowRef());
    const QImage before = ourWidget->grab().toImage();
    ProtocolReport report{};
    report.phase = kTransferStateMoving;
    double elapsed = 0;
    const double ours = BusyShare([&] {
        // As a worker's progress reports move its row.
        elapsed += 0.1;
        for (TransferEntry* e : entries) {
            AddTransferEntryBytesTransferred(e, 100000);
            SetTransferEntryElapsed(e, elapsed);
            SetTransferEntryStartTime(e, 1.0);
            UpdateTransferEntryRate(e);
            report.url = e->url;
            SetTransferEntryProgressState(e, report);
        }
    });
    if (ourWidget->grab().toImage() == before)
        ok = Fail("the rows did not move on screen");
    QPixmap ourPicture(ourWidget->size());
    const double ourDraw = MedianDrawMilliseconds(ourWidget, ourPicture);
    if (!Drawn(ourPicture))
        ok = Fail("nothing was drawn");
    for (TransferEntry* e : entries) {
        SetTransferEntryResult(e, userCanceledErr);
        RemoveTransferEntryFromWindow(e);
        ReleaseTransferEntry(e);
    }
    ReleaseTransfersWindow();

    // Qt's list, the same rows, changed alike.
    PeerModel model;
    for (int i = 1; i <= kRows; ++i)
        model.rows.push_back({QStringLiteral("Download part-%1.bin").arg(i)});
    PeerDelegate delegate(&model);
    QListView list;
    list.setModel(&model);
    list.setItemDelegate(&delegate);
    list.setUniformItemSizes(true);
    list.resize(480, 8 * 68 + 22);
    list.show();
    if (model.rowCount(QModelIndex()) != kRows)
        ok = Fail("the list's rows are not all there");
    const QImage peerBefore = list.grab().toImage();
    const double theirs = BusyShare([&] { model.Move(); });
    if (list.grab().toImage() == peerBefore)
        ok = Fail("the list's rows did not move on screen");
    QPixmap peerPicture(list.size());
    const double peerDraw = MedianDrawMilliseconds(&list, peerPicture);
    if (!Drawn(peerPicture))
        ok = Fail("the list drew nothing");

    const bool busyOk = ours < 0.10, frameOk = ourDraw < 16.0;
    std::printf("%d running rows, moved %d times a second for %d s\n", kRows, 1000 / kUpdateMilliseconds,
                kSeconds);
    std::printf("%-22s %10s %14s %7s\n", "", "ours", "Qt's list view", "ratio");
    std::printf("%-22s %9.1f%% %13.1f%% %7.2f   %s\n", "main loop busy", ours * 100, theirs * 100,
                ours / theirs, busyOk ? "under 10 %" : "OVER 10 %");
    std::printf("%-22s %8.2fms %12.2fms %7.2f   %s\n", "drawing the window", ourDraw, peerDraw,
                ourDraw / peerDraw, frameOk ? "within a 16 ms frame" : "OVER a frame");
    std::string cleanup = std::string("rm -rf '") + home + "'";
    std::system(cleanup.c_str());
    return ok && busyOk && frameOk ? 0 : 1;
}
