// The action events: every remote operation is an Apple Event of class
// 'Varn' whose id names the operation, sent by the program to itself or by
// another program. This module holds the contract both sides share: the
// ids and their action kinds, the parameter keywords, and the reading side's
// rules that every reader of an item applies the same way (the protocol an
// event asks for, its URL put together from 'ArUR' and the separate parts,
// the existing-item modes of 'ArOv', and the checks that fail an item before
// any server is reached).
//
// The kind, not the id, is what the receiving side works with: the handler
// of every id is installed with the kind as its reference constant.
// Plain kinds are 0 to 31, their web forms 1001 to 1031; 3001 is the
// open-URL item of 'GURL', 3002 the object copy, 3003 to 3005 Automator.
//
// Text parameters travel as 'utf8' text; file parameters are read as a file
// URL, an 'fsrf', an 'fss ' or a "file://" text (GetFileParam).
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "core/ItemReferences.h"
#include "model/ProtocolKinds.h"
#include "model/URLTextServices.h"

enum : AEEventClass { kActionEventClass = 'Varn' };

// Keywords beyond the addressing set of URLTextServices.h ('ArPR', 'ArSF',
// 'ArUR').
enum : AEKeyword {
    keyActionHost = 'FTPh', // host, with ":port" when not the default
    keyActionPath = 'FTPc', // path on the server (the command text of 'SCmd')
    keyActionUser = 'ArGU',
    keyActionPassword = 'ArGp',
    keyActionBinary = 'ArGB',       // transfer mode: true binary, false text
    keyActionOverwrite = 'ArOv',    // existing-item modes
    keyActionDryRun = 'ArDR',       // mirrors: report only
    keyActionDisplay = 'ArFW',      // 'List': show the listing
    keyActionParse = 'ArPr',        // 'List': parse the listing into items
    keyActionEditor = 'ArGE',       // bundle identifier of the receiving application
    keyActionDeleteSource = 'ArDS', // 'Stor': remove the source when done
    keyActionRecursive = 'ArRc',    // the remote item is a folder
    keyActionNewName = 'NewN',
    keyActionMoveInto = 'Into', // 'Frnm': the folder the item moves into
    keyActionPermissions = 'Perm',
    keyActionLocation = 'Loca',  // region of a new S3 bucket
    keyActionCommandID = 'Iden', // plug-in command
    keyActionCommandParameters = 'Prms',
    keyActionPlugin = 'Plgn',        // plug-in command: the file system path of its plug-in
    keyActionWatchedFolder = 'Bfol', // auto-upload
    keyActionCopySource = 'Sour',
    keyActionCopyDestination = 'Dest',
    keyActionDestination = 'dest', // Automator and 'GURL'
    keyActionReplaceExisting = 'alrp',
    keyActionAttachment = 'Atch', // 'GURL': a local file to upload
    // 'GURL': true when the folder 'dest' names a file in was made for this
    // request alone (the command-line tool's staging folder): it goes when
    // the request is dropped because its sender went away.
    keyActionOwnFolder = 'Ownf',
};

struct ActionEventEntry {
    AEEventID id;
    ActionKind kind;
};
// The 29 action events in the order their handlers are installed.
inline constexpr SInt32 kActionEventCount = 29;
extern const ActionEventEntry kActionEvents[kActionEventCount];
// The kind of an action event id; -1 for any other id.
ActionKind ActionKindOfEvent(AEEventID id);

// The local file-command events, handled by the scripting-command queue.
inline constexpr SInt32 kFileCommandEventCount = 9;
extern const ActionEventEntry kFileCommandEvents[kFileCommandEventCount];

// Kinds that stand alone.
enum : ActionKind {
    kOpenURLActionKind = 3001,
    kCopyObjectActionKind = 3002,
    kAutomatorListActionKind = 3003,
    kAutomatorDownloadActionKind = 3004,
    kAutomatorUploadActionKind = 3005,
};

// Handler identifiers: what is done with an item's result afterwards.
inline constexpr const char* kHandlerNoExpander = "com.tamvoro.varnlode.noexpander";
inline constexpr const char* kHandlerDefault = "com.tamvoro.varnlode.default";
inline constexpr const char* kHandlerDisplay = "com.tamvoro.varnlode.display";
inline constexpr const char* kHandlerParse = "com.tamvoro.varnlode.parse";

