// How a window answers its events: the dispatch by event class, the window
// events, the commands every window understands, closing now or later,
// closing all windows one after another, the contextual menu and the
// scripting properties.
#include "toolkit/MyWindow.h"

#include "HIToolbox/Dialogs.h"
#include "HIToolbox/Events.h"
#include "HIToolbox/Menus.h"
#include "CarbonCore/AlertSound.h"
#include "core/MyAEHelpers.h"
#include "core/MyDiagnostics.h"
#include "core/StringTables.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEditTextToolbarItem.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyTheme.h"

namespace {

enum : OSStatus {
    kNoFocusedTextErr = -10013, // no text field has the focus, or nothing is selected
    kNotResizableErr = -10006,  // the bounds of a fixed-size window cannot be set
    kNoSuchPropertyErr = -1728, // errAENoSuchObject
};

// The one close-all of the process: while inProgress is set, every closing window passes the turn
// on, and done with its data is held until FinishCloseAll calls it once.
struct CloseAllState {
    Boolean inProgress = false;
    CloseAllDoneProc done = nullptr;
    void* data = nullptr;
} gCloseAll;

// The state is copied and cleared before the completion runs, so a completion that calls
// CloseAllWindows starts a fresh close-all instead of finding the old one still in progress. A nil
// completion is allowed; the Close All event uses one.
void FinishCloseAll(OSStatus status) {
    CloseAllState finished = gCloseAll;
    gCloseAll = CloseAllState{};
    if (finished.done != nullptr)
        finished.done(status, finished.data);
}

Boolean IsClosableWindow(MyWindow* window) {
    return window->IsClosable();
}

// Test for FindMyWindow. The closing window is only compared by address. Windows that were hidden
// without being destroyed fail the visibility check, which keeps the close-all from returning to
// them.
Boolean IsOtherVisibleClosable(MyWindow* candidate, void* closed) {
    return candidate != closed && candidate->IsVisible() && candidate->IsClosable();
}

// Goes on with a close-all after `window` closed. The windows before it have
// closed already and a hidden window goes to the back of the list, so the
// next one is the first visible closable window from the front.
void ContinueCloseAll(MyWindow* window) {
    // Close calls this for every window that closes, also outside a close-all; then there is
    // nothing to go on with.
    if (!gCloseAll.inProgress)
        return;
    MyWindow* found = nullptr;
    // The test answers 1 for the first match, and FindMyWindow answers 0 when no window matched:
    // nothing is left to close, so the close-all ends with success.
    if (FindMyWindow(
            [](MyWindow* w, void* closed) -> UInt32 { return IsOtherVisibleClosable(w, closed) ? 1 : 0; },
            window, found) == 0) {
        FinishCloseAll(noErr);
        return;
    }
    // A window with a sheet, or a sheet itself, can't be closed from here. The close-all stops
    // with -128 and brings that window to the front, so the user sees what is in the way; windows
    // closed earlier stay closed.
    if (found->HasSheet() || found->IsSheet()) {
        AlertSoundPlay();
        found->Select();
        FinishCloseAll(userCanceledErr);
        return;
    }
    // A direct call, not a posted event: this window's Close runs inside the Close of the one
    // before it, or inside the completion of its save question.
    found->Close();
}

// Completion of the save question, with the window as data. A window that closed passes the turn
// on; one that was kept ends a running close-all with -128. After a plain close that was refused
// there is nothing to end.
void CloseAskToSaveDone(Boolean closed, void* data) {
    if (closed)
        ContinueCloseAll(static_cast<MyWindow*>(data));
    else if (gCloseAll.inProgress)
        FinishCloseAll(userCanceledErr);
}

} // namespace

// Close-all.

void CloseAllWindows(CloseAllDoneProc done, void* data) {
    // The older request hears -128 before its completion and data are overwritten below.
    if (gCloseAll.inProgress)
        FinishCloseAll(userCanceledErr);
    gCloseAll.inProgress = true;
    gCloseAll.done = done;
    gCloseAll.data = data;
    MyWindow* first = nullptr;
    // The search begins at the front and, unlike the later steps, does not test for visibility.
    // Only this first window is closed through a posted event; its Close then leads to the others.
    // With no closable window the completion is called before this function returns.
    if (FindMyWindowAfter(nullptr, first, IsClosableWindow))
        first->DoClose();
    else
        FinishCloseAll(noErr);
}

void CancelCloseAll() {
    if (gCloseAll.inProgress)
        FinishCloseAll(userCanceledErr);
}

Boolean CloseAllInProgress() {
    return gCloseAll.inProgress;
}

// Dispatch.

