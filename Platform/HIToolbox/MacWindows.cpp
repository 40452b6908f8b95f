// Windows over Qt top-level widgets: classes, the window list, properties,
// bounds, sheets and application-modal loops.
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/Appearance.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

struct OpaqueIconRef;

namespace {

std::vector<WindowRef>& Windows() { // front to back
    static auto* windows = new std::vector<WindowRef>;
    return *windows;
}

UInt32 gModalDepth = 0;

bool IsSheetClass(WindowClass c) {
    return c == kSheetWindowClass || c == kSheetAlertWindowClass;
}

bool IsModalClass(WindowClass c) {
    return c == kAlertWindowClass || c == kMovableAlertWindowClass || c == kModalWindowClass ||
           c == kMovableModalWindowClass;
}

bool IsFloatingClass(WindowClass c) {
    return c == kFloatingWindowClass || c == kUtilityWindowClass || c == kToolbarWindowClass;
}

void MoveToFront(WindowRef w) {
    auto& list = Windows();
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
    list.insert(list.begin(), w);
}

void MoveBehindVisible(WindowRef w) {
    auto& list = Windows();
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
    auto firstHidden = std::find_if(list.begin(), list.end(), [](WindowRef o) {
        return o->widget == nullptr || !o->widget->isVisible();
    });
    list.insert(firstHidden, w);
}

OSStatus SendWindowEvent(WindowRef w, EventKind kind, const std::function<void(EventRef)>& fill) {
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassWindow, kind, 0, 0, &event);
    if (err != noErr)
        return err;
    SetEventParameter(event, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
    if (fill)
        fill(event);
    WindowEventBegin(w);
    err = SendEventToEventTarget(event, w->target);
    WindowEventEnd(w);
    ReleaseEvent(event);
    return err;
}

bool IsFramedKind(const QWidget* widget) {
    return widget != nullptr && !(widget->windowFlags() & Qt::FramelessWindowHint) &&
           (widget->windowType() & Qt::Popup) != Qt::Popup;
}

// The frame the window manager has put around a shown window; none yet.
QMargins ShownFrameMargins(WindowRef w) {
    QWidget* widget = w->widget;
    QWindow* handle = IsFramedKind(widget) && widget->isVisible() ? widget->windowHandle() : nullptr;
    const QMargins now = handle != nullptr ? handle->frameMargins() : QMargins();
    if (!now.isNull())
        w->frameMargins = now;
    return now;
}

// The desktop's frame around the window: as the window manager tells it
// while the window shows framed, else as it last was, else as another
// window of ours has it (the desktop frames them alike). Between the
// window's mapping and its framing, and while the window manager unframes
// and frames it again, Qt's margins are not known, and a frame placed or
// read by them would creep.
QMargins FrameMargins(WindowRef w) {
    if (!IsFramedKind(w->widget))
        return QMargins();
    if (QMargins now = ShownFrameMargins(w); !now.isNull())
        return now;
    if (!w->frameMargins.isNull())
        return w->frameMargins;
    QMargins other;
    for (WindowRef o : Windows())
        if (o != w && other.isNull() && o->widget != nullptr && !o->destructed)
            other = ShownFrameMargins(o);
    for (WindowRef o : Windows())
        if (other.isNull() && IsFramedKind(o->widget))
            other = o->frameMargins;
    return other;
}

// A window placed before the desktop framed it was placed by a frame
// estimated from another window's (or none): once the window manager has
// framed it, a frame that then sticks out of its screen's free area (its
// title bar above the screen, its borders past an edge) is moved in.
void KeepFramedOnScreen(WindowRef w) {
    if (!w->placedUnframed || w->widget == nullptr || !w->widget->isVisible())
        return;
    const QMargins margins = ShownFrameMargins(w);
    QScreen* screen = w->widget->screen();
    if (margins.isNull() || screen == nullptr)
        return; // not framed yet: the next notice of the window tells again
    w->placedUnframed = false;
    // Where the window was put, not its geometry as Qt has it now: that may
    // still be the one the window manager reported before the placing.
    const QRect area = screen->availableGeometry(), client = w->placed;
    const QRect frame = client.marginsAdded(margins);
    // Right and bottom first, so that a frame larger than the area keeps
    // its title bar in.
    int dx = std::min(0, area.right() - frame.right()), dy = std::min(0, area.bottom() - frame.bottom());
    dx = std::max(dx, area.left() - frame.left());
    dy = std::max(dy, area.top() - frame.top());
    if (dx != 0 || dy != 0)
        w->widget->setGeometry(client.translated(dx, dy));
}

// Tells the windows placed before they were framed when the window manager
// changes a property of theirs (it sets the frame's extents as it frames
// them); the check runs once Qt itself has read the change.
class FramingWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || message == nullptr)
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const WId id = static_cast<xcb_property_notify_event_t*>(message)->window;
        for (WindowRef w : Windows())
            if (w->placedUnframed && !w->framingCheckQueued && w->widget != nullptr &&
                w->widget->internalWinId() == id) {
                w->framingCheckQueued = true;
                const UInt64 serial = w->serial;
                QTimer::singleShot(0, qApp, [w, serial] {
                    if (!LiveObjectSerial(w, serial) || w->destructed)
                        return;
                    w->framingCheckQueued = false;
                    KeepFramedOnScreen(w);
                });
            }
        return false;
    }
};

HIRect ToHI(const QRect& r) {
    return HIRect{{CGFloat(r.x()), CGFloat(r.y())}, {CGFloat(r.width()), CGFloat(r.height())}};
}

void PlaceSheetsOf(WindowRef parent);
void PlaceSheet(WindowRef sheet);

class WindowWidget : public QDialog {
public:
    WindowWidget(WindowRef w, QWidget* parent, Qt::WindowFlags flags)
        : QDialog(parent, flags), ref(w), serial(w->serial) {}

    bool Alive() const { return LiveObjectSerial(ref, serial) && !ref->destructed; }

    void reject() override {} // Escape is the cancel button's, closing the window's handler's

