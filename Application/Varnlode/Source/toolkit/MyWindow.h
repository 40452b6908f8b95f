// The base class of every window and sheet of the program. A MyWindow
// wraps one window made from a nib; its event target is the window's own,
// so every event of the window reaches the object. The window carries the
// object's address in a property (the application's creator, 'Mywi'), which
// is how any WindowRef leads back to its object.
//
// Events and commands: HandleEvent turns window, toolbar, text-input, mouse
// and command events into the virtual hooks below; every window answers
// Close ('clos'), Close All ('CloA'), Save ('save'), Save As ('svas'),
// Customize Toolbar ('tcfg') and Show/Hide Toolbar ('Tbsh'). While a sheet
// is attached the window neither updates nor performs commands. A close
// that starts inside the window's own event handling goes through DoClose,
// so the window is never destroyed under its own handler.
//
// Saving: a window that CanSave or CanSaveAs asks before a modified document
// closes (Save, Don't Save, Cancel); whoever asked learns through the
// completion whether the window closed, also when saving failed or the
// put-file sheet could not start (then: not closed).
//
// Frames: a window with a frame autosave name records its content rectangle
// in one process-wide dictionary when the user finishes moving or resizing
// it, and takes it back with the name; every frame passes through
// ConstrainFrame, which keeps it within the window's size limits and on a
// screen. The records live in "Window Frames.plist" in the program's data
// folder, read at start-up and written atomically a few seconds after a
// change and at shutdown.
//
// Toolbars come from ".toolbar" descriptions in the bundle; the window is
// the toolbar's delegate and keeps the enabling of the items in step with
// its commands; the shown/hidden state is a preference under a key the
// window names.
//
// Modal runs and sheets: DoModal runs the window application-modally from
// any cooperative thread (off the main fiber it asks the main fiber through
// ('MYWN', 1) and yields until EndModal); a sheet is shown on a parent with
// ShowSheet and ended by Dismiss, which tells the parent (ChildSheetClosed)
// and destroys the sheet.
//
// A window object belongs to itself: it ends through Destroy. Main OS thread
// only, except DoModal.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/MacWindows.h"
#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/HIToolbar.h"
#include "NavigationServices/Navigation.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "toolkit/MyCarbonEventTarget.h"

enum : EventClass { kEventClassMyWindow = 'MYWN' };
enum : EventKind { kEventMyWindowRunModal = 1 };

// The placement of Reposition that is the program's own: centred across, a
// third of the free height above.
enum : WindowPositionMethod { kWindowPositionProgramOwn = 1024 };

class MyWindow;

// Procedure types of the window lists.
using MyWindowTestProc = UInt32 (*)(MyWindow* window, void* data);
using MyWindowMatchProc = Boolean (*)(MyWindow* window);
using AskToSaveDoneProc = void (*)(Boolean closed, void* data);
using ToolbarCommandStatusProc = Boolean (*)(HICommandExtended& command);
using CloseAllDoneProc = void (*)(OSStatus status, void* data);

// Filled by the application's registration; used for toolbar items of
// commands that no window claims.
extern ToolbarCommandStatusProc ToolbarCommandStatusHook;

// The program's own window commands.
enum : MenuCommand {
    kCloseAllCommand = 'CloA',
    kShowHideToolbarCommand = 'Tbsh',
};

// The navigation codes of the saving sheets.
enum : OSType {
    kAskSaveChangesCode = 'MWas', // ask to save changes
    kAskSaveAsCode = 'MWaa',      // put file after Save in the ask sheet
    kSaveAsCode = 'MWss',         // put file of the Save As command
};

// The string table of the Show/Hide Toolbar menu item: 1 show, 2 hide.
inline constexpr SInt32 kToolbarMenuTextTable = 1702;

class MyWindow : public MyCarbonEventTarget {
public:
    MyWindow() = default;

    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    // Creation: makes the window from the nib and sets the object up. On
    // failure the object has been freed and the error is answered.
    virtual OSStatus CreateFromNib(const SafeString& nibName, const SafeString& windowName, CFStringRef name);
    virtual void InitWindow(WindowRef window, CFStringRef name);
    // A copy of the name (nil when none); the caller releases.
    virtual CFStringRef CopyName();
    // { "WindowFrame": frame string }, new for the caller; RestoreState
    // applies such a dictionary (anything else: placed as without a record).
    virtual CFMutableDictionaryRef CopyState();
    virtual void RestoreState(CFTypeRef state);

