// The bookmarks bar's items, its start-up, its following of the collection,
// its layout, drawing, hovering and hit testing.
#include "browser/BookmarksBar.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGPDFDocument.h"
#include "HIToolbox/HIObject.h"
#include "HIToolbox/QuickDraw.h"
#include "app/BookmarkMenus.h"
#include "browser/PaneServices.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/Preferences.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"
#include "toolkit/MyWindow.h"
#include "toolkit/TabView.h"
#include "windows/PreferencesView.h"

#include <algorithm>
#include <cmath>
#include <new>

// Turns the bookmarks of one collection into a strip of buttons and keeps that strip in step with
// it. Start-up prepares the class, the Bonjour title and the arrow images, which the bars share.
// Within a bar, data flows from the sorted children to items, then to visibleCount, then to
// tracking areas, so a change must refresh them in that order. Rectangles are not stored but
// worked out from the item widths on request, so drawing, hovering and hit testing agree. Part
// code 100 + n stands for button n, counted from 1, in all of these.
BookmarksBarPrefsChangedProc BookmarksBarPrefsChangedHook = nullptr;

namespace {

constexpr CGFloat kMargin = 4, kButtonHeight = 16, kTitleInset = 8, kArrowGap = 2, kRightInset = 8, kGap = 1;
// The ID for the Bonjour area lies outside the range handed out to item buttons, so the two cannot
// collide.
constexpr SInt32 kBonjourAreaID = 2999, kFirstAreaID = 2000, kLastAreaID = 2900;

// Bars that are initialized and not yet destroyed. The list does not own them: Initialize adds a
// bar and Destroy takes it out.
std::vector<BookmarksBarControl*> gLiveBars;
Boolean gIncludeBonjour = false;
CFStringRef gBonjourTitle = nullptr;
SInt16 gBonjourTitleWidth = 0;
CGPDFDocumentRef gArrow = nullptr, gArrowDown = nullptr;
// Taken from the plain arrow's page at start-up. It stays zero if that page cannot be had, and
// then folder buttons only gain the arrow gap and no image is drawn.
CGSize gArrowSize{0, 0};
HIObjectClassRef gClass = nullptr;

// Measuring and drawing both get their text settings here, so a width measured for a title matches
// the way it is drawn. Only the font and the truncation differ between callers.
HIThemeTextInfo TextInfo(ThemeFontID font, UInt32 truncation = kHIThemeTextTruncationNone) {
    return HIThemeTextInfo{0,
                           kThemeStateActive,
                           font,
                           kHIThemeTextHorizontalFlushLeft,
                           kHIThemeTextVerticalFlushTop,
                           0,
                           truncation,
                           1,
                           false};
}

// The width of one line in the font; a failure answers its error.
OSStatus MeasureWidth(CFStringRef text, ThemeFontID font, CGFloat& width) {
    HIThemeTextInfo info = TextInfo(font);
    // Cleared first, so a failed measurement leaves zero and not an old value.
    width = 0;
    // A width limit of 0 leaves the text unconstrained, so the answer is its natural width.
    return HIThemeGetTextDimensions(text, 0, &info, &width, nullptr, nullptr);
}

// Shortens the one-line title in the middle until it is at most `limit`
// points wide in the font, keeping as many characters as fit.
OSStatus TruncateMiddle(CFMutableStringRef title, CGFloat limit, ThemeFontID font) {
    CGFloat width = 0;
    OSStatus err = MeasureWidth(title, font, width);
    if (err != noErr || width <= limit)
        return err;
    // The search cuts every candidate from this copy, since the title itself is overwritten at the
    // end.
    CFStringRef whole = CFStringCreateCopy(nullptr, title);
    if (whole == nullptr)
        return memFullErr;
    // Binary search over the number of characters to keep. For 10 characters the first try is (1 +
    // 10) / 2 = 5; if that fits, the next is (6 + 10) / 2 = 8, otherwise (1 + 4) / 2 = 2. As best
    // starts at 1, one character is asked for even when nothing fits.
    CFIndex low = 1, high = CFStringGetLength(whole), best = 1;
    while (low <= high) {
        CFIndex mid = (low + high) / 2;
        CFStringRef cut = CopyOneLineString(whole, mid);
        CGFloat w = 0;
        // A candidate that cannot be measured counts as too wide, so the search moves on to
        // shorter ones.
        if (MeasureWidth(cut, font, w) == noErr && w <= limit) {
            best = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
        CFRelease(cut);
    }
    CFStringRef cut = CopyOneLineString(whole, best);
    CFStringReplaceAll(title, cut);
    CFRelease(cut);
    CFRelease(whole);
    return noErr;
}

// A title 50 points wide gives 8 + 50 + 8 = 66. A folder or the Bonjour button adds 2 and the
// arrow's width. Layout and the count of visible buttons both rely on this sum, so a change to the
// paddings belongs here.
CGFloat ButtonWidth(SInt16 titleWidth, Boolean arrow) {
    CGFloat w = kTitleInset + titleWidth + kRightInset;
    if (arrow)
        w += kArrowGap + gArrowSize.width;
    return w;
}

Boolean IsFolderItem(const BookmarksBarItem* item) {
    return item != nullptr && BookmarkIsFolder(item->bookmark);
}

// The button's rectangle at x, 16 high, centred vertically (top on a whole
// point), and its title and arrow rectangles.
void ButtonRects(const HIRect& bounds, CGFloat x, SInt16 titleWidth, Boolean arrow, float textHeight,
                 float textBaseline, CGRect& button, CGRect& title, CGRect& arrowRect) {
    button = MakeCGRect(x, 0, ButtonWidth(titleWidth, arrow), kButtonHeight);
    button = CenterRectVertically(bounds, button);
    // Centring an odd difference gives half points: 16 in a height of 23 would start at 3.5, which
    // rounds to 4.
    button.origin.y = std::round(button.origin.y);
    title = CenterRectVertically(bounds, MakeCGRect(x + kTitleInset, 0, titleWidth, textHeight));
    // Raises the text by one point from the true centre; the arrow below is placed from this moved
    // origin and so follows it.
    title.origin.y -= 1;
    if (arrow)
        arrowRect = MakeCGRect(title.origin.x + titleWidth + kArrowGap,
                               title.origin.y + textBaseline - gArrowSize.height, gArrowSize.width,
                               gArrowSize.height);
    else
        arrowRect = MakeCGRect(0, 0, 0, 0);
}

// The observer is the bar that Initialize registered, so it must stay valid until Destroy removes
// it from the centre.
void BarNotificationCallback(CFNotificationCenterRef, void* observer, CFStringRef name, const void* object,
                             CFDictionaryRef userInfo) {
    static_cast<BookmarksBarControl*>(observer)->BookmarkNotification(name, object, userInfo);
}

// Creates the object behind each new view of the class. The nothrow form turns a lack of memory
// into an error code instead of an exception passing through the toolkit.
OSStatus Construct(MyHIViewBase*& object) {
    object = new (std::nothrow) BookmarksBarControl;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Prepares what all bars share. The title and its width come before the class is registered,
// because a bar lays out its Bonjour button from them.
OSStatus BookmarksBarStartup(SInt32& component) {
    component = kBookmarksBarComponent;
    gIncludeBonjour = GetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"));
    // Kept until shutdown, after which the tables go too: a copy of our own.
    gBonjourTitle = CopyTableCFString(128, 41, CFSTR("Bonjour"));
    if (gBonjourTitle == nullptr)
        return memFullErr;
    CGFloat width = kBookmarksBarMaxTitleWidth;
    OSStatus err = MeasureWidth(gBonjourTitle, kThemeSmallEmphasizedSystemFont, width);
    // Rounded up so that a fraction is not cut off: 52.3 becomes 53.
    gBonjourTitleWidth = SInt16(std::ceil(width));
    if (err != noErr)
        return err;
    gLiveBars.clear();
    err = RegisterHIViewSubclass(kBookmarksBarClassID, CFSTR("com.apple.hiview"), Construct, gClass);
    if (err != noErr)
        return err;
    OSStatus plain =
        CreatePDFDocumentFromResource(CFBundleGetMainBundle(), String255("BookmarksBarArrow.pdf"), gArrow);
    OSStatus pressed = CreatePDFDocumentFromResource(CFBundleGetMainBundle(),
                                                     String255("BookmarksBarArrowMouseDown.pdf"), gArrowDown);
    // Both images are attempted before either result is looked at; if both fail, the plain arrow's
    // error is the one returned.
    err = plain != noErr ? plain : pressed;
    if (err != noErr)
        return err;
    if (CGPDFPageRef page = CGPDFDocumentGetPage(gArrow, 1))
        gArrowSize = CGPDFPageGetBoxRect(page, kCGPDFMediaBox).size;
    return noErr;
}

// Gives back what start-up made and clears the references to the images and the title. The list
// only forgets its bars here, as it never owned them.
void BookmarksBarShutdown() {
    gLiveBars.clear();
    UnregisterHIObjectClass(gClass);
    SafeCFRelease(gArrow);
    SafeCFRelease(gArrowDown);
    gArrow = gArrowDown = nullptr;
    SafeCFRelease(gBonjourTitle);
    gBonjourTitle = nullptr;
}

} // namespace

// ---- Items

OSStatus NewBookmarksBarItem(CFDictionaryRef bookmark, BookmarksBarItem*& item) {
    // The item takes its own reference to the bookmark, which must not be null, and
    // DisposeBookmarksBarItem gives it back. Failure is reported only when the item itself cannot
    // be allocated; trouble with the title still yields a usable item.
    item = new (std::nothrow) BookmarksBarItem;
    if (item == nullptr)
        return memFullErr;
    item->bookmark = const_cast<BookmarkRecord>(bookmark);
    CFRetain(bookmark);
    // Line breaks become blanks: a button holds one line.
    CFStringRef line = CopyBookmarkOneLineTitle(bookmark, 0);
    item->title = CFStringCreateMutableCopy(nullptr, 0, line != nullptr ? line : CFSTR(""));
    SafeCFRelease(line);
    // The widest value stands until a measurement succeeds, so a title that cannot be measured
    // still gets room.
    item->titleWidth = kBookmarksBarMaxTitleWidth;
    // The title is shortened in the plain small font but measured below in the emphasized one, in
    // which it is drawn. The result may pass 180, so it is capped, and DrawButton truncates at the
    // end whatever does not fit.
    if (item->title != nullptr &&
        TruncateMiddle(item->title, kBookmarksBarMaxTitleWidth, kThemeSmallSystemFont) == noErr) {
        CGFloat width = 0;
        if (MeasureWidth(item->title, kThemeSmallEmphasizedSystemFont, width) == noErr)
            item->titleWidth = SInt16(std::min<CGFloat>(std::ceil(width), kBookmarksBarMaxTitleWidth));
    }
    return noErr;
}

void DisposeBookmarksBarItem(BookmarksBarItem* item) {
    if (item == nullptr)
        return;
    SafeCFRelease(item->bookmark);
    SafeCFRelease(item->title);
    delete item;
}

// The caller releases the result, which is an empty string for a null item or one without a title.
CFStringRef CopyBookmarksBarItemTitle(const BookmarksBarItem* item) {
    return item != nullptr && item->title != nullptr ? CFStringCreateCopy(nullptr, item->title)
                                                     : CFStringCreateCopy(nullptr, CFSTR(""));
}

SInt16 GetBookmarksBarItemWidth(const BookmarksBarItem* item) {
    return item != nullptr ? item->titleWidth : 0;
}

// The reference is borrowed from the item and is good only as long as the item lives, unless the
// caller retains it. ReloadItems disposes of all items.
BookmarkRecord GetBookmarksBarItemBookmark(const BookmarksBarItem* item) {
    return item != nullptr ? item->bookmark : nullptr;
}

// ---- Life

OSStatus BookmarksBarControl::Initialize(HIViewRef theView, EventRef event) {
    // The fields are reset before the base class is initialized, so an early error return leaves a
    // bar that Destroy can take down without finding stale entries.
    items.clear();
    trackingAreas.clear();
    bonjourTrackingArea = nullptr;
    contextItemIndex = dropTargetIndex = visibleCount = namedParts = 0;
    hotPart = 0;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // Entering and leaving a tracking area arrive as these mouse events, which the hover handling
    // depends on.
    static const EventTypeSpec kMouse[] = {{kEventClassMouse, kEventMouseEntered},
                                           {kEventClassMouse, kEventMouseExited}};
    AddEventTypes(std::size(kMouse), kMouse);
    SetDragTrackingEnabled();
    gLiveBars.push_back(this);
    // Read once and kept, since every layout needs them to centre the titles and to set the arrows
    // on the baseline.
    textHeight = GetThemeFontHeight(kThemeSmallEmphasizedSystemFont);
    textBaseline = GetThemeFontBaseline(kThemeSmallEmphasizedSystemFont);
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXToolbar"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXDescription"),
                                               CFSTR("Bookmarks Bar"));
    ReloadItems();
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter()) {
        // Observing with the collection's root as the object limits the callbacks to notifications
        // posted for that root.
        BookmarkRecord root = GetBookmarksBarCollection();
        for (CFStringRef name : {kVLBookmarkWasAddedNotification, kVLBookmarkDidChangeNotification,
                                 kVLBookmarkWasDeletedNotification})
            CFNotificationCenterAddObserver(center, this, BarNotificationCallback, name, root,
                                            CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    // Needs the items loaded above, and the tracking areas in turn need the count it sets.
    UpdateVisibleCount();
    UpdateTrackingAreas();
    return noErr;
}

void BookmarksBarControl::Destroy() {
    // Taken off the list first, so RefreshBookmarksBars no longer reaches a bar that is being torn
    // down.
    gLiveBars.erase(std::remove(gLiveBars.begin(), gLiveBars.end(), this), gLiveBars.end());
    trackingAreas.clear(); // the areas end with the view
    bonjourTrackingArea = nullptr;
    // The centre holds a bare pointer to this bar, so every registration must go before the object
    // does.
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        CFNotificationCenterRemoveEveryObserver(center, this);
    for (BookmarksBarItem* item : items)
        DisposeBookmarksBarItem(item);
    items.clear();
    MyHIView::Destroy();
}

// Counts from 1 and answers null outside 1 to CountItems, so callers can pass 0 for no item.
BookmarksBarItem* BookmarksBarControl::GetItem(SInt32 n) const {
    return n >= 1 && n <= CountItems() ? items[size_t(n - 1)] : nullptr;
}

// Rebuilds the list from scratch, so item pointers obtained earlier are dead afterwards. It leaves
// visibleCount and the tracking areas alone; callers must update both, in that order, before the
// bar is used again.
void BookmarksBarControl::ReloadItems() {
    for (BookmarksBarItem* item : items)
        DisposeBookmarksBarItem(item);
    items.clear();
    if (CFMutableArrayRef children = CopySortedBookmarkChildren(GetBookmarksBarCollection())) {
        items.reserve(size_t(CFArrayGetCount(children)));
        for (CFIndex i = 0, n = CFArrayGetCount(children); i < n; i++) {
            // A bookmark whose item cannot be made is left out, and the remaining buttons are
            // still numbered without a gap.
            BookmarksBarItem* item = nullptr;
            if (NewBookmarksBarItem(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i)),
                                    item) == noErr)
                items.push_back(item);
        }
        // The items hold their own references to the bookmarks, so the array can go.
        CFRelease(children);
    }
}

