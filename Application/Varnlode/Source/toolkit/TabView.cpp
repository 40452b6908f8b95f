// The tab view: its tabs and their callbacks, the geometry of the bar, the
// body and the contents, the layout of the tabs, the drawing of the bar,
// hover feedback, showing and hiding the bar, the header view, the menu
// keys and tab commands, clicks with the overflow menu, and the start-up
// with the table of tab images.
#include "core/MyCFUtilities.h"
#include "core/StartupRegistry.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/TabViewClasses.h"

#include "HIToolbox/Menus.h"

#include <array>
#include <cmath>

namespace {

const CFStringRef kTabViewClassID = CFSTR("com.tamvoro.varnlode.tabview");
constexpr float kBarHeight = 24.0f;
constexpr float kLeftMargin = 12.0f;
// Kept free at the right end together with the left margin: a view 800 wide leaves 800 - 12 - 32 =
// 756 for tabs.
constexpr float kRightReserve = 32.0f;
constexpr float kMaximalTabWidth = 250.0f;
constexpr float kMinimalTabWidth = 110.0f;
// Set aside only when tabs overflow: LayoutTabs takes it off the space it shares out, then adds it
// to the last shown tab, which runs on under the chevron.
constexpr float kChevronAllowance = 16.0f;
// The Option key's bit in the event modifiers; TrackButton reads it to turn a click on a close box
// into closing the other tabs.
constexpr UInt32 kOptionKeyBit = 1u << 11;

HIObjectClassRef gTabViewClass = nullptr;
// The Close item's key, read from the menu bar in StartTabView. It stays 0 when there is no such
// item, and SetTabMenuKeys then has no key to hand out.
UInt16 gCloseCommandKey = 0;

// The position of a name is its TabViewImage value, since LoadImages fills gImages by the same
// index that the drawing code uses. A new image needs its name at the matching place. A list
// shorter than the count would still compile, but it would end in null pointers that LoadImages
// turns into strings.
const char* const kImageNames[kTabViewImageCount] = {
    "TabViewActiveWindowActiveTabAlert",
    "TabViewActiveWindowActiveTabAlertPressed",
    "TabViewActiveWindowActiveTabAlertRollover",
    "TabViewActiveWindowActiveTabClose",
    "TabViewActiveWindowActiveTabClosePressed",
    "TabViewActiveWindowActiveTabCloseRollover",
    "TabViewActiveWindowActiveTabFill",
    "TabViewActiveWindowActiveTabLeftCap",
    "TabViewActiveWindowActiveTabLock",
    "TabViewActiveWindowActiveTabRightCap",
    "TabViewActiveWindowAddTabButton",
    "TabViewActiveWindowAddTabButtonPushed",
    "TabViewActiveWindowAddTabButtonRolloverPressed",
    "TabViewActiveWindowAddTabButtonRollover",
    "TabViewActiveWindowAddTabButtonRolloverBGPressed",
    "TabViewActiveWindowAddTabButtonRolloverBG",
    "TabViewActiveWindowAddTabButtonRolloverPlus",
    "TabViewActiveWindowChevronButton",
    "TabViewActiveWindowChevronButtonPushed",
    "TabViewActiveWindowInactiveTabAlert",
    "TabViewActiveWindowInactiveTabAlertRollover",
    "TabViewActiveWindowInactiveTabAlertPressed",
    "TabViewActiveWindowInactiveTabBG",
    "TabViewActiveWindowInactiveTabClose",
    "TabViewActiveWindowInactiveTabClosePressed",
    "TabViewActiveWindowInactiveTabCloseRollover",
    "TabViewActiveWindowInactiveTabLeftCap",
    "TabViewActiveWindowInactiveTabRightCap",
    "TabViewDraggedTabCenterFill",
    "TabViewDraggedTabLeftCap",
    "TabViewDraggedTabRightCap",
    "TabViewInactiveWindowActiveTabAlert",
    "TabViewInactiveWindowActiveTabAlertPressed",
    "TabViewInactiveWindowActiveTabAlertRollover",
    "TabViewInactiveWindowActiveTabClose",
    "TabViewInactiveWindowActiveTabClosePressed",
    "TabViewInactiveWindowActiveTabCloseRollover",
    "TabViewInactiveWindowActiveTabFill",
    "TabViewInactiveWindowActiveTabLeftCap",
    "TabViewInactiveWindowActiveTabLock",
    "TabViewInactiveWindowActiveTabRightCap",
    "TabViewInactiveWindowAddTabButton",
    "TabViewInactiveWindowChevronButton",
    "TabViewInactiveWindowInactiveTabAlert",
    "TabViewInactiveWindowInactiveTabAlertRollover",
    "TabViewInactiveWindowInactiveTabAlertPressed",
    "TabViewInactiveWindowInactiveTabBG",
    "TabViewInactiveWindowInactiveTabClose",
    "TabViewInactiveWindowInactiveTabClosePressed",
    "TabViewInactiveWindowInactiveTabCloseRollover",
    "TabViewInactiveWindowInactiveTabLeftCap",
    "TabViewInactiveWindowInactiveTabRightCap",
};

// Each image at its own size (which gives the geometry) and, when the
// bundle has one, at twice that size, which is what is drawn: sharp at a
// pixel ratio of 2 and smoothly reduced at 1.
struct TabImages {
    std::array<CGImageRef, kTabViewImageCount> image{};
    std::array<CGImageRef, kTabViewImageCount> doubled{};
};
// Holds one reference for each image loaded. LoadImages fills it and ReleaseImages empties it; in
// between, the drawing code only reads it.
TabImages gImages;

// Each step runs only if the one before succeeded, while the clean-up at the end runs on every
// path. The image is null on entry to the first step, and a loaded one belongs to the caller.
OSStatus LoadPNG(const std::string& name, bool smooth, CGImageRef& image) {
    image = nullptr;
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(CFBundleGetMainBundle(), SafeStr<255>(name), url);
    CGDataProviderRef provider = nullptr;
    if (err == noErr)
        err = MyCGDataProviderCreateWithURL(url, provider);
    if (err == noErr)
        err = MyCGImageCreateWithPNGDataProvider(provider, nullptr, smooth, kCGRenderingIntentDefault, image);
    SafeCGDataProviderRelease(provider);
    if (url != nullptr)
        CFRelease(url);
    return err;
}

void ReleaseImages() {
    for (UInt32 i = 0; i < kTabViewImageCount; i++) {
        if (gImages.image[i] != nullptr)
            CGImageRelease(gImages.image[i]);
        if (gImages.doubled[i] != nullptr)
            CGImageRelease(gImages.doubled[i]);
    }
    // Clears the pointers as well, so a second call finds nothing to release and TabViewImageSize
    // reports empty sizes instead of reading freed images.
    gImages = TabImages{};
}

// Goes on after a failure and returns the first error, so one missing image does not keep the
// others from loading. The error of a doubled image is dropped, because DrawTabViewImage can do
// with the ordinary one.
OSStatus LoadImages() {
    OSStatus first = noErr;
    for (UInt32 i = 0; i < kTabViewImageCount; i++) {
        OSStatus err = LoadPNG(std::string(kImageNames[i]) + ".png", false, gImages.image[i]);
        if (err == noErr)
            LoadPNG(std::string(kImageNames[i]) + "@2x.png", true, gImages.doubled[i]);
        if (first == noErr)
            first = err;
    }
    return first;
}

// The first menu-bar item with the command; false when there is none.
bool FindMenuBarItem(MenuCommand command, MenuRef& menu, MenuItemIndex& item) {
    menu = nullptr;
    item = 0;
    return GetIndMenuItemWithCommandID(nullptr, command, 1, &menu, &item) == noErr && menu != nullptr;
}

// A null pointer leaves that setting of the item alone. Pointers are needed because 0 is a real
// value for both: no extra modifiers, and no key.
void SetItemKeys(MenuCommand command, const UInt8* modifiers, const UInt16* key) {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    if (!FindMenuBarItem(command, menu, item))
        return;
    if (modifiers != nullptr)
        SetMenuItemModifiers(menu, item, *modifiers);
    if (key != nullptr)
        SetMenuItemCommandKey(menu, item, false, *key);
}

// With several tabs the plain Close key passes to closing a tab, and closing the window needs
// Shift as well. If Close has the key W, two tabs make Command-W close the tab and Shift-Command-W
// the window; back at one tab, Command-W closes the window again and the tab commands lose their
// key.
void SetTabMenuKeys(bool severalTabs) {
    UInt8 close = severalTabs ? UInt8(kMenuShiftModifier) : UInt8(kMenuNoModifiers);
    UInt8 closeAll =
        severalTabs ? UInt8(kMenuShiftModifier | kMenuOptionModifier) : UInt8(kMenuOptionModifier);
    UInt16 tabKey = severalTabs ? gCloseCommandKey : 0;
    SetItemKeys('clos', &close, nullptr);
    SetItemKeys('CloA', &closeAll, nullptr);
    SetItemKeys(kCloseTabCommand, nullptr, &tabKey);
    SetItemKeys(kCloseOtherTabsCommand, nullptr, &tabKey);
}

// The argument is the view that UpdateBusyAnimation registered. Destroy removes that client, so no
// tick reaches a view that is gone.
void BusyAnimationProc(void* argument) {
    static_cast<TabView*>(argument)->AnimateBusyTabs();
}

// Installed on the window by SetTabBarVisible for the length of one animation. It passes the
// window's events to HandleEvent, which tells the two transition events apart from the rest.
OSStatus TransitionEventProc(EventHandlerCallRef call, EventRef event, void* userData) {
    return static_cast<TabView*>(userData)->HandleEvent(call, event);
}

// Ctrl+Tab and Ctrl+Page Down select the next tab, Ctrl+Shift+Tab and
// Ctrl+Page Up the previous one, as in the desktop's tabbed programs.
OSStatus TabKeyProc(EventHandlerCallRef, EventRef event, void* userData) {
    UInt32 modifiers = GetEventParamUInt32(event, kEventParamKeyModifiers);
    char code = 0;
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, 1, nullptr, &code) != noErr)
        return eventNotHandledErr;
    // The shortcut is asked for as cmdKey. With Option or Control held as well, the key is left
    // for others.
    if ((modifiers & cmdKey) == 0 || (modifiers & (optionKey | controlKey)) != 0)
        return eventNotHandledErr;
    bool shift = (modifiers & shiftKey) != 0;
    UInt32 command = 0;
    // Character code 12 is Page Down and 11 is Page Up. Shift reverses the direction of Tab, but
    // takes the page keys out of play.
    if (code == '\t')
        command = shift ? kPreviousTabCommand : kNextTabCommand;
    else if (code == 12 && !shift)
        command = kNextTabCommand;
    else if (code == 11 && !shift)
        command = kPreviousTabCommand;
    if (command == 0)
        return eventNotHandledErr;
    auto* view = static_cast<TabView*>(userData);
    // Goes through HandleCommand like a menu choice, so the same checks apply. When the tab cannot
    // change and the base class does not want the command either, the key event is reported as not
    // handled and travels on.
    HICommandExtended hi{};
    hi.commandID = command;
    return view->HandleCommand(hi, 0, 0) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

} // namespace

