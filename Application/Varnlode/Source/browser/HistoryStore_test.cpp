// The history store on a clock of the test's own, in UTC: which entries the
// file keeps across a year's end and a leap year, how visits merge, the file
// written at every change, and history files that are broken, huge or of a
// newer form.
#include "browser/HistoryStore.h"

#include "CoreFoundation/CFNumber.h"
#include "browser/BrowserTestSupport.h"
#include "browser/HistoryTestSupport.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/SupportFolders.h"
#include "model/Preferences.h"
#include "toolkit/MyPropertyLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using historytest::At;
using historytest::UTC;

CFAbsoluteTime gNow = 0;
CFAbsoluteTime TestClock() {
    return gNow;
}

CFDictionaryRef Entry(const char* url, CFAbsoluteTime time, SInt64 visits = 1) {
    CFMutableDictionaryRef record = nullptr;
    CreateMutableDictionary(record);
    CFStringRef text = CFStringCreateWithCString(nullptr, url, kCFStringEncodingUTF8);
    CFNumberRef when = CFNumberCreate(nullptr, kCFNumberDoubleType, &time);
    CFNumberRef count = CFNumberCreate(nullptr, kCFNumberSInt64Type, &visits);
    CFDictionarySetValue(record, kHistoryURLKey, text);
    CFDictionarySetValue(record, kHistoryLastAccessKey, when);
    if (visits >= 0)
        CFDictionarySetValue(record, kHistoryVisitCountKey, count);
    CFRelease(text);
    CFRelease(when);
    CFRelease(count);
    return record;
}

// The URLs of a list, "?" for an entry without one.
std::vector<std::string> URLs(CFArrayRef list) {
    std::vector<std::string> urls;
    for (CFIndex i = 0; list != nullptr && i < CFArrayGetCount(list); ++i) {
        String2502 url;
        urls.push_back(GetHistoryRecordURL(CFArrayGetValueAtIndex(list, i), url) ? url.Str() : "?");
    }
    return urls;
}

SInt64 Visits(CFIndex index) {
    CFDictionaryRef record = nullptr;
    CFAbsoluteTime time = 0;
    UInt32 visits = 0;
    String2502 url;
    return GetHistoryEntry(index, record, time, visits, url) ? SInt64(visits) : -1;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(bwtest::StartMainWindows(RegisterHistoryStartup));
        CFTimeZoneSetDefault(UTC());
        SetHistoryClock(TestClock);
        SetClearHistoryQuestion([] { return OSStatus(noErr); });
    }
    void SetUp() override {
        gNow = At(2026, 3, 10);
        SetPrefInteger(String255("DEFAULT"), String255("RemoveHistoryItemsAfter"), 0);
        FileSpec spec{};
        ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Varn', true, spec), noErr);
        String2502 path;
        ASSERT_EQ(FileSpecToPath(spec, path), noErr);
        folder_ = path.Str();
        path_ = folder_ + "/History.plist";
        RemoveHistoryFiles();
        ASSERT_EQ(LoadHistoryFile(), noErr);
    }
    void RemoveHistoryFiles() {
        for (const std::string& name : Others())
            if (name.rfind("History.plist", 0) == 0)
                std::filesystem::remove(folder_ + "/" + name);
        std::filesystem::remove(path_);
    }
    // The history list as a file holds it now, read back.
    std::vector<std::string> FileURLs() {
        FileSpec spec{};
        GetHistoryFileSpec(spec);
        CFDictionaryRef root = nullptr;
        if (ReadDictionaryFile(spec, 0, root) != noErr)
            return {"(no file)"};
        std::vector<std::string> urls =
            URLs(static_cast<CFArrayRef>(CFDictionaryGetValue(root, CFSTR("HistoryEntries"))));
        CFRelease(root);
        return urls;
    }
    // Writes the entries as the history file and loads it.
    void WriteHistory(CFArrayRef list) {
        CFMutableDictionaryRef root = nullptr;
        CreateMutableDictionary(root);
        CFDictionarySetValue(root, CFSTR("HistoryEntries"), list);
        FileSpec spec{};
        GetHistoryFileSpec(spec);
        ASSERT_EQ(WritePropertyListToFile(spec, root), noErr);
        CFRelease(root);
        ASSERT_EQ(LoadHistoryFile(), noErr);
    }
    // Files in the history's folder, other than the history itself.
    std::vector<std::string> Others() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (e.path().string() != path_ && e.path().filename().string().rfind("History.plist", 0) == 0)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path_, folder_;
};

