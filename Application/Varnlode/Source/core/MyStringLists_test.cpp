#include "core/MyStringLists.h"

#include "core/MyCFBasics.h"
#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class StringLists : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitStringList(list_), noErr); }
    void TearDown() override { DisposeStringList(list_); }

    std::vector<std::string> All() {
        std::vector<std::string> out;
        for (UInt32 i = 1; i <= StringListCount(list_); ++i) {
            String255 s;
            StringListGet(list_, i, s);
            out.push_back(s.Str());
        }
        return out;
    }

    StringList list_ = nullptr;
};

using Lines = std::vector<std::string>;

// Every line the reader gives for the text, read into strings of `capacity`.
// With `detect`, a text whose lines all end with CR LF is read with only CR LF
// ending lines.
template <UInt32 capacity = 255> Lines ReadAll(const std::string& text, bool detect = false) {
    CFStringRef cf = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                             CFIndex(text.size()), kCFStringEncodingUTF8, false);
    LineReader reader;
    LineReaderInit(reader);
    LineReaderOpen(reader, cf);
    SafeCFRelease(cf);
    if (detect)
        reader.crLFOnly = LineReaderTextEndsLinesWithCRLF(reader);
    Lines lines;
    SafeStr<capacity> line;
    while (LineReaderReadLine(reader, line) == noErr)
        lines.push_back(line.Str());
    LineReaderClose(reader);
    return lines;
}

} // namespace

TEST_F(StringLists, EntriesArePackedWithTheirPadding) {
    EXPECT_EQ(StringListCount(list_), 0u);
    EXPECT_EQ(MyGetHandleSize(list_), 4);
    ASSERT_EQ(StringListAppend(list_, String255("")), noErr);
    ASSERT_EQ(StringListAppend(list_, String255("0123456789")), noErr);
    EXPECT_EQ(MyGetHandleSize(list_), 4 + 14 + 22);
    EXPECT_EQ(StringListCount(list_), 2u);
    EXPECT_EQ(All(), (Lines{"", "0123456789"}));

    StringListClear(list_);
    EXPECT_EQ(StringListCount(list_), 0u);
    EXPECT_EQ(MyGetHandleSize(list_), 4);
}

TEST_F(StringLists, SetInsertAndDeleteKeepTheOrder) {
    ASSERT_EQ(StringListAppend(list_, String255("a")), noErr);
    ASSERT_EQ(StringListAppend(list_, String255("b")), noErr);
    String255 s("stale");
    StringListGet(list_, 3, s);
    EXPECT_EQ(s, "");
    StringListGet(list_, 0, s);
    EXPECT_EQ(s, "");

    ASSERT_EQ(StringListSet(list_, 5, String255("e")), noErr);
    EXPECT_EQ(All(), (Lines{"a", "b", "", "", "e"}));
    // A longer and then a shorter replacement move the entries behind it.
    ASSERT_EQ(StringListSet(list_, 2, String255("a much longer second entry")), noErr);
    ASSERT_EQ(StringListSet(list_, 1, String255("")), noErr);
    EXPECT_EQ(All(), (Lines{"", "a much longer second entry", "", "", "e"}));
    EXPECT_EQ(StringListSet(list_, 0, String255("x")), paramErr);

    ASSERT_EQ(StringListInsert(list_, 1, String255("first")), noErr);
    ASSERT_EQ(StringListInsert(list_, 0, String255("last")), noErr);
    ASSERT_EQ(StringListInsert(list_, 9, String255("ninth")), noErr);
    EXPECT_EQ(All(), (Lines{"first", "", "a much longer second entry", "", "", "e", "last", "", "ninth"}));

    StringListDelete(list_, 3);
    StringListDelete(list_, 42);
    StringListDelete(list_, 0);
    EXPECT_EQ(All(), (Lines{"first", "", "", "", "e", "last", "", "ninth"}));
}

