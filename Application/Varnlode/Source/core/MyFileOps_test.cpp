/*
 * Runs the file operations against real items in the fixture's scratch folder and checks both the
 * returned status and what is then on disk. Tests build their items with Make, PutResource or
 * POSIX calls and name them through Spec, whose second argument picks another folder, as a volume
 * and directory ID pair from Folder. Results are read back through dir_ as ordinary paths, so a
 * wrong name in a FileSpec and a wrong name on disk show up separately. Steps within a test depend
 * on each other: later ones often rely on the items earlier ones left behind.
 */
#include "core/MyFileOps.h"

#include "CarbonCore/FileManager.h"
#include "CarbonCore/MemoryManager.h"
#include "core/ItemReferences.h"
#include "core/MyFileInfo.h"
#include "core/MyResourceFiles.h"
#include "core/MyFileOpsTestFolder.h"

#include "TestSupport/HandleSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vltest::PathExists;
using vltest::ReadWholeFile;

using vltest::MyFileOpsTest;

// Each case asks for the same name again while the earlier results still exist, so every round
// after the first has to find the next free number.
TEST_F(MyFileOpsTest, UniqueNamesPutTheNumberBeforeAPlainExtension) {
    struct Case {
        const char* name;
        bool folder;
        std::vector<std::string> expected; // after the name itself
    };
    // Only the last extension is split off, so archive.tar.gz becomes archive.tar#1.gz. A hyphen
    // in the extension or a leading dot in the name puts the number at the very end, while a bare
    // trailing dot still counts as an extension and stays last.
    const Case cases[] = {
        {"report.txt", false, {"report#1.txt", "report#2.txt"}},
        {"Photos", true, {"Photos#1"}},
        {"my file.tar-old", false, {"my file.tar-old#1"}},
        {".profile.bak", false, {".profile.bak#1"}},
        {"name.", false, {"name#1."}},
        {"archive.tar.gz", false, {"archive.tar#1.gz"}},
        {"a:b", false, {"a-b#1"}},
    };
    for (const Case& c : cases) {
        // Runs one round more than there are expected names: report.txt lists two, so round 0
        // takes the plain name and rounds 1 and 2 take #1 and #2.
        for (size_t round = 0; round <= c.expected.size(); ++round) {
            // Rebuilt each round because the create calls write the name they chose back into the
            // spec; reusing it would ask for report#1.txt instead of report.txt.
            FileSpec spec = Spec(c.name);
            UInt32 dirID = 0;
            OSStatus err =
                c.folder ? CreateUniqueFolder(spec, dirID) : CreateUniqueFile(spec, 'TEXT', 'ttxt');
            ASSERT_EQ(err, noErr) << c.name;
            std::string expected = round == 0 ? std::string(c.name) : c.expected[round - 1];
            // The colon is replaced even when the name is free, so round 0 cannot expect the name
            // as it was asked for.
            if (round == 0 && std::string(c.name) == "a:b")
                expected = "a-b";
            EXPECT_EQ(Text(spec.name), expected) << c.name << " round " << round;
            EXPECT_TRUE(PathExists(dir_ + "/" + expected));
        }
    }

    // A full-length name is shortened in the middle so that it fits.
    std::string longName(251, 'x');
    // 251 + 4 gives 255 characters. The name is taken by the Make below, and adding "#1" would
    // need 257, so two or more characters have to go.
    longName += ".txt";
    Make(longName, "");
    FileSpec spec = Spec(longName);
    // No type and creator: a name this long leaves no room for a sidecar.
    ASSERT_EQ(CreateUniqueFile(spec, 0, 0), noErr);
    EXPECT_EQ(spec.name.length, 255);
    // The last six characters are the number and the extension: shortening must not touch either
    // of them.
    EXPECT_EQ(Text(spec.name).substr(Text(spec.name).size() - 6), "#1.txt");
    // The name asked for has no hyphen, so one found here can only mark the place where the middle
    // was cut.
    EXPECT_NE(Text(spec.name).find('-'), std::string::npos);
}