enum : OSStatus {
    kActionWrongProtocolErr = -206, // 'SCmd' for another protocol than ftp
    kActionBadURLErr = -900027,
};

// The protocol an event asks for through 'ArPR', 'ArSF' and 'ArUR': plain
// events default to ftp and accept 1 to 9, web events default to http and
// accept http and https (a plain event's http URL becomes webdav).
OSStatus ResolveActionProtocol(const AppleEvent& event, Boolean web, ProtocolKind& protocol);

// The URL's parts: from 'ArUR' first (given the code of the protocol and
// kind; a plain event's 'ArUR' only when its scheme is one the URL model
// knows; all empty when it does not parse), then 'FTPc', 'FTPh', 'ArGU' and
// 'ArGp' replace what each gives. A web event's empty path becomes "/".
// -900027 for a text longer than its part: it is never cut.
OSStatus ReadActionURLParts(const AppleEvent& event, ProtocolKind protocol, ActionKind baseKind, Boolean web,
                            SafeString& host, SafeString& path, SafeString& user, SafeString& password);
// The item's URL from the parts, password kept; -900027 when it does not
// fit whole or does not parse again.
OSStatus ComposeActionURL(ProtocolKind protocol, ActionKind baseKind, const SafeString& host,
                          const SafeString& path, const SafeString& user, const SafeString& password,
                          SafeString& url);

// 'ArRc'; absent: true exactly when the path is empty or ends with "/".
Boolean ReadRecursiveFlag(const AppleEvent& event, const SafeString& path);
// 'ArGB': 2 when true, 1 when false; absent: 0, and then the current
// transfer mode for downloads and uploads (every web kind), and for
// edit-with binary when the host's "EditWithBinary" is on.
SInt32 ReadTransferModeParameter(const AppleEvent& event, ActionKind baseKind, Boolean web,
                                 const SafeString& url);
// 'ArDR' true, else the host preference "MirrorDryRun" of the URL.
Boolean ReadDryRunParameter(const AppleEvent& event, const SafeString& url);

// 'ArOv' as a long (1001 to 1004) or an enumerator ('FoAk', 'FoOv', 'FoRe',
// 'FoMe', 'FoAb'): true with the two modes (1 ask, 2 overwrite, 3 resume or
// merge, 4 skip) set; false, the modes untouched, for an absent, unreadable
// or unknown value.
Boolean ReadOverwriteModes(const AppleEvent& event, SInt32& fileMode, SInt32& folderMode);

// -1715 for an empty host, or an empty path for the kinds that name one item
// (5, 8 to 11, 14, 15); else 0.
OSStatus CheckActionAddress(ActionKind baseKind, const SafeString& host, const SafeString& path);
// 'NewN': missing gives the read's error when required; empty gives -1715
// when required; a name longer than the field holds gives -900027.
OSStatus ReadNewNameParameter(const AppleEvent& event, Boolean required, SafeString& name);
// 'SCmd' runs on ftp only: -206 otherwise.
OSStatus CheckServerCommandProtocol(ProtocolKind protocol);
// A raw command is one line: text holding CR, LF or NUL would reach the
// server as more than one command (or as one cut short), so it is refused
// with paramErr before anything is sent.
OSStatus CheckServerCommandText(const SafeString& command);
// 'SFPm': a valid 'Perm' becomes the URL's ";setpermissions=" suffix; else a
// suffix already in the URL is used; with neither, the error of the missing
// parameter, or -1700 for text not valid for the protocol.
OSStatus ApplyPermissionsParameter(const AppleEvent& event, ProtocolKind protocol, SafeString& url);
// 'Rmve' of one item: a trailing "/" comes off the URL's path.
void RemoveTrailingSlashFromURLPath(SafeString& url);
// 'Stor' to a folder path (ending in "/"): the local item's name,
// percent-encoded, joined to the path; -900027 when the URL then does not
// parse.
OSStatus AppendUploadName(SafeString& url, const FileSpec& localItem);
// 'Sour' or 'Dest' of 'Cobj': a URL of a remote file protocol (for 'Sour'
// also http and https), coded for a download (2) or an upload (5), password
// kept; -900027 otherwise, or the read's error when it is missing.
OSStatus ReadCopyEndpoint(const AppleEvent& event, AEKeyword keyword, SafeString& url);
