#include "CoreFoundation/CFPreferences.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CorruptFiles.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");

namespace {

// Used when the program runs without its bundle data (a test of another
// module, say); the bundle's Info.plist names the same domain.
constexpr const char* kDefaultApplicationID = "com.tamvoro.varnlode";

struct Domain {
    bool loaded = false;
    CFMutableDictionaryRef values = nullptr;
    // Keys changed since the last synchronize; a nil value means removed.
    std::map<std::string, std::pair<CFStringRef, CFPropertyListRef>> pending;
};

struct PreferenceStore {
    std::mutex lock;
    std::map<std::string, Domain> domains;
};

PreferenceStore& Preferences() {
    static PreferenceStore* store = new PreferenceStore; // lives as long as the program
    return *store;
}

// The domain's name, also the base of its file name: never empty, never
// with a "/" and never starting with ".", so it cannot lead out of the
// preferences folder or hide there.
bool DomainName(CFStringRef applicationID, std::string& name) {
    if (!applicationID || CFGetTypeID(applicationID) != CFStringGetTypeID())
        return false;
    if (CFEqual(applicationID, kCFPreferencesCurrentApplication)) {
        CFStringRef id = CFBundleGetIdentifier(CFBundleGetMainBundle());
        name = id ? StringToUTF8(id) : std::string(kDefaultApplicationID);
    } else
        name = StringToUTF8(applicationID);
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

OSStatus PreferencesFolder(bool create, std::string& folder) {
    std::string base;
    OSStatus err = FindFolderPath(kUserDomain, kPreferencesFolderType, create, base);
    if (err != noErr)
        return err;
    folder = base + "/Varnlode";
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return OSStatusFromErrno(errno);
    return noErr;
}

enum class ReadResult { ok, missing, unusable, failed };

// The file's dictionary (mutable); `unusable` when it holds no property-list
// dictionary, `failed` when it cannot be read at all.
ReadResult ReadDomainFile(const std::string& name, CFMutableDictionaryRef& values) {
    std::string folder;
    if (PreferencesFolder(false, folder) != noErr)
        return ReadResult::missing;
    int fd = open((folder + "/" + name + ".plist").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
    std::vector<UInt8> bytes;
    UInt8 buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return ReadResult::failed;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fd);
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size()));
    CFPropertyListRef plist = data ? CFPropertyListCreateFromXMLData(
                                         kCFAllocatorDefault, data, kCFPropertyListMutableContainers, nullptr)
                                   : nullptr;
    if (data)
        CFRelease(data);
    if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist)
            CFRelease(plist);
        return ReadResult::unusable;
    }
    values = static_cast<CFMutableDictionaryRef>(const_cast<void*>(plist));
    return ReadResult::ok;
}

bool WriteAll(int fd, const UInt8* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// The file a domain's settings live in: its path in the preferences
// folder, or, when that is a symbolic link, the file it leads to (a user who
// keeps the file elsewhere keeps it there).
std::string DomainFilePath(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name + ".plist";
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    return path;
}

// The temporary file a save writes first: "." and the file's name, then
// ".XXXXXX", beside the file.
std::string TemporaryPattern(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
}

// Temporary files of saves that were killed before their rename: only
// while the domain's lock is held, when no other save can be under way.
void RemoveAbandonedTemporaryFiles(const std::string& path) {
    const std::string pattern = TemporaryPattern(path);
    const size_t slash = pattern.rfind('/');
    const std::string folder = pattern.substr(0, slash),
                      stem = pattern.substr(slash + 1, pattern.size() - slash - 7);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        const std::string n = entry->d_name;
        if (n.size() == stem.size() + 6 && n.compare(0, stem.size(), stem) == 0)
            unlink((folder + "/" + n).c_str());
    }
    closedir(dir);
}

