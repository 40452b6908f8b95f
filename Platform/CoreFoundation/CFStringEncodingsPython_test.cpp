// The Japanese encodings and the invisible characters against Python's
// codecs, over every character of the Basic Multilingual Plane and every
// byte sequence of up to two bytes (three for EUC-JP's JIS X 0212 form).
#include "CarbonCore/TextEncodingConverter.h"
#include "CoreFoundation/CoreFoundation.h"

#include "TestSupport/PythonOracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// For each codec: "E cp bytes" for every character that Python writes and
// reads back the same ("-" for the others), and "D bytes unit" for every
// byte sequence ("-" when Python refuses it).
const char kScript[] = R"(
import sys
out = sys.stdout
for codec in sys.stdin.read().split():
    for cp in range(0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        try:
            b = chr(cp).encode(codec)
            ok = b.decode(codec) == chr(cp)
        except UnicodeError:
            ok = False
        out.write('E %s %04X %s\n' % (codec, cp, b.hex().upper() if ok else '-'))
    seqs = [bytes([x]) for x in range(256)] + [bytes([x, y]) for x in range(256) for y in range(256)]
    if codec == 'euc_jp':
        seqs += [bytes([0x8F, y, z]) for y in range(0xA1, 0xFF) for z in range(0xA1, 0xFF)]
    for b in seqs:
        try:
            s = b.decode(codec)
            u = '%04X' % ord(s) if len(s) == 1 else '-'
        except UnicodeError:
            u = '-'
        out.write('D %s %s %s\n' % (codec, b.hex().upper(), u))
)";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Our bytes of one UTF-16 unit, "-" when the encoding cannot hold it.
std::string OurBytes(char16_t unit, CFStringEncoding encoding) {
    const UniChar chars[] = {unit};
    CFStringRef s = CFStringCreateWithCharacters(nullptr, chars, 1);
    UInt8 buffer[8];
    CFIndex used = 0;
    const CFIndex converted = CFStringGetBytes(s, CFRangeMake(0, 1), encoding, 0, false, buffer, 8, &used);
    CFRelease(s);
    return converted == 1 ? Hex(std::string(reinterpret_cast<char*>(buffer), size_t(used))) : "-";
}

// Our reading of a byte sequence: its one unit, "-" when it does not decode
// or gives more than one.
std::string OurUnit(const std::string& bytes, CFStringEncoding encoding) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                            CFIndex(bytes.size()), encoding, false);
    if (s == nullptr)
        return "-";
    std::string unit = "-";
    if (CFStringGetLength(s) == 1) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", unsigned(CFStringGetCharacterAtIndex(s, 0)));
        unit = text;
    }
    CFRelease(s);
    return unit;
}

// The whole input through the Text Encoding Converter, as a reader feeds it;
// empty when the converter stops at a fault.
std::string ThroughConverter(TextEncoding from, TextEncoding to, const std::string& input) {
    TECObjectRef c = nullptr;
    if (TECCreateConverter(&c, from, to) != noErr)
        return {};
    std::string result;
    size_t at = 0;
    bool fault = false;
    while (at < input.size() && !fault) {
        UInt8 out[4096];
        ByteCount read = 0, written = 0;
        const OSStatus err = TECConvertText(c, reinterpret_cast<const UInt8*>(input.data()) + at,
                                            input.size() - at, &read, out, sizeof out, &written);
        result.append(reinterpret_cast<char*>(out), written);
        at += read;
        fault = err != noErr && err != kTECOutputBufferFullStatus;
    }
    TECDisposeConverter(c);
    return fault ? std::string() : result;
}

std::string UTF8Of(char16_t unit) {
    std::string s;
    if (unit < 0x80) {
        s += char(unit);
    } else if (unit < 0x800) {
        s += char(0xC0 | (unit >> 6));
        s += char(0x80 | (unit & 0x3F));
    } else {
        s += char(0xE0 | (unit >> 12));
        s += char(0x80 | ((unit >> 6) & 0x3F));
        s += char(0x80 | (unit & 0x3F));
    }
    return s;
}

} // namespace

