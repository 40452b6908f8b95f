/*
 * Answers the engine's questions about items being moved: which extension and MIME type they have,
 * whether they go as text, and what to do when the target exists. Extension questions meet in
 * FileNameExtension, whose lower-cased result is then looked up in a preference array by
 * FindStringInCFArray or handed to Launch Services for a MIME type. Nothing is cached here, so
 * each call reads the preferences again. Unusable settings fall back to a default instead of
 * reaching the caller as errors. Core Foundation values obtained through a copy or create call are
 * owned here and released before returning, except where the function hands a new string out.
 */
#include "protocols/engine/TransferPreferences.h"

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFPreferences.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/SupportFolders.h"
#include "CarbonCore/Folders.h"
#include "CarbonCore/MemoryManager.h"
#include "model/PrefAliases.h"
#include "model/Preferences.h"
#include "model/URLTextServices.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace {

// The result is a view into the name's own bytes, so it must be used while the name is still
// alive. "Report.TXT~" gives "TXT", and "Report." gives an empty view because nothing follows the
// dot.
std::string_view RawExtension(const SafeString& name) {
    std::string_view text = name.View();
    if (!text.empty() && text.back() == '~')
        text.remove_suffix(1);
    // Searching from the end means only the last part counts: in "archive.tar.gz" the dot found is
    // at 11 and the result is "gz".
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return text.substr(dot + 1);
}

// Lower-cases through Unicode case mapping, so "ÄBC" becomes "äbc" as the
// names on disk are UTF-8; plain ASCII, the usual case, takes a short cut.
CFStringRef CreateLowerCased(std::string_view text) {
    String255 bytes(text);
    CFMutableStringRef lower = nullptr;
    // The null start value lets the test below tell whether a string was made. The caller owns the
    // returned string and must release it.
    CFStringCreateMutableFromString(bytes, lower);
    if (lower)
        CFStringLowercase(lower, nullptr);
    return lower;
}

// The loop variable is unsigned on purpose: where char is signed, a UTF-8 byte of 0x80 or more
// would be negative and pass as ASCII. Empty text counts as ASCII, so a name without an extension
// takes the short cut.
bool IsASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

void FileNameExtension(const SafeString& name, SafeString& extension) {
    std::string_view raw = RawExtension(name);
    if (IsASCII(raw)) {
        extension.Assign(raw);
        for (SInt32 i = 0; i < extension.length; ++i) {
            // The reference changes the byte inside the extension itself; lower-casing ASCII never
            // alters the length, so the loop bound stays valid.
            unsigned char& c = extension.Chars()[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c - 'A' + 'a');
        }
        return;
    }
    CFStringRef lower = CreateLowerCased(raw);
    CFStringToPascalString(lower, extension);
    SafeCFRelease(lower);
}

CFStringRef CopyFileNameExtension(const SafeString& name) {
    String255 extension;
    FileNameExtension(name, extension);
    CFStringRef result = nullptr;
    MyCFStringCreateWithPascalString(extension, result);
    return result;
}

