// URL strings of a large listing parsed and composed again, and the link
// scanner over a large page.
#include "core/MyCharsets.h"
#include "core/MyFileInfo.h"
#include "core/StringTables.h"
#include "model/HTMLLinkScanner.h"
#include "model/URLStrings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Both benchmarks call this first, and the library may enter a benchmark function several times
// while it settles on an iteration count. The function-local static runs the lambda on the first
// call alone, so the tables load once per process.
void LoadTables() {
    static bool loaded = [] {
        InitStringTables();
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "ParseHTMLFile", "FileListType"})
            LoadStringTable(String255(name));
        SInt32 module = 0;
        StartTextEncodingDetection(module);
        return true;
    }();
    (void)loaded;
}

// ParseURL, then BuildURL of the parts, for each entry of a 100,000-entry
// listing of one folder.
void ParseAndBuildListing(benchmark::State& state) {
    LoadTables();
    std::vector<String2502> urls;
    // The URLs are built before the timed loop, so composing them costs the measurement nothing.
    // Every third entry ends as a folder: i = 0 and 3 get "/", i = 1 and 2 get ".tar.gz".
    for (int i = 0; i < 100000; ++i)
        urls.emplace_back("fDN ftp://user:@files.example.org:2121/pub/releases/2026/package-" +
                          std::to_string(i) + (i % 3 ? ".tar.gz" : "/"));
    ProtocolKind p;
    ActionKind a;
    // Declared outside the loops, so their construction is not timed; each parse fills them and
    // the build reads them back.
    String255 host, user, password;
    String2502 path, built;
    for (auto _ : state) {
        for (const String2502& url : urls) {
            ParseURL(url, p, a, host, path, user, password);
            BuildURL(built, p, a, host, path, user, password, kURLPlaceholderMode);
            // Reading the built length keeps the compiler from dropping the work as unused.
            benchmark::DoNotOptimize(built.length);
        }
    }
    state.SetItemsProcessed(state.iterations() * SInt64(urls.size()));
}
BENCHMARK(ParseAndBuildListing)->Unit(benchmark::kMillisecond);

// A 5 MB page with 50,000 distinct links: anchors with text, images, and
// filler between them.
void ExtractLinksOfLargePage(benchmark::State& state) {
    LoadTables();
    // A writable array, because mkstemp puts the name it chose in place of the X's.
    char path[] = "/tmp/places-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    {
        // The inner scope closes the stream, so the whole page is flushed to disk before the
        // scanner opens it.
        std::ofstream page(path);
        page << "<html><head><title>Large page</title></head><body>\n";
        const std::string filler(60, 'x');
        size_t written = 0;
        // Each line holds one link with its own number: i = 4 gives an image, i = 0 to 3 give
        // anchors, so 10,000 images and 40,000 anchors.
        for (int i = 0; i < 50000; ++i) {
            std::string line = (i % 5 == 4)
                                   ? "<img src=\"images/pic" + std::to_string(i) + ".png\" alt=\"Picture\">"
                                   : "<a href=\"files/item" + std::to_string(i) +
                                         ".html?sort=name&amp;page=2\">Item " + std::to_string(i) +
                                         " <b>new</b></a>";
            line += " <p>" + filler + "</p>\n";
            written += line.size();
            page << line;
        }
        // Filler up to 5 MB, in lines of text without links.
        const std::string text = "<p>" + std::string(96, 'y') + "</p>\n";
        for (; written < 5 * 1000 * 1000; written += text.size())
            page << text;
        page << "</body></html>\n";
    }
    FileSpec spec;
    Boolean isFolder = false;
    PathToFileSpec(String2502(path), spec, isFolder);
    for (auto _ : state) {
        FileInfoCollection* links = nullptr;
        String255 title;
        OSStatus err = ExtractHTMLLinks(String255("text/html; charset=utf-8"), spec,
                                        String2502("hLI http://www.example.org/dir/page.html"), links, title);
        // The count is checked in every iteration, so a scan that loses links reports an error
        // instead of a fast time.
        if (err != noErr || links == nullptr || links->Count() != 50000) {
            state.SkipWithError("the page did not give its 50,000 links");
            // Leaving by break still reaches the unlink below, so the temporary file goes away on
            // failure too.
            break;
        }
        // Each scan hands back a new collection; releasing it here, inside the timed loop, counts
        // its cost and keeps memory from growing with the iterations.
        links->Destroy();
    }
    unlink(path);
    state.SetBytesProcessed(state.iterations() * SInt64(5 * 1000 * 1000));
}
BENCHMARK(ExtractLinksOfLargePage)->Unit(benchmark::kMillisecond);

} // namespace
