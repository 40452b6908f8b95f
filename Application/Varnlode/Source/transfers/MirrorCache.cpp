/*
 * Keeps on disk what a mirror knew of local and remote items after its last run, as a URL header
 * followed by a run of tagged records. OpenMirrorCaches finds the current cache by URL, claims it
 * for a net disk, and starts a new file beside it. The mirror then reads the one record by record
 * while writing the other, and CloseMirrorCaches swaps the two files and deletes the old contents.
 * Claims live in a table that MirrorCacheStartup creates, so it must run before a net-disk mirror
 * opens. The net-disk functions at the end work on cache number 1 and on marker and alias files in
 * the same folder.
 */
#include "transfers/MirrorCache.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/UTCUtilities.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyNumerics.h"
#include "core/ServerFlags.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "core/SupportFolders.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyAlerts.h"

#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace {

constexpr SInt32 kMirrorCacheModule = -84;
constexpr SInt32 kCacheNamesTable = 3700;
// A whole record with its header must fit in this, as ReadNextRecord decodes from one contiguous
// buffer. The longest folder record takes 3 + 2502 = 2505 bytes.
constexpr UInt32 kRecordBufferSize = 4096;
// What the new cache gathers at most before it writes.
constexpr size_t kPendingWriteSize = 64 * 1024;
// Bits of the header's flags word. BuildMirrorCacheHeader sets 8 on what it builds and adds 2 for
// a new cache, so the word is 8 or 10.
constexpr UInt16 kExactDatesFlag = 8;
constexpr UInt16 kNewFlag = 2;
constexpr UInt32 kMaxURLLength = 2502;
constexpr SInt32 kMaxPathLength = 2502;
constexpr double kSeconds1904To2001 = 3061152000.0;
constexpr OSType kCacheCreator = 'Varn';
constexpr OSType kCacheType = 'VCas';

// One claim on a cache. Volume, folder and number together are the key that must not occur twice;
// the id is what the owner hands back to release it.
struct MirrorCacheUse {
    SInt16 volume;
    UInt32 folderID;
    String2502 url;
    SInt32 number;
    SInt32 id;
};

// Null before startup and after shutdown. Lookups then find nothing and registering fails with
// memFullErr.
std::vector<MirrorCacheUse>* gUses = nullptr;
SInt32 gUseCounter = 0;
// The claim somebody is waiting to see released, or -1 for none. WaitForMirrorCacheRelease sets it
// and the running mirror polls it through IsWanted.
SInt32 gWantedUseID = -1;
NetDiskFinishedProc gNetDiskFinishedHook = nullptr;

// Numbers in the file are big-endian whatever the host's byte order, so 0x0102 is stored as the
// bytes 01 02.
void PutBE16(UInt8* p, UInt16 v) {
    p[0] = UInt8(v >> 8);
    p[1] = UInt8(v);
}
UInt16 GetBE16(const UInt8* p) {
    return UInt16((p[0] << 8) | p[1]);
}
void PutBE64(UInt8* p, UInt64 v) {
    // Fills from the last byte backwards, taking the lowest eight bits each time.
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = UInt8(v);
}
UInt64 GetBE64(const UInt8* p) {
    UInt64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}
