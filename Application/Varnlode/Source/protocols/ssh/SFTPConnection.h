// The layer under every SFTP operation: SSH File Transfer Protocol version 3
// spoken through the system ssh client started with the "sftp" subsystem,
// one ssh per session. It starts ssh and exchanges versions, learns the home
// folder, sends a request built in the session's packet buffer, reads the
// reply into it, reads and reports STATUS replies, reads handles and
// attribute blocks, and writes one transcript line per packet.
//
// Every request of this layer and of the operations carries id 1, one at a
// time, and the id of its reply is not checked; the folder listing uses ids
// from 2 on, the transfer tasks their own. Paths are kept percent-encoded
// everywhere in the program; only what goes on the wire is decoded.
//
// Replies are the server's bytes: every read stays inside the packet
// (-8003000 past its end or for a string too long for its field), and a
// reply of the wrong type fails the session (-8003001). The session's first
// error wins; a routine does nothing once it is set.
//
// Everything runs on the session's cooperative thread; while a transfer
// task runs, the thread stays off the ssh socket.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/engine/ProtocolSession.h"
#include "protocols/ssh/PacketBuffer.h"
#include "protocols/ssh/SSHLauncher.h"

// Packet types, as version 3 numbers them.
enum : UInt8 {
    kSFTPInit = 1,
    kSFTPVersion = 2,
    kSFTPOpen = 3,
    kSFTPClose = 4,
    kSFTPRead = 5,
    kSFTPWrite = 6,
    kSFTPLstat = 7,
    kSFTPFstat = 8,
    kSFTPSetstat = 9,
    kSFTPOpendir = 11,
    kSFTPReaddir = 12,
    kSFTPRemove = 13,
    kSFTPMkdir = 14,
    kSFTPRmdir = 15,
    kSFTPRealpath = 16,
    kSFTPStat = 17,
    kSFTPRename = 18,
    kSFTPExtended = 200,
    kSFTPStatus = 101,
    kSFTPHandleReply = 102,
    kSFTPData = 103,
    kSFTPName = 104,
    kSFTPAttrs = 105,
    kSFTPExtendedReply = 201,
};

// Attribute flags.
enum : UInt32 {
    kSFTPAttrSize = 1,
    kSFTPAttrUIDGID = 2,
    kSFTPAttrPermissions = 4,
    kSFTPAttrTimes = 8,
    kSFTPAttrExtended = 0x80000000,
};

// OPEN flags.
enum : UInt32 { kSFTPOpenRead = 1, kSFTPOpenWrite = 2, kSFTPOpenCreate = 8, kSFTPOpenTruncate = 16 };

// STATUS codes.
enum : UInt32 {
    kSFTPStatusOK = 0,
    kSFTPStatusEOF = 1,
    kSFTPStatusNoSuchFile = 2,
    kSFTPStatusPermissionDenied = 3,
    kSFTPStatusFailure = 4,
    kSFTPStatusBadMessage = 5,
    kSFTPStatusNoConnection = 6,
    kSFTPStatusConnectionLost = 7,
    kSFTPStatusOpUnsupported = 8,
};

enum : OSStatus {
    kSFTPStatusBaseErr = -54000,             // minus the status: an SFTP status that failed a request
    kSFTPMalformedErr = kPacketMalformedErr, // -8003000
    kSFTPUnexpectedReplyErr = -8003001,
    kSFTPBadHandleErr = kPacketBadHandleErr, // -206
};

// The error of a request that a STATUS failed.
constexpr OSStatus SFTPStatusError(UInt32 status) {
    return kSFTPStatusBaseErr - OSStatus(status);
}

// What a STATUS other than 0 does (SFTPHandleStatus).
enum : SInt32 {
    kSFTPStatusLogged = 0,       // only written to the transcript
    kSFTPStatusFailsRequest = 1, // the request ends with it; the connection goes on
    kSFTPStatusFailsSession = 2, // the session ends with it
};

// Phases the SFTP client reports.
enum : SInt32 {
    kSFTPPhaseConnecting = 1,
    kSFTPPhaseConnected = 2,
    kSFTPPhaseRealPath = 16,
    kSFTPPhaseDelete = 18,
    kSFTPPhaseMakeFolder = 20,
    kSFTPPhaseTransfer = 28,
    kSFTPPhaseVersion = 37,
    kSFTPPhaseRename = 38,
    kSFTPPhaseSetPermissions = 39,
    kSFTPPhaseCreateFile = 41,
    kSFTPPhaseItemKind = 42,
};

// String tables that name packets and statuses in the transcript.
enum : SInt32 {
    kSFTPRequestNamesTable = 307, // by type, 1 to 20
    kSFTPReplyNamesTable = 308,   // by type - 100
    kSFTPStatusTextsTable = 309,  // by status + 1
};

