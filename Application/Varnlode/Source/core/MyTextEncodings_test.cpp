/*
 * Checks the text conversions with fixed tables of input and expected bytes, and the line reader
 * with files whose lines Python's own decoders work out. Handles are built from byte strings,
 * converted, compared as bytes and disposed of in the same round. Debug-log lines go through a
 * hook into one global list, so a test can count the bytes skipped or the texts sent unconverted.
 * That list is shared by the tests, so it has to be cleared before the calls whose lines are
 * counted. File tests open a fork, put a reader on it, and close the reader before the fork.
 */
#include "core/MyTextEncodings.h"

#include "core/ItemReferencesTestFolder.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"

#include "TestSupport/HandleSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Filled by CaptureLine while a LogCapture lives. The destructor does not clear it; the next
// constructor or an explicit clear() does.
std::vector<std::string> gLogLines;

// Has the signature of a DebugLineProc, which carries no context argument, so the lines must go to
// a global. The bytes come with a length and are not taken to be zero-terminated.
void CaptureLine(const void* bytes, SInt32 length) {
    std::string line(static_cast<const char*>(bytes), size_t(length));
    // A single closing CR is dropped so that tests compare the message alone; a line without one
    // is kept whole.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    gLogLines.push_back(line);
}

// Sends debug-log lines to gLogLines for as long as the object lives, then puts the earlier output
// procedure back. Declare it before the calls to be watched. A second one inside its scope would
// empty the list the first had gathered.
class LogCapture {
public:
    LogCapture() {
        // Cleared before the hook goes in, so no line captured by this object can be lost.
        gLogLines.clear();
        previous_ = DebugLineOutput.exchange(CaptureLine);
    }
    ~LogCapture() { DebugLineOutput.store(previous_); }

private:
    DebugLineProc previous_;
};

std::string Utf8Of(CFStringRef cf) {
    Handle h = nullptr;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, so it compiles only in
    // functions returning void. After a failure the helper therefore carries on.
    EXPECT_EQ(CFStringToHandle(cf, kCFStringEncodingUTF8, 0, h), noErr);
    std::string s = vltest::BytesOf(h);
    MyDisposeHandle(h);
    return s;
}

// Runs a Python program with `arg` and returns its standard output.
std::string Python(const std::string& program, const std::string& arg) {
    // The single quotes let backslashes reach Python unchanged, so neither string may contain a
    // single quote; the programs below use double quotes throughout. The argument arrives as
    // sys.argv[1].
    std::string command = "python3 -c '" + program + "' '" + arg + "'";
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    // Appending by count keeps zero bytes, which the random text below can contain.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the program to end, so files it writes are complete when this function
    // returns. A script that raises an exception ends with a nonzero status and fails the test
    // here.
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

class TextFiles : public FileSpecFolderTest {
protected:
    TextFiles() : FileSpecFolderTest("textenc") {}

    // Every line the encoded-text reader gives for the file, and its end status.
    std::vector<std::string> ReadLines(const std::string& name, CFStringEncoding encoding,
                                       OSStatus* end = nullptr) {
        FSIORefNum fork = 0;
        EXPECT_EQ(OpenDataFork(Spec(name), fsRdPerm, fork), noErr);
        EncodedTextReader* reader = nullptr;
        EXPECT_EQ(OpenEncodedTextReader(fork, encoding, reader), noErr);
        std::vector<std::string> lines;
        // Must hold the longest line a test expects whole, since the reader cuts longer ones. The
        // generated lines have at most 299 characters of up to three UTF-8 bytes, which is 897
        // bytes.
        String2502 line;
        OSStatus err;
        // Stops at the first status other than noErr, be it the end of the file or a real error.
        // Callers that need to tell them apart pass `end` and compare it with eofErr.
        while ((err = ReadEncodedTextLine(*reader, line)) == noErr)
            lines.push_back(line.Str());
        if (end)
            *end = err;
        // The reader draws on the fork, so it goes first; closing it also sets the variable to
        // nil.
        CloseEncodedTextReader(reader);
        EXPECT_EQ(reader, nullptr);
        MyFSCloseFork(fork);
        return lines;
    }
};

// Splits at LF alone, for expected text in which Python has already turned the line ends into LF.
// A closing LF adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a", "",
// "b", and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Steps over the LF. Without a last LF, end is the text's size and start becomes one more,
        // which ends the loop.
        start = end + 1;
    }
    return lines;
}

} // namespace

