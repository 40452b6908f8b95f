/*
 * Stores the work of recursive operations compactly: maps between folder ids and paths, remote
 * files to fetch, remote paths to remove, and local files to send. The two remote lists keep, for
 * each path, the number of leading bytes it shares with another path and only the tail that
 * differs. The fetch list codes against the path before it and is read forwards; the removal list
 * codes against one fixed path and is read backwards. A list is initialised, filled, then read
 * with Next until kWorkListEndErr.
 */
#include "transfers/RecursiveWorkLists.h"

#include "core/HandleArray.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyStringUtils.h"
#include "core/StringCache.h"
#include "model/FileInfoCollection.h"

#include <cstring>
#include <new>

namespace {

constexpr UInt32 kEntriesGrowBy = 100;
constexpr Size kSpecBlockGrowBy = 8000;
// One record at its largest: parent id, size, name length and 255 UTF-16 units, 524 bytes. This is
// below kSpecBlockGrowBy, so growing once makes enough room.
constexpr Size kLongestSpecRecord = 4 + 8 + 2 + 2 * 255;

// The key of a folder id: its four bytes as they lie in memory.
String255 IDKey(UInt32 dirID) {
    String255 key;
    key.Assign(reinterpret_cast<const char*>(&dirID), sizeof dirID);
    return key;
}

// Rebuilds a path: the first `common` bytes of `base`, then `rest`.
void JoinFrontCoded(const SafeString& base, UInt32 common, const SafeString* rest, SafeString& path) {
    // Built apart because DirectoryListObject::Next passes one string as both base and path. Base
    // "/a/b/one", 5 common bytes and the tail "two" give "/a/b/two".
    String2502 joined;
    joined.Assign(base.Chars(), std::min<size_t>(common, size_t(base.length)));
    if (rest != nullptr)
        joined.Append(*rest);
    path.Assign(joined);
}

// The record block begins with its count of used bytes, those four included.
UInt32 InUse(Handle h) {
    UInt32 n;
    std::memcpy(&n, *h, sizeof n);
    return n;
}

// The two front-coded lists keep fixed entries in an array and the entries'
// path tails in a string cache.
OSStatus NewFrontCodedStore(HandleArray& entries, UInt32 entrySize, StringCacheObject*& strings) {
    OSStatus err = NewHandleArray(entries, entrySize);
    if (err == noErr) {
        SetHandleArrayGrowBy(entries, kEntriesGrowBy);
        strings = StringCacheObject::New();
        if (strings == nullptr)
            err = memFullErr;
    }
    return err;
}

void DisposeFrontCodedStore(HandleArray& entries, StringCacheObject*& strings) {
    DisposeHandleArray(entries);
    if (strings != nullptr)
        strings->Destroy();
    strings = nullptr;
}

} // namespace

Size WorkListBytes(HandleArray entries, StringCacheObject* strings) {
    Size bytes = entries != nullptr ? GetHandleSize(entries) : 0;
    // The cache's blocks are chained from the newest, each starting with the link to the next; a
    // block counts in full however little of it is used.
    if (strings != nullptr)
        for (Ptr block = strings->newest; block != nullptr; block = *reinterpret_cast<Ptr*>(block))
            bytes += StringCacheObject::kPayloadSize + Size(sizeof(Ptr));
    return bytes;
}

// Compares bytes, not characters: a cut inside a multi-byte character does no harm, because the
// join puts the same bytes back together.
UInt32 CommonPrefixLength(const SafeString& a, const SafeString& b) {
    const SInt32 n = std::min(a.length, b.length);
    SInt32 i = 0;
    while (i < n && a.Chars()[i] == b.Chars()[i])
        ++i;
    return UInt32(i);
}

// --- Association subclasses --------------------------------------------------

DirectoryIDListObject* DirectoryIDListObject::New() {
    auto* a = new (std::nothrow) DirectoryIDListObject;
    if (!a)
        return nullptr;
    NoteObjectCreated(a);
    a->Init(true);
    return a;
}

void DirectoryIDListObject::SetID(const SafeString& path, UInt32 dirID) {
    String2502 key(path);
    RemovePrefix(key, String255("/"), true);
    Set(key, IDKey(dirID));
}

