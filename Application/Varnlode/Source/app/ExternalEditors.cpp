/*
 * Follows remote files while external editors have them open and uploads a copy when its content
 * changes. A download gets an editor, is launched in it and becomes a record in gEdited. Watch
 * notices then mark the record and restart a shared timer, whose firing compares digests and sends
 * a staged copy; the end of that upload releases a save that had to wait. Editors of the event
 * suite are not watched: their modified and closed events do this work. The choice of editor, by
 * preference, by type or from lists, lives here too. Until EditorsStartup has succeeded gEdited is
 * null and no file can be recorded.
 */
#include "app/ExternalEditors.h"
#include "app/ExternalEditorPopup.h"
#include "windows/PreferencesView.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/CarbonEvents.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LaunchServices.h"
#include "app/LaunchFailedAlerts.h"
#include "core/MyAEHelpers.h"
#include "macbinary/Mytypes.h"
#include "core/MyDiagnostics.h"
#include "core/MyDigests.h"
#include "core/MyFileOps.h"
#include "core/MyFileWatcher.h"
#include "core/MyNumerics.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "model/Preferences.h"
#include "model/ProtocolKinds.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyBundleResources.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionRequests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

namespace {

// One remote file open in an editor.
struct EditedFile {
    // Kept so that a repeated download can be brought to the same application without looking it
    // up again.
    FSRef editorApplication;
    // Together with the URL this identifies an edit: a second download for the same pair refreshes
    // the older copy.
    String2502 editorID;
    FileSpec copy;
    // The editor reports saves and closing by events, so the record gets no watches and is not
    // counted as unsent.
    Boolean usesODB = false;
    ProcessSerialNumber editorProcess{0, 0};
    String2502 url;
    // How the copy is followed: its path and its folder's (the edit's own
    // temporary folder), the file the watch was armed on, and the content
    // last sent (or downloaded), so that a notice without a new content
    // uploads nothing and a burst of notices uploads once.
    std::string path, folder;
    // 0 when no regular file was at the path as the watch was armed.
    ino_t watchedInode = 0;
    // Means something only while sentKnown is true; a failed read or a failed upload makes it
    // false.
    std::array<UInt8, 16> sentDigest{};
    bool sentKnown = false;
    // The upload under way (its return id, -1 for none) and whether a newer
    // save waits for it to end: one upload of a file runs at a time and the
    // newest content goes last.
    SInt16 uploadID = -1;
    bool waiting = false;
    bool changed = false; // a notice came since the copy was last looked at
};

// Records are stored by value, so adding or erasing one invalidates references into the list. Null
// before start-up and after shutdown.
std::vector<EditedFile>* gEdited = nullptr;
EventHandlerRef gChangeHandler = nullptr;
// One timer serves all edits: a notice for one file puts off the look at the others as well.
EventLoopTimerRef gSettleTimer = nullptr;
bool gHandlersInstalled = false;

// Saves come in bursts (truncate then write, write then rename): the copy is
// looked at once the notices have been quiet this long.
constexpr EventTimerInterval kSettleDelay = 0.3;

const CFStringRef kDefaultEditorKey = CFSTR("DefaultEditor");
const CFStringRef kEditorMappingsKey = CFSTR("EditorMappings");
const String255 kAlertsTable("Alerts");
constexpr SInt32 kLaunchNameExternalEditor = 3;
// Stands both for a URL that cannot be parsed and for an upload request that could not be sent.
constexpr OSStatus kBadEditURLErr = -900027;

// The caller releases the result, which is null when the bytes are not valid UTF-8.
CFStringRef NewCFString(const SafeString& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.Chars()), text.length,
                                   kCFStringEncodingUTF8, false);
}

String2502 TextOf(CFStringRef s) {
    String2502 text;
    if (s != nullptr)
        CFStringToFileSystemString(s, text);
    return text;
}

// An empty result means that the folder could not be resolved; callers test for that instead of an
// error code.
std::string FolderPath(SInt16 volume, UInt32 dirID) {
    FSRef ref;
    std::vector<UInt8> buffer(PATH_MAX + 1);
    if (MakeFolderFSRef(volume, dirID, ref) != noErr ||
        FSRefMakePath(&ref, buffer.data(), UInt32(buffer.size())) != noErr)
        return {};
    return reinterpret_cast<const char*>(buffer.data());
}

std::string FolderPath(const FileSpec& spec) {
    return FolderPath(spec.volume, spec.parent);
}

CFStringRef NewPathString(const std::string& path) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()),
                                   kCFStringEncodingUTF8, false);
}

// The flags matter when starting only, so callers may pass 0 to stop. A path that is not valid
// UTF-8 is not watched.
void Watch(const std::string& path, UInt32 flags, bool start) {
    CFStringRef cf = NewPathString(path);
    if (cf == nullptr)
        return;
    if (start)
        StartWatchingFile(cf, flags);
    else
        StopWatchingFile(cf);
    CFRelease(cf);
}

// The file's content digest; false when it cannot be read.
bool DigestOf(const std::string& path, std::array<UInt8, 16>& digest) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    MD5Context context;
    if (MD5Begin(context) != noErr) {
        close(fd);
        return false;
    }
    std::vector<char> buffer(65536);
    ssize_t n;
    bool ok = true;
    // A read of 0 ends the file, so an empty file still gets a valid digest. An interrupted read
    // is tried again and any other failure ends the loop.
    while ((n = read(fd, buffer.data(), buffer.size())) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        MD5Add(context, buffer.data(), size_t(n));
    }
    close(fd);
    // Finishes the digest after a failed read too. It then covers part of the file, so callers
    // must go by the result and not by the bytes.
    MD5End(context, digest.data());
    return ok;
}

// 0 stands for no file: the path is missing or names something other than a regular file, such as
// a folder.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
}

