// The three list-in, list-out actions that scripts and workflow tools send:
// 'AAlu' lists URLs (their entries' URLs come back), 'AAdu' downloads URLs
// into a local folder (the local items' file URLs come back), 'AAuf' uploads
// local items to a URL (the uploaded URLs come back). Each answers its list
// as the direct object of its reply; on any failure the list is dropped and
// the sender gets the status alone.
//
// A recursive listing walks the server's folders breadth first through the
// walks' folder queue: each folder once, none deeper than the walks allow,
// so a server that lists a folder inside itself is not walked for ever.
#include "AppleEvents/AppleEvents.h"
#include "app/MainRoutineServices.h"
#include "app/TemporaryFiles.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyNumerics.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "model/FileInfoCollection.h"
#include "model/HTMLLinkScanner.h"
#include "protocols/engine/TransferPreferences.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/ActionEvents.h"
#include "transfers/AutomatorActions.h"
#include "transfers/RecursiveListings.h"
#include "transfers/TransferActionObject.h"

#include <string>

namespace {

// The host preference of the URL without its password.
String2502 HostPreference(const SafeString& url, const char* key) {
    String2502 plain, value;
    CopyURLHidingPassword(url, plain);
    GetPrefString(plain, String255(key), value);
    return value;
}

// Codes the text as a URL (ftp when it names no scheme); false when the
// result does not parse.
Boolean CodeInputURL(String2502& text) {
    URLFromTextDefaultingToFTP(text);
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    return ParseURL(text, protocol, action, host, path, user, password);
}

// The text of input n as a coded URL; false when it is none.
Boolean InputURL(const AEDescList& inputs, long n, SafeString& url) {
    String2502 text;
    if (GetNthText(inputs, n, text) != noErr || !CodeInputURL(text))
        return false;
    url.Assign(text);
    return true;
}

// The first input's URL, or the placeholder of an empty list.
OSStatus ReadAutomatorURLInputs(TransferActionObject& w, DescType type) {
    OSStatus err = AEGetParamDesc(&w.item.event, keyDirectObject, typeAEList, &w.automatorInputs);
    Boolean empty = false;
    if (err == noErr)
        err = CheckListCoercible(w.automatorInputs, type, empty);
    if (err != noErr)
        return err;
    if (empty) {
        w.url = kAutomatorPlaceholderURL;
        URLFromTextDefaultingToFTP(w.url);
        return noErr;
    }
    return InputURL(w.automatorInputs, 1, w.url) ? OSStatus(noErr) : OSStatus(kActionBadURLErr);
}

void AnswerAutomatorItem(TransferActionObject& w, AEDescList& output) {
    CallRegisteredCallback(GetEventReturnID(w.item.event), noErr, nullptr);
    if (w.item.suspended) {
        AEPutParamDesc(&w.item.reply, keyDirectObject, &output);
        QueueSuspendedEventForResume(w.item);
    }
}

} // namespace

OSStatus CheckListCoercible(const AEDescList& list, DescType type, Boolean& isEmpty) {
    long count = 0;
    OSStatus err = AECountItems(&list, &count);
    isEmpty = err == noErr && count == 0;
    for (long i = 1; err == noErr && i <= count; ++i) {
        AEKeyword keyword = 0;
        AEDesc item;
        MyAEInitializeDesc(item);
        err = AEGetNthDesc(&list, i, type, &keyword, &item);
        MyAEDisposeDesc(item);
    }
    return err;
}

// --- Readers -----------------------------------------------------------------------

OSStatus TransferActionObject::ReadAutomatorListParameters() {
    OSStatus err = ReadAutomatorURLInputs(*this, typeUTF8Text);
    if (err != noErr)
        return err;
    protocol = URLCodeProtocol(url);
    Boolean flag = false;
    if (GetBooleanParam(item.event, keyActionRecursive, flag) == noErr)
        recursive = flag;
    return CheckRequiredParams(item.event);
}

