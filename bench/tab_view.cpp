// The tab bar's layout and drawing with 10, 50 and 200 tabs on the offscreen
// platform, beside Qt's own QTabBar holding the same titles, timed alike in
// one run: a layout is a change of the bar's width (each answers it by
// laying its tabs out again), a drawing renders the bar's 24-point strip
// into a pixmap. Prints the median of each, the ratio (ours / QTabBar's) and
// whether ours stays within a 16 ms frame. Every run checks what it timed:
// the tab count, a shown first tab, and drawn pixels.
//
//     QT_QPA_PLATFORM=offscreen build/bin/tab_view
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/TabView.h"
#include "toolkit/TabViewClasses.h"

#include <QApplication>
#include <QPixmap>
#include <QTabBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 41;

double MedianMilliseconds(const std::function<void(int)>& work) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; run++) {
        auto start = std::chrono::steady_clock::now();
        work(run);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<std::string> gTitles;

CFStringRef CopyTitle(HIViewRef, SInt32 index, void*) {
    return CFStringCreateWithCString(nullptr, gTitles[size_t(index - 1)].c_str(), kCFStringEncodingUTF8);
}

bool Fail(const char* what, int n) {
    std::fprintf(stderr, "tab_view: %s with %d tabs\n", what, n);
    return false;
}

bool Drawn(const QPixmap& pixmap) {
    QImage image = pixmap.toImage();
    QRgb first = image.pixel(0, 12);
    for (int x = 0; x < image.width(); x += 7)
        if (image.pixel(x, 12) != first)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("VARNLODE_RESOURCES") == nullptr)
        setenv("VARNLODE_RESOURCES", VARNLODE_SOURCE_DIR "/Resources", 1);
    UseTestAppearance();
    (void)argc;
    (void)argv;
    MenuRef file = nullptr;
    CreateNewMenu(1, 0, &file);
    MenuItemIndex close = 0;
    AppendMenuItemTextWithCFString(file, CFSTR("Close"), 0, 'clos', &close);
    SetMenuItemCommandKey(file, close, false, 'W');
    InstallMenuKeyEquivalents(file);
    SInt32 component = 0;
    if (PDFCacheStartup(component) != noErr || ChasingArrowsStartup(component) != noErr ||
        StartTabView(component) != noErr) {
        std::fprintf(stderr, "tab_view: the tab view did not start (resources?)\n");
        return 1;
    }
    for (int i = 1; i <= 200; i++)
        gTitles.push_back("ftp.example.org - /pub/folder " + std::to_string(i));
    TabViewCallbacks callbacks{};
    callbacks.copyTitle = CopyTitle;

    std::printf("%-6s %12s %12s %7s   %12s %12s %7s   %s\n", "tabs", "layout ms", "QTabBar ms", "ratio",
                "draw ms", "QTabBar ms", "ratio", "frame (16 ms)");
    bool ok = true;
    for (int n : {10, 50, 200}) {
        // Ours.
        Rect bounds{100, 100, 400, 1300};
        WindowRef window = nullptr;
        CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window);
        HIViewRef view = nullptr;
        TabViewCreate(view);
        HIRect frame{{0, 0}, {1200, 200}};
        HIViewSetFrame(view, &frame);
        HIViewAddSubview(GetWindowContentView(window), view);
        HIViewSetVisible(view, true);
        TabViewSetCallbacks(view, &callbacks, nullptr);
        for (int i = 0; i < n; i++) {
            SInt32 index = 0;
            TabViewAddTab(view, nullptr, nullptr, index);
        }
        TabViewSelectTab(view, n / 2);
        ShowWindow(window);
        QWidget* widget = ControlWidgetOf(view);
        double layout = MedianMilliseconds([&](int run) {
            HIRect f{{0, 0}, {CGFloat(run % 2 ? 1200 : 1180), 200}};
            HIViewSetFrame(view, &f);
        });
        // The layout followed the width: 10 tabs shown (fewer when there
        // are fewer), each a little wider at 1200 than at 1180.
        TabView* tabs = TabViewOf(view);
        auto firstWidth = [&](CGFloat width) {
            HIRect f{{0, 0}, {width, 200}};
            HIViewSetFrame(view, &f);
            return tabs->CellAt(1)->GetFrame().size.width;
        };
        CGFloat narrow = firstWidth(1180), wide = firstWidth(1200);
        if (TabViewCountTabs(view) != n || tabs->CountVisibleTabs() != std::min(n, 10) || !(wide > narrow))
            ok = Fail("the layout is wrong", n);
        QPixmap ours(widget->width(), 24);
        double draw = MedianMilliseconds([&](int) {
            ours.fill(Qt::white);
            widget->render(&ours, QPoint(), QRegion(0, 0, widget->width(), 24), QWidget::DrawChildren);
        });
        if (!Drawn(ours))
            ok = Fail("nothing was drawn", n);

        // Qt's tab bar, the same titles, at the same widths.
        QTabBar bar;
        bar.setUsesScrollButtons(true);
        bar.setElideMode(Qt::ElideMiddle);
        bar.resize(1200, 24);
        for (int i = 0; i < n; i++)
            bar.addTab(QString::fromStdString(gTitles[size_t(i)]));
        bar.setCurrentIndex(n / 2);
        bar.show();
        double peerLayout = MedianMilliseconds([&](int run) {
            bar.resize(run % 2 ? 1200 : 1180, bar.height());
            (void)bar.tabRect(0); // the layout runs when asked for
        });
        if (bar.count() != n || bar.tabRect(0).width() <= 0)
            ok = Fail("QTabBar's layout is wrong", n);
        QPixmap theirs(bar.width(), bar.height());
        double peerDraw = MedianMilliseconds([&](int) {
            theirs.fill(Qt::white);
            bar.render(&theirs);
        });
        if (!Drawn(theirs))
            ok = Fail("QTabBar drew nothing", n);

        bool withinFrame = layout + draw < 16.0;
        std::printf("%-6d %12.3f %12.3f %7.2f   %12.3f %12.3f %7.2f   %s\n", n, layout, peerLayout,
                    layout / peerLayout, draw, peerDraw, draw / peerDraw, withinFrame ? "yes" : "NO");
        if (!withinFrame)
            ok = false;
        DisposeWindow(window);
    }
    StopTabView();
    ChasingArrowsShutdown();
    PDFCacheShutdown();
    return ok ? 0 : 1;
}
