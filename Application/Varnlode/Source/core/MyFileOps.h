// Creating, naming, moving, copying, deleting and listing local items, all on
// FileSpecs. A FileSpec marked in and out receives the name actually used.
// Everything is synchronous and keeps no state.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "core/HandleArray.h"
#include "macbinary/SafeString.h"

enum : OSStatus {
    kCatalogChangedErr = -1304, // a folder kept changing while it was listed
    kDifferentVolumesErr = -35,
};

// Unique names stop being tried after this many variants: the name stays
// taken (dupFNErr).
inline constexpr UInt32 kMaxUniqueNameTries = 10000;

// What a local item is when it is neither a regular file nor a folder, told
// without following a link: "a symbolic link", "a named pipe", "a socket"
// or "a device"; nil for a file or a folder, and for an item that cannot be
// looked at (whoever opens it hears why).
const char* SpecialItemKind(const FileSpec& spec);

// One item of a folder listing.
struct FolderEntry {
    FileSpec spec;
    Boolean isFolder;
    Boolean isVisible;
    Boolean isAlias;
    OSType creator; // 'fold' for a folder
    OSType type;    // 'fold' for a folder
};

// Listing filters: folders, visibility and leading "." take 0 (any), 1 (only
// folders / visible / names starting with ".") or 2 (the opposite). Aliases
// take 0 (not resolved, no filter), 1 (aliases only), 2 (non-aliases only) or
// 3 (aliases replaced by their targets, broken ones left out).
enum : UInt8 { kListAny = 0, kListOnly = 1, kListNot = 2, kListResolveAliases = 3 };

// A walk stops with fBsyErr when the procedure says it removed a file that
// is still there, rather than reading the same item forever.
//
// The walk's procedure. For a folder the answer says whether to enter it; for
// a file, whether the procedure removed it. `path` is the colon path of the
// folders above the item, relative to where the walk started.
using WalkFolderTreeProc = Boolean (*)(const FileSpec& spec, Boolean isFolder, const SafeString& path,
                                       const CInfoPBRec& pb, void* context);

// --- Creating ---------------------------------------------------------------

OSStatus CreateFolder(const FileSpec& spec, UInt32& dirID);
// The existing folder's id when the name is taken; dirNFErr when a file has it.
OSStatus CreateOrFindFolder(const FileSpec& spec, UInt32& dirID);
// `made`, when given, is the new file's reference: no later step need find
// the file by its name again.
OSStatus CreateFileWithCreatorType(const FileSpec& spec, OSType creator, OSType type, FSRef* made = nullptr);
void TruncateForks(const FileSpec& spec, Boolean dataFork, Boolean resourceFork);
OSStatus CreateOrReplaceFile(const FileSpec& spec, OSType creator, OSType type, Boolean dataFork,
                             Boolean resourceFork);
OSStatus CreateOrReplaceResourceFile(const FileSpec& spec, OSType creator, OSType type, Boolean dataFork,
                                     Boolean resourceFork);
// The name, or "base#n.ext" for the first free n.
OSStatus CreateUniqueFile(FileSpec& spec, OSType creator, OSType type, FSRef* made = nullptr);
// The same, with the new file's data fork left open (`fork`, for
// `permission`) through the descriptor that made it, so that the file is
// written and dated without being found by its name again. The fork holds
// the file's lock until it is closed. An untyped file opened for writing
// with a content date (`modified`) has that date from the moment it has
// its name: a process killed while making it leaves it dated or not at all.
OSStatus CreateUniqueFileOpen(FileSpec& spec, OSType creator, OSType type, SInt8 permission, FSRef& made,
                              FSIORefNum& fork, const UTCDateTime* modified = nullptr);
// The same, under the given name only and never a variant of it: dupFNErr
// when that name is taken, so that the caller decides what to do with it.
OSStatus CreateFileOpen(const FileSpec& spec, OSType creator, OSType type, SInt8 permission, FSRef& made,
                        FSIORefNum& fork, const UTCDateTime* modified = nullptr);
OSStatus CreateUniqueFolder(FileSpec& spec, UInt32& dirID);
OSStatus CreateAliasFile(const FileSpec& aliasFile, OSType creator, OSType type, const FileSpec& target);
OSStatus CreateFolderAliasFile(const FileSpec& aliasFile, const FileSpec& targetFolder);
// True when a equals b, or a is b with groups of "#" and digits inserted.
Boolean IsUniqueNameVariant(const HFSUniStr255& a, const HFSUniStr255& b);
// The name the unique-name scheme tries at its n-th step (n >= 1), as
// "base#n.ext" shortened in the middle to fit 255 units.
void MakeUniqueNameVariant(const HFSUniStr255& name, UInt32 n, HFSUniStr255& variant);

// --- Temporary items --------------------------------------------------------

OSStatus FindTemporaryFolderOnVolume(SInt16 volume, SInt16& foundVolume, UInt32& dirID);
OSStatus FindTemporaryFolder(SInt16& volume, UInt32& dirID);
OSStatus CreateTemporaryItemFile(const SafeString& name, FileSpec& spec);
OSStatus CreateUniqueTemporaryFolder(SInt16& volume, UInt32& dirID);

// --- Deleting, trash and moving ---------------------------------------------

// Also a file that is still open.
OSStatus DeleteItem(const FileSpec& spec);
Boolean IsTrashFolder(SInt16 volume, UInt32 dirID);
// Into the desktop's trash, where it can be listed and restored.
OSStatus MoveToTrash(const FileSpec& spec);
OSStatus MoveToFolderUnique(const FileSpec& item, SInt16 volume, UInt32 dirID, FileSpec& moved);
OSStatus RenameFileSpec(const FileSpec& spec, const HFSUniStr255& newName);
OSStatus MoveToFolder(const FileSpec& spec, UInt32 dirID);
// dupFNErr when the destination exists, -35 across volumes. An item of the
// source's name in the destination folder is left alone.
OSStatus MoveAndRename(const FileSpec& source, const FileSpec& destination);

// --- Copying ----------------------------------------------------------------

// Both forks and the catalog information. The copy is made beside the
// destination and takes its place only when it is whole, so a failure leaves
// an existing destination as it was.
OSStatus CopyFile(const FileSpec& source, const FileSpec& destination);
OSStatus CopyFolderContents(const FileSpec& sourceFolder, const FileSpec& destinationFolder);
OSStatus CopyFolder(const FileSpec& sourceFolder, const FileSpec& destinationFolder);

// --- Listing and walking ----------------------------------------------------

OSStatus ListFolder(SInt16 volume, UInt32 dirID, UInt8 folders, UInt8 visibility, UInt8 leadingDot,
                    UInt8 aliases, HandleArray& entries);
OSStatus ListFolderRefs(SInt16 volume, UInt32 dirID, HandleArray& refs);
Boolean FolderEntryPasses(UInt8 folders, UInt8 visibility, UInt8 leadingDot, UInt8 aliases,
                          const FolderEntry& entry);
OSStatus WalkFolderTree(const FileSpec& spec, WalkFolderTreeProc proc, void* context);

// --- Custom icons -----------------------------------------------------------

void SetCustomIcon(const FileSpec& item, const FileSpec& iconFile);
void RemoveCustomIcon(const FileSpec& item);
