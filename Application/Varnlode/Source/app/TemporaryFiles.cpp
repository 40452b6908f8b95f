/*
 * Makes the program's temporary files and sees that they are deleted however the run ends. Each
 * file is recorded up to three times: in a list of FileSpecs for a normal shutdown, in a table of
 * plain paths for SIGTERM, and in a journal on the disk that the next start reads after a crash.
 * Start-up must have run for any of this recording to happen. The rest lists and installs bundles
 * in the support folders, and reads and writes pasteboards through a table of procedures set from
 * outside.
 */
#include "app/TemporaryFiles.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFURLFileManager.h"
#include "LaunchServices/LaunchServices.h"
#include "core/HandleArray.h"
#include "core/MyCFBasics.h"
#include "core/MyFileOps.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "core/SupportFolders.h"
#include "toolkit/MyAlerts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Handed back by the start-up to identify this module.
constexpr SInt32 kTemporaryFilesModuleCode = -65;
// Index of the default temporary file name in the string table.
constexpr SInt32 kTemporaryFileNameItem = 3;
// Seconds between two progress reports of a running install.
constexpr CFTimeInterval kInstallStatusInterval = 1.0;
// The folders items are installed into: plug-ins, templates, converters.
constexpr OSType kInstallFolders[] = {'Plug', 'Tmps', 'Cnvt'};

// FileSpecs of the files to delete at shutdown, each once.
HandleArray gTemporaryFiles = nullptr;

// The same files' paths (and their sidecars') for a termination signal (a
// logout ends the program with SIGTERM), which may only unlink: each path
// is made before it is counted, and none is freed while it is counted.
constexpr size_t kMaxTerminationPaths = 8192;
// Entries below gTerminationCount are complete, heap-allocated paths; those at or above it must
// not be read.
char* gTerminationPaths[kMaxTerminationPaths];
std::atomic<size_t> gTerminationCount{0};
// What SIGTERM did before the start-up, put back by the handler itself and by the shutdown.
struct sigaction gPreviousTermination {};
bool gTerminationHandled = false;

// Runs as a signal handler, possibly in the middle of an allocation, so it keeps to an atomic
// load, unlink, sigaction and raise. Building a string or touching the handle array here could
// hang or corrupt the heap.
void RemoveOnTermination(int signal) {
    const size_t count = gTerminationCount.load();
    for (size_t i = 0; i < count; ++i)
        unlink(gTerminationPaths[i]);
    // Then the signal does what it would have done.
    sigaction(signal, &gPreviousTermination, nullptr);
    // SIGTERM is blocked while its handler runs, so the raised signal is delivered on return and
    // meets the restored action, which by default ends the program.
    raise(signal);
}

// When the table is full or memory runs out, the path is left out of this table alone; the
// shutdown list and the journal still cover the file.
void NoteTerminationPath(const std::string& path) {
    const size_t count = gTerminationCount.load();
    if (count >= kMaxTerminationPaths)
        return;
    // The pointer is stored before the count is raised, so a signal arriving between the two does
    // not see a half-made entry.
    gTerminationPaths[count] = strdup(path.c_str());
    if (gTerminationPaths[count] != nullptr)
        gTerminationCount.store(count + 1);
}

void ForgetTerminationPaths() {
    // The count drops to zero before the first path is freed: a signal arriving during the loop
    // then finds nothing to unlink.
    const size_t count = gTerminationCount.exchange(0);
    for (size_t i = 0; i < count; ++i) {
        std::free(gTerminationPaths[i]);
        gTerminationPaths[i] = nullptr;
    }
}

// Each run notes the names of its temporary files in a journal of its own,
// ".vl-run-<pid>" in the temporary folder, so that the files of a run
// killed outright (SIGKILL, a crash) go at the next start, while a run still
// going keeps its own.
constexpr char kRunJournalStem[] = ".vl-run-";
// Journals larger than 4 MiB are not read.
constexpr off_t kMaxRunJournal = 4 * 1024 * 1024;

