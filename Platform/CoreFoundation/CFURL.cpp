// URLs: parsing and resolution after RFC 3986, percent escapes, file paths,
// and reading and writing the files that file URLs name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <unicode/utf16.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFURL.h"

namespace {

// Keeps a URL as checked ASCII text plus the pieces that Parse cuts from it, and answers queries
// from those pieces. Creation calls end in NewURL, which validates, parses and ties a relative
// text to its base. Scheme and authority queries go through Absolute, which walks the base chain
// with Resolve, while path, query and fragment queries read the URL's own unresolved parts. Edits
// copy the parts, change them, and send Compose's text through NewURL again, so an existing URL is
// not altered. File access resolves the URL to a decoded path and then uses plain system calls.
struct Parts {
    // The flags tell an absent piece from an empty one: "a?" has a query that is empty, "a" has
    // none. Compose goes by the flags alone, so clearing a flag is enough to drop a piece.
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
    std::string scheme, authority, path, query, fragment;
};

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}
bool IsHex(char c) {
    return IsDigitChar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked the character with IsHex; anything else gives a meaningless number.
int HexDigit(char c) {
    if (IsDigitChar(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}
bool IsUnreserved(UInt32 c) {
    return c < 0x80 &&
           (IsAlpha(char(c)) || IsDigitChar(char(c)) || c == '-' || c == '.' || c == '_' || c == '~');
}
bool IsReserved(UInt32 c) {
    // strchr also matches the terminating NUL, so zero has to be ruled out first. '%' is in
    // neither this set nor the unreserved one, which is why each user of the two handles it
    // separately.
    return c != 0 && c < 0x80 && std::strchr(":/?#[]@!$&'()*+,;=", int(c)) != nullptr;
}
// Characters a file path keeps unescaped in a URL.
bool IsPathChar(UInt8 c) {
    return IsUnreserved(c) || (c != 0 && std::strchr("!$&'()*+,;=:@/", c) != nullptr);
}

Parts Parse(const std::string& s) {
    Parts p;
    size_t i = 0;
    if (!s.empty() && IsAlpha(s[0])) {
        size_t j = 1;
        while (j < s.size() &&
               (IsAlpha(s[j]) || IsDigitChar(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.'))
            ++j;
        // Without a colon right after the scanned characters there is no scheme; i stays 0 and the
        // same characters are read again as path, as in "abc/d".
        if (j < s.size() && s[j] == ':') {
            p.hasScheme = true;
            p.scheme = s.substr(0, j);
            i = j + 1;
        }
    }
    // Here i is at most s.size(), even for a text such as "http:", so compare and substr cannot
    // throw.
    if (s.compare(i, 2, "//") == 0) {
        size_t end = s.find_first_of("/?#", i + 2);
        if (end == std::string::npos)
            end = s.size();
        p.hasAuthority = true;
        p.authority = s.substr(i + 2, end - i - 2);
        i = end;
    }
    size_t end = s.find_first_of("?#", i);
    if (end == std::string::npos)
        end = s.size();
    p.path = s.substr(i, end - i);
    i = end;
    if (i < s.size() && s[i] == '?') {
        // Only '#' ends the query; a further '?' belongs to it.
        end = s.find('#', i);
        if (end == std::string::npos)
            end = s.size();
        p.hasQuery = true;
        p.query = s.substr(i + 1, end - i - 1);
        i = end;
    }
    if (i < s.size() && s[i] == '#') {
        p.hasFragment = true;
        p.fragment = s.substr(i + 1);
    }
    return p;
}

std::string Compose(const Parts& p) {
    std::string s;
    if (p.hasScheme)
        s += p.scheme + ":";
    if (p.hasAuthority)
        s += "//" + p.authority;
    s += p.path;
    if (p.hasQuery)
        s += "?" + p.query;
    if (p.hasFragment)
        s += "#" + p.fragment;
    return s;
}

// Moves segments from in to out, and ".." takes the last one off out again. "/a/../c" first moves
// "/a", then "/../c" becomes "/c" and out becomes empty, and the result is "/c". A ".." with
// nothing left to remove is dropped. Each pass shortens in, so the loop ends.
std::string RemoveDotSegments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.compare(0, 3, "../") == 0)
            in.erase(0, 3);
        else if (in.compare(0, 2, "./") == 0)
            in.erase(0, 2);
        else if (in.compare(0, 3, "/./") == 0)
            in.erase(0, 2);
        else if (in == "/.")
            in = "/";
        else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
            in = in.size() == 3 ? "/" : in.substr(3);
            size_t cut = out.rfind('/');
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (in == "." || in == "..")
            in.clear();
        else {
            // Takes one segment with its leading slash but not the slash after it, since that one
            // must stay in front for the "/./" and "/../" tests.
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string::npos)
                next = in.size();
            out += in.substr(0, next);
            in.erase(0, next);
        }
    }
    return out;
}

// The first piece that ref has, in the order scheme, authority, path, query, decides how much
// comes from base. The fragment is taken from ref in every case, so a base's fragment is never
// inherited.
Parts Resolve(const Parts& base, const Parts& ref) {
    Parts t;
    if (ref.hasScheme) {
        t = ref;
        t.path = RemoveDotSegments(ref.path);
        return t;
    }
    t.hasScheme = base.hasScheme;
    t.scheme = base.scheme;
    t.hasFragment = ref.hasFragment;
    t.fragment = ref.fragment;
    if (ref.hasAuthority) {
        t.hasAuthority = true;
        t.authority = ref.authority;
        t.path = RemoveDotSegments(ref.path);
        t.hasQuery = ref.hasQuery;
        t.query = ref.query;
        return t;
    }
    t.hasAuthority = base.hasAuthority;
    t.authority = base.authority;
    // An empty reference path means the base document itself: its path is kept as it stands, and
    // its query too unless ref brings one.
    if (ref.path.empty()) {
        t.path = base.path;
        t.hasQuery = ref.hasQuery || base.hasQuery;
        t.query = ref.hasQuery ? ref.query : base.query;
        return t;
    }
    t.hasQuery = ref.hasQuery;
    t.query = ref.query;
    if (ref.path[0] == '/') {
        t.path = RemoveDotSegments(ref.path);
    } else {
        std::string merged;
        if (base.hasAuthority && base.path.empty()) {
            merged = "/" + ref.path;
        } else {
            // Everything after the base's last slash is replaced. Base path "/a/b" with "../c"
            // merges to "/a/../c", which reduces to "/c". This is why a folder used as a base
            // needs its trailing slash.
            size_t slash = base.path.rfind('/');
            merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
        }
        t.path = RemoveDotSegments(merged);
    }
    return t;
}

// The text is a URL: only characters allowed in one, and well-formed escapes.
bool IsValidURLText(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        UInt8 c = UInt8(s[i]);
        if (c == '%') {
            // Both digits must exist: i + 2 has to be a valid index, so "%4" fails and "%41"
            // passes.
            if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))
                return false;
            i += 2;
        } else if (!IsUnreserved(c) && !IsReserved(c)) {
            return false;
        }
    }
    return true;
}

