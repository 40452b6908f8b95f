// Coercions between the file descriptor types: 'furl' (a file URL as UTF-8
// bytes), 'fsrf' (an FSRef of an existing item) and 'fss ' (a classic FSSpec,
// which may name a missing item in an existing folder).
#include "AppleEvents/AEInternal.h"

#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/FileManagerNames.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts file descriptors between three forms by going through a POSIX path. CoerceFileDesc
// first turns the source bytes into a path, with PathOfURLBytes, FSRefPathString or PathOfSpec,
// then builds the target from that path with URLBytesOfPath, RefOfPath or SpecOfPath. Even a
// coercion to the same type takes this route. A missing item can pass between a URL and an FSSpec,
// but an FSRef needs an item that exists. Nothing is kept between calls.
bool IsFileType(DescType t) {
    return t == typeFileURL || t == typeFSRef || t == typeFSS;
}

// The path a file URL names.
OSErr PathOfURLBytes(const UInt8* data, size_t size, std::string& path) {
    CFURLRef url = CFURLCreateWithBytes(nullptr, data, CFIndex(size), kCFStringEncodingUTF8, nullptr);
    if (!url)
        return errAECoercionFail;
    std::vector<UInt8> buffer(8192);
    // The path must fit the 8192-byte buffer with its terminating zero; a longer one makes this
    // call fail, and so the coercion.
    bool ok = CFURLGetFileSystemRepresentation(url, true, buffer.data(), CFIndex(buffer.size()));
    CFRelease(url);
    if (!ok)
        return errAECoercionFail;
    path.assign(reinterpret_cast<const char*>(buffer.data()));
    return path.empty() ? OSErr(errAECoercionFail) : OSErr(noErr);
}

OSErr URLBytesOfPath(const std::string& path, bool isDirectory, std::string& bytes) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), isDirectory);
    if (!url)
        return errAECoercionFail;
    CFStringRef text = CFURLGetString(url);
    CFIndex length = CFStringGetLength(text);
    // The size is only an upper bound, so the string is cut to the bytes really written once
    // `used` is known.
    std::string out(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)), '\0');
    CFIndex used = 0;
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(out.data()), CFIndex(out.size()), &used);
    // `text` is borrowed from the URL, so the URL may be released only after the bytes have been
    // copied out.
    CFRelease(url);
    out.resize(size_t(used));
    bytes = out;
    return noErr;
}

OSErr RefOfPath(const std::string& path, FSRef& ref) {
    return OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
}

// An FSSpec of the item at `path`; for a missing item, of its name in its
// existing folder.
OSErr SpecOfPath(std::string path, FSSpec& spec) {
    FSRef ref;
    OSErr err = RefOfPath(path, ref);
    if (err == noErr)
        return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    // Only a missing item goes on to the folder lookup; any other error is the caller's answer.
    if (err != fnfErr)
        return err;
    // Trailing slashes would leave an empty name: "/tmp/new/" becomes "/tmp/new", which splits
    // into "/tmp" and "new". A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return errAECoercionFail;
    std::string name = path.substr(slash + 1);
    FSRef folder;
    FSCatalogInfo info;
    // For an item directly under the root, such as "/new", the part before the slash is empty, so
    // "/" is passed instead.
    if (RefOfPath(slash == 0 ? "/" : path.substr(0, slash), folder) != noErr ||
        FSGetCatalogInfo(&folder, kFSCatInfoNodeID | kFSCatInfoVolume | kFSCatInfoNodeFlags, &info, nullptr,
                         nullptr, nullptr) != noErr ||
        !(info.nodeFlags & kFSNodeIsDirectoryMask))
        return dirNFErr;
    size_t n = std::min<size_t>(name.size(), 63);
    // If a two-byte character takes bytes 62 and 63 of a longer name, n starts at 63, finds a
    // continuation byte there and drops to 62, leaving the character out whole. A name that fits
    // is not touched, and name[n] stays in range.
    while (n > 0 && n < name.size() && (UInt8(name[n]) & 0xC0) == 0x80)
        --n; // cut between whole characters
    // The whole struct is later copied into a descriptor, so the bytes after a short name must be
    // zero rather than leftover stack contents.
    std::memset(&spec, 0, sizeof spec);
    spec.vRefNum = info.volume;
    spec.parID = SInt32(info.nodeID);
    spec.name[0] = UInt8(n);
    std::memcpy(spec.name + 1, name.data(), n);
    return noErr;
}

