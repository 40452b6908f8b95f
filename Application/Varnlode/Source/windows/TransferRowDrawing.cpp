// How the list draws its rows: alternating backgrounds, the selection, the
// icon, the three lines of text, the progress bar and the row buttons, and
// empty stripes below the last row. Only rows and parts that meet the area
// being redrawn are looked at.
#include "windows/TransferProgressControl.h"

#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGPDFDocument.h"
#include "HIToolbox/Icons.h"
#include "core/MyCFBasics.h"
#include "model/ProtocolKinds.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"
#include "windows/TransferRowTexts.h"

#include <algorithm>

namespace {

constexpr float kStripeHeight = 68;

Boolean Meets(const HIRect& a, const HIRect& b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

void FillWithBrush(CGContextRef context, ThemeBrush brush, const HIRect& rect) {
    HIThemeSetFill(brush, nullptr, context, kHIThemeOrientationNormal);
    CGContextFillRect(context, rect);
}

ThemeBrush RowBrush(SInt32 row) {
    return row % 2 == 0 ? kThemeBrushListViewEvenRowBackground : kThemeBrushListViewOddRowBackground;
}

// One line of a row, flush left and top; a line longer than its part (a
// failure's reason in a narrow window) ends in an ellipsis, never cut off
// in the middle of a word (screen readers hear it whole).
void DrawLine(CGContextRef context, CFStringRef text, const HIRect& rect, ThemeFontID font, Boolean white,
              Boolean title, ThemeDrawState state) {
    if (text == nullptr)
        return;
    CGContextSaveGState(context);
    // On a selection of the active window the text is white; elsewhere it
    // is the list's text colour of the desktop's palette (black on a light
    // list, light on a dark one), the two small lines in a softer grey of it.
    if (white) {
        CGContextSetGrayFillColor(context, 1, 1);
    } else {
        HIThemeSetTextFill(kThemeTextColorListView, state, context);
        if (!title)
            CGContextSetAlpha(context, 0.6);
    }
    HIThemeTextInfo info{0,
                         state,
                         font,
                         kHIThemeTextHorizontalFlushLeft,
                         kHIThemeTextVerticalFlushTop,
                         2, // strongly vertical: one line, no wrapping
                         kHIThemeTextTruncationEnd,
                         1,
                         false};
    HIRect box = rect;
    HIThemeDrawTextBox(text, &box, &info, context, kHIThemeOrientationNormal);
    CGContextRestoreGState(context);
}

// The two numbers of a progress bar: small counts as they are, larger ones
// scaled to ten thousandths (a count past the total shows a full bar).
void ScaleProgressValue(SInt64 done, SInt64 total, SInt32& value, SInt32& maximum) {
    if (done <= 0x2800 && total <= 0x2800) {
        value = SInt32(done);
        maximum = SInt32(total);
        return;
    }
    maximum = 10000;
    if (done > total)
        value = 10001;
    else if (done == total)
        value = 10000;
    else
        value = SInt32(__int128(done) * 10000 / total);
}

} // namespace

IconRef TransferProgressControl::CopyRowIcon(TransferEntry* entry) {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    IconRef icon = nullptr;
    if (ParseURL(entry->url, protocol, action, host, path, user, password)) {
        if (IsNetDiskAction(action)) {
            icon = GetAppIconRef('Ndik');
        } else if (action == kActionUP) {
            icon = GetFileSpecIconRef(entry->localFile);
        } else if (ShouldListPath(protocol, path)) {
            icon = GetCachedIconRef('macs', 'fldr');
        } else {
            String255 kind;
            GetListingItemIconAndKind(protocol, icon, kind, path, 0);
        }
    }
    if (icon == nullptr)
        icon = GetGenericDocumentIconRef();
    return icon;
}

void TransferProgressControl::DrawProgressBar(CGContextRef context, const HIRect& rect, TransferEntry* entry,
                                              ThemeDrawState state) {
    SInt32 value = 0, maximum = 1;
    const Boolean determinate = !TransferEntryProgressIsIndeterminate(entry);
    SInt64 done = 0, total = -1;
    GetTransferEntryShownProgress(entry, done, total);
    if (GetTransferEntryResult(entry) == noErr)
        value = maximum = 1;
    else if (total > 0)
        ScaleProgressValue(done, total, value, maximum);
    else if (!determinate)
        value = maximum = -1;
    HIThemeTrackDrawInfo info{};
    info.kind = determinate ? kThemeProgressBarMedium : kThemeIndeterminateBarMedium;
    info.bounds = rect;
    info.min = 0;
    info.max = maximum;
    info.value = value;
    info.attributes = kThemeTrackHorizontal;
    info.enableState = state == kThemeStateActive && IsEnabled() ? kThemeTrackActive : kThemeTrackInactive;
    info.progress.phase = UInt8(GetTransferEntryPhase(entry));
    HIThemeDrawTrack(&info, nullptr, context, kHIThemeOrientationNormal);
}

void TransferProgressControl::DrawButton(CGContextRef context, SInt32 part, SInt32 row) {
    CGPDFDocumentRef image = GetTransferButtonImage(part - kTransferStopPart);
    CGPDFPageRef page = image != nullptr ? CGPDFDocumentGetPage(image, 1) : nullptr;
    if (page == nullptr)
        return;
    CGContextSaveGState(context);
    CGContextSetAlpha(context, pressedPart == part && trackedRow == row ? 0.7 : 0.4);
    DrawPDFPageInRect(context, GetPartRect(part, row), page);
    CGContextRestoreGState(context);
}

OSStatus TransferProgressControl::Draw(HIShapeRef shape, CGContextRef context) {
    HIRect update{};
    HIShapeGetBounds(shape, &update);
    CGContextSaveGState(context);
    CGContextClipToRect(context, update);
    const ThemeDrawState state = GetControlThemeState(view);
    const Boolean active = state == kThemeStateActive;
    const HIRect content = GetContentRect();

    // Only the rows the update area reaches.
    const SInt32 first = std::max<SInt32>(
        1, SInt32((update.origin.y - content.origin.y + scrollOffset) / kTransferRowHeight) + 1);
    Boolean previousSelected = false;
    for (SInt32 row = first; row <= CountRows(); ++row) {
        const HIRect rowRect = GetRowRect(row);
        if (rowRect.origin.y >= update.origin.y + update.size.height)
            break;
        if (!Meets(rowRect, update))
            continue;
        TransferEntry* entry = EntryAt(row);
        FillWithBrush(context, RowBrush(row), rowRect);
        const Boolean selected = IsTransferEntrySelected(entry);
        if (selected) {
            const ThemeBrush highlight =
                active ? kThemeBrushAlternatePrimaryHighlightColor : kThemeBrushSecondaryHighlightColor;
            if (!previousSelected) {
                FillWithBrush(context, highlight, rowRect);
            } else {
                HIRect line = rowRect;
                line.size.height = 1;
                FillWithBrush(context, kThemeBrushWhite, line);
                HIRect rest = rowRect;
                rest.origin.y += 1;
                rest.size.height -= 1;
                FillWithBrush(context, highlight, rest);
            }
        }
        previousSelected = selected;
        const Boolean white = selected && active;
        HIRect part = GetPartRect(kTransferIconPart, row);
        if (Meets(part, update)) {
            if (IconRef icon = CopyRowIcon(entry)) {
                PlotIconRefInContext(context, &part, kAlignNone, kTransformNone, nullptr,
                                     kPlotIconRefNormalFlags, icon);
                ReleaseIconRef(icon);
            }
        }
        part = GetPartRect(kTransferTitlePart, row);
        if (Meets(part, update)) {
            CFStringRef text = FormatTransferTitle(entry);
            DrawLine(context, text, part, kThemeSmallSystemFont, white, true, state);
            SafeCFRelease(text);
        }
        part = GetPartRect(kTransferStatusPart, row);
        if (Meets(part, update)) {
            CFStringRef text = FormatTransferStatus(entry);
            DrawLine(context, text, part, kThemeMiniSystemFont, white, false, state);
            SafeCFRelease(text);
        }
        part = GetPartRect(kTransferProgressBarPart, row);
        if (Meets(part, update))
            DrawProgressBar(context, part, entry, state);
        part = GetPartRect(kTransferProgressLinePart, row);
        if (Meets(part, update)) {
            CFStringRef text = FormatProgressLine(entry);
            DrawLine(context, text, part, kThemeMiniSystemFont, white, false, state);
            SafeCFRelease(text);
        }
        for (SInt32 button = kTransferStopPart; button <= kTransferRevealPart; ++button)
            if (IsPartShown(button, row) && Meets(GetPartRect(button, row), update))
                DrawButton(context, button, row);
    }

    // Empty stripes from the last row down to the bottom of the view (also
    // below rows scrolled further than the list's end by the keys).
    SInt32 number = CountRows() + 1;
    for (CGFloat y = content.origin.y - scrollOffset + GetTotalHeight();
         y <= content.origin.y + content.size.height; y += kStripeHeight, ++number) {
        const HIRect stripe{{content.origin.x, y}, {content.size.width, kStripeHeight}};
        if (y + kStripeHeight < update.origin.y)
            continue;
        if (y >= update.origin.y + update.size.height)
            break;
        FillWithBrush(context, RowBrush(number), stripe);
    }
    CGContextRestoreGState(context);
    return noErr;
}
