// The resident memory of an idle main window with one empty tab, beside a
// bare Qt main window with the same widgets (bench/main_window_qt.cpp: the
// same menus, a toolbar with the same buttons and an address field, a tab
// widget with one empty tab, a status bar, the same size), in one run. Each
// side is a fresh process of its own (ours: this program with "--ours"),
// started in turn for three rounds; each shows its window on the offscreen
// platform, lets its main loop go idle and reads its VmRSS. Ours writes the
// widgets its window shows for the Qt side to copy. Prints each side's
// median in MiB, the ratio (ours / Qt's) and whether ours stays within
// 60 MiB.
//
//     build/bin/main_window
#include "BenchShell.h"
#include "IdleResident.h"

#include "browser/BrowserTestSupport.h"

#include <QAccessible>
#include <QMenuBar>
#include <QToolBar>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;
constexpr double kGoalMiB = 60;

// Every push button and editable text under an accessible object, as
// "button <name>" and "field <name>" lines.
void WriteControls(QAccessibleInterface* object, std::ofstream& out) {
    if (object == nullptr)
        return;
    if (object->role() == QAccessible::PushButton)
        out << "button " << object->text(QAccessible::Name).toStdString() << "\n";
    else if (object->role() == QAccessible::EditableText)
        out << "field " << object->text(QAccessible::Name).toStdString() << "\n";
    for (int i = 0; i < object->childCount(); i++)
        WriteControls(object->child(i), out);
}

// Our side: the program's new window (File > New Window) with its one empty
// tab, measured idle; then what it shows, written to `widgetsFile`.
int Ours(const char* widgetsFile) {
    if (!bwtest::StartMainWindows() || NewVarnlodeWindow() != noErr) {
        std::printf("error: no main window\n");
        return 1;
    }
    SettlePostedEvents();
    std::printf("rss %ld\n", bench::IdleResidentKiB());
    VarnlodeWindow* window = nullptr;
    QWidget* widget = nullptr;
    QToolBar* toolbar = nullptr;
    ControlRef statusBar = nullptr;
    if (!FindFrontVarnlodeWindow(window) || window->CountTabs() != 1 ||
        (widget = WindowWidgetOf(window->GetWindowRef())) == nullptr ||
        (toolbar = widget->findChild<QToolBar*>()) == nullptr || widget->findChild<QMenuBar*>() == nullptr ||
        GetControlByID(window->GetWindowRef(), &kStatusBarID, &statusBar) != noErr) {
        std::printf("error: the window lacks a tab, its toolbar, menu bar or status bar\n");
        return 1;
    }
    std::ofstream out(widgetsFile);
    for (QAction* item : toolbar->actions())
        WriteControls(QAccessible::queryAccessibleInterface(toolbar->widgetForAction(item)), out);
    out << "size " << widget->width() << " " << widget->height() << "\n";
    out << "statusbar " << (HIViewIsVisible(statusBar) ? "shown" : "hidden") << "\n";
    std::printf("checked\n");
    return out.good() ? 0 : 1;
}

// A side's process run to its end: its idle RSS in KiB, 0 when it failed.
long Side(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return 0;
    long kib = 0;
    bool checked = false;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "rss %ld", &kib);
        checked |= std::string(line) == "checked\n";
        if (std::string(line).rfind("error", 0) == 0)
            std::fprintf(stderr, "main_window: %s", line);
    }
    return pclose(pipe) == 0 && checked ? kib : 0;
}

double MedianMiB(std::vector<long> kib) {
    std::sort(kib.begin(), kib.end());
    return double(kib[kib.size() / 2]) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 3 && std::string(argv[1]) == "--ours") {
        return Ours(argv[2]);
    }
    // Both sides get a home of the bench's own, the saved frames and
    // preferences of ours included.
    char home[] = "/tmp/main-window-bench-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 1;
    for (const char* name : {"HOME", "TMPDIR"})
        setenv(name, home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home, 1);
    setenv("VARNLODE_SOURCE_DIR", VARNLODE_SOURCE_DIR, 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    const std::string bin = std::string(self).substr(0, std::string(self).rfind('/'));
    const std::string widgets = std::string(home) + "/widgets";
    std::vector<long> ours, theirs;
    for (int round = 0; round < kRounds; round++) {
        ours.push_back(Side(bench::Quoted(self) + " --ours " + bench::Quoted(widgets)));
        theirs.push_back(Side(bench::Quoted(bin + "/main_window_qt") + " " + bench::Quoted(widgets)));
        if (ours.back() == 0 || theirs.back() == 0) {
            std::fprintf(stderr, "main_window: a side failed in round %d\n", round + 1);
            bench::Run("rm -rf " + bench::Quoted(home));
            return 1;
        }
    }
    bench::Run("rm -rf " + bench::Quoted(home));
    const double our = MedianMiB(ours), their = MedianMiB(theirs);
    std::printf("idle main window, one empty tab, RSS (median of %d fresh processes each)\n", kRounds);
    std::printf("%-8s %10s %10s %7s\n", "", "ours", "bare Qt", "ratio");
    std::printf("%-8s %10.1f %10.1f %7.2f   goal %s (%.1f MiB of %.0f)\n", "RSS MiB", our, their, our / their,
                our <= kGoalMiB ? "met" : "missed", our, kGoalMiB);
    return our <= kGoalMiB ? 0 : 1;
}
