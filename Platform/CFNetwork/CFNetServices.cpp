/*
 * Finds and resolves network services through the Avahi daemon and reports them by CFNetService
 * callbacks on Qt's main event loop. One Avahi client, made at first use, serves every browser and
 * service; its descriptors and deadlines become Qt notifiers and timers. Avahi's callbacks don't
 * call the program directly: a service stores its result and a browser queues its reports, and a
 * zero-delay timer hands them over while the object is scheduled. Results that arrive before
 * scheduling wait for it. Nothing here takes a lock, so the calls belong on the main thread.
 */
#include "CFNetwork/CFNetServices.h"

#include "CoreFoundation/CFInternal.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// --- Avahi's poll on the main event loop --------------------------------------------

// Avahi's client asks for descriptors to watch and deadlines to keep through
// this table; both become Qt objects of the main thread's event loop, so the
// daemon's answers are handled there between the program's other events.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent events = AvahiWatchEvent(0);
    // The event last passed to the callback, kept for WatchEvents, through which Avahi can ask for
    // it again.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    // Also stands in for hang-ups and errors, which have no notifier of their own.
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
};

// One deadline of Avahi's. It can exist without being armed; the timer is then merely stopped.
struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace {

// CFRelease must not be given null, while fields and failed creations here are often null.
void SafeCFRelease(CFTypeRef cf) {
    if (cf != nullptr)
        CFRelease(cf);
}

// The callbacks may free their own watch or timeout: nothing is touched
// after they return.
void Fire(AvahiWatch* watch, AvahiWatchEvent event) {
    // Stored before the call, since the callback may ask for it and may also free the watch.
    watch->happened = event;
    watch->callback(watch, watch->fd, event, watch->userdata);
}

// Switches the notifiers to match the wanted events. Asking for input, hang-up or error enables
// the reader, and whatever it notices is passed on as AVAHI_WATCH_IN.
void UpdateWatch(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->events = events;
    if (watch->reader != nullptr)
        watch->reader->setEnabled((events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) != 0);
    if (watch->writer != nullptr)
        watch->writer->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch* NewWatch(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    // Both notifiers are made whatever was asked for and start out enabled; UpdateWatch at the end
    // sets them right before the event loop can run.
    watch->reader = new QSocketNotifier(fd, QSocketNotifier::Read);
    watch->writer = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(watch->reader, &QSocketNotifier::activated, [watch] { Fire(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->writer, &QSocketNotifier::activated, [watch] { Fire(watch, AVAHI_WATCH_OUT); });
    UpdateWatch(watch, events);
    return watch;
}

AvahiWatchEvent WatchEvents(AvahiWatch* watch) {
    return watch->happened;
}

// May run inside the activated signal of one of these notifiers, when a callback frees its own
// watch. The notifiers are therefore deleted later, and disconnected first, so that no signal
// reaches the lambda holding the watch deleted here.
void FreeWatch(AvahiWatch* watch) {
    for (QSocketNotifier* notifier : {watch->reader, watch->writer}) {
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
    }
    delete watch;
}

// Sets or moves the deadline; a null time disarms the timeout but keeps it for a later update.
void ArmTimeout(AvahiTimeout* timeout, const struct timeval* when) {
    if (when == nullptr) {
        timeout->timer->stop();
        return;
    }
    // avahi_age tells how long ago a time was, so it is negative for a time to come and the sign
    // is turned round.
    const AvahiUsec left = -avahi_age(when); // microseconds until the deadline
    // Rounded up to whole milliseconds, so the timer is not set short of the deadline: 1500
    // microseconds give 2 ms, and 1 gives 1 ms. A deadline already past fires at the next turn of
    // the loop.
    timeout->timer->start(left <= 0 ? 0 : int((left + 999) / 1000));
}

AvahiTimeout* NewTimeout(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer;
    // Avahi's timeouts fire once; it arms them again through UpdateTimeout when it wants more.
    timeout->timer->setSingleShot(true);
    QObject::connect(timeout->timer, &QTimer::timeout,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    ArmTimeout(timeout, when);
    return timeout;
}

void UpdateTimeout(AvahiTimeout* timeout, const struct timeval* when) {
    ArmTimeout(timeout, when);
}

// As with a watch, the callback may free its own timeout while the timer is still emitting, so the
// timer is deleted later and the structure at once.
void FreeTimeout(AvahiTimeout* timeout) {
    timeout->timer->stop();
    timeout->timer->disconnect();
    timeout->timer->deleteLater();
    delete timeout;
}

// The entries stand in the order of AvahiPoll's members, after a null userdata. The client keeps
// the pointer, so the table has to last as long as the program.
const AvahiPoll kMainLoopPoll = {nullptr,   NewWatch,   UpdateWatch,   WatchEvents,
                                 FreeWatch, NewTimeout, UpdateTimeout, FreeTimeout};

// --- The one client ------------------------------------------------------------------

AvahiClient* gClient = nullptr;
// The text of the latest failure. A later success does not clear it.
std::string gLastError;

// Every browser reports the services it found as gone (defined below).
void ForgetEveryService();

// Acts on the loss of the client alone; other states pass without effect. Avahi may call this from
// within avahi_client_new, before gClient is set, so don't use gClient here.
void ClientChanged(AvahiClient*, AvahiClientState state, void*) {
    if (state == AVAHI_CLIENT_FAILURE) {
        gLastError = "The mDNS daemon went away";
        // Nothing it announced can be reached through it any more, and no
        // removal will come from it.
        ForgetEveryService();
    }
}

// The client, made at the first use; nil (and the reason kept) without a
// daemon to talk to. A client that lost its daemon is kept: the browsers it
// made belong to it and end with it.
AvahiClient* Client(CFStreamError* error) {
    if (gClient == nullptr) {
        // The notifiers and timers behind the poll table need a running Qt application. The
        // failure is not remembered: gClient stays null, so the next call tries again.
        if (QCoreApplication::instance() == nullptr) {
            gLastError = "No event loop to run on";
        } else {
            int code = 0;
            gClient = avahi_client_new(&kMainLoopPoll, AvahiClientFlags(0), ClientChanged, nullptr, &code);
            if (gClient == nullptr)
                gLastError = avahi_strerror(code);
        }
    }
    // Callers get one general code whatever went wrong; the particular reason is in gLastError.
    if (gClient == nullptr && error != nullptr)
        *error = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorNotFound};
    return gClient;
}

// DNS service discovery's names end in "."; Avahi's do not.
std::string AvahiName(CFStringRef name) {
    std::string text = name != nullptr ? StringToUTF8(name) : std::string();
    // Takes off one final dot: "_http._tcp." becomes "_http._tcp". Null gives an empty name.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// The way back from AvahiName: adds the dot unless there is one, so null and "" both give ".". The
// caller releases the result, which is null when the text is not valid UTF-8.
CFStringRef DottedName(const char* name) {
    std::string text = name != nullptr ? name : "";
    if (text.empty() || text.back() != '.')
        text += '.';
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// The two ids must differ, because they are how a CFTypeRef's type is told.
constexpr CFTypeID kNetServiceBrowserTypeID = 0x140;
constexpr CFTypeID kNetServiceTypeID = 0x141;

// Holds the program's info pointer for a callback. It takes over the pointer and the release
// function, so the context structure itself need not outlive the call that passes it.
struct ClientInfo {
    void* info = nullptr;
    void (*release)(const void*) = nullptr;
    void Set(CFNetServiceClientContext* context) {
        Clear();
        if (context == nullptr)
            return;
        // Without a retain function the pointer is kept as given. Where a release function exists
        // it is still called in Clear.
        info = context->retain != nullptr ? const_cast<void*>(context->retain(context->info)) : context->info;
        release = context->release;
    }
    void Clear() {
        if (release != nullptr && info != nullptr)
            release(info);
        info = nullptr;
        release = nullptr;
    }
};

} // namespace

// --- Services ----------------------------------------------------------------------------

struct __CFNetService final : CFObject {
    __CFNetService() : CFObject(kNetServiceTypeID) {}
    // The resolver goes first, since it holds this object as its userdata and could otherwise call
    // back into a service half taken down.
    ~__CFNetService() override {
        Stop();
        client.Clear();
        for (CFTypeRef cf : {CFTypeRef(domain), CFTypeRef(type), CFTypeRef(name), CFTypeRef(targetHost),
                             CFTypeRef(addressing), CFTypeRef(txt)})
            if (cf != nullptr)
                CFRelease(cf);
    }
    std::string Describe() const override { return "<CFNetService " + StringToUTF8(name) + ">"; }

    // Ends a resolution in progress without touching a stored result; calling it again does no
    // harm. The deadline is deleted later because this may run inside its own timeout signal.
    void Stop() {
        if (resolver != nullptr)
            avahi_service_resolver_free(resolver);
        resolver = nullptr;
        if (deadline != nullptr)
            deadline->deleteLater();
        deadline = nullptr;
    }
    // Ends the resolution with a result, success or failure. Stopping first means that no second
    // answer can follow, and that the callback is free to start a new resolution.
    void Report(CFStreamError error) {
        Stop();
        pending = true;
        result = error;
        Deliver();
    }
    // The one answer of a resolution, while scheduled and after the call
    // that started it.
    void Deliver() {
        // Nothing is lost by returning here: pending stays set, and scheduling the service later
        // comes back to this.
        if (!pending || !scheduled || callback == nullptr)
            return;
        // Keeps the service alive until the timer has run, even if the program releases it in the
        // meantime; the lambda gives the reference back after the callback.
        CFRetain(this);
        QTimer::singleShot(0, [this] {
            // Checked again because the program may have cancelled, unscheduled or removed the
            // callback since the timer was set. When two timers are waiting, the first clears
            // pending and the second does nothing.
            if (pending && scheduled && callback != nullptr) {
                pending = false;
                // Both the flag and the result are settled before the call, since the callback may
                // start another resolution on this service.
                CFStreamError error = result;
                callback(this, &error, client.info);
            }
            CFRelease(this);
        });
    }

    CFStringRef domain = nullptr, type = nullptr, name = nullptr;
    // As given at creation until a resolution fills in the real one; services found by a browser
    // start at -1.
    SInt32 port = 0;
    CFNetServiceClientCallBack callback = nullptr;
    ClientInfo client;
    bool scheduled = false;
    // Not null while a resolution is running, which is what refuses a second one.
    AvahiServiceResolver* resolver = nullptr;
    // Set once the search has been widened from IPv4 to either family, so that this happens once
    // per resolution.
    bool triedAnyFamily = false;
    QTimer* deadline = nullptr;
    // A result is stored in the next field and has not yet been given to the callback.
    bool pending = false;
    CFStreamError result{};
    // This and the two fields after it stay null until a resolution succeeds, and the next success
    // replaces them.
    CFStringRef targetHost = nullptr;
    CFMutableArrayRef addressing = nullptr;
    CFDataRef txt = nullptr;
};

namespace {

// Packs an address and port as a sockaddr for the addressing array; whatever is not IPv4 is
// treated as IPv6. The caller releases the data.
CFDataRef SocketAddressData(const AvahiAddress* address, uint16_t port) {
    if (address->proto == AVAHI_PROTO_INET) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        // Avahi's addresses are already in network byte order and are copied as they are; the port
        // comes in host order and needs htons.
        in.sin_addr.s_addr = address->data.ipv4.address;
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&in), sizeof in);
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address->data.ipv6.address, sizeof in6.sin6_addr);
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&in6), sizeof in6);
}

// The text record of any size Avahi hands over: serialised into at most a
// DNS record's 65,535 bytes; strings past that are left out.
constexpr size_t kMaxTXTBytes = 65535;

void StartResolver(__CFNetService* service, AvahiProtocol addressFamily);

// Avahi's answer to StartResolver. A first failure widens the search and waits on; otherwise the
// results are stored in the service and Report ends the resolution, after which the callback is
// told from the event loop.
void Resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
              const char*, const char*, const char* host, const AvahiAddress* address, uint16_t port,
              AvahiStringList* text, AvahiLookupResultFlags, void* userdata) {
    auto* service = static_cast<__CFNetService*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND || host == nullptr || address == nullptr) {
        // No IPv4 address: the service may still have an IPv6 one.
        if (!service->triedAnyFamily) {
            service->triedAnyFamily = true;
            // Freed from within its own callback, which Avahi allows. The pointer is cleared so
            // that the test below shows whether the new resolver was made.
            avahi_service_resolver_free(service->resolver);
            service->resolver = nullptr;
            StartResolver(service, AVAHI_PROTO_UNSPEC);
            // The wider search is under way, and the deadline set at the start still runs and
            // covers both attempts.
            if (service->resolver != nullptr)
                return;
        }
        service->Report({kCFStreamErrorDomainNetServices, kCFNetServicesErrorNotFound});
        return;
    }
    // Replaces the results of an earlier resolution. Pointers the getters gave out before end here
    // unless the program retained them.
    SafeCFRelease(service->targetHost);
    SafeCFRelease(service->addressing);
    SafeCFRelease(service->txt);
    service->targetHost = DottedName(host);
    service->addressing = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Holds the one address of this answer; Report stops the resolver, so further addresses are
    // not collected.
    if (CFDataRef data = SocketAddressData(address, port); data != nullptr) {
        CFArrayAppendValue(service->addressing, data);
        CFRelease(data);
    }
    service->port = port;
    std::vector<UInt8> wire(kMaxTXTBytes);
    const size_t used = avahi_string_list_serialize(text, wire.data(), wire.size());
    // An empty record is sent as one empty string: no entries either way.
    service->txt = CFDataCreate(nullptr, wire.data(), CFIndex(used == 1 && wire[0] == 0 ? 0 : used));
    // The host name could not be turned into a string, and a success without a target host would
    // be of no use to the caller.
    if (service->targetHost == nullptr) {
        service->Report({kCFStreamErrorDomainNetServices, kCFNetServicesErrorNotFound});
        return;
    }
    // A domain and error of zero mean success.
    service->Report({0, 0});
}

