#include "core/MyAEHelpers.h"

#include "core/MyCFBasics.h"
#include "CarbonCore/MemoryManager.h"
#include "core/MyStrings.h"

#include <cstring>
#include <string>

namespace {

// Reads a parameter of exactly `size` bytes of `type` (coerced where the
// manager can), leaving `value` alone on any failure.
OSStatus GetParamValueExact(const AppleEvent& event, AEKeyword keyword, DescType type, void* value,
                            Size size) {
    UInt8 scratch[8];
    Size actual = 0;
    OSStatus err = AEGetParamPtr(&event, keyword, type, nullptr, scratch, sizeof scratch, &actual);
    if (err != noErr)
        return err;
    if (actual != size)
        return kAEValueSizeErr;
    std::memcpy(value, scratch, size_t(size));
    return noErr;
}

} // namespace

void MyAEInitializeDesc(AEDesc& desc) {
    AEInitializeDesc(&desc);
}

void MyAEDisposeDesc(AEDesc& desc) {
    AEDisposeDesc(&desc);
    AEInitializeDesc(&desc);
}

OSStatus MakeFSSpecDesc(const FileSpec& spec, AEDesc& desc) {
    FSSpec classic;
    OSStatus err = FileSpecToFSSpec(spec, classic);
    if (err != noErr)
        return err;
    return AECreateDesc(typeFSS, &classic, sizeof classic, &desc);
}

OSStatus MakePSNAddressDesc(const ProcessSerialNumber& psn, AEDesc& desc) {
    return AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &desc);
}

void AppendFileURLToList(AEDescList& list, const FileSpec& spec) {
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(spec, url) != noErr)
        return;
    // The URL's text has white space and other unsafe characters escaped.
    CFStringRef text = CFURLGetString(url);
    CFIndex length = CFStringGetLength(text);
    std::string bytes(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)), '\0');
    CFIndex used = 0;
    CFIndex converted =
        CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(bytes.data()), CFIndex(bytes.size()), &used);
    if (converted == length)
        AEPutPtr(&list, 0, typeFileURL, bytes.data(), used);
    SafeCFRelease(url);
}

OSStatus GetDescFileSpec(const AEDesc& desc, FileSpec& spec) {
    FileSpec found;
    AEDesc coerced;
    if (AECoerceDesc(&desc, typeFSRef, &coerced) == noErr) {
        FSRef ref;
        bool ok = AEGetDescDataSize(&coerced) == Size(sizeof ref) &&
                  AEGetDescData(&coerced, &ref, sizeof ref) == noErr && FSRefToFileSpec(ref, found) == noErr;
        AEDisposeDesc(&coerced);
        if (ok) {
            spec = found;
            return noErr;
        }
    }
    OSStatus err = AECoerceDesc(&desc, typeFSS, &coerced);
    if (err != noErr)
        return err;
    FSSpec classic;
    if (AEGetDescDataSize(&coerced) != Size(sizeof classic)) {
        AEDisposeDesc(&coerced);
        return kAEValueSizeErr;
    }
    AEGetDescData(&coerced, &classic, sizeof classic);
    AEDisposeDesc(&coerced);
    err = FSSpecToFileSpec(classic, found);
    if (err != noErr && err != fnfErr)
        return err; // a missing item is a valid answer; anything else is not
    spec = found;
    return noErr;
}

OSStatus GetNthFileSpec(const AEDescList& list, long index, FileSpec& spec) {
    AEDesc item;
    OSStatus err = AEGetNthDesc(&list, index, typeWildCard, nullptr, &item);
    if (err != noErr)
        return err;
    err = GetDescFileSpec(item, spec);
    AEDisposeDesc(&item);
    return err;
}

namespace {

// A file URL's bytes (UTF-8) as a FileSpec, also of a missing item in an
// existing folder.
OSStatus FileSpecOfURLBytes(const std::string& bytes, FileSpec& spec) {
    CFURLRef url = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                        CFIndex(bytes.size()), kCFStringEncodingUTF8, nullptr);
    if (url == nullptr)
        return errAECoercionFail;
    FileSpec found;
    OSStatus err = CFURLToFileSpec(url, found);
    CFRelease(url);
    if (err == noErr)
        spec = found;
    return err;
}

} // namespace