void BookmarksBarControl::BookmarkNotification(CFStringRef name, const void*, CFDictionaryRef) {
    if (CFEqual(name, kVLBookmarkWasAddedNotification) || CFEqual(name, kVLBookmarkDidChangeNotification) ||
        CFEqual(name, kVLBookmarkWasDeletedNotification)) {
        ReloadItems();
        UpdateVisibleCount();
        UpdateTrackingAreas();
        // Called even though UpdateVisibleCount may have done it, because that acts only when the
        // count changes, while a renamed bookmark changes the titles and not the count.
        UpdateAccessibility();
        Redraw();
    }
}

// Null when the view is in no window or its window is not one of the toolkit's own.
MyWindow* BookmarksBarControl::GetOwnerWindow() {
    MyWindow* window = nullptr;
    WindowRef ref = GetWindow();
    return ref != nullptr && GetMyWindowFromWindowRef(ref, window) ? window : nullptr;
}

// ---- Geometry

void BookmarksBarControl::GetBonjourButtonRects(CGRect& button, CGRect& title, CGRect& arrow) {
    HIRect bounds{};
    GetBounds(bounds);
    ButtonRects(bounds, bounds.origin.x + kMargin, gBonjourTitleWidth, true, textHeight, textBaseline, button,
                title, arrow);
}

