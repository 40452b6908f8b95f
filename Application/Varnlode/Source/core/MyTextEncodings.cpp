/*
 * Converts text between encodings, with a CFString as the middle step for whole handles and files
 * and a Text Encoding Converter for files read line by line. Where bytes do not fit the expected
 * encoding, the network and file readers fall back to ISO Latin 1 and report the switch to the
 * caller. The line reader is opened, asked for lines until eofErr and then closed. For each line
 * FillEncodedTextInput tops up the input from the fork, ConvertTextEncoding turns it into UTF-8
 * output, and ReadEncodedTextLine cuts the line from that. In EncodedTextReader, inputUsed to
 * inputFill is still to be converted and outputStart to outputFill still to be handed out.
 */
#include "core/MyTextEncodings.h"

#include "CarbonCore/UTF8Append.h"
#include "core/MyCFBasics.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyMPServices.h"
#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "core/MyStrings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Text without a declared encoding is tried as UTF-8.
CFStringEncoding Effective(CFStringEncoding encoding) {
    return encoding == kNoTextEncoding ? kCFStringEncodingUTF8 : encoding;
}

// The caller owns the result, which is null when the bytes are not valid in the encoding. With
// `external` set, a byte order mark at the start is interpreted instead of being kept as text.
CFStringRef CreateFromBytes(const void* bytes, size_t count, CFStringEncoding encoding, Boolean external) {
    return CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(bytes), CFIndex(count),
                                   Effective(encoding), external);
}

// A new UTF-8 handle of the CFString (released here); nil when none.
Handle UTF8HandleOf(CFStringRef cf) {
    Handle h = nullptr;
    if (cf != nullptr)
        CFStringToHandle(cf, kCFStringEncodingUTF8, 0, h);
    SafeCFRelease(cf);
    return h;
}

// Runs `body` on the handle's bytes with the handle locked, restoring its
// lock state afterwards.
template <class F> auto WithLockedBytes(Handle h, F body) {
    Boolean wasLocked = false;
    MyHLockSaveState(h, wasLocked);
    auto result = body(reinterpret_cast<const UInt8*>(*h), size_t(MyGetHandleSize(h)));
    MyHUnlockRestoreState(h, wasLocked);
    return result;
}

} // namespace

CFStringRef CreateCFStringFromTextHandle(Handle h, CFStringEncoding encoding) {
    return WithLockedBytes(
        h, [&](const UInt8* bytes, size_t count) { return CreateFromBytes(bytes, count, encoding, true); });
}

CFStringRef CreateCFStringFromApplicationTextHandle(Handle h) {
    return CreateCFStringFromTextHandle(h, GetApplicationTextEncoding());
}

CFStringRef CreateCFStringFromSystemTextHandle(Handle h) {
    return CreateCFStringFromTextHandle(h, CFStringGetSystemEncoding());
}

CFStringRef CreateCFStringFromUnicodeHandle(Handle h) {
    return WithLockedBytes(h, [](const UInt8* bytes, size_t count) {
        // An odd last byte is dropped: 5 bytes give 2 units. The units are read in the machine's
        // own byte order, and a byte order mark is not interpreted here.
        std::vector<UniChar> chars(count / 2);
        if (!chars.empty())
            std::memcpy(chars.data(), bytes, chars.size() * 2);
        return CFStringCreateWithCharacters(nullptr, chars.data(), CFIndex(chars.size()));
    });
}

void UnicodeHandleToString(Handle h, SafeString& s) {
    CFStringRef cf = CreateCFStringFromUnicodeHandle(h);
    // When no CFString could be made, the null source leaves `s` empty.
    CFStringToPascalString(cf, s);
    SafeCFRelease(cf);
}

Handle UnicodeHandleToUTF8Handle(Handle h) {
    return UTF8HandleOf(CreateCFStringFromUnicodeHandle(h));
}

Handle ApplicationTextHandleToUTF8Handle(Handle h) {
    return UTF8HandleOf(CreateCFStringFromApplicationTextHandle(h));
}

