/*
 * Checks the command line and environment built for ssh, the session table that hands out
 * passwords, the scan of ssh's error output and the removal of known-hosts entries. Settings reach
 * the launcher through application preferences, so a test sets them first and then calls the
 * builder. Preferences, the home folder override and the launcher's own state are shared by the
 * whole process; the fixture sets up the launcher before each test and clears these afterwards.
 * Built lists are copied into vectors and disposed before or right after they are compared.
 */
#include "protocols/ssh/SSHLauncher.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyCFUtilities.h"
#include "protocols/http/MySHA1.h"
#include "core/MyDigests.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Starts at index 1 because entry 0 is the program path, which the tests compare on its own. A
// null list gives an empty vector, and the strings are copied, so the result outlives
// DisposeArgumentList.
std::vector<std::string> Arguments(ArgumentList list) {
    std::vector<std::string> out;
    for (SInt32 i = 1; list && list[i]; ++i)
        out.push_back(list[i]);
    return out;
}

// Unlike an argument list, an environment has no program path in front, so entry 0 counts.
std::vector<std::string> Entries(EnvironmentList list) {
    std::vector<std::string> out;
    for (SInt32 i = 0; list && list[i]; ++i)
        out.push_back(list[i]);
    return out;
}

// Takes CFTypeRef rather than strings so that a test can slip in an item of the wrong type. The
// array callbacks retain each item, which lets callers release their own reference straight after
// the call.
void SetExtraArguments(std::vector<CFTypeRef> items) {
    CFArrayRef array = CFArrayCreate(nullptr, items.data(), CFIndex(items.size()), &kCFTypeArrayCallBacks);
    SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
    CFRelease(array);
}

class SSHLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ssh's own home is the real one: the sharing folder goes to the
        // test's private home instead.
        SetSSHHomeFolderForTesting(std::getenv("HOME"));
        SInt32 code = 0;
        // The module code is expected back even when start-up succeeds, so callers must not read a
        // non-zero code as a failure; the returned status decides that.
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        EXPECT_EQ(code, kSSHLauncherModuleCode);
    }
    void TearDown() override {
        // Shutdown comes first, while the test's preferences and home folder are still in force.
        // ConnectionSharingKeepsTheMasterAlive has already shut down by then, so a second call
        // must do no harm.
        SSHLauncherShutdown();
        // These are the preferences the tests set. One left behind would change the command line
        // that a later test expects.
        for (const char* key : {"SSHExtraArguments", "SSHVerbose", "SSHControlMaster", "SSHPath"})
            MyCFPreferencesRemoveAppValue(String255(key), kCFPreferencesCurrentApplication);
        SetSSHHomeFolderForTesting("");
    }
};

TEST_F(SSHLauncherTest, TheHomeIsTheOneSshUsesNotHOME) {
    SetSSHHomeFolderForTesting("");
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // If HOME and the account's folder were equal, the last check could not tell which of the two
    // was used.
    ASSERT_STRNE(std::getenv("HOME"), pw->pw_dir) << "the test's HOME is private";
    EXPECT_EQ(SSHHomeFolder(), pw->pw_dir);
}

