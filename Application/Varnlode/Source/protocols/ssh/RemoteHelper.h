// The remote-helper protocol (scheme vftp): ssh runs a perl interpreter on
// the server as its remote command, the client sends it the init script as
// its program, then small perl scripts from the bundle that define one
// function each (once per connection, on first use), then calls of those
// functions. Every message after the init script is a 16-bit big-endian
// length and that many bytes of perl source; every reply is framed the same
// way and reads "<number>:<G or E><text>", the number being that of the
// message it answers (the init script is message 1).
//
// Arguments travel as double-quoted perl strings in which every byte other
// than "+-./", digits, letters and "_" is a backslash and three octal
// digits, so no text from a URL can end the string or run as perl. Texts
// the helper sends back that may hold any byte (the home folder) use the
// same escapes.
//
// Replies are the server's bytes: one longer than 2502 bytes, one without
// the number of its message, or one whose letter is neither G nor E fails
// the session (-978100); an E reply fails the request (-978102) or the
// session, as the caller chooses. Streams of file data are the stream
// tasks' (HelperStreamTasks.h).
//
// Everything runs on the session's cooperative thread; the session's first
// error wins and every routine does nothing once it is set.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"
#include "protocols/engine/ProtocolSession.h"
#include "protocols/ssh/SSHLauncher.h"

#include <string>
#include <string_view>

enum : OSStatus {
    kVFTPProtocolErr = -978100,
    kVFTPPerlVersionErr = -978101,
    kVFTPHelperFailedErr = -978102,
};

// The longest reply text, and the longest call text.
inline constexpr SInt32 kVFTPTextCapacity = 2502;

// Argument modes of a call.
enum : SInt32 {
    kVFTPNoArgument = 0,
    kVFTPTextArgument = 1, // used as given
    kVFTPPathArgument = 2, // a percent-encoded path: decoded first, but for %00 and %2F
};

// What an E reply does (VFTPCheckResult).
enum : SInt32 {
    kVFTPIgnoreFailure = 0,
    kVFTPFailRequest = 1, // the request ends with -978102, the connection goes on
    kVFTPFailSession = 2,
};

// Phases the client reports besides those it shares with SFTP.
enum : SInt32 { kVFTPPhaseHomeFolder = 16, kVFTPPhasePerformCommand = 40 };

// The session thread's context: the session, its ssh, the count of messages
// sent on the connection and the scripts whose definitions it has had.
struct RemoteHelperContext : SessionContext {
    RemoteHelperContext();
    ~RemoteHelperContext() override;
    RemoteHelperContext(const RemoteHelperContext&) = delete;
    RemoteHelperContext& operator=(const RemoteHelperContext&) = delete;

    ProtocolSession* session = nullptr;
    SSHProcess* connection = nullptr;
    SInt32 messageNumber = 0;
    String31 messageNumberText;
    // Script id to function name.
    CFMutableDictionaryRef definedScripts = nullptr;
    // A rename's target, resolved like the request's path.
    String2502 secondPath;
    // The status an E reply (or a refused call) ended the current request
    // with, the connection going on; 0 while none did.
    OSStatus requestFailure = noErr;
};

// The message number grows by one and its text follows.
void VFTPNextMessage(RemoteHelperContext& helper);

// --- Sending -------------------------------------------------------------------

// The text framed by its length and written, when the session has no error;
// the status becomes the session's. A text above 65535 bytes has no frame
// and fails the session with -50.
void VFTPSendMessage(RemoteHelperContext& helper, std::string_view text);
inline void VFTPSendText(RemoteHelperContext& helper, std::string_view text) {
    VFTPSendMessage(helper, text);
}
// A script's definition (its text and "\nresult(good());\n") as the next
// message, then its reply, which must be G or the session fails.
void VFTPSendDefinition(RemoteHelperContext& helper, CFDataRef script);
// The function name the script's calls use, its definition sent first when
// this connection has not had it; nil when no script has the id. Not
// retained.
CFStringRef VFTPEnsureScript(RemoteHelperContext& helper, CFStringRef scriptID);
// The same for the script of an installed plug-in's command: the function
// is the identifier with "_" for "."; the plug-in is the one at `plugin`'s
// path, else (nil or empty) the first that offers the command. A function
// of the name that another plug-in defined on this connection is defined
// again from this plug-in's script. Nil when no such plug-in offers the
// command or its script cannot be read. Not retained.
CFStringRef VFTPEnsurePluginScript(RemoteHelperContext& helper, CFStringRef command, CFStringRef plugin);

// Every byte but "+-./", digits, letters and "_" as "\ooo".
std::string VFTPEscapeArgument(std::string_view text);
// The escaped argument of the mode; empty for mode 0.
std::string VFTPPrepareArgument(const SafeString& text, SInt32 mode);

// One call: "name(\"arg1\", \"arg2\");" as the next message, then with wait
// its reply (judged by the caller with VFTPCheckResult). False when nothing
// was sent: the session had an error or no script has the id, or the call
// would be longer than 2502 bytes, which ends the request with -50 (a cut
// call would run something else).
Boolean VFTPCall(RemoteHelperContext& helper, CFStringRef scriptID, SInt32 mode1, const SafeString& argument1,
                 SInt32 mode2, const SafeString& argument2, Boolean wait);
Boolean VFTPCallNoArgs(RemoteHelperContext& helper, CFStringRef scriptID);
Boolean VFTPCallOneArg(RemoteHelperContext& helper, CFStringRef scriptID, SInt32 mode,
                       const SafeString& argument);
Boolean VFTPCallTwoArgs(RemoteHelperContext& helper, CFStringRef scriptID, SInt32 mode1,
                        const SafeString& argument1, SInt32 mode2, const SafeString& argument2);

// --- Receiving -----------------------------------------------------------------

// Reads one reply into the server message, without its number (so it begins
// with its letter), and writes it to the transcript.
void VFTPReadReply(RemoteHelperContext& helper);
// Judges the reply in the server message (see the modes above).
void VFTPCheckResult(RemoteHelperContext& helper, SInt32 mode);
// Every "\ooo" becomes its byte (the low 8 bits of the value).
void VFTPUnescapeText(const SafeString& text, SafeString& decoded);

// --- Connection ----------------------------------------------------------------

// ssh with the host preference "SSHSubsystem" as the remote command, then
// VFTPInit; ssh is ended on any failure.
void VFTPConnect(RemoteHelperContext& helper);
// The init script, the perl version check ("GPV:", 4.x to 9.x) and the home
// folder (the pwd script), percent-encoded into the session's effective URL.
void VFTPInit(RemoteHelperContext& helper);

// The ids of the bundle's scripts.
CFStringRef VFTPScriptID(const char* name);
