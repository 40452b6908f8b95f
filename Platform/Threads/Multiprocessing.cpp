#include "Threads/Multiprocessing.h"

#include "Threads/Threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// An empty optional means "wait without limit".
std::optional<Clock::time_point> DeadlineFor(Duration timeout) {
    if (timeout == kDurationForever)
        return std::nullopt;
    if (timeout >= 0)
        return Clock::now() + std::chrono::milliseconds(timeout);
    return Clock::now() + std::chrono::microseconds(-static_cast<SInt64>(timeout));
}

// How long a wait on a queue watches it before it sleeps. A sleeping thread
// is woken through the scheduler, and on a virtual machine whose processor
// has halted meanwhile through the host, some 50 to 60 us later; a
// request/reply step between a session and its task takes less than that,
// so without the watch every step would pay two such wake-ups. A wait costs
// at most this much processor time more.
constexpr auto kQueueWatchBeforeSleep = std::chrono::microseconds(20);

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Ids are numbers, never addresses, so a stale id is refused instead of
// reaching freed memory.
std::atomic<std::uintptr_t> gNextID{0x10};

std::uintptr_t NewID() {
    return gNextID.fetch_add(0x10);
}

struct Message {
    void* p1;
    void* p2;
    void* p3;
};

struct Queue {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Message> ring; // circular; grows when full
    size_t head = 0;
    size_t count = 0;
    size_t reserve = 0;
    size_t watchers = 0; // cooperative threads polling this queue
    bool deleted = false;
    std::atomic<size_t> queued{0}; // `count`, for a look without the lock