std::string RunJournalPath(const std::string& folder, pid_t pid) {
    // For process 412 the journal in the folder is ".vl-run-412".
    return folder + "/" + kRunJournalStem + std::to_string(pid);
}

// Appends the bare file name and a line end, as the sweep refuses names with a slash. A failure is
// ignored: the file stays usable and is still deleted at a normal shutdown.
void NoteInRunJournal(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string line = path.substr(slash + 1) + "\n";
    // Opened anew for each name, so no descriptor is held. O_NOFOLLOW refuses a symbolic link in
    // the journal's place, and the mode keeps the journal to the user.
    int fd = open(RunJournalPath(path.substr(0, slash), getpid()).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

// Deletes what the journals of runs that are gone name, then the journals.
void SweepDeadRuns(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    // Names are gathered first and deleted after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> journals;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kRunJournalStem, 0) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + std::strlen(kRunJournalStem), &end, 10);
        // Signal 0 only asks whether the process exists. ESRCH means it is gone, while EPERM means
        // it runs under another user and keeps its files. ".vl-run-12x" fails the end check, and
        // ".vl-run-" gives 0, which must not reach kill because it would address the whole process
        // group.
        if (pid > 0 && *end == '\0' && pid != getpid() && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            journals.push_back(folder + "/" + name);
    }
    closedir(dir);
    for (const std::string& journal : journals) {
        // O_NONBLOCK keeps the open from waiting for ever if the name belongs to a pipe. The type
        // and size are then checked on the open descriptor, so they describe what is read.
        int fd = open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxRunJournal) {
            std::string text(size_t(st.st_size), '\0');
            const ssize_t got = read(fd, text.data(), text.size());
            // Cut to what was really read, and to nothing after a read error.
            text.resize(got > 0 ? size_t(got) : 0);
            // Names only, each in the folder itself: a line never leads
            // anywhere else.
            for (size_t start = 0, end = 0; start < text.size(); start = end + 1) {
                // For "a\nb\n" the names are taken at 0 to 1 and 2 to 3, and start is then 4, the
                // size, which ends the loop. A last line without a line end counts as well.
                end = text.find('\n', start);
                if (end == std::string::npos)
                    end = text.size();
                const std::string name = text.substr(start, end - start);
                // Journal names are skipped too, so that one run's journal cannot delete that of a
                // run still going.
                if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                    name.rfind(kRunJournalStem, 0) == 0)
                    continue;
                const std::string path = folder + "/" + name;
                unlink(path.c_str());
                if (AppleDoubleNameFits(path))
                    unlink(AppleDoubleSidecarPath(path).c_str());
            }
        }
        if (fd >= 0)
            close(fd);
        // The journal goes last, after its names are dealt with, and also when it was too large or
        // no regular file.
        unlink(journal.c_str());
    }
}

// Gives an empty string when the folder cannot be found; callers check for that before building
// paths.
std::string TemporaryFolderPath() {
    SInt16 volume = 0;
    UInt32 folder = 0;
    FSRef ref;
    if (FindTemporaryFolder(volume, folder) != noErr || MakeFolderFSRef(volume, folder, ref) != noErr)
        return {};
    return FSRefPathString(ref);
}

// The caller owns the result. Null stands for an unknown type, and for a value that is no string.
CFStringRef CopyContentType(const FSRef& ref) {
    CFTypeRef value = nullptr;
    if (LSCopyItemAttribute(&ref, kLSRolesAll, kLSItemContentType, &value) != noErr)
        return nullptr;
    if (value && CFGetTypeID(value) != CFStringGetTypeID()) {
        CFRelease(value);
        return nullptr;
    }
    return static_cast<CFStringRef>(value);
}

// Empty until InstallPasteboardProcedures is called, which is why the functions at the end test
// their entry first.
PasteboardProcedures gPasteboard = {};

} // namespace

