/*
 * Implements the host, URL, random number, byte and version helpers, most of which keep no state.
 * The host functions build on SplitHostPort, which reads the port backwards from the end of the
 * text and changes its arguments only on success. The two URL cleaners edit a std::string copy and
 * assign it back at the end. The random functions share one generator behind one lock, which is
 * not recursive, so a function holding it must not call another that takes it.
 */
#include "core/MyHostHelpers.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFURL.h"
#include "LaunchServices/LaunchServices.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Plain ASCII ranges, so a byte above 127 fails whatever the locale and whether or not char is
// signed.
bool IsHostChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.';
}

bool IsURLBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

char LowerASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool StartsWithIgnoringCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerASCII(s[i]) != LowerASCII(prefix[i]))
            return false;
    return true;
}

bool EndsWithIgnoringCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    // The index s.size() - n + i walks over the last n characters; the length test above keeps it
    // from wrapping.
    for (size_t i = 0; i < n; ++i)
        if (LowerASCII(s[s.size() - n + i]) != LowerASCII(suffix[i]))
            return false;
    return true;
}

// Each draw changes the generator's state, so drawing and seeding both happen under this lock.
std::mutex gRandomLock;
// Built and seeded from the system's random source on first use. Callers hold gRandomLock while
// they use the reference.
std::mt19937& Generator() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

} // namespace

// ---------------------------------------------------------------------------
// Hosts and ports

Boolean SplitHostPort(SafeString& host, UInt16& port) {
    const std::string text = host.Str();
    size_t i = text.size(); // i characters come before the trailing digits
    while (i > 0 && IsDigit(text[i - 1]))
        --i;
    // Before the digits there must be a separator and at least one host character, so ":21" (i is
    // 1) is refused. When i equals the size there are no digits at all.
    if (i < 2 || i == text.size())
        return false;
    char separator = text[i - 1];
    if (separator != ':' && separator != ' ')
        return false;
    UInt32 value = 0;
    for (size_t k = i; k < text.size(); ++k) {
        value = value * 10 + UInt32(text[k] - '0');
        // Checking after each digit also keeps the sum from overflowing: it never exceeds 65535 *
        // 10 + 9, however long the digits run.
        if (value > 65535)
            return false; // no port number; keeping the low bits would name another port
    }
    // Leaves out the separator too: in "server:21" i is 7, and the host keeps 6 characters.
    host.Assign(text.data(), i - 1);
    port = UInt16(value);
    return true;
}

void AppendPortToHost(SafeString& host, UInt16 port) {
    host.Append(":" + std::to_string(port));
}

// The port passes through a number, so leading zeros disappear as well: "server 0021" becomes
// "server:21".
void NormalizeHostPort(SafeString& host) {
    UInt16 port = 0;
    if (SplitHostPort(host, port))
        AppendPortToHost(host, port);
}

Boolean SplitHostPortWithDefault(const SafeString& text, UInt16 defaultPort, SafeString& host, UInt16& port) {
    String255 copy(text); // the text may be the host itself
    host.Assign(copy);
    // Set before the split, which leaves the port alone when it finds none.
    port = defaultPort;
    return SplitHostPort(host, port);
}

Boolean IsValidHostChars(const SafeString& text) {
    std::string_view s = text.View();
    if (s.empty() || s.find("..") != std::string_view::npos)
        return false;
    for (char c : s)
        if (!IsHostChar(c))
            return false;
    return true;
}

// The port is taken off before ";ssh", so "a;ssh:22" is reduced to "a" and accepted, while
// "a:22;ssh" keeps its colon and fails the character check.
Boolean IsValidHostName(const SafeString& text) {
    String255 host(text);
    UInt16 port = 0;
    SplitHostPort(host, port);
    std::string s = host.Str();
    if (EndsWithIgnoringCase(s, ";ssh"))
        host.Assign(s.data(), s.size() - 4);
    // A name beginning with "-" would reach ssh's command line as an option
    // ("-oProxyCommand=..."); no host name begins so.
    if (host.length > 0 && host.Chars()[0] == '-')
        return false;
    return IsValidHostChars(host);
}

