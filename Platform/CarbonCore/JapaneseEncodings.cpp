#include "CarbonCore/JapaneseEncodings.h"

#include "CarbonCore/TextEncodingTable.h"
#include "CoreFoundation/CFString.h"

#include <unicode/ucnv.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr char16_t kNone = 0xFFFF; // a noncharacter: no byte sequence maps to it
constexpr size_t kCells = 94 * 94; // rows and cells of a JIS plane, 1-based as the standard counts

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// The one UTF-16 unit that `bytes` decode to in ICU's converter; kNone when
// they decode to anything else or not at all.
char16_t DecodeWithICU(UConverter* conv, const char* bytes, size_t count) {
    UChar out[4];
    UChar* target = out;
    const char* source = bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv);
    ucnv_toUnicode(conv, &target, out + 4, &source, bytes + count, nullptr, true, &err);
    if (U_FAILURE(err) || target - out != 1 || source != bytes + count || out[0] == kNone)
        return kNone;
    return char16_t(out[0]);
}

size_t CellIndex(int row, int cell) {
    return size_t(row - 1) * 94 + size_t(cell - 1);
}

// JIS X 0208, rows 1 to 8 (symbols, kana, Greek, Cyrillic, box drawing) and
// 16 to 84 (kanji): ICU's JIS X 0208 as ISO-2022-JP uses it, less the vendor
// rows it adds, with the standard's mapping of the six characters that ICU
// gives as full-width forms.
std::vector<char16_t> JISX0208() {
    std::vector<char16_t> grid(kCells, kNone);
    Converter conv(OpenStrictConverter("ISO-2022-JP"));
    if (!conv)
        return {};
    for (int row = 1; row <= 84; ++row) {
        if (row > 8 && row < 16)
            continue;
        for (int cell = 1; cell <= 94; ++cell) {
            const char text[] = {'\x1B', '$', 'B', char(0x20 + row), char(0x20 + cell), '\x1B', '(', 'B'};
            grid[CellIndex(row, cell)] = DecodeWithICU(conv.get(), text, sizeof text);
        }
    }
    const struct {
        int row, cell;
        char16_t unit;
    } standard[] = {{1, 33, 0x301C}, {1, 34, 0x2016}, {1, 61, 0x2212},
                    {1, 81, 0x00A2}, {1, 82, 0x00A3}, {2, 44, 0x00AC}};
    for (const auto& s : standard)
        grid[CellIndex(s.row, s.cell)] = s.unit;
    return grid;
}

std::vector<char16_t> JISX0212() {
    std::vector<char16_t> grid(kCells, kNone);
    Converter conv(OpenStrictConverter("jisx-212"));
    if (!conv)
        return {};
    for (int row = 1; row <= 94; ++row)
        for (int cell = 1; cell <= 94; ++cell) {
            const char text[] = {char(0x20 + row), char(0x20 + cell)};
            grid[CellIndex(row, cell)] = DecodeWithICU(conv.get(), text, sizeof text);
        }
    return grid;
}

// Bytes of one character packed with their count: count << 24 | b0 << 16 |
// b1 << 8 | b2.
UInt32 Pack(std::initializer_list<UInt8> bytes) {
    UInt32 packed = UInt32(bytes.size()) << 24;
    int shift = 16;
    for (UInt8 b : bytes) {
        packed |= UInt32(b) << shift;
        shift -= 8;
    }
    return packed;
}

// A double-byte encoding by table: single bytes, lead bytes of pairs, pairs,
// and (EUC-JP) the three-byte form 0x8F followed by a JIS X 0212 cell.
class TableCodec final : public JapaneseCodec {
public:
    TableCodec() : pairs_(65536, kNone) {
        single_.fill(kNone);
        lead_.fill(false);
    }

