// The ssh launcher: every connection over ssh (SFTP, the remote-helper
// protocol, SCP) runs the system ssh client as a child process connected to
// the program by two socket pairs, one for its standard input and output and
// one for its error stream.
//
// Each launched ssh has an entry in the session table, found by a random id
// that travels in ssh's environment to the askpass program quillpass and
// comes back with every prompt (see SSHPrompts.h). The entry holds the host,
// the user and the password the session was started with, and whether the
// user cancelled a password dialog.
//
// The child runs in a session of its own, without a controlling terminal,
// and with SSH_ASKPASS_REQUIRE=force, so that ssh never asks on the terminal
// the program was started from. Host and user texts that begin with "-" are
// refused before anything starts, and "--" precedes the host, so that no text
// from a URL ever becomes an ssh option.
//
// ssh's error stream is drained whenever it has something while the stream
// operations wait (see SSHStreams.h), so a talkative ssh never blocks, and
// every line is checked for the changed-host-key warning.
//
// Everything here runs on the main OS thread (the main thread and the
// cooperative threads), one at a time, without locks.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/MyChildProcesses.h"
#include "macbinary/SafeString.h"

#include <string>

enum : OSStatus {
    kSSHHostKeyChangedErr = -800002,
    // ssh asked something (a password, whether to trust a host key) that
    // could be put to nobody: the program runs without a display.
    kSSHQuestionNotShownErr = -800003,
    // The program has no quillpass beside it.
    kSSHNoAskpassErr = -4960,
    // A host or user that ssh would read as an option, or an empty host.
    kSSHBadHostOrUserErr = paramErr,
};

// The launcher's component number in the start-up error report.
inline constexpr SInt32 kSSHLauncherModuleCode = -94;

// The longest of the user's extra ssh arguments, in UTF-8 bytes. A longer
// one fails the launch: a cut option (a ProxyCommand) would run something
// else.
inline constexpr SInt32 kMaxSSHExtraArgumentBytes = 255;

// Outcomes of TakeSSHSessionPassword.
enum : SInt32 {
    kSSHPasswordFirst = 1,     // the stored password, handed out now
    kSSHPasswordAgain = 2,     // handed out before: ssh is asking again
    kSSHPasswordNoSession = 3, // no entry has the id
    kSSHPasswordCancelled = 4, // the user cancelled a dialog of the session
};

// One running ssh, made by LaunchSSH and freed by EndSSHProcess.
struct SSHProcess;

// ----- The session table

// A new entry; its id (1 to 2147483646, drawn at random, unique among live
// entries), or 0 when the table cannot grow. The host gets ":" and the port
// when the port is not 0; texts are cut at 255.
UInt32 RegisterSSHSession(const SafeString& host, UInt16 port, const SafeString& user,
                          const SafeString& password);
void SetSSHSessionProcess(UInt32 id, SInt32 pid);
// The entry's password is wiped before it goes.
void RemoveSSHSession(UInt32 id);
// Copies host, user and password out and marks the password handed out; the
// outcome (a cancelled entry answers 4 before a handed-out one answers 2).
// Outputs stay untouched for an unknown id.
SInt32 TakeSSHSessionPassword(UInt32 id, SafeString& host, SafeString& user, SafeString& password);
// The host (with ":port" when one was given), the host name alone (as ssh
// names it in prompts) and the user of the entry, without touching its flags;
// false for an unknown id.
Boolean GetSSHSessionLogin(UInt32 id, SafeString& host, SafeString& hostName, SafeString& user);
void MarkSSHSessionCancelled(UInt32 id);
Boolean IsSSHSessionCancelled(UInt32 id);
// Whether the request that launched the entry's ssh allows questions to the
// user (see CurrentThreadMayAskUser); true for an unknown id.
Boolean SSHSessionMayAsk(UInt32 id);
// A question of the entry's ssh is being put to the user (begins true) or
// was answered (false). The user may take long to answer: the waits for the
// server's replies do not time out meanwhile.
void MarkSSHSessionAsking(UInt32 id, Boolean begins);
// Whether the entry's ssh is asking the user now, or asked within the last
// `seconds`.
Boolean SSHSessionAskedWithin(UInt32 id, double seconds);
// Whether the process is the entry's running ssh or descends from it (the
// askpass program ssh runs, or a jump host's ssh and its askpass). False for
// an unknown id or an entry whose ssh has not started.
Boolean IsSSHSessionDescendant(UInt32 id, SInt32 pid);

// ----- Processes

