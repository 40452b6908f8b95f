// A download whose local item exists and cannot take it (a partial download
// that can is resumed by the download targets): skip it, replace the item
// (it goes to the trash) or download beside it under a free name, as the
// host's download mode says or the user answers; resuming what cannot be
// resumed replaces it. An answer given for all holds for the rest of the
// run, whichever of its workers runs an item; files running at once ask
// one at a time.
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "model/URLTextServices.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/TransferPreferences.h"
#include "transfers/AskReplaceWindow.h"
#include "core/MyDiagnostics.h"
#include "transfers/TransferActionObject.h"

namespace {

// Another transfer writes it (or a crashed one left it marked busy).
Boolean InUse(const FileSpec& item) {
    return FindFileInProgress(item) >= 0 || (IsPartialDownloadFile(item) && IsPartialDownloadBusy(item));
}

} // namespace

OSStatus TransferActionObject::SettleExistingDownload(const FileSpec& existing, Boolean isFolder) {
    if (InUse(existing))
        return noErr;
    DownloadOverwriteMode mode = rememberedDownloadMode;
    if (mode == 0)
        mode = isFolder ? GetOverwriteDownloadFolderMode(url) : GetOverwriteDownloadFileMode(url);
    if (mode == kDownloadAsk) {
        // Other files of the run may be asking: one question at a time, and
        // an answer for all given meanwhile holds for this one too.
        if (!TakeTurnToAsk())
            return userCanceledErr;
        if (rememberedDownloadMode != 0)
            mode = rememberedDownloadMode;
    }
    if (mode == kDownloadAsk) {
        FileSpec folder;
        OSStatus err = MakeFolderFileSpec(existing.volume, existing.parent, folder);
        if (err != noErr) {
            EndTurnToAsk();
            return err;
        }
        // The question names the very item its answer acts on: the local
        // one, which may be named otherwise than the server's file.
        const String255 name = HFSUniStrToString(existing.name);
        Boolean applyToAll = false;
        const Boolean offered = MoreItemsFollow();
        // A partial download that can take the transfer never comes here (the
        // download targets reuse it), so nothing settled here can be resumed.
        err = RunAskReplace(name, HFSUniStrToString(folder.name), false, isFolder, offered, mode, applyToAll);
        if (err != noErr) {
            // Nobody can be asked (no display, no window): the download goes
            // beside the item, which keeps it and still fetches the file.
            DebugLogLine("The question about " + name.Str() + " cannot be asked (error " +
                         std::to_string(err) + "): the download goes beside it");
            mode = kDownloadAlongside;
        }
        if (applyToAll)
            rememberedDownloadMode = mode;
    }
    EndTurnToAsk();
    switch (mode) {
    case kDownloadSkip:
        return userCanceledErr;
    case kDownloadAlongside:
        return noErr;
    default: // replace, and resume of what cannot be resumed
        return MoveToTrash(existing);
    }
}