OSStatus MyWindow::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Stays eventNotHandledErr unless a case below answers. Any other value ends the dispatch,
    // while an unanswered event goes on to the base class at the end.
    OSStatus answer = eventNotHandledErr;
    switch (GetEventClass(event)) {
    case kEventClassWindow:
        answer = HandleWindowEvent(call, event);
        break;
    case kEventClassToolbar:
        answer = HandleToolbarEvent(event);
        break;
    case kEventClassTextInput:
        // Acts only after EnableTextInputEvents. The typed key is looked up in the keyboard event
        // that the text-input event carries; if HandleCommand does not take the Cancel command,
        // the key goes on as ordinary input.
        if (GetEventKind(event) == kEventTextInputUnicodeForKeyEvent && cancelKeyEnabled &&
            IsUserCancelEventRef(GetEventParamEventRef(event, kEventParamTextInputSendKeyboardEvent))) {
            HICommandExtended cancel{};
            cancel.commandID = kHICommandCancel;
            if (HandleCommand(cancel, GetCurrentKeyModifiers(), 0))
                return noErr;
        }
        break;
    case kEventClassEditTextToolbarItem:
        if (GetEventKind(event) == kEventEditTextChanged) {
            UpdateToolbarItems();
            return noErr;
        }
        break;
    case kEventClassMouse:
        if (GetEventKind(event) == kEventMouseMoved)
            answer = HandleMouseMoved(event);
        break;
    default:
        break;
    }
    if (answer != eventNotHandledErr)
        return answer;
    // While a sheet is attached the window's commands wait: they pass on to
    // the application.
    if (GetEventClass(event) == kEventClassCommand && HasSheet())
        return eventNotHandledErr;
    // Commands arrive here too; UpdateCommandStatus and HandleCommand are overrides of the base
    // class's virtual functions.
    return MyCarbonEventTarget::HandleEvent(call, event);
}

OSStatus MyWindow::HandleWindowEvent(EventHandlerCallRef call, EventRef event) {
    switch (GetEventKind(event)) {
    case kEventWindowDrawContent:
        // The next handler does the standard drawing first, so that what DrawContent draws lies on
        // top of it.
        CallNextEventHandler(call, event);
        DrawContent();
        return noErr;
    case kEventWindowActivated:
        CallNextEventHandler(call, event);
        DidActivate();
        return noErr;
    case kEventWindowDeactivated:
        CallNextEventHandler(call, event);
        DidDeactivate();
        return noErr;
    case kEventWindowGetClickActivation:
        // A click into an inactive window both activates it and acts.
        SetEventParamClickActivation(event, kEventParamClickActivation, 3);
        return noErr;
    case kEventWindowBoundsChanged: {
        UInt32 attributes = GetEventParamAttributes(event);
        // Pure moves are left unhandled; only a change of size reaches the BoundsChanged hook.
        if (!(attributes & kWindowBoundsChangeSizeChanged))
            return eventNotHandledErr;
        HIRect previous{}, current{};
        GetEventParamHIRect(event, kEventParamPreviousBounds, previous);
        GetEventParamHIRect(event, kEventParamCurrentBounds, current);
        // The event gives both rectangles in global coordinates. Only the origins are converted,
        // since the shift to window coordinates leaves width and height as they are.
        GlobalToWindowPoint(previous.origin, window);
        GlobalToWindowPoint(current.origin, window);
        return BoundsChanged(attributes, previous, current);
    }
    // These come once, when the user's action is over, so the frame is recorded then and not at
    // every step of a drag, as it would be from the bounds-changed event.
    case kEventWindowResizeCompleted:
    case kEventWindowDragCompleted:
    case kEventWindowZoomed:
        SaveFrameNow();
        return noErr;
    case kEventWindowClose:
        // Close may end in Destroy, so nothing after it may touch the object; HandleEvent returns
        // this answer without reading a member. Answering noErr also keeps the standard handler
        // from disposing of the window itself, which matters when the user chose to keep it.
        Close();
        return noErr;
    case kEventWindowCloseAll:
        CloseAllWindows(nullptr, nullptr);
        return noErr;
    case kEventWindowContextualMenuSelect:
        return HandleContextualMenu(event);
    case kEventWindowPathSelect: {
        MenuRef menu = CopyPathMenu();
        // The hook hands over a reference, released here once the event has been given the menu.
        // Without a menu the event still counts as handled.
        if (menu != nullptr) {
            SetEventParamMenuRef(event, 'menu', menu);
            MyReleaseMenu(menu);
        }
        return noErr;
    }
    case kEventWindowGetIdealSize:
    case kEventWindowGetMinimumSize:
    case kEventWindowGetMaximumSize: {
        EventKind kind = GetEventKind(event);
        HISize size = kind == kEventWindowGetIdealSize     ? GetIdealSize()
                      : kind == kEventWindowGetMinimumSize ? GetMinimumSize()
                                                           : GetMaximumSize();
        // A zero width or height means the window has no such size of its own: 0 by 300 is left
        // unanswered, just like 0 by 0.
        if (size.width == 0 || size.height == 0)
            return eventNotHandledErr;
        SetEventParamHISize(event, kEventParamDimensions, size);
        return noErr;
    }
    case kEventWindowTransitionStarted:
        TransitionStarted();
        return noErr;
    case kEventWindowTransitionCompleted:
        TransitionCompleted();
        return noErr;
    case kEventWindowProxyBeginDrag:
        return ProxyBeginDrag(GetEventParamDragRef(event, kEventParamDragRef)) ? OSStatus(noErr)
                                                                               : OSStatus(eventNotHandledErr);
    case kEventWindowProxyEndDrag:
        ProxyEndDrag(GetEventParamDragRef(event, kEventParamDragRef));
        return noErr;
    case kEventWindowToolbarSwitchMode:
        // The next handler must switch the toolbar first; SaveToolbarVisible would otherwise run
        // while the old state still held.
        CallNextEventHandler(call, event);
        SaveToolbarVisible();
        SetNeedsDisplay(true);
        return noErr;
    case kEventWindowSheetOpening:
        SheetOpening();
        return noErr;
    case kEventWindowSheetOpened:
        SheetOpened();
        return noErr;
    case kEventWindowSheetClosing:
        SheetClosing();
        return noErr;
    case kEventWindowSheetClosed:
        SheetClosed();
        return noErr;
    default:
        return eventNotHandledErr;
    }
}

