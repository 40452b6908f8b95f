// Rewriting files safely: replacing a file by a finished copy so that a
// crash or a full disk never leaves a part of it, and keeping a file that
// could not be read out of the way of a rewrite, so the user's data is never
// replaced by a fresh, almost empty file. Shared by the writers of settings
// and property-list files.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"

#include <string>

// FSReplaceFileWith for a file rewritten through a copy: `replacement`
// takes the place of `original` in one rename, and the references the
// program holds to the original lead to the new file from then on, so to the
// rest of the program the file was rewritten, not replaced. `result` may be
// nil.
OSErr FSReplaceFileContents(const FSRef* original, const FSRef* replacement, FSRef* result);

// Renames the file (symbolic links followed) to "<name>.corrupt" in its
// folder, or "<name>.corrupt.2", ".3", ... when that name is taken; its
// sidecar follows, and the program's references to the file now lead to the
// kept copy. A name too long for the addition keeps as much of its start as
// fits, cut between whole characters. `keptPath` receives the new path.
// fnfErr when there is no such file; else the rename's status.
OSStatus FSKeepAsideAsCorrupt(const std::string& path, std::string& keptPath);
