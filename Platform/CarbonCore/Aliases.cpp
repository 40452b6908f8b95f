/*
 * Packs an item's paths and identity into a byte record held in a handle, and later turns such a
 * record back into a reference. Creation and update run through Encode and EncodeItem; resolving
 * and matching run through Decode, then Candidates, which looks at the recorded paths on disk and
 * puts them in order. Alias files add a loop on top: FSIsAliasFile classifies the current item,
 * and each hop follows a link or resolves the stored record until a plain item remains. Encoder
 * and decoder share one big-endian layout, so a change to either needs the same change in the
 * other.
 */
#include "CarbonCore/Aliases.h"

#include "CarbonCore/FileManagerInternal.h"
#include "CarbonCore/MemoryManager.h"
#include "CarbonCore/ResourceManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace fm_internal;

namespace {

// Record layout after the 6-byte head: magic, version, flags, device, inode,
// then the absolute and the relative path, each a 16-bit length and bytes.
constexpr UInt32 kAliasMagic = 'VLal';
constexpr UInt16 kAliasVersion = 1;
constexpr size_t kHeadSize = 6;
// 6 + 4 + 2 + 2 + 8 + 8 = 30, the offset of the first path's length field.
constexpr size_t kFixedSize = kHeadSize + 4 + 2 + 2 + 8 + 8;
constexpr int kMaxChain = 16; // alias files pointing at alias files

struct Decoded {
    bool isFolder = false;
    UInt64 device = 0;
    UInt64 inode = 0;
    std::string path;
    std::string relative;
};

// Appends the low `bytes` bytes of v, highest first: Put(b, 0x1234, 2) appends 0x12, then 0x34.
// Get reads the same order back.
void Put(std::vector<UInt8>& b, UInt64 v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(UInt8(v >> (8 * i)));
}
UInt64 Get(const UInt8* p, int bytes) {
    UInt64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // An item directly under the root, such as "/x", has its slash at 0; cutting there would give
    // an empty string, so the root is returned instead.
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// `to` relative to the folder `from`, with ".." steps.
std::string RelativePath(const std::string& from, const std::string& to) {
    auto split = [](const std::string& p) {
        std::vector<std::string> parts;
        // Starts past the leading slash, so both paths must be absolute.
        size_t i = 1;
        while (i <= p.size()) {
            size_t j = p.find('/', i);
            if (j == std::string::npos)
                j = p.size();
            // Empty parts from doubled or trailing slashes are dropped, so they cannot spoil the
            // comparison of the two lists.
            if (j > i)
                parts.push_back(p.substr(i, j - i));
            i = j + 1;
        }
        return parts;
    };
    auto a = split(from), b = split(to);
    // Shared leading folders cancel out; each folder left in `from` costs one "../". From "/a/b"
    // to "/a/c/d" one part is shared, one step goes up, and the result is "../c/d".
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;
    std::string rel;
    for (size_t i = common; i < a.size(); ++i)
        rel += "../";
    for (size_t i = common; i < b.size(); ++i)
        rel += b[i] + (i + 1 < b.size() ? "/" : "");
    return rel;
}

OSErr PathOf(const FSRef* ref, std::string& path, struct stat& st) {
    return OSErr(PathOfRef(ref, path, st));
}

// The record of the item at `path` (`isFolder`, `device`, `inode` as a look
// at it found them).
OSErr EncodeItem(const FSRef* fromFile, const std::string& path, bool isFolder, UInt64 device, UInt64 inode,
                 std::vector<UInt8>& b) {
    // Stays empty without a `fromFile`, which Candidates takes to mean that there is no second
    // path to try.
    std::string relative;
    if (fromFile != nullptr) {
        std::string from;
        struct stat fromStat;
        if (OSErr err = PathOf(fromFile, from, fromStat))
            return err;
        relative = RelativePath(FolderOf(from), path);
    }
    // The paths' lengths and the whole record's size are each stored in 16 bits. The fixed part
    // and the two length fields take 34 bytes, leaving 65501 for both paths together.
    if (path.size() > 0xFFFF || relative.size() > 0xFFFF ||
        kFixedSize + 4 + path.size() + relative.size() > 0xFFFF)
        return errFSNameTooLong;
    b.clear();
    Put(b, 0, 4); // user type
    Put(b, 0, 2); // size, filled below
    Put(b, kAliasMagic, 4);
    Put(b, kAliasVersion, 2);
    Put(b, isFolder ? 1 : 0, 2);
    Put(b, device, 8);
    Put(b, inode, 8);
    Put(b, path.size(), 2);
    b.insert(b.end(), path.begin(), path.end());
    Put(b, relative.size(), 2);
    b.insert(b.end(), relative.begin(), relative.end());
    // The total is known only now, so the two size bytes reserved after the user type are filled
    // in here, high byte first: 300 bytes gives 1 and 44.
    b[4] = UInt8(b.size() >> 8);
    b[5] = UInt8(b.size());
    return noErr;
}

OSErr Encode(const FSRef* fromFile, const FSRef* target, std::vector<UInt8>& b) {
    std::string path;
    struct stat st;
    if (OSErr err = PathOf(target, path, st))
        return err;
    return EncodeItem(fromFile, path, S_ISDIR(st.st_mode), UInt64(st.st_dev), UInt64(st.st_ino), b);
}

// Copies the bytes into a new handle that then belongs to the caller; `*alias` is left alone when
// memory runs out.
OSErr NewAliasHandle(const std::vector<UInt8>& b, AliasHandle* alias) {
    Handle h = NewHandle(Size(b.size()));
    if (h == nullptr)
        return memFullErr;
    std::memcpy(*h, b.data(), b.size());
    *alias = reinterpret_cast<AliasHandle>(h);
    return noErr;
}

// Reads a record back, checking every length against the handle's real size rather than the size
// stored in the record. On an error `d` may be partly filled and must not be used.
OSErr Decode(AliasHandle alias, Decoded& d) {
    if (alias == nullptr || *alias == nullptr)
        return paramErr;
    const Size size = GetHandleSize(reinterpret_cast<Handle>(alias));
    const auto* p = reinterpret_cast<const UInt8*>(*alias);
    // 34 bytes is the smallest record, one with two empty paths; testing the size first keeps the
    // fixed-offset reads below inside the block.
    if (size < Size(kFixedSize + 4) || Get(p + kHeadSize, 4) != kAliasMagic)
        return paramErr;
    d.isFolder = (Get(p + kHeadSize + 6, 2) & 1) != 0;
    d.device = Get(p + kHeadSize + 8, 8);
    d.inode = Get(p + kHeadSize + 16, 8);
    size_t at = kFixedSize;
    // The order here must match EncodeItem, path before relative. Each length is checked before
    // its bytes are taken, and bytes after the second path are ignored.
    for (std::string* s : {&d.path, &d.relative}) {
        if (at + 2 > size_t(size))
            return paramErr;
        size_t n = size_t(Get(p + at, 2));
        at += 2;
        if (at + n > size_t(size))
            return paramErr;
        s->assign(reinterpret_cast<const char*>(p + at), n);
        at += n;
    }
    return noErr;
}

// The candidates of a record, best first: the recorded item itself, then the
// item at either path.
std::vector<std::pair<std::string, bool>> Candidates(const FSRef* fromFile, const Decoded& d) {
    // The absolute path has to stay at index 0, because the changed flag below depends on that
    // position.
    std::vector<std::string> paths{d.path};
    if (fromFile != nullptr && !d.relative.empty()) {
        std::string from;
        struct stat st;
        if (PathOf(fromFile, from, st) == noErr) {
            std::string folder = FolderOf(from);
            // The root folder is replaced by nothing so that the join does not begin with two
            // slashes. Any ".." steps are left for the file system to follow.
            paths.push_back((folder == "/" ? "" : folder) + "/" + d.relative);
        }
    }
    // The bool of each pair says whether the record is out of date. If the absolute path now holds
    // another inode and the relative path holds the recorded one, the relative path comes first,
    // marked true.
    std::vector<std::pair<std::string, bool>> same, other;
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st;
        // lstat looks at a symbolic link itself, not at what it leads to. A path that cannot be
        // looked at is simply no candidate.
        if (lstat(paths[i].c_str(), &st) != 0)
            continue;
        bool identical = UInt64(st.st_dev) == d.device && UInt64(st.st_ino) == d.inode;
        // Unchanged only when found by its absolute path as the same item.
        (identical ? same : other).push_back({paths[i], !(identical && i == 0)});
    }
    same.insert(same.end(), other.begin(), other.end());
    return same;
}

} // namespace