UInt32 GetBE32(const UInt8* p) {
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
}
void PutDouble(UInt8* p, double d) {
    UInt64 bits;
    // Copies the bit pattern, which avoids reading a double through an integer pointer; the file
    // then holds those 64 bits in big-endian order.
    std::memcpy(&bits, &d, 8);
    PutBE64(p, bits);
}
double GetDouble(const UInt8* p) {
    const UInt64 bits = GetBE64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// A 1904-based u32 date of the older formats.
double DateFrom1904(UInt32 seconds) {
    // Moves the zero point to 2001, so 3061152000 becomes 0 and earlier dates become negative.
    return double(seconds) - kSeconds1904To2001;
}

// Version 1 wrote the remote date as local time read as GMT: its calendar
// fields are taken again in the local time zone.
double ReinterpretAsLocal(double absolute) {
    // 978307200 is the number of seconds from 1970 to 2001, needed because the C time functions
    // count from 1970.
    const time_t unix = time_t(absolute + 978307200.0);
    tm fields{};
    gmtime_r(&unix, &fields);
    // Lets mktime work out whether daylight saving applied on that date; the 0 left by gmtime_r
    // would claim that it did not.
    fields.tm_isdst = -1;
    // In a zone one hour ahead of GMT, fields reading 12:00 now mean 11:00 GMT, so the result is
    // 3600 less than the input.
    const time_t local = mktime(&fields);
    return double(local) - 978307200.0;
}

// The payload of the current record.
OSStatus EncodeRecord(const MirrorCacheRecord& r, UInt8* out, UInt32& length) {
    // The layout is one kind byte, a two-byte payload length, then the payload from offset 3. The
    // payload goes in first because its length is known only afterwards.
    UInt32 n = 0;
    switch (r.kind) {
    case kMirrorRecordFolder:
        n = UInt32(std::min<SInt32>(r.path.length, kMaxPathLength));
        std::memcpy(out + 3, r.path.Chars(), n);
        break;
    case kMirrorRecordFile:
        // Six values of 8 bytes fill offsets 3 to 50, and the name follows at 51.
        // UpdateRemoteValues depends on the remote date being at 27 with the two remote sizes
        // right behind it, so the order here can't change alone.
        PutDouble(out + 3, r.localDate);
        PutBE64(out + 11, r.localSize);
        PutBE64(out + 19, r.localResourceSize);
        PutDouble(out + 27, r.remoteDate);
        PutBE64(out + 35, r.remoteSize);
        PutBE64(out + 43, r.remoteSecond);
        std::memcpy(out + 51, r.name.Chars(), size_t(r.name.length));
        n = 48 + UInt32(r.name.length);
        break;
    case kMirrorRecordSubfolder:
        n = UInt32(r.name.length);
        std::memcpy(out + 3, r.name.Chars(), n);
        break;
    // The two end records carry no payload and come out as 3 bytes with length 0.
    default:
        break;
    }
    out[0] = UInt8(r.kind);
    PutBE16(out + 1, UInt16(n));
    length = 3 + n;
    return noErr;
}

// Decodes a payload of n bytes that the caller has already stripped of its header. Both strings
// get placeholders first, so a failed decode doesn't show the previous record's text, and a record
// holding just one of them leaves the placeholder in the other.
OSStatus DecodeRecord(UInt16 version, SInt32 kind, const UInt8* p, UInt32 n, MirrorCacheRecord& r) {
    r.path = "BROKENPATH";
    r.name = "BROKENFILENAME";
    if (kind < 1 || kind > 5)
        return kMirrorCacheDamagedErr;
    r.kind = kind;
    // An end record with a payload means that the reader has lost its place or the file is
    // damaged.
    if ((kind == kMirrorRecordFolderEnd || kind == kMirrorRecordEnd) && n != 0)
        return kMirrorCacheDamagedErr;
    if (kind == kMirrorRecordSubfolder) {
        if (n > 255)
            return kMirrorCacheDamagedErr;
        r.name.Assign(p, n);
    } else if (kind == kMirrorRecordFolder) {
        if (n > UInt32(kMaxPathLength))
            return kMirrorCacheDamagedErr;
        r.path.Assign(p, n);
    } else if (kind == kMirrorRecordFile) {
        if (version == 2) {
            // 48 fixed bytes and a name of 1 to 255 bytes, so n runs from 49 to 303.
            if (n < 49 || n > 48 + 255)
                return kMirrorCacheDamagedErr;
            r.localDate = GetDouble(p);
            r.localSize = GetBE64(p + 8);
            r.localResourceSize = GetBE64(p + 16);
            r.remoteDate = GetDouble(p + 24);
            r.remoteSize = GetBE64(p + 32);
            r.remoteSecond = GetBE64(p + 40);
            r.name.Assign(p + 48, n - 48);
        } else {
            // The older formats use 4-byte dates, which makes the fixed part 4 + 8 + 8 + 4 + 8 + 8
            // = 40 bytes. In version 1 the name is all the rest, so n runs from 41 to 295.
            if (n <= 40 || (version == 1 && n > 40 + 255))
                return kMirrorCacheDamagedErr;
            r.localDate = DateFrom1904(GetBE32(p));
            r.localSize = GetBE64(p + 4);
            r.localResourceSize = GetBE64(p + 12);
            r.remoteDate = DateFrom1904(GetBE32(p + 20));
            r.remoteSize = GetBE64(p + 24);
            r.remoteSecond = GetBE64(p + 32);
            if (version == 1) {
                r.remoteDate = ReinterpretAsLocal(r.remoteDate);
                r.name.Assign(p + 40, n - 40);
            } else {
                // Version 0 has a length byte in front of the name. It is held to what the record
                // really contains: with n = 50 and a length byte of 20, 9 bytes are taken. The
                // check above keeps n - 41 from going below zero.
                const UInt32 length = std::min<UInt32>(p[40], n - 41);
                r.name.Assign(p + 41, length);
            }
        }
    }
    return noErr;
}

// The header of a cache for the URL, which keeps no password; its length.
UInt32 BuildHeaderWithoutPassword(UInt8* bytes, const SafeString& url, Boolean newFlag) {
    String2502 plain;
    CopyURLHidingPassword(url, plain);
    if (plain.Empty())
        plain = url;
    UInt32 length = 0;
    BuildMirrorCacheHeader(bytes, plain, newFlag, length);
    return length;
}

// Gives the ID of the cache folder inside the given folder. With create false a missing one is an
// error, but the disk may still change, since LocateMirrorCacheFolder moves a folder that has the
// old name.
OSStatus OpenCacheFolderID(const FileSpec& folder, UInt32& cacheFolderID, Boolean create) {
    UInt32 folderID = 0;
    if (OSStatus err = GetFolderDirID(folder, folderID))
        return err;
    FileSpec cacheFolder;
    if (create)
        return GetMirrorCacheFolder(folder.volume, folderID, cacheFolder, cacheFolderID);
    if (OSStatus err = LocateMirrorCacheFolder(folder.volume, folderID, cacheFolder))
        return err;
    return GetFolderDirID(cacheFolder, cacheFolderID);
}

} // namespace

// The result is used as a file name on disk, so a changed table entry makes existing files
// unfindable. Items 1 and 2 are the stems of the numbered caches, 3 and 4 name the place aliases,
// 5 and 6 the markers. An item outside 1 to 6 that the table lacks gives an empty name.
String255 GetMirrorCacheItemName(SInt32 item) {
    static const char* const kFallback[] = {"Current Cache",   "New Cache", "Mounted Place",
                                            "Unmounted Place", "Mounted",   "Folder Created"};
    String255 name = GetTableString(kCacheNamesTable, item);
    if (name.Empty() && item >= 1 && item <= 6)
        name = kFallback[item - 1];
    return name;
}

// --- Files and folders --------------------------------------------------------

OSStatus LocateMirrorCacheFolder(SInt16 volume, UInt32 folderID, FileSpec& cacheFolder) {
    // On fnfErr the spec still names where the folder belongs. The move below and the creation in
    // GetMirrorCacheFolder both rely on that.
    OSStatus err = MakeFileSpec(volume, folderID, String255(kMirrorCacheFolderName), cacheFolder);
    if (err != fnfErr)
        return err;
    FileSpec old;
    if (MakeFileSpec(volume, folderID, String255(kMirrorCacheFolderOldName), old) != noErr)
        return fnfErr;
    UInt32 oldID = 0;
    if (GetFolderDirID(old, oldID) == noErr) {
        FileSpec first, backup;
        const String255 base = GetMirrorCacheItemName(1);
        String255 firstName(base), backupName(base);
        firstName.Append(".1");
        backupName.Append(".1.pre-73");
        // The copy is made once, and a backup that is already there is left alone. With the
        // fallback name, "Current Cache.1" is copied to "Current Cache.1.pre-73".
        if (MakeFileSpec(volume, oldID, firstName, first) == noErr &&
            MakeFileSpec(volume, oldID, backupName, backup) == fnfErr)
            CopyFile(first, backup);
        FInfo info;
        if (GetFinderInfo(old, info) == noErr && (info.fdFlags & 0x4000)) {
            info.fdFlags &= ~0x4000;
            SetFinderInfo(old, info);
        }
    }
    err = MoveAndRename(old, cacheFolder);
    return err;
}

