/*
 * Implements the two view classes behind a bookmark editing form, with plain functions that reach
 * them through HIViewRefs. CreateComponentView packs the creation parameters into an initialize
 * event; BIComponentView::Initialize reads them back, retains the bookmark and pulls its controls
 * out of a shared nib. The container keeps a list of component views, stacks them by height, and
 * derives content, card and component rectangles from that list and contentWidth. Adding a
 * component or setting the available width moves nothing, so a layout call has to follow. Changes
 * travel upward as Carbon events sent to the superview, either at once or through the main event
 * queue.
 */
#include "editors/BIComponentView.h"

#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGShading.h"
#include "HIToolbox/Nibs.h"
#include "HIToolbox/QuickDraw.h"
#include "browser/MyFilePlacard.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHITextField.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyShapesAndSounds.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr SInt32 kBookmarkInputStringsTable = 9600;
constexpr CGFloat kContentWidth = 580;
constexpr CGFloat kContentMargin = 40; // each side of the components rect
constexpr CGFloat kCardInset = 20;
// 580 - 2 * 40 = 500, the width each component is given at layout, whatever the side margins are.
constexpr CGFloat kComponentsWidth = kContentWidth - 2 * kContentMargin;
// A narrow pane narrows the side margins down to this, each side.
constexpr CGFloat kNarrowestMargin = 12;

// One nib for every component of the program, opened by the first one made.
IBNibRef gNib = nullptr;
HIObjectClassRef gBaseClass = nullptr;

// The nothrow new turns an allocation failure into memFullErr for the class registration code,
// since a C++ exception could not pass through the toolbox callbacks.
OSStatus ConstructBaseView(MyHIViewBase*& object) {
    object = new (std::nothrow) BIComponentBaseView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus RegisterComponentBaseViewClass(SInt32& component) {
    // Set before the registration can fail, so that the caller has the code to go with whatever
    // status comes back.
    component = kComponentBaseStartupCode;
    gNib = nullptr;
    return RegisterHIViewSubclass(kComponentBaseViewClassID, CFSTR("com.apple.hiview"), ConstructBaseView,
                                  gBaseClass);
}

// Shutdown half of the pair handed to RegisterStartupShutdown. The nib may never have been opened,
// hence the null test, and clearing gNib afterwards keeps a later AdoptComponentContent from using
// a disposed reference.
void UnregisterComponentBaseViewClass() {
    if (gNib != nullptr)
        DisposeNibReference(gNib);
    gNib = nullptr;
    UnregisterHIObjectClass(gBaseClass);
}

// Moves the content control of the nib window named by the class id into
// the view: the view keeps its origin and takes the content's size.
OSStatus AdoptComponentContent(HIViewRef view, CFStringRef classID) {
    // The nib is opened on first use and then kept for later components. Only the window made from
    // it is temporary.
    OSStatus err = gNib == nullptr ? CreateNibReference(CFSTR("BookmarkInput"), &gNib) : noErr;
    WindowRef window = nullptr;
    if (err == noErr)
        err = CreateWindowFromNib(gNib, classID, &window);
    HIViewRef content = nullptr;
    if (err == noErr)
        err = HIViewFindByID(HIViewGetRoot(window), HIViewID{kComponentSignature, kComponentContentID},
                             &content);
    // The content has to leave the nib window before that window is disposed below, or it would be
    // destroyed along with it. Once it is out of its old superview, a failed add leaves no parent
    // to own it, so it is released here.
    if (err == noErr) {
        err = HIViewRemoveFromSuperview(content);
        if (err == noErr && (err = HIViewAddSubview(view, content)) != noErr)
            CFRelease(content);
    }
    if (err == noErr) {
        HIRect contentFrame{}, frame{};
        HIViewGetFrame(content, &contentFrame);
        HIViewGetFrame(view, &frame);
        // Only the size is copied, so a position the view already has survives. The content then
        // goes to 0,0 because its frame is now measured in the view's coordinates, no longer in
        // those of the nib window.
        frame.size = contentFrame.size;
        HIViewSetFrame(view, &frame);
        contentFrame.origin = HIPoint{0, 0};
        HIViewSetFrame(content, &contentFrame);
    }
    // Runs on success and failure alike. After a failure before the move, the content is still in
    // the window and goes with it.
    if (window != nullptr)
        DisposeWindow(window);
    return err;
}

// A null view yields an empty rectangle, which lets GetViewSize and GetLineSize pass a missing
// superview straight in.
HIRect BoundsOf(HIViewRef view) {
    HIRect r{};
    if (view != nullptr)
        HIViewGetBounds(view, &r);
    return r;
}

HIRect FrameOf(HIViewRef view) {
    HIRect r{};
    HIViewGetFrame(view, &r);
    return r;
}

} // namespace

