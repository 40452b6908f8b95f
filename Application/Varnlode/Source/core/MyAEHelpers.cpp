/*
 * Moves values between C++ types and Apple event descriptors, in single descriptors, event
 * parameters, lists and replies, and sends events. Reading goes through a coercion to the wanted
 * type and, for fixed-size values, a check that the size matches; writing passes the value's bytes
 * to the Apple Event Manager, which copies them. Files are put into events and lists as file URLs,
 * which can also name missing items, and are read from several descriptor types. A descriptor,
 * handle or CFString handed back belongs to the caller, while temporary ones are disposed of on
 * the way out, also after errors.
 */
#include "core/MyAEHelpers.h"

#include "core/MyCFBasics.h"
#include "CoreFoundation/UTCUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyStringUtils.h"
#include "CarbonCore/MemoryManager.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"

#include <cstring>
#include <string>

void MyAEInitializeDesc(AEDesc& desc) {
    AEInitializeDesc(&desc);
}

// Leaves a null descriptor behind, so that disposing of the same variable again has nothing to
// free.
void MyAEDisposeDesc(AEDesc& desc) {
    AEDisposeDesc(&desc);
    AEInitializeDesc(&desc);
}

// Works for a missing item too, but an FSSpec name holds at most 63 bytes, so a longer name
// arrives shortened. The file URL functions below have no such limit.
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

// A file that cannot be written as a URL is left out without notice, so the list can end up
// shorter than the number of calls.
void AppendFileURLToList(AEDescList& list, const FileSpec& spec) {
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(spec, url) != noErr)
        return;
    // The URL's text has white space and other unsafe characters escaped.
    CFStringRef text = CFURLGetString(url);
    // The buffer is sized for the longest possible UTF-8 form; the number of bytes really written
    // comes back in `used`, and only those go into the list.
    CFIndex length = CFStringGetLength(text);
    std::string bytes(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)), '\0');
    CFIndex used = 0;
    CFIndex converted =
        CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(bytes.data()), CFIndex(bytes.size()), &used);
    // Fewer characters converted than asked for would mean a cut URL naming some other item, so
    // nothing is added then.
    if (converted == length)
        AEPutPtr(&list, 0, typeFileURL, bytes.data(), used);
    // The text belongs to the URL, so the URL may go only after the bytes have been taken.
    SafeCFRelease(url);
}

// Tries an FSRef first, which can only stand for an existing item, and then an FSSpec, which can
// also name a missing one. `spec` changes only on success.
OSStatus GetDescFileSpec(const AEDesc& desc, FileSpec& spec) {
    FileSpec found;
    AEDesc coerced;
    if (AECoerceDesc(&desc, typeFSRef, &coerced) == noErr) {
        FSRef ref;
        // All the checks are gathered in one flag so that the coerced descriptor is disposed of in
        // one place. If one of them fails, the FSSpec gets its turn.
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
    // The copy below fills a fixed struct, so data of another size is refused before it is read.
    if (AEGetDescDataSize(&coerced) != Size(sizeof classic)) {
        AEDisposeDesc(&coerced);
        return kAEValueSizeErr;
    }
    AEGetDescData(&coerced, &classic, sizeof classic);
    AEDisposeDesc(&coerced);
    err = FSSpecToFileSpec(classic, found);
    if (err != noErr && err != fnfErr)
        return err; // a missing item is a valid answer; anything else is not
    // The caller gets noErr for a missing item as well and has to look for itself whether the item
    // exists.
    spec = found;
    return noErr;
}

// The index counts from 1, as in AEGetNthDesc. The wild card leaves the item's type as it is, so
// that GetDescFileSpec can choose the coercions.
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
    // No URL comes back when the bytes do not form one; that is reported as a failed coercion.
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
    // Decoded directly, which works for missing items too. A bad URL ends here with its error and
    // is not tried as anything else.
    if (param.descriptorType == typeFileURL) {
        std::string bytes(size_t(AEGetDescDataSize(&param)), '\0');
        AEGetDescData(&param, bytes.data(), Size(bytes.size()));
        AEDisposeDesc(&param);
        return FileSpecOfURLBytes(bytes, spec);
    }
    err = GetDescFileSpec(param, spec);
    AEDesc text;
    // Only tried after the file types have failed. Other text, such as a plain path, leaves `err`
    // as GetDescFileSpec set it.
    if (err != noErr && AECoerceDesc(&param, typeUTF8Text, &text) == noErr) {
        std::string bytes(size_t(AEGetDescDataSize(&text)), '\0');
        AEGetDescData(&text, bytes.data(), Size(bytes.size()));
        AEDisposeDesc(&text);
        if (BeginsWith(String2502(bytes), String15("file://"), false))
            err = FileSpecOfURLBytes(bytes, spec);
    }
    AEDisposeDesc(&param);
    return err;
}

