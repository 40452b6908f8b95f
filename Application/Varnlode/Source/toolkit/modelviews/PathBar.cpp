/*
 * Draws a location as a row of segments, root first, and turns clicks, keys and drags on them into
 * calls to the owner's callbacks. SetURL climbs from the given URL through its parents, builds an
 * entry for each step and then assigns widths, which both drawing and hit testing read. Segments
 * count from 1 and 0 means none, in pressed, hover and the control parts alike. A drag runs from
 * DragEnter through DragWithin to DragLeave or DragReceive, with hover, hoverAccepts and the
 * spring timer kept in step. PathBarStartup has to register the class before a bar can be created.
 */
#include "toolkit/modelviews/PathBar.h"

#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGPDFDocument.h"
#include "HIToolbox/Icons.h"
#include "core/MyCFBasics.h"
#include "core/ServerFlags.h"
#include "core/StartupRegistry.h"
#include "model/ProtocolKinds.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"

#include <cmath>
#include <new>

namespace {

constexpr float kBarHeight = 26;
constexpr float kGap = 6;

HIObjectClassRef gPathBarClass = nullptr;
// One document shared by all bars, owned from PathBarStartup to PathBarShutdown. While it is null
// no triangle is drawn and its width counts as 0.
CGPDFDocumentRef gTriangle = nullptr;

OSStatus ConstructPathBar(MyHIViewBase*& object) {
    // The nothrow form turns a failed allocation into a null pointer, reported as memFullErr, so
    // no exception crosses into the toolbox code that creates the object.
    object = new (std::nothrow) PathBar;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus PathBarStartup(SInt32& component) {
    // Set before anything can fail, so an error return carries the component code too.
    component = kPathBarComponent;
    OSStatus err = RegisterHIViewSubclass(kPathBarClassID, CFSTR("com.apple.hiview"), ConstructPathBar, gPathBarClass);
    if (err != noErr)
        return err;
    return CreatePDFDocumentFromResource(CFBundleGetMainBundle(), String255("PathTriangle.pdf"), gTriangle);
}

void PathBarShutdown() {
    UnregisterHIObjectClass(gPathBarClass);
    SafeCFRelease(gTriangle);
    gTriangle = nullptr;
}

CGPDFPageRef TrianglePage() {
    // PDF pages are numbered from 1, not 0.
    return gTriangle != nullptr ? CGPDFDocumentGetPage(gTriangle, 1) : nullptr;
}

CGSize TriangleSize() {
    CGPDFPageRef page = TrianglePage();
    return page != nullptr ? CGPDFPageGetBoxRect(page, kCGPDFMediaBox).size : CGSize{0, 0};
}

// The rectangle centred vertically in `in`, its origin on whole points.
CGRect CentredVertically(const CGRect& in, CGRect rect) {
    rect = CenterRectVertically(in, rect);
    // A 16 point icon in a 26 point bar lands on 5 exactly, but a 15 point image would land on 5.5
    // and blur; rounding moves it to 6.
    rect.origin.y = std::round(rect.origin.y);
    return rect;
}

void SpringFired(EventLoopTimerRef, void* bar) {
    static_cast<PathBar*>(bar)->SpringTimerFired();
}

} // namespace

// Measures the name once, with the same text info Draw uses, so the stored size fits the drawn
// text. Virtual calls made here reach PathBarEntry's own versions, even when a subclass overrides
// them.
PathBarEntry::PathBarEntry(const SafeString& theURL) : url(theURL) {
    CFStringRef name = CopyDisplayName();
    HIThemeTextInfo info;
    GetTextInfo(info);
    CGFloat width = 0, height = 0;
    HIThemeGetTextDimensions(name, 0, &info, &width, &height, nullptr);
    textWidth = float(width);
    textHeight = float(height);
    SafeCFRelease(name);
}

CFStringRef PathBarEntry::CopyDisplayName() {
    CFStringRef name = CopyURLDisplayName(url);
    if (name == nullptr || CFStringGetLength(name) == 0) {
        // An empty name is still an owned string and has to be released before it is replaced.
        SafeCFRelease(name);
        name = CFSTR("/");
        // The caller releases whatever it gets, so the constant needs a retain to balance that.
        CFRetain(name);
    }
    return name;
}

// Shared by measuring and drawing; a change made for only one of them would make the text box
// differ from the measured width.
void PathBarEntry::GetTextInfo(HIThemeTextInfo& info) {
    info = HIThemeTextInfo{0,
                           kThemeStateActive,
                           kThemeViewsFont,
                           kHIThemeTextHorizontalFlushLeft,
                           kHIThemeTextVerticalFlushCenter,
                           0,
                           kHIThemeTextTruncationNone,
                           0,
                           false};
}

// Has to add up the same pieces Draw lays out. A name 50 wide gives 16 + 6 + 50 = 72; with a
// triangle 8 wide it gives 72 + 6 + 8 = 86.
float PathBarEntry::GetWidth(Boolean withTriangle) {
    float width = GetIconSize() + kGap + textWidth;
    if (withTriangle)
        width += kGap + float(TriangleSize().width);
    return width;
}

void PathBarEntry::Draw(const CGRect& r, Boolean active, Boolean highlighted, Boolean drawTriangle,
                        CGContextRef context) {
    // The fill colours set below would otherwise carry over into the next segment and the focus
    // ring.
    CGContextSaveGState(context);
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path, kind;
    ParseURL(url, protocol, action, host, path, user, password);
    IconRef icon = nullptr;
    // The icon comes from the parsed URL: a list action is shown as a folder, anything else passes
    // no item flags.
    GetListingItemIconAndKind(protocol, icon, kind, path, IsListAction(action) ? kListingItemFolder : 0);
    float iconSize = GetIconSize();
    CGRect iconRect = CentredVertically(r, MakeCGRect(r.origin.x, 0, iconSize, iconSize));
    if (icon != nullptr) {
        PlotIconInContext(icon, iconRect, highlighted ? kTransformSelected : kTransformNone, context, false);
        ReleaseIconRef(icon);
    }
    CGFloat nameLeft = iconRect.origin.x + iconRect.size.width + kGap;
    if (highlighted) {
        // The pill reaches 4 points past the name on both sides and leaves the icon outside. Text
        // 13 high makes it 14 high, so the corner radius of 7 gives fully round ends.
        CGRect pill = CenterRectVertically(r, MakeCGRect(nameLeft - 4, 0, textWidth + 8, textHeight + 1));
        HIThemeSetFill(active ? kThemeBrushAlternatePrimaryHighlightColor
                              : kThemeBrushSecondaryHighlightColor,
                       nullptr, context, kHIThemeOrientationNormal);
        FillRoundedRect(context, pill, pill.size.height / 2);
    }
    if (highlighted && active)
        CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    else
        HIThemeSetTextFill(active ? kThemeTextColorDialogActive : kThemeTextColorDialogInactive, nullptr,
                           context, kHIThemeOrientationNormal);
    CFStringRef name = CopyDisplayName();
    HIThemeTextInfo info;
    GetTextInfo(info);
    // The box takes the segment's full height because the text info centres the name vertically.
    CGRect textRect = MakeCGRect(nameLeft, r.origin.y, textWidth, r.size.height);
    HIThemeDrawTextBox(name, &textRect, &info, context, kHIThemeOrientationNormal);
    SafeCFRelease(name);
    if (drawTriangle) {
        if (CGPDFPageRef page = TrianglePage()) {
            CGSize size = TriangleSize();
            CGRect at =
                CentredVertically(r, MakeCGRect(nameLeft + textWidth + kGap, 0, size.width, size.height));
            DrawPDFPageInRect(context, at, page);
        }
    }
    CGContextRestoreGState(context);
}

OSStatus PathBar::Initialize(HIViewRef theView, EventRef event) {
    pressed = 0;
    hover = 0;
    hoverAccepts = false;
    argument = nullptr;
    // The record is emptied before the base call, so an early error return leaves no stale timer
    // for Destroy to remove.
    ClearTimerRecord(springTimer);
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    SetDragTrackingEnabled();
    // Identifier 0 stands for the bar itself; UpdateAccessibility uses 1 to n for the segments.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXGroup"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXDescription"),
                                               CFSTR("Path"));
    return noErr;
}

