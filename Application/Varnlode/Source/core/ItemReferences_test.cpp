/*
 * Checks FileSpecs (volume, parent folder id, UTF-16 name) and the helpers for HFSUniStr255 names
 * by sending them through conversions and comparing what comes back. The FileSpecNames tests work
 * purely in memory, while the FileSpecTest ones use a temporary folder, create items in it with
 * POSIX calls and look them up through FSRef, FSSpec, URL and fork conversions. One rule runs
 * through the folder tests: a missing item in an existing folder still gives a usable FileSpec,
 * while a missing folder or an impossible name gives an error.
 */
#include "core/ItemReferences.h"

#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes through the text conversion, which turns a colon into a hyphen and cuts at 255; use Units
// when a name must arrive unaltered.
HFSUniStr255 Name(const char* utf8) {
    HFSUniStr255 n;
    StringToHFSUniStr(String255(utf8), n);
    return n;
}

std::string Text(const HFSUniStr255& n) {
    return HFSUniStrToString(n).Str();
}

// Copies the UTF-16 units as they are, so that names such as "a:b" or ".." reach the tested code
// unchanged. The text must have at most 255 units, the room in HFSUniStr255; units past the length
// stay unset.
HFSUniStr255 Units(std::u16string s) {
    HFSUniStr255 n;
    n.length = UInt16(s.size());
    std::memcpy(n.unicode, s.data(), s.size() * 2);
    return n;
}

// Gives each test its own folder, removed with its contents afterwards. The volume for new
// FileSpecs comes from dirSpec, the parent id from DirID.
class FileSpecTest : public ::testing::Test {
protected:
    std::string dir;
    FileSpec dirSpec;

    void SetUp() override {
        dir = vltest::MakeTempFolder("vl-filespec");
        ASSERT_FALSE(dir.empty());
        // PathOf returns resolved paths, so the expected ones must not run through a symbolic link
        // either.
        dir = vltest::RealPath(dir);
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &ref, nullptr), noErr);
        ASSERT_EQ(FSRefToFileSpec(ref, dirSpec), noErr);
    }
    void TearDown() override { vltest::RemoveTree(dir); }

    // The folder id of the test folder, as a parent of the items in it.
    UInt32 DirID() {
        // The parent in dirSpec is the folder above the test folder, so the folder's own id has to
        // be read from its catalog entry.
        FSRef ref;
        FSCatalogInfo info;
        FileSpecToFSRef(dirSpec, ref);
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
        return info.nodeID;
    }

    std::string PathOf(const FSRef& ref) {
        char path[4096];
        // On failure the buffer holds nothing usable; the empty text then fails the comparison in
        // the test.
        if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) != noErr)
            return {};
        return path;
    }
};

} // namespace

TEST(FileSpecNames, UnsetStateAndByteForm) {
    FileSpec spec;
    // Fills the struct with a pattern first, so the expected values can only come from
    // ClearFileSpec.
    std::memset(&spec, 0x5A, sizeof spec);
    ClearFileSpec(spec);
    EXPECT_EQ(spec.volume, -8531);
    EXPECT_EQ(spec.parent, 0x7FFFDEADu);
    EXPECT_EQ(spec.name.length, 0);
    EXPECT_TRUE(IsFileSpecClear(spec));
    spec.parent = 5;
    spec.name = Name("x");
    EXPECT_TRUE(IsFileSpecClear(spec)) << "the volume alone decides";
    spec.volume = -100;
    EXPECT_FALSE(IsFileSpecClear(spec));

    spec = {-101, 0x01020304, Units(u"ab")};
    // Room for the longest name: 2 bytes of volume, 2 reserved, 4 of parent, 2 of length and 255
    // units of 2 bytes make 520.
    UInt8 bytes[520];
    FileSpecToBytes(spec, bytes);
    // The volume -101 is 0xFF9B in 16 bits; after the reserved pair come the parent 01 02 03 04,
    // the length 2 and two bytes for each unit.
    const UInt8 head[] = {0xFF, 0x9B, 0, 0, 1, 2, 3, 4, 0, 2, 0, 'a', 0, 'b'};
    EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0) << "big-endian, two reserved bytes";
    FileSpec back;
    FileSpecFromBytes(bytes, back);
    EXPECT_EQ(back.volume, -101);
    EXPECT_EQ(back.parent, 0x01020304u);
    EXPECT_TRUE(HFSUniStrsEqual(back.name, spec.name));
}

