/*
 * Turns typed or shown text into coded URLs, edits and names those URLs, and links them to local
 * items and Apple Event records. Most rewriting goes one way: URLParts parses the whole string,
 * one part is changed, and Build writes the string anew in a chosen password mode. Typed text
 * passes through URLFromUserText, which completes the scheme, swaps alias words and then prefixes
 * the action code. Scheme tests read raw text from its first character, while the ByCode tests
 * read the code in front of a URL. The code keeps no state of its own, so what a later step sees
 * depends on the arguments and on strings already overwritten.
 */
#include "model/URLTextServices.h"

#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyHostHelpers.h"
#include "core/MyNumerics.h"
#include "core/MyStrings.h"
#include "core/MyStringUtils.h"
#include "core/ServerFlags.h"
#include "model/URLPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using std::string;
using std::string_view;

// Folds only A to Z, so bytes of UTF-8 characters compare as they stand and the locale plays no
// part.
char LowerTextASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool TextStartsWithIgnoringCase(string_view s, string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LowerTextASCII(s[i]) != LowerTextASCII(prefix[i]))
            return false;
    return true;
}

bool BeginsWithAny(const SafeString& text, std::initializer_list<string_view> prefixes) {
    for (string_view p : prefixes)
        if (TextStartsWithIgnoringCase(text.View(), p))
            return true;
    return false;
}

bool HasChar(const SafeString& s, char c) {
    return s.View().find(c) != string_view::npos;
}

bool BeginsWithWebOrFTPHost(const SafeString& text) {
    return BeginsWithAny(text, {"www.", "ftp."});
}

// The parts of a URL, parsed once for the rewriting services.
struct URLParts {
    bool valid = false;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;

    // The parts are copies with their own storage, so Build may write over the very string they
    // were parsed from. When valid is false the callers here do not build from the parts.
    explicit URLParts(const SafeString& url) {
        valid = ParseURL(url, protocol, action, host, path, user, password);
    }
    void Build(SafeString& url, SInt32 mode) const {
        BuildURL(url, protocol, action, host, path, user, password, mode);
    }
};

// Rewriting a URL whose password was replaced by the placeholder must keep it a placeholder. The
// answer has to come from the URL before it is overwritten.
SInt32 ModeKeepingPlaceholder(const SafeString& url) {
    return URLHasPasswordPlaceholder(url) ? kURLPlaceholderMode : kURLPasswordMode;
}

// The path as shown: without its permissions suffix and, on the web, its query.
String2502 ShownPath(const URLParts& parts) {
    String2502 path(parts.path);
    RemoveSetPermissionsSuffix(path);
    // For other protocols a "?" stays in the path as part of the item's name.
    if (IsHTTPProtocol(parts.protocol))
        StripURLQuery(path);
    return path;
}

// The file name of an existing local item, empty when there is none.
String255 LocalItemName(const SafeString& url) {
    FileSpec spec;
    Boolean isFolder = false;
    String255 name;
    if (FileURLToFileSpec(url, spec, isFolder) != noErr)
        return name;
    String2502 path;
    if (FileSpecToPath(spec, path) != noErr)
        return name;
    string_view p = path.View();
    // Trailing slashes go first, so "/Users/ann/" gives "ann". The size test leaves a lone "/"
    // standing; nothing follows its slash, so the name comes out empty and callers fall back to
    // the URL's own path.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    size_t slash = p.rfind('/');
    name.Assign(slash == string_view::npos ? p : p.substr(slash + 1));
    return name;
}

} // namespace

// ---------------------------------------------------------------------------
// Typed text

