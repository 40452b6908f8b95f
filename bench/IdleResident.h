// What both sides of the main window's memory bench share: the resident
// memory of the process once its main loop has gone idle, and the
// appearance both draw with.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <fstream>
#include <string>

namespace bench {

// The fixed style, palette and font the window tests use, so that neither
// side pays for a desktop theme the other does not load.
inline void UseBenchAppearance() {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(QFont("DejaVu Sans", 10));
}

// VmRSS of this process in KiB, read after every posted event has arrived
// and the main loop has then run for a second with nothing to do but what
// the window itself schedules (its first paint, timers it starts).
inline long IdleResidentKiB() {
    QCoreApplication::sendPostedEvents();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents();
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace bench
