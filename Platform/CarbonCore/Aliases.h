// Alias records: where an item was (its absolute path, and its path relative
// to the folder of a "from" file when one was given) and which item it was
// (device and inode). Resolving never asks the user and never mounts
// anything: the recorded path is tried first and its identity checked, then
// the relative path; an item at a recorded path that is no longer the same
// one is still taken (a document saved by replacement), and reported as
// changed.
//
// Alias files are files with the Finder flag 0x8000 whose resource fork holds
// the record as the 'alis' resource 0. A symbolic link is an alias file
// too, resolved by following it.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"

struct AliasRecord {
    OSType userType;
    UInt16 aliasSize; // of the whole record
};
using AliasPtr = AliasRecord*;
using AliasHandle = AliasRecord**;

enum : UInt16 { kIsAlias = 0x8000 };
enum : UInt32 {
    kResolveAliasFileNoUI = 0x00000001,
    kARMMountVol = 0x00000001,
    kARMNoUI = 0x00000002,
    kARMSearch = 0x00000100,
};

// `fromFile` may be nil. The record is a new handle the caller disposes.
OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* alias);
// FSNewAlias without `fromFile`, for a file (never a folder) that the caller
// has just looked at through `target` and found there: the record is made
// from the reference, without another look at the file.
OSErr FSNewAliasOfLookedAtFile(const FSRef* target, AliasHandle* alias);
OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged);
OSErr FSResolveAliasWithMountFlags(const FSRef* fromFile, AliasHandle alias, FSRef* target,
                                   Boolean* wasChanged, UInt32 mountFlags);
// Rewrites the record for `target`; `wasChanged` says whether it differed.
OSErr FSUpdateAlias(const FSRef* fromFile, const FSRef* target, AliasHandle alias, Boolean* wasChanged);
// Up to `*count` candidates for the record (the resolved item when there is
// one); `*count` receives how many were found.
OSErr FSMatchAliasBulk(const FSRef* fromFile, UInt32 rulesMask, AliasHandle alias, short* count,
                       FSRef* candidates, Boolean* needsUpdate);
// Whether the item is an alias file, and whether it is one of a folder.
OSErr FSIsAliasFile(const FSRef* fileRef, Boolean* aliasFileFlag, Boolean* folderFlag);
// When the item is an alias file, `theRef` becomes its target (followed
// through chains of alias files when asked).
OSErr FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                       Boolean* wasAliased, UInt32 mountFlags);
OSErr FSResolveAliasFile(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                         Boolean* wasAliased);
void DisposeAlias(AliasHandle& alias);
