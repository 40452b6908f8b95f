// Installing varnlode-tool, the program that fetches a URL through the
// running program from a shell. For the user alone it is a link in
// ~/.local/bin to the tool of this copy, which needs no rights. For every
// user it is the work of a fixed helper that root owns, run through pkexec
// with fixed arguments: nothing the user or a file supplies reaches that
// command line, and the helper's own exit status is the answer. Main thread.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string>

enum : OSStatus {
    // pkexec is not installed: no install for every user can be asked for.
    kPkexecMissingErr = -976120,
    // The helper, or a folder above it, is not root's alone.
    kUntrustedHelperErr = -976121,
};

// Where the link goes: ~/.local/bin/varnlode-tool.
std::string UserToolLinkPath();
// Links the tool of this copy there, making the folder when needed. 0 when
// the link is there (made or already right); -4960 when this copy has no
// tool; dupFNErr when something that is not a link has the name (it is left
// as it is); else the file system's error.
OSStatus InstallCommandLineTool();
// Removes the link when it leads to this copy's tool; anything else at
// that name stays. 0 when no link of ours is left.
OSStatus UninstallCommandLineTool();
// Whether the link leads to this copy's tool.
Boolean IsCommandLineToolInstalled();

// The helper that installs for every user (fixed when the program is built).
const char* PrivilegedToolHelperPath();
// 0 when the file and each folder above it belong to root and only root
// may write them; fnfErr when it is missing; kUntrustedHelperErr otherwise.
OSStatus CheckPrivilegedHelper(const char* path);
// Runs the helper through pkexec ("install") and waits for it:
// kPkexecMissingErr, the helper check's error, errAuthorizationCanceled when
// the password was not given, errAuthorizationDenied, or the helper's
// outcome (0, or errAuthorizationToolExecuteFailure).
OSStatus InstallCommandLineToolForAllUsers();
// What the Advanced pane says about the tool: where it is installed and
// what stands in the way of installing it (no tool, no pkexec, the link's
// folder not on PATH).
std::string DescribeCommandLineTool();