Boolean URLFromUserText(SafeString& text, ProtocolKind defaultProtocol) {
    CleanURLText(text);
    if (!HasChar(text, ':') && !HasChar(text, ';')) {
        string_view scheme;
        // Lives outside the branch that fills it because scheme may view its characters until the
        // completed text has been built.
        string defaultScheme;
        if (TextStartsWithIgnoringCase(text.View(), "www."))
            scheme = "http://";
        else if (TextStartsWithIgnoringCase(text.View(), "ftp."))
            scheme = "ftp://";
        else if (defaultProtocol != kProtocolNone) {
            defaultScheme = ProtocolSchemeName(defaultProtocol).Str() + "://";
            scheme = defaultScheme;
        }
        if (!scheme.empty()) {
            String2502 completed(scheme);
            completed.Append(text);
            text.Assign(completed);
        }
    }

    static constexpr std::pair<string_view, string_view> kToolWords[] = {
        {"trace:", "traceroute:"},
        {"dns:", "networkhostinfo:"},
        {"nethostinfo:", "networkhostinfo:"},
        {"pellowen:", "varnlode:"},
    };
    // The loop runs on after a match, but no replacement begins with a later word of the table, so
    // a text is rewritten at most once. Keep that true when adding a pair.
    for (const auto& [word, replacement] : kToolWords)
        if (TextStartsWithIgnoringCase(text.View(), word)) {
            String2502 replaced(replacement);
            replaced.Append(text.View().substr(word.size()));
            text.Assign(replaced);
        }
    // Exact and case-sensitive, unlike the words above: "bookmark:x" passes through unchanged.
    if (text.View() == "bookmark:")
        text.Assign("varnlode:bookmarks");

    if (TextStartsWithIgnoringCase(text.View(), "bbftp:") || TextStartsWithIgnoringCase(text.View(), "bbsftp:")) {
        // The protocol must be settled before the deletion, since dropping the first two
        // characters turns "bbftp:" into "ftp:" and the test would no longer match. These texts
        // return here with the EW action and skip the choice between listing and download.
        ProtocolKind editProtocol =
            TextStartsWithIgnoringCase(text.View(), "bbftp:") ? kProtocolFTP : kProtocolSFTP;
        StringDelete(text, 1, 2);
        PrefixURLCode(text, editProtocol, kActionEW);
        return true;
    }

    Boolean named = true;
    ProtocolKind protocol = ProtocolFromURLScheme(text);
    if (protocol == kProtocolNone) {
        protocol = defaultProtocol;
        named = false;
    }
    // The path is not examined for such a protocol; the text just gets the OT action, and the
    // result still tells whether its scheme was recognised.
    if (!IsValidProtocol(protocol)) {
        PrefixURLCode(text, protocol, kActionOT);
        return named;
    }
    // LD is a provisional action: the path is read from the coded text, and SetURLCode then
    // replaces the action.
    PrefixURLCode(text, protocol, kActionLD);
    String2502 path;
    GetURLPath(text, path);
    // Listing is the default. DN needs both answers: the path is not one to list, and it looks
    // like a file.
    ActionKind action = kActionLI;
    if (!ShouldListPath(protocol, path) && URLPathLooksLikeFile(path))
        action = kActionDN;
    SetURLCode(text, protocol, action);
    return named;
}

Boolean LocalPathTextToFileURL(SafeString& text) {
    // A view into text, so text must stay unwritten until the last step. That also leaves it
    // unchanged on each false return.
    const string_view typed = text.View();
    string path;
    if (!typed.empty() && typed.front() == '/') {
        path.assign(typed);
    } else if (!typed.empty() && typed.front() == '~') {
        const size_t slash = typed.find('/');
        // For "~ann/docs" the slash is at 4, so three characters from position 1 give "ann". For
        // "~" and "~/docs" the user is empty, which means the current one.
        const string_view user = typed.substr(1, slash == string_view::npos ? string_view::npos : slash - 1);
        const char* home = nullptr;
        if (user.empty()) {
            // The environment comes first; the account database is asked only when HOME is unset
            // or empty.
            home = std::getenv("HOME");
            if (home == nullptr || *home == '\0')
                if (const passwd* own = getpwuid(getuid()))
                    home = own->pw_dir;
        } else if (const passwd* named = getpwnam(string(user).c_str())) {
            home = named->pw_dir;
        }
        // Rejects an unknown user as well as a home that is not an absolute path, which could not
        // form a file URL.
        if (home == nullptr || *home != '/')
            return false;
        path = home;
        if (slash != string_view::npos) {
            // The rest of the typed text brings its own slash, so a home of "/Users/ann/" loses
            // its last one before "/docs" is added.
            if (path.size() > 1 && path.back() == '/')
                path.pop_back();
            path.append(typed.substr(slash));
        } else if (path.back() != '/') {
            // A bare "~" or "~ann" ends in a slash, so that the URL reads as a folder.
            path += '/';
        }
    } else {
        return false;
    }
    String2502 encoded;
    if (path.size() > encoded.capacity)
        return false;
    encoded.Assign(path);
    if (!EncodePercentEscapesWhole(encoded, CharSet()))
        return false;
    String2502 url("file://");
    if (size_t(url.length) + size_t(encoded.length) > url.capacity)
        return false;
    url.Append(encoded);
    text.Assign(url);
    return true;
}

