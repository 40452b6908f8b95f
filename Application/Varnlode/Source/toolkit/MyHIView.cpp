/*
 * Registers HIToolbox view classes, creates their views and routes the views' Carbon events to C++
 * objects. Registration ties a class to a construct procedure. CreateMyHIView then makes a view,
 * and during that call MyHIObjectClassHandler builds the C++ object, links it to the HIView and
 * runs Initialize, which connects the object to the control's event target. From then on
 * HandleEvent unpacks each incoming event, calls one virtual hook and writes the replies back. The
 * accessors lower down act on the stored view reference, so they need a constructed object. Focus
 * and drag state is kept in the object between events.
 */
#include "toolkit/MyHIView.h"

#include "core/MyMemory.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"

#include <map>

namespace {

constexpr SInt32 kViewClassModule = -40;

// Null until ViewClassStartup has run. RegisterHIViewSubclass tests for that and otherwise
// registers the plain function.
EventHandlerUPP gClassHandlerUPP = nullptr;

// Handed to the toolbox as the user data of a class and read at each construct event, so it has to
// stay allocated for as long as the class is registered.
struct ClassBlock {
    MyHIViewConstructProc construct;
};

} // namespace

// The meaning of userData changes with the event kind. For construct it is the ClassBlock given at
// registration, because no object exists yet; for initialize and destruct it is the instance
// pointer that the construct branch stored in the event.
OSStatus MyHIObjectClassHandler(EventHandlerCallRef call, EventRef event, void* userData) {
    if (GetEventClass(event) != kEventClassHIObject)
        return eventNotHandledErr;
    switch (GetEventKind(event)) {
    case kEventHIObjectConstruct: {
        auto* block = static_cast<ClassBlock*>(userData);
        MyHIViewBase* object = nullptr;
        OSStatus err = block->construct(object);
        // An error here goes back to the toolbox before the event parameter is replaced, so no
        // instance pointer is handed over.
        if (err != noErr)
            return err;
        // The parameter holds the new HIObject on entry and has to be read before it is
        // overwritten below. The view is stored now because the initialize branch passes
        // object->view on to Initialize.
        object->view = reinterpret_cast<HIViewRef>(GetEventParamHIObject(event, kEventParamHIObjectInstance));
        void* data = object;
        // The same parameter carries the answer back, now as a typeVoidPtr. The toolbox keeps this
        // pointer and supplies it as userData for the later events of this object.
        SetEventParameter(event, kEventParamHIObjectInstance, typeVoidPtr, sizeof data, &data);
        return noErr;
    }
    case kEventHIObjectInitialize: {
        // The base class has to initialise its part first; Initialize then works on a view that is
        // already usable. If the base fails, the C++ hook is not called.
        OSStatus err = CallNextEventHandler(call, event);
        if (err != noErr)
            return err;
        auto* object = static_cast<MyHIViewBase*>(userData);
        return object->Initialize(object->view, event);
    }
    case kEventHIObjectDestruct:
        // The toolbox sends this when the last reference to the HIObject is gone, so nothing may
        // use the C++ object afterwards.
        static_cast<MyHIViewBase*>(userData)->Destroy();
        return noErr;
    default:
        return eventNotHandledErr;
    }
}

namespace {

// The constructor blocks of the classes registered here, freed when their
// class is unregistered.
std::map<HIObjectClassRef, ClassBlock*>& ClassBlocks() {
    // A static inside the function is built at the first call, so the map is ready however early a
    // class is registered.
    static std::map<HIObjectClassRef, ClassBlock*> blocks;
    return blocks;
}

// Run through the startup registry. It has to come before the first class registration if that
// class is to use the UPP.
OSStatus ViewClassStartup(SInt32& module) {
    module = kViewClassModule;
    gClassHandlerUPP = NewEventHandlerUPP(MyHIObjectClassHandler);
    return noErr;
}

} // namespace

