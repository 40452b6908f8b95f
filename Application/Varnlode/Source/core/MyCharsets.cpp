/*
 * Works out which charset a page uses and turns charset names into CFString encoding numbers.
 * Detection starts from ISO-8859-1 and lets the header, the XML declaration and the meta elements
 * replace that result in turn, each candidate passing through Consider, which drops names that
 * CharsetToTextEncoding does not know. Before the search, the start of the page is converted to
 * UTF-8 where its encoding is known or marked, and then forced to ASCII. The compiled patterns are
 * shared globals, so StartTextEncodingDetection must run before DetectTextEncoding, and the string
 * tables must be loaded before names are looked up.
 */
#include "core/MyCharsets.h"

#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"
#include "core/MyNumberTexts.h"
#include "core/MyRegex.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/MyTextEncodings.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"

#include <string>
#include <string_view>

namespace {

// The XML declaration at the very start of the data; its group is the
// quoted encoding.
const char kXMLDeclarationPattern[] =
    R"(\A<\?xml\s+version\s*=\s*(?:"[^"]+"|'[^']+')\s+encoding\s*=\s*("[^"]+"|'[^']+'))"
    R"((?:\s+standalone\s*=\s*(?:"[^"]+"|'[^']+'))?\s*\?>)";
// A meta element carrying a Content-Type; its group is the attribute list.
const char kMetaPattern[] =
    R"(<meta([^>]*\s+(?:name|http-equiv)\s*=\s*(?:"Content-Type"|'Content-Type')[^>]*)>)";
// The content attribute in that list; its group is the quoted value.
const char kContentPattern[] = R"(\s+content\s*=\s*("[^"]+"|'[^']+'))";
// An HTML5 meta element naming its charset directly; its group is the name,
// quoted or bare.
const char kMetaCharsetPattern[] = R"(<meta\s[^>]*?charset\s*=\s*("[^"]*"|'[^']*'|[^\s"'>;/]+))";

// Null until StartTextEncodingDetection compiles them; DetectTextEncoding uses all four without
// checking, so it belongs between start-up and shutdown.
CompiledRegex gXMLDeclaration = nullptr;
CompiledRegex gMeta = nullptr;
CompiledRegex gContent = nullptr;
CompiledRegex gMetaCharset = nullptr;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result points into the caller's characters, so it is valid only as long as they are.
std::string_view Trimmed(std::string_view v) {
    while (!v.empty() && IsBlank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back()))
        v.remove_suffix(1);
    return v;
}

// Only A to Z are folded, independent of locale; bytes above 127 must match exactly.
bool EqualsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The text without its first and last character (a value's quotes).
String255 Unquoted(const SafeString& s) {
    String255 r;
    // A value shorter than two characters has no pair of quotes to drop and gives an empty string.
    if (s.length >= 2)
        r.Assign(s.Chars() + 1, size_t(s.length - 2));
    return r;
}

// A known charset name replaces the result found so far.
void Consider(const SafeString& name, SafeString& result, Boolean& found) {
    if (name.Empty())
        return;
    // The lookup serves only as a test here. The name is stored as it was spelled, not normalised,
    // and an unknown name leaves the earlier result standing.
    CFStringEncoding encoding;
    Boolean isText;
    CharsetToTextEncoding(name, encoding, isText);
    if (encoding != kUnknownCharsetEncoding) {
        result = name;
        found = true;
    }
}

void ConsiderContentType(const SafeString& contentType, SafeString& result, Boolean& found) {
    String255 mediaType, charset;
    ParseCharsetParameter(contentType, mediaType, charset);
    Consider(charset, result, found);
}

bool ContainsHTML(const UInt8* bytes, size_t n) {
    // Writing the bound as i + 4 <= n keeps the unsigned arithmetic from wrapping when there are
    // fewer than four bytes.
    for (size_t i = 0; i + 4 <= n; ++i)
        if (EqualsIgnoringASCIICase(std::string_view(reinterpret_cast<const char*>(bytes + i), 4), "html"))
            return true;
    return false;
}

// The handle's bytes replaced by the CFString as UTF-8; false (handle
// untouched) when it cannot be made.
bool ReplaceWithUTF8(Handle h, CFStringRef text) {
    Handle utf8 = nullptr;
    if (text == nullptr || CFStringToHandle(text, kCFStringEncodingUTF8, 0, utf8) != noErr)
        return false;
    // The UTF-8 form can differ in length from the old contents, so callers release their lock on
    // h before calling and take it again afterwards.
    bool ok = CopyHandleContents(utf8, h) == noErr;
    MyDisposeHandle(utf8);
    return ok;
}

// The first min(size, 20480) bytes of the file's data fork; nil on any error.
Handle ReadPageStart(const FileSpec& file) {
    FSIORefNum fork = 0;
    if (OpenDataFork(file, fsRdPerm, fork) != noErr)
        return nullptr;
    Handle h = nullptr;
    SInt64 size = 0;
    OSStatus err = MyFSGetForkSize(fork, size);
    // An empty file is not an error: it gives an empty handle, and the read is skipped because
    // count is 0.
    if (err == noErr) {
        const SInt64 count = size < kCharsetSniffLength ? size : kCharsetSniffLength;
        err = MyNewHandle(Size(count), h);
        if (err == noErr && count > 0)
            err = ReadForkExactly(fork, fsFromStart, 0, ByteCount(count), *h);
    }
    // The fork is closed on success and failure alike once it has been opened.
    MyFSCloseFork(fork);
    if (err != noErr)
        MyDisposeHandle(h);
    return h;
}

} // namespace

