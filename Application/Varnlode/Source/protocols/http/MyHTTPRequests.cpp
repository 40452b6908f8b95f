/*
 * Composes HTTP requests as text in a caller's buffer, edits and signs that text, and reads the
 * status line of a reply. BuildHTTPRequest fills numbered string-table templates and ends each
 * line with a lone CR, so the headers stop at the first CR CR pair. InsertHTTPHeaderLine looks for
 * that pair and therefore has to run before ExpandRequestLineEnds, which turns each CR into CR LF.
 * SignS3Request accepts either form and overwrites a signature of fixed length in place, so it can
 * run again after headers were added. The only shared state is the two replaceable date sources.
 */
#include "protocols/http/MyHTTPRequests.h"

#include "core/MyCFUtilities.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "protocols/http/MySHA1.h"
#include "CoreFoundation/CFBundle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An empty function means the real clock is used. The object is read without a lock, so replace it
// only while no other thread is building a request.
std::function<CFAbsoluteTime()>& DateClock() {
    static std::function<CFAbsoluteTime()> clock;
    return clock;
}
// Replaces the date text of S3-signed requests only; GetCurrentHTTPDate does not consult it. When
// it is set, it wins over DateClock, because BuildHTTPRequest asks for it first.
std::function<void(SafeString&)>& SigningDate() {
    static std::function<void(SafeString&)> text;
    return text;
}

// Lets BuildHTTPRequest treat a null parameter as an empty one. The empty string is static, so the
// returned reference stays valid after the call.
const SafeString& OrEmpty(const SafeString* s) {
    static const String10 empty;
    return s ? *s : empty;
}

// A CR or LF would end the header line early and let the rest read as another
// header or another request; a NUL cuts the line for many servers.
bool HasLineBreakOrNul(const SafeString& s) {
    for (SInt32 i = 0; i < s.length; ++i) {
        const UInt8 c = s.Chars()[i];
        if (c == '\r' || c == '\n' || c == 0)
            return true;
    }
    return false;
}

// Appends without ever cutting: a part that does not fit fails the request.
struct RequestText {
    // Not owned. It must have room for kHTTPRequestLimit bytes, since Append checks against that
    // constant and not against a size given by the caller.
    UInt8* buffer;
    SInt32 length = 0;
    bool overflow = false;

    void Append(const void* bytes, size_t count) {
        // Overflow is sticky: once one part was left out, a shorter later part must not be added
        // either, or the text would have a gap in its middle. As length never passes the limit,
        // the subtraction cannot go negative before the cast to an unsigned type.
        if (overflow || count > size_t(kHTTPRequestLimit - length)) {
            overflow = true;
            return;
        }
        std::memcpy(buffer + length, bytes, count);
        length += SInt32(count);
    }
    void Append(const SafeString& s) { Append(s.Chars(), size_t(s.length)); }
    void Append(char c) { Append(&c, 1); }
};

// Item n of the templates, with its parameters put in; false when a parameter
// did not fit the line (it would be cut).
bool TemplateLine(SafeString& line, SInt32 item, const SafeString& p1, const SafeString& p2,
                  const SafeString& p3) {
    String255 templ = GetTableString(kHTTPRequestTemplates, item);
    String2502 filled;
    ReplaceParameters(filled, templ, p1, p2, p3);
    // The filled line holds every parameter whole only when its length is the
    // template's plus the parameters' minus the markers replaced.
    SInt32 expected = templ.length;
    // Each marker is two characters (^1, ^2, ^3) and is counted once, however often it occurs. A
    // 10-character template with one ^1 and an 11-character parameter must give 10 + 11 - 2 = 19
    // characters. A parameter whose marker is absent does not change the sum.
    const SafeString* params[] = {&p1, &p2, &p3};
    for (int i = 0; i < 3; ++i) {
        const char marker[] = {'^', char('1' + i), 0};
        if (StringPos(std::string_view(marker, 2), templ) > 0)
            expected += params[i]->length - 2;
    }
    // On failure the line keeps its former content. Callers that go on to append it rely on their
    // own flag to reject the whole request in the end.
    if (filled.length != expected || expected > SInt32(line.capacity))
        return false;
    line.Assign(filled);
    return true;
}

bool TemplateLine(SafeString& line, SInt32 item, const SafeString& p1 = String10(),
                  const SafeString& p2 = String10()) {
    return TemplateLine(line, item, p1, p2, String10());
}

