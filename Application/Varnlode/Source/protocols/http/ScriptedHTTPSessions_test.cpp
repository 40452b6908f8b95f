// The HTTP, Cloud Files and Google Storage sessions through the engine
// against tests/scripted_http_server.py: the Cloud Files sign-in, redirects of every
// form and without end, a server that ignores a range, closes its
// connections, cuts a TLS stream or falls silent.
#include "core/MyDescriptors.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/http/CloudFilesThread.h"
#include "protocols/http/HTTPSessionsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

std::string WholeBytes() {
    std::string s(100000, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char((i * 7 + 3) % 256);
    return s;
}

class ScriptedHTTPSessions : public HTTPEngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HTTPEngineTest::SetUp());
        served_ = vltest::MakeServedFolder("vl-http-scripted");
        ASSERT_FALSE(served_.empty());
        vltest::TestCertificates certificates(served_);
        ASSERT_TRUE(certificates.MakeAuthority());
        ASSERT_TRUE(certificates.MakeLeaf("localhost", "x", "DNS:localhost"));
        setenv("SSL_CERT_FILE", certificates.Path("ca.pem").c_str(), 1);
        mkdir((served_ + "/plain").c_str(), 0755);
        mkdir((served_ + "/tls").c_str(), 0755);
        ASSERT_TRUE(plain_.Start(served_ + "/plain"));
        ASSERT_TRUE(tls_.Start(served_ + "/tls", certificates.Path("localhost.pem"),
                               certificates.Path("localhost.key")));
        http_ = "hDN http://127.0.0.1:" + std::to_string(plain_.Port());
        https_ = "gDN https://localhost:" + std::to_string(tls_.Port());
    }
    void TearDown() override {
        SetCloudFilesAuthServerForTesting(String255(), 0);
        unsetenv("SSL_CERT_FILE");
        HTTPEngineTest::TearDown();
        vltest::RemoveTree(served_);
    }

    std::string served_, http_, https_;
    ScriptedHTTPServer plain_, tls_;
};

TEST_F(ScriptedHTTPSessions, CloudFilesSignsInTakesTheStorageURLAndDoesNoMore) {
    SetCloudFilesAuthServerForTesting(String255("localhost"), UInt16(tls_.Port()));
    const struct {
        const char* user;
        const char* key;
        OSStatus status;
        const char* url; // the report's URL afterwards
    } cases[] = {
        {"cfuser", "cfkey", kHTTPUnsupportedOpErr, "https://storage.example/v1/AUTH_test"},   // 204
        {"swift", "swiftkey", kHTTPUnsupportedOpErr, "https://storage.example/v1/AUTH_test"}, // 200
        {"cfuser", "wrong", -401, "rLI cf://cfuser:wrong@cloud.example/container/"},
    };
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        const std::string url = std::string("rLI cf://") + c.user + ":" + c.key + "@cloud.example/container/";
        ASSERT_EQ(ProtocolListFolder(String2502(url), SpecOf(downloads_ + "/none"), refCon, Completion),
                  noErr);
        const RequestOutcome o = Await(refCon++);
        EXPECT_EQ(o.status, c.status) << c.user;
        EXPECT_EQ(o.url, c.url) << c.user;
    }
    const auto requests = tls_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0][2], "/v1.0");
    EXPECT_EQ(requests[0][4], "cfuser");
    // The key and the token the service answers with never reach the transcript.
    EXPECT_NE(transcript_.find("X-Auth-User: cfuser"), std::string::npos);
    EXPECT_NE(transcript_.find("X-Auth-Key: *****"), std::string::npos);
    EXPECT_EQ(transcript_.find("cfkey"), std::string::npos);
    EXPECT_EQ(transcript_.find("secret-token"), std::string::npos);
}

TEST_F(ScriptedHTTPSessions, GoogleStorageEndsAtOnceWithoutAConnection) {
    ASSERT_EQ(ProtocolListFolder(String2502("kLI gs://bucket.example/b/"), SpecOf(downloads_ + "/none"), 1,
                                 Completion),
              noErr);
    EXPECT_EQ(Await(1).status, kHTTPUnsupportedOpErr);
}

TEST_F(ScriptedHTTPSessions, RedirectsOfEveryFormAndALoopThatEnds) {
    const struct {
        const char* path;
        const char* body;
    } cases[] = {{"/dir/go-absolute", "/b"}, {"/dir/go-relative", "/dir/b"}, {"/dir/go-network", "/c"}};
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        const RequestOutcome o = Get(http_ + c.path, "r" + std::to_string(refCon), refCon);
        EXPECT_EQ(o.status, noErr) << c.path;
        EXPECT_EQ(Downloaded("r" + std::to_string(refCon)), c.body) << c.path;
        ++refCon;
    }
    // Ten redirects are followed; the eleventh fails with its status.
    const size_t before = plain_.Requests().size();
    EXPECT_EQ(Get(http_ + "/loop", "loop", refCon).status, -302);
    EXPECT_EQ(plain_.Requests().size() - before, 11u);
}