// ---- BIComponentView ----

void BIComponentView::Destroy() {
    // Balances the retain in Initialize. The field is null until that retain happens, so an object
    // whose initialization failed early can still be destroyed.
    SafeCFRelease(bookmark);
    bookmark = nullptr;
    MyHIView::Destroy();
}

// Expects the event built by CreateComponentView. The bookmark, protocol and action are all
// required: a null event or a missing parameter ends the initialization with an error before any
// nib content is loaded. The info parameter is not read here, so a subclass that needs it must
// fetch it itself.
OSStatus BIComponentView::Initialize(HIViewRef theView, EventRef event) {
    bookmark = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    CFTypeRef given = nullptr;
    err = event != nullptr ? GetEventParameter(event, kComponentBookmarkParam, typeCFTypeRef, nullptr,
                                               sizeof given, nullptr, &given)
                           : OSStatus(eventParameterNotFoundErr);
    if (err == noErr) {
        // The component holds its own reference from here on, so the bookmark outlives the event.
        // If a later step fails, Destroy still gives the reference back.
        bookmark = static_cast<BookmarkRecord>(const_cast<void*>(SafeCFRetain(given)));
        err = GetEventParameter(event, kComponentProtocolParam, typeSInt32, nullptr, sizeof protocol, nullptr,
                                &protocol);
    }
    if (err == noErr)
        err = GetEventParameter(event, kComponentActionParam, typeSInt32, nullptr, sizeof action, nullptr,
                                &action);
    if (err != noErr)
        return err;
    // Subviews must be allowed before the nib content is added as one.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // The class id doubles as the name of the nib window. CopyClassID is virtual, so a subclass
    // can choose a window with another name; the string is owned here and released after use.
    CFStringRef classID = CopyClassID();
    err = AdoptComponentContent(view, classID);
    SafeCFRelease(classID);
    return err;
}

OSStatus BIComponentView::GetPartRegion(ControlPartCode part, RgnHandle region) {
    // Part -1 is the structure region, the whole area the view may draw in. It is widened by 4 on
    // each side: bounds of 0,0 to 500,60 give a region from -4,-4 to 504,64. Other parts keep the
    // inherited answer.
    if (part != -1)
        return MyHIView::GetPartRegion(part, region);
    HIRect bounds;
    GetBounds(bounds);
    SetRectRgn(region, SInt16(bounds.origin.x - 4), SInt16(bounds.origin.y - 4),
               SInt16(bounds.origin.x + bounds.size.width + 4),
               SInt16(bounds.origin.y + bounds.size.height + 4));
    return noErr;
}

// The base class has no controls of its own to read, so it reports an unusable value. A subclass
// that does not override this keeps answering false.
Boolean BIComponentView::Store(BookmarkRecord) {
    return false;
}

void BIComponentView::Load(BookmarkRecord) {}

void BIComponentView::SetProtocolAndAction(ProtocolKind newProtocol, ActionKind newAction) {
    protocol = newProtocol;
    action = newAction;
}

void BIComponentView::Commit(BookmarkRecord) {}

BookmarkRecord BIComponentView::GetBookmark() {
    return bookmark;
}

ProtocolKind BIComponentView::GetProtocol() {
    return protocol;
}

