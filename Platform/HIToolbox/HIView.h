// Views and controls: HIObjects in a tree under each window's root view,
// each drawn and fed by a Qt widget.
//
// System kinds are real Qt widgets (push button, check box, radio button,
// pop-up button, edit text, static text, image, scroll view, tabs,
// disclosure triangle, progress bar, group box, scroll bar, separator), so
// keys, theme and accessibility are the desktop's. A plain view
// ("com.apple.hiview", a user pane) draws nothing of its own: its subclasses
// draw through the CGContext of the draw event.
//
// Qt input reaches a view as Carbon events sent to its target: paint as
// ('cntl', 4) draw with 'cntx'; a press as ('cntl', 13) click with 'wmou',
// 'kmod', 'mbtn', 'ccnt'; the wheel as ('mous', 10) with 'mloc' (global),
// 'mwax', 'mwdl'; a right click also as ('cntl', 12); enter and leave as
// ('cntl', 23) and ('cntl', 24) per tracking area; size changes as
// ('cntl', 154); the window's activation as ('cntl', 9) activate and its
// deactivation as ('cntl', 10) to each of its views. The system class's own
// behaviour is the last handler on the view's target, so a subclass handler
// that calls CallNextEventHandler gets the Qt widget's default; a subclass
// that answers the draw without it draws the whole view. A push button is
// hilited (part 10) while the mouse or Space holds it down over it. A plain
// view's own click behaviour: hit test ('cntl', 3) on the press; on a release
// inside the same part, ('cntl', 1) hit and, for a view with a command,
// ('cmds', 1). A system control that the user operates sends ('cntl', 1) hit
// and its command the same way.
//
// Keys go to the focused view (the window when none has the focus) and on
// up through its superviews, the window and the application: a press as
// ('keyb', 1) raw key down (2 while the key repeats) with 'kchr' (what it
// types, UTF-8), 'kcod' (the desktop's key code) and 'kmod', then, when no
// handler took that, as ('text', 2) with 'tske' (the raw event) and 'tstx'
// (UTF-16 text); a release as ('keyb', 3); Shift, Ctrl, Alt and Super going
// down or up as ('keyb', 4) with the 'kmod' now held. Ctrl being the command
// key, a key pressed with it types its own character ("r" for Ctrl+R, "R"
// for Ctrl+Shift+R); Return types 13, Enter 3, Escape 27, the arrows 28 to
// 31, function keys 16. Each view's and window's last handler gives the key
// to its Qt widget, so a key nobody takes types, moves or presses the
// default button as the desktop's widgets do. Tab, which moves the focus, is
// told to the focused view alone as a raw key down of a tab; a handler that
// answers noErr keeps the focus where it is. A view of a registered class
// over a system control chooses its focus part when its class answers
// ('cntl', 7) set focus part: asked for the part SetKeyboardFocus requests,
// for the next (-1) or previous (-2) part when Tab or Shift+Tab reaches it,
// and told part 0 when it loses the focus (not when its window goes behind
// or a popup opens); an answer of 0 refuses the focus. Such a push or pop-up
// button takes the focus by keyboard only, never by a click.
//
// Ownership: a view made by HIObjectCreate or a Create call is the caller's
// (retain count 1) until HIViewAddSubview hands that reference to the
// superview; disposing of a window releases its whole tree.
// HIViewRemoveFromSuperview hands the reference back to the caller.
// Every call refuses a dead view (controlHandleInvalidErr, or 0/nil/false)
// instead of touching it. Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGGeometry.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/HIObject.h"
#include "HIToolbox/QuickDraw.h"

using HIViewRef = ControlRef;
using ControlPartCode = SInt16;
using ControlFocusPart = SInt16;
using HIViewFeatures = UInt64;
// A view that holds subviews (kept as a flag; any view may hold them here).
inline constexpr HIViewFeatures kHIViewFeatureAllowsSubviews = 1u << 1;
using HIShapeRef = const struct OpaqueHIShapeRef*;
using CGContextRef = struct OpaqueCGContextRef*;
using DragRef = struct OpaqueDragRef*;
using HIViewTrackingAreaRef = struct OpaqueHIViewTrackingAreaRef*;
using HIViewTrackingAreaID = UInt64;
using EventModifiers = UInt16;
using EventMouseButton = UInt16;
using EventMouseWheelAxis = UInt16;
using ClickActivationResult = UInt32;
enum : ClickActivationResult {
    kActivateAndIgnoreClick = 0,
    kDoNotActivateAndIgnoreClick = 1,
    kDoNotActivateAndHandleClick = 2,
    kActivateAndHandleClick = 3,
};
using ScrapRef = struct OpaqueScrapRef*;
using MouseTrackingRef = struct OpaqueMouseTrackingRef*;