TEST_F(MyFileOpsTest, NamesFromOutsideStayInsideTheirFolder) {
    // These two would mean the folder itself and its parent, so they are refused outright rather
    // than given a number.
    for (const char* bad : {".", ".."}) {
        FileSpec spec = Spec(bad);
        EXPECT_EQ(CreateUniqueFile(spec, 'TEXT', 'ttxt'), bdNamErr) << bad;
        UInt32 dirID;
        EXPECT_EQ(CreateUniqueFolder(spec, dirID), bdNamErr) << bad;
    }
    // A slash is an ordinary character in a FileSpec name and is stored on disk as a colon. The
    // whole text therefore names one entry in the scratch folder and does not climb out of it.
    FileSpec spec = Spec("../../escape");
    ASSERT_EQ(CreateUniqueFile(spec, 'TEXT', 'ttxt'), noErr);
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"..:..:escape"});
    // The spec still holds the name from the first call, which now exists, so this call has to
    // number it.
    ASSERT_EQ(CreateUniqueFile(spec, 'TEXT', 'ttxt'), noErr);
    // The spec keeps the slashes while the disk has colons; the two spellings must not be mixed
    // when comparing.
    EXPECT_EQ(Text(spec.name), "../../escape#1");
    EXPECT_TRUE(PathExists(dir_ + "/..:..:escape#1"));
}

TEST_F(MyFileOpsTest, UniqueNamesGiveUpInsteadOfLoopingForever) {
    // The descriptor is closed at once, since the loop below makes so many files that keeping them
    // open could run into the process's limit.
    auto touch = [&](const std::string& name) {
        close(open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644));
    };
    touch("full");
    // Starts at 1 and includes the limit itself; one number left free would let the creation
    // succeed.
    for (UInt32 n = 1; n <= kMaxUniqueNameTries; ++n)
        touch("full#" + std::to_string(n));
    FileSpec spec = Spec("full");
    EXPECT_EQ(CreateUniqueFile(spec, 'TEXT', 'ttxt'), dupFNErr);
}

