// The HTTP sessions' shared steps: reading response headers, masking secrets
// in the transcript, the redirect rules and the credentials after a 401.
#include "protocols/http/HTTPSession.h"

#include "core/StringTables.h"
#include "core/Transcript.h"
#include "model/URLStrings.h"
#include "protocols/http/MyHTTPAuth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

HTTPResponseHeaders Read(const std::string& text, OSStatus expected = noErr) {
    HTTPResponseHeaders r;
    EXPECT_EQ(ReadHTTPResponseHeaders(String2502("hDN http://h.example/a"), 0,
                                      reinterpret_cast<const UInt8*>(text.data()), UInt32(text.size()), r),
              expected)
        << text;
    return r;
}

class HTTPSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        ASSERT_EQ(StartAuthSessions(code), noErr);
    }
    void TearDown() override {
        StopAuthSessions();
        DeleteTranscriptQueue();
    }
};

TEST_F(HTTPSessionTest, HeaderLinesFillTheResponse) {
    HTTPResponseHeaders r =
        Read("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\ntransfer-encoding: gzip, Chunked\r\n"
             "Connection: keep-alive\r\nContent-Length: 42\r\n\r\n");
    EXPECT_EQ(r.version, 110);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.statusLine.Str(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r.contentType.Str(), "text/html");
    EXPECT_EQ(r.transferCoding.Str(), "chunked");
    EXPECT_EQ(r.contentLength, 42);
    EXPECT_FALSE(r.connectionClose);

    r = Read("HTTP/1.0 204 No Content\nConnection:  Close \nX-Storage-Url: https://s.example/v1/acct\n"
             "X-CDN-Management-Url: https://cdn.example/v1\nX-Auth-Token: tok\n\n");
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.connectionClose);
    EXPECT_EQ(r.storageURL.Str(), "https://s.example/v1/acct");
    EXPECT_EQ(r.cdnManagementURL.Str(), "https://cdn.example/v1");
    EXPECT_EQ(r.authToken.Str(), "tok");
    EXPECT_TRUE(Read("HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n\r\n").connectionClose);

    // What the reset values are for: no header lines at all.
    r = Read("HTTP/1.1 304 Not Modified\r\n\r\n");
    EXPECT_EQ(r.contentLength, kHTTPUnknownLength);
    EXPECT_TRUE(r.location.Empty());
    EXPECT_EQ(r.challenge, 0);
}

// Which Content-Length frames the body must be plain: one that is no whole
// non-negative number, or two that differ, fail the reply.
TEST_F(HTTPSessionTest, ALengthThatIsNoWholeNumberOrTwoThatDifferFailTheReply) {
    for (const char* lines : {"Content-Length: abc", "Content-Length: -5", "Content-Length: 12abc",
                              "Content-Length: 99999999999999999999", "Content-Length: ",
                              "Content-Length: 5\r\nContent-Length: 6", "Content-Length: 5, 6"})
        Read(std::string("HTTP/1.1 200 OK\r\n") + lines + "\r\n\r\n", kHTTPBadLengthErr);
    EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Length:  0 \r\n\r\n").contentLength, 0);
    EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Length: 7\r\ncontent-length: 7, 7\r\n\r\n").contentLength, 7);
}

