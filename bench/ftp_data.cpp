// Download throughput of the FTP data connection beside curl, same server,
// same file, same run.
//
//   ftp_data [GiB] [folder]
//
// Starts vsftpd on 127.0.0.1 (anonymous, explicit TLS offered, session
// reuse required) serving a file of the given size (default 1 GiB) from
// `folder` (default /dev/shm), then for plain FTP and for FTP over TLS:
// RETR through DataReceiveTask and LocalFileWriteTask into a file in
// `folder`, and `curl` fetching the same file into the same folder, five
// rounds each. Prints every round, then each side's fastest time, the
// processor time it used, and curl's time over ours (1.0 or more: at least
// as fast).
#include "core/ItemReferences.h"
#include "core/MyFileInfo.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/TransferChannel.h"

#include "TestSupport/TestServers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time (user and system) of this process, or of its reaped
// children: on a loaded machine it moves far less than the wall time.
double ProcessorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Client {
    ControlConnection* control = nullptr;
    std::string pending;

    std::string Reply() {
        for (;;) {
            size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (line.size() >= 4 && line[3] == ' ')
                    return line;
                continue;
            }
            char buffer[512];
            SInt32 count = 0;
            if (ControlConnectionRead(control, buffer, sizeof buffer, count) != noErr)
                return "read failed";
            pending.append(buffer, size_t(count));
            if (count == 0)
                usleep(200);
        }
    }

    std::string Command(const std::string& command) {
        std::string line = command + "\r\n";
        OSStatus status = noErr;
        size_t sent = 0;
        while (sent < line.size() && (status == noErr || status == kControlWouldBlock)) {
            SInt32 written = 0;
            status = ControlConnectionWrite(control, line.data() + sent, SInt32(line.size() - sent), written);
            sent += size_t(written);
            if (status == kControlWouldBlock)
                usleep(200);
        }
        return status == noErr ? Reply() : "write failed";
    }
};

bool Expect(const std::string& reply, const char* code) {
    if (reply.compare(0, 3, code) == 0)
        return true;
    std::fprintf(stderr, "expected %s, got: %s\n", code, reply.c_str());
    return false;
}

// Our download of the file; its time in seconds, or a negative value.
double Download(int port, bool tls, const std::string& target) {
    Client client;
    if (ControlConnectionCreate(client.control, String255("127.0.0.1"), UInt16(port)) != noErr)
        return -1;
    Boolean finished = false;
    OSStatus status = noErr;
    while (!finished) {
        status = ControlConnectionIsConnected(client.control, finished);
        usleep(200);
    }
    double seconds = -1;
    TransferChannel* channel = nullptr;
    do {
        if (status != noErr || !Expect(client.Reply(), "220"))
            break;
        if (tls) {
            if (!Expect(client.Command("AUTH TLS"), "234") ||
                ControlConnectionStartTLS(client.control, false) != noErr)
                break;
            while ((status = ControlConnectionHandshake(client.control)) == 1)
                usleep(200);
            if (status != noErr)
                break;
        }
        if (!Expect(client.Command("USER anonymous"), "230"))
            break;
        if (tls && (!Expect(client.Command("PBSZ 0"), "200") || !Expect(client.Command("PROT P"), "200")))
            break;
        if (!Expect(client.Command("TYPE I"), "200"))
            break;
        if (FILE* f = std::fopen(target.c_str(), "w"))
            std::fclose(f);
        FileSpec spec;
        Boolean isFolder = false;
        if (PathToFileSpec(String2502(target), spec, isFolder) != noErr ||
            TransferChannelCreate(channel) != noErr)
            break;
        channel->transferMode = kTransferModeBinary;
        Clock::time_point start = Clock::now();
        std::string reply = client.Command("PASV");
        UInt32 address = 0, peer = 0;
        UInt16 dataPort = 0;
        if (!Expect(reply, "227") || ParsePasvReply(String2502(reply), address, dataPort) != 0)
            break;
        ControlConnectionRemoteAddress(client.control, peer);
        if (LocalFileOpenForDownload(channel, spec) != noErr ||
            DataReceivePassive(channel, peer, dataPort, client.control, tls) != noErr)
            break;
        if (!Expect(client.Command("RETR big.bin"), "150"))
            break;
        while (ChannelTasksRunning(channel))
            usleep(1000);
        if (ChannelStatus(channel) == noErr && Expect(client.Reply(), "226"))
            seconds = Seconds(start);
    } while (false);
    if (channel != nullptr) {
        if (ChannelTasksRunning(channel))
            TransferChannelAbort(channel, userCanceledErr);
        while (ChannelTasksRunning(channel))
            usleep(1000);
        TransferChannelDispose(channel);
    }
    ControlConnectionDispose(client.control);
    return seconds;
}

