// Text reading speed: the line reader over a large listing, the encoded-text
// reader over Shift_JIS beside iconv on the same file, and one listing
// pattern over a million lines.
#include "core/ItemReferences.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyRegex.h"
#include "core/MyStringLists.h"
#include "core/MyTextEncodings.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Listings made by ListingLine feed every benchmark here, so all of them read lines of one shape.
// The two 100 MiB inputs, ASCII text in memory and a Shift_JIS file on disk, are built on first
// use and then kept for the process. Each benchmark fetches its input before its state loop, which
// keeps the building out of the measured time. Rates are worked out afterwards from the iteration
// count.
extern char** environ;

namespace {

constexpr size_t kListingBytes = 100u * 1024 * 1024;

// One "ls -l" line; `name` gives the file name's bytes.
std::string ListingLine(size_t i, const std::string& name) {
    // The fields come to 52 characters, well inside the buffer: the modulus holds the size to 8
    // digits, padded to 10. For i = 61 the size is 483059 and the minute 01.
    char head[96];
    std::snprintf(head, sizeof head, "-rw-r--r--   1 user  staff  %10zu Dec 14 12:%02zu ",
                  i * 7919 % 100000000, i % 60);
    return head + name + std::to_string(i) + ".txt\n";
}

const std::string& AsciiListing() {
    static const std::string text = [] {
        std::string s;
        // The loop stops only after a line reaches the limit, so the text can overshoot by part of
        // a line, about 70 bytes; the spare 200 avoid a late reallocation.
        s.reserve(kListingBytes + 200);
        for (size_t i = 0; s.size() < kListingBytes; ++i)
            s += ListingLine(i, "file-");
        return s;
    }();
    return text;
}

// The Shift_JIS listing file, made once per run.
const std::string& ShiftJISFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnlode-bench-sjis.txt";
        // "日本語のファイル" and "データ" in Shift_JIS.
        const std::string names[] = {"\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B",
                                     "\x83\x66\x81\x5B\x83\x5E"};
        // The stream closes when the lambda returns, so the file is flushed before a caller gets
        // the path.
        std::ofstream out(p, std::ios::binary);
        size_t written = 0;
        for (size_t i = 0; written < kListingBytes; ++i) {
            const std::string line = ListingLine(i, names[i % 2]);
            out << line;
            written += line.size();
        }
        return p;
    }();
    return path;
}

void LineReaderOverListing(benchmark::State& state) {
    const std::string& text = AsciiListing();
    CFStringRef cf = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                             CFIndex(text.size()), kCFStringEncodingUTF8, false);
    LineReader reader;
    LineReaderInit(reader);
    LineReaderOpen(reader, cf);
    SafeCFRelease(cf);
    String255 line;
    size_t lines = 0;
    for (auto _ : state) {
        // Without this rewind, iterations after the first would start at the end and read nothing.
        LineReaderSetPosition(reader, 0);
        while (LineReaderReadLine(reader, line) == noErr)
            ++lines;
    }
    LineReaderClose(reader);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    // The count runs across all iterations, so the division gives lines per pass.
    state.counters["lines"] = double(lines) / double(state.iterations());
}
BENCHMARK(LineReaderOverListing)->Unit(benchmark::kMillisecond);

void EncodedTextReaderOverShiftJIS(benchmark::State& state) {
    const std::string& path = ShiftJISFile();
    FileSpec spec;
    Boolean isFolder = false;
    if (PathToFileSpec(String2502(path), spec, isFolder) != noErr) {
        state.SkipWithError("no file");
        return;
    }
    String2502 line;
    for (auto _ : state) {
        // Opening and closing are timed too, since each iconv run also opens the file itself.
        FSIORefNum fork = 0;
        OpenDataFork(spec, fsRdPerm, fork);
        EncodedTextReader* reader = nullptr;
        OpenEncodedTextReader(fork, kCFStringEncodingShiftJIS, reader);
        size_t lines = 0;
        while (ReadEncodedTextLine(*reader, line) == noErr)
            ++lines;
        benchmark::DoNotOptimize(lines);
        // The reader goes before the fork it reads from.
        CloseEncodedTextReader(reader);
        MyFSCloseFork(fork);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kListingBytes));
}
BENCHMARK(EncodedTextReaderOverShiftJIS)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file through iconv, for comparison.
void IconvOverShiftJIS(benchmark::State& state) {
    const std::string& path = ShiftJISFile();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The converted text is discarded, so no output file is written.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"iconv", "-f", "SHIFT_JIS", "-t", "UTF-8", path.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, "iconv", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("no iconv");
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // Waiting inside the loop makes an iteration last until iconv exits, process start
        // included, and reaps the child.
        waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kListingBytes));
}
// Wall time is needed because the work happens in a child, which this process's own CPU time
// leaves out.
BENCHMARK(IconvOverShiftJIS)->Unit(benchmark::kMillisecond)->UseRealTime();

void ListingPatternOverAMillionLines(benchmark::State& state) {
    std::string lines;
    for (size_t i = 0; i < 1000000; ++i)
        lines += ListingLine(i, "file-");
    // Eight groups, from file type to name, plus the whole match make the 9 expected below.
    CompiledRegex re = RegexCompile("^([-dlbcps])([-rwxsStT]{9})\\s+(\\d+)\\s+(\\S+)\\s+(\\S+)\\s+(\\d+)\\s+"
                                    "(\\w{3}\\s+\\d+\\s+[\\d:]+)\\s+(.*)$",
                                    0);
    SInt32 ovector[kRegexMatchVectorSize];
    size_t matched = 0;
    for (auto _ : state) {
        matched = 0;
        size_t start = 0;
        while (start < lines.size()) {
            // Every line ends in a newline, so the search always succeeds, and the last step
            // leaves start at the text's size.
            const size_t end = lines.find('\n', start);
            if (RegexExec(re, 0, lines.data() + start, SInt32(end - start), ovector, kRegexMatchVectorSize) ==
                9)
                ++matched;
            start = end + 1;
        }
    }
    SafeFreeRegex(re);
    state.counters["matched"] = double(matched);
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(ListingPatternOverAMillionLines)->Unit(benchmark::kMillisecond);

} // namespace
