/*
 * Turns Apple Event object specifiers into ScriptObjects, reads or sets what they name, and builds
 * specifiers for the replies. ResolveContainerParam and ResolveObjectSpecifier call each other
 * down the nested 'from' keys until a null descriptor, which stands for the application, and each
 * level then finds its object inside the container resolved below it. Get data answers with the
 * resolved object, set data stops one step earlier to keep the container and the property code
 * apart, and count elements accepts only the application. A ScriptObject owns its value
 * descriptor, so each one is initialized before use and disposed of on success and failure alike.
 */
#include "app/ObjectModel.h"

#include "app/MyApplication.h"
#include "core/MyAEHelpers.h"
#include "core/MyNumerics.h"
#include "core/StartupRegistry.h"
#include "model/Preferences.h"
#include "toolkit/MyWindow.h"

namespace {

// Creator and tag together are the key under which a window carries its script identifier;
// GetScriptWindowID and FindScriptWindow must use the same pair.
enum : PropertyCreator { kScriptIDCreator = 'Varn' };
enum : PropertyTag { kScriptIDTag = 'SCid' };
// kClassProperty and kFormProperty share the code 'prop' but are compared with different keys,
// 'want' and 'form'. 'ID  ' is padded with two spaces to fill its four bytes.
enum : DescType {
    kClassWindow = 'cwin',
    kClassPreference = 'cPrf',
    kClassProperty = 'prop',
    kFormID = 'ID  ',
    kFormIndex = 'indx',
    kFormName = 'name',
    kFormProperty = 'prop',
    kPropContents = 'pcnt',
    kPropSelection = 'sele',
    kKeyWant = 'want',
    kKeyForm = 'form',
    kKeySelector = 'seld',
    kKeyFrom = 'from',
    kKeyData = 'data',
    kKeyClass = 'kocl',
};

// Starts at 1 because 0 means "no identifier" to both GetScriptWindowID and FindScriptWindow.
UInt32 gNextWindowID = 1;

// Key forms travel as typeEnumerated, while classes and property codes travel as typeType (see
// ReadType). MakeSpecifier writes them the same way, so the two sides must change together.
OSStatus ReadEnum(const AERecord& record, AEKeyword key, OSType& value) {
    return OSStatus(AEGetKeyPtr(&record, key, typeEnumerated, nullptr, &value, sizeof value, nullptr));
}

OSStatus ReadType(const AERecord& record, AEKeyword key, OSType& value) {
    return OSStatus(AEGetKeyPtr(&record, key, typeType, nullptr, &value, sizeof value, nullptr));
}

// The Apple Event Manager coerces the stored number to 32 unsigned bits; a selector that cannot be
// coerced comes back as an error.
OSStatus ReadMagnitude(const AERecord& record, AEKeyword key, UInt32& value) {
    return OSStatus(AEGetKeyPtr(&record, key, typeUInt32, nullptr, &value, sizeof value, nullptr));
}

// False for a null reference and also for a window that has no MyWindow object behind it.
Boolean FindMyWindowOf(WindowRef window, MyWindow*& object) {
    return window != nullptr && GetMyWindowFromWindowRef(window, object);
}

// Stores the bare reference without retaining it; DisposeScriptObject merely sets it back to null.
void SetScriptWindowByRef(WindowRef window, ScriptObject& object) {
    object.kind = ScriptObject::kWindow;
    object.window = window;
}

OSStatus SetScriptWindowByIndex(UInt32 index, ScriptObject& object) {
    WindowRef window = GetNthDocumentWindow(SInt32(index));
    if (window == nullptr)
        return kScriptNoSuchObjectErr;
    SetScriptWindowByRef(window, object);
    return noErr;
}

// Lets a script leave the window out: the application is replaced by document window 1, and other
// kinds pass through unchanged. With no such window the object is emptied, so its kind becomes
// kNone and not kApplication.
OSStatus ResolveApplicationToFrontWindow(ScriptObject& object) {
    if (object.kind != ScriptObject::kApplication)
        return noErr;
    if (SetScriptWindowByIndex(1, object) != noErr) {
        DisposeScriptObject(object);
        return kScriptNoSuchObjectErr;
    }
    return noErr;
}

// Changes the object in place from a window to the value of one of its properties. The value is
// fetched into a local first, so on an error the object is still the window, and the window's own
// error code is passed on.
OSStatus GetScriptWindowProperty(ScriptObject& object, DescType property) {
    MyWindow* window = nullptr;
    if (!FindMyWindowOf(object.window, window))
        return kScriptNoSuchObjectErr;
    AEDesc value;
    MyAEInitializeDesc(value);
    const OSStatus err = window->GetAEProperty(property, value);
    if (err != noErr)
        return err;
    // The old descriptor must be released before the assignment, which hands ownership of the new
    // one to the object.
    MyAEDisposeDesc(object.value);
    object.value = value;
    object.kind = ScriptObject::kValue;
    return noErr;
}

// Works as GetScriptWindowProperty does, except that any failure of the preference store is
// reported as kScriptNoSuchObjectErr.
OSStatus GetScriptPreferenceProperty(ScriptObject& object, DescType property) {
    AEDesc value;
    MyAEInitializeDesc(value);
    if (GetPrefProperty(object.name, property, value) != noErr) {
        MyAEDisposeDesc(value);
        return kScriptNoSuchObjectErr;
    }
    MyAEDisposeDesc(object.value);
    object.value = value;
    object.kind = ScriptObject::kValue;
    return noErr;
}

// Windows exist only directly under the application. Selector 3 with form 'ID  ' means the window
// that was given identifier 3, whatever its position; with form 'indx' it means document window
// number 3 at this moment.
OSStatus ResolveWindowSpecifier(const AERecord& specifier, ScriptObject& container, ScriptObject& object) {
    if (container.kind != ScriptObject::kApplication)
        return kScriptNoSuchObjectErr;
    OSType form = 0;
    UInt32 selector = 0;
    OSStatus err = ReadEnum(specifier, kKeyForm, form);
    if (err == noErr)
        err = ReadMagnitude(specifier, kKeySelector, selector);
    if (err != noErr)
        return err;
    if (form == kFormID) {
        WindowRef window = FindScriptWindow(selector);
        if (window == nullptr)
            return kScriptNoSuchObjectErr;
        SetScriptWindowByRef(window, object);
        return noErr;
    }
    if (form == kFormIndex)
        return SetScriptWindowByIndex(selector, object);
    return kScriptNoSuchObjectErr;
}

// Accepts a preference by name only, and only directly under the application. The container is
// tested first, so the form is not read for a wrong container.
OSStatus ResolvePreferenceSpecifier(const AERecord& specifier, ScriptObject& container,
                                    ScriptObject& object) {
    OSType form = 0;
    if (container.kind != ScriptObject::kApplication || ReadEnum(specifier, kKeyForm, form) != noErr ||
        form != kFormName)
        return kScriptNoSuchObjectErr;
    String255 name;
    AEDesc selector;
    OSStatus err = OSStatus(AEGetKeyDesc(&specifier, kKeySelector, typeUTF8Text, &selector));
    if (err == noErr)
        err = GetDescText(selector, name);
    MyAEDisposeDesc(selector);
    if (err != noErr)
        return err;
    // Checked here because the object carries just the name: without this test, getting a missing
    // preference would answer with a specifier for it.
    if (!PrefPropertyExists(name))
        return kScriptNoSuchObjectErr;
    object.kind = ScriptObject::kPreference;
    object.name = name;
    return noErr;
}

// Evaluates the property at once, so success leaves a kValue object holding the result. A value
// has no properties of its own, which is why a kValue container is refused.
OSStatus ResolvePropertySpecifier(const AERecord& specifier, ScriptObject& container, ScriptObject& object) {
    if (container.kind == ScriptObject::kValue)
        return kScriptNoSuchObjectErr;
    // The value descriptor is left out on purpose: it belongs to the container, which
    // ResolveObjectSpecifier disposes of as soon as this returns.
    object.kind = container.kind;
    object.window = container.window;
    object.name = container.name;
    OSType form = 0;
    DescType property = 0;
    if (ReadEnum(specifier, kKeyForm, form) != noErr || form != kFormProperty)
        return kScriptNoSuchObjectErr;
    OSStatus err = ReadType(specifier, kKeySelector, property);
    if (err != noErr)
        return err;
    // The contents are never asked of the application itself: it gives way to document window 1
    // before the kinds are told apart.
    if (property == kPropContents) {
        if ((err = ResolveApplicationToFrontWindow(object)) != noErr)
            return err;
        if (object.kind == ScriptObject::kWindow)
            return GetScriptWindowProperty(object, kPropContents);
        if (object.kind == ScriptObject::kSelection)
            return GetScriptWindowProperty(object, kPropSelection);
        if (object.kind == ScriptObject::kPreference)
            return GetScriptPreferenceProperty(object, kPropContents);
        return kScriptNoSuchObjectErr;
    }
    // Like the contents, the selection of the application means that of document window 1; a
    // preference has none and is refused.
    if (property == kPropSelection) {
        if ((err = ResolveApplicationToFrontWindow(object)) != noErr)
            return err;
        if (object.kind != ScriptObject::kWindow)
            return kScriptNoSuchObjectErr;
        object.kind = ScriptObject::kSelection;
        return GetScriptWindowProperty(object, kPropSelection);
    }
    switch (object.kind) {
    case ScriptObject::kApplication: {
        MyApplication* app = GetApplicationObject();
        AEDesc value;
        MyAEInitializeDesc(value);
        // The application is asked first and the window only when it fails, so a property both
        // know is answered by the application.
        if (app != nullptr && app->GetAEProperty(property, value) == noErr) {
            object.kind = ScriptObject::kValue;
            object.value = value;
            return noErr;
        }
        MyAEDisposeDesc(value);
        if ((err = ResolveApplicationToFrontWindow(object)) != noErr)
            return err;
        return GetScriptWindowProperty(object, property);
    }
    case ScriptObject::kPreference:
        return GetScriptPreferenceProperty(object, property);
    case ScriptObject::kWindow:
        return GetScriptWindowProperty(object, property);
    default:
        return kScriptNoSuchObjectErr;
    }
}

} // namespace