Boolean IsValidUserName(const SafeString& text) {
    // The lower bound shuts out control characters and the space, the upper one DEL and every byte
    // of a non-ASCII UTF-8 character.
    for (unsigned char c : text.View())
        if (c < 33 || c > 126 || c == '/' || c == ':' || c == '@')
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// URL texts

void CleanURLText(SafeString& text) {
    std::string s = text.Str();

    size_t b = 0, e = s.size();
    while (b < e && IsURLBlank(s[b]))
        ++b;
    while (e > b && IsURLBlank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);

    // "<u>u": a link whose text repeats it.
    if (!s.empty() && s[0] == '<') {
        size_t p = s.find('>');
        if (p != std::string::npos && p + 1 < s.size()) {
            std::string inside = s.substr(1, p - 1);
            if (inside == s.substr(p + 1))
                s = inside;
        }
    }

    // Each bracket is removed on its own, so a text that has only one of them is cleaned too.
    if (!s.empty() && s.front() == '<')
        s.erase(0, 1);
    if (!s.empty() && s.back() == '>')
        s.pop_back();
    if (StartsWithIgnoringCase(s, "URL:"))
        s.erase(0, 4);

    // A URL broken over lines: drop each line end with the blanks around it.
    for (size_t i = 0; i < s.size(); ++i) {
        if ((s[i] != '\r' && s[i] != '\n') || i + 1 == s.size())
            continue;
        size_t from = i;
        while (from > 0 && IsURLBlank(s[from - 1]))
            --from;
        size_t to = i;
        while (to < s.size() && IsURLBlank(s[to]))
            ++to;
        s.erase(from, to - from);
        // Resumes at the first character after the gap, counting the loop's ++i. In "a\r\n   b"
        // the gap runs from 1 to 6, the text becomes "ab" and the scan goes on at 1. When the gap
        // began at 0, i wraps to the largest value and ++i brings it back to 0.
        i = from == 0 ? size_t(-1) : from - 1;
    }
    text.Assign(s);
}

// Applies each rule at most once per pass and repeats until a pass changes nothing.
// "/a/./b//c/../d" becomes "/a/./b/c/../d", then "/a/b/c/../d", then "/a/b/d" in the first pass,
// and the second ends the loop.
void RemoveDotSegments(SafeString& path) {
    std::string s = path.Str();
    for (;;) {
        const std::string before = s;
        size_t at;
        if ((at = s.find("//")) != std::string::npos)
            s.erase(at, 1);
        if (s.compare(0, 2, "./") == 0)
            s.erase(0, 2);
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0)
            s.pop_back();
        if ((at = s.find("/./")) != std::string::npos)
            s.erase(at, 2);

        size_t r = s.find("/../");
        if (r == std::string::npos && s.size() >= 3 && s.compare(s.size() - 3, 3, "/..") == 0) {
            // The added slash lets a final "/.." take the same path as one in the middle:
            // "/a/b/.." becomes "/a/b/../" with r at 4, and then "/a/".
            s += '/';
            r = s.size() - 4;
        }
        const bool foundDotDot = r != std::string::npos;
        if (foundDotDot) {
            // Needs its own case, since r - 1 would wrap and rfind would search the whole text.
            if (r == 0) {
                s.erase(0, 3); // "/../a" -> "/a"
            } else {
                size_t slash = s.rfind('/', r - 1);
                if (slash == std::string::npos)
                    s.erase(0, r + 4); // "b/../c" -> "c", "a/../" -> ""
                else if (slash == 0)
                    s.erase(0, r + 3); // "/b/../c" -> "/c"
                else
                    s.erase(slash, r + 3 - slash); // "a/b/../c" -> "a/c"
            }
        }
        // The loop must end, because each rule shortens the text, and the slash added for a final
        // "/.." is followed by the removal of at least three characters.
        if (s == before && !foundDotDot)
            break;
    }
    if (s == ".")
        s.clear();
    path.Assign(s);
}

// ---------------------------------------------------------------------------
// Random numbers, bytes, line ends

void SetRandomSeed(UInt32 seed) {
    std::lock_guard<std::mutex> guard(gRandomLock);
    Generator().seed(seed);
}

