/*
 * Builds nil-terminated lists of heap C strings, starts child processes with them and collects how
 * those children ended. The usual path prepares a list with the program path in slot 0, forks with
 * the wanted streams connected, and then execs in the child while the parent keeps its stream ends
 * and the pid. The kernel reports a child's end only once, so statuses picked up by polling or
 * killing are parked in a table under one lock, where a later wait looks first. The privileged run
 * sits on top of this: it puts pkexec in front of the command, launches it, waits and turns the
 * wait status into an authorization error.
 */
#include "core/MyChildProcesses.h"

#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFURL.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Wait statuses of children reaped while someone only asked whether they
// were still running, or killed them; kept until their owner asks.
std::mutex gReapedLock;
// Keyed by pid and guarded, like gLeftovers, by gReapedLock. An entry goes away only when
// TakeReapedStatus hands it out.
std::map<SInt32, SInt32> gReaped;
// Children that were killed but had not ended when the killer stopped
// waiting: reaped later, by ReapLeftovers.
std::set<SInt32> gLeftovers;

// Takes gReapedLock itself, so a caller must not hold it: std::mutex is not recursive. Assigning
// rather than inserting lets the status of a newer child with a reused pid replace an old one
// nobody asked for.
void KeepReapedStatus(SInt32 pid, SInt32 status) {
    std::lock_guard<std::mutex> lock(gReapedLock);
    gReaped[pid] = status;
    gLeftovers.erase(pid);
}

// Reaps, without waiting, the killed children that have ended since, so that
// none stays a zombie for long.
void ReapLeftovers() {
    std::lock_guard<std::mutex> lock(gReapedLock);
    for (auto it = gLeftovers.begin(); it != gLeftovers.end();) {
        int status = 0;
        pid_t r;
        do
            r = waitpid(*it, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        // Zero means the child is still running, so it stays in the set for the next pass.
        if (r == 0) {
            ++it;
            continue;
        }
        // With -1 (no such child of ours) there is no status to keep, and the pid is just dropped
        // below.
        if (r == *it)
            gReaped[*it] = status;
        it = gLeftovers.erase(it); // ended, or no longer ours to wait for
    }
}

// Slots in use from `first` up to the terminator.
SInt32 CountFrom(char** list, SInt32 first) {
    if (!list)
        return 0;
    SInt32 n = 0;
    // Looking starts at `first`, so a nil slot 0 of an argument list does not end it. For {nil,
    // "a", "b", nil}, `first` 1 gives 2, while `first` 0 would give 0.
    while (list[first + n])
        ++n;
    return n;
}

// Puts `entry` (already a heap C string) before the terminator of a list
// whose entries start at `first`; on failure the list is unchanged and the
// entry is freed.
OSStatus AppendEntry(char**& list, SInt32 first, Ptr entry) {
    if (!list) {
        MyDisposePtr(entry);
        return paramErr;
    }
    // Includes the slots before `first`. An argument list with two arguments has used = 1 + 2 = 3,
    // so the new block has 5 slots: the entry goes to slot 3 and the terminator to slot 4.
    const SInt32 used = first + CountFrom(list, first);
    char** grown = nullptr;
    OSStatus err = MyNewPtr(Size(sizeof(char*)) * (used + 2), grown);
    if (err != noErr) {
        MyDisposePtr(entry);
        return err;
    }
    // Only the pointers are copied. The strings now belong to the new block, which is why just the
    // old block is freed and not its entries.
    std::memcpy(grown, list, sizeof(char*) * size_t(used));
    grown[used] = entry;
    grown[used + 1] = nullptr;
    MyDisposePtr(list);
    list = grown;
    return noErr;
}

OSStatus NewCStringFromChars(const char* chars, size_t length, Ptr& p) {
    OSStatus err = MyNewPtr(Size(length + 1), p);
    if (err != noErr)
        return err;
    std::memcpy(p, chars, length);
    p[length] = '\0';
    return noErr;
}

// Moves a descriptor to 3 or above, so that putting the child's ends on 0, 1
// and 2 never overwrites another end.
OSStatus LiftAboveStandard(int& descriptor) {
    // A negative value stands for a stream without a pipe and passes through unchanged.
    if (descriptor < 0 || descriptor > 2)
        return noErr;
    // On failure the old descriptor is still open and still in the variable, so the caller's
    // cleanup closes it.
    int lifted = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0)
        return kDupFailedErr;
    close(descriptor);
    descriptor = lifted;
    return noErr;
}

