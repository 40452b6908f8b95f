// One tab of the tab view: its flags, its content view, the rectangles of
// its close button, busy indicator, alert badge and title, its tracking
// areas, and its drawing in the bar and as a drag image. A gap of a tab drag
// is a cell without content that draws only a separator.
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/TabViewClasses.h"

#include <algorithm>

namespace {

constexpr float kCellBarHeight = 24.0f;

// The image for the window's state: the active window's, else the inactive
// window's.
TabViewImage ByWindow(Boolean windowActive, TabViewImage active, TabViewImage inactive) {
    return windowActive ? active : inactive;
}

// A button's pressed, rollover and normal images, for the active window and
// the inactive one, on the selected tab and on the others.
struct ButtonImages {
    TabViewImage pressed, rollover, normal;
};
using ButtonImageTable = ButtonImages[2][2]; // [window active][selected tab]

const ButtonImageTable kCloseImages = {
    {{kIWITClosePressed, kIWITCloseRollover, kIWITClose},
     {kIWATClosePressed, kIWATCloseRollover, kIWATClose}},
    {{kAWITClosePressed, kAWITCloseRollover, kAWITClose},
     {kAWATClosePressed, kAWATCloseRollover, kAWATClose}},
};
const ButtonImageTable kAlertImages = {
    {{kIWITAlertPressed, kIWITAlertRollover, kIWITAlert},
     {kIWATAlertPressed, kIWATAlertRollover, kIWATAlert}},
    {{kAWITAlertPressed, kAWITAlertRollover, kAWITAlert},
     {kAWATAlertPressed, kAWATAlertRollover, kAWATAlert}},
};

TabViewImage ButtonImage(const ButtonImageTable& table, Boolean windowActive, bool selectedTab,
                         Boolean pressed, Boolean hover) {
    const ButtonImages& images = table[windowActive ? 1 : 0][selectedTab ? 1 : 0];
    return pressed ? images.pressed : hover ? images.rollover : images.normal;
}

void DrawTitle(CGContextRef context, CFStringRef title, const CGRect& rect) {
    HIThemeSetTextFill(kThemeTextColorDialogActive, nullptr, context, kHIThemeOrientationNormal);
    HIThemeTextInfo info{};
    info.version = 0;
    info.state = kThemeStateActive;
    info.fontID = kThemeSmallEmphasizedSystemFont;
    info.horizontalFlushness = kHIThemeTextHorizontalFlushCenter;
    info.verticalFlushness = kHIThemeTextVerticalFlushCenter;
    info.options = 4; // engraved
    info.truncationPosition = kHIThemeTextTruncationMiddle;
    info.truncationMaxLines = 1;
    HIThemeDrawTextBox(title, &rect, &info, context, kHIThemeOrientationNormal);
}

} // namespace

void TabViewCell::Init(TabView* view, HIViewRef content, const CGRect& contentFrame, void* value) {
    alertPressed = closePressed = closeHover = busy = highlighted = alert = alertHover = false;
    closable = hidden = mouseInside = selected = false;
    closeTrackingArea = alertTrackingArea = tabTrackingArea = nullptr;
    contentView = nullptr;
    frame = MakeCGRect(0, 0, 0, kCellBarHeight);
    refCon = value;
    owner = view;
    animationStep = 1;
    SetContentView(content, contentFrame);
}

void TabViewCell::Destroy() {
    if (owner != nullptr) {
        owner->DisposeTrackingArea(closeTrackingArea);
        owner->DisposeTrackingArea(alertTrackingArea);
        owner->DisposeTrackingArea(tabTrackingArea);
    }
    if (contentView != nullptr) {
        HIViewRemoveFromSuperview(contentView);
        CFRelease(contentView);
        contentView = nullptr;
    }
    delete this;
}

void TabViewCell::SetSelected(Boolean value) {
    selected = value;
    if (contentView != nullptr)
        HIViewSetVisible(contentView, value);
}

void TabViewCell::SetBusy(Boolean value) {
    busy = value;
    if (value)
        alert = false;
}

void TabViewCell::SetAlert(Boolean value) {
    if (!busy)
        alert = value;
}

void TabViewCell::SetAnimationStep(SInt32 step) {
    animationStep = std::clamp<SInt32>(step, 1, 16);
}

void TabViewCell::InvalidateBusyIndicator() {
    if (busy && owner != nullptr)
        owner->SetNeedsDisplayInRect(GetBusyRect(), true);
}

void TabViewCell::SetContentView(HIViewRef view, const CGRect& contentFrame) {
    if (contentView != nullptr) {
        HIViewRemoveFromSuperview(contentView);
        CFRelease(contentView);
    }
    contentView = view;
    if (view == nullptr)
        return;
    CFRetain(view);
    HIViewSetVisible(view, false);
    HIViewAddSubview(owner->GetView(), view);
    HIViewSetFrame(view, &contentFrame);
    // The view follows the tab view's size. Bindings to a sibling are not
    // offered here, so the left edge keeps its distance from the tab view's
    // left edge, which is where the fixed-width header view's right edge is.
    HILayoutInfo layout =
        TabViewBindings(kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindMax);
    HIViewSetLayoutInfo(view, &layout);
    if (owner->headerView != nullptr) {
        // Beneath the header view, which overlaps the contents by 4 points:
        // the header goes back on top.
        HIViewRemoveFromSuperview(owner->headerView);
        HIViewAddSubview(owner->GetView(), owner->headerView);
    }
    HIViewSetVisible(view, selected);
}

