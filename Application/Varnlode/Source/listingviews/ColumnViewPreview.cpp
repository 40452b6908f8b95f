// The column view's preview pane: the delegate's picture and details of the
// item, the button under them, scrolling, the user's width changes, a drag
// of the item out by its picture, a double click that opens it and its
// contextual menu.
#include "listingviews/ColumnViewPreview.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGImage.h"
#include "HIToolbox/Events.h"
#include "core/MyDiagnostics.h"
#include "core/MyNumerics.h"
#include "listingviews/ColumnViewInput.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>

namespace {

float PreviewScrollBarWidth() {
    return MyGetThemeMetric(kThemeMetricScrollBarWidth);
}

// A missing image counts as 0 by 0, so the sums in GetButtonSize and the positions in Draw still
// work out without it.
CGSize ImageSize(CGImageRef image) {
    return image != nullptr ? CGSize{CGFloat(CGImageGetWidth(image)), CGFloat(CGImageGetHeight(image))}
                            : CGSize{0, 0};
}

// An image drawn upright in the rectangle of a context whose y axis points
// down.
void DrawImageIn(CGContextRef context, CGImageRef image, const CGRect& rect) {
    // The fill between the button's caps is as wide as the title, so a button without a title asks
    // for a width of 0 here and gets no fill.
    if (image == nullptr || rect.size.width <= 0)
        return;
    CGContextSaveGState(context);
    // CGContextDrawImage expects y to point up, so the origin moves to the rectangle's bottom edge
    // and y is flipped. For a rectangle at y 10 and 20 high the origin goes to 30, and the image
    // reaches from there up to 10.
    CGContextTranslateCTM(context, rect.origin.x, rect.origin.y + rect.size.height);
    CGContextScaleCTM(context, 1, -1);
    CGContextDrawImage(context, CGRect{{0, 0}, rect.size}, image);
    CGContextRestoreGState(context);
}

// The pane is found through the bar's superview, so this works only while the bar is a direct
// subview of the pane.
void PreviewScrollBarActionProc(ControlRef control, ControlPartCode part) {
    if (ColumnViewPreview* preview = ColumnViewPreviewFromView(HIViewGetSuperview(control)))
        preview->ScrollBarAction(part);
}

// The allocation does not throw, so running out of memory comes back as memFullErr, and object is
// written only on success.
OSStatus ConstructPreview(MyHIViewBase*& object) {
    auto* made = new (std::nothrow) ColumnViewPreview;
    if (made == nullptr)
        return memFullErr;
    object = made;
    return noErr;
}

// The value is never read; what counts is the assignment made while static objects are
// initialised. It lets the column view create this pane through gColumnViewBehaviours without
// naming the class.
[[maybe_unused]] const bool gPreviewInstalled = [] {
    gColumnViewBehaviours.constructPreview = ConstructPreview;
    return true;
}();

} // namespace

// Gives null for a null view and for a view of another class. The untyped pointer from
// HIObjectDynamicCast is first taken as MyHIViewBase, the type ConstructPreview hands out, and
// only then narrowed to the pane.
ColumnViewPreview* ColumnViewPreviewFromView(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return dynamic_cast<ColumnViewPreview*>(static_cast<MyHIViewBase*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kColumnViewPreviewClassID)));
}

