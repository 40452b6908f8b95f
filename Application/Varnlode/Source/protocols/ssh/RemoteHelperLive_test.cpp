// Remote-helper (vftp) and SCP sessions through the protocol engine against
// sshd on 127.0.0.1: the bundle's helper scripts under the server's perl
// (whole, and limited to perl-base as on a minimal host), OpenSSH's scp in
// source and sink mode, a shim under both that fails reading a file, and a
// misbehaving helper and scp source as the remote command.
#include "protocols/ssh/RemoteHelperSession.h"

#include "CoreFoundation/CFTimeZone.h"
#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/Folders.h"
#include "app/Plugins.h"
#include "core/SupportFolders.h"
#include "core/MyFileInfo.h"
#include "model/HostSettings.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/ListingParser.h"
#include "protocols/listing/MyIconsTestSupport.h"
#include "protocols/ssh/SCPSession.h"
#include "protocols/ssh/SSHDTestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sshdtest;

class RemoteHelperLive : public SSHDLiveTest {
protected:
    RemoteHelperLive() : SSHDLiveTest("helper-live") {}

    static void SetUpTestSuite() {
        SSHDLiveTest::SetUpTestSuite();
        // Plug-ins are recognised by their kind in the MIME database, which
        // is read at the first lookup.
        PrepareIconDesktop();
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SSHDLiveTest::SetUp());
        if (IsSkipped())
            return;
        // Remote commands run in the server's own home folder, not in the
        // home of whoever runs the test: relative paths land there.
        vltest::WriteWholeFile(
            gFolder + "/login.sh",
            "cd \"$1\" && HOME=\"$1\" && export HOME && exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
        sshdExtra_ = "ForceCommand /bin/sh " + gFolder + "/login.sh " + gFolder + "/home\n";
        ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp"));
    }

    static void SetCommand(const char* key, const std::string& command) {
        SetPrefString(String15("DEFAULT"), String255(key), String2502(command));
    }
    OSStatus Download(const std::string& scheme, const std::string& remote, const std::string& local,
                      UInt32 refCon) {
        EXPECT_EQ(ProtocolRetrieveFile(String2502(URLOf(scheme, "sDN", remote)), kTransferBinary, Spec(local),
                                       refCon, Completion),
                  noErr);
        return Await(refCon).status;
    }
    OSStatus Upload(const std::string& scheme, const std::string& local, const std::string& remote,
                    OverwriteMode mode, UInt32 refCon) {
        EXPECT_EQ(ProtocolStoreFile(String2502(URLOf(scheme, "sUP", remote)), kTransferBinary, Spec(local),
                                    mode, refCon, Completion),
                  noErr);
        return Await(refCon).status;
    }
    using Entry = OSStatus (*)(const SafeString&, UInt32, ProtocolCompletionProc);
    const Final& Run(const std::string& scheme, Entry entry, const std::string& path, UInt32 refCon,
                     const std::string& suffix = "") {
        EXPECT_EQ(entry(String2502(URLOf(scheme, suffix.empty() ? "sDN" : "sSP", path) + suffix), refCon,
                        Completion),
                  noErr);
        return Await(refCon);
    }
    bool SameAsRemote(const std::string& local, const std::string& remote) {
        return vltest::ReadWholeFile(dir_ + "/" + local) == vltest::ReadWholeFile(remote);
    }

    // A tree with blanks, "%", UTF-8, an empty folder and a link.
    std::string MakeTree(const std::string& name) {
        const std::string tree = Remote(name);
        EXPECT_EQ(mkdir(tree.c_str(), 0755), 0);
        for (const char* f : {"a b", "caf\xC3\xA9", "empty", "deep", "deep/in", "50%"})
            EXPECT_EQ(mkdir((tree + "/" + f).c_str(), 0750), 0);
        vltest::WriteWholeFile(tree + "/a b/x y.txt", std::string(1234, 'x'));
        vltest::WriteWholeFile(tree + "/deep/in/n\xC3\xA9.bin", "deep");
        vltest::WriteWholeFile(tree + "/50%/100%", "");
        vltest::WriteWholeFile(tree + "/old", "old");
        struct timeval times[2] = {{1300000000, 0}, {1300000000, 0}};
        utimes((tree + "/old").c_str(), times);
        symlink("a b", (tree + "/to-a").c_str());
        return tree;
    }
    // A module that leaves perl only Debian's perl-base folder, as on a host
    // without the perl package.
    std::string PerlBaseOnly() {
        const std::string folder = gFolder + "/perlbase";
        mkdir(folder.c_str(), 0755);
        vltest::WriteWholeFile(
            folder + "/PerlBaseOnly.pm",
            "package PerlBaseOnly;\nBEGIN { @INC = grep { m{/perl-base\\z} } @INC }\n1;\n");
        return "perl -I" + folder + " -MPerlBaseOnly";
    }
};