// Percent-decoded bytes; false on a malformed escape.
bool DecodeToBytes(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))
            return false;
        out += char(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
        i += 2;
    }
    return true;
}

std::string EscapeByte(UInt8 b) {
    static const char hex[] = "0123456789ABCDEF";
    // The high four bits come first: 0xE9 gives 14 and 9, hence "%E9".
    return std::string{'%', hex[b >> 4], hex[b & 15]};
}

// Decodes escapes as text in the encoding, keeping the escapes of the
// characters in keep (all of them when keepAll).
bool DecodeEscapes(const std::string& s, const std::u16string* keep, bool keepAll, CFStringEncoding encoding,
                   std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%' || keepAll) {
            if (s[i] == '%' && (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])))
                return false;
            out.push_back(char16_t(UInt8(s[i])));
            ++i;
            continue;
        }
        // A run of escapes is decoded as one byte sequence.
        std::string bytes;
        // A character may span several escapes: "%C3%A9" must reach the decoder as the two bytes
        // C3 A9 to become U+00E9 in UTF-8. Decoding each escape alone would fail.
        while (i < s.size() && s[i] == '%') {
            if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))
                return false;
            bytes += char(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 3;
        }
        std::u16string chars;
        if (!DecodeBytes(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size(), encoding, false, chars))
            return false;
        for (char16_t c : chars) {
            // The run is already decoded here, so a character to keep is encoded and escaped
            // afresh. The hex digits come out in upper case: with "/" in keep, "%2f" turns into
            // "%2F".
            if (keep != nullptr && keep->find(c) != std::u16string::npos) {
                std::u16string one(1, c);
                CFIndex used = 0;
                UInt8 buf[16];
                EncodeChars(one, 0, 1, encoding, 0, false, buf, sizeof buf, &used);
                for (CFIndex k = 0; k < used; ++k)
                    for (char e : EscapeByte(buf[k]))
                        out.push_back(char16_t(e));
            } else {
                out.push_back(c);
            }
        }
    }
    return true;
}

