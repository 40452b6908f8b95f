// S3 items through the whole pipeline against s3rver over TLS: listings in
// pages by prefix and marker, keys holding ":" and "&" fetched and removed
// (s3rver's own tree shows which), a bucket made with its region, the
// two-step removal of a "folder", and access control: the policy read with
// GET ?acl and the new one's PUT body at a recording peer (s3rver keeps no
// policies).
#include "model/UploadPermissions.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/http/HTTPTestPeer.h"
#include "transfers/RecursiveListings.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

// The fixture skips its tests when this path is not executable.
constexpr const char* kS3rver = "/opt/varnlode-test/s3rver/node_modules/.bin/s3rver";

// Gives each test its own s3rver, data folder and certificates, with the real HTTP sessions
// installed. A test fills the bucket with Put, builds an event with Item, sends it with Run, and
// then compares the results with local files, with s3rver's tree or with the log a scripted peer
// wrote.
class S3ItemsLive : public ActionPipelineTest {
protected:
    // The skip comes before anything is set up, so top_ is still empty then, and TearDown relies
    // on that to know there is nothing to undo.
    void SetUp() override {
        if (access(kS3rver, X_OK) != 0)
            GTEST_SKIP() << "s3rver is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        top_ = vltest::MakeServedFolder("vl-s3-items");
        ASSERT_FALSE(top_.empty());
        certificates_ = std::make_unique<vltest::TestCertificates>(top_);
        ASSERT_TRUE(certificates_->MakeAuthority());
        ASSERT_TRUE(certificates_->MakeLeaf("server", "x", "DNS:localhost"));
        // Names the authority made above as the trusted one, so that the server's certificate for
        // localhost can be verified. TearDown unsets it again, because the environment outlives
        // the test.
        setenv("SSL_CERT_FILE", certificates_->Path("ca.pem").c_str(), 1);
        mkdir((top_ + "/data").c_str(), 0755);
        port_ = vltest::FreePort();
        // The bucket that the tests put their objects in is created as the server starts. The
        // server's data goes below top_, where StoredKeys and the region test look for it.
        server_ =
            vltest::SpawnServer({kS3rver, "-s", "-d", top_ + "/data", "-a", "127.0.0.1", "-p",
                                 std::to_string(port_), "--key", certificates_->Path("server.key"), "--cert",
                                 certificates_->Path("server.pem"), "--configure-bucket", "testbucket"});
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_));
        // The real S3 sessions in place of the fake protocol's.
        InstallHTTPSessionBodies();
    }
    void TearDown() override {
        // An empty top_ means SetUp skipped or stopped before making the folder.
        if (top_.empty())
            return;
        // The pipeline is taken down while its servers still run; the folder with their data and
        // certificates goes last.
        ActionPipelineTest::TearDown();
        vltest::StopServer(server_);
        vltest::StopServer(peer_);
        unsetenv("SSL_CERT_FILE");
        UploadPermissionsShutdown();
        vltest::RemoveTree(top_);
    }

    // Port 0 stands for the s3rver of this test, and a scripted peer passes its own. The host is
    // written as "localhost" because that is the name the certificate carries, while the server
    // listens on 127.0.0.1.
    AppleEvent Item(AEEventID id, const std::string& encodedPath, const FileSpec* local = nullptr,
                    int port = 0) {
        AppleEvent e = Request(id, encodedPath, local);
        PutTextParam(e, keyActionHost, String255("localhost:" + std::to_string(port ? port : port_)));
        PutTextParam(e, keyActionUser, String255("S3RVER"));
        PutTextParam(e, keyActionPassword, String255("S3RVER"));
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolS3));
        return e;
    }
    std::vector<OSStatus> Run(AppleEvent& e) {
        const SInt16 id = Send(e, true);
        // Live servers under a loaded machine: a minute at most.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // An answer alone is not enough: the loop also waits until no worker is left, so a test
        // looks at files and logs after the work has ended. Running out of time fails the
        // expectation below, but the results so far are still returned.
        while (!(Answered(id) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        EXPECT_TRUE(Answered(id));
        return Results(id);
    }
    // Objects put straight (s3rver takes unsigned requests).
    void Put(const std::vector<std::string>& encodedKeys, const std::string& body = "") {
        // One Python process sends all the keys over one connection, which keeps the 1200 keys of
        // the paging test affordable. Each response is read to its end, since the connection
        // cannot take the next request before that.
        std::string script = "import http.client, ssl\nc = http.client.HTTPSConnection('localhost', " +
                             std::to_string(port_) + ", context=ssl._create_unverified_context())\n";
        for (const std::string& key : encodedKeys)
            script += "c.request('PUT', '/testbucket/" + key + "', body=b'" + body +
                      "', headers={'Content-Length': '" + std::to_string(body.size()) +
                      "'})\nc.getresponse().read()\n";
        vltest::WriteWholeFile(top_ + "/put.py", script);
        ASSERT_EQ(std::system(("python3 " + vltest::ShellQuoted(top_ + "/put.py")).c_str()), 0);
    }
    // The keys s3rver holds in the bucket, from its own tree.
    std::set<std::string> StoredKeys() const {
        std::set<std::string> keys;
        const std::string bucket = top_ + "/data/testbucket";
        std::error_code ignored;
        // With the error code passed in, a bucket folder that cannot be opened gives an empty set
        // instead of an exception.
        for (auto& entry : std::filesystem::recursive_directory_iterator(bucket, ignored)) {
            // The object's file is its key plus the suffix: "f&g/one._S3rver_object" becomes
            // "f&g/one", and "dir2/._S3rver_object" becomes the marker key "dir2/". Files with
            // other endings are passed over.
            std::string path = entry.path().string().substr(bucket.size() + 1);
            const std::string suffix = "._S3rver_object";
            if (path.size() > suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                keys.insert(path.substr(0, path.size() - suffix.size()));
        }
        return keys;
    }
    // The lines a parsed listing of the folder wrote: "type name" each.
    std::vector<std::string> ParsedListing(const std::string& encodedPath, const std::string& file) {
        const FileSpec target = LocalItem(file);
        AppleEvent list = Item('List', encodedPath, &target);
        PutBooleanParam(list, keyActionParse, true);
        EXPECT_EQ(Run(list), std::vector<OSStatus>{0});
        std::vector<std::string> lines;
        std::ifstream in(folder_ + "/" + file);
        std::string line;
        while (std::getline(in, line)) {
            // The type is the line's first character and the name follows the last tab. A line
            // without a tab gives npos, and npos + 1 wraps to 0, so the whole line then stands as
            // the name.
            const size_t tab = line.rfind('\t');
            lines.push_back(line.substr(0, 1) + " " + line.substr(tab + 1));
        }
        return lines;
    }

    // A scripted peer of tests/ over TLS with the test's certificate; its
    // port, or 0.
    int StartPeer(const std::string& script, const std::string& scenario = "") {
        const char* source = std::getenv("VARNLODE_SOURCE_DIR");
        if (source == nullptr)
            return 0;
        // A port file left by an earlier peer would be read at once and give the wrong port, so it
        // goes before the new peer starts.
        std::remove((top_ + "/peer-port").c_str());
        std::vector<std::string> args = {"python3",
                                         std::string(source) +
                                             "/Application/Varnlode/Source/transfers/tests/" + script,
                                         top_ + "/peer-port",
                                         top_,
                                         certificates_->Path("server.pem"),
                                         certificates_->Path("server.key")};
        if (!scenario.empty())
            args.push_back(scenario);
        peer_ = vltest::SpawnServer(args);
        int peerPort = 0;
        RunLoopUntil([&] {
            std::ifstream in(top_ + "/peer-port");
            // The file may not exist yet or still be empty; the extraction then fails and leaves
            // the port at 0, which callers check for.
            return bool(in >> peerPort);
        });
        return peerPort;
    }

    // Holds the certificates, the server's data, and the peers' port file, logs and recorded
    // bodies.
    std::string top_;
    std::unique_ptr<vltest::TestCertificates> certificates_;
    int port_ = 0;
    pid_t server_ = -1, peer_ = -1;
};

TEST_F(S3ItemsLive, ListingsGoThroughPagesByPrefixAndMarker) {
    std::vector<std::string> keys;
    for (int i = 0; i < 1200; ++i) {
        char key[32];
        // Four digits with leading zeros make the order of the keys the order of the numbers, so
        // key0000 comes first and key1199 belongs to a later page.
        snprintf(key, sizeof key, "many/key%04d", i);
        keys.push_back(key);
    }
    keys.push_back("many/sub/inner");
    keys.push_back("other/x");
    Put(keys);
    const std::vector<std::string> lines = ParsedListing("/testbucket/many/", "many.txt");
    // The 1200 files and one folder: "many/sub/inner" shows only as "sub", and "other/x" lies
    // outside the prefix. S3 lists at most 1000 keys a page, so a listing that stopped after the
    // first page would fall short.
    ASSERT_EQ(lines.size(), 1201u);
    EXPECT_EQ(lines.front(), "- key0000");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "d sub"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "- key1199"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "- x"), 0);
}

