/*
 * Drives a perl helper on the server over ssh by sending it numbered messages and checking the
 * reply to each. VFTPConnect launches ssh and runs VFTPInit, which starts the helper and learns
 * the home folder. Later work goes through VFTPCall, which defines a script's function on first
 * use, sends the call and can read the reply into session.serverMessage. VFTPCheckResult judges
 * that text, so it has to run before another message overwrites it.
 */
#include "protocols/ssh/RemoteHelper.h"

#include "CoreFoundation/CFData.h"
#include "app/Plugins.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/ServerFlags.h"
#include "model/Preferences.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/SSHStreams.h"

#include <string>

namespace {

const String255 kSubsystemKey("SSHSubsystem");
// The leading line feed keeps the call off the script's last line, where a missing line end or a
// closing comment would swallow it.
constexpr std::string_view kDefinitionEnd = "\nresult(good());\n";

std::string UTF8Of(CFStringRef text) {
    if (text == nullptr)
        return std::string();
    const CFIndex length = CFStringGetLength(text);
    const CFIndex room = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string bytes(size_t(room), '\0');
    if (!CFStringGetCString(text, bytes.data(), room, kCFStringEncodingUTF8))
        return std::string();
    // The buffer was sized for the worst case plus a NUL; without this cut its spare NUL bytes
    // would end up inside the perl call.
    bytes.resize(std::char_traits<char>::length(bytes.c_str()));
    return bytes;
}

Boolean IsPlainArgumentByte(unsigned char c) {
    return c == '+' || c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           c == '_' || (c >= 'a' && c <= 'z');
}

void SetServerMessage(ProtocolSession& session, std::string_view text) {
    session.serverMessage.Assign(text);
}

} // namespace

RemoteHelperContext::RemoteHelperContext() {
    messageNumberText.Assign(std::string_view("0"));
    // These callbacks retain keys and values and compare keys by content, so a script id created
    // anew still finds its entry.
    definedScripts = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
}

RemoteHelperContext::~RemoteHelperContext() {
    CloseSSHConnection(connection);
    if (definedScripts != nullptr)
        CFRelease(definedScripts);
}

CFStringRef VFTPScriptID(const char* name) {
    return CFStringCreateWithCString(nullptr, (std::string("com.tamvoro.varnlode.ssh.") + name).c_str(),
                                     kCFStringEncodingUTF8);
}

// The number is not part of the frame, so both ends count for themselves. It has to advance once
// for each message, before its reply is read, or VFTPReadReply refuses the reply. With init as 1
// and the definition of pwd as 2, the call of pwd is 3 and its answer must begin with "3:".
void VFTPNextMessage(RemoteHelperContext& helper) {
    ++helper.messageNumber;
    helper.messageNumberText.Assign(std::to_string(helper.messageNumber));
}

// --- Sending ---------------------------------------------------------------------

void VFTPSendMessage(RemoteHelperContext& helper, std::string_view text) {
    ProtocolSession& session = *helper.session;
    if (session.error != noErr)
        return;
    if (text.size() > 0xFFFF) {
        SetSessionError(session, paramErr);
        return;
    }
    std::string frame;
    frame.reserve(text.size() + 2);
    frame.push_back(char(text.size() >> 8));
    frame.push_back(char(text.size() & 0xFF));
    frame.append(text);
    const OSStatus status = SSHWriteFully(helper.connection, frame.data(), frame.size());
    SetSessionError(session, SSHExplainFailure(helper.connection, status));
}

void VFTPSendDefinition(RemoteHelperContext& helper, CFDataRef script) {
    ProtocolSession& session = *helper.session;
    VFTPNextMessage(helper);
    session.serverMessage.length = 0;
    if (session.error == noErr) {
        std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(script)),
                         size_t(CFDataGetLength(script)));
        text.append(kDefinitionEnd);
        VFTPSendMessage(helper, text);
    }
    // Runs even when nothing could be sent: VFTPReadReply then only puts the error text in the
    // server message, and VFTPCheckResult leaves the existing error alone.
    VFTPReadReply(helper);
    VFTPCheckResult(helper, kVFTPFailSession);
}

