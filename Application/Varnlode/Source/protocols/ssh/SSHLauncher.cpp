#include "protocols/ssh/SSHLauncher.h"

#include "CarbonCore/Processes.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "core/HandleArray.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/StartupRegistry.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/http/MySHA1.h"
#include "protocols/ssh/SSHStreams.h"
#include "core/MyDigests.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct SSHSessionRecord {
    UInt32 id;
    SInt32 pid;
    Boolean cancelled;
    Boolean passwordGiven;
    Boolean mayAsk;      // the request that launched it allows questions to the user
    SInt32 asking;       // questions put to the user and not yet answered
    double lastAnswered; // steady seconds of the last answer; 0 none
    String255 host;
    String255 user;
    String255 password;
    // The host as ssh names it in its prompts, without the port.
    String255 hostName;
};

// Keeps an error-stream line across reads until its end arrives.
constexpr size_t kErrorLineMax = 2502;

const char kHostChangedWarning[] = "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @";

HandleArray gLauncherSessions = nullptr;
String2502 gControlPath;

SSHSessionRecord* FindSession(UInt32 id, UInt32* index = nullptr) {
    if (!gLauncherSessions || id == 0)
        return nullptr;
    const UInt32 n = HandleArrayCount(gLauncherSessions);
    for (UInt32 i = 1; i <= n; ++i) {
        auto* r = static_cast<SSHSessionRecord*>(HandleArrayItem(gLauncherSessions, i));
        if (r->id == id) {
            if (index)
                *index = i;
            return r;
        }
    }
    return nullptr;
}

// Ids are drawn at random so that a process of the user cannot guess the id
// of a session it did not start; 0 and 2147483647 are never used.
UInt32 DrawSessionID() {
    for (;;) {
        UInt32 v = 0;
        if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v))
            continue;
        const UInt32 id = v % 2147483646u + 1;
        if (!FindSession(id))
            return id;
    }
}

std::string gHomeForTesting;

std::string SharingFolder() {
    const std::string home = SSHHomeFolder();
    return home.empty() ? std::string() : home + "/.ssh/varnlode";
}

