#include "protocols/listing/ListingTestSupport.h"

#include "model/Preferences.h"
#include "protocols/http/MyXMLParsers.h"
#include "protocols/http/S3ListingLine.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using listingtest::ListingTest;
using listingtest::ParseResult;
using listingtest::UTC;

struct TestFormat {
    const char* pattern;
    const char* outputs;
    const char* flags = ""; // plist keys to add, e.g. "<key>VMS</key><false/>"
};

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

class ListingParserTest : public ListingTest {
protected:
    void TearDown() override {
        SetPrefString(String255("DEFAULT"), String255("FTPServerTimeZone"), String255(""));
        ListingTest::TearDown();
    }

    // Replaces the table by these formats (and the months given).
    OSStatus UseFormats(const std::vector<TestFormat>& formats,
                        const std::string& months = "<key>JAN</key><integer>1</integer>"
                                                    "<key>DEC</key><integer>12</integer>") {
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                            "<key>Months</key><dict>" +
                            months + "</dict><key>Patterns</key><array>";
        for (const TestFormat& f : formats)
            plist += std::string("<dict><key>Pattern</key><string>") + Escape(f.pattern) +
                     "</string><key>Outputs</key><string>" + f.outputs + "</string>" + f.flags + "</dict>";
        plist += "</array></dict></plist>";
        Make("formats.plist", plist);
        return LoadListFormatsFromFile(Spec("formats.plist"));
    }

    void SetZone(const char* name) {
        SetPrefString(String255("DEFAULT"), String255("FTPServerTimeZone"), String255(name));
    }
};

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

std::string UnixLine(const std::string& date, const std::string& name, const char* mode = "-rw-r--r--") {
    return std::string(mode) + "    1 u        g               1 " + date + " " + name;
}

// --- Dates ---------------------------------------------------------------------

TEST_F(ListingParserTest, DateLettersComposeCalendarDates) {
    // One generic layout: a date field and a name; the outputs say how the
    // date field's groups are read.
    struct Case {
        const char* pattern;
        const char* outputs;
        const char* field;
        CFAbsoluteTime expected;
    } cases[] = {
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "09-03-04", UTC(2009, 3, 4)},
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "70-03-04", UTC(1970, 3, 4)},
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "2009-03-04", UTC(2009, 3, 4)},
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "yMDN", "09-03-04", UTC(9, 3, 4)},
        {"^(\\d+)-(\\d+) (\\d+):(\\d+)([AP]M) (.+)$", "MDhmaN", "03-04 12:10AM", UTC(2026, 3, 4, 0, 10)},
        {"^(\\d+)-(\\d+) (\\d+):(\\d+)([AP]M) (.+)$", "MDhmaN", "03-04 12:10PM", UTC(2026, 3, 4, 12, 10)},
        {"^(\\d+)-(\\d+) (\\d+):(\\d+)([ap]m) (.+)$", "MDhmaN", "03-04 1:10pm", UTC(2026, 3, 4, 13, 10)},
        // AM/PM before the hour: the marker sees hour 0, the hour is then set as written.
        {"^(\\d+)-(\\d+) ([AP]M)(\\d+):(\\d+) (.+)$", "MDahmN", "03-04 PM1:10", UTC(2026, 3, 4, 1, 10)},
        {"^(\\S+) (\\d+) (\\d+):(\\d+):(\\d+) (.+)$", "MDhmsN", "jan 2 03:04:05", UTC(2026, 1, 2, 3, 4, 5)},
        {"^(\\S+) (\\d+) (.+)$", "MDN", "Foo 2", kFileInfoNoDate}, // not a month
        // A date the calendar does not have gives no date, never a shifted one.
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "2026-04-31", kFileInfoNoDate},
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "2026-04-32", kFileInfoNoDate},
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "2026-02-29", kFileInfoNoDate},
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "2024-02-29", UTC(2024, 2, 29)},
        {"^(\\d+)-(\\d+)-(\\d+) (.+)$", "YMDN", "2026-256-01", kFileInfoNoDate}, // not month 0 of 8 bits
        {"^(\\S+) (\\d+) (\\d+):(\\d+) (.+)$", "MDhmN", "Jan 2 24:00", kFileInfoNoDate},
        {"^(\\S+) (\\d+) (\\d+):(\\d+) (.+)$", "MDhmN", "Jan 2 23:60", kFileInfoNoDate},
        {"^(\\S+) (\\d+) (\\d+):(\\d+) (.+)$", "MDhmN", "Jan 2 280:00", kFileInfoNoDate},
        {"^(\\S+) (\\d+) (\\S+) (.+)$", "MDyN", "Jan 2 25:00", kFileInfoNoDate},
        {"^(\\d+)-(\\d+) (\\d+):(\\d+)([AP]M) (.+)$", "MDhmaN", "03-04 13:10PM", kFileInfoNoDate},
        // Without a year: neither this year nor the last has a 29 February.
        {"^(\\S+) (\\d+) (\\d+):(\\d+) (.+)$", "MDhmN", "Feb 29 10:00", kFileInfoNoDate},
        {"^(\\S+) (.+)$", "tN", "1781431200", UTC(2026, 6, 14, 10)},
        {"^(\\S+) (.+)$", "TN", "6A2E7BA0", UTC(2026, 6, 14, 10)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(UseFormats({{c.pattern, c.outputs, "<key>DefaultsToFile</key><false/>"}}), noErr);
        ParseResult r = Parse(std::string(c.field) + " x\n");
        ASSERT_EQ(r.entries.size(), 1u) << c.field;
        EXPECT_EQ(r.entries[0].date, c.expected)
            << c.outputs << " " << c.field << " gave " << listingtest::DateText(r.entries[0].date);
    }
}

