// What the file system knows of the item a FileSpec names: existence, kind,
// directory ids, Finder information, permissions, dates and sizes; exact-count
// fork access, whole forks to and from handles, two line readers, fork
// copies; aliases; volumes and file ids; POSIX and colon-separated paths.
// Every call is synchronous and keeps no state.
#pragma once

#include "CarbonCore/Aliases.h"
#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerNames.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFString.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

enum : OSStatus {
    kShortForkReadErr = -17012,  // a read delivered fewer bytes than asked
    kShortForkWriteErr = -17016, // a write took fewer bytes than asked
};

enum : UInt16 {
    kFinderFlagIsInvisible = 0x4000,
    kFinderFlagHasCustomIcon = 0x0400,
    kFinderFlagIsAlias = 0x8000,
};

// The value that stands for a date that could not be read: the smallest
// normal double.
inline constexpr CFAbsoluteTime kUnreadableDate = 2.2250738585072014e-308;

// The owner, group and mode of an item, 16 bytes.
struct PermissionInfo {
    UInt32 ownerID;
    UInt32 groupID;
    UInt8 reserved1;
    UInt8 userAccess;
    UInt16 mode;
    UInt32 reserved2;
};
static_assert(sizeof(PermissionInfo) == 16);

struct LocalItemInfo {
    Boolean isFolder;
    CFAbsoluteTime creationDate;
    CFAbsoluteTime modificationDate;
    UInt32 itemCount;   // a folder's number of items, 0 for a file
    UInt32 directoryID; // a folder's own id, 0x7FFFDEAD for a file
    OSType creator;
    OSType type;
    UInt64 dataSize;
    UInt64 resourceSize;
};

// A buffered line reader over an open fork.
struct ForkLineReader {
    FSIORefNum fork;
    SInt64 position; // where the next line starts
    SInt64 forkSize;
    SInt64 bufferStart;
    UInt32 bufferCount;
    UInt8 buffer[8192];
};

// --- Catalog information and item tests -------------------------------------

OSStatus FileSpecGetCatInfo(const FileSpec& spec, CInfoPBRec& pb);
OSStatus FileSpecSetCatInfo(const FileSpec& spec, CInfoPBRec& pb);
// The index-th item (from 1) of a folder; its name goes into `name` when
// given (a length-byte buffer of 256 bytes).
OSStatus GetCatInfoByIndex(SInt16 volume, UInt32 dirID, StringPtr name, SInt16 index, CInfoPBRec& pb);
OSStatus GetFolderEntryCatInfo(SInt16 volume, UInt32 dirID, SInt16 index, CInfoPBRec& pb);
OSStatus GetFolderCatInfo(SInt16 volume, UInt32 dirID, CInfoPBRec& pb);
OSStatus SetFolderCatInfo(SInt16 volume, UInt32 dirID, CInfoPBRec& pb);
Boolean CatInfoIsFolder(const CInfoPBRec& pb);
Boolean CatInfoIsVisible(const CInfoPBRec& pb);

Boolean FileSpecExists(const FileSpec& spec);
OSStatus IsFolder(const FileSpec& spec, Boolean& isFolder);
OSStatus IsVisible(const FileSpec& spec, Boolean& isVisible);
// A folder whose name ends in a bundle extension (".app", ".bundle", ...).
OSStatus IsPackage(const FileSpec& spec, Boolean& isPackage);
OSStatus GetParentDirID(const FileSpec& spec, UInt32& dirID);
// dirNFErr (-120) when the item is not a folder.
OSStatus GetFolderDirID(const FileSpec& spec, UInt32& dirID);
OSStatus MakeFolderFileSpec(SInt16 volume, UInt32 dirID, FileSpec& spec);
// dirNFErr and 0 when the item is not a folder.
OSStatus GetFolderItemCount(SInt16 volume, UInt32 dirID, UInt32& count);
OSStatus IsFolderEmpty(const FileSpec& spec, Boolean& isEmpty);
OSStatus GetFinderInfo(const FileSpec& spec, FInfo& info);
OSStatus SetFinderInfo(const FileSpec& spec, const FInfo& info);
OSStatus GetPermissionInfo(const FileSpec& spec, PermissionInfo& info);
OSStatus GetPermissionMode(const FileSpec& spec, UInt16& mode);
// Changes the mode bits only; owner and group stay.
OSStatus SetPermissionMode(const FileSpec& spec, UInt16 mode);
// kUnreadableDate when the date cannot be read.
CFAbsoluteTime GetContentModDate(const FileSpec& spec);
OSStatus SetContentModDate(const FileSpec& spec, CFAbsoluteTime date);
OSStatus SetContentModDate(const FSRef& ref, CFAbsoluteTime date);
// The same for the file whose data fork is open, through the fork.
OSStatus SetForkContentModDate(FSIORefNum fork, CFAbsoluteTime date);
OSStatus GetLocalItemInfo(const FileSpec& spec, LocalItemInfo& info);

// --- Volumes and file ids ---------------------------------------------------

OSStatus GetVolumeRefNumByName(const SafeString& name, SInt16& volume);
OSStatus GetVolumeRefNumByIndex(SInt16 index, SInt16& volume);
OSStatus GetVolumeName(SInt16 volume, SafeString& name);
OSStatus GetVolumeInfo(SInt16 volume, FSVolumeInfo& info);
OSStatus GetExtendedVolumeInfo(SInt16 volume, FSVolumeInfo& info);
// 0x7FFFFFFFFFFFFFFF when unknown.
UInt64 GetVolumeFreeBytes(SInt16 volume);
// 0 when unknown.
UInt64 GetVolumeTotalBytes(SInt16 volume);
// The same id every time for the same file.
OSStatus CreateFileID(const FileSpec& spec, UInt32& fileID);
OSStatus ResolveFileID(SInt16 volume, UInt32 fileID, FileSpec& spec);

