/*
 * Wraps a VarnlodeKit segmented control in an HIView and sends a command for a clicked segment.
 * State is spread over four places that the setters keep in step: the SegmentRecord list, the
 * control, the view's value and maximum, and the accessibility attributes of each segment. The
 * exported functions find the MySegmentedView behind a view and forward to it. SetSegmentCount has
 * to come before the setters for single segments, because those ignore an index beyond the count.
 * Drawing, hit testing and part regions all take their geometry from the control.
 */
#include "toolkit/MySegmentedView.h"

#include "VarnlodeKit/VLCoreUI.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/Menus.h"
#include "core/HandleArray.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIView.h"

#include <string>

namespace {

const CFStringRef kSegmentedViewClassID = CFSTR("com.tamvoro.segmentedview");
// The structure region reaches this far beyond the bounds (room for the
// control's shadow and focus ring).
constexpr CGFloat kStructureOutset = 5;

// Filled in by SegmentedViewStartup and given back by SegmentedViewShutdown.
HIObjectClassRef gSegmentedClass = nullptr;

// What a screen reader calls a segment: the title of the menu item of its
// command, where the menus have one ("Delete", not an image's name).
CFStringRef CopyCommandTitle(UInt32 command) {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    CFStringRef title = nullptr;
    if (command == 0 || GetIndMenuItemWithCommandID(nullptr, command, 1, &menu, &item) != noErr ||
        CopyMenuItemTextAsCFString(menu, item, &title) != noErr)
        return nullptr;
    // An empty title counts as none, so that SetSegmentContent falls back on the image's name.
    if (title != nullptr && CFStringGetLength(title) == 0) {
        CFRelease(title);
        return nullptr;
    }
    return title;
}

// Else its image's name as words: "ToolbarPlusTemplate" is "Plus",
// "ViewAsColumns" "View As Columns"; the system's images are named for what
// their buttons do ("NSStopProgressTemplate" is "Stop").
CFStringRef CopyImageTitle(CFStringRef imageName) {
    // Looked up before the name is split, because splitting would turn "NSGoLeftTemplate" into
    // "NSGo Left".
    static const struct {
        CFStringRef image;
        CFStringRef title;
    } kSystemImageTitles[] = {
        {CFSTR("NSGoLeftTemplate"), CFSTR("Back")},          {CFSTR("NSGoRightTemplate"), CFSTR("Forward")},
        {CFSTR("NSStopProgressTemplate"), CFSTR("Stop")},    {CFSTR("NSRefreshTemplate"), CFSTR("Reload")},
        {CFSTR("NSQuickLookTemplate"), CFSTR("Quick Look")},
    };
    for (const auto& known : kSystemImageTitles)
        if (CFStringCompare(imageName, known.image, 0) == kCFCompareEqualTo)
            return CFStringCreateCopy(nullptr, known.title);
    std::u16string chars;
    const CFIndex length = CFStringGetLength(imageName);
    for (CFIndex i = 0; i < length; i++)
        chars.push_back(char16_t(CFStringGetCharacterAtIndex(imageName, i)));
    const std::u16string prefix = u"Toolbar", suffix = u"Template";
    // The name must be longer than the prefix, and below longer than the suffix, so an image
    // called just "Toolbar" keeps its name instead of ending up with an empty title.
    if (chars.size() > prefix.size() && chars.compare(0, prefix.size(), prefix) == 0)
        chars.erase(0, prefix.size());
    if (chars.size() > suffix.size() &&
        chars.compare(chars.size() - suffix.size(), suffix.size(), suffix) == 0)
        chars.erase(chars.size() - suffix.size());
    std::u16string words;
    for (size_t i = 0; i < chars.size(); i++) {
        const bool upper = chars[i] >= u'A' && chars[i] <= u'Z';
        // A space goes only between a lower-case letter and a capital, so runs of capitals stay
        // together. Only ASCII letters count; other characters pass through unchanged.
        const bool afterLower = i > 0 && chars[i - 1] >= u'a' && chars[i - 1] <= u'z';
        if (upper && afterLower)
            words.push_back(u' ');
        words.push_back(chars[i]);
    }
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(words.data()),
                                        CFIndex(words.size()));
}

// One item of the segments list, whose item size is taken from this struct. The control has its
// own enabled state for drawing; the one here decides whether HitTest accepts a click.
struct SegmentRecord {
    UInt32 command;
    Boolean enabled;
};

VLRect ToVL(const HIRect& r) {
    return VLRect{float(r.origin.x), float(r.origin.y), float(r.size.width), float(r.size.height)};
}

class MySegmentedView : public MyHIView {
public:
    // The factory that SegmentedViewStartup registers with the class.
    static OSStatus Construct(MyHIViewBase*& object) {
        object = new MySegmentedView;
        return noErr;
    }

