/*
 * Reads line-based text out of a Handle and gives the login script its grammar: the kind of
 * statement a trimmed line is, and the condition, phase, text or names it holds. ParseLoginScript
 * joins the two halves: it pulls lines from a buffer over gLoginScriptText, trims and classifies
 * them, checks their variable names and counts the if/endif nesting. The reading position lives in
 * the TextBuffer, so separate passes over one handle do not disturb each other. Classification
 * expects trimmed lines, so trimming has to come first.
 */
#include "protocols/ftp/LoginScript.h"

#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyStringUtils.h"

#include <cstring>
#include <string>

// Null until it is filled. A buffer set up over this handle must not go to TextBufferDispose,
// which would free the script that later logins read.
Handle gLoginScriptText = nullptr;

void TextBufferInit(TextBuffer& buffer, Handle text, UInt32 lineEnding) {
    buffer.text = text;
    buffer.position = 0;
    buffer.lineEnding = lineEnding;
    buffer.error = 0;
}

void TextBufferInitEmpty(TextBuffer& buffer, UInt32 lineEnding) {
    TextBufferInit(buffer, nullptr, lineEnding);
    // Stored after TextBufferInit, which resets the error to 0; the other way round the
    // allocation's status would be lost.
    buffer.error = SInt16(MyNewHandle(0, buffer.text));
}

void TextBufferDispose(TextBuffer& buffer) {
    MyDisposeHandle(buffer.text);
}

void TextBufferAppendLine(TextBuffer& buffer, const SafeString& line) {
    static const char* const endings[] = {"\r\n", "\r", "\n"};
    // The table is indexed by the kTextBuffer constants, so its order must follow theirs; a value
    // above kTextBufferLF falls back to CR LF instead of reading past the table.
    const char* ending = endings[buffer.lineEnding <= kTextBufferLF ? buffer.lineEnding : kTextBufferCRLF];
    Size endingLength = Size(std::strlen(ending));
    Size oldSize = MyGetHandleSize(buffer.text);
    // A negative position inserts at the start and one past the end appends, which keeps the
    // length of the tail moved below from going negative.
    Size position = buffer.position < 0 ? 0 : (buffer.position > oldSize ? oldSize : buffer.position);
    Size added = line.length + endingLength;
    OSStatus err = MySetHandleSize(buffer.text, oldSize + added);
    if (err == noErr) {
        // The pointer is fetched after the resize, since growing a handle may move its block. With
        // 10 bytes of text, position 4 and a 3-character line ended by CR LF, 5 bytes are added:
        // the 6-byte tail moves from 4 to 9, the line fills 4 to 6, the ending 7 and 8, and the
        // position becomes 9. The tail has to move before the copies overwrite its old place.
        char* bytes = *buffer.text;
        std::memmove(bytes + position + added, bytes + position, size_t(oldSize - position));
        std::memcpy(bytes + position, line.Chars(), size_t(line.length));
        std::memcpy(bytes + position + line.length, ending, size_t(endingLength));
        buffer.position = SInt32(position + added);
    }
    if (buffer.error == 0)
        buffer.error = SInt16(err);
}

Boolean TextBufferReadLine(TextBuffer& buffer, SInt32& start, SInt32& length) {
    Size size = MyGetHandleSize(buffer.text);
    start = buffer.position;
    length = 0;
    // A text that ends in a line end yields no extra empty line, because the position then equals
    // the size. Blank lines before that come back as true with length 0, so callers have to test
    // the result and not the length.
    if (buffer.position < 0 || buffer.position >= size)
        return false;
    const char* bytes = *buffer.text;
    Size end = buffer.position;
    while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    length = SInt32(end - buffer.position);
    if (end < size && bytes[end] == '\r')
        ++end;
    if (end < size && bytes[end] == '\n')
        ++end;
    buffer.position = SInt32(end);
    return true;
}

