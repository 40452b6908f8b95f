// Strings: creation, access, editing, case and normalization, splitting and
// joining, and the constant strings behind CFSTR.
#include <unicode/normalizer2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

namespace {

// Null for a missing or immutable string, which the editing functions take as a signal to leave
// without changing anything.
CFStringObject* Mutable(CFMutableStringRef s) {
    return (s != nullptr && s->isMutable) ? s : nullptr;
}

// Needs a non-null string. An empty range at the very end is valid, for example location 5 and
// length 0 in a string of 5 units, and the append functions depend on that.
bool RangeValid(CFStringRef s, CFRange r) {
    return r.location >= 0 && r.length >= 0 && r.location + r.length <= CFIndex(s->chars.size());
}

// Replaces range of a mutable string unless the result would pass its limit.
void ReplaceChars(CFMutableStringRef theString, CFRange range, const std::u16string& with) {
    CFStringObject* s = Mutable(theString);
    if (s == nullptr || !RangeValid(s, range))
        return;
    // The range has been checked, so the subtraction cannot go below zero. Replacing 2 of 5 units
    // with 4 gives 7; a limit of 6 then refuses the whole edit instead of cutting it short.
    size_t newLength = s->chars.size() - size_t(range.length) + with.size();
    if (s->maxLength > 0 && newLength > size_t(s->maxLength))
        return;
    s->chars.replace(size_t(range.location), size_t(range.length), with);
}

// A limit of 0 means unlimited. Initial text longer than a positive limit returns null and is not
// truncated.
CFMutableStringRef NewMutable(CFIndex maxLength, std::u16string chars) {
    if (maxLength < 0)
        return nullptr;
    if (maxLength > 0 && chars.size() > size_t(maxLength))
        return nullptr;
    auto* s = new CFStringObject(std::move(chars));
    s->isMutable = true;
    s->maxLength = maxLength;
    return s;
}

} // namespace

// The reference points into the string object, so it lasts only as long as the object does, and
// edits to a mutable string show through it. Null is not accepted.
const std::u16string& StringChars(CFStringRef s) {
    return s->chars;
}

CFStringRef StringFromUTF16(std::u16string chars) {
    return new CFStringObject(std::move(chars));
}

std::string StringToUTF8(CFStringRef s) {
    return s == nullptr ? std::string() : UTF16ToUTF8(s->chars);
}

CFStringRef StringFromUTF8(const std::string& utf8) {
    return new CFStringObject(UTF8ToUTF16Lenient(utf8));
}

CFTypeID CFStringGetTypeID() {
    return kCFTypeIDString;
}

// Interns by content: the same bytes give the same object on every call and from any thread. The
// lock covers both the lookup and the insertion, so two threads cannot create the same entry
// twice.
CFStringRef CFStringMakeConstantString(const char* cStr) {
    if (cStr == nullptr)
        return nullptr;
    static std::mutex mutex;
    // Never freed: constant strings live as long as the program.
    static auto* table = new std::unordered_map<std::string, CFStringObject*>();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = table->find(cStr);
    if (it != table->end())
        return it->second;
    // The key is a separate copy, so the table does not depend on the caller's buffer staying
    // around.
    std::string key(cStr);
    std::u16string chars;
    const auto* bytes = reinterpret_cast<const UInt8*>(key.data());
    if (!DecodeBytes(bytes, key.size(), kCFStringEncodingUTF8, false, chars)) {
        // Drops whatever the failed UTF-8 attempt may have left before the bytes are read as Mac
        // Roman.
        chars.clear();
        DecodeBytes(bytes, key.size(), kCFStringEncodingMacRoman, false, chars);
    }
    auto* s = new CFStringObject(std::move(chars));
    // The table keeps handing out this pointer, so no number of releases may delete the object.
    s->immortal = true;
    auto inserted = table->emplace(std::move(key), s).first;
    // Points at the key inside the map, because the local key has been moved from. Map nodes stay
    // put when the table grows and no entry is erased, so the pointer remains valid.
    s->constantUTF8 = inserted->first.c_str();
    // The cast matters where char is signed: byte 0xE9 would be -23 and pass the test as if it
    // were ASCII.
    s->constantIsASCII =
        std::all_of(inserted->first.begin(), inserted->first.end(), [](char c) { return UInt8(c) < 0x80; });
    return s;
}