// On success the caller owns classRef and gives it back through UnregisterHIObjectClass. On
// failure classRef is null and the error is returned, so the caller can test either one.
OSStatus RegisterHIViewSubclass(CFStringRef classID, CFStringRef baseClassID, MyHIViewConstructProc construct,
                                HIObjectClassRef& classRef) {
    // These three kinds are the ones MyHIObjectClassHandler answers. The count of 3 passed to
    // HIObjectRegisterSubclass must change with this table.
    static const EventTypeSpec kEvents[] = {{kEventClassHIObject, kEventHIObjectConstruct},
                                            {kEventClassHIObject, kEventHIObjectInitialize},
                                            {kEventClassHIObject, kEventHIObjectDestruct}};
    ClassBlock* block = nullptr;
    OSStatus err = MyNewPtr(sizeof(ClassBlock), block);
    if (err != noErr) {
        classRef = nullptr;
        return err;
    }
    // Filled in before registering, since the toolbox may construct objects of the class from the
    // moment it is registered.
    block->construct = construct;
    EventHandlerUPP upp = gClassHandlerUPP != nullptr ? gClassHandlerUPP : MyHIObjectClassHandler;
    err = HIObjectRegisterSubclass(classID, baseClassID, 0, upp, 3, kEvents, block, &classRef);
    if (err != noErr) {
        // The block is not in the map yet, so this is the one place that can free it when
        // registration fails.
        MyDisposePtr(block);
        classRef = nullptr;
        return err;
    }
    // Recorded only now because classRef, the key, has a usable value only after a successful
    // registration.
    ClassBlocks()[classRef] = block;
    return err;
}

void UnregisterHIObjectClass(HIObjectClassRef& classRef) {
    // The order matters: the block is freed only once the toolbox has given up the class, as a
    // live class would still read it at the next construct event.
    if (classRef != nullptr && HIObjectUnregisterClass(classRef) == noErr) {
        // The class's own block goes with it; a class that could not be
        // unregistered (objects of it still live) keeps its block.
        auto found = ClassBlocks().find(classRef);
        if (found != ClassBlocks().end()) {
            MyDisposePtr(found->second);
            ClassBlocks().erase(found);
        }
    }
    // Cleared whatever the outcome, so a second call with the same variable does nothing.
    classRef = nullptr;
}

// Takes the C++ object but releases the HIView, which controls the lifetime of both. If this was
// the last reference, the destruct event arrives during the CFRelease, so the caller must not use
// the pointer again.
void ReleaseMyHIView(MyHIViewBase* object) {
    if (object == nullptr)
        return;
    CFRelease(object->GetView());
}

// With full keyboard access on: current 0 and a request for the next part gives 10; current 10 and
// the same request gives 0, which lets the focus move on to another view; current 10 and a request
// for 10 keeps 10. With it off, the answer is 0 in each case.
ControlPartCode OnePartFocus(Boolean focusEverything, ControlPartCode current, ControlPartCode requested) {
    if (!focusEverything)
        return kControlNoPart;
    // Next and previous behave alike, because with a single part there is no direction to move in.
    if (requested == kControlFocusNextPart || requested == kControlFocusPrevPart)
        return current == kControlButtonPart ? kControlNoPart : kControlButtonPart;
    return requested == kControlButtonPart ? kControlButtonPart : kControlNoPart;
}

void RegisterHIViewClassHandlerStartup() {
    // No shutdown procedure is given, so the UPP made at start-up is kept until the program ends.
    RegisterStartupShutdown(ViewClassStartup, nullptr);
}

// The class must already be registered and must descend from a view class, since the new object is
// cast straight to HIViewRef. The view stays null on each error path.
OSStatus CreateMyHIView(CFStringRef classID, HIViewRef& view, void (*fill)(EventRef, void*), void* fillData) {
    view = nullptr;
    EventRef event = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(), 0, &event);
    if (err != noErr)
        return err;
    // Has to happen before HIObjectCreate, which delivers this very event to the initialize branch
    // of the class handler; parameters added here are what the object's Initialize can read.
    if (fill != nullptr)
        fill(event, fillData);
    HIObjectRef object = nullptr;
    err = HIObjectCreate(classID, event, &object);
    // Released on success and on failure alike, so an Initialize that needs a parameter later must
    // copy it.
    ReleaseEvent(event);
    if (err == noErr)
        view = reinterpret_cast<HIViewRef>(object);
    return err;
}

// MyHIViewBase

OSStatus MyHIViewBase::Initialize(HIViewRef theView, EventRef) {
    // Set before Init, because HandleEvent and the accessors depend on it. Init gets the control's
    // own event target, so the object hears events sent to this view.
    view = theView;
    Init(GetControlEventTarget(theView));
    return noErr;
}

