// The listing dialects of the formats table, one table each: real listings
// and the name, kind, size and date every entry must get.
// - tests/dialects/*.raw: LIST as vsftpd, pure-ftpd and proftpd (Unix and
//   Windows style) send it for one tree, bytes as they came (CR LF line ends,
//   names with a CR, 255-byte UTF-8 names, a 5 GB file, a file in every
//   month); tests/capture-listings.sh makes them.
// - tests/dialects/ls-styles-and-locales.txt: GNU ls -l of one small tree in
//   the C locale with each time style, without owner and group, with numeric
//   ids, in twelve locales and with sizes grouped in thousands.
// - Lines of the servers no test can run (IIS, VMS, OS/2, NetWare, z/OS,
//   IBM i, z/VM, HP NonStop), written after the layouts their documentation
//   shows, and the Unix variants servers are known to send.
// Dates are in UTC (the tests' zone); Now is fixed per table.
#include "protocols/listing/ListingTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using listingtest::DateText;
using listingtest::ListingTest;
using listingtest::ParseResult;
using listingtest::UTC;

std::string DialectFile(const std::string& name) {
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") +
                         "/Application/Varnlode/Source/protocols/listing/tests/dialects/" + name,
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// name, kind (f file, d folder, l link), size ("-" none), date ("-" none).
struct Row {
    std::string name;
    char kind;
    std::string size;
    std::string date;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
    std::string shown;
    for (char c : r.name)
        shown += c == '\r' ? std::string("\\r") : std::string(1, c);
    return out << "{\"" << shown << "\" " << r.kind << " " << r.size << " " << r.date << "}";
}

std::vector<Row> Rows(const ParseResult& r) {
    std::vector<Row> rows;
    for (const FileInfo& e : r.entries)
        rows.push_back({e.name.Str(),
                        (e.flags & kFileInfoLinkFlag) ? 'l' : (e.action == kActionDN ? 'f' : 'd'),
                        e.size == kFileInfoNoSize ? "-" : std::to_string(e.size), DateText(e.date)});
    return rows;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

class ListingDialectsTest : public ListingTest {
protected:
    // Every entry as the table says, and no line left unread.
    void Expect(const std::string& title, const std::string& listing, const std::vector<Row>& rows,
                CFAbsoluteTime now) {
        listingtest::gNow = now;
        // A host of its own per table: the day/month order found is kept per host.
        ParseResult r =
            Parse(listing, kProtocolFTP, "/", false, kLinkKindByName, "^$", "/", title + ".example");
        EXPECT_EQ(r.status, noErr) << title;
        EXPECT_EQ(Rows(r), rows) << title;
        EXPECT_EQ(r.unread, 0) << title;
        for (const std::string& line : r.transcript)
            ADD_FAILURE() << title << ": " << line;
    }
};

// --- Servers run here -------------------------------------------------------------

std::string Kanji255() {
    std::string s;
    for (int i = 0; i < 85; ++i)
        s += "\xE6\x97\xA5";
    return s;
}

std::string Umlaut255() {
    std::string s;
    for (int i = 0; i < 127; ++i)
        s += "\xC3\xBC";
    return s + "a";
}

// The captured tree: everything but the month files dated 2026-11-30 10:00;
// month-MM holds MM bytes and is dated on day MM of its month at a time of
// its own, within the year before the capture (2026-12-15). Recent dates
// show their time, older ones their year (and 00:00 here).
std::vector<Row> MonthRows(bool yearsWithTime) {
    const char* times[] = {"07:13", "14:26", "21:39", "04:52", "11:05", "18:18",
                           "01:31", "08:44", "15:57", "22:10", "05:23", "12:36"};
    std::vector<Row> rows;
    for (int m = 1; m <= 12; ++m) {
        char name[16], date[32];
        std::snprintf(name, sizeof name, "month-%02d", m);
        const bool recent = m >= 7 && m <= 11;
        std::snprintf(date, sizeof date, "%04d-%02d-%02d %s:00", m == 12 ? 2025 : 2026, m, m,
                      recent || yearsWithTime ? times[m - 1] : "00:00");
        rows.push_back({name, 'f', std::to_string(m), date});
    }
    return rows;
}

std::vector<Row> TreeRows(bool crNames, bool yearsWithTime) {
    const std::string nov30 = "2026-11-30 10:00:00";
    std::vector<Row> rows = {{" lead", 'f', "2", nov30}};
    if (crNames) {
        rows.push_back({"Icon\r", 'f', "0", nov30});
        rows.push_back({"a\rb", 'f', "2", nov30});
    }
    rows.push_back({"big", 'f', "5000000123", nov30});
    rows.push_back({"empty", 'd', "-", nov30});
    for (const Row& r : MonthRows(yearsWithTime))
        rows.push_back(r);
    rows.push_back({"sub", 'd', "-", nov30});
    rows.push_back({Umlaut255(), 'f', "1", nov30});
    rows.push_back({Kanji255(), 'f', "4", nov30});
    return rows;
}

TEST_F(ListingDialectsTest, FTPServersRunHere) {
    const CFAbsoluteTime captured = UTC(2026, 12, 15, 12);
    // pure-ftpd leaves out the names holding a CR.
    Expect("vsftpd", DialectFile("vsftpd-list.raw"), TreeRows(true, false), captured);
    Expect("pure-ftpd", DialectFile("pureftpd-list.raw"), TreeRows(false, false), captured);
    Expect("proftpd", DialectFile("proftpd-list.raw"), TreeRows(true, false), captured);
    // proftpd's Windows style: MS-DOS dates with the year's last two digits,
    // and the hour on a 12-hour clock without AM or PM, so afternoon times
    // read twelve hours early: nothing in the line tells them apart.
    std::vector<Row> windows = TreeRows(true, true);
    for (Row& row : windows) {
        const int hour = std::atoi(row.date.substr(11, 2).c_str());
        if (row.date != "-" && hour > 12) {
            char fixed[12];
            std::snprintf(fixed, sizeof fixed, "%02d", hour - 12);
            row.date.replace(11, 2, fixed);
        }
    }
    Expect("proftpd-windows", DialectFile("proftpd-windows.raw"), windows, captured);
}

// Every block of the ls capture lists the same ten items with the same dates.
TEST_F(ListingDialectsTest, GNULsInEveryTimeStyleAndLocale) {
    const std::string text = DialectFile("ls-styles-and-locales.txt");
    std::vector<std::pair<std::string, std::string>> blocks;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0)
            blocks.emplace_back(line.substr(2), "");
        else if (!blocks.empty())
            blocks.back().second += line + "\n";
    }
    ASSERT_EQ(blocks.size(), 21u);
    for (const auto& [title, listing] : blocks) {
        // The ISO styles show the time of older files too.
        const bool full = title.find("-iso") != std::string::npos;
        const std::string nov30 = "2026-11-30 10:00:00";
        std::vector<Row> rows = {
            {" lead", 'f', "1", nov30},
            {"big", 'f', "1234567", nov30},
            {"leap", 'f', "3", full ? "2024-02-29 23:59:00" : "2024-02-29 00:00:00"},
            {"link", 'l', "-", nov30},
            {"old1", 'f', "3", full ? "2026-03-28 12:00:00" : "2026-03-28 00:00:00"},
            {"old2", 'f', "3", full ? "2025-10-05 06:07:00" : "2025-10-05 00:00:00"},
            {"recent1", 'f', "3", "2026-12-14 09:05:00"},
            {"recent2", 'f', "3", "2026-09-03 18:30:00"},
            {"recent3", 'f', "3", "2026-07-01 00:00:00"},
            {"sub", 'd', "-", nov30},
        };
        // ls sorts by the locale's collation: compare in name order.
        listingtest::gNow = UTC(2026, 12, 15, 12);
        ParseResult r = Parse(listing, kProtocolFTP, "/", false, kLinkKindByName, "^$", "/", "ls.example");
        std::vector<Row> got = Rows(r);
        std::sort(got.begin(), got.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
        EXPECT_EQ(got, rows) << title;
        EXPECT_EQ(r.unread, 0) << title;
    }
}

// --- Unix variants ------------------------------------------------------------------

TEST_F(ListingDialectsTest, UnixVariantsInOneListing) {
    Expect("unix-variants",
           Lines({
               // a group holding a blank, an hour without its leading zero
               "-rw-r--r--   1 ftp      Domain Users     1234 Feb  1  8:00 grouped.txt",
               "drwxr-xr-x   1 ftp      Domain Users        0 Feb  1 18:00 Shared Folder",
               // the owner glued to a size too wide for its column (no group)
               "-rw-r--r--   1 backup5000000123 Jan 10  2024 glued.bin",
               // the group glued to the size
               "-rw-r--r--   1 archive  staff12345678901 Jan 10  2024 glued2.bin",
               // no link count; sizes grouped in thousands
               "-rw-r--r-- owner group     2,048 Mar  3 12:00 nolinks.txt",
               "-rw-r--r-- owner group 1,234,567 Mar  3 12:00 big.iso",
               // a numeric mode, as servers that print st_mode in octal write it
               "100644 1 user group 512 Jun  1 12:00 octal.txt",
               "040755 1 user group 4096 Jun  1 12:00 octal folder",
               "120777 1 user group 7 Jun  1 12:00 octal link -> octal.txt",
               // a device node: its numbers are no size
               "crw-rw-rw-   1 root     root       1,   3 Jan  1  2020 null",
           }),
           {
               {"grouped.txt", 'f', "1234", "2026-02-01 08:00:00"},
               {"Shared Folder", 'd', "-", "2026-02-01 18:00:00"},
               {"glued.bin", 'f', "5000000123", "2024-01-10 00:00:00"},
               {"glued2.bin", 'f', "12345678901", "2024-01-10 00:00:00"},
               {"nolinks.txt", 'f', "2048", "2026-03-03 12:00:00"},
               {"big.iso", 'f', "1234567", "2026-03-03 12:00:00"},
               {"octal.txt", 'f', "512", "2026-06-01 12:00:00"},
               {"octal folder", 'd', "-", "2026-06-01 12:00:00"},
               {"octal link", 'l', "-", "2026-06-01 12:00:00"},
               {"null", 'f', "-", "2020-01-01 00:00:00"},
           },
           listingtest::kCorpusNow);
}

TEST_F(ListingDialectsTest, UnixNumericDates) {
    // Month first until a field above 12 shows otherwise.
    Expect("unix-numeric",
           Lines({"-rw-r--r--   1 user     group        2048 02-07-12 00:31 a.txt",
                  "-rw-r--r--   1 user     group        4096 11-30-2025 14:05 b.txt"}),
           {{"a.txt", 'f', "2048", "2012-02-07 00:31:00"}, {"b.txt", 'f', "4096", "2025-11-30 14:05:00"}},
           listingtest::kCorpusNow);
}

// --- Servers no test can run ----------------------------------------------------

TEST_F(ListingDialectsTest, MSDOSAndIIS) {
    Expect("iis",
           Lines({"01-16-26  11:14AM       <DIR>          epsgroup",
                  "06-05-26  03:19PM                 1803 readme.htm",
                  "12-25-25  12:00AM               19,730 midnight.zip",
                  "12-25-25  12:30PM                    5  lead"}),
           {
               {"epsgroup", 'd', "-", "2026-01-16 11:14:00"},
               {"readme.htm", 'f', "1803", "2026-06-05 15:19:00"},
               {"midnight.zip", 'f', "19730", "2025-12-25 00:00:00"},
               {" lead", 'f', "5", "2025-12-25 12:30:00"},
           },
           listingtest::kCorpusNow);
    Expect(
        "iis-year-first",
        Lines({"2002-09-02  18:48       <DIR>          DOS dir 1",
               "2002-09-02  19:06                9,730 DOS file 1"}),
        {{"DOS dir 1", 'd', "-", "2002-09-02 18:48:00"}, {"DOS file 1", 'f', "9730", "2002-09-02 19:06:00"}},
        listingtest::kCorpusNow);
}

TEST_F(ListingDialectsTest, VMS) {
    Expect("vms",
           Lines({
               "Directory SYS$SYSDEVICE:[ANONYMOUS]",
               "",
               "AAAREADME.TXT;4          4/8          30-JUN-2025 14:02:11  [SYSTEM]   (RWED,RWED,RE,RE)",
               "BACKUP.DIR;1             1/3           2-JAN-2026 08:00:00  [STAFF,ALICE] (RWE,RWE,RE,RE)",
               "WIDE.DAT;2          ******          15-MAR-2026 10:30:00.45  [STAFF,ALICE] (RWED,RWED,,)",
               "",
               "Total of 3 files, 5/11 blocks.",
           }),
           {
               {"AAAREADME.TXT", 'f', "2048", "2025-06-30 14:02:11"},
               {"BACKUP", 'd', "-", "2026-01-02 08:00:00"},
               {"WIDE.DAT", 'f', "-", "2026-03-15 10:30:00"},
           },
           listingtest::kCorpusNow);
    // Without owner and protection; a long name alone on its line.
    Expect(
        "vms-short",
        Lines({"CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12", "A_VERY_LONG_FILE_NAME_FOR_ONE_LINE.TXT;12",
               "                    5/6  31-DEC-2025 23:59:59", "TOOLS.DIR;3  3/3  2-FEB-2026 09:00:00"}),
        {
            {"CII-MANUAL.TEX", 'f', "109056", "1996-01-29 03:33:12"},
            {"A_VERY_LONG_FILE_NAME_FOR_ONE_LINE.TXT", 'f', "-", "-"},
            {"TOOLS", 'd', "-", "2026-02-02 09:00:00"},
        },
        listingtest::kCorpusNow);
}

TEST_F(ListingDialectsTest, OS2AndNetWare) {
    Expect("os2",
           Lines({"                 0           DIR   08-31-98   12:18  TCPIP",
                  "               345      A          01-16-26   11:51  AUTOEXEC.BAT",
                  "             36611                 05-23-97   13:48  README.TXT"}),
           {
               {"TCPIP", 'd', "-", "1998-08-31 12:18:00"},
               {"AUTOEXEC.BAT", 'f', "345", "2026-01-16 11:51:00"},
               {"README.TXT", 'f', "36611", "1997-05-23 13:48:00"},
           },
           listingtest::kCorpusNow);
    Expect("netware",
           Lines({"d [RWCEAFMS] ADMIN                          512 Jan 16 18:53    LOGIN",
                  "- [R----F--] rhesus                    214059 Oct 20  2025    cx.exe"}),
           {{"LOGIN", 'd', "-", "2026-01-16 18:53:00"}, {"cx.exe", 'f', "214059", "2025-10-20 00:00:00"}},
           listingtest::kCorpusNow);
}

TEST_F(ListingDialectsTest, ZOSDataSetsAndMembers) {
    Expect("mvs",
           Lines({
               "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
               "CPDLB4 3390   2025/10/31  1    1  VB     256  6233  PS  FIFO.DEMO",
               "CPDLB1 3390   2026/06/11  1    2  FB      80  3120  PO  ISPF.ISPPROF",
               "CPDLB3 3390   2026/06/11  1    1  FB      80 27920  PO-E  PDSE.LIB",
               "APCSPL 3380D 07/16/97  1  1  FB  80  8800  PS  ETC.RPC",
               "Migrated                                                ARCHIVE.DATA",
               "Pseudo Directory                                        TCPIP",
           }),
           {
               {"FIFO.DEMO", 'f', "-", "-"},
               {"ISPF.ISPPROF", 'd', "-", "-"},
               {"PDSE.LIB", 'd', "-", "-"},
               {"ETC.RPC", 'f', "-", "-"},
               {"ARCHIVE.DATA", 'f', "-", "-"},
               {"TCPIP", 'd', "-", "-"},
           },
           listingtest::kCorpusNow);
    Expect("mvs-members",
           Lines({" Name     VV.MM   Created       Changed      Size  Init   Mod   Id",
                  "MEMBER1   01.03 2025/09/12 2026/05/11 09:37    11    11     0 USER1",
                  "$SAMPLE   01.00 2024/01/02 2024/01/02 17:05:33   120   120     0 IBMUSER"}),
           {{"MEMBER1", 'f', "-", "2026-05-11 09:37:00"}, {"$SAMPLE", 'f', "-", "2024-01-02 17:05:33"}},
           listingtest::kCorpusNow);
    Expect("mvs-load-modules",
           Lines({" Name      Size   TTR   Alias-of AC --------- Attributes --------- Amode Rmode",
                  "IEFBR14   000008 00000B           00 FO             RN RU            31    ANY"}),
           {{"IEFBR14", 'f', "-", "-"}}, listingtest::kCorpusNow);
}

TEST_F(ListingDialectsTest, IBMiZVMAndNonStop) {
    Expect("ibm-i",
           Lines({"QSYS           77824 02/23/26 15:09:55 *DIR       QSYS.LIB/",
                  "USER1           2048 11/26/25 10:24:41 *STMF      annual report.txt",
                  "USER1          32768 11/26/25 10:24:41 *FILE      MYFILE.FILE/",
                  "USER1                                  *MEM       MYLIB.LIB/MYFILE.FILE/MBR1.MBR"}),
           {
               {"QSYS.LIB", 'd', "-", "2026-02-23 15:09:55"},
               {"annual report.txt", 'f', "2048", "2025-11-26 10:24:41"},
               {"MYFILE.FILE", 'd', "-", "2025-11-26 10:24:41"},
               {"MBR1.MBR", 'f', "-", "-"},
           },
           listingtest::kCorpusNow);
    Expect("zvm",
           Lines({"PROFILE  EXEC     V         77         45          1 2026-05-12 15:02:31 TCM191",
                  "README   TEXT     F         80          9          1 2025-03-02  9:12:05 TCM191",
                  "WORK     DIR      -          -          -          - 2026-01-23 10:05:11 -"}),
           {
               {"PROFILE.EXEC", 'f', "-", "2026-05-12 15:02:31"},
               {"README.TEXT", 'f', "-", "2025-03-02 09:12:05"},
               {"WORK", 'd', "-", "2026-01-23 10:05:11"},
           },
           listingtest::kCorpusNow);
    Expect(
        "nonstop",
        Lines({"File         Code             EOF  Last Modification    Owner  RWEP",
               "ALTERLOG       101             15  19-Oct-25 10:48:42 255,255 \"oooo\"",
               "ZZSA0000      1111         544320  14-Mar-26 09:31:22 100,1   \"nunu\""}),
        {{"ALTERLOG", 'f', "15", "2025-10-19 10:48:42"}, {"ZZSA0000", 'f', "544320", "2026-03-14 09:31:22"}},
        listingtest::kCorpusNow);
    Expect("eplf", "+i8388621.48594,m825718503,r,s280,\tdjb.html\r\n+i8388621.50690,m824255907,/,\t514\r\n",
           {{"djb.html", 'f', "280", "1996-03-01 22:15:03"}, {"514", 'd', "-", "1996-02-13 23:58:27"}},
           listingtest::kCorpusNow);
}

} // namespace