// A negative length is refused before the cast to size_t would turn it into a huge one. Bytes that
// cannot be decoded give null, not a partial string.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (numBytes < 0)
        return nullptr;
    std::u16string chars;
    if (!DecodeBytes(bytes, size_t(numBytes), encoding, isExternalRepresentation, chars))
        return nullptr;
    return new CFStringObject(std::move(chars));
}

// The length comes from strlen, so the text ends at the first zero byte; encodings that put zero
// bytes inside characters, such as UTF-16, need CFStringCreateWithBytes.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr)
        return nullptr;
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr), CFIndex(std::strlen(cStr)),
                                   encoding, false);
}

// A null pointer is accepted only with a count of 0. The units are copied as they are, without
// checking that surrogates are paired.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (numChars > 0 && chars == nullptr))
        return nullptr;
    return new CFStringObject(std::u16string(chars, size_t(numChars)));
}

// The range counts UTF-16 units, so it can cut a surrogate pair in two.
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    if (str == nullptr || !RangeValid(str, range))
        return nullptr;
    return new CFStringObject(str->chars.substr(size_t(range.location), size_t(range.length)));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    if (theString == nullptr)
        return nullptr;
    // An immutable string is its own copy.
    if (!theString->isMutable)
        return static_cast<CFStringRef>(CFRetain(theString));
    // A mutable source can change later, so its text is copied now.
    return new CFStringObject(theString->chars);
}

CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data,
                                                     CFStringEncoding encoding) {
    if (data == nullptr)
        return nullptr;
    return CFStringCreateWithBytes(alloc, CFDataGetBytePtr(data), CFDataGetLength(data), encoding, true);
}

// Encodes twice: the first pass has no buffer and only measures, and the second writes into
// storage of exactly that size. Null means that some of the text could not be converted with the
// given loss byte.
CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef alloc, CFStringRef theString,
                                               CFStringEncoding encoding, UInt8 lossByte) {
    if (theString == nullptr)
        return nullptr;
    CFIndex length = CFIndex(theString->chars.size());
    CFIndex needed = 0;
    CFIndex converted =
        EncodeChars(theString->chars, 0, length, encoding, lossByte, true, nullptr, 0, &needed);
    if (converted < length)
        return nullptr;
    std::string bytes(size_t(needed), '\0');
    EncodeChars(theString->chars, 0, length, encoding, lossByte, true, reinterpret_cast<UInt8*>(bytes.data()),
                needed, &needed);
    return CFDataCreate(alloc, reinterpret_cast<const UInt8*>(bytes.data()), needed);
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex maxLength) {
    return NewMutable(maxLength, {});
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex maxLength, CFStringRef theString) {
    if (theString == nullptr)
        return nullptr;
    return NewMutable(maxLength, theString->chars);
}

CFIndex CFStringGetLength(CFStringRef theString) {
    return theString == nullptr ? 0 : CFIndex(theString->chars.size());
}

// Returns one UTF-16 unit, which is half a pair for characters beyond U+FFFF. An index out of
// range gives 0, which can also be a real unit, so check the length to tell them apart.
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    if (theString == nullptr || idx < 0 || size_t(idx) >= theString->chars.size())
        return 0;
    return theString->chars[size_t(idx)];
}

// The buffer needs room for range.length units, and no terminator is written. An invalid range
// leaves it untouched.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    if (theString == nullptr || buffer == nullptr || !RangeValid(theString, range))
        return;
    std::memcpy(buffer, theString->chars.data() + range.location, size_t(range.length) * sizeof(UniChar));
}

// Returns the number of UTF-16 units converted, while usedBufLen receives the number of bytes. The
// two differ as soon as a unit takes more than one byte.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen) {
    if (theString == nullptr || !RangeValid(theString, range) || maxBufLen < 0) {
        if (usedBufLen)
            *usedBufLen = 0;
        return 0;
    }
    return EncodeChars(theString->chars, range.location, range.length, encoding, lossByte,
                       isExternalRepresentation, buffer, maxBufLen, usedBufLen);
}

// All or nothing: the text is either complete and terminated, or the buffer holds an empty string
// and the result is false. Five ASCII characters need a bufferSize of 6.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    if (buffer == nullptr || bufferSize <= 0)
        return false;
    buffer[0] = '\0';
    if (theString == nullptr)
        return false;
    CFIndex length = CFIndex(theString->chars.size());
    CFIndex used = 0;
    // One byte is held back for the terminator, which makes the write at buffer[used] stay in
    // bounds.
    CFIndex converted = EncodeChars(theString->chars, 0, length, encoding, 0, false,
                                    reinterpret_cast<UInt8*>(buffer), bufferSize - 1, &used);
    // A short count means an unconvertible character or a full buffer; the part already written is
    // discarded.
    if (converted < length) {
        buffer[0] = '\0';
        return false;
    }
    buffer[used] = '\0';
    return true;
}

