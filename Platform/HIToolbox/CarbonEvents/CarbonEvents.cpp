// Event records, event targets and the dispatch of an event to handlers.
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/CarbonEventsInternal.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

// Keeps events as reference-counted records of typed byte parameters and delivers them to
// handlers. Sending an event copies the handler lists of the target and its parents into one
// chain, and CallNextEventHandler walks that chain until a handler answers something other than
// eventNotHandledErr. Handlers are shared between their target's list, a global registry and the
// chains in progress, so removing one during a dispatch leaves its record alive but marked. Event
// parameters have a lock per event and the registries have their own locks, while the handler
// lists rely on the main thread alone.
struct OpaqueEventRef {
    std::atomic<ItemCount> refs{1};
    EventClass eventClass = 0;
    EventKind kind = 0;
    EventTime when = 0;
    EventAttributes attributes = 0;

    // For CF objects and events the bytes are the pointer itself, and the event owns one reference
    // to what it points at; for other types they are a plain copy of the caller's data.
    struct Param {
        EventParamName name;
        EventParamType type;
        std::vector<unsigned char> bytes;
    };
    std::mutex lock; // an event may be filled on one thread and read on another
    std::vector<Param> params;
};

// The target is a plain pointer. It stays good for as long as the handler is in the registry,
// because disposing a target takes its handlers out of the registry first.
struct Handler {
    EventTargetRef target;
    EventHandlerUPP proc;
    void* userData;
    std::vector<EventTypeSpec> types;
    bool removed = false;

    // Both class and kind must match, so a handler with an empty type list is never called.
    bool Wants(EventRef event) const {
        return std::any_of(types.begin(), types.end(), [&](const EventTypeSpec& t) {
            return t.eventClass == event->eventClass && t.eventKind == event->kind;
        });
    }
};

struct OpaqueEventTargetRef {
    std::vector<std::shared_ptr<Handler>> handlers; // newest first
    EventTargetRef parent = nullptr;
};

// One dispatch's position in its chain. It lives on the sender's stack, so a handler must not keep
// the reference after it returns.
struct OpaqueEventHandlerCallRef {
    std::vector<std::shared_ptr<Handler>> chain; // the target's handlers, then its parents'
    size_t next = 0;
};

