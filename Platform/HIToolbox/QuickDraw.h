// QuickDraw regions and offscreen graphics worlds, in plain memory (region
// arithmetic is in Regions.h).
//
// A region is reached through a handle (a pointer to a master pointer, as
// with Memory Manager handles, though it is not a Memory Manager block): it
// holds its bounding box and a list of non-overlapping rectangles that make
// it up. An empty region has no rectangles and the bounding box (0,0,0,0).
//
// An offscreen graphics world is a pixel map over a pixel buffer: either one
// of its own, zeroed and freed with the world, or one of the caller's, which
// the world only points at. Nothing draws into a world here yet; it is the
// memory and its geometry.
//
// QDError reports the outcome of the last region call on this thread.
#pragma once

#include "CarbonCore/CarbonBase.h"

struct MacRegion;
using RgnHandle = MacRegion**;

struct PixMap;
using PixMapHandle = PixMap**;

// Colour tables do not exist here, and graphics devices are only the screens
// (Screens.h): every world is made with neither, and a non-nil one is refused.
struct ColorTable;
using CTabHandle = ColorTable**;
struct GDevice;
using GDHandle = GDevice**;

using GWorldPtr = struct OpaqueGWorldPtr*;
using QDErr = SInt16;
// Ask for purgeable pixels, temporary memory and the like; pixels here are
// plain memory that is never purged or moved, so the flags change nothing.
using GWorldFlags = UInt32;

// Pixel formats given by their depth in bits per pixel.
enum : OSType {
    k1MonochromePixelFormat = 0x00000001,
    k8IndexedPixelFormat = 0x00000008,
    k16BE555PixelFormat = 0x00000010,
    k24RGBPixelFormat = 0x00000018,
    k32ARGBPixelFormat = 0x00000020,
};

// A colour of 16 bits a component.
struct RGBColor {
    UInt16 red;
    UInt16 green;
    UInt16 blue;
};

OSErr QDError();

// A new empty region; nil with QDError memFullErr when memory runs out.
RgnHandle NewRgn();
// Frees a region; nothing for nil.
void DisposeRgn(RgnHandle rgn);
// The region becomes the rectangle, or empty when the rectangle is empty
// (right <= left or bottom <= top).
void SetRectRgn(RgnHandle rgn, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom);
void RectRgn(RgnHandle rgn, const Rect* r);
Boolean EmptyRgn(RgnHandle rgn);
// Writes the bounding box into *bounds and returns bounds.
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds);

// A world with a zeroed pixel buffer of the bounds' size at a depth of 1, 8,
// 16, 24 or 32 bits (0 means 32). Each row is padded to a multiple of four
// bytes. paramErr for an empty bounds rectangle, another depth, a colour
// table or a device; memFullErr when the buffer cannot be had (a buffer
// larger than the largest Memory Manager block included). *world is nil on
// any error.
QDErr NewGWorld(GWorldPtr* world, SInt16 pixelDepth, const Rect* bounds, CTabHandle ctab, GDHandle device,
                GWorldFlags flags);
// A world over the caller's buffer of `rowBytes` bytes per row, in one of
// the pixel formats above. The buffer stays the caller's: disposing the
// world leaves it alone, and it must outlive the world. paramErr for a nil
// buffer, rows too short for the bounds' width, an empty bounds rectangle,
// another format, a colour table or a device.
QDErr NewGWorldFromPtr(GWorldPtr* world, OSType pixelFormat, const Rect* bounds, CTabHandle ctab,
                       GDHandle device, GWorldFlags flags, Ptr buffer, SInt32 rowBytes);
// Frees the world and, when it is its own, its pixel buffer.
void DisposeGWorld(GWorldPtr world);

PixMapHandle GetGWorldPixMap(GWorldPtr world);
Ptr GetPixBaseAddr(PixMapHandle pm);
SInt32 GetPixRowBytes(PixMapHandle pm);
SInt16 GetPixDepth(PixMapHandle pm);
Rect* GetPixBounds(PixMapHandle pm, Rect* bounds);
