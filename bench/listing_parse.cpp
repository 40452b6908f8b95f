// Listing parse speed over 1,000,000 generated "ls -l" lines (files, folders,
// links; dates with a time and with a year), one thread, fixed Now and zone.
// Three rates in one run: the whole parse (ParseListing), the Unix format's
// PCRE2 pattern alone on every line, and a plain field splitter without a
// regular expression. The splitter's names and sizes must agree with the
// parser's entries; a disagreement is reported and the exit status is 1.
//
// Then the rate per dialect of the formats table: a listing of 200,000
// generated lines in each layout (Unix variants mixed in one listing, the
// day-first, ISO and CJK Unix layouts, MS-DOS, VMS, EPLF, OS/2, NetWare, z/OS,
// IBM i, z/VM, HP NonStop), each checked to list every line and leave none
// unread. A later layout pays for the tries of the layouts before it.
//
// Run by hand: build/bin/listing_parse [lines]
#include "CoreFoundation/CFTimeZone.h"
#include "core/ItemReferences.h"
#include "core/MyFileInfo.h"
#include "core/StringTables.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/ListingParser.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

CFAbsoluteTime FixedNow() {
    return 803217600.0; // 2026-06-15 12:00:00 GMT
}

std::string MakeLine(size_t i) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char line[200];
    const char* month = months[i % 12];
    const unsigned day = unsigned(1 + i % 28);
    char when[16];
    if (i % 2)
        std::snprintf(when, sizeof when, "%02u:%02u", unsigned(i % 24), unsigned(i % 60));
    else
        std::snprintf(when, sizeof when, " %u", unsigned(2000 + i % 26));
    switch (i % 10) {
    case 0:
        std::snprintf(line, sizeof line, "drwxr-xr-x    2 user     staff        4096 %s %2u %s folder-%zu\n",
                      month, day, when, i);
        break;
    case 1:
        std::snprintf(line, sizeof line,
                      "lrwxrwxrwx    1 user     staff          12 %s %2u %s link-%zu -> file-%zu.txt\n",
                      month, day, when, i, i);
        break;
    default:
        std::snprintf(line, sizeof line, "-rw-r--r--    1 user     staff  %10zu %s %2u %s file %zu.txt\n",
                      i * 7919 % 100000000, month, day, when, i);
        break;
    }
    return line;
}

// Name and size by plain splitting: eight blank-separated fields, the name
// after the eighth; a link's name ends at " -> ".
struct Split {
    std::string_view name;
    long long size;
};

bool SplitLine(std::string_view line, Split& out) {
    size_t at = 0;
    std::string_view fields[8];
    for (int f = 0; f < 8; ++f) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            return false;
        fields[f] = line.substr(at, end - at);
        at = end;
    }
    out.name = line.substr(at + 1);
    if (line[0] == 'l') {
        size_t arrow = out.name.find(" -> ");
        if (arrow != std::string_view::npos)
            out.name = out.name.substr(0, arrow);
    }
    out.size = line[0] == '-' ? std::atoll(std::string(fields[4]).c_str()) : -1;
    return true;
}

// One line of a dialect's listing, numbered so that every name differs.
using DialectLine = std::string (*)(size_t i);

std::string Numbered(const char* format, size_t i) {
    char line[256];
    std::snprintf(line, sizeof line, format, i);
    return line;
}