    virtual void Show();
    virtual void Hide();
    // Asks to save a modified window that can save, or hides it, goes on
    // with a close-all, and destroys it when it disposes on close.
    virtual void Close();
    // After the standard drawing of the content.
    virtual void DrawContent();
    // Closes later: posts the close event to the window.
    virtual void DoClose();
    virtual WindowClass GetWindowClass();
    virtual Boolean IsVisible();
    virtual Boolean IsFrontNonFloating();
    virtual Boolean IsResizable();
    virtual Boolean IsClosable();
    virtual Boolean IsCompositing();
    virtual Boolean HidesOnSuspend();
    virtual void SetHideOnSuspend(Boolean value);
    virtual void SetMetal(Boolean value);
    virtual void SetMetalNoContentSeparator(Boolean value);
    virtual void SetTexturedSquareCorners(Boolean value);
    virtual Boolean DisposesOnClose();
    virtual void SetDisposesOnClose(Boolean value);
    // Activation: the toolbar's text field follows the window.
    virtual void DidActivate();
    virtual void DidDeactivate();
    // True: a window that answers false anchors the placement of new ones.
    virtual Boolean IsAuxiliaryWindow();
    virtual void Activate();
    virtual void Deactivate();
    virtual Boolean IsActive();
    // After a size change; previous and current bounds in the window's port
    // coordinates.
    virtual OSStatus BoundsChanged(UInt32 attributes, const HIRect& previous, const HIRect& current);
    virtual void SaveFrameNow();

    // Saving.
    virtual Boolean CanSave();
    virtual Boolean CanSaveAs();
    // 0 when saved.
    virtual OSStatus Save();
    // Asks in a sheet (the window's title; quitting changes the question);
    // `done` hears whether the window closed.
    virtual void AskToSave(Boolean quitting, AskToSaveDoneProc done, void* data);
    virtual void SaveAs();
    virtual void GetSaveFileInfo(UInt32& info, SafeString& defaultName, OSType& creator, OSType& type);
    // Writes the document to the file when status is 0.
    virtual void SaveToFile(UInt32 info, OSStatus status, const FileSpec& file);
    virtual void SetAsksToSave(Boolean value);
    virtual Boolean AsksToSave();

    virtual Boolean IsDrawer();
    virtual Boolean IsSheet();

    // Modal runs.
    virtual void DoModal();
    virtual void EndModal();
    virtual Boolean IsModal();
    virtual void RunModalLoop();

