/*
 * Keeps regions as rectangle lists and offscreen worlds as a pixel buffer with its geometry.
 * Region arithmetic converts the operands to QRegion, lets Qt combine them, and stores the result
 * through SetRegionFromQRegion. The operands are copied before the destination is written, so a
 * destination may also be a source. Calls that make, change or dispose of a region record their
 * outcome per thread for QDError, whereas world calls return their error and leave that record
 * alone.
 */
#include "HIToolbox/QuickDraw.h"

#include "CarbonCore/MemoryManager.h"
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/Regions.h"

#include <QRegion>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

// A region's handle is the address of its `self` member, which always points
// at the region: one allocation serves as block and master pointer.
struct MacRegion {
    // Holds this object's own address, so a copied struct would point at the one it came from.
    // Exchange the contents between regions, not the struct.
    MacRegion* self = this;
    Rect bounds{0, 0, 0, 0};
    std::vector<Rect> rects; // non-overlapping, none empty; bounds is their union
};

struct PixMap {
    // The same arrangement as in MacRegion. The map sits inside its world, so a handle to it lives
    // only as long as the world.
    PixMap* self = this;
    Ptr baseAddr = nullptr;
    SInt32 rowBytes = 0;
    Rect bounds{0, 0, 0, 0};
    SInt16 pixelSize = 0;
};

struct OpaqueGWorldPtr {
    PixMap pixMap;
    // Decides whether DisposeGWorld frees the pixels; set only once our own allocation has
    // succeeded.
    bool ownsPixels = false;
};

