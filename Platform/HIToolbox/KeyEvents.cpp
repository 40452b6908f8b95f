// Qt key input as the keyboard events of a window's user focus.
//
// A key press becomes a raw key down ('keyb' 1, or 2 when the key repeats)
// and, when nobody takes that, a Unicode-for-key event ('text' 2) carrying
// the raw event and its text; a release becomes a raw key up ('keyb' 3); a
// press or release of Shift, Ctrl, Alt or Super becomes a modifiers-changed
// event ('keyb' 4). Each goes to the focused view and on up through its
// superviews, the window and the application. The Qt widgets get the key
// from the last handler of their own target, in the order Qt would have
// handed it to them, so a key no handler takes still types, presses the
// default button and so on.
#include "HIToolbox/HIToolboxInternal.h"

#include <algorithm>
#include <vector>

namespace {

struct KeyDelivery {
    QKeyEvent* key;
    QPointer<QWidget> receiver;
    EventRef carrier = nullptr;   // the event whose last handlers give the key to Qt
    std::vector<QWidget*> handed; // the widgets that had it
};

std::vector<KeyDelivery*>& Deliveries() { // innermost last
    static auto* list = new std::vector<KeyDelivery*>;
    return *list;
}

// The character codes the classic keyboard gives keys that type nothing.
UniChar SpecialKeyCharacter(int key) {
    switch (key) {
    case Qt::Key_Return:
        return 13;
    case Qt::Key_Enter:
        return 3;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Delete:
        return 127;
    case Qt::Key_Left:
        return 28;
    case Qt::Key_Right:
        return 29;
    case Qt::Key_Up:
        return 30;
    case Qt::Key_Down:
        return 31;
    case Qt::Key_Home:
        return 1;
    case Qt::Key_End:
        return 4;
    case Qt::Key_PageUp:
        return 11;
    case Qt::Key_PageDown:
        return 12;
    case Qt::Key_Help:
    case Qt::Key_Insert:
        return 5;
    default:
        return key >= Qt::Key_F1 && key <= Qt::Key_F35 ? 16 : 0;
    }
}

// What the key types. Ctrl is the command key here, which leaves the
// character alone (Ctrl+Shift+R types "R"), while the desktop hands over a
// control character for it: the character then comes from the key itself.
QString KeyText(QKeyEvent* e) {
    if (UniChar special = SpecialKeyCharacter(e->key()))
        return QString(QChar(special));
    QString text = e->text();
    bool commandLike = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    bool control = !text.isEmpty() && text.at(0).unicode() < 0x20;
    if (commandLike && (text.isEmpty() || control) && e->key() >= Qt::Key_Space && e->key() <= 0xFF &&
        e->key() != 0x7F) {
        QChar c(char16_t(e->key()));
        text = (e->modifiers() & Qt::ShiftModifier) ? QString(c.toUpper()) : QString(c.toLower());
    }
    return text;
}

EventRef NewKeyEvent(EventClass cls, EventKind kind, UInt32 modifiers) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, cls, kind, 0, 0, &event) != noErr)
        return nullptr;
    SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    return event;
}

EventRef NewRawKeyEvent(EventKind kind, QKeyEvent* e, const QString& text, UInt32 modifiers) {
    EventRef event = NewKeyEvent(kEventClassKeyboard, kind, modifiers);
    if (event == nullptr)
        return nullptr;
    // The character codes in the system encoding (UTF-8 here).
    QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty())
        SetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', bytes.size(), bytes.constData());
    UInt32 code = e->nativeScanCode();
    SetEventParameter(event, kEventParamKeyCode, typeUInt32, sizeof code, &code);
    return event;
}

KeyDelivery* DeliveryCarriedBy(EventRef event) {
    for (KeyDelivery* d : Deliveries())
        if (d->carrier == event)
            return d;
    return nullptr;
}

} // namespace

Qt::KeyboardModifier ModifierOfKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return Qt::MetaModifier;
    default:
        return Qt::NoModifier;
    }
}