void TabViewCell::SetContentLayout(const HILayoutInfo& layout) {
    if (contentView != nullptr)
        HIViewSetLayoutInfo(contentView, &layout);
}

CGSize TabViewCell::GetContentOptimalSize() {
    HIRect bounds{};
    owner->GetBounds(bounds);
    HISize size = bounds.size;
    if (contentView != nullptr)
        GetViewOptimalSize(contentView, size);
    return size;
}

CFStringRef TabViewCell::CopyTitle(SInt32 index) {
    CFStringRef title = nullptr;
    if (owner != nullptr && owner->callbacks.copyTitle != nullptr)
        title = owner->callbacks.copyTitle(owner->GetView(), index, owner->callbackRefCon);
    return title != nullptr ? title : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
}

IconRef TabViewCell::GetIcon(SInt32 index) {
    IconRef icon = nullptr;
    if (owner != nullptr && owner->callbacks.getIcon != nullptr)
        icon = owner->callbacks.getIcon(owner->GetView(), index, owner->callbackRefCon);
    if (icon == nullptr)
        GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericDocumentIcon, &icon);
    return icon;
}

CGRect TabViewCell::GetCloseRect() {
    CGSize size = TabViewImageSize(kAWATClose);
    CGRect r = CenterRectVertically(frame, MakeCGRect(0, 0, size.width, size.height));
    r.origin.x = frame.origin.x + 6;
    return r;
}

CGRect TabViewCell::GetBusyRect() {
    CGRect r = CenterRectVertically(frame, MakeCGRect(0, 0, 16, 16));
    r.origin.x = frame.origin.x + frame.size.width - 16 - 6;
    return r;
}

CGRect TabViewCell::GetAlertRect() {
    CGSize size = TabViewImageSize(kAWITAlert);
    CGRect r = CenterRectVertically(frame, MakeCGRect(0, 0, size.width, size.height));
    r.origin.x = frame.origin.x + frame.size.width - size.width - 4;
    return r;
}

CGRect TabViewCell::GetTitleRect() {
    return MakeCGRect(frame.origin.x + 24, 0, frame.size.width - 48, frame.size.height);
}

void TabViewCell::UpdateTrackingAreas() {
    if (owner == nullptr)
        return;
    if (hidden) {
        owner->DisposeTrackingArea(closeTrackingArea);
        owner->DisposeTrackingArea(alertTrackingArea);
        owner->DisposeTrackingArea(tabTrackingArea);
        return;
    }
    auto place = [&](HIViewTrackingAreaRef& area, const CGRect& rect) {
        if (area == nullptr)
            area = owner->NewTrackingArea(rect, 0);
        else
            owner->ChangeTrackingArea(area, rect);
    };
    place(closeTrackingArea, GetCloseRect());
    place(alertTrackingArea, GetAlertRect());
    place(tabTrackingArea, frame);
}

