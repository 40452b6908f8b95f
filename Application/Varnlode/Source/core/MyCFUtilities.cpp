/*
 * Reads and writes typed values in Core Foundation arrays, dictionaries and application
 * preferences, and puts number, URL, path and bundle calls behind an OSStatus. A typed read runs
 * from lookup through a type check to a converter, so a missing or wrongly typed value gives
 * coreFoundationUnknownErr and leaves the output alone. A typed write makes an object, hands it
 * over and releases its own reference. Pascal string keys become CFStrings for the length of one
 * call.
 */
#include "core/MyCFUtilities.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFURLFileManager.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "core/MyTextHelpers.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A key made for one call and released on every path.
class TempKey {
public:
    // cf_ starts as nil, and the functions below treat a nil get() as a key that could not be
    // made.
    explicit TempKey(const SafeString& key) { MyCFStringCreateWithPascalString(key, cf_); }
    ~TempKey() { SafeCFRelease(cf_); }
    // Not copyable, because two copies would release the same string twice.
    TempKey(const TempKey&) = delete;
    TempKey& operator=(const TempKey&) = delete;
    CFStringRef get() const { return cf_; }

private:
    CFStringRef cf_ = nullptr;
};

// The nil test has to come first: CFGetTypeID reads the object.
bool IsOfType(CFTypeRef value, CFTypeID type) {
    return value && CFGetTypeID(value) == type;
}

// A bare cast with no check of its own; callers match the type with IsOfType first. The const_cast
// is needed because static_cast cannot drop the const of CFTypeRef for a T that points to a
// non-const type.
template <class T> T As(CFTypeRef value) {
    return static_cast<T>(const_cast<void*>(value));
}

// Converters from a value of the expected type into an output.
template <class Out> using Reader = void (*)(CFTypeRef value, Out& out);

// The converters return nothing. Once the type has matched, the typed getters answer noErr with
// whatever the conversion gives.
void ReadSInt64(CFTypeRef v, SInt64& out) {
    MyCFNumberGetSInt64(As<CFNumberRef>(v), out);
}
void ReadSInt32(CFTypeRef v, SInt32& out) {
    MyCFNumberGetSInt32(As<CFNumberRef>(v), out);
}
void ReadUInt32(CFTypeRef v, UInt32& out) {
    MyCFNumberGetUInt32(As<CFNumberRef>(v), out);
}
void ReadSInt16(CFTypeRef v, SInt16& out) {
    MyCFNumberGetSInt16(As<CFNumberRef>(v), out);
}
void ReadUInt16(CFTypeRef v, UInt16& out) {
    MyCFNumberGetUInt16(As<CFNumberRef>(v), out);
}
void ReadFloat32(CFTypeRef v, float& out) {
    MyCFNumberGetFloat32(As<CFNumberRef>(v), out);
}
void ReadFloat64(CFTypeRef v, double& out) {
    MyCFNumberGetFloat64(As<CFNumberRef>(v), out);
}
void ReadOSType(CFTypeRef v, OSType& out) {
    out = CFStringToOSType(As<CFStringRef>(v));
}
void ReadBoolean(CFTypeRef v, Boolean& out) {
    out = CFBooleanGetValue(As<CFBooleanRef>(v));
}
void ReadPascalString(CFTypeRef v, SafeString& out) {
    CFStringToPascalString(As<CFStringRef>(v), out);
}
// Hands out the pointer without a retain, so it lasts only as long as its container keeps the
// object. That rules it out for preference values, which GetPrefTyped releases; CopyPrefTyped
// serves those.
template <class T> void ReadObject(CFTypeRef v, T& out) {
    out = As<T>(v);
}

// CFArrayGetValueAtIndex must not be given an index outside the array, so the range is tested
// here. With 3 elements, indexes -1 and 3 both give nil.
CFTypeRef ArrayElement(CFArrayRef array, CFIndex index) {
    if (!array || index < 0 || index >= CFArrayGetCount(array))
        return nullptr;
    return CFArrayGetValueAtIndex(array, index);
}

template <class Out>
OSStatus GetArrayTyped(CFArrayRef array, CFIndex index, CFTypeID type, Out& out, Reader<Out> read) {
    // A nil element and one of the wrong type end in the same status, so callers cannot tell them
    // apart.
    CFTypeRef value = ArrayElement(array, index);
    if (!IsOfType(value, type))
        return coreFoundationUnknownErr;
    read(value, out);
    return noErr;
}

// The temporary key finds an entry stored under a different CFString with the same text, given the
// CFType key callbacks, which compare by content. The value belongs to the dictionary and so
// outlives the key.
CFTypeRef DictionaryValue(CFDictionaryRef dict, const SafeString& key) {
    if (!dict)
        return nullptr;
    TempKey k(key);
    const void* value = nullptr;
    if (!k.get() || !CFDictionaryGetValueIfPresent(dict, k.get(), &value))
        return nullptr;
    return value;
}

template <class Out>
OSStatus GetDictionaryTyped(CFDictionaryRef dict, const SafeString& key, CFTypeID type, Out& out,
                            Reader<Out> read) {
    CFTypeRef value = DictionaryValue(dict, key);
    if (!IsOfType(value, type))
        return coreFoundationUnknownErr;
    read(value, out);
    return noErr;
}

// Preference values are copies: released here unless handed out.
template <class Out>
OSStatus GetPrefTyped(const SafeString& key, CFStringRef app, CFTypeID type, Out& out, Reader<Out> read) {
    // Stays nil when the copy fails, which makes the single release at the end right for every
    // path.
    CFPropertyListRef value = nullptr;
    OSStatus err = MyCFPreferencesCopyAppValue(key, app, value);
    if (err == noErr && !IsOfType(value, type))
        err = coreFoundationUnknownErr;
    // The read must come before the release, as the value may have no other owner.
    if (err == noErr)
        read(value, out);
    SafeCFRelease(value);
    return err;
}

