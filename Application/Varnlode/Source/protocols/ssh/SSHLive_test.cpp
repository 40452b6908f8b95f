// ssh against a real sshd on 127.0.0.1: this process plays the main program
// (event socket, prompt handler, keychain on a private session bus), ssh runs
// quillpass, and the prompts come back here. The client reads only the test's
// own config (-F) and known-hosts file, under the test's private HOME. Needs
// root for the throw-away user whose password sshd checks.
#include "protocols/ssh/SSHLauncher.h"
#include "protocols/ssh/SSHPrompts.h"
#include "protocols/ssh/SSHStreams.h"

#include "AppleEvents/AERemote.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"
#include "TestSupport/TestSupport.h"
#include "Threads/Threads.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "model/Keychain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const bool kInSession = (vltest::EnterKeyringSession(), true);

std::string Shell(const std::string& command) {
    int status = 0;
    std::string out = vltest::RunCommand(command, status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

std::string ReadFile(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

int gSSHPort = 0;

// ssh's error lines, shown with a failing test.
void PrintLine(const void* bytes, SInt32 length) {
    std::fprintf(stderr, "ssh: %.*s\n", int(length), static_cast<const char*>(bytes));
}

// The scripted user: what the dialogs and the alert answer, and what they
// were asked.
struct User {
    std::vector<std::string> asked;
    bool acceptKey = true;
    bool answerPassword = true;
    std::string password;
    std::string passphrase;
    double answerDelay = 0; // seconds the user takes over the password
} gUser;

Boolean Password(const SafeString& host, const SafeString& user, SafeString& password) {
    gUser.asked.push_back("password " + user.Str() + "@" + host.Str());
    if (gUser.answerDelay > 0)
        usleep(useconds_t(gUser.answerDelay * 1e6));
    password.Assign(gUser.password);
    return gUser.answerPassword;
}
Boolean Passphrase(const SafeString& path, SafeString& passphrase) {
    gUser.asked.push_back("passphrase " + path.Str());
    passphrase.Assign(gUser.passphrase);
    return true;
}
Boolean Unknown(const SafeString& prompt, SafeString&) {
    gUser.asked.push_back("unknown " + prompt.Str());
    return false;
}
Boolean HostKey(const SafeString& host, const SafeString& type, const SafeString& fingerprint) {
    gUser.asked.push_back("hostkey " + host.Str() + " " + type.Str() + " " + fingerprint.Str().substr(0, 7));
    return gUser.acceptKey;
}

// One connection, run on a cooperative thread as the sessions run.
struct Connection {
    std::string command = "sftp";
    bool subsystem = true;
    std::string user, password;
    // SFTP: the server's version and whether it offers posix-rename; SCP:
    // the replies.
    UInt32 version = 0;
    bool posixRename = false;
    std::vector<std::string> replies;
    OSStatus launch = 1, exchange = 1, errorOutput = 1;
    bool cancelled = false;
    bool keepOpen = false;
    OSStatus status = noErr;
    SSHProcess* process = nullptr;
    bool done = false;
};

void ExchangeSFTP(Connection& c) {
    PacketBuffer buffer;
    PacketBufferInit(buffer);
    PacketPutUInt32(buffer, 3);
    c.exchange = SSHSendPacket(c.process, buffer, false, 1, 0);
    UInt8 type = 0;
    UInt32 id = 0;
    if (c.exchange == noErr)
        c.exchange = SSHReceivePacket(c.process, buffer, false, type, id);
    if (c.exchange == noErr && type == 2 && PacketGetUInt32(buffer, c.version) == noErr) {
        String255 name;
        while (PacketGetString(buffer, name) == noErr && PacketSkipString(buffer) == noErr)
            c.posixRename = c.posixRename || name == std::string_view("posix-rename@openssh.com");
    }
    PacketBufferDispose(buffer);
}

void ExchangeSCP(Connection& c) {
    auto reply = [&] {
        SInt32 kind = -1;
        String255 text;
        if (c.exchange == noErr)
            c.exchange = SSHReadReplyLine(c.process, kind, text);
        c.replies.push_back(std::to_string(kind) + " " + text.Str());
    };
    c.exchange = noErr;
    reply(); // scp -t greets with an acknowledgement
    c.exchange = SSHSendString(c.process, String255("C0644 5 f.txt\n"));
    reply();
    if (c.replies.back() == "0 ") {
        if (c.exchange == noErr)
            c.exchange = SSHWriteFully(c.process, "hello\0", 6);
        reply();
    }
}

void* RunConnection(void* param) {
    auto& c = *static_cast<Connection*>(param);
    c.launch = LaunchSSH(String2502(c.command), c.subsystem, String255("127.0.0.1"), UInt16(gSSHPort),
                         String255(c.user), String255(c.password), c.status, c.process);
    if (c.launch == noErr) {
        if (c.subsystem)
            ExchangeSFTP(c);
        else
            ExchangeSCP(c);
        c.errorOutput = ReadSSHErrorOutput(c.process);
        c.cancelled = IsSSHLaunchCancelled(c.process);
        if (!c.keepOpen)
            EndSSHProcess(c.process);
    }
    c.done = true;
    return nullptr;
}

// Serves events on the main thread while the connection runs.
void Connect(Connection& c) {
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, RunConnection, &c, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!c.done) {
        RunCurrentEventLoop(kEventDurationSecond / 200);
        YieldToAnyThread();
        if (std::chrono::steady_clock::now() > deadline)
            c.status = -1; // stops the stream operations
    }
}

class SSHLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0)
            return;
        char folder[] = "/tmp/vl-ssh-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        chmod(folder, 0755);
        gFolder = folder;
        gUserName = "vlssh" + std::to_string(getpid());
        const std::string T = gFolder;
        // An account of this name is left from an earlier run of ours that was
        // killed before its clean-up (the name is keyed by a process id).
        Shell("userdel " + gUserName + " 2>/dev/null; useradd -M -d " + T + "/home -s /bin/sh " + gUserName + " && echo " + gUserName +
              ":vlpass1 | chpasswd && mkdir -p " + T + "/home && chown " + gUserName + ": " + T + "/home");
        Shell("cd " + T +
              " && ssh-keygen -q -t ed25519 -N '' -f host_key && ssh-keygen -q -t ed25519 -N '' -f "
              "other_key && ssh-keygen -q -t ed25519 -N kp1 -f id_pass && cp id_pass.pub authorized_keys && "
              "mkdir -p -m 755 /run/sshd");
        gSSHPort = vltest::FreePort();
        std::ofstream(T + "/sshd.conf") << "Port " << gSSHPort << "\nListenAddress 127.0.0.1\nHostKey " << T
                                        << "/host_key\nPidFile none\nUsePAM no\nAuthorizedKeysFile " << T
                                        << "/authorized_keys\nStrictModes no\nAllowUsers " << gUserName
                                        << "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                           "Subsystem sftp internal-sftp\n";
        const std::string known = std::string(std::getenv("HOME")) + "/.ssh/known_hosts";
        const std::vector<std::pair<std::string, std::string>> configs = {
            {"password.conf", "PubkeyAuthentication no\nPreferredAuthentications password\n"},
            {"key.conf", "PubkeyAuthentication yes\nIdentitiesOnly yes\nIdentityFile " + T +
                             "/id_pass\nPreferredAuthentications publickey\n"}};
        for (const auto& [name, auth] : configs)
            std::ofstream(T + "/" + name) << "UserKnownHostsFile \"" << known
                                          << "\"\nGlobalKnownHostsFile /dev/null\nHashKnownHosts yes\n"
                                             "NumberOfPasswordPrompts 2\nUpdateHostKeys no\n"
                                          << auth;
        gServer =
            vltest::SpawnServer({"/usr/sbin/sshd", "-D", "-f", T + "/sshd.conf", "-E", T + "/sshd.log"});
        ASSERT_TRUE(vltest::WaitUntilAccepting(gSSHPort));
        DebugLineOutput = PrintLine;
        ASSERT_EQ(AERemoteStartListening(), noErr);
        SetSSHHomeFolderForTesting(std::getenv("HOME"));
        SInt32 code = 0;
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        ASSERT_EQ(InstallSSHPasswordHandler(code), noErr);
        SetSSHPromptWindows({Password, Passphrase, Unknown, HostKey});
    }
    static void TearDownTestSuite() {
        if (gFolder.empty())
            return;
        vltest::StopServer(gServer);
        AERemoteStopListening();
        SSHLauncherShutdown();
        int status = 0;
        vltest::RunCommand("userdel " + gUserName, status);
        std::filesystem::remove_all(gFolder);
    }
    void SetUp() override {
        if (gFolder.empty())
            GTEST_SKIP() << "needs root: sshd checks the password of a throw-away user it adds";
        gUser = User{};
        UseConfig("password.conf");
        std::filesystem::create_directories(std::string(std::getenv("HOME")) + "/.ssh");
        SetKnownHosts("");
    }
    static void UseConfig(const std::string& name) {
        const std::string path = gFolder + "/" + name;
        CFStringRef items[] = {CFSTR("-F"),
                               CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8)};
        CFArrayRef array =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
        SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
        CFRelease(array);
        CFRelease(items[1]);
    }
    static std::string KnownHostsPath() { return std::string(std::getenv("HOME")) + "/.ssh/known_hosts"; }
    static void SetKnownHosts(const std::string& text) { std::ofstream(KnownHostsPath()) << text; }
    // A hashed entry of this server under another key, as ssh itself writes
    // them.
    static void KnowAnotherKey() {
        SetKnownHosts("[127.0.0.1]:" + std::to_string(gSSHPort) + " " + ReadFile(gFolder + "/other_key.pub"));
        Shell("ssh-keygen -q -H -f " + vltest::ShellQuoted(KnownHostsPath()) + " && rm -f " +
              vltest::ShellQuoted(KnownHostsPath() + ".old"));
    }
    Connection Login(const std::string& password) {
        Connection c;
        c.user = gUserName;
        c.password = password;
        Connect(c);
        return c;
    }
    std::string HostKeyQuestion() const {
        return "hostkey [127.0.0.1]:" + std::to_string(gSSHPort) + " ED25519 SHA256:";
    }

