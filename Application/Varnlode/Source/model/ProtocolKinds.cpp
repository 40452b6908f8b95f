/*
 * Converts protocol and action kinds to and from their outside forms: scheme names,
 * three-character kind codes, event codes, keychain types and default ports. The tables are
 * indexed by the kind's number, and the yes-or-no tests at the end rely on ranges of the same
 * numbers, so a new or moved kind means changing the tables, the literal bounds and the header
 * together. A kind code is a protocol letter followed by a two-letter action; MakeKindCode builds
 * it and ParseKindCode takes it apart, with help from the string tables for codes that begin with
 * a capital.
 */
#include "model/ProtocolKinds.h"

#include "core/StringTables.h"

#include <array>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, kProtocolKindCount> kSchemeNames = {
    "none", "ftp", "sftp", "vftp", "scp",   "webdav", "webdavs",
    "s3",   "cf",  "gs",   "http", "https", "file",   "varnlode"};

// The position of a letter is its protocol number: 'f' at 1 is ftp, 'h' at 10 is http. Letters
// must stay distinct, since the lookup takes the first match.
constexpr std::string_view kCodeLetters = "xfslcwvarkhgdq";

// The position is the action number, so DN is 2 and TM is 31. Each code has exactly two letters,
// which together with the protocol letter makes the three that ParseKindCode demands.
constexpr std::array<std::string_view, kActionKindCount> kActionCodes = {
    "XX", "OT", "DN", "LI", "LD", "UP", "EX", "CS", "CF", "CD", "RF", "RN", "SC", "SP", "EW", "DP",
    "PC", "HD", "MU", "MB", "MD", "NU", "NB", "ND", "DU", "DB", "DD", "NA", "AU", "DW", "LK", "TM"};

// Zero stands for "has none". Ports and keychain types repeat, as with the three ssh-based kinds,
// but the nonzero event codes are all different, so only they can be mapped back to a protocol.
struct KindTraits {
    SInt32 port;
    OSType keychain;
    OSType event;
};

constexpr std::array<KindTraits, kProtocolKindCount> kTraits = {{
    {0, 0, 0},
    {21, 'ftp ', 'PrFT'},
    {22, 'ssh ', 'PrSF'},
    {22, 'ssh ', 'PrPS'},
    {22, 'ssh ', 'PrSC'},
    {80, 'http', 'PrWD'},
    {443, 'htps', 'PrWS'},
    {443, 'azS3', 'PrS3'},
    {443, 'rsCF', 'PrCF'},
    {443, 'ggST', 'PrGS'},
    {80, 'http', 'PrHT'},
    {443, 'htps', 'PrHS'},
    {0, 0, 'PrFi'},
    {0, 0, 0},
}};

// Table 463 entries may themselves begin with a capital; a bundle whose
// entries form a cycle must not hang the lookup.
constexpr int kMaxKindCodeTranslations = 8;

// Changes only A to Z and so does not depend on the locale; other bytes pass through as they are.
char LowerASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool InRange(SInt32 v, SInt32 low, SInt32 high) {
    return v >= low && v <= high;
}

} // namespace

// Case is ignored, and aliases are replaced before the table is searched: "SSH" becomes "ssh",
// then "vftp", which is found at 3. A name that is not in the table gives kProtocolNone.
ProtocolKind ProtocolFromSchemeName(const SafeString& name) {
    std::string lower;
    for (char c : name.View().substr(0, 255))
        lower += LowerASCII(c);
    if (lower == "amazons3")
        lower = "s3";
    else if (lower == "amazons3s")
        lower = "s3s";
    else if (lower == "ssh")
        lower = "vftp";
    for (size_t k = 0; k < kSchemeNames.size(); ++k)
        if (kSchemeNames[k] == lower)
            return ProtocolKind(k);
    return kProtocolNone;
}

String255 ProtocolSchemeName(ProtocolKind kind) {
    if (!InRange(kind, 0, kProtocolKindCount - 1))
        return String255();
    return String255(kSchemeNames[size_t(kind)]);
}

