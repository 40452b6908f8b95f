/*
 * Builds and owns the one tree of bookmark records behind the sidebar lists, and keeps it in step
 * with three outside sources: the Bonjour collection, the stored preferences and the system's
 * mount table. Start-up creates the root and its groups, then hooks the views into the pane
 * services. From then on, changes arrive as callbacks that edit the shared records, and each edit
 * is announced by a bookmark notice. Notices about PLACES also lead back here and save the list,
 * with volume rows stripped because they are rebuilt from the mount table. Shutdown first cuts off
 * the callbacks, then saves and releases the records.
 */
#include "browser/SidebarModel.h"

#include "CarbonCore/FileManager.h"
#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFNotificationCenter.h"
#include "CoreFoundation/CFPreferences.h"
#include "app/BookmarkMenus.h"
#include "browser/PaneServices.h"
#include "browser/SidebarBookmarksView.h"
#include "browser/SidebarView.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyHIView.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

// Each of these four records holds its own reference from start-up to shutdown, and the getters
// below hand them out without retaining. Null means the model is not running, which the rebuild
// and rescan functions test before doing anything.
BookmarkRecord gRoot = nullptr;
BookmarkRecord gCollections = nullptr;
BookmarkRecord gShared = nullptr;
BookmarkRecord gPlaces = nullptr;
HIObjectClassRef gSidebarClass = nullptr;
HIObjectClassRef gListClass = nullptr;

// The model's own observer identity: every registration of the model is
// made under it, so one call removes them all with the model.
const char gModelObserver = 0;

// The key of a volume row: its mount point.
const CFStringRef kVolumeKey = CFSTR("SidebarVolume");

std::string gMountTablePath = "/proc/self/mountinfo";
// Stays open while the model runs, because the notifier watches this very descriptor and
// ReadMountTable reads through it. It is -1 when closed.
int gMountTableFD = -1;
// Made and ended by the model's start-up and shutdown, never by the end of
// the process, when the event loop may be gone.
QSocketNotifier* gMountWatch = nullptr;

// The buffer is sized for the worst case plus the terminator, then cut to the bytes really
// written. A null string or a failed conversion gives an empty string, so callers cannot tell
// these from empty text.
std::string Utf8(CFStringRef s) {
    std::string out;
    if (s == nullptr)
        return out;
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    out.resize(size_t(size));
    if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8))
        return std::string();
    out.resize(std::strlen(out.c_str()));
    return out;
}

// An empty result stands for any failure, including a spec whose file does not exist, since an
// FSRef can only name an existing object.
std::string PathOfSpec(const FileSpec& spec) {
    FSRef ref;
    char path[4096] = {};
    if (FileSpecToFSRef(spec, ref) != noErr ||
        FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) != noErr)
        return std::string();
    return path;
}

// The path must exist at the time of the call. RescanSidebarVolumes relies on the error to pass
// over a mount point it cannot reach.
OSStatus SpecOfPath(const std::string& path, FileSpec& spec) {
    FSRef ref;
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    return err == noErr ? FSRefToFileSpec(ref, spec) : err;
}

// The key is also passed as the default value, so a title without a translation shows as the key
// itself. The caller releases the result.
CFStringRef CopyLocalized(CFStringRef key) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
}

void SetLocalizedTitle(BookmarkRecord record, CFStringRef key) {
    CFStringRef title = CopyLocalized(key);
    BookmarkSetTitle(record, title != nullptr ? title : key);
    SafeCFRelease(title);
}

// An exact, case-sensitive comparison, used for notice names as well as titles. Null equals
// nothing, not even another null.
Boolean TitlesEqual(CFStringRef a, CFStringRef b) {
    return a != nullptr && b != nullptr && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}


// --- Notices -------------------------------------------------------------------------

void BonjourListChanged(CFNotificationCenterRef, void*, CFStringRef name, const void* object,
                        CFDictionaryRef) {
    if (gShared == nullptr || object == nullptr || object != GetBonjourCollection())
        return;
    // The group is rebuilt whole rather than patched, because one service coming or going can
    // shift the sorted order and decide whether the "All..." row is needed.
    if (TitlesEqual(name, kVLBookmarkWasAddedNotification) ||
        TitlesEqual(name, kVLBookmarkWasDeletedNotification))
        RebuildSharedGroup();
}

