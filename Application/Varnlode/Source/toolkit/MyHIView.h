// The base classes of every view of the program. Each view is an HIObject
// of a class registered at start-up; its object (a MyHIViewBase subclass) is
// the HIObject's instance data, made when the HIObject is constructed and
// ended by its destruct event. MyHIViewBase turns the view's control, mouse
// and drag events into virtual hooks with decoded parameters: a hook answers
// an OSStatus, eventNotHandledErr passing the event on (to the command
// dispatch of MyCarbonEventTarget, then to the system's own behaviour); a
// reply the event carries back is written only when the hook answers noErr.
// MyHIView, the base of the custom views, listens to the 27 standard event
// types; other subclasses add only the types they intercept.
//
// Plain view functions take an HIViewRef, find their object with
// HIObjectDynamicCast and the module's class id, and do nothing for views of
// other classes. Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIObject.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/MacWindows.h"
#include "toolkit/MyCarbonEventTarget.h"

// The class handler through which every view class is constructed,
// initialised and destructed.
OSStatus MyHIObjectClassHandler(EventHandlerCallRef call, EventRef event, void* userData);

class MyHIViewBase : public MyCarbonEventTarget {
public:
    virtual OSStatus Initialize(HIViewRef view, EventRef event);
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;

    virtual OSStatus Activate();
    virtual OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount);
    virtual OSStatus ContextualMenuClick(HIPoint point);
    virtual OSStatus Deactivate();
    virtual OSStatus Draw(HIShapeRef shape, CGContextRef context);
    virtual OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current);
    virtual OSStatus GetClickActivation(HIPoint point, UInt32 modifiers, ClickActivationResult& result);
    virtual OSStatus GetData(ControlPartCode part, OSType tag, void* buffer, SInt32& size);
    virtual OSStatus GetFocusPart(ControlPartCode& part);
    virtual OSStatus GetOptimalBounds(HISize& size);
    virtual OSStatus GetPartRegion(ControlPartCode part, RgnHandle region);
    virtual OSStatus GetSizeConstraints(HISize& minimum, HISize& maximum);
    virtual OSStatus HiliteChanged(ControlPartCode previous, ControlPartCode current);
    virtual OSStatus Hit(ControlPartCode part, UInt32 modifiers);
    virtual OSStatus HitTest(HIPoint point, ControlPartCode& part);
    virtual OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY);
    virtual OSStatus OwningWindowChanged(WindowRef previous, WindowRef current);
    virtual OSStatus SetCursor(HIPoint point, UInt32 modifiers);
    virtual OSStatus SetData(ControlPartCode part, OSType tag, void* buffer, SInt32 size);
    virtual OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart,
                                  ControlPartCode requestedPart, ControlPartCode& newPart);
    virtual OSStatus Track(HIPoint point, UInt32 modifiers, ControlActionUPP action, ControlPartCode& part);
    virtual OSStatus TrackingAreaEntered(void* area, HIPoint point);
    virtual OSStatus TrackingAreaExited(void* area, HIPoint point);
    virtual OSStatus VisibilityChanged();

    // Accessors of the view.
    virtual HIViewFeatures GetFeatures();
    virtual OSStatus ChangeFeatures(HIViewFeatures setThese, HIViewFeatures clearThese);
    virtual OSStatus GetBounds(HIRect& rect);
    virtual OSStatus SetBoundsOrigin(CGFloat x, CGFloat y);
    virtual OSStatus GetFrame(HIRect& rect);
    virtual OSStatus SetFrame(const HIRect& rect);
    virtual ControlActionUPP GetAction();
    virtual void SetAction(ControlActionUPP action);
    virtual UInt32 GetCommandID();
    virtual void SetCommandID(UInt32 command);
    virtual HIViewRef GetView();
    virtual HIViewRef GetSuperview();
    virtual OSStatus RemoveFromSuperview();
    virtual WindowRef GetWindow();
    virtual HIViewRef GetRootView();
    virtual HIViewRef FindByID(OSType signature, SInt32 id);
    virtual ControlPartCode GetHilite();
    virtual void Hilite(ControlPartCode part);
    virtual Boolean IsVisible();
    virtual Boolean IsLatentlyVisible();
    virtual OSStatus SetVisible(Boolean visible);
    virtual SInt32 GetMinimum();
    virtual void SetMinimum(SInt32 value);
    virtual SInt32 GetMaximum();
    virtual void SetMaximum(SInt32 value);
    virtual SInt32 GetValue();
    virtual void SetValue(SInt32 value);
    virtual SInt32 GetReference();
    virtual void SetReference(SInt32 value);
    virtual Boolean IsActive();
    virtual Boolean IsEnabled();
    virtual Boolean HasFocus();
    virtual ControlPartCode GetCurrentFocusPart();
    virtual OSStatus SetFocus(ControlPartCode part);
    virtual MouseTrackingResult TrackMouseLocation(HIPoint& point);
    virtual MouseTrackingResult TrackMouseLocationWithOptions(SInt32 timeoutTicks, HIPoint& point);
    virtual HIViewTrackingAreaRef NewTrackingArea(const HIRect& rect, SInt32 id);
    virtual void ChangeTrackingArea(HIViewTrackingAreaRef area, const HIRect& rect);
    virtual SInt32 GetTrackingAreaID(HIViewTrackingAreaRef area);
    virtual void DisposeTrackingArea(HIViewTrackingAreaRef& area);
    virtual void SetDragTrackingEnabled();

    virtual Boolean DragEnter(DragRef drag);
    virtual void DragWithin(DragRef drag);
    virtual void DragLeave(DragRef drag);
    virtual void DragReceive(DragRef drag);

    virtual OSStatus SetNeedsDisplay(Boolean needsDisplay);
    virtual OSStatus SetNeedsDisplayInRect(const HIRect& rect, Boolean needsDisplay);
    virtual OSStatus SetNeedsDisplayInRegion(RgnHandle region, Boolean needsDisplay);
    virtual OSStatus ScrollRect(const HIRect* rect, CGFloat dx, CGFloat dy);
    virtual void FlushWindow();

