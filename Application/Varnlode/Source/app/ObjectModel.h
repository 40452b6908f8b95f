// The scripting object model: the standard get data ('core' 'getd'), set
// data ('setd') and count elements ('cnte') events over three kinds of
// objects: the application, its windows ('cwin', by identifier or by index)
// and its preferences ('cPrf', by name: "Key" or "Key:hostkey"), and their
// properties ('prop'). A specifier is resolved into a ScriptObject, its
// owner (the application, the window, the preference store) is asked, and
// the result goes back as an object specifier or a value.
//
// A window's identifier seen by scripts is a small number the window keeps
// for its whole life (the first window asked for gets 1, the next 2, ...,
// never reused): a script that holds one after its window closed gets
// -1728, never another window, and no address travels outside the process.
//
// Main OS thread only; the module keeps no state between events but the
// counter of identifiers.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/MacWindows.h"
#include "macbinary/SafeString.h"

enum : SInt32 { kObjectModelModuleCode = -26 };
enum : OSStatus { kScriptNoSuchObjectErr = -1728, kScriptCantHandleClassErr = -10010 };

struct ScriptObject {
    enum Kind : UInt32 {
        kNone = 0,
        kApplication = 1,
        kPreference = 2,
        kWindow = 3,
        kSelection = 4,
        kValue = 5
    };
    UInt32 kind;
    WindowRef window;
    String255 name;
    AEDesc value;
};

void InitScriptObject(ScriptObject& object);
void DisposeScriptObject(ScriptObject& object);

// The window's script identifier, given on first asking; 0 for no window.
UInt32 GetScriptWindowID(WindowRef window);
// The window of a script identifier; nil when it is gone or never was.
WindowRef FindScriptWindow(UInt32 id);

// Resolving: a keyword holding the null descriptor or an object specifier,
// an object specifier record, and the parts.
OSStatus ResolveContainerParam(const AERecord& record, AEKeyword keyword, ScriptObject& object);
OSStatus ResolveObjectSpecifier(const AERecord& specifier, ScriptObject& object);
OSStatus ResolvePropertyParam(const AERecord& record, AEKeyword keyword, ScriptObject& container,
                              DescType& property);

// Building specifiers and values.
OSStatus MakeWindowSpecifier(WindowRef window, AEDesc& desc);
OSStatus MakePreferenceSpecifier(const SafeString& name, AEDesc& desc);
OSStatus MakeSelectionSpecifier(WindowRef window, AEDesc& desc);
OSStatus MakeScriptObjectDesc(const ScriptObject& object, AEDesc& desc);
OSStatus SetScriptObjectProperty(ScriptObject& object, DescType property, const AEDesc& data);

OSErr HandleGetDataEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleSetDataEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleCountElementsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

OSStatus InstallObjectModelHandlers(SInt32& moduleCode);
void RegisterObjectModelStartup();
