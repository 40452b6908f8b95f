/*
 * Checks the File Manager calls that find items by folder and name against real files in a
 * temporary folder. The fixture makes that folder and a reference to it, the tests put files,
 * folders and links in it, and each answer is compared as a status code, a path or an item.
 * Unicode names, FSSpecs and folder ids are three ways to the same items, so several tests go
 * there by one way and back by another. The calls that do two steps at once are held to the
 * answers of the single steps, errors included. The last test covers how long a kept folder look
 * lasts.
 */
#include "CarbonCore/FileManagerNames.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a fresh folder of its own, so the names one test makes are never seen by
// another. A fatal failure in SetUp skips the test body, but TearDown still runs.
class FileManagerNamesTest : public ::testing::Test {
protected:
    // Has its links resolved after SetUp. Tests build the expected paths from it as plain text,
    // which matches what PathOf answers only if both use the resolved path.
    std::string dir;
    FSRef dirRef;

    // The order matters: the path is resolved before the reference is made, so `dir` and `dirRef`
    // name the folder by the same path.
    void SetUp() override {
        dir = vltest::MakeTempFolder("vl-names");
        ASSERT_FALSE(dir.empty());
        dir = vltest::RealPath(dir);
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &dirRef, nullptr), noErr);
    }
    void TearDown() override { vltest::RemoveTree(dir); }

    // Makes an empty file. The name is in its disk form and may lead through folders, as in
    // "folder/item", which must exist by then.
    void Touch(const std::string& name) { close(open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600)); }

    // An empty string stands for a failed call. No expected path is empty, so such a failure shows
    // up in the comparison.
    std::string PathOf(const FSRef& ref) {
        char path[4096];
        if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) != noErr)
            return {};
        return path;
    }
};

// Turns UTF-8 into the 16-bit units the calls take. The calls get a length and no terminator, so
// the tests pass size() along with the data, and the string must outlive the call.
std::u16string U(const char* s) {
    return UnicodeNameFromUTF8(s);
}

} // namespace

TEST_F(FileManagerNamesTest, UnicodeNamesStayInsideTheirFolder) {
    Touch("a:b");
    Touch("plain");
    FSRef ref;
    std::u16string slash = U("a/b");
    ASSERT_EQ(FSMakeFSRefUnicode(&dirRef, slash.size(), reinterpret_cast<const UniChar*>(slash.data()),
                                 kTextEncodingUnknown, &ref),
              noErr);
    EXPECT_EQ(PathOf(ref), dir + "/a:b") << "a slash in a name is stored as a colon";

    // FSNameToDiskName refuses these three before the parent folder is looked at.
    for (const char* bad : {"", ".", ".."}) {
        std::u16string name = U(bad);
        EXPECT_EQ(FSMakeFSRefUnicode(&dirRef, name.size(), reinterpret_cast<const UniChar*>(name.data()),
                                     kTextEncodingUnknown, &ref),
                  bdNamErr)
            << bad;
    }
    // Only a name that is exactly ".." is refused. This one holds no slash once it is converted,
    // so it is looked up as an ordinary name in the folder, and the answer is fnfErr, not
    // bdNamErr.
    std::u16string up = U("../plain"); // becomes the single name "..:plain"
    EXPECT_EQ(FSMakeFSRefUnicode(&dirRef, up.size(), reinterpret_cast<const UniChar*>(up.data()),
                                 kTextEncodingUnknown, &ref),
              fnfErr);
    std::u16string missing = U("missing");
    EXPECT_EQ(FSMakeFSRefUnicode(&dirRef, missing.size(), reinterpret_cast<const UniChar*>(missing.data()),
                                 kTextEncodingUnknown, &ref),
              fnfErr);

    FSRef file;
    std::u16string plain = U("plain");
    ASSERT_EQ(FSMakeFSRefUnicode(&dirRef, plain.size(), reinterpret_cast<const UniChar*>(plain.data()),
                                 kTextEncodingUnknown, &file),
              noErr);
    // The name passes and the reference leads to an item, but the look at that item shows no
    // directory, so the lookup of the name is never reached.
    EXPECT_EQ(FSMakeFSRefUnicode(&file, plain.size(), reinterpret_cast<const UniChar*>(plain.data()),
                                 kTextEncodingUnknown, &ref),
              dirNFErr)
        << "a file is no folder";
}

