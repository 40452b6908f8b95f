// varnlode-tool: asks the running Varnlode to fetch a URL. It finds the
// program by the identity the program declares (starting it when none runs:
// the Varnlode next to this tool, else the one on PATH, else the one
// VARNLODE_APPLICATION_PATH names), sends it one 'GURL' event with the URL
// and, for -o, the destination as a file URL, and returns when the program
// answers, that is when the fetch has ended: 0 when it succeeded (the data
// then at the path -o named), 1 with the error otherwise. A URL it prints
// has its password masked. -m bounds the whole run. A fetch the tool gives
// up (its time is out, or it is interrupted) is given up in the program too,
// which keeps nothing of it; the tool says so as it ends. With -b the
// program asks the user nothing for this fetch: a password it does not have
// fails it.
#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/Processes.h"
#include "CoreFoundation/CFURL.h"
#include "model/URLPasswordMask.h"

#include <dirent.h>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr OSType kProgramType = 'APPL';
constexpr OSType kProgramSignature = 'Varn';
constexpr const char* kProgramName = "Varnlode";
constexpr const char* kVersionLine = "Varnlode 10.0.2 Command Line Tool";
constexpr const char* kShortVersion = "10.0.2";
// The longest URL the program takes.
constexpr size_t kMaxURLBytes = 2502;
// How long a program just started may take to declare itself.
constexpr double kLaunchLimitSeconds = 30;

constexpr const char* kOptionsText =
    "Options:\n-b, --background         Launch/keep Varnlode in the background.\n"
    "-d, --debug, --verbose   print debugging info.\n"
    "-f, --foreground         Launch/bring Varnlode to the foreground.\n"
    "-h, --help               Usage help.\n"
    "-m, --max-time <seconds> Maximum time in seconds allowed.\n"
    "-M, --manual             Display the full help text.\n"
    "-o, --output <file>      Write output to <file>.\n"
    "-s, --silent             Do not show error messages.\n"
    "-v, --version            Displays the long version.\n"
    "-V, --short-version      Displays the short version.";

constexpr const char* kManualText = R"(Varnlode Command Line Tool

NAME
       varnlode - asks Varnlode to get a file by URL.

SYNOPSIS
       varnlode [options] [URL]

DESCRIPTION
       varnlode-tool hands a URL to Varnlode, which fetches it as if it had
       been asked from one of its own windows, and waits until the fetch has
       ended. Varnlode is started when it is not running. The tool ends with
       status 0 when the fetch succeeded and with status 1, and a message,
       when it failed or Varnlode could not be reached.

URL
       The syntax of a URL depends on its protocol, as RFC 2396 describes:
       ftp://user@host/path/file, sftp://host/path/file,
       https://host/path/file. A URL is one line of at most 2502 bytes.

OPTIONS
       -b, --background
              Varnlode is started without being brought forward, and the
              request asks for no user interaction: Varnlode asks nothing
              for this fetch, and a fetch that needs a password Varnlode
              does not have (or one the server refuses) fails.

       -d, --debug, --verbose
              Progress messages are printed on standard output.

       -f, --foreground
              Varnlode is started or brought forward.

       -h, --help
              Prints the usage and the options.

       -m, --max-time <seconds>
              The whole run may take at most that many seconds; this keeps
              batch jobs from hanging for hours on slow networks or links
              that go down. When the time is out, Varnlode stops the fetch
              and keeps nothing of it, and the tool ends with status 1,
              saying so. An interrupted tool (Ctrl+C) stops the fetch the
              same way. A value of 0 or less sets no limit.

       -M, --manual
              Prints this text.

       -o, --output <file>
              The fetched data goes to that file instead of a local file
              named like the remote file in the downloads folder; a folder
              receives the file under its remote name. The data is written
              beside the file and replaces it once it has come whole: what
              was at that path (a file, or a symbolic link, which is not
              followed) stays until then, and stays as it was when the
              fetch fails; a file replaced keeps its permissions. A device
              or a named pipe is not replaced: it is opened for writing
              (a pipe waits for its reader) and gets the data once it has
              come whole. A socket is refused. When the tool ends before
              the fetch does (killed, or at the time of -m), Varnlode
              stops the fetch and removes what it wrote. The URL of a
              folder on a file server (its path ends with "/") is fetched
              whole into the folder -o names, which must exist; the
              folder's files arrive in a folder of its name there.

       -s, --silent
              The final failure message is not written.

       -v, --version
              Prints the long version.

       -V, --short-version
              Prints the short version.

