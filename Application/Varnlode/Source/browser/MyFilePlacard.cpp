/*
 * Draws a framed field holding one item's icon and name, and lets the user replace the item by
 * dropping another on it. The item comes from one of two sources: the file spec when it is set,
 * else the icon and name given directly. Drops and program calls both end in SetFile, which stores
 * the file, refreshes the accessible text, sends the superview an event and asks for a redraw. The
 * free functions at the end take a view reference, find the object behind it and forward to it.
 * The class has to be registered by the startup function before a placard can be created.
 */
#include "browser/MyFilePlacard.h"

#include "HIToolbox/Appearance.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/StartupRegistry.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"

#include <new>

namespace {

HIObjectClassRef gPlacardClass = nullptr;

// The non-throwing new turns a failed allocation into memFullErr, which the caller gets as a
// status.
OSStatus ConstructPlacard(MyHIViewBase*& object) {
    object = new (std::nothrow) MyFilePlacard;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The component code is set before registering, so it is filled in even when registration fails.
OSStatus FilePlacardStartup(SInt32& component) {
    component = kFilePlacardStartupCode;
    return RegisterHIViewSubclass(kFilePlacardClassID, CFSTR("com.apple.hiview"), ConstructPlacard,
                                  gPlacardClass);
}

void FilePlacardShutdown() {
    UnregisterHIObjectClass(gPlacardClass);
}

// The cast checks the class ID and gives null for a view of another class, so the functions below
// do nothing, or give an empty answer, on a foreign view.
MyFilePlacard* PlacardOf(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return static_cast<MyFilePlacard*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kFilePlacardClassID));
}

} // namespace

void MyFilePlacard::Destroy() {
    if (icon != nullptr)
        ReleaseIconRef(icon);
    icon = nullptr;
    MyHIView::Destroy();
}

// The fields get their empty values before the base class runs, so they are valid even if it
// fails; drag tracking is turned on only after it succeeds.
OSStatus MyFilePlacard::Initialize(HIViewRef theView, EventRef event) {
    icon = nullptr;
    name.length = 0;
    kind = 0;
    ClearFileSpec(file);
    hilited = false;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err == noErr)
        SetDragTrackingEnabled();
    return err;
}

OSStatus MyFilePlacard::Draw(HIShapeRef, CGContextRef context) {
    IconRef shownIcon = nullptr;
    CFStringRef shownName = nullptr;
    if (IsFileSpecClear(file)) {
        shownIcon = icon;
        // Acquired here so that the one release at the end of the method balances for either
        // source.
        if (shownIcon != nullptr)
            AcquireIconRef(shownIcon);
        shownName = CFStringCreateWithCString(nullptr, name.Str().c_str(), kCFStringEncodingUTF8);
    } else {
        shownIcon = GetFileSpecIconRef(file);
        CFStringCreateWithHFSUniStr(file.name, shownName);
    }
    HIRect bounds;
    GetBounds(bounds);
    CGContextSaveGState(context);
    // The field's inside as the desktop draws one: white, or dark under a
    // dark theme, with text that reads on it.
    const bool dark = HIThemePaletteIsDark();
    CGContextSetGrayFillColor(context, dark ? 0.12 : 1.0, 1);
    CGContextFillRect(context, bounds);
    SInt32 outset = 0;
    GetThemeMetric(kThemeMetricEditTextFrameOutset, &outset);
    // The frame is drawn outside the rectangle it is given, so the rectangle shrinks by the outset
    // to keep the frame within bounds. With an outset of 3 the icon spans x 5 to 21 and the name
    // starts at 23.
    HIRect inset = CGRectInset(bounds, outset, outset);
    HIThemeFrameDrawInfo frame{0, kHIThemeFrameTextFieldSquare, GetControlThemeState(view), false};
    HIThemeDrawFrame(&inset, &frame, context, kHIThemeOrientationNormal);
    if (hilited)
        HIThemeDrawFocusRect(&inset, true, context, kHIThemeOrientationNormal);
    HIRect iconRect{{inset.origin.x + 2, inset.origin.y + 2}, {16, 16}};
    if (shownIcon != nullptr)
        PlotIconInContext(shownIcon, iconRect, kTransformNone, context, false);
    if (shownName != nullptr) {
        HIRect textBox{{iconRect.origin.x + 18, iconRect.origin.y}, {inset.size.width - 18, 16}};
        CGContextSetGrayFillColor(context, dark ? 1.0 : 0.0, 1);
        HIThemeTextInfo info{0,
                             kThemeStateActive,
                             kThemeSystemFont,
                             kHIThemeTextHorizontalFlushLeft,
                             kHIThemeTextVerticalFlushCenter,
                             0,
                             kHIThemeTextTruncationMiddle,
                             1,
                             false};
        HIThemeDrawTextBox(shownName, &textBox, &info, context, kHIThemeOrientationNormal);
    }
    CGContextRestoreGState(context);
    if (shownIcon != nullptr)
        ReleaseIconRef(shownIcon);
    SafeCFRelease(shownName);
    return noErr;
}

