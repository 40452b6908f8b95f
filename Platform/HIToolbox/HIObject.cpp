// HIObject classes, object creation by class id, casts and the live-object
// registry that keeps stale references from being followed.
#include "HIToolbox/HIToolboxInternal.h"

#include "CarbonCore/Processes.h"
#include "HIToolbox/MacWindows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>

#include <stdio.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Guards both the live-object map and the serial counter; the functions below hold it for the
// whole lookup or change.
std::mutex gLiveLock;
// Maps the address of each living object to its serial. The map is allocated once and not freed,
// so objects that end during static destruction can still unregister.
std::unordered_map<const void*, UInt64>& Live() {
    static auto* live = new std::unordered_map<const void*, UInt64>;
    return *live;
}
// Serials start at 1 and go up by one for each registration, so 0 can stand for no object.
UInt64 gNextSerial = 1;

std::string Utf8(CFStringRef s) {
    return s == nullptr ? std::string() : StringToUTF8(s);
}

// The class table, keyed by class id and filled with the system classes on first use. Classes are
// held by unique_ptr so their addresses stay put when the table grows: class references, base
// links and objects keep plain pointers to them.
std::unordered_map<std::string, std::unique_ptr<HIClass>>& Classes() {
    static auto* classes = [] {
        auto* m = new std::unordered_map<std::string, std::unique_ptr<HIClass>>;
        struct System {
            const char* id;
            SystemControlKind kind;
        };
        static const System systems[] = {
            {"com.apple.hiview", kSystemPlainView},
            {"com.apple.HIPushButton", kSystemPushButton},
            {"com.apple.HICheckBox", kSystemCheckBox},
            {"com.apple.HIRadioButton", kSystemRadioButton},
            {"com.apple.HIPopupButton", kSystemPopupButton},
            {"com.apple.HITextField", kSystemEditText},
            {"com.apple.HIStaticText", kSystemStaticText},
            {"com.apple.HIImageView", kSystemImage},
            {"com.apple.HIScrollView", kSystemScrollView},
            {"com.apple.HITabbedView", kSystemTabs},
            {"com.apple.HIDisclosureButton", kSystemDisclosure},
            {"com.apple.HIProgressBar", kSystemProgressBar},
            {"com.apple.HIGroupBox", kSystemGroupBox},
            {"com.apple.HIScrollBar", kSystemScrollBar},
            {"com.apple.HISeparator", kSystemSeparator},
        };
        for (const System& s : systems) {
            // A system class has neither a handler nor a base. The missing handler is how the rest
            // of the code tells it from a registered class.
            auto cls = std::make_unique<HIClass>();
            cls->id = s.id;
            cls->systemKind = s.kind;
            (*m)[s.id] = std::move(cls);
        }
        auto item = std::make_unique<HIClass>();
        item->id = "com.apple.hitoolbaritem";
        item->toolbarItemClass = true;
        (*m)[item->id] = std::move(item);
        return m;
    }();
    return *classes;
}

} // namespace

UInt64 RegisterLiveObject(const void* object) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    UInt64 serial = gNextSerial++;
    Live()[object] = serial;
    return serial;
}

void ForgetLiveObject(const void* object) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    Live().erase(object);
}

// Looks up the address without reading through it, so a pointer to freed memory can be passed.
bool LiveObject(const void* object) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    return Live().count(object) != 0;
}

// Tells an object from a later one at the same address. If an object with serial 5 dies and a new
// one with serial 9 takes its address, a holder that remembers 5 gets false, where LiveObject
// would say true.
bool LiveObjectSerial(const void* object, UInt64 serial) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    auto it = Live().find(object);
    return it != Live().end() && it->second == serial;
}