// Does the same conversion as AppendFileURLToList, but tells the caller about a failure.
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
    // The bytes are already copied and `text` is not used again, so the URL can go before the
    // error check.
    CFRelease(url);
    if (converted != length)
        return errAECoercionFail;
    return AEPutParamPtr(&event, keyword, typeFileURL, bytes.data(), used);
}

OSStatus PutEnumParam(AppleEvent& event, AEKeyword keyword, OSType value) {
    return AEPutParamPtr(&event, keyword, typeEnumerated, &value, sizeof value);
}

OSStatus PutBooleanParam(AppleEvent& event, AEKeyword keyword, Boolean value) {
    // The type holds one byte, and any value but zero is sent as 1.
    UInt8 byte = value ? 1 : 0;
    return AEPutParamPtr(&event, keyword, typeBoolean, &byte, 1);
}

OSStatus MakeSelfAddressDesc(AEAddressDesc& desc) {
    // With a high part of 0, kCurrentProcess stands for the calling process, so its real serial
    // number need not be looked up.
    const ProcessSerialNumber self{0, kCurrentProcess};
    return AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &desc);
}

// Reads the attribute as 32 bits and keeps the low 16 as a signed number: 65534 is 0xFFFE and
// comes back as -2. A missing attribute or one of the wrong size gives -1.
SInt16 GetEventReturnID(const AppleEvent& event) {
    SInt32 rtid = 0;
    Size actual = 0;
    if (AEGetAttributePtr(&event, keyReturnIDAttr, typeSInt32, nullptr, &rtid, sizeof rtid, &actual) !=
            noErr ||
        actual != Size(sizeof rtid))
        return -1;
    return SInt16(UInt16(UInt32(rtid) & 0xFFFF));
}

// Stores the number as the reply's direct object or as its error number. Failures are dropped, as
// the function has no result.
void PutReplyResult(AppleEvent& reply, SInt32 value, Boolean asDirectObject) {
    AEDesc result;
    if (AECreateDesc(typeSInt32, &value, sizeof value, &result) != noErr)
        return;
    AEPutParamDesc(&reply, asDirectObject ? keyDirectObject : keyErrorNumber, &result);
    AEDisposeDesc(&result);
}

void PutReplyErrorText(AppleEvent& reply, OSStatus status, const SafeString& serverReply) {
    // A null reply means that the sender wants none, and success needs no text.
    if (status == noErr || reply.descriptorType == typeNull)
        return;
    AEDesc given{typeNull, nullptr};
    // Just asks whether an error text is there, since one already put in the reply wins. The copy
    // this makes must still be disposed of.
    if (AEGetParamDesc(&reply, keyErrorString, typeWildCard, &given) == noErr) {
        AEDisposeDesc(&given);
        return;
    }
    String2502 text;
    GetFailureText(status, serverReply, text);
    AEPutParamPtr(&reply, keyErrorString, typeUTF8Text, text.Chars(), Size(text.length));
}

OSStatus GetEnumParam(const AppleEvent& event, AEKeyword keyword, OSType& value) {
    return GetParamValueExact(event, keyword, typeEnumerated, &value, sizeof value);
}

// The variable changes only on success, so a caller can set a default before the call.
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

// `text` is assigned only after the data was read without error, so it keeps its old content on
// failure.
OSStatus GetDescText(const AEDesc& desc, SafeString& text) {
    AEDesc coerced;
    OSStatus err = AECoerceDesc(&desc, typeUTF8Text, &coerced);
    if (err != noErr)
        return err;
    Size size = AEGetDescDataSize(&coerced);
    // A negative size would become a huge number in the unsigned cast, so it is taken as 0.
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
    // The event gets its own copy of the bytes, so the handle can be disposed of straight after.
    err = AEPutKeyPtr(&event, keyword, typeUTF8Text, *bytes, GetHandleSize(bytes));
    DisposeHandle(bytes);
    return err;
}

