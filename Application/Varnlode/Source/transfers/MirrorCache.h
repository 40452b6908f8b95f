// The mirror cache: for every item a mirror run left in step, the state of
// the local and the remote item at that moment, so that the next run of the
// same mirror tells which side changed since. It lives in the hidden folder
// ".VarnlodeMirrorCacheData" of the mirrored local folder as numbered files
// ("Current Cache.n"), one per remote location mirrored into the folder: a
// file belongs to the remote folder whose whole URL (protocol, host and
// port, user and path; not the password or the action) its header names.
//
// File format (version 2, big-endian): u16 version, u16 flags (8: exact
// dates; 2: new, an empty cache made at creation), u16 URL length and the
// URL without password; then records {u8 kind, u16 length, payload}:
// 1 folder section (its relative path), 2 file (local date f64, data size
// u64, resource size u64, remote date f64, remote size u64, second value
// u64, then the name), 3 subfolder (its name), 4 section end, 5 end of
// cache. Dates are seconds since 2001. Versions 0 and 1 are read, never
// written.
//
// One MirrorCacheObject reads the previous run's cache (mode 0) while a
// second writes the new one (mode 1); CloseMirrorCaches puts the new one in
// place when the run was not a dry run. The writer gathers a folder's
// records and writes them together when the folder ends (or earlier, when
// they fill its buffer or Flush asks): a mirror flushes before it acts on
// an item, so that a failed write stops it before anything changes. The use registry lets the net-disk
// synchronisation ask a running mirror of its folder to stop and wait until
// it did.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "transfers/MirrorFileCollection.h"

#include <vector>

enum : OSStatus {
    kMirrorCacheDamagedErr = -206,
};

enum : SInt32 {
    kMirrorRecordFolder = 1,
    kMirrorRecordFile = 2,
    kMirrorRecordSubfolder = 3,
    kMirrorRecordFolderEnd = 4,
    kMirrorRecordEnd = 5,
};

// The item a mirror hands to the cache: is-folder, date, size, second size
// and name of a MirrorFileEntry.
using MirrorCacheItem = MirrorFileEntry;

struct MirrorCacheRecord {
    SInt32 kind = kMirrorRecordEnd;
    double localDate = 0;
    UInt64 localSize = 0;
    UInt64 localResourceSize = 0;
    double remoteDate = 0;
    UInt64 remoteSize = 0;
    UInt64 remoteSecond = 0;
    String255 name;
    String2502 path;
};

// Items of the cache folder (table 3700): 1 current cache base name, 2 new
// cache base name, 3 mounted place, 4 unmounted place, 5 mounted marker,
// 6 folder-created marker.
String255 GetMirrorCacheItemName(SInt32 item);

class MirrorCacheObject {
public:
    MirrorCacheObject() = default;
    MirrorCacheObject(const MirrorCacheObject&) = delete;
    MirrorCacheObject& operator=(const MirrorCacheObject&) = delete;
    virtual ~MirrorCacheObject();

    // Mode 0: finds the current cache whose header names `url` (creating an
    // empty one when none does; `number` gets its number and `url` the
    // stored URL) and reads its first record. Mode 1: creates or empties new
    // cache `number`. `cacheFolderID` is the cache folder's id.
    virtual OSStatus Init(SInt32 mode, SafeString& url, SInt16 volume, UInt32 cacheFolderID, SInt32& number);
    // Mode 1 with the file open: writes the end record; closes; frees.
    virtual void Destroy();
    virtual OSStatus WriteFolder(const SafeString& path);
    // Items of different kind or name: -50 and nothing written. `position`
    // gets where the record starts (lowest value for a folder).
    virtual OSStatus WriteItem(const MirrorCacheItem& local, const MirrorCacheItem& remote, SInt64& position);
    virtual OSStatus WriteLocalItem(const FileSpec& local, const MirrorCacheItem& remote, SInt64& position);
    // Over the remote values of the file record at `position`.
    virtual OSStatus UpdateRemoteValues(const MirrorCacheItem& remote, SInt64 position);
    // Writes the section end and every record not yet written.
    virtual OSStatus WriteFolderEnd();
    // Adds the record; a failure of a write it makes is returned.
    virtual OSStatus WriteRecord();
    // Writes the records gathered so far; the first error of the writes
    // since the last flush.
    OSStatus Flush();
    // A failure leaves the position, sets the record's kind to 5 and is
    // returned: a damaged tail reads as the end.
    virtual OSStatus ReadNextRecord();
    virtual Boolean IsWanted();
    virtual OSStatus WriteSubfolder(const SafeString& name);

    MirrorCacheRecord record;
    Boolean isNew = false;
    SInt32 useID = -1;
    FileSpec file{};
    Boolean newCacheOpened = false;
    Boolean exactDates = true;
    UInt16 version = 2;
    SInt32 mode = 0;
    SInt64 position = 0;
    FSIORefNum fork = 0;

private:
    OSStatus FillReadBuffer(SInt64 at, UInt32 need);
    UInt8 buffer_[4096];
    SInt64 bufferStart_ = -1;
    UInt32 bufferLength_ = 0;
    // Records added and not yet written, which start at pendingStart_.
    std::vector<UInt8> pending_;
    SInt64 pendingStart_ = 0;
};

