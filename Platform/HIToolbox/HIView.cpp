// Views and controls over Qt widgets, and the translation of Qt input into
// the Carbon events of a view.
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/DataBrowserInternal.h"
#include "HIToolbox/HIViewQt.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/Mnemonics.h"
#include "CoreFoundation/CFNumber.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QHash>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QDropEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QGuiApplication>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

// Callers hold the address of this record as an opaque HIViewTrackingAreaRef. It stands in two
// lists, its view's trackingAreas and AllTrackingAreas, and must leave both before it is deleted.
// The region is in the view's own coordinates, bounds origin included; `inside` is the last state
// told, so that only a crossing sends an event.
struct TrackingArea {
    ControlRef view;
    QRegion region;
    HIViewTrackingAreaID id;
    bool inside = false;
};

namespace {

// Set while controls are grown to their text: the frames then set are the
// layout itself, not a resize for the bound subviews to follow.
bool gFitting = false;

// The areas of all views together. LiveArea looks a caller's reference up here by address, so one
// already disposed is recognised without being read. The list itself is never destroyed, as views
// may still go at exit.
std::vector<TrackingArea*>& AllTrackingAreas() {
    static auto* areas = new std::vector<TrackingArea*>;
    return *areas;
}

HIPoint ToHI(QPointF p) {
    return HIPoint{CGFloat(p.x()), CGFloat(p.y())};
}

// The text a label shows at a width (its inside): a word wider than the
// width (a long name without spaces) may break between any two of its
// characters, as the desktops' dialogs break it, instead of running past
// the label's edge.
QString BreakableText(const QString& text, const QFontMetrics& metrics, int width);

// The offset of a view's coordinates in its window's root view.
QPointF OffsetInRoot(ControlRef view) {
    QPointF offset;
    // Each view adds its frame's origin less its bounds origin, the root nothing. A view framed at
    // (10, 20) with bounds origin (0, 30), in a superview framed at (100, 50) with bounds origin
    // (0, 0), gives (10, -10) + (100, 50) = (110, 40): its visible corner (0, 30) lies at (110,
    // 70) in the root.
    for (ControlRef v = view; v != nullptr && v->super != nullptr; v = v->super)
        offset += QPointF(v->frame.origin.x - v->boundsOrigin.x, v->frame.origin.y - v->boundsOrigin.y);
    return offset;
}

// Builds a control event, lets `fill` add its parameters and sends it to the control's own target.
// With `keep` the caller gets the event to read the handlers' answers from and must release it;
// when the event cannot be made `keep` is left as it was, so callers start it at null. Handlers
// may dispose of the control, so callers check LiveControl before they touch it again.
OSStatus SendControlEvent(ControlRef control, EventKind kind, EventRef* keep,
                          const std::function<void(EventRef)>& fill) {
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &event);
    if (err != noErr)
        return err;
    SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
    if (fill)
        fill(event);
    EventTargetRef target = control->target;
    // Looked up before sending: afterwards the control may be gone or moved to another window, and
    // the end must go to the window that got the beginning.
    WindowRef window = ViewWindow(control);
    if (window != nullptr)
        WindowEventBegin(window);
    // Kept on this view: a draw or focus event that it does not handle is no business of its
    // superview's.
    err = SendEventToEventTargetWithOptions(event, target, kEventTargetDontPropagate);
    if (window != nullptr)
        WindowEventEnd(window);
    if (keep != nullptr)
        *keep = event;
    else
        ReleaseEvent(event);
    return err;
}

// The part of ViewWidget that does not depend on its Qt base, so code with nothing but a QWidget
// can find the view behind it by a dynamic_cast. `current` is the Qt event being translated into a
// Carbon one, null when there is none or when the widget's default handling has already had it.
class WidgetBridge {
public:
    virtual ~WidgetBridge() = default;
    virtual void CallBase(QEvent* event) = 0;
    virtual ControlRef Bridged() const = 0;
    QEvent* current = nullptr;
};

WidgetBridge* BridgeOf(ControlRef c) {
    return c->widget == nullptr ? nullptr : dynamic_cast<WidgetBridge*>(c->widget.data());
}

// Hands the event being translated back to the Qt widget's own handling.
OSStatus CallWidgetDefault(ControlRef control) {
    WidgetBridge* bridge = BridgeOf(control);
    if (bridge == nullptr || bridge->current == nullptr)
        return eventNotHandledErr;
    QEvent* e = bridge->current;
    // Clearing it is also the sign the widget's handlers read afterwards: paintEvent and
    // wheelEvent see from it that Qt's own handling has run and do not run it a second time.
    bridge->current = nullptr; // once only
    bridge->CallBase(e);
    return noErr;
}

bool IsEditCommand(MenuCommand command) {
    switch (command) {
    case kHICommandUndo:
    case kHICommandRedo:
    case kHICommandCut:
    case kHICommandCopy:
    case kHICommandPaste:
    case kHICommandClear:
    case kHICommandSelectAll:
        return true;
    default:
        return false;
    }
}

// Whether the field can carry out the edit command now.
bool EditCommandApplies(ControlRef field, MenuCommand command) {
    // The kind of field is read from the widget itself, so a control with no widget, or with some
    // other one, can do none of the commands.
    auto* line = qobject_cast<QLineEdit*>(field->widget.data());
    auto* plain = qobject_cast<QPlainTextEdit*>(field->widget.data());
    if (line == nullptr && plain == nullptr)
        return false;
    bool readOnly = line != nullptr ? line->isReadOnly() : plain->isReadOnly();
    bool selection = line != nullptr ? line->hasSelectedText() : plain->textCursor().hasSelection();
    bool secret = line != nullptr && line->echoMode() != QLineEdit::Normal; // never leaves the field
    switch (command) {
    case kHICommandUndo:
        return !readOnly &&
               (line != nullptr ? line->isUndoAvailable() : plain->document()->isUndoAvailable());
    case kHICommandRedo:
        return !readOnly &&
               (line != nullptr ? line->isRedoAvailable() : plain->document()->isRedoAvailable());
    // In a password field cut and copy do not apply but clear does: the text may be removed, yet
    // does not reach the clipboard.
    case kHICommandCut:
        return !readOnly && selection && !secret;
    case kHICommandCopy:
        return selection && !secret;
    case kHICommandPaste:
        // Only text counts: with nothing but a picture on the clipboard, paste is off.
        return !readOnly && QApplication::clipboard() != nullptr &&
               !QApplication::clipboard()->text().isEmpty();
    case kHICommandClear:
        return !readOnly && selection;
    case kHICommandSelectAll:
        return !(line != nullptr ? line->text().isEmpty() : plain->document()->isEmpty());
    default:
        return false;
    }
}

// Carries the command out without asking whether it may: EditTextCommand calls it only after
// EditCommandApplies said yes.
void DoEditCommand(ControlRef field, MenuCommand command) {
    if (auto* line = qobject_cast<QLineEdit*>(field->widget.data())) {
        switch (command) {
        case kHICommandUndo:
            return line->undo();
        case kHICommandRedo:
            return line->redo();
        case kHICommandCut:
            return line->cut();
        case kHICommandCopy:
            return line->copy();
        case kHICommandPaste:
            return line->paste();
        case kHICommandClear:
            // del() without a selection would remove the character after the cursor.
            // EditCommandApplies lets clear through only with a selection, so this removes just
            // that.
            return line->del();
        case kHICommandSelectAll:
            return line->selectAll();
        default:
            return;
        }
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field->widget.data())) {
        switch (command) {
        case kHICommandUndo:
            return plain->undo();
        case kHICommandRedo:
            return plain->redo();
        case kHICommandCut:
            return plain->cut();
        case kHICommandCopy:
            return plain->copy();
        case kHICommandPaste:
            return plain->paste();
        case kHICommandClear:
            return plain->textCursor().removeSelectedText();
        case kHICommandSelectAll:
            return plain->selectAll();
        default:
            return;
        }
    }
}

// A focused edit-text view answers the standard edit commands itself: their
// status from the field's state, and the edit on the field's text.
OSStatus EditTextCommand(ControlRef field, EventRef event) {
    HICommandExtended cmd{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr,
                          &cmd) != noErr ||
        !IsEditCommand(cmd.commandID))
        return eventNotHandledErr;
    bool applies = field->enabled && EditCommandApplies(field, cmd.commandID);
    if (GetEventKind(event) == kEventCommandUpdateStatus) {
        // Only a command that comes from a menu has an item to turn on or off; for others there is
        // nothing to set, and the status counts as answered.
        if (cmd.attributes & kHICommandFromMenu) {
            if (applies)
                EnableMenuItem(cmd.source.menu.menuRef, cmd.source.menu.menuItemIndex);
            else
                DisableMenuItem(cmd.source.menu.menuRef, cmd.source.menu.menuItemIndex);
        }
        return noErr;
    }
    if (applies)
        DoEditCommand(field, cmd.commandID);
    // Handled even when the edit could not be done. The command would otherwise travel on from the
    // field to its superviews and window, and something else might cut or paste in its place.
    return noErr;
}

// The system class's own behaviour: the last handler on every view.
OSStatus SystemViewHandler(EventHandlerCallRef, EventRef event, void* userData) {
    auto* control = static_cast<ControlRef>(userData);
    // The user data is a bare pointer, and a handler that ran earlier for the same event may have
    // disposed of the view.
    if (!LiveControl(control))
        return eventNotHandledErr;
    UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassCommand)
        return control->kind == kSystemEditText ? EditTextCommand(control, event) : eventNotHandledErr;
    if (cls == kEventClassControl) {
        switch (kind) {
        case kEventControlDraw:
            if (control->kind == kSystemPlainView)
                return eventNotHandledErr;
            {
                CGContextRef ctx = nullptr;
                GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof ctx,
                                  nullptr, &ctx);
                // Qt allows one painter on a widget at a time, so the context must end its own
                // before the widget's paintEvent starts another. What earlier handlers drew into
                // the context stays beneath.
                if (ctx != nullptr)
                    ctx->EndPainting();
            }
            return CallWidgetDefault(control);
        case kEventControlClick:
            // A system widget follows the press itself. Its signals, connected in
            // AttachControlWidget, later bring the hit or the new value.
            if (control->kind != kSystemPlainView)
                return CallWidgetDefault(control);
            {
                // A plain view tracks the part the press was in; the release
                // decides (see the release handling of the widget).
                HIPoint where{};
                GetEventParameter(event, kEventParamWindowMouseLocation, typeHIPoint, nullptr, sizeof where,
                                  nullptr, &where);
                // The press came in root coordinates; taking away the view's offset turns it into
                // the view's own, undoing what Press added.
                QPointF offset = OffsetInRoot(control);
                HIPoint local{CGFloat(where.x - offset.x()), CGFloat(where.y - offset.y())};
                ControlPartCode part = 0;
                // A view that follows the mouse itself (a divider dragged)
                // does so now, until the release; the part it answers is hit.
                UInt32 modifiers = 0;
                GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers,
                                  nullptr, &modifiers);
                EventRef track = nullptr;
                // The first of two ways to follow a press. A class that handles the track event
                // has seen the whole gesture through to the release, so only the hit remains to be
                // sent. When no handler takes it, the hit test below finds the part and
                // mouseReleaseEvent finishes the click.
                OSStatus tracked = SendControlEvent(control, kEventControlTrack, &track, [&](EventRef e) {
                    SetEventParameter(e, kEventParamMouseLocation, typeHIPoint, sizeof local, &local);
                    SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
                });
                if (track != nullptr) {
                    if (tracked == noErr)
                        GetEventParameter(track, kEventParamControlPart, typeControlPartCode, nullptr,
                                          sizeof part, nullptr, &part);
                    ReleaseEvent(track);
                }
                if (tracked == noErr) {
                    // Part 0 means the mouse was let go outside any part, which is no hit.
                    // Tracking ran the program's code, so the view is checked again.
                    if (part > 0 && LiveControl(control))
                        SendControlHitAndCommand(control, part, modifiers);
                    return noErr;
                }
                EventRef hitTest = nullptr;
                SendControlEvent(control, kEventControlHitTest, &hitTest, [&](EventRef e) {
                    SetEventParameter(e, kEventParamMouseLocation, typeHIPoint, sizeof local, &local);
                });
                if (hitTest != nullptr) {
                    GetEventParameter(hitTest, kEventParamControlPart, typeControlPartCode, nullptr,
                                      sizeof part, nullptr, &part);
                    ReleaseEvent(hitTest);
                }
                if (LiveControl(control)) {
                    // Kept for mouseReleaseEvent, which sends the hit for this part. Part 0 is
                    // stored too, so that a press beside the parts does not leave an older one
                    // behind.
                    control->pressedPart = part;
                    if (part > 0)
                        HiliteControl(control, part);
                }
                return noErr;
            }
        case kEventControlGetPartRegion:
        case kEventControlGetOptimalBounds:
        case kEventControlHitTest:
        case kEventControlContextualMenuClick: // no menu of its own: the click goes on as a click
            return eventNotHandledErr;
        // Events of the control class not named above stand for something the widget does by
        // itself.
        default:
            return CallWidgetDefault(control);
        }
    }
    if (cls == kEventClassMouse) {
        // A plain view does not scroll: the event goes on, as wheel steps
        // when it was a touchpad's, then to the superview.
        if (control->kind == kSystemPlainView)
            return eventNotHandledErr;
        return CallWidgetDefault(control);
    }
    if (cls == kEventClassKeyboard || cls == kEventClassTextInput) {
        WidgetBridge* bridge = BridgeOf(control);
        if (bridge == nullptr)
            return eventNotHandledErr;
        // The key comes back from the Carbon event to the widget through CallBase, which leads to
        // QtKeyPress, so key filters and the arrows of drawn views still work on this way.
        return QtKeyDefault(event, control->widget, [bridge](QKeyEvent* key) { bridge->CallBase(key); });
    }
    return eventNotHandledErr;
}