TEST(FileSpecNames, TextToNameAndBack) {
    EXPECT_EQ(Text(Name("a:b")), "a-b");
    String255 withNul;
    // The explicit length keeps the NUL inside the text; the name then gets a hyphen for it, just
    // as for a colon.
    withNul.Assign("a\0b", 3);
    EXPECT_EQ(Text(Name("x")), "x");
    HFSUniStr255 n;
    StringToHFSUniStr(withNul, n);
    EXPECT_EQ(Text(n), "a-b");

    String2502 longText(std::string(300, 'q'));
    StringToHFSUniStr(longText, n);
    EXPECT_EQ(n.length, 255);

    // 300 bytes of two-byte characters: cut at 255 bytes, inside a character,
    // so the whole text falls back to ISO Latin 1 (255 units).
    std::string accented;
    for (int i = 0; i < 150; ++i)
        accented += "\xC3\xA9";
    String2502 acc(accented);
    StringToHFSUniStr(acc, n);
    EXPECT_EQ(n.length, 255);
    // 0xC3 is the first byte of the two-byte character taken as a unit of its own; decoded as
    // UTF-8 the first unit would be 0xE9.
    EXPECT_EQ(n.unicode[0], 0xC3);

    EXPECT_EQ(Text(Name("caf\xC3\xA9")), "caf\xC3\xA9");
    EXPECT_TRUE(IsRepresentableHFSUniStr(Name("caf\xC3\xA9")));
    EXPECT_FALSE(IsRepresentableHFSUniStr(Units(u"a:b"))) << "a colon does not survive";

    CFStringRef cf = nullptr;
    ASSERT_EQ(CFStringCreateWithHFSUniStr(Units(u"x:y"), cf), noErr);
    // The exact conversion keeps the colon, while CFStringToHFSUniStr further down makes "x-y" of
    // the same text.
    CFStringToHFSUniStrExact(cf, n);
    EXPECT_EQ(Text(n), "x:y");
    // Tries both sides of the limit: 255 units fit, while 256 and 300 give an empty name, since an
    // exact conversion may not cut.
    for (CFIndex length : {255, 256, 300}) {
        CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
        for (CFIndex i = 0; i < length; ++i)
            CFStringAppendCString(text, "e", kCFStringEncodingUTF8);
        CFStringToHFSUniStrExact(text, n);
        EXPECT_EQ(HFSUniStrLength(n), length == 255 ? 255 : 0) << "a text of " << length << " units";
        CFRelease(text);
    }
    CFStringToHFSUniStr(cf, n);
    EXPECT_EQ(Text(n), "x-y");
    // The result is a string of its own, released separately from cf below.
    CFStringRef replaced = ReplaceColonsInCFString(cf);
    String255 fs;
    CFStringToFileSystemString(replaced, fs);
    EXPECT_EQ(fs.Str(), "x-y");
    CFStringToFileSystemString(nullptr, fs);
    EXPECT_EQ(fs.Str(), "x-y") << "nil leaves the string alone";
    SafeCFRelease(cf);
    SafeCFRelease(replaced);
    // Here nil empties the name, unlike in CFStringToFileSystemString, which leaves its target
    // alone.
    CFStringToHFSUniStr(nullptr, n);
    EXPECT_EQ(n.length, 0);
}