TEST_F(StringLists, NextWalksByOffsetAndStopsAtTheEnd) {
    ASSERT_EQ(StringListAppend(list_, String255("one")), noErr);
    ASSERT_EQ(StringListAppend(list_, String255("two")), noErr);
    Size offset = 0;
    String255 s;
    StringListNext(list_, offset, s);
    EXPECT_EQ(s, "one");
    StringListNext(list_, offset, s);
    EXPECT_EQ(s, "two");
    EXPECT_EQ(offset, MyGetHandleSize(list_));
    StringListNext(list_, offset, s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(offset, MyGetHandleSize(list_));

    // A string shorter than the entry gets what fits.
    String10 small;
    offset = 0;
    ASSERT_EQ(StringListSet(list_, 1, String255("a string longer than ten")), noErr);
    StringListNext(list_, offset, small);
    EXPECT_EQ(small, "a string l");
}

TEST_F(StringLists, MoreThan65535EntriesAllReadBack) {
    const UInt32 kCount = 70000;
    for (UInt32 i = 0; i < kCount; ++i)
        ASSERT_EQ(StringListAppend(list_, String255(std::to_string(i))), noErr);
    EXPECT_EQ(StringListCount(list_), kCount);
    Size offset = 0;
    String255 s;
    for (UInt32 i = 0; i < kCount; ++i) {
        StringListNext(list_, offset, s);
        ASSERT_EQ(s, std::to_string(i));
    }
    StringListGet(list_, 65536, s);
    EXPECT_EQ(s, "65535");
    StringListGet(list_, kCount, s);
    EXPECT_EQ(s, "69999");
    StringListDelete(list_, 1);
    EXPECT_EQ(StringListCount(list_), kCount - 1);
    StringListGet(list_, 1, s);
    EXPECT_EQ(s, "1");
}

TEST_F(StringLists, DamagedSizesAndOffsetsNeverReadPastTheHandle) {
    ASSERT_EQ(StringListAppend(list_, String255("one")), noErr);
    ASSERT_EQ(StringListAppend(list_, String255("two")), noErr);
    String255 s;
    // Offsets inside the header, inside an entry's bytes, or past the end.
    for (Size offset :
         {Size(1), Size(2), Size(3), MyGetHandleSize(list_) - 3, MyGetHandleSize(list_) + 100}) {
        Size at = offset;
        StringListNext(list_, at, s);
        EXPECT_EQ(at, offset);
    }

    // The first entry claims to be larger than the handle, the count too high.
    const UInt16 huge = 60000;
    std::memcpy(*list_ + 4, &huge, 2);
    const UInt32 count = 9;
    std::memcpy(*list_, &count, 4);
    Size offset = 0;
    s = "stale";
    StringListNext(list_, offset, s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(offset, 0);
    StringListGet(list_, 1, s);
    EXPECT_EQ(s, "");
    StringListGet(list_, 2, s);
    EXPECT_EQ(s, "");
    StringListDelete(list_, 1);
    EXPECT_EQ(StringListCount(list_), count);

    // A length beyond its entry.
    const UInt16 size = 14;
    std::memcpy(*list_ + 4, &size, 2);
    const SInt32 length = 500;
    std::memcpy(*list_ + 10, &length, 4);
    StringListGet(list_, 1, s);
    EXPECT_EQ(s, "");
    StringListGet(list_, 2, s);
    EXPECT_EQ(s, "two");
}

TEST(LineReaders, LineEndsAndPieces) {
    const std::string line300 = std::string(255, 'x') + std::string(45, 'y');
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"a\r\nb\rc\n", {"a", "b", "c"}},
        {"abc", {"abc"}},
        {"", {}},
        {"\n\n", {"", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {line300 + "\nz", {std::string(255, 'x'), std::string(45, 'y'), "z"}},
        // A piece of exactly the capacity is followed by an empty piece: the
        // line ended there.
        {std::string(255, 'x') + "\nnext", {std::string(255, 'x'), "", "next"}},
        {std::string(255, 'x'), {std::string(255, 'x')}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAll(c.text), c.lines) << c.text;
}

// A text whose every LF follows a CR ends its lines with CR LF only: a lone
// CR is a character of its line (a name such as "Icon\r"). A single lone LF,
// or no LF at all, keeps every CR, LF and CR LF a line end.
TEST(LineReaders, ACRLFTextKeepsItsLoneCarriageReturns) {
    const std::string cap(254, 'x');
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"Icon\r\r\na\rb\r\nlast\r", {"Icon\r", "a\rb", "last\r"}},
        {"\r\r\n\r\n", {"\r", ""}},
        {"Icon\r\r\nmixed\n", {"Icon", "", "mixed"}},
        {"no\rline\rfeed", {"no", "line", "feed"}},
        // Pieces of the capacity, the CR of the line end just past one.
        {cap + "\r\r\nz\r\n", {cap + "\r", "", "z"}},
        {cap + "ab\r\nz\r\n", {cap + "a", "b", "z"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAll(c.text, true), c.lines) << c.text;
}

TEST(LineReaders, PositionsRewindAndNeverReadOutsideTheText) {
    CFStringRef cf = CFSTR("one\ntwo\nthree\n");
    LineReader reader;
    LineReaderInit(reader);
    LineReaderOpen(reader, cf);
    String255 line;
    ASSERT_EQ(LineReaderReadLine(reader, line), noErr);
    SInt32 saved = -1;
    LineReaderGetPosition(reader, saved);
    EXPECT_EQ(saved, 4);
    ASSERT_EQ(LineReaderReadLine(reader, line), noErr);
    ASSERT_EQ(LineReaderReadLine(reader, line), noErr);
    EXPECT_EQ(line, "three");
    LineReaderSetPosition(reader, saved);
    ASSERT_EQ(LineReaderReadLine(reader, line), noErr);
    EXPECT_EQ(line, "two");

    for (SInt32 bad : {-1, -100000, 14, 15, 1 << 30}) {
        LineReaderSetPosition(reader, bad);
        line = "kept";
        EXPECT_EQ(LineReaderReadLine(reader, line), eofErr) << bad;
        EXPECT_EQ(line, "kept");
    }
    // A length claiming more than the handle holds reads only what is there.
    reader.length = 1 << 30;
    LineReaderSetPosition(reader, 8);
    ASSERT_EQ(LineReaderReadLine(reader, line), noErr);
    EXPECT_EQ(line, "three");
    LineReaderSetPosition(reader, 14);
    EXPECT_EQ(LineReaderReadLine(reader, line), eofErr);
    LineReaderClose(reader);
    EXPECT_EQ(reader.text, nullptr);
    EXPECT_EQ(LineReaderReadLine(reader, line), eofErr);

    // A reader that never opened anything is at its end.
    LineReader empty;
    LineReaderInit(empty);
    LineReaderOpen(empty, nullptr);
    EXPECT_EQ(LineReaderReadLine(empty, line), eofErr);
}
