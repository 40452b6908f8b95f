/*
 * Turns a resource name into a property list. The main bundle supplies a URL, the file behind it
 * is parsed, and the root goes to the caller, who must release it. The typed readers compare the
 * root's CFTypeID before casting, while the two plain ones hand over whatever root was read.
 */
#include "toolkit/MyBundleResources.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "toolkit/MyPropertyLists.h"

namespace {

OSStatus ReadResource(const SafeString& name, CFOptionFlags mutability, CFPropertyListRef& list) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(CFBundleGetMainBundle(), name, url);
    if (err != noErr)
        return err;
    CFPropertyListRef read = nullptr;
    err = ReadPropertyListFromURL(url, mutability, read);
    SafeCFRelease(url);
    if (err == noErr)
        list = read;
    return err;
}

template <class T>
OSStatus ReadTypedResource(const SafeString& name, CFOptionFlags mutability, CFTypeID type, T& out) {
    CFPropertyListRef list = nullptr;
    OSStatus err = ReadResource(name, mutability, list);
    if (err != noErr)
        return err;
    // `out` is written after this check, so on a mismatch the caller's variable stays as it was
    // and the list just read is released here.
    if (CFGetTypeID(list) != type) {
        SafeCFRelease(list);
        return coreFoundationUnknownErr;
    }
    out = static_cast<T>(const_cast<void*>(list));
    return noErr;
}

} // namespace

OSStatus ReadPropertyListResource(const SafeString& name, CFPropertyListRef& list) {
    return ReadResource(name, kCFPropertyListImmutable, list);
}

OSStatus ReadMutablePropertyListResource(const SafeString& name, CFPropertyListRef& list) {
    return ReadResource(name, kCFPropertyListMutableContainers, list);
}

OSStatus ReadDictionaryResource(const SafeString& name, CFDictionaryRef& dictionary) {
    return ReadTypedResource(name, kCFPropertyListImmutable, CFDictionaryGetTypeID(), dictionary);
}

OSStatus ReadArrayResource(const SafeString& name, CFArrayRef& array) {
    return ReadTypedResource(name, kCFPropertyListImmutable, CFArrayGetTypeID(), array);
}

// Mutable and immutable arrays share one CFTypeID, so the check cannot tell them apart; mutability
// rests on the read option alone.
OSStatus ReadMutableArrayResource(const SafeString& name, CFMutableArrayRef& array) {
    return ReadTypedResource(name, kCFPropertyListMutableContainers, CFArrayGetTypeID(), array);
}
