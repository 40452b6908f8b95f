/*
 * Copies a folder of the program's bundle into the user's support folder, and finds support
 * folders and the items in them. CopyShippedFolderURL gives the URL that CopyShippedFolder takes;
 * this opens the source and the support folder, makes the new folder and hands both descriptors to
 * CopyContents, which calls itself for inner folders and CopyFile for regular files. Below the
 * opened folders items are reached by descriptor and name, not by full path. System errors come
 * back as OSStatus values, and nothing already copied is removed after one.
 */
#include "app/ShippedItems.h"

#include "CarbonCore/FileManager.h"
#include "CarbonCore/Folders.h"
#include "app/TemporaryFiles.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/SupportFolders.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A bundle's tree is shallow; a deeper one is cut there.
constexpr int kMostLevels = 32;

// O_EXCL makes a name that is already taken an error instead of overwriting it, and O_NOFOLLOW
// refuses a link put in place of the file since it was listed. Only the permission bits of the
// mode are passed on, and the process's umask may clear some of them. A read-only file (0444) can
// still be filled, because the mode counts for later opens, not for this descriptor.
OSStatus CopyFile(int from, int to, const char* name, mode_t mode) {
    const int in = openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in == -1)
        return OSStatusFromErrno(errno);
    const int out = openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (out == -1) {
        // Kept before close, which may change errno.
        const int error = errno;
        close(in);
        return OSStatusFromErrno(error);
    }
    OSStatus err = noErr;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0)
            err = OSStatusFromErrno(errno);
        if (got <= 0)
            break;
        // A write may take fewer bytes than it was given: of 65536 read, a first write of 40000
        // leaves done at 40000, and the next one offers the other 25536.
        for (ssize_t done = 0; err == noErr && done < got;) {
            const ssize_t put = write(out, buffer + done, size_t(got - done));
            if (put < 0)
                err = OSStatusFromErrno(errno);
            else
                done += put;
        }
        if (err != noErr)
            break;
    }
    close(in);
    // Closing can be the first to report that written data was lost, so its result counts, but it
    // does not replace an earlier error.
    if (close(out) != 0 && err == noErr)
        err = OSStatusFromErrno(errno);
    return err;
}

// Copies the folder's contents; both descriptors stay open.
OSStatus CopyContents(int from, int to, int level) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate is listed and `from`
    // stays open for the calls by name below and for the caller.
    const int listing = fcntl(from, F_DUPFD_CLOEXEC, 0);
    DIR* d = listing == -1 ? nullptr : fdopendir(listing);
    if (d == nullptr) {
        if (listing != -1)
            close(listing);
        return OSStatusFromErrno(errno);
    }
    OSStatus first = noErr;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        OSStatus err = noErr;
        // A link is seen as a link here, not as its target, so it matches neither branch. Neither
        // does a folder met at level 32. For both err stays noErr: leaving them out is not a
        // failure.
        if (S_ISREG(st.st_mode)) {
            err = CopyFile(from, to, name.c_str(), st.st_mode);
        } else if (S_ISDIR(st.st_mode) && level < kMostLevels) {
            if (mkdirat(to, name.c_str(), st.st_mode & 0777) != 0) {
                err = OSStatusFromErrno(errno);
            } else {
                const int inner = openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                const int made = openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                err = inner == -1 || made == -1 ? OSStatusFromErrno(errno)
                                                : CopyContents(inner, made, level + 1);
                if (inner != -1)
                    close(inner);
                if (made != -1)
                    close(made);
            }
        }
        // A failed item does not end the loop: its neighbours are still copied, and the first
        // error is the one answered.
        if (first == noErr)
            first = err;
    }
    closedir(d);
    return first;
}

// Empty for a null URL and for a path that does not fit the buffer; the callers take empty as "no
// path".
std::string PathOfURL(CFURLRef url) {
    UInt8 path[4096];
    if (url == nullptr || !CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
        return {};
    return reinterpret_cast<const char*>(path);
}

} // namespace

OSStatus FindUserFolder(OSType code, Boolean create, FileSpec& spec) {
    return FindFolderFileSpec(kUserDomain, code, create, spec);
}

// Only dirNFErr counts as missing; a folder that could not be looked up for another reason answers
// false.
Boolean UserSupportFolderMissing(OSType code) {
    FileSpec folder;
    return FindUserFolder(code, false, folder) == dirNFErr;
}

// The array is the caller's to release.
CFArrayRef CopyUserFolderItemsOfType(OSType code, const char* type) {
    CFStringRef name = CFStringCreateWithCString(nullptr, type, kCFStringEncodingUTF8);
    CFArrayRef items = name ? CopySupportFolderItemsOfType(kUserDomain, code, name) : nullptr;
    SafeCFRelease(name);
    return items;
}

CFURLRef CopyShippedFolderURL(const char* name) {
    CFURLRef resources = nullptr;
    if (CopyBundleResourcesFolderURL(CFBundleGetMainBundle(), resources) != noErr || resources == nullptr)
        return nullptr;
    CFStringRef component = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFURLRef folder =
        component ? CFURLCreateCopyAppendingPathComponent(nullptr, resources, component, true) : nullptr;
    SafeCFRelease(component);
    CFRelease(resources);
    struct stat st {};
    const std::string path = PathOfURL(folder);
    // PathOfURL accepts a null folder, but CFRelease does not, hence the test in front. A plain
    // file of that name in the bundle counts as no folder.
    if (folder != nullptr && (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        CFRelease(folder);
        folder = nullptr;
    }
    return folder;
}

OSStatus CopyShippedFolder(CFURLRef source) {
    const std::string from = PathOfURL(source);
    if (from.empty())
        return paramErr;
    FileSpec support;
    OSStatus err = FindFolderFileSpec(kUserDomain, 'Varn', true, support);
    char supportPath[1024];
    if (err == noErr)
        err = FileRefToPath(support, supportPath);
    if (err != noErr)
        return err;
    // Slashes at the end would leave an empty last component: "/x/Templates/" becomes
    // "/x/Templates", and the part after its last slash is "Templates".
    std::string name = from;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    const int in = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int parent = open(supportPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (in == -1 || parent == -1) {
        err = OSStatusFromErrno(errno);
    } else if (mkdirat(parent, name.c_str(), 0755) != 0) {
        // Making the folder is also the test for an item already there, so there is no gap between
        // a check and the creation. EEXIST comes for a file or a link of that name as well as for
        // a folder.
        err = errno == EEXIST ? OSStatus(dupFNErr) : OSStatusFromErrno(errno);
    } else {
        const int made = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        err = made == -1 ? OSStatusFromErrno(errno) : CopyContents(in, made, 0);
        if (made != -1)
            close(made);
    }
    if (in != -1)
        close(in);
    if (parent != -1)
        close(parent);
    return err;
}
