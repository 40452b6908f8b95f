/*
 * Exercises item information, permissions, whole-fork reads and writes, line reading and path
 * conversion against real files in a test folder. Items are made on disk with Make or mkdir, then
 * addressed as a FileSpec through Spec, or through volume_ and dirID_. Results are checked from
 * the outside where possible, by reading the file back or asking stat, so that a reader and a
 * writer sharing one mistake can't hide it. Many checks also cover what an output argument holds
 * after a failed call.
 */
#include "core/MyFileInfo.h"

#include "CarbonCore/MemoryManager.h"
#include "core/MyFileOps.h"

#include "core/ItemReferencesTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vltest::ReadWholeFile;

class MyFileInfoTest : public FileSpecFolderTest {
protected:
    MyFileInfoTest() : FileSpecFolderTest("info") {}

    // HFSUniStr255 carries its length and no terminator, so the length has to be passed along with
    // the characters.
    static std::string Text(const HFSUniStr255& name) {
        return UTF8NameFromUnicode(name.unicode, name.length);
    }
};

TEST_F(MyFileInfoTest, LocalItemInfoOfFoldersAndFiles) {
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
    Make("folder/one", "1");
    Make("folder/two", "2");
    Make("file", "12345");
    FSIORefNum fork;
    // Three bytes in the resource fork against five in the data fork: two different sizes show up
    // a mix-up of the two fields.
    ASSERT_EQ(OpenResourceFork(Spec("file"), fsRdWrPerm, fork), noErr);
    ASSERT_EQ(WriteForkExactly(fork, fsFromStart, 0, 3, "abc"), noErr);
    ASSERT_EQ(MyFSCloseFork(fork), noErr);

    LocalItemInfo info;
    ASSERT_EQ(GetLocalItemInfo(Spec("folder"), info), noErr);
    EXPECT_TRUE(info.isFolder);
    EXPECT_EQ(info.itemCount, 2u);
    EXPECT_EQ(info.creator, OSType('fold'));
    EXPECT_EQ(info.type, OSType('fold'));
    EXPECT_EQ(info.dataSize, 0u);
    UInt32 folderID;
    ASSERT_EQ(GetFolderDirID(Spec("folder"), folderID), noErr);
    EXPECT_EQ(info.directoryID, folderID);

    // The same info is reused after the folder, so isFolder, itemCount and directoryID must be
    // overwritten for the file and not left from the call before.
    ASSERT_EQ(GetLocalItemInfo(Spec("file"), info), noErr);
    EXPECT_FALSE(info.isFolder);
    EXPECT_EQ(info.itemCount, 0u);
    EXPECT_EQ(info.directoryID, kFileSpecUnsetParent);
    EXPECT_EQ(info.dataSize, 5u);
    EXPECT_EQ(info.resourceSize, 3u);
    EXPECT_NEAR(info.modificationDate, CFAbsoluteTimeGetCurrent(), 600);

    EXPECT_EQ(GetLocalItemInfo(Spec("missing"), info), fnfErr);
    // The date itself is the return value, so a missing item is reported by this fixed number and
    // not by a status.
    EXPECT_EQ(GetContentModDate(Spec("missing")), 2.2250738585072014e-308);
    EXPECT_FALSE(FileSpecExists(Spec("missing")));
    EXPECT_EQ(GetFolderDirID(Spec("file"), folderID), dirNFErr);
    // Starts as the wrong answer, so that the check fails if the call doesn't write its output.
    Boolean empty = true;
    EXPECT_EQ(IsFolderEmpty(Spec("folder"), empty), noErr);
    EXPECT_FALSE(empty);

    CInfoPBRec pb;
    Str255 name;
    // Indexes count from 1. The folder holds "file" and "folder", so 2 gives "folder" and 3 is
    // past the end, which is how a caller stepping through a folder finds out that it is done. The
    // name comes back as a Pascal string, with its length in name[0] and its characters from name
    // + 1.
    ASSERT_EQ(GetCatInfoByIndex(volume_, dirID_, name, 2, pb), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "folder");
    EXPECT_TRUE(CatInfoIsFolder(pb));
    EXPECT_EQ(GetCatInfoByIndex(volume_, dirID_, name, 3, pb), fnfErr);
}

