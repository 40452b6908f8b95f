/*
 * Converts references to local items from one form to another and edits the Unicode names they
 * carry. Classic FSSpecs, open forks and file URLs are resolved to an FSRef while the item exists,
 * and FSRefToFileSpec reads the volume, parent and name from it; for a missing item the result is
 * put together from its folder and name instead. Byte strings and CFStrings usually become names
 * through StringToHFSUniStr and CFStringToHFSUniStr, which share the replacement of colons and
 * NULs. A name holds at most 255 units, a limit that SetUnits enforces for the copying operations
 * and that code indexing the units relies on.
 */
#include "core/ItemReferences.h"

#include "CarbonCore/BigEndian.h"
#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/FileManagerNames.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "macbinary/Mytypes.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the units of a name, cutting at 255. The move tolerates overlap, so a name may be copied
// onto itself or onto a part of itself, as HFSUniStrCopy does when its output is its input.
void SetUnits(HFSUniStr255& name, const UniChar* units, size_t count) {
    count = std::min<size_t>(count, 255);
    if (count > 0)
        std::memmove(name.unicode, units, count * sizeof(UniChar));
    name.length = UInt16(count);
}

bool IsColonOrNul(UniChar u) {
    return u == u':' || u == 0;
}

// The canonical decomposition of a name, for comparisons that treat composed
// and decomposed spellings alike.
std::u16string Decomposed(const HFSUniStr255& name) {
    // Composed "é" (U+00E9) becomes U+0065 U+0301, the same units as its decomposed spelling. When
    // ICU reports a failure the units come back as they are, so the comparison falls back to exact
    // equality. The normalizer instance belongs to ICU and must not be deleted.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString text(reinterpret_cast<const UChar*>(name.unicode), name.length);
    if (U_FAILURE(status))
        return std::u16string(reinterpret_cast<const char16_t*>(name.unicode), name.length);
    icu::UnicodeString out = nfd->normalize(text, status);
    if (U_FAILURE(status))
        return std::u16string(reinterpret_cast<const char16_t*>(name.unicode), name.length);
    return std::u16string(reinterpret_cast<const char16_t*>(out.getBuffer()), size_t(out.length()));
}

// The length in UTF-16 units of a string's name form.
UInt16 NameLengthOf(const SafeString& s) {
    // Goes through the real conversion because the byte length will not do: a character of several
    // bytes can be a single unit.
    HFSUniStr255 form;
    StringToHFSUniStr(s, form);
    return form.length;
}