// Walks over all the buttons before n. Without Bonjour and with plain titles 50 wide, button 3
// starts at 4 + 67 + 67 = 138 from the left edge, each step being 66 plus the gap. Past the last
// item it gives an empty-titled button just after the end.
void BookmarksBarControl::GetItemRects(SInt32 n, CGRect& button, CGRect& title, CGRect& arrow) {
    HIRect bounds{};
    GetBounds(bounds);
    CGFloat x = bounds.origin.x + kMargin;
    if (gIncludeBonjour)
        x += ButtonWidth(gBonjourTitleWidth, true) + kGap;
    for (SInt32 k = 1; k < n && k <= CountItems(); k++)
        x += ButtonWidth(items[size_t(k - 1)]->titleWidth, IsFolderItem(items[size_t(k - 1)])) + kGap;
    BookmarksBarItem* item = GetItem(n);
    ButtonRects(bounds, x, item != nullptr ? item->titleWidth : 0, IsFolderItem(item), textHeight,
                textBaseline, button, title, arrow);
}

CGRect BookmarksBarControl::GetOverflowButtonRect() {
    HIRect bounds{};
    GetBounds(bounds);
    CGRect chevron = TabViewGetChevronBounds();
    CGRect r = MakeCGRect(bounds.origin.x + bounds.size.width - kMargin - chevron.size.width, 0,
                          chevron.size.width, chevron.size.height);
    return CenterRectVertically(bounds, r);
}

