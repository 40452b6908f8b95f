// What a listing shows of an item, how items order under each column, what a
// find text matches, what an edited name asks for and the scripting record
// of an item.
#include "browser/ListingItemData.h"

#include "browser/BrowserTestSupport.h"
#include "core/MyAEHelpers.h"
#include "core/MyNumberTexts.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives the tests an item with known name, path and host: Item("docs", kActionLI) has the path
// "/pub/docs/", with the closing slash of a folder. What is not set here keeps the value of
// InitFileInfo, and several tests use that as the unknown size, owner or date.
FileInfo Item(const char* name, ActionKind action = kActionDN, ProtocolKind protocol = kProtocolFTP) {
    FileInfo info;
    InitFileInfo(info);
    info.name.Assign(name);
    info.path.Assign(std::string("/pub/") + name + (action == kActionLI ? "/" : ""));
    info.host.Assign("example.com");
    info.protocol = protocol;
    info.action = action;
    return info;
}

// A failed ASSERT in SetUp makes googletest skip the test body, so no test runs without the
// started environment.
class ListingItemDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bwtest::StartMainWindows()); }
};

TEST_F(ListingItemDataTest, ItemsOrderByTheColumnThenByName) {
    // Most names are chosen to pull against the key: the earlier date belongs to "later name", the
    // unknown size to "z" and the empty file to "y". A comparison that skipped the key and went
    // straight to the names would give the opposite sign in those cases.
    FileInfo a9 = Item("report9"), a10 = Item("report10"), upper = Item("NOTES"), lower = Item("notes");
    FileInfo small = Item("b"), same = Item("a"), unknown = Item("z"), empty = Item("y");
    small.size = same.size = 100;
    unknown.size = kFileInfoNoSize;
    empty.size = 0;
    FileInfo early = Item("later name"), late = Item("earlier name");
    early.date = 100;
    late.date = 200;
    FileInfo plain = Item("p"), setuid = Item("q"), open = Item("r");
    plain.permissions = 0644;
    setuid.permissions = 04755;
    open.permissions = 0777;
    FileInfo alice = Item("x"), bob = Item("w");
    // The differing capitals matter: by plain byte order "Bob" would come before "alice", and the
    // expected -1 would turn into 1.
    alice.owner.Assign("alice");
    bob.owner.Assign("Bob");
    struct Case {
        const char* what;
        DataBrowserPropertyID column;
        const FileInfo *a, *b;
        DataBrowserItemID aID, bID;
        SInt32 order;
    };
    // Item ids are 1 and 2 except in the last case, so a wrong fall back on ids shows up: for
    // column 8 they would give -1 where the names give 1. In the last case the sizes tie and the
    // names would give -1, so only the ids 9 and 3 can yield the expected 1.
    const Case cases[] = {
        {"digit runs by value", kListingNameColumn, &a9, &a10, 1, 2, -1},
        {"letter case ties both ways", kListingNameColumn, &upper, &lower, 1, 2, 0},
        {"ids 0 and 8 order by name", 8, &a10, &a9, 1, 2, 1},
        {"equal sizes fall back on names", kListingSizeColumn, &small, &same, 1, 2, 1},
        {"an unknown size before an empty file", kListingSizeColumn, &unknown, &empty, 1, 2, -1},
        {"dates before names", kListingDateColumn, &early, &late, 1, 2, -1},
        {"modes by their octal text", kListingPermissionsColumn, &plain, &open, 1, 2, -1},
        {"a fourth octal digit after every mode", kListingPermissionsColumn, &setuid, &open, 1, 2, 1},
        {"owners ignore case", kListingOwnerColumn, &alice, &bob, 1, 2, -1},
        {"other columns by item id", 2000, &same, &small, 9, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CompareListingItems(*c.a, c.aID, *c.b, c.bID, c.column), c.order);
        // Swapping the items must flip the sign, or keep 0 for a tie; a sort needs the two
        // directions to agree.
        EXPECT_EQ(CompareListingItems(*c.b, c.bID, *c.a, c.aID, c.column), -c.order);
    }
}