// --- Aliases ----------------------------------------------------------------

Boolean IsAliasFile(const FileSpec& spec);
OSStatus ResolveAliasFileSpec(FileSpec& spec, Boolean& targetIsFolder, Boolean& wasAliased);
OSStatus ResolveAliasFile(FileSpec& spec);
// `relativeTo` may be nil.
OSStatus ResolveAliasRecord(const FileSpec* relativeTo, AliasHandle alias, FileSpec& target,
                            Boolean& wasChanged);
// The variable is nil on failure.
OSStatus NewAliasRecord(const FileSpec* relativeTo, const FileSpec& target, AliasHandle& alias);
OSStatus MatchAliasToFileSpec(AliasHandle alias, FileSpec& target);

// --- Forks ------------------------------------------------------------------

OSStatus OpenForkOfFSRef(const FSRef& ref, Boolean dataFork, SInt8 permission, FSIORefNum& fork);
OSStatus OpenFork(const FileSpec& spec, Boolean dataFork, SInt8 permission, FSIORefNum& fork);
OSStatus OpenDataFork(const FileSpec& spec, SInt8 permission, FSIORefNum& fork);
OSStatus OpenResourceFork(const FileSpec& spec, SInt8 permission, FSIORefNum& fork);
OSStatus MyFSCloseFork(FSIORefNum fork);
OSStatus MyFSGetForkSize(FSIORefNum fork, SInt64& size);
OSStatus MyFSSetForkSize(FSIORefNum fork, SInt64 size);
OSStatus MyFSGetForkPosition(FSIORefNum fork, SInt64& position);
OSStatus MyFSSetForkPosition(FSIORefNum fork, UInt16 positionMode, SInt64 offset);
OSStatus ReadFork(FSIORefNum fork, UInt16 positionMode, SInt64 offset, ByteCount count, void* buffer,
                  ByteCount& actual);
OSStatus ReadForkExactly(FSIORefNum fork, UInt16 positionMode, SInt64 offset, ByteCount count, void* buffer);
OSStatus WriteForkExactly(FSIORefNum fork, UInt16 positionMode, SInt64 offset, ByteCount count,
                          const void* buffer);
OSStatus ReadForkAtMark(FSIORefNum fork, ByteCount count, void* buffer);
OSStatus WriteForkAtMark(FSIORefNum fork, ByteCount count, const void* buffer);
OSStatus WriteStringToFork(FSIORefNum fork, const SafeString& s);
OSStatus ReadOpenForkToHandle(FSIORefNum fork, Handle& h);
OSStatus ReadForkToHandle(const FileSpec& spec, Boolean dataFork, Handle& h);
OSStatus WriteHandleToOpenFork(FSIORefNum fork, Handle h);
OSStatus WriteHandleToFork(const FileSpec& spec, Boolean dataFork, Handle h);
// One line at the fork's mark (CR, LF or CR LF end it); eofErr at the end.
OSStatus ReadForkLineChars(FSIORefNum fork, UInt8* buffer, UInt32 capacity, UInt32& length);
OSStatus ReadForkLine(FSIORefNum fork, SafeString& line);
OSStatus InitForkLineReader(ForkLineReader& reader, FSIORefNum fork);
OSStatus SetForkLineReaderPosition(ForkLineReader& reader, SInt64 position);
OSStatus ForkLineReaderReadLine(ForkLineReader& reader, SafeString& line);
// The destination becomes a copy of the source; `convertLineEnds` turns CR
// into LF.
OSStatus CopyOpenForkData(FSIORefNum source, FSIORefNum destination, Boolean convertLineEnds);
OSStatus AppendOpenForkData(FSIORefNum source, FSIORefNum destination, Boolean convertLineEnds);
OSStatus CopyForkBetweenFiles(const FileSpec& source, const FileSpec& destination, Boolean dataFork,
                              Boolean convertLineEnds);
OSStatus ExchangeFileSpecs(const FileSpec& a, const FileSpec& b);

// --- Paths ------------------------------------------------------------------

OSStatus PathMakeRef(const SafeString& path, FSRef& ref, Boolean& isFolder);
void ExpandTildePath(const SafeString& path, SafeString& expanded);
// Also through Finder aliases of folders on the way.
OSStatus PathToFSRef(const SafeString& path, FSRef& ref, Boolean& isFolder);
OSStatus PathToFSRefWalk(const SafeString& path, FSRef& ref, Boolean& isFolder);
OSStatus PathToFileSpec(const SafeString& path, FileSpec& spec, Boolean& isFolder);
OSStatus CFStringPathToFileSpec(CFStringRef path, FileSpec& spec);
OSStatus FSRefToPath(const FSRef& ref, SafeString& path);
OSStatus CopyFSRefPath(const FSRef& ref, CFStringRef& path);
OSStatus FileSpecToPath(const FileSpec& spec, SafeString& path);
OSStatus CopyFileSpecPath(const FileSpec& spec, CFStringRef& path);
// Colon paths: "Disk:a:b" from a volume's root, ":a:b" or "a:b"... from the
// given folder; "::" (going up) is refused with paramErr.
OSStatus HFSPathToFileSpec(SInt16 volume, UInt32 dirID, const SafeString& path, FileSpec& spec);
OSStatus FileSpecToHFSPath(const FileSpec& spec, SInt16 baseVolume, UInt32 baseDirID, SafeString& path);
