/*
 * Tests the property-list helpers on real files and in memory. The tests that need files get a new
 * folder each from the fixture, name files in it by FileSpec for the helpers and by POSIX path for
 * the checks, and remove it at the end. Lists written by one helper are read back through another,
 * and failures are judged by the status and by what they leave in the variable or on disk.
 * SampleDictionary supplies the usual list, LargeDictionary the one that outgrows a file size
 * limit.
 */
#include "toolkit/MyPropertyLists.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PropertyListsTest : public ::testing::Test {
protected:
    std::string dir;
    FileSpec folder;
    UInt32 folderID = 0;

    void SetUp() override {
        dir = vltest::MakeTempFolder("vl-plist");
        // A fatal failure in SetUp keeps the test body from running; with an empty dir, paths
        // built as dir + "/list.plist" would point at the root folder.
        ASSERT_FALSE(dir.empty());
        dir = vltest::RealPath(dir);
        FSRef ref;
        FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &ref, nullptr);
        FSCatalogInfo info;
        // The folder's own node ID is what the items in it carry as their parent, so Spec needs
        // it; the FileSpec made below supplies only the volume.
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
        folderID = info.nodeID;
        FSRefToFileSpec(ref, folder);
    }
    void TearDown() override { vltest::RemoveTree(dir); }

    // The file need not exist: a name such as missing.plist still gives a FileSpec, and the error
    // then comes from the read under test.
    FileSpec Spec(const char* name) {
        FileSpec f;
        MakeFileSpec(folder.volume, folderID, String255(name), f);
        return f;
    }
};

// Builds the same two entries on each call, so two results compare equal, and the caller releases
// the result. The title has a two-byte UTF-8 character plus & and <, which XML must escape; the
// items are an array holding a number, so nesting and a second value type are covered.
CFMutableDictionaryRef SampleDictionary() {
    CFMutableDictionaryRef d = nullptr;
    CreateMutableDictionary(d);
    CFStringRef key = CFStringCreateWithCString(nullptr, "Title", kCFStringEncodingUTF8);
    CFStringRef value = CFStringCreateWithCString(nullptr, "caf\xC3\xA9 & <b>", kCFStringEncodingUTF8);
    CFDictionarySetValue(d, key, value);
    // The dictionary retains what it is given through its CFType callbacks, so the local
    // references are dropped at once and only d is left to release.
    SafeCFRelease(key);
    SafeCFRelease(value);
    CFMutableArrayRef items = nullptr;
    CreateMutableArrayWithCapacity(2, items);
    SInt32 n = 42;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    CFArrayAppendValue(items, number);
    SafeCFRelease(number);
    CFStringRef itemsKey = CFStringCreateWithCString(nullptr, "Items", kCFStringEncodingUTF8);
    CFDictionarySetValue(d, itemsKey, items);
    SafeCFRelease(itemsKey);
    SafeCFRelease(items);
    return d;
}

} // namespace

TEST(PropertyLists, ContainersAndURLs) {
    CFMutableArrayRef a = nullptr;
    ASSERT_EQ(CreateMutableArray(a), noErr);
    EXPECT_EQ(CFArrayGetCount(a), 0);
    SafeCFRelease(a);

    CFURLRef url = nullptr;
    // The bytes C3 A9 are not allowed in a URL as they stand, so this passes only if the helper
    // copes with text beyond ASCII instead of refusing it.
    ASSERT_EQ(CreateCFURLFromString(String2502("https://example.org/caf\xC3\xA9"), url), noErr);
    SafeCFRelease(url);
    // Cleared because the released address would otherwise remain, and the nil check after the
    // failing call would mean nothing.
    url = nullptr;
    EXPECT_EQ(CreateCFURLFromString(String2502("not a url"), url), coreFoundationUnknownErr);
    EXPECT_EQ(url, nullptr);
}