TEST_F(ListingParserTest, AYearLeftOutIsTheLatestNotMoreThanADayAhead) {
    struct Case {
        CFAbsoluteTime now;
        const char* date;
        CFAbsoluteTime expected;
    } cases[] = {
        {UTC(2027, 1, 2, 9), "Dec 30 10:00", UTC(2026, 12, 30, 10)},
        {UTC(2027, 1, 2, 9), "Jan  3 08:00", UTC(2027, 1, 3, 8)},  // within a day ahead
        {UTC(2027, 1, 2, 9), "Jan  3 10:00", UTC(2026, 1, 3, 10)}, // more than a day ahead
        {UTC(2028, 3, 1, 9), "Feb 29 10:00", UTC(2028, 2, 29, 10)},
        {UTC(2029, 1, 10, 9), "Feb 29 10:00", UTC(2028, 2, 29, 10)}, // this year has none
    };
    for (const Case& c : cases) {
        listingtest::gNow = c.now;
        ParseResult r = Parse(UnixLine(c.date, "f") + "\n");
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].date, c.expected) << c.date;
    }
}

TEST_F(ListingParserTest, ALineWithAYearGivesADayWithoutATimeOfDay) {
    auto dos = [](const char* date, const char* name) {
        return std::string(date) + "  10:11AM  123 " + name;
    };
    const struct {
        std::string line;
        bool dayOnly;
    } cases[] = {
        {UnixLine("Dec 18  2019", "yearly"), true},
        {UnixLine("Dec 18 10:11", "timely"), false},
        {dos("12-18-2019", "dosly"), false},
    };
    for (const auto& c : cases) {
        ParseResult r = Parse(c.line + "\n");
        ASSERT_EQ(r.entries.size(), 1u) << c.line;
        EXPECT_EQ((r.entries[0].flags & kFileInfoDayOnlyFlag) != 0, c.dayOnly) << c.line;
    }
}

TEST_F(ListingParserTest, ServerZoneReadsDatesAndTheYearAcrossSummerTime) {
    struct Case {
        const char* zone;
        CFAbsoluteTime now;
        const char* date;
        CFAbsoluteTime expected;
    } cases[] = {
        {"Europe/Berlin", UTC(2026, 6, 15), "Mar 29 01:30", UTC(2026, 3, 29, 0, 30)}, // before the change
        {"Europe/Berlin", UTC(2026, 6, 15), "Mar 29 03:30", UTC(2026, 3, 29, 1, 30)}, // after it
        {"CEST", UTC(2026, 6, 15), "Jun 14 12:00", UTC(2026, 6, 14, 10)},             // an abbreviation
        {"Nowhere/Atlantis", UTC(2026, 6, 15), "Jun 14 12:00", UTC(2026, 6, 14, 12)}, // the machine's zone
        // 01:00 on 1 January at UTC+2 is still the old year in GMT; the
        // server's year is already the new one.
        {"Etc/GMT-2", UTC(2026, 12, 31, 23), "Jan  1 00:30", UTC(2026, 12, 31, 22, 30)},
    };
    for (const Case& c : cases) {
        SetZone(c.zone);
        listingtest::gNow = c.now;
        ParseResult r = Parse(UnixLine(c.date, "f") + "\n");
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].date, c.expected)
            << c.zone << " " << c.date << " gave " << listingtest::DateText(r.entries[0].date);
    }
}

TEST_F(ListingParserTest, AmbiguousDatesFollowTheFirstValueAboveTwelveAndAreRemembered) {
    auto dos = [](const char* date, const char* name) {
        return std::string(date) + "  11:00PM                 1 " + name;
    };
    // Month first until 25/12 shows the day comes first; the host is remembered.
    ParseResult r = Parse(Lines({dos("01-02-2026", "a"), dos("03-04-2026", "b"), dos("25-12-2025", "c")}));
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].date, UTC(2026, 2, 1, 23));
    EXPECT_EQ(r.entries[1].date, UTC(2026, 4, 3, 23));
    EXPECT_EQ(r.entries[2].date, UTC(2025, 12, 25, 23));
    MyCFMutableDictionary* settings = GetHostSettings(String255("example.com"));
    SInt64 reverse = 0;
    settings->GetSInt64(kHostSettingsReverseDatesKey, reverse);
    settings->Destroy();
    EXPECT_EQ(reverse, 1);
    // The next listing of that host is read day first from its first line.
    r = Parse(Lines({dos("01-02-2026", "a")}));
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].date, UTC(2026, 2, 1, 23));
    // Both orders proven: no entry keeps a date.
    r = Parse(Lines({dos("13-01-2026", "a"), dos("01-13-2026", "b")}), kProtocolFTP, "/pub", false,
              kLinkKindByName, "^$", "/", "other.example.com");
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].date, kFileInfoNoDate);
    EXPECT_EQ(r.entries[1].date, kFileInfoNoDate);
}

TEST_F(ListingParserTest, SwappedDatesStayOnTheirDayInTheServersZone) {
    // At UTC-5 a late-evening date is already the next day in GMT; the
    // exchange is made in the zone the date was read in.
    SetZone("Etc/GMT+5");
    auto dos = [](const char* date, const char* name) {
        return std::string(date) + "  11:00PM                 1 " + name;
    };
    ParseResult r = Parse(Lines({dos("04-03-2026", "a"), dos("12-12-2025", "b"), dos("13-01-2026", "c")}));
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].date, UTC(2026, 3, 5, 4)) << listingtest::DateText(r.entries[0].date);
    EXPECT_EQ(r.entries[1].date, UTC(2025, 12, 13, 4)) << listingtest::DateText(r.entries[1].date);
    EXPECT_EQ(r.entries[2].date, UTC(2026, 1, 14, 4));
}

// --- Lines, formats and names ----------------------------------------------------

TEST_F(ListingParserTest, FormatsGiveWayInTableOrder) {
    // A flag key counts by its presence, whatever its value; the first
    // format that lists anything is kept.
    ASSERT_EQ(UseFormats({{"^A (.+)$", "N", "<key>DefaultsToFile</key><false/>"},
                          {"^(?:A|B) (.+)$", "N", "<key>DefaultsToFile</key><true/>"}}),
              noErr);
    ParseResult r = Parse(Lines({"A one", "B two"}));
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, "one");
    // A format whose lines give no kind lists nothing and gives way.
    ASSERT_EQ(UseFormats({{"^A (.+)$", "N"}, {"^(?:A|B) (.+)$", "N", "<key>DefaultsToFile</key><true/>"}}),
              noErr);
    EXPECT_EQ(Parse(Lines({"A one", "B two"})).entries.size(), 2u);
    // Twenty lines without an entry abandon a format even when entries follow.
    std::vector<std::string> lines(20, "junk");
    lines.push_back("A late");
    ASSERT_EQ(UseFormats({{"^A (.+)$", "N", "<key>DefaultsToFile</key><false/>"},
                          {"^(junk)$", "N", "<key>DefaultsToFile</key><true/>"}}),
              noErr);
    r = Parse(Lines(lines));
    EXPECT_EQ(r.entries.size(), 20u);
    EXPECT_EQ(r.entries[0].name, "junk");
    // A blank-led name in a NoLeadingSpaces format discards that format's entries.
    ASSERT_EQ(
        UseFormats({{"^B (.+)$", "N", "<key>DefaultsToFile</key><true/><key>NoLeadingSpaces</key><true/>"},
                    {"^B (.+)$", "N", "<key>DefaultsToFile</key><true/>"}}),
        noErr);
    r = Parse(Lines({"B first", "B  second"}));
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[1].name, " second");
}