// Finds how many item buttons fit; the Bonjour button takes room but is not counted. Take three
// buttons 60 wide without Bonjour: they end at 64, 125 and 186. A bar of 200 has the limit 196 and
// shows all three, while one of 180 has the limit 176 and shows at most two.
void BookmarksBarControl::UpdateVisibleCount() {
    SInt32 old = visibleCount;
    HIRect bounds{};
    GetBounds(bounds);
    // The buttons where they are drawn, the gaps between them included.
    // When they do not all fit, the chevron takes the right end: the
    // buttons shown end a gap before it, so that it covers none and takes
    // no button's clicks.
    const auto fitting = [&](CGFloat limit) {
        CGFloat x = bounds.origin.x + kMargin;
        if (gIncludeBonjour)
            x += ButtonWidth(gBonjourTitleWidth, true) + kGap;
        SInt32 n = 0;
        for (; n < CountItems(); n++) {
            x += ButtonWidth(items[size_t(n)]->titleWidth, IsFolderItem(items[size_t(n)]));
            // The gap is added only after this check, so the last button needs no room for a gap
            // behind it.
            if (x > limit)
                break;
            x += kGap;
        }
        return n;
    };
    SInt32 n = fitting(bounds.origin.x + bounds.size.width - kMargin);
    // A second pass with a smaller limit is needed only when something is left over, since only
    // then is the chevron drawn.
    if (n < CountItems())
        n = fitting(GetOverflowButtonRect().origin.x - kGap);
    visibleCount = n;
    if (visibleCount != old) {
        UpdateAccessibility();
        Redraw();
    }
}