// Makes ~/.ssh (0700) and the sharing folder (0700) when missing.
bool MakeSharingFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    const std::string ssh = folder.substr(0, folder.rfind('/'));
    if (mkdir(ssh.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes the folder only when it is empty.
void RemoveSharingFolderIfEmpty() {
    const std::string folder = SharingFolder();
    if (!folder.empty())
        rmdir(folder.c_str());
}

OSStatus AppendText(ArgumentList& list, std::string_view text) {
    SafeStr<2600> s(text);
    return AppendArgument(list, s);
}

// The UTF-8 bytes of a string element; false when it has none.
bool UTF8Of(CFStringRef string, std::string& out) {
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(size_t(size > 0 ? size : 1));
    if (!CFStringGetCString(string, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
        return false;
    out.assign(buffer.data());
    return true;
}

Boolean AppBoolean(const char* key) {
    Boolean value = false;
    if (GetAppPrefBoolean(String255(key), kCFPreferencesCurrentApplication, value) != noErr)
        return false;
    return value;
}

// The parent of a process from /proc; -1 when it cannot be read.
SInt32 ParentOf(SInt32 pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // The command name is in parentheses and may itself hold ")".
    const char* close = std::strrchr(buffer, ')');
    int parent = -1;
    char state = 0;
    if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return -1;
    return parent;
}

// An empty host, or a host or user that ssh would take for an option.
bool IsOptionLike(const SafeString& host, const SafeString& user) {
    return host.Empty() || host.Chars()[0] == '-' || (!user.Empty() && user.Chars()[0] == '-');
}

// ----- Error stream

bool IsLineEnd(UInt8 c) {
    return c == '\n' || c == '\r';
}

} // namespace

struct SSHProcess {
    UInt32 sessionID = 0;
    SInt32 pid = -1;
    int stream = -1;
    int error = -1;
    const OSStatus* status = nullptr;
    // Set by any stream operation or task that fails; read and set without a
    // lock, as a single byte.
    volatile Boolean failed = false;
    // The error-stream scan: the line read so far, whether a CR just ended a
    // line (so that an LF after it ends nothing), and the warning's status.
    String2502 errorLine;
    Boolean afterCR = false;
    Boolean errorStreamEnded = false;
    OSStatus errorStatus = noErr;
};

namespace {

void CheckSSHErrorLine(SSHProcess& p) {
    DebugLogLine(p.errorLine);
    if (p.errorLine.View() == kHostChangedWarning && p.errorStatus == noErr)
        p.errorStatus = kSSHHostKeyChangedErr;
    p.errorLine.length = 0;
}

void ScanErrorBytes(SSHProcess& p, const UInt8* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const UInt8 c = bytes[i];
        if (IsLineEnd(c)) {
            if (c == '\n' && p.afterCR) {
                p.afterCR = false;
                continue;
            }
            p.afterCR = c == '\r';
            CheckSSHErrorLine(p);
            continue;
        }
        p.afterCR = false;
        // A longer line keeps its first characters.
        if (size_t(p.errorLine.length) < kErrorLineMax)
            p.errorLine.Append(char(c));
    }
}

} // namespace

// ----- Session table

UInt32 RegisterSSHSession(const SafeString& host, UInt16 port, const SafeString& user,
                          const SafeString& password) {
    if (!gLauncherSessions && NewHandleArray(gLauncherSessions, sizeof(SSHSessionRecord)) != noErr)
        return 0;
    SSHSessionRecord r{};
    r.id = DrawSessionID();
    r.pid = -1;
    r.host.Assign(host);
    r.hostName.Assign(host);
    if (port != 0)
        AppendPortToHost(r.host, port);
    r.user.Assign(user);
    r.password.Assign(password);
    r.mayAsk = CurrentThreadMayAskUser();
    const OSStatus err = HandleArrayAppend(gLauncherSessions, &r);
    std::memset(r.password.chars, 0, sizeof r.password.chars);
    return err == noErr ? r.id : 0;
}

void SetSSHSessionProcess(UInt32 id, SInt32 pid) {
    if (SSHSessionRecord* r = FindSession(id))
        r->pid = pid;
}

void RemoveSSHSession(UInt32 id) {
    UInt32 index = 0;
    if (SSHSessionRecord* r = FindSession(id, &index)) {
        std::memset(r->password.chars, 0, sizeof r->password.chars);
        r->password.length = 0;
        HandleArrayDelete(gLauncherSessions, index);
    }
}

SInt32 TakeSSHSessionPassword(UInt32 id, SafeString& host, SafeString& user, SafeString& password) {
    SSHSessionRecord* r = FindSession(id);
    if (!r)
        return kSSHPasswordNoSession;
    host.Assign(r->host);
    user.Assign(r->user);
    password.Assign(r->password);
    SInt32 outcome = kSSHPasswordFirst;
    if (r->cancelled)
        outcome = kSSHPasswordCancelled;
    else if (r->passwordGiven)
        outcome = kSSHPasswordAgain;
    r->passwordGiven = true;
    return outcome;
}

Boolean GetSSHSessionLogin(UInt32 id, SafeString& host, SafeString& hostName, SafeString& user) {
    SSHSessionRecord* r = FindSession(id);
    if (!r)
        return false;
    host.Assign(r->host);
    hostName.Assign(r->hostName);
    user.Assign(r->user);
    return true;
}

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void MarkSSHSessionAsking(UInt32 id, Boolean begins) {
    SSHSessionRecord* r = FindSession(id);
    if (!r)
        return;
    if (begins) {
        ++r->asking;
    } else {
        r->asking = std::max<SInt32>(r->asking - 1, 0);
        r->lastAnswered = SteadySeconds();
    }
}

Boolean SSHSessionAskedWithin(UInt32 id, double seconds) {
    const SSHSessionRecord* r = FindSession(id);
    return r != nullptr &&
           (r->asking > 0 || (r->lastAnswered > 0 && SteadySeconds() - r->lastAnswered < seconds));
}

void MarkSSHSessionCancelled(UInt32 id) {
    if (SSHSessionRecord* r = FindSession(id))
        r->cancelled = true;
}

Boolean IsSSHSessionCancelled(UInt32 id) {
    SSHSessionRecord* r = FindSession(id);
    return r && r->cancelled;
}

Boolean IsSSHSessionDescendant(UInt32 id, SInt32 pid) {
    SSHSessionRecord* r = FindSession(id);
    if (!r || r->pid <= 0 || pid <= 0)
        return false;
    // The chain is short (ssh, a jump host's ssh, askpass); the bound only
    // guards against a loop while processes come and go.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == r->pid)
            return true;
        pid = ParentOf(pid);
    }
    return false;
}

// ----- Command line and environment

void GetSSHPath(SafeString& path) {
    String255 value;
    if (GetAppPrefString(String255("SSHPath"), kCFPreferencesCurrentApplication, value) == noErr)
        path.Assign(value);
    else
        path.Assign(std::string_view("/usr/bin/ssh"));
}

OSStatus BuildSSHArguments(const SafeString& command, Boolean isSubsystem, const SafeString& host,
                           UInt16 port, const SafeString& user, ArgumentList& list) {
    if (IsOptionLike(host, user))
        return kSSHBadHostOrUserErr;
    String255 path;
    GetSSHPath(path);
    OSStatus err = NewArgumentList(list);
    if (err == noErr)
        err = PrepareArgumentList(list, path);
    auto add = [&](std::string_view text) {
        if (err == noErr)
            err = AppendText(list, text);
    };
    if (isSubsystem)
        add("-s");
    add("-oFallBackToRsh=no");
    add("-oStrictHostKeyChecking=ask");
    add("-oCheckHostIP=no");
    if (!gControlPath.Empty()) {
        add("-oControlMaster=auto");
        add(std::string("-oControlPath=") + gControlPath.Str());
        // Without it the first session is the master, and ending it would
        // cut every session that shares its connection.
        add("-oControlPersist=60");
    }
    if (port != 0 && port != 22)
        add("-p" + std::to_string(port));
    if (AppBoolean("SSHVerbose"))
        add("-v");
    CFArrayRef extra = nullptr;
    if (err == noErr &&
        CopyAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, extra) == noErr) {
        for (CFIndex i = 0; err == noErr && i < CFArrayGetCount(extra); ++i) {
            CFTypeRef item = CFArrayGetValueAtIndex(extra, i);
            if (!item || CFGetTypeID(item) != CFStringGetTypeID())
                continue;
            std::string text;
            if (!UTF8Of(static_cast<CFStringRef>(item), text))
                err = kArgumentTooLongErr;
            else if (text.size() > size_t(kMaxSSHExtraArgumentBytes))
                err = kArgumentTooLongErr;
            else
                add(text);
        }
        CFRelease(extra);
    }
    if (!user.Empty())
        add("-l" + user.Str());
    add("--");
    add(host.View());
    add(command.View());
    if (err != noErr)
        DisposeArgumentList(list);
    return err;
}