namespace {

// The length of the whole UTF-8 character at the front of the bytes that a
// reader sees as text (no control, no mark that turns the text's direction
// or hides itself, no blank that passes for another), else 0.
size_t VisibleCharacterLength(const string& bytes, size_t at) {
    // The caller must pass a position inside bytes. ASCII leads give 0 here, which is how escapes
    // such as "%2F" and "%25" stay escaped. Leads 0xC0 and 0xC1 could only begin overlong forms,
    // and those above 0xF4 only codes past 0x10FFFF.
    const UInt8 lead = UInt8(bytes[at]);
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    // The mask keeps the payload bits of the lead byte. For C3 A9 the length is 2, the mask 0x1F
    // and the start value 3; the next byte adds 0x29, giving 0xE9.
    UInt32 code = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        const UInt8 b = UInt8(bytes[at + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. E0 80 AF decodes to 0x2F,
    // below 0x800, so an overlong slash is refused. Surrogate codes are refused as well.
    static constexpr UInt32 kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    // Characters a reader could not see or would misread, such as the zero-width space 0x200B, the
    // right-to-left override 0x202E and the wide blank 0x3000. They stay escaped so that the shown
    // text reveals them.
    const bool hidden = code < 0xA1 || code == 0xAD || code == 0x61C || code == 0x180E ||
                        (code >= 0x2000 && code <= 0x200F) || (code >= 0x2028 && code <= 0x202F) ||
                        (code >= 0x205F && code <= 0x206F) || code == 0x3000 || code == 0xFEFF ||
                        (code >= 0xFFF0 && code <= 0xFFFF) || (code >= 0xE0000 && code <= 0xE007F);
    return hidden ? 0 : length;
}

} // namespace

void MakeShownURLText(const SafeString& text, SafeString& shown) {
    const string_view in = text.View();
    // Built apart and assigned at the end, so text and shown may be the same string. It does not
    // outgrow the input, because three characters of an escape give at most one byte.
    string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        if (in[i] != '%') {
            out += in[i++];
            continue;
        }
        // A run of escapes, decoded together: a character may take several.
        string bytes;
        // For each decoded byte, the offset of its escape in the input. An escape that is kept can
        // thus be copied back exactly as spelled, with the case of its hex digits.
        std::vector<size_t> starts;
        size_t j = i;
        while (j + 2 < in.size() && in[j] == '%' && IsHexDigitChar(in[j + 1]) && IsHexDigitChar(in[j + 2])) {
            starts.push_back(j);
            bytes += char(16 * HexDigitValue(in[j + 1]) + HexDigitValue(in[j + 2]));
            j += 3;
        }
        // A "%" without two hex digits after it is copied as plain text, and the scan moves on by
        // one character.
        if (bytes.empty()) {
            out += in[i++];
            continue;
        }
        for (size_t k = 0; k < bytes.size();) {
            const size_t length = VisibleCharacterLength(bytes, k);
            // Blanks at either end of the whole text stay escaped, since they would be invisible
            // or trimmed. In "a%20b" the escape starts at 1 and 1 + 3 is below 5, so it is
            // decoded; in "a%20" 4 is not below 4, so it is kept.
            const bool innerBlank = bytes[k] == ' ' && starts[k] > 0 && starts[k] + 3 < in.size();
            if (length > 0) {
                out.append(bytes, k, length);
                k += length;
            } else if (innerBlank) {
                out += ' ';
                k += 1;
            } else {
                // Moves on by a single byte, so decoding picks up again right after a bad one:
                // "%FF%C3%A9" keeps "%FF" and still shows the character that follows.
                out.append(in.substr(starts[k], 3));
                k += 1;
            }
        }
        i = j;
    }
    shown.Assign(string_view(out).substr(0, shown.capacity));
}

Boolean ShownTextToURL(SafeString& text) {
    string out;
    for (const char c : text.View()) {
        // Where char is signed, a byte past ASCII would be negative; as UInt8 its upper half is a
        // digit from 0 to 15. A "%" falls outside the escaped ranges, so existing escapes are not
        // escaped twice.
        const UInt8 b = UInt8(c);
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += HexDigitChar(b >> 4);
            out += HexDigitChar(b & 0x0F);
        } else {
            out += c;
        }
    }
    if (out.size() > text.capacity)
        return false;
    text.Assign(out);
    return true;
}