TEST_F(MyFileOpsTest, UniqueNameVariantsAreRecognised) {
    struct Case {
        const char* a;
        const char* b;
        bool variant;
    } cases[] = {
        {"report.txt", "report.txt", true},
        {"report#1.txt", "report.txt", true},
        {"report#12#3.txt", "report.txt", true},
        {"report#.txt", "report.txt", false},
        {"report#1x.txt", "report.txt", false},
        {"report.txt", "report#1.txt", false},
        {"Photos#1", "Photos", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUniqueNameVariant(Name(c.a), Name(c.b)), c.variant) << c.a << " / " << c.b;
}

TEST_F(MyFileOpsTest, MoveAndRenameKeepsTheSameNamedItemAndTheDate) {
    Make("doc", "moving");
    FileSpec source = Spec("doc");
    // A fixed date far from the present, so that a move which stamped the current time would be
    // noticed.
    ASSERT_EQ(SetContentModDate(source, 500000000.0), noErr);
    ASSERT_EQ(mkdir((dir_ + "/into").c_str(), 0755), 0);
    // Takes the source's old name in the target folder. Moving first and renaming afterwards would
    // collide with this file or overwrite it.
    Make("into/doc", "already there");
    auto into = Folder(dir_ + "/into");

    FileSpec destination = Spec("renamed", into);
    ASSERT_EQ(MoveAndRename(source, destination), noErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/into/doc"), "already there");
    EXPECT_EQ(ReadWholeFile(dir_ + "/into/renamed"), "moving");
    EXPECT_FALSE(PathExists(dir_ + "/doc"));
    EXPECT_EQ(Listing(dir_ + "/into"), (std::vector<std::string>{"doc", "renamed"}));
    EXPECT_DOUBLE_EQ(GetContentModDate(destination), 500000000.0);

    Make("other", "stays");
    // A taken destination name is an error here, not a reason to pick a numbered one, and the
    // source has to stay where it was.
    EXPECT_EQ(MoveAndRename(Spec("other"), Spec("doc", into)), dupFNErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/other"), "stays");
    FileSpec elsewhere = Spec("other");
    // No second volume is needed: a volume number that differs from the source's is enough to get
    // the error.
    elsewhere.volume = SInt16(elsewhere.volume - 1);
    EXPECT_EQ(MoveAndRename(Spec("other"), FileSpec{elsewhere.volume, into.second, Name("x")}),
              kDifferentVolumesErr);
}

TEST_F(MyFileOpsTest, CopyFileCarriesBothForksAndTheCatalogInformation) {
    Make("source", "data fork");
    FileSpec source = Spec("source");
    PutResource(source, 'TEXT', 128, "resource fork");
    FInfo finder;
    // Read first and then changed, so that fields not set below keep their stored values.
    ASSERT_EQ(GetFinderInfo(source, finder), noErr);
    finder.fdType = 'TEXT';
    finder.fdCreator = 'ttxt';
    finder.fdFlags = kFinderFlagIsInvisible;
    ASSERT_EQ(SetFinderInfo(source, finder), noErr);
    ASSERT_EQ(SetContentModDate(source, 400000000.0), noErr);
    ASSERT_EQ(SetPermissionMode(source, 0640), noErr);

    // Longer than the new data (28 bytes against 9), so a copy that overwrote without truncating
    // would leave a tail behind.
    Make("copy", "an older, longer destination");
    PutResource(Spec("copy"), 'OLD ', 1, "old resource");
    FileSpec copy = Spec("copy");
    ASSERT_EQ(CopyFile(source, copy), noErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/copy"), "data fork");
    EXPECT_EQ(ResourceText(copy, 'TEXT', 128), "resource fork");
    // The resource fork is replaced as a whole; merging the two would have kept this resource.
    EXPECT_EQ(ResourceText(copy, 'OLD ', 1), "<none>");
    FInfo copied;
    ASSERT_EQ(GetFinderInfo(copy, copied), noErr);
    EXPECT_EQ(copied.fdType, OSType('TEXT'));
    EXPECT_EQ(copied.fdCreator, OSType('ttxt'));
    EXPECT_EQ(copied.fdFlags, kFinderFlagIsInvisible);
    EXPECT_DOUBLE_EQ(GetContentModDate(copy), 400000000.0);
    UInt16 mode = 0;
    ASSERT_EQ(GetPermissionMode(copy, mode), noErr);
    // The mask keeps the permission bits and drops any file type bits that the mode may carry.
    EXPECT_EQ(mode & 07777, 0640);
    // Listing leaves out the "._" sidecars that both files have by now, so this shows that no
    // other file remains.
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"copy", "source"}));
}

// What Duplicate leaves on disk: a sidecar beside the copy only when the
// original had Finder information or a resource fork to carry.
TEST_F(MyFileOpsTest, ACopyGetsASidecarOnlyWhenTheOriginalHasSomethingToKeep) {
    Make("plain", "data only");
    Make("typed", "data");
    FInfo finder;
    ASSERT_EQ(GetFinderInfo(Spec("typed"), finder), noErr);
    // A type alone, without creator or flags, is already enough to need a sidecar.
    finder.fdType = 'TEXT';
    ASSERT_EQ(SetFinderInfo(Spec("typed"), finder), noErr);
    Make("forked", "data");
    PutResource(Spec("forked"), 'TEXT', 128, "resource fork");
    const struct {
        const char* source;
        bool sidecar;
    } cases[] = {{"plain", false}, {"typed", true}, {"forked", true}};
    for (const auto& c : cases) {
        // Adds the case's name to each failure reported inside the loop.
        SCOPED_TRACE(c.source);
        const std::string copy = std::string(c.source) + " copy";
        ASSERT_EQ(CopyFile(Spec(c.source), Spec(copy)), noErr);
        // The sidecar of a file is its name with "._" in front, in the same folder.
        EXPECT_EQ(PathExists(dir_ + "/._" + copy), c.sidecar);
        EXPECT_EQ(PathExists(dir_ + "/._" + c.source), c.sidecar) << "the original is as it was";
    }
    // A copy of a plain file over one that had a fork is plain too.
    Make("old", "old data");
    // Gives the destination a sidecar of its own, which the copy must remove and not just leave
    // unwritten.
    PutResource(Spec("old"), 'OLD ', 1, "old resource");
    ASSERT_EQ(CopyFile(Spec("plain"), Spec("old")), noErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/old"), "data only");
    EXPECT_FALSE(PathExists(dir_ + "/._old"));
}

TEST_F(MyFileOpsTest, AFailedCopyLeavesTheOldDestinationIntact) {
    // The source's sidecar is damaged: its data fork copies, its resource
    // fork cannot be read.
    Make("source", "new data");
    // The length 8 is spelled out because the literal contains zero bytes: built as a C string it
    // would end at the first one and come out empty. With the filler the sidecar is 64 bytes long.
    Make("._source", std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(56, 'Z'));
    Make("precious", "the user's file");
    PutResource(Spec("precious"), 'KEEP', 1, "kept");
    EXPECT_NE(CopyFile(Spec("source"), Spec("precious")), noErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/precious"), "the user's file");
    EXPECT_EQ(ResourceText(Spec("precious"), 'KEEP', 1), "kept");
    // Read directly, because Listing hides sidecars and this check must see every entry, including
    // a temporary file under an unexpected name. If the folder cannot be opened, the list stays
    // empty and the comparison fails.
    std::vector<std::string> raw;
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                raw.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order. A dot sorts before letters, so the sidecars come first.
    std::sort(raw.begin(), raw.end());
    EXPECT_EQ(raw, (std::vector<std::string>{"._precious", "._source", "precious", "source"}))
        << "nothing half-made is left behind";
}

// The copy merges into an existing folder: missing items are added, at depth too, and a file
// present on both sides keeps the destination's contents.
TEST_F(MyFileOpsTest, CopyFolderCopiesWhatTheDestinationLacks) {
    // The quotes keep a scratch path with spaces in it as one shell word.
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/src/inner' '" + dir_ + "/dst'").c_str()), 0);
    Make("src/a", "a");
    Make("src/inner/b", "b");
    Make("src/kept", "from source");
    Make("dst/kept", "destination's own");
    // Despite its name this is the scratch folder that holds both "src" and "dst", not the source
    // folder.
    auto src = Folder(dir_);
    ASSERT_EQ(CopyFolder(Spec("src", src), Spec("dst", src)), noErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/dst/a"), "a");
    EXPECT_EQ(ReadWholeFile(dir_ + "/dst/inner/b"), "b");
    EXPECT_EQ(ReadWholeFile(dir_ + "/dst/kept"), "destination's own");
}

TEST_F(MyFileOpsTest, ListFolderFiltersAndResolvesAliases) {
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/list/Visible' '" + dir_ + "/list/.dotted' '" + dir_ +
                      "/list/Hidden' '" + dir_ + "/elsewhere/Target'")
                         .c_str()),
              0);
    Make("list/file", "f");
    auto list = Folder(dir_ + "/list");
    FInfo hidden{};
    hidden.fdFlags = kFinderFlagIsInvisible;
    ASSERT_EQ(SetFinderInfo(Spec("Hidden", list), hidden), noErr);
    auto elsewhere = Folder(dir_ + "/elsewhere");
    ASSERT_EQ(CreateFolderAliasFile(Spec("Shortcut", list), Spec("Target", elsewhere)), noErr);
    // The alias needs an existing file to be made from; deleting that file afterwards is what
    // breaks it.
    Make("elsewhere/gone", "g");
    ASSERT_EQ(CreateAliasFile(Spec("Broken", list), 'ttxt', 'TEXT', Spec("gone", elsewhere)), noErr);
    ASSERT_EQ(unlink((dir_ + "/elsewhere/gone").c_str()), 0);
    EXPECT_TRUE(IsAliasFile(Spec("Shortcut", list)));

    // Handle arrays count from 1 to the count inclusive. An "@" marks entries reported as aliases,
    // so a resolved alias can be told from a real folder.
    auto names = [](HandleArray entries) {
        std::vector<std::string> out;
        for (UInt32 i = 1; i <= HandleArrayCount(entries); ++i) {
            FolderEntry e;
            HandleArrayGet(entries, i, &e);
            out.push_back(UTF8NameFromUnicode(e.spec.name.unicode, e.spec.name.length) +
                          (e.isAlias ? "@" : ""));
        }
        return out;
    };
    // The four modes select, in order, folders, visible items, dotted names and aliases. Shortcut
    // passes the folder filter through its target and appears under the target's name, still
    // flagged as an alias, while Broken has nothing to resolve to and drops out.
    HandleArray entries = nullptr;
    ASSERT_EQ(
        ListFolder(list.first, list.second, kListOnly, kListOnly, kListNot, kListResolveAliases, entries),
        noErr);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Target@", "Visible"}));
    FolderEntry first;
    HandleArrayGet(entries, 1, &first);
    // The type is that of the folder the alias leads to, not that of the alias file.
    EXPECT_EQ(first.type, OSType('fold'));
    // The listing belongs to the caller and has to be released before the variable receives the
    // next one.
    DisposeHandleArray(entries);

    // Without resolving, aliases keep their own names and the broken one is listed too.
    ASSERT_EQ(ListFolder(list.first, list.second, kListAny, kListAny, kListAny, kListOnly, entries), noErr);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Broken@", "Shortcut@"}));
    DisposeHandleArray(entries);
    // Visibility here follows the Finder flag alone: .dotted is missing from the result, and only
    // the dotted-name filter below picks it out.
    ASSERT_EQ(ListFolder(list.first, list.second, kListAny, kListNot, kListAny, kListAny, entries), noErr);
    EXPECT_EQ(names(entries), std::vector<std::string>{"Hidden"});
    DisposeHandleArray(entries);
    ASSERT_EQ(ListFolder(list.first, list.second, kListAny, kListAny, kListOnly, kListAny, entries), noErr);
    EXPECT_EQ(names(entries), std::vector<std::string>{".dotted"});
    DisposeHandleArray(entries);
}

TEST_F(MyFileOpsTest, AnUnreadableSidecarCostsTheTypeNotThePlaceInTheListing) {
    Make("damaged", "d");
    Make("whole", "w");
    FInfo typed{};
    typed.fdType = 'TEXT';
    // The type is stored properly before the sidecar is overwritten below, so a type of 0 in the
    // listing comes from the damage and not from a type that was never set.
    ASSERT_EQ(SetFinderInfo(Spec("damaged"), typed), noErr);
    ASSERT_EQ(SetFinderInfo(Spec("whole"), typed), noErr);
    // The sidecar's table claims more entries than the file holds.
    Make("._damaged", std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(40, 'Z'));
    HandleArray entries = nullptr;
    ASSERT_EQ(ListFolder(folder_.first, folder_.second, kListAny, kListAny, kListAny, kListAny, entries),
              noErr);
    std::vector<std::pair<std::string, OSType>> seen;
    for (UInt32 i = 1; i <= HandleArrayCount(entries); ++i) {
        FolderEntry e;
        HandleArrayGet(entries, i, &e);
        seen.emplace_back(Text(e.spec.name), e.type);
    }
    DisposeHandleArray(entries);
    // The damaged file is still listed, with type 0, and does not stop the listing before "whole".
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, OSType>>{{"damaged", 0}, {"whole", 'TEXT'}}));
}

