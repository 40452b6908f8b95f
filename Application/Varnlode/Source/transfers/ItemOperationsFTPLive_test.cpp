// Single items through the whole pipeline against real FTP servers on
// 127.0.0.1 (LiveFTPServers.h): the program sends itself the action events,
// a worker reads them and runs the operations over the engine's FTP
// sessions. The served tree is this machine's, so the test looks at it
// directly, and vsftpd's protocol log shows what was sent.
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "model/HostSettings.h"
#include "model/ItemChangeNotices.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/engine/ResumeKillTestSupport.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/ftp/ScriptedFTPPeer.h"
#include "protocols/listing/ListFormats.h"
#include "transfers/TransfersTestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

using ftptest::LiveFTPServer;
using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

std::vector<std::string> gSeen; // notices: kind and URL

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

int CountSent(const std::string& log, const std::string& line) {
    return Count(log, "FTP command: Client \"127.0.0.1\", \"" + line);
}

class ItemOperationsFTPLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }

    void SetUp() override {
        if (access("/usr/sbin/vsftpd", X_OK) != 0)
            GTEST_SKIP() << "no vsftpd";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(LoadLoginScript(), noErr);
        ASSERT_EQ(LoadListFormats(code), noErr);
        ASSERT_EQ(HostSettingsStartup(code), noErr);
        ASSERT_EQ(StartItemChangeNotices(code), noErr);
        ItemChangeCallbacks callbacks;
        ClearItemChangeCallbacks(callbacks);
        callbacks.created = [](void*, UInt32, const SafeString& url, const FileInfo& info) {
            gSeen.push_back("created " + info.name.Str() + " in " + url.Str());
        };
        callbacks.removed = [](void*, UInt32, const SafeString& url) {
            gSeen.push_back("removed " + url.Str());
        };
        callbacks.changed = [](void*, UInt32, const SafeString& url, SInt32 mask, const FileInfo& info) {
            gSeen.push_back("changed " + std::to_string(mask) + " " + std::to_string(info.action) + " " +
                            url.Str());
        };
        ASSERT_EQ(AddItemChangeListener(this, 0, callbacks), noErr);
        gSeen.clear();
        SetPrefBoolean(String255("DEFAULT"), String255("FTPTLSNotForAnonymous"), false);
        // A failed data connection (or a cut listing) would ask whether to
        // switch passive mode, and nobody answers here: the step fails.
        SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
        // The real FTP sessions in place of the fake protocol's.
        InstallFTPSessionBody();
        started_ = true;
    }
    void TearDown() override {
        if (!started_)
            return;
        RemoveItemChangeListener(this);
        StopItemChangeNotices();
        ActionPipelineTest::TearDown();
        server_.Stop();
        HostSettingsShutdown();
        UnloadListFormats();
        DisposeLoginScript();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        for (const char* key :
             {"FTPUsesTLS", "FTPTLSSecures", "FTPTLSNotForAnonymous", "DontAskTogglePassive"})
            SetPrefString(String255("DEFAULT"), String255(key), String2502());
    }

    // The server, TLS required of the client when it has TLS; empty when it
    // started, else why not.
    std::string Serve(LiveFTPServer::Kind kind, bool tls) {
        const std::string why = server_.Start(kind, tls);
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), tls ? 3 : 1);
        SetPrefInteger(String255("DEFAULT"), String255("FTPTLSSecures"), tls ? 4 : 0);
        return why;
    }

    // An action event for a path under the served tree (a command's text
    // for raw commands), with the server's login.
    AppleEvent Item(AEEventID id, const std::string& remote, const FileSpec* local = nullptr) {
        AppleEvent e = Request(id, remote, local);
        const std::string host = server_.tls ? "localhost" : "127.0.0.1";
        PutTextParam(e, keyActionHost, String255(host + ":" + std::to_string(server_.port)));
        if (server_.kind == LiveFTPServer::kPureFtpd) {
            PutTextParam(e, keyActionUser, String255(server_.user));
            PutTextParam(e, keyActionPassword, String255(server_.password));
        }
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolFTP));
        return e;
    }
    std::vector<OSStatus> Run(AppleEvent& e) {
        const SInt16 id = Send(e, true);
        // Live servers under a loaded machine: a minute at most.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(Answered(id) && CountWorkers() == 0) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.005);
        EXPECT_TRUE(Answered(id));
        DeliverItemChangeNotices();
        return Results(id);
    }
    std::string Served(const std::string& path) const { return server_.root + "/" + path; }
    std::string Local(const std::string& name) const { return folder_ + "/" + name; }

    LiveFTPServer server_;
    bool started_ = false;
};

