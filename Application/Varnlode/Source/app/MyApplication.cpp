/*
 * Connects the core Apple Events, the application commands and the quit dialogue to one
 * application object. Open events that arrive before the object exists are suspended in module
 * globals, and Run replays them before it enters the event loop. A quit goes from HandleQuit to
 * CanQuit, which may start a chain of save questions that ends in FinishQuitReview; quitEvent,
 * asking and earlyReviewAnswer carry the state between these steps. MyApplicationStartup has to
 * run first, because it creates the array for kept documents and installs the handlers.
 */
#include "app/MyApplication.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/HIView.h"
#include "app/UsersAttention.h"
#include "core/HandleArray.h"
#include "core/MyAEHelpers.h"
#include "core/MyProcesses.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyNavigation.h"
#include "toolkit/MyWindow.h"

#include <vector>

namespace {

// The event handlers test this pointer to choose between handling an event and keeping or refusing
// it. It is set only when InitApplication has succeeded.
MyApplication* gApplication = nullptr;
// The open-application event and the open-documents events that came before
// the application object, kept for Run.
SuspendedEvent gKeptOpenApplication{};
// Holds SuspendedEvent records by value, in order of arrival. It is null until the start-up has
// created it.
HandleArray gKeptDocuments = nullptr;

constexpr AEEventID kAEOpenApplication = 'oapp';
constexpr AEEventID kAEReopenApplication = 'rapp';
constexpr AEEventID kAEOpenDocuments = 'odoc';
constexpr AEEventID kAEQuitApplication = 'quit';
constexpr OSStatus kUserCancelled = -128;
constexpr OSStatus kCannotHandleClass = -10010;
constexpr OSStatus kNoSuchObject = -1728;

// The frontmost visible window with unsaved changes, and how many there are.
MyWindow* FrontModifiedWindow(SInt32& count) {
    count = 0;
    MyWindow* front = nullptr;
    MyWindow* window = nullptr;
    // The first modified window met is the front one; the walk goes on after it only for the
    // count.
    for (Boolean found = GetFrontMyWindow(window); found; found = GetNextMyWindow(window, window))
        if (window->IsModified()) {
            if (front == nullptr)
                front = window;
            count += 1;
        }
    return front;
}

// The answer of the last save question: the next modified window is asked,
// and when none is left the quit goes on.
void ReviewNextModifiedWindow(Boolean closed, void* application) {
    // Each answer leads to a fresh search instead of a walk through a stored list, since windows
    // may close between questions. A window answered with closed must therefore be gone or no
    // longer report changes, or it would be asked again.
    auto* app = static_cast<MyApplication*>(application);
    if (!closed) {
        app->FinishQuitReview(false);
        return;
    }
    // The function hands itself on as the callback. With three modified windows CanQuit asks the
    // first, the first two answers ask the second and the third, and the last answer finds none
    // left and finishes with true.
    SInt32 count = 0;
    if (MyWindow* next = FrontModifiedWindow(count))
        next->AskToSave(true, ReviewNextModifiedWindow, app);
    else
        app->FinishQuitReview(true);
}

// Keeps the event being handled in the record; its failure is answered.
OSErr KeepEvent(const AppleEvent* event, AppleEvent* reply, SuspendedEvent& record) {
    InitSuspendedEvent(record);
    // With kAENoDispatch the event is not dispatched again when it is resumed. Replay calls the
    // operation itself and supplies the result.
    const OSStatus err = SuspendCurrentEvent(event, reply, kAENoDispatch, nullptr, record);
    if (err != noErr)
        PutReplyResult(*reply, err, true);
    return OSErr(err);
}

// Answers a kept event with the result of its handler and forgets it.
template <class F> void Replay(SuspendedEvent& record, F handle) {
    // The handler writes into the kept reply, so it must run before the event is completed.
    // Resetting the record afterwards makes it idle, which keeps Run from answering the same event
    // twice.
    const OSStatus result = handle(record.event, record.reply);
    CompleteSuspendedEvent(record, result, true);
    InitSuspendedEvent(record);
}

} // namespace

MyApplication* GetApplicationObject() {
    return gApplication;
}

