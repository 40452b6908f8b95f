// Small services of the application that windows, panes and the preferences
// share: the texts that explain how a double click opens a folder under the
// current preferences, the modifier tests, date texts of listings, the
// desktop's settings panels, making the program the desktop's program for
// its URL schemes, the header line of a transcript session, removing a
// scheme-like prefix from a text, and the path of a program of the bundle.
//
// How the modifier keys choose where a folder opens is OpenBehaviour.h's
// OpenBehaviourFromModifiers, which the texts here describe. The anonymous
// login's password is the protocol engine's (GetAnonymousPassword).
//
// None keeps state; main thread or the program's cooperative threads.
#pragma once

#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <string>

// Five pairs of a gesture label ("double click:") and what it does under the
// preferences "OpenFoldersInANewWindow", "CommandOpensInANewTab" and
// "SelectFoldersAsCreated" of the host "DEFAULT" ("Opens a folder in a new
// tab."), each a new string localized through the main bundle (its English
// text the key), label first. The caller releases all ten.
void CopyOpenBehaviourHelpTexts(CFStringRef texts[10]);

// Command and Option both held; Option held without Command and Control.
Boolean IsCommandOption(UInt32 modifiers);
Boolean IsOptionOnly(UInt32 modifiers);
// The same on the event's key modifiers ('kmod'); false without them.
Boolean IsCommandOptionEvent(EventRef event);
Boolean IsOptionOnlyEvent(EventRef event);

// A listing date: the unknown date (the smallest normal double) gives the
// localized "unknown" (string 52 of table 128), any other time the full date
// and the short time of the current locale. A new string; the caller
// releases it. GetDateText gives the same as UTF-8 cut at 255 bytes.
CFStringRef CopyDateCFString(CFAbsoluteTime time);
void GetDateText(CFAbsoluteTime time, SafeString& text);

// The desktop has no preference panes of the system's: the folder of panes
// is looked for in the domain and not found, and the lookup's error is the
// answer. OpenPreferencePane tries the system, local and user domains in
// that order and answers the user domain's error when none has the pane.
OSStatus FindPreferencePane(SInt16 domain, const SafeString& fileName, FSRef& pane);
OSStatus OpenPreferencePane(const SafeString& fileName);

// The desktop entry of the program, under which the desktop knows it, and
// the name of its program.
inline constexpr const char* kVarnlodeDesktopEntryID = "varnlode";
inline constexpr const char* kVarnlodeProgramName = "Varnlode";
// Whether the desktop entry of the id (as the desktop's handler lookups
// answer it) runs this program: its own entry or one of its services, which
// are neither a web browser nor an editor of files.
Boolean DesktopEntryRunsVarnlode(CFStringRef entryID);
// The file of the desktop entry of the id; false when none is installed.
Boolean GetDesktopEntryFile(CFStringRef entryID, std::string& file);
// Makes the program the user's program for the schemes ftp, sftp, vftp, scp,
// webdav, webdavs, s3, gs and cf (not http and https); every scheme is
// tried, and the first failure is reported (ReportFailure,
// "SetVarnlodeAsDefaultHandler").
void SetVarnlodeAsDefaultHandler();

// "===== <long date> ===== <long time> =====" and a carriage return, for
// now, with formatters of no locale; -4960 and no text when one cannot be
// made. The caller releases the text.
OSStatus WriteTranscriptHeader(CFStringRef& header);

// When the text begins with the prefix (ASCII case ignored), the prefix goes,
// and a ":" right after it goes too, which alone answers true.
Boolean StripPrefixAndColon(SafeString& text, const SafeString& prefix);

// The path of the bundle's program of that name (beside the program's own
// executable, as the bundle's auxiliary executables are); empty when there
// is none.
std::string BundleProgramPath(CFStringRef name);
