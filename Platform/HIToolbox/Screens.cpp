// Screens as graphics devices, window constraining, and the current port
// through which local coordinates become global ones.
#include "HIToolbox/Screens.h"

#include "HIToolbox/HIToolboxInternal.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <deque>

// A device's handle is the address of its `self` member, as with regions.
struct GDevice {
    // Set from the object's own address, so an entry must be built in place: a copy would carry
    // the pointer to the original.
    GDevice* self = this;
    // Becomes null when Qt destroys the screen, so an old handle finds no screen instead of a
    // dangling pointer.
    QPointer<QScreen> screen;
};

namespace {

// One device a screen, never freed, so that handles stay valid for the
// program's life even after their screen went away.
std::deque<GDevice>& Devices() {
    // A deque because growing at its end leaves the existing entries where they are; a vector
    // would move them and break the handles given out.
    static auto* devices = new std::deque<GDevice>;
    return *devices;
}

// The same screen gets the same handle as long as it exists: its entry is looked up first and
// added only when there is none.
GDHandle DeviceOf(QScreen* screen) {
    if (screen == nullptr)
        return nullptr;
    for (GDevice& d : Devices())
        if (d.screen == screen)
            return &d.self;
    GDevice& d = Devices().emplace_back();
    d.screen = screen;
    return &d.self;
}

// Nil for a handle that is no device of ours or whose screen went away.
QScreen* ScreenOf(GDHandle device) {
    if (device == nullptr)
        return nullptr;
    // Compares addresses only and never reads through the handle, so a foreign pointer is answered
    // with nil.
    for (GDevice& d : Devices())
        if (&d.self == device)
            return d.screen;
    return nullptr;
}

Rect ToRect(const QRect& r) {
    // Edges come from position plus size, since QRect::right() and bottom() are the last pixel
    // inside: a screen 800 wide at 0 has right() 799, but its Rect ends at 800.
    return Rect{SInt16(r.top()), SInt16(r.left()), SInt16(r.top() + r.height()),
                SInt16(r.left() + r.width())};
}

QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

long long Area(const QRect& r) {
    // Rectangles that do not meet intersect in an empty one, which counts as 0. Widening before
    // the multiplication keeps the product from overflowing an int.
    return r.isEmpty() ? 0 : (long long)r.width() * r.height();
}

thread_local WindowRef gPort = nullptr;
// Kept beside the pointer so that the check covers both: the address alone could belong to a later
// window.
thread_local UInt64 gPortSerial = 0;

WindowRef CurrentPortWindow() {
    return gPort != nullptr && LiveObjectSerial(gPort, gPortSerial) ? LiveWindow(gPort) : nullptr;
}

// The global position of the current port's local (0, 0): the top-left
// corner of its window's content; (0, 0) with no port.
QPoint PortOrigin() {
    // Asked anew at each conversion, so the origin follows a window that has moved since SetPort.
    WindowRef w = CurrentPortWindow();
    Rect content;
    if (w == nullptr || GetWindowBounds(w, kWindowContentRgn, &content) != noErr)
        return QPoint(0, 0);
    return QPoint(content.left, content.top);
}

} // namespace

GDHandle GetMainDevice() {
    return EnsureGuiApplication() ? DeviceOf(QGuiApplication::primaryScreen()) : nullptr;
}