void DisposeAlias(AliasHandle& alias) {
    if (alias != nullptr)
        DisposeHandle(reinterpret_cast<Handle>(alias));
    // Clearing the caller's variable makes a second call do nothing.
    alias = nullptr;
}

OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* alias) {
    if (alias == nullptr)
        return paramErr;
    *alias = nullptr;
    std::vector<UInt8> b;
    if (OSErr err = Encode(fromFile, target, b))
        return err;
    return NewAliasHandle(b, alias);
}

OSErr FSNewAliasOfLookedAtFile(const FSRef* target, AliasHandle* alias) {
    if (alias == nullptr)
        return paramErr;
    *alias = nullptr;
    // Identity comes from RefIdentity, so no stat is made here; the folder flag is therefore fixed
    // to false, which is why `target` must not be a folder.
    std::string path;
    UInt64 device = 0, inode = 0;
    // A reference whose file the program replaced by a rewrite leads to
    // another inode than the one it names: that one is looked at.
    if (!RefIdentity(target, path, device, inode))
        return FSNewAlias(nullptr, target, alias);
    std::vector<UInt8> b;
    if (OSErr err = EncodeItem(nullptr, path, false, device, inode, b))
        return err;
    return NewAliasHandle(b, alias);
}

OSErr FSResolveAliasWithMountFlags(const FSRef* fromFile, AliasHandle alias, FSRef* target,
                                   Boolean* wasChanged, UInt32) {
    if (target == nullptr)
        return paramErr;
    Decoded d;
    if (OSErr err = Decode(alias, d))
        return err;
    auto found = Candidates(fromFile, d);
    if (found.empty())
        return fnfErr;
    // Only the best candidate is tried; if no reference can be made of it, that error is returned
    // and `wasChanged` stays unset.
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(found[0].first.c_str()), target, nullptr);
    if (err == noErr && wasChanged != nullptr)
        *wasChanged = found[0].second;
    return OSErr(err);
}

OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged) {
    return FSResolveAliasWithMountFlags(fromFile, alias, target, wasChanged, 0);
}

OSErr FSUpdateAlias(const FSRef* fromFile, const FSRef* target, AliasHandle alias, Boolean* wasChanged) {
    if (alias == nullptr || *alias == nullptr)
        return paramErr;
    std::vector<UInt8> b;
    if (OSErr err = Encode(fromFile, target, b))
        return err;
    Handle h = reinterpret_cast<Handle>(alias);
    const Size old = GetHandleSize(h);
    // Sizes are compared first, so memcmp runs only over blocks of equal length.
    const bool changed = old != Size(b.size()) || std::memcmp(*h, b.data(), b.size()) != 0;
    if (changed) {
        // The new record begins with a zero user type, so the caller's value is saved before the
        // copy and put back after it.
        OSType userType = (*alias)->userType;
        SetHandleSize(h, Size(b.size()));
        if (OSErr err = MemError())
            return err;
        // The handle is dereferenced again here because resizing may have moved its block.
        std::memcpy(*h, b.data(), b.size());
        (*alias)->userType = userType;
    }
    if (wasChanged != nullptr)
        *wasChanged = changed;
    return noErr;
}

// `*count` is the capacity of `candidates` on entry and the number filled on return. It must be at
// least 1, and is left untouched when the record cannot be decoded.
OSErr FSMatchAliasBulk(const FSRef* fromFile, UInt32, AliasHandle alias, short* count, FSRef* candidates,
                       Boolean* needsUpdate) {
    if (count == nullptr || *count < 1 || candidates == nullptr)
        return paramErr;
    Decoded d;
    if (OSErr err = Decode(alias, d))
        return err;
    auto found = Candidates(fromFile, d);
    short n = 0;
    for (const auto& c : found) {
        if (n >= *count)
            break;
        // n advances only on success, so a failed path leaves no gap and the next one reuses its
        // slot.
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(c.first.c_str()), &candidates[n], nullptr) == noErr)
            ++n;
    }
    *count = n;
    if (needsUpdate != nullptr)
        *needsUpdate = !found.empty() && found[0].second;
    return n == 0 ? OSErr(fnfErr) : OSErr(noErr);
}

