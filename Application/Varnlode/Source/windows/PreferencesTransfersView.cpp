// The Transfers pane: passive FTP, sounds, the transfers window showing and
// hiding itself, opening downloads, the transfer mode, what uploads and
// downloads do with an existing item, the downloads folder and how many
// transfers to one server run at once. The
// proxies are the desktop's, read from the environment; the pane shows
// them and where they come from.
#include "windows/IgnoredSheetWindow.h"
#include "windows/PreferencesView.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Menus.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "model/Preferences.h"
#include "model/TransferModeSetting.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SystemProxies.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyNavigation.h"
#include "toolkit/MyWindow.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// Loads the pane's controls from the transfer preferences and stores each change under the
// "DEFAULT" host as its command arrives. Where a pop-up's order differs from the stored numbers,
// two tables translate both ways, so loading and storing must use the same table. The downloads
// folder takes a longer path: its pop-up opens a sheet, and NavSheetDidEnd stores the answer and
// renames the pop-up's first item. The proxies are only shown.
enum : SInt32 {
    kPassive = 102,
    kSounds = 105,
    kDownloadsFolder = 106,
    kTransferMode = 107,
    kUploadFolder = 114,
    kUploadFile = 115,
    kDownloadFolder = 116,
    kDownloadFile = 117,
    kAutoShowHide = 118,
    kPostProcess = 119,
    kProxies = 120,
    kConnections = 122,
};
// The pop-up's items are the numbers 1 to 10.
constexpr SInt32 kMostConnectionsShown = 10;

// One row ties a box's command, control and preference together, and both Initialize and
// HandleCommand run over the table. A new row also needs its command in kCommands to be enabled
// here.
struct CheckBox {
    MenuCommand command;
    SInt32 id;
    const char* key;
};
const CheckBox kCheckBoxes[] = {
    {'Pups', kPassive, "UsePassive"},
    {'Ppso', kSounds, "PlaySounds"},
    {'Past', kAutoShowHide, "AutoShowHideTransfers"},
    {'Pppd', kPostProcess, "PostProcessDownloads"},
};
// Commands this pane enables itself. One not listed, such as 'PIgT', has its status decided by the
// base class.
const MenuCommand kCommands[] = {'Pups', 'Ppso', 'Past', 'Pppd', 'Ptmo',
                                 'Pufo', 'Pufi', 'Pdfo', 'Pdfi', 'Pcdd', 'Pcps'};

// The position is the pop-up item and the value is the stored mode: item 2 stores 3, item 4 stores
// 2. The upload pop-ups need no table, as their item number is the mode.
const UInt32 kFolderModes[] = {1, 3, 4, 2};
// Files have one mode more than folders: item 3 stores 5 and item 5 stores 2. Reordering the
// pop-up means reordering this table.
const UInt32 kFileModes[] = {1, 3, 5, 4, 2};
const String255 kTransfersDefaultHost("DEFAULT");
const String255 kAnyHost("");

// A mode not in the table selects item 1. Both tables start with mode 1, so this agrees with the
// fallback of ModeOf.
template <size_t N> SInt32 ItemOf(const UInt32 (&modes)[N], UInt32 mode) {
    const auto* at = std::find(std::begin(modes), std::end(modes), mode);
    return at == std::end(modes) ? 1 : SInt32(at - std::begin(modes)) + 1;
}
// The range is tested before the table is read, so item 0, meaning no control or no choice, gives
// mode 1.
template <size_t N> UInt32 ModeOf(const UInt32 (&modes)[N], SInt32 item) {
    return item >= 1 && item <= SInt32(N) ? modes[item - 1] : 1;
}

// The English text is the key and also the fallback, so an untranslated string still shows. The
// caller releases the result.
CFStringRef CopyLocalized(CFStringRef english) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), english, english, nullptr);
}

} // namespace

SInt32 DownloadFolderModeItem(UInt32 mode) {
    return ItemOf(kFolderModes, mode);
}
UInt32 DownloadFolderItemMode(SInt32 item) {
    return ModeOf(kFolderModes, item);
}
SInt32 DownloadFileModeItem(UInt32 mode) {
    return ItemOf(kFileModes, mode);
}
UInt32 DownloadFileItemMode(SInt32 item) {
    return ModeOf(kFileModes, item);
}