TEST(TextEncodings, NetTextFallsBackToLatin1ForTheRestOfTheConnection) {
    // The lone 0xE9 opens a three-byte sequence in UTF-8 that never follows, so it is read as
    // Latin 1 and comes out as C3 A9. Text that does decode leaves the variable as it was, even
    // when that is kNoTextEncoding. The leading EF BB BF is a byte-order mark and is not part of
    // the result.
    const struct {
        std::string bytes;
        CFStringEncoding encoding;
        std::string utf8;
        bool switched;
        CFStringEncoding after;
    } cases[] = {
        {"caf\xC3\xA9", kNoTextEncoding, "caf\xC3\xA9", false, kNoTextEncoding},
        {"caf\xE9", kNoTextEncoding, "caf\xC3\xA9", true, kCFStringEncodingISOLatin1},
        {"\x82\xA0", kCFStringEncodingShiftJIS, "\xE3\x81\x82", false, kCFStringEncodingShiftJIS},
        {"\xEF\xBB\xBFhi", kCFStringEncodingUTF8, "hi", false, kCFStringEncodingUTF8},
        {"", kNoTextEncoding, "", false, kNoTextEncoding},
    };
    for (const auto& c : cases) {
        Handle in = vltest::HandleOf(c.bytes);
        CFStringEncoding encoding = c.encoding;
        // Starts as the opposite of the expected value, so the function has to write the flag in
        // both outcomes to pass.
        Boolean switched = !c.switched;
        Handle out = nullptr;
        ASSERT_EQ(ConvertNetTextToUTF8(in, encoding, switched, out), noErr) << c.bytes;
        EXPECT_EQ(vltest::BytesOf(out), c.utf8);
        EXPECT_EQ(bool(switched), c.switched) << c.bytes;
        EXPECT_EQ(encoding, c.after) << c.bytes;
        MyDisposeHandle(out);
        MyDisposeHandle(in);
    }
    // 0xFF occurs nowhere in valid UTF-8; as Latin 1 it is U+00FF, in UTF-8 C3 BF.
    Handle in = vltest::HandleOf("\xFF");
    Boolean switched = false;
    Handle out = nullptr;
    ASSERT_EQ(ConvertUndeclaredTextToUTF8(in, switched, out), noErr);
    EXPECT_TRUE(switched);
    EXPECT_EQ(vltest::BytesOf(out), "\xC3\xBF");
    MyDisposeHandle(out);
    MyDisposeHandle(in);
}

TEST(TextEncodings, TextTheNetEncodingLacksGoesOutAsUTF8) {
    LogCapture log;
    // The character E6 97 A5 has no place in Mac Roman, so its three bytes go out unchanged with
    // one log line, while Shift JIS holds it as 93 FA and logs nothing.
    const struct {
        std::string utf8;
        CFStringEncoding encoding;
        std::string bytes;
        size_t logLines;
    } cases[] = {
        {"caf\xC3\xA9", kCFStringEncodingMacRoman, "caf\x8E", 0},
        {"\xE6\x97\xA5", kCFStringEncodingMacRoman, "\xE6\x97\xA5", 1},
        {"\xE6\x97\xA5", kCFStringEncodingShiftJIS, "\x93\xFA", 0},
        {"", kCFStringEncodingMacRoman, "", 0},
        {"plain", kNoTextEncoding, "plain", 0},
    };
    for (const auto& c : cases) {
        // The expected count is per case, so lines from the round before must go.
        gLogLines.clear();
        Handle in = vltest::HandleOf(c.utf8);
        Handle out = nullptr;
        ASSERT_EQ(ConvertUTF8ToNetText(in, c.encoding, out), noErr);
        EXPECT_EQ(vltest::BytesOf(out), c.bytes) << c.utf8;
        EXPECT_EQ(gLogLines.size(), c.logLines) << c.utf8;
        MyDisposeHandle(out);
        MyDisposeHandle(in);
    }
    EXPECT_EQ(gLogLines, std::vector<std::string>{});
}

