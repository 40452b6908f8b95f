// The running application as an object: one instance, bound to the
// application's event target. It takes the four core Apple Events
// ('aevt' 'oapp', 'rapp', 'odoc', 'quit'), keeps the open-application and
// open-documents events that arrive before it exists and replays them when
// Run starts the event loop, decides whether the program may quit (asking
// every window with unsaved changes, one after another), runs the modal
// loops that cooperative threads ask for ('MYWN' 1), and asks for the user's
// attention while the program is in the background.
//
// Every quit takes the same road: the menu command sends 'aevt' 'quit' to the
// program itself, as another program or a termination signal does, and
// HandleQuit answers it. A refused quit puts -128 into the quit event's reply
// as its direct object; while the windows are asked the quit event stays
// suspended and is answered once the questions end.
//
// The program's concrete class derives from MyApplication and overrides the
// virtual operations it owns. Main OS thread only.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "core/MySuspendedEvents.h"
#include "toolkit/MyCarbonEventTarget.h"

enum : SInt32 { kApplicationObjectModuleCode = -66 };

// The answers of CanQuit.
enum : SInt32 { kQuitNow = 0, kQuitCancelled = 1, kQuitDecideLater = 2 };

class MyApplication : public MyCarbonEventTarget {
public:
    MyApplication() = default;

    // Binds the object to the application target, adds the event types
    // (activated, deactivated, the modal-window request, mouse moved) and
    // publishes the object as the application reference, last.
    virtual OSStatus InitApplication();
    // Closes every window without asking to save, clears the application
    // reference and frees the object.
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    // Cut, Copy, Paste, Select All, Close, Customize Toolbar, Undo and Clear
    // are disabled when no window took them; Quit is enabled.
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    // Quit ('quit') sends 'aevt' 'quit' to the program itself.
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    // Replays the kept open-application event, then the kept open-documents
    // events in arrival order, and runs the event loop until Quit.
    virtual void Run();
    virtual void Quit();
    // Activated withdraws a pending attention request.
    virtual void Activated();
    virtual void Deactivated();
    virtual OSStatus OpenApplication(const AppleEvent& event, AppleEvent& reply);
    virtual OSStatus ReopenApplication(const AppleEvent& event);
    virtual OSStatus OpenDocuments(const AppleEvent& event, AppleEvent& reply);
    // Asks CanQuit and answers the quit event: 0 quits, 1 puts -128 into the
    // reply, 2 keeps the event suspended until FinishQuitReview. Always noErr.
    virtual OSStatus HandleQuit(const AppleEvent& event, AppleEvent& reply);
    // kQuitNow, kQuitCancelled (a window shows a sheet, or the user said
    // Cancel) or kQuitDecideLater (a window was asked to save). While
    // answerSheetsWithCancel is set, every sheet is answered as its Cancel
    // button would and holds the quit no longer.
    virtual SInt32 CanQuit();
    // The end of the save questions: go on quits with 0 in the kept quit
    // event's reply; otherwise -128 and the program keeps running.
    virtual void FinishQuitReview(Boolean goOn);
    virtual Boolean GetStateFlag();
    virtual OSStatus GetAEProperty(DescType property, AEDesc& value);
    virtual OSStatus SetAEProperty(DescType property, const AEDesc& value);
    // 'cwin': the visible windows; any other class -10010.
    virtual OSStatus CountAEElements(DescType elementClass, long& count);
    virtual void WantUsersAttention(Boolean want);

protected:
    ~MyApplication() override = default;

    Boolean attentionPending = false;
    SuspendedEvent quitEvent{};
    // While CanQuit asks: a window that answers at once (before the quit
    // event could be kept) leaves its answer here, 1 go on, 0 cancelled.
    SInt32 earlyReviewAnswer = -1;
    Boolean asking = false;
    Boolean stateFlag = false;
    // Set for a quit nobody is there to answer questions about (a TERM
    // signal, the session's end).
    Boolean answerSheetsWithCancel = false;
};

// The one application object; nil before InitApplication ends and after
// Destroy.
MyApplication* GetApplicationObject();

// The core event handlers (installed by the module's start-up). Without an
// application object 'oapp' and 'odoc' are kept for Run, 'rapp' is answered
// noErr and 'quit' is refused with -128.
OSErr HandleOpenApplicationEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleReopenApplicationEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleOpenDocumentsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleQuitApplicationEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// The window toolkit's question for commands no window claims (toolbar
// items); false without an application object.
Boolean UpdateApplicationCommandStatus(HICommandExtended& command);

OSStatus MyApplicationStartup(SInt32& moduleCode);
void MyApplicationShutdown();
// Registers the event targets and the window module first, then the pair.
void RegisterMyApplicationStartup();