ActionKind BIComponentView::GetActionKind() {
    return action;
}

CFStringRef BIComponentView::CopyClassID() {
    return HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(view));
}

Boolean BIComponentView::TakeFocus() {
    return false;
}

Boolean BIComponentView::IsDryRun() {
    return false;
}

// Sent synchronously: the superview's handlers run before this returns. Without a superview there
// is nobody to tell and the call does nothing.
void BIComponentView::PostValueChangedEvent() {
    HIViewRef super = HIViewGetSuperview(view);
    if (super == nullptr)
        return;
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassBookmarkInput, kEventComponentValueChanged,
                               GetCurrentEventTime(), 0, &event);
    if (err == noErr)
        err = SetEventParamControlRef(event, kEventParamDirectObject, view);
    if (err == noErr)
        err = SendEventToEventTarget(event, GetControlEventTarget(super));
    // Nobody above answering is no failure: a component outside an editor.
    if (err != noErr && err != eventNotHandledErr)
        ReportFailure("BIComponentView.PostValueChangedEvent", err);
    SafeReleaseEvent(event);
}

// Unlike the value change, this is queued, so the call returns before the event is handled. The
// component's own protocol and action fields stay as they are; the new kinds travel only as event
// parameters.
void BIComponentView::PostProtocolChangedEvent(ProtocolKind newProtocol, ActionKind newAction) {
    HIViewRef super = HIViewGetSuperview(view);
    if (super == nullptr)
        return;
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassBookmarkInput, kEventComponentProtocolChanged,
                               GetCurrentEventTime(), 0, &event);
    if (err == noErr)
        err = SetEventParamControlRef(event, kEventParamDirectObject, view);
    if (err == noErr)
        err = SetEventParamSInt32(event, kComponentProtocolParam, newProtocol);
    if (err == noErr)
        err = SetEventParamSInt32(event, kComponentActionParam, newAction);
    // A queued event is dispatched later from the main loop, so it has to carry its destination
    // with it. The superview is looked up now, at posting time.
    if (err == noErr)
        err = SetEventParamEventTarget(event, kEventParamPostTarget, GetControlEventTarget(super));
    if (err == noErr)
        err = PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard);
    if (err != noErr)
        ReportFailure("BIComponentView.PostValueChangedEvent", err);
    // The queue retains a posted event, so this gives up only the local reference.
    SafeReleaseEvent(event);
}

HIViewRef BIComponentView::FindControl(SInt32 id) {
    HIViewRef found = nullptr;
    HIViewFindByID(view, HIViewID{kComponentSignature, id}, &found);
    return found;
}

// The true result does not show that focus moved: it is the same when the window or the field is
// missing.
Boolean BIComponentView::FocusField(SInt32 id) {
    WindowRef window = GetWindow();
    HIViewRef field = FindControl(id);
    if (window != nullptr && field != nullptr)
        SetKeyboardFocus(window, field, kControlFocusNextPart);
    return true;
}

// Meant to be called from a subclass's event handler. False tells the caller that the event is
// something else and still needs handling.
Boolean BIComponentView::TextChangeToValueChange(EventRef event) {
    if (GetEventClass(event) != kEventClassTextField || GetEventKind(event) != kEventTextDidChange)
        return false;
    PostValueChangedEvent();
    return true;
}

void BIComponentView::WatchTextFields(std::initializer_list<SInt32> ids) {
    // One registration serves all the fields, while the input filters go on each field separately.
    // Ids with no control in this nib window are skipped, so call this only after the content has
    // been adopted.
    AddEventType(kEventClassTextField, kEventTextDidChange);
    for (SInt32 id : ids)
        if (HIViewRef field = FindControl(id))
            InstallEditTextFilters(field);
}

void BIComponentView::ShowMessage(const SafeString& text) {
    HIViewRef line = FindControl(kComponentMessageID);
    if (line == nullptr)
        return;
    // The text is set even when it is empty, so an old message cannot reappear when the line is
    // next shown.
    SetControlTextString(line, text);
    HIViewSetVisible(line, !text.Empty());
}

