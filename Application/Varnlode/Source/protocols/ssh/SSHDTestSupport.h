// Live-test scaffolding of the clients over ssh: sshd on 127.0.0.1 (a free
// port, its own host keys, key login as the current user), started and
// stopped by the tests, with requests sent through the protocol engine. This
// process plays the program: ssh asks through quillpass and the host-key
// question is answered here. ssh reads only the test's own config (-F) and
// its hashed known-hosts file under the test's private HOME.
#pragma once

#include "AppleEvents/AERemote.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFTimeZone.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyFileInfo.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/HostSettings.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/ListingParser.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/RemoteHelperSession.h"
#include "protocols/ssh/SCPSession.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SFTPTestSupport.h"
#include "protocols/ssh/SSHPrompts.h"
#include "protocols/ssh/SSHStreams.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace sshdtest {

using sftptest::gTranscript;

inline std::string Shell(const std::string& command) {
    int status = 0;
    std::string out = vltest::RunCommand(command, status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

inline double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each request's final report, by reference constant.
struct Final {
    OSStatus status = 1;
    std::string kind;
    std::string message;
};
inline std::map<UInt32, Final> gFinal;
inline double gCancelAt = 0;   // a progress report after this steady time answers false
inline bool gAcceptKey = true; // the answer to ssh's question about an unknown host
inline std::vector<std::string> gAsked;
inline SInt64 gResumedFrom = -1;

inline Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1) {
        gFinal[r->refCon] = {r->status, r->contentCharset.Str(), r->serverMessage.Str()};
        gResumedFrom = r->resumeOffset;
    }
    return r->status != 1 || gCancelAt == 0 || SteadyNow() < gCancelAt;
}

inline Boolean HostKey(const SafeString& host, const SafeString&, const SafeString&) {
    gAsked.push_back("hostkey " + host.Str());
    return gAcceptKey;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const UInt64 v = generator();
        std::memcpy(&s[i], &v, 8);
    }
    for (size_t i = n / 8 * 8; i < n; ++i)
        s[i] = char(generator());
    return s;
}

// Clicks the alert's button with the given text; the alert is saved as a
// picture.
inline UserAnswer Click(const char* title, const char* picture) {
    return [=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        gAsked.push_back("alert " + box->text().toStdString());
        SaveWidgetPicture(box, picture);
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(title)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << title;
        box->reject();
    };
}

class SSHDLiveTest : public FileSpecFolderTest {
protected:
    explicit SSHDLiveTest(const char* name) : FileSpecFolderTest(name) {}

    static void SetUpTestSuite() {
        if (access("/usr/sbin/sshd", X_OK) != 0)
            return;
        ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-sshd", gFolder, gUser, {"new_host_key"}));
        // The test servers' scripts are run from here: sshd splits its
        // subsystem line at blanks whatever the quotes, and the checkout's
        // path may hold some.
        const std::string scripts =
            sftptest::TestServerScript().substr(0, sftptest::TestServerScript().rfind('/'));
        for (const char* script :
             {"sftp_test_server.py", "throttle_proxy.py", "hostile_helper.py", "eio_shim.c"})
            std::filesystem::copy_file(scripts + "/" + script, gFolder + "/" + script);
        const std::string home = std::getenv("HOME");
        std::ofstream(gFolder + "/ssh.conf") << vltest::SSHClientConfig(gFolder, home, true);
        SetSSHHomeFolderForTesting(home);
        ASSERT_EQ(AERemoteStartListening(), noErr);
        SInt32 code = 0;
        ASSERT_EQ(InstallSSHPasswordHandler(code), noErr);
        SetSSHPromptWindows({nullptr, nullptr, nullptr, HostKey});
    }
    static void TearDownTestSuite() {
        if (gFolder.empty())
            return;
        AERemoteStopListening();
        vltest::RemoveTree(gFolder);
        gFolder.clear();
    }

    // Every test starts from no stored preferences and leaves none: what a
    // test stores (a hostile helper as the remote command) reaches the file
    // on the save timer, and a run stopped half way never gets to undo it.
    static void ForgetStoredPreferences() {
        CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(config, nullptr);
        std::remove((std::string(config) + "/Varnlode/com.tamvoro.varnlode.plist").c_str());
        // Nothing pending: the file is read again, and is gone.
        CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
    }