// Call it after the handler has read its parameters: the attribute exists only while a required
// one has not been fetched.
OSStatus CheckRequiredParams(const AppleEvent& event) {
    DescType type = 0;
    Size size = 0;
    // No buffer is passed, as only the presence of the attribute matters.
    OSStatus err = AEGetAttributePtr(&event, keyMissedKeywordAttr, typeWildCard, &type, nullptr, 0, &size);
    // Not finding the attribute is the good case; finding it means that a parameter was
    // overlooked.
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
    OSStatus err = CoerceDescDataExact(desc, typeComp, &v, sizeof v);
    if (err == noErr)
        value = v;
    return err;
}

OSStatus GetDescBoolean(const AEDesc& desc, Boolean& value) {
    UInt8 byte = 0;
    OSStatus err = CoerceDescDataExact(desc, typeBoolean, &byte, 1);
    if (err == noErr)
        value = byte != 0;
    return err;
}

// ---------------------------------------------------------------------------
// Coercion and the values in descriptors

namespace {

// A fixed-size value of a descriptor, the variable untouched on failure.
template <class T> OSStatus GetDescValue(const AEDesc& desc, DescType type, T& value) {
    T v{};
    OSStatus err = CoerceDescDataExact(desc, type, &v, sizeof v);
    if (err == noErr)
        value = v;
    return err;
}

// T may have at most 8 bytes, the size of the scratch buffer in GetParamValueExact; a larger one
// gives paramErr.
template <class T> OSStatus GetParamOf(const AppleEvent& event, AEKeyword keyword, DescType type, T& value) {
    return GetParamValueExact(event, keyword, type, &value, sizeof value);
}

// The bytes of a handle, its lock state as it was afterwards.
template <class F> OSStatus WithHandleBytes(Handle bytes, F use) {
    const SInt8 state = HGetState(bytes);
    // The bytes could move in memory while `use` runs, and the pointer passed to it would then be
    // stale.
    HLock(bytes);
    OSStatus err = use(*bytes, GetHandleSize(bytes));
    // Restores the saved state instead of just unlocking, so a handle the caller had locked stays
    // locked.
    HSetState(bytes, state);
    return err;
}

} // namespace

OSStatus GetParamValueExact(const AppleEvent& event, AEKeyword keyword, DescType type, void* value,
                            Size size) {
    // The data lands here first, because AEGetParamPtr copies what fits even when the size is
    // wrong. This way `value` is untouched unless everything matched.
    UInt8 scratch[8];
    if (size > Size(sizeof scratch))
        return paramErr;
    Size actual = 0;
    OSStatus err = AEGetParamPtr(&event, keyword, type, nullptr, scratch, sizeof scratch, &actual);
    if (err != noErr)
        return err;
    // `actual` is the full size of the data, also when it exceeds the buffer. A value of 4 bytes
    // read where 2 are wanted gives kAEValueSizeErr.
    if (actual != size)
        return kAEValueSizeErr;
    std::memcpy(value, scratch, size_t(size));
    return noErr;
}

// Has no limit of 8 bytes, but writes straight into the caller's buffer, which may be changed even
// when kAEValueSizeErr comes back.
OSStatus GetParamValue(const AppleEvent& event, AEKeyword keyword, DescType type, void* buffer, Size size) {
    Size actual = 0;
    OSStatus err = AEGetParamPtr(&event, keyword, type, nullptr, buffer, size, &actual);
    if (err == noErr && actual != size)
        err = kAEValueSizeErr;
    return err;
}

// Copies what fits and reports the full size: 300 bytes read into a buffer of 255 give 255 bytes
// and a `fullSize` of 300. Compare the two to notice a cut. On failure `fullSize` is 0.
OSStatus CoerceDescData(const AEDesc& desc, DescType type, void* buffer, Size bufferSize, Size& fullSize) {
    fullSize = 0;
    AEDesc coerced;
    OSStatus err = AECoerceDesc(&desc, type, &coerced);
    if (err != noErr)
        return err;
    const Size size = AEGetDescDataSize(&coerced);
    err = AEGetDescData(&coerced, buffer, size < bufferSize ? size : bufferSize);
    AEDisposeDesc(&coerced);
    if (err == noErr)
        fullSize = size;
    return err;
}

OSStatus CoerceDescDataExact(const AEDesc& desc, DescType type, void* buffer, Size size) {
    AEDesc coerced;
    OSStatus err = AECoerceDesc(&desc, type, &coerced);
    if (err != noErr)
        return err;
    // Compares before copying, so data of another size never reaches the buffer.
    if (AEGetDescDataSize(&coerced) != size)
        err = kAEValueSizeErr;
    else
        err = AEGetDescData(&coerced, buffer, size);
    AEDisposeDesc(&coerced);
    return err;
}

