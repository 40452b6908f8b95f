/*
 * Keeps a list of plug-in bundle URLs and answers questions about a bundle by loading its
 * Info.plist. Property values come from LoadPluginInfo through CopyTypedValue, which checks the
 * type and retains the value before the dictionary is released; a command's values take one more
 * step through CopyCommand. The readers keep no parsed dictionary between calls, while added or
 * removed bundles show only after RescanPlugins. PluginsStartup must run before a lookup can find
 * anything, and PluginsShutdown returns the module to that first state.
 */
#include "app/Plugins.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFNumber.h"
#include "app/TemporaryFiles.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyPropertyLists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

constexpr OSType kPluginsFolder = 'Plug';

// Owns a reference to each listed URL. Nil before start-up and after shutdown, which the lookups
// and the rescan test for.
CFMutableArrayRef gPlugins = nullptr;

// The value of the key when it has the type (any type for 0), retained.
CFTypeRef CopyTypedValue(CFDictionaryRef dictionary, const char* key, CFTypeID type) {
    if (dictionary == nullptr)
        return nullptr;
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = name ? CFDictionaryGetValue(dictionary, name) : nullptr;
    SafeCFRelease(name);
    if (value == nullptr || (type != 0 && CFGetTypeID(value) != type))
        return nullptr;
    // The dictionary only lends its value. Callers release the dictionary right after this, so
    // without the retain the value could go with it.
    return CFRetain(value);
}

// The command's dictionary in the bundle's commands, retained.
CFDictionaryRef CopyCommand(CFURLRef bundle, CFStringRef command) {
    if (command == nullptr)
        return nullptr;
    CFDictionaryRef commands = CopyPluginCommands(bundle);
    if (commands == nullptr)
        return nullptr;
    CFTypeRef value = CFDictionaryGetValue(commands, command);
    CFDictionaryRef result = nullptr;
    // An entry of another type, such as a plain string, counts as no command. The retain must come
    // before the commands are released.
    if (value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID())
        result = static_cast<CFDictionaryRef>(CFRetain(value));
    CFRelease(commands);
    return result;
}

CFStringRef CopyCommandString(CFURLRef bundle, CFStringRef command, const char* key) {
    CFDictionaryRef entry = CopyCommand(bundle, command);
    auto value = static_cast<CFStringRef>(CopyTypedValue(entry, key, CFStringGetTypeID()));
    SafeCFRelease(entry);
    return value;
}