OSStatus BuildSSHEnvironment(UInt32 sessionID, EnvironmentList& list) {
    OSStatus err = NewEnvironmentList(list);
    auto add = [&](const std::string& entry) {
        if (err == noErr)
            err = AppendEnvironmentEntry(list, SafeStr<2600>(entry));
    };
    add("DISPLAY=varnlode");
    add("VARNLODESSHUID=" + std::to_string(sessionID));
    add("VARNLODEPID=" + std::to_string(getpid()));
    if (err == noErr) {
        CFURLRef url = CFBundleCopyAuxiliaryExecutableURL(CFBundleGetMainBundle(), CFSTR("quillpass"));
        char path[1024];
        if (!url || !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path))
            err = kSSHNoAskpassErr;
        else
            add(std::string("SSH_ASKPASS=") + path);
        if (url)
            CFRelease(url);
    }
    auto pass = [&](const char* name) {
        const char* value = std::getenv(name);
        add(std::string(name) + "=" + (value ? value : ""));
    };
    pass("SSH_AUTH_SOCK");
    pass("SSH_AGENT_PID");
    // Without a terminal ssh would use the askpass program anyway; forcing it
    // keeps a terminal the program was started from out of the dialogue.
    add("SSH_ASKPASS_REQUIRE=force");
    // quillpass finds the program's event socket in the rendezvous folder,
    // which lives in the runtime folder, else in the user's cache folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        add(std::string("XDG_RUNTIME_DIR=") + runtime);
    else if (const std::string cache = RendezvousCacheFolder(); !cache.empty())
        add("XDG_CACHE_HOME=" + cache);
    if (err != noErr)
        DisposeEnvironmentList(list);
    return err;
}

// ----- Processes

namespace {

// How much either side of ssh's socket may queue for the other. The kernel
// wakes a waiting writer only once the queue has fallen to a quarter of its
// room: with the default room (about 200 KB) ssh has some 50 KB left by then,
// well under a millisecond of its work, so a send task that is scheduled late
// on a busy machine leaves ssh idle, and the task waits and is woken again
// every few buffers. With a megabyte asked for (the kernel doubles it, and
// caps it at the system's limit) ssh has a millisecond or more of data
// queued when the task is woken. Nothing depends on the size granted.
constexpr int kSSHSocketBuffer = 1024 * 1024;

void WidenSocketBuffer(int descriptor) {
    setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &kSSHSocketBuffer, sizeof kSSHSocketBuffer);
}

} // namespace

