#include "protocols/engine/TransferChannel.h"

#include "core/MyCooperativeWaits.h"
#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"
#include "core/MySockets.h"
#include "core/Transcript.h"
#include "protocols/engine/LineEndings.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct ChannelWorkers {
    MPQueueID jobs = nullptr;    // (entry, channel); (nil, nil) ends one parked worker
    std::atomic<SInt32> idle{0}; // parked workers that no job has claimed yet
    std::atomic<SInt32> started{0};
    std::atomic<SInt32> references{1}; // the owner's and each worker's
    // The buffers of the session's last channel, for its next one: only the
    // session's thread makes and disposes of its channels.
    ChannelBuffer* stash[kChannelBufferCount] = {};
    UInt32 stashed = 0;
    // The wake pipe of the session's last channel, for its next one: only a
    // channel that was never aborted leaves it, so nothing waits in it.
    int wakeRead = -1;
    int wakeWrite = -1;
};

namespace {

constexpr SInt32 kFreeQueueReserve = SInt32(kChannelBufferCount) + 1;
constexpr SInt32 kFullQueueReserve = SInt32(kChannelBufferCount) + 2;

void* Word(SInt32 n) {
    return reinterpret_cast<void*>(intptr_t(n));
}

// A buffer the session's last channel left, else a new one.
ChannelBuffer* NewBuffer(ChannelWorkers* workers) {
    if (workers != nullptr && workers->stashed > 0)
        return workers->stash[--workers->stashed];
    return static_cast<ChannelBuffer*>(
        MPAllocateAligned(sizeof(ChannelBuffer), kMPAllocate4096ByteAligned, 0));
}

// Kept for the session's next channel while there is room, else freed.
void FreeBuffer(ChannelWorkers* workers, void* buffer) {
    if (buffer == nullptr)
        return;
    if (workers != nullptr && workers->stashed < kChannelBufferCount)
        workers->stash[workers->stashed++] = static_cast<ChannelBuffer*>(buffer);
    else
        MPFree(buffer);
}

// Lets go of every buffer waiting in a queue, without waiting.
void DrainQueue(MPQueueID queue, ChannelWorkers* workers) {
    if (queue == nullptr)
        return;
    void* kind = nullptr;
    void* data = nullptr;
    while (MPWaitOnQueue(queue, &kind, &data, nullptr, kDurationImmediate) == noErr)
        if (intptr_t(kind) == kChannelBuffer)
            FreeBuffer(workers, data);
}

void DeleteQueue(MPQueueID& queue, ChannelWorkers* workers = nullptr) {
    if (queue == nullptr)
        return;
    DrainQueue(queue, workers);
    MyMPDeleteQueue(queue);
    queue = nullptr;
}

void ClearEndpoint(ChannelEndpoint& endpoint) {
    endpoint = {nullptr, -1, nullptr, nullptr, nullptr, nullptr};
}

} // namespace

OSStatus TransferChannelCreate(TransferChannel*& channel, ChannelWorkers* workers) {
    channel = static_cast<TransferChannel*>(std::calloc(1, sizeof(TransferChannel)));
    if (channel == nullptr)
        return memFullErr;
    channel->workers = workers;
    channel->wakeRead = channel->wakeWrite = -1;
    ClearEndpoint(channel->producer);
    ClearEndpoint(channel->consumer);
    ClearEndpoint(channel->stream);
    OSStatus status = noErr;
    if (workers != nullptr && workers->wakeRead >= 0) {
        channel->wakeRead = workers->wakeRead;
        channel->wakeWrite = workers->wakeWrite;
        workers->wakeRead = workers->wakeWrite = -1;
    } else {
        status = MyPipe(channel->wakeRead, channel->wakeWrite);
    }
    if (status == noErr)
        status = MyMPCreateCriticalRegion(channel->region);
    if (status == noErr)
        status = MyMPCreateQueue(channel->freeQueue, kFreeQueueReserve);
    if (status == noErr)
        status = MyMPCreateQueue(channel->fullQueue, kFullQueueReserve);
    if (status == noErr && (channel->heldBuffer = NewBuffer(workers)) == nullptr)
        status = memFullErr;
    channel->madeBuffers = status == noErr ? 1 : 0;
    // The session's last channel's buffers are resident already and serve
    // first; the rest are made as the transfer needs them.
    while (status == noErr && workers != nullptr && workers->stashed > 0) {
        ChannelBuffer* buffer = NewBuffer(workers);
        if ((status = MPNotifyQueue(channel->freeQueue, Word(kChannelBuffer), buffer, nullptr)) != noErr)
            FreeBuffer(workers, buffer);
        else
            ++channel->madeBuffers;
    }
    if (status != noErr)
        TransferChannelDispose(channel);
    return status;
}

