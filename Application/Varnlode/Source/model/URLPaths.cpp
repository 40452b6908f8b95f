#include "model/URLPaths.h"

#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"

#include <algorithm>
#include <string>

namespace {

using std::string;

char LowerPathASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool IsASCIILetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool EndsWithIgnoringCase(const string& s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (LowerPathASCII(s[s.size() - suffix.size() + i]) != LowerPathASCII(suffix[i]))
            return false;
    return true;
}

bool StartsWithIgnoringCase(const string& s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LowerPathASCII(s[i]) != LowerPathASCII(prefix[i]))
            return false;
    return true;
}

// The 1-based position of the path's "/" in a URL text, as PositionOfPathStart.
size_t PathStart(const string& s) {
    size_t scheme = s.find("://");
    if (scheme == string::npos)
        return 0;
    size_t slash = s.find('/', scheme + 3);
    return slash == string::npos ? s.size() + 1 : slash + 1;
}

} // namespace

Boolean IsAbsolutePath(const SafeString& path, Boolean tilde) {
    std::string_view s = path.View();
    if (s.empty())
        return false;
    if (s[0] == '/')
        return true;
    if (s[0] == '~' && tilde)
        return true;
    if (s.size() >= 2 && s[1] == ':' && IsASCIILetter(s[0]))
        return true;
    if (s.size() >= 2 && s[0] == '[' && s.find(']') == s.size() - 1)
        return true;
    return false;
}

Boolean JoinPath(const SafeString& folder, const SafeString& name, Boolean tilde, SafeString& result) {
    string joined;
    if (folder.Empty() || IsAbsolutePath(name, tilde)) {
        joined = name.Str();
    } else if (name.Empty()) {
        joined = folder.Str();
        if (!joined.empty() && joined.back() == '/')
            joined.pop_back();
    } else {
        joined = folder.Str() + "/" + name.Str();
    }
    if (joined.size() > 2 && IsASCIILetter(joined[0]) && joined[1] == ':' && joined[2] == '\\')
        joined[2] = '/';
    String2502 work(joined);
    RemoveDotSegments(work);
    // A joined path that does not fit is never cut: it would name another item.
    if (joined.size() > work.capacity || size_t(work.length) > result.capacity) {
        result.length = 0;
        return false;
    }
    result.Assign(work);
    return true;
}

Boolean JoinEncodedPathComponent(const SafeString& folder, const SafeString& name, SafeString& result) {
    String2502 encoded(name);
    CharSet extra;
    extra.Include(0);
    extra.Include('/');
    if (name.length > encoded.length || !EncodePercentEscapesWhole(encoded, extra)) {
        result.length = 0;
        return false;
    }
    return JoinPath(folder, encoded, false, result);
}

void GetParentPath(const SafeString& path, SafeString& parent) {
    string s = path.Str();
    if (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s.empty() || s == "/") {
        parent.Assign(s);
        return;
    }
    size_t last = s.rfind('/');
    if (last == string::npos)
        parent.Assign("");
    else if (last == 0)
        parent.Assign("/");
    else
        parent.Assign(std::string_view(s).substr(0, last));
}

void ParentFolderPath(SafeString& path, Boolean keepSlash) {
    string s = path.Str();
    if (s == "/")
        return;
    if (!s.empty() && s.back() == '/')
        s.pop_back();
    size_t last = s.rfind('/');
    if (last == string::npos)
        s.clear();
    else if (last == 0)
        s = "/";
    else
        s.erase(keepSlash ? last + 1 : last);
    path.Assign(s);
}

void RemoveTrailingSlash(SafeString& path) {
    if (path.length > 1 && path.Chars()[path.length - 1] == '/')
        path.length -= 1;
}

Boolean PathEndsWithSlash(const SafeString& path) {
    return path.Empty() || path.Chars()[path.length - 1] == '/';
}

SInt32 PositionOfNthSlash(const SafeString& text, SInt32 n) {
    if (n < 1)
        return 0;
    for (SInt32 i = 0; i < text.length; ++i)
        if (text.Chars()[i] == '/' && --n == 0)
            return i + 1;
    return 0;
}

SInt32 PositionOfNextSlash(const SafeString& text, SInt32 position) {
    for (SInt32 i = position < 0 ? 0 : position; i < text.length; ++i)
        if (text.Chars()[i] == '/')
            return i + 1;
    return 0;
}

SInt32 PositionOfPathStart(const SafeString& url) {
    return SInt32(PathStart(url.Str()));
}

void StripURLQuery(SafeString& text) {
    for (char mark : {'#', '$', '?'}) {
        size_t at = text.View().find(mark);
        if (at != std::string_view::npos)
            text.length = SInt32(at);
    }
}

