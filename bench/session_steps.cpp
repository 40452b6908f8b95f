// Request/reply steps of a session thread, each beside its floor in the same
// run:
//
//   session_steps [steps] [requests]
//
// 1. NOOP round trips through the FTP command layer (SendFTPCommand,
//    ReadFTPReply) against vsftpd on 127.0.0.1, beside a plain C loop that
//    writes "NOOP" and reads the reply with blocking calls;
// 2. SFTP stat round trips through the ssh stream layer (SSHSendPacket,
//    SSHReceivePacket) against sftp-server on a socket pair, beside a plain C
//    loop doing the same exchange with blocking calls;
// 3. the time from queueing a request to its worker seeing the final report,
//    on an idle session of a protocol that answers at once, alone and with
//    100 other workers waiting.
//
// The session side runs on a cooperative thread while the main thread sits
// in its event loop; the engine timer is never needed. Each pair takes turns
// batch by batch (ten batches a side) on one connection each, so that both
// meet the same load of the machine. Every reply is checked. Prints the
// rates, the ratios (the aim: at least 0.8 for the median of the turns) and
// the median latencies (the aim: under 200 microseconds).
#include "HIToolbox/CarbonEvents.h"
#include "TestSupport/TestServers.h"
#include "core/MyCooperativeWaits.h"
#include "core/ItemReferences.h"
#include "model/Preferences.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/FTPControl.h"
#include "protocols/ssh/SSHStreams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------- pairs

// The two sides take turns batch by batch, so that both meet the same load
// of the machine; each batch is timed alone.
constexpr int kBatches = 10;

struct Turns {
    long batchSteps = 0;
    int batch = -1;     // the batch the session side is to run now
    bool ready = false; // the session side is connected and waits for a batch
    double seconds[kBatches] = {};
    long failures = 0;
    bool failed = false; // the session side could not start
};

// On the session's thread: waits until the main thread hands it the next
// batch (or ends the run with -2).
bool NextBatch(Turns& turns, int& done) {
    turns.ready = true;
    QuitApplicationEventLoop();
    CooperativeWaitUntil([](void* c) -> Boolean { return static_cast<Turns*>(c)->batch != -1; }, &turns, -1);
    done = turns.batch;
    turns.batch = -1;
    return done >= 0;
}

// On the main thread: one batch of the session side.
void RunSessionBatch(Turns& turns, int batch) {
    turns.batch = batch;
    WakeCooperativeThreads();
    RunApplicationEventLoop();
}

// Prints the pair's figures; true when the aim is met.
bool Report(const char* what, Turns& session, const double plain[kBatches], long failures) {
    std::vector<double> ratios;
    double sessionTotal = 0, plainTotal = 0, sessionBest = 1e9, plainBest = 1e9;
    for (int b = 0; b < kBatches; ++b) {
        ratios.push_back(plain[b] / session.seconds[b]);
        sessionTotal += session.seconds[b];
        plainTotal += plain[b];
        sessionBest = std::min(sessionBest, session.seconds[b]);
        plainBest = std::min(plainBest, plain[b]);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    const long steps = session.batchSteps * kBatches;
    std::printf(
        "%s: %ld steps each; session %.0f steps/s (best batch %.0f), plain loop %.0f steps/s (best batch "
        "%.0f); %ld failed\n",
        what, steps, steps / sessionTotal, session.batchSteps / sessionBest, steps / plainTotal,
        session.batchSteps / plainBest, session.failures + failures);
    std::printf("%s: ratio of rates %.2f overall, %.2f median of the %d turns, %.2f best batch to best batch "
                "(aim 0.80: %s)\n",
                what, plainTotal / sessionTotal, median, kBatches, plainBest / sessionBest,
                median >= 0.8 ? "met" : "NOT met");
    return median >= 0.8;
}

// ---------------------------------------------------------------- FTP NOOPs

struct FTPTurns : Turns {
    UInt16 port = 0;
};

void* FTPSessionSide(void* parameter) {
    auto* turns = static_cast<FTPTurns*>(parameter);
    ProtocolSession session;
    ThreadID self = kNoThreadID;
    GetCurrentThread(&self);
    session.thread = self;
    session.hostName = "127.0.0.1";
    FTPSession ftp;
    ftp.session = &session;
    SInt32 code = 0;
    String2502 line;
    OSStatus status = ControlConnectionCreate(ftp.control, String255("127.0.0.1"), turns->port);
    if (status == noErr)
        status = AwaitControlConnection(ftp);
    if (status == noErr)
        status = ReadFTPReply(ftp, code, line, nullptr);
    for (const char* command : {"USER anonymous", "PASS x"})
        if (status == noErr && (status = SendFTPCommand(ftp, String2502(command))) == noErr)
            status = ReadFTPReply(ftp, code, line, nullptr);
    turns->failed = status != noErr || code != 230;
    int batch = 0;
    while (!turns->failed && NextBatch(*turns, batch)) {
        const auto start = Clock::now();
        for (long i = 0; i < turns->batchSteps; ++i)
            if (SendFTPCommand(ftp, String2502("NOOP")) != noErr ||
                ReadFTPReply(ftp, code, line, nullptr) != noErr || code != 200)
                ++turns->failures;
        turns->seconds[batch] = Since(start);
    }
    if (!turns->failed) {
        SendFTPCommand(ftp, String2502("QUIT"));
        ReadFTPReply(ftp, code, line, nullptr);
    }
    ControlConnectionDispose(ftp.control);
    QuitApplicationEventLoop();
    return nullptr;
}

// One whole reply line by blocking reads; its code.
int PlainReply(int s, std::string& pending) {
    for (;;) {
        const size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
            const std::string reply = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (reply.size() >= 4 && reply[3] == ' ')
                return std::atoi(reply.c_str());
            continue;
        }
        char buffer[512];
        const ssize_t n = read(s, buffer, sizeof buffer);
        if (n <= 0)
            return -1;
        pending.append(buffer, size_t(n));
    }
}