TEST(FileSpecNames, CopyDeleteSplitShorten) {
    const HFSUniStr255 six = Units(u"abcdef");
    struct Case {
        SInt32 index, count;
        std::u16string copy, afterDelete;
    };
    // Positions count from 1 and the range is clipped to the text. Index 0 with count 3 covers
    // positions 0 to 2, of which 1 and 2 exist, hence "ab"; -3 with count 3 ends at -1 and touches
    // nothing.
    const Case cases[] = {
        {0, 3, u"ab", u"cdef"},  {5, 10, u"ef", u"abcd"}, {2, 2, u"bc", u"adef"},
        {-3, 3, u"", u"abcdef"}, {7, 1, u"", u"abcdef"},  {1, 0, u"", u"abcdef"},
    };
    for (const auto& c : cases) {
        HFSUniStr255 out;
        HFSUniStrCopy(six, c.index, c.count, out);
        EXPECT_TRUE(HFSUniStrsEqual(out, Units(c.copy))) << c.index << "," << c.count;
        HFSUniStr255 d = six;
        HFSUniStrDelete(d, c.index, c.count);
        EXPECT_TRUE(HFSUniStrsEqual(d, Units(c.afterDelete))) << c.index << "," << c.count;
    }

    HFSUniStr255 before, after;
    SplitHFSUniStrAtLast(Units(u"a.tar.gz"), u'.', before, after);
    EXPECT_EQ(Text(before), "a.tar");
    EXPECT_EQ(Text(after), "gz");
    SplitHFSUniStrAtFirst(Units(u"a.tar.gz"), u'.', before, after);
    EXPECT_EQ(Text(before), "a");
    EXPECT_EQ(Text(after), "tar.gz");
    // Without a separator the two splits differ: the one at the last puts the whole text in the
    // second part, the one at the first puts it in the first part.
    SplitHFSUniStrAtLast(Units(u"plain"), u'.', before, after);
    EXPECT_EQ(Text(before), "");
    EXPECT_EQ(Text(after), "plain");
    SplitHFSUniStrAtFirst(Units(u"plain"), u'.', before, after);
    EXPECT_EQ(Text(before), "plain");
    EXPECT_EQ(Text(after), "");

    HFSUniStr255 s = Units(u"abcdefghij");
    // Of the 5 units allowed the marker takes one, which leaves two at each end of the text.
    ShortenHFSUniStr(s, 5, u'-');
    EXPECT_EQ(Text(s), "ab-ij");
    s = Units(u"abcdefghij");
    ShortenHFSUniStr(s, 10, u'-');
    EXPECT_EQ(Text(s), "abcdefghij");
    s = Units(u"ab-cdefghij"); // a marker already there is where the cut happens
    // 11 units must become 6, so the five after the existing marker, "cdefg", go and no second
    // marker is added.
    ShortenHFSUniStr(s, 6, u'-');
    EXPECT_EQ(Text(s), "ab-hij");
    s = Units(u"abcdef");
    ShortenHFSUniStr(s, 0, u'-');
    EXPECT_LE(s.length, 1) << "ends even when nothing but the marker could remain";

    HFSUniStr255 cat;
    // 300 units do not fit in a name, so the result stops at 255.
    HFSUniStrConcat(Units(std::u16string(200, u'x')), Units(std::u16string(100, u'y')), cat);
    EXPECT_EQ(cat.length, 255);
    EXPECT_EQ(HFSUniStrPos(u'x', Units(u"axbx")), 2);
    EXPECT_EQ(HFSUniStrLastPos(u'x', Units(u"axbx")), 4);
    EXPECT_EQ(GetHFSUniStrChar(six, 7), 0);
    // An empty name has no character outside the set, so it passes.
    EXPECT_TRUE(HFSUniStrCharsInSet(Units(u""), CharSet("a")));
    EXPECT_TRUE(HFSUniStrCharsInSet(Units(u"aab"), CharSet("ab")));
    // The low byte of U+0161 is 0x61, the letter a, so this would pass if units were cut to bytes
    // before the lookup.
    EXPECT_FALSE(HFSUniStrCharsInSet(Units(u"a\u0161"), CharSet("ab")));

    HFSUniStr255 file = Units(u"Report.PDF");
    // Suffix and prefix are matched without regard to case: ".pdf" finds ".PDF", and "rep" takes
    // "Rep" off "Report".
    EXPECT_TRUE(HFSUniStrEndsWith(file, String255(".pdf")));
    RemoveHFSUniStrSuffix(file, String255(".pdf"));
    EXPECT_EQ(Text(file), "Report");
    RemoveHFSUniStrPrefix(file, String255("rep"));
    EXPECT_EQ(Text(file), "ort");
    HFSUniStr255 prefixed;
    PrefixHFSUniStrWithString(String255("._"), file, prefixed);
    EXPECT_EQ(Text(prefixed), "._ort");
}

