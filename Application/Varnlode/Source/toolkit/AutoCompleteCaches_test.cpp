/*
 * Tests the stored lists of URLs, hosts, paths and users that text completion draws on, and the
 * two functions that match and order candidates. The fixture points XDG_DATA_HOME at a fresh
 * temporary folder, so loading and saving work on a property list of the test's own. The caches
 * are global state behind free functions: a test that needs them calls Load first, then records
 * texts, reads the live dictionaries and saves. Python serves as an independent reader and writer
 * of the file, so the format is checked by code other than the tested one.
 */
#include "toolkit/AutoCompleteCaches.h"

#include "CoreFoundation/CFDate.h"
#include "model/BundleTablesTest.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/PythonOracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vltest::CFStr;

class AutoCompleteTest : public BundleTablesTest {
protected:
    // The folder is checked before the environment changes: with an empty home_, file_ would
    // become "/Varnlode/Auto Complete.plist" at the root of the disk.
    void SetUp() override {
        BundleTablesTest::SetUp();
        home_ = vltest::MakeTempFolder("autocomplete");
        ASSERT_FALSE(home_.empty());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        file_ = home_ + "/Varnlode/Auto Complete.plist";
    }
    void TearDown() override {
        // Saving comes before RemoveTree, so whatever it writes lands in the temporary folder and
        // is deleted with it.
        SaveAutoCompleteCaches();
        vltest::RemoveTree(home_);
        BundleTablesTest::TearDown();
    }
    // Returns void because ASSERT_EQ leaves the function with a bare return; Cache, which returns
    // a value, has to use EXPECT_EQ.
    static void Load() {
        SInt32 component = 0;
        ASSERT_EQ(LoadAutoCompleteCaches(component), noErr);
        EXPECT_EQ(component, -46);
    }
    // Takes one of the getters and checks on the way that it hands out the shared match and order
    // functions. The dictionary returned is the live one, not a copy: tests change it directly and
    // see later recordings in it. They do not release it.
    static CFMutableDictionaryRef Cache(void (*get)(CFMutableDictionaryRef&, AutoCompleteMatchProc&,
                                                    AutoCompleteOrderProc&)) {
        CFMutableDictionaryRef cache = nullptr;
        AutoCompleteMatchProc match = nullptr;
        AutoCompleteOrderProc order = nullptr;
        get(cache, match, order);
        EXPECT_EQ(match, AutoCompleteMatchPrefix);
        EXPECT_EQ(order, AutoCompleteCompareEntries);
        return cache;
    }
    static void Add(void (*add)(CFStringRef), const std::string& text) {
        CFStringRef s = CFStr(text.c_str());
        add(s);
        CFRelease(s);
    }
    static bool Has(CFDictionaryRef cache, const std::string& text) {
        CFStringRef s = CFStr(text.c_str());
        const bool has = CFDictionaryContainsKey(cache, s);
        CFRelease(s);
        return has;
    }
    // Backdates an entry, so that the order of dates is the test's.
    static void SetDate(CFMutableDictionaryRef cache, const std::string& text, double when) {
        CFStringRef s = CFStr(text.c_str());
        CFDateRef d = CFDateCreate(nullptr, when);
        CFDictionarySetValue(cache, s, d);
        CFRelease(d);
        CFRelease(s);
    }
    std::string home_, file_;
};

// Dates run from 1000 for h0 to 1199 for h199, and h57 is then set back to 10. With 200 entries
// the cache is full, so recording new.test removes h57 and the count stays at 200.
TEST_F(AutoCompleteTest, AFullCacheLosesItsOldestEntryToEachRecording) {
    Load();
    CFMutableDictionaryRef hosts = Cache(GetAutoCompleteHostCache);
    for (int i = 0; i < 200; ++i)
        SetDate(hosts, "h" + std::to_string(i), 1000.0 + i);
    SetDate(hosts, "h57", 10.0); // the oldest
    Add(AutoCompleteAddHost, "new.test");
    EXPECT_EQ(CFDictionaryGetCount(hosts), 200);
    EXPECT_FALSE(Has(hosts, "h57"));
    EXPECT_TRUE(Has(hosts, "new.test"));

    // A text already there still costs the oldest entry: 199 remain.
    Add(AutoCompleteAddHost, "h100");
    // The cache was full again, so h0, dated 1000, had to go; h100 was there already and adds no
    // entry: 200 - 1 = 199.
    EXPECT_EQ(CFDictionaryGetCount(hosts), 199);
    EXPECT_FALSE(Has(hosts, "h0"));
    // Below the limit a known text only gets a new date.
    SetDate(hosts, "h1", 5.0);
    // h1 is now the oldest at 5, but with 199 entries nothing is pruned, so it survives and its
    // date moves past 5.
    Add(AutoCompleteAddHost, "h1");
    EXPECT_EQ(CFDictionaryGetCount(hosts), 199);
    CFStringRef h1 = CFStr("h1");
    EXPECT_GT(CFDateGetAbsoluteTime(CFDateRef(CFDictionaryGetValue(hosts, h1))), 5.0);
    CFRelease(h1);
}

