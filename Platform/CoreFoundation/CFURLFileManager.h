// File URLs of File Manager references and back.
#pragma once

#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFURL.h"

// The file URL of the referenced item (with a trailing "/" for a folder);
// NULL when the reference does not name an existing item.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef);
// The reference of the item a file URL names; false when the URL is not a
// file URL or the item does not exist.
Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef);