void TabViewCell::Draw(HIShapeRef shape, Boolean windowActive, CGContextRef context, SInt32 index,
                       SInt32 selectedIndex) {
    const CGFloat x = frame.origin.x, y = frame.origin.y, w = frame.size.width;
    const bool isSelected = index == selectedIndex;
    auto image = [&](TabViewImage which, CGFloat left) {
        CGSize size = TabViewImageSize(which);
        DrawTabViewImage(context, which, MakeCGRect(left, y, size.width, size.height));
        return size;
    };

    // 1. The caps, whatever the shape: the bar's pictures are drawn for a
    // light palette; over a dark one the selected tab is the window's
    // background and the others are parted by a line.
    if (HIThemePaletteIsDark()) {
        CGContextSaveGState(context);
        if (isSelected) {
            HIThemeSetFill(windowActive ? kThemeBrushDialogBackgroundActive : kThemeBrushDialogBackgroundInactive,
                           nullptr, context, kHIThemeOrientationNormal);
            CGContextFillRect(context, MakeCGRect(x, y, w, frame.size.height));
        } else {
            CGContextSetGrayFillColor(context, 0.4, 1);
            CGContextFillRect(context, MakeCGRect(x + w - 1, y + 4, 1, frame.size.height - 8));
        }
        CGContextRestoreGState(context);
    } else if (isSelected) {
        CGSize left = image(ByWindow(windowActive, kAWATLeftCap, kIWATLeftCap), x - 5);
        image(ByWindow(windowActive, kAWATRightCap, kIWATRightCap), x + w - 6);
        CGFloat from = x - 5 + left.width - 1;
        CGFloat to = x + w - 6 + 1;
        DrawTabViewImage(context, ByWindow(windowActive, kAWATFill, kIWATFill),
                         MakeCGRect(from, y, to - from, left.height));
    } else if (index < selectedIndex) {
        if (index != 1)
            image(ByWindow(windowActive, kAWITLeftCap, kIWITLeftCap), x - 5);
    } else {
        image(ByWindow(windowActive, kAWITRightCap, kIWITRightCap), x + w - 6);
    }

    // A tab under a drag it may take is tinted (the spring-loaded blink shows
    // through this too).
    if (highlighted) {
        CGContextSaveGState(context);
        CGContextSetRGBFillColor(context, 0.25, 0.45, 0.85, 0.25);
        CGContextFillRect(context, MakeCGRect(x + 1, y + 3, w - 2, frame.size.height - 4));
        CGContextRestoreGState(context);
    }

    // 2. The close button, while the mouse is inside a closable tab.
    CGRect closeRect = GetCloseRect();
    if (closable && mouseInside && HIShapeIntersectsRect(shape, closeRect)) {
        TabViewImage which = ButtonImage(kCloseImages, windowActive, isSelected, closePressed, closeHover);
        CGContextSaveGState(context);
        DrawTabViewImage(context, which, closeRect);
        CGContextRestoreGState(context);
    }

    // 3. The busy indicator: the shared animation's current frame.
    CGRect busyRect = GetBusyRect();
    if (busy && HIShapeIntersectsRect(shape, busyRect)) {
        CGContextSaveGState(context);
        if (IconRef icon = CopyChasingArrowsFrameIcon()) {
            PlotIconRefInContext(context, &busyRect, 0, 0, nullptr, 0, icon);
            ReleaseIconRef(icon);
        }
        CGContextRestoreGState(context);
    }

    // 4. The alert badge.
    CGRect alertRect = GetAlertRect();
    if (!busy && alert && HIShapeIntersectsRect(shape, alertRect)) {
        TabViewImage which = ButtonImage(kAlertImages, windowActive, isSelected, alertPressed, alertHover);
        CGContextSaveGState(context);
        DrawTabViewImage(context, which, alertRect);
        CGContextRestoreGState(context);
    }

    // 5. The title.
    CGRect titleRect = GetTitleRect();
    if (HIShapeIntersectsRect(shape, titleRect)) {
        CGContextSaveGState(context);
        CFStringRef title = CopyTitle(index);
        DrawTitle(context, title, titleRect);
        CFRelease(title);
        CGContextRestoreGState(context);
    }
}

CGImageRef TabViewCell::CreateDragImage(SInt32 index) {
    const size_t width = size_t(frame.size.width + 10);
    const size_t height = size_t(frame.size.height);
    if (width == 0 || height == 0)
        return nullptr;
    CGColorSpaceRef space = nullptr;
    if (MyCGColorSpaceCreateDeviceRGB(space) != noErr)
        return nullptr;
    CGContextRef context = nullptr;
    OSStatus err = MyCGBitmapContextCreate(nullptr, width, height, 8, width * 4, space,
                                           kCGImageAlphaPremultipliedLast, context);
    CGImageRef image = nullptr;
    if (err == noErr) {
        CGContextClearRect(context, MakeCGRect(0, 0, width, height));
        // y grows downwards, as in a view.
        CGContextTranslateCTM(context, 0, CGFloat(height));
        CGContextScaleCTM(context, 1, -1);
        const CGFloat h = CGFloat(height);
        CGSize left = TabViewImageSize(kDraggedLeftCap);
        CGSize right = TabViewImageSize(kDraggedRightCap);
        DrawTabViewImage(context, kDraggedLeftCap, MakeCGRect(0, 0, left.width, h));
        DrawTabViewImage(context, kDraggedRightCap,
                         MakeCGRect(CGFloat(width) - right.width, 0, right.width, h));
        DrawTabViewImage(context, kDraggedCenterFill,
                         MakeCGRect(left.width, 0, CGFloat(width) - left.width - right.width, h));
        CFStringRef title = CopyTitle(index);
        DrawTitle(context, title, MakeCGRect(24, 0, CGFloat(width) - 48, h));
        CFRelease(title);
        CGContextFlush(context);
        image = CGBitmapContextCreateImage(context);
    }
    SafeCGContextRelease(context);
    SafeCGColorSpaceRelease(space);
    return image;
}

void TabViewPlaceholderCell::InitPlaceholder(TabView* view) {
    TabViewCell::Init(view, nullptr, CGRect{}, nullptr);
}

void TabViewPlaceholderCell::Draw(HIShapeRef, Boolean windowActive, CGContextRef context, SInt32, SInt32) {
    if (frame.size.width <= 0)
        return;
    CGSize size = TabViewImageSize(kAWITLeftCap);
    DrawTabViewImage(
        context, ByWindow(windowActive, kAWITLeftCap, kIWITLeftCap),
        MakeCGRect(frame.origin.x + frame.size.width - 6, frame.origin.y, size.width, size.height));
}
