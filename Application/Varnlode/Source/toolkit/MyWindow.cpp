/*
 * Wraps a Carbon window in a C++ object and ties the two together with a window property, so that
 * a bare WindowRef met in the window list can be turned back into its object. CreateFromNib makes
 * the window and InitWindow hangs the events and the property on it; Destroy undoes both. Modal
 * questions start in DoModal and end in EndModal, and a thread other than the main one posts its
 * request to the main event queue and yields until modalPending falls. Sheets answer later through
 * callbacks, which hand back a code stored in the object before the sheet was shown. The free
 * functions at the end walk the window list from front to back and skip windows that carry no such
 * property.
 */
#include "toolkit/MyWindow.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Nibs.h"
#include "Threads/Threads.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"
#include "core/MyProcesses.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyNavigation.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyEditTextToolbarItem.h"
#include "toolkit/MyHITextField.h"
#include "toolkit/MyScriptToolbarItem.h"

ToolbarCommandStatusProc ToolbarCommandStatusHook = nullptr;

namespace {

// Alerts and sheets are shown by the window system through procedures
// installed when this library is loaded: the code that asks questions without
// windows of its own never loads it.
const bool gAlertWindowsInstalled = [] {
    // The procedures are matched by position alone, so their order here must stay that of the
    // receiving structure.
    InstallAlertWindowProcedures({GetStandardAlertDefaultParams, CreateStandardAlert, RunStandardAlert,
                                  CreateStandardSheet, GetDialogWindow, GetWindowEventTarget, ShowSheetWindow,
                                  DisposeDialog, SetCommandSourceEnabled});
    // The value means nothing by itself: it gives the constant an initializer, and running that
    // initializer is what installs the procedures.
    return true;
}();

// Together with the creator below this is the key of the property that holds the object's address.
// InitWindow writes under it and GetMyWindowFromWindowRef reads under it, so both must use the
// same pair.
constexpr PropertyTag kMyWindowTag = 'Mywi';

// The creator of the window property: the application's package signature.
OSType WindowPropertyCreator() {
    // A function static, so the bundle is asked once, at the first call, and later calls get the
    // same creator.
    static OSType creator = [] {
        UInt32 type = 0, signature = 0;
        CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &signature);
        return signature;
    }();
    return creator;
}

// Takes the reference by address and leaves it null, so a second call on the same variable does
// nothing.
void Release(CFTypeRef& cf) {
    if (cf != nullptr)
        CFRelease(cf);
    cf = nullptr;
}

// A field of a concrete type such as CFStringRef cannot be bound to a CFTypeRef reference, so the
// release goes through a local copy and the field itself is cleared afterwards.
template <class T> void ReleaseField(T& field) {
    CFTypeRef cf = field;
    Release(cf);
    field = nullptr;
}

// The rectangle starts as zeros, which is what the caller gets if the window manager fails to fill
// it in.
HIRect RegionBounds(WindowRef window, WindowRegionCode region) {
    Rect r{};
    GetWindowBounds(window, region, &r);
    return QDRectToCGRect(r);
}

// The bounds pass through a QuickDraw Rect, whose coordinates are 16-bit integers: fractions of a
// point do not survive the trip.
void SetRegionBounds(WindowRef window, WindowRegionCode region, const HIRect& bounds) {
    Rect r = CGRectToQDRect(bounds);
    SetWindowBounds(window, region, &r);
}

// Receiving end of the request DoModal posts from another thread. The event carries the address of
// the window object, and the handler returns once that window's modal loop has ended.
OSStatus ModalRequestHandler(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) != kEventClassMyWindow || GetEventKind(event) != kEventMyWindowRunModal)
        return eventNotHandledErr;
    auto* object = static_cast<MyWindow*>(GetEventParamPtr(event, kEventParamDirectObject));
    if (object == nullptr)
        return paramErr;
    object->RunModalLoop();
    return noErr;
}

// Null means not installed; the install and remove functions below both go by it.
EventHandlerRef gModalRequestHandler = nullptr;

} // namespace

// May be called again at no cost: DoModal does so before posting a request, and just the first
// successful call installs anything.
OSStatus InstallModalRequestHandler() {
    if (gModalRequestHandler != nullptr)
        return noErr;
    static const EventTypeSpec kModal = {kEventClassMyWindow, kEventMyWindowRunModal};
    return InstallApplicationEventHandler(ModalRequestHandler, 1, &kModal, nullptr, &gModalRequestHandler);
}

void RemoveModalRequestHandler() {
    if (gModalRequestHandler != nullptr)
        RemoveEventHandler(gModalRequestHandler);
    gModalRequestHandler = nullptr;
}

void RegisterMyWindowStartup() {
    RegisterEventTargetStartup();
    RegisterEditTextToolbarStartup();
    RegisterNavigationStartup();
    RegisterScriptToolbarStartup();
    RegisterTextFieldStartup();
    // The two procedures are handed over as a pair to be called later; no frames are read or
    // written at this point.
    RegisterStartupShutdown(LoadWindowFrames, SaveWindowFrames);
}

// Creation and end.

