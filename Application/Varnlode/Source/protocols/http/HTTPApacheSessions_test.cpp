// The HTTP and WebDAV sessions through the engine against apache2, plain and
// over TLS: downloads, heads and resumes; Basic and Digest with a password
// from the keychain (in a private Secret Service) and the password window;
// nonces that expire; redirects and what they carry; PROPFIND, PUT, MKCOL,
// DELETE, item kinds and MOVE. apache's access log shows what went out.
#include "core/MyDigests.h"
#include "model/Keychain.h"
#include "protocols/http/MySHA1.h"
#include "protocols/http/HTTPSessionsTestSupport.h"
#include "protocols/http/MyXMLParsers.h"

#include "TestSupport/KeyringSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sys/stat.h>

namespace {

const bool kInSession = (vltest::EnterKeyringSession(), true);

std::string Bytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + seed + i / 4093) & 0xFF);
    return s;
}

std::string WholeBytes() {
    std::string s(100000, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char((i * 7 + 3) % 256);
    return s;
}

// The password window: counts its questions, answers with the password set
// (nil: cancels).
int gAsked = 0;
const char* gAnswer = nullptr;
Boolean Window(ProtocolKind, const SafeString&, const SafeString&, SafeString& user, SafeString& password) {
    ++gAsked;
    if (gAnswer == nullptr)
        return false;
    user = "davuser";
    password = gAnswer;
    return true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), 0666);
}