// Works on bytes, so the path need not be valid UTF-8. '%', '?' and '#' are escaped because they
// would otherwise start an escape, a query or a fragment: "a?b" becomes "a%3Fb". Slashes stay as
// separators.
std::string EscapePathBytes(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        out += IsPathChar(UInt8(c)) ? std::string(1, c) : EscapeByte(UInt8(c));
    return out;
}

// Removes all trailing slashes but leaves a lone root: "/a//" becomes "/a" and "///" becomes "/".
std::string StripTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A missing scheme counts as a file here, so relative URLs can yield paths without being resolved.
// ResourcePath is stricter and wants the scheme.
bool IsFileScheme(const Parts& p) {
    return !p.hasScheme || strcasecmp(p.scheme.c_str(), "file") == 0;
}

std::string AsciiOf(CFStringRef s) {
    std::string out;
    for (char16_t c : StringChars(s))
        out += c < 0x80 ? char(c) : '\x7F'; // DEL never passes validation
    return out;
}

// File names and hosts may hold bytes that are not UTF-8. Latin-1 gives every byte a character, so
// a lone 0xE9 still shows as U+00E9 instead of the whole string being lost.
CFStringRef StringFromBytesLenient(const std::string& bytes) {
    std::u16string chars;
    if (!DecodeBytes(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size(), kCFStringEncodingUTF8, false,
                     chars))
        DecodeBytes(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size(), kCFStringEncodingISOLatin1,
                    false, chars);
    return StringFromUTF16(std::move(chars));
}

// The input must be ASCII. Where char is signed, a byte of 0x80 or more would widen to a wrong
// code unit such as 0xFFE9.
CFStringRef StringFromASCII(const std::string& s) {
    return StringFromUTF16(std::u16string(s.begin(), s.end()));
}

} // namespace

// Text, parts and string describe the same URL and are set together in NewURL; nothing changes
// them afterwards. The object owns one reference to string and, when it has one, to base.
struct CFURLObject : CFObject {
    CFURLObject() : CFObject(kCFTypeIDURL) {}
    ~CFURLObject() override {
        CFRelease(string);
        if (base)
            CFRelease(base);
    }
    Boolean Equal(const CFObject& other) const override {
        const auto& o = static_cast<const CFURLObject&>(other);
        if (text != o.text)
            return false;
        // URLs with the same text but different bases are different, even if both resolve to the
        // same absolute URL. With a base missing on either side, they are equal only when both
        // lack one.
        if (base == nullptr || o.base == nullptr)
            return base == o.base;
        return CFEqual(base, o.base);
    }
    // Leaves the base out, which is allowed: equal URLs have equal text and so equal hashes, and
    // URLs that differ only in base merely collide.
    CFHashCode Hash() const override { return HashBytes(text.data(), text.size()); }
    std::string Describe() const override {
        if (base == nullptr)
            return text;
        return text + " -- " + base->Describe();
    }

    // Scheme, authority and the rest as they are after resolution.
    Parts Absolute() const {
        if (base == nullptr)
            return parts;
        return Resolve(base->Absolute(), parts);
    }

    std::string text; // ASCII
    Parts parts;
    // The text again as a string object, so that CFURLGetString can lend it out without creating
    // one per call.
    CFStringRef string = nullptr;
    // Null when no base was given or when the text has a scheme of its own.
    CFURLRef base = nullptr;
};

