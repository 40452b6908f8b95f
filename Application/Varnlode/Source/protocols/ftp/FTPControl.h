// Replies and commands on an FTP session's command connection: lines read
// from the server as they arrive, whole (single or multi-line) replies with
// their codes, command lines sent, and both directions written to the
// transcript, one line each. Lines of a TLS-protected connection carry a
// leading "§"; the argument of PASS and ACCT never reaches the transcript.
//
// Everything runs on the session's cooperative thread and never blocks: the
// thread waits for the connection's socket (SessionWait), so a reply is
// taken the moment it arrives, and every wait also ends on the session's
// error and the engine stop. The server's
// bytes are hostile: a line is at most kMaxReplyLine bytes, a reply without
// a valid code reads as code 500, undecodable text is read as ISO Latin 1.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/engine/ProtocolSession.h"

#include <string>

enum : OSStatus {
    // No byte within the reply time-out, a multi-line reply not closed within
    // it, or a command not written in 300 ticks.
    kReplyTimedOutErr = -3259,
    kReplyLineTooLongErr = -976012,  // a server line longer than kMaxReplyLine
    kReplyTooManyLinesErr = -976012, // a multi-line reply of more than kMaxReplyLines lines
};

// The longest line a server may send: anything longer is no FTP reply, and
// buffering it without end would let a server exhaust memory.
inline constexpr size_t kMaxReplyLine = 65536;
// The most lines one reply may have (a long FEAT, HELP or STAT listing fits);
// a server that never closes its reply would otherwise fill the transcript
// for as long as it liked.
inline constexpr SInt32 kMaxReplyLines = 20000;
// The longest command line sent, line end not counted. A longer command is
// refused, never cut: a cut DELE path names another file.
inline constexpr size_t kMaxCommandLine = 2500;

// What an FTP session adds to the common session record: its command
// connection, the server's paths and the data connection of the next
// transfer. The session owns the connection and the listening socket. The
// last reply's closing line is the common record's server message; what the
// session learnt about the server lives in its protocol counters
// (FTPCommands.h), which last as long as the connection.
// A passive command sent before its reply is wanted (FTPCommands.h).
enum FTPPassiveAsk : SInt32 { kFTPNothingAsked = 0, kFTPAskedEPSV, kFTPAskedPASV };

struct FTPSession : SessionContext {
    ProtocolSession* session = nullptr;
    ControlConnection* control = nullptr;
    UInt32 replyTimeout = 60 * 60; // ticks without a byte before a reply read fails
    std::string received;          // bytes not yet taken as lines, line ends already CR
    Boolean pendingCR = false;     // the last byte converted was a CR (a following LF is dropped)
    Boolean socketDrained = false; // the socket was found empty: the next read waits for it first

    // Commands held back by HoldFTPCommands, as the server's encoding writes them.
    Boolean holdingCommands = false;
    std::string heldCommands;

    String2502 currentDirectory; // of the last CWD that worked (a path no CWD names when PWD failed)
    String2502 homeDirectory;    // from the PWD reply, empty when it failed
    Boolean leftLoginFolder = false; // a CWD worked since the login
    Boolean vmsServer = false;   // the PWD reply was a VMS path
    Boolean tlsTransfers = false;
    String2502 operationPath; // what the current operation's commands name
    String2502 secondPath;    // a rename's new path, resolved like the request path
    Boolean requestFailed = false;
    OSStatus requestFailure = noErr; // what the requester heard when the request failed
    Boolean reached = false;         // the greeting was read: QUIT is due at the end
    // The last reply read had a line saying that a folder could not be opened
    // or read (ReplyLineSaysFolderUnread); that line.
    Boolean replySaidFolderUnread = false;
    String2502 folderUnreadLine;

