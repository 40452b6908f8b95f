// The SFTP session: one ssh started with the "sftp" subsystem, its version
// exchange and home folder once, then one request after another over that
// connection on the shared session body (SessionBodies.h): the request the
// session was started for and every later one the engine hands it while it
// waits idle. A request that a STATUS fails ends alone; any other failure
// ends the session and ssh with it.
//
// When ssh reports that the server's host key has changed, the user is asked
// (the alert "Remote Host Identification Has Changed"); the first button
// removes the host's entry from the known-hosts files and connects once
// more, when ssh then asks about the new key as about any unknown host.
//
// Everything runs on the session's cooperative thread; while a transfer
// runs, the ssh socket belongs to the transfer task and the thread only
// waits.
#pragma once

#include "protocols/engine/SessionBodies.h"
#include "protocols/ssh/SFTPConnection.h"

// When the session failed because ssh reported a changed host key: asks the
// user (the alert "Remote Host Identification Has Changed"); the first button
// removes the host's entries from the known-hosts files, clears the error and
// answers true, so that the caller connects once more (a second change is not
// asked about again). Shared by every client over ssh.
Boolean AskToForgetChangedHostKey(ProtocolSession& session);

// The request's paths resolved against the home folder (the session's URL
// rebuilt with it; a listing's, new folder's and rename's without a trailing
// "/"), a rename's target into `secondPath`, the transfer mode taken from the
// name and, for transfers, the start time recorded. False when a path
// would not fit whole: nothing may be sent for it.
[[nodiscard]] Boolean PrepareRequestPaths(ProtocolSession& session, SafeString& secondPath);

// The body's steps.
void SFTPSessionConnect(ProtocolSession& session);
OSStatus SFTPRunRequest(ProtocolSession& session);
void SFTPSessionDisconnect(ProtocolSession& session);

// Paths of the request resolved against the home folder, the transfer mode
// taken from the name, then the operation of its op; ops without one send
// nothing and end with 0.
void SFTPRunOperation(SFTPSession& sftp);

// The engine's thread body for sftp sessions, and its installation.
void* SFTPThread(void* session);
void InstallSFTPSessionBody();
