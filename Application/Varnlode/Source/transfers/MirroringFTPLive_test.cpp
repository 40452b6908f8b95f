// Mirrors against vsftpd on 127.0.0.1 through the whole pipeline: down, up
// and both ways leave the two trees equal (diff -r), a dry run changes
// nothing on either side and reports exactly what the real run then does,
// and a rerun with nothing changed transfers nothing. Against a hostile
// scripted server, a listing cut short deletes nothing.
#include "core/MyCFUtilities.h"
#include "core/ServerFlags.h"
#include "model/HostSettings.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/ftp/ScriptedFTPPeer.h"
#include "protocols/listing/ListFormats.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorModulesTestSupport.h"
#include "transfers/MirrorReports.h"
#include "transfers/SessionWalkTestSupport.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

using ftptest::LiveFTPServer;
using vltest::ActionPipelineTest;

class MirroringFTPLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }
    void SetUp() override {
        if (access("/usr/sbin/vsftpd", X_OK) != 0)
            GTEST_SKIP() << "no vsftpd";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(vltest::StartMirrorModules());
        SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 1);
        SetPrefBoolean(String255("DEFAULT"), String255("MirrorDeleteFiles"), true);
        InstallFTPSessionBody();
        const std::string why = server_.Start(LiveFTPServer::kVsftpd, false);
        ASSERT_TRUE(why.empty()) << why;
        started_ = true;
        local_ = folder_ + "/local";
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!started_)
            return;
        ActionPipelineTest::TearDown();
        server_.Stop();
        vltest::StopMirrorModules();
        for (const char* key : {"FTPUsesTLS", "DontAskTogglePassive", "MirrorDeleteFiles", "SendLISTDashR"})
            SetPrefString(String255("DEFAULT"), String255(key), String2502());
    }

    // The mirror of pub/site (or another remote folder) into the local
    // folder; its result.
    OSStatus Mirror(AEEventID id, bool dryRun = false, const std::string& remote = "pub/site/") {
        const FileSpec target = LocalItem("local");
        AppleEvent e = Request(id, remote, &target);
        PutTextParam(e, keyActionHost, String255("127.0.0.1:" + std::to_string(server_.port)));
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolFTP));
        PutBooleanParam(e, keyActionDryRun, dryRun);
        lastID_ = Send(e, true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(Answered(lastID_) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        const auto results = Results(lastID_);
        return results.empty() ? 1 : results.front();
    }
    std::vector<std::string> Report() const {
        std::vector<std::string> lines;
        if (CFDictionaryRef report = FindMirrorReport(lastID_))
            ReadMirrorReportActions(report, 0, 1 << 30,
                                    [&](SInt32 a, const std::string&, const std::string& p) {
                                        lines.push_back(std::to_string(a) + " " + p);
                                    });
        return lines;
    }
    std::string Note() const {
        String2502 text;
        if (CFDictionaryRef report = FindMirrorReport(lastID_))
            MyCFDictionaryGetPascalString(report, String255("note"), text);
        return text.Str();
    }
    std::string Site() const { return server_.root + "/pub/site"; }
    bool Same() const {
        return std::system(
                   ("diff -r -x .VarnlodeMirrorCacheData '" + Site() + "' '" + local_ + "'").c_str()) == 0;
    }
    // What changed on either side since the marker was touched.
    std::string NewerThan(const std::string& marker) const {
        const std::string out = folder_ + "/newer.txt";
        std::system(("find '" + Site() + "' '" + local_ + "' -newer '" + marker +
                     "' -not -path '*/.VarnlodeMirrorCacheData*' > '" + out + "'")
                        .c_str());
        return vltest::ReadWholeFile(out);
    }

    LiveFTPServer server_;
    bool started_ = false;
    std::string local_;
    SInt16 lastID_ = -1;
};

