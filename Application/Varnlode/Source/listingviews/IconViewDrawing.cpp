// How the icon view paints itself (the background, then every item whose
// cell meets the area to redraw, in array order, then the band of a mouse
// selection), and what screen readers are told of its items.
#include "listingviews/IconView.h"

#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/Icons.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <vector>

namespace {

HIThemeTextInfo LabelInfo() {
    HIThemeTextInfo info{};
    info.state = kThemeStateActive;
    info.fontID = kThemeViewsFont;
    info.horizontalFlushness = kHIThemeTextHorizontalFlushLeft;
    info.verticalFlushness = kHIThemeTextVerticalFlushTop;
    info.truncationPosition = kHIThemeTextTruncationMiddle;
    info.truncationMaxLines = 1;
    return info;
}

} // namespace

IconRef GetOpenFolderIcon() {
    static IconRef icon = [] {
        IconRef made = nullptr;
        if (GetIconRefFromThemeName("folder-open", &made) != noErr)
            GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericFolderIcon, &made);
        return made;
    }();
    return icon;
}

OSStatus IconView::Draw(HIShapeRef shape, CGContextRef context) {
    CGRect area{};
    HIShapeGetBounds(shape, &area);
    CGContextSaveGState(context);
    CGContextClipToRect(context, area);

    HIRect bounds{};
    GetBounds(bounds);
    if (backgroundFromTheme)
        GetThemeBrushAsColor(kThemeBrushFinderWindowBackground, 32, true, &backgroundColour);
    CGContextSaveGState(context);
    CGContextSetRGBFillColor(context, backgroundColour.red / 65535.0, backgroundColour.green / 65535.0,
                             backgroundColour.blue / 65535.0, 1);
    CGContextFillRect(context, bounds);
    CGContextRestoreGState(context);

    // Items never paint over the scroll bars.
    CGContextSaveGState(context);
    CGContextClipToRect(context, GetVisibleRect());
    CGContextTranslateCTM(context, -scrollX, -scrollY);
    // Every record is looked at and few are drawn: the test is kept to
    // plain comparisons of the cell with the area.
    const CGRect inContent = ViewToContentRect(area);
    const CGSize cell = GetCellSize();
    const CGFloat left = inContent.origin.x, top = inContent.origin.y;
    const CGFloat right = left + inContent.size.width, bottom = top + inContent.size.height;
    const UInt32 n = inContent.size.width > 0 && inContent.size.height > 0 ? CountItems() : 0;
    for (UInt32 i = 1; i <= n; i++) {
        IconViewItem* record = RecordAt(i);
        if (record->x < right && record->x + cell.width > left && record->y < bottom &&
            record->y + cell.height > top)
            DrawItem(record, context);
    }
    CGContextRestoreGState(context);

    DrawBand(context);
    CGContextRestoreGState(context);
    return noErr;
}

void IconView::DrawItem(IconViewItem* record, CGContextRef context) {
    CGContextSaveGState(context);
    Boolean highlighted = record->flags & (kIconItemSelected | kIconItemDropHighlight);
    if (highlighted) {
        CGContextSetRGBFillColor(context, 0, 0, 0, 0.231);
        FillRoundedRect(context, GetItemIconHighlightRect(record), 3.0);
        HIThemeSetFill(IsActive() ? kThemeBrushAlternatePrimaryHighlightColor
                                  : kThemeBrushSecondaryHighlightColor,
                       nullptr, context, kHIThemeOrientationNormal);
        CGRect label = GetItemLabelRect(record);
        FillRoundedRect(context, label, label.size.height / 2);
    }
    IconRef icon = record->icon;
    MyDataBrowserDelegate* delegate = Delegate();
    if ((record->flags & kIconItemDropHighlight) && delegate != nullptr &&
        delegate->IsContainer(record->itemID) && GetOpenFolderIcon() != nullptr)
        icon = GetOpenFolderIcon();
    if (icon != nullptr) {
        AcquireIconRef(icon);
        PlotIconInContext(icon, GetItemIconRect(record), kTransformNone, context, false);
        ReleaseIconRef(icon);
    }
    HIThemeSetTextFill(highlighted ? kThemeTextColorWhite : kThemeTextColorBlack, nullptr, context,
                       kHIThemeOrientationNormal);
    if (record->name != nullptr) {
        HIThemeTextInfo info = LabelInfo();
        HIRect text = GetItemTextRect(record);
        HIThemeDrawTextBox(record->name, &text, &info, context, kHIThemeOrientationNormal);
    }
    CGContextRestoreGState(context);
}

