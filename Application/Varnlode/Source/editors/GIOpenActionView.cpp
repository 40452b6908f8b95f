/*
 * Shows, for a single file, whether files with its extension are downloaded or opened for editing,
 * and changes that setting. The choice is stored by file extension and not in the item, so the
 * popup is read back from the setting whenever items are set or one of the two commands is
 * handled.
 */
#include "editors/GetInfoPanes.h"

#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyHIViewUtilities.h"

namespace {

constexpr HIViewID kOpenActionPopupID = {'GIoa', 1};
constexpr MenuCommand kDownloadCommand = 'Dcdw';
constexpr MenuCommand kOpenActionEditCommand = 'Dcew';
HIObjectClassRef gOpenActionClass = nullptr;

} // namespace

Boolean GIOpenActionView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID == kDownloadCommand || command.commandID == kOpenActionEditCommand) {
        // Both commands stay enabled whatever the items are; whether a choice can be made is
        // governed by the popup itself.
        SetCommandSourceEnabled(command, true);
        return true;
    }
    return GIView::UpdateCommandStatus(command);
}

Boolean GIOpenActionView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID != kDownloadCommand && command.commandID != kOpenActionEditCommand)
        return GIView::HandleCommand(command, modifiers, menuContext);
    FileInfo item;
    // The command itself is the value: edit stores true, download stores false. The menu is
    // refreshed even without an item, so that it returns to what the items call for.
    if (GetItem(1, item))
        SetEditWithFileExtension(item.path, command.commandID == kOpenActionEditCommand);
    UpdateOpenActionMenu();
    return true;
}

CFStringRef GIOpenActionView::CopyNibWindowName() {
    return CFStringRef(CFRetain(CFSTR("com.tamvoro.varnlode.getinfo.openaction")));
}

void GIOpenActionView::SetItems(FileInfoCollection* newItems) {
    GIView::SetItems(newItems);
    UpdateOpenActionMenu();
}

void GIOpenActionView::UpdateOpenActionMenu() {
    // Value 1, the download entry, is also what the disabled popup shows for a folder, for several
    // items or for none.
    SInt16 value = 1;
    Boolean enabled = false;
    FileInfo item;
    if (ItemCount() == 1 && GetItem(1, item) && !IsFolderAction(item.action)) {
        enabled = true;
        value = IsEditWithFileExtension(item.path) ? 2 : 1;
    }
    HIViewRef popup = Control(kOpenActionPopupID.signature, kOpenActionPopupID.id);
    if (popup == nullptr)
        return;
    SelectPopupItem(popup, value);
    HIViewSetEnabled(popup, enabled);
    HIViewSetNeedsDisplay(popup, true);
}

namespace {

OSStatus GIOpenActionViewStartup(SInt32& component) {
    component = -82;
    return RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.getinfo.openaction"), CFSTR("com.apple.hiview"),
                                  ConstructGIView<GIOpenActionView>, gOpenActionClass);
}

} // namespace

void RegisterGIOpenActionViewStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(GIOpenActionViewStartup, nullptr);
}
