/*
 * Follows a mirrored folder to its hidden cache folder and opens the first cache file there
 * read-only to recover the URL and the new flag from its header.
 */
#include "transfers/MirrorCacheURL.h"

#include "core/MyFileInfo.h"
#include "transfers/MirrorCache.h"

Boolean ReadMirrorCacheURL(const FileSpec& localFolder, SafeString& url, Boolean& isNew) {
    UInt32 folderID = 0, cacheID = 0;
    FileSpec cacheFolder, cacheFile;
    if (GetFolderDirID(localFolder, folderID) != noErr ||
        MakeFileSpec(localFolder.volume, folderID, String255(kMirrorCacheFolderName), cacheFolder) != noErr ||
        GetFolderDirID(cacheFolder, cacheID) != noErr ||
        MakeMirrorCacheFileSpec(localFolder.volume, cacheID, 0, 1, cacheFile) != noErr)
        return false;
    FSIORefNum fork = 0;
    if (OpenDataFork(cacheFile, fsRdPerm, fork) != noErr)
        return false;
    UInt16 version = 0, flags = 0;
    String2502 text;
    SInt64 first = 0;
    // Older versions pass ReadMirrorCacheHeader, so version 2 is asked for separately.
    const Boolean ok = ReadMirrorCacheHeader(fork, version, flags, text, first) == noErr && version == 2;
    MyFSCloseFork(fork);
    if (!ok)
        return false;
    // The outputs are set only now: after a failure the caller's values are untouched.
    url.Assign(text);
    isNew = (flags & 2) != 0;
    return true;
}