// What SystemViewHandler is registered for. A case added there needs its entry here as well, or
// the event does not reach it.
const EventTypeSpec kSystemViewEvents[] = {
    {kEventClassControl, kEventControlDraw},
    {kEventClassControl, kEventControlClick},
    {kEventClassControl, kEventControlContextualMenuClick},
    {kEventClassControl, kEventControlHitTest},
    {kEventClassControl, kEventControlGetPartRegion},
    {kEventClassControl, kEventControlGetOptimalBounds},
    {kEventClassMouse, kEventMouseWheelMoved},
    {kEventClassMouse, kEventMouseScroll},
    {kEventClassKeyboard, kEventRawKeyDown},
    {kEventClassKeyboard, kEventRawKeyRepeat},
    {kEventClassKeyboard, kEventRawKeyUp},
    {kEventClassKeyboard, kEventRawKeyModifiersChanged},
    {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
    {kEventClassCommand, kEventCommandProcess},
    {kEventClassCommand, kEventCommandUpdateStatus},
};

// A view of a registered class (an inset button over the push button, a
// tab bar the program draws) decides its own keyboard focus: its class is
// asked for the part ('cntl', 7 with the requested part and 'cfev' true,
// this desktop giving every control keyboard access) when it would take the
// focus and told part 0 when it loses it. False when no class answers.
bool ChoosesOwnFocus(ControlRef c) {
    return !c->instances.empty();
}

// A view the program draws itself: Tab reaches it when its class takes the
// focus, and the arrows move the focus between its parts.
bool IsDrawnView(ControlRef c) {
    return c->kind == kSystemPlainView && !c->instances.empty();
}

bool AskFocusPart(ControlRef c, ControlPartCode requested, ControlPartCode& answer) {
    if (!ChoosesOwnFocus(c))
        return false;
    // Starts as the part asked for, so a class that takes the focus without naming a part gets
    // that one. The value means something only when the function returns true: a refusal leaves
    // the request standing in it.
    answer = requested;
    EventRef reply = nullptr;
    Boolean everything = true;
    OSStatus err = SendControlEvent(c, kEventControlSetFocusPart, &reply, [&](EventRef ev) {
        SetEventParameter(ev, kEventParamControlPart, typeControlPartCode, sizeof requested, &requested);
        SetEventParameter(ev, kEventParamControlFocusEverything, typeBoolean, sizeof everything, &everything);
    });
    // The event exists even when the class refused, so it is released on both ways while the
    // answer is read on success alone.
    if (reply != nullptr) {
        if (err == noErr)
            GetEventParameter(reply, kEventParamControlPart, typeControlPartCode, nullptr, sizeof answer,
                              nullptr, &answer);
        ReleaseEvent(reply);
    }
    return err == noErr;
}

// The view SetKeyboardFocus is giving the focus its class already chose.
ControlRef gFocusChosen = nullptr;

// The focus goes on from a drawn view that does not take it to the next (or
// previous) control Tab reaches in its window; another drawn view there is
// asked first, so views that take no focus are passed over without holding
// it even for a moment. Nothing takes it: the window keeps none.
bool IsDrawnView(ControlRef c);
bool AskFocusPart(ControlRef c, ControlPartCode requested, ControlPartCode& answer);
void PassFocusOn(QWidget* from, bool forward) {
    Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget* w = from;
    // The focus chain is a ring, so the walk normally ends back at `from`. The count stops it
    // should handlers change the chain underneath it.
    for (int guard = 0; guard < 10000; guard++) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == nullptr || w == from)
            break;
        if (w->window() != from->window() || !w->isVisible() || !w->isEnabled() ||
            (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
            continue;
        ControlRef c = ControlOfWidget(w);
        // The widget must be the view's own: one inside a system widget, such as the bar of a tabs
        // view, also leads to a control but has to take the focus itself.
        if (c != nullptr && c->widget == w && IsDrawnView(c)) {
            ControlPartCode answer = 0;
            // Asked before it gets the focus. A class that refuses, or answers part 0, is left
            // behind and the walk goes on from its widget.
            if (!AskFocusPart(c, forward ? kControlFocusNextPart : kControlFocusPrevPart, answer) ||
                answer <= 0 || LiveControl(c) == nullptr)
                continue;
            c->focusPart = answer;
            // Tells focusInEvent that the part is settled. Without it the class would be asked a
            // second time and could move on by another part.
            gFocusChosen = c;
            w->setFocus(reason);
            gFocusChosen = nullptr;
            return;
        }
        // An ordinary widget, or a button of a registered class, gets the focus at once; the
        // latter is then asked in its own focusInEvent.
        w->setFocus(reason);
        return;
    }
    // The walk came round with no taker, so the view that passed the focus on must not keep it
    // either.
    from->clearFocus();
}

// Screen readers hear which part of a drawn view has the focus.
void TellFocusedPart(ControlRef c);

// Where a view's widget goes in its parent's: its frame, turned over from
// the right-hand edge under a right-to-left layout, so frames stay the
// program's own (left to right) while the windows read as the desktop's.
QRect PlacedGeometry(ControlRef c, int x, int y, int width, int height);
bool PlacedRightToLeft(ControlRef c);
void PlaceWidget(ControlRef c);
void PlaceSubviewWidgets(ControlRef c);

// One widget class per Qt base: translates the widget's input into the
// view's Carbon events.
template <class Base> class ViewWidget : public Base, public WidgetBridge {
public:
    // The widget can outlive its control, whose destructor deletes it later from the event loop.
    // It therefore keeps the serial beside the pointer and asks Alive() before using it.
    ViewWidget(ControlRef c) : ref(c), serial(c->serial) {
        this->setAttribute(Qt::WA_Hover, false);
        // What a view shows but cannot operate takes no focus. SetKeyboardFocus reads this same
        // policy to decide between Qt's focus and the class's set-focus handler.
        this->setFocusPolicy(c->kind == kSystemPlainView || c->kind == kSystemStaticText ||
                                     c->kind == kSystemImage || c->kind == kSystemGroupBox ||
                                     c->kind == kSystemProgressBar || c->kind == kSystemSeparator ||
                                     c->kind == kSystemScrollView
                                 ? Qt::NoFocus
                                 : Qt::StrongFocus);
        // A button whose class chooses its focus, and a drawn view, are
        // reached by the keyboard; a click does not take the focus behind
        // the class's back.
        if ((c->kind == kSystemPushButton || c->kind == kSystemPopupButton || c->kind == kSystemPlainView) &&
            ChoosesOwnFocus(c))
            this->setFocusPolicy(Qt::TabFocus);
    }

    // The serial guards against a new object at the old address. `destructed` covers the time when
    // the control still exists but is being taken apart.
    bool Alive() const { return LiveObjectSerial(ref, serial) && !ref->destructed; }
    ControlRef Bridged() const override { return Alive() ? ref : nullptr; }

    // Marks the event as being in the widget's own handling. The mouse handlers compare against
    // the mark, so Base code that passes a double click on to mousePressEvent does not start a
    // second Carbon click. The outer mark is put back, as the handling may run an event loop with
    // events of its own.
    void CallBase(QEvent* e) override {
        QEvent* outer = inDefault;
        inDefault = e;
        CallBaseHandler(e);
        inDefault = outer;
    }
    void CallBaseHandler(QEvent* e) {
        switch (e->type()) {
        case QEvent::Paint:
            Base::paintEvent(static_cast<QPaintEvent*>(e));
            break;
        case QEvent::MouseButtonPress:
            Base::mousePressEvent(static_cast<QMouseEvent*>(e));
            break;
        case QEvent::MouseButtonDblClick:
            Base::mouseDoubleClickEvent(static_cast<QMouseEvent*>(e));
            break;
        case QEvent::Wheel:
            Base::wheelEvent(static_cast<QWheelEvent*>(e));
            break;
        case QEvent::KeyPress:
            // Not Base::keyPressEvent: QtKeyPress first gives the key filter and the focused part
            // of a drawn view their turn.
            QtKeyPress(static_cast<QKeyEvent*>(e));
            break;
        case QEvent::KeyRelease:
            Base::keyReleaseEvent(static_cast<QKeyEvent*>(e));
            break;
        default:
            break;
        }
    }

protected:
    // The drag handlers share one pattern: the view's Carbon handling comes first, and Qt's own is
    // used when the view is gone or did not take the drag.
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!Alive() || !HandleViewDragEvent(ref, e))
            Base::dragEnterEvent(e);
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (!Alive() || !HandleViewDragEvent(ref, e))
            Base::dragMoveEvent(e);
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override {
        if (!Alive() || !HandleViewDragEvent(ref, e))
            Base::dragLeaveEvent(e);
    }
    void dropEvent(QDropEvent* e) override {
        if (!Alive() || !HandleViewDragEvent(ref, e))
            Base::dropEvent(e);
    }

    void paintEvent(QPaintEvent* e) override {
        if (!Alive())
            return Base::paintEvent(e);
        CGContextRef ctx = NewWidgetContext(this);
        ctx->mirrored = this->isRightToLeft();
        // Set while the draw event is out. SystemViewHandler may pass it to the widget, which
        // clears it; still set afterwards, it shows that the widget has not painted itself.
        current = e;
        ControlRef c = ref;
        OSStatus drawn = SendControlEvent(c, kEventControlDraw, nullptr, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamCGContextRef, typeCGContextRef, sizeof ctx, &ctx);
        });
        // Ended even when the system handler did so already: on the way where a class's handler
        // answers the draw alone, nobody else has, and Base may want to paint next.
        ctx->EndPainting();
        CFRelease(ctx);
        // A system widget nobody drew for draws itself; one that a subclass
        // drew whole (answering the draw without the system's drawing)
        // stays as drawn.
        if (drawn != noErr && current != nullptr && ref->kind != kSystemPlainView && Alive())
            Base::paintEvent(e);
        current = nullptr;
    }

    // Turns a Qt press into Carbon events: for the right button a contextual-menu click first,
    // then, when nobody takes that, an ordinary click. `clicks` is 1 for a press and 2 for a
    // double click.
    void Press(QMouseEvent* e, UInt32 clicks) {
        if (!Alive())
            return;
        // Widget coordinates are the view's minus its bounds origin.
        QPointF at = Unmirrored(e->position());
        // OffsetInRoot has the view's bounds origin taken off, so it is added back here. With a
        // frame at (10, 20) in the root and bounds origin (0, 30), a press at widget point (5, 5)
        // gives (5, 5) + (10, -10) + (0, 30) = (15, 25).
        QPointF inRoot = at + OffsetInRoot(ref) + QPointF(ref->boundsOrigin.x, ref->boundsOrigin.y);
        UInt32 modifiers = QtModifiersToCarbon(e->modifiers());
        UInt16 button = MouseButtonNumber(e->button());
        current = e;
        ControlRef c = ref;
        if (e->button() == Qt::RightButton) {
            // The contextual click carries the place in the view's own coordinates, unlike the
            // ordinary click below, which carries the place in the root.
            HIPoint local = ToHI(at + QPointF(ref->boundsOrigin.x, ref->boundsOrigin.y));
            OSStatus err = SendControlEvent(c, kEventControlContextualMenuClick, nullptr, [&](EventRef ev) {
                SetEventParameter(ev, kEventParamMouseLocation, typeHIPoint, sizeof local, &local);
            });
            if (err == noErr) {
                current = nullptr;
                return;
            }
            if (!Alive())
                return;
        }
        HIPoint where = ToHI(inRoot);
        // SystemViewHandler ends this event when no other handler takes it: it hands the press to
        // Qt, or for a plain view looks for the part that was hit.
        SendControlEvent(c, kEventControlClick, nullptr, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamWindowMouseLocation, typeHIPoint, sizeof where, &where);
            SetEventParameter(ev, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
            SetEventParameter(ev, kEventParamMouseButton, typeMouseButton, sizeof button, &button);
            SetEventParameter(ev, kEventParamClickCount, typeUInt32, sizeof clicks, &clicks);
        });
        current = nullptr;
    }

    // A widget's own double-click handling may treat the event as a press
    // (QWidget's and QTreeView's do): that press is the widget's, not a
    // second click for the view's handlers.
    void mousePressEvent(QMouseEvent* e) override {
        if (e == inDefault)
            return Base::mousePressEvent(e);
        Press(e, 1);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e == inDefault)
            return Base::mouseDoubleClickEvent(e);
        Press(e, 2);
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!Alive())
            return Base::mouseReleaseEvent(e);
        if (ref->kind != kSystemPlainView)
            return Base::mouseReleaseEvent(e);
        // The second half of a plain view's click: SystemViewHandler stored the part at the press.
        // It is cleared before anything is sent, so a release that arrives while handlers run
        // finds no part and sends no second hit.
        ControlPartCode part = ref->pressedPart;
        ref->pressedPart = 0;
        if (part <= 0)
            return;
        HiliteControl(ref, 0);
        // Let go outside the view, the click is off: the highlight is gone by now and no hit
        // follows.
        if (this->rect().contains(e->position().toPoint()))
            SendControlHitAndCommand(ref, part, QtModifiersToCarbon(e->modifiers()));
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        Base::mouseMoveEvent(e);
        // Comes after Qt's handling and through Unmirrored, because the areas are kept in the
        // view's left-to-right coordinates.
        UpdateTrackingAreas(Unmirrored(e->position()), true);
    }

    void leaveEvent(QEvent* e) override {
        Base::leaveEvent(e);
        // A point far outside any area; `present` false is what marks every area as left. The
        // events sent for the areas report this place.
        UpdateTrackingAreas(QPointF(-1e6, -1e6), false);
    }

    // A touchpad's pixel deltas come as a scroll event; wheel turns as whole
    // steps, the parts of a step that high-resolution wheels send kept
    // until they make one. What no handler takes goes to the widget.
    void wheelEvent(QWheelEvent* e) override {
        if (!Alive())
            return Base::wheelEvent(e);
        HIPoint global = ToHI(e->globalPosition());
        current = e;
        bool handled = false;
        // Devices that scroll by pixels are offered to the view as a smooth scroll first. Only
        // when nobody takes it does the same event go on as wheel steps from its angle.
        if (!e->pixelDelta().isNull()) {
            SInt32 dx = e->pixelDelta().x(), dy = e->pixelDelta().y();
            handled = SendWheel(kEventMouseScroll, [&](EventRef ev) {
                SetEventParameter(ev, kEventParamMouseLocation, typeHIPoint, sizeof global, &global);
                SetEventParameter(ev, kEventParamMouseWheelSmoothHorizontalDelta, typeSInt32, sizeof dx, &dx);
                SetEventParameter(ev, kEventParamMouseWheelSmoothVerticalDelta, typeSInt32, sizeof dy, &dy);
            });
        }
        if (!handled && Alive()) {
            // Each axis gathers its own rest, and the whole steps are taken out before anything is
            // sent, so a handler that stops the event does not leave them to be counted twice.
            QPoint steps(TakeSteps(wheelRest.rx(), e->angleDelta().x()),
                         TakeSteps(wheelRest.ry(), e->angleDelta().y()));
            for (EventMouseWheelAxis axis : {kEventMouseWheelAxisY, kEventMouseWheelAxisX}) {
                SInt32 delta = axis == kEventMouseWheelAxisY ? steps.y() : steps.x();
                // A null `current` means that the widget's default handling took the whole Qt
                // event with the first axis; sending the second would scroll it again.
                if (delta == 0 || !Alive() || current == nullptr)
                    continue;
                // The call stands before `|| handled` on purpose: the other way round, a vertical
                // step that was taken would keep the horizontal one from being sent.
                handled = SendWheel(kEventMouseWheelMoved,
                                    [&](EventRef ev) {
                                        SetEventParameter(ev, kEventParamMouseLocation, typeHIPoint,
                                                          sizeof global, &global);
                                        SetEventParameter(ev, kEventParamMouseWheelAxis, typeMouseWheelAxis,
                                                          sizeof axis, &axis);
                                        SetEventParameter(ev, kEventParamMouseWheelDelta, typeSInt32,
                                                          sizeof delta, &delta);
                                    }) ||
                          handled;
            }
        }
        // Taken by nobody, not even the widget's default (which a system
        // view's last handler hands it to): the widget's own handling, and
        // from there Qt's passing it on to the superview.
        bool consumed = current == nullptr;
        current = nullptr;
        if (!handled && !consumed && Alive())
            Base::wheelEvent(e);
    }

    // Base lays out the widget's own parts first. GeometryChanged then brings the control's frame
    // in line with a size Qt chose itself; for sizes set by PlaceWidget it returns at once.
    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        GeometryChanged();
        // Right to left, the subviews hang from the right-hand edge.
        if (Alive() && this->isRightToLeft() && e->size().width() != e->oldSize().width())
            PlaceSubviewWidgets(ref);
    }
    void changeEvent(QEvent* e) override {
        Base::changeEvent(e);
        if (e->type() == QEvent::LayoutDirectionChange && Alive())
            PlaceSubviewWidgets(ref);
    }
    void moveEvent(QMoveEvent* e) override {
        Base::moveEvent(e);
        GeometryChanged();
    }

    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        if (!Alive())
            return;
        // The part for widgets without a class of their own: the text part for an edit field,
        // otherwise 1.
        ControlPartCode part = ref->kind == kSystemEditText ? kControlEditTextPart : 1;
        if (ChoosesOwnFocus(ref)) {
            Qt::FocusReason why = e->reason();
            bool back = why == Qt::ActiveWindowFocusReason || why == Qt::PopupFocusReason;
            // focusOutEvent keeps the part when the window goes behind or a popup opens, so coming
            // back finds it here. Asking the class again would move the focus on by one part every
            // time the user switched windows.
            if (ref == gFocusChosen || (back && ref->focusPart != 0)) {
                // Chosen already, or coming back to the view that had it.
                if (ref->focusPart != 0)
                    part = ref->focusPart;
            } else {
                ControlPartCode answer = 0;
                bool backwards = why == Qt::BacktabFocusReason;
                // Tab asks for the next part and Shift-Tab for the previous one, so a class can
                // start at its first part in one direction and at its last in the other.
                bool taken =
                    AskFocusPart(ref, backwards ? kControlFocusPrevPart : kControlFocusNextPart, answer);
                if (!Alive())
                    return;
                // A drawn view that takes no focus (or has no part to take it
                // now) is passed over, as Tab skips a disabled control.
                if (IsDrawnView(ref) && (!taken || answer == kControlFocusNoPart)) {
                    // PassFocusOn gives the focus to another widget or clears it. Returning here
                    // keeps this view from being noted as the window's focus after that.
                    PassFocusOn(this, !backwards);
                    return;
                }
                if (taken) {
                    // A button of a registered class that answers part 0 gives the focus up and,
                    // unlike a drawn view, does not hand it on.
                    if (answer == kControlFocusNoPart) {
                        this->clearFocus();
                        return;
                    }
                    part = answer;
                }
            }
        }
        // Stored before the window and the screen readers are told, since TellFocusedPart reads
        // the part from the view.
        ref->focusPart = part;
        NoteFocusChanged(ViewWindow(ref), ref);
        if (IsDrawnView(ref))
            TellFocusedPart(ref);
        this->update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        if (!Alive())
            return;
        if (ChoosesOwnFocus(ref)) {
            // Its window going behind or a popup opening over it leaves it
            // the window's focus.
            if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason)
                return;
            ControlPartCode answer = 0;
            // The class hears that the focus is gone; its answer is of no use. The call may
            // dispose of the view, hence the check after it.
            AskFocusPart(ref, kControlFocusNoPart, answer);
            if (!Alive())
                return;
        }
        ref->focusPart = 0;
        this->update();
    }
    // Qt moves the focus on Tab before the widget would see the key: the
    // view hears it first as a raw key down of a tab ('keyb' 1, 'kchr' "\t",
    // Shift for backwards), kept on its own target; when it takes the key
    // the focus stays.
    bool focusNextPrevChild(bool next) override {
        if (Alive()) {
            EventRef event = nullptr;
            // This event does not come from a Qt key event, so it is built by hand: one character
            // code, a tab, and Shift added when Qt asks for the previous widget even if the key is
            // not held now.
            if (CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &event) == noErr) {
                UInt32 modifiers = QtModifiersToCarbon(QApplication::keyboardModifiers());
                if (!next)
                    modifiers |= shiftKey;
                SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
                SetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', 1, "\t");
                OSStatus taken =
                    SendEventToEventTargetWithOptions(event, ref->target, kEventTargetDontPropagate);
                ReleaseEvent(event);
                // True tells Qt that the matter is settled, so the focus stays. The same answer is
                // given when the handler disposed of the view: Base must not walk on from it.
                if (taken == noErr)
                    return true;
                if (!Alive())
                    return true;
            }
        }
        return Base::focusNextPrevChild(next);
    }

    // Keys go to the view's target first (see KeyEvents.cpp); the widget
    // gets them back from the view's last handler.
    void keyPressEvent(QKeyEvent* e) override {
        // A view in no window has no one to hear its keys, so Qt handles them. So it is with an
        // event already being delivered: sending it off again would go round in a circle.
        WindowRef window = Alive() ? ViewWindow(ref) : nullptr;
        if (window == nullptr || IsDeliveringKey(e))
            return QtKeyPress(e);
        DeliverQtKeyEvent(e, this, window, ref);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        WindowRef window = Alive() ? ViewWindow(ref) : nullptr;
        // A held key's repeats end in releases the keyboard events have no
        // place for: Qt's own handling has them.
        if (window == nullptr || IsDeliveringKey(e) || e->isAutoRepeat())
            return Base::keyReleaseEvent(e);
        DeliverQtKeyEvent(e, this, window, ref);
    }

private:
    // Offers one wheel or scroll event to the view's target and tells whether anyone took it. Any
    // result other than eventNotHandledErr counts as taken, an error from a handler included, so
    // the gesture is not then given to another handler as well.
    bool SendWheel(EventKind kind, const std::function<void(EventRef)>& fill) {
        ControlRef c = ref;
        EventRef event = nullptr;
        if (CreateEvent(nullptr, kEventClassMouse, kind, 0, 0, &event) != noErr)
            return false;
        SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof c, &c);
        fill(event);
        WindowRef window = ViewWindow(c);
        if (window != nullptr)
            WindowEventBegin(window);
        OSStatus err = SendEventToEventTargetWithOptions(event, c->target, kEventTargetDontPropagate);
        if (window != nullptr)
            WindowEventEnd(window);
        ReleaseEvent(event);
        return err != eventNotHandledErr;
    }

    // Adds a wheel delta (1/8 degree; 120 is one step) to what is left of
    // earlier ones and answers the whole steps; turning back starts afresh.
    static SInt32 TakeSteps(int& rest, int delta) {
        // Three turns of 50 leave 50, then 100, then 150, which is one step with 30 over. A turn
        // of -40 next drops the 30 and starts at -40, so the direction changes without first
        // working off the old rest. Division cuts towards zero: -240 gives -2 steps.
        if ((rest > 0 && delta < 0) || (rest < 0 && delta > 0))
            rest = 0;
        rest += delta;
        SInt32 steps = rest / 120;
        rest -= steps * 120;
        return steps;
    }

    // The widget's own handling of a key: an edit field's key filter sees it
    // before the field does; a drawn view with the focus moves it between
    // its parts with the arrows (the tabs of a tab bar, the segments of a
    // segmented view) and clicks the focused one with Space, Return or
    // Enter, as the desktops' own such controls do.
    void QtKeyPress(QKeyEvent* e) {
        // Ctrl, Alt and Meta combinations are left to shortcuts; Shift alone does not matter here.
        // With focusPart 0 no part has the focus, and the key is handled as in any widget.
        if (Alive() && IsDrawnView(ref) && ref->focusPart > 0 &&
            !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            // Right to left the parts run from the right: Left goes on.
            bool mirrored = this->isRightToLeft();
            switch (e->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down: {
                bool back = e->key() == Qt::Key_Up || e->key() == (mirrored ? Qt::Key_Right : Qt::Key_Left);
                // The arrow ends here even when the focus cannot move, so at the last part it does
                // not carry the focus out of the view.
                MoveFocusPart(back);
                return;
            }
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Goes the same way as a simulated click: highlight, hit and command, with the
                // modifiers held for this key.
                HIViewSimulateClick(ref, ref->focusPart, QtModifiersToCarbon(e->modifiers()), nullptr);
                return;
            default:
                break;
            }
        }
        // The filter gets the addresses of local copies and decides only whether the key goes on:
        // what it writes to them does not change the key the field receives.
        if (Alive() && ref->kind == kSystemEditText && ref->keyFilter != nullptr) {
            SInt16 keyCode = SInt16(e->nativeScanCode());
            SInt16 charCode = KeyCharacterCode(e);
            EventModifiers modifiers = EventModifiers(QtModifiersToCarbon(e->modifiers()));
            if (ref->keyFilter(ref, &keyCode, &charCode, &modifiers) == kControlKeyFilterBlockKey) {
                e->ignore(); // the window's default handling gets the key
                return;
            }
            if (!Alive())
                return;
        }
        // Typed text is the key filter's to see; the validation procedure is
        // for changes made otherwise (paste, cut, undo).
        bool typed = !e->text().isEmpty() && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
        // Read by the textChanged connections made in AttachControlWidget, which run inside
        // Base::keyPressEvent. It must be cleared after that call, or a later paste would pass
        // unvalidated.
        if (Alive())
            ref->typing = typed;
        Base::keyPressEvent(e);
        if (Alive())
            ref->typing = false;
    }

    // The next or previous part of the view takes the focus; at either end
    // the focus stays on the part it is on.
    void MoveFocusPart(bool back) {
        ControlPartCode current = ref->focusPart, answer = 0;
        bool taken = AskFocusPart(ref, back ? kControlFocusPrevPart : kControlFocusNextPart, answer);
        if (!Alive())
            return;
        if (!taken || answer <= 0) {
            // The class may have let go of its part while looking for another, so it is asked for
            // the old one again. Whatever it answers, the view records the part it had.
            AskFocusPart(ref, current, answer);
            if (!Alive())
                return;
            answer = current;
        }
        ref->focusPart = answer;
        TellFocusedPart(ref);
        this->update();
    }

    void GeometryChanged() {
        // Only for geometry that Qt changed by itself. `syncing` is set while this code places the
        // widget, and HIViewSetFrame then sends the bounds event itself; without the test the
        // program would hear each change twice.
        if (!Alive() || ref->syncing)
            return;
        QRect g = this->geometry();
        // Turns the widget's place back into the program's left-to-right frame, as PlacedGeometry
        // did the other way: in a parent 300 wide, a widget 80 wide at x 20 has its frame at 300 -
        // 20 - 80 = 200.
        if (PlacedRightToLeft(ref))
            g.moveLeft(this->parentWidget()->width() - g.x() - g.width());
        HIRect previous{{0, 0}, ref->frame.size};
        HIRect now{{ref->boundsOrigin.x, ref->boundsOrigin.y}, {CGFloat(g.width()), CGFloat(g.height())}};
        // The event carries bounds and not frames, so both rectangles start at the bounds origin
        // and differ only in size; the move shows in the attributes.
        previous.origin = ref->boundsOrigin;
        bool sized = previous.size.width != now.size.width || previous.size.height != now.size.height;
        bool moved = ref->frame.origin.x != g.x() || ref->frame.origin.y != g.y();
        if (!sized && !moved)
            return;
        // The new frame is stored before the event, so handlers that ask for the frame or call
        // HIViewSetFrame start from it.
        ref->frame = HIRect{{CGFloat(g.x()), CGFloat(g.y())}, now.size};
        UInt32 attributes = (sized ? 4u : 0u) | (moved ? 8u : 0u);
        ControlRef c = ref;
        SendControlEvent(c, kEventControlBoundsChanged, nullptr, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
            SetEventParameter(ev, kEventParamPreviousBounds, typeHIRect, sizeof previous, &previous);
            SetEventParameter(ev, kEventParamCurrentBounds, typeHIRect, sizeof now, &now);
        });
        // A root has no superview. Its content follows through HIViewSetFrame, and from there the
        // resize reaches the subviews bound to edges.
        if (Alive() && ref->super == nullptr && ref->window != nullptr && ref->window->content != nullptr) {
            // The root's content view fills it.
            HIRect fill{{0, 0}, now.size};
            HIViewSetFrame(ref->window->content, &fill);
        }
    }

    // A point of the widget in the view's own terms: right to left, the
    // view's x runs from the widget's right-hand edge.
    QPointF Unmirrored(QPointF p) const {
        // Turns about the whole width: in a widget 200 wide, x 30 becomes 170. The same step leads
        // both ways.
        return this->isRightToLeft() ? QPointF(this->width() - p.x(), p.y()) : p;
    }

    void UpdateTrackingAreas(QPointF where, bool present) {
        if (!Alive() || ref->trackingAreas.empty())
            return;
        // A copy, as the handlers may add or dispose of areas. Each one is looked up in the live
        // list before it is read, because a disposed area is already deleted.
        std::vector<TrackingArea*> areas = ref->trackingAreas;
        for (TrackingArea* area : areas) {
            if (!Alive() || std::find(ref->trackingAreas.begin(), ref->trackingAreas.end(), area) ==
                                ref->trackingAreas.end())
                continue;
            QPointF local = where + QPointF(ref->boundsOrigin.x, ref->boundsOrigin.y);
            bool inside = present && area->region.contains(local.toPoint());
            if (inside == area->inside)
                continue;
            // Changed before the event goes out, so that a mouse move handled meanwhile does not
            // report the same crossing again.
            area->inside = inside;
            HIPoint point = ToHI(local);
            HIViewTrackingAreaRef areaRef = reinterpret_cast<HIViewTrackingAreaRef>(area);
            SendControlEvent(ref, inside ? kEventControlTrackingAreaEntered : kEventControlTrackingAreaExited,
                             nullptr, [&](EventRef ev) {
                                 SetEventParameter(ev, kEventParamHIViewTrackingArea,
                                                   typeHIViewTrackingAreaRef, sizeof areaRef, &areaRef);
                                 SetEventParameter(ev, kEventParamMouseLocation, typeHIPoint, sizeof point,
                                                   &point);
                             });
        }
    }

    // A bare pointer that does not keep the control alive. The handlers test Alive() before using
    // it, and again after sending an event.
    ControlRef ref;
    UInt64 serial;
    QPoint wheelRest;            // parts of a wheel step not yet sent
    QEvent* inDefault = nullptr; // the event the widget's own handling has now
};

