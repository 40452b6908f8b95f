#include "CarbonCore/MemoryManager.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Every call of this module reads or writes these; the library is linked
// into the program, never loaded later, so they can live in the thread's
// static block and be reached without a lookup call.
__attribute__((tls_model("initial-exec"))) thread_local OSErr gMemError = noErr;
// The test hook: serial numbers of the requests armed to fail (0: a free slot).
constexpr int kMaxArmedFailures = 8;
__attribute__((tls_model("initial-exec"))) thread_local UInt64 gArmed[kMaxArmedFailures] = {};
__attribute__((tls_model("initial-exec"))) thread_local UInt64 gRequestSerial = 0;
__attribute__((tls_model("initial-exec"))) thread_local UInt32 gRequestCount = 0;

// Counts an allocation or growth; true when the test hook makes this one fail.
bool InjectedFailure() {
    ++gRequestCount;
    ++gRequestSerial;
    for (UInt64& armed : gArmed) {
        if (armed == gRequestSerial) {
            armed = 0;
            return true;
        }
    }
    return false;
}

constexpr UInt32 kPtrMagic = 0x50545231;    // "PTR1"
constexpr UInt32 kHandleMagic = 0x484E4431; // "HND1"
constexpr UInt32 kFreedMagic = 0xDEADF4EE;

// Header kept in front of every pointer block; 16 bytes keep the data aligned
// like malloc's.
struct alignas(16) PtrHeader {
    UInt32 magic;
    UInt32 room; // bytes reserved at allocation; the block never moves
    Size size;
};
static_assert(sizeof(PtrHeader) == 16);

// The master pointer: a handle is the address of `block`, its first member.
struct MasterPointer {
    char* block;
    Size size;
    Size room;
    // Bytes the block really holds: a handle that grows a little at a time
    // (a list appended to entry by entry) gets spare bytes, so that growing
    // it n times copies its bytes O(log n) times rather than n times.
    Size allocated;
    UInt32 magic;
    SInt8 state;
};

OSErr SetErr(OSErr e) {
    gMemError = e;
    return e;
}

PtrHeader* HeaderOf(Ptr p) {
    return reinterpret_cast<PtrHeader*>(p) - 1;
}

MasterPointer* MasterOf(Handle h) {
    auto* m = reinterpret_cast<MasterPointer*>(h);
    return m->magic == kHandleMagic ? m : nullptr;
}

// The handle's master pointer; nil, with MemError set, for a nil handle
// (nilHandleErr) or one this heap did not make (memWZErr).
MasterPointer* CheckedMaster(Handle h) {
    if (!h) {
        SetErr(nilHandleErr);
        return nullptr;
    }
    MasterPointer* m = MasterOf(h);
    if (!m)
        SetErr(memWZErr);
    return m;
}

// Checks a requested size; sets MemError and answers false when it is unusable.
bool SizeUsable(Size n) {
    if (n < 0) {
        SetErr(memSCErr);
        return false;
    }
    if (n > kMaxBlockSize) {
        SetErr(memFullErr);
        return false;
    }
    return true;
}

// Blocks from this size on ask the kernel for huge pages. A long listing's
// text and its entries fill blocks of a hundred megabytes byte by byte; in
// 4 KB pages every first touch is a fault of its own, and on a virtual
// machine those faults cost more than the work done on the bytes.
constexpr Size kHugePageBlockSize = Size(4) << 20;

// Advice only: the block's bytes and addresses are the same either way, and a
// kernel without huge pages answers an error that changes nothing. The range
// covers whole pages from the block's start to the end of what the allocator
// reserved for it, which for a block of its own mapping is that mapping
// exactly, so the allocator can still move it in one piece when it grows.
void AdviseHugePages(char* block, Size size) {
#ifdef MADV_HUGEPAGE
    if (block == nullptr || size < kHugePageBlockSize)
        return;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return;
    const uintptr_t page = uintptr_t(pageSize);
    const uintptr_t start = uintptr_t(block) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + malloc_usable_size(block) + page - 1) & ~(page - 1);
    const int saved = errno;
    madvise(reinterpret_cast<void*>(start), size_t(end - start), MADV_HUGEPAGE);
    errno = saved;
