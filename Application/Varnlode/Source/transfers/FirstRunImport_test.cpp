// Runs against gnome-keyring on a private session bus (see KeyringSession.h):
// the passwords of old files must end up there.
#include "transfers/FirstRunImport.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFPropertyList.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/PythonOracle.h"
#include "TestSupport/TestSupport.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyResourceFiles.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/LegacyBookmarkFiles.h"
#include "model/Preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const bool kInSession = (vltest::EnterKeyringSession(), true);

using vltest::CFStr;

FileSpec SpecOf(const std::string& path) {
    FileSpec spec;
    Boolean isFolder = false;
    EXPECT_NE(PathToFileSpec(String2502(path), spec, isFolder), -120) << path;
    return spec;
}

void MakeFolder(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
}

Handle AliasTo(const std::string& path) {
    AliasHandle alias = nullptr;
    EXPECT_EQ(NewAliasRecord(nullptr, SpecOf(path), alias), noErr) << path;
    return reinterpret_cast<Handle>(alias);
}

// An old bookmark file: the URL lines in the data fork and, for the n-th
// URL, the alias of its local item as 'SORC' 127 + n.
void OldBookmarkFile(const std::string& path, const std::string& lines,
                     std::vector<std::pair<SInt16, std::string>> items = {}, OSType creator = 'Varn') {
    vltest::WriteWholeFile(path, lines);
    FileSpec spec = SpecOf(path);
    EnsureResourceFork(spec);
    FInfo finder;
    ASSERT_EQ(GetFinderInfo(spec, finder), noErr);
    finder.fdType = 'AURL';
    finder.fdCreator = creator;
    ASSERT_EQ(SetFinderInfo(spec, finder), noErr);
    for (auto& [id, target] : items) {
        Handle alias = AliasTo(target);
        ASSERT_EQ(WriteResourceToFile(spec, 'SORC', id, String255(), alias), noErr);
        DisposeHandle(alias);
    }
}

// A mirror cache header naming the URL, in the local folder.
void MirrorCache(const std::string& folder, const std::string& url) {
    MakeFolder(folder + "/.VarnlodeMirrorCacheData");
    std::string header = {0, 2, 0, 8, char(url.size() >> 8), char(url.size() & 0xFF)};
    vltest::WriteWholeFile(folder + "/.VarnlodeMirrorCacheData/Current Cache.1", header + url + "records");
}

// The old net-disk list: an alias of each folder as data, then a string
// that is no alias.
void NetDiskList(const std::string& path, std::initializer_list<std::string> folders) {
    CFMutableArrayRef disks = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& folder : folders) {
        Handle alias = AliasTo(folder);
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias), GetHandleSize(alias));
        CFArrayAppendValue(disks, data);
        CFRelease(data);
        DisposeHandle(alias);
    }
    CFArrayAppendValue(disks, CFSTR("not an alias"));
    const void* key = CFSTR("NetDisks");
    const void* value = disks;
    CFDictionaryRef root = CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFDataRef xml = CFPropertyListCreateData(nullptr, root, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    vltest::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)),
                                             size_t(CFDataGetLength(xml))));
    CFRelease(xml);
    CFRelease(root);
    CFRelease(disks);
}

const char* kPrintCollections = R"(
import plistlib, sys, os
def show(b, depth):
    line = '  ' * depth + b.get('Title', '-') + ' ' + b.get('BookmarkCode', '') + ' ' + b.get('URL', '')
    if 'Hint' in b:
        line += ' @' + os.path.basename(b['Hint'].get('Path', '?'))
    print(line.rstrip())
    for c in b.get('Children', []):
        show(c, depth + 1)
for path in sys.stdin.read().split('\n'):
    if path:
        print('#', os.path.basename(path))
        show(plistlib.load(open(path, 'rb')), 0)
)";