void ParseCharsetParameter(const SafeString& contentType, SafeString& mediaType, SafeString& charset) {
    // The view refers to contentType's own characters while both outputs are being written, so
    // neither output may be the same string as contentType.
    std::string_view v = contentType.View();
    const size_t semicolon = v.find(';');
    // Without a semicolon the position is npos, and substr then takes the whole value as the media
    // type.
    mediaType.Assign(Trimmed(v.substr(0, semicolon)));
    charset = "";
    if (semicolon == std::string_view::npos)
        return;
    bool found = false;
    size_t i = semicolon + 1;
    while (i < v.size()) {
        while (i < v.size() && (IsBlank(v[i]) || v[i] == ';'))
            ++i;
        const size_t nameStart = i;
        while (i < v.size() && v[i] != '=' && v[i] != ';')
            ++i;
        const std::string_view name = Trimmed(v.substr(nameStart, i - nameStart));
        // A parameter without "=" is skipped. The index then stands on ";" or at the end, so the
        // next round moves on or the loop finishes.
        if (i >= v.size() || v[i] != '=')
            continue;
        ++i;
        while (i < v.size() && IsBlank(v[i]))
            ++i;
        std::string value;
        if (i < v.size() && v[i] == '"') {
            // A quoted string: "\" escapes the next character, ";" is text.
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                // A backslash is dropped and the character after it is kept, even a quote: "a\"b"
                // in quotes gives a"b. A backslash that is the very last character stays as text,
                // and a missing closing quote lets the value run to the end.
                if (v[i] == '\\' && i + 1 < v.size())
                    ++i;
                value += v[i];
            }
            // Whatever follows the closing quote is ignored up to the next semicolon.
            while (i < v.size() && v[i] != ';')
                ++i;
        } else {
            const size_t valueStart = i;
            while (i < v.size() && v[i] != ';')
                ++i;
            value = std::string(Trimmed(v.substr(valueStart, i - valueStart)));
        }
        // The first charset parameter wins, even with an empty value, but the loop still walks
        // through the rest.
        if (!found && EqualsIgnoringASCIICase(name, "charset")) {
            charset.Assign(value);
            found = true;
        }
    }
}

// Compacts the name in place: the write index never passes the read index, so no character is
// overwritten before it has been read. "ISO_8859-1" becomes "iso88591", and a name of punctuation
// alone becomes empty.
void NormaliseCharsetName(SafeString& name) {
    SInt32 out = 0;
    unsigned char* c = name.Chars();
    for (SInt32 i = 0; i < name.length; ++i) {
        unsigned char b = c[i];
        if (b >= 'A' && b <= 'Z')
            b = UInt8(b - 'A' + 'a');
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
            c[out++] = b;
    }
    name.length = out;
}

