/*
 * Wraps allocation, resizing, locking and editing of Memory Manager blocks so that each outcome is
 * a status and a variable in a known state. Many functions are thin layers over a few others:
 * string forms pass their characters to the byte forms, and handle resizing goes through
 * MySetHandleSize. Graphics objects are reached through one shared table of procedures, which must
 * be installed before such an object can be made. The rest keeps no state between calls, apart
 * from what the Memory Manager and Resource Manager hold themselves.
 */
#include "core/MyMemory.h"

#include "macbinary/Mytypes.h"

#include <cstring>
#include <new>

namespace {
// The status of a failed allocation: MemError, or memFullErr should it be clear.
OSStatus AllocationStatus() {
    // A nil block must never come with noErr, hence the fallback. MemError tells of the latest
    // Memory Manager call, so ask for this status directly after the allocation that failed.
    return MemError() != noErr ? OSStatus(MemError()) : OSStatus(memFullErr);
}
} // namespace

OSStatus MyNewPtr(Size size, Ptr& p) {
    p = NewPtr(size);
    return p ? noErr : AllocationStatus();
}

OSStatus MyNewPtrClear(Size size, Ptr& p) {
    p = NewPtrClear(size);
    return p ? noErr : AllocationStatus();
}

OSStatus MyNewHandle(Size size, Handle& h) {
    h = NewHandle(size);
    return h ? noErr : AllocationStatus();
}

OSStatus MyNewHandleClear(Size size, Handle& h) {
    h = NewHandleClear(size);
    return h ? noErr : AllocationStatus();
}

OSStatus NewPtrWithBytes(const void* src, Size size, Ptr& p) {
    OSStatus err = MyNewPtr(size, p);
    if (err == noErr)
        BlockMoveData(src, p, size);
    return err;
}

OSStatus NewCStringPtr(const SafeString& s, Ptr& p) {
    // The extra byte is for the terminator: "abc" takes 4 bytes.
    OSStatus err = MyNewPtr(Size(s.length) + 1, p);
    if (err == noErr) {
        BlockMoveData(s.Chars(), p, s.length);
        p[s.length] = 0;
    }
    return err;
}

OSStatus NewPtrWithStringChars(const SafeString& s, Ptr& p) {
    return NewPtrWithBytes(s.Chars(), s.length, p);
}

OSStatus NewStr255Ptr(const SafeString& s, StringPtr& p) {
    // The length must fit in the one byte at the front, so 300 characters are cut to 255 and the
    // block takes 256 bytes.
    SInt32 n = s.length > 255 ? 255 : s.length;
    Ptr raw = nullptr;
    OSStatus err = MyNewPtr(Size(n) + 1, raw);
    // Set before the status is looked at, so that p becomes nil when the allocation failed.
    p = reinterpret_cast<StringPtr>(raw);
    if (err == noErr) {
        p[0] = UInt8(n);
        BlockMoveData(s.Chars(), p + 1, n);
    }
    return err;
}

namespace {
// A string placed in a block of exactly its own capacity.
struct HeapString : SafeString {
    // Adds no members, so NewStringPtr can size its block from SafeString itself.
    explicit HeapString(UInt32 cap) : SafeString(cap) {}
};
} // namespace

OSStatus NewStringPtr(const SafeString& s, SafeString*& p) {
    p = nullptr;
    // An empty string still gets a capacity of 1, so the capacity is never 0.
    UInt32 cap = s.length > 0 ? UInt32(s.length) : 1;
    Ptr raw = nullptr;
    OSStatus err = MyNewPtr(Size(sizeof(SafeString)) + Size(cap), raw);
    if (err != noErr)
        return err;
    // Builds the string inside the block already allocated; nothing more is taken from the heap,
    // and freeing the pointer frees record and characters together.
    auto* str = new (raw) HeapString(cap);
    str->Assign(s);
    p = str;
    return noErr;
}

OSStatus MyPtrToHand(const void* src, Size size, Handle& h) {
    h = nullptr;
    OSStatus err = PtrToHand(src, &h, size);
    if (err != noErr)
        h = nullptr;
    return err;
}

OSStatus StringToHandle(const SafeString& s, Handle& h) {
    return MyPtrToHand(s.Chars(), s.length, h);
}

