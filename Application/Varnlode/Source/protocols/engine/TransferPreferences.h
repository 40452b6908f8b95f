// Transfer preferences and file types: what the sessions, workers and
// windows share about the items they move. So far the file-name extension,
// which decides icons, kinds, editors and the text transfer mode.
#pragma once

#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

// The extension of a file name, lower-cased and without its dot: one
// trailing "~" (an editor's backup) is dropped first, then the text after
// the last "." is taken, unless that dot starts the name (".profile" has
// none). A name without a dot has none: the empty text.
void FileNameExtension(const SafeString& name, SafeString& extension);

// The same as a new CFString the caller releases (an empty one when there
// is no extension; nil only when no string can be made).
CFStringRef CopyFileNameExtension(const SafeString& name);