const struct {
    const char* name;
    DialectLine line;
} kDialects[] = {
    {"Unix variants mixed",
     [](size_t i) {
         static const char* const forms[] = {
             "-rw-r--r--   1 ftp      Domain Users     1234 Feb  1  8:00 grouped-%zu.txt\r\n",
             "-rw-r--r--   1 backup5000000123 Jan 10  2024 glued-%zu.bin\r\n",
             "-rw-r--r-- owner group 1,234,567 Mar  3 12:00 nolinks-%zu.txt\r\n",
             "100644 1 user group 512 Jun  1 12:00 octal-%zu.txt\r\n",
             "drwxr-xr-x    2 user     staff        4096 Jun 10 09:15 folder-%zu\r\n",
         };
         return Numbered(forms[i % 5], i);
     }},
    {"Unix, day first (de)",
     [](size_t i) {
         return Numbered(i % 2 ? "-rw-r--r-- 1 root root 1.234.567 30. Nov 10:00 datei-%zu\n"
                               : "-rw-r--r-- 1 root root         3  5. Okt 2025  datei-%zu\n",
                         i);
     }},
    {"Unix, ISO dates",
     [](size_t i) { return Numbered("-rw-r--r-- 1 root root 1234567 2026-11-30 10:00 file-%zu\n", i); }},
    {"Unix, CJK (zh_CN)",
     [](size_t i) {
         return Numbered(
             i % 2 ? "-rw-r--r-- 1 root root 3 2025\xE5\xB9\xB4 3\xE6\x9C\x88 28\xE6\x97\xA5 f-%zu\n"
                   : "-rw-r--r-- 1 root root 3 11\xE6\x9C\x88 30\xE6\x97\xA5 10:00 f-%zu\n",
             i);
     }},
    {"MS-DOS and IIS",
     [](size_t i) {
         return Numbered(i % 4 ? "06-05-26  03:19PM                 1803 file-%zu.htm\r\n"
                               : "01-16-26  11:14AM       <DIR>          folder-%zu\r\n",
                         i);
     }},
    {"VMS",
     [](size_t i) {
         return Numbered(
             "FILE%zu.TXT;4          4/8          30-JUN-2025 14:02:11  [SYSTEM]   (RWED,RWED,RE,RE)\r\n", i);
     }},
    {"EPLF", [](size_t i) { return Numbered("+i8388621.48594,m825718503,r,s280,\tfile-%zu.html\r\n", i); }},
    {"OS/2",
     [](size_t i) {
         return Numbered("               345      A          01-16-26   11:51  FILE%zu.BAT\r\n", i);
     }},
    {"NetWare",
     [](size_t i) {
         return Numbered("- [R----F--] rhesus                    214059 Oct 20  2025    f%zu.exe\r\n", i);
     }},
    {"z/OS data sets",
     [](size_t i) {
         return Numbered("CPDLB4 3390   2025/10/31  1    1  VB     256  6233  PS  DATA.S%zu\r\n", i);
     }},
    {"IBM i",
     [](size_t i) { return Numbered("USER1           2048 11/26/25 10:24:41 *STMF      f%zu.txt\r\n", i); }},
    {"z/VM",
     [](size_t i) {
         return Numbered(
             "F%zu     EXEC     V         77         45          1 2026-05-12 15:02:31 TCM191\r\n", i);
     }},
    {"HP NonStop",
     [](size_t i) {
         return Numbered("F%zu           101             15  19-Oct-25 10:48:42 255,255 \"oooo\"\r\n",
                         i % 10000000);
     }},
};

