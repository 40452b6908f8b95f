#include "toolkit/MyPropertyLists.h"

#include "CarbonCore/FileManagerNames.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string PathOfRef(const FSRef& ref) {
    std::string path(4096, '\0');
    if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path.data()), UInt32(path.size())) != noErr)
        return {};
    path.resize(std::strlen(path.c_str()));
    return path;
}

// Makes the missing file with no type or creator; dupFNErr when it exists.
OSStatus CreateEmptyFile(const FileSpec& file) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(file, ref);
    if (err == noErr)
        return dupFNErr;
    if (err != fnfErr)
        return err;
    FSRef folder;
    err = MakeFolderFSRef(file.volume, file.parent, folder);
    if (err != noErr)
        return err;
    std::string name;
    err = FSNameToDiskName(file.name.unicode, file.name.length, name);
    if (err != noErr)
        return err;
    std::string folderPath = PathOfRef(folder);
    std::string path = folderPath == "/" ? "/" + name : folderPath + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? OSStatus(dupFNErr) : OSStatusFromErrno(errno);
    close(fd);
    return noErr;
}

OSStatus TruncateFork(const FSRef& ref, bool resource) {
    HFSUniStr255 forkName;
    OSStatus err = resource ? FSGetResourceForkName(&forkName) : FSGetDataForkName(&forkName);
    if (err != noErr)
        return err;
    FSIORefNum fork = 0;
    err = FSOpenFork(&ref, forkName.length, forkName.unicode, fsRdWrPerm, &fork);
    if (err != noErr)
        return err;
    err = FSSetForkSize(fork, fsFromStart, 0);
    OSStatus closeErr = FSCloseFork(fork);
    return err != noErr ? err : closeErr;
}

// Empties both forks of an existing file; a resource fork that is already
// empty is left alone, so that no sidecar is made for nothing.
OSStatus TruncateForks(const FileSpec& file) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(file, ref);
    if (err != noErr)
        return err;
    err = TruncateFork(ref, false);
    FSCatalogInfo info;
    if (err == noErr && FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr) == noErr &&
        info.rsrcLogicalSize > 0)
        err = TruncateFork(ref, true);
    return err;
}

template <class T>
OSStatus ReadTypedFile(const FileSpec& file, CFOptionFlags mutability, CFTypeID type, T& out) {
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURL(file, url);
    if (err != noErr)
        return err;
    CFPropertyListRef list = nullptr;
    err = ReadPropertyListFromURL(url, mutability, list);
    SafeCFRelease(url);
    if (err != noErr)
        return err;
    if (!list || CFGetTypeID(list) != type) {
        SafeCFRelease(list);
        return coreFoundationUnknownErr;
    }
    out = static_cast<T>(list);
    return noErr;
}

} // namespace

OSStatus CreateMutableDictionary(CFMutableDictionaryRef& dictionary) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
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

OSStatus ReadDictionaryFile(const FileSpec& file, CFOptionFlags mutability, CFDictionaryRef& dictionary) {
    return ReadTypedFile(file, mutability, CFDictionaryGetTypeID(), dictionary);
}

OSStatus ReadArrayFile(const FileSpec& file, CFOptionFlags mutability, CFArrayRef& array) {
    return ReadTypedFile(file, mutability, CFArrayGetTypeID(), array);
}

OSStatus WritePropertyListToFile(const FileSpec& file, CFPropertyListRef list) {
    // Made anew, or emptied in place so the file keeps its identity; any
    // other failure shows in the steps after.
    if (CreateEmptyFile(file) == dupFNErr)
        TruncateForks(file);
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURL(file, url);
    if (err != noErr)
        return err;
    CFDataRef data = CFPropertyListCreateXMLData(nullptr, list);
    if (!data) {
        SafeCFRelease(url);
        return coreFoundationUnknownErr;
    }
    SInt32 errorCode = 0;
    if (!CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &errorCode) && errorCode == 0)
        errorCode = kCFURLUnknownError;
    SafeCFRelease(data);
    SafeCFRelease(url);
    return errorCode;
}