OSStatus LaunchSSH(const SafeString& command, Boolean isSubsystem, const SafeString& host, UInt16 port,
                   const SafeString& user, const SafeString& password, const OSStatus& status,
                   SSHProcess*& process) {
    process = nullptr;
    // Refused before an entry exists, so nothing has to be undone.
    if (IsOptionLike(host, user))
        return kSSHBadHostOrUserErr;
    const UInt32 id = RegisterSSHSession(host, port, user, password);
    if (id == 0)
        return memFullErr;
    auto* record = new (std::nothrow) SSHProcess;
    if (!record) {
        RemoveSSHSession(id);
        return memFullErr;
    }
    ArgumentList arguments = nullptr;
    EnvironmentList environment = nullptr;
    OSStatus err = BuildSSHArguments(command, isSubsystem, host, port, user, arguments);
    if (err == noErr)
        err = BuildSSHEnvironment(id, environment);
    SInt32 pid = -1;
    int stream = -1, error = -1;
    if (err == noErr) {
        String255 path;
        GetSSHPath(path);
        err = SpawnProcessWithSocket(pid, stream, error);
        if (err == noErr && pid == 0) {
            // The child: a session of its own, so no controlling terminal.
            // Standard input and output are one socket: what ssh queues for
            // the engine (a download) gets the same room as the other way.
            setsid();
            WidenSocketBuffer(1);
            MyExecve(path, arguments, environment);
            _exit(1);
        }
    }
    DisposeArgumentList(arguments);
    DisposeEnvironmentList(environment);
    if (err == noErr) {
        WidenSocketBuffer(stream);
        SetNonBlocking(stream);
        SetNonBlocking(error);
        if (IsSSHSessionCancelled(id))
            err = userCanceledErr;
    }
    if (err != noErr) {
        if (pid > 0) {
            CloseDescriptor(stream);
            CloseDescriptor(error);
            KillProcessAndWait(pid);
        }
        RemoveSSHSession(id);
        delete record;
        return err;
    }
    SetSSHSessionProcess(id, pid);
    record->sessionID = id;
    record->pid = pid;
    record->stream = stream;
    record->error = error;
    record->status = &status;
    record->failed = false;
    process = record;
    return noErr;
}

void EndSSHProcess(SSHProcess*& process) {
    if (!process)
        return;
    CloseDescriptor(process->stream);
    CloseDescriptor(process->error);
    if (process->pid > 0)
        KillProcessAndWait(process->pid);
    RemoveSSHSession(process->sessionID);
    delete process;
    process = nullptr;
}

Boolean IsSSHLaunchCancelled(const SSHProcess* process) {
    return process && IsSSHSessionCancelled(process->sessionID);
}

Boolean SSHSessionMayAsk(UInt32 id) {
    const SSHSessionRecord* r = FindSession(id);
    return r == nullptr || r->mayAsk;
}

UInt32 SSHSessionID(const SSHProcess* process) {
    return process->sessionID;
}
SInt32 SSHProcessID(const SSHProcess* process) {
    return process->pid;
}
int SSHStreamDescriptor(const SSHProcess* process) {
    return process->stream;
}
int SSHErrorDescriptor(const SSHProcess* process) {
    return process->error;
}
OSStatus SSHSessionStatus(const SSHProcess* process) {
    return *process->status;
}
Boolean SSHProcessFailed(const SSHProcess* process) {
    return process->failed;
}
void MarkSSHProcessFailed(SSHProcess* process) {
    process->failed = true;
}

SSHProcess* NewSSHProcessForTesting(int stream, int error, const OSStatus& status) {
    auto* p = new SSHProcess;
    if (stream >= 0)
        SetNonBlocking(stream);
    if (error >= 0)
        SetNonBlocking(error);
    p->stream = stream;
    p->error = error;
    p->status = &status;
    return p;
}

void DrainSSHErrorOutput(SSHProcess* process) {
    if (!process || process->error < 0 || process->errorStreamEnded)
        return;
    UInt8 buffer[2502];
    for (;;) {
        SInt64 done = 0;
        const OSStatus err = ReadDescriptor(process->error, buffer, sizeof buffer, -1, done, -1, 1);
        if (err == eofErr)
            process->errorStreamEnded = true;
        if (err != noErr || done <= 0)
            return;
        ScanErrorBytes(*process, buffer, size_t(done));
    }
}

