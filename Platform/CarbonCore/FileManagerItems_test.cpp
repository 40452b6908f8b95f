/*
 * Drives the File Manager calls that create, rename, move, exchange, delete and list items in a
 * temporary folder, and checks the outcome through plain POSIX calls and whole-file reads. Much of
 * it turns on the "._name" sidecar beside an item, which holds the item's resource fork and Finder
 * information and has to travel or vanish with it. Tests usually make files, take an FSRef while
 * the item exists, run one call, then check both the returned code and the disk. Leftover sidecars
 * are made by removing an item with plain unlink, which does not touch the file beside it.
 */
#include "CarbonCore/Aliases.h"
#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerNames.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using vltest::PathExists;
using vltest::PathOf;
using vltest::ReadWholeFile;
using vltest::ReadWholeFork;
using vltest::RefOf;
using vltest::WriteWholeFork;

// Names given to Make and MakeFolder are relative to dir_. An item such as "sub/b.txt" therefore
// needs its folder made first.
class FileManagerItemsTest : public vltest::TempFolderTest {
protected:
    FileManagerItemsTest() : TempFolderTest("fmi") {}

    // mkdir makes one level only and fails on a name already taken. That failure is recorded by
    // EXPECT, so the path is still returned and the test runs on.
    std::string MakeFolder(const std::string& name) {
        std::string path = dir_ + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        return path;
    }
    // Gives the item a sidecar holding `resource` as its resource fork.
    static void GiveResourceFork(const std::string& path, const std::string& resource) {
        // The flag true picks the resource fork, here and in ResourceFork. RefOf needs the item on
        // disk, so the file has to be made before it is given a fork.
        WriteWholeFork(RefOf(path), true, resource);
    }
    // An item with no resource fork reads as the empty string, which the exchange test relies on.
    static std::string ResourceFork(const std::string& path) { return ReadWholeFork(RefOf(path), true); }
    static std::u16string U(const std::string& s) { return UnicodeNameFromUTF8(s); }
};

// One file with a resource fork goes through a rename and a move, each tried first against a taken
// name. The refusal must leave both files as they were, so the same source can then be used for
// the attempt that succeeds.
TEST_F(FileManagerItemsTest, RenameAndMoveTakeTheSidecarAndNeverReplace) {
    std::string a = Make("a.txt", "alpha");
    GiveResourceFork(a, "fork-a");
    std::string taken = Make("taken.txt", "keep me");
    FSRef ref = RefOf(a);

    std::u16string takenName = U("taken.txt");
    // No new reference is asked for here. After the refusal `ref` must still lead to a.txt, since
    // the next rename uses it.
    EXPECT_EQ(FSRenameUnicode(&ref, takenName.size(), takenName.data(), 0, nullptr), dupFNErr);
    EXPECT_EQ(ReadWholeFile(taken), "keep me");

    std::u16string newName = U("b.txt");
    FSRef renamed;
    ASSERT_EQ(FSRenameUnicode(&ref, newName.size(), newName.data(), 0, &renamed), noErr);
    EXPECT_EQ(PathOf(renamed), dir_ + "/b.txt");
    // Both halves matter: the old sidecar name is free, and the fork reads back under the new
    // name. A sidecar copied but not removed would pass the second check alone.
    EXPECT_FALSE(PathExists(dir_ + "/._a.txt"));
    EXPECT_EQ(ResourceFork(dir_ + "/b.txt"), "fork-a");

    std::string sub = MakeFolder("sub");
    Make("sub/b.txt", "other");
    FSRef folder = RefOf(sub);
    // The name is taken inside the target folder, not beside the source. The blocking file is then
    // unlinked and the very same move succeeds, which shows the refusal came from that file alone.
    EXPECT_EQ(FSMoveObject(&renamed, &folder, nullptr), dupFNErr);
    EXPECT_EQ(ReadWholeFile(sub + "/b.txt"), "other");
    ASSERT_EQ(unlink((sub + "/b.txt").c_str()), 0);
    FSRef moved;
    ASSERT_EQ(FSMoveObject(&renamed, &folder, &moved), noErr);
    EXPECT_EQ(PathOf(moved), sub + "/b.txt");
    EXPECT_FALSE(PathExists(dir_ + "/._b.txt"));
    EXPECT_EQ(ResourceFork(sub + "/b.txt"), "fork-a");

    // A name with no room for the sidecar would lose the resource fork.
    std::u16string tooLong = U(std::string(255, 'n'));
    // The name itself fits the usual limit of 255 bytes, but with "._" in front the sidecar's
    // would need 257. The rename is refused as a whole, and the fork is still readable under the
    // old name.
    EXPECT_EQ(FSRenameUnicode(&moved, tooLong.size(), tooLong.data(), 0, nullptr), errFSNameTooLong);
    EXPECT_EQ(ResourceFork(sub + "/b.txt"), "fork-a");

    FSRef self = RefOf(sub);
    // `self` and `folder` are two references to the same folder, so this asks for sub to be put
    // inside sub.
    EXPECT_EQ(FSMoveObject(&self, &folder, nullptr), paramErr) << "a folder cannot move into itself";
}

