// Private to the library: the object base shared by every CF type and the
// helpers the types use among themselves. Not for callers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "CoreFoundation/CFBase.h"

// Type IDs from 0x100 on are left to types defined outside this list.
enum : CFTypeID {
    kCFTypeIDNotAType = 0,
    kCFTypeIDAllocator = 1,
    kCFTypeIDNull,
    kCFTypeIDBoolean,
    kCFTypeIDNumber,
    kCFTypeIDString,
    kCFTypeIDData,
    kCFTypeIDDate,
    kCFTypeIDArray,
    kCFTypeIDDictionary,
    kCFTypeIDSet,
    kCFTypeIDURL,
    kCFTypeIDError,
    kCFTypeIDTimeZone,
    kCFTypeIDLocale,
    kCFTypeIDDateFormatter,
    kCFTypeIDUUID,
    kCFTypeIDNotificationCenter,
};

// Every CF object derives from this, as its only base, so that a pointer to
// any object is also a pointer to its CFObject.
struct CFObject {
    explicit CFObject(CFTypeID type) : typeID(type) {}
    virtual ~CFObject() = default;
    CFObject(const CFObject&) = delete;
    CFObject& operator=(const CFObject&) = delete;

    // Objects of the same type ID compare and hash through these.
    virtual Boolean Equal(const CFObject& other) const { return this == &other; }
    virtual CFHashCode Hash() const { return CFHashCode(reinterpret_cast<uintptr_t>(this) >> 4); }
    // The text shown by %@ and CFShow, as UTF-8.
    virtual std::string Describe() const = 0;

    const CFTypeID typeID;
    std::atomic<CFIndex> retainCount{1};
    // Immortal objects (constants) ignore retain and release.
    bool immortal = false;
};

inline const CFObject* AsObject(CFTypeRef cf) {
    return static_cast<const CFObject*>(cf);
}

// True when cf is a live object of the type.
inline bool IsType(CFTypeRef cf, CFTypeID type) {
    return cf != nullptr && AsObject(cf)->typeID == type;
}

// The description of any object as UTF-8 (for containers, descriptions of
// their elements).
std::string DescribeUTF8(CFTypeRef cf);

// UTF-8 text of a string (invalid surrogates become U+FFFD).
std::string StringToUTF8(CFStringRef s);
// A new immutable string from valid UTF-8 (invalid sequences become U+FFFD).
CFStringRef StringFromUTF8(const std::string& utf8);
const std::u16string& StringChars(CFStringRef s);
CFStringRef StringFromUTF16(std::u16string chars);

// UTF-8 <-> UTF-16 with U+FFFD for invalid input.
std::u16string UTF8ToUTF16Lenient(const std::string& utf8);
std::string UTF16ToUTF8(const std::u16string& chars);

// A property list from XML by each of the two readers behind
// CFPropertyListCreateFromXMLData: the plain reader's is nil for any document
// it leaves to libxml2 (and for one whose values are refused), libxml2's
// tells why it has none.
CFPropertyListRef PropertyListFromPlainXML(const UInt8* bytes, size_t size, CFOptionFlags mutability);
CFPropertyListRef PropertyListFromXMLByLibxml(const UInt8* bytes, size_t size, CFOptionFlags mutability,
                                              std::string& error);

// Description of a float the way a property list or %@ writes it: the
// shortest text that reads back to the same value.
std::string FormatDouble(double value);

// Integers of the whole SInt64 and UInt64 range, which property lists carry
// and no public number type covers; values above 2^63 - 1 report
// kCFNumberSInt64Type and convert to it cut to its range. NULL outside
// -2^63 .. 2^64 - 1.
CFNumberRef NumberCreateWithInteger(__int128 value);
// The integer a number holds; false for a floating value.
bool NumberGetInteger(CFNumberRef number, __int128& value);

// Walks over nested containers (comparing, copying, writing) reach a child
// once for every path to it, and the references of a binary property list
// may form a DAG: a few hundred bytes can describe billions of paths. Such a
// walk gives up after visiting this many nodes, which is far more than any
// property list written as a tree holds.
constexpr size_t kMaxNodesVisited = size_t(1) << 22;

// Hash of a byte run (FNV-1a), used by strings and data.
CFHashCode HashBytes(const void* bytes, size_t length);

struct CFStringObject : CFObject {
    CFStringObject() : CFObject(kCFTypeIDString) {}
    explicit CFStringObject(std::u16string c) : CFObject(kCFTypeIDString), chars(std::move(c)) {}
    Boolean Equal(const CFObject& other) const override {
        return chars == static_cast<const CFStringObject&>(other).chars;
    }
    CFHashCode Hash() const override { return HashBytes(chars.data(), chars.size() * sizeof(char16_t)); }
    std::string Describe() const override { return UTF16ToUTF8(chars); }

    std::u16string chars;
    bool isMutable = false;
    CFIndex maxLength = 0;              // mutable strings: 0 = no limit
    const char* constantUTF8 = nullptr; // constant strings: their literal
    bool constantIsASCII = false;
};

// Strict decoding of bytes in a CF encoding, appended to out; false, with
// out as it was, when the bytes are not valid in it or the encoding is not
// available.
bool DecodeBytes(const UInt8* bytes, size_t length, UInt32 encoding, bool isExternal, std::u16string& out);
// Encoding of UTF-16 units, one character at a time; see CFStringGetBytes.
CFIndex EncodeChars(const std::u16string& chars, CFIndex start, CFIndex count, UInt32 encoding,
                    UInt8 lossByte, bool isExternal, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);
bool IsValidUTF8(const UInt8* bytes, size_t length);

// Unicode normalization of UTF-16 units to one of the four forms (the
// CFStringNormalizationForm values); false on an unknown form.
bool NormalizeChars(const std::u16string& in, long form, std::u16string& out);

// Collation of UTF-16 text on an ICU collator of the root locale.
struct CollationOptions {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    bool widthInsensitive = false;
    bool numeric = false;
    bool punctuationSignificant = true;
    bool canonicalEquivalence = true;
};
// -1, 0 or 1; false when ICU cannot provide a collator.
bool CollateUTF16(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                  const CollationOptions& options, int& order);
// The text's sort key under the options: two keys compare as bytes as
// CollateUTF16 compares their texts; false when ICU has no collator.
bool CollationKeyUTF16(const char16_t* text, size_t length, const CollationOptions& options,
                       std::string& key);