public:
    static std::string gFolder, gUserName;
    static pid_t gServer;
};
std::string SSHLive::gFolder, SSHLive::gUserName;
pid_t SSHLive::gServer = -1;

} // namespace

namespace {

// A new host: the alert is asked, "yes" adds a hashed entry; the stored
// password logs in, and SFTP answers.
TEST_F(SSHLive, FirstLoginAsksAboutTheHostThenUsesTheStoredPassword) {
    if (std::getenv("VARNLODE_SSH_TEST_UNDER_TERMINAL")) {
        // ssh would ask on this terminal if the child could reach it.
        const int tty = open("/dev/tty", O_RDWR);
        ASSERT_GE(tty, 0) << "the test runs with a controlling terminal";
        close(tty);
    }
    Connection c = Login("vlpass1");
    ASSERT_EQ(c.launch, noErr);
    EXPECT_EQ(c.exchange, noErr);
    EXPECT_EQ(c.version, 3u);
    EXPECT_TRUE(c.posixRename);
    EXPECT_EQ(c.errorOutput, noErr);
    EXPECT_EQ(gUser.asked, std::vector<std::string>{HostKeyQuestion()});
    const std::string known = ReadFile(KnownHostsPath());
    EXPECT_EQ(known.rfind("|1|", 0), 0u) << known;
    EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 1);
}

