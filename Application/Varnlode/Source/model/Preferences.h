// The preference store: the one way the program reads and writes user
// settings, kept in the application's preference domain.
//
// A key holds either a plain value (Boolean, number, text or array) for every
// server, or a per-host dictionary from host keys (scheme:host:user:path, see
// HostPrefKeys.h) to plain values, whose "DEFAULT" entry covers every server
// no other entry matches. A read names a host: "DEFAULT", "VARNLODE-DEFAULT"
// (the factory default whatever is stored) or a URL, whose best-scoring entry
// applies. Factory defaults come from the bundle's "PrefDefaults.plist"; the
// security settings are compiled in as well, so a missing or damaged file
// never turns certificate checks off.
//
// Writes reach the domain at once and its file a few seconds later, through
// a main-loop timer, so a crash loses at most those seconds; the program also
// synchronizes at quit.
//
// Callers run on the main OS thread (the main thread and the cooperative
// threads); no lock is taken and nothing is cached, so a write is seen by
// the next read.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

class MyCFMutableDictionary;

// What a read wants: text (kind 0) or an integer in [minimum, maximum].
struct PrefValueType {
    UInt8 kind;
    SInt64 minimum;
    SInt64 maximum;
};

extern const PrefValueType kPrefTextType;
extern const PrefValueType kPrefSInt64Type;
extern const PrefValueType kPrefUInt32Type;
extern const PrefValueType kPrefSInt32Type;
extern const PrefValueType kPrefBooleanType;

struct PrefValue {
    SInt64 value = 0;
    String2502 text;
    String255 host; // the entry that supplied the value, or "DEFAULT"
};

// Shared preference keys.
extern const CFStringRef kHostInfoPrefKey;                    // "HostInfo"
extern const CFStringRef kUploadPermissionsPrefKey;           // "UploadPermissions"
extern const CFStringRef kSidebarPlacesBookmarkPrefKey;       // "SidebarPlacesBookmark"
extern const CFStringRef kSidebarClosedBookmarkTitlesPrefKey; // "SidebarClosedBookmarkTitles"

// The host-key operations the main program installs (see HostPrefKeys.h).
using ValidateHostPrefKeyProc = Boolean (*)(const SafeString& key, const SafeString& hostKey);
using MakeHostPrefKeyProc = void (*)(const SafeString& key, SafeString& host);
using MatchHostPrefKeyProc = Boolean (*)(const SafeString& key, const SafeString& target,
                                         const SafeString& entry, UInt32& score);

// Stores the operations, loads the factory defaults over the compiled-in
// ones and runs the one-time migrations (ignore lists to line feeds, old key
// names copied to new ones). Writes a debug line naming the defaults file
// and the status; a failing read is answered and the migrations are skipped.
OSStatus InitPreferences(ValidateHostPrefKeyProc validate, MakeHostPrefKeyProc makeKey,
                         MatchHostPrefKeyProc match);
// Releases the factory defaults and the save timer (at quit).
void ReleasePrefDefaults();
// Writes the domain out: 0, or -4960 when that fails.
OSStatus SynchronizePreferences();
// Arms the save timer unless a save is already due; every write calls it,
// and so do modules that write the domain directly.
void SchedulePreferencesSave();
// Seconds between a change and its save.
constexpr double kPreferencesSaveDelay = 3.0;

Boolean ParsePrefValue(const SafeString& source, CFTypeRef value, const PrefValueType& type,
                       PrefValue& result);
// Always fills the result: value 0, empty text and host "DEFAULT" when no
// source has a value of the type.
void GetHostPref(const SafeString& host, const SafeString& key, const PrefValueType& type, PrefValue& result);
// Stores for exactly that host key (or "DEFAULT"); takes ownership of value.
void SetHostPref(const SafeString& host, const SafeString& key, CFTypeRef value);
// Stores into the entry that governs the host today; takes ownership.
void SetHostPrefValue(const SafeString& host, const SafeString& key, const PrefValueType& type,
                      CFTypeRef value);

SInt32 GetPrefInteger(const SafeString& host, const SafeString& key);
void SetPrefInteger(const SafeString& host, const SafeString& key, SInt32 value);
UInt32 GetPrefUInt32(const SafeString& host, const SafeString& key);
void SetPrefUInt32(const SafeString& host, const SafeString& key, UInt32 value);
Boolean GetPrefBoolean(const SafeString& host, const SafeString& key);
void SetPrefBoolean(const SafeString& host, const SafeString& key, Boolean value);
void GetPrefString(const SafeString& host, const SafeString& key, SafeString& text);
CFStringRef CopyPrefCFString(const SafeString& host, const SafeString& key);
void SetPrefString(const SafeString& host, const SafeString& key, const SafeString& text);
// The stored array, else the factory array, else nil; the caller releases it.
CFArrayRef GetPrefArray(const SafeString& key);

// Settings tables that live in memory from start-up to quit and are kept as
// one dictionary preference. A new table (the caller destroys it) holding a
// mutable copy of the key's stored dictionary; empty when the key holds none
// or a value of another type. Nil only when memory runs out.
MyCFMutableDictionary* LoadPrefTable(CFStringRef key);
// Stores an immutable copy of the table under the key and arms the save.
void StorePrefTable(CFStringRef key, MyCFMutableDictionary* table);

// Scripting access. A preference object is named "Key" or "Key:hostkey".
OSStatus GetExactHostPref(const SafeString& host, const SafeString& key, const PrefValueType& type,
                          PrefValue& result);
OSStatus GetFactoryPref(const SafeString& key, const PrefValueType& type, PrefValue& result);
Boolean IsValidHostPrefName(const SafeString& key, const SafeString& host);
// Type codes of a preference object's factory default.
enum : OSType { kPrefTypeBoolean = 'TypB', kPrefTypeNumber = 'TypN', kPrefTypeString = 'TypS' };
// Property codes: the type, the current value, the factory default.
enum : OSType { kPrefPropType = 'pTyp', kPrefPropContents = 'pcnt', kPrefPropDefault = 'pDef' };
Boolean ResolvePrefProperty(const SafeString& name, SafeString& key, SafeString& host,
                            CFTypeRef& defaultValue, OSType& typeCode);
Boolean PrefPropertyExists(const SafeString& name);
OSStatus GetPrefProperty(const SafeString& name, OSType property, AEDesc& result);
OSStatus SetPrefProperty(const SafeString& name, OSType property, const AEDesc& data);

void ReplaceCRWithLF(SafeString& text);
void ReplaceLFWithCR(SafeString& text);
// Two debug lines: message 60 naming the key, then the entry's name.
void LogBadPrefValue(const SafeString& key, const SafeString& source);