// Each row puts something at "._bar", runs one operation that involves "bar", and checks the
// status, what became of "._bar", the listing and bar's type. The rule shown is that a real
// sidecar with no item may be cleared or replaced, while a user's file or a link at that name is
// kept.
TEST_F(FileManagerItemsTest, DotUnderscoreNamesBelongToTheUserUnlessTheyAreSidecars) {
    // What waits at "._bar": ordinary text, a genuine sidecar whose item is gone, a symbolic link
    // to a genuine sidecar outside the folder, or a file that begins like a sidecar but goes on
    // with junk.
    enum class Occupant { kUserFile, kOrphan, kLink, kDamaged };
    // The two renames differ only in whether the source has a resource fork, and so a sidecar that
    // must come along. kNothing leaves the folder alone and tests the reading alone.
    enum class Op { kNothing, kCreate, kSetType, kRenameWithFork, kRenameBare, kMoveWithFork, kDelete };
    // kKept compares the bytes at "._bar" with those read before the operation. kGone wants the
    // name free, and kReplaced wants the mover's fork to be found through bar.
    enum class After { kKept, kGone, kReplaced };
    struct Case {
        const char* what;
        Occupant occupant;
        // For the rename and move rows this must be false, or the operation would meet a taken
        // "bar" rather than the occupant of "._bar".
        bool barExists;
        Op op;
        OSErr status;
        After after;
        bool listed;   // "._bar" shows in the listing
        OSErr infoErr; // reading bar's Finder information
    };
    // Taking the kRenameWithFork row: "._bar" is the user's text and "foo" has a fork. Renaming
    // foo to bar would put foo's sidecar over that text, so the status is dupFNErr, the text
    // stays, and "._bar" is still listed. The kRenameBare row has the same occupant but no sidecar
    // to bring, so it succeeds.
    const Case cases[] = {
        {"creating keeps a user's file", Occupant::kUserFile, false, Op::kCreate, noErr, After::kKept, true,
         noErr},
        {"creating clears an orphan", Occupant::kOrphan, false, Op::kCreate, noErr, After::kGone, false,
         noErr},
        {"Finder information never replaces a user's file", Occupant::kUserFile, true, Op::kSetType, dupFNErr,
         After::kKept, true, noErr},
        {"a rename whose sidecar would replace a user's file is refused", Occupant::kUserFile, false,
         Op::kRenameWithFork, dupFNErr, After::kKept, true, noErr},
        {"a move whose sidecar would replace a user's file is refused", Occupant::kUserFile, false,
         Op::kMoveWithFork, dupFNErr, After::kKept, true, noErr},
        {"a rename without a sidecar keeps a user's file", Occupant::kUserFile, false, Op::kRenameBare, noErr,
         After::kKept, true, noErr},
        {"a rename never adopts an orphan", Occupant::kOrphan, false, Op::kRenameBare, noErr, After::kGone,
         false, noErr},
        {"a moving sidecar replaces an orphan", Occupant::kOrphan, false, Op::kMoveWithFork, noErr,
         After::kReplaced, false, noErr},
        {"a symbolic link is not followed", Occupant::kLink, true, Op::kSetType, dupFNErr, After::kKept, true,
         noErr},
        {"a damaged sidecar costs the type, not the listing", Occupant::kDamaged, true, Op::kNothing, noErr,
         After::kKept, false, ioErr},
        {"deleting keeps a user's file", Occupant::kUserFile, true, Op::kDelete, noErr, After::kKept, true,
         noErr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each row a folder of its own, case1, case2 and so on, so nothing one
        // row leaves behind can affect the next.
        const std::string folder = MakeFolder("case" + std::to_string(++n));
        const std::string bar = folder + "/bar", sidecar = folder + "/._bar";
        // A real sidecar of type `type` at `at`, made for an item that is gone.
        auto makeSidecar = [&](const std::string& at, OSType type) {
            // Setting Finder information on the donor makes the File Manager write "._donor",
            // which is then renamed to `at`. The result is a sidecar in the real format without
            // the test having to build one. The donor goes by plain unlink. ASSERT macros return
            // from the enclosing function, here the lambda, which therefore has to return void.
            std::string donor = folder + "/donor";
            vltest::WriteWholeFile(donor, "");
            FSRef ref = RefOf(donor);
            FSCatalogInfo info{};
            FInfo f{type, 'test', 0, {0, 0}, 0};
            // finderInfo is a raw byte field in the catalog record, so the typed structure is
            // copied in and out with memcpy throughout these tests.
            std::memcpy(info.finderInfo, &f, sizeof f);
            ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
            ASSERT_EQ(rename((folder + "/._donor").c_str(), at.c_str()), 0);
            unlink(donor.c_str());
        };
        switch (c.occupant) {
        case Occupant::kUserFile:
            vltest::WriteWholeFile(sidecar, "my own notes");
            break;
        case Occupant::kOrphan:
            makeSidecar(sidecar, 'ORPH');
            break;
        case Occupant::kLink:
            // The link's target lies in dir_, outside the case folder, so it cannot appear in the
            // listing checked below. It has the type 'LINK', which would show up on bar if the
            // link were followed.
            makeSidecar(dir_ + "/._elsewhere" + std::to_string(n), 'LINK');
            ASSERT_EQ(symlink((dir_ + "/._elsewhere" + std::to_string(n)).c_str(), sidecar.c_str()), 0);
            break;
        case Occupant::kDamaged:
            // The length 8 has to be given because the bytes contain zeros. Without it the string
            // would end at the first byte and be empty. The file comes to 48 bytes with the
            // filler.
            vltest::WriteWholeFile(sidecar,
                                   std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(40, 'Z'));
            break;
        }
        // This has to be read before the operation runs, since kKept compares against it
        // afterwards.
        const std::string before = ReadWholeFile(sidecar);
        if (c.barExists)
            vltest::WriteWholeFile(bar, "bar");
        // The item that moves or is renamed onto "bar".
        std::string mover;
        // A rename starts from "foo" in the same folder. A move starts from a file already called
        // "bar" in a folder of its own, because a move keeps the name. For the other operations
        // `mover` stays empty, which the checks below use as a sign that there is no source to
        // look at.
        if (c.op == Op::kRenameWithFork || c.op == Op::kRenameBare)
            mover = folder + "/foo";
        else if (c.op == Op::kMoveWithFork)
            mover = MakeFolder("from" + std::to_string(n)) + "/bar";
        if (!mover.empty()) {
            vltest::WriteWholeFile(mover, "mover");
            // Without a fork the bare rename has no sidecar to bring, which is what sets its row
            // apart.
            if (c.op != Op::kRenameBare)
                GiveResourceFork(mover, "moving fork");
        }

        // Starting from noErr lets the kNothing row pass the same status check as the others.
        OSErr status = noErr;
        FSRef folderRef = RefOf(folder);
        std::u16string barName = U("bar");
        FSCatalogInfo info{};
        FInfo f{'TEXT', 'ttxt', 0, {0, 0}, 0};
        std::memcpy(info.finderInfo, &f, sizeof f);
        FSRef ref;
        switch (c.op) {
        case Op::kNothing:
            break;
        case Op::kCreate:
            status = FSCreateFileUnicode(&folderRef, barName.size(), barName.data(), kFSCatInfoNone, nullptr,
                                         nullptr, nullptr);
            break;
        case Op::kSetType:
            // The reference is taken only here because RefOf needs an item on disk, and in the
            // create, rename and move rows there is no "bar" yet.
            ref = RefOf(bar);
            status = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
            break;
        case Op::kRenameWithFork:
        case Op::kRenameBare:
            ref = RefOf(mover);
            status = FSRenameUnicode(&ref, barName.size(), barName.data(), 0, nullptr);
            break;
        case Op::kMoveWithFork:
            ref = RefOf(mover);
            status = FSMoveObject(&ref, &folderRef, nullptr);
            break;
        case Op::kDelete:
            ref = RefOf(bar);
            status = FSDeleteObject(&ref);
            break;
        }
        EXPECT_EQ(status, c.status);

        switch (c.after) {
        case After::kKept:
            if (c.occupant == Occupant::kLink) {
                char target[4096];
                // readlink succeeds only on a symbolic link, so a positive length proves the link
                // itself is still there and was not replaced by a regular file with the same
                // bytes.
                EXPECT_GT(readlink(sidecar.c_str(), target, sizeof target), 0);
            }
            EXPECT_EQ(ReadWholeFile(sidecar), before);
            break;
        case After::kGone:
            EXPECT_FALSE(PathExists(sidecar));
            break;
        case After::kReplaced:
            // The fork is read through bar, so this shows both that the orphan gave way and that
            // the mover's sidecar now belongs to bar.
            EXPECT_EQ(ResourceFork(bar), "moving fork");
            break;
        }
        // A refused move or rename changes nothing.
        if (status != noErr && !mover.empty()) {
            EXPECT_EQ(ResourceFork(mover), "moving fork");
            EXPECT_FALSE(PathExists(bar));
        }
        std::vector<std::string> names;
        ASSERT_EQ(FSListFolderNames(folder, names), noErr);
        // A user's file at "._bar" is an item like any other and is listed once. A real or damaged
        // sidecar is hidden. The count also catches a name listed twice.
        EXPECT_EQ(std::count(names.begin(), names.end(), "._bar"), c.listed ? 1 : 0);
        if (PathExists(bar)) {
            EXPECT_EQ(std::count(names.begin(), names.end(), "bar"), 1);
            ref = RefOf(bar);
            // `info` still holds the 'TEXT' type prepared for kSetType. A successful read has to
            // overwrite it, so an untouched record would fail the zero check below.
            ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr), c.infoErr);
            std::memcpy(&f, info.finderInfo, sizeof f);
            // Bar has no type of its own in these rows, so zero is expected, and 'ORPH', 'LINK' or
            // 'TEXT' would betray one taken from elsewhere. The check is skipped when the read
            // fails and when bar came with its own sidecar.
            if (c.infoErr == noErr && c.after != After::kReplaced) {
                EXPECT_EQ(f.fdType, 0u) << "bar took a type that is not its own";
            }
        }
    }

    // Such names are the sidecars'; the File Manager gives none to an item.
    FSRef folder = RefOf(dir_);
    // Files, folders and renames are each refused a name beginning with "._", even though nothing
    // stands at "._foo" and the name is free on disk.
    std::u16string reserved = U("._foo");
    EXPECT_EQ(FSCreateFileUnicode(&folder, reserved.size(), reserved.data(), kFSCatInfoNone, nullptr, nullptr,
                                  nullptr),
              bdNamErr);
    EXPECT_EQ(FSCreateDirectoryUnicode(&folder, reserved.size(), reserved.data(), kFSCatInfoNone, nullptr,
                                       nullptr, nullptr, nullptr),
              bdNamErr);
    FSRef plain = RefOf(Make("foo", "x"));
    EXPECT_EQ(FSRenameUnicode(&plain, reserved.size(), reserved.data(), 0, nullptr), bdNamErr);
    EXPECT_FALSE(PathExists(dir_ + "/._foo"));
}

