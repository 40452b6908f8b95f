#include "protocols/http/MyHTTPRequests.h"

#include "core/StringTables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class HTTPRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("NonLocalizedStrings")), noErr);
    }
    void TearDown() override { SetHTTPSigningDateForTesting(nullptr); }

    // The request as composed, with CR shown as "|" for readable tables.
    static std::string Build(HTTPRequestParams p, OSStatus expected = noErr) {
        UInt8 buffer[kHTTPRequestCapacity];
        SInt32 length = -1;
        EXPECT_EQ(BuildHTTPRequest(buffer, length, p), expected);
        std::string text(reinterpret_cast<char*>(buffer), size_t(length));
        for (char& c : text)
            if (c == '\r')
                c = '|';
        return text;
    }
};

const String255 kHost("files.example");
const std::string kAgent = "User-Agent: Varnlode/0.1|";

void DigestLine(SInt32 session, const SafeString& user, const SafeString&, const SafeString& method,
                const SafeString& target, SafeString& line) {
    line = "Authorization: test " + std::to_string(session) + " " + user.Str() + " " + method.Str() + " " +
           target.Str();
}

} // namespace

TEST_F(HTTPRequestTest, ComposesEachMethodInTheFixedHeaderOrder) {
    String2502 path("/dav/a b.txt"), folder("/dav/"), xmlBody("a\nb"), query("q=1"), user("u");
    String255 xml("text/xml; charset=UTF-8");
    struct Case {
        const char* name;
        HTTPRequestParams params;
        std::string request;
    } cases[] = {
        {"plain GET",
         {.host = &kHost, .path = &path},
         "GET /dav/a b.txt HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"GET with query",
         {.host = &kHost, .path = &path, .body = &query, .method = kHTTPGetWithQuery},
         "GET /dav/a b.txt?q=1 HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"HEAD via proxy",
         {.host = &kHost, .path = &path, .method = kHTTPHead, .viaProxy = true},
         "HEAD http://files.example/dav/a b.txt HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"resumed GET",
         {.host = &kHost, .path = &path, .offset = 1000},
         "GET /dav/a b.txt HTTP/1.1|Range: bytes=1000-|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"PROPFIND depth 1 with a body",
         {.host = &kHost,
          .path = &folder,
          .body = &xmlBody,
          .contentType = &xml,
          .method = kHTTPPropfind,
          .depth = kHTTPDepth1},
         "PROPFIND /dav/ HTTP/1.1|Accept: */*|Host: files.example|Content-Type: text/xml; charset=UTF-8|" +
             kAgent + "Depth: 1|Content-Length: 4||a|b"},
        {"depth 0",
         {.host = &kHost, .path = &folder, .depth = kHTTPDepth0},
         "GET /dav/ HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "Depth: 0||"},
        {"depth infinity",
         {.host = &kHost, .path = &folder, .depth = kHTTPDepthInfinity},
         "GET /dav/ HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "Depth: infinity||"},
        {"MKCOL",
         {.host = &kHost, .path = &folder, .method = kHTTPMkcol},
         "MKCOL /dav/ HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"DELETE",
         {.host = &kHost, .path = &path, .method = kHTTPDelete},
         "DELETE /dav/a b.txt HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"PUT has no Accept line",
         {.host = &kHost, .path = &path, .method = kHTTPPut},
         "PUT /dav/a b.txt HTTP/1.1|Host: files.example|" + kAgent + "|"},
        {"unknown selector is GET",
         {.host = &kHost, .path = &path, .method = 42},
         "GET /dav/a b.txt HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"authorization from the procedure",
         {.host = &kHost,
          .path = &path,
          .user = &user,
          .authSession = 7,
          .authorization = DigestLine,
          .method = kHTTPMove},
         "MOVE /dav/a b.txt HTTP/1.1|Authorization: test 7 u MOVE /dav/a b.txt|Accept: */*|Host: "
         "files.example|" +
             kAgent + "|"},
        {"no procedure, no Authorization line",
         {.host = &kHost, .path = &path, .user = &user},
         "GET /dav/a b.txt HTTP/1.1|Accept: */*|Host: files.example|" + kAgent + "|"},
        {"forced binary host closes the connection",
         {.host = &kHost, .path = &path, .method = kHTTPPut, .connectionCloseLine = true},
         "PUT /dav/a b.txt HTTP/1.1|Host: files.example|" + kAgent + "Connection: close||"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Build(c.params), c.request) << c.name;
}

TEST_F(HTTPRequestTest, SignsS3RequestsAsThePublishedExamples) {
    // The developer guide's examples: secret, access key and the date texts
    // they were signed with.
    const String255 key("AKIAIOSFODNN7EXAMPLE"), secret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    struct Case {
        const char* date;
        const char* path;
        const char* body;
        SInt32 method;
        const char* contentType;
        const char* signature;
    } cases[] = {
        {"Tue, 27 Mar 2007 19:36:42 +0000", "/johnsmith/photos/puppy.jpg", "", kHTTPGet, "",
         "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
        {"Tue, 27 Mar 2007 21:15:45 +0000", "/johnsmith/photos/puppy.jpg", "", kHTTPPut, "image/jpeg",
         "MyyxeRY7whkBe+bq8fHCL/2kKUg="},
        // A query other than "?acl" is not signed, in the path or as a query.
        {"Tue, 27 Mar 2007 19:42:41 +0000", "/johnsmith/?prefix=photos&max-keys=50&marker=puppy", "",
         kHTTPGet, "", "htDYFYduRNen8P9ZfE/s9SuKy0U="},
        {"Tue, 27 Mar 2007 19:42:41 +0000", "/johnsmith/", "prefix=photos", kHTTPGetWithQuery, "",
         "htDYFYduRNen8P9ZfE/s9SuKy0U="},
        {"Tue, 27 Mar 2007 19:44:46 +0000", "/johnsmith/?acl", "", kHTTPGet, "",
         "c2WLPFtWHVgbEmeEG93a4cG37dM="},
        {"Tue, 27 Mar 2007 19:44:46 +0000", "/johnsmith/", "acl", kHTTPGetWithQuery, "",
         "c2WLPFtWHVgbEmeEG93a4cG37dM="},
    };
    for (const Case& c : cases) {
        const std::string date = c.date;
        SetHTTPSigningDateForTesting([date](SafeString& text) { text = date; });
        String2502 path(c.path), body(c.body);
        String255 type(c.contentType);
        std::string request = Build({.host = &kHost,
                                     .path = &path,
                                     .body = &body,
                                     .user = &key,
                                     .password = &secret,
                                     .contentType = &type,
                                     .method = c.method,
                                     .signForS3 = true});
        EXPECT_NE(request.find("|Authorization: AWS AKIAIOSFODNN7EXAMPLE:" + std::string(c.signature) +
                               "|Date: " + date + "|"),
                  std::string::npos)
            << request;
    }
}

TEST_F(HTTPRequestTest, CannedAclIsSentAndSigned) {
    SetHTTPSigningDateForTesting([](SafeString& text) { text = "Tue, 27 Mar 2007 21:15:45 +0000"; });
    String2502 path("/johnsmith/photos/puppy.jpg");
    String255 key("AKIAIOSFODNN7EXAMPLE"), secret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
        type("image/jpeg"), acl("public-read");
    // Python: the string to sign with "x-amz-acl:public-read\n" before the resource.
    EXPECT_EQ(Build({.host = &kHost,
                     .path = &path,
                     .user = &key,
                     .password = &secret,
                     .contentType = &type,
                     .cannedACL = &acl,
                     .method = kHTTPPut,
                     .signForS3 = true}),
              "PUT /johnsmith/photos/puppy.jpg HTTP/1.1|Host: files.example|Content-Type: image/jpeg|"
              "x-amz-acl: public-read|Authorization: AWS AKIAIOSFODNN7EXAMPLE:8Odk3aWoUqzYYmaTbtPlfMmSamY=|"
              "Date: Tue, 27 Mar 2007 21:15:45 +0000|" +
                  kAgent + "|");
}

// Sub-resources are signed with their values, in name order; lines a session
// inserts after composition are signed once it signs again. The signatures
// are botocore's (HmacV1Auth) for the same requests; S3SigningBotocore_test
// asks botocore itself over a larger table.
TEST_F(HTTPRequestTest, SignsSubResourcesAndHeadersInsertedLater) {
    const std::string date = "Tue, 27 Mar 2007 19:36:42 +0000";
    SetHTTPSigningDateForTesting([date](SafeString& text) { text = date; });
    const String255 key("AKIAIOSFODNN7EXAMPLE"), secret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    const struct {
        const char* path;
        const char* signature;
    } rows[] = {
        {"/johnsmith/photos/puppy.jpg?versionId=3L4kqtJl&acl", "412SvUQR0BLXRfcmzdAzK2ZBhJo="},
        {"/johnsmith/photos/puppy.jpg?response-content-type=text%2Fplain&uploads&prefix=x",
         "iQAdR6/hxn2DQ6a/UelbKXqJa3E="},
    };
    for (const auto& r : rows) {
        String2502 path(r.path);
        EXPECT_NE(Build({.host = &kHost, .path = &path, .user = &key, .password = &secret, .signForS3 = true})
                      .find("|Authorization: AWS AKIAIOSFODNN7EXAMPLE:" + std::string(r.signature) + "|"),
                  std::string::npos)
            << r.path;
    }

    String2502 path("/johnsmith/photos/puppy.jpg");
    String255 type("image/jpeg");
    UInt8 buffer[kHTTPRequestCapacity];
    SInt32 length = 0;
    ASSERT_EQ(BuildHTTPRequest(buffer, length,
                               {.host = &kHost,
                                .path = &path,
                                .user = &key,
                                .password = &secret,
                                .contentType = &type,
                                .method = kHTTPPut,
                                .signForS3 = true}),
              noErr);
    for (const char* line : {"Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==", "x-amz-meta-Owner: Ann"})
        ASSERT_EQ(InsertHTTPHeaderLine(buffer, length, String2502(line), true), noErr);
    ASSERT_EQ(SignS3Request(buffer, length, secret), noErr);
    EXPECT_NE(std::string(reinterpret_cast<char*>(buffer), size_t(length))
                  .find("\rAuthorization: AWS AKIAIOSFODNN7EXAMPLE:El8Ptvw7IfAT6RyqjeRY/5M+aWc=\r"),
              std::string::npos);
}

TEST_F(HTTPRequestTest, RefusesWhatWouldBeCutOrBreakALine) {
    String2502 path("/a"), longPath(std::string(2502, 'p')), newline("/a\r\nX-Evil: 1"),
        nul(std::string("/a\0b", 4));
    String2502 hugeBody(std::string(2500, '\n'));
    String255 badType("text/plain\nX: y"), host300(std::string(255, 'h'));
    String2502 longQuery(std::string(10, 'q'));
    struct Case {
        const char* name;
        HTTPRequestParams params;
    } cases[] = {
        {"CR LF in the path", {.host = &kHost, .path = &newline}},
        {"NUL in the path", {.host = &kHost, .path = &nul}},
        {"LF in the content type", {.host = &kHost, .path = &path, .contentType = &badType}},
        {"target past 2502 via proxy", {.host = &kHost, .path = &longPath, .viaProxy = true}},
        {"query past the target's room",
         {.host = &kHost, .path = &longPath, .body = &longQuery, .method = kHTTPGetWithQuery}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Build(c.params, paramErr), "") << c.name;
    // A body of line ends doubles when sent, yet fits the request: accepted.
    EXPECT_NE(Build({.host = &kHost, .path = &path, .body = &hugeBody, .method = kHTTPPropfind}), "");
    EXPECT_NE(Build({.host = &host300, .path = &path}), "");
}

TEST_F(HTTPRequestTest, InsertsHeaderLinesBeforeTheEmptyLine) {
    UInt8 buffer[kHTTPRequestCapacity];
    SInt32 length = 0;
    String2502 path("/dav/old"), body("x");
    ASSERT_EQ(BuildHTTPRequest(buffer, length,
                               {.host = &kHost, .path = &path, .body = &body, .method = kHTTPPropfind}),
              noErr);
    ASSERT_EQ(InsertHTTPHeaderLine(buffer, length, String255("Destination: http://"), true), noErr);
    ASSERT_EQ(InsertHTTPHeaderLine(buffer, length, String255("files.example"), false), noErr);
    ASSERT_EQ(InsertHTTPHeaderLine(buffer, length, String255("/dav/new"), false), noErr);
    ASSERT_EQ(InsertHTTPHeaderLine(buffer, length, String255("Overwrite: F"), true), noErr);
    std::string text(reinterpret_cast<char*>(buffer), size_t(length));
    EXPECT_EQ(text.substr(text.find("Content-Length")),
              "Content-Length: 1\rDestination: http://files.example/dav/new\rOverwrite: F\r\rx");

    // No empty line, a line break, or no room: nothing changes.
    UInt8 plain[] = "GET / HTTP/1.1\rHost: a\r";
    SInt32 plainLength = SInt32(sizeof plain - 1);
    EXPECT_EQ(InsertHTTPHeaderLine(plain, plainLength, String255("X: 1"), true), paramErr);
    EXPECT_EQ(plainLength, SInt32(sizeof plain - 1));
    EXPECT_EQ(InsertHTTPHeaderLine(buffer, length, String255("X: 1\rY: 2"), true), paramErr);
    const SInt32 before = length;
    String2502 big(std::string(2500, 'h'));
    SInt32 inserted = 0;
    while (InsertHTTPHeaderLine(buffer, length, big, true) == noErr)
        ++inserted;
    EXPECT_EQ(inserted, 3);
    EXPECT_LE(length, kHTTPRequestLimit);
    EXPECT_EQ(length, before + 3 * 2501);
}

TEST_F(HTTPRequestTest, ExpandsLineEndsWithinTheCapacity) {
    UInt8 text[16] = {'a', '\r', 'b', '\r', '\r'};
    EXPECT_EQ(ExpandRequestLineEnds(text, 5, 7), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 5), "a\rb\r\r") << "unchanged when it cannot fit";
    ASSERT_EQ(ExpandRequestLineEnds(text, 5, 8), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 8), "a\r\nb\r\n\r\n");
}

TEST(HTTPDate, FormatsAbsoluteTimesInGMT) {
    struct Case {
        CFAbsoluteTime at;
        const char* text;
    } cases[] = {
        {0, "Mon, 01 Jan 2001 00:00:00 GMT"},
        {86399.6, "Mon, 01 Jan 2001 23:59:59 GMT"},
        {-1, "Sun, 31 Dec 2000 23:59:59 GMT"},
        {194217402, "Mon, 26 Feb 2007 21:16:42 GMT"},
    };
    for (const Case& c : cases) {
        SetHTTPDateClockForTesting([&] { return c.at; });
        String255 text;
        GetCurrentHTTPDate(text);
        EXPECT_EQ(text.Str(), c.text) << c.at;
    }
    SetHTTPDateClockForTesting(nullptr);
}

TEST(HTTPStatusLine, SplitsVersionStatusAndReason) {
    struct Case {
        const char* line;
        bool ok;
        SInt32 version, status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", true, 110, 200, "OK"},
        {"HTTP/1.0 404", true, 100, 404, ""},
        {"HTTP/0.9 301 Moved Permanently", true, 90, 301, "Moved Permanently"},
        {"HTTP/10.25 207 Multi-Status", true, 1025, 207, "Multi-Status"},
        {"HTTP/1 200 OK", false, -1, -1, ""},
        {"HTTP/1.1 20 OK", false, 110, -1, ""},
        {"HTTP/11 200 OK", false, -1, -1, ""},
        {"HTTP/1.x 200 OK", false, -1, -1, ""},
        {"", false, -1, -1, ""},
    };
    for (const Case& c : cases) {
        SInt32 version = -1, status = -1;
        String255 reason;
        EXPECT_EQ(ParseHTTPStatusLine(String2502(c.line), version, status, reason), c.ok) << c.line;
        EXPECT_EQ(version, c.version) << c.line;
        EXPECT_EQ(status, c.status) << c.line;
        if (c.ok) {
            EXPECT_EQ(reason.Str(), c.reason) << c.line;
        }
    }
}
