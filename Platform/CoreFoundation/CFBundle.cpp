/*
 * Finds bundle folders, reads their information dictionaries, and serves resources, localized text
 * and loadable code from them. A bundle is built once by MakeMainBundle or MakeBundle, entered in
 * a shared list, and handed out again on later requests for it. Its paths and dictionary stay
 * fixed from then on, so readers take no lock; BundleLock guards the list and each bundle's
 * library handle. Resource and text lookups walk the same ordered list of language folders, but
 * string tables also pass through a cache with its own lock. The main bundle must be made before
 * BundleLock is taken, because making it takes that lock.
 */
#include "CoreFoundation/CFBundle.h"

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/UserLanguageSettings.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Outside the range the library's own types use.
constexpr CFTypeID kCFTypeIDBundle = 0x100;

} // namespace

// The state behind a CFBundleRef. All fields but library are filled in before the bundle is shared
// and are not written afterwards; library changes only under BundleLock.
struct CFBundleObject : CFObject {
    CFBundleObject() : CFObject(kCFTypeIDBundle) {}
    std::string Describe() const override { return "CFBundle <" + folder + ">"; }

    bool isMain = false;
    std::string folder;        // the bundle folder
    std::string resources;     // its resources folder
    std::string executableDir; // where its programs lie
    CFDictionaryRef info = nullptr;
    void* library = nullptr; // dlopen handle once loaded
};

namespace {

// Guards Bundles() and every bundle's library field. The mutex is not recursive, so code holding
// it must not call CFBundleGetMainBundle, whose first call locks it too.
std::mutex& BundleLock() {
    static std::mutex lock;
    return lock;
}

// Every bundle made, by folder; they live as long as the program.
std::vector<CFBundleObject*>& Bundles() {
    // Allocated and never deleted, so the list stays usable while other static objects are being
    // destroyed at exit.
    static auto* bundles = new std::vector<CFBundleObject*>;
    return *bundles;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as no folder.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsFile(path) && access(path.c_str(), X_OK) == 0;
}

// Gives the absolute path with links, "." and ".." resolved, or an empty string when the path does
// not exist or cannot be resolved. Bundles are compared by this form, so two spellings of one
// folder match.
std::string Canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string result(real);
    // realpath allocates the result itself when given a null buffer, and the caller must free it.
    std::free(real);
    return result;
}

// Works on the text alone: "/opt/bin/app" gives "/opt/bin", "/app" gives "/", and "app" gives ".".
std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Adds a slash only where one is needed: "/" and "a" give "/a", "/x" and "a" give "/x/a". An empty
// folder leaves the name as it is.
std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

CFURLRef URLOfPath(const std::string& path, bool isFolder) {
    return CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), isFolder);
}

// Fails for NULL, for an object that is not a URL, and for a path that does not fit the buffer or
// is empty; path should be used only when this returns true.
bool PathOfURL(CFURLRef url, std::string& path) {
    if (!url || CFGetTypeID(url) != CFURLGetTypeID())
        return false;
    // One byte more than PATH_MAX leaves room for the terminator that the conversion to a string
    // below relies on.
    std::vector<UInt8> buffer(PATH_MAX + 1);
    if (!CFURLGetFileSystemRepresentation(url, true, buffer.data(), CFIndex(buffer.size())))
        return false;
    path = reinterpret_cast<const char*>(buffer.data());
    return !path.empty();
}

// A property list file, or NULL when it cannot be read or parsed.
CFPropertyListRef ReadPropertyListFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                  CFIndex(bytes.size()));
    if (!data)
        return nullptr;
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr);
    // The parsed list is a separate object owned by the caller, so the raw bytes can go whether or
    // not parsing succeeded.
    CFRelease(data);
    return plist;
}

// Falls back to an empty dictionary when the file is missing, malformed or holds another kind of
// property list, so code that looks up keys needs no special case for a bundle without
// information. The caller owns the result.
CFDictionaryRef ReadInfoDictionary(const std::string& path) {
    CFPropertyListRef plist = ReadPropertyListFile(path);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID())
        return static_cast<CFDictionaryRef>(plist);
    // A list of the wrong type was still created for us and has to be released before it is
    // replaced.
    if (plist)
        CFRelease(plist);
    return CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// The value as UTF-8, or an empty string when the key is missing or its value is not a string.