// Tabs: a bar along the top of a pane that holds the subviews.
class TabsWidget : public ViewWidget<QFrame> {
public:
    // The bar is a plain Qt child and no view: its clicks go straight to it and come back through
    // the connection made in AttachControlWidget. SyncWidget keeps its number of tabs, its choice
    // and its width.
    explicit TabsWidget(ControlRef c) : ViewWidget<QFrame>(c) {
        setFrameShape(QFrame::StyledPanel);
        bar = new QTabBar(this);
        bar->move(0, 0);
    }
    QTabBar* bar;
};

// Subviews are put into `inner` and not into the scroll area itself. It starts at 1 by 1 and is
// then resized to enclose its children by FitScrollDocument and PlaceWidget; the scroll area works
// out its bars from that size.
class ScrollWidget : public ViewWidget<QScrollArea> {
public:
    explicit ScrollWidget(ControlRef c) : ViewWidget<QScrollArea>(c) {
        inner = new QWidget;
        inner->resize(1, 1);
        setWidget(inner);
    }
    QWidget* inner;
};

} // namespace

namespace {

// A window as screen readers know it: a document (or any other window of
// its own) is a frame, a modal window, alert or sheet a dialog.
class WindowAccessible : public QAccessibleWidget {
public:
    WindowAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
};

// The parts of a drawn view that screen readers hear as elements of their
// own (the segments of a segmented view, the tabs of a tab bar), by
// identifier; kept by a child object of the view's widget, which ends the
// parts' interfaces with the widget.
struct AccessiblePart {
    QString name;
    QString description; // what else is known of it (a tab's failed transfer)
    // Stays at no role until "AXRole" is set: a part may first be given its title or its selected
    // state.
    QAccessible::Role role = QAccessible::NoRole;
    bool selected = false;
    bool busy = false;
};

class AccessibleParts;

// The parts of each widget that has any: a view of thousands of items sets
// several attributes of each, and a walk through the widget's children for
// every one of them took a tenth of the time.
// (Never destroyed: widgets may still go at exit, after the statics.)
QHash<const QWidget*, AccessibleParts*>& PartsTable() {
    static auto* table = new QHash<const QWidget*, AccessibleParts*>;
    return *table;
}

class AccessibleParts : public QObject {
public:
    // A child object of the widget, so it ends with it. The constructor enters it in PartsTable
    // and the destructor takes it out; one made any other way than through PartsOf could replace
    // the entry of an existing one.
    explicit AccessibleParts(QWidget* parent) : QObject(parent), owner(parent) {
        setObjectName("vl-accessible-parts");
        PartsTable().insert(owner, this);
    }
    ~AccessibleParts() override {
        PartsTable().remove(owner);
        // An interface that was registered stays with Qt until it is deleted by its id. Left
        // behind, it would speak for a widget that is gone.
        for (auto& [identifier, id] : ids)
            QAccessible::deleteAccessibleInterface(id);
    }
    // Both maps forget the part: what is known of it, and the interface a screen reader may have
    // been given. An identifier that is in neither is simply ignored.
    void Remove(UInt64 identifier) {
        parts.erase(identifier);
        auto found = ids.find(identifier);
        if (found != ids.end()) {
            QAccessible::deleteAccessibleInterface(found->second);
            ids.erase(found);
        }
    }
    // What screen readers were given of parts that are gone goes.
    void Prune();
    // Ordered by identifier, and that is the order in which parts are heard: those set as 3, 1, 2
    // are read as 1, 2, 3. While a source is set this map is kept but not asked.
    std::map<UInt64, AccessiblePart> parts;
    // Holds just the parts somebody has asked about, so a long list costs nothing until a screen
    // reader walks it.
    std::map<UInt64, QAccessible::Id> ids;
    // The parts are asked of the view when this is set.
    bool hasSource = false;
    HIAccessiblePartsSource source{};

private:
    const QWidget* owner;
};

// With `make` a missing record is created and belongs to the widget; without it the caller must
// expect null. Code that only reads passes false, so asking about a view does not give it a
// record.
AccessibleParts* PartsOf(QWidget* widget, bool make) {
    if (widget == nullptr)
        return nullptr;
    AccessibleParts* parts = PartsTable().value(widget, nullptr);
    if (parts == nullptr && make)
        parts = new AccessibleParts(widget);
    return parts;
}

// The parts in the order heard: the source's, or those set one by one.
int PartCount(const AccessibleParts* parts) {
    if (parts == nullptr)
        return 0;
    // The count is unsigned while Qt counts with int, so a count too large for int is cut to
    // INT_MAX instead of turning negative.
    if (parts->hasSource)
        return int(std::min<UInt32>(parts->source.count(parts->source.refCon), INT_MAX));
    return int(parts->parts.size());
}

UInt64 PartAt(const AccessibleParts* parts, int index) {
    // Identifier 0 stands for the view itself in HIObjectSetAuxiliaryAccessibilityAttribute, so it
    // can serve here for "no such part".
    if (parts == nullptr || index < 0 || index >= PartCount(parts))
        return 0;
    if (parts->hasSource)
        return parts->source.identifierAt(parts->source.refCon, UInt32(index));
    return std::next(parts->parts.begin(), index)->first;
}

// -1 for a part the view does not have.
int PartIndex(const AccessibleParts* parts, UInt64 identifier) {
    if (parts == nullptr)
        return -1;
    // A source answers with a negative index for an identifier it does not have; callers test for
    // below 0 and not for -1 alone.
    if (parts->hasSource)
        return int(parts->source.indexOf(parts->source.refCon, identifier));
    auto found = parts->parts.find(identifier);
    return found == parts->parts.end() ? -1 : int(std::distance(parts->parts.begin(), found));
}

// A part as it is now; false for one the view does not have.
bool DescribePart(const AccessibleParts* parts, UInt64 identifier, AccessiblePart& part) {
    if (parts == nullptr)
        return false;
    if (parts->hasSource) {
        const HIAccessiblePartsSource& source = parts->source;
        if (source.indexOf(source.refCon, identifier) < 0)
            return false;
        // Parts from a source are rows: name and selection are asked for each time, while the
        // description and the busy state stay at their defaults. The copied name belongs to this
        // function, which releases it.
        part = AccessiblePart{};
        part.role = QAccessible::Row;
        if (CFStringRef name = source.copyName(source.refCon, identifier)) {
            part.name = QStr(name);
            CFRelease(name);
        }
        part.selected = source.isSelected(source.refCon, identifier);
        return true;
    }
    auto found = parts->parts.find(identifier);
    if (found == parts->parts.end())
        return false;
    part = found->second;
    return true;
}

void AccessibleParts::Prune() {
    // Runs after the source changed. An id whose part still exists keeps its interface, so a
    // screen reader's hold on it lasts; the others are deleted. erase() gives the next entry, so
    // the loop steps forward itself only for those kept.
    for (auto id = ids.begin(); id != ids.end();) {
        if (PartIndex(this, id->first) >= 0) {
            ++id;
            continue;
        }
        QAccessible::deleteAccessibleInterface(id->second);
        id = ids.erase(id);
    }
}

// The rectangle of a part of a view in the view's widget, as the view's
// class gives its region; empty when it gives none.
QRect PartRect(ControlRef c, ControlPartCode part) {
    RgnHandle region = NewRgn();
    if (region == nullptr)
        return QRect();
    OSStatus err = SendControlEvent(c, kEventControlGetPartRegion, nullptr, [&](EventRef ev) {
        // The class gets the empty region in the event and fills it in place; nothing is read back
        // from the event itself.
        SetEventParameter(ev, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
        SetEventParameter(ev, kEventParamControlRegion, typeQDRgnHandle, sizeof region, &region);
    });
    QRect rect = err == noErr ? RegionToQRegion(region).boundingRect() : QRect();
    DisposeRgn(region);
    // From the view's coordinates to the widget's: the bounds origin is taken off, and below the
    // rectangle is turned over for right to left. In a widget 200 wide, a part 50 wide at x 10
    // lands at 140. The view is checked again because its handler may have disposed of it.
    if (LiveControl(c) != nullptr)
        rect.translate(-int(c->boundsOrigin.x), -int(c->boundsOrigin.y));
    if (LiveControl(c) != nullptr && c->widget != nullptr && c->widget->isRightToLeft() && !rect.isEmpty())
        rect.moveLeft(c->widget->width() - rect.x() - rect.width());
    return rect;
}

QAccessibleInterface* PartInterface(QWidget* widget, UInt64 identifier);

class PartAccessible : public QAccessibleInterface {
public:
    // Keeps no more than the widget and the identifier and looks the part up anew for every
    // question. A renamed part is therefore right at once, and one that is gone reads as invalid
    // instead of stale.
    PartAccessible(QWidget* w, UInt64 identifier) : widget(w), identifier(identifier) {}
    // Nil when the view no longer has the part.
    std::optional<AccessiblePart> Part() const {
        AccessiblePart part;
        if (!DescribePart(PartsOf(widget, false), identifier, part))
            return std::nullopt;
        return part;
    }
    bool isValid() const override { return PartIndex(PartsOf(widget, false), identifier) >= 0; }
    // A part has no QObject of its own; a screen reader gets to it through parent() and the
    // children of DrawnViewAccessible.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return widget != nullptr ? widget->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(widget); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const std::optional<AccessiblePart> part = Part();
        if (!part)
            return QString();
        return t == QAccessible::Name          ? part->name
               : t == QAccessible::Description ? part->description
                                               : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Where the part is drawn, as its view tells; the whole view else.
    QRect rect() const override {
        if (widget == nullptr)
            return QRect();
        QRect whole(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        ControlRef c = ControlOfWidget(widget);
        // The identifier serves as the part code too: a view that wants its parts located must
        // number them for accessibility as its class numbers them for its part regions.
        QRect part = c != nullptr ? PartRect(c, ControlPartCode(identifier)) : QRect();
        return part.isEmpty() ? whole : QRect(widget->mapToGlobal(part.topLeft()), part.size());
    }
    QAccessible::Role role() const override {
        const std::optional<AccessiblePart> part = Part();
        if (!part)
            return QAccessible::NoRole;
        // The rows of a list are its items.
        ControlRef c = ControlOfWidget(widget);
        if (part->role == QAccessible::Row && c != nullptr && c->accessibleRole == QAccessible::List)
            return QAccessible::ListItem;
        return part->role;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        const std::optional<AccessiblePart> part = Part();
        if (!part || widget == nullptr)
            return s;
        s.invisible = !widget->isVisible();
        s.selectable = part->role == QAccessible::PageTab || part->role == QAccessible::Row;
        s.selected = part->selected;
        s.busy = part->busy;
        // The parts a drawn view moves the focus between.
        s.focusable = widget->focusPolicy() != Qt::NoFocus;
        ControlRef c = ControlOfWidget(widget);
        // Focused needs both: the widget has Qt's focus, and the view's focus is on this very
        // part.
        s.focused = c != nullptr && widget->hasFocus() && UInt64(c->focusPart) == identifier;
        return s;
    }

    QPointer<QWidget> widget;
    UInt64 identifier;
};

// The interface of a part, made the first time it is asked for; nil for a
// part the view does not have.
QAccessibleInterface* PartInterface(QWidget* widget, UInt64 identifier) {
    AccessibleParts* parts = PartsOf(widget, false);
    // Comes first because it also covers a widget without a record: the index is then -1 and
    // `parts` is not followed.
    if (PartIndex(parts, identifier) < 0)
        return nullptr;
    auto found = parts->ids.find(identifier);
    // Registering hands the interface to Qt, which keeps it under the id. The id is remembered so
    // that the same part answers with the same interface every time, until Remove, Prune or the
    // record's end deletes it.
    if (found == parts->ids.end())
        found = parts->ids
                    .emplace(identifier,
                             QAccessible::registerAccessibleInterface(new PartAccessible(widget, identifier)))
                    .first;
    return QAccessible::accessibleInterface(found->second);
}

// A view the program draws itself: its name and role are the ones it was
// given, else its text, and a group (a button when it has a command); its
// parts follow its child widgets.
class DrawnViewAccessible : public QAccessibleWidget {
public:
    explicit DrawnViewAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Grouping) {}
    int childCount() const override {
        // Child widgets come first and the parts after them. With two child widgets and three
        // parts, indexes 0 and 1 are the widgets and 2 to 4 the parts; child() and indexOfChild()
        // must keep the same numbering.
        return QAccessibleWidget::childCount() + PartCount(PartsOf(widget(), false));
    }
    QAccessibleInterface* child(int index) const override {
        int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        AccessibleParts* parts = PartsOf(widget(), false);
        if (index - own >= PartCount(parts))
            return nullptr;
        return PartInterface(widget(), PartAt(parts, index - own));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A part is recognised by its class and counted behind the widgets; anything else is a
        // matter for Qt's own search.
        auto* part = dynamic_cast<const PartAccessible*>(child);
        if (part == nullptr)
            return QAccessibleWidget::indexOfChild(child);
        const int index = PartIndex(PartsOf(widget(), false), part->identifier);
        return index < 0 ? -1 : QAccessibleWidget::childCount() + index;
    }
    QAccessible::Role role() const override {
        ControlRef c = ControlOfWidget(widget());
        if (c == nullptr)
            return QAccessible::Grouping;
        // A negative role means that none was given. A view with a command then passes for a
        // button, because clicking it does something.
        if (c->accessibleRole >= 0)
            return QAccessible::Role(c->accessibleRole);
        return c->command != 0 ? QAccessible::Button : QAccessible::Grouping;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        ControlRef c = ControlOfWidget(widget());
        s.busy = c != nullptr && c->accessibleBusy;
        return s;
    }
    // The part with the focus, when the view has it on one of its parts.
    QAccessibleInterface* focusChild() const override {
        ControlRef c = ControlOfWidget(widget());
        // Falls through to Qt's answer when the focused part has no accessibility record, so that
        // a focused child widget is still found.
        if (c != nullptr && widget()->hasFocus() && c->focusPart > 0)
            if (QAccessibleInterface* part = PartInterface(widget(), UInt64(c->focusPart)))
                return part;
        return QAccessibleWidget::focusChild();
    }
    QString text(QAccessible::Text t) const override {
        QString own = QAccessibleWidget::text(t);
        // Only the name falls back to the view's text; an empty description stays empty.
        if (t != QAccessible::Name || !own.isEmpty())
            return own;
        ControlRef c = ControlOfWidget(widget());
        return c != nullptr ? QStr(c->text) : QString();
    }
};

QAccessibleInterface* AccessibleFactory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Windows first, since a window's widget is not a view's. A null result leaves the widget to
    // Qt's own interfaces, as for the system controls, which Qt already describes.
    if (WindowRef w = WindowOfWidget(widget)) {
        bool dialog = w->windowClass == kModalWindowClass || w->windowClass == kMovableModalWindowClass ||
                      w->windowClass == kAlertWindowClass || w->windowClass == kMovableAlertWindowClass ||
                      w->windowClass == kSheetWindowClass || w->windowClass == kSheetAlertWindowClass;
        return new WindowAccessible(widget, dialog ? QAccessible::Dialog : QAccessible::Window);
    }
    auto* bridge = dynamic_cast<WidgetBridge*>(widget);
    ControlRef c = bridge != nullptr ? bridge->Bridged() : nullptr;
    if (c != nullptr && c->kind == kSystemPlainView && c->widget == widget)
        return new DrawnViewAccessible(widget);
    return nullptr;
}

QAccessible::Role RoleNamed(QStringView name) {
    // Looked up for every item a list view tells: a short walk of the
    // names, with no string made.
    static const std::pair<const char*, QAccessible::Role> roles[] = {
        {"AXButton", QAccessible::Button},
        {"AXCheckBox", QAccessible::CheckBox},
        {"AXRadioButton", QAccessible::RadioButton},
        {"AXStaticText", QAccessible::StaticText},
        {"AXTextField", QAccessible::EditableText},
        {"AXImage", QAccessible::Graphic},
        {"AXGroup", QAccessible::Grouping},
        {"AXList", QAccessible::List},
        {"AXOutline", QAccessible::Tree},
        {"AXTable", QAccessible::Table},
        {"AXRow", QAccessible::Row},
        {"AXScrollArea", QAccessible::Pane},
        {"AXSplitGroup", QAccessible::Pane},
        {"AXSplitter", QAccessible::Splitter},
        {"AXToolbar", QAccessible::ToolBar},
        {"AXTabGroup", QAccessible::PageTabList},
        {"AXProgressIndicator", QAccessible::ProgressBar},
        {"AXSlider", QAccessible::Slider},
        {"AXMenuButton", QAccessible::ButtonMenu},
        {"AXPopUpButton", QAccessible::ComboBox},
        {"AXLink", QAccessible::Link},
    };
    // Names match in full, with their capitals. An unknown one gives NoRole, which the callers
    // turn into paramErr instead of guessing a role.
    for (const auto& [text, role] : roles)
        if (name == QLatin1StringView(text))
            return role;
    return QAccessible::NoRole;
}

} // namespace

namespace {

// A part's name, role (nil: the part goes) or selected state.
OSStatus SetPartAccessibilityAttribute(ControlRef c, UInt64 identifier, QStringView name, CFTypeRef value) {
    if (c->kind != kSystemPlainView)
        return paramErr;
    // A null role is the one way to remove a single part; any other attribute without a value is
    // an error.
    if (name == QLatin1StringView("AXRole") && value == nullptr) {
        if (AccessibleParts* parts = PartsOf(c->widget, false))
            parts->Remove(identifier);
        return noErr;
    }
    if (value == nullptr)
        return paramErr;
    if (name == QLatin1StringView("AXSelected")) {
        if (CFGetTypeID(value) != CFBooleanGetTypeID())
            return paramErr;
        // Indexing the map makes the part if it was not there, so a part begins with whichever
        // attribute is set first. The value's type is checked before that, and a bad call leaves
        // no empty part behind.
        PartsOf(c->widget, true)->parts[identifier].selected =
            CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        return noErr;
    }
    if (name == QLatin1StringView("AXElementBusy")) {
        if (CFGetTypeID(value) != CFBooleanGetTypeID())
            return paramErr;
        bool busy = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        AccessiblePart& part = PartsOf(c->widget, true)->parts[identifier];
        // Setting the same state again is silent: a program may repeat it for each item without
        // flooding a screen reader.
        if (part.busy == busy)
            return noErr;
        part.busy = busy;
        // Screen readers that listen hear it start and stop.
        if (QAccessible::isActive())
            if (QAccessibleInterface* iface = PartInterface(c->widget, identifier)) {
                // The event's state names what has changed, not what it is now; the listener reads
                // the present value from the interface, which is why part.busy is set before.
                QAccessible::State changed;
                changed.busy = true;
                QAccessibleStateChangeEvent event(iface, changed);
                QAccessible::updateAccessibility(&event);
            }
        return noErr;
    }
    if (CFGetTypeID(value) != CFStringGetTypeID())
        return paramErr;
    const auto text = static_cast<CFStringRef>(value);
    if (name == QLatin1StringView("AXTitle") || name == QLatin1StringView("AXDescription")) {
        PartsOf(c->widget, true)->parts[identifier].name = QStr(text);
    } else if (name == QLatin1StringView("AXHelp")) {
        PartsOf(c->widget, true)->parts[identifier].description = QStr(text);
    } else if (name == QLatin1StringView("AXRole")) {
        const QStringView roleName(StringChars(text));
        // "AXTab" is known for parts only. RoleNamed does not list it, so for a whole view it is
        // refused.
        QAccessible::Role role =
            roleName == QLatin1StringView("AXTab") ? QAccessible::PageTab : RoleNamed(roleName);
        if (role == QAccessible::NoRole)
            return paramErr;
        PartsOf(c->widget, true)->parts[identifier].role = role;
    } else {
        return paramErr;
    }
    return noErr;
}

} // namespace

