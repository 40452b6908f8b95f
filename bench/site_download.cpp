// A site download through the whole action pipeline beside wget's recursive
// fetch: same apache2, same generated site, same run, both sides on tmpfs.
//
//   site_download [pages] [rounds] [folder]
//
// Starts apache2 on 127.0.0.1 serving a generated site of `pages` HTML pages
// (default 2,000) from `folder` (default /dev/shm): a tree five links deep
// from its first page, every page linking to its children, back to its
// parent and to the first page, and to a page of another host. Each round:
//   - the program sends itself one 'GWeb' of the first page: the worker
//     fetches the pages breadth first over the engine's HTTP sessions,
//     saving each in the site's folder layout, reading its links;
//   - wget fetches the same site with "-r -l 5 -np -nH --cut-dirs=1".
// The two saved trees are compared with each other and with the served one
// (diff -r). Prints every round, each side's fastest, the ratio (our
// pages/s over wget's: 1.0 or more is at least as fast), and the peak
// resident memory of this process (aim: 64 MiB at most).
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "core/MySuspendedEvents.h"
#include "core/StringTables.h"
#include "core/Transcript.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionRequests.h"
#include "transfers/WebSiteDownload.h"

#include "BenchShell.h"
#include "TestSupport/TestServers.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Quoted;
using bench::Run;
using bench::Seconds;

int gPages = 2000;
std::string gFolder; // everything of the run
std::string gSite;   // the served site: <gFolder>/www/site
int gPort = 0;
OSStatus gResult = 1;

void Answered(void*, SInt16, OSStatus result, void*, void*) {
    gResult = result;
    QuitEventLoop(GetCurrentEventLoop());
}

std::string Out(const std::string& side) {
    const std::string out = gFolder + "/out/" + side;
    Run("rm -rf " + Quoted(out) + " && mkdir -p " + Quoted(out));
    return out;
}

// Page i of a complete tree in breadth-first order (page 0 the first page):
// its children are pages i*k+1 .. i*k+k, with k chosen so that the pages
// fill five levels below the first.
void WriteSite(int fanout) {
    for (int i = 0; i < gPages; ++i) {
        const std::string name = i == 0 ? "index.html" : "p" + std::to_string(i) + ".html";
        std::string html = "<html><head><title>Page " + std::to_string(i) + "</title></head><body>\n";
        html += "<a href=\"index.html\">home</a>\n";
        if (i > 0)
            html += "<a href=\"p" + std::to_string((i - 1) / fanout) + ".html\">up</a>\n";
        for (int c = i * fanout + 1; c <= i * fanout + fanout && c < gPages; ++c)
            html += "<a href=\"p" + std::to_string(c) + ".html\">child " + std::to_string(c) + "</a>\n";
        html += "<a href=\"http://127.0.0.2:9/elsewhere.html\">elsewhere</a>\n";
        html += std::string(2000, ' ') + "\n</body></html>\n";
        std::ofstream(gSite + "/" + name) << html;
    }
    // The first page's parent link names page 0 as "p0.html": the same
    // page under a second name, which both sides save.
    std::ofstream(gSite + "/p0.html") << "<html><body><a href=\"index.html\">home</a></body></html>\n";
}

double Pipeline() {
    const std::string out = Out("items");
    FileSpec folder{}, target{};
    Boolean isFolder = false;
    UInt32 dirID = 0;
    PathToFileSpec(String2502(out), folder, isFolder);
    GetFolderDirID(folder, dirID);
    MakeFileSpec(folder.volume, dirID, String255("site"), target);
    const Clock::time_point start = Clock::now();
    gResult = 1;
    const SInt16 id = SendGetWebSiteRequest(
        String2502("http://127.0.0.1:" + std::to_string(gPort) + "/site/index.html"), &target);
    RegisterCallback(nullptr, id, 0, Answered, nullptr);
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(60 + gPages);
    while (gResult == 1 && Clock::now() < limit)
        RunCurrentEventLoop(1.0);
    ProtocolShutdown();
    const double seconds = Seconds(start);
    SInt32 code = 0;
    ProtocolStartup(code);
    while (CountWorkers() > 0)
        RunCurrentEventLoop(0.01);
    if (gResult != noErr)
        std::fprintf(stderr, "site download: %d\n", int(gResult));
    // The saved folder is named after the page ("site" when the name is free).
    Run("cd " + Quoted(out) + " && mv \"$(ls | head -1)\" tree");
    return gResult == noErr ? seconds : -1;
}