// ---- Hovering

SInt32 BookmarksBarControl::NewTrackingAreaID() {
    for (SInt32 id = kFirstAreaID; id <= kLastAreaID; id++) {
        bool used = false;
        for (HIViewTrackingAreaRef area : trackingAreas)
            if (GetTrackingAreaID(area) == id) {
                used = true;
                break;
            }
        if (!used)
            return id;
    }
    return kLastAreaID + 1;
}

void BookmarksBarControl::UpdateTrackingAreas() {
    // Worked out anew from where the mouse is now, because a button can move or vanish under a
    // pointer that stays still.
    hotPart = 0;
    Point global{};
    GetGlobalMouse(&global);
    HIPoint mouse{CGFloat(global.h), CGFloat(global.v)};
    // The mouse comes in global coordinates, while the button rectangles are in the view's own.
    GlobalToViewPoint(mouse, view);
    if (gIncludeBonjour) {
        CGRect button, title, arrow;
        GetBonjourButtonRects(button, title, arrow);
        // The Bonjour area is moved and not replaced, and it goes only when the preference is
        // turned off.
        if (bonjourTrackingArea == nullptr)
            bonjourTrackingArea = NewTrackingArea(button, kBonjourAreaID);
        else
            ChangeTrackingArea(bonjourTrackingArea, button);
        if (CGRectContainsPoint(button, mouse)) {
            hotPart = kBookmarksBarBonjourPart;
            Redraw();
        }
    } else if (bonjourTrackingArea != nullptr) {
        DisposeTrackingArea(bonjourTrackingArea);
        bonjourTrackingArea = nullptr;
    }
    for (HIViewTrackingAreaRef& area : trackingAreas)
        DisposeTrackingArea(area);
    trackingAreas.clear();
    for (SInt32 n = 1; n <= visibleCount; n++) {
        CGRect button, title, arrow;
        GetItemRects(n, button, title, arrow);
        HIViewTrackingAreaRef area = NewTrackingArea(button, NewTrackingAreaID());
        // Stops at the first failure instead of skipping it, because hovering finds the button
        // from the area's place in the list. A skipped one would shift all later areas to the
        // wrong buttons.
        if (area == nullptr)
            break;
        trackingAreas.push_back(area);
    }
    // Goes by the areas and not by visibleCount, so a button that got no area is not marked hot
    // either.
    for (SInt32 n = 1; n <= CountTrackingAreas(); n++) {
        CGRect button, title, arrow;
        GetItemRects(n, button, title, arrow);
        if (CGRectContainsPoint(button, mouse)) {
            hotPart = ControlPartCode(100 + n);
            Redraw();
            break;
        }
    }
}

