/*
 * Carries the traffic with a running ssh over its non-blocking socket: packets with a length in
 * front, raw data and counted strings for helper scripts, and reply lines led by a marker byte.
 * Sending comes down to WriteGathered and receiving to SSHReadFully; both try the socket first and
 * call WaitForStream when it would block. The packet, script and reply calls begin with
 * EntryStatus and record failures through Fail, so a stream that broke midway is not used again.
 * Beside this, the code launches ssh for a session, turns a bare failure into its cause, and keeps
 * a registry of helper scripts that InitHelperScripts must create before scripts are added.
 */
#include "protocols/ssh/SSHStreams.h"

#include "CarbonCore/MemoryManager.h"
#include "core/HandleArray.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyMPServices.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/SSHPrompts.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Shared by the waits of all sessions; SetSSHReplyWaitForTesting changes it.
double gReplyWaitSeconds = kSSHReplyWaitSeconds;

// The wait's condition. It only says that waiting is pointless; WaitForStream works out afterwards
// which of the two reasons it was.
Boolean SessionEnded(void* parameter) {
    return SSHSessionStatus(static_cast<SSHProcess*>(parameter)) != noErr || GetEngineStopFlag();
}

// While the socket would block: waits until it is ready for the mode, the
// owning session fails or the engine stops. What ssh writes to its error
// stream meanwhile is drained as it comes, so a talkative ssh never stalls on
// it. A server that neither answers nor takes anything for
// kSSHReplyWaitSeconds ends the wait with -3259, unless ssh is asking the
// user something or was answered within that time. 0, the session's
// status, -900037, -3259, or a failure of the wait.
OSStatus WaitForStream(SSHProcess* process, SInt32 mode) {
    for (;;) {
        // Built anew in each round, because the error stream may have ended since the last one.
        // The time limit starts afresh with it.
        CooperativeWaitSource source;
        source.descriptor = SSHStreamDescriptor(process);
        source.mode = mode;
        // A stream at its end stays readable, so waiting on it would wake the loop again and again
        // without any progress.
        if (!SSHErrorStreamEnded(process)) {
            source.secondDescriptor = SSHErrorDescriptor(process);
            source.secondMode = kWaitForRead;
        }
        source.condition = SessionEnded;
        source.context = process;
        SInt32 which = 0;
        const double limit = gReplyWaitSeconds;
        // The limit is passed in millionths of a second: 1.5 becomes 1500000.
        const OSStatus err = CooperativeWait(source, SInt64(limit * 1000000), which);
        // Time the user spends on a password dialog is not the server's silence, so the wait
        // starts over.
        if (err == kWaitTimedOutErr && SSHSessionAskedWithin(SSHSessionID(process), limit))
            continue;
        if (err == kWaitTimedOutErr)
            DebugLogLine(std::string_view("The server did not answer within " +
                                          std::to_string(SInt64(limit)) + " seconds"));
        if (err != noErr)
            return err;
        // Output on the error stream says nothing about the socket, so after draining it the wait
        // goes on.
        if (which == kWaitEndedBySecondDescriptor) {
            DrainSSHErrorOutput(process);
            continue;
        }
        // The session's own failure is reported before the engine's stop when both are true.
        if (which == kWaitEndedByCondition) {
            const OSStatus status = SSHSessionStatus(process);
            return status != noErr ? status : OSStatus(kEngineStoppedErr);
        }
        return noErr;
    }
}

// The status an operation starts from: the session's, else its own code when
// the stream has failed before.
OSStatus EntryStatus(SSHProcess* process, OSStatus familyErr) {
    // After a failure midway, the place in the stream is lost: the rest of a packet would be read
    // as the next header. A stream marked as failed is therefore refused from here on, with the
    // caller's kind of error.
    const OSStatus status = SSHSessionStatus(process);
    if (status != noErr)
        return status;
    return SSHProcessFailed(process) ? familyErr : noErr;
}

// Hands the error back so that it can wrap a return value; noErr marks nothing.
OSStatus Fail(SSHProcess* process, OSStatus err) {
    if (err != noErr)
        MarkSSHProcessFailed(process);
    return err;
}