TEST_F(SSHLauncherTest, CommandLines) {
    // A number among the extra arguments is skipped, not an error: it shows up in none of the
    // expected lists below, while the string beside it does.
    const int skipped = 42;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &skipped);
    SetExtraArguments({CFSTR("-oProxyCommand=nc -X 5 proxy %h %p"), number});
    CFRelease(number);
    // Ports 0 and 22 both leave out -p, while 2222 gives "-p2222" ahead of the extra arguments;
    // the user's "-lann" comes after them. A subsystem puts "-s" first. The "--" ends the options,
    // so the host and command behind it are taken as plain words.
    struct Case {
        bool subsystem;
        UInt16 port;
        const char* user;
        std::vector<std::string> expected;
    } cases[] = {
        {true,
         22,
         "",
         {"-s", "-oFallBackToRsh=no", "-oStrictHostKeyChecking=ask", "-oCheckHostIP=no",
          "-oProxyCommand=nc -X 5 proxy %h %p", "--", "h.example", "sftp"}},
        {false,
         2222,
         "ann",
         {"-oFallBackToRsh=no", "-oStrictHostKeyChecking=ask", "-oCheckHostIP=no", "-p2222",
          "-oProxyCommand=nc -X 5 proxy %h %p", "-lann", "--", "h.example", "sftp"}},
        {true,
         0,
         "",
         {"-s", "-oFallBackToRsh=no", "-oStrictHostKeyChecking=ask", "-oCheckHostIP=no",
          "-oProxyCommand=nc -X 5 proxy %h %p", "--", "h.example", "sftp"}},
    };
    for (const Case& c : cases) {
        ArgumentList list = nullptr;
        ASSERT_EQ(BuildSSHArguments(String255("sftp"), c.subsystem, String255("h.example"), c.port,
                                    String255(c.user), list),
                  noErr);
        EXPECT_STREQ(list[0], "/usr/bin/ssh");
        EXPECT_EQ(Arguments(list), c.expected) << c.port;
        DisposeArgumentList(list);
    }

    // A cut ProxyCommand would run another command: too long fails.
    CFStringRef tooLong = CFStringCreateWithCString(
        nullptr, ("-oProxyCommand=" + std::string(250, 'x')).c_str(), kCFStringEncodingUTF8);
    // The option name's 15 characters and 250 more make 265, which is too long for one argument.
    // The valid "-v" in front shows that one bad item fails the whole build.
    SetExtraArguments({CFSTR("-v"), tooLong});
    CFRelease(tooLong);
    ArgumentList list = nullptr;
    EXPECT_EQ(BuildSSHArguments(String255("sftp"), true, String255("h"), 0, String255(), list),
              kArgumentTooLongErr);
    // No partial list is handed out on failure, so there is nothing to dispose.
    EXPECT_EQ(list, nullptr);

    SetAppPrefBoolean(String255("SSHVerbose"), kCFPreferencesCurrentApplication, true);
    SetAppPrefString(String255("SSHPath"), kCFPreferencesCurrentApplication, String255("/opt/ssh"));
    // Replaces the over-long item, which would fail this build too. The "-v" expected below
    // therefore comes from SSHVerbose, and "scp -t /x" stays one argument despite its blanks.
    SetExtraArguments({});
    ASSERT_EQ(BuildSSHArguments(String255("scp -t /x"), false, String255("h"), 0, String255(), list), noErr);
    EXPECT_STREQ(list[0], "/opt/ssh");
    EXPECT_EQ(Arguments(list), (std::vector<std::string>{"-oFallBackToRsh=no", "-oStrictHostKeyChecking=ask",
                                                         "-oCheckHostIP=no", "-v", "--", "h", "scp -t /x"}));
    DisposeArgumentList(list);
}

// Texts from a URL never become ssh options.
TEST_F(SSHLauncherTest, HostsAndUsersThatLookLikeOptionsStartNothing) {
    OSStatus status = noErr;
    for (auto [host, user] : {std::pair{"-D1080", ""}, {"h", "-oProxyCommand=touch /tmp/x"}, {"", "u"}}) {
        SSHProcess* process = nullptr;
        // The launch and the bare builder must refuse the same names. On refusal the process
        // pointer stays null, so the caller has nothing to end.
        EXPECT_EQ(LaunchSSH(String255("sftp"), true, String255(host), 22, String255(user), String255("pw"),
                            status, process),
                  kSSHBadHostOrUserErr)
            << host << user;
        EXPECT_EQ(process, nullptr);
        ArgumentList list = nullptr;
        EXPECT_EQ(BuildSSHArguments(String255("sftp"), true, String255(host), 0, String255(user), list),
                  kSSHBadHostOrUserErr);
    }
}

TEST_F(SSHLauncherTest, ConnectionSharingKeepsTheMasterAlive) {
    const std::string folder = std::string(std::getenv("HOME")) + "/.ssh/varnlode";
    struct stat st {};
    EXPECT_NE(stat(folder.c_str(), &st), 0) << "an empty folder does not survive start-up";
    SetAppPrefBoolean(String255("SSHControlMaster"), kCFPreferencesCurrentApplication, true);
    SInt32 code = 0;
    // The fixture's start-up ran before the preference was set and left no folder, so start-up
    // runs again, with no shutdown in between, to create it.
    ASSERT_EQ(SSHLauncherStartup(code), noErr);
    EXPECT_EQ(stat(folder.c_str(), &st), 0);
    ArgumentList list = nullptr;
    ASSERT_EQ(BuildSSHArguments(String255("sftp"), true, String255("h"), 0, String255(), list), noErr);
    const std::vector<std::string> args = Arguments(list);
    DisposeArgumentList(list);
    // The control path keeps its "~" and % tokens because ssh expands them itself. Only the
    // presence of the options is checked, not their order.
    for (const char* a :
         {"-oControlMaster=auto", "-oControlPath=~/.ssh/varnlode/%r@%h:%p", "-oControlPersist=60"})
        EXPECT_NE(std::find(args.begin(), args.end(), a), args.end()) << a;
    // Shut down here rather than in TearDown, so that the folder's removal can be seen.
    SSHLauncherShutdown();
    EXPECT_NE(stat(folder.c_str(), &st), 0);
}