// A name can come back even though its definition failed, so callers also have to test
// session.error, as VFTPCall does.
CFStringRef VFTPEnsureScript(RemoteHelperContext& helper, CFStringRef scriptID) {
    if (scriptID == nullptr || helper.definedScripts == nullptr)
        return nullptr;
    if (auto known = static_cast<CFStringRef>(CFDictionaryGetValue(helper.definedScripts, scriptID)))
        return known;
    CFDataRef bytes = nullptr;
    if (!GetHelperScriptData(scriptID, bytes))
        return nullptr;
    VFTPSendDefinition(helper, bytes);
    // Kept even when the definition failed: that failure ends the session.
    CFStringRef name = CopyHelperScriptKey(scriptID);
    if (name == nullptr)
        return nullptr;
    CFDictionarySetValue(helper.definedScripts, scriptID, name);
    CFRelease(name);
    return static_cast<CFStringRef>(CFDictionaryGetValue(helper.definedScripts, scriptID));
}

// Uses two entries: "plugin:" plus the function name records which plug-in path and command
// defined that function last, and the command itself gives the function name to call.
CFStringRef VFTPEnsurePluginScript(RemoteHelperContext& helper, CFStringRef command, CFStringRef plugin) {
    if (command == nullptr || helper.definedScripts == nullptr)
        return nullptr;
    CFURLRef bundle = FindPluginCommand(plugin, command);
    if (bundle == nullptr)
        return nullptr;
    // Plug-ins may name a command alike (or two commands may share a
    // function name), and each definition replaces the function of that
    // name on the server: the one defined last must be this plug-in's
    // command's, else its script is sent again.
    CFStringRef path = CopyPluginPath(bundle);
    // Different commands can share a name: a.b.c and a.b_c both give a_b_c, so the second finds
    // the first one's owner text and is defined again.
    CFMutableStringRef name = CopyPluginScriptRemoteName(command);
    CFStringRef ownerKey =
        name ? CFStringCreateWithFormat(nullptr, nullptr, CFSTR("plugin:%@"), name) : nullptr;
    CFStringRef owner =
        path ? CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@\n%@"), path, command) : nullptr;
    CFStringRef result = nullptr;
    if (ownerKey != nullptr && owner != nullptr) {
        auto defined = static_cast<CFStringRef>(CFDictionaryGetValue(helper.definedScripts, ownerKey));
        if (defined == nullptr || CFStringCompare(defined, owner, 0) != kCFCompareEqualTo) {
            CFDataRef script = CopyPluginCommandScript(bundle, command);
            if (script != nullptr) {
                VFTPSendDefinition(helper, script);
                CFRelease(script);
                // Kept even when the definition failed: that failure ends
                // the session.
                CFDictionarySetValue(helper.definedScripts, ownerKey, owner);
                // The dictionary has just released any older owner string, so defined must stop
                // pointing at it before the comparison below.
                defined = owner;
            }
        }
        // Does not hold when the script could not be read, even if another owner's function has
        // that name, so that one is not called instead.
        if (defined != nullptr && CFStringCompare(defined, owner, 0) == kCFCompareEqualTo) {
            // Replaces the string an earlier call returned for this command, so a result is good
            // only until the next call for the same command.
            CFDictionarySetValue(helper.definedScripts, command, name);
            result = static_cast<CFStringRef>(CFDictionaryGetValue(helper.definedScripts, command));
        }
    }
    CFRelease(bundle);
    for (CFTypeRef o : {CFTypeRef(path), CFTypeRef(name), CFTypeRef(ownerKey), CFTypeRef(owner)})
        SafeCFRelease(o);
    return result;
}

// A space (32) gives the digits 0, 4, 0 and so \040. Three digits are always written, so a digit
// that follows in the text cannot be read as part of the escape. Text can grow fourfold.
std::string VFTPEscapeArgument(std::string_view text) {
    static const char kOctal[] = "01234567";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsPlainArgumentByte(byte)) {
            escaped.push_back(c);
        } else {
            escaped.push_back('\\');
            escaped.push_back(kOctal[byte >> 6]);
            escaped.push_back(kOctal[(byte >> 3) & 7]);
            escaped.push_back(kOctal[byte & 7]);
        }
    }
    return escaped;
}

