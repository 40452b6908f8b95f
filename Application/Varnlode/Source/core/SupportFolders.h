// Special folders by four-character folder code, and FileSpecs of items in
// them from folder path texts: a folder code followed by names separated by
// ":" ("VarnBookmarks.plist" is the file Bookmarks.plist in the folder
// 'Varn'). Codes the system does not know are mapped to folder path texts of
// the same form by string table 7700, so the program's own folders lie inside
// the system's. No state is kept.
//
// A failure leaves no usable location behind: the caller stops on the status.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// The folder of the code in the domain, made when `create` is set: 0 with its
// volume and directory id; on failure the status (-120 for a folder of the
// table that is missing and not to be made) with volume 0 and directory 0.
OSStatus MyFindFolder(SInt16 domain, OSType code, Boolean create, SInt16& volume, UInt32& dirID);
// The FileSpec of the folder itself; -120 when it is missing.
OSStatus FindFolderFileSpec(SInt16 domain, OSType code, Boolean create, FileSpec& spec);
// The item a folder path text leads to: 0 when it exists, -43 when it is
// missing (the FileSpec names it, ready to be made), -120 when a folder on
// the way is missing or not a folder.
OSStatus FindFolderPathSpec(SInt16 domain, const SafeString& path, Boolean create, FileSpec& spec);
OSStatus FindFolderSubpathSpec(SInt16 domain, OSType code, const SafeString& names, Boolean create,
                               FileSpec& spec);
// The table 7700 path text of the code (cut to 255 bytes); true when there
// is one.
Boolean GetFolderPathFromTable(OSType code, SafeString& path);
