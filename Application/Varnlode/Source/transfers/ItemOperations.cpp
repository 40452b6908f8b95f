// The worker's operations on one remote item: moving one file's contents
// (with the host's file converters), making folders and buckets, renaming,
// creating, removing, asking an item's kind, permissions and S3 access
// control, raw commands, and PerformItem, which picks one of them for a
// single item and runs its after-step. Each queues one request at the
// protocol engine, waits for its final report, and on success tells the
// open listings what changed (item-change notices).
#include "CoreFoundation/CFDate.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "app/TemporaryFiles.h"
#include "model/ItemChangeNotices.h"
#include "model/LocalItems.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/http/MyXMLParsers.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionEvents.h"
#include "transfers/FileConverters.h"
#include "transfers/S3Bodies.h"
#include "transfers/TransferActionObject.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// A file entry for a notice: cleared, then the parts of the URL.
void EntryFromURL(const SafeString& url, FileInfo& entry) {
    InitFileInfo(entry);
    ParseURL(url, entry.protocol, entry.action, entry.host, entry.path, entry.user, entry.password);
}

OSStatus ConverterProceed(void* worker) {
    return ConverterCancelCheck(static_cast<TransferActionObject*>(worker));
}

// The downloaded contents into the temporary file, by exchanging the two
// files or, where that cannot be done, by copying both forks.
OSStatus ExchangeOrCopyFileContents(const FileSpec& from, const FileSpec& to) {
    OSStatus err = ExchangeFileSpecs(from, to);
    if (err == noErr)
        return noErr;
    err = CopyForkBetweenFiles(from, to, true, false);
    if (err == noErr)
        CopyForkBetweenFiles(from, to, false, false);
    return err;
}

// The POSIX mode of a local file; false when it cannot be read.
Boolean LocalMode(const FileSpec& file, mode_t& mode) {
    char path[1024];
    struct stat st;
    if (FileRefToPath(file, path) != noErr || stat(path, &st) != 0)
        return false;
    mode = st.st_mode & 07777;
    return true;
}

void SetLocalMode(const FileSpec& file, mode_t mode) {
    char path[1024];
    if (FileRefToPath(file, path) == noErr)
        chmod(path, mode);
}

// A path naming a bucket ("/photos", "/photos/"), not a key inside one.
Boolean IsS3BucketPath(const SafeString& path) {
    String2502 trimmed(path);
    RemoveTrailingSlash(trimmed);
    return PositionOfNthSlash(trimmed, 2) <= 0;
}

} // namespace

void TransferActionObject::Await(OSStatus queued) {
    if (queued != noErr)
        status = lastCompletion.status = queued;
    else
        WaitForOperation();
}

// ---------------------------------------------------------------------------
// One file's contents

void TransferActionObject::Retrieve(ProtocolKind itemProtocol) {
    lastCompletion.status = kItemInProgress;
    SetURLCode(url, itemProtocol, kActionDN);
    String2502 next(nextFileURL);
    nextFileURL.Assign(std::string_view());
    if (!next.Empty())
        SetURLCode(next, itemProtocol, kActionDN);
    Await(ProtocolRetrieveFile(url, transferMode, localFile, UInt32(id), OperationCompleted, next));
}

void TransferActionObject::Store(ProtocolKind itemProtocol, SInt32 existingFileMode) {
    lastCompletion.status = kItemInProgress;
    SetURLCode(url, itemProtocol, kActionUP);
    Await(ProtocolStoreFile(url, transferMode, localFile, existingFileMode, UInt32(id), OperationCompleted));
}