// ---- BIComponentBaseView ----

void BIComponentBaseView::Destroy() {
    // Frees only the list. The component views in it are not released here; RemoveAllComponents is
    // the routine that does that.
    delete components;
    components = nullptr;
    MyHIView::Destroy();
}

OSStatus BIComponentBaseView::Initialize(HIViewRef theView, EventRef event) {
    // Cleared before anything can fail, so that Destroy can delete the pointer after an
    // unsuccessful initialization. The other methods also test it for null.
    components = nullptr;
    iterationIndex = 0;
    origin = HIPoint{0, 0};
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    AddEventType(kEventClassScrollable, kEventScrollableGetInfo);
    AddEventType(kEventClassScrollable, kEventScrollableScrollTo);
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    components = new (std::nothrow) std::vector<HIViewRef>;
    return components != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Answers the scroll view's two requests itself and passes every other event, including other
// scrollable kinds, to the inherited handler.
OSStatus BIComponentBaseView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassScrollable) {
        if (GetEventKind(event) == kEventScrollableGetInfo) {
            GetScrollInfo(event);
            return noErr;
        }
        if (GetEventKind(event) == kEventScrollableScrollTo) {
            HIPoint to = GetEventParamHIPoint(event, kEventParamOrigin);
            ScrollTo(to.x, to.y);
            return noErr;
        }
    }
    return MyHIView::HandleEvent(call, event);
}

OSStatus BIComponentBaseView::Draw(HIShapeRef, CGContextRef context) {
    HIRect bounds;
    GetBounds(bounds);
    CGContextSaveGState(context);
    // The desktop's dark palette gets a dark card, so that the components'
    // labels, drawn in the palette's text colour, stay readable.
    const bool dark = HIThemePaletteIsDark();
    double top[3], bottom[3];
    // An active window gets a slightly blue gradient, an inactive one a neutral grey with three
    // equal channels. Each has a light and a dark variant.
    if (IsActive()) {
        const double lightTop[3] = {0.804, 0.835, 0.859}, lightBottom[3] = {0.745, 0.784, 0.812};
        const double darkTop[3] = {0.200, 0.215, 0.230}, darkBottom[3] = {0.160, 0.172, 0.184};
        std::copy(dark ? darkTop : lightTop, (dark ? darkTop : lightTop) + 3, top);
        std::copy(dark ? darkBottom : lightBottom, (dark ? darkBottom : lightBottom) + 3, bottom);
    } else {
        double t = dark ? 0.22 : 0.878, b = dark ? 0.18 : 0.841;
        top[0] = top[1] = top[2] = t;
        bottom[0] = bottom[1] = bottom[2] = b;
    }
    CGColorRef start = CreateRGBColor(top[0], top[1], top[2], 1);
    CGColorRef end = CreateRGBColor(bottom[0], bottom[1], bottom[2], 1);
    if (CGShadingRef shading = CreateGradientFunction(start, end, bounds)) {
        CGContextDrawShading(context, shading);
        CGShadingRelease(shading);
    }
    CGColorRelease(start);
    CGColorRelease(end);
    // Set after the gradient is drawn, so that only the card casts a shadow. Restoring the
    // graphics state below removes it again.
    CGContextSetShadow(context, CGSize{0, -2}, 4);
    CGContextSetGrayFillColor(context, dark ? 0.235 : 0.961, 1);
    FillRoundedRect(context, GetCardRect(), 4);
    CGContextRestoreGState(context);
    return noErr;
}

// A resize changes the centring and the vertical offset, so everything is laid out again. Only the
// components' frames are set, not this view's own, so the layout does not trigger itself.
OSStatus BIComponentBaseView::BoundsChanged(UInt32, HIRect&, HIRect&) {
    LayoutComponents();
    return noErr;
}

OSStatus BIComponentBaseView::GetOptimalBounds(HISize& size) {
    size = GetContentRect().size;
    return noErr;
}

