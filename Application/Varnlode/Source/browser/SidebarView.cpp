/*
 * Builds a vertical scroll view with the row list inside it, next to a strip at the right edge
 * that resizes the whole. Initialize makes the subviews first and picks a width after them,
 * because the fallback width is measured from the list's rows. LayoutList then sizes the list from
 * its rows and the scroll view's frame, and BoundsChanged runs it again. Drags and double-clicks
 * both end in SetWidth, which changes the frame and tells the tab view. The view tree holds the
 * subviews; list and scrollView only point at them and are null before they are made and after
 * Destroy.
 */
#include "browser/SidebarView.h"

#include "HIToolbox/Appearance.h"
#include "browser/SidebarModel.h"
#include "browser/VarnlodeView.h"
#include "model/Preferences.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"
#include "toolkit/TabView.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The grey of the separator on a light palette; Draw mirrors it to 1 - 0.706 = 0.294 on a dark
// one.
constexpr CGFloat kSeparatorGrey = 0.706;

} // namespace

// The nothrow form turns a failed allocation into memFullErr with a null object, so no exception
// leaves this function.
OSStatus ConstructSidebarView(MyHIViewBase*& object) {
    object = new (std::nothrow) VLSidebarView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The dynamic cast checks the view's class ID and gives null for another class, which is what
// makes the static_cast valid.
VLSidebarView* GetSidebarObject(HIViewRef view) {
    return view != nullptr ? static_cast<VLSidebarView*>(HIObjectDynamicCast(
                                 reinterpret_cast<HIObjectRef>(view), kSidebarViewClassID))
                           : nullptr;
}

OSStatus CreateSidebarView(HIViewRef& view) {
    return CreateMyHIView(kSidebarViewClassID, view);
}

// A view of another class, a null pane or a sidebar whose list is gone makes this a no-op, so
// callers need not check first.
void SidebarShowPane(HIViewRef sidebar, VarnlodeView* pane) {
    VLSidebarView* object = GetSidebarObject(sidebar);
    if (object != nullptr && pane != nullptr && object->GetList() != nullptr)
        object->GetList()->ShowPaneBookmark(pane);
}

// Each step runs only while err is still noErr, so the first failure skips the rest and is what
// the caller gets.
OSStatus VLSidebarView::Initialize(HIViewRef theView, EventRef event) {
    list = nullptr;
    scrollView = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err == noErr)
        err = ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    HIViewRef scroll = nullptr;
    if (err == noErr)
        err = HIScrollViewCreate(kHIScrollViewOptionsVertScroll, &scroll);
    if (err == noErr)
        err = HIScrollViewSetScrollBarAutoHide(scroll, true);
    if (err == noErr) {
        err = HIViewAddSubview(view, scroll);
        // No parent holds the scroll view when adding it fails, so the reference from its creation
        // is dropped here.
        if (err != noErr)
            CFRelease(scroll);
    }
    if (err == noErr) {
        scrollView = scroll;
        HIRect content = GetContentRect();
        err = HIViewSetFrame(scroll, &content);
    }
    if (err == noErr) {
        // Each edge is bound to the same edge of the sidebar, so the scroll view is resized along
        // with it.
        HILayoutInfo layout;
        ClearLayoutInfo(layout);
        layout.binding.top = {view, kHILayoutBindMin, 0};
        layout.binding.left = {view, kHILayoutBindMin, 0};
        layout.binding.bottom = {view, kHILayoutBindMax, 0};
        layout.binding.right = {view, kHILayoutBindMax, 0};
        err = HIViewSetLayoutInfo(scroll, &layout);
    }
    if (err == noErr)
        err = HIViewSetVisible(scroll, true);
    HIViewRef listView = nullptr;
    if (err == noErr)
        err = CreateMyHIView(kSidebarBookmarksViewClassID, listView);
    if (err == noErr) {
        list = static_cast<VLSidebarBookmarksView*>(
            HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(listView), kSidebarBookmarksViewClassID));
        err = HIViewAddSubview(scrollView, listView);
        if (err != noErr) {
            CFRelease(listView);
            // A list that never joined the view tree must not stay reachable: the other methods
            // take a non-null list as usable.
            list = nullptr;
        }
    }
    if (err == noErr)
        err = list->SetVisible(true);
    if (err != noErr)
        return err;
    const SInt32 stored = GetPrefInteger(String255("DEFAULT"), String255("SidebarWidth"));
    CGFloat width = CGFloat(stored);
    if (width < kSidebarMinimumWidth || width > kSidebarMaximumWidth) {
        // The rows' width, within the same limits: one very long title
        // would otherwise make a sidebar wider than its window.
        HISize optimal{};
        GetOptimalBounds(optimal);
        width = std::clamp(optimal.width, kSidebarMinimumWidth, kSidebarMaximumWidth);
    }
    HIRect frame{};
    GetFrame(frame);
    frame.size.width = width;
    err = SetFrame(frame);
    // The scroll view was placed while the sidebar had no width yet.
    HIRect content = GetContentRect();
    // At the first placement a width of 0 gave a content width of max(0 - 5, 0) = 0; a sidebar of
    // 250 points gives 245.
    if (err == noErr)
        err = HIViewSetFrame(scrollView, &content);
    // Comes after the scroll view's final frame, because the list's size is worked out from it.
    LayoutList();
    return err;
}