String31 DecimalText(SInt64 n) {
    // The longest 64-bit value takes 20 characters with its sign, so neither this array nor the
    // String31 cuts it.
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    return String31(text);
}

} // namespace

void SetHTTPDateClockForTesting(std::function<CFAbsoluteTime()> clock) {
    DateClock() = std::move(clock);
}

void SetHTTPSigningDateForTesting(std::function<void(SafeString&)> dateText) {
    SigningDate() = std::move(dateText);
}

// Writes the fixed-length date form of HTTP, such as "Sun, 06 Nov 1994 08:49:37 GMT". The names
// come from the tables here and not from a locale, because the protocol wants English ones.
void HTTPDateText(CFAbsoluteTime at, SafeString& text) {
    static const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A null time zone means GMT to Core Foundation, which is what makes the literal "GMT" in the
    // output true.
    const CFGregorianDate date = CFAbsoluteTimeGetGregorianDate(at, nullptr);
    const SInt32 weekday = CFAbsoluteTimeGetDayOfWeek(at, nullptr); // 1 Monday .. 7 Sunday
    char out[64];
    // Both table indexes turn a count from 1 into one from 0: Monday gives (1 + 6) % 7 = 0, Sunday
    // (7 + 6) % 7 = 6, January (1 + 11) % 12 = 0. The seconds are a floating-point value, and the
    // cast drops their fraction.
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[(weekday + 6) % 7],
                  int(date.day), kMonths[(date.month + 11) % 12], int(date.year), int(date.hour),
                  int(date.minute), int(date.second));
    text.Assign(std::string_view(out));
}

void GetCurrentHTTPDate(SafeString& text) {
    HTTPDateText(DateClock() ? DateClock()() : CFAbsoluteTimeGetCurrent(), text);
}

