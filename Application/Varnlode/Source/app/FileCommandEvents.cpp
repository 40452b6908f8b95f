#include "app/FileCommandEvents.h"

#include "CarbonCore/FSRefPath.h"
#include "CoreFoundation/CFURL.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LaunchServices.h"
#include "core/HandleArray.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyNumerics.h"
#include "core/MyRegex.h"
#include "core/MyStringUtils.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/FileInfoCollection.h"
#include "model/HTMLLinkScanner.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyTimers.h"
#include "transfers/ActionEvents.h"
#include "transfers/ListingDelivery.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

RecordHistoryVisitProc RecordHistoryVisitHook = nullptr;

namespace {

constexpr UInt32 kModeUnset = 0x80000000;
constexpr UInt32 kRegexDotAllDollarEndOnly = 0x24;

// Commands waiting to run, in arrival order. The timer takes the whole queue
// before it runs anything: a command that arrives meanwhile (a script that
// sends while another command shows a window) waits in a fresh queue for
// the next run, so none is run twice or dropped when the queue is emptied.
HandleArray gQueue = nullptr;
TimerRecord gQueueTimer{};

// A text parameter read whole: a longer text cut at the capacity would name
// another item, so it is refused instead.
OSStatus GetWholeTextParam(const AppleEvent& event, AEKeyword keyword, SafeString& text, OSStatus tooLong) {
    OSStatus err = GetTextParam(event, keyword, text);
    if (err != noErr)
        return err;
    Size size = 0;
    if (AEGetParamPtr(&event, keyword, typeUTF8Text, nullptr, nullptr, 0, &size) == noErr &&
        size_t(size) > size_t(text.length))
        return tooLong;
    return noErr;
}

// The decoded name of the path's last component as a name in a folder:
// ':' and NUL become '-' on disk.
OSStatus MakeChildSpec(SInt16 volume, UInt32 folder, const SafeString& name, FileSpec& spec) {
    if (!IsSingleItemName(name))
        return kFileCommandBadNameErr;
    String255 diskName(name);
    for (SInt32 i = 0; i < diskName.length; ++i)
        if (diskName.Chars()[i] == ':' || diskName.Chars()[i] == '\0')
            diskName.Chars()[i] = '-';
    HFSUniStr255 uni;
    StringToHFSUniStr(diskName, uni);
    const OSStatus err = MakeFileSpecWithUniName(volume, folder, uni, spec);
    return err == fnfErr ? noErr : err;
}

// The new item's FileSpec inside its parent folder.
OSStatus NewItemSpec(const SafeString& path, FileSpec& spec) {
    String2502 parentPath;
    GetParentPath(path, parentPath);
    FileSpec parent;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(parentPath, parent, isFolder);
    if (err != noErr)
        return err;
    UInt32 dirID = 0;
    err = GetFolderDirID(parent, dirID);
    if (err != noErr)
        return err;
    return MakeChildSpec(parent.volume, dirID, GetURLFileName(path), spec);
}

std::string SpecPath(const FileSpec& spec) {
    FSRef ref;
    return FileSpecToFSRef(spec, ref) == noErr ? FSRefPathString(ref) : std::string();
}

OSStatus OpenWithDesktop(const FileSpec& spec) {
    const std::string path = SpecPath(spec);
    if (path.empty())
        return fnfErr;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), false);
    if (url == nullptr)
        return memFullErr;
    const OSStatus err = LSOpenCFURLRef(url, nullptr);
    CFRelease(url);
    return err;
}

Boolean IsWebPageFileName(const SafeString& name) {
    const std::string_view s = name.View();
    const size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= s.size())
        return false;
    String255 extension(s.substr(dot + 1));
    for (SInt32 i = 0; i < extension.length; ++i)
        if (extension.Chars()[i] >= 'A' && extension.Chars()[i] <= 'Z')
            extension.Chars()[i] = char(extension.Chars()[i] - 'A' + 'a');
    String255 entry;
    GetKeyedTableString(kWebFolderExtensionsTable, extension, entry);
    return !entry.Empty();
}

String255 UserName(uid_t uid) {
    const passwd* p = getpwuid(uid);
    return p != nullptr ? String255(p->pw_name) : String255(std::to_string(uid));
}

String255 GroupName(gid_t gid) {
    const group* g = getgrgid(gid);
    return g != nullptr ? String255(g->gr_name) : String255(std::to_string(gid));
}