    bool Push(const Message& m) {
        if (count == ring.size()) {
            try {
                std::vector<Message> bigger(ring.empty() ? 8 : ring.size() * 2);
                for (size_t i = 0; i < count; ++i)
                    bigger[i] = ring[(head + i) % ring.size()];
                ring.swap(bigger);
                head = 0;
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        ring[(head + count) % ring.size()] = m;
        ++count;
        queued.store(count, std::memory_order_release);
        return true;
    }
    Message Pop() {
        Message m = ring[head];
        head = (head + 1) % ring.size();
        --count;
        queued.store(count, std::memory_order_relaxed);
        return m;
    }
};

// Returns once the queue holds a message, the watch time is over or the
// deadline has passed, whichever comes first; the caller takes the lock and
// looks again either way.
void WatchBeforeSleeping(const Queue& q, const std::optional<Clock::time_point>& deadline) {
    if (q.queued.load(std::memory_order_acquire) != 0)
        return;
    auto end = Clock::now() + kQueueWatchBeforeSleep;
    if (deadline && *deadline < end)
        end = *deadline;
    while (q.queued.load(std::memory_order_acquire) == 0 && Clock::now() < end)
        Relax();
}

// A region's holder: the task, and on the main OS thread also the
// cooperative thread, since every cooperative thread runs as the same task.
struct Holder {
    MPTaskID task = nullptr;
    ThreadID thread = kNoThreadID;
    bool operator==(const Holder&) const = default;
};

Holder CurrentHolder() {
    Holder self{MPCurrentTaskID(), kNoThreadID};
    GetCurrentThread(&self.thread);
    return self;
}

struct Region {
    std::mutex lock;
    std::condition_variable released;
    Holder owner;
    UInt32 depth = 0;
    bool deleted = false;
};

// Queues and critical regions by id, all under one lock.
template <class T> using Registry = std::unordered_map<std::uintptr_t, std::shared_ptr<T>>;

struct Task {
    pthread_t thread;
    bool ended = false; // set only while stopping, for the one who joins it
};

struct Services {
    std::mutex lock;
    Registry<Queue> queues;
    Registry<Region> regions;
    std::unordered_map<std::uintptr_t, Task> tasks; // live tasks made by MPCreateTask
    std::condition_variable taskEnded;
    bool stopping = false;
};

// Never destroyed: tasks may still be running while exit() destroys statics,
// and each of their calls goes through here.
Services& TheServices() {
    static auto* services = new Services;
    return *services;
}
std::atomic<bool> gStopping{false};
std::atomic<MPWakeProc> gWakeProc{nullptr};

template <class T, class ID> std::shared_ptr<T> Find(Registry<T>& registry, ID id) {
    std::lock_guard<std::mutex> guard(TheServices().lock);
    auto it = registry.find(reinterpret_cast<std::uintptr_t>(id));
    return it == registry.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> FindQueue(MPQueueID id) {
    return Find(TheServices().queues, id);
}

std::shared_ptr<Region> FindRegion(MPCriticalRegionID id) {
    return Find(TheServices().regions, id);
}

// A new object under a new id in `*id`.
template <class T, class ID> OSStatus Register(Registry<T>& registry, ID* id) {
    if (id == nullptr)
        return paramErr;
    *id = nullptr;
    try {
        auto object = std::make_shared<T>();
        std::uintptr_t made = NewID();
        std::lock_guard<std::mutex> guard(TheServices().lock);
        registry.emplace(made, std::move(object));
        *id = reinterpret_cast<ID>(made);
    } catch (const std::bad_alloc&) {
        return kMPInsufficientResourcesErr;
    }
    return noErr;
}

// Takes the object out of the registry; nil for an unknown id.
template <class T, class ID> std::shared_ptr<T> Unregister(Registry<T>& registry, ID id) {
    std::lock_guard<std::mutex> guard(TheServices().lock);
    auto it = registry.find(reinterpret_cast<std::uintptr_t>(id));
    if (it == registry.end())
        return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    registry.erase(it);
    return object;
}

thread_local std::uintptr_t tTaskID = 0;

struct TaskStart {
    TaskProc entry;
    void* parameter;
    MPQueueID notifyQueue;
    void* termination1;
    void* termination2;
    std::uintptr_t id;
};

void* TaskThread(void* raw) {
    Services& services = TheServices();
    std::unique_ptr<TaskStart> start(static_cast<TaskStart*>(raw));
    tTaskID = start->id;
    OSStatus result = start->entry(start->parameter);
    // Ended: once stopping has begun, the stopper joins the thread;
    // otherwise nobody waits for it, and it lets go of its own resources.
    // (A task no longer listed was given up, and detached, by the stopper.)
    bool joined = false;
    {
        std::lock_guard<std::mutex> guard(services.lock);
        auto it = services.tasks.find(start->id);
        if (it != services.tasks.end()) {
            if (services.stopping) {
                joined = true;
            } else {
                services.tasks.erase(it);
                pthread_detach(pthread_self());
            }
        }
    }
    if (start->notifyQueue != nullptr)
        MPNotifyQueue(start->notifyQueue, start->termination1, start->termination2,
                      reinterpret_cast<void*>(static_cast<std::intptr_t>(result)));
    if (joined) {
        std::lock_guard<std::mutex> guard(services.lock);
        auto it = services.tasks.find(start->id);
        if (it != services.tasks.end()) {
            it->second.ended = true;
            services.taskEnded.notify_all();
        }
    }
    return nullptr;
}

// What precedes each block of MPAllocateAligned: where the allocation
// really starts, the size the caller asked for, and the length of the
// mapping the block was given (0 when it came from the heap).
struct BlockHeader {
    void* base;
    ByteCount size;
    size_t mapped;
};

// Blocks this large are mapped from the system and unmapped when freed. Kept
// in the heap, the big buffers a session takes and frees as a set stayed
// resident after it and were not always reused by the next set, so a
// process grew by a set for each of several sessions.
constexpr size_t kMappedBlockSize = 64 * 1024;

} // namespace

OSStatus MPCreateTask(TaskProc entryPoint, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
                      void* terminationParameter1, void* terminationParameter2, MPTaskOptions,
                      MPTaskID* task) {
    Services& services = TheServices();
    if (task != nullptr)
        *task = nullptr;
    if (entryPoint == nullptr || task == nullptr)
        return paramErr;
    if (notifyQueue != nullptr && FindQueue(notifyQueue) == nullptr)
        return kMPInvalidIDErr;

    auto* start = new (std::nothrow)
        TaskStart{entryPoint, parameter, notifyQueue, terminationParameter1, terminationParameter2, NewID()};
    if (start == nullptr)
        return kMPInsufficientResourcesErr;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = (stackSize + page - 1) / page * page;
        if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
            size = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, size);
    }
    std::uintptr_t id = start->id;
    int err = EAGAIN;
    {
        // Held until the task is listed, so that it cannot end unlisted.
        std::lock_guard<std::mutex> guard(services.lock);
        if (!services.stopping) {
            try {
                auto listed = services.tasks.try_emplace(id).first;
                err = pthread_create(&listed->second.thread, &attr, TaskThread, start);
                if (err != 0)
                    services.tasks.erase(listed);
            } catch (const std::bad_alloc&) {
                err = ENOMEM;
            }
        }
    }
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        return kMPInsufficientResourcesErr;
    }
    *task = reinterpret_cast<MPTaskID>(id);
    return noErr;
}