// Every one-item operation on each server: the served tree shows each, the
// listings hear each in order.
TEST_F(ItemOperationsFTPLive, EveryOneItemOperationReachesEachServer) {
    const struct {
        const char* name;
        LiveFTPServer::Kind kind;
        bool tls;
    } servers[] = {
        {"vsftpd", LiveFTPServer::kVsftpd, false},
        {"vsftpd, TLS", LiveFTPServer::kVsftpd, true},
        {"pure-ftpd", LiveFTPServer::kPureFtpd, false},
    };
    for (const auto& s : servers) {
        SCOPED_TRACE(s.name);
        const std::string why = Serve(s.kind, s.tls);
        if (!why.empty()) {
            std::printf("%s skipped: %s\n", s.name, why.c_str());
            continue;
        }
        gSeen.clear();
        const bool pure = s.kind == LiveFTPServer::kPureFtpd;

        // Up and back, compared by their digests.
        vltest::WriteWholeFile(Local("up load.bin"), vltest::RandomBytes(300000, 11));
        const FileSpec source = LocalItem("up load.bin");
        AppleEvent store = Item('Stor', "pub/stored.bin", &source);
        ASSERT_EQ(Run(store), std::vector<OSStatus>{0});
        EXPECT_TRUE(vltest::ReadWholeFile(Served("pub/stored.bin")) ==
                    vltest::ReadWholeFile(Local("up load.bin")));
        // Into a fresh file for each server (an existing one would be asked
        // about).
        unlink(Local("back.bin").c_str());
        const FileSpec target = LocalItem("back.bin");
        AppleEvent fetch = Item('Ftch', "pub/stored.bin", &target);
        ASSERT_EQ(Run(fetch), std::vector<OSStatus>{0});
        EXPECT_TRUE(vltest::ReadWholeFile(Local("back.bin")) == vltest::ReadWholeFile(Local("up load.bin")));
        // A missing file fails with the server's refusal and leaves nothing.
        const FileSpec nothing = LocalItem("nothing.bin");
        AppleEvent missing = Item('Ftch', "pub/missing.bin", &nothing);
        EXPECT_EQ(Run(missing), std::vector<OSStatus>{-550});
        EXPECT_NE(access(Local("nothing.bin").c_str(), F_OK), 0);

        // Folder (the server's own path taken), file, renames, kinds,
        // permissions where the login may change them, removal.
        AppleEvent mkdir = Item('MkDr', "pub/made");
        ASSERT_EQ(Run(mkdir), std::vector<OSStatus>{0});
        struct stat st;
        ASSERT_EQ(stat(Served("pub/made").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        AppleEvent create = Item('Crte', "pub/empty.txt");
        ASSERT_EQ(Run(create), std::vector<OSStatus>{0});
        ASSERT_EQ(stat(Served("pub/empty.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        AppleEvent again = Item('Crte', "pub/empty.txt");
        EXPECT_EQ(Run(again), std::vector<OSStatus>{dupFNErr});
        AppleEvent rename = Item('Rena', "pub/made");
        PutTextParam(rename, keyActionNewName, String2502("stored.bin-dir"));
        ASSERT_EQ(Run(rename), std::vector<OSStatus>{0});
        ASSERT_EQ(stat(Served("pub/stored.bin-dir").c_str(), &st), 0);
        AppleEvent move = Item('Rena', "pub/empty.txt");
        // A new name starting with "/" is a full path on the server (vsftpd
        // serves its tree unchrooted here, pure-ftpd as the login's root).
        const std::string home = pure ? "" : server_.root;
        PutTextParam(move, keyActionNewName, String2502(home + "/pub/stored.bin-dir/empty.txt"));
        ASSERT_EQ(Run(move), std::vector<OSStatus>{0});
        ASSERT_EQ(stat(Served("pub/stored.bin-dir/empty.txt").c_str(), &st), 0);
        AppleEvent chmod = Item('SFPm', "pub/stored.bin");
        PutTextParam(chmod, keyActionPermissions, String255("640"));
        // Anonymous vsftpd logins may not change permissions: refused, and
        // no listing hears of a change.
        ASSERT_EQ(Run(chmod), std::vector<OSStatus>{OSStatus(pure ? 0 : -550)});
        ASSERT_EQ(stat(Served("pub/stored.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, pure ? 0640u : 0644u);
        AppleEvent remove = Item('Rmve', "pub/stored.bin");
        ASSERT_EQ(Run(remove), std::vector<OSStatus>{0});
        EXPECT_NE(stat(Served("pub/stored.bin").c_str(), &st), 0);

        // The download is told to the listings of its local folder.
        std::vector<std::string> expected = {
            "created stored.bin in fLI ftp://", "created back.bin in dLI file://",
            "created made in fLI ftp://", "created empty.txt in fLI ftp://",
            // A rename in place keeps its folder; a move into another folder
            // has its kind asked (a file).
            "changed 768 ", "changed 8032 2 ", "changed 128 ", "removed fLD ftp://"};
        if (!pure)
            expected.erase(expected.begin() + 6);
        ASSERT_EQ(gSeen.size(), expected.size()) << ::testing::PrintToString(gSeen);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(gSeen[i].rfind(expected[i], 0), 0u) << gSeen[i];
        // The new folder is where the server said it made it.
        EXPECT_NE(gSeen[2].find("/pub/"), std::string::npos) << gSeen[2];
        server_.Stop();
    }
}

// Servers carry out a rename onto an existing item by replacing it, and a
// copy stored under a taken name would replace it too: a request that
// names a taken name (a script, a stale listing) is refused with the
// duplicate-name error, and both items stay as they were.
TEST_F(ItemOperationsFTPLive, ARenameOrDuplicateOntoATakenNameReplacesNothing) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    const struct Case {
        const char* what;
        AEEventID id;
        const char* source;
        const char* target;
    } cases[] = {
        {"rename a file onto a file", 'Rena', "pub/a.txt", "b.txt"},
        {"rename a folder onto a file", 'Rena', "pub/d", "b.txt"},
        {"rename a file onto a folder", 'Rena', "pub/a.txt", "d"},
        {"duplicate a file onto a file", 'Dupl', "pub/a.txt", "b.txt"},
        {"duplicate a folder onto a folder", 'Dupl', "pub/d/", "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -rf '" + Served("pub") + "'/*").c_str());
        for (const char* folder : {"pub/d", "pub/e"})
            ASSERT_EQ(mkdir(Served(folder).c_str(), 0777), 0);
        vltest::WriteWholeFile(Served("pub/a.txt"), "a");
        vltest::WriteWholeFile(Served("pub/b.txt"), "b");
        vltest::WriteWholeFile(Served("pub/d/in d"), "d");
        vltest::WriteWholeFile(Served("pub/e/in e"), "e");
        AppleEvent e = Item(c.id, c.source);
        PutTextParam(e, keyActionNewName, String2502(c.target));
        EXPECT_EQ(Run(e), std::vector<OSStatus>{dupFNErr});
        EXPECT_EQ(vltest::ReadWholeFile(Served("pub/a.txt")), "a");
        EXPECT_EQ(vltest::ReadWholeFile(Served("pub/b.txt")), "b");
        EXPECT_EQ(vltest::ReadWholeFile(Served("pub/d/in d")), "d");
        EXPECT_EQ(vltest::ReadWholeFile(Served("pub/e/in e")), "e");
        EXPECT_FALSE(std::filesystem::exists(Served("pub/e/in d")));
    }
    const std::string log = server_.ProtocolLog();
    EXPECT_EQ(log.find("RNTO"), std::string::npos) << log;
    EXPECT_EQ(log.find("STOR"), std::string::npos) << log;
}

// A folder vsftpd can enter but not read (mode 0311; vsftpd started as root
// cannot read it either) answers its listing with "226 Transfer done (but
// failed to open directory).": a recursive removal of the tree around it
// fails and removes nothing, rather than taking the rest and leaving a
// folder it did not know was full.
TEST_F(ItemOperationsFTPLive, ARemovalOfATreeHoldingAFolderTheServerCannotReadRemovesNothing) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    const std::string tree = Served("pub/tree");
    ASSERT_EQ(std::system(("mkdir -p '" + tree + "/closed'").c_str()), 0);
    vltest::WriteWholeFile(tree + "/a.txt", "a");
    vltest::WriteWholeFile(tree + "/closed/b.txt", "b");
    struct Opened {
        std::string path;
        ~Opened() { chmod(path.c_str(), 0755); }
    } opened{tree + "/closed"};
    ASSERT_EQ(chmod(opened.path.c_str(), 0311), 0);
    AppleEvent remove = Item('Rmve', "pub/tree/");
    PutBooleanParam(remove, keyActionRecursive, true);
    EXPECT_EQ(Run(remove), std::vector<OSStatus>{-550});
    EXPECT_EQ(vltest::ReadWholeFile(tree + "/a.txt"), "a");
    EXPECT_EQ(access((tree + "/closed/b.txt").c_str(), F_OK), 0);
    const std::string log = server_.ProtocolLog();
    EXPECT_EQ(log.find("DELE"), std::string::npos) << log;
}

// Listings: as the server sent them, or parsed into plain lines of type,
// size, date, time and name.
TEST_F(ItemOperationsFTPLive, ListingsComeAsSentOrAsPlainLines) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    vltest::WriteWholeFile(Served("pub/a file.txt"), "12345");
    ASSERT_EQ(::mkdir(Served("pub/sub").c_str(), 0755), 0);
    vltest::WriteWholeFile(Served("pub/100%.txt"), "");

    const FileSpec raw = LocalItem("raw.txt");
    AppleEvent list = Item('List', "pub/", &raw);
    ASSERT_EQ(Run(list), std::vector<OSStatus>{0});
    const std::string sent = vltest::ReadWholeFile(Local("raw.txt"));
    EXPECT_NE(sent.find("a file.txt\r"), std::string::npos) << sent;
    EXPECT_NE(sent.find("drwx"), std::string::npos) << sent;

    const FileSpec lines = LocalItem("lines.txt");
    AppleEvent parse = Item('List', "pub/", &lines);
    PutBooleanParam(parse, keyActionParse, true);
    ASSERT_EQ(Run(parse), std::vector<OSStatus>{0});
    const std::string parsed = vltest::ReadWholeFile(Local("lines.txt"));
    std::vector<std::string> names;
    for (size_t at = 0; at < parsed.size();) {
        const size_t end = parsed.find('\n', at);
        ASSERT_NE(end, std::string::npos) << parsed;
        const std::string line = parsed.substr(at, end - at);
        std::vector<std::string> fields;
        for (size_t f = 0;;) {
            const size_t tab = line.find('\t', f);
            fields.push_back(line.substr(f, tab - f));
            if (tab == std::string::npos)
                break;
            f = tab + 1;
        }
        ASSERT_EQ(fields.size(), 5u) << line;
        names.push_back(fields[0] + " " + fields[1] + " " + fields[4]);
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"-  100%.txt", "- 5 a file.txt", "d  sub"})) << parsed;
}

// A raw command reaches the server as exactly its line; one holding a line
// break is refused before anything is sent, so no second command slips in.
TEST_F(ItemOperationsFTPLive, ARawCommandIsSentAsItsOneLine) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    vltest::WriteWholeFile(Served("pub/keep"), "keep");
    AppleEvent mode = Item('SCmd', "MODE S");
    EXPECT_EQ(Run(mode), std::vector<OSStatus>{0});
    AppleEvent bogus = Item('SCmd', "XBOGUS");
    EXPECT_EQ(Run(bogus), std::vector<OSStatus>{-500});
    for (const char* smuggled : {"NOOP\r\nDELE pub/keep", "NOOP\nDELE pub/keep"}) {
        SCOPED_TRACE(smuggled);
        AppleEvent e = Item('SCmd', smuggled);
        EXPECT_EQ(Run(e), std::vector<OSStatus>{paramErr});
    }
    const std::string log = server_.ProtocolLog();
    EXPECT_EQ(CountSent(log, "MODE S\""), 1) << log;
    EXPECT_EQ(CountSent(log, "XBOGUS\""), 1) << log;
    EXPECT_EQ(CountSent(log, "DELE"), 0) << log;
    EXPECT_EQ(vltest::ReadWholeFile(Served("pub/keep")), "keep");
}

std::string Shell(const std::string& command) {
    int status = 0;
    std::string out = vltest::RunCommand(command, status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

SInt64 gSize = -1;
void KeepSize(void*, SInt16, OSStatus result, void*, void* extra) {
    if (result == noErr && extra != nullptr)
        gSize = *static_cast<SInt64*>(extra);
}

// A tree comes down equal to the server's and goes up equal to the local
// one; a replacing upload empties the folder but keeps it; a recursive
// removal takes the tree away.
TEST_F(ItemOperationsFTPLive, ATreeComesDownAndGoesUpWholeAndARemovalTakesItAway) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    const std::string tree = Served("pub/tree");
    vltest::MakeTestTree(tree);
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Item('Ftch', "pub/tree/", &target);
    ASSERT_EQ(Run(fetch), std::vector<OSStatus>{0});
    // The tree's link stays on the server: a link is never fetched.
    struct stat st;
    EXPECT_NE(lstat(Local("down/link to file").c_str(), &st), 0);
    int status = 0;
    std::string diff = vltest::RunCommand("diff -r -x 'link to file' " + vltest::ShellQuoted(tree) + " " +
                                              vltest::ShellQuoted(Local("down")),
                                          status);
    EXPECT_EQ(status, 0) << diff;
    auto folders = [](const std::string& top) {
        return Shell("cd " + vltest::ShellQuoted(top) + " && find . -type d | sort");
    };
    EXPECT_EQ(folders(tree), folders(Local("down")));

    vltest::MakeTestTree(Local("up"));
    const FileSpec source = LocalItem("up");
    AppleEvent store = Item('Stor', "pub/up", &source);
    // The local link is left home, and the item says so.
    ASSERT_EQ(Run(store), std::vector<OSStatus>{-900054});
    EXPECT_NE(lstat(Served("pub/up/link to file").c_str(), &st), 0);
    std::remove(Local("up/link to file").c_str());
    diff = vltest::RunCommand(
        "diff -r " + vltest::ShellQuoted(Local("up")) + " " + vltest::ShellQuoted(Served("pub/up")), status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(folders(Local("up")), folders(Served("pub/up")));
    vltest::WriteWholeFile(Served("pub/up/extra"), "extra");
    ASSERT_EQ(stat(Served("pub/up").c_str(), &st), 0);
    const ino_t top = st.st_ino;
    AppleEvent replace = Item('Stor', "pub/up", &source);
    const SInt32 emptyFirst = 1002;
    AEPutParamPtr(&replace, keyActionOverwrite, typeSInt32, &emptyFirst, sizeof emptyFirst);
    ASSERT_EQ(Run(replace), std::vector<OSStatus>{0});
    EXPECT_NE(stat(Served("pub/up/extra").c_str(), &st), 0);
    ASSERT_EQ(stat(Served("pub/up").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, top) << "the top folder was kept";

    AppleEvent remove = Item('Rmve', "pub/tree/");
    PutBooleanParam(remove, keyActionRecursive, true);
    ASSERT_EQ(Run(remove), std::vector<OSStatus>{0});
    EXPECT_NE(lstat(tree.c_str(), &st), 0);
}

// A folder's size is what du counts for its files, whether the server
// lists recursively or the folders are listed one by one.
// Names with a line end in them cannot be asked for over FTP (a CR or LF
// would end the command), and vsftpd's listing splits at an LF: the folder
// download brings the rest and fails, never answering 0 with files left
// behind, and never makes a file under a piece of such a name. (pure-ftpd
// leaves such names out of its listings: nothing tells they are there.)
TEST_F(ItemOperationsFTPLive, NamesWithLineEndsFailTheFolderDownloadAndTheRestComesDown) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    const std::string odd = Served("pub/odd");
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    for (const char* name : {"kept", "cr\rin", "lf\nin", "both\r\nin"})
        vltest::WriteWholeFile(odd + "/" + name, name);
    const FileSpec target = LocalItem("odd");
    AppleEvent fetch = Item('Ftch', "pub/odd/", &target);
    const std::vector<OSStatus> result = Run(fetch);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_NE(result[0], noErr);
    EXPECT_EQ(Shell("cd " + vltest::ShellQuoted(Local("odd")) + " && ls -A"), "kept\n");
}

TEST_F(ItemOperationsFTPLive, AFoldersSizeIsWhatDuCountsForItsFiles) {
    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "ls_recurse_enable" : "folder by folder");
        server_.vsftpdExtra = recursive ? "ls_recurse_enable=YES\n" : "";
        ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
        vltest::MakeTestTree(Served("pub/sized"));
        AppleEvent e = Item('CalS', "pub/sized/");
        RegisterCallback(nullptr, GetEventReturnID(e), 0, KeepSize, nullptr);
        gSize = -1;
        ASSERT_EQ(SendActionEventToSelf(e), noErr);
        MyAEDisposeDesc(e);
        ASSERT_TRUE(RunLoopUntil([] { return gSize >= 0 && CountWorkers() == 0; }));
        const std::string du =
            Shell("cd " + vltest::ShellQuoted(Served("pub/sized")) +
                  " && find . -type f -print0 | du -b --apparent-size -c --files0-from=- | tail -1");
        EXPECT_EQ(std::to_string(gSize), du.substr(0, du.find('\t')));
        // One recursive listing, or one listing per folder after it.
        const std::string log = server_.ProtocolLog();
        EXPECT_EQ(CountSent(log, "LIST -R\""), 1);
        if (recursive)
            EXPECT_EQ(CountSent(log, "LIST\""), 0);
        else
            EXPECT_GT(CountSent(log, "LIST\""), 30);
        server_.Stop();
    }
}

std::string ListingLine(char type, const std::string& name) {
    return std::string(1, type) + "rw-r--r--   1 ftp      ftp           100 Jan 10  2024 " + name + "\r\n";
}

// The text as a JSON string for the scripted peer's tree.
std::string JSONQuoted(const std::string& text) {
    std::string json = "\"";
    for (char c : text)
        json += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return json + "\"";
}

// A hostile server (the scripted peer serving a tree): its listings name
// "..", "../evil" and "a%2F..%2F..%2Fevil" and hold link loops, and one
// listing is cut by 426. Nothing lands outside the download's folder, each
// folder is listed once, and a removal of the tree with the cut listing
// removes nothing.
TEST_F(ItemOperationsFTPLive, AHostileServersTreeLeadsNothingOutsideAndIsNeverHalfRemoved) {
    const std::string top = ListingLine('d', "sub") + ListingLine('-', "ok.txt") + ListingLine('-', "..") +
                            ListingLine('-', "../evil") + ListingLine('-', "a%2F..%2F..%2Fevil") +
                            ListingLine('-', "/etc/evil") +
                            "lrwxrwxrwx   1 ftp      ftp             1 Jan 10  2024 loop -> .\r\n";
    const std::string sub = ListingLine('-', "in sub") +
                            "lrwxrwxrwx   1 ftp      ftp             4 Jan 10  2024 back -> /top\r\n";
    const std::string tree =
        "{\"/top\": {\"list\": " + JSONQuoted(top) + "}, \"/top/sub\": {\"list\": " + JSONQuoted(sub) +
        "}, \"/top/ok.txt\": {\"data\": \"ok\"}, \"/top/sub/in sub\": {\"data\": \"in\"}, "
        "\"/top/a%2F..%2F..%2Fevil\": {\"data\": \"named\"}, "
        "\"/gone\": {\"list\": " +
        JSONQuoted(ListingLine('-', "x") + ListingLine('d', "cut")) +
        "}, \"/gone/cut\": {\"list\": " + JSONQuoted(ListingLine('-', "y")) + ", \"cut\": true}}";
    server_.folder = vltest::MakeTempFolder("hostile-peer");
    const std::string script = server_.folder + "/script.json", log = server_.folder + "/sent.log";
    vltest::WriteWholeFile(script, "[[\"send\", \"220 hostile\\r\\n\"], [\"serve\", " + tree + "]]");
    server_.pid = ftptest::StartScriptedPeer(script, log, server_.port);
    ASSERT_GT(server_.pid, 0);

    ASSERT_EQ(::mkdir(Local("inside").c_str(), 0755), 0);
    Boolean isFolder = false;
    FileSpec inside, target;
    ASSERT_EQ(PathToFileSpec(String2502(Local("inside")), inside, isFolder), noErr);
    UInt32 insideID = 0;
    ASSERT_EQ(GetFolderDirID(inside, insideID), noErr);
    MakeFileSpec(inside.volume, insideID, String255("down"), target);
    AppleEvent fetch = Item('Ftch', "/top/", &target);
    // The lines whose names lead out of the tree give no entry: the rest
    // comes down and the item says that not all did. Links are not fetched.
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{-900053});
    // Over the test's whole folder: only what the tree holds, inside.
    EXPECT_EQ(Shell("cd " + vltest::ShellQuoted(folder_) + " && find . | sort"),
              ".\n./inside\n./inside/down\n./inside/down/a%2F..%2F..%2Fevil\n./inside/down/ok.txt\n"
              "./inside/down/sub\n./inside/down/sub/in sub\n");
    EXPECT_EQ(vltest::ReadWholeFile(Local("inside/down/ok.txt")), "ok");
    std::string sent = vltest::ReadWholeFile(log);
    // What was asked for: never a name leading out of the tree, and each
    // folder listed once.
    std::vector<std::string> asked;
    for (size_t at = 0; at < sent.size();) {
        const size_t end = sent.find('\n', at);
        const std::string line = sent.substr(at, end - at);
        if (line.rfind("RETR ", 0) == 0 || line.rfind("LIST", 0) == 0 || line.rfind("CWD ", 0) == 0)
            asked.push_back(line);
        at = end == std::string::npos ? sent.size() : end + 1;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"CWD /top", "LIST", "CWD /top/sub", "LIST", "RETR /top/ok.txt",
                                               "RETR /top/a%2F..%2F..%2Fevil", "RETR /top/sub/in sub"}))
        << sent;

    std::remove(log.c_str());
    AppleEvent remove = Item('Rmve', "/gone/");
    PutBooleanParam(remove, keyActionRecursive, true);
    EXPECT_EQ(Run(remove), std::vector<OSStatus>{-426});
    sent = vltest::ReadWholeFile(log);
    EXPECT_EQ(sent.find("DELE"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("RMD"), std::string::npos) << sent;
}