// Each side is bound to the parent's near edge (Min), its far edge (Max) or nothing (None). A side
// bound to nothing lets the view keep its size while the opposite edge moves.
HILayoutInfo TabViewBindings(HIBindingKind top, HIBindingKind left, HIBindingKind bottom,
                             HIBindingKind right) {
    HILayoutInfo layout{};
    ClearLayoutInfo(layout);
    layout.binding.top.kind = top;
    layout.binding.left.kind = left;
    layout.binding.bottom.kind = bottom;
    layout.binding.right.kind = right;
    return layout;
}

// The size in pixels of the ordinary image, used as a size in points. An index out of range or an
// image that is not loaded gives 0 by 0.
CGSize TabViewImageSize(TabViewImage which) {
    CGImageRef image = which < kTabViewImageCount ? gImages.image[which] : nullptr;
    if (image == nullptr)
        return CGSize{0, 0};
    return CGSize{CGFloat(CGImageGetWidth(image)), CGFloat(CGImageGetHeight(image))};
}

void DrawTabViewImage(CGContextRef context, TabViewImage which, const CGRect& rect) {
    if (which >= kTabViewImageCount)
        return;
    // The rectangle alone sets the size on screen, so the doubled image lands in the same place as
    // the ordinary one, only with more detail.
    CGImageRef image = gImages.doubled[which] != nullptr ? gImages.doubled[which] : gImages.image[which];
    if (image == nullptr || rect.size.width <= 0 || rect.size.height <= 0)
        return;
    // Images draw upright in y-up space: flip around the rectangle.
    CGContextSaveGState(context);
    // For a rectangle at y 10 and 24 high, the origin moves to 34 and the y axis turns, so the
    // image's 0 to 24 runs from 34 back to 10.
    CGContextTranslateCTM(context, rect.origin.x, rect.origin.y + rect.size.height);
    CGContextScaleCTM(context, 1, -1);
    CGContextDrawImage(context, MakeCGRect(0, 0, rect.size.width, rect.size.height), image);
    CGContextRestoreGState(context);
}

// Gives null for a view of another class. The plain functions at the end depend on that to ignore
// such views.
TabView* TabViewOf(HIViewRef view) {
    return static_cast<TabView*>(HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kTabViewClassID));
}

// ---- Creation and events

OSStatus TabView::Construct(MyHIViewBase*& object) {
    object = new TabView;
    return noErr;
}

OSStatus TabView::Initialize(HIViewRef theView, EventRef event) {
    callbacks = TabViewCallbacks{};
    callbackRefCon = nullptr;
    chevronPressed = chevronHidden = false;
    tabBarVisible = true;
    // -1 means that no arrows client is registered; UpdateBusyAnimation and Destroy test for it.
    busyAnimationClient = -1;
    dragHoverCell = nullptr;
    dragHoverAccepts = false;
    ClearTimerRecord(hoverCheckTimer);
    ClearTimerRecord(springLoadTimer);
    transitionInProgress = pendingTabBarVisible = false;
    transitionHandler = nullptr;
    headerView = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    static const EventTypeSpec kMouse[] = {{kEventClassMouse, kEventMouseEntered},
                                           {kEventClassMouse, kEventMouseExited}};
    AddEventTypes(2, kMouse);
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    SetDragTrackingEnabled();
    // The array holds pointers to cells, not the cells themselves. While it does not exist,
    // CountTabs answers 0, CellAt answers null and LayoutTabs returns early, so a call that comes
    // before this point does no harm.
    err = NewHandleArray(cells, sizeof(TabViewCell*));
    if (err != noErr)
        return err;
    LayoutTabs();
    return noErr;
}

void TabView::Destroy() {
    // The tabs go first, while the cell array, the callbacks and the view still work, since
    // DisposeTab calls willClose for each of them. The timers, handlers and clients that hold a
    // pointer to this view follow.
    RemoveAllTabs();
    if (busyAnimationClient != -1) {
        RemoveChasingArrowsClient(busyAnimationClient);
        busyAnimationClient = -1;
    }
    RemoveTimer(hoverCheckTimer);
    RemoveTimer(springLoadTimer);
    if (keyHandler != nullptr) {
        RemoveEventHandler(keyHandler);
        keyHandler = nullptr;
    }
    if (transitionHandler != nullptr) {
        RemoveEventHandler(transitionHandler);
        transitionHandler = nullptr;
    }
    // The assistant is shared by the tab views, so it must forget this one before the object goes.
    if (TabViewDragAssistant* assistant = GetTabViewDragAssistant())
        assistant->RemoveInvolvedView(this);
    DisposeHandleArray(cells);
    // Gives back the reference that SetHeaderView took.
    if (headerView != nullptr) {
        HIViewRemoveFromSuperview(headerView);
        CFRelease(headerView);
        headerView = nullptr;
    }
    MyHIView::Destroy();
}

OSStatus TabView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Window events count only between the start of SetTabBarVisible and TransitionCompleted. At
    // other times, and for other kinds, the base class gets them.
    if (GetEventClass(event) == kEventClassWindow && transitionInProgress) {
        switch (GetEventKind(event)) {
        case kEventWindowTransitionStarted:
            TransitionStarted();
            return noErr;
        case kEventWindowTransitionCompleted:
            TransitionCompleted();
            return noErr;
        default:
            break;
        }
    }
    return MyHIView::HandleEvent(call, event);
}

// Prepares the views for the window's change of height. The bar counts as visible in both
// directions, so it is drawn while it slides in or out. The contents are bound to the bottom but
// not to the top, so they keep their height and move with the bottom edge: when the window grows
// by 24, a content at y 0 moves to 24 and uncovers the bar, and when it shrinks, the content moves
// back over it.
void TabView::TransitionStarted() {
    tabBarVisible = true;
    HILayoutInfo moving =
        TabViewBindings(kHILayoutBindNone, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindMax);
    for (SInt32 i = 1; i <= CountTabs(); i++)
        CellAt(i)->SetContentLayout(moving);
    if (headerView != nullptr)
        HIViewSetLayoutInfo(headerView, &moving);
}

