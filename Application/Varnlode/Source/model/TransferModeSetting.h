// The transfer mode: how protocols that tell text from binary move file
// contents when an action names no mode of its own. One value for the whole
// program: 0 decides per file, 1 always text, 2 always binary. It starts as
// stored under "TransferMode" (when that is 0 to 2), and scripts ('Varn'
// 'STMd') and the Transfer Mode submenu change it.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"

enum : SInt32 {
    kTransferModeAutomatic = 0,
    kTransferModeText = 1,
    kTransferModeBinary = 2,
};

// Menu commands: the submenu and its three items.
enum : UInt32 {
    kTransferModeMenuCommand = 'Tmod',
    kTransferModeAutomaticCommand = 'TMfm',
    kTransferModeTextCommand = 'TMas',
    kTransferModeBinaryCommand = 'TMbn',
};

SInt32 GetTransferMode();
// Sets the mode; with save, also stores it under "TransferMode" for the
// default host entry.
void SetTransferMode(SInt32 mode, Boolean save);

// The start-up step (module code -71): installs the 'STMd' handler and the
// command handler on the application, then applies the stored mode. Needs
// the preference store and the main event loop.
void RegisterTransferModeStartup();
OSStatus TransferModeStartup(SInt32& moduleCode);
void TransferModeShutdown();

// 'Varn' 'STMd': the direct object 'Tmd0', 'Tmd1' or 'Tmd2' (anything else
// answers -4), an optional Boolean 'Perm' (save; false when absent).
OSErr HandleSetTransferModeEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