// Which entries a save keeps: each by its own date, a year being 365 days
// (the preferences' old 356-day value included), across a year's end and
// over a leap day, and an old entry in the middle taking nothing with it.
TEST_F(HistoryStoreTest, KeepsEachEntryByItsOwnDate) {
    constexpr SInt32 kDay = 86400, kYear = 365 * kDay, kOldYear = 356 * kDay;
    struct Case {
        const char* what;
        CFAbsoluteTime now;
        SInt32 keep;
        std::vector<CFAbsoluteTime> times; // entries a, b, c, ... in list order
        std::vector<std::string> kept;
    } cases[] = {
        {"a day over new year",
         At(2026, 1, 1, 6),
         kDay,
         {At(2025, 12, 31, 8), At(2025, 12, 30, 6), At(2026, 1, 1, 5)},
         {"a", "c"}},
        {"an old one in the middle",
         At(2026, 3, 10),
         kDay,
         {At(2026, 3, 10, 10), At(2026, 3, 7), At(2026, 3, 10, 11)},
         {"a", "c"}},
        // 2024 is a leap year: 365 days before 1 March 2025 is 1 March 2024,
        // past 29 February.
        {"a year over a leap day",
         At(2025, 3, 1),
         kYear,
         {At(2024, 3, 1), At(2024, 2, 29), At(2024, 3, 2)},
         {"a", "c"}},
        {"the old year value is 365 days",
         At(2026, 1, 10),
         kOldYear,
         {At(2025, 1, 12), At(2025, 1, 9), At(2025, 1, 18)},
         {"a", "c"}},
        {"keep nothing old", At(2026, 1, 10), 0, {At(2000, 1, 1), At(2026, 1, 10)}, {"a", "b"}},
        {"negative keeps all", At(2026, 1, 10), -5, {At(2000, 1, 1)}, {"a"}},
    };
    for (const Case& c : cases) {
        CFMutableArrayRef list = nullptr;
        CreateMutableArray(list);
        for (size_t i = 0; i < c.times.size(); ++i) {
            const std::string name(1, char('a' + i));
            CFDictionaryRef record = Entry(name.c_str(), c.times[i]);
            CFArrayAppendValue(list, record);
            CFRelease(record);
        }
        CFMutableArrayRef kept = CopyHistoryToKeep(list, c.now, HistoryKeepSeconds(c.keep));
        EXPECT_EQ(URLs(kept), c.kept) << c.what;
        CFRelease(kept);
        CFRelease(list);
    }
    EXPECT_EQ(HistoryKeepSeconds(kOldYear), kYear);
}

// Entries no reader can use are dropped by a pruning save, kept by a save
// that keeps everything.
TEST_F(HistoryStoreTest, UnreadableEntriesGoOnlyWithPruning) {
    CFMutableArrayRef list = nullptr;
    CreateMutableArray(list);
    CFArrayAppendValue(list, CFSTR("not a record"));
    CFDictionaryRef record = Entry("a", At(2026, 3, 10));
    CFArrayAppendValue(list, record);
    CFRelease(record);
    CFMutableArrayRef all = CopyHistoryToKeep(list, gNow, 0);
    CFMutableArrayRef pruned = CopyHistoryToKeep(list, gNow, 86400);
    EXPECT_EQ(CFArrayGetCount(all), 2);
    EXPECT_EQ(URLs(pruned), std::vector<std::string>{"a"});
    CFRelease(all);
    CFRelease(pruned);
    CFRelease(list);
}

