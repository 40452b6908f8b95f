// The items the program ships for the user's support folder (plug-ins,
// templates): a folder of the bundle copied, with its name, into the user's
// support folder 'Varn' (made when missing), at once and whole.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFURL.h"
#include "core/ItemReferences.h"

// Copies the folder at `source` into the user's support folder under its own
// name: its folders and regular files (with their modes), nothing else (a
// link is left out); an item of that name already there is left alone and
// the answer is dupFNErr (-48). 0 or the first failure; what was copied
// before a failure stays.
OSStatus CopyShippedFolder(CFURLRef source);
// The user's support folder of the code (made with `create`); -120 when it
// is missing and not to be made.
OSStatus FindUserFolder(OSType code, Boolean create, FileSpec& spec);
// Whether the user's support folder of the code is missing.
Boolean UserSupportFolderMissing(OSType code);
// The items of that folder whose content type conforms to `type`, in the
// folder's order; nil when there are none or the folder is missing.
CFArrayRef CopyUserFolderItemsOfType(OSType code, const char* type);
// The URL of the bundle's resource folder of that name; nil when the bundle
// has none.
CFURLRef CopyShippedFolderURL(const char* name);