Boolean URLFromTextDefaultingToFTP(SafeString& text) {
    return URLFromUserText(text, kProtocolFTP);
}

Boolean ValidateTypedURL(SafeString& text) {
    CleanURLText(text);
    bool complete = false;
    if (HasChar(text, ':'))
        complete = true;
    else if (HasChar(text, '/'))
        complete = BeginsWithWebOrFTPHost(text);
    else
        complete = text.length <= 254 && IsValidHostName(text) && BeginsWithWebOrFTPHost(text);
    if (!complete)
        return false;
    // Rewrites the text before the final check, so a false result from IsValidURL leaves it
    // completed and coded.
    URLFromTextDefaultingToFTP(text);
    return IsValidURL(text);
}

Boolean CompleteBareHostURL(SafeString& text) {
    if (!ValidateTypedURL(text))
        return false;
    StripURLCode(text);
    return true;
}

// ---------------------------------------------------------------------------
// Schemes

Boolean IsHTTPSURL(const SafeString& text) {
    return BeginsWithAny(text, {"https:"});
}
Boolean IsHTTPURL(const SafeString& text) {
    // The colon belongs to each prefix: "http" alone would match "https:" too, and the plain and
    // secure tests could not be told apart.
    return BeginsWithAny(text, {"http:", "https:"});
}
Boolean IsFTPURL(const SafeString& text) {
    return BeginsWithAny(text, {"ftp:"});
}
Boolean IsSFTPURL(const SafeString& text) {
    return BeginsWithAny(text, {"sftp:"});
}
Boolean IsFTPOrSFTPURL(const SafeString& text) {
    return BeginsWithAny(text, {"ftp:", "sftp:"});
}
Boolean IsWebDAVSURL(const SafeString& text) {
    return BeginsWithAny(text, {"webdavs:"});
}
Boolean IsWebDAVURL(const SafeString& text) {
    return BeginsWithAny(text, {"webdav:", "webdavs:"});
}
Boolean IsS3URL(const SafeString& text) {
    return BeginsWithAny(text, {"s3:", "amazons3:"});
}
Boolean IsS3SURL(const SafeString& text) {
    return BeginsWithAny(text, {"s3s:", "amazons3s:"});
}
Boolean IsCloudFilesURL(const SafeString& text) {
    return BeginsWithAny(text, {"cloudfiles:"});
}
Boolean IsVFTPURL(const SafeString& text) {
    return BeginsWithAny(text, {"vftp:"});
}
Boolean IsSCPURL(const SafeString& text) {
    return BeginsWithAny(text, {"scp:"});
}
Boolean IsFileURLText(const SafeString& text) {
    return BeginsWithAny(text, {"file:"});
}
Boolean IsTransferURLText(const SafeString& text) {
    // S3 needs both tests because IsS3URL leaves out the secure schemes, while IsWebDAVURL already
    // covers "webdavs:". Web and file URLs do not count as transfers.
    return IsCloudFilesURL(text) || IsS3URL(text) || IsS3SURL(text) || IsWebDAVURL(text) ||
           IsFTPOrSFTPURL(text) || IsVFTPURL(text) || IsSCPURL(text);
}
Boolean IsKnownURLText(const SafeString& text) {
    return IsTransferURLText(text) || IsHTTPURL(text);
}

