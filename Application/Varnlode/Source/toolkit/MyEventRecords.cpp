/*
 * Answers questions about modifier words and event records by masking bits and comparing codes.
 * The record forms hand their modifiers to the word forms, so each mask is written once. The
 * Return and cancel tests also demand a key event, because the message of another kind of event
 * may hold 13 or 27 by chance.
 */
#include "toolkit/MyEventRecords.h"

#include "CarbonCore/Timing.h"

Boolean IsCommandKey(UInt16 modifiers) {
    return (modifiers & cmdKey) != 0;
}

Boolean IsShiftKey(UInt16 modifiers) {
    return (modifiers & shiftKey) != 0;
}

Boolean IsOptionKey(UInt16 modifiers) {
    return (modifiers & optionKey) != 0;
}

Boolean IsControlKey(UInt16 modifiers) {
    return (modifiers & controlKey) != 0;
}

Boolean EventHasCommandKey(const EventRecord& event) {
    return IsCommandKey(event.modifiers);
}

Boolean EventHasShiftKey(const EventRecord& event) {
    return IsShiftKey(event.modifiers);
}

Boolean EventHasOptionKey(const EventRecord& event) {
    return IsOptionKey(event.modifiers);
}

Boolean EventHasControlKey(const EventRecord& event) {
    return IsControlKey(event.modifiers);
}

UInt8 EventCharCode(const EventRecord& event) {
    // The bytes above the character are dropped: 0x2F0D gives 0x0D, which is 13.
    return UInt8(event.message & 0xFF);
}

Boolean IsKeyEvent(const EventRecord& event) {
    return event.what == keyDown || event.what == autoKey;
}

Boolean IsReturnOrEnterKey(const EventRecord& event) {
    UInt8 c = EventCharCode(event);
    return IsKeyEvent(event) && (c == 13 || c == 3);
}

Boolean IsCancelKey(const EventRecord& event) {
    UInt8 c = EventCharCode(event);
    // Escape counts with any modifiers, '.' only with Command.
    return IsKeyEvent(event) && (c == 27 || (c == '.' && EventHasCommandKey(event)));
}

void MakeNullEventRecord(EventRecord& event) {
    event.what = nullEvent;
    event.message = 0;
    event.when = TickCount();
    GetMouse(&event.where);
    event.modifiers = 0;
}