OSStatus TransferActionObject::ReadAutomatorDownloadParameters() {
    OSStatus err = ReadAutomatorURLInputs(*this, typeUTF8Text);
    if (err != noErr)
        return err;
    protocol = URLCodeProtocol(url);
    if (GetFileParam(item.event, keyActionDestination, localFile) != noErr) {
        // A POSIX path as text, "~" for the home folder.
        String2502 text;
        err = GetTextParam(item.event, keyActionDestination, text);
        if (err != noErr)
            return err;
        CFStringRef given = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.Chars()),
                                                    text.length, kCFStringEncodingUTF8, false);
        CFStringRef expanded = given ? ExpandTildeInPath(given) : nullptr;
        SafeCFRelease(given);
        String2502 path;
        if (expanded == nullptr || CFStringToPascalString(expanded, path) != CFStringGetLength(expanded)) {
            SafeCFRelease(expanded);
            return -4960;
        }
        CFRelease(expanded);
        Boolean isFolder = false;
        if (PathToFileSpec(path, localFile, isFolder) != noErr || !FileSpecExists(localFile))
            return fnfErr;
    }
    Boolean flag = false;
    if (GetBooleanParam(item.event, keyActionReplaceExisting, flag) == noErr)
        replaceExisting = flag;
    return CheckRequiredParams(item.event);
}

OSStatus TransferActionObject::ReadAutomatorUploadParameters() {
    OSStatus err = AEGetParamDesc(&item.event, keyDirectObject, typeAEList, &automatorInputs);
    // Every input must name a local item (a file URL, or any reference the
    // program reads as one): the first that does not fails the request.
    long count = 0;
    if (err == noErr)
        err = AECountItems(&automatorInputs, &count);
    for (long i = 1; err == noErr && i <= count; ++i) {
        FileSpec input;
        err = GetNthFileSpec(automatorInputs, i, input);
    }
    if (err != noErr)
        return err;
    String2502 text;
    err = GetTextParam(item.event, keyActionDestination, text);
    if (err != noErr)
        return err;
    if (!CodeInputURL(text))
        return kActionBadURLErr;
    url = text;
    protocol = URLCodeProtocol(url);
    ReadOverwriteModes(item.event, fileMode, folderMode);
    return CheckRequiredParams(item.event);
}

// --- Listing -----------------------------------------------------------------------

void TransferActionObject::AutomatorListURLs() {
    AEDescList output;
    MyAEInitializeDesc(output);
    status = AECreateList(nullptr, 0, false, &output);
    long count = 0;
    if (status == noErr)
        status = AECountItems(&automatorInputs, &count);
    const String2502 ignore = HostPreference(url, "IgnoreInListings");
    for (long i = 1; status == noErr && i <= count; ++i) {
        if (!InputURL(automatorInputs, i, url))
            status = kActionBadURLErr;
        else
            ListOneAutomatorURL(output, ignore);
    }
    if (status == noErr)
        AnswerAutomatorItem(*this, output);
    MyAEDisposeDesc(output);
}

void TransferActionObject::ListPageLinks(AEDescList& output, const FileSpec& page) {
    // Anything but a page has no links.
    if (!SameMIMEType(lastCompletion.contentCharset, String255("text/html")))
        return;
    FileInfoCollection* links = nullptr;
    String255 title;
    status = ExtractHTMLLinks(lastCompletion.contentCharset, page, url, links, title);
    if (status != noErr)
        return;
    FileInfo info;
    for (SInt32 n = 1; n <= links->Count(); ++n) {
        links->GetFileInfo(n, info);
        String2502 linkURL;
        BuildURL(linkURL, info.protocol, info.action, info.host, info.path, info.user, String255(""), 1);
        StripURLCode(linkURL);
        AppendTextToList(output, linkURL);
    }
    links->Destroy();
}

