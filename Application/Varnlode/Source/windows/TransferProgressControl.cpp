// The list control: its life, row geometry, scroll bar, timers and the list
// operations the window and the entry operations call.
#include "windows/TransferProgressControl.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/HIObject.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "CoreFoundation/CoreFoundation.h"
#include "model/BookmarkRecord.h"
#include "model/URLStrings.h"
#include "toolkit/MyGeometry.h"
#include "windows/TransferRowTexts.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// A tick is a sixtieth of a second, so 60 ticks redraw changed parts once a second and 5 ticks
// move the bars twelve times a second.
constexpr SInt32 kRefreshTicks = 60;
constexpr SInt32 kAnimationTicks = 5;
constexpr float kScrollArrowStep = 16;
constexpr float kMinimumWidth = 360;
// One row's height, so the smallest list still shows a whole row.
constexpr float kMinimumHeight = 68;
constexpr float kMaximumSize = 10000;

// Holds one reference to each image, shared by the lists and indexed by button kind.
CGPDFDocumentRef gButtonImages[3] = {nullptr, nullptr, nullptr};

float ScrollBarWidth() {
    // 15 is the width used when the theme call fails and leaves the variable as it was.
    SInt32 width = 15;
    GetThemeMetric(kThemeMetricScrollBarWidth, &width);
    return float(width);
}

// The comparisons are strict, so rectangles that share just an edge do not meet: a bar starting at
// y 100 is outside a content area that ends at 100. An empty rectangle meets nothing.
Boolean RectsMeet(const HIRect& a, const HIRect& b) {
    return a.size.width > 0 && a.size.height > 0 && b.size.width > 0 && b.size.height > 0 &&
           a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

} // namespace

CGPDFDocumentRef GetTransferButtonImage(SInt32 kind) {
    return kind >= 0 && kind < 3 ? gButtonImages[kind] : nullptr;
}

void SetTransferButtonImage(SInt32 kind, CGPDFDocumentRef image) {
    if (kind < 0 || kind >= 3)
        return;
    // The table takes over the caller's reference instead of retaining the image, and gives up the
    // one it held. Passing the image already stored would need a further reference.
    CGPDFDocumentRelease(gButtonImages[kind]);
    gButtonImages[kind] = image;
}

// Returns nullptr for a null view or one of another class, so callers can test the result instead
// of knowing what kind of view they have.
TransferProgressControl* TransferProgressControlOf(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return static_cast<TransferProgressControl*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kTransferProgressClassID));
}

// The pointer is the `this` that Initialize gave the timer, so the timer must be removed before
// the control goes; Destroy does that.
void TransferListRedrawTimer(EventLoopTimerRef, void* control) {
    static_cast<TransferProgressControl*>(control)->InvalidateChangedParts();
}

void TransferListAnimationTimer(EventLoopTimerRef, void* control) {
    static_cast<TransferProgressControl*>(control)->AnimateProgress();
}

// The scroll bar is a subview of its list: the list is its superview.
void TransferScrollBarAction(ControlRef scrollBar, ControlPartCode part) {
    // An action procedure gets no user data, so the list is found through the view hierarchy.
    if (TransferProgressControl* list = TransferProgressControlOf(HIViewGetSuperview(scrollBar)))
        list->ScrollBarAction(part);
}

