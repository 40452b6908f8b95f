/*
 * Carries out file commands that arrive as Apple events on local items, such as opening, listing,
 * creating, trashing, renaming and duplicating them. The event handler only suspends the event and
 * appends it to a queue; a timer callback later takes the whole queue and runs its commands one by
 * one. Each command's parameters are reduced to a path and a matching file URL, then a function
 * for its kind resolves the path to a FileSpec, does the work and, if it changed something, posts
 * a notice. The outcome goes to the callback registered under the event's return ID and into the
 * completed event. The queue and timer are shared state, set up by the install function before its
 * handlers.
 */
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
#include "model/ItemChangeNotices.h"
#include "model/LocalItems.h"
#include "model/HTMLLinkScanner.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyTimers.h"
#include "transfers/ActionEvents.h"
#include "transfers/ListingDelivery.h"
#include "transfers/TransferActionObject.h"

#include <sys/stat.h>

// May stay null, and then no visits are recorded. It is called once the parameters are read but
// before the command runs, so a command that fails later is recorded too.
RecordHistoryVisitProc RecordHistoryVisitHook = nullptr;

namespace {

// Lies outside the low 16 bits that SetLocalPermissions keeps, so it cannot equal a real mode. It
// must not get that far, since masking would turn it into mode 0; ReadFileCommandParams therefore
// returns an error when a permissions command yields no mode.
constexpr UInt32 kModeUnset = 0x80000000;
// How many names a duplicate tries before it gives up (a folder full of
// copies of the item).
constexpr UInt64 kMaxDuplicateNameTries = 10000;
constexpr UInt32 kRegexDotAllDollarEndOnly = 0x24;

// Commands waiting to run, in arrival order. The timer takes the whole queue
// before it runs anything: a command that arrives meanwhile (a script that
// sends while another command shows a window) waits in a fresh queue for
// the next run, so none is run twice or dropped when the queue is emptied.
HandleArray gQueue = nullptr;
// Installed dormant, and fired whenever the queue has something to run.
TimerRecord gQueueTimer{};

// A text parameter read whole: a longer text cut at the capacity would name
// another item, so it is refused instead.
OSStatus GetWholeTextParam(const AppleEvent& event, AEKeyword keyword, SafeString& text, OSStatus tooLong) {
    OSStatus err = GetTextParam(event, keyword, text);
    if (err != noErr)
        return err;
    Size size = 0;
    // Asking with no buffer reports the parameter's full size, which is compared with what was
    // actually read. For a 300-byte name read into a String255 the size is larger than the stored
    // length, so the caller's tooLong code is returned.
    if (AEGetParamPtr(&event, keyword, typeUTF8Text, nullptr, nullptr, 0, &size) == noErr &&
        size_t(size) > size_t(text.length))
        return tooLong;
    return noErr;
}

// The decoded name of the path's last component as a name in a folder:
// ':' and NUL become '-' on disk.
OSStatus MakeChildSpec(SInt16 volume, UInt32 folder, const SafeString& name, FileSpec& spec) {
    // The check comes before any character is replaced, so a "/" is refused and not turned into a
    // different name.
    if (!IsSingleItemName(name))
        return kFileCommandBadNameErr;
    String255 diskName(name);
    for (SInt32 i = 0; i < diskName.length; ++i)
        if (diskName.Chars()[i] == ':' || diskName.Chars()[i] == '\0')
            diskName.Chars()[i] = '-';
    HFSUniStr255 uni;
    StringToHFSUniStr(diskName, uni);
    // For a new item fnfErr is the expected answer: the folder was found and the name is free. It
    // becomes noErr, so success does not tell whether the name is taken; a caller that needs a
    // free name must also ask FileSpecExists.
    const OSStatus err = MakeFileSpecWithUniName(volume, folder, uni, spec);
    return err == fnfErr ? noErr : err;
}

// The new item's FileSpec inside its parent folder.
OSStatus NewItemSpec(const SafeString& path, FileSpec& spec) {
    // Only the last component may be missing. The parent is resolved as an existing item, so a
    // path through a folder that does not exist fails here and no folders are made on the way.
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

// An item that cannot be found gives an empty string, which callers treat as fnfErr.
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

// Compares the extension in lower case with a table, so "Page.HTML" is looked up as "html". A name
// without a dot, or ending in one, has no extension and is not a web page. Only ASCII letters are
// folded.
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

// 'Flst': a folder is listed for the sender (or shown in a new window), a
// web page hands its links over, any other file opens. The event is
// completed here.
void ListLocalFolderCommand(SuspendedEvent& record, const FileCommandParams& params) {
    String2502 pattern;
    // The pattern of names to leave out can depend on the URL. With an empty pattern no expression
    // is compiled and the listing gets null.
    GetPrefString(params.url, String255("IgnoreInListings"), pattern);
    CompiledRegex ignore = pattern.Empty() ? nullptr : CompileRegex(pattern, kRegexDotAllDollarEndOnly);
    // The return ID connects the answer to the callback the sender registered.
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
            // The trailing slash is removed so that the title can be the folder's own name. For
            // "/" nothing is left, and the title stays "/".
            String2502 trimmed(params.path);
            RemoveTrailingSlash(trimmed);
            ListingDelivery delivery{entries, trimmed.Empty() ? String255("/") : GetURLFileName(trimmed),
                                     String2502()};
            BuildURL(delivery.progressURL, kProtocolFile, kActionLI, String255(), params.path, String255(),
                     String255(), 0);
            // The delivery is a local that carries the entries, so it is good only during this
            // call. An answer of 2 means the receiver deals with the listing itself; any other
            // answer opens a window, but only if the listing succeeded.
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
        // Reached when the callback did not answer 2. The callback was already given noErr, so a
        // failure to open shows only in the status of the completed event.
        status = OpenWithDesktop(spec);
    }
    SafeFreeRegex(ignore);
    CompleteSuspendedEvent(record, status, true);
}

void RunOneCommand(SuspendedEvent& record) {
    // The handler was installed with the action kind as its refcon, and the suspended record
    // carries it along.
    const SInt32 kind = SInt32(reinterpret_cast<intptr_t>(record.refcon));
    FileCommandParams params;
    // If the parameters cannot be read, nothing is recorded or run, but the sender still gets the
    // error below.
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
            // The listing function has reported its own status already, so none is passed on from
            // here.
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
            status = RenameLocalItem(params.path, params.newName, params.into);
            break;
        case kActionSP:
            status = SetLocalPermissions(params.path, params.mode);
            break;
        case kActionEW:
            status = EditLocalFileWith(params.path, params.editor);
            break;
        case kActionDP:
            status = DuplicateLocalItem(params.path, params.newName);
            break;
        default:
            status = errAEEventNotHandled;
            break;
        }
    }
    // A listing has answered its sender and completed its event by now. This test relies on the
    // completion having cleared the flag, and keeps such an event from being answered twice.
    if (record.suspended) {
        CallRegisteredCallback(GetEventReturnID(record.event), status, nullptr);
        CompleteSuspendedEvent(record, status, true);
    }
}

