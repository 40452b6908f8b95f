/*
 * Keeps open resource files in memory and gives out their resources as handles. Opening reads a
 * whole fork, ParseFork turns it into a ResFile with its Resource list, and lookups find an entry
 * and let Load make its handle. Changes gather in the handles and in the entries until Update
 * copies the marked handles back, checks the layout with ForkLayoutFits and writes the fork
 * BuildFork makes. The chain, the current file and the handle index live in one shared State, so
 * calls that use them take its lock, while the last error is kept per thread.
 */
#include "CarbonCore/ResourceManager.h"

#include "CarbonCore/BigEndian.h"
#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/FileManagerNames.h"
#include "CarbonCore/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr UInt32 kHeaderSize = 16;
// BuildFork starts the data here and leaves the bytes between the header and this offset zero.
// ParseFork doesn't rely on it and takes the data offset from the header.
constexpr UInt32 kDataStart = 256; // header, then room the system and the program may use
// A 16-byte copy of the fork header comes first. The attributes stand at 22, the type list offset
// at 24 and the name list offset at 26, two bytes each, which ends at 28.
constexpr UInt32 kMapHeaderSize = 28;
// Two bytes of id, two of name offset, one of attributes and three of data offset. BuildFork
// leaves the last four zero and ParseFork ignores them.
constexpr UInt32 kRefEntrySize = 12;
// Four bytes of type, two of count less one, and two for where its reference list starts, counted
// from the type list and not from the map.
constexpr UInt32 kTypeEntrySize = 8;

thread_local OSErr gResError = noErr;

// One entry of a file. While resChanged is set, the handle has the newer bytes and `data` is
// behind; TakeChangedData brings them together again.
struct Resource {
    ResType type;
    SInt16 id;
    std::string name; // bytes; empty for none
    // Kept apart from `name` because a fork can hold a name of length zero, which is not the same
    // as the 0xFFFF offset that means no name.
    bool hasName = false;
    UInt8 attrs = 0;
    std::vector<UInt8> data; // what the file holds
    Handle handle = nullptr; // loaded handle, owned while attached
};

struct ResFile {
    ResFileRefNum refNum;
    // Identity of the file: FSOpenResFile compares it to find a fork that is open already.
    std::string path;
    FSRef ref;
    bool writable;
    // The attribute word of the map, carried from ParseFork to BuildFork.
    UInt16 attrs = 0;
    // Set when the entries differ from the fork on disk; only a successful write in Update clears
    // it.
    bool dirty = false;
    std::list<Resource> resources; // stable addresses for the handle index
};

// The helpers below, apart from Lookup, take no lock themselves, so whoever calls one that reaches
// this state must hold it.
struct State {
    std::recursive_mutex lock;
    // A list, because the handle index keeps pointers to its files, and these must survive other
    // files being opened or closed.
    std::list<ResFile> chain; // newest first
    ResFileRefNum current = kResFileNotOpened;
    ResFileRefNum nextRefNum = 100;
    bool resLoad = true;
    // Finds the file and entry behind a handle. An entry must leave this index before its Resource
    // or ResFile is destroyed, or the pointers dangle.
    std::map<Handle, std::pair<ResFile*, Resource*>> handles;
};

// The state is built on first use, so it is ready even for a call made during static
// initialization elsewhere.
State& S() {
    static State state;
    return state;
}

// Records the error for ResError and hands it back, so a caller can fail and return in one
// statement.
OSErr Fail(OSErr err) {
    gResError = err;
    return err;
}

ResFile* FindFile(ResFileRefNum refNum) {
    for (auto& f : S().chain)
        if (f.refNum == refNum)
            return &f;
    return nullptr;
}