// The component is listed first and taken off again if it cannot become a subview, which keeps the
// list equal to the views actually embedded. Nothing is positioned here: add all components, then
// call Relayout once.
void BIComponentBaseView::AddComponent(HIViewRef component) {
    if (components == nullptr || component == nullptr)
        return;
    components->push_back(component);
    if (HIViewAddSubview(view, component) != noErr)
        components->pop_back();
}

void BIComponentBaseView::Relayout() {
    LayoutComponents();
}

void BIComponentBaseView::RemoveAllComponents() {
    if (components != nullptr) {
        // The reference taken over in AddComponent is given back only when the removal succeeded.
        // Callers must not use a component reference after this unless they retained it
        // themselves.
        for (HIViewRef component : *components)
            if (HIViewRemoveFromSuperview(component) == noErr)
                CFRelease(component);
        components->clear();
    }
    // With no components left, an old scroll position or iteration index would have no meaning, so
    // both start over before the scroll view is told.
    iterationIndex = 0;
    origin = HIPoint{0, 0};
    PostScrollInfoChanged();
}

void BIComponentBaseView::ResetIteration() {
    iterationIndex = 0;
}

Boolean BIComponentBaseView::NextComponent(HIViewRef& component) {
    // The index counts from 1 and advances before the test. After ResetIteration with two
    // components, the calls return elements 0 and 1, and the third returns false with the argument
    // untouched. There is one index per container, so two loops cannot be nested.
    iterationIndex++;
    if (components == nullptr || iterationIndex > SInt32(components->size()))
        return false;
    component = (*components)[size_t(iterationIndex - 1)];
    return true;
}

Boolean BIComponentBaseView::FirstComponent(HIViewRef& component) {
    if (components == nullptr || components->empty())
        return false;
    component = components->front();
    return true;
}

Boolean BIComponentBaseView::LastComponent(HIViewRef& component) {
    if (components == nullptr || components->empty())
        return false;
    component = components->back();
    return true;
}

// The event carries no sizes; a receiver gets them by sending back the get-info event, which
// GetScrollInfo answers. The send result is ignored, as a superview that does not listen is
// acceptable.
void BIComponentBaseView::PostScrollInfoChanged() {
    HIViewRef super = HIViewGetSuperview(view);
    if (super == nullptr)
        return;
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassScrollable, kEventScrollableInfoChanged, GetCurrentEventTime(), 0,
                    &event) != noErr)
        return;
    SendEventToEventTarget(event, GetControlEventTarget(super));
    ReleaseEvent(event);
}

// Heights come from the components themselves, while position and width are imposed. With heights
// 100 and 60 in a 580 by 240 view, the frames start at x 40, at y 40 and 140, each 500 wide, and
// the last ends at 200, leaving the bottom margin of 40.
void BIComponentBaseView::LayoutComponents() {
    HIRect rect = GetComponentsRect();
    CGFloat y = rect.origin.y;
    if (components != nullptr)
        for (HIViewRef component : *components) {
            HIRect frame = FrameOf(component);
            frame.origin = HIPoint{rect.origin.x, y};
            frame.size.width = rect.size.width;
            HIViewSetFrame(component, &frame);
            y += frame.size.height;
        }
    PostScrollInfoChanged();
}

void BIComponentBaseView::GetScrollInfo(EventRef event) {
    SetEventParamHISize(event, kEventParamImageSize, GetImageSize());
    SetEventParamHISize(event, kEventParamViewSize, GetViewSize());
    SetEventParamHISize(event, kEventParamLineSize, GetLineSize());
    SetEventParamHIPoint(event, kEventParamOrigin, origin);
}

// Uses the content size, not the view's bounds, so the scroll range follows the components as they
// are added or grow.
HISize BIComponentBaseView::GetImageSize() {
    return GetContentRect().size;
}

HISize BIComponentBaseView::GetViewSize() {
    HIRect bounds = BoundsOf(HIViewGetSuperview(view));
    SInt32 bar = 0;
    GetThemeMetric(0, &bar);
    // The visible area is the superview's, less one theme metric in both directions.
    return HISize{bounds.size.width - bar, bounds.size.height - bar};
}

