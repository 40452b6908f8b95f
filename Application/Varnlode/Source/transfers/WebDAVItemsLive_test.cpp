// WebDAV items through the whole pipeline against three servers from the
// distribution, each with its own ways: apache2 (mod_dav), nginx (its dav
// and dav-ext modules) and lighttpd (mod_webdav, which escapes ":" in the
// hrefs it writes). Folder downloads come down whole, folders are removed,
// renamed and uploaded into again, and the servers' trees show the result.
#include "core/MyFileInfo.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/http/HTTPSession.h"
#include "transfers/LocalTargets.h"
#include "transfers/TransfersTestSupport.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

namespace {

using vltest::ActionPipelineTest;

enum class Server { kApache, kNginx, kLighttpd };

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
    switch (info.param) {
    case Server::kApache:
        return "apache";
    case Server::kNginx:
        return "nginx";
    default:
        return "lighttpd";
    }
}

const char* ServerProgram(Server server) {
    switch (server) {
    case Server::kApache:
        return "/usr/sbin/apache2";
    case Server::kNginx:
        return "/usr/sbin/nginx";
    default:
        return "/usr/sbin/lighttpd";
    }
}

std::string Shell(const std::string& command) {
    int status = 0;
    std::string out = vltest::RunCommand(command, status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

class WebDAVItemsLive : public ActionPipelineTest, public ::testing::WithParamInterface<Server> {
protected:
    void SetUp() override {
        if (access(ServerProgram(GetParam()), X_OK) != 0 ||
            (GetParam() == Server::kNginx &&
             access("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so", R_OK) != 0))
            GTEST_SKIP() << ServerProgram(GetParam())
                         << " or its WebDAV module is missing (scripts/install-deps.sh installs them)";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        std::signal(SIGPIPE, SIG_IGN);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        InstallHTTPSessionBodies();
        top_ = vltest::MakeServedFolder("vl-webdav-items");
        ASSERT_FALSE(top_.empty());
        root_ = top_ + "/dav";
        for (const std::string& folder : {root_, top_ + "/lock"}) {
            mkdir(folder.c_str(), 0777);
            chmod(folder.c_str(), 0777);
        }
        port_ = vltest::FreePort();
        switch (GetParam()) {
        case Server::kApache: {
            std::ostringstream conf;
            // mod_dir as the distribution enables it: a folder named without
            // its "/" is answered with a redirect to its name with one,
            // whatever the method.
            conf << vltest::ApacheConfigHead(top_, port_,
                                             {"mpm_event", "authz_core", "alias", "dir", "dav", "dav_fs"})
                 << "DAVLockDB " << vltest::ApacheQuoted(top_ + "/lock/db") << "\n"
                 << "DocumentRoot " << vltest::ApacheQuoted(root_) << "\n<Directory "
                 << vltest::ApacheQuoted(root_) << ">\n  Dav On\n  Require all granted\n</Directory>\n";
            server_ = vltest::StartApache(top_, conf.str());
            break;
        }
        case Server::kNginx:
            server_ = vltest::StartNginxWebDAV(top_, root_, port_);
            break;
        case Server::kLighttpd:
            server_ = vltest::StartLighttpdWebDAV(top_, root_, port_);
            break;
        }
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_)) << vltest::ReadWholeFile(top_ + "/logs/error.log");
    }
    void TearDown() override {
        if (top_.empty())
            return;
        ActionPipelineTest::TearDown();
        vltest::StopServer(server_);
        // The servers' own files (a root server's children write as nobody).
        Shell("chmod -R u+rwX " + vltest::ShellQuoted(top_));
        vltest::RemoveTree(top_);
    }

    AppleEvent Item(AEEventID id, const std::string& path, const FileSpec* local = nullptr) {
        AppleEvent e = Request(id, path, local);
        PutTextParam(e, keyActionHost, String255("127.0.0.1:" + std::to_string(port_)));
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolWebDAV));
        return e;
    }
    std::vector<OSStatus> Run(AppleEvent& e) {
        const SInt16 id = Send(e, true);
        // Live servers under a loaded machine: a minute at most.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(Answered(id) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        EXPECT_TRUE(Answered(id));
        return Results(id);
    }
    // Every item below a folder with its size ("-" for folders), sorted.
    static std::string Tree(const std::string& folder) {
        return Shell("cd " + vltest::ShellQuoted(folder) +
                     " && find . -mindepth 1 \\( -type d -printf '%p/\\n' -o -printf '%p %s\\n' \\) | sort");
    }
    void Served(const std::string& relative, const std::string& bytes) {
        const std::string path = root_ + "/" + relative;
        Shell("mkdir -p " + vltest::ShellQuoted(path.substr(0, path.rfind('/'))));
        vltest::WriteWholeFile(path, bytes);
    }

    std::string top_, root_;
    int port_ = 0;
    pid_t server_ = -1;
};