TEST_F(PropertyListsTest, WrittenListsReadBack) {
    CFMutableDictionaryRef d = SampleDictionary();
    FileSpec file = Spec("Bookmarks.plist");
    ASSERT_EQ(WritePropertyListToFile(file, d), noErr);

    CFDictionaryRef back = nullptr;
    ASSERT_EQ(ReadDictionaryFile(file, kCFPropertyListMutableContainers, back), noErr);
    EXPECT_TRUE(CFEqual(back, d));
    SafeCFRelease(back);

    CFArrayRef wrongKind = reinterpret_cast<CFArrayRef>(&file); // a marker: must stay untouched
    EXPECT_EQ(ReadArrayFile(file, kCFPropertyListImmutable, wrongKind), coreFoundationUnknownErr);
    EXPECT_EQ(wrongKind, reinterpret_cast<CFArrayRef>(&file));
    // That an independent reader understands such files is the plistlib
    // interoperability test's part (PropertyListInterop_test.cpp).
    SafeCFRelease(d);
}

TEST_F(PropertyListsTest, RewritingEmptiesBothForksInPlace) {
    std::string path = dir + "/list.plist";
    {
        std::ofstream out(path);
        out << std::string(10000, '#');
    }
    FileSpec file = Spec("list.plist");
    FSRef ref;
    ASSERT_EQ(FileSpecToFSRef(file, ref), noErr);
    HFSUniStr255 rsrc;
    FSGetResourceForkName(&rsrc);
    // Five bytes go into the resource fork beforehand, so a size of 0 after the rewrite means it
    // was emptied and not that it never held anything.
    FSIORefNum fork = 0;
    ASSERT_EQ(FSOpenFork(&ref, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    ByteCount written = 0;
    FSWriteFork(fork, fsFromStart, 0, 5, "rsrc!", &written);
    ASSERT_EQ(FSCloseFork(fork), noErr);

    CFMutableArrayRef small = nullptr;
    CreateMutableArray(small);
    ASSERT_EQ(WritePropertyListToFile(file, small), noErr);
    SafeCFRelease(small);

    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr), noErr)
        << "the same file: its reference still holds";
    EXPECT_EQ(info.rsrcLogicalSize, 0u);
    std::string text = vltest::ReadWholeFile(path);
    // The XML of an empty array has no # of its own, so one found here would be left from the
    // 10000 written at the start.
    EXPECT_EQ(text.find('#'), std::string::npos) << "no tail of the old contents";
    CFArrayRef back = nullptr;
    ASSERT_EQ(ReadArrayFile(file, kCFPropertyListImmutable, back), noErr);
    EXPECT_EQ(CFArrayGetCount(back), 0);
    SafeCFRelease(back);
}

TEST_F(PropertyListsTest, ReadFailures) {
    CFURLRef url = nullptr;
    CreateCFURLFromString(String2502(vltest::FileURL(dir + "/missing.plist")), url);
    // The address of url is only a marker that is compared and never followed; starting from nil
    // would not show whether the call had written nil.
    CFPropertyListRef list = reinterpret_cast<CFPropertyListRef>(&url);
    OSStatus err = ReadPropertyListFromURL(url, kCFPropertyListImmutable, list);
    EXPECT_NE(err, noErr);
    EXPECT_EQ(list, reinterpret_cast<CFPropertyListRef>(&url)) << "a read error leaves the variable alone";
    SafeCFRelease(url);

    {
        std::ofstream out(dir + "/junk.plist");
        out << "this is not xml";
    }
    CreateCFURLFromString(String2502(vltest::FileURL(dir + "/junk.plist")), url);
    // The variable still holds the marker from the failed read, so finding nil afterwards shows
    // that a parse error, unlike a read error, does write it.
    EXPECT_EQ(ReadPropertyListFromURL(url, kCFPropertyListImmutable, list), coreFoundationUnknownErr);
    EXPECT_EQ(list, nullptr);
    SafeCFRelease(url);

    CFDictionaryRef d = nullptr;
    EXPECT_EQ(ReadDictionaryFile(Spec("missing.plist"), kCFPropertyListImmutable, d), fnfErr);
    EXPECT_EQ(ReadDictionaryFile(Spec("junk.plist"), kCFPropertyListImmutable, d), coreFoundationUnknownErr);
    EXPECT_EQ(d, nullptr);
}