// Every finished change of PLACES, or of a folder inside it, is saved at
// once.
void PlacesChanged(CFNotificationCenterRef, void*, CFStringRef name, const void* object, CFDictionaryRef) {
    if (gPlaces == nullptr || object == nullptr || TitlesEqual(name, kVLBookmarkWillBeDeletedNotification))
        return;
    // The observer is registered for every sender, so notices of unrelated bookmark folders arrive
    // here too. A folder counts only if it is PLACES itself or has a parent somewhere inside it.
    auto folder = static_cast<CFDictionaryRef>(object);
    if (folder == gPlaces || FindBookmarkParent(gPlaces, folder) != nullptr)
        SaveSidebarPlaces(gPlaces);
}

void Observe(CFNotificationCallback callback, CFStringRef name, const void* object) {
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        CFNotificationCenterAddObserver(center, &gModelObserver, callback, name, object,
                                        CFNotificationSuspensionBehaviorDeliverImmediately);
}

// --- Volumes -------------------------------------------------------------------------

// Mount points escape blanks, tabs, newlines and backslashes as octal.
std::string UnescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash not followed by three digits is copied as it stands. For example, \040 gives
        // 0 * 64 + 4 * 8 + 0 = 32, a blank, so "MY\040DISK" becomes "MY DISK". The index then
        // skips the three digits, and the loop's own step passes the backslash.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(UInt8(s[i + 1])) &&
            std::isdigit(UInt8(s[i + 2])) && std::isdigit(UInt8(s[i + 3]))) {
            out.push_back(char(((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')) & 0xFF));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// True only for something strictly inside the folder. "/media/usb" is under "/media", but
// "/media", "/media/" and "/mediax/usb" are not: the first two are too short, and the last has no
// slash right after the folder's name.
Boolean IsUnder(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 &&
           path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Types are compared whole, so "fuse.portal" is refused while another type beginning with "fuse."
// passes. A type not in the list is taken to hold files; an empty one is not.
Boolean HoldsFiles(const std::string& type) {
    static const char* const kPseudo[] = {"proc",
                                          "sysfs",
                                          "devtmpfs",
                                          "devpts",
                                          "tmpfs",
                                          "cgroup",
                                          "cgroup2",
                                          "securityfs",
                                          "debugfs",
                                          "tracefs",
                                          "pstore",
                                          "bpf",
                                          "mqueue",
                                          "hugetlbfs",
                                          "configfs",
                                          "fusectl",
                                          "autofs",
                                          "binfmt_misc",
                                          "efivarfs",
                                          "rpc_pipefs",
                                          "nsfs",
                                          "ramfs",
                                          "selinuxfs",
                                          "fuse.portal",
                                          "fuse.gvfsd-fuse",
                                          "fuse.gvfs-fuse-daemon"};
    return !type.empty() &&
           std::none_of(std::begin(kPseudo), std::end(kPseudo), [&](const char* p) { return type == p; });
}

Boolean IsUserMountPoint(const std::string& point, const std::string& home) {
    if (IsUnder(point, "/media") || IsUnder(point, "/run/media") || IsUnder(point, "/mnt") || point == "/mnt")
        return true;
    // Inside the home, but not in a hidden folder (caches, the desktop's
    // own mounts).
    std::string h = home;
    // Trailing slashes go first, because IsUnder expects the slash to follow the folder's name.
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    // A home of "/" or an empty one is refused, or nearly every mount would count as the user's.
    // The search starts at the slash that ends the home part, so a dot folder above the home does
    // not matter: with home "/home/u", "/home/u/disk" passes and "/home/u/.cache/m" does not.
    return h.size() > 1 && IsUnder(point, h) && point.find("/.", h.size()) == std::string::npos;
}

std::string ReadMountTable() {
    std::string text;
    // Uses the watched descriptor when there is one, otherwise opens the table just for this read.
    // Only a descriptor opened here is closed at the end; closing the shared one would break the
    // watch.
    int fd = gMountTableFD >= 0 ? gMountTableFD : open(gMountTablePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    // The table is read whole from the start; reading it also tells the
    // kernel that its last change has been seen.
    if (lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[8192];
        ssize_t n;
        // The size test stops a table that never ends: once 16 MB have been gathered, no more is
        // added.
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < (16u << 20))
            text.append(buffer, size_t(n));
    }
    if (fd != gMountTableFD)
        close(fd);
    return text;
}

// The folder manager's answer comes first, and the HOME variable is used only when that gives no
// path. The result may still be empty, which IsUserMountPoint takes as having no home.
std::string HomeFolder() {
    FileSpec spec;
    std::string path;
    if (FindFolderFileSpec(kUserDomain, kCurrentUserFolderType, false, spec) == noErr)
        path = PathOfSpec(spec);
    if (path.empty())
        if (const char* h = std::getenv("HOME"))
            path = h;
    return path;
}

// Returns a retained string that the caller releases, or null for an ordinary row. The type is
// checked because the row's dictionary could hold a value of another kind under this key.
CFStringRef CopyVolumeKey(CFDictionaryRef row) {
    CFTypeRef value = row != nullptr ? CFDictionaryGetValue(row, kVolumeKey) : nullptr;
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()
               ? static_cast<CFStringRef>(CFRetain(value))
               : nullptr;
}

void StopMountWatch() {
    // The notifier goes before its descriptor is closed. The other way round, it would briefly
    // watch a closed number, which the system may give to another file. Calling this with nothing
    // running does no harm.
    delete gMountWatch;
    gMountWatch = nullptr;
    if (gMountTableFD >= 0)
        close(gMountTableFD);
    gMountTableFD = -1;
}

// The kernel marks the mount table as changed (an exceptional condition on
// its descriptor) at every mount and unmount.
void StartMountWatch() {
    // Ends any earlier watch first, so that a new table path takes effect and no descriptor is
    // left behind.
    StopMountWatch();
    gMountTableFD = open(gMountTablePath.c_str(), O_RDONLY | O_CLOEXEC);
    // A socket notifier needs a running Qt application. Without one the descriptor stays open and
    // still serves ReadMountTable, but changes are not reported.
    if (gMountTableFD < 0 || QCoreApplication::instance() == nullptr)
        return;
    gMountWatch = new QSocketNotifier(gMountTableFD, QSocketNotifier::Exception);
    QObject::connect(gMountWatch, &QSocketNotifier::activated, [] { RescanSidebarVolumes(); });
}

// A copy of PLACES without its volume rows, at every depth of the top.
CFDictionaryRef CopyPlacesToSave(CFDictionaryRef places) {
    BookmarkRecord copy = CopyBookmark(places);
    if (copy == nullptr)
        return nullptr;
    // Only the direct children are examined, from last to first, so that a removal does not shift
    // the rows still to be visited. With volumes at 1 and 2, row 2 goes first and index 1 is still
    // right.
    if (CFArrayRef children = BookmarkGetChildren(copy))
        for (CFIndex i = CFArrayGetCount(children) - 1; i >= 0; i--)
            if (IsSidebarVolumeRow(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))))
                BookmarkRemoveChildAtIndex(copy, i);
    // The preferences get a fixed copy, so later edits of the live rows cannot reach the stored
    // value. The caller releases it.
    CFDictionaryRef immutable = CopyBookmarkImmutable(copy);
    CFRelease(copy);
    return immutable;
}

OSStatus ConstructList(MyHIViewBase*& object) {
    return ConstructSidebarBookmarksView(object);
}

OSStatus ConstructHost(MyHIViewBase*& object) {
    return ConstructSidebarView(object);
}

} // namespace

BookmarkRecord GetSidebarRoot() {
    return gRoot;
}

BookmarkRecord GetCollectionsGroup() {
    return gCollections;
}

BookmarkRecord GetSharedGroup() {
    return gShared;
}

BookmarkRecord GetPlacesGroup() {
    return gPlaces;
}

// The row is released here once it has been appended, so the folder alone keeps it. A null title
// leaves the new record's title untouched.
void AddPlaceRow(BookmarkRecord folder, const SafeString& url, CFStringRef title) {
    BookmarkRecord row = NewBookmarkRecordWithURL(url);
    if (row == nullptr)
        return;
    if (title != nullptr)
        BookmarkSetTitle(row, title);
    BookmarkAppendChild(folder, row);
    CFRelease(row);
}

// The caller owns the result. A stored list that can be read wins even when it has no rows left,
// so the default folders do not come back after the user has removed them; they are made only when
// nothing usable is stored.
BookmarkRecord LoadSidebarPlaces() {
    CFPropertyListRef stored =
        CFPreferencesCopyAppValue(kSidebarPlacesBookmarkPrefKey, kCFPreferencesCurrentApplication);
    BookmarkRecord places = stored != nullptr ? BookmarkFromPropertyList(stored) : nullptr;
    SafeCFRelease(stored);
    if (places != nullptr) {
        // Rows of volumes saved by an older run are not kept: volumes come
        // from the mount table.
        if (CFArrayRef children = BookmarkGetChildren(places))
            for (CFIndex i = CFArrayGetCount(children) - 1; i >= 0; i--)
                if (IsSidebarVolumeRow(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))))
                    BookmarkRemoveChildAtIndex(places, i);
        return places;
    }
    places = NewBookmarkRecord();
    if (places == nullptr)
        return nullptr;
    BookmarkAppendChild(places, nullptr);
    std::string home = HomeFolder();
    // The order here is the order of the default rows. A folder that cannot be found, or that
    // gives no URL, is passed over and the rest still appear.
    for (OSType type :
         {kDesktopFolderType, kCurrentUserFolderType, kDocumentsFolderType, kDownloadsFolderType}) {
        FileSpec spec;
        String2502 url;
        if (FindFolderFileSpec(kUserDomain, type, false, spec) != noErr)
            continue;
        // A user folder set to the home itself is turned off.
        if (type != kCurrentUserFolderType && PathOfSpec(spec) == home)
            continue;
        if (FileURLFromFileSpec(spec, url) != noErr)
            continue;
        if (BookmarkRecord row = NewBookmarkRecordWithURL(url)) {
            BookmarkAppendChild(places, row);
            CFRelease(row);
        }
    }
    return places;
}

// When there is nothing to copy, or the copy fails, the value stored before is left alone rather
// than overwritten.
void SaveSidebarPlaces(CFDictionaryRef places) {
    CFDictionaryRef copy = places != nullptr ? CopyPlacesToSave(places) : nullptr;
    if (copy == nullptr)
        return;
    CFPreferencesSetAppValue(kSidebarPlacesBookmarkPrefKey, copy, kCFPreferencesCurrentApplication);
    CFRelease(copy);
    SynchronizePreferences();
}

// The preference lists the titles of closed groups, so a group is open unless it is named there. A
// missing value, or one that is not an array, means every group is open.
Boolean IsSidebarGroupOpenPref(CFDictionaryRef group) {
    CFPropertyListRef stored =
        CFPreferencesCopyAppValue(kSidebarClosedBookmarkTitlesPrefKey, kCFPreferencesCurrentApplication);
    Boolean open = true;
    if (stored != nullptr && CFGetTypeID(stored) == CFArrayGetTypeID()) {
        CFStringRef title = BookmarkGetTitle(group);
        auto list = static_cast<CFArrayRef>(stored);
        for (CFIndex i = 0; i < CFArrayGetCount(list) && open; i++)
            if (TitlesEqual(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i)), title))
                open = false;
        SafeCFRelease(title);
    }
    SafeCFRelease(stored);
    return open;
}

