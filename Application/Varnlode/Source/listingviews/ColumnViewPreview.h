// ColumnViewPreview: the pane after the last column of the column view,
// showing the item the column view hands it (0: none). The delegate draws
// the item's picture and details into the content area and says how tall
// they are; under them stands a push button (the delegate's answer to it in
// a listing: Get Info), a vertical scroll bar runs along the right edge and
// a resize thumb sits in the bottom-right corner. The pane lets the user
// scroll, resize its width (100 to 600 points, a double click fits it),
// drag the item out by its picture, open it by a double click on the
// picture and ask for its contextual menu.
//
// The content fills with the views' background colour of the desktop's
// palette, so the delegate's text (drawn in the views' text colour) reads
// in light and dark alike. Main OS thread only.
#pragma once

#include "listingviews/ColumnView.h"

#define kColumnViewPreviewClassIDText "com.tamvoro.columnviewpreview"

// The button's part code while it is pressed.
inline constexpr ControlPartCode kPreviewButtonPart = 10;
// Space left under the button.
inline constexpr float kPreviewBottomMargin = 14;
// The scroll bar's arrow step.
inline constexpr float kPreviewScrollStep = 16;

class ColumnViewPreview : public ColumnViewPreviewPane {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus ContextualMenuClick(HIPoint point) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetClickActivation(HIPoint point, UInt32 modifiers, ClickActivationResult& result) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) override;

    // Shows the item (0: none): the scroll range follows it, the offset
    // only pinned to the new range, and the pane is drawn again.
    void SetItem(DataBrowserItemID shown) override;

    // The bounds less the scroll bar, moved up by the scroll offset.
    CGRect GetContentRect();
    CGRect GetResizeThumbRect();
    void GetButtonSize(CGSize& buttonSize, CGSize& titleSize);
    // Both empty without an item; the button right under the delegate's
    // content, centred in the content rectangle, its title centred in it.
    void GetButtonRects(CGRect& buttonRect, CGRect& titleRect);
    void GetButtonTextInfo(HIThemeTextInfo& info);
    // The pressed images while the button part is hilited.
    void GetButtonImages(CGImageRef& leftCap, CGImageRef& fill, CGImageRef& rightCap);
    // The button's title, the localized "Get Info"; the caller's.
    CFStringRef CopyButtonTitle();
    void UpdateScrollBar();
    void ScrollBarAction(ControlPartCode part);

    ControlRef GetScrollBar() { return scrollBar; }
    float GetScrollOffset() { return scrollOffset; }

    Boolean dragDataPrepared = false;

private:
    // The height the delegate's content needs at the content width.
    float ContentHeight();
    void TrackResizeThumb(HIPoint press, UInt32 clickCount);
    void TrackButton();
    void DragOut(HIPoint mouse);
    // Moves the content to the offset (already pinned).
    void ScrollContentTo(float offset);

    ControlRef scrollBar = nullptr;
    float scrollOffset = 0;
};

// The preview pane of a view, nil when it is none.
ColumnViewPreview* ColumnViewPreviewFromView(HIViewRef view);
// The send-data procedure of a drag out of the preview (the reference is
// the preview's view).
OSErr PreviewDragSendDataProc(FlavorType flavor, void* preview, DragItemRef item, DragRef drag);