// The copy's file is watched for writes and deletion, its folder for entries
// made or replaced in it.
void ArmWatches(EditedFile& file) {
    // A save by rename leaves another file at the same path. Stopping first makes the new watch
    // start on the file that is there now.
    Watch(file.path, NOTE_DELETE | NOTE_WRITE, false);
    // Read before the watch starts. If the file is replaced in between, the stored number is the
    // old one and the next look sees the difference and arms again.
    file.watchedInode = InodeOf(file.path);
    Watch(file.path, NOTE_DELETE | NOTE_WRITE, true);
    Watch(file.folder, NOTE_WRITE, true);
}

void DisarmWatches(const EditedFile& file) {
    Watch(file.path, 0, false);
    Watch(file.folder, 0, false);
}

// The index is written on a match only; the two searches below keep to this as well.
bool FindBySpec(const FileSpec& spec, size_t& index) {
    if (gEdited == nullptr)
        return false;
    for (size_t i = 0; i < gEdited->size(); ++i)
        if (FileSpecsEqual((*gEdited)[i].copy, spec)) {
            index = i;
            return true;
        }
    return false;
}

// Both parts must be equal, so one remote file open in two editors has two records, each with its
// own copy.
bool FindByURLAndEditor(const SafeString& url, const SafeString& editor, size_t& index) {
    if (gEdited == nullptr)
        return false;
    for (size_t i = 0; i < gEdited->size(); ++i)
        if ((*gEdited)[i].url == url && (*gEdited)[i].editorID == editor) {
            index = i;
            return true;
        }
    return false;
}

// -1 marks a record with no upload, so searching for it would find an idle edit.
bool FindByUpload(SInt16 id, size_t& index) {
    if (gEdited == nullptr || id == -1)
        return false;
    for (size_t i = 0; i < gEdited->size(); ++i)
        if ((*gEdited)[i].uploadID == id) {
            index = i;
            return true;
        }
    return false;
}

// Stages the file and sends its upload; the request's return id.
OSStatus StageAndSend(const FileSpec& file, const SafeString& url, SInt16& returnID) {
    // Set first so that the caller gets -1 from each early return.
    returnID = -1;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return kBadEditURLErr;
    SInt16 volume = 0;
    UInt32 dirID = 0;
    // Makes the staging folder when it is missing; EditorsShutdown removes it again once it is
    // empty.
    OSStatus err = MyFindFolder(kUserDomain, 'BBEU', true, volume, dirID);
    if (err != noErr)
        return err;
    FileSpec staged;
    MakeFileSpecWithUniName(volume, dirID, file.name, staged);
    // Creating the file first claims a name in the folder that all edits share, where two files
    // may well be called the same.
    err = CreateUniqueFile(staged, 0, 0);
    if (err != noErr)
        return err;
    // The upload reads this copy, so the editor can go on writing its own file meanwhile.
    err = CopyFile(file, staged);
    if (err != noErr) {
        DeletePartialDownload(staged);
        return err;
    }
    returnID = SendEditedFileUpload(protocol, host, path, user, password, staged);
    // A request that never went leaves nothing staged behind.
    if (returnID == -1) {
        DeletePartialDownload(staged);
        return kBadEditURLErr;
    }
    return noErr;
}

// Declared ahead because the two functions call for each other: SendIfChanged registers this one,
// which may start SendIfChanged again.
void UploadEnded(void*, SInt16 id, OSStatus result, void*, void*);

// Looks at the copy after its notices settled: a replaced file gets its watch
// again, and new content is uploaded unless an upload of the file is under
// way (then it goes when that one ends).
OSStatus SendIfChanged(EditedFile& file) {
    // Cleared before the look, so that a notice arriving later marks the record anew.
    file.changed = false;
    const ino_t inode = InodeOf(file.path);
    if (inode == 0)
        return noErr; // deleted: the folder's watch tells when it is back
    // Editors that save by writing a new file and renaming it change the inode; the old watch
    // would stay with the file that is gone.
    if (inode != file.watchedInode)
        ArmWatches(file);
    std::array<UInt8, 16> digest{};
    if (!DigestOf(file.path, digest))
        return ioErr;
    // If content A was sent and the editor writes B, the first look sends B. A late notice for the
    // same save finds B equal to the stored digest and stops here.
    if (file.sentKnown && digest == file.sentDigest)
        return noErr;
    // The digest is not stored here, so the look that UploadEnded starts still sees this content
    // as new.
    if (file.uploadID != -1) {
        file.waiting = true;
        return noErr;
    }
    SInt16 id = -1;
    OSStatus err = StageAndSend(file.copy, file.url, id);
    if (err != noErr) {
        DebugLogLine(String255("Cannot upload an edited file: ") + Numtostr(err));
        return err;
    }
    // Taken before the file was staged. A save that slipped in between makes the stored digest
    // older than what was sent, which costs a second upload but does not lose the save.
    file.sentDigest = digest;
    file.sentKnown = true;
    file.uploadID = id;
    file.waiting = false;
    // Comes after the id is in the record, since UploadEnded finds the record by that id.
    RegisterCallback(nullptr, id, 0, UploadEnded, nullptr);
    return noErr;
}

// The copy holds content the server was not sent (or that waits to be).
bool HasUnsentContent(const EditedFile& file) {
    // What these editors save is sent by their own events, so it is not counted here.
    if (file.usesODB)
        return false;
    if (file.waiting)
        return true;
    std::array<UInt8, 16> digest{};
    // An unreadable copy counts as nothing to send. A readable one with no known digest, as after
    // a failed upload, counts as unsent.
    return DigestOf(file.path, digest) && !(file.sentKnown && digest == file.sentDigest);
}

