/*
 * Draws a view that turns through twelve frames while work goes on or shows an error badge after a
 * failure, and runs the frame clock that such views share. Start-up fills one global record with
 * the dormant timer, the client list, the icons, the images and the view class, and shutdown gives
 * them back. A view subscribes when it starts to spin; each timer step moves the shared frame on
 * and calls the subscribers, and a view answers by asking to be redrawn. Drawing then reads the
 * shared frame, so nothing about the animation's position is kept in the view itself.
 */
#include "toolkit/ChasingArrowsViews.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFNumber.h"
#include "core/HandleArray.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIView.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTimers.h"

#include <string>
#include <vector>

namespace {

const CFStringRef kChasingArrowsClassID = CFSTR("com.tamvoro.varnlode.chasingarrows");
// Frames are numbered from 1 and the arrays from 0, so frame 12 lives in slot 11.
constexpr UInt16 kFrameCount = 12;
// A tick is a sixtieth of a second, so a frame lasts 1/12 second and a full turn of 12 frames one
// second.
constexpr SInt32 kFrameTicks = 5;
constexpr OSType kErrorIconType = 'CAER';

// One subscription. It is looked up by identifier each time and its index is not kept, since the
// list can change between calls.
struct ChasingArrowsClient {
    SInt32 identifier;
    ChasingArrowsClientProc proc;
    // Handed back to proc as it came, so what it points to must stay alive until the client is
    // removed.
    void* argument;
};

struct Animation {
    UInt16 frame = 1;
    SInt32 nextIdentifier = 0;
    TimerRecord timer{};
    // Null until start-up makes the list; adding, finding and the timer step check for that.
    HandleArray clients = nullptr;
    IconRef frameIcons[kFrameCount] = {};
    IconRef errorIcon = nullptr;
    CGPDFDocumentRef frameImages[kFrameCount] = {};
    CGPDFDocumentRef errorImage = nullptr;
    CGPDFDocumentRef errorPressedImage = nullptr;
    CGPDFDocumentRef errorMouseOverImage = nullptr;
    HIObjectClassRef viewClass = nullptr;
};

Animation gAnimation;

// Puts the frame number in the last two characters as hexadecimal, which gives each frame a type
// of its own: frame 10 becomes 'CA0A' and frame 12 'CA0C'. The frame must stay below 256, or the
// first digit would be looked up beyond the table.
OSType FrameIconType(UInt16 frame) {
    static const char kHex[] = "0123456789ABCDEF";
    return OSType('C') << 24 | OSType('A') << 16 | OSType(kHex[frame >> 4]) << 8 | OSType(kHex[frame & 0xF]);
}

OSType ApplicationCreator() {
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &creator);
    return creator;
}

// Registers the bundle image `name` as the icon of (creator, type).
OSStatus RegisterBundleIcon(const std::string& name, OSType type, IconRef& icon) {
    // Cleared first so that an exit before the registration leaves null, which the copy functions
    // and shutdown test for.
    icon = nullptr;
    CFStringRef resource = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    // The name already carries its extension, so no type is passed. The URL is a copy that must be
    // released here, on the failing path as well.
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), resource, nullptr, nullptr);
    CFRelease(resource);
    if (url == nullptr)
        return -4960;
    UInt8 path[1024];
    // A path that does not fit the 1024 bytes gives the same status as a resource that is not
    // found.
    OSStatus err = CFURLGetFileSystemRepresentation(url, true, path, sizeof path) ? OSStatus(noErr) : -4960;
    CFRelease(url);
    FSRef ref;
    if (err == noErr)
        err = FSPathMakeRef(path, &ref, nullptr);
    if (err == noErr)
        err = RegisterIconRefFromFSRef(ApplicationCreator(), type, &ref, &icon);
    return err;
}

// Lets start-up carry on after a failure yet report the earliest one: results of 0, -4960 and -43
// leave -4960. The step itself has already run by the time this is called, because it is the
// argument.
void KeepFirst(OSStatus& first, OSStatus err) {
    if (first == noErr)
        first = err;
}

// Spinning outranks the error in drawing, in clicks and in the spoken name, so both flags may be
// set at once. The subscription follows spinning alone.
class ChasingArrowsViews : public MyHIView {
public:
    static OSStatus Construct(MyHIViewBase*& object) {
        object = new ChasingArrowsViews;
        return noErr;
    }

    // The view's widget, which screen readers ask, exists once the view is
    // made; it learns what it is when it joins a window.
    OSStatus OwningWindowChanged(WindowRef, WindowRef) override {
        UpdateAccessibility();
        // Answered although work was done, so that this view does not claim the event.
        return eventNotHandledErr;
    }