// What a listing held that the program could not read never passes for a
// whole folder, and no listing makes a walk endless: a download whose
// listing held a line it could not read (a 5,000-byte name) fetches the
// rest and fails; a folder that lists itself is walked no deeper than 64
// folders and fails; a listing cut inside its last line and then answered
// 226 removes nothing (the cut name is no entry).
TEST_F(ItemOperationsFTPLive, ListingsReadInPartOrWithoutEndFailTheWalk) {
    const std::string tree =
        "{\"/long\": {\"list\": " +
        JSONQuoted(ListingLine('-', "a") + ListingLine('-', std::string(5000, 'n')) + ListingLine('-', "b")) +
        "}, \"/long/a\": {\"data\": \"a\"}, \"/long/b\": {\"data\": \"b\"}, "
        "\"/self\": {\"list\": " +
        JSONQuoted(ListingLine('d', "self") + ListingLine('-', "f")) +
        ", \"below\": true}, "
        "\"/cut\": {\"list\": " +
        JSONQuoted(ListingLine('-', "kept") +
                   "-rw-r--r--   1 ftp      ftp           100 Jan 10  2024 impor") +
        "}}";
    server_.folder = vltest::MakeTempFolder("hostile-peer");
    const std::string script = server_.folder + "/script.json", log = server_.folder + "/sent.log";
    vltest::WriteWholeFile(script, "[[\"send\", \"220 hostile\\r\\n\"], [\"serve\", " + tree + "]]");
    server_.pid = ftptest::StartScriptedPeer(script, log, server_.port);
    ASSERT_GT(server_.pid, 0);
    const auto count = [&](const std::string& prefix) {
        int n = 0;
        const std::string sent = vltest::ReadWholeFile(log);
        for (size_t at = 0; at < sent.size();) {
            const size_t end = sent.find('\n', at);
            n += sent.compare(at, prefix.size(), prefix) == 0;
            at = end == std::string::npos ? sent.size() : end + 1;
        }
        return n;
    };

    const FileSpec longTarget = LocalItem("long");
    AppleEvent fetchLong = Item('Ftch', "/long/", &longTarget);
    EXPECT_EQ(Run(fetchLong), std::vector<OSStatus>{-900053});
    EXPECT_EQ(vltest::ReadWholeFile(Local("long/a")) + vltest::ReadWholeFile(Local("long/b")), "ab");

    std::remove(log.c_str());
    const FileSpec selfTarget = LocalItem("self");
    AppleEvent fetchSelf = Item('Ftch', "/self/", &selfTarget);
    EXPECT_EQ(Run(fetchSelf), std::vector<OSStatus>{-900055});
    // The top folder and 64 levels below it, each listed once.
    EXPECT_EQ(count("LIST"), 65);

    std::remove(log.c_str());
    AppleEvent remove = Item('Rmve', "/cut/");
    PutBooleanParam(remove, keyActionRecursive, true);
    EXPECT_EQ(Run(remove), std::vector<OSStatus>{-900053});
    EXPECT_EQ(count("DELE") + count("RMD"), 0) << vltest::ReadWholeFile(log);
}

} // namespace