void MyDisposePtr(Ptr& p) {
    if (p)
        DisposePtr(p);
    p = nullptr;
}

void MyDisposeHandle(Handle& h) {
    if (h)
        DisposeHandle(h);
    h = nullptr;
}

OSStatus MyMPAllocateAligned(ByteCount size, UInt8 alignment, OptionBits options, LogicalAddress& block) {
    // MPAllocateAligned reports failure only by returning nil, so memFullErr stands for every
    // cause.
    block = MPAllocateAligned(size, alignment, options);
    return block ? noErr : memFullErr;
}

OSStatus MyMPAllocate(ByteCount size, LogicalAddress& block) {
    return MyMPAllocateAligned(size, 0, 0, block);
}

void MyMPFree(LogicalAddress& block) {
    if (block)
        MPFree(block);
    block = nullptr;
}

namespace {

// All procedures are nil until the table is installed. The nil state is set before any code runs
// at load time, so it cannot wipe out an early installation.
GraphicsAllocators gGraphics = {};

} // namespace

void InstallGraphicsAllocators(const GraphicsAllocators& allocators) {
    gGraphics = allocators;
}

OSStatus MyNewRgn(RgnHandle& rgn) {
    rgn = gGraphics.newRgn ? gGraphics.newRgn() : nullptr;
    if (rgn)
        return noErr;
    // The error is read directly after the failed call. When it is clear or cannot be asked for,
    // memFullErr is returned, so a nil region never comes with noErr.
    OSErr err = gGraphics.qdError ? gGraphics.qdError() : OSErr(noErr);
    return err != noErr ? OSStatus(err) : OSStatus(memFullErr);
}

void MyDisposeRgn(RgnHandle& rgn) {
    // The procedure is not tested for nil: a caller holding a region must have the allocators
    // installed.
    if (rgn)
        gGraphics.disposeRgn(rgn);
    rgn = nullptr;
}

OSStatus MyNewGWorld(GWorldPtr& world, SInt16 pixelDepth, const Rect& bounds, GWorldFlags flags) {
    world = nullptr;
    if (!gGraphics.newGWorld)
        return memFullErr;
    OSStatus err = gGraphics.newGWorld(&world, pixelDepth, &bounds, nullptr, nullptr, flags);
    if (err != noErr)
        world = nullptr;
    return err;
}

OSStatus MyNewGWorldFromPtr(GWorldPtr& world, OSType pixelFormat, const Rect& bounds, GWorldFlags flags,
                            Ptr buffer, SInt32 rowBytes) {
    world = nullptr;
    if (!gGraphics.newGWorldFromPtr)
        return memFullErr;
    OSStatus err =
        gGraphics.newGWorldFromPtr(&world, pixelFormat, &bounds, nullptr, nullptr, flags, buffer, rowBytes);
    if (err != noErr)
        world = nullptr;
    return err;
}

void MyDisposeGWorld(GWorldPtr& world) {
    if (world)
        gGraphics.disposeGWorld(world);
    world = nullptr;
}

OSStatus MyNewIconSuite(IconSuiteRef& suite) {
    suite = nullptr;
    if (!gGraphics.newIconSuite)
        return memFullErr;
    OSStatus err = gGraphics.newIconSuite(&suite);
    if (err != noErr)
        suite = nullptr;
    return err;
}

OSStatus AddIconDataToSuite(Handle& data, IconSuiteRef suite, ResType type) {
    if (!data)
        return kAddIconDataToSuiteNilErr;
    // A missing procedure counts as a failed add, so the data is still disposed below and the
    // caller never has to free it.
    OSStatus err =
        gGraphics.addIconToSuite ? gGraphics.addIconToSuite(data, suite, type) : OSStatus(memFullErr);
    if (err == noErr)
        data = nullptr; // the suite's now
    else
        MyDisposeHandle(data);
    return err;
}

OSStatus AddIconBytesToSuite(const void* bytes, Size size, IconSuiteRef suite, ResType type) {
    Handle data = nullptr;
    OSStatus err = MyPtrToHand(bytes, size, data);
    if (err != noErr)
        return err;
    // The copy needs no cleanup here, since the call either gives it to the suite or disposes it.
    return AddIconDataToSuite(data, suite, type);
}