    Read DecodeOne(const UInt8* bytes, size_t count, size_t& used, char16_t& unit) const override {
        const UInt8 b = bytes[0];
        used = 0;
        if (b == 0x8F && !triples_.empty()) {
            for (size_t i = 1; i < 3; ++i) {
                if (i >= count)
                    return Read::kIncomplete;
                if (bytes[i] < 0xA1 || bytes[i] > 0xFE)
                    return Read::kMalformed;
            }
            unit = triples_[CellIndex(bytes[1] - 0xA0, bytes[2] - 0xA0)];
            used = 3;
            return unit == kNone ? Read::kUnmapped : Read::kChar;
        }
        if (lead_[b]) {
            if (count < 2)
                return Read::kIncomplete;
            if (!trail_(bytes[1]))
                return Read::kMalformed;
            unit = pairs_[size_t(b) << 8 | bytes[1]];
            used = 2;
            return unit == kNone ? Read::kUnmapped : Read::kChar;
        }
        unit = single_[b];
        used = 1;
        return unit == kNone ? Read::kMalformed : Read::kChar;
    }

    size_t EncodeOne(UInt32 codePoint, UInt8* out) const override {
        if (codePoint > 0xFFFF)
            return 0;
        const auto found = encode_.find(char16_t(codePoint));
        if (found == encode_.end())
            return 0;
        const size_t count = found->second >> 24;
        for (size_t i = 0; i < count; ++i)
            out[i] = UInt8(found->second >> (16 - 8 * i));
        return count;
    }

    // The first bytes given for a character are the ones it is written with.
    void Add(char16_t unit, UInt32 packed) {
        if (unit != kNone)
            encode_.emplace(unit, packed);
    }
    void Single(UInt8 b, char16_t unit) {
        single_[b] = unit;
        Add(unit, Pack({b}));
    }
    void Pair(UInt8 lead, UInt8 trail, char16_t unit) {
        lead_[lead] = true;
        pairs_[size_t(lead) << 8 | trail] = unit;
        Add(unit, Pack({lead, trail}));
    }
    void Triples(std::vector<char16_t> grid) {
        triples_ = std::move(grid);
        for (int row = 1; row <= 94; ++row)
            for (int cell = 1; cell <= 94; ++cell)
                Add(triples_[CellIndex(row, cell)], Pack({0x8F, UInt8(0xA0 + row), UInt8(0xA0 + cell)}));
    }
    void LeadOnly(UInt8 lead) { lead_[lead] = true; }
    void Trail(bool (*valid)(UInt8)) { trail_ = valid; }

private:
    std::array<char16_t, 256> single_;
    std::array<bool, 256> lead_;
    std::vector<char16_t> pairs_;   // lead << 8 | trail
    std::vector<char16_t> triples_; // EUC-JP's JIS X 0212 cells
    std::unordered_map<char16_t, UInt32> encode_;
    bool (*trail_)(UInt8) = [](UInt8) { return false; };
};