// A tree of subfolders, some empty, with names that servers escape in their
// own ways (the folder asked for among them: lighttpd names its items
// "/my%3Atree/..."): every folder and file comes down, and nothing else.
TEST_P(WebDAVItemsLive, AFolderComesDownWithEverySubfolder) {
    Served("my:tree/top.txt", "top");
    Served("my:tree/sub one/a.txt", vltest::RandomBytes(70000));
    Served("my:tree/sub one/deeper/b c.bin", "bc");
    Served("my:tree/a:b/c:d.txt", "colon");
    Served("my:tree/f\xC3\xBCr/\xE2\x82\xAC.txt", "euro");
    Shell("mkdir -p " + vltest::ShellQuoted(root_ + "/my:tree/empty") + " && chmod -R a+rwX " +
          vltest::ShellQuoted(root_));
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Item('Ftch', "/my:tree/", &target);
    ASSERT_EQ(Run(fetch), std::vector<OSStatus>{0});
    EXPECT_EQ(Tree(folder_ + "/down"), "./a-b/\n./a-b/c-d.txt 5\n./empty/\n./f\xC3\xBCr/\n"
                                       "./f\xC3\xBCr/\xE2\x82\xAC.txt 4\n./sub one/\n./sub one/a.txt 70000\n"
                                       "./sub one/deeper/\n./sub one/deeper/b c.bin 2\n./top.txt 3\n");
    EXPECT_TRUE(vltest::ReadWholeFile(folder_ + "/down/sub one/a.txt") == vltest::RandomBytes(70000));
}

// A server's "._name" beside "name" (what a Mac writes on foreign volumes,
// here giving "name" this program's partial-download type): "name" comes
// down as plain data, the "._" file is left out, and the run says so.
TEST_P(WebDAVItemsLive, AServersDotUnderscoreFileNeverBecomesItsNeighboursMetadata) {
    Served("pair/name", "the data");
    // AppleDouble version 2 with one Finder Info entry: type 'Pel5', creator 'Varn'.
    std::string sidecar("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    sidecar +=
        std::string(16, ' ') + std::string("\x00\x01\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x00\x20", 14);
    sidecar += "Pel5Varn" + std::string(24, '\0');
    Served("pair/._name", sidecar);
    const FileSpec target = LocalItem("pair");
    AppleEvent fetch = Item('Ftch', "/pair/", &target);
    // nginx lists no names beginning with ".".
    const OSStatus leftOut = GetParam() == Server::kNginx ? OSStatus(noErr) : OSStatus(kUnsafeLocalNameErr);
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{leftOut});
    EXPECT_EQ(Tree(folder_ + "/pair"), "./name 8\n");
    FileSpec name;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(folder_ + "/pair/name"), name, isFolder), noErr);
    EXPECT_FALSE(IsPartialDownloadFile(name));
}

// Collections are addressed as collections ("name/"), whatever the item's
// own path says (a script, a bookmark or a typed URL names a folder without
// its "/"): a folder is removed whole or empty, renamed and moved, and a
// folder uploaded again goes into the folder that is there.
TEST_P(WebDAVItemsLive, FoldersAreRemovedRenamedAndUploadedIntoAgain) {
    Served("tree/a.txt", "a");
    Served("tree/sub/b.txt", "b");
    Served("dir/c.txt", "c");
    Served("slashed/d.txt", "d");
    Shell("mkdir -p " + vltest::ShellQuoted(root_ + "/empty") + " " + vltest::ShellQuoted(root_ + "/other") +
          " && chmod -R a+rwX " + vltest::ShellQuoted(root_));
    for (const char* tree : {"/tree", "/slashed/"}) {
        AppleEvent removeTree = Item('Rmve', tree);
        PutBooleanParam(removeTree, keyActionRecursive, true);
        EXPECT_EQ(Run(removeTree), std::vector<OSStatus>{0}) << tree;
    }
    AppleEvent removeEmpty = Item('Rmve', "/empty");
    EXPECT_EQ(Run(removeEmpty), std::vector<OSStatus>{0});
    AppleEvent rename = Item('Rena', "/dir");
    PutTextParam(rename, keyActionNewName, String2502("renamed"));
    EXPECT_EQ(Run(rename), std::vector<OSStatus>{0});
    AppleEvent move = Item('Rena', "/renamed");
    PutTextParam(move, keyActionNewName, String2502("/other/moved"));
    EXPECT_EQ(Run(move), std::vector<OSStatus>{0});
    EXPECT_EQ(Tree(root_), "./other/\n./other/moved/\n./other/moved/c.txt 1\n");

    Shell("mkdir -p " + vltest::ShellQuoted(folder_ + "/up/inner") + " && echo one > " +
          vltest::ShellQuoted(folder_ + "/up/inner/one.txt"));
    vltest::WriteWholeFile(folder_ + "/single.txt", "single");
    const FileSpec single = LocalItem("single.txt");
    AppleEvent storeOne = Item('Stor', "/other/single.txt", &single);
    EXPECT_EQ(Run(storeOne), std::vector<OSStatus>{0});
    const FileSpec up = LocalItem("up");
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        AppleEvent store = Item('Stor', "/other/up", &up);
        PutEnumParam(store, keyActionOverwrite, 'FoMe');
        EXPECT_EQ(Run(store), std::vector<OSStatus>{0});
    }
    EXPECT_EQ(Tree(root_ + "/other/up"), "./inner/\n./inner/one.txt 4\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDAVItemsLive,
                         ::testing::Values(Server::kApache, Server::kNginx, Server::kLighttpd), ServerName);

} // namespace
