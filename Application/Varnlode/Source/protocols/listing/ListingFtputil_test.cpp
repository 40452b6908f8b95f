// Debian's python3-ftputil as an independent parser of the Unix and MS-DOS
// listings of the corpus: every name both parsers list gets the same kind,
// size and time, and each parser lists the same names, except where this
// program means to differ:
// - a trailing "/" of a folder and a "*" after an executable's name are ls -F
//   markers here, part of the name there;
// - a leading blank of a name is kept here (ftputil splits fields on runs of
//   blanks and loses it);
// - lines ftputil leaves out are read here: a device node ("1,   3" in place
//   of a size), a "+" or "." after the mode, long month names, DOS times on
//   the 24-hour clock;
// - "Icon\r" (a custom folder icon) is left out here where its CR ends a
//   line by itself;
// - a link's and a folder's size are unknown here (ftputil gives their own
//   length);
// - "." and ".." are never entries here;
// - a date without a year that lies up to a day after Now is this year's here
//   (a server clock a little ahead), last year's there;
// - " -> " in the name of a file that is no link is part of its name here
//   (ftputil cuts it off as if it were a link).
#include "protocols/listing/ListingTestSupport.h"

#include "TestSupport/PythonOracle.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using listingtest::ListingTest;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads listings, each after a line "\x01 <index> unix|ms", and prints
// "index<TAB>name<TAB>kind<TAB>size<TAB>mtime" for each line ftputil parses,
// with its clock set to the corpus's Now so that a year left out is inferred
// from the same day. One run for all listings: starting Python is the slow
// part.
const char kScript[] = R"(
import sys
sys.path.append("/usr/lib/python3/dist-packages")
import datetime, stat, types
import ftputil.stat, ftputil.error
class Fixed(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return cls(2026, 6, 15, 12, 0, 0)
ftputil.stat.datetime = types.SimpleNamespace(datetime=Fixed, timezone=datetime.timezone,
                                              timedelta=datetime.timedelta)
listings = []
for raw in sys.stdin.buffer.read().split(b"\n"):
    if raw.startswith(b"\x01 "):
        _, index, kind = raw.split(b" ")
        listings.append((int(index), kind == b"ms", []))
    elif listings:
        listings[-1][2].append(raw)
for index, ms, raws in listings:
    parser = ftputil.stat.MSParser() if ms else ftputil.stat.UnixParser()
    data = b"\n".join(raws)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")  # as the listing parser falls back
    for line in text.split("\n"):
        line = line.rstrip("\r")
        if not line or parser.ignores_line(line):
            continue
        try:
            r = parser.parse_line(line)
        except (ftputil.error.ParserError, ValueError):  # "1,   3" of a device
            continue
        kind = "d" if stat.S_ISDIR(r.st_mode) else "l" if stat.S_ISLNK(r.st_mode) else "f"
        size = "-" if r.st_size is None else str(r.st_size)
        print("%d\t%s\t%s\t%s\t%d" % (index, r._st_name, kind, size, int(r.st_mtime)))
)";

struct Oracle {
    std::string kind;
    std::string size;
    long long mtime;
};

// Per listing, name -> what ftputil made of it.
std::vector<std::map<std::string, Oracle>>
RunFtputil(const std::vector<std::pair<std::string, bool>>& listings) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < listings.size(); ++i) {
        lines.push_back("\x01 " + std::to_string(i) + (listings[i].second ? " ms" : " unix"));
        std::istringstream in(listings[i].first);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    std::vector<std::map<std::string, Oracle>> rows(listings.size());
    for (const std::string& out : vltest::RunPythonLines(kScript, lines)) {
        std::istringstream fields(out);
        std::string index, name, kind, size, mtime;
        std::getline(fields, index, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, mtime, '\t');
        const size_t i = size_t(std::atoll(index.c_str()));
        if (i < rows.size())
            rows[i][name] = {kind, size, std::atoll(mtime.c_str())};
    }
    return rows;
}