TEST_F(MirroringFTPLive, DownUpAndBothWaysLeaveTheTreesEqualAndADryRunOnlyReports) {
    const std::string site = Site();
    for (const char* folder : {"", "/a", "/a/deep", "/b", "/empty"})
        ASSERT_EQ(std::system(("mkdir -p '" + site + folder + "'").c_str()), 0);
    for (int i = 0; i < 12; ++i)
        vltest::WriteWholeFile(site +
                                   (i % 3 == 0   ? "/a/"
                                    : i % 3 == 1 ? "/a/deep/"
                                                 : "/b/") +
                                   "f " + std::to_string(i) + ".bin",
                               vltest::RandomBytes(size_t(1000 * i + 1), unsigned(i)));
    vltest::WriteWholeFile(site + "/top.txt", "top");
    vltest::WriteWholeFile(local_ + "/stale.txt", "only here");

    // A dry run changes nothing anywhere.
    const std::string marker = folder_ + "/marker";
    vltest::WriteWholeFile(marker, "");
    sleep(1);
    ASSERT_EQ(Mirror('MGet', true), noErr);
    EXPECT_EQ(NewerThan(marker), "");
    const auto planned = Report();
    EXPECT_EQ(planned.size(), 18u);
    ASSERT_EQ(Mirror('MGet'), noErr);
    EXPECT_EQ(Report(), planned);
    EXPECT_TRUE(Same());
    // A rerun only compares.
    ASSERT_EQ(Mirror('MGet'), noErr);
    EXPECT_TRUE(Report().empty());

    // Up: a new file, a changed file, a deleted one.
    vltest::WriteWholeFile(local_ + "/a/new.txt", "new");
    vltest::WriteWholeFile(local_ + "/top.txt", "changed, longer");
    unlink((local_ + "/b/f 2.bin").c_str());
    ASSERT_EQ(Mirror('MPut'), noErr);
    EXPECT_TRUE(Same());
    ASSERT_EQ(Mirror('MPut'), noErr);
    EXPECT_TRUE(Report().empty());

    // Both ways: a change on each side travels to the other.
    vltest::WriteWholeFile(site + "/b/server.txt", "from the server");
    vltest::WriteWholeFile(local_ + "/a/deep/local.txt", "from here");
    unlink((site + "/a/f 0.bin").c_str());
    ASSERT_EQ(Mirror('FMir'), noErr);
    EXPECT_TRUE(Same());
    EXPECT_NE(access((local_ + "/b/server.txt").c_str(), F_OK), -1);
    EXPECT_NE(access((site + "/a/deep/local.txt").c_str(), F_OK), -1);
    EXPECT_EQ(access((local_ + "/a/f 0.bin").c_str(), F_OK), -1);
    ASSERT_EQ(Mirror('FMir'), noErr);
    EXPECT_TRUE(Report().empty());
}

std::string ListingLine(const std::string& name) {
    return "-rw-r--r--   1 ftp      ftp          1000 Jan 10  2024 " + name + "\r\n";
}

