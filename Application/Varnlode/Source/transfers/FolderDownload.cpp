// The recursive download of a remote folder: the whole tree is listed first,
// breadth first, while the matching local folders are made; then the files
// come down one after another, the row showing the bytes of the whole tree.
#include "core/MyFileOps.h"
#include "core/Transcript.h"
#include "app/TemporaryFiles.h"
#include "core/MyFileInfo.h"
#include "model/FileInfoCollection.h"
#include "model/LocalItems.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "transfers/LocalTargets.h"
#include "transfers/RecursiveListings.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransferEntry.h"

namespace {

// A file of the tree that cannot come down is left out with a transcript
// line; this many failures in a row mean the connection itself is gone.
constexpr int kFailuresInARowThatEndTheRun = 3;

void NoteSkipped(const SafeString& path, OSStatus status) {
    String2502 line("Recursive download: ");
    line.Append(path);
    line.Append(" was not downloaded (");
    line.Append(std::to_string(status));
    line.Append(")");
    PostTranscriptString(line);
}

struct FolderDownloadRun {
    TransferActionObject& w;
    const SafeString& ignore;
    FileSpec listing;
    DirectoryListObject files;
    FolderQueue folders;

    void ReadFolderListing() { QueueFolderListing(w, listing, ignore, 1, files, folders); }
};

} // namespace

void TransferActionObject::DownloadFolder(ProtocolKind itemProtocol, const SafeString& ignorePattern) {
    aggregateProgress = true;
    UInt32 destinationID = 0;
    Boolean made = false;
    status = PrepareDownloadFolder(localFile, destinationID, made);
    if (status == noErr && made)
        PostLocalItemCreated(localFile);
    if (status == noErr) {
        const SInt16 volume = localFile.volume;
        FileSpec listing;
        status = CreateTemporaryFile(listing);
        if (status == noErr) {
            aggregateTotal = 0;
            bytesBeforeFile = 0;
            FolderDownloadRun run{*this, ignorePattern, listing, {}, {}};
            DownloadTree tree;
            status = tree.Open(localFile, destinationID);
            if (status == noErr)
                status = run.files.Init();
            if (status == noErr)
                status = run.folders.Init();
            String2502 basePath;
            if (status == noErr) {
                ListFolder(itemProtocol, listing);
                GetURLPath(url, basePath);
                RemoveTrailingSlash(basePath);
            }
            // Listing phase: breadth first, each folder's subfolders in the
            // order of its listing. An item left out because its name would
            // not stay inside the download fails the run at its end.
            OSStatus firstFailure = noErr;
            if (status == noErr) {
                run.ReadFolderListing();
                while (status == noErr && !run.folders.Empty()) {
                    MarkProgressFinished();
                    String2502 folder;
                    run.folders.Take(folder);
                    // A WebDAV collection is listed as ".../name/": its name
                    // is the component before that slash.
                    if (folder.length > 1)
                        RemoveTrailingSlash(folder);
                    String2502 placeholder(folder);
                    placeholder.Append("/untitled");
                    const FileSpec kept = localFile;
                    const OSStatus mapped = MapLocalItem(volume, basePath, placeholder, tree);
                    localFile = kept;
                    if (mapped == kUnsafeLocalNameErr || mapped == kOutsideBasePathErr) {
                        // Never listed nor fetched: its files would land outside.
                        NoteSkipped(folder, mapped);
                        if (firstFailure == noErr)
                            firstFailure = mapped;
                        status = noErr;
                        continue;
                    }
                    if (!SetItemPath(folder))
                        break;
                    ListFolder(itemProtocol, listing);
                    if (status == noErr)
                        run.ReadFolderListing();
                }
            }
            // Transfer phase.
            trackFileGrowth = true;
            Boolean first = true;
            int failuresInARow = 0;
            // The list is read one file ahead, so that each request can name
            // the file that follows it.
            String2502 following;
            SInt64 followingSize = 0;
            OSStatus followingRead = run.files.Next(following, followingSize);
            while (status == noErr) {
                if (!ShowAggregateProgress(*this, first, true))
                    break;
                if (!WorkListGave(followingRead, status))
                    break;
                String2502 path(following);
                const SInt64 size = followingSize;
                followingRead = run.files.Next(following, followingSize);
                currentFileBytes = UInt64(size);
                OSStatus mapped = MapLocalItem(volume, basePath, path, tree);
                if (mapped == noErr) {
                    // A fresh file of its own: two remote names that map to
                    // one local name, or an item planted under the name,
                    // never receive the download.
                    mapped = tree.MakeFile(localFile);
                }
                if (mapped != noErr) {
                    NoteSkipped(path, mapped);
                    aggregateTotal -= std::min(aggregateTotal, currentFileBytes);
                    if (firstFailure == noErr)
                        firstFailure = mapped;
                    continue;
                }
                const FileSpec target = localFile;
                MarkProgressFinished();
                nextFileURL.Assign(std::string_view());
                if (followingRead == noErr) {
                    nextFileURL = url;
                    if (!SetURLPath(nextFileURL, following))
                        nextFileURL.Assign(std::string_view());
                }
                if (SetItemPath(path))
                    DecodeDownload(itemProtocol);
                nextFileURL.Assign(std::string_view());
                tree.ReleaseFile(target);
                if (status == noErr)
                    PostLocalItemCreated(target);
                const UInt64 done = status == noErr ? UInt64(lastCompletion.bytesDone) : 0;
                aggregateTotal = aggregateTotal - std::min(aggregateTotal, currentFileBytes) + done;
                bytesBeforeFile += done;
                if (status == noErr) {
                    failuresInARow = 0;
                    continue;
                }
                // A file that went away or cannot be read fails itself, not
                // the rest of the tree; a stop ends the run.
                if (status == userCanceledErr || cancelled ||
                    ++failuresInARow >= kFailuresInARowThatEndTheRun)
                    break;
                NoteSkipped(path, status);
                if (firstFailure == noErr)
                    firstFailure = status;
                tree.RemoveFile(target);
                status = noErr;
            }
            if (status == noErr)
                status = firstFailure;
            if (status == noErr)
                status = run.folders.leftOut;
            DeleteItem(listing);
            run.files.Destroy();
            run.folders.Dispose();
        }
        MakeFolderFileSpec(volume, destinationID, localFile);
    }
    if (quietProgress)
        aggregateProgress = trackFileGrowth = false;
}