// Keeps each title in the list at most once. Closing a group twice adds one entry, opening it
// takes that entry out, and opening an open group changes nothing.
void SetSidebarGroupOpenPref(CFDictionaryRef group, Boolean open) {
    CFStringRef title = BookmarkGetTitle(group);
    if (title == nullptr)
        return;
    CFPropertyListRef stored =
        CFPreferencesCopyAppValue(kSidebarClosedBookmarkTitlesPrefKey, kCFPreferencesCurrentApplication);
    // A stored value of the wrong type is replaced by a fresh list instead of being edited.
    CFMutableArrayRef list = stored != nullptr && CFGetTypeID(stored) == CFArrayGetTypeID()
                                 ? CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(stored))
                                 : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    SafeCFRelease(stored);
    if (list != nullptr) {
        CFIndex found = -1;
        for (CFIndex i = 0; i < CFArrayGetCount(list) && found < 0; i++)
            if (TitlesEqual(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i)), title))
                found = i;
        if (open && found >= 0)
            CFArrayRemoveValueAtIndex(list, found);
        else if (!open && found < 0)
            CFArrayAppendValue(list, title);
        CFPreferencesSetAppValue(kSidebarClosedBookmarkTitlesPrefKey, list, kCFPreferencesCurrentApplication);
        CFRelease(list);
    }
    CFRelease(title);
}