void TransferChannelDispose(TransferChannel*& channel) {
    if (channel == nullptr)
        return;
    ChannelWorkers* workers = channel->workers;
    DeleteQueue(channel->freeQueue, workers);
    DeleteQueue(channel->fullQueue, workers);
    FreeBuffer(workers, channel->heldBuffer);
    for (ChannelEndpoint* endpoint : {&channel->producer, &channel->consumer, &channel->stream}) {
        DeleteQueue(endpoint->commandQueue, workers);
        DeleteQueue(endpoint->replyQueue, workers);
        if (endpoint->taskRecord != nullptr)
            (endpoint->disposeTaskRecord ? endpoint->disposeTaskRecord : std::free)(endpoint->taskRecord);
        CloseDescriptor(endpoint->descriptor);
    }
    // An abort left a byte in the pipe that would end the next channel's waits.
    if (workers != nullptr && workers->wakeRead < 0 && ChannelStatus(channel) == noErr) {
        workers->wakeRead = channel->wakeRead;
        workers->wakeWrite = channel->wakeWrite;
    } else {
        CloseDescriptor(channel->wakeRead);
        CloseDescriptor(channel->wakeWrite);
    }
    if (channel->region != nullptr)
        MyMPDeleteCriticalRegion(channel->region);
    std::free(channel);
    channel = nullptr;
}

namespace {
void StartHeldTask(TransferChannel* channel);
void StartOnWorker(TransferChannel* channel, ChannelTaskEntry entry);
} // namespace

void TransferChannelAbort(TransferChannel* channel, OSStatus status) {
    if (status == noErr || channel == nullptr)
        return;
    ChannelTaskEntry heldConsumer = nullptr;
    {
        ChannelRegion hold(channel);
        if (ChannelStatus(channel) != noErr)
            return;
        __atomic_store_n(&channel->status, status, __ATOMIC_RELEASE);
        __atomic_store_n(&channel->consumerOnData, false, __ATOMIC_RELEASE);
        heldConsumer = channel->heldConsumer;
        channel->heldConsumer = nullptr;
        ChannelPostQuit(channel->freeQueue);
        ChannelPostQuit(channel->freeQueue);
        ChannelPostQuit(channel->fullQueue);
        for (ChannelEndpoint* endpoint : {&channel->producer, &channel->consumer, &channel->stream}) {
            ChannelPostQuit(endpoint->commandQueue);
            ChannelPostQuit(endpoint->replyQueue);
            // Wakes a task blocked in a socket call; its owner closes it.
            if (endpoint->descriptor >= 0)
                shutdown(endpoint->descriptor, SHUT_RDWR);
        }
    }
    const char quit = 'Q';
    ssize_t ignored = write(channel->wakeWrite, &quit, 1);
    (void)ignored;
    // A task held for the next start (or for the data) runs now, to see the
    // abort and end.
    StartHeldTask(channel);
    if (heldConsumer != nullptr)
        StartOnWorker(channel, heldConsumer);
    // The session may be waiting for its server meanwhile: it looks at the
    // channel's status on waking.
    WakeCooperativeThreads();
}

OSStatus ChannelWaitQueue(MPQueueID queue, SInt32& kind, void*& data, Duration timeout) {
    void* k = nullptr;
    void* d = nullptr;
    OSStatus status = MPWaitOnQueue(queue, &k, &d, nullptr, timeout);
    if (status == noErr) {
        kind = SInt32(intptr_t(k));
        data = d;
    } else {
        kind = status == kMPTimeoutErr ? kChannelTimeout : kChannelQuit;
        data = nullptr;
    }
    return status;
}

