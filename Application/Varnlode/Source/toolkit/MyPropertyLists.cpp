#include "toolkit/MyPropertyLists.h"

#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileOps.h"

namespace {

template <class T>
OSStatus ReadTypedFile(const FileSpec& file, CFOptionFlags mutability, CFTypeID type, T& out) {
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURL(file, url);
    if (err != noErr)
        return err;
    CFPropertyListRef list = nullptr;
    err = ReadPropertyListFromURL(url, mutability, list);
    SafeCFRelease(url);
    if (err != noErr)
        return err;
    if (!list || CFGetTypeID(list) != type) {
        SafeCFRelease(list);
        return coreFoundationUnknownErr;
    }
    out = static_cast<T>(list);
    return noErr;
}

} // namespace

OSStatus CreateMutableDictionary(CFMutableDictionaryRef& dictionary) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (!made)
        return coreFoundationUnknownErr;
    dictionary = made;
    return noErr;
}

OSStatus CreateMutableArray(CFMutableArrayRef& array) {
    return CreateMutableArrayWithCapacity(0, array);
}

OSStatus CreateMutableArrayWithCapacity(CFIndex capacity, CFMutableArrayRef& array) {
    CFMutableArrayRef made = CFArrayCreateMutable(nullptr, capacity, &kCFTypeArrayCallBacks);
    if (!made)
        return coreFoundationUnknownErr;
    array = made;
    return noErr;
}

OSStatus CreateCFURLFromString(const SafeString& text, CFURLRef& url) {
    CFURLRef made = CFURLCreateWithBytes(nullptr, text.Chars(), text.length, kCFStringEncodingUTF8, nullptr);
    if (!made)
        return coreFoundationUnknownErr;
    url = made;
    return noErr;
}

OSStatus ReadPropertyListFromURL(CFURLRef url, CFOptionFlags mutability, CFPropertyListRef& list) {
    CFDataRef data = nullptr;
    SInt32 errorCode = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &errorCode) &&
        errorCode == 0)
        errorCode = kCFURLUnknownError;
    if (errorCode != 0) {
        SafeCFRelease(data);
        return errorCode;
    }
    list = CFPropertyListCreateFromXMLData(nullptr, data, mutability, nullptr);
    SafeCFRelease(data);
    return list ? OSStatus(noErr) : OSStatus(coreFoundationUnknownErr);
}

OSStatus ReadDictionaryFile(const FileSpec& file, CFOptionFlags mutability, CFDictionaryRef& dictionary) {
    return ReadTypedFile(file, mutability, CFDictionaryGetTypeID(), dictionary);
}

OSStatus ReadArrayFile(const FileSpec& file, CFOptionFlags mutability, CFArrayRef& array) {
    return ReadTypedFile(file, mutability, CFArrayGetTypeID(), array);
}

OSStatus WritePropertyListToFile(const FileSpec& file, CFPropertyListRef list) {
    // The list is turned into XML before the file is touched: a list that
    // cannot be written must not cost the user the file's old contents.
    CFDataRef data = CFPropertyListCreateXMLData(nullptr, list);
    if (!data)
        return coreFoundationUnknownErr;
    // Made anew, or emptied in place so the file keeps its identity; any
    // other failure shows in the steps after.
    if (CreateFileWithCreatorType(file, 0, 0) == dupFNErr)
        TruncateForks(file, true, true);
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURL(file, url);
    if (err != noErr) {
        SafeCFRelease(data);
        return err;
    }
    SInt32 errorCode = 0;
    if (!CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &errorCode) && errorCode == 0)
        errorCode = kCFURLUnknownError;
    SafeCFRelease(data);
    SafeCFRelease(url);
    return errorCode;
}