// Removes the areas without touching hotPart or the items; UpdateTrackingAreas can build them
// again.
void BookmarksBarControl::DisposeTrackingAreas() {
    if (bonjourTrackingArea != nullptr)
        DisposeTrackingArea(bonjourTrackingArea);
    bonjourTrackingArea = nullptr;
    for (HIViewTrackingAreaRef& area : trackingAreas)
        DisposeTrackingArea(area);
    trackingAreas.clear();
}

OSStatus BookmarksBarControl::TrackingAreaEntered(void* area, HIPoint) {
    if (area != nullptr && area == bonjourTrackingArea) {
        hotPart = kBookmarksBarBonjourPart;
    } else {
        auto found = std::find(trackingAreas.begin(), trackingAreas.end(), area);
        if (found == trackingAreas.end())
            return eventNotHandledErr;
        // The place in the list counts from 0, so the third area gives 101 + 2 = 103, the part of
        // button 3.
        hotPart = ControlPartCode(101 + (found - trackingAreas.begin()));
    }
    Redraw();
    return noErr;
}

OSStatus BookmarksBarControl::TrackingAreaExited(void* area, HIPoint) {
    if (area != nullptr && area == bonjourTrackingArea) {
        if (hotPart == kBookmarksBarBonjourPart)
            hotPart = 0;
    } else {
        auto found = std::find(trackingAreas.begin(), trackingAreas.end(), area);
        if (found == trackingAreas.end())
            return eventNotHandledErr;
        // Clears the mark only if it still belongs to the area being left. Should the next
        // button's entry arrive first, its mark survives.
        if (hotPart == ControlPartCode(101 + (found - trackingAreas.begin())))
            hotPart = 0;
    }
    Redraw();
    return noErr;
}

// ---- Hit testing and parts

OSStatus BookmarksBarControl::HitTest(HIPoint point, ControlPartCode& part) {
    if (visibleCount < CountItems() && CGRectContainsPoint(GetOverflowButtonRect(), point)) {
        part = kBookmarksBarOverflowPart;
        return noErr;
    }
    CGRect button, title, arrow;
    if (gIncludeBonjour) {
        GetBonjourButtonRects(button, title, arrow);
        if (CGRectContainsPoint(button, point)) {
            part = kBookmarksBarBonjourPart;
            return noErr;
        }
    }
    for (SInt32 n = 1; n <= visibleCount; n++) {
        GetItemRects(n, button, title, arrow);
        if (CGRectContainsPoint(button, point)) {
            part = ControlPartCode(100 + n);
            return noErr;
        }
    }
    part = kControlNoPart;
    return eventNotHandledErr;
}

OSStatus BookmarksBarControl::GetPartRegion(ControlPartCode part, RgnHandle region) {
    CGRect button, title, arrow;
    if (part == kBookmarksBarOverflowPart)
        button = GetOverflowButtonRect();
    else if (part == kBookmarksBarBonjourPart)
        GetBonjourButtonRects(button, title, arrow);
    else if (part > 100 && part <= 100 + CountItems())
        GetItemRects(part - 100, button, title, arrow);
    else
        return MyHIView::GetPartRegion(part, region);
    SetRegionToCGRect(region, button);
    return noErr;
}