OSStatus PreferencesTransfersView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    for (const CheckBox& box : kCheckBoxes)
        LoadCheckBox(box.id, box.key);
    // Stored modes run from 0 to 2 and items from 1 to 3: a stored 1 selects item 2, and a stray 7
    // is cut to 2 and selects item 3.
    if (HIViewRef popup = Control(kTransferMode))
        SelectPopupItem(
            popup,
            SInt16(std::clamp<SInt32>(GetPrefInteger(kTransfersDefaultHost, String255("TransferMode")), 0, 2) + 1));
    // The overwrite modes as the transfers read them: a value of the wrong
    // type or out of range is "ask".
    if (HIViewRef popup = Control(kUploadFolder))
        SelectPopupItem(popup, SInt16(GetOverwriteUploadFolderMode(kAnyHost)));
    if (HIViewRef popup = Control(kUploadFile))
        SelectPopupItem(popup, SInt16(GetOverwriteUploadFileMode(kAnyHost)));
    if (HIViewRef popup = Control(kDownloadFolder))
        SelectPopupItem(popup,
                        SInt16(DownloadFolderModeItem(UInt32(GetOverwriteDownloadFolderMode(kAnyHost)))));
    if (HIViewRef popup = Control(kDownloadFile))
        SelectPopupItem(popup, SInt16(DownloadFileModeItem(UInt32(GetOverwriteDownloadFileMode(kAnyHost)))));
    // What the engine counts with: a value below 1 is the default.
    if (HIViewRef popup = Control(kConnections))
        SelectPopupItem(popup,
                        SInt16(std::clamp<SInt32>(ConnectionsPerServer(kAnyHost), 1, kMostConnectionsShown)));
    FileSpec folder{};
    // Null stands for no usable folder and shows the default name.
    ShowDownloadsFolder(GetDownloadsFolder(folder) == noErr ? &folder : nullptr);
    ShowProxies();
    return noErr;
}

// Answering noErr marks the typing event as handled, so the base class does not see it.
OSStatus PreferencesTransfersView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Typing changes nothing until a control sends its command.
    if (GetEventClass(event) == 'txfd' && GetEventKind(event) == 3)
        return noErr;
    return PreferencesView::HandleEvent(call, event);
}

Boolean PreferencesTransfersView::UpdateCommandStatus(HICommandExtended& command) {
    if (std::find(std::begin(kCommands), std::end(kCommands), command.commandID) == std::end(kCommands))
        return PreferencesView::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean PreferencesTransfersView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                                UInt32 menuContext) {
    // The check boxes are tried first, which is why their commands have no case in the switch
    // below.
    for (const CheckBox& box : kCheckBoxes)
        if (box.command == command.commandID) {
            StoreCheckBox(command, box.key);
            return true;
        }
    // Gives 0 for a missing control. The cases that store a value test for the control first, so
    // that this 0 is not taken for a choice.
    auto item = [&](SInt32 id) {
        HIViewRef popup = Control(id);
        return popup != nullptr ? GetControl32BitValue(popup) : 0;
    };
    switch (command.commandID) {
    case 'Ptmo':
        // The reverse of the step in Initialize: item 3 becomes mode 2, and a value of 0 is held
        // at mode 0.
        if (Control(kTransferMode) != nullptr)
            SetTransferMode(std::clamp<SInt32>(item(kTransferMode) - 1, 0, 2), true);
        return true;
    case 'Pufo':
    case 'Pufi': {
        // Control and key are both picked from the same command, so the folder and file settings
        // cannot be mixed up.
        const SInt32 id = command.commandID == 'Pufo' ? kUploadFolder : kUploadFile;
        if (Control(id) != nullptr)
            SetPrefUInt32(
                kTransfersDefaultHost,
                String255(command.commandID == 'Pufo' ? "OverwriteUploadFolder" : "OverwriteUploadFile"),
                UInt32(item(id)));
        return true;
    }
    case 'Pdfo':
        // Goes through the table: choosing item 4 stores 2, not 4.
        if (Control(kDownloadFolder) != nullptr)
            SetPrefUInt32(kTransfersDefaultHost, String255("OverwriteDownloadFolder"),
                          DownloadFolderItemMode(item(kDownloadFolder)));
        return true;
    case 'Pdfi':
        if (Control(kDownloadFile) != nullptr)
            SetPrefUInt32(kTransfersDefaultHost, String255("OverwriteDownloadFile"),
                          DownloadFileItemMode(item(kDownloadFile)));
        return true;
    case 'Pcps':
        // The engine reads it for every transfer it starts.
        if (Control(kConnections) != nullptr)
            SetPrefInteger(kTransfersDefaultHost, String255("ConnectionsPerServer"),
                           std::clamp<SInt32>(item(kConnections), 1, kMostConnectionsShown));
        return true;
    case 'Pcdd': {
        // Item 1 is the folder itself; the others choose one. The pop-up
        // goes back to the folder it names; the sheet starts there, or at
        // its own default place when there is none.
        HIViewRef popup = Control(kDownloadsFolder);
        if (popup == nullptr || GetControl32BitValue(popup) == 1)
            return true;
        // Reset before the sheet opens, so cancelling leaves the pop-up on the current folder with
        // nothing to undo.
        SetControl32BitValue(popup, 1);
        FileSpec folder{};
        SInt16 volume = kNoNavStartVolume;
        UInt32 dirID = 0;
        // The starting volume is set only when the folder was found and its number read. If either
        // fails it keeps the value for no starting place.
        if (GetDownloadsFolder(folder) == noErr && GetFolderDirID(folder, dirID) == noErr)
            volume = folder.volume;
        // The code 'Down' comes back in NavSheetDidEnd and marks the answer as meant for the
        // downloads folder.
        if (MyWindow* window = PreferencesWindowObject())
            window->RunChooseFolderSheet(volume, dirID, 'Down');
        return true;
    }
    case 'PIgT':
        NewIgnoredSheetWindow(String255("IgnoreInTransfers"), kIgnoreTransfers, PreferencesWindowObject());
        return true;
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}

void PreferencesTransfersView::NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) {
    if (code != 'Down') {
        PreferencesView::NavSheetDidEnd(code, status, file);
        return;
    }
    // A cancelled or failed sheet leaves both the preference and the pop-up as they were.
    if (status != noErr)
        return;
    // Shown only once it is stored, so the pop-up does not name a folder that was refused.
    if (SetDownloadsFolder(file) == noErr)
        ShowDownloadsFolder(&file);
}