// Icons: reference-counted images from the desktop's icon theme (or an image
// file), shown by image views, buttons and window proxies.
using IconRef = struct OpaqueIconRef*;
// The theme icon of the name ("folder", "text-x-generic", ...), or the image
// file at the absolute path; -43 (fnfErr) when neither has it.
OSStatus GetIconRefFromThemeName(const char* name, IconRef* outIcon);
OSErr AcquireIconRef(IconRef icon);
OSErr ReleaseIconRef(IconRef icon);

struct HIViewID {
    OSType signature;
    SInt32 id;
};
using ControlID = HIViewID;

// The content view of every window.
constexpr HIViewID kHIViewWindowContentID = {'wind', 1};

using ControlActionProcPtr = void (*)(ControlRef control, ControlPartCode part);
using ControlActionUPP = ControlActionProcPtr;

// Edit-text hooks: a key filter sees each key before the field does; the
// validation procedure runs after the text changed otherwise than by typing
// (paste, cut, undo). The filter's character code is the typed character
// when it is ASCII (13 and 3 only for Return and Enter, Ctrl+M gives 'm'),
// else the first byte of the character's UTF-8 form, 0 for keys that type
// nothing.
using ControlKeyFilterResult = SInt16;
enum : ControlKeyFilterResult { kControlKeyFilterBlockKey = 0, kControlKeyFilterPassKey = 1 };
using ControlKeyFilterProcPtr = ControlKeyFilterResult (*)(ControlRef control, SInt16* keyCode,
                                                           SInt16* charCode, EventModifiers* modifiers);
using ControlKeyFilterUPP = ControlKeyFilterProcPtr;
using ControlEditTextValidationProcPtr = void (*)(ControlRef control);
using ControlEditTextValidationUPP = ControlEditTextValidationProcPtr;

enum : EventClass {
    kEventClassControl = 'cntl',
    kEventClassMouse = 'mous',
    kEventClassCommand = 'cmds',
    kEventClassKeyboard = 'keyb',
    kEventClassTextInput = 'text',
    // The system's services ask a view for its selection: no desktop here
    // sends these, but a view that answers them can be asked by the program.
    kEventClassService = 'serv',
};

enum : EventKind {
    kEventControlHit = 1,
    kEventControlHitTest = 3,
    kEventControlDraw = 4,
    kEventControlSetFocusPart = 7,
    kEventControlGetFocusPart = 8,
    kEventControlActivate = 9,
    kEventControlDeactivate = 10,
    kEventControlSetCursor = 11,
    kEventControlContextualMenuClick = 12,
    kEventControlClick = 13,
    kEventControlGetClickActivation = 17,
    kEventControlDragEnter = 18,
    kEventControlDragWithin = 19,
    kEventControlDragLeave = 20,
    kEventControlDragReceive = 21,
    kEventControlTrackingAreaEntered = 23,
    kEventControlTrackingAreaExited = 24,
    kEventControlTrack = 51,
    kEventControlGetPartRegion = 101,
    kEventControlSetData = 103,
    kEventControlGetData = 104,
    kEventControlGetSizeConstraints = 105,
    kEventControlBoundsChanged = 154,
    kEventControlVisibilityChanged = 157,
    kEventControlOwningWindowChanged = 159,
    kEventControlHiliteChanged = 160,
    kEventControlGetOptimalBounds = 1003,

    kEventMouseDown = 1,
    kEventMouseUp = 2,
    kEventMouseMoved = 5,
    kEventMouseDragged = 6,
    kEventMouseEntered = 8,
    kEventMouseExited = 9,
    kEventMouseWheelMoved = 10,
    kEventMouseScroll = 11,

    kEventCommandProcess = 1,
    kEventCommandUpdateStatus = 2,

    kEventServiceCopy = 1,     // put the selection on the 'scrp' scrap
    kEventServiceGetTypes = 3, // add the flavors it offers to 'svsd'

