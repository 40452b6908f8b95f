// The item dispatch: the one place where an item's kind, protocol and base
// kind become an operation of the worker.
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "model/HTMLLinkScanner.h"
#include "model/LocalItems.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/TransferPreferences.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransfersWindow.h"
#include "app/UserNotifications.h"

static void PostItemNotification(ActionKind baseKind, OSStatus status, SInt16 returnID, const SafeString& url,
                                 const FileSpec& localFile, const SafeString& newName, double seconds);

namespace {

// The host's pattern of names left out of folder transfers.
String2502 IgnoreInTransfers(const SafeString& url) {
    String2502 plain, pattern;
    CopyURLHidingPassword(url, plain);
    GetPrefString(plain, String255("IgnoreInTransfers"), pattern);
    return pattern;
}

} // namespace

void TransferActionObject::DoItem() {
    const CFAbsoluteTime began = CFAbsoluteTimeGetCurrent();
    lastCompletion.phase = 0;
    lastCompletion.op = 0;
    lastCompletion.transferMode = 0;
    lastCompletion.status = kItemInProgress;
    lastCompletion.serverMessage.length = 0;
    url.length = newName.length = copyDestination.length = location.length = commandIdentifier.length = 0;
    pluginBundle.length = 0;
    MyAEDisposeDesc(commandParameters);
    MyAEDisposeDesc(automatorInputs);
    transferMode = 0;
    handlerID = kHandlerNoExpander;
    fileMode = rememberedFileMode;
    folderMode = rememberedFolderMode;
    recursive = replaceExisting = false;
    ClearFileSpec(localFile);
    ClearFileSpec(watchedFolder);
    protocol = kProtocolNone;

    const ActionKind kind = GetActionItemKind(item);
    baseKind = BaseActionKind(kind);
    if (kind == kOpenURLActionKind)
        status = ReadURLParameters();
    else if (kind == kCopyObjectActionKind)
        status = ReadCopyParameters();
    else if (kind == kAutomatorListActionKind)
        status = ReadAutomatorListParameters();
    else if (kind == kAutomatorDownloadActionKind)
        status = ReadAutomatorDownloadParameters();
    else if (kind == kAutomatorUploadActionKind)
        status = ReadAutomatorUploadParameters();
    else if (IsWebActionKind(kind))
        status = ReadHTTPParameters();
    else if (IsLocalFileActionKind(kind))
        status = ReadLocalFileParameters();
    else
        status = ReadActionParameters();

    // A download the user skipped leaves the item that has its name alone.
    const Boolean skipped = status == userCanceledErr;
    if (!helpersStarted && (status == noErr || skipped))
        StartHelpers();
    if (status != noErr && !skipped && (baseKind == kActionDN || baseKind == kActionEW)) {
        // A download that cannot be read never starts: the partial file its
        // sender made for it goes, never an earlier run's partial download
        // nor a complete file of the name.
        FileSpec named;
        if (GetFileParam(item.event, keyDirectObject, named) == noErr)
            GiveUpUnstartedDownloadTarget(named);
    }
    const Boolean ownRow = kind != kCopyObjectActionKind && !IsAutomatorActionKind(kind);
    if (status == noErr) {
        if (fileMode == 0)
            fileMode = GetOverwriteUploadFileMode(url);
        if (folderMode == 0)
            folderMode = GetOverwriteUploadFolderMode(url);
        // A download target made for this item is no alias.
        FSRef made;
        if (ownRow && !IsNoContentAction(baseKind) && !MadeTargetRef(localFile, made))
            ResolveAliasFile(localFile);
        SetProgressURL(url);
        if (progressRow == nullptr)
            status = kItemNotCompletedErr;
        else {
            String2502 shown;
            HideURLPassword(url, shown);
            StartTransferEntry(progressRow, shown, ownRow && !IsNetDiskAction(baseKind));
        }
    }
    if (skipped) {
        // Not an unreadable item: its row shows what was declined.
        if (progressRow != nullptr) {
            String2502 shown;
            HideURLPassword(url, shown);
            StartTransferEntry(progressRow, shown, ownRow && !IsNetDiskAction(baseKind));
        }
    } else if (status != noErr) {
        // The row shows a recognisable placeholder for an item whose
        // parameters could not be read.
        url = "ftp://Bad-URL/";
        protocol = kProtocolFTP;
        baseKind = kActionLI;
        item.refcon = reinterpret_cast<SRefCon>(intptr_t(kActionLI));
        PrefixURLCode(url, kProtocolFTP, kActionLI);
        transferMode = 0;
        handlerID = kHandlerDefault;
        ClearFileSpec(localFile);
        if (progressRow != nullptr)
            StartTransferEntry(progressRow, url, false);
    }
    const String2502 urlAsRead(url);
    const FileSpec fileAsRead = localFile;
    if (!skipped && status == noErr) {
        String2502 path;
        GetURLPath(url, path);
        if (kind == kCopyObjectActionKind)
            CopyObject(fileMode, folderMode);
        else if (kind == kAutomatorListActionKind)
            AutomatorListURLs();
        else if (kind == kAutomatorDownloadActionKind)
            AutomatorDownloadURLs();
        else if (kind == kAutomatorUploadActionKind)
            AutomatorUploadFiles();
        else if (IsHTTPProtocol(protocol)) {
            if (baseKind == kActionHD)
                WebHead();
            else if (baseKind >= kActionDN && baseKind <= kActionUP)
                WebFetch(baseKind);
            else if (baseKind == kActionDW)
                GetWebSite();
            else
                status = kNoOperationErr;
        } else if (!IsRemoteFileProtocol(protocol)) {
            status = kNoOperationErr;
        } else {
            switch (baseKind) {
            case kActionDN:
                if (path.Empty() || PathEndsWithSlash(path))
                    DownloadFolder(protocol, IgnoreInTransfers(url));
                else
                    PerformItem(protocol, kActionDN);
                break;
            case kActionLI:
            case kActionCF:
            case kActionCD:
            case kActionRN:
            case kActionSC:
            case kActionSP:
            case kActionEW:
                PerformItem(protocol, baseKind);
                break;
            case kActionUP:
                UploadItems(protocol, fileMode, folderMode, IgnoreInTransfers(url));
                break;
            case kActionCS:
                CalculateSize(protocol);
                break;
            case kActionRF:
                if (recursive)
                    RemoveItems(protocol, false);
                else
                    PerformItem(protocol, kActionRF);
                break;
            case kActionDP:
                DuplicateItems(protocol);
                break;
            case kActionPC:
                RunRemoteCommand();
                break;
            case kActionMU:
            case kActionMB:
            case kActionMD:
            case kActionDU:
            case kActionDB:
            case kActionDD:
                Mirror(protocol, baseKind);
                break;
            case kActionAU:
                AutoUpload(protocol);
                break;
            default:
                status = kNoOperationErr;
                break;
            }
        }
    }
    FinishItemProgress(nullptr);
    if (!IsAutomatorActionKind(kind))
        PostItemNotification(baseKind, status, GetEventReturnID(item.event), urlAsRead, fileAsRead, newName,
                             CFAbsoluteTimeGetCurrent() - began);
    MyAEDisposeDesc(commandParameters);
    MyAEDisposeDesc(automatorInputs);
}