// A vertical line step is 20; a horizontal one is the full width of the superview.
HISize BIComponentBaseView::GetLineSize() {
    return HISize{BoundsOf(HIViewGetSuperview(view)).size.width, 20};
}

HIRect BIComponentBaseView::GetContentRect() {
    // The height is both vertical margins plus the components: heights 100 and 60 give 80 + 160 =
    // 240. In a view 540 high, the spare 300 puts the content round(300 / 3) = 100 down, a third
    // of the way. Where the view is no larger than the content, the content stays at the bounds'
    // origin.
    CGFloat height = 2 * kContentMargin;
    if (components != nullptr)
        for (HIViewRef component : *components)
            height += FrameOf(component).size.height;
    HIRect bounds;
    GetBounds(bounds);
    HIRect rect{bounds.origin, HISize{contentWidth, height}};
    if (bounds.size.width > contentWidth)
        rect = CenterRectHorizontally(bounds, rect);
    if (bounds.size.height > height)
        rect.origin.y += std::round((bounds.size.height - height) / 3);
    return rect;
}

// The card keeps half the side margin around the components when the
// margins narrow.
HIRect BIComponentBaseView::GetCardRect() {
    // At full width the side margin is (580 - 500) / 2 = 40 and the card is inset by 20. At the
    // narrowest, 524, the margin is 12 and the inset 6. The vertical inset stays 20.
    const CGFloat side = (contentWidth - kComponentsWidth) / 2;
    return CGRectInset(GetContentRect(), std::min(kCardInset, std::floor(side / 2)), kCardInset);
}

HIRect BIComponentBaseView::GetComponentsRect() {
    // The horizontal inset is whatever contentWidth leaves beyond 500, so the result is 500 wide
    // at any allowed setting.
    return CGRectInset(GetContentRect(), (contentWidth - kComponentsWidth) / 2, kContentMargin);
}

// The components keep their width; only the margins beside them give way,
// so that a pane a little narrower than the whole content (a main window of
// the default size beside a wide sidebar) shows the card without scrolling
// sideways.
void BIComponentBaseView::SetAvailableWidth(CGFloat width) {
    // The limits are 500 + 2 * 12 = 524 and 580. A width of 550.7 becomes 550, which leaves
    // margins of 25; 400 becomes 524, and the content is then wider than the pane.
    contentWidth = std::clamp(std::floor(width), kComponentsWidth + 2 * kNarrowestMargin, kContentWidth);
}

void BIComponentBaseView::ScrollTo(CGFloat x, CGFloat y) {
    // Negative positions are raised to 0, but there is no upper limit here, so the sender must
    // keep within the image size.
    HIPoint to{x < 0 ? 0 : x, y < 0 ? 0 : y};
    // The deltas are old minus new, so scrolling down moves the content up: from y 0 to 30, dy is
    // -30. Frames are shifted by the difference, which is why origin must be updated on every
    // scroll.
    CGFloat dx = origin.x - to.x, dy = origin.y - to.y;
    origin = to;
    if (components != nullptr)
        for (HIViewRef component : *components) {
            HIRect frame = FrameOf(component);
            frame.origin.x += dx;
            frame.origin.y += dy;
            HIViewSetFrame(component, &frame);
        }
    HIRect bounds;
    GetBounds(bounds);
    // Shifts what is already drawn by the same amounts as the component frames.
    ScrollRect(&bounds, dx, dy);
}

// ---- Plain routines ----

Boolean SplitBookmarkURL(CFDictionaryRef bookmark, BookmarkURLParts& parts) {
    return BookmarkParseURL(bookmark, parts.protocol, parts.action, parts.host, parts.path, parts.user,
                            parts.password);
}