// Callers cannot tell those cases from a value that is itself empty.
std::string InfoString(const CFBundleObject* bundle, const char* key) {
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(bundle->info, k);
    CFRelease(k);
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return std::string();
    return StringToUTF8(static_cast<CFStringRef>(value));
}

// Derives everything from the program's real path. For /opt/v/bin/app, executableDir is
// /opt/v/bin, folder is /opt/v and resources is /opt/v/share/varnlode/Resources.
CFBundleObject* MakeMainBundle() {
    std::string exe = Canonical("/proc/self/exe");
    if (exe.empty())
        return nullptr;
    auto* bundle = new CFBundleObject;
    bundle->immortal = true;
    bundle->isMain = true;
    bundle->executableDir = ParentOf(exe);
    bundle->folder = ParentOf(bundle->executableDir);
    bundle->resources = Join(bundle->folder, "share/varnlode/Resources");
    // The override moves the bundle folder as well: with /work/Resources the folder becomes /work.
    // executableDir still follows the running program, so auxiliary programs are found in the same
    // place as before.
    const char* override = std::getenv("VARNLODE_RESOURCES");
    if (override && override[0] != '\0' && IsFolder(override)) {
        bundle->resources = Canonical(override);
        bundle->folder = ParentOf(bundle->resources);
    }
    // Must come after the override, since Info.plist is read from whichever resources folder was
    // chosen.
    bundle->info = ReadInfoDictionary(Join(bundle->resources, "Info.plist"));
    return bundle;
}

// Expects a canonical path to an existing folder; CFBundleCreate checks that and calls this with
// BundleLock held.
CFBundleObject* MakeBundle(const std::string& folder) {
    auto* bundle = new CFBundleObject;
    bundle->immortal = true;
    bundle->folder = folder;
    std::string contents = Join(folder, "Contents");
    // A Contents folder alone is not enough: without Info.plist inside it the bundle is treated as
    // flat.
    if (IsFolder(contents) && IsFile(Join(contents, "Info.plist"))) {
        bundle->info = ReadInfoDictionary(Join(contents, "Info.plist"));
        bundle->resources = Join(contents, "Resources");
        bundle->executableDir = Join(contents, "MacOS");
    } else {
        // A flat bundle may keep its Info.plist at the top or in Resources; the top one wins. If
        // neither exists the read fails and the dictionary is empty.
        std::string info = IsFile(Join(folder, "Info.plist")) ? Join(folder, "Info.plist")
                                                              : Join(folder, "Resources/Info.plist");
        bundle->info = ReadInfoDictionary(info);
        // Without a Resources folder, the bundle folder itself serves as the resources folder.
        bundle->resources = IsFolder(Join(folder, "Resources")) ? Join(folder, "Resources") : folder;
        bundle->executableDir = folder;
    }
    return bundle;
}

// Every public call that takes a bundle checks it here first, so NULL or another kind of object
// gives that call's empty result instead of being read as a bundle.
bool Valid(CFBundleRef bundle) {
    return bundle && CFGetTypeID(bundle) == kCFTypeIDBundle;
}

// "de_DE.UTF-8@euro" gives "de_DE" and "de".
void AddLanguage(std::vector<std::string>& languages, std::string value) {
    size_t cut = value.find_first_of(".@");
    if (cut != std::string::npos)
        value.resize(cut);
    // Tested after the cut, so "C.UTF-8" is dropped just like "C". Neither names a language.
    if (value.empty() || value == "C" || value == "POSIX")
        return;
    // A repeated language keeps its first, more wanted place, so no folder is searched twice.
    auto add = [&](const std::string& l) {
        for (auto& have : languages)
            if (have == l)
                return;
        languages.push_back(l);
    };
    add(value);
    size_t underscore = value.find('_');
    if (underscore != std::string::npos)
        add(value.substr(0, underscore));
}

// The folders a localized resource is looked for in, most wanted first,
// whether they exist or not.
std::vector<std::string> LocalizationCandidates(const CFBundleObject* bundle) {
    std::vector<std::string> languages;
    // With a user setting of "de_DE.UTF-8" and the development region "en", the order is
    // de_DE.lproj, de.lproj, en.lproj, Base.lproj and then the resources folder; the final "en" is
    // already present and adds nothing.
    for (const std::string& setting : UserLanguageSettings())
        AddLanguage(languages, setting);
    // A missing region comes back as an empty string, which AddLanguage ignores.
    AddLanguage(languages, InfoString(bundle, "CFBundleDevelopmentRegion"));
    AddLanguage(languages, "Base");
    AddLanguage(languages, "en");
    std::vector<std::string> folders;
    for (auto& l : languages)
        folders.push_back(Join(bundle->resources, l + ".lproj"));
    folders.push_back(bundle->resources);
    return folders;
}