// On success the copied reference passes to the caller, who must release it. A value of the wrong
// type is released here, since the caller never sees it.
template <class T> OSStatus CopyPrefTyped(const SafeString& key, CFStringRef app, CFTypeID type, T& out) {
    CFPropertyListRef value = nullptr;
    OSStatus err = MyCFPreferencesCopyAppValue(key, app, value);
    if (err != noErr)
        return err;
    if (!IsOfType(value, type)) {
        SafeCFRelease(value);
        return coreFoundationUnknownErr;
    }
    out = As<T>(value);
    return noErr;
}

// Does nothing for a nil dictionary or value, or when the key cannot be made. An existing entry is
// replaced, and the caller keeps its own reference to value.
void SetDictionaryObject(CFMutableDictionaryRef dict, const SafeString& key, CFTypeRef value) {
    if (!dict || !value)
        return;
    TempKey k(key);
    if (k.get())
        CFDictionarySetValue(dict, k.get(), value);
}

// Uses up the caller's reference even when nothing was stored, so pass only objects just made, not
// borrowed ones or shared constants such as kCFBooleanTrue.
void SetDictionaryAndRelease(CFMutableDictionaryRef dict, const SafeString& key, CFTypeRef value) {
    SetDictionaryObject(dict, key, value);
    SafeCFRelease(value);
}

// Uses up the reference like SetDictionaryAndRelease. The nil test matters: setting a nil
// preference removes it, so without the test a failed creation would erase the stored setting.
void SetPrefAndRelease(const SafeString& key, CFStringRef app, CFPropertyListRef value) {
    if (value)
        MyCFPreferencesSetAppValue(key, app, value);
    SafeCFRelease(value);
}

// The caller owns the string; nil when none could be made.
CFStringRef NewCFString(const SafeString& s) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(s, cf);
    return cf;
}

// The caller owns the number. The set functions below pass it straight to a helper that releases
// it.
CFNumberRef NewSInt64(SInt64 v) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromSInt64(v, n);
    return n;
}

// The nil test stands before the call, so a nil URL gives coreFoundationUnknownErr and ref is not
// written.
OSStatus URLToFSRef(CFURLRef url, FSRef& ref) {
    return OSStatusFromBoolean(url && CFURLGetFSRef(url, &ref));
}

// Goes by way of an FSRef, so a failure in either step is returned and the second step runs only
// after the first succeeds.
OSStatus URLToFileSpec(CFURLRef url, FileSpec& spec) {
    FSRef ref;
    OSStatus err = URLToFSRef(url, ref);
    if (err == noErr)
        err = FSRefToFileSpec(ref, spec);
    return err;
}

// Answers an object just made or found in `out`; coreFoundationUnknownErr,
// leaving `out` alone, when there is none.
template <class T> OSStatus AnswerIfMade(T made, T& out) {
    if (!made)
        return coreFoundationUnknownErr;
    out = made;
    return noErr;
}

// Hands a URL just copied (when `err` is noErr) to `convert`, then releases
// it either way.
template <class Out>
OSStatus ConvertCopiedURL(OSStatus err, CFURLRef url, OSStatus (*convert)(CFURLRef, Out&), Out& out) {
    // The conversion runs while the URL is still held. When err is already set, it is passed
    // through unchanged and url is nil, as the copying functions write it only on success.
    if (err == noErr)
        err = convert(url, out);
    SafeCFRelease(url);
    return err;
}

} // namespace

// ---------------------------------------------------------------------------
// CFNumber conversions

void MyCFNumberGetSInt64(CFNumberRef number, SInt64& value) {
    // Cleared first so that the result is 0 if CFNumberGetValue writes nothing; its return value
    // is ignored. The number must not be nil.
    value = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &value);
}

void MyCFNumberGetSInt32(CFNumberRef number, SInt32& value) {
    value = 0;
    CFNumberGetValue(number, kCFNumberSInt32Type, &value);
}

void MyCFNumberGetSInt16(CFNumberRef number, SInt16& value) {
    value = 0;
    CFNumberGetValue(number, kCFNumberSInt16Type, &value);
}

// Reads through 64 bits and clamps to the range of UInt32 instead of wrapping: -5 gives 0, and
// 5000000000 gives 4294967295.
void MyCFNumberGetUInt32(CFNumberRef number, UInt32& value) {
    SInt64 v = 0;
    MyCFNumberGetSInt64(number, v);
    value = v < 0 ? 0 : v > SInt64(UINT32_MAX) ? UINT32_MAX : UInt32(v);
}

// Clamps in the same way: -1 gives 0, and 70000 gives 65535, where a plain cast would give 4464.
void MyCFNumberGetUInt16(CFNumberRef number, UInt16& value) {
    SInt64 v = 0;
    MyCFNumberGetSInt64(number, v);
    value = v < 0 ? 0 : v > 65535 ? 65535 : UInt16(v);
}

// The number is taken only when CFNumberGetValue returns true, otherwise the result is 0. The
// integer getters above ignore that return value.
void MyCFNumberGetFloat32(CFNumberRef number, float& value) {
    float v = 0;
    value = CFNumberGetValue(number, kCFNumberFloat32Type, &v) ? v : 0;
}

void MyCFNumberGetFloat64(CFNumberRef number, double& value) {
    double v = 0;
    value = CFNumberGetValue(number, kCFNumberFloat64Type, &v) ? v : 0;
}

void CreateCFNumberFromSInt64(SInt64 value, CFNumberRef& number) {
    number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

// Widened so that integers of every size are stored in one form, as 64-bit numbers.
void CreateCFNumberFromSInt32(SInt32 value, CFNumberRef& number) {
    CreateCFNumberFromSInt64(SInt64(value), number);
}

// The signed 64-bit form keeps the upper half of the range: 4294967295 stays positive, where 32
// signed bits would make it -1.
void CreateCFNumberFromUInt32(UInt32 value, CFNumberRef& number) {
    CreateCFNumberFromSInt64(SInt64(value), number);
}

// Narrows before storing, so the number holds float precision only: 0.1 is kept as about
// 0.1000000015.
void CreateCFNumberFromFloat32(double value, CFNumberRef& number) {
    float f = float(value);
    number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat32Type, &f);
}