void TransferActionObject::DecodeDownload(ProtocolKind itemProtocol) {
    std::vector<FileSpec> converters;
    const Boolean convert = FindFileConvertersForHost(url, converters) == noErr;
    if (convert)
        transferMode = 2;
    Retrieve(itemProtocol);
    if (status != noErr || !convert)
        return;
    for (auto converter = converters.rbegin(); converter != converters.rend() && status == noErr;
         ++converter) {
        FileSpec temporary;
        status = MakeConverterTempFile(temporary, localFile);
        if (status != noErr)
            break;
        // The converter must be able to read and rewrite the download.
        mode_t mode = 0;
        const Boolean restore = LocalMode(localFile, mode) && (mode & 0600) != 0600;
        if (restore)
            SetLocalMode(localFile, 0666);
        const OSStatus moved = ExchangeOrCopyFileContents(localFile, temporary);
        if (moved == noErr) {
            DebugLogLine("Decode file using " + HFSUniStrToString(converter->name).Str() + " File Converter");
            status = RunFileConverter(*converter, false, temporary, localFile, ConverterProceed, this);
            if (status == kConverterFailedErr) {
                status = ExchangeOrCopyFileContents(temporary, localFile);
                DebugLogLine(std::string_view("Transfer Conversion failed, using original file"));
            }
        } else {
            DebugLogLine("Transfer Conversion copy failed: " + std::to_string(moved));
        }
        DiscardConverterTempFile(temporary);
        if (restore)
            SetLocalMode(localFile, mode);
    }
}

void TransferActionObject::EncodeAndStore(ProtocolKind itemProtocol, SInt32 existingFileMode) {
    lastCompletion.status = kItemInProgress;
    SetURLCode(url, itemProtocol, kActionUP);
    // Only a regular file goes up, and that is told before the server is
    // reached: an upload opens (and empties) its remote file before it opens
    // the local one, and a converter would wait on a named pipe for good.
    if (const char* kind = SpecialItemKind(localFile)) {
        DebugLogLine("Not uploaded: " + HFSUniStrToString(localFile.name).Str() + " is " + kind +
                     ", not a file");
        status = notAFileErr;
        return;
    }
    const FileSpec original = localFile;
    std::vector<FileSpec> converters;
    std::vector<FileSpec> outputs;
    status = noErr;
    if (FindFileConvertersForHost(url, converters) == noErr) {
        for (const FileSpec& converter : converters) {
            FileSpec temporary;
            status = MakeConverterTempFile(temporary, localFile);
            if (status != noErr)
                break;
            DebugLogLine("Encode file using " + HFSUniStrToString(converter.name).Str() + " File Converter");
            if (RunFileConverter(converter, true, localFile, temporary, ConverterProceed, this) == noErr) {
                if (!outputs.empty())
                    DiscardConverterTempFile(outputs.back());
                outputs.push_back(temporary);
                localFile = temporary;
                transferMode = 2;
                continue;
            }
            // The original goes up unconverted, in binary.
            DebugLogLine(std::string_view("Transfer Conversion failed, using original file"));
            DiscardConverterTempFile(temporary);
            for (const FileSpec& output : outputs)
                DiscardConverterTempFile(output);
            outputs.clear();
            localFile = original;
            transferMode = 2;
            status = noErr;
            break;
        }
    }
    if (status == noErr) {
        lastCompletion.status = kItemInProgress;
        Await(ProtocolStoreFile(url, transferMode, localFile, existingFileMode, UInt32(id),
                                OperationCompleted));
    }
    if (status == noErr) {
        FileInfo entry;
        EntryFromURL(url, entry);
        entry.size = LocalFileSize(localFile);
        entry.date = GetContentModDate(localFile);
        entry.action = kActionDN;
        entry.name = GetURLDisplayName(url);
        mode_t mode = 0;
        if (!IsS3Protocol(entry.protocol) && LocalMode(localFile, mode))
            entry.permissions = UInt32(mode & 0777);
        String255 rule;
        UInt32 ruleMode = 0;
        if (FindUploadPermissions(entry.protocol, entry.host, entry.path, rule) &&
            ParseOctalPermissionText(rule, ruleMode))
            entry.permissions = ruleMode;
        String2502 parent;
        if (GetParentFolderURL(url, parent))
            PostItemCreated(parent, entry);
    }
    if (!outputs.empty())
        DiscardConverterTempFile(outputs.back());
    localFile = original;
}

// ---------------------------------------------------------------------------
// Folders, names, kinds, creation and removal

