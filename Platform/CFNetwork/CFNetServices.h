// CFNetServices: browsing for announced network services (DNS service
// discovery) and resolving one into its host, addresses and text record, on
// the desktop's mDNS daemon (Avahi) through its client library.
//
// There are no run loops here: every object reports on the main event loop,
// from the moment it is scheduled (ScheduleOnMainLoop) until it is
// unscheduled, invalidated or released; a report never arrives inside the
// call that started the work. Nothing runs on a thread of its own.
//
// Names follow DNS service discovery: a domain and a service type end in a
// "." ("local.", "_ssh._tcp."). A service found on several interfaces or
// over IPv4 and IPv6 is reported once, and removed when its last instance
// goes. Objects are CF objects, released with CFRelease.
//
// Without an mDNS daemon (or without the system bus) searching and resolving
// fail at once with an error in kCFStreamErrorDomainNetServices whose code
// is kCFNetServicesErrorNotFound, and the daemon's own reason is in
// CFNetServicesLastErrorText. When the daemon goes away, every browser
// reports each service it had found as removed: none of them can be reached
// through it any more, and the daemon will announce no removal.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CoreFoundation.h"

using CFNetServiceBrowserRef = struct __CFNetServiceBrowser*;
using CFNetServiceRef = struct __CFNetService*;

struct CFStreamError {
    CFIndex domain;
    SInt32 error;
};

enum : CFIndex { kCFStreamErrorDomainNetServices = 10 };
enum : SInt32 {
    kCFNetServicesErrorUnknown = -72000,
    kCFNetServicesErrorCollision = -72001,
    kCFNetServicesErrorNotFound = -72002,
    kCFNetServicesErrorInProgress = -72003,
    kCFNetServicesErrorBadArgument = -72004,
    kCFNetServicesErrorCancel = -72005,
    kCFNetServicesErrorInvalid = -72006,
    kCFNetServicesErrorTimeout = -72007,
};

// Flags of a browser's report.
enum : CFOptionFlags {
    kCFNetServiceFlagMoreComing = 1,
    kCFNetServiceFlagIsDomain = 2,
    kCFNetServiceFlagIsDefault = 4,
    kCFNetServiceFlagIsRegistrationDomain = 4,
    kCFNetServiceFlagRemove = 8,
};

struct CFNetServiceClientContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// domainOrService is a CFString (a domain) or a CFNetServiceRef; the callee
// retains it to keep it.
using CFNetServiceBrowserClientCallBack = void (*)(CFNetServiceBrowserRef browser, CFOptionFlags flags,
                                                   CFTypeRef domainOrService, CFStreamError* error,
                                                   void* info);
using CFNetServiceClientCallBack = void (*)(CFNetServiceRef service, CFStreamError* error, void* info);

CFTypeID CFNetServiceBrowserGetTypeID();
CFNetServiceBrowserRef CFNetServiceBrowserCreate(CFAllocatorRef allocator,
                                                 CFNetServiceBrowserClientCallBack clientCB,
                                                 CFNetServiceClientContext* clientContext);
void CFNetServiceBrowserScheduleOnMainLoop(CFNetServiceBrowserRef browser);
void CFNetServiceBrowserUnscheduleFromMainLoop(CFNetServiceBrowserRef browser);
// Domains where services are registered (registrationDomains true) or
// browsed: the daemon's own domain, reported as the default, and any other
// the daemon finds. False (and the error) when the search cannot start.
Boolean CFNetServiceBrowserSearchForDomains(CFNetServiceBrowserRef browser, Boolean registrationDomains,
                                            CFStreamError* error);
Boolean CFNetServiceBrowserSearchForServices(CFNetServiceBrowserRef browser, CFStringRef domain,
                                             CFStringRef serviceType, CFStreamError* error);
void CFNetServiceBrowserStopSearch(CFNetServiceBrowserRef browser, CFStreamError* error);
// Stops everything and reports nothing more.
void CFNetServiceBrowserInvalidate(CFNetServiceBrowserRef browser);

CFTypeID CFNetServiceGetTypeID();
CFNetServiceRef CFNetServiceCreate(CFAllocatorRef allocator, CFStringRef domain, CFStringRef serviceType,
                                   CFStringRef name, SInt32 port);
CFStringRef CFNetServiceGetDomain(CFNetServiceRef service);
CFStringRef CFNetServiceGetType(CFNetServiceRef service);
CFStringRef CFNetServiceGetName(CFNetServiceRef service);
// A nil callback clears the client. False when the service is released.
Boolean CFNetServiceSetClient(CFNetServiceRef service, CFNetServiceClientCallBack clientCB,
                              CFNetServiceClientContext* clientContext);
void CFNetServiceScheduleOnMainLoop(CFNetServiceRef service);
void CFNetServiceUnscheduleFromMainLoop(CFNetServiceRef service);
// Resolves the service; the client hears once, with error 0 when the host,
// addresses and text record are known, else with the error. A time-out of 0
// or less waits without limit.
Boolean CFNetServiceResolveWithTimeout(CFNetServiceRef service, CFTimeInterval timeout, CFStreamError* error);
void CFNetServiceCancel(CFNetServiceRef service);
// After resolution: the target host ("name.local."), the addresses as
// CFData of struct sockaddr (sockaddr_in or sockaddr_in6, the port in
// network byte order), and the text record in DNS wire form (strings of at
// most 255 bytes, each after its length byte; at most 65,535 bytes in all).
// Nil before.
CFStringRef CFNetServiceGetTargetHost(CFNetServiceRef service);
CFArrayRef CFNetServiceGetAddressing(CFNetServiceRef service);
CFDataRef CFNetServiceGetTXTData(CFNetServiceRef service);
// The key=value strings of a text record in wire form: key (CFString) to
// value (CFData, empty for a key without "="); the first of a repeated key
// counts. Nil when the data is not a text record.
CFDictionaryRef CFNetServiceCreateDictionaryWithTXTData(CFAllocatorRef allocator, CFDataRef txtRecord);

// The daemon's own words for the last failure to reach it ("Daemon not
// running"), empty when none; for transcripts.
CFStringRef CFNetServicesCopyLastErrorText();