// Goes on after a failure, so one bad class does not keep the others from registering. The refs
// array needs at least count elements, in the same order as the classes.
OSStatus RegisterComponentClasses(const ComponentClass* classes, size_t count, HIObjectClassRef* refs) {
    OSStatus first = noErr;
    for (size_t i = 0; i < count; ++i) {
        OSStatus err = RegisterComponentClass(classes[i].id, classes[i].construct, refs[i]);
        if (first == noErr)
            first = err;
    }
    return first;
}

void UnregisterComponentClasses(HIObjectClassRef* refs, size_t count) {
    for (size_t i = 0; i < count; ++i)
        UnregisterComponentClass(refs[i]);
}

// The view must already be in its superview, as the bindings name it. The zero offsets make each
// edge follow the matching edge of the parent.
void BindToSuperviewSides(HIViewRef view) {
    HILayoutInfo layout;
    ClearLayoutInfo(layout);
    HIViewRef super = HIViewGetSuperview(view);
    layout.binding.top = {super, kHILayoutBindMin, 0};
    layout.binding.left = {super, kHILayoutBindMin, 0};
    layout.binding.bottom = {super, kHILayoutBindMax, 0};
    layout.binding.right = {super, kHILayoutBindMax, 0};
    HIViewSetLayoutInfo(view, &layout);
}

// The output is assigned only at the end, so a caller that gets an error also gets null. If
// embedding fails, the new object is released here.
OSStatus AddSystemSubview(HIViewRef parent, CFStringRef classID, HIViewRef& view) {
    view = nullptr;
    HIObjectRef object = nullptr;
    OSStatus err = HIObjectCreate(classID, nullptr, &object);
    if (err != noErr)
        return err;
    HIViewRef made = reinterpret_cast<HIViewRef>(object);
    if ((err = HIViewAddSubview(parent, made)) != noErr) {
        CFRelease(made);
        return err;
    }
    HIRect bounds{};
    HIViewGetBounds(parent, &bounds);
    HIViewSetFrame(made, &bounds);
    // A view made through HIObjectCreate starts out hidden.
    HIViewSetVisible(made, true);
    view = made;
    return noErr;
}

String255 GetBookmarkInputString(SInt32 index) {
    return GetTableString(kBookmarkInputStringsTable, index);
}

BIComponentBaseView* GetComponentBaseView(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return static_cast<BIComponentBaseView*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kComponentBaseViewClassID));
}

// Works for any component class without a list of them: the object is asked for its own class id,
// and its instance data is fetched under that id. The dynamic_cast then sorts out views of this
// toolkit that are not components, such as the container, and gives null. The view must belong to
// a class whose instance data is a MyHIViewBase.
BIComponentView* GetComponentView(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    CFStringRef classID = HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(view));
    if (classID == nullptr)
        return nullptr;
    void* data = HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), classID);
    CFRelease(classID);
    return data != nullptr ? dynamic_cast<BIComponentView*>(static_cast<MyHIViewBase*>(data)) : nullptr;
}

OSStatus NewComponentBaseView(HIViewRef& view) {
    return CreateMyHIView(kComponentBaseViewClassID, view);
}

void ComponentBaseViewRemoveAll(HIViewRef view) {
    if (BIComponentBaseView* base = GetComponentBaseView(view))
        base->RemoveAllComponents();
}

void ComponentBaseViewAdd(HIViewRef view, HIViewRef component) {
    if (BIComponentBaseView* base = GetComponentBaseView(view))
        base->AddComponent(component);
}

void ComponentBaseViewLayout(HIViewRef view) {
    if (BIComponentBaseView* base = GetComponentBaseView(view))
        base->Relayout();
}

void ComponentBaseViewResetIteration(HIViewRef view) {
    if (BIComponentBaseView* base = GetComponentBaseView(view))
        base->ResetIteration();
}

Boolean ComponentBaseViewNext(HIViewRef view, HIViewRef& component) {
    BIComponentBaseView* base = GetComponentBaseView(view);
    return base != nullptr && base->NextComponent(component);
}

Boolean ComponentBaseViewFirst(HIViewRef view, HIViewRef& component) {
    BIComponentBaseView* base = GetComponentBaseView(view);
    return base != nullptr && base->FirstComponent(component);
}