// In the child, after fork: async-signal-safe calls only. Puts `end` (or
// /dev/null when it is -1) on `target` and closes the end.
bool PlaceOn(int end, int target) {
    if (end < 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0)
            return false;
        // The usual case when `target` was closed just before, since open returns the lowest free
        // number. Going on would reach the close below and lose the stream again.
        if (null == target)
            return true;
        end = null;
    }
    // The copy made by dup2 has no close-on-exec flag, so it outlives the exec even when `end`
    // carries the flag. `end` must differ from `target`, or the close that follows would close the
    // stream itself.
    if (dup2(end, target) < 0)
        return false;
    close(end);
    return true;
}

// Takes pointers so that callers can pass on a nil for a stream nobody asked for.
void CloseAll(std::initializer_list<int*> descriptors) {
    for (int* d : descriptors)
        if (d)
            CloseDescriptor(*d);
}

// A property-list array among the main bundle's resources. (The toolkit's
// resource reader stands above this layer.)
OSStatus ReadArrayResourceFile(const SafeString& name, CFArrayRef& array) {
    // The main bundle is borrowed and not released here; the string, URL and data below are
    // created or copied, so each is released on every path.
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef resource =
        CFStringCreateWithBytes(nullptr, name.Chars(), name.length, kCFStringEncodingUTF8, false);
    CFURLRef url = bundle && resource ? CFBundleCopyResourceURL(bundle, resource, nullptr, nullptr) : nullptr;
    if (resource)
        CFRelease(resource);
    if (!url)
        return coreFoundationUnknownErr;
    CFDataRef data = nullptr;
    SInt32 code = 0;
    const Boolean read =
        CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &code);
    CFRelease(url);
    if (!read || !data) {
        if (data)
            CFRelease(data);
        return code != 0 ? OSStatus(code) : OSStatus(coreFoundationUnknownErr);
    }
    CFPropertyListRef list =
        CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    CFRelease(data);
    // A property list may have another type at its root, such as a dictionary, so the type is
    // checked before the cast.
    if (!list || CFGetTypeID(list) != CFArrayGetTypeID()) {
        if (list)
            CFRelease(list);
        return coreFoundationUnknownErr;
    }
    // Ownership goes to the caller, who must release the array.
    array = static_cast<CFArrayRef>(list);
    return noErr;
}

} // namespace

// ---------------------------------------------------------------------------
// Lists

OSStatus NewArgumentList(ArgumentList& list) {
    list = nullptr;
    // One slot for the path and one for the terminator. Both start nil, so the list counts as
    // empty although slot 0 exists.
    OSStatus err = MyNewPtr(Size(sizeof(char*)) * 2, list);
    if (err == noErr)
        list[0] = list[1] = nullptr;
    return err;
}

// The argument is copied first and AppendEntry then owns the copy, freeing it if the list cannot
// grow. Nothing is left for this function to clean up.
OSStatus AppendArgument(ArgumentList& list, const SafeString& argument) {
    Ptr copy = nullptr;
    OSStatus err = NewCStringPtr(argument, copy);
    return err != noErr ? err : AppendEntry(list, 1, copy);
}