namespace {

bool PlacedRightToLeft(ControlRef c) {
    // A window's root fills it, and a scroll view's document grows from
    // its top left corner whichever way the text runs.
    QWidget* parent = c->widget != nullptr ? c->widget->parentWidget() : nullptr;
    return parent != nullptr && c->super != nullptr && c->super->kind != kSystemScrollView &&
           parent->isRightToLeft();
}

QRect PlacedGeometry(ControlRef c, int x, int y, int width, int height) {
    // In a parent 300 wide, a frame 80 wide at x 200 goes to x 20. GeometryChanged does the same
    // sum in reverse, so a change here needs one there.
    if (PlacedRightToLeft(c))
        x = c->widget->parentWidget()->width() - x - width;
    return QRect(x, y, width, height);
}

void PlaceWidget(ControlRef c) {
    if (c->widget == nullptr)
        return;
    // Put back rather than cleared at the end, because callers such as HIViewAddSubview have it
    // set around a longer stretch.
    bool was = c->syncing;
    // setGeometry calls resizeEvent and moveEvent at once for a shown widget; the flag keeps
    // GeometryChanged from taking this placement for one of Qt's.
    c->syncing = true;
    c->widget->setGeometry(
        PlacedGeometry(c, int(std::lround(c->frame.origin.x)), int(std::lround(c->frame.origin.y)),
                       int(std::lround(c->frame.size.width)), int(std::lround(c->frame.size.height))));
    // A scroll view's content is as large as its subviews' frames make it,
    // also when one of them is framed after it was added.
    if (c->super != nullptr && c->super->kind == kSystemScrollView) {
        if (QWidget* inner = ControlContainerWidget(c->super)) {
            // right() and bottom() name the last pixel inside, hence the 1 added: one subview at x
            // 0 and 200 wide has right() 199 and makes the document 200 wide. With no subviews it
            // stays at least 1 by 1.
            QRect all = inner->childrenRect();
            inner->resize(std::max(all.right() + 1, 1), std::max(all.bottom() + 1, 1));
        }
    }
    c->syncing = was;
}

void PlaceSubviewWidgets(ControlRef c) {
    QWidget* container = ControlContainerWidget(c);
    // A copy, since placing a widget can run handlers that change the list. Subviews whose widget
    // is not in this container yet are left for HIViewAddSubview or AttachControlWidget to place.
    for (ControlRef sub : std::vector<ControlRef>(c->subviews))
        if (LiveControl(sub) && sub->widget != nullptr && sub->widget->parentWidget() == container)
            PlaceWidget(sub);
}

void TellFocusedPart(ControlRef c) {
    // Nothing is looked up when no assistive technology listens, or when the widget lost the focus
    // in the meantime and the news would be wrong.
    if (!QAccessible::isActive() || c->widget == nullptr || !c->widget->hasFocus())
        return;
    if (QAccessibleInterface* part = PartInterface(c->widget, UInt64(c->focusPart))) {
        QAccessibleEvent event(part, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace

void InstallAccessibility() {
    // Qt would keep the factory a second time if it were installed again, so calls after the first
    // do nothing.
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(AccessibleFactory);
    }
}

OSStatus HIObjectSetAuxiliaryAccessibilityAttribute(HIObjectRef object, UInt64 identifier,
                                                    CFStringRef attribute, CFTypeRef value) {
    ControlRef c = LiveControl(reinterpret_cast<ControlRef>(object));
    if (c == nullptr || attribute == nullptr)
        return paramErr;
    // A view not yet in a window gets its widget now, so what it is called
    // is there when it joins one.
    AttachControlWidget(c);
    if (c->widget == nullptr)
        return paramErr;
    // Compared where it is, not copied: a list view tells thousands of
    // items at once.
    const QStringView name(StringChars(attribute));
    // Identifier 0 is the view itself and any other one of its parts.
    if (identifier != 0)
        return SetPartAccessibilityAttribute(c, identifier, name, value);
    if (name == QLatin1StringView("AXElementBusy")) {
        if (c->kind != kSystemPlainView || value == nullptr || CFGetTypeID(value) != CFBooleanGetTypeID())
            return paramErr;
        c->accessibleBusy = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        return noErr;
    }
    QString text;
    // A null value leaves the text empty, which takes back a name or description set before; for
    // the role below it means going back to the default.
    if (value != nullptr) {
        if (CFGetTypeID(value) != CFStringGetTypeID())
            return paramErr;
        text = QStr(static_cast<CFStringRef>(value));
    }
    if (name == QLatin1StringView("AXTitle") || name == QLatin1StringView("AXDescription")) {
        c->widget->setAccessibleName(text);
        // From now on the name is the program's. SyncWidget overwrites a pop-up button's name only
        // while it is empty or this mark says it came from the title.
        c->widget->setProperty("vl-title-name", false);
    } else if (name == QLatin1StringView("AXHelp")) {
        c->widget->setAccessibleDescription(text);
    } else if (name == QLatin1StringView("AXRole") && c->kind == kSystemPlainView) {
        QAccessible::Role role = value == nullptr ? QAccessible::NoRole : RoleNamed(text);
        if (value != nullptr && role == QAccessible::NoRole)
            return paramErr;
        c->accessibleRole = value == nullptr ? -1 : int(role);
    } else {
        return paramErr;
    }
    return noErr;
}

OSStatus HIObjectSetAccessibilityPartsSource(HIObjectRef object, const HIAccessiblePartsSource* source) {
    ControlRef c = LiveControl(reinterpret_cast<ControlRef>(object));
    if (c == nullptr || c->kind != kSystemPlainView)
        return paramErr;
    // All the callbacks are called without a test later, so a source that lacks one is turned down
    // here.
    if (source != nullptr && (source->count == nullptr || source->identifierAt == nullptr ||
                              source->indexOf == nullptr || source->copyName == nullptr ||
                              source->isSelected == nullptr))
        return paramErr;
    AttachControlWidget(c);
    if (c->widget == nullptr)
        return paramErr;
    // Taking a source away from a view that has no record makes none: there is nothing to undo,
    // and that is no error.
    AccessibleParts* parts = PartsOf(c->widget, source != nullptr);
    if (parts == nullptr)
        return noErr;
    parts->hasSource = source != nullptr;
    // The structure is copied, so the caller's own may go; what its refCon stands for must last
    // until the source is taken away or the view ends.
    parts->source = source != nullptr ? *source : HIAccessiblePartsSource{};
    // After the switch, so that parts are judged by the new source; interfaces of the old one's
    // parts must not be heard any longer.
    parts->Prune();
    return noErr;
}

// Right is 2 and middle 3, the Carbon order. Any button not named here, and none at all, counts as
// the first.
UInt16 MouseButtonNumber(Qt::MouseButton b) {
    switch (b) {
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 3;
    case Qt::BackButton:
        return kEventMouseButtonBack;
    case Qt::ForwardButton:
        return kEventMouseButtonForward;
    default:
        return 1;
    }
}

// Ctrl stands for the Command key and the Meta key for Control, so the program's Command shortcuts
// come with Ctrl: Ctrl+Shift gives cmdKey | shiftKey. Input and hits go through this one function
// and so agree on the modifiers.
UInt32 QtModifiersToCarbon(Qt::KeyboardModifiers m) {
    UInt32 out = 0;
    if (m & Qt::ControlModifier)
        out |= cmdKey;
    if (m & Qt::ShiftModifier)
        out |= shiftKey;
    if (m & Qt::AltModifier)
        out |= optionKey;
    if (m & Qt::MetaModifier)
        out |= controlKey;
    return out;
}

WindowRef ViewWindow(ControlRef view) {
    // Only the top view knows its window, so the walk goes up to it. A view outside any window, or
    // one whose window is gone, gives null.
    ControlRef v = view;
    while (v != nullptr && v->super != nullptr)
        v = v->super;
    return v != nullptr && v->window != nullptr && LiveWindow(v->window) ? v->window : nullptr;
}

// A scroll view's document is as large as the subviews it holds.
void FitScrollDocument(ControlRef scroll) {
    if (scroll == nullptr || scroll->kind != kSystemScrollView || scroll->widget == nullptr)
        return;
    // The cast holds because AttachControlWidget makes a ScrollWidget for this kind and no other.
    // The size is worked out as in PlaceWidget, from the last pixels plus 1.
    QWidget* inner = static_cast<ScrollWidget*>(scroll->widget.data())->inner;
    QRect all = inner->childrenRect();
    inner->resize(std::max(all.right() + 1, 1), std::max(all.bottom() + 1, 1));
}

// The widget that subviews' widgets are put into, which for a scroll view is the document inside
// it. Null while the control has no widget; the subviews then wait for AttachControlWidget.
QWidget* ControlContainerWidget(ControlRef control) {
    if (control->widget == nullptr)
        return nullptr;
    if (control->kind == kSystemScrollView)
        return static_cast<ScrollWidget*>(control->widget.data())->inner;
    return control->widget;
}

// Makes the control record with its defaults and its system handler but no widget, so that a
// registered class can set it up first; AttachControlWidget adds the widget. Null without a GUI or
// without memory.
ControlRef NewSystemControl(SystemControlKind kind, bool password, bool multiLine) {
    if (!GuiAvailable())
        return nullptr;
    auto* control = new (std::nothrow) OpaqueControlRef;
    if (control == nullptr)
        return nullptr;
    control->kind = kind;
    control->password = password;
    control->multiLine = multiLine;
    // A check box goes to 2 for its mixed state. Views that hold no value get 0 just below, so any
    // value set on them is clamped to 0.
    control->maximum =
        kind == kSystemCheckBox ? 2 : (kind == kSystemProgressBar || kind == kSystemScrollBar ? 100 : 1);
    if (kind == kSystemPlainView || kind == kSystemStaticText || kind == kSystemGroupBox)
        control->maximum = 0;
    // A family of -1 means that no font was set, and SyncWidget then leaves the widget's font
    // alone unless a size or a face is asked for.
    control->font.font = -1;
    EventHandlerRef handler = nullptr;
    // Installed on the new target before anyone else's handler, which puts it last in line: the
    // handlers a class or the program adds later are asked first.
    InstallEventHandler(control->target, SystemViewHandler, std::size(kSystemViewEvents), kSystemViewEvents,
                        control, &handler);
    return control;
}

namespace {

// Qt reads '&' as a mnemonic mark; titles here mean it literally.
// A pop-up list's rows stepped in by their menu items' indent.
constexpr int kIndentRole = Qt::UserRole + 1;
constexpr int kIndentStep = 16;
// Carries a menu item's indent into the list of a pop-up button. Painting and measuring must shift
// by the same amount, or the longest indented line would be cut: an indent of 2 moves the row by
// 32 pixels and asks for 32 more.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(index.data(kIndentRole).toInt() * kIndentStep, 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        return QSize(size.width() + index.data(kIndentRole).toInt() * kIndentStep, size.height());
    }
};

// Doubles each '&', so "Save & Quit" is handed over as "Save && Quit" and shown as written.
QString Escaped(const QString& text) {
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A button's or label's title as its widget shows it: with the mnemonic its
// window chose for this text.
QString ShownTitle(ControlRef c, const QString& text) {
    // The mnemonic was chosen for one particular text. When the title has changed since, the old
    // choice does not fit, and the plain text is shown until AssignMnemonics runs again.
    return c->mnemonicFor == text && !c->mnemonicTitle.isEmpty() ? c->mnemonicTitle : Escaped(text);
}

ControlRef LiveLabelField(ControlRef label) {
    ControlRef field = LiveControl(label->labelFor);
    return field != nullptr && field->widget != nullptr ? field : nullptr;
}

// Brings the widget in line with the control's record: the record is the truth and the widget
// shows it. Each setter that changes what is shown ends here, which is why it must stand being
// called again and again without side effects such as a moved cursor.
void SyncWidget(ControlRef c) {
    QWidget* w = c->widget;
    if (w == nullptr)
        return;
    // Qt's setters send the same signals as the user's input. The connections in
    // AttachControlWidget test this flag, so that a value set by the program is not reported back
    // to it as a change.
    c->syncing = true;
    QString text = QStr(c->text);
    switch (c->kind) {
    case kSystemPushButton:
        static_cast<QPushButton*>(w)->setText(ShownTitle(c, text));
        break;
    case kSystemCheckBox: {
        auto* box = static_cast<QCheckBox*>(w);
        box->setText(ShownTitle(c, text));
        // Three states only while the box is mixed, so the user's click switches between on and
        // off.
        box->setTristate(c->value == 2);
        box->setCheckState(c->value == 2   ? Qt::PartiallyChecked
                           : c->value != 0 ? Qt::Checked
                                           : Qt::Unchecked);
        break;
    }
    case kSystemRadioButton: {
        auto* radio = static_cast<QRadioButton*>(w);
        radio->setText(ShownTitle(c, text));
        radio->setChecked(c->value != 0);
        break;
    }
    case kSystemPopupButton: {
        auto* combo = static_cast<QComboBox*>(w);
        // Built anew from the menu each time. Separators take a row of their own, so row and menu
        // item keep step: row 0 is item 1, and the choice below is the value less 1. A value of 0
        // gives -1, no choice.
        combo->clear();
        if (MenuRef menu = LiveMenu(c->popupMenu))
            for (const auto& item : menu->items) {
                if (item.separator) {
                    combo->insertSeparator(combo->count());
                } else {
                    IconRef icon = LiveIcon(item.icon);
                    combo->addItem(icon != nullptr ? IconRefQIcon(icon) : QIcon(), QStr(item.text));
                    combo->setItemData(combo->count() - 1, int(item.indent), kIndentRole);
                }
            }
        combo->setCurrentIndex(c->value - 1);
        // It shows its choice, not its title: screen readers hear the title
        // as its name, unless it was given one.
        if (combo->accessibleName().isEmpty() || combo->property("vl-title-name").toBool()) {
            combo->setAccessibleName(text);
            combo->setProperty("vl-title-name", !text.isEmpty());
        }
        break;
    }
    case kSystemEditText:
        if (c->multiLine) {
            auto* edit = static_cast<QPlainTextEdit*>(w);
            // Setting the same text again would lose the cursor, the selection and the undo
            // history, so equal text is left alone; the line field below does the same.
            if (edit->toPlainText() != text)
                edit->setPlainText(text);
        } else {
            auto* edit = static_cast<QLineEdit*>(w);
            if (edit->text() != text)
                edit->setText(text);
        }
        break;
    case kSystemStaticText: {
        // A label with a field shows its mnemonic, which focuses the field;
        // any other shows its text as it is.
        auto* label = static_cast<QLabel*>(w);
        // Without a live field the buddy is taken off again, so a label does not point to a widget
        // that is gone.
        ControlRef field = LiveLabelField(c);
        label->setBuddy(field != nullptr ? field->widget.data() : nullptr);
        QString shown = field != nullptr ? ShownTitle(c, text)
                                         : BreakableText(text, QFontMetrics(label->font()),
                                                         int(c->frame.size.width) - 2 * label->margin());
        label->setText(shown);
        // Heard as written, without the breaks.
        if (shown != text) {
            label->setAccessibleName(text);
            label->setProperty("vl-breaks", true);
        } else if (label->property("vl-breaks").toBool()) {
            label->setAccessibleName(QString());
            label->setProperty("vl-breaks", false);
        }
        // Screen readers find a label among the field's siblings; elsewhere
        // the field carries the name itself.
        if (field != nullptr && field->widget->parentWidget() != w->parentWidget())
            field->widget->setAccessibleName(text);
        break;
    }
    case kSystemImage:
        if (c->icon != nullptr)
            static_cast<QLabel*>(w)->setPixmap(
                c->icon->icon.pixmap(w->size().isEmpty() ? QSize(32, 32) : w->size()));
        break;
    case kSystemGroupBox:
        static_cast<QGroupBox*>(w)->setTitle(Escaped(text));
        break;
    case kSystemDisclosure: {
        auto* button = static_cast<QToolButton*>(w);
        button->setChecked(c->value != 0);
        button->setArrowType(c->value != 0 ? Qt::DownArrow : Qt::RightArrow);
        button->setText(ShownTitle(c, text));
        break;
    }
    case kSystemProgressBar: {
        auto* bar = static_cast<QProgressBar*>(w);
        bar->setRange(c->minimum, c->maximum);
        bar->setValue(c->value);
        break;
    }
    case kSystemScrollBar: {
        auto* bar = static_cast<QScrollBar*>(w);
        // A bar wider than it is high scrolls sideways.
        bar->setOrientation(c->frame.size.width > c->frame.size.height ? Qt::Horizontal : Qt::Vertical);
        bar->setRange(c->minimum, c->maximum);
        bar->setPageStep(std::max(1, c->viewSize));
        bar->setValue(c->value);
        if (c->viewSize > 0)
            bar->setPageStep(c->viewSize);
        break;
    }
    case kSystemTabs: {
        QTabBar* bar = static_cast<TabsWidget*>(w)->bar;
        // For tabs the maximum is the number of tabs. Missing ones are added at the end without a
        // title and surplus ones removed from the end, so the others keep what they were given.
        while (bar->count() < c->maximum)
            bar->addTab(QString());
        while (bar->count() > std::max(c->maximum, 0))
            bar->removeTab(bar->count() - 1);
        bar->setCurrentIndex(c->value - 1);
        bar->resize(w->width(), bar->sizeHint().height());
        break;
    }
    default:
        break;
    }
    if (c->icon != nullptr) {
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setIcon(c->icon->icon);
    }
    if (c->font.font != -1 || (c->font.flags & (kControlUseSizeMask | kControlUseFaceMask))) {
        QFont f = w->font();
        // Family 4 is the classic monospaced family: the desktop's fixed-width
        // font stands in for it; other families keep the control's own font.
        constexpr SInt16 kMonospacedFamily = 4;
        if ((c->font.flags & kControlUseFontMask) && c->font.font == kMonospacedFamily)
            f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if ((c->font.flags & kControlUseSizeMask) && c->font.size > 0)
            f.setPointSize(c->font.size);
        if (c->font.flags & kControlUseFaceMask) {
            // With the face mask set, bold and italic are set both ways: a style without them
            // turns them off.
            f.setBold(c->font.style & kFaceBold);
            f.setItalic(c->font.style & kFaceItalic);
        }
        w->setFont(f);
    }
    // Only the horizontal part is replaced; the vertical one stays as the widget was made with.
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && (c->font.flags & kControlUseJustMask)) {
        Qt::Alignment across = c->font.just == teCenter       ? Qt::AlignHCenter
                               : c->font.just == teFlushRight ? Qt::AlignRight
                                                              : Qt::AlignLeft;
        label->setAlignment(across | (label->alignment() & Qt::AlignVertical_Mask));
    }
    w->setEnabled(c->enabled);
    w->setToolTip(QString());
    c->syncing = false;
}

// The way of every change made by the user, on the widget or through HIViewSimulateClick: the
// value is stored, the widget set to it, then the action procedure called and last the hit sent.
// Changes made while SyncWidget runs are not the user's and are dropped.
void UserChangedValue(ControlRef c, SInt32 value, ControlPartCode part, UInt32 modifiers) {
    if (!LiveControl(c) || c->syncing)
        return;
    c->value = value;
    // Qt has already switched the widget by its own rule; this puts it to the value the control
    // really has.
    SyncWidget(c);
    if (c->action != nullptr)
        c->action(c, part);
    // The action procedure may dispose of the control.
    if (LiveControl(c))
        SendControlHitAndCommand(c, part, modifiers);
}

void UserChangedValue(ControlRef c, SInt32 value, ControlPartCode part) {
    UserChangedValue(c, value, part, QtModifiersToCarbon(QApplication::keyboardModifiers()));
}

} // namespace

void AssignMnemonics(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->root == nullptr)
        return;
    // Letters of the window's menu bar stay the bar's.
    QString taken;
    if (w->widget != nullptr)
        if (auto* bar = w->widget->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
            for (QAction* a : bar->actions())
                if (QChar m = MnemonicOf(a->text()); !m.isNull())
                    taken += m;
    std::vector<ControlRef> order;
    // The views are listed first, superviews before their subviews, and changed afterwards, so
    // nothing done to a widget disturbs the walk.
    std::function<void(ControlRef)> walk = [&](ControlRef v) {
        order.push_back(v);
        for (ControlRef child : v->subviews)
            walk(child);
    };
    walk(w->root);
    for (ControlRef c : order) {
        bool titled = c->kind == kSystemPushButton || c->kind == kSystemCheckBox ||
                      c->kind == kSystemRadioButton || c->kind == kSystemDisclosure ||
                      (c->kind == kSystemStaticText && LiveLabelField(c) != nullptr);
        if (!titled)
            continue;
        QString text = QStr(c->text);
        QString shown = text.isEmpty() ? QString() : MnemonicTitle(text, taken);
        // Nothing new for this control: leaving it alone saves the widget an update each time a
        // view joins the window.
        if (c->mnemonicFor == text && c->mnemonicTitle == shown)
            continue;
        c->mnemonicFor = text;
        c->mnemonicTitle = shown;
        SyncWidget(c);
    }
}

void SetLabelFor(ControlRef label, ControlRef field) {
    if (LiveControl(label) == nullptr || label->kind != kSystemStaticText)
        return;
    // A null or dead field unlinks the label, which then shows its plain text. The mnemonics are
    // chosen again because only a label with a field counts as titled.
    label->labelFor = LiveControl(field);
    SyncWidget(label);
    if (WindowRef w = ViewWindow(label))
        AssignMnemonics(w);
}

namespace {

// A button of a registered class draws (and cuts) its title itself: it
// keeps the size its window gave it.
bool DrawsOwnTitle(ControlRef c) {
    // An own class has made this button. The fitting passes skip it by getting 0 for its width and
    // height.
    return (c->kind == kSystemPushButton || c->kind == kSystemPopupButton) && !c->instances.empty();
}

// How much wider the control's window may still grow on its screen (the
// desktop's frame around it takes some room too).
int RoomToWiden(ControlRef c) {
    WindowRef w = ViewWindow(c);
    QWidget* top = w != nullptr ? w->widget.data() : nullptr;
    QScreen* screen =
        top != nullptr && top->screen() != nullptr ? top->screen() : QGuiApplication::primaryScreen();
    if (top == nullptr || screen == nullptr)
        return 0;
    // The 40 is kept free for the window's frame: on a screen with 1920 available, a window 600
    // wide may grow by 1280. A window already too wide has no room, not a negative one.
    return std::max(0, screen->availableGeometry().width() - 40 - top->width());
}

// The height of a label's text wrapped at the width, a word wider than the
// width broken as the label will break it.
int WrappedTextHeight(QLabel* label, const QString& text, int width) {
    // Measures as the label will show the text: less its margin, with the same breaks from
    // BreakableText. The rectangle is made practically without end downwards so that the height is
    // not cut.
    QFontMetrics metrics(label->font());
    int inner = std::max(1, width - 2 * label->margin());
    // A label that shows its field's mnemonic breaks its lines a few pixels
    // sooner than the font's measure of its text says: measured without
    // that room, a label sized to one line drew its last word on a second
    // line below its frame, cut off.
    if (label->buddy() != nullptr)
        inner = std::max(1, inner - 4);
    return metrics
               .boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft,
                             BreakableText(text, metrics, inner))
               .height() +
           2 * label->margin();
}

// The width a control needs to show its whole title in its font now; 0 for
// controls that do not size to a title.
int TitleWidth(ControlRef c) {
    QWidget* w = c->widget;
    if (w == nullptr || c->text == nullptr || CFStringGetLength(c->text) == 0 || DrawsOwnTitle(c))
        return 0;
    QString text = QStr(c->text);
    QFontMetrics metrics(w->font());
    QStyle* style = w->style();
    switch (c->kind) {
    case kSystemPushButton:
        // The text plus the style's margins around it and 8 pixels to spare; the style is asked
        // because another one draws wider borders.
        return metrics.horizontalAdvance(text) + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) +
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) + 8;
    case kSystemCheckBox:
    case kSystemRadioButton:
        return metrics.horizontalAdvance(text) +
               style->pixelMetric(c->kind == kSystemCheckBox ? QStyle::PM_IndicatorWidth
                                                             : QStyle::PM_ExclusiveIndicatorWidth,
                                  nullptr, w) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w) + 6;
    case kSystemStaticText: {
        // Wider until the wrapped text fits the frame's height, at most one
        // line's width and what the screen leaves; a word wider than that
        // breaks between its characters instead.
        auto* label = static_cast<QLabel*>(w);
        int oneLine = metrics.horizontalAdvance(text) + 2 * label->margin() + 4;
        int width = int(c->frame.size.width), height = int(c->frame.size.height);
        int widest = width + RoomToWiden(c);
        // Steps of 4 pixels may overshoot, so the smallest limit is taken afterwards: from 100
        // with one line needing 130, the loop stops at 132 and the answer is 130. A label whose
        // text already fits its height keeps its width.
        while (width < oneLine && width < widest && WrappedTextHeight(label, text, width) > height)
            width += 4;
        return std::min({width, oneLine, widest});
    }
    default:
        return 0;
    }
}

