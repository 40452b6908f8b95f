// FTP sessions through the protocol engine beside curl and lftp, same
// vsftpd, same files, same run, both sides on tmpfs.
//
//   ftp_session [GiB] [rounds] [folder] [files]
//
// Starts vsftpd on 127.0.0.1 (anonymous with write rights, explicit TLS
// offered, session reuse required on data connections) serving from
// `folder` (default /dev/shm). Then, plain and over TLS, each round:
//   - a file of the given size (default 1 GiB) downloaded (RETR) into a
//     fresh download target and uploaded (STOR) again by the engine, by curl
//     and by lftp, each timed as a whole process: start, connect, login,
//     transfer, goodbye, end (the engine's side is this program run again
//     with "--engine", which starts the engine's units, makes the request
//     and ends);
//   - 1,000 files of 4 KiB (or the number given): one listing of their folder, then the files one
//     after another on one reused session, asked for by a cooperative thread that waits for each
//     report as a transfer worker does; lftp mirrors the folder with one
//     transfer at a time. curl has no side here (see CurlMany). lftp keeps no dates
//     (ftp:use-mdtm off), as the engine keeps none: both send the same
//     commands.
// Every copy is checked (the large file by SHA-256, each small file by cmp).
// Prints every round, each side's fastest, the ratios (the peer's time over
// ours: 1.0 or more is at least as fast), files per second and the peak
// resident memory of the engine's processes.
#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"
#include "core/ItemReferences.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"

#include "BenchShell.h"
#include "FTPPipelineBench.h"
#include "TestSupport/TestServers.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Quoted;
using bench::Run;
using bench::Seconds;

int gSmallFiles = 1000;
constexpr int kSmallSize = 4096;

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

std::string SHA(const std::string& path) {
    return Output("sha256sum " + Quoted(path) + " 2>/dev/null").substr(0, 64);
}

std::string gFolder; // everything: the served tree in anon/, the copies in out/
int gPort = 0;

std::map<UInt32, OSStatus> gFinal;
// A final report ends the loop the driver waits in, as a worker's wait ends
// at its request's report: the next request goes out at once.
Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1) {
        gFinal[r->refCon] = r->status;
        QuitEventLoop(GetCurrentEventLoop());
    }
    return true;
}

OSStatus Await(UInt32 refCon) {
    while (gFinal.count(refCon) == 0)
        RunCurrentEventLoop(1.0);
    return gFinal[refCon];
}

std::string URL(const char* code, bool tls, const std::string& path) {
    return std::string(code) + " ftp://" + (tls ? "localhost" : "127.0.0.1") + ":" + std::to_string(gPort) +
           "/" + path;
}

FileSpec FolderSpec(const std::string& path) {
    FileSpec spec;
    Boolean isFolder = false;
    PathToFileSpec(String2502(path), spec, isFolder);
    return spec;
}

// A fresh download target for the name in the folder, which the caller
// found once, as a transfer action holds the folder it downloads into.
bool Target(const FileSpec& parent, const std::string& name, FileSpec& target) {
    HFSUniStr255 unicode{};
    unicode.length = UInt16(name.size());
    for (size_t i = 0; i < name.size(); ++i)
        unicode.unicode[i] = UniChar(name[i]);
    return PrepareDownloadFile(target, unicode, false, &parent, String2502(URL("fDN", false, name)),
                               kTransferBinary, kOpRetrieve) == noErr;
}

void UseTLS(bool tls) {
    SetPrefInteger(String15("DEFAULT"), String255("FTPUsesTLS"), tls ? 3 : 1);
    SetPrefInteger(String15("DEFAULT"), String255("FTPTLSSecures"), tls ? 4 : 0);
}

// One download or upload through a new engine, so a new session, in the
// "--engine" process: its time up to the engine's end (the goodbye
// included), or a negative value.
double EngineInProcess(bool download, bool tls, const std::string& local) {
    SInt32 code = 0;
    UseTLS(tls);
    const Clock::time_point start = Clock::now();
    if (ProtocolStartup(code) != noErr)
        return -1;
    gFinal.clear();
    OSStatus queued = noErr;
    if (download) {
        FileSpec target;
        if (!Target(FolderSpec(gFolder + "/out"), "engine.bin", target))
            return -1;
        queued = ProtocolRetrieveFile(String2502(URL("fDN", tls, "big.bin")), kTransferBinary, target, 1,
                                      Completion);
    } else {
        queued = ProtocolStoreFile(String2502(URL("fUP", tls, "up/engine.bin")), kTransferBinary,
                                   FolderSpec(local), kOverwriteReplace, 1, Completion);
    }
    const OSStatus status = queued == noErr ? Await(1) : queued;
    ProtocolShutdown();
    const double seconds = Seconds(start);
    if (status != noErr)
        std::fprintf(stderr, "engine %s: %d\n", download ? "download" : "upload", int(status));
    return status == noErr ? seconds : -1;
}