// The candidates that exist now, in the same order. The resources folder is kept without a check,
// so the result is never empty.
std::vector<std::string> LocalizationFolders(const CFBundleObject* bundle) {
    std::vector<std::string> folders;
    for (std::string& folder : LocalizationCandidates(bundle))
        if (folder == bundle->resources || IsFolder(folder))
            folders.push_back(std::move(folder));
    return folders;
}

// A resource name must stay inside the resources folder.
bool SafeRelativeName(const std::string& name) {
    // Compares whole parts between slashes: "a/../b" is refused, while "a..b" and "sub/a" pass.
    // Empty names and absolute paths are refused as well.
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

// The caller must hold BundleLock. Returns true at once for the main bundle and for a library
// already open, so a bundle holds at most one dlopen reference. A failure leaves library NULL, and
// the next call tries again.
bool LoadLocked(CFBundleObject* bundle) {
    if (bundle->isMain || bundle->library)
        return true;
    std::string name = InfoString(bundle, "CFBundleExecutable");
    // The name comes from the bundle's own Info.plist and must be a single file name, so that it
    // cannot lead out of executableDir.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    std::string path = Join(bundle->executableDir, name);
    if (!IsFile(path))
        return false;
    // RTLD_NOW makes an unresolved function reference fail here rather than at its first call;
    // RTLD_LOCAL keeps the library's symbols from satisfying references in libraries loaded later.
    bundle->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return bundle->library != nullptr;
}

// Shared by the function and data lookups, as dlsym does not tell the two apart. The lock is held
// from loading through dlsym, so another thread cannot unload the library in between.
void* Symbol(CFBundleRef bundle, CFStringRef name) {
    if (!Valid(bundle) || !name)
        return nullptr;
    std::string symbol = StringToUTF8(name);
    std::lock_guard<std::mutex> guard(BundleLock());
    if (!LoadLocked(bundle))
        return nullptr;
    // The main bundle has no library handle of its own; dlopen with a null path gives a handle
    // that searches the running program and the libraries loaded with it.
    void* handle = bundle->isMain ? dlopen(nullptr, RTLD_NOW) : bundle->library;
    return handle ? dlsym(handle, symbol.c_str()) : nullptr;
}

} // namespace

CFTypeID CFBundleGetTypeID() {
    return kCFTypeIDBundle;
}

CFBundleRef CFBundleGetMainBundle() {
    // Runs once even when several threads arrive together. A failure is remembered too, so later
    // calls also return NULL.
    static CFBundleObject* main = [] {
        CFBundleObject* bundle = MakeMainBundle();
        if (bundle) {
            std::lock_guard<std::mutex> guard(BundleLock());
            Bundles().push_back(bundle);
        }
        return bundle;
    }();
    return main;
}

// The path is made canonical before the search, so a link to a folder and the folder itself give
// the same bundle.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    std::string path;
    if (!PathOfURL(bundleURL, path))
        return nullptr;
    std::string folder = Canonical(path);
    if (folder.empty() || !IsFolder(folder))
        return nullptr;
    // Puts the main bundle first in the list. It has to happen before the lock below, which its
    // first call would otherwise wait for forever.
    CFBundleGetMainBundle();
    std::lock_guard<std::mutex> guard(BundleLock());
    // The main bundle is passed over even when its folder matches, because its layout differs from
    // the one MakeBundle works out; such a folder gets a second bundle of its own.
    for (CFBundleObject* b : Bundles())
        if (!b->isMain && b->folder == folder)
            return b;
    CFBundleObject* bundle = MakeBundle(folder);
    Bundles().push_back(bundle);
    return bundle;
}

// Searches bundles already made and does not look on disk. When several share an identifier the
// earliest made wins, which puts the main bundle ahead of the others.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
    if (!bundleID)
        return nullptr;
    CFBundleGetMainBundle();
    std::lock_guard<std::mutex> guard(BundleLock());
    for (CFBundleObject* b : Bundles()) {
        CFTypeRef id = CFDictionaryGetValue(b->info, CFSTR("CFBundleIdentifier"));
        if (id && CFEqual(id, bundleID))
            return b;
    }
    return nullptr;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    return Valid(bundle) ? URLOfPath(bundle->folder, true) : nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    return Valid(bundle) ? URLOfPath(bundle->resources, true) : nullptr;
}