ENVIRONMENT
       VARNLODE_APPLICATION_PATH
              The Varnlode program to start when none runs and none is found
              next to this tool or on PATH, for example
              export VARNLODE_APPLICATION_PATH='/opt/varnlode/bin/Varnlode'

EXIT STATUS
       0 the fetch succeeded (or, without a URL, Varnlode runs); 1 a usage
       error, a failed fetch, a fetch given up at the time of -m, or no
       Varnlode to be found or started; each says why on standard error
       (unless -s).
)";

enum Talk { kNormal = 0, kVerbose = 1, kSilent = 2 };
enum Foreground { kUnset = -1, kBackground = 0, kForeground = 1 };

struct Settings {
    Foreground foreground = kUnset;
    Talk talk = kNormal;
    int maxTime = -1;
    const char* output = nullptr;
    bool printed = false;
};

const char* gProgram = "varnlode-tool";
Talk gTalk = kNormal;
// When the run must end (-m); the steady clock's largest time without -m.
std::chrono::steady_clock::time_point gDeadline = std::chrono::steady_clock::time_point::max();
int gMaxTime = -1;
// The signal that interrupted the wait for the program's answer; 0 none.
volatile std::sig_atomic_t gInterrupted = 0;

void NoteInterruption(int signal) {
    gInterrupted = signal;
}

// The wait for the answer ends on an interruption.
Boolean Interrupted(void*, SInt32*, void*) {
    return gInterrupted != 0;
}

bool TimeIsOut() {
    return std::chrono::steady_clock::now() >= gDeadline;
}

// The ticks (1/60 s) left until the deadline, at least one; kNoTimeOut
// without -m.
SInt32 TicksLeft() {
    if (gDeadline == std::chrono::steady_clock::time_point::max())
        return kNoTimeOut;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(gDeadline - std::chrono::steady_clock::now());
    return SInt32(std::max<long long>(1, left.count() * 60 / 1000));
}
// The caller's QT_QPA_PLATFORM, which the program started here gets back.
std::string gPlatform;
bool gPlatformSet = false;

void Say(const char* text) {
    if (gTalk == kVerbose) {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
}

template <class... A> void SayF(const char* format, A... args) {
    if (gTalk == kVerbose) {
        std::printf(format, args...);
        std::fflush(stdout);
    }
}

int UsageError(const char* message) {
    if (message != nullptr)
        std::printf("%s\n", message);
    std::printf("%s\n", kVersionLine);
    std::printf("Usage: %s [options] [URL]\n", gProgram);
    std::printf("Try: '%s --help' for more information\n", gProgram);
    return 1;
}

// The running program's pid, 0 when none declared itself.
SInt32 FindVarnlodeProcess() {
    Say("Find Varnlode Process");
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        if (identity.type == kProgramType && identity.signature == kProgramSignature) {
            Say("Found Varnlode Process!");
            return pid;
        }
    Say("Varnlode Process not found!");
    return 0;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The program to start: next to this tool, on PATH, or as the environment
// names it (the program itself, or an installed tree holding bin/Varnlode).
std::string FindVarnlodeProgram() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, size_t(n));
        beside.resize(beside.rfind('/') + 1);
        beside.append(kProgramName);
        Say("Try to find Varnlode next to this tool");
        if (IsExecutableFile(beside))
            return beside;
    }
    if (const char* path = std::getenv("PATH")) {
        Say("Try to find Varnlode on PATH");
        std::string rest = path;
        for (size_t start = 0; start <= rest.size();) {
            const size_t colon = rest.find(':', start);
            std::string candidate =
                rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (candidate.empty())
                candidate.push_back('.');
            candidate.push_back('/');
            candidate.append(kProgramName);
            if (IsExecutableFile(candidate))
                return candidate;
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    if (const char* given = std::getenv("VARNLODE_APPLICATION_PATH")) {
        SayF("Try to find Varnlode by VARNLODE_APPLICATION_PATH '%s'\n", given);
        if (IsExecutableFile(given))
            return given;
        const std::string inTree = std::string(given) + "/bin/" + kProgramName;
        if (IsExecutableFile(inTree))
            return inTree;
    }
    return {};
}

// Starts the program in a session of its own that nobody waits for, its
// standard streams on /dev/null (else it would hold this tool's output open
// for as long as it runs).
bool StartProgram(const std::string& program) {
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (fork() == 0) {
            setsid();
            if (gPlatformSet)
                setenv("QT_QPA_PLATFORM", gPlatform.c_str(), 1);
            else
                unsetenv("QT_QPA_PLATFORM");
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                if (null > 2)
                    close(null);
            }
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// A path's file URL (a folder's with its trailing "/"); empty when none can
// be made.
std::string FileURL(const std::string& path, bool folder) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), folder);
    if (url == nullptr)
        return {};
    CFStringRef text = CFURLGetString(url);
    std::string bytes(
        size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8)), '\0');
    CFIndex used = 0;
    CFStringGetBytes(text, CFRangeMake(0, CFStringGetLength(text)), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(bytes.data()), CFIndex(bytes.size()), &used);
    bytes.resize(size_t(used));
    CFRelease(url);
    return bytes;
}

