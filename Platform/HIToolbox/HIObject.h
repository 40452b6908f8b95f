// HIObjects: reference-counted toolbox objects with their own event target,
// made from classes registered by class id. Views, controls and windows are
// HIObjects; CFRetain and CFRelease count them.
//
// A class registered with HIObjectRegisterSubclass builds on a base class,
// either another registered class or one of the system's view classes
// ("com.apple.hiview", "com.apple.HITextField", "com.apple.HIPushButton",
// "com.apple.HIPopupButton", ...; see HIView.h). Making an object of it:
//  1. the system base object is made;
//  2. each registered class from the base-most to the requested one gets
//     ('hiob', 1) construct with 'hioi' = the object; the handler sets 'hioi'
//     (type 'void') to its instance data;
//  3. the classes' handlers are installed on the object's target, the
//     requested class's newest, so it comes first;
//  4. ('hiob', 2) initialise (the caller's event, or an empty one) is sent to
//     the object's target: a class calls CallNextEventHandler to let its base
//     initialise first; when every class passed it on, it succeeds.
// When any step fails, the classes already constructed get ('hiob', 3)
// destruct and nothing is left. The last CFRelease sends ('hiob', 3) to the
// classes, the requested one first.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CarbonEvents.h"

using HIObjectRef = struct OpaqueHIObjectRef*;
using HIObjectClassRef = struct OpaqueHIObjectClassRef*;

enum : EventClass { kEventClassHIObject = 'hiob' };
enum : EventKind {
    kEventHIObjectConstruct = 1,
    kEventHIObjectInitialize = 2,
    kEventHIObjectDestruct = 3,
};
enum : EventParamName { kEventParamHIObjectInstance = 'hioi' };
enum : EventParamType {
    typeHIObjectRef = 'hiob',
    typeVoidPtr = 'void',
    typePtr = 'ptr ',
};

enum : OSStatus {
    hiObjectClassExistsErr = -22080,
    hiObjectClassHasInstancesErr = -22081,
    hiObjectClassHasSubclassesErr = -22082,
    hiObjectClassNotFoundErr = -22083, // no class of that id, or its base is missing
};

// Registers a class. The handler receives the construct event with
// `constructData` as user data, and every other event in `eventList` with the
// instance data it answered. hiObjectClassExistsErr for an id taken,
// hiObjectClassNotFoundErr for an unknown base.
OSStatus HIObjectRegisterSubclass(CFStringRef classID, CFStringRef baseClassID, OptionBits options,
                                  EventHandlerUPP constructProc, ItemCount numEvents,
                                  const EventTypeSpec* eventList, void* constructData,
                                  HIObjectClassRef* outClassRef);
// Refused while objects or subclasses of the class live.
OSStatus HIObjectUnregisterClass(HIObjectClassRef classRef);
// A new object (retain count 1) of the class; the caller releases it.
OSStatus HIObjectCreate(CFStringRef classID, EventRef initEvent, HIObjectRef* outObject);
// The instance data that the class answered at construction; nil when the
// object is not of that class (or only of a system class), is dead, or is
// not an HIObject.
void* HIObjectDynamicCast(HIObjectRef object, CFStringRef classID);
Boolean HIObjectIsOfClass(HIObjectRef object, CFStringRef classID);
// A new copy of the object's most derived class id.
CFStringRef HIObjectCopyClassID(HIObjectRef object);
EventTargetRef HIObjectGetEventTarget(HIObjectRef object);
// True while the object lives: references to dead objects are refused by
// every call instead of being followed.
Boolean HIObjectIsValid(HIObjectRef object);

// What screen readers (AT-SPI) hear of a view, for the whole object
// (identifier 0): "AXTitle" or "AXDescription" (a CFString) its name,
// "AXHelp" its description, and for a view the program draws itself,
// "AXElementBusy" (a CFBoolean) whether it is busy and
// "AXRole" its role ("AXButton", "AXCheckBox", "AXRadioButton",
// "AXStaticText", "AXTextField", "AXImage", "AXGroup", "AXList",
// "AXOutline", "AXTable", "AXRow", "AXScrollArea", "AXSplitGroup",
// "AXSplitter", "AXToolbar", "AXTabGroup", "AXProgressIndicator",
// "AXSlider", "AXMenuButton", "AXPopUpButton", "AXLink"). Without these a drawn view
// is named by its text and is a group (a button when it has a command); the
// system controls are named as the desktop's widgets are, a field by its
// label. A drawn view's parts (identifiers from 1: segments, tabs) are
// elements of their own below it, in identifier order: "AXTitle" or
// "AXDescription" names one, "AXHelp" describes it, "AXRole" gives its role (the roles above, or
// "AXTab", a page tab; nil removes the part; the rows of a view that is a
// list are its items) and "AXSelected" (a CFBoolean) its selected state
// (tabs and rows are selectable). paramErr for another attribute or role, a value of
// the wrong type, or an object that is no view.
OSStatus HIObjectSetAuxiliaryAccessibilityAttribute(HIObjectRef object, UInt64 identifier,
                                                    CFStringRef attribute, CFTypeRef value);

// A drawn view of many parts (the items of a list) may answer for them when
// a screen reader asks instead of setting each one's attributes as it
// changes: the source counts the parts, gives the identifier of the one at
// an index (from 0, the order they are heard in) and the index of an
// identifier (-1: no such part), a new string of a part's name (or nil) and
// whether it is selected. Each is a row (an item of a view that is a list).
// While a source is set, parts set one by one are not heard. The source is
// copied; its functions are called on the main thread until it is replaced
// or removed (nil). Setting it again lets go of what screen readers held of
// parts that are gone. paramErr for an object that is no drawn view or a
// source without its functions.
struct HIAccessiblePartsSource {
    void* refCon;
    UInt32 (*count)(void* refCon);
    UInt64 (*identifierAt)(void* refCon, UInt32 index);
    SInt32 (*indexOf)(void* refCon, UInt64 identifier);
    CFStringRef (*copyName)(void* refCon, UInt64 identifier);
    Boolean (*isSelected)(void* refCon, UInt64 identifier);
};
OSStatus HIObjectSetAccessibilityPartsSource(HIObjectRef object, const HIAccessiblePartsSource* source);