OSStatus MyWindow::CreateFromNib(const SafeString& nibName, const SafeString& windowName,
                                 CFStringRef theName) {
    // On failure the object deletes itself, so it must have been made with new, and the caller
    // must not touch it after any result but noErr.
    CFStringRef nibString = nullptr;
    MyCFStringCreateWithPascalString(nibName, nibString);
    IBNibRef nib = nullptr;
    // A name that cannot be turned into a CFString is reported as a nib that was not found, so the
    // caller has one kind of failure to deal with.
    OSStatus err = nibString != nullptr ? CreateNibReference(nibString, &nib)
                                        : OSStatus(kIBCarbonRuntimeCantFindNibFile);
    if (nibString != nullptr)
        CFRelease(nibString);
    WindowRef made = nullptr;
    if (err == noErr) {
        CFStringRef windowString = nullptr;
        MyCFStringCreateWithPascalString(windowName, windowString);
        err = windowString != nullptr ? CreateWindowFromNib(nib, windowString, &made)
                                      : OSStatus(kIBCarbonRuntimeCantFindObject);
        // The nib reference is needed just for making the window and goes whether or not that
        // worked.
        DisposeNibReference(nib);
        if (windowString != nullptr)
            CFRelease(windowString);
    }
    if (err != noErr) {
        // The object is reported as gone while its address is still valid, then freed. InitWindow
        // has not run, so there is no window or property to take back.
        NoteObjectDisposed(this);
        delete this;
        return err;
    }
    InitWindow(made, theName);
    return noErr;
}

// Takes over the window: Destroy will dispose of it. The name is copied, so the caller keeps its
// own reference.
void MyWindow::InitWindow(WindowRef theWindow, CFStringRef theName) {
    static const EventTypeSpec kWindowEvents[] = {
        {'wind', 72}, {'wind', 74},  {'wind', 5},   {'wind', 6},   {'wind', 2},   {'wind', 27},
        {'wind', 29}, {'wind', 31},  {'wind', 76},  {'wind', 80},  {'wind', 81},  {'wind', 82},
        {'wind', 78}, {'wind', 128}, {'wind', 129}, {'wind', 150}, {'wind', 88},  {'wind', 89},
        {'wind', 7},  {'wind', 79},  {'wind', 210}, {'wind', 211}, {'wind', 212}, {'wind', 213},
        {'tbar', 1},  {'tbar', 2},   {'tbar', 10},  {'tbar', 3},   {'tbar', 4},   {'mous', 5},
    };
    window = theWindow;
    // The event target is set up first, because the event types are then added to it.
    Init(GetWindowEventTarget(theWindow));
    AddEventTypes(std::size(kWindowEvents), kWindowEvents);
    // The property's data is the pointer itself, not the object, hence the address of a local that
    // holds it. The pointer is valid as long as the object lives, which is why Destroy must
    // dispose of the window along with it.
    MyWindow* self = this;
    SetWindowProperty(theWindow, WindowPropertyCreator(), kMyWindowTag, sizeof self, &self);
    SetAutomaticControlDragTrackingEnabledForWindow(theWindow, true);
    // The fields are set one by one here, so a field added to the class needs its starting value
    // here too.
    isModal = modalPending = cancelKeyEnabled = inTransition = false;
    disposesOnClose = asksToSave = true;
    toolbarVisibilityKey.length = 0;
    allowedToolbarIdentifiers = defaultToolbarIdentifiers = selectableToolbarIdentifiers = nullptr;
    toolbarItemDescriptions = nullptr;
    askToSaveDone = nullptr;
    askToSaveData = nullptr;
    saveInfo = 0;
    frameAutosaveName = nullptr;
    name = theName != nullptr ? CFStringCreateCopy(nullptr, theName) : nullptr;
    // The menu bar is a main window's: the others (About, Get Info,
    // Preferences, Transfers) are the desktop's dialogs, which carry none.
    SetWindowCarriesMenuBar(theWindow, !IsAuxiliaryWindow());
    SetModified(false);
    // A new window ends a running close-all.
    CancelCloseAll();
}

// Each released field is set to null on the way, so nothing is released twice. The base class has
// its turn last, after the window and its handler are gone; callers must treat the object as
// finished.
void MyWindow::Destroy() {
    ReleaseField(allowedToolbarIdentifiers);
    ReleaseField(defaultToolbarIdentifiers);
    ReleaseField(selectableToolbarIdentifiers);
    ReleaseField(toolbarItemDescriptions);
    ReleaseField(name);
    ReleaseField(frameAutosaveName);
    if (window != nullptr) {
        // Its handler goes first, so the window's end reaches no freed object.
        if (handler != nullptr)
            RemoveEventHandler(handler);
        handler = nullptr;
        DisposeWindow(window);
        window = nullptr;
    }
    MyCarbonEventTarget::Destroy();
}

// The caller owns the copy and must release it. Null when the window was given no name.
CFStringRef MyWindow::CopyName() {
    return name != nullptr ? CFStringCreateCopy(nullptr, name) : nullptr;
}

// Plain accessors.

void MyWindow::Show() {
    ShowWindow(window);
}
void MyWindow::Hide() {
    HideWindow(window);
}
// A window whose class cannot be read answers 0, which matches none of the classes tested in
// IsDrawer and IsSheet.
WindowClass MyWindow::GetWindowClass() {
    WindowClass cls = 0;
    return ::GetWindowClass(window, &cls) == noErr ? cls : 0;
}
Boolean MyWindow::IsVisible() {
    return IsWindowVisible(window);
}
// The null test matters: with no window in front, FrontNonFloatingWindow answers null too, and an
// object without a window would otherwise count as the front one.
Boolean MyWindow::IsFrontNonFloating() {
    return window != nullptr && FrontNonFloatingWindow() == window;
}