const EventTypeSpec kQtKeyEvents[5] = {
    {kEventClassKeyboard, kEventRawKeyDown},
    {kEventClassKeyboard, kEventRawKeyRepeat},
    {kEventClassKeyboard, kEventRawKeyUp},
    {kEventClassKeyboard, kEventRawKeyModifiersChanged},
    {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
};

SInt16 KeyCharacterCode(QKeyEvent* e) {
    QString text = KeyText(e);
    if (text.isEmpty())
        return 0;
    char16_t c = text.at(0).unicode();
    if (c < 0x20 && SpecialKeyCharacter(e->key()) == 0)
        return 0; // a control character stands only for its own key
    if (c < 0x80)
        return SInt16(c);
    // Beyond ASCII a character is several bytes of the system encoding; the
    // first never equals a control code.
    QByteArray bytes = text.left(text.at(0).isHighSurrogate() ? 2 : 1).toUtf8();
    return SInt16(UInt8(bytes.at(0)));
}

bool IsDeliveringKey(QKeyEvent* key) {
    auto& list = Deliveries();
    return std::any_of(list.begin(), list.end(), [&](KeyDelivery* d) { return d->key == key; });
}

void DeliverQtKeyEvent(QKeyEvent* e, QWidget* receiver, WindowRef window, ControlRef focus) {
    EventTargetRef target = focus != nullptr ? focus->target : window->target;
    UInt32 modifiers = QtModifiersToCarbon(e->modifiers());
    bool press = e->type() == QEvent::KeyPress;
    KeyDelivery delivery{e, receiver, nullptr, {}};
    Deliveries().push_back(&delivery);
    WindowEventBegin(window);
    std::vector<EventRef> made;
    if (Qt::KeyboardModifier own = ModifierOfKey(e->key())) {
        // The keys held once this one went down or up, whether the desktop
        // counted the key itself in or not.
        Qt::KeyboardModifiers held = e->modifiers();
        held.setFlag(own, press);
        modifiers = QtModifiersToCarbon(held);
        if (EventRef changed = NewKeyEvent(kEventClassKeyboard, kEventRawKeyModifiersChanged, modifiers)) {
            made.push_back(changed);
            delivery.carrier = changed;
            SendEventToEventTarget(changed, target);
        }
    } else if (press) {
        QString text = KeyText(e);
        EventKind kind = e->isAutoRepeat() ? kEventRawKeyRepeat : kEventRawKeyDown;
        if (EventRef raw = NewRawKeyEvent(kind, e, text, modifiers)) {
            made.push_back(raw);
            EventRef input = nullptr;
            if (!text.isEmpty() && CreateEvent(nullptr, kEventClassTextInput,
                                               kEventTextInputUnicodeForKeyEvent, 0, 0, &input) == noErr) {
                made.push_back(input);
                SetEventParameter(input, kEventParamTextInputSendKeyboardEvent, typeEventRef, sizeof raw,
                                  &raw);
                SetEventParameter(input, kEventParamTextInputSendText, 'utxt', text.size() * sizeof(UniChar),
                                  text.utf16());
            }
            // Keys that type nothing reach the widgets from the raw event.
            delivery.carrier = input != nullptr ? input : raw;
            if (SendEventToEventTarget(raw, target) == eventNotHandledErr && input != nullptr)
                SendEventToEventTarget(input, target);
        }
    } else if (EventRef raw = NewRawKeyEvent(kEventRawKeyUp, e, KeyText(e), modifiers)) {
        made.push_back(raw);
        delivery.carrier = raw;
        SendEventToEventTarget(raw, target);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        ReleaseEvent(*it);
    WindowEventEnd(window);
    Deliveries().pop_back();
    // Every widget that would have seen the key had its turn through its
    // target; Qt must not hand it to the parents again.
    e->accept();
}

OSStatus QtKeyDefault(EventRef event, QWidget* widget, const std::function<void(QKeyEvent*)>& qtDefault) {
    KeyDelivery* d = event != nullptr ? DeliveryCarriedBy(event) : nullptr;
    if (d == nullptr || widget == nullptr || d->receiver == nullptr ||
        (widget != d->receiver && !widget->isAncestorOf(d->receiver)) ||
        std::find(d->handed.begin(), d->handed.end(), widget) != d->handed.end())
        return eventNotHandledErr;
    d->handed.push_back(widget);
    d->key->accept();
    qtDefault(d->key);
    return d->key->isAccepted() ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

Boolean IsUserCancelEventRef(EventRef event) {
    if (event == nullptr || GetEventClass(event) != kEventClassKeyboard ||
        (GetEventKind(event) != kEventRawKeyDown && GetEventKind(event) != kEventRawKeyRepeat))
        return false;
    char typed[8] = {};
    ByteCount size = 0;
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, sizeof typed - 1, &size,
                          typed) != noErr ||
        size != 1)
        return false;
    UInt32 modifiers = 0;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                      &modifiers);
    return typed[0] == 27 || (typed[0] == '.' && (modifiers & cmdKey));
}
