/*
 * Reads values out of single FTP reply lines and builds the commands and paths sent back. The
 * numeric parsers share TakeDigits, which moves an index through the text, and DigitsValue, which
 * relies on its callers to limit the number of digits. Paths travel in two directions:
 * ParsePwdReply unquotes the server's path, passes it to ConvertVMSPath and escapes it for a URL,
 * while ServerPathFromURLPath decodes it and hands it to MakeVMSPath. No state is kept between
 * calls.
 */
#include "protocols/ftp/FTPReplyParsers.h"

#include "CoreFoundation/CFDate.h"
#include "core/MyNumberTexts.h"
#include "core/MyRegex.h"
#include "core/MyStrings.h"
#include "core/MyStringUtils.h"
#include "protocols/ftp/IPv4Text.h"

#include <string>

namespace {

// The run of digits at 0-based index i of the text; i moves past it.
std::string_view TakeDigits(std::string_view text, size_t& i) {
    // Callers start at index 4 even when the reply is shorter, as with "227"; substr throws for a
    // start past the end, so the index is pulled back first.
    if (i > text.size())
        i = text.size();
    size_t start = i;
    while (i < text.size() && IsDigitChar(text[i]))
        ++i;
    return text.substr(start, i - start);
}

// Has no overflow check: callers pass at most five digits, so the value stays at or below 99999.
SInt32 DigitsValue(std::string_view digits) {
    SInt32 value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// One number of a PASV reply into the accumulated value, and the comma after
// it when one is expected; the character there is passed whatever it is, so
// one stray separator does not derail the numbers after it. A failure
// replaces the status, so the last one counts.
void ReadPasvNumber(std::string_view text, size_t& i, UInt32& accumulated, bool commaFollows,
                    SInt16& status) {
    std::string_view digits = TakeDigits(text, i);
    // The whole run has been consumed even when it is too long, so the next number still starts in
    // the right place. The limit of five keeps DigitsValue within range.
    if (digits.empty() || digits.size() > 5) {
        status = kPasvFieldNoDigits;
    } else {
        SInt32 value = DigitsValue(digits);
        if (value > 255)
            status = kPasvFieldTooLarge;
        else
            accumulated = accumulated * 256 + UInt32(value);
    }
    if (commaFollows) {
        if (i >= text.size() || text[i] != ',')
            status = kPasvMissingComma;
        if (i < text.size())
            ++i;
    }
}

// Leaves out the blank, control characters and bytes from 128 up; the cast keeps those high bytes
// from comparing as negative where char is signed.
bool IsDelimiterChar(char c) {
    return UInt8(c) >= 33 && UInt8(c) <= 126;
}

// Replaces the first occurrence of `from` by `to`, within the capacity.
void ReplaceFirst(SafeString& s, std::string_view from, std::string_view to) {
    std::string text = s.Str();
    size_t at = text.find(from);
    if (at == std::string::npos)
        return;
    text.replace(at, from.size(), to);
    s.Assign(text);
}

void ReplaceAllChars(SafeString& s, char from, char to) {
    for (SInt32 i = 0; i < s.length; ++i)
        if (s.Chars()[i] == UInt8(from))
            s.Chars()[i] = UInt8(to);
}

} // namespace

void ParseReplyByteCount(const SafeString& reply, SInt64& size) {
    SInt32 ovector[6];
    // The result counts the whole match and its one group, hence 2. Eighteen digits always fit an
    // SInt64, whose largest value has nineteen.
    SInt32 result = MatchPatternCString("\\((\\d{1,18}) bytes\\)", kRegexCaseless | kRegexUTF8, reply.Chars(),
                                        reply.length, ovector, 6);
    if (result != 2)
        return;
    String31 digits;
    CopyMatchGroup(reply.Chars(), ovector, result, 1, digits);
    SInt64 value = 0;
    if (TryStringToInt64(digits, value))
        size = value;
}

SInt16 ParsePasvReply(const SafeString& reply, UInt32& address, UInt16& port) {
    std::string_view text = reply.View();
    // Starts behind the code and its separator, so the digits of "227" are not taken for the first
    // address number.
    size_t i = 4;
    while (i < text.size() && !IsDigitChar(text[i]))
        ++i;
    SInt16 status = 0;
    UInt32 host = 0;
    for (int n = 0; n < 4; ++n)
        ReadPasvNumber(text, i, host, true, status);
    // Both halves gather in 32 bits, high byte first: 19,137 gives 19 * 256 + 137 = 5001. With
    // each at most 255 the sum cannot pass 65535, so the narrowing below loses nothing.
    UInt32 portValue = 0;
    ReadPasvNumber(text, i, portValue, true, status);
    ReadPasvNumber(text, i, portValue, false, status);
    address = host;
    port = UInt16(portValue);
    // Port 0 is no port a server can listen on: connecting there would reach
    // nothing, or whatever the system substitutes for it.
    if (status == 0 && port == 0)
        status = kPasvPortZero;
    return status;
}

// Writes port only after every check has passed. The character after the digits is not examined,
// so "(!#$21)" gives 21 as "(|||21|)" does.
SInt16 ParseEpsvReply(const SafeString& reply, UInt16& port) {
    std::string_view text = reply.View();
    size_t i = text.find('(');
    if (i == std::string_view::npos)
        return -1;
    ++i;
    // A digit cannot delimit: "(1112345|)" would read as port 2345 although
    // nobody can tell where the delimiters end and the port begins.
    for (int n = 0; n < 3; ++n) {
        if (i >= text.size() || !IsDelimiterChar(text[i]) || IsDigitChar(text[i]))
            return -1;
        ++i;
    }
    std::string_view digits = TakeDigits(text, i);
    if (digits.empty() || digits.size() > 5)
        return -1;
    // A port the server cannot mean is refused: cutting 65537 to 16 bits
    // would aim the data connection at a port nobody named.
    SInt32 value = DigitsValue(digits);
    if (value < 1 || value > 65535)
        return -1;
    port = UInt16(value);
    return 0;
}

String255 BuildPortCommand(UInt32 address, UInt16 port) {
    // The address is in host order with its first number in the top byte: 0x0A000002 with port
    // 5001 becomes "PORT 10,0,0,2,19,137". No line ending is added here.
    std::string text = "PORT " + std::to_string(address >> 24) + "," +
                       std::to_string((address >> 16) & 0xFF) + "," + std::to_string((address >> 8) & 0xFF) +
                       "," + std::to_string(address & 0xFF) + "," + std::to_string(port >> 8) + "," +
                       std::to_string(port & 0xFF);
    return String255(text);
}

String255 BuildEprtCommand(UInt32 address, UInt16 port) {
    // The 1 is the protocol number EPRT uses for IPv4, the one address family a UInt32 address can
    // hold.
    String255 command("EPRT |1|");
    command += IPv4ToString(address);
    command += "|";
    command += std::to_string(port);
    command += "|";
    return command;
}

Boolean ParseSizeReply(const SafeString& reply, SInt64& size) {
    std::string_view text = reply.View();
    size_t i = 4;
    if (i > text.size())
        return false;
    std::string_view digits = TakeDigits(text, i);
    // Fifty digits fit a String63 uncut, so a number too large for SInt64 is refused by the
    // conversion below rather than shortened into a plausible size.
    if (digits.empty() || digits.size() > 50)
        return false;
    SInt64 value = 0;
    if (!TryStringToInt64(String63(digits), value))
        return false;
    size = value;
    return true;
}

Boolean ParseMdtmReply(const SafeString& reply, double& time) {
    SInt32 ovector[21];
    SInt32 result = MatchPatternCString(
        "\\A2\\d\\d ([12]\\d\\d\\d)([01]\\d)([0123]\\d)([012]\\d)([012345]\\d)([0123456]\\d)(?:\\.\\d+)?\\Z",
        0, reply.Chars(), reply.length, ovector, 21);
    // Whole match plus six groups. The pattern fixes only the shape: month 13, day 00 or hour 24
    // still match and are stopped by the ranges below.
    if (result != 7)
        return false;
    struct Range {
        SInt32 low, high;
    };
    static constexpr Range ranges[6] = {{1904, 2999}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 60}};
    SInt32 fields[6];
    for (int n = 0; n < 6; ++n) {
        String15 group;
        CopyMatchGroup(reply.Chars(), ovector, result, n + 1, group);
        SInt32 value = DigitsValue(group.View());
        if (value < ranges[n].low || value > ranges[n].high)
            return false;
        fields[n] = value;
    }
    CFGregorianDate date{};
    date.year = fields[0];
    date.month = SInt8(fields[1]);
    date.day = SInt8(fields[2]);
    date.hour = SInt8(fields[3]);
    date.minute = SInt8(fields[4]);
    date.second = fields[5];
    // A null time zone means GMT, so the machine's own zone does not enter the result.
    time = CFGregorianDateGetAbsoluteTime(date, nullptr);
    return true;
}

