// A copy of a remote file or folder next to it on the same server. There is
// no server-side copy: each file comes down into a temporary file and goes
// up again under its new path. The copy takes the name the request gives,
// or the first free name the host's name templates make ("^1" base, "^2"
// extension with its dot, "^3" index); a folder is copied with the two-phase
// walk of the recursive download. The reply carries the copy's name.
#include "app/TemporaryFiles.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileOps.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "model/FileInfoCollection.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/RecursiveListings.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransferActionObject.h"

namespace {

enum : OSStatus { kRootCopyErr = -1 };
enum : SInt32 { kFilesAlwaysOverwrite = 2, kBinary = 2 };

struct DuplicateRun {
    TransferActionObject& w;
    ProtocolKind protocol;
    String2502 sourcePath, copyPath, folderPart;
    FileSpec listing{};
    DirectoryListObject files;
    FolderQueue folders;

    void BuildDuplicatePath(const SafeString& name, UInt64 attempt) {
        String2502 text;
        MakeDuplicateName(w.url, name, attempt, text);
        EncodePercentEscapes(text, CharSet());
        copyPath = folderPart;
        copyPath.Append(text);
    }

    void ChooseDuplicateName() {
        GetURLPath(w.url, sourcePath);
        RemoveSuffix(sourcePath, String255("/"), true);
        if (sourcePath.Empty())
            w.status = kRootCopyErr;
        copyPath = sourcePath;
        String2502 name;
        if (TrySplitAtLastChar(copyPath, '/', folderPart, name))
            folderPart.Append("/");
        else {
            folderPart.length = 0;
            name = copyPath;
        }
        if (!w.newName.Empty()) {
            String2502 encoded(w.newName);
            EncodePercentEscapes(encoded, CharSet("/"));
            copyPath = folderPart;
            copyPath.Append(encoded);
            // The copy never replaces what has the name (a listing may be
            // stale, a script may not have looked).
            const String2502 keptURL(w.url);
            const OSStatus kept = w.status;
            if (!w.SetItemPath(copyPath))
                return;
            const SInt32 taken = w.GetItemKind(protocol);
            w.url = keptURL;
            // Asking about a free name may fail; that is the answer.
            w.status = taken != 0 ? OSStatus(dupFNErr) : kept;
            return;
        }
        DecodePercentEscapes(name, CharSet());
        BuildDuplicatePath(name, 0);
        const OSStatus kept = w.status;
        if (!w.SetItemPath(copyPath))
            return;
        for (UInt64 i = 1; w.GetItemKind(protocol) != 0; ++i) {
            BuildDuplicatePath(name, i);
            if (!w.SetItemPath(copyPath))
                return;
        }
        // Asking about a free name fails; that is the answer, not an error.
        w.status = kept;
    }

    // Points the worker's URL at the copy's item for the source path; a path
    // that would not fit whole fails the item.
    Boolean PointAtDuplicate(const SafeString& path) {
        String2502 rest(path);
        RemovePrefix(rest, sourcePath, true);
        String2502 mapped(copyPath);
        if (size_t(mapped.length) + size_t(rest.length) > mapped.capacity) {
            w.status = kActionBadURLErr;
            return false;
        }
        mapped.Append(rest);
        return w.SetItemPath(mapped);
    }

    void MakeDuplicateFolder(const SafeString& path) {
        if (PointAtDuplicate(path))
            w.MakeFolder(protocol, false);
    }

    void DuplicateFile(const SafeString& path) {
        FileSpec temporary;
        w.status = CreateTemporaryFile(temporary);
        if (w.status != noErr)
            return;
        w.localFile = temporary;
        if (w.SetItemPath(path)) {
            SetURLCode(w.url, protocol, kActionDN);
            w.transferMode = kBinary;
            w.DecodeDownload(protocol);
        }
        if (w.status == noErr) {
            const UInt64 done = UInt64(w.lastCompletion.bytesDone);
            w.bytesBeforeFile += done;
            w.aggregateTotal = w.aggregateTotal - std::min(w.aggregateTotal, w.currentFileBytes) + done;
            if (PointAtDuplicate(path)) {
                w.transferMode = kBinary;
                w.EncodeAndStore(protocol, kFilesAlwaysOverwrite);
            }
            if (w.status == noErr) {
                const UInt64 up = UInt64(w.lastCompletion.bytesDone);
                w.bytesBeforeFile += up;
                w.aggregateTotal = w.aggregateTotal - std::min(w.aggregateTotal, w.currentFileBytes) + up;
            }
        }
        DeleteItem(temporary);
    }