void CharsetToTextEncoding(const SafeString& name, CFStringEncoding& encoding, Boolean& isText) {
    encoding = kUnknownCharsetEncoding;
    isText = true;
    // Works on a copy, because the debug line further down must show the name as the caller gave
    // it.
    String255 key(name);
    NormaliseCharsetName(key);
    if (key.Empty())
        return;
    String255 value;
    GetKeyedTableString(kCharsetTable, key, value);
    // The table comes first, so a row can override a numbered name. At least six characters are
    // needed, five for the prefix and one digit: "cfset1536" has nine, so four are copied from
    // position 6, and the "t" at index 4 makes the value "1536:T".
    if (value.Empty() && key.length >= 6 &&
        (BeginsWith(key, String255("cfset"), true) || BeginsWith(key, String255("cfseb"), true))) {
        const String255 digits = StringCopy(key, 6, key.length - 5);
        if (AllCharsInSet(digits, CharSet("0123456789"))) {
            value = digits;
            value += key.Chars()[4] == 't' ? ":T" : ":B";
        }
    }
    String255 number, letter;
    SplitAtFirstChar(value, ':', number, letter);
    UInt64 n = 0;
    // The number must fit the 32 bits of CFStringEncoding, so 4294967296 is refused, and the
    // letter must be a single T or B in either case. The outputs still hold their unknown-name
    // defaults if this fails.
    const bool good = !number.Empty() && TryDecimalToInt64(number, n) && n <= 0xFFFFFFFFu &&
                      (letter == "T" || letter == "t" || letter == "B" || letter == "b");
    if (!good) {
        String255 line("Unknown charset: ");
        line += name;
        DebugLogLine(line);
        return;
    }
    encoding = CFStringEncoding(n);
    isText = letter == "T" || letter == "t";
}

void DetectTextEncoding(const SafeString& contentType, const FileSpec& file, SafeString& charset) {
    String255 result("ISO-8859-1");
    Boolean found = false;
    ConsiderContentType(contentType, result, found);

    Handle h = ReadPageStart(file);
    if (h == nullptr) {
        // A page that cannot be read still gets the header's charset when that is known, otherwise
        // the default.
        charset = result;
        return;
    }
    Boolean wasLocked = false;
    MyHLockSaveState(h, wasLocked);
    // The header named a known charset, so the bytes are decoded with it, which makes UTF-16
    // markup searchable too. If the conversion fails, the original bytes are searched instead.
    if (found) {
        CFStringEncoding encoding;
        Boolean isText;
        CharsetToTextEncoding(result, encoding, isText);
        CFStringRef text = CreateCFStringFromTextHandle(h, encoding);
        MyHUnlockRestoreState(h, wasLocked);
        ReplaceWithUTF8(h, text);
        MyHLockSaveState(h, wasLocked);
        // A byte order mark alone is not enough. Genuine UTF-16 has a zero byte beside each ASCII
        // letter, so finding "html" in adjacent bytes means the page is to be read as it stands.
        SafeCFRelease(text);
    } else if (HasUTF16ByteOrderMark(h) &&
               !ContainsHTML(reinterpret_cast<const UInt8*>(*h), size_t(MyGetHandleSize(h)))) {
        DebugLogLine("File looks like UTF-16");
        CFStringRef text = CreateCFStringFromTextHandle(h, kCFStringEncodingUTF16);
        Handle utf8 = nullptr;
        // The converted text replaces the page only if it contains "html"; otherwise the mark is
        // taken as chance and the original bytes stay.
        if (text != nullptr && CFStringToHandle(text, kCFStringEncodingUTF8, 0, utf8) == noErr &&
            ContainsHTML(reinterpret_cast<const UInt8*>(*utf8), size_t(MyGetHandleSize(utf8)))) {
            MyHUnlockRestoreState(h, wasLocked);
            CopyHandleContents(utf8, h);
            MyHLockSaveState(h, wasLocked);
        }
        MyDisposeHandle(utf8);
        SafeCFRelease(text);
    }
    // The patterns are compiled for UTF-8: keep them to ASCII.
    UInt8* bytes = reinterpret_cast<UInt8*>(*h);
    const SInt32 length = SInt32(MyGetHandleSize(h));
    for (SInt32 i = 0; i < length; ++i)
        if (bytes[i] > 126)
            bytes[i] = '*';

    SInt32 ovector[kRegexMatchVectorSize];
    // A return of 2 means the whole match plus its one group was set.
    if (RegexExec(gXMLDeclaration, 0, bytes, length, ovector, kRegexMatchVectorSize) == 2)
        Consider(Unquoted(CopyMatchGroupString(bytes, ovector, 2, 1)), result, found);

    // The first meta element that names a charset decides among the meta
    // elements: the later one in the page is considered first.
    SInt32 httpEquivAt = -1, charsetAt = -1;
    String2502 content;
    String255 metaCharset;
    SInt32 r = RegexExec(gMeta, 0, bytes, length, ovector, kRegexMatchVectorSize);
    if (r == 2) {
        httpEquivAt = ovector[0];
        String2502 attributes;
        CopyMatchGroup(bytes, ovector, r, 1, attributes);
        // These offsets count from the start of the attribute list, not of the page, so they are
        // kept apart from ovector.
        SInt32 inner[kRegexMatchVectorSize];
        SInt32 c = RegexExecStringOvec(gContent, 0, attributes, inner, kRegexMatchVectorSize);
        if (c == 2) {
            String2502 quoted;
            CopyMatchGroup(attributes.Chars(), inner, c, 1, quoted);
            if (quoted.length >= 2)
                content.Assign(quoted.Chars() + 1, size_t(quoted.length - 2));
        }
    }
    r = RegexExec(gMetaCharset, 0, bytes, length, ovector, kRegexMatchVectorSize);
    if (r == 2) {
        charsetAt = ovector[0];
        metaCharset = CopyMatchGroupString(bytes, ovector, r, 1);
        if (metaCharset.length > 0 && (metaCharset.Chars()[0] == '"' || metaCharset.Chars()[0] == '\''))
            metaCharset = Unquoted(metaCharset);
    }
    // The element considered last wins, so the earlier one goes last. An http-equiv element with
    // charset= in its content also matches the second pattern at the same offset; that tie takes
    // the other branch, where both candidates come from one element. With no match at all, both
    // are -1 and nothing is considered.
    if (charsetAt > httpEquivAt) {
        Consider(metaCharset, result, found);
        if (httpEquivAt >= 0)
            ConsiderContentType(content, result, found);
    } else {
        if (httpEquivAt >= 0)
            ConsiderContentType(content, result, found);
        if (charsetAt >= 0)
            Consider(metaCharset, result, found);
    }
    MyHUnlockRestoreState(h, wasLocked);
    MyDisposeHandle(h);
    charset = result;
}