    void Destroy() override {
        // The client list holds a bare pointer to this object, so the subscription must end before
        // the base class tears the view down. Otherwise the next timer step would call Redraw on
        // an object that is gone.
        if (clientID != -1)
            RemoveChasingArrowsClient(clientID);
        clientID = -1;
        MyHIView::Destroy();
    }

    virtual void SetSpinning(Boolean on) {
        // Asking for the present state changes nothing: a second start neither subscribes again
        // nor clears an error set since the first.
        if (spinning == on)
            return;
        spinning = on;
        if (on && clientID == -1) {
            // A failed subscription answers -1, the same value as not being subscribed, so a later
            // stop has nothing to remove.
            clientID = AddChasingArrowsClient(this, Redraw);
        } else if (!on && clientID != -1) {
            RemoveChasingArrowsClient(clientID);
            clientID = -1;
        }
        if (on)
            error = false;
        UpdateAccessibility();
        SetNeedsDisplay(true);
    }

    virtual Boolean IsSpinning() { return spinning; }

    virtual void SetError(Boolean on) {
        if (error == on)
            return;
        error = on;
        UpdateAccessibility();
        SetNeedsDisplay(true);
    }

    OSStatus Draw(HIShapeRef, CGContextRef context) override {
        HIRect bounds{};
        GetBounds(bounds);
        CGPDFDocumentRef image = nullptr;
        CGFloat lower = 0;
        if (spinning) {
            // The shared frame runs from 1 to 12, hence the step down to slots 0 to 11.
            image = gAnimation.frameImages[gAnimation.frame - 1];
        } else if (error) {
            image = GetHilite() == kChasingArrowsPart ? gAnimation.errorPressedImage : gAnimation.errorImage;
            lower = 1; // the badge sits up to a point lower than the arrows
        }
        // PDF pages count from 1. An idle view has no image, and one whose image did not load has
        // none either; both draw nothing and still report success.
        CGPDFPageRef page = image != nullptr ? CGPDFDocumentGetPage(image, 1) : nullptr;
        if (page == nullptr)
            return noErr;
        CGRect media = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
        CGRect within = bounds;
        within.size.height -= lower;
        // The page is placed at its own media box size, so the view's bounds settle where it goes
        // and not how large it is.
        CGRect place = CenterRectInRect(within, MakeCGRect(0, 0, media.size.width, media.size.height));
        DrawPDFPageInRect(context, place, page);
        return noErr;
    }

    OSStatus HiliteChanged(ControlPartCode, ControlPartCode) override {
        // Draw picks the pressed or the plain badge by the highlight, so a change of highlight
        // needs a redraw.
        SetNeedsDisplay(true);
        return noErr;
    }

    OSStatus HitTest(HIPoint point, ControlPartCode& part) override {
        HIRect bounds{};
        GetBounds(bounds);
        // The left and top edges count as inside and the far ones do not: in a view 24 wide, x = 0
        // hits and x = 24 misses.
        part = CGRectContainsPoint(bounds, point) ? kChasingArrowsPart : ControlPartCode(kControlNoPart);
        return noErr;
    }

    OSStatus Hit(ControlPartCode part, UInt32) override {
        if (part != kChasingArrowsPart)
            return noErr;
        EventKind kind = 0;
        if (spinning)
            kind = kEventChasingArrowsClickedWhileSpinning;
        else if (error)
            kind = kEventChasingArrowsClickedOnError;
        else
            return noErr;
        // Stays null if creation fails, which is what the check before the release relies on.
        EventRef event = nullptr;
        OSStatus err = CreateEvent(nullptr, kEventClassChasingArrows, kind, GetCurrentEventTime(), 0, &event);
        if (err == noErr)
            err = SetEventParamControlRef(event, kEventParamDirectObject, GetView());
        if (err == noErr) {
            EventTargetRef target = GetControlEventTarget(GetView());
            err = SetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, sizeof target, &target);
        }
        // Posting instead of sending means that handlers run later from the event loop, after this
        // method has returned.
        if (err == noErr)
            err = PostEventToQueue(GetCurrentEventQueue(), event, kEventPriorityStandard);
        if (err != noErr)
            ReportFailure(std::string_view("ChasingArrowsViews.Hit"), err);
        // The queue holds its own reference to a posted event, so this drops only ours.
        if (event != nullptr)
            ReleaseEvent(event);
        return noErr;
    }