TEST(JapaneseEncodingsAsPythonHasThem, EveryCharacterAndEveryByteSequence) {
    const struct {
        const char* codec;
        CFStringEncoding encoding;
    } codecs[] = {{"shift_jis", kCFStringEncodingShiftJIS},
                  {"euc_jp", kCFStringEncodingEUC_JP},
                  {"cp932", kCFStringEncodingDOSJapanese}};
    std::vector<std::string> input;
    for (const auto& c : codecs)
        input.push_back(c.codec);
    const std::vector<std::string> lines = vltest::RunPythonLines(kScript, input);
    // 63488 characters and 65792 sequences per codec, 8836 more for EUC-JP.
    ASSERT_EQ(lines.size(), 3 * (63488u + 65792u) + 8836u) << "python3 did not answer";

    std::map<std::string, CFStringEncoding> encodingOf;
    for (const auto& c : codecs)
        encodingOf[c.codec] = c.encoding;
    // Python's reading of each sequence, to check the bytes we choose for a
    // character with two codes in Windows Japanese.
    std::map<std::string, std::map<std::string, std::string>> theirUnit;
    std::map<std::string, std::string> theirText, allChars; // round-trip characters, in order
    int faults = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, codec, key, value;
        in >> kind >> codec >> key >> value;
        if (kind == "D") {
            theirUnit[codec][key] = value;
            const std::string ours = OurUnit(Unhex(key), encodingOf[codec]);
            if (ours != value && ++faults <= 20)
                ADD_FAILURE() << codec << " reads " << key << " as " << ours << ", Python as " << value;
        }
    }
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, codec, key, value;
        in >> kind >> codec >> key >> value;
        if (kind != "E")
            continue;
        const char16_t unit = char16_t(std::stoi(key, nullptr, 16));
        const std::string ours = OurBytes(unit, encodingOf[codec]);
        // Windows Japanese writes a character with two codes with
        // Microsoft's choice, Python sometimes with the other: both read back
        // as the character.
        const bool same = ours == value ||
                          (codec == "cp932" && value != "-" && ours != "-" && theirUnit[codec][ours] == key);
        if (!same && ++faults <= 40)
            ADD_FAILURE() << codec << " writes U+" << key << " as " << ours << ", Python as " << value;
        if (value != "-" && unit != 0) {
            theirText[codec] += Unhex(value);
            allChars[codec] += UTF8Of(unit);
        }
    }
    EXPECT_EQ(faults, 0);

    // The converter that reads files and writes text agrees.
    for (const auto& c : codecs) {
        if (std::string(c.codec) == "cp932")
            continue; // its two-code characters are written as Microsoft writes them
        const TextEncoding utf8 = kCFStringEncodingUTF8;
        EXPECT_TRUE(ThroughConverter(utf8, c.encoding, allChars[c.codec]) == theirText[c.codec]) << c.codec;
        EXPECT_TRUE(ThroughConverter(c.encoding, utf8, theirText[c.codec]) == allChars[c.codec]) << c.codec;
    }
}

// Python's codecs refuse the invisible characters that these encodings lack;
// so do we, rather than leave them out.
TEST(JapaneseEncodingsAsPythonHasThem, InvisibleCharactersAreRefusedAsPythonRefusesThem) {
    const struct {
        const char* codec;
        CFStringEncoding encoding;
    } codecs[] = {{"mac_roman", kCFStringEncodingMacRoman}, {"cp1252", kCFStringEncodingWindowsLatin1},
                  {"shift_jis", kCFStringEncodingShiftJIS}, {"euc_jp", kCFStringEncodingEUC_JP},
                  {"cp932", kCFStringEncodingDOSJapanese},  {"iso2022_jp", kCFStringEncodingISO_2022_JP}};
    const char16_t invisible[] = {0x00AD, 0x034F, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF};
    std::vector<std::string> input;
    for (const auto& c : codecs)
        for (char16_t u : invisible) {
            char line[64];
            std::snprintf(line, sizeof line, "%s %04X", c.codec, unsigned(u));
            input.push_back(line);
        }
    const std::vector<std::string> lines =
        vltest::RunPythonLines("import sys\n"
                               "for line in sys.stdin:\n"
                               "    codec, cp = line.split()\n"
                               "    try:\n"
                               "        print(chr(int(cp, 16)).encode(codec).hex().upper())\n"
                               "    except UnicodeError:\n"
                               "        print('-')\n",
                               input);
    ASSERT_EQ(lines.size(), input.size()) << "python3 did not answer";
    size_t i = 0;
    for (const auto& c : codecs)
        for (char16_t u : invisible) {
            const std::string ours = OurBytes(u, c.encoding);
            // A stateful encoding's bytes also hold its escapes: only whether
            // it takes the character is compared there.
            if (c.encoding == kCFStringEncodingISO_2022_JP)
                EXPECT_EQ(ours == "-", lines[i] == "-") << c.codec << " U+" << std::hex << unsigned(u);
            else
                EXPECT_EQ(ours, lines[i]) << c.codec << " U+" << std::hex << unsigned(u);
            ++i;
        }
}