void UploadEnded(void*, SInt16 id, OSStatus result, void*, void*) {
    size_t index = 0;
    // The edit may have been forgotten while its upload ran; then there is nothing left to update.
    if (!FindByUpload(id, index))
        return;
    EditedFile& file = (*gEdited)[index];
    // Must be cleared before the look below, which would otherwise take the upload as still
    // running and only set the waiting flag again.
    file.uploadID = -1;
    // The server did not get it: the next look sends the content again.
    if (result != noErr)
        file.sentKnown = false;
    // A save made meanwhile goes now, the newest content as it is.
    if (file.waiting) {
        // The look sets the flag again by itself if it has to. When the upload failed, sentKnown
        // is already false and the content goes even if it is unchanged.
        file.waiting = false;
        SendIfChanged(file);
    }
}

void SettleTimerFired(EventLoopTimerRef, void*) {
    if (gEdited == nullptr)
        return;
    // A look may send a request, which runs nothing of this list in between.
    for (size_t i = 0; i < gEdited->size(); ++i)
        if ((*gEdited)[i].changed)
            SendIfChanged((*gEdited)[i]);
}

// Each notice moves the firing time on: notices at 0, 0.1 and 0.2 seconds lead to one look at 0.5,
// not three.
void NoteChange(EditedFile& file) {
    file.changed = true;
    if (gSettleTimer != nullptr)
        SetEventLoopTimerNextFireTime(gSettleTimer, kSettleDelay);
}

OSStatus EditedFilesEventHandler(EventHandlerCallRef, EventRef event, void*) {
    // Other events are passed on as not handled. A watcher notice is answered with noErr even when
    // it concerns none of the edits.
    if (GetEventClass(event) != kEventClassFileWatcher || GetEventKind(event) != kEventFileWatcherChanged)
        return eventNotHandledErr;
    CFStringRef path = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeCFStringRef, nullptr, sizeof path, nullptr,
                          &path) != noErr ||
        path == nullptr || gEdited == nullptr)
        return noErr;
    // The string belongs to the event and is not released here; its text is compared with the
    // copy's path and with its folder's.
    const std::string changed = TextOf(path).Str();
    for (EditedFile& file : *gEdited)
        if (!file.usesODB && (file.path == changed || file.folder == changed))
            NoteChange(file);
    return noErr;
}

void DeleteCopy(const FileSpec& copy) {
    DeletePartialDownload(copy);
    // The edit's own temporary folder goes with it when nothing else is in it.
    const std::string folder = FolderPath(copy);
    // rmdir refuses a folder that still has entries, so other files beside the copy are not lost.
    if (!folder.empty())
        rmdir(folder.c_str());
}

// Adds the record of a launched edit. False when the copy's folder cannot be resolved, as the edit
// could not be followed without a path.
bool AppendRecord(const FSRef& app, const SafeString& editor, const FileSpec& copy, Boolean usesODB,
                  const SafeString& url) {
    EditedFile file;
    file.editorApplication = app;
    file.editorID = editor;
    file.copy = copy;
    file.usesODB = usesODB;
    file.url = url;
    file.folder = FolderPath(copy);
    if (file.folder.empty())
        return false;
    file.path = file.folder + "/" + HFSUniStrToString(copy.name).Str();
    // What was downloaded is what the server has: only a change uploads.
    file.sentKnown = DigestOf(file.path, file.sentDigest);
    gEdited->push_back(file);
    if (!usesODB)
        ArmWatches(gEdited->back());
    return true;
}

// Takes the application from an existing record, so it needs no lookup and no check of the
// editor's kind.
OSStatus LaunchWithDocument(const FSRef& app, const FileSpec& copy) {
    FSRef document;
    OSStatus err = FileSpecToFSRef(copy, document);
    if (err != noErr)
        return err;
    LSLaunchFSRefSpec spec{&app, 1, &document, nullptr, kLSLaunchDefaults, nullptr};
    return LSOpenFromRefSpec(&spec, nullptr);
}

// The record for the editor-suite launch: sender, display URL, token.
OSStatus NewODBLaunchParameters(const SafeString& url, AERecord& record) {
    // The record is the caller's to dispose of after noErr; on a failure it is disposed of here.
    OSStatus err = AECreateList(nullptr, 0, true, &record);
    if (err != noErr)
        return err;
    String2502 display;
    // The display form leaves the password out. The full URL goes separately as the token, for the
    // upload that a save asks for.
    GetEditDisplayURL(url, display);
    const OSType creator = 'Varn';
    err = AEPutParamPtr(&record, 'FSnd', typeType, &creator, sizeof creator);
    if (err == noErr)
        err = AEPutParamPtr(&record, 'Burl', typeUTF8Text, display.Chars(), display.length);
    if (err == noErr)
        err = AEPutParamPtr(&record, 'FTok', typeUTF8Text, url.Chars(), url.length);
    if (err != noErr)
        MyAEDisposeDesc(record);
    return err;
}

// Replaces the older copy's content with the fresh download's, so that the
// editor that still has it open reopens what the server has now.
OSStatus RefreshOlderCopy(EditedFile& older, const FileSpec& fresh) {
    const std::string freshPath = FolderPath(fresh) + "/" + HFSUniStrToString(fresh.name).Str();
    // This error has a meaning of its own to OpenFileInEditor: the older edit is over and the
    // fresh copy starts a new one.
    if (InodeOf(older.path) == 0)
        return fnfErr;
    // The rename swaps the file in one step, so the editor does not see a half-written one. It
    // works within one file system only.
    if (rename(freshPath.c_str(), older.path.c_str()) != 0)
        return ioErr;
    // The notices that the rename causes find this digest unchanged and upload nothing; the first
    // look also arms the watch on the new inode.
    older.sentKnown = DigestOf(older.path, older.sentDigest);
    return noErr;
}

// Null when nothing is stored or when the value is not a dictionary; otherwise the caller releases
// it.
CFDictionaryRef CopyEditorMappings() {
    CFPropertyListRef value = CFPreferencesCopyAppValue(kEditorMappingsKey, kCFPreferencesCurrentApplication);
    if (value != nullptr && CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        CFRelease(value);
        value = nullptr;
    }
    return static_cast<CFDictionaryRef>(value);
}

