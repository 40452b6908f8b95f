#include "protocols/ssh/SFTPOperations.h"

#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFDate.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyStringUtils.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/ssh/SFTPTransferTasks.h"

#include <algorithm>
#include <cmath>

namespace {

const String255 kSFTPPreserveModTimesKey("PreserveModTimes");
const String255 kSFTPPreservePermissionsKey("PreservePermissions");

// Seconds from 1970 to 2001, the program's date origin.
constexpr double kSFTPUnixToAbsolute = 978307200.0;

// The mode of the upload rule for the path, when one matches and its text is
// an octal mode.
Boolean RuleMode(ProtocolSession& session, ProtocolKind kind, UInt32& mode) {
    String255 text;
    return FindUploadPermissions(kind, session.hostName, session.path, text) &&
           ParseOctalPermissionText(text, mode);
}

// Octal digits from the start of the text (at most 31 of them).
UInt32 OctalValue(const SafeString& text) {
    UInt64 value = 0;
    const std::string_view digits = text.View().substr(0, 31);
    for (char c : digits) {
        if (c < '0' || c > '7')
            break;
        value = (value << 3) | UInt64(c - '0');
    }
    return UInt32(value);
}

// A local date as whole seconds since 1970 for an attribute block, rounded
// to the nearest second (halves away from zero) and kept within 32 bits.
UInt32 WireSeconds(CFAbsoluteTime date) {
    const double seconds = std::round(date + kSFTPUnixToAbsolute);
    return UInt32(std::clamp(seconds, 0.0, 4294967295.0));
}

// A request on the path alone: reset, the path, sent and logged with it.
void SendPathRequest(SFTPSession& sftp, UInt8 type, const SafeString& path) {
    PacketBuffer& buffer = sftp.session->packet;
    PacketBufferReset(buffer);
    SFTPPutPath(buffer, path);
    SFTPSendRequest(sftp, type);
    SFTPLogPath(sftp, type, path);
}

// The STATUS that answers a request whose kind decides what a failure does;
// any other reply fails the session with `otherwise`.
void ReadStatusReply(SFTPSession& sftp, SInt32 kind, OSStatus otherwise) {
    UInt8 type = 0;
    SFTPReadReply(sftp, type);
    if (sftp.session->error != noErr)
        return;
    if (type == kSFTPStatus)
        SFTPHandleStatus(sftp, kind);
    else
        SetSessionError(*sftp.session, otherwise);
}

// The reply to FSTAT or LSTAT: true when the server answered with
// attributes, the size taken when it sent one.
Boolean ReadStatReply(SFTPSession& sftp, SInt32 statusKind, UInt64& size, Boolean& sized,
                      UInt32* mode = nullptr, double* modified = nullptr) {
    ProtocolSession& session = *sftp.session;
    sized = false;
    UInt8 type = 0;
    SFTPReadReply(sftp, type);
    if (session.error != noErr)
        return false;
    if (type == kSFTPStatus) {
        SFTPHandleStatus(sftp, statusKind);
        return false;
    }
    if (type != kSFTPAttrs) {
        SetSessionError(session, kSFTPUnexpectedReplyErr);
        return false;
    }
    UInt32 flags = 0;
    OSStatus err = PacketGetUInt32(session.packet, flags);
    if (err == noErr && (flags & kSFTPAttrSize)) {
        err = PacketGetUInt64(session.packet, size);
        sized = err == noErr;
    }
    if (mode != nullptr || modified != nullptr) {
        UInt32 id = 0, permissions = 0, accessed = 0, changed = 0;
        if (err == noErr && (flags & kSFTPAttrUIDGID))
            err = PacketGetUInt32(session.packet, id);
        if (err == noErr && (flags & kSFTPAttrUIDGID))
            err = PacketGetUInt32(session.packet, id);
        if (err == noErr && (flags & kSFTPAttrPermissions))
            err = PacketGetUInt32(session.packet, permissions);
        if (mode != nullptr)
            *mode = permissions;
        const Boolean timed = err == noErr && (flags & kSFTPAttrTimes);
        if (timed)
            err = PacketGetUInt32(session.packet, accessed);
        if (timed && err == noErr)
            err = PacketGetUInt32(session.packet, changed);
        if (modified != nullptr)
            *modified = timed && err == noErr ? double(changed) - kCFAbsoluteTimeIntervalSince1970
                                              : kOverwriteDateUnknown;
    }
    if (err != noErr) {
        size = 0;
        SetSessionError(session, err);
        return false;
    }
    return true;
}

} // namespace

