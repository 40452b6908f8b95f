// The root of every object that receives Carbon events: the application,
// each window and each view. An object installs one handler (shared by all
// objects) on one event target; the handler stamps the object with the
// event's time and calls its virtual HandleEvent.
//
// The base HandleEvent understands only command events and turns them into
// UpdateCommandStatus and HandleCommand; a hook answering true makes the
// event answer noErr, false leaves it unhandled (eventNotHandledErr) so that
// the next handler in the chain (view, window, application) gets it. For a
// command chosen by its key equivalent the hook sees only the keys held
// beyond those of the equivalent.
//
// Objects are made with new, set up by Init and ended by Destroy, which
// frees them; a Destroy from inside the object's own event handling (a
// window closed by its close event) frees it once that handling is over.
// Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/HIView.h"
#include "macbinary/SafeString.h"

// The toolkit's own command-source bit: a segment of a segmented view (the
// view in the first source word, the 1-based segment in the second).
enum : UInt32 { kCommandFromSegment = 0x40000 };

// The segment source of a command: the view in the first source word, the
// 32-bit segment index in the second.
void SetSegmentSource(HICommandExtended& command, HIViewRef view, UInt32 segment);
HIViewRef SegmentViewOf(const HICommandExtended& command);
UInt32 SegmentIndexOf(const HICommandExtended& command);

// Filled by the segmented view's registration; called for commands whose
// source is a segment.
using SegmentEnableProc = void (*)(HIViewRef view, UInt32 segment, Boolean enabled);
extern SegmentEnableProc SegmentEnableHook;

// The main event queue, stored when the module is first used.
extern EventQueueRef MainEventQueue;

class MyCarbonEventTarget {
public:
    MyCarbonEventTarget() = default;
    MyCarbonEventTarget(const MyCarbonEventTarget&) = delete;
    MyCarbonEventTarget& operator=(const MyCarbonEventTarget&) = delete;

    // Installs the shared handler on the target for ('cmds', 1) and
    // ('cmds', 2); handledEventTime is -1.0 whatever the answer.
    virtual OSStatus Init(EventTargetRef target);
    // Removes the handler, reports the object disposed and frees it.
    virtual void Destroy();
    virtual OSStatus HandleEvent(EventHandlerCallRef call, EventRef event);
    virtual Boolean UpdateCommandStatus(HICommandExtended& command);
    virtual Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext);
    virtual OSStatus AddEventTypes(ItemCount count, const EventTypeSpec* list);
    virtual OSStatus AddEventType(EventClass eventClass, EventKind kind);
    virtual OSStatus RemoveEventTypes(ItemCount count, const EventTypeSpec* list);
    virtual OSStatus RemoveEventType(EventClass eventClass, EventKind kind);
    virtual EventTargetRef GetEventTarget();
    virtual EventTime GetHandledEventTime();

protected:
    virtual ~MyCarbonEventTarget() = default;

    EventHandlerRef handler = nullptr;
    EventTargetRef target = nullptr;
    EventTime handledEventTime = -1.0;

private:
    // Destroy inside the object's own handling removes its handler at once
    // and frees the object when the outermost of its handlers returns.
    int dispatching = 0;
    bool destroyPending = false;

    friend OSStatus MyCarbonEventTargetHandler(EventHandlerCallRef, EventRef, void*);
};

OSStatus MyCarbonEventTargetHandler(EventHandlerCallRef call, EventRef event, void* object);

void SafeReleaseEvent(EventRef event);
// Enables or disables the command's source: its menu item (0x1), control
// (0x2), toolbar item (0x10000) or segment (0x40000), the first bit set.
void SetCommandSourceEnabled(HICommandExtended& command, Boolean enabled);
// The text of the command's source: menu item, control or toolbar item label.
void SetCommandSourceText(HICommandExtended& command, const SafeString& text);
// True for 0 and for IDs of four lower-case letters (the system's).
Boolean IsSystemCommandID(const HICommandExtended& command);
// True for IDs whose first two bytes are 0xC4 0x5F, kept for others to
// decide.
Boolean HasReservedCommandPrefix(MenuCommand command);
// ('text', 2) whose first character is Enter (3), line feed or Return.
Boolean IsReturnOrEnterTextEvent(EventRef event);
// Sends ('cmds', 1) with the ID to the user focus.
void SendCommandToUserFocus(MenuCommand command);
// Asks for the status of the first menu item with the ID and performs it
// when enabled; the failure of the update (nobody handled it) is answered.
OSStatus ProcessMenuCommandIfEnabled(MenuCommand command);
void RegisterEventTargetStartup();
