// Classic event records: the what/message/when/where/modifiers form some
// callers still test keys and clicks with, made from the Carbon event being
// handled.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIView.h" // EventModifiers and the modifier bits (cmdKey, ...)

enum : UInt16 {
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
};

struct EventRecord {
    UInt16 what;
    UInt32 message; // keys: character code in the low byte, key code above it
    UInt32 when;    // ticks
    Point where;    // global
    EventModifiers modifiers;
};

// The mouse position in global coordinates.
void GetGlobalMouse(Point* where);
// The modifier keys held now ('kmod' bits; 0 without a display).
UInt32 GetCurrentKeyModifiers();
// The same; with no current port here, local is global.
void GetMouse(Point* where);

// A mouse event ('mous' down, up, dragged or moved) or a raw key event
// ('keyb' down, repeat, up) as an event record; any other event gives a null
// record with the current mouse and false.
Boolean ConvertEventRefToEventRecord(EventRef event, EventRecord* record);