double Curl(int port, bool tls, const std::string& target) {
    std::string command = "curl -sS " + std::string(tls ? "--ssl-reqd -k " : "") +
                          "ftp://127.0.0.1:" + std::to_string(port) + "/big.bin -o '" + target + "'";
    Clock::time_point start = Clock::now();
    int status = std::system(command.c_str());
    double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string base = argc > 2 ? argv[2] : "/dev/shm";
    SInt32 code = 0;
    ControlConnectionStartup(code);

    std::string folder = base + "/varnlode-ftpbench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return 1;
    const long long bytes = (long long)(gib * 1024 * 1024 * 1024);
    const std::string setup = "cd '" + folder +
                              "' && mkdir -p anon empty out && chmod 755 anon && "
                              "head -c " +
                              std::to_string(bytes) +
                              " /dev/urandom > anon/big.bin && "
                              "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost "
                              "-keyout k.pem -out c.pem 2>/dev/null";
    if (std::system(setup.c_str()) != 0)
        return 1;
    const int port = vltest::FreePort();
    {
        std::ofstream conf(folder + "/ftp.conf");
        conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
             << "\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                "anon_root="
             << folder << "/anon\nsecure_chroot_dir=" << folder
             << "/empty\nseccomp_sandbox=NO\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\n"
                "force_anon_data_ssl=NO\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file="
             << folder << "/c.pem\nrsa_private_key_file=" << folder << "/k.pem\n";
    }
    pid_t server = vltest::SpawnServer({"/usr/sbin/vsftpd", folder + "/ftp.conf"});
    if (server <= 0 || !vltest::WaitUntilAccepting(port))
        return 1;

    // Five rounds each way, after an untimed curl, each side counted by its
    // fastest round: on a virtual machine a write into tmpfs now and then
    // pays a host fault per page (freed pages the host took back), for curl
    // as for us, and taking turns on the pages the other side has just freed
    // keeps that from always falling on the same side.
    int result = 0;
    for (bool tls : {false, true}) {
        const char* name = tls ? "TLS" : "plain";
        if (Curl(port, tls, folder + "/out/curl.bin") <= 0) {
            std::printf("%s: curl's download failed\n", name);
            result = 1;
            continue;
        }
        unlink((folder + "/out/curl.bin").c_str());
        double ours = 0, oursCPU = 0, curl = 0, curlCPU = 0;
        bool failed = false;
        for (int round = 1; round <= 5 && !failed; ++round) {
            double oursRound = 0, oursRoundCPU = 0, curlRound = 0, curlRoundCPU = 0;
            const auto runOurs = [&] {
                const double cpu = ProcessorSeconds(RUSAGE_SELF);
                oursRound = Download(port, tls, folder + "/out/ours.bin");
                oursRoundCPU = ProcessorSeconds(RUSAGE_SELF) - cpu;
                unlink((folder + "/out/ours.bin").c_str());
            };
            const auto runCurl = [&] {
                const double cpu = ProcessorSeconds(RUSAGE_CHILDREN);
                curlRound = Curl(port, tls, folder + "/out/curl.bin");
                curlRoundCPU = ProcessorSeconds(RUSAGE_CHILDREN) - cpu;
                unlink((folder + "/out/curl.bin").c_str());
            };
            // Every other round curl goes first.
            if (round % 2 == 1) {
                runOurs();
                runCurl();
            } else {
                runCurl();
                runOurs();
            }
            if (oursRound <= 0 || curlRound <= 0) {
                std::printf("%s: a download failed (ours %.3f s, curl %.3f s)\n", name, oursRound, curlRound);
                failed = true;
                break;
            }
            std::printf("%s round %d: ours %.3f s (CPU %.3f s), curl %.3f s (CPU %.3f s)\n", name, round,
                        oursRound, oursRoundCPU, curlRound, curlRoundCPU);
            if (round == 1 || oursRound < ours) {
                ours = oursRound;
                oursCPU = oursRoundCPU;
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
        std::printf("%s RETR %.2f GiB, fastest of 5 rounds each: ours %.3f s = %.2f GB/s (CPU %.3f s), "
                    "curl %.3f s = %.2f GB/s (CPU %.3f s), curl/ours %.2f (at least 1.0 wanted)\n",
                    name, gib, ours, double(bytes) / ours / 1e9, oursCPU, curl, double(bytes) / curl / 1e9,
                    curlCPU, curl / ours);
    }
    vltest::StopServer(server);
    std::system(("rm -rf '" + folder + "'").c_str());
    return result;
}
