// What the drivers over ssh share: sshd on 127.0.0.1 in a scratch folder
// (key login for the current user, its own host key), one ssh configuration
// and cipher for the engine and for the OpenSSH program beside it, one
// request through a new engine (so both sides pay for the connection), the
// peer program timed under /usr/bin/time (package "time") for its peak
// memory, and the SHA-256 of a copy.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/ItemReferences.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/ssh/SSHLauncher.h"

#include "BenchShell.h"
#include "TestSupport/TestServers.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace sshbench {

using bench::Clock;
using bench::Quoted;
using bench::Run;
using bench::Seconds;

struct Server {
    std::string folder; // the scratch folder: keys, configurations, home/ for the files
    std::string config; // ssh's configuration, for both sides
    std::string user;
    int port = 0;
    pid_t pid = -1;
};

// Makes the folder under `base` (its name starts with `prefix`), the keys
// and both configurations, runs `setup` in the folder (a shell command that
// makes the files, or empty), and starts sshd with `sshdLines` added to its
// configuration. False, with a message, when any step fails.
inline bool StartServer(Server& server, const std::string& base, const std::string& prefix,
                        const std::string& setup, const std::string& sshdLines = "") {
    server.folder = base + "/" + prefix + "-XXXXXX";
    if (mkdtemp(server.folder.data()) == nullptr)
        return false;
    passwd* me = getpwuid(geteuid());
    if (me == nullptr)
        return false;
    server.user = me->pw_name;
    const std::string& folder = server.folder;
    chmod(folder.c_str(), 0755);
    if (!vltest::MakeSSHDFolder(folder) ||
        (!setup.empty() && !Run("cd " + Quoted(folder) + " && " + setup))) {
        std::fprintf(stderr, "could not set up %s\n", folder.c_str());
        return false;
    }
    server.port = vltest::FreePort();
    std::ofstream(folder + "/known_hosts")
        << "[127.0.0.1]:" << server.port << " " << std::ifstream(folder + "/host_key.pub").rdbuf();
    server.config = folder + "/ssh.conf";
    // One cipher for both sides, the one ssh prefers on this hardware.
    std::ofstream(server.config) << "UserKnownHostsFile " << folder
                                 << "/known_hosts\nGlobalKnownHostsFile /dev/null\n"
                                 << "IdentitiesOnly yes\nIdentityFile " << folder << "/id\n"
                                 << "PreferredAuthentications publickey\nCiphers aes128-gcm@openssh.com\n"
                                    "Compression no\nBatchMode yes\n";
    server.pid = vltest::StartSSHD(folder, vltest::SSHDConfigHead(folder, server.port) + sshdLines,
                                   folder + "/sshd.log");
    if (server.pid <= 0 || !vltest::WaitUntilAccepting(server.port)) {
        std::fprintf(stderr, "sshd did not start (see %s/sshd.log)\n", folder.c_str());
        return false;
    }
    return true;
}

inline void StopServer(Server& server) {
    vltest::StopServer(server.pid);
    Run("rm -rf " + Quoted(server.folder));
}

// The preferences, the launcher and ssh's arguments (-F the configuration),
// as the program sets them up; the session bodies are the caller's.
inline void StartEngineServices(const Server& server) {
    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    SInt32 code = 0;
    ServerFlagsStartup(code);
    UploadPermissionsStartup(code);
    SSHLauncherStartup(code);
    CFStringRef items[] = {CFSTR("-F"),
                           CFStringCreateWithCString(nullptr, server.config.c_str(), kCFStringEncodingUTF8)};
    CFArrayRef array =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
    SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
    CFRelease(array);
    CFRelease(items[1]);
}

inline OSStatus gFinal = 1;
inline Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1)
        gFinal = r->status;
    return true;
}

inline FileSpec Spec(const std::string& path) {
    FileSpec spec;
    Boolean isFolder = false;
    if (FILE* f = std::fopen(path.c_str(), "a"))
        std::fclose(f);
    PathToFileSpec(String2502(path), spec, isFolder);
    return spec;
}

// The processor time of this process and of its children that ended (ssh,
// once its session is over), in seconds.
inline double ProcessorSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// One download or upload of the action URL ("sDN sftp://…") through a new
// engine; its time from queueing to the final report, or a negative value.
// `cpu`, when given, gets the processor time the engine and its ssh took.
inline double EngineRequest(const std::string& url, bool download, const std::string& local,
                            double* cpu = nullptr) {
    SInt32 code = 0;
    if (ProtocolStartup(code) != noErr)
        return -1;
    gFinal = 1;
    const double cpuBefore = ProcessorSeconds();
    const Clock::time_point start = Clock::now();
    const OSStatus queued =
        download ? ProtocolRetrieveFile(String2502(url), kTransferBinary, Spec(local), 1, Completion)
                 : ProtocolStoreFile(String2502(url), kTransferBinary, Spec(local), kOverwriteReplace, 1,
                                     Completion);
    while (queued == noErr && gFinal == 1)
        RunCurrentEventLoop(0.05);
    const double seconds = Seconds(start);
    ProtocolShutdown();
    if (cpu != nullptr)
        *cpu = ProcessorSeconds() - cpuBefore;
    if (gFinal != noErr)
        std::fprintf(stderr, "%s: %d\n", url.c_str(), int(gFinal));
    return gFinal == noErr ? seconds : -1;
}

// The command (an OpenSSH program and its arguments) under /usr/bin/time,
// which reports its peak memory (with its ssh's) into `peakKB` when higher
// and, when `cpu` is given, the processor time they took; its time, or a
// negative value.
inline double TimedPeer(const Server& server, const std::string& command, long& peakKB,
                        double* cpu = nullptr) {
    const std::string report = server.folder + "/peak";
    const Clock::time_point start = Clock::now();
    const bool ok = Run("/usr/bin/time -f '%M %U %S' -o " + Quoted(report) + " " + command + " > /dev/null");
    const double seconds = Seconds(start);
    long kb = 0;
    double user = 0, system = 0;
    std::ifstream(report) >> kb >> user >> system;
    peakKB = std::max(peakKB, kb);
    if (cpu != nullptr)
        *cpu = user + system;
    return ok ? seconds : -1;
}

// The file's SHA-256 in hex, or empty.
inline std::string SHA256(const std::string& path) {
    std::string hash;
    if (FILE* pipe = popen(("sha256sum " + Quoted(path) + " 2>/dev/null").c_str(), "r")) {
        char text[65] = {};
        if (std::fread(text, 1, 64, pipe) == 64)
            hash = text;
        pclose(pipe);
    }
    return hash;
}

// This process's peak resident memory so far, in KB.
inline long PeakKB() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss;
}

} // namespace sshbench