Boolean TextBufferReadLineString(TextBuffer& buffer, SafeString& line) {
    SInt32 start = 0;
    SInt32 length = 0;
    Boolean more = TextBufferReadLine(buffer, start, length);
    // A line longer than the string is cut, but the position has already passed the whole of it,
    // so the cut part does not come back as the next line.
    if (more)
        line.Assign(*buffer.text + start, size_t(length));
    else
        line.Assign(std::string_view());
    return more;
}

namespace {

bool IsSpaceChar(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (IsUpperCaseChar(x))
            x = char(x - 'A' + 'a');
        if (IsUpperCaseChar(y))
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool BeginsIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// "send", blanks, one to three digits, blanks: the offset just past the
// digits, or 0 when the line is no send line.
size_t SendDigitsEnd(std::string_view line) {
    if (!BeginsIgnoringCase(line, "send"))
        return 0;
    size_t i = 4;
    size_t blanks = i;
    while (i < line.size() && IsSpaceChar(line[i]))
        ++i;
    if (i == blanks)
        return 0;
    size_t digits = i;
    while (i < line.size() && IsDigitChar(line[i]))
        ++i;
    // A blank must follow the digits, so a trimmed "send 5" without text is no send line, and
    // neither is "send 1234 X". The shortest match, "send 5 X", gives 6, which leaves 0 free to
    // mean no match.
    if (i == digits || i - digits > 3 || i >= line.size() || !IsSpaceChar(line[i]))
        return 0;
    return i;
}

// Sets the result and returns, so the caller can go on and report further errors; a later good
// line does not clear it.
void RecordError(OSStatus& result, SInt32 lineNumber, std::string_view message, std::string_view detail) {
    result = kLoginScriptInvalidErr;
    std::string text = std::to_string(lineNumber);
    text += message;
    text += detail;
    DebugLogLine(text);
}

} // namespace

LoginScriptStatement ClassifyLoginScriptLine(const SafeString& line) {
    std::string_view text = line.View();
    if (BeginsIgnoringCase(text, "if "))
        return kLoginScriptIf;
    if (EqualsIgnoringCase(text, "else"))
        return kLoginScriptElse;
    if (EqualsIgnoringCase(text, "endif"))
        return kLoginScriptEndif;
    if (SendDigitsEnd(text) != 0)
        return kLoginScriptSend;
    if (EqualsIgnoringCase(text, "DEBUG"))
        return kLoginScriptDebug;
    if (EqualsIgnoringCase(text, "TLSCONNECT"))
        return kLoginScriptTLSConnect;
    if (EqualsIgnoringCase(text, "TLSDISCONNECT"))
        return kLoginScriptTLSDisconnect;
    if (EqualsIgnoringCase(text, "TLSTRANSFERS"))
        return kLoginScriptTLSTransfers;
    if (EqualsIgnoringCase(text, "GETNEWPASSWORD"))
        return kLoginScriptGetNewPassword;
    // The length test keeps a bare "requirecode" out. "requirecode23" fits, while "requirecode6"
    // falls through to unknown.
    if (BeginsIgnoringCase(text, "requirecode") && text.size() > 11 &&
        text.substr(11).find_first_not_of("123459") == std::string_view::npos)
        return kLoginScriptRequireCode;
    return kLoginScriptUnknown;
}

String255 LoginScriptIfCondition(const SafeString& line) {
    String255 rest;
    if (BeginsIgnoringCase(line.View(), "if "))
        rest.Assign(line.View().substr(3));
    return String255(TrimWhitespace(rest));
}

void LoginScriptSendParts(const SafeString& line, SInt32& phase, SafeString& text) {
    phase = 0;
    text.Assign(std::string_view());
    std::string_view view = line.View();
    size_t end = SendDigitsEnd(view);
    if (end == 0)
        return;
    // Walks back from the end of the digits to their start. For "send 12 USER %USER%" the end is 7
    // and the start 5, which gives phase 12; with three digits at most the phase stays within 999.
    size_t digits = end;
    while (digits > 0 && IsDigitChar(view[digits - 1]))
        --digits;
    for (size_t i = digits; i < end; ++i)
        phase = phase * 10 + (view[i] - '0');
    String2502 rest(view.substr(end + 1));
    text.Assign(TrimWhitespace(rest));
}

String255 LoginScriptRequiredClasses(const SafeString& line) {
    String255 digits;
    if (BeginsIgnoringCase(line.View(), "requirecode"))
        digits.Assign(line.View().substr(11));
    return digits;
}

Boolean IsLoginScriptVariable(const SafeString& name) {
    static const char* const names[] = {
        "VIAPROXY",
        "ANONYMOUS",
        "PROXYHOST",
        "PROXYUSER",
        "PROXYPASS",
        "PROXYACCT",
        "HOST",
        "RAWUSER",
        "USER",
        "PASS",
        "ACCT",
        "USETLS",
        "MUSTTLS",
        "USETLSTRANSFERS",
        "MUSTTLSTRANSFERS",
        "DROPTLS",
    };
    std::string_view text = name.View();
    for (const char* n : names)
        if (EqualsIgnoringCase(text, n))
            return true;
    // "CODE23" is a variable, "CODE" alone and "CODE6" are not. IsCodeName in the interpreter
    // applies the same rule, so the two must change together.
    return BeginsIgnoringCase(text, "code") && text.size() > 4 &&
           text.substr(4).find_first_not_of("12345") == std::string_view::npos;
}

Boolean IsLoginScriptReferenceName(const SafeString& name) {
    std::string_view text = name.View();
    if (text.empty() || !IsLetterChar(text[0]))
        return false;
    for (char c : text.substr(1))
        if (!IsLetterChar(c) && !IsDigitChar(c) && c != '_')
            return false;
    return true;
}

OSStatus ParseLoginScript() {
    TextBuffer buffer;
    TextBufferInit(buffer, gLoginScriptText, kTextBufferLF);
    SInt32 depth = 0;
    SInt32 lineNumber = 0;
    OSStatus result = noErr;
    String255 raw;
    while (TextBufferReadLineString(buffer, raw)) {
        ++lineNumber;
        String255 line(TrimWhitespace(raw));
        switch (ClassifyLoginScriptLine(line)) {
        case kLoginScriptIf: {
            String255 condition = LoginScriptIfCondition(line);
            if (!IsLoginScriptVariable(condition))
                RecordError(result, lineNumber, ": Unknown variable for IF: ", condition.View());
            ++depth;
            break;
        }
        case kLoginScriptElse:
            if (depth <= 0)
                RecordError(result, lineNumber, ": Unexpected ELSE", "");
            break;
        case kLoginScriptEndif:
            // An unmatched endif still counts, so the end check reports the
            // imbalance too.
            if (depth <= 0)
                RecordError(result, lineNumber, ": Unexpected ENDIF", "");
            --depth;
            break;
        case kLoginScriptSend: {
            SInt32 phase = 0;
            String2502 text;
            LoginScriptSendParts(line, phase, text);
            std::string_view view = text.View();
            size_t open = view.find('%');
            while (open != std::string_view::npos) {
                size_t close = view.find('%', open + 1);
                if (close == std::string_view::npos)
                    break;
                String255 name(view.substr(open + 1, close - open - 1));
                // In "50% of %HOST%" the first pair encloses " of ", which is no reference name;
                // its closing "%" then opens HOST.
                if (IsLoginScriptReferenceName(name)) {
                    if (!IsLoginScriptVariable(name))
                        RecordError(result, lineNumber, ": Unknown variable: ", name.View());
                    open = view.find('%', close + 1);
                } else {
                    // Not a reference: the closing "%" may open the next one.
                    open = close;
                }
            }
            break;
        }
        case kLoginScriptUnknown:
            RecordError(result, lineNumber, ": Unknown line: ", line.View());
            break;
        default:
            break;
        }
    }
    // A positive depth means an if without its endif, a negative one an endif too many. The line
    // number reported is that of the last line read.
    if (depth != 0)
        RecordError(result, lineNumber, ": Unbalanced IF/ENDIF at end of LoginScript", "");
    return result;
}
