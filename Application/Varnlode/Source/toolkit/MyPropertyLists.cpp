#include "toolkit/MyPropertyLists.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileRewrites.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileOps.h"
#include "core/MyStrings.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

template <class T>
OSStatus ReadTypedFile(const FileSpec& file, CFOptionFlags mutability, CFTypeID type, T& out) {
    CFPropertyListRef list = nullptr;
    OSStatus err = ReadPropertyListFile(file, mutability, list);
    if (err != noErr)
        return err;
    if (!list || CFGetTypeID(list) != type) {
        SafeCFRelease(list);
        return coreFoundationUnknownErr;
    }
    out = static_cast<T>(list);
    return noErr;
}

OSStatus WriteDataToURL(CFURLRef url, CFDataRef data) {
    SInt32 errorCode = 0;
    if (!CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &errorCode) && errorCode == 0)
        errorCode = kCFURLUnknownError;
    return errorCode;
}

// The four numbers under `keys`, or the status of the first that cannot be read.
OSStatus ReadFourFloats(CFDictionaryRef dictionary, const char* const keys[4], float values[4]) {
    OSStatus first = noErr;
    for (int i = 0; i < 4; ++i) {
        OSStatus err = MyCFDictionaryGetFloat32(dictionary, String255(keys[i]), values[i]);
        if (first == noErr)
            first = err;
    }
    return first;
}

// The XML form of the list. A value it cannot carry is left out and said in
// the debug log, so that one bad value never costs the rest of the file.
CFDataRef XMLDataOfList(CFPropertyListRef list) {
    CFErrorRef error = nullptr;
    CFDataRef data = CFPropertyListCreateData(nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, &error);
    if (data != nullptr && error != nullptr) {
        CFStringRef text = CFErrorCopyDescription(error);
        String2502 line;
        CFStringToPascalString(text, line);
        DebugLogLine(line);
        SafeCFRelease(text);
    }
    SafeCFRelease(error);
    return data;
}

// The status of a failed system call, from errno.
OSStatus LastError() {
    return OSStatusFromErrno(errno);
}

OSStatus WriteAll(int fd, const UInt8* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        bytes += n;
        size -= size_t(n);
    }
    return noErr;
}

// Finder information goes with the contents; the resource fork does not:
// the rewritten file has an empty one.
void CopyFinderInfo(const FSRef& from, const FSRef& to) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(&from, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info, nullptr, nullptr) !=
        noErr)
        return;
    static const UInt8 zeros[16] = {};
    if (std::memcmp(info.finderInfo, zeros, 16) != 0 || std::memcmp(info.extFinderInfo, zeros, 16) != 0)
        FSSetCatalogInfo(&to, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info);
}

// The temporary files writers make beside the files they write:
// ".vl-write-<pid>-XXXXXX", short whatever the file is called (the name
// stays within NAME_MAX), and telling whose it was.
constexpr char kTemporaryStem[] = ".vl-write-";

std::string TemporaryPattern(const std::string& folder) {
    return (folder == "/" ? std::string() : folder) + "/" + kTemporaryStem + std::to_string(getpid()) +
           "-XXXXXX";
}

