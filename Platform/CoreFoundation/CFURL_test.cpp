#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "CoreFoundation/CFURL.h"
#include "CoreFoundation/CoreFoundation.h"

namespace {

using vltest::TextOf;

// The string, released.
std::string Take(CFStringRef s) {
    std::string out = TextOf(s);
    if (s)
        CFRelease(s);
    return out;
}

CFURLRef URL(const char* text, CFURLRef base = nullptr) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    CFURLRef u = CFURLCreateWithString(nullptr, s, base);
    CFRelease(s);
    return u;
}

TEST(CFURL, ComponentsTable) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        SInt32 port;
        const char* user;
        const char* password;
        const char* path;
        const char* query;
        const char* fragment;
    } cases[] = {
        {"ftp://joe:s%40cret@ftp.example.com:2121/pub/a%20b.txt", "ftp", "ftp.example.com", 2121, "joe",
         "s@cret", "/pub/a%20b.txt", "(nil)", "(nil)"},
        {"https://example.com/search?q=a%26b&x=1#top", "https", "example.com", -1, "(nil)", "(nil)",
         "/search", "q=a%26b&x=1", "top"},
        {"sftp://[::1]:22/home/", "sftp", "::1", 22, "(nil)", "(nil)", "/home/", "(nil)", "(nil)"},
        {"http://user@host", "http", "host", -1, "user", "(nil)", "", "(nil)", "(nil)"},
        {"file:///tmp/x", "file", "(nil)", -1, "(nil)", "(nil)", "/tmp/x", "(nil)", "(nil)"},
        {"relative/path?x", "(nil)", "(nil)", -1, "(nil)", "(nil)", "relative/path", "x", "(nil)"},
    };
    for (const Case& c : cases) {
        CFURLRef u = URL(c.url);
        ASSERT_NE(u, nullptr) << c.url;
        EXPECT_EQ(Take(CFURLCopyScheme(u)), c.scheme) << c.url;
        EXPECT_EQ(Take(CFURLCopyHostName(u)), c.host) << c.url;
        EXPECT_EQ(CFURLGetPortNumber(u), c.port) << c.url;
        EXPECT_EQ(Take(CFURLCopyUserName(u)), c.user) << c.url;
        EXPECT_EQ(Take(CFURLCopyPassword(u)), c.password) << c.url;
        EXPECT_EQ(Take(CFURLCopyPath(u)), c.path) << c.url;
        EXPECT_EQ(Take(CFURLCopyQueryString(u, nullptr)), c.query) << c.url;
        EXPECT_EQ(Take(CFURLCopyFragment(u, nullptr)), c.fragment) << c.url;
        EXPECT_EQ(TextOf(CFURLGetString(u)), c.url);
        CFRelease(u);
    }
}

TEST(CFURL, TextThatIsNoURLIsRefused) {
    for (const char* bad : {"http://a b/", "http://host/%zz", "http://host/%4", "http://h\xC3\xA9/", "a\tb"})
        EXPECT_EQ(URL(bad), nullptr) << bad;
    // From bytes, non-ASCII text is escaped as UTF-8 rather than refused.
    const char* text = "http://host/caf\xC3\xA9";
    CFURLRef u = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text), CFIndex(strlen(text)),
                                      kCFStringEncodingUTF8, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(TextOf(CFURLGetString(u)), "http://host/caf%C3%A9");
    CFRelease(u);
}

TEST(CFURL, ResolvesAgainstBase) {
    CFURLRef base = URL("http://a/b/c/d;p?q");
    struct Case {
        const char* ref;
        const char* absolute;
    } cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"ftp://x/y", "ftp://x/y"},
        {"", "http://a/b/c/d;p?q"},
    };
    for (const Case& c : cases) {
        CFURLRef rel = URL(c.ref, base);
        ASSERT_NE(rel, nullptr) << c.ref;
        CFURLRef abs = CFURLCopyAbsoluteURL(rel);
        EXPECT_EQ(TextOf(CFURLGetString(abs)), c.absolute) << c.ref;
        EXPECT_EQ(Take(CFURLCopyHostName(rel)), Take(CFURLCopyHostName(abs))) << c.ref;
        CFRelease(abs);
        CFRelease(rel);
    }
    CFRelease(base);
}