namespace {
// A failed query reads as an attribute that is not set.
Boolean HasAttribute(WindowRef window, WindowAttributes attribute) {
    WindowAttributes attributes = 0;
    return GetWindowAttributes(window, &attributes) == noErr && (attributes & attribute) != 0;
}
} // namespace

Boolean MyWindow::IsResizable() {
    return HasAttribute(window, kWindowResizableAttribute);
}
// A drawer does not count as closable, even when its close box attribute is set.
Boolean MyWindow::IsClosable() {
    return HasAttribute(window, kWindowCloseBoxAttribute) && !IsDrawer();
}
Boolean MyWindow::IsCompositing() {
    return HasAttribute(window, kWindowCompositingAttribute);
}
Boolean MyWindow::HidesOnSuspend() {
    return HasAttribute(window, kWindowHideOnSuspendAttribute);
}
// ChangeWindowAttributes takes one mask of bits to set and one of bits to clear. The attribute
// goes into one of them and the other is 0, so the remaining attributes stay as they are.
void MyWindow::ChangeAttribute(WindowAttributes attribute, Boolean set) {
    ChangeWindowAttributes(window, set ? attribute : 0, set ? 0 : attribute);
}
void MyWindow::SetHideOnSuspend(Boolean value) {
    ChangeAttribute(kWindowHideOnSuspendAttribute, value);
}
void MyWindow::SetMetal(Boolean value) {
    ChangeAttribute(kWindowMetalAttribute, value);
}
void MyWindow::SetMetalNoContentSeparator(Boolean value) {
    ChangeAttribute(kWindowMetalNoContentSeparatorAttribute, value);
}
void MyWindow::SetTexturedSquareCorners(Boolean value) {
    ChangeAttribute(kWindowTexturedSquareCornersAttribute, value);
}
Boolean MyWindow::DisposesOnClose() {
    return disposesOnClose;
}
void MyWindow::SetDisposesOnClose(Boolean value) {
    disposesOnClose = value;
}
void MyWindow::Activate() {
    ActivateWindow(window, true);
}
void MyWindow::Deactivate() {
    ActivateWindow(window, false);
}
Boolean MyWindow::IsActive() {
    return IsWindowActive(window);
}
Boolean MyWindow::IsDrawer() {
    return GetWindowClass() == kDrawerWindowClass;
}
Boolean MyWindow::IsSheet() {
    WindowClass cls = GetWindowClass();
    return cls == kSheetWindowClass || cls == kSheetAlertWindowClass;
}
// With this answer InitWindow gives the window no menu bar and FindFrontMainWindow passes it over.
Boolean MyWindow::IsAuxiliaryWindow() {
    return true;
}

// Emptied first, so a title that cannot be fetched comes back as an empty string and not as the
// caller's old text.
void MyWindow::GetTitle(SafeString& title) {
    title.length = 0;
    CFStringRef s = CopyTitle();
    if (s != nullptr) {
        CFStringToPascalString(s, title);
        CFRelease(s);
    }
}
// The caller releases the string; null means that the title could not be read.
CFStringRef MyWindow::CopyTitle() {
    CFStringRef s = nullptr;
    return CopyWindowTitleAsCFString(window, &s) == noErr ? s : nullptr;
}
void MyWindow::SetTitle(const SafeString& title) {
    CFStringRef s = nullptr;
    MyCFStringCreateWithPascalString(title, s);
    if (s != nullptr) {
        SetWindowTitleWithCFString(window, s);
        CFRelease(s);
    }
}
void MyWindow::SetAlternateTitle(const SafeString& title) {
    CFStringRef s = nullptr;
    MyCFStringCreateWithPascalString(title, s);
    if (s != nullptr) {
        SetWindowAlternateTitle(window, s);
        CFRelease(s);
    }
}
void MyWindow::ClearAlternateTitle() {
    SetWindowAlternateTitle(window, nullptr);
}
// A null icon is a request to take the proxy away altogether.
void MyWindow::SetProxyIcon(IconRef icon) {
    if (icon != nullptr)
        SetWindowProxyIcon(window, icon);
    else
        RemoveWindowProxy(window);
}
void MyWindow::SetProxyCreatorAndType(OSType creator, OSType type) {
    SetWindowProxyCreatorAndType(window, creator, type, -32767);
}
void MyWindow::Select() {
    SelectWindow(window);
}
WindowRef MyWindow::GetWindowRef() {
    return window;
}
WindowRef MyWindow::GetWindow() {
    return window;
}
void MyWindow::SetDefaultButton(ControlRef control) {
    SetWindowDefaultButton(window, control);
}
void MyWindow::SetCancelButton(ControlRef control) {
    SetWindowCancelButton(window, control);
}
void MyWindow::SetModified(Boolean modified) {
    SetWindowModified(window, modified);
}
Boolean MyWindow::IsModified() {
    return IsWindowModified(window);
}
void MyWindow::SetNeedsDisplay(Boolean) {
    HIViewSetSubviewsNeedDisplayInShape(HIViewGetRoot(window), nullptr);
}
// The desktop draws its own size grip: there is no grow box view to find.
void MyWindow::SetGrowBoxTransparent(Boolean) {}
Boolean MyWindow::IsGrowBoxTransparent() {
    return false;
}

// Controls by ID.

