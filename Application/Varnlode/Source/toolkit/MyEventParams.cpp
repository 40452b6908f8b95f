/*
 * Wraps GetEventParameter and SetEventParameter so that each function fixes one parameter type and
 * the matching C++ type, and the caller gives only the event and the name. Most getters go through
 * one template that turns any failure into a zero value, so a missing parameter and a stored zero
 * look alike; the command, rectangle and Unicode block readers return a status instead. Setters
 * pass the size and address of their argument and hand the status back. A value has to be read
 * with the same type tag it was written with, or with one the event manager can convert from.
 */
#include "toolkit/MyEventParams.h"

#include "AppleEvents/AppleEvents.h"
#include "core/MyMemory.h"

#include "core/MyStrings.h"

#include <cstring>

namespace {

// T must have exactly the size and layout that the type tag stands for, since the event manager
// writes raw bytes into it; the compiler cannot check that pairing. On failure a fresh T{} is
// returned, so nothing half written gets out.
template <class T> T Get(EventRef event, EventParamName name, EventParamType type) {
    T value{};
    if (GetEventParameter(event, name, type, nullptr, sizeof value, nullptr, &value) != noErr)
        return T{};
    return value;
}

} // namespace

OSStatus GetEventParamHICommand(EventRef event, EventParamName name, HICommandExtended& command) {
    // Cleared first, so a caller that ignores the status sees a zero record and not stack
    // contents.
    std::memset(&command, 0, sizeof command);
    OSStatus err = GetEventParameter(event, name, typeHICommand, nullptr, sizeof command, nullptr, &command);
    // Done on failure too, where the record is zero and nothing changes. Attributes of 0x10001
    // come out as 0x1, so code further on can take the bit as set by the toolkit itself.
    command.attributes &= ~UInt32(kCommandFromToolbarItem);
    return err;
}

UInt32 GetEventParamUInt32(EventRef event, EventParamName name) {
    UInt32 value = 0;
    if (GetEventParameter(event, name, typeUInt32, nullptr, sizeof value, nullptr, &value) != noErr)
        return 0;
    return value;
}

EventRef GetEventParamEventRef(EventRef event, EventParamName name) {
    EventRef value = nullptr;
    if (GetEventParameter(event, name, typeEventRef, nullptr, sizeof value, nullptr, &value) != noErr)
        return nullptr;
    return value;
}

// Asks for the size, allocates, then reads. The caller's text and count are assigned only at the
// end, so every early return leaves them as they were.
OSStatus GetEventParamUnicodeText(EventRef event, EventParamName name, UniChar*& text, UInt32& count) {
    ByteCount size = 0;
    // No buffer and a size of 0: this call only reports how many bytes the text has.
    OSStatus err = GetEventParameter(event, name, typeUnicodeText, nullptr, 0, &size, nullptr);
    if (err != noErr)
        return err;
    UniChar* block = nullptr;
    err = MyNewPtr(Size(size), block);
    if (err != noErr)
        return err;
    ByteCount actual = 0;
    err = GetEventParameter(event, name, typeUnicodeText, nullptr, size, &actual, block);
    if (err != noErr) {
        // The block is not yet the caller's, so it has to be freed here or it would leak.
        MyDisposePtr(block);
        return err;
    }
    text = block;
    // Counted from the bytes really delivered: 10 bytes are 5 UniChars. A character beyond the
    // basic plane counts as two.
    count = UInt32(actual / sizeof(UniChar));
    return noErr;
}

// Writes the attributes as they are, the toolbar bit included; reading the record back with
// GetEventParamHICommand drops that bit.
OSStatus SetEventParamHICommand(EventRef event, EventParamName name, const HICommandExtended& command) {
    return SetEventParameter(event, name, typeHICommand, sizeof command, &command);
}

OSStatus SetEventParamUInt32(EventRef event, EventParamName name, UInt32 value) {
    return SetEventParameter(event, name, typeUInt32, sizeof value, &value);
}

// The status lets a caller tell an absent rectangle from one that is really empty at the origin.
OSStatus GetEventParamHIRect(EventRef event, EventParamName name, HIRect& rect) {
    rect = HIRect{{0, 0}, {0, 0}};
    return GetEventParameter(event, name, typeHIRect, nullptr, sizeof rect, nullptr, &rect);
}

OSStatus SetEventParamHIRect(EventRef event, EventParamName name, const HIRect& rect) {
    return SetEventParameter(event, name, typeHIRect, sizeof rect, &rect);
}

// One UniChar can hold only half of a surrogate pair; use GetEventParamUnicodeText where
// characters beyond the basic plane matter.
UniChar GetEventParamUniChar(EventRef event, EventParamName name) {
    return Get<UniChar>(event, name, typeUnicodeText);
}