void CreateCFNumberFromFloat64(double value, CFNumberRef& number) {
    number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
}

// The two boolean objects are shared constants. The retain lets the caller release the result like
// that of any other create function.
void CreateCFBoolean(Boolean value, CFBooleanRef& boolean) {
    boolean = static_cast<CFBooleanRef>(CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse));
}

// ---------------------------------------------------------------------------
// Arrays

OSStatus MyCFArrayCreateEmpty(CFArrayRef& array) {
    CFArrayRef a = CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
    return AnswerIfMade(a, array);
}

// The element is borrowed from the array; nil for a nil array or an index out of range.
CFTypeRef MyCFArrayGetValue(CFArrayRef array, CFIndex index) {
    return ArrayElement(array, index);
}

// Accepts an element of any type, so only a missing one is an error.
OSStatus MyCFArrayGetCFType(CFArrayRef array, CFIndex index, CFTypeRef& value) {
    CFTypeRef v = ArrayElement(array, index);
    return AnswerIfMade(v, value);
}

// The typed getters from here on differ only in the type ID they demand and the converter they
// pass. Those that answer a CF object lend it: the caller retains it to keep it beyond the array.
OSStatus MyCFArrayGetArray(CFArrayRef array, CFIndex index, CFArrayRef& value) {
    return GetArrayTyped<CFArrayRef>(array, index, CFArrayGetTypeID(), value, ReadObject<CFArrayRef>);
}
OSStatus MyCFArrayGetDictionary(CFArrayRef array, CFIndex index, CFDictionaryRef& value) {
    return GetArrayTyped<CFDictionaryRef>(array, index, CFDictionaryGetTypeID(), value,
                                          ReadObject<CFDictionaryRef>);
}
OSStatus MyCFArrayGetCFString(CFArrayRef array, CFIndex index, CFStringRef& value) {
    return GetArrayTyped<CFStringRef>(array, index, CFStringGetTypeID(), value, ReadObject<CFStringRef>);
}
OSStatus MyCFArrayGetNumber(CFArrayRef array, CFIndex index, CFNumberRef& value) {
    return GetArrayTyped<CFNumberRef>(array, index, CFNumberGetTypeID(), value, ReadObject<CFNumberRef>);
}
OSStatus MyCFArrayGetData(CFArrayRef array, CFIndex index, CFDataRef& value) {
    return GetArrayTyped<CFDataRef>(array, index, CFDataGetTypeID(), value, ReadObject<CFDataRef>);
}
// The text is copied into value, so it does not depend on the array afterwards.
OSStatus MyCFArrayGetPascalString(CFArrayRef array, CFIndex index, SafeString& value) {
    return GetArrayTyped<SafeString>(array, index, CFStringGetTypeID(), value, ReadPascalString);
}
OSStatus MyCFArrayGetSInt64(CFArrayRef array, CFIndex index, SInt64& value) {
    return GetArrayTyped<SInt64>(array, index, CFNumberGetTypeID(), value, ReadSInt64);
}
OSStatus MyCFArrayGetSInt32(CFArrayRef array, CFIndex index, SInt32& value) {
    return GetArrayTyped<SInt32>(array, index, CFNumberGetTypeID(), value, ReadSInt32);
}
// Numbers outside the range are clamped by MyCFNumberGetUInt32, not refused: a stored -1 reads as
// 0 with noErr.
OSStatus MyCFArrayGetUInt32(CFArrayRef array, CFIndex index, UInt32& value) {
    return GetArrayTyped<UInt32>(array, index, CFNumberGetTypeID(), value, ReadUInt32);
}
// No clamping here, unlike the unsigned getters: CFNumberGetValue does the narrowing to 16 bits.
OSStatus MyCFArrayGetSInt16(CFArrayRef array, CFIndex index, SInt16& value) {
    return GetArrayTyped<SInt16>(array, index, CFNumberGetTypeID(), value, ReadSInt16);
}
OSStatus MyCFArrayGetUInt16(CFArrayRef array, CFIndex index, UInt16& value) {
    return GetArrayTyped<UInt16>(array, index, CFNumberGetTypeID(), value, ReadUInt16);
}
OSStatus MyCFArrayGetFloat32(CFArrayRef array, CFIndex index, float& value) {
    return GetArrayTyped<float>(array, index, CFNumberGetTypeID(), value, ReadFloat32);
}
// A code is kept as text, so the element must be a CFString; a number is refused.
OSStatus MyCFArrayGetOSType(CFArrayRef array, CFIndex index, OSType& value) {
    return GetArrayTyped<OSType>(array, index, CFStringGetTypeID(), value, ReadOSType);
}
// Only a CFBoolean passes the type check; a CFNumber holding 1 is refused.
OSStatus MyCFArrayGetBoolean(CFArrayRef array, CFIndex index, Boolean& value) {
    return GetArrayTyped<Boolean>(array, index, CFBooleanGetTypeID(), value, ReadBoolean);
}

// A nil value is refused up front, because the CFType callbacks would try to retain it.
OSStatus MyCFArrayAppendValue(CFMutableArrayRef array, CFTypeRef value) {
    if (!array || !value)
        return coreFoundationUnknownErr;
    // CFArrayAppendValue returns nothing, so the count shows whether it worked: from 2 to 3 is
    // noErr, still 2 is an error.
    CFIndex before = CFArrayGetCount(array);
    CFArrayAppendValue(array, value);
    return CFArrayGetCount(array) != before ? noErr : OSStatus(coreFoundationUnknownErr);
}

