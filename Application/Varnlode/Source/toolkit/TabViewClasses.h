// The classes behind the tab view (TabView.h): the view itself, its tab
// cells (and the gaps a tab drag opens between them), and the one drag
// assistant of the process that runs tab drags across every tab bar. Only
// the tab view's own modules and their tests include this.
#pragma once

#include "HIToolbox/CGImage.h"
#include "core/HandleArray.h"
#include "toolkit/MyHIView.h"
#include "toolkit/MyTimers.h"
#include "toolkit/TabView.h"

class TabView;

// The tab images, in the order the tab view loads them.
enum TabViewImage : UInt32 {
    kAWATAlert,
    kAWATAlertPressed,
    kAWATAlertRollover,
    kAWATClose,
    kAWATClosePressed,
    kAWATCloseRollover,
    kAWATFill,
    kAWATLeftCap,
    kAWATLock,
    kAWATRightCap,
    kAWAddTab,
    kAWAddTabPushed,
    kAWAddTabRolloverPressed,
    kAWAddTabRollover,
    kAWAddTabRolloverBGPressed,
    kAWAddTabRolloverBG,
    kAWAddTabRolloverPlus,
    kAWChevron,
    kAWChevronPushed,
    kAWITAlert,
    kAWITAlertRollover,
    kAWITAlertPressed,
    kAWITBG,
    kAWITClose,
    kAWITClosePressed,
    kAWITCloseRollover,
    kAWITLeftCap,
    kAWITRightCap,
    kDraggedCenterFill,
    kDraggedLeftCap,
    kDraggedRightCap,
    kIWATAlert,
    kIWATAlertPressed,
    kIWATAlertRollover,
    kIWATClose,
    kIWATClosePressed,
    kIWATCloseRollover,
    kIWATFill,
    kIWATLeftCap,
    kIWATLock,
    kIWATRightCap,
    kIWAddTab,
    kIWChevron,
    kIWITAlert,
    kIWITAlertRollover,
    kIWITAlertPressed,
    kIWITBG,
    kIWITClose,
    kIWITClosePressed,
    kIWITCloseRollover,
    kIWITLeftCap,
    kIWITRightCap,
    kTabViewImageCount
};
// The image's size in points (its pixel size); zero for a missing one.
CGSize TabViewImageSize(TabViewImage which);
// Draws the image stretched into the rectangle of a view's flipped context,
// its top row at the rectangle's top; nothing for a missing image.
void DrawTabViewImage(CGContextRef context, TabViewImage which, const CGRect& rect);

// Layout bindings of the four sides (kHILayoutBindNone, Min or Max), each
// to the superview.
HILayoutInfo TabViewBindings(HIBindingKind top, HIBindingKind left, HIBindingKind bottom,
                             HIBindingKind right);

class TabViewCell {
public:
    TabViewCell() = default;
    TabViewCell(const TabViewCell&) = delete;
    TabViewCell& operator=(const TabViewCell&) = delete;

