// Preferences of an application domain, kept as an XML property list per
// domain: "$XDG_CONFIG_HOME/Varnlode/<application id>.plist" (default
// ~/.config/Varnlode). The current application is the main bundle's
// identifier ("com.tamvoro.varnlode").
//
// Values are read from the file on first use. Changes are kept in memory and
// reach the file at CFPreferencesAppSynchronize, which merges them into what
// the file holds by then and writes the result atomically (a temporary file
// renamed over the old one) with mode 0600; a synchronize without changes
// reads the file again. A file that exists but holds no readable property
// list is never replaced by a write of only our changes: it is kept aside as
// "<name>.plist.corrupt" first (see CorruptFiles.h). Values are stored as
// immutable copies, so changing a mutable container after setting it changes
// nothing stored. The calls may be made from any thread.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFPropertyList.h"

extern const CFStringRef kCFPreferencesCurrentApplication;

// The retained value of the key, or NULL when there is none.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// Sets the key; a NULL value removes it. A value that is not a property list,
// or that the file could not carry (text with a control character, U+FFFE,
// U+FFFF or a lone surrogate; a date outside the years 1 to 9999), is ignored.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
// Writes pending changes (or rereads the file); false when the file cannot be
// read or written.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyHost;
extern const CFStringRef kCFPreferencesCurrentHost;
// A new array of the domain's keys, pending changes included; NULL when it
// has none. Only the current user's preferences exist here, one set for
// every host: another user gives NULL, and either host gives that set.
CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);