TEST_F(HistoryStoreTest, VisitsMergeIntoOneEntryInFront) {
    ASSERT_EQ(AddHistoryEntry(String2502("fLI ftp://Example.org/pub/"), nullptr), noErr);
    gNow += 60;
    ASSERT_EQ(AddHistoryEntry(String2502("fLI ftp://other.org/"), nullptr), noErr);
    gNow += 60;
    // Another letter case of the host and another action: the same place,
    // whose entry takes the new text.
    ASSERT_EQ(AddHistoryEntry(String2502("fDN ftp://example.ORG/pub/"), nullptr), noErr);
    EXPECT_EQ(URLs(GetHistoryList()),
              (std::vector<std::string>{"fDN ftp://example.ORG/pub/", "fLI ftp://other.org/"}));
    EXPECT_EQ(Visits(0), 2);
    CFDictionaryRef record = nullptr;
    CFAbsoluteTime time = 0;
    UInt32 visits = 0;
    String2502 url;
    ASSERT_TRUE(GetHistoryEntry(0, record, time, visits, url));
    EXPECT_EQ(time, gNow);
    // Another user or path is another place.
    gNow += 60;
    AddHistoryEntry(String2502("fLI ftp://me@example.org/pub/"), nullptr);
    AddHistoryEntry(String2502("fLI ftp://example.org/pub/sub/"), nullptr);
    EXPECT_EQ(CFArrayGetCount(GetHistoryList()), 4);
    // And what was visited is in the file already.
    EXPECT_EQ(FileURLs(), URLs(GetHistoryList()));
}

// Two older entries of one place (a file of an older program may hold
// them), an entry from the future and one without a count.
TEST_F(HistoryStoreTest, MergesEveryOldEntryAndKeepsOthersInPlace) {
    CFMutableArrayRef list = nullptr;
    CreateMutableArray(list);
    CFDictionaryRef entries[] = {
        Entry("fLI ftp://future.org/", gNow + 3600), Entry("fLI ftp://a.org/", gNow - 10, 3),
        Entry("fLI ftp://b.org/", gNow - 20, -1), Entry("fLI ftp://a.org/", gNow - 30, 4),
        Entry("fLI ftp://b.org/", gNow - 40)};
    for (CFDictionaryRef e : entries) {
        CFArrayAppendValue(list, e);
        CFRelease(e);
    }
    WriteHistory(list);
    CFRelease(list);
    ASSERT_EQ(AddHistoryEntry(String2502("fLI ftp://a.org/"), nullptr), noErr);
    ASSERT_EQ(AddHistoryEntry(String2502("fLI ftp://b.org/"), nullptr), noErr);
    EXPECT_EQ(URLs(GetHistoryList()), (std::vector<std::string>{"fLI ftp://future.org/", "fLI ftp://b.org/",
                                                                "fLI ftp://a.org/", "fLI ftp://b.org/"}));
    EXPECT_EQ(Visits(2), 8);
    EXPECT_EQ(Visits(1), 2);
    // The entry without a count was not merged and kept its place.
    EXPECT_EQ(Visits(3), -1);
}

// Places shown in panes are recorded without their passwords, and only
// while the history runs.
TEST_F(HistoryStoreTest, PanesRecordVisitsWhileTheHistoryRuns) {
    RecordHistoryVisit(String2502("fLI ftp://me:secret@example.org/pub/"));
    RecordHistoryVisit(String2502("not a URL"));
    ASSERT_EQ(URLs(GetHistoryList()).size(), 1u);
    EXPECT_EQ(URLs(GetHistoryList()).front().find("secret"), std::string::npos);
    EXPECT_NE(URLs(GetHistoryList()).front().find("example.org/pub/"), std::string::npos)
        << URLs(GetHistoryList()).front();

    FinishHistory();
    RecordHistoryVisit(String2502("fLI ftp://after.example.org/"));
    SInt32 code = 0;
    ASSERT_EQ(HistoryStartup(code), noErr);
    EXPECT_EQ(FileURLs().size(), 1u);
    EXPECT_EQ(URLs(GetHistoryList()).size(), 1u);
}

TEST_F(HistoryStoreTest, ClearingEmptiesTheFileAtOnce) {
    AddHistoryEntry(String2502("fLI ftp://a.org/"), nullptr);
    ASSERT_EQ(FileURLs().size(), 1u);
    ClearHistory();
    EXPECT_FALSE(HistoryHasEntries());
    EXPECT_TRUE(FileURLs().empty());
}