bool ShiftJISTrail(UInt8 b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

bool EUCTrail(UInt8 b) {
    return b >= 0xA1 && b <= 0xFE;
}

void AddASCIIAndKana(TableCodec& codec, bool euc) {
    for (int b = 0; b < 0x80; ++b)
        codec.Single(UInt8(b), char16_t(b));
    for (int b = 0xA1; b <= 0xDF; ++b) {
        const char16_t kana = char16_t(0xFF61 + (b - 0xA1));
        if (euc)
            codec.Pair(0x8E, UInt8(b), kana);
        else
            codec.Single(UInt8(b), kana);
    }
}

// The Shift_JIS bytes of a JIS X 0208 row and cell.
void ShiftJISBytes(int row, int cell, UInt8& lead, UInt8& trail) {
    const int r = row - 1, c = cell - 1;
    lead = UInt8((r >> 1) + (r < 62 ? 0x81 : 0xC1));
    if (r % 2 == 0)
        trail = UInt8(c + 0x40 + (c >= 63 ? 1 : 0));
    else
        trail = UInt8(c + 0x9F);
}

std::unique_ptr<TableCodec> MakeShiftJIS(const std::vector<char16_t>& jis0208) {
    auto codec = std::make_unique<TableCodec>();
    codec->Trail(ShiftJISTrail);
    AddASCIIAndKana(*codec, false);
    for (int lead = 0x81; lead <= 0xEF; ++lead)
        if (lead <= 0x9F || lead >= 0xE0)
            codec->LeadOnly(UInt8(lead));
    for (int row = 1; row <= 94; ++row)
        for (int cell = 1; cell <= 94; ++cell) {
            UInt8 lead, trail;
            ShiftJISBytes(row, cell, lead, trail);
            codec->Pair(lead, trail, jis0208[CellIndex(row, cell)]);
        }
    return codec;
}

std::unique_ptr<TableCodec> MakeEUCJP(const std::vector<char16_t>& jis0208, std::vector<char16_t> jis0212) {
    auto codec = std::make_unique<TableCodec>();
    codec->Trail(EUCTrail);
    AddASCIIAndKana(*codec, true);
    for (int row = 1; row <= 94; ++row)
        for (int cell = 1; cell <= 94; ++cell)
            codec->Pair(UInt8(0xA0 + row), UInt8(0xA0 + cell), jis0208[CellIndex(row, cell)]);
    codec->Triples(std::move(jis0212));
    return codec;
}

// Microsoft's table as ICU holds it, with the control bytes 0x1A, 0x1C and
// 0x7F as themselves and the single bytes Windows reads into the private use
// area. A character with two codes is written as ICU's encoder writes it.
std::unique_ptr<TableCodec> MakeWindowsJapanese() {
    Converter conv(OpenStrictConverter("windows-31j"));
    if (!conv)
        return nullptr;
    auto codec = std::make_unique<TableCodec>();
    codec->Trail(ShiftJISTrail);
    for (int b = 0; b < 0x80; ++b)
        codec->Single(UInt8(b), char16_t(b));
    const struct {
        UInt8 byte;
        char16_t unit;
    } windows[] = {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
    for (const auto& w : windows)
        codec->Single(w.byte, w.unit);
    for (int b = 0xA1; b <= 0xDF; ++b)
        codec->Single(UInt8(b), char16_t(0xFF61 + (b - 0xA1)));
    struct Entry {
        char16_t unit;
        UInt8 lead, trail;
    };
    std::vector<Entry> entries;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        codec->LeadOnly(UInt8(lead));
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (!ShiftJISTrail(UInt8(trail)))
                continue;
            const char text[] = {char(lead), char(trail)};
            const char16_t unit = DecodeWithICU(conv.get(), text, 2);
            if (unit != kNone)
                entries.push_back({unit, UInt8(lead), UInt8(trail)});
        }
    }
    // ICU's choice first, for the characters that have two codes.
    for (const Entry& e : entries) {
        char out[8];
        char* target = out;
        const UChar source[] = {e.unit};
        const UChar* from = source;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_resetFromUnicode(conv.get());
        ucnv_fromUnicode(conv.get(), &target, out + sizeof out, &from, source + 1, nullptr, true, &err);
        if (U_SUCCESS(err) && target - out == 2 && UInt8(out[0]) == e.lead && UInt8(out[1]) == e.trail)
            codec->Pair(e.lead, e.trail, e.unit);
    }
    for (const Entry& e : entries)
        codec->Pair(e.lead, e.trail, e.unit);
    return codec;
}

struct Codecs {
    std::unique_ptr<TableCodec> shiftJIS, eucJP, windows;
};

const Codecs& TheCodecs() {
    static std::once_flag once;
    static Codecs codecs;
    std::call_once(once, [] {
        std::vector<char16_t> jis0208 = JISX0208();
        std::vector<char16_t> jis0212 = JISX0212();
        if (!jis0208.empty()) {
            codecs.shiftJIS = MakeShiftJIS(jis0208);
            if (!jis0212.empty())
                codecs.eucJP = MakeEUCJP(jis0208, std::move(jis0212));
        }
        codecs.windows = MakeWindowsJapanese();
    });
    return codecs;
}

} // namespace

const JapaneseCodec* FindJapaneseCodec(UInt32 encoding) {
    switch (encoding) {
    case kCFStringEncodingShiftJIS:
    case kCFStringEncodingMacJapanese:
        return TheCodecs().shiftJIS.get();
    case kCFStringEncodingEUC_JP:
        return TheCodecs().eucJP.get();
    case kCFStringEncodingDOSJapanese:
        return TheCodecs().windows.get();
    default:
        return nullptr;
    }
}