// The first bytes of a UTF-8 text that fit `limit`, cut between characters.
size_t WholeCharacterCut(const std::string& s, size_t limit) {
    if (s.size() <= limit)
        return s.size();
    // s[n] is the first byte dropped; while it is a continuation byte (binary 10xxxxxx) the cut
    // would fall inside a character, so it moves back. With 62 ASCII bytes, a two-byte "é" and a
    // limit of 63, s[63] is a continuation byte and s[62] is not, so 62 bytes are kept.
    size_t n = limit;
    while (n > 0 && (UInt8(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace

void FileSpecToBytes(const FileSpec& spec, UInt8 bytes[520]) {
    // Zeroes the reserved bytes 2 and 3 and the units after the name, so equal references give
    // equal bytes and nothing left in memory travels with them.
    std::memset(bytes, 0, 520);
    PutBE16(bytes, UInt16(spec.volume));
    PutBE32(bytes + 4, spec.parent);
    UInt16 length = std::min<UInt16>(spec.name.length, 255);
    PutBE16(bytes + 8, length);
    // Units start at byte 10, so a full name ends at 10 + 2 * 255 = 520, exactly the size of the
    // form.
    for (UInt16 i = 0; i < length; ++i)
        PutBE16(bytes + 10 + 2 * i, spec.name.unicode[i]);
}

void FileSpecFromBytes(const UInt8 bytes[520], FileSpec& spec) {
    spec.volume = SInt16(GetBE16(bytes));
    spec.parent = GetBE32(bytes + 4);
    // The length comes from outside the process. Without the clamp a larger value would make the
    // loop read past the 520 bytes and write past the name.
    spec.name.length = std::min<UInt16>(GetBE16(bytes + 8), 255);
    for (UInt16 i = 0; i < spec.name.length; ++i)
        spec.name.unicode[i] = GetBE16(bytes + 10 + 2 * i);
}

// ---------------------------------------------------------------------------
// FileSpec

void ClearFileSpec(FileSpec& spec) {
    spec.volume = kFileSpecUnsetVolume;
    spec.parent = kFileSpecUnsetParent;
    // Only the length is reset and the old units stay behind, so cleared references must be told
    // by IsFileSpecClear and not by comparing bytes.
    spec.name.length = 0;
}

Boolean IsFileSpecClear(const FileSpec& spec) {
    return spec.volume == kFileSpecUnsetVolume;
}

OSStatus MakeFileSpec(SInt16 volume, UInt32 parent, const SafeString& name, FileSpec& spec) {
    HFSUniStr255 uni;
    StringToHFSUniStr(name, uni);
    return MakeFileSpecWithUniName(volume, parent, uni, spec);
}

OSStatus MakeFileSpecWithUniName(SInt16 volume, UInt32 parent, const HFSUniStr255& name, FileSpec& spec) {
    // The fields are filled before the item is looked up, so a status of fnfErr still leaves a
    // complete reference for creating the item. The FSRef itself is dropped; only the status
    // matters.
    spec.volume = volume;
    spec.parent = parent;
    CopyHFSUniStr(name, spec.name);
    FSRef ref;
    return FileSpecToFSRef(spec, ref);
}

Boolean FileSpecsEqual(const FileSpec& a, const FileSpec& b) {
    return a.volume == b.volume && a.parent == b.parent && HFSUniStrsEqual(a.name, b.name);
}

Boolean IsSameFileSpec(const FileSpec& a, const FileSpec& b) {
    return FileSpecsEqual(a, b);
}

// ---------------------------------------------------------------------------
// Unicode names

UInt16 HFSUniStrLength(const HFSUniStr255& name) {
    return name.length;
}

UInt32 HFSUniStrByteSize(const void* name) {
    // Copied bytewise because the address may be odd. The length is read in the host's byte order,
    // not in the big-endian form of FileSpecToBytes.
    UInt16 length;
    std::memcpy(&length, name, sizeof length);
    return 2 + 2 * UInt32(length);
}

void ClearHFSUniStr(HFSUniStr255& name) {
    name.length = 0;
}

Boolean HFSUniStrIsEmpty(const HFSUniStr255& name) {
    return name.length == 0;
}

UniChar GetHFSUniStrChar(const HFSUniStr255& name, SInt32 position) {
    if (position < 1 || position > name.length)
        return 0;
    return name.unicode[position - 1];
}

void SetHFSUniStrChar(HFSUniStr255& name, SInt32 position, UniChar unit) {
    if (position >= 1 && position <= name.length)
        name.unicode[position - 1] = unit;
}

void CopyHFSUniStr(const HFSUniStr255& name, HFSUniStr255& out) {
    SetUnits(out, name.unicode, std::min<size_t>(name.length, 255));
}

// The clamped range [index, index + count) of a name of n units, or false.
static bool ClampRange(SInt32 n, SInt32& index, SInt32& count) {
    if (count < 1 || n == 0)
        return false;
    // A start before the name uses up part of the count on positions that do not exist. Index -1
    // with count 4 covers -1, 0, 1 and 2, so it becomes index 1 with count 4 - 1 - 1 = 2.
    if (index < 1) {
        count = count + index - 1;
        index = 1;
        if (count <= 0)
            return false;
    }
    // Summed in 64 bits because callers may pass a huge count to mean the rest of the name. For 5
    // units, index 4 and count 10 give 14 > 6, so the count becomes 5 - 4 + 1 = 2; an index past
    // the end gives 0 and the answer false.
    if (SInt64(index) + count > SInt64(n) + 1)
        count = std::max<SInt32>(n - index + 1, 0);
    return count > 0;
}

void HFSUniStrCopy(const HFSUniStr255& name, SInt32 index, SInt32 count, HFSUniStr255& out) {
    if (!ClampRange(name.length, index, count)) {
        out.length = 0;
        return;
    }
    SetUnits(out, name.unicode + index - 1, size_t(count));
}

void HFSUniStrDelete(HFSUniStr255& name, SInt32 index, SInt32 count) {
    if (!ClampRange(name.length, index, count))
        return;
    // Closes the gap with the tail; the ranges overlap, hence a move. Deleting 2 units at 2 from
    // "abcde" moves the 5 - 3 = 2 units "de" down and leaves a length of 3.
    std::memmove(name.unicode + index - 1, name.unicode + index - 1 + count,
                 size_t(name.length - (index - 1 + count)) * sizeof(UniChar));
    name.length = UInt16(name.length - count);
}

void HFSUniStrConcat(const HFSUniStr255& a, const HFSUniStr255& b, HFSUniStr255& out) {
    // Room for two full names, so both lengths must be at most 255. Joining here first lets the
    // output be either input; SetUnits then cuts the result to 255 units.
    UniChar units[510];
    std::memcpy(units, a.unicode, a.length * sizeof(UniChar));
    std::memcpy(units + a.length, b.unicode, b.length * sizeof(UniChar));
    SetUnits(out, units, size_t(a.length) + b.length);
}

void PrefixHFSUniStrWithString(const SafeString& s, const HFSUniStr255& name, HFSUniStr255& out) {
    // The text follows the rules of StringToHFSUniStr, so a colon in the prefix arrives as a dash.
    HFSUniStr255 prefix;
    StringToHFSUniStr(s, prefix);
    HFSUniStrConcat(prefix, name, out);
}

void AppendStringToHFSUniStr(const HFSUniStr255& name, const SafeString& s, HFSUniStr255& out) {
    HFSUniStr255 suffix;
    StringToHFSUniStr(s, suffix);
    HFSUniStrConcat(name, suffix, out);
}

SInt32 HFSUniStrPos(UniChar unit, const HFSUniStr255& name) {
    for (SInt32 i = 0; i < name.length; ++i)
        if (name.unicode[i] == unit)
            return i + 1;
    return 0;
}

SInt32 HFSUniStrLastPos(UniChar unit, const HFSUniStr255& name) {
    for (SInt32 i = name.length; i > 0; --i)
        if (name.unicode[i - 1] == unit)
            return i;
    return 0;
}

Boolean HFSUniStrContainsChar(UniChar unit, const HFSUniStr255& name) {
    return HFSUniStrPos(unit, name) != 0;
}

static void SplitAt(const HFSUniStr255& name, SInt32 p, HFSUniStr255& before, HFSUniStr255& after) {
    // Without the copy, writing the first part would destroy the text the second is taken from.
    HFSUniStr255 source; // before or after may be the name itself
    CopyHFSUniStr(name, source);
    // The unit at p goes to neither part. "a.b.c" split at 4 gives "a.b" and "c"; a unit at either
    // end gives a count of 0 and thus an empty part.
    HFSUniStrCopy(source, 1, p - 1, before);
    HFSUniStrCopy(source, p + 1, source.length - p, after);
}

void SplitHFSUniStrAtFirst(const HFSUniStr255& name, UniChar unit, HFSUniStr255& before,
                           HFSUniStr255& after) {
    SInt32 p = HFSUniStrPos(unit, name);
    if (p == 0) {
        // Copy first, empty second: if the other output is the name itself, the reverse order
        // would lose the text.
        CopyHFSUniStr(name, before);
        after.length = 0;
        return;
    }
    SplitAt(name, p, before, after);
}

void SplitHFSUniStrAtLast(const HFSUniStr255& name, UniChar unit, HFSUniStr255& before, HFSUniStr255& after) {
    SInt32 p = HFSUniStrLastPos(unit, name);
    if (p == 0) {
        CopyHFSUniStr(name, after);
        before.length = 0;
        return;
    }
    SplitAt(name, p, before, after);
}

Boolean HFSUniStrCharsInSet(const HFSUniStr255& name, const CharSet& set) {
    // The test against 256 must come before the narrowing, or U+0141 would be looked up as 0x41,
    // the letter A.
    for (UInt16 i = 0; i < name.length; ++i)
        if (name.unicode[i] >= 256 || !set.Contains(UInt8(name.unicode[i])))
            return false;
    return true;
}

void ShortenHFSUniStr(HFSUniStr255& name, SInt32 maximum, UniChar marker) {
    if (name.length <= maximum)
        return;
    // The cut happens at the first marker in the name. If there is none, one overwrites the middle
    // unit instead of being inserted, so the name does not grow.
    SInt32 p = HFSUniStrPos(marker, name);
    if (p == 0) {
        p = name.length / 2 + 1;
        SetHFSUniStrChar(name, p, marker);
    }
    // Takes units from before the marker until it stands at maximum / 2 + 1, then from after it.
    // "abcdefgh" cut to 5 with marker "*" starts as "abcd*fgh" with p = 5; two cuts on the left
    // give "ab*fgh" with p = 3, and one on the right gives "ab*gh".
    while (name.length > maximum) {
        if (p <= maximum / 2 + 1 && p + 1 <= name.length) {
            HFSUniStrDelete(name, p + 1, 1);
        } else if (p > 1) {
            HFSUniStrDelete(name, p - 1, 1);
            --p;
        } else {
            HFSUniStrDelete(name, p + 1, 1); // the marker is first; cut after it
            // With a maximum of 0 only the marker is left and nothing more can be deleted; the
            // loop would never end without this break, so the result is one unit long.
            if (name.length == 1)
                break;
        }
    }
}

Boolean HFSUniStrEndsWith(const HFSUniStr255& name, const SafeString& s) {
    return EndsWith(HFSUniStrToString(name), s, false);
}

Boolean HFSUniStrBeginsWith(const HFSUniStr255& name, const SafeString& s) {
    return BeginsWith(HFSUniStrToString(name), s, false);
}

void RemoveHFSUniStrSuffix(HFSUniStr255& name, const SafeString& s) {
    if (!HFSUniStrEndsWith(name, s))
        return;
    // The match is made on byte strings but the cut on units, so the suffix is measured in its
    // name form. The minimum keeps the subtraction from going below zero.
    UInt16 n = std::min(NameLengthOf(s), name.length);
    name.length = UInt16(name.length - n);
}

void RemoveHFSUniStrPrefix(HFSUniStr255& name, const SafeString& s) {
    if (HFSUniStrBeginsWith(name, s))
        HFSUniStrDelete(name, 1, NameLengthOf(s));
}

Boolean HFSUniStrsEqual(const HFSUniStr255& a, const HFSUniStr255& b) {
    // Identical units need no normalizing. Otherwise even names of different lengths may be equal,
    // since composed "é" is one unit and decomposed two.
    if (a.length == b.length && std::memcmp(a.unicode, b.unicode, a.length * sizeof(UniChar)) == 0)
        return true;
    return Decomposed(a) == Decomposed(b);
}

Boolean IsRepresentableHFSUniStr(const HFSUniStr255& name) {
    // Tests by a round trip compared unit for unit, so here, unlike in HFSUniStrsEqual, another
    // spelling counts as different. A name with a colon fails, since the way back never yields
    // one.
    HFSUniStr255 back;
    StringToHFSUniStr(HFSUniStrToString(name), back);
    return back.length == name.length &&
           std::memcmp(back.unicode, name.unicode, name.length * sizeof(UniChar)) == 0;
}

void ReplaceColonsInString(SafeString& s) {
    // Working on bytes does not damage UTF-8 text: the values of ":" and NUL do not occur inside
    // its multibyte characters.
    unsigned char* chars = s.Chars();
    for (SInt32 i = 0; i < s.length; ++i)
        if (chars[i] == ':' || chars[i] == 0)
            chars[i] = '-';
}

void ReplaceColonsInHFSUniStr(HFSUniStr255& name) {
    for (UInt16 i = 0; i < name.length; ++i)
        if (IsColonOrNul(name.unicode[i]))
            name.unicode[i] = u'-';
}

CFStringRef ReplaceColonsInCFString(CFStringRef s) {
    if (!s)
        return nullptr;
    String255 text;
    CFStringToPascalString(s, text);
    ReplaceColonsInString(text);
    // Stays null when no string can be made of the text, so callers must expect null for a
    // non-null input too.
    CFStringRef result = nullptr;
    MyCFStringCreateWithPascalString(text, result);
    return result;
}

void StringToHFSUniStr(const SafeString& s, HFSUniStr255& name) {
    // The input is const, so the dashes are put into a copy.
    String255 text;
    text.Assign(s.Chars(), std::min<size_t>(size_t(s.length), 255));
    ReplaceColonsInString(text);
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(text, cf);
    if (!cf) {
        name.length = 0;
        return;
    }
    CFStringToHFSUniStr(cf, name);
    SafeCFRelease(cf);
}

void CFStringToHFSUniStr(CFStringRef s, HFSUniStr255& name) {
    if (!s) {
        name.length = 0;
        return;
    }
    CFIndex n = std::min<CFIndex>(CFStringGetLength(s), 255);
    CFStringGetCharacters(s, CFRangeMake(0, n), name.unicode);
    // The length must be set before the replacement, which walks only as far as the length.
    name.length = UInt16(n);
    ReplaceColonsInHFSUniStr(name);
}

void CFStringToHFSUniStrExact(CFStringRef s, HFSUniStr255& name) {
    // Emptied first, so that the early returns below leave an empty name even after units have
    // been written to the buffer.
    name.length = 0;
    if (!s)
        return;
    // A text that does not fit whole gives no name: cut, it could name
    // another item.
    CFIndex length = CFStringGetLength(s);
    CFIndex used = 0;
    // 510 bytes are 255 units. With no loss byte the conversion stops at the first character it
    // cannot convert or fit, so fewer converted than asked for means the text is incomplete. Not
    // being an external representation, the output has no byte order mark.
    CFIndex converted = CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF16, 0, false,
                                         reinterpret_cast<UInt8*>(name.unicode), 510, &used);
    if (converted < length)
        return;
    name.length = UInt16(used / 2);
}

String255 HFSUniStrToString(const HFSUniStr255& name) {
    // One unit can take 3 bytes in UTF-8, so a name well within 255 units may still exceed the 255
    // bytes of the result and be cut.
    std::string bytes = UTF8NameFromUnicode(name.unicode, std::min<UInt16>(name.length, 255));
    // The text ends at the first NUL, whatever units follow it in the name.
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos)
        bytes.resize(nul);
    String255 out;
    out.Assign(bytes.data(), std::min<size_t>(bytes.size(), 255));
    return out;
}

void CFStringToFileSystemString(CFStringRef s, SafeString& out) {
    if (!s)
        return;
    std::vector<char> buffer(size_t(CFStringGetMaximumSizeOfFileSystemRepresentation(s)) + 1);
    // On failure the output keeps its old text, as it does for a null string, so callers should
    // set it beforehand if they need to notice.
    if (!CFStringGetFileSystemRepresentation(s, buffer.data(), CFIndex(buffer.size())))
        return;
    out.Assign(buffer.data(), std::strlen(buffer.data()));
}

OSStatus CFStringCreateWithHFSUniStr(const HFSUniStr255& name, CFStringRef& s) {
    s = CFStringCreateWithCharacters(nullptr, name.unicode, std::min<UInt16>(name.length, 255));
    return s ? noErr : OSStatus(coreFoundationUnknownErr);
}

OSStatus CFMutableStringCreateWithHFSUniStr(const HFSUniStr255& name, CFMutableStringRef& s) {
    // A maximum length of 0 means the string may grow without limit.
    s = CFStringCreateMutable(nullptr, 0);
    if (!s)
        return coreFoundationUnknownErr;
    CFStringAppendCharacters(s, name.unicode, std::min<UInt16>(name.length, 255));
    return noErr;
}

// ---------------------------------------------------------------------------
// Platform references

OSStatus MakeFolderFSRef(SInt16 volume, UInt32 dirID, FSRef& ref) {
    // An FSSpec with an empty name stands for the folder given by its directory id.
    FSSpec folder{volume, SInt32(dirID == fsRtParID ? UInt32(fsRtDirID) : dirID), {0}};
    return FSpMakeFSRef(&folder, &ref);
}

OSStatus FileSpecToFSRef(const FileSpec& spec, FSRef& ref) {
    // Parent id 1 belongs to the root folder of a volume, which lies in no other folder; the root
    // is then found by the volume alone and the name is not looked at.
    if (spec.parent == fsRtParID)
        return MakeFolderFSRef(spec.volume, spec.parent, ref);
    return FSMakeFSRefInFolder(spec.volume, spec.parent, spec.name.length, spec.name.unicode, &ref);
}

OSStatus FSRefToFileSpec(const FSRef& ref, FileSpec& spec) {
    HFSUniStr255 name;
    FSSpec classic;
    // The volume and parent are taken from the FSSpec but the name from the Unicode form, since
    // the FSSpec's name field holds only 63 bytes. The output is written only after success.
    OSStatus err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, &classic, nullptr);
    if (err != noErr)
        return err;
    spec.volume = classic.vRefNum;
    spec.parent = UInt32(classic.parID);
    CopyHFSUniStr(name, spec.name);
    return noErr;
}

OSStatus FileSpecToFSSpec(const FileSpec& spec, FSSpec& fsSpec) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr) {
        FSSpec classic;
        err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &classic, nullptr);
        if (err == noErr) {
            fsSpec = classic;
            return noErr;
        }
    }
    // Either call above may have answered fnfErr, and both lead to the hand-built form. Other
    // errors leave the output untouched.
    if (err != fnfErr)
        return err;
    // A missing item: its name cut to 63 bytes, between whole characters so
    // that the name reads back as the same text.
    std::string name = HFSUniStrToString(spec.name).Str();
    name.resize(WholeCharacterCut(name, 63));
    std::memset(&fsSpec, 0, sizeof fsSpec);
    fsSpec.vRefNum = spec.volume;
    fsSpec.parID = SInt32(spec.parent);
    // A Pascal string: the first byte is the length and the text follows without a terminator, so
    // 63 bytes fill the 64-byte field.
    fsSpec.name[0] = UInt8(name.size());
    std::memcpy(fsSpec.name + 1, name.data(), name.size());
    return noErr;
}