// Creates the folder only when it is known to be missing; any other lookup error goes back to the
// caller without touching the disk.
OSStatus GetMirrorCacheFolder(SInt16 volume, UInt32 folderID, FileSpec& cacheFolder, UInt32& cacheFolderID) {
    OSStatus err = LocateMirrorCacheFolder(volume, folderID, cacheFolder);
    if (err == fnfErr)
        return CreateFolder(cacheFolder, cacheFolderID);
    if (err != noErr)
        return err;
    return GetFolderDirID(cacheFolder, cacheFolderID);
}

// With the fallback names, which 0 and number 3 give "Current Cache.3", and any other which gives
// "New Cache.3". A result of fnfErr is normal for a caller about to create the file, and the spec
// is then used for that.
OSStatus MakeMirrorCacheFileSpec(SInt16 volume, UInt32 cacheFolderID, SInt32 which, SInt32 number,
                                 FileSpec& spec) {
    String255 name = GetMirrorCacheItemName(which == 0 ? 1 : 2);
    name.Append(".");
    name.Append(std::to_string(number));
    return MakeFileSpec(volume, cacheFolderID, name, spec);
}

// Doesn't create the cache folder. Any failure to reach it is reported as dirNFErr, so fnfErr from
// here concerns the item itself.
OSStatus MakeMirrorCacheItemSpec(const FileSpec& folder, SInt32 item, FileSpec& spec) {
    UInt32 cacheFolderID = 0;
    if (OpenCacheFolderID(folder, cacheFolderID, false) != noErr)
        return dirNFErr;
    return MakeFileSpec(folder.volume, cacheFolderID, GetMirrorCacheItemName(item), spec);
}

// Leaves the fork open and reports where the records start. Version and flags stay 0 until
// everything has been read, so after an error a caller sees no flag set.
OSStatus ReadMirrorCacheHeader(FSIORefNum fork, UInt16& version, UInt16& flags, SafeString& url,
                               SInt64& firstRecord) {
    version = flags = 0;
    url.length = 0;
    UInt8 head[6];
    // Four bytes are enough to tell the version, which decides how long the rest of the header is.
    OSStatus err = ReadForkExactly(fork, fsFromStart, 0, 4, head);
    if (err != noErr)
        return err;
    const UInt16 v = GetBE16(head), f = GetBE16(head + 2);
    if (v == 0) {
        // Version 0 has a fixed header of 260 bytes with the URL's length byte at 4 and its text
        // from 5. The records begin at 260 however short the URL is.
        UInt8 old[260];
        if ((err = ReadForkExactly(fork, fsFromStart, 0, sizeof old, old)) != noErr)
            return err;
        url.Assign(old + 5, std::min<size_t>(old[4], size_t(url.capacity)));
        firstRecord = 260;
    } else if (v == 1 || v == 2) {
        if ((err = ReadForkExactly(fork, fsFromStart, 0, 6, head)) != noErr)
            return err;
        const UInt16 length = GetBE16(head + 4);
        // The first test protects the caller's string, the second the local text buffer.
        if (length > url.capacity || length > kMaxURLLength)
            return kMirrorCacheDamagedErr;
        UInt8 text[kMaxURLLength];
        if ((err = ReadForkExactly(fork, fsFromStart, 6, length, text)) != noErr)
            return err;
        url.Assign(text, length);
        // From version 1 on the records follow the URL directly, so a URL of 30 bytes puts the
        // first one at 36.
        firstRecord = 6 + length;
    } else {
        return kMirrorCacheDamagedErr;
    }
    version = v;
    flags = f;
    return noErr;
}

// The buffer must hold at least 6 + 2502 + 10 = 2518 bytes, since that much is cleared whatever
// the URL's length. A longer URL is cut to 2502 bytes. The format written is always version 2, so
// the records put behind it must be version 2 as well.
void BuildMirrorCacheHeader(UInt8* buffer, const SafeString& url, Boolean newFlag, UInt32& length) {
    std::memset(buffer, 0, 6 + kMaxURLLength + 10);
    const UInt16 n = UInt16(std::min<SInt32>(url.length, kMaxURLLength));
    PutBE16(buffer, 2);
    PutBE16(buffer + 2, UInt16(kExactDatesFlag | (newFlag ? kNewFlag : 0)));
    PutBE16(buffer + 4, n);
    std::memcpy(buffer + 6, url.Chars(), n);
    length = 6u + n;
}

Boolean MirrorCacheURLsMatch(const SafeString& stored, const SafeString& wanted) {
    ProtocolKind p1, p2;
    ActionKind a1, a2;
    String255 h1, h2, u1, u2, w1, w2;
    String2502 path1, path2;
    // Both URLs must parse before they are compared, so a cache whose stored text is no URL
    // matches nothing.
    if (!ParseURL(stored, p1, a1, h1, path1, u1, w1) || !ParseURL(wanted, p2, a2, h2, path2, u2, w2))
        return false;
    return EqualURLs(stored, wanted);
}

// Makes a cache that can be read like any other: a header with the new flag, a folder record with
// an empty path, its end, and the final end. These three records take 9 bytes, for which the 16
// spare bytes behind the longest header leave room.
OSStatus WriteEmptyMirrorCacheFile(const FileSpec& spec, const SafeString& url) {
    OSStatus err = CreateFileWithCreatorType(spec, kCacheCreator, kCacheType);
    if (err != noErr)
        return err;
    FSIORefNum fork = 0;
    if ((err = OpenDataFork(spec, fsRdWrPerm, fork)) != noErr)
        return err;
    UInt8 bytes[6 + kMaxURLLength + 16];
    UInt32 length = BuildHeaderWithoutPassword(bytes, url, true);
    MirrorCacheRecord r;
    UInt32 n = 0;
    r.kind = kMirrorRecordFolder;
    r.path.length = 0;
    EncodeRecord(r, bytes + length, n);
    length += n;
    for (SInt32 kind : {kMirrorRecordFolderEnd, kMirrorRecordEnd}) {
        r.kind = kind;
        EncodeRecord(r, bytes + length, n);
        length += n;
    }
    err = WriteForkExactly(fork, fsFromStart, 0, length, bytes);
    KeepFirstError(err, MyFSSetForkSize(fork, length));
    KeepFirstError(err, MyFSCloseFork(fork));
    return err;
}

