/*
 * Keeps a numbered list of strings in one handle and splits a text into lines. A list is a 32-bit
 * count followed by packed entries of differing size, so reaching entry n means stepping over
 * those before it, and the functions that change a list alter the bytes first and the count after.
 * Sizes and lengths found in a handle are checked against its end before they are used. A
 * LineReader owns a UTF-8 copy of its text, and each read moves its position past one line or one
 * piece of a long line.
 */
#include "core/MyStringLists.h"

#include "core/MyMemory.h"
#include "core/MyStrings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr Size kEntrySizeField = 2;
// Size field, capacity and length: the smallest possible entry is 14 bytes,
// but anything shorter than these three cannot be read at all.
constexpr Size kEntryHeader = kEntrySizeField + 8;

// Copies byte by byte because entries may start at offsets that are not aligned for T: the
// smallest one, 14 bytes, already leaves the next off a multiple of 4.
template <class T> T ReadAt(Handle h, Size offset) {
    T v;
    std::memcpy(&v, *h + offset, sizeof v);
    return v;
}

template <class T> void WriteAt(Handle h, Size offset, T v) {
    std::memcpy(*h + offset, &v, sizeof v);
}

void SetCount(StringList list, UInt32 count) {
    WriteAt<UInt32>(list, 0, count);
}

// The entry (size field and record) for s.
std::vector<char> MakeEntry(const SafeString& s) {
    // An empty string still gets a capacity of 1, while its length field stays 0.
    const UInt32 cap = s.length > 0 ? UInt32(s.length) : 1;
    // Rounds the two 4-byte fields, the text and at least one spare zero byte up to a multiple of
    // 4. For 5 characters that is 4 * (17 / 4) = 16, an entry of 18 bytes with its size field; for
    // 1 character it is 12 and 14.
    const Size record = Size(4 * ((cap + 9 + 3) / 4));
    std::vector<char> entry(size_t(record + kEntrySizeField), 0);
    const UInt16 size = UInt16(entry.size());
    const SInt32 length = s.length;
    std::memcpy(entry.data(), &size, 2);
    std::memcpy(entry.data() + 2, &cap, 4);
    std::memcpy(entry.data() + 6, &length, 4);
    if (length > 0)
        std::memcpy(entry.data() + 10, s.Chars(), size_t(length));
    return entry;
}

// The size of the entry at the offset when it lies wholly inside the handle;
// 0 when its size would reach past the end (a damaged list is walked up to
// there and no further).
Size EntrySpanAt(StringList list, Size offset) {
    const Size end = MyGetHandleSize(list);
    // An offset equal to the handle size gives 0 here, which is how the end returned by
    // StringListLocate turns into "no entry".
    if (offset < kStringListHeaderSize || offset + kEntryHeader > end)
        return 0;
    const Size size = ReadAt<UInt16>(list, offset);
    if (size < kEntryHeader || offset + size > end)
        return 0;
    return size;
}

// As EntrySpanAt, and 0 too when the string's length would reach past its
// entry: such an entry is skipped by a walk but never read.
Size EntrySizeAt(StringList list, Size offset) {
    const Size size = EntrySpanAt(list, offset);
    if (size == 0)
        return 0;
    const SInt32 length = ReadAt<SInt32>(list, offset + 6);
    if (length < 0 || Size(length) > size - kEntryHeader)
        return 0;
    return size;
}

// Needs an offset that EntrySizeAt has accepted, since the length is not checked again here.
void ReadEntry(StringList list, Size offset, SafeString& s) {
    const SInt32 length = ReadAt<SInt32>(list, offset + 6);
    s.Assign(*list + offset + kEntryHeader, size_t(length));
}

} // namespace

StringList NewStringList() {
    StringList list = nullptr;
    // The status is dropped; a caller that needs the reason of a failure calls InitStringList
    // itself.
    InitStringList(list);
    return list;
}

OSStatus InitStringList(StringList& list) {
    // The cleared memory is already a valid empty list, as its count is 0.
    return MyNewHandleClear(kStringListHeaderSize, list);
}

void DisposeStringList(StringList& list) {
    MyDisposeHandle(list);
}

void StringListClear(StringList list) {
    // Resizes before the count is touched, so that a failure leaves the old list whole.
    if (list == nullptr || MySetHandleSize(list, kStringListHeaderSize) != noErr)
        return;
    SetCount(list, 0);
}

UInt32 StringListCount(StringList list) {
    if (MyGetHandleSize(list) < kStringListHeaderSize)
        return 0;
    return ReadAt<UInt32>(list, 0);
}