OSStatus TransferProgressControl::Construct(MyHIViewBase*& object) {
    // The non-throwing form turns a lack of memory into an error code, so no exception leaves
    // through the toolbox that asked for the object.
    object = new (std::nothrow) TransferProgressControl;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// ---- Life

OSStatus TransferProgressControl::Initialize(HIViewRef theView, EventRef event) {
    // Fields and timer records get known values before the first step that can fail or call back:
    // BoundsChanged and UpdateScrollBar test scrollBar for null, and Destroy hands over timer
    // records that may never have been installed.
    pressedPart = 0;
    trackedRow = 0;
    scrollOffset = 0;
    scrollBar = nullptr;
    scrollBarFrozen = false;
    callbacks = TransferListCallbacks{};
    callbackRefCon = nullptr;
    accessibleRows = 0;
    ClearTimerRecord(refreshTimer);
    ClearTimerRecord(animationTimer);
    ClearTimerRecord(accessibilityTimer);
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    static const EventTypeSpec kEvents[] = {{kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
                                            {kEventClassService, kEventServiceCopy},
                                            {kEventClassService, kEventServiceGetTypes}};
    AddEventTypes(std::size(kEvents), kEvents);
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);

    // A placeholder size; the real frame is set below, once the bar is embedded and the view's
    // bounds are read.
    const HIRect initial = MakeCGRect(0, 0, 10, 10);
    err = CreateSystemControl(nullptr, kSystemScrollBar, initial, nullptr, &scrollBar);
    if (err == noErr) {
        SetControl32BitMinimum(scrollBar, 0);
        // A range of 0 to 0 and a hidden bar fit an empty list. UpdateScrollBar shows the bar when
        // the rows outgrow the view.
        SetControl32BitMaximum(scrollBar, 0);
        SetControl32BitValue(scrollBar, 0);
        SetControlViewSize(scrollBar, 0);
        SetControlAction(scrollBar, TransferScrollBarAction);
        HIViewSetVisible(scrollBar, false);
        err = HIViewAddSubview(view, scrollBar); // the view keeps the bar's reference
        if (err != noErr) {
            // The bar was not embedded, so this reference is still ours to release. Clearing the
            // field keeps later null tests truthful.
            CFRelease(scrollBar);
            scrollBar = nullptr;
        }
    }
    if (err != noErr) {
        Destroy();
        return err;
    }
    HIRect bounds{};
    GetBounds(bounds);
    const float width = ScrollBarWidth();
    // The bar stands against the right edge at full height: in a view 400 wide with a 15 point bar
    // it starts at 385. BoundsChanged repeats this sum.
    HIRect frame =
        MakeCGRect(bounds.origin.x + bounds.size.width - width, bounds.origin.y, width, bounds.size.height);
    HIViewSetFrame(scrollBar, &frame);
    // Both timers start asleep. UpdateTimers wakes them when the list has a running row.
    InstallDormantEventLoopTimer(kAnimationTicks, TransferListAnimationTimer, this, animationTimer);
    InstallDormantEventLoopTimer(kRefreshTicks, TransferListRedrawTimer, this, refreshTimer);
    HIObjectRef object = reinterpret_cast<HIObjectRef>(view);
    CFStringRef name =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Transfers"), CFSTR("Transfers"), nullptr);
    // Identifier 0 stands for the view itself; the rows use their own numbers, from 1, as
    // identifiers.
    HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXRole"), CFSTR("AXList"));
    HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXTitle"), name);
    SafeCFRelease(name);
    return noErr;
}

void TransferProgressControl::Destroy() {
    std::vector<TransferEntry*> rows;
    // The list is emptied before the first release, so code reached from a release finds no rows
    // rather than entries already given up.
    rows.swap(entries);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        ReleaseTransferEntry(*it);
    // The timers carry a pointer to this control, so they go before the base class tears down the
    // view.
    RemoveTimer(animationTimer);
    RemoveTimer(refreshTimer);
    RemoveTimer(accessibilityTimer);
    MyHIView::Destroy();
}

// The result is borrowed. Row 1 is element 0 of the vector, and row 0, which RowOfEntry returns
// for an unlisted entry, gives nullptr, so the two methods can be chained.
TransferEntry* TransferProgressControl::EntryAt(SInt32 row) const {
    return row >= 1 && row <= CountRows() ? entries[size_t(row - 1)] : nullptr;
}

// Compares pointers from the start of the list, so the cost grows with the number of rows.
SInt32 TransferProgressControl::RowOfEntry(TransferEntry* entry) const {
    auto at = std::find(entries.begin(), entries.end(), entry);
    return at == entries.end() ? 0 : SInt32(at - entries.begin()) + 1;
}

void TransferProgressControl::SetCallbacks(const TransferListCallbacks& procedures, void* refcon) {
    // The structure is copied, so the caller's may go away, but refcon is kept as a bare pointer
    // and must outlive its use by the callbacks. A null procedure is skipped when its event comes.
    callbacks = procedures;
    callbackRefCon = refcon;
}

void TransferProgressControl::NotifySelectionChanged() {
    if (callbacks.selectionChanged != nullptr)
        callbacks.selectionChanged(callbackRefCon);
}

void TransferProgressControl::NotifyListChanged() {
    // Screen readers are brought up to date even when no listChanged procedure is set.
    AccessibilityNeedsUpdate();
    if (callbacks.listChanged != nullptr)
        callbacks.listChanged(callbackRefCon);
}

void TransferProgressControl::NotifyEntryChanged() {
    if (callbacks.entryChanged != nullptr)
        callbacks.entryChanged(callbackRefCon);
}

// ---- Geometry

HIRect TransferProgressControl::GetContentRect() {
    HIRect bounds{};
    GetBounds(bounds);
    // Latent visibility is the bar's own setting, whatever its parents' state, so the row width
    // comes out right while the window is hidden.
    if (scrollBar != nullptr && HIViewIsLatentlyVisible(scrollBar))
        bounds.size.width -= ScrollBarWidth();
    return bounds;
}

HIRect TransferProgressControl::GetScrolledContentRect() {
    HIRect content = GetContentRect();
    // Moves the origin up by the scrolled distance; the size stays that of the visible area, not
    // of all rows together.
    content.origin.y -= scrollOffset;
    return content;
}

float TransferProgressControl::GetRowHeight(SInt32) {
    // GetTotalHeight, GetRowRect, RowAtPoint, ShowTransferEntryByID and InvalidateChangedParts use
    // the constant directly. Rows of differing height would need changes there too, not just here.
    return kTransferRowHeight;
}

// Every row is as high as the others, so the sum is a product.
float TransferProgressControl::GetTotalHeight() {
    return float(CountRows()) * kTransferRowHeight;
}

HIRect TransferProgressControl::GetRowRect(SInt32 row) {
    const HIRect content = GetContentRect();
    // With the content at y 0 and 50 points scrolled away, row 3 starts at -50 + 2 * 68 = 86. The
    // row is not checked against the list, and rows out of view get rectangles outside the content
    // area.
    return MakeCGRect(content.origin.x, content.origin.y - scrollOffset + float(row - 1) * kTransferRowHeight,
                      content.size.width, GetRowHeight(row));
}

// From the top of a row come the title, the progress line, the bar and the status line, which is
// not the order of the part codes. In a row at x 0 and 385 wide, the text starts at 44 and is 385
// - 44 - 36 = 305 wide, so it ends at 349, 6 points before the button at 355.
HIRect TransferProgressControl::GetPartRect(SInt32 part, SInt32 row) {
    const HIRect r = GetRowRect(row);
    const CGFloat x0 = r.origin.x + 44;
    const CGFloat textWidth = r.size.width - x0 - 36;
    auto centredIn = [](const HIRect& outer, CGFloat height) {
        // Rounding keeps images on whole points. A 14 point button centred on the 13 point bar at
        // y 36 would land at 35.5 and is moved to 36.
        return std::round(outer.origin.y + (outer.size.height - height) / 2);
    };
    switch (part) {
    case kTransferIconPart:
        return MakeCGRect(r.origin.x + 6, centredIn(r, 32), 32, 32);
    case kTransferTitlePart:
        return MakeCGRect(x0, r.origin.y + 4, textWidth, 13);
    case kTransferProgressLinePart:
        return MakeCGRect(x0, r.origin.y + 21, textWidth, 11);
    case kTransferProgressBarPart:
        return MakeCGRect(x0, r.origin.y + 36, textWidth, 13);
    case kTransferStatusPart:
        return MakeCGRect(x0, r.origin.y + 53, textWidth, 11);
    // The three buttons share one rectangle, so a hit in it does not tell which one was meant;
    // IsPartShown or ShownRowButton decides that.
    case kTransferStopPart:
    case kTransferRetryPart:
    case kTransferRevealPart:
        return MakeCGRect(r.origin.x + r.size.width - 30,
                          centredIn(GetPartRect(kTransferProgressBarPart, row), 14), 14, 14);
    default:
        // An empty rectangle contains no point, so an unknown part can never be hit.
        return MakeCGRect(0, 0, 0, 0);
    }
}

Boolean TransferProgressControl::PartContainsPoint(const HIPoint& point, SInt32 part, SInt32 row) {
    const HIRect r = GetPartRect(part, row);
    // The left and top edges belong to the part, the right and bottom ones do not, so a point on a
    // shared border belongs to one neighbour alone.
    return point.x >= r.origin.x && point.x < r.origin.x + r.size.width && point.y >= r.origin.y &&
           point.y < r.origin.y + r.size.height;
}

Boolean TransferProgressControl::RowAtPoint(const HIPoint& point, SInt32& row) {
    const HIRect content = GetContentRect();
    // The content area leaves out a visible scroll bar, so a point over the bar hits no row. There
    // is no such test for height: a point above or below the view can still name a row scrolled
    // out of sight there.
    if (point.x < content.origin.x || point.x >= content.origin.x + content.size.width)
        return false;
    // Distance from the top of row 1. With 50 points scrolled away, y 86 gives 136, and 136 / 68 +
    // 1 is row 3.
    const double offset = point.y - (content.origin.y - scrollOffset);
    // The conversion below truncates towards zero, so without this test a point 10 above the first
    // row would count as row 1.
    if (offset < 0)
        return false;
    const SInt32 hit = SInt32(offset / kTransferRowHeight) + 1;
    if (hit > CountRows())
        return false;
    // The caller's variable is written only on success.
    row = hit;
    return true;
}

Boolean TransferProgressControl::IsPartShown(SInt32 part, SInt32 row) {
    TransferEntry* entry = EntryAt(row);
    if (entry == nullptr)
        return false;
    switch (part) {
    case kTransferProgressBarPart:
        return GetTransferEntryResult(entry) == kTransferRunning;
    case kTransferStopPart:
        return CanStopTransferEntry(entry);
    case kTransferRetryPart:
        return CanRetryTransferEntry(entry);
    case kTransferRevealPart:
        return CanRevealTransferEntry(entry);
    default:
        // The icon and the text lines show in any listed row.
        return true;
    }
}

// ---- Scrolling

void TransferProgressControl::UpdateScrollBar() {
    if (scrollBar == nullptr)
        return;
    const HIRect content = GetContentRect();
    const SInt32 viewSize = SInt32(content.size.height);
    // The furthest the list can scroll: ten rows are 680 high, so a view of 300 gives 380. A list
    // that fits gives 0, which also means that no bar is needed.
    const SInt32 maximum = std::max<SInt32>(0, SInt32(GetTotalHeight() - float(viewSize)));
    SetControlViewSize(scrollBar, viewSize);
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, maximum);
    // Removed rows or a taller view can leave the offset past the new end. With a view of 300,
    // going from ten rows to six lowers the maximum from 380 to 108, and an offset of 380 is
    // pulled back to 108.
    const float pinned = std::clamp<float>(scrollOffset, 0, float(maximum));
    const Boolean offsetChanged = pinned != scrollOffset;
    if (offsetChanged) {
        scrollOffset = pinned;
        SetControl32BitValue(scrollBar, SInt32(scrollOffset));
    }
    Boolean shownOrHidden = false;
    // Freezing holds only the bar's visibility; its range and the offset are still kept up to
    // date.
    if (!scrollBarFrozen) {
        const Boolean visible = HIViewIsLatentlyVisible(scrollBar);
        if (visible && maximum == 0) {
            HIViewSetVisible(scrollBar, false);
            shownOrHidden = true;
        } else if (!visible && maximum > 0) {
            HIViewSetVisible(scrollBar, true);
            shownOrHidden = true;
        }
    }
    // Showing or hiding the bar changes the width of the rows, and a new offset moves them, so
    // either one calls for a full redraw.
    if (shownOrHidden || offsetChanged)
        SetNeedsDisplay(true);
}

