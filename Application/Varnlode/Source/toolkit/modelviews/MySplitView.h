// The split view: two panes side by side (or one above the other) with a
// one-point divider between them, which the user drags or double-clicks to
// collapse one pane and bring it back. Everything is set through control
// data tags 'SV..' (plain functions below); the divider position and the
// collapsed state can be kept in the preferences under keys the owner
// chooses, restored when the keys are set and written after the user moved
// the divider (with the mouse or, once Tab reached it, the arrow keys).
// Screen readers hear it as a split group. Main OS thread only.
#pragma once

#include "macbinary/SafeString.h"
#include "toolkit/MyHIView.h"

#define kMySplitViewClassID CFSTR("com.tamvoro.mysplitview")
inline constexpr SInt32 kSplitViewComponent = -119;

enum : ResType {
    kSplitViewVerticalTag = 'SVot',
    kSplitViewPositionTag = 'SVso',
    kSplitViewFirstViewTag = 'SVsa',
    kSplitViewSecondViewTag = 'SVsb',
    kSplitViewFirstMinimumTag = 'SVas',
    kSplitViewSecondMinimumTag = 'SVbs',
    kSplitViewCollapsesToEndTag = 'SVcd',
    kSplitViewCollapsedTag = 'SVco',
    kSplitViewPositionKeyTag = 'SVpo',
    kSplitViewCollapsedKeyTag = 'SVpc',
    kSplitViewDividerThicknessTag = 'SVsm',
    kSplitViewMinimumSizeTag = 'SVms',
};
enum : OSStatus { errDataSizeMismatch = -30591 };
// Parts: the first pane, the divider, the second pane.
enum : ControlPartCode { kSplitFirstPart = 1, kSplitDividerPart = 2, kSplitSecondPart = 3 };

class MySplitView : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    // The keyboard reaches the divider (part 2); the arrows along the split
    // move it, Home and End to either end.
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode current, ControlPartCode requested,
                          ControlPartCode& newPart) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetData(ControlPartCode part, OSType tag, void* buffer, SInt32& size) override;
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    OSStatus HitTest(HIPoint point, ControlPartCode& part) override;
    OSStatus SetCursor(HIPoint point, UInt32 modifiers) override;
    OSStatus SetData(ControlPartCode part, OSType tag, void* buffer, SInt32 size) override;
    OSStatus Track(HIPoint point, UInt32 modifiers, ControlActionUPP action, ControlPartCode& part) override;

    virtual void Layout();
    virtual void ComputeFrames(HIRect* first, HIRect* second, HIRect* divider);
    virtual Boolean IsCollapsed();
    virtual void SetCollapsed(Boolean collapse, Boolean animate);
    virtual void SaveState();
    virtual CGFloat GetRectLength(const HIRect& rect);
    virtual void SetRectLength(HIRect& rect, CGFloat length);
    virtual CGFloat GetRectPosition(const HIRect& rect);
    virtual void SetRectPosition(HIRect& rect, CGFloat position);
    virtual CGFloat GetPointCoordinate(const HIPoint& point);
    virtual void SetPointCoordinate(HIPoint& point, CGFloat coordinate);
    virtual float GetMinPosition();
    virtual float GetMaxPosition();
    virtual float GetMaxPositionIn(const HIRect& rect);

protected:
    void SetPosition(float value);
    OSStatus SetPane(HIViewRef& pane, HIViewRef view);

    Boolean collapsesToEnd = false;
    SafeStr<255> collapsedKey;
    SafeStr<255> positionKey;
    float positionBeforeCollapsing = -1;
    float position = 0;
    HIViewRef firstView = nullptr;
    HIViewRef secondView = nullptr;
    float firstMinimum = 0;
    float secondMinimum = 0;
    Boolean vertical = true;
};

OSStatus MySplitViewCreate(const HIRect& bounds, HIViewRef& view);
void MySplitViewSetVertical(HIViewRef view, Boolean vertical);
void MySplitViewSetPosition(HIViewRef view, float position);
float MySplitViewGetPosition(HIViewRef view);
void MySplitViewSetCollapsed(HIViewRef view, Boolean collapsed);
Boolean MySplitViewIsCollapsed(HIViewRef view);
void MySplitViewSetCollapsesToEnd(HIViewRef view, Boolean toEnd);
Boolean MySplitViewGetCollapsesToEnd(HIViewRef view);
void MySplitViewSetFirstView(HIViewRef view, HIViewRef subview);
void MySplitViewSetSecondView(HIViewRef view, HIViewRef subview);
void MySplitViewSetFirstMinimum(HIViewRef view, float extent);
void MySplitViewSetSecondMinimum(HIViewRef view, float extent);
float MySplitViewGetDividerThickness(HIViewRef view);
float MySplitViewGetMinimumSize(HIViewRef view);
void MySplitViewSetPositionKey(HIViewRef view, const SafeString& key);
void MySplitViewSetCollapsedKey(HIViewRef view, const SafeString& key);
void RegisterSplitViewStartup();
