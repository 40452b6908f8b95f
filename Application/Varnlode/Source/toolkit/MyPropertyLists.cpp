#include "toolkit/MyPropertyLists.h"

#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileOps.h"

namespace {

template <class T>
OSStatus ReadTypedFile(const FileSpec& file, CFOptionFlags mutability, CFTypeID type, T& out) {
    CFPropertyListRef list = nullptr;
    OSStatus err = ReadPropertyListFile(file, mutability, list);
    if (err != noErr)
        return err;
    if (!list || CFGetTypeID(list) != type) {
        SafeCFRelease(list);
        return coreFoundationUnknownErr;
    }
    out = static_cast<T>(list);
    return noErr;
}

OSStatus WriteDataToURL(CFURLRef url, CFDataRef data) {
    SInt32 errorCode = 0;
    if (!CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &errorCode) && errorCode == 0)
        errorCode = kCFURLUnknownError;
    return errorCode;
}

// The four numbers under `keys`, or the status of the first that cannot be read.
OSStatus ReadFourFloats(CFDictionaryRef dictionary, const char* const keys[4], float values[4]) {
    OSStatus first = noErr;
    for (int i = 0; i < 4; ++i) {
        OSStatus err = MyCFDictionaryGetFloat32(dictionary, String255(keys[i]), values[i]);
        if (first == noErr)
            first = err;
    }
    return first;
}

} // namespace

OSStatus CreateMutableDictionary(CFMutableDictionaryRef& dictionary) {
    return CreateMutableDictionaryWithCapacity(0, dictionary);
}

OSStatus CreateMutableDictionaryWithCapacity(CFIndex capacity, CFMutableDictionaryRef& dictionary) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, capacity, &kCFTypeDictionaryKeyCallBacks,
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

OSStatus ReadPropertyListFile(const FileSpec& file, CFOptionFlags mutability, CFPropertyListRef& list) {
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURL(file, url);
    if (err != noErr)
        return err;
    err = ReadPropertyListFromURL(url, mutability, list);
    SafeCFRelease(url);
    return err;
}

OSStatus ReadDictionaryFile(const FileSpec& file, CFOptionFlags mutability, CFDictionaryRef& dictionary) {
    return ReadTypedFile(file, mutability, CFDictionaryGetTypeID(), dictionary);
}

OSStatus ReadArrayFile(const FileSpec& file, CFOptionFlags mutability, CFArrayRef& array) {
    return ReadTypedFile(file, mutability, CFArrayGetTypeID(), array);
}

OSStatus ReadSetFile(const FileSpec& file, CFOptionFlags mutability, CFSetRef& set) {
    return ReadTypedFile(file, mutability, CFSetGetTypeID(), set);
}

OSStatus WritePropertyListToURL(CFURLRef url, CFPropertyListRef list) {
    CFDataRef data = CFPropertyListCreateXMLData(nullptr, list);
    if (!data)
        return coreFoundationUnknownErr;
    OSStatus err = WriteDataToURL(url, data);
    SafeCFRelease(data);
    return err;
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
    err = WriteDataToURL(url, data);
    SafeCFRelease(data);
    SafeCFRelease(url);
    return err;
}

OSStatus CreateRectDictionary(const CGRect& rect, CFMutableDictionaryRef& dictionary) {
    CFMutableDictionaryRef made = nullptr;
    OSStatus err = CreateMutableDictionary(made);
    if (err != noErr)
        return err;
    MyCFDictionarySetFloat32(made, String255("x"), rect.origin.x);
    MyCFDictionarySetFloat32(made, String255("y"), rect.origin.y);
    MyCFDictionarySetFloat32(made, String255("width"), rect.size.width);
    MyCFDictionarySetFloat32(made, String255("height"), rect.size.height);
    dictionary = made;
    return noErr;
}

OSStatus ReadRectDictionary(CFDictionaryRef dictionary, CGRect& rect) {
    static const char* const kOriginAndSize[4] = {"x", "y", "width", "height"};
    static const char* const kEdges[4] = {"Top", "Left", "Bottom", "Right"};
    float v[4];
    OSStatus err = ReadFourFloats(dictionary, kOriginAndSize, v);
    if (err == noErr) {
        rect = CGRect{{v[0], v[1]}, {v[2], v[3]}};
        return noErr;
    }
    err = ReadFourFloats(dictionary, kEdges, v);
    if (err == noErr)
        rect = CGRect{{v[1], v[0]}, {v[3] - v[1], v[2] - v[0]}};
    return err;
}