// Parses a resource fork. mapReadErr when it is not one.
OSErr ParseFork(const std::vector<UInt8>& b, ResFile& file) {
    if (b.size() < kHeaderSize)
        return mapReadErr;
    const UInt32 dataOffset = GetBE32(&b[0]), mapOffset = GetBE32(&b[4]), dataLength = GetBE32(&b[8]),
                 mapLength = GetBE32(&b[12]);
    // The sums are made in 64 bits because two 32-bit fields from the file could wrap around and
    // pass the check. The map must have room for its header and the two-byte type count, 30 bytes
    // in all.
    if (UInt64(dataOffset) + dataLength > b.size() || UInt64(mapOffset) + mapLength > b.size() ||
        mapLength < kMapHeaderSize + 2)
        return mapReadErr;
    const UInt8* map = &b[mapOffset];
    file.attrs = GetBE16(map + 22);
    const UInt32 typeListOffset = GetBE16(map + 24), nameListOffset = GetBE16(map + 26);
    if (typeListOffset + 2 > mapLength || nameListOffset > mapLength)
        return mapReadErr;
    const UInt8* typeList = map + typeListOffset;
    // The cast back to 16 bits matters: a stored 0xFFFF plus one becomes 0 and the loops below
    // don't run, while a stored 0 gives one type.
    const UInt32 typeCount = UInt16(GetBE16(typeList) + 1); // stored as count - 1; 0xFFFF: none
    if (typeListOffset + 2 + UInt64(typeCount) * kTypeEntrySize > mapLength)
        return mapReadErr;
    // The map is outside input: many types may name one reference list and
    // many references one data block, so that a fork of a megabyte claims
    // gigabytes. Reference lists may not overlap, and the data and names
    // copied out may not add up to more than the fork holds.
    std::vector<std::pair<UInt64, UInt64>> lists;
    for (UInt32 t = 0; t < typeCount; ++t) {
        const UInt8* te = typeList + 2 + t * kTypeEntrySize;
        // The offset in the entry counts from the type list; adding typeListOffset makes it count
        // from the map, as the end computed below does.
        const UInt64 start = typeListOffset + UInt64(GetBE16(te + 6));
        lists.emplace_back(start, start + (UInt64(GetBE16(te + 4)) + 1) * kRefEntrySize);
    }
    // Once sorted by start, comparing neighbours is enough to find any overlap. Lists that merely
    // touch pass, since an end is the first byte after its list.
    std::sort(lists.begin(), lists.end());
    for (size_t i = 1; i < lists.size(); ++i)
        if (lists[i].first < lists[i - 1].second)
            return mapReadErr;
    // Running total of name and data bytes copied out. It is checked before each copy, so a fork
    // that names one block many times fails before the memory is taken.
    UInt64 copied = 0;
    for (UInt32 t = 0; t < typeCount; ++t) {
        const UInt8* te = typeList + 2 + t * kTypeEntrySize;
        const ResType type = GetBE32(te);
        const UInt32 count = UInt32(GetBE16(te + 4)) + 1;
        const UInt32 refOffset = GetBE16(te + 6);
        if (typeListOffset + UInt64(refOffset) + UInt64(count) * kRefEntrySize > mapLength)
            return mapReadErr;
        for (UInt32 r = 0; r < count; ++r) {
            const UInt8* re = typeList + refOffset + r * kRefEntrySize;
            Resource res;
            res.type = type;
            res.id = SInt16(GetBE16(re));
            const UInt16 nameOffset = GetBE16(re + 2);
            // The bytes just read match the fork, so a changed bit stored in the file must not
            // make Update look for newer data in a handle.
            res.attrs = re[4] & UInt8(~resChanged);
            // The data offset is three bytes, high byte first: 01 23 45 gives 0x012345. It counts
            // from the start of the data area, where the length word stands.
            const UInt32 at = (UInt32(re[5]) << 16) | (UInt32(re[6]) << 8) | re[7];
            if (nameOffset != 0xFFFF) {
                UInt64 n = UInt64(mapOffset) + nameListOffset + nameOffset;
                // The first test must come before b[n] is read. The second makes sure that the
                // length byte and all the characters it announces lie within the fork.
                if (n >= b.size() || n + 1 + b[n] > b.size())
                    return mapReadErr;
                copied += b[n];
                if (copied > b.size())
                    return mapReadErr;
                res.name.assign(reinterpret_cast<const char*>(&b[n + 1]), b[n]);
                res.hasName = true;
            }
            // The length word itself has to fit before it can be read; the check after it covers
            // the bytes it announces.
            if (UInt64(at) + 4 > dataLength)
                return mapReadErr;
            const UInt32 length = GetBE32(&b[dataOffset + at]);
            if (UInt64(at) + 4 + length > dataLength)
                return mapReadErr;
            copied += length;
            if (copied > b.size())
                return mapReadErr;
            res.data.assign(b.begin() + dataOffset + at + 4, b.begin() + dataOffset + at + 4 + length);
            file.resources.push_back(std::move(res));
        }
    }
    return noErr;
}

// The file's resource types, in first-seen order.
std::vector<ResType> TypesOf(const ResFile& file) {
    std::vector<ResType> types;
    for (const auto& r : file.resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end())
            types.push_back(r.type);
    return types;
}