void SyncFolder(const std::string& folder) {
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// Replaces the existing file at `path` by one holding the bytes, so that a
// crash or a full disk at any moment leaves either the old file whole or the
// new one: the bytes go to a temporary file in the same folder, reach the
// disk, and the temporary file is renamed over the old one, after which the
// folder itself is synced. The file's mode (and, where allowed, its owner)
// is kept, a symbolic link keeps pointing at the file it named, and the
// program's references to the file keep resolving.
OSStatus ReplaceFileWithBytes(std::string path, const UInt8* bytes, size_t size) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    if (stat(path.c_str(), &st) != 0)
        return LastError();
    if (!S_ISREG(st.st_mode))
        return notAFileErr;
    size_t slash = path.rfind('/');
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    std::string temp = TemporaryPattern(folder);
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return LastError();
    OSStatus err = WriteAll(fd, bytes, size);
    if (err == noErr && fchmod(fd, st.st_mode & 07777) != 0)
        err = LastError();
    if (err == noErr) {
        // Only the owner or a privileged user can hand the file on; otherwise
        // it stays the writer's, as a file written in place by another user
        // would not.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
            err = LastError();
    }
    if (err == noErr && fsync(fd) != 0)
        err = LastError();
    if (close(fd) != 0 && err == noErr)
        err = LastError();
    FSRef original, replacement;
    if (err == noErr)
        err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &original, nullptr);
    if (err == noErr)
        err = FSPathMakeRef(reinterpret_cast<const UInt8*>(temp.c_str()), &replacement, nullptr);
    if (err == noErr) {
        CopyFinderInfo(original, replacement);
        err = FSReplaceFileContents(&original, &replacement, nullptr);
    }
    if (err != noErr) {
        unlink(temp.c_str());
        unlink(AppleDoubleSidecarPath(temp).c_str());
        return err;
    }
    SyncFolder(folder);
    return noErr;
}

// Makes the file at the free name `path` holding the bytes: written to a
// temporary file of the user's alone first and given the name once whole,
// so that a crash or a full disk never leaves an empty or partial file
// there.
OSStatus WriteNewFileWithBytes(const std::string& path, const UInt8* bytes, size_t size) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    std::string temp = TemporaryPattern(folder);
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return LastError();
    OSStatus err = WriteAll(fd, bytes, size);
    if (err == noErr && fsync(fd) != 0)
        err = LastError();
    if (close(fd) != 0 && err == noErr)
        err = LastError();
    // Never over a file that appeared meanwhile: that one is replaced the
    // careful way.
    if (err == noErr &&
        syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            unlink(temp.c_str());
            return ReplaceFileWithBytes(path, bytes, size);
        }
        if (errno != EINVAL || link(temp.c_str(), path.c_str()) != 0)
            err = LastError();
        unlink(temp.c_str());
    }
    if (err != noErr) {
        unlink(temp.c_str());
        return err;
    }
    SyncFolder(folder);
    return noErr;
}

} // namespace

void RemoveAbandonedListWrites(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> abandoned;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kTemporaryStem, 0) != 0)
            continue;
        // ".vl-write-<pid>-XXXXXX": a writer still running keeps its file.
        const long pid = std::strtol(name.c_str() + std::strlen(kTemporaryStem), nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            abandoned.push_back(folder + "/" + name);
    }
    closedir(dir);
    for (const std::string& path : abandoned) {
        unlink(path.c_str());
        unlink(AppleDoubleSidecarPath(path).c_str());
    }
}

OSStatus CreateMutableDictionary(CFMutableDictionaryRef& dictionary) {
    return CreateMutableDictionaryWithCapacity(0, dictionary);
}

OSStatus CreateMutableDictionaryWithCapacity(CFIndex capacity, CFMutableDictionaryRef& dictionary) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, capacity, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (!made)
        return coreFoundationUnknownErr;
    dictionary = made;
    return noErr;
}

OSStatus CreateMutableArray(CFMutableArrayRef& array) {
    return CreateMutableArrayWithCapacity(0, array);
}

OSStatus CreateMutableArrayWithCapacity(CFIndex capacity, CFMutableArrayRef& array) {
    CFMutableArrayRef made = CFArrayCreateMutable(nullptr, capacity, &kCFTypeArrayCallBacks);
    if (!made)
        return coreFoundationUnknownErr;
    array = made;
    return noErr;
}

OSStatus CreateCFURLFromString(const SafeString& text, CFURLRef& url) {
    CFURLRef made = CFURLCreateWithBytes(nullptr, text.Chars(), text.length, kCFStringEncodingUTF8, nullptr);
    if (!made)
        return coreFoundationUnknownErr;
    url = made;
    return noErr;
}