// A new ScriptObject must pass through here before anything else, since DisposeScriptObject
// releases whatever descriptor it finds in value.
void InitScriptObject(ScriptObject& object) {
    object.kind = ScriptObject::kNone;
    object.window = nullptr;
    object.name.length = 0;
    MyAEInitializeDesc(object.value);
}

// Ends in the initialized state, so disposing twice does no harm. That happens in practice:
// ResolveObjectSpecifier empties the object on failure and the event handler disposes of it again.
void DisposeScriptObject(ScriptObject& object) {
    MyAEDisposeDesc(object.value);
    InitScriptObject(object);
}

// The number is stored as a property of the window itself, so it disappears with the window and
// needs no table here.
UInt32 GetScriptWindowID(WindowRef window) {
    MyWindow* object = nullptr;
    if (!FindMyWindowOf(window, object))
        return 0;
    UInt32 id = 0;
    if (GetWindowProperty(window, kScriptIDCreator, kScriptIDTag, sizeof id, nullptr, &id) == noErr &&
        id != 0)
        return id;
    // The counter advances even if the window then refuses the property; that number is skipped
    // and the caller gets 0.
    id = gNextWindowID++;
    return SetWindowProperty(window, kScriptIDCreator, kScriptIDTag, sizeof id, &id) == noErr ? id : 0;
}

