// Download throughput of the HTTP sessions through the protocol engine
// beside `curl -o`, same server, same file, same run.
//
//   http_download [GiB] [folder]
//
// Starts apache2 on 127.0.0.1 serving a file of the given size (default
// 1 GiB) from `folder` (default /dev/shm), over HTTP and over HTTPS (a
// throw-away certificate the client trusts), then for each: a download
// queued at the engine's entry point as a worker queues it (a partial
// download file first, the final report awaited on the main loop) by an
// engine started for it and shut down after it, so that each round makes
// its own connection and TLS handshake as curl does, and curl fetching the
// same URL into the same folder, five rounds each after an untimed curl.
// Both sides are timed as whole processes (ours is this program run again,
// "--engine"). Every copy is compared with the source. Prints every round,
// each side's fastest time and processor time, curl's time over ours (1.0
// or more: at least as fast), and the peak resident size of an engine
// process.
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/MyFileInfo.h"
#include "core/StringTables.h"
#include "core/Transcript.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/http/HTTPTestPeer.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"

#include "BenchShell.h"
#include "TestSupport/TestServers.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ProcessorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

OSStatus gFinal = 1;

Boolean Completion(const ProtocolReport* report) {
    if (report->status != 1)
        gFinal = report->status;
    return true;
}

HFSUniStr255 Name(const std::string& text) {
    HFSUniStr255 name{};
    name.length = UInt16(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        name.unicode[i] = UniChar(static_cast<unsigned char>(text[i]));
    return name;
}

// Our download into `folder`/ours.bin by a new engine, so a new connection:
// its time up to the engine's end, or a negative value.
double Download(const std::string& url, const std::string& folder) {
    FileSpec given, target;
    Boolean isFolder = false;
    if (PathToFileSpec(String2502(folder), given, isFolder) != noErr)
        return -1;
    const Clock::time_point start = Clock::now();
    SInt32 code = 0;
    if (ProtocolStartup(code) != noErr)
        return -1;
    gFinal = 1;
    if (PrepareDownloadFile(target, Name("ours.bin"), false, &given, String2502(url), kTransferBinary,
                            kOpRetrieve) != noErr ||
        ProtocolRetrieveFile(String2502(url), kTransferBinary, target, 1, Completion) != noErr)
        gFinal = -1;
    while (gFinal == 1)
        RunCurrentEventLoop(0.01);
    ProtocolShutdown();
    const double seconds = Seconds(start);
    // The transcript is the main loop's to empty; here nobody reads it.
    void* block = nullptr;
    SInt32 count = 0;
    while (TakeTranscriptBlock(block, count))
        FreeTranscriptBlock(block);
    return gFinal == noErr ? seconds : -1;
}

// The "--engine" process: the engine's units as the program starts them,
// the download, the end.
int EngineMain(char** argv) {
    if (InitStringTables() != noErr)
        return 1;
    for (const char* name :
         {"RezStrings", "NonLocalizedStrings", "MyStrNums", "MessageStrings", "MyErrorStrings"})
        LoadStringTable(String255(name));
    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    SInt32 code = 0;
    CreateTranscriptQueue(code);
    StartAuthSessions(code);
    SSLInterfaceInit();
    PartialDownloadsStartup(code);
    InstallHTTPSessionBodies();
    const bool ok = Download(argv[2], argv[3]) > 0;
    PartialDownloadsShutdown();
    bench::PrintPeakKB();
    return ok ? 0 : 1;
}

long gEnginePeakKB = 0;

// Our download as a whole process of its own, as curl's is: its time, or a
// negative value.
double Ours(const std::string& url, const std::string& folder) {
    return bench::RunSelf({"--engine", url, folder}, &gEnginePeakKB);
}

double Curl(const std::string& url, const std::string& ca, const std::string& target) {
    const std::string command = "curl -sS --cacert '" + ca + "' -o '" + target + "' '" + url + "'";
    const Clock::time_point start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

bool Same(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--engine")
        return EngineMain(argv);
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string base = argc > 2 ? argv[2] : "/dev/shm";
    std::signal(SIGPIPE, SIG_IGN);
    std::string folder = base + "/varnlode-httpbench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return 1;
    chmod(folder.c_str(), 0755);
    for (const char* sub : {"/pub", "/out"})
        mkdir((folder + sub).c_str(), 0777);
    chmod((folder + "/out").c_str(), 0777);
    const long long bytes = (long long)(gib * 1024 * 1024 * 1024);
    if (std::system(
            ("head -c " + std::to_string(bytes) + " /dev/urandom > '" + folder + "/pub/big.bin'").c_str()) !=
        0)
        return 1;
    chmod((folder + "/pub/big.bin").c_str(), 0644);
    vltest::TestCertificates certificates(folder);
    if (!certificates.MakeAuthority() || !certificates.MakeLeaf("server", "x", "DNS:localhost"))
        return 1;
    chmod(certificates.Path("server.key").c_str(), 0644);
    setenv("SSL_CERT_FILE", certificates.Path("ca.pem").c_str(), 1);

    const int port = vltest::FreePort(), tlsPort = vltest::FreePort();
    std::ostringstream conf;
    conf << vltest::ApacheConfigHead(folder, port, {"mpm_event", "authz_core", "alias", "ssl"})
         << "Listen 127.0.0.1:" << tlsPort << "\nAlias /pub " << vltest::ApacheQuoted(folder + "/pub") << "\n"
         << "<VirtualHost 127.0.0.1:" << tlsPort << ">\n  SSLEngine on\n  SSLCertificateFile "
         << vltest::ApacheQuoted(certificates.Path("server.pem")) << "\n  SSLCertificateKeyFile "
         << vltest::ApacheQuoted(certificates.Path("server.key")) << "\n</VirtualHost>\n";
    pid_t server = vltest::StartApache(folder, conf.str());
    if (server <= 0 || !vltest::WaitUntilAccepting(port) || !vltest::WaitUntilAccepting(tlsPort)) {
        std::fprintf(stderr, "apache2 did not start\n");
        return 1;
    }

    std::printf("timed: each side as a whole process (start, connection, TLS handshake, download, end)\n");

    int result = 0;
    const std::string ours = folder + "/out/ours.bin", theirs = folder + "/out/curl.bin";
    const std::string source = folder + "/pub/big.bin";
    for (bool tls : {false, true}) {
        const char* name = tls ? "HTTPS" : "HTTP";
        const std::string url = tls ? "https://localhost:" + std::to_string(tlsPort) + "/pub/big.bin"
                                    : "http://127.0.0.1:" + std::to_string(port) + "/pub/big.bin";
        const std::string coded = std::string(tls ? "gDN " : "hDN ") + url;
        if (Curl(url, certificates.Path("ca.pem"), theirs) <= 0) {
            std::printf("%s: curl's download failed\n", name);
            result = 1;
            continue;
        }
        unlink(theirs.c_str());
        double best = 0, bestCPU = 0, curl = 0, curlCPU = 0;
        bool failed = false;
        for (int round = 1; round <= 5 && !failed; ++round) {
            double oursRound = 0, oursCPU = 0, curlRound = 0, curlRoundCPU = 0;
            bool oursWhole = false, curlWhole = false;
            const auto runOurs = [&] {
                const double cpu = ProcessorSeconds(RUSAGE_CHILDREN);
                oursRound = Ours(coded, folder + "/out");
                oursCPU = ProcessorSeconds(RUSAGE_CHILDREN) - cpu;
                oursWhole = oursRound > 0 && Same(ours, source);
                unlink(ours.c_str());
            };
            const auto runCurl = [&] {
                const double cpu = ProcessorSeconds(RUSAGE_CHILDREN);
                curlRound = Curl(url, certificates.Path("ca.pem"), theirs);
                curlRoundCPU = ProcessorSeconds(RUSAGE_CHILDREN) - cpu;
                curlWhole = curlRound > 0 && Same(theirs, source);
                unlink(theirs.c_str());
            };
            // Every other round curl goes first.
            if (round % 2 == 1) {
                runOurs();
                runCurl();
            } else {
                runCurl();
                runOurs();
            }
            if (!oursWhole || !curlWhole) {
                std::printf("%s: a download failed or differs (ours %.3f s, curl %.3f s)\n", name, oursRound,
                            curlRound);
                failed = true;
                break;
            }
            std::printf("%s round %d: ours %.3f s (CPU %.3f s), curl %.3f s (CPU %.3f s)\n", name, round,
                        oursRound, oursCPU, curlRound, curlRoundCPU);
            if (round == 1 || oursRound < best) {
                best = oursRound;
                bestCPU = oursCPU;
            }
            if (round == 1 || curlRound < curl) {
                curl = curlRound;
                curlCPU = curlRoundCPU;
            }
        }
        if (failed) {
            result = 1;
            continue;
        }
        std::printf("%s: ours %.3f s (%.0f MB/s, CPU %.3f s), curl %.3f s (CPU %.3f s): curl/ours = %.2f\n",
                    name, best, double(bytes) / best / 1e6, bestCPU, curl, curlCPU, curl / best);
    }
    std::printf("peak resident size of an engine process: %.1f MiB\n", double(gEnginePeakKB) / 1024.0);

    vltest::StopServer(server);
    std::system(("rm -rf '" + folder + "'").c_str());
    return result;
}