    // The base class comes first, and each later step runs only if the one before succeeded, so
    // after a failure control is still null.
    OSStatus Initialize(HIViewRef theView, EventRef event) override {
        tracksSelection = false;
        OSStatus err = MyHIView::Initialize(theView, event);
        if (err == noErr)
            err = NewHandleArray(segments, sizeof(SegmentRecord));
        if (err == noErr) {
            HIRect bounds{};
            GetBounds(bounds);
            control = VLCoreUICreateSegmentedView(ToVL(bounds));
        }
        return err;
    }

    // Undoes Initialize in reverse: this class's list and control go before the base class takes
    // down its part.
    void Destroy() override {
        DisposeHandleArray(segments);
        VLCoreUIDestroySegmentedView(control);
        control = nullptr;
        MyHIView::Destroy();
    }

    // Draw shows the focus ring only while the view is active, so both changes need a redraw.
    OSStatus Activate() override { return SetNeedsDisplay(true); }
    OSStatus Deactivate() override { return SetNeedsDisplay(true); }

    OSStatus Draw(HIShapeRef, CGContextRef context) override {
        HIRect bounds{};
        GetBounds(bounds);
        // Keeps whatever the control changes in the graphics state from affecting the focus ring
        // drawn after it.
        CGContextSaveGState(context);
        VLCoreUIDrawSegmentedView(control, ToVL(bounds), context);
        CGContextRestoreGState(context);
        ControlPartCode focused = GetCurrentFocusPart();
        // The focus part is checked against the count because it may be no part at all, or a
        // segment that SetSegmentCount has since removed.
        if (focused >= 1 && UInt32(focused) <= CountSegments() && HasFocus() && IsActive()) {
            // The ring goes 2 units inside the segment on each side: a 40 by 24 segment gets a 36
            // by 20 ring.
            CGRect ring = CGRectInset(RectForSegment(UInt32(focused)), 2, 2);
            HIThemeDrawFocusRect(&ring, true, context, kHIThemeOrientationNormal);
        }
        return noErr;
    }

    OSStatus GetOptimalBounds(HISize& size) override {
        VLSize ideal = VLCoreUIGetIdealSize(control);
        size = HISize{ideal.width, ideal.height};
        return noErr;
    }

    OSStatus GetSizeConstraints(HISize& minimum, HISize& maximum) override {
        // Minimum and maximum are both the ideal size, so a layout that respects them neither
        // stretches nor squeezes the view.
        GetOptimalBounds(minimum);
        maximum = minimum;
        return noErr;
    }

    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override {
        // Part codes 1 to the count are the segments themselves. Testing for 1 first keeps the
        // negative meta parts from being cast to large unsigned numbers.
        if (part >= 1 && UInt32(part) <= CountSegments()) {
            SetRegionToCGRect(region, RectForSegment(UInt32(part)));
            return noErr;
        }
        if (part == kControlStructureMetaPart) {
            HIRect bounds{};
            GetBounds(bounds);
            // A negative inset grows the rectangle: bounds of 100 by 20 at the origin become 110
            // by 30 starting at -5, -5.
            SetRegionToCGRect(region, CGRectInset(bounds, -kStructureOutset, -kStructureOutset));
            return noErr;
        }
        return MyHIView::GetPartRegion(part, region);
    }

    OSStatus HiliteChanged(ControlPartCode, ControlPartCode) override { return SetNeedsDisplay(true); }

    OSStatus HitTest(HIPoint point, ControlPartCode& part) override {
        part = kControlNoPart;
        UInt32 count = CountSegments();
        // The first segment containing the point decides. CGRectContainsPoint leaves out the right
        // and bottom edges, so with segments at 0 to 40 and 40 to 80 a point at 40 belongs to the
        // second. A disabled segment ends the search with no part, just like a miss.
        for (UInt32 i = 1; i <= count; i++)
            if (CGRectContainsPoint(RectForSegment(i), point)) {
                part = Record(i).enabled ? ControlPartCode(i) : ControlPartCode(kControlNoPart);
                break;
            }
        return noErr;
    }

