#include "CarbonCore/AppleDouble.h"

#include "CarbonCore/BigEndian.h"
#include "CarbonCore/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Reads exactly `count` bytes at `offset`; a short file is a malformed sidecar.
OSStatus ReadAt(int fd, void* buffer, size_t count, UInt64 offset) {
    auto* p = static_cast<UInt8*>(buffer);
    while (count > 0) {
        ssize_t n = pread(fd, p, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return OSStatusFromErrno(errno);
        }
        if (n == 0)
            return ioErr;
        p += n;
        count -= size_t(n);
        offset += UInt64(n);
    }
    return noErr;
}

OSStatus WriteAll(int fd, const void* buffer, size_t count) {
    auto* p = static_cast<const UInt8*>(buffer);
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return OSStatusFromErrno(errno);
        }
        p += n;
        count -= size_t(n);
    }
    return noErr;
}

// Mac OS X's extended attributes after the Finder information are small; a
// larger block means the table is damaged.
constexpr UInt32 kLargestFinderInfoTail = 16 * 1024 * 1024;

} // namespace

std::string AppleDoubleSidecarPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "._" + path;
    return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

Boolean AppleDoubleNameFits(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    return nameLength + 2 <= NAME_MAX;
}

namespace {

constexpr char kPairAttribute[] = "user.varnlode.pair";
constexpr size_t kPairMarkSize = 16;

// The item whose sidecar sits at `sidecarPath` ("._" taken off its name).
std::string ItemOfSidecar(const std::string& sidecarPath) {
    size_t slash = sidecarPath.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (sidecarPath.compare(start, 2, "._") != 0)
        return {};
    return sidecarPath.substr(0, start) + sidecarPath.substr(start + 2);
}

// Whether the sidecar open on `fd` carries another item's pair mark than
// the item beside it: both marked, and differently.
bool MarkedForAnotherItem(int fd, const std::string& sidecarPath) {
    char own[kPairMarkSize], item[kPairMarkSize];
    ssize_t ownLength = fgetxattr(fd, kPairAttribute, own, sizeof own);
    if (ownLength <= 0)
        return false;
    std::string itemPath = ItemOfSidecar(sidecarPath);
    ssize_t itemLength = itemPath.empty() ? -1 : lgetxattr(itemPath.c_str(), kPairAttribute, item, sizeof item);
    if (itemLength <= 0)
        return false;
    return ownLength != itemLength || std::memcmp(own, item, size_t(ownLength)) != 0;
}

} // namespace

OSStatus AppleDoubleMarkPair(const std::string& itemPath) {
    UInt8 mark[kPairMarkSize];
    std::random_device random;
    for (size_t i = 0; i < sizeof mark; i += 4) {
        UInt32 r = random();
        std::memcpy(mark + i, &r, 4);
    }
    // The sidecar first: an item marked without its sidecar would only be
    // compared with nothing.
    if (lsetxattr(AppleDoubleSidecarPath(itemPath).c_str(), kPairAttribute, mark, sizeof mark, 0) != 0 ||
        lsetxattr(itemPath.c_str(), kPairAttribute, mark, sizeof mark, 0) != 0)
        return OSStatusFromErrno(errno);
    return noErr;
}

