/*
 * Turns the server paths of a download into local folders and files below one top folder.
 * PrepareDownloadFolder settles that folder, and DownloadTree::Open takes a descriptor on it and
 * must succeed before the tree is used. MapLocalItem then finds or makes the folders for a path
 * and fills localFile, and MakeFile creates the file and offers its open descriptor. The tree
 * keeps two maps in step, remote path to directory ID and directory ID to local path, and offers
 * one file at a time. MoveTemporaryDownload stands apart and moves a file from the temporary
 * folder to the downloads folder.
 */
#include "transfers/LocalTargets.h"

#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "model/URLTextServices.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/TransferPreferences.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/TransferActionObject.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder reached through a link, or a name on the way that is no folder
// any more, is no folder of this download.
OSStatus ReachError(int error) {
    return error == ELOOP || error == ENOTDIR ? OSStatus(kUnsafeLocalNameErr) : OSStatusFromErrno(error);
}

// Decoded, with the characters that cannot stand in a local name made "-";
// false for a name longer than a local name may be, which is never cut
// (two long names would become one).
Boolean DecodedLocalName(const SafeString& component, String255& name) {
    String2502 decoded(component);
    DecodePercentEscapes(decoded, CharSet(std::string_view("\0", 1)));
    // Replacement comes after decoding, so an escaped slash is caught too: "a%2Fb" becomes "a-b"
    // and cannot turn into a two-part path.
    for (SInt32 i = 0; i < decoded.length; ++i) {
        auto& c = decoded.Chars()[i];
        if (c == ':' || c == '/' || c == '\0')
            c = '-';
    }
    if (size_t(component.length) > decoded.capacity || size_t(decoded.length) > name.capacity)
        return false;
    name.Assign(decoded);
    return true;
}

// The UTF-8 bytes a local name has on the disk.
std::string DiskName(const HFSUniStr255& name) {
    return UTF8NameFromUnicode(name.unicode, name.length);
}

// Tries the name, then the free variants of the unique-name scheme, until
// `make` takes one; the name then holds it. `make` answers 0 or errno.
template <class Make> OSStatus MakeUnderFreeName(HFSUniStr255& name, Make make) {
    const HFSUniStr255 asked = name;
    // Creating the item is itself the test for a free name, so nothing can take the name between a
    // check and the creation. Try 0 is the name as asked; later variants are built from asked, not
    // from the previous variant. Only EEXIST leads to another try.
    for (UInt32 n = 0; n <= kMaxUniqueNameTries; ++n) {
        if (n > 0)
            MakeUniqueNameVariant(asked, n, name);
        const int error = make(DiskName(name));
        if (error == 0)
            return noErr;
        if (error != EEXIST)
            return ReachError(error);
    }
    return dupFNErr;
}

} // namespace

Boolean LocalNameFromRemote(const SafeString& component, HFSUniStr255& name) {
    String255 decoded;
    // The dot names are compared after decoding, so "%2E%2E" is refused like "..", which would
    // lead to the parent folder.
    if (!DecodedLocalName(component, decoded) || decoded.Empty() || decoded == "." || decoded == "..")
        return false;
    // A "._" name is where the file beside it keeps its resource fork and
    // Finder information: a server's file of that name would become its
    // neighbour's metadata (a partial-download type among it).
    if (decoded.View().substr(0, 2) == "._")
        return false;
    StringToHFSUniStr(decoded, name);
    return name.length > 0;
}

// Reuses an empty folder, replaces an empty file with a folder, and otherwise makes a folder under
// a unique name. made is true only when a folder was created here, which tells it from one that
// already stood there.
OSStatus PrepareDownloadFolder(FileSpec& folder, UInt32& dirID, Boolean& made) {
    made = false;
    Boolean isFolder = false;
    OSStatus err = IsFolder(folder, isFolder);
    if (err == noErr && isFolder) {
        Boolean empty = false;
        if (IsFolderEmpty(folder, empty) == noErr && empty)
            return GetFolderDirID(folder, dirID);
    } else if (err == noErr) {
        LocalItemInfo info;
        // DeleteItem must come last in this test, so that only a file whose data and resource
        // forks both measure 0 is deleted. If CreateFolder then fails, its error is returned
        // without trying a unique name.
        if (GetLocalItemInfo(folder, info) == noErr && info.dataSize == 0 && info.resourceSize == 0 &&
            DeleteItem(folder) == noErr) {
            err = CreateFolder(folder, dirID);
            made = err == noErr;
            return err;
        }
    }
    err = CreateUniqueFolder(folder, dirID);
    made = err == noErr;
    return err;
}