Boolean ComponentBaseViewLast(HIViewRef view, HIViewRef& component) {
    BIComponentBaseView* base = GetComponentBaseView(view);
    return base != nullptr && base->LastComponent(component);
}

// Like the wrappers after it, this accepts any view reference: null or a view of another class
// counts as a failed store.
Boolean ComponentStore(HIViewRef view, BookmarkRecord bookmark) {
    BIComponentView* c = GetComponentView(view);
    return c != nullptr && c->Store(bookmark);
}

void ComponentLoad(HIViewRef view, BookmarkRecord bookmark) {
    if (BIComponentView* c = GetComponentView(view))
        c->Load(bookmark);
}

void ComponentSetProtocolAndAction(HIViewRef view, ProtocolKind protocol, ActionKind action) {
    if (BIComponentView* c = GetComponentView(view))
        c->SetProtocolAndAction(protocol, action);
}

void ComponentCommit(HIViewRef view, BookmarkRecord bookmark) {
    if (BIComponentView* c = GetComponentView(view))
        c->Commit(bookmark);
}

Boolean ComponentTakeFocus(HIViewRef view) {
    BIComponentView* c = GetComponentView(view);
    return c != nullptr && c->TakeFocus();
}

Boolean ComponentIsDryRun(HIViewRef view) {
    BIComponentView* c = GetComponentView(view);
    return c != nullptr && c->IsDryRun();
}

ProtocolKind ComponentGetProtocol(HIViewRef view) {
    BIComponentView* c = GetComponentView(view);
    // 0 is also the field's initial value, so it does not by itself prove that the view is no
    // component.
    return c != nullptr ? c->GetProtocol() : 0;
}

ActionKind ComponentGetAction(HIViewRef view) {
    BIComponentView* c = GetComponentView(view);
    return c != nullptr ? c->GetActionKind() : 0;
}

OSStatus CreateComponentView(CFStringRef classID, CFDictionaryRef info, BookmarkRecord bookmark,
                             ProtocolKind protocol, ActionKind action, HIViewRef& view) {
    view = nullptr;
    EventRef event = nullptr;
    // HIObjectCreate hands this event's parameters to the new object's Initialize.
    OSStatus err =
        CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(), 0, &event);
    if (err != noErr)
        return err;
    CFTypeRef infoRef = info, bookRef = bookmark;
    if (info != nullptr)
        err = SetEventParameter(event, kComponentInfoParam, typeCFTypeRef, sizeof infoRef, &infoRef);
    // A null bookmark is left out of the event, and BIComponentView::Initialize then fails for
    // want of it. The info dictionary is optional.
    if (err == noErr && bookmark != nullptr)
        err = SetEventParameter(event, kComponentBookmarkParam, typeCFTypeRef, sizeof bookRef, &bookRef);
    if (err == noErr)
        err = SetEventParamSInt32(event, kComponentProtocolParam, protocol);
    if (err == noErr)
        err = SetEventParamSInt32(event, kComponentActionParam, action);
    HIObjectRef object = nullptr;
    if (err == noErr)
        err = HIObjectCreate(classID, event, &object);
    // Released whether or not the object was made; the component has retained the bookmark for
    // itself by now.
    ReleaseEvent(event);
    if (err == noErr)
        view = reinterpret_cast<HIViewRef>(object);
    return err;
}

OSStatus RegisterComponentClass(CFStringRef classID, MyHIViewConstructProc construct, HIObjectClassRef& ref) {
    return RegisterHIViewSubclass(classID, CFSTR("com.apple.hiview"), construct, ref);
}

void UnregisterComponentClass(HIObjectClassRef& ref) {
    UnregisterHIObjectClass(ref);
}

void RegisterComponentBaseStartup() {
    RegisterFilePlacardStartup();
    RegisterHIViewClassHandlerStartup();
    RegisterTextFieldStartup();
    RegisterStartupShutdown(RegisterComponentBaseViewClass, UnregisterComponentBaseViewClass);
}
