/*
 * Shows the permissions shared by the pane's items and applies changes to them, with one editor
 * for Unix modes and another for S3 access controls. The items' modes are merged into set, clear
 * and mixed bits; on Apply, each item's new mode is built from its own mode and the decided bits.
 * Every request sent raises a pending count and every completion lowers it, and the controls are
 * usable only while that count is zero. A failed change reloads the editor from the items.
 */
#include "editors/GetInfoPanes.h"

#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "model/PermissionTexts.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/modelviews/PermissionsView.h"
#include "transfers/ActionRequests.h"
#include "windows/TransfersWindow.h"

namespace {

constexpr OSType kPermissionsSignature = 'GIpe';
enum : SInt32 { kEditor = 1, kS3Editor = 2, kApplyButton = 3, kPermissionsBusy = 4 };
constexpr MenuCommand kApplyCommand = 'Pmst';
constexpr MenuCommand kShowRequestCommand = 'Pmca';
constexpr UInt32 kNineBits = 0777;
HIObjectClassRef gPermissionsClass = nullptr;

} // namespace

// False means that the item's protocol has no file modes. True does not promise a known mode: it
// may still be kFileInfoNoPermissions, which callers have to test for themselves.
Boolean GetItemPermissions(const FileInfo& item, UInt32& mode) {
    if (!IsFileSystemProtocol(item.protocol)) {
        mode = kFileInfoNoPermissions;
        return false;
    }
    // An unknown mode stays unknown: what the pane does not know, it
    // neither shows as set nor sends.
    mode = item.permissions;
    return true;
}

// Merges the items' modes: a bit on which they agree is shown as it is, one on which they differ
// is mixed. For 0644 and 0600, all ends as 0600 and any as 0644, so the mode is 0600 and the mixed
// bits are 0044. The result is editable only if there is an item and each one has a file system
// protocol.
SharedPermissions ComputeSharedPermissions(FileInfoCollection* items) {
    SharedPermissions shared;
    const SInt32 n = items != nullptr ? SInt32(items->Count()) : 0;
    shared.editable = n >= 1;
    UInt32 all = kFileInfoNoPermissions, any = kFileInfoNoPermissions;
    for (SInt32 i = 1; i <= n; i++) {
        FileInfo item;
        items->GetFileInfo(i, item);
        UInt32 mode = 0;
        if (!GetItemPermissions(item, mode)) {
            shared.editable = false;
            continue;
        }
        if (mode == kFileInfoNoPermissions) {
            // Every bit of an item that tells none is undecided.
            shared.mixed = kNineBits;
            continue;
        }
        // The bits above the nine come from the last item with a known mode. They matter for the
        // shared mode only, since ModeToApply keeps those bits from each item whose mode is known.
        shared.mode = (shared.mode & kNineBits) | (mode & ~kNineBits & 07777);
        if (all == kFileInfoNoPermissions) {
            all = any = mode;
        } else {
            any |= mode & kNineBits;
            // Setting the higher bits in the operand leaves them unchanged in all, so that only
            // the nine are merged.
            all &= mode | ~kNineBits;
        }
    }
    // This loop only adds to mixed, so the full mask left by an item of unknown mode survives it.
    // If no item had a known mode, all is still kFileInfoNoPermissions and every bit becomes
    // mixed.
    for (SInt32 bit = 0; bit < 9; bit++) {
        const UInt32 mask = 1u << bit;
        if (all == kFileInfoNoPermissions || (any & mask) != (all & mask))
            shared.mixed |= mask;
        else if (all & mask)
            shared.mode |= mask;
    }
    // A bit no item is sure of is shown clear under its mixed mark.
    shared.mode &= ~(shared.mixed & kNineBits);
    // Without items the loop has marked all nine bits; there is nothing to be undecided about, so
    // the marks are taken off.
    if (n == 0)
        shared.mixed = 0;
    return shared;
}

