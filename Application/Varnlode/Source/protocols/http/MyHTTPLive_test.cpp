// Composed requests and their Authorization lines against apache2 with
// mod_dav and mod_auth_digest on 127.0.0.1.
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/http/MyHTTPRequests.h"
#include "protocols/http/MySHA1.h"

#include "core/ItemReferencesTestFolder.h"
#include "core/MyDigests.h"
#include "core/StringTables.h"
#include "model/URLStrings.h"

#include "TestSupport/TestServers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Response {
    SInt32 status = 0;
    std::vector<std::string> authenticate, info;
    std::string body;
};

class ApacheDAV : public FileSpecFolderTest {
protected:
    ApacheDAV() : FileSpecFolderTest("apachedav") {}

    void SetUp() override {
        if (access("/usr/sbin/apache2", X_OK) != 0)
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("NonLocalizedStrings")), noErr);
        SInt32 code = 0;
        ASSERT_EQ(StartAuthSessions(code), noErr);

        // apache runs as nobody when started as root: its tree lives where
        // nobody reaches it, wherever the build is.
        served_ = vltest::MakeServedFolder("vl-dav");
        ASSERT_FALSE(served_.empty());
        const std::string& top = served_;
        for (const char* sub : {"/dav", "/short", "/lock", "/latin", "/latindigest"}) {
            fs::create_directories(top + sub);
            chmod((top + sub).c_str(), 0777);
        }
        for (const char* file :
             {"/dav/here.txt", "/short/here.txt", "/latin/here.txt", "/latindigest/here.txt"}) {
            std::ofstream(top + file) << "here";
            chmod((top + file).c_str(), 0666);
        }
        String255 ha1, latinHA1;
        MD5HexString(ha1, String255("davuser:davrealm:davpass1"));
        MD5HexString(latinHA1, String255("davuser:" + kLatinRealm + ":" + kPercentPassword));
        std::ofstream(top + "/htdigest") << "davuser:davrealm:" << ha1.Str() << "\n"
                                         << "davuser:" << kLatinRealm << ":" << latinHA1.Str() << "\n";
        chmod((top + "/htdigest").c_str(), 0644);
        // Basic's password file in apache's {SHA} form.
        UInt8 sha[kSHA1DigestLength];
        SHA1Digest(sha, kPercentPassword.data(), kPercentPassword.size());
        String255 shaBase64;
        Base64Encode(String255(std::string_view(reinterpret_cast<char*>(sha), sizeof sha)), shaBase64);
        std::ofstream(top + "/htpasswd") << "davuser:{SHA}" << shaBase64.Str() << "\n";
        chmod((top + "/htpasswd").c_str(), 0644);

        port_ = vltest::FreePort();
        using vltest::ApacheQuoted;
        std::ostringstream conf;
        conf << vltest::ApacheConfigHead(top, port_,
                                         {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                                          "auth_basic", "auth_digest", "alias", "dav", "dav_fs"})
             << "DAVLockDB " << ApacheQuoted(top + "/lock/db") << "\nAlias /dav "
             << ApacheQuoted(top + "/dav") << "\nAlias /short " << ApacheQuoted(top + "/short") << "\n";
        for (const char* where : {"dav", "short"}) {
            conf << "<Directory " << ApacheQuoted(top + "/" + where) << ">\n  Dav On\n  AuthType Digest\n"
                 << "  AuthName davrealm\n  AuthDigestProvider file\n  AuthUserFile "
                 << ApacheQuoted(top + "/htdigest") << "\n  Require valid-user\n";
            if (std::string(where) == "short")
                conf << "  AuthDigestNonceLifetime 2\n";
            conf << "</Directory>\n";
        }
        // A realm written in ISO Latin 1, over Basic and over Digest.
        conf << "Alias /latindigest " << ApacheQuoted(top + "/latindigest") << "\nAlias /latin "
             << ApacheQuoted(top + "/latin") << "\n<Directory " << ApacheQuoted(top + "/latin")
             << ">\n  AuthType Basic\n  AuthName \"" << kLatinRealm
             << "\"\n  AuthBasicProvider file\n  AuthUserFile " << ApacheQuoted(top + "/htpasswd")
             << "\n  Require valid-user\n</Directory>\n<Directory " << ApacheQuoted(top + "/latindigest")
             << ">\n  AuthType Digest\n  AuthName \"" << kLatinRealm
             << "\"\n  AuthDigestProvider file\n  AuthUserFile " << ApacheQuoted(top + "/htdigest")
             << "\n  Require valid-user\n</Directory>\n";
        server_ = vltest::StartApache(top, conf.str());
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_)) << vltest::ReadWholeFile(top + "/logs/error.log");
        host_ = "127.0.0.1:" + std::to_string(port_);
    }

    void TearDown() override {
        vltest::StopServer(server_);
        vltest::RemoveTree(served_);
        StopAuthSessions();
        DisposeStringTables();
        FileSpecFolderTest::TearDown();
    }

    std::string URL(const std::string& path) const { return "http://" + host_ + path; }

    // Composes the request as a session does, sends it on a fresh connection
    // and reads the answer.
    Response Send(HTTPRequestParams params, const std::vector<std::string>& extraLines = {},
                  const std::string& uploadBody = {}) {
        Response r;
        String255 host(host_), user(user_), password(password_);
        SInt32 session = 0;
        FindAuthSessionForURL(String2502(URL(params.path->Str())), session);
        params.host = &host;
        params.user = &user;
        params.password = &password;
        params.authSession = session;
        params.authorization = BuildAuthorizationHeader;
        UInt8 buffer[kHTTPRequestCapacity];
        SInt32 length = 0;
        EXPECT_EQ(BuildHTTPRequest(buffer, length, params), noErr);
        for (const std::string& line : extraLines) {
            const bool newLine = line.rfind("+", 0) != 0;
            EXPECT_EQ(
                InsertHTTPHeaderLine(buffer, length, String2502(newLine ? line : line.substr(1)), newLine),
                noErr);
        }
        length = ExpandRequestLineEnds(buffer, length, kHTTPRequestCapacity);
        EXPECT_GT(length, 0);
        int s = vltest::ConnectLocal(port_);
        EXPECT_GE(s, 0);
        std::string out(reinterpret_cast<char*>(buffer), size_t(length));
        out += uploadBody;
        EXPECT_EQ(write(s, out.data(), out.size()), ssize_t(out.size()));

        std::string in;
        char chunk[4096];
        size_t headerEnd = std::string::npos, contentLength = 0;
        bool isHead = params.method == kHTTPHead;
        for (;;) {
            if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
                const size_t at = in.find("Content-Length: ");
                if (at != std::string::npos && at < headerEnd)
                    contentLength = std::stoul(in.substr(at + 16));
            }
            if (headerEnd != std::string::npos && (isHead || in.size() >= headerEnd + 4 + contentLength))
                break;
            ssize_t n = read(s, chunk, sizeof chunk);
            if (n <= 0)
                break;
            in.append(chunk, size_t(n));
        }
        close(s);
        if (headerEnd == std::string::npos)
            return r;
        r.body = in.substr(headerEnd + 4);
        size_t lineStart = 0;
        bool first = true;
        while (lineStart < headerEnd) {
            size_t lineEnd = in.find("\r\n", lineStart);
            std::string line = in.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            if (first) {
                SInt32 version = 0;
                String255 reason;
                ParseHTTPStatusLine(String2502(line), version, r.status, reason);
                first = false;
            } else if (line.rfind("WWW-Authenticate: ", 0) == 0) {
                r.authenticate.push_back(line.substr(18));
            } else if (line.rfind("Authentication-Info: ", 0) == 0) {
                r.info.push_back(line.substr(21));
            }
        }
        return r;
    }

    // Sends, and on a 401 takes the challenges and sends once more, as the
    // HTTP sessions do.
    Response SendAuthorized(HTTPRequestParams params, const std::vector<std::string>& extra = {},
                            const std::string& upload = {}) {
        Response r = Send(params, extra, upload);
        if (r.status == 401) {
            SInt32 session = 0;
            bool reset = true;
            for (const std::string& value : r.authenticate) {
                ParseAuthenticateHeader(String2502(URL(params.path->Str())), String2502(value), reset,
                                        session);
                reset = false;
            }
            EXPECT_NE(session, 0) << "a challenge we take";
            r = Send(params, extra, upload);
        }
        SInt32 session = 0;
        FindAuthSessionForURL(String2502(URL(params.path->Str())), session);
        for (const std::string& value : r.info)
            ParseAuthenticationInfo(session, String2502(value));
        return r;
    }

    // "Zürich" in ISO Latin 1, and a password holding what looks like an
    // escape.
    const std::string kLatinRealm = "Z\xFCrich";
    const std::string kPercentPassword = "p%41ss";

    pid_t server_ = -1;
    int port_ = 0;
    std::string host_;
    std::string served_; // the server's own folder
    std::string user_ = "davuser", password_ = "davpass1";
};

} // namespace

