// What the FTP drivers share: the units an FTP session stands on, the action
// pipeline above them, the vsftpd of the live tests with a scratch folder
// for the copies, and the target of one item in a local folder.
#pragma once

#include "HIToolbox/CarbonEvents.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "core/MySuspendedEvents.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "transfers/ActionEntry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// String tables, preferences, server flags, upload rules, the control
// connection, partial downloads, the login script and the FTP session body.
inline void StartFTPSessions() {
    InitStringTables();
    for (const char* name :
         {"RezStrings", "NonLocalizedStrings", "MyStrNums", "MessageStrings", "MyErrorStrings"})
        LoadStringTable(String255(name));
    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    SInt32 code = 0;
    ServerFlagsStartup(code);
    UploadPermissionsStartup(code);
    ControlConnectionStartup(code);
    PartialDownloadsStartup(code);
    LoadLoginScript();
    InstallFTPSessionBody();
}

// The FTP sessions and the pipeline above them (the program's own action
// events, the callbacks, the engine, the workers), over plain FTP with
// sessions kept between items.
inline void StartActionPipeline() {
    StartFTPSessions();
    SetPrefInteger(String15("DEFAULT"), String255("FTPUsesTLS"), 1);
    SetPrefInteger(String15("DEFAULT"), String255("IdleTimeout"), 600);
    SInt32 code = 0;
    StartSuspendedEvents(code);
    StartCallbackRegistry(code);
    ProtocolStartup(code);
    TransferStartup(code);
}

// vsftpd (anonymous, plain) and a fresh folder under `base` named after
// `prefix`, for the copies; false, with the reason printed, when either
// could not be had.
inline bool StartVsftpd(ftptest::LiveFTPServer& server, const std::string& base, const std::string& prefix,
                        std::string& folder) {
    folder = base + "/" + prefix + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return false;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        std::fprintf(stderr, "vsftpd: %s\n", why.c_str());
    return why.empty();
}

// The answer of the item sent last: its callback ends the loop the driver
// waits in, so the driver goes on at once.
inline OSStatus gItemResult = 1;
inline void ItemAnswered(void*, SInt16, OSStatus result, void*, void*) {
    gItemResult = result;
    QuitEventLoop(GetCurrentEventLoop());
}

// A folder, which must exist, found once for the items sent into it, as a
// user's request names the folder it downloads into.
struct ItemFolder {
    SInt16 volume = 0;
    UInt32 dirID = 0;
};
inline ItemFolder FindItemFolder(const std::string& folder) {
    FileSpec parent;
    Boolean isFolder = false;
    ItemFolder found;
    if (PathToFileSpec(String2502(folder), parent, isFolder) == noErr &&
        GetFolderDirID(parent, found.dirID) == noErr)
        found.volume = parent.volume;
    return found;
}

// A name in the folder (the target of one item).
inline FileSpec ItemIn(const ItemFolder& folder, const std::string& name) {
    FileSpec item{};
    MakeFileSpec(folder.volume, folder.dirID, String255(name), item);
    return item;
}
inline FileSpec ItemIn(const std::string& folder, const std::string& name) {
    return ItemIn(FindItemFolder(folder), name);
}

} // namespace bench