String255 GetURLScheme(const SafeString& text) {
    string_view s = text.View();
    size_t n = 0;
    while (n < s.size() && (IsLetterChar(s[n]) || IsDigitChar(s[n]) || s[n] == '+'))
        ++n;
    if (n == 0 || n >= s.size() || s[n] != ':')
        return String255();
    return String255(s.substr(0, n));
}

ProtocolKind ProtocolFromURLScheme(const SafeString& text) {
    String255 scheme = GetURLScheme(text);
    return scheme.Empty() ? kProtocolNone : ProtocolFromSchemeName(scheme);
}

Boolean IsKnownSchemeName(const SafeString& name) {
    return ProtocolFromSchemeName(name) != kProtocolNone;
}

void RemoveURLScheme(SafeString& text, Boolean slashes) {
    string_view s = text.View();
    size_t n = 0;
    while (n < s.size() && (IsLetterChar(s[n]) || IsDigitChar(s[n]) || s[n] == '+' || s[n] == '-'))
        ++n;
    if (n == 0 || n >= s.size() || s[n] != ':')
        return;
    ++n;
    for (int k = 0; slashes && k < 2 && n < s.size() && s[n] == '/'; ++k)
        ++n;
    StringDelete(text, 1, SInt32(n));
}

Boolean IsHTTPURLByCode(const SafeString& url) {
    return IsHTTPProtocol(URLCodeProtocol(url));
}

Boolean IsFileURLByCode(const SafeString& url) {
    return IsFileProtocol(URLCodeProtocol(url));
}

Boolean IsURLFileType(OSType type) {
    return type == kURLFileType || type == kURLQueueFileType;
}

// ---------------------------------------------------------------------------
// Rewriting

void CopyURLHidingPassword(const SafeString& url, SafeString& copy) {
    URLParts parts(url);
    if (parts.valid)
        parts.Build(copy, kURLPlaceholderMode);
    else
        copy.length = 0;
}

void CopyURLHidingPasswordWithoutCode(const SafeString& url, SafeString& copy) {
    CopyURLHidingPassword(url, copy);
    if (!copy.Empty())
        StripURLCode(copy);
}

void CopyPlainURL(const SafeString& url, SafeString& copy) {
    // Parsing comes before copy is emptied, so url and copy may be the same string.
    URLParts parts(url);
    copy.length = 0;
    if (!parts.valid)
        return;
    parts.Build(copy, kURLNoPasswordMode);
    StripURLCode(copy);
}

void CopyDisplayURL(const SafeString& url, SafeString& copy) {
    CopyPlainURL(url, copy);
    // Parses url after copy has been written, so the two must be different strings here.
    URLParts parts(url);
    if (!parts.valid || !(IsFTPOrSFTPProtocol(parts.protocol) || parts.protocol == kProtocolVFTP) ||
        parts.path.length == 0 || parts.path.View().front() != '/' || !IsServerFlagSet(parts.host, parts.user))
        return;
    // "scheme://authority//path": the authority holds no slash (a slash in
    // the user or password is escaped).
    const std::string_view text = copy.View();
    const size_t scheme = text.find("://");
    const size_t slash = scheme == std::string_view::npos ? scheme : text.find('/', scheme + 3);
    if (slash == std::string_view::npos || slash + 1 >= text.size() || text[slash + 1] != '/')
        return;
    // Needs its own storage, because text is a view into copy, which is about to be overwritten.
    std::string shorter(text.substr(0, slash));
    shorter.append(text.substr(slash + 1));
    copy.Assign(std::string_view(shorter));
}

Boolean ExtractURLPath(const SafeString& url, SafeString& path) {
    URLParts parts(url);
    // The path is written whether or not the URL parsed; callers that care must look at the
    // result, which GetURLPath drops.
    path.Assign(parts.path);
    return parts.valid;
}

void GetURLPath(const SafeString& url, SafeString& path) {
    ExtractURLPath(url, path);
}

String255 GetURLHostText(const SafeString& url) {
    return URLParts(url).host;
}

