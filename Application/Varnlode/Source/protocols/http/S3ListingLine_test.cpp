#include "protocols/http/S3ListingLine.h"

#include "core/ItemReferencesTestFolder.h"
#include "CarbonCore/MemoryManager.h"
#include "core/MyFileInfo.h"
#include "protocols/http/MyXMLParsers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Item {
    const char* path;
    const char* owner;
    bool folder;
    SInt64 size;
    double date;
};

void Fill(S3ListItem& item, const Item& c) {
    item.path = c.path ? strdup(c.path) : nullptr;
    item.owner = c.owner ? strdup(c.owner) : nullptr;
    item.folder = c.folder;
    item.size = c.size;
    item.date = c.date;
}

TEST(S3ListingLine, RecordsComeBackWhole) {
    struct Case {
        Item item;
        const char* line;
        ActionKind action;
        SInt64 size;
        double date;
        const char* owner;
        const char* path;
    } cases[] = {
        {{"/b/a b.txt", "me", false, 12, 10.4},
         "1:12:10:me:/b/a%20b.txt\r",
         kActionDN,
         12,
         10,
         "me",
         "/b/a%20b.txt"},
        {{"/b/dir/", "", true, 0, -2.5}, "0:0:-3::/b/dir\r", kActionLI, kFileInfoNoSize, -3, "", "/b/dir"},
        {{"/b/marker/", "o", false, 0, 2.5}, "1:0:3:o:/b/marker/\r", kActionDN, 0, 3, "o", "/b/marker/"},
        {{"/b/k:1/100%", "a:b c", false, 5, 0},
         "1:5:0:a%3Ab%20c:/b/k%3A1/100%25\r",
         kActionDN,
         5,
         0,
         "a:b c",
         "/b/k%3A1/100%25"},
        {{"/bucket", nullptr, true, INT64_MIN, kUnreadableDate},
         "0:-9223372036854775808:::/bucket\r",
         kActionLI,
         kFileInfoNoSize,
         kFileInfoNoDate,
         "",
         "/bucket"},
        {{"/b/\xC3\xA9", "\xC3\xA9", false, -1, 1},
         "1:-1:1:%C3%A9:/b/%C3%A9\r",
         kActionDN,
         kFileInfoNoSize,
         1,
         "\xC3\xA9",
         "/b/%C3%A9"},
    };
    for (const Case& c : cases) {
        S3ListItem item;
        Fill(item, c.item);
        SafeStr<5259> line;
        MakeS3ListingLine(item, line);
        EXPECT_EQ(line.Str(), c.line);
        line.length -= 1; // the reader gets lines without their end
        FileInfo entry;
        ParseS3ListingLine(line, entry);
        EXPECT_EQ(entry.action, c.action) << c.line;
        EXPECT_EQ(entry.size, c.size) << c.line;
        EXPECT_EQ(entry.date, c.date) << c.line;
        EXPECT_EQ(entry.owner.Str(), c.owner) << c.line;
        EXPECT_EQ(entry.path.Str(), c.path) << c.line;
    }
}

TEST(S3ListingLine, ShortOrBrokenLinesReadAsFarAsTheyGo) {
    FileInfo entry;
    ParseS3ListingLine(String255(""), entry);
    EXPECT_EQ(entry.action, kActionLI);
    EXPECT_EQ(entry.path.length, 0);
    ParseS3ListingLine(String255("1:x:y"), entry);
    EXPECT_EQ(entry.action, kActionDN);
    EXPECT_EQ(entry.size, kFileInfoNoSize);
    EXPECT_EQ(entry.date, kFileInfoNoDate);
}

class S3ListingLineFile : public FileSpecFolderTest {
protected:
    S3ListingLineFile() : FileSpecFolderTest("s3line") {}
};

TEST_F(S3ListingLineFile, LinesAreWrittenAtTheMark) {
    Make("list", "");
    FSIORefNum fork = 0;
    ASSERT_EQ(OpenDataFork(Spec("list"), fsRdWrPerm, fork), noErr);
    S3ListItem a, b;
    Fill(a, {"/b/x", "o", false, 1, 0});
    Fill(b, {"/b/y/", "o", true, 0, 0});
    EXPECT_EQ(WriteS3ListingLine(fork, a), noErr);
    EXPECT_EQ(WriteS3ListingLine(fork, b), noErr);
    EXPECT_EQ(MyFSCloseFork(fork), noErr);
    Handle h = nullptr;
    ASSERT_EQ(ReadForkToHandle(Spec("list"), true, h), noErr);
    EXPECT_EQ(std::string(*h, size_t(GetHandleSize(h))), "1:1:0:o:/b/x\r0:0:0:o:/b/y\r");
    DisposeHandle(h);
}

} // namespace
