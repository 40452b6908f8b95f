// Saving the bookmark collections with 10,000 bookmarks in them: every
// announced change writes all five files in full, each through a temporary
// copy that reaches the disk before it replaces the old file. The files go
// to a temporary support folder of the run's own.
#include "core/StringTables.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

static void BM_SaveCollectionsOf10000Bookmarks(benchmark::State& state) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vl-bookmarks-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    InitStringTables();
    LoadStringTable(String255("RezStrings"));
    LoadStringTable(String255("NonLocalizedStrings"));
    SInt32 code = 0;
    LoadCollections(code);
    // A hundred folders of a hundred bookmarks each.
    for (int f = 0; f < 100; ++f) {
        BookmarkRecord folder = NewBookmarkRecord();
        CFStringRef title = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Folder %d"), f);
        BookmarkSetTitle(folder, title);
        CFRelease(title);
        for (int b = 0; b < 100; ++b) {
            std::string url = "fLI ftp://user" + std::to_string(b) + ":@host" + std::to_string(f) +
                              ".example.org/pub/files/";
            BookmarkRecord bookmark = NewBookmarkRecordWithURL(String2502(url));
            BookmarkAppendChild(folder, bookmark);
            CFRelease(bookmark);
        }
        BookmarkAppendChild(GetBookmarksCollection(), folder);
        CFRelease(folder);
    }
    for (auto _ : state)
        PostBookmarkDidChange(GetBookmarksCollection(), GetBookmarksCollection());
    UnloadCollections();
    DisposeStringTables();
    std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_SaveCollectionsOf10000Bookmarks)->Unit(benchmark::kMillisecond);
