/*
 * Sets up an SFTP session over an ssh process and supplies the packet, path, status and transcript
 * helpers it uses. SFTPConnect launches ssh, then SFTPInit exchanges versions, asks for the
 * server's limits if they are offered, and resolves the home folder. Requests and replies share
 * session.packet, so a reply must be read out before the next request is built. The first steps to
 * fail leave their code in session.error, and while it is set no packet is sent or received. Paths
 * are held percent-escaped and decoded when they go on the wire.
 */
#include "protocols/ssh/SFTPConnection.h"

#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/SFTPTransferTasks.h"
#include "protocols/ssh/SSHStreams.h"

#include <algorithm>
#include <string>

namespace {

// The escapes a path keeps on the wire: a NUL would end the name on the
// server, and "%2F" is a name's own slash, not a folder separator.
const CharSet& KeptEscapes() {
    // The length is given explicitly because the text starts with a NUL; without it the view would
    // end there and be empty.
    static const CharSet keep(std::string_view("\0/", 2));
    return keep;
}

OSStatus StreamFailure(SFTPSession& sftp, OSStatus status) {
    return SSHExplainFailure(sftp.connection, status);
}

} // namespace

// Fields follow each other without tags, so they must be read in exactly this order, and the flags
// tell which are there. With only size and permissions flagged, the block is 4 + 8 + 4 = 16 bytes.
// Fields not flagged keep their defaults; after an error the structure may be partly filled.
OSStatus SFTPReadAttributes(PacketBuffer& buffer, SFTPAttributes& a) {
    a = SFTPAttributes{};
    OSStatus err = PacketGetUInt32(buffer, a.flags);
    if (err == noErr && (a.flags & kSFTPAttrSize))
        err = PacketGetUInt64(buffer, a.size);
    if (err == noErr && (a.flags & kSFTPAttrUIDGID)) {
        err = PacketGetUInt32(buffer, a.uid);
        if (err == noErr)
            err = PacketGetUInt32(buffer, a.gid);
    }
    if (err == noErr && (a.flags & kSFTPAttrPermissions))
        err = PacketGetUInt32(buffer, a.permissions);
    if (err == noErr && (a.flags & kSFTPAttrTimes)) {
        err = PacketGetUInt32(buffer, a.accessTime);
        if (err == noErr)
            err = PacketGetUInt32(buffer, a.modificationTime);
    }
    if (err == noErr && (a.flags & kSFTPAttrExtended)) {
        UInt32 count = 0;
        err = PacketGetUInt32(buffer, count);
        // The count is the server's claim: each pair takes at least 8 bytes
        // of the packet, so a false one runs out at its end.
        for (UInt32 i = 0; err == noErr && i < count; ++i) {
            err = PacketSkipString(buffer);
            if (err == noErr)
                err = PacketSkipString(buffer);
        }
    }
    return err;
}

// --- Sending and receiving -----------------------------------------------------

void SFTPWritePacket(SFTPSession& sftp, UInt8 type, Boolean withID, UInt32 requestID) {
    ProtocolSession& session = *sftp.session;
    PacketBuffer& buffer = session.packet;
    // Failures while putting fields are kept in buffer.error and surface here, so callers can fill
    // a packet without checking each put.
    SetSessionError(session, buffer.error);
    if (session.error != noErr) {
        // Drops the half-built packet, so that its bytes do not end up in a later one.
        PacketBufferReset(buffer);
        return;
    }
    const OSStatus status = SSHSendPacket(sftp.connection, buffer, withID, type, requestID);
    SetSessionError(session, StreamFailure(sftp, status));
}

void SFTPSendRequest(SFTPSession& sftp, UInt8 type) {
    // The id can be 1 each time because the exchanges here wait for the reply before sending the
    // next request.
    SFTPWritePacket(sftp, type, true, 1);
}

void SFTPReadPacket(SFTPSession& sftp, UInt8& type, Boolean withID, UInt32& requestID) {
    ProtocolSession& session = *sftp.session;
    // Cleared first, so that a caller sees type 0 if nothing is received.
    type = 0;
    requestID = 0;
    if (session.error != noErr)
        return;
    const OSStatus status = SSHReceivePacket(sftp.connection, session.packet, withID, type, requestID);
    SetSessionError(session, StreamFailure(sftp, status));
}

void SFTPReadReply(SFTPSession& sftp, UInt8& type) {
    UInt32 id = 0;
    SFTPReadPacket(sftp, type, true, id);
}

void SFTPDecodePath(const SafeString& path, SafeString& decoded) {
    decoded.Assign(path);
    // Byte for byte: a name that is no UTF-8 must reach the server as the
    // listing gave it, or the item could not be found.
    DecodePercentEscapeBytes(decoded, KeptEscapes());
}

void SFTPPutPath(PacketBuffer& buffer, const SafeString& path) {
    // Decoding works on a copy, so the caller's path keeps its escapes.
    String2502 decoded;
    SFTPDecodePath(path, decoded);
    PacketPutString(buffer, decoded);
}

