// Per-host listing settings: what the program learns about a server while
// talking to it and must remember for the next connection (the character set
// of its FTP listings, whether its listing dates put the day first).
//
// One table from host key to settings dictionary lives in memory from
// start-up to quit and is kept in the preference "HostInfo". The host key is
// the server name in lower case, at most 255 characters; a lookup drops a
// trailing ";ssh" and then ":21", so the SFTP and standard-port FTP forms of
// one server find the same entry. Only plain host names (letters, digits,
// '-' and '.') are ever stored.
//
// A caller that changes a setting gets a copy with GetHostSettings, sets the
// key in it, publishes it with StoreHostSettings (which saves the whole table
// to the preference at once) and destroys the copy.
//
// Callers run on the main OS thread (the main thread and the cooperative
// threads); no lock is taken.
#pragma once

#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"
#include "toolkit/MyCFMutableDictionary.h"

// Keys of a settings dictionary.
extern const CFStringRef kHostSettingsHostKey;         // "Host": the name as first given (CFString)
extern const CFStringRef kHostSettingsAccessKey;       // "Access": last lookup or store (CFAbsoluteTime)
extern const CFStringRef kHostSettingsFTPCharsetKey;   // "FTPCharset": listing character set (CFString)
extern const CFStringRef kHostSettingsReverseDatesKey; // "ReverseDates": day before month (0 or 1)

// The character set SetHostCharsetToLatin1 records.
inline constexpr const char* kHostSettingsLatin1Charset = "ISO-8859-1";

// A new object (the caller destroys it) holding a copy of the server's
// settings, or new settings naming the host exactly as given. A lookup
// stamps "Access" on the table's entry and drops the keys no longer used
// ("DateOrder", "ListPattern"); a host that is no valid host name always
// gets new, unsaved settings. Nil only when memory runs out.
MyCFMutableDictionary* GetHostSettings(const SafeString& host);
// Stamps "Access", then puts the settings under their "Host" in lower case and
// saves the table; settings holding nothing beyond "Host" and "Access" remove
// the entry. A "Host" that is no plain host name (a port, ";ssh") changes
// nothing. The caller still owns the object.
void StoreHostSettings(MyCFMutableDictionary* settings);
// Records "ISO-8859-1" as the server's FTP listing character set, with a
// debug line.
void SetHostCharsetToLatin1(const SafeString& host);
// Writes a copy of the table to the preference "HostInfo" (saved to disk a
// few seconds later, and at quit).
void SaveHostSettings();
// Registers HostSettingsStartup and HostSettingsShutdown.
void RegisterHostSettingsStartup();

// The start-up registry's procedures, public for the tests. Start-up loads
// the table from the preference (a value that is no dictionary is ignored)
// and never fails; shutdown saves it and drops it.
OSStatus HostSettingsStartup(SInt32& moduleCode);
void HostSettingsShutdown();