namespace {
// The release happens on failure too, so callers hand over their reference whatever the status.
OSStatus AppendAndRelease(CFMutableArrayRef array, CFTypeRef value) {
    OSStatus err = MyCFArrayAppendValue(array, value);
    SafeCFRelease(value);
    return err;
}
} // namespace

// If the number cannot be made, n stays nil: the append refuses it with coreFoundationUnknownErr
// and the release ignores it.
OSStatus MyCFArrayAppendSInt32(CFMutableArrayRef array, SInt32 value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromSInt32(value, n);
    return AppendAndRelease(array, n);
}
OSStatus MyCFArrayAppendUInt32(CFMutableArrayRef array, UInt32 value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromUInt32(value, n);
    return AppendAndRelease(array, n);
}
// Takes a double but stores a float, as CreateCFNumberFromFloat32 narrows it.
OSStatus MyCFArrayAppendFloat32(CFMutableArrayRef array, double value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromFloat32(value, n);
    return AppendAndRelease(array, n);
}
OSStatus MyCFArrayAppendString(CFMutableArrayRef array, const SafeString& value) {
    return AppendAndRelease(array, NewCFString(value));
}

// Finds the first match, using the array's own equality callback: in a, b, b the search for b sets
// index to 1. When nothing matches, index keeps its old value, so test the result before using it.
Boolean MyCFArrayFindValue(CFArrayRef array, CFTypeRef value, CFIndex& index) {
    if (!array)
        return false;
    CFIndex i = CFArrayGetFirstIndexOfValue(array, CFRangeMake(0, CFArrayGetCount(array)), value);
    if (i == kCFNotFound)
        return false;
    index = i;
    return true;
}

// ---------------------------------------------------------------------------
// Dictionaries

OSStatus MyCFDictionaryGetValue(CFDictionaryRef dict, const SafeString& key, CFTypeRef& value) {
    CFTypeRef v = DictionaryValue(dict, key);
    return AnswerIfMade(v, value);
}
// As with the arrays, each typed getter pairs a type ID with a converter. A caller can preset
// value to a default and ignore the status, since a missing or mistyped entry leaves it alone.
OSStatus MyCFDictionaryGetArray(CFDictionaryRef dict, const SafeString& key, CFArrayRef& value) {
    return GetDictionaryTyped<CFArrayRef>(dict, key, CFArrayGetTypeID(), value, ReadObject<CFArrayRef>);
}
OSStatus MyCFDictionaryGetData(CFDictionaryRef dict, const SafeString& key, CFDataRef& value) {
    return GetDictionaryTyped<CFDataRef>(dict, key, CFDataGetTypeID(), value, ReadObject<CFDataRef>);
}
OSStatus MyCFDictionaryGetDictionary(CFDictionaryRef dict, const SafeString& key, CFDictionaryRef& value) {
    return GetDictionaryTyped<CFDictionaryRef>(dict, key, CFDictionaryGetTypeID(), value,
                                               ReadObject<CFDictionaryRef>);
}
OSStatus MyCFDictionaryGetCFString(CFDictionaryRef dict, const SafeString& key, CFStringRef& value) {
    return GetDictionaryTyped<CFStringRef>(dict, key, CFStringGetTypeID(), value, ReadObject<CFStringRef>);
}
OSStatus MyCFDictionaryGetPascalString(CFDictionaryRef dict, const SafeString& key, SafeString& value) {
    return GetDictionaryTyped<SafeString>(dict, key, CFStringGetTypeID(), value, ReadPascalString);
}
// Any CFNumber passes the type check, including one stored as a float; the conversion to an
// integer is left to CFNumberGetValue.
OSStatus MyCFDictionaryGetSInt64(CFDictionaryRef dict, const SafeString& key, SInt64& value) {
    return GetDictionaryTyped<SInt64>(dict, key, CFNumberGetTypeID(), value, ReadSInt64);
}
OSStatus MyCFDictionaryGetSInt32(CFDictionaryRef dict, const SafeString& key, SInt32& value) {
    return GetDictionaryTyped<SInt32>(dict, key, CFNumberGetTypeID(), value, ReadSInt32);
}
OSStatus MyCFDictionaryGetUInt32(CFDictionaryRef dict, const SafeString& key, UInt32& value) {
    return GetDictionaryTyped<UInt32>(dict, key, CFNumberGetTypeID(), value, ReadUInt32);
}
OSStatus MyCFDictionaryGetSInt16(CFDictionaryRef dict, const SafeString& key, SInt16& value) {
    return GetDictionaryTyped<SInt16>(dict, key, CFNumberGetTypeID(), value, ReadSInt16);
}
OSStatus MyCFDictionaryGetUInt16(CFDictionaryRef dict, const SafeString& key, UInt16& value) {
    return GetDictionaryTyped<UInt16>(dict, key, CFNumberGetTypeID(), value, ReadUInt16);
}
OSStatus MyCFDictionaryGetFloat32(CFDictionaryRef dict, const SafeString& key, float& value) {
    return GetDictionaryTyped<float>(dict, key, CFNumberGetTypeID(), value, ReadFloat32);
}
OSStatus MyCFDictionaryGetFloat64(CFDictionaryRef dict, const SafeString& key, double& value) {
    return GetDictionaryTyped<double>(dict, key, CFNumberGetTypeID(), value, ReadFloat64);
}
// Looks for a CFString, matching what MyCFDictionarySetOSType stores.
OSStatus MyCFDictionaryGetOSType(CFDictionaryRef dict, const SafeString& key, OSType& value) {
    return GetDictionaryTyped<OSType>(dict, key, CFStringGetTypeID(), value, ReadOSType);
}
OSStatus MyCFDictionaryGetBoolean(CFDictionaryRef dict, const SafeString& key, Boolean& value) {
    return GetDictionaryTyped<Boolean>(dict, key, CFBooleanGetTypeID(), value, ReadBoolean);
}

