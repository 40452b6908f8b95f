/*
 * Drives the drag helpers against real Drag Manager objects and a real file. The fixture makes a
 * drag, a temporary folder with a one-byte file in it, and that file's location in both the
 * FileSpec and FSSpec forms. The tests then put flavors on items by hand and read them back
 * through the helpers, checking both the values and the exact status for malformed or absent data.
 * The flavors are built as raw big-endian bytes, so the tests pin the byte layouts as well as the
 * calls.
 */
#include "toolkit/MyDragHelpers.h"

#include "CarbonCore/BigEndian.h"
#include "CarbonCore/FileManagerNames.h"
#include "CarbonCore/MemoryManager.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test its own drag and its own file on disk; the file must exist because FSPathMakeRef
// and FSGetCatalogInfo resolve it during set-up.
class DragHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_EQ(NewDrag(&drag), noErr);
        // mkdtemp writes the unique suffix into folder itself, so path can be built only after
        // this call.
        ASSERT_NE(mkdtemp(folder), nullptr);
        path = std::string(folder) + "/song.mp3";
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a reference to it is made.
        std::ofstream(path) << "x";
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        ASSERT_EQ(FSRefToFileSpec(ref, file), noErr);
        ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &fsSpec, nullptr), noErr);
    }
    void TearDown() override {
        MyDisposeDrag(drag);
        EXPECT_EQ(drag, nullptr);
        // The file goes first, since rmdir fails on a folder that is not empty.
        std::remove(path.c_str());
        rmdir(folder);
    }
    // The Drag Manager's 80-byte file flavor, big-endian.
    std::vector<UInt8> HFS(OSType type, OSType creator, UInt8 nameLength) {
        std::vector<UInt8> b(80, 0);
        PutBE32(&b[0], type);
        PutBE32(&b[4], creator);
        PutBE16(&b[8], 0x4000);
        PutBE16(&b[10], UInt16(fsSpec.vRefNum));
        PutBE32(&b[12], UInt32(fsSpec.parID));
        // Copies the Pascal string with its length byte, hence the + 1. The layout is 4 + 4 + 2
        // bytes of type, creator and flags, then an FSSpec of 2 + 4 + 64 bytes, 80 in all.
        std::memcpy(&b[16], fsSpec.name, size_t(fsSpec.name[0]) + 1);
        // Overwrites the copied length byte and leaves the characters alone, so a caller can claim
        // a length that the name field cannot hold.
        b[16] = nameLength;
        return b;
    }

    DragRef drag = nullptr;
    // Must stay a writable array ending in six X characters, as mkdtemp requires.
    char folder[32] = "/tmp/draghelpXXXXXX";
    std::string path;
    FileSpec file;
    FSSpec fsSpec;
};

TEST_F(DragHelpersTest, TheProgramsOwnFileFlavorComesBackAsItWasPut) {
    HFSFileSpecFlavor put{'MPG3', 'TVOD', 0x0400, 0, file};
    // 12 bytes of type, creator and flags fields, then a file spec of 8 bytes, a 2-byte name
    // length and room for 255 two-byte units: 12 + 8 + 2 + 510 = 532.
    UInt8 bytes[532];
    HFSFileSpecFlavorToBytes(put, bytes);
    EXPECT_EQ(GetBE32(bytes), UInt32('MPG3')); // big-endian whatever the host
    ASSERT_EQ(AddDragItemFlavor(drag, 1, 'PrHF', bytes, 532, 0), noErr);
    HFSFileSpecFlavor got{};
    ASSERT_EQ(GetDragItemFileFlavor(drag, 1, got), noErr);
    EXPECT_EQ(got.fileType, put.fileType);
    EXPECT_EQ(got.fileCreator, put.fileCreator);
    EXPECT_EQ(got.fdFlags, put.fdFlags);
    EXPECT_TRUE(FileSpecsEqual(got.fileSpec, file));
    DragTypeCreator tc{};
    ASSERT_EQ(GetDragItemTypeCreator(drag, 1, tc), noErr);
    EXPECT_EQ(tc.fileCreator, UInt32('TVOD'));
    EXPECT_TRUE(DragContainsFile(drag, file));
    EXPECT_TRUE(DragHasFileTypeOfCreator(drag, 'TVOD', 'MPG3'));
    // The type matches and the creator does not, so a match needs both.
    EXPECT_FALSE(DragHasFileTypeOfCreator(drag, 'ttxt', 'MPG3'));
}

