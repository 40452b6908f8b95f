// Resource Manager over resource forks (kept in the AppleDouble sidecar by
// the File Manager), in the layout the Mac gives them: a 16-byte header
// (offsets and lengths of the data and of the map), the resource data (each
// a 4-byte length and the bytes), and the map (a copy of the header, the
// file's attributes, the type list with a reference list per type, and the
// name list). Every number is big-endian.
//
// Open resource files form a chain, the most recently opened first. The
// current file is where chain-wide lookups begin; one-file lookups look in
// the current file alone. Opening a file makes it current. Resources are
// handles the Resource Manager owns until they are detached or removed.
// `ResError` answers the outcome of the last call of this thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"

using ResFileRefNum = SInt16;

enum : OSErr {
    mapReadErr = -199,   // the map is damaged
    resAttrErr = -198,   // the file is read-only
    rmvResFailed = -196, // not a resource of an open file
    addResFailed = -194, // the handle is nil or a resource already
};

inline constexpr ResFileRefNum kResFileNotOpened = -1;

// Resource attributes.
enum : UInt8 {
    resChanged = 0x02,
    resPreload = 0x04,
    resProtected = 0x08,
    resLocked = 0x10,
    resPurgeable = 0x20,
    resSysHeap = 0x40,
};

OSErr ResError();

// Opens the item's resource fork: 1 read only, 3 read and write. The same
// file opened again gives the same reference number. -1 on failure; an empty
// fork is eofErr, a damaged map mapReadErr.
ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission);
// Creates the file `name` inside `parentRef` with an empty resource map and
// the Finder information of `catalogInfo` (when whichInfo asks for it). On
// an existing file whose resource fork is empty it writes the empty map;
// dupFNErr when the file already has a resource fork. Outcome in ResError.
void FSCreateResFile(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                     FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                     FSSpec* newSpec);
// The same with the status as the result; the fork must be the resource fork.
OSErr FSCreateResourceFile(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                           FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                           UniCharCount forkNameLength, const UniChar* forkName, FSRef* newRef,
                           FSSpec* newSpec);
// Writes what changed and closes; the file's resource handles are disposed.
void CloseResFile(ResFileRefNum refNum);
void UpdateResFile(ResFileRefNum refNum);
void UseResFile(ResFileRefNum refNum);
// -1 when no file is open.
ResFileRefNum CurResFile();
// The file a resource handle belongs to; -1 when it is none.
ResFileRefNum HomeResFile(Handle resource);
// Whether resources marked for preloading are read when a file opens.
void SetResLoad(Boolean load);

// Lookups give nil and resNotFound when there is no such resource.
Handle Get1Resource(ResType type, SInt16 id);
Handle GetResource(ResType type, SInt16 id);
Handle Get1NamedResource(ResType type, ConstStringPtr name);
Handle GetNamedResource(ResType type, ConstStringPtr name);
// Index from 1 among the resources of the type.
Handle Get1IndResource(ResType type, SInt16 index);
Handle GetIndResource(ResType type, SInt16 index);
SInt16 Count1Resources(ResType type);
SInt16 CountResources(ResType type);
SInt16 Count1Types();
void Get1IndType(ResType* type, SInt16 index);

// Makes the handle a resource of the current file, marked changed.
void AddResource(Handle data, ResType type, SInt16 id, ConstStringPtr name);
// The handle leaves the file and becomes the caller's.
void RemoveResource(Handle resource);
void ChangedResource(Handle resource);
// Stores the resource's handle data, when changed, as what the file holds.
void WriteResource(Handle resource);
// The handle stays valid and becomes the caller's; the file keeps the data.
void DetachResource(Handle resource);
// Disposes the handle; the file keeps the resource.
void ReleaseResource(Handle resource);
// `name` may be nil; it receives a length-byte string.
void GetResInfo(Handle resource, SInt16* id, ResType* type, StringPtr name);
// A nil name keeps the name.
void SetResInfo(Handle resource, SInt16 id, ConstStringPtr name);
SInt16 GetResAttrs(Handle resource);
void SetResAttrs(Handle resource, SInt16 attrs);
// The size the resource has in the file (or its handle's, when changed).
long GetResourceSizeOnDisk(Handle resource);

// Builds the bytes of an empty resource fork.
void MakeEmptyResourceFork(std::vector<UInt8>& bytes);

// Reads one resource of a file's resource fork without opening the file in
// the chain (so a file the caller has open stays as it is). resNotFound when
// the fork has no such resource.
OSErr ReadResourceOfFile(const FSRef* ref, ResType type, SInt16 id, std::vector<UInt8>& data);