// On success the caller owns the handle and must dispose of it; after any failure it is nil.
OSStatus CoerceDescToHandle(const AEDesc& desc, DescType type, Handle& handle) {
    handle = nullptr;
    AEDesc coerced;
    OSStatus err = AECoerceDesc(&desc, type, &coerced);
    if (err != noErr)
        return err;
    const Size size = AEGetDescDataSize(&coerced);
    // The handle stays in a local variable until the data is in it, so that a failed copy can be
    // cleaned up below without the caller seeing it.
    Handle made = NewHandle(size);
    err = made ? OSStatus(noErr) : OSStatus(memFullErr);
    if (err == noErr)
        err = AEGetDescData(&coerced, *made, size);
    AEDisposeDesc(&coerced);
    if (err == noErr)
        handle = made;
    else if (made)
        DisposeHandle(made);
    return err;
}

DescType GetTextDescType() {
    return typeUTF8Text;
}

OSStatus GetDescTextHandle(const AEDesc& desc, Handle& handle) {
    return CoerceDescToHandle(desc, typeUTF8Text, handle);
}

// The caller must release the string. On failure `text` keeps its old value, where
// CoerceDescToHandle sets its result to nil.
OSStatus GetDescCFString(const AEDesc& desc, CFStringRef& text) {
    Handle bytes = nullptr;
    OSStatus err = GetDescTextHandle(desc, bytes);
    if (err != noErr)
        return err;
    CFStringRef made = nullptr;
    CFStringCreateFromHandle(bytes, made);
    DisposeHandle(bytes);
    // Success is judged by the string itself, which stays nil if none was made.
    if (made == nullptr)
        return coreFoundationUnknownErr;
    text = made;
    return noErr;
}

// The readers from here on differ in the type they coerce to; GetDescValue checks the size and
// leaves the variable alone on failure.
OSStatus GetDescShort(const AEDesc& desc, SInt16& value) {
    return GetDescValue(desc, typeSInt16, value);
}
OSStatus GetDescLong(const AEDesc& desc, SInt32& value) {
    return GetDescValue(desc, typeSInt32, value);
}
OSStatus GetDescMagnitude(const AEDesc& desc, UInt32& value) {
    return GetDescValue(desc, typeUInt32, value);
}
// This reader and the next two all deliver a four-character code; the descriptor type tells
// whether it is a type, an enumerator or an application signature.
OSStatus GetDescType(const AEDesc& desc, OSType& value) {
    return GetDescValue(desc, typeType, value);
}
OSStatus GetDescEnum(const AEDesc& desc, OSType& value) {
    return GetDescValue(desc, typeEnumerated, value);
}
OSStatus GetDescSignature(const AEDesc& desc, OSType& value) {
    return GetDescValue(desc, typeApplSignature, value);
}

// The descriptor gets a copy; the handle stays the caller's, in the lock state it had.
OSStatus MakeTextDescFromHandle(Handle bytes, AEDesc& desc) {
    return WithHandleBytes(bytes, [&](const void* data, Size size) {
        return OSStatus(AECreateDesc(typeUTF8Text, data, size, &desc));
    });
}

// If the text cannot be converted, `desc` is not touched, so after an error there is nothing to
// dispose of.
OSStatus MakeCFStringDesc(CFStringRef text, AEDesc& desc) {
    Handle bytes = nullptr;
    OSStatus err = CFStringToHandle(text, kCFStringEncodingUTF8, 0, bytes);
    if (err != noErr)
        return err;
    err = AECreateDesc(typeUTF8Text, *bytes, GetHandleSize(bytes), &desc);
    DisposeHandle(bytes);
    return err;
}

OSStatus MakeShortDesc(SInt16 value, AEDesc& desc) {
    return AECreateDesc(typeSInt16, &value, sizeof value, &desc);
}
OSStatus MakeLongDesc(SInt32 value, AEDesc& desc) {
    return AECreateDesc(typeSInt32, &value, sizeof value, &desc);
}
OSStatus MakeMagnitudeDesc(UInt32 value, AEDesc& desc) {
    return AECreateDesc(typeUInt32, &value, sizeof value, &desc);
}
OSStatus MakeTypeDesc(OSType value, AEDesc& desc) {
    return AECreateDesc(typeType, &value, sizeof value, &desc);
}
OSStatus MakeSignatureDesc(OSType value, AEDesc& desc) {
    return AECreateDesc(typeApplSignature, &value, sizeof value, &desc);
}

