#include "model/TransferModeSetting.h"

#include "HIToolbox/Menus.h"
#include "core/MyAEHelpers.h"
#include "core/StartupRegistry.h"
#include "model/Preferences.h"
#include "toolkit/MyCarbonEventTarget.h"

namespace {

constexpr SInt32 kTransferModeModuleCode = -71;
constexpr AEEventClass kVarnEventClass = 'Varn';
constexpr AEEventID kSetTransferModeEvent = 'STMd';
constexpr AEKeyword kPermanentKeyword = 'Perm';

SInt32 gTransferMode = kTransferModeAutomatic;

const String255& DefaultHost() {
    static const String255 host("DEFAULT");
    return host;
}
const String255& ModeKey() {
    static const String255 key("TransferMode");
    return key;
}

bool ModeOfCommand(UInt32 command, SInt32& mode) {
    switch (command) {
    case kTransferModeAutomaticCommand:
        mode = kTransferModeAutomatic;
        return true;
    case kTransferModeTextCommand:
        mode = kTransferModeText;
        return true;
    case kTransferModeBinaryCommand:
        mode = kTransferModeBinary;
        return true;
    default:
        return false;
    }
}

// The application's handler for the submenu: choosing an item sets the mode
// for this run only (the Preferences window is where it is saved).
class TransferModeCommands : public MyCarbonEventTarget {
public:
    Boolean UpdateCommandStatus(HICommandExtended& command) override {
        SInt32 mode = 0;
        if (command.commandID == kTransferModeMenuCommand) {
            SetCommandSourceEnabled(command, true);
            return true;
        }
        if (!ModeOfCommand(command.commandID, mode))
            return false;
        SetCommandSourceEnabled(command, true);
        if (command.attributes & kHICommandFromMenu)
            CheckMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                          mode == GetTransferMode());
        return true;
    }
    Boolean HandleCommand(HICommandExtended& command, UInt32, UInt32) override {
        SInt32 mode = 0;
        if (!ModeOfCommand(command.commandID, mode))
            return false;
        SetTransferMode(mode, false);
        return true;
    }
};

TransferModeCommands* gCommands = nullptr;

} // namespace

SInt32 GetTransferMode() {
    return gTransferMode;
}

void SetTransferMode(SInt32 mode, Boolean save) {
    gTransferMode = mode;
    if (save)
        SetPrefInteger(DefaultHost(), ModeKey(), mode);
}

OSErr HandleSetTransferModeEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    OSType value = 0;
    OSStatus err = GetEnumParam(*event, keyDirectObject, value);
    if (err != noErr)
        return OSErr(err);
    SInt32 mode = 0;
    switch (value) {
    case 'Tmd0':
        mode = kTransferModeAutomatic;
        break;
    case 'Tmd1':
        mode = kTransferModeText;
        break;
    case 'Tmd2':
        mode = kTransferModeBinary;
        break;
    default:
        return unimpErr;
    }
    Boolean permanent = false;
    if (GetBooleanParam(*event, kPermanentKeyword, permanent) != noErr)
        permanent = false;
    err = CheckRequiredParams(*event);
    if (err != noErr)
        return OSErr(err);
    SetTransferMode(mode, permanent);
    return noErr;
}

void RegisterTransferModeStartup() {
    RegisterStartupShutdown(TransferModeStartup, TransferModeShutdown);
}

OSStatus TransferModeStartup(SInt32& moduleCode) {
    moduleCode = kTransferModeModuleCode;
    OSStatus err = AEInstallEventHandler(kVarnEventClass, kSetTransferModeEvent, HandleSetTransferModeEvent,
                                         nullptr, false);
    if (err != noErr)
        return err;
    if (!gCommands) {
        gCommands = new TransferModeCommands;
        err = gCommands->Init(GetApplicationEventTarget());
        if (err != noErr) {
            gCommands->Destroy();
            gCommands = nullptr;
            AERemoveEventHandler(kVarnEventClass, kSetTransferModeEvent, HandleSetTransferModeEvent, false);
            return err;
        }
    }
    gTransferMode = kTransferModeAutomatic;
    SInt32 stored = GetPrefInteger(DefaultHost(), ModeKey());
    if (stored >= kTransferModeAutomatic && stored <= kTransferModeBinary)
        gTransferMode = stored;
    return noErr;
}

void TransferModeShutdown() {
    AERemoveEventHandler(kVarnEventClass, kSetTransferModeEvent, HandleSetTransferModeEvent, false);
    if (gCommands)
        gCommands->Destroy();
    gCommands = nullptr;
}