DownloadTree::~DownloadTree() {
    if (file_ != -1)
        ReleaseFile(offered_);
    if (top_ != -1)
        close(top_);
    if (folders_ != nullptr)
        folders_->Destroy();
    if (paths_ != nullptr)
        paths_->Destroy();
}

OSStatus DownloadTree::Open(const FileSpec& top, UInt32 topDirID) {
    folders_ = DirectoryIDListObject::New();
    paths_ = DirectoryPathListObject::New();
    if (folders_ == nullptr || paths_ == nullptr)
        return memFullErr;
    if (folders_->status != noErr || paths_->status != noErr)
        return folders_->status != noErr ? folders_->status : paths_->status;
    char path[1024];
    if (OSStatus err = FileRefToPath(top, path))
        return err;
    // The descriptor keeps standing for this very folder even if its path is later renamed or
    // replaced. O_NOFOLLOW refuses a link only as the last component, which is why OpenFolder
    // walks one component at a time.
    top_ = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top_ == -1)
        return ReachError(errno);
    volume_ = top.volume;
    folders_->SetID(String255(""), topDirID);
    paths_->SetPath(topDirID, String255(""));
    return noErr;
}

Boolean DownloadTree::KnownFolder(const SafeString& remotePath, UInt32& dirID) {
    return folders_->GetID(remotePath, dirID);
}

// Returns a new descriptor the caller must close, or -1 with errno set. For "a/b" it opens a below
// a duplicate of top_, closes the duplicate, opens b below a, closes a and returns b. Without the
// duplicate the loop would close top_ itself.
int DownloadTree::OpenFolder(UInt32 dirID) {
    String2502 relative;
    if (!paths_->GetPath(dirID, relative)) {
        errno = ENOENT;
        return -1;
    }
    int folder = fcntl(top_, F_DUPFD_CLOEXEC, 0);
    std::string rest = relative.Str();
    while (folder != -1 && !rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string component = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        if (component.empty() || component == ".")
            continue;
        const int inner = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, and callers pass errno to ReachError.
        const int error = errno;
        close(folder);
        folder = inner;
        errno = error;
    }
    return folder;
}

OSStatus DownloadTree::MakeFolder(UInt32 parentID, const SafeString& remotePath, HFSUniStr255& name,
                                  UInt32& dirID) {
    const int parent = OpenFolder(parentID);
    if (parent == -1)
        return ReachError(errno);
    OSStatus err = MakeUnderFreeName(
        name, [&](const std::string& disk) { return mkdirat(parent, disk.c_str(), 0777) == 0 ? 0 : errno; });
    close(parent);
    FileSpec made;
    if (err == noErr)
        err = MakeFileSpecWithUniName(volume_, parentID, name, made);
    if (err == noErr)
        err = GetFolderDirID(made, dirID);
    if (err != noErr)
        return err;
    String2502 relative;
    paths_->GetPath(parentID, relative);
    if (relative == ".")
        relative.length = 0;
    if (!relative.Empty())
        relative.Append("/");
    relative.Append(DiskName(name));
    // The remote path is filed as the server gave it, the local path with the name really made. If
    // "docs" was taken and a variant was used, later items under remote "docs" still land in that
    // variant.
    folders_->SetID(remotePath, dirID);
    paths_->SetPath(dirID, relative);
    return noErr;
}

