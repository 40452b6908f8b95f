#include "app/FilePack.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFBundle.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "macbinary/MyByteOrder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UInt32 kHeaderSize = 48;
constexpr OSType kFolderType = 'fold';

struct PackEntryHeader {
    UInt32 dataLength;
    UInt32 resourceLength;
    UInt32 created;
    UInt32 modified;
    UInt8 finderInfo[16];
    UInt8 extendedFinderInfo[16];
};
static_assert(sizeof(PackEntryHeader) == kHeaderSize);

// Whether `length` bytes from `offset` lie inside the pack.
bool Inside(Handle pack, UInt64 offset, UInt64 length) {
    const UInt64 size = UInt64(GetHandleSize(pack));
    return offset <= size && length <= size - offset;
}

// A name of the pack names an item below the destination: no volume in
// front ("Disk:..."), no empty, "." or ".." step, no "/" (a separator of the
// file system under the colon path) and no NUL.
bool NameStaysInside(const std::string& name) {
    if (name.empty())
        return false;
    if (name.find(':') != std::string::npos && name[0] != ':')
        return false;
    size_t start = name[0] == ':' ? 1 : 0;
    for (;;) {
        const size_t colon = name.find(':', start);
        const std::string step =
            name.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (step.empty() || step == "." || step == ".." || step.find('/') != std::string::npos ||
            step.find('\0') != std::string::npos)
            return false;
        if (colon == std::string::npos)
            return true;
        start = colon + 1;
    }
}

std::string PathOf(const FileSpec& spec) {
    String2502 path;
    return FileSpecToPath(spec, path) == noErr ? path.Str() : std::string();
}

// The item's folder is the destination or a folder below it, reached
// without a link to elsewhere, and the item itself is no link.
bool ItemStaysInside(const FileSpec& item, SInt16 volume, UInt32 dirID) {
    FileSpec destination, parent;
    if (MakeFolderFileSpec(volume, dirID, destination) != noErr ||
        MakeFolderFileSpec(item.volume, item.parent, parent) != noErr)
        return false;
    const std::string top = PathOf(destination);
    const std::string folder = PathOf(parent);
    if (top.empty() || folder.empty() || (folder != top && folder.rfind(top + "/", 0) != 0))
        return false;
    struct stat st;
    const std::string path = PathOf(item);
    return path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
}

// Dates and Finder information of the header onto the item.
OSStatus SetItemInformation(const FileSpec& item, const PackEntryHeader& header) {
    CInfoPBRec pb{};
    OSStatus err = FileSpecGetCatInfo(item, pb);
    if (err != noErr)
        return err;
    pb.hFileInfo.ioFlCrDat = header.created;
    pb.hFileInfo.ioFlMdDat = header.modified;
    std::memcpy(&pb.hFileInfo.ioFlFndrInfo, header.finderInfo, sizeof header.finderInfo);
    std::memcpy(&pb.hFileInfo.ioFlXFndrInfo, header.extendedFinderInfo, sizeof header.extendedFinderInfo);
    return FileSpecSetCatInfo(item, pb);
}

OSType FinderType(const PackEntryHeader& header) {
    OSType type;
    std::memcpy(&type, header.finderInfo, sizeof type);
    return type;
}

OSType FinderCreator(const PackEntryHeader& header) {
    OSType creator;
    std::memcpy(&creator, header.finderInfo + 4, sizeof creator);
    return creator;
}

} // namespace

OSStatus ExtractPackFork(UInt32 length, Handle pack, UInt32& offset, const FileSpec& item, Boolean dataFork) {
    if (length == 0)
        return noErr;
    const UInt32 start = offset;
    offset += length;
    if (!Inside(pack, start, length))
        return eofErr;
    FSIORefNum fork = 0;
    OSStatus err = OpenFork(item, dataFork, fsRdWrPerm, fork);
    if (err != noErr)
        return err;
    err = WriteForkAtMark(fork, length, *pack + start);
    const OSStatus closed = MyFSCloseFork(fork);
    return err != noErr ? err : closed;
}