void VLSidebarView::Destroy() {
    // The scroll view and the list go with the view tree.
    list = nullptr;
    // Both pointers are cleared before the base class tears down, so a LayoutList or
    // GetOptimalBounds call arriving meanwhile finds no list to touch.
    scrollView = nullptr;
    MyHIView::Destroy();
}

// In the sidebar's own coordinates: at a width of 300 the strip covers x 295 to 300 over the full
// height.
HIRect VLSidebarView::GetResizeRect() {
    HIRect b{};
    GetBounds(b);
    return HIRect{{b.origin.x + b.size.width - kSidebarResizeStripWidth, b.origin.y},
                  {kSidebarResizeStripWidth, b.size.height}};
}

// What the strip leaves over, held at 0 so that a sidebar narrower than 5 points does not get a
// negative width.
HIRect VLSidebarView::GetContentRect() {
    HIRect b{};
    GetBounds(b);
    return HIRect{b.origin, {std::max<CGFloat>(b.size.width - kSidebarResizeStripWidth, 0), b.size.height}};
}

OSStatus VLSidebarView::Draw(HIShapeRef, CGContextRef context) {
    HIRect strip = GetResizeRect();
    CGContextSaveGState(context);
    if (HIThemePaletteIsDark())
        CGContextSetGrayStrokeColor(context, 1 - kSeparatorGrey, 1);
    else
        CGContextSetGrayStrokeColor(context, kSeparatorGrey, 1);
    CGContextBeginPath(context);
    // The half point centres the one-point line on a column: at a width of 300 it is stroked at
    // 295.5 and fills 295 to 296.
    CGContextMoveToPoint(context, strip.origin.x + 0.5, strip.origin.y);
    CGContextAddLineToPoint(context, strip.origin.x + 0.5, strip.origin.y + strip.size.height);
    CGContextStrokePath(context);
    CGContextRestoreGState(context);
    return noErr;
}

// Without a list the answer is the strip's 5 points alone. A list that wants 180.3 points gives
// ceil(185.3) = 186; the height is the list's unchanged.
OSStatus VLSidebarView::GetOptimalBounds(HISize& size) {
    size = HISize{};
    if (list != nullptr)
        list->GetOptimalBounds(size);
    // Whole points: the frame a window lays out.
    size.width = std::ceil(size.width + kSidebarResizeStripWidth);
    return noErr;
}

OSStatus VLSidebarView::SetCursor(HIPoint point, UInt32) {
    if (CGRectContainsPoint(GetResizeRect(), point))
        SetResizeLeftRightCursor();
    else
        SetArrowCursor();
    return noErr;
}

// A new height can make the rows fit or overflow, which changes the list's width as well, since
// the scroll bar takes its share.
OSStatus VLSidebarView::BoundsChanged(UInt32, HIRect&, HIRect&) {
    LayoutList();
    return noErr;
}

