// The automatic upload of a changed item of a watched folder: the item goes
// to the place below the bookmark's remote folder that matches its place
// below the watched folder. The remote folders on the way are looked for
// deepest first and the missing ones made top-down, then the item (a file,
// or a folder with its contents) is uploaded with the ordinary upload.
//
// Every name between the watched folder and the item is percent-encoded on
// its way into the URL path, as the item's own name is: a folder named
// "a b", "100%" or "x?y" must reach the server as that name, not as an
// escape, a query or the end of the path.
#include "core/MyFileInfo.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransferActionObject.h"

#include <string>
#include <vector>

namespace {

// Deeper than this no folder on a Linux file system can lie below another
// (PATH_MAX / 2): a longer walk is a loop of the file system's answers.
constexpr size_t kMostFolderLevels = 2048;

} // namespace

void TransferActionObject::AutoUpload(ProtocolKind itemProtocol) {
    String2502 ignore;
    GetPrefString(url, String255("IgnoreInMirrors"), ignore);
    if (!FileSpecsEqual(localFile, watchedFolder)) {
        String2502 destination;
        GetURLPath(url, destination);
        // The folder names from the watched folder down to the item's
        // folder, read upward from the item.
        UInt32 watchedID = 0;
        OSStatus err = GetFolderDirID(watchedFolder, watchedID);
        std::vector<String255> names;
        UInt32 folderID = localFile.parent;
        if (err == noErr && localFile.volume != watchedFolder.volume)
            err = dirNFErr;
        while (err == noErr && folderID != watchedID) {
            FileSpec folder;
            err = MakeFolderFileSpec(localFile.volume, folderID, folder);
            if (err == noErr && (folder.parent == folderID || names.size() >= kMostFolderLevels))
                err = dirNFErr; // past the volume's root: not inside the watched folder
            if (err != noErr)
                break;
            names.push_back(HFSUniStrToString(folder.name));
            folderID = folder.parent;
        }
        // candidates[k]: the remote path of the folder k levels below the
        // destination (candidates[0] is the destination itself).
        std::vector<String2502> candidates{destination};
        for (auto name = names.rbegin(); err == noErr && name != names.rend(); ++name) {
            String2502 next;
            if (!JoinEncodedPathComponent(candidates.back(), *name, next))
                err = kActionBadURLErr;
            candidates.push_back(next);
        }
        if (err != noErr) {
            status = err;
            return;
        }
        // How many folders are missing, deepest first; the first one that is
        // there ends the probing.
        size_t missing = 0;
        for (size_t k = candidates.size() - 1; k >= 1; --k) {
            if (!SetItemPath(candidates[k]))
                return;
            const SInt32 kind = GetItemKind(itemProtocol);
            if (status != noErr)
                return;
            if (kind != 0)
                break;
            missing = k;
        }
        // Made from the top down; the first failure ends the operation.
        for (size_t k = missing; k >= 1 && k < candidates.size(); ++k) {
            if (!SetItemPath(candidates[k]))
                return;
            MakeFolder(itemProtocol, false);
            if (status != noErr)
                return;
        }
        String2502 target;
        if (!JoinEncodedPathComponent(candidates.back(), HFSUniStrToString(localFile.name), target)) {
            status = kActionBadURLErr;
            return;
        }
        if (!SetItemPath(target))
            return;
    }
    UploadItems(itemProtocol, 2, 3, ignore);
}