Boolean DirectoryIDListObject::GetID(const SafeString& path, UInt32& dirID) {
    String2502 key(path);
    RemovePrefix(key, String255("/"), true);
    String255 value;
    Lookup(key, value);
    // Only a value of exactly four bytes counts as found; otherwise dirID gets a marker, so
    // callers must go by the answer.
    if (value.length == sizeof dirID) {
        std::memcpy(&dirID, value.Chars(), sizeof dirID);
        return true;
    }
    dirID = 0x7FFFDEAD;
    return false;
}

DirectoryPathListObject* DirectoryPathListObject::New() {
    auto* a = new (std::nothrow) DirectoryPathListObject;
    if (!a)
        return nullptr;
    NoteObjectCreated(a);
    a->Init(true);
    return a;
}

void DirectoryPathListObject::SetPath(UInt32 dirID, const SafeString& path) {
    // An empty path is stored as ".", because GetPath takes an empty value to mean that the id is
    // unknown; it turns "." back into an empty path.
    Set(IDKey(dirID), path.Empty() ? static_cast<const SafeString&>(String255(".")) : path);
}

Boolean DirectoryPathListObject::GetPath(UInt32 dirID, SafeString& path) {
    String2502 value;
    Lookup(IDKey(dirID), value);
    path.length = 0;
    if (value.Empty())
        return false;
    if (value != ".")
        path.Assign(value);
    return true;
}

// --- Files to fetch -------------------------------------------------------------

OSStatus DirectoryListObject::Init() {
    readPosition = 0;
    currentPath.length = 0;
    return NewFrontCodedStore(entries, sizeof(DirectoryListEntry), strings);
}

void DirectoryListObject::Destroy() {
    DisposeFrontCodedStore(entries, strings);
}

UInt32 DirectoryListObject::Count() const {
    return entries != nullptr ? HandleArrayCount(entries) : 0;
}

OSStatus DirectoryListObject::AddPath(const SafeString& path, SInt64 size) {
    // Coded against the path added before: after "/a/one.txt", "/a/one.zip" keeps 7 common bytes
    // and the tail "zip". A negative size is stored as 0.
    DirectoryListEntry entry{size < 0 ? 0 : size, CommonPrefixLength(path, currentPath), nullptr};
    String2502 rest;
    rest.Assign(path.Chars() + entry.common, size_t(path.length) - entry.common);
    OSStatus err = strings->Add(rest, entry.rest);
    if (err == noErr)
        err = HandleArrayAppend(entries, &entry);
    currentPath.Assign(path);
    return err;
}

OSStatus DirectoryListObject::AddFiles(FileInfoCollection* listing, SInt64& total) {
    total = 0;
    OSStatus status = noErr;
    FileInfo info;
    for (SInt32 i = 1; i <= listing->Count(); ++i) {
        listing->GetFileInfo(i, info);
        if (info.action != kActionDN)
            continue;
        const SInt64 size = info.size < 0 ? 0 : info.size;
        total += size;
        const OSStatus err = AddPath(info.path, size);
        // Later files are still tried after a failure, and total counts their sizes whether or not
        // they were added.
        if (status == noErr)
            status = err;
    }
    return status;
}

OSStatus DirectoryListObject::Next(SafeString& path, SInt64& size) {
    // Adding left currentPath at the last path, but the first entry was coded against an empty
    // one. Paths must all be added before the first read, as AddPath and Next share currentPath.
    if (readPosition == 0) {
        readPosition = 1;
        currentPath.length = 0;
    }
    if (entries == nullptr || UInt32(readPosition) > HandleArrayCount(entries))
        return kWorkListEndErr;
    DirectoryListEntry entry;
    HandleArrayGet(entries, UInt32(readPosition), &entry);
    ++readPosition;
    JoinFrontCoded(currentPath, entry.common, entry.rest, currentPath);
    path.Assign(currentPath);
    size = entry.size;
    return noErr;
}

// --- Paths to remove ------------------------------------------------------------

OSStatus DirectoryRemoveListObject::Init() {
    readPosition = -1;
    basePath.length = 0;
    return NewFrontCodedStore(entries, sizeof(RemoveListEntry), strings);
}

void DirectoryRemoveListObject::Destroy() {
    DisposeFrontCodedStore(entries, strings);
}

void DirectoryRemoveListObject::Clear() {
    basePath.length = 0;
    readPosition = -1;
    if (entries != nullptr)
        ClearHandleArray(entries);
    if (strings != nullptr)
        strings->Clear();
}

UInt32 DirectoryRemoveListObject::Count() const {
    return entries != nullptr ? HandleArrayCount(entries) : 0;
}