TEST_F(FileManagerNamesTest, ComposedAndDecomposedSpellingsFindTheSameItem) {
    Touch("Cafe\xCC\x81"); // decomposed on disk
    // The spelling asked for has é as one character (C3 A9), the one on disk has e and a combining
    // accent (65 CC 81). Where the disk tells them apart, the first look fails, the NFC form is
    // skipped as equal to the name given, and the NFD form finds the file.
    std::u16string composed = U("Caf\xC3\xA9");
    FSRef ref;
    ASSERT_EQ(FSMakeFSRefUnicode(&dirRef, composed.size(), reinterpret_cast<const UniChar*>(composed.data()),
                                 kTextEncodingUnknown, &ref),
              noErr);
    EXPECT_EQ(PathOf(ref), dir + "/Cafe\xCC\x81");
}

TEST_F(FileManagerNamesTest, FSSpecRoundTripAndFolderIds) {
    Touch("item");
    FSRef item;
    std::u16string name = U("item");
    ASSERT_EQ(FSMakeFSRefUnicode(&dirRef, name.size(), reinterpret_cast<const UniChar*>(name.data()),
                                 kTextEncodingUnknown, &item),
              noErr);
    FSSpec spec;
    FSCatalogInfo info;
    // Even with kFSCatInfoNone the spec is complete, because CatalogInfoWithSpec adds the volume,
    // parent id and node id to whatever was asked for.
    ASSERT_EQ(FSGetCatalogInfo(&item, kFSCatInfoNone, &info, nullptr, &spec, nullptr), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), "item");

    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
    EXPECT_EQ(PathOf(back), dir + "/item");

    // The folder itself: by empty name, and by its id.
    FSSpec folderSpec = spec;
    folderSpec.name[0] = 0;
    ASSERT_EQ(FSpMakeFSRef(&folderSpec, &back), noErr);
    EXPECT_EQ(PathOf(back), dir);

    // A missing item in a known folder is fnfErr; hostile names are refused.
    std::memcpy(spec.name, "\x07missing", 8);
    // The length byte is 7, below the 60 from which a name is also tried as a shortened one, so
    // the plain lookup decides.
    EXPECT_EQ(FSpMakeFSRef(&spec, &back), fnfErr);
    std::memcpy(spec.name, "\x02..", 3);
    EXPECT_EQ(FSpMakeFSRef(&spec, &back), bdNamErr);

    // Unknown folder ids and other volumes.
    FSSpec unknown{spec.vRefNum, 0x7FFFDEAD, "\x01x"};
    EXPECT_EQ(FSpMakeFSRef(&unknown, &back), dirNFErr);
    // The copy still carries the name "..". Getting nsvErr and not bdNamErr shows that the folder
    // is checked before the name.
    FSSpec wrongVolume = spec;
    wrongVolume.vRefNum = -8531;
    EXPECT_EQ(FSpMakeFSRef(&wrongVolume, &back), nsvErr);

    // Parent 1 is the root folder whatever the name.
    FSSpec root{spec.vRefNum, 1, "\x04disk"};
    // FolderOfID turns parent id 1 into 2, whose path is "/", and FSpMakeFSRef returns that folder
    // before it converts the name.
    ASSERT_EQ(FSpMakeFSRef(&root, &back), noErr);
    EXPECT_EQ(PathOf(back), "/");
}

TEST_F(FileManagerNamesTest, LongNamesStillLeadToTheirItem) {
    std::string longName;
    // Two-byte characters make the cut matter. With an id of three hex digits and ".txt" the
    // suffix takes 8 bytes and leaves 55 for the start. Byte 55 is the second half of an é, so the
    // cut moves back to 54 and the name has 62 bytes.
    for (int i = 0; i < 40; ++i)
        longName += "\xC3\xA9"; // 80 bytes
    for (const std::string& name : {longName + ".txt", longName + "-folder"}) {
        // Both kinds are needed because they get different ids: a file's comes from
        // FSCreateFileID, a folder's is its node id. A folder also gets no extension in its short
        // name.
        bool folder = name.back() == 'r';
        if (folder)
            ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0700), 0);
        else
            Touch(name);
        FSRef item;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/" + name).c_str()), &item, nullptr),
                  noErr);
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&item, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        std::string shortName(reinterpret_cast<char*>(spec.name + 1), spec.name[0]);
        EXPECT_LE(shortName.size(), 63u);
        EXPECT_EQ(shortName.compare(0, 20, longName, 0, 20), 0) << "keeps the start of the name";
        EXPECT_NE(shortName.find('#'), std::string::npos);
        if (!folder) {
            EXPECT_EQ(shortName.substr(shortName.size() - 4), ".txt");
        }
        FSRef back;
        // No item has the short name on disk, so the plain lookup gives fnfErr and LookUpShortName
        // goes by the id after "#". It then checks that the item lies in the spec's folder and
        // that its name starts with the kept part.
        ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr) << name;
        EXPECT_EQ(PathOf(back), dir + "/" + name);
    }

    // A shortened name of another folder's item, or of a missing one, leads nowhere.
    Touch("other");
    FSRef otherRef;
    FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/" + longName + ".txt").c_str()), &otherRef,
                  nullptr);
    FSSpec spec;
    FSGetCatalogInfo(&otherRef, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0700), 0);
    FSRef elsewhere;
    FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/elsewhere").c_str()), &elsewhere, nullptr);
    FSCatalogInfo info;
    FSGetCatalogInfo(&elsewhere, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
    // The id in the name still leads to the file, but the file's parent is the test folder and not
    // "elsewhere", so LookUpShortName rejects it.
    spec.parID = SInt32(info.nodeID);
    FSRef back;
    EXPECT_EQ(FSpMakeFSRef(&spec, &back), fnfErr);
}

