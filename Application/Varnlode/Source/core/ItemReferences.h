// FileSpec: the program's reference to a local item by volume, parent folder
// and Unicode name. Unlike an FSRef it may name an item that does not exist
// yet (a download target, a folder about to be made); resolving it then
// answers fnfErr (-43) and leaves it usable for creating the item.
//
// Also the Unicode name type HFSUniStr255 with its string operations, and the
// conversions between FileSpecs and FSRefs, classic FSSpecs, file URLs and
// open forks. Positions in names start at 1. No state is kept here.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerNames.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "core/MyStringUtils.h"
#include "macbinary/SafeString.h"

struct FileSpec {
    SInt16 volume;
    UInt32 parent;
    HFSUniStr255 name;
};
static_assert(sizeof(FileSpec) == 520, "a FileSpec is copied whole as 520 bytes");

enum : SInt16 { kFileSpecUnsetVolume = -8531 }; // 0xDEAD
enum : UInt32 { kFileSpecUnsetParent = 0x7FFFDEAD };

// The 520-byte big-endian form in which a FileSpec travels outside the
// process: volume, two reserved bytes, parent, name length, 255 name units.
void FileSpecToBytes(const FileSpec& spec, UInt8 bytes[520]);
void FileSpecFromBytes(const UInt8 bytes[520], FileSpec& spec);

// --- FileSpec ---------------------------------------------------------------

void ClearFileSpec(FileSpec& spec);
// True when the volume is the unset volume, whatever the other fields hold.
Boolean IsFileSpecClear(const FileSpec& spec);
// Fills the FileSpec (name through StringToHFSUniStr) and answers the status
// of FileSpecToFSRef: 0 the item exists, -43 it is missing, another code when
// its folder cannot be reached.
OSStatus MakeFileSpec(SInt16 volume, UInt32 parent, const SafeString& name, FileSpec& spec);
OSStatus MakeFileSpecWithUniName(SInt16 volume, UInt32 parent, const HFSUniStr255& name, FileSpec& spec);
// Same volume and parent, and names with equal file-system strings.
Boolean FileSpecsEqual(const FileSpec& a, const FileSpec& b);
Boolean IsSameFileSpec(const FileSpec& a, const FileSpec& b);

// --- Unicode names ----------------------------------------------------------

UInt16 HFSUniStrLength(const HFSUniStr255& name);
// 2 + 2 * length, the length read from any (possibly unaligned) address.
UInt32 HFSUniStrByteSize(const void* name);
void ClearHFSUniStr(HFSUniStr255& name);
Boolean HFSUniStrIsEmpty(const HFSUniStr255& name);
// Outside the name: 0, and nothing is written.
UniChar GetHFSUniStrChar(const HFSUniStr255& name, SInt32 position);
void SetHFSUniStrChar(HFSUniStr255& name, SInt32 position, UniChar unit);
void CopyHFSUniStr(const HFSUniStr255& name, HFSUniStr255& out);
void HFSUniStrCopy(const HFSUniStr255& name, SInt32 index, SInt32 count, HFSUniStr255& out);
void HFSUniStrDelete(HFSUniStr255& name, SInt32 index, SInt32 count);
void HFSUniStrConcat(const HFSUniStr255& a, const HFSUniStr255& b, HFSUniStr255& out);
void PrefixHFSUniStrWithString(const SafeString& s, const HFSUniStr255& name, HFSUniStr255& out);
void AppendStringToHFSUniStr(const HFSUniStr255& name, const SafeString& s, HFSUniStr255& out);
SInt32 HFSUniStrPos(UniChar unit, const HFSUniStr255& name);
SInt32 HFSUniStrLastPos(UniChar unit, const HFSUniStr255& name);
Boolean HFSUniStrContainsChar(UniChar unit, const HFSUniStr255& name);
// Absent unit: before = the whole name, after empty.
void SplitHFSUniStrAtFirst(const HFSUniStr255& name, UniChar unit, HFSUniStr255& before, HFSUniStr255& after);
// Absent unit: before empty, after = the whole name.
void SplitHFSUniStrAtLast(const HFSUniStr255& name, UniChar unit, HFSUniStr255& before, HFSUniStr255& after);
// Every unit below 256 and in the set; true for an empty name.
Boolean HFSUniStrCharsInSet(const HFSUniStr255& name, const CharSet& set);
// Shortens the name in the middle to `maximum` units, the marker standing for
// what was cut (a marker already in the name is where the cut happens).
void ShortenHFSUniStr(HFSUniStr255& name, SInt32 maximum, UniChar marker);
// Suffix and prefix tests on the name's file-system string, ignoring case.
Boolean HFSUniStrEndsWith(const HFSUniStr255& name, const SafeString& s);
Boolean HFSUniStrBeginsWith(const HFSUniStr255& name, const SafeString& s);
void RemoveHFSUniStrSuffix(HFSUniStr255& name, const SafeString& s);
void RemoveHFSUniStrPrefix(HFSUniStr255& name, const SafeString& s);
// Equal file-system strings: case-sensitive, composed and decomposed
// spellings alike.
Boolean HFSUniStrsEqual(const HFSUniStr255& a, const HFSUniStr255& b);
// True when the name survives HFSUniStrToString and StringToHFSUniStr.
Boolean IsRepresentableHFSUniStr(const HFSUniStr255& name);