WindowRef FindScriptWindow(UInt32 id) {
    if (id == 0)
        return nullptr;
    MyWindow* found = nullptr;
    // Only the program's living windows are looked at: an identifier never
    // leads to memory a closed window left.
    FindMyWindow(
        [](MyWindow* window, void* wanted) -> UInt32 {
            UInt32 own = 0;
            // A window that was never given an identifier lacks the property, so the test fails
            // before the numbers are compared.
            return GetWindowProperty(window->GetWindowRef(), kScriptIDCreator, kScriptIDTag, sizeof own,
                                     nullptr, &own) == noErr &&
                   own == *static_cast<UInt32*>(wanted);
        },
        &id, found);
    return found != nullptr ? found->GetWindowRef() : nullptr;
}

// The wildcard type fetches the descriptor uncoerced, so its own type can decide the case. A null
// descriptor is the application and ends the recursion; types other than null and object specifier
// are refused.
OSStatus ResolveContainerParam(const AERecord& record, AEKeyword keyword, ScriptObject& object) {
    AEDesc desc;
    MyAEInitializeDesc(desc);
    OSStatus err = OSStatus(AEGetKeyDesc(&record, keyword, typeWildCard, &desc));
    if (err != noErr)
        return err;
    if (desc.descriptorType == typeNull)
        object.kind = ScriptObject::kApplication;
    else if (desc.descriptorType == typeObjectSpecifier)
        err = ResolveObjectSpecifier(desc, object);
    else
        err = kScriptNoSuchObjectErr;
    MyAEDisposeDesc(desc);
    return err;
}

