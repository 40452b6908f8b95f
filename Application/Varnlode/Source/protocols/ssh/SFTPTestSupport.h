// Test scaffolding of the SFTP client without ssh: an SFTP server (OpenSSH's
// sftp-server, or the misbehaving test server tests/sftp_test_server.py) on
// a socket pair stands where ssh would, and the code under test runs on a
// cooperative thread, as on a session's, while the main loop runs.
#pragma once

#include "protocols/ssh/SFTPConnection.h"

#include "CarbonCore/Timing.h"
#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/SSHStreams.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sftptest {

inline const char* kSftpServer = "/usr/lib/openssh/sftp-server";

inline std::string TestServerScript() {
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    return source == nullptr
               ? std::string()
               : std::string(source) + "/Application/Varnlode/Source/protocols/ssh/tests/sftp_test_server.py";
}

// The transcript lines written while a test runs.
inline std::vector<std::string> gTranscript;
inline void CollectLine(const void* bytes, SInt32 length) {
    std::string line(static_cast<const char*>(bytes), size_t(length));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    gTranscript.push_back(line);
}

class SFTPPairTest : public FileSpecFolderTest {
protected:
    SFTPPairTest() : FileSpecFolderTest("sftp") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "MyErrorStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        gTranscript.clear();
        previous_ = DebugLineOutput.exchange(CollectLine);
        session_ = new ProtocolSession;
        PacketBufferInit(session_->packet);
        session_->kind = kProtocolSFTP;
        session_->host = "127.0.0.1:22";
        session_->hostName = "127.0.0.1";
        session_->url = "sftp://127.0.0.1/";
        sftp_.session = session_;
    }
    void TearDown() override {
        StopServer();
        DisposeSession(session_);
        DebugLineOutput.store(previous_);
        ServerFlagsShutdown();
        ReleasePrefDefaults();
        DisposeStringTables();
        FileSpecFolderTest::TearDown();
    }

    // Starts the program on a fresh pair of sockets (its standard input and
    // output on one, its errors on the other); the session talks to it.
    void StartServer(const std::vector<std::string>& argv) {
        StopServer();
        int s[2], e[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, e), 0);
        server_ = fork();
        if (server_ == 0) {
            dup2(s[1], 0);
            dup2(s[1], 1);
            dup2(e[1], 2);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(s[1]);
        close(e[1]);
        session_->error = noErr;
        sftp_.connection = NewSSHProcessForTesting(s[0], e[0], session_->error);
    }
    // OpenSSH's own server, started in the test's folder.
    void StartSftpServer(const std::vector<std::string>& options = {}) {
        if (access(kSftpServer, X_OK) != 0)
            GTEST_SKIP() << "no " << kSftpServer << " (openssh-sftp-server)";
        std::vector<std::string> argv = {kSftpServer, "-d", dir_};
        argv.insert(argv.end(), options.begin(), options.end());
        StartServer(argv);
    }
    // The test server serving the folder, with its tweaks (a JSON object);
    // what the client asked for goes to log_.
    void StartTestServer(const std::string& tweaks = "{}") {
        const std::string script = TestServerScript();
        ASSERT_FALSE(script.empty()) << "VARNLODE_SOURCE_DIR is not set";
        vltest::WriteWholeFile(dir_ + "/.tweaks.json", tweaks);
        log_ = dir_ + "/.requests.log";
        vltest::WriteWholeFile(log_, "");
        StartServer({"python3", script, dir_, dir_ + "/.tweaks.json", log_});
    }
    std::string Requests() const { return vltest::ReadWholeFile(log_); }

    void StopServer() {
        EndSSHProcess(sftp_.connection); // closes the sockets: the server ends
        if (server_ > 0) {
            kill(server_, SIGTERM);
            int status = 0;
            waitpid(server_, &status, 0);
        }
        server_ = -1;
    }

    // Runs the step on a cooperative thread, as the session's thread runs
    // it, while this thread runs the main loop (at most a minute).
    void Run(const std::function<void()>& step) {
        struct Job {
            const std::function<void()>* step;
            ProtocolSession* session;
            bool done;
        } job{&step, session_, false};
        ThreadID thread = kNoThreadID;
        ASSERT_EQ(NewThread(
                      kCooperativeThread,
                      [](void* parameter) -> void* {
                          auto* j = static_cast<Job*>(parameter);
                          GetCurrentThread(&j->session->thread);
                          (*j->step)();
                          j->session->thread = kNoThreadID;
                          j->done = true;
                          return nullptr;
                      },
                      &job, 0, kCreateIfNeeded, nullptr, &thread),
                  noErr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!job.done) {
            YieldToAnyThread();
            RunCurrentEventLoop(0.005);
            if (std::chrono::steady_clock::now() > deadline)
                SetSessionError(*session_, kWaitTimedOutErr);
        }
    }

    // The version exchange and the home folder.
    void Init() {
        Run([&] { SFTPInit(sftp_); });
        ASSERT_EQ(session_->error, noErr);
    }

    // The session's path for an item of the folder (percent-encoded).
    void SetPath(const std::string& name) {
        session_->path = (dir_ + "/" + name).c_str();
        EncodePercentEscapes(session_->path, CharSet());
    }

    bool TranscriptHas(const std::string& line) const {
        for (const std::string& l : gTranscript)
            if (l == line)
                return true;
        return false;
    }

    ProtocolSession* session_ = nullptr;
    SFTPSession sftp_;
    pid_t server_ = -1;
    std::string log_;
    DebugLineProc previous_ = nullptr;
};

} // namespace sftptest