TEST_F(FileManagerNamesTest, FolderIdsFromTheCatalogAreFound) {
    // Ids read straight from the catalog, never answered by this file's calls.
    ASSERT_EQ(mkdir((dir + "/outer").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/outer/inner").c_str(), 0700), 0);
    FSRef inner;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/outer/inner").c_str()), &inner, nullptr),
              noErr);
    FSCatalogInfo info;
    // Five arguments pick the overload without an FSSpec, which is not the one declared in
    // FileManagerNames.h.
    ASSERT_EQ(FSGetCatalogInfo(&inner, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr), noErr);
    FSRef found;
    ASSERT_EQ(FSMakeFolderRef(info.volume, info.nodeID, &found), noErr);
    EXPECT_EQ(PathOf(found), dir + "/outer/inner");

    Touch("file");
    FSRef file;
    FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/file").c_str()), &file, nullptr);
    FSGetCatalogInfo(&file, kFSCatInfoNodeID, &info, nullptr, nullptr);
    // Volume 0 turns the volume check off, so the id alone decides the answer.
    EXPECT_EQ(FSMakeFolderRef(0, info.nodeID, &found), dirNFErr) << "a file is no folder";
}

// A folder id is the folder it was handed out for: once a folder above it is
// moved away and a link left in its place, the id still leads to the folder,
// and the folder still answers the same id (a second id would make every
// item in it a different item to whoever kept the first).
TEST_F(FileManagerNamesTest, AFolderIdKeepsNamingItsFolderWhenTheWayToItChanges) {
    ASSERT_EQ(mkdir((dir + "/outer").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/outer/inner").c_str(), 0700), 0);
    Touch("outer/inner/item");
    FSRef inner;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/outer/inner").c_str()), &inner, nullptr),
              noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&inner, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr), noErr);
    const UInt32 id = info.nodeID;

    // The id keeps the path ending in "outer/inner". lstat follows links in the middle of a path
    // and leaves only the last part unresolved, so it passes through the new link and still sees
    // "inner" as a directory.
    ASSERT_EQ(rename((dir + "/outer").c_str(), (dir + "/moved").c_str()), 0);
    ASSERT_EQ(symlink("moved", (dir + "/outer").c_str()), 0);
    FSRef found;
    ASSERT_EQ(FSMakeFolderRef(info.volume, id, &found), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&found, kFSCatInfoNodeID, &info, nullptr, nullptr), noErr);
    EXPECT_EQ(info.nodeID, id);
    FSRef item;
    std::u16string name = U("item");
    ASSERT_EQ(FSMakeFSRefUnicode(&found, name.size(), reinterpret_cast<const UniChar*>(name.data()),
                                 kTextEncodingUnknown, &item),
              noErr);
    // The two paths differ as text, one through "outer" and one through "moved", so the inode
    // number is what shows they are one file.
    struct stat viaRef, real;
    ASSERT_EQ(stat(PathOf(item).c_str(), &viaRef), 0);
    ASSERT_EQ(stat((dir + "/moved/inner/item").c_str(), &real), 0);
    EXPECT_EQ(viaRef.st_ino, real.st_ino);

    // Without the link the id leads nowhere.
    ASSERT_EQ(unlink((dir + "/outer").c_str()), 0);
    EXPECT_EQ(FSMakeFolderRef(info.volume, id, &found), dirNFErr);
}