// The folder "box" is renamed and then moved, while the reference to the file inside it, the
// folder's id and a name record are all kept from before the first step.
TEST_F(FileManagerItemsTest, ReferencesAndFolderIdsFollowRenamesAndMoves) {
    std::string box = MakeFolder("box");
    Make("box/inner.txt", "inside");
    std::string sub = MakeFolder("sub");
    FSRef inner = RefOf(box + "/inner.txt");
    FSRef boxRef = RefOf(box);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&boxRef, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr), noErr);
    FSSpec spec{};
    spec.vRefNum = info.volume;
    spec.parID = SInt32(info.nodeID);
    // The name is a Pascal string: byte 0 holds the length, 9 for "inner.txt", and the characters
    // follow from byte 1. There is no terminating zero.
    spec.name[0] = 9;
    std::memcpy(spec.name + 1, "inner.txt", 9);

    // Each step must leave the old reference, the folder id and a record
    // naming the item by folder id and name leading to the same items.
    auto expectAt = [&](const std::string& folder) {
        // `inner` is never taken again. The file itself is not renamed, only the folder above it,
        // so its path must change while the reference does not.
        EXPECT_EQ(PathOf(inner), folder + "/inner.txt");
        FSRef found;
        ASSERT_EQ(FSMakeFolderRef(info.volume, info.nodeID, &found), noErr);
        EXPECT_EQ(PathOf(found), folder);
        ASSERT_EQ(FSpMakeFSRef(&spec, &found), noErr);
        EXPECT_EQ(PathOf(found), folder + "/inner.txt");
    };
    std::u16string crate = U("crate");
    ASSERT_EQ(FSRenameUnicode(&boxRef, crate.size(), crate.data(), 0, nullptr), noErr);
    expectAt(dir_ + "/crate");
    FSRef subRef = RefOf(sub);
    // `boxRef` dates from before the rename, and no new reference was asked for then. The move
    // therefore also depends on the old reference still finding the folder.
    ASSERT_EQ(FSMoveObject(&boxRef, &subRef, nullptr), noErr);
    expectAt(sub + "/crate");
}

// Creation must stay inside the given folder whatever the name says, must store Finder information
// passed along with it, and must not replace an item that exists.
TEST_F(FileManagerItemsTest, CreatingRefusesNamesThatLeaveTheFolder) {
    FSRef folder = RefOf(dir_);
    for (const char* bad : {".", ".."}) {
        std::u16string name = U(bad);
        EXPECT_EQ(
            FSCreateFileUnicode(&folder, name.size(), name.data(), kFSCatInfoNone, nullptr, nullptr, nullptr),
            bdNamErr)
            << bad;
    }
    // A slash is an ordinary character in a File Manager name but a separator in a POSIX path, so
    // it is stored as a colon. "../escape" becomes the single name "..:escape" inside dir_, and
    // nothing is made in the parent folder.
    std::u16string slashed = U("../escape");
    FSRef made;
    ASSERT_EQ(
        FSCreateFileUnicode(&folder, slashed.size(), slashed.data(), kFSCatInfoNone, nullptr, &made, nullptr),
        noErr);
    EXPECT_EQ(PathOf(made), dir_ + "/..:escape");

    FSCatalogInfo info{};
    FInfo finder{'TEXT', 'ttxt', 0, {0, 0}, 0};
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    std::u16string name = U("typed");
    ASSERT_EQ(
        FSCreateFileUnicode(&folder, name.size(), name.data(), kFSCatInfoFinderInfo, &info, &made, nullptr),
        noErr);
    // This is a separate record, so the type checked below comes from the disk and not from the
    // one passed in.
    FSCatalogInfo read;
    ASSERT_EQ(FSGetCatalogInfo(&made, kFSCatInfoFinderInfo, &read, nullptr, nullptr), noErr);
    FInfo back;
    std::memcpy(&back, read.finderInfo, sizeof back);
    EXPECT_EQ(back.fdType, OSType('TEXT'));
    EXPECT_EQ(back.fdCreator, OSType('ttxt'));
    // The second attempt at "typed" asks for no Finder information, so the refusal comes from the
    // file's name being taken.
    EXPECT_EQ(
        FSCreateFileUnicode(&folder, name.size(), name.data(), kFSCatInfoNone, nullptr, nullptr, nullptr),
        dupFNErr);

    UInt32 dirID = 0;
    std::u16string folderName = U("made");
    ASSERT_EQ(FSCreateDirectoryUnicode(&folder, folderName.size(), folderName.data(), kFSCatInfoNone, nullptr,
                                       nullptr, nullptr, &dirID),
              noErr);
    FSRef byID;
    // Volume 0 is passed with the new folder's id, and the id alone is enough here to lead back to
    // the folder.
    EXPECT_EQ(FSMakeFolderRef(0, dirID, &byID), noErr);
    EXPECT_EQ(PathOf(byID), dir_ + "/made");
}