class ApacheSessions : public HTTPEngineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kInSession);
        if (access("/usr/sbin/apache2", X_OK) != 0)
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(HTTPEngineTest::SetUp());
        top_ = vltest::MakeServedFolder("vl-apache-sessions");
        ASSERT_FALSE(top_.empty());
        vltest::TestCertificates certificates(top_);
        ASSERT_TRUE(certificates.MakeAuthority());
        ASSERT_TRUE(certificates.MakeLeaf("server", "x", "DNS:localhost,IP:127.0.0.1"));
        chmod(certificates.Path("server.key").c_str(), 0644);
        setenv("SSL_CERT_FILE", certificates.Path("ca.pem").c_str(), 1);
        for (const char* sub : {"/pub", "/lock", "/pub/tree", "/pub/tree/sub", "/pub/tree/sub/deeper"}) {
            mkdir((top_ + sub).c_str(), 0777);
            chmod((top_ + sub).c_str(), 0777);
        }
        big_ = Bytes(3 * 1024 * 1024 + 17, 5);
        WriteFile(top_ + "/pub/file.bin", big_);
        WriteFile(top_ + "/pub/here.txt", "here");
        WriteFile(top_ + "/pub/whole.bin", WholeBytes());
        for (const char* file :
             {"/pub/tree/a.txt", "/pub/tree/b c.txt", "/pub/tree/sub/d.txt", "/pub/tree/sub/deeper/e.txt"})
            WriteFile(top_ + file, file);
        String255 ha1;
        MD5HexString(ha1, String255("davuser:digest place:davpass1"));
        WriteFile(top_ + "/htdigest", "davuser:digest place:" + ha1.Str() + "\n");
        UInt8 sha[20];
        SHA1Digest(sha, "davpass1", 8);
        String255 shaBase64;
        Base64Encode(String255(std::string_view(reinterpret_cast<char*>(sha), sizeof sha)), shaBase64);
        WriteFile(top_ + "/htpasswd", "davuser:{SHA}" + shaBase64.Str() + "\n");

        port_ = vltest::FreePort();
        tlsPort_ = vltest::FreePort();
        otherPort_ = vltest::FreePort();
        using vltest::ApacheQuoted;
        const std::string pub = ApacheQuoted(top_ + "/pub");
        std::ostringstream conf;
        conf << vltest::ApacheConfigHead(top_, port_,
                                         {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                                          "auth_basic", "auth_digest", "alias", "dav", "dav_fs", "ssl",
                                          "mime", "dir", "autoindex"})
             << "Listen 127.0.0.1:" << tlsPort_ << "\nListen 127.0.0.1:" << otherPort_ << "\n"
             << "TypesConfig /etc/mime.types\n"
             << "LogFormat \"%{local}p|%{Authorization}i|%m|%U|%>s|%{Range}i|%{usec}t\" seen\n"
             << "CustomLog logs/access.log seen\n"
             << "DAVLockDB " << ApacheQuoted(top_ + "/lock/db") << "\nDavDepthInfinity On\n"
             << "Redirect 302 /basic/away http://127.0.0.1:" << otherPort_ << "/pub/here.txt\n"
             << "Redirect 302 /basic/moved http://127.0.0.1:" << port_ << "/basic/here.txt\n"
             << "Redirect 302 /pub/down http://127.0.0.1:" << port_ << "/pub/here.txt\n"
             << "Alias /pub " << pub << "\nAlias /basic " << pub << "\nAlias /digest " << pub << "\n"
             << "Alias /short " << pub << "\n"
             << "<Directory " << pub << ">\n  Options Indexes\n</Directory>\n"
             << "<Location /pub>\n  Dav On\n</Location>\n"
             << "<Location /basic>\n  AuthType Basic\n  AuthName \"basic place\"\n  AuthBasicProvider file\n"
             << "  AuthUserFile " << ApacheQuoted(top_ + "/htpasswd")
             << "\n  Require valid-user\n</Location>\n";
        for (const char* where : {"/digest", "/short"}) {
            conf << "<Location " << where << ">\n  AuthType Digest\n  AuthName \"digest place\"\n"
                 << "  AuthDigestProvider file\n  AuthUserFile " << ApacheQuoted(top_ + "/htdigest")
                 << "\n  Require valid-user\n";
            if (std::string(where) == "/short")
                conf << "  AuthDigestNonceLifetime 2\n";
            conf << "</Location>\n";
        }
        conf << "<VirtualHost 127.0.0.1:" << tlsPort_ << ">\n  SSLEngine on\n  SSLCertificateFile "
             << ApacheQuoted(certificates.Path("server.pem")) << "\n  SSLCertificateKeyFile "
             << ApacheQuoted(certificates.Path("server.key")) << "\n</VirtualHost>\n";
        server_ = vltest::StartApache(top_, conf.str());
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_) && vltest::WaitUntilAccepting(tlsPort_) &&
                    vltest::WaitUntilAccepting(otherPort_))
            << vltest::ReadWholeFile(top_ + "/logs/error.log");
        http_ = "http://127.0.0.1:" + std::to_string(port_);
        https_ = "https://localhost:" + std::to_string(tlsPort_);
        gAsked = 0;
        gAnswer = nullptr;
        SetHTTPPasswordWindow(Window);
    }
    void TearDown() override {
        vltest::StopServer(server_);
        unsetenv("SSL_CERT_FILE");
        if (!top_.empty())
            vltest::RemoveTree(top_);
        HTTPEngineTest::TearDown();
    }

    // The access log's rows since `from`: port, Authorization, method, path,
    // status, Range, in the order the requests came.
    std::vector<std::vector<std::string>> Seen(size_t from = 0) {
        // apache writes the line after the response went out, so the line
        // of a request can follow that of the next one, which the client
        // sent on reading the response: the rows are put in the order of
        // the requests' arrival, which each line ends with.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<std::vector<std::string>> rows;
        std::stringstream in(vltest::ReadWholeFile(top_ + "/logs/access.log"));
        std::string line;
        for (size_t i = 0; std::getline(in, line); ++i) {
            if (i < from)
                continue;
            std::vector<std::string> fields;
            std::stringstream split(line);
            std::string field;
            while (std::getline(split, field, '|'))
                fields.push_back(field);
            fields.resize(7);
            rows.push_back(fields);
        }
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return std::strtoull(a[6].c_str(), nullptr, 10) < std::strtoull(b[6].c_str(), nullptr, 10);
        });
        for (auto& row : rows)
            row.resize(6);
        return rows;
    }
    size_t SeenCount() { return Seen().size(); }

    // The hrefs of a listing file.
    std::set<std::string> ListedPaths(const std::string& name) {
        std::set<std::string> paths;
        auto* parser = new ParseWebDAVObject;
        parser->Init(SpecOf(downloads_ + "/" + name));
        EXPECT_EQ(parser->ParseAll(), kXMLParseDone);
        for (XMLListItem* item = parser->GetItems(); item != nullptr; item = item->next)
            paths.insert(static_cast<WebDAVListItem*>(item)->href);
        parser->Destroy();
        return paths;
    }

    std::string top_, big_, http_, https_;
    int port_ = 0, tlsPort_ = 0, otherPort_ = 0;
    pid_t server_ = -1;
};