// A missing extension is looked up as an empty one. Reading and storing a mapping both come
// through here and so agree on the type.
CFStringRef NewTypeForExtension(CFStringRef extension) {
    return UTTypeCreatePreferredIdentifierForTag(
        kUTTagClassFilenameExtension, extension != nullptr ? extension : CFSTR(""), CFSTR("public.data"));
}

// The application's name as the desktop shows it, else its id.
String255 EditorDisplayName(CFStringRef editor) {
    CFStringRef name = LSCopyApplicationDisplayName(editor);
    String255 text(TextOf(name != nullptr ? name : editor).Str());
    if (name != nullptr)
        CFRelease(name);
    return text;
}

} // namespace

// --- Editor choice ----------------------------------------------------------

CFStringRef CopyEditorForExtension(CFStringRef extension) {
    // Tries three sources in turn: the program's own mapping for the type, the desktop's editor
    // for it, and the editor for plain text. Null when all three have nothing; otherwise the
    // caller releases the id.
    CFStringRef type = NewTypeForExtension(extension);
    CFStringRef editor = nullptr;
    if (CFDictionaryRef mappings = CopyEditorMappings()) {
        CFTypeRef value = type != nullptr ? CFDictionaryGetValue(mappings, type) : nullptr;
        // Copied because the value belongs to the mappings, which are released just below.
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID())
            editor = CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
        CFRelease(mappings);
    }
    if (editor == nullptr && type != nullptr)
        editor = LSCopyDefaultRoleHandlerForContentType(type, kLSRolesEditor);
    if (editor == nullptr) {
        // A type nobody opens still edits as text.
        CFStringRef text = CFSTR("public.plain-text");
        editor = LSCopyDefaultRoleHandlerForContentType(text, kLSRolesEditor);
    }
    if (type != nullptr)
        CFRelease(type);
    return editor;
}

// Goes by the name in the URL, so the editor can be told before anything is downloaded.
CFStringRef CopyEditorForURL(const SafeString& url) {
    CFStringRef extension = CopyFileNameExtension(GetURLDisplayName(url));
    CFStringRef editor = CopyEditorForExtension(extension);
    if (extension != nullptr)
        CFRelease(extension);
    return editor;
}

CFStringRef CopyEditorForFileSpec(const FileSpec& spec) {
    CFStringRef extension = CopyFileNameExtension(HFSUniStrToString(spec.name));
    CFStringRef editor = CopyEditorForExtension(extension);
    if (extension != nullptr)
        CFRelease(extension);
    return editor;
}

// Null means that the file's type decides. A stored value that is not a string is treated the same
// way.
CFStringRef CopyDefaultEditor() {
    CFPropertyListRef value = CFPreferencesCopyAppValue(kDefaultEditorKey, kCFPreferencesCurrentApplication);
    if (value != nullptr && CFGetTypeID(value) != CFStringGetTypeID()) {
        CFRelease(value);
        return nullptr;
    }
    return static_cast<CFStringRef>(value);
}

// A null editor removes the preference, which is how "By File Type" is stored. The change is
// written out at once.
void SetDefaultEditor(CFStringRef editor) {
    CFPreferencesSetAppValue(kDefaultEditorKey, editor, kCFPreferencesCurrentApplication);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

// Stores an editor for one type, either in the program's own mappings or as the desktop's default.
// With an extension the user is asked which; without one there is no question and the program's
// mappings are used.
void SetEditorForExtension(CFStringRef extension, CFStringRef editor) {
    if (editor == nullptr)
        return;
    bool own = true;
    if (extension != nullptr && CFStringGetLength(extension) > 0) {
        String255 dotted(".");
        dotted += TextOf(extension);
        // The answer 2 keeps the choice to this program; any other answer changes the desktop's
        // default.
        own = ShowAlert(kAlertsTable, String255("Edit With Update Finder"), dotted, EditorDisplayName(editor),
                        String255()) == 2;
    }
    CFStringRef type = NewTypeForExtension(extension);
    if (type == nullptr)
        return;
    CFMutableDictionaryRef mappings = nullptr;
    if (CFDictionaryRef stored = CopyEditorMappings()) {
        // What the preferences return cannot be changed in place, so the edit is made in a mutable
        // copy.
        mappings = CFDictionaryCreateMutableCopy(nullptr, 0, stored);
        CFRelease(stored);
    } else {
        mappings = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
    }
    if (mappings != nullptr) {
        // Removed in both cases: a mapping left behind would win over the desktop default set
        // below, since CopyEditorForExtension asks the mappings first.
        CFDictionaryRemoveValue(mappings, type);
        if (own)
            CFDictionarySetValue(mappings, type, editor);
        CFPreferencesSetAppValue(kEditorMappingsKey, mappings, kCFPreferencesCurrentApplication);
        CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
        CFRelease(mappings);
    }
    if (!own)
        LSSetDefaultRoleHandlerForContentType(type, kLSRolesAll, editor);
    CFRelease(type);
}

// Compares ids without regard to case, unlike the exact comparison in the lists of editors.
// Entries that are not strings are passed over.
Boolean IsODBEditor(CFStringRef editor) {
    if (editor == nullptr)
        return false;
    CFArrayRef editors = GetPrefArray(String255("ODBEditorSuiteCompatibleApplications"));
    Boolean found = false;
    for (CFIndex i = 0; editors != nullptr && i < CFArrayGetCount(editors) && !found; ++i) {
        CFTypeRef value = CFArrayGetValueAtIndex(editors, i);
        found = value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() &&
                CFStringCompare(static_cast<CFStringRef>(value), editor, kCFCompareCaseInsensitive) ==
                    kCFCompareEqualTo;
    }
    if (editors != nullptr)
        CFRelease(editors);
    return found;
}

// --- Editor lists -------------------------------------------------------------

namespace {

// The string is borrowed and lasts as long as the record does. Anything that is not a dictionary
// with a string under the key gives null.
CFStringRef RecordValue(CFTypeRef record, CFStringRef key) {
    if (record == nullptr || CFGetTypeID(record) != CFDictionaryGetTypeID())
        return nullptr;
    CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(record), key);
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                         : nullptr;
}

// Numbers within names compare by value, so "Pad 2" comes before "Pad 10". Records without a name
// go first and equal one another, which keeps the order consistent for the sort.
CFComparisonResult CompareEditorsByName(const void* a, const void* b, void*) {
    CFStringRef first = RecordValue(a, CFSTR("name")), second = RecordValue(b, CFSTR("name"));
    if (first == nullptr || second == nullptr)
        return first == second    ? kCFCompareEqualTo
               : first == nullptr ? kCFCompareLessThan
                                  : kCFCompareGreaterThan;
    return CFStringCompare(first, second, kCFCompareLocalized | kCFCompareNumerically);
}

// Keeps the order of first appearance. The comparison is exact, so ids that differ in case are two
// entries.
void AppendUniqueString(CFMutableArrayRef list, CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return;
    if (!CFArrayContainsValue(list, CFRangeMake(0, CFArrayGetCount(list)), value))
        CFArrayAppendValue(list, value);
}

// When the list cannot be read nothing is added and the callers go on with what else they have.
void AppendDefaultEditors(CFMutableArrayRef list) {
    CFArrayRef offered = nullptr;
    if (ReadArrayResource(String255("DefaultEditors.plist"), offered) != noErr)
        return;
    for (CFIndex i = 0; i < CFArrayGetCount(offered); ++i)
        AppendUniqueString(list, CFArrayGetValueAtIndex(offered, i));
    CFRelease(offered);
}

} // namespace