// Rewrites the first item of the pop-up with the folder's name and icon. Null gives the translated
// "Default" and the generic folder icon.
void PreferencesTransfersView::ShowDownloadsFolder(const FileSpec* folder) {
    HIViewRef popup = Control(kDownloadsFolder);
    if (popup == nullptr)
        return;
    MenuRef menu = GetControlPopupMenuHandle(popup);
    if (menu == nullptr)
        return;
    CFStringRef name = nullptr;
    // The default name also steps in when the folder's name cannot be converted, so the item does
    // not end up without a title.
    if (folder == nullptr || CFStringCreateWithHFSUniStr(folder->name, name) != noErr || name == nullptr)
        name = CopyLocalized(CFSTR("Default"));
    SetMenuItemTextWithCFString(menu, 1, name);
    CFRelease(name);
    IconRef icon = folder != nullptr ? GetFileSpecIconRef(*folder) : GetCachedIconRef('macs', 'fldr');
    if (icon != nullptr)
        SetMenuItemIconHandle(menu, 1, kMenuIconRefType, reinterpret_cast<Handle>(icon));
    // The first item is the folder itself, so it must be the selected one for the new name to
    // show.
    SetControl32BitValue(popup, 1);
    SetNeedsDisplay(true);
}

void PreferencesTransfersView::ShowProxies() {
    HIViewRef text = Control(kProxies);
    if (text == nullptr)
        return;
    String255 ftp, http, https;
    UInt16 port = 0;
    // Only the FTP proxy comes with a separate port, which is added to the host:
    // "proxy.example.com" and 8080 show as "proxy.example.com:8080". A port of 0 is not shown.
    if (GetSystemFTPProxy(ftp, port) && port != 0)
        ftp = String255(ftp.Str() + ":" + std::to_string(port));
    if (!GetSystemHTTPProxy(http))
        http = String255("");
    if (!GetSystemHTTPSProxy(https))
        https = String255("");
    CFStringRef none = CopyLocalized(CFSTR("none"));
    // Copied into a string of its own, so the translated text can be released before the lines
    // below use it.
    const std::string noneText = PascalStringFromCFString(none).Str();
    CFRelease(none);
    auto shown = [&](const String255& host) { return host.length > 0 ? host.Str() : noneText; };
    // A translation must keep three %@ marks, since exactly three strings are passed for them, in
    // the order FTP, web, secure web.
    CFStringRef format =
        CopyLocalized(CFSTR("Proxies come from the environment (ftp_proxy, http_proxy, https_proxy, "
                            "no_proxy). FTP: %@; web: %@; secure web: %@."));
    CFStringRef a = CFStringCreateWithCString(nullptr, shown(ftp).c_str(), kCFStringEncodingUTF8);
    CFStringRef b = CFStringCreateWithCString(nullptr, shown(http).c_str(), kCFStringEncodingUTF8);
    CFStringRef c = CFStringCreateWithCString(nullptr, shown(https).c_str(), kCFStringEncodingUTF8);
    CFStringRef line = CFStringCreateWithFormat(nullptr, nullptr, format, a, b, c);
    HIViewSetText(text, line);
    // All five strings were created or copied here, so each is released once the view has been
    // given its text.
    for (CFStringRef s : {format, a, b, c, line})
        CFRelease(s);
}