double Wget() {
    const std::string out = Out("wget");
    const Clock::time_point start = Clock::now();
    const bool ok = Run("wget -q -r -l 5 -np -nH --cut-dirs=1 -e robots=off -P " + Quoted(out + "/tree") +
                        " http://127.0.0.1:" + std::to_string(gPort) + "/site/index.html");
    const double seconds = Seconds(start);
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    gPages = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string base = argc > 3 ? argv[3] : "/dev/shm";
    std::signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    gFolder = base + "/varnlode-site-XXXXXX";
    if (mkdtemp(gFolder.data()) == nullptr)
        return 1;
    Run("chmod 755 " + Quoted(gFolder));
    gSite = gFolder + "/www/site";
    Run("mkdir -p " + Quoted(gSite) + " " + Quoted(gFolder + "/out"));
    // The fewest children a page needs for the pages to fit in five levels.
    int fanout = 2;
    for (;; ++fanout) {
        long capacity = 0, level = 1;
        for (int depth = 0; depth <= 5; ++depth, level *= fanout)
            capacity += level;
        if (capacity >= gPages)
            break;
    }
    WriteSite(fanout);

    gPort = vltest::FreePort();
    std::ostringstream conf;
    conf << vltest::ApacheConfigHead(gFolder, gPort, {"mpm_event", "authz_core", "mime", "dir"})
         << "TypesConfig /etc/mime.types\nDocumentRoot " << vltest::ApacheQuoted(gFolder + "/www")
         << "\nDirectoryIndex index.html\nKeepAliveTimeout 30\nMaxKeepAliveRequests 0\n<Directory "
         << vltest::ApacheQuoted(gFolder + "/www") << ">\n  Require all granted\n</Directory>\n";
    pid_t server = vltest::StartApache(gFolder, conf.str());
    if (server <= 0 || !vltest::WaitUntilAccepting(gPort)) {
        std::fprintf(stderr, "apache2 did not start\n");
        return 1;
    }

    InitStringTables();
    for (const char* name :
         {"RezStrings", "NonLocalizedStrings", "MyStrNums", "MessageStrings", "MyErrorStrings"})
        LoadStringTable(String255(name));
    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    SetPrefInteger(String15("DEFAULT"), String255(kWebSiteMaxPagesPref), gPages + 10);
    SInt32 code = 0;
    CreateTranscriptQueue(code);
    StartAuthSessions(code);
    SSLInterfaceInit();
    PartialDownloadsStartup(code);
    InstallHTTPSessionBodies();
    StartSuspendedEvents(code);
    StartCallbackRegistry(code);
    ProtocolStartup(code);
    TransferStartup(code);

    struct Side {
        const char* name;
        double (*run)();
        double best = 1e9;
    } sides[] = {{"items", Pipeline}, {"wget", Wget}};
    bool allSame = true;
    for (int round = 1; round <= rounds; ++round) {
        for (Side* turn : bench::InTurn(round, sides)) {
            Side& side = *turn;
            const double s = side.run();
            const bool same = s > 0 && Run("diff -r -q " + Quoted(gSite) + " " +
                                           Quoted(gFolder + "/out/" + side.name + "/tree") + " >/dev/null");
            allSame = allSame && same;
            if (same)
                side.best = std::min(side.best, s);
            std::printf("round %d  %-5s %d pages %8.3f s  %7.1f pages/s%s\n", round, side.name, gPages + 1, s,
                        s > 0 ? (gPages + 1) / s : 0.0, same ? "" : "  COPY DIFFERS");
            std::fflush(stdout);
        }
        // The transcript's lines go nowhere here: drop them.
        void* block = nullptr;
        SInt32 count = 0;
        while (TakeTranscriptBlock(block, count))
            FreeTranscriptBlock(block);
    }
    std::printf("\nfastest of %d rounds (%d pages, %d links a page down, five levels):\n", rounds, gPages + 1,
                fanout);
    for (const Side& side : sides)
        std::printf("  %-5s %7.1f pages/s\n", side.name, side.best < 1e9 ? (gPages + 1) / side.best : 0.0);
    std::printf("  ratio items over wget: %.2f (1.0 or more: at least as fast)\n",
                sides[0].best < 1e9 ? sides[1].best / sides[0].best : 0.0);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("peak resident memory of this process: %ld KB (aim: 65536 KB at most)\n", self.ru_maxrss);
    std::printf("both copies equal to the served site: %s\n", allSame ? "yes" : "NO");
    std::fflush(stdout);
    Run("uptime");
    TransferShutdown();
    ProtocolShutdown();
    vltest::StopServer(server);
    Run("rm -rf " + Quoted(gFolder));
    return allSame ? 0 : 1;
}