// Has no result of its own: callers look at service->resolver, which must be null on entry and
// stays so without a client or when Avahi refuses.
void StartResolver(__CFNetService* service, AvahiProtocol addressFamily) {
    AvahiClient* client = Client(nullptr);
    if (client == nullptr)
        return;
    // The instance name goes over unchanged, because a dot at its end is part of the name. The
    // type and domain lose their final dot.
    const std::string name = StringToUTF8(service->name), type = AvahiName(service->type),
                      domain = AvahiName(service->domain);
    service->resolver =
        avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), type.c_str(),
                                   domain.c_str(), addressFamily, AvahiLookupFlags(0), Resolved, service);
}

} // namespace

CFTypeID CFNetServiceGetTypeID() {
    return kNetServiceTypeID;
}

// Makes a service from its three names without contacting the daemon. The strings are copied, so a
// mutable string changed later does not change the service.
CFNetServiceRef CFNetServiceCreate(CFAllocatorRef, CFStringRef domain, CFStringRef serviceType,
                                   CFStringRef name, SInt32 port) {
    if (domain == nullptr || serviceType == nullptr || name == nullptr)
        return nullptr;
    auto* service = new __CFNetService;
    service->domain = CFStringCreateCopy(nullptr, domain);
    service->type = CFStringCreateCopy(nullptr, serviceType);
    service->name = CFStringCreateCopy(nullptr, name);
    service->port = port;
    return service;
}