    kEventTextInputUnicodeForKeyEvent = 2,
    kEventRawKeyDown = 1,
    kEventRawKeyRepeat = 2,
    kEventRawKeyUp = 3,
    kEventRawKeyModifiersChanged = 4,
};

// The side buttons' numbers in kEventParamMouseButton (the desktop's
// buttons 8 and 9); 1 to 3 are the primary, secondary and middle buttons.
enum : UInt16 {
    kEventMouseButtonBack = 4,
    kEventMouseButtonForward = 5,
};

enum : EventParamName {
    kEventParamControlPart = 'cprt',
    kEventParamKeyModifiers = 'kmod',
    kEventParamMouseLocation = 'mloc',
    kEventParamWindowMouseLocation = 'wmou',
    kEventParamMouseButton = 'mbtn',
    kEventParamClickCount = 'ccnt',
    kEventParamCGContextRef = 'cntx',
    kEventParamShape = 'shap',
    kEventParamControlFocusEverything = 'cfev',
    kEventParamClickActivation = 'clac',
    kEventParamDragRef = 'drag',
    kEventParamControlWouldAcceptDrop = 'cldg',
    kEventParamHIViewTrackingArea = 'ctra',
    kEventParamControlAction = 'caup',
    kEventParamControlRegion = 'crgn',
    kEventParamControlDataTag = 'cdtg',
    kEventParamControlDataBuffer = 'cdbf',
    kEventParamControlDataBufferSize = 'cdbs',
    kEventParamMinimumSize = 'mnsz',
    kEventParamMaximumSize = 'mxsz',
    kEventParamAttributes = 'attr',
    kEventParamPreviousBounds = 'prct',
    kEventParamCurrentBounds = 'crct',
    kEventParamControlOriginalOwningWindow = 'coow',
    kEventParamControlCurrentOwningWindow = 'ccow',
    kEventParamControlPreviousPart = 'copc',
    kEventParamControlCurrentPart = 'cnpc',
    kEventParamControlOptimalBounds = 'cobn',
    kEventParamMouseTrackingRef = 'mtrf',
    kEventParamMouseWheelAxis = 'mwax',
    kEventParamMouseWheelDelta = 'mwdl',
    kEventParamMouseWheelSmoothHorizontalDelta = 'saxx',
    kEventParamMouseWheelSmoothVerticalDelta = 'saxy',
    kEventParamMenuContext = 'mctx',
    kEventParamTextInputSendText = 'tstx',
    kEventParamTextInputSendKeyboardEvent = 'tske',
    kEventParamKeyMacCharCodes = 'kchr',
    kEventParamKeyCode = 'kcod',
    kEventParamPostTarget = 'ptrg',
    kEventParamScrapRef = 'scrp',
    kEventParamServiceCopyTypes = 'svsd', // a CFMutableArray of flavor names
};

enum : EventParamType {
    typeControlRef = 'ctrl',
    typeControlPartCode = 'cprt',
    typeHIPoint = 'hipt',
    typeHISize = 'hisz',
    typeHIRect = 'hirc',
    typeMouseButton = 'mbtn',
    typeMouseWheelAxis = 'mwax',
    typeCGContextRef = 'cntx',
    typeHIShapeRef = 'shap',
    typeClickActivationResult = 'clac',
    typeDragRef = 'drag',
    typeHIViewTrackingAreaRef = 'ctra',
    typeMouseTrackingRef = 'mtrf',
    typeControlActionUPP = 'caup',
    typeQDRgnHandle = 'rgnh',
    typeWindowRef = 'wind',
    typeMenuRef = 'menu',
    typeHIToolbarRef = 'tbar',
    typeHIToolbarItemRef = 'tbit',
    typeScrapRef = 'scrp',
};

// Key modifier bits of 'kmod' (Ctrl is the command key here, Alt the option
// key and the Super key the control key).
enum : UInt32 {
    cmdKey = 0x100,
    shiftKey = 0x200,
    alphaLock = 0x400,
    optionKey = 0x800,
    controlKey = 0x1000,
};

enum : EventMouseWheelAxis { kEventMouseWheelAxisX = 0, kEventMouseWheelAxisY = 1 };

