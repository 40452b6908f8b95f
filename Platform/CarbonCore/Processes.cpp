/*
 * Answers questions about the user's processes from /proc and from small declaration files in a
 * private folder. PidOf turns a serial number into a pid, and ReadStat tells whether that pid is
 * alive, whose it is and when it started. DeclareProcessIdentity writes "<pid>.identity" with the
 * start time in it, and ReadIdentity accepts the file only while a process with that pid and start
 * time runs, so a leftover is ignored. The folder must pass MakePrivateFolder before a declaration
 * is read or written.
 */
#include "CarbonCore/Processes.h"
#include "CarbonCore/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr UInt32 kPSNHigh = 1;

// Both stay null until SetFrontProcessProcs installs them; the callers test for that before each
// call.
FrontProcessProc gFrontProc = nullptr;
SetFrontProcessProc gSetFrontProc = nullptr;
std::string gIdentityFile; // this process's declaration, removed at exit

// Accepts two forms: {0, kCurrentProcess} for the caller itself and {1, pid} for a process by
// number. It checks form only, so a pid that is not running still passes and callers that need a
// live process ask ReadStat or IsUsersProcess next. {0, kNoProcess} is refused, which is why
// GetNextProcess tests for it first.
bool PidOf(const ProcessSerialNumber* psn, SInt32& pid) {
    if (!psn)
        return false;
    if (psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kCurrentProcess) {
        pid = SInt32(getpid());
        return true;
    }
    // The upper bound keeps the cast to a signed 32-bit pid from turning negative.
    if (psn->highLongOfPSN != kPSNHigh || psn->lowLongOfPSN == 0 || psn->lowLongOfPSN > 0x7FFFFFFF)
        return false;
    pid = SInt32(psn->lowLongOfPSN);
    return true;
}

ProcessSerialNumber PSNOf(SInt32 pid) {
    return {kPSNHigh, UInt32(pid)};
}

// The process's uid, parent and start time from /proc; false when it is gone.
bool ReadStat(SInt32 pid, uid_t& uid, SInt32& parent, unsigned long long& startTime) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", int(pid));
    struct stat st {};
    if (stat(path, &st) != 0)
        return false;
    // The owner of the /proc/<pid> directory serves as the process's uid.
    uid = st.st_uid;
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char buffer[1024];
    // One byte is held back for the terminating zero that the string functions below rely on.
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // The name in parentheses may hold anything, blanks and ')' included.
    const char* rest = std::strrchr(buffer, ')');
    if (!rest)
        return false;
    // Fields from the state on: state, parent, ..., the start time 20th.
    std::vector<std::string> fields;
    // For "7 (a) b) S 1 ..." the last ')' is the one before the state, so fields[0] is "S" and
    // fields[1] is the parent, "1". Splitting ends at 20 fields, or at the newline, where the
    // empty field breaks the loop.
    for (const char* p = rest + 1; *p && fields.size() < 20;) {
        while (*p == ' ')
            ++p;
        const char* q = p;
        while (*q && *q != ' ' && *q != '\n')
            ++q;
        if (q == p)
            break;
        fields.emplace_back(p, size_t(q - p));
        p = q;
    }
    // Z is a zombie and X a dead process: both still have a /proc entry but count as gone here.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return false;
    const int ppid = std::atoi(fields[1].c_str());
    const unsigned long long start = std::strtoull(fields[19].c_str(), nullptr, 10);
    parent = ppid;
    startTime = start;
    return true;
}

bool IsUsersProcess(SInt32 pid) {
    uid_t uid = 0;
    SInt32 parent = 0;
    unsigned long long start = 0;
    return ReadStat(pid, uid, parent, start) && uid == geteuid();
}

OSStatus MakeFolder(const std::string& path) {
    // An existing folder is no error, since another process may have made it a moment earlier.
    // MakePrivateFolder looks at the result afterwards in either case.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno == ENOENT ? OSStatus(dirNFErr) : OSStatus(permErr);
    return noErr;
}