namespace {

// The application target hears when the program becomes the active one of
// the desktop and when it stops being it.
// Which process is in front is the desktop's to say: this one while one of
// its windows is active, another (whose number the desktop keeps to itself)
// otherwise. Bringing this process forward raises and activates its front
// window; no other process can be brought forward from here.
OSErr QtFrontProcess(ProcessSerialNumber* psn) {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return procNotFound;
    return GetCurrentProcess(psn);
}

OSErr QtSetFrontProcess(const ProcessSerialNumber* psn) {
    ProcessSerialNumber self{};
    Boolean same = false;
    // Any process but this one is refused with unimpErr.
    if (GetCurrentProcess(&self) != noErr || SameProcess(psn, &self, &same) != noErr || !same)
        return unimpErr;
    // With no window to raise there is nothing to do, and that counts as success.
    WindowRef front = FrontNonFloatingWindow();
    if (front == nullptr)
        return noErr;
    SelectWindow(front);
    return noErr;
}

// Runs on each EnsureGuiApplication call that finds or makes a QApplication, so the static flag
// keeps the signal from being connected twice and each change from being announced twice.
void InstallActivationEvents() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    SetFrontProcessProcs(QtFrontProcess, QtSetFrontProcess);
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
        // Qt reports several states, of which one counts as active here. Inactive to active sends
        // activated, active to inactive sends deactivated, and inactive to hidden sends nothing,
        // because both read as not active.
        static bool wasActive = false;
        const bool active = state == Qt::ApplicationActive;
        if (active == wasActive)
            return;
        wasActive = active;
        EventRef event = nullptr;
        if (CreateEvent(nullptr, kEventClassApplication, active ? kEventAppActivated : kEventAppDeactivated,
                        GetCurrentEventTime(), 0, &event) != noErr)
            return;
        SendEventToEventTarget(event, GetApplicationEventTarget());
        ReleaseEvent(event);
    });
}

} // namespace

// Finds or makes the QApplication and then installs the beeper, accessibility and activation
// hooks. An application that already existed gets the same hooks, so it does not matter who made
// it.
bool EnsureGuiApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // A plain core application, made by the loop of a program without a
        // display, can never have widgets.
        if (qobject_cast<QApplication*>(app) == nullptr)
            return false;
        InstallQtBeeper();
        InstallAccessibility();
        InstallActivationEvents();
        return true;
    }
    // Qt ends the program when it finds no display to connect to.
    if (!DisplayNamed())
        return false;
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "Varnlode";
    static char* argv[] = {name, nullptr};
    // The pointer is not stored: Qt gives the application back through
    // QCoreApplication::instance(), which the first branch uses on later calls.
    new QApplication(argc, argv);
    // The user's language sets which way the windows read: right to left
    // for Hebrew or Arabic, as the desktops lay out their own programs.
    QGuiApplication::setLayoutDirection(QLocale::system().textDirection());
    InstallQtBeeper();
    InstallAccessibility();
    InstallActivationEvents();
    return true;
}

namespace {
// The main loop, which lives in the GUI-free Carbon Event Manager, makes its
// application through this library from the moment it is loaded.
const bool gGuiApplicationHookInstalled = (InstallGuiApplicationHook(&EnsureGuiApplication), true);
} // namespace

bool GuiAvailable() {
    if (EnsureGuiApplication())
        return true;
    // The message is printed once per run, however many calls fail for want of a display.
    static bool told = false;
    if (!told) {
        told = true;
        fprintf(stderr, "Varnlode: no display to show windows on (DISPLAY, WAYLAND_DISPLAY and "
                        "QT_QPA_PLATFORM are unset)\n");
    }
    return false;
}

// The target exists before the object is registered, so an object found in the registry has one.
OpaqueHIObjectRef::OpaqueHIObjectRef(CFTypeID type) : CFObject(type) {
    target = NewEventTarget();
    serial = RegisterLiveObject(this);
}

// By the time this base destructor runs the derived part is gone, so derived types call Destruct
// in their own destructors and the call here then does nothing. The target goes last, since
// Destruct still removes handlers from it.
OpaqueHIObjectRef::~OpaqueHIObjectRef() {
    Destruct();
    ForgetLiveObject(this);
    DisposeEventTarget(target);
}

