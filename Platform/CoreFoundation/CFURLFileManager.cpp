#include "CoreFoundation/CFURLFileManager.h"

#include <climits>
#include <string>
#include <sys/stat.h>
#include <vector>

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef) {
    if (fsRef == nullptr)
        return nullptr;
    std::vector<UInt8> path(PATH_MAX + 1);
    if (FSRefMakePath(fsRef, path.data(), UInt32(path.size())) != noErr)
        return nullptr;
    const char* p = reinterpret_cast<const char*>(path.data());
    struct stat st;
    const bool isDirectory = stat(p, &st) == 0 && S_ISDIR(st.st_mode);
    return CFURLCreateFromFileSystemRepresentation(allocator, path.data(),
                                                   CFIndex(std::char_traits<char>::length(p)), isDirectory);
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef) {
    if (url == nullptr || fsRef == nullptr)
        return false;
    std::vector<UInt8> path(PATH_MAX + 1);
    if (!CFURLGetFileSystemRepresentation(url, true, path.data(), CFIndex(path.size())))
        return false;
    return FSPathMakeRef(path.data(), fsRef, nullptr) == noErr;
}