// What an item is and where it sits come from the item itself: a damaged
// sidecar beside a folder (here one whose table points past its end) must not
// keep the folder from being used, say as the folder a download goes into.
TEST_F(MyFileInfoTest, AnItemsKindAndIdsDoNotDependOnItsSidecar) {
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
    Make("folder/one", "1");
    Make("file", "12345");
    // The length is given because the bytes begin with a zero: without it the string would end
    // there and be empty.
    const std::string damaged("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x01"
                              "\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x10\x00",
                              38);
    for (const char* name : {"._folder", "._file"})
        Make(name, damaged);

    Boolean isFolder = false;
    ASSERT_EQ(IsFolder(Spec("folder"), isFolder), noErr);
    EXPECT_TRUE(isFolder);
    UInt32 folderID = 0, parentID = 0;
    ASSERT_EQ(GetFolderDirID(Spec("folder"), folderID), noErr);
    FileSpec inside;
    // MakeFileSpec gives noErr for an existing item and fnfErr for a missing one, so finding "one"
    // proves that folderID is really the ID of this folder.
    ASSERT_EQ(MakeFileSpec(volume_, folderID, String255("one"), inside), noErr);
    ASSERT_EQ(GetParentDirID(Spec("folder"), parentID), noErr);
    EXPECT_EQ(parentID, dirID_);
    LocalItemInfo info;
    ASSERT_EQ(GetLocalItemInfo(Spec("folder"), info), noErr);
    EXPECT_TRUE(info.isFolder);
    // The damaged sidecar lies beside the folder, not in it, so "one" is the single item counted.
    EXPECT_EQ(info.itemCount, 1u);
    EXPECT_EQ(info.directoryID, folderID);

    ASSERT_EQ(IsFolder(Spec("file"), isFolder), noErr);
    EXPECT_FALSE(isFolder);
    EXPECT_EQ(GetFolderDirID(Spec("file"), folderID), dirNFErr);
    ASSERT_EQ(GetParentDirID(Spec("file"), parentID), noErr);
    EXPECT_EQ(parentID, dirID_);
}

TEST_F(MyFileInfoTest, ModeChangesNeverTouchTheOwner) {
    std::string path = Make("owned", "x");
    // Only root may give a file away. With another owner in place, a mode change that also set the
    // owner to the caller would be noticed; for other users the owner is merely compared with what
    // stat says.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
    }
    ASSERT_EQ(SetPermissionMode(Spec("owned"), 0604), noErr);
    PermissionInfo info;
    ASSERT_EQ(GetPermissionInfo(Spec("owned"), info), noErr);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(info.mode & 07777, 0604);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(info.ownerID, st.st_uid);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 12345u);
    }

    UInt32 first = 0, second = 0;
    ASSERT_EQ(CreateFileID(Spec("owned"), first), noErr);
    // Asking twice must give the ID the file already has, not a second one or an error.
    ASSERT_EQ(CreateFileID(Spec("owned"), second), noErr);
    EXPECT_EQ(first, second);
    FileSpec found;
    ASSERT_EQ(ResolveFileID(volume_, first, found), noErr);
    EXPECT_TRUE(FileSpecsEqual(found, Spec("owned")));
}