TEST_F(MyFileOpsTest, DeleteItemRemovesOpenFilesButNotFullFolders) {
    Make("open", "busy");
    FSIORefNum fork;
    // The fork stays open across the deletion: the name must go at once, while the open reference
    // is closed only afterwards.
    ASSERT_EQ(OpenDataFork(Spec("open"), fsRdPerm, fork), noErr);
    EXPECT_EQ(DeleteItem(Spec("open")), noErr);
    EXPECT_FALSE(PathExists(dir_ + "/open"));
    MyFSCloseFork(fork);

    ASSERT_EQ(mkdir((dir_ + "/full").c_str(), 0755), 0);
    Make("full/x", "x");
    // Just some error is required, not a particular code; what matters is that the contents
    // survive.
    EXPECT_NE(DeleteItem(Spec("full")), noErr);
    EXPECT_TRUE(PathExists(dir_ + "/full/x"));
}

// Carries a walk's settings in and its log out through the callback's context pointer. With
// removeFiles set and reallyRemove cleared, the callback claims removals that it did not make.
struct WalkLog {
    std::vector<std::string> seen;
    bool removeFiles = false;
    bool reallyRemove = true;
};

// Logs the folder path followed by the item's name. The path is empty at the top and otherwise
// ends in a colon, so d inside b and c is logged as "b:c:d".
Boolean LogItem(const FileSpec& spec, Boolean isFolder, const SafeString& path, const CInfoPBRec&,
                void* context) {
    auto& log = *static_cast<WalkLog*>(context);
    log.seen.push_back(path.Str() + UTF8NameFromUnicode(spec.name.unicode, spec.name.length));
    // True for a folder lets the walk go on into it; folders are not deleted here.
    if (isFolder)
        return true;
    if (log.removeFiles && log.reallyRemove)
        DeleteItem(spec);
    // For a file the result tells the walk whether the file has been removed, which is true for a
    // false claim as well.
    return log.removeFiles;
}

