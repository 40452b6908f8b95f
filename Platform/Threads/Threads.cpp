#include "Threads/Threads.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

// AddressSanitizer must be told about every stack switch, or it takes the
// fiber's stack for a wild one and reports false errors.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNLODE_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VARNLODE_ASAN_FIBERS 1
#endif
#if VARNLODE_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

struct Fiber {
    ThreadID id = kNoThreadID;
    ucontext_t context{};
    ThreadEntryTPP entry = nullptr;
    void* param = nullptr;
    void** result = nullptr;
    void* mapping = nullptr; // guard page and stack, from mmap
    size_t mappingSize = 0;
    const void* stackBottom = nullptr; // lowest usable address
    size_t stackSize = 0;
    void* fakeStack = nullptr; // the sanitizer's per-fiber state
};

// The process's main OS thread: fixed when this library is loaded, which is
// before main().
const pthread_t gMainOSThread = pthread_self();

bool OnMainOSThread() {
    return pthread_equal(pthread_self(), gMainOSThread) != 0;
}

Fiber gMainFiber;          // the main thread; its context is saved on switches
std::vector<Fiber*> gRing; // round-robin order; the main fiber is first
std::vector<Fiber*> gDead; // ended fibers whose stacks can be freed once off them
Fiber* gCurrent = nullptr;
ThreadID gNextThreadID = kApplicationThreadID + 1;

void EnsureInitialised() {
    if (gCurrent != nullptr)
        return;
    gMainFiber.id = kApplicationThreadID;
    gRing.push_back(&gMainFiber);
    gCurrent = &gMainFiber;
}

void FreeFiber(Fiber* fiber) {
    if (fiber->mapping != nullptr)
        munmap(fiber->mapping, fiber->mappingSize);
    delete fiber;
}

// Frees the stacks of fibers that have ended; never the one running.
void ReapDead() {
    auto it = std::remove_if(gDead.begin(), gDead.end(), [](Fiber* f) {
        if (f == gCurrent)
            return false;
        FreeFiber(f);
        return true;
    });
    gDead.erase(it, gDead.end());
}

void FinishSwitch([[maybe_unused]] Fiber* self) {
#if VARNLODE_ASAN_FIBERS
    const void* fromBottom = nullptr;
    size_t fromSize = 0;
    __sanitizer_finish_switch_fiber(self != nullptr ? self->fakeStack : nullptr, &fromBottom, &fromSize);
    // The main stack is not ours, so we learn where it is on the first switch away from it.
    if (gMainFiber.stackBottom == nullptr && fromBottom != nullptr && self != &gMainFiber) {
        gMainFiber.stackBottom = fromBottom;
        gMainFiber.stackSize = fromSize;
    }
#endif
}

// Runs `to`; returns when `from` is scheduled again (never when `dying`).
void SwitchTo(Fiber* from, Fiber* to, bool dying) {
    gCurrent = to;
#if VARNLODE_ASAN_FIBERS
    __sanitizer_start_switch_fiber(dying ? nullptr : &from->fakeStack, to->stackBottom, to->stackSize);
#else
    (void)dying;
#endif
    swapcontext(&from->context, &to->context);
    FinishSwitch(from);
    ReapDead();
}

Fiber* NextInRing(Fiber* fiber) {
    auto it = std::find(gRing.begin(), gRing.end(), fiber);
    if (it == gRing.end() || gRing.size() == 1)
        return nullptr;
    ++it;
    return it == gRing.end() ? gRing.front() : *it;
}

Fiber* FindFiber(ThreadID id) {
    if (id == kCurrentThreadID)
        return gCurrent;
    for (Fiber* f : gRing)
        if (f->id == id)
            return f;
    return nullptr;
}

// Ends the running fiber and hands on to the next one in the ring.
[[noreturn]] void EndCurrent(void* threadResult) {
    Fiber* self = gCurrent;
    if (self->result != nullptr)
        *self->result = threadResult;
    Fiber* next = NextInRing(self);
    gRing.erase(std::find(gRing.begin(), gRing.end(), self));
    gDead.push_back(self);
    SwitchTo(self, next != nullptr ? next : &gMainFiber, true);
    std::abort(); // a dead fiber is never resumed
}