namespace {

bool IsCFType(EventParamType type) {
    switch (type) {
    case typeCFStringRef:
    case typeCFTypeRef:
    case typeCFArrayRef:
    case typeCFMutableArrayRef:
    case typeCFDictionaryRef:
    case typeCFMutableDictionaryRef:
        return true;
    default:
        return false;
    }
}

// Nil unless the type is a CF type and the size is that of one pointer. Data stored with another
// size is therefore treated as plain bytes and is neither retained nor released.
CFTypeRef CFValueOf(const OpaqueEventRef::Param& p) {
    if (!IsCFType(p.type) || p.bytes.size() != sizeof(CFTypeRef))
        return nullptr;
    CFTypeRef value;
    std::memcpy(&value, p.bytes.data(), sizeof value);
    return value;
}

// An event held as a parameter (a text event's key event) lives as long as
// the event holding it.
EventRef EventValueOf(const OpaqueEventRef::Param& p) {
    if (p.type != typeEventRef || p.bytes.size() != sizeof(EventRef))
        return nullptr;
    EventRef value;
    std::memcpy(&value, p.bytes.data(), sizeof value);
    return value;
}

// Decides by type and size exactly as ReleaseParam does. The two must stay in step, or references
// would leak or be released twice.
void RetainParam(const OpaqueEventRef::Param& p) {
    if (CFTypeRef cf = CFValueOf(p))
        CFRetain(cf);
    else if (EventRef e = EventValueOf(p))
        RetainEvent(e);
}

void ReleaseParam(const OpaqueEventRef::Param& p) {
    if (CFTypeRef cf = CFValueOf(p))
        CFRelease(cf);
    else if (EventRef e = EventValueOf(p))
        ReleaseEvent(e);
}

constexpr OSStatus kCoercionFailed = -1700;

// The integer types that can stand for one another, with their widths.
bool IntegerType(EventParamType type, size_t* width, bool* isSigned) {
    switch (type) {
    case typeBoolean:
        *width = 1, *isSigned = false;
        return true;
    case typeSInt16:
        *width = 2, *isSigned = true;
        return true;
    case typeSInt32:
        *width = 4, *isSigned = true;
        return true;
    case typeUInt32:
    case typeEnumeration:
    case typeType:
        *width = 4, *isSigned = false;
        return true;
    case typeSInt64:
        *width = 8, *isSigned = true;
        return true;
    default:
        return false;
    }
}

// Converts an integer parameter to another integer type; false when the
// value does not fit.
bool CoerceInteger(const OpaqueEventRef::Param& p, EventParamType to, std::vector<unsigned char>& out) {
    size_t fromWidth, toWidth;
    bool fromSigned, toSigned;
    if (!IntegerType(p.type, &fromWidth, &fromSigned) || !IntegerType(to, &toWidth, &toSigned) ||
        p.bytes.size() != fromWidth)
        return false;
    // Wide enough for every source value and for the limits below, including 1 shifted by 63,
    // which a signed 64-bit integer cannot hold.
    __int128 value = 0;
    switch (fromWidth) {
    case 1:
        value = p.bytes[0];
        break;
    case 2: {
        SInt16 v;
        std::memcpy(&v, p.bytes.data(), 2);
        value = v;
        break;
    }
    case 4:
        if (fromSigned) {
            SInt32 v;
            std::memcpy(&v, p.bytes.data(), 4);
            value = v;
        } else {
            UInt32 v;
            std::memcpy(&v, p.bytes.data(), 4);
            value = v;
        }
        break;
    default: {
        SInt64 v;
        std::memcpy(&v, p.bytes.data(), 8);
        value = v;
    }
    }
    // A Boolean takes only 0 and 1, not the whole range of its byte, so 2 is refused.
    if (to == typeBoolean) {
        if (value != 0 && value != 1)
            return false;
    } else {
        // A signed target of 2 bytes accepts -32768 to 32767, so an unsigned 40000 fails. An
        // unsigned target starts at 0, so -1 fails however wide it is.
        __int128 lo = toSigned ? -(__int128(1) << (toWidth * 8 - 1)) : 0;
        __int128 hi = toSigned ? (__int128(1) << (toWidth * 8 - 1)) - 1 : (__int128(1) << (toWidth * 8)) - 1;
        if (value < lo || value > hi)
            return false;
    }
    out.resize(toWidth);
    SInt64 narrow = static_cast<SInt64>(value);
    switch (toWidth) {
    case 1:
        out[0] = static_cast<unsigned char>(narrow);
        break;
    case 2: {
        SInt16 v = static_cast<SInt16>(narrow);
        std::memcpy(out.data(), &v, 2);
        break;
    }
    // Serves signed and unsigned targets alike, since only the bits matter: -2 is stored as
    // 0xFFFFFFFE and reads back as -2 through an SInt32.
    case 4: {
        UInt32 v = static_cast<UInt32>(narrow);
        std::memcpy(out.data(), &v, 4);
        break;
    }
    default:
        std::memcpy(out.data(), &narrow, 8);
    }
    return true;
}

std::mutex gHandlerLock; // guards the registry below, not the lists (main thread only)
// Allocated on first use and never freed, so the registry outlasts the destructors of static
// objects that may still remove handlers at exit.
std::unordered_map<EventHandlerRef, std::shared_ptr<Handler>>& Handlers() {
    static auto* handlers = new std::unordered_map<EventHandlerRef, std::shared_ptr<Handler>>;
    return *handlers;
}

// The lookup uses the reference's value only as a key and never follows it. The shared pointer
// returned keeps the handler alive after the lock is dropped.
std::shared_ptr<Handler> FindHandler(EventHandlerRef ref) {
    std::lock_guard<std::mutex> guard(gHandlerLock);
    auto it = Handlers().find(ref);
    return it == Handlers().end() ? nullptr : it->second;
}

} // namespace

