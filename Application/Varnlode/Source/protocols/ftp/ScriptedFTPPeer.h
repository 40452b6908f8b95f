// Scaffolding of the FTP client's tests against the scripted peer
// (tests/scripted_ftp_peer.py) on 127.0.0.1: starting it with a script,
// connecting, the commands it logged, the transcript and the requests'
// final reports.
#pragma once

#include "CoreFoundation/CFPreferences.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestServers.h"
#include "TestSupport/TestSupport.h"
#include "core/ItemReferences.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/ftp/FTPCommands.h"

#include "HIToolbox/HIToolboxTesting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ftptest {

// The data tasks may write lines too, from their own threads.
inline std::mutex gTranscriptLock;
inline std::string gTranscript;

inline void Collect(const void* bytes, SInt32 length) {
    std::lock_guard<std::mutex> hold(gTranscriptLock);
    gTranscript.append(static_cast<const char*>(bytes), size_t(length));
}

inline std::string Transcript() {
    std::lock_guard<std::mutex> hold(gTranscriptLock);
    return gTranscript;
}

inline std::vector<OSStatus> gFinalReports;

inline Boolean Record(const ProtocolReport* report) {
    if (report->status != 1)
        gFinalReports.push_back(report->status);
    return true;
}

// Every host preference the FTP tests set, cleared after each test.
inline const char* const kPrefKeys[] = {
    "UsePassive",    "TryExtendedPassivePort", "DontAskTogglePassive",     "FTPUsesTLS",
    "FTPTLSSecures", "FTPTLSNotForAnonymous",  "FTPTLSVerifyCertificates", "ExtendedLogin",
    "IdleTimeout",   "FTPInitialLoginLine",    "PreserveModTimes",         "PreservePermissions",
    "SendLISTDashA", "AnonymousUsername",
};

inline void ClearTestPrefs() {
    for (const char* key : kPrefKeys) {
        CFStringRef name = vltest::CFStr(key);
        CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(name);
    }
}

// Starts the peer playing the script (a JSON list of steps, see the peer);
// its pid, or -1. The peer listens on a port the system chose for it (no
// test running beside this one can take it first), returned in `port`.
inline pid_t StartScriptedPeer(const std::string& script, const std::string& log, int& port) {
    port = 0;
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    if (source == nullptr)
        return -1;
    const std::string portFile = log + ".port";
    std::remove(portFile.c_str());
    pid_t peer = vltest::SpawnServer(
        {"python3",
         std::string(source) + "/Application/Varnlode/Source/protocols/ftp/tests/scripted_ftp_peer.py",
         "@" + portFile, script, log});
    // A minute, as for any server: a busy machine is slow to start Python.
    for (int i = 0; peer > 0 && i < 1200 && port == 0; ++i) {
        port = std::atoi(vltest::ReadWholeFile(portFile).c_str());
        if (port == 0)
            usleep(50000);
    }
    if (port == 0)
        vltest::StopServer(peer);
    return peer;
}

// The verbs of the commands sent, one blank between them.
inline std::string Verbs(const std::string& sent) {
    std::string verbs;
    size_t at = 0;
    while (at < sent.size()) {
        size_t end = sent.find('\n', at);
        std::string line = sent.substr(at, end - at);
        verbs += (verbs.empty() ? "" : " ") + line.substr(0, line.find(' '));
        at = end == std::string::npos ? sent.size() : end + 1;
    }
    return verbs;
}

// What a request's requester will hear of its failure: none, or the one.
inline std::vector<OSStatus> RequestFailures(const FTPSession& ftp) {
    return ftp.requestFailed ? std::vector<OSStatus>{ftp.requestFailure} : std::vector<OSStatus>{};
}