namespace {

// A removal of a link to a folder takes the link alone; a link inside a
// folder removed whole goes as the link; a link that leads nowhere goes
// too. The folder they point at keeps everything; a real folder still goes
// whole.
TEST_F(ItemOperationsFTPLive, ALinkIsRemovedAsTheLinkAndNeverEmptiesTheFolderItLeadsTo) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    ASSERT_EQ(::mkdir(Served("pub/target").c_str(), 0755), 0);
    vltest::WriteWholeFile(Served("pub/target/keep.txt"), "keep");
    ASSERT_EQ(::mkdir(Served("pub/tree").c_str(), 0755), 0);
    vltest::WriteWholeFile(Served("pub/tree/own.txt"), "own");
    ASSERT_EQ(symlink("../target", Served("pub/tree/inner").c_str()), 0);
    ASSERT_EQ(symlink("target", Served("pub/ftplinkdel").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Served("pub/dangling").c_str()), 0);
    struct Case {
        const char* what;
        const char* path;
        const char* gone;
    } cases[] = {
        {"a link to a folder", "pub/ftplinkdel/", "pub/ftplinkdel"},
        {"a folder holding a link", "pub/tree/", "pub/tree"},
        {"a link that leads nowhere", "pub/dangling/", "pub/dangling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppleEvent remove = Item('Rmve', c.path);
        PutBooleanParam(remove, keyActionRecursive, true);
        EXPECT_EQ(Run(remove), std::vector<OSStatus>{0});
        struct stat st;
        EXPECT_NE(lstat(Served(c.gone).c_str(), &st), 0);
        EXPECT_EQ(vltest::ReadWholeFile(Served("pub/target/keep.txt")), "keep");
    }
    const std::string log = server_.ProtocolLog();
    EXPECT_EQ(log.find("DELE keep.txt"), std::string::npos) << log;
}

// The items in a folder as its listing shows them: no dot files (a file's
// sidecar, which holds its type, among them).
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A one-file item whose program is killed (SIGKILL) and started again, its
// file made as an item makes it: empty and of no type until the download
// proves worth keeping. Killed before any byte came (the server holds the
// login back), the empty file is the only one left under its name, and the
// next run takes it up instead of making a variant; killed once data came,
// it is a partial download its journal leads to, and the last run asks for
// the rest with REST and ends with the whole file under the one name. The
// driver is this program, run with VARNLODE_ITEM_KILL_DRIVER set
// (ItemKillDriver below).
TEST_F(ItemOperationsFTPLive, AnItemsDownloadKilledBeforeOrAfterItsFirstByteIsTakenUpUnderItsOneName) {
    // 10 MB/s, so that the kill after data comes part of the way through;
    // a login held back three seconds, so that the kill before any byte has
    // its moment.
    server_.vsftpdExtra = "anon_max_rate=10000000\ndelay_successful_login=3\n";
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    const std::string bytes = vltest::RandomBytes(size_t(48) << 20, 23);
    vltest::WriteWholeFile(Served("pub/big.bin"), bytes);
    const std::string downloads = Local("downloads");
    ASSERT_EQ(::mkdir(downloads.c_str(), 0755), 0);
    const std::string target = downloads + "/big.bin";
    const std::string journals = resumetest::EmptiedJournalFolder();
    ASSERT_FALSE(journals.empty());
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = Local("driver.txt");
    const auto start = [&] {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            freopen(out.c_str(), "a", stdout);
            setenv("VARNLODE_ITEM_KILL_DRIVER", ("127.0.0.1:" + std::to_string(server_.port)).c_str(), 1);
            setenv("VARNLODE_ITEM_KILL_FOLDER", downloads.c_str(), 1);
            execl(program.c_str(), program.c_str(), "--gtest_filter=ItemKillDriver.*", nullptr);
            _exit(127);
        }
        return child;
    };
    using Clock = std::chrono::steady_clock;

