// S3 request signatures against botocore's HmacV1Auth: each request is
// composed as the S3 session composes it (headers inserted afterwards
// included), and botocore signs the same method, URL, headers and date. A
// request dated by x-amz-date signs an empty Date line as S3 reads it (the
// AWS SDKs that send that header sign so); botocore, which never sends it,
// is handed that empty date.
#include "protocols/http/MyHTTPRequests.h"

#include "core/StringTables.h"

#include "TestSupport/PythonOracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kBotocore[] = R"(
import json, sys
try:
    from botocore.auth import HmacV1Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
except ImportError:
    sys.exit(0)
for line in sys.stdin:
    r = json.loads(line)
    auth = HmacV1Auth(Credentials(r['key'], r['secret']))
    dated = any(name.lower() == 'x-amz-date' for name, value in r['headers'])
    auth._get_date = lambda date=('' if dated else r['date']): date
    request = AWSRequest(method=r['method'], url=r['url'])
    for name, value in r['headers']:
        request.headers[name] = value
    auth.add_auth(request)
    print(request.headers['Authorization'])
)";

std::string JSONString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Composed {
    std::string authorization; // ours
    std::string json;          // the same request for botocore
};

const String255 kKey("AKIAIOSFODNN7EXAMPLE"), kSecret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
const std::string kDate = "Tue, 27 Mar 2007 19:36:42 +0000";
const String255 kHost("s3.example");

Composed Compose(HTTPRequestParams p, const std::vector<std::string>& inserted = {}) {
    Composed c;
    p.host = &kHost;
    p.user = &kKey;
    p.password = &kSecret;
    p.signForS3 = true;
    UInt8 buffer[kHTTPRequestCapacity];
    SInt32 length = 0;
    EXPECT_EQ(BuildHTTPRequest(buffer, length, p), noErr);
    for (const std::string& line : inserted)
        EXPECT_EQ(InsertHTTPHeaderLine(buffer, length, String2502(line), true), noErr);
    if (!inserted.empty()) {
        EXPECT_EQ(SignS3Request(buffer, length, kSecret), noErr);
    }
    const std::string text(reinterpret_cast<char*>(buffer), size_t(length));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\r', at);
        if (end == std::string::npos || end == at)
            break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const std::string requestLine = lines.at(0);
    const size_t blank = requestLine.find(' ');
    std::string target = requestLine.substr(blank + 1, requestLine.rfind(' ') - blank - 1);
    if (target.rfind("http://", 0) != 0)
        target = "http://" + kHost.Str() + target;
    std::string headers;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        const std::string name = lines[i].substr(0, colon), value = lines[i].substr(colon + 1);
        if (name == "Authorization") {
            c.authorization = value.substr(1);
            continue;
        }
        headers +=
            std::string(headers.empty() ? "" : ",") + "[" + JSONString(name) + "," + JSONString(value) + "]";
    }
    c.json = "{\"key\":" + JSONString(kKey.Str()) + ",\"secret\":" + JSONString(kSecret.Str()) +
             ",\"date\":" + JSONString(kDate) + ",\"method\":" + JSONString(requestLine.substr(0, blank)) +
             ",\"url\":" + JSONString(target) + ",\"headers\":[" + headers + "]}";
    return c;
}

} // namespace