// Takes the whole string by strlen, so kMaxArgumentBytes does not apply here.
OSStatus AppendCStringArgument(ArgumentList& list, const char* argument) {
    if (!argument)
        return paramErr;
    Ptr copy = nullptr;
    OSStatus err = NewCStringFromChars(argument, std::strlen(argument), copy);
    return err != noErr ? err : AppendEntry(list, 1, copy);
}

// Elements appended before a failure stay in the list, so a caller that wants all or nothing must
// dispose of it, as NewArgumentListFromCFArray does.
OSStatus AppendArgumentsFromCFArray(ArgumentList& list, CFArrayRef arguments) {
    if (!arguments)
        return coreFoundationUnknownErr;
    const CFIndex count = CFArrayGetCount(arguments);
    for (CFIndex i = 0; i < count; ++i) {
        auto element = static_cast<CFStringRef>(CFArrayGetValueAtIndex(arguments, i));
        if (!element || CFGetTypeID(element) != CFStringGetTypeID())
            return coreFoundationUnknownErr;
        SafeStr<kMaxArgumentBytes> argument;
        // A result below the string's length in UTF-16 units is taken to mean that the text did
        // not fit.
        if (CFStringToPascalString(element, argument) < CFStringGetLength(element))
            return kArgumentTooLongErr;
        OSStatus err = AppendArgument(list, argument);
        if (err != noErr)
            return err;
    }
    return noErr;
}

OSStatus NewArgumentListFromCFArray(ArgumentList& list, CFArrayRef arguments) {
    OSStatus err = NewArgumentList(list);
    if (err == noErr)
        err = AppendArgumentsFromCFArray(list, arguments);
    if (err != noErr)
        DisposeArgumentList(list);
    return err;
}

OSStatus NewArgumentListFromResource(ArgumentList& list, const SafeString& resourceName) {
    list = nullptr;
    CFArrayRef array = nullptr;
    OSStatus err = ReadArrayResourceFile(resourceName, array);
    if (err != noErr)
        return err;
    // The list holds its own copies of the strings, so the array can be released whether this
    // succeeds or not.
    err = NewArgumentListFromCFArray(list, array);
    CFRelease(array);
    return err;
}

SInt32 CountArguments(ArgumentList list) {
    return CountFrom(list, 1);
}

void DisposeArgumentList(ArgumentList& list) {
    if (!list)
        return;
    // Freed apart from the loop because slot 0 may be nil while arguments follow it; a loop
    // starting at 0 would stop there and leak them.
    MyDisposePtr(list[0]);
    for (SInt32 i = 1; list[i]; ++i)
        MyDisposePtr(list[i]);
    MyDisposePtr(list);
}

OSStatus PrepareArgumentList(ArgumentList& list, const SafeString& path) {
    if (!list)
        return paramErr;
    // The copy is made before the old string is freed, so running out of memory leaves slot 0 as
    // it was.
    char* copy = nullptr;
    OSStatus err = StringToNewCString(copy, path);
    if (err != noErr)
        return err;
    MyDisposePtr(list[0]);
    list[0] = copy;
    return noErr;
}

OSStatus NewEnvironmentList(EnvironmentList& list) {
    list = nullptr;
    // A single slot for the terminator: unlike an argument list, entries begin at slot 0.
    OSStatus err = MyNewPtr(Size(sizeof(char*)), list);
    if (err == noErr)
        list[0] = nullptr;
    return err;
}

OSStatus AppendEnvironmentEntry(EnvironmentList& list, const SafeString& entry) {
    Ptr copy = nullptr;
    OSStatus err = NewCStringPtr(entry, copy);
    return err != noErr ? err : AppendEntry(list, 0, copy);
}

SInt32 CountEnvironmentEntries(EnvironmentList list) {
    return CountFrom(list, 0);
}

void DisposeEnvironmentList(EnvironmentList& list) {
    if (!list)
        return;
    for (SInt32 i = 0; list[i]; ++i)
        MyDisposePtr(list[i]);
    MyDisposePtr(list);
}