std::string CurlOptions(bool tls) {
    return tls ? "--ssl-reqd --cacert " + Quoted(gFolder + "/c.pem") + " " : "";
}

std::string LftpSettings(bool tls) {
    return std::string("set ftp:use-mdtm off; ") +
           (tls ? "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file " + gFolder +
                      "/c.pem; "
                : "set ftp:ssl-allow no; ");
}

double Timed(const std::string& command) {
    const Clock::time_point start = Clock::now();
    const bool ok = Run(command);
    const double seconds = Seconds(start);
    return ok ? seconds : -1;
}

double Curl(bool download, bool tls, const std::string& local) {
    const std::string where =
        "ftp://" + std::string(tls ? "localhost" : "127.0.0.1") + ":" + std::to_string(gPort) + "/";
    return Timed(
        "curl -sS " + CurlOptions(tls) +
        (download ? where + "big.bin -o " + Quoted(local) : "-T " + Quoted(local) + " " + where + "up/"));
}

double Lftp(bool download, bool tls, const std::string& local) {
    const std::string host = tls ? "localhost" : "127.0.0.1";
    const std::string what = download ? "get big.bin -o " + local : "put " + local + " -o up/lftp.bin";
    return Timed("lftp -p " + std::to_string(gPort) + " -u anonymous, -e \"" + LftpSettings(tls) + what +
                 "; quit\" " + host + " >/dev/null");
}

// A final report as a transfer worker takes it: kept for the thread that
// waits for it, which the engine then wakes.
Boolean Reported(const ProtocolReport* r) {
    if (r->status != 1)
        gFinal[r->refCon] = r->status;
    return true;
}

// A transfer worker's wait for its request's final report: the cooperative
// thread stops until the report is there, while the main loop runs the
// session.
OSStatus AwaitAsWorker(UInt32 refCon) {
    CooperativeWaitUntil(
        [](void* wanted) -> Boolean { return gFinal.count(*static_cast<UInt32*>(wanted)) != 0; }, &refCon,
        -1);
    return gFinal[refCon];
}

struct ManyRun {
    bool tls = false;
    bool ok = false;
};

// The listing, then each file into a fresh target, one request after the
// other, fetched by a cooperative thread as a worker fetches a folder's files.
void* FetchMany(void* parameter) {
    auto& run = *static_cast<ManyRun*>(parameter);
    const std::string out = gFolder + "/out/many-engine";
    bool ok = ProtocolListFolder(String2502(URL("fLI", run.tls, "many/")), FolderSpec(out + "/.listing"), 0,
                                 Reported) == noErr &&
              AwaitAsWorker(0) == noErr;
    const FileSpec folder = FolderSpec(out);
    for (int i = 0; ok && i < gSmallFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        FileSpec target;
        ok = Target(folder, name, target) &&
             ProtocolRetrieveFile(String2502(URL("fDN", run.tls, "many/" + name)), kTransferBinary, target,
                                  UInt32(i + 1), Reported) == noErr &&
             AwaitAsWorker(UInt32(i + 1)) == noErr;
    }
    run.ok = ok;
    QuitApplicationEventLoop();
    return nullptr;
}

// The 1,000 files through one engine session: the listing, then each file
// (in the "--engine" process).
double EngineManyInProcess(bool tls) {
    SInt32 code = 0;
    UseTLS(tls);
    const Clock::time_point start = Clock::now();
    if (ProtocolStartup(code) != noErr)
        return -1;
    gFinal.clear();
    ManyRun run;
    run.tls = tls;
    ThreadID worker = kNoThreadID;
    if (NewThread(kCooperativeThread, FetchMany, &run, 0, kCreateIfNeeded, nullptr, &worker) == noErr) {
        YieldToAnyThread(); // it sends its first request
        RunApplicationEventLoop();
    }
    ProtocolShutdown();
    const double seconds = Seconds(start);
    return run.ok ? seconds : -1;
}

long gEnginePeakKB = 0; // the largest peak resident size of an "--engine" process

// This program run again as the engine's side of one operation, timed as a
// whole process as the peers are: its time, or a negative value.
double EngineProcess(const std::string& what, bool tls, const std::string& local = "") {
    return bench::RunSelf({"--engine", what, tls ? "1" : "0", std::to_string(gPort), gFolder,
                           std::to_string(gSmallFiles), local.empty() ? "-" : local},
                          &gEnginePeakKB);
}

