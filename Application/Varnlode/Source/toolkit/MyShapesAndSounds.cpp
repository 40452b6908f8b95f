/*
 * Wraps system sounds, shapes, regions, window placement and colours in small calls. Alert sounds
 * are held in a linked list: a play looks the name up, a miss builds an entry and puts it at the
 * head, and shutdown takes the list apart. Region helpers work in place through temporary regions
 * that they free themselves. The window helpers convert between QuickDraw rectangles and CGRect,
 * and the colour helpers share one routine that consumes the colour space it is given.
 */
#include "toolkit/MyShapesAndSounds.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyMemory.h"
#include "core/StartupRegistry.h"
#include "HIToolbox/Regions.h"
#include "toolkit/MyGeometry.h"

#include <new>

namespace {
// Head of the list, linked through next. The list owns its entries until CustomSoundsShutdown
// takes them off.
CustomAlertSound* gSoundCache = nullptr;
} // namespace

// The first play of a name also loads it into the cache. A failed lookup is dropped silently,
// since the caller gets no status.
void PlayCustomAlertSound(const SafeString& name) {
    CustomAlertSound* entry = nullptr;
    if (FindCustomAlertSound(name, entry) == noErr)
        AlertSoundPlayCustomSound(entry->actionID);
}

// Searches from the newest entry. On failure entry is nil, because NewCustomAlertSound clears it
// before doing anything else.
OSStatus FindCustomAlertSound(const SafeString& name, CustomAlertSound*& entry) {
    const String255 key(name); // entries keep names cut to 255 bytes
    for (CustomAlertSound* e = gSoundCache; e != nullptr; e = e->next) {
        if (e->name == key) {
            entry = e;
            return noErr;
        }
    }
    OSStatus err = NewCustomAlertSound(key, entry);
    // Linked in only after it is complete, so the list never holds an entry without an action id.
    if (err == noErr) {
        entry->next = gSoundCache;
        gSoundCache = entry;
    }
    return err;
}

// Builds the entry under a local name and hands it over at the very end, so the caller never sees
// a half-made one.
OSStatus NewCustomAlertSound(const SafeString& name, CustomAlertSound*& entry) {
    entry = nullptr;
    CustomAlertSound* made = nullptr;
    OSStatus err = MyNewPtr(Size(sizeof(CustomAlertSound)), made);
    if (err != noErr)
        return err;
    // The block comes as raw memory, so the entry is constructed in place before its name can be
    // assigned. For the same reason it is later destroyed by an explicit destructor call before
    // the block is freed.
    new (made) CustomAlertSound{nullptr, {}, 0};
    made->name.Assign(name);
    FSRef ref;
    err = GetBundleResourceFSRef(CFBundleGetMainBundle(), made->name, ref);
    if (err == noErr)
        err = SystemSoundGetActionID(&ref, &made->actionID);
    // Reached by either failure. In both cases no action id was obtained, so there is none to
    // remove here.
    if (err != noErr) {
        made->~CustomAlertSound();
        MyDisposePtr(made);
        return err;
    }
    entry = made;
    return noErr;
}

// Does not unlink the entry from the cache; a cached entry must be taken off the list first, as
// CustomSoundsShutdown does.
void DisposeCustomAlertSound(CustomAlertSound*& entry) {
    if (entry == nullptr)
        return;
    // Done while the action id is still valid, because the routine is looked up by that id.
    SystemSoundRemoveCompletionRoutine(entry->actionID);
    SystemSoundRemoveActionID(entry->actionID);
    entry->~CustomAlertSound();
    MyDisposePtr(entry);
}

CustomAlertSound* CustomAlertSoundCache() {
    return gSoundCache;
}

OSStatus CustomSoundsStartup(SInt32& moduleCode) {
    moduleCode = kCustomSoundsModuleCode;
    // Entries of an earlier run that was never shut down are released, not
    // dropped with their action ids.
    CustomSoundsShutdown();
    return noErr;
}

void CustomSoundsShutdown() {
    while (gSoundCache != nullptr) {
        CustomAlertSound* entry = gSoundCache;
        // The head moves on before the entry is freed, since the next pointer goes away with the
        // block.
        gSoundCache = entry->next;
        DisposeCustomAlertSound(entry);
    }
}

void RegisterCustomSoundsStartup() {
    RegisterStartupShutdown(CustomSoundsStartup, CustomSoundsShutdown);
}

HIShapeRef CreateShapeIntersectingRect(HIShapeRef shape, const CGRect& rect) {
    // A temporary owned here; the intersection is a new shape, so the temporary can go before
    // returning.
    HIShapeRef r = HIShapeCreateWithRect(&rect);
    HIShapeRef result = HIShapeCreateIntersection(shape, r);
    SafeCFRelease(r);
    return result;
}

HIShapeRef CreateShapeUnionWithRect(HIShapeRef shape, const CGRect& rect) {
    HIShapeRef r = HIShapeCreateWithRect(&rect);
    HIShapeRef result = HIShapeCreateUnion(shape, r);
    SafeCFRelease(r);
    return result;
}

void SetEmptyRegion(RgnHandle region) {
    // A rectangle without area turns the region into the empty region.
    Rect none{0, 0, 0, 0};
    RectRgn(region, &none);
}

// If local (0, 0) lies at global h 200, v 150, the region moves right by 200 and down by 150. The
// answer depends on the current port, so that must be set first.
void RegionLocalToGlobal(RgnHandle region) {
    Point origin{0, 0};
    LocalToGlobal(&origin);
    OffsetRgn(region, origin.h, origin.v);
}