OSStatus ReadPropertyListFromURL(CFURLRef url, CFOptionFlags mutability, CFPropertyListRef& list) {
    CFDataRef data = nullptr;
    SInt32 errorCode = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &errorCode) &&
        errorCode == 0)
        errorCode = kCFURLUnknownError;
    if (errorCode != 0) {
        SafeCFRelease(data);
        return errorCode;
    }
    list = CFPropertyListCreateFromXMLData(nullptr, data, mutability, nullptr);
    SafeCFRelease(data);
    return list ? OSStatus(noErr) : OSStatus(coreFoundationUnknownErr);
}

OSStatus ReadPropertyListFile(const FileSpec& file, CFOptionFlags mutability, CFPropertyListRef& list) {
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURL(file, url);
    if (err != noErr)
        return err;
    err = ReadPropertyListFromURL(url, mutability, list);
    SafeCFRelease(url);
    return err;
}

OSStatus ReadDictionaryFile(const FileSpec& file, CFOptionFlags mutability, CFDictionaryRef& dictionary) {
    return ReadTypedFile(file, mutability, CFDictionaryGetTypeID(), dictionary);
}

OSStatus ReadArrayFile(const FileSpec& file, CFOptionFlags mutability, CFArrayRef& array) {
    return ReadTypedFile(file, mutability, CFArrayGetTypeID(), array);
}

OSStatus ReadSetFile(const FileSpec& file, CFOptionFlags mutability, CFSetRef& set) {
    return ReadTypedFile(file, mutability, CFSetGetTypeID(), set);
}

OSStatus WritePropertyListToURL(CFURLRef url, CFPropertyListRef list) {
    CFDataRef data = XMLDataOfList(list);
    if (!data)
        return coreFoundationUnknownErr;
    OSStatus err = WriteDataToURL(url, data);
    SafeCFRelease(data);
    return err;
}

OSStatus WritePropertyListToFile(const FileSpec& file, CFPropertyListRef list) {
    // The list is turned into XML before the file is touched: a list that
    // cannot be written must not cost the user the file's old contents.
    CFDataRef data = XMLDataOfList(list);
    if (!data)
        return coreFoundationUnknownErr;
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURLAllowMissing(file, url);
    if (err == noErr) {
        String2502 path;
        err = CFURLToPath(url, path);
        struct stat st;
        const UInt8* bytes = CFDataGetBytePtr(data);
        const size_t size = size_t(CFDataGetLength(data));
        if (err == noErr)
            err = lstat(path.Str().c_str(), &st) != 0 && errno == ENOENT
                      ? WriteNewFileWithBytes(path.Str(), bytes, size)
                      : ReplaceFileWithBytes(path.Str(), bytes, size);
    }
    SafeCFRelease(url);
    SafeCFRelease(data);
    return err;
}

OSStatus CreateRectDictionary(const CGRect& rect, CFMutableDictionaryRef& dictionary) {
    CFMutableDictionaryRef made = nullptr;
    OSStatus err = CreateMutableDictionary(made);
    if (err != noErr)
        return err;
    MyCFDictionarySetFloat32(made, String255("x"), rect.origin.x);
    MyCFDictionarySetFloat32(made, String255("y"), rect.origin.y);
    MyCFDictionarySetFloat32(made, String255("width"), rect.size.width);
    MyCFDictionarySetFloat32(made, String255("height"), rect.size.height);
    dictionary = made;
    return noErr;
}

OSStatus ReadRectDictionary(CFDictionaryRef dictionary, CGRect& rect) {
    static const char* const kOriginAndSize[4] = {"x", "y", "width", "height"};
    static const char* const kEdges[4] = {"Top", "Left", "Bottom", "Right"};
    float v[4];
    OSStatus err = ReadFourFloats(dictionary, kOriginAndSize, v);
    if (err == noErr) {
        rect = CGRect{{v[0], v[1]}, {v[2], v[3]}};
        return noErr;
    }
    err = ReadFourFloats(dictionary, kEdges, v);
    if (err == noErr)
        rect = CGRect{{v[1], v[0]}, {v[3] - v[1], v[2] - v[0]}};
    return err;
}