OSStatus BookmarksBarControl::GetClickActivation(HIPoint, UInt32, ClickActivationResult& result) {
    // A click in an inactive window both activates it and works the button, so no second click is
    // needed.
    result = kActivateAndHandleClick;
    return noErr;
}

OSStatus BookmarksBarControl::Activate() {
    // The focus ring is drawn only while the view is active, so a change of activation alters the
    // picture.
    Redraw();
    return noErr;
}

OSStatus BookmarksBarControl::Deactivate() {
    Redraw();
    return noErr;
}

OSStatus BookmarksBarControl::HiliteChanged(ControlPartCode, ControlPartCode) {
    // Draw reads the pressed part from the highlight, so each change of it has to be redrawn.
    Redraw();
    return noErr;
}

OSStatus BookmarksBarControl::BoundsChanged(UInt32, HIRect&, HIRect&) {
    UpdateVisibleCount();
    UpdateTrackingAreas();
    // Done here too, as UpdateVisibleCount skips it when the new size shows the same number of
    // buttons.
    UpdateAccessibility();
    return noErr;
}

// Screen readers hear the Bonjour button, each button on the bar by its
// full title and the chevron as "More Bookmarks".
void BookmarksBarControl::UpdateAccessibility() {
    auto object = reinterpret_cast<HIObjectRef>(view);
    // Sets the role of a part and, with it, the title. A null role takes the role away, which is
    // how parts no longer shown are withdrawn; their title is then left alone.
    auto name = [&](UInt64 part, CFStringRef role, CFStringRef text) {
        HIObjectSetAuxiliaryAccessibilityAttribute(object, part, CFSTR("AXRole"), role);
        if (role != nullptr)
            HIObjectSetAuxiliaryAccessibilityAttribute(object, part, CFSTR("AXTitle"), text);
    };
    name(kBookmarksBarOverflowPart, visibleCount < CountItems() ? CFSTR("AXMenuButton") : nullptr,
         CFSTR("More Bookmarks"));
    name(kBookmarksBarBonjourPart, gIncludeBonjour ? CFSTR("AXMenuButton") : nullptr, gBonjourTitle);
    for (SInt32 n = 1; n <= visibleCount; n++) {
        BookmarksBarItem* item = items[size_t(n - 1)];
        CFStringRef full = CopyBookmarkOneLineTitle(item->bookmark, 0);
        name(UInt64(100 + n), IsFolderItem(item) ? CFSTR("AXMenuButton") : CFSTR("AXButton"), full);
        SafeCFRelease(full);
    }
    // Withdraws the parts named last time that are now gone. After a drop from 5 visible buttons
    // to 3, parts 104 and 105 lose their roles.
    for (SInt32 n = visibleCount + 1; n <= namedParts; n++)
        name(UInt64(100 + n), nullptr, nullptr);
    namedParts = visibleCount;
}

// ---- Drawing

void BookmarksBarControl::DrawButton(CGContextRef context, const CGRect& button, const CGRect& title,
                                     const CGRect& arrow, CFStringRef text, Boolean pressed,
                                     Boolean hovered) {
    // A dark desktop gets light pills and text, as its own toolbars have.
    Boolean dark = HIThemePaletteIsDark();
    if (pressed || hovered) {
        CGFloat alpha = pressed ? 0.5 : 0.3;
        // The white pill is weaker than the black one: 0.5 * 0.6 = 0.3 when pressed and 0.3 * 0.6
        // = 0.18 when hovered.
        if (dark)
            CGContextSetRGBFillColor(context, 1, 1, 1, alpha * 0.6);
        else
            CGContextSetRGBFillColor(context, 0, 0, 0, alpha);
        // Half the height as the radius makes the ends full half circles, 8 points for a button 16
        // high.
        FillRoundedRect(context, button, button.size.height / 2);
    }
    CGContextSaveGState(context);
    if (pressed || hovered)
        CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    else if (dark)
        HIThemeSetTextFill(kThemeTextColorDialogActive, nullptr, context, kHIThemeOrientationNormal);
    else
        CGContextSetRGBFillColor(context, 0, 0, 0, 1);
    HIThemeTextInfo info = TextInfo(kThemeSmallEmphasizedSystemFont, kHIThemeTextTruncationEnd);
    HIRect box = title;
    HIThemeDrawTextBox(text, &box, &info, context, kHIThemeOrientationNormal);
    CGContextRestoreGState(context);
    if (arrow.size.width > 0) {
        // The pressed image also serves hovered buttons and dark desktops, to go with the text
        // colour chosen above.
        CGPDFDocumentRef image = pressed || hovered || dark ? gArrowDown : gArrow;
        if (CGPDFPageRef page = image != nullptr ? CGPDFDocumentGetPage(image, 1) : nullptr)
            DrawPDFPageInRect(context, arrow, page);
    }
}

