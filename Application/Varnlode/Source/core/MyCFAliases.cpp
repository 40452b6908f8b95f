// The alias operations of the Core Foundation helpers (MyCFUtilities.h), kept
// apart because they stand on the file layer's alias records.
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"

// The value must be a CFData; a missing key or another type gives coreFoundationUnknownErr and
// leaves spec alone. Its bytes are copied into a handle first, since ResolveAliasRecord works on a
// handle.
OSStatus MyCFDictionaryGetAlias(CFDictionaryRef dict, CFStringRef key, FileSpec& spec) {
    CFTypeRef value = dict && key ? CFDictionaryGetValue(dict, key) : nullptr;
    if (!value || CFGetTypeID(value) != CFDataGetTypeID())
        return coreFoundationUnknownErr;
    auto data = static_cast<CFDataRef>(value);
    Handle h = nullptr;
    OSStatus err = MyPtrToHand(CFDataGetBytePtr(data), Size(CFDataGetLength(data)), h);
    if (err == noErr) {
        Boolean wasChanged = false;
        // wasChanged is dropped, so the record in the dictionary stays as it was stored.
        err = ResolveAliasRecord(nullptr, reinterpret_cast<AliasHandle>(h), spec, wasChanged);
    }
    MyDisposeHandle(h);
    return err;
}

// Failures are silent: the dictionary then keeps whatever it held under the key.
void MyCFDictionarySetAlias(CFMutableDictionaryRef dict, CFStringRef key, const FileSpec& spec) {
    if (!dict || !key)
        return;
    AliasHandle alias = nullptr;
    if (NewAliasRecord(nullptr, spec, alias) != noErr || !alias)
        return;
    CFDataRef data = nullptr;
    if (CreateCFDataFromHandle(reinterpret_cast<Handle>(alias), data) == noErr && data)
        CFDictionarySetValue(dict, key, data);
    // A dictionary with the CFType callbacks holds its own reference by now.
    SafeCFRelease(data);
    DisposeAlias(alias);
}
