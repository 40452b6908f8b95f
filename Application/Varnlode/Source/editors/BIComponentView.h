// The bookmark editor's components and their container.
//
// A component (BIComponentView) is one small editing view of the editor's
// form: server, authentication, path and so on. The editor makes each one
// from its class id with an initialisation event carrying the layout table
// ('INFO'), the one working bookmark every component writes into ('BOOK'),
// and the protocol and action kinds the form shows ('FLPV', 'FLAV'). A
// component takes its controls from the nib "BookmarkInput": the window
// named by its class id holds one content control ('BICV', 1) that moves
// into the component. It tells the editor of a change by sending
// ('BICV', 1) to its superview, and asks for another protocol or action by
// posting ('BICV', 2), so that the editor's rebuild, which destroys every
// component, runs only after the asking component's handler has returned.
//
// A component that refuses what the user typed says why in its message line
// ('BICV', 90) when its window has one; the editor keeps the form invalid
// while any component refuses.
//
// BIComponentBaseView stacks the components top to bottom on a card inside
// the editor's scroll view and answers the scroll view's questions about
// its size and scroll position. Main OS thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "model/BookmarkRecord.h"
#include "toolkit/MyHIView.h"

#include <initializer_list>

#define kComponentBaseViewClassID CFSTR("com.tamvoro.varnlode.componentbaseview")

// The component events and creation parameters.
enum : EventClass { kEventClassBookmarkInput = 'BICV' };
enum : EventKind { kEventComponentValueChanged = 1, kEventComponentProtocolChanged = 2 };
enum : EventParamName {
    kComponentInfoParam = 'INFO',
    kComponentBookmarkParam = 'BOOK',
    kComponentProtocolParam = 'FLPV',
    kComponentActionParam = 'FLAV',
};
// Controls of every component window: the content and the message line.
enum : OSType { kComponentSignature = 'BICV' };
enum : SInt32 { kComponentContentID = 1, kComponentMessageID = 90 };

// The scrollable-view protocol between the container and its scroll view.
enum : EventClass { kEventClassScrollable = 'scrl' };
enum : EventKind {
    kEventScrollableGetInfo = 1,
    kEventScrollableInfoChanged = 2,
    kEventScrollableScrollTo = 10
};
enum : EventParamName {
    kEventParamImageSize = 'imsz',
    kEventParamViewSize = 'vwsz',
    kEventParamLineSize = 'lnsz',
    kEventParamOrigin = 'orgn',
};

enum : SInt32 { kComponentBaseStartupCode = -14 };

class BIComponentView : public MyHIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;

    // Writes the value into the bookmark; whether it is complete and usable.
    virtual Boolean Store(BookmarkRecord bookmark);
    virtual void Load(BookmarkRecord bookmark);
    virtual void SetProtocolAndAction(ProtocolKind protocol, ActionKind action);
    // Last chance before the editor uses or writes the bookmark.
    virtual void Commit(BookmarkRecord bookmark);
    virtual BookmarkRecord GetBookmark();
    virtual ProtocolKind GetProtocol();
    // GetActionKind: the action kind (MyHIViewBase::GetAction is the control action).
    virtual ActionKind GetActionKind();
    // New for the caller.
    virtual CFStringRef CopyClassID();
    virtual Boolean TakeFocus();
    virtual Boolean IsDryRun();
    virtual void PostValueChangedEvent();
    virtual void PostProtocolChangedEvent(ProtocolKind protocol, ActionKind action);

    // The component's control of the id (signature 'BICV'); nil without.
    HIViewRef FindControl(SInt32 id);
    // Puts the keyboard focus into the field of the id; true.
    Boolean FocusField(SInt32 id);
    // A text field's change ('txfd', 3) becomes the editor's value change;
    // true when the event was one.
    Boolean TextChangeToValueChange(EventRef event);
    // Watches the fields' changes and keeps them on one line.
    void WatchTextFields(std::initializer_list<SInt32> ids);
    // Shows the text in the message line, or hides the line for an empty
    // text.
    void ShowMessage(const SafeString& text);

protected:
    BookmarkRecord bookmark = nullptr;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
};

class BIComponentBaseView : public MyHIView {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetOptimalBounds(HISize& size) override;

