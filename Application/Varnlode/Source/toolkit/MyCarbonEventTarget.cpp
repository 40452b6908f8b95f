/*
 * Connects Carbon events to C++ objects and adds helpers for command events. Init installs one
 * shared handler with the object as its user data; the handler calls the virtual HandleEvent,
 * which passes commands to UpdateCommandStatus or HandleCommand and turns their answer into noErr
 * or eventNotHandledErr. A count of running dispatches lets an object be destroyed from inside its
 * own handling. The free functions read and change whatever sent a command, classify command IDs,
 * and send commands to the user focus.
 */
#include "toolkit/MyCarbonEventTarget.h"

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEventParams.h"

#include <cstring>

// May stay null, in which case enabling or disabling a segment does nothing.
SegmentEnableProc SegmentEnableHook = nullptr;
EventQueueRef MainEventQueue = GetMainEventQueue();

namespace {

// Null before start-up and again after shutdown; Init then installs the plain function instead.
EventHandlerUPP gHandlerUPP = nullptr;

constexpr SInt32 kEventTargetModule = -105;

OSStatus EventTargetStartup(SInt32& module) {
    module = kEventTargetModule;
    gHandlerUPP = NewEventHandlerUPP(MyCarbonEventTargetHandler);
    MainEventQueue = GetMainEventQueue();
    return noErr;
}

void EventTargetShutdown() {
    DisposeEventHandlerUPP(gHandlerUPP);
    // Cleared so that a later Init does not pick up the disposed UPP.
    gHandlerUPP = nullptr;
}

} // namespace

OSStatus MyCarbonEventTargetHandler(EventHandlerCallRef call, EventRef event, void* object) {
    auto* self = static_cast<MyCarbonEventTarget*>(object);
    // Stored before dispatching, so GetHandledEventTime already answers for the current event
    // inside HandleEvent.
    self->handledEventTime = GetEventTime(event);
    // A count and not a flag, because handling one event can send another to the same object. If
    // Destroy is called at depth 2, the inner return brings the count to 1 and the object lives
    // on; the outer return reaches 0 and deletes it.
    self->dispatching++;
    OSStatus answer = self->HandleEvent(call, event);
    // An object destroyed by its own handling ends only now that none of its
    // handlers runs any more.
    if (--self->dispatching == 0 && self->destroyPending) {
        NoteObjectDisposed(self);
        delete self;
    }
    // `answer` is a local copy, so returning it does not touch an object that was just deleted.
    return answer;
}

OSStatus MyCarbonEventTarget::Init(EventTargetRef eventTarget) {
    static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                              {kEventClassCommand, kEventCommandUpdateStatus}};
    // A negative time marks that no event has been handled yet.
    handledEventTime = -1.0;
    // An object made before the start-up ran still gets the shared handler.
    EventHandlerUPP upp = gHandlerUPP != nullptr ? gHandlerUPP : MyCarbonEventTargetHandler;
    // `this` comes back as the `object` argument of the shared handler, so the object must stay at
    // this address while the handler is installed. The 2 is the number of entries in kCommands.
    OSStatus err = InstallEventHandler(eventTarget, upp, 2, kCommands, this, &handler);
    target = eventTarget;
    return err;
}

// Ends the object at once, or, while one of its handlers is running, marks it for the shared
// handler to delete. The event handler is removed first in both cases, so no new event reaches an
// object waiting for deletion.
void MyCarbonEventTarget::Destroy() {
    if (handler != nullptr)
        RemoveEventHandler(handler);
    // A second Destroy during the same dispatch then skips the removal.
    handler = nullptr;
    if (dispatching > 0) {
        destroyPending = true;
        return;
    }
    NoteObjectDisposed(this);
    delete this;
}