enum : ControlPartCode {
    kControlNoPart = 0,
    kControlEditTextPart = 5,
    kControlLabelPart = 1,
    kControlMenuPart = 2,
    kControlButtonPart = 10,
    kControlCheckBoxPart = 11,
    kControlRadioButtonPart = 12,
    kControlUpButtonPart = 20, // a scroll bar's arrows and track (left and right when sideways)
    kControlDownButtonPart = 21,
    kControlPageUpPart = 22,
    kControlPageDownPart = 23,
    kControlIndicatorPart = 129,
    kControlStructureMetaPart = -1,
    kControlContentMetaPart = -2,
    kControlFocusNoPart = 0,
    kControlFocusNextPart = -1,
    kControlFocusPrevPart = -2,
};

// Control data tags.
enum : ResType {
    kControlEditTextCFStringTag = 'cfst',
    kControlStaticTextCFStringTag = 'cfst',
    kControlEditTextPasswordCFStringTag = 'pwcf',
    kControlEditTextSelectionTag = 'sele',
    kControlEditTextSingleLineTag = 'sglc',
    kControlEditTextKeyFilterTag = 'fltr',
    kControlEditTextValidationProcTag = 'vali',
    kControlFontStyleTag = 'font',
    kControlContentTag = 'cont',
};

struct ControlEditTextSelectionRec {
    SInt16 selStart;
    SInt16 selEnd;
};

struct ControlFontStyleRec {
    SInt16 flags;
    SInt16 font;
    SInt16 size;
    SInt16 style;
    SInt16 mode;
    SInt16 just;
    UInt16 foreColor[3];
    UInt16 backColor[3];
};
enum : SInt16 {
    kControlUseFontMask = 0x1,
    kControlUseSizeMask = 0x4,
    kControlUseFaceMask = 0x2,
    kControlUseJustMask = 0x40, // a static text's lines: `just` of the te values below
};
// The face bits of `style` a view shows, and the justifications.
enum : SInt16 { kFaceBold = 1, kFaceItalic = 2 };
enum : SInt16 { teFlushDefault = 0, teCenter = 1, teFlushRight = -1, teFlushLeft = -2 };

// What kind of control a view is: signature 'appl' and a kind per system
// class; plain views and the views of registered classes are user panes.
struct ControlKind {
    OSType signature;
    OSType kind;
};
enum : OSType {
    kControlKindSignatureApple = 'appl',
    kControlKindUserPane = 'upan',
    kControlKindPushButton = 'push',
    kControlKindCheckBox = 'cbox',
    kControlKindRadioButton = 'rdio',
    kControlKindPopupButton = 'popb',
    kControlKindEditUnicodeText = 'eutx',
    kControlKindStaticText = 'stxt',
    kControlKindImageView = 'imag',
    kControlKindScrollView = 'scrl',
    kControlKindTabs = 'tabs',
    kControlKindDisclosureTriangle = 'dist',
    kControlKindProgressBar = 'prgb',
    kControlKindGroupBox = 'grpb',
    kControlKindScrollBar = 'sbar',
    kControlKindSeparator = 'sepa',
    kControlKindDataBrowser = 'datb',
};

enum : OSStatus {
    errUnknownControl = -30584,
    errDataNotSupported = -30583,
    controlHandleInvalidErr = -30599,
    errNeedsCompositedWindow = -30598,
    errCouldntSetFocus = -30585,
};

// The kinds of system control, as the nib loader names them.
enum SystemControlKind : UInt32 {
    kSystemPlainView = 0,
    kSystemPushButton,
    kSystemCheckBox,
    kSystemRadioButton,
    kSystemPopupButton,
    kSystemEditText,
    kSystemStaticText,
    kSystemImage,
    kSystemScrollView,
    kSystemTabs,
    kSystemDisclosure,
    kSystemProgressBar,
    kSystemGroupBox,
    kSystemScrollBar,
    kSystemSeparator,
    kSystemDataBrowser, // made by CreateDataBrowserControl (DataBrowser.h)
};

// The class id of a system kind ("com.apple.HIPushButton", ...).
CFStringRef SystemControlClassID(SystemControlKind kind);

// Making system controls in code; each answers a new view (retain count 1),
// added to the window's content view when a window is given.
OSStatus CreateSystemControl(WindowRef window, SystemControlKind kind, const HIRect& frame, CFStringRef title,
                             ControlRef* outControl);
// An edit-text field; `password` hides what is typed; `multiLine` is a text
// box that keeps line breaks.
OSStatus CreateEditUnicodeTextControl(WindowRef window, const HIRect& frame, CFStringRef text,
                                      Boolean password, Boolean multiLine, ControlRef* outControl);