OSStatus MyWindow::HandleContextualMenu(EventRef event) {
    HIPoint where = GetEventParamHIPoint(event, kEventParamMouseLocation);
    MenuRef menu = nullptr;
    // On false the menu was not set and nothing needs releasing. On true the reference belongs to
    // this method, which releases it after the click has been tracked.
    if (!CopyContextualMenu(where.x, where.y, menu))
        return eventNotHandledErr;
    AEDesc selection;
    // The descriptor is initialized first because GetFocusedSelectedText leaves it alone when no
    // text is selected; its error is ignored and the menu then opens with an empty selection.
    MyAEInitializeDesc(selection);
    GetFocusedSelectedText(selection);
    UInt32 type = 0;
    MenuID chosenMenu = 0;
    MenuItemIndex chosenItem = 0;
    // The chosen item acts through its command.
    ContextualMenuSelect(menu, CGPointToQDPoint(where), false, kCMHelpItemRemoveHelp, nullptr, &selection,
                         &type, &chosenMenu, &chosenItem);
    MyAEDisposeDesc(selection);
    MyReleaseMenu(menu);
    return noErr;
}

OSStatus MyWindow::HandleMouseMoved(EventRef event) {
    // Only the active window sets the cursor; over an inactive one the event is left to others.
    if (!IsActive())
        return eventNotHandledErr;
    HIViewRef view = nullptr;
    if (HIViewGetViewForMouseEvent(HIViewGetRoot(window), event, &view) != noErr || view == nullptr)
        return eventNotHandledErr;
    HIPoint where = GetEventParamHIPoint(event, kEventParamMouseLocation);
    GlobalToViewPoint(where, view);
    UInt32 modifiers = GetEventParamUInt32(event, kEventParamKeyModifiers);
    Boolean set = false;
    // The view is asked first, with the point in its own coordinates. Only when it sets no cursor
    // does a Unicode edit-text field get the I-beam; for any other view the event stays unhandled.
    if (HandleControlSetCursor(view, CGPointToQDPoint(where), EventModifiers(modifiers), &set) != noErr)
        return eventNotHandledErr;
    if (!set) {
        ControlKind kind{};
        if (GetControlKind(view, &kind) == noErr && kind.signature == kControlKindSignatureApple &&
            kind.kind == kControlKindEditUnicodeText) {
            SetThemeCursor(kThemeIBeamCursor);
            set = true;
        }
    }
    return set ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

// Commands.

Boolean MyWindow::UpdateCommandStatus(HICommandExtended& command) {
    // Sheets and modal windows end through Dismiss and EndModal, so Close and Close All are
    // disabled for them even when the window is closable.
    Boolean closable = IsClosable() && !IsSheet() && !IsModal();
    // A toolbar counts only when it has a preference key, under which its shown or hidden state is
    // kept.
    Boolean toolbar = HasToolbar() && toolbarVisibilityKey.length > 0;
    switch (command.commandID) {
    case kHICommandClose:
    case kCloseAllCommand:
        SetCommandSourceEnabled(command, closable);
        return true;
    case kHICommandSave:
        // Either ability is enough, because HandleCommand turns Save into Save As when the window
        // can't save directly. The answer is true even for a disabled command, so the base class
        // is not asked about it.
        SetCommandSourceEnabled(command, CanSave() || CanSaveAs());
        return true;
    case kHICommandSaveAs:
        SetCommandSourceEnabled(command, CanSaveAs());
        return true;
    case kHICommandCustomizeToolbar:
        SetCommandSourceEnabled(command, toolbar);
        return true;
    case kShowHideToolbarCommand:
        SetCommandSourceEnabled(command, toolbar);
        // The item's text names what the command would do: a visible toolbar gives string 2, hide,
        // and a hidden one string 1, show. Only a command from a menu has such an item.
        if (command.attributes & kHICommandFromMenu)
            SetCommandSourceText(command, GetTableString(kToolbarMenuTextTable, IsToolbarVisible() ? 2 : 1));
        return true;
    default:
        return MyCarbonEventTarget::UpdateCommandStatus(command);
    }
}

Boolean MyWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kCloseAllCommand: {
        // Like DoClose: the close-all starts after this command.
        EventRef event = nullptr;
        if (CreateEvent(nullptr, kEventClassWindow, kEventWindowCloseAll, GetCurrentEventTime(), 0, &event) ==
            noErr) {
            // The event is aimed at this window's own target and comes back through
            // HandleWindowEvent, which calls CloseAllWindows without a completion.
            SetEventParamWindowRef(event, kEventParamDirectObject, window);
            SetEventParamEventTarget(event, kEventParamPostTarget, GetWindowEventTarget(window));
            PostEventToQueue(GetCurrentEventQueue(), event, kEventPriorityStandard);
            // The queue holds its own reference to a posted event, so the creator's is given up
            // here whether or not posting succeeded.
            ReleaseEvent(event);
        }
        return true;
    }
    case kHICommandSave:
        if (CanSave())
            Save();
        else
            SaveAs();
        return true;
    case kHICommandSaveAs:
        SaveAs();
        return true;
    case kShowHideToolbarCommand:
        ShowHideToolbar(!IsToolbarVisible(), true);
        return true;
    default:
        return MyCarbonEventTarget::HandleCommand(command, modifiers, menuContext);
    }
}