// --- The band of a mouse selection ------------------------------------------------
//
// Drawn by the view itself over its items, in view coordinates: there is no
// overlay window to draw it in on this desktop, and the view is redrawn as
// the band changes.

OSStatus IconView::CreateBandOverlay() {
    bandActive = true;
    bandRect = CGRect{};
    return noErr;
}

void IconView::DisposeBandOverlay() {
    bandActive = false;
    bandRect = CGRect{};
    Redraw();
}

void IconView::DrawBand(CGContextRef context) {
    if (!bandActive || bandRect.size.width <= 0 || bandRect.size.height <= 0)
        return;
    CGContextSaveGState(context);
    CGContextClipToRect(context, GetVisibleRect());
    CGContextSetShouldAntialias(context, false);
    CGContextSetRGBFillColor(context, 0, 0, 0, 0.11);
    CGContextFillRect(context, bandRect);
    CGContextSetGrayStrokeColor(context, 0.867, 1);
    CGContextSetLineWidth(context, 1);
    CGContextStrokeRect(context, bandRect);
    CGContextRestoreGState(context);
}

// --- Screen readers ------------------------------------------------------------------
//
// Each record is an element of the view's list, named by its name, with its
// selected state; the element lives as long as the record. Nothing is made
// for an element until a screen reader asks for it: a view of thousands of
// items told each one's name and role up front, and spent a fifth of
// showing them on it.

struct IconViewAccessibleSource {
    static UInt32 Count(void* refCon) { return UInt32(static_cast<IconView*>(refCon)->accessibleItems.size()); }
    static UInt64 IdentifierAt(void* refCon, UInt32 index) {
        const auto& items = static_cast<IconView*>(refCon)->accessibleItems;
        return index < items.size() ? items[index].first : 0;
    }
    static SInt32 IndexOf(void* refCon, UInt64 identifier) {
        const auto& items = static_cast<IconView*>(refCon)->accessibleItems;
        auto found = std::lower_bound(items.begin(), items.end(), identifier,
                                      [](const auto& item, UInt64 id) { return item.first < id; });
        if (found == items.end() || found->first != identifier || found->second == nullptr)
            return -1;
        return SInt32(found - items.begin());
    }
    static IconViewItem* Record(void* refCon, UInt64 identifier) {
        const SInt32 index = IndexOf(refCon, identifier);
        return index < 0 ? nullptr : static_cast<IconView*>(refCon)->accessibleItems[size_t(index)].second;
    }
    static CFStringRef CopyName(void* refCon, UInt64 identifier) {
        IconViewItem* record = Record(refCon, identifier);
        if (record == nullptr || record->name == nullptr)
            return nullptr;
        return CFStringRef(CFRetain(record->name));
    }
    static Boolean IsSelected(void* refCon, UInt64 identifier) {
        return IconViewItemIsSelected(Record(refCon, identifier));
    }
};

void IconView::UpdateAccessibleItems() {
    const UInt32 n = CountItems();
    std::vector<std::pair<UInt64, IconViewItem*>> alive;
    alive.reserve(n);
    for (UInt32 i = 1; i <= n; i++) {
        IconViewItem* record = RecordAt(i);
        alive.emplace_back(record->accessibleID, record);
    }
    std::sort(alive.begin(), alive.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    accessibleItems = std::move(alive);
    // Set again, so that what screen readers hold of elements that are gone
    // goes with them.
    const HIAccessiblePartsSource source{this,
                                         IconViewAccessibleSource::Count,
                                         IconViewAccessibleSource::IdentifierAt,
                                         IconViewAccessibleSource::IndexOf,
                                         IconViewAccessibleSource::CopyName,
                                         IconViewAccessibleSource::IsSelected};
    HIObjectSetAccessibilityPartsSource(reinterpret_cast<HIObjectRef>(view), &source);
}

void IconView::ForgetAccessibleItem(IconViewItem* record) {
    auto found = std::lower_bound(accessibleItems.begin(), accessibleItems.end(), record->accessibleID,
                                  [](const auto& item, UInt64 id) { return item.first < id; });
    if (found != accessibleItems.end() && found->first == record->accessibleID)
        found->second = nullptr;
}