// Scroll views made in code: the document is the subviews the scroll view
// holds (as large as they reach, following their frames), scrolled by the
// view's own bars, the wheel and the keys. Only the bars the options name
// are shown; auto-hide shows them only while the document is larger than
// the view.
enum : OptionBits { kHIScrollViewOptionsVertScroll = 1u << 1, kHIScrollViewOptionsHorizScroll = 1u << 2 };
OSStatus HIScrollViewCreate(OptionBits options, HIViewRef* outView);
OSStatus HIScrollViewSetScrollBarAutoHide(HIViewRef view, Boolean autoHide);
Boolean HIScrollViewShowsVerticalBar(HIViewRef view);

// Tree.
HIViewRef HIViewGetRoot(WindowRef window);
OSStatus HIViewAddSubview(HIViewRef parent, HIViewRef child);
OSStatus HIViewRemoveFromSuperview(HIViewRef view);
HIViewRef HIViewGetSuperview(HIViewRef view);
HIViewRef HIViewGetFirstSubview(HIViewRef view);
HIViewRef HIViewGetNextView(HIViewRef view);
WindowRef HIViewGetWindow(HIViewRef view);
WindowRef GetControlOwner(ControlRef control);
// Searches the view and every view below it; errUnknownControl when none.
OSStatus HIViewFindByID(HIViewRef start, HIViewID id, HIViewRef* outView);
OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl);
OSStatus SetControlID(ControlRef control, const ControlID* id);
OSStatus GetControlID(ControlRef control, ControlID* id);
EventTargetRef GetControlEventTarget(ControlRef control);
// Drawing order among siblings: the view goes just above or below `other`
// (nil: above or below every sibling). paramErr when `other` is not a
// sibling of the view, or the view has no superview.
using HIViewZOrderOp = UInt32;
enum : HIViewZOrderOp { kHIViewZOrderAbove = 1, kHIViewZOrderBelow = 2 };
OSStatus HIViewSetZOrder(HIViewRef view, HIViewZOrderOp op, HIViewRef other);

// Geometry: the frame in the superview's coordinates; the bounds are
// (bounds origin, frame size).
OSStatus HIViewGetFrame(HIViewRef view, HIRect* frame);
// The size the view would like at its present width: a static text the
// height of its text wrapped to that width (and the first line's baseline);
// any other view its present size.
OSStatus HIViewGetOptimalBounds(HIViewRef view, HIRect* bounds, float* baseline);
OSStatus HIViewSetFrame(HIViewRef view, const HIRect* frame);
OSStatus HIViewGetBounds(HIViewRef view, HIRect* bounds);
OSStatus HIViewSetBoundsOrigin(HIViewRef view, CGFloat x, CGFloat y);
// Between the coordinates of two views of the same window; nil stands for
// the window's root view. errInvalidWindowRef-like failures answer paramErr.
OSStatus HIViewConvertPoint(HIPoint* point, HIViewRef source, HIViewRef destination);
HIViewFeatures HIViewGetFeatures(HIViewRef view);
OSStatus HIViewChangeFeatures(HIViewRef view, HIViewFeatures setThese, HIViewFeatures clearThese);

// State.
OSStatus HIViewSetVisible(HIViewRef view, Boolean visible);
// True when the desktop lays the view out from the right (a right-to-left
// language): its frames and points still run from the left, and the view
// is shown mirrored, its texts and icons reading as written. A point taken
// from the screen is turned over within the window before it is used.
Boolean HIViewIsLaidOutRightToLeft(HIViewRef view);
Boolean HIViewIsVisible(HIViewRef view);         // it and every superview
Boolean HIViewIsLatentlyVisible(HIViewRef view); // its own flag
OSStatus ShowControl(ControlRef control);
OSStatus HideControl(ControlRef control);
OSStatus HIViewSetEnabled(HIViewRef view, Boolean enabled);
Boolean IsControlEnabled(ControlRef control);
Boolean IsControlActive(ControlRef control); // enabled and its window active
OSStatus ActivateControl(ControlRef control);
OSStatus DeactivateControl(ControlRef control);
ControlPartCode GetControlHilite(ControlRef control);
void HiliteControl(ControlRef control, ControlPartCode part);
// Clicks the part as the user would: the part is hilited and unhilited, a
// check box or disclosure triangle toggles, a radio button turns on, then
// the hit ('cntl', 1) and the control's command go out with `modifiers`.
// A disabled or hidden view is left alone (noErr, part 0). `outPart` (may be
// nil) gets the part clicked.
OSStatus HIViewSimulateClick(HIViewRef view, ControlPartCode part, UInt32 modifiers,
                             ControlPartCode* outPart);