TEST_F(ApacheSessions, DownloadsHeadsAndResumesOverHTTPAndTLS) {
    UInt32 refCon = 1;
    for (const std::string& base : {std::string("hDN ") + http_, std::string("gDN ") + https_}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(Get(base + "/pub/file.bin", "file" + std::to_string(refCon), refCon).status, noErr);
        EXPECT_TRUE(Downloaded("file" + std::to_string(refCon)) == big_);
        ++refCon;
        ASSERT_EQ(
            ProtocolWebHead(String2502(base + "/pub/here.txt"), kTransferBinary, false, refCon, Completion),
            noErr);
        const RequestOutcome head = Await(refCon++);
        EXPECT_EQ(head.status, noErr);
        EXPECT_EQ(head.totalSize, 4);
        EXPECT_EQ(head.contentType, "text/plain");
    }
    // A partial download made by a cancel, resumed from apache with a range.
    ScriptedHTTPServer scripted;
    mkdir((top_ + "/scripted").c_str(), 0755);
    ASSERT_TRUE(scripted.Start(top_ + "/scripted"));
    GetCancelled("hDN http://127.0.0.1:" + std::to_string(scripted.Port()) + "/slow.bin", "resumed.bin",
                 refCon++, 20000);
    const size_t kept = Downloaded("resumed.bin").size() - kResumeInfoSize;
    ASSERT_GT(kept, 8192u);
    const size_t before = SeenCount();
    EXPECT_EQ(Get("hDN " + http_ + "/pub/whole.bin", "resumed.bin", refCon++).status, noErr);
    EXPECT_TRUE(Downloaded("resumed.bin") == WholeBytes());
    const auto seen = Seen(before);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][4], "206");
    EXPECT_EQ(seen[0][5], "bytes=" + std::to_string(kept) + "-");

    // A partial download whose server named the file "old": apache's file
    // is another (If-Range), so it comes whole, never spliced on.
    GetCancelled("hDN http://127.0.0.1:" + std::to_string(scripted.Port()) + "/slow-tagged.bin", "tagged.bin",
                 refCon++, 20000);
    ASSERT_GT(Downloaded("tagged.bin").size(), 8192u + kResumeInfoSize);
    const size_t beforeTagged = SeenCount();
    EXPECT_EQ(Get("hDN " + http_ + "/pub/whole.bin", "tagged.bin", refCon++).status, noErr);
    EXPECT_TRUE(Downloaded("tagged.bin") == WholeBytes());
    const auto tagged = Seen(beforeTagged);
    ASSERT_EQ(tagged.size(), 1u);
    EXPECT_EQ(tagged[0][4], "200");

    // A range that does not start where the partial download ends fails the
    // resume, and the next try starts over from the first byte.
    GetCancelled("hDN http://127.0.0.1:" + std::to_string(scripted.Port()) + "/slow.bin", "wrong.bin",
                 refCon++, 20000);
    const std::string wrong = "hDN http://127.0.0.1:" + std::to_string(scripted.Port()) + "/wrong-range.bin";
    EXPECT_EQ(Get(wrong, "wrong.bin", refCon++).status, kHTTPRangeMismatchErr);
    EXPECT_EQ(Get(wrong, "wrong.bin", refCon++).status, noErr);
    EXPECT_TRUE(Downloaded("wrong.bin") == WholeBytes());
}