// Replaces an existing entry. The caller still owns its reference to value.
void MyCFDictionarySetValue(CFMutableDictionaryRef dict, const SafeString& key, CFTypeRef value) {
    SetDictionaryObject(dict, key, value);
}

// Unlike MyCFDictionarySetValue, this leaves an existing entry as it is: adding 2 under a key that
// holds 1 keeps the 1.
void MyCFDictionaryAddValue(CFMutableDictionaryRef dict, const SafeString& key, CFTypeRef value) {
    if (!dict || !value)
        return;
    TempKey k(key);
    if (k.get())
        CFDictionaryAddValue(dict, k.get(), value);
}

// A key that is not in the dictionary is no error; nothing changes.
void MyCFDictionaryRemoveValue(CFMutableDictionaryRef dict, const SafeString& key) {
    if (!dict)
        return;
    TempKey k(key);
    if (k.get())
        CFDictionaryRemoveValue(dict, k.get());
}

// NewSInt64 gives a reference that SetDictionaryAndRelease uses up, so nothing is left to release
// here.
void MyCFDictionarySetSInt64(CFMutableDictionaryRef dict, const SafeString& key, SInt64 value) {
    SetDictionaryAndRelease(dict, key, NewSInt64(value));
}
void MyCFDictionarySetSInt32(CFMutableDictionaryRef dict, const SafeString& key, SInt32 value) {
    SetDictionaryAndRelease(dict, key, NewSInt64(SInt64(value)));
}
// Widening keeps large values positive: 3000000000 is stored as such and MyCFDictionaryGetUInt32
// reads it back unchanged.
void MyCFDictionarySetUInt32(CFMutableDictionaryRef dict, const SafeString& key, UInt32 value) {
    SetDictionaryAndRelease(dict, key, NewSInt64(SInt64(value)));
}
// If no number can be made, n stays nil and the entry under the key is left as it was.
void MyCFDictionarySetFloat32(CFMutableDictionaryRef dict, const SafeString& key, double value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromFloat32(value, n);
    SetDictionaryAndRelease(dict, key, n);
}
void MyCFDictionarySetFloat64(CFMutableDictionaryRef dict, const SafeString& key, double value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromFloat64(value, n);
    SetDictionaryAndRelease(dict, key, n);
}
// Goes to SetDictionaryObject, not the releasing helper: the boolean constants are borrowed here,
// and releasing them would unbalance their count.
void MyCFDictionarySetBoolean(CFMutableDictionaryRef dict, const SafeString& key, Boolean value) {
    SetDictionaryObject(dict, key, value ? kCFBooleanTrue : kCFBooleanFalse);
}
void MyCFDictionarySetPascalString(CFMutableDictionaryRef dict, const SafeString& key,
                                   const SafeString& value) {
    SetDictionaryAndRelease(dict, key, NewCFString(value));
}
// Stored as a CFString made from the code; the new string is released once the dictionary has it.
void MyCFDictionarySetOSType(CFMutableDictionaryRef dict, const SafeString& key, OSType value) {
    SetDictionaryAndRelease(dict, key, OSTypeToCFString(value));
}

// ---------------------------------------------------------------------------
// Application preferences

OSStatus MyCFPreferencesCopyAppValue(const SafeString& key, CFStringRef app, CFPropertyListRef& value) {
    TempKey k(key);
    CFPropertyListRef v = k.get() ? CFPreferencesCopyAppValue(k.get(), app) : nullptr;
    return AnswerIfMade(v, value);
}

// A nil value removes the preference. CFPreferences holds a change in memory until
// SynchronizeAppPrefs writes it out.
void MyCFPreferencesSetAppValue(const SafeString& key, CFStringRef app, CFPropertyListRef value) {
    TempKey k(key);
    if (k.get())
        CFPreferencesSetAppValue(k.get(), value, app);
}

// Relies on nil meaning removal in CFPreferencesSetAppValue.
void MyCFPreferencesRemoveAppValue(const SafeString& key, CFStringRef app) {
    MyCFPreferencesSetAppValue(key, app, nullptr);
}

// The CopyAppPref functions pass ownership to the caller, in contrast to the dictionary getters,
// which lend their objects.
OSStatus CopyAppPrefData(const SafeString& key, CFStringRef app, CFDataRef& value) {
    return CopyPrefTyped(key, app, CFDataGetTypeID(), value);
}
OSStatus CopyAppPrefNumber(const SafeString& key, CFStringRef app, CFNumberRef& value) {
    return CopyPrefTyped(key, app, CFNumberGetTypeID(), value);
}
OSStatus CopyAppPrefCFString(const SafeString& key, CFStringRef app, CFStringRef& value) {
    return CopyPrefTyped(key, app, CFStringGetTypeID(), value);
}
OSStatus CopyAppPrefDictionary(const SafeString& key, CFStringRef app, CFDictionaryRef& value) {
    return CopyPrefTyped(key, app, CFDictionaryGetTypeID(), value);
}
OSStatus CopyAppPrefArray(const SafeString& key, CFStringRef app, CFArrayRef& value) {
    return CopyPrefTyped(key, app, CFArrayGetTypeID(), value);
}
// The GetAppPref functions convert the value and release the copied object themselves, so the
// caller has nothing to release.
OSStatus GetAppPrefSInt32(const SafeString& key, CFStringRef app, SInt32& value) {
    return GetPrefTyped<SInt32>(key, app, CFNumberGetTypeID(), value, ReadSInt32);
}
OSStatus GetAppPrefUInt32(const SafeString& key, CFStringRef app, UInt32& value) {
    return GetPrefTyped<UInt32>(key, app, CFNumberGetTypeID(), value, ReadUInt32);
}
OSStatus GetAppPrefBoolean(const SafeString& key, CFStringRef app, Boolean& value) {
    return GetPrefTyped<Boolean>(key, app, CFBooleanGetTypeID(), value, ReadBoolean);
}
// The text is copied into value before the preference object is released.
OSStatus GetAppPrefString(const SafeString& key, CFStringRef app, SafeString& value) {
    return GetPrefTyped<SafeString>(key, app, CFStringGetTypeID(), value, ReadPascalString);
}

