/*
 * Checks the transfer settings as callers see them: file name extensions, overwrite modes, text or
 * binary choice, MIME types, default protocol, edit-with list, downloads folder and local file
 * size. The extension tests need no set-up; the others run in a fixture that initialises the
 * preferences and a scratch folder. Most of those store a value straight into the preferences,
 * often an invalid one, and then ask the getter, so they pin down the fallback as much as the
 * normal answer. Stored values would carry over from test to test, so the fixture removes them
 * afterwards.
 */
#include "protocols/engine/TransferPreferences.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStrings.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace {

// Each name goes through both forms of the function, which must agree. The text after the last dot
// counts, once a single trailing "~" is gone: "notes.txt~~" becomes "notes.txt~" and yields
// "txt~", while "~" becomes empty and yields nothing.
TEST(FileNameExtension, Table) {
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"notes.txt", "txt"},
        {"notes.txt~", "txt"},   // an editor's backup keeps its type
        {"notes.txt~~", "txt~"}, // only one "~" goes
        {"REPORT.PDF", "pdf"},
        {".profile", ""}, // a leading dot hides, it does not type
        {".config.json", "json"},
        {"Makefile", ""},
        {"archive.tar.gz", "gz"},
        {"trailing.", ""},
        {"~", ""},
        {"", ""},
        {"Bild.JPÉG", "jpég"}, // case folded beyond ASCII
        {"a.b/c", "b/c"},      // names come whole; a path is not split here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand so that a name without an extension must clear the result, not just
        // leave it alone.
        String255 extension("stale");
        FileNameExtension(String255(c.name), extension);
        EXPECT_EQ(extension.Str(), c.extension);
        CFStringRef copy = CopyFileNameExtension(String255(c.name));
        // A name without an extension still gives a string, an empty one; the caller owns it and
        // releases it.
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(PascalStringFromCFString(copy).Str(), c.extension);
        SafeCFRelease(copy);
    }
}

// 0xC4 opens a two-byte UTF-8 sequence, but "B" cannot continue it, so the name is not valid UTF-8
// and a strict conversion would give no text.
TEST(FileNameExtension, BytesThatAreNotUTF8StillGiveText) {
    String255 name;
    // The literal is split because a hex escape takes every hex digit that follows: "\xC4B" would
    // be read as one escape, not as two bytes.
    name.Assign(std::string_view("x.\xC4"
                                 "B"));
    String255 extension;
    FileNameExtension(name, extension);
    // Read as Latin-1 ("ÄB"), folded, handed back as UTF-8.
    EXPECT_EQ(extension.Str(), "\xC3\xA4"
                               "b");
}

} // namespace

namespace {

// The keys TearDown removes. A test that stores under another key must add it here, or its value
// stays visible to the tests that run later.
const char* const kKeys[] = {"OverwriteUploadFile",   "OverwriteUploadFolder",  "ASCIIFileExtensions",
                             "DefaultProtocol",       "EditWithFileExtensions", "DownloadsFolder",
                             "OverwriteDownloadFile", "OverwriteDownloadFolder"};

// Starts each test with initialised preferences and an empty scratch folder. TearDown undoes this
// in reverse order, with the base class first on the way in and last on the way out.
class TransferPreferencesTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        dir_ = vltest::MakeTempFolder("vl-transfer-prefs");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        for (const char* key : kKeys) {
            CFStringRef name = vltest::CFStr(key);
            // A null value removes the key, so the next test finds it unset.
            CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
            CFRelease(name);
        }
        ReleasePrefDefaults();
        vltest::RemoveTree(dir_);
        BundleTablesTest::TearDown();
    }
    // Stores an array under a key, with values of mixed types allowed so that a test can plant
    // entries of the wrong kind. The array retains what it is given, so the caller still releases
    // its own references.
    static void SetArray(const char* key, std::initializer_list<CFTypeRef> values) {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (CFTypeRef v : values)
            CFArrayAppendValue(array, v);
        CFStringRef name = vltest::CFStr(key);
        CFPreferencesSetAppValue(name, array, kCFPreferencesCurrentApplication);
        CFRelease(name);
        CFRelease(array);
    }
    // Uses EXPECT because an ASSERT cannot be used in a function that returns a value; a failure
    // is reported with the path and the test goes on.
    FileSpec SpecOf(const std::string& path) {
        FileSpec spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(path.c_str()), spec, isFolder), noErr) << path;
        return spec;
    }
    std::string dir_;
};