// What waits at a new file's sidecar name: a sidecar left by a gone item of
// the same name lends the new file nothing; a user's own file there stays and
// the file is not made.
TEST_F(FileManagerItemsTest, NewFileTakesNothingFromWhatWaitsAtItsSidecarName) {
    FSRef folder = RefOf(dir_);
    FSCatalogInfo typed{};
    FInfo finder{'TEXT', 'ttxt', 0, {0, 0}, 0};
    std::memcpy(typed.finderInfo, &finder, sizeof finder);
    // The first two rows leave the same kind of sidecar behind and differ in whether the new file
    // brings Finder information. With it the old sidecar is replaced, without it there is none
    // afterwards. The third row shows that a user's file at that name stops the creation.
    const struct {
        const char* name;
        bool leftover; // else a user's own file
        FSCatalogInfoBitmap which;
        OSErr made;
    } cases[] = {
        {"typed", true, kFSCatInfoFinderInfo, noErr},
        {"plain", true, kFSCatInfoNone, noErr},
        {"blocked", false, kFSCatInfoFinderInfo, dupFNErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.name;
        const std::string sidecar = dir_ + "/._" + c.name;
        if (c.leftover) {
            // The leftover is given both a fork and a type, so that an inherited fork and an
            // inherited type can each be noticed below. The file is then removed by plain unlink,
            // and the ASSERT_TRUE makes sure the sidecar really stayed.
            GiveResourceFork(Make(c.name, "old"), "old fork");
            FSCatalogInfo old{};
            FInfo oldFinder{'APPL', 'oldc', 0, {0, 0}, 0};
            std::memcpy(old.finderInfo, &oldFinder, sizeof oldFinder);
            const FSRef oldRef = RefOf(path);
            ASSERT_EQ(FSSetCatalogInfo(&oldRef, kFSCatInfoFinderInfo, &old), noErr);
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_TRUE(PathExists(sidecar));
        } else {
            Make(std::string("._") + c.name, "the user's own notes");
        }
        std::u16string name = U(c.name);
        FSRef made;
        // `typed` is passed in every row, and the bitmap decides whether it is used. The "plain"
        // row hands over 'TEXT' with kFSCatInfoNone and must read back zeros.
        ASSERT_EQ(FSCreateFileUnicode(&folder, name.size(), name.data(), c.which, &typed, &made, nullptr),
                  c.made);
        if (c.made != noErr) {
            EXPECT_FALSE(PathExists(path));
            EXPECT_EQ(ReadWholeFile(sidecar), "the user's own notes");
            // Nor is anything of the refused sidecar left in the folder.
            for (const auto& entry : std::filesystem::directory_iterator(dir_))
                EXPECT_NE(entry.path().filename().string().rfind(".vl-sidecar-", 0), 0u) << entry.path();
            continue;
        }
        FSCatalogInfo read;
        ASSERT_EQ(
            FSGetCatalogInfo(&made, kFSCatInfoFinderInfo | kFSCatInfoRsrcSizes, &read, nullptr, nullptr),
            noErr);
        FInfo back;
        std::memcpy(&back, read.finderInfo, sizeof back);
        EXPECT_EQ(back.fdType, c.which != 0 ? OSType('TEXT') : OSType(0));
        EXPECT_EQ(back.fdCreator, c.which != 0 ? OSType('ttxt') : OSType(0));
        // A sidecar taken over from the old item would show 8 here, the length of "old fork".
        EXPECT_EQ(read.rsrcLogicalSize, 0u);
        // A sidecar exists only where there was Finder information to put in it. For "plain" the
        // leftover has to be gone, or a later reader would take its contents for the new file's.
        EXPECT_EQ(PathExists(sidecar), c.which != 0);
    }
}

// A file made with its data fork left open is written and dated through the
// fork; what waits at its names decides as for any new file, and a file that
// could not be made whole is not there at all.
TEST_F(FileManagerItemsTest, AFileMadeOpenIsWrittenAndDatedThroughItsFork) {
    const FSRef folder = RefOf(dir_);
    // FSCreateFileInFolder takes the folder as a volume and a folder id instead of a reference, so
    // both are read from dir_ once and used for all rows.
    FSCatalogInfo where;
    ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoVolume | kFSCatInfoNodeID, &where, nullptr, nullptr),
              noErr);
    FSCatalogInfo typed{};
    FInfo finder{'bzy0', 'Varn', 0, {0, 0}, 0};
    std::memcpy(typed.finderInfo, &finder, sizeof finder);
    // The seconds are negative, so this is a date before 1970. It must survive the conversion to
    // the File Manager's date and back with its sign.
    const UTCDateTime busy = UTCDateTimeFromUnix(-753578704, 0);
    // The new sidecar is as readable as its file under any umask.
    struct Umask {
        // The destructor puts the old mask back on every way out, including an early return from a
        // failed ASSERT. Otherwise the mask would stay in force for later tests in the process.
        mode_t saved = umask(027);
        ~Umask() { umask(saved); }
    } umask027;
    enum Waiting { kNothing, kLeftover, kUsersFile, kTaken };
    const struct {
        const char* name;
        Waiting waiting;
        OSErr made;
        // The rows that leave this out get true. Only "untyped" sets it to false.
        bool typedFile = true;
    } cases[] = {
        {"free", kNothing, noErr},   {"leftover", kLeftover, noErr},      {"blocked", kUsersFile, dupFNErr},
        {"taken", kTaken, dupFNErr}, {"untyped", kNothing, noErr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.name;
        const std::string sidecar = dir_ + "/._" + c.name;
        if (c.waiting == kLeftover) {
            GiveResourceFork(Make(c.name, "old"), "old fork");
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else if (c.waiting == kUsersFile) {
            Make(std::string("._") + c.name, "the user's own notes");
        } else if (c.waiting == kTaken) {
            Make(c.name, "keep me");
        }
        const std::u16string name = U(c.name);
        FSRef made;
        // It starts at 0 so that the refused rows can check that no fork number was handed out.
        FSIORefNum fork = 0;
        ASSERT_EQ(FSCreateFileInFolder(where.volume, where.nodeID, name.size(), name.data(),
                                       c.typedFile ? kFSCatInfoFinderInfo : kFSCatInfoNone, &typed,
                                       fsRdWrPerm, &made, &fork),
                  c.made);
        if (c.made != noErr) {
            EXPECT_EQ(fork, 0);
            if (c.waiting == kTaken) {
                EXPECT_EQ(ReadWholeFile(path), "keep me");
            } else {
                EXPECT_FALSE(PathExists(path));
                EXPECT_EQ(ReadWholeFile(sidecar), "the user's own notes");
            }
            continue;
        }
        {
            // The open fork holds the file's lock, as a writer of the file does.
            const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            // flock locks belong to an open file, not to the process, so a second open of the same
            // path conflicts even here. LOCK_NB turns the conflict into an immediate failure;
            // without it the test would wait on itself forever.
            EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
            close(other);
        }
        ByteCount written = 0;
        ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 6, "record", &written), noErr);
        // The date is set after the write because writing updates the modification time. The later
        // read and the closing of the fork must not disturb it, which the check of contentModDate
        // confirms.
        ASSERT_EQ(FSSetForkContentModDate(fork, busy), noErr);
        char back[6] = {};
        ByteCount read = 0;
        EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, sizeof back, back, &read), noErr);
        // The buffer holds exactly the 6 bytes of "record" and no terminating zero, so the string
        // is built from the count that was read.
        EXPECT_EQ(std::string(back, read), "record");
        ASSERT_EQ(FSCloseFork(fork), noErr);
        EXPECT_EQ(ReadWholeFile(path), "record");
        EXPECT_EQ(PathOf(made), path);
        FSCatalogInfo info;
        ASSERT_EQ(FSGetCatalogInfo(&made, kFSCatInfoFinderInfo | kFSCatInfoContentMod | kFSCatInfoRsrcSizes,
                                   &info, nullptr, nullptr),
                  noErr);
        FInfo got;
        std::memcpy(&got, info.finderInfo, sizeof got);
        EXPECT_EQ(got.fdType, c.typedFile ? OSType('bzy0') : OSType(0));
        EXPECT_EQ(got.fdCreator, c.typedFile ? OSType('Varn') : OSType(0));
        EXPECT_EQ(UnixSecondsFromUTCDateTime(info.contentModDate), -753578704);
        EXPECT_EQ(info.rsrcLogicalSize, 0u);
        // The comparison of modes below needs a sidecar, which is expected only where the file was
        // given Finder information.
        if (!c.typedFile)
            continue;
        struct stat file, side;
        ASSERT_EQ(stat(path.c_str(), &file), 0);
        ASSERT_EQ(stat(sidecar.c_str(), &side), 0);
        // With the mask 027 a file asked for with 0666 comes out as 0640: the group loses write
        // and others lose everything. The sidecar must match, or someone able to read the file
        // could not read its type.
        EXPECT_EQ(file.st_mode & 0777, 0640u);
        EXPECT_EQ(side.st_mode & 0777, 0640u);
    }
}