OSStatus CreateNamedTemporaryFile(FileSpec& spec, SInt32 item) {
    SInt16 volume = 0;
    UInt32 folder = 0;
    OSStatus err = FindTemporaryFolder(volume, folder);
    if (err != noErr)
        return err;
    String255 name(GetTable128String(item));
    err = MakeFileSpec(volume, folder, name, spec);
    // fnfErr is the expected answer for a name not yet taken: the spec is filled in all the same.
    if (err != noErr && err != fnfErr)
        return err;
    // The steps below use spec as it stands after this call, since a taken name may have been
    // exchanged for a free one.
    err = CreateUniqueFile(spec, 0, 0);
    if (err != noErr)
        return err;
    if (!gTemporaryFiles)
        return noErr; // made before start-up or after shutdown: not recorded
    // The list counts from 1. A file already in it has been noted everywhere, so nothing is added
    // twice.
    for (UInt32 i = 1; i <= HandleArrayCount(gTemporaryFiles); ++i)
        if (IsSameFileSpec(*static_cast<const FileSpec*>(HandleArrayItem(gTemporaryFiles, i)), spec))
            return noErr;
    // A file that cannot be recorded would outlive the program: take it back.
    err = HandleArrayAppend(gTemporaryFiles, &spec);
    if (err != noErr) {
        DeleteItem(spec);
        return err;
    }
    FSRef ref;
    if (FileSpecToFSRef(spec, ref) == noErr) {
        const std::string path = FSRefPathString(ref);
        // The journal gets the main name alone, because the sweep works out the sidecar itself.
        // The signal handler cannot build a path, so the sidecar is put in its table ready-made.
        NoteInRunJournal(path);
        NoteTerminationPath(path);
        if (AppleDoubleNameFits(path))
            NoteTerminationPath(AppleDoubleSidecarPath(path));
    }
    return noErr;
}

OSStatus CreateTemporaryFile(FileSpec& spec) {
    return CreateNamedTemporaryFile(spec, kTemporaryFileNameItem);
}

void RegisterTemporaryFilesStartup() {
    // Alerts are registered first, as an install here may need to ask the user.
    RegisterAlertStartup();
    RegisterStartupShutdown(TemporaryFilesStartup, TemporaryFilesShutdown);
}

OSStatus TemporaryFilesStartup(SInt32& moduleCode) {
    moduleCode = kTemporaryFilesModuleCode;
    // A second start-up leaves the list and the signal handler alone.
    if (gTemporaryFiles)
        return noErr;
    // An install the program was killed in the middle of left its hidden
    // copy, or the item it was replacing, in the folder: put that right.
    for (OSType code : kInstallFolders) {
        FileSpec folder;
        FSRef ref;
        // With false, a support folder that does not exist is not made just to be checked.
        if (FindFolderFileSpec(kUserDomain, code, false, folder) == noErr &&
            FileSpecToFSRef(folder, ref) == noErr)
            FSRecoverInterruptedMoves(FSRefPathString(ref));
    }
    // What runs killed outright left in the temporary folder goes now.
    if (const std::string folder = TemporaryFolderPath(); !folder.empty())
        SweepDeadRuns(folder);
    // The flag keeps a repeated call from saving this handler as its own predecessor, which would
    // make the handler raise itself for ever.
    if (!gTerminationHandled) {
        struct sigaction remove {};
        remove.sa_handler = RemoveOnTermination;
        sigemptyset(&remove.sa_mask);
        if (sigaction(SIGTERM, &remove, &gPreviousTermination) == 0)
            gTerminationHandled = true;
    }
    // The list is made last, and its status is that of the whole start-up.
    return NewHandleArray(gTemporaryFiles, sizeof(FileSpec));
}