TEST_F(S3ItemsLive, KeysHoldingColonsAndAmpersandsAreTheOnesFetchedAndRemoved) {
    // Look-alikes beside each: a wrong reading of the key acts on another.
    Put({"stamp%3A12%3A00.txt", "stamp", "a%26b%3Dc%2Bd%20e.txt", "a", "f%26g/one", "f/one"}, "payload");
    const std::vector<std::string> lines = ParsedListing("/testbucket/f%26g/", "fg.txt");
    EXPECT_EQ(lines, std::vector<std::string>{"- one"});
    for (const char* key : {"stamp%3A12%3A00.txt", "a%26b%3Dc%2Bd%20e.txt"}) {
        SCOPED_TRACE(key);
        const std::string name = std::string("got-") + (key[0] == 's' ? "stamp" : "amp");
        const FileSpec target = LocalItem(name);
        AppleEvent fetch = Item('Ftch', std::string("/testbucket/") + key, &target);
        ASSERT_EQ(Run(fetch), std::vector<OSStatus>{0});
        EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/" + name), "payload");
        AppleEvent remove = Item('Rmve', std::string("/testbucket/") + key);
        ASSERT_EQ(Run(remove), std::vector<OSStatus>{0});
    }
    // The two removed keys are gone and the look-alikes are all still there.
    EXPECT_EQ(StoredKeys(), (std::set<std::string>{"stamp", "a", "f&g/one", "f/one"}));
}