// The longest path or name read or written.
inline constexpr UInt32 kSFTPPathCapacity = 2502;

// The thread's context, which every SFTP routine reaches: the session it was
// started with and its ssh (nil until launched and after it was closed). The
// session owns it.
struct SFTPSession : SessionContext {
    ProtocolSession* session = nullptr;
    SSHProcess* connection = nullptr;
    // A rename's target, resolved like the request's path.
    String2502 secondPath;
    // The status a STATUS reply ended the current request with (the
    // connection going on), 0 while none did.
    OSStatus requestFailure = noErr;
    // Whether the server's version named the extension that reports its
    // limits, and the data length the upload's WRITEs carry (32768 unless
    // the server said it takes more).
    Boolean offersLimits = false;
    UInt32 writeLength = 32768;
};

// An attribute block; fields whose flag is clear are 0.
struct SFTPAttributes {
    UInt32 flags;
    UInt64 size;
    UInt32 uid;
    UInt32 gid;
    UInt32 permissions;
    UInt32 accessTime;
    UInt32 modificationTime;
};

// Reads a whole attribute block in protocol order, the extended pairs
// skipped; each read stays inside the packet.
OSStatus SFTPReadAttributes(PacketBuffer& buffer, SFTPAttributes& attributes);

// --- Sending and receiving -----------------------------------------------------

// The buffer's sticky error becomes the session's (so a packet that could
// not be built whole is never sent); then, without an error, the packet is
// sent and its status becomes the session's.
void SFTPWritePacket(SFTPSession& sftp, UInt8 type, Boolean withID, UInt32 requestID);
void SFTPSendRequest(SFTPSession& sftp, UInt8 type);
// Nothing once the session has an error. A failure becomes the session's
// error: -128 when the user cancelled a prompt of this ssh, -800002 when ssh
// reported a changed host key, else the stream's status.
void SFTPReadPacket(SFTPSession& sftp, UInt8& type, Boolean withID, UInt32& requestID);
void SFTPReadReply(SFTPSession& sftp, UInt8& type);
// The path with its escapes decoded (all but %00 and %2F, byte for byte) as
// a string of the request.
void SFTPPutPath(PacketBuffer& buffer, const SafeString& path);
// The path as the wire carries it.
void SFTPDecodePath(const SafeString& path, SafeString& decoded);

// --- The transcript -------------------------------------------------------------

// The packet type's name, a blank and the text (a path's escapes decoded
// first) become the server message and a transcript line.
void SFTPLogPacket(SFTPSession& sftp, UInt8 type, const SafeString& text = String15(""));
void SFTPLogPath(SFTPSession& sftp, UInt8 type, const SafeString& path);
// "STATUS <status text>" and the server's message when it sent one.
void SFTPLogStatus(SFTPSession& sftp, UInt32 status, const SafeString& message);
// The name of a packet type; empty for a type no table names.
String255 SFTPPacketName(UInt8 type);

// --- STATUS and HANDLE replies --------------------------------------------------

// The status code (its read failure is returned) and the message; a message
// that cannot be read is empty and no failure.
OSStatus SFTPReadStatus(PacketBuffer& buffer, UInt32& status, SafeString& message);
// For a STATUS reply in the buffer, when the session has no error: reads and
// logs it and, for a status other than 0, does what the kind says (a failed
// request's status is also kept in the context).
void SFTPHandleStatus(SFTPSession& sftp, SInt32 kind);
// Reads the reply to an OPEN or OPENDIR: true with the handle; a STATUS
// fails only the request; a handle of length 0 or above 256 bytes fails the
// session with -206, any other reply with -8003001.
Boolean SFTPReadHandle(SFTPSession& sftp, SFTPHandle& handle);

// --- Connection set-up ----------------------------------------------------------

// Starts ssh for the session's host, port, user and password, then INIT,
// VERSION and REALPATH "."; what ssh wrote to its error stream reaches the
// transcript. On any failure ssh is ended and the connection cleared.
void SFTPConnect(SFTPSession& sftp);
// The version exchange and the home folder on a started ssh.
void SFTPInit(SFTPSession& sftp);
void SFTPReadVersion(SFTPSession& sftp);
// When the server offers it, asks for its limits and takes the longest WRITE
// it accepts as the upload's write length; a server that refuses or answers
// something else keeps 32768. Only a broken connection fails the session.
void SFTPAskLimits(SFTPSession& sftp);
// The home folder, percent-encoded, into the session's effective URL; the
// server flag named by the session's host and user records whether it is
// "/", as the FTP session records it.
void SFTPRealPath(SFTPSession& sftp);
