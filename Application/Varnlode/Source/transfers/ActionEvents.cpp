#include "transfers/ActionEvents.h"

#include "core/MyAEHelpers.h"
#include "model/Keychain.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/TransferModeSetting.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"

const ActionEventEntry kActionEvents[kActionEventCount] = {
    {'Ftch', 2},    {'Stor', 5},    {'List', 3},    {'Rmve', 10},   {'BBEd', 14},   {'MkDr', 9},
    {'Rena', 11},   {'Dupl', 15},   {'Crte', 8},    {'SCmd', 12},   {'SFPm', 13},   {'CalS', 7},
    {'PCmd', 16},   {'MPut', 18},   {'FMir', 19},   {'MGet', 20},   {'MDsk', 25},   {'MDkP', 24},
    {'MDkG', 26},   {'Auto', 28},   {'HFch', 1002}, {'HLoF', 1004}, {'HLst', 1003}, {'HHed', 1017},
    {'GWeb', 1029}, {'Cobj', 3002}, {'AAlu', 3003}, {'AAdu', 3004}, {'AAuf', 3005},
};

const ActionEventEntry kFileCommandEvents[kFileCommandEventCount] = {
    {'Fopn', 2},  {'Flst', 3},  {'Fmkd', 9},  {'Fcre', 8},  {'Frmv', 10},
    {'Fspm', 13}, {'Frnm', 11}, {'Fedw', 14}, {'Fdup', 15},
};

ActionKind ActionKindOfEvent(AEEventID id) {
    for (const ActionEventEntry& e : kActionEvents)
        if (e.id == id)
            return e.kind;
    return -1;
}

namespace {

Boolean AcceptsHTTP(ProtocolKind p) {
    return IsHTTPProtocol(p);
}

Boolean AcceptsRemoteFile(ProtocolKind p) {
    return IsRemoteFileProtocol(p);
}

// The text parameter when the event has it (else the text is left alone);
// false for a text longer than the part it is read into, which is never
// cut: a cut path or name would name another item.
Boolean ReadWholeText(const AppleEvent& event, AEKeyword keyword, SafeString& part) {
    SafeStr<4096> text;
    if (GetTextParam(event, keyword, text) != noErr)
        return true;
    if (size_t(text.length) > part.capacity)
        return false;
    part.Assign(text);
    return true;
}

} // namespace

OSStatus ResolveActionProtocol(const AppleEvent& event, Boolean web, ProtocolKind& protocol) {
    const ProtocolAcceptProc accept = web ? AcceptsHTTP : AcceptsRemoteFile;
    OSStatus err = ReadEventProtocol(event, web ? kProtocolHTTP : kProtocolFTP, accept, protocol);
    if (err != noErr)
        return err;
    // Without a URL to settle it, a protocol the family does not speak fails
    // the item; the default in its place would run another protocol than the
    // one asked for.
    String2502 url;
    if (GetTextParam(event, keyActionURL, url) == noErr)
        return noErr;
    OSType enumerator = 0;
    Boolean sftp = false;
    if (GetEnumParam(event, keyActionProtocol, enumerator) == noErr) {
        if (!accept(ProtocolFromEventEnum(enumerator)))
            return kEventProtocolNotSupportedErr;
    } else if (GetBooleanParam(event, keyActionSFTP, sftp) == noErr && !accept(kProtocolSFTP)) {
        return kEventProtocolNotSupportedErr;
    }
    return noErr;
}

OSStatus ReadActionURLParts(const AppleEvent& event, ProtocolKind protocol, ActionKind baseKind, Boolean web,
                            SafeString& host, SafeString& path, SafeString& user, SafeString& password) {
    host.length = path.length = user.length = password.length = 0;
    String2502 text;
    if (!ReadWholeText(event, keyActionURL, text))
        return kActionBadURLErr;
    if (!text.Empty() && (web || IsKnownSchemeName(GetURLScheme(text)))) {
        PrefixURLCode(text, protocol, baseKind);
        ProtocolKind p;
        ActionKind a;
        if (!ParseURL(text, p, a, host, path, user, password))
            host.length = path.length = user.length = password.length = 0;
    }
    if (!ReadWholeText(event, keyActionPath, path) || !ReadWholeText(event, keyActionHost, host) ||
        !ReadWholeText(event, keyActionUser, user) || !ReadWholeText(event, keyActionPassword, password))
        return kActionBadURLErr;
    if (web && path.Empty())
        path.Assign("/");
    return noErr;
}

OSStatus ComposeActionURL(ProtocolKind protocol, ActionKind baseKind, const SafeString& host,
                          const SafeString& path, const SafeString& user, const SafeString& password,
                          SafeString& url) {
    BuildURL(url, protocol, baseKind, host, path, user, password, kURLPasswordMode);
    return IsValidURL(url) ? OSStatus(noErr) : OSStatus(kActionBadURLErr);
}

Boolean ReadRecursiveFlag(const AppleEvent& event, const SafeString& path) {
    Boolean recursive = false;
    if (GetBooleanParam(event, keyActionRecursive, recursive) == noErr)
        return recursive;
    return PathEndsWithSlash(path);
}

SInt32 ReadTransferModeParameter(const AppleEvent& event, ActionKind baseKind, Boolean web,
                                 const SafeString& url) {
    Boolean binary = false;
    if (GetBooleanParam(event, keyActionBinary, binary) == noErr)
        return binary ? 2 : 1;
    if (web || baseKind == kActionDN || baseKind == kActionUP)
        return GetTransferMode();
    if (baseKind == kActionEW)
        return GetPrefBoolean(url, String255("EditWithBinary")) ? 2 : GetTransferMode();
    return 0;
}