TEST_F(ScriptedHTTPSessions, RequestsShareAConnectionUntilTheServerClosesIt) {
    EXPECT_EQ(Get(http_ + "/b", "one", 1).status, noErr);
    EXPECT_EQ(Get(http_ + "/c", "two", 2).status, noErr);
    EXPECT_EQ(Get(http_ + "/close", "three", 3).status, noErr);
    EXPECT_EQ(Get(http_ + "/b", "four", 4).status, noErr);
    const auto requests = plain_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0][0], requests[1][0]) << "two GETs, one connection";
    EXPECT_EQ(requests[1][0], requests[2][0]);
    EXPECT_NE(requests[2][0], requests[3][0]) << "Connection: close ended the session";
}

TEST_F(ScriptedHTTPSessions, AMissingFileAfterAWholeOneOnTheSameConnectionLeavesNothing) {
    EXPECT_EQ(Get(http_ + "/whole.bin", "whole.bin", 1).status, noErr);
    EXPECT_EQ(Get(http_ + "/missing.bin", "missing.bin", 2).status, -404);
    // The last request's bytes were never this one's: no partial file of
    // them is kept under the missing file's name.
    EXPECT_FALSE(std::filesystem::exists(downloads_ + "/missing.bin"));
    const auto requests = plain_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0][0], requests[1][0]) << "one connection";
}

TEST_F(ScriptedHTTPSessions, AServerThatIgnoresTheRangeGetsTheFileFromItsStart) {
    // A download cancelled on its way leaves a partial file worth resuming.
    GetCancelled(http_ + "/slow.bin", "whole.bin", 1, 20000);
    const std::string partial = Downloaded("whole.bin");
    ASSERT_GT(partial.size(), 8192u + kResumeInfoSize);
    // The resume asks for a range; the server answers 200 with everything.
    const RequestOutcome o = Get(http_ + "/whole.bin", "whole.bin", 2);
    EXPECT_EQ(o.status, noErr);
    EXPECT_TRUE(Downloaded("whole.bin") == WholeBytes()) << Downloaded("whole.bin").size() << " bytes";
    EXPECT_EQ(o.totalSize, 100000);
    const auto requests = plain_.Requests();
    EXPECT_EQ(requests.back()[5].rfind("bytes=", 0), 0u) << "a range was asked";
}

// A download announced as no bigger than what a stopped one keeps (8,192
// bytes) loses its partial type, and with it its sidecar, once the reply
// names its size; one byte more keeps them while it comes. Cut by the
// server with 3,000 bytes come, neither leaves anything behind, and each is
// fetched again whole, from its start.
TEST_F(ScriptedHTTPSessions, ADownloadTooSmallToKeepHasNoPartialTypeWhileItComes) {
    UInt32 refCon = 1;
    for (const size_t size : {size_t(8192), size_t(8193)}) {
        SCOPED_TRACE(size);
        const std::string name = "small" + std::to_string(size), sidecar = downloads_ + "/._" + name;
        FileSpec target;
        ASSERT_EQ(PrepareDownloadFile(target, Name(name), false, nullptr,
                                      String2502(http_ + "/cut-" + std::to_string(size) + ".bin"),
                                      kTransferBinary, kOpRetrieve),
                  noErr);
        ASSERT_EQ(ProtocolRetrieveFile(String2502(http_ + "/cut-" + std::to_string(size) + ".bin"),
                                       kTransferBinary, target, refCon, Completion),
                  noErr);
        // The reply came at once; the server holds the rest back for a second.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(IsPartialDownloadFile(target), size > 8192);
        EXPECT_EQ(std::filesystem::exists(sidecar), size > 8192);
        EXPECT_NE(Await(refCon++).status, noErr);
        EXPECT_FALSE(std::filesystem::exists(downloads_ + "/" + name));
        EXPECT_FALSE(std::filesystem::exists(sidecar));

        EXPECT_EQ(Get(http_ + "/whole.bin", name, refCon++).status, noErr);
        EXPECT_TRUE(Downloaded(name) == WholeBytes());
        EXPECT_FALSE(std::filesystem::exists(sidecar));
        EXPECT_EQ(plain_.Requests().back()[5], "") << "no range was asked";
    }
}

TEST_F(ScriptedHTTPSessions, OnlyTheServersCloseNotifyEndsATLSBody) {
    EXPECT_EQ(Get(https_ + "/ended", "ended", 1).status, noErr);
    EXPECT_EQ(Downloaded("ended"), "a body ended by its close notify");
    EXPECT_EQ(Get(https_ + "/cut", "cut", 2).status, eofErr);
    // Over plain HTTP the end of the connection is all there is.
    EXPECT_EQ(Get(http_ + "/cut", "plain", 3).status, noErr);
}

TEST_F(ScriptedHTTPSessions, ASilentServerEndsTheRequest) {
    SetHTTPStreamIdleLimitForTesting(300 * 1000);
    EXPECT_EQ(Get(http_ + "/silence", "silence", 1).status, kWaitTimedOutErr);
}

} // namespace