TEST_F(ApacheDAV, DigestLoginCarriesEveryWebDAVMethod) {
    String2502 root("/dav/"), folder("/dav/sub/"), file("/dav/sub/a%20b.txt"), moved("/dav/sub/moved.txt");
    String2502 propfind(GetTableString(kWebDAVPropfindBodyTable, 1));
    String255 xml("text/xml; charset=UTF-8");
    EXPECT_EQ(SendAuthorized({.path = &root,
                              .body = &propfind,
                              .contentType = &xml,
                              .method = kHTTPPropfind,
                              .depth = kHTTPDepth1})
                  .status,
              207);
    EXPECT_EQ(SendAuthorized({.path = &folder, .method = kHTTPMkcol}).status, 201);
    const std::string data = "hello, server";
    EXPECT_EQ(SendAuthorized({.path = &file, .method = kHTTPPut},
                             {"Content-Length: " + std::to_string(data.size())}, data)
                  .status,
              201);
    EXPECT_EQ(vltest::ReadWholeFile(served_ + "/dav/sub/a b.txt"), data);
    EXPECT_EQ(SendAuthorized({.path = &file, .method = kHTTPMove},
                             {"Destination: http://", "+" + host_, "+/dav/sub/moved.txt"})
                  .status,
              201);
    EXPECT_EQ(SendAuthorized({.path = &moved, .method = kHTTPDelete}).status, 204);
    EXPECT_FALSE(vltest::PathExists(served_ + "/dav/sub/moved.txt"));

    // Eleven requests on one nonce: the tenth sends nc=0000000A.
    String2502 here("/dav/here.txt");
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(SendAuthorized({.path = &here, .method = kHTTPHead}).status, 200) << "request " << i;
}