// The folder is looked at before it is made, and `parent` (when given) made
// only with it: it is there nearly every time, and it is asked for after
// every download.
// `st` is the look at the folder that found it private.
OSStatus MakePrivateFolder(const std::string& path, const std::string& parent, struct stat& st) {
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below even when it points to a folder.
    if (lstat(path.c_str(), &st) != 0) {
        if (!parent.empty())
            if (OSStatus err = MakeFolder(parent))
                return err;
        if (OSStatus err = MakeFolder(path))
            return err;
        if (lstat(path.c_str(), &st) != 0)
            return dirNFErr;
    }
    // The process's user is the same for its whole life.
    static const uid_t kUser = geteuid();
    // 077 covers all the permission bits of group and others: mode 0700 passes, while 0755 leaves
    // 055 and gives permErr.
    if (!S_ISDIR(st.st_mode) || st.st_uid != kUser || (st.st_mode & 077) != 0)
        return permErr;
    return noErr;
}

std::string IdentityPath(const std::string& folder, SInt32 pid) {
    return folder + "/" + std::to_string(pid) + ".identity";
}

// Removes the declarations of processes that ended without removing theirs.
void SweepStaleIdentities(const std::string& folder) {
    // Only names that are a number followed by exactly ".identity" are considered. The
    // "<pid>.identity.new" file that DeclareProcessIdentity is still writing does not match and is
    // left alone.
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || std::strcmp(end, ".identity") != 0)
            continue;
        ProcessIdentity identity;
        if (!GetProcessIdentity(SInt32(pid), identity))
            unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

// Registered with atexit, so it takes no argument and finds the path in gIdentityFile.
void RemoveIdentityFile() {
    if (!gIdentityFile.empty())
        unlink(gIdentityFile.c_str());
}

} // namespace

void WithdrawProcessIdentity() {
    RemoveIdentityFile();
    // With the path cleared, the exit handler has nothing left to remove.
    gIdentityFile.clear();
}

std::string RendezvousCacheFolder() {
    // A relative or empty value is passed over and the next source tried. An empty result means
    // that none of the three gave an absolute path.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return cache;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.cache";
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return std::string(pw->pw_dir) + "/.cache";
    return {};
}

namespace {

// The rendezvous folder and the look at it that found it private.
OSStatus RendezvousFolder(std::string& path, struct stat& st) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        path = std::string(runtime) + "/varnlode";
        // No parent is passed, so a missing runtime folder is not created: making the subfolder
        // then fails with dirNFErr.
        return MakePrivateFolder(path, std::string(), st);
    }
    // Without a runtime folder, a folder in the user's own cache folder: a
    // shared place such as /tmp would let another user make the folder
    // first.
    const std::string cache = RendezvousCacheFolder();
    if (cache.empty())
        return dirNFErr;
    path = cache + "/varnlode-events";
    return MakePrivateFolder(path, cache, st);
}

} // namespace

OSStatus GetRendezvousFolder(std::string& path) {
    struct stat st {};
    return RendezvousFolder(path, st);
}

OSErr GetCurrentProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    *psn = PSNOf(SInt32(getpid()));
    return noErr;
}

OSErr GetNextProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    SInt32 after = 0;
    // {0, kNoProcess} leaves `after` at 0, so the walk starts with the lowest pid. Any other
    // number must be one PidOf accepts.
    if (!(psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kNoProcess) && !PidOf(psn, after))
        return paramErr;
    DIR* dir = opendir("/proc");
    if (!dir)
        return procNotFound;
    std::vector<SInt32> later;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" or "stat" leave unread characters at `end` and are skipped. The
        // process in `psn` need not be running any more, because the walk goes on from its number.
        if (*end == '\0' && pid > after && pid <= 0x7FFFFFFF)
            later.push_back(SInt32(pid));
    }
    closedir(dir);
    // The first of the user's in pid order; the others' are passed over.
    std::sort(later.begin(), later.end());
    SInt32 next = 0;
    // Ownership is looked up only until the first match, which spares reading /proc for the pids
    // after it.
    for (SInt32 pid : later) {
        if (IsUsersProcess(pid)) {
            next = pid;
            break;
        }
    }
    if (next == 0) {
        *psn = {0, kNoProcess};
        return procNotFound;
    }
    *psn = PSNOf(next);
    return noErr;
}

Boolean GetProcessNameAndPath(SInt32 pid, std::string& name, std::string& path) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", int(pid));
    std::vector<char> buffer(4096);
    // readlink writes no terminating zero; the string is built from the returned length.
    const ssize_t n = readlink(link, buffer.data(), buffer.size() - 1);
    path = n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
    // The kernel adds " (deleted)", 10 characters, when the program file was removed while
    // running: "/usr/bin/foo (deleted)" becomes "/usr/bin/foo", and the name "foo".
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
        path.erase(path.size() - 10);
    if (!path.empty()) {
        name = path.substr(path.rfind('/') + 1);
        return true;
    }
    // Without access to the program file, the kernel's short name.
    std::snprintf(link, sizeof link, "/proc/%d/comm", int(pid));
    FILE* f = std::fopen(link, "r");
    if (!f)
        return false;
    char comm[64] = {};
    const bool ok = std::fgets(comm, sizeof comm, f) != nullptr;
    std::fclose(f);
    name = comm;
    // The kernel ends the name with a newline. On this way out `path` stays empty, even when the
    // result is true.
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return ok;
}