TEST_F(SSHLive, ARefusedHostKeyEndsTheConnection) {
    gUser.acceptKey = false;
    Connection c = Login("vlpass1");
    ASSERT_EQ(c.launch, noErr);
    EXPECT_NE(c.exchange, noErr);
    EXPECT_EQ(gUser.asked, std::vector<std::string>{HostKeyQuestion()});
    EXPECT_EQ(ReadFile(KnownHostsPath()), "");
}

TEST_F(SSHLive, AWrongStoredPasswordBringsTheDialogAndACancelIsReported) {
    gUser.password = "vlpass1";
    Connection c = Login("wrong");
    EXPECT_EQ(c.exchange, noErr);
    EXPECT_EQ(c.version, 3u);
    const std::string dialog = "password " + gUserName + "@127.0.0.1:" + std::to_string(gSSHPort);
    EXPECT_EQ(gUser.asked, (std::vector<std::string>{HostKeyQuestion(), dialog}));

    gUser = User{};
    gUser.answerPassword = false;
    c = Login("wrong");
    EXPECT_NE(c.exchange, noErr);
    EXPECT_TRUE(c.cancelled) << "the session reports -128, not the stream error";
    EXPECT_EQ(gUser.asked, std::vector<std::string>{dialog});
}

// Without a stored password the user is asked before anything is sent:
// sshd's log shows one accepted password and no failed one, where an empty
// password sent first would be a failed login to count against the host.
TEST_F(SSHLive, WithoutAStoredPasswordTheUserIsAskedBeforeAnyTry) {
    gUser.password = "vlpass1";
    // However long the user takes to answer, the wait for the server does
    // not time out meanwhile. The wait is shortened, but not below what a
    // busy machine's sshd may take to check the password and start sftp.
    SetSSHReplyWaitForTesting(5);
    gUser.answerDelay = 6.5;
    const size_t before = ReadFile(gFolder + "/sshd.log").size();
    Connection c = Login("");
    EXPECT_EQ(c.exchange, noErr);
    const std::string dialog = "password " + gUserName + "@127.0.0.1:" + std::to_string(gSSHPort);
    EXPECT_EQ(gUser.asked, (std::vector<std::string>{HostKeyQuestion(), dialog}));
    const std::string log = ReadFile(gFolder + "/sshd.log").substr(before);
    EXPECT_EQ(log.find("Failed password"), std::string::npos) << log;
    EXPECT_NE(log.find("Accepted password"), std::string::npos) << log;
    SetSSHReplyWaitForTesting(0);
}

