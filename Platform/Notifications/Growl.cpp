/*
 * Posts notifications over D-Bus without blocking and routes clicks back to the delegate. A post
 * retains its click context, sends an asynchronous call and, once the reply brings the
 * notification's id, files the context under that id in the receiver's map. The service's signals
 * later look it up there, either to report the click or just to release it. The delegate, the
 * pending count and the receiver are process-wide state without a lock, so they belong to the one
 * thread whose Qt event loop delivers replies and signals.
 */
#include "Notifications/Growl.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFString.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <string>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kPostTimeoutMs = 25000;

GrowlDelegate* gDelegate = nullptr;
UInt32 gPendingPosts = 0;

QString ToQString(CFStringRef text) {
    if (text == nullptr)
        return {};
    const CFIndex length = CFStringGetLength(text);
    CFIndex bytes = 0;
    // The first pass has no buffer and just measures the UTF-8 size; the second fills a string of
    // exactly that size. Characters that cannot be converted become '?'.
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0, &bytes);
    std::string utf8(size_t(bytes), '\0');
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8*>(utf8.data()), bytes, nullptr);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The notification body is markup to some services: the texts are the
// user's file names, shown as they are.
QString EscapedBody(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

// Receives the service's signals and keeps the contexts of the shown
// notifications by their ids.
class GrowlReceiver : public QObject {
    Q_OBJECT
public:
    // Each non-null context here carries the one retain taken when it was posted, so whoever
    // removes an entry must release it or take it over.
    std::map<uint, CFPropertyListRef> shown;

    void Forget(uint id) {
        auto it = shown.find(id);
        if (it != shown.end()) {
            if (it->second != nullptr)
                CFRelease(it->second);
            shown.erase(it);
        }
    }

public Q_SLOTS:
    void actionInvoked(uint id, const QString& action) {
        auto it = shown.find(id);
        if (it == shown.end() || action != QLatin1String("default"))
            return;
        // The context is moved out and its slot nulled, so Forget erases the entry without
        // releasing it. The click procedure then gets a live object, and the retain is dropped
        // after it returns.
        CFPropertyListRef context = it->second;
        it->second = nullptr;
        Forget(id);
        if (gDelegate != nullptr && gDelegate->notificationWasClicked != nullptr)
            gDelegate->notificationWasClicked(context);
        if (context != nullptr)
            CFRelease(context);
    }
    void notificationClosed(uint id, uint) { Forget(id); }
};

namespace {

GrowlReceiver* Receiver() {
    static GrowlReceiver* receiver = nullptr;
    if (receiver == nullptr) {
        receiver = new GrowlReceiver;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The empty service name accepts the signal from whichever bus name sends it; path,
        // interface and signal name do the filtering.
        bus.connect(QString(), kPath, kInterface, "ActionInvoked", receiver,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(QString(), kPath, kInterface, "NotificationClosed", receiver,
                    SLOT(notificationClosed(uint, uint)));
    }
    return receiver;
}

void Failed(const QString& error) {
    if (gDelegate != nullptr && gDelegate->notificationFailed != nullptr)
        gDelegate->notificationFailed(error.toUtf8().constData());
}

} // namespace

Boolean Growl_SetDelegate(GrowlDelegate* delegate) {
    // A refused delegate leaves the previous one in place.
    if (delegate != nullptr && delegate->registrationDictionary == nullptr)
        return false;
    gDelegate = delegate;
    if (delegate != nullptr && QDBusConnection::sessionBus().isConnected())
        Receiver();
    return true;
}

Boolean Growl_IsRunning() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    return bus.interface()->isServiceRegistered(kService).value();
}

void Growl_NotifyWithTitleDescriptionNameIconPriorityStickyClickContext(CFStringRef title,
                                                                        CFStringRef description,
                                                                        CFStringRef notificationName,
                                                                        CFDataRef, SInt32, Boolean,
                                                                        CFPropertyListRef clickContext) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Failed(QStringLiteral("org.freedesktop.DBus.Error.NoServer"));
        return;
    }
    GrowlReceiver* receiver = Receiver();
    QString application = ToQString(notificationName);
    if (gDelegate != nullptr && gDelegate->registrationDictionary != nullptr) {
        const void* name = CFDictionaryGetValue(gDelegate->registrationDictionary, CFSTR("ApplicationName"));
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID())
            application = ToQString(static_cast<CFStringRef>(name));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QStringLiteral("varnlode"));
    // Arguments follow the order of the Notify method: id 0 asks for a new notification instead of
    // replacing one, actions are pairs of key and label, and -1 leaves the expiry time to the
    // service.
    call << application << uint(0) << QStringLiteral("varnlode") << ToQString(title)
         << EscapedBody(ToQString(description)) << QStringList{"default", ToQString(title)} << hints
         << int(-1);
    // The caller may release its context as soon as this returns, while the reply comes later.
    // This retain ends in the error branch below or passes to the receiver's map.
    if (clickContext != nullptr)
        CFRetain(clickContext);
    ++gPendingPosts;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPostTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver,
                     [receiver, clickContext](QDBusPendingCallWatcher* w) {
                         --gPendingPosts;
                         QDBusPendingReply<uint> reply = *w;
                         if (reply.isError()) {
                             if (clickContext != nullptr)
                                 CFRelease(clickContext);
                             Failed(reply.error().name());
                         } else {
                             // If the service hands out an id that is still in the map, the old
                             // context must be released first; plain assignment would leak it.
                             receiver->Forget(reply.value());
                             receiver->shown[reply.value()] = clickContext;
                         }
                         // The watcher is still emitting its signal here, so it is deleted from
                         // the event loop, not directly.
                         w->deleteLater();
                     });
}

UInt32 GrowlPendingPostCount() {
    return gPendingPosts;
}

UInt32 GrowlShownCount() {
    return UInt32(Receiver()->shown.size());
}

#include "Growl.moc"
