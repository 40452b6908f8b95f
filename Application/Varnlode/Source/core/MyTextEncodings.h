// Conversions between the program's UTF-8 text and the encodings text arrives
// or leaves in: a server connection's net encoding, the application and
// system encodings, UTF-16 clipboard text, whole files, and files read line by
// line in a given encoding.
//
// The fallbacks are the point: text from a server that does not decode in the
// net encoding is read as ISO Latin 1 from then on (the caller's encoding
// variable changes and the switched flag says so); text for a server that the
// net encoding cannot express goes out in UTF-8 unchanged; a file that does
// not decode is read as ISO Latin 1. The encoding 4294967295 (none chosen)
// means UTF-8 everywhere.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/TextEncodingConverter.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

struct FileSpec;

inline constexpr CFStringEncoding kNoTextEncoding = 0xFFFFFFFFu;

// Files larger than this are not read whole into a string (memFullErr).
inline constexpr SInt64 kMaxTextFileSize = 256 * 1024 * 1024;

// --- Handles and CFStrings ---------------------------------------------------

// A CFString of the handle's bytes in the encoding, as external
// representation (a byte-order mark is honoured); nil when they do not
// decode. The handle's lock state is kept; it must not be nil.
CFStringRef CreateCFStringFromTextHandle(Handle h, CFStringEncoding encoding);
CFStringRef CreateCFStringFromApplicationTextHandle(Handle h);
CFStringRef CreateCFStringFromSystemTextHandle(Handle h);
// UTF-16 in the machine's byte order; an odd last byte is ignored.
CFStringRef CreateCFStringFromUnicodeHandle(Handle h);
void UnicodeHandleToString(Handle h, SafeString& s);
// New UTF-8 handles of the matching CFStrings above; nil when the text cannot
// be made.
Handle UnicodeHandleToUTF8Handle(Handle h);
Handle ApplicationTextHandleToUTF8Handle(Handle h);
Handle SystemTextHandleToUTF8Handle(Handle h);
// The bytes read as UTF-8, else ISO Latin 1, else Mac Roman, as a new handle
// of UTF-16 in the machine's byte order without a byte-order mark; nil when
// it cannot be made.
Handle UTF8HandleToUnicodeHandle(Handle h);
// More than two bytes, and the first 16-bit word (big-endian) is 0xFEFF or
// 0xFFFE.
Boolean HasUTF16ByteOrderMark(Handle h);

// --- Server text ----------------------------------------------------------------

// Text from a server to a new UTF-8 handle. Bytes that do not decode in the
// net encoding are read as ISO Latin 1, and the variable becomes 513 so that
// the connection's later text is read that way too.
OSStatus ConvertNetTextToUTF8(Handle text, CFStringEncoding& netEncoding, Boolean& switched, Handle& result);
// The same for text whose encoding nobody declared: UTF-8, else ISO Latin 1.
OSStatus ConvertUndeclaredTextToUTF8(Handle text, Boolean& switched, Handle& result);
// UTF-8 text to a new handle in the net encoding; text the encoding cannot
// express goes out as its UTF-8 bytes, with one debug-log line.
OSStatus ConvertUTF8ToNetText(Handle text, CFStringEncoding netEncoding, Handle& result);

// --- Files -------------------------------------------------------------------

// The whole data fork as text in the encoding (none: UTF-8), else in ISO
// Latin 1 (the variable becomes 513, `switched` is set), normalized to
// composed form. An empty file gives an empty text; a file above
// kMaxTextFileSize gives memFullErr. The result is nil whenever the status is
// not 0.
OSStatus CreateCFStringFromFile(const FileSpec& spec, CFStringEncoding& encoding, Boolean& switched,
                                CFStringRef& result);
// The same for an open descriptor, read from its current position to its end.
OSStatus CreateCFStringFromDescriptor(int descriptor, CFStringEncoding& encoding, Boolean& switched,
                                      CFStringRef& result);

enum : UInt32 { kEncodedTextBufferSize = 8192 };

// A line reader over an open fork in a given encoding. Undecodable bytes are
// skipped one at a time, each with one "Encoding Error" debug-log line.
struct EncodedTextReader {
    FSIORefNum fork;
    TECObjectRef converter; // source encoding to UTF-8
    SInt64 forkSize;
    SInt64 position;
    UInt32 inputFill;
    UInt32 inputUsed;
    UInt8 input[kEncodedTextBufferSize];
    Boolean endOfFile;  // all of the fork is in the input buffer
    UInt32 outputStart; // the output not yet handed out is [start, fill)
    UInt32 outputFill;
    UInt8 output[kEncodedTextBufferSize];
    Boolean flushed;
    Boolean done;
    Boolean dropLineFeed; // the last line ended with a CR at the end of the output
};

// The variable is nil on failure.
OSStatus OpenEncodedTextReader(FSIORefNum fork, CFStringEncoding encoding, EncodedTextReader*& reader);
void CloseEncodedTextReader(EncodedTextReader*& reader);
// The next line, at most the string's capacity (a longer line is cut at a
// blank or control byte among its last 99 bytes that fit, else between
// characters at the capacity); eofErr at the end.
OSStatus ReadEncodedTextLine(EncodedTextReader& reader, SafeString& line);
// The reader's two steps: refill the input from the fork, and convert input
// into the output until it holds more than 4095 bytes or the input ends.
OSStatus FillEncodedTextInput(EncodedTextReader& reader);
OSStatus ConvertTextEncoding(EncodedTextReader& reader);

// --- Characters ----------------------------------------------------------------

// One byte below 0x80, two below 0x800, three below 0x10000, four up to
// 0x1FFFFF; empty above.
String31 UTF8FromCodePoint(UInt32 codePoint);
// Below 32, 127, and 128 to 159.
Boolean IsControlCharacter(UInt32 c);