void MyDisposeIconSuite(IconSuiteRef& suite) {
    if (suite)
        gGraphics.disposeIconSuite(suite, true);
    suite = nullptr;
}

Size MyGetHandleSize(Handle h) {
    return h ? GetHandleSize(h) : 0;
}

Size MyGetPtrSize(const void* p) {
    return p ? GetPtrSize(static_cast<Ptr>(const_cast<void*>(p))) : 0;
}

OSStatus MySetHandleSize(Handle h, Size size) {
    if (!h)
        return kMySetHandleSizeNilErr;
    SetHandleSize(h, size);
    // SetHandleSize returns nothing; its outcome is in MemError until the next Memory Manager
    // call.
    return MemError();
}

// Growing and shrinking are the same resize, and the direction is not checked: a smaller size
// given here shrinks the handle.
OSStatus MyGrowHandle(Handle h, Size size) {
    return MySetHandleSize(h, size);
}
OSStatus MyShrinkHandle(Handle h, Size size) {
    return MySetHandleSize(h, size);
}

OSStatus MySetHandleSizeClear(Handle h, Size size) {
    // The old size must be read before the resize. Going from 10 to 16 bytes clears the 6 bytes
    // from offset 10; shrinking clears nothing. The handle is dereferenced only after the resize,
    // which may move the block.
    Size old = MyGetHandleSize(h);
    OSStatus err = MySetHandleSize(h, size);
    if (err == noErr) {
        Size now = MyGetHandleSize(h);
        if (now > old)
            std::memset(*h + old, 0, size_t(now - old));
    }
    return err;
}

OSStatus MySetPtrSize(Ptr p, Size size) {
    if (!p)
        return kMySetPtrSizeNilErr;
    SetPtrSize(p, size);
    return MemError();
}

OSStatus MyResizePtr(Ptr& p, Size size) {
    // Any failure leads to the move below, not just lack of room. A nil pointer fails here too and
    // so ends up as a plain allocation with nothing copied.
    if (MySetPtrSize(p, size) == noErr)
        return noErr;
    Ptr moved = nullptr;
    OSStatus err = MyNewPtr(size, moved);
    // The old block and the caller's variable stay as they were, unlike with the allocators, which
    // leave nil on failure.
    if (err != noErr)
        return err;
    Size old = MyGetPtrSize(p);
    // Copies the smaller of the two sizes: from 10 to 100 bytes it copies 10 and leaves the other
    // 90 unset, from 10 to 6 it copies 6.
    BlockMoveData(p, moved, old < size ? old : size);
    MyDisposePtr(p);
    p = moved;
    return noErr;
}

OSStatus MyGrowPtr(Ptr& p, Size size) {
    return MyResizePtr(p, size);
}
OSStatus MyShrinkPtr(Ptr& p, Size size) {
    return MyResizePtr(p, size);
}

void MyHLock(Handle h) {
    if (h)
        HLock(h);
}
void MyHUnlock(Handle h) {
    if (h)
        HUnlock(h);
}
void MyHLockHi(Handle h) {
    if (h)
        HLockHi(h);
}
void MyHPurge(Handle h) {
    if (h)
        HPurge(h);
}
void MyHNoPurge(Handle h) {
    if (h)
        HNoPurge(h);
}

void MyHLockSaveState(Handle h, Boolean& wasLocked) {
    if (!h)
        return;
    // The state must be read before the lock is set, or it would read as locked every time. In
    // nested pairs the inner one finds the handle locked and leaves it so; only the outermost
    // restore unlocks it.
    wasLocked = (HGetState(h) & kHandleLockedMask) != 0;
    HLock(h);
}

void MyHUnlockRestoreState(Handle h, Boolean wasLocked) {
    if (h && !wasLocked)
        HUnlock(h);
}

void MyHNoPurgeSaveState(Handle h, Boolean& wasPurgeable) {
    if (!h)
        return;
    wasPurgeable = (HGetState(h) & kHandlePurgeableMask) != 0;
    HNoPurge(h);
}

void MyHPurgeRestoreState(Handle h, Boolean wasPurgeable) {
    // Acts only on a handle that was purgeable before; one that was not must stay so, or its
    // contents could be purged while in use.
    if (h && wasPurgeable)
        HPurge(h);
}