OSStatus SetEventParamUnicodeText(EventRef event, EventParamName name, const UniChar* text, UInt32 count) {
    // The count is in UniChars but the event wants bytes, so 3 becomes 6. It is widened before the
    // multiplication, not after.
    return SetEventParameter(event, name, typeUnicodeText, ByteCount(count) * sizeof(UniChar), text);
}

void GetEventParamCFStringText(EventRef event, EventParamName name, SafeString& text) {
    // Converted into a buffer of its own first, so the text is cut at 255 bytes even when the
    // caller's string has room for more.
    SafeStr<255> cut;
    CFStringToPascalString(GetEventParamCFString(event, name), cut);
    text = cut;
}

UInt32 GetEventParamAttributes(EventRef event) {
    return GetEventParamUInt32(event, kEventParamAttributes);
}

Boolean GetEventParamBoolean(EventRef event, EventParamName name) {
    return Get<Boolean>(event, name, typeBoolean);
}

OSStatus SetEventParamBoolean(EventRef event, EventParamName name, Boolean value) {
    return SetEventParameter(event, name, typeBoolean, sizeof value, &value);
}

CGContextRef GetEventParamCGContext(EventRef event, EventParamName name) {
    return Get<CGContextRef>(event, name, typeCGContextRef);
}

// Tagged typePtr, while GetEventParamVoidPtr uses typeVoidPtr. The two tags differ though both
// carry a void*, so read with the getter that matches the setter.
void* GetEventParamPtr(EventRef event, EventParamName name) {
    return Get<void*>(event, name, typePtr);
}

OSStatus SetEventParamPtr(EventRef event, EventParamName name, void* value) {
    return SetEventParameter(event, name, typePtr, sizeof value, &value);
}

void* GetEventParamVoidPtr(EventRef event, EventParamName name) {
    return Get<void*>(event, name, typeVoidPtr);
}

OSStatus SetEventParamVoidPtr(EventRef event, EventParamName name, void* value) {
    return SetEventParameter(event, name, typeVoidPtr, sizeof value, &value);
}

OSType GetEventParamType(EventRef event, EventParamName name) {
    return Get<OSType>(event, name, typeType);
}

UInt32 GetEventParamEnum(EventRef event, EventParamName name) {
    return Get<UInt32>(event, name, typeEnumeration);
}

// A different tag from GetEventParamUInt32, which reads typeUInt32; choose by how the value was
// written, not only by its sign.
SInt32 GetEventParamSInt32(EventRef event, EventParamName name) {
    return Get<SInt32>(event, name, typeSInt32);
}

OSStatus SetEventParamSInt32(EventRef event, EventParamName name, SInt32 value) {
    return SetEventParameter(event, name, typeSInt32, sizeof value, &value);
}

ControlRef GetEventParamControlRef(EventRef event, EventParamName name) {
    return Get<ControlRef>(event, name, typeControlRef);
}

OSStatus SetEventParamControlRef(EventRef event, EventParamName name, ControlRef value) {
    return SetEventParameter(event, name, typeControlRef, sizeof value, &value);
}

// Zero is none of the named buttons, so an absent parameter can be recognised.
EventMouseButton GetEventParamMouseButton(EventRef event, EventParamName name) {
    return Get<EventMouseButton>(event, name, typeMouseButton);
}

// Zero is also the value of the horizontal axis, so an absent parameter reads as that axis.
EventMouseWheelAxis GetEventParamWheelAxis(EventRef event, EventParamName name) {
    return Get<EventMouseWheelAxis>(event, name, typeMouseWheelAxis);
}

ControlActionUPP GetEventParamActionProc(EventRef event, EventParamName name) {
    return Get<ControlActionUPP>(event, name, typeControlActionUPP);
}

OSStatus SetEventParamClickActivation(EventRef event, EventParamName name, ClickActivationResult value) {
    return SetEventParameter(event, name, typeClickActivationResult, sizeof value, &value);
}

WindowRef GetEventParamWindowRef(EventRef event, EventParamName name) {
    return Get<WindowRef>(event, name, typeWindowRef);
}

OSStatus SetEventParamWindowRef(EventRef event, EventParamName name, WindowRef value) {
    return SetEventParameter(event, name, typeWindowRef, sizeof value, &value);
}

// An absent parameter reads as 0, which is kControlNoPart.
ControlPartCode GetEventParamPartCode(EventRef event, EventParamName name) {
    return Get<ControlPartCode>(event, name, typeControlPartCode);
}

OSStatus SetEventParamPartCode(EventRef event, EventParamName name, ControlPartCode value) {
    return SetEventParameter(event, name, typeControlPartCode, sizeof value, &value);
}