TEST_F(ListingParserTest, NumericModesAndTheirKinds) {
    ASSERT_EQ(UseFormats({{"^(\\d{6,7}) (\\S+) (.+)$", "nTN"}}), noErr);
    ParseResult r = Parse(Lines({"040755 6A2E7BA0 folder", "0100644 6A2E7BA0 file",
                                 "120777 6A2E7BA0 link -> file.txt", "060644 6A2E7BA0 device"}));
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0], "/pub/folder\td\t-\t2026-06-14 10:00:00\t-\t-\t-\t755");
    EXPECT_EQ(r.rows[1], "/pub/file\tf\t-\t2026-06-14 10:00:00\t-\t-\t-\t644");
    EXPECT_EQ(r.rows[2], "/pub/link\tf\t-\t2026-06-14 10:00:00\tlink\t-\t-\t777");
}

TEST_F(ListingParserTest, ColumnBlanksBeforeNamesComeBackWhenANameShowsWithout) {
    ASSERT_EQ(UseFormats({{"^(\\S+) (.+)$", "SN", "<key>DefaultsToFile</key><true/>"}}), noErr);
    ParseResult r = Parse(Lines({"1  a", "2  b"}));
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].name, "a");
    EXPECT_EQ(r.entries[1].path, "/pub/b");
    r = Parse(Lines({"1  a", "2  b", "3 c"}));
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].name, " a");
    EXPECT_EQ(r.entries[0].path, "/pub/%20a");
    EXPECT_EQ(r.entries[2].name, "c");
}

TEST_F(ListingParserTest, LinksFollowTheLinkMode) {
    const std::string listing = Lines({UnixLine("Jun 10 09:15", "doc -> x/report.pdf", "lrwxrwxrwx"),
                                       UnixLine("Jun 10 09:15", "dir -> /srv/data", "lrwxrwxrwx"),
                                       // Where it leads is not told: no folder to open.
                                       UnixLine("Jun 10 09:15", "unknown", "lrwxrwxrwx"),
                                       UnixLine("Jun 10 09:15", "plain.txt")});
    struct Case {
        ListingLinkMode mode;
        std::vector<std::string> kinds; // name:kind
    } cases[] = {
        {kLinkKindByName, {"doc:f", "dir:d", "unknown:f", "plain.txt:f"}},
        {kSkipLinks, {"plain.txt:f"}},
        {kLinksAsFiles, {"doc:f", "dir:f", "unknown:f", "plain.txt:f"}},
    };
    for (const Case& c : cases) {
        ParseResult r = Parse(listing, kProtocolFTP, "/pub", false, c.mode);
        std::vector<std::string> kinds;
        for (const FileInfo& e : r.entries)
            kinds.push_back(e.name.Str() + (e.action == kActionDN ? ":f" : ":d"));
        EXPECT_EQ(kinds, c.kinds) << c.mode;
    }
}

TEST_F(ListingParserTest, SectionHeadersOnlyInRecursiveListings) {
    const std::string listing =
        Lines({UnixLine("Jun 10 09:15", "a"), "", "sub:", UnixLine("Jun 10 09:15", "b")});
    ParseResult flat = Parse(listing, kProtocolFTP, "/pub", false);
    ASSERT_EQ(flat.entries.size(), 2u);
    EXPECT_EQ(flat.entries[1].path, "/pub/b");
    EXPECT_FALSE(flat.wasRecursive);
    // The flag in the folder path makes the listing recursive.
    ParseResult deep = Parse(listing, kProtocolFTP, "/pub/-R", false);
    ASSERT_EQ(deep.entries.size(), 2u);
    EXPECT_EQ(deep.entries[1].path, "/pub/sub/b");
    EXPECT_TRUE(deep.wasRecursive);
    // Headers relative to the login folder: an absolute one below the home
    // folder loses the home part.
    ParseResult home =
        Parse(Lines({UnixLine("Jun 10 09:15", "a"), "", "/home/u/sub:", UnixLine("Jun 10 09:15", "b")}),
              kProtocolFTP, "", true);
    ASSERT_EQ(home.entries.size(), 2u);
    EXPECT_EQ(home.entries[0].path, "a");
    EXPECT_EQ(home.entries[1].path, "sub/b");
}

// An entry's path is its folder, dot segments cleaned, then its name as one
// encoded component, whatever the name looks like: "c:notes" is a file in
// the folder, not a path of its own.
TEST_F(ListingParserTest, EntryPathsAreTheFolderThenTheEncodedName) {
    const struct {
        const char* folder;
        const char* name;
        const char* path;
        const char* next; // the path of "z" listed after it
    } cases[] = {
        {"/", "x y", "/x%20y", "/z"},
        {"/pub/", "c:notes", "/pub/c:notes", "/pub/z"},
        {"/pub/./a/..", ".hidden", "/pub/.hidden", "/pub/z"},
        {"a/..", "...", "...", "z"},
        {".", "a%b", "a%25b", "z"},
        {"", "c:notes", "c:notes", "z"},
    };
    for (const auto& c : cases) {
        ParseResult r = Parse(Lines({UnixLine("Jun 10 09:15", c.name), UnixLine("Jun 10 09:15", "z")}),
                              kProtocolFTP, c.folder);
        ASSERT_EQ(r.entries.size(), 2u) << c.folder << " " << c.name;
        EXPECT_EQ(r.entries[0].path, c.path) << c.folder << " " << c.name;
        EXPECT_EQ(r.entries[0].name, c.name);
        EXPECT_EQ(r.entries[1].path, c.next) << c.folder;
    }
}