// The getters return what the service owns, without retaining it; a null service gives null.
CFStringRef CFNetServiceGetDomain(CFNetServiceRef service) {
    return service != nullptr ? service->domain : nullptr;
}
CFStringRef CFNetServiceGetType(CFNetServiceRef service) {
    return service != nullptr ? service->type : nullptr;
}
CFStringRef CFNetServiceGetName(CFNetServiceRef service) {
    return service != nullptr ? service->name : nullptr;
}

// Sets who gets the answer. A null callback also ends a resolution in progress and lets go of the
// context, so the info pointer is not used after that.
Boolean CFNetServiceSetClient(CFNetServiceRef service, CFNetServiceClientCallBack callback,
                              CFNetServiceClientContext* context) {
    if (service == nullptr)
        return false;
    service->callback = callback;
    if (callback == nullptr) {
        service->Stop();
        service->client.Clear();
    } else {
        service->client.Set(context);
    }
    return true;
}

// Opens the way for the callback and sends out a result that came in before.
void CFNetServiceScheduleOnMainLoop(CFNetServiceRef service) {
    if (service == nullptr)
        return;
    service->scheduled = true;
    service->Deliver();
}

// Holds the answer back without stopping the resolution: the result stays pending until the
// service is scheduled again.
void CFNetServiceUnscheduleFromMainLoop(CFNetServiceRef service) {
    if (service != nullptr)
        service->scheduled = false;
}

