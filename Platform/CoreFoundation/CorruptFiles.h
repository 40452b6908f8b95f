// Keeping a damaged file aside. A settings or property-list file that exists
// but cannot be read is the user's data all the same: a writer that lacks its
// contents must never replace it. Before such a write the file is renamed
// within its folder, where the user can still find and mend it, and one debug
// line on standard error says where it went.
#pragma once

#include <string>

// Renames the file at path to "<path>.corrupt", or to "<path>.corrupt.2",
// ".3", ... when that name is taken; an existing file is never replaced. keptAs, when given, receives the new path. Returns 0, or an errno
// value when the file could not be moved (ENOENT when nothing is there); then
// the caller must not write over it.
int KeepCorruptFileAside(const std::string& path, std::string* keptAs = nullptr);