namespace {

// A buffer made now for a channel whose made buffers are all in use, while
// it has made fewer than kChannelBufferCount; nil otherwise.
ChannelBuffer* MakeAnotherBuffer(TransferChannel* channel) {
    if (__atomic_fetch_add(&channel->madeBuffers, 1u, __ATOMIC_RELAXED) >= kChannelBufferCount) {
        __atomic_fetch_sub(&channel->madeBuffers, 1u, __ATOMIC_RELAXED);
        return nullptr;
    }
    auto* buffer = static_cast<ChannelBuffer*>(
        MPAllocateAligned(sizeof(ChannelBuffer), kMPAllocate4096ByteAligned, 0));
    if (buffer == nullptr)
        __atomic_fetch_sub(&channel->madeBuffers, 1u, __ATOMIC_RELAXED);
    return buffer;
}

} // namespace

void ChannelGetFreeBuffer(TransferChannel* channel, ChannelBuffer*& buffer) {
    buffer = nullptr;
    if (ChannelStatus(channel) != noErr)
        return;
    SInt32 kind;
    void* data;
    ChannelWaitQueue(channel->freeQueue, kind, data, kDurationImmediate);
    if (kind == kChannelTimeout) {
        if ((buffer = MakeAnotherBuffer(channel)) != nullptr) {
            buffer->length = 0;
            return;
        }
        ChannelWaitQueue(channel->freeQueue, kind, data, kDurationForever);
    }
    if (kind != kChannelBuffer) {
        TransferChannelAbort(channel, kChannelNoFreeBufferErr);
        return;
    }
    buffer = static_cast<ChannelBuffer*>(data);
    buffer->length = 0;
}

Boolean ChannelTryGetFreeBuffer(TransferChannel* channel, ChannelBuffer*& buffer) {
    buffer = nullptr;
    if (ChannelStatus(channel) != noErr)
        return false;
    SInt32 kind;
    void* data;
    ChannelWaitQueue(channel->freeQueue, kind, data, kDurationImmediate);
    if (kind == kChannelTimeout) {
        buffer = MakeAnotherBuffer(channel);
        if (buffer != nullptr)
            buffer->length = 0;
        return buffer != nullptr;
    }
    if (kind != kChannelBuffer) {
        TransferChannelAbort(channel, kChannelNoFreeBufferErr);
        return false;
    }
    buffer = static_cast<ChannelBuffer*>(data);
    buffer->length = 0;
    return true;
}

OSStatus ChannelTakeHeldBuffer(TransferChannel* channel, ChannelBuffer*& buffer) {
    ChannelRegion hold(channel);
    if (ChannelStatus(channel) != noErr)
        return ChannelStatus(channel);
    buffer = channel->heldBuffer;
    channel->heldBuffer = nullptr;
    if (buffer != nullptr)
        buffer->length = 0;
    return noErr;
}

namespace {

// The consumer held for the stream's first post, if any; once taken (or
// found missing) the producer's posts no longer enter the region for it.
ChannelTaskEntry TakeHeldConsumer(TransferChannel* channel) {
    if (!__atomic_load_n(&channel->consumerOnData, __ATOMIC_ACQUIRE))
        return nullptr;
    ChannelRegion hold(channel);
    __atomic_store_n(&channel->consumerOnData, false, __ATOMIC_RELEASE);
    const ChannelTaskEntry held = channel->heldConsumer;
    channel->heldConsumer = nullptr;
    return held;
}

void PostFull(TransferChannel* channel, ChannelBuffer*& buffer) {
    __atomic_fetch_add(&channel->inFlight, SInt32(buffer->length), __ATOMIC_RELAXED);
    MPNotifyQueue(channel->fullQueue, Word(kChannelBuffer), buffer, nullptr);
    buffer = nullptr;
}

} // namespace

void ChannelPostFullBuffer(TransferChannel* channel, ChannelBuffer*& buffer) {
    PostFull(channel, buffer);
    // More is coming: the consumer writes meanwhile, on a worker of its own.
    if (const ChannelTaskEntry held = TakeHeldConsumer(channel))
        StartOnWorker(channel, held);
}

