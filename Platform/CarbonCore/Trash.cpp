/*
 * Picks a trash folder for an item and keeps the .trashinfo records that claim names in it. The
 * order is TrashFolderForPath, TrashReserveName, TrashReserveSidecarName, then the caller's move
 * of the item into files/, then TrashSettleSidecarName; TrashReleaseName undoes a claim when the
 * move fails. No state is held in memory: the folder and topDir from the first call are passed to
 * the later ones, and the files on disk are the claims.
 */
#include "CarbonCore/Trash.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FileManager.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A relative XDG_DATA_HOME is ignored, as if unset, because it would make the trash depend on the
// current directory.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share";
}

// Tries mkdir first and looks at the entry only when one exists, so a folder made by another
// process in the meantime counts as success. lstat does not follow links, so a symbolic link gives
// dirNFErr even when it leads to a folder.
OSStatus MakeFolder(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0)
        return noErr;
    if (errno != EEXIST)
        return OSStatusFromErrno(errno);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return dirNFErr;
    return noErr;
}

// Makes the parents one by one: for "/a/b/c" first "/a", then "/a/b", then the whole path with
// `mode`. The search starts at 1 to skip the root slash. dirNFErr is tolerated for a parent
// because it may be a link to a folder; if it is a plain file, the next mkdir fails instead. The
// last folder gets no such leniency.
OSStatus MakeFolderPath(const std::string& path, mode_t mode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (OSStatus err = MakeFolder(path.substr(0, slash), 0700); err != noErr && err != dirNFErr)
            return err;
    return MakeFolder(path, mode);
}

// The empty part comes first because mkdir makes one level at a time; the parent of `trash` must
// already exist.
OSStatus MakeTrashFolder(const std::string& trash) {
    for (const char* part : {"", "/files", "/info"})
        if (OSStatus err = MakeFolder(trash + part, 0700))
            return err;
    return noErr;
}

// The mount point of the file system holding `path`: the highest folder on
// the way up that is still on the same device.
std::string MountPointOf(const std::string& path, dev_t device) {
    // Expects an absolute path. For "/media/usb/a/b" on a device mounted at "/media/usb", the
    // climb passes "/media/usb/a" and "/media/usb", then stops because "/media" is on another
    // device.
    std::string current = path;
    while (current != "/") {
        size_t slash = current.rfind('/');
        std::string parent = slash == 0 ? "/" : current.substr(0, slash);
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        current = parent;
    }
    return current;
}