// Ends the change that TransitionStarted began. The contents get their standard bindings back, so
// that later resizing stretches them again, and only then does the bar take its final state.
void TabView::TransitionCompleted() {
    HILayoutInfo standard =
        TabViewBindings(kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindMax);
    for (SInt32 i = 1; i <= CountTabs(); i++)
        CellAt(i)->SetContentLayout(standard);
    transitionInProgress = false;
    // Must come before GetContentRect, which starts the contents at 24 with the bar and at 0
    // without it.
    tabBarVisible = pendingTabBarVisible;
    // A window that is not shown has its views laid out only when it
    // shows, by then with the standard bindings: the contents are put
    // below the bar (or where it was) here.
    const CGRect content = GetContentRect();
    for (SInt32 i = 1; i <= CountTabs(); i++)
        if (HIViewRef view = CellAt(i)->GetContentView())
            HIViewSetFrame(view, &content);
    // An animated change gets here from within this handler, and it is removed so the next
    // transition of the window does not run this again. An unanimated change has none.
    if (transitionHandler != nullptr) {
        RemoveEventHandler(transitionHandler);
        transitionHandler = nullptr;
    }
    LayoutTabs();
    if (headerView != nullptr) {
        // The right side is unbound, so the header keeps its own width while its height follows
        // the view.
        HILayoutInfo header =
            TabViewBindings(kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindNone);
        HIViewSetLayoutInfo(headerView, &header);
    }
}

// One switch both for asking and for doing, so a menu item is enabled under the same condition
// that lets its command run. With perform false nothing changes. False as a result passes the
// command on to the base class.
Boolean TabView::HandleTabCommand(UInt32 command, Boolean perform) {
    switch (command) {
    case kNextTabCommand:
        if (!CanSelectNextTab())
            return false;
        if (perform)
            DoSelectNextTab();
        return true;
    case kPreviousTabCommand:
        if (!CanSelectPreviousTab())
            return false;
        if (perform)
            DoSelectPreviousTab();
        return true;
    case kCloseTabCommand:
        if (!CanCloseTab())
            return false;
        if (perform)
            DoCloseTab();
        return true;
    case kCloseOtherTabsCommand:
        if (!CanCloseOtherTabs())
            return false;
        if (perform)
            DoCloseOtherTabs();
        return true;
    default:
        return false;
    }
}

Boolean TabView::UpdateCommandStatus(HICommandExtended& command) {
    if (HandleTabCommand(command.commandID, false)) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    return MyHIView::UpdateCommandStatus(command);
}

Boolean TabView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (HandleTabCommand(command.commandID, true))
        return true;
    return MyHIView::HandleCommand(command, modifiers, menuContext);
}

// The bar and its tabs look different in an inactive window, so both changes of state need a
// redraw.
OSStatus TabView::Activate() {
    return SetNeedsDisplay(true);
}

OSStatus TabView::Deactivate() {
    return SetNeedsDisplay(true);
}

// The tab widths are worked out from the view's width, so they have to be shared out again.
OSStatus TabView::BoundsChanged(UInt32, HIRect&, HIRect&) {
    LayoutTabs();
    return SetNeedsDisplay(true);
}

// The click that brings the window forward also does its work, so a tab in a background window is
// selected with one click.
OSStatus TabView::GetClickActivation(HIPoint, UInt32, ClickActivationResult& result) {
    result = kActivateAndHandleClick;
    return noErr;
}

// The selected tab's content decides, and a visible bar adds its height: a content that wants 300
// points makes the view ask for 324. Without a selection the current size stands in for the
// content's.
OSStatus TabView::GetOptimalBounds(HISize& size) {
    HIRect bounds{};
    GetBounds(bounds);
    size = bounds.size;
    SInt32 selected = GetSelectedTab();
    if (selected > 0)
        size = CellAt(selected)->GetContentOptimalSize();
    if (tabBarVisible)
        size.height += GetTabBarRect().size.height;
    return noErr;
}

// The key handler sits on the window, not on this view, so that the tab shortcuts work with the
// focus inside a tab's content. It therefore has to move along: off the old window first, then
// onto the new one, if there is one.
OSStatus TabView::OwningWindowChanged(WindowRef, WindowRef current) {
    if (keyHandler != nullptr) {
        RemoveEventHandler(keyHandler);
        keyHandler = nullptr;
    }
    if (current != nullptr) {
        static const EventTypeSpec kKeys[] = {{kEventClassKeyboard, kEventRawKeyDown}};
        InstallEventHandler(GetWindowEventTarget(current), TabKeyProc, 1, kKeys, this, &keyHandler);
    }
    return noErr;
}

// An area is recognised by comparing it with the three areas of each shown tab. The final else
// skips the redraw and goes on to the next tab; an area that belongs to no tab is reported as not
// handled.
OSStatus TabView::TrackingAreaEntered(void* area, HIPoint) {
    for (SInt32 i = 1; i <= CountVisibleTabs(); i++) {
        TabViewCell* cell = CellAt(i);
        if (area == cell->GetTabTrackingArea())
            cell->SetMouseInside(true);
        else if (area == cell->GetCloseTrackingArea())
            cell->SetCloseHover(true);
        else if (area == cell->GetAlertTrackingArea())
            cell->SetAlertHover(true);
        else
            continue;
        SetNeedsDisplay(true);
        return noErr;
    }
    return eventNotHandledErr;
}

// Clears only the flag of the area that was left, so moving from a close box onto the rest of its
// tab does not end the hover of the tab itself.
OSStatus TabView::TrackingAreaExited(void* area, HIPoint) {
    for (SInt32 i = 1; i <= CountVisibleTabs(); i++) {
        TabViewCell* cell = CellAt(i);
        if (area == cell->GetTabTrackingArea())
            cell->SetMouseInside(false);
        else if (area == cell->GetCloseTrackingArea())
            cell->SetCloseHover(false);
        else if (area == cell->GetAlertTrackingArea())
            cell->SetAlertHover(false);
        else
            continue;
        SetNeedsDisplay(true);
        return noErr;
    }
    return eventNotHandledErr;
}

// ---- Layout and drawing

void TabView::LayoutTabs() {
    if (cells == nullptr)
        return;
    HIRect bounds{};
    GetBounds(bounds);
    float x = float(bounds.origin.x) + kLeftMargin;
    float available = float(double(bounds.size.width) - double(kLeftMargin) - double(kRightReserve));
    SInt32 n = CountTabs();
    float w = kMaximalTabWidth;
    SInt32 k = n;
    bool overflow = false;
    // With 756 points available, three tabs need 750 and get the full 250 each, while four get 756
    // / 4 = 189. The test for a positive count keeps the division from dividing by zero.
    if (!(float(n) * kMaximalTabWidth < available) && n > 0) {
        w = available / float(n);
        // Seven tabs would get 756 / 7 = 108 each, which is under 110. Then (756 - 16) / 110 = 6.7
        // lets six stay, each 740 / 6 = 123.3 wide, and the sixth gets 16 more. A view too narrow
        // for even one tab gives k as 0 or less, and all are hidden.
        if (w < kMinimalTabWidth) {
            overflow = true;
            k = SInt32((available - kChevronAllowance) / kMinimalTabWidth);
            w = k > 0 ? (available - kChevronAllowance) / float(k) : 0;
        }
    }
    for (SInt32 i = 1; i <= n; i++) {
        TabViewCell* cell = CellAt(i);
        // A placeholder keeps the width it already has.
        if (!cell->IsPlaceholder())
            cell->SetWidth(overflow && i == k ? w + kChevronAllowance : w);
        // The hidden tabs are always the tail of the list; CountVisibleTabs and the overflow
        // menu's numbering depend on that.
        cell->SetHidden(i > k);
        // The only tab cannot be closed by its box; Click leaves out the close boxes in that case
        // too.
        cell->SetClosable(n > 1);
        cell->SetX(x);
        cell->UpdateTrackingAreas();
        // Moves on by the cell's actual width, not by w, because a placeholder or the widened last
        // tab can differ from it.
        x += float(cell->GetFrame().size.width);
    }
    UpdateAccessibility();
}