OSStatus MakeAliasDesc(const FileSpec& spec, AEDesc& desc) {
    AliasHandle alias = nullptr;
    OSStatus err = NewAliasRecord(nullptr, spec, alias);
    if (err != noErr)
        return err;
    Handle bytes = reinterpret_cast<Handle>(alias);
    // An alias record varies in length, so the size has to come from the handle and not from a
    // struct.
    err = WithHandleBytes(bytes, [&](const void* data, Size size) {
        return OSStatus(AECreateDesc(typeAlias, data, size, &desc));
    });
    DisposeHandle(bytes);
    return err;
}

// ---------------------------------------------------------------------------
// Parameters

OSStatus GetShortParam(const AppleEvent& event, AEKeyword keyword, SInt16& value) {
    // The parameter readers from here on go through GetParamValueExact, so a wrong size is an
    // error and the variable changes only on success.
    return GetParamOf(event, keyword, typeSInt16, value);
}
OSStatus GetLongParam(const AppleEvent& event, AEKeyword keyword, SInt32& value) {
    return GetParamOf(event, keyword, typeSInt32, value);
}
OSStatus GetMagnitudeParam(const AppleEvent& event, AEKeyword keyword, UInt32& value) {
    return GetParamOf(event, keyword, typeUInt32, value);
}
OSStatus GetCompParam(const AppleEvent& event, AEKeyword keyword, SInt64& value) {
    return GetParamOf(event, keyword, typeComp, value);
}
OSStatus GetTypeParam(const AppleEvent& event, AEKeyword keyword, OSType& value) {
    return GetParamOf(event, keyword, typeType, value);
}
OSStatus GetSignatureParam(const AppleEvent& event, AEKeyword keyword, OSType& value) {
    return GetParamOf(event, keyword, typeApplSignature, value);
}

// The string is the caller's to release, as with GetDescCFString, which does the conversion.
OSStatus GetCFStringParam(const AppleEvent& event, AEKeyword keyword, CFStringRef& text) {
    AEDesc param;
    OSStatus err = AEGetKeyDesc(&event, keyword, typeUTF8Text, &param);
    if (err != noErr)
        return err;
    err = GetDescCFString(param, text);
    AEDisposeDesc(&param);
    return err;
}

// The caller must dispose of the descriptor after success.
OSStatus GetParamDesc(const AppleEvent& event, AEKeyword keyword, DescType type, AEDesc& desc) {
    return AEGetParamDesc(&event, keyword, type, &desc);
}
OSStatus GetRecordParam(const AppleEvent& event, AEKeyword keyword, AEDesc& desc) {
    return GetParamDesc(event, keyword, typeAERecord, desc);
}
OSStatus GetObjectParam(const AppleEvent& event, AEKeyword keyword, AEDesc& desc) {
    return GetParamDesc(event, keyword, typeObjectSpecifier, desc);
}

OSStatus PutTextHandleParam(AppleEvent& event, AEKeyword keyword, Handle bytes) {
    return WithHandleBytes(bytes, [&](const void* data, Size size) {
        return OSStatus(AEPutKeyPtr(&event, keyword, typeUTF8Text, data, size));
    });
}
OSStatus PutShortParam(AppleEvent& event, AEKeyword keyword, SInt16 value) {
    return AEPutParamPtr(&event, keyword, typeSInt16, &value, sizeof value);
}
OSStatus PutLongParam(AppleEvent& event, AEKeyword keyword, SInt32 value) {
    return AEPutParamPtr(&event, keyword, typeSInt32, &value, sizeof value);
}
OSStatus PutMagnitudeParam(AppleEvent& event, AEKeyword keyword, UInt32 value) {
    return AEPutParamPtr(&event, keyword, typeUInt32, &value, sizeof value);
}
OSStatus PutCompParam(AppleEvent& event, AEKeyword keyword, SInt64 value) {
    return AEPutParamPtr(&event, keyword, typeComp, &value, sizeof value);
}
OSStatus PutTypeParam(AppleEvent& event, AEKeyword keyword, OSType value) {
    return AEPutParamPtr(&event, keyword, typeType, &value, sizeof value);
}
OSStatus PutSignatureParam(AppleEvent& event, AEKeyword keyword, OSType value) {
    return AEPutParamPtr(&event, keyword, typeApplSignature, &value, sizeof value);
}

