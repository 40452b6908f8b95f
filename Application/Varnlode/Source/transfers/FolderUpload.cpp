// The upload of a local file or folder. A folder is walked breadth first on
// the local disk: after the overwrite decision every local folder gets its
// remote counterpart, and once the whole tree exists remotely the files are
// stored one after another, the row showing the bytes of all of them.
// Invisible items and names matching the host's ignore pattern stay home;
// so does anything that is neither a file nor a folder, each with a
// transcript line, and the item then ends with -900054.
#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyRegex.h"
#include "core/Transcript.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "transfers/RecursiveListings.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransferActionObject.h"

namespace {

enum : SInt32 { kFolderModeMerge = 3, kUploadRemoteFolder = 2, kFolderFilesAlwaysOverwrite = 2 };

// Only regular files and folders go up: a named pipe would hold the
// session's thread until a writer came, a device would never end, a socket
// cannot be read, and a link would send what it points at, perhaps from
// outside the tree.
void NoteLeftOut(const FileSpec& spec, const char* kind) {
    char path[1024];
    String2502 line("Upload: ");
    line.Append(FileRefToPath(spec, path) == noErr ? std::string_view(path)
                                                   : HFSUniStrToString(spec.name).View());
    line.Append(" was left out: it is ");
    line.Append(kind);
    line.Append(", not a file or a folder");
    PostTranscriptString(line);
}

struct UploadRun {
    TransferActionObject& w;
    CompiledRegex ignore;
    SInt16 volume;
    HandleArray folders = nullptr; // directory ids still to walk, first in first out
    UInt32 nextFolder = 1;
    DirectorySpecListObject files;
    UInt32 leftOut = 0; // items neither a file nor a folder

    // Queues the visible entries of one local folder.
    void ReadLocalFolder(UInt32 dirID) {
        HandleArray entries = nullptr;
        // Invisible items stay home: those the Finder flag hides, and on
        // this desktop the names that begin with ".".
        if (ListFolder(volume, dirID, kListAny, kListOnly, kListNot, kListAny, entries) != noErr)
            return;
        for (UInt32 i = 1; i <= HandleArrayCount(entries); ++i) {
            FolderEntry entry;
            HandleArrayGet(entries, i, &entry);
            if (ignore != nullptr && RegexExecString(ignore, 0, HFSUniStrToString(entry.spec.name)) >= 0)
                continue;
            const char* kind = SpecialItemKind(entry.spec);
            if (kind != nullptr) {
                NoteLeftOut(entry.spec, kind);
                ++leftOut;
                continue;
            }
            if (entry.isFolder) {
                UInt32 id = 0;
                if (GetFolderDirID(entry.spec, id) == noErr)
                    HandleArrayAppend(folders, &id);
                continue;
            }
            const SInt64 size = LocalFileSize(entry.spec);
            w.aggregateTotal += UInt64(size);
            files.Add(entry.spec.parent, entry.spec.name, size);
        }
        DisposeHandleArray(entries);
    }
};

} // namespace

void TransferActionObject::UploadItems(ProtocolKind itemProtocol, SInt32 itemFileMode, SInt32 itemFolderMode,
                                       const SafeString& ignorePattern) {
    // No pattern leaves nothing out (an empty pattern would match every name).
    CompiledRegex ignore =
        ignorePattern.Empty() ? nullptr : CompileRegex(ignorePattern, kRegexDotAll | kRegexDollarEndOnly);
    Boolean isFolder = false;
    status = IsFolder(localFile, isFolder);
    if (status == noErr && !isFolder) {
        EncodeAndStore(itemProtocol, itemFileMode);
    } else if (status == noErr) {
        aggregateProgress = true;
        UploadRun run{*this, ignore, localFile.volume, nullptr, 1, {}};
        UInt32 topID = 0;
        status = GetFolderDirID(localFile, topID);
        if (status == noErr)
            status = NewHandleArray(run.folders, sizeof(UInt32));
        DirectoryPathListObject* paths = nullptr;
        String2502 kept(url);
        if (status == noErr) {
            aggregateTotal = 0;
            bytesBeforeFile = 0;
            paths = DirectoryPathListObject::New();
            status = paths == nullptr ? OSStatus(memFullErr) : paths->status;
            if (status == noErr)
                status = run.files.Init();
        }
        if (status == noErr) {
            run.ReadLocalFolder(topID);
            AskOverwrite(itemProtocol, true, true, itemFileMode, itemFolderMode);
            kept = url;
        }
        if (status == noErr) {
            String2502 path;
            GetURLPath(url, path);
            paths->SetPath(topID, path);
            // The walk: every local folder gets its remote folder, outer
            // folders first.
            while (status == noErr && run.nextFolder <= HandleArrayCount(run.folders)) {
                MarkProgressFinished();
                UInt32 dirID = 0;
                HandleArrayGet(run.folders, run.nextFolder++, &dirID);
                run.ReadLocalFolder(dirID);
                MakeFolderFileSpec(run.volume, dirID, localFile);
                String2502 parentPath, remote;
                if (!paths->GetPath(localFile.parent, parentPath)) {
                    status = fnfErr;
                    break;
                }
                if (!JoinEncodedPathComponent(parentPath, HFSUniStrToString(localFile.name), remote) ||
                    !SetItemPath(remote)) {
                    status = kActionBadURLErr;
                    break;
                }
                if (!(itemFolderMode == kFolderModeMerge && GetItemKind(itemProtocol) == kUploadRemoteFolder)) {
                    MakeFolder(itemProtocol, true);
                    // WebDAV answers a MKCOL of a name that is taken with
                    // 405: where the folder is merged into, that is the
                    // folder (a server that would not tell its kind).
                    if (status == -405 && itemFolderMode == kFolderModeMerge &&
                        IsWebDAVProtocol(itemProtocol))
                        status = noErr;
                } else {
                    status = noErr;
                }
                if (status != noErr)
                    break;
                GetURLPath(url, remote);
                paths->SetPath(dirID, remote);
            }
            // The stores.
            trackFileGrowth = true;
            Boolean first = true;
            while (status == noErr) {
                if (!ShowAggregateProgress(*this, first, true))
                    break;
                UInt32 parent = 0;
                HFSUniStr255 name;
                SInt64 size = 0;
                if (!WorkListGave(run.files.Next(parent, name, size), status))
                    break;
                currentFileBytes = UInt64(size);
                MarkProgressFinished();
                String2502 folder, remote;
                if (!paths->GetPath(parent, folder)) {
                    status = fnfErr;
                    break;
                }
                MakeFileSpecWithUniName(run.volume, parent, name, localFile);
                if (!JoinEncodedPathComponent(folder, HFSUniStrToString(name), remote) ||
                    !SetItemPath(remote)) {
                    status = kActionBadURLErr;
                    break;
                }
                // The decision was taken once for the folder.
                EncodeAndStore(itemProtocol, kFolderFilesAlwaysOverwrite);
                if (status == noErr) {
                    const UInt64 done = UInt64(lastCompletion.bytesDone);
                    aggregateTotal = aggregateTotal - std::min(aggregateTotal, currentFileBytes) + done;
                    bytesBeforeFile += done;
                }
            }
        }
        // Everything else went; the item still says that not all did.
        if (status == noErr && run.leftOut > 0)
            status = kItemsLeftOutErr;
        if (paths != nullptr)
            paths->Destroy();
        run.files.Destroy();
        DisposeHandleArray(run.folders);
        url = kept;
    }
    if (quietProgress)
        aggregateProgress = trackFileGrowth = false;
    SafeFreeRegex(ignore);
}
