// Allocation, disposal, sizing and lock-state wrappers around the Memory
// Manager, and conversions between handles and fixed-capacity strings.
//
// The rules every caller relies on:
// - an allocator writes the new block into the caller's variable and returns
//   a status; the variable is nil on failure and nothing stays allocated;
// - a disposer accepts nil, disposes and leaves the variable nil, so a second
//   disposal of the same variable is harmless;
// - lock and purge state is saved and restored, never assumed.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/MemoryManager.h"
#include "CarbonCore/ResourceManager.h"
#include "HIToolbox/IconSuites.h"
#include "HIToolbox/QuickDraw.h"
#include "Threads/Multiprocessing.h"
#include "macbinary/SafeString.h"

enum : OSStatus {
    kMySetPtrSizeNilErr = -17022,      // MySetPtrSize of a nil pointer
    kMySetHandleSizeNilErr = -17023,   // MySetHandleSize and its relatives on a nil handle
    kHandleFindBytesNilErr = -17024,   // HandleFindBytes on a nil handle
    kHandleInsertBytesNilErr = -17025, // HandleInsertBytes on a nil handle
    kCopyHandleContentsNilErr = -9986, // CopyHandleContents with a nil handle
    kMyPtrAndHandNilErr = -9987,       // MyPtrAndHand with a nil handle or source
    kAddIconDataToSuiteNilErr = -9988, // AddIconDataToSuite without icon data
};

inline Boolean IsValidPtr(const void* p) {
    return p != nullptr;
}
inline Boolean IsValidHandle(Handle h) {
    return h != nullptr;
}

// Allocation. Each writes the new block into the variable (nil on failure).
OSStatus MyNewPtr(Size size, Ptr& p);
OSStatus MyNewPtrClear(Size size, Ptr& p);
OSStatus MyNewHandle(Size size, Handle& h);
OSStatus MyNewHandleClear(Size size, Handle& h);

// Typed forms, for a pointer to a record of the caller's.
template <class T> OSStatus MyNewPtr(Size size, T*& p) {
    Ptr raw = nullptr;
    OSStatus err = MyNewPtr(size, raw);
    p = reinterpret_cast<T*>(raw);
    return err;
}
template <class T> OSStatus MyNewPtrClear(Size size, T*& p) {
    Ptr raw = nullptr;
    OSStatus err = MyNewPtrClear(size, raw);
    p = reinterpret_cast<T*>(raw);
    return err;
}

// A pointer holding a copy of `size` bytes at `src`.
OSStatus NewPtrWithBytes(const void* src, Size size, Ptr& p);
// A pointer holding the string's characters and a terminating zero byte.
OSStatus NewCStringPtr(const SafeString& s, Ptr& p);
// A pointer holding the string's characters only (no terminator).
OSStatus NewPtrWithStringChars(const SafeString& s, Ptr& p);
// A pointer holding a length-byte copy of the string (at most 255 bytes).
OSStatus NewStr255Ptr(const SafeString& s, StringPtr& p);
// A heap string whose capacity is the source's length (at least 1), holding
// its text. Freed with MyDisposePtr.
OSStatus NewStringPtr(const SafeString& s, SafeString*& p);

// A new handle holding a copy of a byte range; a handle of a string's bytes.
OSStatus MyPtrToHand(const void* src, Size size, Handle& h);
OSStatus StringToHandle(const SafeString& s, Handle& h);

// Disposal: nothing for nil; the variable is nil afterwards.
void MyDisposePtr(Ptr& p);
void MyDisposeHandle(Handle& h);
template <class T> void MyDisposePtr(T*& p) {
    Ptr raw = reinterpret_cast<Ptr>(p);
    MyDisposePtr(raw);
    p = nullptr;
}

// Task-safe blocks (any thread may allocate and free them). memFullErr when no
// block is given; MyMPAllocate uses the default alignment and no options.
OSStatus MyMPAllocateAligned(ByteCount size, UInt8 alignment, OptionBits options, LogicalAddress& block);
OSStatus MyMPAllocate(ByteCount size, LogicalAddress& block);
void MyMPFree(LogicalAddress& block);

// Regions, offscreen worlds and icon suites follow the same rules: the new
// object in the variable (nil on failure) and a status; disposers accept nil
// and leave nil.
OSStatus MyNewRgn(RgnHandle& rgn);
void MyDisposeRgn(RgnHandle& rgn);
// Worlds with no colour table and no device. The one over the caller's buffer
// never frees it.
OSStatus MyNewGWorld(GWorldPtr& world, SInt16 pixelDepth, const Rect& bounds, GWorldFlags flags);
OSStatus MyNewGWorldFromPtr(GWorldPtr& world, OSType pixelFormat, const Rect& bounds, GWorldFlags flags,
                            Ptr buffer, SInt32 rowBytes);
void MyDisposeGWorld(GWorldPtr& world);
OSStatus MyNewIconSuite(IconSuiteRef& suite);
// Hands the icon data to the suite under the type; the variable is nil
// afterwards in every case but a nil one (kAddIconDataToSuiteNilErr): on
// success the suite owns the data, otherwise (a nil suite included) the data
// is disposed.
OSStatus AddIconDataToSuite(Handle& data, IconSuiteRef suite, ResType type);
// A copy of the bytes, handed to the suite as above.
OSStatus AddIconBytesToSuite(const void* bytes, Size size, IconSuiteRef suite, ResType type);
// Disposes the suite with its data.
void MyDisposeIconSuite(IconSuiteRef& suite);