TEST_F(RemoteHelperLive, HelperTransfersArriveWholeUnderFullAndMinimalPerl) {
    const std::string minimal = PerlBaseOnly();
    // The minimal perl has no zlib: its streams go uncompressed.
    int status = 0;
    vltest::RunCommand(minimal + " -e 'require Compress::Raw::Zlib' 2>/dev/null", status);
    ASSERT_NE(status, 0);
    vltest::RunCommand(minimal + " -e 'require Fcntl; require Cwd'", status);
    ASSERT_EQ(status, 0);

    UInt32 refCon = 1;
    for (const std::string& perl : {std::string("perl"), minimal}) {
        SCOPED_TRACE(perl);
        SetCommand("SSHSubsystem", perl);
        const int logins = Count(ServerLog(), "Accepted publickey");
        const struct {
            std::string name;
            std::string bytes;
        } files[] = {
            {"empty", ""},
            {"random 3 MiB", RandomBytes(3 << 20, 3)},
            {"text 50% caf\xC3\xA9.txt", std::string(200000, 'a') + "\n" + std::string(100000, 'b')},
        };
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            Make("up", f.bytes);
            EXPECT_EQ(Upload("vftp", "up", Remote(f.name), kOverwriteReplace, refCon++), noErr)
                << ::testing::PrintToString(gTranscript);
            EXPECT_TRUE(vltest::ReadWholeFile(Remote(f.name)) == f.bytes);
            Make("down", "");
            EXPECT_EQ(Download("vftp", Remote(f.name), "down", refCon++), noErr);
            EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/down") == f.bytes);
        }
        // An upload resumed at 1000 appends the rest to what the server has.
        const std::string whole = RandomBytes(300000, 5);
        Make("up", whole);
        vltest::WriteWholeFile(Remote("part"), whole.substr(0, 1000));
        EXPECT_EQ(Upload("vftp", "up", Remote("part"), kOverwriteResume, refCon++), noErr);
        EXPECT_EQ(gResumedFrom, 1000);
        EXPECT_TRUE(vltest::ReadWholeFile(Remote("part")) == whole);
        // A missing file fails its request only.
        Make("down", "");
        EXPECT_EQ(Download("vftp", Remote("missing"), "down", refCon++), kVFTPHelperFailedErr);
        Make("down", "");
        EXPECT_EQ(Download("vftp", Remote("part"), "down", refCon++), noErr);
        EXPECT_TRUE(SameAsRemote("down", Remote("part")));
        EXPECT_LE(Count(ServerLog(), "Accepted publickey") - logins, 2);
        ProtocolShutdown();
        SInt32 code = 0;
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
}

