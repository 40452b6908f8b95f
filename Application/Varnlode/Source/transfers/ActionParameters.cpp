// The readers of an item's parameters: each turns the suspended event into
// the worker's parameter block, composes the URL with its code prefix,
// checks what the operation needs and prepares the local destination of
// downloads and listings. A non-zero status ends the item before any server
// is reached (DoItem shows it as "ftp://Bad-URL/").
#include "app/TemporaryFiles.h"
#include "CarbonCore/FileManagerNames.h"
#include "core/MyAEHelpers.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "model/Keychain.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/LoginScriptInterpreter.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransferActionObject.h"

namespace {

// The file an edit-with item downloads into: named after the URL, in a
// folder of its own in the temporary folder.
OSStatus MakeEditFile(const SafeString& url, FileSpec& file) {
    SInt16 volume = 0;
    UInt32 dirID = 0;
    OSStatus err = CreateUniqueTemporaryFolder(volume, dirID);
    if (err != noErr)
        return err;
    String255 name = GetURLDisplayName(url);
    for (SInt32 i = 0; i < name.length; ++i)
        if (name.Chars()[i] == ':' || name.Chars()[i] == '\0')
            name.Chars()[i] = '-';
    if (name.Empty())
        name = "untitled";
    MakeFileSpec(volume, dirID, name, file);
    return CreateUniqueFile(file, 'R*ch', 'TEXT');
}

} // namespace

OSStatus PrepareItemDestination(FileSpec& localFile, Boolean isFolder, Boolean isListingDisplay,
                                const AppleEvent& event, AEKeyword keyword, const SafeString& name,
                                const SafeString& url, SInt32 transferMode, ActionKind kind,
                                TransferActionObject* worker, const Boolean* read) {
    const Boolean given = read != nullptr ? *read : GetFileParam(event, keyword, localFile) == noErr;
    if (isListingDisplay) {
        OSStatus lookup = fnfErr;
        if (given) {
            CInfoPBRec pb;
            lookup = FileSpecGetCatInfo(localFile, pb);
        }
        if (!given || (lookup != noErr && lookup != fnfErr))
            return CreateTemporaryFile(localFile);
    }
    HFSUniStr255 uniName;
    StringToHFSUniStr(name, uniName);
    FileSpec named = localFile;
    if (worker == nullptr || kind == kActionLI)
        return PrepareDownloadFile(localFile, uniName, isFolder, given ? &named : nullptr, url, transferMode,
                                   kind);
    OSStatus status;
    for (;;) {
        {
            // The folder the target is found in is where it is made: it is
            // looked at once for both, unless an item there is settled first.
            FSKeptFolderLook folderLook;
            status = ResolveDownloadTarget(uniName, given ? &named : nullptr, localFile);
            if (status != noErr || CanReuseDownloadTarget(localFile, isFolder, kind))
                return CreateDownloadTarget(status, isFolder, String2502(url), transferMode, kind, false,
                                            localFile);
        }
        // The same download, just stopped, may still hold the file while its
        // session winds down: taken for another transfer's, the file would
        // get a copy fetched whole beside it. Once that session has let it
        // go, the file is looked at again, and what it kept is resumed.
        if (!IsDownloadBeingLetGo(localFile))
            break;
        CooperativeWaitUntil([](void* file) { return !IsDownloadBeingLetGo(*static_cast<FileSpec*>(file)); },
                             &localFile, -1);
        localFile = named;
    }
    status = worker->SettleExistingDownload(localFile, isFolder);
    if (status == noErr)
        status = fnfErr; // a new item
    return CreateDownloadTarget(status, isFolder, String2502(url), transferMode, kind, false, localFile);
}