// A hostile server's listings of a folder holding 16 of the 20 local files:
// cut by a 426 after the lines, ended by a 226 in the middle of a line, or
// holding a line that is no listing. Each leaves the four local files
// alone and the report says why; the same listing whole deletes the four.
TEST_F(MirroringFTPLive, AListingCutShortByAHostileServerDeletesNothing) {
    server_.Stop();
    std::string whole, data;
    for (int i = 0; i < 16; ++i) {
        whole += ListingLine("f" + std::to_string(i));
        data += ", \"/site/f" + std::to_string(i) + "\": {\"data\": \"" + std::string(1000, 'x') + "\"}";
    }
    auto quoted = [](const std::string& text) {
        std::string json = "\"";
        for (char c : text)
            json += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        return json + "\"";
    };
    struct Case {
        const char* what;
        std::string listing;
        bool cut;
        OSStatus expected;
        const char* note;
        int deleted;
        const char* done = nullptr; // the listing's final reply, when not "226 Done"
    };
    const Case cases[] = {
        // The run ends with the server's error, which its report gives as its
        // result, before anything is decided.
        {"426 after the lines", whole, true, -426, "", 0},
        {"226 in the middle of a line", whole + "-rw-r--r--   1 ftp      ftp  ", false, noErr,
         "could not be read", 0},
        {"a line that is no listing", whole + "total garbage, not a listing line\r\n", false, noErr,
         "could not be read", 0},
        // Servers that could not open the folder send nothing and call the
        // listing done in words only.
        {"vsftpd's folder it cannot open", "", false, -550, "", 0,
         "226 Transfer done (but failed to open directory).\r\n"},
        {"pure-ftpd's folder it cannot read", "", false, -550, "", 0,
         "226-Sorry, we were unable to read [.]\r\n226-Options: -l \r\n226 0 matches total\r\n"},
        {"the whole listing", whole, false, noErr, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(local_);
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        for (int i = 0; i < 20; ++i)
            vltest::WriteWholeFile(local_ + "/f" + std::to_string(i), std::string(1000, 'x'));
        const std::string tree =
            "{\"/site\": {\"list\": " + quoted(c.listing) + (c.cut ? ", \"cut\": true" : "") +
            (c.done != nullptr ? ", \"done\": " + quoted(c.done) : "") + "}" + data + "}";
        server_.folder = vltest::MakeTempFolder("hostile-mirror");
        const std::string script = server_.folder + "/script.json", log = server_.folder + "/sent.log";
        vltest::WriteWholeFile(script, "[[\"send\", \"220 hostile\\r\\n\"], [\"serve\", " + tree + "]]");
        server_.pid = ftptest::StartScriptedPeer(script, log, server_.port);
        ASSERT_GT(server_.pid, 0);
        EXPECT_EQ(Mirror('MGet', false, "/site/"), c.expected);
        int left = 0;
        for (int i = 0; i < 20; ++i)
            left += access((local_ + "/f" + std::to_string(i)).c_str(), F_OK) == 0;
        EXPECT_EQ(left, 20 - c.deleted);
        const auto lines = Report();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == '1'; }),
                  c.deleted);
        EXPECT_NE(Note().find(c.note), std::string::npos) << Note();
        server_.Stop();
    }
}