Handle SystemTextHandleToUTF8Handle(Handle h) {
    return UTF8HandleOf(CreateCFStringFromSystemTextHandle(h));
}

Handle UTF8HandleToUnicodeHandle(Handle h) {
    CFStringRef cf = nullptr;
    CFStringCreateFromHandle(h, cf);
    if (cf == nullptr)
        return nullptr;
    // Counts UTF-16 units: é takes 2 bytes in the result, a character outside the basic plane 4.
    // No byte order mark is added.
    const CFIndex length = CFStringGetLength(cf);
    Handle result = nullptr;
    if (MyNewHandle(Size(length) * 2, result) == noErr && length > 0)
        CFStringGetCharacters(cf, CFRangeMake(0, length), reinterpret_cast<UniChar*>(*result));
    SafeCFRelease(cf);
    return result;
}

Boolean HasUTF16ByteOrderMark(Handle h) {
    // A handle holding the mark and nothing else also answers false, as there is no text behind
    // it.
    if (MyGetHandleSize(h) <= 2)
        return false;
    const UInt8* b = reinterpret_cast<const UInt8*>(*h);
    // Put together high byte first on any processor, so FE FF gives 0xFEFF (big-endian text) and
    // FF FE gives 0xFFFE (little-endian).
    const UInt16 word = UInt16((b[0] << 8) | b[1]);
    return word == 0xFEFF || word == 0xFFFE;
}

// `netEncoding` is both input and output, so the caller should pass the same variable for every
// text of a connection. Under UTF-8 the bytes "caf\xE9" fail; they are then read as Latin 1 and
// come out as the five bytes "caf\xC3\xA9", with `switched` set.
OSStatus ConvertNetTextToUTF8(Handle text, CFStringEncoding& netEncoding, Boolean& switched, Handle& result) {
    result = nullptr;
    switched = false;
    CFStringRef cf = WithLockedBytes(text, [&](const UInt8* bytes, size_t count) {
        CFStringRef s = CreateFromBytes(bytes, count, netEncoding, true);
        if (s == nullptr) {
            // Every later text of the connection is read this way too.
            netEncoding = kCFStringEncodingISOLatin1;
            switched = true;
            // Latin 1 has a character for every byte value, so this attempt does not depend on
            // what the bytes are.
            s = CreateFromBytes(bytes, count, kCFStringEncodingISOLatin1, false);
        }
        return s;
    });
    if (cf == nullptr)
        return coreFoundationUnknownErr;
    OSStatus err = CFStringToHandle(cf, kCFStringEncodingUTF8, 0, result);
    SafeCFRelease(cf);
    return err;
}

// The encoding is a local variable, so a switch made for one text does not carry over: the next
// call starts with UTF-8 again.
OSStatus ConvertUndeclaredTextToUTF8(Handle text, Boolean& switched, Handle& result) {
    CFStringEncoding encoding = kNoTextEncoding;
    return ConvertNetTextToUTF8(text, encoding, switched, result);
}

// Falls back to a copy of the UTF-8 bytes when the text cannot be expressed in `netEncoding`, so a
// conversion failure alone is logged but not returned. The result is a new handle, and `text` is
// left as it was.
OSStatus ConvertUTF8ToNetText(Handle text, CFStringEncoding netEncoding, Handle& result) {
    result = nullptr;
    Boolean wasLocked = false;
    // Held locked because copying from *text allocates a new block, which could otherwise move the
    // source.
    MyHLockSaveState(text, wasLocked);
    const Size size = MyGetHandleSize(text);
    OSStatus err = noErr;
    // Empty text is copied directly, because the branch below treats an empty conversion result as
    // a failure.
    if (netEncoding == kNoTextEncoding || netEncoding == kCFStringEncodingUTF8 || size == 0) {
        err = MyPtrToHand(*text, size, result);
    } else {
        CFStringRef cf = nullptr;
        CFStringCreateFromHandle(text, cf);
        Handle converted = nullptr;
        if (cf != nullptr && CFStringToHandle(cf, netEncoding, 0, converted) == noErr &&
            MyGetHandleSize(converted) == 0)
            MyDisposeHandle(converted);
        SafeCFRelease(cf);
        if (converted != nullptr) {
            result = converted;
        } else {
            DebugLogLine("Encoding error creating net encoding");
            err = MyPtrToHand(*text, size, result);
        }
    }
    MyHUnlockRestoreState(text, wasLocked);
    return err;
}

