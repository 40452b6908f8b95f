// The transfer channel: all that a session's cooperative thread shares with
// the preemptive tasks that do its blocking I/O. Up to sixteen 256 KB
// buffers cycle through two queues (free and full); three endpoint records name the
// tasks (producer, consumer, HTTP stream); a first-error-wins status and a
// wake pipe end every wait at once when something fails.
//
// Rules every task follows: it is created inside the channel's region with
// the channel as its one parameter and a 64 KB stack; it reports a failure
// with TransferChannelAbort and touches no session field; every blocking wait
// watches the wake pipe; its last act is to close its own descriptor and set
// its endpoint's task id to 0 inside the region. Only the owning task closes
// an endpoint's descriptor: an abort shuts sockets down instead, because a
// closed number is reused by the next open and a task about to use it would
// then read or write another file.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "Threads/Multiprocessing.h"
#include "macbinary/SafeString.h"

enum : OSStatus {
    kChannelUnexpectedMessageErr = -976006,
    kChannelCloseSocketErr = -976015,
    kChannelNoFreeBufferErr = -976020,
};

// A buffer is large enough that the reading and writing tasks wake each
// other once for many socket reads or SFTP blocks (a wake-up per 64 KB cost
// a fast transfer thousands of context switches), and the socket reads and
// file writes go in blocks this large where the socket has them.
// The most buffers one channel makes (it makes them as they are needed), so
// a transfer holds at most 4 MB: an SFTP download's 71 blocks in flight take
// 9, the file's writer the rest.
enum : UInt32 { kChannelBufferSize = 262144, kChannelBufferCount = 16, kChannelTaskStackSize = 65536 };

// Queue messages: (kind, data, 0).
enum : SInt32 {
    kChannelQuit = 1,
    kChannelBuffer = 2,
    kChannelEnd = 3,
    kChannelTimeout = 4,
};

struct ChannelBuffer {
    UInt8 data[kChannelBufferSize];
    SInt64 endPosition; // the stream position just after this buffer's data
    UInt32 length;
};

struct ChannelEndpoint {
    MPTaskID task;    // nil when no task runs
    int descriptor;   // -1 when closed
    void* taskRecord; // owned by the endpoint, freed with the channel
    void (*disposeTaskRecord)(void*);
    MPQueueID commandQueue;
    MPQueueID replyQueue;
};

struct ChannelWorkers;

// Where the memory sink keeps a small body: its first `capacity` bytes in
// `bytes`; `length` counts every byte that came, so a longer body shows.
struct ChannelMemory {
    UInt8* bytes;
    UInt32 capacity;
    UInt64 length;
};

struct TransferChannel {
    MPCriticalRegionID region;
    // Where its tasks run: parked workers of the session, or (nil) a new
    // thread for each task.
    ChannelWorkers* workers;
    OSStatus status;
    int wakeRead;
    int wakeWrite;
    SInt32 transcriptMode; // 0 none, 1 text, 2 markup
    SInt32 transferMode;   // 1 text, 2 binary
    SInt32 lineEndingMode; // 1 CR, 2 LF, 3 CR LF
    MPQueueID freeQueue;
    MPQueueID fullQueue;
    ChannelBuffer* heldBuffer;
    // Buffers the channel has made so far, at most kChannelBufferCount: a
    // new one only when every one made is in use, so a slow transfer keeps
    // few resident. Changed atomically by whichever task wants one.
    UInt32 madeBuffers;
    ChannelEndpoint producer;
    ChannelEndpoint consumer;
    ChannelEndpoint stream;
    SInt64 startPosition;
    Boolean pendingCR;
    SInt64 filePosition;
    SInt64 secondPosition;
    SInt64 bytesDone;
    // Bytes posted and not yet taken: changed and read atomically, so that
    // neither side enters the region for it on every buffer.
    SInt32 inFlight;
    // A task's end wakes the cooperative threads only once no task is left
    // (TransferChannelWakeWhenSettled); else at every end.
    Boolean wakeWhenSettled;
    // With a pool, after TransferChannelPairTaskStarts: the first task's
    // entry, held until the next task starts and its worker hands it on.
    Boolean pairStarts;
    OSStatus (*heldEntry)(void* channel);
    // After TransferChannelStartConsumerOnData, until the producer first
    // posts (or an abort): set, and the consumer's entry held meanwhile.
    // Read atomically by the producer outside the region.
    Boolean consumerOnData;
    OSStatus (*heldConsumer)(void* channel);
    // The memory sink's store (StartMemorySink), owned by the session.
    ChannelMemory* memory;
};