    // Sheets.
    virtual OSStatus ShowSheet(MyWindow* parent, OSType code);
    virtual void HideSheet();
    virtual void Dismiss();
    virtual Boolean GetSheetParent(MyWindow*& parent);
    virtual Boolean HasSheet();
    virtual Boolean ChildSheetClosed(MyWindow* sheet, OSType code);
    virtual void SheetOpening();
    virtual void SheetOpened();
    virtual void SheetClosing();
    virtual void SheetClosed();
    // Table-described alerts as sheets of this window; the answer (1 OK, 2
    // cancel, 3 other) comes back through AlertSheetDidEnd with the code.
    virtual OSStatus RunAlertSheet(const SafeString& table, const SafeString& key, const SafeString& p1,
                                   const SafeString& p2, const SafeString& p3, OSType code);
    virtual OSStatus RunAlertSheetNoParams(const SafeString& table, const SafeString& key, OSType code);
    virtual void AlertSheetDidEnd(SInt16 result, OSType code);
    // Navigation sheets of this window, opening in (volume, folder) when the
    // volume is not -8531; the answer comes back through NavSheetDidEnd.
    virtual OSStatus RunChooseFolderSheet(SInt16 volume, UInt32 folder, OSType code);
    virtual OSStatus RunChooseObjectSheet(SInt16 volume, UInt32 folder, OSType code);
    virtual OSStatus RunChooseFileSheet(SInt16 volume, UInt32 folder, NavTypeListHandle types, OSType code);
    virtual OSStatus RunPutFileSheet(SInt16 volume, UInt32 folder, const SafeString& defaultName,
                                     OSType creator, OSType type, OSType code);
    virtual OSStatus RunAskSaveChangesSheet(const SafeString& documentName, Boolean quitting, OSType code);
    // -128 and an unset file for Cancel; 0 and the item for Choose and Save
    // As; 6 and 7 for Save Changes and Don't Save; -9998 for anything else.
    virtual void NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file);

    // Titles and proxies.
    virtual void GetTitle(SafeString& title);
    virtual CFStringRef CopyTitle();
    virtual void SetTitle(const SafeString& title);
    virtual void SetAlternateTitle(const SafeString& title);
    virtual void ClearAlternateTitle();
    virtual void SetProxyIcon(IconRef icon);
    virtual void SetProxyCreatorAndType(OSType creator, OSType type);
    virtual void Select();
    virtual WindowRef GetWindowRef();
    virtual WindowRef GetWindow();
    virtual void SetDefaultButton(ControlRef control);
    virtual void SetCancelButton(ControlRef control);
    virtual void SetModified(Boolean modified);
    virtual Boolean IsModified();
    virtual void SetNeedsDisplay(Boolean needsDisplay);
    virtual void SetGrowBoxTransparent(Boolean transparent);
    virtual Boolean IsGrowBoxTransparent();

    // Controls by ControlID.
    virtual ControlRef GetControl(const ControlID& id);
    virtual void SetControlTextString(const ControlID& id, const SafeString& text);
    virtual void GetControlTextString(const ControlID& id, SafeString& text);
    virtual void SetControlPasswordString(const ControlID& id, const SafeString& text);
    virtual void GetControlPasswordString(const ControlID& id, SafeString& text);
    virtual void InstallEditTextFilters(const ControlID& id);
    virtual MenuRef GetPopupMenu(const ControlID& id);
    virtual void SetPopupMenu(const ControlID& id, MenuRef menu);
    virtual void SelectPopupItem(const ControlID& id, SInt16 item);
    virtual void SetControlText(const ControlID& id, const SafeString& text);
    virtual void SetControlIcon(const ControlID& id, IconRef icon);
    virtual OSStatus GetControlFontStyle(const ControlID& id, ControlFontStyleRec& style);
    virtual void SetControlFontStyle(const ControlID& id, const ControlFontStyleRec& style);
    virtual void SetFocus(const ControlID& id, ControlFocusPart part);
    virtual Boolean GetFocusID(ControlID& id);
    virtual void SetControlValue(const ControlID& id, SInt16 value);
    virtual SInt16 GetControlValue(const ControlID& id);
    virtual void SetControlBoolValue(const ControlID& id, Boolean value);
    virtual Boolean GetControlBoolValue(const ControlID& id);
    virtual void SetControlEnabled(const ControlID& id, Boolean enabled);
    virtual void SetControlVisible(const ControlID& id, Boolean visible);
    virtual Boolean IsControlVisible(const ControlID& id);
    virtual void SetControl32BitValue(const ControlID& id, SInt32 value);
    virtual SInt32 GetControl32BitValue(const ControlID& id);
    virtual void SetControlMinimum(const ControlID& id, SInt32 value);
    virtual SInt32 GetControlMinimum(const ControlID& id);
    virtual void SetControlMaximum(const ControlID& id, SInt32 value);
    virtual SInt32 GetControlMaximum(const ControlID& id);
    virtual void GetControlFrame(const ControlID& id, HIRect& frame);
    virtual void SetControlFrame(const ControlID& id, const HIRect& frame);
    virtual void SetControlAction(const ControlID& id, ControlActionUPP action);
    virtual OSStatus SetControlData(const ControlID& id, ControlPartCode part, ResType tag, Size size,
                                    const void* data);
    virtual OSStatus GetControlData(const ControlID& id, ControlPartCode part, ResType tag, Size bufferSize,
                                    void* buffer, Size& actualSize);
    virtual void ShowControl(const ControlID& id);
    virtual void HideControl(const ControlID& id);
    virtual SInt32 GetControlReference(const ControlID& id);
    virtual void InvalidateControl(const ControlID& id, Boolean needsDisplay);

    // Bounds in global coordinates.
    virtual HISize GetContentSize();
    virtual void SetContentSize(CGFloat width, CGFloat height);
    virtual HIRect GetContentBounds();
    virtual void SetContentBounds(const HIRect& bounds);
    virtual HIRect GetStructureBounds();
    virtual void SetStructureBounds(const HIRect& bounds);
    virtual void Reposition(WindowPositionMethod method);
    virtual void RepositionRelative(WindowRef parent, WindowPositionMethod method);
    virtual void Transition(WindowTransitionEffect effect, WindowTransitionAction action,
                            const HIRect* bounds);
    virtual void TransitionStarted();
    virtual void TransitionCompleted();

    // Window events' hooks.
    virtual MenuRef CopyPathMenu();
    virtual Boolean ProxyBeginDrag(DragRef drag);
    virtual void ProxyEndDrag(DragRef drag);
    // The menu for a contextual click at (x, y), global; false for none.
    virtual Boolean CopyContextualMenu(CGFloat x, CGFloat y, MenuRef& menu);
    // Escape and Ctrl+. become the Cancel command ('not!').
    virtual void EnableTextInputEvents();
    // The focused text field's selected (non-empty) or whole text as a
    // 'utf8' descriptor; -10013 when no text field has the focus.
    virtual OSStatus GetFocusedSelectedText(AEDesc& desc);
    virtual OSStatus GetFocusedText(AEDesc& desc);
    // Scripting: 'pbnd' bounds ('hirc'), 'kpos' position ('hipt'), 'pnam'
    // name, 'pcnt' contents and 'sele' selection; -1728 for others, -10006
    // for the bounds of a fixed-size window.
    virtual OSStatus GetAEProperty(DescType property, AEDesc& desc);
    virtual OSStatus SetAEProperty(DescType property, const AEDesc& desc);

    // Toolbars.
    virtual OSStatus CreateToolbarItem(const SafeString& identifier, CFTypeRef configData,
                                       HIToolbarItemRef& item);
    virtual OSStatus CreateToolbarItemFromDrag(DragRef drag, HIToolbarItemRef& item);
    // Makes the toolbar of "<name>.toolbar", shows it as the preference under
    // the key says (shown when none), and remembers that key.
    virtual OSStatus InstallToolbar(const SafeString& name, const SafeString& visibilityKey,
                                    Boolean& neverConfigured);
    virtual Boolean HasToolbar();
    virtual Boolean IsToolbarVisible();
    virtual void SetToolbarDisplayMode(HIToolbarDisplayMode mode);
    virtual void ShowHideToolbar(Boolean show, Boolean animate);
    virtual void GetAllowedToolbarIdentifiers(CFMutableArrayRef list);
    virtual void GetDefaultToolbarIdentifiers(CFMutableArrayRef list);
    virtual void GetSelectableToolbarIdentifiers(CFMutableArrayRef list);
    // Enables every toolbar item by its command.
    virtual void UpdateToolbarItems();
    virtual void ToolbarItemsChanged();
    virtual void SaveToolbarVisible();

    // Frames and sizes.
    virtual void SaveFrame(CFStringRef frameName);
    virtual Boolean RestoreFrame(CFStringRef frameName);
    virtual Boolean SetFrameAutosaveName(CFStringRef frameName);
    // A copy the caller releases; nil when none.
    virtual CFStringRef GetFrameAutosaveName();
    virtual void ConstrainFrame(CFStringRef frame);
    // The content bounds as "x y width height".
    virtual CFStringRef FrameToString();
    virtual void SetEquivalentFrameName(CFStringRef frameName, CFStringRef equivalent);
    virtual HISize IdealSize();
    virtual HISize AlternateIdealSize();
    virtual HISize MinimumSize();
    virtual HISize MaximumSize();
    // The size a window takes when no frame of it was recorded (its first
    // use): its ideal size.
    virtual HISize FirstSize();
    virtual HISize GetIdealSize();
    virtual HISize GetAlternateIdealSize();
    virtual HISize GetMinimumSize();
    virtual HISize GetMaximumSize();