// In a folder the program keeps to itself nothing is looked at before an
// item is made or deleted there, and the outcome is what the looks give
// elsewhere: a sidecar left behind is replaced, a folder is not deleted as a
// file, and a folder that is gone fails the call as one not found.
TEST_F(FileManagerItemsTest, ItemsInTheProgramsOwnFolderComeAndGoAsElsewhere) {
    const std::string own = MakeFolder("own");
    const FSRef folder = RefOf(own);
    FSCatalogInfo where;
    ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoVolume | kFSCatInfoNodeID, &where, nullptr, nullptr),
              noErr);
    FSCatalogInfo typed{};
    FInfo finder{'bzy0', 'Varn', 0, {0, 0}, 0};
    std::memcpy(typed.finderInfo, &finder, sizeof finder);
    // The old journal and its fork are set up, and its file unlinked, before the scope object
    // exists. That way the leftover sidecar is in place when the new file is made.
    GiveResourceFork(Make("own/journal", "old"), "old fork");
    ASSERT_EQ(unlink((own + "/journal").c_str()), 0);
    const std::u16string name = U("journal");
    // The object lasts to the end of the test, so all the calls below run under it, the deletions
    // and the failing creation included.
    FSOwnFolderItems scope;
    FSRef made;
    FSIORefNum fork = 0;
    ASSERT_EQ(FSCreateFileInFolder(where.volume, where.nodeID, name.size(), name.data(), kFSCatInfoFinderInfo,
                                   &typed, fsRdWrPerm, &made, &fork),
              noErr);
    const int other = open((own + "/journal").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // The second open is what makes the lock visible, and the fork must still be open at this
    // point. It is closed only after this check.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the open fork holds the file's lock";
    close(other);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&made, kFSCatInfoFinderInfo | kFSCatInfoRsrcSizes, &info, nullptr, nullptr),
              noErr);
    FInfo got;
    std::memcpy(&got, info.finderInfo, sizeof got);
    EXPECT_EQ(got.fdType, OSType('bzy0'));
    EXPECT_EQ(info.rsrcLogicalSize, 0u) << "nothing of the sidecar left behind";
    ASSERT_EQ(FSDeleteFileAndSidecar(&made), noErr);
    EXPECT_FALSE(PathExists(own + "/journal"));
    EXPECT_FALSE(PathExists(own + "/._journal"));

    const FSRef inner = RefOf(MakeFolder("own/inner"));
    // The reference is to a real folder, so the refusal rests on the kind of item. The folder must
    // still be there afterwards, although it is empty and could have been removed.
    EXPECT_EQ(FSDeleteFileAndSidecar(&inner), notAFileErr);
    EXPECT_TRUE(PathExists(own + "/inner"));

    // rmdir takes empty folders only, so the inner one goes first. Once own is gone, the saved
    // folder id leads nowhere and creation reports the folder, not the file, as not found.
    ASSERT_EQ(rmdir((own + "/inner").c_str()), 0);
    ASSERT_EQ(rmdir(own.c_str()), 0);
    EXPECT_EQ(FSCreateFileInFolder(where.volume, where.nodeID, name.size(), name.data(), kFSCatInfoFinderInfo,
                                   &typed, fsRdWrPerm, &made, &fork),
              dirNFErr);
}