OSStatus StringToNewCString(char*& cString, const SafeString& string) {
    Ptr p = nullptr;
    OSStatus err = NewCStringPtr(string, p);
    cString = p;
    return err;
}

// ---------------------------------------------------------------------------
// Processes

OSStatus ForkProcess(SInt32& pid) {
    // Both processes return noErr from here; only the pid, 0 in the child, tells them apart.
    pid = SInt32(fork());
    return pid < 0 ? OSStatus(kForkFailedErr) : OSStatus(noErr);
}

// Works for children of this process only: for any other pid waitpid fails and the answer is
// false, even if such a process exists. The same happens for a child that was reaped before.
Boolean IsProcessRunning(SInt32 pid) {
    ReapLeftovers();
    if (pid < 1)
        return false;
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return true;
    // This waitpid consumed the status. Without keeping it, a later WaitForProcess would find no
    // child and fail.
    if (r == pid)
        KeepReapedStatus(pid, status);
    return false;
}

void KillProcessAndWait(SInt32 pid) {
    // A pid of 0 or below would make kill address a whole process group or more. The running check
    // also avoids signalling a number whose child is already reaped and which the system may have
    // given to another process.
    if (pid < 1 || !IsProcessRunning(pid))
        return;
    kill(pid, SIGTERM);
    // Up to 20 sleeps of 2.5 ms, with a check before each, so a child that ends quickly costs
    // little time.
    for (int i = 0; i < 20; ++i) {
        if (!IsProcessRunning(pid))
            return;
        usleep(2500);
    }
    // SIGKILL cannot be caught or ignored, unlike the SIGTERM before it.
    kill(pid, SIGKILL);
    for (int i = 0; i < 20; ++i) {
        if (!IsProcessRunning(pid))
            return;
        usleep(1000);
    }
    // Still there: stuck in the kernel, or not ours to signal (a child that
    // became another user). Waiting for it could take for ever; it is reaped
    // by a later call once it has ended.
    std::lock_guard<std::mutex> lock(gReapedLock);
    // The lock is taken only after the polling is over, because IsProcessRunning locks the same
    // mutex.
    gLeftovers.insert(pid);
}

Boolean TakeReapedStatus(SInt32 pid, SInt32& waitStatus) {
    // Must come before the lock below, which ReapLeftovers takes too. It may also add the very
    // status asked for.
    ReapLeftovers();
    std::lock_guard<std::mutex> lock(gReapedLock);
    auto it = gReaped.find(pid);
    if (it == gReaped.end())
        return false;
    waitStatus = it->second;
    gReaped.erase(it);
    return true;
}

OSStatus WaitForProcess(SInt32 pid, SInt32& waitStatus) {
    if (pid < 1)
        return paramErr;
    // Asked first because waitpid fails with ECHILD for a child that polling or killing has
    // already reaped.
    if (TakeReapedStatus(pid, waitStatus))
        return noErr;
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return ErrnoAsOSStatus();
    {
        std::lock_guard<std::mutex> lock(gReapedLock);
        // The pid is free for reuse now. Left in the set, it could make ReapLeftovers collect the
        // status of a later child with the same number.
        gLeftovers.erase(pid);
    }
    waitStatus = status;
    return noErr;
}