// One listing entry of a local item, as a listing of a server has it.
OSStatus MakeLocalFileInfo(const FolderEntry& entry, FileInfo& info) {
    InitFileInfo(info);
    LocalItemInfo item{};
    OSStatus err = GetLocalItemInfo(entry.spec, item);
    if (err != noErr)
        return err;
    const std::string path = SpecPath(entry.spec);
    struct stat own {};
    if (path.empty() || lstat(path.c_str(), &own) != 0)
        return fnfErr;
    Boolean isFolder = S_ISDIR(own.st_mode);
    if (S_ISLNK(own.st_mode)) {
        // A link shows as what it leads to.
        info.flags |= kFileInfoLinkFlag;
        struct stat target {};
        isFolder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    info.name = HFSUniStrToString(entry.spec.name);
    info.path.Assign(path);
    EncodePercentEscapes(info.path, CharSet());
    info.size = SInt64(item.dataSize + item.resourceSize);
    info.date = item.modificationDate;
    info.protocol = kProtocolFile;
    info.action = isFolder ? kActionLI : kActionDN;
    info.permissions = own.st_mode & 07777;
    info.owner = UserName(own.st_uid);
    info.group = GroupName(own.st_gid);
    return noErr;
}

OSStatus ListLocalFolderEntries(const FileSpec& folder, CompiledRegex ignore, FileInfoCollection& entries) {
    UInt32 dirID = 0;
    OSStatus err = GetFolderDirID(folder, dirID);
    HandleArray list = nullptr;
    if (err == noErr)
        err = ListFolder(folder.volume, dirID, kListAny, kListAny, kListAny, kListAny, list);
    for (UInt32 i = 1; err == noErr && i <= HandleArrayCount(list); ++i) {
        FolderEntry entry;
        HandleArrayGet(list, i, &entry);
        if (ignore != nullptr && RegexExecString(ignore, 0, HFSUniStrToString(entry.spec.name)) >= 0)
            continue;
        FileInfo info;
        err = MakeLocalFileInfo(entry, info);
        if (err == noErr)
            entries.AddFileInfo(info);
    }
    DisposeHandleArray(list);
    return err;
}

// 'Flst': a folder is listed for the sender (or shown in a new window), a
// web page hands its links over, any other file opens. The event is
// completed here.
void ListLocalFolderCommand(SuspendedEvent& record, const FileCommandParams& params) {
    String2502 pattern;
    GetPrefString(params.url, String255("IgnoreInListings"), pattern);
    CompiledRegex ignore = pattern.Empty() ? nullptr : CompileRegex(pattern, kRegexDotAllDollarEndOnly);
    const SInt16 returnID = GetEventReturnID(record.event);
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus status = EncodedPathToFileSpec(params.path, spec, isFolder);
    if (status != noErr) {
        CallRegisteredCallback(returnID, status, nullptr);
    } else if (isFolder) {
        FileInfoCollection* entries = FileInfoCollection::New();
        if (entries == nullptr) {
            status = memFullErr;
            CallRegisteredCallback(returnID, status, nullptr);
        } else {
            status = ListLocalFolderEntries(spec, ignore, *entries);
            String2502 trimmed(params.path);
            RemoveTrailingSlash(trimmed);
            ListingDelivery delivery{entries, trimmed.Empty() ? String255("/") : GetURLFileName(trimmed),
                                     String2502()};
            BuildURL(delivery.progressURL, kProtocolFile, kActionLI, String255(), params.path, String255(),
                     String255(), 0);
            const SInt32 data = CallRegisteredCallback(returnID, status, &delivery);
            if (data != 2 && status == noErr)
                ShowListingInWindow(delivery.title, delivery.progressURL, entries);
            entries->Destroy();
        }
    } else if (IsWebPageFileName(GetURLFileName(params.path))) {
        String2502 pageURL;
        BuildURL(pageURL, kProtocolFile, kActionDN, String255(), params.path, String255(), String255(), 0);
        DeliverHTMLLinks(record.event, pageURL, String255(), spec);
    } else if (CallRegisteredCallback(returnID, noErr, nullptr) != 2) {
        status = OpenWithDesktop(spec);
    }
    SafeFreeRegex(ignore);
    CompleteSuspendedEvent(record, status, true);
}

void RunOneCommand(SuspendedEvent& record) {
    const SInt32 kind = SInt32(reinterpret_cast<intptr_t>(record.refcon));
    FileCommandParams params;
    OSStatus status = ReadFileCommandParams(record.event, kind, params);
    if (status == noErr) {
        if (RecordHistoryVisitHook != nullptr) {
            String2502 visited;
            CopyURLHidingPassword(params.url, visited);
            RecordHistoryVisitHook(visited);
        }
        switch (kind) {
        case kActionDN:
            status = OpenLocalItem(params.path);
            break;
        case kActionLI:
            ListLocalFolderCommand(record, params);
            status = noErr;
            break;
        case kActionCF:
            status = CreateLocalFile(params.path);
            break;
        case kActionCD:
            status = CreateLocalFolder(params.path);
            break;
        case kActionRF:
            status = TrashLocalItem(params.path);
            break;
        case kActionRN:
            status = RenameLocalItem(params.path, params.newName);
            break;
        case kActionSP:
            status = SetLocalPermissions(params.path, params.mode);
            break;
        case kActionEW:
            status = EditLocalFileWith(params.path, params.editor);
            break;
        default:
            status = errAEEventNotHandled;
            break;
        }
    }
    if (record.suspended) {
        CallRegisteredCallback(GetEventReturnID(record.event), status, nullptr);
        CompleteSuspendedEvent(record, status, true);
    }
}

void QueueTimerProc(EventLoopTimerRef, void*) {
    RunQueuedScriptCommands();
}

} // namespace