// Values. A check box's value 2 is the mixed state.
SInt32 GetControl32BitValue(ControlRef control);
void SetControl32BitValue(ControlRef control, SInt32 value);
SInt32 GetControl32BitMinimum(ControlRef control);
void SetControl32BitMinimum(ControlRef control, SInt32 value);
SInt32 GetControl32BitMaximum(ControlRef control);
void SetControl32BitMaximum(ControlRef control, SInt32 value);
// A scroll bar's view size: how much of its range one view shows (its page
// and the length of its thumb); 0 for other views.
SInt32 GetControlViewSize(ControlRef control);
void SetControlViewSize(ControlRef control, SInt32 viewSize);
SInt16 GetControlValue(ControlRef control);
void SetControlValue(ControlRef control, SInt16 value);
SInt32 GetControlReference(ControlRef control);
void SetControlReference(ControlRef control, SInt32 value);
OSStatus GetControlCommandID(ControlRef control, UInt32* command);
OSStatus GetControlKind(ControlRef control, ControlKind* kind);
OSStatus SetControlCommandID(ControlRef control, UInt32 command);
ControlActionUPP GetControlAction(ControlRef control);
void SetControlAction(ControlRef control, ControlActionUPP action);

// Text: the title of buttons and boxes, the text of text controls.
OSStatus HIViewSetText(HIViewRef view, CFStringRef text);
// A new copy of the text; nil for a dead view.
CFStringRef HIViewCopyText(HIViewRef view);

// Control data. Edit text knows 'cfst', 'pwcf' (password fields), 'sele',
// 'sglc' (part 5), 'fltr', 'vali'; static text 'cfst'; every control 'font'
// and 'cont' (part 7: content type 132 then an IconRef). Other tags of a
// custom view go to its ('cntl', 103/104) handlers; errDataNotSupported when
// none takes them. CFStrings are copied in; reading one hands out a new
// reference the caller releases.
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size, const void* data);
OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize, void* buffer,
                        Size* actualSize);
OSStatus GetControlDataSize(ControlRef control, ControlPartCode part, ResType tag, Size* size);
OSStatus SetControlFontStyle(ControlRef control, const ControlFontStyleRec* style);

// Pop-up buttons.
MenuRef GetControlPopupMenuHandle(ControlRef control);
void SetControlPopupMenuHandle(ControlRef control, MenuRef menu);

// Focus.
OSStatus HIViewGetFocusPart(HIViewRef view, ControlPartCode* part);
OSStatus SetKeyboardFocus(WindowRef window, ControlRef control, ControlFocusPart part);
OSStatus GetKeyboardFocus(WindowRef window, ControlRef* control);
OSStatus ClearKeyboardFocus(WindowRef window);

// True for a keyboard event ('keyb' 1 or 2, or the 'tske' of ('text', 2))
// that asks to cancel: Escape, or Ctrl+. (the command key and period).
Boolean IsUserCancelEventRef(EventRef event);

// Properties of a control: bytes by (creator, tag), as windows keep them.
enum : OSStatus { controlPropertyInvalid = -5603, controlPropertyNotFoundErr = -5604 };
OSStatus SetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 size, const void* data);
OSStatus GetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 bufferSize,
                            UInt32* actualSize, void* buffer);
OSStatus RemoveControlProperty(ControlRef control, OSType creator, OSType tag);

// Moves the keyboard focus to the next view inside `root` that takes Tab
// (the previous one with Shift), as Tab does.
OSStatus HIViewAdvanceFocus(HIViewRef root, EventModifiers modifiers);
// The deepest view of `start`'s tree under the event's 'mloc' (global);
// errUnknownControl when the point is outside `start`.
OSStatus HIViewGetViewForMouseEvent(HIViewRef start, EventRef event, HIViewRef* outView);
// Asks the view for its cursor: ('cntl', 11) with 'mloc' (the point, in the
// view's coordinates) and 'kmod'; a handler that answers noErr set one.
OSStatus HandleControlSetCursor(ControlRef control, Point localPoint, EventModifiers modifiers,
                                Boolean* cursorWasSet);