// Invisible characters a net encoding lacks are no reason to leave them out:
// "report<ZWSP>.txt" sent as "report.txt" would name another, perhaps
// existing, file. Such a name goes out in UTF-8 like any other text the
// encoding cannot hold; an encoding that has the character sends it.
TEST(TextEncodings, InvisibleCharactersAreNeverDroppedOnTheWayOut) {
    LogCapture log;
    // U+00AD, U+200B, U+200D, U+2060, U+FEFF, U+034F and U+180E, in this order.
    const char* const invisible[] = {"\xC2\xAD",     "\xE2\x80\x8B", "\xE2\x80\x8D", "\xE2\x81\xA0",
                                     "\xEF\xBB\xBF", "\xCD\x8F",     "\xE1\xA0\x8E"};
    const CFStringEncoding encodings[] = {kCFStringEncodingMacRoman,    kCFStringEncodingWindowsLatin1,
                                          kCFStringEncodingShiftJIS,    kCFStringEncodingEUC_JP,
                                          kCFStringEncodingDOSJapanese, kCFStringEncodingISO_2022_JP};
    // Six encodings by seven characters make 42 names. In 41 of them the bytes must stay as they
    // are, with one log line; the exception is the soft hyphen in Windows Latin 1.
    for (CFStringEncoding encoding : encodings) {
        for (const char* character : invisible) {
            // The character stands in the middle, so EF BB BF is here a character of the name and
            // not a byte-order mark at its start.
            const std::string name = std::string("report") + character + ".txt";
            // Windows Latin 1 holds the soft hyphen (0xAD) and sends it so.
            const bool held = encoding == kCFStringEncodingWindowsLatin1 && name == "report\xC2\xAD.txt";
            gLogLines.clear();
            Handle in = vltest::HandleOf(name);
            Handle out = nullptr;
            ASSERT_EQ(ConvertUTF8ToNetText(in, encoding, out), noErr);
            EXPECT_EQ(vltest::BytesOf(out), held ? "report\xAD.txt" : name) << encoding << " " << name;
            EXPECT_EQ(gLogLines.size(), held ? 0u : 1u) << encoding << " " << name;
            MyDisposeHandle(out);
            MyDisposeHandle(in);
        }
    }
}

TEST(TextEncodings, HandlesOfUTF16AndTheirMarks) {
    const UniChar chars[] = {'h', 0xE9, 0x65E5};
    // Three UTF-16 units in the machine's order, six bytes, and an odd seventh byte that the
    // conversions must ignore.
    Handle u = vltest::HandleOf(std::string(reinterpret_cast<const char*>(chars), sizeof chars) + "x");
    Handle utf8 = UnicodeHandleToUTF8Handle(u);
    EXPECT_EQ(vltest::BytesOf(utf8), "h\xC3\xA9\xE6\x97\xA5");
    String255 s;
    UnicodeHandleToString(u, s);
    EXPECT_EQ(s, "h\xC3\xA9\xE6\x97\xA5");
    Handle back = UTF8HandleToUnicodeHandle(utf8);
    // Exactly the six bytes again, which also shows that no byte-order mark was put in front.
    EXPECT_EQ(vltest::BytesOf(back), std::string(reinterpret_cast<const char*>(chars), sizeof chars));
    MyDisposeHandle(back);
    MyDisposeHandle(utf8);
    MyDisposeHandle(u);

    // Two bytes are too few even when they are a mark; a third makes it count. The literals are
    // split before "a" because a is a hex digit and would otherwise be read as part of the escape.
    // The UTF-8 mark is long enough, but its first word is 0xEFBB.
    const struct {
        std::string bytes;
        bool mark;
    } marks[] = {{"\xFE\xFF", false},
                 {"\xFE\xFF"
                  "a",
                  true},
                 {"\xFF\xFE"
                  "a",
                  true},
                 {"\xEF\xBB\xBF", false}};
    for (const auto& m : marks) {
        Handle h = vltest::HandleOf(m.bytes);
        EXPECT_EQ(bool(HasUTF16ByteOrderMark(h)), m.mark);
        MyDisposeHandle(h);
    }
}