ControlRef MyWindow::GetControl(const ControlID& id) {
    // Null when the window has no control with this ID. The methods below look the control up anew
    // at each call, so they keep no reference that could outlive the control.
    ControlRef control = nullptr;
    GetControlByID(window, &id, &control);
    return control;
}
// The text is set first and the control then marked for redrawing; other setters below follow the
// same two steps.
void MyWindow::SetControlTextString(const ControlID& id, const SafeString& text) {
    ControlRef c = GetControl(id);
    ::SetControlTextString(c, text);
    HIViewSetNeedsDisplay(c, true);
}
void MyWindow::GetControlTextString(const ControlID& id, SafeString& text) {
    ::GetControlTextString(GetControl(id), text);
}
void MyWindow::SetControlPasswordString(const ControlID& id, const SafeString& text) {
    ControlRef c = GetControl(id);
    ::SetControlPasswordString(c, text);
    HIViewSetNeedsDisplay(c, true);
}
void MyWindow::GetControlPasswordString(const ControlID& id, SafeString& text) {
    ::GetControlPasswordString(GetControl(id), text);
}
void MyWindow::InstallEditTextFilters(const ControlID& id) {
    // Listening is restarted so the type is there exactly once.
    RemoveEventType(kEventClassTextField, kEventTextDidChange);
    AddEventType(kEventClassTextField, kEventTextDidChange);
    ::InstallEditTextFilters(GetControl(id));
}
MenuRef MyWindow::GetPopupMenu(const ControlID& id) {
    return GetControlPopupMenuHandle(GetControl(id));
}
void MyWindow::SetPopupMenu(const ControlID& id, MenuRef menu) {
    SetControlPopupMenuHandle(GetControl(id), menu);
}
void MyWindow::SelectPopupItem(const ControlID& id, SInt16 item) {
    ::SelectPopupItem(GetControl(id), item);
}
void MyWindow::SetControlText(const ControlID& id, const SafeString& text) {
    CFStringRef s = nullptr;
    MyCFStringCreateWithPascalString(text, s);
    if (s != nullptr) {
        HIViewSetText(GetControl(id), s);
        CFRelease(s);
    }
}
void MyWindow::SetControlIcon(const ControlID& id, IconRef icon) {
    SetControlIconRef(GetControl(id), icon);
}
// Part 0 stands for the control as a whole. The actual size is of no interest here, hence the null
// at the end.
OSStatus MyWindow::GetControlFontStyle(const ControlID& id, ControlFontStyleRec& style) {
    return ::GetControlData(GetControl(id), 0, kControlFontStyleTag, sizeof style, &style, nullptr);
}
void MyWindow::SetControlFontStyle(const ControlID& id, const ControlFontStyleRec& style) {
    ::SetControlFontStyle(GetControl(id), &style);
}
void MyWindow::SetFocus(const ControlID& id, ControlFocusPart part) {
    SetKeyboardFocus(window, GetControl(id), part);
}
// False when nothing has the focus and also when the focused control carries no ID, so a caller
// cannot tell the two apart.
Boolean MyWindow::GetFocusID(ControlID& id) {
    ControlRef focus = nullptr;
    if (GetKeyboardFocus(window, &focus) != noErr || focus == nullptr)
        return false;
    return GetControlID(focus, &id) == noErr;
}
// Values here are 16 bits wide. For one beyond 32767, such as a large scroll position, use
// SetControl32BitValue.
void MyWindow::SetControlValue(const ControlID& id, SInt16 value) {
    ControlRef c = GetControl(id);
    ::SetControlValue(c, value);
    HIViewSetNeedsDisplay(c, true);
}
SInt16 MyWindow::GetControlValue(const ControlID& id) {
    return ::GetControlValue(GetControl(id));
}
void MyWindow::SetControlBoolValue(const ControlID& id, Boolean value) {
    SetControlValue(id, value ? 1 : 0);
}
// Any value but 0 counts as true: a checkbox in its mixed state has the value 2 and so answers
// true.
Boolean MyWindow::GetControlBoolValue(const ControlID& id) {
    return GetControlValue(id) != 0;
}
void MyWindow::SetControlEnabled(const ControlID& id, Boolean enabled) {
    ControlRef c = GetControl(id);
    HIViewSetEnabled(c, enabled);
    HIViewSetNeedsDisplay(c, true);
}
void MyWindow::SetControlVisible(const ControlID& id, Boolean visible) {
    HIViewSetVisible(GetControl(id), visible);
}
// Tells the control's own setting, not whether it can be seen: a control left visible inside a
// hidden parent still answers true.
Boolean MyWindow::IsControlVisible(const ControlID& id) {
    return HIViewIsLatentlyVisible(GetControl(id));
}
void MyWindow::SetControl32BitValue(const ControlID& id, SInt32 value) {
    ControlRef c = GetControl(id);
    ::SetControl32BitValue(c, value);
    HIViewSetNeedsDisplay(c, true);
}
SInt32 MyWindow::GetControl32BitValue(const ControlID& id) {
    return ::GetControl32BitValue(GetControl(id));
}
void MyWindow::SetControlMinimum(const ControlID& id, SInt32 value) {
    ControlRef c = GetControl(id);
    SetControl32BitMinimum(c, value);
    HIViewSetNeedsDisplay(c, true);
}
SInt32 MyWindow::GetControlMinimum(const ControlID& id) {
    return GetControl32BitMinimum(GetControl(id));
}
void MyWindow::SetControlMaximum(const ControlID& id, SInt32 value) {
    ControlRef c = GetControl(id);
    SetControl32BitMaximum(c, value);
    HIViewSetNeedsDisplay(c, true);
}
SInt32 MyWindow::GetControlMaximum(const ControlID& id) {
    return GetControl32BitMaximum(GetControl(id));
}
void MyWindow::GetControlFrame(const ControlID& id, HIRect& frame) {
    HIViewGetFrame(GetControl(id), &frame);
}
void MyWindow::SetControlFrame(const ControlID& id, const HIRect& frame) {
    HIViewSetFrame(GetControl(id), &frame);
}
void MyWindow::SetControlAction(const ControlID& id, ControlActionUPP action) {
    ::SetControlAction(GetControl(id), action);
}
// The size is that of the data in bytes and must fit what the tag expects, since the pointer
// carries no type.
OSStatus MyWindow::SetControlData(const ControlID& id, ControlPartCode part, ResType tag, Size size,
                                  const void* data) {
    return ::SetControlData(GetControl(id), part, tag, size, data);
}
OSStatus MyWindow::GetControlData(const ControlID& id, ControlPartCode part, ResType tag, Size bufferSize,
                                  void* buffer, Size& actualSize) {
    return ::GetControlData(GetControl(id), part, tag, bufferSize, buffer, &actualSize);
}
void MyWindow::ShowControl(const ControlID& id) {
    ::ShowControl(GetControl(id));
}
void MyWindow::HideControl(const ControlID& id) {
    ::HideControl(GetControl(id));
}
SInt32 MyWindow::GetControlReference(const ControlID& id) {
    return ::GetControlReference(GetControl(id));
}
// Passing false takes back a pending redraw instead of asking for one.
void MyWindow::InvalidateControl(const ControlID& id, Boolean needsDisplay) {
    HIViewSetNeedsDisplay(GetControl(id), needsDisplay);
}

