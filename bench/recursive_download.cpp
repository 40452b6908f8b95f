// A recursive folder download through the whole action pipeline beside lftp's
// mirror and wget's recursive fetch: same vsftpd, same tree, same run, every
// side on tmpfs.
//
//   recursive_download [files] [folders] [rounds] [folder]
//
// Starts vsftpd on 127.0.0.1 (anonymous, plain; the live tests' server)
// serving a tree of `files` files of 4 KiB (default 10,000) spread over
// `folders` folders (default 200); the copies go to `folder` (default
// /dev/shm). Each round:
//   - this program run again ("--items"), which starts the action pipeline
//     as the program does and sends itself one 'Ftch' of the tree's folder:
//     the worker lists the tree breadth first, makes the local folders and
//     fetches every file over one FTP session, which the engine then ends
//     (QUIT); every side is timed as a whole process, start to end;
//   - lftp runs "mirror --parallel=1" of the tree in one session;
//   - wget fetches the tree with "-r".
// Every copy is compared with the served tree (diff -r). Prints every round,
// each side's fastest, the ratios (our files/s over each peer's: 1.0 or more
// is at least as fast), the peak resident memory of the items' process, the bytes
// per entry of the work-list of files to fetch for this tree, and the load.
#include "protocols/listing/ListFormats.h"
#include "transfers/ActionRequests.h"
#include "transfers/RecursiveWorkLists.h"

#include "BenchShell.h"
#include "FTPPipelineBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using bench::Clock;
using bench::Quoted;
using bench::Run;
using bench::Seconds;

constexpr int kFileSize = 4096;

int gFiles = 10000;
int gFolders = 200;
std::string gFolder; // the copies, in out/
std::string gServed; // the served tree
int gPort = 0;

std::string Out(const std::string& side) {
    const std::string out = gFolder + "/out/" + side;
    Run("rm -rf " + Quoted(out) + " && mkdir -p " + Quoted(out));
    return out;
}

std::string FileName(int i) {
    return "d" + std::to_string(i % gFolders) + "/f" + std::to_string(i / gFolders);
}

// The "--items" process: the pipeline as the program starts it, the tree's
// folder as one item, the session's goodbye and the end, as the peers'
// processes have them.
int ItemsMain(char** argv) {
    gPort = std::atoi(argv[2]);
    gFolder = argv[3];
    gFiles = std::atoi(argv[4]);
    bench::StartActionPipeline();
    SInt32 formats = 0;
    LoadListFormats(formats);
    const FileSpec target = bench::ItemIn(gFolder + "/out/items", "tree");
    bench::gItemResult = 1;
    const SInt16 id =
        SendTransferRequest(kProtocolFTP, kActionDN, String255("127.0.0.1:" + std::to_string(gPort)),
                            String2502("pub/tree/"), String255(""), String255(""), target, 2, false);
    RegisterCallback(nullptr, id, 0, bench::ItemAnswered, nullptr);
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30 + gFiles * 2);
    while (bench::gItemResult == 1 && Clock::now() < limit)
        RunCurrentEventLoop(1.0);
    while (CountWorkers() > 0)
        RunCurrentEventLoop(0.01);
    if (bench::gItemResult != noErr)
        std::fprintf(stderr, "folder download: %d\n", int(bench::gItemResult));
    TransferShutdown();
    ProtocolShutdown();
    bench::PrintPeakKB();
    return bench::gItemResult == noErr ? 0 : 1;
}

long gItemsPeakKB = 0;

// The items' process; its time, or a negative value.
double Pipeline() {
    Out("items");
    return bench::RunSelf({"--items", std::to_string(gPort), gFolder, std::to_string(gFiles)}, &gItemsPeakKB);
}

double Lftp() {
    const std::string out = Out("lftp");
    const Clock::time_point start = Clock::now();
    const bool ok = Run("lftp -p " + std::to_string(gPort) +
                        " -u anonymous, -e \"set ftp:ssl-allow no; mirror --parallel=1 pub/tree " + out +
                        "/tree; quit\" 127.0.0.1 >/dev/null");
    const double seconds = Seconds(start);
    return ok ? seconds : -1;
}