void RebuildSharedGroup() {
    if (gShared == nullptr)
        return;
    if (CFArrayRef children = BookmarkGetChildren(gShared)) {
        // The copy still lists the old rows after the group has been emptied, which the second
        // round of notices needs. Observers hear of every row before any leaves, and again once
        // all are gone.
        CFArrayRef old = CFArrayCreateCopy(nullptr, children);
        if (old != nullptr) {
            const CFIndex n = CFArrayGetCount(old);
            for (CFIndex i = n - 1; i >= 0; i--)
                PostBookmarkWillBeDeleted(gShared,
                                          static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(old, i)));
            BookmarkRemoveAllChildren(gShared);
            for (CFIndex i = n - 1; i >= 0; i--)
                PostBookmarkWasDeleted(gShared, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(old, i)));
            CFRelease(old);
        }
    }
    CFMutableArrayRef sorted = CopySortedBookmarkChildren(GetBonjourCollection());
    if (sorted == nullptr)
        return;
    const CFIndex count = CFArrayGetCount(sorted);
    // Rows beyond the limit are left out, and the "All..." row below stands in for them. Exactly
    // kSharedGroupLimit services fill the group without that extra row; one more service adds it.
    for (CFIndex i = 0; i < std::min(count, kSharedGroupLimit); i++) {
        auto row = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(sorted, i));
        BookmarkAppendChild(gShared, row);
        PostBookmarkWasAdded(gShared, row);
    }
    if (count > kSharedGroupLimit) {
        String2502 url;
        BonjourPlaceURL(url);
        if (BookmarkRecord all = NewBookmarkRecordWithURL(url)) {
            SetLocalizedTitle(all, CFSTR("All..."));
            BookmarkAppendChild(gShared, all);
            PostBookmarkWasAdded(gShared, all);
            CFRelease(all);
        }
    }
    CFRelease(sorted);
}