// Gives the mode to send for one item, or false if nothing may be sent. Mixed bits and those above
// the nine stay as the item has them; the decided ones come from the user. With current 0644,
// chosen 0660 and mixed 0004, the result is 0004 | 0660 = 0664.
Boolean ModeToApply(UInt32 current, UInt32 chosen, UInt32 mixed, UInt32& result) {
    mixed &= kNineBits;
    if (current == kFileInfoNoPermissions) {
        // Only a mode the user set in full is sent for an item whose mode
        // is not known.
        if (mixed != 0)
            return false;
        result = chosen & kNineBits;
        return true;
    }
    result = (current & ~kNineBits & 07777) | (current & mixed) | (chosen & kNineBits & ~mixed);
    return true;
}

void GIPermissionsView::Destroy() {
    // Changes may still be under way here, and their completions would use this pane as owner.
    UnregisterCallbacksOfOwner(this);
    GIView::Destroy();
}

OSStatus GIPermissionsView::Initialize(HIViewRef theView, EventRef event) {
    lastRequestID = -1;
    // Counts callbacks still awaited: Sent raises it, PermissionsChangeCompleted lowers it.
    pendingRequests = 0;
    isS3 = false;
    const OSStatus err = GIView::Initialize(theView, event);
    if (err == noErr) {
        AddEventType(kEventClassChasingArrows, kEventChasingArrowsClickedWhileSpinning);
        AddEventType(kEventClassChasingArrows, kEventChasingArrowsClickedOnError);
    }
    return err;
}

OSStatus GIPermissionsView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // A click on the busy indicator shows the last request's transfer.
    if (GetEventClass(event) == kEventClassChasingArrows) {
        ShowTransferEntry(lastRequestID);
        return noErr;
    }
    return GIView::HandleEvent(call, event);
}

Boolean GIPermissionsView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kApplyCommand:
        if (isS3)
            ApplyS3Permissions();
        else
            ApplyUnixPermissions();
        return true;
    case kShowRequestCommand:
        ShowTransferEntry(lastRequestID);
        return true;
    default:
        return GIView::HandleCommand(command, modifiers, menuContext);
    }
}

CFStringRef GIPermissionsView::CopyNibWindowName() {
    return CFStringRef(CFRetain(CFSTR("com.tamvoro.varnlode.getinfo.permissions")));
}

void GIPermissionsView::SetItems(FileInfoCollection* newItems) {
    GIView::SetItems(newItems);
    UpdatePermissionControls();
}

void GIPermissionsView::UpdatePermissionControls() {
    isS3 = false;
    FileInfo first;
    // The first item decides which editor the whole pane uses. Without items the Unix editor is
    // shown, disabled.
    if (GetItem(1, first))
        isS3 = IsS3Protocol(first.protocol);
    // New items do not unlock the controls while earlier changes are still awaited.
    Boolean enabled = ItemCount() >= 1 && pendingRequests == 0;
    HIViewRef editor = Control(kPermissionsSignature, kEditor);
    HIViewRef s3 = Control(kPermissionsSignature, kS3Editor);
    if (isS3) {
        // The items' own access controls are not read: none is shown.
        S3PermissionsViewSetACL(s3, 0);
    } else {
        const SharedPermissions shared = ComputeSharedPermissions(items);
        enabled = enabled && shared.editable;
        PermissionsViewSetPermissions(editor, shared.mode);
        PermissionsViewSetMixed(editor, shared.mixed);
    }
    if (editor != nullptr) {
        HIViewSetVisible(editor, !isS3);
        HIViewSetEnabled(editor, enabled);
    }
    if (s3 != nullptr) {
        HIViewSetVisible(s3, isS3);
        HIViewSetEnabled(s3, enabled);
    }
    if (HIViewRef button = Control(kPermissionsSignature, kApplyButton))
        HIViewSetEnabled(button, enabled);
    ChasingArrowsSetSpinning(Control(kPermissionsSignature, kPermissionsBusy), pendingRequests != 0);
    SetNeedsDisplay(true);
}