// The reverse: with the same port, global (0, 0) is local h -200, v -150, which undoes the move.
void RegionGlobalToLocal(RgnHandle region) {
    Point origin{0, 0};
    GlobalToLocal(&origin);
    OffsetRgn(region, origin.h, origin.v);
}

Rect GetRegionBoundsRect(RgnHandle region) {
    Rect bounds{0, 0, 0, 0};
    GetRegionBounds(region, &bounds);
    return bounds;
}

// Shifts by the difference between target and present corner: bounds starting at left 1, top 1 and
// a target of (0, 2) give an offset of -1 and +1.
void MoveRegionTo(RgnHandle region, SInt16 h, SInt16 v) {
    Rect bounds = GetRegionBoundsRect(region);
    OffsetRgn(region, SInt16(h - bounds.left), SInt16(v - bounds.top));
}

void RegionToOutline(RgnHandle region) {
    RgnHandle inner = nullptr;
    if (MyNewRgn(inner) != noErr)
        return;
    // InsetRgn changes its argument, so a copy is shrunk and the original kept for the
    // subtraction. A 5 by 4 rectangle has a 3 by 2 inside removed; one just 2 pixels wide has no
    // inside and stays whole.
    CopyRgn(region, inner);
    InsetRgn(inner, 1, 1);
    DiffRgn(region, inner, region);
    MyDisposeRgn(inner);
}

namespace {
// Runs op(region, rectangle's region, region) with a temporary region.
void WithRectRegion(RgnHandle region, const Rect& rect, void (*op)(RgnHandle, RgnHandle, RgnHandle)) {
    RgnHandle r = nullptr;
    if (MyNewRgn(r) != noErr)
        return;
    RectRgn(r, &rect);
    // The region is first operand and destination at once. The order matters for DiffRgn, which
    // then gives the region minus the rectangle.
    op(region, r, region);
    MyDisposeRgn(r);
}
} // namespace

void UnionRectWithRegion(RgnHandle region, const Rect& rect) {
    WithRectRegion(region, rect, UnionRgn);
}

void DiffRectFromRegion(RgnHandle region, const Rect& rect) {
    WithRectRegion(region, rect, DiffRgn);
}

void SectRegionWithRect(RgnHandle region, const Rect& rect) {
    WithRectRegion(region, rect, SectRgn);
}

// Written out separately because the rectangle must be the first operand here, the opposite of
// what WithRectRegion passes.
void RectMinusRegion(const Rect& rect, RgnHandle region) {
    RgnHandle r = nullptr;
    if (MyNewRgn(r) != noErr)
        return;
    RectRgn(r, &rect);
    DiffRgn(r, region, region);
    MyDisposeRgn(r);
}

// Replaces whatever the destination held. It is not touched until both temporaries exist, so a
// failure leaves it as it was.
void XorRectsToRegion(const Rect& a, const Rect& b, RgnHandle destination) {
    RgnHandle ra = nullptr, rb = nullptr;
    if (MyNewRgn(ra) != noErr)
        return;
    if (MyNewRgn(rb) != noErr) {
        MyDisposeRgn(ra);
        return;
    }
    RectRgn(ra, &a);
    RectRgn(rb, &b);
    XorRgn(ra, rb, destination);
    MyDisposeRgn(ra);
    MyDisposeRgn(rb);
}

CGRect GetWindowScreenBounds(WindowRef window) {
    // The main screen is the fallback for a nil window, a failed query and a window with no
    // greatest device.
    GDHandle device = GetMainDevice();
    if (window != nullptr) {
        GDHandle greatest = nullptr;
        if (GetWindowGreatestAreaDevice(window, kWindowStructureRgn, &greatest, nullptr) == noErr &&
            greatest != nullptr)
            device = greatest;
    }
    Rect bounds{0, 0, 0, 0};
    GetAvailableWindowPositioningBounds(device, &bounds);
    return QDRectToCGRect(bounds);
}

void ConstrainWindowToScreenBounds(WindowRef window, WindowRegionCode region, WindowConstrainOptions options,
                                   const CGRect* screenBounds, CGRect* newBounds) {
    Rect screen{0, 0, 0, 0};
    if (screenBounds != nullptr)
        screen = CGRectToQDRect(*screenBounds);
    Rect result{0, 0, 0, 0};
    GetWindowBounds(window, kWindowStructureRgn, &result);
    // A nil screen is passed on as nil and not as the empty rectangle, so the system picks the
    // screen itself. The result already holds the current structure bounds, which is what gets
    // reported if the call leaves it alone.
    ConstrainWindowToScreen(window, region, options, screenBounds != nullptr ? &screen : nullptr, &result);
    if (newBounds != nullptr)
        *newBounds = QDRectToCGRect(result);
}

namespace {
// A colour of the four components, narrowed to 32-bit floats, in the space,
// which it releases.
CGColorRef CreateColorInSpace(CGColorSpaceRef space, double red, double green, double blue, double alpha) {
    // Narrowing to float changes values that have no exact binary form, so 0.1 becomes 0.1f, while
    // 0.25 and 1 stay as they are.
    const CGFloat components[] = {CGFloat(float(red)), CGFloat(float(green)), CGFloat(float(blue)),
                                  CGFloat(float(alpha))};
    CGColorRef color = space != nullptr ? CGColorCreate(space, components) : nullptr;
    SafeCFRelease(space);
    return color;
}
} // namespace

CGColorRef CreateRGBColor(double red, double green, double blue, double alpha) {
    return CreateColorInSpace(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB), red, green, blue, alpha);
}

CGColorRef CreateDeviceRGBColor(double red, double green, double blue, double alpha) {
    return CreateColorInSpace(CGColorSpaceCreateDeviceRGB(), red, green, blue, alpha);
}