class ScriptedPeerTest : public vltest::TempFolderTest {
protected:
    ScriptedPeerTest() : TempFolderTest("vl-ftp-peer") {}

    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        gTranscript.clear();
        gFinalReports.clear();
        old_ = DebugLineOutput.exchange(Collect);
    }

    void TearDown() override {
        if (session_.channel != nullptr) {
            TransferChannelAbort(session_.channel, userCanceledErr);
            while (ChannelTasksRunning(session_.channel))
                usleep(1000);
            TransferChannelDispose(session_.channel);
        }
        DataClose(ftp_.listeningSocket);
        DisposeRegexMatch(session_.failurePattern);
        ControlConnectionDispose(ftp_.control);
        vltest::StopServer(peer_);
        DebugLineOutput.store(old_);
        ClearTestPrefs();
        unsetenv("SSL_CERT_FILE");
        ReleasePrefDefaults();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        TempFolderTest::TearDown();
    }

    // Starts a peer playing the script (JSON steps, see the peer) after a
    // "220" greeting, connects and reads the greeting.
    void Start(const std::string& steps) {
        ASSERT_NO_FATAL_FAILURE(
            StartPeer(R"(["send", "220 ready\r\n"])" + std::string(steps.empty() ? "" : ", ") + steps));
        ASSERT_EQ(ControlConnectionCreate(ftp_.control, String255("127.0.0.1"), UInt16(port_)), noErr);
        Boolean finished = false;
        OSStatus status = noErr;
        while (!finished) {
            status = ControlConnectionIsConnected(ftp_.control, finished);
            usleep(1000);
        }
        ASSERT_EQ(status, noErr);
        SInt32 code = 0;
        ReadCommandReply(ftp_, code);
        ASSERT_EQ(code, 220);
    }

    // Starts a peer playing exactly the steps, greeting included, and makes
    // the session one for it ("127.0.0.1:port" to connect to); nothing is
    // connected yet.
    void StartPeer(const std::string& steps) {
        vltest::StopServer(peer_);
        ControlConnectionDispose(ftp_.control);
        ftp_.received.clear();
        ftp_.pendingCR = false;
        Make("script.json", "[" + steps + "]");
        log_ = Make("commands.log", "");
        peer_ = StartScriptedPeer(dir_ + "/script.json", log_, port_);
        ASSERT_GT(peer_, 0);
        ftp_.session = &session_;
        session_.hostName = "127.0.0.1";
        session_.host = ("127.0.0.1:" + std::to_string(port_)).c_str();
        session_.connectHost = session_.host;
        session_.url = ("ftp://127.0.0.1:" + std::to_string(port_) + "/").c_str();
        session_.error = noErr;
    }

    // What the client sent, one command a line, once the peer has it all
    // (the peer logs a command when it reads it).
    std::string Sent() {
        usleep(100000);
        return vltest::ReadWholeFile(log_);
    }

    SInt32 Send(SInt32 phase, const char* prefix, const char* argument = "") {
        SInt32 code = 0;
        SendFTPCommandAndWait(ftp_, phase, String255(prefix), String2502(argument), code);
        return code;
    }

    void SetPref(const char* key, Boolean value) {
        SetPrefBoolean(String255("DEFAULT"), String255(key), value);
    }

    // A download into "got" over the data connection the layer chose.
    void ReceiveInto() {
        const std::string target = Make("got", "");
        FileSpec spec;
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(target.c_str()), spec, isFolder), noErr);
        ASSERT_EQ(TransferChannelCreate(session_.channel), noErr);
        session_.channel->transferMode = kTransferModeBinary;
        ASSERT_EQ(LocalFileOpenForDownload(session_.channel, spec), noErr);
        OSStatus status = ftp_.passive ? DataReceivePassive(session_.channel, ftp_.dataAddress, ftp_.dataPort,
                                                            ftp_.control, ftp_.tlsTransfers)
                                       : DataReceiveActive(session_.channel, ftp_.listeningSocket,
                                                           ftp_.control, ftp_.tlsTransfers);
        ASSERT_EQ(status, noErr);
    }

    // What arrived, once the transfer's tasks have ended.
    std::string EndTransfer() {
        WaitForChannel(session_);
        EXPECT_EQ(ChannelStatus(session_.channel), noErr);
        TransferChannelDispose(session_.channel);
        return vltest::ReadWholeFile(dir_ + "/got");
    }

    // A certificate for the peer, signed by itself and trusted for the test
    // (SSL_CERT_FILE); `names` is its subjectAltName. The paths of the
    // certificate and key files.
    std::pair<std::string, std::string> TrustedCertificate(const std::string& names) {
        const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=peer -addext "
            "subjectAltName=" +
            names + " -keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        setenv("SSL_CERT_FILE", cert.c_str(), 1);
        return {cert, key};
    }

    ProtocolSession session_;
    FTPSession ftp_;
    pid_t peer_ = -1;
    int port_ = 0;
    std::string log_;
    DebugLineProc old_ = nullptr;
};

} // namespace ftptest