OSStatus OpenAppleDouble(const std::string& sidecarPath, AppleDoubleKind& kind, int& fd,
                         AppleDoubleHead* head) {
    kind = AppleDoubleKind::kNone;
    fd = -1;
    struct stat st;
    if (lstat(sidecarPath.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return noErr;
        return OSStatusFromErrno(errno);
    }
    kind = AppleDoubleKind::kForeign;
    // Special files are never opened: opening one can block or act.
    if (!S_ISREG(st.st_mode))
        return noErr;
    int opened = open(sidecarPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) {
        int error = errno;
        if (error == ENOENT) {
            kind = AppleDoubleKind::kNone;
            return noErr;
        }
        if (error == ELOOP) // replaced by a symbolic link since
            return noErr;
        return OSStatusFromErrno(error);
    }
    // The magic alone, or the whole start of the file when it is to be read.
    UInt8 magic[4];
    UInt8* into = head != nullptr ? head->bytes : magic;
    const bool regular = fstat(opened, &st) == 0 && S_ISREG(st.st_mode);
    const size_t want =
        head == nullptr ? sizeof magic : size_t(std::min<UInt64>(UInt64(st.st_size), sizeof head->bytes));
    const ssize_t got = regular ? pread(opened, into, want, 0) : -1;
    if (got < 4 || GetBE32(into) != kAppleDoubleMagic) {
        close(opened);
        return noErr;
    }
    if (MarkedForAnotherItem(opened, sidecarPath)) {
        close(opened);
        return noErr;
    }
    if (head != nullptr) {
        head->fileSize = UInt64(st.st_size);
        head->length = size_t(got);
    }
    kind = AppleDoubleKind::kSidecar;
    fd = opened;
    return noErr;
}

OSStatus AppleDoubleKindAt(const std::string& sidecarPath, AppleDoubleKind& kind) {
    int fd;
    OSStatus err = OpenAppleDouble(sidecarPath, kind, fd);
    if (fd >= 0)
        close(fd);
    return err;
}

OSStatus ReadAppleDouble(int fd, AppleDoubleContents& out, const AppleDoubleHead* given) {
    out = AppleDoubleContents();
    AppleDoubleHead read;
    if (given == nullptr) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return OSStatusFromErrno(errno);
        read.fileSize = UInt64(st.st_size);
        read.length = size_t(std::min<UInt64>(read.fileSize, sizeof read.bytes));
    }
    const AppleDoubleHead& start = given != nullptr ? *given : read;
    const UInt64 fileSize = start.fileSize;

    UInt8 header[kAppleDoubleHeaderSize];
    if (fileSize < sizeof header)
        return ioErr;
    // The start of the file in one read: a sidecar without a resource fork
    // (header, table and the padded Finder information) fits it whole.
    if (given == nullptr)
        if (OSStatus err = ReadAt(fd, read.bytes, read.length, 0))
            return err;
    const UInt8* head = start.bytes;
    const size_t headSize = start.length;
    auto readBytes = [&](void* buffer, size_t count, UInt64 offset) -> OSStatus {
        if (offset + count <= headSize) {
            std::memcpy(buffer, head + offset, count);
            return noErr;
        }
        return ReadAt(fd, buffer, count, offset);
    };
    std::memcpy(header, head, sizeof header);
    if (GetBE32(header) != kAppleDoubleMagic || GetBE32(header + 4) != kAppleDoubleVersion2)
        return ioErr;
    // The table and every entry must fit the file, and no two entries may
    // share bytes: a table of thousands of entries all naming the same
    // megabyte would otherwise ask for gigabytes.
    const UInt16 count = GetBE16(header + 24);
    if (count > kAppleDoubleMaxEntries)
        return ioErr;
    const UInt64 tableEnd = kAppleDoubleHeaderSize + UInt64(count) * kAppleDoubleEntrySize;
    if (tableEnd > fileSize)
        return ioErr;
    UInt8 table[kAppleDoubleMaxEntries * kAppleDoubleEntrySize];
    if (count > 0)
        if (OSStatus err = readBytes(table, size_t(count) * kAppleDoubleEntrySize, kAppleDoubleHeaderSize))
            return err;
    std::vector<std::pair<UInt64, UInt64>> ranges;
    for (UInt16 i = 0; i < count; ++i) {
        const UInt8* e = table + size_t(i) * kAppleDoubleEntrySize;
        const UInt64 offset = GetBE32(e + 4), length = GetBE32(e + 8);
        if (offset + length > fileSize)
            return ioErr;
        if (length > 0) {
            if (offset < tableEnd)
                return ioErr;
            ranges.emplace_back(offset, offset + length);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second)
            return ioErr;

    bool seenFinderInfo = false, seenDates = false, seenResource = false;
    for (UInt16 i = 0; i < count; ++i) {
        const UInt8* e = table + size_t(i) * kAppleDoubleEntrySize;
        const UInt32 id = GetBE32(e), offset = GetBE32(e + 4), length = GetBE32(e + 8);
        switch (id) {
        case kAppleDoubleFinderInfoID: {
            if (seenFinderInfo)
                break;
            seenFinderInfo = true;
            out.hasFinderInfo = true;
            out.finderInfoOffset = offset;
            UInt32 take = std::min<UInt32>(length, kAppleDoubleFinderInfoSize);
            if (OSStatus err = readBytes(out.finderInfo, take, offset))
                return err;
            if (length > kAppleDoubleFinderInfoSize) {
                UInt32 tail = length - kAppleDoubleFinderInfoSize;
                if (tail > kLargestFinderInfoTail)
                    return ioErr;
                out.finderInfoTail.resize(tail);
                if (OSStatus err = readBytes(out.finderInfoTail.data(), tail, UInt64(offset) + take))
                    return err;
            }
            break;
        }
        case kAppleDoubleFileDatesID: {
            if (seenDates || length < kAppleDoubleFileDatesSize)
                break;
            seenDates = true;
            UInt8 dates[kAppleDoubleFileDatesSize];
            if (OSStatus err = readBytes(dates, sizeof dates, offset))
                return err;
            out.hasDates = true;
            out.createDate = SInt32(GetBE32(dates));
            out.modifyDate = SInt32(GetBE32(dates + 4));
            out.backupDate = SInt32(GetBE32(dates + 8));
            out.accessDate = SInt32(GetBE32(dates + 12));
            break;
        }
        case kAppleDoubleResourceForkID:
            if (seenResource)
                break;
            seenResource = true;
            out.resourceOffset = offset;
            out.resourceLength = length;
            break;
        default:
            break;
        }
    }
    return noErr;
}

namespace {

// mkostemp's file made with `mode` (less the umask) instead of 0600: the
// last six characters of `path` become a free name.
int CreateTemporary(std::string& path, mode_t mode) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = path.size() - 6; i < path.size(); ++i)
            path[i] = kLetters[random() % (sizeof kLetters - 1)];
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Renames `from` to `to` unless something sits at `to` (dupFNErr). A file
// system that cannot say so in the rename itself is asked first.
OSStatus RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return noErr;
    if (errno == EEXIST)
        return dupFNErr;
    if (errno != EINVAL && errno != ENOSYS)
        return OSStatusFromErrno(errno);
    struct stat st;
    if (lstat(to.c_str(), &st) == 0)
        return dupFNErr;
    if (errno != ENOENT)
        return OSStatusFromErrno(errno);
    return rename(from.c_str(), to.c_str()) == 0 ? OSStatus(noErr) : OSStatusFromErrno(errno);
}

} // namespace