// Paints back to front: the bar's background, the shown tabs, the chevron over the end of the last
// tab, then the focus ring.
OSStatus TabView::Draw(HIShapeRef shape, CGContextRef context) {
    // A hidden bar is not drawn: the panes lie over its place, and what of
    // them is not opaque (a listing's notice band) would show it through.
    if (!tabBarVisible && !transitionInProgress)
        return noErr;
    CGContextSaveGState(context);
    CGRect clip{};
    HIShapeGetBounds(shape, &clip);
    CGContextClipToRect(context, clip);
    Boolean active = IsActive();
    // The bar's picture is drawn for a light palette; a dark one's bar is a
    // shade of its window's background.
    if (HIThemePaletteIsDark()) {
        CGColorRef window = nullptr;
        // Used as it stands when the window's brush gives no colour: a dark grey, which the factor
        // 0.7 below takes from 0.2 to 0.14.
        CGFloat rgba[4] = {0.2, 0.2, 0.2, 1};
        if (HIThemeBrushCreateCGColor(active ? kThemeBrushDialogBackgroundActive
                                             : kThemeBrushDialogBackgroundInactive,
                                      &window) == noErr) {
            CGColorGetRGBA(window, rgba);
            CGColorRelease(window);
        }
        CGContextSetRGBFillColor(context, rgba[0] * 0.7, rgba[1] * 0.7, rgba[2] * 0.7, 1);
        CGContextFillRect(context, GetTabBarRect());
    } else {
        DrawTabViewImage(context, active ? kAWITBG : kIWITBG, GetTabBarRect());
    }
    SInt32 selected = GetSelectedTab();
    SInt32 visible = CountVisibleTabs();
    for (SInt32 i = 1; i <= visible; i++)
        CellAt(i)->Draw(shape, active, context, i, selected);
    // There is a chevron only when at least one tab is hidden.
    if (visible < CountTabs() && !chevronHidden)
        TabViewDrawChevron(context, GetChevronRect(), chevronPressed);
    // Without a focused part this asks for tab 0, for which CellAt gives null, so no ring is
    // drawn.
    if (TabViewCell* focused = CellAt(TabOfPart(GetCurrentFocusPart()));
        focused != nullptr && HasFocus() && active) {
        CGRect ring = CGRectInset(focused->GetFrame(), 4, 3);
        HIThemeDrawFocusRect(&ring, true, context, kHIThemeOrientationNormal);
    }
    CGContextRestoreGState(context);
    return noErr;
}

// Parts number the shown tabs from 1 and leave out placeholders, so a part and a tab index can
// differ: with a placeholder as the second cell, the third cell is part 2. The counter goes up
// only for cells that pass both tests before it. Returns 0 when no tab has the part.
SInt32 TabView::TabOfPart(ControlPartCode part) {
    SInt32 shown = 0;
    for (SInt32 i = 1; i <= CountTabs(); i++) {
        TabViewCell* cell = CellAt(i);
        if (!cell->IsPlaceholder() && !cell->IsHidden() && ++shown == part)
            return i;
    }
    return 0;
}

// The reverse of TabOfPart. A placeholder, a hidden tab or an index out of range has no part.
ControlPartCode TabView::PartOfTab(SInt32 index) {
    SInt32 shown = 0;
    for (SInt32 i = 1; i <= CountTabs(); i++) {
        TabViewCell* cell = CellAt(i);
        if (cell->IsPlaceholder() || cell->IsHidden())
            continue;
        shown++;
        if (i == index)
            return ControlPartCode(shown);
    }
    return kControlNoPart;
}

// The keyboard reaches the bar's tabs: it comes to the selected one, and
// moving it to the next or previous tab selects that tab, as the desktops'
// tab bars do; at either end it goes no further.
OSStatus TabView::SetFocusPart(Boolean focusEverything, ControlPartCode current, ControlPartCode requested,
                               ControlPartCode& newPart) {
    // The part of the last shown tab is also the number of parts.
    ControlPartCode parts = PartOfTab(CountVisibleTabs());
    newPart = kControlFocusNoPart;
    if (!focusEverything || !tabBarVisible || parts <= 0) {
        // none
    } else if (requested == kControlFocusNextPart || requested == kControlFocusPrevPart) {
        // The focus comes from outside: it goes to the selected tab, or to the first one when the
        // selected tab is in the overflow menu.
        if (current <= 0) {
            ControlPartCode selected = PartOfTab(GetSelectedTab());
            newPart = selected > 0 ? selected : ControlPartCode(1);
        } else {
            ControlPartCode next = ControlPartCode(current + (requested == kControlFocusNextPart ? 1 : -1));
            // Past either end newPart keeps the value for no part, so the focus leaves the bar
            // instead of wrapping round.
            if (next >= 1 && next <= parts) {
                newPart = next;
                // Keeps SelectTab from calling SetKeyboardFocus, which would come back into this
                // method while the move is still under way.
                movingFocus = true;
                SelectTab(TabOfPart(next));
                movingFocus = false;
            }
        }
    } else if (requested >= 1 && requested <= parts) {
        // A part asked for by number gets the focus without being selected. SelectTab relies on
        // this when it moves the focus after the selection has already changed.
        newPart = requested;
    }
    SetNeedsDisplay(true);
    return noErr;
}

// Space or Return on the focused tab selects it.
OSStatus TabView::Hit(ControlPartCode part, UInt32) {
    if (SInt32 index = TabOfPart(part); index > 0)
        SelectTab(index);
    return noErr;
}

// A tab's part covers its whole frame; part numbers that belong to no tab go to the base class.
OSStatus TabView::GetPartRegion(ControlPartCode part, RgnHandle region) {
    if (TabViewCell* cell = CellAt(TabOfPart(part)); cell != nullptr && part > 0) {
        SetRegionToCGRect(region, cell->GetFrame());
        return noErr;
    }
    return MyHIView::GetPartRegion(part, region);
}

// Each shown tab is a page tab of its own for screen readers, busy while
// its transfers run, and telling of a failed one.
void TabView::UpdateAccessibility() {
    auto object = reinterpret_cast<HIObjectRef>(GetView());
    SInt32 shown = 0;
    SInt32 selected = GetSelectedTab();
    for (SInt32 i = 1; i <= CountTabs(); i++) {
        TabViewCell* cell = CellAt(i);
        if (cell->IsPlaceholder() || cell->IsHidden())
            continue;
        shown++;
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(shown), CFSTR("AXRole"), CFSTR("AXTab"));
        CFStringRef title = cell->CopyTitle(i);
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(shown), CFSTR("AXTitle"), title);
        CFRelease(title);
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(shown), CFSTR("AXSelected"),
                                                   i == selected ? kCFBooleanTrue : kCFBooleanFalse);
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(shown), CFSTR("AXElementBusy"),
                                                   cell->IsBusy() ? kCFBooleanTrue : kCFBooleanFalse);
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(shown), CFSTR("AXHelp"),
                                                   cell->HasAlert() ? CFSTR("A transfer failed") : CFSTR(""));
    }
    // Withdraws the parts that were told last time and no longer exist: after five tabs and now
    // three, parts 4 and 5 lose their role.
    for (SInt32 i = shown + 1; i <= accessibleParts; i++)
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(i), CFSTR("AXRole"), nullptr);
    accessibleParts = shown;
}

// Sets the frame of every tab's content, not only the selected one's, so a tab selected later
// already has the right size.
void TabView::LayoutContentViews() {
    CGRect content = GetContentRect();
    for (SInt32 i = 1; i <= CountTabs(); i++)
        if (HIViewRef view = CellAt(i)->GetContentView())
            HIViewSetFrame(view, &content);
}

// Called at each tick of the arrows. While the view is hidden it stays registered but skips the
// redrawing.
void TabView::AnimateBusyTabs() {
    if (!IsVisible())
        return;
    for (SInt32 i = 1; i <= CountTabs(); i++)
        CellAt(i)->InvalidateBusyIndicator();
}

// ---- Geometry

CGRect TabView::GetTabBarRect() {
    HIRect bounds{};
    GetBounds(bounds);
    return MakeCGRect(bounds.origin.x, bounds.origin.y, bounds.size.width, kBarHeight);
}

// What is left for the contents under the bar. For bounds starting at 0 and 400 high, the bar ends
// at 24 and 376 points remain; with the bar hidden it is the whole of the bounds.
CGRect TabView::GetBodyRect() {
    HIRect bounds{};
    GetBounds(bounds);
    if (!tabBarVisible)
        return bounds;
    CGRect bar = GetTabBarRect();
    CGFloat y = bar.origin.y + bar.size.height;
    return MakeCGRect(bounds.origin.x, y, bounds.size.width, bounds.size.height - y);
}

// The body less the visible header at its left. All contents get this rectangle, so it must be
// asked for again after each change to the bar or the header.
CGRect TabView::GetContentRect() {
    CGRect body = GetBodyRect();
    if (IsHeaderVisible()) {
        float inset = GetHeaderInset();
        body.origin.x += inset;
        body.size.width -= inset;
    }
    return body;
}

float TabView::GetHeaderInset() {
    if (headerView == nullptr)
        return 0;
    HIRect frame{};
    HIViewGetFrame(headerView, &frame);
    // The contents overlap the header's right edge by 4 points: a header 200 wide moves them in by
    // 196.
    return float(frame.size.width - 4);
}