// The fork's bytes for the file's resources, types in first-seen order.
std::vector<UInt8> BuildFork(const ResFile& file) {
    const std::vector<ResType> types = TypesOf(file);

    std::vector<UInt8> data, names;
    // Data and names are laid out in list order but the references are grouped by type, so the
    // second pass needs to look up where each resource went.
    std::map<const Resource*, std::pair<UInt32, UInt16>> placed; // data offset, name offset
    for (const auto& r : file.resources) {
        UInt32 at = UInt32(data.size());
        data.resize(data.size() + 4 + r.data.size());
        PutBE32(&data[at], UInt32(r.data.size()));
        if (!r.data.empty())
            std::memcpy(&data[at + 4], r.data.data(), r.data.size());
        UInt16 nameAt = 0xFFFF;
        if (r.hasName) {
            nameAt = UInt16(names.size());
            // The length byte goes in first and names.back() then reads it, so the characters
            // copied agree with it even when a longer name is cut to 255.
            names.push_back(UInt8(std::min<size_t>(r.name.size(), 255)));
            names.insert(names.end(), r.name.begin(), r.name.begin() + names.back());
        }
        placed[&r] = {at, nameAt};
    }

    const UInt32 typeListSize = 2 + UInt32(types.size()) * kTypeEntrySize;
    const UInt32 refListSize = UInt32(file.resources.size()) * kRefEntrySize;
    const UInt32 mapLength = kMapHeaderSize + typeListSize + refListSize + UInt32(names.size());
    const UInt32 dataOffset = kDataStart, mapOffset = kDataStart + UInt32(data.size());

    std::vector<UInt8> b(mapOffset + mapLength, 0);
    PutBE32(&b[0], dataOffset);
    PutBE32(&b[4], mapOffset);
    PutBE32(&b[8], UInt32(data.size()));
    PutBE32(&b[12], mapLength);
    if (!data.empty())
        std::memcpy(&b[dataOffset], data.data(), data.size());
    // The map begins with a copy of the header, so this has to follow the four header fields
    // above.
    std::memcpy(&b[mapOffset], &b[0], kHeaderSize);
    PutBE16(&b[mapOffset + 22], UInt16(file.attrs & ~0x0020)); // not "map changed" on disk
    PutBE16(&b[mapOffset + 24], kMapHeaderSize);
    PutBE16(&b[mapOffset + 26], UInt16(kMapHeaderSize + typeListSize + refListSize));
    const UInt32 typeList = mapOffset + kMapHeaderSize;
    // With no types the subtraction wraps and stores 0xFFFF, which ParseFork reads back as none.
    PutBE16(&b[typeList], UInt16(types.size() - 1));
    UInt32 refAt = typeListSize; // from the type list
    for (size_t t = 0; t < types.size(); ++t) {
        UInt32 count = 0;
        for (const auto& r : file.resources)
            count += r.type == types[t];
        const UInt32 te = typeList + 2 + UInt32(t) * kTypeEntrySize;
        PutBE32(&b[te], types[t]);
        PutBE16(&b[te + 4], UInt16(count - 1));
        // Reference lists follow the type entries without gaps. With two types of one and two
        // resources, the type list takes 2 + 2 * 8 = 18 bytes, the lists start at 18 and 30, and
        // the names follow at 54.
        PutBE16(&b[te + 6], UInt16(refAt));
        for (const auto& r : file.resources) {
            if (r.type != types[t])
                continue;
            const UInt32 re = typeList + refAt;
            PutBE16(&b[re], UInt16(r.id));
            PutBE16(&b[re + 2], placed[&r].second);
            const UInt32 at = placed[&r].first;
            b[re + 4] = UInt8(r.attrs & ~resChanged);
            b[re + 5] = UInt8(at >> 16);
            b[re + 6] = UInt8(at >> 8);
            b[re + 7] = UInt8(at);
            refAt += kRefEntrySize;
        }
    }
    if (!names.empty())
        std::memcpy(&b[typeList + typeListSize + refListSize], names.data(), names.size());
    return b;
}

// The resource fork is reached by the name the File Manager gives for it; an empty name would mean
// the data fork. On success the caller has to close `fork`.
OSErr OpenResourceForkOf(const FSRef& ref, SInt8 permission, FSIORefNum& fork) {
    HFSUniStr255 forkName;
    FSGetResourceForkName(&forkName);
    return FSOpenFork(&ref, forkName.length, forkName.unicode, permission, &fork);
}