OSStatus DownloadTree::MakeFile(FileSpec& file) {
    const int folder = OpenFolder(file.parent);
    if (folder == -1)
        return ReachError(errno);
    int made = -1;
    const OSStatus err = MakeUnderFreeName(file.name, [&](const std::string& disk) {
        made = openat(folder, disk.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return made == -1 ? errno : 0;
    });
    close(folder);
    if (err != noErr)
        return err;
    // The previous file is released only now, so a failed creation leaves it offered. Without this
    // step its descriptor would leak when file_ is overwritten.
    if (file_ != -1)
        ReleaseFile(offered_);
    struct stat st {};
    // Device and inode identify the created file, so that RemoveFile leaves alone another item
    // that has since taken its name.
    fstat(made, &st);
    madeDevice_ = st.st_dev;
    madeInode_ = st.st_ino;
    file_ = made;
    offered_ = file;
    OfferDownloadDescriptor(file, made);
    return noErr;
}

void DownloadTree::ReleaseFile(const FileSpec& file) {
    if (file_ == -1 || !FileSpecsEqual(file, offered_))
        return;
    // Withdrawn before closing, because a closed descriptor's number can be handed to the next
    // open and would then stand for a different file. offered_ is kept, so RemoveFile still works
    // after the release.
    WithdrawDownloadDescriptor(offered_);
    close(file_);
    file_ = -1;
}

void DownloadTree::RemoveFile(const FileSpec& file) {
    if (!FileSpecsEqual(file, offered_))
        return;
    const int folder = OpenFolder(file.parent);
    if (folder == -1)
        return;
    const std::string name = DiskName(file.name);
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == madeDevice_ &&
        st.st_ino == madeInode_) {
        unlinkat(folder, name.c_str(), 0);
        // Its sidecar, which the transfer may have written, goes with it.
        const std::string sidecar = "._" + name;
        if (fstatat(folder, sidecar.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(folder, sidecar.c_str(), 0);
    }
    close(folder);
}

// With basePath "/pub" and path "/pub/a/b/c.txt", relative is "a/b/c.txt", folder "a/b" and name
// "c.txt". Missing folders are made here; creating the file is left to MakeFile.
OSStatus TransferActionObject::MapLocalItem(SInt16 volume, const SafeString& basePath, const SafeString& path,
                                            DownloadTree& tree) {
    if (!BeginsWith(path, basePath, true))
        return kOutsideBasePathErr;
    String2502 relative;
    relative.Assign(path.Chars() + basePath.length, size_t(path.length - basePath.length));
    RemovePrefix(relative, String255("/"), true);
    localFile.volume = volume;
    String2502 folder, name;
    if (!TrySplitAtLastChar(relative, '/', folder, name)) {
        folder.length = 0;
        name = relative;
    }
    // Checked before any folder is made, so a refused file name leaves no new folders behind.
    if (!LocalNameFromRemote(name, localFile.name))
        return kUnsafeLocalNameErr;
    // The nearest known folder above, and the components still to make.
    UInt32 dirID = 0;
    String2502 pending;
    // Climbs towards the top folder, which Open filed, until a folder is known. If only "a" is
    // known of "a/b/c", pending grows to "c/", then "b/c/", and folder ends as "a".
    while (!tree.KnownFolder(folder, dirID)) {
        String2502 shorter, component;
        if (!TrySplitAtLastChar(folder, '/', shorter, component)) {
            shorter.length = 0;
            component = folder;
        }
        String2502 joined(component);
        joined.Append("/");
        joined.Append(pending);
        pending = joined;
        folder = shorter;
    }
    OSStatus status = noErr;
    while (!pending.Empty() && status == noErr) {
        String2502 component, rest;
        SplitAtFirstChar(pending, '/', component, rest);
        pending = rest;
        if (!folder.Empty())
            folder.Append("/");
        folder.Append(component);
        HFSUniStr255 local;
        if (!LocalNameFromRemote(component, local)) {
            status = kUnsafeLocalNameErr;
            break;
        }
        // dirID is passed twice: by value as the parent and by reference for the new folder's ID.
        // The by-value copy lets MakeFolder still look up the parent's path after dirID has
        // changed.
        status = tree.MakeFolder(dirID, folder, local, dirID);
    }
    localFile.parent = dirID;
    return status;
}

OSStatus MoveTemporaryDownload(FileSpec& file, const SafeString& url) {
    SInt16 tempVolume = 0;
    UInt32 tempID = 0;
    if (OSStatus err = FindTemporaryFolderOnVolume(file.volume, tempVolume, tempID))
        return err;
    // Only a file lying directly in its volume's temporary folder is moved; another is left alone,
    // which counts as success.
    if (file.volume != tempVolume || file.parent != tempID)
        return noErr;
    HFSUniStr255 name = file.name;
    if (HFSUniStrBeginsWith(file.name, GetTable128String(3)))
        StringToHFSUniStr(GetURLDisplayName(url), name);
    FileSpec downloads;
    if (OSStatus err = GetDownloadsFolder(downloads))
        return err;
    UInt32 downloadsID = 0;
    if (OSStatus err = GetFolderDirID(downloads, downloadsID))
        return err;
    FileSpec target;
    OSStatus err = MakeFileSpecWithUniName(downloads.volume, downloadsID, name, target);
    if (err != noErr && err != fnfErr)
        return err;
    // A file is created to settle a free name and deleted again at once, because the move needs
    // that name vacant. file changes only after the move succeeded, so on an error it still names
    // the old place.
    if ((err = CreateUniqueFile(target, 'trsh', 'trsh')) != noErr)
        return err;
    DeleteItem(target);
    if ((err = MoveAndRename(file, target)) != noErr)
        return err;
    file = target;
    return noErr;
}