// Only strings made by CFStringMakeConstantString have such a pointer. Null is a normal answer,
// and the caller should then copy with CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    if (theString == nullptr || theString->constantUTF8 == nullptr)
        return nullptr;
    if (encoding == kCFStringEncodingUTF8)
        return theString->constantUTF8;
    // Pure ASCII text has the same bytes in each of these encodings, so the stored UTF-8 serves
    // for all of them.
    if (theString->constantIsASCII &&
        (encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingMacRoman ||
         encoding == kCFStringEncodingISOLatin1 || encoding == kCFStringEncodingWindowsLatin1))
        return theString->constantUTF8;
    return nullptr;
}

const UniChar* CFStringGetCharactersPtr(CFStringRef theString) {
    // Only immutable strings: a mutable one may move its storage.
    if (theString == nullptr || theString->isMutable)
        return nullptr;
    // Terminated by a zero unit, but the text may contain zero units itself, so take the length
    // from CFStringGetLength. The pointer lasts as long as the string.
    return theString->chars.c_str();
}

// An upper bound from the unit count alone, without room for a terminator.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // One unit takes at most 3 bytes in UTF-8. A surrogate pair takes 4 bytes for its 2 units,
        // below the 6 allowed here; 10 units give a bound of 30.
        return length * 3;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        return length * 2;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE:
        return length * 4;
    case kCFStringEncodingNonLossyASCII:
        return length * 6;
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingMacRoman:
        return length;
    default:
        // Multi-byte and stateful encodings: at most four bytes a unit
        // plus room for shift sequences.
        return length * 4 + 8;
    }
}

// The extra byte is for the terminator: 10 units give 31, and a null string gives 1.
CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string) {
    return CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
}

Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen) {
    return CFStringGetCString(string, buffer, maxBufLen, kCFStringEncodingUTF8);
}

CFStringRef CFStringCreateWithFileSystemRepresentation(CFAllocatorRef alloc, const char* buffer) {
    // Linux file names are bytes; names that are not UTF-8 are read as Latin 1
    // so that no name is lost.
    CFStringRef s = CFStringCreateWithCString(alloc, buffer, kCFStringEncodingUTF8);
    // Latin 1 gives every byte a character, so the second attempt accepts what UTF-8 refused. A
    // null buffer still ends in null.
    if (s == nullptr)
        s = CFStringCreateWithCString(alloc, buffer, kCFStringEncodingISOLatin1);
    return s;
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
    if (theString == nullptr || appendedString == nullptr)
        return;
    std::u16string add = appendedString->chars; // the string may be appended to itself
    // The empty range at the end turns the replacement into an insertion. Text that would pass the
    // limit is not added at all, and an immutable target is turned away inside ReplaceChars.
    ReplaceChars(theString, CFRangeMake(CFIndex(theString->chars.size()), 0), add);
}

void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding) {
    if (theString == nullptr || cStr == nullptr)
        return;
    std::u16string chars;
    // Bytes that do not decode leave the string as it was.
    if (!DecodeBytes(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, false, chars))
        return;
    ReplaceChars(theString, CFRangeMake(CFIndex(theString->chars.size()), 0), chars);
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars) {
    if (theString == nullptr || chars == nullptr || numChars <= 0)
        return;
    // The temporary string is complete before the edit starts, so chars may point into the string
    // being extended.
    ReplaceChars(theString, CFRangeMake(CFIndex(theString->chars.size()), 0),
                 std::u16string(chars, size_t(numChars)));
}

// An index equal to the length appends; one outside the string is ignored by the range check in
// ReplaceChars.
void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr) {
    if (str == nullptr || insertedStr == nullptr)
        return;
    // Copied first so that a string can be inserted into itself.
    std::u16string add = insertedStr->chars;
    ReplaceChars(str, CFRangeMake(idx, 0), add);
}

void CFStringDelete(CFMutableStringRef theString, CFRange range) {
    ReplaceChars(theString, range, {});
}

void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement) {
    if (replacement == nullptr)
        return;
    std::u16string with = replacement->chars;
    ReplaceChars(theString, range, with);
}