// Lies against the bar's right end and is centred in its height. Drawing, clicks and the menu's
// anchor share this rectangle, so they agree.
CGRect TabView::GetChevronRect() {
    CGRect bar = GetTabBarRect();
    CGRect chevron = TabViewGetChevronBounds();
    CGRect r = MakeCGRect(bar.origin.x + bar.size.width - chevron.size.width, 0, chevron.size.width,
                          chevron.size.height);
    return CenterRectVertically(bar, r);
}

// ---- The tab list

TabViewCell* TabView::CellAt(SInt32 index) {
    if (cells == nullptr || index < 1 || index > SInt32(HandleArrayCount(cells)))
        return nullptr;
    return *static_cast<TabViewCell**>(HandleArrayItem(cells, UInt32(index)));
}

TabViewCell* TabView::GetLastVisibleCell() {
    SInt32 visible = CountVisibleTabs();
    return visible > 0 ? CellAt(visible) : nullptr;
}

// Changes only the pointer in the list. The old cell is not destroyed, so it remains the caller's
// to deal with, and no layout is done.
void TabView::ReplaceCell(TabViewCell* old, TabViewCell* replacement) {
    SInt32 index = IndexOfCell(old);
    if (index > 0)
        HandleArraySet(cells, UInt32(index), &replacement);
}

// Compares pointers and never looks into the cell passed in, so it can be asked about a cell that
// may have been destroyed during a callback or mouse tracking.
SInt32 TabView::IndexOfCell(TabViewCell* cell) {
    for (SInt32 i = 1; i <= CountTabs(); i++)
        if (CellAt(i) == cell)
            return i;
    return 0;
}

// The position is the index the new cell will have. Layout, menu keys and callbacks are left to
// the caller.
OSStatus TabView::InsertCell(UInt32 position, TabViewCell* cell) {
    return HandleArrayInsertItem(cells, position, &cell);
}

// Takes the pointer out of the list and leaves the cell alive; DisposeTab destroys it afterwards.
void TabView::DeleteCell(SInt32 index) {
    if (CellAt(index) != nullptr)
        HandleArrayDelete(cells, UInt32(index));
}

SInt32 TabView::CountTabs() {
    return cells != nullptr ? SInt32(HandleArrayCount(cells)) : 0;
}

// Stops at the first hidden tab. As LayoutTabs hides only the tail, the result is also the index
// of the last shown tab.
SInt32 TabView::CountVisibleTabs() {
    SInt32 n = 0;
    for (SInt32 i = 1; i <= CountTabs() && !CellAt(i)->IsHidden(); i++)
        n++;
    return n;
}

// The list is copied, so the caller's structure may go afterwards. Null clears all callbacks,
// which is why each one is tested before its call.
void TabView::SetCallbacks(const TabViewCallbacks* list, void* refCon) {
    callbacks = list != nullptr ? *list : TabViewCallbacks{};
    callbackRefCon = refCon;
}

// The index is written before the insertion, so it has a value even on failure; only the result
// tells whether the tab exists.
OSStatus TabView::AddTab(HIViewRef contentView, void* refCon, SInt32& newIndex) {
    newIndex = CountTabs() + 1;
    return InsertTab(contentView, refCon, CountTabs());
}

// An afterIndex of 0 puts the tab first, and the current count puts it last. The new tab is not
// selected here; that is left to the caller.
OSStatus TabView::InsertTab(HIViewRef contentView, void* refCon, SInt32 afterIndex) {
    if (cells == nullptr || afterIndex < 0 || afterIndex > CountTabs())
        return paramErr;
    // A view that already is a tab's content cannot be a second tab's.
    SInt32 existing = 0;
    if (contentView != nullptr && FindTabByContentView(contentView, existing))
        return paramErr;
    // Room first, so that a failure leaves the content view where it was.
    OSStatus err = SetHandleArrayCapacity(cells, HandleArrayCount(cells) + 1);
    if (err != noErr)
        return err;
    auto* cell = new TabViewCell;
    cell->Init(this, contentView, GetContentRect(), refCon);
    err = InsertCell(UInt32(afterIndex + 1), cell);
    if (err != noErr) {
        cell->Destroy();
        return err;
    }
    // Layout and menu keys are brought up to date before the callback, so the callback finds the
    // tab in place and may itself select or remove tabs.
    LayoutTabs();
    UpdateMenuKeys();
    SetNeedsDisplay(true);
    if (callbacks.countChanged != nullptr)
        callbacks.countChanged(GetView(), callbackRefCon);
    return noErr;
}

// Does nothing for an index out of range or for the tab already selected, so the callbacks are
// told only of real changes. They come last, once the cells, the focus and the screen reader's
// view agree, because they may change the tabs.
void TabView::SelectTab(SInt32 index) {
    TabViewCell* cell = CellAt(index);
    if (cell == nullptr || cell->IsSelected())
        return;
    SInt32 old = GetSelectedTab();
    if (old != 0)
        CellAt(old)->SetSelected(false);
    cell->SetSelected(true);
    SetNeedsDisplay(true);
    // With the focus on the bar, the focus goes with the selection (a click
    // on another tab, Ctrl+Tab), as it goes with the keyboard's moves.
    if (ControlPartCode part = PartOfTab(index);
        !movingFocus && part > 0 && HasFocus() && GetCurrentFocusPart() != part)
        SetKeyboardFocus(HIViewGetWindow(GetView()), GetView(), part);
    UpdateAccessibility();
    if (old != 0 && callbacks.didDeselect != nullptr)
        callbacks.didDeselect(GetView(), old, callbackRefCon);
    if (callbacks.didSelect != nullptr)
        callbacks.didSelect(GetView(), index, callbackRefCon);
}

// The selection is kept in the cells, not in a field of the view, so it stays right when tabs
// move. 0 means that none is selected.
SInt32 TabView::GetSelectedTab() {
    for (SInt32 i = 1; i <= CountTabs(); i++)
        if (CellAt(i)->IsSelected())
            return i;
    return 0;
}

void TabView::SelectNextTab() {
    SInt32 count = CountTabs();
    if (count <= 0)
        return;
    SInt32 next = GetSelectedTab() + 1;
    // Wraps from the last tab to the first. Without a selection the current index is 0, so the
    // first tab is chosen.
    SelectTab(next > count ? 1 : next);
}

void TabView::SelectPreviousTab() {
    SInt32 count = CountTabs();
    if (count <= 0)
        return;
    SInt32 previous = GetSelectedTab() - 1;
    // Wraps from the first tab to the last; without a selection the result is -1, which leads to
    // the last tab too.
    SelectTab(previous <= 0 ? count : previous);
}

void TabView::SetTabContentView(SInt32 index, HIViewRef contentView) {
    if (TabViewCell* cell = CellAt(index))
        cell->SetContentView(contentView, GetContentRect());
}

// The index is written only when the view is found.
Boolean TabView::FindTabByContentView(HIViewRef contentView, SInt32& index) {
    for (SInt32 i = 1; i <= CountTabs(); i++)
        if (CellAt(i)->GetContentView() == contentView) {
            index = i;
            return true;
        }
    return false;
}

// The window tells every tab's marks whenever its transfers change or a tab
// is selected: only a tab whose marks change is told again to screen readers
// and drawn, so that a window of many tabs does not redo them all each time.
void TabView::SetTabBusy(SInt32 index, Boolean busy) {
    TabViewCell* cell = CellAt(index);
    if (cell == nullptr)
        return;
    const Boolean wasBusy = cell->IsBusy(), hadAlert = cell->HasAlert();
    cell->SetBusy(busy);
    // Comes after SetBusy, because it looks at the cells' own state to see whether any is still
    // busy.
    UpdateBusyAnimation(busy);
    if (cell->IsBusy() != wasBusy || cell->HasAlert() != hadAlert)
        TabMarksChanged(index);
}

// The chasing arrows turn while any tab is busy. A cell dragged in from
// another bar may bring its busy state along, so this looks at the bar
// itself, not at what changed.
void TabView::UpdateBusyAnimation(Boolean busy) {
    if (busy) {
        // One client serves the whole bar, however many tabs are busy. It is removed only when the
        // loop below finds no busy tab: with two busy tabs, the end of the first changes nothing.
        if (busyAnimationClient == -1)
            busyAnimationClient = AddChasingArrowsClient(this, BusyAnimationProc);
        return;
    }
    if (busyAnimationClient == -1)
        return;
    for (SInt32 i = 1; i <= CountTabs(); i++)
        if (CellAt(i)->IsBusy())
            return;
    RemoveChasingArrowsClient(busyAnimationClient);
    busyAnimationClient = -1;
}

