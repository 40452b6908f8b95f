/*
 * Draws the browser sidebar's tree of groups and bookmarks and turns clicks, keys, drags and drops
 * into changes of that tree or into opened bookmarks. The tree belongs to the bookmark model and
 * is read afresh for each operation; the view keeps just the selected row, the keyboard row, the
 * closed groups and the current drop position. GetRowRects gives the geometry that drawing, hit
 * testing and drop tracking share, and ShownRows gives the matching row order for keys, part codes
 * and accessibility. Rows are compared by record identity, so a row must stay the same object
 * while it is dragged or moved. Changes to PLACES post bookmark notices, which come back through
 * BookmarksChanged to drop references to a departing row and to refresh the view.
 */
#include "browser/SidebarBookmarksView.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGShading.h"
#include "HIToolbox/Events.h"
#include "browser/OpeningWindows.h"
#include "browser/SidebarModel.h"
#include "browser/SidebarView.h"
#include "browser/VarnlodeView.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/OpenBehaviour.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEventRecords.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyShapesAndSounds.h"
#include "toolkit/MyTheme.h"
#include "windows/BookmarkPasteboard.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <deque>
#include <functional>
#include <new>

namespace {

constexpr CGFloat kRowHeight = 20;
constexpr CGFloat kGroupGap = 4;
constexpr CGFloat kFirstIndent = 10;
constexpr CGFloat kIconSize = 16;
constexpr CGFloat kIconTextGap = 4;
constexpr CGFloat kRightMargin = 10;
constexpr CGFloat kEmptyOptimalSize = 200;
constexpr CGFloat kDropBandOffset = 18; // 2 points above the row's bottom
// With the offset of 18, the band covers the last 2 points of a 20-point row and reaches 3 points
// past it. A row at y 44 has its band from 62 to 67, while the row ends at 64.
constexpr CGFloat kDropBandHeight = 5;

struct RGB {
    CGFloat r, g, b;
};

// The list's colours in a light palette, and their counterparts in a dark
// one, where black titles on a pale blue-grey would glare.
struct Palette {
    RGB background, backgroundInactive, groupTitle, groupTitleInactive, leafTitle;
};
constexpr Palette kLightPalette = {
    {0.871, 0.894, 0.918}, {0.929, 0.929, 0.929}, {0.451, 0.510, 0.573}, {0.384, 0.384, 0.384}, {0, 0, 0}};
constexpr Palette kDarkPalette = {{0.176, 0.188, 0.204},
                                  {0.160, 0.160, 0.160},
                                  {0.600, 0.655, 0.718},
                                  {0.520, 0.520, 0.520},
                                  {0.902, 0.902, 0.902}};

// Asked again at each use, so a change between light and dark shows at the next redraw without any
// state to update.
const Palette& CurrentPalette() {
    return HIThemePaletteIsDark() ? kDarkPalette : kLightPalette;
}

// The size comes from the media box of the open triangle's first page, and 9 by 9 is used when the
// document, the page or a positive size is not to be had. It also sets the indent step in
// GetRowRects, so replacing the image shifts nested rows.
CGSize TriangleSize() {
    if (CGPDFDocumentRef document = GetCachedPDFDocument(kSidebarTriangleOpenImage))
        if (CGPDFPageRef page = CGPDFDocumentGetPage(document, 1)) {
            CGRect box = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
            if (box.size.width > 0 && box.size.height > 0)
                return box.size;
        }
    return CGSize{9, 9};
}

// Tells a group from a leaf. An empty children array still makes a group; only a missing array
// makes a leaf.
Boolean HasChildren(CFDictionaryRef row) {
    return BookmarkGetChildren(row) != nullptr;
}

CFArrayRef Children(CFDictionaryRef row) {
    return BookmarkGetChildren(row);
}

// The result is borrowed from the array, so a caller that changes the model while using the row
// must retain it first.
CFDictionaryRef ChildAt(CFArrayRef children, CFIndex i) {
    return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
}

// The row's plain URL (no code), empty without one.
String2502 PlainURL(CFDictionaryRef row) {
    String2502 url;
    if (CFStringRef plain = BookmarkCopyPlainURLString(row)) {
        CFStringToPascalString(plain, url);
        CFRelease(plain);
    }
    return url;
}

// The place function fills in the URL that the row's own URL is compared with. A row without a URL
// names no place.
Boolean RowNamesPlace(CFDictionaryRef row, void (*place)(SafeString&)) {
    String2502 rowURL, placeURL;
    if (!BookmarkGetURL(row, rowURL))
        return false;
    place(placeURL);
    return EqualURLs(rowURL, placeURL);
}

// Recognised by position and identity: it is the first top-level row, whatever its title or URL.
// Putting another row first in the sidebar root would move this role to it.
Boolean IsNewListingRow(CFDictionaryRef row) {
    CFArrayRef top = Children(GetSidebarRoot());
    return top != nullptr && CFArrayGetCount(top) > 0 && ChildAt(top, 0) == row;
}

// True only for a file URL that resolves to a folder. The spec is filled in as soon as the path
// resolves, so it may be set even when the answer is false because the path names a plain file.
Boolean IsLocalFolderRow(CFDictionaryRef row, FileSpec* spec = nullptr) {
    String2502 url = PlainURL(row);
    // The length test comes first to turn away rows with no URL or a short one; 7 is the length of
    // the prefix compared here.
    if (url.length < 7 || std::string(url.Str()).compare(0, 7, "file://") != 0)
        return false;
    FileSpec local;
    Boolean isFolder = false;
    String2502 path;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    if (!BookmarkParseURL(row, protocol, action, host, path, user, password) ||
        EncodedPathToFileSpec(path, local, isFolder) != noErr)
        return false;
    if (spec != nullptr)
        *spec = local;
    return isFolder;
}

// The order decides when a row fits more than one kind: named places first, then Bonjour services,
// volumes, local folders and last the general icon. The caller releases the result with
// SafeReleaseIconRef.
IconRef CopyRowIcon(CFDictionaryRef row) {
    struct Place {
        void (*url)(SafeString&);
        OSType type;
    };
    static const Place kPlaces[] = {{BookmarksPlaceURL, 'Bkmn'},   {BookmarksBarPlaceURL, 'Bbar'},
                                    {HistoryPlaceURL, 'Hist'},     {NetDisksPlaceURL, 'Ndik'},
                                    {AutoUploadsPlaceURL, 'Auto'}, {ScheduledBookmarksPlaceURL, 'Sche'},
                                    {BonjourPlaceURL, 'Rend'}};
    for (const Place& p : kPlaces)
        if (RowNamesPlace(row, p.url))
            return GetAppIconRef(p.type);
    if (BookmarkIsBonjourService(row))
        return GetAppIconRef('Rend');
    if (IsSidebarVolumeRow(row)) {
        // When the theme has no such icon, the row falls through to the tests below instead of
        // staying without one.
        IconRef icon = nullptr;
        if (GetIconRefFromThemeName("drive-removable-media", &icon) == noErr)
            return icon;
    }
    FileSpec spec;
    if (IsLocalFolderRow(row, &spec))
        return GetFileSpecIconRef(spec);
    return GetAppIconRef('Glob');
}

// Tokens of dragged PLACES rows: 4 bytes on the pasteboard stand for a
// record of this process. Only the identity is kept; a token is honoured
// only while its record is a child of PLACES.
struct ReferenceToken {
    UInt32 token;
    const void* record;
};
// A function-local static, so the list is shared by all sidebar views of the process and is built
// at first use.
std::deque<ReferenceToken>& Tokens() {
    static std::deque<ReferenceToken> tokens;
    return tokens;
}

// A row that already has a token keeps it, so dragging it repeatedly does not fill the list.
UInt32 TokenFor(CFDictionaryRef row) {
    for (const ReferenceToken& t : Tokens())
        if (t.record == row)
            return t.token;
    // Counting starts at 1 because GetSidebarReference takes 0 to mean that there is no token.
    static UInt32 next = 1;
    Tokens().push_back({next, row});
    // At most 64 tokens are kept and the oldest goes first. If 65 different rows have been
    // dragged, token 1 is forgotten and a pasteboard still carrying it no longer resolves.
    if (Tokens().size() > 64)
        Tokens().pop_front();
    return next++;
}

// The stored pointer is only compared with the present children of PLACES and never followed, so a
// token whose record has since been freed does no harm here. The row returned is the model's own
// child, not a new reference.
BookmarkRecord PlacesRowOfToken(UInt32 token) {
    CFArrayRef children = Children(GetPlacesGroup());
    if (children == nullptr)
        return nullptr;
    for (const ReferenceToken& t : Tokens())
        if (t.token == token)
            for (CFIndex i = 0; i < CFArrayGetCount(children); i++)
                if (ChildAt(children, i) == t.record)
                    return const_cast<BookmarkRecord>(ChildAt(children, i));
    return nullptr;
}

// Gives null both for a null drag and for a failed lookup, so callers need only one test.
PasteboardRef DragBoard(DragRef drag) {
    PasteboardRef board = nullptr;
    return drag != nullptr && GetDragPasteboard(drag, &board) == noErr ? board : nullptr;
}

// Searches the direct children of PLACES by pointer, not by content; -1 means the row is not
// there. A bookmark with the same URL but another record does not count.
CFIndex IndexInPlaces(CFDictionaryRef row) {
    CFArrayRef children = Children(GetPlacesGroup());
    if (children != nullptr)
        for (CFIndex i = 0; i < CFArrayGetCount(children); i++)
            if (ChildAt(children, i) == row)
                return i;
    return -1;
}

// The position is clamped, so a stale one cannot run past the end: position 10 with 3 children
// inserts at 3. The notice is posted after the insertion, when observers can already find the row.
void InsertIntoPlaces(CFIndex position, CFDictionaryRef row) {
    BookmarkRecord places = GetPlacesGroup();
    CFArrayRef children = Children(places);
    CFIndex count = children != nullptr ? CFArrayGetCount(children) : 0;
    BookmarkInsertChild(places, std::clamp<CFIndex>(position, 0, count), row);
    PostBookmarkWasAdded(places, row);
}

// Does nothing for a row outside PLACES. The first notice goes out while the row is still in the
// tree, so that views can let go of it, and the second once it is gone.
void RemoveFromPlaces(CFDictionaryRef row) {
    CFIndex i = IndexInPlaces(row);
    if (i < 0)
        return;
    BookmarkRecord places = GetPlacesGroup();
    // Removing the row may drop the model's last reference, yet the notice after the removal still
    // names it.
    CFRetain(row);
    PostBookmarkWillBeDeleted(places, row);
    // By position: two rows may be equal in content but not in identity.
    BookmarkRemoveChildAtIndex(places, i);
    PostBookmarkWasDeleted(places, row);
    CFRelease(row);
}

// What a row shows: its title, or its URL when the title is empty (a row
// nobody could tell from its neighbours otherwise).
CFStringRef CopyRowTitle(CFDictionaryRef row) {
    // The title is owned here in spite of the getter's name: it is released when the URL replaces
    // it, and otherwise the caller releases it. A null title stays null and does not fall back to
    // the URL.
    CFStringRef title = BookmarkGetTitle(row);
    if (title != nullptr && CFStringGetLength(title) == 0)
        if (CFStringRef url = BookmarkCopyPlainURLString(row)) {
            CFRelease(title);
            title = url;
        }
    return title;
}

// Two missing strings do not count as equal; otherwise rows lacking a domain and a service type
// would match on title alone.
Boolean StringsPresentAndEqual(CFStringRef a, CFStringRef b) {
    return a != nullptr && b != nullptr && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

// When both sides have a URL, the URLs alone decide and titles are ignored. Otherwise title,
// domain and service type must all be present and equal, which lets a service without a URL be
// found.
Boolean RowMatches(CFDictionaryRef row, CFDictionaryRef bookmark) {
    String2502 a, b;
    if (BookmarkGetURL(row, a) && BookmarkGetURL(bookmark, b))
        return EqualURLs(a, b);
    CFStringRef t1 = BookmarkGetTitle(row), t2 = BookmarkGetTitle(bookmark);
    CFStringRef d1 = BookmarkCopyDomain(row), d2 = BookmarkCopyDomain(bookmark);
    CFStringRef s1 = BookmarkCopyServiceType(row), s2 = BookmarkCopyServiceType(bookmark);
    Boolean same =
        StringsPresentAndEqual(t1, t2) && StringsPresentAndEqual(d1, d2) && StringsPresentAndEqual(s1, s2);
    // All six strings are owned here, and any of them may be null.
    for (CFStringRef s : {t1, t2, d1, d2, s1, s2})
        SafeCFRelease(s);
    return same;
}

void SetRGBFill(CGContextRef context, const RGB& c) {
    CGContextSetRGBFillColor(context, c.r, c.g, c.b, 1);
}

// Shared by measuring, drawing and the drag image, so that the width found by GetRowWidth is for
// the same font that is drawn. Titles stay on one line and are cut at the end.
HIThemeTextInfo TextInfo(Boolean group) {
    return HIThemeTextInfo{0,
                           kThemeStateActive,
                           group ? ThemeFontID(kThemeSmallEmphasizedSystemFont)
                                 : ThemeFontID(kThemeSmallSystemFont),
                           kHIThemeTextHorizontalFlushLeft,
                           kHIThemeTextVerticalFlushCenter,
                           group ? 4u : 0u,
                           kHIThemeTextTruncationEnd,
                           1,
                           false};
}

// Builds the path without stroking it. The line runs along the bottom of the text rectangle, and
// the 6-point circle is centred on that line with its right edge at the icon's left edge.
void AddInsertionMarker(CGContextRef context, const CGRect& icon, const CGRect& text) {
    CGFloat b = text.origin.y + text.size.height;
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, icon.origin.x, b);
    CGContextAddLineToPoint(context, text.origin.x + text.size.width, b);
    CGContextAddEllipseInRect(context, CGRect{{icon.origin.x - 6, b - 3}, {6, 6}});
}

void DrawInsertionMarker(CGContextRef context, const CGRect& icon, const CGRect& text) {
    AddInsertionMarker(context, icon, text);
    CGContextSetLineWidth(context, 4);
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
    CGContextStrokePath(context);
    // Stroking consumes the path, so it is built again for the second pass. The 2-point coloured
    // line over the 4-point white one leaves 1 point of white on each side, which keeps the marker
    // visible over any row.
    AddInsertionMarker(context, icon, text);
    CGContextSetLineWidth(context, 2);
    if (IsGraphiteAppearance())
        CGContextSetRGBStrokeColor(context, 0.471, 0.506, 0.561, 1);
    else
        CGContextSetRGBStrokeColor(context, 0.349, 0.424, 0.855, 1);
    CGContextStrokePath(context);
}

// Leaves a closed path for the caller to fill or stroke. Only the corners are added explicitly;
// CGContextAddArc joins each arc to the current point with a straight line, which makes the sides.
// The radius must not exceed half the shorter side.
void AddRoundedRect(CGContextRef context, const CGRect& r, CGFloat radius) {
    const CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, x0 + radius, y0);
    CGContextAddArc(context, x1 - radius, y0 + radius, radius, -M_PI / 2, 0, 0);
    CGContextAddArc(context, x1 - radius, y1 - radius, radius, 0, M_PI / 2, 0);
    CGContextAddArc(context, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI, 0);
    CGContextAddArc(context, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2, 0);
    CGContextClosePath(context);
}

