/*
 * Takes URL texts apart into protocol, action, host, path, user and password, and composes them
 * again. A text may begin with a kind code of three characters and a space, and its path may end
 * in a permissions suffix; both are read, set and removed here. ParseURL reads the code, strips
 * it, cleans the text and then splits it by the grammar, and BuildURL goes the other way.
 * Comparing URLs, hiding passwords and finding a parent folder are built on that pair. The one
 * piece of shared state is a callback that BuildURL asks whether an account's login folder is the
 * root.
 */
#include "model/URLStrings.h"

#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "model/URLPaths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace {

using std::string;
using std::string_view;

// Stands at the end of a path, followed by octal digits or a permission name, as in
// "/f;setpermissions=644".
constexpr string_view kSetPermissionsMarker = ";setpermissions=";

// Atomic, so it can be replaced while another thread composes a URL. Null until set, which
// BuildURL takes as "the login folder is not the root".
std::atomic<LoginFolderIsRootProc> gLoginFolderIsRoot{nullptr};

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 sequences pass through
// untouched.
char LowerURLASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The length test comes first because the loop indexes both views with the same i.
bool EqualIgnoringCase(string_view a, string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerURLASCII(a[i]) != LowerURLASCII(b[i]))
            return false;
    return true;
}

bool StartsWithIgnoringCase(string_view s, string_view prefix) {
    return s.size() >= prefix.size() && EqualIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// Leaves out ".": in "files.example:21" the scan for a scheme stops at the dot, finds no colon
// there, and the host is not dropped as a scheme.
bool IsSchemeChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// Looks only at the fourth character; whether the three before it form a known code is for
// ParseKindCode to say.
bool HasCodePrefix(const SafeString& url) {
    return url.length > 3 && url.Chars()[3] == ' ';
}

// True for an empty text as well, so "host:" passes as a host with an empty port. Callers that
// need digits check the length themselves.
bool AllDigits(string_view s) {
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Also true for an empty text; GetURLSetPermissions tests the length beside it.
bool AllOctal(string_view s) {
    for (char c : s)
        if (c < '0' || c > '7')
            return false;
    return true;
}

// Splits at the first `c`; without it everything is `before`.
void SplitFirst(string_view s, char c, string& before, string& after) {
    size_t at = s.find(c);
    if (at == string_view::npos) {
        before = string(s);
        after.clear();
    } else {
        before = string(s.substr(0, at));
        after = string(s.substr(at + 1));
    }
}

// Percent-decodes a user or password, keeping the bytes as they decode (text
// or not), so that composing the URL again gives the same escapes; false
// when the result is longer than the parts may hold.
bool DecodeUserPart(const string& text, SafeString& out) {
    // Decoded in the longer string, since an escape takes three characters for one byte: the limit
    // of 255 applies to the decoded bytes.
    String2502 work(text);
    DecodePercentEscapeBytes(work, CharSet());
    if (work.length > 255)
        return false;
    out.Assign(work);
    return true;
}

void ClearParts(SafeString& host, SafeString& path, SafeString& user, SafeString& password) {
    host.length = path.length = user.length = password.length = 0;
}

// "a/b" becomes "/a/b" and an empty path becomes "/". The new text is put together in a second
// string because the old path is needed after the slash.
void EnsureLeadingSlash(SafeString& path) {
    if (path.Empty() || path.Chars()[0] != '/') {
        String2502 work("/");
        work.Append(path);
        path.Assign(work);
    }
}

// The path and user of a parsed URL, as EqualURLs and URLWithin compare them.
struct ComparableURL {
    // While this is false the other fields hold their defaults and mean nothing.
    bool valid = false;
    ProtocolKind protocol = 0;
    string host, path, user;
};

// Only the host is lowercased; path and user keep their case and are compared exactly. Action and
// password are dropped, so URLs that differ in nothing else come out alike.
ComparableURL Comparable(const SafeString& url) {
    ComparableURL c;
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    c.valid = ParseURL(url, p, a, host, path, user, password);
    if (!c.valid)
        return c;
    c.protocol = p;
    for (char ch : host.View())
        c.host += LowerURLASCII(ch);
    c.path = path.Str();
    // Makes "/pub/" and "/pub" the same item; the size test keeps the root from becoming empty.
    if (c.path.size() > 1 && c.path.back() == '/')
        c.path.pop_back();
    c.user = user.Str();
    return c;
}

} // namespace

// Passing null brings back the default, in which no login folder counts as the root.
void SetLoginFolderIsRootProc(LoginFolderIsRootProc proc) {
    gLoginFolderIsRoot.store(proc);
}

// ---------------------------------------------------------------------------
// The grammar

namespace {

// The grammar behind SplitURLText; `scpStyle` tells whether the path came
// after the host in the scp manner (host:folder/path).
bool SplitURLTextParts(const SafeString& text, SafeString& host, SafeString& path, SafeString& user,
                       SafeString& password, bool fileFlag, bool& scpStyle) {
    // Set before the first return, so the caller has a defined value on failure too.
    scpStyle = false;
    String2502 cleaned(text);
    CleanURLText(cleaned);
    string s = cleaned.Str();

    if (!s.empty()) {
        size_t n = 0;
        while (n < s.size() && IsSchemeChar(s[n]))
            ++n;
        if (n > 0 && n < s.size() && s[n] == ':')
            s.erase(0, n + 1);
        if (s.compare(0, 2, "//") == 0)
            s.erase(0, 2);
    }

    // The authority (user information, host, port) ends at the first "/",
    // "?" or "#": an "@" or ":" after it belongs to the path, query or
    // fragment ("http://bank.example#@evil.example/" is bank.example's). The
    // path is what follows a "/", or the query or fragment itself.
    const size_t end = s.find_first_of("/?#");
    const string authority = s.substr(0, end);
    // A "/" is consumed as the separator, but "?" and "#" stay: "h/a" gives "a", "h?q" gives "?q".
    // A second slash therefore marks an absolute path, "h//a" giving "/a", and BuildURL relies on
    // this.
    const string tail = end == string::npos ? string() : s[end] == '/' ? s.substr(end + 1) : s.substr(end);

    string h, p, u, pw;
    bool ok = false;
    String255 userOut, passwordOut;
    const size_t first = authority.find_first_of(":@");
    // "/" stands for "neither found"; it cannot occur in the authority, which ends before the
    // first one.
    const char which = first == string::npos ? '/' : authority[first];
    if ((which == ':' || which == '@') && fileFlag) {
        ClearParts(host, path, user, password);
        return false;
    }
    if (which == ':' && authority.find('@') == string::npos) {
        string portText;
        SplitFirst(authority, ':', h, portText);
        // Up to five digits make a port: "h:21/a" gives host "h:21" and path "a". The numeric
        // range is not tested here. Longer or non-numeric text falls through to the scp reading.
        if (portText.size() < 6 && AllDigits(portText)) {
            h += ":" + portText;
            p = tail;
            ok = h.size() <= 255;
        } else if (s.find('@', end) != string::npos) {
            // "alice:se/cret@files.example": user information whose password
            // holds a "/", not a host alice with the folder "se". Neither
            // reading is safe.
            ok = false;
        } else {
            // Taken from the whole text rather than the authority, because the path runs past the
            // first slash: "h:dir/f" gives "dir/f".
            p = s.substr(first + 1); // an scp-style "host:folder/path"
            scpStyle = true;
            ok = h.size() <= 255;
        }
    } else if (which == ':' || which == '@') {
        string info, remainder;
        // Whatever follows the "@" is the host with its port, so "al@h:21" gives user "al" and
        // host "h:21".
        SplitFirst(authority, '@', info, remainder);
        if (which == ':') {
            // The first colon ends the user, so a password may contain more of them: "al:x:y@h"
            // gives the password "x:y". An empty user is refused, with or without a password.
            SplitFirst(info, ':', u, pw);
            ok = DecodeUserPart(u, userOut) && DecodeUserPart(pw, passwordOut) && !userOut.Empty();
        } else {
            u = info;
            ok = DecodeUserPart(u, userOut) && !userOut.Empty();
        }
        h = remainder;
        p = tail;
        ok = ok && h.size() <= 255;
    } else {
        h = authority;
        p = tail;
        ok = h.size() <= 255;
    }

    // The parts are assigned before the result is tested, so after a false return they may be
    // partly filled in. ParseURL clears them in that case.
    host.Assign(h);
    path.Assign(p);
    user.Assign(userOut);
    password.Assign(passwordOut);
    NormalizeHostPort(host);
    if (!ok)
        return false;
    if (!fileFlag)
        return IsValidHostName(host);
    return host.Empty() || host.View() == "127.0.0.1" || EqualIgnoringCase(host.View(), "localhost");
}

} // namespace

// Hides whether the path was written in the scp manner; ParseURL calls the inner function itself
// where that matters.
Boolean SplitURLText(const SafeString& text, SafeString& host, SafeString& path, SafeString& user,
                     SafeString& password, Boolean fileFlag) {
    bool scpStyle = false;
    return SplitURLTextParts(text, host, path, user, password, fileFlag, scpStyle);
}

// Either everything is filled in and the result is true, or the protocol is kProtocolNone, the
// action kActionXX and the four texts are empty. Without a known kind code only texts that begin
// with "http:" or "https:" are accepted.
Boolean ParseURL(const SafeString& url, ProtocolKind& protocol, ActionKind& action, SafeString& host,
                 SafeString& path, SafeString& user, SafeString& password) {
    String2502 text(url);
    protocol = kProtocolNone;
    action = kActionXX;
    ClearParts(host, path, user, password);

    // keepLD is true, so the caller sees the action as written and not the LI or DN it would
    // resolve to.
    ParseURLCode(text, protocol, action, true);
    if (protocol != kProtocolNone)
        StripURLCode(text);
    CleanURLText(text);
    // Only the SP action uses the suffix. For other actions it has to go before the split, or it
    // would end up in the path.
    if (action != kActionSP)
        RemoveSetPermissionsSuffix(text);
    // An http or https text overrides a code from outside the web range, while a web code already
    // present is kept. The colon is part of the prefix, so "http:" does not match an https URL.
    if ((protocol < 5 || protocol > 11) &&
        (StartsWithIgnoringCase(text.View(), "http:") || StartsWithIgnoringCase(text.View(), "https:")))
        protocol = StartsWithIgnoringCase(text.View(), "https:") ? kProtocolHTTPS : kProtocolHTTP;

    bool valid = false;
    // These protocols accept scp-style paths. They are also the ones whose dot segments are
    // removed here; web, file and place paths keep theirs.
    if (protocol >= 1 && protocol <= 4) {
        valid = SplitURLText(text, host, path, user, password, false);
        if (valid) {
            NormalizeHostPort(host);
            RemoveDotSegments(path);
        }
    } else if (protocol >= 5 && protocol <= 11) {
        // The web protocols have ports and no scp-style paths: a ":" after
        // the host begins a port, and one that is not a number is no URL.
        bool scpStyle = false;
        valid = SplitURLTextParts(text, host, path, user, password, false, scpStyle) && !scpStyle;
        if (valid)
            EnsureLeadingSlash(path);
    } else if (protocol == kProtocolFile) {
        valid = SplitURLText(text, host, path, user, password, true);
        host.length = user.length = password.length = 0;
        if (valid)
            EnsureLeadingSlash(path);
    } else if (protocol == kProtocolPlace) {
        valid = SplitURLText(text, host, path, user, password, false);
        if (valid)
            EnsureLeadingSlash(path);
    }

    if (valid && action == kActionSP) {
        String255 mode;
        if (!GetURLSetPermissions(path, mode)) {
            // The older form: three or four digits and a bullet in front of
            // the name ("644\u2022name").
            for (string_view bullet : {string_view("\xE2\x80\xA2"), string_view("\xEF\xBD\xA5")}) {
                size_t at = path.View().find(bullet);
                if (at == string_view::npos)
                    continue;
                if ((at == 3 || at == 4) && AllDigits(path.View().substr(0, at))) {
                    // Digits and rest are copied before the path is assigned, because the views
                    // point into the path's own bytes. The old "644" form ends up as
                    // "name;setpermissions=644".
                    String31 digits(path.View().substr(0, at));
                    String2502 rest(path.View().substr(at + bullet.size()));
                    path.Assign(rest);
                    SetURLSetPermissions(path, digits);
                }
                // The first kind of bullet found decides, even when no digits stand in front of
                // it.
                break;
            }
        }
    }

    if (!valid) {
        protocol = kProtocolNone;
        action = kActionXX;
        ClearParts(host, path, user, password);
    }
    return valid;
}

// Does the whole parse and throws the parts away, so the answer always agrees with ParseURL.
Boolean IsValidURL(const SafeString& url) {
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    return ParseURL(url, p, a, host, path, user, password);
}

// The mode decides what follows the user "al": "al:pw@" with the password, "al:@" as a
// placeholder, plain "al@" without. The inputs are copied first because several are edited on the
// way.
void BuildURL(SafeString& url, ProtocolKind protocol, ActionKind action, const SafeString& hostIn,
              const SafeString& pathIn, const SafeString& userIn, const SafeString& passwordIn, SInt32 mode) {
    String255 host(hostIn), user(userIn), password(passwordIn);
    String2502 path(pathIn);
    // A part or a URL that does not fit is never cut (it would name another
    // item): the text is left empty, which never parses.
    url.length = 0;
    // A copy shorter than its source shows that the source did not fit.
    if (hostIn.length > host.length || userIn.length > user.length || passwordIn.length > password.length ||
        pathIn.length > path.length)
        return;

    // The host may carry a start folder: "h/pub" with the path "a" becomes host "h" and path
    // "pub/a". An absolute path replaces that folder, by the rules of JoinPath.
    size_t slash = host.View().find('/');
    if (slash != string_view::npos) {
        String2502 after(host.View().substr(slash + 1));
        host.length = SInt32(slash);
        String2502 joined;
        if (!JoinPath(after, path, false, joined))
            return;
        path.Assign(joined);
    }
    if (mode == kURLNoPasswordMode || action != kActionSP)
        RemoveSetPermissionsSuffix(path);
    if (action == kActionEW)
        RemoveTrailingSlash(path);

    // With absolute set, the path's own "/" serves as the separator after the host, so "/a" gives
    // "h/a"; otherwise it gives "h//a", which splits back to "/a". With folder set, the URL is
    // made to end in "/".
    bool absolute = false, folder = false;
    switch (protocol) {
    case kProtocolWebDAV:
    case kProtocolWebDAVS:
        absolute = true;
        folder = action == kActionLI || action == kActionCD;
        break;
    case kProtocolS3:
    case kProtocolCloudFiles:
        absolute = true;
        folder = action == kActionLI;
        break;
    case kProtocolGoogleStorage:
    case kProtocolHTTP:
    case kProtocolHTTPS:
        absolute = true;
        break;
    case kProtocolFTP:
    case kProtocolSFTP:
    case kProtocolVFTP: {
        RemoveDotSegments(path);
        // Loaded once, so the null test and the call use the same pointer even if it is replaced
        // in between.
        LoginFolderIsRootProc atRoot = gLoginFolderIsRoot.load();
        absolute = atRoot != nullptr && atRoot(host, user);
        folder = action == kActionLI;
        break;
    }
    case kProtocolSCP:
        folder = action == kActionLI;
        break;
    case kProtocolPlace:
        user.length = password.length = 0;
        absolute = true;
        break;
    case kProtocolFile:
        host.length = user.length = password.length = 0;
        absolute = true;
        folder = action == kActionLI;
        break;
    default:
        // No protocol: an empty text, never the URL of a server nobody chose.
        url.length = 0;
        return;
    }

    // A raw "/" in the user or password would end the authority when the text is split again;
    // "p/w" is therefore written "p%2Fw".
    CharSet slashToo;
    slashToo.Include('/');
    // A colon in the user would end it early when the text is split again
    // and pass the rest off as the password.
    CharSet userExtra = slashToo;
    userExtra.Include(':');
    if (!EncodePercentEscapesWhole(password, slashToo) || !EncodePercentEscapesWhole(user, userExtra))
        return;
    NormalizeHostPort(host);

    string text = ProtocolSchemeName(protocol).Str() + "://";
    if (!user.Empty()) {
        text += user.Str();
        // Writes the ":@" that URLHasPasswordPlaceholder looks for, without the password itself.
        if (mode == kURLPlaceholderMode)
            text += ":";
        else if (mode == kURLPasswordMode && !password.Empty())
            text += ":" + password.Str();
        text += "@";
    }
    text += host.Str();
    const string p = path.Str();
    if (!(absolute && !p.empty() && p[0] == '/'))
        text += "/";
    text += p;
    // Gives "pub/" for "pub", but leaves "pub/-R" alone: the listing flag is recognized only at
    // the very end of a path.
    if (folder && !p.empty() && p != "-R" && p.back() != '/' &&
        !(p.size() >= 3 && p.compare(p.size() - 3, 3, "/-R") == 0))
        text += "/";
    // Without an action there is no kind code that reads back: such a URL
    // was parsed without one (an http or https URL) and is written so again.
    const size_t code = action != kActionXX ? 4 : 0;
    // The text was built without a length limit, so it is measured here, with four more characters
    // for the code and its space, before anything is assigned.
    if (text.size() + code > url.capacity)
        return;
    url.Assign(text);
    if (action != kActionXX)
        PrefixURLCode(url, protocol, action);
}

// ---------------------------------------------------------------------------
// Kind-code prefix

void ParseURLCode(const SafeString& url, ProtocolKind& protocol, ActionKind& action, Boolean keepLD) {
    protocol = kProtocolNone;
    action = kActionXX;
    if (HasCodePrefix(url))
        ParseKindCode(String31(url.View().substr(0, 3)), protocol, action);
    // From here on the action is LD, which is settled as a listing or a download from the look of
    // the path.
    if (keepLD || action != kActionLD)
        return;
    // On the web a path is listed unless its extension is a known file extension, so "/dir" gives
    // LI at once.
    if (IsHTTPProtocol(protocol) && !URLPathLooksLikeFile(url, true)) {
        action = kActionLI;
        return;
    }
    string_view s = url.View();
    size_t lastSlash = s.rfind('/');
    size_t scheme = s.find("://");
    if ((!s.empty() && s.back() == '/') || (scheme != string_view::npos && lastSlash == scheme + 2)) {
        action = kActionLI;
        return;
    }
    action = URLPathLooksLikeFile(url, false) ? kActionDN : kActionLI;
}

// Keeps LD unresolved, as only the protocol is wanted and the path need not be examined.
ProtocolKind URLCodeProtocol(const SafeString& url) {
    ProtocolKind p;
    ActionKind a;
    ParseURLCode(url, p, a, true);
    return p;
}

// Never returns LD: ParseURLCode turns it into LI or DN by the path.
ActionKind URLCodeAction(const SafeString& url) {
    ProtocolKind p;
    ActionKind a;
    ParseURLCode(url, p, a, false);
    return a;
}

// Does not look for an existing code, so a URL that has one would get a second; SetURLCode strips
// the old one first.
void PrefixURLCode(SafeString& url, ProtocolKind protocol, ActionKind action) {
    String2502 text(MakeKindCode(protocol, action));
    text.Append(' ');
    // A URL that has no room for its code is not cut to make room.
    if (size_t(text.length) + size_t(url.length) > std::min<size_t>(url.capacity, text.capacity)) {
        url.length = 0;
        return;
    }
    text.Append(url);
    url.Assign(text);
    if (action != kActionSP)
        RemoveSetPermissionsSuffix(url);
}

void StripURLCode(SafeString& url) {
    // A URL composed without an action carries no code: nothing to strip.
    if (!HasCodePrefix(url))
        return;
    // Four is the code and its space. The rest is copied because the view points into the string
    // being assigned.
    String2502 rest(url.View().substr(4));
    url.Assign(rest);
}

String2502 CopyWithoutURLCode(const SafeString& url) {
    String2502 copy(url);
    StripURLCode(copy);
    return copy;
}

// The code has to be read before it is stripped, and an LD is resolved on the way.
void TakeURLCode(SafeString& url, ProtocolKind& protocol, ActionKind& action) {
    ParseURLCode(url, protocol, action, false);
    StripURLCode(url);
}

void SetURLCode(SafeString& url, ProtocolKind protocol, ActionKind action) {
    StripURLCode(url);
    PrefixURLCode(url, protocol, action);
}

// The protocol is an argument, so it is read from the old code before SetURLCode removes it.
void SetURLCodeAction(SafeString& url, ActionKind action) {
    SetURLCode(url, URLCodeProtocol(url), action);
}

void TranslateURLCodePrefix(SafeString& url) {
    if (!HasCodePrefix(url))
        return;
    String31 code(url.View().substr(0, 3));
    TranslateKindCode(code);
    // Overwritten in place, which works only for a code of the same three characters; any other
    // length leaves the URL unchanged.
    if (code.length == 3)
        std::memcpy(url.Chars(), code.Chars(), 3);
}

// ---------------------------------------------------------------------------
// Permissions suffix

Boolean GetURLSetPermissions(const SafeString& text, SafeString& mode) {
    mode.length = 0;
    string_view s = text.View();
    const size_t m = kSetPermissionsMarker.size();
    // Whether the marker stands right before the last `tail` characters; the size test keeps the
    // subtraction from wrapping.
    auto markerAt = [&](size_t tail) {
        return s.size() >= m + tail &&
               EqualIgnoringCase(s.substr(s.size() - tail - m, m), kSetPermissionsMarker);
    };
    string digits;
    bool found = false;
    if (markerAt(3)) {
        digits = string(s.substr(s.size() - 3));
        found = true;
    } else if (markerAt(4)) {
        digits = string(s.substr(s.size() - 4));
        // "0644" is reported as "644", the same form that SetURLSetPermissions writes.
        if (digits[0] == '0')
            digits.erase(0, 1);
        found = true;
    }
    if (!found) {
        for (SInt32 k = 2; k <= 5; ++k) {
            String255 name = GetTableString(kS3PermissionNamesTable, k);
            // An empty name would match the bare marker, so missing table entries are skipped. On
            // a match, mode gets the table's spelling, not the text's.
            if (name.Empty())
                continue;
            string suffix = string(kSetPermissionsMarker) + name.Str();
            if (s.size() >= suffix.size() && EqualIgnoringCase(s.substr(s.size() - suffix.size()), suffix)) {
                mode.Assign(name);
                return true;
            }
        }
        return false;
    }
    // So far only the length was known; this rejects tails such as "abc" or "689" that are not
    // octal.
    if ((digits.size() == 3 || digits.size() == 4) && AllOctal(digits)) {
        mode.Assign(digits);
        return true;
    }
    return false;
}

// The old suffix goes first, so setting a mode twice leaves one suffix.
void SetURLSetPermissions(SafeString& text, const SafeString& mode) {
    RemoveSetPermissionsSuffix(text);
    string m = mode.Str();
    if (m.size() == 4 && m[0] == '0')
        m.erase(0, 1);
    text.Append(kSetPermissionsMarker);
    text.Append(m);
}

// Cuts from the first marker to the end, whatever follows it.
void RemoveSetPermissionsSuffix(SafeString& text) {
    size_t at = text.View().find(kSetPermissionsMarker);
    if (at != string_view::npos)
        text.length = SInt32(at);
}

// ---------------------------------------------------------------------------
// Passwords, comparison, related URLs

Boolean URLHasPasswordPlaceholder(const SafeString& url) {
    if (url.View().find(":@") == string_view::npos)
        return false;
    String2502 text(url);
    if (HasCodePrefix(text))
        StripURLCode(text);
    String255 host, user, password;
    String2502 path;
    SplitURLText(text, host, path, user, password, false);
    return password.Empty();
}

// A URL that does not parse or has no password is left exactly as it was; otherwise it is composed
// again with "al:@" in place of "al:pw@".
void HidePasswordInURL(SafeString& url) {
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    if (ParseURL(url, p, a, host, path, user, password) && !password.Empty())
        BuildURL(url, p, a, host, path, user, password, kURLPlaceholderMode);
}

// Two texts that both fail to parse count as equal; one that parses never equals one that does
// not.
Boolean EqualURLs(const SafeString& a, const SafeString& b) {
    ComparableURL x = Comparable(a), y = Comparable(b);
    if (!x.valid || !y.valid)
        return !x.valid && !y.valid;
    return x.protocol == y.protocol && x.host == y.host && x.path == y.path && x.user == y.user;
}

// Whether a is b itself or lies below it, on the same host, protocol and user. An empty path in b
// contains every path there.
Boolean URLWithin(const SafeString& a, const SafeString& b) {
    ComparableURL x = Comparable(a), y = Comparable(b);
    if (!x.valid || !y.valid)
        return false;
    if (x.protocol != y.protocol || x.host != y.host || x.user != y.user ||
        x.path.compare(0, y.path.size(), y.path) != 0)
        return false;
    // "/pubx" is no item of "/pub": the prefix must end at a component.
    return x.path.size() == y.path.size() || y.path.empty() || y.path.back() == '/' ||
           x.path[y.path.size()] == '/';
}

Boolean GetParentFolderURL(const SafeString& url, SafeString& parent) {
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, p, a, host, path, user, password))
        return false;
    RemoveTrailingSlash(path);
    // The root has no parent, and an action that is not on an item has none to offer. In both
    // cases parent is left untouched.
    if (path.Empty() || path.View() == "/" || !IsItemAction(a))
        return false;
    // The three cases are "pub" giving an empty path, "/a" giving "/" and "/a/b" giving "/a".
    size_t last = path.View().rfind('/');
    if (last == string_view::npos)
        path.length = 0;
    else if (last == 0)
        path.length = 1;
    else
        path.length = SInt32(last);
    // LI makes the parent a folder URL. A placeholder in the source is kept as one, so the parent
    // does not lose the mark that a password is missing.
    BuildURL(parent, p, kActionLI, host, path, user, password,
             URLHasPasswordPlaceholder(url) ? kURLPlaceholderMode : kURLPasswordMode);
    return true;
}