// Starts a resolution and returns; true says no more than that it is running. The outcome comes
// through the callback, once, as a success, a failure or a time-out. A timeout of zero or less
// sets no deadline.
Boolean CFNetServiceResolveWithTimeout(CFNetServiceRef service, CFTimeInterval timeout,
                                       CFStreamError* error) {
    if (service == nullptr || service->resolver != nullptr) {
        if (error != nullptr)
            *error = {kCFStreamErrorDomainNetServices,
                      service == nullptr ? kCFNetServicesErrorBadArgument : kCFNetServicesErrorInProgress};
        return false;
    }
    // Asked here first so that the caller's error is filled in, as StartResolver makes its own
    // request without one.
    if (Client(error) == nullptr)
        return false;
    // Drops an undelivered answer of an earlier resolution, which would otherwise be taken for the
    // answer to this one.
    service->pending = false;
    service->triedAnyFamily = false;
    // The port of the first IPv4 address is what callers look for: ask for
    // that family first.
    StartResolver(service, AVAHI_PROTO_INET);
    // The client exists, so the refusal is put down to the names it was given.
    if (service->resolver == nullptr) {
        if (error != nullptr)
            *error = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorBadArgument};
        return false;
    }
    // The seconds become milliseconds, so 2.5 gives 2500. When time runs out, Report frees the
    // resolver and stores the time-out as the answer.
    if (timeout > 0) {
        service->deadline = new QTimer;
        service->deadline->setSingleShot(true);
        QObject::connect(service->deadline, &QTimer::timeout, [service] {
            service->Report({kCFStreamErrorDomainNetServices, kCFNetServicesErrorTimeout});
        });
        service->deadline->start(int(timeout * 1000));
    }
    return true;
}