void TemporaryFilesShutdown() {
    // The old action is restored before the paths are freed, so a SIGTERM from here on no longer
    // reaches the table.
    if (gTerminationHandled) {
        sigaction(SIGTERM, &gPreviousTermination, nullptr);
        gTerminationHandled = false;
    }
    ForgetTerminationPaths();
    if (!gTemporaryFiles)
        return;
    for (UInt32 i = 1; i <= HandleArrayCount(gTemporaryFiles); ++i) {
        FileSpec spec;
        HandleArrayGet(gTemporaryFiles, i, &spec);
        DeleteItem(spec);
    }
    DisposeHandleArray(gTemporaryFiles);
    // Null marks the module as shut down: files made later are not recorded, and a second shutdown
    // stops early.
    gTemporaryFiles = nullptr;
    // The journal is removed after the files. If the program is killed during the loop above, the
    // next start still finds the names.
    if (const std::string folder = TemporaryFolderPath(); !folder.empty())
        unlink(RunJournalPath(folder, getpid()).c_str());
}

// The caller owns the array of URLs. A missing folder gives an empty array; null means that no
// array could be made.
CFArrayRef CopySupportFolderItemsOfType(SInt16 domain, OSType folderCode, CFStringRef contentType) {
    CFMutableArrayRef result = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    if (!result)
        return nullptr;
    SInt16 volume = 0;
    UInt32 folder = 0;
    if (MyFindFolder(domain, folderCode, false, volume, folder) != noErr)
        return result;
    HandleArray entries = nullptr;
    // Plug-ins, templates and converters are bundles, that is folders.
    if (ListFolder(volume, folder, kListOnly, kListOnly, kListNot, kListResolveAliases, entries) != noErr)
        return result;
    for (UInt32 i = 1; i <= HandleArrayCount(entries); ++i) {
        FolderEntry entry;
        HandleArrayGet(entries, i, &entry);
        FSRef ref;
        if (FileSpecToFSRef(entry.spec, ref) != noErr)
            continue;
        CFStringRef type = CopyContentType(ref);
        if (!type)
            continue;
        // Conformance also accepts types derived from the wanted one, not just an exact match.
        if (UTTypeConformsTo(type, contentType)) {
            if (CFURLRef url = CFURLCreateFromFSRef(kCFAllocatorDefault, &ref)) {
                CFArrayAppendValue(result, url);
                // The array holds its own reference, so this one is given up.
                CFRelease(url);
            }
        }
        CFRelease(type);
    }
    DisposeHandleArray(entries);
    return result;
}

// Moves the item; it is gone from its old place afterwards. With replace set, no question is
// asked. The early returns start no move, so completion gets no report from them.
void InstallItemIntoSupportFolder(CFURLRef item, OSType folderCode, Boolean replace,
                                  const SafeString& alertKey, FSFileOperationStatusProcPtr completion) {
    FSRef itemRef, folderRef;
    if (!item || !CFURLGetFSRef(item, &itemRef))
        return;
    FileSpec folder;
    if (FindFolderFileSpec(kUserDomain, folderCode, true, folder) != noErr ||
        FileSpecToFSRef(folder, folderRef) != noErr)
        return;

    Boolean overwrite = replace;
    if (!replace) {
        // The name and type are needed only to find out whether an installed item would be
        // replaced.
        CFStringRef name = CFURLCopyLastPathComponent(item);
        CFStringRef type = CopyContentType(itemRef);
        if (!name || CFStringGetLength(name) == 0 || !type) {
            SafeCFRelease(name);
            SafeCFRelease(type);
            return;
        }
        CFArrayRef installed = CopySupportFolderItemsOfType(kUserDomain, folderCode, type);
        CFRelease(type);
        Boolean taken = false;
        for (CFIndex i = 0; installed && i < CFArrayGetCount(installed) && !taken; ++i) {
            CFStringRef other =
                CFURLCopyLastPathComponent(static_cast<CFURLRef>(CFArrayGetValueAtIndex(installed, i)));
            // Compared with no options, so names differing in case count as different. The loop
            // ends at the first match.
            taken = other && CFStringCompare(other, name, 0) == kCFCompareEqualTo;
            SafeCFRelease(other);
        }
        SafeCFRelease(installed);
        String255 shownName;
        // Copied out for the alert before the name is released.
        CFStringToPascalString(name, shownName);
        CFRelease(name);
        if (taken) {
            // Anything but the first button, a failed alert included, keeps
            // the installed item.
            if (ShowAlert(String255("Alerts"), alertKey, shownName, String255(), String255()) != 1)
                return;
            overwrite = true;
        }
    }

    FSFileOperationRef operation = FSFileOperationCreate(kCFAllocatorDefault);
    if (!operation)
        return;
    // Progress and completion arrive through the current event loop, so the caller must keep it
    // running. Without overwrite, the move fails if an item the search did not count, say one of
    // another type, holds the name.
    if (FSFileOperationScheduleWithRunLoop(operation, GetCurrentEventLoop(), nullptr) == noErr)
        FSMoveObjectAsync(operation, &itemRef, &folderRef, nullptr,
                          overwrite ? kFSFileOperationOverwrite : kFSFileOperationDefaultOptions, completion,
                          kInstallStatusInterval, nullptr);
    // A started move keeps the operation until its last report.
    FSFileOperationRelease(operation);
}