// An item by folder id and name in one call answers what the folder and then
// the name inside it answer, errors included.
TEST_F(FileManagerNamesTest, AnItemByFolderIdAndNameIsTheItemInThatFolder) {
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/swapped").c_str(), 0700), 0);
    Touch("folder/item");
    Touch("folder/Cafe\xCC\x81");
    Touch("swapped/item");
    Touch("file");
    // Uses EXPECT because ASSERT contains a bare return, which does not compile in a lambda that
    // returns a value. After a failure the zeroed `info` yields id 0.
    auto idOf = [&](const std::string& name, FSVolumeRefNum& volume) {
        FSRef ref;
        FSCatalogInfo info{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir + "/" + name).c_str()), &ref, nullptr),
                  noErr);
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr),
                  noErr);
        volume = info.volume;
        return info.nodeID;
    };
    FSVolumeRefNum volume = 0, unused = 0;
    const UInt32 folder = idOf("folder", volume), swapped = idOf("swapped", unused),
                 file = idOf("file", unused);
    // The folder "swapped" becomes a link to "folder": its id leads nowhere.
    ASSERT_EQ(rename((dir + "/swapped").c_str(), (dir + "/swapped-away").c_str()), 0);
    // Here the link is the last part of the path, so lstat sees a link and no directory. Following
    // it would wrongly find "folder/item", which is why an "item" exists there.
    ASSERT_EQ(symlink("folder", (dir + "/swapped").c_str()), 0);

    // The `path` is null in rows that expect an error. The è row shares no normal form with the é
    // on disk, so trying other forms must not find that file.
    const struct {
        FSVolumeRefNum volume;
        UInt32 folder;
        const char* name;
        OSErr expected;
        const char* path; // relative to the test folder
    } cases[] = {
        {volume, folder, "item", noErr, "folder/item"},
        {0, folder, "item", noErr, "folder/item"},
        {volume, folder, "Caf\xC3\xA9", noErr, "folder/Cafe\xCC\x81"},
        {volume, folder, "missing", fnfErr, nullptr},
        {volume, folder, "Caf\xC3\xA8", fnfErr, nullptr},
        {volume, folder, "..", bdNamErr, nullptr},
        {volume, file, "item", dirNFErr, nullptr},
        {volume, swapped, "item", dirNFErr, nullptr},
        {volume, 0x7FFFDEAD, "item", dirNFErr, nullptr},
        {-8531, folder, "item", nsvErr, nullptr},
    };
    for (const auto& c : cases) {
        const std::u16string name = U(c.name);
        const auto* chars = reinterpret_cast<const UniChar*>(name.data());
        FSRef ref, folderRef, twoSteps;
        const OSErr err = FSMakeFSRefInFolder(c.volume, c.folder, name.size(), chars, &ref);
        EXPECT_EQ(err, c.expected) << c.name << " in " << c.folder;
        // The same question in two calls. The name is tried only if the folder was found, so a
        // folder error wins here as it does in the single call.
        OSErr stepwise = FSMakeFolderRef(c.volume, c.folder, &folderRef);
        if (stepwise == noErr)
            stepwise = FSMakeFSRefUnicode(&folderRef, name.size(), chars, kTextEncodingUnknown, &twoSteps);
        EXPECT_EQ(err, stepwise) << c.name << " in " << c.folder;
        if (c.path != nullptr && err == noErr) {
            EXPECT_EQ(PathOf(ref), dir + "/" + c.path);
            EXPECT_EQ(FSCompareFSRefs(&ref, &twoSteps), noErr);
        }
    }
}