TEST(CFURL, FileSystemPaths) {
    CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/My Files/r\xC3\xA9sum\xC3\xA9 #1.txt"),
                                               kCFURLPOSIXPathStyle, false);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(TextOf(CFURLGetString(u)), "file:///tmp/My%20Files/r%C3%A9sum%C3%A9%20%231.txt");
    EXPECT_EQ(Take(CFURLCopyFileSystemPath(u, kCFURLPOSIXPathStyle)),
              "/tmp/My Files/r\xC3\xA9sum\xC3\xA9 #1.txt");
    EXPECT_EQ(Take(CFURLCopyLastPathComponent(u)), "r\xC3\xA9sum\xC3\xA9 #1.txt");
    EXPECT_EQ(Take(CFURLCopyPathExtension(u)), "txt");
    EXPECT_FALSE(CFURLHasDirectoryPath(u));

    CFURLRef parent = CFURLCreateCopyDeletingLastPathComponent(nullptr, u);
    EXPECT_EQ(TextOf(CFURLGetString(parent)), "file:///tmp/My%20Files/");
    EXPECT_TRUE(CFURLHasDirectoryPath(parent));
    CFURLRef child = CFURLCreateCopyAppendingPathComponent(nullptr, parent, CFSTR("sub dir"), true);
    EXPECT_EQ(TextOf(CFURLGetString(child)), "file:///tmp/My%20Files/sub%20dir/");
    EXPECT_EQ(Take(CFURLCopyFileSystemPath(child, kCFURLPOSIXPathStyle)), "/tmp/My Files/sub dir");
    for (CFURLRef o : {u, parent, child})
        CFRelease(o);

    // A name that is not UTF-8 survives the round trip byte for byte.
    const UInt8 latin[] = "/srv/caf\xE9";
    CFURLRef raw = CFURLCreateFromFileSystemRepresentation(nullptr, latin, 9, false);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(TextOf(CFURLGetString(raw)), "file:///srv/caf%E9");
    UInt8 back[64];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(raw, true, back, sizeof back));
    EXPECT_STREQ(reinterpret_cast<char*>(back), "/srv/caf\xE9");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(raw, true, back, 9)); // no room for the zero byte
    CFRelease(raw);

    // A relative path is relative to the current folder.
    CFURLRef rel = CFURLCreateWithFileSystemPath(nullptr, CFSTR("a/b"), kCFURLPOSIXPathStyle, false);
    ASSERT_NE(rel, nullptr);
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    CFURLRef abs = CFURLCopyAbsoluteURL(rel);
    UInt8 path[2048];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(abs, true, path, sizeof path));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), std::string(cwd) + "/a/b");
    CFRelease(abs);
    CFRelease(rel);

    CFURLRef web = URL("http://host/x");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(web, true, path, sizeof path));
    CFRelease(web);
}

TEST(CFURL, BytesThatAreNotUTF8ReadAsLatin1FromTheStart) {
    // Each part has valid UTF-8 before the stray byte, so a decoder that
    // keeps what it made before falling back shows that text twice.
    CFURLRef u = URL("ftp://us%C3%A9r%FF:p%C3%A4ss%FF@h%C3%B6st%FF/tmp/ab%C3%A7%FF");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Take(CFURLCopyUserName(u)), "us\xC3\x83\xC2\xA9r\xC3\xBF");
    EXPECT_EQ(Take(CFURLCopyPassword(u)), "p\xC3\x83\xC2\xA4ss\xC3\xBF");
    EXPECT_EQ(Take(CFURLCopyHostName(u)), "h\xC3\x83\xC2\xB6st\xC3\xBF");
    EXPECT_EQ(Take(CFURLCopyLastPathComponent(u)), "ab\xC3\x83\xC2\xA7\xC3\xBF");
    CFRelease(u);

    CFURLRef file = URL("file:///tmp/abc%FF");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Take(CFURLCopyFileSystemPath(file, kCFURLPOSIXPathStyle)), "/tmp/abc\xC3\xBF");
    CFRelease(file);
}

