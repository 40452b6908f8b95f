// A fixture for the HTTP-family sessions run through the protocol engine as
// a worker runs them: requests queued at the engine's entry points, the main
// loop run until their final reports, downloads into partial-download files
// in a downloads folder of the test's own, the transcript taken as it comes.
// Also the scripted server of tests/scripted_http_server.py, plain or TLS.
#pragma once

#include "core/Transcript.h"
#include "protocols/engine/DownloadsTestSupport.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/http/HTTPStream.h"
#include "protocols/http/HTTPTestPeer.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"

#include "HIToolbox/CarbonEvents.h"
#include "TestSupport/TestServers.h"

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The final report of a request, as the fixture keeps it.
struct RequestOutcome {
    OSStatus status = 1; // 1 while none came
    std::string url;
    std::string contentType;
    SInt64 totalSize = 0;
    SInt64 bytesDone = 0;
    SInt32 phase = 0;
    int reports = 0; // final reports (exactly one is right)
};

class HTTPEngineTest : public DownloadsTest {
protected:
    void SetUp() override {
        DownloadsTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);
        // The desktop's proxies are no business of these tests' servers.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                                 "FTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        ASSERT_EQ(StartAuthSessions(code), noErr);
        SSLInterfaceInit();
        SetPrefInteger(String255("DEFAULT"), String255("IdleTimeout"), 600);
        InstallHTTPSessionBodies();
        ASSERT_EQ(ProtocolStartup(code), noErr);
        Outcomes().clear();
        CancelAbove().clear();
        transcript_.clear();
    }
    void TearDown() override {
        ProtocolShutdown();
        SetProxyChoice(nullptr);
        StopAuthSessions();
        DeleteTranscriptQueue();
        SetHTTPStreamIdleLimitForTesting(0);
        SetHTTPPasswordWindow(nullptr);
        CFStringRef key = vltest::CFStr("IdleTimeout");
        CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(key);
        DownloadsTest::TearDown();
    }

    static std::map<UInt32, RequestOutcome>& Outcomes() {
        static std::map<UInt32, RequestOutcome> outcomes;
        return outcomes;
    }
    // Requests whose procedure answers false once this many bytes came.
    static std::map<UInt32, SInt64>& CancelAbove() {
        static std::map<UInt32, SInt64> limits;
        return limits;
    }
    static Boolean Completion(const ProtocolReport* r) {
        if (r->status == 1) {
            auto limit = CancelAbove().find(r->refCon);
            return limit == CancelAbove().end() || r->bytesDone <= limit->second;
        }
        RequestOutcome& o = Outcomes()[r->refCon];
        o.status = r->status;
        o.url = r->url.Str();
        o.contentType = r->contentCharset.Str();
        o.totalSize = r->totalSize;
        o.bytesDone = r->bytesDone;
        o.phase = r->phase;
        ++o.reports;
        return true;
    }

    // Runs the main loop until the request's final report (at most a minute).
    RequestOutcome Await(UInt32 refCon) {
        for (int i = 0; i < 6000 && Outcomes()[refCon].reports == 0; ++i)
            RunCurrentEventLoop(0.01);
        // A second report would come on the next passes.
        for (int i = 0; i < 5; ++i)
            RunCurrentEventLoop(0.001);
        TakeTranscript();
        EXPECT_EQ(Outcomes()[refCon].reports, 1) << "exactly one final report, request " << refCon;
        return Outcomes()[refCon];
    }

    // A download into the downloads folder under `name`, as a worker makes
    // one: the target first (a partial download of that name is resumed).
    RequestOutcome Get(const std::string& url, const std::string& name, UInt32 refCon,
                       TransferMode mode = kTransferBinary) {
        FileSpec target;
        EXPECT_EQ(PrepareDownloadFile(target, Name(name), false, nullptr, String2502(url), mode, kOpRetrieve),
                  noErr);
        EXPECT_EQ(ProtocolRetrieveFile(String2502(url), mode, target, refCon, Completion), noErr);
        return Await(refCon);
    }
    RequestOutcome List(const std::string& url, const std::string& name, UInt32 refCon) {
        FileSpec target;
        EXPECT_EQ(
            PrepareDownloadFile(target, Name(name), false, nullptr, String2502(url), kTransferText, kOpList),
            noErr);
        EXPECT_EQ(ProtocolListFolder(String2502(url), target, refCon, Completion), noErr);
        return Await(refCon);
    }
    RequestOutcome Put(const std::string& url, const std::string& path, UInt32 refCon,
                       TransferMode mode = kTransferBinary) {
        EXPECT_EQ(
            ProtocolStoreFile(String2502(url), mode, SpecOf(path), kOverwriteReplace, refCon, Completion),
            noErr);
        return Await(refCon);
    }
    // A download the requester cancels once more than `above` bytes came:
    // cancelled requests hear nothing more, so this waits for their session
    // to end.
    void GetCancelled(const std::string& url, const std::string& name, UInt32 refCon, SInt64 above) {
        CancelAbove()[refCon] = above;
        FileSpec target;
        EXPECT_EQ(PrepareDownloadFile(target, Name(name), false, nullptr, String2502(url), kTransferBinary,
                                      kOpRetrieve),
                  noErr);
        EXPECT_EQ(ProtocolRetrieveFile(String2502(url), kTransferBinary, target, refCon, Completion), noErr);
        const auto busy = [](ProtocolSession& s, void*) -> Boolean { return s.state != kSessionIdle; };
        for (int i = 0;
             i < 6000 && (ProtocolQueuedRequestCount() > 0 || FindSession(busy, nullptr) != nullptr); ++i)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(Outcomes()[refCon].reports, 0) << "a cancelled request hears nothing more";
    }
    std::string Downloaded(const std::string& name) { return vltest::ReadWholeFile(downloads_ + "/" + name); }

    // Everything the transcript received so far.
    const std::string& TakeTranscript() {
        void* block = nullptr;
        SInt32 count = 0;
        while (TakeTranscriptBlock(block, count)) {
            transcript_.append(static_cast<const char*>(block), size_t(count));
            FreeTranscriptBlock(block);
        }
        return transcript_;
    }

    std::string transcript_;
};