namespace {

// When a finished item is worth telling the user of (the desktop
// notification and the sound follow it): what the user waits for and may
// not see end, never each listing or background synchronisation.
enum Announce : UInt8 {
    kAnnounceFailure, // only when it failed (the window that asked shows the rest)
    kAnnounceLong,    // when it failed, or took long enough that the user looked away
    kAnnounceAlways,  // a mirror: its report is the news
};
struct NotificationRow {
    ActionKind base;
    SInt32 notification;
    Announce announce;
};
constexpr NotificationRow kNotificationRows[] = {
    {kActionDN, 0, kAnnounceLong},     {kActionLI, 1, kAnnounceFailure},  {kActionUP, 2, kAnnounceLong},
    {kActionCF, 3, kAnnounceFailure},  {kActionCD, 4, kAnnounceFailure},  {kActionRF, 5, kAnnounceLong},
    {kActionRN, 6, kAnnounceFailure},  {kActionSC, 7, kAnnounceFailure},  {kActionSP, 7, kAnnounceFailure},
    {kActionCS, 10, kAnnounceFailure}, {kActionDP, 9, kAnnounceLong},     {kActionMU, 11, kAnnounceAlways},
    {kActionMB, 11, kAnnounceAlways},  {kActionMD, 11, kAnnounceAlways},  {kActionDU, 12, kAnnounceFailure},
    {kActionDB, 12, kAnnounceFailure}, {kActionDD, 12, kAnnounceFailure}, {kActionAU, 13, kAnnounceFailure},
    {kActionDW, 15, kAnnounceLong},
};

} // namespace