TEST_F(ListingParserTest, VMSEntriesJoinAtMostTwoContinuationLines) {
    ParseResult r = Parse(Lines({"LONG.TXT;1", "  5/6  14-JUN-2026 10:15:30", "  [ALICE]", "  (RWED,RWED,R,)",
                                 "SHORT.DIR;1  1/3  14-JUN-2026 10:15:30  [ALICE]  (RWE,RWE,RE,RE)"}),
                          kProtocolFTP, "/vms");
    // Not joined: the name is listed alone, the first remainder line is read
    // as such, and the owner and protection lines are unread.
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0], "/vms/LONG.TXT\tf\t-\t-\t-\t-\t-\t-");
    EXPECT_EQ(r.rows[1], "/vms/SHORT\td\t-\t2026-06-14 10:15:30\t-\tALICE\t-\t-");
    EXPECT_EQ(r.unread, 2);
}

TEST_F(ListingParserTest, UnparsedOnlyWhenNoFormatReadsTheLines) {
    const std::string dot = "drwxr-xr-x    2 u  g   4096 Jun 10 09:15 .";
    const std::string link = "lrwxrwxrwx    1 u  g      3 Jun 10 09:15 l -> x";
    struct Case {
        std::string listing;
        ListingLinkMode links;
        bool unparsed;
        SInt32 unread;
        size_t entries;
    } cases[] = {
        {"", kLinkKindByName, false, 0, 0},
        {"total 0\n", kLinkKindByName, false, 0, 0},
        {"\n  \n\t\n", kLinkKindByName, false, 0, 0},
        {"this is no listing\n", kLinkKindByName, true, 1, 0},
        {"a\nb\nc\nd\ne\n", kLinkKindByName, true, 5, 0},
        {std::string(30, '\0') + "\n", kLinkKindByName, true, 1, 0},
        {"total 4\n-rw-r--r--    1 u  g   1 Jun 10 09:15 f\n", kLinkKindByName, false, 0, 1},
        // An empty folder listed with "." and "..": read, nothing to list.
        {Lines({dot, dot + "."}), kLinkKindByName, false, 0, 0},
        // A folder of links only, left out by the caller: read, not unparsed,
        // also past the twenty lines after which a format that lists nothing
        // gives way.
        {Lines(std::vector<std::string>(25, link)), kSkipLinks, false, 0, 0},
    };
    for (const Case& c : cases) {
        ParseResult r = Parse(c.listing, kProtocolFTP, "/pub", false, c.links);
        EXPECT_EQ(r.status, noErr);
        EXPECT_EQ(bool(r.unparsed), c.unparsed) << c.listing;
        EXPECT_EQ(r.unread, c.unread) << c.listing;
        EXPECT_EQ(r.entries.size(), c.entries) << c.listing;
    }
}

// Lines that look like entries but that the listing's format cannot read
// are counted and shown in the transcript: a caller that removes or mirrors
// sees that the folder holds items it does not know of.
TEST_F(ListingParserTest, UnreadLinesAreCountedAndTranscribed) {
    std::vector<std::string> lines = {
        "total 12",
        UnixLine("Jun 10 09:15", "one"),
        "-rw-r--r--    1 u  g   1 Smarch 10 09:15 odd date",
        "",
        UnixLine("Jun 10 09:15", "two"),
        std::string("\x01\x02 binary\r junk"),
        UnixLine("Jun 10 09:15", "sl/ash"),
        UnixLine("Jun 10 09:15", std::string(3000, 'x')),
    };
    for (int i = 0; i < 10; ++i)
        lines.push_back("garbage " + std::to_string(i));
    lines.push_back(UnixLine("Jun 10 09:15", "three"));
    ParseResult r = Parse(Lines(lines));
    EXPECT_EQ(r.status, noErr);
    EXPECT_FALSE(r.unparsed);
    std::vector<std::string> names;
    for (const FileInfo& e : r.entries)
        names.push_back(e.name.Str());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(r.unread, 15);
    ASSERT_EQ(r.transcript.size(), 1u + kListingUnreadLinesShown);
    EXPECT_EQ(r.transcript[0],
              "Listing of /pub on example.com: 15 lines look like entries but could not be read");
    EXPECT_EQ(r.transcript[1], "  not read: -rw-r--r--    1 u  g   1 Smarch 10 09:15 odd date");
    // The CR of the junk line ended that line (LF and CR end lines alike here).
    EXPECT_EQ(r.transcript[2], "  not read: \\x01\\x02 binary");
    EXPECT_EQ(r.transcript[3], "  not read:  junk");
    EXPECT_EQ(r.transcript[4], "  not read: " + UnixLine("Jun 10 09:15", "sl/ash"));
    EXPECT_EQ(r.transcript[5].size(), std::string("  not read: ").size() + 160 + 3);
    // A listing read whole says nothing.
    r = Parse(Lines({UnixLine("Jun 10 09:15", "one")}));
    EXPECT_EQ(r.unread, 0);
    EXPECT_TRUE(r.transcript.empty());
}

// A listing whose transfer broke inside its last line: that line has no
// line end, and its name may be cut ("impor" of "important"), so it is an
// unread line, never an entry; a last line that ends is read as any other.
TEST_F(ListingParserTest, ALastLineWithoutItsLineEndIsUnread) {
    const std::string whole = UnixLine("Jun 10 09:15", "kept") + "\r\n" + UnixLine("Jun 10 09:15", "impor");
    const struct {
        std::string text;
        std::vector<std::string> names;
        SInt32 unread;
    } cases[] = {
        {whole, {"kept"}, 1},
        {whole + "\r\n", {"kept", "impor"}, 0},
        {whole + "\n", {"kept", "impor"}, 0},
        // Where lines end with CR LF, a CR alone belongs to the line.
        {whole + "\r", {"kept"}, 1},
        {UnixLine("Jun 10 09:15", "kept") + "\n" + UnixLine("Jun 10 09:15", "impor") + "\r",
         {"kept", "impor"},
         0},
        // What can name nothing is no cut entry.
        {UnixLine("Jun 10 09:15", "kept") + "\ntotal 8", {"kept"}, 0},
    };
    for (const auto& c : cases) {
        const ParseResult r = Parse(c.text);
        std::vector<std::string> names;
        for (const FileInfo& e : r.entries)
            names.push_back(e.name.Str());
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(r.unread, c.unread) << c.text;
    }
}