Boolean SFTPOpen(SFTPSession& sftp, const SafeString& path, UInt32 flags, SFTPHandle& handle) {
    ProtocolSession& session = *sftp.session;
    if (session.error != noErr)
        return false;
    PacketBuffer& buffer = session.packet;
    PacketBufferReset(buffer);
    SFTPPutPath(buffer, path);
    PacketPutUInt32(buffer, flags);
    UInt32 mode = 0;
    if ((flags & kSFTPOpenCreate) && RuleMode(session, kProtocolSFTP, mode)) {
        PacketPutUInt32(buffer, kSFTPAttrPermissions);
        PacketPutUInt32(buffer, mode);
    } else {
        PacketPutUInt32(buffer, 0);
    }
    SFTPSendRequest(sftp, kSFTPOpen);
    SFTPLogPath(sftp, kSFTPOpen, path);
    return SFTPReadHandle(sftp, handle);
}

void SFTPClose(SFTPSession& sftp, const SFTPHandle& handle, UInt32 requestID) {
    ProtocolSession& session = *sftp.session;
    if (session.error != noErr)
        return;
    PacketBufferReset(session.packet);
    PacketPutShortString(session.packet, handle);
    SFTPWritePacket(sftp, kSFTPClose, true, requestID);
    SFTPLogPacket(sftp, kSFTPClose);
}

void SFTPCloseAndWait(SFTPSession& sftp, const SFTPHandle& handle) {
    if (sftp.session->error != noErr)
        return;
    SFTPClose(sftp, handle, 1);
    ReadStatusReply(sftp, kSFTPStatusFailsRequest, kSFTPUnexpectedReplyErr);
}

Boolean SFTPFstat(SFTPSession& sftp, const SFTPHandle& handle, UInt64& size, UInt32* mode) {
    ProtocolSession& session = *sftp.session;
    if (session.error != noErr)
        return false;
    PacketBufferReset(session.packet);
    PacketPutShortString(session.packet, handle);
    SFTPSendRequest(sftp, kSFTPFstat);
    SFTPLogPacket(sftp, kSFTPFstat);
    Boolean sized = false;
    ReadStatReply(sftp, kSFTPStatusFailsRequest, size, sized, mode);
    return sized;
}

Boolean SFTPLstat(SFTPSession& sftp, const SafeString& path, UInt64& size, double* modified) {
    ProtocolSession& session = *sftp.session;
    size = 0;
    if (session.error != noErr)
        return false;
    PacketBufferReset(session.packet);
    SFTPPutPath(session.packet, path);
    SFTPSendRequest(sftp, kSFTPLstat);
    SFTPLogPacket(sftp, kSFTPLstat);
    // Attributes without a size still name an existing item: taking it for
    // a missing one would let an upload or a new empty file truncate it
    // unasked.
    Boolean sized = false;
    return ReadStatReply(sftp, kSFTPStatusLogged, size, sized, nullptr, modified);
}

void SFTPSetAttributes(SFTPSession& sftp, Boolean apply) {
    ProtocolSession& session = *sftp.session;
    if (session.error != noErr)
        return;
    Boolean times = apply && GetPrefBoolean(session.url, kSFTPPreserveModTimesKey);
    Boolean permissions = apply && GetPrefBoolean(session.url, kSFTPPreservePermissionsKey);
    UInt32 ruleMode = 0;
    const Boolean rule = RuleMode(session, kProtocolSFTP, ruleMode);
    LocalItemInfo info{};
    UInt16 localMode = 0;
    if ((times && GetLocalItemInfo(session.localItem, info) != noErr) ||
        (permissions && GetPermissionMode(session.localItem, localMode) != noErr))
        times = permissions = false;
    if (!times && !permissions && !rule)
        return;

    const Boolean withMode = permissions || rule;
    const UInt32 mode = rule ? ruleMode : UInt32(localMode & 07777);
    PacketBuffer& buffer = session.packet;
    PacketBufferReset(buffer);
    SFTPPutPath(buffer, session.path);
    PacketPutUInt32(buffer,
                    (times ? UInt32(kSFTPAttrTimes) : 0u) | (withMode ? UInt32(kSFTPAttrPermissions) : 0u));
    if (withMode)
        PacketPutUInt32(buffer, mode);
    if (times) {
        PacketPutUInt32(buffer, WireSeconds(info.creationDate));
        PacketPutUInt32(buffer, WireSeconds(info.modificationDate));
    }
    SFTPSendRequest(sftp, kSFTPSetstat);
    SFTPLogPath(sftp, kSFTPSetstat, session.path);
    if (withMode)
        SFTPLogPacket(sftp, kSFTPSetstat, String255("-> " + PermissionsToSymbolicText(mode).Str()));
    // A server that refuses to set them has still taken the file.
    ReadStatusReply(sftp, kSFTPStatusLogged, kSFTPMalformedErr);
}