OSStatus MyHIView::Initialize(HIViewRef theView, EventRef event) {
    // The four drag events are not in this table; a view that accepts drops adds them with
    // SetDragTrackingEnabled.
    static const EventTypeSpec kStandard[] = {
        {kEventClassControl, kEventControlActivate},
        {kEventClassControl, kEventControlBoundsChanged},
        {kEventClassControl, kEventControlContextualMenuClick},
        {kEventClassControl, kEventControlClick},
        {kEventClassControl, kEventControlDeactivate},
        {kEventClassControl, kEventControlDraw},
        {kEventClassControl, kEventControlGetPartRegion},
        {kEventClassControl, kEventControlGetSizeConstraints},
        {kEventClassControl, kEventControlHiliteChanged},
        {kEventClassControl, kEventControlHit},
        {kEventClassControl, kEventControlHitTest},
        {kEventClassControl, kEventControlTrack},
        {kEventClassControl, kEventControlSetFocusPart},
        {kEventClassControl, kEventControlGetFocusPart},
        {kEventClassControl, kEventControlOwningWindowChanged},
        {kEventClassMouse, kEventMouseScroll},
        {kEventClassMouse, kEventMouseWheelMoved},
        {kEventClassControl, kEventControlSetData},
        {kEventClassControl, kEventControlGetData},
        {kEventClassControl, kEventControlGetClickActivation},
        {kEventClassControl, kEventControlGetOptimalBounds},
        {kEventClassControl, kEventControlTrackingAreaEntered},
        {kEventClassControl, kEventControlTrackingAreaExited},
        {kEventClassControl, kEventControlVisibilityChanged},
        {kEventClassMouse, kEventMouseEntered},
        {kEventClassMouse, kEventMouseExited},
        {kEventClassControl, kEventControlSetCursor},
    };
    // Comes first because it gives Init the event target; the event types are added only if that
    // worked.
    OSStatus err = MyHIViewBase::Initialize(theView, event);
    if (err == noErr) {
        focusPart = 0;
        // The count is taken from the table, so an entry can be added there without a second
        // change.
        AddEventTypes(std::size(kStandard), kStandard);
    }
    return err;
}

namespace {

// A null source view tells HIViewConvertPoint that the point is in window coordinates. The point
// is passed by value, so the caller's copy is unchanged.
HIPoint WindowToView(HIPoint p, HIViewRef view) {
    HIViewConvertPoint(&p, nullptr, view);
    return p;
}

} // namespace