// The strings belong to this function, so callers must not release them. Kinds left out of the
// list below, among them file and varnlode, give null, as does a number out of range.
CFStringRef ProtocolSchemeCFString(ProtocolKind kind) {
    // Made once, on first use, and kept for the whole run.
    static const std::array<CFStringRef, kProtocolKindCount> strings = [] {
        std::array<CFStringRef, kProtocolKindCount> made{};
        for (ProtocolKind k :
             {kProtocolFTP, kProtocolSFTP, kProtocolVFTP, kProtocolSCP, kProtocolHTTP, kProtocolHTTPS,
              kProtocolWebDAV, kProtocolWebDAVS, kProtocolS3, kProtocolGoogleStorage, kProtocolCloudFiles})
            made[size_t(k)] = CFStringCreateWithCString(nullptr, std::string(kSchemeNames[size_t(k)]).c_str(),
                                                        kCFStringEncodingUTF8);
        return made;
    }();
    if (!InRange(kind, 0, kProtocolKindCount - 1))
        return nullptr;
    return strings[size_t(kind)];
}

// 'x' is found at position 0, which is the "none" protocol, so it returns false just like an
// unknown letter. kind is set either way.
Boolean ProtocolFromCodeLetter(char letter, ProtocolKind& kind) {
    size_t at = kCodeLetters.find(letter);
    kind = (at == std::string_view::npos) ? kProtocolNone : ProtocolKind(at);
    return kind != kProtocolNone;
}

// The search begins at 1, so "XX" is refused like an unknown code. The comparison is
// case-sensitive.
Boolean ActionFromCode(const SafeString& code, ActionKind& action) {
    action = kActionXX;
    for (size_t k = 1; k < kActionCodes.size(); ++k)
        if (kActionCodes[k] == code.View()) {
            action = ActionKind(k);
            return true;
        }
    return false;
}

// Both results are reset first and filled only once letter and action have been accepted, so a
// failure never leaves half an answer. "fDN" gives ftp and action 2.
Boolean ParseKindCode(const SafeString& code, ProtocolKind& protocol, ActionKind& action) {
    protocol = kProtocolNone;
    action = kActionXX;
    String255 text(code);
    for (int translations = 0;; ++translations) {
        // Checked again on every pass, because a table entry may be shorter than three characters.
        if (text.length != 3)
            return false;
        char first = text.CharsAsChar()[0];
        if (first >= 'A' && first <= 'Z') {
            // Eight translations are allowed; if the text still begins with a capital after the
            // eighth, the code is refused.
            if (translations == kMaxKindCodeTranslations)
                return false;
            String255 entry;
            GetKeyedTableString(kUpperCaseKindCodesTable, text, entry);
            if (entry.Empty())
                return false;
            text.Assign(entry.View().substr(0, 3));
            continue;
        }
        if (first < 'a' || first > 'z')
            return false;
        ProtocolKind p;
        if (!ProtocolFromCodeLetter(first, p))
            return false;
        ActionKind a;
        if (!ActionFromCode(String31(text.View().substr(1, 2)), a))
            return false;
        protocol = p;
        action = a;
        return true;
    }
}

// Numbers out of range become 'x' or "XX", so the result always has three characters. Protocol 2
// with action 3 gives "sLI".
String31 MakeKindCode(ProtocolKind protocol, ActionKind action) {
    String31 code;
    code.Append(InRange(protocol, 0, kProtocolKindCount - 1) ? kCodeLetters[size_t(protocol)] : 'x');
    code.Append(InRange(action, 0, kActionKindCount - 1) ? kActionCodes[size_t(action)] : kActionCodes[0]);
    return code;
}

// Replaces the code once and does not look the result up again; without a table entry the code
// stays as it was.
void TranslateKindCode(SafeString& code) {
    String255 entry;
    GetKeyedTableString(kKindCodeTranslationsTable, code, entry);
    if (!entry.Empty())
        code.Assign(entry.View().substr(0, 3));
}

// NU and DU give DU, ND and DD give DD. Any other action, related or not, ends up as DB.
ActionKind NetDiskSyncAction(ActionKind action) {
    if (action == kActionNU || action == kActionDU)
        return kActionDU;
    if (action == kActionND || action == kActionDD)
        return kActionDD;
    return kActionDB;
}

// The range check also keeps an odd number from reading outside the table.
SInt32 DefaultPortForProtocol(ProtocolKind kind) {
    return InRange(kind, 1, 11) ? kTraits[size_t(kind)].port : 0;
}

