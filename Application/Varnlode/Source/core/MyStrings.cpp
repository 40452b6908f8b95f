/*
 * Works on strings by 1-based position and converts them to and from CFStrings, handles, CFData
 * and C buffers. Positions and counts are clamped or refused before any byte is touched, and a
 * length field, not a closing zero byte, marks the end of a string. Conversions into a CFString go
 * through one helper that tries several encodings in turn, apart from the Mac Roman one. Objects
 * made here are owned by the caller, while temporary ones are released before the function
 * returns.
 */
#include "core/MyStrings.h"

#include "CoreFoundation/UnicodeUtilities.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"

#include <cstring>
#include <string>

String2502 StringCopy(const SafeString& s, SInt32 index, SInt32 count) {
    String2502 result;
    if (index < 1 || count <= 0 || index > s.length)
        return result;
    // Bytes from `index` to the end: for "abcde" and index 4 that is 5 - 4 + 1 = 2. Comparing the
    // count with this avoids adding index and count, which could overflow for a huge count.
    SInt32 available = s.length - index + 1;
    result.Assign(s.Chars() + index - 1, size_t(count < available ? count : available));
    return result;
}

void StringInsert(const SafeString& text, SafeString& s, SInt32 index) {
    if (index < 1)
        index = 1;
    // One past the last byte is the highest valid place and means appending.
    if (index > s.length + 1)
        index = s.length + 1;
    // Build the joined text first: `text` may be `s` itself.
    std::string joined;
    joined.reserve(size_t(s.length + text.length));
    joined.append(s.CharsAsChar(), size_t(index - 1));
    joined.append(text.View());
    joined.append(s.CharsAsChar() + index - 1, size_t(s.length - (index - 1)));
    // Inserting "XY" at 2 in "abc" gives "aXYbc". When the capacity is too small, the end of the
    // joined text is lost, not the start.
    s.Assign(joined);
}

void StringDelete(SafeString& s, SInt32 index, SInt32 count) {
    if (index < 1 || index > s.length || count <= 0)
        return;
    SInt32 available = s.length - index + 1;
    if (count > available)
        count = available;
    // The ranges can overlap, hence memmove. Deleting 3 bytes from 2 in "abcdef" has 5 available,
    // moves the last 2 down and leaves "aef"; only the length marks the new end.
    std::memmove(s.Chars() + index - 1, s.Chars() + index - 1 + count, size_t(available - count));
    s.length -= count;
}

SInt32 StringPos(std::string_view pattern, const SafeString& s) {
    size_t at = s.View().find(pattern);
    return at == std::string_view::npos ? 0 : SInt32(at + 1);
}
SInt32 StringPos(const SafeString& pattern, const SafeString& s) {
    return StringPos(pattern.View(), s);
}

SInt32 StringLastPos(std::string_view pattern, const SafeString& s) {
    if (pattern.empty())
        return s.length + 1;
    size_t at = s.View().rfind(pattern);
    return at == std::string_view::npos ? 0 : SInt32(at + 1);
}
SInt32 StringLastPos(const SafeString& pattern, const SafeString& s) {
    return StringLastPos(pattern.View(), s);
}

namespace {

CFStringRef CreateFromBytesWithFallbacks(const UInt8* bytes, CFIndex length) {
    // The order matters. UTF-8 rejects malformed bytes and so can be tried first, while ISO Latin
    // 1 has a character for every byte value; tried first, it would turn the two bytes of a UTF-8
    // "é" into two characters.
    for (CFStringEncoding e :
         {kCFStringEncodingUTF8, kCFStringEncodingISOLatin1, kCFStringEncodingMacRoman}) {
        CFStringRef cf = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, length, e, false);
        if (cf)
            return cf;
    }
    return nullptr;
}

} // namespace

void MyCFStringCreateWithPascalString(const SafeString& s, CFStringRef& cf) {
    cf = CreateFromBytesWithFallbacks(s.Chars(), s.length);
    if (!cf) {
        std::string line = "MyCFStringCreateWithPascalString failed for: \"";
        line.append(s.View());
        line += '"';
        DebugString(line);
    }
}