TEST_F(ListingParserTest, StoppedEarlyOrWithoutSourceOrState) {
    Make("listing", Lines({UnixLine("Jun 10 09:15", "a")}));
    ListingParseState* state = nullptr;
    BeginParseListing(state, Spec("listing"), kProtocolFTP, String255("h"), String2502("/pub"), String255(""),
                      String255(""), String2502("/"), kLinkKindByName, String2502("^$"), false);
    ASSERT_NE(state, nullptr);
    FileInfoCollection* entries = nullptr;
    Boolean unparsed = false, recursive = false;
    SInt32 unread = 0;
    EXPECT_EQ(EndParseListing(state, entries, unparsed, unread, recursive), kListingStoppedErr);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(EndParseListing(state, entries, unparsed, unread, recursive), kListingNoStateErr);
    EXPECT_TRUE(unparsed);
    // A kind without a source: every format tried on nothing.
    ParseResult r = Parse("whatever\n", kProtocolHTTP);
    EXPECT_EQ(r.status, noErr);
    EXPECT_TRUE(r.entries.empty());
    // A missing file is the file system's error.
    FileInfoCollection* none = nullptr;
    r.status = ParseListing(Spec("missing"), kProtocolFTP, none, unparsed, unread, String255("h"),
                            String2502("/pub"), String255(""), String255(""), String2502("/"),
                            kLinkKindByName, String2502("^$"), recursive);
    EXPECT_NE(r.status, noErr);
    EXPECT_EQ(none, nullptr);
}

// The ignore list holds one pattern a line: each hides what it matches,
// with its own options and groups; an empty list hides nothing, and a line
// that does not compile hides nothing and is named in the transcript.
TEST_F(ListingParserTest, IgnoreListLinesEachHideTheirNames) {
    std::vector<std::string> lines;
    for (const char* name : {".DS_Store", "Thumbs.db", "keep", "xx", "xy", "yy", "C", "c", "D", "d", "(("})
        lines.push_back(UnixLine("Jun 10 09:15", name));
    const std::string listing = Lines(lines);
    struct Case {
        const char* list;
        std::vector<std::string> shown;
        size_t transcript;
    } cases[] = {
        {"", {".DS_Store", "Thumbs.db", "keep", "xx", "xy", "yy", "C", "c", "D", "d", "(("}, 0},
        {"\n\n", {".DS_Store", "Thumbs.db", "keep", "xx", "xy", "yy", "C", "c", "D", "d", "(("}, 0},
        {"^\\.DS_Store$\n^Thumbs\\.db$\r\n", {"keep", "xx", "xy", "yy", "C", "c", "D", "d", "(("}, 0},
        {"(x)\\1\n(y)\\1", {".DS_Store", "Thumbs.db", "keep", "xy", "C", "c", "D", "d", "(("}, 0},
        {"(?i)^c$\n^d$", {".DS_Store", "Thumbs.db", "keep", "xx", "xy", "yy", "D", "(("}, 0},
        {"((\n^keep$", {".DS_Store", "Thumbs.db", "xx", "xy", "yy", "C", "c", "D", "d", "(("}, 1},
        {"((", {".DS_Store", "Thumbs.db", "keep", "xx", "xy", "yy", "C", "c", "D", "d", "(("}, 1},
    };
    for (const Case& c : cases) {
        ParseResult r = Parse(listing, kProtocolFTP, "/pub", false, kLinkKindByName, c.list);
        std::vector<std::string> names;
        for (const FileInfo& e : r.entries)
            names.push_back(e.name.Str());
        EXPECT_EQ(names, c.shown) << c.list;
        ASSERT_EQ(r.transcript.size(), c.transcript) << c.list;
        if (c.transcript > 0) {
            EXPECT_EQ(r.transcript[0], "Ignore list: the pattern \"((\" does not compile and hides nothing");
        }
    }
}

TEST_F(ListingParserTest, RemoteHelperNamesAreDecodedButNeverSplit) {
    ParseResult r = Parse(Lines({UnixLine("Jun 10 09:15", "a%20b"), UnixLine("Jun 10 09:15", "c%2Fd"),
                                 UnixLine("Jun 10 09:15", "nul%00x"), UnixLine("Jun 10 09:15", "%2E%2E")}),
                          kProtocolVFTP);
    std::vector<std::string> names;
    for (const FileInfo& e : r.entries)
        names.push_back(e.name.Str());
    EXPECT_EQ(names, (std::vector<std::string>{"a b", "c%2Fd"}));
}