// Sets isNew only if the file could be opened, so the caller has to initialise it. An unreadable
// header gives an empty URL and isNew false.
OSStatus ReadMirrorCacheFileURL(const FileSpec& spec, SafeString& url, Boolean& isNew) {
    FSIORefNum fork = 0;
    OSStatus err = OpenDataFork(spec, fsRdPerm, fork);
    if (err != noErr) {
        url.length = 0;
        return err;
    }
    UInt16 version = 0, flags = 0;
    SInt64 first = 0;
    err = ReadMirrorCacheHeader(fork, version, flags, url, first);
    MyFSCloseFork(fork);
    if (err != noErr)
        url.length = 0;
    isNew = (flags & kNewFlag) != 0;
    return err;
}

// --- The cache object ---------------------------------------------------------

MirrorCacheObject::~MirrorCacheObject() {
    // Only closes the fork. The final end record and anything still in pending_ are written by
    // Destroy, so a plain delete of a cache being written loses them.
    if (fork != 0)
        MyFSCloseFork(fork);
}

// Mode 1 starts a new cache with the number passed in. Otherwise number is a result: the files are
// searched for the URL and an empty cache is made if none has it. On a match url is overwritten
// with the stored text, so callers pass a copy they can spare.
OSStatus MirrorCacheObject::Init(SInt32 newMode, SafeString& url, SInt16 volume, UInt32 cacheFolderID,
                                 SInt32& number) {
    mode = newMode;
    fork = 0;
    // Marks the read buffer as empty, so the first read goes to the file.
    bufferStart_ = -1;
    if (mode == 1) {
        OSStatus err = MakeMirrorCacheFileSpec(volume, cacheFolderID, 1, number, file);
        if (err == fnfErr) {
            err = CreateFileWithCreatorType(file, kCacheCreator, kCacheType);
            if (err != noErr) {
                DeleteItem(file);
                return err;
            }
        } else if (err != noErr) {
            return err;
        }
        if ((err = OpenDataFork(file, fsRdWrPerm, fork)) != noErr)
            return err;
        UInt8 header[6 + kMaxURLLength + 16];
        const UInt32 length = BuildHeaderWithoutPassword(header, url, false);
        // A file left under this name is reused, and cutting it to the header's length drops its
        // old records.
        err = MyFSSetForkSize(fork, length);
        KeepFirstError(err, WriteForkExactly(fork, fsFromStart, 0, length, header));
        position = length;
        exactDates = true;
        version = 2;
        return err;
    }
    exactDates = true;
    version = 2;
    number = 1;
    OSStatus err = noErr;
    // Numbers are tried from 1 until one is missing, so the files must be numbered without gaps.
    // If 1 and 2 belong to other URLs and 3 doesn't exist, the new cache becomes 3; if 1 were
    // removed, 2 would no longer be found.
    for (;; ++number) {
        err = MakeMirrorCacheFileSpec(volume, cacheFolderID, 0, number, file);
        if (err != noErr)
            break;
        FSIORefNum f = 0;
        // A file that can't be opened keeps its number and is passed over, as is one with an
        // unreadable header further down.
        if (OpenDataFork(file, fsRdPerm, f) != noErr)
            continue;
        UInt16 v = 0, flags = 0;
        String2502 stored;
        SInt64 first = 0;
        if (ReadMirrorCacheHeader(f, v, flags, stored, first) == noErr && MirrorCacheURLsMatch(stored, url)) {
            // The matching fork stays open and now belongs to the object.
            fork = f;
            exactDates = (flags & kExactDatesFlag) != 0;
            version = v;
            isNew = (flags & kNewFlag) != 0;
            position = first;
            url = stored;
            break;
        }
        MyFSCloseFork(f);
    }
    if (err == noErr || err == fnfErr)
        DebugLogLine("Mirror Current Cache." + std::to_string(number));
    if (err == fnfErr) {
        isNew = true;
        // The loop ended on the first free number, and file already names it.
        err = WriteEmptyMirrorCacheFile(file, url);
        UInt16 v = 0, flags = 0;
        String2502 stored;
        SInt64 first = 0;
        if (err == noErr)
            err = OpenDataFork(file, fsRdPerm, fork);
        if (err == noErr)
            err = ReadMirrorCacheHeader(fork, v, flags, stored, first);
        // Removes the half-made file, which would otherwise occupy its number in later searches.
        if (err != noErr) {
            if (fork != 0)
                MyFSCloseFork(fork);
            fork = 0;
            DeleteItem(file);
            return err;
        }
        version = v;
        position = first;
    } else if (err != noErr) {
        return err;
    }
    // Loads the first record in advance, so that after a successful Init the caller can look at
    // record straight away.
    err = ReadNextRecord();
    if (err != noErr) {
        MyFSCloseFork(fork);
        fork = 0;
    }
    return err;
}

// The normal end for a cache being written. The end record is gathered like the others, so Flush
// has to follow it, and the fork is then cut at position to remove anything beyond. The object
// frees itself and must not be used afterwards.
void MirrorCacheObject::Destroy() {
    if (mode == 1 && fork != 0) {
        record.kind = kMirrorRecordEnd;
        WriteRecord();
        Flush();
        MyFSSetForkSize(fork, position);
    }
    delete this;
}

OSStatus MirrorCacheObject::WriteFolder(const SafeString& path) {
    record.kind = kMirrorRecordFolder;
    record.path.Assign(path.Chars(), std::min<size_t>(size_t(path.length), kMaxPathLength));
    return WriteRecord();
}