OSStatus WriteAppleDouble(const std::string& sidecarPath, const AppleDoubleContents& contents, int resourceFd,
                          UInt64 resourceFdOffset, UInt64 resourceLength, bool durable, int itemMode,
                          bool keepExisting) {
    if (resourceLength > 0xFFFFFFFFull)
        return errFSQuotaExceeded;

    // Finder Info at 50, then the resource fork.
    const UInt32 count = 2;
    const UInt64 finderInfoOffset = kAppleDoubleHeaderSize + UInt64(count) * kAppleDoubleEntrySize;
    // The block after the Finder information addresses its data by absolute
    // offsets, so it is kept only where it was.
    const bool keepTail = !contents.finderInfoTail.empty() && contents.finderInfoOffset == finderInfoOffset;
    const UInt64 finderInfoLength =
        keepTail ? std::max<UInt64>(kAppleDoubleFinderInfoPadded,
                                    kAppleDoubleFinderInfoSize + contents.finderInfoTail.size())
                 : UInt64(kAppleDoubleFinderInfoPadded);
    const UInt64 resourceOffset = finderInfoOffset + finderInfoLength;
    if (resourceOffset + resourceLength > 0xFFFFFFFFull)
        return errFSQuotaExceeded;

    std::vector<UInt8> head(size_t(resourceOffset), 0);
    PutBE32(head.data(), kAppleDoubleMagic);
    PutBE32(head.data() + 4, kAppleDoubleVersion2);
    std::memcpy(head.data() + 8, kAppleDoubleFiller, 16);
    PutBE16(head.data() + 24, UInt16(count));
    UInt8* entry = head.data() + kAppleDoubleHeaderSize;
    auto addEntry = [&entry](UInt32 id, UInt64 at, UInt64 length) {
        PutBE32(entry, id);
        PutBE32(entry + 4, UInt32(at));
        PutBE32(entry + 8, UInt32(length));
        entry += kAppleDoubleEntrySize;
    };
    addEntry(kAppleDoubleFinderInfoID, finderInfoOffset, finderInfoLength);
    std::memcpy(head.data() + finderInfoOffset, contents.finderInfo, kAppleDoubleFinderInfoSize);
    if (keepTail)
        std::memcpy(head.data() + finderInfoOffset + kAppleDoubleFinderInfoSize,
                    contents.finderInfoTail.data(), contents.finderInfoTail.size());
    addEntry(kAppleDoubleResourceForkID, resourceOffset, resourceLength);

    // The temporary file sits in the sidecar's folder so that the rename
    // replaces the sidecar in one step.
    size_t slash = sidecarPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string("./") : sidecarPath.substr(0, slash + 1);
    std::string tempPath = folder + ".vl-sidecar-XXXXXX";
    const bool asNewItem = itemMode == kAppleDoubleNewItemMode;
    int fd = asNewItem ? CreateTemporary(tempPath, 0666) : mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        return OSStatusFromErrno(errno);

    OSStatus err = WriteAll(fd, head.data(), head.size());
    std::vector<UInt8> buffer;
    UInt64 remaining = resourceLength, from = resourceFdOffset;
    if (err == noErr && remaining > 0)
        buffer.resize(size_t(std::min<UInt64>(remaining, 1 << 20)));
    while (err == noErr && remaining > 0) {
        size_t chunk = size_t(std::min<UInt64>(remaining, buffer.size()));
        err = ReadAt(resourceFd, buffer.data(), chunk, from);
        if (err == noErr)
            err = WriteAll(fd, buffer.data(), chunk);
        remaining -= chunk;
        from += chunk;
    }
    if (err == noErr && !asNewItem) {
        // The sidecar is as readable as the file it belongs to, no more.
        mode_t mode = 0644;
        if (itemMode >= 0) {
            mode = mode_t(itemMode) & 0666;
        } else {
            struct stat st;
            std::string itemPath = folder + sidecarPath.substr(slash == std::string::npos ? 2 : slash + 3);
            if (stat(itemPath.c_str(), &st) == 0)
                mode = st.st_mode & 0666;
        }
        // The mode is a courtesy: file systems that keep none (FAT, many
        // FUSE mounts) refuse it, and the sidecar is whole without it.
        (void)fchmod(fd, mode);
    }
    if (err == noErr && durable && fsync(fd) != 0)
        err = OSStatusFromErrno(errno);
    if (close(fd) != 0 && err == noErr)
        err = OSStatusFromErrno(errno);
    if (err == noErr && keepExisting)
        err = RenameWithoutReplacing(tempPath, sidecarPath);
    else if (err == noErr && rename(tempPath.c_str(), sidecarPath.c_str()) != 0)
        err = OSStatusFromErrno(errno);
    if (err != noErr)
        unlink(tempPath.c_str());
    return err;
}