// Files no history can be read from are set aside, never overwritten by
// the next save; the history starts empty and writes a file of its own.
TEST_F(HistoryStoreTest, SetsAsideFilesItCannotRead) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* asideName;
    } cases[] = {
        {"not a property list", "<plist><dict><key>HistoryEntries", "History.plist.unreadable"},
        {"root an array", "<plist version=\"1.0\"><array/></plist>", "History.plist.unreadable"},
        {"entries a dictionary",
         "<plist version=\"1.0\"><dict><key>HistoryEntries</key><dict/></dict></plist>",
         "History.plist.unreadable"},
        {"a newer form",
         "<plist version=\"1.0\"><dict><key>HistoryFormat</key><integer>2</integer>"
         "<key>HistoryEntries</key><array/></dict></plist>",
         "History.plist.newer"},
    };
    for (const Case& c : cases) {
        RemoveHistoryFiles();
        vltest::WriteWholeFile(path_, c.bytes);
        ASSERT_EQ(LoadHistoryFile(), noErr) << c.what;
        EXPECT_EQ(GetHistoryFileState(), HistoryFileState::kSetAside) << c.what;
        EXPECT_FALSE(HistoryHasEntries()) << c.what;
        AddHistoryEntry(String2502("fLI ftp://a.org/"), nullptr);
        EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/" + c.asideName), c.bytes) << c.what;
        EXPECT_EQ(FileURLs(), std::vector<std::string>{"fLI ftp://a.org/"}) << c.what;
    }
    // A second bad file does not replace the first one set aside.
    for (const char* junk : {"junk", "more junk"}) {
        vltest::WriteWholeFile(path_, junk);
        ASSERT_EQ(LoadHistoryFile(), noErr);
    }
    EXPECT_EQ(vltest::ReadWholeFile(path_ + ".unreadable"), "junk");
    EXPECT_EQ(Others(), (std::vector<std::string>{"History.plist.newer", "History.plist.unreadable",
                                                  "History.plist.unreadable.1"}));
}

// A file that cannot be set aside is left alone: nothing is written over it.
TEST_F(HistoryStoreTest, LeavesAloneWhatItCannotSetAside) {
    vltest::WriteWholeFile(path_, "junk");
    for (int n = 0; n < 100; ++n)
        vltest::WriteWholeFile(path_ + ".unreadable" + (n == 0 ? std::string() : "." + std::to_string(n)),
                               "x");
    ASSERT_EQ(LoadHistoryFile(), noErr);
    EXPECT_EQ(GetHistoryFileState(), HistoryFileState::kLeftAlone);
    AddHistoryEntry(String2502("fLI ftp://a.org/"), nullptr);
    EXPECT_TRUE(HistoryHasEntries());
    EXPECT_EQ(vltest::ReadWholeFile(path_), "junk");
}

// A history of 100,000 entries, one a minute back from now: what is read is
// pruned by the age kept and bounded, and so is what is written back.
TEST_F(HistoryStoreTest, HugeFileIsPrunedAndBounded) {
    std::string xml = "<plist version=\"1.0\"><dict><key>HistoryFormat</key><integer>1</integer>"
                      "<key>HistoryEntries</key><array>";
    for (int i = 0; i < 100000; ++i) {
        char entry[256];
        std::snprintf(entry, sizeof entry,
                      "<dict><key>HistoryURL</key><string>fLI ftp://h%d.example.org/</string>"
                      "<key>HistoryLastAccess</key><real>%.1f</real>"
                      "<key>HistoryVisitCount</key><integer>1</integer></dict>",
                      i, gNow - 60.0 * i);
        xml += entry;
    }
    xml += "</array></dict></plist>";
    vltest::WriteWholeFile(path_, xml);

    // Everything within a week: 10,080 entries, bounded to the newest.
    SetPrefInteger(String255("DEFAULT"), String255("RemoveHistoryItemsAfter"), 604800);
    ASSERT_EQ(LoadHistoryFile(), noErr);
    EXPECT_EQ(GetHistoryFileState(), HistoryFileState::kLoaded);
    ASSERT_EQ(CFArrayGetCount(GetHistoryList()), kMostHistoryEntries);
    EXPECT_EQ(URLs(GetHistoryList()).front(), "fLI ftp://h0.example.org/");
    // Within a day: 1,441 entries.
    SetPrefInteger(String255("DEFAULT"), String255("RemoveHistoryItemsAfter"), 86400);
    ASSERT_EQ(SaveHistoryFile(), noErr);
    EXPECT_EQ(FileURLs().size(), 1441u);
    EXPECT_LT(std::filesystem::file_size(path_), xml.size() / 10);
}

} // namespace