void TransferActionObject::ListOneAutomatorURL(AEDescList& output, const SafeString& ignore) {
    FileSpec listing;
    status = CreateTemporaryFile(listing);
    if (status != noErr)
        return;
    FolderQueue work;
    status = work.Init();
    String2502 first;
    GetURLPath(url, first);
    if (status == noErr)
        status = work.Append(first);
    const ProtocolKind itemProtocol = URLCodeProtocol(url);
    const Boolean deep = recursive && !IsHTTPProtocol(itemProtocol);
    Boolean firstListing = true;
    while (status == noErr && !work.Empty()) {
        MarkProgressFinished();
        String2502 path;
        work.Take(path);
        localFile = listing;
        if (deep && firstListing) {
            String2502 marked;
            if (!JoinPath(path, String15("-R"), false, marked) || !SetItemPath(marked))
                break;
            ListFolder(itemProtocol, listing);
            if (status == -403) {
                // The server has no recursive listing: the folders one by one.
                MarkProgressFinished();
                if (!SetItemPath(path))
                    break;
                ListFolder(itemProtocol, listing);
            }
        } else {
            if (!SetItemPath(path))
                break;
            ListFolder(itemProtocol, listing);
        }
        firstListing = false;
        finishedBytes += UInt64(std::max<SInt64>(0, lastCompletion.bytesDone));
        if (status != noErr)
            break;
        if (IsHTTPProtocol(itemProtocol)) {
            // A web page lists its links, as its window shows them; pages
            // are not walked.
            ListPageLinks(output, listing);
            break;
        }
        // The entries are named below the folder itself, not below "-R".
        if (!SetItemPath(path))
            break;
        localFile = listing;
        FileInfoCollection* entries = nullptr;
        SInt32 unread = 0;
        Boolean wasRecursive = false;
        status = ParseWorkerListing(*this, kLinkKindByName, ignore, entries, unread, &wasRecursive);
        if (status == noErr && PollCancel())
            status = userCanceledErr;
        if (status != noErr) {
            if (entries != nullptr)
                entries->Destroy();
            break;
        }
        FileInfo info;
        for (SInt32 n = 1; n <= entries->Count(); ++n) {
            entries->GetFileInfo(n, info);
            String2502 entryURL;
            BuildURL(entryURL, info.protocol, info.action, info.host, info.path, info.user, String255(""), 1);
            StripURLCode(entryURL);
            AppendTextToList(output, entryURL);
            if (deep && !wasRecursive && info.action == kActionLI) {
                const OSStatus queued = work.Append(info.path);
                if (queued != noErr && queued != kTreeTooDeepErr)
                    KeepFirstError(status, queued);
            }
        }
        entries->Destroy();
    }
    DeleteItem(listing);
    work.Dispose();
}

// --- Downloading -------------------------------------------------------------------

void TransferActionObject::AutomatorDownloadURLs() {
    AEDescList output;
    MyAEInitializeDesc(output);
    status = AECreateList(nullptr, 0, false, &output);
    UInt32 folderID = 0;
    if (status == noErr)
        status = GetFolderDirID(localFile, folderID);
    const FileSpec destination = localFile;
    long count = 0;
    if (status == noErr)
        status = AECountItems(&automatorInputs, &count);
    // A folder input comes down whole: no name is left out.
    for (long i = 1; status == noErr && i <= count; ++i) {
        if (!InputURL(automatorInputs, i, url))
            status = kActionBadURLErr;
        else
            DownloadOneAutomatorURL(output, destination.volume, folderID);
    }
    if (status == noErr)
        AnswerAutomatorItem(*this, output);
    MyAEDisposeDesc(output);
}

