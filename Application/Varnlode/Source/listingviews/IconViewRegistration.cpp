// The icon style's module: its class, its creator in the browser's hook for
// 'Icon', its start-up and shut-down, and the initialisation event that
// carries the browser (shared with the column style).
#include "listingviews/IconView.h"

#include "core/StartupRegistry.h"

#include <new>

namespace {

bool gIconUnitInitialized = false;
HIObjectClassRef gIconViewClass = nullptr;

// Gives out the new view under its MyHIViewBase type. The nothrow form yields null when memory
// runs out, which becomes memFullErr and leaves object untouched.
OSStatus NewIconViewInstance(MyHIViewBase*& object) {
    auto* made = new (std::nothrow) IconView;
    if (made == nullptr)
        return memFullErr;
    object = made;
    return noErr;
}

} // namespace

void InitIconViewUnit() {
    if (gIconUnitInitialized)
        return;
    gIconUnitInitialized = true;
}

// Only fills the creator hook and books the start-up routine. The class that CreateIconView asks
// HIObjectCreate for is registered when IconViewStartup runs.
void RegisterIconViewCreator() {
    InitIconViewUnit();
    IconViewCreator = CreateIconView;
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(IconViewStartup, IconViewShutdown);
}

OSStatus IconViewStartup(SInt32& component) {
    component = kIconViewModuleCode;
    return RegisterHIViewSubclass(kIconViewClassID, CFSTR("com.apple.hiview"), NewIconViewInstance,
                                  gIconViewClass);
}

void IconViewShutdown() {
    UnregisterHIObjectClass(gIconViewClass);
}

// The caller owns the event, and must release it, only on noErr; after a failure event keeps its
// old value.
OSStatus CreateViewInitEvent(EventParamName name, void* value, EventRef& event) {
    EventRef made = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(), 0, &made);
    if (err != noErr)
        return err;
    // The parameter carries the pointer itself, hence its own size and address, not a copy of the
    // object.
    err = SetEventParameter(made, name, typeVoidPtr, sizeof value, &value);
    if (err != noErr) {
        ReleaseEvent(made);
        return err;
    }
    event = made;
    return noErr;
}

OSStatus CreateIconView(MyDataBrowser* browser, MyDataBrowserImplementation*& view) {
    EventRef event = nullptr;
    OSStatus err = CreateViewInitEvent(kBrowserParam, browser, event);
    if (err != noErr)
        return err;
    HIObjectRef object = nullptr;
    err = HIObjectCreate(kIconViewClassID, event, &object);
    // Released before err is looked at, so success and failure both give the reference back.
    ReleaseEvent(event);
    if (err != noErr)
        return err;
    // The void pointer goes back through MyHIViewBase, the type NewIconViewInstance gave out,
    // before the step down to IconView.
    auto* made =
        static_cast<IconView*>(static_cast<MyHIViewBase*>(HIObjectDynamicCast(object, kIconViewClassID)));
    if (made == nullptr) {
        CFRelease(object);
        return paramErr;
    }
    view = made;
    return noErr;
}