// Ends the resolution without an answer. Clearing pending matters too: a delivery already waiting
// in the event loop then finds nothing to hand over.
void CFNetServiceCancel(CFNetServiceRef service) {
    if (service == nullptr)
        return;
    service->Stop();
    service->pending = false;
}

// The results of the last successful resolution, owned by the service; null before the first.
CFStringRef CFNetServiceGetTargetHost(CFNetServiceRef service) {
    return service != nullptr ? service->targetHost : nullptr;
}
CFArrayRef CFNetServiceGetAddressing(CFNetServiceRef service) {
    return service != nullptr ? service->addressing : nullptr;
}
CFDataRef CFNetServiceGetTXTData(CFNetServiceRef service) {
    return service != nullptr ? service->txt : nullptr;
}

// Splits a text record, a run of strings with a length byte before each, into a dictionary of keys
// to data values. The caller releases it. A length that does not fit makes the whole record
// invalid and gives null, while an entry without a usable key is skipped.
CFDictionaryRef CFNetServiceCreateDictionaryWithTXTData(CFAllocatorRef, CFDataRef record) {
    if (record == nullptr)
        return nullptr;
    const UInt8* bytes = CFDataGetBytePtr(record);
    const size_t length = size_t(CFDataGetLength(record));
    CFMutableDictionaryRef entries = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    // For the bytes 3 "a=b" 1 "c", at goes 0, 4, 6 and the loop ends with two entries, b under a
    // and empty data under c.
    for (size_t at = 0; at < length;) {
        const size_t size = bytes[at];
        // The subtraction cannot wrap, since at is below length here.
        if (size > length - at - 1) { // a string running past the data: not a text record
            CFRelease(entries);
            return nullptr;
        }
        const char* text = reinterpret_cast<const char*>(bytes + at + 1);
        // Moves on before any of the skips below, which would otherwise read the same string
        // forever.
        at += 1 + size;
        const char* equals = static_cast<const char*>(std::memchr(text, '=', size));
        const size_t keyLength = equals != nullptr ? size_t(equals - text) : size;
        // Passes over empty strings and those starting with "=", which have no key.
        if (keyLength == 0)
            continue;
        CFStringRef key = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                                  CFIndex(keyLength), kCFStringEncodingUTF8, false);
        if (key == nullptr)
            continue;
        // What follows the "=": for "a=b" that is 3 - 1 - 1 = 1 byte. A key without "=" gets empty
        // data, the same as "c=" would.
        const size_t valueLength = equals != nullptr ? size - keyLength - 1 : 0;
        CFDataRef value =
            CFDataCreate(nullptr, equals != nullptr ? reinterpret_cast<const UInt8*>(equals + 1) : nullptr,
                         CFIndex(valueLength));
        // The first entry of a key counts and later ones are ignored.
        if (value != nullptr && !CFDictionaryContainsKey(entries, key))
            CFDictionarySetValue(entries, key, value);
        SafeCFRelease(value);
        CFRelease(key);
    }
    return entries;
}