OSStatus FSSpecToFileSpec(const FSSpec& fsSpec, FileSpec& spec) {
    FSRef ref;
    OSStatus err = FSpMakeFSRef(&fsSpec, &ref);
    // An existing item gets its full Unicode name from the file system; only a missing one is
    // named from the short classic name.
    if (err == noErr)
        return FSRefToFileSpec(ref, spec);
    if (err != fnfErr)
        return err;
    return MakeFileSpec(fsSpec.vRefNum, UInt32(fsSpec.parID), Str63tostring(fsSpec.name), spec);
}

OSStatus ForkRefToFileSpec(FSIORefNum forkRefNum, FileSpec& spec) {
    FSRef ref;
    OSStatus err = FSGetForkCBInfo(forkRefNum, &ref, nullptr);
    if (err != noErr)
        return err;
    return FSRefToFileSpec(ref, spec);
}

// ---------------------------------------------------------------------------
// File URLs

namespace {

bool URLPath(CFURLRef url, std::string& path) {
    // A path that does not fit in 8192 bytes fails instead of being cut. The true argument below
    // resolves a relative URL against its base.
    std::vector<UInt8> buffer(8192);
    if (!CFURLGetFileSystemRepresentation(url, true, buffer.data(), CFIndex(buffer.size())))
        return false;
    path.assign(reinterpret_cast<const char*>(buffer.data()));
    return !path.empty();
}

CFURLRef URLOfPath(const std::string& path, bool isDirectory) {
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                   CFIndex(path.size()), isDirectory);
}

} // namespace