TEST_F(ApacheDAV, AStaleNonceIsReplacedByTheNewChallenge) {
    String2502 path("/short/here.txt");
    ASSERT_EQ(SendAuthorized({.path = &path, .method = kHTTPHead}).status, 200)
        << vltest::ReadWholeFile(served_ + "/logs/error.log");
    SInt32 before = 0;
    FindAuthSessionForURL(String2502(URL("/short/here.txt")), before);
    ASSERT_NE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Response stale = Send({.path = &path, .method = kHTTPHead});
    ASSERT_EQ(stale.status, 401);
    ASSERT_FALSE(stale.authenticate.empty());
    EXPECT_NE(stale.authenticate[0].find("stale=true"), std::string::npos) << stale.authenticate[0];
    EXPECT_EQ(SendAuthorized({.path = &path, .method = kHTTPHead}).status, 200) << "the retry passes";
    SInt32 after = 0;
    FindAuthSessionForURL(String2502(URL("/short/here.txt")), after);
    EXPECT_NE(after, before) << "the new session took the space over";
}

// The user types the password p%41ss into a URL, which holds it as
// p%2541ss: read once, it reaches apache whole over Basic as over Digest,
// and a realm apache writes in ISO Latin 1 makes a session all the same.
TEST_F(ApacheDAV, LatinRealmsAndPercentSignsInPasswordsOverBasicAndDigest) {
    for (const char* folder : {"/latin/", "/latindigest/"}) {
        ProtocolKind protocol;
        ActionKind action;
        String255 host, user, password;
        String2502 path;
        ASSERT_TRUE(ParseURL(String2502("hDN http://davuser:p%2541ss@" + host_ + folder + "here.txt"),
                             protocol, action, host, path, user, password));
        EXPECT_EQ(password.Str(), kPercentPassword);
        user_ = user.Str();
        password_ = password.Str();
        EXPECT_EQ(SendAuthorized({.path = &path, .method = kHTTPHead}).status, 200)
            << folder << vltest::ReadWholeFile(served_ + "/logs/error.log");
        SInt32 session = 0;
        ASSERT_TRUE(FindAuthSessionForURL(String2502(URL(path.Str())), session)) << folder;
        String255 realm;
        GetAuthSessionRealm(session, realm);
        EXPECT_EQ(realm.Str(), "Z\xC3\xBCrich") << folder;
    }
}
