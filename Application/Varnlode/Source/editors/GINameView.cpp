/*
 * Shows the name of the one item in a Get Info pane and renames it on request. SetItems fills the
 * field; the rename command locks the controls, sends a server request or a local file command and
 * registers a completion callback under the returned id. That callback unlocks the controls and,
 * after a failure, puts the old name back. The id of the latest rename is kept, so that a click on
 * the busy indicator or the matching command can open its transfer.
 */
#include "editors/GetInfoPanes.h"

#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyEditText.h"
#include "transfers/ActionRequests.h"
#include "windows/TransfersWindow.h"

namespace {

constexpr OSType kNameSignature = 'Gnam';
enum : SInt32 { kNameField = 1, kRenameButton = 2, kNameBusy = 3 };
constexpr MenuCommand kRenameCommand = 'Gnrn';
constexpr MenuCommand kShowRenameCommand = 'Gnca';
HIObjectClassRef gNameClass = nullptr;

} // namespace

void GINameView::Destroy() {
    // Callbacks carry this pane as a bare owner pointer, so they go before the base teardown; a
    // late answer would otherwise reach RenameCompleted with a pane that is gone.
    UnregisterCallbacksOfOwner(this);
    GIView::Destroy();
}

OSStatus GINameView::Initialize(HIViewRef theView, EventRef event) {
    // Set ahead of the base call so that the id is defined even if that call fails; -1 means no
    // rename was sent.
    lastRenameRequestID = -1;
    const OSStatus err = GIView::Initialize(theView, event);
    if (err == noErr) {
        // Both kinds of arrow click are asked for, while spinning and on error; HandleEvent treats
        // them alike.
        AddEventType(kEventClassChasingArrows, kEventChasingArrowsClickedWhileSpinning);
        AddEventType(kEventClassChasingArrows, kEventChasingArrowsClickedOnError);
    }
    return err;
}

OSStatus GINameView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // A click on the busy indicator shows the rename's transfer.
    if (GetEventClass(event) == kEventClassChasingArrows) {
        ShowTransferEntry(lastRenameRequestID);
        return noErr;
    }
    return GIView::HandleEvent(call, event);
}

Boolean GINameView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kRenameCommand:
        Rename();
        return true;
    case kShowRenameCommand:
        ShowTransferEntry(lastRenameRequestID);
        return true;
    default:
        return GIView::HandleCommand(command, modifiers, menuContext);
    }
}

CFStringRef GINameView::CopyNibWindowName() {
    // GIView::Initialize releases the name it gets, so the constant is retained to balance that.
    return CFStringRef(CFRetain(CFSTR("com.tamvoro.varnlode.getinfo.name")));
}

void GINameView::SetItems(FileInfoCollection* newItems) {
    GIView::SetItems(newItems);
    UpdateNameControls();
}

void GINameView::UpdateNameControls() {
    String255 name;
    // With no item or with several, the field ends up empty and both controls disabled, as one
    // name cannot stand for several.
    Boolean enabled = false;
    FileInfo item;
    if (ItemCount() == 1 && GetItem(1, item)) {
        // A web item shows the last part of its URL and cannot be renamed.
        name = IsHTTPProtocol(item.protocol) ? GetURLFileName(item.path) : String255(item.name);
        enabled = IsFileSystemProtocol(item.protocol);
    }
    HIViewRef field = Control(kNameSignature, kNameField);
    if (field != nullptr) {
        SetControlTextString(field, name);
        InstallEditTextFilters(field);
        HIViewSetEnabled(field, enabled);
    }
    if (HIViewRef button = Control(kNameSignature, kRenameButton))
        HIViewSetEnabled(button, enabled);
    ChasingArrowsSetSpinning(Control(kNameSignature, kNameBusy), false);
    SetNeedsDisplay(true);
}

void GINameView::Rename() {
    HIViewRef field = Control(kNameSignature, kNameField);
    FileInfo item;
    if (field == nullptr || !GetItem(1, item))
        return;
    // Field and button stay disabled until RenameCompleted runs, which keeps a second rename from
    // being started through them meanwhile.
    HIViewSetEnabled(field, false);
    if (HIViewRef button = Control(kNameSignature, kRenameButton))
        HIViewSetEnabled(button, false);
    ChasingArrowsSetSpinning(Control(kNameSignature, kNameBusy), true);
    String255 newName;
    GetControlTextString(field, newName);
    // A server takes the new name percent-encoded in the item's folder ("/"
    // and blanks in it stay part of the name); the local command takes the
    // name itself and keeps the item in its folder.
    String2502 folder, newPath;
    GetParentPath(item.path, folder);
    SInt16 id = -1;
    // Renaming /docs/a.txt to "b c" gives a path ending in b%20c. If the parts cannot be joined,
    // nothing is sent and id stays -1.
    if (JoinEncodedPathComponent(folder, newName, newPath)) {
        id = IsRemoteFileProtocol(item.protocol)
                 ? SendRenameRequest(item.protocol, item.host, item.path, item.user, item.password, newPath)
                 : SendRenameFileCommand(item.path, newName);
    }
    lastRenameRequestID = id;
    // An id of -1 completes at once with an error: the old name comes back.
    RegisterCallback(this, id, 2, RenameCompleted, nullptr);
}

void GINameView::RenameCompleted(void* owner, SInt16, OSStatus result, void*, void*) {
    auto* pane = static_cast<GINameView*>(owner);
    FileInfo item;
    // Worked out again from the current items, because SetItems may have replaced them while the
    // rename was under way.
    const Boolean enabled =
        pane->ItemCount() == 1 && pane->GetItem(1, item) && IsFileSystemProtocol(item.protocol);
    HIViewRef field = pane->Control(kNameSignature, kNameField);
    if (field != nullptr)
        HIViewSetEnabled(field, enabled);
    if (HIViewRef button = pane->Control(kNameSignature, kRenameButton))
        HIViewSetEnabled(button, enabled);
    ChasingArrowsSetSpinning(pane->Control(kNameSignature, kNameBusy), false);
    // item.name can be used here because enabled is true only after GetItem has filled item. After
    // a success the typed text stays in the field.
    if (result != noErr && field != nullptr && enabled)
        SetControlTextString(field, item.name);
    pane->SetNeedsDisplay(true);
}

namespace {

OSStatus GINameViewStartup(SInt32& component) {
    component = -86;
    return RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.getinfo.name"), CFSTR("com.apple.hiview"),
                                  ConstructGIView<GINameView>, gNameClass);
}

} // namespace

void RegisterGINameViewStartup() {
    // The base class handler and the arrows are requested ahead of this pane's own startup, which
    // builds on both.
    RegisterHIViewClassHandlerStartup();
    RegisterChasingArrowsStartup();
    RegisterStartupShutdown(GINameViewStartup, nullptr);
}
