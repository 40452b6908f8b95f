#include "Threads/Threads.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cxxabi.h>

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
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// ThreadSanitizer keeps its own state per stack and must be told of every
// switch too, or it mixes up the histories of the fibers.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNLODE_TSAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VARNLODE_TSAN_FIBERS 1
#endif
#if VARNLODE_TSAN_FIBERS
#include <sanitizer/tsan_interface.h>
#endif

// On x86-64 a switch saves and restores only what the calling convention
// says a callee keeps (six registers, the SSE and x87 control words) and the
// stack pointer: ucontext's swapcontext also saves and restores the signal
// mask, which is two system calls per switch, and a waiting session switches
// twice per reply. Under the sanitizers (which are told of every switch) and
// elsewhere the ucontext calls do it.
#if defined(__x86_64__) && !VARNLODE_ASAN_FIBERS && !VARNLODE_TSAN_FIBERS
#define VARNLODE_STACK_SWITCH 1
// Saves the registers on the current stack and its pointer through `from`,
// then continues on the stack `to` where it was saved (or prepared).
extern "C" void VarnlodeSwitchStacks(void** from, void* to);
asm(R"(
    .text
    .globl VarnlodeSwitchStacks
    .type VarnlodeSwitchStacks, @function
VarnlodeSwitchStacks:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size VarnlodeSwitchStacks, .-VarnlodeSwitchStacks
)");
#endif

namespace {

// The C++ runtime keeps the exceptions being handled (and the count of those
// thrown but not yet caught) per OS thread. Every fiber shares the main OS
// thread, so a fiber that yields inside a catch block would otherwise find
// another fiber's exception on top when it rethrows or leaves the block.
// Both runtimes we link (GNU and LLVM) begin the record with these two
// fields, and they are all that changes per handler.
struct ExceptionState {
    void* caughtExceptions = nullptr;
    unsigned int uncaughtExceptions = 0;
};

ExceptionState* RuntimeExceptionState() {
    return reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals());
}

// Below every stack, address space that is never mapped in: at least this
// much, so that a function with a large frame that runs off the end lands in
// it rather than in the next fiber's stack. The build also probes every page
// of a large frame (stack-clash protection), so no frame can step over it.
constexpr size_t kGuardSize = 256 * 1024;

