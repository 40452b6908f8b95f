// The S3 session through the engine against s3rver over TLS: the bucket
// list, an object listing of 1,200 keys in two pages, objects put, fetched,
// measured and removed, keys with ":", "+" and blanks, a folder and a bucket
// with the canned access control of the upload-permission rules, and a
// missing bucket's error document. s3rver checks every signature, and a
// wrong secret key is refused.
#include "model/UploadPermissions.h"
#include "protocols/http/HTTPSessionsTestSupport.h"
#include "protocols/http/MyXMLParsers.h"
#include "protocols/http/S3Thread.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace {

constexpr const char* kS3rver = "/opt/varnlode-test/s3rver/node_modules/.bin/s3rver";

struct S3Listing {
    std::set<std::string> paths;
    bool truncated = false;
    std::string marker;
    SInt32 kind = 0;
};

class S3Sessions : public HTTPEngineTest {
protected:
    void SetUp() override {
        if (access(kS3rver, X_OK) != 0)
            GTEST_SKIP() << "s3rver 3.7.1 is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(HTTPEngineTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        top_ = vltest::MakeServedFolder("vl-s3rver");
        ASSERT_FALSE(top_.empty());
        vltest::TestCertificates certificates(top_);
        ASSERT_TRUE(certificates.MakeAuthority());
        ASSERT_TRUE(certificates.MakeLeaf("server", "x", "DNS:localhost"));
        setenv("SSL_CERT_FILE", certificates.Path("ca.pem").c_str(), 1);
        mkdir((top_ + "/data").c_str(), 0755);
        port_ = vltest::FreePort();
        server_ =
            vltest::SpawnServer({kS3rver, "-s", "-d", top_ + "/data", "-a", "127.0.0.1", "-p",
                                 std::to_string(port_), "--key", certificates.Path("server.key"), "--cert",
                                 certificates.Path("server.pem"), "--configure-bucket", "testbucket"});
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_));
        host_ = "localhost:" + std::to_string(port_);
        base_ = "S3RVER:S3RVER@" + host_;
    }
    void TearDown() override {
        vltest::StopServer(server_);
        unsetenv("SSL_CERT_FILE");
        if (!top_.empty()) {
            UploadPermissionsShutdown();
            vltest::RemoveTree(top_);
        }
        HTTPEngineTest::TearDown();
    }
    std::string URL(const char* code, const std::string& path) const {
        return std::string(code) + " s3://" + base_ + path;
    }
    S3Listing ListAt(const std::string& path, const std::string& name, UInt32 refCon) {
        S3Listing listing;
        EXPECT_EQ(List(URL("aLI", path), name, refCon).status, noErr) << path;
        auto* parser = new ParseS3Object;
        parser->Init(SpecOf(downloads_ + "/" + name));
        EXPECT_EQ(parser->ParseAll(), kXMLParseDone) << path;
        for (XMLListItem* item = parser->GetItems(); item != nullptr; item = item->next)
            listing.paths.insert(static_cast<S3ListItem*>(item)->path);
        listing.truncated = parser->IsTruncated();
        String2502 marker;
        parser->GetNextMarker(marker);
        listing.marker = marker.Str();
        listing.kind = parser->listKind;
        parser->Destroy();
        return listing;
    }

    std::string top_, host_, base_;
    int port_ = 0;
    pid_t server_ = -1;
};

TEST_F(S3Sessions, BucketsAndAThousandKeysAPage) {
    // 1,200 empty objects, put straight (s3rver takes unsigned requests).
    const std::string script =
        "import http.client, ssl\n"
        "c = http.client.HTTPSConnection('localhost', " +
        std::to_string(port_) +
        ", context=ssl._create_unverified_context())\n"
        "for i in range(1200):\n"
        "    c.request('PUT', '/testbucket/key%04d' % i, body=b'', headers={'Content-Length': '0'})\n"
        "    c.getresponse().read()\n";
    ASSERT_EQ(std::system(("python3 -c \"" + script + "\"").c_str()), 0);

    const S3Listing buckets = ListAt("/", "buckets.xml", 1);
    EXPECT_EQ(buckets.kind, ParseS3Object::kBucketList);
    EXPECT_EQ(buckets.paths, std::set<std::string>{"/testbucket"});

    const S3Listing first = ListAt("/testbucket/", "page1.xml", 2);
    EXPECT_TRUE(first.truncated);
    EXPECT_EQ(first.paths.size(), 1000u);
    EXPECT_EQ(first.marker, "key0999");
    const S3Listing second = ListAt("/testbucket/?marker=" + first.marker, "page2.xml", 3);
    EXPECT_FALSE(second.truncated);
    EXPECT_EQ(second.paths.size(), 200u);
    EXPECT_EQ(second.paths.count("/testbucket/key1199"), 1u);
}

