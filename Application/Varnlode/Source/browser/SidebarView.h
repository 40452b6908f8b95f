// The sidebar as a main window holds it: a vertical scroll view with the
// sidebar list inside, a separator line, and a 5-point strip along its right
// edge that the user drags to change its width (136 to 400 points) or
// double-clicks for the width its rows need (leaving the tab contents at
// least 100 points). Its width at creation is the preference "SidebarWidth"
// (host "DEFAULT") when that lies within 136 to 400, else the width its rows
// need within those limits; the program never writes it.
//
// The window hands the sidebar to its tab view, which lays the tab contents
// out beside it whenever its width changes. Main thread only.
#pragma once

#include "browser/SidebarBookmarksView.h"
#include "toolkit/MyHIView.h"

class VarnlodeView;

inline constexpr CGFloat kSidebarResizeStripWidth = 5;
inline constexpr CGFloat kSidebarMinimumWidth = 136;
inline constexpr CGFloat kSidebarMaximumWidth = 400;

class VLSidebarView : public MyHIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus SetCursor(HIPoint point, UInt32 modifiers) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;

    virtual HIRect GetResizeRect();
    virtual HIRect GetContentRect();

    VLSidebarBookmarksView* GetList() const { return list; }
    HIViewRef GetScrollView() const { return scrollView; }
    // The width for a drag of the strip from `anchor` to `mouse` (pinned to
    // 136 to 400), and the anchor for the next step: it moves only when the
    // width changed, so the edge follows the mouse again only once the mouse
    // is back past the point where a bound was reached.
    static CGFloat DraggedWidth(CGFloat width, CGFloat& anchor, CGFloat mouse);
    // Sets the width (the frame's origin and height kept) and lets the tab
    // view lay its contents out again.
    void SetWidth(CGFloat width);
    // Places the list in the scroll view at the size its rows need.
    void LayoutList();

protected:
    VLSidebarBookmarksView* list = nullptr;
    HIViewRef scrollView = nullptr;
};

// A new sidebar (the caller's reference).
OSStatus CreateSidebarView(HIViewRef& view);
// The list highlights the row of the pane's bookmark; nothing without a pane.
void SidebarShowPane(HIViewRef sidebar, VarnlodeView* pane);
// The sidebar object of a view, nil for another view.
VLSidebarView* GetSidebarObject(HIViewRef view);
OSStatus ConstructSidebarView(MyHIViewBase*& object);