OSStatus ColumnViewPreview::Initialize(HIViewRef theView, EventRef event) {
    // scrollBar stays null until the control has been made. UpdateScrollBar, ScrollBarAction and
    // MouseWheelMoved test for that, and ScrollContentTo relies on its callers having done so.
    scrollBar = nullptr;
    scrollOffset = 0;
    dragDataPrepared = false;
    OSStatus err = ColumnViewPreviewPane::Initialize(theView, event);
    if (err != noErr)
        return err;
    // The scroll bar is embedded in the pane further down, which needs a view that allows
    // subviews.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // A drawn pane: its role and name are given for assistive technology.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXGroup"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               CFSTR("Preview"));
    HIRect bounds{};
    GetBounds(bounds);
    const float s = PreviewScrollBarWidth();
    const float t = float(GetColumnViewImageSize(kColumnResizeThumbImage).height);
    // The bar runs down the right edge and ends above the resize thumb. With bounds of 200 by 300,
    // a bar 16 wide and a thumb 15 high, it stands at x 184 and is 285 high. The height never goes
    // below 0 in a pane shorter than the thumb.
    const HIRect frame = MakeCGRect(std::round(float(bounds.origin.x + bounds.size.width) - s),
                                    std::round(float(bounds.origin.y)), std::round(s),
                                    std::round(std::max(0.0f, float(bounds.size.height) - t)));
    err = CreateSystemControl(nullptr, kSystemScrollBar, frame, nullptr, &scrollBar);
    if (err != noErr)
        return err;
    // The range is empty until SetItem or a change of bounds has UpdateScrollBar measure the
    // content.
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, 0);
    SetControl32BitValue(scrollBar, 0);
    SetControlViewSize(scrollBar, 0);
    SetControlAction(scrollBar, PreviewScrollBarActionProc);
    err = HIViewAddSubview(view, scrollBar);
    // A bar that could not be added is released and forgotten, so the methods that test for null
    // leave it alone.
    if (err != noErr) {
        CFRelease(scrollBar);
        scrollBar = nullptr;
        return err;
    }
    err = HIViewSetVisible(scrollBar, true);
    if (err != noErr)
        return err;
    // Bound at the top, bottom and right but not at the left, the bar keeps its width, follows the
    // right edge and stretches with the pane's height.
    HILayoutInfo layout{};
    layout.binding.top = {nullptr, kHILayoutBindMin, 0};
    layout.binding.left = {nullptr, kHILayoutBindNone, 0};
    layout.binding.bottom = {nullptr, kHILayoutBindMax, 0};
    layout.binding.right = {nullptr, kHILayoutBindMax, 0};
    return HIViewSetLayoutInfo(scrollBar, &layout);
}

void ColumnViewPreview::SetItem(DataBrowserItemID shown) {
    // The item has to change first, because UpdateScrollBar measures whatever item holds.
    item = shown;
    UpdateScrollBar();
    SetNeedsDisplay(true);
    // A screen reader hears which item the drawn pane shows.
    CFStringRef name = nullptr;
    if (MyDataBrowserDelegate* delegate = PreviewGetDelegate(this); delegate != nullptr && item != 0) {
        IconRef icon = nullptr;
        SafeStr<255> text;
        delegate->GetItemIdentity(item, icon, text);
        // Only the name is wanted; the icon reference that comes with it is released here.
        if (icon != nullptr)
            ReleaseIconRef(icon);
        name = CreateDisplayString(text);
    }
    // The attribute is set even when there is no name, so the name of the item shown before does
    // not linger.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXHelp"),
                                               name != nullptr ? name : CFSTR(""));
    if (name != nullptr)
        CFRelease(name);
}

// --- Geometry -------------------------------------------------------------------------------

CGRect ColumnViewPreview::GetContentRect() {
    // The height is that of the visible pane, not of the delegate's content. With bounds starting
    // at 0 and an offset of 40 the rectangle starts at y -40. Drawing, the button's place and the
    // picture's hit test all start from this rectangle, so they stay in step while scrolling.
    HIRect bounds{};
    GetBounds(bounds);
    return MakeCGRect(float(bounds.origin.x), float(bounds.origin.y) - scrollOffset,
                      std::max(0.0f, float(bounds.size.width) - PreviewScrollBarWidth()), float(bounds.size.height));
}

// Measured from the bounds and not from the content rectangle, so the thumb keeps its corner while
// the content scrolls.
CGRect ColumnViewPreview::GetResizeThumbRect() {
    HIRect bounds{};
    GetBounds(bounds);
    const CGSize thumb = GetColumnViewImageSize(kColumnResizeThumbImage);
    return MakeCGRect(float(bounds.origin.x + bounds.size.width - thumb.width),
                      float(bounds.origin.y + bounds.size.height - thumb.height), float(thumb.width),
                      float(thumb.height));
}

void ColumnViewPreview::GetButtonTextInfo(HIThemeTextInfo& info) {
    // GetButtonSize measures with this record and Draw draws with it, so the title fits the
    // rectangle made for it. The text is flush left and top because GetButtonRects has already
    // centred that rectangle.
    info = HIThemeTextInfo{0,
                           kThemeStateActive,
                           kThemeSmallSystemFont,
                           kHIThemeTextHorizontalFlushLeft,
                           kHIThemeTextVerticalFlushTop,
                           0,
                           kHIThemeTextTruncationNone,
                           0,
                           false};
}