void TransferActionObject::MakeFolder(ProtocolKind itemProtocol, Boolean adoptServerPath) {
    const String2502 requested(url);
    auto makeOnServer = [&] {
        lastCompletion.status = kItemInProgress;
        SetURLCode(url, itemProtocol, kActionCD);
        Await(ProtocolMakeFolder(url, UInt32(id), OperationCompleted));
        if (status == noErr && IsFTPProtocol(itemProtocol) && adoptServerPath &&
            !GetPrefBoolean(url, String255("BrokenFTPMKD"))) {
            Boolean vms = false;
            String2502 made;
            if (ParsePwdReply(lastCompletion.serverMessage, vms, made) && !made.Empty())
                SetItemPath(made);
        }
    };
    String2502 path;
    if (!IsS3Protocol(itemProtocol) || location.Empty() || !ExtractURLPath(url, path) ||
        !IsS3BucketPath(path)) {
        makeOnServer();
    } else {
        // A bucket in another region than the default: its configuration
        // document is the body of the creating request.
        SetURLCode(url, itemProtocol, kActionCD);
        const String2502 remembered(url);
        const FileSpec rememberedFile = localFile;
        status = S3CreateBucketBody(location, localFile);
        if (status == noErr)
            Store(itemProtocol, 2);
        url = remembered;
        lastCompletion.url = remembered;
        localFile = rememberedFile;
        lastCompletion.localItem = rememberedFile;
    }
    if (status != noErr)
        return;
    FileInfo entry;
    EntryFromURL(requested, entry);
    entry.date = CFAbsoluteTimeGetCurrent();
    entry.action = kActionLI;
    entry.name = GetURLDisplayName(requested);
    String2502 parent;
    if (GetParentFolderURL(requested, parent))
        PostItemCreated(parent, entry);
}

void TransferActionObject::RenameItem(ProtocolKind itemProtocol) {
    SetURLCode(url, itemProtocol, kActionRN);
    const String2502 oldURL(url);
    FileInfo entry;
    EntryFromURL(oldURL, entry);
    String2502 oldFolder, newFolder;
    GetParentPath(entry.path, oldFolder);
    // The new name is a path on the server, or a bare name that stays in
    // the item's folder (encoded as every name in a path is).
    if (newName.Empty() || newName.Chars()[0] != '/') {
        String2502 joined;
        if (!JoinEncodedPathComponent(oldFolder, newName, joined)) {
            status = kActionBadURLErr;
            return;
        }
        newName = joined;
    }
    // A new name longer than a name is refused before anything is sent: the
    // item would be listed and shown under a cut name, another item's.
    String255 newLeaf;
    if (!GetURLFileNameWhole(newName, newLeaf)) {
        status = errFSNameTooLong;
        return;
    }
    String2502 newURL;
    BuildURL(newURL, entry.protocol, kActionRN, entry.host, newName, entry.user, entry.password,
             kURLPasswordMode);
    if (newURL.Empty()) {
        status = kActionBadURLErr;
        return;
    }
    lastCompletion.status = kItemInProgress;
    Await(ProtocolRename(url, newURL, UInt32(id), OperationCompleted));
    if (status != noErr)
        return;
    entry.path = newName;
    entry.name = newLeaf;
    GetParentPath(newName, newFolder);
    if (oldFolder == newFolder) {
        PostItemChanged(oldURL, kItemChangeRenamed, entry);
        return;
    }
    entry.action = kActionDN;
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    if (ParseURL(oldURL, p, a, host, path, user, password)) {
        BuildURL(url, p, kActionDN, host, newName, user, password, kURLPasswordMode);
        const OSStatus kept = status;
        if (GetItemKind(itemProtocol) == 2)
            entry.action = kActionLI;
        status = kept;
        url = oldURL;
    }
    PostItemChanged(oldURL, kItemChangeMoved, entry);
}

SInt32 TransferActionObject::GetItemKind(ProtocolKind itemProtocol) {
    lastCompletion.status = kItemInProgress;
    SetURLCode(url, itemProtocol, kActionEX);
    Await(ProtocolGetSize(url, UInt32(id), OperationCompleted));
    if (status != noErr)
        return 0;
    if (lastCompletion.contentCharset == "FILE")
        return 1;
    if (lastCompletion.contentCharset == "FOLDER")
        return 2;
    return 0;
}

void TransferActionObject::CreateFile(ProtocolKind itemProtocol) {
    lastCompletion.status = kItemInProgress;
    SetURLCode(url, itemProtocol, kActionCF);
    Await(ProtocolCreateFile(url, UInt32(id), OperationCompleted));
    if (status != noErr)
        return;
    FileInfo entry;
    EntryFromURL(url, entry);
    entry.size = 0;
    entry.date = CFAbsoluteTimeGetCurrent();
    entry.action = kActionDN;
    entry.name = GetURLDisplayName(url);
    String2502 parent;
    if (GetParentFolderURL(url, parent))
        PostItemCreated(parent, entry);
}