TEST(FileSpecNames, EqualityIsCaseSensitiveButNotSpellingSensitive) {
    // One accented letter as a single unit and as a letter with a combining accent: 4 units
    // against 5, so comparing lengths or raw units would not do.
    EXPECT_TRUE(HFSUniStrsEqual(Units(u"Caf\u00E9"), Units(u"Cafe\u0301")));
    EXPECT_FALSE(HFSUniStrsEqual(Units(u"cafe"), Units(u"Cafe")));
    FileSpec a{-100, 200, Units(u"Caf\u00E9")}, b{-100, 200, Units(u"Cafe\u0301")};
    EXPECT_TRUE(FileSpecsEqual(a, b));
    b.parent = 201;
    EXPECT_FALSE(IsSameFileSpec(a, b));
}

TEST_F(FileSpecTest, ExistingAndMissingItems) {
    close(open((dir + "/here.txt").c_str(), O_CREAT | O_WRONLY, 0600));
    const UInt32 parent = DirID();

    FileSpec spec;
    EXPECT_EQ(MakeFileSpec(dirSpec.volume, parent, String255("here.txt"), spec), noErr);
    FSRef ref;
    ASSERT_EQ(FileSpecToFSRef(spec, ref), noErr);
    EXPECT_EQ(PathOf(ref), dir + "/here.txt");
    FileSpec back;
    ASSERT_EQ(FSRefToFileSpec(ref, back), noErr);
    EXPECT_TRUE(FileSpecsEqual(spec, back));

    // A missing item: -43, and the FileSpec still names it.
    EXPECT_EQ(MakeFileSpec(dirSpec.volume, parent, String255("later.txt"), spec), fnfErr);
    EXPECT_EQ(Text(spec.name), "later.txt");
    EXPECT_EQ(spec.parent, parent);
    FSSpec classic;
    ASSERT_EQ(FileSpecToFSSpec(spec, classic), noErr);
    FileSpec again;
    // The error reports the missing item, yet the FileSpec is filled in, as the next line checks.
    EXPECT_EQ(FSSpecToFileSpec(classic, again), fnfErr);
    EXPECT_TRUE(FileSpecsEqual(spec, again));
    // ...and usable to make it.
    close(open((dir + "/later.txt").c_str(), O_CREAT | O_WRONLY, 0600));
    // The same FileSpec now resolves without being rebuilt, because the item is looked up at the
    // time of the call.
    EXPECT_EQ(FileSpecToFSRef(spec, ref), noErr);
    EXPECT_EQ(FSSpecToFileSpec(classic, again), noErr);

    // The unset FileSpec reaches no folder.
    FileSpec unset;
    ClearFileSpec(unset);
    EXPECT_EQ(FileSpecToFSRef(unset, ref), dirNFErr);
    EXPECT_EQ(FileSpecToFSSpec(unset, classic), dirNFErr);
}

