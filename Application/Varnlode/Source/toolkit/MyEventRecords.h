// Tests on modifier words and classic event records.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/Events.h"

// Command (Ctrl here) is bit 8, Shift bit 9, Option (Alt) bit 11, Control
// bit 12.
Boolean IsCommandKey(UInt16 modifiers);
Boolean IsShiftKey(UInt16 modifiers);
Boolean IsOptionKey(UInt16 modifiers);
Boolean IsControlKey(UInt16 modifiers);
Boolean EventHasCommandKey(const EventRecord& event);
Boolean EventHasShiftKey(const EventRecord& event);
Boolean EventHasOptionKey(const EventRecord& event);
Boolean EventHasControlKey(const EventRecord& event);

// The low byte of the message.
UInt8 EventCharCode(const EventRecord& event);
// Key down or auto-key.
Boolean IsKeyEvent(const EventRecord& event);
// A key event with Return (13) or Enter (3).
Boolean IsReturnOrEnterKey(const EventRecord& event);
// A key event with Escape (27), or '.' with the command key.
Boolean IsCancelKey(const EventRecord& event);
// A null event now, at the mouse, without modifiers.
void MakeNullEventRecord(EventRecord& event);