void TransferActionObject::DeleteS3Item(ProtocolKind itemProtocol) {
    SetURLCode(url, itemProtocol, kActionRF);
    String2502 path;
    GetURLPath(url, path);
    RemoveTrailingSlash(path);
    if (path.Empty() || path == "/") {
        status = kS3DeleteAccountErr;
        return;
    }
    if (!SetItemPath(path))
        return;
    lastCompletion.status = kItemInProgress;
    Await(ProtocolDeleteItem(url, UInt32(id), OperationCompleted));
    if (status != noErr || PositionOfNthSlash(path, 2) <= 0)
        return;
    // A "folder" inside a bucket may also exist as its marker key.
    String2502 marker(path);
    marker.Append('/');
    if (marker.length == path.length || !SetItemPath(marker))
        return;
    lastCompletion.status = kItemInProgress;
    Await(ProtocolDeleteItem(url, UInt32(id), OperationCompleted));
    if (!SetURLPath(url, path))
        status = kActionBadURLErr;
}

void TransferActionObject::RemoveItem(ProtocolKind itemProtocol) {
    if (IsS3Protocol(itemProtocol)) {
        DeleteS3Item(itemProtocol);
    } else {
        lastCompletion.status = kItemInProgress;
        SetURLCode(url, itemProtocol, kActionRF);
        Await(ProtocolDeleteItem(url, UInt32(id), OperationCompleted));
    }
    if (status != noErr)
        return;
    String2502 removed(url);
    SetURLCodeAction(removed, kActionLD);
    PostItemRemoved(removed);
}

// ---------------------------------------------------------------------------
// Permissions and S3 access control

void TransferActionObject::SetPermissions(ProtocolKind itemProtocol) {
    const String2502 remembered(url);
    if (IsS3Protocol(itemProtocol)) {
        SetS3ACL(itemProtocol);
    } else {
        lastCompletion.status = kItemInProgress;
        SetURLCode(url, itemProtocol, kActionSP);
        Await(ProtocolSetPermissions(url, UInt32(id), OperationCompleted));
    }
    if (status != noErr)
        return;
    String2502 plain(remembered);
    String255 text;
    const Boolean hasText = GetURLSetPermissions(plain, text);
    RemoveSetPermissionsSuffix(plain);
    FileInfo entry;
    InitFileInfo(entry);
    SInt32 mask = 0;
    if (!IsS3Protocol(itemProtocol)) {
        EntryFromURL(plain, entry);
        UInt32 mode = 0;
        if (hasText && ConvertTextToPermissions(text, mode))
            entry.permissions = mode;
        mask = kItemChangePermissionsSet;
    }
    PostItemChanged(plain, mask, entry);
}

void TransferActionObject::SetS3ACL(ProtocolKind itemProtocol) {
    SetURLCode(url, itemProtocol, kActionSP);
    const String2502 remembered(url);
    const FileSpec rememberedFile = localFile;
    String255 canned;
    String2502 path;
    GetURLPath(url, path);
    if (!GetURLSetPermissions(url, canned) || !IsS3ACLName(canned)) {
        status = kS3NotCannedACLErr;
    } else {
        RemoveSetPermissionsSuffix(path);
        RemoveTrailingSlash(path);
        FileSpec body;
        status =
            path.length + 4 > SInt32(path.capacity) ? OSStatus(kActionBadURLErr) : CreateTemporaryFile(body);
        path.Append("?acl");
        if (status == noErr && !SetItemPath(path))
            DeleteItem(body);
        if (status == noErr) {
            TruncateForks(body, true, true);
            // The current policy names the owner the new one must keep.
            SetURLCodeAction(url, kActionDN);
            localFile = body;
            Retrieve(itemProtocol);
        }
        String255 owner;
        if (status == noErr) {
            auto* parser = new ParseS3ACLObject;
            parser->Init(body);
            const SInt32 parsed = parser->ParseAll();
            if (parsed != 0)
                status = -960000 - parsed;
            else
                parser->GetOwnerID(owner);
            parser->Destroy();
            if (status == noErr && owner.Empty())
                status = kS3NoOwnerErr;
        }
        if (status == noErr)
            status = MakeS3ACLBody(body, canned, owner);
        if (status == noErr && SetItemPath(path)) {
            localFile = body;
            Store(itemProtocol, 2);
        }
    }
    url = remembered;
    lastCompletion.url = remembered;
    localFile = rememberedFile;
    lastCompletion.localItem = rememberedFile;
}

