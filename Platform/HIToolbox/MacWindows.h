// Windows on Qt: each window is an HIObject with its own event target (its
// parent is the application's), a root view holding the content view
// ({'wind', 1}), properties by (creator, tag), and a Qt top-level widget
// chosen by its class:
//   document, plain, toolbar        a top-level window;
//   help                            a frameless popup that never takes
//                                   the focus (tips, completion lists);
//   modal, movable modal, alert     an application-modal dialog;
//   floating, utility               a tool window;
//   sheet, sheet alert              a window-modal dialog of its parent,
//                                   at the top centre of the parent.
// Return and Enter press the default button, Escape and Ctrl+. the cancel
// button; Tab goes through every control in the order they were added.
//
// The window's own events, sent to its target: ('wind', 72) close when the
// user closes it (the standard handler disposes of it), ('wind', 5) and
// ('wind', 6) on activation, ('wind', 27) bounds changed with 'attr', 'prct'
// and 'crct', ('wind', 29) resize completed or 31 drag completed once a move
// or resize by the user has settled, 76 zoomed when it is maximised or
// restored, 78 contextual menu select ('mloc', global) for a right click no
// view took, 81 and 82 (answer 'dims', an HISize) for the content's size
// limits as it is shown, 88 and 89 around a transition, ('wind', 210...213)
// around sheets, and ('mous', 5) mouse moved ('mloc', 'kmod') while the
// pointer moves over its self-drawn views; the standard handler answers that
// with the arrow, which leaves each widget its own cursor. A press of a
// mouse button anywhere in the window is first told to it as ('mous', 1)
// mouse down ('mloc', 'kmod'), before the widget under the mouse has it.
//
// Stale WindowRefs are refused (errInvalidWindowRef, or 0/nil/false), never
// followed. DisposeWindow inside one of the window's own handlers hides it at
// once and frees it after that event. Main OS thread only. Without a display
// (no GUI application) CreateNewWindow answers unimpErr and a line on
// standard error says why.
#pragma once

class QWidget;

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGGeometry.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/HIView.h"

using WindowClass = UInt32;
using WindowAttributes = UInt32;
using WindowRegionCode = UInt16;
using WindowModality = UInt32;
using WindowPositionMethod = UInt32;
using PropertyCreator = OSType;
using PropertyTag = OSType;
using WindowTransitionEffect = UInt32;
using WindowTransitionAction = UInt32;

enum : WindowClass {
    kAlertWindowClass = 1,
    kMovableAlertWindowClass = 2,
    kModalWindowClass = 3,
    kMovableModalWindowClass = 4,
    kFloatingWindowClass = 5,
    kDocumentWindowClass = 6,
    kUtilityWindowClass = 8,
    kHelpWindowClass = 10,
    kSheetWindowClass = 11,
    kToolbarWindowClass = 12,
    kPlainWindowClass = 13,
    kOverlayWindowClass = 14,
    kSheetAlertWindowClass = 15,
    kAltPlainWindowClass = 16,
    kDrawerWindowClass = 20,
};

enum : WindowAttributes {
    kWindowNoAttributes = 0,
    kWindowCloseBoxAttribute = 1u << 0,
    kWindowHorizontalZoomAttribute = 1u << 1,
    kWindowVerticalZoomAttribute = 1u << 2,
    kWindowFullZoomAttribute = (1u << 1) | (1u << 2),
    kWindowCollapseBoxAttribute = 1u << 3,
    kWindowResizableAttribute = 1u << 4,
    kWindowToolbarButtonAttribute = 1u << 6,
    kWindowUnifiedTitleAndToolbarAttribute = 1u << 7,
    kWindowMetalAttribute = 1u << 8,
    kWindowTexturedSquareCornersAttribute = 1u << 10,
    kWindowMetalNoContentSeparatorAttribute = 1u << 11,
    kWindowCompositingAttribute = 1u << 19,
    kWindowHideOnSuspendAttribute = 1u << 24,
    kWindowStandardHandlerAttribute = 1u << 25,
    kWindowStandardDocumentAttributes = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
};

enum : WindowRegionCode {
    kWindowStructureRgn = 32,
    kWindowContentRgn = 33,
};