namespace {

// The declaration of a running process of the user in the rendezvous folder
// `folder`.
Boolean ReadIdentity(const std::string& folder, SInt32 pid, ProcessIdentity& identity) {
    identity = ProcessIdentity();
    uid_t uid = 0;
    SInt32 parent = 0;
    unsigned long long start = 0;
    if (!ReadStat(pid, uid, parent, start) || uid != geteuid())
        return false;
    FILE* f = std::fopen(IdentityPath(folder, pid).c_str(), "r");
    if (!f)
        return false;
    unsigned long long declaredStart = 0;
    unsigned type = 0, signature = 0;
    char bundle[256] = {};
    // The layout must match the line DeclareProcessIdentity writes: start time in decimal, type
    // and signature in hexadecimal, then the bundle identifier. The width 255 leaves room for the
    // zero in `bundle`. With an empty identifier the scan returns 3, which is still a full
    // declaration.
    const int got = std::fscanf(f, "%llu %8x %8x %255s", &declaredStart, &type, &signature, bundle);
    std::fclose(f);
    // A declaration of an earlier process that had the same pid is stale.
    if (got < 3 || declaredStart != start)
        return false;
    identity.type = type;
    identity.signature = signature;
    identity.bundleIdentifier = got == 4 ? bundle : "";
    return true;
}

} // namespace

Boolean GetProcessIdentity(SInt32 pid, ProcessIdentity& identity) {
    identity = ProcessIdentity();
    std::string folder;
    // The folder is checked again on each call; DeclaredProcessIdentities checks it once and calls
    // ReadIdentity directly for each pid.
    return GetRendezvousFolder(folder) == noErr && ReadIdentity(folder, pid, identity);
}

namespace {

// The pids of the declaration files ("<pid>.identity") in the folder. The
// listing is the file manager's, kept while the folder is unchanged: the
// desktop is looked for here after every download.
bool ListDeclarations(const std::string& folder, const struct stat& known, std::vector<SInt32>& pids) {
    pids.clear();
    std::vector<std::string> names;
    if (FSListFolderNames(folder, known, names) != noErr)
        return false;
    for (const std::string& name : names) {
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        // The whole rest of the name must be ".identity", which keeps out the temporary ".new"
        // files.
        if (end != name.c_str() && std::strcmp(end, ".identity") == 0 && pid > 0 && pid <= 0x7FFFFFFF)
            pids.push_back(SInt32(pid));
    }
    return true;
}

} // namespace

std::vector<std::pair<SInt32, ProcessIdentity>> DeclaredProcessIdentities() {
    std::vector<std::pair<SInt32, ProcessIdentity>> declared;
    std::string folder;
    struct stat st {};
    std::vector<SInt32> pids;
    // The look that found the folder private is handed on to the listing as its known state. A
    // failure of either step gives an empty list, the same as no declarations.
    if (RendezvousFolder(folder, st) != noErr || !ListDeclarations(folder, st, pids))
        return declared;
    for (const SInt32 pid : pids) {
        // A declaration left by a process that is gone counts for nothing.
        ProcessIdentity identity;
        if (ReadIdentity(folder, pid, identity))
            declared.emplace_back(pid, std::move(identity));
    }
    // Gives the ascending pid order that DeclaredProcesses passes on.
    std::sort(declared.begin(), declared.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return declared;
}

std::vector<SInt32> DeclaredProcesses() {
    std::vector<SInt32> pids;
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        pids.push_back(pid);
    return pids;
}

OSErr GetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info) {
    SInt32 pid = 0;
    if (!info || !PidOf(psn, pid))
        return paramErr;
    uid_t uid = 0;
    SInt32 parent = 0;
    unsigned long long start = 0;
    if (!ReadStat(pid, uid, parent, start) || uid != geteuid())
        return procNotFound;
    std::string name, path;
    // Its result is not needed: `name` stays empty when nothing could be read, and the record then
    // gets a length of 0. An identity that was not declared likewise leaves type 0 and four
    // question marks.
    GetProcessNameAndPath(pid, name, path);
    ProcessIdentity identity;
    GetProcessIdentity(pid, identity);
    if (info->processName) {
        // The length has to fit in one byte. The caller's buffer needs 256 bytes for the longest
        // name, the length byte included.
        const size_t n = name.size() < 255 ? name.size() : 255;
        info->processName[0] = UInt8(n);
        std::memcpy(info->processName + 1, name.data(), n);
    }
    info->processNumber = PSNOf(pid);
    info->processType = identity.type;
    info->processSignature = identity.signature;
    // A parent that has ended or belongs to another user is reported as no process.
    info->processLauncher = IsUsersProcess(parent) ? PSNOf(parent) : ProcessSerialNumber{0, kNoProcess};
    info->processPID = pid;
    return noErr;
}