TEST_F(MyFileInfoTest, WholeForksToAndFromHandles) {
    Make("empty", "");
    Handle h = nullptr;
    // An empty fork gives a real handle of size 0, not null, and the caller has to dispose of it
    // like any other.
    ASSERT_EQ(ReadForkToHandle(Spec("empty"), true, h), noErr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 0);
    DisposeHandle(h);

    // The old content is longer than the four new bytes, so a write that failed to cut the fork
    // would leave a tail behind.
    Make("target", "a much longer old content");
    Handle data = NewHandle(4);
    std::memcpy(*data, "new!", 4);
    HLock(data);
    ASSERT_EQ(WriteHandleToFork(Spec("target"), true, data), noErr);
    EXPECT_TRUE(HGetState(data) & kHandleLockedMask) << "the lock state is restored, not cleared";
    DisposeHandle(data);
    EXPECT_EQ(ReadWholeFile(dir_ + "/target"), "new!");

    // h still holds the handle disposed of above. A failed read must set it to null, or a caller
    // that cleans up would dispose of it twice.
    EXPECT_EQ(ReadForkToHandle(Spec("missing"), true, h), fnfErr);
    EXPECT_EQ(h, nullptr);
}

TEST_F(MyFileInfoTest, ForkCopiesConvertLineEndsWhenAsked) {
    Make("mac", "one\rtwo\r");
    // Sixteen old bytes against eight new ones, so leftovers of the old content would show.
    Make("unix", "stale and longer");
    ASSERT_EQ(CopyForkBetweenFiles(Spec("mac"), Spec("unix"), true, true), noErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/unix"), "one\ntwo\n");

    FSIORefNum from, to;
    ASSERT_EQ(OpenDataFork(Spec("mac"), fsRdPerm, from), noErr);
    ASSERT_EQ(OpenDataFork(Spec("unix"), fsRdWrPerm, to), noErr);
    // The fork was just opened, yet the data must land after the eight bytes already there.
    // Conversion is off this time, so the carriage returns arrive unchanged.
    ASSERT_EQ(AppendOpenForkData(from, to, false), noErr);
    MyFSCloseFork(from);
    MyFSCloseFork(to);
    EXPECT_EQ(ReadWholeFile(dir_ + "/unix"), "one\ntwo\none\rtwo\r");
}

// Both line readers over the same fork contents.
std::vector<std::string> ReadLines(const FileSpec& spec, bool buffered, SafeString& line) {
    std::vector<std::string> lines;
    FSIORefNum fork;
    EXPECT_EQ(OpenDataFork(spec, fsRdPerm, fork), noErr);
    ForkLineReader reader;
    // The direct reader works on the fork alone, so the reader structure is set up for the
    // buffered case only.
    if (buffered) {
        EXPECT_EQ(InitForkLineReader(reader, fork), noErr);
    }
    // The guard turns a reader that never reports the end into a failed comparison instead of a
    // hanging test. The longest case needs 19 reads: 17 pieces of the 4090-byte line (16 of 255
    // bytes and one of 10), then two short lines.
    for (int guard = 0; guard < 100; ++guard) {
        OSStatus err = buffered ? ForkLineReaderReadLine(reader, line) : ReadForkLine(fork, line);
        if (err == eofErr) {
            // The end is reported with an empty line. A last line without a line end, such as "B"
            // in the first case, must therefore come with noErr before it.
            EXPECT_EQ(line.length, 0);
            break;
        }
        EXPECT_EQ(err, noErr);
        lines.push_back(line.Str());
    }
    MyFSCloseFork(fork);
    return lines;
}

TEST_F(MyFileInfoTest, LineReadersAgreeOnLineEnds) {
    struct Case {
        std::string contents;
        std::vector<std::string> lines;
    };
    const std::string longLine(300, 'x');
    // 4090 bytes and a newline put the 20 letters at offsets 4091 to 4110, across the 4096-byte
    // boundary.
    std::string straddling(4090, 'p');
    straddling += "\n" + std::string(20, 's') + "\r\nend";
    // CR LF counts as one line end, two CRs enclose an empty line, and a line end at the very end
    // of the data adds no empty line. A line of 300 bytes comes as 255 and 45, since a String255
    // holds no more.
    const Case cases[] = {
        {"A\r\nB", {"A", "B"}},
        {"A\r\rB", {"A", "", "B"}},
        {"A\nB\n", {"A", "B"}},
        {longLine, {std::string(255, 'x'), std::string(45, 'x')}},
        {straddling, {std::string(4090, 'p').substr(0, 255)}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Make("lines", cases[i].contents);
        for (bool buffered : {false, true}) {
            String255 line;
            std::vector<std::string> lines = ReadLines(Spec("lines"), buffered, line);
            if (i == 4) {
                // A 4090-byte line comes in 255-byte pieces; the next line,
                // which straddles the 4096-byte boundary, comes whole.
                ASSERT_GE(lines.size(), 3u);
                EXPECT_EQ(lines[lines.size() - 2], std::string(20, 's')) << buffered;
                EXPECT_EQ(lines.back(), "end");
                continue;
            }
            EXPECT_EQ(lines, cases[i].lines) << "case " << i << (buffered ? " buffered" : " direct");
        }
    }

    Make("lines", "first\nsecond\n");
    FSIORefNum fork;
    ASSERT_EQ(OpenDataFork(Spec("lines"), fsRdPerm, fork), noErr);
    ForkLineReader reader;
    ASSERT_EQ(InitForkLineReader(reader, fork), noErr);
    // The data is 13 bytes long, so 100 lies past its end and -1 before its start. After both
    // refusals the reader must still work: offset 6 is the "s" of "second", right after "first"
    // and its newline.
    EXPECT_EQ(SetForkLineReaderPosition(reader, 100), eofErr);
    EXPECT_EQ(SetForkLineReaderPosition(reader, -1), eofErr);
    ASSERT_EQ(SetForkLineReaderPosition(reader, 6), noErr);
    String255 line;
    ASSERT_EQ(ForkLineReaderReadLine(reader, line), noErr);
    EXPECT_EQ(line.Str(), "second");
    MyFSCloseFork(fork);
}

TEST_F(MyFileInfoTest, ColonPaths) {
    ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0755), 0);
    Make("a/b", "");
    Make("plain", "");
    String2502 base;
    FileSpec here;
    ASSERT_EQ(MakeFolderFileSpec(volume_, dirID_, here), noErr);
    ASSERT_EQ(FileSpecToHFSPath(here, 0, 0, base), noErr);
    ASSERT_NE(base.Str().find(':'), std::string::npos) << base.Str();
    // The absolute path of the test folder with a closing colon, ready to have item names
    // appended.
    const std::string disk = base.Str() + ":";

    struct Case {
        std::string path;
        OSStatus status;
        const char* name; // of the FileSpec on success or -43
    } cases[] = {
        {disk + "a:b", noErr, "b"},
        {disk + "plain:b", dirNFErr, nullptr},
        {disk + "a::b", paramErr, nullptr},
        {disk + "missing:b", fnfErr, nullptr},
        {":a:", noErr, "a"},
        {"a:b", nsvErr, nullptr}, // absolute: "a" would be a volume
        {"a", noErr, "a"},
        {"nothing", fnfErr, "nothing"},
        {"::", paramErr, nullptr},
        {std::string(256, 'n'), bdNamErr, nullptr},
    };
    for (const Case& c : cases) {
        FileSpec spec;
        // A leading colon, or no colon at all, makes a path relative to the folder passed in. The
        // 256-letter name is one more than a name may have.
        EXPECT_EQ(HFSPathToFileSpec(volume_, dirID_, String2502(c.path), spec), c.status) << c.path;
        if (c.name != nullptr) {
            EXPECT_EQ(Text(spec.name), c.name) << c.path;
        }
    }

    // The volume's name alone is the volume's root folder.
    String255 volumeName;
    ASSERT_EQ(GetVolumeName(volume_, volumeName), noErr);
    FileSpec root;
    // The closing colon matters: without a colon the text would be taken as an item name in the
    // given folder.
    ASSERT_EQ(HFSPathToFileSpec(volume_, dirID_, String2502(volumeName.Str() + ":"), root), noErr);
    SInt16 byName;
    ASSERT_EQ(GetVolumeRefNumByName(volumeName, byName), noErr);
    EXPECT_EQ(byName, volume_);
    String2502 back;
    ASSERT_EQ(FileSpecToHFSPath(root, 0, 0, back), noErr);
    EXPECT_EQ(back.Str(), volumeName.Str() + ":");

    // Back again, absolute and relative to this folder.
    FileSpec b;
    ASSERT_EQ(HFSPathToFileSpec(volume_, dirID_, String2502(":a:b"), b), noErr);
    ASSERT_EQ(FileSpecToHFSPath(b, 0, 0, back), noErr);
    EXPECT_EQ(back.Str(), disk + "a:b");
    // With volume and folder both 0 the result is absolute; with a real folder it is relative to
    // that folder and starts with a colon.
    ASSERT_EQ(FileSpecToHFSPath(b, volume_, dirID_, back), noErr);
    EXPECT_EQ(back.Str(), ":a:b");
}