UInt32 StreamGetBE32(const UInt8* p) {
    // The bytes 0, 0, 1, 2 give 258. Widening before the shift keeps a first byte of 128 or more
    // out of the sign bit of an int.
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

void StreamPutBE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

// Nil until InitHelperScripts has run. Items are numbered from 1.
HandleArray gStreamScripts = nullptr;

HelperScriptRecord* ScriptAt(UInt32 i) {
    return static_cast<HelperScriptRecord*>(HandleArrayItem(gStreamScripts, i));
}

} // namespace

namespace {

// Writes the pieces whole, in one call while the socket takes them: a
// packet's header and payload reach the peer together, not as two wake-ups.
OSStatus WriteGathered(SSHProcess* process, iovec* pieces, int count) {
    OSStatus err = SSHSessionStatus(process);
    const int fd = SSHStreamDescriptor(process);
    while (err == noErr && count > 0) {
        // Empty pieces, such as the payload of a bare packet, are dropped first. A send of nothing
        // returns 0 and would be taken for a full socket.
        if (pieces[0].iov_len == 0) {
            ++pieces;
            --count;
            continue;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        // sendmsg, not write: a peer that went away is an error here, not a
        // signal that ends the program.
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // The socket may take only part. With pieces of 9 and 100 bytes and 59 taken, the
            // first is dropped, 50 remain to account for, and the second starts 50 bytes further
            // on with 50 left.
            while (count > 0 && size_t(n) >= pieces[0].iov_len) {
                n -= ssize_t(pieces[0].iov_len);
                ++pieces;
                --count;
            }
            if (count > 0) {
                pieces[0].iov_base = static_cast<UInt8*>(pieces[0].iov_base) + n;
                pieces[0].iov_len -= size_t(n);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return ErrnoAsOSStatus();
        err = WaitForStream(process, kWaitForWrite);
    }
    // The session can fail while the last bytes go out, so its status is asked once more even when
    // everything was written.
    return err != noErr ? err : SSHSessionStatus(process);
}

} // namespace

// The state and progress are reset before the launch, so that they describe this attempt. The
// outcome is not returned but stored as the session's error.
void LaunchSessionSSH(ProtocolSession& session, const SafeString& command, Boolean isSubsystem,
                      SSHProcess*& process) {
    session.phase = kPhaseNewSession;
    session.state = kSessionRunning;
    ResetSessionProgress(session);
    // A copy is split, which leaves the session's own name as it was.
    String255 host(session.hostName.Empty() ? session.host : session.hostName);
    UInt16 port = 0;
    // Port 0 stands for a name without a usable port.
    if (!SplitHostPort(host, port))
        port = 0;
    SetSessionError(session, LaunchSSH(command, isSubsystem, host, port, session.user, session.password,
                                       session.error, process));
}

// Called with the status of a failed operation, often no more than an end of file, to find the
// reason behind it. Success, or a launch that made no process, passes through unchanged.
OSStatus SSHExplainFailure(SSHProcess* process, OSStatus status) {
    if (status == noErr || process == nullptr)
        return status;
    // A question no one could be asked is no cancel of the user's.
    if (IsSSHLaunchCancelled(process)) {
        // The order decides the message: a session that allows no questions comes first, then a
        // missing display, and only what remains counts as the user's own cancel.
        if (!SSHSessionMayAsk(SSHSessionID(process)))
            return errAENoUserInteraction;
        return SSHQuestionsCanBeShown() ? OSStatus(userCanceledErr) : OSStatus(kSSHQuestionNotShownErr);
    }
    // ssh reports a changed host key on its error stream; on the socket that looks like any other
    // lost connection.
    if (ReadSSHErrorOutput(process) == kSSHHostKeyChangedErr)
        return kSSHHostKeyChangedErr;
    return status;
}

OSStatus SSHWriteFully(SSHProcess* process, const void* bytes, ByteCount count) {
    // iovec has no const form; sendmsg only reads the bytes. A failure is not marked here, which
    // is left to callers that know whether the stream is still usable.
    iovec piece{const_cast<void*>(bytes), count};
    return WriteGathered(process, &piece, 1);
}

void SetSSHReplyWaitForTesting(double seconds) {
    // Zero or a negative number brings the normal limit back.
    gReplyWaitSeconds = seconds > 0 ? seconds : kSSHReplyWaitSeconds;
}

// Waits until there is something to read but takes nothing, so the next read starts at the first
// byte.
OSStatus SSHAwaitOutput(SSHProcess* process) {
    OSStatus err = EntryStatus(process, kSSHSCPStreamErr);
    if (err == noErr)
        err = WaitForStream(process, kWaitForRead);
    return err != noErr ? err : SSHSessionStatus(process);
}

// Fills the whole count or fails. After a failure the bytes already read are gone from the stream
// and their number is not told, which is why the framed readers mark the stream as failed.
OSStatus SSHReadFully(SSHProcess* process, void* buffer, ByteCount count) {
    OSStatus err = SSHSessionStatus(process);
    const int fd = SSHStreamDescriptor(process);
    auto* at = static_cast<UInt8*>(buffer);
    while (err == noErr && count > 0) {
        // The descriptor is non-blocking (the launch made it so).
        const ssize_t n = read(fd, at, count);
        if (n > 0) {
            at += n;
            count -= ByteCount(n);
            continue;
        }
        // The other side has closed. This is an error even when part of the count has arrived.
        if (n == 0)
            return eofErr;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return ErrnoAsOSStatus();
        err = WaitForStream(process, kWaitForRead);
    }
    return err != noErr ? err : SSHSessionStatus(process);
}

// Reads no further than the one byte, so whatever follows it is left for the next reader.
OSStatus SSHReadByte(SSHProcess* process, UInt8& byte) {
    return SSHReadFully(process, &byte, 1);
}

// The buffer is emptied on every path, so the caller can build the next packet in it whether or
// not this one went out. A packet refused for a build error does not mark the stream, as nothing
// of it was sent.
OSStatus SSHSendPacket(SSHProcess* process, PacketBuffer& buffer, Boolean withID, UInt8 type,
                       UInt32 requestID) {
    OSStatus err = EntryStatus(process, kSSHPacketErr);
    // A packet that could not be built whole is not sent.
    if (err == noErr && buffer.error != noErr)
        err = buffer.error;
    if (err == noErr) {
        const UInt32 header = withID ? 9 : 5;
        UInt8 bytes[9];
        // The length field does not count its own 4 bytes: 20 bytes of payload with an id give 20
        // + 9 - 4 = 25.
        StreamPutBE32(bytes, buffer.length + header - 4);
        bytes[4] = type;
        if (withID)
            StreamPutBE32(bytes + 5, requestID);
        iovec pieces[2] = {{bytes, header}, {buffer.data, buffer.length}};
        err = WriteGathered(process, pieces, 2);
        Fail(process, err);
    }
    PacketBufferReset(buffer);
    return err;
}

OSStatus SSHReceivePacket(SSHProcess* process, PacketBuffer& buffer, Boolean withID, UInt8& type,
                          UInt32& requestID) {
    // The results are cleared first, so a failure leaves nothing of an earlier packet behind.
    PacketBufferReset(buffer);
    type = 0;
    requestID = 0;
    OSStatus err = EntryStatus(process, kSSHPacketErr);
    if (err != noErr)
        return err;
    const UInt32 header = withID ? 9 : 5;
    UInt8 bytes[9];
    err = SSHReadFully(process, bytes, header);
    UInt32 payload = 0;
    if (err == noErr) {
        // The smallest valid length is 5 with an id and 1 without, for a packet with no payload. A
        // length of 25 with an id leaves 25 + 4 - 9 = 20 bytes to read.
        const UInt32 length = StreamGetBE32(bytes);
        // The length is the server's claim: it is checked before anything is
        // made to hold it.
        if (length < header - 4 || length > kMaxSSHPacketLength)
            err = kSSHPacketErr;
        else
            payload = length + 4 - header;
    }
    if (err == noErr && payload > 0) {
        err = PacketBufferReserve(buffer, payload);
        if (err == noErr)
            err = SSHReadFully(process, buffer.data, payload);
    }
    // Running out of memory marks the stream too: the payload is still unread in it, so the next
    // header could not be found.
    if (err != noErr) {
        Fail(process, err);
        PacketBufferReset(buffer);
        return err;
    }
    buffer.length = payload;
    type = bytes[4];
    requestID = withID ? StreamGetBE32(bytes + 5) : 0;
    // The packet is complete here, yet the session may have failed meanwhile; the caller must go
    // by the status and not by the filled buffer.
    return SSHSessionStatus(process);
}

OSStatus SSHSendHandle(SSHProcess* process, Handle handle) {
    OSStatus err = EntryStatus(process, kSSHHelperStreamErr);
    if (err != noErr)
        return err;
    // The block must not move while its address is in use, and the write may wait and let other
    // code run. Restoring the saved state, not just unlocking, keeps a block locked that the
    // caller had locked.
    const SInt8 state = HGetState(handle);
    HLock(handle);
    err = SSHWriteFully(process, *handle, ByteCount(GetHandleSize(handle)));
    HSetState(handle, state);
    return Fail(process, err);
}

OSStatus SSHSendData(SSHProcess* process, CFDataRef data) {
    OSStatus err = EntryStatus(process, kSSHHelperStreamErr);
    if (err != noErr)
        return err;
    return Fail(process, SSHWriteFully(process, CFDataGetBytePtr(data), ByteCount(CFDataGetLength(data))));
}

// Reads a two-byte length, high byte first, and then that many characters. A string that does not
// fit is an error and is not cut short.
OSStatus SSHReadCountedString(SSHProcess* process, SafeString& string, SafeString* strayLine) {
    string.length = 0;
    if (strayLine != nullptr)
        strayLine->length = 0;
    OSStatus err = EntryStatus(process, kSSHHelperStreamErr);
    if (err != noErr)
        return err;
    UInt8 count[2];
    err = SSHReadFully(process, count, 2);
    const UInt32 n = UInt32(count[0]) << 8 | count[1];
    // A length that is too large is often plain text printed where a count belongs: "sh" reads as
    // 29544. If both bytes are printable, they are put back at the front of strayLine and the rest
    // of the line is added, so the caller can show what was said.
    if (err == noErr && n > string.capacity) {
        const auto printable = [](UInt8 c) { return c >= 0x20 && c < 0x7F; };
        if (strayLine != nullptr && printable(count[0]) && printable(count[1])) {
            strayLine->Append(count, 2);
            UInt8 c = 0;
            // A read error here merely ends the line, since the call fails in any case.
            while (UInt32(strayLine->length) < strayLine->capacity && SSHReadByte(process, c) == noErr &&
                   c != '\n')
                strayLine->Append(char(c));
        }
        err = kSSHHelperStreamErr;
    }
    if (err == noErr && n > 0) {
        err = SSHReadFully(process, string.Chars(), n);
        // The length is set only once the characters are all there.
        if (err == noErr)
            string.length = SInt32(n);
    }
    if (err != noErr)
        string.length = 0;
    return Fail(process, err);
}

// Sends the characters alone: a line end or a count must already be part of the string.
OSStatus SSHSendString(SSHProcess* process, const SafeString& string) {
    OSStatus err = EntryStatus(process, kSSHSCPStreamErr);
    if (err != noErr)
        return err;
    return Fail(process, SSHWriteFully(process, string.Chars(), ByteCount(string.length)));
}

// Reads the marker byte and, unless it is 0 or a line end, the text up to the next line end. The
// marker decides the kind of reply.
OSStatus SSHReadReplyLine(SSHProcess* process, SInt32& kind, SafeString& text) {
    // Starting from the error kind keeps an early return from looking like a success.
    kind = kSCPReplyError;
    text.length = 0;
    OSStatus err = EntryStatus(process, kSSHSCPStreamErr);
    if (err != noErr)
        return err;
    UInt8 marker = 0;
    err = SSHReadByte(process, marker);
    if (err == noErr) {
        switch (marker) {
        // No text follows this marker. Reading on would take bytes that belong to whatever comes
        // next.
        case 0:
            kind = kSCPReplyOK;
            return noErr;
        case '\n':
            text.Assign(std::string_view("Empty Line"));
            return noErr;
        case 1:
            kind = kSCPReplyWarning;
            break;
        case 2:
            kind = kSCPReplyError;
            break;
        default:
            // The byte was no marker but the first character of ordinary text, so it is kept.
            kind = kSCPReplyText;
            text.Append(char(marker));
            break;
        }
        for (;;) {
            UInt8 c = 0;
            err = SSHReadByte(process, c);
            if (err != noErr)
                break;
            if (UInt32(text.length) >= text.capacity) {
                kind = kSCPReplyError;
                break;
            }
            if (c == '\n')
                break;
            text.Append(char(c));
        }
    }
    Fail(process, err);
    // The text is logged even when the line broke off, as far as it came.
    DebugLogLine(text);
    return err != noErr ? err : SSHSessionStatus(process);
}

// ----- Helper-script registry

OSStatus InitHelperScripts() {
    // Disposing of an earlier registry first lets this be called again without losing its records.
    DisposeHelperScripts();
    return NewHandleArray(gStreamScripts, sizeof(HelperScriptRecord));
}

void DisposeHelperScripts() {
    if (!gStreamScripts)
        return;
    // The array holds only references, so the strings and data are released before the array
    // itself goes.
    const UInt32 n = HandleArrayCount(gStreamScripts);
    for (UInt32 i = 1; i <= n; ++i)
        DisposeHelperScript(*ScriptAt(i));
    DisposeHandleArray(gStreamScripts);
}

// The registry keeps copies of its own, and the caller still owns what it passed. Names are not
// checked for duplicates; a lookup finds the one added first.
void AddHelperScript(CFStringRef name, CFStringRef key, CFDataRef contents) {
    if (!gStreamScripts || !name || !key || !contents)
        return;
    HelperScriptRecord r{CFStringCreateCopy(nullptr, name), CFStringCreateCopy(nullptr, key),
                         CFDataCreateCopy(nullptr, contents)};
    // Once appended, the references belong to the array. If a copy or the append failed, those
    // that were made are released here and the script is left out silently.
    if (!r.name || !r.key || !r.contents || HandleArrayAppend(gStreamScripts, &r) != noErr)
        DisposeHelperScript(r);
}

// A file that cannot be read adds nothing and reports nothing. The data is released at the end
// because AddHelperScript made its own copy.
void LoadHelperScript(CFStringRef name, CFStringRef key, CFURLRef fileURL) {
    CFDataRef contents = nullptr;
    SInt32 code = 0;
    if (fileURL &&
        CFURLCreateDataAndPropertiesFromResource(nullptr, fileURL, &contents, nullptr, nullptr, &code) &&
        contents)
        AddHelperScript(name, key, contents);
    if (contents)
        CFRelease(contents);
}

// Compares names without regard to case. The record is filled with borrowed references: they last
// as long as the registry does and must not go to DisposeHelperScript.
Boolean FindHelperScript(CFStringRef name, HelperScriptRecord& record) {
    if (!gStreamScripts || !name)
        return false;
    const UInt32 n = HandleArrayCount(gStreamScripts);
    for (UInt32 i = 1; i <= n; ++i) {
        const HelperScriptRecord* r = ScriptAt(i);
        if (CFStringCompare(r->name, name, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            record = *r;
            return true;
        }
    }
    return false;
}

// The data is borrowed as well, and contents is left untouched when the name is not found.
Boolean GetHelperScriptData(CFStringRef name, CFDataRef& contents) {
    HelperScriptRecord r{};
    if (!FindHelperScript(name, r))
        return false;
    contents = r.contents;
    return true;
}

CFStringRef CopyHelperScriptKey(CFStringRef name) {
    HelperScriptRecord r{};
    if (!FindHelperScript(name, r))
        return nullptr;
    // Unlike the data above, the key is retained for the caller, who must release it.
    return static_cast<CFStringRef>(CFRetain(r.key));
}

void DisposeHelperScript(HelperScriptRecord& record) {
    if (record.name)
        CFRelease(record.name);
    if (record.key)
        CFRelease(record.key);
    if (record.contents)
        CFRelease(record.contents);
    // Clearing the references makes a second call on the same record do nothing.
    record = HelperScriptRecord{};
}