// The string belongs to the information dictionary and is not retained for the caller. An
// identifier that is not a string counts as missing.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    if (!Valid(bundle))
        return nullptr;
    CFTypeRef id = CFDictionaryGetValue(bundle->info, CFSTR("CFBundleIdentifier"));
    return id && CFGetTypeID(id) == CFStringGetTypeID() ? static_cast<CFStringRef>(id) : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    return Valid(bundle) ? bundle->info : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    if (!Valid(bundle) || !key)
        return nullptr;
    return CFDictionaryGetValue(bundle->info, key);
}

// Parses strictly from left to right and gives 0 for text that does not fit. "12.3" gives
// 0x12308000: no stage letter means release with pre-release number 0. "10.4.11" gives 0, because
// the bug fix takes one digit and the second "1" is no stage letter.
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle) {
    if (!Valid(bundle))
        return 0;
    std::string v = InfoString(bundle, "CFBundleVersion");
    size_t i = 0;
    // Reads up to maxDigits digits at the shared position i and moves i past them; false means
    // there was no digit. The limit also keeps the sum from overflowing.
    auto number = [&](size_t maxDigits, UInt32& out) {
        size_t start = i;
        out = 0;
        while (i < v.size() && std::isdigit(UInt8(v[i])) && i - start < maxDigits)
            out = out * 10 + UInt32(v[i++] - '0');
        return i > start;
    };
    UInt32 major = 0, minor = 0, bug = 0, stage = 0x80, nonRelease = 0;
    if (!number(2, major))
        return 0;
    if (i < v.size() && v[i] == '.') {
        ++i;
        if (!number(1, minor))
            return 0;
        if (i < v.size() && v[i] == '.') {
            ++i;
            if (!number(1, bug))
                return 0;
        }
    }
    if (i < v.size()) {
        switch (v[i]) {
        case 'd':
            stage = 0x20;
            break;
        case 'a':
            stage = 0x40;
            break;
        case 'b':
            stage = 0x60;
            break;
        case 'f':
            stage = 0x80;
            // "fc" is read as "f", so "1.0fc2" gives 0x01008002.
            if (i + 1 < v.size() && v[i + 1] == 'c')
                ++i;
            break;
        default:
            return 0;
        }
        ++i;
        // A stage letter needs a number that fits the low byte and ends the text, so "1.0b",
        // "1.0b256" and "1.0b2x" all give 0.
        if (!number(3, nonRelease) || nonRelease > 255 || i != v.size())
            return 0;
    }
    // Puts each decimal digit in its own four bits: 12 becomes 0x12.
    UInt32 majorBCD = ((major / 10) << 4) | (major % 10);
    return (majorBCD << 24) | (minor << 20) | (bug << 16) | (stage << 8) | nonRelease;
}

// Either pointer may be NULL when that code is not wanted. An invalid bundle stores 0 in both.
void CFBundleGetPackageInfo(CFBundleRef bundle, UInt32* packageType, UInt32* packageCreator) {
    auto code = [&](const char* key) -> UInt32 {
        if (!Valid(bundle))
            return 0;
        std::string text = InfoString(bundle, key);
        if (text.size() != 4)
            return 0;
        // The first character goes in the highest byte, whatever the machine's byte order: "APPL"
        // gives 0x4150504C. Text that is not exactly four UTF-8 bytes long gives 0.
        return (UInt32(UInt8(text[0])) << 24) | (UInt32(UInt8(text[1])) << 16) |
               (UInt32(UInt8(text[2])) << 8) | UInt32(UInt8(text[3]));
    };
    if (packageType)
        *packageType = code("CFBundlePackageType");
    if (packageCreator)
        *packageCreator = code("CFBundleSignature");
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
    if (!Valid(bundle) || !resourceName)
        return nullptr;
    std::string name = StringToUTF8(resourceName);
    if (resourceType) {
        std::string type = StringToUTF8(resourceType);
        // The type may come with or without its dot: "icon" with "png" or ".png" gives "icon.png".
        // An empty type adds nothing.
        if (!type.empty())
            name += (type[0] == '.' ? "" : ".") + type;
    }
    std::string sub = subDirName ? StringToUTF8(subDirName) : std::string();
    // Checked after the type is appended, so the type cannot bring in a ".." part either.
    if (!SafeRelativeName(name) || (!sub.empty() && !SafeRelativeName(sub)))
        return nullptr;
    for (const std::string& folder : LocalizationFolders(bundle)) {
        // The subfolder lies inside each language folder, as in de.lproj/sub/name, not the other
        // way round.
        std::string path = Join(sub.empty() ? folder : Join(folder, sub), name);
        struct stat st;
        // Files and folders both count as resources; the URL records which one was found.
        if (stat(path.c_str(), &st) == 0)
            return URLOfPath(path, S_ISDIR(st.st_mode));
    }
    return nullptr;
}