std::string LocalTimeNow() {
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

// "a b" becomes "a%20b", and the UTF-8 bytes C3 A9 become "%C3%A9". The bytes are taken as
// unsigned because isalnum does not accept negative values and the high four bits index the hex
// digits.
std::string TrashEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// `pathText` must already be encoded: a raw line break in a file name would end the Path line
// early, while the encoded form is "%0A".
std::string TrashInfoText(const std::string& pathText, const std::string& deletionDate) {
    return "[Trash Info]\nPath=" + pathText + "\nDeletionDate=" + deletionDate + "\n";
}

OSStatus TrashFolderForPath(const std::string& itemPath, std::string& trashFolder, std::string& topDir) {
    struct stat item;
    // lstat, because a symbolic link is trashed as itself: the device that counts is the one
    // holding the link, not its target.
    if (lstat(itemPath.c_str(), &item) != 0)
        return OSStatusFromErrno(errno);
    // The data folder is made before its device is read, since it may not exist yet on a new
    // account.
    const std::string home = DataHome();
    if (OSStatus err = MakeFolderPath(home, 0700))
        return err;
    struct stat homeStat;
    if (stat(home.c_str(), &homeStat) != 0)
        return OSStatusFromErrno(errno);
    if (homeStat.st_dev == item.st_dev) {
        trashFolder = home + "/Trash";
        // An empty topDir tells WriteTrashInfo to record the absolute path.
        topDir.clear();
        return MakeTrashFolder(trashFolder);
    }

    topDir = MountPointOf(itemPath, item.st_dev);
    // With the root as mount point the prefix is empty, so the path becomes "/.Trash" rather than
    // "//.Trash".
    const std::string prefix = topDir == "/" ? std::string() : topDir;
    const std::string uid = std::to_string(getuid());
    // A shared .Trash counts only when it is a real folder with the sticky
    // bit, so that no other user can have planted it.
    struct stat shared;
    if (lstat((prefix + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        std::string candidate = prefix + "/.Trash/" + uid;
        // Failing to make the per-user folder here is not an error; the search falls through to
        // `.Trash-<uid>`.
        if (MakeTrashFolder(candidate) == noErr) {
            trashFolder = candidate;
            return noErr;
        }
    }
    trashFolder = prefix + "/.Trash-" + uid;
    if (OSStatus err = MakeTrashFolder(trashFolder))
        return err;
    // Someone else's folder of that name is not ours to use.
    struct stat own;
    if (lstat(trashFolder.c_str(), &own) != 0 || own.st_uid != getuid() || !S_ISDIR(own.st_mode))
        return afpAccessDenied;
    return noErr;
}

namespace {

// Creates `info/<name>.trashinfo` (never replacing one) for the item at
// `originalPath`, trashed now.
OSStatus WriteTrashInfo(const std::string& trashFolder, const std::string& topDir, const std::string& name,
                        const std::string& originalPath) {
    const std::string infoPath = trashFolder + "/info/" + name + ".trashinfo";
    // O_EXCL makes creating the file the reservation itself: of two processes after the same name,
    // one succeeds and the other gets dupFNErr.
    int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? OSStatus(dupFNErr) : OSStatusFromErrno(errno);
    std::string where = originalPath;
    // The slash is part of the comparison: with topDir "/media/usb", "/media/usb/a" is recorded as
    // "a", but "/media/usb2/a" does not match and stays absolute. The root has its own branch
    // because it already ends in the slash.
    if (!topDir.empty() && topDir != "/" && where.compare(0, topDir.size() + 1, topDir + "/") == 0)
        where = where.substr(topDir.size() + 1);
    else if (topDir == "/" && !where.empty() && where[0] == '/')
        where = where.substr(1);
    const std::string text = TrashInfoText(TrashEncodePath(where), LocalTimeNow());
    OSStatus err = noErr;
    size_t done = 0;
    // write may take part of the text or be interrupted by a signal, so the loop goes on from
    // `done`.
    while (done < text.size() && err == noErr) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = OSStatusFromErrno(errno);
        else
            done += size_t(n);
    }
    // close can report a write error that came late; an earlier error takes precedence.
    if (close(fd) != 0 && err == noErr)
        err = OSStatusFromErrno(errno);
    // A partial record is removed, or it would keep the name taken.
    if (err != noErr)
        unlink(infoPath.c_str());
    return err;
}

// The order of the tests matters: the name is checked for fit before the sidecar path is used, and
// `kind` is read after the lookup has succeeded.
bool HoldsSidecar(const std::string& itemPath) {
    AppleDoubleKind kind;
    return itemPath != "/" && AppleDoubleNameFits(itemPath) &&
           AppleDoubleKindAt(AppleDoubleSidecarPath(itemPath), kind) == noErr &&
           kind == AppleDoubleKind::kSidecar;
}

} // namespace

OSStatus TrashReserveName(const std::string& trashFolder, const std::string& topDir, const std::string& name,
                          const std::string& originalPath) {
    // The name has to stay a single entry of files/ and info/; a slash or ".." would lead
    // elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return bdNamErr;
    // lstat also finds dangling links, and an entry in files/ blocks the name even without a
    // .trashinfo.
    struct stat st;
    if (lstat((trashFolder + "/files/" + name).c_str(), &st) == 0)
        return dupFNErr;
    // The entry "._<name>" is the sidecar of the item of this name alone: a
    // name whose sidecar entry is taken (by an item restored without it)
    // would give the newcomer another item's fork, or cost that fork.
    if (lstat((trashFolder + "/files/._" + name).c_str(), &st) == 0 ||
        lstat((trashFolder + "/info/._" + name + ".trashinfo").c_str(), &st) == 0)
        return dupFNErr;
    return WriteTrashInfo(trashFolder, topDir, name, originalPath);
}

void TrashReleaseName(const std::string& trashFolder, const std::string& name) {
    unlink((trashFolder + "/info/" + name + ".trashinfo").c_str());
}

// Call this after TrashReserveName for the item, since that call refuses a name whose "._" record
// exists, and before the move, since the sidecar is looked for beside `originalPath`. On failure
// the item's own reservation stays, for the caller to release.
OSStatus TrashReserveSidecarName(const std::string& trashFolder, const std::string& topDir,
                                 const std::string& name, const std::string& originalPath,
                                 Boolean& reserved) {
    reserved = false;
    if (!HoldsSidecar(originalPath))
        return noErr;
    OSStatus err = TrashReserveName(trashFolder, topDir, "._" + name, AppleDoubleSidecarPath(originalPath));
    reserved = err == noErr;
    return err;
}

void TrashSettleSidecarName(const std::string& trashFolder, const std::string& topDir,
                            const std::string& name, const std::string& originalPath, Boolean reserved) {
    // Looks in files/, so the move must be over. When arrival and reservation agree there is
    // nothing to do.
    const bool arrived = HoldsSidecar(trashFolder + "/files/" + name);
    // Writes the record directly because TrashReserveName would answer dupFNErr: the sidecar is
    // already in files/.
    if (arrived && !reserved)
        WriteTrashInfo(trashFolder, topDir, "._" + name, AppleDoubleSidecarPath(originalPath));
    else if (!arrived && reserved)
        TrashReleaseName(trashFolder, "._" + name);
}