    // The window's own handling of a key no handler took: Return and Enter
    // press the default button, Escape and Ctrl+. the cancel button.
    void QtKeyPress(QKeyEvent* e) {
        if (!Alive())
            return;
        bool ctrl = e->modifiers() & Qt::ControlModifier;
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
            !(e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))) {
            if (ControlRef b = LiveControl(ref->defaultButton);
                b != nullptr && b->enabled && HIViewIsVisible(b)) {
                PressButton(b);
                return;
            }
        } else if (e->key() == Qt::Key_Escape || (ctrl && e->key() == Qt::Key_Period)) {
            if (ControlRef b = LiveControl(ref->cancelButton);
                b != nullptr && b->enabled && HIViewIsVisible(b)) {
                PressButton(b);
                return;
            }
            // A dialog with nothing to cancel closes, as its close box would.
            if (e->key() == Qt::Key_Escape && ref->windowClass == kDocumentWindowClass &&
                !ref->carriesMenuBar && (ref->attributes & kWindowCloseBoxAttribute)) {
                SendWindowEvent(ref, kEventWindowClose, nullptr);
                return;
            }
        }
        QWidget::keyPressEvent(e);
    }
    void QtKeyRelease(QKeyEvent* e) { QWidget::keyReleaseEvent(e); }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore(); // the window's handlers decide; the standard one disposes
        if (!Alive())
            return;
        // Closing a sheet from the desktop (its close button, Alt+F4) is
        // its Cancel: the sheet's answer must still be heard.
        if (IsSheetClass(ref->windowClass)) {
            if (ControlRef b = LiveControl(ref->cancelButton); b != nullptr && b->enabled)
                PressButton(b);
            return;
        }
        SendWindowEvent(ref, kEventWindowClose, nullptr);
    }

    // Keys that reach the window itself (no widget has the focus) go to the
    // view holding the window's keyboard focus (a drawn view takes no
    // widget focus), else to the window's target; the window gets them back
    // from the standard handler.
    void keyPressEvent(QKeyEvent* e) override {
        if (!Alive() || IsDeliveringKey(e))
            return QtKeyPress(e);
        DeliverQtKeyEvent(e, this, ref, LiveControl(ref->focus));
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (!Alive() || IsDeliveringKey(e) || e->isAutoRepeat())
            return QtKeyRelease(e);
        DeliverQtKeyEvent(e, this, ref, LiveControl(ref->focus));
    }

    void changeEvent(QEvent* e) override {
        QDialog::changeEvent(e);
        if (e->type() == QEvent::WindowStateChange && Alive()) {
            bool zoomed = isMaximized();
            if (zoomed != wasZoomed) {
                wasZoomed = zoomed;
                SendWindowEvent(ref, kEventWindowZoomed, nullptr);
            }
        }
        if (e->type() == QEvent::ActivationChange && Alive()) {
            bool now = isActiveWindow();
            if (now != ref->active) {
                ref->active = now;
                if (now)
                    MoveToFront(ref);
                SendWindowEvent(ref, now ? kEventWindowActivated : kEventWindowDeactivated, nullptr);
                if (Alive())
                    TellViewsActivation(ref, now);
            }
        }
    }

    // Its sheets go where it goes.
    void moveEvent(QMoveEvent* e) override {
        QDialog::moveEvent(e);
        if (Alive())
            ShownFrameMargins(ref); // kept for the time it is not framed
        BoundsChanged(kWindowBoundsChangeOriginChanged);
        if (Alive())
            PlaceSheetsOf(ref);
        // A sheet is placed before the desktop has framed it; once its frame
        // is known (the window manager moves it into the frame) it is
        // placed again, or its title bar could cover its parent's menu bar.
        if (Alive() && ref->sheetParent != nullptr && isVisible() && windowHandle() != nullptr &&
            windowHandle()->frameMargins() != placedMargins) {
            placedMargins = windowHandle()->frameMargins();
            PlaceSheet(ref);
        }
        if (e->spontaneous())
            UserChanged(false);
    }
    void resizeEvent(QResizeEvent* e) override {
        QDialog::resizeEvent(e);
        BoundsChanged(kWindowBoundsChangeSizeChanged);
        if (!Alive())
            return;
        PlaceSheetsOf(ref);
        if (ref->sheetParent != nullptr && isVisible())
            PlaceSheet(ref); // a sheet that grew stays centred
        if (e->spontaneous())
            UserChanged(true);
    }

    // A right click nothing under it took: the window's contextual menu.
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (!Alive())
            return;
        HIPoint where{CGFloat(e->globalPos().x()), CGFloat(e->globalPos().y())};
        OSStatus err = SendWindowEvent(ref, kEventWindowContextualMenuSelect, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamMouseLocation, typeHIPoint, sizeof where, &where);
        });
        e->setAccepted(err == noErr);
    }

private:
    // The user's move or resize has ended when the window has been still for
    // a moment: then resize completed, or drag completed for a move alone.
    void UserChanged(bool resized) {
        userResized = userResized || resized;
        if (settle == nullptr) {
            settle = new QTimer(this);
            settle->setSingleShot(true);
            settle->setInterval(300);
            connect(settle, &QTimer::timeout, this, [this] {
                if (!Alive())
                    return;
                EventKind kind = userResized ? kEventWindowResizeCompleted : kEventWindowDragCompleted;
                userResized = false;
                SendWindowEvent(ref, kind, nullptr);
            });
        }
        settle->start();
    }

    void BoundsChanged(UInt32 what) {
        if (!Alive())
            return;
        QRect now = geometry();
        if (now == last)
            return;
        HIRect previous = ToHI(last), current = ToHI(now);
        last = now;
        UInt32 attributes = what;
        SendWindowEvent(ref, kEventWindowBoundsChanged, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
            SetEventParameter(ev, kEventParamPreviousBounds, typeHIRect, sizeof previous, &previous);
            SetEventParameter(ev, kEventParamCurrentBounds, typeHIRect, sizeof current, &current);
        });
    }

    WindowRef ref;
    UInt64 serial;
    QRect last;
    QTimer* settle = nullptr;
    QMargins placedMargins;
    bool userResized = false;
    bool wasZoomed = false;
};

// The standard window behaviour: the last handler on every window.
OSStatus StandardWindowHandler(EventHandlerCallRef, EventRef event, void* userData) {
    auto* w = static_cast<WindowRef>(userData);
    if (!LiveWindow(w))
        return eventNotHandledErr;
    EventClass cls = GetEventClass(event);
    if (cls == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
        DisposeWindow(w);
        return noErr;
    }
    // A move over nothing that set a cursor: every widget's own again.
    if (cls == kEventClassMouse && GetEventKind(event) == kEventMouseMoved) {
        SetThemeCursor(kThemeArrowCursor);
        return eventNotHandledErr;
    }
    // The toolbar button (here the toolbar's context menu) shows or hides the
    // toolbar; Customize Toolbar shows the customisation sheet.
    if (cls == kEventClassWindow && GetEventKind(event) == kEventWindowToolbarSwitchMode) {
        if (w->toolbar == nullptr)
            return eventNotHandledErr;
        ShowHideWindowToolbar(w, !IsWindowToolbarVisible(w), true);
        return noErr;
    }
    if (cls == kEventClassCommand) {
        HICommandExtended command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command);
        // Close is the close box's: the window's close event.
        if (command.commandID == kHICommandClose) {
            // Not while a sheet is attached: the sheet is to be answered first.
            bool sheetAttached = false;
            for (WindowRef other : Windows())
                sheetAttached |=
                    other->sheetParent == w && other->widget != nullptr && other->widget->isVisible();
            if (!(w->attributes & kWindowCloseBoxAttribute) || sheetAttached)
                return eventNotHandledErr;
            if (GetEventKind(event) == kEventCommandProcess)
                SendWindowEvent(w, kEventWindowClose, nullptr);
            else if (command.attributes & kHICommandFromMenu)
                EnableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
            return noErr;
        }
        OptionBits attributes = 0;
        bool configurable = w->toolbar != nullptr &&
                            HIToolbarGetAttributes(w->toolbar, &attributes) == noErr &&
                            (attributes & kHIToolbarIsConfigurable);
        if (command.commandID != kHICommandCustomizeToolbar || !configurable)
            return eventNotHandledErr;
        if (GetEventKind(event) == kEventCommandProcess)
            HIToolbarShowCustomizationSheet(w->toolbar);
        else if (command.attributes & kHICommandFromMenu)
            EnableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
        return noErr;
    }
    if (cls == kEventClassKeyboard || cls == kEventClassTextInput) {
        auto* widget = static_cast<WindowWidget*>(w->widget.data());
        return QtKeyDefault(event, widget, [widget](QKeyEvent* key) {
            if (key->type() == QEvent::KeyPress)
                widget->QtKeyPress(key);
            else
                widget->QtKeyRelease(key);
        });
    }
    return eventNotHandledErr;
}