OSStatus GetFileParam(const AppleEvent& event, AEKeyword keyword, FileSpec& spec) {
    AEDesc param;
    OSStatus err = AEGetParamDesc(&event, keyword, typeWildCard, &param);
    if (err != noErr)
        return err;
    if (param.descriptorType == typeFileURL) {
        std::string bytes(size_t(AEGetDescDataSize(&param)), '\0');
        AEGetDescData(&param, bytes.data(), Size(bytes.size()));
        AEDisposeDesc(&param);
        return FileSpecOfURLBytes(bytes, spec);
    }
    err = GetDescFileSpec(param, spec);
    AEDesc text;
    if (err != noErr && AECoerceDesc(&param, typeUTF8Text, &text) == noErr) {
        std::string bytes(size_t(AEGetDescDataSize(&text)), '\0');
        AEGetDescData(&text, bytes.data(), Size(bytes.size()));
        AEDisposeDesc(&text);
        if (bytes.compare(0, 7, "file://") == 0)
            err = FileSpecOfURLBytes(bytes, spec);
    }
    AEDisposeDesc(&param);
    return err;
}

OSStatus PutFileSpecParam(AppleEvent& event, AEKeyword keyword, const FileSpec& spec) {
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURLAllowMissing(spec, url);
    if (err != noErr)
        return err;
    CFStringRef text = CFURLGetString(url);
    const CFIndex length = CFStringGetLength(text);
    std::string bytes(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)), '\0');
    CFIndex used = 0;
    const CFIndex converted =
        CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(bytes.data()), CFIndex(bytes.size()), &used);
    CFRelease(url);
    if (converted != length)
        return errAECoercionFail;
    return AEPutParamPtr(&event, keyword, typeFileURL, bytes.data(), used);
}

OSStatus PutEnumParam(AppleEvent& event, AEKeyword keyword, OSType value) {
    return AEPutParamPtr(&event, keyword, typeEnumerated, &value, sizeof value);
}

OSStatus PutBooleanParam(AppleEvent& event, AEKeyword keyword, Boolean value) {
    UInt8 byte = value ? 1 : 0;
    return AEPutParamPtr(&event, keyword, typeBoolean, &byte, 1);
}

OSStatus MakeSelfAddressDesc(AEAddressDesc& desc) {
    const ProcessSerialNumber self{0, kCurrentProcess};
    return AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &desc);
}

SInt16 GetEventReturnID(const AppleEvent& event) {
    SInt32 rtid = 0;
    Size actual = 0;
    if (AEGetAttributePtr(&event, keyReturnIDAttr, typeSInt32, nullptr, &rtid, sizeof rtid, &actual) !=
            noErr ||
        actual != Size(sizeof rtid))
        return -1;
    return SInt16(UInt16(UInt32(rtid) & 0xFFFF));
}

void PutReplyResult(AppleEvent& reply, SInt32 value, Boolean asDirectObject) {
    AEDesc result;
    if (AECreateDesc(typeSInt32, &value, sizeof value, &result) != noErr)
        return;
    AEPutParamDesc(&reply, asDirectObject ? keyDirectObject : keyErrorNumber, &result);
    AEDisposeDesc(&result);
}

OSStatus GetEnumParam(const AppleEvent& event, AEKeyword keyword, OSType& value) {
    return GetParamValueExact(event, keyword, typeEnumerated, &value, sizeof value);
}

OSStatus GetBooleanParam(const AppleEvent& event, AEKeyword keyword, Boolean& value) {
    UInt8 byte = 0;
    OSStatus err = GetParamValueExact(event, keyword, typeBoolean, &byte, 1);
    if (err == noErr)
        value = byte != 0;
    return err;
}