// Sends destruct to the classes from the most derived to the base-most, the reverse of
// construction, then removes their handlers and lowers their instance counts.
void OpaqueHIObjectRef::Destruct() {
    if (destructed)
        return;
    // Set before any handler runs: casts and validity checks made from a destruct handler are
    // refused, and a second call returns at once.
    destructed = true;
    for (auto it = instances.rbegin(); it != instances.rend(); ++it) {
        if (it->cls->proc != nullptr) {
            EventRef event = nullptr;
            if (CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectDestruct, 0, 0, &event) == noErr) {
                // Straight to the class's handler: the other classes' handlers
                // must not see another class's destruct.
                it->cls->proc(nullptr, event, it->data);
                ReleaseEvent(event);
            }
        }
        if (it->handler != nullptr)
            RemoveEventHandler(it->handler);
        it->cls->instances--;
    }
    instances.clear();
}

// A nil id is looked up as an empty string, which registration refuses, so it finds nothing.
HIClass* FindHIClass(CFStringRef classID) {
    auto it = Classes().find(Utf8(classID));
    return it == Classes().end() ? nullptr : it->second.get();
}

// Finds the built-in class of a kind. The handler test matters because a class registered directly
// on a system class also has no base and shares its kind; the toolbar item class is left out
// because its kind has no meaning.
HIClass* SystemHIClass(SystemControlKind kind) {
    for (auto& [id, cls] : Classes())
        if (cls->base == nullptr && cls->proc == nullptr && !cls->toolbarItemClass && cls->systemKind == kind)
            return cls.get();
    return nullptr;
}

// Makes the id string on first request and keeps it in the table, so later calls return the same
// string without a new reference. kSystemSeparator must remain the highest kind, as it sizes the
// table.
CFStringRef SystemControlClassID(SystemControlKind kind) {
    static CFStringRef ids[kSystemSeparator + 1] = {};
    if (kind > kSystemSeparator)
        return nullptr;
    if (ids[kind] == nullptr) {
        HIClass* cls = SystemHIClass(kind);
        ids[kind] = cls != nullptr ? StringFromUTF8(cls->id) : nullptr;
    }
    return ids[kind];
}

// All checks come before the first change, so a refused registration leaves the class table and
// the base's subclass count as they were.
OSStatus HIObjectRegisterSubclass(CFStringRef classID, CFStringRef baseClassID, OptionBits,
                                  EventHandlerUPP constructProc, ItemCount numEvents,
                                  const EventTypeSpec* eventList, void* constructData,
                                  HIObjectClassRef* outClassRef) {
    if (outClassRef != nullptr)
        *outClassRef = nullptr;
    if (classID == nullptr || constructProc == nullptr || (numEvents > 0 && eventList == nullptr))
        return paramErr;
    std::string id = Utf8(classID);
    if (id.empty())
        return paramErr;
    if (Classes().count(id) != 0)
        return hiObjectClassExistsErr;
    // A nil base means the plain view class.
    HIClass* base = FindHIClass(baseClassID != nullptr ? baseClassID : CFSTR("com.apple.hiview"));
    if (base == nullptr)
        return hiObjectClassNotFoundErr;
    auto cls = std::make_unique<HIClass>();
    cls->id = id;
    // A system base is not linked, just its kind and item flag are copied. A class on
    // com.apple.HITextField gets a null base and kSystemEditText; a class built on that one links
    // to it and copies the same kind.
    cls->base = base->proc != nullptr ? base : nullptr;
    cls->systemKind = base->systemKind;
    cls->toolbarItemClass = base->toolbarItemClass;
    cls->proc = constructProc;
    cls->events.assign(eventList, eventList + numEvents);
    cls->constructData = constructData;
    if (cls->base != nullptr)
        cls->base->subclasses++;
    HIClass* made = cls.get();
    Classes()[id] = std::move(cls);
    if (outClassRef != nullptr)
        *outClassRef = reinterpret_cast<HIObjectClassRef>(made);
    return noErr;
}