private:
    // Static, because a client is a plain function pointer; the view travels as the argument and
    // is cast back to the type it was passed as.
    static void Redraw(void* argument) { static_cast<ChasingArrowsViews*>(argument)->SetNeedsDisplay(true); }

    // Screen readers hear a busy indicator, busy while it spins.
    void UpdateAccessibility() {
        auto object = reinterpret_cast<HIObjectRef>(GetView());
        HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXRole"), CFSTR("AXProgressIndicator"));
        HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXElementBusy"),
                                                   spinning ? kCFBooleanTrue : kCFBooleanFalse);
        // Tests the flags in the same order as Draw, so a view that spins with an error pending is
        // still called busy.
        CFStringRef name = spinning ? CFSTR("Busy") : error ? CFSTR("Failed") : CFSTR("Idle");
        HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXDescription"), name);
    }

    Boolean spinning = false;
    Boolean error = false;
    // -1 stands for not subscribed because 0 is a valid identifier, the first one given out.
    SInt32 clientID = -1;
};

// Gives null for a view of another class, which turns the exported setters into no-ops. The class
// ID is registered with this class's Construct, and the cast depends on that.
ChasingArrowsViews* IndicatorOf(HIViewRef view) {
    return static_cast<ChasingArrowsViews*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kChasingArrowsClassID));
}

// Index of the client of that identifier, 0 when none has it.
UInt32 FindClient(SInt32 identifier) {
    if (gAnimation.clients == nullptr)
        return 0;
    UInt32 count = HandleArrayCount(gAnimation.clients);
    // List items count from 1, which leaves 0 free to mean that nothing was found.
    for (UInt32 i = 1; i <= count; i++) {
        auto* client = static_cast<ChasingArrowsClient*>(HandleArrayItem(gAnimation.clients, i));
        if (client->identifier == identifier)
            return i;
    }
    return 0;
}

void AdvanceFrame(EventLoopTimerRef, void*) {
    // Moved on before the walk, so the clients called in this step all read the new frame. After
    // 11 comes 12, and after 12 comes 1.
    gAnimation.frame = gAnimation.frame >= kFrameCount ? 1 : gAnimation.frame + 1;
    if (gAnimation.clients == nullptr)
        return;
    // The walk goes by identifier over those subscribed when it began: a
    // client may unsubscribe itself or another one while it is called (its
    // view destroyed during the redraw), and one that has gone is skipped
    // rather than called with what it left behind.
    UInt32 count = HandleArrayCount(gAnimation.clients);
    // If clients 0, 1, 2 and 3 are listed and 1 removes 0 and 2, the walk calls 0, 1 and 3. A
    // client added during the walk waits for the next step.
    std::vector<SInt32> identifiers;
    identifiers.reserve(count);
    for (UInt32 i = 1; i <= count; i++)
        identifiers.push_back(
            static_cast<ChasingArrowsClient*>(HandleArrayItem(gAnimation.clients, i))->identifier);
    for (SInt32 identifier : identifiers) {
        UInt32 index = FindClient(identifier);
        if (index == 0)
            continue;
        // Copied out before the call, because the client may change the list and a pointer into it
        // might not outlast that.
        ChasingArrowsClient client;
        HandleArrayGet(gAnimation.clients, index, &client);
        client.proc(client.argument);
    }
}

} // namespace

OSStatus CreateChasingArrowsView(HIViewRef& view) {
    return CreateMyHIView(kChasingArrowsClassID, view);
}

void ChasingArrowsSetSpinning(HIViewRef view, Boolean spinning) {
    if (ChasingArrowsViews* object = IndicatorOf(view))
        object->SetSpinning(spinning);
}

Boolean ChasingArrowsIsSpinning(HIViewRef view) {
    ChasingArrowsViews* object = IndicatorOf(view);
    return object != nullptr && object->IsSpinning();
}

void ChasingArrowsSetError(HIViewRef view, Boolean error) {
    if (ChasingArrowsViews* object = IndicatorOf(view))
        object->SetError(error);
}

SInt32 AddChasingArrowsClient(void* argument, ChasingArrowsClientProc proc) {
    if (gAnimation.clients == nullptr || proc == nullptr)
        return -1;
    // Taken before the append, so a failed append uses up a number and the next client gets the
    // one after it.
    SInt32 identifier = gAnimation.nextIdentifier++;
    ChasingArrowsClient client{identifier, proc, argument};
    if (HandleArrayAppend(gAnimation.clients, &client) != noErr)
        return -1;
    // Only the step from no clients to one starts the timer, and firing at once spares that client
    // the wait for a first frame. Later clients join the running timer.
    if (HandleArrayCount(gAnimation.clients) == 1)
        FireTimerNow(gAnimation.timer);
    return identifier;
}