TEST(S3SigningAsBotocoreSigns, SubResourcesAndHeadersAddedLater) {
    ASSERT_EQ(InitStringTables(), noErr);
    ASSERT_EQ(LoadStringTable(String255("NonLocalizedStrings")), noErr);
    SetHTTPSigningDateForTesting([](SafeString& text) { text = kDate; });

    String2502 paths[] = {
        String2502("/b/k?acl"),
        String2502("/b/k?versionId=3L4kqtJlcpXroDTDmJ%2BrmSpXd3dIbrHY"),
        String2502("/b/?location"),
        String2502("/b/k?uploads"),
        String2502("/b/k?torrent"),
        String2502("/b/k?uploadId=abc&partNumber=2"),
        String2502("/b/k?response-content-type=text%2Fplain&response-content-disposition=attachment%3B%20"
                   "filename%3D%22a%20b.txt%22&response-expires=0"),
        String2502("/b/k?versionId=x&acl"),
        String2502("/b/?prefix=photos&max-keys=50&delimiter=%2F"),
        String2502("/b/?versions&prefix=a&key-marker=k"),
        String2502("/b/?delete"),
        String2502("/b/caf%C3%A9%20au%20lait?acl"),
        String2502("/b/k?tagging&versionId=v"),
        String2502("/b/k?acl="),
    };
    String2502 uploads("uploads"), prefix("prefix=a%2Fb"), path("/b/k"), folder("/b/");
    String255 type("image/jpeg"), acl("public-read");
    std::vector<Composed> requests;
    for (const String2502& p : paths) {
        requests.push_back(Compose({.path = &p}));
        requests.push_back(Compose({.path = &p, .method = kHTTPHead}));
    }
    requests.push_back(Compose({.path = &path, .body = &uploads, .method = kHTTPGetWithQuery}));
    requests.push_back(Compose({.path = &folder, .body = &prefix, .method = kHTTPGetWithQuery}));
    requests.push_back(Compose({.path = &paths[0], .method = kHTTPGet, .viaProxy = true}));
    requests.push_back(Compose({.path = &path, .contentType = &type, .cannedACL = &acl, .method = kHTTPPut}));
    // Lines a session adds after composition are signed too.
    requests.push_back(
        Compose({.path = &path, .contentType = &type, .cannedACL = &acl, .method = kHTTPPut},
                {"Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==", "x-amz-meta-Owner: Ann", "X-Amz-Meta-owner:  Bob ",
                 "x-amz-storage-class: REDUCED_REDUNDANCY", "Content-Length: 0"}));
    requests.push_back(Compose({.path = &paths[3], .method = kHTTPDelete}, {"x-amz-date: " + kDate}));
    // Metadata after a Content-MD5 and a Content-Type added later, the type
    // once more over the composed one among them; values with inner blanks
    // or a ":", or none.
    requests.push_back(
        Compose({.path = &path, .method = kHTTPPut},
                {"Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==", "Content-Type: text/plain", "x-amz-meta-a: 1"}));
    requests.push_back(Compose({.path = &path, .contentType = &type, .method = kHTTPPut},
                               {"Content-MD5: abc", "Content-Type: text/plain", "x-amz-meta-a: 1"}));
    requests.push_back(Compose({.path = &path, .method = kHTTPPut},
                               {"x-amz-meta-t:  v  w ", "x-amz-meta-e:", "x-amz-meta-time: 12:30"}));
    requests.push_back(Compose({.path = &path, .method = kHTTPPut},
                               {"Content-MD5: abc", "x-amz-meta-b: 2", "x-amz-meta-a: 1"}));
    requests.push_back(Compose({.path = &path, .contentType = &type, .cannedACL = &acl, .method = kHTTPPut},
                               {"Content-MD5: abc", "x-amz-meta-b: 2", "x-amz-acl: private"}));

    std::vector<std::string> input;
    for (const Composed& c : requests)
        input.push_back(c.json);
    const std::vector<std::string> theirs = vltest::RunPythonLines(kBotocore, input);
    if (theirs.empty())
        GTEST_SKIP() << "python3-botocore is not installed (scripts/install-deps.sh installs it)";
    ASSERT_EQ(theirs.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].authorization, theirs[i]) << requests[i].json;
    SetHTTPSigningDateForTesting(nullptr);
    DisposeStringTables();
}

TEST(S3SigningAsBotocoreSigns, ARequestWithoutItsAuthorizationLineIsNotSigned) {
    UInt8 text[] = "GET /b/k HTTP/1.1\rHost: h\r\r";
    EXPECT_EQ(SignS3Request(text, SInt32(sizeof text - 1), kSecret), paramErr);
}