    OSStatus Hit(ControlPartCode part, UInt32) override {
        if (part < 1 || UInt32(part) > CountSegments())
            return noErr;
        // The value is set before the command goes out, so a handler that reads it finds the
        // clicked segment.
        if (tracksSelection)
            SetValue(part);
        UInt32 command = Record(UInt32(part)).command;
        if (command != 0)
            SendCommandToUserFocus(command);
        return noErr;
    }

    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode current, ControlPartCode requested,
                          ControlPartCode& newPart) override {
        // Signed, so that it compares correctly with part codes, which can be negative. With three
        // segments, Next goes from no part to 1, 2, 3 and then out of the view; Previous enters at
        // 3 and leaves after 1. With no segments both give no part.
        SInt32 count = SInt32(CountSegments());
        if (!focusEverything)
            newPart = kControlFocusNoPart;
        else if (requested == kControlFocusPrevPart)
            // Coming from behind (Shift+Tab), the focus enters at the last
            // segment, as Tab enters at the first.
            newPart = current < 1 || current > count ? ControlPartCode(count)
                      : current > 1                  ? ControlPartCode(current - 1)
                                                     : ControlPartCode(kControlFocusNoPart);
        else if (requested == kControlFocusNextPart)
            newPart = current < count ? ControlPartCode(current + 1) : ControlPartCode(kControlFocusNoPart);
        else if (requested >= 1 && requested <= count)
            newPart = requested;
        else
            newPart = kControlFocusNoPart;
        // The ring has to be erased from the old segment and drawn on the new one.
        if (newPart != current)
            SetNeedsDisplay(true);
        return noErr;
    }

    virtual void SetSegmentCount(UInt32 n) {
        VLCoreUISetSegmentCount(control, SInt32(n));
        // Still the old count, as the list has not been changed yet. The accessibility loops below
        // rely on it to find which segments went or came.
        UInt32 count = CountSegments();
        if (n < count) {
            // The range includes both ends: going from 5 segments to 3 deletes records 4 and 5.
            // The records that remain keep their command and enabled state.
            HandleArrayDeleteRange(segments, n + 1, count);
        } else {
            // A new segment starts enabled and without a command.
            SegmentRecord fresh{0, true};
            for (UInt32 i = count; i < n; i++)
                if (HandleArrayAppend(segments, &fresh) != noErr)
                    break;
        }
        // The value is a segment index, so the maximum must follow the count before SelectSegment
        // can set a new segment as the value.
        SetMaximum(SInt32(n));
        // Screen readers hear each segment as a button of its own.
        auto object = reinterpret_cast<HIObjectRef>(GetView());
        // A null role takes the attribute off the segments that are gone. Going from 5 to 3 clears
        // 4 and 5; when the count grows, this loop does not run.
        for (UInt32 i = n + 1; i <= count; i++)
            HIObjectSetAuxiliaryAccessibilityAttribute(object, i, CFSTR("AXRole"), nullptr);
        for (UInt32 i = count + 1; i <= n; i++) {
            HIObjectSetAuxiliaryAccessibilityAttribute(object, i, CFSTR("AXRole"), CFSTR("AXButton"));
            // A placeholder such as "Segment 3", spoken until SetSegmentCommand or
            // SetSegmentContent supplies a better title.
            CFStringRef name = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Segment %u"), unsigned(i));
            HIObjectSetAuxiliaryAccessibilityAttribute(object, i, CFSTR("AXTitle"), name);
            CFRelease(name);
        }
    }

    virtual UInt32 CountSegments() { return segments != nullptr ? HandleArrayCount(segments) : 0; }

    virtual void SetTracksSelection(Boolean tracks) { tracksSelection = tracks; }

    virtual void SetSegmentEnabled(UInt32 i, Boolean enabled) {
        if (!Valid(i))
            return;
        // The control counts from 0, so segment 1 here is its segment 0. It is told each time, but
        // the view is redrawn only when the record changes.
        VLCoreUISetSegmentEnabled(control, SInt32(i) - 1, enabled);
        SegmentRecord& record = Record(i);
        if (record.enabled != enabled) {
            record.enabled = enabled;
            SetNeedsDisplay(true);
        }
    }

    virtual void SetSegmentCommand(UInt32 i, UInt32 command) {
        if (!Valid(i))
            return;
        Record(i).command = command;
        // A menu title replaces any title taken from the image. When the menus have none, the
        // present title stays, so command and content may be set in either order.
        if (CFStringRef title = CopyCommandTitle(command)) {
            HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(GetView()), i,
                                                       CFSTR("AXTitle"), title);
            CFRelease(title);
        }
    }

    virtual UInt32 GetSegmentCommand(UInt32 i) { return Valid(i) ? Record(i).command : 0; }

    virtual void SetSegmentContent(UInt32 i, CFStringRef imageName) {
        if (!Valid(i))
            return;
        VLCoreUISetSegmentContent(control, SInt32(i) - 1, imageName);
        // Shown at once: a segment that changes its image (Stop to Reload)
        // says what a click now does.
        SetNeedsDisplay(true);
        // Without a command the menus name, the image's name in words.
        CFStringRef title = CopyCommandTitle(Record(i).command);
        if (title == nullptr && imageName != nullptr)
            title = CopyImageTitle(imageName);
        // With neither a menu title nor an image name, the segment keeps the title it had.
        if (title != nullptr) {
            HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(GetView()), i,
                                                       CFSTR("AXTitle"), title);
            CFRelease(title);
        }
    }

    virtual void SetSegmentWidth(UInt32, float width) { VLCoreUISetSegmentWidth(control, width); }

    // Sets the selection the control draws and the view's value together, and sends no command.
    // Index 0 is ignored like other invalid ones, so this cannot clear the selection.
    virtual void SelectSegment(UInt32 i) {
        if (!Valid(i))
            return;
        VLCoreUISelectSegment(control, SInt32(i) - 1);
        SetValue(SInt32(i));
        SetNeedsDisplay(true);
    }

    // In the view's own coordinates. Draw, HitTest and GetPartRegion all use it, so the ring, the
    // clickable area and the part region agree.
    virtual CGRect RectForSegment(UInt32 i) {
        HIRect bounds{};
        GetBounds(bounds);
        VLRect r = VLCoreUIRectForSegment(control, SInt32(i) - 1, ToVL(bounds));
        return MakeCGRect(r.x, r.y, r.width, r.height);
    }