OSStatus GetProcessPID(const ProcessSerialNumber* psn, SInt32* pid) {
    SInt32 p = 0;
    if (!pid || !PidOf(psn, p))
        return paramErr;
    if (!IsUsersProcess(p))
        return procNotFound;
    *pid = p;
    return noErr;
}

OSStatus GetProcessForPID(SInt32 pid, ProcessSerialNumber* psn) {
    if (!psn || pid <= 0)
        return paramErr;
    if (!IsUsersProcess(pid))
        return procNotFound;
    *psn = PSNOf(pid);
    return noErr;
}

// Compares pids rather than the records, so {0, kCurrentProcess} equals the caller's own {1, pid}.
// Neither process has to be running.
OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result) {
    SInt32 pa = 0, pb = 0;
    if (!result || !PidOf(a, pa) || !PidOf(b, pb))
        return paramErr;
    *result = pa == pb;
    return noErr;
}

OSErr WakeUpProcess(const ProcessSerialNumber* psn) {
    SInt32 pid = 0;
    if (!PidOf(psn, pid))
        return paramErr;
    return IsUsersProcess(pid) ? OSErr(noErr) : OSErr(procNotFound);
}

void SetFrontProcessProcs(FrontProcessProc front, SetFrontProcessProc setFront) {
    gFrontProc = front;
    gSetFrontProc = setFront;
}

OSErr GetFrontProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    return gFrontProc ? gFrontProc(psn) : OSErr(procNotFound);
}

OSErr SetFrontProcess(const ProcessSerialNumber* psn) {
    SInt32 pid = 0;
    if (!PidOf(psn, pid))
        return paramErr;
    // Checked before the installed procedure is asked, so a process that is gone gives
    // procNotFound with or without a window system.
    if (!IsUsersProcess(pid))
        return procNotFound;
    return gSetFrontProc ? gSetFrontProc(psn) : OSErr(unimpErr);
}

OSStatus DeclareProcessIdentity(OSType type, OSType signature, const char* bundleIdentifier) {
    std::string bundle = bundleIdentifier ? bundleIdentifier : "";
    // The reader's %255s stops at a blank and takes at most 255 characters, so an identifier
    // beyond either limit would not be read back whole.
    if (bundle.size() > 255 || bundle.find_first_of(" \t\r\n") != std::string::npos)
        return paramErr;
    uid_t uid = 0;
    SInt32 parent = 0;
    unsigned long long start = 0;
    if (!ReadStat(SInt32(getpid()), uid, parent, start))
        return procNotFound;
    std::string folder;
    OSStatus err = GetRendezvousFolder(folder);
    if (err != noErr)
        return err;
    // Done before the new file is written; a file left by an earlier process with this pid has
    // another start time and goes too.
    SweepStaleIdentities(folder);
    const std::string path = IdentityPath(folder, SInt32(getpid()));
    // The line is written under another name and renamed into place, so a reader sees either the
    // former declaration or the whole new one.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return ioErr;
    char line[512];
    // At most 295 characters: 20 for the start time, 8 for each code, 255 for the identifier, 3
    // blanks and the newline. They fit the buffer, so `n` is the full length.
    const int n = std::snprintf(line, sizeof line, "%llu %08x %08x %s\n", start, unsigned(type),
                                unsigned(signature), bundle.c_str());
    const bool written = write(fd, line, size_t(n)) == n;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return ioErr;
    }
    // A recorded path means the handler is already registered, so declaring again only replaces
    // the file.
    if (gIdentityFile.empty())
        std::atexit(RemoveIdentityFile);
    gIdentityFile = path;
    return noErr;
}
