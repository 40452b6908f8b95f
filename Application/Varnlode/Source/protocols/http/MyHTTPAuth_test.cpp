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
    EXPECT_EQ(Line(session, "Aladdin", "open sesame"), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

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

// User and password reach the server as the URL gave them, decoded once
// when it was read: a "%41" the user typed stays "%41", over Basic as over
// Digest, so the two schemes agree on the same credentials.
TEST_F(HTTPAuthTest, CredentialsAreDecodedOnceOnly) {
    const SInt32 basic = Challenge("http://h.test/", "Basic realm=\"r\"");
    EXPECT_EQ(Line(basic, "u", "p%41ss"), "Authorization: Basic dTpwJTQxc3M=") << "u:p%41ss";
    EXPECT_EQ(Line(basic, "a%3Ab", "c%0D"), "Authorization: Basic YSUzQWI6YyUwRA==") << "a%3Ab:c%0D";
    const SInt32 digest = Challenge("http://d.test/", "Digest realm=\"r\", nonce=\"n\"");
    String255 ha1;
    MD5HexString(ha1, String255("u:r:p%41ss"));
    String255 ha2, response;
    MD5HexString(ha2, String255("GET:/"));
    MD5HexString(response, String255(ha1.Str() + ":n:" + ha2.Str()));
    EXPECT_NE(Line(digest, "u", "p%41ss").find("response=\"" + response.Str() + "\""), std::string::npos);
}

// The forms other clients read: an unquoted realm, parameters after the
// realm, several challenges in one header (the first Digest one wins, Basic
// only without one), schemes we do not speak between them.
TEST_F(HTTPAuthTest, ChallengeForms) {
    const struct {
        const char* value;
        SInt32 kind; // 0 no session
        const char* realm;
    } rows[] = {
        {"Basic realm=files", kAuthBasic, "files"},
        {"basic REALM = \"files\"", kAuthBasic, "files"},
        {"Basic realm=\"files\", charset=\"UTF-8\"", kAuthBasic, "files"},
        {"Basic charset=\"UTF-8\", realm=\"files\"", kAuthBasic, "files"},
        {"Basic realm=\"a, b\"", kAuthBasic, "a, b"},
        {"Basic realm=\"a\", Digest realm=\"b\", nonce=\"n\"", kAuthDigest, "b"},
        {"Digest realm=\"b\", qop=\"auth,auth-int\", nonce=\"n\", Basic realm=\"a\"", kAuthDigest, "b"},
        {"Negotiate, Basic realm=\"x\"", kAuthBasic, "x"},
        {"Negotiate YII+/w==, Basic realm=\"x\"", kAuthBasic, "x"},
        {"Bearer realm=\"api\", error=\"invalid_token\", Basic realm=x", kAuthBasic, "x"},
        {"Digest realm=\"b\", algorithm=SHA-256, nonce=\"n\", Digest realm=\"c\", nonce=\"m\"", kAuthDigest,
         "c"},
        {"Basic", 0, ""},
        {"Basic charset=\"UTF-8\"", 0, ""},
        {"Negotiate abc", 0, ""},
        {"", 0, ""},
    };
    for (const auto& r : rows) {
        const SInt32 session = Challenge("http://h.test/", r.value);
        String255 realm;
        GetAuthSessionRealm(session, realm);
        EXPECT_EQ(realm.Str(), r.realm) << r.value;
        const std::string line = Line(session, "u", "p");
        EXPECT_EQ(line.find(r.kind == kAuthBasic ? "Authorization: Basic " : "Authorization: Digest ") == 0,
                  r.kind != 0)
            << r.value;
        StopAuthSessions();
        SInt32 code;
        StartAuthSessions(code);
    }
}

// A realm in ISO Latin 1 (a server configured in Latin 1) still makes a
// session. It is shown and keys the keychain as UTF-8, the same every time;
// Digest hashes and sends the server's own bytes.
TEST_F(HTTPAuthTest, ChallengesThatAreNotUTF8AreReadAsLatin1) {
    for (const char* scheme : {"Basic", "Digest"}) {
        const std::string value = std::string(scheme) + " realm=\"Z\xFCrich\", nonce=\"n\"";
        const SInt32 first = Challenge("http://h.test/", value);
        ASSERT_NE(first, 0) << scheme;
        String255 realm;
        GetAuthSessionRealm(first, realm);
        EXPECT_EQ(realm.Str(), "Z\xC3\xBCrich") << scheme;
        const SInt32 again = Challenge("http://h.test/", value);
        GetAuthSessionRealm(again, realm);
        EXPECT_EQ(realm.Str(), "Z\xC3\xBCrich") << scheme << ": stable";
        if (std::string(scheme) == "Digest") {
            const std::string line = Line(again, "u", "p");
            EXPECT_NE(line.find("realm=\"Z\xFCrich\""), std::string::npos) << line;
            String255 ha1, ha2, response;
            MD5HexString(ha1, String255("u:Z\xFCrich:p"));
            MD5HexString(ha2, String255("GET:/"));
            MD5HexString(response, String255(ha1.Str() + ":n:" + ha2.Str()));
            EXPECT_NE(line.find(response.Str()), std::string::npos) << line;
        }
    }
    // A long one is cut between whole characters where it is shown.
    const SInt32 wide = Challenge("http://w.test/", "Basic realm=\"" + std::string(200, '\xFC') + "\"");
    String255 cut;
    GetAuthSessionRealm(wide, cut);
    std::string expected;
    for (int i = 0; i < 127; ++i)
        expected += "\xC3\xBC";
    EXPECT_EQ(cut.Str(), expected);
    // A UTF-8 realm stays as it is.
    const SInt32 utf8 = Challenge("http://u.test/", "Basic realm=\"Z\xC3\xBCrich\"");
    String255 realm;
    GetAuthSessionRealm(utf8, realm);
    EXPECT_EQ(realm.Str(), "Z\xC3\xBCrich");
}

// MD5-sess: every request has a fresh client nonce and its session key is
// made with it, as the server computes it from what the request carries.
TEST_F(HTTPAuthTest, SessionKeysFollowEachRequestsClientNonce) {
    int n = 0;
    SetClientNonceSourceForTesting([&n](SafeString& c) { c = n++ == 0 ? "c1" : "c2"; });
    const SInt32 session =
        Challenge("http://h.test/", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\"");
    ASSERT_NE(session, 0);
    for (const char* expectedCnonce : {"c1", "c2"}) {
        const std::string line = Line(session, "u", "p");
        String255 inner, key, ha2, response;
        MD5HexString(inner, String255("u:r:p"));
        MD5HexString(key, String255(inner.Str() + ":n:" + expectedCnonce));
        MD5HexString(ha2, String255("GET:/"));
        const std::string nc = std::string(expectedCnonce) == "c1" ? "00000001" : "00000002";
        MD5HexString(response,
                     String255(key.Str() + ":n:" + nc + ":" + expectedCnonce + ":auth:" + ha2.Str()));
        EXPECT_NE(line.find("cnonce=\"" + std::string(expectedCnonce) + "\""), std::string::npos) << line;
        EXPECT_NE(line.find("response=\"" + response.Str() + "\""), std::string::npos) << line;
    }
}