TEST_F(MyFileInfoTest, PosixPathsWalkThroughFolderAliases) {
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/real/deeper'").c_str()), 0);
    Make("real/deeper/file", "found");
    FileSpec real = Spec("real");
    // "link" is an alias file, not a symbolic link, so the kernel can't follow it and the walk has
    // to resolve it. The path read back from the FSRef then names the target, with "real" in place
    // of "link".
    ASSERT_EQ(CreateFolderAliasFile(Spec("link"), real), noErr);

    FSRef ref;
    Boolean isFolder = true;
    ASSERT_EQ(PathToFSRef(String2502(dir_ + "/link/deeper/file"), ref, isFolder), noErr);
    EXPECT_FALSE(isFolder);
    String2502 path;
    ASSERT_EQ(FSRefToPath(ref, path), noErr);
    EXPECT_EQ(path.Str(), dir_ + "/real/deeper/file");

    // A path that is only a slash, ends in one or doesn't start with one gives dirNFErr, while an
    // empty component in the middle gives fnfErr.
    EXPECT_EQ(PathToFSRefWalk(String2502("/"), ref, isFolder), dirNFErr);
    EXPECT_EQ(PathToFSRefWalk(String2502(dir_ + "/real/"), ref, isFolder), dirNFErr);
    EXPECT_EQ(PathToFSRefWalk(String2502("relative/path"), ref, isFolder), dirNFErr);
    EXPECT_EQ(PathToFSRefWalk(String2502(dir_ + "//real"), ref, isFolder), fnfErr);
    // A missing item before the last component stops the walk as "no folder"
    // wherever it stands; the last one missing is a missing item.
    EXPECT_EQ(PathToFSRefWalk(String2502("/varnlode-no-such-top/x"), ref, isFolder), dirNFErr);
    EXPECT_EQ(PathToFSRefWalk(String2502(dir_ + "/missing/x"), ref, isFolder), dirNFErr);
    EXPECT_EQ(PathToFSRefWalk(String2502(dir_ + "/real/missing"), ref, isFolder), fnfErr);
    EXPECT_EQ(PathToFSRef(String2502(dir_ + "/link/missing/file"), ref, isFolder), dirNFErr);

    String2502 expanded;
    // The home folder replaces a tilde at the start; a path without one is copied unchanged.
    ExpandTildePath(String2502("~/x"), expanded);
    EXPECT_EQ(expanded.Str(), std::string(std::getenv("HOME")) + "/x");
    ExpandTildePath(String2502("/no/tilde"), expanded);
    EXPECT_EQ(expanded.Str(), "/no/tilde");

    // The spec is both input and output: it goes in as the alias file and comes out as the target.
    FileSpec resolved = Spec("link");
    Boolean targetIsFolder = false, wasAliased = false;
    ASSERT_EQ(ResolveAliasFileSpec(resolved, targetIsFolder, wasAliased), noErr);
    EXPECT_TRUE(wasAliased);
    EXPECT_TRUE(targetIsFolder);
    EXPECT_TRUE(FileSpecsEqual(resolved, real));
}

} // namespace