OSStatus MyHIViewBase::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Stays like this for unknown kinds and for branches that break early, which sends the event
    // on to MyCarbonEventTarget at the end.
    OSStatus result = eventNotHandledErr;
    UInt32 eventClass = GetEventClass(event);
    UInt32 kind = GetEventKind(event);
    if (eventClass == kEventClassControl) {
        switch (kind) {
        case kEventControlHit:
            result = Hit(GetEventParamPartCode(event, kEventParamControlPart),
                         GetEventParamUInt32(event, kEventParamKeyModifiers));
            break;
        case kEventControlHitTest: {
            ControlPartCode part = 0;
            result = HitTest(GetEventParamHIPoint(event, kEventParamMouseLocation), part);
            if (result == noErr)
                SetEventParamPartCode(event, kEventParamControlPart, part);
            break;
        }
        case kEventControlDraw: {
            CGContextRef context = GetEventParamCGContext(event, kEventParamCGContextRef);
            // Without a context there is nothing to draw into, so the Draw hook is skipped and the
            // event passes on.
            if (context == nullptr)
                break;
            HIShapeRef shape = nullptr;
            if (GetEventParameter(event, kEventParamShape, typeHIShapeRef, nullptr, sizeof shape, nullptr,
                                  &shape) == noErr &&
                shape != nullptr) {
                // The event owns this shape. Taking a reference makes both branches hold one of
                // their own, so the single release after Draw is right for either.
                CFRetain(shape);
            } else {
                // No update shape came with the event, so the whole bounds are drawn.
                HIRect bounds;
                GetBounds(bounds);
                shape = HIShapeCreateWithRect(&bounds);
            }
            result = Draw(shape, context);
            if (shape != nullptr)
                CFRelease(shape);
            break;
        }
        case kEventControlSetFocusPart: {
            ControlPartCode requested = GetEventParamPartCode(event, kEventParamControlPart);
            // Starts as the requested part, so a hook that answers noErr without touching newPart
            // accepts the request as it stands. OnePartFocus shows how a hook may choose another
            // part.
            ControlPartCode newPart = requested;
            result = SetFocusPart(GetEventParamBoolean(event, kEventParamControlFocusEverything), focusPart,
                                  requested, newPart);
            if (result == noErr) {
                // Remembered so that the next request can be judged against it and the default
                // GetFocusPart can report it.
                focusPart = newPart;
                SetEventParamPartCode(event, kEventParamControlPart, newPart);
            }
            break;
        }
        case kEventControlGetFocusPart: {
            ControlPartCode part = 0;
            result = GetFocusPart(part);
            if (result == noErr)
                SetEventParamPartCode(event, kEventParamControlPart, part);
            break;
        }
        case kEventControlActivate:
            result = Activate();
            break;
        case kEventControlDeactivate:
            result = Deactivate();
            break;
        case kEventControlSetCursor:
            result = SetCursor(GetEventParamHIPoint(event, kEventParamMouseLocation),
                               GetEventParamUInt32(event, kEventParamKeyModifiers));
            break;
        case kEventControlContextualMenuClick:
            result = ContextualMenuClick(GetEventParamHIPoint(event, kEventParamMouseLocation));
            break;
        case kEventControlClick:
            // This point is read in window coordinates and converted; the other control events
            // here hand on their mouse location as it was read.
            result = Click(WindowToView(GetEventParamHIPoint(event, kEventParamWindowMouseLocation), view),
                           GetEventParamUInt32(event, kEventParamKeyModifiers),
                           GetEventParamMouseButton(event, kEventParamMouseButton),
                           GetEventParamUInt32(event, kEventParamClickCount));
            break;
        case kEventControlGetClickActivation: {
            ClickActivationResult activation = 0;
            result = GetClickActivation(GetEventParamHIPoint(event, kEventParamMouseLocation),
                                        GetEventParamUInt32(event, kEventParamKeyModifiers), activation);
            if (result == noErr)
                SetEventParamClickActivation(event, kEventParamClickActivation, activation);
            break;
        }
        case kEventControlDragEnter:
            // The answer is kept for the rest of the drag. While it is false, the within, leave
            // and receive branches leave their events unhandled, so a refused drag does not reach
            // the hooks.
            dragAccepted = DragEnter(GetEventParamDragRef(event, kEventParamDragRef));
            if (dragAccepted) {
                SetEventParamBoolean(event, kEventParamControlWouldAcceptDrop, true);
                result = noErr;
            }
            break;
        case kEventControlDragWithin:
            if (dragAccepted) {
                DragWithin(GetEventParamDragRef(event, kEventParamDragRef));
                result = noErr;
            }
            break;
        case kEventControlDragLeave:
            if (dragAccepted) {
                DragLeave(GetEventParamDragRef(event, kEventParamDragRef));
                // Cleared after the hook, so further drag events are ignored until a new enter is
                // accepted.
                dragAccepted = false;
                result = noErr;
            }
            break;
        case kEventControlDragReceive:
            if (dragAccepted) {
                DragReceive(GetEventParamDragRef(event, kEventParamDragRef));
                result = noErr;
            }
            break;
        case kEventControlTrackingAreaEntered:
            result = TrackingAreaEntered(GetEventParamTrackingArea(event, kEventParamHIViewTrackingArea),
                                         GetEventParamHIPoint(event, kEventParamMouseLocation));
            break;
        case kEventControlTrackingAreaExited:
            result = TrackingAreaExited(GetEventParamTrackingArea(event, kEventParamHIViewTrackingArea),
                                        GetEventParamHIPoint(event, kEventParamMouseLocation));
            break;
        case kEventControlTrack: {
            ControlPartCode part = 0;
            result = Track(GetEventParamHIPoint(event, kEventParamMouseLocation),
                           GetEventParamUInt32(event, kEventParamKeyModifiers),
                           GetEventParamActionProc(event, kEventParamControlAction), part);
            if (result == noErr)
                SetEventParamPartCode(event, kEventParamControlPart, part);
            break;
        }
        case kEventControlGetPartRegion:
            result = GetPartRegion(GetEventParamPartCode(event, kEventParamControlPart),
                                   GetEventParamRegion(event, kEventParamControlRegion));
            break;
        case kEventControlSetData:
            result = SetData(GetEventParamPartCode(event, kEventParamControlPart),
                             GetEventParamEnum(event, kEventParamControlDataTag),
                             GetEventParamPtr(event, kEventParamControlDataBuffer),
                             GetEventParamSInt32(event, kEventParamControlDataBufferSize));
            break;
        case kEventControlGetData: {
            // Goes in as the size given by the event and comes back as whatever the hook left in
            // it; it is written to the event only on noErr.
            SInt32 size = GetEventParamSInt32(event, kEventParamControlDataBufferSize);
            result = GetData(GetEventParamPartCode(event, kEventParamControlPart),
                             GetEventParamEnum(event, kEventParamControlDataTag),
                             GetEventParamPtr(event, kEventParamControlDataBuffer), size);
            if (result == noErr)
                SetEventParamSInt32(event, kEventParamControlDataBufferSize, size);
            break;
        }
        case kEventControlGetSizeConstraints: {
            // Both sizes are sent back on noErr, so a hook that sets just one of them reports 0 by
            // 0 for the other.
            HISize minimum{0, 0}, maximum{0, 0};
            result = GetSizeConstraints(minimum, maximum);
            if (result == noErr) {
                SetEventParamHISize(event, kEventParamMinimumSize, minimum);
                SetEventParamHISize(event, kEventParamMaximumSize, maximum);
            }
            break;
        }
        case kEventControlBoundsChanged: {
            HIRect previous, current;
            GetEventParamHIRect(event, kEventParamPreviousBounds, previous);
            GetEventParamHIRect(event, kEventParamCurrentBounds, current);
            result = BoundsChanged(GetEventParamAttributes(event), previous, current);
            break;
        }
        case kEventControlVisibilityChanged:
            result = VisibilityChanged();
            break;
        case kEventControlOwningWindowChanged:
            result =
                OwningWindowChanged(GetEventParamWindowRef(event, kEventParamControlOriginalOwningWindow),
                                    GetEventParamWindowRef(event, kEventParamControlCurrentOwningWindow));
            break;
        case kEventControlHiliteChanged:
            result = HiliteChanged(GetEventParamPartCode(event, kEventParamControlPreviousPart),
                                   GetEventParamPartCode(event, kEventParamControlCurrentPart));
            break;
        case kEventControlGetOptimalBounds: {
            HISize size{0, 0};
            result = GetOptimalBounds(size);
            // The hook chooses only a size; the reply needs a rectangle, so it is placed at the
            // origin.
            if (result == noErr)
                SetEventParamHIRect(event, kEventParamControlOptimalBounds, HIRect{{0, 0}, size});
            break;
        }
        default:
            break;
        }
    } else if (eventClass == kEventClassMouse) {
        switch (kind) {
        case kEventMouseEntered:
            // Older mouse tracking regions end in the same hooks as HIView tracking areas. The two
            // reference types differ, which is why the hooks take a void pointer, and an override
            // must know which kind it installed.
            result = TrackingAreaEntered(
                GetEventParamMouseTrackingRef(event, kEventParamMouseTrackingRef),
                WindowToView(GetEventParamHIPoint(event, kEventParamWindowMouseLocation), view));
            break;
        case kEventMouseExited:
            result = TrackingAreaExited(
                GetEventParamMouseTrackingRef(event, kEventParamMouseTrackingRef),
                WindowToView(GetEventParamHIPoint(event, kEventParamWindowMouseLocation), view));
            break;
        case kEventMouseWheelMoved: {
            HIPoint point = GetEventParamHIPoint(event, kEventParamMouseLocation);
            // Wheel events carry a global position, while the hook expects view coordinates.
            GlobalToViewPoint(point, view);
            // Each event covers one axis. A delta of -3 on the vertical axis becomes
            // MouseWheelMoved(point, 0, -60); on the horizontal axis it becomes
            // MouseWheelMoved(point, -60, 0).
            SInt32 delta = GetEventParamSInt32(event, kEventParamMouseWheelDelta);
            // A wheel step scrolls 20 points.
            if (GetEventParamWheelAxis(event, kEventParamMouseWheelAxis) == kEventMouseWheelAxisX)
                result = MouseWheelMoved(point, 20 * delta, 0);
            else
                result = MouseWheelMoved(point, 0, 20 * delta);
            break;
        }
        // Smooth scrolling reports both axes in one event, and its deltas are passed on without
        // the factor of 20 used for wheel steps.
        case kEventMouseScroll: {
            HIPoint point = GetEventParamHIPoint(event, kEventParamMouseLocation);
            GlobalToViewPoint(point, view);
            result =
                MouseWheelMoved(point, GetEventParamSInt32(event, kEventParamMouseWheelSmoothHorizontalDelta),
                                GetEventParamSInt32(event, kEventParamMouseWheelSmoothVerticalDelta));
            break;
        }
        default:
            break;
        }
    }
    // Any other result, errors included, ends the handling here. Only eventNotHandledErr goes on
    // to the base class.
    if (result != eventNotHandledErr)
        return result;
    return MyCarbonEventTarget::HandleEvent(call, event);
}

