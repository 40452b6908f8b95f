// The overwrite decision of an upload: what stands at the remote target, the
// item's existing-file or existing-folder mode, the question when the mode
// says to ask, and the way cleared (a file removed where a folder must go, a
// folder emptied that is to be replaced) or the item stopped.
#include "model/URLTextServices.h"
#include "protocols/engine/PromptWindows.h"
#include "transfers/TransferActionObject.h"

namespace {

// In rememberedFileMode and rememberedFolderMode, 0 means that no answer for all has been given
// yet.
enum : SInt32 { kModeAsk = 1, kModeOverwrite = 2, kModeResume = 3, kModeSkip = 4 };
enum : SInt32 { kRemoteFile = 1, kRemoteFolder = 2 };

String255 ShownName(const SafeString& url) {
    return GetURLDisplayName(url);
}

} // namespace

// The outcome is in the two modes and in status, where userCanceledErr stops the item. Files are
// settled in the first block; folders then go by what is at the target: a file, nothing, or a
// folder.
void TransferActionObject::AskOverwrite(ProtocolKind itemProtocol, Boolean isFolder, Boolean makeFolder,
                                        SInt32& itemFileMode, SInt32& itemFolderMode) {
    const SInt32 existing = GetItemKind(itemProtocol);
    if (!isFolder) {
        // A file never replaces a folder: both modes become skip, but status stays noErr.
        if (existing == kRemoteFolder) {
            status = noErr;
            itemFileMode = itemFolderMode = kModeSkip;
        } else if (existing != kRemoteFile) {
            status = noErr;
            itemFileMode = kModeOverwrite;
            itemFolderMode = kModeSkip;
        } else if (itemFileMode == kModeAsk) {
            SInt32 answer = itemFileMode;
            Boolean applyToAll = false;
            // One question at a time; an answer for all given while this
            // one waited holds for it too.
            if (!TakeTurnToAsk()) {
                // No turn was taken, so none is ended here; every path that did take one ends it
                // before returning.
                status = userCanceledErr;
                return;
            }
            if (rememberedFileMode != 0 && rememberedFileMode != kModeAsk) {
                EndTurnToAsk();
                itemFileMode = rememberedFileMode;
                // A remembered resume sets userCanceledErr just as skip does; itemFileMode tells
                // which it was.
                if (itemFileMode != kModeOverwrite)
                    status = userCanceledErr;
                return;
            }
            const Boolean answered = AskOverwriteFile(false, ShownName(url), answer, applyToAll);
            // Stored before the turn ends, so that the next item waiting to ask already finds it.
            if (answered && applyToAll)
                rememberedFileMode = answer;
            EndTurnToAsk();
            if (!answered) {
                itemFileMode = kModeSkip;
                status = userCanceledErr;
                return;
            }
            itemFileMode = answer;
            if (answer != kModeOverwrite)
                status = userCanceledErr;
        } else if (itemFileMode != kModeOverwrite) {
            status = userCanceledErr;
        }
        return;
    }
    // This question is asked whatever the folder mode says, and its answer is not remembered for
    // other items.
    if (existing == kRemoteFile) {
        SInt32 answer = itemFolderMode;
        if (!TakeTurnToAsk()) {
            status = userCanceledErr;
            return;
        }
        const Boolean answered = AskOverwriteFileWithFolder(ShownName(url), answer);
        EndTurnToAsk();
        if (!answered || answer != kModeOverwrite) {
            status = userCanceledErr;
            return;
        }
        // RemoveItem reports through status, and the folder is made only once the file is gone.
        RemoveItem(itemProtocol);
        if (status == noErr && makeFolder)
            MakeFolder(itemProtocol, true);
        return;
    }
    if (existing != kRemoteFolder) {
        status = noErr;
        itemFolderMode = kModeOverwrite;
        if (makeFolder)
            MakeFolder(itemProtocol, true);
        return;
    }
    status = noErr;
    if (itemFolderMode == kModeAsk) {
        if (!TakeTurnToAsk()) {
            status = userCanceledErr;
            return;
        }
        // Read only after the turn is taken, so an answer for all given during the wait is used.
        SInt32 answer = rememberedFolderMode;
        Boolean answered = true;
        if (answer == 0 || answer == kModeAsk) {
            answer = itemFolderMode;
            Boolean applyToAll = false;
            answered = AskMergeFolder(ShownName(url), answer, applyToAll);
            if (answered && applyToAll)
                rememberedFolderMode = answer;
        }
        EndTurnToAsk();
        if (!answered) {
            status = userCanceledErr;
            return;
        }
        itemFolderMode = answer;
    }
    // kModeResume matches neither branch, so the existing folder keeps its contents and status
    // stays noErr.
    if (itemFolderMode == kModeOverwrite) {
        // The URL is put back after the removal, so the object still names this folder whatever
        // RemoveItems did to it.
        const String2502 kept(url);
        RemoveItems(itemProtocol, true);
        url = kept;
    } else if (itemFolderMode == kModeSkip) {
        status = userCanceledErr;
    }
}
