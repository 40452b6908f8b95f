#include "app/MyDropFolder.h"

#include "HIToolbox/DragDropLocation.h"
#include "HIToolbox/Pasteboard.h"
#include "app/TemporaryFiles.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"

namespace {

// Drags and pasteboards are the window system's: the temporary files' pasteboard
// helpers reach it through procedures installed when this library is loaded.
const bool gPasteboardInstalled = [] {
    InstallPasteboardProcedures({PasteboardGetItemCount, PasteboardGetItemIdentifier,
                                 PasteboardCopyItemFlavors, PasteboardPutItemFlavor});
    return true;
}();

} // namespace

OSStatus GetDropFolderSpec(DragRef drag, FileSpec& spec) {
    AEDesc location;
    AEInitializeDesc(&location);
    OSStatus err = GetDropLocation(drag, &location);
    if (err != noErr && err != userCanceledErr) {
        AEDisposeDesc(&location);
        return err;
    }
    FileSpec found = spec;
    err = GetDescFileSpec(location, found);
    AEDisposeDesc(&location);
    if (err != noErr)
        return err;
    if (found.name.length == 0) { // already a folder named by its directory
        spec = found;
        return noErr;
    }
    Boolean isFolder = false, wasAliased = false;
    if (IsAliasFile(found)) {
        err = ResolveAliasFileSpec(found, isFolder, wasAliased);
        if (err != noErr)
            return err;
    }
    UInt32 dirID = 0;
    err = GetFolderDirID(found, dirID);
    if (err != noErr)
        return err;
    found.parent = dirID;
    found.name.length = 0;
    spec = found;
    return noErr;
}