OSStatus ForkWithRedirection(SInt32& pid, int* standardOutput, int* standardInput, int* standardError) {
    pid = -1;
    int childOut = -1, childIn = -1, childErr = -1;
    OSStatus err = noErr;
    // Each step runs even after an earlier one failed, so every requested output variable is set
    // to -1 before the cleanup reads it; only the first error is reported.
    auto keepFirst = [&err](OSStatus e) {
        if (err == noErr)
            err = e;
    };
    if (standardOutput) {
        *standardOutput = -1;
        keepFirst(MyPipe(*standardOutput, childOut));
    }
    if (standardInput) {
        *standardInput = -1;
        // The ends are swapped compared with the other two streams: here the child reads and the
        // parent writes.
        keepFirst(MyPipe(childIn, *standardInput));
    }
    if (standardError) {
        *standardError = -1;
        keepFirst(MyPipe(*standardError, childErr));
    }
    // The ends this process keeps stay out of every other program it starts.
    for (int* end : {standardOutput, standardInput, standardError})
        if (end && *end >= 0)
            fcntl(*end, F_SETFD, FD_CLOEXEC);
    // If this program runs with descriptor 0 closed, a new pipe may land there. Were childOut 0,
    // putting childIn on 0 in the child would destroy it.
    keepFirst(LiftAboveStandard(childOut));
    keepFirst(LiftAboveStandard(childIn));
    keepFirst(LiftAboveStandard(childErr));
    SInt32 forked = -1;
    if (err == noErr)
        err = ForkProcess(forked);
    if (err != noErr) {
        CloseAll({standardOutput, standardInput, standardError, &childOut, &childIn, &childErr});
        pid = -1;
        return err;
    }
    if (forked == 0) {
        // The child: only async-signal-safe calls from here to exec.
        CloseDescriptorsExcept(childOut, childIn, standardError ? childErr : 2);
        // Standard error is placed only when requested, since PlaceOn would turn the -1 into
        // /dev/null instead of leaving the inherited stream. _exit skips the exit handlers and
        // stdio buffers copied from the parent.
        if (!PlaceOn(childIn, 0) || !PlaceOn(childOut, 1) || (standardError && !PlaceOn(childErr, 2)))
            _exit(kChildSetupFailedExit);
        // The child returns into the caller's code too, so the caller must test for pid 0 and then
        // exec or _exit.
        pid = 0;
        return noErr;
    }
    // The parent must let go of the child's ends. If it kept the write end of an output pipe,
    // reading that pipe would never reach end of file.
    CloseAll({&childOut, &childIn, &childErr});
    pid = forked;
    return noErr;
}

OSStatus SpawnProcessWithSocket(SInt32& pid, int& io, int& error) {
    pid = -1;
    io = error = -1;
    int ioPair[2] = {-1, -1};
    int errorPair[2] = {-1, -1};
    OSStatus err = noErr;
    // SOCK_CLOEXEC keeps the parent's ends out of other programs it starts; the child's ends lose
    // the flag when dup2 copies them onto 0, 1 and 2.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ioPair) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, errorPair) != 0)
        err = kSocketPairFailedErr;
    // Only the child's ends need lifting, because the parent's ends are not used in the child.
    if (err == noErr && (LiftAboveStandard(ioPair[1]) != noErr || LiftAboveStandard(errorPair[1]) != noErr))
        err = kDupFailedErr;
    SInt32 forked = -1;
    if (err == noErr)
        err = ForkProcess(forked);
    if (err != noErr) {
        CloseAll({&ioPair[0], &ioPair[1], &errorPair[0], &errorPair[1]});
        return err;
    }
    if (forked == 0) {
        CloseDescriptorsExcept(ioPair[1], errorPair[1], -1);
        // One socket serves both directions, so the parent reads and writes through `io`. To end
        // the child's input while still reading its output, it has to shut down the writing side,
        // not close the descriptor.
        if (dup2(ioPair[1], 0) < 0 || dup2(ioPair[1], 1) < 0 || dup2(errorPair[1], 2) < 0)
            _exit(kChildSetupFailedExit);
        // Both ends were lifted to 3 or above, so these closes cannot hit the streams just placed.
        close(ioPair[1]);
        close(errorPair[1]);
        pid = 0;
        return noErr;
    }
    CloseAll({&ioPair[1], &errorPair[1]});
    // The outputs are set only on success in the parent; in the child and after a failure they
    // remain -1.
    io = ioPair[0];
    error = errorPair[0];
    pid = forked;
    return noErr;
}

