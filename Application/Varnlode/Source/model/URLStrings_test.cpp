#include "model/URLStrings.h"

#include "model/BundleTablesTest.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class URLs : public BundleTablesTest {
protected:
    void TearDown() override {
        SetLoginFolderIsRootProc(nullptr);
        BundleTablesTest::TearDown();
    }
};

struct Parsed {
    bool valid;
    ProtocolKind protocol;
    ActionKind action;
    std::string host, path, user, password;
};

Parsed Parse(const std::string& text) {
    Parsed p;
    String255 host, user, password;
    String2502 path;
    p.valid = ParseURL(String2502(text), p.protocol, p.action, host, path, user, password);
    p.host = host.Str();
    p.path = path.Str();
    p.user = user.Str();
    p.password = password.Str();
    return p;
}

std::string Build(ProtocolKind p, ActionKind a, const std::string& host, const std::string& path,
                  const std::string& user, const std::string& password, SInt32 mode) {
    String2502 url;
    BuildURL(url, p, a, String255(host), String2502(path), String255(user), String255(password), mode);
    return url.Str();
}

} // namespace

TEST_F(URLs, TheGrammar) {
    struct Row {
        const char* text;
        bool valid;
        ProtocolKind protocol;
        ActionKind action;
        const char* host;
        const char* path;
        const char* user;
        const char* password;
    } rows[] = {
        {"http://MyHost", true, 10, 0, "MyHost", "/", "", ""},
        {"HTTPS://h/a?q=1#f", true, 11, 0, "h", "/a?q=1#f", "", ""},
        {"ftp://host/", false, 0, 0, "", "", "", ""},
        {"fLI ftp://host:2121/pub/", true, 1, 3, "host:2121", "pub/", "", ""},
        {"fLI ftp://host//pub/x", true, 1, 3, "host", "/pub/x", "", ""},
        {"fLI ftp://host:/x", false, 0, 0, "", "", "", ""},
        {"fLI ftp://host:123456/x", true, 1, 3, "host", "123456/x", "", ""},
        {"fLI ftp://h:65536/", false, 0, 0, "", "", "", ""},
        {"fLI ftp://h 2121/a", true, 1, 3, "h:2121", "a", "", ""},
        {"sDN sftp://host:dir/f", true, 2, 2, "host", "dir/f", "", ""},
        {"sDN sftp://u@host:dir/f", false, 0, 0, "", "", "", ""},
        {"sDN sftp://u:p@host:dir/f", false, 0, 0, "", "", "", ""},
        {"fDN ftp://a%40b:p%3Aw%2F@h/x", true, 1, 2, "h", "x", "a@b", "p:w/"},
        {"fDN ftp://u:pa:ss@h:21/x", true, 1, 2, "h:21", "x", "u", "pa:ss"},
        {"fDN ftp://u@h/x", true, 1, 2, "h", "x", "u", ""},
        {"fDN ftp://@h/x", false, 0, 0, "", "", "", ""},
        {"fDN ftp://h/a/../b/./c", true, 1, 2, "h", "b/c", "", ""},
        {"lLI vftp://host;ssh:2222/x", true, 3, 3, "host;ssh:2222", "x", "", ""},
        {"hDN http://bad_host/", false, 0, 0, "", "", "", ""},
        {"hDN http://[::1]/", false, 0, 0, "", "", "", ""},
        {"hDN http:///x", false, 0, 0, "", "", "", ""},
        {"dLI file://localhost/a", true, 12, 3, "", "/a", "", ""},
        {"dLI file:///a", true, 12, 3, "", "/a", "", ""},
        {"dLI file://127.0.0.1/a", true, 12, 3, "", "/a", "", ""},
        {"dLI file://server/a", false, 0, 0, "", "", "", ""},
        {"dLI file://u@/a", false, 0, 0, "", "", "", ""},
        {"qLI varnlode://bookmarks/", true, 13, 3, "bookmarks", "/", "", ""},
        {"xLI http://h/", false, 0, 0, "", "", "", ""},
        {"FLI ftp://h/", true, 1, 3, "h", "", "", ""},
        {"hLD <URL:http://h/a>", true, 10, 4, "h", "/a", "", ""},
        // An "@" in the path names no user.
        {"hDN http://cdn.example:8080/img/logo@2x.png", true, 10, 2, "cdn.example:8080", "/img/logo@2x.png",
         "", ""},
        {"hLI http://good.example:80/@evil.example/", true, 10, 3, "good.example:80", "/@evil.example/", "",
         ""},
        {"fDN ftp://u@h:21/a@b", true, 1, 2, "h:21", "a@b", "u", ""},
        // The host ends at "/", "?" or "#": an "@" after it names no user.
        {"http://bank.example#@evil.example/", true, 10, 0, "bank.example", "/#@evil.example/", "", ""},
        {"http://bank.example?@evil.example/", true, 10, 0, "bank.example", "/?@evil.example/", "", ""},
        {"hDN http://u:p@h.example#x@y/", true, 10, 2, "h.example", "/#x@y/", "u", "p"},
        {"http://h.example:8080?x=1", true, 10, 0, "h.example:8080", "/?x=1", "", ""},
        {"fDN ftp://h?x@y", true, 1, 2, "h", "?x@y", "", ""},
        // A password holding "/" unescaped: no host "alice" with the folder
        // "se", whatever the protocol; web URLs have no scp-style paths.
        {"hDN http://alice:se/cret@files.example/x", false, 0, 0, "", "", "", ""},
        {"sDN sftp://alice:se/cret@files.example/x", false, 0, 0, "", "", "", ""},
        {"fDN ftp://alice:se/cret@files.example/x", false, 0, 0, "", "", "", ""},
        {"hDN http://host:dir/f", false, 0, 0, "", "", "", ""},
        {"wLI webdav://host:dav/", false, 0, 0, "", "", "", ""},
        // A host beginning with "-" would become an option of ssh.
        {"sLI sftp://-oProxyCommand=x/", false, 0, 0, "", "", "", ""},
        {"sLI sftp://u@-oProxyCommand/", false, 0, 0, "", "", "", ""},
        {"sLI sftp://u:p@-h:22/", false, 0, 0, "", "", "", ""},
        // The permissions suffix stays only for SP.
        {"fSP ftp://h/x;setpermissions=0644", true, 1, 13, "h", "x;setpermissions=0644", "", ""},
        {"fDN ftp://h/x;setpermissions=644", true, 1, 2, "h", "x", "", ""},
        // The older bullet form of a mode.
        {"fSP ftp://h/644\xE2\x80\xA2notes.txt", true, 1, 13, "h", "notes.txt;setpermissions=644", "", ""},
        {"fSP ftp://h/0755\xEF\xBD\xA5x", true, 1, 13, "h", "x;setpermissions=755", "", ""},
        {"fSP ftp://h/64\xE2\x80\xA2x", true, 1, 13, "h", "64\xE2\x80\xA2x", "", ""},
        {"fDN ftp://h/644\xE2\x80\xA2x", true, 1, 2, "h", "644\xE2\x80\xA2x", "", ""},
    };
    for (const Row& r : rows) {
        Parsed p = Parse(r.text);
        EXPECT_EQ(p.valid, r.valid) << r.text;
        EXPECT_EQ(p.protocol, r.protocol) << r.text;
        EXPECT_EQ(p.action, r.action) << r.text;
        EXPECT_EQ(p.host, r.host) << r.text;
        EXPECT_EQ(p.path, r.path) << r.text;
        EXPECT_EQ(p.user, r.user) << r.text;
        EXPECT_EQ(p.password, r.password) << r.text;
    }
    EXPECT_FALSE(Parse(std::string(300, 'h')).valid);
    EXPECT_FALSE(Parse("fLI ftp://" + std::string(256, 'h') + "/").valid);
    EXPECT_TRUE(Parse("fLI ftp://" + std::string(255, 'h') + "/").valid);
}

