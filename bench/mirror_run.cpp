// One mirror as a program of its own, for bench/mirror to time as a whole
// process beside lftp:
//
//   mirror_run PORT REMOTE-FOLDER LOCAL-FOLDER
//
// Starts the action pipeline over plain FTP, sends itself one download
// mirror of ftp://127.0.0.1:PORT/REMOTE-FOLDER/ into LOCAL-FOLDER (which
// must exist), waits for its answer and exits 0 when it succeeded.
#include "model/URLStrings.h"
#include "protocols/listing/ListFormats.h"
#include "transfers/ActionRequests.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorReports.h"

#include "FTPPipelineBench.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mirror_run PORT REMOTE-FOLDER LOCAL-FOLDER\n");
        return 2;
    }
    bench::StartActionPipeline();
    SInt32 code = 0;
    LoadListFormats(code);
    MirrorFolderLocksStartup(code);
    MirrorCacheStartup(code);
    MirrorReportsStartup(code);
    const FileSpec local = bench::ItemIn(argv[3], "");
    FileSpec folder;
    Boolean isFolder = false;
    if (PathToFileSpec(String2502(argv[3]), folder, isFolder) != noErr || !isFolder) {
        std::fprintf(stderr, "no folder %s\n", argv[3]);
        return 2;
    }
    (void)local;
    String2502 url(std::string("ftp://127.0.0.1:") + argv[1] + "/" + argv[2] + "/");
    PrefixURLCode(url, kProtocolFTP, kActionMD);
    bench::gItemResult = 1;
    const SInt16 id = SendMirrorURLRequest(url, folder, false);
    RegisterCallback(nullptr, id, 0, bench::ItemAnswered, nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (bench::gItemResult == 1 && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(1.0);
    while (CountWorkers() > 0)
        RunCurrentEventLoop(0.01);
    if (bench::gItemResult != noErr)
        std::fprintf(stderr, "mirror: %d\n", int(bench::gItemResult));
    MirrorReportsShutdown();
    TransferShutdown();
    ProtocolShutdown();
    return bench::gItemResult == noErr ? 0 : 1;
}
