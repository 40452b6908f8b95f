// Special folders by four-character folder type, on the folders of a Linux
// user:
//
//   'cusr'                 the home folder
//   'asup'                 $XDG_DATA_HOME (default ~/.local/share)
//   'pref', 'sprf'         $XDG_CONFIG_HOME (default ~/.config)
//   'logs'                 $XDG_STATE_HOME/Varnlode (default ~/.local/state/Varnlode)
//   'cach'                 $XDG_CACHE_HOME/Varnlode (default ~/.cache/Varnlode)
//   'temp', 'flnt'         the program's private temporary folder: "varnlode-<uid>"
//                          inside $TMPDIR (else /tmp), mode 0700, owned by the user
//   'desk', 'docs', 'down', 'pdoc', 'mdoc', 'µdoc'
//                          the xdg user folders of $XDG_CONFIG_HOME/user-dirs.dirs,
//                          else ~/Desktop, ~/Documents, ~/Downloads, ~/Pictures,
//                          ~/Videos, ~/Music
//   'trsh'                 the freedesktop trash's item folder, $XDG_DATA_HOME/Trash/files
//   'fram'                 folders of shared libraries by domain: /usr/lib (system),
//                          /usr/local/lib (local), ~/.local/lib (user)
//
// The logs and caches folders of the XDG layout are shared by every program,
// so the program's own subfolder stands for them.
//
// Apart from 'fram', the folders belong to the user: they are found in the
// user domain, on the system disk, on the appropriate disk and on any
// mounted volume, and not in the system, local or network domains (fnfErr).
// A folder type not listed here is unknown (fnfErr). Folders this layer
// creates get mode 0700, except the user folders (Desktop, Documents ...),
// which get 0755.
#pragma once

#include "CarbonCore/FileManager.h"

#include <string>

// Domains, passed where a volume reference number goes.
enum : FSVolumeRefNum {
    kOnSystemDisk = -32768,
    kOnAppropriateDisk = -32767,
    kSystemDomain = -32766,
    kLocalDomain = -32765,
    kNetworkDomain = -32764,
    kUserDomain = -32763,
};

enum : Boolean {
    kDontCreateFolder = false,
    kCreateFolder = true,
};

enum : OSType {
    kCurrentUserFolderType = 'cusr',
    kApplicationSupportFolderType = 'asup',
    kPreferencesFolderType = 'pref',
    kSystemPreferencesFolderType = 'sprf',
    kLogsFolderType = 'logs',
    kCachedDataFolderType = 'cach',
    kTemporaryFolderType = 'temp',
    kChewableItemsFolderType = 'flnt',
    kDesktopFolderType = 'desk',
    kDocumentsFolderType = 'docs',
    kDownloadsFolderType = 'down',
    kPictureDocumentsFolderType = 'pdoc',
    kMovieDocumentsFolderType = 'mdoc',
    kMusicDocumentsFolderType = 0xB5646F63, // 'µdoc' (µ is 0xB5 in Mac Roman)
    kTrashFolderType = 'trsh',
    kFrameworksFolderType = 'fram',
    // The system's settings panels have no folder here: looking for it
    // answers fnfErr in every domain.
    kPreferencePanesFolderType = 'sprf',
};

// The path of the folder of that type; with createFolder, missing folders on
// the way are made. fnfErr when the type is unknown in the domain or the
// folder is missing and not to be made; permErr when the temporary folder is
// not the user's own private folder; another status when the folder cannot be
// made.
OSStatus FindFolderPath(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, std::string& path);

// The folder as an FSRef, or as its volume and directory id.
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);
OSErr FindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder,
                 FSVolumeRefNum* foundVRefNum, SInt32* foundDirID);