// Finds the byte offset of entry n, counted from 1: for n = 3 it adds the sizes of entries 1 and 2
// to the header size. For 0, a number past the count or a damaged entry on the way it returns the
// handle size. It steps with EntrySpanAt, so an entry with a bad length but a good size does not
// hide those after it.
Size StringListLocate(StringList list, UInt32 n) {
    const Size end = MyGetHandleSize(list);
    if (n == 0 || n > StringListCount(list))
        return end;
    Size offset = kStringListHeaderSize;
    for (UInt32 i = 1; i < n; ++i) {
        const Size size = EntrySpanAt(list, offset);
        if (size == 0)
            return end;
        offset += size;
    }
    return offset;
}

// A missing or unreadable entry gives an empty string, just as a stored empty one does;
// StringListCount tells a missing one apart.
void StringListGet(StringList list, UInt32 n, SafeString& s) {
    s = "";
    const Size offset = StringListLocate(list, n);
    if (EntrySizeAt(list, offset) != 0)
        ReadEntry(list, offset, s);
}

// Walks the list without searching from the front each time. The caller starts with an offset of 0
// and passes it back unchanged; at the end, or at an entry that cannot be read, the offset does
// not move, which is the sign to stop.
void StringListNext(StringList list, Size& offset, SafeString& s) {
    s = "";
    const Size at = offset == 0 ? kStringListHeaderSize : offset;
    const Size size = EntrySizeAt(list, at);
    if (size == 0)
        return;
    ReadEntry(list, at, s);
    offset = at + size;
}

OSStatus StringListAppend(StringList list, const SafeString& s) {
    const std::vector<char> entry = MakeEntry(s);
    const UInt32 count = StringListCount(list);
    OSStatus err = MyPtrAndHand(entry.data(), list, Size(entry.size()));
    if (err != noErr)
        return err;
    // Raised only once the bytes are in, so a failed append leaves the count matching the entries.
    SetCount(list, count + 1);
    return noErr;
}

OSStatus StringListSet(StringList list, UInt32 n, const SafeString& s) {
    if (n == 0)
        return paramErr;
    // Fills up with empty strings until entry n exists: setting entry 5 of a list of 2 appends 3
    // first. If one append fails, those already made stay.
    while (StringListCount(list) < n) {
        OSStatus err = StringListAppend(list, String255());
        if (err != noErr)
            return err;
    }
    const Size offset = StringListLocate(list, n);
    const Size oldSize = EntrySpanAt(list, offset);
    if (oldSize == 0)
        return paramErr;
    const std::vector<char> entry = MakeEntry(s);
    const long record = long(entry.size()) - long(kEntrySizeField);
    // Munger with a nil search pointer replaces the given number of bytes at the offset and moves
    // what follows. Replacing an empty entry (12 bytes after its size field) by a 5-character one
    // (16 bytes) grows the handle by 4. The size field is written only after this worked, so on
    // failure the old entry still fits its size.
    if (Munger(list, long(offset + kEntrySizeField), nullptr, long(oldSize - kEntrySizeField),
               entry.data() + kEntrySizeField, record) < 0)
        return MemError();
    WriteAt<UInt16>(list, offset, UInt16(entry.size()));
    return noErr;
}

OSStatus StringListInsert(StringList list, UInt32 n, const SafeString& s) {
    const UInt32 count = StringListCount(list);
    // Nothing to insert before: StringListSet pads the list as needed and stores the string as
    // entry n.
    if (count < n)
        return StringListSet(list, n, s);
    // For n = 0 this is the end of the handle, so the string is then added last.
    const Size offset = StringListLocate(list, n);
    const std::vector<char> entry = MakeEntry(s);
    OSStatus err = HandleInsertBytes(list, long(offset), entry.data(), long(entry.size()));
    if (err != noErr)
        return err;
    SetCount(list, count + 1);
    return noErr;
}

void StringListDelete(StringList list, UInt32 n) {
    const UInt32 count = StringListCount(list);
    if (n == 0 || n > count)
        return;
    // Uses EntrySpanAt and not EntrySizeAt, so an entry whose length field is bad can still be
    // deleted.
    const Size offset = StringListLocate(list, n);
    const Size size = EntrySpanAt(list, offset);
    if (size == 0)
        return;
    HandleDeleteBytes(list, long(offset), long(size));
    SetCount(list, count - 1);
}

void LineReaderInit(LineReader& reader) {
    reader.text = nullptr;
    reader.position = 0;
    reader.length = 0;
    reader.crLFOnly = false;
}