TEST_F(MyFileOpsTest, WalkFolderTreeGoesDepthFirstAndStopsOnFalseRemovals) {
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/tree/b/c'").c_str()), 0);
    Make("tree/a", "");
    Make("tree/b/c/d", "");
    Make("tree/e", "");
    WalkLog log;
    ASSERT_EQ(WalkFolderTree(Spec("tree"), LogItem, &log), noErr);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"a", "b", "b:c", "b:c:d", "e"}));

    // Files vanish during this walk, yet the order must match the first one: a removal may not
    // make the walk skip the next sibling.
    WalkLog removing;
    removing.removeFiles = true;
    ASSERT_EQ(WalkFolderTree(Spec("tree"), LogItem, &removing), noErr);
    EXPECT_EQ(removing.seen, (std::vector<std::string>{"a", "b", "b:c", "b:c:d", "e"}));
    EXPECT_FALSE(PathExists(dir_ + "/tree/e"));

    // The only file left in the tree after the removing walk. The callback says it is gone while
    // it still exists, and the walk has to report that as busy.
    Make("tree/stubborn", "");
    WalkLog lying;
    lying.removeFiles = true;
    lying.reallyRemove = false;
    EXPECT_EQ(WalkFolderTree(Spec("tree"), LogItem, &lying), fBsyErr);
}