struct Fiber {
    ThreadID id = kNoThreadID;
    ucontext_t context{};
    void* stackPointer = nullptr; // where a stack switch left it
    ThreadEntryTPP entry = nullptr;
    void* param = nullptr;
    void** result = nullptr;
    void* mapping = nullptr; // guard and stack, from mmap
    size_t mappingSize = 0;
    const void* stackBottom = nullptr; // lowest usable address
    size_t stackSize = 0;
    void* fakeStack = nullptr; // AddressSanitizer's per-fiber state
    void* tsanFiber = nullptr; // ThreadSanitizer's per-fiber state
    ExceptionState exceptions; // the runtime's exception state while switched out
    bool stopped = false;      // round robin passes it by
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
UInt32 gYieldsHeldOff = 0; // nesting count of HoldOffThreadYields

void EnsureInitialised() {
    if (gCurrent != nullptr)
        return;
    gMainFiber.id = kApplicationThreadID;
#if VARNLODE_TSAN_FIBERS
    gMainFiber.tsanFiber = __tsan_get_current_fiber();
#endif
    gRing.push_back(&gMainFiber);
    gCurrent = &gMainFiber;
}

// Stacks of ended threads, guard and all, kept for the next threads of the
// same size: a program that runs a thread per item (a worker per transfer)
// then maps, protects and unmaps no stack per item, and finds its pages
// already there. A few are kept; the rest go back to the system.
struct SpareStack {
    void* mapping;
    size_t mappingSize;
};
constexpr size_t kMostSpareStacks = 4;
std::vector<SpareStack> gSpareStacks;

// The last one left of the size: its pages are the likeliest still cached.
void* TakeSpareStack(size_t mappingSize) {
    for (auto it = gSpareStacks.rbegin(); it != gSpareStacks.rend(); ++it) {
        if (it->mappingSize != mappingSize)
            continue;
        void* mapping = it->mapping;
        gSpareStacks.erase(std::next(it).base());
        return mapping;
    }
    return nullptr;
}

void FreeFiber(Fiber* fiber) {
#if VARNLODE_TSAN_FIBERS
    if (fiber->tsanFiber != nullptr)
        __tsan_destroy_fiber(fiber->tsanFiber);
#endif
    if (fiber->mapping != nullptr) {
        if (gSpareStacks.size() < kMostSpareStacks)
            gSpareStacks.push_back({fiber->mapping, fiber->mappingSize});
        else
            munmap(fiber->mapping, fiber->mappingSize);
    }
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
    ExceptionState* runtime = RuntimeExceptionState();
    from->exceptions = *runtime;
    *runtime = to->exceptions;
#if VARNLODE_ASAN_FIBERS
    __sanitizer_start_switch_fiber(dying ? nullptr : &from->fakeStack, to->stackBottom, to->stackSize);
#else
    (void)dying;
#endif
#if VARNLODE_TSAN_FIBERS
    __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
#if VARNLODE_STACK_SWITCH
    VarnlodeSwitchStacks(&from->stackPointer, to->stackPointer);
#else
    swapcontext(&from->context, &to->context);
#endif
    FinishSwitch(from);
    ReapDead();
}

// The next fiber after this one that is not stopped; nil when there is none
// but this one. The main fiber is never stopped, so a fiber always finds one.
Fiber* NextInRing(Fiber* fiber) {
    auto it = std::find(gRing.begin(), gRing.end(), fiber);
    if (it == gRing.end())
        return nullptr;
    for (size_t n = 1; n < gRing.size(); ++n) {
        ++it;
        if (it == gRing.end())
            it = gRing.begin();
        if (!(*it)->stopped)
            return *it;
    }
    return nullptr;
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

#if VARNLODE_STACK_SWITCH
// Where a new fiber's first switch returns to.
[[noreturn]] void FiberEntry() {
    FiberStart();
    std::abort(); // a fiber ends in EndCurrent
}
#endif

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
    size_t guard = (kGuardSize + page - 1) / page * page;

    auto* fiber = new (std::nothrow) Fiber;
    if (fiber == nullptr)
        return threadTooManyReqsErr;
    fiber->mappingSize = size + guard;
    // A spare stack comes with its guard as it was made. Nothing of its last
    // thread counts: the new thread starts at the top with a frame of its
    // own, and its records (exceptions, the sanitizers') are new.
    void* mapping = TakeSpareStack(fiber->mappingSize);
#if VARNLODE_ASAN_FIBERS
    // The frames the last thread left are not this one's.
    if (mapping != nullptr)
        __asan_unpoison_memory_region(static_cast<char*>(mapping) + guard, size);
#endif
    if (mapping == nullptr) {
        // The guard is reserved without access, so it costs address space
        // only (no memory is committed for it); the stack above it is made
        // writable.
        mapping =
            mmap(nullptr, fiber->mappingSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) {
            delete fiber;
            return threadTooManyReqsErr;
        }
        if (mprotect(static_cast<char*>(mapping) + guard, size, PROT_READ | PROT_WRITE) != 0) {
            munmap(mapping, fiber->mappingSize);
            delete fiber;
            return threadTooManyReqsErr;
        }
    }
    fiber->mapping = mapping;
    fiber->stackBottom = static_cast<char*>(mapping) + guard;
    fiber->stackSize = size;
    fiber->entry = entry;
    fiber->param = param;
    fiber->result = result;

#if VARNLODE_STACK_SWITCH
    // A stack as a switch leaves it: the control words, six registers (all
    // zero) and the address it returns to, FiberEntry, as if called there.
    auto* top =
        reinterpret_cast<UInt64*>((reinterpret_cast<uintptr_t>(fiber->stackBottom) + size) & ~uintptr_t(15));
    top[-1] = 0; // no caller beyond FiberEntry, for backtraces
    top[-2] = reinterpret_cast<UInt64>(&FiberEntry);
    for (int i = 3; i <= 8; ++i)
        top[-i] = 0;
    UInt32 mxcsr = 0;
    UInt16 controlWord = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(controlWord));
    top[-9] = UInt64(mxcsr) | UInt64(controlWord) << 32;
    fiber->stackPointer = &top[-9];
#else
    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = const_cast<void*>(fiber->stackBottom);
    fiber->context.uc_stack.ss_size = size;
    fiber->context.uc_link = nullptr;
    makecontext(&fiber->context, FiberStart, 0);
#endif
#if VARNLODE_TSAN_FIBERS
    fiber->tsanFiber = __tsan_create_fiber(0);
#endif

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
    if (!OnMainOSThread() || gYieldsHeldOff > 0)
        return threadProtocolErr;
    EnsureInitialised();
    Fiber* next = NextInRing(gCurrent);
    if (next != nullptr)
        SwitchTo(gCurrent, next, false);
    return noErr;
}