// The default hooks mostly decline like this one. An override that wants the usual behaviour to
// follow its own work must return eventNotHandledErr too.
OSStatus MyHIViewBase::Activate() {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::Click(HIPoint, UInt32, UInt16, UInt32) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::ContextualMenuClick(HIPoint) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::Deactivate() {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::Draw(HIShapeRef, CGContextRef) {
    return eventNotHandledErr;
}
// The rectangles are local copies in HandleEvent and are not written back, so changing them does
// not alter the view's bounds.
OSStatus MyHIViewBase::BoundsChanged(UInt32, HIRect&, HIRect&) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::GetClickActivation(HIPoint, UInt32, ClickActivationResult&) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::GetData(ControlPartCode, OSType, void*, SInt32&) {
    return eventNotHandledErr;
}
// Unlike most defaults this one answers, with the part last accepted by a SetFocusPart hook, or 0
// if there was none.
OSStatus MyHIViewBase::GetFocusPart(ControlPartCode& part) {
    part = focusPart;
    return noErr;
}
OSStatus MyHIViewBase::GetOptimalBounds(HISize&) {
    return eventNotHandledErr;
}
// Reports the full bounds as both structure and content. Other parts are declined, so a view with
// smaller or shaped parts overrides this. The region belongs to the caller and is filled in place.
OSStatus MyHIViewBase::GetPartRegion(ControlPartCode part, RgnHandle region) {
    if (part != kControlStructureMetaPart && part != kControlContentMetaPart)
        return eventNotHandledErr;
    HIRect bounds;
    GetBounds(bounds);
    HIShapeRef shape = HIShapeCreateWithRect(&bounds);
    if (shape == nullptr)
        return memFullErr;
    OSStatus err = HIShapeGetAsQDRgn(shape, region);
    CFRelease(shape);
    return err;
}
OSStatus MyHIViewBase::GetSizeConstraints(HISize&, HISize&) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::HiliteChanged(ControlPartCode, ControlPartCode) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::Hit(ControlPartCode, UInt32) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::HitTest(HIPoint, ControlPartCode&) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::MouseWheelMoved(HIPoint, SInt32, SInt32) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::OwningWindowChanged(WindowRef, WindowRef) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::SetCursor(HIPoint, UInt32) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::SetData(ControlPartCode, OSType, void*, SInt32) {
    return eventNotHandledErr;
}
// Declining leaves focusPart unchanged. The first three parameters are in the order OnePartFocus
// takes them, so a view with one focusable part can set newPart from its result.
OSStatus MyHIViewBase::SetFocusPart(Boolean, ControlPartCode, ControlPartCode, ControlPartCode&) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::Track(HIPoint, UInt32, ControlActionUPP, ControlPartCode&) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::TrackingAreaEntered(void*, HIPoint) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::TrackingAreaExited(void*, HIPoint) {
    return eventNotHandledErr;
}
OSStatus MyHIViewBase::VisibilityChanged() {
    return eventNotHandledErr;
}

HIViewFeatures MyHIViewBase::GetFeatures() {
    return HIViewGetFeatures(view);
}
OSStatus MyHIViewBase::ChangeFeatures(HIViewFeatures setThese, HIViewFeatures clearThese) {
    return HIViewChangeFeatures(view, setThese, clearThese);
}
OSStatus MyHIViewBase::GetBounds(HIRect& rect) {
    return HIViewGetBounds(view, &rect);
}
OSStatus MyHIViewBase::SetBoundsOrigin(CGFloat x, CGFloat y) {
    return HIViewSetBoundsOrigin(view, x, y);
}
OSStatus MyHIViewBase::GetFrame(HIRect& rect) {
    return HIViewGetFrame(view, &rect);
}
OSStatus MyHIViewBase::SetFrame(const HIRect& rect) {
    return HIViewSetFrame(view, &rect);
}
ControlActionUPP MyHIViewBase::GetAction() {
    return GetControlAction(view);
}
void MyHIViewBase::SetAction(ControlActionUPP action) {
    SetControlAction(view, action);
}
UInt32 MyHIViewBase::GetCommandID() {
    UInt32 command = 0;
    // Returns 0 on an error, so callers cannot tell a failed query from a command ID of 0.
    return GetControlCommandID(view, &command) == noErr ? command : 0;
}
void MyHIViewBase::SetCommandID(UInt32 command) {
    SetControlCommandID(view, command);
}
HIViewRef MyHIViewBase::GetView() {
    return view;
}
HIViewRef MyHIViewBase::GetSuperview() {
    return HIViewGetSuperview(view);
}
OSStatus MyHIViewBase::RemoveFromSuperview() {
    return HIViewRemoveFromSuperview(view);
}
WindowRef MyHIViewBase::GetWindow() {
    return HIViewGetWindow(view);
}
HIViewRef MyHIViewBase::GetRootView() {
    return HIViewGetRoot(GetWindow());
}
// The search covers this view and the views below it, not the whole window; start from the root
// view for that. Null means not found or an error.
HIViewRef MyHIViewBase::FindByID(OSType signature, SInt32 id) {
    HIViewRef found = nullptr;
    return HIViewFindByID(view, HIViewID{signature, id}, &found) == noErr ? found : nullptr;
}
ControlPartCode MyHIViewBase::GetHilite() {
    return GetControlHilite(view);
}
void MyHIViewBase::Hilite(ControlPartCode part) {
    HiliteControl(view, part);
}
Boolean MyHIViewBase::IsVisible() {
    return HIViewIsVisible(view);
}
// Tells whether the view's own visible flag is set, even if a parent is hidden. IsVisible also
// requires the parents to be visible.
Boolean MyHIViewBase::IsLatentlyVisible() {
    return HIViewIsLatentlyVisible(view);
}
OSStatus MyHIViewBase::SetVisible(Boolean visible) {
    return HIViewSetVisible(view, visible);
}
SInt32 MyHIViewBase::GetMinimum() {
    return GetControl32BitMinimum(view);
}
void MyHIViewBase::SetMinimum(SInt32 value) {
    SetControl32BitMinimum(view, value);
}
SInt32 MyHIViewBase::GetMaximum() {
    return GetControl32BitMaximum(view);
}
void MyHIViewBase::SetMaximum(SInt32 value) {
    SetControl32BitMaximum(view, value);
}
SInt32 MyHIViewBase::GetValue() {
    return GetControl32BitValue(view);
}
void MyHIViewBase::SetValue(SInt32 value) {
    SetControl32BitValue(view, value);
}
SInt32 MyHIViewBase::GetReference() {
    return GetControlReference(view);
}
void MyHIViewBase::SetReference(SInt32 value) {
    SetControlReference(view, value);
}
Boolean MyHIViewBase::IsActive() {
    return IsControlActive(view);
}
Boolean MyHIViewBase::IsEnabled() {
    return IsControlEnabled(view);
}
// Asks the toolbox instead of reading focusPart. An error counts as not focused.
Boolean MyHIViewBase::HasFocus() {
    ControlPartCode part = 0;
    return HIViewGetFocusPart(view, &part) == noErr && part != 0;
}
ControlPartCode MyHIViewBase::GetCurrentFocusPart() {
    ControlPartCode part = 0;
    return HIViewGetFocusPart(view, &part) == noErr ? part : 0;
}
// A view that listens for it gets this request back in HandleEvent as kEventControlSetFocusPart,
// where its SetFocusPart hook decides.
OSStatus MyHIViewBase::SetFocus(ControlPartCode part) {
    return SetKeyboardFocus(GetWindow(), view, part);
}
MouseTrackingResult MyHIViewBase::TrackMouseLocation(HIPoint& point) {
    // A negative timeout means waiting without limit.
    return TrackMouseLocationWithOptions(-1, point);
}
// Blocks until the mouse does something or the time runs out. On an error it returns
// kMouseTrackingUserCancelled and leaves the caller's point alone, so a tracking loop that stops
// on that result also ends on failures.
MouseTrackingResult MyHIViewBase::TrackMouseLocationWithOptions(SInt32 timeoutTicks, HIPoint& point) {
    MouseTrackingResult result = kMouseTrackingUserCancelled;
    HIPoint where{0, 0};
    // A tick is a sixtieth of a second, so 30 ticks give 0.5 seconds. Dividing by 60.0 keeps the
    // fraction, which an integer division would drop.
    EventTimeout timeout = timeoutTicks < 0 ? kEventDurationForever : timeoutTicks / 60.0;
    // The leading colons select the toolbox function; without them the name would mean this
    // method.
    if (::TrackMouseLocationWithOptions(GetWindow(), 0, timeout, &where, nullptr, &result) != noErr)
        return kMouseTrackingUserCancelled;
    // Whole points, as the window reports them, then into the view.
    where.x = CGFloat(SInt32(where.x));
    where.y = CGFloat(SInt32(where.y));
    // Must follow the rounding. The casts cut toward zero, so 12.7 becomes 12, and the view's own
    // offset is then applied to whole window points.
    HIViewConvertPoint(&where, nullptr, view);
    point = where;
    return result;
}
HIViewTrackingAreaRef MyHIViewBase::NewTrackingArea(const HIRect& rect, SInt32 id) {
    HIShapeRef shape = HIShapeCreateWithRect(&rect);
    if (shape == nullptr)
        return nullptr;
    HIViewTrackingAreaRef area = nullptr;
    // The id is widened with its sign, so -1 fills all 64 bits; GetTrackingAreaID keeps the low 32
    // bits and gets -1 back.
    OSStatus err = HIViewNewTrackingArea(view, shape, HIViewTrackingAreaID(SInt64(id)), &area);
    // Releases only the reference made here, whether or not the area was created.
    CFRelease(shape);
    return err == noErr ? area : nullptr;
}
// A null area or a shape that cannot be made leaves the tracking area as it was, and the caller is
// not told.
void MyHIViewBase::ChangeTrackingArea(HIViewTrackingAreaRef area, const HIRect& rect) {
    if (area == nullptr)
        return;
    HIShapeRef shape = HIShapeCreateWithRect(&rect);
    if (shape == nullptr)
        return;
    HIViewChangeTrackingArea(area, shape);
    CFRelease(shape);
}
// Returns 0 for a null area and for an error, so an area that must be recognised is better given a
// nonzero id.
SInt32 MyHIViewBase::GetTrackingAreaID(HIViewTrackingAreaRef area) {
    HIViewTrackingAreaID id = 0;
    if (area == nullptr || HIViewGetTrackingAreaID(area, &id) != noErr)
        return 0;
    return SInt32(UInt32(id & 0xFFFFFFFFu));
}
void MyHIViewBase::DisposeTrackingArea(HIViewTrackingAreaRef& area) {
    if (area != nullptr)
        HIViewDisposeTrackingArea(area);
    // Clearing the caller's variable makes a repeated call do nothing.
    area = nullptr;
}
// Call this after the base Initialize, since it needs the view and its event target. Both steps
// are needed: the types bring the drag events to HandleEvent, and the toolbox call makes the
// control take part in drag tracking.
void MyHIViewBase::SetDragTrackingEnabled() {
    static const EventTypeSpec kDrags[] = {{kEventClassControl, kEventControlDragEnter},
                                           {kEventClassControl, kEventControlDragWithin},
                                           {kEventClassControl, kEventControlDragLeave},
                                           {kEventClassControl, kEventControlDragReceive}};
    AddEventTypes(4, kDrags);
    SetControlDragTrackingEnabled(view, true);
}
// Refuses each drag, so the three empty hooks below are not reached until a subclass overrides
// this one and returns true.
Boolean MyHIViewBase::DragEnter(DragRef) {
    return false;
}
void MyHIViewBase::DragWithin(DragRef) {}
void MyHIViewBase::DragLeave(DragRef) {}
void MyHIViewBase::DragReceive(DragRef) {}
OSStatus MyHIViewBase::SetNeedsDisplay(Boolean needsDisplay) {
    return HIViewSetNeedsDisplay(view, needsDisplay);
}
// The rectangle is in the view's own coordinates. HIView takes shapes, so a temporary one is made
// and released again.
OSStatus MyHIViewBase::SetNeedsDisplayInRect(const HIRect& rect, Boolean needsDisplay) {
    HIShapeRef shape = HIShapeCreateWithRect(&rect);
    if (shape == nullptr)
        return noErr;
    OSStatus err = HIViewSetNeedsDisplayInShape(view, shape, needsDisplay);
    CFRelease(shape);
    return err;
}
OSStatus MyHIViewBase::SetNeedsDisplayInRegion(RgnHandle region, Boolean needsDisplay) {
    return HIViewSetNeedsDisplayInRegion(view, region, needsDisplay);
}
// A null rect scrolls the whole view.
OSStatus MyHIViewBase::ScrollRect(const HIRect* rect, CGFloat dx, CGFloat dy) {
    return HIViewScrollRect(view, rect, dx, dy);
}
// Pushes what has been drawn in the window to the screen now instead of at the next regular flush,
// which helps during loops that block the event loop, such as mouse tracking.
void MyHIViewBase::FlushWindow() {
    HIWindowFlush(GetWindow());
}