// --- The transcript -------------------------------------------------------------

String255 SFTPPacketName(UInt8 type) {
    // Request types index their table directly, while reply types start above 100: type 101 reads
    // entry 1 of the reply table.
    if (type >= 1 && type <= 20)
        return GetTableString(kSFTPRequestNamesTable, type);
    return GetTableString(kSFTPReplyNamesTable, SInt32(type) - 100);
}

void SFTPLogPacket(SFTPSession& sftp, UInt8 type, const SafeString& text) {
    // The line is built in the session's own serverMessage, so each logged packet replaces the one
    // before.
    SafeString& message = sftp.session->serverMessage;
    message.Assign(SFTPPacketName(type));
    if (!text.Empty()) {
        message.Append(' ');
        message.Append(text);
    }
    DebugLogLine(message);
}

void SFTPLogPath(SFTPSession& sftp, UInt8 type, const SafeString& path) {
    String2502 shown(path);
    DecodePercentEscapes(shown, KeptEscapes());
    SFTPLogPacket(sftp, type, shown);
}

void SFTPLogStatus(SFTPSession& sftp, UInt32 status, const SafeString& message) {
    String255 text;
    // Status 0 reads entry 1, hence the added one. The bound also keeps huge codes from wrapping:
    // 4294967295 would become -1 as SInt32 and then ask for entry 0.
    if (status < 1000)
        GetTableString(text, kSFTPStatusTextsTable, SInt32(status) + 1);
    // A code without a text in the table is shown as its number.
    if (text.Empty())
        text.Assign(std::to_string(status));
    SafeString& line = sftp.session->serverMessage;
    ReplaceParameters2(line, String15("^1 ^2"), SFTPPacketName(kSFTPStatus), text);
    if (!message.Empty()) {
        line.Append(' ');
        line.Append(message);
    }
    DebugLogLine(line);
}

// --- STATUS and HANDLE replies --------------------------------------------------

OSStatus SFTPReadStatus(PacketBuffer& buffer, UInt32& status, SafeString& message) {
    status = 0;
    message.length = 0;
    const OSStatus err = PacketGetUInt32(buffer, status);
    if (err != noErr)
        return err;
    // The message is optional: if it cannot be read it is left empty, and the status code still
    // counts.
    if (PacketGetString(buffer, message) != noErr)
        message.length = 0;
    return noErr;
}

// Reads the STATUS from session.packet, so it must run before that buffer is reused. The kind
// decides what a status other than OK does: it finishes the request and keeps the code in
// requestFailure, it fails the whole session, or, for another kind, it is only logged.
void SFTPHandleStatus(SFTPSession& sftp, SInt32 kind) {
    ProtocolSession& session = *sftp.session;
    if (session.error != noErr)
        return;
    UInt32 status = 0;
    String2502 message;
    const OSStatus err = SFTPReadStatus(session.packet, status, message);
    if (err != noErr) {
        SetSessionError(session, err);
        return;
    }
    SFTPLogStatus(sftp, status, message);
    if (status == kSFTPStatusOK)
        return;
    const OSStatus failure = SFTPStatusError(status);
    if (kind == kSFTPStatusFailsRequest) {
        sftp.requestFailure = failure;
        FinishSessionRequest(session, failure);
    } else if (kind == kSFTPStatusFailsSession)
        SetSessionError(session, failure);
}

// True means that handle was filled in. False with session.error still clear means the server
// answered with a STATUS, so the caller cannot go by session.error alone.
Boolean SFTPReadHandle(SFTPSession& sftp, SFTPHandle& handle) {
    ProtocolSession& session = *sftp.session;
    UInt8 type = 0;
    SFTPReadReply(sftp, type);
    if (session.error != noErr)
        return false;
    switch (type) {
    case kSFTPStatus:
        SFTPHandleStatus(sftp, kSFTPStatusFailsRequest);
        return false;
    case kSFTPHandleReply:
        SetSessionError(session, PacketGetShortString(session.packet, handle));
        return session.error == noErr;
    default:
        SetSessionError(session, kSFTPUnexpectedReplyErr);
        return false;
    }
}

// --- Connection set-up ----------------------------------------------------------

void SFTPConnect(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    LaunchSessionSSH(session, String15("sftp"), true, sftp.connection);
    if (session.error == noErr) {
        SFTPInit(sftp);
        // ssh's error output is read whether or not the set-up succeeded, and the result is
        // recorded as a session error too.
        SetSessionError(session, ReadSSHErrorOutput(sftp.connection));
    }
    // A failed connect at any step ends the ssh process here, so none is left running.
    if (session.error != noErr)
        EndSSHProcess(sftp.connection);
}

namespace {
constexpr const char* kLimitsExtension = "limits@openssh.com";
}