Boolean SetURLPath(SafeString& url, const SafeString& path) {
    URLParts parts(url);
    if (!parts.valid || size_t(path.length) > parts.path.capacity)
        return false;
    parts.path.Assign(path);
    String2502 built;
    parts.Build(built, ModeKeepingPlaceholder(url));
    // A URL that would not fit is never cut: it would name another item.
    if (built.Empty() || size_t(built.length) > url.capacity)
        return false;
    url.Assign(built);
    string_view p = path.View();
    // Drops a final slash that the built URL has but the given path lacks, since the slash would
    // turn a file into a folder. An empty path and "/" are exempt: their slash is the root itself.
    if (!p.empty() && p != "/" && p.back() != '/' && url.length > 0 && url.Chars()[url.length - 1] == '/')
        url.length -= 1;
    return true;
}

void ResolveURLAction(SafeString& url) {
    URLParts parts(url);
    if (!parts.valid)
        return;
    // The action and the mode are both worked out from url before Build writes over it.
    parts.action = URLCodeAction(url);
    parts.Build(url, ModeKeepingPlaceholder(url));
}

void SetURLUserAndPassword(SafeString& url, const SafeString& user, const SafeString& password) {
    URLParts parts(url);
    if (!parts.valid)
        return;
    parts.user.Assign(user);
    parts.password.Assign(password);
    parts.Build(url, kURLPasswordMode);
}

void SetURLPassword(SafeString& url, const SafeString& password) {
    URLParts parts(url);
    if (!parts.valid)
        return;
    parts.password.Assign(password);
    parts.Build(url, kURLPasswordMode);
}

void AppendURLPathComponent(SafeString& url, const SafeString& name, Boolean tilde) {
    URLParts parts(url);
    if (!parts.valid) {
        // Unlike the setters above, which leave an invalid URL as it was, this one empties it.
        url.length = 0;
        return;
    }
    String2502 joined;
    JoinPath(parts.path, name, tilde, joined);
    parts.path.Assign(joined);
    parts.Build(url, kURLPasswordMode);
}

Boolean NormalizeWebURLText(SafeString& text) {
    // Must be read before the text is rewritten. Any text that does not begin with "https:" comes
    // out as http.
    const bool secure = TextStartsWithIgnoringCase(text.View(), "https:");
    String255 host, user, password;
    String2502 path;
    Boolean result = SplitURLText(text, host, path, user, password, false);
    if (result) {
        // A blank, control or byte past ASCII makes the result false, but the text is still
        // rewritten with its path. The unsigned type puts bytes past ASCII above "~".
        for (unsigned char c : path.View())
            if (c < '!' || c > '~')
                result = false;
    } else {
        host.length = user.length = password.length = path.length = 0;
    }
    if (!user.Empty()) {
        String255 withUser(user);
        withUser.Append(':');
        withUser.Append(password);
        withUser.Append('@');
        withUser.Append(host);
        host.Assign(withUser);
    }
    String2502 rewritten(secure ? "https://" : "http://");
    rewritten.Append(host);
    rewritten.Append('/');
    rewritten.Append(path);
    text.Assign(rewritten);
    return result;
}

// ---------------------------------------------------------------------------
// Display names

CFStringRef CopyURLDisplayName(const SafeString& url) {
    URLParts parts(url);
    if (!parts.valid)
        return nullptr;
    String255 name;
    // The name on disk is preferred for a file URL; when the item cannot be resolved, the URL's
    // own path supplies the name.
    if (IsFileProtocol(parts.protocol))
        name = LocalItemName(url);
    if (name.Empty()) {
        String2502 path = ShownPath(parts);
        // Nothing follows the slash of a root path, so GetURLFileName would find no name; the
        // slash itself is shown instead.
        if (path.View() == "/")
            name.Assign("/");
        else
            name = GetURLFileName(path);
    }
    if (name.Empty())
        return nullptr;
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(name, cf);
    return cf;
}

CFStringRef CopyURLHost(const SafeString& url) {
    URLParts parts(url);
    if (!parts.valid || parts.host.Empty())
        return nullptr;
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(parts.host, cf);
    return cf;
}