TEST_F(ListingItemDataTest, CellsShowTheItemOrThePlaceholder) {
    const std::string placeholder = ListingPlaceholderText().Str();
    // With an empty placeholder, the cases that expect it could not be told from a text that was
    // merely cleared.
    ASSERT_FALSE(placeholder.empty());
    FileInfo known = Item("a.txt"), bare = Item("b.txt");
    known.size = 2048;
    known.permissions = 0644;
    known.owner.Assign("root");
    known.group.Assign("wheel");
    // Item fills the host, so it is emptied by hand; the owner, group, size and permissions of
    // `bare` are still those of InitFileInfo.
    bare.host.Assign("");
    struct Case {
        const FileInfo* info;
        DataBrowserPropertyID column;
        bool hasText;
        std::string text;
    };
    // Rows with `hasText` false are the columns that ListingItemCellText refuses. Expected texts
    // that depend on formatting or string tables are taken from the routines that make them, so
    // these rows check which routine a column uses, not its wording.
    const Case cases[] = {
        {&known, kListingSizeColumn, true, FormatSizeText(2048).Str()},
        {&bare, kListingSizeColumn, true, placeholder},
        {&known, kListingPermissionsColumn, true, "rw-r--r--"},
        {&bare, kListingPermissionsColumn, true, PermissionsToSymbolicText(kFileInfoNoPermissions).Str()},
        {&known, kListingOwnerColumn, true, "root"},
        {&bare, kListingOwnerColumn, true, placeholder},
        {&known, kListingGroupColumn, true, "wheel"},
        {&bare, kListingGroupColumn, true, placeholder},
        {&known, kListingServerColumn, true, "example.com"},
        {&bare, kListingServerColumn, true, ""},
        {&known, kListingPathColumn, true, "/pub/a.txt"},
        {&known, kListingKindColumn, true, ListingItemKindText(known).Str()},
        {&known, kListingNameColumn, false, ""},
        {&known, kListingDateColumn, false, ""},
        {&known, 2000, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " of " + c.info->name.Str());
        // Starts out filled, so a column that returns false without clearing the text, or an empty
        // host that is not assigned, fails the comparison below.
        String2502 text("left over");
        EXPECT_EQ(ListingItemCellText(*c.info, c.column, text), c.hasText);
        EXPECT_EQ(text.Str(), c.text);
    }
    // A folder and a text file are of different kinds.
    EXPECT_NE(ListingItemKindText(Item("docs", kActionLI)).Str(), ListingItemKindText(known).Str());
}