// The height a control needs for its text in its font now, at its width;
// 0 for controls that do not size to their text.
int TextHeight(ControlRef c) {
    QWidget* w = c->widget;
    if (w == nullptr || DrawsOwnTitle(c))
        return 0;
    QFontMetrics metrics(w->font());
    bool titled = c->text != nullptr && CFStringGetLength(c->text) > 0;
    switch (c->kind) {
    case kSystemPushButton:
        return titled ? metrics.height() + 4 : 0;
    case kSystemCheckBox:
    case kSystemRadioButton:
        return titled ? metrics.height() + 2 : 0;
    case kSystemEditText:
        // A single line asks for its height even when empty, since something will be typed there.
        // A field of many lines scrolls and keeps the size it has.
        return c->multiLine ? 0 : metrics.height() + 4;
    case kSystemStaticText:
        return titled ? WrappedTextHeight(static_cast<QLabel*>(w), QStr(c->text), int(c->frame.size.width))
                      : 0;
    default:
        return 0;
    }
}

// One axis of a frame: x and width across, y and height down.
struct Axis {
    bool down;
    // The layout below is written once for both directions: with `down` false it works on x and
    // width, with `down` true on y and height.
    CGFloat& Start(HIRect& r) const { return down ? r.origin.y : r.origin.x; }
    CGFloat& Length(HIRect& r) const { return down ? r.size.height : r.size.width; }
    CGFloat Start(const HIRect& r) const { return down ? r.origin.y : r.origin.x; }
    CGFloat Length(const HIRect& r) const { return down ? r.size.height : r.size.width; }
    CGFloat End(const HIRect& r) const { return Start(r) + Length(r); }
    // Whether one pushes the other along when it grows: across, when they
    // stand side by side in a row; down, always, so that the rows below a
    // taller one move as whole rows (a label and its field together).
    bool Pushes(const HIRect& a, const HIRect& b) const {
        if (down)
            return true;
        // Their vertical spans overlap: y 10 to 30 and 25 to 45 stand in one row, while 10 to 30
        // and 30 to 50 merely touch and do not push each other.
        return a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
    }
    int Need(ControlRef c) const { return down ? TextHeight(c) : TitleWidth(c); }
};

// Which edge of its superview a control keeps its distance to when the
// superview grows: its bindings say; across, a control without them that
// stands in the right half stays with the right edge (a dialog's buttons)
// and one that runs to the right margin stretches with it (a message, a
// field). Down, and in a view of a registered class (which places its own
// subviews), only bindings count.
enum class Anchor { Near, Far, Stretch };

// The layout of one view's subviews along an axis: what each needs and
// how far the ones that grow push the others, from their frames before
// fitting; the view then needs `required`.
struct SubviewPlan {
    struct Kid {
        ControlRef view;
        // The frame before the fitting, and every sum is made with it: Place may have moved the
        // view already when its neighbours are worked out.
        HIRect was;
        // The length the view must have, never below its present one, because Needed starts from
        // the frame; what it grew is this less the old length.
        CGFloat need;
        Anchor anchor;
        CGFloat pushed = 0; // towards the far edge, by near ones that grew
        CGFloat pulled = 0; // towards the near edge, by far ones that grew
    };
    CGFloat length = 0; // the view's before
    CGFloat required = 0;
    std::vector<Kid> kids;
};

// Fits a tree of views along one axis in two passes. Needed goes down the tree and stores a plan
// for each view that has subviews; after the caller has given the top view its new length, Place
// sets the frames from those plans. Place without Needed does nothing, as it finds no plan.
class TextLayout {
public:
    explicit TextLayout(Axis axis) : axis(axis) {}

    // The length the view needs along the axis for its own text and its
    // subviews', never less than it has.
    CGFloat Needed(ControlRef view) {
        CGFloat length = axis.Length(view->frame);
        CGFloat own = std::max<CGFloat>(length, axis.Need(view));
        if (view->subviews.empty())
            return own;
        return std::max(own, Plan(view).required);
    }

    // Gives the view's subviews their places for the view's length now.
    void Place(ControlRef view) {
        // No plan means no subviews when Needed ran, and so nothing to place.
        auto found = plans.find(view);
        if (found == plans.end())
            return;
        const SubviewPlan& plan = found->second;
        CGFloat length = axis.Length(view->frame);
        for (const SubviewPlan::Kid& k : plan.kids) {
            if (!LiveControl(k.view))
                continue;
            HIRect frame = k.view->frame;
            CGFloat start = axis.Start(k.was), end = axis.End(k.was);
            // The distance to the far edge as it was before fitting; the far and stretched
            // subviews keep it in the new length.
            CGFloat fromFar = plan.length - end;
            switch (k.anchor) {
            case Anchor::Near:
                axis.Start(frame) = start + k.pushed;
                axis.Length(frame) = k.need;
                break;
            case Anchor::Stretch:
                axis.Start(frame) = start + k.pushed;
                // Fills what is left between its pushed start and the far edge, but does not go
                // below its own need.
                axis.Length(frame) = std::max(k.need, length - fromFar - k.pulled - axis.Start(frame));
                break;
            case Anchor::Far:
                // In a view 300 long that grew to 320, a button from 210 to 290 that now needs 100
                // has 10 to the far edge: it starts at 320 - 10 - 100 = 210 and ends at 310.
                axis.Start(frame) = length - fromFar - k.pulled - k.need;
                axis.Length(frame) = k.need;
                break;
            }
            if (frame.origin.x != k.view->frame.origin.x || frame.origin.y != k.view->frame.origin.y ||
                frame.size.width != k.view->frame.size.width ||
                frame.size.height != k.view->frame.size.height)
                HIViewSetFrame(k.view, &frame);
            // Done even when this frame stayed the same, since a view's own subviews may have to
            // shift within the room it had.
            Place(k.view);
        }
    }

private:
    static Anchor AnchorOf(ControlRef view, ControlRef kid, const HIRect& was, CGFloat length, CGFloat margin,
                           Axis axis) {
        UInt8 nearEdge = axis.down ? kBindTop : kBindLeft, farEdge = axis.down ? kBindBottom : kBindRight;
        // Bindings come first. The rest guesses from the place, across and in plain containers
        // only: in a view 400 wide with a margin of 20, one from 220 on goes with the far edge,
        // one from 20 to 380 stretches (380 is at least 400 - 20 - 1), and one from 20 to 120
        // stays near.
        if ((kid->bindings & farEdge) && (kid->bindings & nearEdge))
            return Anchor::Stretch;
        if (kid->bindings & farEdge)
            return Anchor::Far;
        if (axis.down || (kid->bindings & nearEdge) || !view->instances.empty())
            return Anchor::Near;
        if (axis.Start(was) >= length / 2)
            return Anchor::Far;
        return axis.End(was) >= length - margin - 1 ? Anchor::Stretch : Anchor::Near;
    }

    const SubviewPlan& Plan(ControlRef view) {
        SubviewPlan plan;
        plan.length = axis.Length(view->frame);
        CGFloat reach = 0, lead = 20;
        for (ControlRef k : view->subviews) {
            if (!LiveControl(k))
                continue;
            // Needed plans the subview's own subviews first, so by the time this plan is made,
            // each need includes everything inside.
            plan.kids.push_back({k, k->frame, Needed(k), Anchor::Near});
            reach = std::max(reach, axis.End(k->frame));
            // The smallest distance any subview keeps from the near edge, 20 at most. A far
            // subview that grows may move up to there before the view itself has to grow.
            lead = std::min(lead, std::max<CGFloat>(0, axis.Start(k->frame)));
        }
        // The margin the farthest subview kept from the edge.
        CGFloat margin = std::clamp<CGFloat>(plan.length - reach, 0, 20);
        for (SubviewPlan::Kid& k : plan.kids)
            k.anchor = AnchorOf(view, k.view, k.was, plan.length, margin, axis);
        // What stands just before a far one in its row goes with it: a
        // dialog's row of buttons whose first starts left of the middle.
        bool inferred = !axis.down && view->instances.empty();
        // Repeated until a round changes nothing, as each one found can draw in the one before it:
        // in a row of three buttons the last is far, then the middle one joins it, then the first.
        // Each change turns a near one into a far one for good, so the loop ends.
        for (bool more = inferred; more;) {
            more = false;
            for (SubviewPlan::Kid& k : plan.kids) {
                if (k.anchor != Anchor::Near || k.view->bindings != 0)
                    continue;
                for (const SubviewPlan::Kid& far : plan.kids) {
                    CGFloat gap = axis.Start(far.was) - axis.End(k.was);
                    // Close neighbours in the same row only: at most 24 apart, and overlapping by
                    // 1 at most to allow for rounding. A label standing well away from the buttons
                    // stays where it is.
                    if (far.anchor == Anchor::Far && gap >= -1 && gap <= 24 && axis.Pushes(k.was, far.was)) {
                        k.anchor = Anchor::Far;
                        more = true;
                        break;
                    }
                }
            }
        }
        // By how much the view outgrows its old length; this is the amount its neighbours have to
        // give way by.
        auto grew = [](const SubviewPlan::Kid& k, const Axis& a) { return k.need - a.Length(k.was); };
        // Pushed along by what grew before them (near ones in order from
        // the near edge); those that started level stay level (a column of
        // fields after labels of different lengths).
        std::vector<SubviewPlan::Kid*> order;
        for (SubviewPlan::Kid& k : plan.kids)
            if (k.anchor != Anchor::Far)
                order.push_back(&k);
        // Sorted by start, so when a view's push is worked out, those before it already have
        // theirs and the pushes add up along a row.
        std::stable_sort(order.begin(), order.end(),
                         [&](auto* a, auto* b) { return axis.Start(a->was) < axis.Start(b->was); });
        // Takes one level at a time: all that start within 1 of the first get the same push, the
        // largest any of them needs. With labels ending at 100 that grow by 30 and by 10, the
        // fields starting at 110 all move by 30 and stay in line.
        for (size_t i = 0; i < order.size();) {
            size_t level = i;
            CGFloat push = 0;
            for (; level < order.size() && axis.Start(order[level]->was) <= axis.Start(order[i]->was) + 1;
                 level++)
                for (size_t j = 0; j < i; j++)
                    if (axis.End(order[j]->was) <= axis.Start(order[level]->was) + 1 &&
                        axis.Pushes(order[j]->was, order[level]->was))
                        push = std::max(push, order[j]->pushed + std::max<CGFloat>(0, grew(*order[j], axis)));
            for (size_t m = i; m < level; m++)
                order[m]->pushed = push;
            i = level;
        }
        // Far ones grow towards the near edge, pulling those nearer along.
        order.clear();
        for (SubviewPlan::Kid& k : plan.kids)
            if (k.anchor != Anchor::Near)
                order.push_back(&k);
        // The same from the other side: sorted by end, the farthest first, and grouped by where
        // they end. Stretched ones are in the list to be pulled in, but only far ones pull.
        std::stable_sort(order.begin(), order.end(),
                         [&](auto* a, auto* b) { return axis.End(a->was) > axis.End(b->was); });
        for (size_t i = 0; i < order.size();) {
            size_t level = i;
            CGFloat pull = 0;
            for (; level < order.size() && axis.End(order[level]->was) >= axis.End(order[i]->was) - 1;
                 level++)
                for (size_t j = 0; j < i; j++)
                    if (order[j]->anchor == Anchor::Far &&
                        axis.Start(order[j]->was) >= axis.End(order[level]->was) - 1 &&
                        axis.Pushes(order[j]->was, order[level]->was))
                        pull = std::max(pull, order[j]->pulled + std::max<CGFloat>(0, grew(*order[j], axis)));
            for (size_t m = i; m < level; m++)
                order[m]->pulled = pull;
            i = level;
        }
        // The length that gives every subview its room, the gaps between
        // near and far ones kept.
        CGFloat required = plan.length;
        for (const SubviewPlan::Kid& k : plan.kids) {
            CGFloat start = axis.Start(k.was), fromFar = plan.length - axis.End(k.was);
            switch (k.anchor) {
            case Anchor::Near:
                // A near label from 20 that is not pushed and needs 300, with a margin of 20, asks
                // for 20 + 300 + 20 = 340.
                required = std::max(required, start + k.pushed + k.need + margin);
                break;
            case Anchor::Stretch:
                required = std::max(required, start + k.pushed + k.need + k.pulled + fromFar);
                break;
            case Anchor::Far:
                required = std::max(required, std::min(start, lead) + k.need + k.pulled + fromFar);
                // A near and a far one in a row need both lengths with the gap between them. In a
                // view 300 long, a label from 20 to 100 that needs 130 and a button from 220 to
                // 290 ask for 20 + 130 + 120 + 70 + 10 = 350.
                for (const SubviewPlan::Kid& n : plan.kids)
                    if (n.anchor != Anchor::Far && axis.End(n.was) <= start + 1 && axis.Pushes(n.was, k.was))
                        required =
                            std::max(required, axis.Start(n.was) + n.pushed + n.need +
                                                   (start - axis.End(n.was)) + k.need + k.pulled + fromFar);
                break;
            }
        }
        plan.required = required;
        // Stored for Place. The reference stays good while other plans are added, as a std::map
        // does not move its elements.
        return plans[view] = std::move(plan);
    }

    Axis axis;
    std::map<ControlRef, SubviewPlan> plans;
};

QString BreakableText(const QString& text, const QFontMetrics& metrics, int width) {
    // A label not laid out yet has no width, and breaking every word for it would be pointless.
    if (width <= 0)
        return text;
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i].isSpace()) {
            // White space is copied as it is, line breaks included, so the text differs from the
            // original by the added marks alone.
            shown += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text[end].isSpace())
            end++;
        QString word = text.mid(i, end - i);
        i = end;
        if (metrics.horizontalAdvance(word) <= width) {
            shown += word;
            continue;
        }
        // Zero-width spaces between its characters (whole graphemes) are
        // where the line may break.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
        qsizetype from = 0;
        // Runs until there is no further boundary, which the finder tells by -1. A word "abc" that
        // is too wide becomes a, b and c with a zero-width space between each two; none stands
        // before the first. Whole graphemes keep an accent with its letter.
        for (qsizetype to = graphemes.toNextBoundary(); to > 0; to = graphemes.toNextBoundary()) {
            if (from > 0)
                shown += QChar(0x200B);
            shown += word.mid(from, to - from);
            from = to;
        }
    }
    return shown;
}

} // namespace

// Grows a window and its controls until their texts fit, for a longer translation or a larger
// font. Each axis is measured, then the root and content get their new length, then the subviews
// their places; the window's widget follows last. It does not shrink anything.
void FitControlsToText(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->content == nullptr || w->widget == nullptr)
        return;
    // A hidden window's root takes the size its owner gave the window from
    // the layout, and Qt tells a hidden widget nothing: its frames catch up
    // first (what is bound to the content's edges following), or the fit
    // would take the old size for the room its content has.
    if (QWidget* root = w->root != nullptr ? w->root->widget.data() : nullptr;
        root != nullptr && (root->width() != int(w->root->frame.size.width) ||
                            root->height() != int(w->root->frame.size.height))) {
        HIRect frame{w->root->frame.origin, {CGFloat(root->width()), CGFloat(root->height())}};
        HIViewSetFrame(w->root, &frame);
        HIRect fill{{0, 0}, frame.size};
        HIViewSetFrame(w->content, &fill);
    }
    // The frames set from here on are final. Without the flag HIViewSetFrame would also move the
    // bound subviews by the growth, on top of what the plan has already given them.
    gFitting = true;
    // Widths first: a wider label needs fewer lines.
    CGFloat grown[2] = {0, 0};
    for (bool down : {false, true}) {
        Axis axis{down};
        TextLayout layout(axis);
        CGFloat before = axis.Length(w->content->frame);
        // Rounded up to whole pixels, as widgets have no others and a fraction lost would cut a
        // letter.
        CGFloat needed = std::ceil(layout.Needed(w->content));
        // Across, the toolbar's items are texts too: a window the user
        // cannot widen is as wide as they need, or a translation's longer
        // labels would put the last ones behind the bar's overflow button.
        if (!down && !(w->attributes & kWindowResizableAttribute) && w->toolbarShown &&
            w->toolbarWidget != nullptr)
            needed = std::max(needed, CGFloat(w->toolbarWidget->sizeHint().width()) -
                                          CGFloat(w->widget->width()) + before);
        grown[down] = std::max<CGFloat>(0, needed - before);
        if (grown[down] > 0) {
            // The window grows by what its content now needs.
            HIRect root = w->root->frame, content = w->content->frame;
            axis.Length(root) += grown[down];
            axis.Length(content) += grown[down];
            HIViewSetFrame(w->root, &root);
            HIViewSetFrame(w->content, &content);
        }
        // Also when nothing grew: a control may have become longer within room the window already
        // had.
        layout.Place(w->content);
    }
    if (grown[0] > 0 || grown[1] > 0)
        SetWindowWidgetSize(w,
                            QSize(w->widget->width() + int(grown[0]), w->widget->height() + int(grown[1])));
    gFitting = false;
}

// Makes the Qt widget for a control once; later calls return at once, so callers may ask whenever
// they need it. The connections hold the bare control pointer and test LiveControl first, because
// the widget lives a little longer than the control.
void AttachControlWidget(ControlRef c) {
    if (c->widget != nullptr)
        return;
    QWidget* w = nullptr;
    switch (c->kind) {
    case kSystemPushButton: {
        auto* b = new ViewWidget<QPushButton>(c);
        // A focused button takes Return and Enter and shows itself as the
        // default while it has the focus, as in the desktops' dialogs; the
        // window's default button has them otherwise.
        b->setAutoDefault(true);
        // Held down by the mouse or Space the button is hilited, and no
        // longer once the mouse leaves it or lets go (before its hit).
        QObject::connect(b, &QPushButton::pressed, [c] {
            if (LiveControl(c))
                HiliteControl(c, kControlButtonPart);
        });
        QObject::connect(b, &QPushButton::released, [c] {
            if (LiveControl(c))
                HiliteControl(c, kControlNoPart);
        });
        QObject::connect(b, &QPushButton::clicked, [c] {
            if (LiveControl(c))
                SendControlHitAndCommand(c, kControlButtonPart,
                                         QtModifiersToCarbon(QApplication::keyboardModifiers()));
        });
        w = b;
        break;
    }
    case kSystemCheckBox: {
        auto* b = new ViewWidget<QCheckBox>(c);
        QObject::connect(b, &QCheckBox::clicked, [c] {
            if (LiveControl(c))
                UserChangedValue(c, c->value == 1 ? 0 : 1, kControlCheckBoxPart);
        });
        w = b;
        break;
    }
    case kSystemRadioButton: {
        auto* b = new ViewWidget<QRadioButton>(c);
        // Qt would switch off the other radio buttons in the same parent by itself, and their
        // controls would not hear of it. Here a click only turns this one on; the rest is for the
        // program.
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, [c] {
            if (LiveControl(c))
                UserChangedValue(c, 1, kControlRadioButtonPart);
        });
        w = b;
        break;
    }
    case kSystemPopupButton: {
        auto* b = new ViewWidget<QComboBox>(c);
        b->setItemDelegate(new IndentDelegate(b));
        // This signal is for the user's choice only, even when it is the item already shown. Rows
        // count from 0 and values from 1.
        QObject::connect(b, qOverload<int>(&QComboBox::activated), [c](int index) {
            if (LiveControl(c))
                UserChangedValue(c, index + 1, kControlMenuPart);
        });
        w = b;
        break;
    }
    case kSystemEditText:
        if (c->multiLine) {
            auto* e = new ViewWidget<QPlainTextEdit>(c);
            QObject::connect(e, &QPlainTextEdit::textChanged, [c, e] {
                if (!LiveControl(c) || c->syncing)
                    return;
                CFStringRef old = c->text;
                // The new string is in place before the old one is released, so the control holds
                // a good text throughout. The old one belonged to the control alone.
                c->text = CFStr(e->toPlainText());
                if (old != nullptr)
                    CFRelease(old);
                // While a key is being typed the key filter has already had its say, so the
                // validation procedure runs for the other changes only.
                if (c->validation != nullptr && !c->typing)
                    c->validation(c);
            });
            w = e;
        } else {
            auto* e = new ViewWidget<QLineEdit>(c);
            if (c->password)
                e->setEchoMode(QLineEdit::Password);
            QObject::connect(e, &QLineEdit::textChanged, [c, e] {
                if (!LiveControl(c) || c->syncing)
                    return;
                CFStringRef old = c->text;
                c->text = CFStr(e->text());
                if (old != nullptr)
                    CFRelease(old);
                if (c->validation != nullptr && !c->typing)
                    c->validation(c);
            });
            w = e;
        }
        break;
    case kSystemStaticText: {
        auto* l = new ViewWidget<QLabel>(c);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = l;
        break;
    }
    case kSystemImage: {
        auto* l = new ViewWidget<QLabel>(c);
        l->setAlignment(Qt::AlignCenter);
        w = l;
        break;
    }
    case kSystemScrollView:
        w = new ScrollWidget(c);
        break;
    case kSystemTabs: {
        auto* t = new TabsWidget(c);
        QObject::connect(t->bar, &QTabBar::tabBarClicked, [c](int index) {
            // A click beside the tabs comes with index -1 and is no choice. The part of the hit is
            // the tab's number, the same as the value.
            if (LiveControl(c) && index >= 0)
                UserChangedValue(c, index + 1, ControlPartCode(index + 1));
        });
        w = t;
        break;
    }
    case kSystemDisclosure: {
        auto* b = new ViewWidget<QToolButton>(c);
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        QObject::connect(b, &QToolButton::clicked, [c] {
            if (LiveControl(c))
                UserChangedValue(c, c->value != 0 ? 0 : 1, kControlButtonPart);
        });
        w = b;
        break;
    }
    case kSystemProgressBar:
        w = new ViewWidget<QProgressBar>(c);
        break;
    case kSystemGroupBox:
        w = new ViewWidget<QGroupBox>(c);
        break;
    case kSystemScrollBar: {
        auto* bar = new ViewWidget<QScrollBar>(c);
        bar->setOrientation(Qt::Vertical);
        // The arrows and the track hand their part to the action, which
        // moves the bar itself, as live tracking does; the thumb moves the
        // bar and then tells the action (the indicator part).
        QObject::connect(bar, &QScrollBar::actionTriggered, [c, bar](int action) {
            if (!LiveControl(c) || c->syncing || c->action == nullptr)
                return;
            ControlPartCode part = 0;
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub:
                part = kControlUpButtonPart;
                break;
            case QAbstractSlider::SliderSingleStepAdd:
                part = kControlDownButtonPart;
                break;
            case QAbstractSlider::SliderPageStepSub:
                part = kControlPageUpPart;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                part = kControlPageDownPart;
                break;
            default:
                return;
            }
            // Qt has already moved the slider's position by a step and will take it over as the
            // value afterwards. Setting it back first leaves the move to the action procedure;
            // done after the action, it would undo what that had set.
            bar->setSliderPosition(c->value);
            c->action(c, part);
        });
        QObject::connect(bar, &QScrollBar::valueChanged, [c](int value) {
            // A value that equals the control's is only the echo of one already known, for example
            // after the action procedure moved the bar.
            if (LiveControl(c) && !c->syncing && value != c->value) {
                c->value = value;
                if (c->action != nullptr)
                    c->action(c, kControlIndicatorPart);
            }
        });
        w = bar;
        break;
    }
    case kSystemSeparator: {
        auto* f = new ViewWidget<QFrame>(c);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        w = f;
        break;
    }
    case kSystemDataBrowser: {
        auto* tree = new ViewWidget<DataBrowserTreeView>(c);
        ConnectDataBrowserWidget(c, tree);
        w = tree;
        break;
    }
    default:
        w = new ViewWidget<QWidget>(c);
        // Self-drawn views hear the mouse move over them (their cursors).
        w->setMouseTracking(true);
        break;
    }
    // Stored before the two calls below, as both work on c->widget.
    c->widget = w;
    PlaceWidget(c);
    SyncWidget(c);
    // A view of a registered class gets its widget once its initialisation
    // is over: subviews it added while initialising go into it now.
    if (QWidget* container = ControlContainerWidget(c)) {
        for (ControlRef sub : c->subviews) {
            // A subview without a widget gets one when it is added to a superview; one that is in
            // this container already is left as it is.
            if (!LiveControl(sub) || sub->widget == nullptr || sub->widget->parentWidget() == container)
                continue;
            sub->syncing = true;
            sub->widget->setParent(container);
            PlaceWidget(sub);
            // Needed after setParent, which hides the widget it moves.
            sub->widget->setVisible(sub->visible);
            sub->syncing = false;
        }
    }
}