// Null for an editor that is not installed; this is what keeps such editors out of the lists. The
// caller releases the record.
CFDictionaryRef NewEditorRecord(CFStringRef editor) {
    if (editor == nullptr ||
        LSFindApplicationForInfo(kLSUnknownCreator, editor, nullptr, nullptr, nullptr) != noErr)
        return nullptr;
    CFStringRef name = LSCopyApplicationDisplayName(editor);
    CFMutableDictionaryRef record = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    if (record != nullptr) {
        CFDictionarySetValue(record, CFSTR("bundleID"), editor);
        // The id stands in when the desktop has no name for the program, so records made here have
        // a name to sort and show.
        CFDictionarySetValue(record, CFSTR("name"), name != nullptr ? name : editor);
    }
    if (name != nullptr)
        CFRelease(name);
    return record;
}

Boolean EditorListContains(CFArrayRef list, CFStringRef editor) {
    for (CFIndex i = 0; list != nullptr && editor != nullptr && i < CFArrayGetCount(list); ++i) {
        CFStringRef id = RecordValue(CFArrayGetValueAtIndex(list, i), CFSTR("bundleID"));
        if (id != nullptr && CFStringCompare(id, editor, 0) == kCFCompareEqualTo)
            return true;
    }
    return false;
}

// False when nothing was added: no list, an editor already in it, or one that is not installed.
// The list keeps its own reference to the record.
Boolean AddEditorRecord(CFMutableArrayRef list, CFStringRef editor) {
    if (list == nullptr || EditorListContains(list, editor))
        return false;
    CFDictionaryRef record = NewEditorRecord(editor);
    if (record == nullptr)
        return false;
    CFArrayAppendValue(list, record);
    CFRelease(record);
    return true;
}

void SortEditorRecords(CFMutableArrayRef list) {
    if (list != nullptr)
        CFArraySortValues(list, CFRangeMake(0, CFArrayGetCount(list)), CompareEditorsByName, nullptr);
}

// The chosen editor is added to the offered ones, so a program picked through "Other…" shows in
// the pop-up. Whether an id is installed is left to AddEditorRecord.
CFMutableArrayRef CopyKnownEditorIDs() {
    CFMutableArrayRef ids = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (ids == nullptr)
        return nullptr;
    AppendDefaultEditors(ids);
    if (CFStringRef chosen = CopyDefaultEditor()) {
        AppendUniqueString(ids, chosen);
        CFRelease(chosen);
    }
    return ids;
}

// One entry that is a listing or not on a file-system protocol makes the whole selection
// uneditable, as does an empty one. The list counts from 1.
Boolean IsEditableSelection(StringList urls) {
    const UInt32 count = urls != nullptr ? StringListCount(urls) : 0;
    if (count == 0)
        return false;
    for (UInt32 n = 1; n <= count; ++n) {
        String2502 url;
        StringListGet(urls, n, url);
        if (!IsFileSystemProtocol(URLCodeProtocol(url)) || IsListAction(URLCodeAction(url)))
            return false;
    }
    return true;
}

// Collects the union over the selection: an editor that handles one of the files is offered for
// all of them. Ids come once each, the default ones first.
CFArrayRef CopyEditorCandidates(StringList urls) {
    CFMutableArrayRef ids = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (ids == nullptr)
        return nullptr;
    AppendDefaultEditors(ids);
    const UInt32 count = urls != nullptr ? StringListCount(urls) : 0;
    for (UInt32 n = 1; n <= count; ++n) {
        String2502 url;
        StringListGet(urls, n, url);
        CFStringRef extension = CopyFileNameExtension(GetURLDisplayName(url));
        CFStringRef type = NewTypeForExtension(extension);
        CFArrayRef handlers =
            type != nullptr ? LSCopyAllRoleHandlersForContentType(type, kLSRolesEditor) : nullptr;
        for (CFIndex i = 0; handlers != nullptr && i < CFArrayGetCount(handlers); ++i)
            AppendUniqueString(ids, CFArrayGetValueAtIndex(handlers, i));
        // CFRelease must not be given null, and each of the three can be.
        for (CFTypeRef held : {CFTypeRef(extension), CFTypeRef(type), CFTypeRef(handlers)})
            if (held != nullptr)
                CFRelease(held);
    }
    return ids;
}