    void SetUp() override {
        if (gFolder.empty())
            GTEST_SKIP() << "no sshd (openssh-server)";
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        chmod(dir_.c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(ForgetStoredPreferences());
        UseTestAppearance();
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name :
             {"RezStrings", "NonLocalizedStrings", "MyErrorStrings", "MyStrNums", "FileListType"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        RegisterHelperScripts();
        gFinal.clear();
        gAsked.clear();
        gCancelAt = 0;
        gAcceptKey = true;
        gTranscript.clear();
        previous_ = DebugLineOutput.exchange(sftptest::CollectLine);
        CFStringRef items[] = {
            CFSTR("-F"),
            CFStringCreateWithCString(nullptr, (gFolder + "/ssh.conf").c_str(), kCFStringEncodingUTF8)};
        CFArrayRef array =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
        SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
        CFRelease(array);
        CFRelease(items[1]);
        SetPrefInteger(String15("DEFAULT"), String255("IdleTimeout"), 60);
        InstallSFTPSessionBody();
        InstallVFTPSessionBody();
        InstallSCPSessionBody();
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
    void TearDown() override {
        if (gFolder.empty())
            return;
        ProtocolShutdown();
        StopServer();
        SSHLauncherShutdown();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        ReleasePrefDefaults();
        ForgetStoredPreferences();
        DebugLineOutput.store(previous_);
        DisposeStringTables();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        FileSpecFolderTest::TearDown();
    }

    // sshd with the subsystem line on a free port, its log in sshd.log; the
    // known-hosts file holds its key (hashed) unless told otherwise.
    void StartServer(const std::string& subsystem, const std::string& hostKey = "host_key",
                     bool knowIt = true) {
        StopServer();
        if (port_ == 0)
            port_ = vltest::FreePort();
        server_ = vltest::StartSSHD(gFolder,
                                    vltest::SSHDConfigHead(gFolder, port_, hostKey) +
                                        "LogLevel VERBOSE\nSubsystem sftp " + subsystem + "\n" + sshdExtra_,
                                    dir_ + "/sshd.log");
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_)) << vltest::ReadWholeFile(dir_ + "/sshd.log");
        if (knowIt)
            KnowHost(hostKey);
    }
    void StopServer() { vltest::StopServer(server_); }
    std::string ServerLog() const { return vltest::ReadWholeFile(dir_ + "/sshd.log"); }

    static std::string KnownHostsPath() { return std::string(std::getenv("HOME")) + "/.ssh/known_hosts"; }
    // A hashed known-hosts file with the server's entry for the key among
    // others, one of them a look-alike of the server.
    void KnowHost(const std::string& hostKey) {
        const std::string key = vltest::ReadWholeFile(gFolder + "/" + hostKey + ".pub");
        const std::string other = vltest::ReadWholeFile(gFolder + "/new_host_key.pub");
        mkdir((std::string(std::getenv("HOME")) + "/.ssh").c_str(), 0700);
        vltest::WriteWholeFile(KnownHostsPath(), "example.org " + other +
                                                     "[127.0.0.1]:" + std::to_string(port_) + " " + key +
                                                     "[127.0.0.10]:" + std::to_string(port_) + " " + other +
                                                     "127.0.0.2 " + other);
        Shell("ssh-keygen -q -H -f " + vltest::ShellQuoted(KnownHostsPath()) + " 2>/dev/null && rm -f " +
              vltest::ShellQuoted(KnownHostsPath() + ".old"));
    }

    std::string Remote(const std::string& name) const { return gFolder + "/home/" + name; }
    // The action URL of the scheme for a path (a URL's path is taken from the
    // home folder: "//" starts from the root).
    std::string URLOf(const std::string& scheme, const std::string& code, const std::string& path) const {
        String2502 encoded(path);
        EncodePercentEscapes(encoded, CharSet());
        // The kind code's first letter names the protocol.
        std::string kind = code;
        kind[0] = scheme == "vftp" ? 'l' : scheme == "scp" ? 'c' : kind[0];
        return kind + " " + scheme + "://" + gUser + "@127.0.0.1:" + std::to_string(port_) + "/" +
               encoded.Str();
    }
    const Final& Await(UInt32 refCon, double seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (gFinal.count(refCon) == 0 && std::chrono::steady_clock::now() < deadline)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(gFinal.count(refCon), 1u) << "no final report for " << refCon;
        return gFinal[refCon];
    }
    // The hash of a file on the server, read through ssh.
    std::string RemoteSHA(const std::string& path) {
        const std::string out = Shell("ssh -F " + gFolder + "/ssh.conf -p " + std::to_string(port_) + " " +
                                      gUser + "@127.0.0.1 sha256sum " + vltest::ShellQuoted(path));
        return out.substr(0, 64);
    }
    std::string LocalSHA(const std::string& name) {
        return Shell("sha256sum " + vltest::ShellQuoted(dir_ + "/" + name)).substr(0, 64);
    }
    // The listing file parsed as the browser parses it, and the tree as find
    // sees it: relative path to kind, size, mode and time.
    std::map<std::string, std::string> Parsed(const std::string& listing, ProtocolKind kind,
                                              const std::string& tree) {
        SInt32 code = 0;
        EXPECT_EQ(LoadListFormats(code), noErr);
        EXPECT_EQ(HostSettingsStartup(code), noErr);
        CFTimeZoneRef gmt = CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0);
        CFTimeZoneSetDefault(gmt);
        FileInfoCollection* entries = nullptr;
        Boolean unparsed = false, recursive = true;
        SInt32 unread = 0;
        String2502 folder(tree);
        EncodePercentEscapes(folder, CharSet());
        EXPECT_EQ(ParseListing(Spec(listing), kind, entries, unparsed, unread, String255("127.0.0.1"), folder,
                               String255(gUser), String255(""), String2502("/"), kLinkKindByName,
                               String2502("^$"), recursive),
                  noErr);
        std::map<std::string, std::string> parsed;
        FileInfo info;
        for (SInt32 i = 1; entries != nullptr && i <= entries->Count(); ++i) {
            entries->GetFileInfo(i, info);
            String2502 p(info.path);
            DecodePercentEscapes(p, CharSet());
            std::string relative = p.Str().substr(tree.size() + 1);
            if (!relative.empty() && relative.back() == '/')
                relative.pop_back();
            char mode[16];
            std::snprintf(mode, sizeof mode, "%o", unsigned(info.permissions & 07777));
            parsed[relative] =
                (info.action == kActionDN ? "f " + std::to_string(info.size) : std::string("d -")) + " " +
                mode + " " + std::to_string(SInt64(std::floor(info.date + 978307200.0)));
        }
        if (entries != nullptr)
            entries->Destroy();
        CFTimeZoneSetDefault(nullptr);
        CFRelease(gmt);
        HostSettingsShutdown();
        UnloadListFormats();
        return parsed;
    }
    std::map<std::string, std::string> Found(const std::string& tree, bool recursive = true) {
        std::istringstream found(Shell("cd " + vltest::ShellQuoted(tree) + " && find . -mindepth 1 " +
                                       (recursive ? "" : "-maxdepth 1 ") + "-printf '%P\\t%y %s %m %T@\\n'"));
        std::map<std::string, std::string> expected;
        for (std::string line; std::getline(found, line);) {
            const size_t tab = line.find('\t');
            std::istringstream fields(line.substr(tab + 1));
            std::string kind, size, mode, time;
            fields >> kind >> size >> mode >> time;
            expected[line.substr(0, tab)] = (kind == "f" ? "f " + size : std::string("d -")) + " " + mode +
                                            " " + time.substr(0, time.find('.'));
        }
        return expected;
    }
    static size_t LiveSessions() {
        size_t n = 0;
        ForEachSession([](ProtocolSession&, void* count) { ++*static_cast<size_t*>(count); }, &n);
        return n;
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    bool TranscriptHas(const std::string& part) const {
        for (const std::string& line : gTranscript)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    static inline std::string gFolder, gUser;
    // More lines of sshd's configuration.
    std::string sshdExtra_;
    pid_t server_ = -1;
    int port_ = 0;
    DebugLineProc previous_ = nullptr;
};

} // namespace sshdtest