// Drawing requests.
OSStatus HIViewSetNeedsDisplay(HIViewRef view, Boolean needsDisplay);
OSStatus HIViewSetNeedsDisplayInRegion(HIViewRef view, RgnHandle region, Boolean needsDisplay);
OSStatus HIViewSetNeedsDisplayInShape(HIViewRef view, HIShapeRef shape, Boolean needsDisplay);
OSStatus HIViewSetSubviewsNeedDisplayInShape(HIViewRef view, HIShapeRef shape);
OSStatus HIViewScrollRect(HIViewRef view, const HIRect* rect, CGFloat dx, CGFloat dy);
// Draws every pending change of the window now.
OSStatus HIWindowFlush(WindowRef window);

// Drags onto a view: the view gets ('cntl', 18...21) only once enabled.
OSStatus SetControlDragTrackingEnabled(ControlRef control, Boolean enabled);
OSStatus SetAutomaticControlDragTrackingEnabledForWindow(WindowRef window, Boolean enabled);

// Tracking areas: the view hears ('cntl', 23) and ('cntl', 24) when the
// mouse enters and leaves each area.
OSStatus HIViewNewTrackingArea(HIViewRef view, HIShapeRef shape, HIViewTrackingAreaID id,
                               HIViewTrackingAreaRef* outArea);
OSStatus HIViewChangeTrackingArea(HIViewTrackingAreaRef area, HIShapeRef shape);
OSStatus HIViewGetTrackingAreaID(HIViewTrackingAreaRef area, HIViewTrackingAreaID* id);
OSStatus HIViewDisposeTrackingArea(HIViewTrackingAreaRef area);

// Mouse tracking inside a handler: waits (in a nested loop) for the next
// move, drag or release of the mouse, or the time-out.
using MouseTrackingResult = UInt16;
enum : MouseTrackingResult {
    kMouseTrackingMouseDown = 1,
    kMouseTrackingMouseUp = 2,
    kMouseTrackingMouseExited = 3,
    kMouseTrackingMouseEntered = 4,
    kMouseTrackingMouseDragged = 5,
    kMouseTrackingKeyModifiersChanged = 6,
    kMouseTrackingUserCancelled = 7,
    kMouseTrackingTimedOut = 8,
    kMouseTrackingMouseMoved = 9,
};
// `point` in the window's root-view coordinates. paramErr off the main fiber
// (the wait is a nested loop).
OSStatus TrackMouseLocationWithOptions(WindowRef window, OptionBits options, EventTimeout timeout,
                                       HIPoint* point, UInt32* modifiers, MouseTrackingResult* result);

// Layout: each side of a view may follow the same side of its superview
// (kHILayoutBindMin for top and left, kHILayoutBindMax for bottom and
// right); the frame follows when the superview's size changes. Bindings to
// other views, scaling and positioning are not offered: such a record is
// refused with paramErr.
using HIBindingKind = UInt16;
enum : HIBindingKind { kHILayoutBindNone = 0, kHILayoutBindMin = 1, kHILayoutBindMax = 2 };
struct HISideBinding {
    HIViewRef toView;
    HIBindingKind kind;
    CGFloat offset;
};
struct HIBinding {
    HISideBinding top, left, bottom, right;
};
struct HIAxisScale {
    HIViewRef toView;
    UInt16 kind;
    CGFloat ratio;
};
struct HIScaling {
    HIAxisScale x, y;
};
struct HIAxisPosition {
    HIViewRef toView;
    UInt16 kind;
    CGFloat offset;
};
struct HIPositioning {
    HIAxisPosition x, y;
};
struct HILayoutInfo {
    UInt32 version;
    HIBinding binding;
    HIScaling scale;
    HIPositioning position;
};
enum : UInt32 { kHILayoutInfoVersionZero = 0 };
OSStatus HIViewSetLayoutInfo(HIViewRef view, const HILayoutInfo* layout);
// A picture of the view and its subviews as shown now, at the screen's
// pixel ratio (the caller releases it); the frame, when asked, is the
// view's. paramErr for no image, controlHandleInvalidErr for a dead view.
using CGImageRef = struct OpaqueCGImageRef*;
OSStatus HIViewCreateOffscreenImage(HIViewRef view, OptionBits options, CGImageRef* outImage,
                                    HIRect* outFrame);
OSStatus HIViewGetLayoutInfo(HIViewRef view, HILayoutInfo* layout);