// ---------------------------------------------------------------------------
// Raw commands

void TransferActionObject::SendCommand(ProtocolKind) {
    // Raw commands exist for FTP only, whatever the item's protocol.
    lastCompletion.status = kItemInProgress;
    SetURLCode(url, kProtocolFTP, kActionSC);
    Await(ProtocolSendCommand(url, UInt32(id), OperationCompleted));
}

// ---------------------------------------------------------------------------
// Performing one item

namespace {

OSStatus OpenWithDefaultApplication(const FileSpec& file) {
    CFURLRef fileURL = nullptr;
    OSStatus err = FileSpecToCFURL(file, fileURL);
    if (err != noErr)
        return err;
    err = LSOpenCFURLRef(fileURL, nullptr);
    CFRelease(fileURL);
    return err;
}

} // namespace

Boolean ExtensionInList(CFArrayRef extensions, CFStringRef extension) {
    if (extensions == nullptr || extension == nullptr)
        return false;
    const CFIndex count = CFArrayGetCount(extensions);
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(extensions, i);
        if (element == nullptr || CFGetTypeID(element) != CFStringGetTypeID())
            return false;
        if (CFStringCompare(static_cast<CFStringRef>(element), extension, kCFCompareCaseInsensitive) ==
            kCFCompareEqualTo)
            return true;
    }
    return false;
}

void TransferActionObject::PostProcessDownload() {
    if (!GetPrefBoolean(url, String255("PostProcessDownloads")))
        return;
    CFArrayRef extensions = GetPrefArray(String255("PostProcessExtensions"));
    CFStringRef extension = CopyFileNameExtension(HFSUniStrToString(localFile.name));
    if (ExtensionInList(extensions, extension))
        OpenWithDefaultApplication(localFile); // a failure changes nothing
    if (extensions != nullptr)
        CFRelease(extensions);
    if (extension != nullptr)
        CFRelease(extension);
}

void TransferActionObject::PerformItem(ProtocolKind itemProtocol, ActionKind kind) {
    switch (kind) {
    case kActionDN:
    case kActionEW:
        DecodeDownload(itemProtocol);
        break;
    case kActionLI:
        ListFolder(itemProtocol, localFile);
        break;
    case kActionUP:
        EncodeAndStore(itemProtocol, fileMode);
        break;
    case kActionCF:
        CreateFile(itemProtocol);
        break;
    case kActionCD:
        MakeFolder(itemProtocol, false);
        break;
    case kActionRF:
        RemoveItem(itemProtocol);
        break;
    case kActionRN:
        RenameItem(itemProtocol);
        break;
    case kActionSC:
        SendCommand(itemProtocol);
        break;
    case kActionSP:
        SetPermissions(itemProtocol);
        break;
    default:
        break;
    }
    // What the engine reported last: after a redirect, or a download kept
    // under another name, it differs from what was asked for.
    if (lastCompletion.op != 0) {
        localFile = lastCompletion.localItem;
        url = lastCompletion.url;
    }
    SetProgressURL(url);
    // A listing to show tells of its failure too: the window that asked for
    // it, or a new one, says why.
    if (kind == kActionLI && handlerID == kHandlerDisplay) {
        DisplayListing();
        return;
    }
    if (status != noErr)
        return;
    if (kind == kActionLI) {
        if (handlerID == kHandlerParse)
            ParseListingReply();
    } else if (kind == kActionDN) {
        PostLocalItemCreated(localFile);
        PostProcessDownload();
    } else if (kind == kActionEW) {
        // The editor unit opens the copy, watches it and uploads its saves;
        // without it no editor can be had.
        status = OpenDownloadInEditorHook != nullptr ? OpenDownloadInEditorHook(localFile, url, handlerID)
                                                     : OSStatus(fnfErr);
    }
}
