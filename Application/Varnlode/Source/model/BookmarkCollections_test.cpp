#include "model/BookmarkCollections.h"

#include "CoreFoundation/CFPropertyList.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/PythonOracle.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "model/BookmarkNotifications.h"
#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using vltest::CFStr;
using vltest::TextOf;

const char* const kFiles[] = {"Bookmarks.plist", "Bookmarks Bar.plist", "Auto Uploads.plist",
                              "Scheduled Bookmarks.plist", "Net Disks.plist"};

BookmarkRecord Titled(const char* title, const char* url = nullptr) {
    BookmarkRecord r = url ? NewBookmarkRecordWithURL(String2502(url)) : NewBookmarkRecord();
    CFStringRef t = CFStr(title);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    return r;
}

std::string TitleOf(CFDictionaryRef record) {
    CFStringRef t = BookmarkGetTitle(record);
    std::string text = TextOf(t);
    SafeCFRelease(t);
    return text;
}

CFDictionaryRef ChildAt(CFDictionaryRef folder, CFIndex i) {
    return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(folder), i));
}

// Adds the child to the folder and announces it, as every caller does.
void AddAndAnnounce(BookmarkRecord folder, BookmarkRecord child) {
    BookmarkAppendChild(folder, child);
    PostBookmarkWasAdded(folder, child);
}

class Collections : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        home_ = vltest::MakeTempFolder("collections");
        ASSERT_FALSE(home_.empty());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        folder_ = home_ + "/Varnlode";
    }
    void TearDown() override {
        if (GetCollectionsRoot() != nullptr)
            UnloadCollections();
        vltest::RemoveTree(home_);
        BundleTablesTest::TearDown();
    }
    void Load() {
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        EXPECT_EQ(code, -200);
    }
    std::string File(const char* name) const { return folder_ + "/" + name; }
    void MakeFolder() const { ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0); }

    std::string home_, folder_;
};

} // namespace

TEST_F(Collections, FirstStartMakesTheFolderAndTheFirstChangeWritesAllFiveFiles) {
    Load();
    EXPECT_TRUE(vltest::PathExists(folder_));
    for (const char* name : kFiles)
        EXPECT_FALSE(vltest::PathExists(File(name))) << name;

    BookmarkRecord root = GetCollectionsRoot();
    ASSERT_EQ(CFArrayGetCount(BookmarkGetChildren(root)), 6);
    const BookmarkRecord roots[] = {GetBookmarksCollection(),   GetBookmarksBarCollection(),
                                    GetAutoUploadsCollection(), GetScheduledBookmarksCollection(),
                                    GetNetDisksCollection(),    GetBonjourCollection()};
    const char* titles[] = {"Bookmarks",           "Bookmarks Bar", "Auto Uploads",
                            "Scheduled Bookmarks", "Net Disks",     "Bonjour"};
    const char* urls[] = {"qOT varnlode://bookmarks/",   "qOT varnlode://bookmarksbar/",
                          "qOT varnlode://autouploads/", "qOT varnlode://scheduledbookmarks/",
                          "qOT varnlode://netdisks/",    "qOT varnlode://bonjour/"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ChildAt(root, i), roots[i]) << i;
        EXPECT_EQ(TitleOf(roots[i]), titles[i]);
        String2502 url;
        ASSERT_TRUE(BookmarkGetURL(roots[i], url));
        EXPECT_EQ(url.Str(), urls[i]);
        EXPECT_TRUE(BookmarkIsFolder(roots[i]));
        EXPECT_EQ(GetBookmarkParent(roots[i]), root);
    }
    String2502 history;
    HistoryPlaceURL(history);
    EXPECT_EQ(history.Str(), "qOT varnlode://history/");

    BookmarkRecord mirror = Titled("Mirror", "fLI ftp://joe:secret@example.org/pub/");
    AddAndAnnounce(GetNetDisksCollection(), mirror);
    CFRelease(mirror);

    // What another program reading the files finds in them.
    std::vector<std::string> paths;
    for (const char* name : kFiles)
        paths.push_back(File(name));
    std::vector<std::string> lines = vltest::RunPythonLines(R"(
import plistlib, sys
for path in sys.stdin.read().splitlines():
    with open(path, 'rb') as f:
        d = plistlib.load(f)
    print(sorted(d.keys()), d['Title'], d['BookmarkCode'], d['URL'], [c.get('URL') for c in d['Children']])
)",
                                                            paths);
    ASSERT_EQ(lines.size(), 5u);
    const std::string keys = "['BookmarkCode', 'Children', 'Title', 'URL', 'UUID', 'Version']";
    EXPECT_EQ(lines[0], keys + " Bookmarks qOT varnlode://bookmarks/ []");
    EXPECT_EQ(lines[4], keys + " Net Disks qOT varnlode://netdisks/ ['ftp://joe:@example.org/pub/']");
    EXPECT_EQ(vltest::ReadWholeFile(File("Net Disks.plist")).find("secret"), std::string::npos);
}