// An empty fork is a success with no bytes, and the callers turn that into eofErr. The fork is
// closed whether or not the read worked.
OSErr ReadResourceFork(const FSRef& ref, std::vector<UInt8>& bytes) {
    FSIORefNum fork;
    OSErr err = OpenResourceForkOf(ref, fsRdPerm, fork);
    if (err != noErr)
        return err;
    SInt64 size = 0;
    err = FSGetForkSize(fork, &size);
    // The limit is the one ForkLayoutFits sets for writing, so a fork written here is not refused
    // for its size when read again.
    if (err == noErr && size > 0x7FFFFFFF)
        err = memFullErr;
    if (err == noErr) {
        bytes.resize(size_t(size));
        ByteCount actual = 0;
        if (size > 0)
            err = FSReadFork(fork, fsFromStart, 0, ByteCount(size), bytes.data(), &actual);
    }
    FSCloseFork(fork);
    return err;
}

OSErr WriteResourceFork(const FSRef& ref, const std::vector<UInt8>& bytes) {
    FSIORefNum fork;
    OSErr err = OpenResourceForkOf(ref, fsRdWrPerm, fork);
    if (err != noErr)
        return err;
    err = FSSetForkSize(fork, fsFromStart, 0);
    ByteCount actual = 0;
    if (err == noErr)
        err = FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), &actual);
    OSErr closeErr = FSCloseFork(fork);
    // The first failure wins. A failed close counts as well, so Update keeps the file dirty after
    // it.
    return err != noErr ? err : closeErr;
}

// Whether the fork's layout can hold the file's resources: data offsets are
// 24 bits, offsets within the map 16 bits, and the fork must stay readable
// again as one block. A fork built past these limits would point its
// entries at the wrong bytes.
bool ForkLayoutFits(const ResFile& file) {
    UInt64 dataSize = 0, namesSize = 0;
    for (const auto& r : file.resources) {
        // Only the start of a resource has to fit in 24 bits, so the last one may reach far past
        // the limit. The test therefore comes before its size is added.
        if (dataSize > 0xFFFFFF)
            return false; // this resource's data would start beyond reach
        dataSize += 4 + UInt64(r.data.size());
        if (r.hasName) {
            if (namesSize >= 0xFFFF)
                return false; // 0xFFFF marks "no name"
            namesSize += 1 + std::min<size_t>(r.name.size(), 255);
        }
    }
    // The reference lists lie before the name list, so checking this offset covers theirs too.
    // With one type it allows 5458 resources: 28 + 2 + 8 + 5458 * 12 = 65534, and one more would
    // pass 65535.
    const UInt64 nameListOffset = kMapHeaderSize + 2 + UInt64(TypesOf(file).size()) * kTypeEntrySize +
                                  UInt64(file.resources.size()) * kRefEntrySize;
    if (nameListOffset > 0xFFFF)
        return false;
    return kDataStart + dataSize + nameListOffset + namesSize <= 0x7FFFFFFF;
}

// Makes a changed resource's handle data the file's own, to be written.
void TakeChangedData(ResFile& file, Resource& r) {
    // Without the mark, edits made through the handle are not picked up; callers have to use
    // ChangedResource first.
    if (!(r.attrs & resChanged))
        return;
    if (r.handle != nullptr) {
        Size n = GetHandleSize(r.handle);
        r.data.assign(*r.handle, *r.handle + n);
    }
    // From here `data` is current, and `dirty` takes over the task of remembering that the fork
    // must be written.
    r.attrs &= UInt8(~resChanged);
    file.dirty = true;
}

// Takes the handles' data of changed resources and writes the fork when the
// file changed.
OSErr Update(ResFile& file) {
    // The handles come first, because taking changed data is what may make the file dirty.
    for (auto& r : file.resources)
        TakeChangedData(file, r);
    if (!file.dirty)
        return noErr;
    if (!file.writable)
        return resAttrErr;
    if (!ForkLayoutFits(file))
        return addResFailed; // the fork on disk stays as it was
    OSErr err = WriteResourceFork(file.ref, BuildFork(file));
    // After a failure the file stays dirty, so a later Update tries the write again.
    if (err == noErr)
        file.dirty = false;
    return err;
}

