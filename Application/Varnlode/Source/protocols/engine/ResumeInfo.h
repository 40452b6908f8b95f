// The resume record of a download: what is needed to continue it (the URL,
// the transfer mode, the bytes that came from the server and those written
// locally) in one fixed 2760-byte record. It is kept after the data of an
// interrupted partial-download file, at the start of the journal file of a
// running download, and in memory in a session and in the journal registry
// (PartialDownloads.h).
//
// On disk every number is big-endian, bytes 128 to 255 are always zero and
// the URL bytes are scrambled (each byte combined by exclusive-or with its
// 1-based position plus a constant), so that a plain search of the disk does
// not find them. The URL never carries a password.
//
// A record read from disk is outside input: it counts only with the right
// magic, kind and version and a URL length that fits its field; anything
// else is refused (-302), never copied beyond the URL field.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <cstddef>

enum : OSStatus { kResumeInfoBadErr = -302 }; // wrong magic, kind, version or URL length

inline constexpr OSType kResumeInfoMagic = 'Varn';
inline constexpr OSType kResumeInfoKind = 'RESU';
inline constexpr UInt32 kResumeInfoVersion = 9;
inline constexpr UInt32 kResumeInfoSize = 2760;
inline constexpr UInt16 kResumeInfoURLCapacity = 2502;

// Conversion flags.
enum : UInt32 {
    kResumePendingCR = 1, // a CR was held back at the end of the last buffer (text mode)
    kResumeLocalLF = 2,   // the local line ending is LF
};

// In host order in memory.
struct ResumeInfo {
    OSType magic;
    OSType kind;
    UInt32 version;
    UInt8 transferMode; // 1 text, 2 binary
    UInt8 operation;    // 2 download, 3 listing
    UInt8 reserved1[2];
    SInt64 serverOffset;   // bytes of the remote file received so far
    SInt64 dataLength;     // bytes written to the local data fork
    SInt64 resourceLength; // bytes written to the local resource fork
    UInt32 conversionFlags;
    UInt8 reserved2[84];
    UInt8 reserved3[128]; // always written as zeros
    UInt16 urlLength;
    UInt8 url[kResumeInfoURLCapacity];
};
static_assert(sizeof(ResumeInfo) == kResumeInfoSize);
static_assert(offsetof(ResumeInfo, serverOffset) == 16 && offsetof(ResumeInfo, conversionFlags) == 40 &&
              offsetof(ResumeInfo, reserved3) == 128 && offsetof(ResumeInfo, urlLength) == 256 &&
              offsetof(ResumeInfo, url) == 258);

// All zero, then magic, kind and version.
void InitResumeInfo(ResumeInfo& record);
// The three counters and the flags become zero.
void ClearResumeInfoProgress(ResumeInfo& record);
// A fresh record for the URL (stored without its password, cut to 2502
// bytes), transfer mode and operation.
void FillResumeInfo(ResumeInfo& record, const SafeString& url, UInt8 transferMode, UInt8 operation);
// The URL of the record as text (at most 2502 bytes).
void GetResumeInfoURL(const ResumeInfo& record, SafeString& url);
// What tells a web download's server file from a changed one, kept in the
// reserved bytes (zero in records that have none): the If-Range value (the
// strong ETag, else the Last-Modified date; one longer than 74 bytes is not
// kept) and the file's whole size (-1 unknown).
void SetResumeValidator(ResumeInfo& record, const SafeString& validator, SInt64 total);
void GetResumeValidator(const ResumeInfo& record, SafeString& validator, SInt64& total);
// Scrambles or unscrambles the URL bytes in place (the same operation).
void ScrambleResumeInfoURL(ResumeInfo& record);

// Writes the record at the offset from the start of the fork (the caller's
// copy is left as it is): 0, or the write's error (-17016 short).
OSStatus WriteResumeInfo(FSIORefNum fork, const ResumeInfo& record, SInt64 offset);
// The same with `tailLength` bytes of `tail` right after the record, in
// one write.
OSStatus WriteResumeInfoAndTail(FSIORefNum fork, const ResumeInfo& record, SInt64 offset, const void* tail,
                                ByteCount tailLength);
// Reads and checks a record at the offset: 0, -302, or the read's error
// (-17012 short).
OSStatus ReadResumeInfo(FSIORefNum fork, ResumeInfo& record, SInt64 offset);
// The record stored as the last 2760 bytes of the file's data fork: 0, -302
// or the file system's error.
OSStatus ReadResumeInfoFromFile(const FileSpec& file, ResumeInfo& record);
OSStatus ReadResumeInfoFromFile(const FSRef& file, ResumeInfo& record);