// What a resumed download checks its reply by.
TEST_F(HTTPSessionTest, ValidatorsAndContentRangesAreRead) {
    HTTPResponseHeaders r = Read("HTTP/1.1 206 Partial Content\r\nETag: \"abc\"\r\n"
                                 "Last-Modified: Wed, 10 Jan 2024 00:00:00 GMT\r\n"
                                 "Content-Range: bytes 100-199/1000\r\n\r\n");
    EXPECT_EQ(r.etag.Str(), "\"abc\"");
    EXPECT_EQ(r.lastModified.Str(), "Wed, 10 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(r.rangeFirst, 100);
    EXPECT_EQ(r.rangeLast, 199);
    EXPECT_EQ(r.rangeTotal, 1000);
    EXPECT_EQ(Read("HTTP/1.1 206 OK\r\nContent-Range: bytes 5-9/*\r\n\r\n").rangeTotal, -1);
    for (const char* range :
         {"bytes 9-5/100", "bytes 5-100/100", "bytes -5/100", "items 1-2/3", "bytes x-1/2"})
        EXPECT_EQ(Read(std::string("HTTP/1.1 206 OK\r\nContent-Range: ") + range + "\r\n\r\n").rangeFirst, -1)
            << range;
}

TEST_F(HTTPSessionTest, BadStatusLinesAndLongLocations) {
    Read("", kHTTPBadStatusLineErr);
    Read("\r\n\r\n", kHTTPBadStatusLineErr);
    Read("SSH-2.0-OpenSSH\r\n\r\n", kHTTPBadStatusLineErr);
    const HTTPResponseHeaders r =
        Read("HTTP/1.1 302 Found\r\nLocation: http://h.example/" + std::string(2600, 'x') + "\r\n\r\n");
    EXPECT_TRUE(r.locationTooLong);
    EXPECT_FALSE(Read("HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n").locationTooLong);
}

TEST_F(HTTPSessionTest, AFoldedChallengeReachesItsParserAsOneLine) {
    const HTTPResponseHeaders r =
        Read("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\",\r\n"
             "\t nonce=\"abc\", qop=\"auth\"\r\n\r\n");
    ASSERT_NE(r.challenge, 0);
    const HTTPChallenge c = DescribeHTTPChallenge(r.challenge);
    EXPECT_EQ(c.kind, kAuthDigest);
    EXPECT_EQ(c.realm.Str(), "r");
    EXPECT_FALSE(c.stale);
    const HTTPResponseHeaders stale =
        Read("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
             "nonce=\"new\", stale=TRUE\r\n\r\n");
    EXPECT_TRUE(DescribeHTTPChallenge(stale.challenge).stale);
}

TEST_F(HTTPSessionTest, TheTranscriptNeverShowsPasswordsTokensOrCookies) {
    const std::string request =
        "GET /a HTTP/1.1\r\nAuthorization: Basic ZGF2dXNlcjpkYXZwYXNzMQ==\r\n"
        "Proxy-Authorization: Digest username=\"u\",response=\"0123abcd\"\r\n"
        "X-Auth-Key: apikey\r\nx-auth-token: tok\r\nCookie: a=b\r\nSet-Cookie: c=d\r\n"
        "X-Auth-User: alice\r\nHost: h\r\n\r\n";
    EXPECT_EQ(MaskHTTPHeaderSecrets(request),
              "GET /a HTTP/1.1\r\nAuthorization: Basic *****\r\nProxy-Authorization: Digest *****\r\n"
              "X-Auth-Key: *****\r\nx-auth-token: *****\r\nCookie: *****\r\nSet-Cookie: *****\r\n"
              "X-Auth-User: alice\r\nHost: h\r\n\r\n");
    const std::string plain = "GET /a HTTP/1.1\rHost: h\rAccept: */*\r\r";
    EXPECT_EQ(MaskHTTPHeaderSecrets(plain), plain);
    EXPECT_EQ(MaskHTTPHeaderSecrets("PUT /b HTTP/1.1\rAuthorization: AWS key:c2lnbmF0dXJl\r\r"),
              "PUT /b HTTP/1.1\rAuthorization: AWS *****\r\r");
}

TEST_F(HTTPSessionTest, RedirectsResolveAgainstTheRequestAndKeepCredentialsAtHome) {
    const String2502 from("hDN http://u:p%40ss@h.example:8080/dir/page?q=1");
    const struct {
        const char* location;
        const char* url; // empty: refused
    } cases[] = {
        {"/b", "hDN http://u:p%40ss@h.example:8080/b"},
        {"b", "hDN http://u:p%40ss@h.example:8080/dir/b"},
        {"../c?x=1#frag", "hDN http://u:p%40ss@h.example:8080/c?x=1"},
        {"//h.example:8080/d", "hDN http://u:p%40ss@h.example:8080/d"},
        {"//other.example/c", "hDN http://other.example/c"},
        {"http://h.example/e", "hDN http://h.example/e"},             // another port
        {"https://h.example:8080/f", "gDN https://h.example:8080/f"}, // another scheme
        {"http://evil@h.example:8080/g", "hDN http://u:p%40ss@h.example:8080/g"},
        {"ftp://files.example/pub/x", "fDN ftp://files.example/pub/x"},
        {"sftp://h.example/x", ""},
        {"vftp://h.example/x", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        String2502 to;
        const OSStatus status = ResolveHTTPRedirect(from, String2502(c.location), to);
        EXPECT_EQ(status, *c.url ? OSStatus(noErr) : OSStatus(kHTTPBadLocationErr)) << c.location;
        EXPECT_EQ(to.Str(), c.url) << c.location;
    }
    // From TLS only to TLS.
    const String2502 secure("gDN https://h.example/a");
    for (const char* location : {"http://h.example/a", "ftp://h.example/a"}) {
        String2502 to;
        EXPECT_EQ(ResolveHTTPRedirect(secure, String2502(location), to), kHTTPBadLocationErr) << location;
    }
    String2502 to;
    EXPECT_EQ(ResolveHTTPRedirect(secure, String2502("/b"), to), noErr);
    EXPECT_EQ(to.Str(), "gDN https://h.example/b");
}

TEST_F(HTTPSessionTest, AChallengeIsNewByItsSchemeAndRealmOrOneStaleNonce) {
    RequestLineage before;
    HTTPChallenge basic{kAuthBasic, String255("r"), false};
    EXPECT_TRUE(IsNewHTTPChallenge(basic, before)) << "none before";
    before.challengeKind = kAuthBasic;
    before.challengeRealm = "r";
    EXPECT_FALSE(IsNewHTTPChallenge(basic, before)) << "the same scheme and realm";
    EXPECT_TRUE(IsNewHTTPChallenge({kAuthBasic, String255("other"), false}, before));
    EXPECT_TRUE(IsNewHTTPChallenge({kAuthDigest, String255("r"), false}, before));
    EXPECT_TRUE(IsNewHTTPChallenge({kAuthBasic, String255("r"), true}, before)) << "a stale nonce";
    before.challengeStale = true;
    EXPECT_FALSE(IsNewHTTPChallenge({kAuthBasic, String255("r"), true}, before)) << "stale twice in a row";
}

std::string gAskedRealm;
int gAsked = 0;
const char* gAnswer = nullptr; // nil: cancel

Boolean FakeWindow(ProtocolKind, const SafeString& realm, const SafeString&, SafeString& user,
                   SafeString& password) {
    ++gAsked;
    gAskedRealm = realm.Str();
    if (gAnswer == nullptr)
        return false;
    user = "alice";
    password = gAnswer;
    return true;
}

TEST_F(HTTPSessionTest, CredentialsThatFailedAreAskedForAndTheRetryCarriesThem) {
    SetHTTPPasswordWindow(FakeWindow);
    const HTTPResponseHeaders r =
        Read("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"place\"\r\n\r\n");
    ASSERT_NE(r.challenge, 0);
    ProtocolSession s;
    s.kind = kProtocolHTTP;
    s.url = "hDN http://alice:first@h.example/a";
    s.user = "alice";
    s.password = "first";
    s.hostName = "h.example";
    gAsked = 0;
    // A new challenge with credentials at hand: retried without asking.
    EXPECT_TRUE(GetHTTPCredentials(s, r.challenge, true));
    EXPECT_EQ(gAsked, 0);
    SInt32 found = 0;
    EXPECT_TRUE(FindAuthSessionForURL(s.url, found));
    EXPECT_EQ(found, r.challenge) << "the URL with its user falls under the challenge";
    // The same challenge again: those credentials failed; the user is asked.
    gAnswer = "second";
    EXPECT_TRUE(GetHTTPCredentials(s, r.challenge, false));
    EXPECT_EQ(gAsked, 1);
    EXPECT_EQ(gAskedRealm, "place");
    EXPECT_EQ(s.password.Str(), "second");
    EXPECT_EQ(s.url.Str(), "hDN http://alice:second@h.example/a");
    gAnswer = nullptr;
    EXPECT_FALSE(GetHTTPCredentials(s, r.challenge, false)) << "cancelled";
    EXPECT_EQ(gAsked, 2);
    SetHTTPPasswordWindow(nullptr);
}

} // namespace
