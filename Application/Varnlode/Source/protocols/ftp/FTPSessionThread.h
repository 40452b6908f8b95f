// The FTP session: one command connection that logs in once (connect, the
// server's greeting, the login script, the host's initial login commands,
// PWD) and then runs requests one after another, the first one it was
// started for and every later one the engine hands it while it waits idle.
// When it is told to end, its idle time runs out or anything fails, it says
// QUIT (only to a server it reached), takes TLS down and waits briefly for
// the server to close.
//
// The session runs on the shared session body (SessionBodies.h); its
// transfers on the shared channel transfer. Everything runs on the session's
// cooperative thread; blocking I/O happens in the tasks of the command
// connection and of the transfers.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/ftp/FTPControl.h"

enum : OSStatus {
    kFTPNoPortErr = -9090, // a connect host without a port
    // A request named the login folder (or a path inside it) after the
    // session had left it, and the server never said where it logged in.
    kFTPLoginFolderUnknownErr = -9091,
};

// Reply time-outs in ticks: connecting and the greeting, the login and every
// request, QUIT.
inline constexpr UInt32 kFTPConnectReplyTicks = 7200;
inline constexpr UInt32 kFTPRequestReplyTicks = 3600;
inline constexpr UInt32 kFTPQuitReplyTicks = 1800;
// The most the closing steps wait for the TLS stop and for the server's
// close, each.
inline constexpr UInt32 kFTPClosingTicks = 299;

// Opens the command connection to the session's connect host ("host:port")
// and waits until it is made: its status becomes the session's error.
void ConnectFTPServer(FTPSession& ftp);
// Connect, greeting (any class but 2 ends the session with minus its code),
// login script, the host's "FTPInitialLoginLine" commands (one a line) and
// PWD, which gives the home and current directory. `reached` tells whether
// the server was reached (greeting read), so that QUIT is due at the end.
void LogInFTPSession(FTPSession& ftp, Boolean& reached);
// Sends TYPE when the request's transfer mode needs another type than the
// last one sent; a refusal ends the session.
void BringTransferTypeInLine(FTPSession& ftp);
// QUIT (when the server was reached), TLS taken down, the sending side shut
// and the server's close awaited, each bounded; then the connection freed.
void CloseFTPSession(FTPSession& ftp, Boolean reached);

// The body's steps: the login, one request, the goodbye. A file of a folder
// download (one made fresh for it) that came whole sends the passive command
// of the next file before its final report; the next file's transfer reads
// its reply, and any other request, or the goodbye, reads and drops it
// before its own commands. A refusal of such a command falls back as a
// refused passive command does and ends the asking ahead for the session.
void FTPSessionConnect(ProtocolSession& session);
OSStatus FTPRunRequest(ProtocolSession& session);
void FTPSessionDisconnect(ProtocolSession& session);

// One request on the logged-in session: its paths resolved against the home
// folder, the transfer mode taken from the name, TYPE when it changes, the
// operation of its op (ops without one send nothing), then what follows
// every operation (kept dates and modes).
void FTPRunOperation(FTPSession& ftp);

// The engine's thread body for ftp sessions, and its installation.
void* FTPThread(void* session);
void InstallFTPSessionBody();