// A tab's busy and alert marks, told for its part alone: its title and
// place are unchanged. A part not yet told (the bar not laid out since the
// tab came) has the whole bar told.
void TabView::TabMarksChanged(SInt32 index) {
    TabViewCell* cell = CellAt(index);
    ControlPartCode part = PartOfTab(index);
    // A part number above those already told means that the screen reader's list is out of date. A
    // hidden tab or a placeholder has part 0 and is not told at all, only redrawn.
    if (part > accessibleParts) {
        UpdateAccessibility();
    } else if (part > 0) {
        auto object = reinterpret_cast<HIObjectRef>(GetView());
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(part), CFSTR("AXElementBusy"),
                                                   cell->IsBusy() ? kCFBooleanTrue : kCFBooleanFalse);
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(part), CFSTR("AXHelp"),
                                                   cell->HasAlert() ? CFSTR("A transfer failed") : CFSTR(""));
    }
    SetNeedsDisplay(true);
}

void TabView::TitlesChanged() {
    UpdateAccessibility();
    SetNeedsDisplay(true);
}

Boolean TabView::IsTabBusy(SInt32 index) {
    TabViewCell* cell = CellAt(index);
    return cell != nullptr && cell->IsBusy();
}

void TabView::SetTabAlert(SInt32 index, Boolean alert) {
    if (TabViewCell* cell = CellAt(index)) {
        // Compared with the mark after the change, so setting the same alert again costs neither a
        // redraw nor a message to screen readers.
        const Boolean hadAlert = cell->HasAlert();
        cell->SetAlert(alert);
        if (cell->HasAlert() != hadAlert)
            TabMarksChanged(index);
    }
}

Boolean TabView::HasTabAlert(SInt32 index) {
    TabViewCell* cell = CellAt(index);
    return cell != nullptr && cell->HasAlert();
}

void TabView::SetTabRefCon(SInt32 index, void* refCon) {
    if (TabViewCell* cell = CellAt(index))
        cell->SetRefCon(refCon);
}

void TabView::GetTabRefCon(SInt32 index, void*& refCon) {
    refCon = nullptr;
    if (TabViewCell* cell = CellAt(index))
        refCon = cell->GetRefCon();
}

// Takes one tab out and destroys its cell. It leaves out the layout, the menu keys and
// countChanged, which the callers do once at the end, however many tabs they remove. It does not
// move the selection either; RemoveTab and RemoveOtherTabs see to that first.
void TabView::DisposeTab(SInt32 index) {
    if (CellAt(index) == nullptr)
        return;
    // Called while the tab is still in the list, so the callback can look up its content and
    // reference by index.
    if (callbacks.willClose != nullptr)
        callbacks.willClose(GetView(), index, callbackRefCon);
    // The callback may have removed tabs itself: find the cell again.
    TabViewCell* cell = CellAt(index);
    if (cell == nullptr)
        return;
    // Stops the arrows if this was the last busy tab; once the cell is out of the list, its state
    // could no longer be cleared by index.
    SetTabBusy(index, false);
    // This view and the drag assistant may both point to the cell, so both must let go of it
    // before it is destroyed.
    if (dragHoverCell == cell)
        dragHoverCell = nullptr;
    if (TabViewDragAssistant* assistant = GetTabViewDragAssistant();
        assistant && assistant->GetDropSlot() == cell)
        assistant->SetDropSlot(nullptr);
    DeleteCell(index);
    cell->Destroy();
}

// Removes a tab, first passing the selection on if the tab has it, so that the view is not left
// without a selected tab while others remain.
void TabView::RemoveTab(SInt32 index) {
    TabViewCell* cell = CellAt(index);
    if (cell == nullptr)
        return;
    if (cell->IsSelected()) {
        SInt32 count = CountTabs();
        // The tab after it takes over, or the one before it when it is the last. Of three tabs,
        // closing the selected second selects the third, which then becomes the second. For the
        // only tab this asks for index 0, which SelectTab ignores.
        SelectTab(index < count ? index + 1 : index - 1);
        // A selection callback may have changed the tabs.
        index = IndexOfCell(cell);
        if (index == 0)
            return;
    }
    DisposeTab(index);
    if (callbacks.countChanged != nullptr)
        callbacks.countChanged(GetView(), callbackRefCon);
    LayoutTabs();
    UpdateMenuKeys();
    SetNeedsDisplay(true);
}

void TabView::RemoveOtherTabs(SInt32 index) {
    TabViewCell* keep = CellAt(index);
    if (keep == nullptr)
        return;
    // The kept tab is selected before the others go, so the selection does not wander from tab to
    // tab as they close.
    SelectTab(index);
    // By cell, not by index: a callback may remove tabs of its own.
    for (SInt32 i = CountTabs(); i >= 1; i--)
        if (CellAt(i) != nullptr && CellAt(i) != keep)
            DisposeTab(i);
    if (callbacks.countChanged != nullptr)
        callbacks.countChanged(GetView(), callbackRefCon);
    LayoutTabs();
    UpdateMenuKeys();
    SetNeedsDisplay(true);
}

// Does not call countChanged, which keeps Destroy quiet about it; CloseAllTabs is the one that
// reports. Counting down keeps the remaining indexes valid, and the test in the loop skips those
// that a willClose callback has already removed.
void TabView::RemoveAllTabs() {
    for (SInt32 i = CountTabs(); i >= 1; i--)
        if (i <= CountTabs())
            DisposeTab(i);
    LayoutTabs();
    UpdateMenuKeys();
    SetNeedsDisplay(true);
}

void TabView::CloseAllTabs() {
    RemoveAllTabs();
    if (callbacks.countChanged != nullptr)
        callbacks.countChanged(GetView(), callbackRefCon);
}

void TabView::DoSelectNextTab() {
    if (CanSelectNextTab())
        SelectNextTab();
}

void TabView::DoSelectPreviousTab() {
    if (CanSelectPreviousTab())
        SelectPreviousTab();
}

void TabView::DoCloseTab() {
    // Checks again, so that a direct call is held to the same condition as one that comes through
    // HandleTabCommand.
    if (CanCloseTab())
        RemoveTab(GetSelectedTab());
}

void TabView::DoCloseOtherTabs() {
    if (CanCloseOtherTabs())
        RemoveOtherTabs(GetSelectedTab());
}

// The menu bar is shared by all windows, so its keys follow the view that called this last.
// UpdateTabMenuKeys lets a window set them for its own tabs.
void TabView::UpdateMenuKeys() {
    SetTabMenuKeys(CountTabs() > 1);
}

// ---- The bar and the header

void TabView::SetTabBarVisible(Boolean visible, Boolean animated) {
    if (tabBarVisible == visible)
        return;
    WindowRef window = GetWindow();
    Rect structure{};
    if (window != nullptr)
        GetWindowBounds(window, kWindowStructureRgn, &structure);
    HIRect bounds = MakeCGRect(structure.left, structure.top, structure.right - structure.left,
                               structure.bottom - structure.top);
    bounds.size.height += visible ? kBarHeight : -kBarHeight;
    pendingTabBarVisible = visible;
    // Set before the window moves: HandleEvent ignores the transition events without it, and
    // TransitionCompleted takes the bar's new state from the pending value.
    transitionInProgress = true;
    if (animated && window != nullptr) {
        transitionHandler = nullptr;
        static const EventTypeSpec kTransition[] = {{kEventClassWindow, kEventWindowTransitionStarted},
                                                    {kEventClassWindow, kEventWindowTransitionCompleted}};
        InstallEventHandler(GetWindowEventTarget(window), TransitionEventProc, 2, kTransition, this,
                            &transitionHandler);
        // Started as asynchronous, so this returns before the slide is over. From here the
        // window's two events drive the rest through TransitionEventProc.
        TransitionWindowWithOptions(window, kWindowSlideTransitionEffect, kWindowResizeTransitionAction,
                                    &bounds, true, nullptr);
        return;
    }
    // Without animation the steps are called by hand around the resize, since the temporary
    // bindings must be in force when the window's size changes. Without a window, only the state
    // and the contents' frames change.
    TransitionStarted();
    if (window != nullptr) {
        // A Rect lists top, left, bottom, right, so y comes before x.
        Rect r{SInt16(std::lround(bounds.origin.y)), SInt16(std::lround(bounds.origin.x)),
               SInt16(std::lround(bounds.origin.y + bounds.size.height)),
               SInt16(std::lround(bounds.origin.x + bounds.size.width))};
        SetWindowBounds(window, kWindowStructureRgn, &r);
    }
    TransitionCompleted();
}