TEST_F(ApacheSessions, AWrongKeychainPasswordIsTriedOnceThenTheUserIsAsked) {
    UInt32 refCon = 1;
    for (const char* where : {"/basic/here.txt", "/digest/here.txt"}) {
        SCOPED_TRACE(where);
        const std::string realm = std::string(where) == "/basic/here.txt" ? "basic place" : "digest place";
        ASSERT_EQ(StoreKeychainInternetPasswordWithDomain(
                      kKeychainHTTP, String255("127.0.0.1:" + std::to_string(port_)), String255(realm),
                      String255("davuser"), String255("wrong")),
                  noErr);
        gAsked = 0;
        gAnswer = "davpass1";
        const size_t before = SeenCount();
        EXPECT_EQ(Get("hDN http://davuser@127.0.0.1:" + std::to_string(port_) + where,
                      "auth" + std::to_string(refCon), refCon)
                      .status,
                  noErr);
        EXPECT_EQ(Downloaded("auth" + std::to_string(refCon)), "here");
        ++refCon;
        EXPECT_EQ(gAsked, 1);
        const auto seen = Seen(before);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0][4], "401") << "no credentials yet";
        EXPECT_EQ(seen[1][4], "401") << "the keychain's, tried once";
        EXPECT_FALSE(seen[1][1].empty()) << "the retry carries them";
        EXPECT_EQ(seen[2][4], "200") << "the user's";

        // A cancelled window ends the request.
        gAsked = 0;
        gAnswer = nullptr;
        EXPECT_EQ(Get("hDN http://davuser:also-wrong@127.0.0.1:" + std::to_string(port_) + where,
                      "cancel" + std::to_string(refCon), refCon)
                      .status,
                  userCanceledErr);
        ++refCon;
        EXPECT_EQ(gAsked, 1);
    }
    // Neither password, Digest response nor Basic credentials in the transcript.
    EXPECT_EQ(transcript_.find("davpass1"), std::string::npos);
    EXPECT_EQ(transcript_.find("response=\""), std::string::npos);
    EXPECT_EQ(transcript_.find("ZGF2dXNlcj"), std::string::npos); // "davuser:" in Base64
    EXPECT_NE(transcript_.find("Authorization: Basic *****"), std::string::npos);
}

TEST_F(ApacheSessions, AnExpiredNonceIsRetriedWithoutAsking) {
    const std::string url =
        "hDN http://davuser:davpass1@127.0.0.1:" + std::to_string(port_) + "/short/here.txt";
    EXPECT_EQ(Get(url, "first", 1).status, noErr);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const size_t before = SeenCount();
    EXPECT_EQ(Get(url, "second", 2).status, noErr);
    EXPECT_EQ(gAsked, 0);
    const auto seen = Seen(before);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0][4], "401") << "the nonce had expired";
    EXPECT_EQ(seen[1][4], "200");
}

TEST_F(ApacheSessions, RedirectsCarryCredentialsOnlyToTheSameOrigin) {
    const std::string user = "hDN http://davuser:davpass1@127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(Get(user + "/basic/here.txt", "signed-in", 1).status, noErr);
    size_t before = SeenCount();
    EXPECT_EQ(Get(user + "/basic/moved", "moved", 2).status, noErr);
    EXPECT_EQ(Downloaded("moved"), "here");
    auto seen = Seen(before);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1][3], "/basic/here.txt");
    EXPECT_FALSE(seen[1][1].empty()) << "the same origin gets them";

    before = SeenCount();
    EXPECT_EQ(Get(user + "/basic/away", "away", 3).status, noErr);
    EXPECT_EQ(Downloaded("away"), "here");
    seen = Seen(before);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0][1].empty());
    EXPECT_EQ(seen[1][0], std::to_string(otherPort_));
    EXPECT_EQ(seen[1][1], "-") << "another port is another origin: no Authorization";

    // From TLS never into the clear.
    before = SeenCount();
    EXPECT_EQ(Get("gDN " + https_ + "/pub/down", "down", 4).status, kHTTPBadLocationErr);
    seen = Seen(before);
    ASSERT_EQ(seen.size(), 1u) << "the clear URL is never asked for";
}

