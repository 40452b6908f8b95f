// The action pipeline against a real server: requests the program sends
// itself through the senders, gathered by the pending list, run by a worker
// over WebDAV sessions of the real protocol engine against apache2 (mod_dav,
// a folder behind Basic authentication, one whose answers are slowed down).
#include "core/Transcript.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"
#include "transfers/TransfersTestSupport.h"
#include "TestSupport/TestServers.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

using vltest::RunLoopUntil;

// The answerer of the web password window: davuser with its password.
Boolean AnswerPassword(ProtocolKind, const SafeString&, const SafeString&, SafeString& user,
                       SafeString& password) {
    user = "davuser";
    password = "davpass1";
    return true;
}

// What the callback of a request saw while its worker still held the item.
struct AtCallback {
    OSStatus result = 1;
    TransferEntry* row = nullptr; // retained
    std::string url;              // the worker's URL of the item
};
AtCallback gAt;

void KeepRowAndURL(void*, SInt16, OSStatus result, void*, void*) {
    gAt.result = result;
    for (SInt32 slot = 1; slot <= kWorkerSlots; ++slot)
        if (TransferActionObject* worker = GetWorker(slot)) {
            gAt.url = worker->url.Str();
            gAt.row = worker->progressRow;
            RetainTransferEntry(gAt.row);
        }
}

class ActionPipelineLiveTest : public vltest::ActionPipelineTest {
protected:
    void SetUp() override {
        if (access("/usr/sbin/apache2", X_OK) != 0)
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        started_ = true;
        std::signal(SIGPIPE, SIG_IGN);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        ASSERT_EQ(StartAuthSessions(code), noErr);
        SSLInterfaceInit();
        // Real sessions in place of the fixture's fake protocol.
        InstallHTTPSessionBodies();
        SetHTTPPasswordWindow(AnswerPassword);
        gAt = AtCallback();

        top_ = vltest::MakeServedFolder("vl-action-live");
        ASSERT_FALSE(top_.empty());
        for (const char* sub : {"/pub", "/lock"}) {
            mkdir((top_ + sub).c_str(), 0777);
            chmod((top_ + sub).c_str(), 0777);
        }
        std::string bytes(3 * 1024 * 1024 + 17, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 3);
        vltest::WriteWholeFile(top_ + "/pub/file.bin", bytes);
        vltest::WriteWholeFile(top_ + "/pub/here.txt", "here");
        vltest::WriteWholeFile(top_ + "/pub/part.bin", vltest::RandomBytes(200000, 58));
        // An hour old, as a file on a server mostly is: apache gives a file
        // changed within the last second a weak ETag, which no resume may
        // name, and honours no If-Range date.
        const timeval anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimes((top_ + "/pub/part.bin").c_str(), anHourAgo);
        // davuser:davpass1, as apache's {SHA} form.
        vltest::WriteWholeFile(top_ + "/htpasswd", "davuser:{SHA}8tV1e9dMHmCjjTVL/6eoCdPK2CA=\n");
        port_ = vltest::FreePort();
        using vltest::ApacheQuoted;
        const std::string pub = ApacheQuoted(top_ + "/pub");
        std::ostringstream conf;
        conf << vltest::ApacheConfigHead(top_, port_,
                                         {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                                          "auth_basic", "alias", "dav", "dav_fs", "ratelimit", "env"})
             << "LogFormat \"%m|%U|%>s|%X\" seen\nCustomLog logs/access.log seen\n"
             << "DAVLockDB " << ApacheQuoted(top_ + "/lock/db") << "\n"
             << "Alias /pub " << pub << "\nAlias /basic " << pub << "\nAlias /slow " << pub << "\n"
             << "<Location /pub>\n  Dav On\n</Location>\n"
             << "<Location /slow>\n  Dav On\n  SetOutputFilter RATE_LIMIT\n  SetEnv rate-limit "
                "64\n</Location>\n"
             << "<Location /basic>\n  Dav On\n  AuthType Basic\n  AuthName \"basic place\"\n"
             << "  AuthBasicProvider file\n  AuthUserFile " << ApacheQuoted(top_ + "/htpasswd")
             << "\n  Require valid-user\n</Location>\n";
        server_ = vltest::StartApache(top_, conf.str());
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_)) << vltest::ReadWholeFile(top_ + "/logs/error.log");
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override {
        if (!started_)
            return;
        vltest::StopServer(server_);
        if (!top_.empty())
            vltest::RemoveTree(top_);
        ActionPipelineTest::TearDown();
        ReleaseTransferEntry(gAt.row);
        SetHTTPPasswordWindow(nullptr);
        StopAuthSessions();
        DeleteTranscriptQueue();
    }

    // A download sent as the program's own, with a callback that keeps the
    // worker's row and URL.
    SInt16 Fetch(const std::string& path, const std::string& user, const std::string& name) {
        const SInt16 id = SendTransferRequest(kProtocolWebDAV, kActionDN, String255(host_), String2502(path),
                                              String255(user), String255(""), LocalItem(name), 2, false);
        EXPECT_GT(id, -1);
        RegisterCallback(nullptr, id, 0, KeepRowAndURL, nullptr);
        return id;
    }

    // The access log's lines: method, path, status, connection status.
    std::string Seen() { return vltest::ReadWholeFile(top_ + "/logs/access.log"); }

    bool started_ = false;
    std::string top_, host_;
    int port_ = 0;
    pid_t server_ = -1;
};