OSStatus DirectoryRemoveListObject::AddPath(const SafeString& path) {
    // The first path stays the base for the whole list, so an entry can be rebuilt without its
    // neighbours and the list read backwards. With base "/a", "/a/b/c" keeps 2 common bytes and
    // the tail "/b/c".
    if (basePath.Empty())
        basePath.Assign(path);
    RemoveListEntry entry{CommonPrefixLength(path, basePath), nullptr};
    String2502 rest;
    rest.Assign(path.Chars() + entry.common, size_t(path.length) - entry.common);
    if (OSStatus err = strings->Add(rest, entry.rest))
        return err;
    return HandleArrayAppend(entries, &entry);
}

OSStatus DirectoryRemoveListObject::AddItems(FileInfoCollection* listing, SInt32& count) {
    count = 0;
    FileInfo info;
    for (SInt32 i = 1; i <= listing->Count(); ++i) {
        listing->GetFileInfo(i, info);
        if (info.action != kActionDN && info.action != kActionLI)
            continue;
        ++count;
        if (OSStatus err = AddPath(info.path))
            return err;
    }
    return noErr;
}

OSStatus DirectoryRemoveListObject::Next(SafeString& path) {
    // -1 means reading has not begun. The count is taken once, so paths added later are not
    // returned; once at 0, further calls keep answering that the list has ended.
    if (readPosition == -1)
        readPosition = SInt32(Count());
    if (readPosition <= 0)
        return kWorkListEndErr;
    RemoveListEntry entry;
    HandleArrayGet(entries, UInt32(readPosition), &entry);
    --readPosition;
    JoinFrontCoded(basePath, entry.common, entry.rest, path);
    return noErr;
}

// --- Local files to send ----------------------------------------------------------

OSStatus DirectorySpecListObject::Init() {
    readOffset = 0;
    OSStatus err = MyNewHandle(sizeof(UInt32), records);
    if (err == noErr) {
        const UInt32 used = sizeof(UInt32);
        std::memcpy(*records, &used, sizeof used);
    }
    return err;
}

void DirectorySpecListObject::Destroy() {
    MyDisposeHandle(records);
}

OSStatus DirectorySpecListObject::Add(UInt32 parentDirID, const HFSUniStr255& name, SInt64 size) {
    UInt32 used = InUse(records);
    // Room for the longest record is made before writing: a new block of 4 bytes, all used, grows
    // to 8004.
    if (GetHandleSize(records) - Size(used) < kLongestSpecRecord) {
        if (OSStatus err = MySetHandleSize(records, GetHandleSize(records) + kSpecBlockGrowBy))
            return err;
    }
    const UInt16 length = std::min<UInt16>(name.length, 255);
    // Taken after the resize, which may move the block.
    char* at = *records + used;
    std::memcpy(at, &parentDirID, 4);
    std::memcpy(at + 4, &size, 8);
    std::memcpy(at + 12, &length, 2);
    std::memcpy(at + 14, name.unicode, size_t(length) * 2);
    // A name of 5 units makes a record of 24 bytes, so as the first record it moves the count from
    // 4 to 28.
    used += 14 + UInt32(length) * 2;
    std::memcpy(*records, &used, sizeof used);
    return noErr;
}

OSStatus DirectorySpecListObject::Next(UInt32& parentDirID, HFSUniStr255& name, SInt64& size) {
    if (records == nullptr)
        return kWorkListEndErr;
    if (readOffset == 0) {
        readOffset = sizeof(UInt32);
        MySetHandleSize(records, Size(InUse(records)));
    }
    // Records are read only up to what was written: a record that would
    // run past the bytes in use ends the list.
    const UInt32 used = InUse(records);
    if (readOffset + 14 > used)
        return kWorkListEndErr;
    const char* at = *records + readOffset;
    UInt16 length;
    std::memcpy(&parentDirID, at, 4);
    std::memcpy(&size, at + 4, 8);
    std::memcpy(&length, at + 12, 2);
    // The length is checked before the copy, since name holds 255 units. The id and size are
    // already overwritten here, so they count only with noErr.
    if (length > 255 || readOffset + 14 + UInt32(length) * 2 > used)
        return kWorkListEndErr;
    name.length = length;
    std::memcpy(name.unicode, at + 14, size_t(length) * 2);
    readOffset += 14 + UInt32(length) * 2;
    return noErr;
}