// Deleting takes the sidecar along with the file and refuses a folder that holds an item, without
// touching what is inside.
TEST_F(FileManagerItemsTest, DeleteRemovesTheSidecarAndKeepsFullFolders) {
    std::string file = Make("f", "x");
    GiveResourceFork(file, "r");
    ASSERT_TRUE(PathExists(dir_ + "/._f"));
    FSRef ref = RefOf(file);
    ASSERT_EQ(FSDeleteObject(&ref), noErr);
    EXPECT_FALSE(PathExists(file));
    EXPECT_FALSE(PathExists(dir_ + "/._f"));

    std::string full = MakeFolder("full");
    Make("full/inside", "y");
    FSRef fullRef = RefOf(full);
    EXPECT_EQ(FSDeleteObject(&fullRef), fBsyErr);
    EXPECT_TRUE(PathExists(full + "/inside"));

    // A folder holding only a sidecar whose item is gone counts as empty.
    std::string leftover = MakeFolder("leftover");
    std::string item = Make("leftover/gone", "z");
    GiveResourceFork(item, "r");
    ASSERT_EQ(unlink(item.c_str()), 0);
    FSRef leftoverRef = RefOf(leftover);
    // The directory is not empty on disk, because "._gone" is still in it, and a plain rmdir would
    // refuse it. The call has to clear the sidecar for the folder to go.
    EXPECT_EQ(FSDeleteObject(&leftoverRef), noErr);
    EXPECT_FALSE(PathExists(leftover));
}

// In a folder of the program's own the sidecar goes unlooked; a reference
// that leads to the item no more deletes nothing, and a folder is refused.
TEST_F(FileManagerItemsTest, DeletingAFileWithItsSidecarTakesOnlyThoseTwo) {
    std::string file = Make("j", "record");
    GiveResourceFork(file, "r");
    Make("other", "stays");
    FSRef ref = RefOf(file);
    ASSERT_EQ(FSDeleteFileAndSidecar(&ref), noErr);
    EXPECT_FALSE(PathExists(file));
    EXPECT_FALSE(PathExists(dir_ + "/._j"));
    EXPECT_TRUE(PathExists(dir_ + "/other"));

    std::string replaced = Make("r", "old");
    // The reference is taken while the old file stands at this path. Another file is then renamed
    // over it, so the path still exists but names a different file.
    FSRef stale = RefOf(replaced);
    // Made before the old one goes, so that it cannot get the old inode.
    ASSERT_EQ(rename(Make("r2", "someone else's").c_str(), replaced.c_str()), 0);
    // The path alone would lead to someone else's file. The answer fnfErr shows that the reference
    // is tied to the file it was taken for, and that nothing was deleted in its place.
    EXPECT_EQ(FSDeleteFileAndSidecar(&stale), fnfErr);
    EXPECT_EQ(ReadWholeFile(replaced), "someone else's");

    FSRef folder = RefOf(MakeFolder("box"));
    EXPECT_EQ(FSDeleteFileAndSidecar(&folder), notAFileErr);
    EXPECT_TRUE(PathExists(dir_ + "/box"));
}