// Bounds.

HISize MyWindow::GetContentSize() {
    return RegionBounds(window, kWindowContentRgn).size;
}
void MyWindow::SetContentSize(CGFloat width, CGFloat height) {
    // The current bounds are read first so that the origin is kept and just the size changes.
    HIRect bounds = RegionBounds(window, kWindowContentRgn);
    bounds.size = HISize{width, height};
    SetRegionBounds(window, kWindowContentRgn, bounds);
}
HIRect MyWindow::GetContentBounds() {
    return RegionBounds(window, kWindowContentRgn);
}
void MyWindow::SetContentBounds(const HIRect& bounds) {
    SetRegionBounds(window, kWindowContentRgn, bounds);
}
HIRect MyWindow::GetStructureBounds() {
    return RegionBounds(window, kWindowStructureRgn);
}
void MyWindow::SetStructureBounds(const HIRect& bounds) {
    SetRegionBounds(window, kWindowStructureRgn, bounds);
}

void MyWindow::Reposition(WindowPositionMethod method) {
    // The program's own position is not one the window manager is asked for; it is worked out
    // below.
    if (method != kWindowPositionProgramOwn) {
        OSStatus err = RepositionWindow(window, nullptr, method);
        if (err != noErr)
            ReportFailure("MyWindow.Reposition", err);
        return;
    }
    // Centred across, with a third of the free height above the window and two thirds below. On an
    // available screen 1024 by 746 starting at (0, 22), a window 424 by 446 gets x = (1024 - 424)
    // * 0.5 = 300 and y = 22 + (746 - 446) / 3 = 122.
    HIRect screen = GetMainScreenAvailableBounds();
    HIRect r = GetStructureBounds();
    r.origin.x = screen.origin.x + (screen.size.width - r.size.width) * 0.5f;
    r.origin.y = screen.origin.y + (screen.size.height - r.size.height) / 3;
    SetStructureBounds(r);
}

void MyWindow::RepositionRelative(WindowRef parent, WindowPositionMethod method) {
    // Methods that place a window by its parent need one, so without a parent each is exchanged
    // for its counterpart on the main screen: cascade stays cascade, centre stays centre, alert
    // stays alert. Methods that do not refer to a parent pass unchanged.
    if (parent == nullptr) {
        switch (method) {
        case kWindowCascadeOnParentWindow:
        case kWindowCascadeOnParentWindowScreen:
        case kWindowCascadeStartAtParentWindowScreen:
            method = kWindowCascadeOnMainScreen;
            break;
        case kWindowCenterOnParentWindow:
        case kWindowCenterOnParentWindowScreen:
            method = kWindowCenterOnMainScreen;
            break;
        case kWindowAlertPositionOnParentWindow:
        case kWindowAlertPositionOnParentWindowScreen:
            method = kWindowAlertPositionOnMainScreen;
            break;
        default:
            break;
        }
    }
    RepositionWindow(window, parent, method);
}

void MyWindow::Transition(WindowTransitionEffect effect, WindowTransitionAction action,
                          const HIRect* bounds) {
    // A visible window always takes the transition. A hidden one takes it for effects other than
    // slide and fade; for those two it goes on to the plain placing below, where null bounds leave
    // it as it is.
    if (IsVisible() || (effect != kWindowSlideTransitionEffect && effect != kWindowFadeTransitionEffect)) {
        // The flag is up for exactly the length of the call, so code that runs from within the
        // transition can tell that one is under way.
        inTransition = true;
        TransitionWindowWithOptions(window, effect, action, bounds, false, nullptr);
        inTransition = false;
        return;
    }
    // A hidden window takes its new bounds without a transition.
    if (bounds != nullptr)
        SetStructureBounds(*bounds);
}