void TransferProgressControl::SetScrollBarFrozen(Boolean frozen) {
    scrollBarFrozen = frozen;
    // Thawing makes up for a show or hide that was held back meanwhile.
    if (!frozen)
        UpdateScrollBar();
}

Boolean TransferProgressControl::IsScrolledToEnd() {
    // A list that fits has value and maximum both 0, so it counts as being at its end.
    return scrollBar == nullptr || GetControl32BitValue(scrollBar) == GetControl32BitMaximum(scrollBar);
}

void TransferProgressControl::ScrollTo(float offset, Boolean pin) {
    if (pin && scrollBar != nullptr)
        offset = std::clamp<float>(offset, float(GetControl32BitMinimum(scrollBar)),
                                   float(GetControl32BitMaximum(scrollBar)));
    // Scrolling further at either end stops here and costs no redraw.
    if (offset == scrollOffset)
        return;
    scrollOffset = offset;
    // The bar holds whole numbers, while scrollOffset keeps the fraction and is what rows are
    // placed by.
    if (scrollBar != nullptr)
        SetControl32BitValue(scrollBar, SInt32(offset));
    SetNeedsDisplay(true);
}

void TransferProgressControl::ScrollBarAction(ControlPartCode part) {
    const HIRect content = GetContentRect();
    float offset = scrollOffset;
    switch (part) {
    case kControlUpButtonPart:
        offset -= kScrollArrowStep;
        break;
    case kControlDownButtonPart:
        offset += kScrollArrowStep;
        break;
    case kControlPageUpPart:
        offset -= float(content.size.height);
        break;
    case kControlPageDownPart:
        offset += float(content.size.height);
        break;
    case kControlIndicatorPart:
        // While the thumb is dragged the bar's value has already moved, so the list follows it
        // instead of working out a step.
        offset = float(GetControl32BitValue(scrollBar));
        break;
    case kTransferScrollToEnd:
        offset = float(GetControl32BitMaximum(scrollBar));
        break;
    default:
        // Other codes, including the 0 reported when the mouse leaves the pressed part, do not
        // scroll.
        return;
    }
    ScrollTo(offset, true);
}