// Writes the request with CR line ends and sets length only when everything has succeeded. On any
// failure length is 0 and the result is paramErr, but the buffer may already hold part of a
// request, so callers must go by the result and the length.
OSStatus BuildHTTPRequest(UInt8* buffer, SInt32& length, const HTTPRequestParams& p) {
    length = 0;
    const SafeString& host = OrEmpty(p.host);
    const SafeString& path = OrEmpty(p.path);
    const SafeString& body = OrEmpty(p.body);
    const SafeString& user = OrEmpty(p.user);
    const SafeString& password = OrEmpty(p.password);
    const SafeString& contentType = OrEmpty(p.contentType);
    const SafeString& cannedACL = OrEmpty(p.cannedACL);
    // The parts that enter header lines or the request line as they are.
    for (const SafeString* part : {&host, &path, &contentType, &cannedACL})
        if (HasLineBreakOrNul(*part))
            return paramErr;
    const bool withQuery = p.method == kHTTPGetWithQuery;
    const bool withBody = p.method == kHTTPPostBody || p.method == kHTTPPropfind;
    // In this mode the body becomes the query of the request line, so it has to meet the same rule
    // as the path. A body sent after the headers may contain line breaks.
    if (withQuery && HasLineBreakOrNul(body))
        return paramErr;
    // Templates' parameters, the host in the Host line and the others, are
    // kept to 255 bytes; a longer one would be cut, so it fails instead.
    if (host.length > 255 || contentType.length > 255 || cannedACL.length > 255)
        return paramErr;

    // Maps the method number to its template item. The order is not the same on both sides: 0 and
    // 1 share item 1, while 2 gives item 3 and 3 gives item 2. A number outside 0 to 8 is handled
    // as kHTTPGet.
    static const SInt32 kMethodItems[] = {1, 1, 3, 2, 4, 5, 6, 7, 8};
    const SInt32 selector = p.method >= 0 && p.method <= 8 ? p.method : kHTTPGet;
    String255 method = GetTableString(kHTTPRequestTemplates, kMethodItems[selector]);

    RequestText text{buffer};
    String2502 line;
    // Gathers every failure to fit, so that composition can run on without a check after each
    // line. Once it is false, the && skips further TemplateLine calls and stale text may be
    // appended; this does no harm because the test near the end discards the request.
    bool fits = true;

    String255 dateText;
    if (p.signForS3) {
        if (SigningDate())
            SigningDate()(dateText);
        else
            GetCurrentHTTPDate(dateText);
    }

    text.Append(method);
    text.Append(' ');
    // Kept apart from the request text because the authorization callbacks receive it too, and
    // they must see exactly the target that is sent.
    String2502 target;
    if (p.viaProxy) {
        target.Append(GetTableString(kHTTPRequestTemplates, 9));
        target.Append(host);
    }
    // A fragment is the client's own: it never goes to the server.
    const std::string_view sent = path.View().substr(0, path.View().find('#'));
    // The room is checked before the append, since the string has a fixed capacity and a shortened
    // target would ask for a different resource.
    fits = fits && size_t(target.length) + sent.size() <= target.capacity;
    target.Append(sent);
    if (withQuery) {
        fits = fits && size_t(target.length) + 1 + size_t(body.length) <= target.capacity;
        target.Append('?');
        target.Append(body);
    }
    text.Append(target);
    text.Append(' ');
    text.Append(GetTableString(kHTTPRequestTemplates, 10));
    // Item 11 goes out only for a request from offset 0 without the item12 flag. Any other request
    // gets item 12, and a nonzero offset adds item 13 with that offset in decimal.
    if (p.offset == 0 && !p.item12) {
        text.Append(GetTableString(kHTTPRequestTemplates, 11));
        text.Append('\r');
    } else {
        text.Append(GetTableString(kHTTPRequestTemplates, 12));
        text.Append('\r');
        if (p.offset != 0) {
            fits = fits && TemplateLine(line, 13, DecimalText(p.offset));
            text.Append(line);
            text.Append('\r');
        }
    }

    // S3 signing writes its own authorization line further down, so the callback is passed over
    // then; otherwise the request would carry two.
    if (user.length > 0 && !p.signForS3 && p.authorization != nullptr) {
        // Emptied first, so a callback that writes nothing adds no header line.
        line.length = 0;
        p.authorization(p.authSession, user, password, method, target, line);
        if (HasLineBreakOrNul(line))
            return length = 0, paramErr;
        // An empty line must not be appended: its CR would follow the CR of the line before, and
        // that pair ends the headers.
        if (line.length > 0) {
            text.Append(line);
            text.Append('\r');
        }
    }
    // Separate from the authorization above: both lines may appear in one request. This one also
    // needs a nonzero session and a non-empty proxy user.
    if (p.viaProxy && p.proxyAuthorization != nullptr && p.proxyAuthSession != 0 && p.proxyUser != nullptr &&
        p.proxyUser->length > 0) {
        line.length = 0;
        p.proxyAuthorization(p.proxyAuthSession, *p.proxyUser, OrEmpty(p.proxyPassword), method, target,
                             line);
        if (HasLineBreakOrNul(line))
            return length = 0, paramErr;
        if (line.length > 0) {
            text.Append(line);
            text.Append('\r');
        }
    }
    if (selector != kHTTPPut) {
        text.Append(GetTableString(kHTTPRequestTemplates, 15));
        text.Append('\r');
    }
    fits = fits && TemplateLine(line, 18, host);
    text.Append(line);
    text.Append('\r');
    if (contentType.length > 0) {
        fits = fits && TemplateLine(line, 22, contentType);
        text.Append(line);
        text.Append('\r');
    }
    if (cannedACL.length > 0) {
        fits = fits && TemplateLine(line, 26, cannedACL);
        text.Append(line);
        text.Append('\r');
    }
    if (p.signForS3) {
        // The signature is written once the whole text stands, which it
        // covers (SignS3Request); until then the line holds its place.
        String255 credential(user);
        credential.Append(':');
        credential.Append(std::string(kS3SignatureLength, '='));
        // The user, the colon and the placeholder have to fit the String255 together. A cut
        // placeholder would have the wrong length, and SignS3Request finds its place by that
        // length.
        fits = fits && size_t(user.length) + 1 + kS3SignatureLength <= 255;
        fits = fits && TemplateLine(line, 14, String10("AWS"), credential);
        text.Append(line);
        text.Append('\r');
        // The date has to be in the text before signing, because SignS3Request takes the date it
        // signs from the header lines.
        fits = fits && TemplateLine(line, 25, dateText);
        text.Append(line);
        text.Append('\r');
    }
    String255 product = GetTableString(kHTTPProductNameTable, 1);
    String255 version;
    GetBundleShortVersionString(CFBundleGetMainBundle(), version);
    // The product name is passed twice so that it can fill both ^1 and ^3, as TemplateLine counts
    // each marker only once.
    TemplateLine(line, p.secondUserAgent ? 17 : 16, product, version, product);
    text.Append(line);
    text.Append('\r');
    if (!p.omitItems19And20) {
        for (SInt32 item : {19, 20}) {
            text.Append(GetTableString(kHTTPRequestTemplates, item));
            text.Append('\r');
        }
    }
    // The condition mirrors the choice between items 11 and 12 above: item 21 accompanies item 12
    // only, and the flag has no effect on a request that got item 11.
    if (p.connectionCloseLine && !(p.offset == 0 && !p.item12)) {
        text.Append(GetTableString(kHTTPRequestTemplates, 21));
        text.Append('\r');
    }
    if (p.depth >= kHTTPDepth0 && p.depth <= kHTTPDepthInfinity) {
        static const char* const kDepths[] = {"0", "1", "infinity"};
        // The index is depth - 1, so the depth constants must run 1, 2, 3 in the order of this
        // array. A value outside the tested range adds no line.
        fits = fits && TemplateLine(line, 24, String10(kDepths[p.depth - 1]));
        text.Append(line);
        text.Append('\r');
    }
    if (withBody) {
        // The body goes out with CR line ends like the headers, and each CR
        // is sent as CR LF: the length counts the bytes as sent.
        String2502 sent(body);
        SInt64 crs = 0;
        for (SInt32 i = 0; i < sent.length; ++i) {
            // LF becomes CR first, so that one count covers both kinds of line end. "a\nb" turns
            // into "a\rb" with length 3 and one CR, and the header says 4, the size after
            // ExpandRequestLineEnds.
            if (sent.Chars()[i] == '\n')
                sent.Chars()[i] = '\r';
            crs += sent.Chars()[i] == '\r';
        }
        fits = fits && TemplateLine(line, 23, DecimalText(sent.length + crs));
        text.Append(line);
        text.Append('\r');
        text.Append('\r');
        text.Append(sent);
    } else {
        // The last header line has already ended with its own CR, so this one makes the CR CR pair
        // that closes the headers.
        text.Append('\r');
    }
    if (!fits || text.overflow)
        return length = 0, paramErr;
    // Signing comes last, as it reads the finished text. It replaces the placeholder with the same
    // number of characters, so text.length still holds afterwards.
    if (p.signForS3 && SignS3Request(buffer, text.length, password) != noErr)
        return length = 0, paramErr;
    length = text.length;
    return noErr;
}

