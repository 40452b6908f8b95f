/*
 * Checks the loader against the shipped formats file and against small property lists written to a
 * test folder. The fixture wraps a fragment into a whole file, loads it into the global table and
 * unloads that table after each test. The cases cover macro expansion, flags, months and the
 * status codes of files that cannot be used.
 */
#include "protocols/listing/ListFormats.h"

#include "core/ItemReferencesTestFolder.h"

#include <gtest/gtest.h>

namespace {

class ListFormatsTest : public FileSpecFolderTest {
protected:
    ListFormatsTest() : FileSpecFolderTest("listformats") {}
    void TearDown() override {
        // The table is process-wide, so without this a test's formats would still be there for the
        // next one.
        UnloadListFormats();
        FileSpecFolderTest::TearDown();
    }
    OSStatus Load(const std::string& body) {
        Make("f.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body +
                            "</dict></plist>");
        return LoadListFormatsFromFile(Spec("f.plist"));
    }
    // Takes format numbers from 1, as the table does, and asks for no captures: a result of 0 or
    // more counts as a match.
    static bool Matches(SInt32 format, const char* text) {
        return RegexExec(ListFormats[format - 1].pattern, 0, text, SInt32(strlen(text)), nullptr, 0) >= 0;
    }
};

TEST_F(ListFormatsTest, ShippedTableCompilesWhole) {
    SInt32 component = 0;
    ASSERT_EQ(LoadListFormats(component), noErr);
    EXPECT_EQ(component, kListFormatsComponent);
    ASSERT_GE(ListFormatsCount, 16);
    // Every format compiles and names every one of its groups.
    for (SInt32 i = 1; i <= ListFormatsCount; ++i) {
        EXPECT_NE(ListFormats[i - 1].pattern, nullptr) << ListFormats[i - 1].name.Str();
        // A group without its letter, or a letter without its group, would shift the meaning of
        // the captures after it.
        EXPECT_EQ(RegexGroupCount(ListFormats[i - 1].pattern), ListFormats[i - 1].outputs.length)
            << ListFormats[i - 1].name.Str();
    }
    // Month names as the parser looks them up: letters a to z upper-cased.
    const struct {
        // The literal for December is split before its "C" because a hex escape takes in all hex
        // digits that follow, and C is one.
        const char* name;
        SInt32 month;
    } months[] = {{"JAN", 1},
                  {"SEPTEMBER", 9},
                  {"Jan", 0},
                  {"M\xC3\xA4R", 3},
                  {"OKT", 10},
                  {"JUIL", 7},
                  {"D\xC3\xA9"
                   "C",
                   12},
                  {"AGO", 8},
                  {"MAG", 5},
                  {"MEI", 5},
                  {"MAJ", 5},
                  {"\xD0\xBC\xD0\xB0\xD1\x8F", 5}};
    for (const auto& m : months)
        EXPECT_EQ(ListMonthNumber(String255(m.name)), m.month) << m.name;
    EXPECT_NE(SFTPSuffixPattern.pattern, nullptr);
}

TEST_F(ListFormatsTest, MacrosExpandOnceAndFlagsCountByPresence) {
    // Three elements: one with both macros and two flags, one with an unclosed parenthesis, and
    // one that is no dictionary.
    ASSERT_EQ(
        Load("<key>Months</key><dict><key>JAN</key><integer>1</integer><key>FEB</key><integer>2</integer>"
             "</dict><key>Patterns</key><array>"
             "<dict><key>Name</key><string>two</string><key>Pattern</key><string>^(MONTH) MONTH "
             "(x)OPTSFTP$</string>"
             "<key>Outputs</key><string>MN</string><key>VMS</key><false/><key>AmbiguousDates</key><string/>"
             "</dict><dict><key>Pattern</key><string>^(a)(</string></dict><string>not a dict</string>"
             "</array>"),
        noErr);
    ASSERT_EQ(ListFormatsCount, 3);
    const ListFormat& f = ListFormats[0];
    EXPECT_EQ(f.name, "two");
    // The key's value in the file is <false/>, yet the flag is set.
    EXPECT_TRUE(f.vms);
    EXPECT_TRUE(f.ambiguousDates);
    EXPECT_FALSE(f.noLeadingSpaces);
    EXPECT_FALSE(f.defaultsToFile);
    // The pattern has become "^(JAN|FEB) MONTH (x)" plus the optional suffix. The second MONTH
    // stays literal text, so "feb month x" matches without regard to case, while "JAN FEB x" below
    // does not.
    EXPECT_TRUE(Matches(1, "feb month x"));
    EXPECT_TRUE(Matches(1, "JAN MONTH x [SFTP[1,2,3,4,5]]"));
    EXPECT_FALSE(Matches(1, "JAN FEB x"));
    EXPECT_FALSE(Matches(1, "MAR month x"));
    EXPECT_EQ(ListFormats[1].pattern, nullptr); // does not compile, stays in the table
    EXPECT_EQ(ListFormats[2].pattern, nullptr);
    EXPECT_EQ(ListFormats[1].outputs.length, 0);
}

TEST_F(ListFormatsTest, EmptyMonthsLeaveNothingForTheMacro) {
    // Without months the macro is replaced by nothing, so the pattern becomes "^a()b$" and matches
    // "ab".
    ASSERT_EQ(
        Load("<key>Patterns</key><array><dict><key>Pattern</key><string>^a(MONTH)b$</string></dict></array>"),
        noErr);
    EXPECT_TRUE(Matches(1, "ab"));
    EXPECT_EQ(ListMonthNumber(String255("JAN")), 0);
}

TEST_F(ListFormatsTest, UnreadableOrEmptyTablesStopStartUp) {
    EXPECT_EQ(Load("<key>Patterns</key><array/>"), kListFormatsNoPatternsErr);
    // A string in place of the array is treated like an empty array, hence the same status.
    EXPECT_EQ(Load("<key>Patterns</key><string>no</string>"), kListFormatsNoPatternsErr);
    // Cut off inside a key, so the file exists but does not parse; it gives the same status as the
    // missing file below.
    Make("broken.plist", "<plist><dict><key>");
    EXPECT_EQ(LoadListFormatsFromFile(Spec("broken.plist")), kListFormatsNoFileErr);
    EXPECT_EQ(LoadListFormatsFromFile(Spec("missing.plist")), kListFormatsNoFileErr);
    // The suffix pattern is there whatever happened to the file.
    EXPECT_NE(SFTPSuffixPattern.pattern, nullptr);
}

} // namespace