OSErr FSIsAliasFile(const FSRef* fileRef, Boolean* aliasFileFlag, Boolean* folderFlag) {
    if (aliasFileFlag == nullptr || folderFlag == nullptr)
        return paramErr;
    *aliasFileFlag = false;
    *folderFlag = false;
    // A symbolic link is the desktop's alias: the folder flag tells what
    // it leads to (a broken link leads to no folder).
    std::string path;
    struct stat st;
    if (OSErr err = OSErr(PathOfRef(fileRef, path, st)))
        return err;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        *aliasFileFlag = true;
        *folderFlag = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return noErr;
    }
    FSCatalogInfo info;
    OSErr err =
        FSGetCatalogInfo(fileRef, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, nullptr, nullptr);
    if (err != noErr)
        return err;
    // Folders return before the alias flag is examined, so a folder is never reported as an alias
    // file.
    if (info.nodeFlags & kFSNodeIsDirectoryMask) {
        *folderFlag = true;
        return noErr;
    }
    FInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    *aliasFileFlag = (finder.fdFlags & kIsAlias) != 0;
    return noErr;
}

OSErr FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                       Boolean* wasAliased, UInt32 mountFlags) {
    if (theRef == nullptr || targetIsFolder == nullptr || wasAliased == nullptr)
        return paramErr;
    *wasAliased = false;
    // The walk uses a copy, so `theRef` keeps its original value whenever an error is returned.
    FSRef current = *theRef;
    // `step` is the number of hops already made. With chains on, 16 hops are allowed, and an item
    // that is still an alias after them gives fnfErr.
    for (int step = 0;; ++step) {
        Boolean isAlias, isFolder;
        OSErr err = FSIsAliasFile(&current, &isAlias, &isFolder);
        if (err != noErr)
            return err;
        if (!isAlias) {
            *targetIsFolder = isFolder;
            *theRef = current;
            return noErr;
        }
        if (step >= kMaxChain || (step > 0 && !resolveAliasChains)) {
            // With chains off, an alias reached after one hop is itself the answer, and is
            // reported as no folder.
            if (step > 0 && !resolveAliasChains) {
                *targetIsFolder = false;
                *theRef = current;
                return noErr;
            }
            return fnfErr; // a loop of alias files
        }
        std::string path;
        struct stat st;
        if ((err = OSErr(PathOfRef(&current, path, st))) != noErr)
            return err;
        if (S_ISLNK(st.st_mode)) {
            // The whole chain of links at once; a broken one or a loop leads
            // nowhere.
            FSRef target;
            // A run of symbolic links counts as one hop, even with chains off. The result goes
            // round the loop again, since it may be an alias file with a record.
            char* resolved = realpath(path.c_str(), nullptr);
            if (resolved == nullptr)
                return OSErr(OSStatusFromErrno(errno));
            err = OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(resolved), &target, nullptr));
            // realpath allocated this string; it is released before the error test so that both
            // outcomes free it.
            std::free(resolved);
            if (err != noErr)
                return err;
            *wasAliased = true;
            current = target;
            continue;
        }
        std::vector<UInt8> record;
        err = ReadResourceOfFile(&current, 'alis', 0, record);
        if (err != noErr)
            return err == resNotFound || err == eofErr ? OSErr(fnfErr) : err;
        // The record is put in a handle because the resolver takes one. An empty record gives an
        // empty handle, which Decode refuses with paramErr.
        Handle h = NewHandle(Size(record.size()));
        if (h == nullptr)
            return memFullErr;
        if (!record.empty())
            std::memcpy(*h, record.data(), record.size());
        FSRef target;
        Boolean changed;
        // The alias file itself serves as the "from" file, so its relative path is followed from
        // the folder it sits in now.
        err = FSResolveAliasWithMountFlags(&current, reinterpret_cast<AliasHandle>(h), &target, &changed,
                                           mountFlags);
        // The handle is only needed for this one call, so it goes before the error check.
        DisposeHandle(h);
        if (err != noErr)
            return err;
        *wasAliased = true;
        current = target;
    }
}

OSErr FSResolveAliasFile(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                         Boolean* wasAliased) {
    return FSResolveAliasFileWithMountFlags(theRef, resolveAliasChains, targetIsFolder, wasAliased,
                                            kResolveAliasFileNoUI);
}