long HandleFindBytes(Handle h, long offset, const void* bytes, long count) {
    if (!h)
        return kHandleFindBytesNilErr;
    // The nil replacement makes Munger search only, leaving the contents unchanged.
    return Munger(h, offset, bytes, count, nullptr, 0);
}

long HandleFindString(Handle h, long offset, const SafeString& s) {
    return HandleFindBytes(h, offset, s.Chars(), s.length);
}

OSStatus HandleInsertBytes(Handle h, long offset, const void* bytes, long count) {
    if (!h)
        return kHandleInsertBytesNilErr;
    static const char none = 0;
    // A nil target of length 0 selects the empty range at the offset, so nothing is replaced. The
    // replacement pointer must not be nil, or Munger would only search; a count of 0 or less
    // therefore passes a dummy byte with length 0.
    Munger(h, offset, nullptr, 0, count > 0 ? bytes : &none, count > 0 ? count : 0);
    return MemError();
}

OSStatus HandleInsertString(Handle h, long offset, const SafeString& s) {
    return HandleInsertBytes(h, offset, s.Chars(), s.length);
}

void HandleDeleteBytes(Handle h, long offset, long count) {
    // The count must be tested: with a nil target, Munger takes a negative length to mean
    // everything up to the end of the handle.
    if (!h || count <= 0)
        return;
    static const char none = 0;
    Munger(h, offset, nullptr, count, &none, 0);
}

OSStatus MyPtrAndHand(const void* p, Handle h, Size size) {
    if (!h || !p)
        return kMyPtrAndHandNilErr;
    return PtrAndHand(p, h, size);
}

OSStatus HandleAppendString(Handle h, const SafeString& s) {
    return MyPtrAndHand(s.Chars(), h, s.length);
}

OSStatus CopyHandleContents(Handle src, Handle dst) {
    if (!src || !dst)
        return kCopyHandleContentsNilErr;
    Size n = GetHandleSize(src);
    OSStatus err = MySetHandleSize(dst, n);
    // Both handles are dereferenced only now, because the resize may have moved either block.
    if (err == noErr)
        BlockMoveData(*src, *dst, n);
    return err;
}

void HandleToString(Handle h, SafeString& s) {
    if (!h) {
        s.length = 0;
        return;
    }
    s.Assign(*h, size_t(GetHandleSize(h)));
}

OSStatus SetHandleToString(Handle h, const SafeString& s) {
    OSStatus err = MySetHandleSize(h, s.length);
    // After a failed resize the old contents would look like the new string, so the handle is
    // emptied while err keeps the first failure. A nil handle enters neither branch and returns
    // the error of MySetHandleSize.
    if (err == noErr && s.length > 0) {
        BlockMoveData(s.Chars(), *h, s.length);
    } else if (h) {
        SetHandleSize(h, 0);
    }
    return err;
}

void FillBytes(void* p, long count, UInt8 value) {
    // A negative count would turn into a huge size_t, so it is stopped before the cast.
    if (p && count > 0)
        std::memset(p, value, size_t(count));
}

void StringToStr255Buffer(const SafeString& s, StringPtr buffer) {
    // Cuts as NewStr255Ptr does. The buffer needs room for the length byte and the characters, up
    // to 256 bytes.
    SInt32 n = s.length > 255 ? 255 : s.length;
    buffer[0] = UInt8(n);
    BlockMoveData(s.Chars(), buffer + 1, n);
}

void Str255BufferToString(ConstStringPtr buffer, SafeString& s) {
    s.Assign(buffer + 1, buffer[0]);
}

void MyDetachResource(Handle h) {
    if (h)
        DetachResource(h);
}

void MyRemoveResource(Handle h) {
    if (h)
        RemoveResource(h);
}

void MyAddResource(Handle h, ResType type, SInt16 id, const SafeString& name) {
    if (!h)
        return;
    // AddResource takes a Pascal string. Once added, the handle belongs to the resource file, so
    // it must be detached or removed before it is disposed as an ordinary handle.
    Str255 pascalName;
    Stringtostr255(name, pascalName);
    AddResource(h, type, id, pascalName);
}

void NoteObjectCreated(const void*) {}
void NoteObjectDisposed(const void*) {}