EventTime GetCurrentEventTime() {
    timespec now;
    // The monotonic clock does not jump when the wall clock is set, so differences between event
    // times stay meaningful.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

OSStatus CreateEvent(CFAllocatorRef, EventClass eventClass, EventKind kind, EventTime when,
                     EventAttributes flags, EventRef* outEvent) {
    if (outEvent == nullptr)
        return paramErr;
    *outEvent = nullptr;
    auto* event = new (std::nothrow) OpaqueEventRef;
    if (event == nullptr)
        return memFullErr;
    event->eventClass = eventClass;
    event->kind = kind;
    event->when = when == 0 ? GetCurrentEventTime() : when;
    event->attributes = flags;
    *outEvent = event;
    return noErr;
}

EventRef RetainEvent(EventRef event) {
    // Relaxed order is enough because the caller already holds a reference, so the count cannot
    // reach zero meanwhile.
    if (event != nullptr)
        event->refs.fetch_add(1, std::memory_order_relaxed);
    return event;
}

void ReleaseEvent(EventRef event) {
    if (event == nullptr)
        return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The ordering makes other threads' earlier writes to the event visible before its parameters
    // are released and it is deleted.
    if (event->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (const auto& p : event->params)
        ReleaseParam(p);
    delete event;
}

ItemCount GetEventRetainCount(EventRef event) {
    return event == nullptr ? 0 : event->refs.load();
}
EventClass GetEventClass(EventRef event) {
    return event == nullptr ? 0 : event->eventClass;
}
EventKind GetEventKind(EventRef event) {
    return event == nullptr ? 0 : event->kind;
}
EventTime GetEventTime(EventRef event) {
    return event == nullptr ? 0 : event->when;
}

OSStatus SetEventTime(EventRef event, EventTime when) {
    if (event == nullptr)
        return paramErr;
    event->when = when;
    return noErr;
}

// The bytes are copied and the new value retained before the old one is released, so storing the
// same object again under its name cannot free it in between.
OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, ByteCount size,
                           const void* data) {
    if (event == nullptr || (data == nullptr && size > 0))
        return paramErr;
    OpaqueEventRef::Param p{name, type, {}};
    try {
        p.bytes.assign(static_cast<const unsigned char*>(data),
                       static_cast<const unsigned char*>(data) + size);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    RetainParam(p);
    std::lock_guard<std::mutex> guard(event->lock);
    for (auto& old : event->params) {
        if (old.name == name) {
            ReleaseParam(old);
            old = std::move(p);
            return noErr;
        }
    }
    try {
        event->params.push_back(std::move(p));
    } catch (const std::bad_alloc&) {
        // A push_back that fails to allocate leaves p unmoved, so the reference taken above can
        // still be given back.
        ReleaseParam(p);
        return memFullErr;
    }
    return noErr;
}

// A CF object or event is handed out without an extra reference. It remains the event's, and the
// caller must retain it to keep it beyond the event or the parameter's replacement.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, ByteCount bufferSize, ByteCount* actualSize,
                           void* data) {
    if (event == nullptr)
        return paramErr;
    std::lock_guard<std::mutex> guard(event->lock);
    auto it = std::find_if(event->params.begin(), event->params.end(),
                           [&](const OpaqueEventRef::Param& p) { return p.name == name; });
    if (it == event->params.end())
        return eventParameterNotFoundErr;
    // Points into the stored parameter, or at the converted copy further down. The stored bytes
    // may be replaced by another thread once the lock is released, so the copying happens under
    // it.
    const std::vector<unsigned char>* bytes = &it->bytes;
    EventParamType type = it->type;
    std::vector<unsigned char> coerced;
    if (desiredType != typeWildCard && desiredType != it->type) {
        // Any CF object may be read as the general CF type and back.
        bool cfPair = IsCFType(desiredType) && IsCFType(it->type) &&
                      (desiredType == typeCFTypeRef || it->type == typeCFTypeRef);
        // Two different specific CF types are not a pair: a string asked for as an array goes on
        // to the integer conversion, which refuses it, giving -1700.
        if (!cfPair) {
            if (!CoerceInteger(*it, desiredType, coerced))
                return kCoercionFailed;
            bytes = &coerced;
        }
        type = desiredType;
    }
    if (actualType != nullptr)
        *actualType = type;
    // The full size, even when the buffer is smaller, so a caller can ask with nil data, allocate
    // and then read.
    if (actualSize != nullptr)
        *actualSize = bytes->size();
    if (data != nullptr && !bytes->empty()) // an empty parameter has no bytes to point at
        std::memcpy(data, bytes->data(), std::min<size_t>(bufferSize, bytes->size()));
    return noErr;
}

OSStatus RemoveEventParameter(EventRef event, EventParamName name) {
    if (event == nullptr)
        return paramErr;
    std::lock_guard<std::mutex> guard(event->lock);
    auto it = std::find_if(event->params.begin(), event->params.end(),
                           [&](const OpaqueEventRef::Param& p) { return p.name == name; });
    if (it == event->params.end())
        return eventParameterNotFoundErr;
    // Must come before the erase, which frees the stored bytes but knows nothing of the reference
    // they stand for.
    ReleaseParam(*it);
    event->params.erase(it);
    return noErr;
}

// Made once and never freed. It is not entered among the live targets, which is why
// IsLiveEventTarget tests for it separately.
EventTargetRef GetApplicationEventTarget() {
    static auto* application = new OpaqueEventTargetRef;
    return application;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
    if (outRef != nullptr)
        *outRef = nullptr;
    if (target == nullptr || handler == nullptr || (numTypes > 0 && list == nullptr))
        return paramErr;
    auto h = std::make_shared<Handler>();
    h->target = target;
    h->proc = handler;
    h->userData = userData;
    // With no types the handler is installed but dormant until AddEventTypesToHandler gives it
    // some.
    h->types.assign(list, list + numTypes);
    // Inserting at the front keeps the list newest first, the order in which a dispatch asks its
    // handlers.
    target->handlers.insert(target->handlers.begin(), h);
    // The reference handed out is only a key: handlers are found through the
    // registry, so a stale reference is refused, never followed.
    auto ref = reinterpret_cast<EventHandlerRef>(h.get());
    {
        std::lock_guard<std::mutex> guard(gHandlerLock);
        Handlers()[ref] = h;
    }
    if (outRef != nullptr)
        *outRef = ref;
    return noErr;
}

OSStatus InstallApplicationEventHandler(EventHandlerUPP handler, ItemCount numTypes,
                                        const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
    return InstallEventHandler(GetApplicationEventTarget(), handler, numTypes, list, userData, outRef);
}

// Taking the entry out of the registry under the lock decides who removes the handler: a second
// call with the same reference finds nothing and gets paramErr. The local shared pointer keeps the
// record alive while it leaves the target's list.
OSStatus RemoveEventHandler(EventHandlerRef ref) {
    std::shared_ptr<Handler> h;
    {
        std::lock_guard<std::mutex> guard(gHandlerLock);
        auto it = Handlers().find(ref);
        if (it == Handlers().end())
            return paramErr;
        h = std::move(it->second);
        Handlers().erase(it);
    }
    h->removed = true; // a dispatch under way holds it and skips it
    auto& list = h->target->handlers;
    list.erase(std::remove(list.begin(), list.end(), h), list.end());
    return noErr;
}

static bool SameEventType(const EventTypeSpec& a, const EventTypeSpec& b) {
    return a.eventClass == b.eventClass && a.eventKind == b.eventKind;
}

// Types already present are skipped. A change takes effect even in a dispatch under way, because
// the types are checked when the handler's turn comes.
OSStatus AddEventTypesToHandler(EventHandlerRef ref, ItemCount numTypes, const EventTypeSpec* list) {
    std::shared_ptr<Handler> h = FindHandler(ref);
    if (h == nullptr || (numTypes > 0 && list == nullptr))
        return paramErr;
    for (ItemCount i = 0; i < numTypes; ++i) {
        bool present = std::any_of(h->types.begin(), h->types.end(),
                                   [&](const EventTypeSpec& t) { return SameEventType(t, list[i]); });
        if (!present)
            h->types.push_back(list[i]);
    }
    return noErr;
}

OSStatus RemoveEventTypesFromHandler(EventHandlerRef ref, ItemCount numTypes, const EventTypeSpec* list) {
    std::shared_ptr<Handler> h = FindHandler(ref);
    if (h == nullptr || (numTypes > 0 && list == nullptr))
        return paramErr;
    for (ItemCount i = 0; i < numTypes; ++i) {
        // Drops every matching entry, as the list given at installation may contain duplicates;
        // types the handler does not have are ignored.
        h->types.erase(std::remove_if(h->types.begin(), h->types.end(),
                                      [&](const EventTypeSpec& t) { return SameEventType(t, list[i]); }),
                       h->types.end());
    }
    return noErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event) {
    if (callRef == nullptr || event == nullptr)
        return paramErr;
    while (callRef->next < callRef->chain.size()) {
        // The position advances before the call, so a handler that calls CallNextEventHandler
        // itself continues after its own place. With a chain of A and B, A runs at position 1 and
        // its nested call runs B at position 2; if both leave the event unhandled, the outer loop
        // finds the chain used up and does not run B again.
        std::shared_ptr<Handler> h = callRef->chain[callRef->next++];
        if (h->removed || !h->Wants(event))
            continue;
        OSStatus status = h->proc(callRef, event, h->userData);
        if (status != eventNotHandledErr)
            return status;
    }
    return eventNotHandledErr;
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target) {
    return SendEventToEventTargetWithOptions(event, target, 0);
}

namespace {
// The events being handled on this thread, the innermost last.
std::vector<EventRef>& CurrentEvents() {
    thread_local std::vector<EventRef> events;
    return events;
}
} // namespace

OSStatus SendEventToEventTargetWithOptions(EventRef event, EventTargetRef target, OptionBits options) {
    if (event == nullptr || target == nullptr)
        return paramErr;
    OpaqueEventHandlerCallRef call;
    // The chain is a snapshot, the target's own handlers first and then each parent's. Handlers
    // installed during the dispatch do not see this event, and the targets are not touched again
    // once the chain is built.
    for (EventTargetRef t = target; t != nullptr; t = t->parent) {
        call.chain.insert(call.chain.end(), t->handlers.begin(), t->handlers.end());
        if (options & kEventTargetDontPropagate)
            break;
    }
    RetainEvent(event); // a handler may release the caller's reference
    // Pushed and popped around the handlers so that GetCurrentEvent answers the inner event during
    // a nested send and the outer one again afterwards. The list is per thread, so sends on other
    // threads do not mix in.
    CurrentEvents().push_back(event);
    OSStatus status = CallNextEventHandler(&call, event);
    CurrentEvents().pop_back();
    ReleaseEvent(event);
    return status;
}

EventRef GetCurrentEvent() {
    return CurrentEvents().empty() ? nullptr : CurrentEvents().back();
}

namespace {
std::mutex gTargetLock;
// Only a target's presence as a key counts; the value is not read. A pointer to a disposed target
// can thus be checked without being followed.
std::unordered_map<EventTargetRef, bool>& LiveTargets() {
    static auto* targets = new std::unordered_map<EventTargetRef, bool>;
    return *targets;
}
} // namespace

EventTargetRef NewEventTarget() {
    auto* target = new OpaqueEventTargetRef;
    std::lock_guard<std::mutex> guard(gTargetLock);
    LiveTargets()[target] = true;
    return target;
}

bool IsLiveEventTarget(EventTargetRef target) {
    if (target == GetApplicationEventTarget())
        return true;
    std::lock_guard<std::mutex> guard(gTargetLock);
    return LiveTargets().count(target) != 0;
}

// The target leaves the live set first, then its handlers leave the registry, and only then is it
// freed. After that, a stale handler reference is refused before RemoveEventHandler could reach
// the deleted target.
void DisposeEventTarget(EventTargetRef target) {
    if (target == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(gTargetLock);
        LiveTargets().erase(target);
    }
    // A copy, so the handlers can still be marked as removed independently of the target's own
    // list.
    std::vector<std::shared_ptr<Handler>> handlers = target->handlers;
    {
        std::lock_guard<std::mutex> guard(gHandlerLock);
        for (auto& h : handlers)
            Handlers().erase(reinterpret_cast<EventHandlerRef>(h.get()));
    }
    // A dispatch under way holds its handlers; they skip themselves from now on.
    for (auto& h : handlers)
        h->removed = true;
    delete target;
}

// The parent is neither owned nor retained, so it must stay alive while events are sent to the
// child, or be replaced first. The line of parents must end in nil, since a dispatch follows it
// until then.
void SetEventTargetParent(EventTargetRef target, EventTargetRef parent) {
    if (target != nullptr)
        target->parent = parent;
}

EventTargetRef GetEventTargetParent(EventTargetRef target) {
    return target == nullptr ? nullptr : target->parent;
}
