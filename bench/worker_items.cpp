// Single-file download items through the whole action pipeline beside lftp,
// same vsftpd, same files, same run, both sides on tmpfs.
//
//   worker_items [rounds] [folder]
//
// Starts vsftpd on 127.0.0.1 (anonymous, plain; the live tests' server)
// serving 1,000 files of 4 KiB; the copies go to `folder` (default
// /dev/shm). Each round, both sides timed as whole processes (start, login,
// the files, goodbye, end):
//   - this program run again ("--items"), which starts the action pipeline
//     as the program does and sends itself 1,000 'Ftch' items, one after
//     another, each sent when the previous one's callback came: each is read,
//     dispatched to a worker, run over the engine's FTP session (one session,
//     reused by every item) and answered, its row shown and taken away; then
//     it ends its session and itself;
//   - lftp fetches the same 1,000 files with "mget" in one session.
// Every copy is compared with its source. Prints every round, each side's
// fastest, the ratio (our items/s over lftp's files/s: 1.0 or more is at
// least as fast) and the peak resident memory of the items' process.
#include "transfers/ActionRequests.h"

#include "BenchShell.h"
#include "FTPPipelineBench.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using bench::Clock;
using bench::ItemIn;
using bench::Quoted;
using bench::Run;
using bench::Seconds;

constexpr int kFiles = 1000;
constexpr int kFileSize = 4096;

std::string gFolder; // the copies, in out/
std::string gServed; // the served files
int gPort = 0;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every served file has its copy, byte for byte.
bool SameFiles(const std::string& side) {
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "/f" + std::to_string(i);
        const std::string copy = gFolder + "/out/" + side + name;
        if (access(copy.c_str(), F_OK) != 0 || Bytes(copy) != Bytes(gServed + name))
            return false;
    }
    return true;
}

// The 1,000 items, each waited for (in the "--items" process); false when
// one failed.
bool SendItems() {
    const bench::ItemFolder out = bench::FindItemFolder(gFolder + "/out/items");
    const String255 host("127.0.0.1:" + std::to_string(gPort));
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        bench::gItemResult = 1;
        const SInt16 id = SendTransferRequest(kProtocolFTP, kActionDN, host, String2502("pub/many/" + name),
                                              String255(""), String255(""), ItemIn(out, name), 2, false);
        RegisterCallback(nullptr, id, 0, bench::ItemAnswered, nullptr);
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
        while (bench::gItemResult == 1 && Clock::now() < limit)
            RunCurrentEventLoop(1.0);
        if (bench::gItemResult != noErr) {
            std::fprintf(stderr, "item %s: %d\n", name.c_str(), int(bench::gItemResult));
            return false;
        }
    }
    return true;
}

// The "--items" process: the pipeline as the program starts it, the items,
// the session's goodbye and the end, as lftp's process has them.
int ItemsMain(char** argv) {
    gPort = std::atoi(argv[2]);
    gFolder = argv[3];
    bench::StartActionPipeline();
    const bool ok = SendItems();
    while (CountWorkers() > 0)
        RunCurrentEventLoop(0.01);
    TransferShutdown();
    ProtocolShutdown();
    bench::PrintPeakKB();
    return ok ? 0 : 1;
}

long gItemsPeakKB = 0;

// The items' process; its time, or a negative value.
double Items() {
    const std::string out = gFolder + "/out/items";
    Run("rm -rf " + Quoted(out) + " && mkdir -p " + Quoted(out));
    return bench::RunSelf({"--items", std::to_string(gPort), gFolder}, &gItemsPeakKB);
}

double Lftp() {
    const std::string out = gFolder + "/out/lftp";
    Run("rm -rf " + Quoted(out) + " && mkdir -p " + Quoted(out));
    const Clock::time_point start = Clock::now();
    const bool ok = Run("lftp -p " + std::to_string(gPort) +
                        " -u anonymous, -e \"set ftp:ssl-allow no; set cmd:parallel 1; lcd " + out +
                        "; mget pub/many/*; quit\" 127.0.0.1 >/dev/null");
    const double seconds = Seconds(start);
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--items")
        return ItemsMain(argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string base = argc > 2 ? argv[2] : "/dev/shm";
    ftptest::LiveFTPServer server;
    if (!bench::StartVsftpd(server, base, "varnlode-workeritems", gFolder))
        return 1;
    gServed = server.root + "/pub/many";
    gPort = server.port;
    if (!Run("mkdir -p " + Quoted(gServed) + " " + Quoted(gFolder + "/out") + " && cd " + Quoted(gServed) +
             " && for i in $(seq 0 " + std::to_string(kFiles - 1) + "); do head -c " +
             std::to_string(kFileSize) + " /dev/urandom > f$i; done"))
        return 1;

    std::printf("timed: each side as a whole process (start, login, %d files, goodbye, end)\n", kFiles);
    struct Side {
        const char* name;
        double (*run)();
        const char* copies;
        double best = 1e9;
    } sides[] = {{"items", Items, "items"}, {"lftp", Lftp, "lftp"}};
    bool allSame = true;
    for (int round = 1; round <= rounds; ++round)
        for (Side* turn : bench::InTurn(round, sides)) {
            Side& side = *turn;
            const double s = side.run();
            const bool same = s > 0 && SameFiles(side.copies);
            allSame = allSame && same;
            if (same)
                side.best = std::min(side.best, s);
            std::printf("round %d  %-5s %d files %7.3f s  %7.1f files/s%s\n", round, side.name, kFiles, s,
                        s > 0 ? kFiles / s : 0.0, same ? "" : "  COPY DIFFERS");
            std::fflush(stdout);
        }
    std::printf("\nfastest of %d rounds (%d files of %d bytes, one session each):\n", rounds, kFiles,
                kFileSize);
    for (const Side& side : sides)
        std::printf("  %-5s %7.1f files/s\n", side.name, kFiles / side.best);
    std::printf("  ratio items/s over lftp's files/s: %.2f (1.0 or more: at least as fast)\n",
                sides[1].best / sides[0].best);
    std::printf("peak resident memory of the items' process: %ld KB\n", gItemsPeakKB);
    std::printf("every copy compared with its source: %s\n", allSame ? "all equal" : "SOME DIFFER");
    server.Stop();
    Run("rm -rf " + Quoted(gFolder));
    return allSame ? 0 : 1;
}