// Creates one of the system controls up to the separator and, given a window, adds it to the
// window's content. Without a window the caller holds a loose control for HIViewAddSubview.
// Arguments are checked before anything is made, so no failure leaves a control behind.
OSStatus CreateSystemControl(WindowRef window, SystemControlKind kind, const HIRect& frame, CFStringRef title,
                             ControlRef* outControl) {
    if (outControl == nullptr || kind > kSystemSeparator)
        return paramErr;
    *outControl = nullptr;
    if (window != nullptr && !LiveWindow(window))
        return errInvalidWindowRef;
    if (!GuiAvailable())
        return unimpErr;
    ControlRef c = NewSystemControl(kind, false, false);
    if (c == nullptr)
        return memFullErr;
    c->frame = frame;
    if (title != nullptr)
        c->text = CFStringCreateCopy(nullptr, title);
    // A pop-up button's values count from 1, so it begins with its first item.
    if (kind == kSystemPopupButton)
        c->value = 1;
    // Called before the view is added, so frame, title and value must be set by now for the new
    // widget to show them.
    AttachControlWidget(c);
    if (window != nullptr)
        HIViewAddSubview(window->content, c);
    *outControl = c;
    return noErr;
}

OSStatus HIScrollViewCreate(OptionBits options, HIViewRef* outView) {
    if (outView == nullptr)
        return paramErr;
    // Made without a window: the caller adds it where it belongs.
    OSStatus err = CreateSystemControl(nullptr, kSystemScrollView, HIRect{}, nullptr, outView);
    if (err != noErr)
        return err;
    if (auto* area = qobject_cast<QScrollArea*>((*outView)->widget.data())) {
        // The view is all document: no frame of its own around it.
        area->setFrameShape(QFrame::NoFrame);
        // The options given here settle which bars there can ever be:
        // HIScrollViewSetScrollBarAutoHide leaves a bar that is off as it is.
        area->setHorizontalScrollBarPolicy((options & kHIScrollViewOptionsHorizScroll) != 0
                                               ? Qt::ScrollBarAlwaysOn
                                               : Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(
            (options & kHIScrollViewOptionsVertScroll) != 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }
    return noErr;
}

OSStatus HIScrollViewSetScrollBarAutoHide(HIViewRef view, Boolean autoHide) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || c->kind != kSystemScrollView)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    if (auto* area = qobject_cast<QScrollArea*>(c->widget.data()))
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            bool horizontal = bar == area->horizontalScrollBar();
            Qt::ScrollBarPolicy now =
                horizontal ? area->horizontalScrollBarPolicy() : area->verticalScrollBarPolicy();
            // A bar that was not asked for at creation must not appear because the others are to
            // hide or show.
            if (now == Qt::ScrollBarAlwaysOff)
                continue;
            Qt::ScrollBarPolicy policy = autoHide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
            horizontal ? area->setHorizontalScrollBarPolicy(policy)
                       : area->setVerticalScrollBarPolicy(policy);
        }
    return noErr;
}

// True while the scroll view shows its vertical bar.
Boolean HIScrollViewShowsVerticalBar(HIViewRef view) {
    ControlRef c = LiveControl(view);
    auto* area =
        c != nullptr && c->kind == kSystemScrollView ? qobject_cast<QScrollArea*>(c->widget.data()) : nullptr;
    // Asks the bar itself rather than the policy, so with hiding bars the answer is what can be
    // seen now, and false in a hidden window.
    return area != nullptr && area->verticalScrollBar()->isVisible();
}

OSStatus CreateEditUnicodeTextControl(WindowRef window, const HIRect& frame, CFStringRef text,
                                      Boolean password, Boolean multiLine, ControlRef* outControl) {
    if (outControl == nullptr)
        return paramErr;
    *outControl = nullptr;
    if (window != nullptr && !LiveWindow(window))
        return errInvalidWindowRef;
    if (!GuiAvailable())
        return unimpErr;
    // The two flags are fixed here: AttachControlWidget picks a one-line or a many-line widget by
    // them, and SetControlData does not change the kind later.
    ControlRef c = NewSystemControl(kSystemEditText, password, multiLine);
    if (c == nullptr)
        return memFullErr;
    c->frame = frame;
    if (text != nullptr)
        c->text = CFStringCreateCopy(nullptr, text);
    AttachControlWidget(c);
    if (window != nullptr)
        HIViewAddSubview(window->content, c);
    *outControl = c;
    return noErr;
}

OpaqueControlRef::~OpaqueControlRef() {
    // First, while the text, subviews and widget are still there for whatever it does with them.
    Destruct();
    for (ControlRef child : subviews) {
        // A subview somebody else has retained lives on; it must not keep a pointer to a superview
        // that is gone. The release gives up the reference that HIViewAddSubview took over.
        child->super = nullptr;
        CFRelease(child);
    }
    subviews.clear();
    for (TrackingArea* area : trackingAreas) {
        auto& all = AllTrackingAreas();
        // Out of the common list before the delete, so that a reference the program still holds is
        // found dead by LiveArea.
        all.erase(std::remove(all.begin(), all.end(), area), all.end());
        delete area;
    }
    if (text != nullptr)
        CFRelease(text);
    if (popupMenu != nullptr && LiveMenu(popupMenu))
        CFRelease(popupMenu);
    if (icon != nullptr)
        CFRelease(icon);
    if (dataBrowser != nullptr)
        DisposeDataBrowserRecord(this);
    if (widget != nullptr) {
        // Never inside the widget's own event handling: later.
        widget->hide();
        widget->deleteLater();
    }
}

void SetControlWindow(ControlRef root, WindowRef window) {
    root->window = window;
}

// Gives up the reference to the top view. When it was the last one, the destructor releases the
// subviews in turn, and so the tree goes.
void ReleaseViewTree(ControlRef view) {
    CFRelease(view);
}

OSStatus SendCommandFrom(EventTargetRef target, UInt32 attributes, MenuCommand command, void* source,
                         MenuItemIndex item, UInt32 modifiers, UInt32 menuContext) {
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event);
    if (err != noErr)
        return err;
    HICommandExtended cmd{};
    cmd.attributes = attributes;
    cmd.commandID = command;
    // The attribute says which member of the source union holds, and the pointer is read as that
    // type; the caller must pass an object that matches. With none of these attributes the source
    // stays empty.
    if (attributes & kHICommandFromMenu) {
        cmd.source.menu.menuRef = static_cast<MenuRef>(source);
        cmd.source.menu.menuItemIndex = item;
    } else if (attributes & kHICommandFromControl) {
        cmd.source.control = static_cast<ControlRef>(source);
    } else if (attributes & kHICommandFromWindow) {
        cmd.source.window = static_cast<WindowRef>(source);
    } else if (attributes & kHICommandFromToolbarItem) {
        // Toolbar items travel in the control's place.
        cmd.source.control = static_cast<ControlRef>(source);
    }
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof cmd, &cmd);
    SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    SetEventParameter(event, kEventParamMenuContext, typeUInt32, sizeof menuContext, &menuContext);
    // Sent without holding it to the target: a command a button does not handle goes on to its
    // superviews and its window.
    err = SendEventToEventTarget(event, target);
    ReleaseEvent(event);
    return err;
}

// Tells of a finished click: the hit first, then the control's command if it has one. Both start
// at the control and may travel on. Part and modifiers are the caller's, so real and simulated
// clicks come out alike.
void SendControlHitAndCommand(ControlRef control, ControlPartCode part, UInt32 modifiers) {
    WindowRef window = ViewWindow(control);
    if (window != nullptr)
        WindowEventBegin(window);
    // A hit travels on to the window, where dialogs listen for their buttons.
    EventRef hit = nullptr;
    if (CreateEvent(nullptr, kEventClassControl, kEventControlHit, 0, 0, &hit) == noErr) {
        SetEventParameter(hit, kEventParamDirectObject, typeControlRef, sizeof control, &control);
        SetEventParameter(hit, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
        SetEventParameter(hit, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
        SendEventToEventTarget(hit, control->target);
        ReleaseEvent(hit);
    }
    // A handler of the hit, such as a dialog's that closes it, may have disposed of the control;
    // its command is then not sent.
    if (LiveControl(control) && control->command != 0)
        SendCommandFrom(control->target, kHICommandFromControl, control->command, control, 0, modifiers, 0);
    if (window != nullptr)
        WindowEventEnd(window);
}

// Presses a button for the user, as Return does for a default button. A Qt button goes through its
// own click, whose signals bring highlight and hit; any other view gets the hit directly. A
// disabled one is left alone.
void PressButton(ControlRef button) {
    if (!LiveControl(button) || !button->enabled || button->widget == nullptr)
        return;
    if (auto* b = qobject_cast<QAbstractButton*>(button->widget.data()))
        b->click();
    else
        SendControlHitAndCommand(button, kControlButtonPart, 0);
}

// Tree.

HIViewRef HIViewGetRoot(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w == nullptr ? nullptr : w->root;
}

// Puts a loose view into another one. No reference is added: the superview takes over the
// caller's, and its destructor releases it. HIViewRemoveFromSuperview hands it back in the same
// way.
OSStatus HIViewAddSubview(HIViewRef parent, HIViewRef child) {
    ControlRef p = LiveControl(parent), c = LiveControl(child);
    if (p == nullptr || c == nullptr)
        return controlHandleInvalidErr;
    // A view has one superview at a time; to move it, it must be removed first.
    if (c->super != nullptr || c == p)
        return paramErr;
    for (ControlRef a = p; a != nullptr; a = a->super)
        if (a == c)
            return paramErr; // would make a loop
    // Taken before the view is linked in: the comparison at the end tells whether it has changed
    // windows.
    WindowRef before = ViewWindow(c);
    c->super = p;
    p->subviews.push_back(c);
    // Lets events the child does not handle go on to its new superview.
    SetEventTargetParent(c->target, p->target);
    AttachControlWidget(c);
    if (QWidget* container = ControlContainerWidget(p)) {
        c->syncing = true;
        c->widget->setParent(container);
        PlaceWidget(c);
        // setParent hides a widget, so it is shown again here if the view is meant to be visible.
        c->widget->setVisible(c->visible);
        c->syncing = false;
        if (p->kind == kSystemScrollView)
            FitScrollDocument(p);
    }
    WindowRef after = ViewWindow(c);
    // A window not shown yet is skipped: choosing mnemonics for each view added while it is being
    // built would do the same work over and over.
    if (after != nullptr && after->widget != nullptr && after->widget->isVisible())
        AssignMnemonics(after);
    if (before != after) {
        SendControlEvent(c, kEventControlOwningWindowChanged, nullptr, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamControlOriginalOwningWindow, typeWindowRef, sizeof before,
                              &before);
            SetEventParameter(ev, kEventParamControlCurrentOwningWindow, typeWindowRef, sizeof after, &after);
        });
    }
    return noErr;
}

OSStatus HIViewRemoveFromSuperview(HIViewRef view) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (c->super == nullptr)
        return noErr;
    // The window forgets the views that leave it with this one (a pane
    // replaced takes its fields along): a focus left on one of them would
    // send the user's keys and commands to a view in no window, where they
    // reach no one.
    WindowRef before = ViewWindow(c);
    if (before != nullptr) {
        // Walks up from the window's noted view; it leaves when the removed view is on the way,
        // itself included.
        const auto leaving = [c](ControlRef v) {
            for (ControlRef a = LiveControl(v); a != nullptr; a = a->super)
                if (a == c)
                    return true;
            return false;
        };
        if (leaving(before->focus))
            before->focus = nullptr;
        if (leaving(before->defaultButton))
            before->defaultButton = nullptr;
        if (leaving(before->cancelButton))
            before->cancelButton = nullptr;
    }
    auto& siblings = c->super->subviews;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), c), siblings.end());
    c->super = nullptr;
    SetEventTargetParent(c->target, nullptr);
    if (c->widget != nullptr) {
        // Hidden before it loses its parent: a widget without one would be a window of its own.
        c->widget->hide();
        c->widget->setParent(nullptr);
    }
    return noErr;
}

// Moves a view above or below a sibling or, without one, to the very top or bottom. The list of
// subviews and the stacking of the widgets are changed together, so drawing and the order given by
// HIViewGetNextView agree.
OSStatus HIViewSetZOrder(HIViewRef view, HIViewZOrderOp op, HIViewRef other) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (c->super == nullptr || (op != kHIViewZOrderAbove && op != kHIViewZOrderBelow))
        return paramErr;
    ControlRef o = other != nullptr ? LiveControl(other) : nullptr;
    if (other != nullptr && (o == nullptr || o->super != c->super || o == c))
        return paramErr;
    // The siblings' order is the drawing order, the last on top.
    auto& siblings = c->super->subviews;
    // Taken out before the new place is looked up, or the place found would be off after the
    // erase. With A, B, C and A to go above B: the list is B, C, then B is found and A goes in
    // behind it, giving B, A, C.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), c), siblings.end());
    auto at = o == nullptr
                  ? (op == kHIViewZOrderAbove ? siblings.end() : siblings.begin())
                  : std::find(siblings.begin(), siblings.end(), o) + (op == kHIViewZOrderAbove ? 1 : 0);
    siblings.insert(at, c);
    if (c->widget != nullptr) {
        // Qt can only put a widget under another, so "above" is done by putting the other one
        // under this.
        if (o != nullptr && o->widget != nullptr && op == kHIViewZOrderBelow)
            c->widget->stackUnder(o->widget);
        else if (o != nullptr && o->widget != nullptr)
            o->widget->stackUnder(c->widget);
        else if (op == kHIViewZOrderAbove)
            c->widget->raise();
        else
            c->widget->lower();
    }
    return noErr;
}

HIViewRef HIViewGetSuperview(HIViewRef view) {
    ControlRef c = LiveControl(view);
    return c == nullptr ? nullptr : c->super;
}

HIViewRef HIViewGetFirstSubview(HIViewRef view) {
    ControlRef c = LiveControl(view);
    return c == nullptr || c->subviews.empty() ? nullptr : c->subviews.front();
}

// The next sibling in drawing order, which is the one lying above. With HIViewGetFirstSubview it
// walks a view's subviews from the bottom up; null ends the walk.
HIViewRef HIViewGetNextView(HIViewRef view) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || c->super == nullptr)
        return nullptr;
    auto& s = c->super->subviews;
    auto it = std::find(s.begin(), s.end(), c);
    return it == s.end() || it + 1 == s.end() ? nullptr : *(it + 1);
}

WindowRef HIViewGetWindow(HIViewRef view) {
    ControlRef c = LiveControl(view);
    return c == nullptr ? nullptr : ViewWindow(c);
}

WindowRef GetControlOwner(ControlRef control) {
    return HIViewGetWindow(control);
}

namespace {
// Looks at the view itself, then through each subview's tree in turn, so among equal identifiers
// the first one met on the way down wins.
ControlRef FindBelow(ControlRef v, HIViewID id) {
    if (v->id.signature == id.signature && v->id.id == id.id)
        return v;
    for (ControlRef child : v->subviews)
        if (ControlRef found = FindBelow(child, id))
            return found;
    return nullptr;
}
} // namespace

OSStatus HIViewFindByID(HIViewRef start, HIViewID id, HIViewRef* outView) {
    if (outView != nullptr)
        *outView = nullptr;
    ControlRef c = LiveControl(start);
    if (c == nullptr || outView == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    *outView = FindBelow(c, id);
    return *outView != nullptr ? OSStatus(noErr) : OSStatus(errUnknownControl);
}

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl) {
    if (outControl != nullptr)
        *outControl = nullptr;
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (id == nullptr || outControl == nullptr)
        return paramErr;
    // Starts at the root and not at the content, so controls outside the content are found too.
    return HIViewFindByID(w->root, *id, outControl);
}

OSStatus SetControlID(ControlRef control, const ControlID* id) {
    ControlRef c = LiveControl(control);
    // The same rule holds in the calls around here: a dead view is controlHandleInvalidErr, and
    // paramErr is for a live view with a missing argument.
    if (c == nullptr || id == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    c->id = *id;
    return noErr;
}

OSStatus GetControlID(ControlRef control, ControlID* id) {
    ControlRef c = LiveControl(control);
    if (c == nullptr || id == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    *id = c->id;
    return noErr;
}

EventTargetRef GetControlEventTarget(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? nullptr : c->target;
}

// Geometry.

OSStatus HIViewGetFrame(HIViewRef view, HIRect* frame) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || frame == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    *frame = c->frame;
    return noErr;
}

// Gives the size a view would like. Only labels have a wish of their own; the others answer with
// the size they have and baseline 0. The view's frame is not changed.
OSStatus HIViewGetOptimalBounds(HIViewRef view, HIRect* bounds, float* baseline) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || bounds == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    *bounds = HIRect{{0, 0}, c->frame.size};
    if (baseline != nullptr)
        *baseline = 0;
    if (c->kind != kSystemStaticText)
        return noErr;
    // A label keeps its width and takes the height its wrapped text needs.
    if (const int height = TextHeight(c); height > 0)
        bounds->size.height = CGFloat(height);
    if (baseline != nullptr && c->widget != nullptr)
        *baseline = float(QFontMetrics(c->widget->font()).ascent());
    return noErr;
}

// The one way a frame is set from this side: it stores the frame, places the widget, lets bound
// subviews follow and then tells the view's handlers. GeometryChanged covers the other side, where
// Qt resized the widget.
OSStatus HIViewSetFrame(HIViewRef view, const HIRect* frame) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || frame == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    HIRect previous{c->boundsOrigin, c->frame.size};
    bool sized = c->frame.size.width != frame->size.width || c->frame.size.height != frame->size.height;
    bool moved = c->frame.origin.x != frame->origin.x || c->frame.origin.y != frame->origin.y;
    // Stored first because PlaceWidget reads the frame from the control.
    c->frame = *frame;
    if (c->widget != nullptr) {
        PlaceWidget(c);
        if (c->super != nullptr && (sized || moved))
            FitScrollDocument(c->super);
        // A label's long words break where its new width needs; a scroll
        // bar lies sideways when it is wider than high.
        if (c->kind == kSystemTabs || c->kind == kSystemScrollBar || (c->kind == kSystemStaticText && sized))
            SyncWidget(c);
    }
    if (sized && !gFitting) {
        // Subviews bound to edges follow them.
        CGFloat dw = frame->size.width - previous.size.width, dh = frame->size.height - previous.size.height;
        // A copy, since a child's bounds handler may change the list.
        for (ControlRef child : std::vector<ControlRef>(c->subviews)) {
            if (!LiveControl(child) || child->bindings == 0)
                continue;
            HIRect f = child->frame;
            UInt8 b = child->bindings;
            if ((b & kBindRight) && (b & kBindLeft))
                f.size.width += dw;
            else if (b & kBindRight)
                f.origin.x += dw;
            if ((b & kBindBottom) && (b & kBindTop))
                f.size.height += dh;
            else if (b & kBindBottom)
                f.origin.y += dh;
            HIViewSetFrame(child, &f);
        }
    }
    // Sent last, so a handler finds the subviews in their new places. Bit 4 stands for a changed
    // size and bit 8 for a changed origin; setting the same frame again is silent.
    if (sized || moved) {
        HIRect now{c->boundsOrigin, c->frame.size};
        UInt32 attributes = (sized ? 4u : 0u) | (moved ? 8u : 0u);
        SendControlEvent(c, kEventControlBoundsChanged, nullptr, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
            SetEventParameter(ev, kEventParamPreviousBounds, typeHIRect, sizeof previous, &previous);
            SetEventParameter(ev, kEventParamCurrentBounds, typeHIRect, sizeof now, &now);
        });
    }
    return noErr;
}