TEST_F(S3ItemsLive, BucketsWithARegionAndFoldersRemovedInTwoSteps) {
    AppleEvent make = Item('MkDr', "/regional");
    PutTextParam(make, keyActionLocation, String255("EU"));
    ASSERT_EQ(Run(make), std::vector<OSStatus>{0});
    struct stat st;
    // s3rver keeps a bucket as a folder in its data, so the folder's presence shows that the
    // bucket was made.
    EXPECT_EQ(stat((top_ + "/data/regional").c_str(), &st), 0);

    // A "folder" exists as its marker key and as keys below it; removing it
    // removes the key and the marker.
    Put({"dir2", "dir2/"});
    AppleEvent remove = Item('Rmve', "/testbucket/dir2");
    // Without recursion the removal concerns the folder's own two keys, "dir2" and "dir2/".
    PutBooleanParam(remove, keyActionRecursive, false);
    ASSERT_EQ(Run(remove), std::vector<OSStatus>{0});
    EXPECT_TRUE(StoredKeys().empty()) << ::testing::PrintToString(StoredKeys());
    // The account itself is never removed.
    AppleEvent root = Item('Rmve', "/");
    PutBooleanParam(root, keyActionRecursive, false);
    // The value is kS3DeleteAccountErr.
    EXPECT_EQ(Run(root), std::vector<OSStatus>{-976026});
}