bool PairFTP(UInt16 port, long steps) {
    FTPTurns turns;
    turns.port = port;
    turns.batchSteps = steps / kBatches;
    ThreadID thread;
    NewThread(kCooperativeThread, FTPSessionSide, &turns, 0, kCreateIfNeeded, nullptr, &thread);
    YieldToAnyThread();
    RunApplicationEventLoop(); // until it has logged in

    const int s = vltest::ConnectLocal(port);
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    bool ok = s >= 0 && PlainReply(s, pending) == 220;
    for (const char* command : {"USER anonymous\r\n", "PASS x\r\n"})
        ok = ok && write(s, command, std::strlen(command)) > 0 && PlainReply(s, pending) > 0;
    if (turns.failed || !ok) {
        std::printf("FTP: could not log in\n");
        RunSessionBatch(turns, -2);
        return false;
    }
    double plain[kBatches];
    long failures = 0;
    for (int b = 0; b < kBatches; ++b) {
        RunSessionBatch(turns, b);
        const auto start = Clock::now();
        for (long i = 0; i < turns.batchSteps; ++i)
            if (write(s, "NOOP\r\n", 6) != 6 || PlainReply(s, pending) != 200)
                ++failures;
        plain[b] = Since(start);
    }
    RunSessionBatch(turns, -2);
    close(s);
    return Report("FTP NOOP", turns, plain, failures) && turns.failures == 0 && failures == 0;
}

// ---------------------------------------------------------------- SFTP stats

const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