HIObjectRef GetEventParamHIObject(EventRef event, EventParamName name) {
    return Get<HIObjectRef>(event, name, typeHIObjectRef);
}

// An absent point reads as (0, 0), which is also a valid position; there is no status to tell them
// apart.
HIPoint GetEventParamHIPoint(EventRef event, EventParamName name) {
    return Get<HIPoint>(event, name, typeHIPoint);
}

OSStatus SetEventParamHIPoint(EventRef event, EventParamName name, HIPoint value) {
    return SetEventParameter(event, name, typeHIPoint, sizeof value, &value);
}

HISize GetEventParamHISize(EventRef event, EventParamName name) {
    return Get<HISize>(event, name, typeHISize);
}

OSStatus SetEventParamHISize(EventRef event, EventParamName name, HISize value) {
    return SetEventParameter(event, name, typeHISize, sizeof value, &value);
}

RgnHandle GetEventParamRegion(EventRef event, EventParamName name) {
    return Get<RgnHandle>(event, name, typeQDRgnHandle);
}

OSStatus SetEventParamRegion(EventRef event, EventParamName name, RgnHandle value) {
    // The size is that of the handle, so the event is given the handle and not the region's data.
    return SetEventParameter(event, name, typeQDRgnHandle, sizeof value, &value);
}

MenuRef GetEventParamMenuRef(EventRef event, EventParamName name) {
    return Get<MenuRef>(event, name, typeMenuRef);
}

OSStatus SetEventParamMenuRef(EventRef event, EventParamName name, MenuRef value) {
    return SetEventParameter(event, name, typeMenuRef, sizeof value, &value);
}

// This is the array itself, not a copy: what the caller appends is seen by everyone else who holds
// it.
CFMutableArrayRef GetEventParamCFMutableArray(EventRef event, EventParamName name) {
    return Get<CFMutableArrayRef>(event, name, typeCFMutableArrayRef);
}

// Can be any Core Foundation type. Check for nil first, then the type ID, before casting it.
CFTypeRef GetEventParamCFType(EventRef event, EventParamName name) {
    return Get<CFTypeRef>(event, name, typeCFTypeRef);
}

OSStatus SetEventParamCFType(EventRef event, EventParamName name, CFTypeRef value) {
    return SetEventParameter(event, name, typeCFTypeRef, sizeof value, &value);
}

// GetEventParamCFStringText builds on this one and passes its nil on when the parameter is absent.
CFStringRef GetEventParamCFString(EventRef event, EventParamName name) {
    return Get<CFStringRef>(event, name, typeCFStringRef);
}

OSStatus SetEventParamCFString(EventRef event, EventParamName name, CFStringRef value) {
    return SetEventParameter(event, name, typeCFStringRef, sizeof value, &value);
}

DragRef GetEventParamDragRef(EventRef event, EventParamName name) {
    return Get<DragRef>(event, name, typeDragRef);
}

OSStatus SetEventParamDragRef(EventRef event, EventParamName name, DragRef value) {
    return SetEventParameter(event, name, typeDragRef, sizeof value, &value);
}

HIToolbarRef GetEventParamToolbar(EventRef event, EventParamName name) {
    return Get<HIToolbarRef>(event, name, typeHIToolbarRef);
}

HIToolbarItemRef GetEventParamToolbarItem(EventRef event, EventParamName name) {
    return Get<HIToolbarItemRef>(event, name, typeHIToolbarItemRef);
}

OSStatus SetEventParamToolbarItem(EventRef event, EventParamName name, HIToolbarItemRef value) {
    return SetEventParameter(event, name, typeHIToolbarItemRef, sizeof value, &value);
}

ScrapRef GetEventParamScrapRef(EventRef event, EventParamName name) {
    return Get<ScrapRef>(event, name, typeScrapRef);
}

// Reads the tracking area of a view; GetEventParamMouseTrackingRef reads the separate
// MouseTrackingRef type, and the two references are not interchangeable.
HIViewTrackingAreaRef GetEventParamTrackingArea(EventRef event, EventParamName name) {
    return Get<HIViewTrackingAreaRef>(event, name, typeHIViewTrackingAreaRef);
}

MouseTrackingRef GetEventParamMouseTrackingRef(EventRef event, EventParamName name) {
    return Get<MouseTrackingRef>(event, name, typeMouseTrackingRef);
}

// Under the name kEventParamPostTarget this tells the event manager where to send an event that is
// posted to a queue.
OSStatus SetEventParamEventTarget(EventRef event, EventParamName name, EventTargetRef value) {
    return SetEventParameter(event, name, typeEventTargetRef, sizeof value, &value);
}