TEST_F(DragHelpersTest, MalformedFileFlavorsAreRefused) {
    // A valid record from which the short and overlong 'PrHF' cases are derived, so each bad case
    // differs from it in one respect.
    UInt8 good[532];
    HFSFileSpecFlavorToBytes(HFSFileSpecFlavor{'TEXT', 'ttxt', 0, 0, file}, good);
    UInt8 longName[532];
    std::memcpy(longName, good, 532);
    PutBE16(longName + 12 + 8, 300); // a name length past the 255 units there is room for
    // The promise record: type, creator, 2 bytes of flags, and at offset 10 the flavor type under
    // which the FSSpec itself is found, here 'fssP'.
    UInt8 promise[14];
    PutBE32(promise, 'TEXT');
    PutBE32(promise + 4, 'ttxt');
    PutBE16(promise + 8, 0);
    PutBE32(promise + 10, 'fssP');
    std::vector<UInt8> spec = HFS(0, 0, fsSpec.name[0]);
    spec.erase(spec.begin(), spec.begin() + 10); // the FSSpec alone: 70 bytes

    struct Flavor {
        FlavorType type;
        std::vector<UInt8> bytes;
    };
    // One item's flavors and the status expected from each of the two readers. kBadFlavorFormatErr
    // means the flavor is there but malformed, cantGetFlavorErr that the item has none of the kind
    // asked for, so a plain file flavor must not satisfy the promise reader, nor a promise the
    // file reader. The name length of 64 is one too many, because the 64-byte field includes its
    // length byte.
    struct Case {
        const char* name;
        std::vector<Flavor> flavors;
        OSStatus file, promised;
    } cases[] = {
        {"PrHF one byte short", {{'PrHF', {good, good + 531}}}, kBadFlavorFormatErr, cantGetFlavorErr},
        {"PrHF name too long", {{'PrHF', {longName, longName + 532}}}, kBadFlavorFormatErr, cantGetFlavorErr},
        {"hfs short", {{'hfs ', std::vector<UInt8>(40, 0)}}, kBadFlavorFormatErr, cantGetFlavorErr},
        {"hfs name too long", {{'hfs ', HFS('TEXT', 'ttxt', 64)}}, kBadFlavorFormatErr, cantGetFlavorErr},
        {"hfs well formed", {{'hfs ', HFS('TEXT', 'ttxt', fsSpec.name[0])}}, noErr, cantGetFlavorErr},
        {"phfs well formed", {{'phfs', {promise, promise + 14}}, {'fssP', spec}}, cantGetFlavorErr, noErr},
        {"phfs short",
         {{'phfs', {promise, promise + 13}}, {'fssP', spec}},
         cantGetFlavorErr,
         kBadFlavorFormatErr},
        {"promised FSSpec short",
         {{'phfs', {promise, promise + 14}}, {'fssP', {spec.begin(), spec.end() - 1}}},
         cantGetFlavorErr,
         kBadFlavorFormatErr},
    };
    for (const Case& c : cases) {
        // A new drag for each case keeps the flavors of one case from being found by the next.
        DragRef d = nullptr;
        ASSERT_EQ(NewDrag(&d), noErr);
        for (const Flavor& f : c.flavors)
            AddDragItemFlavor(d, 1, f.type, f.bytes.data(), Size(f.bytes.size()), 0);
        HFSFileSpecFlavor record{};
        EXPECT_EQ(GetDragItemFileFlavor(d, 1, record), c.file) << c.name;
        if (c.file == noErr) {
            EXPECT_EQ(record.fileType, UInt32('TEXT')) << c.name;
            EXPECT_TRUE(FileSpecsEqual(record.fileSpec, file)) << c.name;
        }
        // Cleared so that a file spec left by the first reader cannot make the promise check pass.
        record = HFSFileSpecFlavor{};
        EXPECT_EQ(GetDragItemPromisedFile(d, 1, record), c.promised) << c.name;
        if (c.promised == noErr) {
            EXPECT_TRUE(FileSpecsEqual(record.fileSpec, file)) << c.name;
        }
        MyDisposeDrag(d);
    }
}

