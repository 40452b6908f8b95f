// Resource-file helpers: each job (read one resource of a file, write one,
// count them, look one up in the open chain) is one call that opens what it
// needs, works, closes it and leaves the caller's current resource file as it
// was. Resources handed out are detached and unpurgeable: the caller owns and
// disposes them. Handles passed in to be written stay the caller's.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/ResourceManager.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// Reference numbers that choose where a lookup looks.
enum : SInt16 {
    kCurrentResourceFileOnly = -13002,
    kAllOpenResourceFiles = -13001,
};

enum : OSStatus {
    kResourceNotFoundErr = -17031, // nothing found and the Resource Manager said nothing
};

// -1 when the FileSpec does not resolve or the fork cannot be opened.
SInt16 OpenResourceFile(const FileSpec& spec, SInt8 permission);
// Creates the file with an empty resource fork and that type and creator, or
// gives an existing file without one an empty resource fork.
void CreateResourceFile(const FileSpec& spec, OSType creator, OSType type);
void EnsureResourceFork(const FileSpec& spec);
OSStatus ResourceLookupStatus(Handle h);
OSStatus GetResourceInFile(SInt16 refNum, ResType type, SInt16 id, Handle& h);
OSStatus GetIndResourceInFile(SInt16 refNum, ResType type, SInt16 index, Handle& h);
OSStatus GetDetachedResource(SInt16 refNum, ResType type, SInt16 idOrIndex, Boolean byIndex, Handle& h);
OSStatus GetDetachedResourceByID(SInt16 refNum, ResType type, SInt16 id, Handle& h);
OSStatus GetDetachedResourceByIndex(SInt16 refNum, ResType type, SInt16 index, Handle& h);
OSStatus ReadResourceFromFile(const FileSpec& spec, ResType type, Boolean byIndex, SInt16 idOrIndex,
                              Handle& h);
OSStatus ReadResourceFromFileByID(const FileSpec& spec, ResType type, SInt16 id, Handle& h);
OSStatus ReadResourceFromFileByIndex(const FileSpec& spec, ResType type, SInt16 index, Handle& h);
OSStatus CountResourcesInFile(SInt16 refNum, ResType type, SInt16& count);
// The 'PICT' resource of that id in the open chain.
OSStatus GetPictureResource(SInt16 id, Handle& picture);
OSStatus AddOrReplaceResource(SInt16 refNum, ResType type, SInt16 id, const SafeString& name, Handle h);
OSStatus RemoveResourceFromFile(SInt16 refNum, ResType type, SInt16 id);
OSStatus WriteResourceToFile(const FileSpec& spec, ResType type, SInt16 id, const SafeString& name, Handle h);
void ReleaseResourceVar(Handle& h);
