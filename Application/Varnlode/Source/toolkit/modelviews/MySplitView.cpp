/*
 * Lays out two subviews on either side of a thin divider, keeping the geometry in one number,
 * `position`, the extent of the first pane along the split. The mouse, keys, resizing and several
 * data tags change that number, pin it between limits made from the two minimums and call Layout,
 * which gets the frames from ComputeFrames. Whether a pane is collapsed is read off the position,
 * not stored. User moves end in SaveState; changes through tags are not saved. Owners should set
 * minimums and collapse direction first, then the position key, then the collapsed key, since the
 * last collapses from the restored position.
 */
#include "toolkit/modelviews/MySplitView.h"

#include "HIToolbox/Appearance.h"
#include "core/MyHostHelpers.h"
#include "core/MyNumerics.h"
#include "core/StartupRegistry.h"
#include "model/Preferences.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr float kDividerThickness = 1.0f;

// Filled by the registration in SplitViewStartup and handed back in SplitViewShutdown.
HIObjectClassRef gClass = nullptr;

// The nothrow form turns a lack of memory into memFullErr, so no exception has to pass through the
// toolbox code that asks for the object.
OSStatus Construct(MyHIViewBase*& object) {
    object = new (std::nothrow) MySplitView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The component number is set before registering, so the caller has it even when the registration
// fails.
OSStatus SplitViewStartup(SInt32& component) {
    component = kSplitViewComponent;
    return RegisterHIViewSubclass(kMySplitViewClassID, CFSTR("com.apple.hiview"), Construct, gClass);
}

void SplitViewShutdown() {
    UnregisterHIObjectClass(gClass);
}

// The fixed size of a tag's data; 0 for the key texts (0 to 255 bytes).
SInt32 TagSize(OSType tag) {
    // Unknown tags also end in the default 0, so a caller that accepts the key texts has to
    // recognise those two tags itself, as SetData does.
    switch (tag) {
    case kSplitViewVerticalTag:
    case kSplitViewCollapsesToEndTag:
    case kSplitViewCollapsedTag:
        return sizeof(Boolean);
    case kSplitViewPositionTag:
    case kSplitViewFirstMinimumTag:
    case kSplitViewSecondMinimumTag:
    case kSplitViewDividerThicknessTag:
    case kSplitViewMinimumSizeTag:
        return sizeof(float);
    case kSplitViewFirstViewTag:
    case kSplitViewSecondViewTag:
        return sizeof(HIViewRef);
    default:
        return 0;
    }
}

// Copies only when the size is exactly that of T, and otherwise writes nothing without a word. T
// comes from the argument, so a value passed as double for a float tag would leave the buffer
// untouched. memcpy spares the caller's buffer any alignment demand.
template <class T> void Put(void* buffer, SInt32 size, T value) {
    if (buffer != nullptr && size == SInt32(sizeof value))
        std::memcpy(buffer, &value, sizeof value);
}

} // namespace

OSStatus MySplitView::Initialize(HIViewRef theView, EventRef event) {
    collapsesToEnd = false;
    collapsedKey.length = 0;
    positionKey.length = 0;
    // A negative value means that no position has been remembered yet; SetCollapsed tests for it
    // when it expands.
    positionBeforeCollapsing = -1;
    position = 0;
    firstView = nullptr;
    secondView = nullptr;
    firstMinimum = 0;
    secondMinimum = 0;
    vertical = true;
    // The fields are set before the base class runs, so an override called during its
    // initialization finds them in a usable state.
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // The panes are added as subviews in SetPane, which needs this feature.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    static const EventTypeSpec kKeys[] = {{kEventClassKeyboard, kEventRawKeyDown},
                                          {kEventClassKeyboard, kEventRawKeyRepeat}};
    // HandleEvent depends on these two for moving the divider; the repeat event keeps it moving
    // while a key is held.
    AddEventTypes(std::size(kKeys), kKeys);
    // Identifier 0 stands for the view as a whole; the divider's attributes below use its part
    // code as identifier.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXSplitGroup"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               CFSTR("Split view"));
    // The divider is heard as a splitter of its own.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), kSplitDividerPart,
                                               CFSTR("AXRole"), CFSTR("AXSplitter"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), kSplitDividerPart,
                                               CFSTR("AXTitle"), CFSTR("Divider"));
    return noErr;
}