// Sheets are dialogs with the desktop's frame, transient for their parent:
// a title and a close button (which cancels), never minimised or maximised
// apart from their window.
Qt::WindowFlags FlagsFor(WindowClass c, WindowAttributes a) {
    // Help windows pop up over others (tips, lists of completions): no
    // frame, and they never take the focus from the window they serve.
    if (c == kHelpWindowClass)
        return Qt::ToolTip | Qt::FramelessWindowHint;
    Qt::WindowFlags f;
    if (IsSheetClass(c) || IsModalClass(c))
        f = Qt::Dialog;
    else if (IsFloatingClass(c))
        f = Qt::Tool;
    else
        f = Qt::Window;
    f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (IsSheetClass(c))
        return f | Qt::WindowCloseButtonHint;
    if (a & kWindowCloseBoxAttribute)
        f |= Qt::WindowCloseButtonHint;
    if (a & kWindowCollapseBoxAttribute)
        f |= Qt::WindowMinimizeButtonHint;
    if (a & kWindowFullZoomAttribute)
        f |= Qt::WindowMaximizeButtonHint;
    return f;
}

void ApplyTitle(WindowRef w) {
    if (w->widget == nullptr)
        return;
    QString title = QStr(w->title);
    // Qt shows the modified mark where the last "[*]" of a run stands and a
    // pair of them as one literal "[*]".
    w->widget->setWindowTitle(title.replace("[*]", "[*][*]") + "[*]");
    w->widget->setWindowModified(w->modified);
}

void ApplyResizable(WindowRef w) {
    if (w->widget == nullptr)
        return;
    if (w->attributes & kWindowResizableAttribute) {
        w->widget->setMinimumSize(0, 0);
        w->widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        w->widget->setFixedSize(w->widget->size());
    }
}

// A pointer moving over a window of ours without a button held: ('mous', 5)
// to the window, once per move however far the event travels up; a press:
// ('mous', 1) with its button. The side buttons (back and forward, X11's 8
// and 9) are no click on any view: a press of one that the window takes
// goes no further.
class MouseMoveRelay : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        bool press = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
        // The next press may come in the same memory as the last one: once a
        // button is up, it is a new event whatever its address.
        if (e->type() == QEvent::MouseButtonRelease)
            last = nullptr;
        if ((e->type() != QEvent::MouseMove && !press) || !watched->isWidgetType() || e == last)
            return false;
        last = e;
        auto* move = static_cast<QMouseEvent*>(e);
        if (!press && move->buttons() != Qt::NoButton)
            return false;
        QWidget* top = static_cast<QWidget*>(watched)->window();
        for (WindowRef w : Windows()) {
            if (w->widget != top || w->destructed)
                continue;
            EventRef event = nullptr;
            if (CreateEvent(nullptr, kEventClassMouse, press ? kEventMouseDown : kEventMouseMoved, 0, 0,
                            &event) != noErr)
                break;
            QPointF global = move->globalPosition();
            HIPoint where{CGFloat(global.x()), CGFloat(global.y())};
            UInt32 modifiers = QtModifiersToCarbon(move->modifiers());
            SetEventParameter(event, kEventParamMouseLocation, typeHIPoint, sizeof where, &where);
            SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
            UInt16 button = press ? MouseButtonNumber(move->button()) : 0;
            if (press)
                SetEventParameter(event, kEventParamMouseButton, typeMouseButton, sizeof button, &button);
            WindowEventBegin(w);
            OSStatus answer = SendEventToEventTarget(event, w->target);
            WindowEventEnd(w);
            ReleaseEvent(event);
            return answer == noErr && (button == kEventMouseButtonBack || button == kEventMouseButtonForward);
        }
        return false;
    }
    const QEvent* last = nullptr;
};

// The window's handlers tell its smallest and largest content size
// (('wind', 81) and 82 with 'dims'); the desktop keeps a resizable window's
// size between them.
void ApplySizeLimits(WindowRef w) {
    if (w->widget == nullptr || !(w->attributes & kWindowResizableAttribute) || w->root == nullptr ||
        w->root->widget == nullptr)
        return;
    HISize limits[2] = {{0, 0}, {CGFloat(QWIDGETSIZE_MAX), CGFloat(QWIDGETSIZE_MAX)}};
    EventKind kinds[2] = {kEventWindowGetMinimumSize, kEventWindowGetMaximumSize};
    for (int i = 0; i < 2; ++i) {
        EventRef ev = nullptr;
        if (CreateEvent(nullptr, kEventClassWindow, kinds[i], 0, 0, &ev) != noErr)
            continue;
        SetEventParameter(ev, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
        WindowEventBegin(w);
        HISize size{0, 0};
        if (SendEventToEventTarget(ev, w->target) == noErr &&
            GetEventParameter(ev, kEventParamDimensions, typeHISize, nullptr, sizeof size, nullptr, &size) ==
                noErr &&
            size.width > 0 && size.height > 0)
            limits[i] = size;
        WindowEventEnd(w);
        ReleaseEvent(ev);
        if (!LiveWindow(w))
            return;
    }
    // The window is the content and whatever bars sit above it. A hidden
    // window has not laid out its parts yet (the content may still be
    // larger than the window): its bars count by the height they will take.
    int extraW = 0, extraH = 0;
    if (w->widget->isVisible()) {
        extraW = std::max(0, w->widget->width() - w->root->widget->width());
        extraH = std::max(0, w->widget->height() - w->root->widget->height());
    } else if (QLayout* layout = w->widget->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* bar = layout->itemAt(i)->widget();
            if (bar != nullptr && bar != w->root->widget && !bar->isHidden())
                extraH += std::max(0, bar->sizeHint().height());
        }
    }
    auto clamp = [](double v) { return int(std::min<double>(v, QWIDGETSIZE_MAX)); };
    w->widget->setMinimumSize(clamp(limits[0].width + extraW), clamp(limits[0].height + extraH));
    w->widget->setMaximumSize(clamp(limits[1].width + extraW), clamp(limits[1].height + extraH));
}

