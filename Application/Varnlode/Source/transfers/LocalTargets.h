// Where downloaded items land on the local disk: the folder that receives a
// recursive download, the local item of each remote path below the
// download's top folder (with the local folders on the way made and
// remembered), and the move of a web download out of the temporary folder.
//
// Names come from servers and are hostile: a name is percent-decoded (but
// for the escape of byte 0, which stays as its three characters), ":", "/"
// and NUL become "-", and the names "", "." and "..", names longer than 255
// bytes and names beginning with "._" (the sidecar of the item beside it)
// are refused, so no name of a listing leads out of the download's top
// folder, is cut, or becomes another item's metadata.
//
// The top folder is held open while the download runs: every folder below
// it is reached from its descriptor one name at a time, never through a
// symbolic link, and each folder and file is made relative to its parent's
// descriptor, so a link planted in the tree meanwhile cannot lead a folder
// or a file outside it. A download's file is made fresh and its descriptor
// offered to the writer, which then never opens the file's path again.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <string>
#include <sys/types.h>

class DirectoryIDListObject;
class DirectoryPathListObject;

enum : OSStatus {
    kOutsideBasePathErr = -5,  // a remote path that is not below the download's top folder
    kUnsafeLocalNameErr = -37, // a name that would not name an item inside its folder
};

// The local name of one remote path component; false for a name that may
// not be made ("", ".", "..", longer than 255 bytes or beginning with "._"
// once decoded).
Boolean LocalNameFromRemote(const SafeString& component, HFSUniStr255& name);
// Reuses the folder when it is an empty folder, replaces an empty file by a
// folder of its name, else makes a folder under the name or a free variant
// of it (the FileSpec then names the variant). Sets `made` when this call
// made the folder.
OSStatus PrepareDownloadFolder(FileSpec& folder, UInt32& dirID, Boolean& made);

// The local side of one recursive download: its top folder, which local
// folder stands for which remote folder path, and each local folder's path
// below the top.
class DownloadTree {
public:
    DownloadTree() = default;
    ~DownloadTree();
    DownloadTree(const DownloadTree&) = delete;
    DownloadTree& operator=(const DownloadTree&) = delete;

    // Opens the top folder (the folder `top` names, whose id is `topDirID`)
    // without following a link at its name.
    OSStatus Open(const FileSpec& top, UInt32 topDirID);
    // The local folder of a remote folder path below the top ("" for the
    // top), when it was made.
    Boolean KnownFolder(const SafeString& remotePath, UInt32& dirID);
    // Makes a folder for the remote folder path in the local folder
    // `parentID` under `name` or a free variant of it (`name` then holds
    // the variant) and enters it; -37 when the parent is no longer reached
    // without a link.
    OSStatus MakeFolder(UInt32 parentID, const SafeString& remotePath, HFSUniStr255& name, UInt32& dirID);
    // Makes `file` fresh in its folder, under its name or a free variant of
    // it, and offers its descriptor to the download's writer until
    // ReleaseFile.
    OSStatus MakeFile(FileSpec& file);
    void ReleaseFile(const FileSpec& file);
    // Removes the file MakeFile made last, reached as it was made, when that
    // very file still stands under its name: a failed file's remains go, and
    // never an item a link planted on the way leads to.
    void RemoveFile(const FileSpec& file);

private:
    // A new descriptor of the local folder, reached from the top name by
    // name (never kept: a folder swapped for a link between two files stops
    // the second); -1, errno set, when a name on the way is a link or no
    // folder.
    int OpenFolder(UInt32 dirID);

    SInt16 volume_ = 0;
    int top_ = -1;
    int file_ = -1;
    FileSpec offered_{};
    // The device and inode of the file made last.
    dev_t madeDevice_ = 0;
    ino_t madeInode_ = 0;
    DirectoryIDListObject* folders_ = nullptr;
    DirectoryPathListObject* paths_ = nullptr;
};
// A web download written into the temporary-items folder moves into the
// downloads folder, under the URL's display name when it has the default
// temporary name, or a free variant of its name.
OSStatus MoveTemporaryDownload(FileSpec& file, const SafeString& url);