// ---------------------------------------------------------------------------
// Paths

Boolean HasRecursiveListFlag(const SafeString& path) {
    // The flag must be a whole component: "pub/-R" has it, "pub-R" does not.
    string_view s = path.View();
    return s == "-R" || (s.size() >= 3 && s.substr(s.size() - 3) == "/-R");
}

Boolean StripRecursiveListFlag(SafeString& path, Boolean keepSlash) {
    string_view s = path.View();
    if (s == "-R") {
        path.length = 0;
        return true;
    }
    // The root keeps its slash whatever keepSlash says, since an empty path would no longer be
    // absolute.
    if (s == "/-R") {
        path.length = 1;
        return true;
    }
    if (s.size() >= 3 && s.substr(s.size() - 3) == "/-R") {
        // "pub/-R" becomes "pub/" when two characters go and "pub" when three do.
        path.length -= keepSlash ? 2 : 3;
        return true;
    }
    return false;
}

Boolean URLPathLooksLikeFile(const SafeString& text, Boolean web) {
    String2502 copy(text);
    // Removed first, or the suffix would be read as part of the extension of
    // "f.zip;setpermissions=644".
    RemoveSetPermissionsSuffix(copy);
    string name = copy.Str();
    size_t slash = name.rfind('/');
    if (slash != string::npos)
        name.erase(0, slash + 1);
    // A link shown as "a -> b.txt" is judged by its target; 4 is the length of the arrow with its
    // spaces.
    size_t arrow = name.rfind(" -> ");
    if (arrow != string::npos)
        name.erase(0, arrow + 4);
    if (name == "." || name == "..")
        return false;
    String255 nameText(name);
    String15 extension = GetFileExtension(nameText);
    String255 entry;
    if (!extension.Empty()) {
        // The two tables work in opposite senses: on the web an extension must be listed to mean a
        // file, elsewhere it means a file unless it is listed as a non-file one.
        if (web) {
            GetKeyedTableString(kWebFileExtensionsTable, extension, entry);
            return !entry.Empty();
        }
        GetKeyedTableString(kNonFileExtensionsTable, extension, entry);
        return entry.Empty();
    }
    // Names without an extension are looked up in lower case, so "README" and "readme" use one
    // key. A name that begins with "00" counts as a file even when it is not listed.
    string lower;
    for (char c : name)
        lower += LowerURLASCII(c);
    GetKeyedTableString(kFileNamesTable, String255(lower), entry);
    return !entry.Empty() || name.compare(0, 2, "00") == 0;
}