OSStatus CreateCFStringFromFile(const FileSpec& spec, CFStringEncoding& encoding, Boolean& switched,
                                CFStringRef& result) {
    result = nullptr;
    switched = false;
    int fd = -1;
    OSStatus err = OpenFileSpecFork(spec, true, O_RDONLY, fd);
    if (err != noErr)
        return err;
    err = CreateCFStringFromDescriptor(fd, encoding, switched, result);
    // Closed whether or not the text could be read.
    CloseDescriptor(fd);
    return err;
}

// Reads from the descriptor's current position to the end and leaves it open for the caller. The
// result is in composed form and belongs to the caller.
OSStatus CreateCFStringFromDescriptor(int descriptor, CFStringEncoding& encoding, Boolean& switched,
                                      CFStringRef& result) {
    result = nullptr;
    switched = false;
    struct stat st;
    if (fstat(descriptor, &st) != 0) {
        OSStatus err = noErr;
        KeepFirstError(err, ErrnoAsOSStatus());
        KeepFirstError(err, -1234);
        return err;
    }
    // Refuses an oversized file before reading it. The same limit is tested again below, as the
    // file may grow in the meantime.
    if (st.st_size > kMaxTextFileSize)
        return memFullErr;
    // Read, not mapped: a file cut short meanwhile must not fault, and the
    // amount kept is what was read, never what the file once claimed.
    std::string bytes;
    // Just a first allocation; the number of bytes read decides the length. A negative size would
    // turn into a huge one in the cast.
    bytes.reserve(size_t(st.st_size > 0 ? st.st_size : 0));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(descriptor, buffer, sizeof buffer);
        // A signal arrived before any data, so the read is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            OSStatus err = noErr;
            KeepFirstError(err, ErrnoAsOSStatus());
            KeepFirstError(err, -1235);
            return err;
        }
        if (n == 0)
            break;
        // Tested before appending, so the text does not exceed the limit even by one block.
        if (SInt64(bytes.size()) + n > kMaxTextFileSize)
            return memFullErr;
        bytes.append(buffer, size_t(n));
    }
    CFStringRef cf = CreateFromBytes(bytes.data(), bytes.size(), encoding, true);
    if (cf == nullptr) {
        encoding = kCFStringEncodingISOLatin1;
        cf = CreateFromBytes(bytes.data(), bytes.size(), kCFStringEncodingISOLatin1, true);
        // `encoding` already names Latin 1 by now, but the switch is reported only if that reading
        // worked.
        switched = cf != nullptr;
    }
    if (cf == nullptr)
        return coreFoundationUnknownErr;
    // Composes e plus a combining accent into one é, so the same text compares equal whichever
    // form the file used.
    result = CFStringCreateNormalizedC(cf);
    SafeCFRelease(cf);
    return result != nullptr ? noErr : coreFoundationUnknownErr;
}

// The fork stays the caller's: closing the reader does not close it, and it has to stay open as
// long as lines are read. On failure `reader` is nil and there is nothing to close.
OSStatus OpenEncodedTextReader(FSIORefNum fork, CFStringEncoding encoding, EncodedTextReader*& reader) {
    reader = nullptr;
    EncodedTextReader* r = nullptr;
    // Cleared memory is the starting state: all offsets 0, all flags false, no converter.
    OSStatus err = MyNewPtrClear(sizeof(EncodedTextReader), r);
    if (err != noErr)
        return err;
    r->fork = fork;
    err = MyFSGetForkSize(fork, r->forkSize);
    if (err == noErr)
        err = TECCreateConverter(&r->converter, Effective(encoding), kCFStringEncodingUTF8);
    if (err != noErr) {
        MyDisposePtr(r);
        return err;
    }
    reader = r;
    return noErr;
}