// --- Volumes -------------------------------------------------------------------------

std::vector<SidebarVolume> ParseSidebarVolumes(const std::string& table, const std::string& home) {
    // Works on text alone, without touching the file system. For "41 28 8:17 / /media/u/STICK rw
    // shared:5 - vfat /dev/sdb1 rw" the mount point is the fifth field, the type is vfat and the
    // volume is named STICK.
    std::vector<SidebarVolume> volumes;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field, type;
        if (!(fields >> id >> parent >> device >> root >> point >> options))
            continue;
        // The number of optional fields varies, and a lone "-" ends them. If the line runs out
        // first, field does not hold "-" and the line is dropped by the test below.
        while (fields >> field && field != "-") {
        }
        if (field != "-" || !(fields >> type))
            continue;
        std::string mountPoint = UnescapeMountField(point);
        if (mountPoint.empty() || mountPoint[0] != '/' || mountPoint.find('\0') != std::string::npos)
            continue;
        // A later mount over the same point hides the earlier one.
        volumes.erase(std::remove_if(volumes.begin(), volumes.end(),
                                     [&](const SidebarVolume& v) { return v.mountPoint == mountPoint; }),
                      volumes.end());
        // This test comes after the erase on purpose: a tmpfs mounted over a disk at /mnt/a gets
        // no row of its own, yet it still takes away the row of the disk it hides.
        if (!HoldsFiles(type) || !IsUserMountPoint(mountPoint, home))
            continue;
        // The name is what follows the last slash, so "/mnt/usb" is shown as "usb" and "/mnt" as
        // "mnt".
        volumes.push_back({mountPoint, mountPoint.substr(mountPoint.rfind('/') + 1)});
    }
    return volumes;
}

// A row is a volume when it carries a mount point string, whatever its URL or title. Null answers
// false.
Boolean IsSidebarVolumeRow(CFDictionaryRef row) {
    CFStringRef key = CopyVolumeKey(row);
    SafeCFRelease(key);
    return key != nullptr;
}