void RemoveChasingArrowsClient(SInt32 identifier) {
    UInt32 index = FindClient(identifier);
    if (index == 0)
        return;
    HandleArrayDelete(gAnimation.clients, index);
    // The frame is left as it stands, so the next first client carries on from there and not from
    // frame 1.
    if (HandleArrayCount(gAnimation.clients) == 0)
        StopTimer(gAnimation.timer);
}

UInt16 ChasingArrowsFrameIndex() {
    return gAnimation.frame;
}

IconRef CopyChasingArrowsFrameIcon() {
    IconRef icon = gAnimation.frameIcons[gAnimation.frame - 1];
    // The caller gets a reference of its own, while the one in the record stays for shutdown to
    // release.
    if (icon != nullptr)
        AcquireIconRef(icon);
    return icon;
}

IconRef CopyChasingArrowsErrorIcon() {
    IconRef icon = gAnimation.errorIcon;
    if (icon != nullptr)
        AcquireIconRef(icon);
    return icon;
}

OSStatus ChasingArrowsStartup(SInt32& component) {
    // Set before the steps that can fail, so the caller has it beside an error status too.
    component = kChasingArrowsModule;
    gAnimation.frame = 1;
    gAnimation.nextIdentifier = 0;
    InstallDormantEventLoopTimer(kFrameTicks, AdvanceFrame, nullptr, gAnimation.timer);
    OSStatus first = NewHandleArray(gAnimation.clients, sizeof(ChasingArrowsClient));
    for (UInt16 n = 1; n <= kFrameCount; n++)
        KeepFirst(first, RegisterBundleIcon("ChasingArrows" + std::to_string(n) + ".svg", FrameIconType(n),
                                            gAnimation.frameIcons[n - 1]));
    if (first == noErr)
        first = RegisterBundleIcon("ChasingArrowsError.svg", kErrorIconType, gAnimation.errorIcon);
    CFBundleRef bundle = CFBundleGetMainBundle();
    for (UInt16 n = 1; n <= kFrameCount; n++)
        KeepFirst(first, CreatePDFDocumentFromResource(
                             bundle, String255(("ChasingArrows" + std::to_string(n) + ".pdf").c_str()),
                             gAnimation.frameImages[n - 1]));
    KeepFirst(first, CreatePDFDocumentFromResource(bundle, String255("ChasingArrowsError.pdf"),
                                                   gAnimation.errorImage));
    KeepFirst(first, CreatePDFDocumentFromResource(bundle, String255("ChasingArrowsErrorMouseDown.pdf"),
                                                   gAnimation.errorPressedImage));
    KeepFirst(first, CreatePDFDocumentFromResource(bundle, String255("ChasingArrowsErrorMouseOver.pdf"),
                                                   gAnimation.errorMouseOverImage));
    // Tried even after a picture failed to load, so views can still be created; Draw copes with a
    // null image.
    KeepFirst(first, RegisterHIViewSubclass(kChasingArrowsClassID, CFSTR("com.apple.hiview"),
                                            ChasingArrowsViews::Construct, gAnimation.viewClass));
    return first;
}

void ChasingArrowsShutdown() {
    // The timer goes first, so that it cannot fire on a list that has been disposed of.
    RemoveTimer(gAnimation.timer);
    DisposeHandleArray(gAnimation.clients);
    for (IconRef& icon : gAnimation.frameIcons) {
        if (icon != nullptr)
            ReleaseIconRef(icon);
        icon = nullptr;
    }
    if (gAnimation.errorIcon != nullptr)
        ReleaseIconRef(gAnimation.errorIcon);
    gAnimation.errorIcon = nullptr;
    for (CGPDFDocumentRef& image : gAnimation.frameImages) {
        // This release accepts null, unlike the icon release above, so no check is needed.
        CGPDFDocumentRelease(image);
        image = nullptr;
    }
    // Goes through the addresses of the fields, so that the null is written into the record and
    // not into a copy.
    for (CGPDFDocumentRef* image :
         {&gAnimation.errorImage, &gAnimation.errorPressedImage, &gAnimation.errorMouseOverImage}) {
        CGPDFDocumentRelease(*image);
        *image = nullptr;
    }
    // A class can be unregistered only once it has no instances left, so the indicators must be
    // gone by now.
    UnregisterHIObjectClass(gAnimation.viewClass);
}

void RegisterChasingArrowsStartup() {
    RegisterStartupShutdown(ChasingArrowsStartup, ChasingArrowsShutdown);
}