protected:
    WindowRef window = nullptr;
    Boolean isModal = false;
    Boolean modalPending = false;
    Boolean disposesOnClose = true;
    Boolean cancelKeyEnabled = false;
    Boolean inTransition = false;
    OSType sheetCode = 0;
    OSType navCode = 0;
    OSType alertCode = 0;
    SafeStr<255> toolbarVisibilityKey;
    CFArrayRef allowedToolbarIdentifiers = nullptr;
    CFArrayRef defaultToolbarIdentifiers = nullptr;
    CFArrayRef selectableToolbarIdentifiers = nullptr;
    CFDictionaryRef toolbarItemDescriptions = nullptr;
    Boolean asksToSave = true;
    AskToSaveDoneProc askToSaveDone = nullptr;
    void* askToSaveData = nullptr;
    UInt32 saveInfo = 0;
    CFStringRef name = nullptr;
    CFStringRef frameAutosaveName = nullptr;

    friend OSStatus AlertSheetButtonHandler(EventHandlerCallRef, EventRef, void*);
    friend void NavSheetEventProc(NavEventCallbackMessage, NavCBRecPtr, void*);

    friend OSStatus ToolbarEventHandler(EventHandlerCallRef, EventRef, void*);

private:
    void ChangeAttribute(WindowAttributes attribute, Boolean set);
    OSStatus HandleWindowEvent(EventHandlerCallRef call, EventRef event);
    OSStatus HandleToolbarEvent(EventRef event);
    OSStatus HandleContextualMenu(EventRef event);
    OSStatus HandleMouseMoved(EventRef event);
    // The ends of an answered ask-to-save question.
    void CloseAfterAnswer();
    void KeepAfterAnswer();
};