OSStatus TransferProgressControl::MouseWheelMoved(HIPoint, SInt32, SInt32 deltaY) {
    // One unit of the wheel is one point, and a positive delta moves towards the first row.
    ScrollTo(scrollOffset - float(deltaY), true);
    return noErr;
}

OSStatus TransferProgressControl::BoundsChanged(UInt32, HIRect&, HIRect&) {
    if (scrollBar != nullptr) {
        HIRect bounds{};
        GetBounds(bounds);
        const float width = ScrollBarWidth();
        HIRect frame = MakeCGRect(bounds.origin.x + bounds.size.width - width, bounds.origin.y, width,
                                  bounds.size.height);
        HIViewSetFrame(scrollBar, &frame);
    }
    // The new height changes both the page size and the range, and may show or hide the bar.
    UpdateScrollBar();
    return noErr;
}

// ---- Timers and redrawing

void TransferProgressControl::UpdateTimers() {
    // Nothing runs anywhere (a list of past transfers, one being restored):
    // no need to look at every row.
    const Boolean running =
        RunningTransferCount() > 0 && std::any_of(entries.begin(), entries.end(), [](TransferEntry* e) {
            return GetTransferEntryResult(e) == kTransferRunning;
        });
    // Code that changes the list or an entry's result must call UpdateTimers, or the timers would
    // run on for idle rows or stay asleep for a running one.
    if (running) {
        FireTimerNow(animationTimer);
        FireTimerNow(refreshTimer);
    } else {
        StopTimer(animationTimer);
        StopTimer(refreshTimer);
    }
}