// Gives the handle already attached when there is one, so repeated lookups share it and see each
// other's edits. The file and entry must be at their final addresses, since the index stores
// pointers to them.
Handle Load(ResFile& file, Resource& r) {
    if (r.handle != nullptr)
        return r.handle;
    Handle h = NewHandle(Size(r.data.size()));
    if (h == nullptr) {
        Fail(memFullErr);
        return nullptr;
    }
    // An empty resource still gets a handle, but there is nothing to copy and the vector's pointer
    // may be null.
    if (!r.data.empty())
        std::memcpy(*h, r.data.data(), r.data.size());
    HSetRBit(h);
    r.handle = h;
    S().handles[h] = {&file, &r};
    return h;
}

// When a type and id occur twice, the earlier entry in the list wins.
Resource* FindIn(ResFile& file, ResType type, SInt16 id) {
    for (auto& r : file.resources)
        if (r.type == type && r.id == id)
            return &r;
    return nullptr;
}

Resource* FindNamedIn(ResFile& file, ResType type, ConstStringPtr name) {
    if (name == nullptr)
        return nullptr;
    // The name is a length byte followed by its characters. The comparison is byte for byte, so
    // case matters.
    std::string wanted(reinterpret_cast<const char*>(name + 1), name[0]);
    for (auto& r : file.resources)
        if (r.type == type && r.hasName && r.name == wanted)
            return &r;
    return nullptr;
}

// `index` is counted down in the caller's variable, so a search can go on into the next file. For
// index 3 with two matches in the first file, 1 is left and the first match in the second file is
// taken.
Resource* FindIndIn(ResFile& file, ResType type, SInt16& index) {
    for (auto& r : file.resources)
        if (r.type == type && --index == 0)
            return &r;
    return nullptr;
}

// The files a chain-wide lookup visits: the current one and those opened
// before it.
std::vector<ResFile*> SearchOrder() {
    std::vector<ResFile*> files;
    bool started = false;
    // With files C, B and A, newest first, and B current, the result is B and A. When no file is
    // current it is empty.
    for (auto& f : S().chain) {
        if (f.refNum == S().current)
            started = true;
        if (started)
            files.push_back(&f);
    }
    return files;
}

// Runs `find` on each file in turn and loads the first match. When Load runs out of memory the
// search ends with nil and memFullErr, and resNotFound is kept for the case where nothing matched.
template <class Finder> Handle Lookup(bool oneFile, Finder find) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    gResError = noErr;
    std::vector<ResFile*> files;
    if (oneFile) {
        if (ResFile* f = FindFile(S().current))
            files.push_back(f);
    } else {
        files = SearchOrder();
    }
    for (ResFile* f : files)
        if (Resource* r = find(*f))
            return Load(*f, *r);
    Fail(resNotFound);
    return nullptr;
}

bool Attached(Handle h, ResFile*& file, Resource*& res) {
    auto found = S().handles.find(h);
    if (h == nullptr || found == S().handles.end())
        return false;
    file = found->second.first;
    res = found->second.second;
    return true;
}

// Attached, failing with `err` for a handle that is no resource's.
bool AttachedOrFail(Handle h, ResFile*& file, Resource*& res, OSErr err = resNotFound) {
    if (Attached(h, file, res))
        return true;
    Fail(err);
    return false;
}

// Changes need a file opened for writing.
bool WritableOrFail(const ResFile& file) {
    if (file.writable)
        return true;
    Fail(resAttrErr);
    return false;
}

// Breaks the tie between entry and handle without disposing the handle. The index entry goes
// first, while r.handle still holds its key.
void Unload(Resource& r) {
    if (r.handle != nullptr) {
        S().handles.erase(r.handle);
        r.handle = nullptr;
    }
}

// Leaves a resource's handle to the caller; what was changed but not
// written stays with the file.
void Detach(ResFile& file, Resource& r) {
    Handle h = r.handle;
    // This must come before Unload, which clears the handle the changed bytes are read from.
    TakeChangedData(file, r);
    Unload(r);
    HClrRBit(h);
}