// Modal runs.

void MyWindow::RunModalLoop() {
    if (!OnMainFiber()) {
        // A nested loop runs on the main fiber only; the thread path of
        // DoModal brings the request there.
        ReportFailure("MyWindow.RunModalLoop", errAlreadyInModalLoop);
        return;
    }
    // Modal from its first showing: changing the modality of a shown window
    // takes it off the screen and back, and the window manager may then
    // never show it again.
    SetWindowModality(window, kWindowModalityAppModal, nullptr);
    Show();
    isModal = true;
    // Blocks here and handles events until the loop is quit, so the caller waits as well.
    RunAppModalLoopForWindow(window);
    // Ended by EndModal, or by the program's quit with no answer given. The
    // window may be gone by now (its answer closed it): nothing of it is
    // touched here.
}

// Clearing modalPending is what lets a thread waiting in DoModal go on, and quitting the loop is
// what lets RunModalLoop return; both are needed, as the request may have come by either way. The
// window is hidden and not disposed of, so its controls can still be read.
void MyWindow::EndModal() {
    Hide();
    modalPending = false;
    isModal = false;
    QuitAppModalLoopForWindow(window);
}

Boolean MyWindow::IsModal() {
    return isModal;
}

// Returns once the question is over, whichever thread asks. The main thread runs the loop
// directly; another thread sends the request to the main one and waits. The answer is not returned
// here.
void MyWindow::DoModal() {
    ThreadID current = kNoThreadID;
    GetCurrentThread(&current);
    if (current == kNoThreadID) {
        // An MP task may not touch the windows nor wait on the main fiber.
        ReportFailureText("MyWindow.DoModal");
        return;
    }
    // Raised before the request goes out. Were it raised after posting, it could overwrite an
    // EndModal that had already come, and the wait below would not end.
    modalPending = true;
    if (IsMainThread()) {
        RunModalLoop();
        return;
    }
    InstallModalRequestHandler();
    EventRef event = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassMyWindow, kEventMyWindowRunModal, GetCurrentEventTime(), 0, &event);
    if (err == noErr) {
        // The event carries the bare address of this object, so the object must stay alive until
        // the request has been handled.
        err = SetEventParamPtr(event, kEventParamDirectObject, this);
        if (err == noErr)
            err = PostEventToQueue(MainEventQueue, event, kEventPriorityStandard);
        // Gives up this function's own reference, after success and failure alike; an event that
        // was posted is held by the queue.
        ReleaseEvent(event);
    }
    // With no request on its way nobody would call EndModal, so the flag is taken back and the
    // wait is skipped.
    if (err != noErr) {
        modalPending = false;
        ReportFailureText("MyWindow.DoModal");
        return;
    }
    // Yielding gives the main thread its turns to take the event and run the loop. The flag is
    // read from the object at each round, so the object must outlast the wait.
    while (modalPending)
        MyYieldToAnyThread();
}

// Sheets.

OSStatus MyWindow::ShowSheet(MyWindow* parent, OSType code) {
    // Kept in the sheet's own object, unlike the alert and navigation codes, which are kept in the
    // window the sheet belongs to. HideSheet hands it to the parent.
    sheetCode = code;
    return ShowSheetWindow(window, parent != nullptr ? parent->GetWindow() : nullptr);
}

// The parent is looked up while the sheet is still attached, since hiding it ends that tie. It is
// told before Destroy, so it can still read values from the sheet's object; after this call the
// sheet is gone.
void MyWindow::HideSheet() {
    MyWindow* parent = nullptr;
    Boolean hasParent = GetSheetParent(parent);
    HideSheetWindow(window);
    // A sheet whose parent is not one of ours has nobody to tell.
    if (hasParent)
        parent->ChildSheetClosed(this, sheetCode);
    Destroy();
}

// The two ways differ in what is left: after a modal run the window is just hidden and the object
// remains, while a sheet is destroyed.
void MyWindow::Dismiss() {
    if (IsModal())
        EndModal();
    else
        HideSheet();
}

// False for a window that is no attached sheet and for a parent without an object of this kind;
// parent is then left as it was.
Boolean MyWindow::GetSheetParent(MyWindow*& parent) {
    WindowRef parentWindow = nullptr;
    if (GetSheetWindowParent(window, &parentWindow) != noErr || parentWindow == nullptr)
        return false;
    return GetMyWindowFromWindowRef(parentWindow, parent);
}

// A sheet is a window of its own in the list, so the whole list is searched for a window-modal one
// whose parent is this window.
Boolean MyWindow::HasSheet() {
    for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w)) {
        WindowModality modality = kWindowModalityNone;
        WindowRef parent = nullptr;
        if (GetWindowModality(w, &modality, nullptr) == noErr && modality == kWindowModalityWindowModal &&
            GetSheetWindowParent(w, &parent) == noErr && parent == window)
            return true;
    }
    return false;
}

Boolean MyWindow::ChildSheetClosed(MyWindow*, OSType code) {
    return code == 'wind';
}

OSStatus MyWindow::RunAlertSheet(const SafeString& table, const SafeString& key, const SafeString& p1,
                                 const SafeString& p2, const SafeString& p3, OSType code) {
    // The result tells whether the sheet could be shown, not what was answered: that comes to
    // AlertSheetDidEnd, together with this code. There is one place for the code, so a second
    // alert started before the first has ended replaces it.
    alertCode = code;
    return ShowAlertSheet(table, key, p1, p2, p3, window, AlertSheetButtonHandler, this);
}

