// Throughput of the transfer channel, and of the local file writer beside dd.
//
//   transfer_channel [GiB] [folder]
//
// 1. Memory to memory: a producer task copies 64 KB pieces of a 1 MiB source
//    into channel buffers, a consumer task copies them into a 1 MiB sink, so
//    the figure is the channel's, not the memory bus's.
// 2. The same amount through LocalFileWriteTask into a file in `folder`
//    (default /dev/shm), then `dd if=/dev/zero bs=64K` of the same size into
//    the same folder, and the ratio of the two times; five rounds, each
//    counted by its fastest.
// Prints rates, processor times, the ratio and the peak resident size;
// deletes its files.
#include "core/ItemReferences.h"
#include "core/MyFileInfo.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/TransferChannel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<UInt8> gSource(1 << 20, 0x5A), gSink(1 << 20);
SInt64 gBuffers = 0;

OSStatus Producer(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    size_t at = 0;
    for (SInt64 i = 0; i < gBuffers && ChannelStatus(channel) == noErr; ++i) {
        ChannelBuffer* b;
        ChannelGetFreeBuffer(channel, b);
        if (b == nullptr)
            break;
        std::memcpy(b->data, gSource.data() + at, kChannelBufferSize);
        at = (at + kChannelBufferSize) % gSource.size();
        b->length = kChannelBufferSize;
        b->endPosition = (i + 1) * SInt64(kChannelBufferSize);
        ChannelPostFullBuffer(channel, b);
    }
    ChannelPostEnd(channel);
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

OSStatus Consumer(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    size_t at = 0;
    for (;;) {
        SInt32 kind;
        ChannelBuffer* b;
        ChannelGetFullBuffer(channel, kind, b);
        if (kind != kChannelBuffer)
            break;
        std::memcpy(gSink.data() + at, b->data, b->length);
        at = (at + kChannelBufferSize) % gSink.size();
        ChannelReleaseBuffer(channel, b);
    }
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}

void WaitForTasks(TransferChannel* channel) {
    while (ChannelTasksRunning(channel))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time (user and system) of this process, or of its reaped
// children: on a loaded machine it moves far less than the wall time.
double ProcessorSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long PeakRSSKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 4.0;
    const std::string folder = argc > 2 ? argv[2] : "/dev/shm";
    const SInt64 bytes = SInt64(gib * double(1LL << 30));
    gBuffers = bytes / kChannelBufferSize;
    const long startRSS = PeakRSSKilobytes();

    // 1. Memory to memory.
    TransferChannel* channel = nullptr;
    if (TransferChannelCreate(channel) != noErr)
        return 1;
    double cpu = ProcessorSeconds();
    auto start = Clock::now();
    StartEndpointTask(channel, channel->consumer, Consumer);
    StartEndpointTask(channel, channel->producer, Producer);
    WaitForTasks(channel);
    const double memory = Seconds(start);
    const double memoryCPU = ProcessorSeconds() - cpu;
    const long channelRSS = PeakRSSKilobytes();
    TransferChannelDispose(channel);
    std::printf("channel, memory to memory: %.2f GiB in %.3f s = %.2f GB/s (CPU %.3f s)\n", gib, memory,
                double(bytes) / memory / 1e9, memoryCPU);

    // 2. Through the local file writer, then dd, five rounds. In a virtual
    // machine a 4 GiB write into tmpfs now and then takes three times as long
    // as usual, for dd as for the writer: freed pages that went back to the
    // host (free page reporting) cost a host fault each when written again.
    // So an untimed dd comes first, the two take turns, and each is counted by
    // its fastest round, which is what it costs itself.
    const std::string path = folder + "/varnlode-bench-" + std::to_string(getpid());
    const std::string ddPath = path + "-dd";
    const std::string dd =
        "dd if=/dev/zero of='" + ddPath + "' bs=64K count=" + std::to_string(gBuffers) + " status=none";
    if (std::system(dd.c_str()) != 0)
        return 1;
    unlink(ddPath.c_str());

    struct Round {
        double writer, writerCPU, dd, ddCPU;
    };
    std::vector<Round> rounds;
    OSStatus status = noErr;
    int ddStatus = 0;
    long firstRoundRSS = 0;
    for (int round = 0; round < 5 && status == noErr && ddStatus == 0; ++round) {
        if (FILE* f = std::fopen(path.c_str(), "w"))
            std::fclose(f);
        FileSpec spec;
        Boolean isFolder = false;
        if (PathToFileSpec(String2502(path), spec, isFolder) != noErr)
            return 1;
        TransferChannelCreate(channel);
        channel->transferMode = kTransferModeBinary;
        Round r{};
        cpu = ProcessorSeconds();
        start = Clock::now();
        if (LocalFileOpenForDownload(channel, spec) != noErr)
            return 1;
        StartEndpointTask(channel, channel->producer, Producer);
        WaitForTasks(channel);
        r.writer = Seconds(start);
        r.writerCPU = ProcessorSeconds() - cpu;
        status = ChannelStatus(channel);
        TransferChannelDispose(channel);
        unlink(path.c_str());

        cpu = ProcessorSeconds(RUSAGE_CHILDREN);
        start = Clock::now();
        ddStatus = std::system(dd.c_str());
        r.dd = Seconds(start);
        r.ddCPU = ProcessorSeconds(RUSAGE_CHILDREN) - cpu;
        unlink(ddPath.c_str());
        rounds.push_back(r);
        if (round == 0)
            firstRoundRSS = PeakRSSKilobytes();
        std::printf("round %d: local file writer into %s: %.3f s = %.2f GB/s (CPU %.3f s, status %d); "
                    "dd bs=64K: %.3f s = %.2f GB/s (CPU %.3f s, exit %d); ratio %.2f\n",
                    round + 1, folder.c_str(), r.writer, double(bytes) / r.writer / 1e9, r.writerCPU,
                    int(status), r.dd, double(bytes) / r.dd / 1e9, r.ddCPU, ddStatus, r.writer / r.dd);
    }
    if (status != noErr || ddStatus != 0)
        return 1;
    double writer = rounds[0].writer, ddTime = rounds[0].dd;
    for (const Round& r : rounds) {
        writer = std::min(writer, r.writer);
        ddTime = std::min(ddTime, r.dd);
    }
    std::printf("local file writer into %s, fastest round: %.3f s = %.2f GB/s\n", folder.c_str(), writer,
                double(bytes) / writer / 1e9);
    std::printf("dd bs=64K into %s, fastest round: %.3f s = %.2f GB/s\n", folder.c_str(), ddTime,
                double(bytes) / ddTime / 1e9);
    std::printf("writer / dd time: %.2f (fastest of %zu rounds each; at most 1.5 wanted)\n", writer / ddTime,
                rounds.size());
    // One channel with its two tasks is what a transfer costs; the writer's
    // rounds add a file task, dd's fork and what the allocator keeps from
    // channels already gone.
    std::printf("peak RSS: %ld KB after the memory-to-memory channel, %ld KB above start-up; "
                "%ld KB after the first writer round, %ld KB at the end\n",
                channelRSS, channelRSS - startRSS, firstRoundRSS, PeakRSSKilobytes());
    return 0;
}