// A name is listed whole or not at all: a cut name would point at another
// item. Names up to the entry's 255 bytes are kept whole; longer ones, and
// entries whose path would not fit, are counted as unread and transcribed.
// Owners and groups are cut to whole characters.
TEST_F(ListingParserTest, NamesAndPathsAreWholeOrNotListed) {
    std::string kanji255, umlaut257, owner300;
    for (int i = 0; i < 85; ++i)
        kanji255 += "\xE6\x97\xA5"; // 日, 255 bytes
    for (int i = 0; i < 128; ++i)
        umlaut257 += "\xC3\xBC"; // ü
    umlaut257 += "a";
    for (int i = 0; i < 150; ++i)
        owner300 += "\xC3\xA9"; // é
    ParseResult r = Parse(Lines({UnixLine("Jun 10 09:15", kanji255), UnixLine("Jun 10 09:15", umlaut257),
                                 "-rw-r--r--    1 " + owner300 + " g   1 Jun 10 09:15 owned"}));
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].name.Str(), kanji255);
    EXPECT_EQ(r.entries[1].owner.Str(), owner300.substr(0, 254)); // 127 whole characters
    EXPECT_EQ(r.unread, 1);
    ASSERT_EQ(r.transcript.size(), 2u);
    EXPECT_NE(r.transcript[1].find("\xC3\xBC\xC3\xBC"), std::string::npos);

    // A folder path near its limit: the short name fits, the long one not.
    const std::string deep = "/" + std::string(2490, 'd');
    r = Parse(Lines({UnixLine("Jun 10 09:15", "short"), UnixLine("Jun 10 09:15", std::string(20, 'n'))}),
              kProtocolFTP, deep);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].path.Str(), deep + "/short");
    EXPECT_EQ(r.unread, 1);

    // A section header whose folder would not fit leaves its entries unread.
    std::string longHeader;
    for (int i = 0; i < 900; ++i)
        longHeader += "\xC3\xA9"; // 1800 bytes, 5400 encoded
    r = Parse(Lines({UnixLine("Jun 10 09:15", "top"), "", longHeader + ":", UnixLine("Jun 10 09:15", "lost"),
                     UnixLine("Jun 10 09:15", "lost2"), "", "sub:", UnixLine("Jun 10 09:15", "found")}),
              kProtocolFTP, "/pub", true);
    std::vector<std::string> paths;
    for (const FileInfo& e : r.entries)
        paths.push_back(e.path.Str());
    EXPECT_EQ(paths, (std::vector<std::string>{"/pub/top", "/pub/sub/found"}));
    EXPECT_EQ(r.unread, 3); // the header and its two entries

    // The blank given back to column-aligned names may make one too long.
    ASSERT_EQ(UseFormats({{"^(\\S+) (.+)$", "SN", "<key>DefaultsToFile</key><true/>"}}), noErr);
    r = Parse(Lines({"1  " + std::string(255, 'a'), "2  b", "3 c"}));
    paths.clear();
    for (const FileInfo& e : r.entries)
        paths.push_back(e.name.Str());
    EXPECT_EQ(paths, (std::vector<std::string>{" b", "c"}));
    EXPECT_EQ(r.unread, 1);
}

// Servers end listing lines with CR LF, and a name may hold a CR ("Icon\r",
// the custom-icon file): in such a listing a lone CR is part of the name. In
// a listing whose lines end otherwise, CR and LF still end lines, and the
// custom-icon line and the empty remainder after its CR are dropped.
TEST_F(ListingParserTest, ALoneCarriageReturnEndsNoLineOfACRLFListing) {
    const std::string icon = UnixLine("Jun 10 09:15", "Icon\r");
    const std::string cr = UnixLine("Jun 10 09:15", "a\rb");
    const std::string plain = UnixLine("Jun 10 09:15", "plain");
    struct Case {
        std::string listing;
        std::vector<std::string> paths;
        SInt32 unread;
    } cases[] = {
        {icon + "\r\n" + cr + "\r\n" + plain + "\r\n", {"/pub/Icon%0D", "/pub/a%0Db", "/pub/plain"}, 0},
        {icon + "\r\n" + plain + "\n", {"/pub/plain"}, 0},
        {cr + "\n" + plain + "\n", {"/pub/a", "/pub/plain"}, 1},
    };
    for (const Case& c : cases) {
        ParseResult r = Parse(c.listing);
        std::vector<std::string> paths;
        for (const FileInfo& e : r.entries)
            paths.push_back(e.path.Str());
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(r.unread, c.unread);
    }
}

// --- Bad input -------------------------------------------------------------------

TEST_F(ListingParserTest, HostileTextListingStaysInsideTheFolder) {
    std::string listing = Lines({
        UnixLine("Jun 10 09:15", "ok.txt"),
        UnixLine("Jun 10 09:15", "a/b"),
        UnixLine("Jun 10 09:15", ".."),
        UnixLine("Jun 10 09:15", std::string("nul\0x", 5)),
        UnixLine("Jun 10 09:15", "cr\rinside"),
        UnixLine("Jun 10 09:15", std::string(10000, 'x')),
        UnixLine("Jun 10 09:15", "caf\xE9"),
        "",
        "/etc:",
        UnixLine("Jun 10 09:15", "passwd"),
        "",
        "../up:",
        UnixLine("Jun 10 09:15", "climbed"),
        "",
        "sub/../..:",
        UnixLine("Jun 10 09:15", "climbed2"),
        "",
        "sub:",
        UnixLine("Jun 10 09:15", "fine"),
    });
    for (const char* folder : {"/pub", ""}) {
        ParseResult r = Parse(listing, kProtocolFTP, folder, true);
        ASSERT_EQ(r.status, noErr);
        std::vector<std::string> paths;
        for (const FileInfo& e : r.entries) {
            paths.push_back(e.path.Str());
            EXPECT_TRUE(IsListableName(e.name)) << e.name.Str();
        }
        const std::string p = *folder ? "/pub/" : "";
        EXPECT_EQ(paths, (std::vector<std::string>{p + "ok.txt", p + "cr", p + "caf%C3%A9", p + "sub/fine"}))
            << folder;
    }
    // Numbers no field can hold give no value, never a wrapped one.
    ParseResult huge = Parse("+m99999999999999999999,s99999999999999999999,r,\thuge\n");
    ASSERT_EQ(huge.entries.size(), 1u);
    EXPECT_EQ(huge.entries[0].size, kFileInfoNoSize);
    EXPECT_EQ(huge.entries[0].date, kFileInfoNoDate);
    huge =
        Parse("HUGE.TXT;1  99999999999999999  14-JUN-2026 10:15:30  [A]  (R,R,R,R)\n", kProtocolFTP, "/vms");
    ASSERT_EQ(huge.entries.size(), 1u);
    EXPECT_EQ(huge.entries[0].size, kFileInfoNoSize);
    // The Latin-1 fallback is remembered for the host.
    MyCFMutableDictionary* settings = GetHostSettings(String255("example.com"));
    String255 charset;
    settings->GetString(kHostSettingsFTPCharsetKey, charset);
    settings->Destroy();
    EXPECT_EQ(charset, "ISO-8859-1");
}