OSStatus MyWindow::RunAlertSheetNoParams(const SafeString& table, const SafeString& key, OSType code) {
    SafeStr<1> empty;
    return RunAlertSheet(table, key, empty, empty, empty, code);
}

void MyWindow::AlertSheetDidEnd(SInt16, OSType) {}

// Runs for the sheet's controls and turns the command of the button into the item number passed to
// AlertSheetDidEnd: OK gives 1, Cancel 2, Other 3. A control with another command is left to the
// remaining handlers and the sheet stays up.
OSStatus AlertSheetButtonHandler(EventHandlerCallRef, EventRef event, void* userData) {
    ControlRef control = GetEventParamControlRef(event, kEventParamDirectObject);
    UInt32 command = 0;
    if (control == nullptr || GetControlCommandID(control, &command) != noErr)
        return eventNotHandledErr;
    SInt16 result = command == kHICommandOK       ? 1
                    : command == kHICommandCancel ? 2
                    : command == kHICommandOther  ? 3
                                                  : 0;
    if (result == 0)
        return eventNotHandledErr;
    // The sheet is taken down before the answer is passed on, so AlertSheetDidEnd can put up
    // another one on the same window. Nothing of the object is touched after that call, so it may
    // also close the window.
    WindowRef sheet = GetControlOwner(control);
    HideSheetWindow(sheet);
    DisposeWindow(sheet);
    auto* object = static_cast<MyWindow*>(userData);
    object->AlertSheetDidEnd(result, object->alertCode);
    return noErr;
}

namespace {

// Starting folder for the next navigation sheet. The volume and folder are shared by all windows
// and read when the dialog starts; the unset volume means that no starting place is asked for.
SInt16 gNavDefaultVolume = kFileSpecUnsetVolume;
UInt32 gNavDefaultFolder = 0;

// Close does nothing while a navigation sheet has the focus.
OSStatus NavSheetCommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command;
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    if (command.commandID != 'clos')
        return eventNotHandledErr;
    // A status query greys out the source of the command. Both kinds of event are then reported as
    // handled, so Close goes no further to handlers behind this one.
    if (GetEventKind(event) == kEventCommandUpdateStatus)
        SetCommandSourceEnabled(command, false);
    return noErr;
}

} // namespace

// Called by Navigation Services through the life of a dialog: at its start to set it up, at a user
// action to pass on the answer, and at its end to dispose of it. The user data is the window
// object that ran the sheet.
void NavSheetEventProc(NavEventCallbackMessage message, NavCBRecPtr params, void* userData) {
    auto* object = static_cast<MyWindow*>(userData);
    switch (message) {
    case kNavCBStart: {
        if (gNavDefaultVolume != kFileSpecUnsetVolume) {
            AEDesc location;
            if (MakeFolderLocationDesc(gNavDefaultVolume, gNavDefaultFolder, location) == noErr) {
                NavCustomControl(params->context, kNavCtlSetLocation, &location);
                AEDisposeDesc(&location);
            }
        }
        static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandUpdateStatus},
                                                  {kEventClassCommand, kEventCommandProcess}};
        // Installed now because the dialog's window exists from this point on. No handler
        // reference is kept, as the handler goes away with that window.
        InstallEventHandler(GetWindowEventTarget(params->window), NavSheetCommandHandler, 2, kCommands,
                            nullptr, nullptr);
        break;
    }
    case kNavCBUserAction: {
        // Cleared so that answers without a file, such as Cancel, hand on a defined empty value.
        FileSpec file;
        ClearFileSpec(file);
        // Stands for any user action the switch does not name.
        OSStatus status = -9998;
        switch (params->userAction) {
        case kNavUserActionCancel:
            status = userCanceledErr;
            break;
        case kNavUserActionChoose:
        case kNavUserActionSaveAs: {
            NavReplyRecord reply{};
            // Once the reply has been fetched it must be disposed of, even if no file can be got
            // out of it; that is why the disposal depends on the first status and not on the
            // second.
            status = NavDialogGetReply(params->context, &reply);
            if (status == noErr) {
                status = ReplyFileSpec(reply, params->userAction == kNavUserActionSaveAs, file);
                NavDisposeReply(&reply);
            }
            break;
        }
        case kNavUserActionSaveChanges:
            // The two save answers travel as their action constants in the status, so
            // NavSheetDidEnd must compare with these before it takes a nonzero status for an
            // error.
            status = kNavUserActionSaveChanges;
            break;
        case kNavUserActionDontSaveChanges:
            status = kNavUserActionDontSaveChanges;
            break;
        default:
            break;
        }
        object->NavSheetDidEnd(object->navCode, status, file);
        break;
    }
    case kNavCBTerminate:
        // The dialog is disposed of here and not at the user action, where its context is still
        // needed for the reply.
        NavDialogDispose(params->context);
        break;
    default:
        break;
    }
}

OSStatus MyWindow::RunChooseFolderSheet(SInt16 volume, UInt32 folder, OSType code) {
    // The code and the starting folder are stored before the dialog is run, because the callback
    // reads them from its start on. The choice arrives in NavSheetDidEnd; the three methods after
    // this one work the same way.
    navCode = code;
    gNavDefaultVolume = volume;
    gNavDefaultFolder = folder;
    return RunChooseFolderDialogSheet(NavSheetEventProc, window, this);
}