// Writes one item with its local and remote values. For a file, at receives the record's offset,
// which UpdateRemoteValues needs later; a folder has no values to update and gives INT64_MIN.
OSStatus MirrorCacheObject::WriteItem(const MirrorCacheItem& local, const MirrorCacheItem& remote,
                                      SInt64& at) {
    at = position;
    // One record holds one name for both sides, so the two items must agree in kind and name.
    if (local.isFolder != remote.isFolder || !(local.name == remote.name))
        return paramErr;
    if (local.isFolder) {
        at = INT64_MIN;
        return WriteSubfolder(local.name);
    }
    record.kind = kMirrorRecordFile;
    record.localDate = local.modified;
    record.localSize = local.dataSize;
    record.localResourceSize = local.resourceSize;
    record.remoteDate = remote.modified;
    record.remoteSize = remote.dataSize;
    record.remoteSecond = remote.resourceSize;
    record.name = local.name;
    return WriteRecord();
}

// Takes the local half from the disk as it is now, such as after a transfer.
OSStatus MirrorCacheObject::WriteLocalItem(const FileSpec& local, const MirrorCacheItem& remote, SInt64& at) {
    at = INT64_MIN;
    LocalItemInfo info;
    if (OSStatus err = GetLocalItemInfo(local, info))
        return err;
    MirrorCacheItem item;
    item.isFolder = info.isFolder;
    item.modified = info.isFolder ? 0 : info.modificationDate;
    item.dataSize = info.isFolder ? 0 : info.dataSize;
    item.resourceSize = info.isFolder ? 0 : info.resourceSize;
    item.name = HFSUniStrToString(local.name);
    MirrorCacheItem copy = remote;
    // The remote name is replaced by the local one so that WriteItem's name check passes. A
    // difference between file and folder is still refused there.
    copy.name = item.name;
    return WriteItem(item, copy, at);
}

// Replaces the remote half of a file record already written; at must come from WriteItem for a
// file.
OSStatus MirrorCacheObject::UpdateRemoteValues(const MirrorCacheItem& remote, SInt64 at) {
    UInt8 values[24];
    PutDouble(values, remote.modified);
    PutBE64(values + 8, remote.dataSize);
    PutBE64(values + 16, remote.resourceSize);
    // The 3 header bytes and 24 bytes of local values come first. A record at 1000 has its remote
    // values from 1027 to 1050.
    const SInt64 from = at + 27;
    // A record still waiting in pending_ must be changed there, because a write to the file would
    // be overwritten by the next Flush. Records are added and flushed whole, so the 24 bytes are
    // never split between memory and file.
    if (!pending_.empty() && from >= pendingStart_ &&
        from + SInt64(sizeof values) <= pendingStart_ + SInt64(pending_.size())) {
        std::memcpy(pending_.data() + (from - pendingStart_), values, sizeof values);
        return noErr;
    }
    return WriteForkExactly(fork, fsFromStart, from, sizeof values, values);
}

OSStatus MirrorCacheObject::WriteFolderEnd() {
    record.kind = kMirrorRecordFolderEnd;
    OSStatus err = WriteRecord();
    // A finished folder goes to the file at once instead of waiting for the size limit.
    KeepFirstError(err, Flush());
    return err;
}

OSStatus MirrorCacheObject::WriteSubfolder(const SafeString& name) {
    record.kind = kMirrorRecordSubfolder;
    record.name.Assign(name.Chars(), std::min<size_t>(size_t(name.length), 255));
    return WriteRecord();
}