TEST_F(S3ItemsLive, ACannedPolicyKeepsTheOwnerTheCurrentOneNames) {
    const int peerPort = StartPeer("s3_acl_peer.py");
    ASSERT_GT(peerPort, 0);
    AppleEvent set = Item('SFPm', "/testbucket/photos/cat.jpg", nullptr, peerPort);
    PutTextParam(set, keyActionPermissions, String255("public-read"));
    ASSERT_EQ(Run(set), std::vector<OSStatus>{0});
    // The current policy is fetched first because the new one must name the same owner; the log
    // shows both requests in that order.
    EXPECT_EQ(vltest::ReadWholeFile(top_ + "/requests.log"),
              "GET /testbucket/photos/cat.jpg?acl\nPUT /testbucket/photos/cat.jpg?acl\n");
    const std::string body = vltest::ReadWholeFile(top_ + "/put-1");
    // The ID comes from the policy the peer answered with, and the line break and spaces are those
    // of the template, so changing its layout breaks this check.
    EXPECT_NE(body.find("<Owner>\n    <ID>owner-1234</ID>"), std::string::npos) << body;
    EXPECT_NE(body.find("AllUsers</URI>"), std::string::npos) << body;
    EXPECT_EQ(body.find("%OWNERID%"), std::string::npos) << body;

    // Octal digits are no canned name: nothing is sent.
    AppleEvent octal = Item('SFPm', "/testbucket/photos/cat.jpg", nullptr, peerPort);
    PutTextParam(octal, keyActionPermissions, String255("644"));
    EXPECT_NE(Run(octal), std::vector<OSStatus>{0});
    // The log still holds only the two requests of the first change.
    EXPECT_EQ(vltest::ReadWholeFile(top_ + "/requests.log"),
              "GET /testbucket/photos/cat.jpg?acl\nPUT /testbucket/photos/cat.jpg?acl\n");
}

// A listing reads its keys in whatever order the elements come, and pages
// whose markers do not move on fail it: a repeated NextMarker would list the
// same keys again, markers that go round would list for ever.
TEST_F(S3ItemsLive, ListingPagesReadInAnyOrderAndMarkersThatDoNotMoveOnFailTheListing) {
    struct Case {
        const char* scenario;
        OSStatus result;
        std::vector<std::string> lines; // of a listing that succeeded
        size_t requests;
    } cases[] = {
        {"order", noErr, {"- a", "- b"}, 1},
        {"repeat", kIncompleteListingErr, {}, 2},
        {"cycle", kIncompleteListingErr, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The log is counted afresh for each scenario; lines left from the one before would add to
        // the number.
        std::remove((top_ + "/requests.log").c_str());
        const int peerPort = StartPeer("s3_pages_peer.py", c.scenario);
        ASSERT_GT(peerPort, 0);
        const FileSpec target = LocalItem(std::string(c.scenario) + ".txt");
        AppleEvent list = Item('List', "/bucket/dir/", &target, peerPort);
        PutBooleanParam(list, keyActionParse, true);
        EXPECT_EQ(Run(list), std::vector<OSStatus>{c.result});
        if (c.result == noErr) {
            std::vector<std::string> lines;
            std::ifstream in(folder_ + "/" + c.scenario + ".txt");
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line.substr(0, 1) + " " + line.substr(line.rfind('\t') + 1));
            EXPECT_EQ(lines, c.lines);
        }
        const std::string requests = vltest::ReadWholeFile(top_ + "/requests.log");
        // The log has one line for each request. Two for the failing scenarios means that the
        // second page was fetched and its marker refused, with no third request sent.
        EXPECT_EQ(size_t(std::count(requests.begin(), requests.end(), '\n')), c.requests) << requests;
        // StartPeer overwrites peer_, so this peer is stopped before the next scenario starts
        // another.
        vltest::StopServer(peer_);
    }
}

} // namespace