// From width 380 and anchor 100, a mouse at 150 asks for 430, gets 400 and moves the anchor to
// 150. At 170 the width stays 400 and so does the anchor; back at 140 the width is 400 - 10 = 390.
CGFloat VLSidebarView::DraggedWidth(CGFloat width, CGFloat& anchor, CGFloat mouse) {
    CGFloat wanted = std::clamp(width + (mouse - anchor), kSidebarMinimumWidth, kSidebarMaximumWidth);
    if (wanted != width)
        anchor = mouse;
    return wanted;
}

// An unchanged width returns early, so mouse moves past a bound cause no new layout. The frame is
// set before the tab view is told, because the tab view lays out beside the new width.
void VLSidebarView::SetWidth(CGFloat width) {
    HIRect frame{};
    GetFrame(frame);
    if (frame.size.width == width)
        return;
    frame.size.width = width;
    SetFrame(frame);
    TabViewHeaderResized(GetSuperview());
    SetNeedsDisplay(true);
}

OSStatus VLSidebarView::Click(HIPoint point, UInt32, UInt16, UInt32 clickCount) {
    if (!CGRectContainsPoint(GetResizeRect(), point))
        return noErr;
    if (clickCount == 2) {
        // The rows' width, past the limits a drag keeps to, but leaving the
        // tab contents 100 points of the window.
        HISize optimal{};
        GetOptimalBounds(optimal);
        HIRect outer{};
        // In a superview 1000 points wide, rows that need 1200 get 900. At 236 points or less the
        // cap is left out, as it would not exceed the minimum of 136.
        if (HIViewRef super = GetSuperview(); super != nullptr && HIViewGetFrame(super, &outer) == noErr &&
                                              outer.size.width - 100 > kSidebarMinimumWidth)
            optimal.width = std::min(optimal.width, outer.size.width - 100);
        SetWidth(optimal.width);
        return noErr;
    }
    // The mouse is tracked in the sidebar's own coordinates, whose origin
    // (its left edge) stays put while its width changes.
    CGFloat anchor = point.x;
    HIPoint mouse = point;
    MouseTrackingResult result = kMouseTrackingMouseDragged;
    // The first pass uses the press point itself, so mouse - anchor is 0 and the width changes
    // only if it lay outside the limits, as it can after a double-click. The frame is read again
    // on each pass, and any tracking result other than a drag ends the loop.
    while (result == kMouseTrackingMouseDragged) {
        HIRect frame{};
        GetFrame(frame);
        CGFloat width = DraggedWidth(frame.size.width, anchor, mouse.x);
        SetWidth(width);
        if (GetWindow() == nullptr)
            break;
        result = TrackMouseLocation(mouse);
    }
    return noErr;
}

void VLSidebarView::LayoutList() {
    if (list == nullptr || scrollView == nullptr)
        return;
    HIRect content{};
    HIViewGetFrame(scrollView, &content);
    HISize optimal{};
    list->GetOptimalBounds(optimal);
    // The rows' own height plus the gaps above the groups, at least the
    // scroll view's; the width is the scroll view's less its bar when the
    // rows need more height than there is.
    CGFloat height = 0;
    for (CFDictionaryRef row : list->ShownRows()) {
        CGRect r, icon, text, band;
        list->GetRowRects(row, r, icon, text, band);
        height = std::max(height, r.origin.y + r.size.height);
    }
    // Rows ending at 900 in a scroll view 800 high give a list 900 high and narrower by the bar;
    // rows ending at 300 give one 800 high at full width.
    CGFloat width = content.size.width;
    if (height > content.size.height)
        width -= MyGetThemeMetric(kThemeMetricScrollBarWidth);
    HIRect frame{{0, 0}, {std::max<CGFloat>(width, 0), std::max(height, content.size.height)}};
    HIRect now{};
    list->GetFrame(now);
    // Skipping an identical frame keeps repeated calls from starting another layout.
    if (now.size.width != frame.size.width || now.size.height != frame.size.height || now.origin.x != 0 ||
        now.origin.y != 0)
        list->SetFrame(frame);
}