OSStatus ExtractPackEntry(Handle pack, UInt32& offset, const SafeString& name, SInt16 volume, UInt32 dirID,
                          Boolean overwrite) {
    if (!NameStaysInside(name.Str()))
        return paramErr;
    PackEntryHeader header;
    if (!Inside(pack, offset, kHeaderSize))
        return eofErr;
    std::memcpy(&header, *pack + offset, kHeaderSize);
    Converttofromnetworkbyteorder(&header, kHeaderSize, "4444 442222 22221124");
    const UInt64 end = UInt64(offset) + kHeaderSize + header.dataLength + header.resourceLength;
    if (!Inside(pack, offset, end - offset))
        return eofErr;

    FileSpec item;
    ClearFileSpec(item);
    OSStatus err = HFSPathToFileSpec(volume, dirID, name, item);
    // fnfErr names the missing item itself only when the folders on the way
    // were found (the item is then filled in).
    if (err != noErr && (err != fnfErr || IsFileSpecClear(item)))
        return err;
    if (!ItemStaysInside(item, volume, dirID))
        return paramErr;
    const Boolean exists = err == noErr;
    if (exists && !overwrite) {
        offset = UInt32(end);
        return noErr;
    }
    offset += kHeaderSize;
    if (FinderType(header) == kFolderType) {
        UInt32 made = 0;
        err = CreateOrFindFolder(item, made);
    } else {
        err = CreateOrReplaceFile(item, FinderCreator(header), FinderType(header), true, true);
        OSStatus forkErr = ExtractPackFork(header.dataLength, pack, offset, item, true);
        if (err == noErr)
            err = forkErr;
        forkErr = ExtractPackFork(header.resourceLength, pack, offset, item, false);
        if (err == noErr)
            err = forkErr;
    }
    offset = UInt32(end);
    if (err == noErr)
        err = SetItemInformation(item, header);
    return err;
}

OSStatus ExtractBundlePack(const SafeString& resourceName, const FileSpec& destination, Boolean overwrite) {
    UInt32 dirID = 0;
    OSStatus err = CreateOrFindFolder(destination, dirID);
    if (err != noErr)
        return err;
    FSRef ref;
    FileSpec packFile;
    err = GetBundleResourceFSRef(CFBundleGetMainBundle(), resourceName, ref);
    if (err == noErr)
        err = FSRefToFileSpec(ref, packFile);
    Handle pack = nullptr;
    if (err == noErr)
        err = ReadForkToHandle(packFile, true, pack);
    if (err != noErr)
        return err;
    HLock(pack);
    // The names first: each takes at least its length byte, so their number
    // is bounded by the pack's size whatever the count says.
    std::vector<std::pair<UInt32, UInt8>> names;
    UInt32 offset = 4;
    if (!Inside(pack, 0, 4))
        err = eofErr;
    const UInt32 count = err == noErr ? Getnetworkuint32(*pack, 0) : 0;
    for (UInt32 i = 0; err == noErr && i < count; ++i) {
        if (!Inside(pack, offset, 1) || !Inside(pack, offset + 1, UInt8((*pack)[offset]))) {
            err = eofErr;
            break;
        }
        const UInt8 length = UInt8((*pack)[offset]);
        names.emplace_back(offset + 1, length);
        offset += 1 + length;
    }
    for (const auto& [at, length] : names) {
        if (err != noErr)
            break;
        String255 name;
        name.Assign(*pack + at, length);
        err = ExtractPackEntry(pack, offset, name, destination.volume, dirID, overwrite);
    }
    DisposeHandle(pack);
    return err;
}

// ---------------------------------------------------------------------------
// The default user name

namespace {

// The system's string of the id: the account's full name (its login name
// when it has none) and the computer's name; false for any other id or when
// the system cannot say.
bool SystemString(SInt16 id, std::string& text) {
    if (id == kUserNameStringID) {
        const passwd* account = getpwuid(getuid());
        if (account == nullptr)
            return false;
        std::string full = account->pw_gecos != nullptr ? account->pw_gecos : "";
        full = full.substr(0, full.find(','));
        text = full.empty() ? std::string(account->pw_name != nullptr ? account->pw_name : "") : full;
        return !text.empty();
    }
    if (id == kComputerNameStringID) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
            return false;
        text = host;
        return true;
    }
    return false;
}

} // namespace

void GetNameFromSystemStrings(SafeString& name, SInt16 firstID, SInt16 secondID) {
    std::string text;
    if (!SystemString(firstID, text) && !SystemString(secondID, text))
        text = "unnamed";
    name.Assign(text);
}

String255 GetDefaultUserName() {
    String255 name;
    GetNameFromSystemStrings(name, kUserNameStringID, kComputerNameStringID);
    return name;
}

String255 GetDefaultComputerName() {
    String255 name;
    GetNameFromSystemStrings(name, kComputerNameStringID, kUserNameStringID);
    return name;
}