// Where -o sends the data. A folder receives the file under its remote
// name, as the program names it. Any other path names the file itself: the
// program writes into a private folder made beside it, and the whole file
// then replaces the file at the path, keeping its mode (a symbolic link
// there is replaced, never followed), so that the path is never left half
// written and the data never ends up under another name. A device or a
// named pipe is never replaced: it is opened for writing as it is, and the
// whole data, staged in a private folder of the temporary folder, is
// written into it.
struct Output {
    std::string path;    // absolute
    std::string staging; // the private folder; empty for a folder
    std::string staged;  // the file the program writes in it
    std::string url;     // the destination sent as 'dest'
    bool keepMode = false;
    mode_t mode = 0;     // the replaced file's permissions
    int special = -1;    // the device or pipe, open for writing; -1 none
};

// Removes the staging folder and what the program left in it (a partial
// file and its sidecar), and lets a device or pipe go.
void RemoveStaging(const Output& output) {
    if (output.special >= 0)
        close(output.special);
    if (output.staging.empty())
        return;
    if (DIR* folder = opendir(output.staging.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlinkat(dirfd(folder), name.c_str(), 0);
        }
        closedir(folder);
    }
    rmdir(output.staging.c_str());
}

// The destination for -o; false (with the reason said) when none can be made.
bool PrepareOutput(const char* given, Output& output, Talk talk) {
    output.path = given;
    SayF("Process path %s\n", given);
    if (output.path[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) != nullptr)
            output.path = std::string(here) + "/" + output.path;
    }
    struct stat st;
    const bool exists = lstat(output.path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        Say("Path to directory");
        output.url = FileURL(output.path, true);
        return !output.url.empty();
    }
    const size_t slash = output.path.rfind('/');
    const std::string name = output.path.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : output.path.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        if (talk != kSilent)
            std::fprintf(stderr, "%s: %s names no file to write\n", gProgram, given);
        return false;
    }
    std::string stagingParent = parent;
    if (!exists) {
        Say("Path to non-existant file - if the parent directory exists it will be alright");
    } else if (S_ISREG(st.st_mode)) {
        Say("Path to existing file: it is replaced once the data is whole");
        output.keepMode = true;
        output.mode = st.st_mode & 07777;
    } else if (S_ISLNK(st.st_mode)) {
        Say("Path to a symbolic link: it is replaced once the data is whole");
    } else if (S_ISSOCK(st.st_mode)) {
        if (talk != kSilent)
            std::fprintf(stderr, "%s: %s is a socket, which no data can be written to\n", gProgram,
                         output.path.c_str());
        return false;
    } else {
        // A device or a pipe is written as it is: never replaced, never
        // created or cut by the opening. A pipe's opening waits for its
        // reader, as any writer's does.
        SayF("Path to a device or a pipe %0X: the data is written into it once whole\n", unsigned(st.st_mode));
        // A reader that goes away is an error to report, not the tool's end.
        std::signal(SIGPIPE, SIG_IGN);
        output.special = open(output.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (output.special >= 0 && (fstat(output.special, &opened) != 0 || S_ISREG(opened.st_mode) ||
                                    S_ISDIR(opened.st_mode))) {
            // Swapped for a file meanwhile: no file is written in place.
            close(output.special);
            output.special = -1;
            errno = EEXIST;
        }
        if (output.special < 0) {
            if (talk != kSilent)
                std::fprintf(stderr, "%s: cannot write to %s: %s\n", gProgram, output.path.c_str(),
                             gInterrupted != 0 ? "interrupted" : std::strerror(errno));
            return false;
        }
        const char* temporary = std::getenv("TMPDIR");
        stagingParent = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    }
    std::string pattern = stagingParent + "/.varnlode-tool-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        if (talk != kSilent)
            std::fprintf(stderr, "%s: cannot write beside %s: %s\n", gProgram,
                         output.special >= 0 ? stagingParent.c_str() : output.path.c_str(),
                         std::strerror(errno));
        RemoveStaging(output);
        return false;
    }
    output.staging = pattern;
    output.staged = output.staging + "/" + name;
    output.url = FileURL(output.staged, false);
    if (output.url.empty()) {
        RemoveStaging(output);
        return false;
    }
    SayF("%s\n", output.url.c_str());
    return true;
}