TEST_F(SSHLive, KeyPassphraseFromTheDialogThenFromTheKeychain) {
    UseConfig("key.conf");
    const std::string key = gFolder + "/id_pass";
    gUser.passphrase = "kp1";
    Connection c = Login("");
    EXPECT_EQ(c.version, 3u);
    EXPECT_EQ(gUser.asked, (std::vector<std::string>{HostKeyQuestion(), "passphrase " + key}));

    ASSERT_EQ(StoreKeychainGenericPassword(String255(key), String255(), String255("kp1")), noErr);
    gUser = User{};
    c = Login("");
    EXPECT_EQ(c.version, 3u);
    EXPECT_TRUE(gUser.asked.empty());
}

// A changed key in a hashed known-hosts file: ssh's warning is recognised,
// the entry removed, and the next connection asks about the host again.
TEST_F(SSHLive, AChangedHostKeyIsRecognisedAndItsEntryRemoved) {
    KnowAnotherKey();
    Connection c = Login("vlpass1");
    ASSERT_EQ(c.launch, noErr);
    EXPECT_NE(c.exchange, noErr);
    EXPECT_EQ(c.errorOutput, kSSHHostKeyChangedErr);
    EXPECT_TRUE(gUser.asked.empty());

    RemoveKnownHostEntries(String255("127.0.0.1"), UInt16(gSSHPort));
    EXPECT_EQ(ReadFile(KnownHostsPath()), "");
    c = Login("vlpass1");
    EXPECT_EQ(c.version, 3u);
    EXPECT_EQ(gUser.asked, std::vector<std::string>{HostKeyQuestion()});
}

TEST_F(SSHLive, SCPRepliesAcknowledgeAndReportErrors) {
    Connection c;
    c.user = gUserName;
    c.password = "vlpass1";
    c.subsystem = false;
    c.command = "scp -t .";
    Connect(c);
    EXPECT_EQ(c.replies, (std::vector<std::string>{"0 ", "0 ", "0 "}));
    EXPECT_EQ(ReadFile(gFolder + "/home/f.txt"), "hello");

    gUser = User{};
    c = Connection{};
    c.user = gUserName;
    c.password = "vlpass1";
    c.subsystem = false;
    c.command = "scp -t /nonexistent/x";
    Connect(c);
    ASSERT_EQ(c.replies.size(), 2u);
    EXPECT_EQ(c.replies[1], "2 scp: /nonexistent/x: No such file or directory");
}

// The session's id is no key: quillpass run by a process of the user that
// does not descend from the session's ssh gets nothing, and nobody is asked.
TEST_F(SSHLive, AnotherProcessWithTheRightIdGetsNothing) {
    SetKnownHosts("[127.0.0.1]:" + std::to_string(gSSHPort) + " " + ReadFile(gFolder + "/host_key.pub"));
    Connection c;
    c.user = gUserName;
    c.password = "vlpass1";
    c.keepOpen = true;
    Connect(c);
    ASSERT_EQ(c.version, 3u);
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillpass").string();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(p[1], 1);
        setenv("VARNLODEPID", std::to_string(getppid()).c_str(), 1);
        setenv("VARNLODESSHUID", std::to_string(SSHSessionID(c.process)).c_str(), 1);
        const std::string prompt = gUserName + "@127.0.0.1's password: ";
        execl(program.c_str(), "quillpass", prompt.c_str(), nullptr);
        _exit(99);
    }
    close(p[1]);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0)
        RunCurrentEventLoop(kEventDurationSecond / 100);
    char buffer[64];
    EXPECT_EQ(read(p[0], buffer, sizeof buffer), 0);
    close(p[0]);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(gUser.asked.empty());
    EndSSHProcess(c.process);
}

// Started from a terminal, ssh still asks through quillpass and never on
// the terminal: the first test runs again in a child that has one.
TEST_F(SSHLive, PasswordLoginUnderAControllingTerminal) {
    if (std::getenv("VARNLODE_SSH_TEST_UNDER_TERMINAL"))
        GTEST_SKIP();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            _exit(98);
        const int slave = open(ptsname(master), O_RDWR); // becomes the controlling terminal
        if (slave < 0)
            _exit(97);
        setenv("VARNLODE_SSH_TEST_UNDER_TERMINAL", "1", 1);
        execl("/proc/self/exe", "ssh-live", "--gtest_filter=SSHLive.FirstLogin*", nullptr);
        _exit(96);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
