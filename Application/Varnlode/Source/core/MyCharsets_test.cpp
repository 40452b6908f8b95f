/*
 * Checks header parsing, name lookup, line-end usability and page detection against tables of
 * cases, and compares the real charset table with Python's codecs. A global environment first
 * writes a resource folder holding the real table plus some extra rows and points the program at
 * it. The fixture then loads the tables, compiles the patterns and diverts debug lines into
 * gLogLines, so that tests can check what was logged as well as what was returned. The order
 * matters: the environment must have run before a fixture loads its tables.
 */
#include "core/MyCharsets.h"

#include "core/ItemReferencesTestFolder.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Filled by CaptureLine while the fixture is active; tests clear it before the call whose output
// they check.
std::vector<std::string> gLogLines;

void CaptureLine(const void* bytes, SInt32 length) {
    // The length is passed because the bytes need not end in a zero; the closing CR is dropped so
    // that expectations can be plain text.
    std::string line(static_cast<const char*>(bytes), size_t(length));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    gLogLines.push_back(line);
}

std::string RunPython(const std::string& program, const std::string& arg) {
    // The shell gets both parts in single quotes, so neither the program nor the argument may
    // contain one; this is why the Python code uses double quotes throughout.
    const std::string command = "python3 -c '" + program + "' '" + arg + "'";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // Reads to the end before closing, so Python can write all its output and its exit status is
    // meaningful.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// The bundle of this test: the program's charset table with a few malformed
// rows added, so that bad rows can be shown without touching the real table.
class CharsetBundle : public ::testing::Environment {
public:
    void SetUp() override {
        // HOME and VARNLODE_SOURCE_DIR must both be set, since a path cannot be built from a null
        // pointer.
        const fs::path resources = fs::path(std::getenv("HOME")) / "CharsetResources";
        // Clears what an earlier run left behind.
        fs::remove_all(resources);
        fs::create_directories(resources);
        const fs::path real = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources";
        fs::copy_file(real / "Info.plist", resources / "Info.plist");
        // Both paths travel in the one argument, joined by "|". The added rows each break one
        // rule: 4294967296 is one more than 32 bits hold, X is no valid letter, ":T" has no number
        // and "TB" is two letters. The exception is "lowerb", which shows that a small b is
        // accepted.
        RunPython("import sys,plistlib\n"
                  "src,dst=sys.argv[1].split(\"|\")\n"
                  "d=plistlib.load(open(src,\"rb\"))\n"
                  "t=d[\"20004\"]\n"
                  "t.update({\"toobig\":\"4294967296:T\",\"badletter\":\"513:X\",\"nonumber\":\":T\","
                  "\"twoletters\":\"513:TB\",\"lowerb\":\"513:b\"})\n"
                  "plistlib.dump(d,open(dst,\"wb\"))\n",
                  (real / "ParseHTMLFile.plist").string() + "|" +
                      (resources / "ParseHTMLFile.plist").string());
        // Set before the first fixture runs, so that the tables are loaded from the prepared
        // folder.
        setenv("VARNLODE_RESOURCES", resources.c_str(), 1);
    }
};
// Registered while globals are initialised, before the tests start; GoogleTest takes ownership and
// deletes the object.
const auto* const kBundle = ::testing::AddGlobalTestEnvironment(new CharsetBundle);

class Charsets : public FileSpecFolderTest {
protected:
    Charsets() : FileSpecFolderTest("charsets") {}

    void SetUp() override {
        // A failed assertion in the base SetUp returns only from that function; the wrapper stops
        // this one as well.
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("ParseHTMLFile")), noErr);
        SInt32 module = 0;
        ASSERT_EQ(StartTextEncodingDetection(module), noErr);
        EXPECT_EQ(module, -37);
        gLogLines.clear();
        // Keeps the former output routine so that TearDown can put it back.
        previous_ = DebugLineOutput.exchange(CaptureLine);
    }
    void TearDown() override {
        // Restored first, so lines logged during the rest of the teardown are not captured.
        DebugLineOutput.store(previous_);
        StopTextEncodingDetection();
        DisposeStringTables();
        FileSpecFolderTest::TearDown();
    }

    // The file need not exist: naming a missing one tests the fallback to the header or the
    // default.
    std::string Detect(const std::string& contentType, const std::string& name) {
        String255 charset;
        DetectTextEncoding(String255(contentType), Spec(name), charset);
        return charset.Str();
    }

    DebugLineProc previous_ = nullptr;
};

} // namespace