TEST_F(FileManagerNamesTest, AnItemInsideAFolderFoundInOneGoIsTheOneFoundStepByStep) {
    for (const char* folder : {"sub", "empty"})
        ASSERT_EQ(mkdir((dir + "/" + folder).c_str(), 0700), 0);
    Touch("sub/inner");
    Touch("file");
    // The call looks at the link itself and not at its target, so the link is found but counts as
    // no folder: its folder id is 0 and nothing is looked up inside.
    ASSERT_EQ(symlink("sub", (dir + "/link").c_str()), 0);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&dirRef, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr), noErr);
    const FSVolumeRefNum volume = info.volume;
    const UInt32 top = info.nodeID;

    const struct {
        const char* item;
        const char* inner;
        OSErr expected;
        bool folder;
        OSErr innerExpected;
    } cases[] = {
        {"sub", "inner", noErr, true, noErr},    {"empty", "inner", noErr, true, fnfErr},
        {"sub", "..", noErr, true, bdNamErr},    {"file", "inner", noErr, false, fnfErr},
        {"link", "inner", noErr, false, fnfErr}, {"none", "inner", fnfErr, false, fnfErr},
    };
    for (const auto& c : cases) {
        const std::u16string item = U(c.item), inner = U(c.inner);
        const auto* itemChars = reinterpret_cast<const UniChar*>(item.data());
        const auto* innerChars = reinterpret_cast<const UniChar*>(inner.data());
        FSRef ref, innerRef;
        // Starts with values the call must overwrite. For "none" the call fails, yet 0 and fnfErr
        // are expected, so both outputs have to be set before the first lookup.
        UInt32 folderID = 1;
        OSErr innerErr = noErr;
        const OSErr err = FSMakeFSRefInFolderAndInside(volume, top, item.size(), itemChars, &ref, &folderID,
                                                       inner.size(), innerChars, &innerRef, &innerErr);
        EXPECT_EQ(err, c.expected) << c.item;
        EXPECT_EQ(folderID != 0, c.folder) << c.item;
        EXPECT_EQ(innerErr, c.innerExpected) << c.item;
        if (err != noErr)
            continue;
        // Step by step: the item, its catalog, then the inner item by id.
        FSRef stepRef, stepInner;
        FSCatalogInfo stepInfo{};
        ASSERT_EQ(FSMakeFSRefInFolder(volume, top, item.size(), itemChars, &stepRef), noErr);
        EXPECT_EQ(FSCompareFSRefs(&ref, &stepRef), noErr) << c.item;
        ASSERT_EQ(
            FSGetCatalogInfo(&stepRef, kFSCatInfoNodeFlags | kFSCatInfoNodeID, &stepInfo, nullptr, nullptr),
            noErr);
        // A file or link has no folder id to go on with, so the comparison by id ends here.
        if (!c.folder)
            continue;
        EXPECT_EQ(folderID, stepInfo.nodeID) << c.item;
        EXPECT_EQ(FSMakeFSRefInFolder(volume, folderID, inner.size(), innerChars, &stepInner),
                  c.innerExpected);
        if (innerErr == noErr) {
            EXPECT_EQ(FSCompareFSRefs(&innerRef, &stepInner), noErr) << c.item;
        }
    }
}

// A folder found while a kept look lives serves the calls in it without
// another look, and only until the kept look ends: a folder gone since is
// missed from then on.
TEST_F(FileManagerNamesTest, AKeptFolderLookEndsWithItsScope) {
    ASSERT_EQ(mkdir((dir + "/kept").c_str(), 0700), 0);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&dirRef, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr), noErr);
    const std::u16string folder = U("kept"), file = U("made");
    const auto* folderChars = reinterpret_cast<const UniChar*>(folder.data());
    const auto* fileChars = reinterpret_cast<const UniChar*>(file.data());
    // Declared outside the block so that the id is still there to ask with after the kept look has
    // ended.
    UInt32 folderID = 0;
    {
        FSKeptFolderLook look;
        FSRef ref, inner;
        OSErr innerErr = noErr;
        // Finding "kept" also stores its path and look under its id, which is what the creation
        // below can draw on.
        ASSERT_EQ(FSMakeFSRefInFolderAndInside(info.volume, info.nodeID, folder.size(), folderChars, &ref,
                                               &folderID, file.size(), fileChars, &inner, &innerErr),
                  noErr);
        EXPECT_EQ(innerErr, fnfErr);
        FSRef made;
        ASSERT_EQ(FSCreateFileInFolder(info.volume, folderID, file.size(), fileChars, kFSCatInfoNone, nullptr,
                                       fsCurPerm, &made, nullptr),
                  noErr);
        EXPECT_EQ(PathOf(made), dir + "/kept/made");
    }
    // The file goes first, as rmdir removes only an empty folder. By now the block has ended and
    // the outermost scope has cleared the kept folders, so the id must be looked up on disk again,
    // where nothing is left.
    ASSERT_EQ(unlink((dir + "/kept/made").c_str()), 0);
    ASSERT_EQ(rmdir((dir + "/kept").c_str()), 0);
    FSRef again;
    EXPECT_EQ(FSCreateFileInFolder(info.volume, folderID, file.size(), fileChars, kFSCatInfoNone, nullptr,
                                   fsCurPerm, &again, nullptr),
              dirNFErr);
}