class FirstRunImportTest : public BundleTablesTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kInSession);
        BundleTablesTest::SetUp();
        home_ = vltest::MakeTempFolder("first run import");
        ASSERT_FALSE(home_.empty());
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        MakeFolder(home_ + "/data");
        MakeFolder(home_ + "/config");
        ForgetPreferences();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    }
    void TearDown() override {
        ReleasePrefDefaults();
        ForgetPreferences();
        vltest::RemoveTree(home_);
        BundleTablesTest::TearDown();
    }
    // The preference domains live on in the process between tests.
    static void ForgetPreferences() {
        for (CFStringRef domain : {kCFPreferencesCurrentApplication, CFSTR("com.brackwen.varnlode")}) {
            CFArrayRef keys =
                CFPreferencesCopyKeyList(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
            for (CFIndex i = 0; keys != nullptr && i < CFArrayGetCount(keys); ++i)
                CFPreferencesSetAppValue(static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i)), nullptr,
                                         domain);
            if (keys != nullptr)
                CFRelease(keys);
        }
    }
    void Run() {
        SInt32 code = 0;
        EXPECT_EQ(RunFirstRunImport(code), noErr);
        EXPECT_EQ(code, -47);
        EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("Varnlode10FirstRun")));
        EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("Varnlode10NetDiskImport")));
    }
    std::vector<std::string> Collections(std::initializer_list<const char*> names) const {
        std::vector<std::string> paths;
        for (const char* name : names)
            paths.push_back(home_ + "/data/Varnlode/" + name);
        return vltest::RunPythonLines(kPrintCollections, paths);
    }
    static std::string SecretOf(const std::string& server, const std::string& user) {
        int status = 0;
        return vltest::RunCommand("secret-tool lookup server " + server + " account " + user, status);
    }
    std::string home_;
};

} // namespace

TEST_F(FirstRunImportTest, AFirstStartWithNothingOldWritesNothingAndSetsBothFlags) {
    Run();
    EXPECT_FALSE(vltest::PathExists(home_ + "/data/Varnlode"));
}