TEST_F(Collections, TheBonjourListIsWrittenWhileTheProgramRunsAndNeverRead) {
    // A list left by a run that never shut down names servers nobody has seen since.
    Load();
    UnloadCollections();
    vltest::WriteWholeFile(File("Bonjour.plist"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                           "<dict><key>Children</key><array><dict><key>Title</key>"
                           "<string>stale</string></dict></array></dict></plist>");
    Load();
    EXPECT_FALSE(vltest::PathExists(File("Bonjour.plist")));
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(GetBonjourCollection())), 0);

    BookmarkRecord server = Titled("box", "fLI ftp://box/");
    AddAndAnnounce(GetBonjourCollection(), server);
    CFRelease(server);
    FileSpec list;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(File("Bonjour.plist")), list, isFolder), noErr);
    BookmarkRecord written = ReadBookmarkFile(list);
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(CFArrayGetCount(BookmarkGetChildren(written)), 1);
    EXPECT_EQ(TitleOf(ChildAt(written, 0)), "box");
    CFRelease(written);

    UnloadCollections();
    EXPECT_FALSE(vltest::PathExists(File("Bonjour.plist")));
}

TEST_F(Collections, FilesWrittenElsewhereLoadWithoutTheirPasswords) {
    MakeFolder();
    std::vector<std::string> lines = vltest::RunPythonLines(R"(
import plistlib, sys
path = sys.stdin.readline().strip()
inner = {'Title': 'Inner', 'BookmarkCode': 'sLI', 'URL': 'sftp://ann:pw2@example.net/x/', 'Children': []}
root = {'Title': 'Mine', 'Version': 1, 'Children': [
    {'Title': 'Mirror', 'BookmarkCode': 'fLI', 'URL': 'ftp://joe:pw1@example.org/'},
    {'Title': 'Folder', 'Children': [inner]},
    {'Title': 'Odd', 'Children': 'not an array', 'Schedule': {'Kind': 3}},
]}
with open(path, 'wb') as f:
    plistlib.dump(root, f)
print('ok')
)",
                                                            {File("Bookmarks.plist")});
    ASSERT_EQ(lines, std::vector<std::string>{"ok"});
    Load();
    BookmarkRecord bookmarks = GetBookmarksCollection();
    EXPECT_EQ(TitleOf(bookmarks), "Bookmarks"); // the collection's own title and URL win
    ASSERT_EQ(CFArrayGetCount(BookmarkGetChildren(bookmarks)), 3);
    String2502 url;
    ASSERT_TRUE(BookmarkGetURL(ChildAt(bookmarks, 0), url));
    EXPECT_EQ(url.Str(), "fLI ftp://joe:@example.org/");
    ASSERT_TRUE(BookmarkGetURL(ChildAt(ChildAt(bookmarks, 1), 0), url));
    EXPECT_EQ(url.Str(), "sLI sftp://ann:@example.net/x/");
    EXPECT_FALSE(BookmarkIsFolder(ChildAt(bookmarks, 2)));
    EXPECT_TRUE(BookmarkHasSchedule(ChildAt(bookmarks, 2)));

    SaveCollections();
    std::string saved = vltest::ReadWholeFile(File("Bookmarks.plist"));
    EXPECT_EQ(saved.find("pw1"), std::string::npos);
    EXPECT_EQ(saved.find("pw2"), std::string::npos);
}