MPTaskID MPCurrentTaskID() {
    if (tTaskID == 0)
        tTaskID = NewID();
    return reinterpret_cast<MPTaskID>(tTaskID);
}

Boolean MPTaskIsPreemptive(MPTaskID task) {
    Services& services = TheServices();
    if (task == nullptr)
        task = MPCurrentTaskID();
    std::lock_guard<std::mutex> guard(services.lock);
    auto it = services.tasks.find(reinterpret_cast<std::uintptr_t>(task));
    return it != services.tasks.end() && !it->second.ended;
}

void MPYield() {
    sched_yield();
}

OSStatus MPCreateQueue(MPQueueID* queue) {
    return Register(TheServices().queues, queue);
}

OSStatus MPDeleteQueue(MPQueueID queue) {
    std::shared_ptr<Queue> q = Unregister(TheServices().queues, queue);
    if (q == nullptr)
        return kMPInvalidIDErr;
    std::lock_guard<std::mutex> guard(q->lock);
    q->deleted = true;
    q->arrived.notify_all();
    return noErr;
}

OSStatus MPNotifyQueue(MPQueueID queue, void* param1, void* param2, void* param3) {
    std::shared_ptr<Queue> q = FindQueue(queue);
    if (q == nullptr)
        return kMPInvalidIDErr;
    bool watched;
    {
        std::lock_guard<std::mutex> guard(q->lock);
        if (q->deleted || gStopping)
            return kMPDeletedErr;
        if (!q->Push(Message{param1, param2, param3}))
            return kMPInsufficientResourcesErr;
        watched = q->watchers > 0;
    }
    q->arrived.notify_one();
    if (watched) {
        MPWakeProc wake = gWakeProc.load(std::memory_order_acquire);
        if (wake != nullptr)
            wake(queue);
    }
    return noErr;
}

void MPSetWakeProc(MPWakeProc wake) {
    gWakeProc.store(wake, std::memory_order_release);
}

OSStatus MPWatchQueue(MPQueueID queue, Boolean watch) {
    std::shared_ptr<Queue> q = FindQueue(queue);
    if (q == nullptr)
        return kMPInvalidIDErr;
    std::lock_guard<std::mutex> guard(q->lock);
    if (watch)
        ++q->watchers;
    else if (q->watchers > 0)
        --q->watchers;
    return noErr;
}