// A folder vsftpd can enter but not read (mode 0311, which stops vsftpd
// started as root as well) lists as an empty transfer that vsftpd calls
// "done (but failed to open directory)": never an empty folder. Mirrors
// down and both ways, with a listing per folder or one recursive listing
// (which leaves such a folder out without a word), fail and delete nothing
// here; a mirror up deletes nothing there.
TEST_F(MirroringFTPLive, AFolderTheServerCannotOpenIsNeverGroundsForDeletion) {
    server_.Stop();
    server_.vsftpdExtra = "ls_recurse_enable=YES\n";
    ASSERT_EQ(server_.Start(LiveFTPServer::kVsftpd, false), "");
    const std::string site = Site();
    ASSERT_EQ(std::system(("mkdir -p '" + site + "/sub' '" + site + "/other'").c_str()), 0);
    vltest::WriteWholeFile(site + "/top.txt", "top");
    vltest::WriteWholeFile(site + "/other/c.txt", "c");
    vltest::WriteWholeFile(site + "/sub/a.txt", "a");
    vltest::WriteWholeFile(site + "/sub/b.txt", "b");
    ASSERT_EQ(Mirror('MGet'), noErr);
    ASSERT_TRUE(Same());
    struct Opened {
        std::string path;
        ~Opened() { chmod(path.c_str(), 0755); }
    } opened{site + "/sub"};
    ASSERT_EQ(chmod(opened.path.c_str(), 0311), 0);

    const struct Case {
        const char* what;
        AEEventID id;
        bool recursive;
    } cases[] = {
        {"down", 'MGet', false}, {"down, one recursive listing", 'MGet', true}, {"both ways", 'FMir', false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPrefBoolean(String255("DEFAULT"), String255("SendLISTDashR"), c.recursive);
        const OSStatus result = Mirror(c.id);
        // vsftpd's recursive listing reads the folder when it runs as root,
        // and then the run goes well.
        if (!c.recursive || geteuid() != 0) {
            EXPECT_EQ(result, -550);
        }
        for (const char* name : {"/sub/a.txt", "/sub/b.txt", "/top.txt"})
            EXPECT_EQ(access((local_ + name).c_str(), F_OK), 0) << name;
        for (const std::string& line : Report())
            EXPECT_NE(line[0], '1') << line;
    }
    SetPrefBoolean(String255("DEFAULT"), String255("SendLISTDashR"), false);

    // Up, with the folder gone here: its deletion there waits for a
    // listing of what it holds, which fails.
    std::filesystem::remove_all(local_ + "/sub");
    EXPECT_EQ(Mirror('MPut'), noErr);
    EXPECT_NE(Note().find("Nothing was deleted"), std::string::npos) << Note();
    for (const char* name : {"/sub/a.txt", "/sub/b.txt"})
        EXPECT_EQ(access((site + name).c_str(), F_OK), 0) << name;
    const std::string log = server_.ProtocolLog();
    EXPECT_EQ(log.find("DELE"), std::string::npos) << log;
    EXPECT_EQ(log.find("RMD"), std::string::npos) << log;
}

// A recursive listing that leaves out a folder the server could not read
// (its section missing, or empty) is no picture of that folder: the folder
// is listed on its own, and that listing fails, so nothing in it goes.
TEST_F(MirroringFTPLive, AFolderARecursiveListingLeavesOutIsListedOnItsOwn) {
    server_.Stop();
    std::string inner, data;
    for (const char* name : {"a", "b"})
        data += std::string(", \"/site/sub/") + name + "\": {\"data\": \"" + std::string(1000, 'x') + "\"}";
    const std::string top = ListingLine("top") +
                            "drwxr-xr-x   2 ftp      ftp          4096 Jan 10  2024 sub\r\n" +
                            "drwxr-xr-x   2 ftp      ftp          4096 Jan 10  2024 other\r\n";
    const std::string recursive = ".:\r\n" + top + "\r\n./other:\r\n" + ListingLine("c");
    auto quoted = [](const std::string& text) {
        std::string json = "\"";
        for (char c : text)
            json += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        return json + "\"";
    };
    const std::string tree = "{\"/site\": {\"list\": " + quoted(top) +
                             ", \"recursive\": " + quoted(recursive) +
                             "}, \"/site/other\": {\"list\": " + quoted(ListingLine("c")) +
                             "}, \"/site/sub\": {\"list\": \"\", \"done\": \"226 Transfer done (but failed "
                             "to open directory).\\r\\n\"}, "
                             "\"/site/top\": {\"data\": \"" +
                             std::string(1000, 'x') + "\"}, \"/site/other/c\": {\"data\": \"" +
                             std::string(1000, 'x') + "\"}" + data + "}";
    server_.folder = vltest::MakeTempFolder("recursive-mirror");
    const std::string script = server_.folder + "/script.json", log = server_.folder + "/sent.log";
    vltest::WriteWholeFile(script, "[[\"send\", \"220 hostile\\r\\n\"], [\"serve\", " + tree + "]]");
    server_.pid = ftptest::StartScriptedPeer(script, log, server_.port);
    ASSERT_GT(server_.pid, 0);
    for (const char* name : {"/top", "/other/c", "/sub/a", "/sub/b"}) {
        std::filesystem::create_directories(std::filesystem::path(local_ + name).parent_path());
        vltest::WriteWholeFile(local_ + name, std::string(1000, 'x'));
    }
    SetPrefBoolean(String255("DEFAULT"), String255("SendLISTDashR"), true);
    EXPECT_EQ(Mirror('MGet', false, "/site/"), -550);
    for (const char* name : {"/sub/a", "/sub/b"})
        EXPECT_EQ(access((local_ + name).c_str(), F_OK), 0) << name;
    const std::string sent = vltest::ReadWholeFile(log);
    EXPECT_NE(sent.find("LIST -R"), std::string::npos) << sent;
    for (const std::string& line : Report())
        EXPECT_NE(line[0], '1') << line;
    server_.Stop();
}

// A dry run of a first mirror up or both ways into a server folder that is
// not there yet reports the folder the real run makes, and everything that
// goes into it, while making nothing; the real run then does just that.
TEST_F(MirroringFTPLive, ADryRunIntoAServerFolderNotThereYetReportsTheFolderItWouldMake) {
    ASSERT_EQ(mkdir((local_ + "/d").c_str(), 0755), 0);
    vltest::WriteWholeFile(local_ + "/a.txt", "a");
    vltest::WriteWholeFile(local_ + "/d/b.txt", "b");
    for (AEEventID id : {'MPut', 'FMir'}) {
        const std::string name = id == 'MPut' ? "fresh up" : "fresh both";
        const std::string remote = "pub/" + name + "/";
        SCOPED_TRACE(name);
        ASSERT_EQ(Mirror(id, true, remote), noErr);
        const auto planned = Report();
        EXPECT_EQ(planned, (std::vector<std::string>{"3 ", "3 a.txt", "3 d", "3 d/b.txt"}));
        EXPECT_FALSE(std::filesystem::exists(server_.root + "/" + remote));
        ASSERT_EQ(Mirror(id, false, remote), noErr);
        EXPECT_EQ(Report(), planned);
        EXPECT_EQ(vltest::ReadWholeFile(server_.root + "/" + remote + "d/b.txt"), "b");
    }
}

} // namespace