void FiberStart() {
    FinishSwitch(nullptr);
    ReapDead();
    Fiber* self = gCurrent;
    void* result = self->entry(self->param);
    EndCurrent(result);
}

} // namespace

OSErr NewThread(ThreadStyle style, ThreadEntryTPP entry, void* param, Size stackSize, ThreadOptions,
                void** result, ThreadID* threadMade) {
    if (threadMade != nullptr)
        *threadMade = kNoThreadID;
    if (!OnMainOSThread())
        return threadProtocolErr;
    if (style != kCooperativeThread || entry == nullptr || threadMade == nullptr || stackSize < 0)
        return paramErr;
    EnsureInitialised();

    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(static_cast<size_t>(stackSize), kMinimumThreadStackSize);
    size = (size + page - 1) / page * page;

    auto* fiber = new (std::nothrow) Fiber;
    if (fiber == nullptr)
        return threadTooManyReqsErr;
    fiber->mappingSize = size + page;
    void* mapping = mmap(nullptr, fiber->mappingSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        delete fiber;
        return threadTooManyReqsErr;
    }
    // The lowest page stays inaccessible, so an overflow faults at once
    // instead of writing into whatever lies below.
    if (mprotect(mapping, page, PROT_NONE) != 0) {
        munmap(mapping, fiber->mappingSize);
        delete fiber;
        return threadTooManyReqsErr;
    }
    fiber->mapping = mapping;
    fiber->stackBottom = static_cast<char*>(mapping) + page;
    fiber->stackSize = size;
    fiber->entry = entry;
    fiber->param = param;
    fiber->result = result;

    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = const_cast<void*>(fiber->stackBottom);
    fiber->context.uc_stack.ss_size = size;
    fiber->context.uc_link = nullptr;
    makecontext(&fiber->context, FiberStart, 0);

    fiber->id = gNextThreadID++;
    if (gNextThreadID == kNoThreadID)
        gNextThreadID = kApplicationThreadID + 1;
    gRing.push_back(fiber);
    *threadMade = fiber->id;
    return noErr;
}

OSErr DisposeThread(ThreadID thread, void* threadResult, Boolean) {
    if (!OnMainOSThread())
        return threadProtocolErr;
    EnsureInitialised();
    Fiber* fiber = FindFiber(thread);
    if (fiber == nullptr)
        return threadNotFoundErr;
    if (fiber == &gMainFiber)
        return threadProtocolErr;
    if (fiber == gCurrent)
        EndCurrent(threadResult);
    // Not running, so its stack is idle and can go at once.
    if (fiber->result != nullptr)
        *fiber->result = threadResult;
    gRing.erase(std::find(gRing.begin(), gRing.end(), fiber));
    FreeFiber(fiber);
    return noErr;
}

OSErr YieldToAnyThread() {
    if (!OnMainOSThread())
        return threadProtocolErr;
    EnsureInitialised();
    Fiber* next = NextInRing(gCurrent);
    if (next != nullptr)
        SwitchTo(gCurrent, next, false);
    return noErr;
}

OSErr YieldToThread(ThreadID suggestedThread) {
    if (!OnMainOSThread())
        return threadProtocolErr;
    EnsureInitialised();
    Fiber* target = FindFiber(suggestedThread);
    if (target == nullptr)
        return threadNotFoundErr;
    if (target != gCurrent)
        SwitchTo(gCurrent, target, false);
    return noErr;
}

OSErr GetCurrentThread(ThreadID* currentThreadID) {
    if (currentThreadID == nullptr)
        return paramErr;
    if (!OnMainOSThread()) {
        *currentThreadID = kNoThreadID;
        return noErr;
    }
    EnsureInitialised();
    *currentThreadID = gCurrent->id;
    return noErr;
}