// For "bounds of window 1" the outer record wants 'prop' and its 'from' holds a record wanting
// 'cwin'. That one's 'from' is null, so the container is first the application, then window 1, and
// last the bounds are read from that window. On any error the object is left empty.
OSStatus ResolveObjectSpecifier(const AERecord& specifier, ScriptObject& object) {
    ScriptObject container;
    InitScriptObject(container);
    OSStatus err = ResolveContainerParam(specifier, kKeyFrom, container);
    OSType want = 0;
    if (err == noErr && ReadType(specifier, kKeyWant, want) != noErr)
        err = kScriptNoSuchObjectErr;
    if (err == noErr) {
        if (want == kClassPreference)
            err = ResolvePreferenceSpecifier(specifier, container, object);
        else if (want == kClassWindow)
            err = ResolveWindowSpecifier(specifier, container, object);
        else if (want == kClassProperty)
            err = ResolvePropertySpecifier(specifier, container, object);
        else
            err = kScriptNoSuchObjectErr;
    }
    DisposeScriptObject(container);
    if (err != noErr)
        DisposeScriptObject(object);
    return err;
}

// Used for setting, where the property must not be evaluated: "bounds of window 1" gives window 1
// as the container and the code for bounds as the property. On an error the container is emptied,
// and the property must not be used.
OSStatus ResolvePropertyParam(const AERecord& record, AEKeyword keyword, ScriptObject& container,
                              DescType& property) {
    AEDesc specifier;
    MyAEInitializeDesc(specifier);
    // Asking for typeObjectSpecifier makes a direct object that cannot be coerced to one, such as
    // plain text, fail here.
    OSStatus err = OSStatus(AEGetKeyDesc(&record, keyword, typeObjectSpecifier, &specifier));
    if (err == noErr) {
        KeepFirstError(err, ResolveContainerParam(specifier, kKeyFrom, container));
        OSType want = 0, form = 0;
        KeepFirstError(err, ReadType(specifier, kKeyWant, want));
        KeepFirstError(err, ReadEnum(specifier, kKeyForm, form));
        KeepFirstError(err, ReadType(specifier, kKeySelector, property));
        if (err == noErr && (want != kClassProperty || form != kFormProperty))
            err = kScriptNoSuchObjectErr;
    }
    MyAEDisposeDesc(specifier);
    if (err != noErr)
        DisposeScriptObject(container);
    return err;
}

namespace {

// Fills a plain record with the four keys of a specifier. The caller keeps ownership of selector
// and from.
OSStatus MakeSpecifier(DescType want, DescType form, const AEDesc& selector, const AEDesc& from,
                       AEDesc& desc) {
    AERecord record;
    OSStatus err = OSStatus(AECreateList(nullptr, 0, true, &record));
    if (err != noErr)
        return err;
    KeepFirstError(err, AEPutKeyPtr(&record, kKeyWant, typeType, &want, sizeof want));
    KeepFirstError(err, AEPutKeyPtr(&record, kKeyForm, typeEnumerated, &form, sizeof form));
    KeepFirstError(err, AEPutKeyDesc(&record, kKeySelector, &selector));
    KeepFirstError(err, AEPutKeyDesc(&record, kKeyFrom, &from));
    // The coercion changes the descriptor's type; ResolveContainerParam recognizes
    // typeObjectSpecifier and would refuse a plain record.
    if (err == noErr)
        err = AECoerceDesc(&record, typeObjectSpecifier, &desc);
    MyAEDisposeDesc(record);
    return err;
}

} // namespace