namespace {

// A host's overwrite mode: 1 (ask) unless the value is one of 1 to `last`.
SInt32 OverwriteModePreference(const SafeString& url, const char* key, SInt32 last) {
    const SInt32 mode = GetPrefInteger(url, String255(key));
    // The upper bound differs by direction: a stored 5 is kept for downloads, where the last mode
    // is 5, but becomes 1 for uploads, where it is 4.
    return mode >= 1 && mode <= last ? mode : 1;
}

// The program's own domain, read and written directly.
CFTypeRef CopyAppValue(const char* key) {
    // The caller owns the returned value and gets null for a missing key. The value can be of
    // another property-list type than expected, so check its type ID before casting.
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFPreferencesCopyAppValue(name, kCFPreferencesCurrentApplication);
    CFRelease(name);
    return value;
}

void SetAppValue(const char* key, CFTypeRef value) {
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(name, value, kCFPreferencesCurrentApplication);
    CFRelease(name);
    // Setting the value does not by itself write it to disk, hence the scheduled save after each
    // change.
    SchedulePreferencesSave();
}

void URLFileExtension(const SafeString& url, SafeString& extension) {
    FileNameExtension(GetURLFileName(url), extension);
}

// Reduces a content type to a comparable form: " Text/X-Foo ; charset=utf-8" becomes "text/foo".
// Lower-casing comes first so that "/X-" is found too, and parameters are cut before trimming so
// that blanks in front of the semicolon also go.
std::string MIMEBaseType(const SafeString& text) {
    std::string type(text.View().substr(0, 2048));
    for (char& c : type)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    type = type.substr(0, type.find(';'));
    const char* blanks = "\t\n\r ";
    const size_t first = type.find_first_not_of(blanks);
    // Text made only of blanks needs its own case, because substr throws when its start lies past
    // the end.
    type = first == std::string::npos ? std::string()
                                      : type.substr(first, type.find_last_not_of(blanks) - first + 1);
    const size_t x = type.find("/x-");
    // The index is that of the slash, so erasing two characters after it removes "x-" and keeps
    // the slash.
    if (x != std::string::npos)
        type.erase(x + 1, 2);
    return type.substr(0, 255);
}

} // namespace

SInt32 GetOverwriteUploadFolderMode(const SafeString& url) {
    return OverwriteModePreference(url, "OverwriteUploadFolder", 4);
}

SInt32 GetOverwriteUploadFileMode(const SafeString& url) {
    return OverwriteModePreference(url, "OverwriteUploadFile", 4);
}

SInt32 GetOverwriteDownloadFolderMode(const SafeString& url) {
    return OverwriteModePreference(url, "OverwriteDownloadFolder", 5);
}

SInt32 GetOverwriteDownloadFileMode(const SafeString& url) {
    return OverwriteModePreference(url, "OverwriteDownloadFile", 5);
}

OSStatus GetDownloadsFolder(FileSpec& folder) {
    // The stored folder is resolved into a local first, so a stale alias or one that leads to a
    // file never reaches the caller's variable.
    FileSpec target;
    Boolean isFolder = false;
    if (CopyPrefData(kCFPreferencesCurrentApplication, CFSTR("DownloadsFolder"), target) == noErr &&
        IsFolder(target, isFolder) == noErr && isFolder) {
        folder = target;
        return noErr;
    }
    OSStatus err = FindFolderFileSpec(kUserDomain, kDownloadsFolderType, true, folder);
    if (err != noErr)
        err = FindFolderFileSpec(kUserDomain, kDesktopFolderType, true, folder);
    return err;
}

OSStatus SetDownloadsFolder(const FileSpec& folder) {
    const OSStatus err = SetPrefAlias(kCFPreferencesCurrentApplication, CFSTR("DownloadsFolder"), folder);
    // Scheduled on failure too, since a failed call removes the preference and that change has to
    // be saved as well.
    SchedulePreferencesSave();
    return err;
}

ProtocolKind GetDefaultProtocol() {
    String255 name;
    GetPrefString(String255("DEFAULT"), String255("DefaultProtocol"), name);
    // An empty name and an unknown scheme both end up as kProtocolNone, so the one test below
    // covers both.
    const ProtocolKind kind = name.Empty() ? kProtocolNone : ProtocolFromSchemeName(name);
    return kind == kProtocolNone ? kProtocolVFTP : kind;
}

// The index is written only on a match; callers must look at the result before using it. A null
// array is simply a miss, which lets callers pass on a missing preference.
Boolean FindStringInCFArray(const SafeString& text, CFArrayRef array, SInt32& index) {
    if (array == nullptr)
        return false;
    const CFIndex count = CFArrayGetCount(array);
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(array, i);
        // Preference arrays can hold numbers or other types, and casting those to a string would
        // be invalid.
        if (element == nullptr || CFGetTypeID(element) != CFStringGetTypeID())
            continue;
        String255 entry;
        CFStringToPascalString(static_cast<CFStringRef>(element), entry);
        if (entry == text) {
            index = SInt32(i);
            return true;
        }
    }
    return false;
}