void QueueTimerProc(EventLoopTimerRef, void*) {
    RunQueuedScriptCommands();
}

} // namespace

// Refuses names that would lead out of the folder or could not be one name on disk. Only "." and
// ".." are special: "..." and ".profile" pass as ordinary names.
Boolean IsSingleItemName(const SafeString& name) {
    const std::string_view s = name.View();
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
}

// Fills params from the event, with a file URL taking precedence over a plain path. Everything is
// reset first, so a field the command does not use is empty or kModeUnset. Errors return early,
// and params.url is set only on success.
OSStatus ReadFileCommandParams(const AppleEvent& event, SInt32 actionKind, FileCommandParams& params) {
    params.url.length = 0;
    params.path.length = 0;
    params.newName.length = 0;
    params.into.length = 0;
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
        // Parsed only because ParseURL delivers them; a local item needs just the path.
        String255 host, user, password;
        named =
            ParseURL(text, protocol, action, host, params.path, user, password) && protocol == kProtocolFile;
    }
    if (!named) {
        // Reads over whatever an unsuccessful parse may have put in the path.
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
            // Without a usable permissions parameter, permissions written at the end of the path
            // are tried. If those fail too, the error from the parameter is returned, as that is
            // the more telling one.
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
        // A name that is present but empty is treated like a missing one.
        if (params.newName.Empty())
            return errAEParamMissed;
        // A folder to move into is optional; one named but unreadable is
        // refused rather than taken for the item's own.
        String2502 into;
        const OSStatus intoErr = GetWholeTextParam(event, keyActionMoveInto, into, kActionBadURLErr);
        if (intoErr == noErr)
            params.into = into;
        else if (intoErr != errAEDescNotFound)
            return intoErr;
        break;
    }
    case kActionEW:
        // The editor is optional. Left empty, it makes EditLocalFileWith use the DefaultEditor
        // preference.
        if (GetTextParam(event, keyActionEditor, params.editor) != noErr)
            params.editor.length = 0;
        break;
    case kActionDP: {
        // The copy's name is optional: without one the templates choose.
        const OSStatus err =
            GetWholeTextParam(event, keyActionNewName, params.newName, kFileCommandBadNameErr);
        // Only a missing name is forgiven. One that is too long is an error, so that a copy is not
        // made under a name nobody asked for.
        if (err != noErr && err != errAEDescNotFound)
            return err;
        if (err != noErr)
            params.newName.length = 0;
        break;
    }
    default:
        break;
    }
    // The URL is built anew from the path, whichever parameter that came from, so both name the
    // same item and no host, user or password is carried over.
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