TEST_F(SSHLauncherTest, Environment) {
    unsetenv("SSH_AUTH_SOCK");
    setenv("SSH_AGENT_PID", "77", 1);
    EnvironmentList list = nullptr;
    ASSERT_EQ(BuildSSHEnvironment(1234, list), noErr);
    const std::vector<std::string> env = Entries(list);
    DisposeEnvironmentList(list);
    // Count and positions are both fixed: a variable added or moved in BuildSSHEnvironment needs
    // the indexes below changed. An unset SSH_AUTH_SOCK still takes its place, with an empty
    // value.
    ASSERT_EQ(env.size(), 8u);
    EXPECT_EQ(env[0], "DISPLAY=varnlode");
    EXPECT_EQ(env[1], "VARNLODESSHUID=1234");
    EXPECT_EQ(env[2], "VARNLODEPID=" + std::to_string(getpid()));
    EXPECT_EQ(env[3].rfind("SSH_ASKPASS=/", 0), 0u);
    // "/quillpass" is 10 characters long, so this compares the end of the path whatever folder the
    // program lies in.
    EXPECT_EQ(env[3].substr(env[3].size() - 10), "/quillpass");
    EXPECT_EQ(env[4], "SSH_AUTH_SOCK=");
    EXPECT_EQ(env[5], "SSH_AGENT_PID=77");
    EXPECT_EQ(env[6], "SSH_ASKPASS_REQUIRE=force");
    EXPECT_EQ(env[7], std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR"));
}

TEST_F(SSHLauncherTest, SessionTable) {
    std::set<UInt32> ids;
    for (int i = 0; i < 200; ++i) {
        const UInt32 id = RegisterSSHSession(String255("h"), 0, String255(), String255());
        // The range ends at 2^31 - 2, so an id is positive as a signed 32-bit number too, and 0 is
        // not given out.
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, 2147483646u);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u) << "ids are unique while their entries live";

    const UInt32 id = RegisterSSHSession(String255("h.example"), 2222, String255("ann"), String255("pw"));
    String255 host, user, password;
    EXPECT_EQ(TakeSSHSessionPassword(id, host, user, password), kSSHPasswordFirst);
    EXPECT_EQ(host.Str(), "h.example:2222");
    EXPECT_EQ(user.Str(), "ann");
    EXPECT_EQ(password.Str(), "pw");
    // The first take gave kSSHPasswordFirst; a repeat tells the caller that the stored password
    // was already handed out. Once the session is cancelled, that answer takes precedence over
    // both.
    EXPECT_EQ(TakeSSHSessionPassword(id, host, user, password), kSSHPasswordAgain);
    EXPECT_FALSE(IsSSHSessionCancelled(id));
    MarkSSHSessionCancelled(id);
    EXPECT_EQ(TakeSSHSessionPassword(id, host, user, password), kSSHPasswordCancelled);
    String255 hostName;
    // A cancelled session still knows its login. The first name carries the port for display, the
    // second is the bare host.
    EXPECT_TRUE(GetSSHSessionLogin(id, host, hostName, user));
    EXPECT_EQ(host.Str(), "h.example:2222");
    EXPECT_EQ(hostName.Str(), "h.example");

    // Only the session's own ssh, or what descends from it, is the session's.
    EXPECT_FALSE(IsSSHSessionDescendant(id, getpid()));
    // The parent process plays ssh here, with the test as its child. A process also counts as its
    // own descendant; with the roles swapped below, the parent is no descendant of the test.
    SetSSHSessionProcess(id, getppid());
    EXPECT_TRUE(IsSSHSessionDescendant(id, getpid()));
    EXPECT_TRUE(IsSSHSessionDescendant(id, getppid()));
    SetSSHSessionProcess(id, getpid());
    EXPECT_FALSE(IsSSHSessionDescendant(id, getppid()));

    RemoveSSHSession(id);
    // A marker value: for a removed session the outputs must be left as they were.
    host = "untouched";
    EXPECT_EQ(TakeSSHSessionPassword(id, host, user, password), kSSHPasswordNoSession);
    EXPECT_EQ(host.Str(), "untouched");
    EXPECT_FALSE(IsSSHSessionCancelled(id));
}