namespace {

// Null when the text holds a character or escape not allowed in a URL, so a URL object's text is
// always valid ASCII. The caller owns the result.
CFURLRef NewURL(const std::string& text, CFURLRef base) {
    if (!IsValidURLText(text))
        return nullptr;
    auto* u = new CFURLObject;
    u->text = text;
    u->parts = Parse(text);
    u->string = StringFromASCII(text);
    // A text with a scheme is absolute already and drops the base, so CFURLGetBaseURL returns null
    // for it even if the caller passed one.
    if (base != nullptr && !u->parts.hasScheme)
        u->base = static_cast<CFURLRef>(CFRetain(base));
    return u;
}

// The authority's pieces.
struct Authority {
    bool hasUser = false, hasPassword = false, hasPort = false;
    std::string user, password, host, port;
};

// For "u:pw@[::1]:80" the user is "u", the password "pw", the host "::1" and the port "80". The
// pieces are still percent-escaped; callers decode them.
Authority SplitAuthority(const std::string& a) {
    Authority r;
    std::string hostport = a;
    // The last '@' ends the user information, while the first colon inside it splits user from
    // password, so a password may contain colons.
    size_t at = a.rfind('@');
    if (at != std::string::npos) {
        std::string userinfo = a.substr(0, at);
        hostport = a.substr(at + 1);
        size_t colon = userinfo.find(':');
        r.hasUser = true;
        r.user = userinfo.substr(0, colon);
        if (colon != std::string::npos) {
            r.hasPassword = true;
            r.password = userinfo.substr(colon + 1);
        }
    }
    size_t hostEnd;
    // A bracketed host holds colons of its own, so the port can only start after the closing
    // bracket. The brackets are not part of the host returned.
    if (!hostport.empty() && hostport[0] == '[') {
        size_t close = hostport.find(']');
        hostEnd = close == std::string::npos ? hostport.size() : close + 1;
        r.host = hostport.substr(1, (close == std::string::npos ? hostport.size() : close) - 1);
    } else {
        hostEnd = hostport.rfind(':');
        if (hostEnd == std::string::npos)
            hostEnd = hostport.size();
        r.host = hostport.substr(0, hostEnd);
    }
    if (hostEnd < hostport.size() && hostport[hostEnd] == ':') {
        r.port = hostport.substr(hostEnd + 1);
        // "h:" counts as having no port, which also keeps an empty string away from the number
        // conversion in CFURLGetPortNumber.
        r.hasPort = !r.port.empty();
    }
    return r;
}

CFStringRef DecodedOrNull(const std::string& s) {
    std::string bytes;
    if (!DecodeToBytes(s, bytes))
        return nullptr;
    return StringFromBytesLenient(bytes);
}

CFURLRef FileURLFromPathBytes(const std::string& bytes, bool isDirectory, CFURLRef base) {
    if (bytes.empty())
        return nullptr;
    std::string escaped = EscapePathBytes(bytes);
    if (isDirectory && escaped.back() != '/')
        escaped += '/';
    if (bytes[0] == '/')
        return NewURL("file://" + escaped, nullptr);
    // A relative path stays relative, to the base given or the current folder.
    if (escaped.find(':') < escaped.find('/'))
        escaped = "./" + escaped; // not to be read as a scheme
    CFURLRef folder = base;
    bool own = false;
    if (folder == nullptr) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return nullptr;
        // getcwd returns an absolute path, so this call does not recurse further. The directory
        // flag adds the slash that Resolve needs: "f" against "/tmp/w/" gives "/tmp/w/f", but
        // against "/tmp/w" it would give "/tmp/f".
        folder = FileURLFromPathBytes(cwd, true, nullptr);
        own = true;
    }
    CFURLRef url = NewURL(escaped, folder);
    // The new URL holds its own reference to folder, so the local one is given up. A base passed
    // in belongs to the caller and is not released.
    if (own && folder)
        CFRelease(folder);
    return url;
}

bool FilePathBytes(CFURLRef url, bool resolve, std::string& out) {
    Parts p = resolve ? url->Absolute() : url->parts;
    if (!IsFileScheme(p))
        return false;
    // Slashes are stripped before decoding, so only real separators go and an escaped "%2F" at the
    // end survives as a byte. An empty path counts as failure.
    if (!DecodeToBytes(StripTrailingSlash(p.path), out))
        return false;
    return !out.empty();
}

} // namespace

CFTypeID CFURLGetTypeID() {
    return kCFTypeIDURL;
}

// A character outside ASCII makes the result null; unlike CFURLCreateWithBytes, this call does not
// escape anything for the caller.
CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
    if (URLString == nullptr)
        return nullptr;
    return NewURL(AsciiOf(URLString), baseURL);
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL) {
    if (length < 0 || (length > 0 && URLBytes == nullptr))
        return nullptr;
    std::u16string chars;
    if (!DecodeBytes(URLBytes, size_t(length), encoding, false, chars))
        return nullptr;
    std::string text;
    for (size_t i = 0; i < chars.size(); ++i) {
        // ASCII is copied as it is, '%' included, so escapes already present are kept and NewURL
        // judges them. Other characters are escaped in the encoding they came in: the UTF-8 bytes
        // C3 A9 become "%C3%A9".
        if (chars[i] < 0x80) {
            text += char(chars[i]);
            continue;
        }
        // A surrogate pair has to be encoded as one character; i then skips its second half at the
        // end of the pass.
        size_t n = (U16_IS_LEAD(chars[i]) && i + 1 < chars.size()) ? 2 : 1;
        UInt8 buf[16];
        CFIndex used = 0;
        if (EncodeChars(chars, CFIndex(i), CFIndex(n), encoding, 0, false, buf, sizeof buf, &used) !=
            CFIndex(n))
            return nullptr;
        for (CFIndex k = 0; k < used; ++k)
            text += EscapeByte(buf[k]);
        i += n - 1;
    }
    return NewURL(text, baseURL);
}

