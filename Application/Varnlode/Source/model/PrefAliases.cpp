/*
 * Turns a file into alias bytes held as CFData under a preference key, and turns such bytes back
 * into a file through the alias resolver; both directions go through a temporary handle that is
 * disposed before returning.
 */
#include "model/PrefAliases.h"

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFPreferences.h"
#include "CarbonCore/MemoryManager.h"
#include "core/MyFileInfo.h"

OSStatus SetPrefAlias(CFStringRef applicationID, CFStringRef key, const FileSpec& item) {
    AliasHandle alias = nullptr;
    const OSStatus err = NewAliasRecord(nullptr, item, alias);
    if (err != noErr || alias == nullptr) {
        CFPreferencesSetAppValue(key, nullptr, applicationID);
        // A null alias without an error must still count as a failure, so it is answered as
        // memFullErr.
        return err != noErr ? err : OSStatus(memFullErr);
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias),
                                  CFIndex(GetHandleSize(reinterpret_cast<Handle>(alias))));
    // CFDataCreate has copied the bytes, so the handle can go whether or not the data was made.
    DisposeHandle(reinterpret_cast<Handle>(alias));
    if (data == nullptr) {
        CFPreferencesSetAppValue(key, nullptr, applicationID);
        return memFullErr;
    }
    CFPreferencesSetAppValue(key, data, applicationID);
    CFRelease(data);
    return noErr;
}

OSStatus CopyPrefData(CFStringRef applicationID, CFStringRef key, FileSpec& item) {
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, applicationID);
    if (value == nullptr)
        return kPrefAliasNoDataErr;
    if (CFGetTypeID(value) != CFDataGetTypeID()) {
        CFRelease(value);
        return kPrefAliasNoDataErr;
    }
    const auto data = static_cast<CFDataRef>(value);
    // The alias is rebuilt from the bytes read, never from a size they claim.
    Handle bytes = NewHandle(Size(CFDataGetLength(data)));
    if (bytes == nullptr) {
        CFRelease(value);
        return memFullErr;
    }
    CFDataGetBytes(data, CFRangeMake(0, CFDataGetLength(data)), reinterpret_cast<UInt8*>(*bytes));
    CFRelease(value);
    Boolean changed = false;
    // The changed answer is not used: the stored bytes stay as written even when the resolver
    // updated the alias.
    const OSStatus err = ResolveAliasRecord(nullptr, reinterpret_cast<AliasHandle>(bytes), item, changed);
    DisposeHandle(bytes);
    return err;
}