// --- Browsers ------------------------------------------------------------------------------

struct __CFNetServiceBrowser final : CFObject {
    // Enters itself among the live browsers, so that the loss of the daemon can be reported to it.
    __CFNetServiceBrowser() : CFObject(kNetServiceBrowserTypeID) { Live().insert(this); }
    // Leaves the live set first, then frees Avahi's browsers, which hold this object as their
    // userdata, then the queued reports.
    ~__CFNetServiceBrowser() override {
        Live().erase(this);
        Stop();
        Drop();
        client.Clear();
    }
    // The browsers that exist now, as bare pointers without a reference; the constructor and
    // destructor keep the set true. Being a local static, it is ready at its first use.
    static std::set<__CFNetServiceBrowser*>& Live() {
        static std::set<__CFNetServiceBrowser*> live;
        return live;
    }
    std::string Describe() const override { return "<CFNetServiceBrowser>"; }

    // One callback to come. It owns a reference to its object, given back after the callback or by
    // Drop.
    struct Report {
        CFOptionFlags flags;
        CFTypeRef object; // retained
        CFStreamError error;
    };

    // Ends the searches and forgets the counts without announcing removals. Reports already queued
    // stay; callers that want them gone call Drop as well.
    void Stop() {
        if (domainBrowser != nullptr)
            avahi_domain_browser_free(domainBrowser);
        domainBrowser = nullptr;
        for (AvahiServiceBrowser* browser : serviceBrowsers)
            avahi_service_browser_free(browser);
        serviceBrowsers.clear();
        instances.clear();
    }
    void Drop() {
        for (Report& report : reports)
            SafeCFRelease(report.object);
        reports.clear();
    }
    // Queues a report and takes over the caller's reference to object in every case, so callers
    // don't release it, even when the browser is invalid and the report is thrown away.
    void Post(CFOptionFlags flags, CFTypeRef object, CFStreamError error = {0, 0}) {
        if (invalid) {
            SafeCFRelease(object);
            return;
        }
        reports.push_back({flags, object, error});
        Deliver();
    }
    // Reports go out from the event loop, in order, while scheduled.
    void Deliver() {
        // One timer at a time is enough: whatever is posted before it runs goes out in the same
        // round. Without scheduling the queue just grows.
        if (flushing || !scheduled || reports.empty())
            return;
        flushing = true;
        // Keeps the browser alive through its own callbacks, any of which may release it; the
        // lambda gives the reference back at its end.
        CFRetain(this);
        QTimer::singleShot(0, [this] {
            // Cleared before the loop, so a report posted from within a callback can set a new
            // timer. If this loop gets to the report first, that timer finds an empty queue.
            flushing = false;
            // Tested before each report, because a callback may unschedule, stop or invalidate the
            // browser.
            while (scheduled && !invalid && !reports.empty()) {
                Report report = reports.front();
                // Taken off the queue before the callback, which may empty the queue by stopping
                // the search; the local copy keeps its object until it is released below.
                reports.pop_front();
                CFOptionFlags flags = report.flags;
                // Decided at delivery, by what is waiting then: of three queued reports the first
                // two carry the flag and the last does not, so a program can hold off redrawing
                // until then.
                if (!reports.empty())
                    flags |= kCFNetServiceFlagMoreComing;
                CFStreamError error = report.error;
                if (callback != nullptr)
                    callback(this, flags, report.object, &error, client.info);
                SafeCFRelease(report.object);
            }
            CFRelease(this);
        });
    }

