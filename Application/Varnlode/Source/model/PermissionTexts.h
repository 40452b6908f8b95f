// Unix permission modes as the program passes them around, and their texts:
// single bits, the octal text ("644", "4755") and the nine-character
// symbolic text of a listing ("rwxr-xr-x"), reading either back, the default
// modes kept in the preferences, the matching umask, execute granted where
// read is, and for S3 the canned access-control names that stand in for a
// mode (table 10101: entry 1 for "none", entries 2 to 5 the four names).
//
// A mode is an unsigned 32-bit value of which bits 0 to 11 carry meaning
// (0001 others execute ... 0400 owner read, 01000 sticky, 02000 set-group-id,
// 04000 set-user-id). kUnknownPermissions stands for no known mode; the text
// functions test the whole value against it, everything else reads bits 0 to
// 11 only.
//
// Nothing here keeps state or fails loudly: unreadable text answers false.
// Safe from any thread once the string tables are loaded.
#pragma once

#include "model/ProtocolKinds.h"

inline constexpr UInt32 kUnknownPermissions = 0x80000000;

// Entry of table 128 holding the text shown for an unknown mode.
enum : SInt32 { kUnknownPermissionsTextIndex = 52 };

// Bit 0 to 11; any other index is never set and never changed.
Boolean PermissionBitIsSet(UInt32 mode, SInt32 bit);
void SetPermissionBit(UInt32& mode, SInt32 bit, Boolean flag);

// Bits 0 to 11 in octal, at least three digits ("000", "644", "4755"); the
// unknown mode gives the localized unknown-mode text.
String255 PermissionsToOctalText(UInt32 mode);
// Owner, group and others as "rwx" triples, the special bits shown in the
// execute places (s/S, s/l, t/T); the unknown mode gives the unknown-mode
// text.
String255 PermissionsToSymbolicText(UInt32 mode);

// Three or four characters, each '0' to '7'.
Boolean IsOctalPermissionText(const SafeString& text);
// True and the mode for octal permission text; otherwise false and the mode
// left as it was.
Boolean ParseOctalPermissionText(const SafeString& text, UInt32& mode);
// True and the mode for nine-character symbolic text; otherwise false and
// the unknown mode. 'S' (owner) and 'T' (others), which the writer uses for
// a special bit without execute, are not read.
Boolean ParsePermissionText(const SafeString& text, UInt32& mode);
// Octal first, then symbolic; false leaves the unknown mode.
Boolean ConvertTextToPermissions(const SafeString& text, UInt32& mode);

// The text preference of the key (host "DEFAULT") read as a mode.
Boolean GetPermissionPreference(const SafeString& key, UInt32& mode);
// "DefaultFilePermission" (built in 644) for files, "DefaultDirectoryPermission"
// (755) for folders; always a known mode.
UInt32 GetDefaultPermissions(Boolean forFile);
// "DefaultUploadPermission" (built in 755); always a known mode.
UInt32 GetDefaultUploadPermissions();

// Bits 0 to 8 inverted and 9 to 11 cleared: 0644 becomes 0133.
void PermissionsToUmask(UInt32& mode);
// Each triple's execute bit set exactly where its read bit is; the other
// bits stay: 0644 becomes 0755, 0311 becomes 0200.
void SetExecuteFromRead(UInt32& mode);

// Entry index + 1 of table 10101 (index 0: the "none" entry).
String255 GetS3ACLName(SInt32 index);
// 1 to 4 for one of the canned names (exact, case-sensitive), else 0.
SInt32 S3ACLIndex(const SafeString& text);
Boolean IsS3ACLName(const SafeString& text);
// Whether the text may stand as an item's permissions on a location of the
// protocol: a canned name for S3, octal text for every other protocol.
Boolean IsValidPermissionText(ProtocolKind protocol, const SafeString& text);