// Before start-up only the path is kept, and start-up opens it. While the model runs, the watch
// moves to the new table and the rows are brought into line at once.
void SetSidebarMountTable(const std::string& path) {
    gMountTablePath = path;
    if (gPlaces != nullptr) {
        StartMountWatch();
        RescanSidebarVolumes();
    }
}

// Changes only what differs, so a volume that is still mounted keeps its place among the rows.
// With /mnt/a and /mnt/b shown and /mnt/b and /mnt/c in the table, a leaves, b stays where it is
// and c is added at the end.
void RescanSidebarVolumes() {
    if (gPlaces == nullptr)
        return;
    std::vector<SidebarVolume> volumes = ParseSidebarVolumes(ReadMountTable(), HomeFolder());
    auto wanted = [&](CFStringRef key) {
        std::string point = Utf8(key);
        return std::any_of(volumes.begin(), volumes.end(),
                           [&](const SidebarVolume& v) { return v.mountPoint == point; });
    };
    // Rows of volumes gone leave, from the last.
    std::vector<std::string> shown;
    if (CFArrayRef children = BookmarkGetChildren(gPlaces)) {
        for (CFIndex i = CFArrayGetCount(children) - 1; i >= 0; i--) {
            auto row = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
            CFStringRef key = CopyVolumeKey(row);
            if (key == nullptr)
                continue;
            if (wanted(key)) {
                shown.push_back(Utf8(key));
            } else {
                // Removing the row may drop its last reference, and the notice after the removal
                // still passes it, so it is held until both notices are out.
                CFRetain(row);
                PostBookmarkWillBeDeleted(gPlaces, row);
                BookmarkRemoveChildAtIndex(gPlaces, i);
                PostBookmarkWasDeleted(gPlaces, row);
                CFRelease(row);
            }
            CFRelease(key);
        }
    }
    for (const SidebarVolume& volume : volumes) {
        if (std::find(shown.begin(), shown.end(), volume.mountPoint) != shown.end())
            continue;
        FileSpec spec;
        String2502 url;
        // A volume that cannot be resolved yet gets no row. As it is not among the rows shown, the
        // next rescan tries it again.
        if (SpecOfPath(volume.mountPoint, spec) != noErr || FileURLFromFileSpec(spec, url) != noErr)
            continue;
        BookmarkRecord row = NewBookmarkRecordWithURL(url);
        CFStringRef point =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(volume.mountPoint.data()),
                                    CFIndex(volume.mountPoint.size()), kCFStringEncodingUTF8, false);
        CFStringRef name =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(volume.name.data()),
                                    CFIndex(volume.name.size()), kCFStringEncodingUTF8, false);
        // Without the mount point string no row is added, because later rescans could not
        // recognise it and would neither keep nor remove it.
        if (row != nullptr && point != nullptr) {
            // The key must be set before the row is appended and announced: the notice makes
            // PlacesChanged save the list, and only the key tells CopyPlacesToSave to leave this
            // row out.
            CFDictionarySetValue(row, kVolumeKey, point);
            if (name != nullptr)
                BookmarkSetTitle(row, name);
            BookmarkAppendChild(gPlaces, row);
            PostBookmarkWasAdded(gPlaces, row);
        }
        SafeCFRelease(row);
        SafeCFRelease(point);
        SafeCFRelease(name);
    }
}

// --- Start-up and shutdown --------------------------------------------------------------