TEST_F(ActionPipelineLiveTest, ADownloadToSelfGetsTheServersFileAndEndsItsRow) {
    Fetch("pub/file.bin", "", "file.bin");
    ASSERT_TRUE(RunLoopUntil([] { return gAt.result != 1; }));
    EXPECT_EQ(gAt.result, noErr);
    EXPECT_TRUE(vltest::ReadWholeFile(folder_ + "/file.bin") ==
                vltest::ReadWholeFile(top_ + "/pub/file.bin"));
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
    ASSERT_NE(gAt.row, nullptr);
    const SInt64 size = 3 * 1024 * 1024 + 17;
    EXPECT_EQ(GetTransferEntryResult(gAt.row), noErr);
    EXPECT_EQ(GetTransferEntryBytesTransferred(gAt.row), size);
    EXPECT_EQ(GetTransferEntryTotalBytes(gAt.row), size);
    EXPECT_EQ(GetTransferEntryStopRequest(gAt.row), kTransferStopRequested);
    EXPECT_EQ(CountTransferRows(), 0); // a row that ended well leaves the window with its worker
    EXPECT_EQ(RunningTransferCount(), runningBefore_);

    // A file the server does not have: the callback hears it, then the reply.
    static std::vector<std::string> order;
    order.clear();
    const AEEventHandlerUPP answer = [](const AppleEvent* reply, AppleEvent*, SRefCon) -> OSErr {
        SInt32 value = 1;
        AEGetParamPtr(reply, keyDirectObject, typeSInt32, nullptr, &value, 4, nullptr);
        order.push_back("reply " + std::to_string(value));
        return noErr;
    };
    AEInstallEventHandler(kCoreEventClass, kAEAnswer, answer, nullptr, false);
    AppleEvent e;
    ASSERT_EQ(CreateProtocolActionEvent(e, 'Ftch', kProtocolWebDAV, String255(host_),
                                        String2502("pub/missing.bin"), String255(""), String255("")),
              noErr);
    PutFileSpecParam(e, keyDirectObject, LocalItem("missing.bin"));
    const SInt16 id = GetEventReturnID(e);
    RegisterCallback(
        nullptr, id, 0,
        [](void*, SInt16, OSStatus result, void*, void*) {
            order.push_back("callback " + std::to_string(result));
        },
        nullptr);
    AppleEvent reply;
    MyAEInitializeDesc(reply);
    SelfSendFlag = true;
    EXPECT_EQ(AESend(&e, &reply, kAEQueueReply, kAENormalPriority, kNoTimeOut, nullptr, nullptr), noErr);
    SelfSendFlag = false;
    MyAEDisposeDesc(reply);
    MyAEDisposeDesc(e);
    ASSERT_TRUE(RunLoopUntil([] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"callback -404", "reply -404"}));
    AERemoveEventHandler(kCoreEventClass, kAEAnswer, answer, false);
}