OSStatus TransferActionObject::ReadActionParameters() {
    const AppleEvent& event = item.event;
    const Boolean named = GetFileParam(event, keyDirectObject, localFile) == noErr;
    if (!named)
        ClearFileSpec(localFile);
    handlerID = kHandlerNoExpander;
    protocol = kProtocolFTP;
    OSStatus err = ResolveActionProtocol(event, false, protocol);
    baseKind = BaseActionKind(GetActionItemKind(item));
    if (err != noErr)
        return err;
    String255 host, user, password;
    String2502 path;
    err = ReadActionURLParts(event, protocol, baseKind, false, host, path, user, password);
    if (err != noErr)
        return err;
    recursive = ReadRecursiveFlag(event, path);
    if (password.Empty() && !user.Empty())
        FindMissingInternetPassword(protocol, host, user, password);
    err = ComposeActionURL(protocol, baseKind, host, path, user, password, url);
    if (err != noErr)
        return err;
    transferMode = ReadTransferModeParameter(event, baseKind, false, url);
    dryRun = ReadDryRunParameter(event, url);
    if (baseKind == kActionUP)
        ReadOverwriteModes(event, fileMode, folderMode);
    Boolean prepared = false;
    switch (baseKind) {
    case kActionDN:
    case kActionLI:
        err = PrepareItemDestination(localFile, baseKind == kActionDN && PathEndsWithSlash(path),
                                     baseKind == kActionLI, event, keyDirectObject, GetURLDisplayName(url),
                                     url, transferMode, baseKind, this, &named);
        prepared = err == noErr;
        break;
    case kActionUP:
    case kActionMU:
    case kActionMB:
    case kActionMD:
    case kActionDU:
    case kActionDB:
    case kActionDD:
    case kActionAU:
        err = GetFileParam(event, keyDirectObject, localFile);
        break;
    case kActionCF:
    case kActionCD:
        GetTextParam(event, keyActionLocation, location);
        break;
    case kActionRF:
        if (!recursive)
            RemoveTrailingSlashFromURLPath(url);
        break;
    case kActionRN:
        err = ReadNewNameParameter(event, true, newName);
        break;
    case kActionSC:
        err = CheckServerCommandProtocol(protocol);
        if (err == noErr)
            err = CheckServerCommandText(path);
        break;
    case kActionSP:
        err = ApplyPermissionsParameter(event, protocol, url);
        break;
    case kActionEW: {
        Boolean isFolder = false;
        if (IsFileSpecClear(localFile) || !FileSpecExists(localFile) ||
            IsFolder(localFile, isFolder) != noErr || isFolder)
            err = MakeEditFile(url, localFile);
        prepared = err == noErr;
        break;
    }
    case kActionDP:
        err = ReadNewNameParameter(event, false, newName);
        break;
    case kActionPC:
        err = GetTextParam(event, keyActionCommandID, commandIdentifier);
        if (err == noErr)
            err = AEGetParamDesc(&event, keyActionCommandParameters, typeAEList, &commandParameters);
        // Optional: without it the first plug-in that offers the command runs.
        if (err == noErr)
            GetTextParam(event, keyActionPlugin, pluginBundle);
        if (err == noErr)
            err = CreateNamedTemporaryFile(localFile, 2);
        break;
    }
    Boolean flag = false;
    if (err == noErr) {
        if (baseKind == kActionLI) {
            if (GetBooleanParam(event, keyActionDisplay, flag) == noErr && flag)
                handlerID = kHandlerDisplay;
            else if (GetBooleanParam(event, keyActionParse, flag) == noErr && flag)
                handlerID = kHandlerParse;
        } else if (baseKind == kActionDN || baseKind == kActionEW) {
            if (GetTextParam(event, keyActionEditor, handlerID) != noErr)
                handlerID = kHandlerDefault;
        }
    }
    if (err == noErr && baseKind == kActionUP) {
        // An upload names its target: with no path the local item's name
        // must not make one up.
        GetURLPath(url, path);
        err = CheckActionAddress(baseKind, host, path);
        if (err == noErr)
            err = AppendUploadName(url, localFile);
        sourceFile = localFile;
    }
    if (err == noErr) {
        GetURLPath(url, path);
        err = CheckActionAddress(baseKind, host, path);
    }
    if (err == noErr && baseKind == kActionAU)
        err = GetFileParam(event, keyActionWatchedFolder, watchedFolder);
    // The flag is read before the check, which refuses a request with a
    // parameter nobody read; only an upload that was read whole may remove
    // its source afterwards: a request refused for its parameters leaves the
    // user's file where it is.
    Boolean deleteAsked = false;
    if (baseKind == kActionUP && GetBooleanParam(event, keyActionDeleteSource, flag) == noErr)
        deleteAsked = flag;
    if (err == noErr)
        err = CheckRequiredParams(event);
    if (err == noErr)
        deleteSource = deleteAsked;
    // Only what this request made goes: the edit's own temporary file, or a
    // partial file made here, never an earlier run's partial download.
    if (err != noErr && prepared && baseKind == kActionEW)
        DeletePartialDownload(localFile);
    else if (err != noErr && prepared && baseKind == kActionDN)
        GiveUpUnstartedDownloadTarget(localFile);
    return err;
}

OSStatus TransferActionObject::ReadHTTPParameters() {
    const AppleEvent& event = item.event;
    protocol = kProtocolHTTP;
    baseKind = GetActionItemKind(item) - 1000;
    OSStatus err = ResolveActionProtocol(event, true, protocol);
    if (err != noErr)
        return err;
    String255 host, user, password;
    String2502 path;
    err = ReadActionURLParts(event, protocol, baseKind, true, host, path, user, password);
    if (err != noErr)
        return err;
    recursive = PathEndsWithSlash(path);
    err = ComposeActionURL(protocol, baseKind, host, path, user, password, url);
    if (err != noErr)
        return err;
    transferMode = ReadTransferModeParameter(event, baseKind, true, url);
    Boolean prepared = false;
    if (!IsNoContentAction(baseKind)) {
        err = PrepareItemDestination(localFile, baseKind == kActionDW, false, event, keyDirectObject,
                                     GetURLDisplayName(url), url, transferMode, baseKind, this);
        prepared = err == noErr;
    } else {
        ClearFileSpec(localFile);
    }
    if (err == noErr)
        err = CheckRequiredParams(event);
    if (err != noErr && prepared)
        GiveUpUnstartedDownloadTarget(localFile);
    return err;
}