void ChannelPostEnd(TransferChannel* channel) {
    MPNotifyQueue(channel->fullQueue, Word(kChannelEnd), nullptr, nullptr);
    // The whole stream is queued: the consumer takes it without waiting, so
    // it runs here. Its last act tells the channel it ended; the caller's
    // own endpoint, still set, keeps the session from disposing of the
    // channel meanwhile.
    if (const ChannelTaskEntry held = TakeHeldConsumer(channel))
        held(channel);
}

void ChannelPostLastBuffer(TransferChannel* channel, ChannelBuffer*& buffer) {
    if (buffer != nullptr)
        PostFull(channel, buffer);
    ChannelPostEnd(channel);
}

namespace {

void ReceiveFull(TransferChannel* channel, SInt32& kind, ChannelBuffer*& buffer, Duration timeout) {
    kind = kChannelQuit;
    buffer = nullptr;
    if (ChannelStatus(channel) != noErr)
        return;
    void* data;
    ChannelWaitQueue(channel->fullQueue, kind, data, timeout);
    if (kind == kChannelBuffer) {
        buffer = static_cast<ChannelBuffer*>(data);
        __atomic_fetch_sub(&channel->inFlight, SInt32(buffer->length), __ATOMIC_RELAXED);
    }
}

} // namespace

void ChannelGetFullBuffer(TransferChannel* channel, SInt32& kind, ChannelBuffer*& buffer) {
    ReceiveFull(channel, kind, buffer, kDurationForever);
}

void ChannelPollFullBuffer(TransferChannel* channel, SInt32& kind, ChannelBuffer*& buffer) {
    ReceiveFull(channel, kind, buffer, kDurationImmediate);
}

void ChannelReleaseBuffer(TransferChannel* channel, ChannelBuffer*& buffer) {
    if (buffer == nullptr)
        return;
    bool held = false;
    {
        ChannelRegion hold(channel);
        if (channel->heldBuffer == nullptr) {
            channel->heldBuffer = buffer;
            held = true;
        }
    }
    if (!held)
        MPNotifyQueue(channel->freeQueue, Word(kChannelBuffer), buffer, nullptr);
    buffer = nullptr;
}

void ChannelPostQuit(MPQueueID queue) {
    if (queue != nullptr)
        MPNotifyQueue(queue, Word(kChannelQuit), nullptr, nullptr);
}

namespace {

// Non-blocking from the start: no flags to read and set afterwards.
OSStatus CreateStreamSocket(int& descriptor) {
    descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor >= 0)
        return noErr;
    descriptor = -1;
    return ErrnoAsOSStatus();
}

} // namespace

OSStatus CreateBoundSocket(int& descriptor) {
    if (OSStatus status = CreateStreamSocket(descriptor))
        return status;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        OSStatus status = ErrnoAsOSStatus();
        CloseSocket(descriptor);
        return status;
    }
    return noErr;
}

void CloseSocket(int& descriptor) {
    CloseDescriptor(descriptor);
}

OSStatus ChannelCreateSocket(TransferChannel* channel, int& descriptor) {
    if (ChannelStatus(channel) != noErr)
        return ChannelStatus(channel);
    int made = -1;
    OSStatus status = CreateStreamSocket(made);
    if (status != noErr)
        return status;
    {
        ChannelRegion hold(channel);
        if (ChannelStatus(channel) == noErr) {
            descriptor = made;
            return noErr;
        }
        status = ChannelStatus(channel);
    }
    CloseSocket(made);
    return status;
}

Boolean ChannelCloseDescriptor(TransferChannel* channel, int& descriptor) {
    int taken;
    {
        ChannelRegion hold(channel);
        taken = descriptor;
        descriptor = -1;
    }
    return CloseDescriptor(taken);
}

OSStatus ChannelConnect(TransferChannel* channel, int descriptor, UInt32 address, UInt16 port,
                        SInt32 timeout) {
    return ConnectWithTimeout(descriptor, address, port, channel->wakeRead, timeout);
}