void ColumnViewPreview::GetButtonImages(CGImageRef& leftCap, CGImageRef& fill, CGImageRef& rightCap) {
    // The pressed state lives only in the control's hilite, which TrackButton sets and clears.
    const Boolean pressed = GetHilite() == kPreviewButtonPart;
    leftCap = GetColumnViewImage(pressed ? kPreviewLeftCapMouseDownImage : kPreviewLeftCapImage);
    fill = GetColumnViewImage(pressed ? kPreviewFillMouseDownImage : kPreviewFillImage);
    rightCap = GetColumnViewImage(pressed ? kPreviewRightCapMouseDownImage : kPreviewRightCapImage);
}

CFStringRef ColumnViewPreview::CopyButtonTitle() {
    // The key also serves as the fallback value, so the button has a title when no translation is
    // found.
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Get Info"), CFSTR("Get Info"),
                                       nullptr);
}

// The button is as wide as both caps and the title together and as high as the left cap. Caps of
// 10 by 20 and a title 50 wide make a button of 70 by 20. A missing title counts as 0 by 0.
void ColumnViewPreview::GetButtonSize(CGSize& buttonSize, CGSize& titleSize) {
    titleSize = CGSize{0, 0};
    if (CFStringRef title = CopyButtonTitle()) {
        HIThemeTextInfo info;
        GetButtonTextInfo(info);
        CGFloat width = 0, height = 0;
        HIThemeGetTextDimensions(title, 0, &info, &width, &height, nullptr);
        titleSize = CGSize{width, height};
        CFRelease(title);
    }
    CGImageRef left = nullptr, fill = nullptr, right = nullptr;
    GetButtonImages(left, fill, right);
    buttonSize =
        CGSize{ImageSize(left).width + titleSize.width + ImageSize(right).width, ImageSize(left).height};
}

float ColumnViewPreview::ContentHeight() {
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(this);
    if (delegate == nullptr || item == 0)
        return 0;
    // The delegate receives the content width with a height of 0 and fills in the height it needs
    // at that width; only the height is used.
    CGSize size{GetContentRect().size.width, 0};
    delegate->GetPreviewSize(item, size);
    return float(size.height);
}

void ColumnViewPreview::GetButtonRects(CGRect& buttonRect, CGRect& titleRect) {
    buttonRect = titleRect = CGRect{};
    if (item == 0)
        return;
    CGSize buttonSize{}, titleSize{};
    GetButtonSize(buttonSize, titleSize);
    // The content rectangle already carries the scroll offset, so the button scrolls with the
    // content: at an offset of 40, under content 152 high, it stands at y 112. A button 70 wide in
    // a content width of 184 starts at x 57. The title is centred inside the button in the same
    // way.
    const CGRect content = GetContentRect();
    buttonRect = MakeCGRect(std::round(float(content.origin.x + (content.size.width - buttonSize.width) / 2)),
                            float(content.origin.y) + ContentHeight(), float(buttonSize.width),
                            float(buttonSize.height));
    titleRect =
        MakeCGRect(std::round(float(buttonRect.origin.x + (buttonSize.width - titleSize.width) / 2)),
                   std::round(float(buttonRect.origin.y + (buttonSize.height - titleSize.height) / 2)),
                   float(titleSize.width), float(titleSize.height));
}

// --- Scrolling ---------------------------------------------------------------------------------

void ColumnViewPreview::UpdateScrollBar() {
    // The range is what does not fit: content of 900, a button of 20 and the margin of 14 in a
    // visible height of 300 give a maximum of 634. Content that fits gives 0, and so does a pane
    // without an item.
    float maximum = 0, visible = 0;
    if (item != 0) {
        visible = float(GetContentRect().size.height);
        CGSize buttonSize{}, titleSize{};
        GetButtonSize(buttonSize, titleSize);
        maximum = std::max(0.0f, ContentHeight() + float(buttonSize.height) + kPreviewBottomMargin - visible);
    }
    // An offset beyond the new range is pulled back to its end and one within it stays. This
    // happens before the test for the bar, so scrollOffset is valid even while there is no bar.
    scrollOffset = PinFloat(0, scrollOffset, maximum);
    if (scrollBar == nullptr)
        return;
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, SInt32(maximum));
    SetControl32BitValue(scrollBar, SInt32(scrollOffset));
    SetControlViewSize(scrollBar, SInt32(visible));
}

