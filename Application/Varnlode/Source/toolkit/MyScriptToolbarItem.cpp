/*
 * Turns a file into a toolbar item that runs it, with an alias record as the only lasting state.
 * CreateScriptToolbarItemFromDrag makes the record from a dropped file and passes its bytes to
 * CreateScriptToolbarItem, which creates the HIObject. That creation comes back as events to
 * ScriptItemHandler, where Initialize unpacks the bytes and sets label and icon. A click resolves
 * the alias again and goes to RunScriptFile, and a request for persistent data returns the alias
 * bytes in the form Initialize reads. ScriptToolbarStartup has to register the class before an
 * item can be created.
 */
#include "toolkit/MyScriptToolbarItem.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFData.h"
#include "HIToolbox/Icons.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyEventParams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The same text is the item identifier in CreateScriptToolbarItem and the header's
// kScriptToolbarItemIdentifier, so a change here has to be made in all three places.
const CFStringRef kScriptItemClass = CFSTR("com.tamvoro.vok.toolbar.script");

// The instance data of one item: allocated on the construct event, passed to the handler as
// userData afterwards, and deleted on the destruct event.
struct ScriptItem {
    // Owned. Null until Initialize has copied the configuration bytes, which is why the handlers
    // test it first.
    AliasHandle alias = nullptr;
    HIObjectRef item = nullptr;
};

HIObjectClassRef gClass = nullptr;

// The path of an existing item; empty when it has none.
std::string PathOf(const FileSpec& file) {
    FSRef ref;
    UInt8 path[4096];
    // A path that does not fit the buffer makes FSRefMakePath fail, so it too comes back empty
    // rather than cut short.
    if (FileSpecToFSRef(file, ref) != noErr || FSRefMakePath(&ref, path, sizeof path) != noErr)
        return std::string();
    return reinterpret_cast<const char*>(path);
}

// The name without its extension, the extension as Launch Services finds it.
CFStringRef CopyLabel(const FileSpec& file) {
    const HFSUniStr255& name = file.name;
    UniCharCount start = kLSInvalidExtensionIndex;
    LSGetExtensionInfo(name.length, name.unicode, &start);
    // The index points at the extension's first character, so one less also drops the dot: for
    // "notes.txt" start is 6 and the label is the first 5 characters, "notes". With no extension
    // the index stays at the invalid value and the whole name is used.
    UniCharCount length = start == kLSInvalidExtensionIndex ? name.length : start - 1;
    return CFStringCreateWithCharacters(nullptr, name.unicode, CFIndex(length));
}

OSStatus Initialize(ScriptItem* data, EventRef event) {
    CFTypeRef config = nullptr;
    OSStatus err = GetEventParameter(event, kEventParamToolbarItemConfigData, typeCFTypeRef, nullptr,
                                     sizeof config, nullptr, &config);
    if (err != noErr)
        return err;
    if (config == nullptr || CFGetTypeID(config) != CFDataGetTypeID())
        return paramErr;
    auto bytes = static_cast<CFDataRef>(config);
    Handle alias = NewHandle(Size(CFDataGetLength(bytes)));
    if (alias == nullptr)
        return memFullErr;
    std::memcpy(*alias, CFDataGetBytePtr(bytes), size_t(CFDataGetLength(bytes)));
    // From here the record belongs to data, so the error returns below need not free it: the
    // destruct event does.
    data->alias = reinterpret_cast<AliasHandle>(alias);
    FileSpec file;
    Boolean changed = false;
    err = ResolveAliasRecord(nullptr, data->alias, file, changed);
    if (err != noErr)
        return err;
    FSRef ref;
    err = FileSpecToFSRef(file, ref);
    if (err != noErr)
        return err;
    auto item = reinterpret_cast<HIToolbarItemRef>(data->item);
    CFStringRef label = CopyLabel(file);
    HIToolbarItemSetLabel(item, label);
    SafeCFRelease(label);
    IconRef icon = nullptr;
    SInt16 iconLabel = 0;
    // The icon is optional: when none is found the item keeps its label and initialisation still
    // succeeds.
    if (GetIconRefFromFileInfo(&ref, 0, nullptr, kFSCatInfoNone, nullptr, kIconServicesNormalUsageFlag, &icon,
                               &iconLabel) == noErr) {
        HIToolbarItemSetIconRef(item, icon);
        ReleaseIconRef(icon);
    }
    return noErr;
}

// Resolves the alias afresh on each click instead of keeping a path, so a file moved or renamed
// since can still be found. Failures go to ReportFailure, as the handler answers noErr either way.
void PerformAction(ScriptItem* data) {
    FileSpec file;
    Boolean changed = false;
    OSStatus err =
        data->alias != nullptr ? ResolveAliasRecord(nullptr, data->alias, file, changed) : OSStatus(paramErr);
    if (err == noErr)
        err = RunScriptFile(file);
    if (err != noErr)
        ReportFailure("ScriptToolbarItemPerformAction", err);
}