    virtual void Init(TabView* owner, HIViewRef contentView, const CGRect& contentFrame, void* refCon);
    virtual void Destroy();
    virtual TabView* GetOwner() { return owner; }
    virtual void SetOwner(TabView* view) { owner = view; }
    virtual CGRect GetFrame() { return frame; }
    virtual void SetWidth(float width) { frame.size.width = width; }
    virtual void SetX(float x) { frame.origin.x = x; }
    virtual Boolean IsHidden() { return hidden; }
    virtual void SetHidden(Boolean value) { hidden = value; }
    virtual Boolean IsSelected() { return selected; }
    virtual void SetSelected(Boolean value);
    virtual Boolean IsBusy() { return busy; }
    virtual void SetBusy(Boolean value);
    virtual Boolean IsHighlighted() { return highlighted; }
    virtual void SetHighlighted(Boolean value) { highlighted = value; }
    virtual void InvalidateBusyIndicator();
    virtual Boolean HasAlert() { return alert; }
    virtual void SetAlert(Boolean value);
    virtual void Draw(HIShapeRef shape, Boolean windowActive, CGContextRef context, SInt32 index,
                      SInt32 selectedIndex);
    virtual CGImageRef CreateDragImage(SInt32 index);
    virtual CFStringRef CopyTitle(SInt32 index);
    virtual IconRef GetIcon(SInt32 index);
    virtual void SetContentView(HIViewRef view, const CGRect& contentFrame);
    virtual HIViewRef GetContentView() { return contentView; }
    virtual void SetRefCon(void* value) { refCon = value; }
    virtual void* GetRefCon() { return refCon; }
    virtual void SetClosable(Boolean value) { closable = value; }
    virtual Boolean IsClosable() { return closable; }
    virtual void SetAnimationStep(SInt32 step);
    virtual SInt32 GetAnimationStep() { return animationStep; }
    virtual HIViewTrackingAreaRef GetTabTrackingArea() { return tabTrackingArea; }
    virtual HIViewTrackingAreaRef GetCloseTrackingArea() { return closeTrackingArea; }
    virtual HIViewTrackingAreaRef GetAlertTrackingArea() { return alertTrackingArea; }
    virtual void SetMouseInside(Boolean inside) { mouseInside = inside; }
    virtual void SetCloseHover(Boolean hover) { closeHover = hover; }
    virtual void SetAlertHover(Boolean hover) { alertHover = hover; }
    virtual void SetContentLayout(const HILayoutInfo& layout);
    virtual CGSize GetContentOptimalSize();
    virtual CGRect GetCloseRect();
    virtual CGRect GetBusyRect();
    virtual CGRect GetAlertRect();
    virtual CGRect GetTitleRect();
    virtual void SetClosePressed(Boolean pressed) { closePressed = pressed; }
    virtual void SetAlertPressed(Boolean pressed) { alertPressed = pressed; }
    virtual void UpdateTrackingAreas();

    // Whether this is a gap of a tab drag (which keeps its own width).
    virtual Boolean IsPlaceholder() { return false; }

    // Read by tests and the drawing.
    Boolean IsMouseInside() const { return mouseInside; }
    Boolean IsClosePressed() const { return closePressed; }
    Boolean IsAlertPressed() const { return alertPressed; }
    Boolean IsCloseHover() const { return closeHover; }
    Boolean IsAlertHover() const { return alertHover; }

protected:
    virtual ~TabViewCell() = default;

    Boolean alertPressed = false;
    Boolean closePressed = false;
    Boolean closeHover = false;
    HIViewTrackingAreaRef closeTrackingArea = nullptr;
    HIViewRef contentView = nullptr;
    Boolean busy = false;
    Boolean highlighted = false;
    Boolean alert = false;
    Boolean alertHover = false;
    HIViewTrackingAreaRef alertTrackingArea = nullptr;
    CGRect frame{{0, 0}, {0, 24}};
    Boolean closable = false;
    Boolean hidden = false;
    Boolean mouseInside = false;
    void* refCon = nullptr;
    Boolean selected = false;
    TabView* owner = nullptr;
    HIViewTrackingAreaRef tabTrackingArea = nullptr;
    SInt32 animationStep = 1;
};

class TabViewPlaceholderCell : public TabViewCell {
public:
    void Draw(HIShapeRef shape, Boolean windowActive, CGContextRef context, SInt32 index,
              SInt32 selectedIndex) override;
    virtual void InitPlaceholder(TabView* owner);
    Boolean IsPlaceholder() override { return true; }
};

class TabView : public MyHIView {
public:
    static OSStatus Construct(MyHIViewBase*& object);