    CFNetServiceBrowserClientCallBack callback = nullptr;
    ClientInfo client;
    bool scheduled = false, invalid = false, flushing = false;
    AvahiDomainBrowser* domainBrowser = nullptr;
    // Avahi's form, without the final dot, as DomainFound compares it with the names Avahi sends.
    std::string defaultDomain;
    std::vector<AvahiServiceBrowser*> serviceBrowsers;
    // A service is reported once however many interfaces and families
    // announce it: the count of its instances.
    std::map<std::tuple<std::string, std::string, std::string>, int> instances;
    std::deque<Report> reports;
};

namespace {

// Turns Avahi's domain events into reports. A failure is posted as an error without an object;
// events that are neither an addition nor a removal are passed over.
void DomainFound(AvahiDomainBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                 const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* browser = static_cast<__CFNetServiceBrowser*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
        browser->Post(0, nullptr, {kCFStreamErrorDomainNetServices, kCFNetServicesErrorUnknown});
        return;
    }
    // The default domain was already reported when the search began, so it is left out here,
    // removals included.
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || domain == nullptr ||
        browser->defaultDomain == domain)
        return;
    if (CFStringRef name = DottedName(domain); name != nullptr)
        browser->Post(kCFNetServiceFlagIsDomain |
                          (event == AVAHI_BROWSER_REMOVE ? CFOptionFlags(kCFNetServiceFlagRemove) : 0),
                      name);
}

// A new service of Avahi's names; nil when one cannot be made.
CFNetServiceRef NewFoundService(const char* name, const char* type, const char* domain) {
    CFStringRef serviceDomain = DottedName(domain), serviceType = DottedName(type),
                serviceName = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    // The port is not known from browsing, so -1 stands until the service is resolved. The three
    // strings are released below because the service makes copies.
    CFNetServiceRef service = serviceDomain != nullptr && serviceType != nullptr && serviceName != nullptr
                                  ? CFNetServiceCreate(nullptr, serviceDomain, serviceType, serviceName, -1)
                                  : nullptr;
    SafeCFRelease(serviceDomain);
    SafeCFRelease(serviceType);
    SafeCFRelease(serviceName);
    return service;
}

// Avahi announces a service once per interface and family; this folds those events into one
// addition and one removal by counting them.
void ServiceFound(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                  const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                  void* userdata) {
    auto* browser = static_cast<__CFNetServiceBrowser*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
        browser->Post(0, nullptr, {kCFStreamErrorDomainNetServices, kCFNetServicesErrorUnknown});
        return;
    }
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || name == nullptr || type == nullptr ||
        domain == nullptr)
        return;
    const auto key = std::make_tuple(std::string(name), std::string(type), std::string(domain));
    // A name seen for the first time gets a count of 0 here.
    int& count = browser->instances[key];
    // The first NEW takes the count from 0 to 1 and is reported; a second makes it 2 and is not.
    // The first REMOVE brings it back to 1 in silence, and the next reaches 0 and is reported.
    if (event == AVAHI_BROWSER_NEW ? count++ != 0 : (count == 0 || --count != 0))
        return;
    // The count refers into the map, so it must not be used after this erase.
    if (count == 0)
        browser->instances.erase(key);
    if (CFNetServiceRef service = NewFoundService(name, type, domain))
        browser->Post(event == AVAHI_BROWSER_REMOVE ? CFOptionFlags(kCFNetServiceFlagRemove) : 0, service);
}

// Queues a removal for each service the browsers still count. Post does not call the program
// directly, so neither the live set nor the maps can change under these loops; the counts are
// cleared afterwards.
void ForgetEveryService() {
    for (__CFNetServiceBrowser* browser : __CFNetServiceBrowser::Live()) {
        for (const auto& [key, count] : browser->instances) {
            const auto& [name, type, domain] = key;
            if (CFNetServiceRef service = NewFoundService(name.c_str(), type.c_str(), domain.c_str()))
                browser->Post(kCFNetServiceFlagRemove, service);
        }
        browser->instances.clear();
    }
}

} // namespace

CFTypeID CFNetServiceBrowserGetTypeID() {
    return kNetServiceBrowserTypeID;
}