// No other encoding is tried, so even valid UTF-8 is read byte by byte: a two-byte "é" becomes two
// characters.
void CFStringCreateFromMacRoman(const SafeString& s, CFStringRef& cf) {
    cf = CFStringCreateWithBytes(kCFAllocatorDefault, s.Chars(), s.length, kCFStringEncodingMacRoman, false);
}

void CFStringCreateFromHandle(Handle h, CFStringRef& cf) {
    Boolean wasLocked = false;
    // The CFString is made through the raw pointer `*h`, so the block must not move while its
    // bytes are read.
    MyHLockSaveState(h, wasLocked);
    cf = CreateFromBytesWithFallbacks(reinterpret_cast<const UInt8*>(*h), CFIndex(MyGetHandleSize(h)));
    MyHUnlockRestoreState(h, wasLocked);
}

void MyCFStringCreateMutableCopy(CFStringRef source, CFMutableStringRef& copy) {
    // A maximum length of 0 means no limit in Core Foundation, so the copy can grow.
    copy = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, source);
}

void CFStringCreateMutableFromString(const SafeString& s, CFMutableStringRef& cf) {
    // Cleared first, so that the caller gets nil when the first conversion fails.
    cf = nullptr;
    CFStringRef temp = nullptr;
    MyCFStringCreateWithPascalString(s, temp);
    if (temp)
        MyCFStringCreateMutableCopy(temp, cf);
    SafeCFRelease(temp);
}

// Composes sequences such as "e" and a combining acute into the single "é", so that names from
// different sources can be compared. The work is done on a copy; the source stays as it was, and
// the caller releases the result.
CFMutableStringRef CFStringCreateNormalizedC(CFStringRef source) {
    CFMutableStringRef copy = nullptr;
    MyCFStringCreateMutableCopy(source, copy);
    if (copy)
        CFStringNormalize(copy, kCFStringNormalizationFormC);
    return copy;
}

CFRange CFStringFullRange(CFStringRef cf) {
    return CFRangeMake(0, CFStringGetLength(cf));
}

CFIndex CFStringToPascalString(CFStringRef cf, SafeString& s) {
    s.length = 0;
    if (!cf)
        return 0;
    CFIndex used = 0;
    // The two counts have different units: "é" in form C gives 1 converted UTF-16 unit but 2 bytes
    // in `used`. With a loss byte of 0 the conversion also stops at a character it cannot express,
    // such as a lone surrogate, so a low return value does not always mean a full string.
    CFIndex converted = CFStringGetBytes(cf, CFStringFullRange(cf), kCFStringEncodingUTF8, 0, false,
                                         s.Chars(), CFIndex(s.capacity), &used);
    s.length = SInt32(used);
    return converted;
}

String255 PascalStringFromCFString(CFStringRef cf) {
    // Text beyond 255 bytes is dropped without notice, as the converted count is not passed on.
    String255 s;
    CFStringToPascalString(cf, s);
    return s;
}

OSStatus CFStringToHandle(CFStringRef cf, CFStringEncoding encoding, UInt8 lossByte, Handle& h) {
    CFRange all = CFStringFullRange(cf);
    CFIndex needed = 0;
    // This first pass has no buffer and only measures the bytes needed. The length of `cf` is read
    // without a test for nil, so callers must pass a real string.
    CFIndex converted = CFStringGetBytes(cf, all, encoding, lossByte, false, nullptr, 0, &needed);
    OSStatus err = OSStatusFromBoolean(converted == all.length);
    if (err != noErr)
        return err;
    Handle made = nullptr;
    err = MyNewHandle(Size(needed), made);
    if (err != noErr)
        return err;
    Boolean wasLocked = false;
    MyHLockSaveState(made, wasLocked);
    CFIndex used = 0;
    converted =
        CFStringGetBytes(cf, all, encoding, lossByte, false, reinterpret_cast<UInt8*>(*made), needed, &used);
    // The second pass must convert every unit and fill exactly the measured size; otherwise the
    // new handle is disposed of.
    err = OSStatusFromBoolean(converted == all.length && used == needed);
    MyHUnlockRestoreState(made, wasLocked);
    if (err != noErr) {
        MyDisposeHandle(made);
        return err;
    }
    // Assigned only after everything succeeded; from here on the caller owns the handle.
    h = made;
    return noErr;
}

