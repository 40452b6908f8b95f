// Conversion between strings and bytes in the CF encodings. The Unicode forms,
// ASCII, ISO Latin 1 and the escaped ASCII form are converted here; every
// other encoding goes through an ICU converter that stops at the first byte
// or character it cannot map, invisible ones included, so that conversion is
// strict both ways and callers can fall back to another encoding.
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CarbonCore/JapaneseEncodings.h"
#include "CarbonCore/TextEncodingTable.h"
#include "CarbonCore/UTF8Append.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

namespace {

using EncodingEntry = TextEncodingTableEntry;

// Callers test for null, which stands for an encoding that has no row in the table.
const EncodingEntry* FindEncoding(CFStringEncoding encoding) {
    return FindTextEncodingEntry(encoding);
}

// unique_ptr calls its deleter only for a non-null pointer, so an empty Converter closes nothing.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Puts the opened converter under a Converter, so that it is closed on every return path. The
// result can be null, and callers test it before use.
Converter OpenConverter(const char* name) {
    return Converter(OpenStrictConverter(name));
}

// The 16-bit value 1 is stored as 00 01 on a big-endian host and as 01 00 on a little-endian one,
// so a zero first byte means big-endian.
bool HostIsBigEndian() {
    const UInt16 probe = 1;
    UInt8 first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// Needs cp to be at most 0x10FFFF and not a surrogate; nothing is checked here, so the decoders
// test it before they call. U+1F600 becomes 0xF600 after the subtraction, whose upper bits 0x3D
// give D83D and whose lower ten bits 0x200 give DE00.
void AppendCodePoint(std::u16string& out, UInt32 cp) {
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes UTF-8; invalid sequences (overlong forms, surrogates, values past
// U+10FFFF, cut sequences) fail when strict and become U+FFFD otherwise.
bool DecodeUTF8(const UInt8* p, size_t n, std::u16string& out, bool strict) {
    // One unit per input byte is enough: sequences of one to three bytes give one unit, four bytes
    // give two, and a bad byte gives one U+FFFD.
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        UInt8 b = p[i];
        if (b < 0x80) {
            // A run of ASCII at once: most text is all of it, and a
            // character at a time cost a string's checks for each.
            size_t end = i + 1;
            while (end < n && p[end] < 0x80)
                ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            // Each byte widens to one unit, which is right only because the run holds nothing but
            // values below 0x80.
            std::copy(p + i, p + end, out.begin() + std::ptrdiff_t(at));
            i = end;
            continue;
        }
        // len stays 0 for a byte that cannot start a sequence, such as a stray continuation byte,
        // and that alone makes it invalid. min is the smallest code point that needs this length,
        // kept for the overlong test below.
        size_t len = 0;
        UInt32 cp = 0, min = 0;
        if ((b & 0xE0) == 0xC0)
            len = 2, cp = b & 0x1F, min = 0x80;
        else if ((b & 0xF0) == 0xE0)
            len = 3, cp = b & 0x0F, min = 0x800;
        else if ((b & 0xF8) == 0xF0)
            len = 4, cp = b & 0x07, min = 0x10000;
        // The length is checked before any continuation byte is read, so a sequence cut off by the
        // end of the input is never read past n.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Checked on the assembled value: C1 81 gives 0x41, below the two-byte minimum of 0x80,
        // and ED A0 80 gives the surrogate 0xD800. Both are refused although their bit patterns
        // are well formed.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            if (strict)
                return false;
            out.push_back(0xFFFD);
            // Only one byte is skipped, so decoding picks up again at the next byte, whatever it
            // is. E2 82 41 gives U+FFFD for E2, another for 82, and then the letter A.
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += len;
    }
    return true;
}

// Units are copied without looking at surrogate pairing, so a lone surrogate passes through. An
// odd length fails before anything is appended.
bool DecodeUTF16(const UInt8* p, size_t n, bool bigEndian, std::u16string& out) {
    if (n % 2)
        return false;
    for (size_t i = 0; i < n; i += 2)
        out.push_back(bigEndian ? char16_t((p[i] << 8) | p[i + 1]) : char16_t((p[i + 1] << 8) | p[i]));
    return true;
}

// Unlike the UTF-16 form, this refuses surrogates and values past U+10FFFF. A bad value in the
// middle leaves the earlier characters in out, and DecodeBytes removes them.
bool DecodeUTF32(const UInt8* p, size_t n, bool bigEndian, std::u16string& out) {
    if (n % 4)
        return false;
    for (size_t i = 0; i < n; i += 4) {
        // The bytes are widened to UInt32 before the shift, because a byte of 0x80 or more shifted
        // by 24 would not fit in a signed int.
        UInt32 cp =
            bigEndian ? (UInt32(p[i]) << 24) | (UInt32(p[i + 1]) << 16) | (UInt32(p[i + 2]) << 8) | p[i + 3]
                      : (UInt32(p[i + 3]) << 24) | (UInt32(p[i + 2]) << 16) | (UInt32(p[i + 1]) << 8) | p[i];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        AppendCodePoint(out, cp);
    }
    return true;
}

// Returns -1 for a byte that is not a hex digit, so the caller must test the sign before using the
// value as a nibble.
int HexValue(UInt8 c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ASCII where a backslash introduces "\\", "\uXXXX" or a three-digit octal
// byte value.
bool DecodeNonLossyASCII(const UInt8* p, size_t n, std::u16string& out) {
    for (size_t i = 0; i < n;) {
        if (p[i] >= 0x80)
            return false;
        if (p[i] != '\\') {
            out.push_back(p[i++]);
            continue;
        }
        // Each escape is tried only if all of its bytes lie within the input, so the indexing
        // stays below n.
        if (i + 1 < n && p[i + 1] == '\\') {
            out.push_back('\\');
            i += 2;
        } else if (i + 5 < n && p[i + 1] == 'u') {
            UInt32 v = 0;
            for (size_t k = 2; k < 6; ++k) {
                int h = HexValue(p[i + k]);
                if (h < 0)
                    return false;
                v = (v << 4) | UInt32(h);
            }
            // One escape gives one UTF-16 unit, and four hex digits cannot exceed 0xFFFF. A
            // character beyond U+FFFF arrives as two escapes in a row, which is how CharEncoder
            // writes it.
            out.push_back(char16_t(v));
            i += 6;
        } else if (i + 3 < n && p[i + 1] >= '0' && p[i + 1] <= '3' && p[i + 2] >= '0' && p[i + 2] <= '7' &&
                   p[i + 3] >= '0' && p[i + 3] <= '7') {
            // The first digit is limited to 3, which keeps the value within a byte. The digits 351
            // give 192 + 40 + 1 = 233, or U+00E9.
            out.push_back(char16_t(((p[i + 1] - '0') << 6) | ((p[i + 2] - '0') << 3) | (p[i + 3] - '0')));
            i += 4;
        } else {
            out.push_back('\\');
            ++i;
        }
    }
    return true;
}

// Any result but kChar ends the decoding, whether the bytes are cut short or unmapped. DecodeOne
// reports through used how many bytes the character took, and each character gives a single unit.
bool DecodeWithTable(const JapaneseCodec& codec, const UInt8* bytes, size_t length, std::u16string& out) {
    out.reserve(out.size() + length);
    for (size_t i = 0; i < length;) {
        size_t used = 0;
        char16_t unit = 0;
        if (codec.DecodeOne(bytes + i, length - i, used, unit) != JapaneseCodec::Read::kChar)
            return false;
        out.push_back(unit);
        i += used;
    }
    return true;
}

// Converts in pieces of up to 1024 units. ICU moves src forward and keeps any output that did not
// fit, so the next pass goes on from there: 2500 ASCII bytes come out as 1024, 1024 and 452 units.
bool DecodeWithICU(const char* icuName, const UInt8* bytes, size_t length, std::u16string& out) {
    Converter conv = OpenConverter(icuName);
    if (!conv)
        return false;
    const char* src = reinterpret_cast<const char*>(bytes);
    const char* srcEnd = src + length;
    std::u16string buffer(1024, u'\0');
    for (;;) {
        // The status must start clean on each pass, since ICU functions return at once when handed
        // an error, and the overflow of the last pass counts as one.
        UErrorCode err = U_ZERO_ERROR;
        UChar* target = reinterpret_cast<UChar*>(buffer.data());
        UChar* targetStart = target;
        // The flush argument is true because all the input is present, so a character cut off at
        // the end is reported as an error instead of being held for more bytes.
        ucnv_toUnicode(conv.get(), &target, target + buffer.size(), &src, srcEnd, nullptr, true, &err);
        // What was produced is appended before the status is looked at, so a failure can leave
        // partial text in out.
        out.append(reinterpret_cast<char16_t*>(targetStart), size_t(target - targetStart));
        if (err == U_BUFFER_OVERFLOW_ERROR)
            continue;
        return U_SUCCESS(err);
    }
}

} // namespace

// Runs the full strict decoder and throws the text away, so it accepts just what DecodeBytes
// accepts as UTF-8. Empty input is valid.
bool IsValidUTF8(const UInt8* bytes, size_t length) {
    std::u16string scratch;
    return DecodeUTF8(bytes, length, scratch, true);
}

std::u16string UTF8ToUTF16Lenient(const std::string& utf8) {
    std::u16string out;
    // The result is ignored because the decoder returns false only when strict.
    DecodeUTF8(reinterpret_cast<const UInt8*>(utf8.data()), utf8.size(), out, false);
    return out;
}

// A surrogate without its partner becomes U+FFFD, so the result holds no encoded surrogates. The
// reserved size is only a starting point, as one unit can need three bytes.
std::string UTF16ToUTF8(const std::u16string& chars) {
    std::string out;
    out.reserve(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        UInt32 cp = chars[i];
        if (U16_IS_LEAD(cp) && i + 1 < chars.size() && U16_IS_TRAIL(chars[i + 1])) {
            cp = U16_GET_SUPPLEMENTARY(cp, chars[i + 1]);
            ++i;
        } else if (U16_IS_SURROGATE(cp)) {
            cp = 0xFFFD;
        }
        AppendUTF8(out, cp);
    }
    return out;
}

namespace {

bool DecodeBytesAppending(const UInt8* bytes, size_t length, CFStringEncoding encoding, bool isExternal,
                          std::u16string& out) {
    // A null pointer is accepted with a length of zero, which the Unicode and single-byte forms
    // decode to no characters.
    if (length > 0 && bytes == nullptr)
        return false;
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // The mark is dropped only from external data. In internal data the same three bytes
        // decode to the character U+FEFF.
        if (isExternal && length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            length -= 3;
        }
        return DecodeUTF8(bytes, length, out, true);
    case kCFStringEncodingUTF16: {
        // Without a mark, external bytes are big-endian (the Unicode
        // default); internal ones are in the host's order.
        bool big = isExternal ? true : HostIsBigEndian();
        // A mark overrides the default order and is removed. FF FE 41 00 selects little-endian and
        // leaves 41 00, the letter A.
        if (isExternal && length >= 2) {
            if (bytes[0] == 0xFE && bytes[1] == 0xFF)
                big = true, bytes += 2, length -= 2;
            else if (bytes[0] == 0xFF && bytes[1] == 0xFE)
                big = false, bytes += 2, length -= 2;
        }
        return DecodeUTF16(bytes, length, big, out);
    }
    // The forms that name their byte order look for no mark, so FE FF at the start here stays in
    // the text as U+FEFF.
    case kCFStringEncodingUTF16BE:
        return DecodeUTF16(bytes, length, true, out);
    case kCFStringEncodingUTF16LE:
        return DecodeUTF16(bytes, length, false, out);
    case kCFStringEncodingUTF32: {
        bool big = isExternal ? true : HostIsBigEndian();
        if (isExternal && length >= 4) {
            if (!bytes[0] && !bytes[1] && bytes[2] == 0xFE && bytes[3] == 0xFF)
                big = true, bytes += 4, length -= 4;
            else if (bytes[0] == 0xFF && bytes[1] == 0xFE && !bytes[2] && !bytes[3])
                big = false, bytes += 4, length -= 4;
        }
        return DecodeUTF32(bytes, length, big, out);
    }
    case kCFStringEncodingUTF32BE:
        return DecodeUTF32(bytes, length, true, out);
    case kCFStringEncodingUTF32LE:
        return DecodeUTF32(bytes, length, false, out);
    case kCFStringEncodingASCII:
        for (size_t i = 0; i < length; ++i) {
            if (bytes[i] >= 0x80)
                return false;
            out.push_back(bytes[i]);
        }
        return true;
    // Each byte value is its own code point, so this case cannot fail.
    case kCFStringEncodingISOLatin1:
        for (size_t i = 0; i < length; ++i)
            out.push_back(bytes[i]);
        return true;
    case kCFStringEncodingNonLossyASCII:
        return DecodeNonLossyASCII(bytes, length, out);
    // The Japanese tables come before ICU, and CharEncoder chooses in the same order. Keep the two
    // alike, or a string could be written with one mapping and read back with another.
    default: {
        if (const JapaneseCodec* codec = FindJapaneseCodec(encoding))
            return DecodeWithTable(*codec, bytes, length, out);
        const EncodingEntry* e = FindEncoding(encoding);
        if (e == nullptr || e->icuName == nullptr)
            return false;
        return DecodeWithICU(e->icuName, bytes, length, out);
    }
    }
}

} // namespace

bool DecodeBytes(const UInt8* bytes, size_t length, CFStringEncoding encoding, bool isExternal,
                 std::u16string& out) {
    // A failed decoding may have appended the characters before the fault;
    // callers that then try another encoding must start from what they had.
    const size_t before = out.size();
    if (DecodeBytesAppending(bytes, length, encoding, isExternal, out))
        return true;
    // If out held three units and two characters were decoded before the bad byte, it shrinks from
    // five back to three.
    out.resize(before);
    return false;
}

namespace {

// Turns one character (one or two UTF-16 units) into bytes; false when the
// encoding cannot express it.
class CharEncoder {
public:
    // conv_ is opened only when there is no Japanese table for the encoding, so at most one of the
    // two is set. If neither is, Available decides whether the encoding is one of those handled
    // directly.
    CharEncoder(CFStringEncoding encoding, bool isExternal) : encoding_(encoding), external_(isExternal) {
        table_ = FindJapaneseCodec(encoding);
        const EncodingEntry* e = FindEncoding(encoding);
        if (table_ == nullptr && e != nullptr && e->icuName != nullptr)
            conv_ = OpenConverter(e->icuName);
        // Plain UTF-16 and UTF-32 are written in the host's order, even for external data. The
        // mark from Prefix is what tells a reader so, since unmarked external bytes are decoded as
        // big-endian.
        bigEndian_ =
            encoding == kCFStringEncodingUTF16BE || encoding == kCFStringEncodingUTF32BE ||
            ((encoding == kCFStringEncodingUTF16 || encoding == kCFStringEncodingUTF32) && HostIsBigEndian());
    }

    bool Available() const {
        switch (encoding_) {
        case kCFStringEncodingUTF8:
        case kCFStringEncodingUTF16:
        case kCFStringEncodingUTF16BE:
        case kCFStringEncodingUTF16LE:
        case kCFStringEncodingUTF32:
        case kCFStringEncodingUTF32BE:
        case kCFStringEncodingUTF32LE:
        case kCFStringEncodingASCII:
        case kCFStringEncodingISOLatin1:
        case kCFStringEncodingNonLossyASCII:
            return true;
        default:
            return conv_ != nullptr || table_ != nullptr;
        }
    }

    // The byte-order mark written before an external representation.
    std::string Prefix() const {
        if (!external_)
            return {};
        if (encoding_ == kCFStringEncodingUTF16)
            return bigEndian_ ? "\xFE\xFF" : "\xFF\xFE";
        // The length is given because the literals contain zero bytes. Built from a plain pointer,
        // the big-endian mark would be an empty string.
        if (encoding_ == kCFStringEncodingUTF32)
            return bigEndian_ ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
        return {};
    }

    // Replaces the contents of out, and leaves it empty on failure. count must be 1 or 2, and with
    // 2 the units must be a valid surrogate pair, which EncodeChars checks. With a stateful
    // converter, each call also moves the state on.
    bool Encode(const char16_t* units, size_t count, std::string& out) {
        out.clear();
        UInt32 cp = units[0];
        if (count == 2)
            cp = U16_GET_SUPPLEMENTARY(units[0], units[1]);
        switch (encoding_) {
        case kCFStringEncodingUTF8:
            if (count == 1 && U16_IS_SURROGATE(cp))
                return false;
            AppendUTF8(out, cp);
            return true;
        case kCFStringEncodingUTF16:
        case kCFStringEncodingUTF16BE:
        case kCFStringEncodingUTF16LE:
            // Units are written as they stand, so a lone surrogate is kept here, while UTF-8 and
            // UTF-32 refuse it.
            for (size_t i = 0; i < count; ++i) {
                char16_t u = units[i];
                if (bigEndian_)
                    out += char(u >> 8), out += char(u & 0xFF);
                else
                    out += char(u & 0xFF), out += char(u >> 8);
            }
            return true;
        case kCFStringEncodingUTF32:
        case kCFStringEncodingUTF32BE:
        case kCFStringEncodingUTF32LE:
            if (count == 1 && U16_IS_SURROGATE(cp))
                return false;
            // Takes the bytes from the top down or from the bottom up. U+1F600 gives 00 01 F6 00
            // in big-endian order and 00 F6 01 00 in little-endian order.
            for (int shift = 0; shift < 32; shift += 8) {
                int s = bigEndian_ ? 24 - shift : shift;
                out += char((cp >> s) & 0xFF);
            }
            return true;
        case kCFStringEncodingASCII:
            if (cp >= 0x80)
                return false;
            out += char(cp);
            return true;
        case kCFStringEncodingISOLatin1:
            if (cp >= 0x100)
                return false;
            out += char(cp);
            return true;
        case kCFStringEncodingNonLossyASCII: {
            // The backslash is doubled because the decoder would otherwise take it as the start of
            // an escape.
            if (cp == '\\') {
                out = "\\\\";
            } else if (cp < 0x80) {
                out += char(cp);
            } else {
                char buf[16];
                for (size_t i = 0; i < count; ++i) {
                    std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(units[i]));
                    out += buf;
                }
            }
            return true;
        }
        default: {
            if (table_ != nullptr) {
                if (count == 1 && U16_IS_SURROGATE(cp))
                    return false;
                UInt8 bytes[JapaneseCodec::kMaxCharSize];
                const size_t n = table_->EncodeOne(cp, bytes);
                out.assign(reinterpret_cast<const char*>(bytes), n);
                // A size of zero from the table means that it has no bytes for the character.
                return n > 0;
            }
            if (!conv_)
                return false;
            char buf[32];
            char* target = buf;
            const UChar* src = reinterpret_cast<const UChar*>(units);
            UErrorCode err = U_ZERO_ERROR;
            // The flush argument is false so that the converter keeps its current character set
            // for the next character; Finish does the flushing.
            ucnv_fromUnicode(conv_.get(), &target, buf + sizeof buf, &src, src + count, nullptr, false, &err);
            if (U_FAILURE(err)) {
                // Clears the error left in the converter, but also puts it back in the initial
                // state. With a stateful encoding the caller must therefore Restore a saved copy
                // to match the bytes already written.
                ucnv_resetFromUnicode(conv_.get());
                return false;
            }
            out.assign(buf, size_t(target - buf));
            return true;
        }
        }
    }

    // Bytes that end a stateful encoding (ISO-2022 returns to ASCII).
    std::string Finish() {
        if (!conv_)
            return {};
        char buf[32];
        char* target = buf;
        const UChar* src = nullptr;
        UErrorCode err = U_ZERO_ERROR;
        // Flushes with no input. This ends the conversion and resets the converter, so it comes
        // after the last character, or is run on a copy as in TailSize.
        ucnv_fromUnicode(conv_.get(), &target, buf + sizeof buf, &src, src, nullptr, true, &err);
        if (U_FAILURE(err))
            return {};
        return std::string(buf, size_t(target - buf));
    }

    // Encodings that switch between character sets with escape sequences:
    // what is written depends on what came before, and the output must end
    // back in the initial state.
    bool Stateful() const {
        if (!conv_)
            return false;
        switch (ucnv_getType(conv_.get())) {
        case UCNV_ISO_2022:
        case UCNV_HZ:
        case UCNV_UTF7:
        case UCNV_IMAP_MAILBOX:
        case UCNV_EBCDIC_STATEFUL:
            return true;
        default:
            return false;
        }
    }

    // The converter's state, to go back to when a character is not taken.
    Converter Save() const { return Clone(conv_); }
    // Copies the converter along with its current state. Gives null for a null converter and also
    // when ICU cannot make the copy.
    static Converter Clone(const Converter& c) {
        if (!c)
            return nullptr;
        UErrorCode err = U_ZERO_ERROR;
        Converter copy(ucnv_clone(c.get(), &err));
        return U_SUCCESS(err) ? std::move(copy) : nullptr;
    }
    // A null copy leaves the converter as it is, so EncodeChars can call this for stateless
    // encodings too.
    void Restore(Converter saved) {
        if (saved)
            conv_ = std::move(saved);
    }

    // The bytes Finish would give now, without changing the state.
    size_t TailSize() const {
        // Finish changes the converter it runs on, so it runs on a second encoder that holds a
        // clone.
        CharEncoder probe(encoding_, external_);
        probe.conv_ = Save();
        return probe.conv_ ? probe.Finish().size() : 0;
    }

private:
    CFStringEncoding encoding_;
    bool external_;
    bool bigEndian_ = false;
    // Not owned by the encoder. When set, it is used in place of an ICU converter.
    const JapaneseCodec* table_ = nullptr;
    Converter conv_;
};

} // namespace

// Returns the number of UTF-16 units taken, not characters or bytes; the byte count goes to
// usedBufLen. The range must lie within chars, as it is not checked. Encoding U+0061 U+00E9 U+0062
// to ASCII returns 1 with a lossByte of 0, and 3 with a question mark.
CFIndex EncodeChars(const std::u16string& chars, CFIndex start, CFIndex count, CFStringEncoding encoding,
                    UInt8 lossByte, bool isExternal, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen) {
    CharEncoder encoder(encoding, isExternal);
    CFIndex used = 0;
    CFIndex converted = 0;
    if (!encoder.Available()) {
        if (usedBufLen)
            *usedBufLen = 0;
        return 0;
    }
    // Without a buffer the call only measures, and the limit does not apply.
    auto fits = [&](size_t n) { return buffer == nullptr || used + CFIndex(n) <= maxBufLen; };
    // used grows even without a buffer, which is how measuring works. There is no check here, so
    // each call must follow a successful fits.
    auto put = [&](const std::string& bytes) {
        if (buffer)
            std::memcpy(buffer + used, bytes.data(), bytes.size());
        used += CFIndex(bytes.size());
    };
    std::string prefix = encoder.Prefix();
    if (!prefix.empty()) {
        // The mark goes in whole or the call converts nothing, since text without it could be read
        // in the wrong byte order.
        if (!fits(prefix.size())) {
            if (usedBufLen)
                *usedBufLen = 0;
            return 0;
        }
        put(prefix);
    }
    std::string bytes;
    const CFIndex end = start + count;
    const bool stateful = encoder.Stateful();
    for (CFIndex i = start; i < end;) {
        size_t n = 1;
        // A pair is taken as one character, so the output never stops between its halves. A lead
        // unit at the very end of the range counts as a single unit, even if chars goes on after
        // it.
        if (U16_IS_LEAD(chars[size_t(i)]) && i + 1 < end && U16_IS_TRAIL(chars[size_t(i) + 1]))
            n = 2;
        // Taken before Encode, which may change the state even for a character that is then given
        // up. Stateless encodings skip the cost of a copy per character.
        Converter saved = stateful ? encoder.Save() : nullptr;
        if (!encoder.Encode(&chars[size_t(i)], n, bytes)) {
            // A loss byte of 0 means no substitution, so conversion stops in front of this
            // character and the count returned tells the caller where.
            if (lossByte == 0) {
                encoder.Restore(std::move(saved));
                break;
            }
            if (stateful) {
                // The loss byte as a character, so that it comes out in the
                // right character set.
                encoder.Restore(CharEncoder::Clone(saved));
                const char16_t loss = lossByte;
                // If the loss character cannot be encoded either, nothing is written for it, but
                // the source character still counts as converted.
                if (!encoder.Encode(&loss, 1, bytes))
                    bytes.clear();
            } else {
                // One byte replaces the whole character, so a surrogate pair becomes a single loss
                // byte while the count still goes up by 2.
                bytes.assign(1, char(lossByte));
            }
        }
        // A stateful encoding also keeps room for returning to its initial
        // state after this character.
        const size_t tail = stateful && buffer != nullptr ? encoder.TailSize() : 0;
        // If a character takes a three-byte escape and two bytes, and the way back another three,
        // it needs 8 free bytes, not 5. Stopping at 5 would leave the output in the wrong
        // character set.
        if (!fits(bytes.size() + tail)) {
            // Encode has already moved the state past a character that will not be written. Going
            // back makes Finish produce the ending that fits the bytes in the buffer.
            encoder.Restore(std::move(saved));
            break;
        }
        put(bytes);
        i += CFIndex(n);
        converted += CFIndex(n);
    }
    // Also runs when the loop stopped early, so partial output of a stateful encoding still ends
    // in its initial state. When measuring, the ending is part of the size.
    const std::string tail = encoder.Finish();
    if (fits(tail.size()))
        put(tail);
    if (usedBufLen)
        *usedBufLen = used;
    return converted;
}

CFStringEncoding CFStringGetSystemEncoding() {
    return kCFStringEncodingUTF8;
}

// Builds an encoder just to ask it, so for an ICU encoding the answer depends on whether the
// converter really opens.
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding) {
    return CharEncoder(encoding, false).Available();
}