// Replaces the fields without disposing a text already held, so an open reader has to be closed
// first. crLFOnly is reset too and must be set after this call. When the text cannot be converted
// the reader stays empty, and the first read returns eofErr.
void LineReaderOpen(LineReader& reader, CFStringRef text) {
    reader.text = nullptr;
    reader.position = 0;
    reader.length = 0;
    reader.crLFOnly = false;
    Handle h = nullptr;
    if (text == nullptr || CFStringToHandle(text, kCFStringEncodingUTF8, 0, h) != noErr)
        return;
    const Size size = MyGetHandleSize(h);
    if (size > Size(INT32_MAX)) {
        // Positions are 32-bit: a text beyond them cannot be walked.
        MyDisposeHandle(h);
        return;
    }
    reader.text = h;
    reader.length = SInt32(size);
}

void LineReaderClose(LineReader& reader) {
    MyDisposeHandle(reader.text);
    reader.position = 0;
    reader.length = 0;
}

void LineReaderGetPosition(const LineReader& reader, SInt32& position) {
    position = reader.position;
}

// Takes any value; LineReaderReadLine answers eofErr for one outside the text.
void LineReaderSetPosition(LineReader& reader, SInt32 position) {
    reader.position = position;
}

// True only when there is at least one LF and each LF follows a CR. "a\r\nb" gives true;
// "a\r\nb\nc" and a text without LF give false. A CR on its own does not count against it.
Boolean LineReaderTextEndsLinesWithCRLF(const LineReader& reader) {
    if (reader.text == nullptr)
        return false;
    const SInt64 length = std::min(SInt64(reader.length), SInt64(MyGetHandleSize(reader.text)));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*reader.text);
    Boolean any = false;
    for (SInt64 from = 0; from < length;) {
        const void* lf = std::memchr(bytes + from, '\n', size_t(length - from));
        if (lf == nullptr)
            break;
        const SInt64 at = static_cast<const unsigned char*>(lf) - bytes;
        if (at == 0 || bytes[at - 1] != '\r')
            return false;
        any = true;
        from = at + 1;
    }
    return any;
}

OSStatus LineReaderReadLine(LineReader& reader, SafeString& s) {
    // The length field and the position may have been set to anything: read
    // only bytes that the handle really holds.
    SInt64 length = reader.length;
    const SInt64 held = SInt64(MyGetHandleSize(reader.text));
    if (length > held)
        length = held;
    const SInt64 start = reader.position;
    // A text that ends with a line end gives no extra empty line: the position then equals the
    // length. s is left as it was.
    if (start < 0 || start >= length)
        return eofErr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*reader.text);
    // A line longer than the capacity of s comes in pieces, each read going on where the last one
    // stopped.
    const SInt64 limit = std::min(length, start + SInt64(s.capacity));
    if (reader.crLFOnly) {
        // The first CR LF whose CR lies within the capacity; a line end just
        // past a full piece comes as the empty piece after it.
        SInt64 i = limit;
        SInt64 from = start;
        // One byte more than fits, so that the LF of a CR in the last place is seen. With a
        // capacity of 4, "abc\r\n" gives "abc" and position 5, while "abcd\r\n" gives "abcd" and
        // then an empty piece.
        const SInt64 searchEnd = std::min(length, limit + 1);
        while (from < searchEnd) {
            const void* lf = std::memchr(bytes + from, '\n', size_t(searchEnd - from));
            if (lf == nullptr)
                break;
            const SInt64 at = static_cast<const unsigned char*>(lf) - bytes;
            // A CR before start belongs to an earlier piece, so it does not count. An LF without a
            // CR is passed over and stays in the line.
            if (at > start && bytes[at - 1] == '\r') {
                i = at - 1;
                break;
            }
            from = at + 1;
        }
        s.Assign(bytes + start, size_t(i - start));
        // i is below limit only when a CR LF was found, and then both bytes are skipped; otherwise
        // the next read starts right after this piece.
        reader.position = SInt32(i < limit ? i + 2 : i);
        return noErr;
    }
    // The first LF, then the first CR before it: a block search each rather
    // than a test per byte (a long listing is split into many lines).
    const void* lf = std::memchr(bytes + start, '\n', size_t(limit - start));
    SInt64 i = lf != nullptr ? static_cast<const unsigned char*>(lf) - bytes : limit;
    SInt64 terminator = lf != nullptr ? 1 : 0;
    if (const void* cr = std::memchr(bytes + start, '\r', size_t(i - start))) {
        i = static_cast<const unsigned char*>(cr) - bytes;
        // Compares with length and not limit, so that an LF just past the capacity is consumed
        // with its CR instead of showing up as an empty line. In "ab\r\ncd" the CR is at 2 and the
        // next line starts at 4.
        terminator = (i + 1 < length && bytes[i + 1] == '\n') ? 2 : 1;
    }
    s.Assign(bytes + start, size_t(i - start));
    reader.position = SInt32(i + terminator);
    return noErr;
}