// A browser without a callback would have nobody to report to, so none is made.
CFNetServiceBrowserRef CFNetServiceBrowserCreate(CFAllocatorRef, CFNetServiceBrowserClientCallBack callback,
                                                 CFNetServiceClientContext* context) {
    if (callback == nullptr)
        return nullptr;
    auto* browser = new __CFNetServiceBrowser;
    browser->callback = callback;
    browser->client.Set(context);
    return browser;
}

// Starts delivery, beginning with anything queued before the browser was scheduled.
void CFNetServiceBrowserScheduleOnMainLoop(CFNetServiceBrowserRef browser) {
    if (browser == nullptr)
        return;
    browser->scheduled = true;
    browser->Deliver();
}

// Searches go on and their reports pile up in order until the browser is scheduled again.
void CFNetServiceBrowserUnscheduleFromMainLoop(CFNetServiceBrowserRef browser) {
    if (browser != nullptr)
        browser->scheduled = false;
}

// Looks for domains to browse or to register in. The daemon's own domain is queued right here as
// the default; others follow through DomainFound as they are found.
Boolean CFNetServiceBrowserSearchForDomains(CFNetServiceBrowserRef browser, Boolean registrationDomains,
                                            CFStreamError* error) {
    // A browser runs one domain search at a time; stop the search before starting another.
    if (browser == nullptr || browser->invalid || browser->domainBrowser != nullptr) {
        if (error != nullptr)
            *error = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorInProgress};
        return false;
    }
    AvahiClient* client = Client(error);
    if (client == nullptr)
        return false;
    browser->domainBrowser = avahi_domain_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
                                                      registrationDomains ? AVAHI_DOMAIN_BROWSER_REGISTER
                                                                          : AVAHI_DOMAIN_BROWSER_BROWSE,
                                                      AvahiLookupFlags(0), DomainFound, browser);
    if (browser->domainBrowser == nullptr) {
        gLastError = avahi_strerror(avahi_client_errno(client));
        if (error != nullptr)
            *error = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorNotFound};
        return false;
    }
    // The daemon's own domain ("local") is where it registers and browses;
    // its domain browser reports only others.
    const char* own = avahi_client_get_domain_name(client);
    browser->defaultDomain = own != nullptr ? own : "local";
    if (CFStringRef name = DottedName(browser->defaultDomain.c_str()); name != nullptr)
        browser->Post(kCFNetServiceFlagIsDomain | kCFNetServiceFlagIsDefault, name);
    return true;
}

// Adds a service search. Unlike domain searches, several may run on one browser, and they share
// its counts, so a service found by two of them is still reported once.
Boolean CFNetServiceBrowserSearchForServices(CFNetServiceBrowserRef browser, CFStringRef domain,
                                             CFStringRef serviceType, CFStreamError* error) {
    if (browser == nullptr || browser->invalid || domain == nullptr || serviceType == nullptr) {
        if (error != nullptr)
            *error = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorBadArgument};
        return false;
    }
    AvahiClient* client = Client(error);
    if (client == nullptr)
        return false;
    const std::string type = AvahiName(serviceType), where = AvahiName(domain);
    AvahiServiceBrowser* found =
        avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), where.c_str(),
                                  AvahiLookupFlags(0), ServiceFound, browser);
    if (found == nullptr) {
        gLastError = avahi_strerror(avahi_client_errno(client));
        if (error != nullptr)
            *error = {kCFStreamErrorDomainNetServices, kCFNetServicesErrorBadArgument};
        return false;
    }
    browser->serviceBrowsers.push_back(found);
    return true;
}

// Ends the searches and discards reports not yet delivered. The browser stays usable for a new
// search, and error is not touched.
void CFNetServiceBrowserStopSearch(CFNetServiceBrowserRef browser, CFStreamError*) {
    if (browser == nullptr)
        return;
    browser->Stop();
    browser->Drop();
}

// Stops like StopSearch, but for good: nothing resets the flag, so later searches are refused and
// later reports dropped. A delivery already set up ends without calling back.
void CFNetServiceBrowserInvalidate(CFNetServiceBrowserRef browser) {
    if (browser == nullptr)
        return;
    browser->invalid = true;
    browser->Stop();
    browser->Drop();
}

// The caller releases the string. Until something has failed it is empty.
CFStringRef CFNetServicesCopyLastErrorText() {
    return CFStringCreateWithCString(nullptr, gLastError.c_str(), kCFStringEncodingUTF8);
}