namespace {
thread_local OSErr gQDError = noErr;

// Hands the error back so that a caller can record and return it in one statement.
OSErr SetQDErr(OSErr err) {
    gQDError = err;
    return err;
}

bool IsEmptyRect(const Rect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Takes a long so that a format code is checked before it is narrowed to the 16-bit pixelSize.
bool IsKnownDepth(long depth) {
    return depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Bytes that hold `width` pixels of `depth` bits, unpadded.
long long MinRowBytes(const Rect& r, long depth) {
    // Rounds up to whole bytes: 10 pixels at depth 1 need (10 + 7) / 8 = 2.
    return ((long long)(r.right - r.left) * depth + 7) / 8;
}

// Expects arguments that already passed CheckWorld and the depth test. A null buffer asks for
// memory of the world's own; *world is written only on success.
QDErr MakeWorld(GWorldPtr* world, long depth, const Rect* bounds, Ptr buffer, long long rowBytes) {
    OpaqueGWorldPtr* w = new (std::nothrow) OpaqueGWorldPtr;
    if (!w)
        return memFullErr;
    PixMap& pm = w->pixMap;
    pm.bounds = *bounds;
    pm.pixelSize = SInt16(depth);
    pm.rowBytes = SInt32(rowBytes);
    if (buffer) {
        pm.baseAddr = buffer;
    } else {
        // The product is formed in 64 bits: the largest bounds at depth 32 give 262140 * 65535,
        // over 17 billion bytes.
        pm.baseAddr = NewPtrClear(Size(rowBytes * (bounds->bottom - bounds->top)));
        if (!pm.baseAddr) {
            delete w;
            // The fallback keeps a failed allocation from being returned as noErr.
            return MemError() != noErr ? MemError() : OSErr(memFullErr);
        }
        w->ownsPixels = true;
    }
    *world = w;
    return noErr;
}

// The checks every world shares; noErr when the world may be made.
QDErr CheckWorld(GWorldPtr* world, const Rect* bounds, CTabHandle ctab, GDHandle device) {
    // Tested first because the next step writes through it. Clearing *world before the other
    // checks leaves it nil on every later error.
    if (!world)
        return paramErr;
    *world = nullptr;
    if (!bounds || IsEmptyRect(*bounds) || ctab || device)
        return paramErr;
    return noErr;
}
} // namespace

OSErr QDError() {
    return gQDError;
}

RgnHandle NewRgn() {
    MacRegion* r = new (std::nothrow) MacRegion;
    if (!r) {
        SetQDErr(memFullErr);
        return nullptr;
    }
    // Room for one rectangle up front, so that making a rectangular region
    // never has to allocate and so never fails.
    try {
        r->rects.reserve(1);
    } catch (const std::bad_alloc&) {
        delete r;
        SetQDErr(memFullErr);
        return nullptr;
    }
    SetQDErr(noErr);
    // Dereferencing this address yields the region itself, which is how the other calls get from
    // handle to region.
    return &r->self;
}

void DisposeRgn(RgnHandle rgn) {
    if (!rgn) {
        SetQDErr(nilHandleErr);
        return;
    }
    // The handle points into the block freed here, so it must not be used again.
    delete *rgn;
    SetQDErr(noErr);
}

void SetRectRgn(RgnHandle rgn, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom) {
    if (!rgn) {
        SetQDErr(nilHandleErr);
        return;
    }
    MacRegion* r = *rgn;
    r->rects.clear();
    // Rect's fields run top, left, bottom, right, unlike the parameters.
    Rect rect{top, left, bottom, right};
    if (IsEmptyRect(rect)) {
        // Inverted edges, such as left 10 and right 5, end in the same form as any empty region.
        r->bounds = Rect{0, 0, 0, 0};
    } else {
        r->rects.push_back(rect);
        r->bounds = rect;
    }
    SetQDErr(noErr);
}

void RectRgn(RgnHandle rgn, const Rect* rect) {
    if (!rect) {
        SetQDErr(paramErr);
        return;
    }
    SetRectRgn(rgn, rect->left, rect->top, rect->right, rect->bottom);
}

Boolean EmptyRgn(RgnHandle rgn) {
    return !rgn || (*rgn)->rects.empty();
}

Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds) {
    if (bounds)
        *bounds = rgn ? (*rgn)->bounds : Rect{0, 0, 0, 0};
    return bounds;
}

QRegion RegionToQRegion(RgnHandle rgn) {
    QRegion q;
    if (!rgn)
        return q;
    // QRect takes a position and a size, so edges 10 and 30 become a width of 20.
    for (const Rect& r : (*rgn)->rects)
        q += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return q;
}

OSErr SetRegionFromQRegion(RgnHandle rgn, const QRegion& q) {
    if (!rgn)
        return SetQDErr(nilHandleErr);
    // A region's coordinates are 16-bit; the right and bottom edges are
    // exclusive, so 32767 is the last edge there is.
    QRegion clipped = q & QRect(-32768, -32768, 65535, 65535);
    // Built aside so that running out of memory here leaves the region as it was.
    std::vector<Rect> rects;
    try {
        rects.reserve(size_t(clipped.rectCount()));
    } catch (const std::bad_alloc&) {
        return SetQDErr(memFullErr);
    }
    // Uses top plus height because QRect's own bottom and right are inclusive: a rectangle at 10
    // of width 20 has right() 29, while the edge stored here is 30. The clipping above makes the
    // narrowing casts fit.
    for (const QRect& r : clipped)
        rects.push_back(Rect{SInt16(r.top()), SInt16(r.left()), SInt16(r.top() + r.height()),
                             SInt16(r.left() + r.width())});
    MacRegion* m = *rgn;
    // Swapping allocates nothing; the old rectangles are freed on return.
    m->rects.swap(rects);
    QRect b = clipped.boundingRect();
    m->bounds = m->rects.empty() ? Rect{0, 0, 0, 0}
                                 : Rect{SInt16(b.top()), SInt16(b.left()), SInt16(b.top() + b.height()),
                                        SInt16(b.left() + b.width())};
    return SetQDErr(noErr);
}

namespace {
// On a nil handle the callers do nothing more, so the destination stays untouched. Those with
// fewer than three regions pass one of them twice or more.
bool AllLive(RgnHandle a, RgnHandle b, RgnHandle d) {
    if (!a || !b || !d) {
        SetQDErr(nilHandleErr);
        return false;
    }
    return true;
}

// Erodes (n > 0) or dilates (n < 0) the region by |n| pixels along one axis.
// Taking away k pixels from a region already taken away r >= k from is the
// same as taking away r + k, so the work grows with log |n|, not |n|.
QRegion InsetAlong(QRegion q, int n, bool horizontal) {
    const int total = std::abs(n);
    int done = 0;
    while (done < total && !q.isEmpty()) {
        // The step never exceeds what is already done, except for the first step of 1; a longer
        // shift could jump over narrow gaps. For n = 5 the steps are 1, 1, 2, 1.
        int step = std::max(1, std::min(done, total - done));
        QRegion a = horizontal ? q.translated(step, 0) : q.translated(0, step);
        QRegion b = horizontal ? q.translated(-step, 0) : q.translated(0, -step);
        // Eroding keeps a pixel only if those a step away on both sides are in too: the span 0 to
        // 10 with step 1 becomes 1 to 9. Dilating adds both shifted copies instead.
        q = n > 0 ? (q & a & b) : (q | a | b);
        done += step;
    }
    return q;
}
} // namespace

void CopyRgn(RgnHandle source, RgnHandle destination) {
    if (AllLive(source, source, destination))
        SetRegionFromQRegion(destination, RegionToQRegion(source));
}

void OffsetRgn(RgnHandle rgn, SInt16 dh, SInt16 dv) {
    // The move is done in int and then clipped, so edges are cut and don't wrap: 32000 to 32700
    // moved by 100 becomes 32100 to 32767. Moving back doesn't restore the lost part.
    if (AllLive(rgn, rgn, rgn))
        SetRegionFromQRegion(rgn, RegionToQRegion(rgn).translated(dh, dv));
}

void InsetRgn(RgnHandle rgn, SInt16 dh, SInt16 dv) {
    // Each axis follows its own sign, so dh = 2 with dv = -2 narrows the region and makes it
    // taller.
    if (AllLive(rgn, rgn, rgn))
        SetRegionFromQRegion(rgn, InsetAlong(InsetAlong(RegionToQRegion(rgn), dh, true), dv, false));
}

void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle destination) {
    if (AllLive(a, b, destination))
        SetRegionFromQRegion(destination, RegionToQRegion(a) | RegionToQRegion(b));
}

