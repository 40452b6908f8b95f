// Child processes: argument and environment lists of C strings, fork with the
// standard streams redirected into pipes or socket pairs, exec, an orderly
// kill, running a tool with administrator rights, and small lookups of
// processes, users and groups.
//
// A child of a multithreaded program may only make async-signal-safe calls
// between fork and exec, so everything the child needs (argument list with the
// program path in slot 0, environment list) is built before the fork: call
// PrepareArgumentList first, or use LaunchProcess, which does it all.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CoreFoundation.h"
#include "macbinary/SafeString.h"

#include <sys/types.h>

// Slot 0 is the program path (nil until exec or PrepareArgumentList fills
// it), the arguments follow, a nil pointer ends the list. The list owns every
// string in it.
using ArgumentList = char**;
// Entries "name=value" from slot 0, then nil.
using EnvironmentList = char**;

enum : OSStatus {
    kExecFailedErr = -51000,
    kForkFailedErr = -51001,
    // An argument longer than an argument may be (1023 bytes).
    kArgumentTooLongErr = -51002,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationToolExecuteFailure = -60031,
};

// The longest argument taken from a CFArray, in UTF-8 bytes.
inline constexpr SInt32 kMaxArgumentBytes = 1023;

// The exit status of a child whose redirection failed before exec, and of a
// child whose exec failed in LaunchProcess.
inline constexpr int kChildSetupFailedExit = 127;

// Lists. Each returns a status; a failure leaves the list as it was.
OSStatus NewArgumentList(ArgumentList& list);
OSStatus AppendArgument(ArgumentList& list, const SafeString& argument);
OSStatus AppendCStringArgument(ArgumentList& list, const char* argument);
// Appends each element in order as UTF-8; stops at the first failure. An
// element longer than kMaxArgumentBytes fails with kArgumentTooLongErr (a cut
// argument would change the command); an element that is not a string with
// coreFoundationUnknownErr.
OSStatus AppendArgumentsFromCFArray(ArgumentList& list, CFArrayRef arguments);
// A new list from the array; nil again on failure.
OSStatus NewArgumentListFromCFArray(ArgumentList& list, CFArrayRef arguments);
// The same from a property-list array resource of the program's bundle.
OSStatus NewArgumentListFromResource(ArgumentList& list, const SafeString& resourceName);
// The arguments from slot 1 on; 0 for nil.
SInt32 CountArguments(ArgumentList list);
void DisposeArgumentList(ArgumentList& list);
// Stores a C copy of the path in slot 0 (replacing what was there), so that
// the exec after a fork needs no memory.
OSStatus PrepareArgumentList(ArgumentList& list, const SafeString& path);

OSStatus NewEnvironmentList(EnvironmentList& list);
OSStatus AppendEnvironmentEntry(EnvironmentList& list, const SafeString& entry);
SInt32 CountEnvironmentEntries(EnvironmentList list);
void DisposeEnvironmentList(EnvironmentList& list);

// A new heap block with the string's bytes and a NUL.
OSStatus StringToNewCString(char*& cString, const SafeString& string);

// Processes. A pid is -1 when there is none.

// fork; kForkFailedErr on failure. The variable gets 0 in the child.
OSStatus ForkProcess(SInt32& pid);
// True while the child exists and has not ended. A child found ended is
// reaped here, and its wait status kept for TakeReapedStatus.
Boolean IsProcessRunning(SInt32 pid);
// SIGTERM, up to 50 ms for the child to end, then SIGKILL and up to 20 ms
// more; it never waits longer. A child that ended is reaped and its wait
// status kept for TakeReapedStatus; one that has not ended yet (stuck in the
// kernel, or not ours to signal) is reaped by a later call of
// IsProcessRunning, TakeReapedStatus or KillProcessAndWait once it ends.
void KillProcessAndWait(SInt32 pid);
// The wait status of a child reaped by IsProcessRunning or
// KillProcessAndWait (also later, see above), handed out once.
Boolean TakeReapedStatus(SInt32 pid, SInt32& waitStatus);
// Waits for the child to end and gives its wait status (also when it was
// reaped earlier by IsProcessRunning or KillProcessAndWait).
OSStatus WaitForProcess(SInt32 pid, SInt32& waitStatus);

// Forks with each given stream (nil: not redirected) on a pipe: the parent
// keeps the read end of standard output and error and the write end of
// standard input. In the child every other descriptor is closed, standard
// input and output that are not redirected read and write /dev/null, and
// standard error that is not redirected is inherited; if a redirection fails
// the child ends at once with kChildSetupFailedExit. Returns 0 in both
// processes; on failure every end is closed and the pid is -1.
OSStatus ForkWithRedirection(SInt32& pid, int* standardOutput, int* standardInput, int* standardError);
// Forks with standard input and output on one connected socket pair and
// standard error on another; the parent keeps its ends in `io` and `error`.
OSStatus SpawnProcessWithSocket(SInt32& pid, int& io, int& error);

// execv of the path with the list, the path in slot 0; returns only on
// failure (kExecFailedErr; paramErr for a nil list). They allocate nothing,
// so they are safe between fork and exec: a slot 0 that does not hold the
// path yet (PrepareArgumentList, before the fork) is lent a copy on the stack
// for the exec and given back as it was when the exec fails.
OSStatus MyExecv(const SafeString& path, ArgumentList list);
OSStatus MyExecve(const SafeString& path, ArgumentList list, EnvironmentList environment);
// MyExecv with an empty argument list.
OSStatus ExecProgram(const SafeString& path);

// Prepares the list, forks with redirection and execs the program in the
// child (with the environment when one is given, else the program's own);
// a child that cannot exec ends with kChildSetupFailedExit.
OSStatus LaunchProcess(const SafeString& path, ArgumentList& arguments, EnvironmentList environment,
                       SInt32& pid, int* standardOutput, int* standardInput, int* standardError);

// Runs the program with administrator rights through pkexec, which asks for
// the password, and waits for it. 0 when it ended with status 0;
// errAuthorizationCanceled when the password dialog was dismissed,
// errAuthorizationDenied when the rights were refused,
// errAuthorizationToolExecuteFailure when pkexec could not be run or the tool
// failed. The wait status goes to `waitStatus` when given. The path is stored
// in slot 0 of the list.
OSStatus ExecuteWithPrivileges(const SafeString& path, ArgumentList& list, SInt32* waitStatus = nullptr);
// pkexec's path, nil when it is not installed.
const char* FindPkexec();
// The argument vector ExecuteWithPrivileges runs: pkexec's path in slot 0,
// then the program's path and the list's arguments.
OSStatus BuildPrivilegedArgumentList(const SafeString& path, ArgumentList list, ArgumentList& command);

// Wait statuses as waitpid gives them.
Boolean IsExitedStatus(SInt32 status);
SInt32 ExitStatusOf(SInt32 status);
SInt32 WaitStatusSignal(SInt32 status);
Boolean IsStoppedStatus(SInt32 status);
Boolean IsSignaledStatus(SInt32 status);

// getenv of the name (at most 255 bytes); the value cut to the variable's
// capacity, empty when unset.
void GetEnvironmentVariable(const SafeString& name, SafeString& value);
// The name of the user or group, else the number in decimal.
void UserNameOfUID(uid_t uid, SafeString& name);
void GroupNameOfGID(gid_t gid, SafeString& name);
