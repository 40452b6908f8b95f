// Readers and writers of Carbon event parameters. A getter answers 0, nil or
// false when the event lacks the parameter or it cannot be had in the type.
// Objects they answer belong to the event: the caller neither retains nor
// releases them. Setters answer SetEventParameter's status.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/HIView.h"
#include "macbinary/SafeString.h"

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

OSStatus SetEventParamHICommand(EventRef event, EventParamName name, const HICommandExtended& command);
OSStatus SetEventParamUInt32(EventRef event, EventParamName name, UInt32 value);
// Clears the rectangle first; answers the status instead of the value.
OSStatus GetEventParamHIRect(EventRef event, EventParamName name, HIRect& rect);
OSStatus SetEventParamHIRect(EventRef event, EventParamName name, const HIRect& rect);
// The first character of a 'utxt' parameter; 0 when absent.
UniChar GetEventParamUniChar(EventRef event, EventParamName name);
OSStatus SetEventParamUnicodeText(EventRef event, EventParamName name, const UniChar* text, UInt32 count);
// A 'cfst' parameter as text of at most 255 bytes (whole characters).
void GetEventParamCFStringText(EventRef event, EventParamName name, SafeString& text);
// The 'attr' parameter; 0 when absent.
UInt32 GetEventParamAttributes(EventRef event);
Boolean GetEventParamBoolean(EventRef event, EventParamName name);
OSStatus SetEventParamBoolean(EventRef event, EventParamName name, Boolean value);
CGContextRef GetEventParamCGContext(EventRef event, EventParamName name);
void* GetEventParamPtr(EventRef event, EventParamName name);
OSStatus SetEventParamPtr(EventRef event, EventParamName name, void* value);
void* GetEventParamVoidPtr(EventRef event, EventParamName name);
OSStatus SetEventParamVoidPtr(EventRef event, EventParamName name, void* value);
OSType GetEventParamType(EventRef event, EventParamName name);
UInt32 GetEventParamEnum(EventRef event, EventParamName name);
SInt32 GetEventParamSInt32(EventRef event, EventParamName name);
OSStatus SetEventParamSInt32(EventRef event, EventParamName name, SInt32 value);
ControlRef GetEventParamControlRef(EventRef event, EventParamName name);
OSStatus SetEventParamControlRef(EventRef event, EventParamName name, ControlRef value);
EventMouseButton GetEventParamMouseButton(EventRef event, EventParamName name);
EventMouseWheelAxis GetEventParamWheelAxis(EventRef event, EventParamName name);
ControlActionUPP GetEventParamActionProc(EventRef event, EventParamName name);
OSStatus SetEventParamClickActivation(EventRef event, EventParamName name, ClickActivationResult value);
WindowRef GetEventParamWindowRef(EventRef event, EventParamName name);
OSStatus SetEventParamWindowRef(EventRef event, EventParamName name, WindowRef value);
ControlPartCode GetEventParamPartCode(EventRef event, EventParamName name);
OSStatus SetEventParamPartCode(EventRef event, EventParamName name, ControlPartCode value);
HIObjectRef GetEventParamHIObject(EventRef event, EventParamName name);
HIPoint GetEventParamHIPoint(EventRef event, EventParamName name);
OSStatus SetEventParamHIPoint(EventRef event, EventParamName name, HIPoint value);
HISize GetEventParamHISize(EventRef event, EventParamName name);
OSStatus SetEventParamHISize(EventRef event, EventParamName name, HISize value);
RgnHandle GetEventParamRegion(EventRef event, EventParamName name);
OSStatus SetEventParamRegion(EventRef event, EventParamName name, RgnHandle value);
MenuRef GetEventParamMenuRef(EventRef event, EventParamName name);
OSStatus SetEventParamMenuRef(EventRef event, EventParamName name, MenuRef value);
CFMutableArrayRef GetEventParamCFMutableArray(EventRef event, EventParamName name);
CFTypeRef GetEventParamCFType(EventRef event, EventParamName name);
OSStatus SetEventParamCFType(EventRef event, EventParamName name, CFTypeRef value);
CFStringRef GetEventParamCFString(EventRef event, EventParamName name);
OSStatus SetEventParamCFString(EventRef event, EventParamName name, CFStringRef value);
DragRef GetEventParamDragRef(EventRef event, EventParamName name);
OSStatus SetEventParamDragRef(EventRef event, EventParamName name, DragRef value);
HIToolbarRef GetEventParamToolbar(EventRef event, EventParamName name);
HIToolbarItemRef GetEventParamToolbarItem(EventRef event, EventParamName name);
OSStatus SetEventParamToolbarItem(EventRef event, EventParamName name, HIToolbarItemRef value);
ScrapRef GetEventParamScrapRef(EventRef event, EventParamName name);
HIViewTrackingAreaRef GetEventParamTrackingArea(EventRef event, EventParamName name);
MouseTrackingRef GetEventParamMouseTrackingRef(EventRef event, EventParamName name);
OSStatus SetEventParamEventTarget(EventRef event, EventParamName name, EventTargetRef value);