// Processor time of this process: the machine is shared, so wall time would
// measure the neighbours too.
double CPUSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? size_t(std::atoll(argv[1])) : 1000000;
    std::string text;
    text.reserve(count * 80);
    std::vector<size_t> starts;
    for (size_t i = 0; i < count; ++i) {
        starts.push_back(text.size());
        text += MakeLine(i);
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnlode-listing-bench-" +
                       std::to_string(getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << text;

    InitStringTables();
    for (const char* name : {"RezStrings", "NonLocalizedStrings", "FileListType", "MyStrNums"})
        LoadStringTable(String255(name));
    SInt32 component = 0;
    if (LoadListFormats(component) != noErr) {
        std::fprintf(stderr, "no listing formats\n");
        return 2;
    }
    SetListingParseClock(FixedNow);
    CFTimeZoneSetDefault(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0));

    FileSpec spec;
    Boolean isFolder = false;
    PathToFileSpec(String2502(path), spec, isFolder);
    // Three rounds, the fastest counts: on a virtual machine a round now and
    // then pays a host fault per page the entries fill, which is the host's
    // cost, not the parser's. Every round still starts with no memory at hand.
    FileInfoCollection* entries = nullptr;
    Boolean unparsed = false, recursive = false;
    SInt32 unread = 0;
    double parseSeconds = 0;
    OSStatus status = noErr;
    for (int round = 0; round < 3 && status == noErr; ++round) {
        if (entries != nullptr)
            entries->Destroy();
        entries = nullptr;
        const double start = CPUSeconds();
        status = ParseListing(spec, kProtocolFTP, entries, unparsed, unread, String255("bench.example"),
                              String2502("/pub"), String255("u"), String255(""), String2502("/"),
                              kLinkKindByName, String2502("^$"), recursive);
        const double seconds = CPUSeconds() - start;
        std::printf("round %d: ParseListing %12.0f lines/s (processor time)\n", round + 1,
                    double(count) / seconds);
        if (round == 0 || seconds < parseSeconds)
            parseSeconds = seconds;
    }
    if (status != noErr || entries == nullptr) {
        std::fprintf(stderr, "parse failed: %d\n", int(status));
        return 2;
    }

    SInt32 ovector[kRegexMatchVectorSize];
    size_t matched = 0;
    double start = CPUSeconds();
    for (size_t i = 0; i < count; ++i) {
        const size_t end = (i + 1 < count ? starts[i + 1] : text.size()) - 1;
        if (RegexExec(ListFormats[0].pattern, 0, text.data() + starts[i], SInt32(end - starts[i]), ovector,
                      kRegexMatchVectorSize) > 0)
            ++matched;
    }
    const double regexSeconds = CPUSeconds() - start;

    std::vector<Split> splits(count);
    size_t split = 0;
    start = CPUSeconds();
    for (size_t i = 0; i < count; ++i) {
        const size_t end = (i + 1 < count ? starts[i + 1] : text.size()) - 1;
        if (SplitLine(std::string_view(text).substr(starts[i], end - starts[i]), splits[i]))
            ++split;
    }
    const double splitSeconds = CPUSeconds() - start;

    size_t disagreements = 0;
    if (SInt32(count) != entries->Count()) {
        std::printf("parser listed %d entries of %zu lines\n", int(entries->Count()), count);
        ++disagreements;
    }
    FileInfo info;
    for (size_t i = 0; i < count && SInt32(i) < entries->Count(); ++i) {
        entries->GetFileInfo(SInt32(i + 1), info);
        const long long size = info.size == kFileInfoNoSize ? -1 : info.size;
        if (info.name.View() != splits[i].name || size != splits[i].size) {
            if (disagreements++ < 5)
                std::printf("line %zu: parser %s %lld, splitter %.*s %lld\n", i + 1, info.name.Str().c_str(),
                            size, int(splits[i].name.size()), splits[i].name.data(), splits[i].size);
        }
    }
    entries->Destroy();
    std::printf("%zu lines (%zu matched by the pattern, %zu split)\n", count, matched, split);
    std::printf("ParseListing      %12.0f lines/s (processor time, fastest round)\n",
                double(count) / parseSeconds);
    std::printf("pattern alone     %12.0f lines/s (processor time)\n", double(count) / regexSeconds);
    std::printf("plain splitter    %12.0f lines/s (processor time)\n", double(count) / splitSeconds);
    std::printf("agreement: %s\n", disagreements == 0 ? "names and sizes agree" : "DISAGREE");

    // The dialects.
    const size_t dialectLines = 200000;
    std::printf("\nper dialect, %zu lines each (processor time):\n", dialectLines);
    for (const auto& d : kDialects) {
        std::string listing;
        for (size_t i = 0; i < dialectLines; ++i)
            listing += d.line(i);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << listing;
        FileInfoCollection* listed = nullptr;
        Boolean dialectUnparsed = false, dialectRecursive = false;
        SInt32 dialectUnread = 0;
        const double begin = CPUSeconds();
        const OSStatus err =
            ParseListing(spec, kProtocolFTP, listed, dialectUnparsed, dialectUnread,
                         String255("bench.example"), String2502("/pub"), String255("u"), String255(""),
                         String2502("/"), kLinkKindByName, String2502("^$"), dialectRecursive);
        const double seconds = CPUSeconds() - begin;
        const SInt32 count = listed != nullptr ? listed->Count() : 0;
        const bool whole = err == noErr && count == SInt32(dialectLines) && dialectUnread == 0;
        std::printf("  %-22s %12.0f lines/s  %s\n", d.name, double(dialectLines) / seconds,
                    whole ? "every line listed" : "LINES MISSING");
        if (!whole) {
            std::printf("    status %d, %d listed, %d unread\n", int(err), int(count), int(dialectUnread));
            ++disagreements;
        }
        if (listed != nullptr)
            listed->Destroy();
    }
    std::remove(path.c_str());
    UnloadListFormats();
    return disagreements == 0 ? 0 : 1;
}