OSStatus GetWindowGreatestAreaDevice(WindowRef window, WindowRegionCode region, GDHandle* outDevice,
                                     Rect* outGreatestDeviceRect) {
    Rect bounds;
    OSStatus err = GetWindowBounds(window, region, &bounds);
    if (err != noErr)
        return err;
    QRect w = ToQRect(bounds);
    QScreen* best = QGuiApplication::primaryScreen();
    // Starting from the primary screen and replacing it only for a strictly larger area gives it
    // the ties and the windows on no screen. A window 100 high from 700 to 1000 across screens
    // that meet at 800 counts 10000 against 20000, so the right one wins.
    long long bestArea = best != nullptr ? Area(best->geometry() & w) : 0;
    for (QScreen* s : QGuiApplication::screens()) {
        long long area = Area(s->geometry() & w);
        if (area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    if (outDevice != nullptr)
        *outDevice = DeviceOf(best);
    if (outGreatestDeviceRect != nullptr)
        *outGreatestDeviceRect = best != nullptr ? ToRect(best->geometry()) : Rect{0, 0, 0, 0};
    return noErr;
}

OSStatus GetAvailableWindowPositioningBounds(GDHandle device, Rect* availableRect) {
    QScreen* screen = ScreenOf(device);
    if (screen == nullptr || availableRect == nullptr)
        return paramErr;
    *availableRect = ToRect(screen->availableGeometry());
    return noErr;
}

OSStatus ConstrainWindowToScreen(WindowRef window, WindowRegionCode region, WindowConstrainOptions options,
                                 const Rect* screenRect, Rect* structure) {
    Rect frame, regionRect;
    // Read first, so a dead window's error comes before the check of the region. This frame is
    // also the result when nothing moves.
    OSStatus err = GetWindowBounds(window, kWindowStructureRgn, &frame);
    if (err != noErr)
        return err;
    if (region != kWindowStructureRgn && region != kWindowContentRgn)
        return paramErr;
    GetWindowBounds(window, region, &regionRect);
    Rect area;
    if (screenRect != nullptr) {
        area = *screenRect;
    } else {
        GDHandle device = nullptr;
        // The structure picks the screen even when the content is to be constrained. Without any
        // screen the device stays nil and the next call answers paramErr.
        GetWindowGreatestAreaDevice(window, kWindowStructureRgn, &device, nullptr);
        err = GetAvailableWindowPositioningBounds(device, &area);
        if (err != noErr)
            return err;
    }
    const QRect a = ToQRect(area), before = ToQRect(regionRect);
    if (a.isEmpty())
        return paramErr;
    QRect f = before;
    bool fits = f.width() <= a.width() && f.height() <= a.height();
    if ((options & kWindowConstrainMayResize) != 0) {
        // Changing the size keeps the top-left corner, so only the right and bottom edges come in.
        f.setWidth(std::min(f.width(), a.width()));
        f.setHeight(std::min(f.height(), a.height()));
        fits = true;
    }
    // Tested after the resizing: the position is left alone, but a size already cut to the area
    // still applies.
    bool leaveAlone = (options & kWindowConstrainAllowPartial) != 0 && a.intersects(f);
    if ((fits || (options & kWindowConstrainMoveRegardlessOfFit) != 0) && !leaveAlone) {
        // Right and bottom first, so that a region larger than the area
        // keeps its top-left corner (and the title bar) inside.
        f.moveRight(std::min(f.right(), a.right()));
        f.moveBottom(std::min(f.bottom(), a.bottom()));
        f.moveLeft(std::max(f.left(), a.left()));
        f.moveTop(std::max(f.top(), a.top()));
    }
    if (f != before && (options & kWindowConstrainCalcOnly) == 0) {
        Rect moved = ToRect(f);
        err = SetWindowBounds(window, region, &moved);
        if (err != noErr)
            return err;
        // Read back, since only the region asked for was set and the structure follows from it.
        GetWindowBounds(window, kWindowStructureRgn, &frame);
    } else if (f != before) {
        // Only computed: the frame moves and grows as the region would.
        frame =
            Rect{SInt16(frame.top + f.top() - before.top()), SInt16(frame.left + f.left() - before.left()),
                 SInt16(frame.bottom + f.bottom() - before.bottom()),
                 SInt16(frame.right + f.right() - before.right())};
    }
    if (structure != nullptr)
        *structure = frame;
    return noErr;
}

CGrafPtr GetWindowPort(WindowRef window) {
    // A port is the window's own pointer under another type, which is why SetPort can cast it
    // back.
    return LiveWindow(window) != nullptr ? reinterpret_cast<CGrafPtr>(window) : nullptr;
}

void SetPortWindowPort(WindowRef window) {
    SetPort(GetWindowPort(window));
}

void SetPort(GrafPtr port) {
    // A pointer that is no live window clears the port rather than keeping the previous one.
    WindowRef w = LiveWindow(reinterpret_cast<WindowRef>(port));
    gPort = w;
    gPortSerial = w != nullptr ? w->serial : 0;
}

void GetPort(GrafPtr* port) {
    if (port != nullptr)
        *port = reinterpret_cast<GrafPtr>(CurrentPortWindow());
}

void LocalToGlobal(Point* pt) {
    if (pt == nullptr)
        return;
    QPoint o = PortOrigin();
    pt->h = SInt16(pt->h + o.x());
    pt->v = SInt16(pt->v + o.y());
}

void GlobalToLocal(Point* pt) {
    if (pt == nullptr)
        return;
    QPoint o = PortOrigin();
    pt->h = SInt16(pt->h - o.x());
    pt->v = SInt16(pt->v - o.y());
}