OSStatus ScriptItemHandler(EventHandlerCallRef call, EventRef event, void* userData) {
    auto* data = static_cast<ScriptItem*>(userData);
    if (GetEventClass(event) == kEventClassHIObject) {
        switch (GetEventKind(event)) {
        case kEventHIObjectConstruct: {
            // There is no instance yet, so data is not used here. The new ScriptItem replaces the
            // HIObjectRef in the same event parameter, which is why the reference has to be read
            // out first.
            auto* made = new ScriptItem;
            made->item = GetEventParamHIObject(event, kEventParamHIObjectInstance);
            return SetEventParamVoidPtr(event, kEventParamHIObjectInstance, made);
        }
        case kEventHIObjectInitialize: {
            // The system toolbar item must initialise itself before Initialize sets a label and
            // icon on it.
            OSStatus err = CallNextEventHandler(call, event);
            return err == noErr ? Initialize(data, event) : err;
        }
        case kEventHIObjectDestruct:
            if (data->alias != nullptr)
                DisposeHandle(reinterpret_cast<Handle>(data->alias));
            delete data;
            return noErr;
        default:
            return eventNotHandledErr;
        }
    }
    if (GetEventClass(event) == kEventClassToolbarItem) {
        if (GetEventKind(event) == kEventToolbarItemGetPersistentData) {
            if (data->alias == nullptr)
                return eventNotHandledErr;
            auto handle = reinterpret_cast<Handle>(data->alias);
            // CFDataCreate copies the bytes, so the handle stays with the item and may move later
            // without harm to the data.
            CFDataRef bytes =
                CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*handle), GetHandleSize(handle));
            OSStatus err = SetEventParamCFType(event, kEventParamToolbarItemConfigData, bytes);
            SafeCFRelease(bytes);
            return err;
        }
        if (GetEventKind(event) == kEventToolbarItemPerformAction) {
            PerformAction(data);
            return noErr;
        }
    }
    return eventNotHandledErr;
}

} // namespace

OSStatus CreateScriptToolbarItem(CFTypeRef configData, HIToolbarItemRef& item) {
    EventRef init = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(), 0, &init);
    if (err != noErr)
        return err;
    CFStringRef identifier = CFSTR("com.tamvoro.vok.toolbar.script");
    err = SetEventParamCFString(init, kEventParamToolbarItemIdentifier, identifier);
    if (err == noErr)
        err = SetEventParamUInt32(init, kEventParamAttributes, kHIToolbarItemAllowDuplicates);
    // Without configuration data the parameter is left out, and Initialize then fails when it asks
    // for it.
    if (err == noErr && configData != nullptr)
        err = SetEventParamCFType(init, kEventParamToolbarItemConfigData, configData);
    HIObjectRef object = nullptr;
    if (err == noErr)
        err = HIObjectCreate(kScriptItemClass, init, &object);
    // Released on success and failure alike. The caller's item is written only on success.
    ReleaseEvent(init);
    if (err == noErr)
        item = reinterpret_cast<HIToolbarItemRef>(object);
    return err;
}

OSStatus CreateScriptToolbarItemFromDrag(DragRef drag, HIToolbarItemRef& item) {
    HFSFileSpecFlavor flavor{};
    OSStatus err = GetDragItemFileFlavor(drag, 1, flavor);
    if (err != noErr)
        return err;
    if (!IsScriptFile(flavor.fileSpec))
        return paramErr;
    AliasHandle alias = nullptr;
    err = NewAliasRecord(nullptr, flavor.fileSpec, alias);
    if (err != noErr)
        return err;
    auto handle = reinterpret_cast<Handle>(alias);
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*handle), GetHandleSize(handle));
    // The CFData holds its own copy of the record, so the handle can go before the result is even
    // checked.
    DisposeHandle(handle);
    if (bytes == nullptr)
        return memFullErr;
    err = CreateScriptToolbarItem(bytes, item);
    CFRelease(bytes);
    return err;
}

Boolean IsScriptFile(const FileSpec& file) {
    // stat follows symbolic links, so a link to a regular file passes and a link to a folder does
    // not.
    std::string path = PathOf(file);
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

OSStatus RunScriptFile(const FileSpec& file) {
    // The launch spec below only points at this reference, so it has to live until
    // LSOpenFromRefSpec returns.
    FSRef ref;
    OSStatus err = FileSpecToFSRef(file, ref);
    if (err != noErr)
        return err;
    std::string path = PathOf(file);
    // A program starts itself; any other file opens with the user's program
    // for it. Either runs on its own, reaped by the system, never waited for.
    LSLaunchFSRefSpec spec{};
    spec.launchFlags = kLSLaunchDefaults | kLSLaunchAsync;
    if (!path.empty() && access(path.c_str(), X_OK) == 0) {
        spec.appRef = &ref;
    } else {
        spec.numDocs = 1;
        spec.itemRefs = &ref;
    }
    return LSOpenFromRefSpec(&spec, nullptr);
}

OSStatus ScriptToolbarStartup(SInt32& component) {
    component = kScriptToolbarModuleCode;
    // A second start-up keeps the class already registered.
    if (gClass != nullptr)
        return noErr;
    // Only events listed here reach ScriptItemHandler, so a new case there needs an entry here as
    // well.
    static const EventTypeSpec kEvents[] = {
        {kEventClassHIObject, kEventHIObjectConstruct},
        {kEventClassHIObject, kEventHIObjectInitialize},
        {kEventClassHIObject, kEventHIObjectDestruct},
        {kEventClassToolbarItem, kEventToolbarItemGetPersistentData},
        {kEventClassToolbarItem, kEventToolbarItemPerformAction},
    };
    return HIObjectRegisterSubclass(kScriptItemClass, CFSTR("com.apple.hitoolbaritem"), 0, ScriptItemHandler,
                                    std::size(kEvents), kEvents, nullptr, &gClass);
}

void RegisterScriptToolbarStartup() {
    RegisterStartupShutdown(ScriptToolbarStartup, nullptr);
}