// A listing's kept kinds are those each item has on its own: items that
// share an extension but not a kind (a folder called "docs.txt", a local
// folder and file of one extension, a link a protocol lists) never take
// each other's.
TEST_F(ListingItemDataTest, AListingsKeptKindsAreEachItemsOwn) {
    // The local items get a real folder and a real file, both ending in ".txt", in case the kind
    // of a local item is read from the disk. "gone.txt" is never created and stands for a local
    // path that leads nowhere.
    const std::string local = std::filesystem::temp_directory_path() / "kinds";
    std::filesystem::create_directories(local + "/album.txt");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // kind is asked for.
    std::ofstream(local + "/notes.txt") << "x";
    // Replaces the path that Item made up, so name, action and path can be combined freely, as in
    // a link with a folder's path but a download action.
    auto make = [](const char* name, ActionKind action, ProtocolKind protocol, const std::string& path,
                   UInt32 flags = 0) {
        FileInfo info = Item(name, action, protocol);
        info.path.Assign(path);
        info.flags = flags;
        return info;
    };
    // The checks after the loop pick items by position: 0 and 1 are a remote file and folder, 9
    // and 10 a local folder and file. New items belong at the end.
    const FileInfo items[] = {
        make("a.txt", kActionDN, kProtocolFTP, "/pub/a.txt"),
        make("docs.txt", kActionLI, kProtocolFTP, "/pub/docs.txt/"),
        make("b.txt", kActionDN, kProtocolFTP, "/pub/b.txt"),
        make("c.txt", kActionDN, kProtocolHTTP, "/c.txt"),
        make("site.txt", kActionLI, kProtocolHTTP, "/site.txt/"),
        make("d.png", kActionDN, kProtocolFTP, "/pub/d.png"),
        make("plain", kActionDN, kProtocolFTP, "/pub/plain"),
        make("to.txt", kActionDN, kProtocolFTP, "/pub/to.txt", kFileInfoLinkFlag),
        make("dir.txt", kActionDN, kProtocolFTP, "/pub/dir.txt/", kFileInfoLinkFlag),
        make("album.txt", kActionLI, kProtocolFile, local + "/album.txt/"),
        make("notes.txt", kActionDN, kProtocolFile, local + "/notes.txt"),
        make("gone.txt", kActionDN, kProtocolFile, local + "/gone.txt"),
    };
    ListingKindCache kinds;
    // The first pass fills the cache while items that share an extension follow one another; the
    // second asks again once all have been through it. A cache keyed too loosely would return
    // another item's kind in one of the passes. The uncached text is the measure in both.
    for (int pass = 0; pass < 2; pass++)
        for (const FileInfo& item : items)
            EXPECT_EQ(ListingItemKindText(item, &kinds).Str(), ListingItemKindText(item).Str())
                << item.path.Str() << " pass " << pass;
    // The loop alone would also pass if all kinds were one text, so two pairs with a common
    // extension must differ.
    EXPECT_NE(ListingItemKindText(items[1], &kinds).Str(), ListingItemKindText(items[0], &kinds).Str());
    EXPECT_NE(ListingItemKindText(items[9], &kinds).Str(), ListingItemKindText(items[10], &kinds).Str());
    // Reached even when a check above fails, since EXPECT, unlike ASSERT, does not leave the test.
    std::filesystem::remove_all(local);
}

TEST_F(ListingItemDataTest, SizesShowWhatTheListingSaid) {
    FileInfo folder = Item("docs", kActionLI), empty = Item("empty.txt"), unknown = Item("web.html"),
             small = Item("six.txt");
    folder.size = kFileInfoNoSize; // what the parser keeps of a folder's line
    empty.size = 0;
    unknown.size = kFileInfoNoSize;
    small.size = 6;
    // These two share the name and action of `folder` and differ only in size or protocol, so the
    // protocol and the sign of the size alone must decide between a dash and a number. The local
    // size of 0 would show as "0 KB" if it were taken for a file's.
    FileInfo calculated = Item("docs", kActionLI), local = Item("docs", kActionLI, kProtocolFile);
    calculated.size = 2048;
    local.size = 0;
    // The last row also fixes the rounding: 6 bytes read "1 KB", so "0 KB" is left to files that
    // are really empty.
    const struct {
        const FileInfo* info;
        std::string text;
    } cases[] = {
        {&folder, "--"},       // a folder has no size of its own
        {&calculated, "2 KB"}, // until Calculate Size has added up its contents
        {&local, "--"},        // a local folder's number is the file system's, no total
        {&empty, "0 KB"},      // an empty file is empty, not unknown
        {&unknown, ListingPlaceholderText().Str()},
        {&small, "1 KB"},
    };
    for (const auto& c : cases) {
        String255 text;
        ASSERT_TRUE(ListingItemCellText(*c.info, kListingSizeColumn, text));
        EXPECT_EQ(text.Str(), c.text) << c.info->name.Str();
    }
    // Keeps the rows above meaningful: if both texts were the same, a folder could pass as an
    // unknown size and the other way round.
    EXPECT_NE(ListingPlaceholderText().Str(), "--");
}

TEST_F(ListingItemDataTest, ColumnsFollowTheirPreferences) {
    const String255 host("DEFAULT");
    // The owner column is switched on and later off within the same test, so neither a fixed
    // answer nor one remembered from the first call would pass.
    SetPrefBoolean(host, String255("ListViewShowOwner"), true);
    SetPrefBoolean(host, String255("ListViewShowPath"), false);
    EXPECT_TRUE(ListingColumnShown(kListingOwnerColumn));
    EXPECT_FALSE(ListingColumnShown(kListingPathColumn));
    SetPrefBoolean(host, String255("ListViewShowOwner"), false);
    EXPECT_FALSE(ListingColumnShown(kListingOwnerColumn));
    // Neither the name column nor id 2000 has a preference, so both are shown whatever has been
    // set.
    EXPECT_TRUE(ListingColumnShown(kListingNameColumn));
    EXPECT_TRUE(ListingColumnShown(2000));
}

