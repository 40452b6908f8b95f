#include "Threads/Multiprocessing.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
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
#include <unordered_set>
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
    bool deleted = false;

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
        return true;
    }
    Message Pop() {
        Message m = ring[head];
        head = (head + 1) % ring.size();
        --count;
        return m;
    }
};

struct Region {
    std::mutex lock;
    std::condition_variable released;
    MPTaskID owner = nullptr;
    UInt32 depth = 0;
    bool deleted = false;
};

// Queues and critical regions by id, all under one lock.
template <class T> using Registry = std::unordered_map<std::uintptr_t, std::shared_ptr<T>>;

std::mutex gRegistryLock;
Registry<Queue> gQueues;
Registry<Region> gRegions;
std::unordered_set<std::uintptr_t> gPreemptiveTasks;

template <class T, class ID> std::shared_ptr<T> Find(Registry<T>& registry, ID id) {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    auto it = registry.find(reinterpret_cast<std::uintptr_t>(id));
    return it == registry.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> FindQueue(MPQueueID id) {
    return Find(gQueues, id);
}

std::shared_ptr<Region> FindRegion(MPCriticalRegionID id) {
    return Find(gRegions, id);
}

// A new object under a new id in `*id`.
template <class T, class ID> OSStatus Register(Registry<T>& registry, ID* id) {
    if (id == nullptr)
        return paramErr;
    *id = nullptr;
    try {
        auto object = std::make_shared<T>();
        std::uintptr_t made = NewID();
        std::lock_guard<std::mutex> guard(gRegistryLock);
        registry.emplace(made, std::move(object));
        *id = reinterpret_cast<ID>(made);
    } catch (const std::bad_alloc&) {
        return kMPInsufficientResourcesErr;
    }
    return noErr;
}

// Takes the object out of the registry; nil for an unknown id.
template <class T, class ID> std::shared_ptr<T> Unregister(Registry<T>& registry, ID id) {
    std::lock_guard<std::mutex> guard(gRegistryLock);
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
    std::unique_ptr<TaskStart> start(static_cast<TaskStart*>(raw));
    tTaskID = start->id;
    OSStatus result = start->entry(start->parameter);
    {
        std::lock_guard<std::mutex> guard(gRegistryLock);
        gPreemptiveTasks.erase(start->id);
    }
    if (start->notifyQueue != nullptr)
        MPNotifyQueue(start->notifyQueue, start->termination1, start->termination2,
                      reinterpret_cast<void*>(static_cast<std::intptr_t>(result)));
    return nullptr;
}

// What precedes each block of MPAllocateAligned: where the allocation
// really starts, and the size the caller asked for.
struct BlockHeader {
    void* base;
    ByteCount size;
};

} // namespace

OSStatus MPCreateTask(TaskProc entryPoint, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
                      void* terminationParameter1, void* terminationParameter2, MPTaskOptions,
                      MPTaskID* task) {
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
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = (stackSize + page - 1) / page * page;
        if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
            size = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, size);
    }
    {
        std::lock_guard<std::mutex> guard(gRegistryLock);
        gPreemptiveTasks.insert(start->id);
    }
    std::uintptr_t id = start->id;
    pthread_t thread;
    int err = pthread_create(&thread, &attr, TaskThread, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        {
            std::lock_guard<std::mutex> guard(gRegistryLock);
            gPreemptiveTasks.erase(id);
        }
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
    if (task == nullptr)
        task = MPCurrentTaskID();
    std::lock_guard<std::mutex> guard(gRegistryLock);
    return gPreemptiveTasks.count(reinterpret_cast<std::uintptr_t>(task)) != 0;
}

void MPYield() {
    sched_yield();
}

OSStatus MPCreateQueue(MPQueueID* queue) {
    return Register(gQueues, queue);
}

OSStatus MPDeleteQueue(MPQueueID queue) {
    std::shared_ptr<Queue> q = Unregister(gQueues, queue);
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
    {
        std::lock_guard<std::mutex> guard(q->lock);
        if (q->deleted)
            return kMPDeletedErr;
        if (!q->Push(Message{param1, param2, param3}))
            return kMPInsufficientResourcesErr;
    }
    q->arrived.notify_one();
    return noErr;
}

OSStatus MPWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3, Duration timeout) {
    std::shared_ptr<Queue> q = FindQueue(queue);
    if (q == nullptr)
        return kMPInvalidIDErr;
    auto deadline = DeadlineFor(timeout);
    std::unique_lock<std::mutex> guard(q->lock);
    while (q->count == 0 && !q->deleted) {
        if (!deadline) {
            q->arrived.wait(guard);
        } else if (q->arrived.wait_until(guard, *deadline) == std::cv_status::timeout) {
            if (q->count == 0 && !q->deleted)
                return kMPTimeoutErr;
        }
    }
    if (q->count == 0)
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
    return Register(gRegions, region);
}

OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region) {
    std::shared_ptr<Region> r = Unregister(gRegions, region);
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
    MPTaskID self = MPCurrentTaskID();
    auto deadline = DeadlineFor(timeout);
    std::unique_lock<std::mutex> guard(r->lock);
    while (!r->deleted && r->depth > 0 && r->owner != self) {
        if (!deadline) {
            r->released.wait(guard);
        } else if (r->released.wait_until(guard, *deadline) == std::cv_status::timeout) {
            if (!r->deleted && r->depth > 0 && r->owner != self)
                return kMPTimeoutErr;
        }
    }
    if (r->deleted)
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
    if (r->depth == 0 || r->owner != MPCurrentTaskID())
        return paramErr;
    if (--r->depth == 0) {
        r->owner = nullptr;
        r->released.notify_one();
    }
    return noErr;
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
    void* base = std::aligned_alloc(align, total);
    if (base == nullptr)
        return nullptr;
    auto* block = static_cast<char*>(base) + offset;
    auto* header = reinterpret_cast<BlockHeader*>(block - sizeof(BlockHeader));
    header->base = base;
    header->size = size;
    if (options & kMPAllocateClearMask)
        std::memset(block, 0, size);
    return block;
}

void MPFree(LogicalAddress block) {
    if (block == nullptr)
        return;
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
    std::free(header->base);
}

ByteCount MPGetAllocatedBlockSize(LogicalAddress block) {
    if (block == nullptr)
        return 0;
    return reinterpret_cast<const BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader))->size;
}