protected:
    ControlPartCode focusPart = 0;
    Boolean dragAccepted = false;
    HIViewRef view = nullptr;

    friend OSStatus MyHIObjectClassHandler(EventHandlerCallRef, EventRef, void*);
};

class MyHIView : public MyHIViewBase {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
};

// The focus rule of a view with one focusable part (part 10): taken only
// under full keyboard access (`focusEverything`), on a request for part 10
// or for the next or previous part while it lacks the focus; a request for
// the next or previous part while it has it, or for any other part, lets it
// go (part 0).
ControlPartCode OnePartFocus(Boolean focusEverything, ControlPartCode current, ControlPartCode requested);

// Allocates one object of a class (not yet initialised) into `object`.
using MyHIViewConstructProc = OSStatus (*)(MyHIViewBase*& object);

// Registers a view class over a base class ("com.apple.hiview",
// "com.apple.HITextField", ...) with its construct procedure.
OSStatus RegisterHIViewSubclass(CFStringRef classID, CFStringRef baseClassID, MyHIViewConstructProc construct,
                                HIObjectClassRef& classRef);
void UnregisterHIObjectClass(HIObjectClassRef& classRef);
// Drops a reference to the object's view; the last one ends the object.
void ReleaseMyHIView(MyHIViewBase* object);
void RegisterHIViewClassHandlerStartup();
// Makes a view of a registered class: an initialisation event stamped now
// (filled by `fill` when given), HIObjectCreate, the event released.
OSStatus CreateMyHIView(CFStringRef classID, HIViewRef& view, void (*fill)(EventRef, void*) = nullptr,
                        void* fillData = nullptr);