OSStatus HIViewGetBounds(HIViewRef view, HIRect* bounds) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || bounds == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    *bounds = HIRect{c->boundsOrigin, c->frame.size};
    return noErr;
}

OSStatus HIViewSetBoundsOrigin(HIViewRef view, CGFloat x, CGFloat y) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    c->boundsOrigin = HIPoint{x, y};
    if (c->widget != nullptr)
        c->widget->update();
    return noErr;
}

// Goes by way of the root: the source's offset is added and the destination's taken off. A null
// view stands for the root itself. Two views must be in the same window, for there is no common
// root otherwise.
OSStatus HIViewConvertPoint(HIPoint* point, HIViewRef source, HIViewRef destination) {
    if (point == nullptr)
        return paramErr;
    if ((source != nullptr && LiveControl(source) == nullptr) ||
        (destination != nullptr && LiveControl(destination) == nullptr))
        return controlHandleInvalidErr;
    if (source != nullptr && destination != nullptr && ViewWindow(source) != ViewWindow(destination))
        return paramErr;
    QPointF p(point->x, point->y);
    if (source != nullptr)
        p += OffsetInRoot(source);
    if (destination != nullptr)
        p -= OffsetInRoot(destination);
    *point = ToHI(p);
    return noErr;
}

HIViewFeatures HIViewGetFeatures(HIViewRef view) {
    ControlRef c = LiveControl(view);
    return c == nullptr ? 0 : c->features;
}

OSStatus HIViewChangeFeatures(HIViewRef view, HIViewFeatures setThese, HIViewFeatures clearThese) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    // Clearing comes last, so a feature named in both sets ends up off.
    c->features = (c->features | setThese) & ~clearThese;
    return noErr;
}

// State.

OSStatus HIViewSetVisible(HIViewRef view, Boolean visible) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (c->visible == visible)
        return noErr;
    c->visible = visible;
    // A view that is in no superview and no window only remembers the wish: its widget has no
    // parent, and showing it would open it as a window. HIViewAddSubview applies it later.
    if (c->widget != nullptr && (c->super != nullptr || c->window != nullptr))
        c->widget->setVisible(visible);
    SendControlEvent(c, kEventControlVisibilityChanged, nullptr, nullptr);
    return noErr;
}

Boolean HIViewIsLaidOutRightToLeft(HIViewRef view) {
    ControlRef c = LiveControl(view);
    return c != nullptr && c->widget != nullptr && c->widget->isRightToLeft();
}

// True only when the view and all its superviews are set visible; HIViewIsLatentlyVisible tells of
// the view's own setting alone.
Boolean HIViewIsVisible(HIViewRef view) {
    ControlRef c = LiveControl(view);
    for (; c != nullptr; c = c->super)
        if (!c->visible)
            return false;
    return view != nullptr && LiveControl(view) != nullptr;
}

Boolean HIViewIsLatentlyVisible(HIViewRef view) {
    ControlRef c = LiveControl(view);
    return c != nullptr && c->visible;
}

OSStatus ShowControl(ControlRef control) {
    return HIViewSetVisible(control, true);
}
OSStatus HideControl(ControlRef control) {
    return HIViewSetVisible(control, false);
}

OSStatus HIViewSetEnabled(HIViewRef view, Boolean enabled) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    c->enabled = enabled;
    if (c->widget != nullptr)
        c->widget->setEnabled(enabled);
    return noErr;
}

Boolean IsControlEnabled(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c != nullptr && c->enabled;
}

Boolean IsControlActive(ControlRef control) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return false;
    // Counts as active when there is no window, or one that is not on show, so a view drawn for a
    // picture does not look faded. A window in a modal state counts as active as well.
    WindowRef w = ViewWindow(c);
    return w == nullptr || w->active || w->modality != kWindowModalityNone || !w->widget ||
           !w->widget->isVisible() || w->widget->isActiveWindow();
}

OSStatus ActivateControl(ControlRef control) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    return SendControlEvent(c, kEventControlActivate, nullptr, nullptr) == eventNotHandledErr ? noErr : noErr;
}

OSStatus DeactivateControl(ControlRef control) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    SendControlEvent(c, kEventControlDeactivate, nullptr, nullptr);
    return noErr;
}

void TellViewsActivation(WindowRef window, bool active) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->root == nullptr)
        return;
    // Listed before anything is sent: handlers may add or remove views, and those disposed of
    // meanwhile are skipped.
    std::vector<ControlRef> views;
    std::function<void(ControlRef)> walk = [&](ControlRef v) {
        views.push_back(v);
        for (ControlRef child : v->subviews)
            walk(child);
    };
    walk(w->root);
    for (ControlRef v : views) {
        if (LiveControl(v) == nullptr)
            continue;
        // Drawn again in the window's new state, as system controls are.
        if (v->widget != nullptr)
            v->widget->update();
        SendControlEvent(v, active ? kEventControlActivate : kEventControlDeactivate, nullptr, nullptr);
    }
}

ControlPartCode GetControlHilite(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? 0 : c->hilite;
}

void HiliteControl(ControlRef control, ControlPartCode part) {
    ControlRef c = LiveControl(control);
    // No news without a change, so repeated signals from Qt do not make handlers draw again.
    if (c == nullptr || c->hilite == part)
        return;
    ControlPartCode previous = c->hilite;
    c->hilite = part;
    if (c->widget != nullptr) {
        // Keeps a Qt button's look in step when the highlight comes from the program.
        if (auto* b = qobject_cast<QAbstractButton*>(c->widget.data()))
            b->setDown(part != 0);
        c->widget->update();
    }
    SendControlEvent(c, kEventControlHiliteChanged, nullptr, [&](EventRef ev) {
        SetEventParameter(ev, kEventParamControlPreviousPart, typeControlPartCode, sizeof previous,
                          &previous);
        SetEventParameter(ev, kEventParamControlCurrentPart, typeControlPartCode, sizeof part, &part);
    });
}

OSStatus HIViewSimulateClick(HIViewRef view, ControlPartCode part, UInt32 modifiers,
                             ControlPartCode* outPart) {
    if (outPart != nullptr)
        *outPart = kControlNoPart;
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    // What a user cannot click is not clicked for them either.
    if (!c->enabled || !HIViewIsVisible(c))
        return noErr;
    WindowRef window = ViewWindow(c);
    if (window != nullptr)
        WindowEventBegin(window);
    // On and off again with nothing in between, so handlers hear both changes but no time passes
    // for the user to see it.
    HiliteControl(c, part);
    HiliteControl(c, kControlNoPart);
    if (LiveControl(c)) {
        // The same events as the user's click on the control's widget, with
        // the caller's modifiers instead of the keys held now.
        switch (c->kind) {
        // These kinds carry a value that the click changes, by the same rules as the connections
        // in AttachControlWidget. Others, push buttons included, only send the hit.
        case kSystemCheckBox:
            UserChangedValue(c, c->value == 1 ? 0 : 1, part, modifiers);
            break;
        case kSystemRadioButton:
            UserChangedValue(c, 1, part, modifiers);
            break;
        case kSystemDisclosure:
            UserChangedValue(c, c->value != 0 ? 0 : 1, part, modifiers);
            break;
        default:
            SendControlHitAndCommand(c, part, modifiers);
            break;
        }
        if (outPart != nullptr)
            *outPart = part;
    }
    if (window != nullptr)
        WindowEventEnd(window);
    return noErr;
}

// Values.

SInt32 GetControl32BitValue(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? 0 : c->value;
}

void SetControl32BitValue(ControlRef control, SInt32 value) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return;
    // Values stay within the range, except a check box's mixed state, which
    // its maximum of 2 already allows.
    c->value = std::clamp(value, std::min(c->minimum, c->maximum), std::max(c->minimum, c->maximum));
    SyncWidget(c);
}

SInt32 GetControl32BitMinimum(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? 0 : c->minimum;
}

void SetControl32BitMinimum(ControlRef control, SInt32 value) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return;
    c->minimum = value;
    // The value is lifted to a new minimum but left alone when the minimum goes down.
    if (c->value < value)
        c->value = value;
    SyncWidget(c);
}

SInt32 GetControl32BitMaximum(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? 0 : c->maximum;
}

void SetControl32BitMaximum(ControlRef control, SInt32 value) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return;
    c->maximum = value;
    // Lowered to a new maximum only when that leaves a sensible range. With the maximum below the
    // minimum the value waits for the other limit to be set.
    if (c->value > value && value >= c->minimum)
        c->value = value;
    SyncWidget(c);
}

SInt32 GetControlViewSize(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? 0 : c->viewSize;
}

void SetControlViewSize(ControlRef control, SInt32 viewSize) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return;
    // The size of the visible part, which a scroll bar uses for its page step; a negative one is
    // taken as 0.
    c->viewSize = std::max(0, viewSize);
    SyncWidget(c);
}

SInt16 GetControlValue(ControlRef control) {
    // The old 16-bit call cannot hold larger values, so 40000 reads as 32767 instead of wrapping
    // round to a negative number.
    return SInt16(std::clamp<SInt32>(GetControl32BitValue(control), -32768, 32767));
}

void SetControlValue(ControlRef control, SInt16 value) {
    SetControl32BitValue(control, value);
}

SInt32 GetControlReference(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? 0 : c->reference;
}

void SetControlReference(ControlRef control, SInt32 value) {
    if (ControlRef c = LiveControl(control))
        c->reference = value;
}

OSStatus GetControlCommandID(ControlRef control, UInt32* command) {
    ControlRef c = LiveControl(control);
    if (c == nullptr || command == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    *command = c->command;
    return noErr;
}

OSStatus GetControlKind(ControlRef control, ControlKind* kind) {
    ControlRef c = LiveControl(control);
    if (c == nullptr || kind == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    static const OSType kKinds[] = {
        kControlKindUserPane,    kControlKindPushButton,         kControlKindCheckBox,
        kControlKindRadioButton, kControlKindPopupButton,        kControlKindEditUnicodeText,
        kControlKindStaticText,  kControlKindImageView,          kControlKindScrollView,
        kControlKindTabs,        kControlKindDisclosureTriangle, kControlKindProgressBar,
        kControlKindGroupBox,    kControlKindScrollBar,          kControlKindSeparator,
        kControlKindDataBrowser,
    };
    // The table is indexed by the kind, so it must follow the order of SystemControlKind. This
    // line catches a missing entry but not two that have changed places.
    static_assert(std::size(kKinds) == kSystemDataBrowser + 1);
    *kind = ControlKind{kControlKindSignatureApple,
                        c->kind <= kSystemDataBrowser ? kKinds[c->kind] : kControlKindUserPane};
    return noErr;
}

OSStatus SetControlCommandID(ControlRef control, UInt32 command) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    c->command = command;
    return noErr;
}

ControlActionUPP GetControlAction(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? nullptr : c->action;
}

void SetControlAction(ControlRef control, ControlActionUPP action) {
    if (ControlRef c = LiveControl(control))
        c->action = action;
}

// Text.

OSStatus HIViewSetText(HIViewRef view, CFStringRef text) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    // Copied before the old text is released: the caller may pass the very string the control
    // holds, and the copy also keeps later changes to a mutable one out.
    CFStringRef copy = text != nullptr ? CFStringCreateCopy(nullptr, text) : nullptr;
    if (c->text != nullptr)
        CFRelease(c->text);
    c->text = copy;
    SyncWidget(c);
    WindowRef w = ViewWindow(c);
    if (w != nullptr && w->widget != nullptr && w->widget->isVisible())
        AssignMnemonics(w);
    // A title that outgrows its control in a window laid out from its texts
    // (a shortcut shown while Ctrl is held) widens it as the window's first
    // layout would have, instead of being cut.
    bool titled = c->kind == kSystemPushButton || c->kind == kSystemCheckBox || c->kind == kSystemRadioButton;
    // The half pixel allows for rounding, so a title that just fits does not set off a new layout
    // of the whole window.
    if (w != nullptr && w->fitsToText && titled && TitleWidth(c) > c->frame.size.width + 0.5)
        FitControlsToText(w);
    return noErr;
}

// The string is the caller's to release. A view without text answers an empty string, so null
// means a dead view.
CFStringRef HIViewCopyText(HIViewRef view) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return nullptr;
    return c->text != nullptr ? CFStringCreateCopy(nullptr, c->text) : StringFromUTF8("");
}

// Control data.

namespace {

// Null for a field of many lines as well as for other kinds; the callers take the many-line way
// then.
QLineEdit* LineEdit(ControlRef c) {
    return c->kind == kSystemEditText && !c->multiLine ? static_cast<QLineEdit*>(c->widget.data()) : nullptr;
}

template <class T> OSStatus PutData(const T& value, Size bufferSize, void* buffer, Size* actualSize) {
    // The size is told before anything can fail, so a caller with too small a buffer learns what
    // it needs, and one that passes no buffer is only asking for the size.
    if (actualSize != nullptr)
        *actualSize = sizeof(T);
    if (buffer == nullptr)
        return noErr;
    if (bufferSize < Size(sizeof(T)))
        return errDataNotSupported;
    std::memcpy(buffer, &value, sizeof(T));
    return noErr;
}

// Lets a view's own class answer for a tag unknown here, setting and getting alike: the class gets
// the address of the caller's buffer and its size and works on it directly.
OSStatus CustomData(ControlRef c, EventKind kind, ControlPartCode part, ResType tag, Size size, void* buffer,
                    Size* actualSize) {
    SInt32 bufferSize = SInt32(size);
    EventRef reply = nullptr;
    OSStatus err = SendControlEvent(c, kind, &reply, [&](EventRef ev) {
        SetEventParameter(ev, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
        SetEventParameter(ev, kEventParamControlDataTag, typeEnumeration, sizeof tag, &tag);
        SetEventParameter(ev, kEventParamControlDataBuffer, typePtr, sizeof buffer, &buffer);
        SetEventParameter(ev, kEventParamControlDataBufferSize, typeSInt32, sizeof bufferSize, &bufferSize);
    });
    if (err == noErr && actualSize != nullptr) {
        // Starts from the size passed in, so a class that does not write a size back is taken to
        // have used the whole buffer.
        SInt32 actual = bufferSize;
        GetEventParameter(reply, kEventParamControlDataBufferSize, typeSInt32, nullptr, sizeof actual,
                          nullptr, &actual);
        *actualSize = actual;
    }
    if (reply != nullptr)
        ReleaseEvent(reply);
    // No handler took it, which to the caller means the tag is not known; a class's own error is
    // passed on.
    return err == eventNotHandledErr ? errDataNotSupported : err;
}

} // namespace

OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size, const void* data) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (data == nullptr && size > 0)
        return paramErr;
    bool text = c->kind == kSystemEditText || c->kind == kSystemStaticText;
    switch (tag) {
    case kControlEditTextCFStringTag:
    case kControlEditTextPasswordCFStringTag: {
        // A `break` in this switch leads to errDataNotSupported at the end. The password tag goes
        // with password fields and the plain tag with the others, so text is not put into or read
        // from the wrong kind by mistake.
        if (!text || size != sizeof(CFStringRef) ||
            (tag == kControlEditTextPasswordCFStringTag && !c->password) ||
            (tag == kControlEditTextCFStringTag && c->password))
            break;
        CFStringRef s;
        // Copied byte by byte because the caller's data has no promised alignment.
        std::memcpy(&s, data, sizeof s);
        return HIViewSetText(c, s);
    }
    case kControlEditTextSelectionTag: {
        if (c->kind != kSystemEditText || size != sizeof(ControlEditTextSelectionRec))
            break;
        ControlEditTextSelectionRec sel;
        std::memcpy(&sel, data, sizeof sel);
        if (QLineEdit* e = LineEdit(c)) {
            int length = int(e->text().size());
            // A range beyond the text is cut to it: 0 to 32767 in a text of 5 characters selects
            // all 5. The ends are swapped if needed, as the widget wants a start and a length.
            int start = std::clamp<int>(sel.selStart, 0, length),
                end = std::clamp<int>(sel.selEnd, 0, length);
            if (end < start)
                std::swap(start, end);
            e->setSelection(start, end - start);
        } else if (auto* pe = static_cast<QPlainTextEdit*>(c->widget.data())) {
            QTextCursor cursor = pe->textCursor();
            int length = int(pe->toPlainText().size());
            // Here the order of the ends is kept: the first sets the anchor and the second moves
            // the cursor, so the selection may run backwards.
            cursor.setPosition(std::clamp<int>(sel.selStart, 0, length));
            cursor.setPosition(std::clamp<int>(sel.selEnd, 0, length), QTextCursor::KeepAnchor);
            pe->setTextCursor(cursor);
        }
        return noErr;
    }
    case kControlEditTextSingleLineTag:
        if (c->kind != kSystemEditText || size != sizeof(Boolean))
            break;
        return noErr; // the kind of field is fixed when it is made
    case kControlEditTextKeyFilterTag:
        if (c->kind != kSystemEditText || size != sizeof(ControlKeyFilterUPP))
            break;
        std::memcpy(&c->keyFilter, data, sizeof c->keyFilter);
        return noErr;
    case kControlEditTextValidationProcTag:
        if (c->kind != kSystemEditText || size != sizeof(ControlEditTextValidationUPP))
            break;
        std::memcpy(&c->validation, data, sizeof c->validation);
        return noErr;
    case kControlFontStyleTag:
        if (size != sizeof(ControlFontStyleRec))
            break;
        return SetControlFontStyle(c, static_cast<const ControlFontStyleRec*>(data));
    case kControlContentTag: {
        // Content type 132 (an IconRef) follows as the next word.
        if (size < Size(2 + sizeof(IconRef)))
            break;
        // The record is packed: two bytes of type and the icon right behind them, at offset 2, so
        // both are copied out instead of read through a structure.
        SInt16 type;
        std::memcpy(&type, data, 2);
        if (type != 132)
            break;
        IconRef icon;
        std::memcpy(&icon, static_cast<const char*>(data) + 2, sizeof icon);
        if (icon != nullptr && !LiveObject(icon))
            return paramErr;
        // Retained before the old one is released, as both may be the same icon.
        if (icon != nullptr)
            CFRetain(icon);
        if (c->icon != nullptr)
            CFRelease(c->icon);
        c->icon = icon;
        SyncWidget(c);
        return noErr;
    }
    default:
        // Only views with a class behind them, or plain ones the program gives handlers, can know
        // more tags than those above.
        if (c->kind == kSystemPlainView || !c->instances.empty())
            return CustomData(c, kEventControlSetData, part, tag, size, const_cast<void*>(data), nullptr);
        break;
    }
    return errDataNotSupported;
}

OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize, void* buffer,
                        Size* actualSize) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    bool text = c->kind == kSystemEditText || c->kind == kSystemStaticText;
    switch (tag) {
    case kControlEditTextCFStringTag:
    case kControlEditTextPasswordCFStringTag: {
        if (!text || (tag == kControlEditTextPasswordCFStringTag && !c->password) ||
            (tag == kControlEditTextCFStringTag && c->password))
            break;
        if (buffer == nullptr)
            return PutData<CFStringRef>(nullptr, 0, nullptr, actualSize);
        // The caller gets a string of its own and must release it.
        CFStringRef copy = HIViewCopyText(c);
        OSStatus err = PutData(copy, bufferSize, buffer, actualSize);
        // The copy did not fit into the buffer, so nobody else will release it.
        if (err != noErr && copy != nullptr)
            CFRelease(copy);
        return err;
    }
    case kControlEditTextSelectionTag: {
        if (c->kind != kSystemEditText)
            break;
        ControlEditTextSelectionRec sel{0, 0};
        if (QLineEdit* e = LineEdit(c)) {
            // Without a selection the answer is the cursor's place as an empty range, start and
            // end the same.
            int start = e->hasSelectedText() ? int(e->selectionStart()) : int(e->cursorPosition());
            int end = e->hasSelectedText() ? start + int(e->selectedText().size()) : start;
            sel = {SInt16(std::min(start, 32767)), SInt16(std::min(end, 32767))};
        } else if (auto* pe = static_cast<QPlainTextEdit*>(c->widget.data())) {
            QTextCursor cursor = pe->textCursor();
            sel = {SInt16(std::min(cursor.selectionStart(), 32767)),
                   SInt16(std::min(cursor.selectionEnd(), 32767))};
        }
        return PutData(sel, bufferSize, buffer, actualSize);
    }
    case kControlEditTextSingleLineTag:
        if (c->kind != kSystemEditText)
            break;
        return PutData<Boolean>(!c->multiLine, bufferSize, buffer, actualSize);
    case kControlEditTextKeyFilterTag:
        if (c->kind != kSystemEditText)
            break;
        return PutData(c->keyFilter, bufferSize, buffer, actualSize);
    case kControlEditTextValidationProcTag:
        if (c->kind != kSystemEditText)
            break;
        return PutData(c->validation, bufferSize, buffer, actualSize);
    case kControlFontStyleTag:
        return PutData(c->font, bufferSize, buffer, actualSize);
    default:
        if (c->kind == kSystemPlainView || !c->instances.empty())
            return CustomData(c, kEventControlGetData, part, tag, bufferSize, buffer, actualSize);
        break;
    }
    return errDataNotSupported;
}