Boolean IsSingleItemName(const SafeString& name) {
    const std::string_view s = name.View();
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
}

OSStatus ReadFileCommandParams(const AppleEvent& event, SInt32 actionKind, FileCommandParams& params) {
    params.url.length = 0;
    params.path.length = 0;
    params.newName.length = 0;
    params.mode = kModeUnset;
    params.editor.length = 0;
    Boolean named = false;
    String2502 text;
    // Only a file URL names the item: the code put in front would make any
    // other URL's path a local one.
    if (GetWholeTextParam(event, keyActionURL, text, kActionBadURLErr) == noErr && IsFileURLText(text)) {
        PrefixURLCode(text, kProtocolFile, ActionKind(actionKind));
        ProtocolKind protocol = 0;
        ActionKind action = 0;
        String255 host, user, password;
        named =
            ParseURL(text, protocol, action, host, params.path, user, password) && protocol == kProtocolFile;
    }
    if (!named) {
        const OSStatus err = GetWholeTextParam(event, keyActionPath, params.path, kActionBadURLErr);
        if (err != noErr)
            return err;
    }
    if (params.path.Empty())
        return errAEParamMissed;
    switch (actionKind) {
    case kActionSP: {
        String255 permissions;
        OSStatus err = GetTextParam(event, keyActionPermissions, permissions);
        UInt32 mode = 0;
        if (err == noErr && !ConvertTextToPermissions(permissions, mode))
            err = errAECoercionFail;
        if (err == noErr) {
            params.mode = mode;
        } else {
            String255 suffix;
            if (!GetURLSetPermissions(params.path, suffix) || !ConvertTextToPermissions(suffix, mode))
                return err;
            params.mode = mode;
        }
        break;
    }
    case kActionRN: {
        const OSStatus err =
            GetWholeTextParam(event, keyActionNewName, params.newName, kFileCommandBadNameErr);
        if (err != noErr)
            return err;
        if (params.newName.Empty())
            return errAEParamMissed;
        break;
    }
    case kActionEW:
        if (GetTextParam(event, keyActionEditor, params.editor) != noErr)
            params.editor.length = 0;
        break;
    default:
        break;
    }
    BuildURL(params.url, kProtocolFile, ActionKind(actionKind), String255(), params.path, String255(),
             String255(), 0);
    return noErr;
}

OSStatus OpenLocalItem(const SafeString& path) {
    FileSpec spec;
    Boolean isFolder = false;
    const OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    return err != noErr ? err : OpenWithDesktop(spec);
}

OSStatus CreateLocalFile(const SafeString& path) {
    FileSpec spec;
    const OSStatus err = NewItemSpec(path, spec);
    return err != noErr ? err : CreateFileWithCreatorType(spec, 0, 0);
}

OSStatus CreateLocalFolder(const SafeString& path) {
    FileSpec spec;
    UInt32 dirID = 0;
    const OSStatus err = NewItemSpec(path, spec);
    return err != noErr ? err : CreateFolder(spec, dirID);
}

