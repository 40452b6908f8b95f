#include "transfers/ActionEntry.h"

#include "app/TemporaryFiles.h"
#include "core/MySuspendedEvents.h"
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

namespace {

ActionItemList gPending = nullptr;
Boolean gHeld = false;
TimerRecord gPendingTimer{};

Boolean IsNetDiskKind(ActionKind kind) {
    return IsNetDiskAction(BaseActionKind(kind));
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
    // The mirrors' folder locks, caches and reports.
    RegisterMirrorFolderLocksStartup();
    RegisterMirrorCacheStartup();
    RegisterMirrorReportsStartup();
    RegisterStartupShutdown(TransferStartup, TransferShutdown);
}