// The offset is stored before ScrollRect, so anything drawn afterwards uses the new position.
// Going from 0 to 16 passes -16, which moves the pixels up. The bar's strip is left out of the
// rectangle so that the bar does not move with them.
void ColumnViewPreview::ScrollContentTo(float offset) {
    const float old = scrollOffset;
    scrollOffset = offset;
    SetControl32BitValue(scrollBar, SInt32(offset));
    HIRect bounds{};
    GetBounds(bounds);
    bounds.size.width = std::max(0.0f, float(bounds.size.width) - PreviewScrollBarWidth());
    ScrollRect(&bounds, 0, old - offset);
}

void ColumnViewPreview::ScrollBarAction(ControlPartCode part) {
    if (scrollBar == nullptr)
        return;
    // An arrow moves by kPreviewScrollStep. When the target equals the present offset there is
    // nothing to move or redraw.
    const float wanted = ScrollBarPartTarget(scrollBar, scrollOffset, part, kPreviewScrollStep);
    if (wanted != scrollOffset)
        ScrollContentTo(wanted);
}

// The range is read from the bar as UpdateScrollBar left it. For short content the maximum is 0,
// so an offset of 0 and a deltaY of -60 give 60, pinned back to 0, and nothing moves.
OSStatus ColumnViewPreview::MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) {
    if (scrollBar != nullptr) {
        const float wanted = PinFloat(float(GetControl32BitMinimum(scrollBar)), scrollOffset - float(deltaY),
                                      float(GetControl32BitMaximum(scrollBar)));
        if (wanted != scrollOffset) {
            ScrollContentTo(wanted);
            // The bar is a view of its own and lies outside the rectangle that ScrollContentTo
            // scrolls, so it is marked for drawing separately.
            HIViewSetNeedsDisplay(scrollBar, true);
        }
    }
    // Every wheel movement also reaches the strip, which scrolls sideways.
    return ColumnViewPreviewPane::MouseWheelMoved(point, deltaX, deltaY);
}

// Both dimensions matter: a taller pane shows more and shortens the range, which may pull the
// offset back, and a new width can change the height the delegate needs.
OSStatus ColumnViewPreview::BoundsChanged(UInt32, HIRect&, HIRect&) {
    UpdateScrollBar();
    return noErr;
}

// --- Drawing --------------------------------------------------------------------------------------

OSStatus ColumnViewPreview::Draw(HIShapeRef, CGContextRef context) {
    CGContextSaveGState(context);
    const CGRect content = GetContentRect();
    HIThemeSetFill(kThemeBrushDocumentWindowBackground, nullptr, context, kHIThemeOrientationNormal);
    CGContextFillRect(context, content);
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(this);
    if (item != 0 && delegate != nullptr) {
        // The delegate draws inside its own saved state, so a clip or colour it sets does not
        // carry over to the button.
        CGContextSaveGState(context);
        delegate->DrawPreview(item, context, content);
        CGContextRestoreGState(context);
        CGRect button{}, title{};
        GetButtonRects(button, title);
        CGImageRef left = nullptr, fill = nullptr, right = nullptr;
        GetButtonImages(left, fill, right);
        const CGSize leftSize = ImageSize(left), rightSize = ImageSize(right);
        // The fill and the right cap are drawn at the left cap's height, the same height
        // GetButtonSize reports.
        const CGFloat height = leftSize.height;
        DrawImageIn(context, left, CGRect{button.origin, {leftSize.width, height}});
        // The fill takes what the caps leave: in a button 70 wide with caps of 10 it starts 10 in
        // and is 50 wide.
        DrawImageIn(context, fill,
                    MakeCGRect(float(button.origin.x + leftSize.width), float(button.origin.y),
                               float(button.size.width - leftSize.width - rightSize.width), float(height)));
        DrawImageIn(context, right,
                    MakeCGRect(float(button.origin.x + button.size.width - rightSize.width),
                               float(button.origin.y), float(rightSize.width), float(height)));
        if (CFStringRef text = CopyButtonTitle()) {
            HIThemeTextInfo info;
            GetButtonTextInfo(info);
            // The button's pictures are light whatever the desktop: its
            // title is dark on them.
            CGContextSetGrayFillColor(context, 0, 1);
            HIThemeDrawTextBox(text, &title, &info, context, kHIThemeOrientationNormal);
            CFRelease(text);
        }
    }
    // Drawn last, so the thumb lies over content or a button scrolled beneath it; it also appears
    // when there is no item, since the pane can still be resized.
    DrawImageIn(context, GetColumnViewImage(kColumnResizeThumbImage), GetResizeThumbRect());
    CGContextRestoreGState(context);
    return noErr;
}