std::string PathOf(CFURLRef url) {
    UInt8 path[4096];
    if (url == nullptr || !CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
        return std::string();
    return reinterpret_cast<const char*>(path);
}

// A regular file's first bytes, up to the limit; nil when it cannot be read.
// A named pipe or device in its place must not hold the session.
CFDataRef ReadScriptFile(const std::string& path) {
    // O_NONBLOCK lets the open of a named pipe return at once when it has no writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is checked on the open
    // descriptor, so the check and the reads concern the same file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    std::string bytes;
    bool good = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (good && bytes.size() < size_t(kPluginScriptReadLimit)) {
        char chunk[16384];
        // The last request is cut to what is left of the limit. The limit is four chunks of 16384,
        // so a file of 100000 bytes yields exactly 65536.
        const size_t want = std::min(sizeof chunk, size_t(kPluginScriptReadLimit) - bytes.size());
        const ssize_t got = read(fd, chunk, want);
        if (got < 0)
            good = false;
        if (got <= 0)
            break;
        bytes.append(chunk, size_t(got));
    }
    close(fd);
    if (!good)
        return nullptr;
    // An empty file gives empty data, not nil, which sets it apart from a file that could not be
    // read.
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

} // namespace

// --- Readers -------------------------------------------------------------------------

CFDictionaryRef LoadPluginInfo(CFURLRef bundle) {
    if (bundle == nullptr)
        return nullptr;
    CFURLRef url = CFURLCreateCopyAppendingPathComponent(nullptr, bundle, CFSTR("Info.plist"), false);
    if (url == nullptr)
        return nullptr;
    CFPropertyListRef list = nullptr;
    const OSStatus err = ReadPropertyListFromURL(url, kCFPropertyListImmutable, list);
    CFRelease(url);
    if (err != noErr || list == nullptr)
        return nullptr;
    // A successful read leaves the list to this function, so a root of another type must be
    // released here; a dictionary passes to the caller.
    if (CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        CFRelease(list);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(list);
}

namespace {

CFTypeRef CopyInfoValue(CFURLRef bundle, const char* key, CFTypeID type) {
    CFDictionaryRef info = LoadPluginInfo(bundle);
    CFTypeRef value = CopyTypedValue(info, key, type);
    SafeCFRelease(info);
    return value;
}

} // namespace

CFStringRef CopyPluginName(CFURLRef bundle) {
    return static_cast<CFStringRef>(CopyInfoValue(bundle, "VLPluginName", CFStringGetTypeID()));
}

CFArrayRef CopyPluginMenu(CFURLRef bundle) {
    return static_cast<CFArrayRef>(CopyInfoValue(bundle, "VLPluginMenu", CFArrayGetTypeID()));
}

CFDictionaryRef CopyPluginCommands(CFURLRef bundle) {
    return static_cast<CFDictionaryRef>(CopyInfoValue(bundle, "VLPluginCommands", CFDictionaryGetTypeID()));
}

CFStringRef CopyPluginCommandName(CFURLRef bundle, CFStringRef command) {
    return CopyCommandString(bundle, command, "VLPluginCommandName");
}

CFTypeRef CopyPluginCommandMenuTitle(CFURLRef bundle, CFStringRef command) {
    CFDictionaryRef entry = CopyCommand(bundle, command);
    CFTypeRef title = CopyTypedValue(entry, "VLPluginCommandMenuTitle", 0);
    SafeCFRelease(entry);
    return title ? title : CopyPluginCommandName(bundle, command);
}

CFStringRef CopyPluginCommandScriptName(CFURLRef bundle, CFStringRef command) {
    return CopyCommandString(bundle, command, "VLPluginCommandScriptName");
}

Boolean PluginCommandDisplaysOutput(CFURLRef bundle, CFStringRef command) {
    CFDictionaryRef entry = CopyCommand(bundle, command);
    CFTypeRef flag = CopyTypedValue(entry, "VLPluginCommandDisplayOutput", 0);
    SafeCFRelease(entry);
    Boolean shows = false;
    if (flag != nullptr && CFGetTypeID(flag) == CFBooleanGetTypeID()) {
        shows = CFBooleanGetValue(static_cast<CFBooleanRef>(flag));
    } else if (flag != nullptr && CFGetTypeID(flag) == CFNumberGetTypeID()) {
        double value = 0;
        // Reading a double keeps fractions: 0.5 counts as yes, where an integer read could cut it
        // to 0.
        shows = CFNumberGetValue(static_cast<CFNumberRef>(flag), kCFNumberDoubleType, &value) && value != 0;
    } else if (flag != nullptr && CFGetTypeID(flag) == CFStringGetTypeID()) {
        auto text = static_cast<CFStringRef>(flag);
        shows = CFStringCompare(text, CFSTR("YES"), kCFCompareCaseInsensitive) == kCFCompareEqualTo ||
                CFStringCompare(text, CFSTR("true"), kCFCompareCaseInsensitive) == kCFCompareEqualTo;
    }
    SafeCFRelease(flag);
    return shows;
}

Boolean GetPluginCommandSimpleInput(CFURLRef bundle, CFStringRef command, CFStringRef& name,
                                    CFStringRef& message, CFStringRef& defaultText, CFStringRef& okTitle,
                                    CFStringRef& cancelTitle) {
    // The message decides, so it is fetched before any output is touched; that keeps the outputs
    // unchanged on false.
    CFStringRef asked = CopyCommandString(bundle, command, "VLPluginCommandSimpleInputMessage");
    if (asked == nullptr)
        return false;
    // The outputs are overwritten without a release, so a caller must not hand in references it
    // still has to release.
    message = asked;
    name = CopyPluginCommandName(bundle, command);
    defaultText = CopyCommandString(bundle, command, "VLPluginCommandSimpleInputDefaultText");
    okTitle = CopyCommandString(bundle, command, "VLPluginCommandSimpleInputOKButton");
    cancelTitle = CopyCommandString(bundle, command, "VLPluginCommandSimpleInputCancelButton");
    return true;
}

CFDataRef CopyPluginCommandScript(CFURLRef bundle, CFStringRef command) {
    CFStringRef scriptName = CopyPluginCommandScriptName(bundle, command);
    if (scriptName == nullptr)
        return nullptr;
    String255 text;
    // A String255 holds at most 255 bytes. A count below the source length means the name did not
    // convert whole; it then becomes empty and is refused below, since a shortened name could
    // match another file.
    const bool whole = CFStringToPascalString(scriptName, text) == CFStringGetLength(scriptName);
    CFRelease(scriptName);
    const std::string name = whole ? text.Str() : std::string();
    // A file of the Scripts folder itself: a name that climbs out of it or
    // into a subfolder names no script of the plug-in.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return nullptr;
    const std::string folder = PathOf(bundle);
    if (folder.empty())
        return nullptr;
    return ReadScriptFile(folder + "/Scripts/" + name);
}

CFMutableStringRef CopyPluginScriptRemoteName(CFStringRef command) {
    if (command == nullptr)
        return nullptr;
    CFMutableStringRef name = CFStringCreateMutableCopy(nullptr, 0, command);
    // "org.example.count" becomes "org_example_count". IsValidPluginCommandIdentifier does the
    // same replacement by hand for its prefix test, so a change of the mapping has to be made in
    // both.
    if (name != nullptr)
        CFStringFindAndReplace(name, CFSTR("."), CFSTR("_"), CFRangeMake(0, CFStringGetLength(name)), 0);
    return name;
}

// --- The list ----------------------------------------------------------------------

CFArrayRef CopyPluginList() {
    if (gPlugins == nullptr)
        return CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    // A snapshot, so a caller can walk it while RescanPlugins empties and refills the live array.
    return CFArrayCreateCopy(nullptr, gPlugins);
}

Boolean IsValidPluginCommandIdentifier(CFStringRef command) {
    if (command == nullptr)
        return false;
    String255 text;
    if (CFStringToPascalString(command, text) != CFStringGetLength(command) || text.length > 200)
        return false;
    const std::string id = text.Str();
    // The remote helper's own functions are named so ("." and "_" give the
    // same function name).
    std::string remote = id;
    for (char& c : remote)
        c = c == '.' ? '_' : c;
    // Searching back from position 0 tests the prefix only. "com_tamvoro.varnlode_ssh.delete" is
    // caught too, because it maps to "com_tamvoro_varnlode_ssh_delete".
    if (remote.rfind("com_tamvoro_varnlode_ssh", 0) == 0)
        return false;
    int words = 0;
    // True when the next byte must begin a word. "org..count" fails at the second dot, where this
    // is still true, and "org.2count" fails at the digit.
    bool atStart = true;
    for (char c : id) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (atStart)
                return false;
            atStart = true;
        } else if (atStart ? letter : (letter || digit)) {
            words += atStart ? 1 : 0;
            atStart = false;
        } else {
            return false;
        }
    }
    // A trailing dot or an empty text leaves atStart true. "count" ends with words at 1 and fails;
    // "org.count" reaches 2.
    return !atStart && words >= 2;
}