// The reference is compared with the table's entries before it is read, so a class already
// unregistered gives paramErr. System classes have no handler and give paramErr too.
OSStatus HIObjectUnregisterClass(HIObjectClassRef classRef) {
    auto* cls = reinterpret_cast<HIClass*>(classRef);
    for (auto it = Classes().begin(); it != Classes().end(); ++it) {
        if (it->second.get() != cls || cls->proc == nullptr)
            continue;
        // Living objects and subclasses hold plain pointers to the class, so it cannot go before
        // them.
        if (cls->instances > 0)
            return hiObjectClassHasInstancesErr;
        if (cls->subclasses > 0)
            return hiObjectClassHasSubclassesErr;
        if (cls->base != nullptr)
            cls->base->subclasses--;
        Classes().erase(it);
        return noErr;
    }
    return paramErr;
}

namespace {

// The classes from the base-most registered one to `cls`.
std::vector<HIClass*> Lineage(HIClass* cls) {
    std::vector<HIClass*> chain;
    // The walk ends at the first class without a handler, so a system class has an empty lineage.
    // For B built on A built on a system class it gives A, B.
    for (HIClass* c = cls; c != nullptr && c->proc != nullptr; c = c->base)
        chain.insert(chain.begin(), c);
    return chain;
}

// The system's own initialisation: the end of every initialise chain.
OSStatus SystemInitialize(EventHandlerCallRef, EventRef, void*) {
    return noErr;
}

} // namespace

// Builds the system object, constructs each registered class in lineage order, sends initialise,
// and attaches a widget last. The out-pointer stays nil until everything has succeeded.
OSStatus HIObjectCreate(CFStringRef classID, EventRef initEvent, HIObjectRef* outObject) {
    if (outObject == nullptr)
        return paramErr;
    *outObject = nullptr;
    HIClass* cls = FindHIClass(classID);
    if (cls == nullptr)
        return hiObjectClassNotFoundErr;
    // Toolbar items are no views: they need no display to be made.
    HIObjectRef object = nullptr;
    // Stays nil for a toolbar item, which is how the last step knows not to attach a widget.
    ControlRef control = nullptr;
    if (cls->toolbarItemClass) {
        object = NewToolbarItemObject();
    } else {
        if (!GuiAvailable())
            return unimpErr;
        control = NewSystemControl(cls->systemKind, false, false);
        object = control;
    }
    if (object == nullptr)
        return memFullErr;
    // Null marks an object of a plain system class; HIObjectCopyClassID then works the id out from
    // the object's type.
    object->cls = cls->proc != nullptr ? cls : nullptr;

    // The system class's part of initialisation is the last handler.
    static const EventTypeSpec initSpec = {kEventClassHIObject, kEventHIObjectInitialize};
    EventHandlerRef systemInit = nullptr;
    // Installed before the class handlers because newer handlers run first. This one is reached
    // when every class has passed the event on.
    InstallEventHandler(object->target, cls->toolbarItemClass ? InitializeToolbarItem : SystemInitialize, 1,
                        &initSpec, object, &systemInit);

    OSStatus err = noErr;
    for (HIClass* c : Lineage(cls)) {
        EventRef construct = nullptr;
        err = CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectConstruct, 0, 0, &construct);
        if (err != noErr)
            break;
        HIObjectRef self = object;
        // The construct event carries the object in and the instance data out under the same
        // parameter name; the two types tell them apart.
        SetEventParameter(construct, kEventParamHIObjectInstance, typeHIObjectRef, sizeof self, &self);
        err = c->proc(nullptr, construct, c->constructData);
        void* data = nullptr;
        // A handler that succeeds without answering instance data leaves it nil, and construction
        // goes on.
        if (err == noErr && GetEventParameter(construct, kEventParamHIObjectInstance, typeVoidPtr, nullptr,
                                              sizeof data, nullptr, &data) != noErr)
            data = nullptr;
        ReleaseEvent(construct);
        if (err != noErr)
            break;
        // Counted and recorded after the construct succeeded, so a class that failed to construct
        // gets no destruct and its count stays balanced.
        c->instances++;
        OpaqueHIObjectRef::Instance instance{c, data, nullptr};
        std::vector<EventTypeSpec> types = c->events;
        // Initialise is added for every class, so a class receives it without listing it in its
        // own events.
        types.push_back(initSpec);
        InstallEventHandler(object->target, c->proc, types.size(), types.data(), data, &instance.handler);
        object->instances.push_back(instance);
    }
    if (err == noErr) {
        EventRef init = initEvent;
        if (init == nullptr)
            err = CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, 0, 0, &init);
        else
            RetainEvent(init);
        if (err == noErr) {
            err = SendEventToEventTargetWithOptions(init, object->target, kEventTargetDontPropagate);
            ReleaseEvent(init);
        }
    }
    // The system's part is needed for this one event, so it goes whether or not initialisation
    // succeeded.
    RemoveEventHandler(systemInit);
    if (err != noErr) {
        CFRelease(object); // destructs the classes constructed so far
        return err;
    }
    if (control != nullptr)
        AttachControlWidget(control);
    *outObject = object;
    return noErr;
}