Boolean WebPathLooksLikeFolder(const SafeString& path) {
    String2502 copy(path);
    StripURLQuery(copy);
    string s = copy.Str();
    if (s.empty() || s.back() == '/' || EndsWithIgnoringCase(s, ".cgi"))
        return true;

    string tail = s.size() > 15 ? s.substr(s.size() - 15) : s;
    size_t dot = tail.rfind('.');
    string extension = dot == string::npos ? tail : tail.substr(dot + 1);
    for (char& c : extension)
        c = LowerPathASCII(c);
    String255 entry;
    GetKeyedTableString(kWebFolderExtensionsTable, String255(extension), entry);
    if (!entry.Empty())
        return true;

    size_t slash = s.find('/');
    string rest = slash == string::npos ? s : s.substr(slash + 1);
    return rest.find('.') == string::npos;
}

Boolean ShouldListPath(ProtocolKind protocol, const SafeString& path) {
    if (IsHTTPProtocol(protocol))
        return WebPathLooksLikeFolder(path);
    std::string_view s = path.View();
    return PathEndsWithSlash(path) || s == "-R" || (s.size() >= 3 && s.substr(s.size() - 3) == "/-R");
}

Boolean ActionListsPath(ProtocolKind protocol, ActionKind action, const SafeString& path) {
    if (action == kActionLI)
        return true;
    if (action == kActionLD)
        return !IsHTTPProtocol(protocol) || WebPathLooksLikeFolder(path);
    return false;
}

namespace {

// The link begins with a scheme: a letter, then letters, digits, "+", "-" or
// ".", then ":". A ":" later on ("./File:x.txt", "/wiki/File:Foo.png") is
// part of a relative link.
bool HasScheme(const string& link) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (link.empty() || !letter(link[0]))
        return false;
    size_t i = 1;
    while (i < link.size() && (letter(link[i]) || (link[i] >= '0' && link[i] <= '9') || link[i] == '+' ||
                               link[i] == '-' || link[i] == '.'))
        ++i;
    return i < link.size() && link[i] == ':';
}

} // namespace

void ResolveRelativeURL(const SafeString& base, SafeString& link) {
    // The page's own fragment and query are no part of the folder its
    // relative links start from ("x?a=b/c" lies in the folder of "x").
    string b = base.Str();
    b.erase(std::min(b.find('#'), b.size()));
    string l = link.Str();

    const size_t p = PathStart(b);
    const string page = p >= 1 ? b.substr(0, std::min(b.find('?', p - 1), b.size())) : b;
    const size_t lastSlash = page.rfind('/');
    const size_t q = lastSlash == string::npos ? 0 : lastSlash + 1;
    if (p >= 1 && q >= 1 && !HasScheme(l)) {
        const string folder = q >= p ? page.substr(0, q) : page + "/";
        if (l.compare(0, 2, "//") == 0)
            l = b.substr(0, b.find(':') + 1) + l;
        else if (!l.empty() && l[0] == '/')
            l = b.substr(0, p - 1) + l;
        else if (l.empty() || l[0] == '#')
            l = b + l;
        else if (l[0] == '?') // a new query of the page itself
            l = (q >= p ? page : page + "/") + l;
        else
            l = folder + l;
    }

    if (StartsWithIgnoringCase(l, "file:")) {
        size_t query = l.find('?');
        if (query != string::npos)
            l.erase(query);
        size_t hash = l.rfind('#');
        size_t slash = l.rfind('/');
        if (hash != string::npos && (slash == string::npos || hash > slash))
            l.erase(hash);
    }

    // Dot segments go only inside the path, so a link can never climb into
    // its host part.
    const size_t start = PathStart(l);
    if (start >= 1) {
        const size_t from = start - 1; // 0-based offset of the path's "/"
        // Single dots go first, so that "./.." climbs one level as a page
        // author means it.
        for (;;) {
            size_t at = l.find("/./");
            if (at == string::npos && l.size() >= 2 && l.compare(l.size() - 2, 2, "/.") == 0) {
                l += '/';
                at = l.size() - 3;
            }
            if (at == string::npos || at < from)
                break;
            l.erase(at, 2);
        }
        for (;;) {
            size_t at = l.find("/../");
            if (at == string::npos && l.size() >= 3 && l.compare(l.size() - 3, 3, "/..") == 0) {
                l += '/';
                at = l.size() - 4;
            }
            if (at == string::npos || at < from)
                break;
            if (at == from) {
                l.erase(at, 3);
            } else {
                size_t segment = l.rfind('/', at - 1);
                l.erase(segment, at + 3 - segment);
            }
        }
    }
    link.Assign(l);
}