private:
    bool Valid(UInt32 i) { return i >= 1 && i <= CountSegments(); }
    // Does no range check: callers first test the index or loop within the count. Use the
    // reference only until the list next grows or shrinks.
    SegmentRecord& Record(UInt32 i) { return *static_cast<SegmentRecord*>(HandleArrayItem(segments, i)); }

    Boolean tracksSelection = false;
    // Owned, like control: made in Initialize and disposed of in Destroy. CountSegments answers 0
    // while it is null.
    HandleArray segments = nullptr;
    VLSegmentedControlRef control = nullptr;
};

// HIObjectDynamicCast gives null for a view of another class, which the exported functions test
// for. The cast from its untyped pointer adjusts nothing, so the class's instance data must be the
// address of the MySegmentedView itself.
MySegmentedView* SegmentedViewOf(HIViewRef view) {
    return static_cast<MySegmentedView*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kSegmentedViewClassID));
}

} // namespace

OSStatus SegmentedViewCreate(HIViewRef& view) {
    return CreateMyHIView(kSegmentedViewClassID, view);
}

void SegmentedViewSetSegmentCount(HIViewRef view, UInt32 count) {
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->SetSegmentCount(count);
}

UInt32 SegmentedViewCountSegments(HIViewRef view) {
    MySegmentedView* object = SegmentedViewOf(view);
    return object != nullptr ? object->CountSegments() : 0;
}

void SegmentedViewSetTracksSelection(HIViewRef view, Boolean tracks) {
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->SetTracksSelection(tracks);
}

void SegmentedViewSetSegmentEnabled(HIViewRef view, UInt32 segment, Boolean enabled) {
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->SetSegmentEnabled(segment, enabled);
}

void SegmentedViewSetSegmentCommand(HIViewRef view, UInt32 segment, UInt32 command) {
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->SetSegmentCommand(segment, command);
}

UInt32 SegmentedViewGetSegmentCommand(HIViewRef view, UInt32 segment) {
    MySegmentedView* object = SegmentedViewOf(view);
    return object != nullptr ? object->GetSegmentCommand(segment) : 0;
}

void SegmentedViewSetSegmentContent(HIViewRef view, UInt32 segment, CFStringRef imageName) {
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->SetSegmentContent(segment, imageName);
}

void SegmentedViewSetSegmentWidth(HIViewRef view, UInt32 segment, float width) {
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->SetSegmentWidth(segment, width);
}

void SegmentedViewSelectSegment(HIViewRef view, UInt32 segment) {
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->SelectSegment(segment);
}

void SegmentedViewGetIdealSize(HIViewRef view, HISize& size) {
    // Set first, so a view of another class yields a zero size and not whatever the caller's
    // variable held.
    size = HISize{0, 0};
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->GetOptimalBounds(size);
}

void SegmentedViewGetSizeConstraints(HIViewRef view, HISize& minimum, HISize& maximum) {
    minimum = maximum = HISize{0, 0};
    if (MySegmentedView* object = SegmentedViewOf(view))
        object->GetSizeConstraints(minimum, maximum);
}

OSStatus SegmentedViewStartup(SInt32& component) {
    // Set before registering, so the caller has the component code even when registration fails.
    component = kSegmentedViewModule;
    return RegisterHIViewSubclass(kSegmentedViewClassID, CFSTR("com.apple.hiview"),
                                  MySegmentedView::Construct, gSegmentedClass);
}

void SegmentedViewShutdown() {
    UnregisterHIObjectClass(gSegmentedClass);
}

void RegisterSegmentedViewStartup() {
    // Calls through the hook take the same path as direct ones: the segment index is 1-based, and
    // a view of another class or an index out of range is ignored.
    SegmentEnableHook = SegmentedViewSetSegmentEnabled;
    RegisterEventTargetStartup();
    RegisterStartupShutdown(SegmentedViewStartup, SegmentedViewShutdown);
}
