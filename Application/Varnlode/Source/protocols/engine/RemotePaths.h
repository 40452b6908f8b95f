// Remote path resolution: the FTP, SFTP and remote-helper sessions turn the
// path of a requested URL into a full path on the server, given the folder
// it is relative to (the login's home folder). A relative path that already
// starts with that folder written without its leading "/" does not get the
// folder twice.
#pragma once

#include "macbinary/SafeString.h"

// The path is replaced by the full path: an absolute path stands for
// itself, an empty one is the base, a relative one is joined to the base.
// A full path that does not fit is never cut: false, the path unchanged.
[[nodiscard]] Boolean ResolveRemotePath(const SafeString& base, SafeString& path);
[[nodiscard]] inline Boolean ResolveHomePath(const SafeString& home, SafeString& path) {
    return ResolveRemotePath(home, path);
}
