// Two in-memory containers for text.
//
// StringList: an ordered list of strings packed into one handle, reached by a
// 1-based index or walked by byte offset. The handle holds a 32-bit count,
// then the entries back to back, in the machine's byte order; each entry is a
// 16-bit entry size (the field included), then a fixed-capacity string record
// whose capacity is its length (1 when empty), padded so that the record takes
// 4 × ceil((capacity + 9) / 4) bytes. An empty list is the 4-byte handle
// holding 0. The count and the indexes are 32 bits, so work lists of any
// length stay whole; an entry stays below 65536 bytes. The list is never
// written to a file.
//
// LineReader: reads a UTF-8 text line by line, taking CR, LF and CR LF as line
// ends (or only CR LF, for a text whose lines all end so: a lone CR or LF is
// then part of its line); a line longer than the string it is read into comes in pieces of the
// string's capacity, and a piece that fills the capacity exactly is followed
// by an empty piece when its line ends right there (callers rely on it to tell
// that the piece ended its line).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

using StringList = Handle;

inline constexpr Size kStringListHeaderSize = 4;

// A new empty list; nil when memory runs out.
StringList NewStringList();
// The variable becomes a new empty list; the Memory Manager's status.
OSStatus InitStringList(StringList& list);
// Disposes a non-nil list; the variable is nil afterwards.
void DisposeStringList(StringList& list);
void StringListClear(StringList list);
UInt32 StringListCount(StringList list);
// Entry n cut at the string's capacity; empty for n = 0, n > count, or an
// entry that would run past the end of the handle.
void StringListGet(StringList list, UInt32 n, SafeString& s);
// The entry at the byte offset (0: the first entry), and the offset moves
// past it. At or past the end, or at an entry that would run past the end of
// the handle, the string is empty and the offset stays.
void StringListNext(StringList list, Size& offset, SafeString& s);
// Adds an entry at the end; on failure the list is unchanged.
OSStatus StringListAppend(StringList list, const SafeString& s);
// Replaces entry n (n ≥ 1; paramErr for 0), first appending empty entries
// while the list holds fewer than n.
OSStatus StringListSet(StringList list, UInt32 n, const SafeString& s);
// Inserts before entry n; n = 0 adds at the end, n > count acts as
// StringListSet.
OSStatus StringListInsert(StringList list, UInt32 n, const SafeString& s);
// Removes entry n; nothing for n = 0 or n > count.
void StringListDelete(StringList list, UInt32 n);

// The byte offset of entry n; the end of the handle for n = 0, n > count, or
// when the walk would leave the handle.
Size StringListLocate(StringList list, UInt32 n);

struct LineReader {
    Handle text;      // the text's UTF-8 bytes, owned by the reader; nil when nothing is open
    SInt32 position;  // byte offset of the next line
    SInt32 length;    // number of bytes of the text
    Boolean crLFOnly; // only CR LF ends a line
};

void LineReaderInit(LineReader& reader);
// Takes the CFString as UTF-8 from position 0; a text that cannot be made
// leaves the reader empty. A text still open is not disposed here.
void LineReaderOpen(LineReader& reader, CFStringRef text);
void LineReaderClose(LineReader& reader);
void LineReaderGetPosition(const LineReader& reader, SInt32& position);
void LineReaderSetPosition(LineReader& reader, SInt32 position);
// The next line into s: 0, or eofErr (-39) at the end of the text, or when the
// position lies outside the text; s is unchanged then.
OSStatus LineReaderReadLine(LineReader& reader, SafeString& s);
// Whether the open text has a line feed and every line feed follows a
// carriage return: its lines end with CR LF, and a CR standing alone is a
// character of a line (a file name may hold one).
Boolean LineReaderTextEndsLinesWithCRLF(const LineReader& reader);