Boolean ParsePwdReply(const SafeString& reply, Boolean& vms, SafeString& path) {
    path.Assign(std::string_view());
    std::string_view text = reply.View();
    // More than five characters guarantees that index 5, the first one inside the quotes, exists.
    if (text.size() <= 5 || text[4] != '"')
        return false;
    size_t i = 5;
    bool closed = false;
    while (i < text.size()) {
        if (text[i] == '"') {
            // A doubled quote is one quote of the name and must be tested before the closing one,
            // or a folder named a"b would end at its a.
            if (i + 1 < text.size() && text[i + 1] == '"') {
                path.Append('"');
                i += 2;
                continue;
            }
            closed = true;
            break;
        }
        path.Append(text[i]);
        ++i;
    }
    if (!closed)
        return false;
    // Converted before escaping, because the VMS test looks for the punctuation exactly as the
    // server wrote it.
    ConvertVMSPath(vms, path);
    // "%" is escaped with the rest: a home folder named "a%41" must not come
    // back as "aA" when its URL is decoded.
    EncodePercentEscapes(path, CharSet("%"));
    return true;
}

void ConvertVMSPath(Boolean& vms, SafeString& path) {
    vms = StringPos(":[", path) > 0 && EndsWith(path, String15("]"), true);
    if (!vms)
        return;
    String2502 converted("/");
    // Drops the closing bracket. "DISK:[A.B]" goes from "/DISK:[A.B" over "/DISK/A.B" to
    // "/DISK/A/B".
    converted.Append(path.View().substr(0, path.length - 1));
    ReplaceFirst(converted, ":[", "/");
    ReplaceAllChars(converted, '.', '/');
    path.Assign(converted);
}