namespace {

// vsftpd logs in to the served folder by its full path; pure-ftpd (root
// only) keeps its user inside it, so that the login folder is "/" and a
// request for it names it by the empty path.
class FTPSessionPlaceLive : public MirroringFTPLive {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MirroringFTPLive::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(LoadListFormats(code), noErr);
    }
    void TearDown() override {
        UnloadListFormats();
        MirroringFTPLive::TearDown();
    }
    // The server of the kind in place of the fixture's, serving the files
    // `seed` puts in its folder; false (the case skipped) when it cannot run.
    bool Serve(LiveFTPServer::Kind kind, const std::function<void(const std::string&)>& seed) {
        server_.Stop();
        const std::string why = server_.Start(kind, false);
        if (!why.empty()) {
            std::printf("skipped: %s\n", why.c_str());
            return false;
        }
        seed(server_.root);
        if (kind == LiveFTPServer::kPureFtpd)
            std::system(("chown -R 65534:65534 '" + server_.root + "'").c_str());
        std::system(("rm -rf '" + local_ + "' && mkdir '" + local_ + "'").c_str());
        return true;
    }
    std::vector<OSStatus> Run(AEEventID id, const std::string& remote, const FileSpec* local,
                              const std::function<void(AppleEvent&)>& dress = [](AppleEvent&) {}) {
        AppleEvent e = Request(id, remote, local);
        PutTextParam(e, keyActionHost, String255("127.0.0.1:" + std::to_string(server_.port)));
        if (server_.kind == LiveFTPServer::kPureFtpd) {
            PutTextParam(e, keyActionUser, String255(server_.user));
            PutTextParam(e, keyActionPassword, String255(server_.password));
        }
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolFTP));
        dress(e);
        const SInt16 sent = Send(e, true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(Answered(sent) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        EXPECT_TRUE(Answered(sent));
        return Results(sent);
    }
    std::vector<std::string> ListedNames(const std::string& remote) {
        std::remove((folder_ + "/listing.txt").c_str());
        const FileSpec out = LocalItem("listing.txt");
        EXPECT_EQ(Run('List', remote, &out, [](AppleEvent& e) { PutBooleanParam(e, keyActionParse, true); }),
                  std::vector<OSStatus>{0});
        return vltest::SessionWalk::ParsedNames(vltest::ReadWholeFile(folder_ + "/listing.txt"));
    }

    static constexpr struct {
        const char* name;
        LiveFTPServer::Kind kind;
    } kServers[] = {{"vsftpd", LiveFTPServer::kVsftpd}, {"pure-ftpd", LiveFTPServer::kPureFtpd}};
};

} // namespace