// `vertical` describes the divider line, so true means panes side by side and lengths along x.
// This and the next five helpers choose the axis, which lets the layout, limits and dragging be
// written once for both directions.
CGFloat MySplitView::GetRectLength(const HIRect& rect) {
    return vertical ? rect.size.width : rect.size.height;
}
void MySplitView::SetRectLength(HIRect& rect, CGFloat length) {
    (vertical ? rect.size.width : rect.size.height) = length;
}
CGFloat MySplitView::GetRectPosition(const HIRect& rect) {
    return vertical ? rect.origin.x : rect.origin.y;
}
void MySplitView::SetRectPosition(HIRect& rect, CGFloat value) {
    (vertical ? rect.origin.x : rect.origin.y) = value;
}
CGFloat MySplitView::GetPointCoordinate(const HIPoint& point) {
    return vertical ? point.x : point.y;
}
void MySplitView::SetPointCoordinate(HIPoint& point, CGFloat coordinate) {
    (vertical ? point.x : point.y) = coordinate;
}

float MySplitView::GetMinPosition() {
    return firstMinimum;
}

float MySplitView::GetMaxPositionIn(const HIRect& rect) {
    // For a width of 301 with minimums 100 and 50 the limit is 301 - 1 - 50 = 250. At 120 wide the
    // sum gives 69, and the first minimum wins with 100, so the maximum never falls below the
    // minimum and the range stays valid for PinFloat.
    return std::max(firstMinimum, float(GetRectLength(rect)) - kDividerThickness - secondMinimum);
}

float MySplitView::GetMaxPosition() {
    HIRect bounds{};
    GetBounds(bounds);
    return GetMaxPositionIn(bounds);
}

// Each frame starts as a copy of the bounds, so the extent across the split is the full one, and
// only the part along it is changed. With a width of 301 and position 120 the first pane is 120
// wide, the divider lies at 120, and the second pane starts at 121 and is 180 wide. Callers pass
// null for frames they don't want.
void MySplitView::ComputeFrames(HIRect* first, HIRect* second, HIRect* divider) {
    HIRect b{};
    GetBounds(b);
    HIRect one = b;
    SetRectLength(one, position);
    HIRect line = b;
    SetRectPosition(line, GetRectPosition(one) + GetRectLength(one));
    SetRectLength(line, kDividerThickness);
    HIRect two = b;
    SetRectPosition(two, GetRectPosition(line) + kDividerThickness);
    SetRectLength(two, GetRectLength(b) - kDividerThickness - GetRectLength(one));
    if (first != nullptr)
        *first = one;
    if (second != nullptr)
        *second = two;
    if (divider != nullptr)
        *divider = line;
}

// Reads `position` as it stands and does not pin it, so callers bring it within the limits first.
// A side without a pane is skipped.
void MySplitView::Layout() {
    HIRect first{}, second{};
    ComputeFrames(&first, &second, nullptr);
    if (firstView != nullptr)
        HIViewSetFrame(firstView, &first);
    if (secondView != nullptr)
        HIViewSetFrame(secondView, &second);
}

// A value out of range is moved to the nearest limit, not refused: with limits 100 and 250, 20
// becomes 100 and 290 becomes 250. Nothing is written to the preferences here; the handlers of
// user actions call SaveState afterwards.
void MySplitView::SetPosition(float value) {
    position = PinFloat(GetMinPosition(), value, GetMaxPosition());
    Layout();
    SetNeedsDisplay(true);
}

Boolean MySplitView::IsCollapsed() {
    // Exact comparison works because collapsing and pinning store the limit itself. It follows
    // that dragging the divider to that limit also counts as collapsed, and that a new view, at 0
    // with a first minimum of 0, does too. If the view has no room between its limits, a pinned
    // position is collapsed in either direction.
    return collapsesToEnd ? position == GetMaxPosition() : position == GetMinPosition();
}