enum : WindowModality {
    kWindowModalityNone = 0,
    kWindowModalitySystemModal = 1,
    kWindowModalityAppModal = 2,
    kWindowModalityWindowModal = 3,
};

enum : WindowPositionMethod {
    kWindowCenterOnMainScreen = 1,
    kWindowCenterOnParentWindow = 2,
    kWindowCenterOnParentWindowScreen = 3,
    kWindowCascadeOnMainScreen = 4,
    kWindowCascadeOnParentWindow = 5,
    kWindowCascadeOnParentWindowScreen = 6,
    kWindowAlertPositionOnMainScreen = 7,
    kWindowAlertPositionOnParentWindow = 8,
    kWindowAlertPositionOnParentWindowScreen = 9,
    kWindowCascadeStartAtParentWindowScreen = 10,
};

enum : WindowTransitionEffect {
    kWindowZoomTransitionEffect = 1,
    kWindowSheetTransitionEffect = 2,
    kWindowSlideTransitionEffect = 3,
    kWindowFadeTransitionEffect = 4,
    kWindowGenieTransitionEffect = 5,
};
enum : WindowTransitionAction {
    kWindowShowTransitionAction = 1,
    kWindowHideTransitionAction = 2,
    kWindowMoveTransitionAction = 3,
    kWindowResizeTransitionAction = 4,
};

enum : EventClass { kEventClassWindow = 'wind' };
enum : EventKind {
    kEventWindowDrawContent = 2,
    kEventWindowActivated = 5,
    kEventWindowDeactivated = 6,
    kEventWindowGetClickActivation = 7,
    kEventWindowBoundsChanged = 27,
    kEventWindowResizeCompleted = 29,
    kEventWindowDragCompleted = 31,
    kEventWindowClose = 72,
    kEventWindowClosed = 73,
    kEventWindowCloseAll = 74,
    kEventWindowZoomed = 76,
    kEventWindowContextualMenuSelect = 78,
    kEventWindowPathSelect = 79,
    kEventWindowGetIdealSize = 80,
    kEventWindowGetMinimumSize = 81,
    kEventWindowGetMaximumSize = 82,
    kEventWindowTransitionStarted = 88,
    kEventWindowTransitionCompleted = 89,
    kEventWindowProxyBeginDrag = 128,
    kEventWindowProxyEndDrag = 129,
    kEventWindowSheetOpening = 210,
    kEventWindowSheetOpened = 211,
    kEventWindowSheetClosing = 212,
    kEventWindowSheetClosed = 213,
};
enum : EventParamName { kEventParamDimensions = 'dims' };
enum : UInt32 {
    kWindowBoundsChangeUserDrag = 1u << 0,
    kWindowBoundsChangeUserResize = 1u << 1,
    kWindowBoundsChangeSizeChanged = 1u << 2,
    kWindowBoundsChangeOriginChanged = 1u << 3,
};

enum : OSStatus {
    errInvalidWindowRef = -5600,
    errUnsupportedWindowAttributesForClass = -5601,
    errWindowDoesNotHaveProxy = -5602,
    errInvalidWindowProperty = -5603,
    errWindowPropertyNotFound = -5604,
    errInvalidWindowPtr = -5600,
    errWindowNotFound = -5604,
    errAlreadyInModalLoop = -5606, // also: a modal loop asked for off the main fiber
};

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow);
void DisposeWindow(WindowRef window);
Boolean IsValidWindowPtr(WindowRef window);
EventTargetRef GetWindowEventTarget(WindowRef window);
OSStatus GetWindowClass(WindowRef window, WindowClass* outClass);
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes);
OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese);
// Whether the window carries the program's menu bar: each document window
// does unless told otherwise (most desktops have no global bar). A
// document window without it is a dialog to the desktop's user: Escape
// closes it when it has no cancel button to press.
OSStatus SetWindowCarriesMenuBar(WindowRef window, Boolean carries);

void ShowWindow(WindowRef window);
// Shows (or hides) the window without activating it: the keys stay where
// they are.
void ShowHide(WindowRef window, Boolean showFlag);
void HideWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
void SelectWindow(WindowRef window);
OSStatus ActivateWindow(WindowRef window, Boolean activate);
Boolean IsWindowActive(WindowRef window);