// The login folder is where a request for the server's top stands, though
// the session's earlier requests left it in a subfolder or had a change of
// folder refused: the listing shows the top's items, and two mirrors of the
// top in a row fetch the top's files and keep them.
TEST_F(FTPSessionPlaceLive, ARequestForTheLoginFolderStandsThereWhateverTheSessionDidBefore) {
    for (const auto& s : kServers) {
        SCOPED_TRACE(s.name);
        if (!Serve(s.kind, [](const std::string& root) {
                vltest::WriteWholeFile(root + "/r1.txt", "root one");
                vltest::WriteWholeFile(root + "/r2.txt", "root two");
                vltest::WriteWholeFile(root + "/pub/a.txt", "pub's");
            }))
            continue;
        const std::vector<std::string> top = {"- r1.txt", "- r2.txt", "d pub"};
        EXPECT_EQ(ListedNames("pub/"), std::vector<std::string>{"- a.txt"});
        EXPECT_EQ(ListedNames(""), top);
        EXPECT_EQ(ListedNames("pub/"), std::vector<std::string>{"- a.txt"});
        const FileSpec none = LocalItem("none.txt");
        const std::vector<OSStatus> refused = Run('List', "pub/missing/", &none);
        EXPECT_TRUE(refused.size() == 1 && refused.front() != 0) << ::testing::PrintToString(refused);
        EXPECT_EQ(ListedNames(""), top);

        const auto tree = vltest::SessionWalk::Snapshot(server_.root);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(ListedNames("pub/"), std::vector<std::string>{"- a.txt"});
            const FileSpec target = LocalItem("local");
            ASSERT_EQ(Run('MGet', "", &target), std::vector<OSStatus>{0});
            EXPECT_EQ(vltest::SessionWalk::Show(vltest::SessionWalk::Snapshot(local_)),
                      vltest::SessionWalk::Show(tree));
            EXPECT_EQ(vltest::ReadWholeFile(local_ + "/r1.txt"), "root one");
            EXPECT_EQ(vltest::ReadWholeFile(local_ + "/pub/a.txt"), "pub's");
            EXPECT_TRUE(vltest::SessionWalk::Snapshot(server_.root) == tree);
        }
    }
}

// Random requests in one session, each checked against the server's folder
// on disk.
TEST_F(FTPSessionPlaceLive, ARandomWalkOfRequestsInOneSessionMatchesTheServersDisk) {
    for (const auto& s : kServers) {
        SCOPED_TRACE(s.name);
        if (!Serve(s.kind, [](const std::string& root) {
                vltest::WriteWholeFile(root + "/r1.txt", "root one");
                vltest::WriteWholeFile(root + "/pub/a.txt", "pub's");
                mkdir((root + "/pub/sub").c_str(), 0755);
                vltest::WriteWholeFile(root + "/pub/sub/b.txt", "sub's");
            }))
            continue;
        std::system(("find '" + folder_ + "' -mindepth 1 -maxdepth 1 -not -name local -exec rm -rf {} +").c_str());
        vltest::SessionWalk walk;
        walk.root = server_.root;
        walk.local = folder_;
        walk.defaultSteps = 150;
        walk.localItem = [this](const std::string& name) { return LocalItem(name); };
        walk.run = [this](AEEventID id, const std::string& remote, const FileSpec* local,
                          const std::function<void(AppleEvent&)>& dress) { return Run(id, remote, local, dress); };
        walk.Walk(s.name);
        if (HasFailure())
            break;
    }
}