void PathBar::Destroy() {
    // A bar closed while a drag is over it must not leave its spring behind.
    RemoveTimer(springTimer);
    RemoveAllEntries();
    MyHIView::Destroy();
}

// Rebuilds the row from scratch; an empty URL leaves the bar with no segments. During a drag this
// also forgets the hover segment, so the next move asks the owner again even if the same number
// now names another folder.
void PathBar::SetURL(const SafeString& url) {
    RemoveAllEntries();
    if (!url.Empty()) {
        String2502 copy(url), parent;
        for (;;) {
            // The climb meets the deepest folder first, so each parent goes in at the front and
            // the root ends up as entry 1.
            entries.insert(entries.begin(), std::make_unique<PathBarEntry>(copy));
            if (!GetParentFolderURL(copy, parent))
                break;
            copy = parent;
        }
    }
    LayoutEntries();
    UpdateAccessibility();
    SetNeedsDisplay(true);
}

// The callbacks are copied, but the argument is kept as a bare pointer and handed back with every
// call, so the owner must keep what it points to alive as long as the bar may call.
void PathBar::SetCallbacks(const PathBarCallbacks& newCallbacks, void* newArgument) {
    callbacks = newCallbacks;
    argument = newArgument;
}

void PathBar::RemoveAllEntries() {
    entries.clear();
    pressed = 0;
    hover = 0;
    hoverAccepts = false;
    // Stops the countdown but leaves the timer installed, so a drag still over the bar can arm it
    // again on the new entries.
    DisarmSpring();
}