// NewItemSpec accepts a name that is already taken, so that case is left to the create call. The
// notice goes out only after the file was made.
OSStatus CreateLocalFile(const SafeString& path) {
    FileSpec spec;
    OSStatus err = NewItemSpec(path, spec);
    if (err == noErr)
        err = CreateFileWithCreatorType(spec, 0, 0);
    if (err == noErr)
        PostLocalItemCreated(spec);
    return err;
}

// Works like CreateLocalFile; the new folder's ID is needed only as an output of CreateFolder.
OSStatus CreateLocalFolder(const SafeString& path) {
    FileSpec spec;
    UInt32 dirID = 0;
    OSStatus err = NewItemSpec(path, spec);
    if (err == noErr)
        err = CreateFolder(spec, dirID);
    if (err == noErr)
        PostLocalItemCreated(spec);
    return err;
}

OSStatus TrashLocalItem(const SafeString& path) {
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    String2502 url;
    if (err == noErr) {
        // The URL has to be taken while the item is still in place, since afterwards the FileSpec
        // no longer leads to it and the notice needs the old location.
        LocalItemURL(spec, url);
        err = MoveToTrash(spec);
    }
    if (err == noErr)
        PostLocalItemRemoved(url);
    return err;
}

OSStatus RenameLocalItem(const SafeString& path, const SafeString& newName, const SafeString& intoFolder) {
    // The new name is one name: a "/" in it would move the item elsewhere,
    // ".." out of its folder. Where it goes is the folder named for that,
    // or its own.
    if (!IsSingleItemName(newName))
        return kFileCommandBadNameErr;
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    // These start as the item's own folder, so without a folder to move into this is a plain
    // rename. They are used further on only if the path was resolved.
    SInt16 volume = spec.volume;
    UInt32 folderID = spec.parent;
    if (err == noErr && !intoFolder.Empty()) {
        FileSpec folder;
        Boolean intoIsFolder = false;
        err = EncodedPathToFileSpec(intoFolder, folder, intoIsFolder);
        if (err == noErr)
            err = GetFolderDirID(folder, folderID);
        volume = folder.volume;
    }
    FileSpec destination;
    // MakeChildSpec would replace a ':' in the name with '-', and so rename an item that is only
    // meant to move.
    if (err == noErr && !intoFolder.Empty() && newName == HFSUniStrToString(spec.name))
        destination = FileSpec{volume, folderID, spec.name}; // moved under its own name, whatever it holds
    else if (err == noErr)
        err = MakeChildSpec(volume, folderID, newName, destination);
    String2502 oldURL;
    if (err == noErr) {
        // Taken before the move, because the notice needs the old location as well as the new one.
        LocalItemURL(spec, oldURL);
        err = MoveAndRename(spec, destination);
    }
    if (err == noErr)
        PostLocalItemMoved(oldURL, destination);
    return err;
}