namespace {

// Slot 0 holds the path already: compared without allocating, since this
// runs in a freshly forked child.
bool SlotHoldsPath(ArgumentList list, const SafeString& path) {
    const char* held = list[0];
    return held && std::memcmp(held, path.Chars(), size_t(path.length)) == 0 && held[path.length] == '\0';
}

// Runs in a forked child, where another thread may have held the allocator's
// lock at the fork: nothing here allocates. A slot 0 that does not hold the
// path gets a copy on this stack for the exec, and its own pointer back when
// the exec fails.
OSStatus ExecWithPath(const SafeString& path, ArgumentList list, EnvironmentList environment) {
    if (!list)
        return paramErr;
    char** const env = environment ? environment : environ;
    if (SlotHoldsPath(list, path)) {
        execve(list[0], list, env);
        return kExecFailedErr;
    }
    char copy[PATH_MAX];
    // A path of exactly PATH_MAX bytes is refused as well, since the copy needs one more byte for
    // the NUL.
    if (size_t(path.length) >= sizeof copy)
        return kExecFailedErr; // no program has so long a path
    std::memcpy(copy, path.Chars(), size_t(path.length));
    copy[path.length] = '\0';
    char* const held = list[0];
    list[0] = copy;
    execve(copy, list, env);
    // The copy lives on this stack frame, so leaving it in slot 0 would give the list's owner a
    // dangling pointer to free.
    list[0] = held;
    return kExecFailedErr;
}

} // namespace

OSStatus MyExecv(const SafeString& path, ArgumentList list) {
    return ExecWithPath(path, list, nullptr);
}

OSStatus MyExecve(const SafeString& path, ArgumentList list, EnvironmentList environment) {
    return ExecWithPath(path, list, environment);
}

OSStatus ExecProgram(const SafeString& path) {
    // Slot 0 is lent the path during the exec and slot 1 ends the list, so the program sees its
    // own path as its only argument.
    char* list[2] = {nullptr, nullptr};
    return MyExecv(path, list);
}

// In the parent, noErr means only that the fork worked. A failed exec shows up later, as exit
// status kChildSetupFailedExit from WaitForProcess.
OSStatus LaunchProcess(const SafeString& path, ArgumentList& arguments, EnvironmentList environment,
                       SInt32& pid, int* standardOutput, int* standardInput, int* standardError) {
    pid = -1;
    // Done before the fork so that slot 0 already matches the path and the child can exec straight
    // from the list.
    OSStatus err = PrepareArgumentList(arguments, path);
    if (err != noErr)
        return err;
    err = ForkWithRedirection(pid, standardOutput, standardInput, standardError);
    if (err != noErr)
        return err;
    if (pid == 0) {
        if (environment)
            MyExecve(path, arguments, environment);
        else
            MyExecv(path, arguments);
        // Reached only when the exec failed. Without it the child would return and run the
        // caller's code a second time.
        _exit(kChildSetupFailedExit);
    }
    return noErr;
}