namespace {

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale.
std::string LowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX once and copies everything else as it is, including "+" and an incomplete or invalid
// escape. "a%2Fb" gives "a/b", while "%4" and "%zz" stay unchanged.
std::string Unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The query parameters that name an S3 sub-resource: they are part of the
// resource that is signed, where every other parameter is not.
bool IsS3SubResource(std::string_view name) {
    static const char* const kNames[] = {"accelerate",
                                         "acl",
                                         "analytics",
                                         "cors",
                                         "defaultObjectAcl",
                                         "delete",
                                         "inventory",
                                         "lifecycle",
                                         "location",
                                         "logging",
                                         "metrics",
                                         "notification",
                                         "object-lock",
                                         "partNumber",
                                         "policy",
                                         "replication",
                                         "requestPayment",
                                         "response-cache-control",
                                         "response-content-disposition",
                                         "response-content-encoding",
                                         "response-content-language",
                                         "response-content-type",
                                         "response-expires",
                                         "restore",
                                         "select",
                                         "select-type",
                                         "storageClass",
                                         "tagging",
                                         "torrent",
                                         "uploadId",
                                         "uploads",
                                         "versionId",
                                         "versioning",
                                         "versions",
                                         "website"};
    for (const char* n : kNames)
        if (name == n)
            return true;
    return false;
}

// The resource of the signature: the target's path, then its sub-resources
// in the order of their names, each with its value decoded.
std::string CanonicalResource(std::string_view target) {
    if (!target.empty() && target.front() != '/') {
        // An absolute target (through a proxy): the path after the host.
        const size_t scheme = target.find("://");
        const size_t slash = target.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
    }
    const size_t hash = target.find('#');
    if (hash != std::string_view::npos)
        target = target.substr(0, hash);
    const size_t question = target.find('?');
    std::string resource(target.substr(0, question));
    if (question == std::string_view::npos)
        return resource;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string_view query = target.substr(question + 1);
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const size_t equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        // A parameter without "=" keeps its bare name, and one with "=" keeps the sign even if the
        // value is empty. Names are compared as sent, without decoding and with regard to case.
        if (IsS3SubResource(name))
            parameters.emplace_back(std::string(name), equals == std::string_view::npos
                                                           ? std::string()
                                                           : "=" + Unescaped(item.substr(equals + 1)));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    // A stable sort leaves parameters of the same name in the order of the query.
    // "/b?uploads&x=1&acl" ends as "/b?acl&uploads".
    std::stable_sort(parameters.begin(), parameters.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < parameters.size(); ++i)
        resource += (i == 0 ? "?" : "&") + parameters[i].first + parameters[i].second;
    return resource;
}

} // namespace