    // Takes over the caller's reference.
    virtual void AddComponent(HIViewRef component);
    virtual void Relayout();
    virtual void RemoveAllComponents();
    virtual void ResetIteration();
    virtual Boolean NextComponent(HIViewRef& component);
    virtual Boolean FirstComponent(HIViewRef& component);
    virtual Boolean LastComponent(HIViewRef& component);
    virtual void PostScrollInfoChanged();
    virtual void LayoutComponents();
    virtual void GetScrollInfo(EventRef event);
    virtual HISize GetImageSize();
    virtual HISize GetViewSize();
    virtual HISize GetLineSize();
    virtual HIRect GetContentRect();
    virtual HIRect GetCardRect();
    virtual HIRect GetComponentsRect();
    virtual void ScrollTo(CGFloat x, CGFloat y);
    // The width the content may take, from the components' own width with
    // narrow margins up to its full width; it relayouts nothing.
    void SetAvailableWidth(CGFloat width);

    HIPoint GetOrigin() const { return origin; }

protected:
    std::vector<HIViewRef>* components = nullptr;
    SInt32 iterationIndex = 0;
    HIPoint origin{0, 0};
    CGFloat contentWidth = 580;
};

// The parts of a bookmark's URL as the components rewrite them.
struct BookmarkURLParts {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
};
Boolean SplitBookmarkURL(CFDictionaryRef bookmark, BookmarkURLParts& parts);

// One component class and its construct procedure; the registration of a
// module's classes keeps the first failure, the unregistration undoes all.
struct ComponentClass {
    CFStringRef id;
    MyHIViewConstructProc construct;
};
OSStatus RegisterComponentClasses(const ComponentClass* classes, size_t count, HIObjectClassRef* refs);
void UnregisterComponentClasses(HIObjectClassRef* refs, size_t count);

// Binds the view's four sides to its superview's, so that it follows the
// superview's size.
void BindToSuperviewSides(HIViewRef view);
// A shown view of a system class (a scroll view, a static text) made inside
// the parent, its frame the parent's bounds; nil and the status on failure.
OSStatus AddSystemSubview(HIViewRef parent, CFStringRef classID, HIViewRef& view);

// String n of the editor's string table 9600, cut at 255.
String255 GetBookmarkInputString(SInt32 index);

// Plain routines over view references (nothing happens for a view of
// another class).
OSStatus NewComponentBaseView(HIViewRef& view);
void ComponentBaseViewRemoveAll(HIViewRef view);
void ComponentBaseViewAdd(HIViewRef view, HIViewRef component);
void ComponentBaseViewLayout(HIViewRef view);
void ComponentBaseViewResetIteration(HIViewRef view);
Boolean ComponentBaseViewNext(HIViewRef view, HIViewRef& component);
Boolean ComponentBaseViewFirst(HIViewRef view, HIViewRef& component);
Boolean ComponentBaseViewLast(HIViewRef view, HIViewRef& component);
BIComponentBaseView* GetComponentBaseView(HIViewRef view);
// The component object behind a view made from any component class.
BIComponentView* GetComponentView(HIViewRef view);
Boolean ComponentStore(HIViewRef view, BookmarkRecord bookmark);
void ComponentLoad(HIViewRef view, BookmarkRecord bookmark);
void ComponentSetProtocolAndAction(HIViewRef view, ProtocolKind protocol, ActionKind action);
void ComponentCommit(HIViewRef view, BookmarkRecord bookmark);
Boolean ComponentTakeFocus(HIViewRef view);
Boolean ComponentIsDryRun(HIViewRef view);
ProtocolKind ComponentGetProtocol(HIViewRef view);
ActionKind ComponentGetAction(HIViewRef view);
// Makes a component of the class with the editor's creation parameters.
OSStatus CreateComponentView(CFStringRef classID, CFDictionaryRef info, BookmarkRecord bookmark,
                             ProtocolKind protocol, ActionKind action, HIViewRef& view);

// Registers one component class over "com.apple.hiview"; the registry of
// component classes lets GetComponentView find the object of any of them.
template <class T> OSStatus ConstructComponent(MyHIViewBase*& object) {
    object = new (std::nothrow) T;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}
OSStatus RegisterComponentClass(CFStringRef classID, MyHIViewConstructProc construct, HIObjectClassRef& ref);
void UnregisterComponentClass(HIObjectClassRef& ref);

void RegisterComponentBaseStartup();