// The first executable candidate wins. The result is a string literal, so the caller must not free
// it.
const char* FindPkexec() {
    for (const char* candidate : {"/usr/bin/pkexec", "/bin/pkexec", "/usr/local/bin/pkexec"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return nullptr;
}

OSStatus BuildPrivilegedArgumentList(const SafeString& path, ArgumentList list, ArgumentList& command) {
    command = nullptr;
    const char* pkexec = FindPkexec();
    if (!pkexec)
        return errAuthorizationToolExecuteFailure;
    OSStatus err = NewArgumentList(command);
    if (err == noErr)
        err = PrepareArgumentList(command, String255(pkexec));
    if (err == noErr)
        err = AppendArgument(command, path);
    // Starts at 1 because slot 0 of `list` holds the path, which was appended already. With path
    // /opt/tool and argument -v the command is pkexec's path, /opt/tool, -v.
    for (SInt32 i = 1; err == noErr && list && list[i]; ++i)
        err = AppendCStringArgument(command, list[i]);
    if (err != noErr)
        DisposeArgumentList(command);
    return err;
}

OSStatus ExecuteWithPrivileges(const SafeString& path, ArgumentList& list, SInt32* waitStatus) {
    OSStatus err = PrepareArgumentList(list, path);
    ArgumentList command = nullptr;
    if (err == noErr)
        err = BuildPrivilegedArgumentList(path, list, command);
    if (err != noErr)
        return err;
    // A copy apart from the list is needed: LaunchProcess replaces slot 0, freeing the string
    // there, and still uses the path for the exec.
    SafeStr<PATH_MAX> pkexec(command[0]);
    SInt32 pid = -1;
    err = LaunchProcess(pkexec, command, nullptr, pid, nullptr, nullptr, nullptr);
    // The child has its own copy of this memory since the fork, so the parent can free the list
    // while the child is still starting.
    DisposeArgumentList(command);
    if (err != noErr)
        return errAuthorizationToolExecuteFailure;
    SInt32 status = 0;
    err = WaitForProcess(pid, status);
    if (err != noErr)
        return err;
    // Stored before the status is judged, so the caller gets it even when the result is an error.
    if (waitStatus)
        *waitStatus = status;
    if (!IsExitedStatus(status))
        return errAuthorizationToolExecuteFailure;
    switch (ExitStatusOf(status)) {
    case 0:
        return noErr;
    case 126: // the password dialog was dismissed
        return errAuthorizationCanceled;
    case 127: // not authorised, or no authorisation could be had
        return errAuthorizationDenied;
    default:
        return errAuthorizationToolExecuteFailure;
    }
}

// ---------------------------------------------------------------------------
// Wait statuses, environment, users and groups

Boolean IsExitedStatus(SInt32 status) {
    // The low seven bits are 0 after a normal exit; otherwise they hold the ending signal, or 0x7F
    // for a stopped child.
    return (status & 0x7F) == 0;
}

SInt32 ExitStatusOf(SInt32 status) {
    // Exit status 3 arrives as 0x0300, giving 3. Meaningful only when IsExitedStatus is true.
    return (status >> 8) & 0xFF;
}

SInt32 WaitStatusSignal(SInt32 status) {
    // Masks out bit 0x80, which marks a core dump: 0x8B gives 0x0B, signal 11. Meaningful only
    // when IsSignaledStatus is true.
    return status & 0x7F;
}

Boolean IsStoppedStatus(SInt32 status) {
    return (status & 0x7F) == 0x7F;
}

Boolean IsSignaledStatus(SInt32 status) {
    // For example 0x0009, a child ended by signal 9: its low bits are neither 0 nor 0x7F.
    return !IsExitedStatus(status) && !IsStoppedStatus(status);
}

void GetEnvironmentVariable(const SafeString& name, SafeString& value) {
    char cName[256];
    const size_t length = std::min<size_t>(size_t(name.length), 255);
    std::memcpy(cName, name.Chars(), length);
    cName[length] = '\0';
    // An unset variable and one set to nothing both give an empty value, so the caller cannot tell
    // them apart.
    const char* found = std::getenv(cName);
    value.Assign(found ? std::string_view(found) : std::string_view());
}

void UserNameOfUID(uid_t uid, SafeString& name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid also returns 0 but leaves `found` null, hence both tests. The name points
    // into `buffer`, so it has to be assigned before this function returns.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        name.Assign(std::string_view(found->pw_name).substr(0, 255));
        return;
    }
    // Also used when the lookup fails, for instance because the entry does not fit the buffer; uid
    // 1000 then becomes "1000".
    name.Assign(std::to_string(uid));
}

void GroupNameOfGID(gid_t gid, SafeString& name) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    // The buffer must also hold the group's member list, so a very large group can fail to fit and
    // is then shown by its number.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name) {
        name.Assign(std::string_view(found->gr_name).substr(0, 255));
        return;
    }
    name.Assign(std::to_string(gid));
}