// Holds the domain's lock file, "." and the domain's file name and ".lock"
// beside it, while it lives: a save reads, merges and replaces the file
// under it, so that two programs saving at once each keep the other's
// changes. Waits, woken by the lock's release, only for another program's
// save in progress.
class DomainLock {
public:
    explicit DomainLock(const std::string& folder, const std::string& name) {
        fd_ = open((folder + "/." + name + ".plist.lock").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd_ < 0)
            return;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~DomainLock() {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    DomainLock(const DomainLock&) = delete;
    DomainLock& operator=(const DomainLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Replaces the file in one step, so that a crash or a full disk leaves the
// old file or the new one, never a torn one. A file reached through a link
// is replaced where it lives, the link kept.
bool WriteDomainFile(const std::string& name, CFDictionaryRef values) {
    std::string folder;
    if (PreferencesFolder(true, folder) != noErr)
        return false;
    CFDataRef data = CFPropertyListCreateXMLData(kCFAllocatorDefault, values);
    if (!data)
        return false;
    std::string path = DomainFilePath(folder, name);
    std::string temp = TemporaryPattern(path);
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        ok = fchmod(fd, 0600) == 0 && WriteAll(fd, CFDataGetBytePtr(data), size_t(CFDataGetLength(data))) &&
             fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temp.c_str(), path.c_str()) == 0;
        if (!ok)
            unlink(temp.c_str());
    }
    CFRelease(data);
    return ok;
}

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void ClearPending(Domain& domain) {
    for (auto& [key, change] : domain.pending) {
        CFRelease(change.first);
        if (change.second)
            CFRelease(change.second);
    }
    domain.pending.clear();
}

void ApplyPending(const Domain& domain, CFMutableDictionaryRef values) {
    for (auto& [key, change] : domain.pending) {
        if (change.second)
            CFDictionarySetValue(values, change.first, change.second);
        else
            CFDictionaryRemoveValue(values, change.first);
    }
}

void ReplaceValues(Domain& domain, CFMutableDictionaryRef values) {
    if (domain.values)
        CFRelease(domain.values);
    domain.values = values;
    domain.loaded = true;
}

Domain& LoadedDomain(const std::string& name) {
    Domain& domain = Preferences().domains[name];
    if (!domain.loaded) {
        CFMutableDictionaryRef values = nullptr;
        if (ReadDomainFile(name, values) != ReadResult::ok)
            values = NewDictionary();
        ReplaceValues(domain, values);
    }
    return domain;
}

} // namespace

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
    std::string name;
    if (!key || !DomainName(applicationID, name))
        return nullptr;
    PreferenceStore& store = Preferences();
    std::lock_guard<std::mutex> guard(store.lock);
    Domain& domain = LoadedDomain(name);
    CFTypeRef value = domain.values ? CFDictionaryGetValue(domain.values, key) : nullptr;
    return value ? CFRetain(value) : nullptr;
}

CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName, CFStringRef) {
    std::string name;
    if (!userName || !CFEqual(userName, kCFPreferencesCurrentUser) || !DomainName(applicationID, name))
        return nullptr;
    PreferenceStore& store = Preferences();
    std::lock_guard<std::mutex> guard(store.lock);
    Domain& domain = LoadedDomain(name);
    const CFIndex count = domain.values ? CFDictionaryGetCount(domain.values) : 0;
    if (count == 0)
        return nullptr;
    std::vector<const void*> keys(size_t(count), nullptr);
    CFDictionaryGetKeysAndValues(domain.values, keys.data(), nullptr);
    return CFArrayCreate(kCFAllocatorDefault, keys.data(), count, &kCFTypeArrayCallBacks);
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID) {
    std::string name;
    if (!key || CFGetTypeID(key) != CFStringGetTypeID() || !DomainName(applicationID, name))
        return;
    CFPropertyListRef copy = nullptr;
    if (value) {
        copy = CFPropertyListCreateDeepCopy(kCFAllocatorDefault, value, kCFPropertyListImmutable);
        if (!copy)
            return;
        // A value the file cannot carry would make every later save of the
        // domain fail: it is refused now, while the caller still knows it.
        if (!CFPropertyListIsValid(copy, kCFPropertyListXMLFormat_v1_0)) {
            CFRelease(copy);
            return;
        }
    }
    CFStringRef keyCopy = CFStringCreateCopy(kCFAllocatorDefault, key);
    PreferenceStore& store = Preferences();
    std::lock_guard<std::mutex> guard(store.lock);
    Domain& domain = LoadedDomain(name);
    if (copy)
        CFDictionarySetValue(domain.values, keyCopy, copy);
    else
        CFDictionaryRemoveValue(domain.values, keyCopy);
    std::string keyText = StringToUTF8(keyCopy);
    auto found = domain.pending.find(keyText);
    if (found != domain.pending.end()) {
        CFRelease(found->second.first);
        if (found->second.second)
            CFRelease(found->second.second);
        domain.pending.erase(found);
    }
    domain.pending.emplace(keyText, std::make_pair(keyCopy, copy));
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
    std::string name;
    if (!DomainName(applicationID, name))
        return false;
    PreferenceStore& store = Preferences();
    std::lock_guard<std::mutex> guard(store.lock);
    Domain& domain = store.domains[name];
    std::string folder;
    if (PreferencesFolder(true, folder) != noErr)
        return false;
    DomainLock lock(folder, name);
    if (!lock.Held())
        return false;
    RemoveAbandonedTemporaryFiles(DomainFilePath(folder, name));
    CFMutableDictionaryRef values = nullptr;
    ReadResult read = ReadDomainFile(name, values);
    if (read == ReadResult::failed) {
        // Writing now would replace settings we could not see.
        return false;
    }
    if (read == ReadResult::unusable && !domain.pending.empty()) {
        // The file holds settings we cannot see; what we would write has
        // only our own changes, so the old file goes aside first.
        if (KeepCorruptFileAside(folder + "/" + name + ".plist") != 0)
            return false;
    }
    if (read != ReadResult::ok)
        values = NewDictionary();
    if (!values)
        return false;
    ApplyPending(domain, values);
    if (!domain.pending.empty() && !WriteDomainFile(name, values)) {
        CFRelease(values);
        return false;
    }
    ClearPending(domain);
    ReplaceValues(domain, values);
    return true;
}
