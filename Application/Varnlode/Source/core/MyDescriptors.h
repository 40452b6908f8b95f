// Descriptor and pipe wrappers. Failures come back as the program's status
// codes (ErrnoAsOSStatus); every blocking operation takes a time-out in
// microseconds (-1: none) and an abort descriptor (-1: none) that ends any
// wait at once when it becomes readable. Nothing here holds state, so it all
// runs in MP tasks as well as on cooperative threads.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

#include <sys/select.h>
#include <sys/uio.h>

struct FileSpec;

enum : OSStatus {
    kPipeFailedErr = -52002,
    kDupFailedErr = -52003,
    kSocketPairFailedErr = -52004,
    kWaitAbortedErr = -52009,
    kWaitFailedErr = -52010,
    kNoHostNameErr = -52011,
    kWaitTimedOutErr = -3259,
    kNoHostAddressErr = -3170,
    kPathTooLongForForkErr = -206,
};

// Wait modes of WaitForDescriptor.
enum : SInt32 {
    kWaitForAccept = 0,  // readable
    kWaitForConnect = 1, // writable (readability alone is a failure)
    kWaitForRead = 2,    // readable
    kWaitForWrite = 3,   // writable
};

// A set of descriptors 0 to 1023 (the system's fd_set). Descriptors outside
// that range are never members: adding or removing one does nothing.
using DescriptorSet = fd_set;
void ZeroDescriptorSet(DescriptorSet& set);
void AddToDescriptorSet(int descriptor, DescriptorSet& set);
void RemoveFromDescriptorSet(int descriptor, DescriptorSet& set);
Boolean IsInDescriptorSet(int descriptor, const DescriptorSet& set);

// The soft limit of open descriptors; 256 when it cannot be read.
SInt32 GetDescriptorLimit();
// Closes every descriptor from 0 to the limit - 1 except the three given.
void CloseDescriptorsExcept(int keep1, int keep2, int keep3);
// dup2; kDupFailedErr on failure.
OSStatus MyDup2(int oldDescriptor, int newDescriptor);
// Adds O_NONBLOCK to the status flags (sets it alone when they cannot be
// read); the result of fcntl.
int SetNonBlocking(int descriptor);
// -1: true and nothing done. Otherwise closes it, sets the variable to -1,
// and answers whether close succeeded.
Boolean CloseDescriptor(int& descriptor);
// On failure both ends are -1 and the status is kPipeFailedErr.
OSStatus MyPipe(int& readEnd, int& writeEnd);

// Waits until the descriptor is ready for `mode`: 0 on success,
// kWaitTimedOutErr (time-out 0 polls), kWaitAbortedErr when the abort
// descriptor is readable (even if the descriptor is ready too),
// kWaitFailedErr when woken without the descriptor being ready for its mode,
// else the mapped errno. Any descriptor number may be waited on.
OSStatus WaitForDescriptor(SInt32 mode, int descriptor, int abortDescriptor, SInt32 timeout);

// One read (offset -1: at the current position, else pread at the offset),
// waiting while the descriptor would block. `countDone` receives the result
// of the call. End of file is eofErr (-39).
OSStatus ReadDescriptor(int descriptor, void* buffer, ByteCount count, SInt64 offset, SInt64& countDone,
                        int abortDescriptor, SInt32 timeout);
// One write, the same way; writing nothing is success.
OSStatus WriteDescriptor(int descriptor, const void* bytes, ByteCount count, SInt64 offset, SInt64& countDone,
                         int abortDescriptor, SInt32 timeout);
// Repeats the single call until everything moved or an error came; a read
// that meets the end of file early is eofErr.
OSStatus ReadDescriptorFully(int descriptor, void* buffer, ByteCount count, SInt64 offset,
                             int abortDescriptor, SInt32 timeout);
OSStatus WriteDescriptorFully(int descriptor, const void* bytes, ByteCount count, SInt64 offset,
                              int abortDescriptor, SInt32 timeout);
// Writes all the pieces in order, several to a call, as WriteDescriptorFully
// writes one; the pieces are used up as they go. `countDone` is what was
// written, also on failure, so that a caller can tell which pieces made it.
OSStatus WriteDescriptorGathered(int descriptor, iovec* pieces, int count, SInt64 offset, SInt64& countDone,
                                 int abortDescriptor, SInt32 timeout);
// After a gathered write of `done` bytes: past the pieces written whole
// (`pieces` and `count` move on), and into the one cut short.
void SkipWrittenPieces(iovec*& pieces, int& count, size_t done);

// How long WriteAllRetrying goes on in all, in microseconds.
constexpr SInt64 kWriteAllRetryingDeadline = 60 * 1000000LL;
// Writes everything at the current position, retrying while the descriptor
// stays full, for at most `deadline` microseconds in all (then
// kWaitTimedOutErr).
OSStatus WriteAllRetrying(int descriptor, const void* bytes, ByteCount count,
                          SInt64 deadline = kWriteAllRetryingDeadline);

// The item's POSIX path, UTF-8, NUL-terminated, in a buffer of 1024 bytes.
OSStatus FileRefToPath(const FileSpec& spec, char path[1024]);
// Opens the item's data fork (or, with `dataFork` false, its resource fork)
// with the open flags. `descriptor` is -1 whenever the status is not 0. A
// path too long for the resource fork's name is kPathTooLongForForkErr; the
// resource fork itself lives inside the item's AppleDouble companion here and
// cannot be had as a descriptor of its own: unimpErr.
OSStatus OpenFileSpecFork(const FileSpec& spec, Boolean dataFork, int openFlags, int& descriptor);

// The C string into the string, cut to its capacity.
void CopyCStringToString(const char* text, SafeString& string);
// free unless nil.
void SafeFree(void* pointer);