Boolean SSHErrorStreamEnded(const SSHProcess* process) {
    return process == nullptr || process->error < 0 || process->errorStreamEnded;
}

OSStatus ReadSSHErrorOutput(SSHProcess* process) {
    if (!process)
        return noErr;
    DrainSSHErrorOutput(process);
    return process->errorStatus;
}

// ----- Known hosts

namespace {

// "|1|salt|hash": whether the hash is HMAC-SHA1 of the name under the salt.
bool HashedNameIs(std::string_view entry, const std::string& name) {
    if (entry.substr(0, 3) != "|1|")
        return false;
    entry.remove_prefix(3);
    const size_t bar = entry.find('|');
    if (bar == std::string_view::npos)
        return false;
    String255 saltText(entry.substr(0, bar)), salt;
    if (bar > 255 || !Base64Decode(saltText, salt) || salt.Empty())
        return false;
    String255 hash;
    if (HMACSHA1Base64(salt, String2502(name), hash) != noErr)
        return false;
    return hash.View() == entry.substr(bar + 1);
}

bool NameMatches(std::string_view name, const std::string& host, const std::string& hostWithPort) {
    if (name == host)
        return true;
    // "[host]:port", any port.
    if (name.size() > host.size() + 3 && name[0] == '[' && name.substr(1, host.size()) == host &&
        name.substr(host.size() + 1, 2) == "]:") {
        std::string_view digits = name.substr(host.size() + 3);
        bool allDigits = !digits.empty();
        for (char c : digits)
            allDigits = allDigits && c >= '0' && c <= '9';
        if (allDigits)
            return true;
    }
    return HashedNameIs(name, host) || (!hostWithPort.empty() && HashedNameIs(name, hostWithPort));
}

bool LineNamesHost(std::string_view line, const std::string& host, const std::string& hostWithPort) {
    const size_t end = line.find_first_of(" \t");
    std::string_view field = line.substr(0, end);
    while (!field.empty()) {
        const size_t comma = field.find(',');
        if (NameMatches(field.substr(0, comma), host, hostWithPort))
            return true;
        if (comma == std::string_view::npos)
            break;
        field.remove_prefix(comma + 1);
    }
    return false;
}

bool ReadWholeFile(int fd, std::string& contents) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        contents.append(buffer, size_t(n));
    }
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Runs the program (no shell, no terminal, nothing on its input) and gives
// its standard output, read until it ends or for at most five seconds (ssh
// -G answers at once; a configuration that runs commands might not).
bool RunForOutput(const std::vector<std::string>& args, std::string& output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (!started) {
        close(out[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool ended = false;
    while (output.size() < (1 << 20)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{out[0], POLLIN, 0};
        const int polled = poll(&ready, 1, int(left.count())); // woken by output, its end or the deadline
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        output.append(buffer, size_t(n));
    }
    close(out[0]);
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The user's known-hosts files as ssh itself names them for the host, with
// the program's extra arguments (a configuration file of the user's may
// name others than ~/.ssh/known_hosts): "ssh -G" prints them with "~"
// already expanded. Without an answer, the default file in the home ssh
// uses.
std::vector<std::string> KnownHostsFiles(const std::string& host, UInt16 port) {
    std::vector<std::string> args;
    String255 ssh;
    GetSSHPath(ssh);
    args.push_back(ssh.Str());
    args.push_back("-G");
    CFArrayRef extra = nullptr;
    if (CopyAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, extra) == noErr) {
        for (CFIndex i = 0; i < CFArrayGetCount(extra); ++i) {
            CFTypeRef item = CFArrayGetValueAtIndex(extra, i);
            std::string text;
            if (item && CFGetTypeID(item) == CFStringGetTypeID() &&
                UTF8Of(static_cast<CFStringRef>(item), text))
                args.push_back(text);
        }
        CFRelease(extra);
    }
    if (port != 0)
        args.push_back("-p" + std::to_string(port));
    args.push_back("--");
    args.push_back(host);

    std::vector<std::string> files;
    std::string output;
    if (RunForOutput(args, output)) {
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            const std::string line = output.substr(start, end - start);
            start = end + 1;
            static const std::string kKey = "userknownhostsfile ";
            if (line.compare(0, kKey.size(), kKey) != 0)
                continue;
            // The paths come unquoted, one blank apart: a word that does not
            // start a new absolute path belongs to a name with a blank.
            size_t at = kKey.size();
            while (at < line.size()) {
                size_t blank = line.find(' ', at);
                if (blank == std::string::npos)
                    blank = line.size();
                const std::string word = line.substr(at, blank - at);
                if (!word.empty() && word[0] == '/')
                    files.push_back(word);
                else if (!files.empty())
                    files.back() += " " + word;
                at = blank + 1;
            }
        }
    }
    if (files.empty() && !SSHHomeFolder().empty())
        files.push_back(SSHHomeFolder() + "/.ssh/known_hosts");
    return files;
}

// Removes the entries naming the host from one known-hosts file.
void RemoveKnownHostEntriesFromFile(const std::string& file, const std::string& name, UInt16 port) {
    // A link is followed, so that the file it names is the one replaced.
    char resolved[PATH_MAX];
    if (!realpath(file.c_str(), resolved))
        return;
    const std::string path = resolved;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string contents;
    struct stat st {};
    const bool read = fstat(fd, &st) == 0 && ReadWholeFile(fd, contents);
    close(fd);
    if (!read)
        return;

    const std::string withPort = port != 0 && port != 22 ? "[" + name + "]:" + std::to_string(port) : "";
    std::string kept;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find_first_of("\r\n", start);
        const size_t stop = end == std::string::npos ? contents.size() : end;
        std::string_view line(contents.data() + start, stop - start);
        if (!LineNamesHost(line, name, withPort)) {
            kept.append(line);
            kept.push_back('\n');
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
        if (contents[end] == '\r' && start < contents.size() && contents[start] == '\n')
            ++start;
    }

    if (kept == contents)
        return; // nothing of the host's: the file stays untouched
    // A new file beside the old one takes its place in one rename, so that
    // ssh never reads a half-written file and a failure changes nothing.
    std::string temporary = path + ".XXXXXX";
    const int out = mkstemp(temporary.data());
    if (out < 0)
        return;
    const bool written = fchmod(out, st.st_mode & 07777) == 0 && WriteAll(out, kept) && fsync(out) == 0;
    if (close(out) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0)
        unlink(temporary.c_str());
}

} // namespace

std::string SSHHomeFolder() {
    if (!gHomeForTesting.empty())
        return gHomeForTesting;
    // ssh takes "~" from the password database, never from $HOME.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

void SetSSHHomeFolderForTesting(const std::string& home) {
    gHomeForTesting = home;
}

void RemoveKnownHostEntries(const SafeString& host, UInt16 port) {
    if (host.Empty())
        return;
    for (const std::string& file : KnownHostsFiles(host.Str(), port))
        RemoveKnownHostEntriesFromFile(file, host.Str(), port);
}

// ----- Start-up

OSStatus SSHLauncherStartup(SInt32& moduleCode) {
    moduleCode = kSSHLauncherModuleCode;
    if (gLauncherSessions)
        DisposeHandleArray(gLauncherSessions);
    OSStatus err = NewHandleArray(gLauncherSessions, sizeof(SSHSessionRecord));
    const OSStatus scripts = InitHelperScripts();
    if (err == noErr)
        err = scripts;
    // An empty folder left from before goes; nothing is made unless asked.
    const std::string folder = SharingFolder();
    if (!folder.empty())
        rmdir(folder.c_str());
    gControlPath.length = 0;
    if (AppBoolean("SSHControlMaster") && MakeSharingFolder(folder))
        gControlPath.Assign(std::string_view("~/.ssh/varnlode/%r@%h:%p"));
    return err;
}

void SSHLauncherShutdown() {
    if (gLauncherSessions) {
        const UInt32 n = HandleArrayCount(gLauncherSessions);
        for (UInt32 i = 1; i <= n; ++i) {
            auto* r = static_cast<SSHSessionRecord*>(HandleArrayItem(gLauncherSessions, i));
            std::memset(r->password.chars, 0, sizeof r->password.chars);
        }
        DisposeHandleArray(gLauncherSessions);
    }
    DisposeHelperScripts();
    RemoveSharingFolderIfEmpty();
}

void RegisterSSHLauncherStartup() {
    RegisterStartupShutdown(SSHLauncherStartup, SSHLauncherShutdown);
}

void GetSSHControlPath(SafeString& path) {
    path.Assign(gControlPath);
}