void TransferProgressControl::InvalidateChangedParts() {
    const HIRect content = GetContentRect();
    // Only the rows in view have pixels to redraw; every row's flags are
    // taken all the same, and what screen readers hear follows each row.
    const SInt32 first = std::max<SInt32>(1, SInt32(scrollOffset / kTransferRowHeight) + 1);
    // With an offset of 100 and a view 200 high, the first row is 100 / 68 + 1 = 2 and the last
    // 300 / 68 + 1 = 5. Rows partly in view are included.
    const SInt32 last = std::min<SInt32>(
        CountRows(), SInt32((scrollOffset + float(content.size.height)) / kTransferRowHeight) + 1);
    for (SInt32 row = 1; row <= CountRows(); ++row) {
        TransferEntry* entry = entries[size_t(row - 1)];
        const UInt32 flags = GetTransferEntryChangeFlags(entry);
        if (flags == 0)
            continue;
        // Flags of 24 have bits 3 and 4 set and so redraw parts 4 and 5, the bar and the progress
        // line.
        if (row >= first && row <= last)
            for (SInt32 part = 1; part <= 8; ++part)
                if (flags & (1u << (part - 1)))
                    SetNeedsDisplayInRect(GetPartRect(part, row), true);
        // Dropping the flags of hidden rows loses nothing, because ScrollTo redraws the whole view
        // when it brings them into sight.
        SetTransferEntryChangeFlags(entry, 0);
        // Rows added since the last full update are not yet known to screen readers;
        // UpdateAccessibility will describe them.
        if (row <= accessibleRows)
            UpdateRowAccessibility(row);
    }
}

// Marks the parts for drawing without waiting for the timer. The entry's own change flags are
// neither read nor cleared, and an unlisted entry is ignored.
void TransferProgressControl::InvalidateEntryParts(TransferEntry* entry, UInt32 flags) {
    const SInt32 row = RowOfEntry(entry);
    if (row == 0)
        return;
    for (SInt32 part = 1; part <= 8; ++part)
        if (flags & (1u << (part - 1)))
            SetNeedsDisplayInRect(GetPartRect(part, row), true);
}

void TransferProgressControl::AnimateProgress() {
    const HIRect content = GetContentRect();
    for (SInt32 row = 1; row <= CountRows(); ++row) {
        TransferEntry* entry = entries[size_t(row - 1)];
        if (GetTransferEntryResult(entry) != kTransferRunning)
            continue;
        // The sum is made unsigned so that the phase wraps round: 126 becomes 128, stored as -128,
        // and -2 becomes 256, stored as 0. Rows out of view advance too.
        SetTransferEntryPhase(entry, SInt8(UInt8(GetTransferEntryPhase(entry)) + 2));
        // Only a bar that does not know how far it is moves with its phase;
        // the desktop's determinate bars stand still between updates.
        const Boolean indeterminate = TransferEntryProgressIsIndeterminate(entry);
        const HIRect bar = GetPartRect(kTransferProgressBarPart, row);
        if (indeterminate && RectsMeet(bar, content))
            SetNeedsDisplayInRect(bar, true);
    }
}

