// Bonjour browsing: the ssh servers that announce themselves on the local
// network ("_ssh._tcp." services) are listed in the Bonjour collection, one
// entry (a bookmark without URL: title, service type, domain) per announced
// service, in the order announced. Browsing runs on the main event loop from
// StartBonjourBrowsing to StopBonjourBrowsing.
//
// Opening an entry resolves the service at that moment and hands a vftp
// bookmark of its host, port and "path" text record to the open procedure
// that the browser windows install. What the network announces is checked
// before it becomes a URL: a host beginning with "-" or holding control bytes
// and a port of 0 open nothing, and the path is percent-encoded.
//
// Without an mDNS daemon the collection stays empty and the transcript says
// why; nothing else fails. A daemon that goes away takes its entries along.
#pragma once

#include "CFNetwork/CFNetServices.h"
#include "model/BookmarkRecord.h"

enum : OSStatus { kBonjourBrowsingUnavailableErr = -4960 };

// 0, or -4960 (and one transcript line) when browsing cannot start.
OSStatus StartBonjourBrowsing();
void StopBonjourBrowsing();
Boolean IsBonjourBrowsing();

// Opens the entry once its service is resolved (nothing happens for an entry
// without title, service type or domain, or when the service cannot be
// resolved). The options are handed on to the open procedure unchanged.
void ResolveBonjourService(CFDictionaryRef entry, UInt8 optionA, UInt8 optionB, UInt8 optionC, UInt32 value);

// Where a resolved server goes: the browser's bookmark editor. The bookmark
// is the caller's only for the call.
using BonjourOpenProc = void (*)(BookmarkRecord bookmark, UInt32 flags, UInt32 flagMask, UInt8 optionA,
                                 UInt8 optionB, UInt8 optionC, UInt32 value);
void SetBonjourOpenProc(BonjourOpenProc proc);

// The service's host: the target host, with ":" and the port of its first
// IPv4 address unless that is the default port (none: the default). -43 for
// a service not resolved, a host that could be taken for an option or holds
// control bytes, or a port of 0.
OSStatus CopyServiceHostText(CFNetServiceRef service, SInt32 defaultPort, CFStringRef& host);
OSStatus GetServiceHostText(CFNetServiceRef service, SInt32 defaultPort, SafeString& host);
// The "path" text record as a URL path (percent-encoded); empty without one
// or when it is not UTF-8. Always 0.
OSStatus CopyServicePathText(CFNetServiceRef service, CFStringRef& path);
OSStatus GetServicePathText(CFNetServiceRef service, SafeString& path);

// The start-up pair: reports -108 and only clears the state; quitting stops
// browsing.
OSStatus BonjourStartup(SInt32& moduleCode);
void BonjourShutdown();
void RegisterBonjourStartup();

// The browsers' reports, public for the tests.
void AddBonjourService(CFNetServiceRef service);
void RemoveBonjourService(CFNetServiceRef service);