OSStatus TrashLocalItem(const SafeString& path) {
    FileSpec spec;
    Boolean isFolder = false;
    const OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    return err != noErr ? err : MoveToTrash(spec);
}

OSStatus RenameLocalItem(const SafeString& path, const SafeString& newName) {
    // The new name is one name in the item's own folder: a "/" in it would
    // move the item elsewhere, ".." out of its folder.
    if (!IsSingleItemName(newName))
        return kFileCommandBadNameErr;
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    FileSpec destination;
    if (err == noErr)
        err = MakeChildSpec(spec.volume, spec.parent, newName, destination);
    return err != noErr ? err : MoveAndRename(spec, destination);
}

OSStatus SetLocalPermissions(const SafeString& path, UInt32 mode) {
    FileSpec spec;
    Boolean isFolder = false;
    const OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    return err != noErr ? err : SetPermissionMode(spec, UInt16(mode & 0xFFFF));
}

OSStatus EditLocalFileWith(const SafeString& path, const SafeString& editor) {
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    if (err != noErr)
        return err;
    String255 identifier(editor);
    if (identifier.Empty())
        GetPrefString(String255("DEFAULT"), String255("DefaultEditor"), identifier);
    CFStringRef bundleID =
        identifier.Empty()
            ? nullptr
            : CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(identifier.Chars()),
                                      identifier.length, kCFStringEncodingUTF8, false);
    if (bundleID == nullptr)
        return kLSApplicationNotFoundErr;
    FSRef application, item;
    err = LSFindApplicationForInfo(0, bundleID, nullptr, &application, nullptr);
    CFRelease(bundleID);
    if (err == noErr)
        err = FileSpecToFSRef(spec, item);
    if (err == noErr) {
        LSLaunchFSRefSpec launch{&application, 1, &item, nullptr, 0, nullptr};
        err = LSOpenFromRefSpec(&launch, nullptr);
    }
    return err;
}

OSErr HandleScriptCommandEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
    SuspendedEvent record;
    InitSuspendedEvent(record);
    OSStatus err = SuspendCurrentEvent(event, reply, kAENoDispatch, refcon, record);
    if (err != noErr) {
        CallRegisteredCallback(GetEventReturnID(*event), err, nullptr);
        return OSErr(err);
    }
    err = gQueue != nullptr ? HandleArrayAppend(gQueue, &record) : OSStatus(memFullErr);
    if (err != noErr) {
        CompleteSuspendedEvent(record, err, true);
        CallRegisteredCallback(GetEventReturnID(*event), err, nullptr);
        return OSErr(err);
    }
    FireTimerNow(gQueueTimer);
    return noErr;
}

void RunQueuedScriptCommands() {
    if (gQueue == nullptr)
        return;
    HandleArray running = gQueue;
    gQueue = nullptr;
    if (NewHandleArray(gQueue, sizeof(SuspendedEvent)) != noErr)
        gQueue = nullptr;
    const UInt32 n = HandleArrayCount(running);
    for (UInt32 i = 1; i <= n; ++i) {
        SuspendedEvent record;
        HandleArrayGet(running, i, &record);
        RunOneCommand(record);
    }
    DisposeHandleArray(running);
    if (gQueue != nullptr && HandleArrayCount(gQueue) > 0)
        FireTimerNow(gQueueTimer);
    else
        StopTimer(gQueueTimer);
}

UInt32 QueuedScriptCommandCount() {
    return gQueue != nullptr ? HandleArrayCount(gQueue) : 0;
}

OSStatus InstallScriptCommandHandlers(SInt32& moduleCode) {
    moduleCode = kFileCommandEventsModuleCode;
    InstallDormantEventLoopTimer(1, QueueTimerProc, nullptr, gQueueTimer);
    OSStatus err = NewHandleArray(gQueue, sizeof(SuspendedEvent));
    for (const ActionEventEntry& e : kFileCommandEvents)
        KeepFirstError(err, AEInstallEventHandler(kActionEventClass, e.id, HandleScriptCommandEvent,
                                                  reinterpret_cast<SRefCon>(intptr_t(e.kind)), false));
    return err;
}

void ShutdownScriptCommands() {
    RemoveTimer(gQueueTimer);
    DisposeHandleArray(gQueue);
}

void RegisterScriptCommandsStartup() {
    RegisterCallbackRegistry();
    RegisterStartupShutdown(InstallScriptCommandHandlers, ShutdownScriptCommands);
}