// Rebuilds the string to sign from the request text itself, so headers inserted after composition
// are covered. The buffer is written only by the final copy, so a failure leaves it unchanged. The
// text must already contain an "AWS " authorization line with a signature or placeholder of the
// right length.
OSStatus SignS3Request(UInt8* buffer, SInt32 length, const SafeString& secretKey) {
    const std::string_view text(reinterpret_cast<const char*>(buffer), size_t(length));
    // Lines end with CR (an LF after it is passed over); the headers end at
    // the first empty line.
    std::vector<std::pair<size_t, std::string_view>> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\r', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (line.empty())
            break;
        // The offset is stored with each line because the signature has to be written back to its
        // place in the buffer.
        lines.emplace_back(at, line);
        at = end + 1;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    if (lines.empty())
        return paramErr;
    const std::string_view requestLine = lines[0].second;
    // The target lies between the first and the last blank, so a blank inside it stays part of it.
    // A request line with fewer than two blanks is refused.
    const size_t blank = requestLine.find(' ');
    const size_t lastBlank = requestLine.rfind(' ');
    if (blank == std::string_view::npos || lastBlank <= blank)
        return paramErr;
    const std::string_view method = requestLine.substr(0, blank);
    const std::string_view target = requestLine.substr(blank + 1, lastBlank - blank - 1);

    // Content-MD5, Content-Type and Date as they stand, then every x-amz-
    // header by its lower-case name in name order (the values of a name
    // repeated joined by commas), then the resource. A standard header that
    // a session added again after composition stands once per line, each
    // time with its first value, as S3's own signers (botocore) sign it.
    std::string first[3];
    // Counts how often each standard header occurs. An absent one still yields an empty line in
    // the signed string; a Date seen twice yields its first value on two lines.
    int seen[3] = {0, 0, 0};
    std::map<std::string, std::string> amz;
    size_t signatureAt = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i].second;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string name = LowerASCII(TrimBlanks(line.substr(0, colon)));
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        static const char* const kStandard[] = {"content-md5", "content-type", "date"};
        for (int k = 0; k < 3; ++k) {
            if (name == kStandard[k] && seen[k]++ == 0)
                first[k] = std::string(value);
        }
        if (name.compare(0, 6, "x-amz-") == 0) {
            std::string& joined = amz[name];
            joined += (joined.empty() ? "" : ",") + std::string(value);
        }
        // The signature follows the last colon, so a colon in the user part does no harm. The
        // exact length tells a placeholder or an earlier signature from other text.
        if (name == "authorization" && value.compare(0, 4, "AWS ") == 0) {
            const size_t keyEnd = line.rfind(':');
            if (keyEnd > colon && line.size() - keyEnd - 1 == kS3SignatureLength)
                signatureAt = lines[i].first + keyEnd + 1;
        }
    }
    // Zero can stand for "not found" because the request line occupies the start of the buffer.
    if (signatureAt == 0)
        return paramErr;
    // A request dated by x-amz-date signs an empty Date line, as S3 reads
    // it: that header dates the request, whatever Date says.
    if (amz.count("x-amz-date") != 0)
        seen[2] = 0;
    std::string toSign = std::string(method) + "\n";
    for (int k = 0; k < 3; ++k) {
        for (int n = 0; n < seen[k]; ++n)
            toSign += (n == 0 ? "" : "\n") + first[k];
        toSign += "\n";
    }
    // The map iterates in name order, which is the order the signature requires.
    for (const auto& [name, value] : amz)
        toSign += name + ":" + value + "\n";
    toSign += CanonicalResource(target);
    SafeStr<kHTTPRequestCapacity * 2> data;
    // Checked before the assignment, since a shortened string would give a signature that does not
    // match the request.
    if (toSign.size() > data.capacity)
        return paramErr;
    data.Assign(toSign);
    String255 signature;
    if (HMACSHA1Base64(secretKey, data, signature) != noErr || signature.length != SInt32(kS3SignatureLength))
        return paramErr;
    std::memcpy(buffer + signatureAt, signature.Chars(), kS3SignatureLength);
    return noErr;
}