// Must run after every change to the entries: a new one has an assigned width of 0 until then. The
// last segment gets no room for a triangle.
void PathBar::LayoutEntries() {
    SInt32 n = EntryCount();
    for (SInt32 i = 1; i <= n; ++i)
        entries[size_t(i - 1)]->SetAssignedWidth(entries[size_t(i - 1)]->GetWidth(i != n));
}

// Adds up the widths before the segment. With the bounds at 0 and widths of 100 and 60, the
// segments start at 6, 6 + 100 + 6 = 112 and 112 + 60 + 6 = 178. A number out of range gives an
// empty rectangle.
CGRect PathBar::GetEntryRect(SInt32 index) {
    HIRect b{};
    GetBounds(b);
    if (index < 1 || index > EntryCount())
        return MakeCGRect(0, 0, 0, 0);
    CGFloat x = b.origin.x + kGap;
    for (SInt32 k = 1; k < index; ++k)
        x += entries[size_t(k - 1)]->GetAssignedWidth() + kGap;
    return MakeCGRect(x, b.origin.y, entries[size_t(index - 1)]->GetAssignedWidth(), b.size.height);
}

CGRect PathBar::GetEntryRedrawRect(SInt32 index) {
    return MyCGRectInset(GetEntryRect(index), -2, 0);
}

void PathBar::InvalidateEntry(SInt32 index) {
    SetNeedsDisplayInRect(GetEntryRedrawRect(index), true);
}

// The 6 point gaps between segments belong to none, so a point there gives 0.
SInt32 PathBar::EntryAt(HIPoint point) {
    for (SInt32 i = 1; i <= EntryCount(); ++i)
        if (MyCGRectContainsPoint(GetEntryRect(i), point))
            return i;
    return 0;
}

OSStatus PathBar::Draw(HIShapeRef shape, CGContextRef context) {
    HIRect b{};
    GetBounds(b);
    Boolean active = IsActive();
    CGContextSaveGState(context);
    // The bar's own tint over a light palette; a dark one's window
    // background otherwise.
    if (HIThemePaletteIsDark())
        HIThemeSetFill(active ? kThemeBrushDialogBackgroundActive : kThemeBrushDialogBackgroundInactive,
                       nullptr, context, kHIThemeOrientationNormal);
    else
        SetBackgroundFillColor(active, context);
    CGContextFillRect(context, MakeCGRect(b.origin.x, b.origin.y, b.size.width, kBarHeight));
    CGContextSetGrayStrokeColor(context, HIThemePaletteIsDark() ? 0.35 : 0.706, 1);
    CGContextSetLineWidth(context, 1);
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, b.origin.x, b.origin.y + 0.5);
    CGContextAddLineToPoint(context, b.origin.x + b.size.width, b.origin.y + 0.5);
    CGContextStrokePath(context);
    CGContextRestoreGState(context);
    SInt32 n = EntryCount();
    for (SInt32 i = 1; i <= n; ++i) {
        CGRect r = GetEntryRect(i);
        // A null shape means draw everything; otherwise segments outside the shape are skipped.
        if (shape != nullptr) {
            HIShapeRef entryShape = HIShapeCreateWithRect(&r);
            HIShapeRef common = HIShapeCreateIntersection(shape, entryShape);
            Boolean touched = common != nullptr && !HIShapeIsEmpty(common);
            SafeCFRelease(common);
            SafeCFRelease(entryShape);
            if (!touched)
                continue;
        }
        // Numbers start at 1, so a pressed or hover of 0 matches no segment. A hover segment that
        // refused the drag stays plain.
        Boolean highlighted = i == pressed || (i == hover && hoverAccepts);
        entries[size_t(i - 1)]->Draw(r, active, highlighted, i != n, context);
    }
    ControlPartCode focused = GetCurrentFocusPart();
    // A shorter path can leave the focus on a number past the last segment, so the range is
    // checked before the ring is drawn.
    if (focused >= 1 && focused <= n && HasFocus() && active) {
        CGRect ring = MyCGRectInset(GetEntryRect(focused), -1, 3);
        HIThemeDrawFocusRect(&ring, true, context, kHIThemeOrientationNormal);
    }
    return noErr;
}

