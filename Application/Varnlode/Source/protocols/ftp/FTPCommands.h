// The FTP command layer: everything the client says to a server goes
// through here. One call sends a command and waits for its final reply
// (preliminary 1xx replies skipped, a few server quirks absorbed); two small
// routines turn a reply outside 2xx into either a session failure (the
// session ends after this request) or a request failure (the session goes on
// with its next request). The data connection of each transfer is set up
// here too: passive or active, extended (EPSV, EPRT) or classic (PASV,
// PORT), and the user is asked once per failure whether to flip the passive
// setting.
//
// A passive reply's address is never followed: a server could aim the
// client at any host of the client's network. Data connections always go to
// the command connection's peer; another address in a PASV reply is noted
// in the transcript.
//
// Everything runs on the FTP session's cooperative thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/ftp/FTPControl.h"

// The step each command reports with progress (the login script picks its
// own numbers for the commands it sends).
enum : SInt32 {
    kFTPPhaseGreeting = 2,
    kFTPPhaseLogin = 14, // extended-login and umask commands
    kFTPPhaseType = 15,
    kFTPPhasePwd = 16,
    kFTPPhaseCwd = 17,
    kFTPPhaseDele = 18,
    kFTPPhaseRmd = 19,
    kFTPPhaseMkd = 20,
    kFTPPhaseRnfr = 21,
    kFTPPhaseRnto = 22,
    kFTPPhaseRaw = 23, // CHMOD and raw commands
    kFTPPhaseSize = 24,
    kFTPPhaseRest = 25,
    kFTPPhasePassive = 26,  // PASV, EPSV
    kFTPPhaseActive = 27,   // PORT, EPRT
    kFTPPhaseTransfer = 28, // RETR, STOR, APPE, LIST
    kFTPPhaseQuit = 29,
    kFTPPhaseInitialLogin = 33,
    kFTPPhaseCreateFile = 41,
    kFTPPhaseMdtm = 43,
    kFTPPhaseMff = 44,
};

// What the session learnt about the server, kept in the common record's
// protocol counters for as long as the connection lives.
enum : SInt32 {
    kFTPTransferTypeCounter = 0,    // last TYPE sent
    kFTPActivePreferredCounter = 1, // kFTPActivePreferred once passive failed and active worked
    kFTPRestRefusedCounter = 2,     // kFTPRestRefused once a REST got a 4xx or 5xx reply
    kFTPSizeSupportCounter = 3,     // FTPCommandSupport of SIZE
    kFTPMdtmSupportCounter = 4,     // ... of MDTM
    kFTPMffSupportCounter = 5,      // ... of MFF
};
enum : SInt32 { kFTPTypeNone = 0, kFTPTypeImage = 1, kFTPTypeASCII = 2 };
enum : SInt32 { kFTPActivePreferred = 4, kFTPRestRefused = 4 };
// FTPCommandSupport: unknown, failed once (not yet known to be unsupported),
// unsupported for the rest of the session.
enum : SInt32 { kFTPCommandUnknown = 0, kFTPCommandFailedOnce = 3, kFTPCommandUnsupported = 4 };

inline SInt32 FTPCounter(const FTPSession& ftp, SInt32 which) {
    return ftp.session->protocolCounters[which];
}
inline void SetFTPCounter(FTPSession& ftp, SInt32 which, SInt32 value) {
    ftp.session->protocolCounters[which] = value;
}

// Sends prefix and argument joined and waits for the final reply: its code,
// 500 when none could be read, and its closing line in the session's server
// message. Nothing is sent, and the code is 500, once the session has an
// error; a joined command longer than kMaxCommandLine is refused (paramErr
// becomes the session's error), never cut.
//   Transfer commands: a 425 reply, or a 4xx or 5xx reply that speaks of the
// data connection, asks the toggle question; a 226 reply that matches the
// session's transfer failure pattern ("Output truncated ...") becomes 426;
// a listing's 2xx reply with a line that says the folder could not be
// opened or read becomes 550, that line the server message.
// The size a 150 reply announces becomes the expected size of a download
// or listing that has none.
//   REST: a server that answers 350 "... But we're in ASCII mode" is sent
// "REST 0" and the caller sees 503, so that no resume is attempted.
void SendFTPCommandAndWait(FTPSession& ftp, SInt32 phase, const SafeString& prefix,
                           const SafeString& argument, SInt32& code);