// The stored default editor wins without a look at the URLs. Otherwise all files must lead to the
// same editor: with one file going to X and the next to Y the result is null.
CFStringRef CopyCommonEditor(StringList urls) {
    if (CFStringRef chosen = CopyDefaultEditor())
        return chosen;
    const UInt32 count = urls != nullptr ? StringListCount(urls) : 0;
    if (count == 0)
        return nullptr;
    String2502 url;
    StringListGet(urls, 1, url);
    CFStringRef common = CopyEditorForURL(url);
    for (UInt32 n = 2; common != nullptr && n <= count; ++n) {
        StringListGet(urls, n, url);
        CFStringRef other = CopyEditorForURL(url);
        const bool same = other != nullptr && CFStringCompare(common, other, 0) == kCFCompareEqualTo;
        if (other != nullptr)
            CFRelease(other);
        // Setting this to null also ends the loop, so the files after the first difference are not
        // looked up.
        if (!same) {
            CFRelease(common);
            common = nullptr;
        }
    }
    return common;
}

WatchRequestProc WatchRequestInFrontWindowHook = nullptr;

// A URL that cannot be parsed is skipped and the rest still open. Local files go by their path
// alone, remote ones with host and login.
void EditSelectionWith(StringList urls, const SafeString& editor) {
    const UInt32 count = urls != nullptr ? StringListCount(urls) : 0;
    for (UInt32 n = 1; n <= count; ++n) {
        String2502 url, path;
        StringListGet(urls, n, url);
        ProtocolKind protocol;
        ActionKind action;
        String255 host, user, password;
        if (!ParseURL(url, protocol, action, host, path, user, password))
            continue;
        const SInt16 id = IsFileProtocol(protocol)
                              ? SendEditWithFileCommand(path, editor)
                              : SendEditRequest(protocol, host, path, user, password, editor);
        if (WatchRequestInFrontWindowHook != nullptr)
            WatchRequestInFrontWindowHook(id);
    }
}

// Works through the URLs one by one, so the question in SetEditorForExtension comes for each URL
// that has an extension.
void SetEditorForSelection(StringList urls, CFStringRef editor) {
    const UInt32 count = urls != nullptr ? StringListCount(urls) : 0;
    for (UInt32 n = 1; n <= count; ++n) {
        String2502 url;
        StringListGet(urls, n, url);
        CFStringRef extension = CopyFileNameExtension(GetURLDisplayName(url));
        SetEditorForExtension(extension != nullptr ? extension : CFSTR(""), editor);
        if (extension != nullptr)
            CFRelease(extension);
    }
}

// --- The editing cycle ------------------------------------------------------

OSStatus OpenDownloadInEditor(const FileSpec& copy, const SafeString& url, const SafeString& editorID) {
    // An editor named by the request goes first, then the stored default, then the one for the
    // copy's type. An empty id or kHandlerDefault counts as none named.
    CFStringRef editor = nullptr;
    if (!editorID.Empty() && !(editorID == std::string_view(kHandlerDefault)))
        editor = NewCFString(editorID);
    else if ((editor = CopyDefaultEditor()) == nullptr)
        editor = CopyEditorForFileSpec(copy);
    // The result that stands when no editor can be found at all.
    OSStatus err = fnfErr;
    if (editor != nullptr) {
        err = OpenFileInEditor(copy, url, TextOf(editor));
        CFRelease(editor);
    }
    if (err != noErr) {
        // The download is nobody's once no editor has it.
        size_t index = 0;
        // A copy that a record still holds belongs to that edit and must stay on disk.
        if (!FindBySpec(copy, index))
            DeleteCopy(copy);
        ShowLaunchFailedAlertForEntry(kLaunchNameExternalEditor, err);
    }
    return err;
}

OSStatus OpenFileInEditor(const FileSpec& copy, const SafeString& url, const SafeString& editor) {
    if (gEdited == nullptr)
        return paramErr;
    size_t index = 0;
    // The same URL in the same editor is one edit, so the download joins it and no second record
    // is made.
    if (FindByURLAndEditor(url, editor, index)) {
        EditedFile& older = (*gEdited)[index];
        // The older copy is what the editor has open; the fresh download
        // (what the server has now) takes its place, never the other way
        // round, and the editor is brought to it again.
        OSStatus err = RefreshOlderCopy(older, copy);
        // Any result other than a missing older copy ends here. After a successful rename the
        // deletion has just the fresh download's empty folder left to remove.
        if (err != fnfErr) {
            DeleteCopy(copy);
            return err == noErr ? LaunchWithDocument(older.editorApplication, older.copy) : err;
        }
        // The older copy has gone: its edit ends, the fresh one starts.
        ForgetEditedFile(older.copy, true);
    }
    CFStringRef editorCF = NewCFString(editor);
    FSRef app;
    OSStatus err = LSFindApplicationForInfo(kLSUnknownCreator, editorCF, nullptr, &app, nullptr);
    // Asked here because the id string is released next, while the answer is needed for the launch
    // and for the record.
    const Boolean odb = err == noErr && IsODBEditor(editorCF);
    if (editorCF != nullptr)
        CFRelease(editorCF);
    if (err != noErr)
        return err;
    FSRef document;
    err = FileSpecToFSRef(copy, document);
    if (err != noErr)
        return err;
    if (odb) {
        AERecord parameters;
        err = NewODBLaunchParameters(url, parameters);
        if (err != noErr)
            return err;
        LSLaunchFSRefSpec spec{&app, 1, &document, &parameters, kLSLaunchDefaults, nullptr};
        err = LSOpenFromRefSpec(&spec, nullptr);
        // The parameters are disposed of whether the launch worked or not.
        MyAEDisposeDesc(parameters);
    } else {
        LSLaunchFSRefSpec spec{&app, 1, &document, nullptr, kLSLaunchDefaults, nullptr};
        err = LSOpenFromRefSpec(&spec, nullptr);
    }
    // The record is made after the launch, so a failed launch leaves none and OpenDownloadInEditor
    // can delete the download.
    if (err == noErr && !AppendRecord(app, editor, copy, odb, url))
        err = memFullErr;
    return err;
}