// The setters that take a CF object leave the caller's reference alone. A nil value reaches
// MyCFPreferencesSetAppValue unchanged and so removes the preference.
void SetAppPrefData(const SafeString& key, CFStringRef app, CFDataRef value) {
    MyCFPreferencesSetAppValue(key, app, value);
}
void SetAppPrefNumber(const SafeString& key, CFStringRef app, CFNumberRef value) {
    MyCFPreferencesSetAppValue(key, app, value);
}
void SetAppPrefCFString(const SafeString& key, CFStringRef app, CFStringRef value) {
    MyCFPreferencesSetAppValue(key, app, value);
}
void SetAppPrefDictionary(const SafeString& key, CFStringRef app, CFDictionaryRef value) {
    MyCFPreferencesSetAppValue(key, app, value);
}
void SetAppPrefArray(const SafeString& key, CFStringRef app, CFArrayRef value) {
    MyCFPreferencesSetAppValue(key, app, value);
}
// The number made here is released by SetPrefAndRelease; if it cannot be made, the old setting
// stays.
void SetAppPrefSInt32(const SafeString& key, CFStringRef app, SInt32 value) {
    SetPrefAndRelease(key, app, NewSInt64(SInt64(value)));
}
void SetAppPrefUInt32(const SafeString& key, CFStringRef app, UInt32 value) {
    SetPrefAndRelease(key, app, NewSInt64(SInt64(value)));
}
// Sets the shared constant directly, since there is no reference of its own to give up.
void SetAppPrefBoolean(const SafeString& key, CFStringRef app, Boolean value) {
    MyCFPreferencesSetAppValue(key, app, value ? kCFBooleanTrue : kCFBooleanFalse);
}
void SetAppPrefString(const SafeString& key, CFStringRef app, const SafeString& value) {
    SetPrefAndRelease(key, app, NewCFString(value));
}

// Writes pending changes for the application to permanent storage; a false result from
// CFPreferencesAppSynchronize becomes an error status.
OSStatus SynchronizeAppPrefs(CFStringRef app) {
    return CFPreferencesAppSynchronize(app) ? noErr : OSStatus(coreFoundationUnknownErr);
}

// ---------------------------------------------------------------------------
// Four-character codes and names

CFStringRef OSTypeToCFString(OSType code) {
    return NewCFString(FourCharCodeToString(code));
}

// Goes by way of a Pascal string, so StringToFourCharCode decides what text of another length than
// four characters gives.
void CFStringToOSType(CFStringRef s, OSType& code) {
    String255 text;
    CFStringToPascalString(s, text);
    code = StringToFourCharCode(text);
}

OSType CFStringToOSType(CFStringRef s) {
    OSType code = 0;
    CFStringToOSType(s, code);
    return code;
}

// The result is a new string owned by the caller, also when there was no extension to remove. On
// failure result is left alone.
OSStatus CopyNameWithoutExtension(CFStringRef name, CFStringRef& result) {
    if (!name)
        return coreFoundationUnknownErr;
    CFIndex length = CFStringGetLength(name);
    Ptr buffer = nullptr;
    // The extra unit keeps the request above zero bytes for an empty name. A name of 9 units asks
    // for 20 bytes.
    OSStatus err = MyNewPtr(Size(length + 1) * Size(sizeof(UniChar)), buffer);
    if (err != noErr)
        return err;
    auto* units = reinterpret_cast<UniChar*>(buffer);
    CFStringGetCharacters(name, CFRangeMake(0, length), units);
    UniCharCount start = kLSInvalidExtensionIndex;
    err = LSGetExtensionInfo(UniCharCount(length), units, &start);
    // Disposed of before the status is tested, so both exits free it; only start is needed from
    // here on.
    MyDisposePtr(buffer);
    if (err != noErr)
        return err;
    // start is the index of the first character after the dot, so the stem is one shorter. For
    // "Photo.jpg" start is 6 and the first 5 units, "Photo", are kept.
    CFStringRef copy =
        start == kLSInvalidExtensionIndex
            ? CFStringCreateCopy(kCFAllocatorDefault, name)
            : CFStringCreateWithSubstring(kCFAllocatorDefault, name, CFRangeMake(0, CFIndex(start) - 1));
    return AnswerIfMade(copy, result);
}

// ---------------------------------------------------------------------------
// URLs and paths

OSStatus FileSpecToCFURL(const FileSpec& spec, CFURLRef& url) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err != noErr)
        return err;
    return FSRefToCFURL(ref, url);
}

// A failed creation leaves url alone, which lets callers start it at nil and release it on every
// path.
OSStatus FSRefToCFURL(const FSRef& ref, CFURLRef& url) {
    CFURLRef u = CFURLCreateFromFSRef(kCFAllocatorDefault, &ref);
    return AnswerIfMade(u, url);
}

OSStatus CFURLAppendPathComponent(CFURLRef url, const SafeString& component, CFURLRef& result) {
    // The component names one item inside the URL's folder: a "/" in it
    // becomes "-", and "." and ".." are refused.
    String255 safe(component);
    // Runs before the test for "." and "..", so that test sees the final name: "../x" has become
    // "..-x", one ordinary name.
    for (SInt32 i = 0; i < safe.length; ++i)
        if (safe.Chars()[i] == '/')
            safe.Chars()[i] = '-';
    if (!url || safe == "." || safe == "..")
        return coreFoundationUnknownErr;
    CFStringRef name = NewCFString(safe);
    // The false says the item is not a directory, so no trailing slash is added to the URL.
    CFURLRef u =
        name ? CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, url, name, false) : nullptr;
    SafeCFRelease(name);
    return AnswerIfMade(u, result);
}