// An unselected row gets a filled frame. A selected row gets just a white outline, inset one point
// more, so that the selection drawn beneath it stays visible. For a 20-point row the frame is 18
// or 16 points high.
void DrawDropFrame(CGContextRef context, const CGRect& row, Boolean selected) {
    CGRect r = CGRectInset(row, 2, selected ? 2 : 1);
    CGContextSetLineWidth(context, 2);
    if (!selected) {
        AddRoundedRect(context, r, 4);
        if (IsGraphiteAppearance())
            CGContextSetRGBFillColor(context, 0.863, 0.875, 0.890, 1);
        else
            CGContextSetRGBFillColor(context, 0.824, 0.871, 0.957, 1);
        CGContextFillPath(context);
    }
    // Filling has consumed the path in the unselected case, so the outline needs a new one.
    AddRoundedRect(context, r, 4);
    if (selected)
        CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
    else if (IsGraphiteAppearance())
        CGContextSetRGBStrokeColor(context, 0.471, 0.506, 0.561, 1);
    else
        CGContextSetRGBStrokeColor(context, 0.349, 0.424, 0.855, 1);
    CGContextStrokePath(context);
}

// Paints a 1-point line along the top and a vertical pair of colours shaded over the rest, 19
// points of a 20-point row. Both the appearance and the window's active state choose the colours.
void DrawSelection(CGContextRef context, const CGRect& r, Boolean active) {
    const Boolean graphite = IsGraphiteAppearance();
    RGB line = !active    ? RGB{0.659, 0.659, 0.659}
               : graphite ? RGB{0.655, 0.698, 0.741}
                          : RGB{0.643, 0.690, 0.796};
    RGB top, bottom;
    if (graphite) {
        top = active ? RGB{0.725, 0.765, 0.812} : RGB{0.757, 0.757, 0.757};
        bottom = active ? RGB{0.573, 0.624, 0.686} : RGB{0.608, 0.608, 0.608};
    } else {
        top = active ? RGB{0.702, 0.745, 0.847} : RGB{0.761, 0.761, 0.761};
        bottom = active ? RGB{0.518, 0.584, 0.722} : RGB{0.612, 0.612, 0.612};
    }
    CGContextSaveGState(context);
    CGContextSetLineWidth(context, 1);
    CGContextSetRGBStrokeColor(context, line.r, line.g, line.b, 1);
    CGContextBeginPath(context);
    // A 1-point line is centred on its path, so the half point makes it fill exactly the first
    // point of the row instead of straddling the edge.
    CGContextMoveToPoint(context, r.origin.x, r.origin.y + 0.5);
    CGContextAddLineToPoint(context, r.origin.x + r.size.width, r.origin.y + 0.5);
    CGContextStrokePath(context);
    CGRect fill{{r.origin.x, r.origin.y + 1}, {r.size.width, r.size.height - 1}};
    CGColorRef start = CreateRGBColor(top.r, top.g, top.b, 1),
               end = CreateRGBColor(bottom.r, bottom.g, bottom.b, 1);
    if (CGShadingRef shading = CreateGradientFunction(start, end, fill)) {
        // The clip confines the shading to the row; the restored graphics state at the end removes
        // it again before the icon and title are drawn.
        CGContextClipToRect(context, fill);
        CGContextDrawShading(context, shading);
        CGShadingRelease(shading);
    }
    if (start != nullptr)
        CGColorRelease(start);
    if (end != nullptr)
        CGColorRelease(end);
    CGContextRestoreGState(context);
}

} // namespace