namespace {

// A bundle's string tables do not change while the program runs: each file
// is read once (a missing one too) and kept, as every text a window draws
// looks its words up here.
CFPropertyListRef CachedStringsFile(const std::string& path) {
    // Separate from BundleLock. It is held while a file is read, so two threads asking for the
    // same table do not both read it.
    static std::mutex lock;
    static auto* tables = new std::map<std::string, CFPropertyListRef>;
    std::lock_guard<std::mutex> hold(lock);
    auto found = tables->find(path);
    if (found == tables->end())
        found = tables->emplace(path, ReadPropertyListFile(path)).first;
    // The cache keeps its own reference for good and the caller gets another one to release. A
    // stored NULL means the file could not be read earlier and is not tried again.
    return found->second != nullptr ? CFRetain(found->second) : nullptr;
}

} // namespace

// Returns a retained string for every key that is not NULL: an invalid bundle, a refused table
// name or a missing entry all fall through to value and then to key.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName) {
    if (!key)
        return nullptr;
    if (Valid(bundle)) {
        std::string table = tableName ? StringToUTF8(tableName) : std::string("Localizable");
        if (SafeRelativeName(table) && table.find('/') == std::string::npos) {
            // Missing folders and files are remembered as such by the cache,
            // so a lookup costs no look at the disk.
            for (const std::string& folder : LocalizationCandidates(bundle)) {
                CFPropertyListRef strings = CachedStringsFile(Join(folder, table + ".strings"));
                if (!strings)
                    continue;
                CFStringRef found = nullptr;
                // A table that lacks the key does not end the search, so a partly translated
                // language falls back to the next one for each missing text.
                if (CFGetTypeID(strings) == CFDictionaryGetTypeID()) {
                    CFTypeRef text = CFDictionaryGetValue(static_cast<CFDictionaryRef>(strings), key);
                    // Retained before the table is released below, since the text is owned by that
                    // table.
                    if (text && CFGetTypeID(text) == CFStringGetTypeID())
                        found = static_cast<CFStringRef>(CFRetain(text));
                }
                CFRelease(strings);
                if (found)
                    return found;
            }
        }
    }
    if (value && CFStringGetLength(value) > 0)
        return static_cast<CFStringRef>(CFRetain(value));
    return static_cast<CFStringRef>(CFRetain(key));
}

// Accepts a plain file name only, and the file must be regular and executable by this process. In
// a bundle with Contents that means Contents/MacOS; in a flat one, the bundle folder itself.
CFURLRef CFBundleCopyAuxiliaryExecutableURL(CFBundleRef bundle, CFStringRef executableName) {
    if (!Valid(bundle) || !executableName)
        return nullptr;
    std::string name = StringToUTF8(executableName);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return nullptr;
    std::string path = Join(bundle->executableDir, name);
    return IsExecutableFile(path) ? URLOfPath(path, false) : nullptr;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
    if (!Valid(bundle))
        return false;
    std::lock_guard<std::mutex> guard(BundleLock());
    return LoadLocked(bundle);
}

// Undoes the single dlopen made by LoadLocked. Pointers obtained from the library before must not
// be used afterwards. Nothing happens for the main bundle, whose library is never set.
void CFBundleUnloadExecutable(CFBundleRef bundle) {
    if (!Valid(bundle))
        return;
    std::lock_guard<std::mutex> guard(BundleLock());
    if (bundle->library) {
        dlclose(bundle->library);
        // Clearing the handle lets a later load or symbol lookup open the library again.
        bundle->library = nullptr;
    }
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
    if (!Valid(bundle))
        return false;
    std::lock_guard<std::mutex> guard(BundleLock());
    return bundle->isMain || bundle->library != nullptr;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
    return Symbol(bundle, functionName);
}

void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName) {
    return Symbol(bundle, symbolName);
}
