#include "protocols/http/MyHTTPRequests.h"

#include "core/MyCFUtilities.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "protocols/http/MySHA1.h"
#include "CoreFoundation/CFBundle.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::function<CFAbsoluteTime()>& DateClock() {
    static std::function<CFAbsoluteTime()> clock;
    return clock;
}
std::function<void(SafeString&)>& SigningDate() {
    static std::function<void(SafeString&)> text;
    return text;
}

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
    UInt8* buffer;
    SInt32 length = 0;
    bool overflow = false;

    void Append(const void* bytes, size_t count) {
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
    const SafeString* params[] = {&p1, &p2, &p3};
    for (int i = 0; i < 3; ++i) {
        const char marker[] = {'^', char('1' + i), 0};
        if (StringPos(std::string_view(marker, 2), templ) > 0)
            expected += params[i]->length - 2;
    }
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

void HTTPDateText(CFAbsoluteTime at, SafeString& text) {
    static const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CFGregorianDate date = CFAbsoluteTimeGetGregorianDate(at, nullptr);
    const SInt32 weekday = CFAbsoluteTimeGetDayOfWeek(at, nullptr); // 1 Monday .. 7 Sunday
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[(weekday + 6) % 7],
                  int(date.day), kMonths[(date.month + 11) % 12], int(date.year), int(date.hour),
                  int(date.minute), int(date.second));
    text.Assign(std::string_view(out));
}

void GetCurrentHTTPDate(SafeString& text) {
    HTTPDateText(DateClock() ? DateClock()() : CFAbsoluteTimeGetCurrent(), text);
}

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
    if (withQuery && HasLineBreakOrNul(body))
        return paramErr;
    // Templates' parameters, the host in the Host line and the others, are
    // kept to 255 bytes; a longer one would be cut, so it fails instead.
    if (host.length > 255 || contentType.length > 255 || cannedACL.length > 255)
        return paramErr;

    static const SInt32 kMethodItems[] = {1, 1, 3, 2, 4, 5, 6, 7, 8};
    const SInt32 selector = p.method >= 0 && p.method <= 8 ? p.method : kHTTPGet;
    String255 method = GetTableString(kHTTPRequestTemplates, kMethodItems[selector]);

    RequestText text{buffer};
    String2502 line;
    bool fits = true;

    // The string to sign and the resource it ends with.
    SafeStr<5004> toSign;
    String2502 resource;
    String255 dateText;
    if (p.signForS3) {
        if (SigningDate())
            SigningDate()(dateText);
        else
            GetCurrentHTTPDate(dateText);
        resource.Assign(path);
        const SInt32 query = StringPos("?", resource);
        if (query > 0 && resource.View().substr(size_t(query - 1)) != "?acl")
            resource.length = query - 1;
        toSign.Append(method);
        toSign.Append("\n\n");
        toSign.Append(contentType);
        toSign.Append('\n');
        toSign.Append(dateText);
        toSign.Append('\n');
    }

    text.Append(method);
    text.Append(' ');
    String2502 target;
    if (p.viaProxy) {
        target.Append(GetTableString(kHTTPRequestTemplates, 9));
        target.Append(host);
    }
    fits = fits && size_t(target.length) + size_t(path.length) <= target.capacity;
    target.Append(path);
    if (withQuery) {
        fits = fits && size_t(target.length) + 1 + size_t(body.length) <= target.capacity;
        target.Append('?');
        target.Append(body);
        if (body == "acl" && p.signForS3) {
            fits = fits && size_t(resource.length) + 4 <= resource.capacity;
            resource.Append("?acl");
        }
    }
    text.Append(target);
    text.Append(' ');
    text.Append(GetTableString(kHTTPRequestTemplates, 10));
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

    if (user.length > 0 && !p.signForS3 && p.authorization != nullptr) {
        line.length = 0;
        p.authorization(p.authSession, user, password, method, target, line);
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
        if (p.signForS3) {
            fits = fits && TemplateLine(line, 27, cannedACL);
            toSign.Append(line);
            toSign.Append('\n');
        }
    }
    if (p.signForS3) {
        fits = fits && size_t(toSign.length) + size_t(resource.length) <= toSign.capacity;
        toSign.Append(resource);
        String255 signature;
        if (HMACSHA1Base64(password, toSign, signature) != noErr)
            return length = 0, paramErr;
        String255 credential(user);
        credential.Append(':');
        credential.Append(signature);
        fits = fits && size_t(user.length) + 1 + size_t(signature.length) <= 255;
        fits = fits && TemplateLine(line, 14, String10("AWS"), credential);
        text.Append(line);
        text.Append('\r');
        fits = fits && TemplateLine(line, 25, dateText);
        text.Append(line);
        text.Append('\r');
    }
    String255 product = GetTableString(kHTTPProductNameTable, 1);
    String255 version;
    GetBundleShortVersionString(CFBundleGetMainBundle(), version);
    TemplateLine(line, p.secondUserAgent ? 17 : 16, product, version, product);
    text.Append(line);
    text.Append('\r');
    if (!p.omitItems19And20) {
        for (SInt32 item : {19, 20}) {
            text.Append(GetTableString(kHTTPRequestTemplates, item));
            text.Append('\r');
        }
    }
    if (p.connectionCloseLine && !(p.offset == 0 && !p.item12)) {
        text.Append(GetTableString(kHTTPRequestTemplates, 21));
        text.Append('\r');
    }
    if (p.depth >= kHTTPDepth0 && p.depth <= kHTTPDepthInfinity) {
        static const char* const kDepths[] = {"0", "1", "infinity"};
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
        text.Append('\r');
    }
    if (!fits || text.overflow)
        return length = 0, paramErr;
    length = text.length;
    return noErr;
}

OSStatus InsertHTTPHeaderLine(UInt8* buffer, SInt32& length, const SafeString& line, Boolean newLine) {
    if (HasLineBreakOrNul(line))
        return paramErr;
    const SInt32 shift = line.length + (newLine ? 1 : 0);
    if (SInt64(length) + line.length + 1 > kHTTPRequestLimit)
        return paramErr;
    SInt32 at = -1;
    for (SInt32 i = 0; i + 1 < length; ++i) {
        if (buffer[i] == '\r' && buffer[i + 1] == '\r') {
            at = i;
            break;
        }
    }
    if (at < 0)
        return paramErr;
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

SInt32 ExpandRequestLineEnds(UInt8* text, SInt32 length, SInt32 capacity) {
    SInt64 crs = 0;
    for (SInt32 i = 0; i < length; ++i)
        crs += text[i] == '\r';
    const SInt64 expanded = length + crs;
    if (expanded > capacity)
        return -1;
    // From the end, so every byte moves once.
    SInt64 to = expanded;
    for (SInt32 from = length; from-- > 0;) {
        if (text[from] == '\r')
            text[--to] = '\n';
        text[--to] = text[from];
    }
    return SInt32(expanded);
}

Boolean ParseHTTPStatusLine(const SafeString& line, SInt32& version, SInt32& status, SafeString& reason) {
    String2502 word, rest;
    SplitAtFirstChar(line, ' ', word, rest);
    if (word.length < 8 || word.length > 10)
        return false;
    // The first five characters ("HTTP/") are not examined.
    std::string v(word.View().substr(5));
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
    if (code.length != 3 || !IsDigitChar(code.CharsAsChar()[0]) || !IsDigitChar(code.CharsAsChar()[1]) ||
        !IsDigitChar(code.CharsAsChar()[2]))
        return false;
    status = (code.Chars()[0] - '0') * 100 + (code.Chars()[1] - '0') * 10 + (code.Chars()[2] - '0');
    return true;
}