TEST_F(MyFileOpsTest, CustomIconsOfFoldersLiveInAnInvisibleIconFile) {
    Make("icon.icns", "icns bytes");
    ASSERT_EQ(mkdir((dir_ + "/decorated").c_str(), 0755), 0);
    SetCustomIcon(Spec("decorated"), Spec("icon.icns"));
    auto decorated = Folder(dir_ + "/decorated");
    // The carriage return is part of the file's name; without it the spec would name a different
    // file.
    FileSpec iconFile = Spec("Icon\r", decorated);
    // The icon file's data is stored unchanged as a single resource.
    EXPECT_EQ(ResourceText(iconFile, 'icns', -16455), "icns bytes");
    Boolean visible = true;
    ASSERT_EQ(IsVisible(iconFile, visible), noErr);
    EXPECT_FALSE(visible);
    FInfo finder;
    ASSERT_EQ(GetFinderInfo(Spec("decorated"), finder), noErr);
    EXPECT_TRUE(finder.fdFlags & kFinderFlagHasCustomIcon);

    // Both halves must be undone, the icon file and the folder's flag, so the Finder information
    // is read again below.
    RemoveCustomIcon(Spec("decorated"));
    EXPECT_FALSE(FileSpecExists(iconFile));
    ASSERT_EQ(GetFinderInfo(Spec("decorated"), finder), noErr);
    EXPECT_FALSE(finder.fdFlags & kFinderFlagHasCustomIcon);
}

