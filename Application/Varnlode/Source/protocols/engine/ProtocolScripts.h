// The scripts the protocol clients read, loaded while the protocol engine
// starts: the FTP login script, which every FTP and FTP-over-TLS login runs,
// and the table of remote-helper scripts that the remote-helper client sends
// to the server. Both are bundle data; a user copy of the login script in the
// program's application-support folder ("LoginScript.txt") overrides the
// bundle's.
//
// A login script that is missing, unreadable or malformed fails the engine's
// start-up (and so the program's); a missing helper script is skipped, and
// only the operations that need it fail later.
//
// Everything runs during start-up and shutdown on the main thread.
#pragma once

#include "CarbonCore/CarbonBase.h"

// The helper scripts, in the order they are registered.
inline constexpr const char* kHelperScriptNames[] = {
    "init",           "pwd",      "newfolder", "newfile", "delete",   "itemexists",     "rename",
    "setpermissions", "download", "upload",    "list",    "filesize", "performcommand",
};
inline constexpr size_t kHelperScriptCount = sizeof kHelperScriptNames / sizeof kHelperScriptNames[0];

// Reads the user copy, else the bundle resource, into the login-script text
// and checks it (ParseLoginScript): 0, the file system's status, or -206.
// On failure no text is kept.
OSStatus LoadLoginScript();
void DisposeLoginScript();

// Registers the thirteen scripts of the bundle's "SSH" folder ("init.pl"
// and so on) in the ssh launcher's helper-script registry (SSHStreams.h)
// under "com.tamvoro.varnlode.ssh." + name with the key
// "com_tamvoro_varnlode_ssh_" + name; a missing file is skipped.
void RegisterHelperScripts();

// Makes the engine load, register and dispose of these scripts during its
// start-up and shutdown (ProtocolEngine's script procedures).
void InstallProtocolScripts();
