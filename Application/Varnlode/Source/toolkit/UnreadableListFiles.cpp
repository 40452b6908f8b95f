#include "toolkit/UnreadableListFiles.h"

#include "CoreFoundation/CorruptFiles.h"
#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FileManager.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// One spelling per file: the folder with its links resolved, then the name.
std::string CanonicalPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real)
        return path;
    std::string resolved = real;
    std::free(real);
    return (resolved == "/" ? "" : resolved) + path.substr(slash);
}

std::string PathOfURL(CFURLRef url) {
    String2502 path;
    if (!url || CFURLToPath(url, path) != noErr || path.Empty())
        return {};
    return CanonicalPath(path.Str());
}

std::string PathOfFileSpec(const FileSpec& file) {
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(file, url) != noErr)
        return {};
    std::string path = PathOfURL(url);
    SafeCFRelease(url);
    return path;
}

std::string IfPresent(const std::string& path, OSStatus readStatus) {
    struct stat st;
    if (readStatus == noErr || readStatus == fnfErr || path.empty() || lstat(path.c_str(), &st) != 0)
        return {};
    return path;
}

} // namespace

std::string UnreadableFilePath(const FileSpec& file, OSStatus readStatus) {
    if (readStatus == noErr || readStatus == fnfErr)
        return {};
    return IfPresent(PathOfFileSpec(file), readStatus);
}

std::string UnreadableURLPath(CFURLRef url, OSStatus readStatus) {
    if (readStatus == noErr || readStatus == fnfErr)
        return {};
    return IfPresent(PathOfURL(url), readStatus);
}

OSStatus KeepUnreadableFileAside(std::string& unreadable, const FileSpec& file) {
    if (unreadable.empty() || PathOfFileSpec(file) != unreadable)
        return noErr;
    struct stat st;
    if (lstat(unreadable.c_str(), &st) != 0) {
        unreadable.clear();
        return noErr;
    }
    std::string kept;
    int error = KeepCorruptFileAside(unreadable, &kept);
    if (error != 0) {
        OSStatus err = OSStatusFromErrno(error);
        DebugLogLine("Cannot keep the unreadable file " + unreadable + " aside (" + std::to_string(err) +
                     "); it is not written over");
        return err;
    }
    // The resource fork and Finder information go with the kept file; left
    // behind, they would be taken for the new file's.
    if (AppleDoubleNameFits(unreadable) && AppleDoubleNameFits(kept))
        rename(AppleDoubleSidecarPath(unreadable).c_str(), AppleDoubleSidecarPath(kept).c_str());
    DebugLogLine("Kept the unreadable file " + unreadable + " as " + kept);
    unreadable.clear();
    return noErr;
}