Boolean ReadDryRunParameter(const AppleEvent& event, const SafeString& url) {
    Boolean dryRun = false;
    if (GetBooleanParam(event, keyActionDryRun, dryRun) == noErr && dryRun)
        return true;
    return GetPrefBoolean(url, String255("MirrorDryRun"));
}

Boolean ReadOverwriteModes(const AppleEvent& event, SInt32& fileMode, SInt32& folderMode) {
    // Codes: 1 ask, 2 overwrite, 3 resume files (ask for folders), 4 merge
    // folders (overwrite files), 5 skip.
    static const SInt32 kModes[6][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {2, 3}, {4, 4}};
    SInt32 code = 0;
    SInt32 number = 0;
    Size size = 0;
    DescType type = 0;
    if (AEGetParamPtr(&event, keyActionOverwrite, typeSInt32, &type, &number, sizeof number, &size) ==
            noErr &&
        size == Size(sizeof number) && type == typeSInt32) {
        switch (number) {
        case 1001:
            code = 1;
            break;
        case 1002:
            code = 2;
            break;
        case 1003:
            code = 4;
            break;
        case 1004:
            code = 5;
            break;
        }
    }
    OSType enumerator = 0;
    if (code == 0 && GetEnumParam(event, keyActionOverwrite, enumerator) == noErr) {
        switch (enumerator) {
        case 'FoAk':
            code = 1;
            break;
        case 'FoOv':
            code = 2;
            break;
        case 'FoRe':
            code = 3;
            break;
        case 'FoMe':
            code = 4;
            break;
        case 'FoAb':
            code = 5;
            break;
        }
    }
    if (code == 0)
        return false;
    fileMode = kModes[code][0];
    folderMode = kModes[code][1];
    return true;
}

OSStatus CheckActionAddress(ActionKind baseKind, const SafeString& host, const SafeString& path) {
    if (host.Empty())
        return errAEParamMissed;
    const Boolean namesAnItem = baseKind == kActionUP || (baseKind >= kActionCF && baseKind <= kActionRN) ||
                                baseKind == kActionEW || baseKind == kActionDP;
    return namesAnItem && path.Empty() ? OSStatus(errAEParamMissed) : OSStatus(noErr);
}

OSStatus ReadNewNameParameter(const AppleEvent& event, Boolean required, SafeString& name) {
    name.length = 0;
    SafeStr<4096> text;
    OSStatus err = GetTextParam(event, keyActionNewName, text);
    if (err == noErr && size_t(text.length) > name.capacity)
        return kActionBadURLErr;
    name.Assign(text);
    if (!required)
        return noErr;
    if (err != noErr)
        return err;
    return name.Empty() ? OSStatus(errAEParamMissed) : OSStatus(noErr);
}

OSStatus CheckServerCommandProtocol(ProtocolKind protocol) {
    return IsFTPProtocol(protocol) ? OSStatus(noErr) : OSStatus(kActionWrongProtocolErr);
}

OSStatus CheckServerCommandText(const SafeString& command) {
    return command.View().find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos
               ? OSStatus(noErr)
               : OSStatus(paramErr);
}

OSStatus ApplyPermissionsParameter(const AppleEvent& event, ProtocolKind protocol, SafeString& url) {
    String255 permissions;
    OSStatus err = GetTextParam(event, keyActionPermissions, permissions);
    if (err == noErr && !IsValidPermissionText(protocol, permissions))
        err = errAECoercionFail;
    if (err == noErr) {
        SetURLSetPermissions(url, permissions);
        return noErr;
    }
    String255 existing;
    return GetURLSetPermissions(url, existing) ? OSStatus(noErr) : err;
}

void RemoveTrailingSlashFromURLPath(SafeString& url) {
    String2502 path;
    GetURLPath(url, path);
    if (!PathEndsWithSlash(path) || path.Empty())
        return;
    RemoveTrailingSlash(path);
    // A shorter path always fits.
    if (!SetURLPath(url, path))
        url.length = 0;
}

OSStatus AppendUploadName(SafeString& url, const FileSpec& localItem) {
    String2502 path;
    GetURLPath(url, path);
    if (!path.Empty() && !PathEndsWithSlash(path))
        return noErr;
    String2502 joined;
    if (!JoinEncodedPathComponent(path, HFSUniStrToString(localItem.name), joined) ||
        !SetURLPath(url, joined))
        return kActionBadURLErr;
    return IsValidURL(url) ? OSStatus(noErr) : OSStatus(kActionBadURLErr);
}

OSStatus ReadCopyEndpoint(const AppleEvent& event, AEKeyword keyword, SafeString& url) {
    String2502 text;
    OSStatus err = GetTextParam(event, keyword, text);
    if (err != noErr)
        return err;
    if (!CompleteBareHostURL(text))
        return kActionBadURLErr;
    const ProtocolKind protocol = ProtocolFromURLScheme(text);
    const Boolean source = keyword == keyActionCopySource;
    if (!IsRemoteFileProtocol(protocol) && !(source && IsHTTPProtocol(protocol)))
        return kActionBadURLErr;
    PrefixURLCode(text, protocol, source ? kActionDN : kActionUP);
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(text, p, a, host, path, user, password))
        return kActionBadURLErr;
    BuildURL(url, p, a, host, path, user, password, kURLPasswordMode);
    FillPasswordFromKeychain(url);
    return noErr;
}