// With a name given, the copy gets that name or the call fails; without one, names are generated
// until a free one turns up. In both cases the copy lands in the item's own folder.
OSStatus DuplicateLocalItem(const SafeString& path, const SafeString& newName) {
    if (!newName.Empty() && !IsSingleItemName(newName))
        return kFileCommandBadNameErr;
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    if (err != noErr)
        return err;
    // A link is copied as a link, never as what it leads to.
    const std::string itemPath = SpecPath(spec);
    // lstat looks at the link itself, and its answer replaces the folder flag from the path
    // lookup. A link to a folder is therefore handled by CopyFile and not by CopyFolder.
    struct stat own {};
    if (itemPath.empty() || lstat(itemPath.c_str(), &own) != 0)
        return fnfErr;
    isFolder = S_ISDIR(own.st_mode);
    FileSpec copy;
    if (!newName.Empty()) {
        err = MakeChildSpec(spec.volume, spec.parent, newName, copy);
        // MakeChildSpec succeeds for a taken name too, so existence is checked separately to keep
        // from copying over another item.
        if (err == noErr && FileSpecExists(copy))
            err = dupFNErr;
    } else {
        // The first free name the templates make beside the item.
        String2502 url;
        BuildURL(url, kProtocolFile, kActionDP, String255(), path, String255(), String255(), 0);
        const String255 name = HFSUniStrToString(spec.name);
        // Starting with dupFNErr lets the loop begin, and only a taken name keeps it going; any
        // other error ends it. Attempts run from 0 to 10000 inclusive, so after 10001 taken names
        // dupFNErr is what the caller gets.
        err = dupFNErr;
        for (UInt64 attempt = 0; err == dupFNErr && attempt <= kMaxDuplicateNameTries; ++attempt) {
            String2502 candidate;
            MakeDuplicateName(url, name, attempt, candidate);
            // MakeChildSpec holds the name in a String255, so a candidate of 256 bytes is refused
            // here before it gets there.
            if (candidate.length > 255)
                return errFSNameTooLong;
            err = MakeChildSpec(spec.volume, spec.parent, candidate, copy);
            if (err == noErr && FileSpecExists(copy))
                err = dupFNErr;
        }
    }
    if (err != noErr)
        return err;
    if (isFolder) {
        UInt32 made = 0;
        // The destination folder must exist before CopyFolder fills it.
        err = CreateFolder(copy, made);
        if (err == noErr)
            err = CopyFolder(spec, copy);
    } else {
        err = CopyFile(spec, copy);
    }
    if (err == noErr)
        PostLocalItemCreated(copy);
    return err;
}

// Only the low 16 bits of the mode are applied; octal 755, for example, is 0x1ED and passes
// unchanged.
OSStatus SetLocalPermissions(const SafeString& path, UInt32 mode) {
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    if (err == noErr)
        err = SetPermissionMode(spec, UInt16(mode & 0xFFFF));
    if (err == noErr)
        PostLocalItemChanged(spec, kItemChangePermissionsSet);
    return err;
}

