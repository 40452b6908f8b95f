/*
 * Puts a Qt widget inside a plain system view and keeps it filling that view. A helper QObject, a
 * child of the view's own widget found again by its object name, holds the hosted widget and
 * follows the host's size through an event filter. Creating a host makes this helper. Setting and
 * getting just look it up, so a view without one gets paramErr or nil.
 */
#include "HIToolbox/HICocoaView.h"

#include "HIToolbox/HIToolboxInternal.h"

#include <QEvent>

namespace {

// Kept by the host's widget: the hosted widget, kept filling it.
class CocoaHost : public QObject {
public:
    explicit CocoaHost(QWidget* parent) : QObject(parent), host(parent) {
        setObjectName("vl-cocoa-host");
        parent->installEventFilter(this);
    }
    ~CocoaHost() override {
        // This pointer is already null if the hosted widget was destroyed first.
        if (hosted != nullptr)
            hosted->deleteLater();
    }
    void Show(QWidget* widget) {
        if (hosted == widget)
            return;
        if (hosted != nullptr) {
            // Hidden and detached before the deferred delete, so the old widget leaves the host at
            // once although its own handler may still be running.
            hosted->hide();
            hosted->setParent(nullptr);
            hosted->deleteLater();
        }
        hosted = widget;
        if (widget == nullptr)
            return;
        widget->setParent(host);
        widget->setGeometry(host->rect());
        widget->show();
    }

    QPointer<QWidget> host;
    QPointer<QWidget> hosted;

protected:
    bool eventFilter(QObject* object, QEvent* e) override {
        // A host resized while hidden hears of it only as it is shown.
        if (object == host && (e->type() == QEvent::Resize || e->type() == QEvent::Show) && hosted != nullptr)
            hosted->setGeometry(host->rect());
        // False lets the host's widget handle the event itself too.
        return false;
    }
};

// Answers nil unless the view is live, plain and has a widget.
CocoaHost* HostOf(HIViewRef view, bool make) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || c->kind != kSystemPlainView || c->widget == nullptr)
        return nullptr;
    auto* host = c->widget->findChild<CocoaHost*>("vl-cocoa-host", Qt::FindDirectChildrenOnly);
    if (host == nullptr && make)
        host = new CocoaHost(c->widget);
    return host;
}

} // namespace

OSStatus HICocoaViewCreate(QWidget* widget, OptionBits, HIViewRef* outHIView) {
    if (outHIView == nullptr)
        return paramErr;
    *outHIView = nullptr;
    if (!GuiAvailable())
        return unimpErr;
    ControlRef c = NewSystemControl(kSystemPlainView, false, false);
    if (c == nullptr)
        return memFullErr;
    AttachControlWidget(c);
    if (HostOf(c, true) == nullptr) {
        CFRelease(c);
        return memFullErr;
    }
    *outHIView = c;
    return widget != nullptr ? HICocoaViewSetView(c, widget) : OSStatus(noErr);
}

OSStatus HICocoaViewSetView(HIViewRef host, QWidget* widget) {
    CocoaHost* made = HostOf(host, false);
    if (made == nullptr)
        return paramErr;
    made->Show(widget);
    return noErr;
}

QWidget* HICocoaViewGetView(HIViewRef host) {
    CocoaHost* made = HostOf(host, false);
    return made != nullptr ? made->hosted.data() : nullptr;
}