OSStatus BookmarksBarControl::Draw(HIShapeRef, CGContextRef context) {
    CGContextSaveGState(context);
    ControlPartCode hilite = GetHilite();
    CGRect button, title, arrow;
    if (gIncludeBonjour) {
        GetBonjourButtonRects(button, title, arrow);
        DrawButton(context, button, title, arrow, gBonjourTitle, hilite == kBookmarksBarBonjourPart,
                   hotPart == kBookmarksBarBonjourPart);
    }
    for (SInt32 n = 1; n <= visibleCount; n++) {
        GetItemRects(n, button, title, arrow);
        CFStringRef text = CopyBookmarksBarItemTitle(items[size_t(n - 1)]);
        // A folder that would take the drop looks the same as a hovered button, as there is no
        // separate drop style.
        DrawButton(context, button, title, arrow, text, hilite == 100 + n,
                   hotPart == 100 + n || dropTargetIndex == n);
        SafeCFRelease(text);
    }
    if (visibleCount < CountItems())
        TabViewDrawChevron(context, GetOverflowButtonRect(), hilite == kBookmarksBarOverflowPart);
    // The ring comes last so that no button or pill covers it.
    ControlPartCode focused = GetCurrentFocusPart();
    if (focused != kControlFocusNoPart && HasFocus() && IsActive()) {
        if (focused == kBookmarksBarOverflowPart)
            button = GetOverflowButtonRect();
        else if (focused == kBookmarksBarBonjourPart)
            GetBonjourButtonRects(button, title, arrow);
        else
            GetItemRects(focused - 100, button, title, arrow);
        HIRect ring = button;
        HIThemeDrawFocusRect(&ring, true, context, kHIThemeOrientationNormal);
    }
    CGContextRestoreGState(context);
    return noErr;
}

// ---- Shared

CGFloat BookmarksBarHeight() {
    // Buttons 16 high leave 3 points free above and below.
    return 22;
}

BookmarksBarControl* GetBookmarksBar(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    // The cast checks the class ID, so a view of another class gives null and not a wrong pointer.
    return static_cast<BookmarksBarControl*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kBookmarksBarClassID));
}

void RefreshBookmarksBars() {
    // Runs over a copy, so a change to gLiveBars during the calls cannot invalidate the loop.
    for (BookmarksBarControl* bar : std::vector<BookmarksBarControl*>(gLiveBars)) {
        bar->UpdateVisibleCount();
        bar->UpdateTrackingAreas();
        bar->SetNeedsDisplay(true);
    }
}

Boolean BookmarksBarShowsBonjour() {
    return gIncludeBonjour;
}

void BookmarksBarPreferencesChanged() {
    // The flag must be read before the refresh, since it decides whether the Bonjour button takes
    // up room and has a tracking area.
    gIncludeBonjour = GetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"));
    RefreshBookmarksBars();
}

// Only stores function pointers and registers the two procedures; the images, title and class are
// made when BookmarksBarStartup is run. Both hooks lead to the same function, so either one reads
// the preference again as well as refreshing the bars.
void RegisterBookmarksBarStartup() {
    BookmarksBarPrefsChangedHook = BookmarksBarPreferencesChanged;
    RefreshBookmarksBarsHook = BookmarksBarPreferencesChanged;
    gPaneServices.bookmarksBarUpdateCommandStatus = BookmarksBarUpdateCommandStatus;
    gPaneServices.bookmarksBarProcessCommand = BookmarksBarProcessCommand;
    RegisterStartupShutdown(BookmarksBarStartup, BookmarksBarShutdown);
}