OSErr CreateResFileAt(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                      FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                      FSSpec* newSpec) {
    FSRef ref;
    OSErr err = FSMakeFSRefUnicode(parentRef, nameLength, name, kTextEncodingUnknown, &ref);
    // A missing file is created. One that exists is accepted only when it is no directory and its
    // resource fork is empty, so existing resources are not overwritten.
    if (err == fnfErr) {
        err = FSCreateFileUnicode(parentRef, nameLength, name, whichInfo, catalogInfo, &ref, nullptr);
        if (err != noErr)
            return err;
    } else if (err != noErr) {
        return err;
    } else {
        FSCatalogInfo info;
        err = FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes | kFSCatInfoNodeFlags, &info, nullptr, nullptr);
        if (err != noErr)
            return err;
        if (info.nodeFlags & kFSNodeIsDirectoryMask)
            return notAFileErr;
        if (info.rsrcLogicalSize > 0)
            return dupFNErr;
    }
    std::vector<UInt8> empty;
    MakeEmptyResourceFork(empty);
    err = WriteResourceFork(ref, empty);
    if (err != noErr)
        return err;
    if (newRef != nullptr)
        *newRef = ref;
    if (newSpec != nullptr)
        err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, newSpec, nullptr);
    return err;
}

} // namespace

void MakeEmptyResourceFork(std::vector<UInt8>& bytes) {
    ResFile none{};
    bytes = BuildFork(none);
}

OSErr ResError() {
    return gResError;
}

ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    gResError = noErr;
    if (ref == nullptr) {
        Fail(paramErr);
        return kResFileNotOpened;
    }
    std::string path = FSRefPathString(*ref);
    if (path.empty()) {
        Fail(fnfErr);
        return kResFileNotOpened;
    }
    // fsCurPerm counts as a request to write, so opening a file that can't be written with it
    // fails instead of falling back to read only.
    const bool writable = (permission & fsWrPerm) != 0 || permission == fsCurPerm;
    // An open file is found by path and becomes current again without a second read, so changes
    // not yet written and handles already given out stay valid.
    for (auto& f : S().chain)
        if (f.path == path) {
            if (writable && !f.writable)
                f.writable = true;
            S().current = f.refNum;
            return f.refNum;
        }
    std::vector<UInt8> bytes;
    OSErr err = ReadResourceFork(*ref, bytes);
    if (err == noErr && bytes.empty())
        err = eofErr;
    ResFile file;
    file.path = path;
    file.ref = *ref;
    file.writable = writable;
    if (err == noErr)
        err = ParseFork(bytes, file);
    if (err == noErr && writable) {
        // Opening for writing needs a file that can be written.
        FSIORefNum fork;
        err = FSOpenFork(ref, 0, nullptr, fsRdWrPerm, &fork);
        if (err == noErr)
            FSCloseFork(fork);
    }
    // Nothing shared has been changed up to here, so a failed open leaves the chain and the
    // current file as they were.
    if (err != noErr) {
        Fail(err);
        return kResFileNotOpened;
    }
    // Finds a positive number that no open file uses. After 32767 is given out the counter wraps
    // to a negative value, which restarts it at 100; numbers still in use are skipped.
    while (FindFile(S().nextRefNum) != nullptr || S().nextRefNum <= 0)
        S().nextRefNum = S().nextRefNum <= 0 || S().nextRefNum == 0x7FFF ? 100 : S().nextRefNum + 1;
    file.refNum = S().nextRefNum++;
    S().chain.push_front(std::move(file));
    // Preloading waits until the file is in the chain, because Load records the file's address and
    // the local `file` is about to go away.
    ResFile& opened = S().chain.front();
    if (S().resLoad)
        for (auto& r : opened.resources)
            if (r.attrs & resPreload)
                Load(opened, r);
    S().current = opened.refNum;
    // Clears an error a preload may have left. The open still succeeds, and a later lookup tries
    // to load that resource again.
    gResError = noErr;
    return opened.refNum;
}

void FSCreateResFile(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                     FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                     FSSpec* newSpec) {
    gResError = CreateResFileAt(parentRef, nameLength, name, whichInfo, catalogInfo, newRef, newSpec);
}

OSErr FSCreateResourceFile(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                           FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                           UniCharCount forkNameLength, const UniChar* forkName, FSRef* newRef,
                           FSSpec* newSpec) {
    HFSUniStr255 resourceFork;
    FSGetResourceForkName(&resourceFork);
    // The length is compared first, so memcmp reads no more than both names hold and forkName is
    // not touched when its length is 0.
    if (forkNameLength != resourceFork.length ||
        (forkNameLength > 0 &&
         std::memcmp(forkName, resourceFork.unicode, forkNameLength * sizeof(UniChar)) != 0))
        return Fail(errFSForkNotFound);
    return Fail(CreateResFileAt(parentRef, nameLength, name, whichInfo, catalogInfo, newRef, newSpec));
}