double Wget() {
    const std::string out = Out("wget");
    const Clock::time_point start = Clock::now();
    const bool ok = Run("wget -q -r -l inf -nH --cut-dirs=1 -P " + Quoted(out) +
                        " ftp://127.0.0.1:" + std::to_string(gPort) + "/pub/tree/");
    const double seconds = Seconds(start);
    return ok ? seconds : -1;
}

// The work-list of files to fetch, filled with this tree's paths in the
// order a breadth-first walk adds them.
double WorkListBytesPerEntry() {
    DirectoryListObject files;
    if (files.Init() != noErr)
        return -1;
    for (int folder = 0; folder < gFolders; ++folder)
        for (int i = folder; i < gFiles; i += gFolders)
            files.AddPath(String2502(gServed + "/" + FileName(i)), kFileSize);
    return double(WorkListBytes(files.entries, files.strings)) / gFiles;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--items")
        return ItemsMain(argv);
    gFiles = argc > 1 ? std::atoi(argv[1]) : 10000;
    gFolders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::string base = argc > 4 ? argv[4] : "/dev/shm";
    ftptest::LiveFTPServer server;
    if (!bench::StartVsftpd(server, base, "varnlode-recursive", gFolder))
        return 1;
    gServed = server.root + "/pub/tree";
    gPort = server.port;
    if (!Run("mkdir -p " + Quoted(gFolder + "/out") + " && cd " + Quoted(server.root + "/pub") +
             " && mkdir tree && cd tree && for d in $(seq 0 " + std::to_string(gFolders - 1) +
             "); do mkdir d$d; done && for i in $(seq 0 " + std::to_string(gFiles - 1) + "); do head -c " +
             std::to_string(kFileSize) + " /dev/urandom > d$((i % " + std::to_string(gFolders) +
             "))/f$((i / " + std::to_string(gFolders) + ")); done"))
        return 1;

    std::printf("timed: every side as a whole process (start, login, the tree, goodbye, end)\n");
    struct Side {
        const char* name;
        double (*run)();
        double best = 1e9;
    } sides[] = {{"items", Pipeline}, {"lftp", Lftp}, {"wget", Wget}};
    bool allSame = true;
    for (int round = 1; round <= rounds; ++round)
        for (Side* turn : bench::InTurn(round, sides)) {
            Side& side = *turn;
            const double s = side.run();
            const bool same = s > 0 && Run("diff -r -q " + Quoted(gServed) + " " +
                                           Quoted(gFolder + "/out/" + side.name + "/tree") + " >/dev/null");
            allSame = allSame && same;
            if (same)
                side.best = std::min(side.best, s);
            std::printf("round %d  %-5s %d files %8.3f s  %7.1f files/s%s\n", round, side.name, gFiles, s,
                        s > 0 ? gFiles / s : 0.0, same ? "" : "  COPY DIFFERS");
            std::fflush(stdout);
        }
    std::printf("\nfastest of %d rounds (%d files of %d bytes in %d folders, one session each):\n", rounds,
                gFiles, kFileSize, gFolders);
    for (const Side& side : sides)
        std::printf("  %-5s %7.1f files/s\n", side.name, side.best < 1e9 ? gFiles / side.best : 0.0);
    for (int peer = 1; peer <= 2; ++peer)
        std::printf("  ratio items over %s: %.2f (1.0 or more: at least as fast)\n", sides[peer].name,
                    sides[0].best < 1e9 ? sides[peer].best / sides[0].best : 0.0);
    std::printf("peak resident memory of the items' process: %ld KB (aim: 65536 KB at most)\n", gItemsPeakKB);
    std::printf("work-list of files to fetch: %.1f bytes per entry\n", WorkListBytesPerEntry());
    std::printf("every copy compared with the served tree: %s\n", allSame ? "all equal" : "SOME DIFFER");
    std::fflush(stdout);
    Run("uptime");
    server.Stop();
    Run("rm -rf " + Quoted(gFolder));
    return allSame ? 0 : 1;
}