TEST_F(ListingItemDataTest, AFindTextMatchesTheNameAndInTheListViewMore) {
    // With this name the path is "/pub/ReadMe.txt" and the host "example.com". So "example" can be
    // found only through the host and "/PUB/" only through the path, while "E.TX" lies inside the
    // name and ignores case.
    FileInfo item = Item("ReadMe.txt");
    item.size = 2048;
    const std::string sizeText = FormatSizeText(2048).Str();
    struct Case {
        std::string text;
        bool inIcons, inList;
    };
    const Case cases[] = {
        {"readme", true, true},   {"E.TX", true, true},    {"example", false, true},
        {"/PUB/", false, true},   {sizeText, false, true}, {ListingItemKindText(item).Str(), false, true},
        {"absent", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the list view flag differs between the two calls. A text found in the name must
        // match in both, one found in another column only in the second.
        EXPECT_EQ(ListingItemMatchesFindText(item, String255(c.text), false), c.inIcons);
        EXPECT_EQ(ListingItemMatchesFindText(item, String255(c.text), true), c.inList);
    }
}

TEST_F(ListingItemDataTest, NamesAreEditedInPlaceExceptOnS3AndFoldersOpen) {
    struct Case {
        ProtocolKind protocol;
        bool editable;
    };
    // The action is the same for all rows, so the protocol alone decides. HTTP items can be listed
    // but not renamed, and S3 is the one server protocol here that is excluded by a test of its
    // own.
    const Case cases[] = {{kProtocolFTP, true},    {kProtocolSFTP, true}, {kProtocolWebDAV, true},
                          {kProtocolFile, true},   {kProtocolS3, false},  {kProtocolHTTP, false},
                          {kProtocolPlace, false}, {kProtocolNone, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        EXPECT_EQ(ListingItemNameEditable(Item("a", kActionDN, c.protocol)), c.editable);
    }
    EXPECT_TRUE(ListingItemIsContainer(Item("docs", kActionLI)));
    EXPECT_FALSE(ListingItemIsContainer(Item("a.txt", kActionDN)));
}

TEST_F(ListingItemDataTest, AnEditedNameRenamesOnlyWhenItIsNewAndFree) {
    struct Edit {
        std::string edited, name;
    };
    std::string longName;
    for (int i = 0; i < 150; i++)
        longName += "\xC3\xA9"; // é: 300 bytes
    // An edit of "." leaves nothing, and ListingEditedName returns that empty name as it is;
    // whoever calls it has to expect one.
    const Edit edits[] = {
        {"new name.txt", "new name.txt"},
        {"./b.txt", "b.txt"},
        {".", ""},
        {"a//b", "a/b"},
        // Cut to 255 bytes between whole characters: 127 of them.
        {longName, longName.substr(0, 254)},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.edited);
        EXPECT_EQ(ListingEditedName(String2502(e.edited)).Str(), e.name);
    }

    const FileInfo item = Item("a.txt");
    // Counts the calls to `taken`. An unchanged name must be settled before the siblings are
    // asked, so the count is still 0 after the first check.
    int asked = 0;
    auto taken = [&asked](const SafeString& name) {
        asked++;
        return name == std::string_view("b.txt");
    };
    EXPECT_EQ(CheckInPlaceRename(item, String255("a.txt"), taken), InPlaceRename::kUnchanged);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(CheckInPlaceRename(item, String255("b.txt"), taken), InPlaceRename::kDuplicate);
    // Names are compared exactly here, though the listing orders them without regard to case:
    // changing "a.txt" to "A.txt" is a real rename.
    EXPECT_EQ(CheckInPlaceRename(item, String255("A.txt"), taken), InPlaceRename::kRename);
}

// The icon drawn at 32 pixels.
QImage Drawn(IconRef icon) {
    // Takes over the caller's reference, so the result of CopyListingItemIcon can be passed
    // straight in. The pixels are copied into the image before the icon is released.
    QImage image = IconRefQIcon(icon).pixmap(32, 32).toImage();
    SafeReleaseIconRef(icon);
    return image;
}

TEST_F(ListingItemDataTest, ALinkWearsTheBadgeOverItsIcon) {
    // A function-local static runs the lambda once per process and keeps its result, so a repeated
    // test does not start the registry again. The registry is loaded only if the cache came up.
    static const bool icons = [] {
        SInt32 code = 0;
        return IconCacheStartup(code) == noErr && LoadIconRegistry(code) == noErr;
    }();
    ASSERT_TRUE(icons);
    // Both items have the same name and path, hence the same base icon, and only the link flag can
    // make the drawings differ.
    FileInfo plain = Item("a.txt"), link = Item("a.txt");
    link.flags |= kFileInfoLinkFlag;
    const QImage unbadged = Drawn(CopyListingItemIcon(plain));
    ASSERT_FALSE(unbadged.isNull());
    EXPECT_NE(Drawn(CopyListingItemIcon(link)), unbadged);
    // Drawing an equal item again must give the same pixels; otherwise the difference found for
    // the link would prove nothing.
    EXPECT_EQ(Drawn(CopyListingItemIcon(Item("a.txt"))), unbadged);
}

// The record's keywords in order and its texts.
struct RecordSeen {
    std::vector<std::string> keys;
    std::string url;
};

RecordSeen ReadRecord(const AERecord& record) {
    RecordSeen seen;
    long count = 0;
    AECountItems(&record, &count);
    // Apple event lists count from 1. The wildcard type takes each value as it is, without
    // coercion, and a descriptor that was read must be disposed of. An item that cannot be read is
    // skipped and then shows up as a missing key in the comparison.
    for (long i = 1; i <= count; i++) {
        AEKeyword key = 0;
        AEDesc desc;
        if (AEGetNthDesc(&record, i, typeWildCard, &key, &desc) != noErr)
            continue;
        seen.keys.push_back(vltest::FourCharText(key));
        MyAEDisposeDesc(desc);
    }
    String2502 url;
    // The status is not looked at: without the key `url` stays empty, which the caller notices
    // when it searches for the user and host.
    GetTextParam(record, 'URL ', url);
    seen.url = url.Str();
    return seen;
}

TEST_F(ListingItemDataTest, TheScriptingRecordHoldsWhatIsKnown) {
    FileInfo full = Item("a.txt");
    full.user.Assign("ann");
    full.password.Assign("secret");
    full.size = 10;
    full.date = 700000000;
    // Has no user, date or size, but a host from Item, which is why "FTPh" is still expected for
    // it.
    const FileInfo bare = Item("b.txt", kActionDN, kProtocolSFTP);

    AERecord record;
    ASSERT_EQ(MakeListingItemRecord(full, record), noErr);
    RecordSeen seen = ReadRecord(record);
    MyAEDisposeDesc(record);
    // Comparing the whole list checks the order as well and catches a key too many, not just a
    // missing one.
    EXPECT_EQ(seen.keys, (std::vector<std::string>{"Name", "URL ", "FTPh", "FTPc", "ArGU", "ArKN", "ArPR",
                                                   "ArDT", "ArSZ"}));
    EXPECT_EQ(seen.url.find("secret"), std::string::npos);
    // Also backs the check before it: an empty URL would contain no password either.
    EXPECT_NE(seen.url.find("ann@example.com"), std::string::npos);

    // The same variable is filled again, which is why it was disposed of first:
    // MakeListingItemRecord assigns over whatever the record held.
    ASSERT_EQ(MakeListingItemRecord(bare, record), noErr);
    seen = ReadRecord(record);
    MyAEDisposeDesc(record);
    EXPECT_EQ(seen.keys, (std::vector<std::string>{"Name", "URL ", "FTPh", "FTPc", "ArKN", "ArPR"}));
}

} // namespace