// Nil can also mean that the class answered no instance data. Use HIObjectIsOfClass to tell that
// from an object of another class.
void* HIObjectDynamicCast(HIObjectRef object, CFStringRef classID) {
    if (object == nullptr || !LiveObject(object) || object->destructed)
        return nullptr;
    std::string id = Utf8(classID);
    for (const auto& inst : object->instances)
        if (inst.cls->id == id)
            return inst.data;
    return nullptr;
}

Boolean HIObjectIsOfClass(HIObjectRef object, CFStringRef classID) {
    if (object == nullptr || !LiveObject(object) || object->destructed)
        return false;
    std::string id = Utf8(classID);
    for (const auto& inst : object->instances)
        if (inst.cls->id == id)
            return true;
    // An object of a registered class also belongs to the system class it was built on: a subclass
    // of the text field answers true for com.apple.HITextField.
    if (object->typeID == kCFTypeIDHIView) {
        HIClass* system = SystemHIClass(static_cast<ControlRef>(object)->kind);
        return system != nullptr && system->id == id;
    }
    if (object->typeID == kCFTypeIDToolbarItem)
        return id == "com.apple.hitoolbaritem";
    return false;
}

// Unlike the casts, this still answers while the object is being destructed, because it tests the
// registry and not the destructed flag.
CFStringRef HIObjectCopyClassID(HIObjectRef object) {
    if (object == nullptr || !LiveObject(object))
        return nullptr;
    if (object->cls != nullptr)
        return StringFromUTF8(object->cls->id);
    if (object->typeID == kCFTypeIDHIView)
        if (HIClass* system = SystemHIClass(static_cast<ControlRef>(object)->kind))
            return StringFromUTF8(system->id);
    if (object->typeID == kCFTypeIDWindow)
        return StringFromUTF8("com.apple.window");
    if (object->typeID == kCFTypeIDToolbarItem)
        return StringFromUTF8("com.apple.hitoolbaritem");
    return nullptr;
}

// The target belongs to the object and is disposed with it; no reference is given to the caller.
EventTargetRef HIObjectGetEventTarget(HIObjectRef object) {
    if (object == nullptr || !LiveObject(object) || object->destructed)
        return nullptr;
    return object->target;
}

Boolean HIObjectIsValid(HIObjectRef object) {
    return object != nullptr && LiveObject(object) && !object->destructed;
}