TEST_F(Collections, TextXMLCannotCarryNeverStopsACollectionFromBeingSaved) {
    // A binary list from elsewhere with a control character in a title and
    // in a URL, U+FFFE in a domain and a lone surrogate in a title.
    MakeFolder();
    std::vector<std::string> lines = vltest::RunPythonLines(R"(
import plistlib, sys
path = sys.stdin.readline().strip()
root = {'Title': 'Mine', 'Version': 1, 'Children': [
    {'Title': 'Poison\x01', 'BookmarkCode': 'fLI', 'URL': 'ftp://example.org/a\x02b/'},
    {'Title': 'Lone\ue000', 'Domain': 'local\ufffe', 'ServiceType': '_ftp._tcp'},
]}
data = plistlib.dumps(root, fmt=plistlib.FMT_BINARY)
assert data.count(b'\xe0\x00') == 1
with open(path, 'wb') as f:
    f.write(data.replace(b'\xe0\x00', b'\xd8\x00'))
print('ok')
)",
                                                            {File("Bookmarks.plist")});
    ASSERT_EQ(lines, std::vector<std::string>{"ok"});
    Load();
    BookmarkRecord bookmarks = GetBookmarksCollection();
    ASSERT_EQ(CFArrayGetCount(BookmarkGetChildren(bookmarks)), 2);
    EXPECT_EQ(TitleOf(ChildAt(bookmarks, 0)), "Poison\uFFFD");
    String2502 url;
    ASSERT_TRUE(BookmarkGetURL(ChildAt(bookmarks, 0), url));
    EXPECT_EQ(url.Str(), "fLI ftp://example.org/a%02b/");
    EXPECT_EQ(TitleOf(ChildAt(bookmarks, 1)), "Lone\uFFFD");

    // Text set by the program is stored the same way.
    BookmarkRecord added = Titled("Added\x1F", "fLI ftp://example.org/c\x03");
    ASSERT_TRUE(BookmarkGetURL(added, url));
    EXPECT_EQ(url.Str(), "fLI ftp://example.org/c%03/");
    AddAndAnnounce(bookmarks, added);
    CFRelease(added);

    lines = vltest::RunPythonLines(R"(
import plistlib, sys
with open(sys.stdin.readline().strip(), 'rb') as f:
    d = plistlib.load(f)
for c in d['Children']:
    print(ascii([c.get('Title'), c.get('URL'), c.get('Domain')]))
)",
                                   {File("Bookmarks.plist")});
    EXPECT_EQ(lines, (std::vector<std::string>{"['Poison\\ufffd', 'ftp://example.org/a%02b/', None]",
                                               "['Lone\\ufffd', None, 'local\\ufffd']",
                                               "['Added\\ufffd', 'ftp://example.org/c%03/', None]"}));
}

TEST_F(Collections, UnreadableFilesAreKeptAsideBeforeTheFirstSave) {
    MakeFolder();
    const std::string truncated = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                  "version=\"1.0\">\n<dict>\n\t<key>Title</key>\n\t<str";
    const std::string arrayRoot = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string>"
                                  "</array></plist>";
    vltest::WriteWholeFile(File("Bookmarks.plist"), truncated);
    vltest::WriteWholeFile(File("Net Disks.plist"), arrayRoot);
    Load();
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(GetBookmarksCollection())), 0);
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(GetNetDisksCollection())), 0);
    EXPECT_EQ(vltest::ReadWholeFile(File("Bookmarks.plist")), truncated); // untouched until a save

    BookmarkRecord added = Titled("Added", "fLI ftp://example.org/");
    AddAndAnnounce(GetBookmarksCollection(), added);
    CFRelease(added);
    EXPECT_EQ(vltest::ReadWholeFile(File("Bookmarks.plist.corrupt")), truncated);
    EXPECT_EQ(vltest::ReadWholeFile(File("Net Disks.plist.corrupt")), arrayRoot);
    EXPECT_NE(vltest::ReadWholeFile(File("Bookmarks.plist")).find("Added"), std::string::npos);

    // Kept aside once: the next save writes over the new file only.
    SaveCollections();
    EXPECT_FALSE(vltest::PathExists(File("Bookmarks.plist.corrupt.2")));
    EXPECT_EQ(vltest::ReadWholeFile(File("Bookmarks.plist.corrupt")), truncated);
}

