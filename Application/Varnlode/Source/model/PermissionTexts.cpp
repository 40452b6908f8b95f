/*
 * Turns Unix mode bits into octal and symbolic text and back, and builds the default modes, the
 * umask and the check of permission texts around that. The table kTriples drives the symbolic
 * writer, the symbolic reader and SetExecuteFromRead, so a change to it alters all three.
 * Preference texts and built-in defaults are both read by ConvertTextToPermissions, whose false
 * answer makes a default getter fall back to its built-in text.
 */
#include "model/PermissionTexts.h"

#include "core/StringTables.h"
#include "model/FileInfo.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"

#include <cstdio>

static_assert(kUnknownPermissions == kFileInfoNoPermissions,
              "a listing entry's missing mode is the unknown mode");

namespace {

constexpr UInt32 kModeBits = 07777;

// The execute place of each triple, from the owner's: its special bit and
// the letters for (special and execute, special alone).
struct ExecutePlace {
    UInt32 read, write, execute, special;
    char both, specialOnly;
};
// The order is owner, group, others: ParsePermissionText reads entry i from the characters at i *
// 3 and treats entry 1 as the group.
constexpr ExecutePlace kTriples[3] = {
    {0400, 0200, 0100, 04000, 's', 'S'},
    {0040, 0020, 0010, 02000, 's', 'l'},
    {0004, 0002, 0001, 01000, 't', 'T'},
};

// The answer of the conversion is dropped, so the built-in text must be readable; an unreadable
// one would come back as the unknown mode.
UInt32 ModeFromBuiltIn(const char* text) {
    UInt32 mode = 0;
    ConvertTextToPermissions(String15(text), mode);
    return mode;
}

UInt32 DefaultFromPreference(const char* key, const char* builtIn) {
    UInt32 mode = kUnknownPermissions;
    if (GetPermissionPreference(String63(key), mode))
        return mode;
    return ModeFromBuiltIn(builtIn);
}

} // namespace

Boolean PermissionBitIsSet(UInt32 mode, SInt32 bit) {
    // The range is tested before the shift, because shifting a 32-bit value by a negative count or
    // by 32 or more is undefined.
    return bit >= 0 && bit <= 11 && (mode & (UInt32(1) << bit)) != 0;
}

void SetPermissionBit(UInt32& mode, SInt32 bit, Boolean flag) {
    if (bit < 0 || bit > 11)
        return;
    if (flag)
        mode |= UInt32(1) << bit;
    else
        mode &= ~(UInt32(1) << bit);
}

String255 PermissionsToOctalText(UInt32 mode) {
    if (mode == kUnknownPermissions)
        return GetTable128String(kUnknownPermissionsTextIndex);
    char digits[8];
    // The mask leaves at most four octal digits, which fit the buffer with their terminating null.
    std::snprintf(digits, sizeof digits, "%03o", unsigned(mode & kModeBits));
    return String255(digits);
}

String255 PermissionsToSymbolicText(UInt32 mode) {
    if (mode == kUnknownPermissions)
        return GetTable128String(kUnknownPermissionsTextIndex);
    String255 text;
    for (const ExecutePlace& t : kTriples) {
        text += (mode & t.read) ? 'r' : '-';
        text += (mode & t.write) ? 'w' : '-';
        const bool special = (mode & t.special) != 0, execute = (mode & t.execute) != 0;
        // For 02640 the group has read, no write, and its special bit without execute, so its
        // triple becomes "r-l"; with execute as well (02650) it would be "r-s".
        text += special ? (execute ? t.both : t.specialOnly) : (execute ? 'x' : '-');
    }
    return text;
}

Boolean IsOctalPermissionText(const SafeString& text) {
    if (text.length != 3 && text.length != 4)
        return false;
    for (char c : text.View())
        if (c < '0' || c > '7')
            return false;
    return true;
}