OSStatus StartTextEncodingDetection(SInt32& moduleCode) {
    moduleCode = kTextEncodingDetectionModule;
    // The XML declaration is matched with case, the HTML patterns without.
    gXMLDeclaration = RegexCompile(kXMLDeclarationPattern, 0);
    gMeta = RegexCompile(kMetaPattern, kRegexCaseless);
    gContent = RegexCompile(kContentPattern, kRegexCaseless);
    gMetaCharset = RegexCompile(kMetaCharsetPattern, kRegexCaseless);
    return noErr;
}

void StopTextEncodingDetection() {
    // Detection must not run after this until the patterns have been compiled again.
    SafeFreeRegex(gXMLDeclaration);
    SafeFreeRegex(gMeta);
    SafeFreeRegex(gContent);
    SafeFreeRegex(gMetaCharset);
}

void RegisterTextEncodingDetection() {
    RegisterStartupShutdown(StartTextEncodingDetection, StopTextEncodingDetection);
}

void CharsetToTextEncoding(const SafeString& name, CFStringEncoding& encoding, Boolean& isText,
                           Boolean& lineEndsUsable) {
    CharsetToTextEncoding(name, encoding, isText);
    lineEndsUsable = false;
    if (encoding == kUnknownCharsetEncoding)
        return;
    // Encoded CR LF must be exactly the two bytes a line reader looks for; a
    // wider or shifted form (UTF-16, EBCDIC's 0x25) would never end a line.
    CFStringRef lineEnd = CFStringCreateWithCString(nullptr, "\r\n", kCFStringEncodingASCII);
    if (lineEnd == nullptr)
        return;
    // Eight bytes hold both characters even in a four-byte encoding, so wide forms convert fully
    // and are then rejected by their length.
    UInt8 bytes[8] = {};
    CFIndex used = 0;
    // A loss byte of 0 makes the conversion stop at a character the encoding lacks, and false
    // leaves out a byte order mark, which would otherwise be counted in used.
    const CFIndex converted =
        CFStringGetBytes(lineEnd, CFRangeMake(0, 2), encoding, 0, false, bytes, sizeof bytes, &used);
    CFRelease(lineEnd);
    lineEndsUsable = converted == 2 && used == 2 && bytes[0] == '\r' && bytes[1] == '\n';
}
