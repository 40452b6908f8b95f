// The icon view's records, their geometry, its life, its commands and the
// grid layout of Clean Up and Arrange.
#include "listingviews/IconView.h"

#include "HIToolbox/Appearance.h"
#include "core/IndexSort.h"
#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "core/MyTextHelpers.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The one text description of labels: the views font, one line cut in the
// middle.
HIThemeTextInfo LabelTextInfo() {
    // Label width and line height are both measured through this one description, so the two agree
    // with each other.
    HIThemeTextInfo info{};
    info.version = 0;
    info.state = kThemeStateActive;
    info.fontID = kThemeViewsFont;
    info.horizontalFlushness = kHIThemeTextHorizontalFlushLeft;
    info.verticalFlushness = kHIThemeTextVerticalFlushTop;
    info.options = 0;
    info.truncationPosition = kHIThemeTextTruncationMiddle;
    info.truncationMaxLines = 1;
    info.truncationHappened = false;
    return info;
}

// Rises by one for each record made and is not wound back when a record goes, so a later record
// does not take over the ID of a disposed one. Counting starts at 1, which leaves 0 unused.
UInt64 gNextAccessibleID = 1;

// Covers the control characters, 0x7F to 0x9F, and the bidirectional marks, embeddings, overrides
// and isolates. Testing one UTF-16 unit at a time is enough: each of these is a single unit, and
// no range here touches the surrogates.
bool HidesInLabel(UniChar u) {
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x061C || u == 0x200E || u == 0x200F ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

// The label of a name: its bytes as UTF-8 (others as \xNN), and control and
// bidirectional characters escaped as the list shows them, so that no name
// breaks its line or passes for another ("invoice<RLO>gpj.exe" never reads
// as a picture).
CFStringRef CreateItemLabel(const SafeString& name) {
    // Most names are printable ASCII, which shows as it is.
    if (std::all_of(name.Chars(), name.Chars() + name.length,
                    [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
        return CFStringCreateWithBytes(nullptr, name.Chars(), CFIndex(name.length), kCFStringEncodingUTF8,
                                       false);
    // Names with other characters come this way. An empty name has already returned above, since
    // all_of holds for no characters. Either way the caller owns the string it gets and must
    // expect null on failure.
    CFStringRef shown = CreateDisplayString(name);
    if (shown == nullptr)
        return nullptr;
    CFIndex length = CFStringGetLength(shown);
    std::vector<UniChar> units(static_cast<size_t>(length));
    CFStringGetCharacters(shown, CFRangeMake(0, length), units.data());
    // With nothing to escape, the display string is passed on together with its reference.
    // Otherwise it is released, as the units have been copied out, and a new string is built from
    // them.
    if (std::none_of(units.begin(), units.end(), HidesInLabel))
        return shown;
    CFRelease(shown);
    std::u16string out;
    for (UniChar u : units) {
        char escape[16] = {};
        if (!HidesInLabel(u))
            out += char16_t(u);
        else if (u == '\n' || u == '\r' || u == '\t')
            out += u == '\n' ? u"\\n" : u == '\r' ? u"\\r" : u"\\t";
        else {
            std::snprintf(escape, sizeof escape, u < 0x100 ? "\\x%02X" : "\\u{%04X}", unsigned(u));
            for (const char* p = escape; *p != 0; p++)
                out += char16_t(*p);
        }
    }
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(out.data()),
                                        CFIndex(out.size()));
}

// --- Records -------------------------------------------------------------------

float MeasureIconLabel(CFStringRef name) {
    // A missing name and a failed measurement both give width 0, so the geometry below can use the
    // result without a check of its own.
    if (name == nullptr)
        return 0;
    HIThemeTextInfo info = LabelTextInfo();
    CGFloat width = 0;
    // Measured on one line and cut to the cell: the label is cut in the
    // middle when drawn, never wrapped.
    if (HIThemeGetTextDimensions(name, 0, &info, &width, nullptr, nullptr) != noErr)
        return 0;
    // A name wider than the cell counts as exactly one cell wide, which keeps its text rectangle
    // inside the cell's sides.
    return std::min(float(width), kIconCellWidth);
}

// The height belongs to the font and not to a name, so one sample letter serves for the whole
// view; Initialize asks for it once.
float MeasureIconLabelLineHeight() {
    HIThemeTextInfo info = LabelTextInfo();
    CGFloat height = 0;
    UniChar hook = 0x0192; // a letter with a descender and an ascender
    CFStringRef sample = CFStringCreateWithCharacters(nullptr, &hook, 1);
    // A sample that could not be made is turned into an error code, so the one return below covers
    // both failures.
    OSStatus err = sample != nullptr ? HIThemeGetTextDimensions(sample, 0, &info, nullptr, &height, nullptr)
                                     : OSStatus(memFullErr);
    if (sample != nullptr)
        CFRelease(sample);
    // The fallback of 15 also replaces a height of 0, which would otherwise collapse the label
    // line in each cell.
    return err == noErr && height > 0 ? float(height) : 15.0f;
}

namespace {

// Marks a width not yet measured. Real widths are 0 or more, and a failed measurement is stored as
// 0, so it is not tried again until the name changes.
constexpr float kUnmeasuredLabel = -1;

// The label's width, measured the first time it is asked for.
float LabelWidth(const IconViewItem* record) {
    // The width is a cache inside the record, filled in even through a const pointer so that the
    // geometry methods can take const records. The record must not be null.
    auto* measured = const_cast<IconViewItem*>(record);
    if (measured->textWidth < 0)
        measured->textWidth = MeasureIconLabel(measured->name);
    return measured->textWidth;
}

} // namespace

// There are two kinds of failure. If the allocation fails, the output is left untouched; if the
// label cannot be made, the output already holds a record with a null name, which the caller must
// give to DisposeIconViewItem. On success the record is the caller's as well.
OSStatus NewIconViewItem(DataBrowserItemID item, IconRef icon, const SafeString& name,
                         IconViewItem*& record) {
    IconViewItem* made = nullptr;
    OSStatus err = MyNewPtrClear(sizeof(IconViewItem), made);
    if (err != noErr)
        return err;
    // The record holds its own reference to the icon, balanced in DisposeIconViewItem or when
    // IconViewItemSetIcon replaces it. A null icon is allowed.
    made->icon = icon;
    if (icon != nullptr)
        AcquireIconRef(icon);
    made->itemID = item;
    made->flags = 0;
    made->name = CreateItemLabel(name);
    made->textWidth = kUnmeasuredLabel;
    made->x = made->y = 0;
    made->accessibleID = gNextAccessibleID++;
    record = made;
    return made->name != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Accepts null and half-made records, so the error path after NewIconViewItem can use it too. Only
// the pointer passed in is cleared; other copies of it, such as the one in the items array, must
// be dropped by whoever holds them.
void DisposeIconViewItem(IconViewItem*& record) {
    if (record == nullptr)
        return;
    if (record->icon != nullptr)
        ReleaseIconRef(record->icon);
    if (record->name != nullptr)
        CFRelease(record->name);
    MyDisposePtr(record);
    record = nullptr;
}

// The icon stays the record's: a caller that needs it beyond the next IconViewItemSetIcon or the
// record's disposal must acquire it for itself.
IconRef IconViewItemGetIcon(const IconViewItem* record) {
    return record != nullptr ? record->icon : nullptr;
}

void IconViewItemSetIcon(IconViewItem* record, IconRef icon) {
    if (record == nullptr)
        return;
    // The new icon is acquired before the old one is released. When both are the same icon, the
    // other order could give up its last reference and then store a dead one.
    if (icon != nullptr)
        AcquireIconRef(icon);
    if (record->icon != nullptr)
        ReleaseIconRef(record->icon);
    record->icon = icon;
}

DataBrowserItemID IconViewItemGetID(const IconViewItem* record) {
    return record != nullptr ? record->itemID : 0;
}

// A borrowed string, valid until the record is renamed or disposed. It may be null for a real
// record too, when its label could not be made.
CFStringRef IconViewItemGetName(const IconViewItem* record) {
    return record != nullptr ? record->name : nullptr;
}

void IconViewItemSetName(IconViewItem* record, const SafeString& name) {
    if (record == nullptr)
        return;
    if (record->name != nullptr)
        CFRelease(record->name);
    record->name = CreateItemLabel(name);
    // The cached width belongs to the old name. Without this reset the text and label rectangles
    // would keep the former width, and with it hit testing.
    record->textWidth = kUnmeasuredLabel;
}

namespace {

Boolean FlagOf(const IconViewItem* record, UInt32 flag) {
    return record != nullptr && (record->flags & flag) != 0;
}

// The states share one word of flags, so just the given bit is set or cleared: a selected item
// that becomes a drop target stays selected. Nothing is redrawn here.
void SetFlag(IconViewItem* record, UInt32 flag, Boolean on) {
    if (record != nullptr)
        record->flags = on ? record->flags | flag : record->flags & ~flag;
}

} // namespace

Boolean IconViewItemIsSelected(const IconViewItem* record) {
    return FlagOf(record, kIconItemSelected);
}
void IconViewItemSetSelected(IconViewItem* record, Boolean on) {
    SetFlag(record, kIconItemSelected, on);
}
Boolean IconViewItemIsDropHighlighted(const IconViewItem* record) {
    return FlagOf(record, kIconItemDropHighlight);
}
void IconViewItemSetDropHighlighted(IconViewItem* record, Boolean on) {
    SetFlag(record, kIconItemDropHighlight, on);
}
Boolean IconViewItemIsBeingDragged(const IconViewItem* record) {
    return FlagOf(record, kIconItemBeingDragged);
}
void IconViewItemSetBeingDragged(IconViewItem* record, Boolean on) {
    SetFlag(record, kIconItemBeingDragged, on);
}

// The position is the top left corner of the item's cell, in content coordinates, so scrolling
// does not change it. A null record reads as the origin.
CGPoint IconViewItemGetPosition(const IconViewItem* record) {
    return record != nullptr ? CGPoint{record->x, record->y} : CGPoint{0, 0};
}

// Changes the record alone. Scroll bars, redrawing and word to the delegate are left to the
// caller, so that a loop over many records can do them once at its end, as ArrangeItems does.
void IconViewItemSetPosition(IconViewItem* record, CGPoint position) {
    if (record == nullptr)
        return;
    record->x = float(position.x);
    record->y = float(position.y);
}

void IconViewItemOffsetPosition(IconViewItem* record, float dx, float dy) {
    if (record == nullptr)
        return;
    record->x += dx;
    record->y += dy;
}

// --- Geometry ------------------------------------------------------------------

CGSize IconView::GetCellSize() {
    // From the top: 4 units of space, the icon, 5 units, the text line and 1 unit. With an icon of
    // 48 and a line height of 15 that makes 73. The item rectangles below repeat these distances,
    // so a change here must be made there too.
    return CGSize{kIconCellWidth, float(iconSize) + 4 + 5 + lineHeight + 1};
}

CGRect IconView::GetItemCellRect(const IconViewItem* record) {
    CGSize cell = GetCellSize();
    return MakeCGRect(record->x, record->y, cell.width, cell.height);
}

CGRect IconView::GetItemIconRect(const IconViewItem* record) {
    // Centred across the cell and 4 units below its top, which leaves room for the highlight
    // around it.
    float s = iconSize;
    return MakeCGRect(record->x + (kIconCellWidth - s) / 2, record->y + 4, s, s);
}

CGRect IconView::GetItemIconHighlightRect(const IconViewItem* record) {
    // Four units larger than the icon on each side: for an icon of 48 the icon spans y + 4 to y +
    // 52 and the highlight y to y + 56.
    float s = float(iconSize) + 8;
    return MakeCGRect(record->x + (kIconCellWidth - s) / 2, record->y, s, s);
}

CGRect IconView::GetItemTextRect(const IconViewItem* record) {
    // The text starts 5 units under the icon. With an icon of 48 and a line height of 15 it runs
    // from y + 57 to y + 72, one unit above the cell's bottom. Asking for this rectangle may
    // measure the name.
    const float width = LabelWidth(record);
    return MakeCGRect(record->x + (kIconCellWidth - width) / 2, record->y + 4 + iconSize + 4 + 1, width,
                      lineHeight);
}

CGRect IconView::GetItemLabelRect(const IconViewItem* record) {
    // Wider than the text by 4 units plus one line height, shared between both sides: text 60 wide
    // at line height 15 gives 79, so 9.5 more on either side. For the longest names this passes
    // the cell's sides, so the cell rectangle does not bound what the label covers.
    float w = LabelWidth(record) + 2 + 2 + lineHeight;
    return MakeCGRect(record->x + (kIconCellWidth - w) / 2, record->y + 4 + iconSize + 4 + 1, w,
                      lineHeight + 2);
}

// The shape is the icon and the name's text together; the empty parts of
// the cell are not the item's.
Boolean IconView::ItemShapeContainsPoint(const IconViewItem* record, CGPoint point) {
    // A point in the gap between icon and name, or beside a short name, hits nothing even though
    // it lies in the cell.
    return MyCGRectContainsPoint(GetItemIconRect(record), point) ||
           MyCGRectContainsPoint(GetItemTextRect(record), point);
}

Boolean IconView::ItemShapeIntersectsRect(const IconViewItem* record, CGRect rect) {
    return CGRectsIntersect(GetItemIconRect(record), rect) || CGRectsIntersect(GetItemTextRect(record), rect);
}

// Indices run from 1 to the count. Index 0, an index past the end and a missing array, as before
// Initialize or after Destroy, all give null. The geometry methods do not test for null, so
// callers must check an index they are not sure of.
IconViewItem* IconView::RecordAt(UInt32 index) {
    if (items == nullptr || index < 1 || index > HandleArrayCount(items))
        return nullptr;
    IconViewItem* record = nullptr;
    HandleArrayGet(items, index, &record);
    return record;
}

// May be null, so callers test it before use, as ArrangeItems and ReadKeys do.
MyDataBrowserDelegate* IconView::Delegate() {
    return MyDataBrowserImplementation::GetDelegate(owner);
}

void IconView::Redraw() {
    SetNeedsDisplay(true);
}

// --- Life ---------------------------------------------------------------------------

namespace {

OSStatus CreateScrollBar(IconView* view, Boolean horizontal, ControlRef& control) {
    HIRect bounds{};
    view->GetBounds(bounds);
    // Each bar ends one bar width short, which leaves the corner where they would meet free. In
    // bounds of 400 by 300 from the origin with a width of 15, the horizontal bar lies at y 285
    // and is 385 long; the vertical one lies at x 385 and is 285 long.
    float m = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    HIRect frame =
        horizontal
            ? MakeCGRect(bounds.origin.x, bounds.origin.y + bounds.size.height - m, bounds.size.width - m, m)
            : MakeCGRect(bounds.origin.x + bounds.size.width - m, bounds.origin.y, m, bounds.size.height - m);
    OSStatus err = CreateSystemControl(nullptr, kSystemScrollBar, frame, nullptr, &control);
    if (err != noErr)
        return err;
    // An empty range, with nothing to scroll, holds until UpdateScrollBars is called.
    SetControl32BitMinimum(control, 0);
    SetControl32BitMaximum(control, 0);
    SetControl32BitValue(control, 0);
    SetControlViewSize(control, 0);
    SetControlAction(control, horizontal ? IconViewHorizontalScrollProc : IconViewVerticalScrollProc);
    err = HIViewAddSubview(view->GetView(), control);
    // A bar that could not be added is released and the output cleared, so the view does not keep
    // a pointer to a control it has given up.
    if (err != noErr) {
        CFRelease(control);
        control = nullptr;
    }
    return err;
}

} // namespace

OSStatus IconView::Initialize(HIViewRef theView, EventRef event) {
    // The fields get their values before the first step that can fail. An early return thus leaves
    // items null, which Destroy and RecordAt both test for.
    horizontalScrollBar = verticalScrollBar = nullptr;
    scrollX = scrollY = 0;
    items = nullptr;
    iterationIndex = kNoIteration;
    iconSize = 48;
    textSize = 12;
    flagA = flagB = false;
    // White is put in first, as the colour that stands should the theme supply none.
    backgroundColour = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    GetThemeBrushAsColor(kThemeBrushFinderWindowBackground, 32, true, &backgroundColour);
    backgroundFromTheme = true;
    // Measured once and used in all the cell geometry, so it has to be set before an item's
    // rectangle is asked for.
    lineHeight = MeasureIconLabelLineHeight();
    typeSelectTime = 0;
    typeSelectText.length = 0;
    dropAccepted = dragDataPrepared = localDragActive = itemsAdded = false;
    dropTargetIndex = -1;
    OSStatus err = MyHIViewBase::Initialize(theView, event);
    if (err != noErr)
        return err;
    static const EventTypeSpec kOwn[] = {
        {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
        {kEventClassControl, kEventControlBoundsChanged},
        {kEventClassControl, kEventControlClick},
        {kEventClassControl, kEventControlContextualMenuClick},
        {kEventClassControl, kEventControlDraw},
        {kEventClassControl, kEventControlSetFocusPart},
        {kEventClassMouse, kEventMouseScroll},
        {kEventClassMouse, kEventMouseWheelMoved},
        {kEventClassControl, kEventControlGetOptimalBounds},
        {kEventClassControl, kEventControlGetClickActivation},
        // Tab reaches the focused view as a raw key down of a tab.
        {kEventClassKeyboard, kEventRawKeyDown},
    };
    AddEventTypes(std::size(kOwn), kOwn);
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    SetDragTrackingEnabled();
    // The browser passes itself in the creation event. The view cannot do without it, since
    // Delegate reaches the delegate through owner, so a missing parameter ends the creation.
    void* given = nullptr;
    err = GetEventParameter(event, kBrowserParam, typeVoidPtr, nullptr, sizeof given, nullptr, &given);
    if (err != noErr)
        return err;
    owner = static_cast<MyDataBrowser*>(given);
    // The array stores pointers, not the records themselves, so a record keeps its address when
    // the array grows or is reordered.
    err = NewHandleArray(items, sizeof(IconViewItem*));
    if (err != noErr)
        return err;
    // Named first: that gives the view its widget, so the bars' widgets
    // have a parent from the start.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXList"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               CFSTR("Icons"));
    UpdateAccessibleItems();
    err = CreateScrollBar(this, true, horizontalScrollBar);
    KeepFirstError(err, CreateScrollBar(this, false, verticalScrollBar));
    if (err != noErr)
        return err;
    HIViewSetVisible(horizontalScrollBar, false);
    HIViewSetVisible(verticalScrollBar, false);
    return noErr;
}

void IconView::Destroy() {
    // Screen readers ask the records no more.
    HIObjectSetAccessibilityPartsSource(reinterpret_cast<HIObjectRef>(view), nullptr);
    accessibleItems.clear();
    if (items != nullptr) {
        for (UInt32 i = 1, n = HandleArrayCount(items); i <= n; i++) {
            // Disposal clears this local copy, while the array goes on holding the old pointer.
            // That is harmless just because the array itself is disposed right after the loop and
            // is not read in between.
            IconViewItem* record = RecordAt(i);
            DisposeIconViewItem(record);
        }
        DisposeHandleArray(items);
    }
    items = nullptr;
    // The anchor refers to a record, and those are gone by now; the base class is torn down last,
    // after this view's own state.
    keyboardAnchor = nullptr;
    MyDataBrowserImplementation::Destroy();
}

OSStatus IconView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassTextInput && kind == kEventTextInputUnicodeForKeyEvent) {
        // A key that HandleKey does not take falls through to the base class at the end.
        if (HandleKey(event) == noErr)
            return noErr;
    } else if (cls == kEventClassKeyboard && kind == kEventRawKeyDown) {
        // Room for two bytes while at most one is asked for, so the text stays closed by a zero.
        char typed[2] = {};
        ByteCount size = 0;
        // Only Tab: every other key arrives as text input.
        if (GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, 1, &size, typed) != noErr ||
            size != 1 || typed[0] != '\t')
            return eventNotHandledErr;
        // Starts at 0, so an event without modifiers is treated as a plain Tab.
        UInt32 modifiers = 0;
        GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                          &modifiers);
        return TabKey(modifiers);
    }
    return MyDataBrowserImplementation::HandleEvent(call, event);
}

OSStatus IconView::BoundsChanged(UInt32, HIRect&, HIRect&) {
    // Items keep their positions when the view changes size; a new grid is laid out by Clean Up
    // and the arrange commands.
    UpdateScrollBars();
    return noErr;
}

OSStatus IconView::GetOptimalBounds(HISize& size) {
    // Just the size of the area around the items is passed on; its origin is dropped.
    CGRect bounds = GetItemsBounds();
    size = bounds.size;
    return noErr;
}

// --- Commands -----------------------------------------------------------------------

Boolean IconView::CanSelectAll() {
    // Also false for an empty view, where both counts are 0.
    return CountSelected() != CountItems();
}
Boolean IconView::CanCleanUp() {
    return CountItems() != 0;
}
// Stays enabled for an empty view too, unlike the arrange commands that name a key.
Boolean IconView::CanArrange() {
    return true;
}
Boolean IconView::CanArrangeByName() {
    return CountItems() != 0;
}
Boolean IconView::CanArrangeByDate() {
    return CountItems() != 0;
}
Boolean IconView::CanArrangeBySize() {
    return CountItems() != 0;
}
Boolean IconView::CanArrangeByKind() {
    return CountItems() != 0;
}
void IconView::DoSelectAll() {
    SelectAll();
}
void IconView::Arrange() {}

// True means that the status was set here, be it enabled or disabled. Commands not listed go to
// the base class, whose answer is returned.
Boolean IconView::UpdateCommandStatus(HICommandExtended& command) {
    Boolean enabled = false;
    switch (command.commandID) {
    case kHICommandSelectAll:
        enabled = CanSelectAll();
        break;
    case kCleanUpCommand:
        enabled = CanCleanUp();
        break;
    case kArrangeCommand:
        enabled = CanArrange();
        break;
    case kArrangeByNameCommand:
        enabled = CanArrangeByName();
        break;
    case kArrangeByDateCommand:
        enabled = CanArrangeByDate();
        break;
    case kArrangeBySizeCommand:
        enabled = CanArrangeBySize();
        break;
    case kArrangeByKindCommand:
        enabled = CanArrangeByKind();
        break;
    default:
        return MyDataBrowserImplementation::UpdateCommandStatus(command);
    }
    SetCommandSourceEnabled(command, enabled);
    return true;
}

// The matching Can method is not asked again here, so a command sent directly runs in an empty
// view as well; the layout code copes with zero items.
Boolean IconView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kHICommandSelectAll:
        DoSelectAll();
        return true;
    case kCleanUpCommand:
        CleanUp();
        return true;
    case kArrangeCommand:
        Arrange();
        return true;
    case kArrangeByNameCommand:
        ArrangeByName();
        return true;
    case kArrangeByDateCommand:
        ArrangeByDate();
        return true;
    case kArrangeBySizeCommand:
        ArrangeBySize();
        return true;
    case kArrangeByKindCommand:
        ArrangeByKind();
        return true;
    default:
        return MyDataBrowserImplementation::HandleCommand(command, modifiers, menuContext);
    }
}