    // The data connection of the next transfer command: passive, the
    // address and port to connect to; active, the socket the server connects
    // to (-1 none).
    Boolean passive = false;
    UInt32 dataAddress = 0;
    UInt16 dataPort = 0;
    int listeningSocket = -1;
    // The passive command a folder's download sent at its end for the next
    // file, its reply not read yet (FTPSessionThread.h); never again in this
    // session once a server refused one.
    FTPPassiveAsk passiveAhead = kFTPNothingAsked;
    Boolean passiveAheadRefused = false;
    // The RETR of the request's next file sent right behind that passive
    // command, its replies not read yet, and the server path it named; never
    // again in this session once a server refused one for the way it came.
    Boolean retrieveAhead = false;
    String2502 retrieveAheadPath;
    Boolean retrieveAheadRefused = false;
    // The request's transfer mode as it was asked, before the file's name
    // chose one.
    TransferMode requestedMode = kTransferBinary;
};

// Called once per poll while a reply is awaited.
using FTPIdleProc = void (*)(FTPSession& ftp);

Boolean IsSecureControlConnection(FTPSession& ftp);
void LogSecureMark(FTPSession& ftp);
// The command as the transcript shows it: PASS and ACCT arguments masked.
void LogFTPCommand(FTPSession& ftp, const SafeString& command);
// One whole line out of the receive buffer, decoded to UTF-8 and written to
// the transcript; false when no line end has come yet.
Boolean TakeReplyLine(FTPSession& ftp, SafeString& line);
// Waits for one line: 0, or the connection's, session's or channel's error,
// -3259 after the reply time-out without a byte (a running transfer of the
// session keeps the wait alive) or once the tick count passes `deadline`
// (0: none), -976012 for an overlong line.
OSStatus ReadReplyLine(FTPSession& ftp, SafeString& line, FTPIdleProc idle, UInt32 deadline = 0);
inline OSStatus ReadControlLine(FTPSession& ftp, SafeString& line, FTPIdleProc idle) {
    return ReadReplyLine(ftp, line, idle);
}
inline SInt32 ReplyClass(SInt32 code) {
    return code / 100;
}
// Three digits and the separator.
Boolean IsReplyLine(const SafeString& line, char separator);
// One whole reply: its last line and code (500 for a line without a valid
// code, and whenever the status is not 0), and whether any of its lines said
// that a folder could not be read (the session's replySaidFolderUnread). Once a multi-line reply has begun
// it must close within the reply time-out and kMaxReplyLines lines, however
// busily the server sends: -3259 or -976012 otherwise.
OSStatus ReadFTPReply(FTPSession& ftp, SInt32& code, SafeString& line, FTPIdleProc idle);
// Sends one command line. A command holding CR, LF or NUL is refused with
// paramErr and nothing is sent: it would be read as more than one command;
// so is one longer than kMaxCommandLine bytes (as the server's encoding
// writes it), which the server would cut or refuse. While the socket takes
// nothing the session waits for it, at most 299 ticks (-3259); a failure
// becomes the session error.
OSStatus SendFTPCommand(FTPSession& ftp, const SafeString& command);
inline OSStatus SendCommandLine(FTPSession& ftp, const SafeString& command) {
    return SendFTPCommand(ftp, command);
}
// Commands sent after HoldFTPCommands are checked and shown in the transcript
// as always, but written only by SendHeldFTPCommands, all in one write: the
// server reads the same lines, and the later ones cost neither a send of
// their own nor another wake of the server. SendHeldFTPCommands ends the
// hold and fails as SendFTPCommand does (0 when nothing was held).
void HoldFTPCommands(FTPSession& ftp);
OSStatus SendHeldFTPCommands(FTPSession& ftp);

// Waits until the command connection's connect has finished: its status, or
// the session's error.
OSStatus AwaitControlConnection(FTPSession& ftp);
// Repeats a TLS step of the command connection (ControlConnectionHandshake,
// ControlConnectionStopTLS) while it answers 1, waiting for the socket
// between steps, at most `ticks` in all: 0, the step's failure, -3259, or
// the session's error.
OSStatus RunControlTLSStep(FTPSession& ftp, OSStatus (*step)(ControlConnection*), UInt32 ticks);