#else
    (void)block;
    (void)size;
#endif
}

// malloc of at least one byte, so that a zero-size block still has an address.
char* AllocBlock(Size n, bool clear) {
    size_t bytes = n > 0 ? size_t(n) : 1;
    return static_cast<char*>(clear ? std::calloc(bytes, 1) : std::malloc(bytes));
}

Ptr NewPtrImpl(Size n, bool clear) {
    if (!SizeUsable(n))
        return nullptr;
    if (InjectedFailure()) {
        SetErr(memFullErr);
        return nullptr;
    }
    void* raw =
        clear ? std::calloc(1, sizeof(PtrHeader) + size_t(n)) : std::malloc(sizeof(PtrHeader) + size_t(n));
    if (!raw) {
        SetErr(memFullErr);
        return nullptr;
    }
    auto* hdr = new (raw) PtrHeader{kPtrMagic, UInt32(n), n};
    SetErr(noErr);
    return reinterpret_cast<Ptr>(hdr + 1);
}

Handle NewHandleImpl(Size n, bool clear) {
    if (!SizeUsable(n))
        return nullptr;
    if (InjectedFailure()) {
        SetErr(memFullErr);
        return nullptr;
    }
    auto* m = static_cast<MasterPointer*>(std::malloc(sizeof(MasterPointer)));
    if (!m) {
        SetErr(memFullErr);
        return nullptr;
    }
    char* block = AllocBlock(n, clear);
    if (!block) {
        std::free(m);
        SetErr(memFullErr);
        return nullptr;
    }
    AdviseHugePages(block, n);
    new (m) MasterPointer{block, n, n, n, kHandleMagic, 0};
    SetErr(noErr);
    return &m->block;
}

} // namespace

OSErr MemError() {
    return gMemError;
}

void SetMemoryFailureAt(UInt32 n) {
    for (UInt64& armed : gArmed)
        armed = 0;
    AddMemoryFailureAt(n);
}

void AddMemoryFailureAt(UInt32 n) {
    if (n == 0)
        return;
    for (UInt64& armed : gArmed) {
        if (armed == 0) {
            armed = gRequestSerial + n;
            return;
        }
    }
}

UInt32 MemoryRequestCount() {
    return gRequestCount;
}

void ResetMemoryRequestCount() {
    gRequestCount = 0;
}

Ptr NewPtr(Size byteCount) {
    return NewPtrImpl(byteCount, false);
}
Ptr NewPtrClear(Size byteCount) {
    return NewPtrImpl(byteCount, true);
}

void DisposePtr(Ptr p) {
    if (!p) {
        SetErr(noErr);
        return;
    }
    PtrHeader* hdr = HeaderOf(p);
    if (hdr->magic != kPtrMagic) {
        SetErr(memBCErr);
        return;
    }
    hdr->magic = kFreedMagic;
    std::free(hdr);
    SetErr(noErr);
}

Size GetPtrSize(Ptr p) {
    if (!p) {
        SetErr(memAdrErr);
        return 0;
    }
    PtrHeader* hdr = HeaderOf(p);
    if (hdr->magic != kPtrMagic) {
        SetErr(memBCErr);
        return 0;
    }
    SetErr(noErr);
    return hdr->size;
}

void SetPtrSize(Ptr p, Size newSize) {
    if (!p) {
        SetErr(memAdrErr);
        return;
    }
    PtrHeader* hdr = HeaderOf(p);
    if (hdr->magic != kPtrMagic) {
        SetErr(memBCErr);
        return;
    }
    if (!SizeUsable(newSize))
        return;
    // A pointer never moves: it can only shrink within the room it was given
    // or grow back up to it.
    if (newSize > Size(hdr->room)) {
        SetErr(memFullErr);
        return;
    }
    hdr->size = newSize;
    SetErr(noErr);
}