TEST_F(Collections, AFullDiskIsReportedAndKeepsTheOldFile) {
    Load();
    BookmarkRecord first = Titled("First", "fLI ftp://example.org/");
    AddAndAnnounce(GetBookmarksCollection(), first);
    CFRelease(first);
    const std::string before = vltest::ReadWholeFile(File("Bookmarks.plist"));
    ASSERT_NE(before.find("First"), std::string::npos);

    // Enough new bookmarks that the file cannot fit under the limit.
    for (int i = 0; i < 200; ++i) {
        BookmarkRecord b = Titled(("Bookmark number " + std::to_string(i)).c_str(), "fLI ftp://example.org/");
        BookmarkAppendChild(GetBookmarksCollection(), b);
        CFRelease(b);
    }
    std::string report;
    {
        vltest::FileSizeLimit limit(rlim_t(before.size() + 100));
        ASSERT_TRUE(limit.Set());
        testing::internal::CaptureStdout();
        PostBookmarkDidChange(GetBookmarksCollection(), GetBookmarksCollection());
        report = testing::internal::GetCapturedStdout();
    }

    EXPECT_NE(report.find("Failure: SaveCollections Bookmarks.plist Error:"), std::string::npos) << report;
    EXPECT_EQ(vltest::ReadWholeFile(File("Bookmarks.plist")), before);
    // No temporary copy is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_EQ(entry.path().filename().string().rfind(".vl-write-", 0), std::string::npos) << entry.path();
}