TEST(TextEncodings, CodePointsAndControlCharacters) {
    // Values on the edges where the byte count changes. 0x1FFFFF lies above Unicode's last code
    // point, 0x10FFFF, yet is still written as four bytes; 0x200000 needs more than their 21 bits
    // and gives an empty string.
    const struct {
        UInt32 cp;
        std::string bytes;
    } cases[] = {{0x7F, "\x7F"},
                 {0x80, "\xC2\x80"},
                 {0xFFFF, "\xEF\xBF\xBF"},
                 {0x10000, "\xF0\x90\x80\x80"},
                 {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
                 {0x200000, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(UTF8FromCodePoint(c.cp).Str(), c.bytes) << c.cp;
    for (UInt32 c : {0u, 9u, 31u, 127u, 128u, 133u, 159u})
        EXPECT_TRUE(IsControlCharacter(c)) << c;
    // 32, 126 and 160 are the nearest neighbours outside the control ranges.
    for (UInt32 c : {32u, 126u, 160u, 0x3000u})
        EXPECT_FALSE(IsControlCharacter(c)) << c;
}

TEST_F(TextFiles, WholeFilesFallBackToLatin1AndRefuseWhatTheyCannotHold) {
    // 0xE9 followed by a space is not UTF-8, so the whole file is read again as Latin 1. CC 81, a
    // combining accent in UTF-8, then becomes two characters of its own, U+00CC and U+0081, and
    // comes out as C3 8C C2 81.
    Make("latin1", "caf\xE9 cre\xCC\x81me");
    Make("utf8", "cre\xCC\x81me");
    Make("empty", "");
    const struct {
        const char* name;
        CFStringEncoding encoding;
        std::string text;
        bool switched;
        CFStringEncoding after;
    } cases[] = {
        {"latin1", kNoTextEncoding, "caf\xC3\xA9 cre\xC3\x8C\xC2\x81me", true, kCFStringEncodingISOLatin1},
        // Decomposed text comes back composed.
        {"utf8", kNoTextEncoding, "cr\xC3\xA9me", false, kNoTextEncoding},
        {"empty", kCFStringEncodingShiftJIS, "", false, kCFStringEncodingShiftJIS},
    };
    for (const auto& c : cases) {
        CFStringEncoding encoding = c.encoding;
        Boolean switched = !c.switched;
        CFStringRef text = nullptr;
        ASSERT_EQ(CreateCFStringFromFile(Spec(c.name), encoding, switched, text), noErr) << c.name;
        EXPECT_EQ(Utf8Of(text), c.text) << c.name;
        EXPECT_EQ(bool(switched), c.switched) << c.name;
        EXPECT_EQ(encoding, c.after) << c.name;
        SafeCFRelease(text);
    }

    // A file larger than the ceiling is refused before anything is read.
    const std::string huge = Make("huge", "");
    // Extends the empty file to 268435457 bytes, one past the limit, without writing any data.
    ASSERT_EQ(truncate(huge.c_str(), kMaxTextFileSize + 1), 0);
    CFStringEncoding encoding = kNoTextEncoding;
    Boolean switched = false;
    // A non-nil start value shows that the failing call sets the result to nil itself. It points
    // to nothing and must not be released.
    CFStringRef text = reinterpret_cast<CFStringRef>(1);
    EXPECT_EQ(CreateCFStringFromFile(Spec("huge"), encoding, switched, text), memFullErr);
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(CreateCFStringFromFile(Spec("missing"), encoding, switched, text), noErr);
    EXPECT_EQ(text, nullptr);

    // A pipe has no size to trust: what is read counts.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "piped", 5), 5);
    // With the write end still open the read would wait for more bytes and never see the end.
    close(fds[1]);
    ASSERT_EQ(CreateCFStringFromDescriptor(fds[0], encoding, switched, text), noErr);
    EXPECT_EQ(Utf8Of(text), "piped");
    SafeCFRelease(text);
    close(fds[0]);
}

TEST_F(TextFiles, ReaderGivesPythonsLinesAcrossBufferBoundaries) {
    // CJK lines of many lengths, with 0 to 3 ASCII bytes in front so that
    // characters straddle the 4096- and 8192-byte refills in every phase.
    const char* kMake =
        "import sys,random,re\n"
        "chars=\"\\u65e5\\u672c\\u8a9e\\u6f22\\u5b57\\u3042\\u30a2\\u4e2d\\u6587\\uff21 a\"\n"
        "ends=[\"\\n\",\"\\r\\n\",\"\\r\"]\n"
        "for enc in [\"shift_jis\",\"euc_jp\",\"gb18030\",\"utf-8\"]:\n"
        " for pad in range(4):\n"
        "  rng=random.Random(pad*7+len(enc))\n"
        "  lines=[\"x\"*pad]+[\"\".join(rng.choice(chars) for _ in range(rng.randrange(0,300))) for _ in "
        "range(120)]\n"
        "  text=\"\".join(l+ends[i%3] for i,l in enumerate(lines))\n"
        "  path=sys.argv[1]+\"/\"+enc+str(pad)\n"
        "  open(path,\"wb\").write(text.encode(enc))\n"
        "  back=open(path,\"rb\").read().decode(enc)\n"
        "  out=\"\".join(l+\"\\n\" for l in re.split(\"\\r\\n|\\r|\\n\",back)[:-1])\n"
        "  open(path+\".lines\",\"wb\").write(out.encode())\n";
    // Writes 16 files, four encodings by four paddings, each with a ".lines" file of the expected
    // lines. Line ends rotate through LF, CRLF and CR. The expected lines are split from the
    // decoded text, not taken from the generated list, because an empty line ended by LF after one
    // ended by CR reads as a single CRLF.
    Python(kMake, dir_);
    const struct {
        const char* python;
        CFStringEncoding encoding;
    } encodings[] = {
        {"shift_jis", kCFStringEncodingShiftJIS},
        {"euc_jp", kCFStringEncodingEUC_JP},
        {"gb18030", kCFStringEncodingGB_18030_2000},
        {"utf-8", kCFStringEncodingUTF8},
    };
    for (const auto& e : encodings) {
        for (int pad = 0; pad < 4; ++pad) {
            const std::string name = std::string(e.python) + std::to_string(pad);
            // More than 16384 bytes, so the reader's 8192-byte input buffer must be filled at
            // least three times.
            ASSERT_GT(vltest::ReadWholeFile(dir_ + "/" + name).size(), 8192u * 2) << name;
            const std::string expected = vltest::ReadWholeFile(dir_ + "/" + name + ".lines");
            OSStatus end = noErr;
            LogCapture log;
            EXPECT_EQ(ReadLines(name, e.encoding, &end), SplitLines(expected)) << name;
            EXPECT_EQ(end, eofErr);
            // The files are valid in their encodings, so a log line would mean that a character
            // was broken at a refill.
            EXPECT_EQ(gLogLines, std::vector<std::string>{}) << name;
        }
    }
}

TEST_F(TextFiles, UndecodableBytesAreSkippedOneAtATime) {
    // Random bytes as UTF-8: every byte Python's decoder drops is skipped with
    // one line, every byte it keeps is kept.
    std::mt19937 rng(20261214);
    // The generator's seed is fixed and its sequence is laid down by the C++ standard, so the
    // bytes are the same on each run. With an LF at every hundredth position a line has at most 99
    // bytes.
    std::string bytes(50000, '\0');
    for (char& c : bytes)
        c = char(rng() & 0xFF);
    // No lines long enough to be cut.
    for (size_t i = 0; i < bytes.size(); i += 100)
        bytes[i] = '\n';
    const std::string path = Make("random", bytes);
    // "ignore" drops what does not decode, and the split uses the same three line ends as the
    // reader. An empty last piece is removed because the reader gives no line after a final line
    // end. Writing to sys.stdout.buffer keeps the output UTF-8 whatever the locale.
    const std::string kept = Python("import sys,re\n"
                                    "b=open(sys.argv[1],\"rb\").read().decode(\"utf-8\",\"ignore\")\n"
                                    "lines=re.split(\"\\r\\n|\\r|\\n\",b)\n"
                                    "lines=lines[:-1] if lines[-1]==\"\" else lines\n"
                                    "sys.stdout.buffer.write(\"\".join(l+\"\\n\" for l in lines).encode())\n",
                                    path);
    LogCapture log;
    OSStatus end = noErr;
    const std::vector<std::string> lines = ReadLines("random", kCFStringEncodingUTF8, &end);
    EXPECT_EQ(end, eofErr);
    EXPECT_EQ(lines, SplitLines(kept));
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(gLogLines.empty());
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    for (const std::string& l : gLogLines)
        EXPECT_EQ(l.rfind("Encoding Error -87", 0), 0u) << l;

    // A character cut off by the end of the file is skipped too.
    Make("cut", "ok\n\xE6\x97");
    // Drops the random file's lines. The two bytes left of a three-byte character are then skipped
    // with one line each, hence the count of 2, and no empty line follows "ok".
    gLogLines.clear();
    EXPECT_EQ(ReadLines("cut", kCFStringEncodingUTF8), std::vector<std::string>{"ok"});
    EXPECT_EQ(gLogLines.size(), 2u);
}

TEST_F(TextFiles, LongLinesBreakAtABlankNearTheCapacity) {
    // The capacity is 255, so the last 99 bytes that fit are 156 to 254. The blank at 240 is among
    // them: the line is cut before it, and the blank begins the second piece of 60 bytes.
    std::string withBlank(300, 'a');
    withBlank[240] = ' ';
    // The blank at 150 lies before that range and is passed over, so the cut falls at 255 and
    // leaves 45 bytes.
    std::string noBlank(300, 'b');
    noBlank[150] = ' ';
    // One byte and 84 characters of three make 253; the next character would end at 256, so the
    // cut comes before it and leaves 48 bytes.
    std::string wide = "w";
    for (int i = 0; i < 100; ++i)
        wide += "\xE6\x97\xA5"; // three-byte characters, one cut by the capacity
    Make("long", withBlank + "\n" + noBlank + "\n" + wide + "\n");
    FSIORefNum fork = 0;
    ASSERT_EQ(OpenDataFork(Spec("long"), fsRdPerm, fork), noErr);
    EncodedTextReader* reader = nullptr;
    ASSERT_EQ(OpenEncodedTextReader(fork, kNoTextEncoding, reader), noErr);
    std::vector<std::string> lines;
    // Its capacity sets where the lines are cut; a larger string would change the expected pieces.
    String255 line;
    while (ReadEncodedTextLine(*reader, line) == noErr)
        lines.push_back(line.Str());
    CloseEncodedTextReader(reader);
    MyFSCloseFork(fork);
    const std::vector<std::string> expected = {
        withBlank.substr(0, 240), withBlank.substr(240), noBlank.substr(0, 255),
        noBlank.substr(255),      wide.substr(0, 253),   wide.substr(253),
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(TextFiles, ReaderWithoutAConverterIsNotMade) {
    Make("f", "x");
    FSIORefNum fork = 0;
    ASSERT_EQ(OpenDataFork(Spec("f"), fsRdPerm, fork), noErr);
    // Not nil at the start, so the check below proves that the failed open cleared it.
    EncodedTextReader* reader = reinterpret_cast<EncodedTextReader*>(1);
    EXPECT_EQ(OpenEncodedTextReader(fork, kCFStringEncodingNonLossyASCII, reader), kTECNoConversionPathErr);
    EXPECT_EQ(reader, nullptr);
    // No reader was made, so the fork is all that is left to close.
    MyFSCloseFork(fork);
}