// Writes the whole staged file into the open device or pipe; false with
// errno set when it could not.
bool CopyIntoSpecial(const Output& output) {
    const int from = open(output.staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return false;
    std::vector<char> buffer(256 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(output.special, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        if (!ok)
            break;
    }
    const int error = errno;
    close(from);
    errno = error;
    return ok;
}

// Whether the URL names a folder of a file server (its path ends with "/"
// or is empty); web servers answer a folder's URL with a page instead.
bool IsRemoteFolderURL(const char* text) {
    CFURLRef url = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                        CFIndex(std::strlen(text)), kCFStringEncodingUTF8, nullptr);
    if (url == nullptr)
        return false;
    bool fileServer = false;
    if (CFStringRef scheme = CFURLCopyScheme(url)) {
        for (CFStringRef name : {CFSTR("ftp"), CFSTR("ftps"), CFSTR("sftp"), CFSTR("webdav"), CFSTR("webdavs"),
                                 CFSTR("s3"), CFSTR("amazons3")})
            fileServer = fileServer || CFStringCompare(scheme, name, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
        CFRelease(scheme);
    }
    bool folder = false;
    if (fileServer) {
        CFStringRef path = CFURLCopyPath(url);
        folder = path == nullptr || CFStringGetLength(path) == 0 || CFURLHasDirectoryPath(url);
        if (path != nullptr)
            CFRelease(path);
    }
    CFRelease(url);
    return folder;
}

// Moves the whole file over the path (or writes it into the device or
// pipe); false (with the reason said) when the data stayed elsewhere.
bool FinishOutput(const Output& output, Talk talk) {
    if (output.staging.empty())
        return true;
    struct stat st;
    const bool whole = lstat(output.staged.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (whole && output.special >= 0) {
        const bool written = CopyIntoSpecial(output);
        const int error = errno;
        RemoveStaging(output);
        if (!written && talk != kSilent)
            std::fprintf(stderr, "%s: the data could not be written to %s: %s\n", gProgram, output.path.c_str(),
                         std::strerror(error));
        return written;
    }
    // The file replaced keeps its permissions.
    if (whole && output.keepMode)
        chmod(output.staged.c_str(), output.mode);
    if (whole && rename(output.staged.c_str(), output.path.c_str()) == 0) {
        RemoveStaging(output);
        return true;
    }
    if (talk != kSilent) {
        if (whole)
            std::fprintf(stderr, "%s: the data is in %s but could not replace %s: %s\n", gProgram,
                         output.staged.c_str(), output.path.c_str(), std::strerror(errno));
        else
            std::fprintf(stderr, "%s: Varnlode wrote no file for %s\n", gProgram, output.path.c_str());
    }
    if (!whole)
        RemoveStaging(output);
    return false;
}

void Dispose(AEDesc& desc) {
    AEDisposeDesc(&desc);
    AEInitializeDesc(&desc);
}

// Sends 'GURL' and waits for the answer: the fetch's result (0 or its
// error), or the send's own error in `sendErr`; `why` receives the
// program's own words for a failure (its error text), when it gave them.
SInt32 SendGetURL(SInt32 pid, const std::string& url, const std::string& destination, bool staged,
                  Foreground foreground, OSErr& sendErr, std::string& why) {
    AEAddressDesc address{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    sendErr = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address);
    if (sendErr == noErr)
        sendErr =
            AECreateAppleEvent('GURL', 'GURL', &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (sendErr == noErr)
        sendErr = AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, url.data(), Size(url.size()));
    if (sendErr == noErr && !destination.empty())
        sendErr = AEPutParamPtr(&event, 'dest', typeFileURL, destination.data(), Size(destination.size()));
    // The folder of the destination is this request's own: the program
    // removes it with what it wrote when this tool goes away unanswered.
    const Boolean ownFolder = true;
    if (sendErr == noErr && staged)
        sendErr = AEPutParamPtr(&event, 'Ownf', typeBoolean, &ownFolder, sizeof ownFolder);
    AESendMode mode = kAEWaitReply;
    if (foreground == kBackground)
        mode |= kAENeverInteract;
    if (sendErr == noErr)
        sendErr = AESend(&event, &reply, mode, kAENormalPriority, TicksLeft(), Interrupted, nullptr);
    // A reply that carries the handler's error is the program's answer, not
    // a failure to reach it.
    SInt32 answered = noErr;
    if (sendErr != noErr &&
        AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &answered, sizeof answered, nullptr) ==
            noErr &&
        answered == sendErr)
        sendErr = noErr;
    SInt32 result = sendErr;
    if (sendErr == noErr &&
        AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, &result, sizeof result, nullptr) !=
            noErr &&
        AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &result, sizeof result, nullptr) != noErr)
        result = 0;
    Size size = 0;
    if (result != noErr && sendErr == noErr &&
        AEGetParamPtr(&reply, keyErrorString, typeUTF8Text, nullptr, nullptr, 0, &size) == noErr &&
        size > 0) {
        why.resize(size_t(std::min<Size>(size, 4096)));
        if (AEGetParamPtr(&reply, keyErrorString, typeUTF8Text, nullptr, why.data(), Size(why.size()),
                          &size) != noErr)
            why.clear();
    }
    Dispose(address);
    Dispose(event);
    Dispose(reply);
    return result;
}

