#include "HIToolbox/QuickDraw.h"

#include "CarbonCore/MemoryManager.h"

#include <new>
#include <vector>

// A region's handle is the address of its `self` member, which always points
// at the region: one allocation serves as block and master pointer.
struct MacRegion {
    MacRegion* self = this;
    Rect bounds{0, 0, 0, 0};
    std::vector<Rect> rects; // non-overlapping, none empty; bounds is their union
};

struct PixMap {
    PixMap* self = this;
    Ptr baseAddr = nullptr;
    SInt32 rowBytes = 0;
    Rect bounds{0, 0, 0, 0};
    SInt16 pixelSize = 0;
};

struct OpaqueGWorldPtr {
    PixMap pixMap;
    bool ownsPixels = false;
};

namespace {
thread_local OSErr gQDError = noErr;

OSErr SetQDErr(OSErr err) {
    gQDError = err;
    return err;
}

bool IsEmptyRect(const Rect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

bool IsKnownDepth(long depth) {
    return depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Bytes that hold `width` pixels of `depth` bits, unpadded.
long long MinRowBytes(const Rect& r, long depth) {
    return ((long long)(r.right - r.left) * depth + 7) / 8;
}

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
        pm.baseAddr = NewPtrClear(Size(rowBytes * (bounds->bottom - bounds->top)));
        if (!pm.baseAddr) {
            delete w;
            return MemError() != noErr ? MemError() : OSErr(memFullErr);
        }
        w->ownsPixels = true;
    }
    *world = w;
    return noErr;
}

// The checks every world shares; noErr when the world may be made.
QDErr CheckWorld(GWorldPtr* world, const Rect* bounds, CTabHandle ctab, GDHandle device) {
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
    return &r->self;
}

void DisposeRgn(RgnHandle rgn) {
    if (!rgn) {
        SetQDErr(nilHandleErr);
        return;
    }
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
    Rect rect{top, left, bottom, right};
    if (IsEmptyRect(rect)) {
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

QDErr NewGWorld(GWorldPtr* world, SInt16 pixelDepth, const Rect* bounds, CTabHandle ctab, GDHandle device,
                GWorldFlags /*flags*/) {
    QDErr err = CheckWorld(world, bounds, ctab, device);
    if (err != noErr)
        return err;
    long depth = pixelDepth == 0 ? 32 : pixelDepth;
    if (!IsKnownDepth(depth))
        return paramErr;
    // Rows padded to whole 32-bit words.
    long long rowBytes = ((long long)(bounds->right - bounds->left) * depth + 31) / 32 * 4;
    return MakeWorld(world, depth, bounds, nullptr, rowBytes);
}

QDErr NewGWorldFromPtr(GWorldPtr* world, OSType pixelFormat, const Rect* bounds, CTabHandle ctab,
                       GDHandle device, GWorldFlags /*flags*/, Ptr buffer, SInt32 rowBytes) {
    QDErr err = CheckWorld(world, bounds, ctab, device);
    if (err != noErr)
        return err;
    long depth = long(pixelFormat);
    if (!IsKnownDepth(depth) || !buffer || rowBytes < MinRowBytes(*bounds, depth))
        return paramErr;
    return MakeWorld(world, depth, bounds, buffer, rowBytes);
}

void DisposeGWorld(GWorldPtr world) {
    if (!world)
        return;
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
    if (bounds)
        *bounds = pm ? (*pm)->bounds : Rect{0, 0, 0, 0};
    return bounds;
}