TEST_F(MyFileOpsTest, TemporaryItemsAndMovesUnderAFreeName) {
    FileSpec first, second;
    ASSERT_EQ(CreateTemporaryItemFile(String255("scratch.dat"), first), noErr);
    ASSERT_EQ(CreateTemporaryItemFile(String255("scratch.dat"), second), noErr);
    EXPECT_EQ(Text(first.name), "scratch.dat");
    EXPECT_EQ(Text(second.name), "scratch#1.dat");
    FInfo finder;
    ASSERT_EQ(GetFinderInfo(second, finder), noErr);
    EXPECT_EQ(finder.fdType, OSType('trsh'));
    // Both files share one folder, which is why the second needed a number.
    EXPECT_EQ(first.parent, second.parent);
    DeleteItem(first);
    DeleteItem(second);

    SInt16 volume;
    UInt32 a, b;
    ASSERT_EQ(CreateUniqueTemporaryFolder(volume, a), noErr);
    ASSERT_EQ(CreateUniqueTemporaryFolder(volume, b), noErr);
    EXPECT_NE(a, b);
    FileSpec folder;
    // Turns the directory ID back into a name and parent, as the creation call returns no name.
    ASSERT_EQ(MakeFolderFileSpec(volume, a, folder), noErr);
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(folder.name.length, 36) << "named by a UUID";
    DeleteItem(folder);

    Make("report.txt", "mine");
    ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
    Make("out/report.txt", "theirs");
    FileSpec moved;
    // The name is taken in "out", so the file arrives as report#1.txt, and the last argument
    // receives the spec it ended up with.
    ASSERT_EQ(MoveToFolderUnique(Spec("report.txt"), folder_.first, Folder(dir_ + "/out").second, moved),
              noErr);
    EXPECT_EQ(Text(moved.name), "report#1.txt");
    EXPECT_EQ(ReadWholeFile(dir_ + "/out/report#1.txt"), "mine");
    EXPECT_EQ(ReadWholeFile(dir_ + "/out/report.txt"), "theirs");
}

TEST_F(MyFileOpsTest, ALinksFileSpecActsOnTheLinkNeverOnItsTarget) {
    ASSERT_EQ(mkdir((dir_ + "/elsewhere").c_str(), 0755), 0);
    const std::string target = Make("elsewhere/precious.txt", "keep me");
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
    // Run after the steps below that could follow the link. A sidecar beside the target would mean
    // that Finder information was written through the link, even with the contents unchanged.
    auto targetIntact = [&] {
        EXPECT_EQ(ReadWholeFile(target), "keep me");
        EXPECT_FALSE(PathExists(dir_ + "/elsewhere/._precious.txt"));
    };

    FInfo info{};
    info.fdType = 'TEXT';
    info.fdCreator = 'ttxt';
    ASSERT_EQ(SetFinderInfo(Spec("link"), info), noErr);
    targetIntact();
    ASSERT_EQ(RenameFileSpec(Spec("link"), Name("renamed")), noErr);
    targetIntact();
    EXPECT_FALSE(PathExists(dir_ + "/link"));

    // A folder copy takes the link as a link.
    ASSERT_EQ(mkdir((dir_ + "/copy").c_str(), 0755), 0);
    ASSERT_EQ(CopyFile(Spec("renamed"), Spec("copied", Folder(dir_ + "/copy"))), noErr);
    // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held
    // back.
    char buffer[4096] = {};
    // On a regular file readlink fails with -1, so a copy of the target's contents would be caught
    // here.
    ASSERT_GT(readlink((dir_ + "/copy/copied").c_str(), buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(std::string(buffer), target);

    ASSERT_EQ(DeleteItem(Spec("renamed")), noErr);
    EXPECT_FALSE(PathExists(dir_ + "/renamed"));
    targetIntact();
    // Trashing, like deleting, must take away the link and leave the file it points to.
    ASSERT_EQ(MoveToTrash(Spec("copied", Folder(dir_ + "/copy"))), noErr);
    EXPECT_FALSE(PathExists(dir_ + "/copy/copied"));
    targetIntact();
}

} // namespace