// ---- The list

void TransferProgressControl::CountTransfers(SInt32& total, SInt32& running, SInt32& failed) {
    total = CountRows();
    running = failed = 0;
    for (TransferEntry* entry : entries) {
        const OSStatus result = GetTransferEntryResult(entry);
        // Finished and cancelled transfers count in the total alone. Of five rows with two running
        // and one failed, the other two ended well or were cancelled.
        if (result == kTransferRunning)
            ++running;
        else if (result != noErr && result != userCanceledErr)
            ++failed;
    }
}

void TransferProgressControl::AddTransferEntry(TransferEntry* entry) {
    if (entry != nullptr && RowOfEntry(entry) == 0) {
        try {
            // The entry is listed before it is retained, so when the vector cannot grow there is
            // no reference to give back. A null or already listed entry is not added, yet the
            // steps below still run.
            entries.push_back(entry);
            RetainTransferEntry(entry);
        } catch (const std::bad_alloc&) {
            // Not listed; the rest goes on as for any other call.
        }
    }
    SetNeedsDisplay(true);
    // The bar's range is settled before the callback, so a callback that scrolls to the new row is
    // not held to the old maximum.
    UpdateScrollBar();
    UpdateTimers();
    NotifyListChanged();
}

void TransferProgressControl::RemoveTransferEntry(TransferEntry* entry) {
    const SInt32 row = RowOfEntry(entry);
    Boolean wasSelected = false;
    if (row != 0) {
        // Read now, because the release below may drop the last reference to the entry.
        wasSelected = IsTransferEntrySelected(entry);
        entries.erase(entries.begin() + (row - 1));
        ReleaseTransferEntry(entry);
        UpdateScrollBar();
        UpdateTimers();
        SetNeedsDisplay(true);
    }
    // Callbacks come last, when the list, bar and timers agree. listChanged is called even for an
    // entry that was not listed.
    if (wasSelected)
        NotifySelectionChanged();
    NotifyListChanged();
}

void TransferProgressControl::TransferEntryChanged(TransferEntry* entry) {
    if (RowOfEntry(entry) != 0) {
        UpdateScrollBar();
        UpdateTimers();
        // Redraws everything instead of using the change flags: if this was the last running row,
        // the refresh timer has just been stopped and would not pick them up.
        SetNeedsDisplay(true);
        // The timers may rest now: screen readers hear of the end at once.
        AccessibilityNeedsUpdate();
    }
    NotifyEntryChanged();
}

void TransferProgressControl::RemoveTransferEntryByID(SInt16 id) {
    for (TransferEntry* entry : entries)
        if (GetTransferEntryID(entry) == id) {
            // The removal shortens the vector being walked, so the loop must end here and not take
            // another step.
            RemoveTransferEntry(entry);
            return;
        }
}

void TransferProgressControl::ShowTransferEntryByID(SInt16 id) {
    SInt32 row = 0;
    for (SInt32 r = 1; r <= CountRows() && row == 0; ++r)
        if (GetTransferEntryID(entries[size_t(r - 1)]) == id)
            row = r;
    if (row == 0)
        return;
    const float top = float(row - 1) * kTransferRowHeight, height = GetRowHeight(row);
    const float view = scrollBar != nullptr ? float(GetControlViewSize(scrollBar)) : 0;
    // A row wholly in view does not move the list. In a view of 200 at offset 0, row 5 starts at
    // 272, below the view, and is brought to its bottom edge: 272 + 68 - 200 = 140. Row 3, cut off
    // at the bottom, goes to the top: 136.
    if (top < scrollOffset || top + height > scrollOffset + view)
        ScrollTo(top > scrollOffset + view ? top + height - view : top, true);
    for (TransferEntry* entry : entries)
        SetTransferEntrySelected(entry, entry == entries[size_t(row - 1)]);
    SetNeedsDisplay(true);
}

void TransferProgressControl::StopAllTransfers() {
    // This only asks. The rows stay listed, and one callback at the end covers them all.
    for (TransferEntry* entry : entries)
        SetTransferEntryStopRequest(entry, kTransferStopRequested);
    NotifyEntryChanged();
}

OSStatus TransferProgressControl::CopySelectedBookmark(BookmarkRecord& bookmark) {
    SInt32 row = 0;
    if (!GetFirstSelectedRow(row))
        return errAENoUserSelection;
    String2502 url;
    GetTransferEntryURL(EntryAt(row), url);
    // A selected row whose URL is not valid gives a null record and the same error as no selection
    // at all.
    bookmark = IsValidURL(url) ? NewBookmarkRecordWithURL(url) : nullptr;
    return bookmark != nullptr ? OSStatus(noErr) : OSStatus(errAENoUserSelection);
}

