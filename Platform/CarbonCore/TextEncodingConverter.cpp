#include "CarbonCore/TextEncodingConverter.h"

#include "CarbonCore/JapaneseEncodings.h"
#include "CarbonCore/TextEncodingTable.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <cstring>
#include <vector>

struct OpaqueTECObjectRef {
    // Each side is an ICU converter or, for the Japanese encodings, a table.
    UConverter* from = nullptr; // input bytes to UTF-16
    UConverter* to = nullptr;   // UTF-16 to output bytes
    const JapaneseCodec* fromTable = nullptr;
    const JapaneseCodec* toTable = nullptr;
    std::vector<UChar> units;
    std::vector<int32_t> offsets;

    ~OpaqueTECObjectRef() {
        if (from)
            ucnv_close(from);
        if (to)
            ucnv_close(to);
    }
};

namespace {

constexpr TextEncoding kUTF8Encoding = 0x08000100;

UConverter* OpenStrict(TextEncoding encoding) {
    const char* name = TextEncodingConverterName(encoding);
    return name != nullptr ? OpenStrictConverter(name) : nullptr;
}

// A copy of a converter's state, to go back to when the call must end before
// bytes it has already taken in. A side converted by table keeps no state:
// there is nothing to save.
class SavedState {
public:
    explicit SavedState(UConverter* conv) : none_(conv == nullptr) {
        if (none_)
            return;
        UErrorCode err = U_ZERO_ERROR;
        copy_ = ucnv_clone(conv, &err);
        if (U_FAILURE(err))
            copy_ = nullptr;
    }
    ~SavedState() {
        if (copy_)
            ucnv_close(copy_);
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;
    bool Valid() const { return none_ || copy_ != nullptr; }
    // Puts a copy of the saved state in place of `conv`; false (and `conv`
    // unchanged) when no copy can be made or there is none.
    bool RestoreInto(UConverter*& conv) {
        if (copy_ == nullptr)
            return false;
        UErrorCode err = U_ZERO_ERROR;
        UConverter* again = ucnv_clone(copy_, &err);
        if (U_FAILURE(err))
            return false;
        ucnv_close(conv);
        conv = again;
        return true;
    }

private:
    bool none_;
    UConverter* copy_ = nullptr;
};

// Decodes input[0, count) into the object's units; the number of units.
size_t Decode(OpaqueTECObjectRef& c, const UInt8* input, size_t count, size_t room, size_t& consumed,
              UErrorCode& err) {
    UChar* target = c.units.data();
    const char* source = reinterpret_cast<const char*>(input);
    err = U_ZERO_ERROR;
    ucnv_toUnicode(c.from, &target, target + room, &source, source + count, c.offsets.data(), false, &err);
    consumed = size_t(source - reinterpret_cast<const char*>(input));
    return size_t(target - c.units.data());
}

// The same by table: whole characters only, ending before the first fault or
// a character the input cuts off, whose status it gives.
size_t DecodeByTable(OpaqueTECObjectRef& c, const UInt8* input, size_t count, size_t room, size_t& read,
                     OSStatus& status) {
    size_t units = 0;
    read = 0;
    status = noErr;
    while (read < count) {
        if (units == room) {
            status = kTECOutputBufferFullStatus;
            break;
        }
        size_t used = 0;
        char16_t unit = 0;
        const JapaneseCodec::Read r = c.fromTable->DecodeOne(input + read, count - read, used, unit);
        if (r != JapaneseCodec::Read::kChar) {
            status = r == JapaneseCodec::Read::kIncomplete ? kTECIncompleteElementErr
                     : r == JapaneseCodec::Read::kUnmapped ? kTextUndefinedElementErr
                                                           : kTextMalformedInputErr;
            break;
        }
        c.units[units] = unit;
        c.offsets[units] = int32_t(read);
        ++units;
        read += used;
    }
    return units;
}

size_t Encode(OpaqueTECObjectRef& c, size_t units, UInt8* output, size_t room, size_t& unitsTaken,
              UErrorCode& err, bool flush) {
    if (c.toTable != nullptr) {
        // A character the table lacks (any beyond U+FFFF among them) stops
        // the conversion before it.
        err = U_ZERO_ERROR;
        size_t written = 0;
        for (unitsTaken = 0; unitsTaken < units;) {
            UInt32 cp = c.units[unitsTaken];
            size_t n = 1;
            if (U16_IS_LEAD(cp) && unitsTaken + 1 < units && U16_IS_TRAIL(c.units[unitsTaken + 1])) {
                cp = U16_GET_SUPPLEMENTARY(cp, c.units[unitsTaken + 1]);
                n = 2;
            }
            UInt8 bytes[JapaneseCodec::kMaxCharSize];
            const size_t count = U16_IS_SURROGATE(cp) ? 0 : c.toTable->EncodeOne(cp, bytes);
            if (count == 0) {
                err = U_INVALID_CHAR_FOUND;
                break;
            }
            if (written + count > room) {
                err = U_BUFFER_OVERFLOW_ERROR;
                break;
            }
            std::memcpy(output + written, bytes, count);
            written += count;
            unitsTaken += n;
        }
        return written;
    }
    char* target = reinterpret_cast<char*>(output);
    const UChar* source = c.units.data();
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(c.to, &target, target + room, &source, source + units, nullptr, flush, &err);
    unitsTaken = size_t(source - c.units.data());
    return size_t(target - reinterpret_cast<char*>(output));
}

} // namespace

OSStatus TECCreateConverter(TECObjectRef* newEncodingConverter, TextEncoding inputEncoding,
                            TextEncoding outputEncoding) {
    if (newEncodingConverter == nullptr)
        return paramErr;
    *newEncodingConverter = nullptr;
    auto* c = new (std::nothrow) OpaqueTECObjectRef;
    if (c == nullptr)
        return memFullErr;
    c->fromTable = FindJapaneseCodec(inputEncoding);
    c->toTable = FindJapaneseCodec(outputEncoding);
    if (c->fromTable == nullptr)
        c->from = OpenStrict(inputEncoding);
    if (c->toTable == nullptr)
        c->to = OpenStrict(outputEncoding);
    if ((c->from == nullptr && c->fromTable == nullptr) || (c->to == nullptr && c->toTable == nullptr)) {
        delete c;
        return kTECNoConversionPathErr;
    }
    *newEncodingConverter = c;
    return noErr;
}

OSStatus TECConvertText(TECObjectRef c, ConstTextPtr input, ByteCount inputLength,
                        ByteCount* actualInputLength, TextPtr output, ByteCount outputLength,
                        ByteCount* actualOutputLength) {
    if (actualInputLength)
        *actualInputLength = 0;
    if (actualOutputLength)
        *actualOutputLength = 0;
    if (c == nullptr || (input == nullptr && inputLength > 0) || (output == nullptr && outputLength > 0))
        return paramErr;
    // Decode no more characters than the output can surely take, so that
    // what was read is also what was written.
    const size_t maxBytesPerUnit =
        c->toTable != nullptr ? JapaneseCodec::kMaxCharSize : size_t(ucnv_getMaxCharSize(c->to));
    const size_t room = outputLength / (maxBytesPerUnit ? maxBytesPerUnit : 1);
    if (room == 0)
        return kTECOutputBufferFullStatus;
    if (c->units.size() < room) {
        c->units.resize(room);
        c->offsets.resize(room);
    }
    SavedState savedFrom(c->from);
    SavedState savedTo(c->to);
    if (!savedFrom.Valid() || !savedTo.Valid())
        return memFullErr;

    OSStatus status = noErr;
    size_t consumed = 0;
    UErrorCode err = U_ZERO_ERROR;
    size_t units = 0;
    size_t read = 0;
    if (c->fromTable != nullptr) {
        units = DecodeByTable(*c, input, inputLength, room, read, status);
    } else {
        units = Decode(*c, input, inputLength, room, consumed, err);
        read = consumed;
        bool redecode = false;
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            status = kTECOutputBufferFullStatus;
        } else if (U_FAILURE(err)) {
            char bad[64];
            int8_t badLength = sizeof bad;
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidChars(c->from, bad, &badLength, &ignored);
            read = consumed >= size_t(badLength) ? consumed - size_t(badLength) : 0;
            status = err == U_INVALID_CHAR_FOUND ? kTextUndefinedElementErr : kTextMalformedInputErr;
            redecode = true;
        } else {
            UErrorCode ignored = U_ZERO_ERROR;
            const int32_t pending = ucnv_toUCountPending(c->from, &ignored);
            if (pending > 0) {
                // The input ends inside a character: leave its bytes unread.
                read = consumed >= size_t(pending) ? consumed - size_t(pending) : 0;
                status = kTECIncompleteElementErr;
                redecode = true;
            }
        }
        // The converter took in bytes past `read`; decode again from the
        // state before the call up to `read`, so that it holds none of them.
        if (redecode && savedFrom.RestoreInto(c->from))
            units = Decode(*c, input, read, room, consumed, err);
    }

