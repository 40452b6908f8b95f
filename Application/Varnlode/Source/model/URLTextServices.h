// Text services around the URL grammar: completing what a user typed into a
// coded URL string, recognising schemes in raw text, rewriting one part of a
// URL, the names a URL is shown under, file URLs and local items, URL records
// of Apple Events, and the protocol an action event asks for.
//
// Each is a function of its arguments and of the loaded string tables. Scheme
// tests ignore ASCII case. A local item's display name is its file name.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFString.h"
#include "core/ItemReferences.h"
#include "model/URLStrings.h"

// Files of these types hold a URL.
enum : OSType { kURLFileType = 'AURL', kURLQueueFileType = 'AQUE' };

// Status codes of ReadEventProtocol.
enum : OSStatus {
    kEventURLProtocolNotSupportedErr = -900049, // the URL names no protocol the request supports
    kEventProtocolNotSupportedErr = -900050,    // 'ArPR' or 'ArSF' names one it does not support
    kEventProtocolMismatchErr = -900051,        // 'ArPR' or 'ArSF' and the URL disagree
};

// Keywords of the action events and of URL records.
enum : AEKeyword {
    keyActionProtocol = 'ArPR',
    keyActionSFTP = 'ArSF',
    keyActionURL = 'ArUR',
    keyURLRecordName = 'Name',
    keyURLRecordURL = 'URL ',
};

// --- Typed text --------------------------------------------------------------

// Completes and codes a typed text ("www.x.org" -> "hLI http://www.x.org");
// false when it named no scheme of a protocol and the default was used.
Boolean URLFromUserText(SafeString& text, ProtocolKind defaultProtocol);
Boolean URLFromTextDefaultingToFTP(SafeString& text);
// A path of this disk as typed: "/..." as it stands, "~" or "~/..." in the
// home folder, "~name/..." in that user's: its file URL, the path escaped as
// listings escape paths ("%" included: a typed path is the file system's
// own spelling). False, the text unchanged, for any other text and for a
// user nobody is, or a URL that would not fit.
Boolean LocalPathTextToFileURL(SafeString& text);
// A URL or path as its user reads it: the escapes of whole, visible UTF-8
// characters past ASCII, and of blanks inside the text, decoded; every other
// escape kept (a "%", "/", "#", "?" or ";" of a name, a control or a
// direction mark, bytes that are no UTF-8), so that ShownTextToURL gives
// the same URL back.
void MakeShownURLText(const SafeString& text, SafeString& shown);
// Text as shown (or typed) back into URL form: blanks, controls and bytes
// past ASCII escaped, everything else, escapes included, as it stands.
// False, the text unchanged, when it would not fit.
Boolean ShownTextToURL(SafeString& text);
// Whether a typed text is a usable URL (completing it when so).
Boolean ValidateTypedURL(SafeString& text);
// ValidateTypedURL, then the code removed.
Boolean CompleteBareHostURL(SafeString& text);

// --- Schemes -------------------------------------------------------------------

Boolean IsHTTPSURL(const SafeString& text);
Boolean IsHTTPURL(const SafeString& text); // http: or https:
Boolean IsFTPURL(const SafeString& text);
Boolean IsSFTPURL(const SafeString& text);
Boolean IsFTPOrSFTPURL(const SafeString& text);
Boolean IsWebDAVSURL(const SafeString& text);
Boolean IsWebDAVURL(const SafeString& text); // webdav: or webdavs:
Boolean IsS3URL(const SafeString& text);     // s3: or amazons3:
Boolean IsS3SURL(const SafeString& text);    // s3s: or amazons3s:
Boolean IsCloudFilesURL(const SafeString& text);
Boolean IsVFTPURL(const SafeString& text);
Boolean IsSCPURL(const SafeString& text);
Boolean IsFileURLText(const SafeString& text);
Boolean IsTransferURLText(const SafeString& text);
Boolean IsKnownURLText(const SafeString& text);

// The leading run of letters, digits and "+" when a ":" follows it.
String255 GetURLScheme(const SafeString& text);
ProtocolKind ProtocolFromURLScheme(const SafeString& text);
Boolean IsKnownSchemeName(const SafeString& name);
// Removes "scheme:" and, with the slashes flag, up to two "/" after it.
void RemoveURLScheme(SafeString& text, Boolean slashes);
Boolean IsHTTPURLByCode(const SafeString& url);
Boolean IsFileURLByCode(const SafeString& url);
Boolean IsURLFileType(OSType type);