Boolean GetURLFileNameWhole(const SafeString& text, SafeString& name) {
    String2502 s(text);
    // The suffix goes before the trailing slash, because a slash in front of it is not yet the
    // last character.
    RemoveSetPermissionsSuffix(s);
    RemoveTrailingSlash(s);
    size_t slash = s.View().rfind('/');
    // For "/pub/a.txt" the last slash is at 4, so five characters are deleted from position 1 and
    // "a.txt" remains.
    if (slash != string_view::npos)
        StringDelete(s, 1, SInt32(slash + 1));
    if (s.length > 0 && s.Chars()[0] == ':')
        StringDelete(s, 1, 1);
    // Decoding waits until the name has been split off, so an escaped slash is not taken for a
    // separator and an escaped leading colon stays in the name.
    DecodePercentEscapes(s, CharSet());
    name.length = 0;
    if (UInt32(s.length) > name.capacity)
        return false;
    name.Assign(s);
    return true;
}

String255 GetURLFileName(const SafeString& text) {
    String255 name;
    // The result can be dropped because a name that does not fit has already been emptied.
    GetURLFileNameWhole(text, name);
    return name;
}

String255 GetURLDisplayNameWithDefault(const SafeString& url, const SafeString& defaultName) {
    URLParts parts(url);
    if (!parts.valid)
        return String255(defaultName);
    String255 name;
    if (IsFileProtocol(parts.protocol))
        name = LocalItemName(url);
    if (name.Empty())
        name = GetURLFileName(ShownPath(parts));
    // The fallbacks run in order: local name, last path component, the given default, then the
    // host. A root path gives no component here, so it ends at the default or the host, where
    // CopyURLDisplayName shows "/".
    if (name.Empty())
        name.Assign(defaultName);
    if (name.Empty()) {
        name.Assign(parts.host);
        UInt16 port = 0;
        // Called to take the port off the name; the port number itself is not used.
        SplitHostPort(name, port);
    }
    return name;
}

String255 GetURLDisplayName(const SafeString& url) {
    return GetURLDisplayNameWithDefault(url, String255());
}

// ---------------------------------------------------------------------------
// Local items

OSStatus FileURLFromFileSpec(const FileSpec& spec, SafeString& url) {
    String2502 path;
    OSStatus err = FileSpecToPath(spec, path);
    if (err != noErr)
        return err;
    EncodePercentEscapes(path, CharSet());
    Boolean isFolder = false;
    err = IsFolder(spec, isFolder);
    if (err != noErr)
        return err;
    // A local item has no host, user or password. The url is written only here, so an earlier
    // error leaves it as it was.
    BuildURL(url, kProtocolFile, isFolder ? kActionLI : kActionDN, String255(), path, String255(),
             String255(), kURLPlaceholderMode);
    return noErr;
}

OSStatus EncodedPathToFSRef(const SafeString& path, FSRef& ref, Boolean& isFolder) {
    String2502 decoded(path);
    DecodePercentEscapes(decoded, CharSet());
    // A NUL would end the path early at the file system and name another item.
    if (decoded.View().find('\0') != string_view::npos)
        return fnfErr;
    return PathToFSRef(decoded, ref, isFolder);
}

OSStatus EncodedPathToFileSpec(const SafeString& path, FileSpec& spec, Boolean& isFolder) {
    FSRef ref;
    OSStatus err = EncodedPathToFSRef(path, ref, isFolder);
    if (err != noErr)
        return err;
    return FSRefToFileSpec(ref, spec);
}

OSStatus FileURLToFileSpec(const SafeString& url, FileSpec& spec, Boolean& isFolder) {
    URLParts parts(url);
    if (!parts.valid || !IsFileProtocol(parts.protocol))
        return paramErr;
    // The suffix belongs to the URL, not to the name on disk, and would keep the item from being
    // found.
    RemoveSetPermissionsSuffix(parts.path);
    return EncodedPathToFileSpec(parts.path, spec, isFolder);
}