// The object of a window: true when it is a valid window carrying the
// property.
Boolean GetMyWindowFromWindowRef(WindowRef window, MyWindow*& object);
// Posts the window's close event, handled once the event being handled is
// over (a window object then closes as its Close does): how a window is
// closed from under its own handlers or views still at work.
OSStatus PostWindowCloseEvent(WindowRef window);
// The first visible MyWindow from the front non-floating window back.
Boolean GetFrontMyWindow(MyWindow*& object);
// The first visible MyWindow behind the given one.
Boolean GetNextMyWindow(MyWindow* start, MyWindow*& object);
// Like GetFrontMyWindow, the first that is not auxiliary.
Boolean FindFrontMainWindow(MyWindow*& object);
// Every MyWindow from the front (visible or not): the first non-zero answer
// of the test with its window; 0 when none answers.
UInt32 FindMyWindow(MyWindowTestProc test, void* data, MyWindow*& object);
// From behind `start` (or the front for nil), the first MyWindow the test
// accepts.
Boolean FindMyWindowAfter(MyWindow* start, MyWindow*& object, MyWindowMatchProc test);
// The window of the n-th document-class MyWindow, front to back, from 1.
WindowRef GetNthDocumentWindow(SInt32 n);

// Ends an alert sheet on a button whose command is OK, Cancel or Other and
// reports the answer to the window object (the user data).
OSStatus AlertSheetButtonHandler(EventHandlerCallRef call, EventRef event, void* window);

// The event procedure of every navigation sheet of a window (the client
// data): sets the start location and keeps Close from the sheet, reports the
// user's action, and disposes of the dialog at its end.
void NavSheetEventProc(NavEventCallbackMessage message, NavCBRecPtr params, void* window);

// Close All: closes every closable window one after another; `done` hears 0
// when all closed, -128 when one was kept, a sheet was in the way, a new
// window opened or another close-all began. CancelCloseAll ends a running
// one with -128.
void CloseAllWindows(CloseAllDoneProc done, void* data);
void CancelCloseAll();
Boolean CloseAllInProgress();

// The toolbar's own events (items added, removed, layout, display mode and
// size changed) for the window object that is its delegate.
OSStatus ToolbarEventHandler(EventHandlerCallRef call, EventRef event, void* window);

// The window module's start-up and shutdown: the saved frames are read from
// and written to the frames file in the program's data folder (a file that
// is not a dictionary of the right kind is set aside and ignored).
OSStatus LoadWindowFrames(SInt32& component);
void SaveWindowFrames();
// Writes the frames now when a change waits (the delayed write's work).
void FlushWindowFrames();

// The application's answer to ('MYWN', 1): runs the window's modal loop on
// the main fiber. Installed on the application target until the
// application object answers it itself.
OSStatus InstallModalRequestHandler();
void RemoveModalRequestHandler();
// Registers the start-ups the window module needs (event targets, the
// edit-text toolbar item, navigation, the script toolbar item, the text
// field), then its own (LoadWindowFrames, SaveWindowFrames).
void RegisterMyWindowStartup();