OSStatus MakeTextDesc(const SafeString& text, AEDesc& desc) {
    return AECreateDesc(typeUTF8Text, text.Chars(), Size(text.length), &desc);
}

OSStatus GetDescText(const AEDesc& desc, SafeString& text) {
    AEDesc coerced;
    OSStatus err = AECoerceDesc(&desc, typeUTF8Text, &coerced);
    if (err != noErr)
        return err;
    Size size = AEGetDescDataSize(&coerced);
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    err = AEGetDescData(&coerced, bytes.data(), size);
    AEDisposeDesc(&coerced);
    if (err == noErr)
        text.Assign(bytes);
    return err;
}

OSStatus GetNthText(const AEDescList& list, long index, SafeString& text) {
    AEDesc item;
    OSStatus err = AEGetNthDesc(&list, index, typeWildCard, nullptr, &item);
    if (err != noErr)
        return err;
    err = GetDescText(item, text);
    AEDisposeDesc(&item);
    return err;
}

OSStatus GetDescDataOfSize(const AEDesc& desc, DescType type, void* buffer, Size size) {
    AEDesc coerced;
    OSStatus err = AECoerceDesc(&desc, type, &coerced);
    if (err != noErr)
        return err;
    if (AEGetDescDataSize(&coerced) != size)
        err = kAEValueSizeErr;
    else
        err = AEGetDescData(&coerced, buffer, size);
    AEDisposeDesc(&coerced);
    return err;
}

OSStatus GetTextParam(const AppleEvent& event, AEKeyword keyword, SafeString& text) {
    AEDesc param;
    // AEGetKeyDesc reads events and plain records alike.
    OSStatus err = AEGetKeyDesc(&event, keyword, typeUTF8Text, &param);
    if (err != noErr)
        return err;
    err = GetDescText(param, text);
    AEDisposeDesc(&param);
    return err;
}

OSStatus PutTextParam(AppleEvent& event, AEKeyword keyword, const SafeString& text) {
    // AEPutKeyPtr takes events and plain records alike.
    return AEPutKeyPtr(&event, keyword, typeUTF8Text, text.Chars(), Size(text.length));
}

OSStatus PutCFStringParam(AppleEvent& event, AEKeyword keyword, CFStringRef text) {
    Handle bytes = nullptr;
    OSStatus err = CFStringToHandle(text, kCFStringEncodingUTF8, 0, bytes);
    if (err != noErr)
        return err;
    err = AEPutKeyPtr(&event, keyword, typeUTF8Text, *bytes, GetHandleSize(bytes));
    DisposeHandle(bytes);
    return err;
}

OSStatus CheckRequiredParams(const AppleEvent& event) {
    DescType type = 0;
    Size size = 0;
    OSStatus err = AEGetAttributePtr(&event, keyMissedKeywordAttr, typeWildCard, &type, nullptr, 0, &size);
    if (err == errAEDescNotFound)
        return noErr;
    if (err == noErr)
        return errAEEventNotHandled;
    return err;
}

OSStatus MakeCompDesc(SInt64 value, AEDesc& desc) {
    return AECreateDesc(typeComp, &value, sizeof value, &desc);
}

OSStatus MakeEnumDesc(OSType value, AEDesc& desc) {
    return AECreateDesc(typeEnumerated, &value, sizeof value, &desc);
}

OSStatus MakeBooleanDesc(Boolean value, AEDesc& desc) {
    UInt8 byte = value ? 1 : 0;
    return AECreateDesc(typeBoolean, &byte, 1, &desc);
}

OSStatus GetDescComp(const AEDesc& desc, SInt64& value) {
    SInt64 v = 0;
    OSStatus err = GetDescDataOfSize(desc, typeComp, &v, sizeof v);
    if (err == noErr)
        value = v;
    return err;
}

OSStatus GetDescBoolean(const AEDesc& desc, Boolean& value) {
    UInt8 byte = 0;
    OSStatus err = GetDescDataOfSize(desc, typeBoolean, &byte, 1);
    if (err == noErr)
        value = byte != 0;
    return err;
}