// The channel's status, read from any task: tasks test it without the
// region between their waits, so it is read and written atomically.
inline OSStatus ChannelStatus(const TransferChannel* channel) {
    return __atomic_load_n(&channel->status, __ATOMIC_ACQUIRE);
}

// With `workers`, the channel's tasks run on the pool's threads and its
// buffers come from (and go back to) the pool's stash.
OSStatus TransferChannelCreate(TransferChannel*& channel, ChannelWorkers* workers = nullptr);
// Tasks must have ended. Nil does nothing; the variable becomes nil.
void TransferChannelDispose(TransferChannel*& channel);
// The first non-zero status wins; later ones change nothing. The tasks'
// waits end through the wake pipe, the cooperative threads' waits through
// WakeCooperativeThreads (their conditions look at the status).
void TransferChannelAbort(TransferChannel* channel, OSStatus status);
// For a session whose waits look only at the whole channel (its tasks all
// ended, its abort), never at one task's end: from now on a task that ends
// wakes the cooperative threads only when it was the last, so the tasks of
// one transfer cost the main loop one wake, not one each. Before the tasks
// start.
void TransferChannelWakeWhenSettled(TransferChannel* channel);
// For a session that starts its two tasks one right after the other: with a
// pool, the first start only holds its task, and the second hands both to
// one worker, which passes the first on to another. The session's thread
// then wakes one worker per transfer instead of two. An abort, or a look at
// whether tasks run (as every wait for their end makes), starts a task still
// held. Before the tasks start.
void TransferChannelPairTaskStarts(TransferChannel* channel);
// For a download of many small files: with a pool, the consumer's start is
// held until the producer has data. When the stream's end is posted with no
// buffer before it (the whole body came in one), the producer runs the
// consumer itself, on its own thread, so the file costs no second worker's
// wake-up nor a hand-off between the two; a longer stream's first buffer
// hands the consumer to a worker as usual, so it writes while the rest
// arrives. An abort starts a held consumer, to see it and end. Before the
// tasks start.
void TransferChannelStartConsumerOnData(TransferChannel* channel);

OSStatus ChannelWaitQueue(MPQueueID queue, SInt32& kind, void*& data, Duration timeout);
void ChannelGetFreeBuffer(TransferChannel* channel, ChannelBuffer*& buffer);
Boolean ChannelTryGetFreeBuffer(TransferChannel* channel, ChannelBuffer*& buffer);
OSStatus ChannelTakeHeldBuffer(TransferChannel* channel, ChannelBuffer*& buffer);
void ChannelPostFullBuffer(TransferChannel* channel, ChannelBuffer*& buffer);
void ChannelPostEnd(TransferChannel* channel);
// The stream's last buffer (nil: none) and its end, in one: a consumer held
// for the data then runs on the caller's thread (see
// TransferChannelStartConsumerOnData).
void ChannelPostLastBuffer(TransferChannel* channel, ChannelBuffer*& buffer);
void ChannelGetFullBuffer(TransferChannel* channel, SInt32& kind, ChannelBuffer*& buffer);
// As ChannelGetFullBuffer without waiting: kind kChannelTimeout when nothing
// has arrived.
void ChannelPollFullBuffer(TransferChannel* channel, SInt32& kind, ChannelBuffer*& buffer);
void ChannelReleaseBuffer(TransferChannel* channel, ChannelBuffer*& buffer);
void ChannelPostQuit(MPQueueID queue);