CFStringRef CFStringConvertEncodingToIANACharSetName(CFStringEncoding encoding) {
    const EncodingEntry* e = FindEncoding(encoding);
    // An encoding that is in the table but cannot be converted gets no name, the same as one that
    // is not in the table.
    if (e == nullptr || !CFStringIsEncodingAvailable(encoding))
        return nullptr;
    return CFStringMakeConstantString(e->ianaName);
}

CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef theString) {
    if (theString == nullptr)
        return kCFStringEncodingInvalidId;
    std::string name = StringToUTF8(theString);
    // The table's own names are compared first, ignoring case. A match here is final: if that
    // encoding is unavailable the result is the invalid id, and the ICU aliases are not tried.
    for (const auto& e : TextEncodingTable())
        if (strcasecmp(e.ianaName, name.c_str()) == 0)
            return CFStringIsEncodingAvailable(e.encoding) ? e.encoding : kCFStringEncodingInvalidId;
    // Any other alias ICU knows for one of the converters in the table.
    Converter conv = OpenConverter(name.c_str());
    if (!conv)
        return kCFStringEncodingInvalidId;
    UErrorCode err = U_ZERO_ERROR;
    // Different aliases of one converter share this canonical name, so comparing it with each
    // row's canonical name finds the encoding whichever alias was given.
    const std::string canonical = ucnv_getName(conv.get(), &err);
    for (const auto& e : TextEncodingTable()) {
        if (e.icuName == nullptr)
            continue;
        // A row whose converter does not open is passed over. If two rows share a converter, the
        // earlier one in the table wins.
        Converter other = OpenConverter(e.icuName);
        UErrorCode err2 = U_ZERO_ERROR;
        if (other && canonical == ucnv_getName(other.get(), &err2))
            return e.encoding;
    }
    return kCFStringEncodingInvalidId;
}