void MakeVMSPath(Boolean vms, SafeString& path, Boolean namesFile) {
    if (!vms || StringPos("/", path) == 0 || path == "/")
        return;
    String2502 rest;
    if (path.length > 0 && path.Chars()[0] == '/')
        rest.Assign(path.View().substr(1));
    else
        rest.Assign(path);
    String2502 device;
    // For "/DISK/USER/WORK/notes.txt" the device is DISK and rest becomes "USER/WORK/notes.txt";
    // the last slash then parts the directories from the file name.
    SplitAtFirstChar(rest, '/', device, rest);
    String2502 vmsRest("[");
    if (namesFile) {
        String2502 directories;
        String2502 name;
        SplitAtLastChar(rest, '/', directories, name);
        vmsRest += directories;
        vmsRest += "]";
        vmsRest += name;
    } else {
        vmsRest += rest;
        vmsRest += "]";
    }
    String2502 result(device);
    result += ":";
    result += vmsRest;
    // Done last, when the slashes still present are those between directories; the dots of a file
    // name are already in place and stay.
    ReplaceAllChars(result, '/', '.');
    path.Assign(result);
}

OSStatus ServerPathFromURLPath(Boolean vmsServer, SafeString& path, Boolean namesFile) {
    // Works on a copy, so a refused path goes back to the caller still encoded.
    String2502 decoded(path);
    DecodePercentEscapes(decoded, CharSet("/"));
    // Checked after decoding, since before it a line break is still spelled %0D or %0A. The
    // explicit length 3 is needed because the NUL would otherwise end the set.
    if (decoded.View().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return paramErr;
    MakeVMSPath(vmsServer, decoded, namesFile);
    path.Assign(decoded);
    return noErr;
}

Boolean ReplyMentionsDataConnection(const SafeString& message) {
    // Letter case counts, so the common spellings are listed one by one; "connection" is caught by
    // "connect".
    for (const char* word : {"PASV", "PORT", "passive", "Passive", "Connect", "connect", "EPSV", "EPRT"})
        if (message.View().find(word) != std::string_view::npos)
            return true;
    return false;
}

Boolean ReplyLineSaysFolderUnread(const SafeString& line) {
    std::string lowered(line.View());
    // Lowers ASCII letters only, leaving the bytes of UTF-8 names alone and not depending on the
    // locale.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    for (const char* words : {"failed to open", "unable to open", "unable to read", "cannot open",
                              "can't open", "could not open", "couldn't open", "cannot read", "can't read",
                              "could not read", "couldn't read", "permission denied"})
        if (lowered.find(words) != std::string::npos)
            return true;
    return false;
}