OSStatus LocalItemStatusForURL(const SafeString& url, Boolean& isFolder) {
    URLParts parts(url);
    if (!parts.valid)
        return paramErr;
    // No protocol test here, unlike FileURLToFileSpec: the path of an ftp URL is looked up on the
    // local disk too.
    RemoveSetPermissionsSuffix(parts.path);
    FileSpec spec;
    return EncodedPathToFileSpec(parts.path, spec, isFolder);
}

// ---------------------------------------------------------------------------
// Apple Events

OSStatus MakeURLRecordDesc(const SafeString& name, const SafeString& url, AERecord& record) {
    AERecord made;
    OSStatus status = AECreateList(nullptr, 0, true, &made);
    if (status != noErr)
        return status;
    String255 shown = name.Empty() ? GetURLDisplayName(url) : String255(name);
    KeepFirstError(status, PutTextParam(made, keyURLRecordName, shown));
    String2502 plain;
    CopyPlainURL(url, plain);
    KeepFirstError(status, PutTextParam(made, keyURLRecordURL, plain));
    // The half-filled record is disposed of here and the caller's record stays untouched. On
    // success the caller receives the descriptor and must dispose of it.
    if (status != noErr) {
        MyAEDisposeDesc(made);
        return status;
    }
    record = made;
    return noErr;
}

OSStatus ReadEventProtocol(const AppleEvent& event, ProtocolKind defaultProtocol, ProtocolAcceptProc accept,
                           ProtocolKind& protocol) {
    bool settled = false;
    ProtocolKind chosen = kProtocolNone;
    OSType enumerator = 0;
    OSStatus status = GetEnumParam(event, keyActionProtocol, enumerator);
    if (status == noErr) {
        chosen = ProtocolFromEventEnum(enumerator);
        if (accept(chosen))
            settled = true;
        else
            status = kEventProtocolNotSupportedErr;
    }
    Boolean sftpFlag = false;
    if (!settled && GetBooleanParam(event, keyActionSFTP, sftpFlag) == noErr) {
        if (accept(kProtocolSFTP)) {
            chosen = kProtocolSFTP;
            settled = true;
            // An accepted SFTP request clears the refusal that the protocol parameter may have
            // left in status.
            status = noErr;
        } else {
            status = kEventProtocolNotSupportedErr;
        }
    }

    String2502 urlText;
    if (GetTextParam(event, keyActionURL, urlText) == noErr) {
        ProtocolKind k = ProtocolFromURLScheme(urlText);
        if (!accept(k)) {
            if (k == kProtocolHTTP && accept(kProtocolWebDAV))
                k = kProtocolWebDAV;
            else if (k == kProtocolHTTPS && accept(kProtocolWebDAVS))
                k = kProtocolWebDAVS;
            else
                return kEventURLProtocolNotSupportedErr;
        }
        // With no choice settled before, the URL decides alone, even when an earlier parameter was
        // refused.
        if (!settled) {
            protocol = k;
            return noErr;
        }
        protocol = chosen;
        // The protocol is set even on a mismatch, for example when SFTP was settled but the URL
        // says "ftp:" and the request accepts both.
        return chosen == k ? OSStatus(noErr) : OSStatus(kEventProtocolMismatchErr);
    }

    if (settled) {
        protocol = chosen;
        return noErr;
    }
    protocol = defaultProtocol;
    // An earlier refusal or a missing parameter is reported only when the default is not accepted
    // either.
    return accept(defaultProtocol) ? OSStatus(noErr) : status;
}

// ---------------------------------------------------------------------------
// Host marker

Boolean SplitSSHHostMarker(const SafeString& hostText, SafeString& host) {
    String255 name(hostText);
    UInt16 port = 0;
    // The port comes off first so that the marker stands at the end: "h;ssh:22" becomes "h;ssh"
    // with port 22, then "h", and finally "h:22".
    Boolean hasPort = SplitHostPort(name, port);
    Boolean marked = name.length >= 4 && TextStartsWithIgnoringCase(name.View().substr(name.length - 4), ";ssh");
    if (marked)
        name.length -= 4;
    if (hasPort)
        AppendPortToHost(name, port);
    host.Assign(name);
    return marked;
}
