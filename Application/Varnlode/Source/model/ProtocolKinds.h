// The two small enumerations every place carries: the protocol a URL speaks
// (`ProtocolKind`, 0 to 13) and what is to be done with it (`ActionKind`,
// 0 to 31), their fixed text forms (scheme names, one-letter protocol codes,
// two-letter action codes and the three-character kind code made of both),
// the per-kind traits other modules look up, and the classification tests.
//
// Everything here is a pure function of constant tables (and of the loaded
// string tables for the lookups that name one), safe from any thread.
// Schemes compare ignoring ASCII case; kind and action codes compare exactly.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

using ProtocolKind = SInt32;
using ActionKind = SInt32;

enum : ProtocolKind {
    kProtocolNone = 0,
    kProtocolFTP = 1,
    kProtocolSFTP = 2,
    kProtocolVFTP = 3, // the remote-helper protocol over ssh
    kProtocolSCP = 4,
    kProtocolWebDAV = 5,
    kProtocolWebDAVS = 6,
    kProtocolS3 = 7,
    kProtocolCloudFiles = 8,
    kProtocolGoogleStorage = 9,
    kProtocolHTTP = 10,
    kProtocolHTTPS = 11,
    kProtocolFile = 12,
    kProtocolPlace = 13, // the program's own place URLs ("varnlode://bookmarks/")
    kProtocolKindCount = 14,
};

enum : ActionKind {
    kActionXX = 0, // no action
    kActionOT = 1, // open
    kActionDN = 2, // download
    kActionLI = 3, // list
    kActionLD = 4, // list or download, decided by the URL's form
    kActionUP = 5,
    kActionEX = 6,
    kActionCS = 7,
    kActionCF = 8,
    kActionCD = 9,
    kActionRF = 10,
    kActionRN = 11,
    kActionSC = 12,
    kActionSP = 13, // set permissions
    kActionEW = 14, // edit with an external editor
    kActionDP = 15,
    kActionPC = 16,
    kActionHD = 17,
    kActionMU = 18,
    kActionMB = 19,
    kActionMD = 20,
    kActionNU = 21,
    kActionNB = 22,
    kActionND = 23,
    kActionDU = 24,
    kActionDB = 25,
    kActionDD = 26,
    kActionNA = 27,
    kActionAU = 28,
    kActionDW = 29,
    kActionLK = 30,
    kActionTM = 31,
    kActionKindCount = 32,
};

// Bundle string tables the kinds read.
enum : SInt32 {
    kUpperCaseKindCodesTable = 463, // kind codes beginning with a capital -> kind codes
    kActionNamesTable = 465,        // display name of action k is entry k + 1
    kKindCodeTranslationsTable = 468,
};

// The kind whose scheme name equals the name (ASCII case ignored); "amazons3"
// reads as "s3" and "ssh" as "vftp". 0 when none does.
ProtocolKind ProtocolFromSchemeName(const SafeString& name);
// "none" for 0; the empty text outside 0..13.
String255 ProtocolSchemeName(ProtocolKind kind);
// The shared string object of a transfer scheme name ("ftp", "sftp", "vftp",
// "scp", "http", "https", "webdav", "webdavs", "s3", "gs", "cf"); nil for the
// other kinds. Not to be released.
CFStringRef ProtocolSchemeCFString(ProtocolKind kind);

// Position of the letter in "xfslcwvarkhgdq"; false (kind 0) for "x" and
// any other letter.
Boolean ProtocolFromCodeLetter(char letter, ProtocolKind& kind);
// Position of the two-letter code in the action table; false (action 0) for
// "XX" and any other text.
Boolean ActionFromCode(const SafeString& code, ActionKind& action);
// Splits a three-character kind code. A code beginning with a capital letter
// is first translated through table 463. On false both results are 0.
Boolean ParseKindCode(const SafeString& code, ProtocolKind& protocol, ActionKind& action);
// The protocol's letter and the action's code; the letter "x" and the code
// "XX" stand for kinds outside the tables.
String31 MakeKindCode(ProtocolKind protocol, ActionKind action);
// Replaces a stored kind code by its entry in table 468, if it has one.
void TranslateKindCode(SafeString& code);

// NU and DU give DU, ND and DD give DD, anything else DB.
ActionKind NetDiskSyncAction(ActionKind action);

// Traits of the kind table; 0 for kinds without an entry.
SInt32 DefaultPortForProtocol(ProtocolKind kind);
OSType KeychainProtocolType(ProtocolKind kind);
OSType ProtocolToEventEnum(ProtocolKind kind);
ProtocolKind ProtocolFromEventEnum(OSType value);

// Entry action + 1 of table 465.
String255 GetActionName(ActionKind action);

// Classification tests.
Boolean IsValidProtocol(ProtocolKind p);          // 1..12
Boolean IsHTTPProtocol(ProtocolKind p);           // http, https
Boolean IsHTTPBasedProtocol(ProtocolKind p);      // 5..11
Boolean IsFTPProtocol(ProtocolKind p);            // 1
Boolean IsSFTPProtocol(ProtocolKind p);           // 2
Boolean IsFTPOrSFTPProtocol(ProtocolKind p);      // 1..2
Boolean IsSFTPOrVFTPProtocol(ProtocolKind p);     // 2..3
Boolean IsSCPProtocol(ProtocolKind p);            // 4
Boolean IsRemoteFileProtocol(ProtocolKind p);     // 1..9
Boolean IsFileSystemProtocol(ProtocolKind p);     // 1..9, 12
Boolean IsFileProtocol(ProtocolKind p);           // 12
Boolean IsWebDAVProtocol(ProtocolKind p);         // 5..6
Boolean IsS3Protocol(ProtocolKind p);             // 7
Boolean IsCloudFilesProtocol(ProtocolKind p);     // 8
Boolean IsPermissionRuleProtocol(ProtocolKind p); // 1..4, 7..9
Boolean IsDownloadAction(ActionKind a);           // DN, EW
Boolean IsListAction(ActionKind a);               // LI, LD
inline Boolean IsFolderAction(ActionKind a) {
    return IsListAction(a);
}
Boolean IsGetWebAction(ActionKind a);          // DW
Boolean IsMirrorAction(ActionKind a);          // 18..20, 24..26
Boolean IsNetDiskAction(ActionKind a);         // 24..26
Boolean IsNetDiskBookmarkAction(ActionKind a); // 21..23
Boolean IsAutoUploadAction(ActionKind a);      // AU
Boolean IsNoContentAction(ActionKind a);       // 1, 6..13, 15..17, 30
Boolean IsItemAction(ActionKind a);            // 2..11, 14, 15, 17
Boolean IsRetrieveAction(ActionKind a);        // 2..4, 14