// Every ":" and NUL becomes "-".
void ReplaceColonsInString(SafeString& s);
void ReplaceColonsInHFSUniStr(HFSUniStr255& name);
// A new CFString with ":" and NUL replaced by "-" (nil for nil); the caller
// releases it.
CFStringRef ReplaceColonsInCFString(CFStringRef s);

// Text (at most 255 bytes) to name, ":" and NUL made "-".
void StringToHFSUniStr(const SafeString& s, HFSUniStr255& name);
// At most 255 UTF-16 units, ":" and NUL made "-"; nil gives an empty name.
void CFStringToHFSUniStr(CFStringRef s, HFSUniStr255& name);
// At most 255 units, colons kept; empty when not all of them convert.
void CFStringToHFSUniStrExact(CFStringRef s, HFSUniStr255& name);
// The file-system string of the name, cut to 255 bytes.
String255 HFSUniStrToString(const HFSUniStr255& name);
// The file-system representation, cut to the string's capacity; nil leaves
// the string unchanged.
void CFStringToFileSystemString(CFStringRef s, SafeString& out);
// New CFStrings of the name's units; the caller releases them.
OSStatus CFStringCreateWithHFSUniStr(const HFSUniStr255& name, CFStringRef& s);
OSStatus CFMutableStringCreateWithHFSUniStr(const HFSUniStr255& name, CFMutableStringRef& s);

// --- Platform references ----------------------------------------------------

// fnfErr (-43) when the item is missing.
OSStatus FileSpecToFSRef(const FileSpec& spec, FSRef& ref);
// The folder's reference; directory id 1 is taken as 2 (the root).
OSStatus MakeFolderFSRef(SInt16 volume, UInt32 dirID, FSRef& ref);
OSStatus FSRefToFileSpec(const FSRef& ref, FileSpec& spec);
// The file whose fork is open under `forkRefNum`; the File Manager's error
// for a fork that is not open.
OSStatus ForkRefToFileSpec(FSIORefNum forkRefNum, FileSpec& spec);
// The FileSpec of a file URL, also for a missing item whose folder exists
// (-120 when the folder is missing or no folder; -4960 when the URL has no
// last component).
OSStatus CFURLToFileSpec(CFURLRef url, FileSpec& spec);
// The same from a URL text; -4960 when the text is no URL.
OSStatus URLStringToFileSpec(const SafeString& url, FileSpec& spec);
// The file URL of the item, also when it is missing (the folder's URL with
// the name appended); the caller releases it.
OSStatus FileSpecToCFURLAllowMissing(const FileSpec& spec, CFURLRef& url);
// The URL's text; emptied on failure.
void FileSpecToURLString(const FileSpec& spec, SafeString& text);
// Also for a missing item: its name is cut to 63 bytes between characters.
OSStatus FileSpecToFSSpec(const FileSpec& spec, FSSpec& fsSpec);
// A missing item gives -43 with the FileSpec filled.
OSStatus FSSpecToFileSpec(const FSSpec& fsSpec, FileSpec& spec);