OSStatus MyApplication::InitApplication() {
    attentionPending = false;
    InitSuspendedEvent(quitEvent);
    OSStatus err = Init(GetApplicationEventTarget());
    static const EventTypeSpec kTypes[] = {{kEventClassApplication, kEventAppActivated},
                                           {kEventClassApplication, kEventAppDeactivated},
                                           {kEventClassMyWindow, kEventMyWindowRunModal},
                                           {kEventClassMouse, kEventMouseMoved}};
    if (err == noErr)
        err = AddEventTypes(sizeof kTypes / sizeof kTypes[0], kTypes);
    // On a failure the object stays unpublished and the earlier modal request handler stays in
    // place.
    if (err != noErr)
        return err;
    // The object answers the modal-window requests from now on.
    RemoveModalRequestHandler();
    gApplication = this;
    return noErr;
}

void MyApplication::Destroy() {
    // Withdraws a pending request while the object that remembers it still exists.
    WantUsersAttention(false);
    MyWindow* window = nullptr;
    MyWindow* closed = nullptr;
    // A window that stays in front after its close (it only hides when it
    // is asked again) ends the walk rather than holding the quit forever.
    while (GetFrontMyWindow(window) && window != closed) {
        closed = window;
        // Must come before Close, or a window with unsaved changes would ask its question in the
        // middle of the teardown.
        window->SetAsksToSave(false);
        window->Close();
    }
    // The reference is cleared only if it still points to this object. The base call comes last
    // because it ends the object's life.
    if (gApplication == this)
        gApplication = nullptr;
    MyCarbonEventTarget::Destroy();
}

OSStatus MyApplication::HandleEvent(EventHandlerCallRef call, EventRef event) {
    const EventClass eventClass = GetEventClass(event);
    const EventKind kind = GetEventKind(event);
    if (eventClass == kEventClassApplication && kind == kEventAppActivated) {
        Activated();
        return noErr;
    }
    if (eventClass == kEventClassApplication && kind == kEventAppDeactivated) {
        Deactivated();
        return noErr;
    }
    if (eventClass == kEventClassMouse && kind == kEventMouseMoved) {
        SetThemeCursor(kThemeArrowCursor);
        return noErr;
    }
    if (eventClass == kEventClassMyWindow && kind == kEventMyWindowRunModal) {
        // The sender passes the window itself as a pointer in the direct object; a request without
        // one gets paramErr.
        auto* window = static_cast<MyWindow*>(GetEventParamPtr(event, kEventParamDirectObject));
        if (window == nullptr)
            return paramErr;
        // Returns when the modal loop has ended, so whoever sent the event gets its result only
        // after the window is done.
        window->RunModalLoop();
        return noErr;
    }
    return MyCarbonEventTarget::HandleEvent(call, event);
}

Boolean MyApplication::UpdateCommandStatus(HICommandExtended& command) {
    // True means that the status was decided here, not that the command is enabled: 'copy' returns
    // true and comes out disabled.
    switch (command.commandID) {
    case 'past':
    case 'clos':
    case 'copy':
    case 'cut ':
    case 'sall':
    case 'tcfg':
    case 'undo':
    case 'clea':
        SetCommandSourceEnabled(command, false);
        return true;
    case 'quit':
        SetCommandSourceEnabled(command, true);
        return true;
    default:
        return MyCarbonEventTarget::UpdateCommandStatus(command);
    }
}

Boolean MyApplication::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID == 'quit') {
        // True says only that the command was taken. The user may still cancel the quit, and the
        // return value does not show it.
        SendEventToSelf(kCoreEventClass, kAEQuitApplication);
        return true;
    }
    return MyCarbonEventTarget::HandleCommand(command, modifiers, menuContext);
}

void MyApplication::Run() {
    // Arrival order does not count between the two kinds: document A, open-application, document B
    // are replayed as open-application, A, B.
    if (!IsSuspendedEventIdle(gKeptOpenApplication))
        Replay(gKeptOpenApplication,
               [this](AppleEvent& event, AppleEvent& reply) { return OpenApplication(event, reply); });
    if (gKeptDocuments != nullptr) {
        // Handle arrays count from 1, so the loop includes the count itself.
        for (UInt32 i = 1; i <= HandleArrayCount(gKeptDocuments); ++i) {
            // Replay completes and resets this local copy only. The stored records still look
            // pending, so the array is cleared after the loop to keep them from being replayed
            // again.
            SuspendedEvent kept;
            HandleArrayGet(gKeptDocuments, i, &kept);
            Replay(kept,
                   [this](AppleEvent& event, AppleEvent& reply) { return OpenDocuments(event, reply); });
        }
        ClearHandleArray(gKeptDocuments);
    }
    RunApplicationEventLoop();
}

void MyApplication::Quit() {
    // Only ends the event loop; the windows and the object stay until Destroy.
    QuitApplicationEventLoop();
}

void MyApplication::Activated() {
    WantUsersAttention(false);
}