// Null is checked here as well as in ReplaceChars, because the length is read before that call.
// The copy allows a string to replace itself.
void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement) {
    if (theString == nullptr || replacement == nullptr)
        return;
    std::u16string with = replacement->chars;
    ReplaceChars(theString, CFRangeMake(0, CFIndex(theString->chars.size())), with);
}

void CFStringSetValue(CFMutableStringRef theString, CFStringRef value) {
    CFStringReplaceAll(theString, value);
}

namespace {
// Besides visible blanks this accepts the zero-width U+200B and U+FEFF. Each entry is a single
// UTF-16 unit, so trimming can test one unit at a time.
bool IsTrimSpace(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}
} // namespace

// Moves two bounds inwards and keeps what lies between them, so inner blanks stay: two spaces, "a
// b" and one space give b = 2, e = 5 and the text "a b". In an all-blank string the bounds meet
// and the result is empty.
void CFStringTrimWhitespace(CFMutableStringRef theString) {
    CFStringObject* s = Mutable(theString);
    if (s == nullptr)
        return;
    size_t b = 0, e = s->chars.size();
    while (b < e && IsTrimSpace(s->chars[b]))
        ++b;
    while (e > b && IsTrimSpace(s->chars[e - 1]))
        --e;
    s->chars = s->chars.substr(b, e - b);
}

// Removes whole copies of trimString from both ends and does not treat it as a set of characters:
// trimming "ab" from "ababxab" leaves "x". An empty trimString is refused because the loops below
// would never advance.
void CFStringTrim(CFMutableStringRef theString, CFStringRef trimString) {
    CFStringObject* s = Mutable(theString);
    if (s == nullptr || trimString == nullptr || trimString->chars.empty())
        return;
    const std::u16string t = trimString->chars;
    size_t b = 0, e = s->chars.size();
    // The size test keeps the two ends from overlapping. Trimming "aa" from "aaa" takes one copy
    // at the front, and the single "a" left is too short for another.
    while (e - b >= t.size() && s->chars.compare(b, t.size(), t) == 0)
        b += t.size();
    while (e - b >= t.size() && s->chars.compare(e - t.size(), t.size(), t) == 0)
        e -= t.size();
    s->chars = s->chars.substr(b, e - b);
}

namespace {
using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps into a separate buffer and installs the result only on success, so a failed mapping leaves
// the string unchanged.
void MapCase(CFMutableStringRef theString, CaseMapper mapper) {
    CFStringObject* s = Mutable(theString);
    if (s == nullptr || s->chars.empty())
        return;
    // Case mapping can lengthen text, as when a sharp s becomes SS, so the buffer allows three
    // units for each input unit.
    std::u16string out(s->chars.size() * 3 + 4, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    // The empty locale name selects ICU's root rules, which keeps the result independent of the
    // system's language.
    int32_t n = mapper(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                       reinterpret_cast<const UChar*>(s->chars.data()), int32_t(s->chars.size()), "", &err);
    if (U_FAILURE(err))
        return;
    out.resize(size_t(n));
    // ReplaceChars applies the length limit: a 6-unit word with a sharp s grows to 7 in upper case
    // and stays unchanged under a limit of 6.
    ReplaceChars(s, CFRangeMake(0, CFIndex(s->chars.size())), out);
}
} // namespace

// The second argument is ignored, here and in CFStringUppercase; language-specific mappings are
// not applied.
void CFStringLowercase(CFMutableStringRef theString, const void*) {
    MapCase(theString, u_strToLower);
}

void CFStringUppercase(CFMutableStringRef theString, const void*) {
    MapCase(theString, u_strToUpper);
}

// Returns false for an unknown form or an ICU failure, and out is assigned only on success. The
// normalizer instances are shared and owned by ICU, so they must not be deleted.
bool NormalizeChars(const std::u16string& in, CFStringNormalizationForm form, std::u16string& out) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* norm = nullptr;
    switch (form) {
    case kCFStringNormalizationFormC:
        norm = icu::Normalizer2::getNFCInstance(err);
        break;
    case kCFStringNormalizationFormD:
        norm = icu::Normalizer2::getNFDInstance(err);
        break;
    case kCFStringNormalizationFormKC:
        norm = icu::Normalizer2::getNFKCInstance(err);
        break;
    case kCFStringNormalizationFormKD:
        norm = icu::Normalizer2::getNFKDInstance(err);
        break;
    default:
        return false;
    }
    if (U_FAILURE(err) || norm == nullptr)
        return false;
    // This constructor aliases the input without copying it, so in must stay unchanged while src
    // is used; false says that the text need not be zero-terminated.
    icu::UnicodeString src(false, reinterpret_cast<const UChar*>(in.data()), int32_t(in.size()));
    icu::UnicodeString result = norm->normalize(src, err);
    if (U_FAILURE(err))
        return false;
    out.assign(reinterpret_cast<const char16_t*>(result.getBuffer()), size_t(result.length()));
    return true;
}