TEST(CFURL, PercentEscapes) {
    CFStringRef text = CFStringCreateWithCString(nullptr, "a b/c?d&e%f\xC3\xA9", kCFStringEncodingUTF8);
    CFStringRef escaped =
        CFURLCreateStringByAddingPercentEscapes(nullptr, text, nullptr, CFSTR("/?&"), kCFStringEncodingUTF8);
    EXPECT_EQ(TextOf(escaped), "a%20b%2Fc%3Fd%26e%25f%C3%A9");
    EXPECT_EQ(Take(CFURLCreateStringByAddingPercentEscapes(nullptr, text, CFSTR(" "), nullptr,
                                                           kCFStringEncodingISOLatin1)),
              "a b/c?d&e%25f%E9");
    CFStringRef decoded = CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, CFSTR(""));
    EXPECT_TRUE(CFEqual(decoded, text));
    EXPECT_EQ(Take(CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, CFSTR("/"))),
              "a b%2Fc?d&e%f\xC3\xA9");
    EXPECT_EQ(Take(CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, nullptr)), TextOf(escaped));
    // Malformed escapes and bytes that are not UTF-8 give nil.
    EXPECT_EQ(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("%E9"), CFSTR("")), nullptr);
    EXPECT_EQ(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("%G1"), CFSTR("")), nullptr);
    EXPECT_EQ(Take(CFURLCreateStringByReplacingPercentEscapesUsingEncoding(nullptr, CFSTR("%E9"), CFSTR(""),
                                                                           kCFStringEncodingISOLatin1)),
              "\xC3\xA9");
    for (CFStringRef o : {text, escaped, decoded})
        CFRelease(o);
}

TEST(CFURL, ReadAndWriteFileResources) {
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const std::string file = dir + "/cfurl resource " + std::to_string(getpid());
    CFStringRef path = CFStringCreateWithCString(nullptr, file.c_str(), kCFStringEncodingUTF8);
    CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
    CFRelease(path);

    SInt32 error = 1;
    CFDataRef data = nullptr;
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, u, &data, nullptr, nullptr, &error));
    EXPECT_EQ(error, kCFURLResourceNotFoundError);
    EXPECT_EQ(data, nullptr);

    const UInt8 bytes[] = {'p', 'l', 0, 'i', 's', 't'};
    CFDataRef out = CFDataCreate(nullptr, bytes, 6);
    EXPECT_TRUE(CFURLWriteDataAndPropertiesToResource(u, out, nullptr, &error));
    EXPECT_EQ(error, 0);
    const UInt8 shorter[] = {'x'};
    CFDataRef out2 = CFDataCreate(nullptr, shorter, 1);
    EXPECT_TRUE(CFURLWriteDataAndPropertiesToResource(u, out2, nullptr, &error)); // replaces, not overlays
    ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, u, &data, nullptr, nullptr, &error));
    EXPECT_TRUE(CFEqual(data, out2));
    CFRelease(data);
    unlink(file.c_str());

    CFURLRef web = URL("http://127.0.0.1/x");
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(web, out, nullptr, &error));
    EXPECT_EQ(error, kCFURLUnknownSchemeError);
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, web, &data, nullptr, nullptr, &error));
    EXPECT_EQ(error, kCFURLUnknownSchemeError);
    CFURLRef missingFolder = URL("file:///nonexistent-folder-b1/x");
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(missingFolder, out, nullptr, &error));
    EXPECT_EQ(error, kCFURLResourceNotFoundError);
    for (CFTypeRef o :
         {CFTypeRef(u), CFTypeRef(out), CFTypeRef(out2), CFTypeRef(web), CFTypeRef(missingFolder)})
        CFRelease(o);
}

} // namespace