TEST_F(ActionPipelineLiveTest, AStopOnTheRowMidTransferCancelsTheItemAndStopsItsSession) {
    Fetch("slow/file.bin", "", "slow.bin");
    // The row shows bytes moving: the user presses its stop button.
    ASSERT_TRUE(RunLoopUntil(
        [] { return CountTransferRows() == 1 && GetTransferEntryBytesTransferred(GetTransferRow(1)) > 0; }));
    SetTransferEntryStopRequest(GetTransferRow(1), kTransferStopRequested);
    ASSERT_TRUE(RunLoopUntil([] { return gAt.result != 1; }));
    EXPECT_EQ(gAt.result, userCanceledErr);
    // The session dropped the connection: apache logs the answer as aborted.
    ASSERT_TRUE(RunLoopUntil([&] { return Seen().find("GET|/slow/file.bin|") != std::string::npos; }));
    EXPECT_NE(Seen().find("GET|/slow/file.bin|200|X"), std::string::npos) << Seen();
    EXPECT_LT(vltest::ReadWholeFile(folder_ + "/slow.bin").size(), size_t(3 * 1024 * 1024));
    // The stopped row stays listed for the user.
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
    ASSERT_EQ(CountTransferRows(), 1);
    EXPECT_EQ(GetTransferEntryResult(GetTransferRow(1)), userCanceledErr);
}

// A download stopped from its row keeps what came, and the same download
// asked for again, or resumed from its file (as opening the file does),
// goes on from there: the server is asked for the rest alone, and the file
// ends whole. Nobody is there to answer a question.
TEST_F(ActionPipelineLiveTest, AStoppedDownloadAskedForAgainResumesAndEndsWhole) {
    SInt32 code = 0;
    ASSERT_EQ(PartialDownloadsStartup(code), noErr);
    const std::string whole = vltest::FileSha256(top_ + "/pub/part.bin");
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "resumed from its file" : "asked for again");
        unlink((folder_ + "/part.bin").c_str());
        gAt = AtCallback();
        Fetch("slow/part.bin", "", "part.bin");
        ASSERT_TRUE(RunLoopUntil([] {
            return CountWorkers() == 1 && CountTransferRows() > 0 &&
                   GetTransferEntryBytesTransferred(GetTransferRow(CountTransferRows())) > 20000;
        }));
        SetTransferEntryStopRequest(GetTransferRow(CountTransferRows()), kTransferStopRequested);
        ASSERT_TRUE(RunLoopUntil([] { return gAt.result != 1; }));
        EXPECT_EQ(gAt.result, userCanceledErr);
        ReleaseTransferEntry(gAt.row);
        gAt = AtCallback();
        if (fromFile) {
            // The session lets the file go after the stop was heard: until
            // then the file is busy (-48).
            ASSERT_TRUE(RunLoopUntil(
                [&] { return CountWorkers() == 0 && !IsPartialDownloadBusy(LocalItem("part.bin")); }));
            ASSERT_EQ(ResumePartialDownloadFile(LocalItem("part.bin")), noErr);
            ASSERT_TRUE(RunLoopUntil([&] { return vltest::FileSha256(folder_ + "/part.bin") == whole; }));
        } else {
            // At once, as a user who presses the button again would.
            Fetch("slow/part.bin", "", "part.bin");
            ASSERT_TRUE(RunLoopUntil([] { return gAt.result != 1; }));
            EXPECT_EQ(gAt.result, noErr);
        }
        ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0; }));
        EXPECT_EQ(vltest::FileSha256(folder_ + "/part.bin"), whole);
        EXPECT_FALSE(vltest::PathExists(folder_ + "/._part.bin"));
        // Each second request asked for the rest alone.
        const std::string seen = Seen();
        size_t partial = 0;
        for (size_t at = seen.find("GET|/slow/part.bin|206|"); at != std::string::npos;
             at = seen.find("GET|/slow/part.bin|206|", at + 1))
            ++partial;
        EXPECT_EQ(partial, fromFile ? 2u : 1u) << seen;
    }
    PartialDownloadsShutdown();
}

TEST_F(ActionPipelineLiveTest, APasswordTypedForTheSessionStaysInTheItemsURL) {
    Fetch("basic/here.txt", "davuser", "here.txt");
    ASSERT_TRUE(RunLoopUntil([] { return gAt.result != 1; }));
    EXPECT_EQ(gAt.result, noErr);
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/here.txt"), "here");
    ProtocolKind protocol;
    ActionKind kind;
    String255 host, user, password;
    String2502 path;
    ASSERT_TRUE(ParseURL(String2502(gAt.url), protocol, kind, host, path, user, password)) << gAt.url;
    EXPECT_EQ(user.Str(), "davuser");
    EXPECT_EQ(password.Str(), "davpass1");
}

} // namespace