TEST_F(SSHLauncherTest, ErrorOutputWarning) {
    const std::string warning = "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @";
    // The warning must fill a whole ended line exactly. A CR before the line feed is accepted, and
    // a line cut after 20 characters is joined across two reads. One more blank after the "@", or
    // text in front, makes it an ordinary line.
    struct Case {
        std::vector<std::string> pieces;
        OSStatus expected;
    } cases[] = {
        {{"Warning: x\r\n" + warning + "\r\n"}, kSSHHostKeyChangedErr},
        {{warning.substr(0, 20), warning.substr(20) + "\n"}, kSSHHostKeyChangedErr},
        {{"@     WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"}, noErr},
        {{"> " + warning + "\n"}, noErr},
        {{warning}, noErr}, // not ended yet
    };
    for (const Case& c : cases) {
        int e[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, e), 0);
        // Each read must return once the bytes written so far are used up, instead of waiting for
        // more.
        fcntl(e[0], F_SETFL, O_NONBLOCK);
        OSStatus status = noErr;
        SSHProcess* process = NewSSHProcessForTesting(-1, e[0], status);
        OSStatus found = noErr;
        for (const std::string& piece : c.pieces) {
            ASSERT_EQ(write(e[1], piece.data(), piece.size()), ssize_t(piece.size()));
            found = ReadSSHErrorOutput(process);
        }
        EXPECT_EQ(found, c.expected) << c.pieces[0];
        // The process was given e[0], so the test closes only its own end, e[1].
        EndSSHProcess(process);
        close(e[1]);
    }
}

// Builds the host field as OpenSSH hashes it: the salt in Base64, then the Base64 HMAC-SHA1 of the
// name keyed with the salt. For a port other than 22 the hashed name is the whole "[host]:port".
std::string Hashed(const std::string& name, const std::string& saltBytes) {
    String255 salt(saltBytes), saltText, hash;
    Base64Encode(salt, saltText);
    HMACSHA1Base64(salt, String2502(name), hash);
    return "|1|" + saltText.Str() + "|" + hash.Str();
}

TEST_F(SSHLauncherTest, KnownHostEntriesOfTheHostAreRemoved) {
    // The files are those ssh reads: here the ones a configuration file
    // names (one in a folder with a blank), not ~/.ssh/known_hosts.
    const std::string home = std::getenv("HOME");
    const std::string folder = home + "/known hosts";
    mkdir(folder.c_str(), 0700);
    const std::string file = folder + "/first", second = folder + "/second";
    mkdir((home + "/.ssh").c_str(), 0700);
    const std::string unnamed = home + "/.ssh/known_hosts";
    std::ofstream(home + "/ssh_config") << "UserKnownHostsFile \"" << file << "\" \"" << second << "\"\n";
    CFStringRef config =
        CFStringCreateWithCString(nullptr, (home + "/ssh_config").c_str(), kCFStringEncodingUTF8);
    SetExtraArguments({CFSTR("-F"), config});
    CFRelease(config);
    const std::string salt(20, '\x5a');
    // Mixes CR, CRLF and LF endings and leaves the last line without one. For h.example and port
    // 2222, five of the ten lines go: the bare name, the name within a list, the bracketed form
    // with the port, and the hashes of the bare and bracketed names.
    const std::string input = "h.example ssh-ed25519 AAAA1\r"
                              "a.example,h.example,b.example ssh-ed25519 AAAA2\r\n"
                              "[h.example]:2222 ssh-ed25519 AAAA3\n"
                              "xh.example ssh-ed25519 AAAA4\n"
                              "h.example.org ssh-ed25519 AAAA5\n"
                              "other.example ssh-ed25519 h.example\n" +
                              Hashed("h.example", salt) + " ssh-ed25519 AAAA6\n" +
                              Hashed("[h.example]:2222", salt) + " ssh-ed25519 AAAA7\n" +
                              Hashed("[h.example]:2200", salt) + " ssh-ed25519 AAAA8\n" +
                              Hashed("other.example", salt) + " ssh-ed25519 AAAA9";
    for (const std::string& path : {file, second, unnamed}) {
        std::ofstream(path, std::ios::binary) << input;
        chmod(path.c_str(), 0600);
    }
    RemoveKnownHostEntries(String255("h.example"), 2222);
    auto read = [](const std::string& path) {
        std::stringstream out;
        out << std::ifstream(path, std::ios::binary).rdbuf();
        return out.str();
    };
    // What stays are names that merely contain h.example, a line with it only in the key field,
    // the hash for port 2200 and another host. The last line gains a line feed that the input
    // lacked.
    const std::string kept = "xh.example ssh-ed25519 AAAA4\n"
                             "h.example.org ssh-ed25519 AAAA5\n"
                             "other.example ssh-ed25519 h.example\n" +
                             Hashed("[h.example]:2200", salt) + " ssh-ed25519 AAAA8\n" +
                             Hashed("other.example", salt) + " ssh-ed25519 AAAA9\n";
    EXPECT_EQ(read(file), kept);
    EXPECT_EQ(read(second), kept);
    EXPECT_EQ(read(unnamed), input) << "a file ssh does not read is left alone";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Rewriting the file must keep the 0600 set above.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::remove(file.c_str());
    RemoveKnownHostEntries(String255("h.example"), 22); // no file: nothing happens
    // A missing file must not be created either.
    EXPECT_NE(stat(file.c_str(), &st), 0);
}

} // namespace