void MySplitView::SetCollapsed(Boolean collapse, Boolean animate) {
    // Besides saving work, this keeps a second collapse from overwriting the remembered position
    // with the limit, which would lose the place to expand to.
    if (IsCollapsed() == collapse)
        return;
    float minimum = GetMinPosition(), maximum = GetMaxPosition();
    float limit = collapsesToEnd ? maximum : minimum;
    float target;
    if (collapse) {
        positionBeforeCollapsing = position;
        target = limit;
    } else {
        target = positionBeforeCollapsing;
        if (target < 0)
            target = positionBeforeCollapsing = limit;
        // Expanding to the collapse limit would change nothing, so such a target is replaced in
        // two steps. With limits 100 and 250 and nothing remembered, a built-in default of 200 for
        // the position key gives 200; without a key, or with a default of 100, the middle (100 +
        // 250) / 2 = 175 is taken. If both limits are equal, neither step applies and the divider
        // stays.
        auto atLimit = [&](float t) { return collapsesToEnd ? t >= maximum : t <= minimum; };
        // The built-in default is read rather than the user's value, because the latter may be the
        // very limit the view is collapsed at.
        if (atLimit(target) && maximum > minimum && positionKey.length != 0)
            target = float(GetPrefInteger(String255("VARNLODE-DEFAULT"), positionKey));
        if (atLimit(target) && maximum > minimum)
            target = (minimum + maximum) * 0.5f;
    }
    // The remembered position may date from a larger view or other minimums, so it is pinned to
    // the present limits.
    target = PinFloat(minimum, target, maximum);
    float start = position;
    if (!animate || target == start) {
        SetPosition(target);
        return;
    }
    // A short slide: about a quarter of a second for 200 points, drawn on
    // every step without going back to the event loop.
    float delta = target - start;
    EventTime duration = LogScaleValue(std::fabs(delta), 800);
    EventTime t0 = GetCurrentEventTime();
    // Each step is computed from the time elapsed, not from a step count, so slow drawing gives
    // fewer steps and not a longer slide.
    for (EventTime now = t0; t0 + duration > now; now = GetCurrentEventTime()) {
        // Whole points only while sliding; the exact target is set after the loop, which may end
        // before reaching it.
        position = std::trunc(start + delta * float((now - t0) / duration));
        Layout();
        SetNeedsDisplay(true);
        FlushWindow();
    }
    position = target;
    Layout();
    SetNeedsDisplay(true);
}

// Saves where the expanded view would stand, not the limit: after a collapse from 120 to 250 the
// keys hold true and 120, so a later view can restore both. Without a collapsed key the present
// position is saved, even at the limit. The fraction is dropped because the preference is an
// integer.
void MySplitView::SaveState() {
    float p = position;
    if (collapsedKey.length != 0) {
        Boolean collapsed = IsCollapsed();
        SetPrefBoolean(String255("DEFAULT"), collapsedKey, collapsed);
        if (collapsed)
            p = positionBeforeCollapsing;
    }
    if (positionKey.length != 0)
        SetPrefInteger(String255("DEFAULT"), positionKey, SInt32(std::trunc(p)));
}

// `pane` refers to the firstView or secondView field, which is replaced here. A null newView
// leaves that side empty. The first error is the one returned.
OSStatus MySplitView::SetPane(HIViewRef& pane, HIViewRef newView) {
    OSStatus err = noErr;
    // A pane that has since been moved to another superview is no longer ours to remove, so it is
    // left alone.
    if (pane != nullptr && HIViewGetSuperview(pane) == view) {
        err = HIViewRemoveFromSuperview(pane);
        if (err == noErr)
            CFRelease(pane); // the split view held it as its subview
    }
    pane = newView;
    if (newView != nullptr) {
        OSStatus added = HIViewAddSubview(view, newView);
        if (err == noErr)
            err = added;
    }
    // Gives the new pane its frame; until now it has the one its creator chose.
    Layout();
    SetNeedsDisplay(true);
    return err;
}