// Keeps a reference of its own to the header, given back when another one replaces it or in
// Destroy. Null just takes the present header away.
void TabView::SetHeaderView(HIViewRef header) {
    if (headerView != nullptr) {
        HIViewRemoveFromSuperview(headerView);
        CFRelease(headerView);
    }
    headerView = header;
    if (header != nullptr) {
        CFRetain(header);
        // A new header starts hidden and takes no room from the contents until SetHeaderVisible
        // shows it.
        HIViewSetVisible(header, false);
        HIViewAddSubview(GetView(), header);
        HIRect frame{};
        HIViewGetFrame(header, &frame);
        CGRect body = GetBodyRect();
        // The header keeps its own width and is given the full height of the body.
        frame = MakeCGRect(body.origin.x, body.origin.y, frame.size.width, body.size.height);
        HIViewSetFrame(header, &frame);
        HILayoutInfo layout =
            TabViewBindings(kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindNone);
        HIViewSetLayoutInfo(header, &layout);
    }
    LayoutContentViews();
}

void TabView::SetHeaderVisible(Boolean visible) {
    // Asks for the header's own visible flag, which does not depend on whether the window or a
    // parent is showing; a header can so be switched in a hidden window.
    if (headerView != nullptr && HIViewIsLatentlyVisible(headerView) != visible) {
        HIViewSetVisible(headerView, visible);
        LayoutContentViews();
    }
}

Boolean TabView::IsHeaderVisible() {
    return headerView != nullptr && HIViewIsLatentlyVisible(headerView);
}

OSStatus TabView::CreateWindowThumbnail(CGImageRef& image) {
    image = nullptr;
    CGImageRef full = nullptr;
    // Pictures the window's whole root view, not just the tab, and scales it to a fifth: 1000 by
    // 800 becomes 200 by 160. The full picture is released on every path; the small one goes to
    // the caller.
    OSStatus err = HIViewCreateOffscreenImage(GetRootView(), 0, &full, nullptr);
    if (err == noErr)
        err = CreateScaledImage(full, 0.2, image);
    if (full != nullptr)
        CGImageRelease(full);
    return err;
}

// ---- Clicks

void TabView::TrackButton(TabViewCell* cell, CGRect rect, bool close, HIPoint point, UInt32 modifiers) {
    auto press = [&](Boolean pressed) {
        if (close)
            cell->SetClosePressed(pressed);
        else
            cell->SetAlertPressed(pressed);
        SetNeedsDisplay(true);
    };
    press(true);
    MouseTrackingResult result = TrackMouseLocation(point);
    while (result == kMouseTrackingMouseDragged) {
        // The box looks pressed only while the mouse is over it, so the user sees that letting go
        // outside cancels the click.
        press(MyCGRectContainsPoint(rect, point));
        result = TrackMouseLocation(point);
    }
    // The cell may have gone while the mouse was tracked.
    SInt32 index = IndexOfCell(cell);
    if (index == 0)
        return;
    // Comes after the check of the index, because it writes to the cell.
    press(false);
    if (!MyCGRectContainsPoint(rect, point))
        return;
    if (close) {
        if (modifiers & kOptionKeyBit)
            RemoveOtherTabs(index);
        else
            RemoveTab(index);
    } else if (callbacks.alertClicked != nullptr) {
        callbacks.alertClicked(GetView(), index, callbackRefCon);
    }
}

// The order of the tests decides who gets the click. The chevron comes first, as the last shown
// tab is widened beneath it. The boxes and marks inside a tab come before the tab's whole frame,
// which would otherwise take their clicks. What is left is the empty part of the bar.
OSStatus TabView::Click(HIPoint point, UInt32 modifiers, UInt16, UInt32 clickCount) {
    SInt32 visible = CountVisibleTabs();
    SInt32 count = CountTabs();
    if (visible < count && MyCGRectContainsPoint(GetChevronRect(), point)) {
        ClickChevron();
        return noErr;
    }
    if (count > 1)
        for (SInt32 i = 1; i <= visible; i++) {
            TabViewCell* cell = CellAt(i);
            CGRect r = cell->GetCloseRect();
            if (MyCGRectContainsPoint(r, point)) {
                TrackButton(cell, r, true, point, modifiers);
                return noErr;
            }
        }
    for (SInt32 i = 1; i <= visible; i++) {
        TabViewCell* cell = CellAt(i);
        // Reported on the press itself, without following the mouse as the close and alert boxes
        // do.
        if (cell->IsBusy() && MyCGRectContainsPoint(cell->GetBusyRect(), point)) {
            if (callbacks.busyClicked != nullptr)
                callbacks.busyClicked(GetView(), i, callbackRefCon);
            return noErr;
        }
    }
    for (SInt32 i = 1; i <= visible; i++) {
        TabViewCell* cell = CellAt(i);
        CGRect r = cell->GetAlertRect();
        if (cell->HasAlert() && MyCGRectContainsPoint(r, point)) {
            TrackButton(cell, r, false, point, modifiers);
            return noErr;
        }
    }
    for (SInt32 i = 1; i <= visible; i++) {
        TabViewCell* cell = CellAt(i);
        if (!MyCGRectContainsPoint(cell->GetFrame(), point))
            continue;
        SelectTab(i);
        // Tracking changes the point it is given, so it gets a copy; StartDrag needs the place
        // where the mouse went down.
        HIPoint where = point;
        // The selection callbacks may remove the tab, and so may whatever runs while the mouse is
        // tracked, so the cell is looked up both before and after. A press released without
        // movement only selects.
        if (IndexOfCell(cell) != 0 && TrackMouseLocation(where) == kMouseTrackingMouseDragged &&
            IndexOfCell(cell) != 0)
            if (TabViewDragAssistant* assistant = GetTabViewDragAssistant())
                assistant->StartDrag(this, cell, point);
        return noErr;
    }
    // Reached only when no tab lies under the mouse.
    if (clickCount == 2 && callbacks.barDoubleClicked != nullptr)
        callbacks.barDoubleClicked(GetView(), callbackRefCon);
    return noErr;
}

// The pop-up returns only after the menu is closed, so the chevron looks pressed for as long as
// the menu is open.
void TabView::ClickChevron() {
    chevronPressed = true;
    SetNeedsDisplay(true);
    MenuRef menu = nullptr;
    if (BuildOverflowMenu(this, menu) == noErr) {
        SInt32 chosen = 0;
        if (PopUpOverflowMenu(this, menu, chosen))
            SelectTab(chosen);
        ReleaseMenu(menu);
    }
    chevronPressed = false;
    SetNeedsDisplay(true);
}

// Makes one item for each hidden tab, in the order of the tabs, so item 1 is the first tab after
// the visible ones. PopUpOverflowMenu counts on this. The caller must release the menu; after an
// error there is none.
OSStatus BuildOverflowMenu(TabView* view, MenuRef& menu) {
    menu = nullptr;
    OSStatus err = CreateNewMenu(0, 0, &menu);
    if (err != noErr)
        return err;
    SInt32 selected = view->GetSelectedTab();
    for (SInt32 i = view->CountVisibleTabs() + 1; i <= view->CountTabs() && err == noErr; i++) {
        TabViewCell* cell = view->CellAt(i);
        CFStringRef title = cell->CopyTitle(i);
        MenuItemIndex item = 0;
        err = AppendMenuItemTextWithCFString(menu, title, 0, 'Igno', &item);
        CFRelease(title);
        if (err != noErr)
            break;
        // The title and the icon come with references of their own, so both are released once the
        // item has been given them.
        IconRef icon = cell->GetIcon(i);
        if (icon != nullptr) {
            err = SetMenuItemIconHandle(menu, item, kMenuIconRefType, reinterpret_cast<Handle>(icon));
            ReleaseIconRef(icon);
        }
        if (i == selected)
            CheckMenuItem(menu, item, true);
    }
    if (err != noErr) {
        ReleaseMenu(menu);
        menu = nullptr;
    }
    return err;
}

// Returns false, with index 0, when the menu is closed without a choice.
Boolean PopUpOverflowMenu(TabView* view, MenuRef menu, SInt32& index) {
    index = 0;
    CGRect chevron = view->GetChevronRect();
    HIPoint anchor{chevron.origin.x + chevron.size.width, chevron.origin.y};
    // The pop-up wants screen coordinates, and takes the top before the left.
    ViewToGlobalPoint(anchor, view->GetView());
    SInt32 visible = view->CountVisibleTabs();
    SInt32 selected = view->GetSelectedTab();
    // Opens the menu with the selected tab's item at the anchor: with six visible tabs and tab 8
    // selected, that is item 2. A selected tab that is visible has no item here, hence 0.
    short popUpItem = selected > visible ? short(selected - visible) : short(0);
    SInt32 result =
        PopUpMenuSelect(menu, short(std::lround(anchor.y)), short(std::lround(anchor.x)), popUpItem);
    // The low 16 bits of the result are the item and the high ones the menu's ID. With six visible
    // tabs, item 2 leads back to tab 8.
    SInt32 item = result & 0xFFFF;
    if (item == 0)
        return false;
    index = visible + item;
    return true;
}