TEST_F(AutoCompleteTest, CompletionsMatchLiteralPrefixesAndSortLikeAPerson) {
    // The typed text must be a proper, case-sensitive prefix: an identical candidate has nothing
    // to add, and an empty text matches nothing rather than everything.
    const struct {
        const char *typed, *candidate;
        bool match;
    } matches[] = {
        {"ftp", "ftp", false},
        {"ftp", "ftp://a", true},
        {"ftp", "FTP://a", false},
        {"", "x", false},
    };
    for (const auto& m : matches) {
        CFStringRef t = CFStr(m.typed), c = CFStr(m.candidate);
        EXPECT_EQ(bool(AutoCompleteMatchPrefix(t, c)), m.match) << m.typed << " " << m.candidate;
        CFRelease(t);
        CFRelease(c);
    }
    // Digits compare as numbers, so 2 comes before 10, and case is ignored, so HOST and host count
    // as equal although the matching above tells them apart.
    const struct {
        const char *a, *b;
        CFComparisonResult order;
    } orders[] = {
        {"host2", "host10", kCFCompareLessThan},
        {"Alpha", "beta", kCFCompareLessThan},
        {"HOST", "host", kCFCompareEqualTo},
    };
    for (const auto& o : orders) {
        CFStringRef a = CFStr(o.a), b = CFStr(o.b);
        EXPECT_EQ(AutoCompleteCompareEntries(a, b), o.order) << o.a << " " << o.b;
        CFRelease(a);
        CFRelease(b);
    }
}

TEST_F(AutoCompleteTest, TheFileKeepsTheFourCachesAndPythonReadsIt) {
    Load();
    Add(AutoCompleteAddURL, "ftp://ann@h.test/pub/");
    Add(AutoCompleteAddHost, "h.test");
    Add(AutoCompleteAddPath, "pub/");
    Add(AutoCompleteAddUser, "ann");
    SaveAutoCompleteCaches();
    // The script gets the path as a line on standard input and prints one line per cache, sorted
    // by key, hence the order Host, Path, URL, User. The True at the end of a line says that its
    // values were read as dates.
    const std::vector<std::string> lines = vltest::RunPythonLines(R"(
import plistlib, sys, datetime
with open(sys.stdin.readline().strip(), 'rb') as f:
    d = plistlib.load(f)
for key in sorted(d):
    print(key, sorted(d[key]), all(isinstance(v, datetime.datetime) for v in d[key].values()))
)",
                                                                  {file_});
    EXPECT_EQ(lines, (std::vector<std::string>{"Host Cache ['h.test'] True", "Path Cache ['pub/'] True",
                                               "URL Cache ['ftp://ann@h.test/pub/'] True",
                                               "User Cache ['ann'] True"}));
    // And they come back.
    Load();
    EXPECT_TRUE(Has(Cache(GetAutoCompletePathCache), "pub/"));
    ClearAutoCompleteCaches();
    EXPECT_EQ(CFDictionaryGetCount(Cache(GetAutoCompleteUserCache)), 0);
}

TEST_F(AutoCompleteTest, AnOddFileLoadsWhatItCanAndKeepsTheNewestTwoHundred) {
    // A Host cache that is an array, a Path cache of 300 entries, and
    // entries that are no text-to-date pairs.
    const std::vector<std::string> lines = vltest::RunPythonLines(R"(
import plistlib, sys, datetime, os
path = sys.stdin.readline().strip()
os.makedirs(os.path.dirname(path), exist_ok=True)
base = datetime.datetime(2020, 1, 1)
paths = {'p%d' % i: base + datetime.timedelta(minutes=i) for i in range(300)}
root = {'URL Cache': {'ftp://h.test/': base, 'odd': 'not a date'},
        'Host Cache': ['h.test'],
        'Path Cache': paths,
        'User Cache': {'ann': base}}
with open(path, 'wb') as f:
    plistlib.dump(root, f)
print('ok')
)",
                                                                  {file_});
    ASSERT_EQ(lines, std::vector<std::string>{"ok"});
    Load();
    // Of the two URL entries only the one with a date survives: a bad value costs its own entry,
    // not the cache. The Host array is no dictionary, so that cache stays empty.
    CFMutableDictionaryRef urls = Cache(GetAutoCompleteURLCache);
    EXPECT_EQ(CFDictionaryGetCount(urls), 1);
    EXPECT_FALSE(Has(urls, "odd"));
    EXPECT_EQ(CFDictionaryGetCount(Cache(GetAutoCompleteHostCache)), 0);
    EXPECT_EQ(CFDictionaryGetCount(Cache(GetAutoCompleteUserCache)), 1);
    CFMutableDictionaryRef paths = Cache(GetAutoCompletePathCache);
    EXPECT_EQ(CFDictionaryGetCount(paths), 200);
    // The entries lie a minute apart, p299 being the newest, so the newest 200 are p100 to p299
    // and p99 just misses.
    EXPECT_TRUE(Has(paths, "p299"));
    EXPECT_TRUE(Has(paths, "p100"));
    EXPECT_FALSE(Has(paths, "p99"));
    // Full now, so it prunes as any full cache does.
    Add(AutoCompleteAddPath, "fresh");
    EXPECT_EQ(CFDictionaryGetCount(paths), 200);
    EXPECT_FALSE(Has(paths, "p100"));

    // Garbage in place of the file: every cache starts empty.
    vltest::WriteWholeFile(file_, "not a property list");
    Load();
    EXPECT_EQ(CFDictionaryGetCount(Cache(GetAutoCompletePathCache)), 0);
}

// Saving must not bring the removed folder back; only loading does. The last count of 0 also shows
// that loading without a file discards the entry still held in memory.
TEST_F(AutoCompleteTest, SavingWithoutTheSupportFolderWritesNothing) {
    Load();
    Add(AutoCompleteAddUser, "ann");
    vltest::RemoveTree(home_ + "/Varnlode");
    SaveAutoCompleteCaches();
    EXPECT_FALSE(vltest::PathExists(home_ + "/Varnlode"));
    Load(); // recreates the folder; nothing to read
    EXPECT_EQ(CFDictionaryGetCount(Cache(GetAutoCompleteUserCache)), 0);
}

} // namespace