OSStatus ApplyTransition(WindowRef w, WindowTransitionEffect effect, WindowTransitionAction action,
                         const HIRect* bounds, Boolean async, void* options);

// A sheet sits centred over its parent's content, its frame's top at the
// top of the content (below the parent's menu bar). On Wayland the
// compositor places it itself.
void PlaceSheet(WindowRef sheet) {
    WindowRef parent = LiveWindow(sheet->sheetParent);
    if (parent == nullptr || parent->widget == nullptr || sheet->widget == nullptr ||
        parent->root == nullptr || parent->root->widget == nullptr)
        return;
    QRect frame = parent->widget->frameGeometry();
    int contentTop =
        parent->widget->geometry().y() + parent->root->widget->mapTo(parent->widget, QPoint(0, 0)).y();
    int width = sheet->widget->frameGeometry().width();
    sheet->widget->move(frame.x() + (frame.width() - width) / 2, contentTop);
}

void PlaceSheetsOf(WindowRef parent) {
    for (WindowRef w : Windows())
        if (w->sheetParent == parent && IsSheetClass(w->windowClass) && w->widget != nullptr &&
            w->widget->isVisible())
            PlaceSheet(w);
}

} // namespace

std::vector<WindowRef> AllWindows() {
    return Windows();
}

WindowRef WindowOfWidget(const QWidget* widget) {
    for (WindowRef w : Windows())
        if (w->widget != nullptr && w->widget == widget && !w->destructed)
            return w;
    return nullptr;
}

void SetWindowWidgetSize(WindowRef w, QSize size) {
    if (w->widget == nullptr)
        return;
    size = size.expandedTo(QSize(1, 1));
    if (w->attributes & kWindowResizableAttribute)
        w->widget->resize(size);
    else
        w->widget->setFixedSize(size);
}

void WindowEventBegin(WindowRef w) {
    CFRetain(w); // kept while its own handlers run
    w->dispatching++;
}

void WindowEventEnd(WindowRef w) {
    w->dispatching--;
    CFRelease(w);
}

void NoteFocusChanged(WindowRef w, ControlRef focus) {
    if (w == nullptr || !LiveWindow(w))
        return;
    if (ControlRef old = LiveControl(w->focus); old != nullptr && old != focus)
        old->focusPart = 0;
    w->focus = focus;
}

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* bounds,
                         WindowRef* outWindow) {
    if (outWindow == nullptr)
        return paramErr;
    *outWindow = nullptr;
    if (bounds == nullptr || bounds->right < bounds->left || bounds->bottom < bounds->top)
        return paramErr;
    switch (windowClass) {
    case kAlertWindowClass:
    case kMovableAlertWindowClass:
    case kModalWindowClass:
    case kMovableModalWindowClass:
    case kFloatingWindowClass:
    case kDocumentWindowClass:
    case kUtilityWindowClass:
    case kHelpWindowClass:
    case kSheetWindowClass:
    case kToolbarWindowClass:
    case kPlainWindowClass:
    case kOverlayWindowClass:
    case kSheetAlertWindowClass:
    case kAltPlainWindowClass:
        break;
    case kDrawerWindowClass:
        return errUnsupportedWindowAttributesForClass; // no drawers on this desktop
    default:
        return paramErr;
    }
    if (!GuiAvailable())
        return unimpErr;
    static MouseMoveRelay* relay = nullptr;
    if (relay == nullptr) {
        relay = new MouseMoveRelay;
        qApp->installEventFilter(relay);
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            qApp->installNativeEventFilter(new FramingWatch);
    }
    auto* w = new OpaqueWindowPtr;
    w->windowClass = windowClass;
    w->attributes = attributes;
    w->modality = IsModalClass(windowClass) ? kWindowModalityAppModal : kWindowModalityNone;
    SetEventTargetParent(w->target, GetApplicationEventTarget());
    static const EventTypeSpec closeSpec = {kEventClassWindow, kEventWindowClose};
    EventHandlerRef standard = nullptr;
    InstallEventHandler(w->target, StandardWindowHandler, 1, &closeSpec, w, &standard);
    AddEventTypesToHandler(standard, std::size(kQtKeyEvents), kQtKeyEvents);
    static const EventTypeSpec kToolbarEvents[] = {{kEventClassMouse, kEventMouseMoved},
                                                   {kEventClassWindow, kEventWindowToolbarSwitchMode},
                                                   {kEventClassCommand, kEventCommandProcess},
                                                   {kEventClassCommand, kEventCommandUpdateStatus}};
    AddEventTypesToHandler(standard, std::size(kToolbarEvents), kToolbarEvents);

    auto* widget = new WindowWidget(w, nullptr, FlagsFor(windowClass, attributes));
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    if (windowClass == kHelpWindowClass)
        widget->setAttribute(Qt::WA_ShowWithoutActivating);
    w->widget = widget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    w->root = NewSystemControl(kSystemPlainView, false, false);
    w->root->window = w;
    SetEventTargetParent(w->root->target, w->target);
    AttachControlWidget(w->root);
    layout->addWidget(w->root->widget);
    w->content = NewSystemControl(kSystemPlainView, false, false);
    w->content->id = kHIViewWindowContentID;
    HIViewAddSubview(w->root, w->content);

    int width = bounds->right - bounds->left, height = bounds->bottom - bounds->top;
    widget->setGeometry(bounds->left, bounds->top, width, height);
    HIRect all{{0, 0}, {CGFloat(width), CGFloat(height)}};
    HIViewSetFrame(w->root, &all);
    HIViewSetFrame(w->content, &all);
    ApplyTitle(w);
    Windows().push_back(w);
    MoveBehindVisible(w);
    // The bar first: a fixed size taken before it would squeeze the content.
    if (windowClass == kDocumentWindowClass)
        AttachMenuBar(w);
    ApplyResizable(w);
    *outWindow = w;
    return noErr;
}

OpaqueWindowPtr::~OpaqueWindowPtr() {
    Destruct();
    ReleaseWindowToolbar(this);
    auto& list = Windows();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    for (WindowRef other : list)
        if (other->sheetParent == this)
            other->sheetParent = nullptr;
    if (root != nullptr) {
        ControlRef r = root;
        root = nullptr;
        content = nullptr;
        r->window = nullptr;
        CFRelease(r);
    }
    if (title != nullptr)
        CFRelease(title);
    if (alternateTitle != nullptr)
        CFRelease(alternateTitle);
    if (proxyIcon != nullptr)
        CFRelease(proxyIcon);
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();
    }
}

