// URL strings: the one place where URL text is split into parts and composed
// back. A URL string (capacity 2502) usually begins with a three-character
// kind code and a blank ("fLI ftp://h/pub/"), which name the protocol and the
// action; without a code only http and https texts are valid.
//
// Parts: protocol, action, host (255; with ":port" when the URL names a
// port; never decoded), path (2502, URL form), user and password (255,
// percent-decoded). ftp, sftp, vftp and scp paths are relative to the login
// folder ("ftp://h/pub" has the path "pub", "ftp://h//pub" the path "/pub");
// every other protocol's path begins with "/". A path ending in "/" names a
// folder; "-R" or a path ending in "/-R" asks for a recursive listing.
//
// Password forms when composing: mode 0 writes user:password@ (user@ for an
// empty password); mode 1 writes user:@ (the password is found in the
// keychain when needed: the form bookmarks keep); mode 2 writes user@ and
// also drops the permissions suffix. No user, no user information.
//
// Invalid text is reported only by Boolean results and empty outputs;
// overlong parts are cut at their capacities when split, but a URL is never
// composed from a cut part nor cut itself: one that does not fit is empty.
#pragma once

#include "model/ProtocolKinds.h"

enum : SInt32 {
    kFileNamesTable = 2300,          // names without extension that are files
    kNonFileExtensionsTable = 2301,  // extensions that are not files
    kWebFileExtensionsTable = 2302,  // web extensions that are files
    kS3PermissionNamesTable = 10101, // entries 2 to 5: the canned access names
};

enum : SInt32 { kURLPasswordMode = 0, kURLPlaceholderMode = 1, kURLNoPasswordMode = 2 };

// The grammar behind ParseURL, on a text with its scheme: splits user
// information, host (with its port) and path. With the file flag the host
// must be empty, "127.0.0.1" or "localhost" and no user may be given.
Boolean SplitURLText(const SafeString& text, SafeString& host, SafeString& path, SafeString& user,
                     SafeString& password, Boolean fileFlag);

Boolean ParseURL(const SafeString& url, ProtocolKind& protocol, ActionKind& action, SafeString& host,
                 SafeString& path, SafeString& user, SafeString& password);
Boolean IsValidURL(const SafeString& url);
// Composes the text with its kind code in front. A protocol outside 1..13,
// or a part or text that does not fit, gives the empty text, which never
// parses.
void BuildURL(SafeString& url, ProtocolKind protocol, ActionKind action, const SafeString& host,
              const SafeString& path, const SafeString& user, const SafeString& password, SInt32 mode);

// Whether the BuildURL of an ftp, sftp or vftp URL may write an absolute path
// with a single slash: the protocol engine found that this host and user log
// in at "/". The server-flag store answers it; until a store is installed no
// such fact is known and paths keep their double slash.
using LoginFolderIsRootProc = Boolean (*)(const SafeString& host, const SafeString& user);
void SetLoginFolderIsRootProc(LoginFolderIsRootProc proc);

// Kind-code prefix. With keepLD false an LD action is resolved to LI or DN
// from the URL's form.
void ParseURLCode(const SafeString& url, ProtocolKind& protocol, ActionKind& action, Boolean keepLD);
ProtocolKind URLCodeProtocol(const SafeString& url);
ActionKind URLCodeAction(const SafeString& url);
// Puts the code and a blank in front; drops the permissions suffix unless
// the action is SP. A text without room for the code becomes empty.
void PrefixURLCode(SafeString& url, ProtocolKind protocol, ActionKind action);
// Deletes the code and its blank (the first four characters); a text without
// a code (a URL composed without an action) is left alone.
void StripURLCode(SafeString& url);
String2502 CopyWithoutURLCode(const SafeString& url);
void TakeURLCode(SafeString& url, ProtocolKind& protocol, ActionKind& action);
void SetURLCode(SafeString& url, ProtocolKind protocol, ActionKind action);
void SetURLCodeAction(SafeString& url, ActionKind action);
// Passes a stored code through the translation table.
void TranslateURLCodePrefix(SafeString& url);

// The mode of a valid ";setpermissions=" suffix at the end of the text: three
// octal digits (four with a leading "0" that is dropped) or one of the four
// permission names.
Boolean GetURLSetPermissions(const SafeString& text, SafeString& mode);
void SetURLSetPermissions(SafeString& text, const SafeString& mode);
void RemoveSetPermissionsSuffix(SafeString& text);

// The text holds ":@" and its password is empty.
Boolean URLHasPasswordPlaceholder(const SafeString& url);
// Rebuilt in mode 1 when it parses and has a password.
void HidePasswordInURL(SafeString& url);
// Same protocol, host (case ignored), path (one trailing "/" ignored) and user.
Boolean EqualURLs(const SafeString& a, const SafeString& b);
// a names b or an item below it (the path of b is a whole-component prefix
// of a's).
Boolean URLWithin(const SafeString& a, const SafeString& b);
// The folder holding an item URL, coded LI.
Boolean GetParentFolderURL(const SafeString& url, SafeString& parent);

Boolean HasRecursiveListFlag(const SafeString& path);
Boolean StripRecursiveListFlag(SafeString& path, Boolean keepSlash);
// Whether the last component names a file: by its extension (web: table
// 2302 lists it; else: table 2301 does not), or without one by table 2300 or
// a leading "00". "." and ".." are never files.
Boolean URLPathLooksLikeFile(const SafeString& text, Boolean web = false);
