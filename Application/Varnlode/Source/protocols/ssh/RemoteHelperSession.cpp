/*
 * Runs the requests of a remote file session by calling named helper scripts over an ssh
 * connection. VFTPRunRequest clears the last request's failure, prepares the paths and hands the
 * operation to one function. Small operations are judged by a single reply, while downloads,
 * listings, uploads and plug-in commands go through RunChannelTransfer with a Stream record that
 * carries data from step to step. Two failures are kept apart: requestFailure in the helper
 * context ends one request, and session.error ends the whole session. SettleTransfer and
 * CallFailure keep that line.
 */
#include "protocols/ssh/RemoteHelperSession.h"

#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "model/Preferences.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/HelperStreamTasks.h"
#include "protocols/ssh/SFTPOperations.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHStreams.h"

#include <algorithm>
#include <new>
#include <string>

namespace {

const SessionBodyProcs kVFTPSessionProcs = {VFTPSessionConnect, VFTPRunRequest, VFTPSessionDisconnect, true};
const String255 kHelperPreservePermissionsKey("PreservePermissions");

// The script of the bundle by its short name, for one call.
struct Script {
    // VFTPScriptID has to hand over a reference that this object owns and that is not null, since
    // CFRelease does not accept null. Copying is deleted because two owners would release the same
    // reference twice.
    explicit Script(const char* name) : id(VFTPScriptID(name)) {}
    ~Script() { CFRelease(id); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    CFStringRef id;
};

// One streaming call through the channel transfer.
struct Stream {
    RemoteHelperContext* helper;
    const char* script;
    String255 argument; // the second argument
    Boolean receive;    // a download or listing, else an upload
    Boolean sized;      // a download: the first reply announces size and mode
    // OpenStream fills size and mode from the download's first reply. StartStream then derives the
    // byte limit from size and AwaitStreamEnd checks the end position against it. Both stay 0 for
    // a stream that is not sized.
    SInt64 size = 0;
    UInt32 mode = 0;
    // A plug-in command's call text, the one argument of its call in place
    // of the path and the second argument.
    const SafeString* call = nullptr;
};

// Picks the status for a call that did not go through: the session's error first, then the
// request's, and the protocol error if neither was recorded. The transfer therefore cannot carry
// on as if the call had worked.
OSStatus CallFailure(RemoteHelperContext& helper) {
    const OSStatus error = helper.session->error;
    if (error != noErr)
        return error;
    return helper.requestFailure != noErr ? helper.requestFailure : OSStatus(kVFTPProtocolErr);
}

// Sends the call that starts a stream. A download puts its resume offset in the second argument,
// so a resume at byte 400 sends "400"; a listing or upload arrives with its argument already
// filled in.
OSStatus OpenStream(ProtocolSession& session, void* context) {
    auto& stream = *static_cast<Stream*>(context);
    RemoteHelperContext& helper = *stream.helper;
    if (stream.sized)
        stream.argument.Assign(std::to_string(session.resumeOffset));
    const Script script(stream.script);
    if (stream.call != nullptr) {
        // An E first reply fails the request; the stream and the final
        // reply still come.
        if (!VFTPCallOneArg(helper, script.id, kVFTPTextArgument, *stream.call))
            return CallFailure(helper);
        // Returning session.error and not requestFailure lets the transfer go on after an E, so
        // the stream and the final reply that still follow are read and do not get mixed into the
        // next request's replies.
        VFTPCheckResult(helper, kVFTPFailRequest);
        return session.error;
    }
    if (!VFTPCall(helper, script.id, kVFTPPathArgument, session.path, kVFTPTextArgument, stream.argument,
                  stream.sized))
        return CallFailure(helper);
    // For a listing or an upload no reply is judged at this point; the verdict comes from the
    // final reply in AwaitStreamEnd.
    if (!stream.sized)
        return noErr;
    VFTPCheckResult(helper, kVFTPFailRequest);
    // An E reply has ended the request; the helper sends no stream after it,
    // and the session ends with the reply that is no size.
    if (!ParseVFTPDownloadReply(session.serverMessage, stream.size, stream.mode))
        SetSessionError(session, kVFTPProtocolErr);
    else
        session.totalSize = stream.size;
    return session.error;
}

OSStatus StartStream(ProtocolSession& session, void* context) {
    auto& stream = *static_cast<Stream*>(context);
    // A download brings the size it announced, from the resume offset on.
    const SInt64 limit =
        stream.sized ? std::max<SInt64>(stream.size - session.channel->startPosition, 0) : -1;
    return stream.receive ? HelperStreamStartSizedReceive(session.channel, stream.helper->connection, limit)
                          : HelperStreamStartSend(session.channel, stream.helper->connection);
}

// The final reply decides, and is read once the task is off the socket: an
// E, or a download that brought fewer bytes than it announced, leaves the
// local file uncompleted.
OSStatus AwaitStreamEnd(ProtocolSession& session, void* context) {
    auto& stream = *static_cast<Stream*>(context);
    RemoteHelperContext& helper = *stream.helper;
    WaitForTransfer(session);
    // A channel failure returns before the final reply is read: SettleTransfer treats it as a
    // broken connection, on which no reply can be relied on.
    const OSStatus channelStatus = ChannelStatus(session.channel);
    if (channelStatus != noErr)
        return channelStatus;
    VFTPReadReply(helper);
    VFTPCheckResult(helper, kVFTPFailRequest);
    if (session.error != noErr)
        return session.error;
    // This status equals helper.requestFailure, which is how SettleTransfer recognises it and
    // leaves the session usable for further requests.
    if (helper.requestFailure != noErr)
        return helper.requestFailure;
    if (stream.sized) {
        // The position counts from the start of the file, not of this transfer, so a resumed
        // download compares directly with the full size: a start at 400 plus 600 received bytes
        // reaches 1000.
        const SInt64 reached = SSHTaskRecordOf(session.channel->producer).position;
        if (reached != stream.size) {
            DebugLogLine(std::string_view("The download ended at " + std::to_string(reached) + " of " +
                                          std::to_string(stream.size) + " bytes"));
            SetSessionError(session, kVFTPProtocolErr);
            return kVFTPProtocolErr;
        }
    }
    return noErr;
}

// The steps share one Stream and depend on this order: opening learns the size, starting turns it
// into a limit, and the last step compares it with the position reached.
const ChannelTransferProcs kStreamProcs = {nullptr, OpenStream, StartStream, AwaitStreamEnd};

// A failure of the tasks or the channel has broken the connection, so it
// ends the session; an E reply ended only the request.
void SettleTransfer(RemoteHelperContext& helper, OSStatus status) {
    if (status != noErr && status != helper.requestFailure)
        SetSessionError(*helper.session, status);
}

// A call judged by its one reply; an E fails the request.
void SingleCall(RemoteHelperContext& helper, SInt32 phase, const char* name, SInt32 mode1,
                const SafeString& argument1, SInt32 mode2 = kVFTPNoArgument,
                const SafeString& argument2 = String15("")) {
    ProtocolSession& session = *helper.session;
    session.phase = phase;
    const Script script(name);
    // A call that fails without recording any error would otherwise pass for a success, so the
    // branch below turns it into a session error. If an error is already set, it is kept.
    if (VFTPCallTwoArgs(helper, script.id, mode1, argument1, mode2, argument2))
        VFTPCheckResult(helper, kVFTPFailRequest);
    else if (session.error == noErr && helper.requestFailure == noErr)
        SetSessionError(session, kVFTPProtocolErr); // no such script in the bundle
}

RemoteHelperContext* HelperContextOf(ProtocolSession& session) {
    return SessionContextOf<RemoteHelperContext>(session);
}

} // namespace

// Reads a reply of the form G, decimal size, dash, octal mode. "G1234-644" has its dash at index
// 5, which gives size 1234 and mode 0644. On any failure it returns false and leaves both outputs
// as they were.
Boolean ParseVFTPDownloadReply(const SafeString& reply, SInt64& size, UInt32& mode) {
    const std::string_view text = reply.View();
    const size_t dash = text.find('-');
    // A dash at index 1 means there are no size digits, as in "G-644", so the dash must stand at
    // index 2 or later.
    if (text.empty() || text[0] != 'G' || dash == std::string_view::npos || dash < 2)
        return false;
    UInt64 value = 0, bits = 0;
    const String255 sizeText(text.substr(1, dash - 1));
    const String255 modeText(text.substr(dash + 1));
    // Accepts digits up to the given last one and refuses an empty text. Signs, spaces and a
    // second dash are thus refused before the number conversion, and an 8 or 9 cannot get into the
    // octal mode.
    const auto digits = [](const String255& t, char last) {
        for (char c : t.View())
            if (c < '0' || c > last)
                return false;
        return t.length > 0;
    };
    // The upper bounds guard the narrowing casts below: a size above INT64_MAX would turn
    // negative, and a mode above 32 bits would lose its high part.
    if (!digits(sizeText, '9') || !digits(modeText, '7') || !TryDecimalToInt64(sizeText, value) ||
        value > UInt64(INT64_MAX) || !TryOctalToInt64(modeText, bits) || bits > 0xFFFFFFFFu)
        return false;
    size = SInt64(value);
    mode = UInt32(bits);
    return true;
}

// Returns true if the server answered with a G reply, even when the number after it cannot be
// read; size is then 0. An E reply gives false without failing the request, so an upload to a path
// that does not exist yet can go on.
Boolean VFTPFileSize(RemoteHelperContext& helper, SInt64& size) {
    ProtocolSession& session = *helper.session;
    size = 0;
    const Script script("filesize");
    if (!VFTPCallOneArg(helper, script.id, kVFTPPathArgument, session.path))
        return false;
    VFTPCheckResult(helper, kVFTPIgnoreFailure);
    if (session.error != noErr || !BeginsWith(session.serverMessage, String15("G"), true))
        return false;
    SInt64 value = 0;
    if (TryStringToInt64(String255(session.serverMessage.View().substr(1, 255)), value) && value >= 0)
        size = value;
    return true;
}

void VFTPDownload(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    session.phase = kVFTPPhaseTransfer;
    Stream stream{&helper, "download", String255(), true, true};
    const OSStatus status = RunChannelTransfer(session, kStreamProcs, &stream);
    SettleTransfer(helper, status);
    // Only the permission bits: the rest of the field is the server's word
    // for the item's type and set-id bits, which would plant a set-user-id
    // file.
    if (status == noErr && session.error == noErr && GetPrefBoolean(session.url, kHelperPreservePermissionsKey))
        SetPermissionMode(session.localItem, UInt16(stream.mode & 0777));
}

void VFTPList(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    session.phase = kVFTPPhaseTransfer;
    // The second argument tells the helper whether to descend into subfolders: "1" for a recursive
    // listing, "0" for a flat one.
    Stream stream{&helper, "list", String255(session.recursiveListing ? "1" : "0"), true, false};
    SettleTransfer(helper, RunChannelTransfer(session, kStreamProcs, &stream));
}

// Settles the overwrite question before any byte is sent, then builds one argument from the start
// offset, a dash and, if permissions are to be kept, the octal mode.
void VFTPUpload(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    LocalItemInfo info{};
    SetSessionError(session, GetLocalItemInfo(session.localItem, info));
    if (session.error != noErr)
        return;
    session.totalSize = SInt64(info.dataSize);
    SInt64 remoteSize = 0;
    // Replacing needs no look at the server copy. In the other modes a size that could not be
    // fetched skips the overwrite check and leaves remoteSize at 0, so the upload starts at the
    // beginning.
    if (session.overwriteMode != kOverwriteReplace && VFTPFileSize(helper, remoteSize)) {
        // The helper tells no dates: the server copy's stays unknown.
        CheckOverwrite(session, remoteSize, session.totalSize, kOverwriteDateUnknown, info.modificationDate);
        if (session.error == noErr && session.overwriteMode == kOverwriteResume) {
            session.resumeOffset = remoteSize;
            session.resumeRequested = true;
        }
    }
    // The mode is read again after CheckOverwrite. Resuming over a server copy of 1000 bytes gives
    // offset 1000 and the argument "1000-", and any other mode gives "0-".
    const SInt64 offset = session.overwriteMode == kOverwriteResume ? remoteSize : 0;
    if (session.error != noErr)
        return;
    std::string argument = std::to_string(offset) + "-";
    if (GetPrefBoolean(session.url, kHelperPreservePermissionsKey)) {
        UInt32 mode = 0;
        UploadItemMode(session, kProtocolVFTP, mode);
        // The mask keeps the set-id and sticky bits as well, unlike the download, which applies
        // the nine permission bits alone.
        argument += UInt64ToOctalString(mode & 07777, 5).Str();
    }
    if (session.error != noErr)
        return;
    Stream stream{&helper, "upload", String255(argument), false, false};
    SettleTransfer(helper, RunChannelTransfer(session, kStreamProcs, &stream));
}

void VFTPGetItemKind(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    session.phase = kVFTPPhaseItemKind;
    // "NONE" is the answer unless the reply is exactly "GD" or "GF". An E reply is ignored as a
    // failure, so a missing item is a valid result here.
    session.contentType.Assign(std::string_view("NONE"));
    const Script script("itemexists");
    if (!VFTPCallOneArg(helper, script.id, kVFTPPathArgument, session.path))
        return;
    VFTPCheckResult(helper, kVFTPIgnoreFailure);
    if (session.serverMessage == "GD")
        session.contentType.Assign(std::string_view("FOLDER"));
    else if (session.serverMessage == "GF")
        session.contentType.Assign(std::string_view("FILE"));
}

void VFTPCreateFile(RemoteHelperContext& helper) {
    SingleCall(helper, kVFTPPhaseCreateFile, "newfile", kVFTPPathArgument, helper.session->path);
}

void VFTPMakeFolder(RemoteHelperContext& helper) {
    SingleCall(helper, kVFTPPhaseMakeFolder, "newfolder", kVFTPPathArgument, helper.session->path);
}

void VFTPDelete(RemoteHelperContext& helper) {
    SingleCall(helper, kVFTPPhaseDelete, "delete", kVFTPPathArgument, helper.session->path);
}

// secondPath is filled by PrepareRequestPaths in VFTPRunRequest, which must have run for this
// request; otherwise the target would be that of an earlier one.
void VFTPRename(RemoteHelperContext& helper) {
    SingleCall(helper, kVFTPPhaseRename, "rename", kVFTPPathArgument, helper.session->path, kVFTPPathArgument,
               helper.secondPath);
}

// Here the text argument comes first and the path second, the reverse of the order that OpenStream
// uses for its calls.
void VFTPSetPermissions(RemoteHelperContext& helper) {
    SingleCall(helper, kVFTPPhaseSetPermissions, "setpermissions", kVFTPTextArgument,
               helper.session->permissions, kVFTPPathArgument, helper.session->path);
}

// Builds the call as script text. For a function show and the items a and it's the result is
// show('a', 'it\'s'); and a descriptor that is not a list gives show(); with no arguments.
std::string VFTPPluginCallText(CFStringRef function, const AEDesc& descriptor) {
    String255 name;
    CFStringToPascalString(function, name);
    std::string call = name.Str() + "(";
    long count = 0;
    if (descriptor.descriptorType == typeAEList && AECountItems(&descriptor, &count) == noErr) {
        bool first = true;
        // Apple event lists count from 1. An item that yields no text is skipped, and first
        // changes when an item is written, so a skipped item leaves no stray comma.
        for (long i = 1; i <= count; ++i) {
            String2502 text;
            if (GetNthText(descriptor, i, text) != noErr)
                continue;
            call += first ? "'" : ", '";
            first = false;
            for (char c : text.View()) {
                // The backslash needs escaping too: an item ending in one would otherwise escape
                // the closing quote and run on into the next argument.
                if (c == '\\' || c == '\'')
                    call.push_back('\\');
                call.push_back(c);
            }
            call.push_back('\'');
        }
    }
    call += ");";
    return call;
}

void VFTPPerformCommand(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    session.phase = kVFTPPhasePerformCommand;
    CFStringRef command = nullptr, plugin = nullptr;
    MyCFStringCreateWithPascalString(session.name, command);
    if (!session.secondURL.Empty())
        plugin = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(session.secondURL.Chars()),
                                         session.secondURL.length, kCFStringEncodingUTF8, false);
    // Both strings were created here and are released right after this call, on every path. plugin
    // stays null when the session names no second URL.
    CFStringRef function = VFTPEnsurePluginScript(helper, command, plugin);
    SafeCFRelease(command);
    SafeCFRelease(plugin);
    if (session.error != noErr)
        return;
    if (function == nullptr) {
        // No plug-in offers the command, or its script cannot be read:
        // there is nothing to call.
        helper.requestFailure = fnfErr;
        FinishSessionRequest(session, fnfErr);
        return;
    }
    const std::string call = VFTPPluginCallText(function, session.descriptor);
    // Cut short, the call would run something else.
    if (call.size() > size_t(kVFTPTextCapacity)) {
        DebugLogLine(std::string_view("The call is too long to send"));
        helper.requestFailure = paramErr;
        FinishSessionRequest(session, paramErr);
        return;
    }
    const String2502 callText(call);
    Stream stream{&helper, "performcommand", String255(), true, false};
    // The stream holds just a pointer, so callText has to outlive the transfer; both are locals of
    // this function, and RunChannelTransfer is done with them before it returns.
    stream.call = &callText;
    SettleTransfer(helper, RunChannelTransfer(session, kStreamProcs, &stream));
}

