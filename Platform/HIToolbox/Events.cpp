// Classic event records from Carbon events.
#include "HIToolbox/Events.h"

#include "CarbonCore/Timing.h"
#include "HIToolbox/HIToolboxInternal.h"

#include <QCursor>
#include <QGuiApplication>

#include <cmath>

namespace {

SInt16 EventCoordinate(CGFloat c) {
    double r = std::round(double(c));
    // Clamped before the cast, since converting a double outside the range of SInt16 is undefined:
    // 40000.6 rounds to 40001 and becomes 32767.
    return SInt16(std::clamp(r, -32768.0, 32767.0));
}

} // namespace

void GetGlobalMouse(Point* where) {
    if (where == nullptr)
        return;
    if (!EnsureGuiApplication()) {
        *where = Point{0, 0};
        return;
    }
    // Point holds the vertical coordinate first, hence y before x.
    QPoint p = QCursor::pos();
    *where = Point{EventCoordinate(p.y()), EventCoordinate(p.x())};
}

UInt32 GetCurrentKeyModifiers() {
    if (!EnsureGuiApplication())
        return 0;
    // Asks the window system for the keys' present state; keyboardModifiers() would give the state
    // as of the last event Qt handled.
    return QtModifiersToCarbon(QGuiApplication::queryKeyboardModifiers());
}

void GetMouse(Point* where) {
    GetGlobalMouse(where);
}

Boolean ConvertEventRefToEventRecord(EventRef event, EventRecord* record) {
    if (record == nullptr)
        return false;
    *record = EventRecord{nullEvent, 0, TickCount(), {0, 0}, 0};
    // Set before the event is looked at, so a false result still carries the time and mouse. A
    // mouse event's own location replaces it below.
    GetGlobalMouse(&record->where);
    if (event == nullptr)
        return false;
    UInt32 modifiers = 0;
    if (GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                          &modifiers) == noErr)
        record->modifiers = EventModifiers(modifiers);
    EventClass cls = GetEventClass(event);
    EventKind kind = GetEventKind(event);
    if (cls == kEventClassMouse) {
        HIPoint where;
        if (GetEventParameter(event, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof where, nullptr,
                              &where) == noErr)
            record->where = Point{EventCoordinate(where.y), EventCoordinate(where.x)};
        switch (kind) {
        case kEventMouseDown:
            record->what = mouseDown;
            return true;
        case kEventMouseUp:
            record->what = mouseUp;
            return true;
        case kEventMouseMoved:
        case kEventMouseDragged:
            return true; // a null record with the mouse where it went
        default:
            return false;
        }
    }
    if (cls == kEventClassKeyboard) {
        // Both start at zero because the reads' errors are ignored: a missing parameter leaves its
        // part of the message 0.
        char ch = 0;
        UInt32 code = 0;
        GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, sizeof ch, nullptr, &ch);
        GetEventParameter(event, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code);
        // Character 0x0D with key code 0x24 gives 0x240D. Going through UInt8 keeps a character
        // above 0x7F from sign-extending over the key code.
        record->message = UInt32(UInt8(ch)) | ((code & 0xFF) << 8);
        switch (kind) {
        case kEventRawKeyDown:
            record->what = keyDown;
            return true;
        case kEventRawKeyRepeat:
            record->what = autoKey;
            return true;
        case kEventRawKeyUp:
            record->what = keyUp;
            return true;
        default:
            // Already filled in above, so it is cleared to leave a null record.
            record->message = 0;
            return false;
        }
    }
    return false;
}