OSStatus MySplitView::SetData(ControlPartCode, OSType tag, void* buffer, SInt32 size) {
    bool keyTag = tag == kSplitViewPositionKeyTag || tag == kSplitViewCollapsedKeyTag;
    SInt32 expected = TagSize(tag);
    // The divider thickness and the minimum size are computed values that can be read but not set,
    // so they are turned away like unknown tags.
    if (!keyTag && (expected == 0 || tag == kSplitViewDividerThicknessTag || tag == kSplitViewMinimumSizeTag))
        return eventNotHandledErr;
    if (buffer == nullptr)
        return paramErr;
    // Key texts may have any length up to 255, the capacity of the key fields, and an empty one
    // switches that preference off. Other tags need their exact size; a refused call changes
    // nothing.
    if (keyTag ? (size < 0 || size > 255) : size != expected)
        return errDataSizeMismatch;
    switch (tag) {
    case kSplitViewVerticalTag:
        vertical = *static_cast<Boolean*>(buffer);
        Layout();
        SetNeedsDisplay(true);
        return noErr;
    case kSplitViewPositionTag: {
        float value;
        std::memcpy(&value, buffer, sizeof value);
        SetPosition(value);
        return noErr;
    }
    case kSplitViewFirstViewTag:
    case kSplitViewSecondViewTag: {
        HIViewRef pane;
        std::memcpy(&pane, buffer, sizeof pane);
        return SetPane(tag == kSplitViewFirstViewTag ? firstView : secondView, pane);
    }
    // Setting a minimum does not move the divider. The new limit takes effect at the next change
    // of position or of the bounds, so minimums belong before the position.
    case kSplitViewFirstMinimumTag:
        std::memcpy(&firstMinimum, buffer, sizeof firstMinimum);
        return noErr;
    case kSplitViewSecondMinimumTag:
        std::memcpy(&secondMinimum, buffer, sizeof secondMinimum);
        return noErr;
    case kSplitViewCollapsesToEndTag:
        collapsesToEnd = *static_cast<Boolean*>(buffer);
        return noErr;
    case kSplitViewCollapsedTag:
        SetCollapsed(*static_cast<Boolean*>(buffer), false);
        return noErr;
    // Setting the key also restores the position at once, pinned to the limits of the moment.
    // Doing this after the collapsed key would move the divider off its collapsed place again.
    case kSplitViewPositionKeyTag:
        positionKey.Assign(std::string_view(static_cast<const char*>(buffer), size_t(size)));
        if (positionKey.length != 0)
            SetPosition(float(GetPrefInteger(String255("DEFAULT"), positionKey)));
        return noErr;
    // If the stored state is collapsed, SetCollapsed remembers the present position as the one to
    // expand to, which is why the position key has to be applied already.
    case kSplitViewCollapsedKeyTag:
        collapsedKey.Assign(std::string_view(static_cast<const char*>(buffer), size_t(size)));
        if (collapsedKey.length != 0)
            SetCollapsed(GetPrefBoolean(String255("DEFAULT"), collapsedKey), false);
        return noErr;
    default:
        return eventNotHandledErr;
    }
}