void MyApplication::Deactivated() {}

OSStatus MyApplication::OpenApplication(const AppleEvent&, AppleEvent&) {
    return noErr;
}

OSStatus MyApplication::ReopenApplication(const AppleEvent&) {
    return noErr;
}

OSStatus MyApplication::OpenDocuments(const AppleEvent&, AppleEvent&) {
    return noErr;
}

OSStatus MyApplication::HandleQuit(const AppleEvent& event, AppleEvent& reply) {
    // A window may answer from inside AskToSave, before the quit event has been suspended. While
    // asking is set, FinishQuitReview just notes that answer. For example, a single window that
    // saves at once leaves 1 here, CanQuit still returns kQuitDecideLater, and the test below
    // turns that into kQuitNow.
    asking = true;
    earlyReviewAnswer = -1;
    SInt32 answer = CanQuit();
    asking = false;
    if (answer == kQuitDecideLater && earlyReviewAnswer >= 0)
        answer = earlyReviewAnswer == 1 ? kQuitNow : kQuitCancelled;
    switch (answer) {
    case kQuitNow:
        // Quit only asks the loop to end, so the reply can still be filled in afterwards.
        Quit();
        PutReplyResult(reply, noErr, true);
        break;
    case kQuitCancelled:
        PutReplyResult(reply, kUserCancelled, true);
        break;
    default: {
        // The answer leaves when the save questions end.
        InitSuspendedEvent(quitEvent);
        // The event and its reply belong to the running handler, so they must be suspended before
        // it returns if FinishQuitReview is to answer them.
        const OSStatus err = SuspendCurrentEvent(&event, &reply, kAENoDispatch, nullptr, quitEvent);
        if (err != noErr)
            PutReplyResult(reply, err, true);
        break;
    }
    }
    return noErr;
}

namespace {

// Clicks the Cancel button of every sheet shown. The sheets are found first:
// an answer closes its sheet, and may close or open other windows. A sheet
// without a Cancel button is left as it is.
void CancelEverySheet() {
    std::vector<WindowRef> sheets;
    for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w)) {
        WindowModality modality = kWindowModalityNone;
        WindowRef parent = nullptr;
        // A window counts as a sheet only if it is modal to a single window and has a parent.
        if (GetWindowModality(w, &modality, nullptr) == noErr && modality == kWindowModalityWindowModal &&
            GetSheetWindowParent(w, &parent) == noErr && parent != nullptr)
            sheets.push_back(w);
    }
    for (WindowRef sheet : sheets) {
        ControlRef cancel = nullptr;
        // An earlier click may have closed this sheet too, so the window is checked again before
        // it is touched.
        if (IsValidWindowPtr(sheet) && GetWindowCancelButton(sheet, &cancel) == noErr && cancel != nullptr)
            HIViewSimulateClick(cancel, kControlButtonPart, 0, nullptr);
    }
}

} // namespace

SInt32 MyApplication::CanQuit() {
    if (answerSheetsWithCancel)
        CancelEverySheet();
    MyWindow* window = nullptr;
    // Any visible window with a sheet refuses the quit, and is brought forward with a sound so
    // that the user sees what holds it. With answerSheetsWithCancel set, even a sheet that had no
    // Cancel button no longer does.
    for (Boolean found = GetFrontMyWindow(window); found; found = GetNextMyWindow(window, window))
        if (window->HasSheet() && !answerSheetsWithCancel) {
            window->Select();
            AlertSoundPlay();
            return kQuitCancelled;
        }
    SInt32 count = 0;
    MyWindow* front = FrontModifiedWindow(count);
    if (count == 0)
        return kQuitNow;
    if (count > 1) {
        // Starts as Cancel, so the quit is refused if the question leaves the action unset. A
        // single modified window skips this question and is asked directly.
        NavUserAction action = kNavUserActionCancel;
        AskReviewChanges(count, action);
        if (action == kNavUserActionCancel)
            return kQuitCancelled;
        // Nothing is saved or closed here; the windows go when Destroy closes them with their
        // questions turned off.
        if (action == kNavUserActionDiscardDocuments)
            return kQuitNow;
    }
    // The count is above 0 here, so front is not null. The question may already be answered when
    // this call returns, and HandleQuit allows for that.
    front->AskToSave(true, ReviewNextModifiedWindow, this);
    return kQuitDecideLater;
}