double Engine(bool download, bool tls, const std::string& local) {
    return EngineProcess(download ? "RETR" : "STOR", tls, local);
}

// The copies' folder, with the listing's file, is made before the process
// starts, as curl's and lftp's are.
double EngineMany(bool tls) {
    const std::string out = gFolder + "/out/many-engine";
    Run("rm -rf " + Quoted(out) + " && mkdir -p " + Quoted(out) + " && touch " + Quoted(out + "/.listing"));
    return EngineProcess("MANY", tls);
}

// The "--engine" process: the engine's units as the program starts them,
// the one operation, and its peak resident size printed for the driver.
int EngineMain(char** argv) {
    const std::string what = argv[2];
    const bool tls = std::string(argv[3]) == "1";
    gPort = std::atoi(argv[4]);
    gFolder = argv[5];
    gSmallFiles = std::atoi(argv[6]);
    const std::string local = argv[7];
    bench::StartFTPSessions();
    SetPrefBoolean(String15("DEFAULT"), String255("FTPTLSNotForAnonymous"), false);
    const double seconds =
        what == "MANY" ? EngineManyInProcess(tls) : EngineInProcess(what == "RETR", tls, local);
    bench::PrintPeakKB();
    return seconds > 0 ? 0 : 1;
}

// curl's side of the many files is not run. curl (7.88) fetches them over
// one reused control connection, and on such a connection it waits out a
// whole second of its own between the passive reply (EPSV or PASV alike)
// and its connect to the data port, for most files: its trace shows the
// second before "Trying", with nothing sent or awaited, so the server (which
// has no connection limit here) is not the cause. No option keeps passive
// mode and avoids it (--disable-epsv and --ftp-method nocwd stall as well);
// active mode (-P) does not stall, but then the server opens the data
// connections, which neither other side does. Its time would measure that
// wait, not a transfer, so the side is left out rather than shown.
constexpr double kNotRun = -3;

double CurlMany(bool) {
    return kNotRun;
}

double LftpMany(bool tls) {
    const std::string out = gFolder + "/out/many-lftp";
    Run("rm -rf " + Quoted(out));
    const std::string host = tls ? "localhost" : "127.0.0.1";
    return Timed("lftp -p " + std::to_string(gPort) + " -u anonymous, -e \"" + LftpSettings(tls) +
                 "mirror --parallel=1 many " + out + "; quit\" " + host + " >/dev/null");
}