OSStatus MyCarbonEventTarget::HandleEvent(EventHandlerCallRef, EventRef event) {
    // Types added through AddEventTypes arrive here too; a subclass must override this method to
    // act on classes other than commands.
    if (GetEventClass(event) != kEventClassCommand)
        return eventNotHandledErr;
    HICommandExtended command;
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    switch (GetEventKind(event)) {
    case kEventCommandUpdateStatus:
        return UpdateCommandStatus(command) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    case kEventCommandProcess: {
        UInt32 modifiers = GetEventParamUInt32(event, kEventParamKeyModifiers);
        UInt32 context = GetEventParamUInt32(event, kEventParamMenuContext);
        // Only a menu command chosen by its key equivalent is adjusted; for a click in the menu,
        // the modifiers held down are passed on as they are.
        if ((context & kMenuContextKeyMatching) && (command.attributes & kHICommandFromMenu)) {
            // Keys that make up the equivalent are not extra keys the hook
            // should act on.
            UInt8 itemModifiers = 0;
            GetMenuItemModifiers(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                                 &itemModifiers);
            // Command is always dropped, the others only if the item's equivalent includes them.
            // For an item with Shift-Command-S, pressing Shift-Option-Command-S leaves just
            // optionKey, while Shift held with a plain Command-S item would be kept.
            modifiers &= ~UInt32(cmdKey);
            if (itemModifiers & kMenuShiftModifier)
                modifiers &= ~UInt32(shiftKey);
            if (itemModifiers & kMenuOptionModifier)
                modifiers &= ~UInt32(optionKey);
            if (itemModifiers & kMenuControlModifier)
                modifiers &= ~UInt32(controlKey);
        }
        // True ends the event here; false becomes eventNotHandledErr, which lets Carbon offer it
        // to the next handler.
        return HandleCommand(command, modifiers, context) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    }
    default:
        return eventNotHandledErr;
    }
}

// The default claims nothing, so a subclass overrides only the commands it knows and returns false
// for the rest.
Boolean MyCarbonEventTarget::UpdateCommandStatus(HICommandExtended&) {
    return false;
}

Boolean MyCarbonEventTarget::HandleCommand(HICommandExtended&, UInt32, UInt32) {
    return false;
}

OSStatus MyCarbonEventTarget::AddEventTypes(ItemCount count, const EventTypeSpec* list) {
    return AddEventTypesToHandler(handler, count, list);
}

OSStatus MyCarbonEventTarget::AddEventType(EventClass eventClass, EventKind kind) {
    EventTypeSpec spec{eventClass, kind};
    return AddEventTypes(1, &spec);
}

OSStatus MyCarbonEventTarget::RemoveEventTypes(ItemCount count, const EventTypeSpec* list) {
    return RemoveEventTypesFromHandler(handler, count, list);
}

OSStatus MyCarbonEventTarget::RemoveEventType(EventClass eventClass, EventKind kind) {
    EventTypeSpec spec{eventClass, kind};
    return RemoveEventTypes(1, &spec);
}

EventTargetRef MyCarbonEventTarget::GetEventTarget() {
    return target;
}

EventTime MyCarbonEventTarget::GetHandledEventTime() {
    return handledEventTime;
}

// Lays a segment's origin over the command's source union: the view pointer first, the index right
// behind it. With 8-byte pointers the view takes bytes 0 to 7 and the index bytes 8 to 11.
// SegmentViewOf and SegmentIndexOf read the same layout, so all three must change together.
void SetSegmentSource(HICommandExtended& command, HIViewRef view, UInt32 segment) {
    std::memcpy(reinterpret_cast<char*>(&command.source), &view, sizeof view);
    std::memcpy(reinterpret_cast<char*>(&command.source) + sizeof(void*), &segment, sizeof segment);
}

// Meaningful only for a command marked kCommandFromSegment; for other sources these bytes hold a
// menu or control reference.
HIViewRef SegmentViewOf(const HICommandExtended& command) {
    HIViewRef view;
    std::memcpy(&view, reinterpret_cast<const char*>(&command.source), sizeof view);
    return view;
}

UInt32 SegmentIndexOf(const HICommandExtended& command) {
    UInt32 segment;
    std::memcpy(&segment, reinterpret_cast<const char*>(&command.source) + sizeof(void*), sizeof segment);
    return segment;
}

void SafeReleaseEvent(EventRef event) {
    if (event != nullptr)
        ReleaseEvent(event);
}

// The attribute bits say which member of the source union is valid, so they are tested before it
// is read. The first match wins, and a command without a known source is left alone.
void SetCommandSourceEnabled(HICommandExtended& command, Boolean enabled) {
    if (command.attributes & kHICommandFromMenu) {
        if (enabled)
            EnableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
        else
            DisableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
    } else if (command.attributes & kHICommandFromControl) {
        HIViewSetEnabled(command.source.control, enabled);
    } else if (command.attributes & kCommandFromToolbarItem) {
        // A toolbar item has no member of its own in the union; its reference travels in the
        // control field and is cast back.
        HIToolbarItemSetEnabled(reinterpret_cast<HIToolbarItemRef>(command.source.control), enabled);
    } else if (command.attributes & kCommandFromSegment) {
        if (SegmentEnableHook != nullptr)
            SegmentEnableHook(SegmentViewOf(command), SegmentIndexOf(command), enabled);
    }
}