Boolean ParseOctalPermissionText(const SafeString& text, UInt32& mode) {
    if (!IsOctalPermissionText(text))
        return false;
    UInt32 value = 0;
    // Each digit adds three bits: "755" runs through 7, 61 and 493, which is 0755. Four digits at
    // most fill twelve bits, so the value cannot overflow.
    for (char c : text.View())
        value = (value << 3) | UInt32(c - '0');
    mode = value;
    return true;
}

Boolean ParsePermissionText(const SafeString& text, UInt32& mode) {
    // Set before any test can fail, while the bits gather in a separate value, so a text refused
    // halfway never leaves a partial mode.
    mode = kUnknownPermissions;
    // Exactly nine characters keep the indexes below, 8 at the highest, within the text.
    if (text.length != 9)
        return false;
    const std::string_view s = text.View();
    UInt32 value = 0;
    for (int i = 0; i < 3; ++i) {
        const ExecutePlace& t = kTriples[i];
        const char r = s[size_t(i) * 3], w = s[size_t(i) * 3 + 1], x = s[size_t(i) * 3 + 2];
        if (r == 'r')
            value |= t.read;
        else if (r != '-')
            return false;
        if (w == 'w')
            value |= t.write;
        else if (w != '-')
            return false;
        // One letter can set two bits: "rws" for the owner gives 0700 and 04000. The letters 'l'
        // and 'L' count only for the group, so "rwl" in the owner's place is refused.
        if (x == 'x')
            value |= t.execute;
        else if (x == t.both)
            value |= t.execute | t.special;
        else if (i == 1 && (x == 'l' || x == 'L'))
            value |= t.special;
        else if (x != '-')
            return false;
    }
    mode = value;
    return true;
}

Boolean ConvertTextToPermissions(const SafeString& text, UInt32& mode) {
    // The forms cannot be confused, as octal text has three or four characters and symbolic text
    // nine.
    if (ParseOctalPermissionText(text, mode))
        return true;
    return ParsePermissionText(text, mode);
}

Boolean GetPermissionPreference(const SafeString& key, UInt32& mode) {
    String2502 text;
    GetPrefString(String15("DEFAULT"), key, text);
    return ConvertTextToPermissions(text, mode);
}

UInt32 GetDefaultPermissions(Boolean forFile) {
    return forFile ? DefaultFromPreference("DefaultFilePermission", "644")
                   : DefaultFromPreference("DefaultDirectoryPermission", "755");
}

UInt32 GetDefaultUploadPermissions() {
    return DefaultFromPreference("DefaultUploadPermission", "755");
}

void PermissionsToUmask(UInt32& mode) {
    // Bits above 11 pass through unchanged. For 04755 the set-user-id bit is dropped and the
    // inverted low bits give 0022.
    mode = (mode & ~kModeBits) | (~mode & 0777);
}

void SetExecuteFromRead(UInt32& mode) {
    // Execute is also taken away where read is missing: 0641 becomes 0750.
    for (const ExecutePlace& t : kTriples)
        mode = (mode & t.read) ? (mode | t.execute) : (mode & ~t.execute);
}

String255 GetS3ACLName(SInt32 index) {
    return GetTableString(kS3PermissionNamesTable, index + 1);
}

SInt32 S3ACLIndex(const SafeString& text) {
    // An empty text never matches a missing table entry.
    if (text.Empty())
        return 0;
    // The search starts at 1, so the text of the "none" entry answers 0, just as an unknown name
    // does.
    for (SInt32 i = 1; i <= 4; ++i)
        if (GetS3ACLName(i) == text)
            return i;
    return 0;
}

Boolean IsS3ACLName(const SafeString& text) {
    return S3ACLIndex(text) != 0;
}

Boolean IsValidPermissionText(ProtocolKind protocol, const SafeString& text) {
    // Symbolic text such as "rw-r--r--" is refused here for every protocol, although
    // ConvertTextToPermissions reads it.
    return IsS3Protocol(protocol) ? IsS3ACLName(text) : IsOctalPermissionText(text);
}