// Item operations on one session, the script of delete defined once for two
// deletes; a listing that parses to what find sees.
TEST_F(RemoteHelperLive, HelperOperationsAndListings) {
    const std::string sent = gFolder + "/helper-input";
    vltest::WriteWholeFile(sent, "");
    // What the client sends to perl is kept aside.
    SetCommand("SSHSubsystem", "tee -a " + sent + " | perl");
    EXPECT_EQ(Run("vftp", ProtocolMakeFolder, Remote("dir/"), 1).status, noErr);
    EXPECT_EQ(Run("vftp", ProtocolCreateFile, Remote("dir/empty"), 2).status, noErr);
    vltest::WriteWholeFile(Remote("dir/full"), "keep");
    EXPECT_EQ(Run("vftp", ProtocolCreateFile, Remote("dir/full"), 3).status, kVFTPHelperFailedErr);
    EXPECT_EQ(vltest::ReadWholeFile(Remote("dir/full")), "keep");
    ASSERT_EQ(ProtocolRename(String2502(URLOf("vftp", "sDN", Remote("dir/empty"))),
                             String2502(URLOf("vftp", "sDN", Remote("dir/full"))), 4, Completion),
              noErr);
    EXPECT_EQ(Await(4).status, kVFTPHelperFailedErr);
    EXPECT_EQ(vltest::ReadWholeFile(Remote("dir/full")), "keep");
    ASSERT_EQ(ProtocolRename(String2502(URLOf("vftp", "sDN", Remote("dir/empty"))),
                             String2502(URLOf("vftp", "sDN", Remote("dir/f g"))), 5, Completion),
              noErr);
    EXPECT_EQ(Await(5).status, noErr);
    EXPECT_EQ(Run("vftp", ProtocolSetPermissions, Remote("dir/f g"), 6, ";setpermissions=640").status, noErr);
    struct stat st {};
    ASSERT_EQ(stat(Remote("dir/f g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    symlink("dir", Remote("link").c_str());
    EXPECT_EQ(Run("vftp", ProtocolGetSize, Remote("dir/f g"), 7).kind, "FILE");
    EXPECT_EQ(Run("vftp", ProtocolGetSize, Remote("dir"), 8).kind, "FOLDER");
    EXPECT_EQ(Run("vftp", ProtocolGetSize, Remote("link"), 9).kind, "FILE");
    EXPECT_EQ(Run("vftp", ProtocolGetSize, Remote("missing"), 10).kind, "NONE");
    // The link goes, not the folder it names.
    EXPECT_EQ(Run("vftp", ProtocolDeleteItem, Remote("link"), 11).status, noErr);
    EXPECT_EQ(access(Remote("dir").c_str(), F_OK), 0);
    EXPECT_EQ(Run("vftp", ProtocolDeleteItem, Remote("dir"), 12).status, kVFTPHelperFailedErr);
    EXPECT_EQ(Run("vftp", ProtocolDeleteItem, Remote("dir/f g"), 13).status, noErr);
    EXPECT_EQ(Run("vftp", ProtocolDeleteItem, Remote("dir/full"), 14).status, noErr);
    EXPECT_EQ(Run("vftp", ProtocolDeleteItem, Remote("dir"), 15).status, noErr);
    EXPECT_NE(access(Remote("dir").c_str(), F_OK), 0);
    EXPECT_EQ(Count(vltest::ReadWholeFile(sent), "sub com_tamvoro_varnlode_ssh_delete"), 1);
    EXPECT_EQ(Count(ServerLog(), "Accepted publickey"), 1);

    const std::string tree = MakeTree("helper tree");
    Make("listing", "");
    ASSERT_EQ(ProtocolListFolder(String2502(URLOf("vftp", "sLI", tree + "/") + "-R"), Spec("listing"), 16,
                                 Completion),
              noErr);
    ASSERT_EQ(Await(16).status, noErr);
    EXPECT_EQ(Parsed("listing", kProtocolVFTP, tree), Found(tree));
}

TEST_F(RemoteHelperLive, SCPTransfersOperationsAndListings) {
    const int logins = Count(ServerLog(), "Accepted publickey");
    UInt32 refCon = 1;
    for (const std::string name : {"empty", "random", "a b 50% caf\xC3\xA9", "-dash"}) {
        SCOPED_TRACE(name);
        const std::string bytes =
            name == "empty" ? std::string() : RandomBytes(3 << 20, unsigned(name.size()));
        Make("up", bytes);
        // A relative path: taken from the login's home folder.
        const std::string remote = name == "-dash" ? name : Remote(name);
        EXPECT_EQ(Upload("scp", "up", remote, kOverwriteReplace, refCon++), noErr)
            << ::testing::PrintToString(gTranscript);
        const std::string onServer = Remote(name);
        EXPECT_TRUE(vltest::ReadWholeFile(onServer) == bytes);
        Make("down", "");
        EXPECT_EQ(Download("scp", remote, "down", refCon++), noErr);
        EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/down") == bytes);
        unlink(onServer.c_str());
    }
    // The server's set-id bits never reach the local file.
    SetPrefBoolean(String15("DEFAULT"), String255("PreservePermissions"), true);
    vltest::WriteWholeFile(Remote("setuid"), "s");
    chmod(Remote("setuid").c_str(), 04755);
    Make("got", "");
    EXPECT_EQ(Download("scp", Remote("setuid"), "got", refCon++), noErr);
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/got").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_EQ(Run("scp", ProtocolCreateFile, Remote("new file"), refCon++).status, noErr);
    EXPECT_EQ(vltest::ReadWholeFile(Remote("new file")), "");
    // Made twice, the folder is the same one, not one inside the other.
    EXPECT_EQ(Run("scp", ProtocolMakeFolder, Remote("new dir/"), refCon++).status, noErr);
    EXPECT_EQ(Run("scp", ProtocolMakeFolder, Remote("new dir"), refCon++).status, noErr);
    ASSERT_EQ(stat(Remote("new dir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(access(Remote("new dir/new dir").c_str(), F_OK), 0);
    const int before = Count(ServerLog(), "Accepted publickey");
    EXPECT_EQ(Run("scp", ProtocolDeleteItem, Remote("new file"), refCon++).status, kSCPNoCommandErr);
    EXPECT_EQ(Count(ServerLog(), "Accepted publickey"), before);
    EXPECT_EQ(access(Remote("new file").c_str(), F_OK), 0);

    // A new item's name keeps its bytes (one that is no UTF-8 included) and
    // is never cut: one too long for a name makes nothing.
    EXPECT_EQ(Run("scp", ProtocolCreateFile, Remote("caf\xE9"), refCon++).status, noErr);
    EXPECT_EQ(Run("scp", ProtocolMakeFolder, Remote("na\xEFve"), refCon++).status, noErr);
    EXPECT_EQ(access(Remote("caf\xE9").c_str(), F_OK), 0);
    EXPECT_EQ(stat(Remote("na\xEFve").c_str(), &st), 0);
    const std::string longName = std::string(254, 'x') + "\xC3\xA9";
    EXPECT_EQ(Run("scp", ProtocolMakeFolder, Remote(longName), refCon++).status, errFSNameTooLong);
    EXPECT_EQ(Shell("ls " + vltest::ShellQuoted(Remote("")) + " | grep -c xxxxxxxxxx || true"), "0\n");

    // A folder is no file to download.
    Make("got", "");
    EXPECT_EQ(Download("scp", Remote("new dir"), "got", refCon++), kSCPBadResponseErr);

    const std::string tree = MakeTree("scp tree");
    Make("listing", "");
    ASSERT_EQ(ProtocolListFolder(String2502(URLOf("scp", "sLI", tree)), Spec("listing"), refCon, Completion),
              noErr);
    ASSERT_EQ(Await(refCon).status, noErr);
    // ls gives sizes and modes, and times to the minute.
    auto parsed = Parsed("listing", kProtocolSCP, tree);
    auto found = Found(tree, false);
    for (auto* side : {&parsed, &found})
        for (auto& [path, text] : *side)
            text = text.substr(0, text.rfind(' '));
    EXPECT_EQ(parsed, found);
    EXPECT_GT(Count(ServerLog(), "Accepted publickey") - logins, 10);
}

// SCP learns of a changed host key while connecting, as SFTP does: the user
// is asked, and only "Remove Old Key" forgets the old key and connects again.
TEST_F(RemoteHelperLive, SCPAsksAboutAChangedHostKey) {
    ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp", "new_host_key", false));
    const std::string before = vltest::ReadWholeFile(KnownHostsPath());
    vltest::WriteWholeFile(Remote("a"), "aaa");
    UInt32 refCon = 1;
    for (const char* op : {"download", "upload", "listing"}) {
        SCOPED_TRACE(op);
        gAsked.clear();
        AnswerNextWait(Click("Cancel", "scp-host-key-changed"));
        Make("got", "");
        const std::string kind = op;
        OSStatus status = noErr;
        if (kind == "download") {
            status = Download("scp", Remote("a"), "got", refCon++);
        } else if (kind == "upload") {
            status = Upload("scp", "got", Remote("b"), kOverwriteReplace, refCon++);
        } else {
            EXPECT_EQ(ProtocolListFolder(String2502(URLOf("scp", "sLI", Remote(""))), Spec("got"), refCon,
                                         Completion),
                      noErr);
            status = Await(refCon++).status;
        }
        EXPECT_EQ(status, kSSHHostKeyChangedErr);
        EXPECT_EQ(gAsked, std::vector<std::string>{"alert The identification of host \xE2\x80\x9C"
                                                   "127.0.0.1\xE2\x80\x9D has changed."});
        EXPECT_EQ(vltest::ReadWholeFile(KnownHostsPath()), before);
    }
    gAsked.clear();
    AnswerNextWait(Click("Remove Old Key", "scp-host-key-changed-remove"));
    Make("got", "");
    EXPECT_EQ(Download("scp", Remote("a"), "got", refCon++), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/got"), "aaa");
    ASSERT_EQ(gAsked.size(), 2u);
    EXPECT_EQ(gAsked[1], "hostkey [127.0.0.1]:" + std::to_string(port_));
}

// A login that prints text before the remote command starts (a start-up
// file that greets) fails saying so in the transcript, for SCP and for the
// remote helper alike.
TEST_F(RemoteHelperLive, ALoginThatPrintsABannerFailsSayingWhy) {
    vltest::WriteWholeFile(Remote("a"), "aaa");
    UInt32 refCon = 1;
    for (const char* key : {"SCPDownloadSubsystem", "SCPUploadSubsystem", "SSHSubsystem"}) {
        SCOPED_TRACE(key);
        const std::string k = key;
        SetCommand(key,
                   "echo Welcome to the server; " + std::string(k == "SSHSubsystem"         ? "perl"
                                                                : k == "SCPUploadSubsystem" ? "scp -t ^1"
                                                                                            : "scp -f ^1"));
        gTranscript.clear();
        Make("got", "");
        const OSStatus status =
            k == "SCPUploadSubsystem"
                ? Upload("scp", "got", Remote("b"), kOverwriteReplace, refCon++)
                : Download(k == "SSHSubsystem" ? "vftp" : "scp", Remote("a"), "got", refCon++);
        EXPECT_NE(status, noErr);
        EXPECT_TRUE(TranscriptHas("before the remote command started: Welcome to the server"))
            << ::testing::PrintToString(gTranscript);
    }
}

// A disk that fails under the remote scp or perl: the download fails and
// its file is not completed, though scp sends the announced length.
TEST_F(RemoteHelperLive, AReadErrorOnTheServerCompletesNoFile) {
    const std::string shim = gFolder + "/eio_shim.so";
    int status = 0;
    const std::string out =
        vltest::RunCommand("cc -shared -fPIC -o " + shim + " " + gFolder + "/eio_shim.c -ldl", status);
    ASSERT_EQ(status, 0) << out;
    vltest::WriteWholeFile(Remote("bad.eio"), RandomBytes(1 << 20, 11));
    SetCommand("SCPDownloadSubsystem", "LD_PRELOAD=" + shim + " scp -f ^1");
    SetCommand("SSHSubsystem", "LD_PRELOAD=" + shim + " perl");
    UInt32 refCon = 1;
    for (const char* scheme : {"scp", "vftp"}) {
        SCOPED_TRACE(scheme);
        Make("got", "");
        EXPECT_NE(Download(scheme, Remote("bad.eio"), "got", refCon++), noErr);
        // Kept for a later resume at most, never as the whole file.
        EXPECT_FALSE(SameAsRemote("got", Remote("bad.eio")));
    }
}

TEST_F(RemoteHelperLive, AHostileHelperOrSourceFailsCleanly) {
    const std::string run = "python3 " + gFolder + "/hostile_helper.py ";
    const struct {
        const char* key;
        const char* hostile;
        bool upload;
        OSStatus status;
    } cases[] = {
        {"SSHSubsystem", "oversized", false, kVFTPProtocolErr},
        {"SSHSubsystem", "number", false, kVFTPProtocolErr},
        {"SSHSubsystem", "letter", false, kVFTPProtocolErr},
        {"SSHSubsystem", "token", false, kVFTPProtocolErr},
        {"SSHSubsystem", "cut", false, -979002},
        {"SSHSubsystem", "long", false, kVFTPProtocolErr},
        {"SSHSubsystem", "upload", true, kVFTPProtocolErr},
        {"SCPDownloadSubsystem", "scp-mode", false, kSCPBadResponseErr},
        {"SCPDownloadSubsystem", "scp-short", false, eofErr},
        {"SCPDownloadSubsystem", "scp-name", false, noErr},
    };
    UInt32 refCon = 1;
    const std::string sibling = dir_ + "/../x";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostile);
        SetCommand(c.key, run + c.hostile + (std::string(c.key) == "SCPDownloadSubsystem" ? " ^1" : ""));
        const std::string scheme = std::string(c.key) == "SSHSubsystem" ? "vftp" : "scp";
        if (c.upload) {
            Make("up", std::string(16 << 20, 'u'));
            EXPECT_EQ(Upload(scheme, "up", "/tmp/nowhere", kOverwriteReplace, refCon++), c.status);
        } else {
            Make("got", "");
            EXPECT_EQ(Download(scheme, "/tmp/anything", "got", refCon++), c.status)
                << ::testing::PrintToString(gTranscript);
        }
        if (c.status == noErr) {
            EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/got"), std::string("hello"));
        }
        // Never more than the helper announced reaches the file.
        EXPECT_LE(vltest::ReadWholeFile(dir_ + "/got").size(), 10u);
        EXPECT_NE(access(sibling.c_str(), F_OK), 0);
        for (int i = 0; i < 500 && LiveSessions() > 0; ++i)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(LiveSessions(), 0u);
    }
}

// A server that stops answering ends the request after the reply time
// limit, where it waited for good.
TEST_F(RemoteHelperLive, AServerThatStopsAnsweringTimesOut) {
    SetSSHReplyWaitForTesting(2);
    SetCommand("SSHSubsystem", "python3 " + gFolder + "/hostile_helper.py silent");
    Make("got", "");
    const double start = SteadyNow();
    EXPECT_EQ(Download("vftp", "/tmp/anything", "got", 1), kWaitTimedOutErr);
    EXPECT_LT(SteadyNow() - start, 30);
    EXPECT_TRUE(TranscriptHas("The server did not answer within 2 seconds"));
    SetSSHReplyWaitForTesting(0);
}

// A plug-in command: its script defined once per connection, the texts of
// the selection reaching its function quoted whatever they hold, its output
// in the local item; a failing script fails the request alone, and a call
// too long to send sends nothing.
TEST_F(RemoteHelperLive, PluginCommandsRunTheirScriptOnTheServer) {
    FileSpec folder;
    ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Plug', true, folder), noErr);
    FSRef ref;
    ASSERT_EQ(FileSpecToFSRef(folder, ref), noErr);
    char path[4096];
    ASSERT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path), noErr);
    const std::string bundle = std::string(path) + "/Tools.vlplugin";
    ASSERT_EQ(system(("mkdir -p '" + bundle + "/Scripts'").c_str()), 0);
    vltest::WriteWholeFile(bundle + "/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>VLPluginName</key><string>Tools</string><key>VLPluginCommands</key><dict>
<key>org.example.echo</key><dict><key>VLPluginCommandScriptName</key><string>echo.pl</string></dict>
<key>org.example.fail</key><dict><key>VLPluginCommandScriptName</key><string>fail.pl</string></dict>
</dict></dict></plist>)");
    vltest::WriteWholeFile(bundle + "/Scripts/echo.pl",
                           "sub org_example_echo { join('|', map { length($_) . ':' . $_ } @_) }\n");
    vltest::WriteWholeFile(bundle + "/Scripts/fail.pl", "sub org_example_fail { die \"no luck\\n\" }\n");
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);

    const std::string sent = gFolder + "/plugin-input";
    vltest::WriteWholeFile(sent, "");
    SetCommand("SSHSubsystem", "tee -a " + sent + " | perl");
    const std::vector<std::string> texts = {Remote("a b"), "it's", "back\\slash\\", "$HOME `id` @ARGV \"x\"",
                                            "caf\xC3\xA9"};
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    std::string expected;
    for (const std::string& t : texts) {
        AEPutPtr(&list, 0, typeUTF8Text, t.data(), Size(t.size()));
        expected += (expected.empty() ? "" : "|") + std::to_string(t.size()) + ":" + t;
    }
    const auto perform = [&](const char* command, const AEDesc& desc, UInt32 refCon) {
        Make("out", "");
        EXPECT_EQ(ProtocolPerformCommand(String2502(URLOf("vftp", "sDN", Remote(""))), String255(command),
                                         &desc, Spec("out"), refCon, Completion),
                  noErr);
        return Await(refCon);
    };
    for (UInt32 refCon : {1u, 2u}) {
        EXPECT_EQ(perform("org.example.echo", list, refCon).status, noErr)
            << ::testing::PrintToString(gTranscript);
        EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/out"), expected);
    }
    const Final& failed = perform("org.example.fail", list, 3);
    EXPECT_EQ(failed.status, kVFTPHelperFailedErr);
    EXPECT_NE(failed.message.find("no luck"), std::string::npos) << failed.message;
    // A command failing on its first reply is answered at once, while its
    // session still reads the rest; a request arriving meanwhile would get a
    // connection of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto idle = [](ProtocolSession& s, void*) -> Boolean { return s.state == kSessionIdle; };
    while (FindSession(idle, nullptr) == nullptr && std::chrono::steady_clock::now() < deadline)
        RunCurrentEventLoop(0.01);
    // More than a call can carry: refused before anything is sent.
    AEDescList many;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &many), noErr);
    const std::string item(600, 'x');
    for (int i = 0; i < 5; ++i)
        AEPutPtr(&many, 0, typeUTF8Text, item.data(), Size(item.size()));
    const std::string before = vltest::ReadWholeFile(sent);
    EXPECT_EQ(perform("org.example.echo", many, 4).status, paramErr);
    EXPECT_EQ(vltest::ReadWholeFile(sent), before);
    // The connection went on through all of it.
    EXPECT_EQ(perform("org.example.echo", list, 5).status, noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/out"), expected);
    EXPECT_EQ(Count(vltest::ReadWholeFile(sent), "sub org_example_echo"), 1);
    EXPECT_EQ(Count(ServerLog(), "Accepted publickey"), 1);
    AEDisposeDesc(&many);
    AEDisposeDesc(&list);
    PluginsShutdown();
}

// SCP under the login shells a server's users have: one throw-away user for
// each shell installed, logged in with the folder's key, its commands run by
// its own shell as sshd runs them. Names that each shell would read in its
// own way reach the server unchanged and run nothing.
class SCPLoginShells : public SSHDLiveTest {
protected:
    SCPLoginShells() : SSHDLiveTest("scp-shells") {}

    struct ShellUser {
        std::string shell, name, home;
    };

    static void SetUpTestSuite() {
        SSHDLiveTest::SetUpTestSuite();
        if (geteuid() != 0 || gFolder.empty())
            return;
        int n = 0;
        for (const char* shell :
             {"/bin/sh", "/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
            if (access(shell, X_OK) != 0) {
                gMissing += std::string(" ") + shell;
                continue;
            }
            ShellUser user{shell, "vlsh" + std::to_string(getpid()) + "x" + std::to_string(n++), ""};
            user.home = gFolder + "/home-" + user.name;
            // A password unlocks the account: sshd without PAM refuses a
            // locked one even to a key.
            // An account of this name is left from an earlier run of ours that
            // was killed before its clean-up (the name is keyed by a process id).
            Shell("userdel " + user.name + " 2>/dev/null; useradd -M -d " + user.home + " -s " + user.shell + " " + user.name + " && echo " +
                  user.name + ":vl" + std::to_string(getpid()) + "Pw | chpasswd && mkdir -m 700 " +
                  user.home + " && chown " + user.name + ": " + user.home);
            gUsers.push_back(user);
        }
    }
    static void TearDownTestSuite() {
        for (const ShellUser& user : gUsers) {
            int status = 0;
            vltest::RunCommand("userdel " + user.name, status);
        }
        gUsers.clear();
        SSHDLiveTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SSHDLiveTest::SetUp());
        if (IsSkipped())
            return;
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: adds a throw-away user for each login shell";
        ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp"));
    }

    std::string URLFor(const ShellUser& user, const std::string& code, const std::string& path) const {
        String2502 encoded(path);
        EncodePercentEscapes(encoded, CharSet());
        return code + " scp://" + user.name + "@127.0.0.1:" + std::to_string(port_) + "/" + encoded.Str();
    }

    using Entry = OSStatus (*)(const SafeString&, UInt32, ProtocolCompletionProc);
    static inline std::vector<ShellUser> gUsers;
    static inline std::string gMissing;
};

TEST_F(SCPLoginShells, NamesReachTheServerUnchangedUnderEveryShellAndRunNothing) {
    const std::vector<std::string> names = {
        "x\\';touch PWNED;#",
        "a b $(touch PWNED) `touch PWNED` ${HOME} %self",
        "\\x41\\t\\u0041 !! ~root {a,b} * ? [x] caf\xC3\xA9",
        "it's \"q\" & | < > ^^ =x",
    };
    UInt32 refCon = 1;
    for (const ShellUser& user : gUsers) {
        SCOPED_TRACE(user.shell);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string bytes = RandomBytes(70000, unsigned(name.size()));
            Make("up", bytes);
            // Relative to the login's home, as a user types it.
            EXPECT_EQ(ProtocolStoreFile(String2502(URLFor(user, "cUP", name)), kTransferBinary, Spec("up"),
                                        kOverwriteReplace, refCon, Completion),
                      noErr);
            EXPECT_EQ(Await(refCon++).status, noErr) << ::testing::PrintToString(gTranscript);
            EXPECT_TRUE(vltest::ReadWholeFile(user.home + "/" + name) == bytes);

            Make("down", "");
            EXPECT_EQ(ProtocolRetrieveFile(String2502(URLFor(user, "cDN", user.home + "/" + name)),
                                           kTransferBinary, Spec("down"), refCon, Completion),
                      noErr);
            EXPECT_EQ(Await(refCon++).status, noErr);
            EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/down") == bytes);

            // A new folder (its parent through "$(dirname ...)") and a new
            // file; made again, the file is refused and keeps its bytes.
            for (const char* kind : {"dir ", "new "}) {
                const Entry entry = kind[0] == 'd' ? ProtocolMakeFolder : ProtocolCreateFile;
                EXPECT_EQ(entry(String2502(URLFor(user, "cSP", kind + name)), refCon, Completion), noErr);
                EXPECT_EQ(Await(refCon++).status, noErr) << kind << ::testing::PrintToString(gTranscript);
            }
            struct stat st {};
            EXPECT_EQ(stat((user.home + "/dir " + name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(vltest::ReadWholeFile(user.home + "/new " + name), "");
            vltest::WriteWholeFile(user.home + "/new " + name, "kept");
            EXPECT_EQ(ProtocolCreateFile(String2502(URLFor(user, "cSP", "new " + name)), refCon, Completion),
                      noErr);
            EXPECT_EQ(Await(refCon++).status, dupFNErr);
            EXPECT_EQ(vltest::ReadWholeFile(user.home + "/new " + name), "kept");
        }
        // The listing runs under sh whatever the login shell: every name
        // comes back.
        Make("listing", "");
        EXPECT_EQ(ProtocolListFolder(String2502(URLFor(user, "cLI", user.home)), Spec("listing"), refCon,
                                     Completion),
                  noErr);
        EXPECT_EQ(Await(refCon++).status, noErr);
        // Each name whole, at the end of its line (the file keeps the
        // local line ends).
        std::string listing = vltest::ReadWholeFile(dir_ + "/listing");
        std::replace(listing.begin(), listing.end(), '\r', '\n');
        for (const std::string& name : names)
            for (const char* kind : {"", "dir ", "new "})
                EXPECT_NE(listing.find(" " + (kind + name) + "\n"), std::string::npos) << kind << name << "\n"
                                                                                       << listing;
        int status = 0;
        EXPECT_EQ(vltest::RunCommand("find " + vltest::ShellQuoted(user.home) + " /tmp -name PWNED", status),
                  "");
    }
    // A line feed goes in single quotes: tcsh refuses the command and runs
    // nothing, the others take the name.
    for (const ShellUser& user : gUsers) {
        SCOPED_TRACE(user.shell);
        const bool tcsh = user.shell.ends_with("tcsh");
        const std::string name = "line\nfeed';touch PWNED;'";
        Make("up", "x");
        EXPECT_EQ(ProtocolStoreFile(String2502(URLFor(user, "cUP", name)), kTransferBinary, Spec("up"),
                                    kOverwriteReplace, refCon, Completion),
                  noErr);
        const OSStatus status = Await(refCon++).status;
        EXPECT_EQ(status == noErr, !tcsh) << status;
        EXPECT_EQ(vltest::ReadWholeFile(user.home + "/" + name), tcsh ? "" : "x");
        EXPECT_EQ(access((user.home + "/PWNED").c_str(), F_OK), -1);
    }
    if (!gMissing.empty())
        GTEST_SKIP() << "not installed (scripts/install-deps.sh installs them):" << gMissing;
}

} // namespace