void DisposeWindow(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return;
    if (w->modalLoop != nullptr)
        QuitAppModalLoopForWindow(w);
    // Sheets of this window go with it.
    std::vector<WindowRef> sheets;
    for (WindowRef other : Windows())
        if (other->sheetParent == w)
            sheets.push_back(other);
    for (WindowRef s : sheets)
        DisposeWindow(s);
    if (w->widget != nullptr)
        w->widget->hide();
    ForgetDialogOfWindow(w);
    // Its handlers see the close through to the end: the last reference,
    // maybe held by an event of this window still being handled, frees it.
    w->Destruct();
    auto& list = Windows();
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
    CFRelease(w);
}

Boolean IsValidWindowPtr(WindowRef window) {
    return LiveWindow(window) != nullptr;
}

EventTargetRef GetWindowEventTarget(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w == nullptr ? nullptr : w->target;
}

OSStatus GetWindowClass(WindowRef window, WindowClass* outClass) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || outClass == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *outClass = w->windowClass;
    return noErr;
}

OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || outAttributes == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *outAttributes = w->attributes;
    return noErr;
}

OSStatus SetWindowCarriesMenuBar(WindowRef window, Boolean carries) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    w->carriesMenuBar = carries;
    AttachMenuBar(w);
    return noErr;
}

OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    w->attributes = (w->attributes | setThese) & ~clearThese;
    ApplyResizable(w);
    return noErr;
}

namespace {

// A modal window of the program's own (a password, overwrite or entry
// prompt) opens over the front document window, transient for it, as the
// desktop places a dialog of that window and as alerts open: not in the
// middle of the screen, transient for no window of ours. It stays a window
// of its own (the document window does not own it).
void OpenOverFrontDocument(WindowRef w) {
    if (!IsModalClass(w->windowClass) || w->widget->isVisible() || w->widget->parentWidget() != nullptr)
        return;
    WindowRef front = nullptr;
    for (WindowRef o : Windows())
        if (o != w && o->windowClass == kDocumentWindowClass && o->widget != nullptr &&
            o->widget->isVisible()) {
            front = o;
            break;
        }
    if (front == nullptr)
        return;
    w->widget->winId();
    front->widget->winId();
    if (QWindow* handle = w->widget->windowHandle())
        handle->setTransientParent(front->widget->windowHandle());
    RepositionWindow(w, front, kWindowAlertPositionOnParentWindow);
}

} // namespace

void ShowWindow(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->widget == nullptr)
        return;
    // Texts put in after the window was made (a long name in a message)
    // are fitted as the nib's own were, before it is placed.
    if (w->fitsToText && !w->widget->isVisible())
        FitControlsToText(w);
    OpenOverFrontDocument(w);
    ApplySizeLimits(w);
    if (IsSheetClass(w->windowClass) && w->sheetParent != nullptr)
        PlaceSheet(w);
    AssignMnemonics(w);
    w->widget->show();
    MoveToFront(w);
}

void ShowHide(WindowRef window, Boolean showFlag) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->widget == nullptr)
        return;
    if (!showFlag) {
        HideWindow(w);
        return;
    }
    // Shown, but the keys stay in the window the user is in: the desktop
    // gives a window shown this way no focus.
    const bool before = w->widget->testAttribute(Qt::WA_ShowWithoutActivating);
    w->widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
    ShowWindow(w);
    if (LiveWindow(w) && w->widget != nullptr)
        w->widget->setAttribute(Qt::WA_ShowWithoutActivating, before);
}

void HideWindow(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->widget == nullptr)
        return;
    w->widget->hide();
    w->active = false;
    MoveBehindVisible(w);
}

Boolean IsWindowVisible(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w != nullptr && w->widget != nullptr && w->widget->isVisible();
}

void SelectWindow(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->widget == nullptr)
        return;
    ShowWindow(w);
    w->widget->raise();
    w->widget->activateWindow();
    MoveToFront(w);
}

OSStatus ActivateWindow(WindowRef window, Boolean activate) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (activate && w->widget != nullptr && w->widget->isVisible())
        w->widget->activateWindow();
    if (w->active != activate) {
        w->active = activate;
        SendWindowEvent(w, activate ? kEventWindowActivated : kEventWindowDeactivated, nullptr);
        TellViewsActivation(w, activate);
    }
    return noErr;
}

Boolean IsWindowActive(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w != nullptr && w->active;
}

WindowRef FrontWindow() {
    auto& list = Windows();
    return list.empty() ? nullptr : list.front();
}

WindowRef FrontNonFloatingWindow() {
    for (WindowRef w : Windows())
        if (w->widget != nullptr && w->widget->isVisible() && !IsFloatingClass(w->windowClass))
            return w;
    return nullptr;
}

WindowRef GetNextWindow(WindowRef window) {
    auto& list = Windows();
    auto it = std::find(list.begin(), list.end(), window);
    return it == list.end() || it + 1 == list.end() ? nullptr : *(it + 1);
}

OSStatus SendBehind(WindowRef window, WindowRef behind) {
    WindowRef w = LiveWindow(window), b = LiveWindow(behind);
    if (w == nullptr || b == nullptr)
        return errInvalidWindowRef;
    if (w == b)
        return noErr;
    auto& list = Windows();
    // A window just shown is in front before the desktop has activated it.
    const bool wasFront = !list.empty() && list.front() == w;
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
    list.insert(std::find(list.begin(), list.end(), b) + 1, w);
    // Top-level windows stack by the window manager: the one in front is
    // raised over the other, and keeps the focus the other would take.
    if (b->widget != nullptr && b->widget->isVisible()) {
        b->widget->raise();
        if (wasFront || (w->widget != nullptr && w->widget->isActiveWindow()))
            b->widget->activateWindow();
    }
    return noErr;
}

OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    CFStringRef copy = title != nullptr ? CFStringCreateCopy(nullptr, title) : nullptr;
    if (w->title != nullptr)
        CFRelease(w->title);
    w->title = copy;
    ApplyTitle(w);
    return noErr;
}

OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outTitle) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || outTitle == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *outTitle = w->title != nullptr ? CFStringCreateCopy(nullptr, w->title) : StringFromUTF8("");
    return noErr;
}

OSStatus SetWindowAlternateTitle(WindowRef window, CFStringRef title) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    CFStringRef copy = title != nullptr ? CFStringCreateCopy(nullptr, title) : nullptr;
    if (w->alternateTitle != nullptr)
        CFRelease(w->alternateTitle);
    w->alternateTitle = copy;
    if (w->widget != nullptr)
        w->widget->setWindowIconText(QStr(copy));
    return noErr;
}