// An ssh server's names are its bytes: an NFD name stays NFD, and a name
// that is no UTF-8 is read through ISO Latin 1 for its own line alone, its
// bytes kept in the path; the other names stay UTF-8, and the host's
// charset is not touched.
TEST_F(ListingParserTest, SSHNamesKeepTheServersBytesOneByOne) {
    const std::string listing =
        Lines({UnixLine("Jun 10 09:15", "cafe\xCC\x81"), UnixLine("Jun 10 09:15", "caf\xE9"),
               UnixLine("Jun 10 09:15", "\xE6\x97\xA5\xE6\x9C\xAC")});
    for (ProtocolKind kind : {kProtocolSFTP, kProtocolSCP}) {
        const ParseResult r =
            Parse(listing, kind, "/pub", false, kLinkKindByName, "^$", "/home/u", "ssh.example");
        EXPECT_EQ(r.unread, 0);
        std::vector<std::string> names, paths;
        for (const FileInfo& e : r.entries) {
            names.push_back(e.name.Str());
            paths.push_back(e.path.Str());
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{"cafe\xCC\x81", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}));
        EXPECT_EQ(paths,
                  (std::vector<std::string>{"/pub/cafe%CC%81", "/pub/caf%E9", "/pub/%E6%97%A5%E6%9C%AC"}));
    }
    MyCFMutableDictionary* settings = GetHostSettings(String255("ssh.example"));
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->ContainsKey(kHostSettingsFTPCharsetKey));
    settings->Destroy();
}

// Bounded work on listings made to hurt: a line of a megabyte, ten million
// short lines, lines of NULs, bytes that are no UTF-8 in every field.
TEST_F(ListingParserTest, HostileListingsCostBoundedWorkAndListNothingWrong) {
    std::string listing = Lines({UnixLine("Jun 10 09:15", "before"), std::string(1 << 20, 'x'),
                                 std::string(64, '\0'), UnixLine("Jun 10 09:15", "after"),
                                 "-rw-r--r--    1 \xff\xfe  \xc3(   1 Jun 10 09:15 \xe9t\xe9\x80"});
    ParseResult r = Parse(listing);
    std::vector<std::string> paths;
    for (const FileInfo& e : r.entries)
        paths.push_back(e.path.Str());
    // The bytes are read as Latin 1, where every byte is a character.
    EXPECT_EQ(paths, (std::vector<std::string>{"/pub/before", "/pub/after", "/pub/%C3%A9t%C3%A9%C2%80"}));
    EXPECT_EQ(r.unread, 2);

    // Lines shaped to make the layouts' patterns try and retry: each is read
    // as what it is (nothing) in bounded time.
    std::string tries;
    for (int k = 0; k < 10; ++k) {
        std::string blanks, ones, words, months;
        for (int i = 0; i < 1240; ++i)
            ones += "1 ";
        for (int i = 0; i < 600; ++i)
            words += "ab1 ";
        for (int i = 0; i < 400; ++i)
            months += "Jan 1 ";
        tries += Lines({"-rw-r--r-- " + ones, "-rw-r--r-- 1 u g 1 Jan 1 " + std::string(2400, '1'),
                        "-rw-r--r-- 1 " + words, "drwxr-xr-x 1 u Domain Users Group X 1 " + months,
                        "-rw-r--r-- 1 " + std::string(1200, 'a') + std::string(1200, '1') + " Jan", ones,
                        std::string(2400, ' ') + "1", "x;1 " + months, "01-02-03  " + ones});
    }
    r = Parse(tries);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.unread, 90);

    std::string many;
    many.reserve(20000000);
    for (int i = 0; i < 10000000; ++i)
        many += "a\n";
    r = Parse(many);
    EXPECT_EQ(r.status, noErr);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_TRUE(r.unparsed);
    EXPECT_EQ(r.unread, 10000000);
    EXPECT_EQ(r.transcript.size(), 1u + kListingUnreadLinesShown) << r.transcript[0];
}

// --- WebDAV ------------------------------------------------------------------------

std::string Multistatus(const std::vector<std::pair<std::string, bool>>& hrefs) {
    std::string xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    for (const auto& [href, folder] : hrefs)
        xml += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
               (folder ? "<D:collection/>" : "") +
               "</D:resourcetype><D:getcontentlength>3</D:getcontentlength></D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    return xml + "</D:multistatus>";
}

