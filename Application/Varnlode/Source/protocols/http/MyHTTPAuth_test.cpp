#include "protocols/http/MyHTTPAuth.h"

#include "core/MyDigests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class HTTPAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        SInt32 code = 0;
        ASSERT_EQ(StartAuthSessions(code), noErr);
        SetClientNonceSourceForTesting([](SafeString& c) { c = "0a4f113b"; });
    }
    void TearDown() override {
        StopAuthSessions();
        SetClientNonceSourceForTesting(nullptr);
    }
    static SInt32 Challenge(const std::string& url, const std::string& value, SInt32 session = 0,
                            bool reset = true) {
        ParseAuthenticateHeader(String2502(url), String2502(value), reset, session);
        return session;
    }
    static SInt32 Find(const std::string& url) {
        SInt32 session = -1;
        FindAuthSessionForURL(String2502(url), session);
        return session;
    }
    static std::string Line(SInt32 session, const std::string& user, const std::string& password,
                            const std::string& method = "GET", const std::string& target = "/") {
        String2502 line;
        BuildAuthorizationHeader(session, String255(user), String255(password), String255(method),
                                 String2502(target), line);
        return line.Str();
    }
};

} // namespace

TEST_F(HTTPAuthTest, DigestResponseMatchesRfc2617) {
    const SInt32 session = Challenge(
        "http://www.example.test/dir/index.html",
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    ASSERT_NE(session, 0);
    EXPECT_EQ(Line(session, "Mufasa", "Circle Of Life", "GET", "/dir/index.html"),
              "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",qop=auth,nc=00000001,"
              "cnonce=\"0a4f113b\",response=\"6629fae49393a05397450978507c4ef1\","
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    String255 realm;
    GetAuthSessionRealm(session, realm);
    EXPECT_EQ(realm.Str(), "testrealm@host.com");

    // The tenth request on one nonce counts in upper-case hex; a next nonce
    // starts again at 1.
    for (int i = 2; i <= 9; ++i)
        Line(session, "Mufasa", "Circle Of Life");
    EXPECT_NE(Line(session, "u", "p").find(",nc=0000000A,"), std::string::npos);
    ParseAuthenticationInfo(session, String2502("qop=auth, nextnonce=\"fresh\""));
    const std::string next = Line(session, "u", "p");
    EXPECT_NE(next.find("nonce=\"fresh\""), std::string::npos) << next;
    EXPECT_NE(next.find(",nc=00000001,"), std::string::npos);
}

TEST_F(HTTPAuthTest, BasicSpacesBelongToSchemeHostPortAndUser) {
    const SInt32 session = Challenge("http://h.test:8080/a/b.txt", "Basic realm=\"files\"");
    ASSERT_NE(session, 0);
    EXPECT_EQ(Find("http://h.test:8080/other/c.txt"), session);
    EXPECT_EQ(Find("http://h.test:8081/a/b.txt"), 0) << "another port";
    EXPECT_EQ(Find("https://h.test:8080/a/b.txt"), 0) << "another scheme";
    EXPECT_EQ(Find("http://u@h.test:8080/a/b.txt"), 0) << "a URL that names a user";
    // Aladdin:open sesame, with escapes decoded but for ":".
    EXPECT_EQ(Line(session, "Aladdin", "open%20sesame"), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(Line(session, "a%3Ab", "c"), "Authorization: Basic YSUzQWI6Yw==") << "a%3Ab:c";

    const SInt32 user = Challenge("http://u:secret@h.test/x", "Basic realm=\"r\"");
    EXPECT_EQ(Find("http://u:other@h.test/y"), user) << "whatever password the URL carries";
}

TEST_F(HTTPAuthTest, ChallengeTable) {
    struct Case {
        const char* name;
        const char* challenge;
        bool accepted;
    } cases[] = {
        {"MD5-sess without qop", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", false},
        {"MD5-sess with auth", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\"", true},
        {"auth-int and auth", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\"", true},
        {"auth-int alone", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false},
        {"no nonce", "Digest realm=\"r\"", false},
        {"two realms", "Digest realm=\"r\", realm=\"s\", nonce=\"n\"", false},
        {"unknown algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false},
        {"two algorithms", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5, algorithm=MD5", false},
        {"escaped quote kept", "Digest realm=\"a\\\"b\", nonce=\"n\"", true},
        {"unknown scheme", "Negotiate abc", false},
    };
    for (const Case& c : cases) {
        const SInt32 session = Challenge("http://h.test/", c.challenge);
        EXPECT_EQ(session != 0, c.accepted) << c.name;
        EXPECT_EQ(Find("http://h.test/x") != 0, c.accepted) << c.name << ": nothing left behind";
        StopAuthSessions();
        SInt32 code;
        StartAuthSessions(code);
    }
    const SInt32 quoted = Challenge("http://h.test/", "Digest realm=\"a\\\"b\", nonce=\"n\"");
    String255 realm;
    GetAuthSessionRealm(quoted, realm);
    EXPECT_EQ(realm.Str(), "a\"b");
    EXPECT_NE(Line(quoted, "u", "p").find("realm=\"a\\\"b\""), std::string::npos)
        << "escaped again when sent";
}

TEST_F(HTTPAuthTest, DomainsAndSeveralChallengesInOneResponse) {
    SInt32 session =
        Challenge("http://h.test/dav/x",
                  "Digest realm=\"r\", nonce=\"n\", domain=\"/dav/ http://other.test/ http: ftp://x/\"");
    ASSERT_NE(session, 0);
    EXPECT_EQ(Find("http://h.test/dav/y"), session);
    EXPECT_EQ(Find("http://other.test/z"), session);
    EXPECT_EQ(Find("http://h.test/elsewhere"), 0) << "the base URL itself is not covered";
    EXPECT_EQ(Find("http://third.test/"), 0) << "a bare scheme never covers every host";
    StopAuthSessions();

    // Basic then Digest: the Digest session replaces the Basic one.
    session = Challenge("http://h.test/", "Basic realm=\"b\"");
    const SInt32 basic = session;
    session = Challenge("http://h.test/", "Digest realm=\"d\", nonce=\"n\"", session, false);
    EXPECT_NE(session, basic);
    EXPECT_NE(Line(session, "u", "p").find("Digest"), std::string::npos);
    EXPECT_EQ(Find("http://h.test/"), session);
    // Digest then Basic: the Digest session stays.
    EXPECT_EQ(Challenge("http://h.test/", "Basic realm=\"b\"", session, false), session);
}

TEST_F(HTTPAuthTest, ANewChallengeSupersedesTheStaleSession) {
    const SInt32 first =
        Challenge("http://h.test/digest/a", "Digest realm=\"r\", nonce=\"old\", qop=\"auth\"");
    ASSERT_EQ(Find("http://h.test/digest/b"), first);
    // The 401 with stale=true comes on a new response record (number 0).
    const SInt32 second =
        Challenge("http://h.test/digest/b", "Digest realm=\"r\", nonce=\"new\", qop=\"auth\", stale=true");
    ASSERT_NE(second, 0);
    EXPECT_EQ(Find("http://h.test/digest/c"), second);
    EXPECT_NE(Line(second, "u", "p").find("nonce=\"new\""), std::string::npos);
    EXPECT_EQ(Line(first, "u", "p"), "") << "the old session is gone";
}

TEST_F(HTTPAuthTest, ParserReadsTokensAndQuotedStrings) {
    DigestParserObject parser;
    String2502 text("  a=b ,c = \"d\\\"e\",, f=g=h");
    parser.Init(text);
    String255 name, value;
    parser.SkipSeparators();
    ASSERT_TRUE(parser.ReadPair(name, value));
    EXPECT_EQ(name.Str() + "|" + value.Str(), "a|b");
    parser.SkipSeparators();
    ASSERT_TRUE(parser.ReadPair(name, value));
    EXPECT_EQ(name.Str() + "|" + value.Str(), "c|d\"e");
    parser.SkipSeparators();
    ASSERT_TRUE(parser.ReadPair(name, value));
    EXPECT_EQ(name.Str() + "|" + value.Str(), "f|g") << "a token stops at =";
    EXPECT_FALSE(parser.ReadPair(name, value));
}
