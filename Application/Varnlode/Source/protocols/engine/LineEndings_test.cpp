/*
 * Checks the line-ending converters by pushing text through them in pieces and comparing the
 * joined output with the expected whole. Stream carries one pending flag from piece to piece, as a
 * transfer would, while Reference works on the uncut text and needs no flag. Show makes CR and LF
 * visible in failure messages. The last test calls the converters directly for full, empty and
 * standalone buffers.
 */
#include "protocols/engine/LineEndings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Show(std::string s) {
    std::string out;
    for (char c : s)
        out += c == '\r' ? std::string("<CR>") : c == '\n' ? std::string("<LF>") : std::string(1, c);
    return out;
}

// Converts the pieces one after another in the given mode, as a stream.
std::string Stream(const std::vector<std::string>& pieces, SInt32 mode) {
    Boolean pending = false;
    std::string out;
    for (const std::string& piece : pieces) {
        std::vector<UInt8> buffer(piece.begin(), piece.end());
        // Going to CR LF can double a piece, as when it is all CRs; the extra byte keeps the
        // buffer non-empty for an empty piece.
        buffer.resize(piece.size() * 2 + 1);
        size_t n = ConvertForLineEndingMode(buffer.data(), piece.size(), buffer.size(), pending, mode);
        out.append(reinterpret_cast<char*>(buffer.data()), n);
    }
    return out;
}

// What any stream must become: every CR, LF and CR LF one line ending.
std::string Reference(const std::string& whole, SInt32 mode) {
    const std::string end = mode == kLineEndingCRLF ? "\r\n" : mode == kLineEndingLF ? "\n" : "\r";
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] == '\r') {
            out += end;
            if (i + 1 < whole.size() && whole[i + 1] == '\n')
                ++i;
        } else if (whole[i] == '\n') {
            out += end;
        } else {
            out += whole[i];
        }
    }
    return out;
}

} // namespace

TEST(LineEndings, ConvertsEachModeAcrossBufferBoundaries) {
    // In the case of CR, LF, LF as three pieces, the first LF is dropped as the CR's partner and
    // clears the flag, so the second counts as a new line ending: two pairs in all.
    struct Case {
        std::vector<std::string> pieces;
        SInt32 mode;
        std::string result;
    } cases[] = {
        {{"a\r\nb\nc"}, kLineEndingCR, "a\rb\rc"},         {{"a\r\nb\nc"}, kLineEndingLF, "a\nb\nc"},
        {{"a\nb\rc"}, kLineEndingCRLF, "a\r\nb\r\nc"},     {{"a\r\nb"}, kLineEndingCRLF, "a\r\nb"},
        {{"a\r", "\nb"}, kLineEndingCRLF, "a\r\nb"},       {{"a\r", "\nb"}, kLineEndingCR, "a\rb"},
        {{"a\r", "\nb"}, kLineEndingLF, "a\nb"},           {{"\r\r\r"}, kLineEndingCRLF, "\r\n\r\n\r\n"},
        {{"\r", "\n", "\n"}, kLineEndingCRLF, "\r\n\r\n"}, {{"", "x"}, kLineEndingCRLF, "x"},
        {{"\n\n"}, kLineEndingCRLF, "\r\n\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(Stream(c.pieces, c.mode)), Show(c.result)) << Show(c.pieces[0]) << " mode " << c.mode;
}

TEST(LineEndings, RandomStreamsCutAnywhereEqualTheWholeConversion) {
    // The fixed seed gives the same streams on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    const char alphabet[] = {'\r', '\n', 'a', 'b'};
    for (int round = 0; round < 2000; ++round) {
        std::string whole;
        for (int i = random() % 40; i > 0; --i)
            whole += alphabet[random() % 4];
        std::vector<std::string> pieces;
        for (size_t at = 0; at < whole.size();) {
            // Pieces of 1 to 6 bytes often split a CR LF pair; substr shortens the last one.
            size_t n = 1 + random() % 6;
            pieces.push_back(whole.substr(at, n));
            at += n;
        }
        for (SInt32 mode : {kLineEndingCR, kLineEndingLF, kLineEndingCRLF})
            ASSERT_EQ(Show(Stream(pieces, mode)), Show(Reference(whole, mode)))
                << Show(whole) << " mode " << mode;
    }
}

TEST(LineEndings, FullDestinationStillSwallowsThePairsLF) {
    const UInt8 source[] = {'a', '\r', '\n', 'b'};
    UInt8 out[2];
    Boolean pending = false;
    size_t consumed = 0, produced = 0;
    // The 'a' and the converted CR fill both bytes with two read; the LF is then consumed without
    // output, leaving 'b' unread.
    ConvertLineEndings(source, 4, pending, out, 2, '\n', consumed, produced);
    EXPECT_EQ(produced, 2u);
    EXPECT_EQ(consumed, 3u) << "the LF of the pair goes with its CR";
    EXPECT_FALSE(pending);

    // An empty buffer keeps the pending flag.
    UInt8 empty[1];
    pending = true;
    EXPECT_EQ(ConvertToCRLFInPlace(empty, 0, 1, pending), 0u);
    EXPECT_TRUE(pending);
    UInt8 alone[] = {'a', '\r', 0, 0};
    // A final CR is written as a full pair at once, so 2 bytes become 3.
    EXPECT_EQ(ConvertBufferToCRLF(alone, 2, 4), 3u);
}
