#include "app/FileManagers.h"

#include "LaunchServices/LaunchServices.h"
#include "core/MyFileInfo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

// The service runs, or the bus can start it.
bool ServiceOffered(QDBusConnection& bus) {
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr)
        return false;
    if (daemon->isServiceRegistered(kService).value())
        return true;
    QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
           names.arguments().first().toStringList().contains(kService);
}

} // namespace

OSStatus RevealInFileManager(const FileSpec& item) {
    String2502 path;
    OSStatus err = FileSpecToPath(item, path);
    if (err != noErr)
        return err;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !ServiceOffered(bus))
        return kLSApplicationNotFoundErr;
    // The item as a file URI, every byte outside the unreserved ones
    // percent-encoded: any name reaches the file manager as it is.
    const QString uri =
        QUrl::fromLocalFile(QString::fromUtf8(path.View().data(), qsizetype(path.View().size())))
            .toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/FileManager1"), kService, QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    // Not waited for: starting the file manager may take a while.
    return bus.send(call) ? OSStatus(noErr) : OSStatus(kLSApplicationNotFoundErr);
}
