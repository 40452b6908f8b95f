// The copy between servers: there is no transfer from server to server, so
// the item comes down into a temporary folder of its own and goes up from
// there. That folder is the run's alone (a fresh name in the program's
// private temporary folder) and goes with everything in it at every end:
// after the upload, after a failed or stopped download or upload, and when
// the destination question was declined after the folder was made.
#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "model/URLPaths.h"
#include "transfers/ActionEvents.h"
#include "model/URLTextServices.h"
#include "transfers/LocalTargets.h"
#include "transfers/TransferActionObject.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The run's temporary folder and everything in it.
void RemoveTemporaryTree(SInt16 volume, UInt32 dirID) {
    FileSpec folder;
    if (MakeFolderFileSpec(volume, dirID, folder) != noErr)
        return;
    char path[1024];
    if (FileRefToPath(folder, path) != noErr)
        return;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return;
    EmptyFolderAt(fd);
    DeleteItem(folder);
}

} // namespace

OSStatus MakeTemporaryItem(Boolean isFolder, const SafeString& name, FileSpec& result, SInt16& runVolume,
                           UInt32& runFolder) {
    OSStatus err = CreateUniqueTemporaryFolder(runVolume, runFolder);
    if (err != noErr)
        return err;
    String255 safe(name);
    for (SInt32 i = 0; i < safe.length; ++i)
        if (safe.Chars()[i] == ':' || safe.Chars()[i] == '\0' || safe.Chars()[i] == '/')
            safe.Chars()[i] = '-';
    if (safe.Empty() || safe == "." || safe == "..")
        safe = isFolder ? "untitled folder" : "untitled";
    err = MakeFileSpec(runVolume, runFolder, safe, result);
    if (err != noErr && err != fnfErr)
        return err;
    if (isFolder) {
        UInt32 made = 0;
        err = CreateUniqueFolder(result, made);
        if (err == noErr)
            err = MakeFolderFileSpec(result.volume, made, result);
        return err;
    }
    // The download makes the file itself.
    return noErr;
}

void TransferActionObject::CopyObject(SInt32 itemFileMode, SInt32 itemFolderMode) {
    const String2502 source(url);
    const String2502 destination(copyDestination);
    ProtocolKind sourceProtocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(source, sourceProtocol, action, host, path, user, password)) {
        status = kActionBadURLErr;
        return;
    }
    Boolean isFolder = false;
    if (IsRemoteFileProtocol(sourceProtocol)) {
        const SInt32 kind = GetItemKind(sourceProtocol);
        if (status == userCanceledErr || status == kItemNotCompletedErr)
            return;
        isFolder = kind == 2 || (kind != 1 && (path.Empty() || PathEndsWithSlash(path)));
        status = noErr;
    }
    // The destination's question is settled first, before anything comes down.
    url = destination;
    const ProtocolKind destinationProtocol = URLCodeProtocol(destination);
    AskOverwrite(destinationProtocol, isFolder, false, itemFileMode, itemFolderMode);
    url = source;
    if (status != noErr)
        return;

    SInt16 runVolume = 0;
    UInt32 runFolder = 0;
    FileSpec temporary;
    status = MakeTemporaryItem(isFolder, GetURLFileName(source), temporary, runVolume, runFolder);
    if (status == noErr) {
        localFile = temporary;
        if (IsHTTPProtocol(sourceProtocol)) {
            const ActionKind kept = baseKind;
            baseKind = kActionDN;
            WebFetch(kActionDN);
            baseKind = kept;
        } else if (isFolder) {
            DownloadFolder(sourceProtocol, String255("^$"));
        } else {
            PerformItem(sourceProtocol, kActionDN);
        }
        if (status == noErr) {
            // A folder download leaves localFile at its last file.
            if (isFolder)
                localFile = temporary;
            url = destination;
            UploadItems(destinationProtocol, itemFileMode, itemFolderMode, String255("^$"));
        }
    }
    if (runFolder != 0)
        RemoveTemporaryTree(runVolume, runFolder);
    if (isFolder)
        localFile = temporary;
}
