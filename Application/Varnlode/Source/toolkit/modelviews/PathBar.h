// The path bar: a strip 26 points high showing where a listing is, one
// segment (icon and display name) for the location's root and one for every
// folder down to the listed one, a small triangle between segments. Long
// names are never cut; segments past the right edge are clipped.
//
// The bar never navigates: a click released on the segment it began on asks
// the owner to open that segment's URL, and during a drag each segment asks
// the owner whether its folder accepts the drop. A drag resting one second on
// an accepting segment asks the owner to open it (spring loading); any move
// within that segment restarts the second, and a move onto a segment that
// does not accept, off the segments, out of the bar or a drop stops it, so a
// spring never opens a segment that did not accept. The spring timer exists
// only while an accepted drag is over the bar.
//
// Screen readers hear the bar as a group named "Path" and each segment as a
// button named after its folder. Main OS thread only.
#pragma once

#include "HIToolbox/Drag.h"
#include "macbinary/SafeString.h"
#include "toolkit/MyHIView.h"
#include "toolkit/MyTimers.h"

#include <memory>
#include <vector>

#define kPathBarClassID CFSTR("com.tamvoro.varnlode.pathbar")
inline constexpr SInt32 kPathBarComponent = -140;
inline constexpr SInt32 kPathBarSpringTicks = 60;

// What the bar asks of its owner; any field may be nil.
struct PathBarCallbacks {
    // A drag entered the bar; false ignores the rest of that drag.
    Boolean (*dragEntered)(HIViewRef view, DragRef drag, void* argument);
    // The drag moved onto the segment: whether its folder accepts the drop.
    Boolean (*entryAcceptsDrag)(HIViewRef view, const SafeString& url, DragRef drag, void* argument);
    // Dropped on the accepting segment; the status is not used.
    OSStatus (*entryReceiveDrag)(HIViewRef view, const SafeString& url, DragRef drag, void* argument);
    // Open the segment's URL (a click or a spring).
    void (*openURL)(HIViewRef view, const SafeString& url, void* argument);
    // Kept with the others; the bar never calls it.
    void (*showPathBar)(HIViewRef view, void* argument);
};

class PathBarEntry {
public:
    explicit PathBarEntry(const SafeString& url);
    PathBarEntry(const PathBarEntry&) = delete;
    PathBarEntry& operator=(const PathBarEntry&) = delete;
    virtual ~PathBarEntry() = default;

    virtual void Draw(const CGRect& rect, Boolean active, Boolean highlighted, Boolean drawTriangle,
                      CGContextRef context);
    virtual void GetTextInfo(HIThemeTextInfo& info);
    // Icon, gap and name, and with the triangle its gap and width.
    virtual float GetWidth(Boolean withTriangle);
    virtual float GetAssignedWidth() { return assignedWidth; }
    virtual void SetAssignedWidth(float width) { assignedWidth = width; }
    virtual float GetIconSize() { return 16; }
    // The URL's display name, "/" when it has none; the caller releases it.
    virtual CFStringRef CopyDisplayName();
    virtual void CopyURL(SafeString& out) { out.Assign(url); }

private:
    float assignedWidth = 0;
    float textWidth = 0;
    float textHeight = 0;
    String2502 url;
};

class PathBar : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus Activate() override;
    OSStatus Deactivate() override;
    // The segments are parts 1 to n: the keyboard moves between them, and
    // Space or Return opens the focused one as a click does.
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode current, ControlPartCode requested,
                          ControlPartCode& newPart) override;
    OSStatus Hit(ControlPartCode part, UInt32 modifiers) override;
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    Boolean DragEnter(DragRef drag) override;
    void DragWithin(DragRef drag) override;
    void DragLeave(DragRef drag) override;
    void DragReceive(DragRef drag) override;

    virtual void SetURL(const SafeString& url);
    virtual void SetCallbacks(const PathBarCallbacks& callbacks, void* argument);
    virtual void RemoveAllEntries();
    // Entries are numbered from 1.
    virtual CGRect GetEntryRect(SInt32 index);
    virtual CGRect GetEntryRedrawRect(SInt32 index);
    virtual void InvalidateEntry(SInt32 index);
    virtual void LayoutEntries();

    // The spring: opens the hover segment when it accepts the drag.
    void SpringTimerFired();
    // For tests: entries, the entry of a click in progress and of a drag,
    // whether a spring timer is installed and when it fires (-1: dormant).
    SInt32 EntryCount() const { return SInt32(entries.size()); }
    SInt32 PressedEntry() const { return pressed; }
    SInt32 HoverEntry() const { return hover; }
    Boolean SpringInstalled() const { return springTimer.timer != nullptr; }
    SInt32 SpringArmedTicks() const { return armedTicks; }

private:
    SInt32 EntryAt(HIPoint point);
    void ArmSpring();
    void DisarmSpring();
    void EndDrag();
    void UpdateAccessibility();

    PathBarCallbacks callbacks{};
    std::vector<std::unique_ptr<PathBarEntry>> entries;
    SInt32 pressed = 0;
    void* argument = nullptr;
    SInt32 hover = 0;
    Boolean hoverAccepts = false;
    TimerRecord springTimer{};
    SInt32 armedTicks = -1;
    SInt32 namedParts = 0;
};

// Each does nothing for a view of another class.
OSStatus CreatePathBar(HIViewRef& view);
void PathBarSetURL(HIViewRef view, const SafeString& url);
void PathBarSetCallbacks(HIViewRef view, const PathBarCallbacks& callbacks, void* argument);
// The bar's object, nil for a view of another class.
PathBar* GetPathBar(HIViewRef view);
float GetPathBarHeight();
void RegisterPathBarStartup();