// ---- Plain functions

float TabBarHeight() {
    return kBarHeight;
}

void TabViewDrawChevron(CGContextRef context, const CGRect& rect, Boolean pressed) {
    CGContextSaveGState(context);
    // The document belongs to the cache and is not released here. If it or its page cannot be had,
    // nothing is drawn.
    CGPDFDocumentRef document =
        GetCachedPDFDocument(pressed ? kTabViewChevronMouseDownImage : kTabViewChevronImage);
    CGPDFPageRef page = document != nullptr ? CGPDFDocumentGetPage(document, 1) : nullptr;
    if (page != nullptr)
        DrawPDFPageInRect(context, rect, page);
    CGContextRestoreGState(context);
}

// Measured from the image for the normal state in both cases, so the chevron's rectangle does not
// shift while it is pressed. Without the image the rectangle is empty.
CGRect TabViewGetChevronBounds() {
    CGPDFDocumentRef document = GetCachedPDFDocument(kTabViewChevronImage);
    CGPDFPageRef page = document != nullptr ? CGPDFDocumentGetPage(document, 1) : nullptr;
    return page != nullptr ? CGPDFPageGetBoxRect(page, kCGPDFMediaBox) : CGRect{};
}

OSStatus TabViewCreate(HIViewRef& view) {
    return CreateMyHIView(kTabViewClassID, view);
}

// This and the plain functions after it look the object up and pass the call on. For a view of
// another class those without a result do nothing, and the others answer 0, false or paramErr.
void TabViewSetCallbacks(HIViewRef view, const TabViewCallbacks* list, void* refCon) {
    if (TabView* object = TabViewOf(view))
        object->SetCallbacks(list, refCon);
}

SInt32 TabViewCountTabs(HIViewRef view) {
    TabView* object = TabViewOf(view);
    return object != nullptr ? object->CountTabs() : 0;
}

OSStatus TabViewAddTab(HIViewRef view, HIViewRef contentView, void* refCon, SInt32& newIndex) {
    TabView* object = TabViewOf(view);
    return object != nullptr ? object->AddTab(contentView, refCon, newIndex) : OSStatus(paramErr);
}

OSStatus TabViewInsertTab(HIViewRef view, HIViewRef contentView, void* refCon, SInt32 afterIndex) {
    TabView* object = TabViewOf(view);
    return object != nullptr ? object->InsertTab(contentView, refCon, afterIndex) : OSStatus(paramErr);
}

void TabViewSelectTab(HIViewRef view, SInt32 index) {
    if (TabView* object = TabViewOf(view))
        object->SelectTab(index);
}

SInt32 TabViewGetSelectedTab(HIViewRef view) {
    TabView* object = TabViewOf(view);
    return object != nullptr ? object->GetSelectedTab() : 0;
}

void TabViewSetTabContentView(HIViewRef view, SInt32 index, HIViewRef contentView) {
    if (TabView* object = TabViewOf(view))
        object->SetTabContentView(index, contentView);
}

Boolean TabViewFindTabByContentView(HIViewRef view, HIViewRef contentView, SInt32& index) {
    TabView* object = TabViewOf(view);
    return object != nullptr && object->FindTabByContentView(contentView, index);
}

void TabViewSetTabBusy(HIViewRef view, SInt32 index, Boolean busy) {
    if (TabView* object = TabViewOf(view))
        object->SetTabBusy(index, busy);
}

Boolean TabViewIsTabBusy(HIViewRef view, SInt32 index) {
    TabView* object = TabViewOf(view);
    return object != nullptr && object->IsTabBusy(index);
}

void TabViewSetTabAlert(HIViewRef view, SInt32 index, Boolean alert) {
    if (TabView* object = TabViewOf(view))
        object->SetTabAlert(index, alert);
}

void TabViewTitlesChanged(HIViewRef view) {
    if (TabView* object = TabViewOf(view))
        object->TitlesChanged();
}

Boolean TabViewHasTabAlert(HIViewRef view, SInt32 index) {
    TabView* object = TabViewOf(view);
    return object != nullptr && object->HasTabAlert(index);
}

void TabViewSetTabRefCon(HIViewRef view, SInt32 index, void* refCon) {
    if (TabView* object = TabViewOf(view))
        object->SetTabRefCon(index, refCon);
}

void TabViewGetTabRefCon(HIViewRef view, SInt32 index, void*& refCon) {
    // Cleared before the lookup, so the caller gets null for a view of another class as well.
    refCon = nullptr;
    if (TabView* object = TabViewOf(view))
        object->GetTabRefCon(index, refCon);
}

void TabViewRemoveTab(HIViewRef view, SInt32 index) {
    if (TabView* object = TabViewOf(view))
        object->RemoveTab(index);
}

void TabViewRemoveOtherTabs(HIViewRef view, SInt32 index) {
    if (TabView* object = TabViewOf(view))
        object->RemoveOtherTabs(index);
}

void TabViewCloseAllTabs(HIViewRef view) {
    if (TabView* object = TabViewOf(view))
        object->CloseAllTabs();
}

void TabViewSelectNextTab(HIViewRef view) {
    if (TabView* object = TabViewOf(view))
        object->SelectNextTab();
}

void TabViewSelectPreviousTab(HIViewRef view) {
    if (TabView* object = TabViewOf(view))
        object->SelectPreviousTab();
}

void TabViewSetTabBarVisible(HIViewRef view, Boolean visible, Boolean animated) {
    if (TabView* object = TabViewOf(view))
        object->SetTabBarVisible(visible, animated);
}

Boolean TabViewIsTabBarVisible(HIViewRef view) {
    TabView* object = TabViewOf(view);
    return object != nullptr && object->IsTabBarVisible();
}

Boolean TabViewUpdateCommandStatus(HIViewRef view, HICommandExtended& command) {
    TabView* object = TabViewOf(view);
    return object != nullptr && object->UpdateCommandStatus(command);
}

Boolean TabViewProcessCommand(HIViewRef view, HICommandExtended& command, UInt32 modifiers,
                              UInt32 menuContext) {
    TabView* object = TabViewOf(view);
    return object != nullptr && object->HandleCommand(command, modifiers, menuContext);
}

void TabViewSetHeaderView(HIViewRef view, HIViewRef header) {
    if (TabView* object = TabViewOf(view))
        object->SetHeaderView(header);
}

// To be called after the header's width has changed: the contents' inset is read from its frame
// and does not follow by itself.
void TabViewHeaderResized(HIViewRef view) {
    if (TabView* object = TabViewOf(view))
        object->LayoutContentViews();
}

void TabViewSetHeaderVisible(HIViewRef view, Boolean visible, Boolean) {
    if (TabView* object = TabViewOf(view))
        object->SetHeaderVisible(visible);
}

Boolean TabViewIsHeaderVisible(HIViewRef view) {
    TabView* object = TabViewOf(view);
    return object != nullptr && object->IsHeaderVisible();
}

// Null stands for having no tab view to go by, and sets the keys as for a single tab: Close gets
// its plain key back.
void UpdateTabMenuKeys(HIViewRef view) {
    if (view == nullptr) {
        SetTabMenuKeys(false);
        return;
    }
    if (TabView* object = TabViewOf(view))
        object->UpdateMenuKeys();
}

// ---- Start-up

OSStatus StartTabView(SInt32& component) {
    component = kTabViewModule;
    OSStatus err = StartTabViewDragAssistant();
    if (err == noErr)
        err = RegisterHIViewSubclass(kTabViewClassID, CFSTR("com.apple.hiview"), TabView::Construct, gTabViewClass);
    if (err == noErr)
        err = LoadImages();
    if (err == noErr) {
        // The tab commands borrow the Close item's key; without a menu bar
        // (its nib is missing) there is no item to give keys to either.
        MenuRef menu = nullptr;
        MenuItemIndex item = 0;
        if (FindMenuBarItem('clos', menu, item))
            err = GetMenuItemCommandKey(menu, item, false, &gCloseCommandKey);
    }
    // A failed start-up is not shut down by the registry: undo it here.
    if (err != noErr)
        StopTabView();
    return err;
}

// Also runs after a start-up that failed halfway, when some images may never have been loaded;
// ReleaseImages skips those.
void StopTabView() {
    UnregisterHIObjectClass(gTabViewClass);
    StopTabViewDragAssistant();
    ReleaseImages();
}

// The busy tabs need the chasing arrows and the chevron needs the PDF cache, so both are
// registered along with the tab view, and ahead of it.
void RegisterTabViewStartup() {
    RegisterChasingArrowsStartup();
    RegisterPDFCacheStartup();
    RegisterStartupShutdown(StartTabView, StopTabView);
}
