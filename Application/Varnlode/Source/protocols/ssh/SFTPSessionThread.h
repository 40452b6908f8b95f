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
