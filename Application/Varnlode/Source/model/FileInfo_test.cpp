/*
 * Tests the packing, unpacking and field copying of listing records, and the collection that
 * stores them. The tests work between two extremes, a cleared record and one with its strings
 * filled to capacity, so both ends of the packed length are covered. The helpers build the full
 * record, check for a cleared one and compare two records field by field. Damaged bytes and
 * missing indexes must both end in a cleared record.
 */
#include "model/FileInfo.h"

#include "model/FileInfoCollection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every field set, strings at their full capacity.
FileInfo FullRecord() {
    // Each string uses its own letter, so a mix-up of two fields would show in the comparison.
    FileInfo info;
    InitFileInfo(info);
    info.size = 123456789012345;
    info.date = 800000000.5;
    info.flags = kFileInfoLinkFlag;
    info.extraWord = 7;
    info.extraValue = 42;
    info.protocol = kProtocolSFTP;
    info.action = kActionLI;
    info.permissions = 04755;
    info.name = std::string(255, 'n');
    info.path = std::string(2502, 'p');
    info.host = std::string(255, 'h');
    info.user = std::string(255, 'u');
    info.password = std::string(255, 'w');
    info.owner = std::string(255, 'o');
    info.group = std::string(255, 'g');
    return info;
}

void ExpectCleared(const FileInfo& info) {
    EXPECT_EQ(info.size, kFileInfoNoSize);
    EXPECT_EQ(info.date, kFileInfoNoDate);
    EXPECT_EQ(info.permissions, kFileInfoNoPermissions);
    EXPECT_EQ(info.protocol, 0);
    EXPECT_EQ(info.action, 0);
    EXPECT_TRUE(info.name.Empty() && info.path.Empty() && info.host.Empty() && info.group.Empty());
    // A capacity left at zero by the clearing would still look like an empty string, so it is
    // checked by itself.
    EXPECT_EQ(info.path.capacity, 2502u);
}

bool SameRecord(const FileInfo& a, const FileInfo& b) {
    return a.size == b.size && a.date == b.date && a.flags == b.flags && a.extraWord == b.extraWord &&
           a.extraValue == b.extraValue && a.protocol == b.protocol && a.action == b.action &&
           a.permissions == b.permissions && a.name == b.name && a.path == b.path && a.host == b.host &&
           a.user == b.user && a.password == b.password && a.owner == b.owner && a.group == b.group;
}

} // namespace

TEST(FileInfoRecord, ACleanRecordPacksTo52Bytes) {
    FileInfo info;
    // Filling the record with a nonzero pattern first shows that InitFileInfo does not depend on
    // what the memory held.
    std::memset(static_cast<void*>(&info), 0xA5, sizeof info);
    InitFileInfo(info);
    ExpectCleared(info);
    PackedFileInfo packed;
    ASSERT_EQ(PackFileInfo(info, packed), 52u);
    FileInfo back;
    ASSERT_TRUE(UnpackFileInfo(packed.bytes, 52, back));
    EXPECT_TRUE(SameRecord(back, info));
}

TEST(FileInfoRecord, AFullRecordPacksAndUnpacks) {
    FileInfo info = FullRecord();
    PackedFileInfo packed;
    UInt32 length = PackFileInfo(info, packed);
    ASSERT_EQ(length, UInt32(kMaxPackedFileInfoSize));
    UInt16 pathLength;
    // The path's length follows 44 numeric bytes, the name's length byte and 255 name bytes, so it
    // sits at offset 300.
    std::memcpy(&pathLength, packed.bytes + 45 + 255, 2);
    EXPECT_EQ(pathLength, 2502);
    FileInfo back;
    ASSERT_TRUE(UnpackFileInfo(packed.bytes, length, back));
    EXPECT_TRUE(SameRecord(back, info));
}

// A packed form whose lengths run past its bytes or past a field's capacity
// gives a cleared record, whatever the bytes claim.
TEST(FileInfoRecord, DamagedPackedFormsGiveAClearedRecord) {
    FileInfo info = FullRecord();
    PackedFileInfo packed;
    UInt32 length = PackFileInfo(info, packed);
    // Cuts go byte by byte up to 60, which covers the numeric part and the smallest valid length,
    // and then in steps of 97 to keep the loop short.
    for (UInt32 cut = 0; cut < length; cut += (cut < 60 ? 1 : 97)) {
        // The target starts out full, so it can only pass as cleared if the failed unpack really
        // cleared it.
        FileInfo back = FullRecord();
        EXPECT_FALSE(UnpackFileInfo(packed.bytes, cut, back)) << cut;
        ExpectCleared(back);
    }
    // One more than the path's capacity. Plenty of bytes still follow it, so it is the capacity
    // check that must refuse this form.
    UInt16 tooLong = 2503;
    std::memcpy(packed.bytes + 45 + 255, &tooLong, 2);
    FileInfo back;
    EXPECT_FALSE(UnpackFileInfo(packed.bytes, length, back));
    ExpectCleared(back);
    EXPECT_FALSE(UnpackFileInfo(nullptr, 52, back));
}

TEST(FileInfoRecord, CopyingFieldsByMask) {
    FileInfo source = FullRecord();
    FileInfo destination;
    InitFileInfo(destination);
    // An empty mask must leave the destination as it was.
    CopyFileInfoFields(0, source, destination);
    ExpectCleared(destination);
    CopyFileInfoFields(kCopyAllFields, source, destination);
    EXPECT_TRUE(SameRecord(destination, source));

    InitFileInfo(destination);
    CopyFileInfoFields(kCopyPath | kCopyAction | kCopyGroup, source, destination);
    EXPECT_EQ(destination.path, source.path);
    EXPECT_EQ(destination.action, source.action);
    EXPECT_EQ(destination.group, source.group);
    EXPECT_EQ(destination.size, kFileInfoNoSize);
    EXPECT_TRUE(destination.name.Empty() && destination.owner.Empty());
}

TEST(FileInfoCollectionTest, EntriesComeBackInOrderAndMissingOnesCleared) {
    FileInfoCollection* c = FileInfoCollection::New();
    ASSERT_NE(c, nullptr);
    FileInfo a = FullRecord(), b;
    InitFileInfo(b);
    b.name = "second";
    b.path = "/x/second";
    c->AddFileInfo(a);
    c->AddFileInfo(b);
    EXPECT_EQ(c->Count(), 2);
    FileInfo out;
    c->GetFileInfo(1, out);
    EXPECT_TRUE(SameRecord(out, a));
    c->GetFileInfo(2, out);
    EXPECT_TRUE(SameRecord(out, b));
    // Indexes start at 1, so with two entries both 3 and 0 lie outside the collection.
    c->GetFileInfo(3, out);
    ExpectCleared(out);
    c->GetFileInfo(0, out);
    ExpectCleared(out);

    // The new entry packs to far fewer bytes than the one it replaces, so this also tests a change
    // of record length.
    c->SetFileInfo(1, b);
    c->GetFileInfo(1, out);
    EXPECT_TRUE(SameRecord(out, b));
    EXPECT_EQ(c->error, 0);

    // A record that is no packed entry reads as a cleared one.
    c->AddData("junk", 4);
    c->GetFileInfo(3, out);
    ExpectCleared(out);
    c->Destroy();
}