// Without an item the answer is the default column width and no height. Otherwise the width makes
// room for the scroll bar and is pinned to the column limits: a picture 260 wide with a bar of 16
// gives 276, one 800 wide gives 600. The height is not limited.
OSStatus ColumnViewPreview::GetOptimalBounds(HISize& size) {
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(this);
    if (item == 0 || delegate == nullptr) {
        size = HISize{kColumnDefaultWidth, 0};
        return noErr;
    }
    CGSize optimal{0, 0};
    delegate->GetPreviewOptimalSize(item, optimal);
    CGSize buttonSize{}, titleSize{};
    GetButtonSize(buttonSize, titleSize);
    size.height = optimal.height + buttonSize.height + kPreviewBottomMargin;
    size.width = PinFloat(kColumnMinimumWidth, float(optimal.width) + PreviewScrollBarWidth(), kColumnMaximumWidth);
    return noErr;
}

OSStatus ColumnViewPreview::GetClickActivation(HIPoint, UInt32, ClickActivationResult& result) {
    result = kActivateAndHandleClick;
    return noErr;
}

// --- Mouse ---------------------------------------------------------------------------------------------

OSStatus ColumnViewPreview::Click(HIPoint point, UInt32 modifiers, UInt16, UInt32 clickCount) {
    if (!HasFocus())
        SetFocus(kControlFocusNextPart);
    // The thumb comes before the test for an item, so an empty pane can be resized too. After it
    // the button is tried, and the picture last.
    if (MyCGRectContainsPoint(GetResizeThumbRect(), point)) {
        TrackResizeThumb(point, clickCount);
        return noErr;
    }
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(this);
    if (item == 0 || delegate == nullptr)
        return noErr;
    CGRect button{}, title{};
    GetButtonRects(button, title);
    if (MyCGRectContainsPoint(button, point)) {
        TrackButton();
        return noErr;
    }
    // The delegate decides what counts as the picture, given the scrolled content rectangle; a
    // press beside it does nothing.
    if (!delegate->PreviewHitTest(item, point, GetContentRect()))
        return noErr;
    HIPoint now = point;
    // Tracking waits for the next thing the mouse does. A movement starts a drag, while a release
    // opens the item only as the second click, so a single click does nothing and a third does not
    // open it again.
    const MouseTrackingResult result = TrackMouseLocation(now);
    if (result == kMouseTrackingMouseDragged)
        DragOut(now);
    else if (result == kMouseTrackingMouseUp && clickCount == 2)
        delegate->OpenItem(item, modifiers);
    return noErr;
}

void ColumnViewPreview::TrackResizeThumb(HIPoint press, UInt32 clickCount) {
    HIPoint now = press;
    MouseTrackingResult result = TrackMouseLocation(now);
    // The column view has to hear of each width change so that it can arrange itself around the
    // pane; the animation gets the same callback.
    auto changed = [this] {
        if (ColumnView* columnView = PreviewGetColumnView(this))
            columnView->PreviewSizeChanged();
    };
    if (result == kMouseTrackingMouseUp && clickCount == 2) {
        // The optimal width of the item as it would be shown.
        HISize optimal{};
        GetOptimalBounds(optimal);
        AnimateFrameWidth(this, float(optimal.width), changed);
        return;
    }
    // Measured from the press, so the thumb stays under the pointer however
    // far the first movement went.
    const float startWidth = FrameWidth(this);
    const float startX = float(press.x);
    while (result == kMouseTrackingMouseDragged) {
        // From a width of 200 and a press at x 190, a pointer at 250 gives 260; at 700 it gives
        // 710, pinned to 600.
        const float width =
            PinFloat(kColumnMinimumWidth, startWidth + float(now.x) - startX, kColumnMaximumWidth);
        // Beyond the limits the pinned width stays the same, so the column view is not told again
        // at every movement.
        if (width != FrameWidth(this)) {
            SetFrameWidth(this, width);
            changed();
        }
        result = TrackMouseLocation(now);
    }
}