// Leaves notices, scroll bar and timers to its callers, which must update them when it returns
// true.
Boolean TransferProgressControl::TakeOutNotRunning(Boolean selectedOnly, Boolean& selectionChanged) {
    selectionChanged = false;
    std::vector<TransferEntry*> kept, gone;
    kept.reserve(entries.size());
    for (TransferEntry* entry : entries) {
        const Boolean goes = GetTransferEntryResult(entry) != kTransferRunning &&
                             (!selectedOnly || IsTransferEntrySelected(entry));
        (goes ? gone : kept).push_back(entry);
        // Noted before the releases below, after which the entry may no longer exist.
        selectionChanged = selectionChanged || (goes && IsTransferEntrySelected(entry));
    }
    // Until this swap the list is untouched, so running out of memory while sorting leaves it
    // whole. The releases follow it, so the list never holds an entry already given up.
    entries.swap(kept);
    for (TransferEntry* entry : gone)
        ReleaseTransferEntry(entry);
    return !gone.empty();
}

Boolean TransferProgressControl::RemoveFinished() {
    Boolean selectionChanged = false;
    const Boolean removed = TakeOutNotRunning(false, selectionChanged);
    if (selectionChanged) {
        NotifySelectionChanged();
        SetNeedsDisplay(true);
    }
    if (removed) {
        // The callback runs before the bar is updated, so during it the bar still has the range of
        // the longer list.
        NotifyListChanged();
        UpdateScrollBar();
        UpdateTimers();
        SetNeedsDisplay(true);
    }
    return removed;
}

Boolean TransferProgressControl::RemoveSelectedFinished() {
    Boolean selectionChanged = false;
    if (!TakeOutNotRunning(true, selectionChanged))
        return false;
    // Whatever was taken out was selected, so the selection changed for certain and the flag need
    // not be tested.
    NotifySelectionChanged();
    SetNeedsDisplay(true);
    NotifyListChanged();
    UpdateScrollBar();
    UpdateTimers();
    SetNeedsDisplay(true);
    return true;
}

// ---- Other overrides