OSStatus PathBar::BoundsChanged(UInt32, HIRect&, HIRect&) {
    LayoutEntries();
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus PathBar::Activate() {
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus PathBar::Deactivate() {
    SetNeedsDisplay(true);
    return noErr;
}

// Works out where the focus goes. With 3 segments, next runs from none to 1, 2, 3 and back to
// none, where the focus leaves the bar; previous runs from none to 3, 2, 1 and none. An unknown
// request or an empty bar gives no part.
OSStatus PathBar::SetFocusPart(Boolean focusEverything, ControlPartCode current, ControlPartCode requested,
                               ControlPartCode& newPart) {
    SInt32 n = EntryCount();
    newPart = kControlFocusNoPart;
    if (!focusEverything || n == 0)
        ; // none
    else if (requested == kControlFocusNextPart)
        newPart = current < n ? ControlPartCode(current + 1) : ControlPartCode(kControlFocusNoPart);
    else if (requested == kControlFocusPrevPart)
        newPart = current <= 0 ? ControlPartCode(n) : ControlPartCode(current - 1);
    else if (requested >= 1 && requested <= n)
        newPart = requested;
    if (newPart != current)
        SetNeedsDisplay(true);
    return noErr;
}

// Opens a segment by part number under the same rule as Click: only URLs with a list action reach
// the owner.
OSStatus PathBar::Hit(ControlPartCode part, UInt32) {
    if (part < 1 || part > EntryCount())
        return noErr;
    String2502 url;
    // A local copy, since openURL may lead the owner to call SetURL, which destroys the entries.
    entries[size_t(part - 1)]->CopyURL(url);
    if (IsListAction(URLCodeAction(url)) && callbacks.openURL != nullptr)
        callbacks.openURL(view, url, argument);
    return noErr;
}

OSStatus PathBar::GetPartRegion(ControlPartCode part, RgnHandle region) {
    if (part >= 1 && part <= EntryCount()) {
        SetRegionToCGRect(region, GetEntryRect(part));
        return noErr;
    }
    return MyHIView::GetPartRegion(part, region);
}

// Tracks the mouse until release. The highlight goes when the pointer leaves the segment and
// returns with it, and other segments never react. A segment whose URL is not a list action
// ignores the press altogether.
OSStatus PathBar::Click(HIPoint point, UInt32, UInt16, UInt32) {
    SInt32 i = EntryAt(point);
    if (i == 0)
        return noErr;
    String2502 url;
    entries[size_t(i - 1)]->CopyURL(url);
    if (!IsListAction(URLCodeAction(url)))
        return noErr;
    pressed = i;
    InvalidateEntry(i);
    CGRect rect = GetEntryRect(i);
    HIPoint where = point;
    MouseTrackingResult result;
    while ((result = TrackMouseLocation(where)) == kMouseTrackingMouseDragged) {
        Boolean inside = MyCGRectContainsPoint(rect, where);
        // Redraws only when the pointer crosses the edge, not on every movement.
        if (inside && pressed != i) {
            pressed = i;
            InvalidateEntry(i);
        } else if (!inside && pressed != 0) {
            pressed = 0;
            InvalidateEntry(i);
        }
    }
    // Cleared before the owner is called, so a path set from openURL does not start with a pressed
    // segment.
    pressed = 0;
    InvalidateEntry(i);
    // Escape ends the tracking where the pointer last was; only a release opens.
    if (result == kMouseTrackingMouseUp && MyCGRectContainsPoint(rect, where) && callbacks.openURL != nullptr)
        callbacks.openURL(view, url, argument);
    return noErr;
}

// Calling this again restarts the full countdown; armedTicks mirrors the timer's state.
void PathBar::ArmSpring() {
    armedTicks = kPathBarSpringTicks;
    SetTimerNextFireTicks(springTimer, kPathBarSpringTicks);
}

void PathBar::DisarmSpring() {
    armedTicks = -1;
    StopTimer(springTimer);
}

// Without a dragEntered callback every drag is refused. Clearing hover makes the first DragWithin
// over a segment count as a new arrival.
Boolean PathBar::DragEnter(DragRef drag) {
    Boolean answer = callbacks.dragEntered != nullptr && callbacks.dragEntered(view, drag, argument);
    hover = 0;
    hoverAccepts = false;
    armedTicks = -1;
    // A refused drag hears nothing more from the bar's view, not even its
    // leaving, so only an accepted one gets a timer (removed when it ends).
    if (answer && springTimer.timer == nullptr)
        InstallDormantEventLoopTimer(kPathBarSpringTicks, SpringFired, this, springTimer);
    return answer;
}

// The owner is asked once on each arrival at a segment, not on every move. Crossing the gap
// between two segments clears the hover, so coming back to the same one asks again.
void PathBar::DragWithin(DragRef drag) {
    HIPoint point = GetDragMouseHIPoint(drag);
    GlobalToViewPoint(point, view);
    SInt32 i = EntryAt(point);
    if (i == 0) {
        if (hover != 0) {
            hover = 0;
            hoverAccepts = false;
            DisarmSpring();
            SetNeedsDisplay(true);
        }
    } else if (i == hover) {
        if (hoverAccepts)
            ArmSpring();
    } else {
        hover = i;
        String2502 url;
        entries[size_t(i - 1)]->CopyURL(url);
        hoverAccepts =
            callbacks.entryAcceptsDrag != nullptr && callbacks.entryAcceptsDrag(view, url, drag, argument);
        // A spring armed over the previous segment must not open this one.
        if (hoverAccepts)
            ArmSpring();
        else
            DisarmSpring();
        SetNeedsDisplay(true);
    }
}

// Common end of a leave and a drop. The timer is removed, not just stopped, and the next accepted
// drag installs a new one.
void PathBar::EndDrag() {
    hoverAccepts = false;
    hover = 0;
    armedTicks = -1;
    RemoveTimer(springTimer);
    SetNeedsDisplay(true);
}

void PathBar::DragLeave(DragRef) {
    EndDrag();
    SetArrowCursor();
}

void PathBar::DragReceive(DragRef drag) {
    // The hover state has to be read before EndDrag clears it. Nothing is delivered unless the
    // segment under the pointer accepted the drag.
    if (hoverAccepts && hover != 0 && callbacks.entryReceiveDrag != nullptr) {
        String2502 url;
        entries[size_t(hover - 1)]->CopyURL(url);
        callbacks.entryReceiveDrag(view, url, drag, argument);
    }
    // The drop ends the drag without a leave: a spring still armed would
    // open the segment after the drop.
    EndDrag();
}

void PathBar::SpringTimerFired() {
    // Marks the spring dormant before the owner is called; the hover is kept, so a further move
    // within the segment arms it again.
    DisarmSpring();
    if (hover == 0 || !hoverAccepts || hover > EntryCount())
        return;
    String2502 url;
    entries[size_t(hover - 1)]->CopyURL(url);
    if (callbacks.openURL != nullptr)
        callbacks.openURL(view, url, argument);
}

void PathBar::UpdateAccessibility() {
    auto object = reinterpret_cast<HIObjectRef>(view);
    SInt32 n = EntryCount();
    for (SInt32 i = 1; i <= n; ++i) {
        CFStringRef name = entries[size_t(i - 1)]->CopyDisplayName();
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(i), CFSTR("AXRole"), CFSTR("AXButton"));
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(i), CFSTR("AXTitle"), name);
        SafeCFRelease(name);
    }
    // Going from 5 segments to 3 removes the button role from parts 4 and 5, which the previous
    // path had named.
    for (SInt32 i = n + 1; i <= namedParts; ++i)
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(i), CFSTR("AXRole"), nullptr);
    namedParts = n;
}

PathBar* GetPathBar(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    // The dynamic cast checks the class and gives null for any other view, so the static cast only
    // ever sees a PathBar or null.
    return static_cast<PathBar*>(HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kPathBarClassID));
}

OSStatus CreatePathBar(HIViewRef& view) {
    return CreateMyHIView(kPathBarClassID, view);
}

void PathBarSetURL(HIViewRef view, const SafeString& url) {
    if (PathBar* bar = GetPathBar(view))
        bar->SetURL(url);
}

void PathBarSetCallbacks(HIViewRef view, const PathBarCallbacks& callbacks, void* argument) {
    if (PathBar* bar = GetPathBar(view))
        bar->SetCallbacks(callbacks, argument);
}

float GetPathBarHeight() {
    return kBarHeight;
}

// CreatePathBar depends on PathBarStartup having run, because that is what registers the class it
// asks for.
void RegisterPathBarStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(PathBarStartup, PathBarShutdown);
}
