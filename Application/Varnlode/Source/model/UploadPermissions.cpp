/*
 * Keeps upload-permission rules in one table that maps a key to a mode text. Setting, finding and
 * removing rules all go through BuildUploadPermKey, so different spellings of a server or folder
 * meet in the same entry; listing takes the keys apart again with ParseUploadPermKey. Start-up
 * loads the table from the preferences and shutdown writes it back, so changes made between the
 * two live in memory only.
 */
#include "model/UploadPermissions.h"

#include "core/MyCFBasics.h"
#include "core/MyHostHelpers.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringLists.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyCFMutableDictionary.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"

namespace {

// Owned here from start-up to shutdown. While it is null, lookups find nothing and changes are
// dropped without an error.
MyCFMutableDictionary* gRules = nullptr;

using String2767 = SafeStr<2767>;

// Host names are ASCII (anything else fails the name check first), so ASCII
// folding is all the lower case a key needs.
void MakeHostKey(ProtocolKind protocol, const SafeString& host, SafeString& key) {
    String255 lower(host);
    for (SInt32 i = 0; i < lower.length; ++i)
        if (IsUpperCaseChar(char(lower.Chars()[i])))
            lower.Chars()[i] = UInt8(lower.Chars()[i] - 'A' + 'a');
    key.Assign(lower);
    RemoveSuffix(key, String15(";ssh"), false);
    // The colon is part of the suffix on purpose: for FTP it is ":21", which leaves "h:2121"
    // whole, while a bare "21" would cut its last digits.
    String31 port(":");
    port += UInt64ToString(UInt64(DefaultPortForProtocol(protocol)));
    RemoveSuffix(key, port, false);
}

struct PlacesContext {
    ProtocolKind protocol;
    Handle list;
};

// Called for each table entry. Only the key matters; the place is inserted in order, so the list
// is sorted after every call.
void AddPlace(const void* k, const void*, void* context) {
    auto& c = *static_cast<PlacesContext*>(context);
    if (k == nullptr || CFGetTypeID(k) != CFStringGetTypeID())
        return;
    String2767 key, place;
    String255 host;
    String2502 path;
    ProtocolKind kind = kProtocolNone;
    CFStringToPascalString(static_cast<CFStringRef>(k), key);
    ParseUploadPermKey(key, kind, host, path);
    // A key that cannot be parsed comes back as kProtocolNone, so it drops out here as well when a
    // real protocol is asked for.
    if (kind != c.protocol)
        return;
    place.Assign(host);
    place += ' ';
    place += path;
    // Byte order, a proper prefix first: string_view compares as unsigned
    // bytes.
    UInt32 n = StringListCount(c.list), at = 0; // 0: at the end
    for (UInt32 i = 1; i <= n; ++i) {
        String2767 entry;
        StringListGet(c.list, i, entry);
        // List positions start at 1. The new text goes before the first greater entry, so "/WWW"
        // lands ahead of "/www"; if none is greater, at stays 0.
        if (entry.View() > place.View()) {
            at = i;
            break;
        }
    }
    StringListInsert(c.list, at, place);
}

} // namespace

// The key is emptied before host and path are read, so it must not be the same string as either of
// them.
Boolean BuildUploadPermKey(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                           SInt32 level, SafeString& key) {
    key.Assign("");
    if (!IsValidHostName(host) || !IsPermissionRuleProtocol(protocol))
        return false;
    String255 hostKey;
    MakeHostKey(protocol, host, hostKey);
    String2767 p(path);
    RemoveTrailingSlash(p);
    // The parent of the root is the root itself, so an unchanged path means that level goes past
    // the top. For "/www/a.png", level 2 is the root and level 3 fails.
    for (SInt32 i = 0; i < level; ++i) {
        String2767 before(p);
        ParentFolderPath(p, false);
        if (p == before)
            return false;
    }
    String2767 result(MakeKindCode(protocol, kActionLI));
    result += ' ';
    result += hostKey;
    if (!(p == "/")) {
        result += ' ';
        result += p;
    }
    key.Assign(result);
    return true;
}

void ParseUploadPermKey(const SafeString& key, ProtocolKind& protocol, SafeString& host, SafeString& path) {
    ActionKind action = 0;
    protocol = kProtocolNone;
    host.Assign("");
    path.Assign("");
    // The protocol is reset on failure because ParseKindCode may already have written to it.
    if (key.length < 3 || !ParseKindCode(String31(key.View().substr(0, 3)), protocol, action)) {
        protocol = kProtocolNone;
        return;
    }
    String2767 rest(key.length > 4 ? key.View().substr(4) : std::string_view());
    String2767 h, p;
    // Only the first blank separates, so a path such as "/www/a b" keeps its own. No blank means
    // the root folder.
    if (TrySplitAtFirstChar(rest, ' ', h, p)) {
        host.Assign(h);
        path.Assign(p);
    } else {
        host.Assign(rest);
        path.Assign("/");
    }
}

Boolean FindUploadPermissions(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                              SafeString& mode) {
    mode.Assign("");
    if (gRules == nullptr)
        return false;
    String2767 key;
    // Goes from the item up to the root and stops at the first non-empty mode or when no parent is
    // left. This relies on mode staying empty when a key has no entry.
    for (SInt32 level = 0; mode.Empty() && BuildUploadPermKey(protocol, host, path, level, key); ++level)
        gRules->GetStringP(key, mode);
    return !mode.Empty() && IsValidPermissionText(protocol, mode);
}

// The mode is not checked here, so an invalid one is stored and FindUploadPermissions later
// returns false for it.
void SetUploadPermission(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                         const SafeString& mode) {
    String2767 key;
    if (gRules == nullptr || !BuildUploadPermKey(protocol, host, path, 0, key))
        return;
    if (mode.Empty())
        gRules->RemoveP(key);
    else
        gRules->SetStringP(key, mode);
}

void RemoveUploadPermission(ProtocolKind protocol, const SafeString& host, const SafeString& path) {
    SetUploadPermission(protocol, host, path, String15());
}

void ListUploadPermissionPlaces(ProtocolKind protocol, Handle& list) {
    list = NewStringList();
    if (list == nullptr || gRules == nullptr)
        return;
    PlacesContext context{protocol, list};
    gRules->Apply(AddPlace, &context);
}

OSStatus UploadPermissionsStartup(SInt32&) {
    // A second start-up discards the current table without storing it.
    if (gRules != nullptr)
        gRules->Destroy();
    gRules = LoadPrefTable(kUploadPermissionsPrefKey);
    return noErr;
}

void UploadPermissionsShutdown() {
    if (gRules == nullptr)
        return;
    // The table must be stored before it is destroyed. Clearing the pointer then makes a repeated
    // shutdown do nothing.
    StorePrefTable(kUploadPermissionsPrefKey, gRules);
    gRules->Destroy();
    gRules = nullptr;
}

void RegisterUploadPermissionsStartup() {
    RegisterStartupShutdown(UploadPermissionsStartup, UploadPermissionsShutdown);
}