OSStatus PutDateParam(AppleEvent& event, AEKeyword keyword, CFAbsoluteTime time) {
    LongDateTime seconds = 0;
    // CFAbsoluteTime counts seconds from 2001 and may have fractions; LongDateTime counts whole
    // seconds from 1904, so fractions are lost.
    OSStatus err = UCConvertCFAbsoluteTimeToLongDateTime(time, &seconds);
    if (err != noErr)
        return err;
    return AEPutParamPtr(&event, keyword, typeLongDateTime, &seconds, sizeof seconds);
}

// ---------------------------------------------------------------------------
// Lists

void AppendTextToList(AEDescList& list, const SafeString& text) {
    // Index 0 adds the item at the end of the list, here and in the functions below.
    AEPutPtr(&list, 0, typeUTF8Text, text.Chars(), Size(text.length));
}

void AppendCFStringToList(AEDescList& list, CFStringRef text) {
    AEDesc item;
    // A text that cannot be converted is skipped without notice, and `item` is not valid then, so
    // it must not be disposed of.
    if (MakeCFStringDesc(text, item) != noErr)
        return;
    AEPutDesc(&list, 0, &item);
    AEDisposeDesc(&item);
}

void AppendLongToList(AEDescList& list, SInt32 value) {
    AEPutPtr(&list, 0, typeSInt32, &value, sizeof value);
}

// Turns a descriptor into a list with that descriptor as its one item. On failure `desc` is
// unchanged and still the caller's.
OSStatus WrapDescInList(AEDesc& desc) {
    AEDescList list;
    OSStatus err = AECreateList(nullptr, 0, false, &list);
    if (err != noErr)
        return err;
    err = AEPutDesc(&list, 0, &desc);
    if (err != noErr) {
        AEDisposeDesc(&list);
        return err;
    }
    // The list now holds a copy, so the old data can go. This must come before the assignment,
    // which overwrites the only reference to it.
    MyAEDisposeDesc(desc);
    // Passes the list on to the caller, which is why the local variable is not disposed of here.
    desc = list;
    return noErr;
}

// ---------------------------------------------------------------------------
// Sending

namespace {

// Makes the event for the address, lets `fill` put its parameters and sends
// it; every descriptor made is disposed of.
template <class F>
OSStatus SendNew(const AEAddressDesc& address, AEEventClass eventClass, AEEventID eventID, AESendMode mode,
                 AESendPriority priority, SInt32 timeOut, F fill) {
    AppleEvent event, reply;
    // Both start as null descriptors, so the cleanup at the end is valid whichever step fails.
    MyAEInitializeDesc(event);
    MyAEInitializeDesc(reply);
    OSStatus err =
        AECreateAppleEvent(eventClass, eventID, &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    // Each step runs only if the one before succeeded, so an event whose parameters could not all
    // be put is never sent.
    if (err == noErr)
        err = fill(event);
    if (err == noErr)
        err = AESend(&event, &reply, mode, priority, timeOut, nullptr, nullptr);
    MyAEDisposeDesc(event);
    // The reply is thrown away unread; a caller learns only what AESend returned.
    MyAEDisposeDesc(reply);
    return err;
}

OSStatus NoParameters(AppleEvent&) {
    return noErr;
}

} // namespace

// As no reply is asked for, the result tells whether the event could be sent, not what the
// receiver made of it.
OSStatus SendEventNoReply(const AEAddressDesc& address, AEEventClass eventClass, AEEventID eventID) {
    return SendNew(address, eventClass, eventID, kAENoReply | kAEAlwaysInteract, kAENormalPriority,
                   kAEDefaultTimeout, NoParameters);
}

// Failures are dropped, both in making the address and in sending.
void SendEventToSelf(AEEventClass eventClass, AEEventID eventID) {
    AEAddressDesc self;
    if (MakeSelfAddressDesc(self) != noErr)
        return;
    SendEventNoReply(self, eventClass, eventID);
    MyAEDisposeDesc(self);
}

// The event takes a copy of the list, so the caller still has to dispose of its own.
void SendOpenDocumentsToSelf(const AEDescList& documents) {
    AEAddressDesc self;
    if (MakeSelfAddressDesc(self) != noErr)
        return;
    SendNew(self, kCoreEventClass, 'odoc', kAENoReply, kAEHighPriority, kNoTimeOut,
            [&](AppleEvent& event) { return OSStatus(AEPutParamDesc(&event, keyDirectObject, &documents)); });
    MyAEDisposeDesc(self);
}
