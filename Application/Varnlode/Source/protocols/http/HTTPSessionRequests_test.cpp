// The requests the HTTP, WebDAV and S3 sessions send, and what they make of
// the replies, against a scripted peer in this process (the live tests talk
// to apache2, s3rver and tinyproxy; these run everywhere, sanitizers
// included).
#include "protocols/http/HTTPSessionsTestSupport.h"
#include "protocols/http/S3Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// What the peer received, one entry a request (header block and body).
class Received {
public:
    void Add(const std::string& request) {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(request);
    }
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> requests_;
};

bool Has(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

class HTTPSessionRequests : public HTTPEngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HTTPEngineTest::SetUp());
        std::string pattern = root_ + "/certs";
        mkdir(pattern.c_str(), 0755);
        certificates_ = std::make_unique<vltest::TestCertificates>(pattern);
        ASSERT_TRUE(certificates_->MakeAuthority());
        ASSERT_TRUE(certificates_->MakeLeaf("localhost", "x", "DNS:localhost"));
        setenv("SSL_CERT_FILE", certificates_->Path("ca.pem").c_str(), 1);
        serverTLS_ = certificates_->ServerContext("localhost");
    }
    void TearDown() override {
        HTTPEngineTest::TearDown();
        SSL_CTX_free(serverTLS_);
        unsetenv("SSL_CERT_FILE");
    }
    std::unique_ptr<vltest::TestCertificates> certificates_;
    SSL_CTX* serverTLS_ = nullptr;
};

TEST_F(HTTPSessionRequests, AChallengeIsAnsweredOnTheSameConnectionAndARedirectLeavesTheCredentialsHome) {
    Received away;
    vltest::ScriptedHTTPPeer other([&](vltest::PeerConnection& c, int) {
        away.Add(c.ReadRequest());
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere");
        c.ReadToEnd();
    });
    Received home;
    const std::string location = "http://127.0.0.1:" + std::to_string(other.Port()) + "/there";
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& c, int) {
        for (;;) {
            const std::string request = c.ReadRequest();
            if (request.empty())
                return;
            home.Add(request);
            if (request.find("Authorization: ") == std::string::npos)
                c.Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"home\"\r\n"
                        "Content-Length: 6\r\n\r\ndenied");
            else if (request.find(" /moved ") != std::string::npos)
                c.Write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 5\r\n\r\nmoved");
            else
                c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhome");
        }
    });
    const std::string base = "hDN http://alice:s3cret@127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(Get(base + "/file", "file", 1).status, noErr);
    EXPECT_EQ(Downloaded("file"), "home");
    EXPECT_EQ(Get(base + "/moved", "moved", 2).status, noErr);
    EXPECT_EQ(Downloaded("moved"), "there") << "the redirect's own page is not the file";
    const auto sent = home.All();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].find("Authorization"), std::string::npos);
    EXPECT_TRUE(Has(sent[1], "Authorization: Basic YWxpY2U6czNjcmV0")) << sent[1];
    EXPECT_TRUE(Has(sent[2], "Authorization: Basic YWxpY2U6czNjcmV0")) << "the space is known now";
    EXPECT_EQ(peer.Connections(), 1) << "all on one connection";
    ASSERT_EQ(away.All().size(), 1u);
    EXPECT_EQ(away.All()[0].find("Authorization"), std::string::npos) << "another origin gets no credentials";
    EXPECT_EQ(TakeTranscript().find("s3cret"), std::string::npos);

    // A HEAD that is sent elsewhere fails: it has nothing to follow with.
    ASSERT_EQ(ProtocolWebHead(String2502(base + "/moved"), kTransferBinary, false, 3, Completion), noErr);
    EXPECT_EQ(Await(3).status, kHTTPNoRetryForHeadErr);
}

// Interim replies come before the final one and are passed over (a server
// that sends nothing else is cut off); a typed URL's fragment is the
// client's own and never sent.
TEST_F(HTTPSessionRequests, InterimRepliesArePassedOverAndAFragmentIsNeverSent) {
    Received sent;
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& c, int) {
        for (;;) {
            const std::string request = c.ReadRequest();
            if (request.empty())
                return;
            sent.Add(request);
            if (request.find(" /endless ") != std::string::npos) {
                for (int i = 0; i < 40; ++i)
                    c.Write("HTTP/1.1 102 Processing\r\n\r\n");
                c.ReadToEnd();
                return;
            }
            c.Write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
        }
    });
    const std::string base = "hDN http://127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(Get(base + "/page#part", "page", 1).status, noErr);
    EXPECT_EQ(Downloaded("page"), "final");
    EXPECT_EQ(Get(base + "/endless", "endless", 2).status, kHTTPHeaderTooLongErr);
    const auto all = sent.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rfind("GET /page HTTP/1.1\r\n", 0), 0u) << all[0];
}