// Names the window by identifier and not by index, so the reference a script keeps still means
// this window after the window order changes. Asking may give the window its first identifier.
OSStatus MakeWindowSpecifier(WindowRef window, AEDesc& desc) {
    const UInt32 id = GetScriptWindowID(window);
    if (id == 0)
        return kScriptNoSuchObjectErr;
    AEDesc selector, from;
    MyAEInitializeDesc(from);
    OSStatus err = MakeMagnitudeDesc(id, selector);
    if (err == noErr)
        err = MakeSpecifier(kClassWindow, kFormID, selector, from, desc);
    MyAEDisposeDesc(selector);
    return err;
}

OSStatus MakePreferenceSpecifier(const SafeString& name, AEDesc& desc) {
    // An initialized, empty from is the null descriptor, which resolves to the application.
    AEDesc selector, from;
    MyAEInitializeDesc(from);
    OSStatus err = MakeTextDesc(name, selector);
    if (err == noErr)
        err = MakeSpecifier(kClassPreference, kFormName, selector, from, desc);
    MyAEDisposeDesc(selector);
    return err;
}

// Nests the window's specifier in 'from', giving "selection of window ID n". The inner descriptor
// is released only after MakeSpecifier has used it.
OSStatus MakeSelectionSpecifier(WindowRef window, AEDesc& desc) {
    AEDesc selector, from;
    OSStatus err = MakeWindowSpecifier(window, from);
    if (err != noErr)
        return err;
    err = MakeTypeDesc(kPropSelection, selector);
    if (err == noErr)
        err = MakeSpecifier(kClassProperty, kFormProperty, selector, from, desc);
    MyAEDisposeDesc(selector);
    MyAEDisposeDesc(from);
    return err;
}

// Windows and preferences go back as references, values as data. The application and an empty
// object have no form here and give -1728.
OSStatus MakeScriptObjectDesc(const ScriptObject& object, AEDesc& desc) {
    switch (object.kind) {
    case ScriptObject::kWindow:
        return MakeWindowSpecifier(object.window, desc);
    case ScriptObject::kPreference:
        return MakePreferenceSpecifier(object.name, desc);
    case ScriptObject::kSelection:
        return MakeSelectionSpecifier(object.window, desc);
    case ScriptObject::kValue:
        // Duplicated because the object keeps its own descriptor and disposes of it later, while
        // the caller disposes of desc.
        return OSStatus(AEDuplicateDesc(&object.value, &desc));
    default:
        return kScriptNoSuchObjectErr;
    }
}

// The application gets the first chance; if it fails, its error is dropped and document window 1
// takes its place in the caller's object. A preference failure becomes kScriptNoSuchObjectErr,
// while a window's error is returned as it is.
OSStatus SetScriptObjectProperty(ScriptObject& object, DescType property, const AEDesc& data) {
    if (object.kind == ScriptObject::kApplication) {
        MyApplication* app = GetApplicationObject();
        if (app != nullptr && app->SetAEProperty(property, data) == noErr)
            return noErr;
        const OSStatus err = ResolveApplicationToFrontWindow(object);
        if (err != noErr)
            return err;
    }
    if (object.kind == ScriptObject::kPreference)
        return SetPrefProperty(object.name, property, data) == noErr ? noErr
                                                                     : OSStatus(kScriptNoSuchObjectErr);
    if (object.kind == ScriptObject::kWindow) {
        MyWindow* window = nullptr;
        if (!FindMyWindowOf(object.window, window))
            return kScriptNoSuchObjectErr;
        return window->SetAEProperty(property, data);
    }
    return kScriptNoSuchObjectErr;
}