    // Overrides of the base classes.
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Activate() override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus Deactivate() override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetClickActivation(HIPoint point, UInt32 modifiers, ClickActivationResult& result) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus OwningWindowChanged(WindowRef previous, WindowRef current) override;
    OSStatus TrackingAreaEntered(void* area, HIPoint point) override;
    OSStatus TrackingAreaExited(void* area, HIPoint point) override;
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode current, ControlPartCode requested,
                          ControlPartCode& newPart) override;
    OSStatus Hit(ControlPartCode part, UInt32 modifiers) override;
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    Boolean DragEnter(DragRef drag) override;
    void DragWithin(DragRef drag) override;
    void DragLeave(DragRef drag) override;
    void DragReceive(DragRef drag) override;

    // The tab view's own operations.
    virtual void LayoutTabs();
    virtual void LayoutContentViews();
    virtual void UpdateMenuKeys();
    virtual void AnimateBusyTabs();
    virtual OSStatus CreateWindowThumbnail(CGImageRef& image);
    virtual CGRect GetChevronRect();
    virtual CGRect GetTabBarRect();
    virtual CGRect GetBodyRect();
    virtual CGRect GetContentRect();
    virtual void SetCallbacks(const TabViewCallbacks* list, void* refCon);
    virtual OSStatus AddTab(HIViewRef contentView, void* refCon, SInt32& newIndex);
    virtual OSStatus InsertTab(HIViewRef contentView, void* refCon, SInt32 afterIndex);
    virtual SInt32 CountTabs();
    virtual SInt32 CountVisibleTabs();
    virtual void SelectTab(SInt32 index);
    virtual SInt32 GetSelectedTab();
    virtual void SetTabContentView(SInt32 index, HIViewRef contentView);
    virtual Boolean FindTabByContentView(HIViewRef contentView, SInt32& index);
    virtual void SetTabBusy(SInt32 index, Boolean busy);
    virtual Boolean IsTabBusy(SInt32 index);
    virtual void SetTabAlert(SInt32 index, Boolean alert);
    virtual void TitlesChanged();
    virtual Boolean HasTabAlert(SInt32 index);
    virtual void SetTabRefCon(SInt32 index, void* refCon);
    virtual void GetTabRefCon(SInt32 index, void*& refCon);
    virtual void DisposeTab(SInt32 index);
    virtual void RemoveTab(SInt32 index);
    virtual void RemoveOtherTabs(SInt32 index);
    virtual void RemoveAllTabs();
    virtual void CloseAllTabs();
    virtual void SelectNextTab();
    virtual void SelectPreviousTab();
    virtual void SetTabBarVisible(Boolean visible, Boolean animated);
    virtual Boolean IsTabBarVisible() { return tabBarVisible; }
    virtual void SetHeaderView(HIViewRef header);
    virtual void SetHeaderVisible(Boolean visible);
    virtual Boolean IsHeaderVisible();
    virtual float GetHeaderInset();
    virtual void SetChevronHidden(Boolean hidden) { chevronHidden = hidden; }
    virtual Boolean IsChevronHidden() { return chevronHidden; }
    virtual Boolean CanSelectNextTab() { return CountTabs() > 1; }
    virtual Boolean CanSelectPreviousTab() { return CountTabs() > 1; }
    virtual Boolean CanCloseTab() { return CountTabs() > 1; }
    virtual Boolean CanCloseOtherTabs() { return CountTabs() > 1; }
    virtual void DoSelectNextTab();
    virtual void DoSelectPreviousTab();
    virtual void DoCloseTab();
    virtual void DoCloseOtherTabs();

    // The tabs shown in the bar are parts 1 to n of the view, for the focus
    // and for screen readers (a tab being dragged has none).
    SInt32 TabOfPart(ControlPartCode part);
    ControlPartCode PartOfTab(SInt32 index);

    // The cell routines of the tab drag.
    TabViewCell* CellAt(SInt32 index); // nil outside 1..count
    TabViewCell* GetLastVisibleCell();
    void ReplaceCell(TabViewCell* old, TabViewCell* replacement);
    SInt32 IndexOfCell(TabViewCell* cell);
    OSStatus InsertCell(UInt32 position, TabViewCell* cell); // position 1..count + 1
    void DeleteCell(SInt32 index);                           // the element only

    TabViewCallbacks callbacks{};
    void* callbackRefCon = nullptr;
    Boolean chevronPressed = false;
    HandleArray cells = nullptr;
    Boolean tabBarVisible = true;
    SInt32 busyAnimationClient = -1;
    TabViewCell* dragHoverCell = nullptr;
    Boolean dragHoverAccepts = false;
    TimerRecord hoverCheckTimer{};
    TimerRecord springLoadTimer{};
    Boolean transitionInProgress = false;
    Boolean pendingTabBarVisible = false;
    EventHandlerRef transitionHandler = nullptr;
    Boolean chevronHidden = false;
    Boolean movingFocus = false; // the keyboard is selecting the tab it moves to
    HIViewRef headerView = nullptr;

    // Foreign drags onto tabs.
    void CheckDragHoverLeft();
    void ForgetDragHover();