// The window list, front to back (visible or not).
WindowRef FrontWindow();
WindowRef FrontNonFloatingWindow();
WindowRef GetNextWindow(WindowRef window);
// Puts the window directly behind `behind` in the window list and on the
// screen (`behind` is raised over it); nothing for the same window.
OSStatus SendBehind(WindowRef window, WindowRef behind);

OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title);
OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outTitle);
// The title shown in window menus and task bars when it differs.
OSStatus SetWindowAlternateTitle(WindowRef window, CFStringRef title);
OSStatus CopyWindowAlternateTitle(WindowRef window, CFStringRef* outTitle);
// The proxy icon stands in the window's icon; there is no dragging of it.
OSStatus SetWindowProxyIcon(WindowRef window, IconRef icon);
OSStatus RemoveWindowProxy(WindowRef window);
OSStatus SetWindowProxyCreatorAndType(WindowRef window, OSType creator, OSType type, SInt16 volume);
OSStatus SetWindowModified(WindowRef window, Boolean modified);
Boolean IsWindowModified(WindowRef window);

// Global coordinates; the structure includes the frame the desktop draws.
OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* bounds);
OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect* bounds);
// The part of the main screen that windows may use.
HIRect GetMainScreenAvailableBounds();
OSStatus RepositionWindow(WindowRef window, WindowRef parent, WindowPositionMethod method);
// Transitions are not animated: the end state is applied at once.
OSStatus TransitionWindowWithOptions(WindowRef window, WindowTransitionEffect effect,
                                     WindowTransitionAction action, const HIRect* bounds, Boolean async,
                                     void* options);

OSStatus GetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount bufferSize,
                           ByteCount* actualSize, void* buffer);
OSStatus SetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount size,
                           const void* buffer);
OSStatus RemoveWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag);

OSStatus SetWindowDefaultButton(WindowRef window, ControlRef control);
OSStatus SetWindowCancelButton(WindowRef window, ControlRef control);
OSStatus GetWindowDefaultButton(WindowRef window, ControlRef* control);
OSStatus GetWindowCancelButton(WindowRef window, ControlRef* control);

OSStatus GetWindowModality(WindowRef window, WindowModality* modality, WindowRef* unavailableWindow);
// Sets the modality a window is shown with. A shown window keeps its own:
// paramErr when it would change (set it before showing).
OSStatus SetWindowModality(WindowRef window, WindowModality modality, WindowRef unavailableWindow);

// Sheets. ShowSheetWindow shows the sheet window-modally on the parent.
OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parent);
OSStatus HideSheetWindow(WindowRef sheet);
OSStatus GetSheetWindowParent(WindowRef sheet, WindowRef* parent);

// Application-modal loops: nested loops on the main fiber only. A call on a
// cooperative thread or an MP task answers errAlreadyInModalLoop. A hidden
// window is made application-modal and shown; a shown one keeps the modality
// it was shown with. The application's quit ends the loop (and a loop asked
// for while the program quits answers userCanceledErr at once).
OSStatus RunAppModalLoopForWindow(WindowRef window);
OSStatus QuitAppModalLoopForWindow(WindowRef window);
// How many modal loops run now.
UInt32 ModalLoopDepth();

// Puts a Qt widget of another facility (a file dialog) in place of the
// window's views, so the window's target, keys and modality serve it.
OSStatus EmbedWidgetInWindow(WindowRef window, QWidget* widget);
// Makes the GUI application when there is none yet; false without a display,
// when every window call answers unimpErr.
Boolean WindowsAvailable();
// Asking for the user's attention while the program is in the background.
// There is no Dock icon to bounce here: while a request stands, each of our
// windows that is visible or becomes visible gets the desktop's urgency hint
// (its taskbar entry flashes) until the program becomes the active one,
// which ends the request. A request made while the program is active does
// nothing; false withdraws a standing one. unimpErr without a display.
OSStatus SetWantsUserAttention(Boolean want);
// Whether a request stands now.
Boolean WantsUserAttention();
// The window's Qt widget, for another facility's own dialog to open over it
// (nil for a dead window).
QWidget* WindowQtWidget(WindowRef window);

// Where keys and commands go: the focused control of the active window,
// else that window, else the application.
EventTargetRef GetUserFocusEventTarget();
WindowRef GetUserFocusWindow();