// --- Grid layout -----------------------------------------------------------------------

namespace {

// Looks at neither records nor context, which is why CleanUp can call ArrangeItems without reading
// any keys first.
SInt32 CompareCleanUp(SInt32, SInt32, void*) {
    return -1;
}

// The arguments are places in the order being sorted, not item indices, and must go through order
// to reach a key. If order[1] is 3, place 1 is compared by text[3]. Name and kind both use this,
// as both leave their keys in text.
SInt32 CompareTextKeys(SInt32 a, SInt32 b, void* refCon) {
    auto* c = static_cast<IconArrangeContext*>(refCon);
    if (a == b)
        return 0;
    int order = c->keys->text[c->order[a]].compare(c->keys->text[c->order[b]]);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

SInt32 CompareByDate(SInt32 a, SInt32 b, void* refCon) {
    auto* c = static_cast<IconArrangeContext*>(refCon);
    return a == b ? 0 : CompareDouble(c->keys->dates[c->order[a]], c->keys->dates[c->order[b]]);
}

SInt32 CompareBySize(SInt32 a, SInt32 b, void* refCon) {
    auto* c = static_cast<IconArrangeContext*>(refCon);
    return a == b ? 0 : CompareSInt64(c->keys->sizes[c->order[a]], c->keys->sizes[c->order[b]]);
}

// Moves entries of order and nothing else. Records and keys stay where they are, so keys read
// before the sort remain valid by item index throughout.
void SwapOrder(SInt32 a, SInt32 b, void* refCon) {
    auto* c = static_cast<IconArrangeContext*>(refCon);
    std::swap(c->order[size_t(a)], c->order[size_t(b)]);
}

// Chooses the one list that ReadKeys fills; the comparator used afterwards must read that same
// list.
enum class SortKey { Name, Date, Size, Kind };

// Each item's key, asked of the delegate once: a sort compares about
// n log n pairs. An item the delegate has no key for sorts as an empty
// text, the date 0 or the size 0.
IconArrangeKeys ReadKeys(IconView* view, MyDataBrowserDelegate* delegate, SortKey key) {
    IconArrangeKeys keys;
    UInt32 n = view->CountItems();
    // One slot more than there are items, because items count from 1; slot 0 is unused. The three
    // lists get their full length whatever the key, so reading the wrong one gives defaults and
    // stays within bounds.
    keys.text.resize(n + 1);
    keys.dates.assign(n + 1, 0.0);
    keys.sizes.assign(n + 1, 0);
    // Without a delegate the loop does not run and the items keep their default keys, which
    // compare as equal.
    for (UInt32 i = 1; i <= n && delegate != nullptr; i++) {
        DataBrowserItemID item = IconViewItemGetID(view->RecordAt(i));
        SafeStr<255> text;
        switch (key) {
        case SortKey::Name:
            delegate->GetSortName(item, text);
            // The name is turned into a sort key here, once per item, so the comparator needs no
            // more than a plain string comparison.
            keys.text[i] = UnicodeSortKey(text);
            break;
        case SortKey::Kind:
            delegate->GetSortKind(item, text);
            keys.text[i] = UnicodeSortKey(text);
            break;
        case SortKey::Date:
            delegate->GetSortDate(item, keys.dates[i]);
            break;
        case SortKey::Size:
            delegate->GetSortSize(item, keys.sizes[i]);
            break;
        }
    }
    return keys;
}

} // namespace

// Both bounds are included. With no items the call is 1 to 0 and with one item 1 to 1; both return
// at once.
void SortArrangement(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap, void* refCon) {
    if (first >= last)
        return;
    auto compareAt = [&](SInt32 a, SInt32 b) { return compare(a, b, refCon); };
    auto swapAt = [&](SInt32 a, SInt32 b) { swap(a, b, refCon); };
    // Both passes work in place through the same two procedures, so they must agree on what a
    // place means: compare and swap have to look at the same order array.
    QuickSortIndices(first, last, compareAt, swapAt);
    InsertIndicesInOrder(first, last, compareAt, swapAt);
}

// Sorts a list of indices and then gives out grid places in that order. The items array itself is
// not reordered, so indices held elsewhere still name the same records. With no items nothing is
// placed, though the delegate is still told and the view redrawn.
void IconView::ArrangeItems(IndexCompareProc comparator, const IconArrangeKeys* keys) {
    UInt32 n = CountItems();
    IconArrangeContext context{this, std::vector<UInt32>(n + 1), keys};
    // Starts as the present order, with order[k] equal to k; slot 0 is carried along to keep the
    // indices from 1.
    for (UInt32 k = 0; k <= n; k++)
        context.order[k] = k;
    SortArrangement(1, SInt32(n), comparator, SwapOrder, &context);

    // The area holds the content origin, every cell and what is shown, so
    // rows start near the top of the content however far it is scrolled.
    CGRect area = MyCGRectUnion(GetItemsBounds(), ViewToContentRect(GetVisibleRect()));
    CGSize cell = GetCellSize();
    float left = float(area.origin.x) + 16;
    // The last x at which a cell may start with 16 units left over on its right. For an area from
    // 0 that is four cells plus 32 wide, the limit is three cells plus 16, so cells start at 16
    // and at one, two and three cells further: four columns.
    float rightLimit = float(area.origin.x + area.size.width) - kIconCellWidth - 16;
    float x = left, y = float(area.origin.y) + 8;
    for (UInt32 k = 1; k <= n; k++) {
        IconViewItemSetPosition(RecordAt(context.order[k]), CGPoint{x, y});
        x += kIconCellWidth;
        // Tested after a cell is placed, so each row gets at least one item even in an area
        // narrower than a cell.
        if (x > rightLimit) {
            x = left;
            // Rows are one cell height and 8 units apart. With cells 73 high and an area starting
            // at 0, they begin at y 8, 89 and 170.
            y += float(cell.height) + 8;
        }
    }
    // Told once, after the last position is set, so the delegate finds the finished layout when it
    // reads the positions.
    if (MyDataBrowserDelegate* delegate = Delegate())
        delegate->IconPositionsChanged();
    UpdateScrollBars();
    Redraw();
}

void IconView::CleanUp() {
    ArrangeItems(CompareCleanUp);
}

void IconView::ArrangeByName() {
    // The keys live in this call and are passed by address, which is enough because ArrangeItems
    // sorts and lays out before it returns. The other arrange methods rely on the same.
    IconArrangeKeys keys = ReadKeys(this, Delegate(), SortKey::Name);
    ArrangeItems(CompareTextKeys, &keys);
}

void IconView::ArrangeByDate() {
    IconArrangeKeys keys = ReadKeys(this, Delegate(), SortKey::Date);
    ArrangeItems(CompareByDate, &keys);
}

void IconView::ArrangeBySize() {
    IconArrangeKeys keys = ReadKeys(this, Delegate(), SortKey::Size);
    ArrangeItems(CompareBySize, &keys);
}

void IconView::ArrangeByKind() {
    // Kinds are read as text, so they share the comparator of the names. Items of one kind compare
    // as equal, and names are not consulted to order them further.
    IconArrangeKeys keys = ReadKeys(this, Delegate(), SortKey::Kind);
    ArrangeItems(CompareTextKeys, &keys);
}