TEST_F(S3Sessions, ObjectsArePutFetchedMeasuredAndRemoved) {
    std::string bytes(700000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + i / 977);
    std::ofstream(root_ + "/object.bin", std::ios::binary) << bytes;
    UInt32 refCon = 1;
    for (const char* key : {"/testbucket/plain.bin", "/testbucket/odd%3Aname+with%20blanks.bin"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Put(URL("aUP", key), root_ + "/object.bin", refCon++).status, noErr);
        const std::string name = "got" + std::to_string(refCon);
        EXPECT_EQ(Get(URL("aDN", key), name, refCon++).status, noErr);
        EXPECT_TRUE(Downloaded(name) == bytes) << Downloaded(name).size() << " bytes";
        ASSERT_EQ(ProtocolGetSize(String2502(URL("aDN", key)), refCon, Completion), noErr);
        RequestOutcome o = Await(refCon++);
        EXPECT_EQ(o.status, noErr);
        EXPECT_EQ(o.contentType, "FILE");
        EXPECT_EQ(o.totalSize, SInt64(bytes.size()));
        ASSERT_EQ(ProtocolDeleteItem(String2502(URL("aDN", key)), refCon, Completion), noErr);
        EXPECT_EQ(Await(refCon++).status, noErr);
        ASSERT_EQ(ProtocolGetSize(String2502(URL("aDN", key)), refCon, Completion), noErr);
        o = Await(refCon++);
        EXPECT_EQ(o.status, noErr);
        EXPECT_EQ(o.contentType, "NONE");
    }
    const S3Listing listing = ListAt("/testbucket/", "after.xml", refCon++);
    EXPECT_TRUE(listing.paths.empty());
}

TEST_F(S3Sessions, FoldersAndBucketsTakeTheRulesAccessControl) {
    SetUploadPermission(kProtocolS3, String255(host_), String2502("/"), String255("public-read"));
    ASSERT_EQ(ProtocolMakeFolder(String2502(URL("aCD", "/newbucket")), 1, Completion), noErr);
    EXPECT_EQ(Await(1).status, noErr);
    EXPECT_NE(transcript_.find("PUT /newbucket HTTP/1.1"), std::string::npos);
    EXPECT_NE(transcript_.find("x-amz-acl: public-read"), std::string::npos);
    ASSERT_EQ(ProtocolMakeFolder(String2502(URL("aCD", "/newbucket/folder")), 2, Completion), noErr);
    EXPECT_EQ(Await(2).status, noErr);
    EXPECT_NE(transcript_.find("PUT /newbucket/folder/ HTTP/1.1"), std::string::npos);
    const S3Listing listing = ListAt("/newbucket/", "new.xml", 3);
    EXPECT_EQ(listing.paths.count("/newbucket/folder/"), 1u);
    // An empty object in place of a bucket is refused before anything goes.
    ASSERT_EQ(ProtocolCreateFile(String2502(URL("aDN", "/bucketlevel")), 4, Completion), noErr);
    EXPECT_EQ(Await(4).status, kS3BucketLevelObjectErr);
}

TEST_F(S3Sessions, AMissingBucketsErrorDocumentGoesToTheTranscript) {
    EXPECT_EQ(Get(URL("aDN", "/nosuchbucket/key"), "missing", 1).status, -404);
    EXPECT_NE(transcript_.find("NoSuchBucket"), std::string::npos);
    // Signed with another secret key, the same request is refused.
    base_ = "S3RVER:wrong@" + host_;
    EXPECT_EQ(Get(URL("aDN", "/testbucket/key"), "refused", 2).status, -403);
    EXPECT_NE(transcript_.find("SignatureDoesNotMatch"), std::string::npos);
    EXPECT_FALSE(vltest::PathExists(downloads_ + "/missing")) << "nothing of it is kept as the file";
    // The secret key never shows; the signature neither.
    EXPECT_EQ(transcript_.find("S3RVER:"), std::string::npos);
    EXPECT_NE(transcript_.find("Authorization: AWS *****"), std::string::npos);
}

} // namespace