TEST_F(PropertyListsTest, ListThatCannotBeWrittenLeavesTheOldFile) {
    CFMutableDictionaryRef good = SampleDictionary();
    ASSERT_EQ(WritePropertyListToFile(Spec("keep.plist"), good), noErr);
    std::string before = vltest::ReadWholeFile(dir + "/keep.plist");
    // Without this, two failed reads giving empty text would compare equal and the last check
    // would pass for nothing.
    ASSERT_FALSE(before.empty());

    // A URL is no property-list type: the writer must refuse the whole list.
    CFMutableDictionaryRef bad = SampleDictionary();
    CFURLRef url = CFURLCreateWithString(nullptr, CFSTR("http://127.0.0.1/"), nullptr);
    // The two dictionaries differ only in this entry, so nothing but the URL can be the cause of
    // the refusal.
    CFDictionarySetValue(bad, CFSTR("Link"), url);
    EXPECT_EQ(WritePropertyListToFile(Spec("keep.plist"), bad), coreFoundationUnknownErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir + "/keep.plist"), before);
    SafeCFRelease(url);
    SafeCFRelease(bad);
    SafeCFRelease(good);
}

TEST(PropertyLists, RectanglesInBothDictionaryForms) {
    CFMutableDictionaryRef d = nullptr;
    ASSERT_EQ(CreateRectDictionary(CGRect{{1.5f, -2}, {300, 40.25f}}, d), noErr);
    CGRect r{};
    ASSERT_EQ(ReadRectDictionary(d, r), noErr);
    EXPECT_EQ(r.origin.x, 1.5f);
    EXPECT_EQ(r.origin.y, -2);
    EXPECT_EQ(r.size.width, 300);
    EXPECT_EQ(r.size.height, 40.25f);
    SafeCFRelease(d);

    // "x" and "y" without "width": the edge form is read instead.
    CreateMutableDictionaryWithCapacity(0, d);
    const std::pair<const char*, float> entries[] = {{"x", 5},     {"y", 6},        {"Top", 10},
                                                     {"Left", 20}, {"Bottom", 110}, {"Right", 220}};
    for (const auto& [key, value] : entries)
        MyCFDictionarySetFloat32(d, String255(key), value);
    // The origin comes from Left and Top, the size from the differences: 220 - 20 = 200 wide and
    // 110 - 10 = 100 high. An x of 5 or a y of 6 would mean that values of the incomplete form had
    // leaked in.
    ASSERT_EQ(ReadRectDictionary(d, r), noErr);
    EXPECT_EQ(r.origin.x, 20);
    EXPECT_EQ(r.origin.y, 10);
    EXPECT_EQ(r.size.width, 200);
    EXPECT_EQ(r.size.height, 100);

    // Neither form whole: an error, and the rectangle stays as it was.
    MyCFDictionaryRemoveValue(d, String255("Right"));
    EXPECT_NE(ReadRectDictionary(d, r), noErr);
    EXPECT_EQ(r.origin.x, 20);
    EXPECT_EQ(r.size.width, 200);
    SafeCFRelease(d);
}

TEST_F(PropertyListsTest, ListsThroughURLsAndRootsOfAnyKind) {
    CFMutableDictionaryRef d = SampleDictionary();
    CFURLRef url = nullptr;
    ASSERT_EQ(CreateCFURLFromString(String2502(vltest::FileURL(dir + "/any.plist")), url), noErr);
    ASSERT_EQ(WritePropertyListToURL(url, d), noErr);
    SafeCFRelease(url);

    CFPropertyListRef list = nullptr;
    ASSERT_EQ(ReadPropertyListFile(Spec("any.plist"), kCFPropertyListImmutable, list), noErr);
    EXPECT_TRUE(CFEqual(list, d));
    SafeCFRelease(list);

    CFSetRef set = nullptr;
    EXPECT_EQ(ReadSetFile(Spec("any.plist"), kCFPropertyListImmutable, set), coreFoundationUnknownErr);
    EXPECT_EQ(set, nullptr);
    SafeCFRelease(d);
}