OSErr YieldToThread(ThreadID suggestedThread) {
    if (!OnMainOSThread() || gYieldsHeldOff > 0)
        return threadProtocolErr;
    EnsureInitialised();
    Fiber* target = FindFiber(suggestedThread);
    if (target == nullptr)
        return threadNotFoundErr;
    if (target->stopped)
        return threadProtocolErr;
    if (target != gCurrent)
        SwitchTo(gCurrent, target, false);
    return noErr;
}

OSErr GetThreadState(ThreadID thread, ThreadState* state) {
    if (state == nullptr)
        return paramErr;
    if (!OnMainOSThread())
        return threadProtocolErr;
    EnsureInitialised();
    Fiber* fiber = FindFiber(thread);
    if (fiber == nullptr)
        return threadNotFoundErr;
    *state = fiber == gCurrent ? kRunningThreadState
             : fiber->stopped  ? kStoppedThreadState
                               : kReadyThreadState;
    return noErr;
}

OSErr SetThreadState(ThreadID thread, ThreadState newState, ThreadID suggestedThread) {
    if (!OnMainOSThread())
        return threadProtocolErr;
    EnsureInitialised();
    Fiber* fiber = FindFiber(thread);
    if (fiber == nullptr)
        return threadNotFoundErr;
    switch (newState) {
    case kReadyThreadState:
        fiber->stopped = false;
        return noErr;
    case kRunningThreadState:
        if (fiber != gCurrent && gYieldsHeldOff > 0)
            return threadProtocolErr;
        fiber->stopped = false;
        if (fiber != gCurrent)
            SwitchTo(gCurrent, fiber, false);
        return noErr;
    case kStoppedThreadState: {
        if (fiber == &gMainFiber || (fiber == gCurrent && gYieldsHeldOff > 0))
            return threadProtocolErr;
        fiber->stopped = true;
        if (fiber != gCurrent)
            return noErr;
        Fiber* next = FindFiber(suggestedThread);
        if (next == nullptr || next->stopped || next == fiber)
            next = NextInRing(fiber);
        // The main fiber is never stopped, so there is always one to run.
        SwitchTo(fiber, next, false);
        return noErr;
    }
    default:
        return paramErr;
    }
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

void HoldOffThreadYields() {
    if (OnMainOSThread())
        ++gYieldsHeldOff;
}

void ResumeThreadYields() {
    if (OnMainOSThread() && gYieldsHeldOff > 0)
        --gYieldsHeldOff;
}

Boolean ThreadYieldsHeldOff() {
    return OnMainOSThread() && gYieldsHeldOff > 0;
}