// Appends the current record at position, which counts what is gathered as well as what is in the
// file. The local buffer has room for the longest folder record of 2505 bytes.
OSStatus MirrorCacheObject::WriteRecord() {
    UInt8 bytes[3 + 2560];
    UInt32 length = 0;
    EncodeRecord(record, bytes, length);
    if (fork == 0) {
        position += length;
        return rfNumErr;
    }
    // While anything waits, position equals pendingStart_ plus the size of pending_.
    // UpdateRemoteValues needs this to find a record in memory.
    if (pending_.empty())
        pendingStart_ = position;
    OSStatus err = noErr;
    try {
        pending_.insert(pending_.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        // Without room to gather it, the record is written by itself.
        err = Flush();
        // The earlier records go out first, which also empties pending_, so the next record sets a
        // new start behind this one.
        KeepFirstError(err, WriteForkExactly(fork, fsFromStart, position, length, bytes));
        position += length;
        return err;
    }
    position += length;
    // A bound on what waits, whatever the folder's size.
    if (pending_.size() >= kPendingWriteSize)
        err = Flush();
    return err;
}

OSStatus MirrorCacheObject::Flush() {
    if (pending_.empty())
        return noErr;
    const OSStatus err = WriteForkExactly(fork, fsFromStart, pendingStart_, UInt32(pending_.size()), pending_.data());
    // Emptied even after a failed write, so the error is reported by this call and the same bytes
    // are not tried again.
    pending_.clear();
    return err;
}

// Makes sure that the bytes from at to at + need are in buffer_; need may not exceed the buffer
// size. With 4096 bytes held from 1000, a request for 3 bytes at 5000 is met from memory, while
// 200 bytes there would end at 5200, past 5096, and cause a new read from 5000.
OSStatus MirrorCacheObject::FillReadBuffer(SInt64 at, UInt32 need) {
    if (bufferStart_ >= 0 && at >= bufferStart_ && at + need <= bufferStart_ + bufferLength_)
        return noErr;
    ByteCount got = 0;
    const OSStatus err = ReadFork(fork, fsFromStart, at, kRecordBufferSize, buffer_, got);
    bufferStart_ = at;
    bufferLength_ = UInt32(got);
    // Near the end of the file a full buffer can't be read, so a short read counts as success if
    // it covers what was asked for.
    if (got >= need)
        return noErr;
    return err != noErr ? err : OSStatus(eofErr);
}

// Reads the record at position into record and moves on behind it. Version 0 has a one-byte
// length, the later versions a two-byte one.
OSStatus MirrorCacheObject::ReadNextRecord() {
    const UInt32 headerSize = version == 0 ? 2 : 3;
    OSStatus err = fork == 0 ? OSStatus(rfNumErr) : FillReadBuffer(position, headerSize);
    UInt32 n = 0;
    SInt32 kind = 0;
    if (err == noErr) {
        const UInt8* h = buffer_ + (position - bufferStart_);
        kind = h[0];
        n = version == 0 ? h[1] : GetBE16(h + 1);
        // Rejects a length that the buffer could not hold before the second read asks for it.
        if (headerSize + n > kRecordBufferSize)
            err = kMirrorCacheDamagedErr;
    }
    if (err == noErr)
        err = FillReadBuffer(position, headerSize + n);
    if (err == noErr) {
        if (version > 2)
            err = paramErr;
        else
            err = DecodeRecord(version, kind, buffer_ + (position - bufferStart_) + headerSize, n, record);
    }
    if (err != noErr) {
        // A failed read looks like the end of the cache, so loops that test only the kind stop
        // too. The position stays at the bad record.
        record.kind = kMirrorRecordEnd;
        return err;
    }
    position += headerSize + n;
    return noErr;
}

Boolean MirrorCacheObject::IsWanted() {
    // Without the first test a cache that was never registered, whose useID is -1, would match the
    // -1 that stands for nobody waiting.
    return gWantedUseID != -1 && gWantedUseID == useID;
}

// --- A mirror's two caches ----------------------------------------------------

OSStatus OpenMirrorCaches(MirrorCacheObject* current, MirrorCacheObject* fresh, const SafeString& url,
                          SInt16 volume, UInt32 folderID, Boolean netDisk) {
    FileSpec cacheFolder;
    UInt32 cacheFolderID = 0;
    OSStatus status = GetMirrorCacheFolder(volume, folderID, cacheFolder, cacheFolderID);
    if (status != noErr)
        return status;
    // Init replaces this copy with the stored URL; the registration and the new cache below use
    // the caller's.
    String2502 wanted(url);
    SInt32 number = 1;
    status = current->Init(0, wanted, volume, cacheFolderID, number);
    // The net-disk functions and IsMirrorCacheInUse look at number 1 alone, so a net disk can't
    // work with a cache under another number.
    if (status == noErr && netDisk && number != 1)
        status = kMirrorCacheDamagedErr;
    // The new cache is written as version 2, so going on replaces an older format. The user is
    // asked first, and Cancel ends the opening.
    if (status == noErr && current->version != 2 &&
        ShowAlert(String255("Alerts"), String255("Update Cache Format"), String255(""), String255(""),
                  String255("")) == kAlertStdAlertCancelButton)
        status = userCanceledErr;
    // Makes the unregistration in CloseMirrorCaches do nothing if the registration below isn't
    // reached.
    current->useID = -1;
    if (status == noErr && netDisk)
        status = RegisterMirrorCacheUse(volume, folderID, url, number, current->useID);
    if (status == noErr) {
        FileSpec left;
        // Removes what an interrupted run left behind. For a net disk the claim is already held
        // here, so this can't be the file of another registered mirror.
        if (MakeMirrorCacheFileSpec(volume, cacheFolderID, 1, number, left) == noErr)
            DeleteItem(left);
        String2502 plain(url);
        // The new cache gets the current one's number, so that the pair belongs together by name.
        status = fresh->Init(1, plain, volume, cacheFolderID, number);
        fresh->newCacheOpened = status == noErr;
    }
    return status;
}

void CloseMirrorCaches(MirrorCacheObject* current, MirrorCacheObject* fresh, Boolean completed,
                       Boolean dryRun) {
    // A run that stopped early keeps the old state of the folders it did not reach by copying
    // their records to the new cache.
    if (!completed && !dryRun && fresh->newCacheOpened && current->fork != 0) {
        // Copying must begin at a folder record, so the rest of a folder already begun is skipped.
        while (current->record.kind != kMirrorRecordFolder && current->record.kind != kMirrorRecordEnd)
            if (current->ReadNextRecord() != noErr)
                break;
        // The end record itself isn't copied, because Destroy writes one. Records are decoded and
        // encoded again, so those of an older cache come out as version 2.
        while (current->record.kind != kMirrorRecordEnd) {
            fresh->record = current->record;
            fresh->WriteRecord();
            if (current->ReadNextRecord() != noErr)
                break;
        }
    }
    // A first mirror that did not get through still holds no earlier state
    // for the folders it did not reach: the next run must know that, or it
    // would take every item there for one changed on both sides.
    if (!completed && !dryRun && fresh->newCacheOpened && current->isNew) {
        // Overwrites the flags word at offset 2 with 8 + 2 = 10. The header went straight to the
        // file in Init and is not in pending_, so a direct write is right.
        UInt8 flags[2];
        PutBE16(flags, UInt16(kExactDatesFlag | kNewFlag));
        WriteForkExactly(fresh->fork, fsFromStart, 2, sizeof flags, flags);
    }
    UnregisterMirrorCacheUse(current->useID, dryRun);
    current->useID = -1;
    // Copied first, since Destroy frees the object. Both forks are closed before the files are
    // exchanged.
    const FileSpec currentFile = current->file;
    current->Destroy();
    if (fresh->newCacheOpened) {
        const FileSpec freshFile = fresh->file;
        fresh->Destroy();
        if (!dryRun)
            ExchangeFileSpecs(currentFile, freshFile);
        // After the exchange this name holds the old contents, so they are what goes. In a dry run
        // nothing was exchanged, and the new cache is thrown away while the current one stays as
        // it was.
        DeleteItem(freshFile);
    } else {
        delete fresh;
    }
}

// Gives cache number 1 another URL and keeps its records. The header's length changes with the
// URL, which moves all records, so the file is rebuilt in a scratch file and exchanged. Having no
// cache is not an error.
OSStatus SetMirrorCacheURL(const FileSpec& folder, const SafeString& url) {
    UInt32 cacheFolderID = 0;
    if (OSStatus err = OpenCacheFolderID(folder, cacheFolderID, true))
        return err;
    FileSpec cache;
    if (MakeMirrorCacheFileSpec(folder.volume, cacheFolderID, 0, 1, cache) != noErr)
        return noErr;
    FileSpec scratch;
    MakeFileSpec(folder.volume, cacheFolderID, String255("Temp Cache File"), scratch);
    OSStatus err = CreateUniqueFile(scratch, 'trsh', 'trsh');
    if (err != noErr)
        return err;
    FSIORefNum in = 0, out = 0;
    err = OpenDataFork(cache, fsRdPerm, in);
    if (err == noErr)
        err = OpenDataFork(scratch, fsRdWrPerm, out);
    UInt16 version = 0, flags = 0;
    String2502 old;
    SInt64 first = 0;
    if (err == noErr)
        err = ReadMirrorCacheHeader(in, version, flags, old, first);
    // The records are copied byte for byte behind a version 2 header, so older ones would be
    // misread.
    if (err == noErr && version != 2)
        err = kMirrorCacheDamagedErr;
    if (err == noErr) {
        UInt8 header[6 + kMaxURLLength + 16];
        const UInt32 length = BuildHeaderWithoutPassword(header, url, (flags & kNewFlag) != 0);
        SInt64 size = 0;
        MyFSGetForkSize(in, size);
        // With an old header of 36 bytes, a new one of 46 and a file of 1000, the result is 46 +
        // 964 = 1010 bytes.
        err = MyFSSetForkSize(out, length + (size - first));
        KeepFirstError(err, WriteForkExactly(out, fsFromStart, 0, length, header));
        UInt8 block[4096];
        for (SInt64 at = first, to = length; err == noErr && at < size;) {
            const ByteCount n = ByteCount(std::min<SInt64>(sizeof block, size - at));
            err = ReadForkExactly(in, fsFromStart, at, n, block);
            KeepFirstError(err, WriteForkExactly(out, fsFromStart, to, n, block));
            at += SInt64(n);
            to += SInt64(n);
        }
    }
    if (in != 0)
        KeepFirstError(err, MyFSCloseFork(in));
    if (out != 0)
        KeepFirstError(err, MyFSCloseFork(out));
    // Exchanged only after both forks are closed and everything succeeded; the scratch file then
    // holds the old contents.
    if (err == noErr && (err = ExchangeFileSpecs(cache, scratch)) == noErr)
        DeleteItem(scratch);
    return err;
}

// --- Use registry -------------------------------------------------------------

OSStatus RegisterMirrorCacheUse(SInt16 volume, UInt32 folderID, const SafeString& url, SInt32 number,
                                SInt32& useID) {
    useID = -1;
    if (gUses == nullptr)
        return memFullErr;
    // A cache can have one user at a time, and a second one is refused with dupFNErr.
    if (FindMirrorCacheUse(volume, folderID, number) != -1)
        return dupFNErr;
    useID = ++gUseCounter;
    gUses->push_back({volume, folderID, String2502(url), number, useID});
    return noErr;
}

void UnregisterMirrorCacheUse(SInt32 useID, Boolean) {
    if (useID == -1 || gUses == nullptr)
        return;
    for (auto at = gUses->begin(); at != gUses->end(); ++at) {
        if (at->id != useID)
            continue;
        gUses->erase(at);
        // Woken after the entry is gone, so a waiting thread that checks again finds the cache
        // free. The return is needed too, as erase has made the iterator invalid.
        WakeCooperativeThreads();
        return;
    }
}

SInt32 FindMirrorCacheUse(SInt16 volume, UInt32 folderID, SInt32 number) {
    if (gUses == nullptr)
        return -1;
    for (const MirrorCacheUse& use : *gUses)
        if (use.volume == volume && use.folderID == folderID && use.number == number)
            return use.id;
    return -1;
}

// Asks about number 1, the one cache a net disk may use.
Boolean IsMirrorCacheInUse(SInt16 volume, UInt32 folderID) {
    return FindMirrorCacheUse(volume, folderID, 1) != -1;
}

namespace {
struct ReleaseWait {
    SInt16 volume;
    UInt32 folderID;
};
Boolean CacheReleased(void* context) {
    auto* w = static_cast<ReleaseWait*>(context);
    return !IsMirrorCacheInUse(w->volume, w->folderID);
}
} // namespace

void WaitForMirrorCacheRelease(SInt16 volume, UInt32 folderID) {
    const SInt32 id = FindMirrorCacheUse(volume, folderID, 1);
    if (id == -1)
        return;
    // Asks the running mirror to stop. It has to be cleared again at the end, or the request would
    // outlast the wait.
    gWantedUseID = id;
    ReleaseWait wait{volume, folderID};
    // The mirror sees that it is wanted at its next stop poll, ends, and its
    // unregistration wakes this wait.
    while (!CacheReleased(&wait))
        CooperativeWaitUntil(CacheReleased, &wait, -1);
    gWantedUseID = -1;
}

void SetNetDiskFinishedHook(NetDiskFinishedProc hook) {
    gNetDiskFinishedHook = hook;
}

NetDiskFinishedProc GetNetDiskFinishedHook() {
    return gNetDiskFinishedHook;
}

// --- Net-disk services --------------------------------------------------------

OSStatus CreateNetDiskMirrorCache(const FileSpec& folder, const SafeString& url, Boolean folderCreated) {
    UInt32 cacheFolderID = 0;
    if (OSStatus err = OpenCacheFolderID(folder, cacheFolderID, true))
        return err;
    FileSpec cache;
    // An existing cache is refused, so its records can't be replaced by an empty one.
    if (MakeMirrorCacheFileSpec(folder.volume, cacheFolderID, 0, 1, cache) == noErr)
        return dupFNErr;
    OSStatus err = WriteEmptyMirrorCacheFile(cache, url);
    if (err == noErr && folderCreated) {
        FileSpec marker;
        // The marker is a file whose presence alone counts; HasFolderCreatedMarker looks for it.
        // The backslashes in the type keep the question marks from being read as trigraphs.
        if (MakeFileSpec(folder.volume, cacheFolderID, GetMirrorCacheItemName(6), marker) == fnfErr)
            err = CreateFileWithCreatorType(marker, kCacheCreator, '\?\?\?\?');
    }
    return err;
}

// Forgets the net disk's state: the cache goes to the Trash, and the folder-created marker and
// both place aliases are deleted. The mounted marker, item 5, is not touched. A result of noErr
// means that the cache folder was reached, not that each removal worked.
OSStatus ResetNetDiskMirrorCache(const FileSpec& folder) {
    UInt32 cacheFolderID = 0;
    if (OSStatus err = OpenCacheFolderID(folder, cacheFolderID, true))
        return err;
    FileSpec item;
    if (MakeMirrorCacheFileSpec(folder.volume, cacheFolderID, 0, 1, item) == noErr)
        MoveToTrash(item);
    for (SInt32 n : {6, 3, 4})
        if (MakeFileSpec(folder.volume, cacheFolderID, GetMirrorCacheItemName(n), item) == noErr)
            DeleteItem(item);
    return noErr;
}

Boolean GetNetDiskCacheInfo(const FileSpec& folder, SafeString& url, Boolean& mounted) {
    mounted = false;
    url.length = 0;
    UInt32 cacheFolderID = 0;
    if (OpenCacheFolderID(folder, cacheFolderID, false) != noErr)
        return false;
    FileSpec item;
    // Determined before the cache is looked for, so mounted is valid even when the function
    // returns false because there is no cache.
    mounted = MakeFileSpec(folder.volume, cacheFolderID, GetMirrorCacheItemName(5), item) == noErr;
    if (MakeMirrorCacheFileSpec(folder.volume, cacheFolderID, 0, 1, item) != noErr)
        return false;
    Boolean isNew = false;
    return ReadMirrorCacheFileURL(item, url, isNew) == noErr;
}

OSStatus SetNetDiskMountedMarker(const FileSpec& folder, Boolean on) {
    UInt32 cacheFolderID = 0;
    if (OSStatus err = OpenCacheFolderID(folder, cacheFolderID, true))
        return err;
    FileSpec marker;
    const OSStatus there = MakeFileSpec(folder.volume, cacheFolderID, GetMirrorCacheItemName(5), marker);
    // Setting a marker that exists, or clearing one that doesn't, does nothing and succeeds.
    if (on && there == fnfErr)
        return CreateFileWithCreatorType(marker, kCacheCreator, '\?\?\?\?');
    if (!on && there == noErr)
        return DeleteItem(marker);
    return noErr;
}

Boolean HasFolderCreatedMarker(const FileSpec& folder) {
    FileSpec marker;
    return MakeMirrorCacheItemSpec(folder, 6, marker) == noErr;
}

// Tells where the net-disk folder belongs when mounted or unmounted. The alias saved by
// SetNetDiskPlace is used if it leads to a folder on the same volume; otherwise the Desktop serves
// for mounted and the 'Ndik' folder for unmounted.
OSStatus GetNetDiskPlace(const FileSpec& folder, Boolean mounted, SInt16& volume, UInt32& dirID) {
    FileSpec alias;
    if (MakeMirrorCacheItemSpec(folder, mounted ? 3 : 4, alias) == noErr) {
        Boolean isFolder = false, wasAliased = false;
        FileSpec target = alias;
        if (ResolveAliasFileSpec(target, isFolder, wasAliased) == noErr && isFolder &&
            target.volume == folder.volume && GetFolderDirID(target, dirID) == noErr) {
            volume = target.volume;
            return noErr;
        }
    }
    if (mounted)
        return MyFindFolder(kUserDomain, kDesktopFolderType, false, volume, dirID);
    return MyFindFolder(kUserDomain, 'Ndik', true, volume, dirID);
}

// Remembers the folder's present parent as its place for the given state. A result of -1 means
// that this parent is not suitable and the saved place is unchanged.
OSStatus SetNetDiskPlace(const FileSpec& folder, Boolean mounted) {
    UInt32 parentID = 0;
    if (OSStatus err = GetParentDirID(folder, parentID))
        return err;
    if (IsTrashFolder(folder.volume, parentID))
        return -1;
    // The 'Ndik' folder is the default place for unmounted folders, so it is not recorded as a
    // place for a mounted one.
    if (mounted) {
        SInt16 v = 0;
        UInt32 ndik = 0;
        if (MyFindFolder(kUserDomain, 'Ndik', false, v, ndik) == noErr && v == folder.volume &&
            ndik == parentID)
            return -1;
    }
    UInt32 cacheFolderID = 0;
    if (OSStatus err = OpenCacheFolderID(folder, cacheFolderID, true))
        return err;
    FileSpec alias, parent;
    const OSStatus there =
        MakeFileSpec(folder.volume, cacheFolderID, GetMirrorCacheItemName(mounted ? 3 : 4), alias);
    // The old alias has to leave its name before a new one can be created there; if it can't be
    // deleted, it is moved to the Trash.
    if (there == noErr && DeleteItem(alias) != noErr)
        MoveToTrash(alias);
    if (OSStatus err = MakeFolderFileSpec(folder.volume, parentID, parent))
        return err;
    return CreateFolderAliasFile(alias, parent);
}

OSStatus MirrorCacheStartup(SInt32& moduleCode) {
    moduleCode = kMirrorCacheModule;
    gWantedUseID = -1;
    // The counter is raised before use, so ids begin at 1 and stay apart from the -1 that means no
    // claim.
    gUseCounter = 0;
    if (gUses == nullptr)
        gUses = new std::vector<MirrorCacheUse>;
    return noErr;
}

void MirrorCacheShutdown() {
    delete gUses;
    // Cleared so that a release or lookup after shutdown takes the null path and doesn't touch
    // freed memory.
    gUses = nullptr;
}

void RegisterMirrorCacheStartup() {
    RegisterServerFlagsStartup();
    RegisterStartupShutdown(MirrorCacheStartup, MirrorCacheShutdown);
}