OSStatus SidebarStartup(SInt32& component) {
    component = kSidebarModule;
    OSStatus err =
        RegisterHIViewSubclass(kSidebarViewClassID, CFSTR("com.apple.hiview"), ConstructHost, gSidebarClass);
    // The second class is registered even if the first failed, and the first error is the one
    // reported. After any error the groups stay null and the pane services are not set.
    OSStatus listErr = RegisterHIViewSubclass(kSidebarBookmarksViewClassID, CFSTR("com.apple.hiview"),
                                              ConstructList, gListClass);
    if (err == noErr)
        err = listErr;
    gRoot = gCollections = gShared = gPlaces = nullptr;
    if (err != noErr)
        return err;

    gRoot = NewBookmarkRecord();
    String2502 url;
    BuildURL(url, kProtocolPlace, kActionOT, String255("newlisting"), String2502(), String255(), String255(),
             kURLPlaceholderMode);
    CFStringRef newListing = CopyLocalized(CFSTR("New Listing..."));
    AddPlaceRow(gRoot, url, newListing);
    SafeCFRelease(newListing);

    gCollections = NewBookmarkRecord();
    SetLocalizedTitle(gCollections, CFSTR("COLLECTIONS"));
    BookmarkAppendChild(gRoot, gCollections);
    // The order here is the order shown. Each title is both the key for the translation and the
    // text used if there is none.
    const struct {
        CFStringRef title;
        void (*url)(SafeString&);
    } kCollectionRows[] = {
        {CFSTR("Bookmarks"), BookmarksPlaceURL},
        {CFSTR("Bookmarks Bar"), BookmarksBarPlaceURL},
        {CFSTR("History"), HistoryPlaceURL},
        {CFSTR("Net Disks"), NetDisksPlaceURL},
        {CFSTR("Auto Uploads"), AutoUploadsPlaceURL},
        {CFSTR("Scheduled Bookmarks"), ScheduledBookmarksPlaceURL},
    };
    for (const auto& row : kCollectionRows) {
        String2502 place;
        row.url(place);
        CFStringRef title = CopyLocalized(row.title);
        AddPlaceRow(gCollections, place, title != nullptr ? title : row.title);
        SafeCFRelease(title);
    }

    gShared = NewBookmarkRecord();
    SetLocalizedTitle(gShared, CFSTR("SHARED"));
    BookmarkAppendChild(gShared, nullptr);
    BookmarkAppendChild(gRoot, gShared);
    Observe(BonjourListChanged, kVLBookmarkWasAddedNotification, GetBonjourCollection());
    Observe(BonjourListChanged, kVLBookmarkWasDeletedNotification, GetBonjourCollection());

    gPlaces = LoadSidebarPlaces();
    if (gPlaces == nullptr)
        gPlaces = NewBookmarkRecord();
    BookmarkAppendChild(gPlaces, nullptr);
    // Set at every start, over any title stored with the list, so that the heading follows the
    // current language.
    SetLocalizedTitle(gPlaces, CFSTR("PLACES"));
    BookmarkAppendChild(gRoot, gPlaces);
    // The watch opens before the first scan, so a mount made between the two is still reported.
    // Both come before the observers below, so filling in the volumes at start-up does not write
    // the preferences.
    StartMountWatch();
    RescanSidebarVolumes();
    // No sender is named, because folders inside PLACES post notices under their own record and
    // can come and go. PlacesChanged sorts out which ones matter.
    for (CFStringRef name : {kVLBookmarkDidChangeNotification, kVLBookmarkWasAddedNotification,
                             kVLBookmarkWasDeletedNotification})
        Observe(PlacesChanged, name, nullptr);

    // Set last, so the panes can ask for a sidebar only once the whole model stands.
    gPaneServices.createSidebarView = CreateSidebarView;
    gPaneServices.sidebarSetPane = SidebarShowPane;
    return noErr;
}

// Undoes start-up with the callbacks first: no view can be requested, no notice arrives and no
// mount change triggers a rescan while the records are being released.
void SidebarShutdown() {
    gPaneServices.createSidebarView = nullptr;
    gPaneServices.sidebarSetPane = nullptr;
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        CFNotificationCenterRemoveEveryObserver(center, &gModelObserver);
    StopMountWatch();
    if (gSidebarClass != nullptr)
        UnregisterHIObjectClass(gSidebarClass);
    if (gListClass != nullptr)
        UnregisterHIObjectClass(gListClass);
    // Must come before the release loop. After a failed start there is no PLACES record, so the
    // stored list is left as it was.
    if (gPlaces != nullptr)
        SaveSidebarPlaces(gPlaces);
    // Releasing the root first does not end the groups, since each variable still holds its own
    // reference. Clearing the variables makes later calls find no model.
    for (BookmarkRecord* record : {&gRoot, &gCollections, &gShared, &gPlaces}) {
        SafeCFRelease(*record);
        *record = nullptr;
    }
}

// The collections are registered ahead of the sidebar, whose start-up already asks for the Bonjour
// collection in order to observe it.
void RegisterSidebarStartup() {
    RegisterCollectionsStartup();
    RegisterStartupShutdown(SidebarStartup, SidebarShutdown);
}
