// Rewriting a file safely: the new contents are written to a copy, which
// then replaces the file in one rename, so a crash or a full disk never
// leaves a part of it.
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
