// Reading and writing the ssh stream of an SSHProcess (SSHLauncher.h) from a
// session's cooperative thread: exact reads and writes that wait while the
// non-blocking socket has nothing to give or take (a cooperative wait on the
// socket and on ssh's error stream, which is drained whenever it has
// something; the wait also ends at once when the owning session fails or the
// engine stops, -900037, and after 60 seconds without a byte, -3259), the
// length-framed packets of the SFTP client, the counted strings, handles and
// data of the remote-helper protocol, and the strings and replies of SCP.
//
// Every operation first looks at the owning session's status, which it
// returns unchanged when it is not 0, and at the process's failed flag: once
// any operation has failed, each later one fails at once with its family's
// code (-8003000 packets, -978100 handles, data and counted strings, -978201
// SCP strings and replies) without touching the socket.
//
// The module also keeps the registry of the remote-helper scripts that the
// helper sessions send to servers, filled at start-up and read afterwards.
#pragma once

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "protocols/engine/ProtocolSession.h"
#include "protocols/ssh/PacketBuffer.h"
#include "protocols/ssh/SSHLauncher.h"

// The longest a session waits for its server to answer (or to take what it
// sends) outside a transfer's data, as the transfer tasks wait for data.
inline constexpr double kSSHReplyWaitSeconds = 60;
// Tests shorten it; 0 restores it.
void SetSSHReplyWaitForTesting(double seconds);

enum : OSStatus {
    kSSHPacketErr = kPacketMalformedErr, // -8003000
    kSSHHelperStreamErr = -978100,
    kSSHSCPStreamErr = -978201,
};

// The largest packet accepted from a server: the length field may claim at
// most this many bytes after it. A larger claim, or one shorter than the
// header after the length field, fails the stream before anything is
// allocated.
inline constexpr UInt32 kMaxSSHPacketLength = 256 * 1024;

// Kinds of SSHReadReplyLine.
enum : SInt32 {
    kSCPReplyOK = 0,      // the byte 0
    kSCPReplyText = 1,    // a line that began with another byte
    kSCPReplyWarning = 2, // the byte 1 and a message
    kSCPReplyError = 3,   // the byte 2 and a message, an empty line, or an overlong line
};

// Why the stream failed, as a session reports it: the user's cancel of a
// prompt (-128), or ssh's refusal of a changed host key (-800002), say more
// than the end of the stream that followed them. 0 stays 0.
OSStatus SSHExplainFailure(SSHProcess* process, OSStatus status);

// The first step of every session over ssh: phase 1, state running, progress
// reset, then ssh started for the session's host (as the URL gave it:
// without a port of its own, ssh takes the one its configuration names),
// port, user and password, with the subsystem or the remote command; the
// launch's failure becomes the session error.
void LaunchSessionSSH(ProtocolSession& session, const SafeString& command, Boolean isSubsystem,
                      SSHProcess*& process);

OSStatus SSHWriteFully(SSHProcess* process, const void* bytes, ByteCount count);
// Waits until the stream has something to read, or has ended, without
// reading it.
OSStatus SSHAwaitOutput(SSHProcess* process);
// The end of the stream is eofErr (-39).
OSStatus SSHReadFully(SSHProcess* process, void* buffer, ByteCount count);
OSStatus SSHReadByte(SSHProcess* process, UInt8& byte);

// Writes the length (payload + 5, or + 9 with id, less the 4 bytes of the
// length itself), the type, the request id when with id, and the payload.
// The buffer is reset in every case.
OSStatus SSHSendPacket(SSHProcess* process, PacketBuffer& buffer, Boolean withID, UInt8 type,
                       UInt32 requestID);
// Reads one packet into the buffer (reset first); on failure type and id are
// 0 and the buffer is empty.
OSStatus SSHReceivePacket(SSHProcess* process, PacketBuffer& buffer, Boolean withID, UInt8& type,
                          UInt32& requestID);

OSStatus SSHSendHandle(SSHProcess* process, Handle handle);
OSStatus SSHSendData(SSHProcess* process, CFDataRef data);
inline OSStatus SSHWriteHandle(SSHProcess* process, Handle handle) {
    return SSHSendHandle(process, handle);
}
inline OSStatus SSHWriteData(SSHProcess* process, CFDataRef data) {
    return SSHSendData(process, data);
}
// A big-endian 16-bit count, then the bytes; a count above the string's
// capacity fails with -978100. The string is empty after any failure. With
// `strayLine`, a count above the capacity whose two bytes are printable is
// taken for the start of a line of text (what a login shell's start-up file
// prints before the remote program runs): the line, up to its line feed and
// at most the stray string's capacity, goes there.
OSStatus SSHReadCountedString(SSHProcess* process, SafeString& string, SafeString* strayLine = nullptr);
inline OSStatus SSHReadFramedText(SSHProcess* process, SafeString& text, SafeString* strayLine = nullptr) {
    return SSHReadCountedString(process, text, strayLine);
}

OSStatus SSHSendString(SSHProcess* process, const SafeString& string);
inline OSStatus SSHWriteText(SSHProcess* process, const SafeString& text) {
    return SSHSendString(process, text);
}
// One SCP reply: its kind and text (see the kinds above). A lone LF gives
// kind 3 and "Empty Line"; a line that fills the string ends there with kind
// 3, the byte that did not fit consumed.
OSStatus SSHReadReplyLine(SSHProcess* process, SInt32& kind, SafeString& text);
inline OSStatus SCPReadResponse(SSHProcess* process, SInt32& kind, SafeString& text) {
    return SSHReadReplyLine(process, kind, text);
}

// ----- Helper-script registry

struct HelperScriptRecord {
    CFStringRef name;
    CFStringRef key;
    CFDataRef contents;
};

// Made empty by the launcher's start-up and emptied by its shut-down.
OSStatus InitHelperScripts();
void DisposeHelperScripts();

// Keeps copies of the three.
void AddHelperScript(CFStringRef name, CFStringRef key, CFDataRef contents);
// Registers the whole file; nothing when it cannot be read.
void LoadHelperScript(CFStringRef name, CFStringRef key, CFURLRef fileURL);
// The first record whose name equals the name, letter case ignored; the
// record's objects stay the registry's.
Boolean FindHelperScript(CFStringRef name, HelperScriptRecord& record);
// Not retained.
Boolean GetHelperScriptData(CFStringRef name, CFDataRef& contents);
// Retained for the caller; nil when none has the name.
CFStringRef CopyHelperScriptKey(CFStringRef name);
// Releases the three objects and clears the fields.
void DisposeHelperScript(HelperScriptRecord& record);