OSStatus TransferProgressControl::Activate() {
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus TransferProgressControl::Deactivate() {
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus TransferProgressControl::GetClickActivation(HIPoint, UInt32, ClickActivationResult& result) {
    // As the desktop's lists do: the click that brings the window forward also
    // selects what it hit.
    result = kActivateAndHandleClick;
    return noErr;
}

OSStatus TransferProgressControl::GetSizeConstraints(HISize& minimum, HISize& maximum) {
    minimum = HISize{kMinimumWidth, kMinimumHeight};
    maximum = HISize{kMaximumSize, kMaximumSize};
    return noErr;
}

OSStatus TransferProgressControl::GetOptimalBounds(HISize& size) {
    size.width = std::max<CGFloat>(kMinimumWidth, 360.0);
    // Room for all rows without scrolling: ten rows ask for 680, an empty list for the 68 of a
    // single row.
    size.height = std::max<CGFloat>(kMinimumHeight, GetTotalHeight());
    return noErr;
}

OSStatus TransferProgressControl::SetFocusPart(Boolean, ControlPartCode, ControlPartCode,
                                               ControlPartCode& newPart) {
    newPart = 24; // one focus part, whatever was asked for
    return noErr;
}

// ---- Screen readers

void TransferProgressControl::AccessibilityNeedsUpdate() {
    // Many rows come and go together (a restored list, Clear): one update
    // follows them all, on the next pass of the main loop.
    if (accessibilityTimer.timer == nullptr)
        InstallDormantEventLoopTimer(
            -1,
            [](EventLoopTimerRef, void* control) {
                // The lambda captures nothing, which lets it serve as a plain timer procedure; the
                // control comes through the timer's user data.
                static_cast<TransferProgressControl*>(control)->UpdateAccessibility();
            },
            this, accessibilityTimer);
    FireTimerNow(accessibilityTimer);
}

void TransferProgressControl::UpdateRowAccessibility(SInt32 row) {
    TransferEntry* entry = EntryAt(row);
    if (entry == nullptr)
        return;
    HIObjectRef object = reinterpret_cast<HIObjectRef>(view);
    // The row number serves as identifier here and as part code in GetPartRegion, so the two must
    // keep the same numbering.
    const UInt64 part = UInt64(row);
    HIObjectSetAuxiliaryAccessibilityAttribute(object, part, CFSTR("AXRole"), CFSTR("AXRow"));
    // The formatted strings belong to this method and may be null; empty text then stands in, and
    // each is released after use.
    CFStringRef title = FormatTransferTitle(entry);
    HIObjectSetAuxiliaryAccessibilityAttribute(object, part, CFSTR("AXTitle"),
                                               title != nullptr ? title : CFSTR(""));
    SafeCFRelease(title);
    CFStringRef progress = FormatProgressLine(entry);
    CFStringRef status = FormatTransferStatus(entry);
    CFStringRef description = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@\n%@"),
                                                       progress != nullptr ? progress : CFSTR(""),
                                                       status != nullptr ? status : CFSTR(""));
    HIObjectSetAuxiliaryAccessibilityAttribute(object, part, CFSTR("AXHelp"),
                                               description != nullptr ? description : CFSTR(""));
    SafeCFRelease(description);
    SafeCFRelease(status);
    SafeCFRelease(progress);
    HIObjectSetAuxiliaryAccessibilityAttribute(
        object, part, CFSTR("AXSelected"), IsTransferEntrySelected(entry) ? kCFBooleanTrue : kCFBooleanFalse);
    // Part codes are signed 16-bit numbers. Row 12767 has button code 32767, the last that fits.
    if (row > kTransferLastAccessibleButtonRow)
        return;
    // The row's button is an element of its own, named by what it does.
    const UInt64 button = UInt64(kTransferRowButtonAccessBase + row);
    CFStringRef name = nullptr;
    switch (ShownRowButton(row)) {
    case kTransferStopPart:
        name = CFSTR("Stop");
        break;
    case kTransferRetryPart:
        name = CFSTR("Retry");
        break;
    case kTransferRevealPart:
        name = CFSTR("Show in File Manager");
        break;
    default:
        break;
    }
    if (name == nullptr) {
        // A button announced earlier may no longer apply, for example after a running transfer
        // ends, so taking away its role withdraws the element.
        HIObjectSetAuxiliaryAccessibilityAttribute(object, button, CFSTR("AXRole"), nullptr);
        return;
    }
    HIObjectSetAuxiliaryAccessibilityAttribute(object, button, CFSTR("AXRole"), CFSTR("AXButton"));
    HIObjectSetAuxiliaryAccessibilityAttribute(object, button, CFSTR("AXTitle"), name);
    // Many rows can have a button with the same name, so the transfer's title tells which row this
    // one acts on.
    CFStringRef of = FormatTransferTitle(entry);
    HIObjectSetAuxiliaryAccessibilityAttribute(object, button, CFSTR("AXHelp"),
                                               of != nullptr ? of : CFSTR(""));
    SafeCFRelease(of);
}

SInt32 TransferProgressControl::ShownRowButton(SInt32 row) {
    // The order sets precedence when more than one part could apply: stop, then retry, then
    // reveal.
    for (SInt32 part : {kTransferStopPart, kTransferRetryPart, kTransferRevealPart})
        if (IsPartShown(part, row))
            return part;
    return 0;
}

OSStatus TransferProgressControl::GetPartRegion(ControlPartCode part, RgnHandle region) {
    const SInt32 code = part;
    const SInt32 rows = CountRows();
    if (code >= 1 && code <= rows) {
        SetRegionToCGRect(region, GetRowRect(code));
        return noErr;
    }
    // Code 20003 asks for the button of row 3. If that row shows no button, the base class
    // answers, as it does for other codes.
    const SInt32 row = code - kTransferRowButtonAccessBase;
    if (row >= 1 && row <= rows && ShownRowButton(row) != 0) {
        SetRegionToCGRect(region, GetPartRect(ShownRowButton(row), row));
        return noErr;
    }
    return MyHIView::GetPartRegion(part, region);
}

void TransferProgressControl::UpdateAccessibility() {
    HIObjectRef object = reinterpret_cast<HIObjectRef>(view);
    // Withdraws rows that no longer exist: going from five rows to three takes the role from 4 and
    // 5 and from their buttons. This needs the old count, so accessibleRows is renewed only
    // afterwards.
    for (SInt32 row = CountRows() + 1; row <= accessibleRows; ++row) {
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(row), CFSTR("AXRole"), nullptr);
        if (row <= kTransferLastAccessibleButtonRow)
            HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(kTransferRowButtonAccessBase + row),
                                                       CFSTR("AXRole"), nullptr);
    }
    accessibleRows = CountRows();
    // Elements are known by row number, so removing one row shifts those after it; each remaining
    // row is described afresh.
    for (SInt32 row = 1; row <= accessibleRows; ++row)
        UpdateRowAccessibility(row);
}