TEST_F(ListingTest, FtputilReadsUnixAndDOSListingsAlike) {
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    const std::string folder =
        std::string(source ? source : ".") + "/Application/Varnlode/Source/protocols/listing/tests/listings/";
    // What only this parser lists: lines ftputil does not read (a device's
    // "1,   3", a "+" or "." after the mode, a long month name, a DOS time on
    // the 24-hour clock).
    struct Fixture {
        const char* name;
        bool ms;
        std::set<std::string> onlyHere;
    } fixtures[] = {{"unix-owner-group", false, {"null", "old year.txt", "report.pdf"}},
                    {"unix-no-group", false, {"long month.txt"}},
                    {"live-vsftpd-list", false, {}},
                    {"live-pureftpd-list", false, {}},
                    {"live-gnu-ls-l", false, {"null", "with-acl"}},
                    {"dos-iis", true, {"twentyfour.txt"}}};
    std::vector<std::pair<std::string, bool>> listings;
    for (const Fixture& f : fixtures)
        listings.emplace_back(ReadFile(folder + f.name + ".txt"), f.ms);
    const auto oracles = RunFtputil(listings);
    for (size_t k = 0; k < listings.size(); ++k) {
        const Fixture& f = fixtures[k];
        const std::string& listing = listings[k].first;
        const auto& oracle = oracles[k];
        ASSERT_FALSE(oracle.empty()) << f.name << ": python3-ftputil gave nothing (scripts/install-deps.sh)";
        listingtest::ParseResult ours = Parse(listing, kProtocolFTP, "/", false, kLinkKindByName, "^$", "/",
                                              std::string(f.name) + ".example.com");
        std::map<std::string, const FileInfo*> byName;
        for (const FileInfo& e : ours.entries)
            byName[e.name.Str()] = &e;
        for (const auto& [rawName, o] : oracle) {
            std::string name = rawName;
            if (name == "." || name == ".." || (name == "Icon" && !byName.count(name)))
                continue; // "Icon\r" is left out here where its CR stands alone
            if (!name.empty() && (name.back() == '/' || name.back() == '*') && !byName.count(name))
                name.pop_back();     // an ls -F marker
            if (!byName.count(name)) // leading blanks ftputil loses
                for (const auto& [ours, entry] : byName)
                    if (ours.size() > name.size() &&
                        ours.find_first_not_of(' ') == ours.size() - name.size() &&
                        ours.compare(ours.size() - name.size(), name.size(), name) == 0)
                        name = ours;
            auto it = byName.find(name);
            if (it == byName.end()) // a file named "a -> b" that ftputil cuts like a link
                for (auto i = byName.begin(); i != byName.end(); ++i)
                    if (i->first.rfind(name + " -> ", 0) == 0 && !(i->second->flags & kFileInfoLinkFlag))
                        it = i;
            ASSERT_NE(it, byName.end()) << f.name << ": " << rawName;
            const FileInfo& e = *it->second;
            const bool link = (e.flags & kFileInfoLinkFlag) != 0;
            EXPECT_EQ(link ? "l" : (e.action == kActionDN ? "f" : "d"), o.kind == "l" && !link ? "f" : o.kind)
                << f.name << ": " << name;
            if (o.kind == "f") { // folders have no size here, links the size of their target
                EXPECT_EQ(e.size == kFileInfoNoSize ? "-" : std::to_string(e.size), o.size)
                    << f.name << ": " << name;
            }
            const long long mtime = (long long)(e.date + kCFAbsoluteTimeIntervalSince1970);
            // A date without a year up to a day ahead is this year here, last
            // year there (ftputil allows two minutes).
            const bool aheadToday = e.date > listingtest::kCorpusNow &&
                                    e.date <= listingtest::kCorpusNow + 86400 &&
                                    (mtime - o.mtime == 365 * 86400LL || mtime - o.mtime == 366 * 86400LL);
            if (!aheadToday) {
                EXPECT_EQ(mtime, o.mtime) << f.name << ": " << name;
            }
            byName.erase(it);
        }
        std::set<std::string> onlyHere;
        for (const auto& [name, e] : byName)
            onlyHere.insert(name);
        EXPECT_EQ(onlyHere, f.onlyHere) << f.name;
    }
}

} // namespace