// Why a request failed, as a sentence: the program's own words, else the
// number (the program answers every failure with words; only a failure
// to reach it has none).
std::string FailureText(SInt32 error, const std::string& why) {
    if (!why.empty())
        return why;
    if (error == errAETimeout)
        return "Varnlode did not answer in time (error " + std::to_string(error) + ").";
    return "Varnlode did not say why (error " + std::to_string(error) + ").";
}

// The program gives up the fetch this tool asked for and keeps nothing of
// it; false when it could not be told (it waits at most 30 seconds).
bool AbandonFetch(SInt32 pid) {
    AEAddressDesc address{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    OSErr err = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address);
    if (err == noErr)
        err = AECreateAppleEvent('GURL', 'Abnd', &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (err == noErr)
        err = AESend(&event, &reply, kAEWaitReply | kAENeverInteract, kAENormalPriority, 30 * 60, nullptr,
                     nullptr);
    Dispose(address);
    Dispose(event);
    Dispose(reply);
    return err == noErr;
}

// The fetch was given up here (time out or interrupted): the program gives
// it up too, and the tool says why it ends.
int GaveUp(SInt32 pid, const char* url, const Output& staging, Talk talk) {
    const bool abandoned = AbandonFetch(pid);
    RemoveStaging(staging);
    if (talk != kSilent) {
        std::string why = gInterrupted != 0
                              ? "interrupted"
                              : "gave up after the " + std::to_string(gMaxTime) + " seconds of -m";
        std::fprintf(stderr, "%s: %s: %s; %s\n", gProgram, MaskURLPassword(url).c_str(), why.c_str(),
                     abandoned ? "Varnlode stopped the fetch and kept nothing of it"
                               : "Varnlode could not be told to stop the fetch");
    }
    if (gInterrupted != 0) {
        // Ended as the signal ends a program, for the shell that sent it.
        std::signal(gInterrupted, SIG_DFL);
        std::raise(gInterrupted);
    }
    return 1;
}

int Failed(Talk talk) {
    Say("Could not find or launch Varnlode.  Failed.");
    if (talk != kSilent)
        std::fprintf(stderr, "Could not find or launch Varnlode.  Failed.  Try -d or -h for more info.\n");
    return 1;
}

int VarnlodeRequest(const char* url, const char* output, Foreground foreground, Talk talk) {
    Say("Execute Varnlode Request");
    SInt32 pid = FindVarnlodeProcess();
    if (pid != 0) {
        Say("Found Varnlode process already running");
    } else {
        Say("Cant find Varnlode process, try to launch Varnlode");
        const std::string program = FindVarnlodeProgram();
        if (program.empty())
            return Failed(talk);
        SayF("Found Varnlode application, launching...\n%s\n", program.c_str());
        if (!StartProgram(program))
            return Failed(talk);
        // It declares itself once it takes events: until then it is looked
        // for again, up to the launch limit (or -m, whichever ends first).
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(kLaunchLimitSeconds);
        const Talk spoken = gTalk;
        gTalk = kNormal;
        while ((pid = FindVarnlodeProcess()) == 0 && std::chrono::steady_clock::now() < deadline &&
               !TimeIsOut() && gInterrupted == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gTalk = spoken;
        if (pid == 0 && gInterrupted != 0) {
            std::signal(gInterrupted, SIG_DFL);
            std::raise(gInterrupted);
        }
        if (pid == 0 && TimeIsOut()) {
            if (talk != kSilent)
                std::fprintf(stderr, "%s: gave up after the %d seconds of -m waiting for Varnlode to start\n",
                             gProgram, gMaxTime);
            return 1;
        }
        if (pid == 0)
            return Failed(talk);
        Say("Found Varnlode Process!");
    }
    if (url == nullptr) {
        // Brought forward: the program reopens, as a click on its launcher
        // would have it. It has taken the event once its receipt is here.
        if (foreground != kBackground) {
            AEAddressDesc address{typeNull, nullptr};
            AppleEvent event{typeNull, nullptr};
            if (AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address) == noErr &&
                AECreateAppleEvent(kCoreEventClass, 'rapp', &address, kAutoGenerateReturnID,
                                   kAnyTransactionID, &event) == noErr)
                AESend(&event, nullptr, kAENoReply | kAEWantReceipt, kAENormalPriority, kAEDefaultTimeout,
                       nullptr, nullptr);
            Dispose(address);
            Dispose(event);
        }
        return 0;
    }
    Say("Send AppleEvent GURL Request");
    // A remote folder is fetched whole into a folder; a file -o names cannot
    // hold it.
    struct stat outputInfo;
    if (output != nullptr && IsRemoteFolderURL(url) &&
        !(stat(output, &outputInfo) == 0 && S_ISDIR(outputInfo.st_mode))) {
        if (talk != kSilent)
            std::fprintf(stderr,
                         "%s: %s names a folder, which is fetched whole into a folder: -o %s is no "
                         "existing folder\n",
                         gProgram, MaskURLPassword(url).c_str(), output);
        return 1;
    }
    Output destination;
    if (output != nullptr && !PrepareOutput(output, destination, talk))
        return 1;
    OSErr sendErr = noErr;
    std::string why;
    SInt32 result = SendGetURL(pid, url, destination.url, !destination.staging.empty(), foreground, sendErr, why);
    if (sendErr == procNotFound) {
        // The program ended between being found and being asked.
        RemoveStaging(destination);
        return Failed(talk);
    }
    if (sendErr == errAETimeout || sendErr == errAEWaitCanceled)
        return GaveUp(pid, url, destination, talk);
    if (result == errAENoUserInteraction) {
        RemoveStaging(destination);
        if (talk != kSilent)
            std::fprintf(
                stderr,
                "%s: %s: Varnlode could not fetch it: it needs a password or an answer that Varnlode "
                "does not have, and with -b it asks nothing\n",
                gProgram, MaskURLPassword(url).c_str());
        return 1;
    }
    if (result != noErr) {
        RemoveStaging(destination);
        if (talk != kSilent) {
            if (sendErr != noErr)
                std::fprintf(stderr, "%s: the request could not be sent to Varnlode: %s\n", gProgram,
                             FailureText(result, why).c_str());
            else
                std::fprintf(stderr, "%s: %s: Varnlode could not fetch it: %s\n", gProgram,
                             MaskURLPassword(url).c_str(), FailureText(result, why).c_str());
        }
        return 1;
    }
    return FinishOutput(destination, talk) ? 0 : 1;
}

// A URL the program can be given: one line of printable characters that
// fits a URL.
bool AcceptableURL(const char* url) {
    const size_t length = std::strlen(url);
    if (length == 0 || length > kMaxURLBytes)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The tool shows nothing, but the event layer under it runs on the
    // window system's application object: no display is looked for.
    if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
        gPlatform = platform;
        gPlatformSet = true;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gProgram = argc > 0 ? argv[0] : "varnlode-tool";
    static const option kLong[] = {
        {"background", no_argument, nullptr, 'b'},    {"debug", no_argument, nullptr, 'd'},
        {"verbose", no_argument, nullptr, 'd'},       {"foreground", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},          {"max-time", required_argument, nullptr, 'm'},
        {"manual", no_argument, nullptr, 'M'},        {"output", required_argument, nullptr, 'o'},
        {"silent", no_argument, nullptr, 's'},        {"version", no_argument, nullptr, 'v'},
        {"short-version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0},
    };
    Settings s;
    int c;
    while ((c = getopt_long(argc, argv, "bdfhm:Mo:svV", kLong, nullptr)) != -1) {
        switch (c) {
        case 'b':
            if (s.foreground == kForeground)
                return UsageError("incompatible options: -b and -f");
            s.foreground = kBackground;
            break;
        case 'f':
            if (s.foreground == kBackground)
                return UsageError("incompatible options: -b and -f");
            s.foreground = kForeground;
            break;
        case 'd':
            if (s.talk == kSilent)
                return UsageError("incompatible options: -d and -s");
            s.talk = kVerbose;
            break;
        case 's':
            if (s.talk == kVerbose)
                return UsageError("incompatible options: -d and -s");
            s.talk = kSilent;
            break;
        case 'm': {
            int seconds = 0;
            char extra = 0;
            if (optarg == nullptr)
                return UsageError("missing argument to -m");
            if (std::sscanf(optarg, "%d%c", &seconds, &extra) != 1)
                return UsageError("argument to -m is not a number");
            s.maxTime = seconds;
            break;
        }
        case 'o':
            if (s.output != nullptr)
                return UsageError("duplicate option: -o");
            if (std::strcmp(optarg, "-") == 0)
                return UsageError("argument to -o must not be -");
            s.output = optarg;
            break;
        case 'h':
            std::printf("%s\n", kVersionLine);
            std::printf("Usage: %s [options] [URL]\n", gProgram);
            std::printf("%s\n", kOptionsText);
            s.printed = true;
            break;
        case 'M':
            std::printf("%s", kManualText);
            s.printed = true;
            break;
        case 'v':
            std::printf("%s\n", kVersionLine);
            s.printed = true;
            break;
        case 'V':
            std::printf("%s\n", kShortVersion);
            s.printed = true;
            break;
        default: // getopt has written what was wrong
            return UsageError(nullptr);
        }
    }
    std::fflush(stdout);
    gTalk = s.talk;
    if (s.maxTime > 0) {
        gMaxTime = s.maxTime;
        gDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(s.maxTime);
    }
    // An interruption while the program fetches gives the fetch up there too.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = NoteInterruption;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    const int left = argc - optind;
    if (left > 1)
        return UsageError(nullptr);
    const char* url = left == 1 ? argv[optind] : nullptr;
    if (url == nullptr && s.foreground == kUnset)
        return s.printed ? 0 : UsageError(nullptr);
    if (url != nullptr && !AcceptableURL(url)) {
        if (s.talk != kSilent)
            std::fprintf(stderr, "%s: a URL is one line of printable characters of at most %zu bytes\n",
                         gProgram, kMaxURLBytes);
        return 1;
    }
    SayF("url: %s\n", url != nullptr ? MaskURLPassword(url).c_str() : "NULL");
    SayF("outfilename: %s\n", s.output != nullptr ? s.output : "NULL");
    SayF("foreground: %d\n", int(s.foreground));
    SayF("max_time: %d\n", s.maxTime);
    SayF("talk: %d\n", int(s.talk));
    return VarnlodeRequest(url, s.output, s.foreground, s.talk);
}