TEST_F(FirstRunImportTest, OldFoldersNetDisksAndPreferencesAreCarriedOverOnceWithPasswordsInTheKeychain) {
    const std::string support = home_ + "/data/Varnlode", old = support + "/Bookmarks";
    MakeFolder(support);
    MakeFolder(old);
    MakeFolder(old + "/Work");
    MakeFolder(home_ + "/site");
    MakeFolder(home_ + "/second");
    OldBookmarkFile(old + "/Site", "fLI ftp://joe:secret@example.org/pub/\rnot a URL at all\r\n",
                    {{128, home_ + "/site"}});
    OldBookmarkFile(old + "/Several", "sLI sftp://a.example/\nsLI sftp://b.example/\r\nsLI sftp://c.example/",
                    {{129, home_ + "/second"}});
    OldBookmarkFile(old + "/Foreign", "fLI ftp://foreign.example/", {}, 'XXXX');
    OldBookmarkFile(old + "/.Hidden", "fLI ftp://hidden.example/");
    OldBookmarkFile(old + "/Empty", "");
    OldBookmarkFile(old + "/Work/Server", "sLI sftp://ann@work.example/srv/");
    vltest::WriteWholeFile(old + "/notes.txt", "fLI ftp://not.a.bookmark.file/");

    // The user's collection exists already and gains the old folder at its
    // end; an existing Auto Uploads file is never touched.
    vltest::WriteWholeFile(support + "/Bookmarks.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Title</key><string>Bookmarks</string><key>Children</key><array>
<dict><key>Title</key><string>Mine</string><key>URL</key><string>ftp://mine.example/</string>
<key>BookmarkCode</key><string>fLI</string></dict></array></dict></plist>)");
    const std::string autoUploads =
        "<plist version=\"1.0\"><dict><key>Title</key><string>Kept</string></dict></plist>";
    vltest::WriteWholeFile(support + "/Auto Uploads.plist", autoUploads);

    // The old net-disk list: a folder with a mirror cache (its URL with a
    // password), one without (skipped) and an element that is no alias.
    MakeFolder(support + "/Net Disks");
    MakeFolder(home_ + "/disk");
    MakeFolder(home_ + "/nocache");
    MirrorCache(home_ + "/disk", "fNU ftp://nd:diskpw@nd.example/up/");
    NetDiskList(support + "/Net Disks/Net Disks.plist", {home_ + "/disk", home_ + "/nocache"});

    // The old preferences fill what ours lack.
    CFPreferencesSetAppValue(CFSTR("UsePassive"), kCFBooleanFalse, CFSTR("com.brackwen.varnlode"));
    CFPreferencesSetAppValue(CFSTR("OldOnly"), CFSTR("carried"), CFSTR("com.brackwen.varnlode"));
    CFPreferencesSetAppValue(CFSTR("Both"), CFSTR("old"), CFSTR("com.brackwen.varnlode"));
    CFPreferencesSetAppValue(CFSTR("Both"), CFSTR("current"), kCFPreferencesCurrentApplication);

    Run();

    const std::vector<std::string> expected = {
        "# Bookmarks.plist",
        "Bookmarks",
        "  Mine fLI ftp://mine.example/",
        "  Imported Varnlode Bookmarks",
        "    Empty",
        "    Several",
        "      - sLI sftp://a.example/",
        "      - sLI sftp://b.example/ @second",
        "      - sLI sftp://c.example/",
        "    Site fLI ftp://joe:@example.org/pub/ @site",
        "    Work",
        "      Server sLI sftp://ann:@work.example/srv/",
        "# Bookmarks Bar.plist",
        "- qOT varnlode://bookmarksbar/",
        "# Net Disks.plist",
        "- qOT varnlode://netdisks/",
        "  - fDU ftp://nd:@nd.example/up/ @disk",
        "# Scheduled Bookmarks.plist",
        "- qOT varnlode://scheduledbookmarks/",
    };
    std::vector<std::string> got = Collections(
        {"Bookmarks.plist", "Bookmarks Bar.plist", "Net Disks.plist", "Scheduled Bookmarks.plist"});
    // A folder lists in the file system's order: compare the lines (each
    // indented by its depth) sorted.
    std::vector<std::string> sortedExpected = expected;
    std::sort(got.begin(), got.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(got, sortedExpected);
    EXPECT_EQ(vltest::ReadWholeFile(support + "/Auto Uploads.plist"), autoUploads);
    for (const char* name : {"Bookmarks.plist", "Net Disks.plist"})
        EXPECT_EQ(vltest::ReadWholeFile(support + "/" + name).find("secret"), std::string::npos);
    EXPECT_EQ(vltest::ReadWholeFile(support + "/Net Disks.plist").find("diskpw"), std::string::npos);

    // The passwords are in the keychain instead.
    EXPECT_EQ(SecretOf("example.org", "joe"), "secret");
    EXPECT_EQ(SecretOf("nd.example", "nd"), "diskpw");

    auto text = [](CFStringRef key) -> std::string {
        CFPropertyListRef v = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
        std::string out = v == nullptr ? "-"
                          : CFGetTypeID(v) == CFStringGetTypeID()
                              ? vltest::TextOf(static_cast<CFStringRef>(v))
                          : v == kCFBooleanFalse ? "false"
                                                 : "?";
        if (v != nullptr)
            CFRelease(v);
        return out;
    };
    EXPECT_EQ(text(CFSTR("OldOnly")), "carried");
    EXPECT_EQ(text(CFSTR("Both")), "current");
    EXPECT_EQ(text(CFSTR("UsePassive")), "false");

    // A second start changes nothing.
    std::string before = vltest::ReadWholeFile(support + "/Bookmarks.plist");
    Run();
    EXPECT_EQ(vltest::ReadWholeFile(support + "/Bookmarks.plist"), before);
}

TEST_F(FirstRunImportTest, AnEmptyNetDisksFileIsReplacedAndAFullOneKept) {
    const std::string support = home_ + "/data/Varnlode";
    MakeFolder(support);
    MakeFolder(support + "/Net Disks");
    MakeFolder(home_ + "/disk");
    MirrorCache(home_ + "/disk", "fLI ftp://nd.example/x/");
    NetDiskList(support + "/Net Disks/Net Disks.plist", {home_ + "/disk"});

    struct Case {
        const char* current;
        std::vector<std::string> expected;
    } cases[] = {
        {"<plist version=\"1.0\"><dict><key>Title</key><string>Net Disks</string></dict></plist>",
         {"# Net Disks.plist", "- qOT varnlode://netdisks/", "  - fDB ftp://nd.example/x/ @disk"}},
        {"<plist "
         "version=\"1.0\"><dict><key>Children</key><array><dict><key>Title</key><string>Mine</string></dict>"
         "</array></dict></plist>",
         {"# Net Disks.plist", "-", "  Mine"}},
    };
    for (const Case& c : cases) {
        vltest::WriteWholeFile(support + "/Net Disks.plist", c.current);
        CFPreferencesSetAppValue(CFSTR("Varnlode10NetDiskImport"), nullptr, kCFPreferencesCurrentApplication);
        ImportNetDisksIfEmpty();
        EXPECT_EQ(Collections({"Net Disks.plist"}), c.expected);
    }
}