TEST_F(ListingParserTest, WebDAVChildrenOnlyAndNamesDecodedSafely) {
    auto apache = [](const char* name) {
        const char* source = std::getenv("VARNLODE_SOURCE_DIR");
        std::ifstream in(std::string(source ? source : ".") +
                         "/Application/Varnlode/Source/protocols/http/tests/xml/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // A recursive listing (Depth infinity) lists the deeper item with its path.
    ParseResult deep = Parse(apache("apache-propfind-depth-infinity.xml"), kProtocolWebDAV, "/dav/sub/-R");
    ASSERT_EQ(deep.entries.size(), 5u);
    EXPECT_EQ(deep.entries[4].path, "/dav/sub/deeper/d.txt");
    EXPECT_TRUE(deep.wasRecursive);
    ParseResult r = Parse(apache("apache-propfind-depth-1.xml"), kProtocolWebDAV, "/dav/sub/");
    std::vector<std::string> rows;
    for (const FileInfo& e : r.entries)
        rows.push_back(e.path.Str() + " " + e.name.Str() + (e.action == kActionLI ? " d" : " f"));
    EXPECT_EQ(rows,
              (std::vector<std::string>{"/dav/sub/a%20b.txt a b.txt f", "/dav/sub/DAV:x DAV:x f",
                                        "/dav/sub/100%25.txt 100%.txt f", "/dav/sub/deeper/ deeper d"}));
    EXPECT_FALSE(r.unparsed);

    r = Parse(Multistatus({{"/dav/", true},
                           {"http://host:8080/dav/full.txt", false},
                           {"/dav/plain.txt", false},
                           {"/davx/f", false},
                           {"/dav/a%2Fb", false},
                           {"/dav/%2E%2E", false},
                           {"/dav/x%00y", false},
                           {"/dav/../etc/passwd", false},
                           {"/etc/passwd", false}}),
              kProtocolWebDAVS, "/dav");
    rows.clear();
    for (const FileInfo& e : r.entries)
        rows.push_back(e.path.Str());
    EXPECT_EQ(rows, (std::vector<std::string>{"/dav/full.txt", "/dav/plain.txt"}));

    // The folder's name escaped otherwise than the request wrote it (as
    // lighttpd escapes ":"): its items are found, each under the folder's
    // path as asked for; a sibling whose name only decodes alike is not.
    r = Parse(Multistatus({{"/a%3Ab/", true},
                           {"/a%3Ab/c%3Ad.txt", false},
                           {"/a%3ab/sub/", true},
                           {"/a%3Abc/other", false},
                           {"/a%3Ab/%2E%2E", false}}),
              kProtocolWebDAV, "/a:b/");
    rows.clear();
    for (const FileInfo& e : r.entries)
        rows.push_back(e.path.Str() + " " + e.name.Str());
    EXPECT_EQ(rows, (std::vector<std::string>{"/a:b/c%3Ad.txt c:d.txt", "/a:b/sub/ sub"}));

    // An empty folder lists only itself, and was read; a reply whose items
    // all lie elsewhere was not.
    r = Parse(Multistatus({{"/dav/empty/", true}}), kProtocolWebDAV, "/dav/empty");
    EXPECT_TRUE(r.entries.empty());
    EXPECT_FALSE(r.unparsed);
    r = Parse(Multistatus({{"/elsewhere/", true}, {"/elsewhere/f", false}}), kProtocolWebDAV, "/dav/empty");
    EXPECT_TRUE(r.entries.empty());
    EXPECT_TRUE(r.unparsed);

    r = Parse("<not xml", kProtocolWebDAV, "/dav");
    EXPECT_EQ(r.status, OSStatus(kListingXMLErrBase) - OSStatus(kXMLParseMalformed));
    EXPECT_TRUE(r.entries.empty());
}

// --- S3 ------------------------------------------------------------------------------

std::string S3Line(const char* path, bool folder, SInt64 size = 1, const char* owner = "o") {
    S3ListItem item;
    item.path = strdup(path);
    item.owner = strdup(owner);
    item.folder = folder;
    item.size = size;
    item.date = UTC(2026, 6, 1);
    String2502 line;
    MakeS3ListingLine(item, line);
    return line.Str();
}

std::vector<std::string> KindsAndPaths(const ParseResult& r) {
    std::vector<std::string> rows;
    for (const FileInfo& e : r.entries)
        rows.push_back((e.action == kActionLI ? "d " : "f ") + e.path.Str());
    return rows;
}

TEST_F(ListingParserTest, S3FoldersComeFromKeyPrefixesOnce) {
    const std::string keys = S3Line("/b/top/x.txt", false) + S3Line("/b/top/sub/1", false) +
                             S3Line("/b/top/sub/2", false) + S3Line("/b/top/same", false) +
                             S3Line("/b/top/same/in", false) + S3Line("/b/top/later/k", false) +
                             S3Line("/b/top/later", false) + S3Line("/b/top/marker/", false, 0) +
                             S3Line("/b/top/prefix", true) + S3Line("/b/elsewhere/y", false);
    ParseResult flat = Parse(keys, kProtocolS3, "/b/top");
    EXPECT_EQ(KindsAndPaths(flat),
              (std::vector<std::string>{"f /b/top/x.txt", "d /b/top/sub", "d /b/top/same", "d /b/top/later",
                                        "d /b/top/marker", "d /b/top/prefix"}));
    ParseResult deep = Parse(keys, kProtocolS3, "/b/top", true);
    EXPECT_EQ(KindsAndPaths(deep),
              (std::vector<std::string>{"f /b/top/x.txt", "d /b/top/sub", "f /b/top/sub/1", "f /b/top/sub/2",
                                        "d /b/top/same", "f /b/top/same/in", "d /b/top/later",
                                        "f /b/top/later/k", "d /b/top/marker", "d /b/top/prefix"}));
    ParseResult two = Parse(S3Line("/b/top/p/q/r.txt", false), kProtocolS3, "/b/top", true);
    EXPECT_EQ(KindsAndPaths(two),
              (std::vector<std::string>{"d /b/top/p", "d /b/top/p/q", "f /b/top/p/q/r.txt"}));
}

TEST_F(ListingParserTest, HostileS3KeysStayInsideTheFolder) {
    const std::string keys = "1:1:0:o:/b/top/a%2Fb\r1:1:0:o:/b/top/%2E%2E\r1:1:0:o:/b/top/x%00\r"
                             "1:1:0:o:/b/top/../../etc\r0:0:0::/b/other\r1:1:0:o:/b/topx/f\r"
                             "1:99999999999999999999:zz:%zz:\r:::\r\r1:1:0:o:/b/top/ok\r";
    ParseResult r = Parse(keys, kProtocolS3, "/b/top", true);
    EXPECT_EQ(r.status, noErr);
    EXPECT_EQ(KindsAndPaths(r), (std::vector<std::string>{"f /b/top/ok"}));
}

// A WebDAV or S3 name longer than a name (here 254 bytes and a character
// of two, or of three once its escape is decoded) is not cut, inside its
// character or anywhere: the item is unread, so a folder download of it
// fails instead of saving another name.
TEST_F(ListingParserTest, WebDAVAndS3NamesLongerThanANameAreUnreadNotCut) {
    const std::string fits(253, 'n'), over(254, 'n');
    const std::string euro = "%E2%82%AC", eAcute = "\xC3\xA9";
    ParseResult dav = Parse(Multistatus({{"/dav/", true},
                                         {"/dav/" + fits + "%C3%A9", false},
                                         {"/dav/" + over + eAcute, false},
                                         {"/dav/" + over + euro + "/", true},
                                         {"/dav/ok", false}}),
                            kProtocolWebDAV, "/dav");
    std::vector<std::string> names;
    for (const FileInfo& e : dav.entries)
        names.push_back(e.name.Str());
    EXPECT_EQ(names, (std::vector<std::string>{fits + eAcute, "ok"}));
    EXPECT_EQ(dav.unread, 2);

    const std::string keys = S3Line(("/b/top/" + over + eAcute).c_str(), false) +
                             S3Line(("/b/top/" + over + euro + "/in").c_str(), false) +
                             S3Line(("/b/top/" + fits + eAcute).c_str(), false);
    ParseResult s3 = Parse(keys, kProtocolS3, "/b/top", true);
    names.clear();
    for (const FileInfo& e : s3.entries)
        names.push_back(e.name.Str());
    EXPECT_EQ(names, (std::vector<std::string>{fits + eAcute}));
    EXPECT_EQ(s3.unread, 2);
}

} // namespace