    // Killed once its file is there and its session has connected: the
    // login is still held back.
    const auto connected = [this] { return Count(server_.ProtocolLog(), "CONNECT: Client"); };
    const int before = connected();
    pid_t child = start();
    ASSERT_GT(child, 0);
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while ((access(target.c_str(), F_OK) != 0 || connected() == before) &&
           waitpid(child, nullptr, WNOHANG) == 0 && Clock::now() < limit)
        usleep(2000);
    ASSERT_GT(connected(), before) << "the session connected before its kill";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(Names(downloads), std::vector<std::string>{"big.bin"}) << "the file made, nothing half-named";
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "killed before any byte";
    EXPECT_EQ(CountSent(server_.ProtocolLog(), "RETR"), 0);

    // Killed a moment after its journal shows data came.
    const unsigned seed = unsigned(std::random_device()());
    std::printf("kill seed %u\n", seed);
    std::mt19937 random(seed);
    child = start();
    int status = 0;
    ASSERT_FALSE(resumetest::AwaitEnd(child, status, std::chrono::seconds(120), journals, 0,
                                      std::chrono::milliseconds(random() % 500)))
        << "the download ended before its kill: " << vltest::ReadWholeFile(out);
    EXPECT_EQ(Names(downloads), std::vector<std::string>{"big.bin"}) << "taken up, not made again beside";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    const FileSpec kept = ItemInFolder(downloads, "big.bin");
    EXPECT_TRUE(IsPartialDownloadFile(kept)) << "a partial download to resume";
    const SInt64 checkpoint = resumetest::FurthestCheckpoint(journals);
    EXPECT_GT(checkpoint, 0);

