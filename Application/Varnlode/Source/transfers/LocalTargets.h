// Where downloaded items land on the local disk: the folder that receives a
// recursive download, the local item of each remote path below the
// download's top folder (with the local folders on the way made and
// remembered), and the move of a web download out of the temporary folder.
//
// Names come from servers and are hostile: a name is percent-decoded (but
// for the escape of byte 0, which stays as its three characters), ":", "/"
// and NUL become "-", and the names "", "." and ".." are refused, so no
// name of a listing leads out of the download's top folder. Every folder
// the mapping hands out is checked to lie below the top folder.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

class DirectoryIDListObject;

enum : OSStatus {
    kOutsideBasePathErr = -5,  // a remote path that is not below the download's top folder
    kUnsafeLocalNameErr = -37, // a name that would not name an item inside its folder
};

// The local name of one remote path component; false for a name that may
// not be made ("", "." or ".." once decoded).
Boolean LocalNameFromRemote(const SafeString& component, HFSUniStr255& name);
// Reuses the folder when it is an empty folder, replaces an empty file by a
// folder of its name, else makes a folder under the name or a free variant
// of it (the FileSpec then names the variant). Sets `made` when this call
// made the folder.
OSStatus PrepareDownloadFolder(FileSpec& folder, UInt32& dirID, Boolean& made);
// Whether the folder (volume, dirID) is the top folder or lies below it.
Boolean FolderLiesWithin(SInt16 volume, UInt32 dirID, UInt32 topDirID);
// A web download written into the temporary-items folder moves into the
// downloads folder, under the URL's display name when it has the default
// temporary name, or a free variant of its name.
OSStatus MoveTemporaryDownload(FileSpec& file, const SafeString& url);