OSStatus ChannelConnectHost(TransferChannel* channel, int& descriptor, const SafeString& host, UInt16 port,
                            Boolean forReceiving, Boolean forSending) {
    UInt32 addresses[9];
    SInt32 count = 0;
    OSStatus status = ResolveHostAddress(host, addresses, 9, count);
    for (SInt32 i = 0; i < count; ++i) {
        if (ChannelStatus(channel) != noErr)
            return ChannelStatus(channel);
        int s = -1;
        if ((status = CreateBoundSocket(s)) != noErr)
            continue;
        if (forReceiving)
            ConfigureDataReceiveSocket(s);
        if (forSending)
            ConfigureDataSendSocket(s);
        if ((status = ChannelConnect(channel, s, addresses[i], port)) != noErr) {
            CloseSocket(s);
            continue;
        }
        ChannelRegion hold(channel);
        if (ChannelStatus(channel) != noErr) {
            status = ChannelStatus(channel);
            CloseSocket(s);
            return status;
        }
        descriptor = s;
        return noErr;
    }
    return status;
}

OSStatus ChannelAccept(TransferChannel* channel, int& descriptor) {
    return ChannelAcceptFrom(channel, descriptor, 0);
}

OSStatus ChannelAcceptFrom(TransferChannel* channel, int& descriptor, UInt32 peer, SInt32 timeout) {
    if (ChannelStatus(channel) != noErr)
        return ChannelStatus(channel);
    // One limit for the whole wait: strangers knocking must not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
    int accepted = -1;
    OSStatus status;
    for (;;) {
        SInt32 left = -1;
        if (timeout >= 0) {
            const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            left = SInt32(std::max<std::chrono::microseconds::rep>(remaining.count(), 0));
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        status = AcceptWithTimeout(descriptor, reinterpret_cast<sockaddr*>(&from), &length, accepted,
                                   channel->wakeRead, left);
        if (status != noErr || peer == 0 ||
            (from.sin_family == AF_INET && ntohl(from.sin_addr.s_addr) == peer))
            break;
        // Anyone who can reach the announced port could otherwise hand us the
        // file (or take our upload) before the server connects.
        CloseSocket(accepted);
        accepted = -1;
        if (ChannelStatus(channel) != noErr)
            return ChannelStatus(channel);
    }
    ChannelRegion hold(channel);
    if (status == noErr && ChannelStatus(channel) == noErr) {
        int listening = descriptor;
        descriptor = accepted;
        CloseSocket(listening);
        return noErr;
    }
    CloseSocket(accepted);
    return status != noErr ? status : ChannelStatus(channel);
}

namespace {

void ReleaseWorkers(ChannelWorkers* workers) {
    if (workers->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    DeleteQueue(workers->jobs);
    while (workers->stashed > 0)
        MPFree(workers->stash[--workers->stashed]);
    CloseDescriptor(workers->wakeRead);
    CloseDescriptor(workers->wakeWrite);
    delete workers;
}

OSStatus RunOnWorker(ChannelWorkers* workers, TransferChannel* channel, ChannelTaskEntry entry,
                     ChannelTaskEntry second = nullptr);

// A task that no thread could be found for runs on the caller's, once the
// channel is aborted: every wait of a task ends at the abort, so it only
// closes what it holds and tells the channel it has ended.
void RunHere(TransferChannel* channel, ChannelTaskEntry entry, OSStatus status) {
    TransferChannelAbort(channel, status);
    entry(channel);
}

// A worker's life: each job is one channel task, run to its end (its last
// act tells the channel it has ended); then it parks for the next. A job
// may bring a second task, which the worker first hands to another.
OSStatus WorkerTask(void* parameter) {
    auto* workers = static_cast<ChannelWorkers*>(parameter);
    for (;;) {
        void* entry = nullptr;
        void* channel = nullptr;
        void* second = nullptr;
        if (MPWaitOnQueue(workers->jobs, &entry, &channel, &second, kDurationForever) != noErr ||
            entry == nullptr)
            break;
        auto* ch = static_cast<TransferChannel*>(channel);
        if (second != nullptr) {
            const auto other = reinterpret_cast<ChannelTaskEntry>(second);
            if (const OSStatus status = RunOnWorker(workers, ch, other))
                RunHere(ch, other, status);
        }
        reinterpret_cast<ChannelTaskEntry>(entry)(channel);
        workers->idle.fetch_add(1, std::memory_order_release);
    }
    ReleaseWorkers(workers);
    return noErr;
}

// Hands the task (and the one to pass on, if any) to a parked worker, or to
// a new one when all are busy (a worker that has just told its channel it
// ended may not be parked yet).
OSStatus RunOnWorker(ChannelWorkers* workers, TransferChannel* channel, ChannelTaskEntry entry,
                     ChannelTaskEntry second) {
    SInt32 idle = workers->idle.load(std::memory_order_acquire);
    while (idle > 0 && !workers->idle.compare_exchange_weak(idle, idle - 1, std::memory_order_acq_rel))
        ;
    if (idle == 0) {
        workers->references.fetch_add(1, std::memory_order_relaxed);
        MPTaskID task = nullptr;
        const OSStatus status =
            MPCreateTask(WorkerTask, workers, kChannelTaskStackSize, nullptr, nullptr, nullptr, 0, &task);
        if (status != noErr) {
            workers->references.fetch_sub(1, std::memory_order_relaxed);
            return status;
        }
        workers->started.fetch_add(1, std::memory_order_relaxed);
    }
    const OSStatus status = MPNotifyQueue(workers->jobs, reinterpret_cast<void*>(entry), channel,
                                          reinterpret_cast<void*>(second));
    // Not handed over: the worker (claimed or new) is still there for the next one.
    if (status != noErr)
        workers->idle.fetch_add(1, std::memory_order_release);
    return status;
}

void StartOnWorker(TransferChannel* channel, ChannelTaskEntry entry) {
    if (const OSStatus status = RunOnWorker(channel->workers, channel, entry))
        RunHere(channel, entry, status);
}

// The task held for the next start, if any, goes to a worker of its own.
void StartHeldTask(TransferChannel* channel) {
    ChannelTaskEntry held;
    {
        ChannelRegion hold(channel);
        held = channel->heldEntry;
        channel->heldEntry = nullptr;
        channel->pairStarts = false;
    }
    if (held != nullptr)
        StartOnWorker(channel, held);
}

} // namespace

OSStatus ChannelWorkersCreate(ChannelWorkers*& workers) {
    workers = new (std::nothrow) ChannelWorkers;
    if (workers == nullptr)
        return memFullErr;
    const OSStatus status = MyMPCreateQueue(workers->jobs, 4);
    if (status != noErr) {
        delete workers;
        workers = nullptr;
    }
    return status;
}

void ChannelWorkersDispose(ChannelWorkers*& workers) {
    if (workers == nullptr)
        return;
    // One end for every worker: a parked one takes it now, one still
    // finishing its last task after that task.
    for (SInt32 n = workers->started.load(std::memory_order_relaxed); n > 0; --n)
        MPNotifyQueue(workers->jobs, nullptr, nullptr, nullptr);
    ReleaseWorkers(workers);
    workers = nullptr;
}

SInt32 ChannelWorkersStarted(const ChannelWorkers* workers) {
    return workers == nullptr ? 0 : workers->started.load(std::memory_order_relaxed);
}

SInt32 ChannelWorkersParked(const ChannelWorkers* workers) {
    return workers == nullptr ? 0 : workers->idle.load(std::memory_order_acquire);
}

OSStatus StartEndpointTask(TransferChannel* channel, ChannelEndpoint& endpoint, ChannelTaskEntry entry) {
    ChannelRegion hold(channel);
    MPTaskID task = nullptr;
    OSStatus status;
    if (&endpoint == &channel->consumer && channel->consumerOnData && channel->heldConsumer == nullptr &&
        ChannelStatus(channel) == noErr) {
        // Held for the producer's first post, which runs it or hands it on.
        channel->heldConsumer = entry;
        status = noErr;
        task = reinterpret_cast<MPTaskID>(channel->workers);
    } else if (channel->workers != nullptr && channel->pairStarts && channel->heldEntry == nullptr &&
        ChannelStatus(channel) == noErr) {
        // Held for the next start, which wakes one worker for both.
        channel->pairStarts = false;
        channel->heldEntry = entry;
        status = noErr;
        task = reinterpret_cast<MPTaskID>(channel->workers);
    } else if (channel->workers != nullptr) {
        status = RunOnWorker(channel->workers, channel, entry, channel->heldEntry);
        if (status == noErr)
            channel->heldEntry = nullptr;
        // Only "running or not" is asked of the id; the worker is not known
        // until it takes the job.
        task = reinterpret_cast<MPTaskID>(channel->workers);
    } else {
        status = MPCreateTask(entry, channel, kChannelTaskStackSize, nullptr, nullptr, nullptr, 0, &task);
    }
    endpoint.task = status == noErr ? task : nullptr;
    return status;
}

void TransferChannelWakeWhenSettled(TransferChannel* channel) {
    ChannelRegion hold(channel);
    channel->wakeWhenSettled = true;
}

void ClearEndpointTask(TransferChannel* channel, ChannelEndpoint& endpoint) {
    Boolean wake;
    {
        ChannelRegion hold(channel);
        endpoint.task = nullptr;
        // Read inside the region: once the last task is out, the session
        // may dispose of the channel at any moment.
        wake = !channel->wakeWhenSettled ||
               (channel->producer.task == nullptr && channel->consumer.task == nullptr &&
                channel->stream.task == nullptr);
    }
    // The session may be waiting for its tasks to end.
    if (wake)
        WakeCooperativeThreads();
}

void TransferChannelPairTaskStarts(TransferChannel* channel) {
    ChannelRegion hold(channel);
    channel->pairStarts = channel->workers != nullptr;
}

void TransferChannelStartConsumerOnData(TransferChannel* channel) {
    ChannelRegion hold(channel);
    __atomic_store_n(&channel->consumerOnData, channel->workers != nullptr, __ATOMIC_RELEASE);
}

Boolean ChannelTasksRunning(TransferChannel* channel) {
    // Whoever waits for the tasks' end would otherwise wait for a held one.
    StartHeldTask(channel);
    ChannelRegion hold(channel);
    return channel->producer.task != nullptr || channel->consumer.task != nullptr ||
           channel->stream.task != nullptr;
}

namespace {

// A sink's life: every full buffer handed to `take` until the end of the
// stream, then the consumer endpoint cleared.
template <class Take> OSStatus RunSink(TransferChannel* channel, Take take) {
    while (ChannelStatus(channel) == noErr) {
        SInt32 kind;
        ChannelBuffer* buffer;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind == kChannelEnd)
            break;
        if (kind != kChannelBuffer) {
            TransferChannelAbort(channel, kChannelUnexpectedMessageErr);
            break;
        }
        take(*buffer);
        ChannelReleaseBuffer(channel, buffer);
    }
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}

OSStatus TranscriptSinkTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    Boolean pending = channel->pendingCR;
    return RunSink(channel, [&](ChannelBuffer& buffer) {
        if (channel->transcriptMode != 0) {
            const size_t n = ConvertLineEndingsInPlace(buffer.data, buffer.length, pending, false);
            PostTranscriptData(buffer.data, SInt32(n), channel->transcriptMode);
        }
    });
}

OSStatus MemorySinkTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    ChannelMemory* memory = channel->memory;
    return RunSink(channel, [&](const ChannelBuffer& buffer) {
        if (memory->length < memory->capacity) {
            const UInt64 room = memory->capacity - memory->length;
            std::memcpy(memory->bytes + memory->length, buffer.data,
                        size_t(room < buffer.length ? room : buffer.length));
        }
        memory->length += buffer.length;
    });
}

} // namespace

OSStatus StartTranscriptSink(TransferChannel* channel) {
    return StartEndpointTask(channel, channel->consumer, TranscriptSinkTask);
}

OSStatus StartMemorySink(TransferChannel* channel, ChannelMemory* memory) {
    memory->length = 0;
    {
        ChannelRegion hold(channel);
        channel->memory = memory;
    }
    return StartEndpointTask(channel, channel->consumer, MemorySinkTask);
}