// The window system's procedures behind the region, world and icon-suite
// allocators above. The toolkit installs them when its library is loaded, so
// that the core services load no GUI library; until then each allocator fails
// with memFullErr and leaves nil (nothing without windows makes those
// objects).
struct GraphicsAllocators {
    decltype(&::NewRgn) newRgn;
    decltype(&::DisposeRgn) disposeRgn;
    decltype(&::QDError) qdError;
    decltype(&::NewGWorld) newGWorld;
    decltype(&::NewGWorldFromPtr) newGWorldFromPtr;
    decltype(&::DisposeGWorld) disposeGWorld;
    decltype(&::NewIconSuite) newIconSuite;
    decltype(&::AddIconToSuite) addIconToSuite;
    decltype(&::DisposeIconSuite) disposeIconSuite;
};
void InstallGraphicsAllocators(const GraphicsAllocators& allocators);

// Sizes: 0 for nil.
Size MyGetHandleSize(Handle h);
Size MyGetPtrSize(const void* p);

// SetHandleSize and MemError; kMySetHandleSizeNilErr for nil. Growing a
// locked handle beyond its room fails with memFullErr (a locked block never
// moves).
OSStatus MySetHandleSize(Handle h, Size size);
OSStatus MyGrowHandle(Handle h, Size size);
OSStatus MyShrinkHandle(Handle h, Size size);
// MySetHandleSize, then zeroes the bytes added beyond the old size.
OSStatus MySetHandleSizeClear(Handle h, Size size);

// SetPtrSize and MemError; kMySetPtrSizeNilErr for nil. A pointer never
// moves, so growth beyond its room fails.
OSStatus MySetPtrSize(Ptr p, Size size);
// Resizes in place, else moves the bytes to a new pointer of the new size and
// disposes the old one; the variable then holds the new pointer.
OSStatus MyResizePtr(Ptr& p, Size size);
OSStatus MyGrowPtr(Ptr& p, Size size);
OSStatus MyShrinkPtr(Ptr& p, Size size);

// Lock and purge: nothing for nil.
void MyHLock(Handle h);
void MyHUnlock(Handle h);
void MyHLockHi(Handle h);
void MyHPurge(Handle h);
void MyHNoPurge(Handle h);

// Saves whether the handle was locked (the flag is not written for nil),
// then locks it; the restore unlocks it unless it was locked before.
void MyHLockSaveState(Handle h, Boolean& wasLocked);
void MyHUnlockRestoreState(Handle h, Boolean wasLocked);
// Saves whether the handle was purgeable, then makes it unpurgeable; the
// restore makes it purgeable again when it was.
void MyHNoPurgeSaveState(Handle h, Boolean& wasPurgeable);
void MyHPurgeRestoreState(Handle h, Boolean wasPurgeable);

// Editing handle contents.
// The offset where the bytes occur at or after `offset`, negative when they
// do not; kHandleFindBytesNilErr for nil.
long HandleFindBytes(Handle h, long offset, const void* bytes, long count);
long HandleFindString(Handle h, long offset, const SafeString& s);
// Inserts bytes at an offset; MemError; kHandleInsertBytesNilErr for nil.
OSStatus HandleInsertBytes(Handle h, long offset, const void* bytes, long count);
OSStatus HandleInsertString(Handle h, long offset, const SafeString& s);
// Removes `count` bytes at `offset` (cut to the end); nothing for nil.
void HandleDeleteBytes(Handle h, long offset, long count);
// Appends a byte range; kMyPtrAndHandNilErr when the handle or source is nil.
OSStatus MyPtrAndHand(const void* p, Handle h, Size size);
OSStatus HandleAppendString(Handle h, const SafeString& s);
// Sets dst's size to src's and copies the bytes; kCopyHandleContentsNilErr
// when either is nil.
OSStatus CopyHandleContents(Handle src, Handle dst);
// The handle's bytes, cut at the string's capacity; empty for nil.
void HandleToString(Handle h, SafeString& s);
// The handle becomes the string's bytes; on a failed resize, or for an empty
// string, the handle is made empty. Status of the resize.
OSStatus SetHandleToString(Handle h, const SafeString& s);

// Sets `count` bytes at `p` to `value`; nothing for nil or count <= 0.
void FillBytes(void* p, long count, UInt8 value);

// A string of at most 255 bytes into a caller's Str255 buffer (length byte,
// then the characters); a Str255 back into a string, cut at its capacity.
void StringToStr255Buffer(const SafeString& s, StringPtr buffer);
void Str255BufferToString(ConstStringPtr buffer, SafeString& s);

// Resources: nothing for nil; the outcome is in ResError.
void MyDetachResource(Handle h);
void MyRemoveResource(Handle h);
// Adds the handle to the current resource file under a type, an id and a name.
void MyAddResource(Handle h, ResType type, SInt16 id, const SafeString& name);

// Called with every object of the program's classes right after it is made
// and right before it is freed. They do nothing; they are the one place to
// hook object accounting into.
void NoteObjectCreated(const void* object);
void NoteObjectDisposed(const void* object);