// A non-blocking IPv4 stream socket bound to any local address and port.
OSStatus CreateBoundSocket(int& descriptor);
void CloseSocket(int& descriptor);
// A non-blocking IPv4 stream socket for the channel to connect: left unbound,
// since the connect takes a local address and port itself.
OSStatus ChannelCreateSocket(TransferChannel* channel, int& descriptor);
// Takes the descriptor out under the region, then closes it: true when the
// close succeeded (or there was nothing to close).
Boolean ChannelCloseDescriptor(TransferChannel* channel, int& descriptor);
// Waits at most `timeout` microseconds for the connection (-1: as long as the
// system tries), and ends at once when the channel is aborted.
OSStatus ChannelConnect(TransferChannel* channel, int descriptor, UInt32 address, UInt16 port,
                        SInt32 timeout = -1);
OSStatus ChannelConnectHost(TransferChannel* channel, int& descriptor, const SafeString& host, UInt16 port,
                            Boolean forReceiving, Boolean forSending);
OSStatus ChannelAccept(TransferChannel* channel, int& descriptor);
// As ChannelAccept, but a connection from any other IPv4 address than `peer`
// (host order; 0 takes anyone) is closed and the wait goes on, for at most
// `timeout` microseconds in all (-1: no limit; then -3259).
OSStatus ChannelAcceptFrom(TransferChannel* channel, int& descriptor, UInt32 peer, SInt32 timeout = -1);

// The tasks, buffers and wake pipe of a session's successive channels. A
// task's work ended, its thread parks on the pool's queue until the next
// channel hands it an entry, and a disposed channel's buffers and wake pipe
// (unless an abort wrote to it) wait for the next channel, so a session of
// many small transfers starts its threads, maps its buffers and makes its
// pipe once instead of for every file. Only the session's thread makes and
// disposes of the channels of one pool.
OSStatus ChannelWorkersCreate(ChannelWorkers*& workers);
// The channels that used the pool must have no task left. Parked workers end
// at once; nil does nothing; the variable becomes nil.
void ChannelWorkersDispose(ChannelWorkers*& workers);
// How many threads the pool has started, and how many of them are parked.
SInt32 ChannelWorkersStarted(const ChannelWorkers* workers);
SInt32 ChannelWorkersParked(const ChannelWorkers* workers);

using ChannelTaskEntry = OSStatus (*)(void* channel);
OSStatus StartEndpointTask(TransferChannel* channel, ChannelEndpoint& endpoint, ChannelTaskEntry entry);
// The task's last act: its id 0, inside the region; the waiting threads are
// woken (only when it was the last, after TransferChannelWakeWhenSettled).
void ClearEndpointTask(TransferChannel* channel, ChannelEndpoint& endpoint);
// Whether any endpoint still has a task.
Boolean ChannelTasksRunning(TransferChannel* channel);

// Guards the region for a scope.
struct ChannelRegion {
    explicit ChannelRegion(TransferChannel* channel) : region(channel->region) {
        MPEnterCriticalRegion(region, kDurationForever);
    }
    ~ChannelRegion() { MPExitCriticalRegion(region); }
    ChannelRegion(const ChannelRegion&) = delete;
    ChannelRegion& operator=(const ChannelRegion&) = delete;
    MPCriticalRegionID region;
};

// The consumer for a stream that goes to no file: shows the data in the
// transcript when the channel's transcript mode asks, else drops it.
OSStatus StartTranscriptSink(TransferChannel* channel);
// The consumer for a small reply the session reads itself: the body's first
// bytes go into `memory` (which must last until the task ends), the rest is
// counted and dropped.
OSStatus StartMemorySink(TransferChannel* channel, ChannelMemory* memory);