// --- Files and folders --------------------------------------------------------

// 0 with the cache folder when it exists (an older folder of the old name is
// taken over: its first cache copied aside once as "Current Cache.1.pre-73",
// made visible and renamed); -43 with the FileSpec it would have.
OSStatus LocateMirrorCacheFolder(SInt16 volume, UInt32 folderID, FileSpec& cacheFolder);
// The same, creating the folder when missing; its id.
OSStatus GetMirrorCacheFolder(SInt16 volume, UInt32 folderID, FileSpec& cacheFolder, UInt32& cacheFolderID);
// `which` 0: current cache n, else new cache n. 0 when it exists, -43 when not.
OSStatus MakeMirrorCacheFileSpec(SInt16 volume, UInt32 cacheFolderID, SInt32 which, SInt32 number,
                                 FileSpec& spec);
// An item of table 3700 in the folder's cache folder; -120 when the folder
// or its cache folder is missing.
OSStatus MakeMirrorCacheItemSpec(const FileSpec& folder, SInt32 item, FileSpec& spec);

// The header at the fork's start: version, flags, URL and where the first
// record begins; -206 for another version or a URL past its room.
OSStatus ReadMirrorCacheHeader(FSIORefNum fork, UInt16& version, UInt16& flags, SafeString& url,
                               SInt64& firstRecord);
// The header bytes (at most 2518) for the URL; the length.
void BuildMirrorCacheHeader(UInt8* buffer, const SafeString& url, Boolean newFlag, UInt32& length);
// Whether a stored URL names the remote folder a mirror asks for: same
// protocol, host (case ignored) with its port, user and path (one trailing
// "/" ignored). A cache of another server or folder is never taken for the
// folder's own.
Boolean MirrorCacheURLsMatch(const SafeString& stored, const SafeString& wanted);
OSStatus WriteEmptyMirrorCacheFile(const FileSpec& spec, const SafeString& url);
// The URL in the header of a cache file.
OSStatus ReadMirrorCacheFileURL(const FileSpec& spec, SafeString& url, Boolean& isNew);

// --- A mirror's two caches ----------------------------------------------------

OSStatus OpenMirrorCaches(MirrorCacheObject* current, MirrorCacheObject* fresh, const SafeString& url,
                          SInt16 volume, UInt32 folderID, Boolean netDisk);
// Ends and frees both. When the run did not complete (and is not a dry
// run) the sections it did not reach are carried over from the current
// cache, and a current cache that held no earlier state (a first mirror)
// passes that mark on; unless a dry run the new cache then takes the current
// one's place.
void CloseMirrorCaches(MirrorCacheObject* current, MirrorCacheObject* fresh, Boolean completed,
                       Boolean dryRun);
// Rewrites the URL in the header of current cache 1 of the folder.
OSStatus SetMirrorCacheURL(const FileSpec& folder, const SafeString& url);

// --- Use registry -------------------------------------------------------------

OSStatus RegisterMirrorCacheUse(SInt16 volume, UInt32 folderID, const SafeString& url, SInt32 number,
                                SInt32& useID);
void UnregisterMirrorCacheUse(SInt32 useID, Boolean dryRun);
SInt32 FindMirrorCacheUse(SInt16 volume, UInt32 folderID, SInt32 number);
Boolean IsMirrorCacheInUse(SInt16 volume, UInt32 folderID);
// From a cooperative thread: asks the mirror using cache 1 of the folder to
// stop and waits until its use ends.
void WaitForMirrorCacheRelease(SInt16 volume, UInt32 folderID);

// Called once when a net disk's mirror ends, however it ended: (volume,
// folder id, the run's final status). The net-disk unit sets it; nothing is
// called while it is unset.
using NetDiskFinishedProc = void (*)(SInt16 volume, UInt32 folderID, OSStatus status);
void SetNetDiskFinishedHook(NetDiskFinishedProc hook);
NetDiskFinishedProc GetNetDiskFinishedHook();

// --- Net-disk services --------------------------------------------------------

OSStatus CreateNetDiskMirrorCache(const FileSpec& folder, const SafeString& url, Boolean folderCreated);
OSStatus ResetNetDiskMirrorCache(const FileSpec& folder);
Boolean GetNetDiskCacheInfo(const FileSpec& folder, SafeString& url, Boolean& mounted);
OSStatus SetNetDiskMountedMarker(const FileSpec& folder, Boolean on);
Boolean HasFolderCreatedMarker(const FileSpec& folder);
OSStatus GetNetDiskPlace(const FileSpec& folder, Boolean mounted, SInt16& volume, UInt32& dirID);
OSStatus SetNetDiskPlace(const FileSpec& folder, Boolean mounted);

OSStatus MirrorCacheStartup(SInt32& moduleCode);
void MirrorCacheShutdown();
void RegisterMirrorCacheStartup();