void InstallPasteboardProcedures(const PasteboardProcedures& procedures) {
    gPasteboard = procedures;
}

// Missing procedures and a failing call both count as an empty pasteboard.
ItemCount GetPasteboardItemCount(PasteboardRef pasteboard) {
    ItemCount count = 0;
    if (!gPasteboard.getItemCount || gPasteboard.getItemCount(pasteboard, &count) != noErr)
        return 0;
    return count;
}

Boolean PasteboardHasFlavor(PasteboardRef pasteboard, CFStringRef flavorType) {
    // With no procedures installed the count is 0 and the loop is not entered. A table that
    // supplies getItemCount must therefore supply getItemIdentifier and copyItemFlavors as well.
    ItemCount count = GetPasteboardItemCount(pasteboard);
    for (CFIndex i = 1; i <= CFIndex(count); ++i) {
        PasteboardItemID item = nullptr;
        CFArrayRef flavors = nullptr;
        if (gPasteboard.getItemIdentifier(pasteboard, i, &item) != noErr ||
            gPasteboard.copyItemFlavors(pasteboard, item, &flavors) != noErr || !flavors)
            continue;
        // An item that cannot be read is passed over, and the search stops at the first one
        // holding the flavor. The list is released before either way out.
        Boolean found = false;
        for (CFIndex j = 0; j < CFArrayGetCount(flavors) && !found; ++j)
            found = CFStringCompare(static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, j)), flavorType,
                                    0) == kCFCompareEqualTo;
        CFRelease(flavors);
        if (found)
            return true;
    }
    return false;
}

void PutUTF8TextFlavor(PasteboardRef pasteboard, PasteboardItemID item, const SafeString& text) {
    if (!gPasteboard.putItemFlavor)
        return;
    CFStringRef string = nullptr;
    MyCFStringCreateWithPascalString(text, string);
    if (!string)
        return;
    // The loss byte 0 allows no substitutes: text that cannot be converted gives no data, and then
    // nothing is put on the pasteboard.
    CFDataRef data =
        CFStringCreateExternalRepresentation(kCFAllocatorDefault, string, kCFStringEncodingUTF8, 0);
    CFRelease(string);
    if (!data)
        return;
    gPasteboard.putItemFlavor(pasteboard, item, CFSTR("public.utf8-plain-text"), data,
                              kPasteboardFlavorNoFlags);
    CFRelease(data);
}

CFStringRef PromisedFileURLFlavor() {
    // A constant string; the caller must not release it.
    return CFSTR("com.apple.pasteboard.promised-file-url");
}

CFStringRef PromisedFileContentTypeFlavor() {
    return CFSTR("com.apple.pasteboard.promised-file-content-type");
}