// The URL is left alone when the copy has no record.
OSStatus GetEditedFileURL(const FileSpec& copy, SafeString& url) {
    size_t index = 0;
    if (!FindBySpec(copy, index))
        return kNotEditedFileErr;
    url = (*gEdited)[index].url;
    return noErr;
}

// Drops the return id, so no record follows this upload and UploadEnded is not called for it. The
// event handlers use this, where the editor itself says when to send.
OSStatus UploadEditedFile(const FileSpec& file, const SafeString& url) {
    SInt16 id = -1;
    return StageAndSend(file, url, id);
}

// Ends an edit without sending anything; a caller that cares about a last save has to send it
// first, as EndEditingFile does. False when the file has no record.
Boolean ForgetEditedFile(const FileSpec& copy, Boolean deleteCopy) {
    size_t index = 0;
    if (!FindBySpec(copy, index))
        return false;
    // Works on a copy, since the record is erased below.
    const EditedFile file = (*gEdited)[index];
    // The watches end before the copy goes, so that deleting it raises no notice for this edit.
    if (!file.usesODB)
        DisarmWatches(file);
    if (deleteCopy)
        DeleteCopy(file.copy);
    // The records behind this one move up, so an index or reference taken before the call is no
    // good after it.
    gEdited->erase(gEdited->begin() + std::ptrdiff_t(index));
    return true;
}

// Ends an edit and sends its last content first if the server does not have it. On noErr the
// record and the copy are gone, though the upload may still be running.
OSStatus EndEditingFile(const FileSpec& copy) {
    size_t index = 0;
    if (!FindBySpec(copy, index))
        return kNotEditedFileErr;
    EditedFile& file = (*gEdited)[index];
    // A save made just before is sent before the copy goes: the staged copy
    // is the upload's own, so the edit's copy can go at once.
    std::array<UInt8, 16> digest{};
    if (DigestOf(file.path, digest) && !(file.sentKnown && digest == file.sentDigest)) {
        SInt16 id = -1;
        // A change that cannot be sent keeps its edit, and so its copy: the
        // user's last save is never deleted unsent.
        const OSStatus err = StageAndSend(file.copy, file.url, id);
        if (err != noErr)
            return err;
    }
    ForgetEditedFile(copy, true);
    return noErr;
}

SInt32 CountEditedFiles() {
    return gEdited != nullptr ? SInt32(gEdited->size()) : 0;
}

// The result is empty when the URL cannot be parsed; otherwise it has neither the password nor the
// URL's code.
void GetEditDisplayURL(const SafeString& url, SafeString& display) {
    display = String255();
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (ParseURL(url, protocol, action, host, path, user, password)) {
        BuildURL(display, protocol, action, host, path, user, password, kURLNoPasswordMode);
        StripURLCode(display);
    }
}

// Counts from 1: with two edits, 1 and 2 are valid, while 0 and 3 give false and leave both
// results untouched.
Boolean GetEditedFile(SInt32 n, FileSpec& copy, SafeString& url) {
    if (gEdited == nullptr || n < 1 || size_t(n) > gEdited->size())
        return false;
    copy = (*gEdited)[size_t(n - 1)].copy;
    url = (*gEdited)[size_t(n - 1)].url;
    return true;
}

// Reads and digests the copies on the spot, so it sees a save whose notice has not arrived yet;
// the time it takes grows with their size.
SInt32 CountUnsentEdits() {
    SInt32 count = 0;
    for (size_t i = 0; gEdited != nullptr && i < gEdited->size(); ++i)
        count += HasUnsentContent((*gEdited)[i]) ? 1 : 0;
    return count;
}

// Goes on after a failure and returns the first error. noErr says that the requests went out, not
// that the uploads have ended.
OSStatus UploadUnsentEdits() {
    OSStatus first = noErr;
    for (size_t i = 0; gEdited != nullptr && i < gEdited->size(); ++i) {
        EditedFile& file = (*gEdited)[i];
        // A waiting save is left to UploadEnded, which sends it when the running upload is over.
        if (!HasUnsentContent(file) || file.waiting)
            continue;
        const OSStatus err = SendIfChanged(file);
        if (first == noErr)
            first = err;
    }
    return first;
}

// --- Editor-suite events ----------------------------------------------------

OSErr HandleODBFileModified(const AppleEvent* event, AppleEvent*, SRefCon) {
    FileSpec file;
    OSStatus err = GetFileParam(*event, keyDirectObject, file);
    if (err != noErr)
        return OSErr(err);
    FileSpec moved;
    if (GetFileParam(*event, 'New?', moved) == noErr) {
        // Saved somewhere else: that file is no longer the remote one's copy.
        ForgetEditedFile(file, true);
        return noErr;
    }
    String2502 url;
    // The event's own token is preferred and the record is asked second, so a file without a
    // record can still be uploaded when the event names its URL.
    if (GetTextParam(*event, 'Tokn', url) != noErr && GetEditedFileURL(file, url) != noErr)
        return OSErr(kNotEditedFileErr);
    return OSErr(UploadEditedFile(file, url));
}

OSErr HandleODBFileClosed(const AppleEvent* event, AppleEvent*, SRefCon) {
    FileSpec file;
    OSStatus err = GetFileParam(*event, keyDirectObject, file);
    if (err != noErr)
        return OSErr(err);
    // Closing a file that has no record is no error. Nothing is uploaded here; saves arrive as
    // modified events.
    ForgetEditedFile(file, true);
    return noErr;
}