void TransferActionObject::DownloadOneAutomatorURL(AEDescList& output, SInt16 volume, UInt32 folderID) {
    ProtocolKind itemProtocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, itemProtocol, action, host, path, user, password)) {
        status = kActionBadURLErr;
        return;
    }
    Boolean isFolder = path.Empty() || PathEndsWithSlash(path);
    // The name the item should have; a placeholder holds it or a free variant.
    String255 wanted = GetURLFileName(url);
    for (SInt32 i = 0; i < wanted.length; ++i)
        if (wanted.Chars()[i] == ':' || wanted.Chars()[i] == '\0' || wanted.Chars()[i] == '/')
            wanted.Chars()[i] = '-';
    if (wanted.Empty() || wanted == "." || wanted == "..")
        wanted = "untitled";
    FileSpec placeholder;
    status = MakeFileSpec(volume, folderID, wanted, placeholder);
    if (status == fnfErr)
        status = noErr;
    if (status == noErr)
        status = CreateUniqueFile(placeholder, 'trsh', 'trsh');
    if (status != noErr)
        return;
    const String2502 keptURL(url);
    if (IsHTTPProtocol(itemProtocol)) {
        localFile = placeholder;
        const ActionKind kept = baseKind;
        baseKind = kActionDN;
        WebFetch(kActionDN);
        baseKind = kept;
    } else {
        for (int attempt = 0; attempt < 2; ++attempt) {
            localFile = placeholder;
            url = keptURL;
            status = noErr;
            if (isFolder) {
                // The placeholder file gives way to the folder of its name.
                DownloadFolder(itemProtocol, String255("^$"));
                if (status == noErr)
                    localFile = placeholder;
            } else {
                PerformItem(itemProtocol, kActionDN);
            }
            if (status == noErr || status == userCanceledErr)
                break;
            // A folder the failed try made, still empty, gives way to the file.
            Boolean wasFolder = false, empty = false;
            if (IsFolder(placeholder, wasFolder) == noErr && wasFolder &&
                IsFolderEmpty(placeholder, empty) == noErr && empty)
                DeleteItem(placeholder);
            isFolder = !isFolder;
        }
    }
    if (status != noErr) {
        // What this input left of its placeholder goes (an empty file or
        // folder); nothing else.
        Boolean wasFolder = false, empty = false;
        LocalItemInfo info;
        if (IsFolder(placeholder, wasFolder) == noErr && wasFolder) {
            if (IsFolderEmpty(placeholder, empty) == noErr && empty)
                DeleteItem(placeholder);
        } else if (GetLocalItemInfo(placeholder, info) == noErr && info.dataSize == 0 &&
                   info.resourceSize == 0) {
            DeleteItem(placeholder);
        }
        return;
    }
    localFile = placeholder;
    // The wanted name when the user asked for it: an item there goes to the trash.
    HFSUniStr255 wantedName;
    StringToHFSUniStr(wanted, wantedName);
    if (replaceExisting && !HFSUniStrsEqual(localFile.name, wantedName)) {
        OSStatus renamed = RenameFileSpec(localFile, wantedName);
        if (renamed == dupFNErr) {
            FileSpec existing = localFile;
            existing.name = wantedName;
            renamed = MoveToTrash(existing);
            if (renamed == noErr)
                renamed = RenameFileSpec(localFile, wantedName);
        }
        status = renamed;
        if (status == noErr)
            localFile.name = wantedName;
    }
    if (status == noErr)
        AppendFileURLToList(output, localFile);
}

// --- Uploading ---------------------------------------------------------------------

void TransferActionObject::AutomatorUploadFiles() {
    AEDescList output;
    MyAEInitializeDesc(output);
    status = AECreateList(nullptr, 0, false, &output);
    long count = 0;
    if (status == noErr)
        status = AECountItems(&automatorInputs, &count);
    const String2502 ignore = HostPreference(url, "IgnoreInTransfers");
    const ProtocolKind itemProtocol = URLCodeProtocol(url);
    if (status == noErr) {
        // A destination folder that is not there is made first.
        const SInt32 kind = GetItemKind(itemProtocol);
        if (status == noErr && kind != 2) {
            MarkProgressFinished();
            MakeFolder(itemProtocol, true);
        }
        if (status != userCanceledErr)
            status = noErr;
    }
    const String2502 folderURL(url);
    String2502 folder;
    GetURLPath(folderURL, folder);
    for (long i = 1; status == noErr && i <= count; ++i) {
        status = GetNthFileSpec(automatorInputs, i, localFile);
        if (status != noErr)
            break;
        const String255 name = HFSUniStrToString(localFile.name);
        String2502 joined;
        url = folderURL;
        if (!JoinEncodedPathComponent(folder, name, joined) || !SetItemPath(joined)) {
            status = kActionBadURLErr;
            break;
        }
        MarkProgressFinished();
        UploadItems(itemProtocol, fileMode, folderMode, ignore);
        if (status != noErr)
            break;
        String2502 plain;
        CopyPlainURL(url, plain);
        AppendTextToList(output, plain);
    }
    if (status == noErr)
        AnswerAutomatorItem(*this, output);
    MyAEDisposeDesc(output);
}