// Closing.

void MyWindow::Close() {
    // With asksToSave off, a modified window closes without a question.
    if (IsModified() && asksToSave) {
        if (CanSave() || CanSaveAs()) {
            // The question is answered later in a sheet, so this method returns with the window
            // still open and CloseAskToSaveDone carries on from there.
            AskToSave(false, CloseAskToSaveDone, this);
            return;
        }
        // A modified window that can neither save nor save as is not closed: the failure is
        // reported and a running close-all ends with -128.
        ReportFailureText("MyWindow.Close");
        CloseAskToSaveDone(false, this);
        return;
    }
    Hide();
    // The window must be hidden before this search. In a close-all of unmodified windows A, B and
    // C, A's call closes B, B's closes C, and C finds none left, so the completion runs while all
    // three are hidden but not yet destroyed; then C, B and A are destroyed as the calls return.
    ContinueCloseAll(this);
    if (disposesOnClose)
        Destroy();
}

OSStatus PostWindowCloseEvent(WindowRef window) {
    EventRef event = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, GetCurrentEventTime(), 0, &event);
    // Each step runs only if the one before succeeded, and the first error is answered; the event
    // is released in every case once it was created.
    if (err == noErr) {
        err = SetEventParamWindowRef(event, kEventParamDirectObject, window);
        if (err == noErr)
            err = SetEventParamEventTarget(event, kEventParamPostTarget, GetWindowEventTarget(window));
        if (err == noErr)
            err = PostEventToQueue(GetCurrentEventQueue(), event, kEventPriorityStandard);
        ReleaseEvent(event);
    }
    return err;
}

void MyWindow::DoClose() {
    if (PostWindowCloseEvent(window) != noErr)
        ReportFailureText("MyWindow.DoClose");
}

void MyWindow::EnableTextInputEvents() {
    // Both steps are needed: the event type makes key input reach HandleEvent, and the flag makes
    // HandleEvent look for the cancel keys.
    cancelKeyEnabled = true;
    AddEventType(kEventClassTextInput, kEventTextInputUnicodeForKeyEvent);
}

// Hooks with nothing to do in the base window.