namespace {

// A download's or upload's remote file, open while the transfer runs.
struct TransferFile {
    SFTPSession* sftp;
    SFTPHandle handle;
    Boolean open;
    UInt32 flags; // of the OPEN
};

// The request's status when the OPEN gave no handle: the STATUS that ended
// it, or the session's failure.
OSStatus NotOpened(const TransferFile& file) {
    const SFTPSession& sftp = *file.sftp;
    if (sftp.session->error != noErr)
        return sftp.session->error;
    return sftp.requestFailure != noErr ? sftp.requestFailure : OSStatus(kSFTPUnexpectedReplyErr);
}

// A download opens the file and learns its size before the resume offset
// is chosen: a file now shorter than a partial download is fetched from 0.
// Only a regular file is read: a device would send for ever (a link to
// /dev/zero fills the disk), so an item the server says is anything else
// ends the request before its first READ. A server that names no type is
// taken at its word.
void OpenAndMeasure(ProtocolSession& session, void* context) {
    auto& file = *static_cast<TransferFile*>(context);
    file.open = SFTPOpen(*file.sftp, session.path, file.flags, file.handle);
    UInt64 size = 0;
    UInt32 mode = 0;
    if (file.open && SFTPFstat(*file.sftp, file.handle, size, &mode))
        session.totalSize = SInt64(size);
    const UInt32 itemType = mode & 0xF000;
    if (file.open && session.error == noErr && itemType != 0 && itemType != 0x8000) {
        DebugLogLine(std::string_view("Not downloaded: the server's item is not a regular file"));
        file.sftp->requestFailure = notAFileErr;
        FinishSessionRequest(session, notAFileErr);
    }
}

OSStatus Opened(ProtocolSession&, void* context) {
    const auto& file = *static_cast<TransferFile*>(context);
    if (file.open && file.sftp->requestFailure != noErr)
        return file.sftp->requestFailure;
    return file.open ? OSStatus(noErr) : NotOpened(file);
}

OSStatus OpenForUpload(ProtocolSession& session, void* context) {
    auto& file = *static_cast<TransferFile*>(context);
    file.open = SFTPOpen(*file.sftp, session.path, file.flags, file.handle);
    return file.open ? OSStatus(noErr) : NotOpened(file);
}

OSStatus StartDownloadTask(ProtocolSession& session, void* context) {
    auto& file = *static_cast<TransferFile*>(context);
    SFTPLogPacket(*file.sftp, kSFTPRead);
    return SFTPStartDownloadTask(session.channel, file.sftp->connection, file.handle);
}

OSStatus StartUploadTask(ProtocolSession& session, void* context) {
    auto& file = *static_cast<TransferFile*>(context);
    SFTPLogPacket(*file.sftp, kSFTPWrite);
    return SFTPStartUploadTask(session.channel, file.sftp->connection, file.handle, file.sftp->writeLength);
}

const ChannelTransferProcs kSFTPDownloadProcs = {OpenAndMeasure, Opened, StartDownloadTask, nullptr};
const ChannelTransferProcs kSFTPUploadProcs = {nullptr, OpenForUpload, StartUploadTask, nullptr};

// The outcome of the data phase: a failure of the tasks or of the channel
// has broken the connection, so it ends the session; a STATUS on OPEN ended
// only the request.
void SettleTransfer(SFTPSession& sftp, OSStatus status) {
    if (status != noErr && status != sftp.requestFailure)
        SetSessionError(*sftp.session, status);
}

// The downloaded file takes the server's dates and mode. Only the
// permission bits are taken: the rest of the field is the server's word for
// the item's type and set-id bits, which a hostile server would use to plant
// a set-user-id file.
void TakeRemoteAttributes(SFTPSession& sftp, const SFTPHandle& handle) {
    ProtocolSession& session = *sftp.session;
    PacketBufferReset(session.packet);
    PacketPutShortString(session.packet, handle);
    SFTPSendRequest(sftp, kSFTPFstat);
    SFTPLogPath(sftp, kSFTPFstat, session.path);
    UInt8 type = 0;
    SFTPReadReply(sftp, type);
    if (session.error != noErr)
        return;
    if (type == kSFTPStatus) {
        SFTPHandleStatus(sftp, kSFTPStatusFailsRequest);
        return;
    }
    if (type != kSFTPAttrs) {
        SetSessionError(session, kSFTPUnexpectedReplyErr);
        return;
    }
    SFTPAttributes a;
    SetSessionError(session, SFTPReadAttributes(session.packet, a));
    if (session.error != noErr)
        return;
    if (a.flags & kSFTPAttrPermissions)
        SetPermissionMode(session.localItem, UInt16(a.permissions & 0777));
    FSRef ref;
    if ((a.flags & kSFTPAttrTimes) && FileSpecToFSRef(session.localItem, ref) == noErr) {
        FSCatalogInfo info{};
        info.accessDate = UTCDateTimeFromUnix(a.accessTime, 0);
        info.contentModDate = UTCDateTimeFromUnix(a.modificationTime, 0);
        FSSetCatalogInfo(&ref, kFSCatInfoAccessDate | kFSCatInfoContentMod, &info);
    }
}

} // namespace