// A fresh sftp-server on a socket pair; our end, and its error stream.
pid_t StartSftpServer(int& stream, int& error) {
    int s[2], e[2];
    // Close-on-exec: another server started later must not hold our ends.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, e) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(s[1], 0);
        dup2(s[1], 1);
        dup2(e[1], 2);
        close(s[0]);
        close(e[0]);
        execl(kSftpServer, kSftpServer, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(s[1]);
    close(e[1]);
    stream = s[0];
    error = e[0];
    return child;
}

void* SFTPSessionSide(void* parameter) {
    auto* turns = static_cast<Turns*>(parameter);
    int stream = -1, error = -1;
    const pid_t server = StartSftpServer(stream, error);
    OSStatus status = noErr;
    SSHProcess* process = NewSSHProcessForTesting(stream, error, status);
    PacketBuffer buffer;
    PacketBufferInit(buffer);
    UInt8 type = 0;
    UInt32 id = 0;
    PacketPutUInt32(buffer, 3);
    OSStatus err = SSHSendPacket(process, buffer, false, 1, 0);
    if (err == noErr)
        err = SSHReceivePacket(process, buffer, false, type, id);
    turns->failed = err != noErr || type != 2;
    int batch = 0;
    UInt32 n = 0;
    while (!turns->failed && NextBatch(*turns, batch)) {
        const auto start = Clock::now();
        for (long i = 0; i < turns->batchSteps; ++i, ++n) {
            PacketBufferReset(buffer);
            PacketPutString(buffer, String255("/"));
            if (SSHSendPacket(process, buffer, true, 17, n) != noErr ||
                SSHReceivePacket(process, buffer, true, type, id) != noErr || type != 105 || id != n)
                ++turns->failures;
        }
        turns->seconds[batch] = Since(start);
    }
    PacketBufferDispose(buffer);
    EndSSHProcess(process);
    waitpid(server, nullptr, 0);
    QuitApplicationEventLoop();
    return nullptr;
}

bool ReadAll(int s, void* buffer, size_t count) {
    auto* at = static_cast<UInt8*>(buffer);
    while (count > 0) {
        const ssize_t n = read(s, at, count);
        if (n <= 0)
            return false;
        at += n;
        count -= size_t(n);
    }
    return true;
}

UInt32 BigEndian32(const UInt8* p) {
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

bool PairSFTP(long steps) {
    Turns turns;
    turns.batchSteps = steps / kBatches;
    ThreadID thread;
    NewThread(kCooperativeThread, SFTPSessionSide, &turns, 0, kCreateIfNeeded, nullptr, &thread);
    YieldToAnyThread();
    RunApplicationEventLoop(); // until its server has answered INIT

    int s = -1, e = -1;
    const pid_t server = StartSftpServer(s, e);
    const UInt8 init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
    UInt8 header[9];
    std::vector<UInt8> payload(256 * 1024);
    bool ok = write(s, init, sizeof init) == ssize_t(sizeof init) && ReadAll(s, header, 5);
    ok = ok && header[4] == 2 && BigEndian32(header) - 1 <= payload.size() &&
         ReadAll(s, payload.data(), BigEndian32(header) - 1);
    if (turns.failed || !ok) {
        std::printf("SFTP: sftp-server did not answer\n");
        RunSessionBatch(turns, -2);
        return false;
    }
    double plain[kBatches];
    long failures = 0;
    UInt32 n = 0;
    for (int b = 0; b < kBatches; ++b) {
        RunSessionBatch(turns, b);
        const auto start = Clock::now();
        for (long i = 0; i < turns.batchSteps; ++i, ++n) {
            const UInt8 stat[] = {0, 0, 0, 10, 17, UInt8(n >> 24), UInt8(n >> 16), UInt8(n >> 8), UInt8(n),
                                  0, 0, 0, 1,  '/'};
            if (write(s, stat, sizeof stat) != ssize_t(sizeof stat) || !ReadAll(s, header, 9)) {
                ++failures;
                continue;
            }
            const UInt32 length = BigEndian32(header);
            if (length < 5 || length - 5 > payload.size() || !ReadAll(s, payload.data(), length - 5) ||
                header[4] != 105 || BigEndian32(header + 5) != n)
                ++failures;
        }
        plain[b] = Since(start);
    }
    RunSessionBatch(turns, -2);
    close(s);
    close(e);
    waitpid(server, nullptr, 0);
    return Report("SFTP stat", turns, plain, failures) && turns.failures == 0 && failures == 0;
}

// ---------------------------------------------------------------- latency

OSStatus AnswerAtOnce(ProtocolSession&) {
    return noErr;
}

const SessionBodyProcs kAtOnce = {nullptr, AnswerAtOnce, nullptr, true};

struct LatencyRun {
    long requests;
    std::vector<double> microseconds;
    long failures = 0;
    bool reported = false;
    bool done = false;
};
LatencyRun* gLatency = nullptr;

Boolean Reported(const ProtocolReport* report) {
    if (report->status != 1) {
        gLatency->reported = true;
        if (report->status != noErr)
            ++gLatency->failures;
    }
    return true;
}

void* LatencyWorker(void* parameter) {
    auto* run = static_cast<LatencyRun*>(parameter);
    FileSpec none;
    ClearFileSpec(none);
    // The first request makes the session; the others find it idle.
    for (long i = -1; i < run->requests; ++i) {
        run->reported = false;
        const auto start = Clock::now();
        if (ProtocolRetrieveFile(String2502("fDN ftp://bench.test/x"), kTransferBinary, none, UInt32(i + 1),
                                 Reported) != noErr) {
            ++run->failures;
            continue;
        }
        CooperativeWaitUntil([](void* r) -> Boolean { return static_cast<LatencyRun*>(r)->reported; }, run,
                             -1);
        if (i >= 0)
            run->microseconds.push_back(Since(start) * 1e6);
    }
    run->done = true;
    QuitApplicationEventLoop();
    return nullptr;
}

bool gStopIdlers = false;

// A worker that waits for an operation that takes the whole run.
void* IdleWorker(void*) {
    CooperativeWaitUntil([](void*) -> Boolean { return gStopIdlers; }, nullptr, -1);
    return nullptr;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MeasureLatency(long requests, int idlers) {
    std::vector<ThreadID> threads;
    gStopIdlers = false;
    for (int i = 0; i < idlers; ++i) {
        ThreadID t;
        NewThread(kCooperativeThread, IdleWorker, nullptr, 0, kCreateIfNeeded, nullptr, &t);
        threads.push_back(t);
    }
    YieldToAnyThread(); // they start waiting
    LatencyRun run;
    run.requests = requests;
    gLatency = &run;
    ThreadID worker;
    NewThread(kCooperativeThread, LatencyWorker, &run, 0, kCreateIfNeeded, nullptr, &worker);
    YieldToAnyThread();
    RunApplicationEventLoop();
    gStopIdlers = true;
    WakeCooperativeThreads();
    RunCurrentEventLoop(0.05);
    if (run.failures != 0 || !run.done)
        std::printf("latency: %ld requests failed%s\n", run.failures,
                    run.done ? "" : ", the worker never finished");
    return Median(run.microseconds);
}

} // namespace

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 10000;
    const long requests = argc > 2 ? std::atol(argv[2]) : 1000;
    SInt32 code = 0;
    ControlConnectionStartup(code);
    InstallCooperativeWake();
    RunCurrentEventLoop(kEventDurationNoWait); // makes the application object
    int result = 0;

    // 1. NOOPs against vsftpd.
    char folderTemplate[] = "/tmp/varnlode-steps-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate) ? folderTemplate : "";
    const int port = vltest::FreePort();
    {
        std::ofstream conf(folder + "/ftp.conf");
        conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
             << "\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                "anon_root="
             << folder << "\nsecure_chroot_dir=" << folder << "\nseccomp_sandbox=NO\n";
    }
    pid_t vsftpd = vltest::SpawnServer({"/usr/sbin/vsftpd", folder + "/ftp.conf"});
    if (folder.empty() || vsftpd <= 0 || !vltest::WaitUntilAccepting(port)) {
        std::printf("FTP: vsftpd did not start\n");
        result = 1;
    } else if (!PairFTP(UInt16(port), steps)) {
        result = 1;
    }
    vltest::StopServer(vsftpd);
    std::system(("rm -rf '" + folder + "'").c_str());

    // 2. SFTP stats against sftp-server.
    if (access(kSftpServer, X_OK) != 0) {
        std::printf("SFTP: no %s\n", kSftpServer);
        result = 1;
    } else if (!PairSFTP(steps)) {
        result = 1;
    }

    // 3. Queue to session to worker.
    for (SInt32 b = 0; b < kSessionBodyCount; ++b)
        SetSessionBody(SessionBody(b), SessionThreadEntry<kAtOnce>);
    if (ProtocolStartup(code) != noErr) {
        std::printf("latency: the engine did not start\n");
        return 1;
    }
    const UInt32 ticksBefore = ProtocolEngineTickCount();
    for (int idlers : {0, 100}) {
        const double median = MeasureLatency(requests, idlers);
        std::printf(
            "queue to worker, %d other workers waiting: median %.1f us over %ld requests (aim 200: %s)\n",
            idlers, median, requests, median < 200 ? "met" : "NOT met");
    }
    std::printf("engine ticks meanwhile: %u\n", ProtocolEngineTickCount() - ticksBefore);
    ProtocolShutdown();
    return result;
}