// In path mode a%20b%2Fc decodes to "a b%2Fc" and leaves as a\040b\0452Fc, the kept percent sign
// being escaped in its turn. A mode other than kVFTPNoArgument and kVFTPPathArgument is treated as
// text.
std::string VFTPPrepareArgument(const SafeString& text, SInt32 mode) {
    if (mode == kVFTPNoArgument)
        return std::string();
    if (mode == kVFTPPathArgument) {
        // Byte for byte: a name that is no UTF-8 must reach the server as the
        // listing gave it. A NUL would end the name there, and "%2F" is a
        // name's own slash.
        String2502 decoded(text);
        // The set begins with a NUL, so its length is given explicitly; a plain literal would end
        // there and leave the set empty.
        DecodePercentEscapeBytes(decoded, CharSet(std::string_view("\0/", 2)));
        return VFTPEscapeArgument(decoded.View());
    }
    return VFTPEscapeArgument(text.View());
}

Boolean VFTPCall(RemoteHelperContext& helper, CFStringRef scriptID, SInt32 mode1, const SafeString& argument1,
                 SInt32 mode2, const SafeString& argument2, Boolean wait) {
    ProtocolSession& session = *helper.session;
    // Comes first because it may send a definition, which takes a message number of its own and
    // overwrites the server message.
    CFStringRef function = VFTPEnsureScript(helper, scriptID);
    if (session.error != noErr || function == nullptr)
        return false;
    std::string call = UTF8Of(function) + "(";
    const std::string first = VFTPPrepareArgument(argument1, mode1);
    if (!first.empty())
        call += "\"" + first + "\"";
    const std::string second = VFTPPrepareArgument(argument2, mode2);
    if (!second.empty())
        call += ", \"" + second + "\"";
    call += ");";
    // Measured after escaping: 700 spaces become 2800 bytes and are refused. The test precedes
    // VFTPNextMessage so that a call that is not sent uses up no number.
    if (call.size() > size_t(kVFTPTextCapacity)) {
        DebugLogLine(std::string_view("The call is too long to send"));
        helper.requestFailure = paramErr;
        FinishSessionRequest(session, paramErr);
        return false;
    }
    VFTPNextMessage(helper);
    session.serverMessage.length = 0;
    VFTPSendText(helper, call);
    // Without wait the reply is still due, and has to be read before that of a later message.
    if (wait)
        VFTPReadReply(helper);
    // True also covers an E reply; VFTPCheckResult is what tells it from success.
    return session.error == noErr;
}

Boolean VFTPCallNoArgs(RemoteHelperContext& helper, CFStringRef scriptID) {
    return VFTPCall(helper, scriptID, kVFTPNoArgument, String15(""), kVFTPNoArgument, String15(""), true);
}

Boolean VFTPCallOneArg(RemoteHelperContext& helper, CFStringRef scriptID, SInt32 mode,
                       const SafeString& argument) {
    return VFTPCall(helper, scriptID, mode, argument, kVFTPNoArgument, String15(""), true);
}

Boolean VFTPCallTwoArgs(RemoteHelperContext& helper, CFStringRef scriptID, SInt32 mode1,
                        const SafeString& argument1, SInt32 mode2, const SafeString& argument2) {
    return VFTPCall(helper, scriptID, mode1, argument1, mode2, argument2, true);
}

// --- Receiving -------------------------------------------------------------------

void VFTPReadReply(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    // A request that failed earlier reports this text.
    SetServerMessage(session, "Error " + std::to_string(session.error));
    if (session.error != noErr)
        return;
    String2502 reply;
    String255 stray;
    const OSStatus status = SSHReadFramedText(helper.connection, reply, &stray);
    if (status != noErr) {
        // A login shell whose start-up file prints puts its text where the
        // helper's first reply belongs.
        if (!stray.Empty())
            DebugLogLine(
                std::string_view("The server printed text before the remote command started: " + stray.Str() +
                                 " (a start-up file of the login shell must print nothing when the "
                                 "shell runs a command)"));
        SetSessionError(session, SSHExplainFailure(helper.connection, status));
        return;
    }
    DebugLogLine(reply);
    // The colon is part of the match, so message 3 does not accept a reply numbered 31.
    String31 prefix(helper.messageNumberText);
    prefix.Append(':');
    const Boolean numbered = BeginsWith(reply, prefix, true);
    // substr throws when its start lies past the end; with this bound a reply shorter than the
    // prefix gives an empty rest, which is refused below.
    const std::string_view rest = reply.View().substr(std::min<size_t>(reply.View().size(), prefix.length));
    SetServerMessage(session, rest);
    if (!numbered || rest.empty() || (rest[0] != 'G' && rest[0] != 'E')) {
        MarkSSHConnectionBroken(helper.connection);
        SetSessionError(session, kVFTPProtocolErr);
    }
}