void VFTPSessionConnect(ProtocolSession& session) {
    auto* helper = new (std::nothrow) RemoteHelperContext;
    // The context is unusable without its definedScripts collection, so a failure to create that
    // counts as out of memory, the same as a failed allocation.
    if (helper == nullptr || helper->definedScripts == nullptr) {
        delete helper;
        SetSessionError(session, memFullErr);
        return;
    }
    helper->session = &session;
    // Attached before connecting, so VFTPSessionDisconnect can find and close the connection even
    // if the connect fails partway.
    session.context = helper;
    VFTPConnect(*helper);
    // A second attempt is made when this returns true; the error check below then judges the
    // outcome of the last attempt.
    if (AskToForgetChangedHostKey(session))
        VFTPConnect(*helper);
    if (session.error != noErr)
        return;
    session.phase = kVFTPPhaseConnected;
    ResetSessionProgress(session);
}

OSStatus VFTPRunRequest(ProtocolSession& session) {
    RemoteHelperContext* helper = HelperContextOf(session);
    if (helper == nullptr)
        return paramErr;
    // A value left from the previous request would be returned as this one's result, and
    // SettleTransfer could take a broken connection for a mere E reply.
    helper->requestFailure = noErr;
    if (!PrepareRequestPaths(session, helper->secondPath))
        return kSessionBadURLErr;
    switch (session.op) {
    case kOpRetrieve:
        VFTPDownload(*helper);
        break;
    case kOpList:
        VFTPList(*helper);
        break;
    case kOpStore:
        VFTPUpload(*helper);
        break;
    // This operation answers with the item's kind in session.contentType, not with a number of
    // bytes.
    case kOpGetSize:
        VFTPGetItemKind(*helper);
        break;
    case kOpCreateFile:
        VFTPCreateFile(*helper);
        break;
    case kOpMakeFolder:
        VFTPMakeFolder(*helper);
        break;
    case kOpDelete:
        VFTPDelete(*helper);
        break;
    case kOpRename:
        VFTPRename(*helper);
        break;
    case kOpSetPermissions:
        VFTPSetPermissions(*helper);
        break;
    case kOpPerformCommand:
        VFTPPerformCommand(*helper);
        break;
    default:
        break; // nothing to send: the request ends with 0
    }
    // What ssh said meanwhile reaches the transcript.
    ProcessSSHErrorOutput(helper->connection);
    // Reports the request's failure alone. A failure that ends the session is found in
    // session.error, so 0 here does not by itself mean success.
    return helper->requestFailure;
}

void VFTPSessionDisconnect(ProtocolSession& session) {
    if (RemoteHelperContext* helper = HelperContextOf(session))
        CloseSSHConnection(helper->connection);
}

void* VFTPThread(void* session) {
    return SessionThreadEntry<kVFTPSessionProcs>(session);
}

void InstallVFTPSessionBody() {
    SetSessionBody(kBodyVFTP, VFTPThread);
}