void ColumnViewPreview::TrackButton() {
    CGRect button{}, title{};
    // The button's rectangle is taken once, at the press, and the whole tracking loop tests
    // against it.
    GetButtonRects(button, title);
    Hilite(kPreviewButtonPart);
    SetNeedsDisplay(true);
    HIPoint now{};
    MouseTrackingResult result = TrackMouseLocation(now);
    while (result == kMouseTrackingMouseDragged) {
        const Boolean inside = MyCGRectContainsPoint(button, now);
        // The hilite changes only when the pointer crosses the button's edge, which saves a redraw
        // for every movement within or outside it.
        if (inside != (GetHilite() == kPreviewButtonPart)) {
            Hilite(inside ? kPreviewButtonPart : ControlPartCode(kControlNoPart));
            SetNeedsDisplay(true);
        }
        result = TrackMouseLocation(now);
    }
    // The button is put back at rest before the delegate acts, and also when the release came
    // outside.
    if (GetHilite() != kControlNoPart) {
        Hilite(kControlNoPart);
        SetNeedsDisplay(true);
    }
    // Leaving the button and letting go cancels, while leaving and coming back still counts. The
    // delegate and the item are read after tracking, so the ones in place at the release are used.
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(this);
    if (result == kMouseTrackingMouseUp && MyCGRectContainsPoint(button, now) && delegate != nullptr &&
        item != 0)
        delegate->OpenPreviewInfo(item);
}

OSErr PreviewDragSendDataProc(FlavorType flavor, void* refCon, DragItemRef item, DragRef drag) {
    // The pane is found again by its view: data asked for after it went
    // gets no answer from it.
    ColumnViewPreview* preview = ColumnViewPreviewFromView(static_cast<HIViewRef>(refCon));
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(preview);
    if (delegate == nullptr)
        return badDragItemErr;
    // PrepareDragSend runs once for a drag, ahead of the first data: a receiver asking for three
    // flavors triggers it only the first time. DragOut clears the flag before tracking and reads
    // it afterwards.
    if (!preview->dragDataPrepared) {
        delegate->PrepareDragSend(drag);
        preview->dragDataPrepared = true;
    }
    return delegate->SendDragData(drag, flavor, item);
}

// Each step runs only if those before it succeeded, and the clean-up at the end runs either way.
void ColumnViewPreview::DragOut(HIPoint mouse) {
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(this);
    if (delegate == nullptr)
        return;
    DragRef drag = nullptr;
    OSStatus err = NewDrag(&drag);
    if (err == noErr)
        err = SetDragSendProc(drag, PreviewDragSendDataProc, view);
    EventRecord record{};
    // TrackDrag takes an old-style event record. When the current event cannot be converted into
    // one, the mouse position and modifier keys are filled in by hand.
    if (err == noErr && !ConvertEventRefToEventRecord(GetCurrentEvent(), &record)) {
        GetGlobalMouse(&record.where);
        record.modifiers = EventModifiers(GetCurrentKeyModifiers());
    }
    CGImageRef image = nullptr;
    const DataBrowserItemID shown = item;
    // If the delegate declines to add the item, err is still noErr, so the drag is dropped without
    // a failure report.
    if (err == noErr && delegate->AddDragItem(drag, shown)) {
        HIPoint offset{};
        err = delegate->CopyPreviewDragImage(shown, image, GetContentRect(), mouse, offset);
        if (err == noErr)
            err = SetDragImageWithCGImage(drag, image, &offset, kDragStandardTranslucency);
        if (err == noErr) {
            dragDataPrepared = false;
            RgnHandle outline = NewRgn();
            // The result is kept apart from err: a drag the user cancels is passed to DragFinished
            // but not reported as a failure.
            const OSStatus result = TrackDrag(drag, &record, outline);
            DisposeRgn(outline);
            // EndDragSend answers PrepareDragSend, so it is called only if the receiver really
            // asked for data during the drag.
            if (dragDataPrepared)
                delegate->EndDragSend();
            dragDataPrepared = false;
            delegate->DragFinished(drag, result);
        }
    }
    if (err != noErr)
        ReportFailure("DoDrag", err);
    if (image != nullptr)
        CGImageRelease(image);
    MyDisposeDrag(drag);
}

OSStatus ColumnViewPreview::ContextualMenuClick(HIPoint point) {
    MyDataBrowserDelegate* delegate = PreviewGetDelegate(this);
    MenuRef menu = nullptr;
    // As in a column, an agreeing delegate may still leave the menu null. The point is converted
    // because the menu is placed in global coordinates, and the menu is released after use.
    if (delegate != nullptr && delegate->ContextualMenu(menu) && menu != nullptr) {
        HIPoint global = point;
        ViewToGlobalPoint(global, view);
        ShowContextualMenu(menu, global);
        MyReleaseMenu(menu);
    }
    return noErr;
}