// A call without a buffer asks for the size alone. `size` is set to the right one even when the
// buffer given has another size and the call is refused. The key texts have no fixed size and
// can't be read back.
OSStatus MySplitView::GetData(ControlPartCode, OSType tag, void* buffer, SInt32& size) {
    SInt32 expected = TagSize(tag);
    if (expected == 0)
        return eventNotHandledErr;
    SInt32 given = size;
    size = expected;
    if (buffer == nullptr)
        return noErr;
    if (given != expected)
        return errDataSizeMismatch;
    switch (tag) {
    case kSplitViewVerticalTag:
        Put(buffer, given, vertical);
        break;
    case kSplitViewPositionTag:
        Put(buffer, given, position);
        break;
    case kSplitViewFirstViewTag:
        Put(buffer, given, firstView);
        break;
    case kSplitViewSecondViewTag:
        Put(buffer, given, secondView);
        break;
    case kSplitViewFirstMinimumTag:
        Put(buffer, given, firstMinimum);
        break;
    case kSplitViewSecondMinimumTag:
        Put(buffer, given, secondMinimum);
        break;
    case kSplitViewCollapsesToEndTag:
        Put(buffer, given, collapsesToEnd);
        break;
    case kSplitViewCollapsedTag:
        Put(buffer, given, IsCollapsed());
        break;
    case kSplitViewDividerThicknessTag:
        Put(buffer, given, kDividerThickness);
        break;
    case kSplitViewMinimumSizeTag:
        Put(buffer, given, firstMinimum + kDividerThickness + secondMinimum);
        break;
    default:
        return eventNotHandledErr;
    }
    return noErr;
}

OSStatus MySplitView::Draw(HIShapeRef, CGContextRef context) {
    HIRect divider{};
    ComputeFrames(nullptr, nullptr, &divider);
    HIThemeSeparatorDrawInfo info{0, GetControlThemeState(view)};
    HIThemeDrawSeparator(&divider, &info, context, kHIThemeOrientationNormal);
    if (HasFocus() && GetCurrentFocusPart() == kSplitDividerPart && IsActive()) {
        // Negative insets widen the ring by two points on each side across the line, so it is 5
        // points wide around a divider of 1 and keeps the divider's length.
        HIRect ring = MyCGRectInset(divider, vertical ? -2 : 0, vertical ? 0 : -2);
        HIThemeDrawFocusRect(&ring, true, context, kHIThemeOrientationNormal);
    }
    return noErr;
}

// The divider is the one part that takes the focus, so next and previous do the same: from no part
// they enter it, and from the divider they leave the view. Without focusEverything the view takes
// no focus at all.
OSStatus MySplitView::SetFocusPart(Boolean focusEverything, ControlPartCode current,
                                   ControlPartCode requested, ControlPartCode& newPart) {
    if (!focusEverything)
        newPart = kControlFocusNoPart;
    else if (requested == kControlFocusNextPart || requested == kControlFocusPrevPart)
        newPart = current == kSplitDividerPart ? ControlPartCode(kControlFocusNoPart)
                                               : ControlPartCode(kSplitDividerPart);
    else
        newPart = requested == kSplitDividerPart ? ControlPartCode(kSplitDividerPart)
                                                 : ControlPartCode(kControlFocusNoPart);
    // Draw shows the focus ring according to the current part, so a change has to be redrawn.
    if (newPart != current)
        SetNeedsDisplay(true);
    return noErr;
}

// A key with the divider focused: the arrows along the split move it ten
// points, Home and End put it at either end; the position is kept as after
// a drag.
OSStatus MySplitView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) != kEventClassKeyboard || !HasFocus() ||
        GetCurrentFocusPart() != kSplitDividerPart)
        return MyHIView::HandleEvent(call, event);
    char code = 0;
    // Shift is not in the mask, so a shifted arrow still moves the divider, while combinations
    // with Command, Option or Control go on to the base class.
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, 1, nullptr, &code) != noErr ||
        (GetEventParamUInt32(event, kEventParamKeyModifiers) & (cmdKey | optionKey | controlKey)) != 0)
        return MyHIView::HandleEvent(call, event);
    // The focus stays where the keyboard moved it: a left or right arrow
    // means a move on a side-by-side split, up or down on a stacked one.
    const char back = vertical ? 28 : 30, ahead = vertical ? 29 : 31;
    // The target may overshoot, since SetPosition pins it: from 245 with a maximum of 250, a step
    // ahead asks for 255 and ends at 250.
    float target = position;
    if (code == back)
        target = position - 10;
    else if (code == ahead)
        target = position + 10;
    else if (code == 1)
        target = GetMinPosition();
    else if (code == 4)
        target = GetMaxPosition();
    else if (code == 28 || code == 29 || code == 30 || code == 31)
        return noErr; // across the split: nothing to move, and no other part to go to
    else
        return MyHIView::HandleEvent(call, event);
    SetPosition(target);
    SaveState();
    return noErr;
}

