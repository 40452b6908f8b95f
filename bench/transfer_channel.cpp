// Throughput of the transfer channel, and of the local file writer beside dd.
//
//   transfer_channel [GiB] [folder]
//
// 1. Memory to memory: a producer task copies 64 KB pieces of a 1 MiB source
//    into channel buffers, a consumer task copies them into a 1 MiB sink, so
//    the figure is the channel's, not the memory bus's.
// 2. The same amount through LocalFileWriteTask into a file in `folder`
//    (default /dev/shm), then `dd if=/dev/zero bs=64K` of the same size into
//    the same folder, and the ratio of the two times.
// Prints rates, processor times, the ratio and the peak resident size;
// deletes its files.
#include "core/ItemReferences.h"
#include "core/MyFileInfo.h"
#include "protocols/LocalFileTasks.h"
#include "protocols/TransferChannel.h"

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
        std::this_thread::sleep_for(std::chrono::microseconds(200));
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
    TransferChannelDispose(channel);
    std::printf("channel, memory to memory: %.2f GiB in %.3f s = %.2f GB/s (CPU %.3f s)\n", gib, memory,
                double(bytes) / memory / 1e9, memoryCPU);

    // 2. Through the local file writer, then dd.
    const std::string path = folder + "/varnlode-bench-" + std::to_string(getpid());
    if (FILE* f = std::fopen(path.c_str(), "w"))
        std::fclose(f);
    FileSpec spec;
    Boolean isFolder = false;
    if (PathToFileSpec(String2502(path), spec, isFolder) != noErr)
        return 1;
    TransferChannelCreate(channel);
    channel->transferMode = kTransferModeBinary;
    cpu = ProcessorSeconds();
    start = Clock::now();
    if (LocalFileOpenForDownload(channel, spec) != noErr)
        return 1;
    StartEndpointTask(channel, channel->producer, Producer);
    WaitForTasks(channel);
    const double writer = Seconds(start);
    const double writerCPU = ProcessorSeconds() - cpu;
    const OSStatus status = ChannelStatus(channel);
    TransferChannelDispose(channel);
    unlink(path.c_str());

    const std::string ddPath = path + "-dd";
    const std::string dd =
        "dd if=/dev/zero of='" + ddPath + "' bs=64K count=" + std::to_string(gBuffers) + " status=none";
    cpu = ProcessorSeconds(RUSAGE_CHILDREN);
    start = Clock::now();
    const int ddStatus = std::system(dd.c_str());
    const double ddTime = Seconds(start);
    const double ddCPU = ProcessorSeconds(RUSAGE_CHILDREN) - cpu;
    unlink(ddPath.c_str());

    std::printf("local file writer into %s: %.3f s = %.2f GB/s (CPU %.3f s, status %d)\n", folder.c_str(),
                writer, double(bytes) / writer / 1e9, writerCPU, int(status));
    std::printf("dd bs=64K into %s: %.3f s = %.2f GB/s (CPU %.3f s, exit %d)\n", folder.c_str(), ddTime,
                double(bytes) / ddTime / 1e9, ddCPU, ddStatus);
    std::printf("writer / dd time: %.2f (at most 1.5 wanted)\n", writer / ddTime);
    std::printf("peak RSS: %ld KB, %ld KB above start-up\n", PeakRSSKilobytes(),
                PeakRSSKilobytes() - startRSS);
    return 0;
}