Handle NewHandle(Size byteCount) {
    return NewHandleImpl(byteCount, false);
}
Handle NewHandleClear(Size byteCount) {
    return NewHandleImpl(byteCount, true);
}

void DisposeHandle(Handle h) {
    MasterPointer* m = CheckedMaster(h);
    if (!m)
        return;
    std::free(m->block);
    m->magic = kFreedMagic;
    std::free(m);
    SetErr(noErr);
}

Size GetHandleSize(Handle h) {
    MasterPointer* m = CheckedMaster(h);
    if (!m)
        return 0;
    SetErr(noErr);
    return m->size;
}

void SetHandleSize(Handle h, Size newSize) {
    MasterPointer* m = CheckedMaster(h);
    if (!m)
        return;
    if (!SizeUsable(newSize))
        return;
    if (newSize > m->size && InjectedFailure()) {
        SetErr(memFullErr);
        return;
    }
    bool locked = (m->state & kHandleLockedMask) != 0;
    if (locked) {
        // A locked block stays where it is: it can use the room it has.
        if (newSize > m->room) {
            SetErr(memFullErr);
            return;
        }
        m->size = newSize;
        SetErr(noErr);
        return;
    }
    if (newSize == m->size) {
        SetErr(noErr);
        return;
    }
    // Within the block's bytes, unless it would keep far more than it needs.
    if (newSize <= m->allocated && newSize >= m->allocated / 4) {
        m->size = newSize;
        m->room = newSize;
        SetErr(noErr);
        return;
    }
    Size want = newSize;
    if (newSize > m->allocated) {
        const Size grown = m->allocated + m->allocated / 2;
        if (grown > newSize && grown <= kMaxBlockSize)
            want = grown;
    }
    char* moved = static_cast<char*>(std::realloc(m->block, want > 0 ? size_t(want) : 1));
    if (!moved && want > newSize) {
        want = newSize;
        moved = static_cast<char*>(std::realloc(m->block, want > 0 ? size_t(want) : 1));
    }
    if (!moved) {
        SetErr(memFullErr);
        return;
    }
    if (want > m->allocated)
        AdviseHugePages(moved, want);
    m->block = moved;
    m->size = newSize;
    m->allocated = want;
    m->room = newSize;
    SetErr(noErr);
}

namespace {

void ChangeState(Handle h, SInt8 set, SInt8 clear) {
    MasterPointer* m = CheckedMaster(h);
    if (!m)
        return;
    m->state = SInt8((m->state | set) & ~clear);
    SetErr(noErr);
}

} // namespace

void HLock(Handle h) {
    ChangeState(h, kHandleLockedMask, 0);
}
void HLockHi(Handle h) {
    ChangeState(h, kHandleLockedMask, 0);
}
void HUnlock(Handle h) {
    ChangeState(h, 0, kHandleLockedMask);
}
void HPurge(Handle h) {
    ChangeState(h, kHandlePurgeableMask, 0);
}
void HNoPurge(Handle h) {
    ChangeState(h, 0, kHandlePurgeableMask);
}
void HSetRBit(Handle h) {
    ChangeState(h, kHandleIsResourceMask, 0);
}
void HClrRBit(Handle h) {
    ChangeState(h, 0, kHandleIsResourceMask);
}

SInt8 HGetState(Handle h) {
    MasterPointer* m = CheckedMaster(h);
    if (!m)
        return 0;
    SetErr(noErr);
    return m->state;
}

void HSetState(Handle h, SInt8 state) {
    constexpr SInt8 known = SInt8(kHandleLockedMask | kHandlePurgeableMask | kHandleIsResourceMask);
    ChangeState(h, SInt8(state & known), SInt8(~state & known));
}

void BlockMove(const void* src, void* dst, Size byteCount) {
    if (byteCount > 0 && src != dst)
        std::memmove(dst, src, size_t(byteCount));
}