// The path an FSSpec names, whether or not the item exists.
OSErr PathOfSpec(const FSSpec& spec, std::string& path, bool& isDirectory) {
    FSRef ref;
    // This succeeds only for an existing item; fnfErr leads on to building the path from the
    // folder and the name.
    OSErr err = FSpMakeFSRef(&spec, &ref);
    if (err == noErr) {
        FSCatalogInfo info;
        err = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr);
        isDirectory = err == noErr && (info.nodeFlags & kFSNodeIsDirectoryMask);
        path = FSRefPathString(ref);
        return path.empty() ? OSErr(errAECoercionFail) : OSErr(noErr);
    }
    if (err != fnfErr)
        return err;
    FSRef folder;
    err = FSMakeFolderRef(spec.vRefNum, UInt32(spec.parID), &folder);
    if (err != noErr)
        return err;
    // The name is a Pascal string: its first byte holds the length and the text follows without a
    // terminator.
    std::u16string name =
        UnicodeNameFromUTF8(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]));
    std::string diskName;
    err = FSNameToDiskName(reinterpret_cast<const UniChar*>(name.data()), name.size(), diskName);
    if (err != noErr)
        return err;
    std::string folderPath = FSRefPathString(folder);
    // The root already ends in a slash, so "/" and "a" give "/a", not "//a".
    path = folderPath == "/" ? "/" + diskName : folderPath + "/" + diskName;
    isDirectory = false;
    return noErr;
}

} // namespace

namespace aeinternal {

// The return value says only whether both types are file types; when it is false, `*err` and
// `*result` are left untouched. Once it is true, success or failure is in `*err`.
bool CoerceFileDesc(DescType fromType, const UInt8* data, size_t size, DescType toType, AEDesc* result,
                    OSErr* err) {
    if (!IsFileType(fromType) || !IsFileType(toType))
        return false;

    // Every file type is first brought to a path, or an FSRef/FSSpec.
    std::string path;
    bool isDirectory = false;
    FSRef ref;
    FSSpec spec;
    OSErr e = noErr;
    switch (fromType) {
    case typeFileURL:
        e = PathOfURLBytes(data, size, path);
        break;
    case typeFSRef:
        // The copy below reads exactly sizeof ref bytes, so data of another length is rejected
        // first.
        if (size != sizeof ref) {
            e = errAECorruptData;
            break;
        }
        std::memcpy(&ref, data, sizeof ref);
        path = FSRefPathString(ref);
        if (path.empty())
            e = fnfErr;
        break;
    case typeFSS:
        if (size != sizeof spec) {
            e = errAECorruptData;
            break;
        }
        std::memcpy(&spec, data, sizeof spec);
        e = PathOfSpec(spec, path, isDirectory);
        break;
    }
    if (e == noErr) {
        switch (toType) {
        case typeFileURL: {
            // PathOfSpec has already set isDirectory for an FSSpec. For the other sources the disk
            // is asked; if the item is missing the flag stays false and the URL is still made.
            if (fromType != typeFSS) {
                FSRef existing;
                Boolean dir = false;
                if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &existing, &dir) == noErr)
                    isDirectory = dir;
            }
            std::string bytes;
            e = URLBytesOfPath(path, isDirectory, bytes);
            if (e == noErr)
                e = MakePlainDesc(typeFileURL, bytes.data(), bytes.size(), result);
            break;
        }
        case typeFSRef:
            e = RefOfPath(path, ref);
            if (e == noErr)
                e = MakePlainDesc(typeFSRef, &ref, sizeof ref, result);
            break;
        case typeFSS:
            // Unlike the FSRef case, this also succeeds for a missing item, provided its parent
            // folder exists.
            e = SpecOfPath(path, spec);
            if (e == noErr)
                e = MakePlainDesc(typeFSS, &spec, sizeof spec, result);
            break;
        }
    }
    *err = e;
    return true;
}

} // namespace aeinternal