bool SameMany(const std::string& side) {
    return Run("cd " + Quoted(gFolder) + " && for f in anon/many/*; do cmp -s \"$f\" out/many-" + side +
               "/\"${f##*/}\" || exit 1; done");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--engine")
        return EngineMain(argv);
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    const std::string base = argc > 3 ? argv[3] : "/dev/shm";
    if (argc > 4)
        gSmallFiles = std::max(1, std::atoi(argv[4]));
    gFolder = base + "/varnlode-ftpsession-XXXXXX";
    if (mkdtemp(gFolder.data()) == nullptr)
        return 1;
    const long long bytes = (long long)(gib * 1024 * 1024 * 1024);
    if (!Run("cd " + Quoted(gFolder) +
             " && chmod 755 . && mkdir -p anon/up anon/many empty out && chmod 755 anon && chmod 777 anon/up "
             "&& "
             "head -c " +
             std::to_string(bytes) + " /dev/urandom > anon/big.bin && for i in $(seq 0 " +
             std::to_string(gSmallFiles - 1) + "); do head -c " + std::to_string(kSmallSize) +
             " /dev/urandom > anon/many/f$i; done && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
             "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout k.pem -out c.pem 2>/dev/null"))
        return 1;
    gPort = vltest::FreePort();
    {
        std::ofstream conf(gFolder + "/ftp.conf");
        conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << gPort
             << "\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
                "anon_root="
             << gFolder << "/anon\nsecure_chroot_dir=" << gFolder
             << "/empty\nseccomp_sandbox=NO\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\n"
                "force_anon_data_ssl=NO\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file="
             << gFolder << "/c.pem\nrsa_private_key_file=" << gFolder << "/k.pem\n";
    }
    pid_t server = vltest::SpawnServer({"/usr/sbin/vsftpd", gFolder + "/ftp.conf"});
    if (server <= 0 || !vltest::WaitUntilAccepting(gPort))
        return 1;
    setenv("SSL_CERT_FILE", (gFolder + "/c.pem").c_str(), 1);

    std::printf("timed: every side as a whole process (start, connect, login, the transfers, goodbye, "
                "end)\n");
    const std::string original = gFolder + "/anon/big.bin";
    const std::string sha = SHA(original);
    const std::string local = gFolder + "/out/local.bin";
    Run("cp " + Quoted(original) + " " + Quoted(local));
    bool allSame = true;
    for (bool tls : {false, true}) {
        const char* mode = tls ? "TLS" : "plain";
        struct Side {
            const char* name;
            double (*transfer)(bool download, bool tls, const std::string& local);
            double (*many)(bool tls);
            const char* copy;                 // where its download lands
            const char* upload;               // its upload's name in up/
            double best[3] = {1e9, 1e9, 1e9}; // download, upload, many
        };
        std::vector<Side> sides = {
            {"engine", Engine, EngineMany, "out/engine.bin", "engine.bin"},
            {"curl", Curl, CurlMany, "out/curl.bin", "local.bin"},
            {"lftp", Lftp, LftpMany, "out/lftp.bin", "lftp.bin"},
        };
        for (int round = 1; round <= rounds; ++round) {
            for (Side* turn : bench::InTurn(round, sides)) {
                Side& side = *turn;
                const std::string copy = gFolder + "/" + side.copy;
                const std::string uploaded = gFolder + "/anon/up/" + side.upload;
                for (int kind = 0; kind < 3; ++kind) {
                    double s = -1;
                    bool same = false;
                    if (kind == 0) {
                        std::remove(copy.c_str());
                        s = side.transfer(true, tls, copy);
                        same = s > 0 && SHA(copy) == sha;
                        std::remove(copy.c_str());
                    } else if (kind == 1) {
                        std::remove(uploaded.c_str());
                        s = side.transfer(false, tls, local);
                        same = s > 0 && SHA(uploaded) == sha;
                        std::remove(uploaded.c_str());
                    } else {
                        s = side.many(tls);
                        same = s > 0 && SameMany(side.name);
                    }
                    const bool notRun = s == kNotRun;
                    allSame = allSame && (same || notRun);
                    if (same)
                        side.best[kind] = std::min(side.best[kind], s);
                    if (kind < 2)
                        std::printf("%-5s round %d  %-6s %-8s %7.3f s  %7.1f MB/s%s\n", mode, round,
                                    side.name, kind == 0 ? "RETR" : "STOR", s,
                                    s > 0 ? double(bytes) / s / 1e6 : 0.0, same ? "" : "  COPY DIFFERS");
                    else if (notRun)
                        std::printf(
                            "%-5s round %d  %-6s %d files  not run (curl waits a second per file on a "
                            "reused connection)\n",
                            mode, round, side.name, gSmallFiles);
                    else
                        std::printf("%-5s round %d  %-6s %d files %7.3f s  %7.1f files/s%s\n", mode, round,
                                    side.name, gSmallFiles, s, s > 0 ? gSmallFiles / s : 0.0,
                                    same ? "" : "  COPY DIFFERS");
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\n%s, fastest of %d rounds (%.2f GiB; %d files of %d bytes):\n", mode, rounds, gib,
                    gSmallFiles, kSmallSize);
        for (const Side& side : sides) {
            char files[32] = "n/a";
            if (side.best[2] < 1e9)
                std::snprintf(files, sizeof files, "%.1f", gSmallFiles / side.best[2]);
            std::printf("  %-6s RETR %7.1f MB/s  STOR %7.1f MB/s  %7s files/s\n", side.name,
                        double(bytes) / side.best[0] / 1e6, double(bytes) / side.best[1] / 1e6, files);
        }
        // A side with no good copy of a kind has no time to compare.
        auto ratio = [](double peer, double ours) {
            char text[32] = "n/a";
            if (peer < 1e9 && ours < 1e9)
                std::snprintf(text, sizeof text, "%.2f", peer / ours);
            return std::string(text);
        };
        for (size_t i = 1; i < sides.size(); ++i)
            std::printf("  ratio %s / engine: RETR %s  STOR %s  files %s (1.0 or more: at least as fast)\n",
                        sides[i].name, ratio(sides[i].best[0], sides[0].best[0]).c_str(),
                        ratio(sides[i].best[1], sides[0].best[1]).c_str(),
                        ratio(sides[i].best[2], sides[0].best[2]).c_str());
        std::printf("\n");
    }
    std::printf("peak resident memory of an engine process (engine, channel, tasks): %ld KB (32 MiB at most "
                "wanted)\n",
                gEnginePeakKB);
    std::printf("every copy checked by SHA-256 or cmp: %s\n", allSame ? "all equal" : "SOME DIFFER");
    vltest::StopServer(server);
    Run("rm -rf " + Quoted(gFolder));
    return allSame ? 0 : 1;
}