// Accepts nil. Text not yet handed out is discarded.
void CloseEncodedTextReader(EncodedTextReader*& reader) {
    if (reader == nullptr)
        return;
    if (reader->converter)
        TECDisposeConverter(reader->converter);
    MyDisposePtr(reader);
}

// Makes room in the input buffer and reads as much as fits. Bytes not yet converted are kept, so a
// character cut by the end of one read is completed by the next.
OSStatus FillEncodedTextInput(EncodedTextReader& r) {
    // Moves the rest down only after 4096 bytes are used up, which saves a move on every call.
    // With 5000 used of 8192 filled, 904 used and 4096 filled remain.
    if (r.inputUsed > 4095) {
        if (r.inputUsed >= kEncodedTextBufferSize) {
            r.inputFill = 0;
            r.inputUsed = 0;
        } else {
            std::memmove(r.input, r.input + 4096, r.inputFill - 4096);
            r.inputFill -= 4096;
            r.inputUsed -= 4096;
        }
    }
    // The free space, reduced to what is left of the fork, so the exact read below does not ask
    // for bytes beyond the size found at opening.
    SInt64 count = SInt64(kEncodedTextBufferSize - r.inputFill);
    if (count > r.forkSize - r.position)
        count = r.forkSize - r.position;
    OSStatus err = noErr;
    if (count > 0) {
        err = ReadForkExactly(r.fork, fsFromStart, r.position, ByteCount(count), r.input + r.inputFill);
        if (err == noErr) {
            // The counters advance only after a successful read, so a failed one leaves the reader
            // where it was.
            r.inputFill += UInt32(count);
            r.position += count;
        }
    }
    // Also true on the first call for an empty fork.
    if (r.position >= r.forkSize)
        r.endOfFile = true;
    return err;
}

// Converts until at least 4096 bytes of output wait or the input is used up. The move at the start
// makes pointers into `output` from before the call invalid.
OSStatus ConvertTextEncoding(EncodedTextReader& r) {
    // What was handed out makes room at the front.
    if (r.outputStart > 0) {
        std::memmove(r.output, r.output + r.outputStart, r.outputFill - r.outputStart);
        r.outputFill -= r.outputStart;
        r.outputStart = 0;
    }
    OSStatus err = FillEncodedTextInput(r);
    while (err == noErr && r.outputFill <= 4095 && r.inputUsed < r.inputFill) {
        ByteCount read = 0, written = 0;
        OSStatus status =
            TECConvertText(r.converter, r.input + r.inputUsed, r.inputFill - r.inputUsed, &read,
                           r.output + r.outputFill, kEncodedTextBufferSize - r.outputFill, &written);
        // The statuses listed here may come with partial progress, which is counted before going
        // on. Other statuses end the reading and go back to the caller.
        switch (status) {
        case noErr:
        case kTextMalformedInputErr:
        case kTextUndefinedElementErr:
        case kTECBufferBelowMinimumSizeErr:
        case kTECPartialCharErr:
        case kTECUnmappableElementErr:
        case kTECIncompleteElementErr:
        case kTECUsedFallbacksStatus:
        case kTECOutputBufferFullStatus:
            r.inputUsed += UInt32(read);
            r.outputFill += UInt32(written);
            // No progress at all. With a full output buffer the caller must first take lines out;
            // in the other cases the same call would repeat forever unless a byte is skipped.
            if (read == 0 && written == 0) {
                if (status == kTECOutputBufferFullStatus)
                    return noErr;
                // Step over the byte the converter cannot take.
                DebugLogLine("Encoding Error " + std::to_string(status));
                r.inputUsed += 1;
            }
            // May shift the input buffer and its offsets, so it has to follow the updates above.
            err = FillEncodedTextInput(r);
            break;
        default:
            return status;
        }
    }
    // The converter can hold back output until it is told that the input has ended. The flag keeps
    // this to one flush, and it waits until the output has room.
    if (err == noErr && r.outputFill <= 4095 && r.endOfFile && r.inputUsed >= r.inputFill && !r.flushed) {
        ByteCount written = 0;
        OSStatus flush = TECFlushText(r.converter, r.output + r.outputFill,
                                      kEncodedTextBufferSize - r.outputFill, &written);
        r.outputFill += UInt32(written);
        r.flushed = true;
        if (flush != noErr) {
            DebugLogLine("TECFlushText Error " + std::to_string(flush));
        }
    }
    // Concerns the input alone: lines may still be waiting in the output.
    r.done = r.endOfFile && r.inputUsed >= r.inputFill;
    return err;
}