namespace {

void EditURLWithEditor(const SafeString& text, const SafeString& editor) {
    // A copy, because turning the text into a URL changes it in place. Text that gives no URL is
    // dropped without an error.
    String2502 url = text;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (URLFromTextDefaultingToFTP(url) && ParseURL(url, protocol, action, host, path, user, password))
        SendEditRequest(protocol, host, path, user, password, editor);
}

} // namespace

OSErr HandleRemoteEditEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    // The sender names itself by its creator code ('FSnd'), but programs
    // here carry none, so no editor is ever found by one: the default editor
    // edits what others send.
    const String255 editor(kHandlerDefault);
    AEDescList list;
    // A direct object that can be read as a list is taken item by item; failing that, it is read
    // as a single text below.
    OSStatus err = AEGetParamDesc(event, keyDirectObject, typeAEList, &list);
    if (err == noErr) {
        err = CheckRequiredParams(*event);
        long count = 0;
        if (err == noErr)
            err = AECountItems(&list, &count);
        for (long n = 1; err == noErr && n <= count; ++n) {
            String2502 text;
            // An item that cannot be read as text is skipped and does not stop the others.
            if (GetNthText(list, n, text) == noErr)
                EditURLWithEditor(text, editor);
        }
        MyAEDisposeDesc(list);
        return OSErr(err);
    }
    String2502 text;
    err = GetTextParam(*event, keyDirectObject, text);
    if (err == noErr)
        EditURLWithEditor(text, editor);
    return OSErr(err);
}

// --- Start-up and shutdown --------------------------------------------------

namespace {

Boolean IsEditedCopy(const FileSpec& file) {
    String2502 url;
    return GetEditedFileURL(file, url) == noErr;
}

OSStatus OpenEditDownload(const FileSpec& copy, const SafeString& url, const SafeString& editor) {
    return OpenDownloadInEditor(copy, url, editor);
}

} // namespace

// Installs the event handlers, the watcher's handler and the timer, and opens the module for use
// last. Any failure leaves the list null and the hooks unset; the shutdown copes with such a
// half-done start.
OSStatus EditorsStartup(SInt32& moduleCode) {
    moduleCode = kEditorsModuleCode;
    gEdited = nullptr;
    OSStatus err = AEInstallEventHandler('R*ch', 'FMod', HandleODBFileModified, nullptr, false);
    // The later handlers are installed even if an earlier one failed, so the flag below covers all
    // three for the shutdown.
    KeepFirstError(err, AEInstallEventHandler('R*ch', 'FCls', HandleODBFileClosed, nullptr, false));
    KeepFirstError(err, AEInstallEventHandler('FTP!', 'Edit', HandleRemoteEditEvent, nullptr, false));
    gHandlersInstalled = true;
    if (err == noErr) {
        const EventTypeSpec changed = {kEventClassFileWatcher, kEventFileWatcherChanged};
        err = InstallApplicationEventHandler(EditedFilesEventHandler, 1, &changed, nullptr, &gChangeHandler);
    }
    // With both times set to forever the timer sleeps until NoteChange gives it a time to fire.
    if (err == noErr)
        err = InstallEventLoopTimer(GetMainEventLoop(), kEventDurationForever, kEventDurationForever,
                                    SettleTimerFired, nullptr, &gSettleTimer);
    if (err == noErr) {
        gEdited = new std::vector<EditedFile>();
        SetEditedFileTest(IsEditedCopy);
        OpenDownloadInEditorHook = OpenEditDownload;
        EditorPopupHooks = {BuildEditorPopupMenu, ProcessEditorPopupChoice};
    }
    return err;
}

// Undoes the start in whatever state it is, as each part is checked before it is removed. The
// hooks go first, so that nothing calls in while the rest is taken down.
void EditorsShutdown() {
    OpenDownloadInEditorHook = nullptr;
    EditorPopupHooks = {nullptr, nullptr};
    SetEditedFileTest(nullptr);
    if (gSettleTimer != nullptr) {
        RemoveEventLoopTimer(gSettleTimer);
        gSettleTimer = nullptr;
    }
    if (gChangeHandler != nullptr) {
        RemoveEventHandler(gChangeHandler);
        gChangeHandler = nullptr;
    }
    if (gHandlersInstalled) {
        AERemoveEventHandler('R*ch', 'FMod', HandleODBFileModified, false);
        AERemoveEventHandler('R*ch', 'FCls', HandleODBFileClosed, false);
        AERemoveEventHandler('FTP!', 'Edit', HandleRemoteEditEvent, false);
        gHandlersInstalled = false;
    }
    // The staging folder goes when empty: a staged copy whose upload failed
    // keeps it.
    SInt16 volume = 0;
    UInt32 dirID = 0;
    // Asks for the folder without making it; there is no sense in creating one just to remove it.
    if (MyFindFolder(kUserDomain, 'BBEU', false, volume, dirID) == noErr) {
        const std::string path = FolderPath(volume, dirID);
        if (!path.empty()) {
            // The Finder leaves this file in folders it has shown, and rmdir would fail because of
            // it.
            unlink((path + "/.DS_Store").c_str());
            rmdir(path.c_str());
        }
    }
    // Edits still open keep their copies: what the editor saved last stays
    // on disk. Their watches end.
    if (gEdited != nullptr) {
        // Edits in event-suite editors were never armed, so there is nothing to stop for them.
        for (const EditedFile& file : *gEdited)
            if (!file.usesODB)
                DisarmWatches(file);
        delete gEdited;
        gEdited = nullptr;
    }
}

// The file watcher is registered ahead of the editors module, which relies on it for watches and
// notices.
void RegisterEditorsStartup() {
    RegisterAlertStartup();
    RegisterActionRequestsStartup();
    RegisterStartupShutdown(StartFileWatcher, StopFileWatcher);
    RegisterStartupShutdown(EditorsStartup, EditorsShutdown);
}