OSStatus MPWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3, Duration timeout) {
    std::shared_ptr<Queue> q = FindQueue(queue);
    if (q == nullptr)
        return kMPInvalidIDErr;
    auto deadline = DeadlineFor(timeout);
    if (timeout != kDurationImmediate)
        WatchBeforeSleeping(*q, deadline);
    std::unique_lock<std::mutex> guard(q->lock);
    auto gone = [&q] { return q->deleted || gStopping; };
    while (q->count == 0 && !gone()) {
        if (!deadline) {
            q->arrived.wait(guard);
        } else if (Clock::now() >= *deadline ||
                   q->arrived.wait_until(guard, *deadline) == std::cv_status::timeout) {
            // A wait whose time is up (kDurationImmediate always is) must not
            // sleep: the kernel lets a timer already due fire up to its
            // slack (50 us) late, so each look would hold the caller that
            // long, or until the next notification.
            if (q->count == 0 && !gone())
                return kMPTimeoutErr;
        }
    }
    if (q->count == 0 || gStopping)
        return kMPDeletedErr;
    Message m = q->Pop();
    if (param1 != nullptr)
        *param1 = m.p1;
    if (param2 != nullptr)
        *param2 = m.p2;
    if (param3 != nullptr)
        *param3 = m.p3;
    return noErr;
}

OSStatus MPSetQueueReserve(MPQueueID queue, ItemCount count) {
    std::shared_ptr<Queue> q = FindQueue(queue);
    if (q == nullptr)
        return kMPInvalidIDErr;
    std::lock_guard<std::mutex> guard(q->lock);
    if (count > std::numeric_limits<UInt32>::max())
        return kMPInsufficientResourcesErr;
    // Room for everything already queued plus the reserve, so that the
    // reserved notifications never allocate.
    size_t wanted = q->count + count;
    if (wanted > q->ring.size()) {
        try {
            std::vector<Message> bigger(wanted);
            for (size_t i = 0; i < q->count; ++i)
                bigger[i] = q->ring[(q->head + i) % q->ring.size()];
            q->ring.swap(bigger);
            q->head = 0;
        } catch (const std::bad_alloc&) {
            return kMPInsufficientResourcesErr;
        }
    }
    q->reserve = count;
    return noErr;
}

OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region) {
    return Register(TheServices().regions, region);
}

OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region) {
    std::shared_ptr<Region> r = Unregister(TheServices().regions, region);
    if (r == nullptr)
        return kMPInvalidIDErr;
    std::lock_guard<std::mutex> guard(r->lock);
    r->deleted = true;
    r->released.notify_all();
    return noErr;
}

OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout) {
    std::shared_ptr<Region> r = FindRegion(region);
    if (r == nullptr)
        return kMPInvalidIDErr;
    const Holder self = CurrentHolder();
    // On the main OS thread the holder may be another cooperative thread,
    // which runs only when this one yields: blocking here would never end,
    // and would stop the main thread besides. Such a caller yields instead,
    // unless yields are held off: then it waits for a task, and a region
    // that another cooperative thread holds cannot be had.
    const bool heldOff = self.thread != kNoThreadID && ThreadYieldsHeldOff();
    const bool cooperative = self.thread != kNoThreadID && !heldOff;
    auto deadline = DeadlineFor(timeout);
    std::unique_lock<std::mutex> guard(r->lock);
    auto heldElsewhere = [&] { return !r->deleted && !gStopping && r->depth > 0 && !(r->owner == self); };
    while (heldElsewhere()) {
        if ((deadline && Clock::now() >= *deadline) || (heldOff && r->owner.task == self.task))
            return kMPTimeoutErr;
        if (cooperative) {
            // A task holding it is waited for a moment; then the other
            // cooperative threads get their turn, the holder perhaps among them.
            if (!(r->owner.task == self.task)) {
                auto slice = Clock::now() + std::chrono::milliseconds(1);
                r->released.wait_until(guard, deadline ? std::min(slice, *deadline) : slice);
                if (!heldElsewhere())
                    break;
            }
            guard.unlock();
            YieldToAnyThread();
            guard.lock();
        } else if (!deadline) {
            r->released.wait(guard);
        } else {
            r->released.wait_until(guard, *deadline);
        }
    }
    if (r->deleted || gStopping)
        return kMPDeletedErr;
    r->owner = self;
    ++r->depth;
    return noErr;
}