void SFTPDownload(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseTransfer;
    TransferFile file{&sftp, {}, false, kSFTPOpenRead};
    SettleTransfer(sftp, RunChannelTransfer(session, kSFTPDownloadProcs, &file));
    if (!file.open)
        return;
    if (session.error == noErr && sftp.requestFailure == noErr &&
        GetPrefBoolean(session.url, kSFTPPreservePermissionsKey))
        TakeRemoteAttributes(sftp, file.handle);
    SFTPCloseAndWait(sftp, file.handle);
}

void SFTPUpload(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseTransfer;
    LocalItemInfo info{};
    SetSessionError(session, GetLocalItemInfo(session.localItem, info));
    if (session.error != noErr)
        return;
    session.totalSize = SInt64(info.dataSize);
    UInt64 size = 0;
    double serverDate = kOverwriteDateUnknown;
    if (session.overwriteMode != kOverwriteReplace && SFTPLstat(sftp, session.path, size, &serverDate)) {
        CheckOverwrite(session, SInt64(size), session.totalSize, serverDate, info.modificationDate);
        if (session.error == noErr && session.overwriteMode == kOverwriteResume) {
            session.resumeOffset = SInt64(size);
            session.resumeRequested = true;
        }
    }
    if (session.error != noErr)
        return;
    // A resumed upload keeps what the server has.
    TransferFile file{&sftp,
                      {},
                      false,
                      session.resumeRequested ? kSFTPOpenWrite | kSFTPOpenCreate
                                              : kSFTPOpenWrite | kSFTPOpenCreate | kSFTPOpenTruncate};
    const OSStatus status = RunChannelTransfer(session, kSFTPUploadProcs, &file);
    SettleTransfer(sftp, status);
    if (!file.open)
        return;
    SFTPCloseAndWait(sftp, file.handle);
    if (status == noErr)
        SFTPSetAttributes(sftp, true);
}

void SFTPGetItemKind(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseItemKind;
    session.contentType.Assign(std::string_view(kSFTPKindNone));
    if (session.error != noErr)
        return;
    SendPathRequest(sftp, kSFTPLstat, session.path);
    UInt8 type = 0;
    SFTPReadReply(sftp, type);
    if (session.error != noErr)
        return;
    if (type == kSFTPStatus) {
        SFTPHandleStatus(sftp, kSFTPStatusLogged);
        return;
    }
    if (type != kSFTPAttrs) {
        SetSessionError(session, kSFTPUnexpectedReplyErr);
        return;
    }
    SFTPAttributes attributes;
    SetSessionError(session, SFTPReadAttributes(session.packet, attributes));
    if (session.error != noErr || !(attributes.flags & kSFTPAttrPermissions))
        return;
    // The type is the whole field: a socket (0xC000) or a block device
    // (0x6000) shares the folder's bit, and is no folder to descend into.
    const UInt32 itemType = attributes.permissions & 0xF000;
    if (itemType == 0x4000)
        session.contentType.Assign(std::string_view(kSFTPKindFolder));
    else if (itemType != 0)
        session.contentType.Assign(std::string_view(kSFTPKindFile));
}

void SFTPCreateFile(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseCreateFile;
    UInt64 size = 0;
    if (SFTPLstat(sftp, session.path, size)) {
        SetSessionError(session, dupFNErr);
        return;
    }
    SFTPHandle handle{};
    if (SFTPOpen(sftp, session.path, kSFTPOpenWrite | kSFTPOpenCreate | kSFTPOpenTruncate, handle))
        SFTPCloseAndWait(sftp, handle);
    SFTPSetAttributes(sftp, false);
}