OSStatus CFStringToCFData(CFStringRef cf, CFStringEncoding encoding, UInt8 lossByte, CFDataRef& data) {
    Handle h = nullptr;
    OSStatus err = CFStringToHandle(cf, encoding, lossByte, h);
    if (err != noErr)
        return err;
    err = CreateCFDataFromHandle(h, data);
    // The handle is temporary and goes away whether or not the CFData was made.
    MyDisposeHandle(h);
    return err;
}

// Two nil strings do not count as equal. Without options, a composed and a decomposed "é" differ
// as well.
Boolean CFStringsEqual(CFStringRef a, CFStringRef b) {
    return a && b && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

SInt32 CompareCFStringsNumerically(CFStringRef a, CFStringRef b) {
    SInt32 result = 0;
    if (!a || !b)
        return result;
    CFIndex lenA = CFStringGetLength(a);
    CFIndex lenB = CFStringGetLength(b);
    Ptr bufA = nullptr;
    Ptr bufB = nullptr;
    // Each UTF-16 unit takes two bytes. If an allocation or the comparison fails the result stays
    // 0, which a caller cannot tell from equal names.
    if (MyNewPtr(Size(lenA) * 2, bufA) == noErr && MyNewPtr(Size(lenB) * 2, bufB) == noErr) {
        auto* unitsA = reinterpret_cast<UniChar*>(bufA);
        auto* unitsB = reinterpret_cast<UniChar*>(bufB);
        CFStringGetCharacters(a, CFRangeMake(0, lenA), unitsA);
        CFStringGetCharacters(b, CFRangeMake(0, lenB), unitsB);
        // Taking digit runs as numbers puts "file9" before "file10", where a plain comparison
        // would do the opposite.
        constexpr UCCollateOptions options = kUCCollateComposedInsensitiveMask |
                                             kUCCollateWidthInsensitiveMask | kUCCollateCaseInsensitiveMask |
                                             kUCCollatePunctuationSignificantMask |
                                             kUCCollateDigitsOverrideMask | kUCCollateDigitsAsNumberMask;
        Boolean equivalent = false;
        SInt32 order = 0;
        if (UCCompareTextDefault(options, unitsA, UniCharCount(lenA), unitsB, UniCharCount(lenB), &equivalent,
                                 &order) == noErr) {
            // Equivalence is tested before the order, whose value is reduced to its sign.
            if (equivalent)
                result = 0;
            else if (order < 0)
                result = -1;
            else if (order > 0)
                result = 1;
        }
    }
    MyDisposePtr(bufA);
    MyDisposePtr(bufB);
    return result;
}

SInt32 CStringLength(const char* s) {
    return SInt32(std::strlen(s));
}

void CStringToString(const char* c, SafeString& s) {
    s.Assign(c, std::strlen(c));
}

void StringToCStringBuffer(const SafeString& s, char* buffer, SInt32 size) {
    if (size <= 0)
        return;
    // One byte is kept for the closing zero: with size 4, "abcdef" becomes "abc". A size of 0 or
    // less returned above, as not even the zero byte would fit.
    SInt32 n = s.length < size - 1 ? s.length : size - 1;
    std::memcpy(buffer, s.Chars(), size_t(n));
    buffer[n] = 0;
}

// The buffer must have room for 256 bytes, since up to 255 bytes and a zero byte are written.
void StringToCString(const SafeString& s, char* buffer) {
    StringToCStringBuffer(s, buffer, 256);
}

void AppendStringToCString(char* buffer, SInt32 size, const SafeString& s) {
    if (s.length == 0)
        return;
    // The search for the zero byte stops at `size`. If there is none, the room comes out as -1 and
    // the buffer is left alone.
    SInt32 current = SInt32(strnlen(buffer, size_t(size > 0 ? size : 0)));
    SInt32 room = size - current - 1;
    if (room <= 0)
        return;
    // With size 8 and "abc" in the buffer there is room for 4, so "defghi" is added as "defg" and
    // the zero byte lands in the last place.
    SInt32 n = s.length < room ? s.length : room;
    std::memcpy(buffer + current, s.Chars(), size_t(n));
    buffer[current + n] = 0;
}