TEST_F(FileManagerItemsTest, ASymbolicLinkIsTheItemItselfUntilAnAliasIsResolved) {
    // Each case names the link as a folder listing does (by folder and
    // name) and as a path does; whatever happens to the link, its target
    // stays as it was. Alias resolution alone goes through.
    enum class Target { kFile, kFolder, kNone };
    // Each operation is run on a link to a file, to a folder and to nothing, which makes 12 cases
    // in 12 folders.
    enum class Op { kDelete, kRename, kSetType, kSetDate };
    const std::pair<Target, const char*> targets[] = {
        {Target::kFile, "to a file"}, {Target::kFolder, "to a folder"}, {Target::kNone, "broken"}};
    const std::pair<Op, const char*> ops[] = {{Op::kDelete, "delete"},
                                              {Op::kRename, "rename"},
                                              {Op::kSetType, "set type"},
                                              {Op::kSetDate, "set date"}};
    int n = 0;
    for (const auto& [target, targetName] : targets) {
        for (const auto& [op, opName] : ops) {
            SCOPED_TRACE(std::string("link ") + targetName + ", " + opName);
            const std::string base = MakeFolder("case" + std::to_string(++n));
            const std::string targetPath = base + "/target", link = base + "/link";
            if (target == Target::kFile) {
                vltest::WriteWholeFile(targetPath, "the target's data");
            } else if (target == Target::kFolder) {
                ASSERT_EQ(mkdir(targetPath.c_str(), 0755), 0);
            }
            // The target is relative, so it is looked up from the link's own folder and leads to
            // this case's "target".
            ASSERT_EQ(symlink("target", link.c_str()), 0);
            struct stat before {};
            // The result is not checked because a broken link has no target to look at. `before`
            // then stays zero and is not compared, since that case leaves the loop body early.
            lstat(targetPath.c_str(), &before);

            FSRef folder = RefOf(base), ref;
            std::u16string name = U("link");
            ASSERT_EQ(FSMakeFSRefUnicode(&folder, name.size(), name.data(), kTextEncodingUnknown, &ref),
                      noErr);
            EXPECT_EQ(PathOf(ref), link);
            // The same link reached by its path must also give the link's own path, not that of
            // its target.
            EXPECT_EQ(PathOf(RefOf(link)), link);
            FSCatalogInfo info{};
            ASSERT_EQ(
                FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, nullptr, nullptr),
                noErr);
            // A link to a folder is not itself a folder. If it were reported as one, callers would
            // go down into the target through it.
            EXPECT_FALSE(info.nodeFlags & kFSNodeIsDirectoryMask);

            switch (op) {
            case Op::kDelete:
                EXPECT_EQ(FSDeleteObject(&ref), noErr);
                EXPECT_FALSE(PathExists(link));
                break;
            case Op::kRename: {
                std::u16string moved = U("moved");
                EXPECT_EQ(FSRenameUnicode(&ref, moved.size(), moved.data(), 0, nullptr), noErr);
                struct stat st;
                // lstat looks at the link itself. stat would follow it and fail for the broken
                // one.
                EXPECT_TRUE(lstat((base + "/moved").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
                break;
            }
            case Op::kSetType: {
                FInfo f{};
                f.fdType = 'TEXT';
                f.fdCreator = 'ttxt';
                std::memcpy(info.finderInfo, &f, sizeof f);
                EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
                FSCatalogInfo back{};
                ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &back, nullptr, nullptr), noErr);
                FInfo g;
                std::memcpy(&g, back.finderInfo, sizeof g);
                EXPECT_EQ(g.fdType, FourCharCode('TEXT'));
                // Had the link been followed, the Finder information would have gone to the
                // target's sidecar.
                EXPECT_FALSE(PathExists(base + "/._target"));
                break;
            }
            case Op::kSetDate:
                info.contentModDate = UTCDateTimeFromUnix(1000000000, 0);
                info.createDate = UTCDateTimeFromUnix(900000000, 0);
                // `info` still holds the flags and Finder information read earlier. The bitmap
                // limits the call to the two dates.
                EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoContentMod | kFSCatInfoCreateDate, &info), noErr);
                struct stat st;
                ASSERT_EQ(lstat(link.c_str(), &st), 0);
                EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
                break;
            }

            struct stat after {};
            if (target == Target::kNone) {
                EXPECT_FALSE(PathExists(targetPath));
                continue;
            }
            ASSERT_EQ(lstat(targetPath.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            // Inode and modification time together show that the target was neither replaced nor
            // written or dated through the link.
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            if (target == Target::kFile) {
                EXPECT_EQ(ReadWholeFile(targetPath), "the target's data");
            }
            char buffer[8];
            // getxattr returns -1 when the attribute is absent, so a creation date set on the link
            // must not have landed on the target.
            EXPECT_EQ(getxattr(targetPath.c_str(), "user.varnlode.creationdate", buffer, sizeof buffer), -1);
        }
    }

    // Resolving the link as an alias leads to its target; a broken one
    // leads nowhere.
    for (const auto& [target, targetName] : targets) {
        SCOPED_TRACE(std::string("resolving a link ") + targetName);
        const std::string base = MakeFolder(std::string("resolve-") + std::to_string(int(target)));
        const std::string targetPath = base + "/target";
        if (target == Target::kFile) {
            vltest::WriteWholeFile(targetPath, "data");
        } else if (target == Target::kFolder) {
            ASSERT_EQ(mkdir(targetPath.c_str(), 0755), 0);
        }
        // Through a chain of two links.
        ASSERT_EQ(symlink("target", (base + "/inner").c_str()), 0);
        // "link" leads to "inner", and "inner" to "target". The expected path at the end is the
        // target's, so stopping after one step would fail.
        ASSERT_EQ(symlink("inner", (base + "/link").c_str()), 0);
        FSRef ref = RefOf(base + "/link");
        Boolean isAlias = false, isFolder = false, wasAliased = false;
        ASSERT_EQ(FSIsAliasFile(&ref, &isAlias, &isFolder), noErr);
        // A broken link still counts as an alias; only resolving it fails. For the others isFolder
        // already speaks of the final target, not of the link.
        EXPECT_TRUE(isAlias);
        EXPECT_EQ(bool(isFolder), target == Target::kFolder);
        // The reference is changed in place: on success `ref` names the target and no longer the
        // link.
        OSErr err = FSResolveAliasFile(&ref, true, &isFolder, &wasAliased);
        if (target == Target::kNone) {
            EXPECT_EQ(err, fnfErr);
            continue;
        }
        ASSERT_EQ(err, noErr);
        EXPECT_TRUE(wasAliased);
        EXPECT_EQ(bool(isFolder), target == Target::kFolder);
        EXPECT_EQ(PathOf(ref), targetPath);
    }
}

// Only "a" starts with a sidecar, so it is easy to see which way the fork goes. After the exchange
// it must be found at "b", and "a" must have none.
TEST_F(FileManagerItemsTest, ExchangeAndReplaceMoveContentsWithTheirSidecars) {
    std::string a = Make("a", "contents of a");
    std::string b = Make("b", "contents of b");
    GiveResourceFork(a, "fork of a");
    FSRef refA = RefOf(a), refB = RefOf(b);
    ASSERT_EQ(FSExchangeObjects(&refA, &refB), noErr);
    EXPECT_EQ(ReadWholeFile(a), "contents of b");
    EXPECT_EQ(ReadWholeFile(b), "contents of a");
    EXPECT_EQ(ResourceFork(b), "fork of a");
    EXPECT_EQ(ResourceFork(a), "");

    // Both references are taken afresh by path, so `original` is whatever now stands at "a" and
    // `replacement` whatever stands at "b".
    FSRef original = RefOf(a), replacement = RefOf(b);
    ASSERT_EQ(FSReplaceFileWith(&original, &replacement, nullptr), noErr);
    EXPECT_EQ(ReadWholeFile(a), "contents of a");
    EXPECT_EQ(ResourceFork(a), "fork of a");
    // The replacement is used up: its contents and fork now live under the name "a", and neither
    // "b" nor its sidecar remains.
    EXPECT_FALSE(PathExists(b));
    EXPECT_FALSE(PathExists(dir_ + "/._b"));
}

TEST_F(FileManagerItemsTest, BulkListingHidesSidecarsAndNoticesChanges) {
    Make("one", "1");
    Make("two", "2");
    GiveResourceFork(dir_ + "/one", "r");
    // The length 4 keeps the zero at the front of the literal. These bytes are enough for
    // "._orphan" to be hidden, while "._plain", which lacks them, is listed although both are
    // names without an item.
    Make("._orphan", std::string("\x00\x05\x16\x07", 4) + "rest");
    Make("._plain", "not a sidecar, and no item of that name");
    FSRef folder = RefOf(dir_);
    FSIterator iterator;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
    HFSUniStr255 names[10];
    ItemCount count = 0;
    // Starting from true makes the check below prove that the call wrote the value.
    Boolean changed = true;
    ASSERT_EQ(FSGetCatalogInfoBulk(iterator, 10, &count, &changed, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                   names),
              noErr);
    EXPECT_FALSE(changed);
    std::vector<std::string> seen;
    for (ItemCount i = 0; i < count; ++i)
        seen.push_back(UTF8NameFromUnicode(names[i].unicode, names[i].length));
    // The folder holds five entries, and "._one" and "._orphan" are left out. The vector fixes the
    // order as well as the names.
    EXPECT_EQ(seen, (std::vector<std::string>{"._plain", "one", "two"}));
    // The first call already returned all three names with room for ten, and still gave noErr. The
    // end is reported only by the next call.
    EXPECT_EQ(FSGetCatalogInfoBulk(iterator, 10, &count, &changed, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                   nullptr),
              errFSNoMoreItems);
    Make("three", "3");
    // The status does not matter here, since the iterator is already at its end. What is tested is
    // that the flag is still set for a folder changed since the iterator opened.
    FSGetCatalogInfoBulk(iterator, 10, &count, &changed, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(FSCloseIterator(iterator), noErr);

    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoValence, &info, nullptr, nullptr), noErr);
    // The four are "._plain", "one", "two" and "three". Sidecars are left out of the count just as
    // they are left out of the listing.
    EXPECT_EQ(info.valence, 4u);
}