void BlockMoveData(const void* src, void* dst, Size byteCount) {
    BlockMove(src, dst, byteCount);
}

OSErr PtrToHand(const void* src, Handle* dst, Size byteCount) {
    if (!dst)
        return SetErr(paramErr);
    *dst = nullptr;
    if (byteCount > 0 && !src)
        return SetErr(paramErr);
    Handle h = NewHandle(byteCount);
    if (!h)
        return MemError();
    BlockMove(src, *h, byteCount);
    *dst = h;
    return SetErr(noErr);
}

OSErr HandToHand(Handle* theHndl) {
    if (!theHndl || !*theHndl)
        return SetErr(nilHandleErr);
    Handle src = *theHndl;
    Size n = GetHandleSize(src);
    if (MemError() != noErr)
        return MemError();
    Handle copy = NewHandle(n);
    if (!copy)
        return MemError();
    BlockMove(*src, *copy, n);
    *theHndl = copy;
    return SetErr(noErr);
}

OSErr PtrAndHand(const void* p, Handle h, Size size) {
    if (!h)
        return SetErr(nilHandleErr);
    if (size < 0)
        return SetErr(memSCErr);
    if (size > 0 && !p)
        return SetErr(paramErr);
    Size old = GetHandleSize(h);
    if (MemError() != noErr)
        return MemError();
    if (size > kMaxBlockSize - old)
        return SetErr(memFullErr);
    // `p` may lie inside `h` itself; resizing could move it away.
    const char* base = *h;
    bool inside = p && static_cast<const char*>(p) >= base && static_cast<const char*>(p) < base + old;
    Size insideOffset = inside ? static_cast<const char*>(p) - base : 0;
    SetHandleSize(h, old + size);
    if (MemError() != noErr)
        return MemError();
    BlockMove(inside ? *h + insideOffset : p, *h + old, size);
    return SetErr(noErr);
}

OSErr HandAndHand(Handle aHndl, Handle bHndl) {
    if (!aHndl || !bHndl)
        return SetErr(nilHandleErr);
    Size n = GetHandleSize(aHndl);
    if (MemError() != noErr)
        return MemError();
    return PtrAndHand(*aHndl, bHndl, n);
}

long Munger(Handle h, long offset, const void* ptr1, long len1, const void* ptr2, long len2) {
    if (!h) {
        SetErr(nilHandleErr);
        return -1;
    }
    Size size = GetHandleSize(h);
    if (MemError() != noErr)
        return -1;
    if (offset < 0 || offset > size || len2 < 0) {
        SetErr(paramErr);
        return -1;
    }
    long at;
    long targetLen;
    if (!ptr1) {
        at = offset;
        targetLen = (len1 < 0 || len1 > size - offset) ? long(size - offset) : len1;
    } else if (len1 <= 0) {
        at = offset;
        targetLen = 0;
    } else {
        at = -1;
        for (long i = offset; i + len1 <= size; ++i) {
            if (std::memcmp(*h + i, ptr1, size_t(len1)) == 0) {
                at = i;
                break;
            }
        }
        if (at < 0) {
            SetErr(noErr);
            return -1;
        }
        targetLen = len1;
    }
    if (!ptr2) {
        SetErr(noErr);
        return at;
    }
    Size tail = size - at - targetLen;
    Size newSize = size - targetLen + len2;
    if (newSize > kMaxBlockSize) {
        SetErr(memFullErr);
        return -1;
    }
    if (len2 > targetLen) {
        SetHandleSize(h, newSize);
        if (MemError() != noErr)
            return -1;
        BlockMove(*h + at + targetLen, *h + at + len2, tail);
    } else if (len2 < targetLen) {
        BlockMove(*h + at + targetLen, *h + at + len2, tail);
        SetHandleSize(h, newSize);
        if (MemError() != noErr)
            return -1;
    }
    BlockMove(ptr2, *h + at, len2);
    SetErr(noErr);
    return at + len2;
}