void GIPermissionsView::Sent(SInt16 id) {
    lastRequestID = id;
    // Counted before the callback is registered, so that a completion arriving at once finds its
    // request already in the count.
    pendingRequests++;
    RegisterCallback(this, id, 2, PermissionsChangeCompleted, nullptr);
}

// Brings the arrows and controls in line with the pending count. Both editors are switched,
// although only one of them is visible.
void GIPermissionsView::SetBusy() {
    const Boolean idle = pendingRequests == 0;
    ChasingArrowsSetSpinning(Control(kPermissionsSignature, kPermissionsBusy), !idle);
    for (SInt32 id : {SInt32(kEditor), SInt32(kS3Editor), SInt32(kApplyButton)})
        if (HIViewRef control = Control(kPermissionsSignature, id))
            HIViewSetEnabled(control, idle);
}

void GIPermissionsView::ApplyUnixPermissions() {
    HIViewRef editor = Control(kPermissionsSignature, kEditor);
    // Read once before the loop: a failed request makes the completion reload the editor, which
    // must not alter the choice for the items still to come.
    const UInt32 chosen = PermissionsViewGetPermissions(editor);
    const UInt32 mixed = PermissionsViewGetMixed(editor);
    ChasingArrowsSetSpinning(Control(kPermissionsSignature, kPermissionsBusy), true);
    for (SInt32 i = 1; i <= ItemCount(); i++) {
        FileInfo item;
        UInt32 current = 0, mode = 0;
        // Items without file modes, and those of unknown mode while a bit is undecided, are passed
        // over and do not count as pending. If all are passed over, SetBusy below stops the arrows
        // again.
        if (!GetItem(i, item) || !GetItemPermissions(item, current) ||
            !ModeToApply(current, chosen, mixed, mode))
            continue;
        Sent(IsRemoteFileProtocol(item.protocol)
                 ? SendSetPermissionsRequest(item.protocol, item.host, item.path, item.user, item.password,
                                             PermissionsToOctalText(mode))
                 : SendSetPermissionsFileCommand(item.path, mode));
    }
    SetBusy();
}

void GIPermissionsView::ApplyS3Permissions() {
    // One access control goes to every item; its name travels in the argument that carries the
    // octal text for Unix modes.
    const SInt32 acl = S3PermissionsViewGetACL(Control(kPermissionsSignature, kS3Editor));
    ChasingArrowsSetSpinning(Control(kPermissionsSignature, kPermissionsBusy), true);
    for (SInt32 i = 1; i <= ItemCount(); i++) {
        FileInfo item;
        if (GetItem(i, item))
            Sent(SendSetPermissionsRequest(item.protocol, item.host, item.path, item.user, item.password,
                                           GetS3ACLName(acl)));
    }
    SetBusy();
}

void GIPermissionsView::PermissionsChangeCompleted(void* owner, SInt16, OSStatus result, void*, void*) {
    auto* pane = static_cast<GIPermissionsView*>(owner);
    // With three requests sent, the first two answers leave the controls locked and the third
    // unlocks them. A failure reloads the editor at once, but the controls stay locked while the
    // count is above zero.
    pane->pendingRequests--;
    if (pane->pendingRequests == 0) {
        pane->SetBusy();
        pane->SetNeedsDisplay(true);
    }
    // A refused change shows the items' recorded modes again.
    if (result != noErr)
        pane->UpdatePermissionControls();
}

namespace {

OSStatus GIPermissionsViewStartup(SInt32& component) {
    component = -83;
    return RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.getinfo.permissions"),
                                  CFSTR("com.apple.hiview"), ConstructGIView<GIPermissionsView>, gPermissionsClass);
}

} // namespace

void RegisterGIPermissionsViewStartup() {
    RegisterPermissionsViewsStartup();
    RegisterChasingArrowsStartup();
    RegisterStartupShutdown(GIPermissionsViewStartup, nullptr);
}
