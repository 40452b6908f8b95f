#include "core/StringTables.h"

#include "core/MyMPServices.h"
#include "core/MyStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void WritePlist(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" << body
                        << "</plist>\n";
}

// The bundle's resources are a fixture of this test: set up before the main
// bundle is first asked for.
class FixtureBundle : public ::testing::Environment {
public:
    void SetUp() override {
        const fs::path resources = fs::path(std::getenv("HOME")) / "StringTablesResources";
        fs::remove_all(resources);
        WritePlist(resources / "Info.plist",
                   "<dict><key>CFBundleIdentifier</key><string>com.example.tables</string></dict>");
        WritePlist(resources / "en.lproj/Localizable.strings",
                   "<dict><key>An unexpected error occurred (error %d).</key>"
                   "<string>Unexpected error %d.</string></dict>");
        WritePlist(resources / "First.plist",
                   "<dict>"
                   "<key>128</key><array><string>one</string><string>two</string>"
                   "<string>three</string><integer>4</integer></array>"
                   "<key>925</key><dict><key>-43</key><string>File gone</string></dict>"
                   "<key>300</key><dict><key>k</key><string>keyed</string></dict>"
                   "</dict>");
        WritePlist(resources / "Second.plist",
                   "<dict>"
                   "<key>128</key><array><string>w</string><string>x</string><string>y</string>"
                   "<string>z</string><string>five</string></array>"
                   "<key>129</key><array><string>" +
                       std::string(300, 'a') +
                       "</string></array>"
                       "<key>300</key><array><string>numbered</string></array>"
                       "<key>925</key><dict><key>-50</key><string>Bad parameter</string></dict>"
                       "</dict>");
        WritePlist(resources / "AnArray.plist", "<array><string>x</string></array>");
        setenv("VARNLODE_RESOURCES", resources.c_str(), 1);
    }
};
const auto* const kFixture = ::testing::AddGlobalTestEnvironment(new FixtureBundle);

class StringTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("First")), noErr);
        ASSERT_EQ(LoadStringTable(String255("Second")), noErr);
    }
    void TearDown() override { DisposeStringTables(); }
};

} // namespace

TEST_F(StringTables, FirstTableHoldingTheIdDecides) {
    EXPECT_EQ(GetTable128String(1), "one");
    EXPECT_EQ(GetTable128String(3), "three");
    // The first table has "128" but no fourth string: the later one is not asked.
    EXPECT_EQ(GetTable128String(4), "");
    EXPECT_EQ(GetTable128String(5), "");
    EXPECT_EQ(GetTable128String(0), "");
    EXPECT_EQ(GetTableString(999, 1), "");
    EXPECT_EQ(CFStringGetLength(GetTableCFString(999, 1)), 0);

    // A table id held in another form is passed over: "300" is keyed in the
    // first table and numbered in the second.
    EXPECT_EQ(GetTableString(300, 1), "numbered");
    String255 text("old");
    GetKeyedTableString(300, String255("k"), text);
    EXPECT_EQ(text, "keyed");
    GetKeyedTableString(300, String255("absent"), text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(GetKeyedTableCFString(300, String255("absent")), nullptr);
}

TEST_F(StringTables, LongItemsAreCutToTheString) {
    EXPECT_EQ(GetTable129String(1), std::string(255, 'a'));
    String31 small;
    GetTable129String(small, 1);
    EXPECT_EQ(small, std::string(31, 'a'));
}

TEST_F(StringTables, ErrorTextsAndTheFallback) {
    String255 text;
    EXPECT_TRUE(GetErrorText(-43, text));
    EXPECT_EQ(text, "File gone");
    // The first table's 925 decides: its lack of -50 is final. The fallback
    // is a sentence in the bundle's words, never "Mac OS error".
    EXPECT_FALSE(GetErrorText(-50, text));
    EXPECT_EQ(text, "Unexpected error -50.");
    EXPECT_EQ(MacOSErrorString(-43), "File gone");
    // No table 7 at all: the localized format.
    EXPECT_FALSE(MacOSErrorText(7, -43, text));
    EXPECT_EQ(text, "Unexpected error -43.");
    // A system call's failure says the system's reason, the number after
    // it; a number beside that range is an unexpected error.
    EXPECT_FALSE(GetErrorText(ErrnoToOSStatus(ECONNREFUSED), text));
    EXPECT_EQ(text, std::string(std::strerror(ECONNREFUSED)) + " (error -999961).");
    // A reset connection has BSD's number 54, which on Linux is another
    // error's: the reason shown is the reset's.
    EXPECT_FALSE(GetErrorText(ErrnoToOSStatus(ECONNRESET), text));
    EXPECT_EQ(text, std::string(std::strerror(ECONNRESET)) + " (error -999954).");
    EXPECT_FALSE(GetErrorText(-999900, text));
    EXPECT_EQ(text, "Unexpected error -999900.");
    // A server's refusal without words of its own is still the server's.
    EXPECT_FALSE(GetErrorText(-599, text));
    EXPECT_EQ(text, "The server refused the request (reply 599).");
}

TEST_F(StringTables, AFailureQuotesTheServersReplyOnlyForTheRefusalItMade) {
    const struct {
        OSStatus code;
        const char* reply;
        const char* text;
    } cases[] = {
        {-550, "550 Failed to open file.\r\n",
         "The server refused the request (reply 550). The server said: “550 Failed to open file.”"},
        {-530, "  530 Login incorrect.",
         "The server refused the request (reply 530). The server said: “530 Login incorrect.”"},
        // A reply of another code (a later one of the session) is no reason.
        {-550, "226 Transfer complete.", "The server refused the request (reply 550)."},
        {-550, "5501 odd", "The server refused the request (reply 550)."},
        {-550, "550", "The server refused the request (reply 550)."},
        {-550, "", "The server refused the request (reply 550)."},
        // Only refusals quote: any other failure has its own words.
        {-43, "550 Failed to open file.", "File gone"},
        // Bytes that are no UTF-8 are shown as Latin 1, never dropped.
        {-550, "550 Datei f\xfcr",
         "The server refused the request (reply 550). The server said: “550 Datei für”"},
    };
    for (const auto& c : cases) {
        String2502 text;
        GetFailureText(c.code, String2502(c.reply), text);
        EXPECT_EQ(text.Str(), c.text) << c.code << " " << c.reply;
    }
    // The text fits the caller's string, cut at a character.
    String31 small;
    GetFailureText(-550, String255("550 Failed to open file."), small);
    EXPECT_LE(small.length, 31);
    EXPECT_EQ(std::string(small.View()),
              std::string("The server refused the request (reply 550). The server said")
                  .substr(0, size_t(small.length)));
}

TEST_F(StringTables, LoadingFailures) {
    EXPECT_EQ(LoadStringTable(String255("NoSuchTable")), coreFoundationUnknownErr);
    EXPECT_EQ(LoadStringTable(String255("AnArray")), coreFoundationUnknownErr);
    // Nothing changed by the failures.
    EXPECT_EQ(GetTable128String(1), "one");

    DisposeStringTables();
    EXPECT_EQ(GetTable128String(1), "");
    String255 text;
    EXPECT_FALSE(GetErrorText(-43, text));
    EXPECT_EQ(text, "Unexpected error -43.");
}