CFURLRef CFURLCreateAbsoluteURLWithBytes(CFAllocatorRef alloc, const UInt8* relativeURLBytes, CFIndex length,
                                         CFStringEncoding encoding, CFURLRef baseURL, Boolean) {
    CFURLRef relative = CFURLCreateWithBytes(alloc, relativeURLBytes, length, encoding, baseURL);
    if (relative == nullptr)
        return nullptr;
    CFURLRef absolute = CFURLCopyAbsoluteURL(relative);
    // CFURLCopyAbsoluteURL returns a reference of its own, even when it hands back the same
    // object, so releasing relative leaves absolute valid.
    CFRelease(relative);
    return absolute;
}

CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef, CFStringRef filePath,
                                                     CFURLPathStyle pathStyle, Boolean isDirectory,
                                                     CFURLRef baseURL) {
    if (filePath == nullptr || pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    return FileURLFromPathBytes(StringToUTF8(filePath), isDirectory, baseURL);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory) {
    return CFURLCreateWithFileSystemPathRelativeToBase(allocator, filePath, pathStyle, isDirectory, nullptr);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
    if (buffer == nullptr || bufLen <= 0)
        return nullptr;
    std::string bytes(reinterpret_cast<const char*>(buffer), size_t(bufLen));
    // The path ends at the first NUL even if bufLen reaches further. A buffer that starts with NUL
    // gives an empty path and so a null URL.
    if (bytes.find('\0') != std::string::npos)
        bytes.resize(bytes.find('\0'));
    return FileURLFromPathBytes(bytes, isDirectory, nullptr);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen) {
    if (url == nullptr || buffer == nullptr || maxBufLen <= 0)
        return false;
    std::string bytes;
    if (!FilePathBytes(url, resolveAgainstBase, bytes))
        return false;
    // A path with an embedded NUL, from "%00", would be cut short by whoever reads the buffer as a
    // C string. One byte is needed for the terminator: "/a" wants a maxBufLen of at least 3.
    if (bytes.find('\0') != std::string::npos || CFIndex(bytes.size()) + 1 > maxBufLen)
        return false;
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    if (anURL == nullptr || pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    std::string bytes;
    // Gives the URL's own path without its base, so a relative URL yields a relative path.
    if (!FilePathBytes(anURL, false, bytes))
        return nullptr;
    return StringFromBytesLenient(bytes);
}

// The string is borrowed: the caller must not release it, and it lasts only as long as the URL.
// The same holds for CFURLGetBaseURL.
CFStringRef CFURLGetString(CFURLRef anURL) {
    return anURL == nullptr ? nullptr : anURL->string;
}

CFURLRef CFURLGetBaseURL(CFURLRef anURL) {
    return anURL == nullptr ? nullptr : anURL->base;
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
    if (relativeURL == nullptr)
        return nullptr;
    // An absolute URL is returned itself with one more reference, so the caller releases the
    // result in either case.
    if (relativeURL->base == nullptr)
        return static_cast<CFURLRef>(CFRetain(relativeURL));
    return NewURL(Compose(relativeURL->Absolute()), nullptr);
}

Boolean CFURLCanBeDecomposed(CFURLRef anURL) {
    if (anURL == nullptr)
        return false;
    const Parts& p = anURL->parts;
    // False only for a scheme followed directly by something other than a slash, such as
    // "mailto:a@b", where the rest is not a path. The path queries refuse such URLs.
    return !p.hasScheme || p.hasAuthority || (!p.path.empty() && p.path[0] == '/') || p.path.empty();
}

CFStringRef CFURLCopyScheme(CFURLRef anURL) {
    if (anURL == nullptr)
        return nullptr;
    Parts p = anURL->Absolute();
    return p.hasScheme ? StringFromASCII(p.scheme) : nullptr;
}

CFStringRef CFURLCopyNetLocation(CFURLRef anURL) {
    if (anURL == nullptr)
        return nullptr;
    Parts p = anURL->Absolute();
    return p.hasAuthority ? StringFromASCII(p.authority) : nullptr;
}

namespace {
// The parts of the URL's authority, when it has one.
bool AuthorityOf(CFURLRef url, Authority& authority) {
    if (url == nullptr)
        return false;
    Parts p = url->Absolute();
    if (!p.hasAuthority)
        return false;
    authority = SplitAuthority(p.authority);
    return true;
}
} // namespace

CFStringRef CFURLCopyHostName(CFURLRef anURL) {
    Authority a;
    if (!AuthorityOf(anURL, a))
        return nullptr;
    return a.host.empty() ? nullptr : DecodedOrNull(a.host);
}

SInt32 CFURLGetPortNumber(CFURLRef anURL) {
    Authority a;
    if (!AuthorityOf(anURL, a))
        return -1;
    // Nine digits reach at most 999999999, which fits in SInt32, so neither stol nor the cast can
    // overflow.
    if (!a.hasPort || a.port.size() > 9)
        return -1;
    for (char c : a.port)
        if (!IsDigitChar(c))
            return -1;
    return SInt32(std::stol(a.port));
}

CFStringRef CFURLCopyUserName(CFURLRef anURL) {
    Authority a;
    if (!AuthorityOf(anURL, a))
        return nullptr;
    return a.hasUser ? DecodedOrNull(a.user) : nullptr;
}

CFStringRef CFURLCopyPassword(CFURLRef anURL) {
    Authority a;
    if (!AuthorityOf(anURL, a))
        return nullptr;
    return a.hasPassword ? DecodedOrNull(a.password) : nullptr;
}

CFStringRef CFURLCopyPath(CFURLRef anURL) {
    if (anURL == nullptr || !CFURLCanBeDecomposed(anURL))
        return nullptr;
    return StringFromASCII(anURL->parts.path);
}

CFStringRef CFURLCopyStrictPath(CFURLRef anURL, Boolean* isAbsolute) {
    if (anURL == nullptr || !CFURLCanBeDecomposed(anURL))
        return nullptr;
    std::string path = anURL->parts.path;
    bool absolute = !path.empty() && path[0] == '/';
    // Set even when the result is null, as for the path "/", which has nothing left after its
    // slash. It is not written for a URL that cannot be decomposed.
    if (isAbsolute)
        *isAbsolute = absolute;
    if (absolute)
        path.erase(0, 1);
    return path.empty() ? nullptr : StringFromASCII(path);
}

namespace {
CFStringRef CopyDecodedComponent(const std::string& text, CFStringRef charactersToLeaveEscaped) {
    // No list at all means that every escape stays, so the text is returned as it is.
    if (charactersToLeaveEscaped == nullptr)
        return StringFromASCII(text);
    std::u16string out;
    const std::u16string keep = StringChars(charactersToLeaveEscaped);
    if (!DecodeEscapes(text, &keep, false, kCFStringEncodingUTF8, out))
        return nullptr;
    return StringFromUTF16(std::move(out));
}
} // namespace

CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped) {
    if (anURL == nullptr || !anURL->parts.hasQuery)
        return nullptr;
    return CopyDecodedComponent(anURL->parts.query, charactersToLeaveEscaped);
}

CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped) {
    if (anURL == nullptr || !anURL->parts.hasFragment)
        return nullptr;
    return CopyDecodedComponent(anURL->parts.fragment, charactersToLeaveEscaped);
}