OSStatus GetControlDataSize(ControlRef control, ControlPartCode part, ResType tag, Size* size) {
    // With no buffer GetControlData answers the size alone, so both calls know the same tags.
    return GetControlData(control, part, tag, 0, nullptr, size);
}

OSStatus SetControlFontStyle(ControlRef control, const ControlFontStyleRec* style) {
    ControlRef c = LiveControl(control);
    if (c == nullptr || style == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    c->font = *style;
    SyncWidget(c);
    return noErr;
}

MenuRef GetControlPopupMenuHandle(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr || c->kind != kSystemPopupButton ? nullptr : LiveMenu(c->popupMenu);
}

void SetControlPopupMenuHandle(ControlRef control, MenuRef menu) {
    ControlRef c = LiveControl(control);
    if (c == nullptr || c->kind != kSystemPopupButton || (menu != nullptr && !LiveMenu(menu)))
        return;
    // The new menu is retained before the old one is released, so setting the same menu again does
    // not destroy it.
    if (menu != nullptr)
        CFRetain(menu);
    if (c->popupMenu != nullptr && LiveMenu(c->popupMenu))
        CFRelease(c->popupMenu);
    c->popupMenu = menu;
    c->maximum = menu != nullptr ? SInt32(menu->items.size()) : 0;
    c->minimum = 1;
    // The upper limit is at least 1, or an empty menu would give std::clamp a range turned round.
    // A choice past the end of a shorter menu falls on its last item.
    c->value = std::clamp(c->value, 1, std::max(c->maximum, 1));
    SyncWidget(c);
}

// Focus.

OSStatus HIViewGetFocusPart(HIViewRef view, ControlPartCode* part) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || part == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    WindowRef w = ViewWindow(c);
    *part = w != nullptr && w->focus == c ? (c->focusPart != 0 ? c->focusPart : 1) : 0;
    return noErr;
}

// Gives a control the focus in one of two ways. A view whose widget takes no Qt focus is asked
// through its handler, and only the window's note changes; any other is asked for a part if its
// class has a say and then focused in Qt. No control, or part 0, clears the focus.
OSStatus SetKeyboardFocus(WindowRef window, ControlRef control, ControlFocusPart part) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (control == nullptr || part == kControlFocusNoPart)
        return ClearKeyboardFocus(w);
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (ViewWindow(c) != w)
        return paramErr;
    if (c->widget == nullptr || c->widget->focusPolicy() == Qt::NoFocus) {
        // A custom view takes the focus through its set-focus handler.
        ControlPartCode newPart = part;
        EventRef reply = nullptr;
        // Keyboard access to every control is what this desktop offers.
        Boolean everything = true;
        OSStatus err = SendControlEvent(c, kEventControlSetFocusPart, &reply, [&](EventRef ev) {
            SetEventParameter(ev, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
            SetEventParameter(ev, kEventParamControlFocusEverything, typeBoolean, sizeof everything,
                              &everything);
        });
        if (reply != nullptr) {
            GetEventParameter(reply, kEventParamControlPart, typeControlPartCode, nullptr, sizeof newPart,
                              nullptr, &newPart);
            ReleaseEvent(reply);
        }
        if (err != noErr)
            return errCouldntSetFocus;
        if (!LiveControl(c))
            return controlHandleInvalidErr;
        c->focusPart = newPart;
        // A handler that answers part 0 has declined the focus, so the window has none now.
        w->focus = newPart != 0 ? c : nullptr;
        return noErr;
    }
    ControlPartCode chosen = c->kind == kSystemEditText ? kControlEditTextPart : 1;
    if (AskFocusPart(c, part, chosen)) {
        if (!LiveControl(c))
            return controlHandleInvalidErr;
        if (chosen == kControlFocusNoPart)
            return ClearKeyboardFocus(w);
    }
    c->focusPart = chosen;
    // Set for just this call: the class has chosen its part above, and focusInEvent, which runs
    // inside it, must not ask again.
    gFocusChosen = c;
    c->widget->setFocus(Qt::OtherFocusReason);
    gFocusChosen = nullptr;
    if (!LiveControl(c))
        return controlHandleInvalidErr;
    // Written again because the focus handlers that ran inside setFocus may have changed the part.
    // With the window behind no focus event may come at all, so the window's note is set here too.
    c->focusPart = chosen;
    w->focus = c;
    return noErr;
}

OSStatus GetKeyboardFocus(WindowRef window, ControlRef* control) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || control == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *control = LiveControl(w->focus);
    return noErr;
}

OSStatus ClearKeyboardFocus(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (ControlRef old = LiveControl(w->focus)) {
        // Cleared before the class is told and before Qt's focus-out, so neither finds the old
        // part still standing.
        old->focusPart = 0;
        // Told even when its window is behind (Qt then sends no focus-out).
        ControlPartCode answer = 0;
        AskFocusPart(old, kControlFocusNoPart, answer);
        if (LiveControl(old) && old->widget != nullptr)
            old->widget->clearFocus();
    }
    w->focus = nullptr;
    return noErr;
}

// Drawing requests.

OSStatus HIViewSetNeedsDisplay(HIViewRef view, Boolean needsDisplay) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (needsDisplay && c->widget != nullptr)
        c->widget->update();
    return noErr;
}

OSStatus HIViewSetNeedsDisplayInShape(HIViewRef view, HIShapeRef shape, Boolean needsDisplay) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (needsDisplay && c->widget != nullptr) {
        // The shape is in the view's coordinates and the widget wants its own, so the bounds
        // origin is taken off.
        QRegion r = ShapeRegion(shape).translated(-int(c->boundsOrigin.x), -int(c->boundsOrigin.y));
        if (c->widget->isRightToLeft()) {
            // Right to left the view's x runs from the widget's right-hand edge.
            QRegion turned;
            for (const QRect& part : r)
                turned += QRect(c->widget->width() - part.x() - part.width(), part.y(), part.width(),
                                part.height());
            r = turned;
        }
        c->widget->update(r);
    }
    return noErr;
}

OSStatus HIViewSetNeedsDisplayInRegion(HIViewRef view, RgnHandle region, Boolean needsDisplay) {
    if (region == nullptr)
        return paramErr;
    // The shape is made for this one call and released whatever the result.
    HIShapeRef shape = HIShapeCreateWithQDRgn(region);
    if (shape == nullptr)
        return memFullErr;
    OSStatus err = HIViewSetNeedsDisplayInShape(view, shape, needsDisplay);
    CFRelease(shape);
    return err;
}

OSStatus HIViewSetSubviewsNeedDisplayInShape(HIViewRef view, HIShapeRef shape) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    std::function<void(ControlRef)> all = [&](ControlRef v) {
        if (v->widget != nullptr)
            shape == nullptr || v->widget->isRightToLeft() ? v->widget->update()
                                                           : v->widget->update(ShapeRegion(shape));
        for (ControlRef child : v->subviews)
            all(child);
    };
    all(c);
    return noErr;
}

OSStatus HIViewScrollRect(HIViewRef view, const HIRect* rect, CGFloat dx, CGFloat dy) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return controlHandleInvalidErr;
    // With a rectangle Qt moves just the pixels inside it; without one it moves the child widgets
    // along with the whole content.
    if (c->widget != nullptr) {
        if (rect == nullptr)
            c->widget->scroll(int(dx), int(dy));
        else
            c->widget->scroll(int(dx), int(dy),
                              QRect(int(rect->origin.x - c->boundsOrigin.x),
                                    int(rect->origin.y - c->boundsOrigin.y), int(rect->size.width),
                                    int(rect->size.height)));
    }
    return noErr;
}

OSStatus HIWindowFlush(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    // repaint() paints before it returns, while the update() used elsewhere here waits for the
    // event loop.
    if (w->widget != nullptr && w->widget->isVisible())
        w->widget->repaint();
    return noErr;
}

// Drags.

ControlRef ControlOfWidget(QWidget* widget) {
    // Climbs to the nearest widget that belongs to a view, so a scroll area's viewport or the bar
    // of a tabs view leads to its control. A nearest view that is already gone gives null, and the
    // search does not go on to its superview.
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (auto* bridge = dynamic_cast<WidgetBridge*>(w))
            return bridge->Bridged();
    return nullptr;
}

OSStatus SetControlDragTrackingEnabled(ControlRef control, Boolean enabled) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    // Both are needed: the flag is the control's own record, and Qt sends drag events only to
    // widgets that accept drops.
    c->dragTracking = enabled;
    if (c->widget != nullptr)
        c->widget->setAcceptDrops(enabled);
    return noErr;
}

OSStatus SetAutomaticControlDragTrackingEnabledForWindow(WindowRef window, Boolean enabled) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    w->autoDragTracking = enabled;
    return noErr;
}

// Tracking areas.

OSStatus HIViewNewTrackingArea(HIViewRef view, HIShapeRef shape, HIViewTrackingAreaID id,
                               HIViewTrackingAreaRef* outArea) {
    if (outArea != nullptr)
        *outArea = nullptr;
    ControlRef c = LiveControl(view);
    if (c == nullptr || outArea == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    auto* area =
        new TrackingArea{c,
                         shape != nullptr ? ShapeRegion(shape)
                                          : QRegion(int(c->boundsOrigin.x), int(c->boundsOrigin.y),
                                                    int(c->frame.size.width), int(c->frame.size.height)),
                         id};
    c->trackingAreas.push_back(area);
    AllTrackingAreas().push_back(area);
    // Otherwise Qt reports moves only while a button is held, and entering the area would go
    // unnoticed.
    if (c->widget != nullptr)
        c->widget->setMouseTracking(true);
    *outArea = reinterpret_cast<HIViewTrackingAreaRef>(area);
    return noErr;
}

namespace {
TrackingArea* LiveArea(HIViewTrackingAreaRef ref) {
    // The pointer is compared and not followed, so a reference to a disposed area does no harm
    // here.
    auto* area = reinterpret_cast<TrackingArea*>(ref);
    auto& all = AllTrackingAreas();
    return std::find(all.begin(), all.end(), area) != all.end() ? area : nullptr;
}
} // namespace

OSStatus HIViewChangeTrackingArea(HIViewTrackingAreaRef ref, HIShapeRef shape) {
    TrackingArea* area = LiveArea(ref);
    if (area == nullptr)
        return paramErr;
    // The inside state is not worked out again here; the next mouse move finds whether the pointer
    // is in the new region.
    area->region = ShapeRegion(shape);
    return noErr;
}

OSStatus HIViewGetTrackingAreaID(HIViewTrackingAreaRef ref, HIViewTrackingAreaID* id) {
    TrackingArea* area = LiveArea(ref);
    if (area == nullptr || id == nullptr)
        return paramErr;
    *id = area->id;
    return noErr;
}

OSStatus HIViewDisposeTrackingArea(HIViewTrackingAreaRef ref) {
    TrackingArea* area = LiveArea(ref);
    if (area == nullptr)
        return paramErr;
    auto& all = AllTrackingAreas();
    all.erase(std::remove(all.begin(), all.end(), area), all.end());
    // The view is sure to be alive: its destructor removes its areas from the common list, and
    // LiveArea would not have found this one. No exit event is sent for an area disposed of while
    // the mouse is in it.
    auto& own = area->view->trackingAreas;
    own.erase(std::remove(own.begin(), own.end(), area), own.end());
    delete area;
    return noErr;
}

// Mouse tracking.

namespace {

// Watches the whole application's events and ends its loop at the first mouse event, noting what
// it was and where. One wait gives one result, so a caller that follows a drag waits again after
// each until the button goes up.
class MouseWaiter : public QObject {
public:
    QEventLoop loop;
    // The result when nothing else is noted: a timeout ends the loop without touching it.
    MouseTrackingResult result = kMouseTrackingTimedOut;
    QPointF global;
    Qt::KeyboardModifiers modifiers;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        MouseTrackingResult r = 0;
        switch (e->type()) {
        case QEvent::MouseMove:
            // The buttons held during the move tell a drag from a plain move.
            r = (static_cast<QMouseEvent*>(e)->buttons() != Qt::NoButton) ? kMouseTrackingMouseDragged
                                                                          : kMouseTrackingMouseMoved;
            break;
        case QEvent::MouseButtonRelease:
            r = kMouseTrackingMouseUp;
            break;
        case QEvent::MouseButtonPress:
            r = kMouseTrackingMouseDown;
            break;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                // Escape is swallowed, so it ends the tracking and does not also close a dialog.
                // Place and modifiers stay as they were at the start.
                result = kMouseTrackingUserCancelled;
                loop.exit(0);
                return true;
            }
            return false;
        default:
            return false;
        }
        auto* m = static_cast<QMouseEvent*>(e);
        result = r;
        global = m->globalPosition();
        modifiers = m->modifiers();
        loop.exit(0);
        // Not swallowed: the widget under the mouse sees the event as usual.
        return false;
    }
};

} // namespace

OSStatus TrackMouseLocationWithOptions(WindowRef window, OptionBits, EventTimeout timeout, HIPoint* point,
                                       UInt32* modifiers, MouseTrackingResult* result) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    // The wait runs an event loop of its own and is refused on any other fiber than the main one.
    if (!OnMainFiber())
        return paramErr;
    MouseWaiter waiter;
    // The present place and modifiers are what a timeout reports, since no event comes to replace
    // them.
    waiter.global = QCursor::pos();
    waiter.modifiers = QApplication::keyboardModifiers();
    qApp->installEventFilter(&waiter);
    // Seconds to milliseconds: 0.5 waits 500. A negative timeout sets no timer and waits without
    // limit. The timer hangs on the loop object, so it is dropped when the wait ends earlier.
    if (timeout >= 0)
        QTimer::singleShot(int(timeout * 1000), &waiter.loop, [&] { waiter.loop.exit(1); });
    waiter.loop.exec();
    qApp->removeEventFilter(&waiter);
    if (point != nullptr) {
        QPointF local = waiter.global;
        // The window may have been closed during the wait; the point is then given in screen
        // coordinates. Otherwise it is in the root's, turned over for right to left like any other
        // mouse place.
        if (LiveWindow(w) && w->root != nullptr && w->root->widget != nullptr) {
            QWidget* root = w->root->widget;
            local = root->mapFromGlobal(waiter.global);
            if (root->isRightToLeft())
                local.setX(root->width() - local.x());
        }
        *point = ToHI(local);
    }
    if (modifiers != nullptr)
        *modifiers = QtModifiersToCarbon(waiter.modifiers);
    if (result != nullptr)
        *result = waiter.result;
    return noErr;
}

OSStatus HIViewSetLayoutInfo(HIViewRef view, const HILayoutInfo* layout) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || layout == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    const HIBinding& b = layout->binding;
    // Edges can be bound to the superview only, named directly or left null; a sibling is refused.
    for (const HISideBinding* side : {&b.top, &b.left, &b.bottom, &b.right})
        if (side->kind != kHILayoutBindNone && side->toView != nullptr && side->toView != c->super)
            return paramErr;
    if (layout->scale.x.kind != 0 || layout->scale.y.kind != 0 || layout->position.x.kind != 0 ||
        layout->position.y.kind != 0)
        return paramErr;
    UInt8 bits = 0;
    // Each edge counts only when bound to the superview's edge of the same side: the minimum for
    // top and left, the maximum for bottom and right. HIViewSetFrame and the text layout read
    // these bits.
    if (b.top.kind == kHILayoutBindMin)
        bits |= kBindTop;
    if (b.left.kind == kHILayoutBindMin)
        bits |= kBindLeft;
    if (b.bottom.kind == kHILayoutBindMax)
        bits |= kBindBottom;
    if (b.right.kind == kHILayoutBindMax)
        bits |= kBindRight;
    c->bindings = bits;
    return noErr;
}

OSStatus HIViewGetLayoutInfo(HIViewRef view, HILayoutInfo* layout) {
    ControlRef c = LiveControl(view);
    if (c == nullptr || layout == nullptr)
        return c == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    *layout = HILayoutInfo{};
    // Rebuilt from the four bits, with toView left at its default: the superview is meant without
    // being named.
    layout->binding.top.kind = (c->bindings & kBindTop) ? kHILayoutBindMin : kHILayoutBindNone;
    layout->binding.left.kind = (c->bindings & kBindLeft) ? kHILayoutBindMin : kHILayoutBindNone;
    layout->binding.bottom.kind = (c->bindings & kBindBottom) ? kHILayoutBindMax : kHILayoutBindNone;
    layout->binding.right.kind = (c->bindings & kBindRight) ? kHILayoutBindMax : kHILayoutBindNone;
    return noErr;
}

// Properties, focus, the view under the mouse and its cursor.

OSStatus SetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 size, const void* data) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    if (data == nullptr && size > 0)
        return paramErr;
    auto bytes = static_cast<const unsigned char*>(data);
    // The bytes are copied and replace what was stored under the same creator and tag. Size 0
    // stores an empty property, which is still found later, unlike a removed one.
    c->properties[{creator, tag}] = std::vector<unsigned char>(bytes, bytes + size);
    return noErr;
}

OSStatus GetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 bufferSize,
                            UInt32* actualSize, void* buffer) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    auto it = c->properties.find({creator, tag});
    if (it == c->properties.end())
        return controlPropertyNotFoundErr;
    // Told before the buffer is looked at, so a call without a buffer asks for the size, and one
    // with too small a buffer learns it along with the error. Nothing is copied in part.
    if (actualSize != nullptr)
        *actualSize = UInt32(it->second.size());
    if (buffer != nullptr) {
        if (bufferSize < it->second.size())
            return controlPropertyInvalid;
        std::memcpy(buffer, it->second.data(), it->second.size());
    }
    return noErr;
}

OSStatus RemoveControlProperty(ControlRef control, OSType creator, OSType tag) {
    ControlRef c = LiveControl(control);
    if (c == nullptr)
        return controlHandleInvalidErr;
    return c->properties.erase({creator, tag}) != 0 ? OSStatus(noErr) : OSStatus(controlPropertyNotFoundErr);
}

// Moves the focus to the next widget inside a view that Tab can reach, or to the previous one with
// Shift. It starts from the focused widget, or from the view itself when the focus is outside it.
OSStatus HIViewAdvanceFocus(HIViewRef root, EventModifiers modifiers) {
    ControlRef r = LiveControl(root);
    if (r == nullptr || r->widget == nullptr)
        return controlHandleInvalidErr;
    bool backwards = (modifiers & shiftKey) != 0;
    QWidget* from = QApplication::focusWidget();
    if (from == nullptr || !r->widget->isAncestorOf(from))
        from = r->widget;
    // The next widget in the focus chain that takes Tab and lies in the view.
    QWidget* w = from;
    for (int guard = 0; guard < 10000; ++guard) {
        w = backwards ? w->previousInFocusChain() : w->nextInFocusChain();
        // Once round the chain without finding one; the focus is left where it was.
        if (w == nullptr || w == from)
            return errCouldntSetFocus;
        if (r->widget->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            w->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            // Told here as well as in focusInEvent, since Qt sends no focus event while the window
            // is not the active one.
            if (ControlRef view = ControlOfWidget(w))
                NoteFocusChanged(ViewWindow(view), view);
            return noErr;
        }
    }
    return errCouldntSetFocus;
}

OSStatus HIViewGetViewForMouseEvent(HIViewRef start, EventRef event, HIViewRef* outView) {
    ControlRef s = LiveControl(start);
    if (s == nullptr || s->widget == nullptr || outView == nullptr)
        return s == nullptr ? OSStatus(controlHandleInvalidErr) : OSStatus(paramErr);
    HIPoint global{0, 0};
    OSStatus err = GetEventParameter(event, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof global,
                                     nullptr, &global);
    if (err != noErr)
        return err;
    // Rounded down rather than towards zero, which matters left of or above the main screen: -0.5
    // belongs to pixel -1, not 0.
    QPoint local = s->widget->mapFromGlobal(QPoint(int(std::floor(global.x)), int(std::floor(global.y))));
    if (!s->widget->rect().contains(local))
        return errUnknownControl;
    QWidget* under = s->widget->childAt(local);
    // No child at the place means the starting view's own ground.
    ControlRef view = under != nullptr ? ControlOfWidget(under) : s;
    // Only views of this tree count.
    for (ControlRef v = view; v != nullptr; v = v->super)
        if (v == s) {
            *outView = view;
            return noErr;
        }
    *outView = s;
    return noErr;
}

OSStatus HandleControlSetCursor(ControlRef control, Point localPoint, EventModifiers modifiers,
                                Boolean* cursorWasSet) {
    ControlRef c = LiveControl(control);
    if (cursorWasSet != nullptr)
        *cursorWasSet = false;
    if (c == nullptr)
        return controlHandleInvalidErr;
    HIPoint where{CGFloat(localPoint.h), CGFloat(localPoint.v)};
    // The event's parameter is 32 bits wide while the caller's modifiers are narrower, so they are
    // widened before their address is taken.
    UInt32 held = modifiers;
    OSStatus err = SendControlEvent(c, kEventControlSetCursor, nullptr, [&](EventRef ev) {
        SetEventParameter(ev, kEventParamMouseLocation, typeHIPoint, sizeof where, &where);
        SetEventParameter(ev, kEventParamKeyModifiers, typeUInt32, sizeof held, &held);
    });
    // Whether a handler set the cursor is told here and not by the result, which is noErr for any
    // live view.
    if (cursorWasSet != nullptr)
        *cursorWasSet = err == noErr;
    return noErr;
}

QWidget* HIViewGetWidget(HIViewRef view) {
    ControlRef c = LiveControl(view);
    if (c == nullptr)
        return nullptr;
    // A view has no widget until it joins a superview or somebody asks, so it is made here on
    // demand. Null then means a dead view.
    AttachControlWidget(c);
    return c->widget.data();
}