OSStatus CopyWindowAlternateTitle(WindowRef window, CFStringRef* outTitle) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || outTitle == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *outTitle = w->alternateTitle != nullptr ? CFStringCreateCopy(nullptr, w->alternateTitle) : nullptr;
    return noErr;
}

OSStatus SetWindowProxyIcon(WindowRef window, IconRef icon) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (icon != nullptr && LiveIcon(icon) == nullptr)
        return paramErr;
    if (icon != nullptr)
        CFRetain(icon);
    if (w->proxyIcon != nullptr)
        CFRelease(w->proxyIcon);
    w->proxyIcon = icon;
    if (w->widget != nullptr)
        w->widget->setWindowIcon(icon != nullptr ? icon->icon : QIcon());
    return noErr;
}

OSStatus RemoveWindowProxy(WindowRef window) {
    return SetWindowProxyIcon(window, nullptr);
}

OSStatus SetWindowProxyCreatorAndType(WindowRef window, OSType, OSType, SInt16) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    // Kinds are not known by creator and type here; the window keeps the
    // generic document icon.
    IconRef icon = nullptr;
    if (GetIconRefFromThemeName("text-x-generic", &icon) == noErr) {
        SetWindowProxyIcon(w, icon);
        ReleaseIconRef(icon);
    }
    return noErr;
}

OSStatus SetWindowModified(WindowRef window, Boolean modified) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    w->modified = modified;
    if (w->widget != nullptr)
        w->widget->setWindowModified(modified);
    return noErr;
}

Boolean IsWindowModified(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w != nullptr && w->modified;
}

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* bounds) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || bounds == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    // The bars and the content as the window has them now, not as they were
    // before its last change of size.
    if (QLayout* layout = w->widget->layout())
        layout->activate();
    QRect r;
    if (region == kWindowStructureRgn)
        r = w->widget->geometry().marginsAdded(FrameMargins(w));
    else if (region == kWindowContentRgn) {
        QRect g = w->widget->geometry();
        QRect inner = w->root->widget->geometry();
        r = QRect(g.x() + inner.x(), g.y() + inner.y(), inner.width(), inner.height());
        if (inner.isEmpty())
            r = g;
    } else
        return paramErr;
    *bounds =
        Rect{SInt16(r.top()), SInt16(r.left()), SInt16(r.top() + r.height()), SInt16(r.left() + r.width())};
    return noErr;
}

OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect* bounds) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || bounds == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    if (region != kWindowStructureRgn && region != kWindowContentRgn)
        return paramErr;
    // A window lays out later (a hidden one only when shown): its bars are
    // placed now, so that the content's place below them is known, and a
    // hidden one's again after, so that its bounds read back at once as they
    // were set.
    QLayout* layout = w->widget->layout();
    const bool hidden = !w->widget->isVisible();
    if (layout != nullptr)
        layout->activate();
    int width = std::max(0, bounds->right - bounds->left), height = std::max(0, bounds->bottom - bounds->top);
    int left = bounds->left, top = bounds->top;
    if (region == kWindowStructureRgn) {
        const QMargins frame = FrameMargins(w);
        left += frame.left();
        top += frame.top();
        width -= frame.left() + frame.right();
        height -= frame.top() + frame.bottom();
    } else {
        // The content sits below any bar of the window itself.
        int above = w->root->widget->y();
        top -= above;
        height += above;
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
    w->placedUnframed = IsFramedKind(w->widget) && ShownFrameMargins(w).isNull();
    w->placed = QRect(left, top, width, height);
    if (!(w->attributes & kWindowResizableAttribute))
        w->widget->setFixedSize(width, height);
    else
        w->widget->resize(width, height);
    // The window itself is placed, not its frame (as a move would): the
    // desktop keeps it where it was put whatever frame it gives it, so a
    // frame read back is the frame that was set.
    if (w->widget->geometry().topLeft() != QPoint(left, top))
        w->widget->setGeometry(left, top, width, height);
    // A hidden window hears of no resize: its layout, laid out above, is
    // told the size changed.
    if (layout != nullptr && hidden) {
        layout->invalidate();
        layout->activate();
    }
    return noErr;
}

HIRect GetMainScreenAvailableBounds() {
    EnsureGuiApplication();
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen == nullptr ? HIRect{{0, 0}, {1024, 768}} : ToHI(screen->availableGeometry());
}

OSStatus RepositionWindow(WindowRef window, WindowRef parent, WindowPositionMethod method) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    WindowRef p = parent != nullptr ? LiveWindow(parent) : nullptr;
    if (parent != nullptr && p == nullptr)
        return errInvalidWindowRef;
    Rect r;
    GetWindowBounds(w, kWindowStructureRgn, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    HIRect screen = GetMainScreenAvailableBounds();
    HIRect area = screen;
    bool needsParent =
        method == kWindowCenterOnParentWindow || method == kWindowCenterOnParentWindowScreen ||
        method == kWindowCascadeOnParentWindow || method == kWindowCascadeOnParentWindowScreen ||
        method == kWindowAlertPositionOnParentWindow || method == kWindowAlertPositionOnParentWindowScreen ||
        method == kWindowCascadeStartAtParentWindowScreen;
    if (needsParent && p == nullptr)
        return paramErr;
    if (p != nullptr &&
        (method == kWindowCenterOnParentWindow || method == kWindowAlertPositionOnParentWindow ||
         method == kWindowCascadeOnParentWindow)) {
        Rect pr;
        GetWindowBounds(p, kWindowStructureRgn, &pr);
        area = HIRect{{CGFloat(pr.left), CGFloat(pr.top)},
                      {CGFloat(pr.right - pr.left), CGFloat(pr.bottom - pr.top)}};
    }
    double x, y;
    switch (method) {
    case kWindowCenterOnMainScreen:
    case kWindowCenterOnParentWindow:
    case kWindowCenterOnParentWindowScreen:
        x = area.origin.x + (area.size.width - width) / 2.0;
        y = area.origin.y + (area.size.height - height) / 2.0;
        break;
    case kWindowAlertPositionOnMainScreen:
    case kWindowAlertPositionOnParentWindow:
    case kWindowAlertPositionOnParentWindowScreen:
        x = area.origin.x + (area.size.width - width) / 2.0;
        y = area.origin.y + (area.size.height - height) / 3.0;
        break;
    case kWindowCascadeOnMainScreen:
    case kWindowCascadeOnParentWindow:
    case kWindowCascadeOnParentWindowScreen:
    case kWindowCascadeStartAtParentWindowScreen: {
        static int step = 0;
        step = (step + 1) % 10;
        x = area.origin.x + 20 + 20 * step;
        y = area.origin.y + 20 + 20 * step;
        if (p != nullptr && method == kWindowCascadeOnParentWindow) {
            x = area.origin.x + 20;
            y = area.origin.y + 20;
        }
        break;
    }
    default:
        return paramErr;
    }
    Rect moved{SInt16(std::lround(y)), SInt16(std::lround(x)), SInt16(std::lround(y) + height),
               SInt16(std::lround(x) + width)};
    return SetWindowBounds(w, kWindowStructureRgn, &moved);
}