void MyApplication::FinishQuitReview(Boolean goOn) {
    if (asking) {
        earlyReviewAnswer = goOn ? 1 : 0;
        return;
    }
    // The kept event is answered before the loop is told to end, so its sender gets the result
    // first.
    CompleteSuspendedEvent(quitEvent, goOn ? noErr : kUserCancelled, true);
    InitSuspendedEvent(quitEvent);
    if (goOn)
        Quit();
}

Boolean MyApplication::GetStateFlag() {
    return stateFlag;
}

OSStatus MyApplication::GetAEProperty(DescType, AEDesc&) {
    return kNoSuchObject;
}

OSStatus MyApplication::SetAEProperty(DescType, const AEDesc&) {
    return kNoSuchObject;
}

OSStatus MyApplication::CountAEElements(DescType elementClass, long& count) {
    // For any other class the count is left untouched.
    if (elementClass != 'cwin')
        return kCannotHandleClass;
    count = 0;
    MyWindow* window = nullptr;
    for (Boolean found = GetFrontMyWindow(window); found; found = GetNextMyWindow(window, window))
        count += 1;
    return noErr;
}

void MyApplication::WantUsersAttention(Boolean want) {
    // attentionPending records whether a request is out, so two calls with true ask once and a
    // withdrawal without a request does nothing. The :: picks the free function; without it the
    // method would call itself.
    if (!want) {
        if (attentionPending)
            ::WantUsersAttention(false);
        attentionPending = false;
        return;
    }
    if (attentionPending || IsFrontProcess())
        return;
    ::WantUsersAttention(true);
    attentionPending = true;
}

// ---------------------------------------------------------------------------
// The core events

OSErr HandleOpenApplicationEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    if (gApplication != nullptr)
        return OSErr(gApplication->OpenApplication(*event, *reply));
    return KeepEvent(event, reply, gKeptOpenApplication);
}

// Before the object exists there is nothing to reopen, so the event counts as handled.
OSErr HandleReopenApplicationEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    return gApplication != nullptr ? OSErr(gApplication->ReopenApplication(*event)) : OSErr(noErr);
}

OSErr HandleOpenDocumentsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    if (gApplication != nullptr)
        return OSErr(gApplication->OpenDocuments(*event, *reply));
    SuspendedEvent kept;
    OSErr err = KeepEvent(event, reply, kept);
    if (err != noErr)
        return err;
    // If KeepEvent fails it has already answered the event. If the event was suspended but cannot
    // be stored, it must be completed here, or its sender would never get an answer.
    err = gKeptDocuments != nullptr ? OSErr(HandleArrayAppend(gKeptDocuments, &kept)) : OSErr(memFullErr);
    if (err != noErr)
        CompleteSuspendedEvent(kept, err, true);
    return err;
}

OSErr HandleQuitApplicationEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    if (gApplication != nullptr)
        return OSErr(gApplication->HandleQuit(*event, *reply));
    PutReplyResult(*reply, kUserCancelled, true);
    return OSErr(kUserCancelled);
}

Boolean UpdateApplicationCommandStatus(HICommandExtended& command) {
    return gApplication != nullptr && gApplication->UpdateCommandStatus(command);
}

OSStatus MyApplicationStartup(SInt32& moduleCode) {
    moduleCode = kApplicationObjectModuleCode;
    // Starts again from an empty state, so the start-up can be repeated after a shutdown, as the
    // tests do.
    DisposeHandleArray(gKeptDocuments);
    gApplication = nullptr;
    InitSuspendedEvent(gKeptOpenApplication);
    OSStatus err = NewHandleArray(gKeptDocuments, sizeof(SuspendedEvent));
    if (err != noErr)
        return err;
    static const std::pair<AEEventID, AEEventHandlerUPP> kHandlers[] = {
        {kAEOpenApplication, HandleOpenApplicationEvent},
        {kAEReopenApplication, HandleReopenApplicationEvent},
        {kAEOpenDocuments, HandleOpenDocumentsEvent},
        {kAEQuitApplication, HandleQuitApplicationEvent}};
    // One failure does not stop the others from being installed; the first error is the one
    // returned.
    for (const auto& [id, handler] : kHandlers) {
        const OSStatus installed = AEInstallEventHandler(kCoreEventClass, id, handler, nullptr, false);
        if (err == noErr)
            err = installed;
    }
    return err;
}

void MyApplicationShutdown() {
    DisposeHandleArray(gKeptDocuments);
}

void RegisterMyApplicationStartup() {
    ToolbarCommandStatusHook = UpdateApplicationCommandStatus;
    RegisterEventTargetStartup();
    RegisterMyWindowStartup();
    RegisterStartupShutdown(MyApplicationStartup, MyApplicationShutdown);
}