// The upload modes end at 4 and the download modes at 5, so a stored 5 reads as 1 for an upload
// and as 5 for a download. 0, 6 and -2 read as 1 for all of them.
TEST_F(TransferPreferencesTest, OverwriteModesOutsideTheirRangeAsk) {
    const String2502 url("fUP ftp://h.test/a");
    const struct {
        const char* key;
        SInt32 (*get)(const SafeString&);
        SInt32 last;
    } modes[] = {
        {"OverwriteUploadFile", GetOverwriteUploadFileMode, 4},
        {"OverwriteUploadFolder", GetOverwriteUploadFolderMode, 4},
        {"OverwriteDownloadFile", GetOverwriteDownloadFileMode, 5},
        {"OverwriteDownloadFolder", GetOverwriteDownloadFolderMode, 5},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.key);
        EXPECT_EQ(m.get(url), 1) << "unset";
        for (SInt32 value : {1, 2, 3, 4, 5, 0, 6, -2}) {
            // Stored under "DEFAULT" but read through a URL with a host: without an entry of its
            // own the host takes the default.
            SetPrefInteger(String255("DEFAULT"), String255(m.key), value);
            EXPECT_EQ(m.get(url), value >= 1 && value <= m.last ? value : 1) << value;
        }
        // A text is no mode.
        SetPrefString(String255("DEFAULT"), String255(m.key), String255("replace"));
        EXPECT_EQ(m.get(url), 1);
    }
}

// Mode 0 is resolved to 1 for a listed extension and to 2 otherwise; 1 and 2 pass through
// unchanged. The name's extension is folded to lower case but the list entries are not, so
// "Read.TXT" matches "txt" and "page.html" misses "HTML".
TEST_F(TransferPreferencesTest, OnlyAnAutomaticModeTurnsTextByAnExactExtension) {
    CFStringRef txt = vltest::CFStr("txt"), upper = vltest::CFStr("HTML");
    const SInt32 three = 3;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &three);
    // The number comes first to show that an entry that is no string is passed over and does not
    // end the search.
    SetArray("ASCIIFileExtensions", {number, txt, upper});
    const struct {
        SInt32 mode;
        const char* path;
        SInt32 result;
    } cases[] = {
        {0, "fDN ftp://h.test/dir/Read.TXT", 1},
        {0, "/dir/notes.txt~", 1},
        {0, "fDN ftp://h.test/Makefile", 2},
        {0, "/dir/page.html", 2}, // the entry in upper case never matches
        {2, "/dir/a.txt", 2},
        {1, "/dir/a.bin", 1},
    };
    for (const auto& c : cases) {
        // The call replaces the mode in place, so it gets a copy of the constant table's value.
        SInt32 mode = c.mode;
        ResolveTransferMode(mode, String2502(c.path));
        EXPECT_EQ(mode, c.result) << c.path;
    }
    CFRelease(txt);
    CFRelease(upper);
    CFRelease(number);
}

TEST_F(TransferPreferencesTest, MIMETypesCompareWithoutCaseParametersOrAnXPrefix) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"application/x-gzip", "Application/GZIP; charset=x", true},
        {" text/plain\t", "TEXT/PLAIN;format=flowed", true},
        {"text/plain", "text/html", false},
        {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(SameMIMEType(String255(c.a), String255(c.b))), c.same) << c.a << " / " << c.b;
    String255 type;
    MIMETypeForFileName(String255("notes.TXT"), type);
    EXPECT_EQ(type.Str(), "text/plain");
    // The variable still holds "text/plain" from the call before; an unknown type has to empty it.
    MIMETypeForFileName(String255("Makefile"), type);
    EXPECT_EQ(type.Str(), "");
}

// The unknown name is stored after "sftp", so the answer must fall back to the built-in protocol
// and not to the last valid one.
TEST_F(TransferPreferencesTest, TheDefaultProtocolIsVftpUnlessASchemeIsNamed) {
    EXPECT_EQ(GetDefaultProtocol(), kProtocolVFTP);
    for (const auto& [name, kind] : std::vector<std::pair<const char*, ProtocolKind>>{
             {"sftp", kProtocolSFTP}, {"nonsense", kProtocolVFTP}}) {
        SetPrefString(String255("DEFAULT"), String255("DefaultProtocol"), String255(name));
        EXPECT_EQ(GetDefaultProtocol(), kind) << name;
    }
}