// A missing item in an existing folder answers noErr here, unlike MakeFileSpec, so the status does
// not tell whether the item exists. On an error the FileSpec is left as it was.
OSStatus CFURLToFileSpec(CFURLRef url, FileSpec& spec) {
    std::string path;
    if (!url || !URLPath(url, path))
        return coreFoundationUnknownErr;
    // The item's folder is looked at once for its path and its id.
    FSKeptFolderLook folderLook;
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) == noErr &&
        FSRefToFileSpec(ref, spec) == noErr)
        return noErr;

    // A missing item: its folder must exist.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return coreFoundationUnknownErr;
    std::string component = path.substr(slash + 1);
    // For "/x" the slash is at 0 and the text before it is empty, so the root has to be named
    // explicitly.
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (component.empty())
        return coreFoundationUnknownErr;

    // Named whole (with its slash), the folder is found as the look above
    // resolved it, not through the folder above it.
    if (folder != "/")
        folder += '/';
    FSRef folderRef;
    Boolean isDirectory = false;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &folderRef, &isDirectory) != noErr ||
        !isDirectory)
        return dirNFErr;
    FSCatalogInfo info;
    OSStatus err =
        FSGetCatalogInfo(&folderRef, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
    if (err != noErr)
        return dirNFErr;
    CFStringRef name = CFStringCreateWithFileSystemRepresentation(nullptr, component.c_str());
    if (!name)
        return coreFoundationUnknownErr;
    // Only the folder was found on disk; its node id becomes the parent and the name comes from
    // the URL.
    spec.volume = info.volume;
    spec.parent = info.nodeID;
    CFStringToHFSUniStr(name, spec.name);
    SafeCFRelease(name);
    return noErr;
}