Boolean TakeFTPSScheme(SafeString& url) {
    if (!BeginsWith(url, String15("ftps:"), false))
        return false;
    StringDelete(url, 4, 1);
    return true;
}

void RequireFTPTLS(const SafeString& url) {
    ProtocolKind protocol = kProtocolNone;
    ActionKind action = kActionOT;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return;
    // A host key is scheme, host, user and path joined by ":"; a URL's port
    // takes the user's place in it, so the entry of a server on a port
    // names that port and leaves the rest to any value.
    const std::string entry =
        ContainsChar(':', host) ? ":ftp:" + host.Str() + ":*" : ":ftp:" + host.Str() + ":*:*";
    AEDesc value;
    if (MakeLongDesc(kFTPTLSRequired, value) == noErr) {
        SetPrefProperty(String255("FTPUsesTLS" + entry), kPrefPropContents, value);
        MyAEDisposeDesc(value);
    }
    if (MakeBooleanDesc(false, value) == noErr) {
        SetPrefProperty(String255("FTPTLSNotForAnonymous" + entry), kPrefPropContents, value);
        MyAEDisposeDesc(value);
    }
}

OSStatus TransferActionObject::ReadURLParameters() {
    const AppleEvent& event = item.event;
    OSStatus err = GetTextParam(event, keyDirectObject, url);
    if (err != noErr)
        return err;
    // "ftps:" is FTP whose logins go over TLS.
    const Boolean tlsRequired = TakeFTPSScheme(url);
    if (!CompleteBareHostURL(url))
        return kActionBadURLErr;
    protocol = ProtocolFromURLScheme(url);
    if (protocol == kProtocolNone)
        err = kActionBadURLErr;
    FileSpec attachment;
    const Boolean attached = GetFileParam(event, keyActionAttachment, attachment) == noErr;
    baseKind = IsHTTPProtocol(protocol) || !attached ? kActionLD : kActionUP;
    PrefixURLCode(url, protocol, baseKind);
    ResolveURLAction(url);
    baseKind = URLCodeAction(url);
    // A folder URL sent with a destination folder is a folder to fetch into
    // it, not a listing to show: a listing has nowhere to go there.
    FileSpec destination;
    if (baseKind == kActionLI && !attached && IsRemoteFileProtocol(protocol) &&
        GetFileParam(event, keyActionDestination, destination) == noErr) {
        SetURLCodeAction(url, kActionDN);
        baseKind = kActionDN;
    }
    if (tlsRequired && protocol == kProtocolFTP)
        RequireFTPTLS(url);
    FillPasswordFromKeychain(url);
    KeepURLPassword(url);
    newName.length = 0;
    transferMode = 0;
    handlerID = baseKind == kActionLI ? kHandlerDisplay : kHandlerDefault;
    if (err != noErr)
        return err;
    if (baseKind == kActionUP) {
        localFile = attachment;
        sourceFile = attachment;
        ReadOverwriteModes(event, fileMode, folderMode);
    } else {
        String2502 path;
        GetURLPath(url, path);
        err = PrepareItemDestination(localFile, IsRemoteFileProtocol(protocol) && PathEndsWithSlash(path),
                                     handlerID == kHandlerDisplay, event, keyActionDestination,
                                     GetURLDisplayName(url), url, transferMode, baseKind, this);
        if (err != noErr)
            return err;
    }
    // Whether the destination's folder is the sender's own to drop is asked
    // only when the sender goes away (AbandonRequestOfGoneSender).
    Boolean ownFolder = false;
    AEGetParamPtr(&event, keyActionOwnFolder, typeBoolean, nullptr, &ownFolder, sizeof ownFolder, nullptr);
    return CheckRequiredParams(event);
}

OSStatus TransferActionObject::ReadCopyParameters() {
    const AppleEvent& event = item.event;
    transferMode = 0;
    handlerID = kHandlerNoExpander;
    OSStatus err = ReadCopyEndpoint(event, keyActionCopySource, url);
    if (err == noErr)
        err = ReadCopyEndpoint(event, keyActionCopyDestination, copyDestination);
    protocol = URLCodeProtocol(url);
    baseKind = URLCodeAction(url);
    return err;
}

OSStatus TransferActionObject::ReadLocalFileParameters() {
    const AppleEvent& event = item.event;
    protocol = kProtocolFile;
    baseKind = GetActionItemKind(item) - 2000;
    String2502 path;
    String255 host, user, password;
    String2502 text;
    if (GetTextParam(event, keyActionURL, text) == noErr) {
        PrefixURLCode(text, protocol, baseKind);
        ProtocolKind p;
        ActionKind a;
        if (!ParseURL(text, p, a, host, path, user, password))
            path.length = 0;
    }
    GetTextParam(event, keyActionPath, path);
    if (path.Empty())
        path = "/";
    BuildURL(url, protocol, baseKind, String255(""), path, String255(""), String255(""), kURLPasswordMode);
    transferMode = 2;
    ClearFileSpec(localFile);
    return CheckRequiredParams(event);
}