void CFStringNormalize(CFMutableStringRef theString, CFStringNormalizationForm theForm) {
    CFStringObject* s = Mutable(theString);
    if (s == nullptr)
        return;
    std::u16string out;
    // Decomposition can lengthen the text, for example one unit for an accented e becomes two, so
    // the result passes through the limit check.
    if (NormalizeChars(s->chars, theForm, out))
        ReplaceChars(s, CFRangeMake(0, CFIndex(s->chars.size())), out);
}

// Empty pieces are kept, so n separators give n + 1 parts: "a,,b" split at a comma gives "a", ""
// and "b". An empty separator gives one part holding the whole text.
CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef alloc, CFStringRef theString,
                                                  CFStringRef separatorString) {
    if (theString == nullptr || separatorString == nullptr)
        return nullptr;
    CFMutableArrayRef parts = CFArrayCreateMutable(alloc, 0, &kCFTypeArrayCallBacks);
    const std::u16string& text = theString->chars;
    const std::u16string& sep = separatorString->chars;
    size_t start = 0;
    if (!sep.empty()) {
        // The search resumes after the separator just found, so matches do not overlap: "aaa"
        // split at "aa" gives "" and "a".
        for (size_t pos; (pos = text.find(sep, start)) != std::u16string::npos; start = pos + sep.size()) {
            CFStringRef part = StringFromUTF16(text.substr(start, pos - start));
            CFArrayAppendValue(parts, part);
            // The array holds its own reference through its callbacks, so the one from creation is
            // given up here.
            CFRelease(part);
        }
    }
    CFStringRef last = StringFromUTF16(text.substr(start));
    CFArrayAppendValue(parts, last);
    CFRelease(last);
    // Callers get an immutable array; the working one is released once the copy exists.
    CFArrayRef result = CFArrayCreateCopy(alloc, parts);
    CFRelease(parts);
    return result;
}

// A null separator joins the pieces directly, and an empty array gives an empty string.
CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef, CFArrayRef theArray,
                                             CFStringRef separatorString) {
    if (theArray == nullptr)
        return nullptr;
    std::u16string out;
    CFIndex count = CFArrayGetCount(theArray);
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(theArray, i);
        if (i > 0 && separatorString != nullptr)
            out += separatorString->chars;
        // An item that is not a string adds no text but keeps its separator: "a", a number and "b"
        // joined by a comma give "a,,b".
        if (IsType(item, kCFTypeIDString))
            out += static_cast<CFStringRef>(item)->chars;
    }
    return StringFromUTF16(std::move(out));
}

// Reads optional blanks, a sign and digits, and stops at the first other character, so " -42abc"
// gives -42. Text without leading digits gives 0.
SInt32 CFStringGetIntValue(CFStringRef str) {
    if (str == nullptr)
        return 0;
    std::string text = StringToUTF8(str);
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    SInt64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT32_MAX so that -2147483648 can still be reached after negation;
        // a positive value is brought down to 2147483647 below. Capping at each digit also keeps
        // the next multiplication by 10 far inside 64 bits.
        if (value > SInt64(INT32_MAX) + 1)
            value = SInt64(INT32_MAX) + 1; // saturate, do not overflow
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    return SInt32(value);
}

// Finds the longest numeric prefix by hand and gives only that to the stream, so "1.5kg" reads as
// 1.5. Words such as "inf" have no digits and give 0.
double CFStringGetDoubleValue(CFStringRef str) {
    if (str == nullptr)
        return 0.0;
    std::string text = StringToUTF8(str);
    // Always a point as the decimal separator, whatever the C locale says.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is scanned with a separate index and taken only if it has a digit; in "3em"
        // the number ends before the e and the result is 3.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
            i = j;
        }
    }
    std::string number = text.substr(start, i - start);
    std::istringstream in(number);
    // A new stream takes the global C++ locale, which might expect a comma; the classic one reads
    // a point.
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    // Extraction fails on an empty prefix and on a value too large for double, so "1e999" gives 0
    // and not infinity.
    return in.fail() ? 0.0 : value;
}