TEST_F(FileSpecTest, HostileNamesNeverLeaveTheFolder) {
    mkdir((dir + "/sub").c_str(), 0700);
    // Lies one level above "sub", where a name read as a relative path would find it.
    close(open((dir + "/secret").c_str(), O_CREAT | O_WRONLY, 0600));
    FSRef subRef;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/sub").c_str()), &subRef, nullptr), noErr);
    FSCatalogInfo info;
    FSGetCatalogInfo(&subRef, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);

    FileSpec spec;
    FSRef ref;
    // As path components these would mean the folder above, the folder itself or nothing at all,
    // so they are refused before any lookup.
    for (const std::u16string& bad : {std::u16string(u".."), std::u16string(u"."), std::u16string(u"")}) {
        spec = {dirSpec.volume, info.nodeID, Units(bad)};
        EXPECT_EQ(FileSpecToFSRef(spec, ref), bdNamErr);
    }
    // A slash is part of the name, never a separator.
    spec = {dirSpec.volume, info.nodeID, Units(u"../secret")};
    // "Not found" although dir/secret exists: the slash was not followed out of "sub".
    EXPECT_EQ(FileSpecToFSRef(spec, ref), fnfErr);
    // A slash in an HFS name is a colon in the POSIX name, so this file is the item that spec
    // names.
    close(open((dir + "/sub/..:secret").c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(FileSpecToFSRef(spec, ref), noErr);
    EXPECT_EQ(PathOf(ref), dir + "/sub/..:secret");
}

TEST_F(FileSpecTest, RootAndLongNames) {
    // Parent id 1 lies above the root folder, so the name plays no part and the lookup ends at
    // "/".
    FileSpec root{dirSpec.volume, 1, Units(u"anything")};
    FSRef ref;
    ASSERT_EQ(FileSpecToFSRef(root, ref), noErr);
    EXPECT_EQ(PathOf(ref), "/");
    FileSpec fromRoot;
    ASSERT_EQ(FSRefToFileSpec(ref, fromRoot), noErr);
    EXPECT_EQ(fromRoot.parent, 1u);

    // A missing item with a long non-ASCII name gets an FSSpec name of at
    // most 63 bytes, cut between characters.
    std::string longName;
    // 40 characters of two bytes are 80 bytes. The limit of 63 falls inside the 32nd character, so
    // 31 whole ones remain, 62 bytes.
    for (int i = 0; i < 40; ++i)
        longName += "\xC3\xA9";
    FileSpec spec;
    MakeFileSpec(dirSpec.volume, DirID(), String255(longName), spec);
    FSSpec classic;
    ASSERT_EQ(FileSpecToFSSpec(spec, classic), noErr);
    EXPECT_EQ(classic.name[0], 62);
    FileSpec back;
    EXPECT_EQ(FSSpecToFileSpec(classic, back), fnfErr);
    // The way back knows only the shortened name, so a long name does not survive a trip through
    // an FSSpec.
    EXPECT_EQ(Text(back.name), longName.substr(0, 62));
}

TEST_F(FileSpecTest, TheRootFolderIsNamedByItsVolume) {
    FSVolumeRefNum volume;
    ASSERT_EQ(FSVolumeRefNumForPath("/", volume), noErr);
    String255 volumeName;
    ASSERT_EQ(GetVolumeName(volume, volumeName), noErr);
    FileSpec byName, byID;
    ASSERT_EQ(MakeFileSpec(volume, 1, volumeName, byName), noErr);
    // Id 2 is the root folder itself, which is the item with parent 1 and the volume's name.
    ASSERT_EQ(MakeFolderFileSpec(volume, 2, byID), noErr);
    EXPECT_EQ(byID.parent, 1u);
    EXPECT_EQ(Text(byID.name), volumeName.Str());
    EXPECT_TRUE(FileSpecsEqual(byName, byID)) << "one folder, two items";
}

TEST_F(FileSpecTest, FileURLsOfExistingAndMissingItems) {
    const UInt32 parent = DirID();
    FileSpec missing;
    ASSERT_EQ(MakeFileSpec(dirSpec.volume, parent, String255("new file.txt"), missing), fnfErr);

    CFURLRef url = nullptr;
    ASSERT_EQ(FileSpecToCFURLAllowMissing(missing, url), noErr);
    UInt8 path[4096];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), dir + "/new file.txt");

    // The URL of the missing item leads back to the same FileSpec, and the
    // item can be made there.
    FileSpec back;
    // A missing item counts as success here, where MakeFileSpec and FSSpecToFileSpec return
    // fnfErr.
    ASSERT_EQ(CFURLToFileSpec(url, back), noErr);
    EXPECT_TRUE(FileSpecsEqual(back, missing));
    close(open(reinterpret_cast<char*>(path), O_CREAT | O_WRONLY, 0600));
    FSRef ref;
    EXPECT_EQ(FileSpecToFSRef(missing, ref), noErr);
    ASSERT_EQ(CFURLToFileSpec(url, back), noErr);
    EXPECT_TRUE(FileSpecsEqual(back, missing));
    SafeCFRelease(url);

    String2502 text;
    FileSpecToURLString(missing, text);
    EXPECT_EQ(text.Str(), vltest::FileURL(dir) + "/new%20file.txt");
    ASSERT_EQ(URLStringToFileSpec(text, back), noErr);
    EXPECT_TRUE(FileSpecsEqual(back, missing));

    // A folder that does not exist, and texts that are no URL.
    EXPECT_EQ(URLStringToFileSpec(String2502(vltest::FileURL(dir) + "/nowhere/x"), back), dirNFErr);
    EXPECT_EQ(URLStringToFileSpec(String2502("not a url"), back), coreFoundationUnknownErr);

    // Names from outside stay inside the folder, or are refused.
    FileSpec hostile{dirSpec.volume, parent, Units(u"../../etc/passwd")};
    ASSERT_EQ(FileSpecToCFURLAllowMissing(hostile, url), noErr);
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
    // Each slash of the name has become a colon, so the path has a single component below the
    // folder.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), dir + "/..:..:etc:passwd");
    SafeCFRelease(url);
    for (const char16_t* bad : {u"..", u"."}) {
        FileSpec dots{dirSpec.volume, parent, Units(bad)};
        // Reset because the URL it held has been released; the check below then shows that the
        // failed call stored nothing.
        url = nullptr;
        EXPECT_EQ(FileSpecToCFURLAllowMissing(dots, url), bdNamErr);
        EXPECT_EQ(url, nullptr);
        // On the first pass the text still holds the URL from above, so the empty result shows
        // that a failure clears it.
        FileSpecToURLString(dots, text);
        EXPECT_EQ(text.Str(), "");
    }
}

TEST_F(FileSpecTest, OpenForkLeadsBackToItsFile) {
    close(open((dir + "/forked").c_str(), O_CREAT | O_WRONLY, 0600));
    FileSpec spec;
    ASSERT_EQ(MakeFileSpec(dirSpec.volume, DirID(), String255("forked"), spec), noErr);
    FSRef ref;
    ASSERT_EQ(FileSpecToFSRef(spec, ref), noErr);
    HFSUniStr255 dataFork;
    FSGetDataForkName(&dataFork);
    FSIORefNum fork = 0;
    ASSERT_EQ(FSOpenFork(&ref, dataFork.length, dataFork.unicode, fsRdPerm, &fork), noErr);
    FileSpec back;
    ASSERT_EQ(ForkRefToFileSpec(fork, back), noErr);
    EXPECT_TRUE(FileSpecsEqual(back, spec));
    // The number stays in the variable after closing, which lets the last check ask about a fork
    // that is no longer open.
    FSCloseFork(fork);
    EXPECT_NE(ForkRefToFileSpec(fork, back), noErr) << "a closed fork names no file";
}