OSStatus EditLocalFileWith(const SafeString& path, const SafeString& editor) {
    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(path, spec, isFolder);
    if (err != noErr)
        return err;
    String255 identifier(editor);
    // An editor named by the command wins over the preference. If both are empty no identifier is
    // created, and the result is the same error as for an application that cannot be found.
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
    // Released before the result is looked at, so a failed lookup does not leak it.
    CFRelease(bundleID);
    if (err == noErr)
        err = FileSpecToFSRef(spec, item);
    if (err == noErr) {
        // Describes one application and one document to open with it. The structure points at
        // local variables, which stay valid for the length of the call.
        LSLaunchFSRefSpec launch{&application, 1, &item, nullptr, 0, nullptr};
        err = LSOpenFromRefSpec(&launch, nullptr);
    }
    return err;
}

// One handler serves every command, and the refcon tells them apart. It does no file work itself:
// it suspends the event so that the answer can come later, and queues it. If either step fails,
// the sender's callback gets the error here, because no queued command will report it.
OSErr HandleScriptCommandEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
    SuspendedEvent record;
    InitSuspendedEvent(record);
    OSStatus err = SuspendCurrentEvent(event, reply, kAENoDispatch, refcon, record);
    if (err != noErr) {
        CallRegisteredCallback(GetEventReturnID(*event), err, nullptr);
        return OSErr(err);
    }
    // The queue is null if a fresh one could not be allocated during a run, and commands are then
    // refused with memFullErr. The event is already suspended at this point, so a failure must
    // complete it.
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
    // From here on the commands belong to this run alone, and new arrivals go to the fresh queue.
    // If that cannot be made, the commands already taken still run.
    HandleArray running = gQueue;
    gQueue = nullptr;
    if (NewHandleArray(gQueue, sizeof(SuspendedEvent)) != noErr)
        gQueue = nullptr;
    const UInt32 n = HandleArrayCount(running);
    // Handle arrays count from 1, so the loop runs up to and including n.
    for (UInt32 i = 1; i <= n; ++i) {
        SuspendedEvent record;
        HandleArrayGet(running, i, &record);
        RunOneCommand(record);
    }
    DisposeHandleArray(running);
    // Commands that arrived during the run get another one; with nothing waiting, the timer goes
    // idle until the handler fires it.
    if (gQueue != nullptr && HandleArrayCount(gQueue) > 0)
        FireTimerNow(gQueueTimer);
    else
        StopTimer(gQueueTimer);
}

// Counts only waiting commands. Those taken by a run in progress are no longer included.
UInt32 QueuedScriptCommandCount() {
    return gQueue != nullptr ? HandleArrayCount(gQueue) : 0;
}

OSStatus InstallScriptCommandHandlers(SInt32& moduleCode) {
    moduleCode = kFileCommandEventsModuleCode;
    // The timer and queue come before the handlers, which use both as soon as an event arrives.
    InstallDormantEventLoopTimer(1, QueueTimerProc, nullptr, gQueueTimer);
    OSStatus err = NewHandleArray(gQueue, sizeof(SuspendedEvent));
    // Each table entry gets the same handler with its kind packed into the refcon, where
    // RunOneCommand reads it back. The first error is the one returned, including one from
    // creating the queue.
    for (const ActionEventEntry& e : kFileCommandEvents)
        KeepFirstError(err, AEInstallEventHandler(kActionEventClass, e.id, HandleScriptCommandEvent,
                                                  reinterpret_cast<SRefCon>(intptr_t(e.kind)), false));
    return err;
}

void ShutdownScriptCommands() {
    // The timer goes first, so that it cannot fire on a queue that has been disposed of.
    RemoveTimer(gQueueTimer);
    DisposeHandleArray(gQueue);
}

void RegisterScriptCommandsStartup() {
    // Commands answer their senders through the callback registry, so it is registered ahead of
    // them.
    RegisterCallbackRegistry();
    RegisterStartupShutdown(InstallScriptCommandHandlers, ShutdownScriptCommands);
}