OSStatus MPExitCriticalRegion(MPCriticalRegionID region) {
    std::shared_ptr<Region> r = FindRegion(region);
    if (r == nullptr)
        return kMPInvalidIDErr;
    std::lock_guard<std::mutex> guard(r->lock);
    if (r->depth == 0 || !(r->owner == CurrentHolder()))
        return paramErr;
    if (--r->depth == 0) {
        r->owner = Holder{};
        r->released.notify_one();
    }
    return noErr;
}

OSStatus MPStopAllTasks(Duration timeout) {
    Services& services = TheServices();
    auto deadline = DeadlineFor(timeout);
    std::vector<std::shared_ptr<Queue>> queues;
    std::vector<std::shared_ptr<Region>> regions;
    {
        std::lock_guard<std::mutex> guard(services.lock);
        services.stopping = true;
        gStopping = true;
        try {
            for (auto& [id, q] : services.queues)
                queues.push_back(q);
            for (auto& [id, r] : services.regions)
                regions.push_back(r);
        } catch (const std::bad_alloc&) {
            // Waiters not woken here still see the flag at their time-out.
        }
    }
    // Taking each lock orders the flag before any waiter's next look at it.
    for (auto& q : queues) {
        std::lock_guard<std::mutex> guard(q->lock);
        q->arrived.notify_all();
    }
    for (auto& r : regions) {
        std::lock_guard<std::mutex> guard(r->lock);
        r->released.notify_all();
    }

    std::unique_lock<std::mutex> guard(services.lock);
    auto allEnded = [&services] {
        for (auto& [id, t] : services.tasks)
            if (!t.ended)
                return false;
        return true;
    };
    if (!deadline)
        services.taskEnded.wait(guard, allEnded);
    else
        services.taskEnded.wait_until(guard, *deadline, allEnded);
    const bool ended = allEnded();
    for (auto& [id, t] : services.tasks) {
        // An ended task has let go of the lock for good and only returns.
        if (t.ended)
            pthread_join(t.thread, nullptr);
        else
            pthread_detach(t.thread); // left to end on its own
    }
    services.tasks.clear();
    return ended ? OSStatus(noErr) : OSStatus(kMPTimeoutErr);
}

LogicalAddress MPAllocateAligned(ByteCount size, UInt8 alignment, OptionBits options) {
    if (alignment > kMPAllocateMaxAlignment)
        return nullptr;
    size_t align = alignment == kMPAllocateDefaultAligned ? 16 : size_t(1) << alignment;
    if (align < alignof(BlockHeader))
        align = alignof(BlockHeader);
    // The header sits right before the block, in the padding that alignment
    // asks for anyway.
    size_t offset = (sizeof(BlockHeader) + align - 1) / align * align;
    if (size > std::numeric_limits<size_t>::max() - offset - align)
        return nullptr;
    size_t total = (offset + size + align - 1) / align * align;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t mapped = 0;
    void* base = nullptr;
    if (total >= kMappedBlockSize && align <= page) {
        mapped = (total + page - 1) / page * page;
        base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return nullptr;
    } else if ((base = std::aligned_alloc(align, total)) == nullptr) {
        return nullptr;
    }
    auto* block = static_cast<char*>(base) + offset;
    auto* header = reinterpret_cast<BlockHeader*>(block - sizeof(BlockHeader));
    header->base = base;
    header->size = size;
    header->mapped = mapped;
    // A fresh mapping is zero already; writing it would only make it resident.
    if ((options & kMPAllocateClearMask) && mapped == 0)
        std::memset(block, 0, size);
    return block;
}

void MPFree(LogicalAddress block) {
    if (block == nullptr)
        return;
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
    if (header->mapped != 0)
        munmap(header->base, header->mapped);
    else
        std::free(header->base);
}

ByteCount MPGetAllocatedBlockSize(LogicalAddress block) {
    if (block == nullptr)
        return 0;
    return reinterpret_cast<const BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader))->size;
}