TEST_F(Collections, AFirstSaveNeverLeavesAnEmptyFileAndFilesAreTheUsers) {
    Load();
    for (int i = 0; i < 50; ++i) {
        BookmarkRecord b = Titled(("Bookmark number " + std::to_string(i)).c_str(), "fLI ftp://example.org/");
        BookmarkAppendChild(GetBookmarksCollection(), b);
        CFRelease(b);
    }
    // The disk fills up during the very first save: no file rather than an
    // empty one (which would be kept aside as unreadable at the next start).
    {
        vltest::FileSizeLimit limit(100);
        ASSERT_TRUE(limit.Set());
        testing::internal::CaptureStdout();
        PostBookmarkDidChange(GetBookmarksCollection(), GetBookmarksCollection());
        testing::internal::GetCapturedStdout();
    }
    EXPECT_FALSE(vltest::PathExists(File("Bookmarks.plist")));
    SaveCollections();
    struct stat st {};
    ASSERT_EQ(stat(File("Bookmarks.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A writer killed before its rename left its temporary file; the next
    // start removes it, and leaves a running writer's alone.
    UnloadCollections();
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string abandoned = folder_ + "/.vl-write-" + std::to_string(gone) + "-AbCdEf";
    const std::string running = folder_ + "/.vl-write-" + std::to_string(getpid()) + "-GhIjKl";
    vltest::WriteWholeFile(abandoned, "<?xml");
    vltest::WriteWholeFile(running, "<?xml");
    Load();
    EXPECT_FALSE(vltest::PathExists(abandoned));
    EXPECT_TRUE(vltest::PathExists(running));
    unlink(running.c_str());
}

TEST_F(Collections, AWriterKilledAtAnyMomentLeavesAParsableFile) {
    Load();
    for (int i = 0; i < 3000; ++i) {
        BookmarkRecord b = Titled(("Bookmark " + std::to_string(i)).c_str(), "fLI ftp://example.org/pub/");
        BookmarkAppendChild(GetBookmarksCollection(), b);
        CFRelease(b);
    }
    SaveCollections();
    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                SaveCollections();
        }
        usleep(useconds_t(20000 + 7919 * round % 60000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        for (const char* name : kFiles) {
            FileSpec file;
            Boolean isFolder = false;
            ASSERT_EQ(PathToFileSpec(String2502(File(name)), file, isFolder), noErr) << name;
            BookmarkRecord read = ReadBookmarkFile(file);
            ASSERT_NE(read, nullptr) << name << " after round " << round;
            CFRelease(read);
        }
    }
}

TEST_F(Collections, ChangesInsideFoldersAddedLaterAreSavedAtOnce) {
    Load();
    BookmarkRecord folder = Titled("Later");
    BookmarkAppendChild(folder, nullptr);
    AddAndAnnounce(GetBookmarksCollection(), folder);

    BookmarkRecord inner = Titled("Inner folder");
    BookmarkAppendChild(inner, nullptr);
    AddAndAnnounce(folder, inner);
    BookmarkRecord deep = Titled("Deep", "fLI ftp://example.org/deep/");
    AddAndAnnounce(inner, deep);
    EXPECT_NE(vltest::ReadWholeFile(File("Bookmarks.plist")).find("Deep"), std::string::npos);

    // A folder about to go is no longer observed (its own descendants are).
    BookmarkRecord quiet = Titled("Quiet", "fLI ftp://example.org/q/");
    PostBookmarkWillBeDeleted(GetBookmarksCollection(), folder);
    BookmarkAppendChild(folder, quiet);
    PostBookmarkWasAdded(folder, quiet);
    EXPECT_EQ(vltest::ReadWholeFile(File("Bookmarks.plist")).find("Quiet"), std::string::npos);
    PostBookmarkDidChange(inner, deep);
    EXPECT_NE(vltest::ReadWholeFile(File("Bookmarks.plist")).find("Quiet"), std::string::npos);

    // After unloading nothing listens and the roots are gone.
    UnloadCollections();
    EXPECT_EQ(GetBookmarksCollection(), nullptr);
    EXPECT_EQ(GetCollectionsRoot(), nullptr);
    PostBookmarkDidChange(inner, deep);
    for (CFMutableDictionaryRef r : {folder, inner, deep, quiet})
        CFRelease(r);
}

TEST_F(Collections, AFileThatCannotBeLocatedIsNeverWritten) {
    // A file where the support folder should be: nothing can be located.
    vltest::WriteWholeFile(folder_, "in the way");
    Load();
    BookmarkRecord b = Titled("B", "fLI ftp://example.org/");
    AddAndAnnounce(GetBookmarksCollection(), b);
    CFRelease(b);
    // The folder appears later; the collections that started empty still
    // do not write over whatever is there.
    ASSERT_EQ(unlink(folder_.c_str()), 0);
    MakeFolder();
    vltest::WriteWholeFile(File("Bookmarks.plist"), "the user's");
    SaveCollections();
    EXPECT_EQ(vltest::ReadWholeFile(File("Bookmarks.plist")), "the user's");
}

TEST_F(Collections, PlacesPathsAndParents) {
    Load();
    BookmarkRecord bookmarks = GetBookmarksCollection();
    BookmarkRecord first = Titled("Twin", "fLI ftp://one.example.org/");
    BookmarkRecord second = Titled("Twin", "fLI ftp://two.example.org/");
    BookmarkRecord slashed = Titled("a/b", nullptr);
    BookmarkRecord inside = Titled("c", "fLI ftp://three.example.org/");
    BookmarkAppendChild(slashed, inside);
    for (BookmarkRecord r : {first, second, slashed})
        BookmarkAppendChild(bookmarks, r);

    struct Row {
        const char* url;
        BookmarkRecord expected;
    } rows[] = {
        {"qOT varnlode://BOOKMARKS/", bookmarks},
        {"qOT varnlode://bookmarks/Twin", first},
        {"qOT varnlode://bookmarks/Twin;2", second},
        {"qOT varnlode://bookmarks/Twin;1", nullptr},
        {"qOT varnlode://bookmarks/Twin;3", nullptr},
        {"qOT varnlode://bookmarks/a%2Fb/c", inside},
        {"qOT varnlode://bookmarks/a/b", nullptr},
        {"qOT varnlode://netdisks/", GetNetDisksCollection()},
        {"qOT varnlode://bonjour/", GetBonjourCollection()},
        {"qOT varnlode://history/", nullptr},
        {"fLI ftp://bookmarks/", nullptr},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CollectionForURL(String2502(r.url)), r.expected) << r.url;

    EXPECT_EQ(GetBookmarkParent(inside), slashed);
    EXPECT_EQ(GetBookmarkParent(second), bookmarks);
    BookmarkRecord copy = CopyBookmark(inside);
    EXPECT_EQ(GetBookmarkParent(copy), nullptr);
    EXPECT_EQ(FindBookmarkParent(slashed, inside), slashed);
    EXPECT_EQ(GetBookmarkParent(GetCollectionsRoot()), nullptr);
    for (CFMutableDictionaryRef r : {first, second, slashed, inside, copy})
        CFRelease(r);
}

TEST_F(Collections, SingleBookmarkFiles) {
    MakeFolder();
    struct Name {
        const char* title;
        const char* file;
    } names[] = {
        {"Mirror", "Mirror.vlbookmark"},
        {"Mirror.vlbookmark", "Mirror.vlbookmark"},
        {"Mirror.VLBOOKMARK", "Mirror.VLBOOKMARK.vlbookmark"},
        {"..", "...vlbookmark"},
        {"../../escape", "../../escape.vlbookmark"},
    };
    vltest::WriteWholeFile(File("anchor"), "");
    FileSpec anchor;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(File("anchor")), anchor, isFolder), noErr);
    for (const Name& n : names) {
        BookmarkRecord r = Titled(n.title, "fLI ftp://joe:pw@example.org/");
        CFStringRef name = BookmarkFileName(r);
        EXPECT_EQ(TextOf(name), n.file);
        // The name makes a file inside the folder, whatever it holds.
        HFSUniStr255 uni;
        CFStringToHFSUniStr(name, uni);
        FileSpec file;
        MakeFileSpecWithUniName(anchor.volume, anchor.parent, uni, file);
        EXPECT_TRUE(WriteBookmarkFile(r, file)) << n.title;
        SafeStr<2502> path;
        ASSERT_EQ(FileSpecToPath(file, path), noErr);
        EXPECT_EQ(path.Str().rfind(vltest::RealPath(folder_) + "/", 0), 0u) << path.Str();
        EXPECT_EQ(path.Str().find('/', vltest::RealPath(folder_).size() + 1), std::string::npos)
            << path.Str();
        CFRelease(name);
        CFRelease(r);
    }
    EXPECT_FALSE(vltest::PathExists(home_ + "/escape.vlbookmark"));

    // A bookmark file holding a password loads without it.
    vltest::WriteWholeFile(
        File("foreign.vlbookmark"),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Title</key><string>F</string>"
        "<key>BookmarkCode</key><string>fLI</string><key>URL</key>"
        "<string>ftp://joe:hunter2@example.org/</string></dict></plist>");
    FileSpec foreign;
    ASSERT_EQ(PathToFileSpec(String2502(File("foreign.vlbookmark")), foreign, isFolder), noErr);
    BookmarkRecord read = ReadBookmarkFile(foreign);
    ASSERT_NE(read, nullptr);
    String2502 url;
    ASSERT_TRUE(BookmarkGetURL(read, url));
    EXPECT_EQ(url.Str(), "fLI ftp://joe:@example.org/");
    CFRelease(read);
    CFURLRef fileURL = nullptr;
    ASSERT_EQ(FileSpecToCFURLAllowMissing(foreign, fileURL), noErr);
    read = ReadBookmarkFromURL(fileURL);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(TitleOf(read), "F");
    EXPECT_TRUE(WriteBookmarkToURL(read, fileURL));
    EXPECT_EQ(vltest::ReadWholeFile(File("foreign.vlbookmark")).find("hunter2"), std::string::npos);
    CFRelease(read);
    CFRelease(fileURL);

    vltest::WriteWholeFile(File("list.vlbookmark"),
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    FileSpec list;
    ASSERT_EQ(PathToFileSpec(String2502(File("list.vlbookmark")), list, isFolder), noErr);
    EXPECT_EQ(ReadBookmarkFile(list), nullptr);
}

TEST_F(Collections, WithoutWindowsOrClipboardTheTargetIsAnEmptyRecord) {
    BookmarkRecord none = nullptr;
    EXPECT_EQ(CopyFrontWindowBookmark(none), -10013);
    EXPECT_EQ(GetClipboardBookmark(none), -1);
    EXPECT_EQ(none, nullptr);

    BookmarkRecord target = nullptr;
    ASSERT_EQ(CopyCurrentTargetBookmark(target), noErr);
    ASSERT_NE(target, nullptr);
    String2502 url("stale");
    EXPECT_FALSE(BookmarkGetURL(target, url));
    EXPECT_FALSE(BookmarkHasHint(target));
    CFRelease(target);
    EXPECT_FALSE(GetCurrentTargetURL(url));
    EXPECT_TRUE(url.Empty());
    String255 host("stale");
    EXPECT_FALSE(GetCurrentTargetHost(host));
    EXPECT_TRUE(host.Empty());
}