void VFTPCheckResult(RemoteHelperContext& helper, SInt32 mode) {
    ProtocolSession& session = *helper.session;
    if (session.error != noErr || BeginsWith(session.serverMessage, String15("G"), true))
        return;
    if (mode == kVFTPIgnoreFailure)
        return;
    DebugLogLine(
        session.serverMessage.View().substr(std::min<size_t>(1, session.serverMessage.View().size())));
    if (mode == kVFTPFailRequest) {
        helper.requestFailure = kVFTPHelperFailedErr;
        FinishSessionRequest(session, kVFTPHelperFailedErr);
    } else {
        SetSessionError(session, kVFTPHelperFailedErr);
    }
}

// The result is built apart and assigned last, so text and decoded may be the same string.
void VFTPUnescapeText(const SafeString& text, SafeString& decoded) {
    const std::string_view in = text.View();
    std::string out;
    out.reserve(in.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < in.size();) {
        // \057 gives 0 + 40 + 7 = 47, a slash, and \777 gives 511, cut to 255. A backslash without
        // three octal digits behind it is copied as it is.
        if (in[i] == '\\' && i + 3 < in.size() && octal(in[i + 1]) && octal(in[i + 2]) && octal(in[i + 3])) {
            out.push_back(char(((in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0')) & 0xFF));
            i += 4;
        } else {
            out.push_back(in[i]);
            ++i;
        }
    }
    decoded.Assign(out);
}

// --- Connection ------------------------------------------------------------------

void VFTPConnect(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    String2502 command;
    GetPrefString(session.url, kSubsystemKey, command);
    LaunchSessionSSH(session, command, false, helper.connection);
    if (session.error == noErr) {
        VFTPInit(helper);
        // Runs after a failed VFTPInit as well; the first error set is the one that stays.
        SetSessionError(session, ReadSSHErrorOutput(helper.connection));
    }
    if (session.error != noErr)
        CloseSSHConnection(helper.connection);
}

void VFTPInit(RemoteHelperContext& helper) {
    ProtocolSession& session = *helper.session;
    CFStringRef initID = VFTPScriptID("init");
    CFDataRef init = nullptr;
    if (GetHelperScriptData(initID, init)) {
        VFTPNextMessage(helper);
        session.serverMessage.length = 0;
        // The init script is perl's program: it goes as it is, unframed.
        SetSessionError(session, SSHExplainFailure(helper.connection, SSHWriteData(helper.connection, init)));
        VFTPReadReply(helper);
        VFTPCheckResult(helper, kVFTPFailSession);
    } else {
        // The empty message fails the "GPV:" test below, so a missing init script ends in
        // kVFTPProtocolErr.
        session.serverMessage.length = 0;
    }
    CFRelease(initID);
    if (session.error == noErr) {
        if (!BeginsWith(session.serverMessage, String15("GPV:"), true)) {
            SetSessionError(session, kVFTPProtocolErr);
        } else {
            const String255 version(session.serverMessage.View().substr(4, 255));
            DebugLogLine(std::string_view("Perl Version: " + version.Str()));
            // Two characters must exist before both are looked at. 5.036 passes, while 3.9 fails
            // on its digit and 10.1 on its second character, which is no dot.
            if (version.length < 2)
                SetSessionError(session, kVFTPProtocolErr);
            else if (version.Chars()[0] < '4' || version.Chars()[0] > '9' || version.Chars()[1] != '.')
                SetSessionError(session, kVFTPPerlVersionErr);
        }
    }
    if (session.error != noErr)
        return;
    session.phase = kVFTPPhaseHomeFolder;
    CFStringRef pwdID = VFTPScriptID("pwd");
    // Without the script there is no home folder to learn.
    if (!VFTPCallNoArgs(helper, pwdID))
        SetSessionError(session, kVFTPProtocolErr);
    CFRelease(pwdID);
    VFTPCheckResult(helper, kVFTPFailSession);
    if (session.error != noErr)
        return;
    SafeString& home = session.effectiveURL;
    // Only a G reply gets this far, so dropping one byte leaves the path: G/home/a\040b becomes
    // "/home/a b", which is then percent-encoded.
    VFTPUnescapeText(String2502(session.serverMessage.View().substr(1)), home);
    EncodePercentEscapes(home, CharSet());
    SetServerFlag(session.host, session.user, home == "/");
}