SInt32 ItemNotificationKind(ActionKind baseKind, OSStatus status, double seconds) {
    // The user's own stop is no news.
    if (status == userCanceledErr)
        return -1;
    for (const NotificationRow& row : kNotificationRows) {
        if (row.base != baseKind)
            continue;
        const Boolean worth = status != noErr || row.announce == kAnnounceAlways ||
                              (row.announce == kAnnounceLong && seconds >= kLongItemSeconds);
        return worth ? row.notification : -1;
    }
    return -1;
}

// The finished item's notification: its kind and text by the item's base
// kind, when it is worth one.
static void PostItemNotification(ActionKind baseKind, OSStatus status, SInt16 returnID, const SafeString& url,
                                 const FileSpec& localFile, const SafeString& newName, double seconds) {
    const SInt32 notification = ItemNotificationKind(baseKind, status, seconds);
    if (notification < 0)
        return;
    {
        String255 text;
        if (baseKind == kActionUP || (baseKind >= kActionDU && baseKind <= kActionDD)) {
            text = HFSUniStrToString(localFile.name);
        } else if (baseKind == kActionRN) {
            text.Assign(newName.View().substr(0, text.capacity));
        } else if (baseKind == kActionSC) {
            String2502 path;
            GetURLPath(url, path);
            text.Assign(path.View().substr(0, text.capacity));
        } else if (baseKind == kActionDW) {
            String2502 plain;
            CopyPlainURL(url, plain);
            text.Assign(plain.View().substr(0, text.capacity));
        } else {
            text = GetURLDisplayName(url);
        }
        PostUserNotification(notification, status, returnID, text,
                             baseKind == kActionDN && !IsFileSpecClear(localFile) ? &localFile : nullptr);
    }
}

namespace {

// A fetched file still in the temporary folder is a download after all: it
// moves to the downloads folder under the URL's name or a free variant.
void KeepFetchedFile(FileSpec& file, const SafeString& url) {
    SInt16 volume = 0;
    UInt32 temporary = 0;
    if (FindTemporaryFolderOnVolume(file.volume, volume, temporary) != noErr || file.volume != volume ||
        file.parent != temporary)
        return;
    FileSpec downloads, target;
    UInt32 folder = 0;
    if (GetDownloadsFolder(downloads) != noErr || GetFolderDirID(downloads, folder) != noErr)
        return;
    String255 name = GetURLDisplayName(url);
    if (name.Empty())
        name = "download";
    MakeFileSpec(downloads.volume, folder, name, target);
    // The placeholder holds the free name until the file takes its place.
    if (CreateUniqueFile(target, 'trsh', 'trsh') != noErr)
        return;
    DeleteItem(target);
    if (MoveAndRename(file, target) == noErr) {
        file = target;
        PostLocalItemCreated(file);
    }
}

} // namespace

void TransferActionObject::AdoptReachedURL() {
    if (lastCompletion.effectiveURL.Empty())
        return;
    String2502 reached(lastCompletion.effectiveURL);
    if (URLCodeProtocol(reached) == kProtocolNone)
        PrefixURLCode(reached, ProtocolFromURLScheme(reached), baseKind);
    url = reached;
    SetProgressURL(url);
}

void TransferActionObject::WebFetch(ActionKind kind) {
    Get();
    AdoptReachedURL();
    if (status != noErr)
        return;
    if (kind == kActionDN) {
        PostLocalItemCreated(lastCompletion.op != 0 ? lastCompletion.localItem : localFile);
        PostProcessDownload();
    } else if (kind == kActionLI || kind == kActionLD) {
        if (SameMIMEType(lastCompletion.contentCharset, String255("text/html"))) {
            DeliverHTMLLinks(item.event, url, lastCompletion.contentCharset, localFile);
            DeleteItem(localFile);
        } else {
            KeepFetchedFile(localFile, url);
            PostProcessDownload();
        }
    }
}

void TransferActionObject::WebHead() {
    Head();
    AdoptReachedURL();
}