OSStatus URLStringToFileSpec(const SafeString& url, FileSpec& spec) {
    CFURLRef cf = CFURLCreateWithBytes(nullptr, url.Chars(), url.length, kCFStringEncodingUTF8, nullptr);
    if (!cf)
        return coreFoundationUnknownErr;
    OSStatus err = CFURLToFileSpec(cf, spec);
    SafeCFRelease(cf);
    return err;
}

OSStatus FileSpecToCFURLAllowMissing(const FileSpec& spec, CFURLRef& url) {
    // The item's folder is looked at once, for the item and for its path.
    FSKeptFolderLook folderLook;
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    std::string path;
    bool isDirectory = false;
    if (err == noErr) {
        FSCatalogInfo info;
        err = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr);
        if (err != noErr)
            return err;
        // Decides whether the URL is made as a folder's, with a trailing slash. A missing item has
        // no flags to ask, so its URL is made as a file's.
        isDirectory = info.nodeFlags & kFSNodeIsDirectoryMask;
        path = FSRefPathString(ref);
    } else if (err == fnfErr) {
        // The folder's path and the name as it would be stored there.
        FSRef folder;
        err = MakeFolderFSRef(spec.volume, spec.parent, folder);
        if (err != noErr)
            return err;
        std::string diskName;
        err = FSNameToDiskName(spec.name.unicode, spec.name.length, diskName);
        if (err != noErr)
            return err;
        std::string folderPath = FSRefPathString(folder);
        // The root's path already ends in a slash, so adding another would give "//name".
        path = folderPath == "/" ? "/" + diskName : folderPath + "/" + diskName;
    } else {
        return err;
    }
    CFURLRef made = path.empty() ? nullptr : URLOfPath(path, isDirectory);
    if (!made)
        return coreFoundationUnknownErr;
    // Set only on success, so after an error the caller has nothing to release.
    url = made;
    return noErr;
}

void FileSpecToURLString(const FileSpec& spec, SafeString& text) {
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(spec, url) != noErr) {
        text.Assign("");
        return;
    }
    // The string belongs to the URL, so it must be copied before the URL is released and not
    // released itself.
    CFStringToPascalString(CFURLGetString(url), text);
    SafeCFRelease(url);
}
