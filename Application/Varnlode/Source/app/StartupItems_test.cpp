// Start-up items: the bookmark files of the start-up folder open in the
// order of their names, links included; what is not a bookmark file, or a
// link whose target is gone, is skipped with a line in the transcript.
#include "app/StartupItems.h"

#include "TestSupport/TestSupport.h"
#include "core/MyFileInfo.h"
#include "core/Transcript.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkRecord.h"
#include "model/URLTextServices.h"
#include "browser/BrowserTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The URLs in the order their files were opened; SetUp empties it for each test.
std::vector<std::string> gOpened;

// Takes the place of really opening the file. A file that cannot be read as a bookmark adds an
// empty string, so a wrong open still shows up in the comparison.
void RecordOpen(const FileSpec& file) {
    BookmarkRecord bookmark = ReadBookmarkFile(file);
    String2502 url;
    if (bookmark != nullptr) {
        BookmarkGetURL(bookmark, url);
        CFRelease(bookmark);
    }
    gOpened.push_back(url.Str());
}

// Takes blocks until the queue has none left, so a call also empties the transcript. Each block
// becomes one line, without the returns or line feeds at its end.
std::vector<std::string> TranscriptLines() {
    std::vector<std::string> lines;
    void* block = nullptr;
    SInt32 count = 0;
    while (TakeTranscriptBlock(block, count)) {
        // The text is copied before the block it came from is freed.
        std::string text(static_cast<const char*>(block), size_t(count));
        FreeTranscriptBlock(block);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

class StartupItemsTest : public vltest::TempFolderTest {
protected:
    StartupItemsTest() : TempFolderTest("vl-startup-items") {}
    static void SetUpTestSuite() {
        ASSERT_TRUE(vltest::InstallProgramMimeTypes());
        ASSERT_TRUE(bwtest::StartMainWindows());
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        // From here on OpenStartupItems calls the recorder, so no test of this suite opens a
        // bookmark in a window.
        SetOpenStartupItemProc(RecordOpen);
    }
    static void TearDownTestSuite() { DeleteTranscriptQueue(); }
    void SetUp() override {
        // A fatal failure inside a called function only leaves that function; the macro makes this
        // one stop as well.
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(StartupItemsStartup(code), noErr);
        FileSpec folder{};
        ASSERT_TRUE(GetStartupItemsFolder(folder));
        String2502 path;
        ASSERT_EQ(FileSpecToPath(folder, path), noErr);
        folder_ = path.Str();
        // The start-up has already made the folder. It is removed and made again so that a test
        // begins with no items in it.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        gOpened.clear();
        // Called only to drop lines posted before the test.
        TranscriptLines();
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        StartupItemsShutdown();
        TempFolderTest::TearDown();
    }
    // A bookmark file of the URL at the path.
    static void Bookmark(const std::string& path, const std::string& url) {
        // The empty file comes first, so that the path names an existing item when its FileSpec is
        // asked for; the record is then written through that FileSpec.
        vltest::WriteWholeFile(path, "");
        FileSpec spec{};
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(path), spec, isFolder), noErr);
        BookmarkRecord record = NewBookmarkRecordWithURL(String2502(url));
        ASSERT_TRUE(WriteBookmarkFile(record, spec));
        CFRelease(record);
    }

    std::string folder_;
};

TEST_F(StartupItemsTest, OpensBookmarkFilesByNameAndSaysWhatItSkips) {
    // The names tell the orders apart. Sorted by bytes they would be A, "B2 link", b, c; the
    // expected order is A, b, "B2 link", c. They are also not created in that order, so a listing
    // by creation would not pass.
    Bookmark(folder_ + "/b.vlbookmark", "fLI ftp://b.example.org/");
    Bookmark(folder_ + "/A.vlbookmark", "fLI ftp://A.example.org/");
    Bookmark(folder_ + "/c.vlbookmark", "fLI ftp://c.example.org/");
    // A bookmark elsewhere, reached through a link; links to a folder and
    // to nothing; a folder; a text file.
    Bookmark(dir_ + "/elsewhere.vlbookmark", "fLI ftp://linked.example.org/");
    // The link's name has no bookmark ending, so it opens only if the file it links to is the one
    // examined. Its place in the order still comes from "B2 link", not from "elsewhere".
    ASSERT_EQ(symlink((dir_ + "/elsewhere.vlbookmark").c_str(), (folder_ + "/B2 link").c_str()), 0);
    ASSERT_EQ(symlink(dir_.c_str(), (folder_ + "/d folder link").c_str()), 0);
    // The target is never created, which leaves the link dangling.
    ASSERT_EQ(symlink((dir_ + "/gone.vlbookmark").c_str(), (folder_ + "/e dangling").c_str()), 0);
    std::filesystem::create_directories(folder_ + "/f folder");
    vltest::WriteWholeFile(folder_ + "/g notes.txt", "not a bookmark");

    OpenStartupItems();
    EXPECT_EQ(gOpened,
              (std::vector<std::string>{"fLI ftp://A.example.org/", "fLI ftp://b.example.org/",
                                        "fLI ftp://linked.example.org/", "fLI ftp://c.example.org/"}));
    // The lines come in the same name order as the items. The list is compared whole, so it also
    // shows that the four opened bookmarks post nothing.
    EXPECT_EQ(TranscriptLines(), (std::vector<std::string>{
                                     "Start-up item \"d folder link\" skipped: it is a folder.",
                                     "Start-up item \"e dangling\" skipped: the item it links to is gone.",
                                     "Start-up item \"f folder\" skipped: it is a folder.",
                                     "Start-up item \"g notes.txt\" skipped: it is not a bookmark file.",
                                 }));
}

// Without its folder nothing opens and nothing is said.
TEST_F(StartupItemsTest, AMissingFolderOpensNothing) {
    // The start-up has already kept the folder, so gFolder is set and the early test for a cleared
    // folder does not apply. It is the look at the disk that ends OpenStartupItems, before any
    // line is posted.
    std::filesystem::remove_all(folder_);
    OpenStartupItems();
    EXPECT_TRUE(gOpened.empty());
    EXPECT_TRUE(TranscriptLines().empty());
}

} // namespace