CFStringRef CFURLCopyResourceSpecifier(CFURLRef anURL) {
    if (anURL == nullptr)
        return nullptr;
    const Parts& p = anURL->parts;
    // Such a URL has a scheme, so skipping it and its colon is in range: "mailto:a@b" drops 7
    // characters and leaves "a@b". For other URLs the result is query and fragment with their
    // marks, or null.
    if (!CFURLCanBeDecomposed(anURL))
        return StringFromASCII(anURL->text.substr(p.scheme.size() + 1));
    std::string rest;
    if (p.hasQuery)
        rest += "?" + p.query;
    if (p.hasFragment)
        rest += "#" + p.fragment;
    return rest.empty() ? nullptr : StringFromASCII(rest);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    if (url == nullptr)
        return nullptr;
    // The path is split before it is decoded, so an escaped "%2F" stays inside its name.
    // "/a/b%20c/" gives "b c", and the root gives "/".
    std::string path = StripTrailingSlash(url->parts.path);
    if (path == "/")
        return StringFromASCII(path);
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    CFStringRef decoded = DecodedOrNull(last);
    return decoded ? decoded : StringFromASCII(last);
}

CFStringRef CFURLCopyPathExtension(CFURLRef url) {
    CFStringRef last = CFURLCopyLastPathComponent(url);
    if (last == nullptr)
        return nullptr;
    const std::u16string& chars = StringChars(last);
    size_t dot = chars.rfind(u'.');
    CFStringRef ext = nullptr;
    // A name that starts with its only dot (".profile") has no extension.
    if (dot != std::u16string::npos && dot > 0 && dot + 1 < chars.size())
        ext = StringFromUTF16(chars.substr(dot + 1));
    // Must come after the last use of chars, which may refer to storage that last owns.
    CFRelease(last);
    return ext;
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
    if (anURL == nullptr)
        return false;
    const std::string& path = anURL->parts.path;
    // An empty path without an authority stands for the base's path, so the base answers. With an
    // authority, or with no base, there is no path to end in a slash.
    if (path.empty())
        return anURL->parts.hasAuthority || anURL->base == nullptr ? false
                                                                   : CFURLHasDirectoryPath(anURL->base);
    return path.back() == '/';
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory) {
    if (url == nullptr || pathComponent == nullptr)
        return nullptr;
    Parts p = url->parts;
    if (p.path.empty() && p.hasAuthority)
        p.path = "/";
    if (!p.path.empty() && p.path.back() != '/')
        p.path += '/';
    std::string component = EscapePathBytes(StringToUTF8(pathComponent));
    p.path += component;
    if (isDirectory && (p.path.empty() || p.path.back() != '/'))
        p.path += '/';
    return NewURL(Compose(p), url->base);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    if (url == nullptr)
        return nullptr;
    Parts p = url->parts;
    std::string path = StripTrailingSlash(p.path);
    if (path == "/" || path.empty()) {
        // With nothing left to remove, the root stays the root, and an empty relative path steps
        // up with "../".
        p.path = path.empty() && !p.hasAuthority ? "../" : "/";
    } else {
        size_t slash = path.rfind('/');
        // The trailing slash is kept: "/a/b/" becomes "/a/". A single relative name such as "b"
        // becomes "./", which resolves to the folder that holds it.
        p.path = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    }
    p.hasQuery = p.hasFragment = false;
    return NewURL(Compose(p), url->base);
}

CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef, CFStringRef originalString,
                                                    CFStringRef charactersToLeaveUnescaped,
                                                    CFStringRef legalURLCharactersToBeEscaped,
                                                    CFStringEncoding encoding) {
    if (originalString == nullptr)
        return nullptr;
    const std::u16string& chars = StringChars(originalString);
    const std::u16string leave = charactersToLeaveUnescaped ? StringChars(charactersToLeaveUnescaped) : u"";
    const std::u16string escape =
        legalURLCharactersToBeEscaped ? StringChars(legalURLCharactersToBeEscaped) : u"";
    std::u16string out;
    for (size_t i = 0; i < chars.size(); ++i) {
        char16_t c = chars[i];
        // '%' is not a legal character here, so existing escapes are escaped again: "a%20" becomes
        // "a%2520" unless '%' is to be left. A character in both lists is left unescaped, as leave
        // is tested separately.
        bool legal = (IsUnreserved(c) || IsReserved(c)) && escape.find(c) == std::u16string::npos;
        if (legal || leave.find(c) != std::u16string::npos) {
            out.push_back(c);
            continue;
        }
        size_t n = (U16_IS_LEAD(c) && i + 1 < chars.size() && U16_IS_TRAIL(chars[i + 1])) ? 2 : 1;
        UInt8 buf[16];
        CFIndex used = 0;
        if (EncodeChars(chars, CFIndex(i), CFIndex(n), encoding, 0, false, buf, sizeof buf, &used) !=
            CFIndex(n))
            return nullptr;
        for (CFIndex k = 0; k < used; ++k)
            for (char e : EscapeByte(buf[k]))
                out.push_back(char16_t(e));
        i += n - 1;
    }
    return StringFromUTF16(std::move(out));
}

CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef, CFStringRef origString,
                                                                    CFStringRef charsToLeaveEscaped,
                                                                    CFStringEncoding encoding) {
    if (origString == nullptr)
        return nullptr;
    // A null list means that no escape is replaced; the string is not even checked for malformed
    // ones.
    if (charsToLeaveEscaped == nullptr)
        return CFStringCreateCopy(nullptr, origString);
    // Characters outside ASCII pass through unchanged; only escapes decode.
    const std::u16string& chars = StringChars(origString);
    const std::u16string keep = StringChars(charsToLeaveEscaped);
    std::u16string out;
    size_t i = 0;
    while (i < chars.size()) {
        // DecodeEscapes takes bytes, so the text is cut into ASCII runs for it and the rest is
        // copied directly. Either the run or the copying loop takes at least one character, so
        // each pass advances.
        size_t j = i;
        while (j < chars.size() && chars[j] < 0x80)
            ++j;
        std::string ascii(chars.begin() + long(i), chars.begin() + long(j));
        std::u16string decoded;
        if (!DecodeEscapes(ascii, &keep, false, encoding, decoded))
            return nullptr;
        out += decoded;
        while (j < chars.size() && chars[j] >= 0x80)
            out.push_back(chars[j++]);
        i = j;
    }
    return StringFromUTF16(std::move(out));
}

CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
                                                       CFStringRef charactersToLeaveEscaped) {
    return CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
        allocator, originalString, charactersToLeaveEscaped, kCFStringEncodingUTF8);
}

namespace {
SInt32 ErrorFromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kCFURLResourceAccessViolationError;
    case EISDIR:
    case ENAMETOOLONG:
        return kCFURLImproperArgumentsError;
    default:
        return kCFURLUnknownError;
    }
}

// Sets error only when it fails, so callers start from 0. The URL must resolve to the file scheme
// with an empty host or "localhost". A trailing slash stays in the path, unlike in FilePathBytes.
bool ResourcePath(CFURLRef url, std::string& path, SInt32& error) {
    Parts p = url->Absolute();
    if (!p.hasScheme || strcasecmp(p.scheme.c_str(), "file") != 0) {
        error = kCFURLUnknownSchemeError;
        return false;
    }
    if (p.hasAuthority && !p.authority.empty() && strcasecmp(p.authority.c_str(), "localhost") != 0) {
        error = kCFURLRemoteHostUnavailableError;
        return false;
    }
    if (!DecodeToBytes(p.path, path) || path.empty() || path.find('\0') != std::string::npos) {
        error = kCFURLImproperArgumentsError;
        return false;
    }
    return true;
}
} // namespace

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode) {
    SInt32 error = 0;
    // Outputs are cleared first, so they hold null on every failure. Without resourceData the call
    // only checks that the URL names a local file path and does not open it.
    if (properties)
        *properties = nullptr;
    if (resourceData)
        *resourceData = nullptr;
    std::string path;
    if (url == nullptr)
        error = kCFURLImproperArgumentsError;
    else if (ResourcePath(url, path, error) && resourceData != nullptr) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
            error = ErrorFromErrno(errno);
        } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? kCFURLImproperArgumentsError : kCFURLUnknownError;
        } else {
            std::string bytes;
            char buf[65536];
            for (;;) {
                // read may return less than a full buffer; only 0 means the end. A call
                // interrupted by a signal is repeated.
                ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    error = ErrorFromErrno(errno);
                    break;
                }
                if (n == 0)
                    break;
                bytes.append(buf, size_t(n));
            }
            // After a read error the bytes gathered so far are dropped, so the caller never gets
            // part of a file as if it were whole.
            if (error == 0)
                *resourceData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                             CFIndex(bytes.size()));
        }
        if (fd >= 0)
            close(fd);
    }
    if (errorCode)
        *errorCode = error;
    return error == 0;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef,
                                              SInt32* errorCode) {
    SInt32 error = 0;
    std::string path;
    if (url == nullptr)
        error = kCFURLImproperArgumentsError;
    else if (ResourcePath(url, path, error) && dataToWrite != nullptr) {
        // An existing file is emptied at this point and keeps its mode; 0666, less the umask,
        // applies only to a file created here. With null data the call stops before this and only
        // checks the URL.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = ErrorFromErrno(errno);
        } else {
            const UInt8* p = CFDataGetBytePtr(dataToWrite);
            size_t left = size_t(CFDataGetLength(dataToWrite));
            while (left > 0) {
                // write may take fewer bytes than asked, so p and left move on by what was taken
                // and the rest goes out in the next pass.
                ssize_t n = write(fd, p, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    error = errno == ENOSPC ? kCFURLUnknownError : ErrorFromErrno(errno);
                    break;
                }
                p += n;
                left -= size_t(n);
            }
            // close can report a write error that was delayed until now, so its result counts too,
            // but it does not replace an earlier error.
            if (close(fd) != 0 && error == 0)
                error = kCFURLUnknownError;
        }
    }
    if (errorCode)
        *errorCode = error;
    return error == 0;
}