OSStatus MyWindow::RunChooseObjectSheet(SInt16 volume, UInt32 folder, OSType code) {
    navCode = code;
    gNavDefaultVolume = volume;
    gNavDefaultFolder = folder;
    return RunChooseObjectDialogSheet(NavSheetEventProc, window, this);
}

OSStatus MyWindow::RunChooseFileSheet(SInt16 volume, UInt32 folder, NavTypeListHandle types, OSType code) {
    navCode = code;
    gNavDefaultVolume = volume;
    gNavDefaultFolder = folder;
    return RunChooseFileDialogSheet(types, NavSheetEventProc, window, this);
}

OSStatus MyWindow::RunPutFileSheet(SInt16 volume, UInt32 folder, const SafeString& defaultName,
                                   OSType creator, OSType type, OSType code) {
    navCode = code;
    gNavDefaultVolume = volume;
    gNavDefaultFolder = folder;
    return RunPutFileDialogSheet(defaultName, creator, type, NavSheetEventProc, window, this);
}

OSStatus MyWindow::RunAskSaveChangesSheet(const SafeString& documentName, Boolean quitting, OSType code) {
    // No file comes back from this one: NavSheetDidEnd gets one of the two save constants, or
    // userCanceledErr when the user backs out.
    navCode = code;
    return RunAskSaveChangesDialogSheet(documentName, quitting, NavSheetEventProc, window, this);
}

void MyWindow::SheetOpening() {}
void MyWindow::SheetOpened() {}
void MyWindow::SheetClosing() {}
void MyWindow::SheetClosed() {}

// Window lists.

Boolean GetMyWindowFromWindowRef(WindowRef window, MyWindow*& object) {
    // A reference that is no longer a window is turned away before its properties are read. The
    // object is written on success alone, so a caller's variable keeps its value otherwise.
    if (!IsValidWindowPtr(window))
        return false;
    MyWindow* found = nullptr;
    if (GetWindowProperty(window, WindowPropertyCreator(), kMyWindowTag, sizeof found, nullptr, &found) !=
            noErr ||
        found == nullptr)
        return false;
    object = found;
    return true;
}

// Hidden windows are passed over, and so are visible ones without an object, until one fits both
// tests.
Boolean GetFrontMyWindow(MyWindow*& object) {
    for (WindowRef w = FrontNonFloatingWindow(); w != nullptr; w = GetNextWindow(w))
        if (IsWindowVisible(w) && GetMyWindowFromWindowRef(w, object))
            return true;
    return false;
}

// The walk starts behind the given window, so that window itself is not found again. Without a
// start there is no answer, unlike FindMyWindowAfter, which then begins at the front.
Boolean GetNextMyWindow(MyWindow* start, MyWindow*& object) {
    if (start == nullptr)
        return false;
    for (WindowRef w = GetNextWindow(start->GetWindow()); w != nullptr; w = GetNextWindow(w))
        if (IsWindowVisible(w) && GetMyWindowFromWindowRef(w, object))
            return true;
    return false;
}

Boolean FindFrontMainWindow(MyWindow*& object) {
    for (WindowRef w = FrontNonFloatingWindow(); w != nullptr; w = GetNextWindow(w)) {
        // The window is looked up into a local, so the caller's object is not set to an auxiliary
        // window that was merely passed on the way.
        MyWindow* candidate = nullptr;
        if (IsWindowVisible(w) && GetMyWindowFromWindowRef(w, candidate) && !candidate->IsAuxiliaryWindow()) {
            object = candidate;
            return true;
        }
    }
    return false;
}

// The test's answer serves both as the stop sign and as the result: 0 goes on to the next window,
// and anything else ends the walk and is returned, so a test can say what it found. Visibility is
// not looked at here.
UInt32 FindMyWindow(MyWindowTestProc test, void* data, MyWindow*& object) {
    for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w)) {
        MyWindow* candidate = nullptr;
        if (!GetMyWindowFromWindowRef(w, candidate))
            continue;
        if (UInt32 answer = test(candidate, data)) {
            object = candidate;
            return answer;
        }
    }
    return 0;
}

Boolean FindMyWindowAfter(MyWindow* start, MyWindow*& object, MyWindowMatchProc test) {
    // To go through all matches, pass null first and then the window found last; that one must
    // still exist, since the walk goes on from its place in the list.
    WindowRef w = start != nullptr ? GetNextWindow(start->GetWindow()) : FrontWindow();
    for (; w != nullptr; w = GetNextWindow(w)) {
        MyWindow* candidate = nullptr;
        if (GetMyWindowFromWindowRef(w, candidate) && test(candidate)) {
            object = candidate;
            return true;
        }
    }
    return false;
}

WindowRef GetNthDocumentWindow(SInt32 n) {
    if (n <= 0)
        return nullptr;
    for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w)) {
        MyWindow* candidate = nullptr;
        // The order of the tests matters: the count goes down just for windows that have an object
        // and are of the document class. With a palette, document A, a dialog and document B from
        // front to back, n = 2 drops to 1 at A and to 0 at B, so B is returned.
        if (GetMyWindowFromWindowRef(w, candidate) && candidate->GetWindowClass() == kDocumentWindowClass &&
            --n == 0)
            return w;
    }
    return nullptr;
}