// Looks at the first dragged item only. Kind 1 takes folders alone, and refuses an item whose
// folder check fails; other kinds take any file item. A refused non-folder has already been
// written to the output, so use that only on true.
Boolean MyFilePlacard::AcceptsDrag(DragRef drag, FileSpec& item) {
    HFSFileSpecFlavor record{};
    if (GetDragItemFileFlavor(drag, 1, record) != noErr)
        return false;
    item = record.fileSpec;
    if (kind == 1) {
        Boolean folder = false;
        return IsFolder(item, folder) == noErr && folder;
    }
    return true;
}

Boolean MyFilePlacard::DragEnter(DragRef drag) {
    FileSpec item;
    hilited = AcceptsDrag(drag, item);
    if (hilited)
        SetNeedsDisplay(true);
    return hilited;
}

void MyFilePlacard::DragWithin(DragRef) {}

void MyFilePlacard::DragLeave(DragRef) {
    if (hilited) {
        hilited = false;
        SetNeedsDisplay(true);
    }
}

// The item is fetched and checked again because DragEnter keeps only the highlight flag. The
// redraw is requested even for a refused drop, to remove the focus ring.
void MyFilePlacard::DragReceive(DragRef drag) {
    hilited = false;
    FileSpec item;
    if (AcceptsDrag(drag, item))
        SetFile(item);
    SetNeedsDisplay(true);
}

void MyFilePlacard::GetFile(FileSpec& out) {
    out = file;
}

// The kind is not checked here, only for drags. The file is stored before the owner hears of it,
// so a handler that asks for it gets the new one. Program calls notify too: a handler that always
// calls this again would recurse.
void MyFilePlacard::SetFile(const FileSpec& item) {
    file = item;
    UpdateAccessibleName();
    NotifyOwner();
    SetNeedsDisplay(true);
}

SInt32 MyFilePlacard::GetKind() {
    return kind;
}

// Affects later drags only; an item already shown stays.
void MyFilePlacard::SetKind(SInt32 value) {
    kind = value;
}

void MyFilePlacard::SetIconAndName(IconRef newIcon, const SafeString& newName) {
    // The new icon is acquired before the old one is released, so passing the icon already held
    // cannot free it in between.
    if (newIcon != nullptr)
        AcquireIconRef(newIcon);
    if (icon != nullptr)
        ReleaseIconRef(icon);
    icon = newIcon;
    name.Assign(newName);
    UpdateAccessibleName();
    SetNeedsDisplay(true);
}

// Picks its text from the same source as Draw, so call it after either source changes.
void MyFilePlacard::UpdateAccessibleName() {
    CFStringRef text = nullptr;
    if (IsFileSpecClear(file))
        text = CFStringCreateWithCString(nullptr, name.Str().c_str(), kCFStringEncodingUTF8);
    else
        CFStringCreateWithHFSUniStr(file.name, text);
    HIViewSetText(view, text != nullptr ? text : CFSTR(""));
    // The label beside it names the placard for screen readers; the item
    // it shows is their description of it.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXHelp"),
                                               text != nullptr ? text : CFSTR(""));
    // Releases only the string created here, never the constant empty one.
    SafeCFRelease(text);
}

// Sends the event synchronously to the superview, with this view as direct object so that an owner
// of several placards can tell them apart. Without a superview nothing is sent.
void MyFilePlacard::NotifyOwner() {
    HIViewRef super = HIViewGetSuperview(view);
    EventRef event = nullptr;
    if (super == nullptr || CreateEvent(nullptr, kEventClassFilePlacard, kEventFilePlacardItemChanged,
                                        GetCurrentEventTime(), 0, &event) != noErr)
        return;
    if (SetEventParamControlRef(event, kEventParamDirectObject, view) == noErr &&
        SetEventParamEventTarget(event, kEventParamPostTarget, GetControlEventTarget(super)) == noErr)
        SendEventToEventTarget(event, GetControlEventTarget(super));
    ReleaseEvent(event);
}

OSStatus MyFilePlacardCreate(HIViewRef& view) {
    return CreateMyHIView(kFilePlacardClassID, view);
}

void MyFilePlacardSetFile(HIViewRef view, const FileSpec& file) {
    if (MyFilePlacard* p = PlacardOf(view))
        p->SetFile(file);
}

void MyFilePlacardGetFile(HIViewRef view, FileSpec& file) {
    if (MyFilePlacard* p = PlacardOf(view))
        p->GetFile(file);
    else
        ClearFileSpec(file);
}

void MyFilePlacardSetKind(HIViewRef view, SInt32 kind) {
    if (MyFilePlacard* p = PlacardOf(view))
        p->SetKind(kind);
}

// Gives 0 for a view that is no placard, which is also the kind a new placard starts with.
SInt32 MyFilePlacardGetKind(HIViewRef view) {
    MyFilePlacard* p = PlacardOf(view);
    return p != nullptr ? p->GetKind() : 0;
}

void MyFilePlacardSetIconAndName(HIViewRef view, IconRef icon, const SafeString& name) {
    if (MyFilePlacard* p = PlacardOf(view))
        p->SetIconAndName(icon, name);
}

void RegisterFilePlacardStartup() {
    RegisterStartupShutdown(FilePlacardStartup, FilePlacardShutdown);
}