TEST_F(DragHelpersTest, TextGoesOnAsUnicodeAndUTF8AndComesBackFromEither) {
    // Four characters in six UTF-8 bytes, so a mix-up of characters, units and bytes would show in
    // the sizes.
    CFStringRef text = CFStringCreateWithCString(nullptr, "d\xc3\xa9j\xc3\xa0", kCFStringEncodingUTF8);
    ASSERT_EQ(AddDragItemText(drag, 1, text), noErr);
    Size size = 0;
    ASSERT_EQ(GetFlavorDataSize(drag, 1, 'utxt', &size), noErr);
    EXPECT_EQ(size, 2 + 4 * 2); // a byte-order mark, then four units
    char utf8[16];
    // Goes in as the buffer's capacity and comes back as the number of bytes copied; the data has
    // no terminator, so the string below is built from that count.
    size = sizeof utf8;
    ASSERT_EQ(GetFlavorData(drag, 1, 'TEXT', utf8, &size, 0), noErr);
    EXPECT_EQ(std::string(utf8, size_t(size)), "d\xc3\xa9j\xc3\xa0");
    CFStringRef back = nullptr;
    ASSERT_EQ(GetDragItemText(drag, 1, back), noErr);
    EXPECT_EQ(CFStringCompare(back, text, 0), kCFCompareEqualTo);
    CFRelease(back);

    // Only 'TEXT': read as UTF-8. Neither: -4960.
    AddDragItemFlavor(drag, 2, 'TEXT', "plain", 5, 0);
    Handle h = nullptr;
    ASSERT_EQ(GetDragItemTextUnicodeHandle(drag, 2, h), noErr);
    // Compares the whole handle, so the five units must come back in host order with no byte-order
    // mark in front.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(*h), size_t(GetHandleSize(h)) / 2), u"plain");
    MyDisposeHandle(h);
    AddDragItemFlavor(drag, 3, 'Bkmk', "x", 1, 0);
    EXPECT_EQ(GetDragItemText(drag, 3, back), coreFoundationUnknownErr);
    EXPECT_EQ(GetDragItemTextUTF8Handle(drag, 3, h), coreFoundationUnknownErr);

    // No item here has 'furl' and item 3 has 'Bkmk', so the true answer needs the second entry to
    // be tried.
    const FlavorType wanted[] = {'furl', 'Bkmk'};
    EXPECT_TRUE(DragHasAnyFlavor(drag, 1, wanted));
    EXPECT_FALSE(DragHasAnyFlavor(drag, 0, wanted)); // the last index is 0: only 'furl'
    DragRef empty = nullptr;
    NewDrag(&empty);
    EXPECT_FALSE(DragHasFlavor(empty, 'TEXT'));
    EXPECT_EQ(MyCountDragItems(empty), 0);
    MyDisposeDrag(empty);
    // MyDisposeDrag has set the reference to nil, so this counts the items of a nil drag, where
    // the count before it was of a real drag with none.
    EXPECT_EQ(MyCountDragItems(empty), 0);
    CFRelease(text);
}

TEST_F(DragHelpersTest, AnItemThatIsNoInternetLocationFileHasNoURL) {
    // The flavor is well formed and names a real file, so the refusal comes from what the file is
    // and not from a bad record.
    HFSFileSpecFlavor put{'TEXT', 'ttxt', 0, 0, file};
    UInt8 bytes[532];
    HFSFileSpecFlavorToBytes(put, bytes);
    AddDragItemFlavor(drag, 1, 'PrHF', bytes, 532, 0);
    EXPECT_FALSE(DragHasInternetLocation(drag));
    String255 url;
    EXPECT_EQ(GetDragItemInternetLocation(drag, 1, url), cantGetFlavorErr);
}

} // namespace
