#include "transfers/MirrorCacheURL.h"

#include "CarbonCore/FileManager.h"
#include "core/MyFileInfo.h"

namespace {

constexpr UInt16 kCacheFormatVersion = 2;
constexpr UInt16 kNewCacheFlag = 2;
constexpr UInt16 kMaxCacheURLLength = 2502;

UInt16 BE16(const UInt8* p) {
    return UInt16((p[0] << 8) | p[1]);
}

} // namespace

Boolean ReadMirrorCacheURL(const FileSpec& localFolder, SafeString& url, Boolean& isNew) {
    UInt32 folderID = 0, cacheID = 0;
    FileSpec cacheFolder, cacheFile;
    if (GetFolderDirID(localFolder, folderID) != noErr ||
        MakeFileSpec(localFolder.volume, folderID, String255(".VarnlodeMirrorCacheData"), cacheFolder) !=
            noErr ||
        GetFolderDirID(cacheFolder, cacheID) != noErr ||
        MakeFileSpec(localFolder.volume, cacheID, String255("Current Cache.1"), cacheFile) != noErr)
        return false;
    FSIORefNum fork = 0;
    if (OpenDataFork(cacheFile, fsRdPerm, fork) != noErr)
        return false;
    UInt8 header[6];
    String2502 text;
    Boolean ok = ReadForkExactly(fork, fsFromStart, 0, sizeof header, header) == noErr &&
                 BE16(header) == kCacheFormatVersion && BE16(header + 4) <= kMaxCacheURLLength;
    if (ok) {
        const UInt16 length = BE16(header + 4);
        ok = ReadForkExactly(fork, fsFromStart, sizeof header, length, text.Chars()) == noErr;
        text.length = length;
    }
    MyFSCloseFork(fork);
    if (!ok)
        return false;
    url.Assign(text);
    isNew = (BE16(header + 2) & kNewCacheFlag) != 0;
    return true;
}