void SectRgn(RgnHandle a, RgnHandle b, RgnHandle destination) {
    if (AllLive(a, b, destination))
        SetRegionFromQRegion(destination, RegionToQRegion(a) & RegionToQRegion(b));
}

void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle destination) {
    // Order matters here: what remains is the part of a outside b.
    if (AllLive(a, b, destination))
        SetRegionFromQRegion(destination, RegionToQRegion(a) - RegionToQRegion(b));
}

void XorRgn(RgnHandle a, RgnHandle b, RgnHandle destination) {
    if (AllLive(a, b, destination))
        SetRegionFromQRegion(destination, RegionToQRegion(a) ^ RegionToQRegion(b));
}

Boolean EqualRgn(RgnHandle a, RgnHandle b) {
    // A nil handle converts to an empty region, so nil equals empty.
    return RegionToQRegion(a) == RegionToQRegion(b);
}

Boolean PtInRgn(Point pt, RgnHandle rgn) {
    // Right and bottom edges are outside: a region from 0 to 10 contains 9 but not 10.
    return RegionToQRegion(rgn).contains(QPoint(pt.h, pt.v));
}

QDErr NewGWorld(GWorldPtr* world, SInt16 pixelDepth, const Rect* bounds, CTabHandle ctab, GDHandle device,
                GWorldFlags /*flags*/) {
    QDErr err = CheckWorld(world, bounds, ctab, device);
    if (err != noErr)
        return err;
    // A negative depth passes through unchanged and is refused by the next check.
    long depth = pixelDepth == 0 ? 32 : pixelDepth;
    if (!IsKnownDepth(depth))
        return paramErr;
    // Rows padded to whole 32-bit words.
    long long rowBytes = ((long long)(bounds->right - bounds->left) * depth + 31) / 32 * 4;
    // Ten pixels at depth 24 take 30 bytes, and the row comes to (240 + 31) / 32 * 4 = 32.
    return MakeWorld(world, depth, bounds, nullptr, rowBytes);
}

QDErr NewGWorldFromPtr(GWorldPtr* world, OSType pixelFormat, const Rect* bounds, CTabHandle ctab,
                       GDHandle device, GWorldFlags /*flags*/, Ptr buffer, SInt32 rowBytes) {
    QDErr err = CheckWorld(world, bounds, ctab, device);
    if (err != noErr)
        return err;
    long depth = long(pixelFormat);
    // The row need only hold its pixels, without padding: 10 pixels at depth 16 are accepted from
    // 20 bytes up. A negative rowBytes fails the same comparison.
    if (!IsKnownDepth(depth) || !buffer || rowBytes < MinRowBytes(*bounds, depth))
        return paramErr;
    return MakeWorld(world, depth, bounds, buffer, rowBytes);
}

void DisposeGWorld(GWorldPtr world) {
    if (!world)
        return;
    // Pixels go first, since their address is stored in the world.
    if (world->ownsPixels)
        DisposePtr(world->pixMap.baseAddr);
    delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) {
    return world ? &world->pixMap.self : nullptr;
}

Ptr GetPixBaseAddr(PixMapHandle pm) {
    return pm ? (*pm)->baseAddr : nullptr;
}

SInt32 GetPixRowBytes(PixMapHandle pm) {
    return pm ? (*pm)->rowBytes : 0;
}

SInt16 GetPixDepth(PixMapHandle pm) {
    return pm ? (*pm)->pixelSize : 0;
}

Rect* GetPixBounds(PixMapHandle pm, Rect* bounds) {
    // A nil map gives the zero rectangle, and null bounds are simply returned.
    if (bounds)
        *bounds = pm ? (*pm)->bounds : Rect{0, 0, 0, 0};
    return bounds;
}