// --- Rewriting (parse, then build again) ---------------------------------------

// In mode 1; empty when the text does not parse.
void CopyURLHidingPassword(const SafeString& url, SafeString& copy);
void CopyURLHidingPasswordWithoutCode(const SafeString& url, SafeString& copy);
// In mode 2 without the code: the form of event records and copied URLs.
void CopyPlainURL(const SafeString& url, SafeString& copy);
// The plain URL as the user reads it: an ftp, sftp or vftp address of an
// absolute path keeps its two slashes ("ftp://h//srv/x") unless the server
// is known to log this user in at "/", where the one-slash form names the
// same place ("ftp://h/srv/x"). For showing only: the URL itself is kept as
// it is, since without that knowledge one slash means the login folder.
void CopyDisplayURL(const SafeString& url, SafeString& copy);
Boolean ExtractURLPath(const SafeString& url, SafeString& path);
void GetURLPath(const SafeString& url, SafeString& path);
String255 GetURLHostText(const SafeString& url);
// The URL with the path in place of its own; false, the URL unchanged, when
// the URL is invalid or would not hold the path whole.
[[nodiscard]] Boolean SetURLPath(SafeString& url, const SafeString& path);
// The code's LD resolved to LI or DN.
void ResolveURLAction(SafeString& url);
void SetURLUserAndPassword(SafeString& url, const SafeString& user, const SafeString& password);
void SetURLPassword(SafeString& url, const SafeString& password);
// The path becomes JoinPath (path, name, tilde); an invalid text becomes empty.
void AppendURLPathComponent(SafeString& url, const SafeString& name, Boolean tilde);
// Rewrites the text as http(s)://[user:password@]host/path; true when it
// split and its path is printable ASCII without blanks.
Boolean NormalizeWebURLText(SafeString& text);

// --- Display names -------------------------------------------------------------

// A new string (the caller releases it), nil when the URL does not parse or
// gives no name.
CFStringRef CopyURLDisplayName(const SafeString& url);
CFStringRef CopyURLHost(const SafeString& url);
// The decoded last component of a URL or path, without a trailing "/", a
// permissions suffix or one leading ":". A name longer than the string
// holds is never cut (a cut name is another item's, or cut inside a
// character): the answer is false, or the name empty.
Boolean GetURLFileNameWhole(const SafeString& text, SafeString& name);
String255 GetURLFileName(const SafeString& text);
String255 GetURLDisplayNameWithDefault(const SafeString& url, const SafeString& defaultName);
String255 GetURLDisplayName(const SafeString& url);

// --- Local items -----------------------------------------------------------------

// The file URL of a local item (LI for a folder, DN otherwise, mode 1).
OSStatus FileURLFromFileSpec(const FileSpec& spec, SafeString& url);
// Decodes the escapes of a URL-form path and resolves it. A path that
// decodes to a NUL byte names no item (-43).
OSStatus EncodedPathToFSRef(const SafeString& path, FSRef& ref, Boolean& isFolder);
OSStatus EncodedPathToFileSpec(const SafeString& path, FileSpec& spec, Boolean& isFolder);
// -50 unless the text is a file URL.
OSStatus FileURLToFileSpec(const SafeString& url, FileSpec& spec, Boolean& isFolder);
// -50 when the text does not parse; else the status of resolving its path
// (0 when the local item exists).
OSStatus LocalItemStatusForURL(const SafeString& url, Boolean& isFolder);

// --- Apple Events ------------------------------------------------------------------

// A record with the text parameters 'Name' (the name, else the URL's display
// name) and 'URL ' (the plain URL). Nothing is left on failure.
OSStatus MakeURLRecordDesc(const SafeString& name, const SafeString& url, AERecord& record);
// Whether a request supports a protocol.
using ProtocolAcceptProc = Boolean (*)(ProtocolKind protocol);
// The protocol an action event asks for through 'ArPR', 'ArSF' and 'ArUR'.
OSStatus ReadEventProtocol(const AppleEvent& event, ProtocolKind defaultProtocol, ProtocolAcceptProc accept,
                           ProtocolKind& protocol);

// --- Host marker -----------------------------------------------------------------

// The host without a ";ssh" after its name (any case, before any port); true
// when there was one.
Boolean SplitSSHHostMarker(const SafeString& hostText, SafeString& host);