void CloseResFile(ResFileRefNum refNum) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    auto it = std::find_if(S().chain.begin(), S().chain.end(),
                           [&](const ResFile& f) { return f.refNum == refNum; });
    if (it == S().chain.end()) {
        Fail(resFNotFound);
        return;
    }
    // Changed bytes are still in the handles, so the update has to run before they are disposed.
    // The file is closed even when it fails, and ResError then gives that failure.
    OSErr err = Update(*it);
    for (auto& r : it->resources)
        if (r.handle != nullptr) {
            // Unload clears r.handle, so a copy is needed to dispose the handle afterwards.
            Handle h = r.handle;
            Unload(r);
            HClrRBit(h);
            DisposeHandle(h);
        }
    if (S().current == refNum) {
        // The file opened before this one becomes current. It has to be found before the erase,
        // which makes `it` invalid.
        auto next = std::next(it);
        S().current = next != S().chain.end() ? next->refNum : kResFileNotOpened;
    }
    S().chain.erase(it);
    gResError = err;
}

void UpdateResFile(ResFileRefNum refNum) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f = FindFile(refNum);
    gResError = f ? Update(*f) : OSErr(resFNotFound);
}

void UseResFile(ResFileRefNum refNum) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    if (FindFile(refNum) == nullptr) {
        Fail(resFNotFound);
        return;
    }
    S().current = refNum;
    gResError = noErr;
}

ResFileRefNum CurResFile() {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    gResError = noErr;
    return S().current;
}

ResFileRefNum HomeResFile(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return kResFileNotOpened;
    gResError = noErr;
    return f->refNum;
}

void SetResLoad(Boolean load) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().resLoad = load;
}

Handle Get1Resource(ResType type, SInt16 id) {
    return Lookup(true, [&](ResFile& f) { return FindIn(f, type, id); });
}

Handle GetResource(ResType type, SInt16 id) {
    return Lookup(false, [&](ResFile& f) { return FindIn(f, type, id); });
}

Handle Get1NamedResource(ResType type, ConstStringPtr name) {
    return Lookup(true, [&](ResFile& f) { return FindNamedIn(f, type, name); });
}

Handle GetNamedResource(ResType type, ConstStringPtr name) {
    return Lookup(false, [&](ResFile& f) { return FindNamedIn(f, type, name); });
}

Handle Get1IndResource(ResType type, SInt16 index) {
    if (index < 1) {
        Fail(resNotFound);
        return nullptr;
    }
    return Lookup(true, [&](ResFile& f) { return FindIndIn(f, type, index); });
}

Handle GetIndResource(ResType type, SInt16 index) {
    if (index < 1) {
        Fail(resNotFound);
        return nullptr;
    }
    // The lambda holds `index` by reference, so the count carries on from one file to the next
    // instead of starting again.
    return Lookup(false, [&](ResFile& f) { return FindIndIn(f, type, index); });
}

SInt16 Count1Resources(ResType type) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    gResError = noErr;
    SInt16 n = 0;
    if (ResFile* f = FindFile(S().current))
        for (const auto& r : f->resources)
            n += r.type == type;
    return n;
}

SInt16 CountResources(ResType type) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    gResError = noErr;
    SInt16 n = 0;
    // Walks the same files as GetIndResource, so while the current file stays the same, the
    // indexes from 1 to this result are the ones it can find.
    for (ResFile* f : SearchOrder())
        for (const auto& r : f->resources)
            n += r.type == type;
    return n;
}

SInt16 Count1Types() {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    gResError = noErr;
    std::vector<ResType> types;
    if (ResFile* f = FindFile(S().current))
        types = TypesOf(*f);
    return SInt16(types.size());
}

// Types are numbered from 1 in first-seen order. The result is set to 0 before the search, so a
// bad index leaves 0 there along with resNotFound.
void Get1IndType(ResType* type, SInt16 index) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    if (type == nullptr)
        return;
    *type = 0;
    std::vector<ResType> types;
    if (ResFile* f = FindFile(S().current))
        types = TypesOf(*f);
    if (index < 1 || size_t(index) > types.size()) {
        Fail(resNotFound);
        return;
    }
    *type = types[size_t(index) - 1];
    gResError = noErr;
}