// A property is already evaluated by the time resolving returns, so "get bounds of window 1"
// replies with the bounds and "get window 1" with a specifier by identifier.
OSErr HandleGetDataEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    ScriptObject object;
    InitScriptObject(object);
    AEDesc result;
    MyAEInitializeDesc(result);
    OSStatus err = ResolveContainerParam(*event, keyDirectObject, object);
    if (err == noErr)
        err = MakeScriptObjectDesc(object, result);
    if (err == noErr)
        err = AEPutParamDesc(reply, keyDirectObject, &result);
    MyAEDisposeDesc(result);
    DisposeScriptObject(object);
    // Narrowing to 16 bits keeps both of the module's own codes, -1728 and -10010, intact.
    return OSErr(err);
}

// The target is resolved before the data is read, so a bad target is reported without evaluating
// the new value.
OSErr HandleSetDataEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    ScriptObject container;
    InitScriptObject(container);
    DescType property = 0;
    OSStatus err = ResolvePropertyParam(*event, keyDirectObject, container, property);
    AEDesc data;
    MyAEInitializeDesc(data);
    if (err == noErr)
        err = OSStatus(AEGetParamDesc(event, kKeyData, typeWildCard, &data));
    if (err == noErr && data.descriptorType == typeObjectSpecifier) {
        // "set bounds of window 1 to bounds of window 2": the value is
        // evaluated first; a specifier that does not evaluate stays the data.
        ScriptObject source;
        InitScriptObject(source);
        AEDesc evaluated;
        MyAEInitializeDesc(evaluated);
        if (ResolveObjectSpecifier(data, source) == noErr &&
            MakeScriptObjectDesc(source, evaluated) == noErr) {
            // The old specifier is released before it is overwritten. Ownership of evaluated
            // passes to data, so only the other branch disposes of it.
            MyAEDisposeDesc(data);
            data = evaluated;
        } else {
            MyAEDisposeDesc(evaluated);
        }
        // Can go now, since evaluated does not share its value descriptor: MakeScriptObjectDesc
        // made a duplicate.
        DisposeScriptObject(source);
    }
    if (err == noErr)
        err = SetScriptObjectProperty(container, property, data);
    MyAEDisposeDesc(data);
    DisposeScriptObject(container);
    return OSErr(err);
}

// Counts elements of the application only: counting anything inside window 1 gives -10010. The
// application object decides which classes it can count.
OSErr HandleCountElementsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    ScriptObject container;
    InitScriptObject(container);
    OSStatus err = ResolveContainerParam(*event, keyDirectObject, container);
    OSType elementClass = 0;
    if (err == noErr)
        err = OSStatus(
            AEGetParamPtr(event, kKeyClass, typeType, nullptr, &elementClass, sizeof elementClass, nullptr));
    long count = 0;
    if (err == noErr && container.kind != ScriptObject::kApplication)
        err = kScriptCantHandleClassErr;
    if (err == noErr) {
        MyApplication* app = GetApplicationObject();
        err =
            app != nullptr ? app->CountAEElements(elementClass, count) : OSStatus(kScriptCantHandleClassErr);
    }
    // The reply gets a number only after a successful count; a failed one sends just the error.
    if (err == noErr) {
        const UInt32 magnitude = UInt32(count);
        err = AEPutParamPtr(reply, keyDirectObject, typeUInt32, &magnitude, sizeof magnitude);
    }
    DisposeScriptObject(container);
    return OSErr(err);
}

// The final false puts each handler into the application's own dispatch table, not the system-wide
// one.
OSStatus InstallObjectModelHandlers(SInt32& moduleCode) {
    moduleCode = kObjectModelModuleCode;
    AEInstallEventHandler(kAECoreSuite, 'getd', HandleGetDataEvent, nullptr, false);
    AEInstallEventHandler(kAECoreSuite, 'setd', HandleSetDataEvent, nullptr, false);
    AEInstallEventHandler(kAECoreSuite, 'cnte', HandleCountElementsEvent, nullptr, false);
    return noErr;
}

// The window module registers ahead of this one, whose resolving looks up MyWindow objects. There
// is no shutdown procedure, hence the null.
void RegisterObjectModelStartup() {
    RegisterMyWindowStartup();
    RegisterStartupShutdown(InstallObjectModelHandlers, nullptr);
}
