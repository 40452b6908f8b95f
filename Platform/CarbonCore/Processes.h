// The Process Manager over /proc: the user's running processes, each named by
// a process serial number {1, pid}, with their name, parent and the identity
// (type, signature, bundle identifier) that programs of this system declare
// when they start. Processes of other users are not listed.
//
// Identities live in a private rendezvous folder of the user,
// $XDG_RUNTIME_DIR/varnlode (else varnlode-events in the user's own cache
// folder, never a shared one such as /tmp), mode 0700 and owned by the user;
// the Apple Event sockets live there too.
#pragma once

#include "AppleEvents/AppleEvents.h" // ProcessSerialNumber, procNotFound (-600)
#include "CarbonCore/CarbonBase.h"

#include <string>
#include <utility>
#include <vector>

// What GetProcessInformation fills. Set processInfoLength to the record's
// size and processName to a Str255 buffer (or nil) before the call.
struct ProcessInfoRec {
    UInt32 processInfoLength;
    StringPtr processName; // length-prefixed, cut to 255 bytes
    ProcessSerialNumber processNumber;
    OSType processType;                  // 'APPL' for an application; 0 when not declared
    OSType processSignature;             // the creator; four question marks when not declared
    ProcessSerialNumber processLauncher; // the parent, {0, kNoProcess} when not the user's
    SInt32 processPID;
};

// The calling process.
OSErr GetCurrentProcess(ProcessSerialNumber* psn);
// The user's processes in ascending pid order. Start with {0, kNoProcess};
// procNotFound after the last one.
OSErr GetNextProcess(ProcessSerialNumber* psn);
OSErr GetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info);
OSStatus GetProcessPID(const ProcessSerialNumber* psn, SInt32* pid);
OSStatus GetProcessForPID(SInt32 pid, ProcessSerialNumber* psn);
OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result);
// A running process needs no waking here: noErr while it runs.
OSErr WakeUpProcess(const ProcessSerialNumber* psn);

// Which process is in front, and bringing one to the front, belong to the
// window system. The application layer installs the procedures that know;
// without them GetFrontProcess answers procNotFound and SetFrontProcess
// unimpErr.
using FrontProcessProc = OSErr (*)(ProcessSerialNumber* psn);
using SetFrontProcessProc = OSErr (*)(const ProcessSerialNumber* psn);
void SetFrontProcessProcs(FrontProcessProc front, SetFrontProcessProc setFront);
OSErr GetFrontProcess(ProcessSerialNumber* psn);
OSErr SetFrontProcess(const ProcessSerialNumber* psn);

// Declares this process's identity so that others find it by type,
// signature or bundle identifier. The declaration is removed at exit; one
// left behind by a process that died is ignored.
OSStatus DeclareProcessIdentity(OSType type, OSType signature, const char* bundleIdentifier);
// Withdraws this process's declaration before it ends: a process on its way
// out is found by no one from then on.
void WithdrawProcessIdentity();

// The declared identity of a running process of the user; false when it
// declared none.
struct ProcessIdentity {
    OSType type = 0;
    OSType signature = '\?\?\?\?';
    std::string bundleIdentifier;
};
Boolean GetProcessIdentity(SInt32 pid, ProcessIdentity& identity);
// The user's running processes that declared an identity, by pid in
// ascending order. Only they carry a type, a signature or a bundle
// identifier, so a search by one of those reads these few declarations
// rather than every process of the user.
std::vector<SInt32> DeclaredProcesses();
// The same processes with what each declared, each declaration read once.
std::vector<std::pair<SInt32, ProcessIdentity>> DeclaredProcessIdentities();
// The process's name (its program file's name) and program path.
Boolean GetProcessNameAndPath(SInt32 pid, std::string& name, std::string& path);

// The user's private rendezvous folder, made when missing: "varnlode" in
// $XDG_RUNTIME_DIR, else "varnlode-events" in the user's cache folder
// (RendezvousCacheFolder); permErr when it exists but belongs to someone
// else or others may enter it.
OSStatus GetRendezvousFolder(std::string& path);
// The cache folder the rendezvous folder falls back on: $XDG_CACHE_HOME,
// else ~/.cache; a child that must find the folder is given it as
// XDG_CACHE_HOME.
std::string RendezvousCacheFolder();