void AddResource(Handle data, ResType type, SInt16 id, ConstStringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f = FindFile(S().current);
    // A handle can belong to one entry only, since the index has a single place for each.
    if (data == nullptr || f == nullptr || S().handles.count(data) != 0) {
        Fail(addResFailed);
        return;
    }
    if (!WritableOrFail(*f))
        return;
    Resource r;
    r.type = type;
    r.id = id;
    if (name != nullptr && name[0] > 0) {
        r.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
        r.hasName = true;
    }
    // `data` is still empty at this point; the changed mark makes the next update copy the bytes
    // from the handle.
    r.attrs = resChanged;
    r.handle = data;
    // The index entry must point at the element in the list, not at the local `r`, so it is made
    // after the push.
    f->resources.push_back(std::move(r));
    S().handles[data] = {f, &f->resources.back()};
    HSetRBit(data);
    f->dirty = true;
    gResError = noErr;
}

void RemoveResource(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r, rmvResFailed))
        return;
    if (!WritableOrFail(*f))
        return;
    // The index entry is dropped while the Resource still exists, and remove_if then finds it by
    // address, so another entry with the same type and id stays.
    Unload(*r);
    HClrRBit(resource);
    f->resources.remove_if([&](const Resource& x) { return &x == r; });
    f->dirty = true;
    gResError = noErr;
}

void ChangedResource(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return;
    if (!WritableOrFail(*f))
        return;
    // Only a mark: the bytes are copied at the next update, write or detach, so edits made until
    // then are included.
    r->attrs |= resChanged;
    gResError = noErr;
}

void WriteResource(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return;
    if (r->attrs & resChanged) {
        TakeChangedData(*f, *r);
        // The data reaches the disk now, not only at close.
        gResError = Update(*f);
        return;
    }
    gResError = noErr;
}

void DetachResource(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return;
    // The entry stays in the file without a handle, so the next lookup makes a new one, separate
    // from the caller's.
    Detach(*f, *r);
    gResError = noErr;
}

void ReleaseResource(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return;
    // Detaching first saves changed bytes and removes the index entry, so no lookup can return the
    // handle once it is disposed.
    Detach(*f, *r);
    DisposeHandle(resource);
    gResError = noErr;
}

void GetResInfo(Handle resource, SInt16* id, ResType* type, StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return;
    if (id != nullptr)
        *id = r->id;
    if (type != nullptr)
        *type = r->type;
    if (name != nullptr) {
        // The buffer needs room for the length byte and up to 255 characters. A resource without a
        // name gives length 0.
        size_t n = std::min<size_t>(r->name.size(), 255);
        name[0] = UInt8(n);
        std::memcpy(name + 1, r->name.data(), n);
    }
    gResError = noErr;
}

void SetResInfo(Handle resource, SInt16 id, ConstStringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return;
    if (!WritableOrFail(*f))
        return;
    r->id = id;
    if (name != nullptr) {
        r->name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
        // An empty name takes the name away, and BuildFork then stores 0xFFFF for it.
        r->hasName = name[0] > 0;
    }
    f->dirty = true;
    gResError = noErr;
}

SInt16 GetResAttrs(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return 0;
    gResError = noErr;
    return r->attrs;
}

void SetResAttrs(Handle resource, SInt16 attrs) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return;
    // The changed bit is kept from the entry and not taken from the caller, as it tells whether
    // the handle has newer bytes. Passing 0x06 for an unchanged resource stores 0x04.
    r->attrs = UInt8((attrs & ~resChanged) | (r->attrs & resChanged));
    f->dirty = true;
    gResError = noErr;
}

long GetResourceSizeOnDisk(Handle resource) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ResFile* f;
    Resource* r;
    if (!AttachedOrFail(resource, f, r))
        return -1;
    gResError = noErr;
    // While the resource is marked changed, `data` is out of date or, for an added one, empty, so
    // the handle's size is what counts.
    return (r->attrs & resChanged) ? long(GetHandleSize(resource)) : long(r->data.size());
}

// Works on a private ResFile and leaves the chain, the current file and ResError alone, so the
// status is only in the result. Changes an open file has not yet written are not seen.
OSErr ReadResourceOfFile(const FSRef* ref, ResType type, SInt16 id, std::vector<UInt8>& data) {
    if (ref == nullptr)
        return paramErr;
    std::vector<UInt8> bytes;
    OSErr err = ReadResourceFork(*ref, bytes);
    if (err != noErr)
        return err;
    if (bytes.empty())
        return eofErr;
    ResFile file{};
    if ((err = ParseFork(bytes, file)) != noErr)
        return err;
    if (Resource* r = FindIn(file, type, id)) {
        // The parsed file is discarded on return, so its bytes can be moved out instead of copied.
        data = std::move(r->data);
        return noErr;
    }
    return resNotFound;
}