// The caller owns path; style chooses the path syntax.
OSStatus CFURLCopyPath(CFURLRef url, CFURLPathStyle style, CFStringRef& path) {
    CFStringRef p = url ? CFURLCopyFileSystemPath(url, style) : nullptr;
    return AnswerIfMade(p, path);
}

// The buffer holds the longest path the string can take plus the closing zero byte. With a
// capacity of 255 that is 256 bytes, and a longer path makes the call fail instead of being cut
// short.
OSStatus CFURLToPath(CFURLRef url, SafeString& path) {
    std::vector<UInt8> buffer(size_t(path.capacity) + 1);
    if (!url || !CFURLGetFileSystemRepresentation(url, true, buffer.data(), CFIndex(buffer.size()))) {
        // Cleared on failure, so the caller finds an empty path and not an old one.
        path.length = 0;
        return coreFoundationUnknownErr;
    }
    path.Assign(buffer.data(), std::strlen(reinterpret_cast<char*>(buffer.data())));
    return noErr;
}

// ---------------------------------------------------------------------------
// Bundles

OSStatus CreateBundleFromCFURL(CFURLRef url, CFBundleRef& bundle) {
    CFBundleRef b = url ? CFBundleCreate(kCFAllocatorDefault, url) : nullptr;
    return AnswerIfMade(b, bundle);
}

OSStatus CreateBundleFromFileSpec(const FileSpec& spec, CFBundleRef& bundle) {
    CFURLRef url = nullptr;
    OSStatus err = FileSpecToCFURL(spec, url);
    // url is set only when the conversion worked; otherwise it is nil and the release below does
    // nothing.
    if (err == noErr)
        err = CreateBundleFromCFURL(url, bundle);
    SafeCFRelease(url);
    return err;
}

// The bundle must not be nil.
UInt32 GetBundleVersionNumber(CFBundleRef bundle) {
    return CFBundleGetVersionNumber(bundle);
}

// The value belongs to the bundle, so it is not released here. An entry that is not a string
// counts as missing and leaves value alone.
OSStatus GetBundleInfoString(CFBundleRef bundle, const SafeString& key, SafeString& value) {
    TempKey k(key);
    CFTypeRef v = bundle && k.get() ? CFBundleGetValueForInfoDictionaryKey(bundle, k.get()) : nullptr;
    if (!IsOfType(v, CFStringGetTypeID()))
        return coreFoundationUnknownErr;
    CFStringToPascalString(As<CFStringRef>(v), value);
    return noErr;
}

// Cleared first because GetBundleInfoString leaves value alone on failure. With no status
// returned, an empty string is the only sign of a missing entry.
void GetBundleShortVersionString(CFBundleRef bundle, SafeString& value) {
    value.length = 0;
    GetBundleInfoString(bundle, String255("CFBundleShortVersionString"), value);
}

void GetBundleVersionString(CFBundleRef bundle, SafeString& value) {
    value.length = 0;
    GetBundleInfoString(bundle, String255("CFBundleVersion"), value);
}

// Clears value like the two functions above but also returns the status, so a missing entry can be
// told from an empty one.
OSStatus GetBundleGetInfoString(CFBundleRef bundle, SafeString& value) {
    value.length = 0;
    return GetBundleInfoString(bundle, String255("CFBundleGetInfoString"), value);
}

OSStatus GetBundleName(CFBundleRef bundle, SafeString& value) {
    value.length = 0;
    return GetBundleInfoString(bundle, String255("CFBundleName"), value);
}

// Tries the system, local and user Frameworks folders in that order, and the first that yields a
// bundle wins. The name is used as given, with no extension added. The caller owns the bundle.
OSStatus FindFrameworkBundle(const SafeString& name, CFBundleRef& bundle) {
    OSStatus err = coreFoundationUnknownErr;
    for (FSVolumeRefNum domain : {kSystemDomain, kLocalDomain, kUserDomain}) {
        FSRef folder;
        // Only looks the folder up; a domain without one gives an error and the loop goes on to
        // the next.
        err = FSFindFolder(domain, kFrameworksFolderType, kDontCreateFolder, &folder);
        CFURLRef folderURL = nullptr;
        if (err == noErr)
            err = FSRefToCFURL(folder, folderURL);
        CFURLRef url = nullptr;
        if (err == noErr)
            err = CFURLAppendPathComponent(folderURL, name, url);
        if (err == noErr)
            err = CreateBundleFromCFURL(url, bundle);
        // Both URLs are declared inside the loop and start as nil each round, so these releases
        // cannot touch one from an earlier domain.
        SafeCFRelease(url);
        SafeCFRelease(folderURL);
        if (err == noErr)
            return noErr;
    }
    // The status is that of the last domain tried, the user's; earlier errors are overwritten.
    return err;
}

// The bundle's URL is a copy and is released here whether or not the conversion worked.
OSStatus GetBundleFileSpec(CFBundleRef bundle, FileSpec& spec) {
    CFURLRef url = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
    OSStatus err = url ? URLToFileSpec(url, spec) : OSStatus(coreFoundationUnknownErr);
    SafeCFRelease(url);
    return err;
}

// The type and subdirectory arguments are nil, so name must carry its own extension. The caller
// owns url.
OSStatus CopyBundleResourceURL(CFBundleRef bundle, const SafeString& name, CFURLRef& url) {
    TempKey k(name);
    CFURLRef u = bundle && k.get() ? CFBundleCopyResourceURL(bundle, k.get(), nullptr, nullptr) : nullptr;
    return AnswerIfMade(u, url);
}

// This and the next two functions copy the resource's URL and differ only in the converter that
// ConvertCopiedURL applies before releasing it. Here a failed lookup returns before CFURLToPath
// runs, so path keeps its old text.
OSStatus GetBundleResourcePath(CFBundleRef bundle, const SafeString& name, SafeString& path) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(bundle, name, url);
    return ConvertCopiedURL(err, url, CFURLToPath, path);
}