// ---- Hooks

OSStatus ConstructSidebarBookmarksView(MyHIViewBase*& object) {
    // The nothrow form returns null when memory runs out, which becomes an error code here instead
    // of an exception crossing into the caller.
    object = new (std::nothrow) VLSidebarBookmarksView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The order matters: the fields are cleared before the base class can call back into the view, and
// the list of closed groups must exist before the saved group states are applied.
OSStatus VLSidebarBookmarksView::Initialize(HIViewRef theView, EventRef event) {
    dropTarget = nullptr;
    dropIndex = -1;
    selected = nullptr;
    closedGroups = nullptr;
    keyboardRow = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // Without this registration the key events would not be delivered to HandleEvent.
    static const EventTypeSpec kKeys[] = {{kEventClassKeyboard, kEventRawKeyDown},
                                          {kEventClassKeyboard, kEventRawKeyRepeat}};
    AddEventTypes(std::size(kKeys), kKeys);
    SetDragTrackingEnabled();
    // The view registers itself as the observer, which is the pointer
    // SidebarBookmarkNoticeCallback casts back. Only notices posted for PLACES or the shared group
    // are asked for.
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        for (BookmarkRecord group : {GetPlacesGroup(), GetSharedGroup()})
            if (group != nullptr)
                for (CFStringRef name :
                     {kVLBookmarkDidChangeNotification, kVLBookmarkWasAddedNotification,
                      kVLBookmarkWillBeDeletedNotification, kVLBookmarkWasDeletedNotification})
                    CFNotificationCenterAddObserver(center, this, SidebarBookmarkNoticeCallback, name, group,
                                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    // The array retains the groups put into it and compares them with CFEqual. SetGroupOpen
    // returns at once while it is null, so creating it later would lose the saved states.
    closedGroups = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (CFArrayRef top = Children(GetSidebarRoot()))
        for (CFIndex i = 0; i < CFArrayGetCount(top); i++)
            if (HasChildren(ChildAt(top, i)))
                SetGroupOpen(ChildAt(top, i), IsSidebarGroupOpenPref(ChildAt(top, i)));
    auto object = reinterpret_cast<HIObjectRef>(theView);
    // Identifier 0 stands for the view itself; the rows take the identifiers from 1 up in
    // UpdateAccessibleRows.
    HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXRole"), CFSTR("AXOutline"));
    CFStringRef name =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Sidebar"), CFSTR("Sidebar"), nullptr);
    HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXTitle"),
                                               name != nullptr ? name : CFSTR("Sidebar"));
    SafeCFRelease(name);
    UpdateAccessibleRows();
    return noErr;
}

// Observers go first, so that no notice reaches the view once its references are released. The
// pointers are set to null so that a later call finds nothing to release twice.
void VLSidebarBookmarksView::Destroy() {
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        CFNotificationCenterRemoveEveryObserver(center, this);
    SafeCFRelease(closedGroups);
    closedGroups = nullptr;
    SafeCFRelease(selected);
    selected = nullptr;
    SafeCFRelease(keyboardRow);
    keyboardRow = nullptr;
    MyHIView::Destroy();
}

OSStatus VLSidebarBookmarksView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassKeyboard &&
        (GetEventKind(event) == kEventRawKeyDown || GetEventKind(event) == kEventRawKeyRepeat)) {
        char typed[8] = {};
        ByteCount size = 0;
        UInt32 modifiers = 0;
        GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                          &modifiers);
        // Only a key that gives exactly one byte is offered to HandleKey. Longer input, a failed
        // read and keys that HandleKey declines go on to the base class.
        if (GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, sizeof typed, &size,
                              typed) == noErr &&
            size == 1 && HandleKey(UInt8(typed[0]), modifiers))
            return noErr;
    }
    return MyHIView::HandleEvent(call, event);
}