TEST_F(URLs, ComposingInEachPasswordForm) {
    struct Row {
        ProtocolKind protocol;
        ActionKind action;
        const char* host;
        const char* path;
        const char* user;
        const char* password;
        SInt32 mode;
        const char* url;
    } rows[] = {
        {1, 3, "h", "pub", "u", "pw", 1, "fLI ftp://u:@h/pub/"},
        {1, 3, "h", "pub", "u", "pw", 0, "fLI ftp://u:pw@h/pub/"},
        {1, 3, "h", "pub", "u", "", 0, "fLI ftp://u@h/pub/"},
        {1, 3, "h", "pub", "u", "pw", 2, "fLI ftp://u@h/pub/"},
        {1, 3, "h", "pub", "", "pw", 0, "fLI ftp://h/pub/"},
        {1, 3, "h", "pub", "", "", 1, "fLI ftp://h/pub/"},
        {1, 2, "h", "/srv/x", "", "", 0, "fDN ftp://h//srv/x"},
        {1, 3, "h", "pub/-R", "", "", 0, "fLI ftp://h/pub/-R"},
        {1, 3, "h", "a/./b/../c", "", "", 0, "fLI ftp://h/a/c/"},
        {1, 3, "h 2121", "", "", "", 0, "fLI ftp://h:2121/"},
        {1, 2, "h/pub", "x", "", "", 0, "fDN ftp://h/pub/x"},
        {10, 2, "h", "/a.html", "", "", 0, "hDN http://h/a.html"},
        {10, 3, "h", "", "", "", 0, "hLI http://h/"},
        {10, 3, "h", "/dir", "", "", 0, "hLI http://h/dir"},
        {5, 9, "h", "/new", "", "", 0, "wCD webdav://h/new/"},
        {7, 3, "s3.example", "/bucket", "key", "secret", 1, "aLI s3://key:@s3.example/bucket/"},
        {4, 3, "h", "/abs", "", "", 0, "cLI scp://h//abs/"},
        {12, 3, "ignored", "/Users/a", "u", "p", 0, "dLI file:///Users/a/"},
        {13, 3, "bookmarks", "", "u", "p", 0, "qLI varnlode://bookmarks/"},
        {1, 14, "h", "x/", "", "", 0, "fEW ftp://h/x"},
        {1, 13, "h", "x;setpermissions=644", "", "", 0, "fSP ftp://h/x;setpermissions=644"},
        {1, 13, "h", "x;setpermissions=644", "", "", 2, "fSP ftp://h/x"},
        {1, 2, "h", "x;setpermissions=644", "", "", 0, "fDN ftp://h/x"},
        {1, 2, "h", "x", "a@b/c", "p@ss", 0, "fDN ftp://a%40b%2Fc:p%40ss@h/x"},
        // No protocol gives no URL, never one of a server nobody chose.
        {0, 3, "h", "", "", "", 0, ""},
        {14, 3, "h", "", "", "", 0, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Build(r.protocol, r.action, r.host, r.path, r.user, r.password, r.mode), r.url) << r.url;

    // Where the engine found that the login folder is "/", absolute ftp
    // paths take one slash.
    SetLoginFolderIsRootProc([](const SafeString& host, const SafeString& user) -> Boolean {
        return host.View() == "root.example" && user.View() == "u";
    });
    EXPECT_EQ(Build(1, 2, "root.example", "/srv/x", "u", "", 0), "fDN ftp://u@root.example/srv/x");
    EXPECT_EQ(Build(1, 2, "root.example", "/srv/x", "other", "", 0), "fDN ftp://other@root.example//srv/x");
}

// Every protocol, every password form, hosts with ports and the ssh marker,
// user names and passwords with the characters that need escaping.
// A URL that would not hold its parts whole is never cut to fit (the cut
// text names another item, or breaks an escape in two): it is empty, and an
// empty text never parses.
TEST_F(URLs, NothingIsCutToFit) {
    // A relative FTP path: "ftp://h/" and the path.
    const std::string deep(2480, 'd');
    // The code and "ftp://h/" take 12 bytes: the URL just fits, then by one byte not.
    const std::string fits(2502 - 12, 'p'), over = fits + "q";
    EXPECT_EQ(Build(1, 2, "h", fits, "", "", 0).size(), 2502u);
    EXPECT_EQ(Build(1, 2, "h", over, "", "", 0), "");
    // The user and password are escaped: what fits before may not after.
    EXPECT_EQ(Build(1, 2, "h", fits.substr(20), std::string(10, '/'), "", 0), "");
    EXPECT_EQ(Build(1, 2, "h", fits.substr(20), "u", std::string(10, '/'), 0), "");
    EXPECT_FALSE(Parse("").valid);

    String2502 text(std::string(2499, 'x'));
    PrefixURLCode(text, kProtocolFTP, kActionDN);
    EXPECT_EQ(text.Str(), "");
    text.Assign("ftp://h/" + deep);
    PrefixURLCode(text, kProtocolFTP, kActionDN);
    EXPECT_TRUE(text.Str() == "fDN ftp://h/" + deep);

    // The item's path replaced: a path the URL cannot hold leaves it as it
    // was, on its own item.
    const std::string item = "fRF ftp://h/" + deep + "/data.txt";
    String2502 url(item);
    EXPECT_FALSE(SetURLPath(url, String2502(deep + "/data.txt.bak")));
    EXPECT_TRUE(url.Str() == item);
    EXPECT_TRUE(SetURLPath(url, String2502(deep + "/b")));
    EXPECT_TRUE(url.Str() == "fRF ftp://h/" + deep + "/b");

    // Joined paths: a name escaped past the end is refused, never cut inside
    // an escape.
    String2502 joined;
    EXPECT_TRUE(JoinEncodedPathComponent(String2502(deep), String255("a b"), joined));
    EXPECT_TRUE(joined.Str() == deep + "/a%20b");
    EXPECT_FALSE(JoinEncodedPathComponent(String2502(deep), String255(std::string(10, ' ')), joined));
    EXPECT_EQ(joined.Str(), "");
    EXPECT_FALSE(JoinPath(String2502(deep), String2502(std::string(40, 'n')), false, joined));
}

TEST_F(URLs, ComposedURLsParseBackToTheirParts) {
    const char* hosts[] = {"h", "host.example:2121", "h;ssh", "h;ssh:22", "a-b.c"};
    const char* users[] = {"", "u", "a@b", "a:b", "a/b", "50%", "first last", "caf\xC3\xA9"};
    const char* passwords[] = {"", "p", "p@ss:w/rd", "%41", " x "};
    const char* paths[] = {"", "a", "a/b.txt", "/abs/c", "dir/", "a@b:c"};
    for (ProtocolKind protocol = 1; protocol <= 13; ++protocol)
        for (ActionKind action : {kActionDN, kActionLI})
            for (const char* host : hosts)
                for (const char* user : users)
                    for (const char* password : passwords)
                        for (const char* path : paths)
                            for (SInt32 mode : {0, 1, 2}) {
                                std::string url = Build(protocol, action, host, path, user, password, mode);
                                Parsed p = Parse(url);
                                ASSERT_TRUE(p.valid) << url;
                                EXPECT_EQ(p.protocol, protocol) << url;
                                EXPECT_EQ(p.action, action) << url;
                                bool local = protocol == kProtocolFile;
                                bool keepsUser = protocol != kProtocolFile && protocol != kProtocolPlace;
                                EXPECT_EQ(p.host, local ? "" : host) << url;
                                EXPECT_EQ(p.user, keepsUser ? user : "") << url;
                                bool passwordWritten = keepsUser && mode == 0 && *user;
                                EXPECT_EQ(p.password, passwordWritten ? password : "") << url;
                                // The path comes back as written, made absolute
                                // where the protocol's paths always are.
                                std::string expected = path;
                                if (protocol >= 5 && expected.compare(0, 1, "/") != 0)
                                    expected = "/" + expected;
                                std::string folder = p.path;
                                if (action == kActionLI && folder.size() > expected.size())
                                    folder.pop_back();
                                EXPECT_EQ(folder, expected) << url;
                                EXPECT_EQ(
                                    Build(p.protocol, p.action, p.host, p.path, p.user, p.password, mode),
                                    url);
                            }
}

// A URL read without a kind code is written back without one, so hiding its
// password gives a URL that still reads; user names and passwords come back
// byte for byte, text or not, however often the URL is rebuilt.
TEST_F(URLs, RebuildingKeepsWhatWasRead) {
    String2502 url("http://u:secret@h.example/a");
    HidePasswordInURL(url);
    EXPECT_EQ(url.Str(), "http://u:@h.example/a");
    EXPECT_TRUE(Parse(url.Str()).valid);
    EXPECT_TRUE(URLHasPasswordPlaceholder(url));
    StripURLCode(url);
    EXPECT_EQ(url.Str(), "http://u:@h.example/a") << "no code, nothing stripped";

    for (const char* text : {"fDN ftp://%E9t%E9:p%FF%41@h/x", "http://caf%C3%A9:%E9@h.example/",
                             "hDN http://u%00v:%0D%0A@h.example/"}) {
        Parsed first = Parse(text);
        ASSERT_TRUE(first.valid) << text;
        std::string again =
            Build(first.protocol, first.action, first.host, first.path, first.user, first.password, 0);
        for (int round = 0; round < 3; ++round) {
            Parsed p = Parse(again);
            ASSERT_TRUE(p.valid) << again;
            EXPECT_EQ(p.user, first.user) << again;
            EXPECT_EQ(p.password, first.password) << again;
            again = Build(p.protocol, p.action, p.host, p.path, p.user, p.password, 0);
        }
    }
    EXPECT_EQ(Parse("fDN ftp://%E9t%E9:p%FF%41@h/x").user, "\xE9t\xE9");
    EXPECT_EQ(Parse("fDN ftp://%E9t%E9:p%FF%41@h/x").password, "p\xFF"
                                                               "A");
    EXPECT_EQ(Build(1, 2, "h", "x", "\xE9t\xE9", "p\xFF", 0), "fDN ftp://%E9t%E9:p%FF@h/x");
}

TEST_F(URLs, KindCodesAndListOrDownload) {
    const std::pair<const char*, ActionKind> rows[] = {
        {"hLD http://h/dir", kActionLI},
        {"hLD http://h/a.zip", kActionDN},
        {"hLD http://h/page.html", kActionLI},
        {"fLD ftp://h/pub/", kActionLI},
        {"fLD ftp://h", kActionLI},
        {"fLD ftp://h/README", kActionDN},
        {"fLD ftp://h/x.app", kActionLI},
        {"fLD ftp://h/x.c", kActionDN},
        {"fLD ftp://h/00index", kActionDN},
        {"fLD ftp://h/a.longext", kActionLI},
        {"fLD ftp://h/link -> a.txt", kActionDN},
        {"fLD ftp://h/..", kActionLI},
        {"fDN ftp://h/x", kActionDN},
        {"no code", kActionXX},
    };
    for (auto [url, action] : rows)
        EXPECT_EQ(URLCodeAction(String2502(url)), action) << url;

    String2502 url("fDN ftp://h/x");
    SetURLCodeAction(url, kActionRF);
    EXPECT_EQ(url.Str(), "fRF ftp://h/x");
    SetURLCode(url, kProtocolSFTP, kActionSP);
    EXPECT_EQ(url.Str(), "sSP ftp://h/x");
    ProtocolKind p;
    ActionKind a;
    TakeURLCode(url, p, a);
    EXPECT_EQ(url.Str(), "ftp://h/x");
    EXPECT_EQ(p, kProtocolSFTP);
    EXPECT_EQ(a, kActionSP);
    EXPECT_EQ(CopyWithoutURLCode(String2502("fDN ftp://h/x")).Str(), "ftp://h/x");
    url = "FDN ftp://h/x";
    TranslateURLCodePrefix(url);
    EXPECT_EQ(url.Str(), "FDN ftp://h/x");
}

TEST_F(URLs, PermissionsSuffixes) {
    const std::pair<const char*, const char*> rows[] = {
        {"x;setpermissions=644", "644"},
        {"x;SETPERMISSIONS=0755", "755"},
        {"x;setpermissions=7777", "7777"},
        {"x;setpermissions=abc", nullptr},
        {"x;setpermissions=888", nullptr},
        {"x;setpermissions=public-read", "public-read"},
        {"x;setpermissions=Public-Read-Write", "public-read-write"},
        {"x;setpermissions=", nullptr},
        {"x", nullptr},
    };
    for (auto [text, mode] : rows) {
        String255 m("junk");
        EXPECT_EQ(bool(GetURLSetPermissions(String2502(text), m)), mode != nullptr) << text;
        EXPECT_EQ(m.Str(), mode ? mode : "") << text;
    }
    String2502 text("x;setpermissions=644");
    SetURLSetPermissions(text, String255("0700"));
    EXPECT_EQ(text.Str(), "x;setpermissions=700");
    RemoveSetPermissionsSuffix(text);
    EXPECT_EQ(text.Str(), "x");
}

TEST_F(URLs, ComparisonsParentsAndPasswords) {
    EXPECT_TRUE(EqualURLs(String2502("hLI http://HOST/a/"), String2502("hDN http://host/a")));
    EXPECT_FALSE(EqualURLs(String2502("hLI http://h/a"), String2502("hLI http://h/A")));
    EXPECT_FALSE(EqualURLs(String2502("fLI ftp://u@h/a"), String2502("fLI ftp://v@h/a")));
    EXPECT_TRUE(EqualURLs(String2502("fLI ftp://u:1@h/a"), String2502("fDN ftp://u:2@h/a")));
    EXPECT_TRUE(EqualURLs(String2502("junk"), String2502("more junk")));
    EXPECT_TRUE(URLWithin(String2502("fDN ftp://h/pub/a"), String2502("fLI ftp://H/pub/")));
    EXPECT_FALSE(URLWithin(String2502("fDN ftp://h/pubx"), String2502("fLI ftp://h/pub/")));
    EXPECT_FALSE(URLWithin(String2502("sDN sftp://h/pub/a"), String2502("fLI ftp://h/pub/")));

    const std::pair<const char*, const char*> parents[] = {
        {"fDN ftp://h/pub/a", "fLI ftp://h/pub/"},
        {"fLI ftp://h/pub", "fLI ftp://h/"},
        {"fLI ftp://u:@h/pub/x/", "fLI ftp://u:@h/pub/"},
        {"fLI ftp://u:pw@h/pub/x", "fLI ftp://u:pw@h/pub/"},
        {"hDN http://h/a", "hLI http://h/"},
        {"hLI http://h/", nullptr},
        {"fLI ftp://h/", nullptr},
        {"fUP ftp://h/a/b", "fLI ftp://h/a/"},
        {"fMU ftp://h/a/b", nullptr},
    };
    for (auto [url, parent] : parents) {
        String2502 out("unchanged");
        EXPECT_EQ(bool(GetParentFolderURL(String2502(url), out)), parent != nullptr) << url;
        if (parent) {
            EXPECT_EQ(out.Str(), parent) << url;
        }
    }

    EXPECT_TRUE(URLHasPasswordPlaceholder(String2502("fLI ftp://u:@h/")));
    EXPECT_FALSE(URLHasPasswordPlaceholder(String2502("fLI ftp://u:p@h/")));
    EXPECT_FALSE(URLHasPasswordPlaceholder(String2502("fLI ftp://u@h/")));
    String2502 url("fLI ftp://u:secret@h/pub/");
    HidePasswordInURL(url);
    EXPECT_EQ(url.Str(), "fLI ftp://u:@h/pub/");
    url = "fLI ftp://u@h/pub/";
    HidePasswordInURL(url);
    EXPECT_EQ(url.Str(), "fLI ftp://u@h/pub/");
}

TEST_F(URLs, RecursiveListFlags) {
    struct Row {
        const char* path;
        bool keep;
        bool had;
        const char* result;
    } rows[] = {{"-R", false, true, ""},    {"/-R", false, true, "/"},      {"a/-R", false, true, "a"},
                {"a/-R", true, true, "a/"}, {"a/-r", false, false, "a/-r"}, {"a-R", false, false, "a-R"}};
    for (const Row& r : rows) {
        String2502 path(r.path);
        EXPECT_EQ(bool(HasRecursiveListFlag(path)), r.had) << r.path;
        EXPECT_EQ(bool(StripRecursiveListFlag(path, r.keep)), r.had) << r.path;
        EXPECT_EQ(path.Str(), r.result) << r.path;
    }
}