Boolean IsEditWithFileExtension(const SafeString& url) {
    CFTypeRef value = CopyAppValue("EditWithFileExtensions");
    Boolean found = false;
    if (value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID()) {
        String255 extension;
        URLFileExtension(url, extension);
        SInt32 index = 0;
        // The index is required by the search but not needed here; the array is only borrowed from
        // the value, which is released after the search.
        found = FindStringInCFArray(extension, static_cast<CFArrayRef>(value), index);
    }
    if (value != nullptr)
        CFRelease(value);
    return found;
}

void SetEditWithFileExtension(const SafeString& url, Boolean add) {
    CFTypeRef value = CopyAppValue("EditWithFileExtensions");
    // Arrays read from preferences must not be changed in place, so the edit works on a mutable
    // copy. A missing value or one of another type starts a new array, and capacity 0 sets no
    // limit on its size.
    CFMutableArrayRef array = value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID()
                                  ? CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(value))
                                  : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (value != nullptr)
        CFRelease(value);
    if (array == nullptr)
        return;
    String255 extension;
    URLFileExtension(url, extension);
    SInt32 index = -1;
    const Boolean present = FindStringInCFArray(extension, array, index);
    if (add && !present) {
        CFStringRef text = nullptr;
        MyCFStringCreateWithPascalString(extension, text);
        if (text != nullptr) {
            CFArrayAppendValue(array, text);
            // The array retains what is appended, so this gives up only the local reference.
            CFRelease(text);
        }
    } else if (!add && present) {
        CFArrayRemoveValueAtIndex(array, index);
    }
    SetAppValue("EditWithFileExtensions", array);
    CFRelease(array);
}

void ResolveTransferMode(SInt32& mode, const SafeString& urlOrPath) {
    if (mode != 0)
        return;
    // Binary is set first, so a missing list, no extension or no match all leave 2. With "txt" in
    // the list, "notes.TXT" is lower-cased to "txt", matches and gives 1.
    mode = 2;
    String255 extension;
    URLFileExtension(urlOrPath, extension);
    CFArrayRef extensions = GetPrefArray(String255("ASCIIFileExtensions"));
    SInt32 index = 0;
    if (!extension.Empty() && FindStringInCFArray(extension, extensions, index))
        mode = 1;
    if (extensions != nullptr)
        CFRelease(extensions);
}

void MIMETypeForExtension(const SafeString& extension, SafeString& mimeType) {
    // Clearing first means that an empty extension, or a lookup that fails, leaves no earlier type
    // behind.
    mimeType.Assign(std::string_view());
    if (extension.Empty())
        return;
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(extension, text);
    CFStringRef type = nullptr;
    if (text != nullptr && LSCopyMIMEInfoForExtension(text, &type, nullptr, nullptr, nullptr) == noErr &&
        type != nullptr)
        CFStringToPascalString(type, mimeType);
    SafeCFRelease(type);
    SafeCFRelease(text);
}

void MIMETypeForFileName(const SafeString& name, SafeString& mimeType) {
    String255 extension;
    FileNameExtension(name, extension);
    MIMETypeForExtension(extension, mimeType);
}

Boolean SameMIMEType(const SafeString& first, const SafeString& second) {
    // Both sides are reduced the same way, so "application/x-zip" equals "application/zip; a=b".
    // Two empty types also count as the same.
    return MIMEBaseType(first) == MIMEBaseType(second);
}

SInt64 LocalFileSize(const FileSpec& file) {
    // The alias is resolved in a copy, which leaves the caller's file reference as it was.
    FileSpec resolved = file;
    ResolveAliasFile(resolved);
    LocalItemInfo info{};
    // A result of 0 is ambiguous: an empty file gives it as well as a folder or a failed query.
    if (GetLocalItemInfo(resolved, info) != noErr || info.isFolder)
        return 0;
    return SInt64(info.dataSize);
}