TEST_F(HTTPSessionRequests, AWebDAVRenameNamesTheSessionsOwnSchemeAndNeverOverwrites) {
    Received sent;
    vltest::ScriptedHTTPPeer peer(
        [&](vltest::PeerConnection& c, int) {
            for (;;) {
                const std::string request = c.ReadRequest();
                if (request.empty())
                    return;
                sent.Add(request);
                if (request.rfind("PROPFIND ", 0) == 0) {
                    const size_t at = request.find("Content-Length: ");
                    c.ReadBytes(at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
                    // Depth 0 asked the item's kind: "sub" is a collection.
                    const bool folder = request.find("PROPFIND /dir/sub ") == 0;
                    const std::string body =
                        "<?xml version=\"1.0\"?><D:multistatus "
                        "xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href>"
                        "<D:propstat><D:prop><D:resourcetype>" +
                        std::string(folder ? "<D:collection/>" : "") +
                        "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                        "</D:response></D:multistatus>";
                    c.Write("HTTP/1.1 207 Multi-Status\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
                    continue;
                }
                c.Write("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n");
            }
        },
        serverTLS_);
    const std::string base = "vDN webdavs://localhost:" + std::to_string(peer.Port());
    ASSERT_EQ(
        ProtocolRename(String2502(base + "/dir/a.txt"), String2502(base + "/dir/b%20c.txt"), 1, Completion),
        noErr);
    EXPECT_EQ(Await(1).status, -412);
    // A collection is moved as one: "name/" to "new/".
    ASSERT_EQ(ProtocolRename(String2502(base + "/dir/sub"), String2502(base + "/dir/new"), 3, Completion),
              noErr);
    EXPECT_EQ(Await(3).status, -412);
    // What it does not do is refused before anything goes.
    ASSERT_EQ(ProtocolPerformCommand(String2502(base + "/dir/"), String255("x"), nullptr, FileSpec{}, 2,
                                     Completion),
              noErr);
    EXPECT_EQ(Await(2).status, kHTTPUnsupportedOpErr);
    const auto all = sent.All();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].rfind("PROPFIND /dir/a.txt HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(Has(all[0], "Depth: 0")) << all[0];
    EXPECT_EQ(all[1].rfind("MOVE /dir/a.txt HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(
        Has(all[1], "Destination: https://localhost:" + std::to_string(peer.Port()) + "/dir/b%20c.txt"))
        << all[1];
    EXPECT_TRUE(Has(all[1], "Overwrite: F"));
    EXPECT_EQ(all[3].rfind("MOVE /dir/sub/ HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(Has(all[3], "Destination: https://localhost:" + std::to_string(peer.Port()) + "/dir/new/"))
        << all[3];
}

TEST_F(HTTPSessionRequests, AnS3UploadIsSignedWithItsLengthAndAFailedListingShowsItsErrorDocument) {
    Received sent;
    std::string body;
    vltest::ScriptedHTTPPeer peer(
        [&](vltest::PeerConnection& c, int) {
            for (;;) {
                const std::string request = c.ReadRequest();
                if (request.empty())
                    return;
                sent.Add(request);
                if (request.rfind("PUT ", 0) == 0) {
                    body = c.ReadBytes(6);
                    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                } else {
                    const std::string document = "<Error><Code>NoSuchBucket</Code></Error>";
                    c.Write("HTTP/1.1 404 Not Found\r\nContent-Type: application/xml\r\nContent-Length: " +
                            std::to_string(document.size()) + "\r\n\r\n" + document);
                }
            }
        },
        serverTLS_);
    std::ofstream(root_ + "/object") << "object";
    const std::string base = "aDN s3://AKID:secret@localhost:" + std::to_string(peer.Port());
    EXPECT_EQ(Put(base + "/bucket/dir/object", root_ + "/object", 1).status, noErr);
    EXPECT_EQ(body, "object");
    EXPECT_EQ(
        List("aLI s3://AKID:secret@localhost:" + std::to_string(peer.Port()) + "/missing/", "listing", 2)
            .status,
        -404);
    EXPECT_NE(TakeTranscript().find("NoSuchBucket"), std::string::npos);
    EXPECT_FALSE(vltest::PathExists(downloads_ + "/listing"));
    const auto all = sent.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rfind("PUT /bucket/dir/object HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(Has(all[0], "Content-Length: 6"));
    const size_t at = all[0].find("\r\nAuthorization: AWS AKID:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(all[0].find("\r\n", at + 2) - (at + 2 + 24), kS3SignatureLength);
    EXPECT_EQ(all[0].find("Transfer-Encoding"), std::string::npos) << "S3 uploads always carry their length";
    // An empty object where a bucket would be is refused before anything goes.
    ASSERT_EQ(ProtocolCreateFile(String2502(base + "/bucketlevel"), 3, Completion), noErr);
    EXPECT_EQ(Await(3).status, kS3BucketLevelObjectErr);
    EXPECT_EQ(sent.All().size(), 2u);
    EXPECT_EQ(TakeTranscript().find("secret"), std::string::npos);
}

} // namespace
