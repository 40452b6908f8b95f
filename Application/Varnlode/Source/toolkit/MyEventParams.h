// Readers of Carbon event parameters. Objects they answer belong to the
// event: the caller neither retains nor releases them.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HICommand.h"

// The toolkit's own command-source bit: the command came from a toolbar item,
// held in the first word of the source. Only the toolkit sets it on records
// it builds itself; a command read from an event never carries it.
enum : UInt32 { kCommandFromToolbarItem = 0x10000 };

// Clears the record, then reads an 'hcmd' parameter into it; the answer is
// GetEventParameter's.
OSStatus GetEventParamHICommand(EventRef event, EventParamName name, HICommandExtended& command);
// A 'magn' parameter; 0 when absent.
UInt32 GetEventParamUInt32(EventRef event, EventParamName name);
// An 'evrf' parameter; nil when absent.
EventRef GetEventParamEventRef(EventRef event, EventParamName name);
// The whole 'utxt' parameter in a new block (freed with MyDisposePtr) and its
// count of UniChars; on failure nothing is handed out.
OSStatus GetEventParamUnicodeText(EventRef event, EventParamName name, UniChar*& text, UInt32& count);
