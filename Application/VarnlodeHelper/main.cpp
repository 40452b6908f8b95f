// VarnlodeHelper: the tray icon whose menu opens the user's bookmarks in
// Varnlode. The program starts it while the user wants it, keeps it in the
// session's autostart entries and sends it the quit event when the user
// turns it off; it declares its identity so that the program finds it.
#include "VarnlodeHelper/VLStatusItemDelegate.h"

#include "AppleEvents/AERemote.h"
#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/Processes.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

const char* const kHelperBundleIdentifier = "com.tamvoro.varnlode.helper";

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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
