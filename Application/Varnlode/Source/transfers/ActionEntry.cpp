#include "transfers/ActionEntry.h"

#include "app/TemporaryFiles.h"
#include "core/MyAEHelpers.h"
#include "core/MyStringUtils.h"
#include "core/MySuspendedEvents.h"
#include "model/OpenBehaviour.h"
#include "model/URLTextServices.h"
#include "core/ServerFlags.h"
#include "core/StartupRegistry.h"
#include "protocols/engine/ProtocolEngine.h"
#include "toolkit/MyAlerts.h"
#include "transfers/ActionEvents.h"
#include "transfers/ActionRequests.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorReports.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransfersWindow.h"

CancelActionProc CancelActionHook = nullptr;
OpenEditDownloadProc OpenDownloadInEditorHook = nullptr;

namespace {

ActionItemList gPending = nullptr;
Boolean gHeld = false;
TimerRecord gPendingTimer{};

Boolean IsNetDiskKind(ActionKind kind) {
    return IsNetDiskAction(BaseActionKind(kind));
}

Boolean BeginsWithFetchScheme(const SafeString& text) {
    for (const char* scheme :
         {"http:", "https:", "ftp:", "ftps:", "sftp:", "webdav:", "webdavs:", "s3:", "amazons3:"})
        if (BeginsWith(text, String15(scheme), false))
            return true;
    return false;
}

// Opens a listing or place URL in a window; false when the URL model does
// not take the text or would make anything else of it.
Boolean OpenURLTextInWindow(const SafeString& text) {
    String2502 url(text);
    URLFromTextDefaultingToFTP(url);
    if (!IsValidURL(url))
        return false;
    // A place shows its pane; anything else is listed or fetched.
    const ActionKind action = URLCodeAction(url);
    const Boolean place = URLCodeProtocol(url) == kProtocolPlace && action == kActionOT;
    if (!place && action != kActionLI && action != kActionDN)
        return false;
    if (OpenBookmarkHook != nullptr) {
        BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
        if (bookmark != nullptr) {
            const OpenBehaviour b = OpenBehaviourFromModifiers(0);
            OpenBookmarkHook(bookmark, b.newTab, b.newWindow, b.select, nullptr);
            CFRelease(bookmark);
        }
    }
    return true;
}

} // namespace

ActionItemList& PendingActions() {
    return gPending;
}

Boolean PendingActionsHeld() {
    return gHeld;
}

OSErr HandleActionEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
    const ActionKind kind = ActionKind(reinterpret_cast<intptr_t>(refcon));
    const Boolean pending = SelfSendFlag && !IsNetDiskKind(kind);
    ActionItem item;
    InitSuspendedEvent(item);
    OSStatus err = SuspendCurrentEvent(event, reply, kAENoDispatch, refcon, item);
    if (err != noErr)
        return OSErr(err);
    if (pending) {
        err = AppendActionItem(gPending, item);
        if (err != noErr) {
            CompleteActionItem(item, err, nullptr);
            return OSErr(err);
        }
        if (!gHeld)
            FireTimerNow(gPendingTimer);
        return noErr;
    }
    ActionItemList alone = nullptr;
    err = AppendActionItem(alone, item);
    if (err != noErr) {
        CompleteActionItem(item, err, nullptr);
        DisposeHandleArray(alone);
        return OSErr(err);
    }
    NewTransferActionObject(alone);
    return noErr;
}

Boolean IsPlainURLText(const SafeString& text, size_t fullLength) {
    if (fullLength != static_cast<size_t>(text.length))
        return false;
    for (UInt8 c : text.View())
        if (c < 0x20 || c == 0x7F)
            return false;
    // A kind code in front would choose the action for the sender.
    return !GetURLScheme(text).Empty() && !IsFileURLText(text);
}

OSErr HandleGetURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    String2502 text;
    OSStatus err = GetTextParam(*event, keyDirectObject, text);
    Size size = 0;
    if (err == noErr)
        AEGetParamPtr(event, keyDirectObject, typeUTF8Text, nullptr, nullptr, 0, &size);
    if (err == noErr && !IsPlainURLText(text, size_t(size)))
        err = kGetURLUnusableTextErr;
    if (err == noErr && BeginsWithFetchScheme(text))
        return HandleActionEvent(event, reply, reinterpret_cast<SRefCon>(intptr_t(kOpenURLActionKind)));
    if (err == noErr && !OpenURLTextInWindow(text))
        err = kGetURLUnusableTextErr;
    PutReplyResult(*reply, err, true);
    return OSErr(err);
}

OSErr HandleAbandonGetURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    SInt32 sender = 0;
    if (AEGetAttributePtr(event, keyOriginalAddressAttr, typeKernelProcessID, nullptr, &sender, sizeof sender,
                          nullptr) != noErr)
        return errAEEventNotHandled;
    ActionItem notice;
    InitSuspendedEvent(notice);
    const OSStatus err = SuspendCurrentEvent(event, reply, kAENoDispatch, nullptr, notice);
    if (err != noErr)
        return OSErr(err);
    if (!AbandonRequestsOf(sender, notice))
        CompleteSuspendedEvent(notice, noErr, true);
    return noErr;
}

void FlushPendingActions(EventLoopTimerRef, void*) {
    if (gPending != nullptr) {
        ActionItemList list = gPending;
        gPending = nullptr;
        NewTransferActionObject(list);
    }
    StopTimer(gPendingTimer);
}

void HoldPendingActions() {
    gHeld = true;
}

void ReleasePendingActions() {
    gHeld = false;
    FireTimerNow(gPendingTimer);
}

OSStatus TransferStartup(SInt32& component) {
    component = kTransferActionsComponentCode;
    ResetWorkerTable();
    SelfSendFlag = false;
    gPending = nullptr;
    for (const ActionEventEntry& e : kActionEvents)
        AEInstallEventHandler(kActionEventClass, e.id, HandleActionEvent,
                              reinterpret_cast<SRefCon>(intptr_t(e.kind)), false);
    AEInstallEventHandler(kInternetEventClass, kAEGetURL, HandleGetURLEvent, nullptr, false);
    AEInstallEventHandler(kInternetEventClass, kAEAbandonGetURL, HandleAbandonGetURLEvent, nullptr, false);
    RemoveTimer(gPendingTimer);
    InstallDormantEventLoopTimer(1, FlushPendingActions, nullptr, gPendingTimer);
    InstallWorkerScheduler();
    gHeld = false;
    CancelActionHook = CancelActionItem;
    return noErr;
}

void TransferShutdown() {
    RemoveTimer(gPendingTimer);
    RemoveWorkerScheduler();
}

void RegisterTransferActionsStartup() {
    RegisterSuspendedEvents();
    RegisterServerFlagsStartup();
    RegisterAlertStartup();
    RegisterProtocolEngineStartup();
    RegisterCallbackRegistry();
    // The workers' listings without a destination go to temporary files.
    RegisterTemporaryFilesStartup();
    // The workers report into the transfers window's rows.
    RegisterTransfersStartup();
    // The mirrors' folder locks, caches and reports.
    RegisterMirrorFolderLocksStartup();
    RegisterMirrorCacheStartup();
    RegisterMirrorReportsStartup();
    RegisterStartupShutdown(TransferStartup, TransferShutdown);
}
