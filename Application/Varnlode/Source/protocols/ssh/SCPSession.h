// The SCP session: one request, one ssh. The remote command comes from the
// host preference of the request's op ("SCPDownloadSubsystem" for a
// download, "SCPListSubsystem" for a listing, "SCPUploadSubsystem" for an
// upload and a new empty file, "SCPNewDirectorySubsystem" for a new folder),
// its "^1" replaced by the path quoted as one word for the remote shell and
// "^2" by the listing's options. Other ops fail with -978200 before ssh
// starts. The path is quoted so that every login shell (sh, bash, dash, zsh,
// fish, tcsh) passes it unchanged; a template that needs a POSIX shell runs
// under "sh -c", and so does a new empty file, which an existing item of
// that name refuses with -48 before scp's sink could empty it. The records and acknowledgements are exchanged
// here, the data by the tasks of SCPTasks.h.
//
// The peer's bytes are hostile: a download's first record must be a file
// record "C<4 octal digits> <size> <name>" (one time record before it is
// answered and skipped; an end-of-folder record gives -978203, anything else
// -978202); the record's name is never used locally, only the request's
// local item is written; the byte the source sends after the data must be 0,
// or the file (which a failed read on the server fills with zeros) is not
// completed. A download always starts at byte 0: SCP has no offset.
//
// Everything runs on the session's cooperative thread.
#pragma once

#include "protocols/engine/SessionBodies.h"
#include "protocols/ssh/SSHLauncher.h"

enum : OSStatus {
    kSCPNoCommandErr = -978200,
    kSCPConnectionBrokenErr = -978201,
    kSCPBadResponseErr = -978202,
    kSCPEndOfFolderErr = -978203,
};

enum : SInt32 { kSCPPhaseTransfer = 28 };

// Room for a command whose path was quoted twice (for "sh -c" and for the
// login shell): never cut, a cut command names another item.
inline constexpr UInt32 kSCPCommandCapacity = 65535;
// The error line the new-file command prints for an existing item.
inline constexpr const char* kSCPItemExistsReply = "File exists";

struct SCPContext : SessionContext {
    ~SCPContext() override { CloseSSHConnection(connection); }
    ProtocolSession* session = nullptr;
    SSHProcess* connection = nullptr;
    SafeStr<kSCPCommandCapacity> command;
    // A download's first byte 0 went out while connecting.
    Boolean readySent = false;
};

// The remote command of the session's request: 0, or -978200 for an op
// without one, or the failure to hold the command (-1410).
OSStatus BuildSCPCommand(ProtocolSession& session, SafeString& command);
// A file record's mode and size, parsed whole: "C0644 1234 name".
Boolean ParseSCPFileRecord(const SafeString& record, UInt32& mode, SInt64& size);

void SCPConnect(SCPContext& scp);
void SCPDownload(SCPContext& scp);
void SCPList(SCPContext& scp);
void SCPUpload(SCPContext& scp);
void SCPCreateFile(SCPContext& scp);
void SCPMakeFolder(SCPContext& scp);

// The body's steps.
void SCPSessionConnect(ProtocolSession& session);
OSStatus SCPRunRequest(ProtocolSession& session);
void SCPSessionDisconnect(ProtocolSession& session);

void* SCPThread(void* session);
void InstallSCPSessionBody();