OSStatus VLSidebarBookmarksView::SetFocusPart(Boolean, ControlPartCode current, ControlPartCode requested,
                                              ControlPartCode& newPart) {
    // Tab reaches the list on every desktop, not only under full keyboard
    // access.
    newPart = OnePartFocus(true, current, requested);
    // On gaining focus without a keyboard row, the list starts from the selected row if it is
    // shown, else from the first row. A selection hidden in a closed group is passed over, since
    // the focus ring could not be seen there.
    if (newPart != 0 && keyboardRow == nullptr) {
        std::vector<CFDictionaryRef> rows = ShownRows();
        CFDictionaryRef first = selected;
        if (first == nullptr || std::find(rows.begin(), rows.end(), first) == rows.end())
            first = rows.empty() ? nullptr : rows.front();
        SetKeyboardRow(first);
    }
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus VLSidebarBookmarksView::BoundsChanged(UInt32, HIRect&, HIRect&) {
    UpdateScrollInfo();
    return noErr;
}

// Height counts 20 points for each row of the tree, whether its group is open or closed: two
// groups of three rows each give 8 rows and 160 points. The width is that of the widest row, and
// an empty tree gets 200 by 200.
OSStatus VLSidebarBookmarksView::GetOptimalBounds(HISize& size) {
    CGFloat width = 0, height = 0;
    std::function<void(CFDictionaryRef)> walk = [&](CFDictionaryRef folder) {
        CFArrayRef children = Children(folder);
        if (children == nullptr)
            return;
        height += kRowHeight * CFArrayGetCount(children);
        for (CFIndex i = 0; i < CFArrayGetCount(children); i++) {
            width = std::max(width, CGFloat(GetRowWidth(ChildAt(children, i))));
            walk(ChildAt(children, i));
        }
    };
    walk(GetSidebarRoot());
    size.width = width > 0 ? width : kEmptyOptimalSize;
    size.height = height > 0 ? height : kEmptyOptimalSize;
    return noErr;
}

// ---- Layout

OSStatus VLSidebarBookmarksView::GetPartRegion(ControlPartCode part, RgnHandle region) {
    std::vector<CFDictionaryRef> rows = ShownRows();
    // Part codes start at 1 and follow the order of ShownRows, so part 3 is the third row on
    // screen. Anything outside that range is left unhandled.
    if (part < 1 || size_t(part) > rows.size())
        return eventNotHandledErr;
    CGRect r, icon, text, band;
    GetRowRects(rows[size_t(part) - 1], r, icon, text, band);
    SetRegionToCGRect(region, r);
    return noErr;
}

// Walks the open part of the tree from the top, adding up heights until it meets the target. If
// the target is hidden or not in the tree, all four rectangles stay empty, and since an empty
// rectangle contains no point, hit tests simply fail. The walk must visit rows in the same order
// as ShownRows.
void VLSidebarBookmarksView::GetRowRects(CFDictionaryRef target, CGRect& rowRect, CGRect& iconRect,
                                         CGRect& textRect, CGRect& dropBand) {
    rowRect = iconRect = textRect = dropBand = CGRect{};
    HIRect bounds{};
    GetBounds(bounds);
    const CGSize triangle = TriangleSize();
    CGFloat y = 0;
    std::function<Boolean(CFDictionaryRef, int)> visit = [&](CFDictionaryRef row, int depth) -> Boolean {
        // Each group has the gap above it. With a single leaf first, a group after it starts at 20
        // + 4 = 24, and its first child, if a leaf, at 44.
        if (HasChildren(row))
            y += kGroupGap;
        if (row == target) {
            rowRect = CGRect{{bounds.origin.x, y}, {bounds.size.width, kRowHeight}};
            dropBand = CGRect{{bounds.origin.x, y + kDropBandOffset}, {bounds.size.width, kDropBandHeight}};
            CGSize iconSize = BookmarkIsFolder(row) ? triangle : CGSize{kIconSize, kIconSize};
            // With a 9-point triangle, each level indents by 13 points: a leaf at depth 1 has its
            // icon at 10 + 13 = 23. The y of 0 is a placeholder until the icon is centred in the
            // row.
            iconRect = CGRect{{bounds.origin.x + kFirstIndent + depth * (triangle.width + 4), 0}, iconSize};
            iconRect = CenterRectVertically(rowRect, iconRect);
            // Centring an odd height in a 20-point row can give a half point, which would blur the
            // icon.
            iconRect.origin.y = std::round(iconRect.origin.y);
            // The text takes what is left of the row. In a row 200 wide from x 0, with a 16-point
            // icon at 23, it starts at 43 and is 200 - 39 - 4 - 10 = 147 wide.
            textRect =
                CGRect{{iconRect.origin.x + iconRect.size.width + kIconTextGap, y},
                       {rowRect.size.width - ((iconRect.origin.x - rowRect.origin.x) + iconRect.size.width) -
                            kIconTextGap - kRightMargin,
                        kRowHeight}};
            return true;
        }
        // Reached only when the row is not the target: its height is passed over, and then its
        // children are searched if the group is open.
        y += kRowHeight;
        if (HasChildren(row) && IsGroupOpen(row)) {
            CFArrayRef children = Children(row);
            for (CFIndex i = 0; i < CFArrayGetCount(children); i++)
                if (visit(ChildAt(children, i), depth + 1))
                    return true;
        }
        return false;
    };
    if (CFArrayRef top = Children(GetSidebarRoot()))
        for (CFIndex i = 0; i < CFArrayGetCount(top); i++)
            if (visit(ChildAt(top, i), 0))
                return;
}

// The width at which the title is not cut, including 4 points on each side of it and the right
// margin. A top-level leaf whose title measures 60 needs 10 + 16 + 4 + 60 + 4 + 10 = 104. A row
// with no title, or one that cannot be measured, gives 0.
float VLSidebarBookmarksView::GetRowWidth(CFDictionaryRef row) {
    CGRect r, icon, text, band;
    GetRowRects(row, r, icon, text, band);
    CFStringRef title = CopyRowTitle(row);
    if (title == nullptr)
        return 0;
    HIThemeTextInfo info = TextInfo(HasChildren(row));
    CGFloat width = 0;
    OSStatus err = HIThemeGetTextDimensions(title, 0, &info, &width, nullptr, nullptr);
    CFRelease(title);
    if (err != noErr)
        return 0;
    return float((icon.origin.x - r.origin.x) + icon.size.width + 4 + width + 4 + kRightMargin);
}

// Lists rows from top to bottom, leaving out the contents of closed groups. The pointers are
// borrowed, so the list must be taken again after the model or a group's state changes.
std::vector<CFDictionaryRef> VLSidebarBookmarksView::ShownRows() {
    std::vector<CFDictionaryRef> rows;
    std::function<void(CFDictionaryRef)> walk = [&](CFDictionaryRef folder) {
        CFArrayRef children = Children(folder);
        if (children == nullptr)
            return;
        for (CFIndex i = 0; i < CFArrayGetCount(children); i++) {
            CFDictionaryRef row = ChildAt(children, i);
            rows.push_back(row);
            if (HasChildren(row) && IsGroupOpen(row))
                walk(row);
        }
    };
    walk(GetSidebarRoot());
    return rows;
}

// ---- Drawing

OSStatus VLSidebarBookmarksView::Draw(HIShapeRef, CGContextRef context) {
    HIRect bounds{};
    GetBounds(bounds);
    const Palette& palette = CurrentPalette();
    CGContextSaveGState(context);
    SetRGBFill(context, IsActive() ? palette.background : palette.backgroundInactive);
    CGContextFillRect(context, bounds);
    CGContextRestoreGState(context);
    if (CFArrayRef top = Children(GetSidebarRoot()))
        for (CFIndex i = 0; i < CFArrayGetCount(top); i++)
            DrawRow(context, GetSidebarRoot(), ChildAt(top, i), i);
    return noErr;
}

// Paints one row and then, if it is an open group, its children. The parent and index are passed
// along because an insertion position is kept as a parent and a number, not as a row.
void VLSidebarBookmarksView::DrawRow(CGContextRef context, CFDictionaryRef parent, CFDictionaryRef row,
                                     CFIndex index) {
    CGContextSaveGState(context);
    const Boolean group = HasChildren(row);
    const Boolean isSelected = row == selected;
    const Palette& palette = CurrentPalette();
    CGRect r, icon, text, band;
    GetRowRects(row, r, icon, text, band);
    if (isSelected && !group)
        DrawSelection(context, r, IsActive());
    // A drop index counts the rows above the gap, so index 2 draws the marker under row 1. Index
    // -1 gives -2 and index 0 gives -1, which match no row.
    if (dropTarget == parent && dropIndex - 1 == index)
        DrawInsertionMarker(context, icon, text);
    if (dropTarget == row) {
        if (row == GetPlacesGroup()) {
            // A drop at the front has no preceding child to carry the marker, so it goes under the
            // PLACES heading itself. The value -1 looks the same because DragReceive also inserts
            // at 0 for it.
            if (dropIndex == -1 || dropIndex == 0)
                DrawInsertionMarker(context, icon, text);
        } else {
            DrawDropFrame(context, r, isSelected);
        }
    }
    if (!group) {
        if (IconRef iconRef = CopyRowIcon(row)) {
            PlotIconInContext(iconRef, icon, kTransformNone, context, false);
            SafeReleaseIconRef(iconRef);
        }
    } else if (CGPDFDocumentRef document = GetCachedPDFDocument(
                   IsGroupOpen(row) ? kSidebarTriangleOpenImage : kSidebarTriangleClosedImage)) {
        if (CGPDFPageRef page = CGPDFDocumentGetPage(document, 1))
            DrawPDFPageInRect(context, icon, page);
    }
    if (CFStringRef title = CopyRowTitle(row)) {
        HIThemeTextInfo info = TextInfo(group);
        if (isSelected && !group) {
            // Selected titles are drawn twice: grey half a point lower and then white, which lifts
            // them from the shaded background.
            CGRect shadow = text;
            shadow.origin.y += 0.5;
            CGContextSetGrayFillColor(context, 0.5, 1);
            HIThemeDrawTextBox(title, &shadow, &info, context, kHIThemeOrientationNormal);
            CGContextSetGrayFillColor(context, 1, 1);
        } else if (group) {
            SetRGBFill(context, IsActive() ? palette.groupTitle : palette.groupTitleInactive);
        } else {
            SetRGBFill(context, palette.leafTitle);
        }
        HIThemeDrawTextBox(title, &text, &info, context, kHIThemeOrientationNormal);
        CFRelease(title);
    }
    if (row == keyboardRow && HasFocus()) {
        HIRect focus = CGRectInset(r, 1, 1);
        HIThemeDrawFocusRect(&focus, true, context, kHIThemeOrientationNormal);
    }
    // The state is restored before the children are drawn, so each row starts from a clean colour
    // and line width and saved states do not pile up with depth.
    CGContextRestoreGState(context);
    if (group && IsGroupOpen(row)) {
        CFArrayRef children = Children(row);
        for (CFIndex i = 0; i < CFArrayGetCount(children); i++)
            DrawRow(context, row, ChildAt(children, i), i);
    }
}

// ---- Groups, selection, scrolling

Boolean VLSidebarBookmarksView::IsGroupOpen(CFDictionaryRef group) {
    return closedGroups == nullptr ||
           !CFArrayContainsValue(closedGroups, CFRangeMake(0, CFArrayGetCount(closedGroups)), group);
}

// Repeating the present state changes nothing in the list, though the preference is written again.
// It neither redraws nor updates the scrolling; callers do that with SetNeedsDisplay and
// UpdateScrollInfo.
void VLSidebarBookmarksView::SetGroupOpen(CFDictionaryRef group, Boolean open) {
    if (closedGroups == nullptr || group == nullptr)
        return;
    CFIndex at =
        CFArrayGetFirstIndexOfValue(closedGroups, CFRangeMake(0, CFArrayGetCount(closedGroups)), group);
    if (!open && at < 0)
        CFArrayAppendValue(closedGroups, group);
    else if (open && at >= 0)
        CFArrayRemoveValueAtIndex(closedGroups, at);
    SetSidebarGroupOpenPref(group, open);
    // The keyboard row does not stay hidden inside a closed group.
    if (!open && keyboardRow != nullptr) {
        // The rows are taken after the list has changed, so a keyboard row inside the closed group
        // is now missing and the focus moves to the group.
        std::vector<CFDictionaryRef> rows = ShownRows();
        if (std::find(rows.begin(), rows.end(), keyboardRow) == rows.end())
            SetKeyboardRow(group);
    }
    UpdateAccessibleRows();
}

// The result is still owned by the view and is valid only until the selection changes; a caller
// that keeps it must retain it.
BookmarkRecord VLSidebarBookmarksView::GetSelectedBookmark() {
    return selected;
}

// The new record is retained before the old one is released, so setting the record that is already
// selected cannot free it in between. Null clears the selection. Redrawing is left to the caller.
void VLSidebarBookmarksView::SetSelectedBookmark(BookmarkRecord record) {
    if (record != nullptr)
        CFRetain(record);
    SafeCFRelease(selected);
    selected = record;
    UpdateAccessibleRows();
}

void VLSidebarBookmarksView::UpdateScrollInfo() {
    // The sidebar object is looked up two levels above this view, so an extra container between
    // them would stop the layout from being updated.
    if (VLSidebarView* host = GetSidebarObject(HIViewGetSuperview(GetSuperview())))
        host->LayoutList();
}

// Selects the first row, in depth-first order, that matches the pane's bookmark, looking into
// closed groups too. No match clears the selection, while a pane without a bookmark leaves it as
// it was.
void VLSidebarBookmarksView::ShowPaneBookmark(VarnlodeView* pane) {
    BookmarkRecord bookmark = pane != nullptr ? pane->CopyPaneBookmark() : nullptr;
    if (bookmark == nullptr)
        return;
    BookmarkRecord found = nullptr;
    std::function<Boolean(CFDictionaryRef)> visit = [&](CFDictionaryRef row) -> Boolean {
        if (RowMatches(row, bookmark)) {
            found = const_cast<BookmarkRecord>(row);
            return true;
        }
        if (CFArrayRef children = Children(row))
            for (CFIndex i = 0; i < CFArrayGetCount(children); i++)
                if (visit(ChildAt(children, i)))
                    return true;
        return false;
    };
    if (GetSidebarRoot() != nullptr)
        visit(GetSidebarRoot());
    SetSelectedBookmark(found);
    SetNeedsDisplay(true);
    // The copy belongs to this method. The selection holds the tree's own row and does not depend
    // on it.
    CFRelease(bookmark);
}

void VLSidebarBookmarksView::BookmarksChanged(CFStringRef name, const void*, CFDictionaryRef userInfo) {
    CFTypeRef record =
        userInfo != nullptr ? CFDictionaryGetValue(userInfo, kVLBookmarkNotificationBookmarkKey) : nullptr;
    // Only the notice before a deletion carries a row that must be let go of, while the pointer is
    // still good. The other notices just refresh the display.
    if (name != nullptr &&
        CFStringCompare(name, kVLBookmarkWillBeDeletedNotification, 0) == kCFCompareEqualTo) {
        if (record != nullptr && record == selected)
            SetSelectedBookmark(nullptr);
        if (record != nullptr && record == keyboardRow)
            SetKeyboardRow(nullptr);
        // A row that goes can no longer be the drop target.
        if (record != nullptr && record == dropTarget) {
            dropTarget = nullptr;
            dropIndex = -1;
        }
    }
    // Done for every notice. Before a deletion the row is still in the tree and is listed once
    // more; the notice after the deletion then brings the list up to date.
    UpdateAccessibleRows();
    SetNeedsDisplay(true);
    UpdateScrollInfo();
}

void SidebarBookmarkNoticeCallback(CFNotificationCenterRef, void* observer, CFStringRef name,
                                   const void* object, CFDictionaryRef userInfo) {
    if (observer != nullptr)
        static_cast<VLSidebarBookmarksView*>(observer)->BookmarksChanged(name, object, userInfo);
}

// ---- Clicks and keys

OSStatus VLSidebarBookmarksView::Click(HIPoint point, UInt32, UInt16, UInt32 clickCount) {
    // A list the user clicks takes the keys, as the desktop's lists do.
    if (!HasFocus() && GetWindow() != nullptr)
        SetKeyboardFocus(GetWindow(), GetView(), kControlButtonPart);
    if (CFArrayRef top = Children(GetSidebarRoot()))
        for (CFIndex i = 0; i < CFArrayGetCount(top); i++)
            if (ClickRow(GetSidebarRoot(), ChildAt(top, i), point, clickCount) != 0) {
                SetNeedsDisplay(true);
                break;
            }
    return noErr;
}

// Returns 1 when this row or one below it took the click, and 0 otherwise.
SInt32 VLSidebarBookmarksView::ClickRow(CFDictionaryRef parent, CFDictionaryRef row, HIPoint point,
                                        UInt32 clickCount) {
    CGRect r, icon, text, band;
    GetRowRects(row, r, icon, text, band);
    const Boolean group = HasChildren(row);
    // A group's rectangle covers only its own heading, so a point outside it may still hit one of
    // its children. They are tried only while the group is open.
    if (!CGRectContainsPoint(r, point)) {
        if (!group || !IsGroupOpen(row))
            return 0;
        CFArrayRef children = Children(row);
        for (CFIndex i = 0; i < CFArrayGetCount(children); i++)
            if (SInt32 answer = ClickRow(row, ChildAt(children, i), point, clickCount))
                return answer;
        return 0;
    }
    SetKeyboardRow(row);
    if (group) {
        // On a heading, only the triangle opens or closes the group; elsewhere the click just
        // moves the keyboard row.
        if (!CGRectContainsPoint(icon, point))
            return 1;
        HIPoint mouse = point;
        MouseTrackingResult result = kMouseTrackingMouseDragged;
        // The triangle acts like a button: tracking goes on while the mouse is dragged, and the
        // group toggles only if the mouse is let go inside it. A cancelled track or a vanished
        // window ends it without a change.
        while (result == kMouseTrackingMouseDragged) {
            result = TrackMouseLocation(mouse);
            if (result == kMouseTrackingUserCancelled || GetWindow() == nullptr)
                return 1;
        }
        if (CGRectContainsPoint(icon, mouse)) {
            SetGroupOpen(row, !IsGroupOpen(row));
            UpdateScrollInfo();
        }
        return 1;
    }
    // Only direct children of PLACES can be dragged. The tracking has to come before the row is
    // opened, because until the mouse moves or is released the press could be either.
    if (parent == GetPlacesGroup()) {
        HIPoint mouse = point;
        if (TrackMouseLocation(mouse) == kMouseTrackingMouseDragged) {
            DragPlacesRow(row, point);
            return 1;
        }
    }
    // Clicking the row already selected does not open it again. The keyboard does not make this
    // exception, as HandleKey calls OpenRow directly.
    if (row != selected)
        OpenRow(row);
    return 1;
}

// Null and groups are ignored. The first row opens a new listing, local folders open as listings
// of their URL, and everything else goes to the hook if one is installed.
void VLSidebarBookmarksView::OpenRow(CFDictionaryRef row) {
    if (row == nullptr || HasChildren(row))
        return;
    if (IsNewListingRow(row)) {
        OpenNewListingView(false, false, true, nullptr);
        return;
    }
    if (IsLocalFolderRow(row)) {
        String2502 url;
        if (BookmarkGetURL(row, url))
            OpenListingOfURL(url, false, false, true, nullptr);
        return;
    }
    if (OpenBookmarkHook == nullptr)
        return;
    // The hook may change the model (a row that goes while it opens):
    // the row is held for the call.
    BookmarkRecord held = const_cast<BookmarkRecord>(row);
    CFRetain(held);
    OpenBookmarkHook(held, false, false, true, nullptr);
    CFRelease(held);
}

// Tells whether the row was in PLACES and has been removed. As the test only compares pointers, a
// row that has already left is not touched.
Boolean VLSidebarBookmarksView::RemovePlacesRow(CFDictionaryRef row) {
    if (row == nullptr || IndexInPlaces(row) < 0)
        return false;
    RemoveFromPlaces(row);
    return true;
}

// Holds a reference to the row, which BookmarksChanged gives up when the row is about to be
// deleted. Setting the same row again costs no redraw.
void VLSidebarBookmarksView::SetKeyboardRow(CFDictionaryRef row) {
    if (row == keyboardRow)
        return;
    if (row != nullptr)
        CFRetain(row);
    SafeCFRelease(keyboardRow);
    keyboardRow = row;
    SetNeedsDisplay(true);
}

// Returns false for keys it does not use, which lets HandleEvent pass them on. A keyboard row that
// is null or hidden counts as none: up then starts at the last row and down at the first.
Boolean VLSidebarBookmarksView::HandleKey(UInt8 key, UInt32) {
    std::vector<CFDictionaryRef> rows = ShownRows();
    if (rows.empty())
        return false;
    auto at = std::find(rows.begin(), rows.end(), keyboardRow);
    const Boolean has = at != rows.end();
    CFDictionaryRef row = has ? *at : nullptr;
    switch (key) {
    case 30: // up
        // The ends do not wrap; at the first row the key keeps the row and still counts as
        // handled.
        SetKeyboardRow(!has ? rows.back() : at == rows.begin() ? *at : *(at - 1));
        return true;
    case 31: // down
        SetKeyboardRow(!has ? rows.front() : at + 1 == rows.end() ? *at : *(at + 1));
        return true;
    case 1: // home
        SetKeyboardRow(rows.front());
        return true;
    case 4: // end
        SetKeyboardRow(rows.back());
        return true;
    case 28: // left: close the group, or go to the row's group
        if (!has)
            return false;
        if (HasChildren(row) && IsGroupOpen(row)) {
            SetGroupOpen(row, false);
            UpdateScrollInfo();
        } else {
            // In the shown order a group always precedes its children, so searching upwards finds
            // the parent. Siblings and other groups on the way are skipped, and a top-level row
            // finds no parent and stays where it is.
            for (auto up = at; up != rows.begin();) {
                --up;
                if (HasChildren(*up) && FindBookmarkParent(*up, row) == *up) {
                    SetKeyboardRow(*up);
                    break;
                }
            }
        }
        SetNeedsDisplay(true);
        return true;
    case 29: // right: open the group
        if (has && HasChildren(row) && !IsGroupOpen(row)) {
            SetGroupOpen(row, true);
            UpdateScrollInfo();
            SetNeedsDisplay(true);
        }
        // On a leaf or an open group nothing happens, but the key still counts as used as long as
        // there is a keyboard row.
        return has;
    case 13:
    case 3:
    case ' ':
        if (!has)
            return false;
        if (HasChildren(row)) {
            SetGroupOpen(row, !IsGroupOpen(row));
            UpdateScrollInfo();
            SetNeedsDisplay(true);
        } else {
            OpenRow(row);
        }
        return true;
    case 127:
    case 8: {
        // Only rows of PLACES can be deleted; on any other row the key is passed on.
        if (!has || IndexInPlaces(row) < 0)
            return false;
        // The position is noted before the removal, because the same index afterwards names the
        // following row. If the last of 7 rows goes, index 6 is limited to 5, the new last row.
        CFIndex next = std::distance(rows.begin(), at);
        RemovePlacesRow(row);
        std::vector<CFDictionaryRef> after = ShownRows();
        if (!after.empty())
            SetKeyboardRow(after[size_t(std::min<CFIndex>(next, CFIndex(after.size()) - 1))]);
        return true;
    }
    default:
        return false;
    }
}

// ---- Dragging a PLACES row

void VLSidebarBookmarksView::DragPlacesRow(CFDictionaryRef row, HIPoint mouse) {
    DragRef drag = nullptr;
    if (NewDrag(&drag) != noErr)
        return;
    PasteboardItemID item = PasteboardItemID(1);
    PutSidebarDragReference(drag, item, row);
    PutBookmarksOnDragPasteboard(drag, item, row);
    CGRect r, icon, text, band;
    GetRowRects(row, r, icon, text, band);
    const size_t width = size_t(std::lround(r.size.width)), height = size_t(std::lround(r.size.height));
    // Four bytes a pixel, so a row of 200 by 20 takes 16000 bytes. The vector must outlive both
    // the bitmap context and the image, which use its memory.
    std::vector<UInt8> pixels(width * height * 4);
    CGColorSpaceRef space = nullptr;
    CGContextRef bitmap = nullptr;
    CGImageRef image = nullptr;
    // A row with empty rectangles has no image, and the error skips all the later steps up to the
    // clean-up.
    OSStatus err = width > 0 && height > 0 ? MyCGColorSpaceCreateDeviceRGB(space) : OSStatus(paramErr);
    if (err == noErr)
        err = MyCGBitmapContextCreate(pixels.data(), width, height, 8, width * 4, space,
                                      kCGImageAlphaPremultipliedLast, bitmap);
    if (err == noErr) {
        // A bitmap context has its origin at the bottom left, while the rectangles count down from
        // the top. Moving up by the height and flipping y makes y 0 the top line of the image.
        CGContextTranslateCTM(bitmap, 0, CGFloat(height));
        CGContextScaleCTM(bitmap, 1, -1);
        CGContextClearRect(bitmap, CGRect{{0, 0}, {CGFloat(width), CGFloat(height)}});
        // Shifts the row's rectangles so that its corner falls on the corner of the image.
        CGRect iconAt = CGRectOffset(icon, -r.origin.x, -r.origin.y);
        CGRect textAt = CGRectOffset(text, -r.origin.x, -r.origin.y);
        if (IconRef iconRef = CopyRowIcon(row)) {
            PlotIconInContext(iconRef, iconAt, kTransformNone, bitmap, false);
            SafeReleaseIconRef(iconRef);
        }
        if (CFStringRef title = CopyRowTitle(row)) {
            HIThemeTextInfo info = TextInfo(false);
            CGContextSetGrayFillColor(bitmap, 0, 1);
            HIThemeDrawTextBox(title, &textAt, &info, bitmap, kHIThemeOrientationNormal);
            CFRelease(title);
        }
        CGDataProviderRef provider = nullptr;
        // The provider reads the pixels in place and has no release callback, so the vector stays
        // their owner.
        err = MyCGDataProviderCreateWithData(nullptr, pixels.data(), pixels.size(), nullptr, provider);
        if (err == noErr)
            err = MyCGImageCreate(width, height, 8, 32, width * 4, space, kCGImageAlphaPremultipliedLast,
                                  provider, nullptr, false, kCGRenderingIntentDefault, image);
        SafeCGDataProviderRelease(provider);
    }
    // The image's corner relative to the mouse, so that it starts exactly over the row. For a row
    // at (0, 44) pressed at (50, 54) this is (-50, -10).
    HIPoint offset{r.origin.x - mouse.x, r.origin.y - mouse.y};
    if (err == noErr)
        err = SetDragImageWithCGImage(drag, image, &offset, kDragStandardTranslucency);
    // The drag is tracked only if its image could be set. The row may have been moved or removed
    // during the drag; RemovePlacesRow looks it up again before touching it.
    if (err == noErr && MyTrackDrag(drag) == noErr && IsDropOnTrash(drag))
        RemovePlacesRow(row);
    if (image != nullptr)
        CGImageRelease(image);
    SafeCGContextRelease(bitmap);
    SafeCGColorSpaceRelease(space);
    MyDisposeDrag(drag);
}

// ---- Drops

Boolean VLSidebarBookmarksView::DragEnter(DragRef drag) {
    dropTarget = nullptr;
    dropIndex = -1;
    return DragHasBookmarksOrURLs(drag, true) || DragHasSidebarReference(drag);
}

void VLSidebarBookmarksView::DragWithin(DragRef drag) {
    HIPoint p = GetDragMouseHIPoint(drag);
    // The mouse comes in global coordinates, while the row rectangles are in those of the view.
    GlobalToViewPoint(p, GetView());
    TrackDropAt(drag, p);
}

void VLSidebarBookmarksView::DragLeave(DragRef) {
    SetArrowCursor();
    dropTarget = nullptr;
    dropIndex = -1;
    SetNeedsDisplay(true);
}

// Works out the drop target and index for a point, group by group. The first row that claims the
// point settles the matter even if it refuses the drop, so the later groups are not asked.
void VLSidebarBookmarksView::TrackDropAt(DragRef drag, HIPoint p) {
    CFDictionaryRef target = nullptr;
    SInt32 index = -1;
    Boolean decided = false;
    CGRect r, icon, text, band;
    BookmarkRecord collections = GetCollectionsGroup(), shared = GetSharedGroup(), places = GetPlacesGroup();
    if (collections != nullptr && IsGroupOpen(collections))
        if (CFArrayRef rows = Children(collections))
            for (CFIndex i = 0; i < CFArrayGetCount(rows) && !decided; i++) {
                CFDictionaryRef row = ChildAt(rows, i);
                GetRowRects(row, r, icon, text, band);
                if (!CGRectContainsPoint(r, p))
                    continue;
                decided = true;
                // Only the rows for the bookmarks and the bookmarks bar take drops, on behalf of
                // the collections they stand for. Other rows here claim the point with no target.
                BookmarkRecord folder = RowNamesPlace(row, BookmarksPlaceURL) ? GetBookmarksCollection()
                                        : RowNamesPlace(row, BookmarksBarPlaceURL)
                                            ? GetBookmarksBarCollection()
                                            : nullptr;
                if (folder != nullptr && TrackBookmarkDrag(drag, folder, true))
                    target = row;
            }
    if (!decided && shared != nullptr && IsGroupOpen(shared))
        if (CFArrayRef rows = Children(shared))
            for (CFIndex i = 0; i < CFArrayGetCount(rows) && !decided; i++) {
                GetRowRects(ChildAt(rows, i), r, icon, text, band);
                // Rows of the shared group claim the point but never become a target.
                decided = CGRectContainsPoint(r, p);
            }
    if (!decided && places != nullptr && IsGroupOpen(places) && HasChildren(places)) {
        const Boolean sidebarDrag = DragHasSidebarReference(drag);
        const Boolean acceptable = sidebarDrag || TrackBookmarkDrag(drag, places, true);
        GetRowRects(places, r, icon, text, band);
        if (CGRectContainsPoint(r, p)) {
            decided = true;
            target = places;
            // The band at the heading's lower edge means the front of PLACES.
            index = CGRectContainsPoint(band, p) && acceptable ? 0 : -1;
        }
        CFArrayRef rows = Children(places);
        for (CFIndex i = 0; i < CFArrayGetCount(rows) && !decided; i++) {
            CFDictionaryRef row = ChildAt(rows, i);
            GetRowRects(row, r, icon, text, band);
            // The band is tested before the row's body, and row by row, because it reaches into
            // the next row. With rows at 44 and 64, a point at y 65 lies in the second row but
            // belongs to the first one's band, giving index 1.
            if (CGRectContainsPoint(band, p) && acceptable) {
                decided = true;
                target = places;
                index = SInt32(i + 1);
            } else if (CGRectContainsPoint(r, p)) {
                decided = true;
                // A sidebar row is never dropped into another row, so over a row's body it goes
                // after that row. Other drags may instead be handed to the row itself, if it
                // accepts them.
                if (sidebarDrag) {
                    target = places;
                    index = SInt32(i + 1);
                } else if (TrackBookmarkDrag(drag, const_cast<BookmarkRecord>(row), true)) {
                    target = row;
                }
            }
        }
    }
    // This runs for every mouse movement, so the list is redrawn only when the marker has to
    // change.
    if (target != dropTarget || index != dropIndex) {
        dropTarget = target;
        dropIndex = index;
        SetNeedsDisplay(true);
    }
}

// A drop on PLACES moves or adds rows here at the tracked position; a drop on any other row is
// handed to the shared bookmark drop code.
void VLSidebarBookmarksView::DragReceive(DragRef drag) {
    PasteboardRef board = DragBoard(drag);
    if (dropTarget == nullptr || board == nullptr)
        return;
    BookmarkRecord places = GetPlacesGroup();
    if (dropTarget == places) {
        CFIndex position = dropIndex < 0 ? 0 : dropIndex;
        const Boolean copying = IsOptionKey(UInt16(MyGetDragModifiers(drag)));
        std::vector<BookmarkRecord> moved, added;
        ItemCount count = 0;
        PasteboardGetItemCount(board, &count);
        // Pasteboard items are numbered from 1. An item whose identifier cannot be read is skipped
        // and the rest still count.
        for (CFIndex i = 1; i <= CFIndex(count); i++) {
            PasteboardItemID item = nullptr;
            if (PasteboardGetItemIdentifier(board, i, &item) != noErr)
                continue;
            BookmarkRecord row = nullptr;
            // With the Option key the reference is not looked at, so a dragged row is read as a
            // bookmark like any other and added as a copy.
            if (!copying && GetSidebarReference(board, item, row)) {
                // Two items may carry the same token; the row must be moved only once.
                if (std::find(moved.begin(), moved.end(), row) == moved.end())
                    moved.push_back(row);
                continue;
            }
            // Text that is not a URL, and an item that gives no bookmark,
            // are left out.
            if (BookmarkRecord bookmark = BookmarkFromPasteboardItem(board, item))
                added.push_back(bookmark);
        }
        if (moved.empty()) {
            for (BookmarkRecord bookmark : added)
                InsertIntoPlaces(position++, bookmark);
        } else {
            for (BookmarkRecord row : moved)
                if (IndexInPlaces(row) < position)
                    position--;
            // The rows are held while they are out of the tree, since the model may have had the
            // only reference. Each is released once PLACES has it again.
            for (BookmarkRecord row : moved)
                CFRetain(row);
            for (BookmarkRecord row : moved)
                RemoveFromPlaces(row);
            for (BookmarkRecord row : moved) {
                InsertIntoPlaces(position++, row);
                CFRelease(row);
            }
        }
        // These references belong to this method whether or not the bookmarks were inserted.
        for (BookmarkRecord bookmark : added)
            CFRelease(bookmark);
        return;
    }
    String2502 url;
    // A sidebar row may merely stand for a collection, in which case the bookmarks go into that
    // collection; otherwise the row itself is the receiving folder.
    BookmarkRecord folder = BookmarkGetURL(dropTarget, url) ? CollectionForURL(url) : nullptr;
    ReceiveBookmarkDrag(drag, folder != nullptr ? folder : const_cast<BookmarkRecord>(dropTarget), true);
}

// ---- Accessibility

void VLSidebarBookmarksView::UpdateAccessibleRows() {
    if (view == nullptr)
        return;
    auto object = reinterpret_cast<HIObjectRef>(view);
    std::vector<CFDictionaryRef> rows = ShownRows();
    // Clears the numbers left over from a longer list: going from 9 rows to 6 clears the roles of
    // 7, 8 and 9. The count at the end of the method is kept for this.
    for (UInt64 i = rows.size() + 1; i <= accessibleRowCount; i++)
        HIObjectSetAuxiliaryAccessibilityAttribute(object, i, CFSTR("AXRole"), nullptr);
    for (size_t i = 0; i < rows.size(); i++) {
        UInt64 id = UInt64(i + 1);
        HIObjectSetAuxiliaryAccessibilityAttribute(object, id, CFSTR("AXRole"), CFSTR("AXRow"));
        if (CFStringRef title = CopyRowTitle(rows[i])) {
            HIObjectSetAuxiliaryAccessibilityAttribute(object, id, CFSTR("AXTitle"), title);
            CFRelease(title);
        }
        HIObjectSetAuxiliaryAccessibilityAttribute(object, id, CFSTR("AXSelected"),
                                                   rows[i] == selected ? kCFBooleanTrue : kCFBooleanFalse);
    }
    accessibleRowCount = rows.size();
}

// ---- References on pasteboards

void PutSidebarReference(PasteboardRef pasteboard, PasteboardItemID item, CFDictionaryRef row) {
    if (pasteboard == nullptr || !IsBookmarkRecord(row))
        return;
    UInt32 token = TokenFor(row);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&token), sizeof token);
    if (data == nullptr)
        return;
    // Marked as not saved, because the token means something only to this process while it runs.
    PasteboardPutItemFlavor(pasteboard, item, kSidebarReferenceFlavor, data, kPasteboardFlavorNotSaved);
    CFRelease(data);
}