namespace {

Boolean Offers(CFURLRef bundle, CFStringRef command) {
    CFDictionaryRef commands = CopyPluginCommands(bundle);
    // Only the presence of the key counts, not the type of its entry. FindPluginCommand has
    // already ruled out a nil command.
    const bool offers = commands != nullptr && CFDictionaryContainsKey(commands, command);
    SafeCFRelease(commands);
    return offers;
}

} // namespace

CFURLRef FindPluginForCommand(CFStringRef command) {
    return FindPluginCommand(nullptr, command);
}

CFStringRef CopyPluginPath(CFURLRef bundle) {
    if (bundle == nullptr)
        return nullptr;
    const std::string path = PathOf(bundle);
    return path.empty() ? nullptr : CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
}

CFURLRef FindPluginCommand(CFStringRef bundlePath, CFStringRef command) {
    // The check comes before the search, so an Info.plist key that may not name a command is not
    // found even when asked for literally.
    if (gPlugins == nullptr || !IsValidPluginCommandIdentifier(command))
        return nullptr;
    for (CFIndex i = 0; i < CFArrayGetCount(gPlugins); ++i) {
        auto bundle = static_cast<CFURLRef>(CFArrayGetValueAtIndex(gPlugins, i));
        // An empty path counts as no path. Any other must equal the text from CopyPluginPath
        // exactly, including case.
        if (bundlePath != nullptr && CFStringGetLength(bundlePath) > 0) {
            CFStringRef path = CopyPluginPath(bundle);
            const bool same = path != nullptr && CFStringCompare(path, bundlePath, 0) == kCFCompareEqualTo;
            SafeCFRelease(path);
            if (!same)
                continue;
        }
        if (Offers(bundle, command))
            return static_cast<CFURLRef>(CFRetain(bundle));
    }
    return nullptr;
}

void RescanPlugins() {
    if (gPlugins == nullptr)
        return;
    // Emptied first, so that a rescan does not add the same bundles again.
    CFArrayRemoveAllValues(gPlugins);
    CFStringRef type = CFStringCreateWithCString(nullptr, kPluginContentType, kCFStringEncodingUTF8);
    if (type == nullptr)
        return;
    // The order of the domains decides who wins: FindPluginCommand takes the first offer, so
    // without a path a local plug-in goes before a user's one with the same command.
    for (SInt16 domain : {SInt16(kLocalDomain), SInt16(kUserDomain)}) {
        CFArrayRef found = CopySupportFolderItemsOfType(domain, kPluginsFolder, type);
        if (found == nullptr)
            continue;
        CFArrayAppendArray(gPlugins, found, CFRangeMake(0, CFArrayGetCount(found)));
        CFRelease(found);
    }
    CFRelease(type);
}

OSStatus PluginsStartup(SInt32&) {
    if (gPlugins == nullptr)
        gPlugins = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (gPlugins == nullptr)
        return memFullErr;
    RescanPlugins();
    return noErr;
}

void PluginsShutdown() {
    SafeCFRelease(gPlugins);
    // Nil marks the module as not started, so a later PluginsStartup makes a new array instead of
    // using the released one.
    gPlugins = nullptr;
}

void RegisterPluginsStartup() {
    RegisterStartupShutdown(PluginsStartup, PluginsShutdown);
}