void SFTPInit(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseVersion;
    PacketBufferReset(session.packet);
    PacketPutUInt32(session.packet, 3);
    // INIT and VERSION carry the protocol version where other packets have their request id, so
    // both are handled with withID false.
    SFTPWritePacket(sftp, kSFTPInit, false, 0);
    SFTPLogPacket(sftp, kSFTPInit);
    if (session.error == noErr)
        SFTPReadVersion(sftp);
    // The limits request is sent only to a server that listed the extension, which SFTPReadVersion
    // has just found out.
    if (session.error == noErr && sftp.offersLimits)
        SFTPAskLimits(sftp);
    if (session.error == noErr)
        SFTPRealPath(sftp);
}

void SFTPReadVersion(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    UInt8 type = 0;
    UInt32 id = 0;
    SFTPReadPacket(sftp, type, false, id);
    if (session.error == noErr && type != kSFTPVersion)
        SetSessionError(session, kSFTPMalformedErr);
    if (session.error != noErr)
        return;
    // A later version, and extension pairs after it, are taken as they come:
    // the client speaks version 3 whatever the server offers.
    UInt32 version = 0;
    SetSessionError(session, PacketGetUInt32(session.packet, version));
    if (session.error != noErr)
        return;
    SFTPLogPacket(sftp, kSFTPVersion, String15(std::to_string(version)));
    // Pairs that cannot be read end the list without failing the session.
    sftp.offersLimits = false;
    // The default write length, which stays in force unless SFTPAskLimits finds a usable limit.
    sftp.writeLength = kSFTPBlockSize;
    PacketBuffer& packet = session.packet;
    // Each pair is a name and a value; the value is skipped, since only the name matters here.
    while (packet.readPosition < packet.length) {
        String255 name;
        if (PacketGetString(packet, name) != noErr || PacketSkipString(packet) != noErr)
            break;
        if (name == kLimitsExtension)
            sftp.offersLimits = true;
    }
}

// The answer only tunes writeLength. Another reply type or one too short to hold four numbers
// leaves the default, but a failure to send or receive still fails the session.
void SFTPAskLimits(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    PacketBufferReset(session.packet);
    PacketPutString(session.packet, String255(kLimitsExtension));
    SFTPSendRequest(sftp, kSFTPExtended);
    UInt8 type = 0;
    SFTPReadReply(sftp, type);
    if (session.error != noErr || type != kSFTPExtendedReply)
        return;
    // Longest packet, read, write, open handles; 0 means no limit told.
    UInt64 limits[4] = {};
    for (UInt64& limit : limits)
        if (PacketGetUInt64(session.packet, limit) != noErr)
            return;
    UInt64 most = limits[2];
    // The WRITE's head (its type, id, handle, offset and length) goes in
    // the same packet as the data.
    constexpr UInt64 kHeadRoom = 1024;
    // A packet limit of 262144 with no write limit gives 262144 - 1024 = 261120, and a smaller
    // write limit wins over that. A packet limit of 1024 or less gives 0, so the subtraction
    // cannot wrap below zero.
    if (limits[0] != 0)
        most = std::min(most == 0 ? limits[0] : most, limits[0] > kHeadRoom ? limits[0] - kHeadRoom : 0);
    // 0 means that no usable limit came out, and the default stays.
    if (most != 0)
        sftp.writeLength = SFTPWriteLengthFor(most);
}

// Asks the server to resolve ".", which gives the folder the login starts in, and keeps the answer
// in session.effectiveURL.
void SFTPRealPath(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseRealPath;
    PacketBufferReset(session.packet);
    const String15 dot(".");
    SFTPPutPath(session.packet, dot);
    SFTPSendRequest(sftp, kSFTPRealpath);
    SFTPLogPath(sftp, kSFTPRealpath, dot);
    UInt8 type = 0;
    SFTPReadReply(sftp, type);
    if (session.error != noErr)
        return;
    switch (type) {
    case kSFTPStatus:
        // Without a home folder the set-up cannot go on, so a refusal fails the session and not
        // just a request.
        SFTPHandleStatus(sftp, kSFTPStatusFailsSession);
        break;
    case kSFTPName: {
        SafeString& home = session.effectiveURL;
        UInt32 count = 0;
        // The count is read only to step past it; the first name is taken and the rest of the
        // reply is left unread.
        OSStatus err = PacketGetUInt32(session.packet, count);
        if (err == noErr)
            err = PacketGetString(session.packet, home);
        if (err != noErr) {
            // A partly read name must not stay behind as the home folder.
            home.length = 0;
            SetSessionError(session, err);
            break;
        }
        // The server sends raw bytes, while paths are held escaped, so the name is encoded before
        // it is compared and logged; SFTPLogPath decodes it again for display.
        EncodePercentEscapes(home, CharSet());
        // The flag is true only for a home of exactly "/"; "/home" gives false. It is written on
        // each successful reply, so a changed home replaces the earlier value.
        SetServerFlag(session.host, session.user, home == "/");
        SFTPLogPath(sftp, kSFTPName, home);
        break;
    }
    default:
        SetSessionError(session, kSFTPMalformedErr);
        break;
    }
}