TEST_F(TransferPreferencesTest, EditWithExtensionsAreAddedOnceAndRemovedWhenThere) {
    const String2502 url("fDN ftp://h.test/dir/page.HTML");
    EXPECT_FALSE(IsEditWithFileExtension(url));
    CFStringRef key = vltest::CFStr("EditWithFileExtensions");
    CFStringRef wrongType = vltest::CFStr("html");
    CFPreferencesSetAppValue(key, wrongType, kCFPreferencesCurrentApplication);
    EXPECT_FALSE(IsEditWithFileExtension(url)) << "a value that is no array counts as none";
    // Adding replaces the value of the wrong type with an array, and the second call must find the
    // extension already there: the count below stays 1.
    SetEditWithFileExtension(url, true);
    SetEditWithFileExtension(url, true);
    EXPECT_TRUE(IsEditWithFileExtension(url));
    CFArrayRef stored =
        static_cast<CFArrayRef>(CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(CFArrayGetCount(stored), 1);
    SInt32 index = -1;
    // The URL ends in "HTML", yet the entry is found as "html": extensions are stored folded.
    EXPECT_TRUE(FindStringInCFArray(String255("html"), stored, index));
    EXPECT_EQ(index, 0);
    CFRelease(stored);
    SetEditWithFileExtension(String2502("fDN ftp://h.test/x.txt"), false); // absent: nothing changes
    SetEditWithFileExtension(url, false);
    EXPECT_FALSE(IsEditWithFileExtension(url));
    CFRelease(wrongType);
    CFRelease(key);
}

TEST_F(TransferPreferencesTest, TheDownloadsFolderIsTheChosenOneWhileItResolves) {
    FileSpec folder;
    ASSERT_EQ(GetDownloadsFolder(folder), noErr);
    String2502 path;
    ASSERT_EQ(FileSpecToPath(folder, path), noErr);
    // Both sides are compared as resolved paths, so a symbolic link on the way to the folder makes
    // no difference.
    EXPECT_EQ(path.Str(), vltest::RealPath(std::string(getenv("HOME")) + "/Downloads"));

    const std::string chosen = dir_ + "/chosen";
    ASSERT_EQ(mkdir(chosen.c_str(), 0755), 0);
    ASSERT_EQ(SetDownloadsFolder(SpecOf(chosen)), noErr);
    ASSERT_EQ(GetDownloadsFolder(folder), noErr);
    ASSERT_EQ(FileSpecToPath(folder, path), noErr);
    EXPECT_EQ(path.Str(), vltest::RealPath(chosen));

    // The setting is left as it was and only its folder goes, so the getter must notice that the
    // choice no longer resolves.
    vltest::RemoveTree(chosen);
    ASSERT_EQ(GetDownloadsFolder(folder), noErr);
    ASSERT_EQ(FileSpecToPath(folder, path), noErr);
    EXPECT_EQ(path.Str(), vltest::RealPath(std::string(getenv("HOME")) + "/Downloads")) << "gone: the user's";
}

TEST_F(TransferPreferencesTest, LocalFileSizeIsTheDataForkOfAFileOrItsAliasTarget) {
    vltest::WriteWholeFile(dir_ + "/ten", "0123456789");
    const FileSpec ten = SpecOf(dir_ + "/ten");
    EXPECT_EQ(LocalFileSize(ten), 10);
    FileSpec alias;
    // fnfErr is the expected answer here: the name does not exist yet, but the spec is filled in
    // and can be used to create the file.
    ASSERT_EQ(MakeFileSpec(ten.volume, ten.parent, String255("alias to ten"), alias), fnfErr);
    ASSERT_EQ(CreateAliasFile(alias, 0, 0, ten), noErr);
    // 10 is the length of the target's text, so the alias was followed and not measured itself.
    EXPECT_EQ(LocalFileSize(alias), 10);
    EXPECT_EQ(LocalFileSize(SpecOf(dir_)), 0);
    FileSpec missing;
    MakeFileSpec(ten.volume, ten.parent, String255("missing"), missing);
    // A folder and a missing file both count as 0, so a caller cannot tell them from an empty file
    // by the size.
    EXPECT_EQ(LocalFileSize(missing), 0);
}

} // namespace