void SFTPMakeFolder(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseMakeFolder;
    if (session.error != noErr)
        return;
    PacketBufferReset(session.packet);
    SFTPPutPath(session.packet, session.path);
    PacketPutUInt32(session.packet, 0);
    SFTPSendRequest(sftp, kSFTPMkdir);
    SFTPLogPath(sftp, kSFTPMkdir, session.path);
    ReadStatusReply(sftp, kSFTPStatusFailsRequest, kSFTPMalformedErr);
    SFTPSetAttributes(sftp, false);
}

void SFTPDelete(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseDelete;
    if (session.error != noErr)
        return;
    // One STATUS for each request; any other reply is malformed.
    const auto status = [&](UInt32& code, SafeString& message) {
        UInt8 type = 0;
        SFTPReadReply(sftp, type);
        if (session.error == noErr && type != kSFTPStatus)
            SetSessionError(session, kSFTPMalformedErr);
        if (session.error == noErr)
            SetSessionError(session, SFTPReadStatus(session.packet, code, message));
    };
    SendPathRequest(sftp, kSFTPRemove, session.path);
    UInt32 removeStatus = 0;
    String2502 removeMessage;
    status(removeStatus, removeMessage);
    UInt32 outcome = removeStatus;
    if (removeStatus != kSFTPStatusOK && session.error == noErr) {
        // A folder is not removed by REMOVE.
        SendPathRequest(sftp, kSFTPRmdir, session.path);
        UInt32 rmdirStatus = 0;
        String2502 rmdirMessage;
        status(rmdirStatus, rmdirMessage);
        if (session.error == noErr && rmdirStatus == kSFTPStatusOK) {
            outcome = kSFTPStatusOK;
            removeMessage = rmdirMessage;
        }
    }
    if (session.error != noErr)
        return;
    SFTPLogStatus(sftp, outcome, removeMessage);
    if (outcome != kSFTPStatusOK) {
        sftp.requestFailure = SFTPStatusError(removeStatus);
        FinishSessionRequest(session, sftp.requestFailure);
    }
}

void SFTPRename(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseRename;
    if (session.error != noErr)
        return;
    // A server may carry out a RENAME onto an existing item by replacing it
    // (as rename(2) does): the target is looked at first, and an item there
    // is never replaced. The same item under another spelling is no target.
    UInt64 size = 0;
    if (!(sftp.secondPath == session.path) && SFTPLstat(sftp, sftp.secondPath, size)) {
        sftp.requestFailure = dupFNErr;
        FinishSessionRequest(session, dupFNErr);
        return;
    }
    if (session.error != noErr)
        return;
    PacketBufferReset(session.packet);
    SFTPPutPath(session.packet, session.path);
    SFTPPutPath(session.packet, sftp.secondPath);
    SFTPSendRequest(sftp, kSFTPRename);
    SFTPLogPath(sftp, kSFTPRename, session.path);
    String2502 target(sftp.secondPath), line;
    DecodePercentEscapes(target, CharSet(std::string_view("\0/", 2)));
    ReplaceParameter1(line, String15("-> ^1"), target);
    SFTPLogPacket(sftp, kSFTPRename, line);
    ReadStatusReply(sftp, kSFTPStatusFailsRequest, kSFTPMalformedErr);
}

void SFTPSetPermissions(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseSetPermissions;
    if (session.error != noErr)
        return;
    const UInt32 mode = OctalValue(session.permissions);
    PacketBufferReset(session.packet);
    SFTPPutPath(session.packet, session.path);
    PacketPutUInt32(session.packet, kSFTPAttrPermissions);
    PacketPutUInt32(session.packet, mode);
    SFTPSendRequest(sftp, kSFTPSetstat);
    SFTPLogPath(sftp, kSFTPSetstat, session.path);
    SFTPLogPacket(sftp, kSFTPSetstat, String255("-> " + PermissionsToSymbolicText(mode).Str()));
    ReadStatusReply(sftp, kSFTPStatusFailsRequest, kSFTPMalformedErr);
}

void UploadItemMode(ProtocolSession& session, ProtocolKind kind, UInt32& mode) {
    mode = GetDefaultPermissions(true);
    if (session.op != kOpCreateFile && session.op != kOpMakeFolder) {
        UInt16 local = 0;
        const OSStatus err = GetPermissionMode(session.localItem, local);
        SetSessionError(session, err);
        if (err == noErr)
            mode = local & 07777; // the mode without the item's type
    }
    UInt32 ruled = 0;
    if (RuleMode(session, kind, ruled))
        mode = ruled;
}