// The resource-fork sizes a bulk listing of the folder gives, by name; and
// whether it said the folder changed since the iterator opened.
static std::map<std::string, UInt64> ListedForkSizes(const std::string& folder, Boolean& changed,
                                                     const std::function<void()>& meanwhile = {}) {
    // If the iterator cannot be opened the map comes back empty and `changed` keeps the caller's
    // value, since it is cleared only after that point.
    std::map<std::string, UInt64> sizes;
    FSRef ref = RefOf(folder);
    FSIterator iterator;
    if (FSOpenIterator(&ref, kFSIterateFlat, &iterator) != noErr)
        return sizes;
    // The callback runs between opening and the first read, so whatever it does counts as a change
    // since the iterator opened.
    if (meanwhile)
        meanwhile();
    FSCatalogInfo infos[10];
    HFSUniStr255 names[10];
    ItemCount count = 0;
    changed = false;
    // Reading goes on until the call returns something other than noErr. `changed` is passed each
    // time, so the caller is left with what the last call put there.
    while (FSGetCatalogInfoBulk(iterator, 10, &count, &changed, kFSCatInfoRsrcSizes, infos, nullptr, nullptr,
                                names) == noErr)
        for (ItemCount i = 0; i < count; ++i)
            sizes[UTF8NameFromUnicode(names[i].unicode, names[i].length)] = infos[i].rsrcLogicalSize;
    FSCloseIterator(iterator);
    return sizes;
}

TEST_F(FileManagerItemsTest, BulkListingReadsEverySidecarAndHearsOfOneMadeSinceItOpened) {
    const std::string with = MakeFolder("with"), without = MakeFolder("without");
    Make("with/one", "1");
    Make("with/two", "2");
    GiveResourceFork(with + "/one", "rsrc");
    Make("without/three", "3");
    Boolean changed = true;
    // "rsrc" has 4 bytes, so "one" is listed with 4. "two" has no sidecar and must show 0 rather
    // than carry over its neighbour's size.
    EXPECT_EQ(ListedForkSizes(with, changed), (std::map<std::string, UInt64>{{"one", 4}, {"two", 0}}));
    EXPECT_FALSE(changed);
    // A sidecar made in a folder that had none when the listing began: the
    // folder says it changed, and the listing read again sees it.
    ListedForkSizes(without, changed, [&] { GiveResourceFork(without + "/three", "rs"); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(ListedForkSizes(without, changed), (std::map<std::string, UInt64>{{"three", 2}}));
    EXPECT_FALSE(changed);
}

// An id stays with its file: asking again gives the same number, and the number leads back to the
// path until the file is gone.
TEST_F(FileManagerItemsTest, FileIDsStayTheSameAndFindTheirFile) {
    std::string path = Make("identified", "x");
    FSRef ref = RefOf(path);
    UInt32 first = 0, second = 0;
    EXPECT_EQ(FSCreateFileID(&ref, &first), noErr);
    // fidExists is not a failure to deliver: the id is still written to `second`, as the next
    // check shows.
    EXPECT_EQ(FSCreateFileID(&ref, &second), fidExists);
    EXPECT_EQ(first, second);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoVolume, &info, nullptr, nullptr), noErr);
    FSRef found;
    ASSERT_EQ(FSResolveFileID(info.volume, first, &found), noErr);
    EXPECT_EQ(PathOf(found), path);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(FSResolveFileID(info.volume, first, &found), fidNotFoundErr);
}

// Permissions are set from a record that also names another owner, and only the mode may take
// effect.
TEST_F(FileManagerItemsTest, ModeBitsChangeAloneAndBackupDatesAreKept) {
    std::string path = Make("perm", "x");
    FSRef ref = RefOf(path);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoPermissions, &info, nullptr, nullptr), noErr);
    const UInt32 owner = info.permissions.userID, group = info.permissions.groupID;
    info.permissions.mode = 0600;
    info.permissions.userID = owner + 1; // never applied
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info), noErr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so a stray one of those would also
    // be noticed.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);

    info.backupDate = UTCDateTimeFromUnix(1600000000, 0);
    // The record still holds the altered owner, but the bitmap names only the backup date, so the
    // rest of it is not asked for.
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoBackupDate, &info), noErr);
    FSCatalogInfo back;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoBackupDate, &back, nullptr, nullptr), noErr);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.backupDate), 1600000000);
}

TEST_F(FileManagerItemsTest, VolumesComeFromTheMountTable) {
    FSVolumeRefNum volume;
    ASSERT_EQ(FSVolumeRefNumForPath(dir_, volume), noErr);
    std::string mountPoint;
    ASSERT_EQ(FSVolumeMountPoint(volume, mountPoint), noErr);
    // The mount point must be a leading part of the folder's path. For the root volume that is
    // just "/".
    EXPECT_EQ(dir_.compare(0, mountPoint.size(), mountPoint), 0) << mountPoint;

    FSVolumeInfo info;
    HFSUniStr255 name;
    FSRef root;
    FSVolumeRefNum actual;
    // With index 0 the volume is chosen by its reference number, and `actual` must come back as
    // the same one. The bitmap asks for everything.
    ASSERT_EQ(FSGetVolumeInfo(volume, 0, &actual, 0xFFFFFFFF, &info, &name, &root), noErr);
    EXPECT_EQ(actual, volume);
    EXPECT_GT(info.totalBytes, 0u);
    EXPECT_LE(info.freeBytes, info.totalBytes);
    EXPECT_EQ(PathOf(root), mountPoint);
    EXPECT_GT(name.length, 0);

    bool listed = false;
    ItemCount index = 1;
    // With the invalid reference number the volumes are counted off by index, starting from 1. The
    // loop ends at the first index that fails, so with three volumes `index` is left at 4.
    for (; FSGetVolumeInfo(kFSInvalidVolumeRefNum, index, &actual, 0, nullptr, nullptr, nullptr) == noErr;
         ++index)
        listed = listed || actual == volume;
    EXPECT_TRUE(listed);
    // Asking again at the index where the loop stopped shows that it ended for lack of volumes,
    // not because of some other error.
    EXPECT_EQ(FSGetVolumeInfo(kFSInvalidVolumeRefNum, index, &actual, 0, nullptr, nullptr, nullptr), nsvErr);
}

} // namespace