namespace {

// A dictionary whose XML takes some kilobytes.
CFMutableDictionaryRef LargeDictionary() {
    CFMutableDictionaryRef d = SampleDictionary();
    // Each entry takes more than 40 bytes of XML, so 200 of them pass 8000 bytes, far beyond the
    // 512 the full-disk test allows.
    for (int i = 0; i < 200; ++i)
        MyCFDictionarySetSInt64(d, String255("key number " + std::to_string(i)), i);
    return d;
}

// Lists hidden files too, so a temporary file with a leading dot would show. readdir gives no
// fixed order, hence the sort that lets two listings be compared with ==; a folder that cannot be
// opened gives an empty list.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(PropertyListsTest, AFullDiskLeavesTheOldFileByteForByte) {
    CFMutableDictionaryRef good = SampleDictionary();
    ASSERT_EQ(WritePropertyListToFile(Spec("prefs.plist"), good), noErr);
    std::string before = vltest::ReadWholeFile(dir + "/prefs.plist");
    std::vector<std::string> names = Names(dir);

    // The file size limit stands for a full disk: writes past it fail with
    // EFBIG (the signal it would also raise is ignored here).
    CFMutableDictionaryRef large = LargeDictionary();
    OSStatus err;
    {
        // The limit lives only in this block, so the reads and the second write after it run
        // without it.
        vltest::FileSizeLimit limit(512);
        ASSERT_TRUE(limit.Set());
        err = WritePropertyListToFile(Spec("prefs.plist"), large);
    }

    EXPECT_NE(err, noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir + "/prefs.plist"), before);
    EXPECT_EQ(Names(dir), names) << "no temporary file left behind";
    ASSERT_EQ(WritePropertyListToFile(Spec("prefs.plist"), large), noErr);
    CFDictionaryRef back = nullptr;
    ASSERT_EQ(ReadDictionaryFile(Spec("prefs.plist"), kCFPropertyListImmutable, back), noErr);
    EXPECT_TRUE(CFEqual(back, large));
    SafeCFRelease(back);
    SafeCFRelease(large);
    SafeCFRelease(good);
}

TEST_F(PropertyListsTest, RewritingKeepsModeLinksAndFinderInformation) {
    CFMutableDictionaryRef d = SampleDictionary();
    std::string path = dir + "/real.plist";
    ASSERT_EQ(WritePropertyListToFile(Spec("real.plist"), d), noErr);
    // 0640 differs from the 0600 a new file gets, so the check after the rewrite can tell a kept
    // mode from a fresh one.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    FSCatalogInfo info{};
    FInfo finder{'TEXT', 'Varn', 0, {0, 0}, 0};
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    ASSERT_EQ(symlink("real.plist", (dir + "/link.plist").c_str()), 0);

    CFMutableDictionaryRef large = LargeDictionary();
    ASSERT_EQ(WritePropertyListToFile(Spec("link.plist"), large), noErr);
    struct stat st;
    // lstat looks at the link itself, stat further down at the file it leads to; a rewrite that
    // replaced the link would fail here.
    ASSERT_EQ(lstat((dir + "/link.plist").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link still names the file";
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    CFDictionaryRef back = nullptr;
    ASSERT_EQ(ReadDictionaryFile(Spec("real.plist"), kCFPropertyListImmutable, back), noErr);
    EXPECT_TRUE(CFEqual(back, large));
    SafeCFRelease(back);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr), noErr)
        << "the reference made before the rewrite still holds";
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    EXPECT_EQ(finder.fdType, OSType('TEXT'));
    EXPECT_EQ(finder.fdCreator, OSType('Varn'));
    SafeCFRelease(large);
    SafeCFRelease(d);
}