UInt32 RandomBelow(UInt32 n) {
    if (n < 1)
        return 0;
    std::lock_guard<std::mutex> guard(gRandomLock);
    // The mask leaves 31 bits, so the number before the division is at most 0x7FFFFFFF.
    return (Generator()() & 0x7FFFFFFFu) % n;
}

SInt32 RandomInRange(SInt32 low, SInt32 high) {
    if (high <= low)
        return low;
    // Computed in 64 bits because the full SInt32 range holds 4294967296 values, one more than 32
    // bits can express.
    UInt64 span = UInt64(SInt64(high) - SInt64(low)) + 1;
    UInt64 r;
    // A wide span draws on all 32 bits, as RandomBelow's 31 could not reach its upper end. The
    // other branch takes no lock here because RandomBelow takes it itself.
    if (span > 0x7FFFFFFFu) {
        std::lock_guard<std::mutex> guard(gRandomLock);
        r = UInt64(Generator()()) % span;
    } else {
        r = RandomBelow(UInt32(span));
    }
    return SInt32(SInt64(low) + SInt64(r));
}

Boolean BytesEqual(const void* a, const void* b, Size count) {
    // A count of 0 or less is answered before memcmp, so the pointers may then be nil.
    return count <= 0 || std::memcmp(a, b, size_t(count)) == 0;
}

// Replaces byte for byte and keeps the length, so a CR LF pair becomes two equal line ends, not
// one.
static void ReplaceByte(void* bytes, Size length, char from, char to) {
    char* p = static_cast<char*>(bytes);
    for (Size i = 0; i < length; ++i)
        if (p[i] == from)
            p[i] = to;
}

void ConvertCRToLF(void* bytes, Size length) {
    ReplaceByte(bytes, length, '\r', '\n');
}
void ConvertLFToCR(void* bytes, Size length) {
    ReplaceByte(bytes, length, '\n', '\r');
}

void ConvertCRToLFInHandle(Handle h) {
    if (h && *h && GetHandleSize(h) > 0)
        ConvertCRToLF(*h, GetHandleSize(h));
}

void ConvertLFToCRInHandle(Handle h) {
    if (h && *h && GetHandleSize(h) > 0)
        ConvertLFToCR(*h, GetHandleSize(h));
}

// ---------------------------------------------------------------------------
// Versions and animation formulas

String255 VersionToText(UInt32 v) {
    // 0x01216003 gives major 1, minor 2, fix 1, stage 0x60 and pre 3, hence "1.2.1b3".
    const UInt32 major = (v >> 24) & 0xFF, minor = (v >> 20) & 0xF, fix = (v >> 16) & 0xF;
    const UInt32 stage = (v >> 8) & 0xFF, pre = v & 0xFF;
    std::string s = std::to_string(major) + "." + std::to_string(minor);
    if (fix != 0)
        s += "." + std::to_string(fix);
    // Stage 0x80 with pre 0 gets no suffix; with another pre it is written "f" and the number.
    if (!(stage == 0x80 && pre == 0)) {
        switch (stage) {
        case 0x20:
            s += "d";
            break;
        case 0x40:
            s += "a";
            break;
        case 0x60:
            s += "b";
            break;
        case 0x80:
            s += "f";
            break;
        default:
            s += "<" + std::to_string(stage) + ">";
            break;
        }
        if (pre != 0)
            s += std::to_string(pre);
    }
    return String255(s);
}

float LogScaleValue(float x, float divisor) {
    // Adding 1 keeps the logarithm defined at 0, where the result is 0. The sign of x is lost.
    return float(std::log(std::fabs(x) / 100.0f + 1.0f) * 181.0f / divisor);
}

void LinearStep(float from, float to, float steps, float& step, float& distance) {
    distance = to - from;
    step = distance / steps;
}

// ---------------------------------------------------------------------------
// Opening a URL

OSStatus OpenURLString(const SafeString& url) {
    CFURLRef cf = CFURLCreateWithBytes(nullptr, url.Chars(), url.length, kCFStringEncodingUTF8, nullptr);
    // Returns early because CFRelease must not be given a null reference.
    if (!cf)
        return coreFoundationUnknownErr;
    OSStatus err = LSOpenCFURLRef(cf, nullptr);
    CFRelease(cf);
    return err;
}