// The first pane keeps its extent and the second takes up the change, unless the second is
// collapsed. With minimums 100 and 50, a divider at 150 stays there when the width goes from 301
// to 401, and is pinned to 130 at 181.
OSStatus MySplitView::BoundsChanged(UInt32, HIRect& previous, HIRect& current) {
    // A divider at the old maximum has to follow the new one, 250 to 350 in that example, or
    // growing would open the collapsed pane. IsCollapsed can't tell, as it measures the view's
    // bounds and not `previous`.
    if (collapsesToEnd && position == GetMaxPositionIn(previous))
        position = GetMaxPositionIn(current);
    position = PinFloat(GetMinPosition(), position, GetMaxPositionIn(current));
    Layout();
    SetNeedsDisplay(true);
    return noErr;
}

// Outside all three frames `part` keeps the value it came with, so callers set it to 0 beforehand.
OSStatus MySplitView::HitTest(HIPoint point, ControlPartCode& part) {
    HIRect first{}, second{}, divider{};
    ComputeFrames(&first, &second, &divider);
    if (MyCGRectContainsPoint(first, point))
        part = kSplitFirstPart;
    else if (MyCGRectContainsPoint(divider, point))
        part = kSplitDividerPart;
    else if (MyCGRectContainsPoint(second, point))
        part = kSplitSecondPart;
    return noErr;
}

OSStatus MySplitView::GetPartRegion(ControlPartCode part, RgnHandle region) {
    HIRect frames[3];
    // The order of the arguments puts the divider in the middle slot, so that part codes 1 to 3
    // match indexes 0 to 2.
    ComputeFrames(&frames[0], &frames[2], &frames[1]);
    if (part >= kSplitFirstPart && part <= kSplitSecondPart) {
        SetRegionToCGRect(region, frames[part - 1]);
        return noErr;
    }
    return MyHIView::GetPartRegion(part, region);
}

OSStatus MySplitView::SetCursor(HIPoint point, UInt32) {
    ControlPartCode part = 0;
    HitTest(point, part);
    if (part != kSplitDividerPart)
        SetArrowCursor();
    else if (vertical)
        SetResizeLeftRightCursor();
    else
        SetResizeUpDownCursor();
    return noErr;
}

OSStatus MySplitView::Click(HIPoint, UInt32, UInt16 button, UInt32 clickCount) {
    if (button != 1 || clickCount != 2)
        return eventNotHandledErr;
    // The slide takes the divider away from under the mouse, where a resize cursor would no longer
    // fit.
    SetArrowCursor();
    SetCollapsed(!IsCollapsed(), true);
    SaveState();
    return noErr;
}

// Runs its own loop until the mouse reports something other than a drag. A press outside the
// divider returns at once with part 0. The limits are read once, before the loop.
OSStatus MySplitView::Track(HIPoint point, UInt32, ControlActionUPP, ControlPartCode& part) {
    part = 0;
    HitTest(point, part);
    if (part != kSplitDividerPart)
        return noErr;
    float minimum = GetMinPosition(), maximum = GetMaxPosition();
    HIPoint anchor = point, current = point;
    while (TrackMouseLocation(current) == kMouseTrackingMouseDragged) {
        float next = PinFloat(
            minimum, position + float(GetPointCoordinate(current) - GetPointCoordinate(anchor)), maximum);
        // The anchor moves only when the divider does, so travel beyond a limit has to be undone
        // before it follows again. With a maximum of 250 reached at mouse position 400, going to
        // 450 and back to 420 changes nothing, and 390 gives 250 - 10 = 240.
        if (next != position) {
            position = next;
            Layout();
            SetNeedsDisplay(true);
            anchor = current;
        }
    }
    SaveState();
    part = kSplitDividerPart;
    return noErr;
}