void MyWindow::DrawContent() {}
OSStatus MyWindow::BoundsChanged(UInt32, const HIRect&, const HIRect&) {
    // Left unhandled, the event goes on to the base class; an override that answers noErr ends it
    // there.
    return eventNotHandledErr;
}
void MyWindow::TransitionStarted() {}
void MyWindow::TransitionCompleted() {}
MenuRef MyWindow::CopyPathMenu() {
    return nullptr;
}
Boolean MyWindow::ProxyBeginDrag(DragRef) {
    // False leaves the drag event unhandled.
    return false;
}
void MyWindow::ProxyEndDrag(DragRef) {}
Boolean MyWindow::CopyContextualMenu(CGFloat, CGFloat, MenuRef&) {
    return false;
}

// Focused text and scripting.

namespace {

// The window's focused control when it is a Unicode edit-text field.
ControlRef FocusedTextField(WindowRef window) {
    ControlRef focus = nullptr;
    ControlKind kind{};
    // The checks run in order, so the kind is read only when a control has the focus. Any other
    // kind of control counts as no focus at all.
    if (GetKeyboardFocus(window, &focus) != noErr || focus == nullptr ||
        GetControlKind(focus, &kind) != noErr || kind.signature != kControlKindSignatureApple ||
        kind.kind != kControlKindEditUnicodeText)
        return nullptr;
    return focus;
}

} // namespace

OSStatus MyWindow::GetFocusedSelectedText(AEDesc& desc) {
    ControlRef field = FocusedTextField(window);
    if (field == nullptr)
        return kNoFocusedTextErr;
    SafeStr<2502> text;
    GetEditTextSelectedText(field, text);
    // An insertion point without a selection is an error here, whereas GetFocusedText answers an
    // empty field with an empty text.
    if (text.length == 0)
        return kNoFocusedTextErr;
    return MakeTextDesc(text, desc);
}

OSStatus MyWindow::GetFocusedText(AEDesc& desc) {
    ControlRef field = FocusedTextField(window);
    if (field == nullptr)
        return kNoFocusedTextErr;
    // The call below needs its leading colons: the member function of the same name takes a
    // ControlID and would otherwise hide the one that takes a control.
    SafeStr<2502> text;
    ::GetControlTextString(field, text);
    return MakeTextDesc(text, desc);
}

OSStatus MyWindow::GetAEProperty(DescType property, AEDesc& desc) {
    // The caller gets an initialized descriptor on the error paths too, such as an unknown
    // property or a missing text focus.
    MyAEInitializeDesc(desc);
    switch (property) {
    case 'pbnd': {
        // Bounds and position both describe the structure, title bar included, and SetAEProperty
        // sets the same rectangle, so a value read here can be written back.
        HIRect bounds = GetStructureBounds();
        return AECreateDesc('hirc', &bounds, sizeof bounds, &desc);
    }
    case 'kpos': {
        HIPoint origin = GetStructureBounds().origin;
        return AECreateDesc('hipt', &origin, sizeof origin, &desc);
    }
    case 'pnam': {
        SafeStr<255> title;
        GetTitle(title);
        return MakeTextDesc(title, desc);
    }
    case 'pcnt':
        return GetFocusedText(desc);
    case 'sele':
        return GetFocusedSelectedText(desc);
    default:
        return kNoSuchPropertyErr;
    }
}

OSStatus MyWindow::SetAEProperty(DescType property, const AEDesc& desc) {
    switch (property) {
    case 'kpos': {
        HIPoint origin{};
        OSStatus err = CoerceDescDataExact(desc, 'hipt', &origin, sizeof origin);
        if (err == noErr) {
            // The size is kept: a window at (100, 80) of 400 by 300, given the position (20, 50),
            // is set to (20, 50) with 400 by 300. That is why a fixed-size window can be moved
            // although its bounds can't be set.
            HIRect bounds = GetStructureBounds();
            bounds.origin = origin;
            SetStructureBounds(bounds);
        }
        return err;
    }
    case 'pbnd': {
        // Checked before the value is read, so a fixed-size window gives this error even for a
        // value of the wrong type.
        if (!IsResizable())
            return kNotResizableErr;
        HIRect bounds{};
        OSStatus err = CoerceDescDataExact(desc, 'hirc', &bounds, sizeof bounds);
        if (err == noErr)
            SetStructureBounds(bounds);
        return err;
    }
    case 'pnam': {
        SafeStr<255> title;
        OSStatus err = GetDescText(desc, title);
        if (err == noErr)
            SetTitle(title);
        return err;
    }
    default:
        // Contents and selection can be read but not set, so they end here as well.
        return kNoSuchPropertyErr;
    }
}
