// Listing parse speed over 1,000,000 generated "ls -l" lines (files, folders,
// links; dates with a time and with a year), one thread, fixed Now and zone.
// Three rates in one run: the whole parse (ParseListing), the Unix format's
// PCRE2 pattern alone on every line, and a plain field splitter without a
// regular expression. The splitter's names and sizes must agree with the
// parser's entries; a disagreement is reported and the exit status is 1.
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
    std::remove(path.c_str());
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
    UnloadListFormats();
    return disagreements == 0 ? 0 : 1;
}