// ---- plain functions ----

namespace {

// The size sent is that of T, which is deduced from the argument, so it has to be the type TagSize
// expects: Boolean, float or HIViewRef. SetData refuses another size, and the error is dropped
// here.
template <class T> void SetTag(HIViewRef view, ResType tag, T value) {
    SetControlData(view, 0, tag, sizeof value, &value);
}

// If the call fails, the result is the zero value of T, which a caller can't tell from a real 0,
// false or null.
template <class T> T GetTag(HIViewRef view, ResType tag) {
    T value{};
    GetControlData(view, 0, tag, sizeof value, &value, nullptr);
    return value;
}

// Sends the characters without a length byte; the length goes as the data size.
void SetKey(HIViewRef view, ResType tag, const SafeString& key) {
    SetControlData(view, 0, tag, key.length, key.Chars());
}

} // namespace

// The bounds travel to the new object as an event parameter filled in by the callback. They are
// copied first because the callback and HIViewSetFrame take a pointer that is not const.
OSStatus MySplitViewCreate(const HIRect& bounds, HIViewRef& view) {
    struct Fill {
        static void Bounds(EventRef event, void* data) {
            SetEventParameter(event, 'boun', typeHIRect, sizeof(HIRect), data);
        }
    };
    HIRect frame = bounds;
    OSStatus err = CreateMyHIView(kMySplitViewClassID, view, Fill::Bounds, &frame);
    if (err == noErr)
        HIViewSetFrame(view, &frame);
    return err;
}

void MySplitViewSetVertical(HIViewRef view, Boolean vertical) {
    SetTag(view, kSplitViewVerticalTag, vertical);
}
void MySplitViewSetPosition(HIViewRef view, float position) {
    SetTag(view, kSplitViewPositionTag, position);
}
float MySplitViewGetPosition(HIViewRef view) {
    return GetTag<float>(view, kSplitViewPositionTag);
}
void MySplitViewSetCollapsed(HIViewRef view, Boolean collapsed) {
    SetTag(view, kSplitViewCollapsedTag, collapsed);
}
Boolean MySplitViewIsCollapsed(HIViewRef view) {
    return GetTag<Boolean>(view, kSplitViewCollapsedTag);
}
void MySplitViewSetCollapsesToEnd(HIViewRef view, Boolean toEnd) {
    SetTag(view, kSplitViewCollapsesToEndTag, toEnd);
}
Boolean MySplitViewGetCollapsesToEnd(HIViewRef view) {
    return GetTag<Boolean>(view, kSplitViewCollapsesToEndTag);
}
void MySplitViewSetFirstView(HIViewRef view, HIViewRef subview) {
    SetTag(view, kSplitViewFirstViewTag, subview);
}
void MySplitViewSetSecondView(HIViewRef view, HIViewRef subview) {
    SetTag(view, kSplitViewSecondViewTag, subview);
}
void MySplitViewSetFirstMinimum(HIViewRef view, float extent) {
    SetTag(view, kSplitViewFirstMinimumTag, extent);
}
void MySplitViewSetSecondMinimum(HIViewRef view, float extent) {
    SetTag(view, kSplitViewSecondMinimumTag, extent);
}
float MySplitViewGetDividerThickness(HIViewRef view) {
    return GetTag<float>(view, kSplitViewDividerThicknessTag);
}
float MySplitViewGetMinimumSize(HIViewRef view) {
    return GetTag<float>(view, kSplitViewMinimumSizeTag);
}
void MySplitViewSetPositionKey(HIViewRef view, const SafeString& key) {
    SetKey(view, kSplitViewPositionKeyTag, key);
}
void MySplitViewSetCollapsedKey(HIViewRef view, const SafeString& key) {
    SetKey(view, kSplitViewCollapsedKeyTag, key);
}

// Only notes the procedures. The class exists once the startup procedures have run, so
// MySplitViewCreate has to wait until then.
void RegisterSplitViewStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(SplitViewStartup, SplitViewShutdown);
}
