// The total size of a remote item with everything below it: one attempt at
// a recursive listing, else folder by folder, breadth first; every listed
// entry of known size counts. The total goes to listening windows as a
// change notice, to the requesting window's callback, and into the reply.
#include "app/TemporaryFiles.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileOps.h"
#include "core/MySuspendedEvents.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/RecursiveListings.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransferActionObject.h"

namespace {

// What a session answers when it cannot list recursively.
constexpr OSStatus kNoRecursiveListingErr = -403;

} // namespace

void TransferActionObject::CalculateSize(ProtocolKind itemProtocol) {
    // SetItemPath rewrites url for every folder visited, so the original is kept here and put back
    // after the walk, whether it succeeded or failed.
    const String2502 saved(url);
    SInt64 total = 0;
    FolderQueue folders;
    FileSpec listing;
    status = folders.Init();
    if (status == noErr)
        status = CreateTemporaryFile(listing);
    if (status == noErr) {
        String2502 plain, ignore, path;
        CopyURLHidingPassword(url, plain);
        GetPrefString(plain, String255("IgnoreInListings"), ignore);
        GetURLPath(url, path);
        status = folders.Append(path);
        // Only the first listing tries the path with "-R" joined on. When the parser finds that
        // listing recursive, nothing is queued and the loop ends after one round.
        Boolean firstListing = true;
        while (status == noErr && !folders.Empty()) {
            MarkProgressFinished();
            String2502 folder;
            folders.Take(folder);
            if (firstListing) {
                String2502 recursivePath;
                if (!JoinEncodedPathComponent(folder, String255("-R"), recursivePath) ||
                    !SetItemPath(recursivePath)) {
                    status = kActionBadURLErr;
                    break;
                }
                ListFolder(itemProtocol, listing);
                if (status == kNoRecursiveListingErr) {
                    // The refusal has to leave status before the same folder is listed plainly. If
                    // the path cannot be set, SetItemPath stores its own error, which ends the
                    // loop below.
                    MarkProgressFinished();
                    if (SetItemPath(folder))
                        ListFolder(itemProtocol, listing);
                }
                firstListing = false;
            } else if (SetItemPath(folder)) {
                ListFolder(itemProtocol, listing);
            }
            if (status != noErr)
                break;
            // The parser is handed the worker and no file, so localFile must name the listing; a
            // report may have changed it meanwhile.
            localFile = listing;
            FileInfoCollection* entries = nullptr;
            SInt32 unread = 0;
            Boolean wasRecursive = false;
            status = ParseWorkerListing(*this, kLinkKindByName, ignore, entries, unread, &wasRecursive);
            if (status != noErr)
                break;
            FileInfo info;
            for (SInt32 i = 1; i <= entries->Count(); ++i) {
                entries->GetFileInfo(i, info);
                // A negative size means unknown and adds nothing: sizes 100, -1 and 50 give 150.
                if (info.size >= 0)
                    total += info.size;
                // A recursive listing already holds the deeper entries, so queueing its folders
                // would count them twice. Links are not followed, which keeps a link to a parent
                // folder from sending the walk in circles. A failed append stays in status and
                // ends the outer loop.
                if (!wasRecursive && info.action == kActionLI && !(info.flags & kFileInfoLinkFlag)) {
                    const OSStatus appended = folders.Append(info.path);
                    if (status == noErr)
                        status = appended;
                }
            }
            entries->Destroy();
            // The same file takes the next folder's listing, so the old text is emptied first.
            TruncateForks(listing, true, true);
        }
        // The breaks above lead here too, so the temporary file is also removed after a failure.
        DeleteItem(listing);
    }
    folders.Dispose();
    url = saved;
    if (status != noErr)
        return;
    String2502 changed(saved);
    SetURLCode(changed, itemProtocol, kActionLD);
    FileInfo info;
    InitFileInfo(info);
    info.size = total;
    PostItemChanged(changed, 1, info);
    CallRegisteredCallback(GetEventReturnID(item.event), noErr, &total);
    if (item.suspended) {
        // The total must be in the reply before the event is queued for resumption.
        AEPutParamPtr(&item.reply, keyDirectObject, typeSInt64, &total, sizeof total);
        QueueSuspendedEventForResume(item);
    }
}