OSStatus TransitionWindowWithOptions(WindowRef window, WindowTransitionEffect effect,
                                     WindowTransitionAction action, const HIRect* bounds, Boolean async,
                                     void* options) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    CFRetain(w);
    SendWindowEvent(w, kEventWindowTransitionStarted, nullptr);
    OSStatus err =
        LiveWindow(w) ? ApplyTransition(w, effect, action, bounds, async, options) : OSStatus(noErr);
    if (LiveWindow(w))
        SendWindowEvent(w, kEventWindowTransitionCompleted, nullptr);
    CFRelease(w);
    return err;
}

namespace {

OSStatus ApplyTransition(WindowRef w, WindowTransitionEffect, WindowTransitionAction action,
                         const HIRect* bounds, Boolean, void*) {
    switch (action) {
    case kWindowShowTransitionAction:
        ShowWindow(w);
        return noErr;
    case kWindowHideTransitionAction:
        HideWindow(w);
        return noErr;
    case kWindowMoveTransitionAction:
    case kWindowResizeTransitionAction: {
        if (bounds == nullptr)
            return paramErr;
        Rect r{SInt16(std::lround(bounds->origin.y)), SInt16(std::lround(bounds->origin.x)),
               SInt16(std::lround(bounds->origin.y + bounds->size.height)),
               SInt16(std::lround(bounds->origin.x + bounds->size.width))};
        return SetWindowBounds(w, kWindowStructureRgn, &r);
    }
    default:
        return paramErr;
    }
}

} // namespace

OSStatus GetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount bufferSize,
                           ByteCount* actualSize, void* buffer) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    auto it = w->properties.find({creator, tag});
    if (it == w->properties.end())
        return errWindowPropertyNotFound;
    if (actualSize != nullptr)
        *actualSize = it->second.size();
    if (buffer != nullptr) {
        if (bufferSize < it->second.size())
            return errInvalidWindowProperty;
        std::memcpy(buffer, it->second.data(), it->second.size());
    }
    return noErr;
}

OSStatus SetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount size,
                           const void* buffer) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (buffer == nullptr && size > 0)
        return paramErr;
    auto bytes = static_cast<const unsigned char*>(buffer);
    w->properties[{creator, tag}] = std::vector<unsigned char>(bytes, bytes + size);
    return noErr;
}

OSStatus RemoveWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    return w->properties.erase({creator, tag}) != 0 ? OSStatus(noErr) : OSStatus(errWindowPropertyNotFound);
}

namespace {
OSStatus SetButton(WindowRef window, ControlRef control, bool isDefault) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    ControlRef c = control != nullptr ? LiveControl(control) : nullptr;
    if (control != nullptr && c == nullptr)
        return controlHandleInvalidErr;
    ControlRef& slot = isDefault ? w->defaultButton : w->cancelButton;
    if (isDefault)
        if (ControlRef old = LiveControl(slot); old != nullptr && old->widget != nullptr)
            if (auto* b = qobject_cast<QPushButton*>(old->widget.data()))
                b->setDefault(false);
    slot = c;
    if (isDefault && c != nullptr && c->widget != nullptr)
        if (auto* b = qobject_cast<QPushButton*>(c->widget.data()))
            b->setDefault(true);
    return noErr;
}
} // namespace

OSStatus SetWindowDefaultButton(WindowRef window, ControlRef control) {
    return SetButton(window, control, true);
}

OSStatus SetWindowCancelButton(WindowRef window, ControlRef control) {
    return SetButton(window, control, false);
}

OSStatus GetWindowDefaultButton(WindowRef window, ControlRef* control) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || control == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *control = LiveControl(w->defaultButton);
    return noErr;
}

OSStatus GetWindowCancelButton(WindowRef window, ControlRef* control) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || control == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *control = LiveControl(w->cancelButton);
    return noErr;
}

OSStatus GetWindowModality(WindowRef window, WindowModality* modality, WindowRef* unavailableWindow) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (modality != nullptr)
        *modality = w->modality;
    if (unavailableWindow != nullptr)
        *unavailableWindow = w->modality == kWindowModalityWindowModal ? LiveWindow(w->sheetParent) : nullptr;
    return noErr;
}

OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parent) {
    WindowRef s = LiveWindow(sheet), p = LiveWindow(parent);
    if (s == nullptr || p == nullptr)
        return errInvalidWindowRef;
    if (s == p || s->widget == nullptr || p->widget == nullptr)
        return paramErr;
    if (IsWindowVisible(s))
        return paramErr; // already showing
    SendWindowEvent(p, kEventWindowSheetOpening, nullptr);
    if (!LiveWindow(s) || !LiveWindow(p))
        return errInvalidWindowRef;
    s->sheetParent = p;
    s->modality = kWindowModalityWindowModal;
    QWidget* widget = s->widget;
    Qt::WindowFlags flags = widget->windowFlags();
    widget->setParent(p->widget, flags); // transient for the parent
    widget->setWindowModality(Qt::WindowModal);
    PlaceSheet(s);
    AssignMnemonics(s);
    widget->show();
    PlaceSheet(s); // again, now that the desktop's frame is known
    widget->raise();
    widget->activateWindow();
    MoveToFront(s);
    SendWindowEvent(p, kEventWindowSheetOpened, nullptr);
    NoteWaitingForUser(widget, s);
    return noErr;
}

OSStatus HideSheetWindow(WindowRef sheet) {
    WindowRef s = LiveWindow(sheet);
    if (s == nullptr)
        return errInvalidWindowRef;
    WindowRef p = LiveWindow(s->sheetParent);
    if (p != nullptr)
        SendWindowEvent(p, kEventWindowSheetClosing, nullptr);
    if (!LiveWindow(s))
        return noErr;
    HideWindow(s);
    if (p != nullptr && LiveWindow(p)) {
        SendWindowEvent(p, kEventWindowSheetClosed, nullptr);
        if (LiveWindow(p) && p->widget != nullptr && p->widget->isVisible())
            p->widget->activateWindow();
    }
    return noErr;
}

OSStatus GetSheetWindowParent(WindowRef sheet, WindowRef* parent) {
    WindowRef s = LiveWindow(sheet);
    if (s == nullptr || parent == nullptr)
        return s == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *parent = LiveWindow(s->sheetParent);
    return *parent != nullptr ? noErr : paramErr;
}

