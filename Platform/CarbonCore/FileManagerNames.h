// File Manager calls that address items by folder and name: the classic
// file record `FSSpec` (volume, parent folder id, length-byte name), items
// looked up by Unicode name inside a folder, and the catalog call that also
// answers an item's FSSpec.
//
// Folder ids are the node ids the catalog answers (FSGetCatalogInfo). A
// folder id is turned back into its folder through a per-process table that
// remembers every folder whose id was answered by the calls of this file;
// other ids are traced through the catalog (the folder's parent, then the
// item of that id in it). The root folder (id 2) is always known.
//
// Names come from outside (servers, pages, scripts) and must never lead out
// of their folder: "/" in a Unicode name is stored as ":" on disk, the
// reverse of what the Mac's POSIX layer does, and the names "", "." and ".."
// are refused (bdNamErr).
#pragma once

#include "CarbonCore/FileManager.h"

#pragma pack(push, 2)
struct FSSpec {
    FSVolumeRefNum vRefNum;
    SInt32 parID;
    Str63 name; // UTF-8 bytes
};
#pragma pack(pop)
static_assert(sizeof(FSSpec) == 70);

using TextEncoding = UInt32;
enum : TextEncoding { kTextEncodingUnknown = 0xFFFF };

// The item named by the FSSpec; with an empty name, or with parent
// id 1 (the root's parent), the folder itself. fnfErr when the item is
// missing, dirNFErr when the folder is unknown or gone, nsvErr when it lies
// on another volume than `vRefNum` (0 accepts any).
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);

// The item called `name` inside the folder `parentRef`; fnfErr when missing.
// Composed and decomposed spellings of the name find the same item.
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef);

// FSGetCatalogInfo that also answers the item's FSSpec. A name longer than
// the FSSpec's 63 bytes is shortened to its start, "#", the item's id in
// hexadecimal and its extension, which FSpMakeFSRef resolves again. Any
// output may be nil.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);

// The folder a volume and folder id name (id 1 counts as 2, the root).
OSErr FSMakeFolderRef(FSVolumeRefNum volume, UInt32 dirID, FSRef* folderRef);
// FSMakeFolderRef, then FSMakeFSRefUnicode in that folder, the folder looked
// at once: items are addressed by folder id and name all the time.
OSErr FSMakeFSRefInFolder(FSVolumeRefNum volume, UInt32 dirID, UniCharCount nameLength, const UniChar* name,
                          FSRef* newRef);
// FSMakeFSRefInFolder for an item that may be a folder holding an item of
// its own: the look that finds the item tells whether it is a folder (with
// its node id in `folderID`, else 0), and in a folder the item `innerName`
// is looked up as FSMakeFSRefInFolder(volume, *folderID, ...) would, without
// the folder being looked at again. `innerErr` is that lookup's status
// (fnfErr when the item is no folder). Without an inner name (`innerName`
// nil) nothing is looked up inside: `innerErr` is then fnfErr and `innerRef`
// is left as it was.
OSErr FSMakeFSRefInFolderAndInside(FSVolumeRefNum volume, UInt32 dirID, UniCharCount nameLength,
                                   const UniChar* name, FSRef* newRef, UInt32* folderID,
                                   UniCharCount innerLength, const UniChar* innerName, FSRef* innerRef,
                                   OSErr* innerErr);

// While one of these lives, the folders this thread last looked at (by id,
// through a reference or FSMakeFSRefInFolderAndInside; the last few) are
// not looked at again when this thread finds or makes items in them: for
// the steps of one decision, such as reading an item's destination, finding
// a download's target in a folder and making it there, where a second look
// would only narrow the moment in which the folder could change under a
// path, not close it. The end of the outermost forgets the folders.
class FSKeptFolderLook {
public:
    FSKeptFolderLook();
    ~FSKeptFolderLook();
    FSKeptFolderLook(const FSKeptFolderLook&) = delete;
    FSKeptFolderLook& operator=(const FSKeptFolderLook&) = delete;
};

// FSCreateFileUnicode in the folder a volume and folder id name, the folder
// looked at once. With `forkRefNum` the new file's data fork is also opened,
// as FSOpenFork opens it for `permissions`, through the descriptor that made
// the file: it is written and dated without being found by its name again.
// That fork holds the file's lock (flock) until it is closed, as a writer of
// the file does, so other rewrites of the file's sidecar wait for it. The
// file is made with its information or not at all. Any output may be nil.
OSErr FSCreateFileInFolder(FSVolumeRefNum volume, UInt32 dirID, UniCharCount nameLength, const UniChar* name,
                           FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, SInt8 permissions,
                           FSRef* newRef, FSIORefNum* forkRefNum);

// The on-disk form of a Unicode name: UTF-8 with "/" stored as ":".
// bdNamErr for "", "." and "..".
OSErr FSNameToDiskName(const UniChar* name, UniCharCount nameLength, std::string& diskName);