OSType KeychainProtocolType(ProtocolKind kind) {
    return InRange(kind, 1, 11) ? kTraits[size_t(kind)].keychain : 0;
}

// Reaches 12, one further than the port and keychain lookups, because file has an event code
// though it has neither of the others.
OSType ProtocolToEventEnum(ProtocolKind kind) {
    return InRange(kind, 1, 12) ? kTraits[size_t(kind)].event : 0;
}

ProtocolKind ProtocolFromEventEnum(OSType value) {
    for (ProtocolKind k = 1; k <= 12; ++k)
        if (value != 0 && kTraits[size_t(k)].event == value)
            return k;
    return kProtocolNone;
}

String255 GetActionName(ActionKind action) {
    // The table counts from one while actions count from zero, so action 2 reads item 3.
    return GetTableString(kActionNamesTable, action + 1);
}

Boolean IsValidProtocol(ProtocolKind p) {
    return InRange(p, 1, 12);
}
Boolean IsHTTPProtocol(ProtocolKind p) {
    return InRange(p, 10, 11);
}
Boolean IsHTTPBasedProtocol(ProtocolKind p) {
    // Covers 5 to 11: both WebDAV kinds, the three cloud storage kinds and plain http and https.
    return InRange(p, 5, 11);
}
Boolean IsFTPProtocol(ProtocolKind p) {
    return p == kProtocolFTP;
}
Boolean IsSFTPProtocol(ProtocolKind p) {
    return p == kProtocolSFTP;
}
Boolean IsFTPOrSFTPProtocol(ProtocolKind p) {
    return InRange(p, 1, 2);
}
Boolean IsSFTPOrVFTPProtocol(ProtocolKind p) {
    return InRange(p, 2, 3);
}
Boolean IsSCPProtocol(ProtocolKind p) {
    return p == kProtocolSCP;
}
Boolean IsRemoteFileProtocol(ProtocolKind p) {
    return InRange(p, 1, 9);
}
Boolean IsFileSystemProtocol(ProtocolKind p) {
    return InRange(p, 1, 9) || p == kProtocolFile;
}
Boolean IsFileProtocol(ProtocolKind p) {
    return p == kProtocolFile;
}
Boolean IsWebDAVProtocol(ProtocolKind p) {
    return InRange(p, 5, 6);
}
Boolean IsS3Protocol(ProtocolKind p) {
    return p == kProtocolS3;
}
Boolean IsCloudFilesProtocol(ProtocolKind p) {
    return p == kProtocolCloudFiles;
}
Boolean IsPermissionRuleProtocol(ProtocolKind p) {
    // The gap leaves out 5 and 6, the two WebDAV kinds.
    return InRange(p, 1, 4) || InRange(p, 7, 9);
}
Boolean IsDownloadAction(ActionKind a) {
    return a == kActionDN || a == kActionEW;
}
Boolean IsListAction(ActionKind a) {
    return InRange(a, 3, 4);
}
Boolean IsGetWebAction(ActionKind a) {
    return a == kActionDW;
}
Boolean IsMirrorAction(ActionKind a) {
    // 18 to 20 are MU, MB and MD; 24 to 26 are DU, DB and DD. NU, NB and ND at 21 to 23 lie
    // between them and are left out.
    return InRange(a, 18, 20) || InRange(a, 24, 26);
}
Boolean IsNetDiskAction(ActionKind a) {
    return InRange(a, 24, 26);
}
Boolean IsNetDiskBookmarkAction(ActionKind a) {
    return InRange(a, 21, 23);
}
Boolean IsAutoUploadAction(ActionKind a) {
    return a == kActionAU;
}
Boolean IsNoContentAction(ActionKind a) {
    // By position in kActionCodes these are OT, then EX to SP, DP to HD, and LK.
    return a == 1 || InRange(a, 6, 13) || InRange(a, 15, 17) || a == 30;
}
Boolean IsItemAction(ActionKind a) {
    // DN to RN, then EW, DP and HD; PC at 16 is skipped, so the last three can't be joined into
    // one range.
    return InRange(a, 2, 11) || a == 14 || a == 15 || a == 17;
}
Boolean IsRetrieveAction(ActionKind a) {
    return InRange(a, 2, 4) || a == 14;
}