    size_t unitsTaken = 0;
    size_t written = Encode(*c, units, output, outputLength, unitsTaken, err, false);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        status = kTECOutputBufferFullStatus;
    } else if (U_FAILURE(err)) {
        // A character the output encoding lacks: end before it.
        size_t good = unitsTaken;
        if (c->toTable == nullptr) {
            UChar bad[4];
            int8_t badLength = 4;
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidUChars(c->to, bad, &badLength, &ignored);
            good = unitsTaken >= size_t(badLength) ? unitsTaken - size_t(badLength) : 0;
        }
        const int32_t at = good < units ? c->offsets[good] : -1;
        read = at > 0 ? size_t(at) : 0;
        if (savedTo.RestoreInto(c->to))
            written = Encode(*c, good, output, outputLength, unitsTaken, err, false);
        if (savedFrom.RestoreInto(c->from))
            Decode(*c, input, read, room, consumed, err);
        status = kTECUnmappableElementErr;
    }
    if (actualInputLength)
        *actualInputLength = read;
    if (actualOutputLength)
        *actualOutputLength = written;
    return status;
}

OSStatus TECFlushText(TECObjectRef c, TextPtr output, ByteCount outputLength, ByteCount* actualOutputLength) {
    if (actualOutputLength)
        *actualOutputLength = 0;
    if (c == nullptr || (output == nullptr && outputLength > 0))
        return paramErr;
    // Characters the input side still holds (its output was full), then the
    // output side's own end.
    if (c->units.size() < 64) {
        c->units.resize(64);
        c->offsets.resize(64);
    }
    // A table keeps no bytes between calls: only an ICU input side has any.
    UChar* target = c->units.data();
    const char* source = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    if (c->from != nullptr)
        ucnv_toUnicode(c->from, &target, target + c->units.size(), &source, source, nullptr, true, &err);
    OSStatus status = noErr;
    if (err == U_TRUNCATED_CHAR_FOUND || err == U_ILLEGAL_CHAR_FOUND)
        status = kTECIncompleteElementErr;
    const size_t units = size_t(target - c->units.data());
    size_t taken = 0;
    const size_t written = Encode(*c, units, output, outputLength, taken, err, true);
    if (err == U_BUFFER_OVERFLOW_ERROR)
        status = kTECOutputBufferFullStatus;
    else if (U_FAILURE(err) && status == noErr)
        status = kTECUnmappableElementErr;
    if (actualOutputLength)
        *actualOutputLength = written;
    return status;
}

OSStatus TECDisposeConverter(TECObjectRef c) {
    if (c == nullptr)
        return paramErr;
    delete c;
    return noErr;
}

TextEncoding GetApplicationTextEncoding() {
    return kUTF8Encoding;
}