    // Every file counts twice: it comes down and goes up again.
    void ReadDuplicateListing() { QueueFolderListing(w, listing, String255("^$"), 2, files, folders); }
};

} // namespace

void MakeDuplicateName(const SafeString& url, const SafeString& name, UInt64 attempt, SafeString& copyName) {
    String2502 base(name), extension, before, after;
    if (TrySplitAtLastChar(name, '.', before, after) && !before.Empty() &&
        AllCharsInSet(after, CharSet("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))) {
        base = before;
        extension = ".";
        extension.Append(after);
    }
    String255 templ;
    if (attempt == 0) {
        GetPrefString(url, String255("DuplicateFileName"), templ);
    } else {
        GetPrefString(url, String255("DuplicateFileNameWithIndex"), templ);
        if (StringPos("^3", templ) == 0)
            templ = "Bad DuplicateFileNameWithIndex ^3";
    }
    ReplaceParameters(copyName, templ, base, extension, UInt64ToString(attempt));
}

void TransferActionObject::DuplicateItems(ProtocolKind itemProtocol) {
    DuplicateRun run{*this, itemProtocol, {}, {}, {}, {}, {}, {}};
    String2502 path;
    GetURLPath(url, path);
    status = noErr;
    if (!(path.Empty() || PathEndsWithSlash(path))) {
        run.ChooseDuplicateName();
        if (status == noErr)
            run.DuplicateFile(run.sourcePath);
    } else {
        aggregateProgress = true;
        status = CreateTemporaryFile(run.listing);
        if (status == noErr)
            status = run.files.Init();
        if (status == noErr)
            status = run.folders.Init();
        if (status == noErr) {
            aggregateTotal = bytesBeforeFile = 0;
            ListFolder(itemProtocol, run.listing);
            if (status == noErr) {
                run.ReadDuplicateListing();
                if (status == noErr)
                    run.ChooseDuplicateName();
                if (status == noErr)
                    run.MakeDuplicateFolder(run.sourcePath);
                while (status == noErr && !run.folders.Empty()) {
                    MarkProgressFinished();
                    String2502 folder;
                    run.folders.Take(folder);
                    run.MakeDuplicateFolder(folder);
                    if (status != noErr)
                        break;
                    if (!SetItemPath(folder))
                        break;
                    ListFolder(itemProtocol, run.listing);
                    run.ReadDuplicateListing();
                }
            }
            trackFileGrowth = true;
            Boolean first = true;
            const Boolean quiet = quietProgress;
            quietProgress = false; // this copy always shows its row
            while (status == noErr) {
                if (!ShowAggregateProgress(*this, first, true))
                    break;
                String2502 file;
                SInt64 size = 0;
                if (!WorkListGave(run.files.Next(file, size), status))
                    break;
                currentFileBytes = UInt64(size);
                MarkProgressFinished();
                run.DuplicateFile(file);
            }
            quietProgress = quiet;
            if (status == noErr)
                status = run.folders.leftOut;
        }
        if (!IsFileSpecClear(run.listing))
            DeleteItem(run.listing);
        run.files.Destroy();
        run.folders.Dispose();
    }
    if (status != noErr)
        return;
    String255 name = GetURLFileName(run.copyPath);
    CallRegisteredCallback(GetEventReturnID(item.event), status, &name);
    if (item.suspended) {
        PutTextParam(item.reply, keyDirectObject, name);
        QueueSuspendedEventForResume(item);
    }
}