OSStatus GetBundleResourceFSRef(CFBundleRef bundle, const SafeString& name, FSRef& ref) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(bundle, name, url);
    return ConvertCopiedURL(err, url, URLToFSRef, ref);
}

OSStatus GetBundleResourceFileSpec(CFBundleRef bundle, const SafeString& name, FileSpec& spec) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(bundle, name, url);
    return ConvertCopiedURL(err, url, URLToFileSpec, spec);
}

// The caller owns url; the folder versions below release it themselves.
OSStatus CopyBundleResourcesFolderURL(CFBundleRef bundle, CFURLRef& url) {
    CFURLRef u = bundle ? CFBundleCopyResourcesDirectoryURL(bundle) : nullptr;
    return AnswerIfMade(u, url);
}

OSStatus GetBundleResourcesFolderFSRef(CFBundleRef bundle, FSRef& ref) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourcesFolderURL(bundle, url);
    return ConvertCopiedURL(err, url, URLToFSRef, ref);
}

OSStatus GetBundleResourcesFolderFileSpec(CFBundleRef bundle, FileSpec& spec) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourcesFolderURL(bundle, url);
    return ConvertCopiedURL(err, url, CFURLToFileSpec, spec);
}

// On failure pointer is set to nil, not left alone. The lookup loads the bundle's executable if
// needed, and the pointer holds only while that code stays loaded.
OSStatus GetBundleFunctionPointer(CFBundleRef bundle, const SafeString& name, void*& pointer) {
    TempKey k(name);
    pointer = bundle && k.get() ? CFBundleGetFunctionPointerForName(bundle, k.get()) : nullptr;
    return OSStatusFromPointer(pointer);
}

// Same rules as for functions, but name is a data symbol and pointer is the address of the
// variable, not its value.
OSStatus GetBundleDataPointer(CFBundleRef bundle, const SafeString& name, void*& pointer) {
    TempKey k(name);
    pointer = bundle && k.get() ? CFBundleGetDataPointerForName(bundle, k.get()) : nullptr;
    return OSStatusFromPointer(pointer);
}

OSStatus LoadBundleExecutable(CFBundleRef bundle) {
    return OSStatusFromBoolean(bundle && CFBundleLoadExecutable(bundle));
}

// Function and data pointers obtained from the bundle must not be used after this.
void UnloadBundleExecutable(CFBundleRef bundle) {
    if (bundle)
        CFBundleUnloadExecutable(bundle);
}

// The caller owns url, as with CopyBundleResourceURL.
OSStatus CopyBundleAuxiliaryExecutableURL(CFBundleRef bundle, const SafeString& name, CFURLRef& url) {
    TempKey k(name);
    CFURLRef u = bundle && k.get() ? CFBundleCopyAuxiliaryExecutableURL(bundle, k.get()) : nullptr;
    return AnswerIfMade(u, url);
}

// The three functions from here follow the pattern of the resource getters: copy the URL, convert
// it, release it.
OSStatus GetBundleAuxiliaryExecutablePath(CFBundleRef bundle, const SafeString& name, SafeString& path) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleAuxiliaryExecutableURL(bundle, name, url);
    return ConvertCopiedURL(err, url, CFURLToPath, path);
}

OSStatus GetBundleAuxiliaryExecutableFSRef(CFBundleRef bundle, const SafeString& name, FSRef& ref) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleAuxiliaryExecutableURL(bundle, name, url);
    return ConvertCopiedURL(err, url, URLToFSRef, ref);
}

OSStatus GetBundleAuxiliaryExecutableFileSpec(CFBundleRef bundle, const SafeString& name, FileSpec& spec) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleAuxiliaryExecutableURL(bundle, name, url);
    return ConvertCopiedURL(err, url, URLToFileSpec, spec);
}

// The identifier string belongs to the bundle, so it is copied out and not released. A bundle
// without one gives an error and leaves identifier alone.
OSStatus GetBundleIdentifier(CFBundleRef bundle, SafeString& identifier) {
    CFStringRef id = bundle ? CFBundleGetIdentifier(bundle) : nullptr;
    if (!id)
        return coreFoundationUnknownErr;
    CFStringToPascalString(id, identifier);
    return noErr;
}

// Finds only bundles this process already knows of. The bundle is borrowed: unlike one from
// CreateBundleFromCFURL, the caller must not release it without a retain.
OSStatus GetBundleWithIdentifier(const SafeString& identifier, CFBundleRef& bundle) {
    TempKey k(identifier);
    CFBundleRef b = k.get() ? CFBundleGetBundleWithIdentifier(k.get()) : nullptr;
    return AnswerIfMade(b, bundle);
}

OSStatus GetBundleLocalizedString(CFBundleRef bundle, const SafeString& key, const SafeString& table,
                                  SafeString& value) {
    TempKey k(key);
    TempKey t(table);
    // An empty table name means the default table.
    CFStringRef tableName = table.length > 0 ? t.get() : nullptr;
    // The key is also passed as the default text, so a key with no translation answers itself with
    // noErr. A missing bundle or key string is what gives the error.
    CFStringRef text =
        bundle && k.get() ? CFBundleCopyLocalizedString(bundle, k.get(), k.get(), tableName) : nullptr;
    if (!text)
        return coreFoundationUnknownErr;
    CFStringToPascalString(text, value);
    // The localized string is a copy, unlike the values read in GetBundleInfoString, so it has to
    // be released.
    SafeCFRelease(text);
    return noErr;
}

// Takes any CF object and checks that it is a URL, so a value straight from an array or dictionary
// can be passed. The nil argument means the URL actually opened is not wanted.
OSStatus OpenCFURL(CFTypeRef url) {
    if (!IsOfType(url, CFURLGetTypeID()))
        return coreFoundationUnknownErr;
    return LSOpenCFURLRef(As<CFURLRef>(url), nullptr);
}