// Accepts CR, LF and CRLF as line ends and leaves them out of the line. An empty line returns
// noErr with an empty string; eofErr comes only when the input is finished and no output is left.
OSStatus ReadEncodedTextLine(EncodedTextReader& r, SafeString& line) {
    line = "";
    OSStatus err = ConvertTextEncoding(r);
    if (err != noErr)
        return err;
    // The line before ended with a CR at the very end of the output. An LF that arrives first now
    // belongs to that CR and would otherwise look like an empty line.
    if (r.dropLineFeed && r.outputStart < r.outputFill) {
        if (r.output[r.outputStart] == '\n')
            r.outputStart += 1;
        r.dropLineFeed = false;
    }
    const UInt8* out = r.output + r.outputStart;
    const UInt32 available = r.outputFill - r.outputStart;
    if (r.done && available == 0)
        return eofErr;
    const UInt32 capacity = line.capacity;
    // One byte more than fits, so that a line of exactly `capacity` bytes still has its end found:
    // with capacity 10, index 10 is examined too.
    const UInt32 look = available < capacity + 1 ? available : capacity + 1;
    UInt32 end = 0;
    while (end < look && out[end] != '\r' && out[end] != '\n')
        ++end;
    if (end < look) {
        line.Assign(out, end);
        UInt32 terminator = 1;
        if (out[end] == '\r') {
            if (end + 1 < available && out[end + 1] == '\n')
                terminator = 2;
            else if (end + 1 == available && !r.done)
                r.dropLineFeed = true; // its LF may come with the next output
        }
        r.outputStart += end + terminator;
        return noErr;
    }
    if (available <= capacity) {
        // The last line, without a line end.
        line.Assign(out, available);
        r.outputStart += available;
        return noErr;
    }
    // Longer than the string: break at a blank or control byte among the last
    // 99 bytes that fit; that byte begins the next line.
    UInt32 cut = capacity;
    // With a capacity of 255 this looks at indexes 254 down to 156. Bytes of multi-byte UTF-8
    // characters are 128 or more and do not match, and `cut` stays at least 1, so the reader moves
    // on.
    for (UInt32 i = capacity; i > 1 && capacity - i < 99; --i) {
        if (out[i - 1] <= 32) {
            cut = i - 1;
            break;
        }
    }
    // No blank was found. Bytes of the form 10xxxxxx continue a character, so the cut moves back
    // to its first byte: with é at indexes 254 and 255 and a capacity of 255, the line ends at 254
    // and é begins the next one.
    if (cut == capacity) {
        // Never split a character.
        while (cut > 0 && (out[cut] & 0xC0) == 0x80)
            --cut;
        // Nothing but continuation bytes: the full capacity is taken, as an empty cut would return
        // the same place again and again.
        if (cut == 0)
            cut = capacity;
    }
    line.Assign(out, cut);
    // No line end was met, so nothing is skipped and the pieces joined together give the original
    // line.
    r.outputStart += cut;
    return noErr;
}

String31 UTF8FromCodePoint(UInt32 codePoint) {
    String31 s;
    // 21 bits are the most that a four-byte UTF-8 sequence holds; larger values give an empty
    // string.
    if (codePoint > 0x1FFFFF)
        return s;
    std::string bytes;
    AppendUTF8(bytes, codePoint);
    s.Assign(bytes);
    return s;
}

// Expects a code point, not a UTF-8 byte, since continuation bytes would fall into the range 128
// to 159. 133 is a control character, 160 (the no-break space) is not.
Boolean IsControlCharacter(UInt32 c) {
    return c < 32 || c == 127 || (c >= 128 && c <= 159);
}