// tests/scripted_http_server.py on 127.0.0.1, its requests logged one a line.
class ScriptedHTTPServer {
public:
    // `certificate` and `key`: PEM files for TLS (empty: plain).
    bool Start(const std::string& folder, const std::string& certificate = {}, const std::string& key = {}) {
        folder_ = folder;
        const char* source = std::getenv("VARNLODE_SOURCE_DIR");
        if (source == nullptr)
            return false;
        std::vector<std::string> args = {
            "python3",
            std::string(source) + "/Application/Varnlode/Source/protocols/http/tests/scripted_http_server.py",
            folder + "/port", folder + "/requests.log"};
        if (!certificate.empty()) {
            args.push_back(certificate);
            args.push_back(key);
        }
        pid_ = vltest::SpawnServer(args);
        for (int i = 0; i < 1200 && pid_ > 0; ++i) {
            std::ifstream in(folder + "/port");
            if (in >> port_)
                return vltest::WaitUntilAccepting(port_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~ScriptedHTTPServer() { vltest::StopServer(pid_); }
    int Port() const { return port_; }
    // One row a request: connection, method, path, Authorization, X-Auth-User, Range.
    std::vector<std::vector<std::string>> Requests() const {
        std::vector<std::vector<std::string>> rows;
        std::ifstream in(folder_ + "/requests.log");
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::stringstream split(line);
            std::string field;
            while (std::getline(split, field, '\t'))
                fields.push_back(field);
            fields.resize(6);
            rows.push_back(fields);
        }
        return rows;
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};