// Sets the item text, control text or toolbar label of the sender. Segments have no branch here,
// so their commands change nothing.
void SetCommandSourceText(HICommandExtended& command, const SafeString& text) {
    CFStringRef s = nullptr;
    MyCFStringCreateWithPascalString(text, s);
    // Text that cannot be turned into a CFString leaves the old label in place.
    if (s == nullptr)
        return;
    if (command.attributes & kHICommandFromMenu)
        SetMenuItemTextWithCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex, s);
    else if (command.attributes & kHICommandFromControl)
        HIViewSetText(command.source.control, s);
    else if (command.attributes & kCommandFromToolbarItem)
        HIToolbarItemSetLabel(reinterpret_cast<HIToolbarItemRef>(command.source.control), s);
    CFRelease(s);
}

// True for ID 0 and for codes made of four lowercase ASCII letters: 'quit' passes, while 'Quit'
// stops at its first byte. Digits, spaces and capitals all give false.
Boolean IsSystemCommandID(const HICommandExtended& command) {
    UInt32 id = command.commandID;
    if (id == 0)
        return true;
    // Visits the four bytes from the highest to the lowest, with shifts of 24, 16, 8 and 0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        UInt8 c = UInt8(id >> shift);
        if (c < 'a' || c > 'z')
            return false;
    }
    return true;
}

Boolean HasReservedCommandPrefix(MenuCommand command) {
    // Only the upper 16 bits count, so 0xC45F0001 and 0xC45FFFFF both match.
    return (command >> 16) == 0xC45F;
}

Boolean IsReturnOrEnterTextEvent(EventRef event) {
    if (GetEventClass(event) != kEventClassTextInput ||
        GetEventKind(event) != kEventTextInputUnicodeForKeyEvent)
        return false;
    UniChar c = 0;
    if (GetEventParameter(event, kEventParamTextInputSendText, typeUnicodeText, nullptr, sizeof c, nullptr,
                          &c) != noErr)
        return false;
    // The Enter key sends 3 and Return sends 13; a line feed, 10, is accepted as well.
    return c == 3 || c == 10 || c == 13;
}

// Sends the command without asking for its status first, and drops the result, so the caller does
// not learn whether it was handled.
void SendCommandToUserFocus(MenuCommand commandID) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), 0, &event) !=
        noErr)
        return;
    // Zeroed attributes mean no source, so a handler that calls SetCommandSourceEnabled on this
    // command changes nothing.
    HICommandExtended command{};
    command.commandID = commandID;
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    SendEventToEventTarget(event, GetUserFocusEventTarget());
    ReleaseEvent(event);
}

// Acts like choosing the menu item: handlers first update its status, then the command is sent if
// the item is enabled. The command therefore needs an item in a menu; without one the lookup error
// is returned.
OSStatus ProcessMenuCommandIfEnabled(MenuCommand commandID) {
    EventRef update = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, GetCurrentEventTime(),
                               0, &update);
    if (err != noErr)
        return err;
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    // A null menu searches from the root menu, and index 1 takes the first item carrying this
    // command.
    err = GetIndMenuItemWithCommandID(nullptr, commandID, 1, &menu, &item);
    if (err != noErr) {
        ReleaseEvent(update);
        return err;
    }
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = commandID;
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = item;
    SetEventParameter(update, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    err = SendEventToEventTarget(update, GetUserFocusEventTarget());
    ReleaseEvent(update);
    // If no handler claims the status update, its error is returned and the command is not sent.
    if (err != noErr)
        return err;
    // Checked only after the update, since handlers may just have changed the state. A disabled
    // item also gives noErr, so that result does not prove that the command ran.
    if (!IsMenuItemEnabled(menu, item))
        return noErr;
    EventRef process = nullptr;
    err = CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), 0, &process);
    if (err != noErr)
        return err;
    SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    err = SendEventToEventTarget(process, GetUserFocusEventTarget());
    ReleaseEvent(process);
    return err;
}

// Only registers the pair; the shared UPP does not exist until the registry runs
// EventTargetStartup.
void RegisterEventTargetStartup() {
    RegisterStartupShutdown(EventTargetStartup, EventTargetShutdown);
}