OSStatus SetWindowModality(WindowRef window, WindowModality modality, WindowRef unavailableWindow) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (w->widget == nullptr)
        return paramErr;
    const Qt::WindowModality qt = modality == kWindowModalityAppModal      ? Qt::ApplicationModal
                                  : modality == kWindowModalityWindowModal ? Qt::WindowModal
                                                                           : Qt::NonModal;
    if (w->widget->windowModality() != qt) {
        // A shown window takes a new modality only by going off the screen
        // and coming back, which races the window manager: the window may
        // never be mapped again while it blocks every other window.
        if (w->widget->isVisible())
            return paramErr;
        w->widget->setWindowModality(qt);
    }
    // A question of the whole program stands over the window the user is
    // in, and the desktop gives that window the keys back once it goes
    // (not to whichever window showed last).
    QWidget* active = QApplication::activeWindow();
    if (qt == Qt::ApplicationModal && !w->widget->isVisible() && w->widget->parentWidget() == nullptr &&
        active != nullptr && active != w->widget && active->windowHandle() != nullptr) {
        w->widget->winId();
        if (QWindow* handle = w->widget->windowHandle())
            handle->setTransientParent(active->windowHandle());
    }
    w->modality = modality;
    if (modality == kWindowModalityWindowModal)
        w->sheetParent = LiveWindow(unavailableWindow);
    return noErr;
}

namespace {

void EndQuestionLoop(void* window) {
    QuitAppModalLoopForWindow(static_cast<WindowRef>(window));
}

} // namespace

OSStatus RunAppModalLoopForWindow(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (!OnMainFiber())
        return errAlreadyInModalLoop;
    if (w->modalLoop != nullptr)
        return errAlreadyInModalLoop;
    // The program is quitting: nobody is left to answer.
    if (ApplicationQuitPending())
        return userCanceledErr;
    CFRetain(w);
    QEventLoop loop;
    w->modalLoop = &loop;
    WindowModality before = w->modality;
    // The window the user was in has the keys again once the question is
    // answered, not whichever window the question was transient for.
    QPointer<QWidget> userWindow = QApplication::activeWindow();
    if (w->widget != nullptr && userWindow == w->widget)
        userWindow = nullptr;
    if (w->widget != nullptr) {
        // A window not yet shown is made modal first and shown then; one the
        // caller showed keeps the modality it was shown with (the caller sets
        // it before showing), as changing it means hiding it again.
        if (!w->widget->isVisible()) {
            SetWindowModality(w, kWindowModalityAppModal, nullptr);
            ShowWindow(w);
        }
        if (w->widget->isVisible()) {
            w->widget->raise();
            w->widget->activateWindow();
        }
        NoteWaitingForUser(w->widget, w);
    }
    w->modality = kWindowModalityAppModal;
    EnterQuestionLoop(EndQuestionLoop, w);
    gModalDepth++;
    loop.exec();
    gModalDepth--;
    LeaveQuestionLoop(w);
    const bool answered = !LiveWindow(w) || w->widget == nullptr || !w->widget->isVisible();
    if (LiveWindow(w)) {
        w->modalLoop = nullptr;
        w->modality = before;
    }
    if (answered && userWindow != nullptr && userWindow->isVisible()) {
        userWindow->raise();
        userWindow->activateWindow();
    }
    CFRelease(w);
    return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (w->modalLoop == nullptr)
        return paramErr;
    static_cast<QEventLoop*>(w->modalLoop)->exit(0);
    w->modalLoop = nullptr;
    if (w->widget != nullptr && !w->widget->isVisible())
        w->widget->setWindowModality(Qt::NonModal);
    return noErr;
}

UInt32 ModalLoopDepth() {
    return gModalDepth;
}

WindowRef GetUserFocusWindow() {
    QWidget* active = QApplication::activeWindow();
    for (WindowRef w : Windows())
        if (w->widget != nullptr && w->widget == active)
            return w;
    // Without a desktop telling which window is active (or while it has not
    // yet caught up), the front visible window has the focus; a modal one
    // first.
    for (WindowRef w : Windows())
        if (w->widget != nullptr && w->widget->isVisible() &&
            (w->modalLoop != nullptr || w->modality == kWindowModalityWindowModal))
            return w;
    for (WindowRef w : Windows())
        if (w->widget != nullptr && w->widget->isVisible())
            return w;
    return nullptr;
}

EventTargetRef GetUserFocusEventTarget() {
    WindowRef w = GetUserFocusWindow();
    if (w == nullptr)
        return GetApplicationEventTarget();
    if (ControlRef focus = LiveControl(w->focus))
        return focus->target;
    return w->target;
}

Boolean WindowsAvailable() {
    return GuiAvailable();
}

namespace {

// Marks our windows that are shown while an attention request stands, and
// ends the request when the program becomes the active one. It follows the
// application's state from the state changes the platform reports.
class AttentionWatch : public QObject {
public:
    bool pending = false;
    bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;

    void Mark() {
        for (WindowRef w : Windows())
            if (w->widget != nullptr && w->widget->isVisible())
                QApplication::alert(w->widget, 0);
    }

protected:
    bool eventFilter(QObject* object, QEvent* e) override {
        if (e->type() == QEvent::ApplicationStateChange) {
            active =
                static_cast<QApplicationStateChangeEvent*>(e)->applicationState() == Qt::ApplicationActive;
            if (active)
                pending = false;
        } else if (pending && e->type() == QEvent::Show && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget->isWindow())
                QApplication::alert(widget, 0);
        }
        return false;
    }
};

AttentionWatch* gAttention = nullptr;

} // namespace

OSStatus SetWantsUserAttention(Boolean want) {
    if (!GuiAvailable())
        return want ? OSStatus(unimpErr) : OSStatus(noErr);
    if (gAttention == nullptr) {
        gAttention = new AttentionWatch;
        qApp->installEventFilter(gAttention);
    }
    if (!want) {
        gAttention->pending = false;
        return noErr;
    }
    if (gAttention->active || gAttention->pending)
        return noErr;
    gAttention->pending = true;
    gAttention->Mark();
    return noErr;
}

Boolean WantsUserAttention() {
    return gAttention != nullptr && gAttention->pending;
}

QWidget* WindowQtWidget(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w == nullptr ? nullptr : w->widget.data();
}

OSStatus EmbedWidgetInWindow(WindowRef window, QWidget* widget) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (widget == nullptr || w->widget == nullptr)
        return paramErr;
    widget->setWindowFlags(Qt::Widget);
    widget->setParent(w->widget);
    if (w->root != nullptr && w->root->widget != nullptr)
        w->root->widget->hide();
    if (auto* layout = qobject_cast<QVBoxLayout*>(w->widget->layout()))
        layout->addWidget(widget);
    widget->show();
    w->widget->setMinimumSize(0, 0);
    w->widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The window grows with what the widget comes to need (a message box
    // sizes itself once shown).
    w->widget->layout()->setSizeConstraint(QLayout::SetMinimumSize);
    w->widget->resize(widget->sizeHint().expandedTo(widget->minimumSize()));
    return noErr;
}
