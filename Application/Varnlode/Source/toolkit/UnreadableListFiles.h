// Files a typed CF container could not read although they exist. Starting
// empty is right for a missing file, but writing the empty list back over a
// file that only failed to parse (or held another kind of list, or could not
// be read) would destroy the user's data: such a file is remembered and kept
// aside as "<name>.corrupt" before the first write over it.
#pragma once

#include "CoreFoundation/CFURL.h"
#include "core/ItemReferences.h"

#include <string>

// The path of the file when it exists although reading it failed with
// `readStatus`; empty when the read succeeded, the file is missing (-43) or
// the location names no file.
std::string UnreadableFilePath(const FileSpec& file, OSStatus readStatus);
std::string UnreadableURLPath(CFURLRef url, OSStatus readStatus);

// Before a write to `file`: when it is the remembered unreadable file and
// something is still there, that is renamed "<name>.corrupt" (or
// "<name>.corrupt.N" when taken, KeepCorruptFileAside), with a debug line;
// then the file is forgotten. 0, or the
// status of a failed rename, after which the file must not be written.
OSStatus KeepUnreadableFileAside(std::string& unreadable, const FileSpec& file);