// The same in two halves, for a caller with work of its own to do while the
// server answers: the first sends the command (false when nothing went out;
// a failure is the session's error), the second waits for its final reply
// with what SendFTPCommandAndWait does on the way (but the REST retry).
// Nothing else is sent in between.
Boolean SendFTPCommandOnly(FTPSession& ftp, SInt32 phase, const SafeString& prefix,
                           const SafeString& argument);
void AwaitFTPCommandReply(FTPSession& ftp, SInt32 phase, SInt32& code);
// SendFTPCommandAndWait, then RequireReply2xx when fatal, else NoteReplyFailure.
void SendFTPCommandRequire(FTPSession& ftp, SInt32 phase, const SafeString& prefix,
                           const SafeString& argument, Boolean fatal, SInt32& code);
// A code outside 2xx becomes the session's error, negated (-550 for 550).
void RequireReply2xx(FTPSession& ftp, SInt32 code);
// A code outside 2xx fails the request (not the session): the requester gets
// the session's error when it has one, else the code negated, when the
// request ends (requestFailure; the first failure of a request counts).
void NoteReplyFailure(FTPSession& ftp, SInt32 code);
// A path that would not fit whole is never sent cut (it would name another
// item): the request fails with -900027 unless it failed before.
void RefuseUnfitPath(FTPSession& ftp);
// Fails the request (not the session) with the status, unless it failed
// before.
void FailFTPRequest(FTPSession& ftp, OSStatus status);
// Reads one reply into the server message; a reply that cannot be read
// becomes the session's error and its code is 500.
void ReadCommandReply(FTPSession& ftp, SInt32& code);

// The server's path for a URL path (escapes decoded except %2F, VMS form
// for a VMS server). A path holding CR, LF or NUL fails the request with
// paramErr and is left as it was.
OSStatus ServerPathFromURLPath(FTPSession& ftp, SafeString& path, Boolean namesFile);

// The passive command SetUpDataConnection would send first, sent ahead of
// it for a caller with work of its own to do while the server opens its
// listener: EPSV (or PASV where the host's extended ways are off) when the
// session would start passively, else nothing. Nothing else but the reply
// of a command sent before it may be read, and nothing else sent, until
// SetUpDataConnection (or TakeUnusedPassiveReply) takes its reply.
FTPPassiveAsk AskPassiveDataConnection(FTPSession& ftp);
// Reads and drops the reply of a passive command asked ahead, for a request
// that ends before its transfer, so that the next one reads its own replies.
// Nothing when nothing was asked or the session has failed.
void TakeUnusedPassiveReply(FTPSession& ftp, FTPPassiveAsk asked);

// Prepares the data connection of the next transfer command from the host's
// "UsePassive" and "TryExtendedPassivePort" settings: true with `passive`
// and the data address and port (passive) or the listening socket (active)
// set. When every way failed the last one, always fatal, has left its error
// in the session. With a command asked ahead its reply is taken first, and
// a refusal falls back to the other ways as when it had been sent here;
// `askedTaken` (when given) tells whether the asked command's reply was used.
Boolean SetUpDataConnection(FTPSession& ftp, FTPPassiveAsk asked = kFTPNothingAsked,
                            Boolean* askedTaken = nullptr);
// One way each: false when the server refused it or its reply was unusable.
// A fatal failure also becomes the session's error. asked: the command went
// out ahead (AskPassiveDataConnection), only its reply is read.
Boolean TryEPSV(FTPSession& ftp, Boolean asked = false);
Boolean TryPASV(FTPSession& ftp, Boolean fatal, Boolean asked = false);
Boolean TryEPRT(FTPSession& ftp);
Boolean TryPORT(FTPSession& ftp, Boolean fatal);

// Asks whether to flip the host's "UsePassive" (answer 1) or never to ask
// again (answer 3), unless "DontAskTogglePassive" is on. The failed command
// is not repeated: the answer applies to later transfers.
void AskTogglePassive(FTPSession& ftp);