// Looks only for the flavor and does not read the token, so a true answer does not promise that
// GetSidebarReference will find a row. Items that cannot be examined are skipped.
Boolean PasteboardHasSidebarReference(PasteboardRef pasteboard) {
    ItemCount count = 0;
    if (pasteboard == nullptr || PasteboardGetItemCount(pasteboard, &count) != noErr)
        return false;
    for (CFIndex i = 1; i <= CFIndex(count); i++) {
        PasteboardItemID item = nullptr;
        CFArrayRef flavors = nullptr;
        if (PasteboardGetItemIdentifier(pasteboard, i, &item) != noErr ||
            PasteboardCopyItemFlavors(pasteboard, item, &flavors) != noErr || flavors == nullptr)
            continue;
        Boolean has = false;
        for (CFIndex f = 0; f < CFArrayGetCount(flavors) && !has; f++)
            has = CFStringCompare(static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, f)),
                                  kSidebarReferenceFlavor, 0) == kCFCompareEqualTo;
        CFRelease(flavors);
        if (has)
            return true;
    }
    return false;
}

// The row is set to null on every failure, and the row given on success is borrowed from PLACES.
// Tokens of rows that have left PLACES fail here.
Boolean GetSidebarReference(PasteboardRef pasteboard, PasteboardItemID item, BookmarkRecord& row) {
    row = nullptr;
    CFDataRef data = nullptr;
    if (pasteboard == nullptr ||
        PasteboardCopyItemFlavorData(pasteboard, item, kSidebarReferenceFlavor, &data) != noErr ||
        data == nullptr)
        return false;
    UInt32 token = 0;
    // Exactly 4 bytes, or it is nobody's reference.
    if (CFDataGetLength(data) == CFIndex(sizeof token))
        std::memcpy(&token, CFDataGetBytePtr(data), sizeof token);
    CFRelease(data);
    row = token != 0 ? PlacesRowOfToken(token) : nullptr;
    return row != nullptr;
}

// The three drag versions pass on the drag's pasteboard. If there is none, they pass null, which
// the pasteboard versions turn into doing nothing or answering false.
void PutSidebarDragReference(DragRef drag, PasteboardItemID item, CFDictionaryRef row) {
    PutSidebarReference(DragBoard(drag), item, row);
}

Boolean DragHasSidebarReference(DragRef drag) {
    return PasteboardHasSidebarReference(DragBoard(drag));
}

Boolean GetSidebarDragReference(DragRef drag, PasteboardItemID item, BookmarkRecord& row) {
    return GetSidebarReference(DragBoard(drag), item, row);
}