TEST_F(ApacheSessions, WebDAVListsTransfersAndChangesItems) {
    UInt32 refCon = 1;
    for (const std::string& scheme : {std::string("w"), std::string("v")}) {
        SCOPED_TRACE(scheme);
        const std::string base = scheme == "w" ? "webdav://127.0.0.1:" + std::to_string(port_)
                                               : "webdavs://localhost:" + std::to_string(tlsPort_);
        const std::string folder = scheme == "w" ? "/pub/plain" : "/pub/secure";
        auto url = [&](const std::string& code, const std::string& path) {
            return scheme + code + " " + base + path;
        };

        // The tree, one level and all of it.
        EXPECT_EQ(List(url("LI", "/pub/tree"), "one" + scheme, refCon++).status, noErr);
        EXPECT_EQ(ListedPaths("one" + scheme),
                  (std::set<std::string>{"/pub/tree/", "/pub/tree/a.txt", "/pub/tree/b%20c.txt",
                                         "/pub/tree/sub/"}));
        EXPECT_EQ(List(url("LI", "/pub/tree/-R"), "all" + scheme, refCon++).status, noErr);
        EXPECT_EQ(ListedPaths("all" + scheme),
                  (std::set<std::string>{"/pub/tree/", "/pub/tree/a.txt", "/pub/tree/b%20c.txt",
                                         "/pub/tree/sub/", "/pub/tree/sub/d.txt", "/pub/tree/sub/deeper/",
                                         "/pub/tree/sub/deeper/e.txt"}));

        // A folder, uploads chunked (text) and with their length (binary).
        ASSERT_EQ(ProtocolMakeFolder(String2502(url("CD", folder)), refCon, Completion), noErr);
        EXPECT_EQ(Await(refCon++).status, noErr);
        const std::string text = "line one\nline two\n";
        WriteFile(root_ + "/up.txt", text);
        EXPECT_EQ(Put(url("UP", folder + "/up.txt"), root_ + "/up.txt", refCon++, kTransferText).status,
                  noErr);
        EXPECT_EQ(vltest::ReadWholeFile(top_ + folder + "/up.txt"), text);
        WriteFile(root_ + "/up.bin", big_);
        EXPECT_EQ(Put(url("UP", folder + "/up.bin"), root_ + "/up.bin", refCon++).status, noErr);
        EXPECT_TRUE(vltest::ReadWholeFile(top_ + folder + "/up.bin") == big_);

        // Kinds; a folder named without its "/" is answered with a redirect
        // to its name with one.
        const struct {
            const char* path;
            const char* kind;
        } kinds[] = {{"/up.bin", "FILE"}, {"/", "FOLDER"}, {"", "FOLDER"}, {"/missing", "NONE"}};
        for (const auto& k : kinds) {
            ASSERT_EQ(ProtocolGetSize(String2502(url("DN", folder + k.path)), refCon, Completion), noErr);
            const RequestOutcome o = Await(refCon++);
            EXPECT_EQ(o.status, noErr) << k.path;
            EXPECT_EQ(o.contentType, k.kind) << k.path;
        }

        // A rename onto an existing name keeps both; to a free name it moves.
        ASSERT_EQ(ProtocolRename(String2502(url("DN", folder + "/up.txt")),
                                 String2502(url("DN", folder + "/up.bin")), refCon, Completion),
                  noErr);
        EXPECT_EQ(Await(refCon++).status, -412);
        EXPECT_EQ(vltest::ReadWholeFile(top_ + folder + "/up.txt"), text);
        EXPECT_TRUE(vltest::ReadWholeFile(top_ + folder + "/up.bin") == big_);
        ASSERT_EQ(ProtocolRename(String2502(url("DN", folder + "/up.txt")),
                                 String2502(url("DN", folder + "/moved%20here.txt")), refCon, Completion),
                  noErr);
        EXPECT_EQ(Await(refCon++).status, noErr);
        EXPECT_EQ(vltest::ReadWholeFile(top_ + folder + "/moved here.txt"), text);

        // An empty file, then deletes.
        ASSERT_EQ(ProtocolCreateFile(String2502(url("DN", folder + "/empty")), refCon, Completion), noErr);
        EXPECT_EQ(Await(refCon++).status, noErr);
        EXPECT_TRUE(vltest::PathExists(top_ + folder + "/empty"));
        for (const char* gone : {"/empty", "/up.bin"}) {
            ASSERT_EQ(ProtocolDeleteItem(String2502(url("DN", folder + gone)), refCon, Completion), noErr);
            EXPECT_EQ(Await(refCon++).status, noErr) << gone;
            EXPECT_FALSE(vltest::PathExists(top_ + folder + gone)) << gone;
        }
        // What a WebDAV session does not do is refused before anything goes.
        ASSERT_EQ(ProtocolSendCommand(String2502(url("SC", folder + "/")), refCon, Completion), noErr);
        EXPECT_EQ(Await(refCon++).status, kHTTPUnsupportedOpErr);
    }
}

} // namespace
