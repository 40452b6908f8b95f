// VarnlodeHelper: the tray icon whose menu opens the user's bookmarks in
// Varnlode and, while the program runs, holds the program's own menu. The
// program starts it while the user wants it, keeps it in the session's
// autostart entries and sends it the quit event when the user
// turns it off; it declares its identity so that the program finds it.
//
// One helper of a program's copy runs in the user's session: a second one
// (the autostart entry run while the program's own helper runs, say) finds
// the first holding the session's lock and ends. Without a display there
// is no tray to show the icon in: the helper says so and ends with status 1.
#include "VarnlodeHelper/VLStatusItemDelegate.h"

#include "AppleEvents/AERemote.h"
#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/Processes.h"

#include <QApplication>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kHelperBundleIdentifier = "com.tamvoro.varnlode.helper";

constexpr const char* kUsage =
    "Usage: VarnlodeHelper [--help | --version]\n"
    "Shows Varnlode's menu of bookmarks, the bookmarks bar, net disks and Bonjour\n"
    "servers as an icon in the desktop's tray; the chosen one opens in Varnlode.\n"
    "While Varnlode runs, the menu also holds its windows, History and commands.\n"
    "Varnlode starts it while its preference \"Show Varnlode menu\" is on, and the\n"
    "session starts it at login. One runs at a time in a user's session.\n"
    "Options:\n"
    "-h, --help     Print this text.\n"
    "--version      Print the version.\n";

OSErr HandleQuit(const AppleEvent*, AppleEvent*, SRefCon) {
    QCoreApplication::quit();
    return noErr;
}

// The application's delegate: the menu's delegate lives as long as it does.
class VarnlodeHelperAppDelegate {
public:
    void applicationDidFinishLaunching() { statusItemDelegate_.insertStatusItem(); }

private:
    VLStatusItemDelegate statusItemDelegate_;
};

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// While the application object connects to the display, the window
// system's complaints are kept: a display that cannot be reached ends the
// helper with one sentence saying so, never with an abort.
bool gConnecting = false;
std::string gWindowSystemSays;

void WhileConnecting(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (!gConnecting) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    // The first complaint says why; the rest is about plugins.
    if (gWindowSystemSays.empty())
        gWindowSystemSays = message.section(QLatin1Char('\n'), 0, 0).toStdString();
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(
            stderr,
            "VarnlodeHelper: the display %s cannot be reached, so there is no tray for the icon (%s)\n",
            display != nullptr ? display : "", gWindowSystemSays.c_str());
        _exit(1);
    }
}

// Holds the session's lock of this copy of the helper (the very file on
// disk) for the helper's life; false when another helper holds it.
bool TakeSessionLock() {
    std::string folder;
    struct stat self {};
    if (GetRendezvousFolder(folder) != noErr || stat("/proc/self/exe", &self) != 0)
        return true; // nowhere to keep a lock: run rather than never
    const std::string path =
        folder + "/helper-" + std::to_string(self.st_dev) + "-" + std::to_string(self.st_ino) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    // Kept open (never closed) until the helper ends, which lets it go.
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("VarnlodeHelper %s\n", VARNLODE_VERSION);
            return 0;
        }
    }
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "VarnlodeHelper: there is no display (DISPLAY and WAYLAND_DISPLAY are unset), so "
                     "there is no tray for the icon\n");
        return 1;
    }
    if (!TakeSessionLock()) {
        std::fprintf(stderr, "VarnlodeHelper: Varnlode's helper runs already in this session\n");
        return 0;
    }

    qInstallMessageHandler(WhileConnecting);
    gConnecting = true;
    QApplication app(argc, argv);
    gConnecting = false;
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("VarnlodeHelper"));
    // The icon is the helper's only face: no window closing ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    AEInstallEventHandler(kCoreEventClass, 'quit', HandleQuit, nullptr, false);
    if (const OSStatus err = AERemoteStartListening(); err != noErr)
        std::fprintf(stderr, "VarnlodeHelper: the program cannot reach the helper: error %d\n", int(err));
    DeclareProcessIdentity('APPL', '\?\?\?\?', kHelperBundleIdentifier);

    VarnlodeHelperAppDelegate delegate;
    QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