// Adds text at the end of the headers: as a line of its own with newLine, otherwise as a
// continuation of the last header line. The caller must sign an S3 request again afterwards if the
// added text is part of what is signed.
OSStatus InsertHTTPHeaderLine(UInt8* buffer, SInt32& length, const SafeString& line, Boolean newLine) {
    if (HasLineBreakOrNul(line))
        return paramErr;
    const SInt32 shift = line.length + (newLine ? 1 : 0);
    // The sum is made in 64 bits so that it cannot overflow. One byte is reserved for a CR even
    // when newLine is false.
    if (SInt64(length) + line.length + 1 > kHTTPRequestLimit)
        return paramErr;
    SInt32 at = -1;
    // The first pair is the end of the headers; later pairs may belong to the body. Text already
    // expanded to CR LF has no such pair and is refused.
    for (SInt32 i = 0; i + 1 < length; ++i) {
        if (buffer[i] == '\r' && buffer[i + 1] == '\r') {
            at = i;
            break;
        }
    }
    if (at < 0)
        return paramErr;
    // The regions overlap, hence memmove. The closing CR CR moves along with the body, so the
    // inserted text ends up in front of it and needs no CR of its own at its end.
    std::memmove(buffer + at + shift, buffer + at, size_t(length - at));
    if (newLine) {
        buffer[at] = '\r';
        std::memcpy(buffer + at + 1, line.Chars(), size_t(line.length));
    } else {
        std::memcpy(buffer + at, line.Chars(), size_t(line.length));
    }
    length += shift;
    return noErr;
}

// Works in place and returns the new length, or -1 with the text untouched if it does not fit.
// Call it once only: a second run would turn CR LF into CR LF LF.
SInt32 ExpandRequestLineEnds(UInt8* text, SInt32 length, SInt32 capacity) {
    SInt64 crs = 0;
    for (SInt32 i = 0; i < length; ++i)
        crs += text[i] == '\r';
    const SInt64 expanded = length + crs;
    if (expanded > capacity)
        return -1;
    // From the end, so every byte moves once.
    SInt64 to = expanded;
    // The write position is never below the read position, so no unread byte is overwritten. "a\r"
    // grows from 2 to 3 bytes: LF goes to index 2, CR to 1, and "a" stays at 0.
    for (SInt32 from = length; from-- > 0;) {
        if (text[from] == '\r')
            text[--to] = '\n';
        text[--to] = text[from];
    }
    return SInt32(expanded);
}

// Gives the version as major * 100 + minor, with a one-digit minor counted as tens. The version is
// stored before the status code is checked, so the outputs mean nothing when the result is false.
Boolean ParseHTTPStatusLine(const SafeString& line, SInt32& version, SInt32& status, SafeString& reason) {
    String2502 word, rest;
    SplitAtFirstChar(line, ' ', word, rest);
    // Eight to ten characters leave three to five after the prefix, from "1.1" to "10.10". A
    // version without a minor part, as in "HTTP/2", is refused.
    if (word.length < 8 || word.length > 10)
        return false;
    // The first five characters ("HTTP/") are not examined.
    std::string v(word.View().substr(5));
    // Pads to the form "dd.dd". "1.1" becomes "01.1", then "01.10", and finally 110; "1.0" gives
    // 100, and "10.1" needs only the trailing zero and gives 1010.
    if (v.size() <= 4 && (v.size() < 3 || v[2] != '.'))
        v = std::string(1, '0') + v;
    if (v.size() <= 4)
        v += '0';
    if (v.size() != 5 || v[2] != '.')
        return false;
    v.erase(2, 1);
    SInt32 value = 0;
    for (char c : v) {
        if (!IsDigitChar(c))
            return false;
        value = value * 10 + (c - '0');
    }
    version = value;
    String2502 code;
    SplitAtFirstChar(rest, ' ', code, reason);
    // The length is tested first, so the three character reads stay inside the string. Any three
    // digits pass, with no check on their range.
    if (code.length != 3 || !IsDigitChar(code.CharsAsChar()[0]) || !IsDigitChar(code.CharsAsChar()[1]) ||
        !IsDigitChar(code.CharsAsChar()[2]))
        return false;
    status = (code.Chars()[0] - '0') * 100 + (code.Chars()[1] - '0') * 10 + (code.Chars()[2] - '0');
    return true;
}