    // The last run goes on from the journal's offset to the whole file.
    child = start();
    ASSERT_TRUE(resumetest::AwaitEnd(child, status, std::chrono::seconds(120)));
    const std::string report = vltest::ReadWholeFile(out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_EQ(Names(downloads), std::vector<std::string>{"big.bin"});
    EXPECT_TRUE(vltest::ReadWholeFile(target) == bytes);
    EXPECT_FALSE(IsPartialDownloadFile(kept));
    EXPECT_EQ(resumetest::FurthestCheckpoint(journals), -1) << "no journal left";
    const std::string log = server_.ProtocolLog();
    EXPECT_EQ(CountSent(log, "REST " + std::to_string(checkpoint)), 1) << log;
}

// The driver of the test above, in a process of its own: the pipeline as the
// program starts it, with its partial downloads, and one item that fetches
// pub/big.bin into the folder given; the exit status tells whether it came.
class ItemKillDriver : public ItemOperationsFTPLive {
protected:
    void SetUp() override {
        if (std::getenv("VARNLODE_ITEM_KILL_DRIVER") == nullptr)
            GTEST_SKIP() << "run by AnItemsDownloadKilledBeforeOrAfterItsFirstByteIsTakenUpUnderItsOneName";
        ItemOperationsFTPLive::SetUp();
    }
};

TEST_F(ItemKillDriver, Run) {
    SInt32 code = 0;
    ASSERT_EQ(PartialDownloadsStartup(code), noErr);
    SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 1);
    const FileSpec target = ItemInFolder(std::getenv("VARNLODE_ITEM_KILL_FOLDER"), "big.bin");
    AppleEvent fetch = Request('Ftch', "pub/big.bin", &target);
    PutTextParam(fetch, keyActionHost, String255(std::getenv("VARNLODE_ITEM_KILL_DRIVER")));
    PutEnumParam(fetch, keyActionProtocol, ProtocolToEventEnum(kProtocolFTP));
    const SInt16 id = Send(fetch, true);
    while (!(Answered(id) && CountWorkers() == 0))
        RunCurrentEventLoop(0.01);
    std::printf("item: %d\n", int(Results(id).front()));
    std::fflush(stdout);
    PartialDownloadsShutdown();
    EXPECT_EQ(Results(id), std::vector<OSStatus>{0});
}

} // namespace
