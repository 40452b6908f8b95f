/*
 * Turns a folder type and a domain into a path, and on request makes the folder. LocateFolder only
 * computes the path from the environment, the password entry and user-dirs.dirs; FindFolderPath
 * then checks or creates it on disk. FSFindFolder builds on that path to give a reference, and
 * FindFolder on that reference to give a volume and directory id. An empty string from the path
 * helpers means that no home folder is known, and it ends as fnfErr.
 */
#include "CarbonCore/Folders.h"

#include "CarbonCore/FileManagerNames.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes $HOME when it is absolute, else the password entry of the real user id, else an empty
// string. Callers must test for empty before they append anything, or the result would be a path
// at the root.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return std::string();
}

// The size test keeps the root: "/home/ann//" becomes "/home/ann", but "/" stays "/", and an empty
// string passes through.
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are invalid and ignored), else the default below the home folder.
std::string XDGFolder(const char* variable, const char* homeRelativeDefault) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return StripTrailingSlashes(value);
    std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    return StripTrailingSlashes(home) + "/" + homeRelativeDefault;
}

// A user folder from user-dirs.dirs (lines such as
// XDG_DESKTOP_DIR="$HOME/Desktop"), else ~/<fallback>.
std::string UserFolder(const char* key, const char* fallback) {
    // Stripped so that the comparison with `path` below works on equal forms: "$HOME/" in the file
    // must count as the home folder too.
    std::string home = StripTrailingSlashes(HomeFolder());
    if (home.empty())
        return std::string();
    std::string configHome = XDGFolder("XDG_CONFIG_HOME", ".config");
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=";
    // A missing or unreadable file fails the stream at once, so the loop is skipped and the
    // fallback applies.
    while (file && std::getline(file, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // The prefix includes "=", so a longer key that merely begins with this one does not
        // match.
        if (line.compare(start, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(start + prefix.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string path;
        // The sixth character must be a slash, so "$HOMEWARD" is not taken for $HOME. For
        // "$HOME/Incoming", substr(5) leaves "/Incoming" to follow the home path. Other relative
        // values leave `path` empty.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            path = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            path = value;
        // "$HOME" alone means the folder is switched off; use the default.
        path = StripTrailingSlashes(path);
        // An unusable value does not end the search: a later line with the same key may still
        // supply the folder. The first usable one wins.
        if (!path.empty() && path != home)
            return path;
    }
    return home + "/" + fallback;
}

// Tests by exclusion, so a mounted volume's number counts as the user domain, as do kOnSystemDisk
// and kOnAppropriateDisk.
bool IsUserDomain(FSVolumeRefNum vRefNum) {
    return vRefNum != kSystemDomain && vRefNum != kLocalDomain && vRefNum != kNetworkDomain;
}

// What LocateFolder hands to FindFolderPath. `mode` is used only if folders have to be made;
// `privateTemporary` sends the path through the ownership check instead of the plain lookup.
struct Location {
    std::string path;
    mode_t mode = 0700;
    bool privateTemporary = false;
};

OSStatus LocateFolder(FSVolumeRefNum vRefNum, OSType folderType, Location& where) {
    // Handled before the domain test because this type alone has folders in the system and local
    // domains.
    if (folderType == kFrameworksFolderType) {
        switch (vRefNum) {
        case kSystemDomain:
            where.path = "/usr/lib";
            break;
        case kLocalDomain:
            where.path = "/usr/local/lib";
            break;
        case kNetworkDomain:
            return fnfErr;
        default: {
            std::string home = HomeFolder();
            if (home.empty())
                return fnfErr;
            where.path = StripTrailingSlashes(home) + "/.local/lib";
        }
        }
        return noErr;
    }
    if (!IsUserDomain(vRefNum))
        return fnfErr;
    switch (folderType) {
    case kCurrentUserFolderType:
        where.path = StripTrailingSlashes(HomeFolder());
        break;
    case kApplicationSupportFolderType:
        where.path = XDGFolder("XDG_DATA_HOME", ".local/share");
        break;
    case kPreferencesFolderType:
    case kSystemPreferencesFolderType:
        where.path = XDGFolder("XDG_CONFIG_HOME", ".config");
        break;
    case kLogsFolderType:
        where.path = XDGFolder("XDG_STATE_HOME", ".local/state");
        // Without this test an unknown home would give "/Varnlode", a non-empty path at the root,
        // and the check at the end would not catch it.
        if (!where.path.empty())
            where.path += "/Varnlode";
        break;
    case kCachedDataFolderType:
        where.path = XDGFolder("XDG_CACHE_HOME", ".cache");
        if (!where.path.empty())
            where.path += "/Varnlode";
        break;
    case kTemporaryFolderType:
    case kChewableItemsFolderType: {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR of "/" is emptied on the next line, so user 1000 gets "/varnlode-1000" and not
        // a path with two slashes.
        std::string base = (tmp && tmp[0] == '/') ? StripTrailingSlashes(tmp) : std::string("/tmp");
        where.path = (base == "/" ? std::string() : base) + "/varnlode-" + std::to_string(getuid());
        where.privateTemporary = true;
        break;
    }
    case kDesktopFolderType:
        where.path = UserFolder("XDG_DESKTOP_DIR", "Desktop");
        where.mode = 0755;
        break;
    case kDocumentsFolderType:
        where.path = UserFolder("XDG_DOCUMENTS_DIR", "Documents");
        where.mode = 0755;
        break;
    case kDownloadsFolderType:
        where.path = UserFolder("XDG_DOWNLOAD_DIR", "Downloads");
        where.mode = 0755;
        break;
    case kPictureDocumentsFolderType:
        where.path = UserFolder("XDG_PICTURES_DIR", "Pictures");
        where.mode = 0755;
        break;
    case kMovieDocumentsFolderType:
        where.path = UserFolder("XDG_VIDEOS_DIR", "Videos");
        where.mode = 0755;
        break;
    case kMusicDocumentsFolderType:
        where.path = UserFolder("XDG_MUSIC_DIR", "Music");
        where.mode = 0755;
        break;
    case kTrashFolderType:
        where.path = XDGFolder("XDG_DATA_HOME", ".local/share");
        if (!where.path.empty())
            where.path += "/Trash/files";
        break;
    default:
        return fnfErr;
    }
    // The one place where an empty path from any of the user folder cases turns into an error.
    return where.path.empty() ? fnfErr : noErr;
}

// Makes the folder and any missing folder above it.
OSStatus MakeFolders(const std::string& path, mode_t mode) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? noErr : OSStatus(dirNFErr);
    // Only a missing entry is a reason to create; other failures, such as a denied search, are
    // reported as they are.
    if (errno != ENOENT)
        return OSStatusFromErrno(errno);
    size_t slash = path.rfind('/');
    // A slash at position 0 means that the parent is the root, which needs no making.
    if (slash != std::string::npos && slash > 0) {
        OSStatus err = MakeFolders(path.substr(0, slash), mode);
        if (err != noErr)
            return err;
    }
    // EEXIST counts as success, since another process may have made the folder after the stat
    // above.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return OSStatusFromErrno(errno);
    return noErr;
}

// The temporary folder is shared ground: another user could have made a
// folder (or a link) of that name first to read or swap our files. Only a
// real folder owned by us is accepted, and it is kept private.
OSStatus EnsurePrivateTemporaryFolder(const std::string& path) {
    // An existing entry is no error yet: the checks below decide whether it is acceptable.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return OSStatusFromErrno(errno);
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link and report the folder it leads to,
    // which could pass the ownership test.
    if (lstat(path.c_str(), &st) != 0)
        return OSStatusFromErrno(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return permErr;
    // Runs only after ownership is settled. A mode of 0755 has 0055 in common with the mask, so it
    // is set back to 0700.
    if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0)
        return OSStatusFromErrno(errno);
    return noErr;
}

} // namespace

// `path` is written only on success, so on an error the caller's string keeps its former value.
OSStatus FindFolderPath(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, std::string& path) {
    Location where;
    OSStatus err = LocateFolder(vRefNum, folderType, where);
    if (err != noErr)
        return err;
    if (where.privateTemporary) {
        // The temporary folder always exists, as it does on any volume.
        err = EnsurePrivateTemporaryFolder(where.path);
    } else {
        // stat follows links, so a link to a folder is accepted here, unlike for the temporary
        // folder. The path returned is still the link's; FSFindFolder resolves it.
        struct stat st;
        if (stat(where.path.c_str(), &st) == 0)
            err = S_ISDIR(st.st_mode) ? noErr : OSStatus(dirNFErr);
        else if (errno != ENOENT)
            err = OSStatusFromErrno(errno);
        else if (!createFolder)
            err = fnfErr;
        else
            err = MakeFolders(where.path, where.mode);
    }
    if (err == noErr)
        path = where.path;
    return err;
}

OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
    if (!foundRef)
        return paramErr;
    std::string path;
    OSStatus err = FindFolderPath(vRefNum, folderType, createFolder, path);
    if (err != noErr)
        return OSErr(err);
    // A user's folder may be a link to where it really lives: the folder is
    // the one it leads to.
    char* resolved = realpath(path.c_str(), nullptr);
    // realpath needs the folder to exist, which FindFolderPath has just confirmed, but it may
    // still fail, and then errno holds the reason.
    if (resolved == nullptr)
        return OSErr(OSStatusFromErrno(errno));
    err = FSPathMakeRef(reinterpret_cast<const UInt8*>(resolved), foundRef, nullptr);
    // realpath allocated the buffer with malloc, so it is freed here, whether or not the reference
    // could be made.
    std::free(resolved);
    return OSErr(err);
}

OSErr FindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder,
                 FSVolumeRefNum* foundVRefNum, SInt32* foundDirID) {
    FSRef ref;
    OSErr err = FSFindFolder(vRefNum, folderType, createFolder, &ref);
    if (err != noErr)
        return err;
    FSCatalogInfo info;
    // The call that also answers an FSSpec remembers the folder's id, so the
    // id can be turned back into the folder later.
    err = FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr,
                           static_cast<FSSpec*>(nullptr), nullptr);
    if (err != noErr)
        return err;
    // Either result may be nil when the caller wants only the other.
    if (foundVRefNum)
        *foundVRefNum = info.volume;
    // An id above 0x7FFFFFFF comes out negative; casting it back to UInt32 restores the number.
    if (foundDirID)
        *foundDirID = SInt32(info.nodeID);
    return noErr;
}