// Starts ssh for the host: the subsystem (is-subsystem true, "sftp") or the
// remote command. The port is 0 when none was given. `status` is the owning
// session's first-error status, which stops the stream operations once it is
// not 0; it must outlive the process. On success `process` is new; on
// failure nothing remains (no process, no session entry).
OSStatus LaunchSSH(const SafeString& command, Boolean isSubsystem, const SafeString& host, UInt16 port,
                   const SafeString& user, const SafeString& password, const OSStatus& status,
                   SSHProcess*& process);
// Closes both descriptors, ends the process, removes the session entry and
// clears the reference; a cleared reference is ignored.
void EndSSHProcess(SSHProcess*& process);
inline void CloseSSHConnection(SSHProcess*& process) {
    EndSSHProcess(process);
}
// The user cancelled a password dialog of this process's session: the
// sessions report -128 instead of the stream error that follows.
Boolean IsSSHLaunchCancelled(const SSHProcess* process);
inline Boolean SSHPromptCancelled(const SSHProcess* process) {
    return IsSSHLaunchCancelled(process);
}

UInt32 SSHSessionID(const SSHProcess* process);
SInt32 SSHProcessID(const SSHProcess* process);
int SSHStreamDescriptor(const SSHProcess* process);
inline int SSHSocketDescriptor(const SSHProcess* process) {
    return SSHStreamDescriptor(process);
}
int SSHErrorDescriptor(const SSHProcess* process);
OSStatus SSHSessionStatus(const SSHProcess* process);
Boolean SSHProcessFailed(const SSHProcess* process);
void MarkSSHProcessFailed(SSHProcess* process);
// The same under the names the session code uses for a broken connection.
inline Boolean SSHConnectionBroken(const SSHProcess* process) {
    return SSHProcessFailed(process);
}
inline void MarkSSHConnectionBroken(SSHProcess* process) {
    MarkSSHProcessFailed(process);
}
// Test seam: a process record on descriptors the caller made (no child, no
// session entry), made non-blocking as a launch makes them; EndSSHProcess
// closes them.
SSHProcess* NewSSHProcessForTesting(int stream, int error, const OSStatus& status);

// Reads what ssh has written to its error stream so far, without waiting,
// passes each whole line to the debug log and records -800002 when a line is
// exactly the changed-host-key warning. A line that has not ended yet is kept
// for the next read. Cheap enough to call on every wait.
void DrainSSHErrorOutput(SSHProcess* process);
// Whether ssh's error stream has reached its end (or there is none): nothing
// more will come to drain.
Boolean SSHErrorStreamEnded(const SSHProcess* process);
// Drains, then answers 0, or -800002 once the warning has been seen.
OSStatus ReadSSHErrorOutput(SSHProcess* process);
inline OSStatus ProcessSSHErrorOutput(SSHProcess* process) {
    return ReadSSHErrorOutput(process);
}

// Removes the host's entries from the user's known-hosts files, those ssh
// itself reads for the host with the program's extra arguments
// (~/.ssh/known_hosts unless the user's configuration names others): plain
// names equal to the host or the host in brackets with any port, and hashed
// names of the host and, for a port other than 0 and 22, of "[host]:port".
// Each file is replaced whole or not at all, and only when it named the
// host; every failure leaves it as it was and is not reported.
void RemoveKnownHostEntries(const SafeString& host, UInt16 port);
inline void CheckKnownHosts(const SafeString& host, UInt16 port) {
    RemoveKnownHostEntries(host, port);
}
// The home folder ssh uses for "~" (the password database's, which may
// differ from $HOME): the connection-sharing folder lives there. Tests point
// it at a private folder of their own.
std::string SSHHomeFolder();
void SetSSHHomeFolderForTesting(const std::string& home);

// ----- Command line and environment

// The SSHPath preference when it holds a string, else "/usr/bin/ssh".
void GetSSHPath(SafeString& path);
// The argument list with the program path in slot 0.
OSStatus BuildSSHArguments(const SafeString& command, Boolean isSubsystem, const SafeString& host,
                           UInt16 port, const SafeString& user, ArgumentList& list);
// ssh's whole environment for the session id.
OSStatus BuildSSHEnvironment(UInt32 sessionID, EnvironmentList& list);

// ----- Start-up

// Registers SSHLauncherStartup and SSHLauncherShutdown.
void RegisterSSHLauncherStartup();
// Empties the tables, removes the connection-sharing folder
// (~/.ssh/varnlode) when it is empty, and when the SSHControlMaster
// preference is on makes it again and turns connection sharing on.
OSStatus SSHLauncherStartup(SInt32& moduleCode);
void SSHLauncherShutdown();
// The ControlPath text ("" when connection sharing is off).
void GetSSHControlPath(SafeString& path);