private:
    Boolean HandleTabCommand(UInt32 command, Boolean perform);
    void TrackButton(TabViewCell* cell, CGRect rect, bool close, HIPoint point, UInt32 modifiers);
    void ClickChevron();
    void UpdateAccessibility();
    void UpdateBusyAnimation(Boolean busy);
    void TabMarksChanged(SInt32 index);
    void TransitionStarted();
    void TransitionCompleted();
    // Ctrl+Tab and its kin on the window.
    EventHandlerRef keyHandler = nullptr;
    SInt32 accessibleParts = 0;
};

// The overflow menu of the hidden tabs; the chosen tab (0: none).
OSStatus BuildOverflowMenu(TabView* view, MenuRef& menu);
Boolean PopUpOverflowMenu(TabView* view, MenuRef menu, SInt32& index);

class TabViewDragAssistant {
public:
    TabViewDragAssistant() = default;
    TabViewDragAssistant(const TabViewDragAssistant&) = delete;
    TabViewDragAssistant& operator=(const TabViewDragAssistant&) = delete;

    virtual void Init();
    virtual void Destroy();
    virtual TabView* GetSourceView() { return sourceView; }
    virtual void SetSourceView(TabView* view) { sourceView = view; }
    virtual TabView* GetTargetView() { return targetView; }
    virtual void SetTargetView(TabView* view) { targetView = view; }
    virtual TabViewCell* GetDraggedCell() { return draggedCell; }
    virtual SInt32 GetDraggedIndex() { return draggedIndex; }
    virtual void SetDraggedCell(TabViewCell* cell, SInt32 index) {
        draggedCell = cell;
        draggedIndex = index;
    }
    virtual Boolean IsDragging() { return dragging; }
    virtual void SetDragging(Boolean value) { dragging = value; }
    virtual CGPoint GetMouse() { return mouse; }
    virtual void SetMouse(CGPoint point) { mouse = point; }
    virtual TabViewCell* GetDropSlot() { return dropSlot; }
    virtual void SetDropSlot(TabViewCell* cell) { dropSlot = cell; }
    virtual void StartDrag(TabView* view, TabViewCell* cell, HIPoint clickPoint);
    virtual void DragEntered(TabView* view, HIPoint point);
    virtual void DragMoved(TabView* view, HIPoint point);
    virtual void DragExited(TabView* view, HIPoint point);
    virtual void Drop(TabView* view, HIPoint point);
    virtual void EndDrag();
    virtual void AnimationTick();
    virtual void AnimateView(TabView* view);
    virtual void InsertPlaceholders(TabView* view);
    virtual void RemovePlaceholders(TabView* view);
    virtual void AddInvolvedView(TabView* view);
    virtual void RemoveInvolvedView(TabView* view);
    virtual void SetDragImages(CGImageRef tab, CGImageRef window);
    virtual CGImageRef GetTabImage() { return tabImage; }
    virtual CGImageRef GetWindowImage() { return windowImage; }
    virtual void UpdateDragImage(DragRef drag);

    // Every tab view the drag has entered, in order of entry.
    UInt32 CountInvolvedViews();
    // The gap widths of the running drag (step 1..16).
    SInt32 StepWidth(SInt32 step);

protected:
    virtual ~TabViewDragAssistant() = default;

    TabView* sourceView = nullptr;
    TabView* targetView = nullptr;
    HandleArray involvedViews = nullptr;
    TabViewCell* draggedCell = nullptr;
    SInt32 draggedIndex = -1;
    Boolean dragging = false;
    TimerRecord animationTimer{};
    HandleArray stepWidths = nullptr;
    CGPoint mouse{-1, -1};
    TabViewCell* dropSlot = nullptr;
    CGImageRef tabImage = nullptr;
    CGImageRef windowImage = nullptr;
};

// The one assistant (nil outside the tab view's start-up and shutdown).
TabViewDragAssistant* GetTabViewDragAssistant();
// The flavor of a dragged tab on the drag.
inline constexpr FlavorType kTabDragFlavor = 'VTab';
OSStatus PutTabDragFlavor(DragRef drag, TabViewCell* cell);
OSErr TabDragInputProc(Point* mouse, SInt16* modifiers, void* refCon, DragRef drag);
void LayoutDuringDrag(TabView* view);
void FindCellAtPoint(TabView* view, CGPoint point, TabViewCell*& cell, SInt32& index);
OSStatus StartTabViewDragAssistant();
void StopTabViewDragAssistant();

// The tab view of an HIView (nil for another class).
TabView* TabViewOf(HIViewRef view);