// Needs no fixture, since parsing uses neither the string tables nor the patterns.
TEST(CharsetParameter, EveryParameterIsRead) {
    const struct {
        const char* value;
        const char* mediaType;
        const char* charset;
    } cases[] = {
        {"text/html; charset=UTF-8", "text/html", "UTF-8"},
        {"text/html;CHARSET=utf-8", "text/html", "utf-8"},
        {"text/html", "text/html", ""},
        {"text/plain; format=flowed; charset=utf-8", "text/plain", "utf-8"},
        {"text/html; charset=utf-8; q=1", "text/html", "utf-8"},
        {"text/html; charset=\"iso-8859-1\"", "text/html", "iso-8859-1"},
        {"text/html; name=\"a;charset=x\"; Charset = koi8-r ", "text/html", "koi8-r"},
        {"text/html; charset=\"a\\\"b\"", "text/html", "a\"b"},
        {"text/html; charset=first; charset=second", "text/html", "first"},
        {" text/html ;", "text/html", ""},
        {"text/html; charsetx=utf-8", "text/html", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that both outputs are overwritten, even when the value has
        // no charset or is empty.
        String255 mediaType("stale"), charset("stale");
        ParseCharsetParameter(String255(c.value), mediaType, charset);
        EXPECT_EQ(mediaType, c.mediaType) << c.value;
        EXPECT_EQ(charset, c.charset) << c.value;
    }
}

TEST_F(Charsets, NamesMapThroughTheTableOrTheirNumber) {
    // The first three spellings all normalise to "iso88591". "cfset" has no digits and "cfsetx12"
    // has a letter among them, so both are unknown. "" and "--" normalise to nothing, which is
    // unknown as well but logs no line.
    const struct {
        const char* name;
        CFStringEncoding encoding;
        bool isText;
        bool logged;
    } cases[] = {
        {"ISO-8859-1", 513, true, false},
        {"iso_8859-1", 513, true, false},
        {"ISO8859 1", 513, true, false},
        {"Shift_JIS", 2561, true, false},
        {"x-binary", 513, false, false},
        {"lowerb", 513, false, false},
        {"cfset1536", 1536, true, false},
        {"cfseb134217984", 134217984, false, false},
        {"cfset", kUnknownCharsetEncoding, true, true},
        {"cfsetx12", kUnknownCharsetEncoding, true, true},
        {"cfset99999999999", kUnknownCharsetEncoding, true, true},
        {"toobig", kUnknownCharsetEncoding, true, true},
        {"badletter", kUnknownCharsetEncoding, true, true},
        {"nonumber", kUnknownCharsetEncoding, true, true},
        {"twoletters", kUnknownCharsetEncoding, true, true},
        {"no-such-charset", kUnknownCharsetEncoding, true, true},
        {"", kUnknownCharsetEncoding, true, false},
        {"--", kUnknownCharsetEncoding, true, false},
    };
    for (const auto& c : cases) {
        gLogLines.clear();
        // Neither start value is a result the unknown cases expect, so an output left unwritten
        // would be noticed.
        CFStringEncoding encoding = 7;
        Boolean isText = false;
        CharsetToTextEncoding(String255(c.name), encoding, isText);
        EXPECT_EQ(encoding, c.encoding) << c.name;
        EXPECT_EQ(bool(isText), c.isText) << c.name;
        // Comparing the whole list proves that exactly one line was logged, with the name as given
        // and not normalised.
        if (c.logged)
            EXPECT_EQ(gLogLines, std::vector<std::string>{std::string("Unknown charset: ") + c.name});
        else
            EXPECT_TRUE(gLogLines.empty()) << c.name;
    }
}

TEST_F(Charsets, LineEndsAreUsableOnlyWhereCRAndLFStaySingleBytes) {
    const struct {
        const char* name;
        bool usable;
    } cases[] = {
        {"ISO-8859-1", true},       {"UTF-8", true},      {"Shift_JIS", true}, {"ISO-2022-JP", true},
        {"x-binary", true},         {"UTF-16", false},    {"UTF-16LE", false}, {"UCS-2", false},
        {"UTF-32BE", false},        {"cfset3074", false}, // EBCDIC: LF is 0x25
        {"no-such-charset", false},
    };
    for (const auto& c : cases) {
        CFStringEncoding encoding = 7;
        // Starts as the opposite of the expected answer, so a call that never sets it fails.
        Boolean isText = false, usable = !c.usable;
        CharsetToTextEncoding(String255(c.name), encoding, isText, usable);
        EXPECT_EQ(bool(usable), c.usable) << c.name;
        // The longer overload must agree with the shorter one on encoding and text flag, for
        // unknown names too.
        Boolean plainText = false;
        CFStringEncoding plain = 7;
        CharsetToTextEncoding(String255(c.name), plain, plainText);
        EXPECT_EQ(encoding, plain) << c.name;
        EXPECT_EQ(isText, plainText) << c.name;
    }
}

// A sample character is kept for a row only if Python's codec yields bytes for it, so each
// encoding is tested with the characters it can hold.
TEST_F(Charsets, EveryTableRowDecodesAsPythonDoes) {
    // Python lists, for every row of the real table, the sample text in the
    // row's encoding and in UTF-8; a row Python has no codec for says "-".
    // Characters the two sides map differently are left out: Python's Big5
    // has Cyrillic and kana where ICU's (the Windows form) has private-use
    // characters, both Big5 forms take the yen sign as the full-width one in
    // ICU, and ICU's EUC-KR and ISO-2022-KR lack the euro sign of KS X 1001:1998.
    const std::string out = RunPython(
        "import sys,plistlib\n"
        "codecs={0:\"mac_roman\",256:\"utf_16\",513:\"latin_1\",514:\"iso8859_2\",515:\"iso8859_3\","
        "516:\"iso8859_4\",517:\"iso8859_5\",518:\"iso8859_6\",519:\"iso8859_7\",520:\"iso8859_8\","
        "521:\"iso8859_9\",522:\"iso8859_10\",523:\"iso8859_11\",525:\"iso8859_13\",526:\"iso8859_14\","
        "527:\"iso8859_15\",1024:\"cp437\",1040:\"cp850\",1043:\"cp866\",1056:\"cp932\",1280:\"cp1252\","
        "1281:\"cp1250\",1282:\"cp1251\",1283:\"cp1253\",1284:\"cp1254\",1285:\"cp1255\",1286:\"cp1256\","
        "1287:\"cp1257\",1288:\"cp1258\",1536:\"ascii\",1585:\"gbk\",1586:\"gb18030\",2080:\"iso2022_jp\","
        "2112:\"iso2022_kr\",2336:\"euc_jp\",2352:\"gb2312\",2368:\"euc_kr\",2561:\"shift_jis\","
        "2562:\"koi8_r\",2563:\"big5\",2565:\"hz\",2566:\"big5hkscs\",2568:\"koi8_u\",134217984:\"utf_8\","
        "268435712:\"utf_16_be\",335544576:\"utf_16_le\",201326848:\"utf_32\",402653440:\"utf_32_be\","
        "469762304:\"utf_32_le\"}\n"
        "sample=\"Hello, world 0123 \\u00e9\\u00fc\\u00df\\u00c5\\u00f1\\u00e7\\u20ac\\u03a9\\u03b1\\u0416"
        "\\u044f\\u05e9\\u05d0\\u0639\\u0e21\\u0e01\\u65e5\\u672c\\u8a9e\\u304b\\u306a\\u30ab\\u30ca\\u4e2d"
        "\\u6587\\ud55c\\uad6d\\u00a5\\u0105\\u0142\\u011f\\u0131\"\n"
        "skip={2563:\"\\u0416\\u044f\\u304b\\u306a\\u30ab\\u30ca\\u00a5\",2566:\"\\u00a5\","
        "2368:\"\\u20ac\",2112:\"\\u20ac\"}\n"
        "t=plistlib.load(open(sys.argv[1],\"rb\"))[\"20004\"]\n"
        "for k,v in sorted(t.items()):\n"
        " c=codecs.get(int(v.split(\":\")[0]))\n"
        " if c is None:\n"
        "  print(k,\"-\",\"-\"); continue\n"
        " s=\"\".join(ch for ch in sample if len(ch.encode(c,\"ignore\"))>0 and ch not in "
        "skip.get(int(v.split(\":\")[0]),\"\"))\n"
        " b=s.encode(c)\n"
        " print(k,b.hex(),b.decode(c).encode(\"utf-8\").hex())\n",
        std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/ParseHTMLFile.plist");
    std::istringstream lines(out);
    std::string key, encoded, utf8;
    std::vector<std::string> lacking;
    int rows = 0;
    // Turns each pair of hex digits into one byte, so "e9" becomes the single byte 0xE9.
    auto unhex = [](const std::string& hex) {
        std::string s;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return s;
    };
    // Each line has three fields separated by blanks; a row without a codec prints "-" twice to
    // keep that count.
    while (lines >> key >> encoded >> utf8) {
        ++rows;
        if (encoded == "-") {
            lacking.push_back(key);
            continue;
        }
        CFStringEncoding encoding;
        Boolean isText;
        CharsetToTextEncoding(String255(key), encoding, isText);
        ASSERT_NE(encoding, kUnknownCharsetEncoding) << key;
        const std::string bytes = unhex(encoded);
        // The final true lets the bytes begin with a byte order mark, which Python writes for
        // utf_16 and utf_32.
        CFStringRef text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                                   CFIndex(bytes.size()), encoding, true);
        EXPECT_NE(text, nullptr) << key;
        // Skips only this row, so one failing encoding does not hide the others.
        if (text == nullptr)
            continue;
        Handle h = nullptr;
        ASSERT_EQ(CFStringToHandle(text, kCFStringEncodingUTF8, 0, h), noErr);
        // The handle's text has no closing zero, so its size is passed along.
        EXPECT_EQ(std::string(*h, size_t(MyGetHandleSize(h))), unhex(utf8)) << key;
        MyDisposeHandle(h);
        SafeCFRelease(text);
    }
    // Without this, output that broke off early could let the loop pass after checking little or
    // nothing.
    EXPECT_GT(rows, 100);
    // EUC-TW has no Python codec.
    EXPECT_EQ(lacking, std::vector<std::string>{"euctw"});
}

TEST_F(Charsets, PagesNameTheirCharsetInTheLastKnownPlace) {
    // As long as the part of a page that is searched, so whatever follows it lies just outside.
    const std::string filler(20480, ' ');
    // The cases cover each source, its rank and its limits. An XML declaration after a newline or
    // a UTF-8 mark is no longer at the very start and does not count. Where two meta elements name
    // different charsets, the earlier one wins whichever form it has. An unknown name such as
    // "no-such" leaves the header's charset in place.
    const struct {
        const char* contentType;
        std::string page;
        const char* charset;
    } cases[] = {
        {"text/html", "<html><body>plain</body></html>", "ISO-8859-1"},
        {"text/html; charset=utf-8", "<html>x</html>", "utf-8"},
        {"text/html; charset=utf-8",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"></head>",
         "Shift_JIS"},
        {"text/html; charset=utf-8",
         "<html><head><META HTTP-EQUIV='content-type' CONTENT='text/html; charset=no-such'></head>", "utf-8"},
        {"", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><html/>", "EUC-JP"},
        {"", "\n<?xml version=\"1.0\" encoding=\"EUC-JP\"?><html/>", "ISO-8859-1"},
        {"", "\xEF\xBB\xBF<?xml version='1.0' encoding='EUC-JP'?><html/>", "ISO-8859-1"},
        {"", "<html><head><meta charset=\"utf-8\"><title>t</title></head>", "utf-8"},
        {"", "<html><head><meta charset=windows-1252></head>", "windows-1252"},
        {"", "<meta name=\"viewport\" content=\"width=device-width\"><meta CharSet='koi8-r'/>", "koi8-r"},
        {"",
         "<meta charset=\"utf-8\"><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=Shift_JIS\">",
         "utf-8"},
        {"",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"><meta "
         "charset=\"utf-8\">",
         "Shift_JIS"},
        {"", "<meta http-equiv=\"Content-Type\" content=\"text/html; q=1; charset=euc-kr\">", "euc-kr"},
        {"text/html; charset=utf-8", filler + "<meta charset=\"Shift_JIS\">", "utf-8"},
        {"", filler + "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>", "ISO-8859-1"},
        // Bytes outside ASCII do not stop the patterns.
        {"", "<title>caf\xE9 \xFF\xFE</title><meta charset=\"gb2312\">", "gb2312"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "page" + std::to_string(i++);
        Make(name, c.page);
        EXPECT_EQ(Detect(c.contentType, name), c.charset) << name;
    }
    // No such file was made, so the header alone decides, and without one the default stands.
    EXPECT_EQ(Detect("text/html; charset=koi8-r", "missing"), "koi8-r");
    EXPECT_EQ(Detect("", "missing"), "ISO-8859-1");
}

TEST_F(Charsets, UTF16PagesAreReadThroughTheirMark) {
    // The characters are written in the machine's own byte order, and the mark at the front
    // records which order that is.
    std::u16string text = u"\uFEFF<html><meta charset=\"euc-jp\"></html>";
    Make("utf16", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    gLogLines.clear();
    // No header charset is given, so only the mark can lead to the conversion that makes the meta
    // element readable.
    EXPECT_EQ(Detect("", "utf16"), "euc-jp");
    EXPECT_EQ(gLogLines, std::vector<std::string>{"File looks like UTF-16"});

    // Raw bytes that happen to hold the letters HTML are read as they are.
    Make("raw", std::string("\xFF\xFE<html><meta charset=\"euc-jp\"></html>"));
    gLogLines.clear();
    EXPECT_EQ(Detect("", "raw"), "euc-jp");
    // The empty log proves that the UTF-16 branch was not taken; the charset alone would not show
    // it, since both pages give the same name.
    EXPECT_TRUE(gLogLines.empty());
}
