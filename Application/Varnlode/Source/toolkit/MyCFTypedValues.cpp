/*
 * Converts between plain values and the CF objects that typed containers hold. Creators return a
 * new reference for the caller to release; those whose helper fills an output start it at nil, so
 * nil comes back when nothing was set. Readers check for nil and then the CF type ID before
 * casting, because a CF accessor expects an object of its own type.
 */
#include "toolkit/MyCFTypedValues.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFString.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"

namespace typedcf {

CFTypeRef CreateBoolean(Boolean value) {
    CFBooleanRef b = nullptr;
    CreateCFBoolean(value, b);
    return b;
}

CFTypeRef CreateUInt32(UInt32 value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromUInt32(value, n);
    return n;
}

CFTypeRef CreateSInt64(SInt64 value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromSInt64(value, n);
    return n;
}

CFTypeRef CreateFloat64(double value) {
    CFNumberRef n = nullptr;
    CreateCFNumberFromFloat64(value, n);
    return n;
}

CFTypeRef CreateOSType(OSType value) {
    return OSTypeToCFString(value);
}

CFTypeRef CreateString(const SafeString& value) {
    CFStringRef s = nullptr;
    MyCFStringCreateWithPascalString(value, s);
    return s;
}

Boolean ReadBoolean(CFTypeRef value) {
    // The order of the tests matters, since CFGetTypeID needs a real object. A stored false and a
    // wrong type both answer false.
    return value && CFGetTypeID(value) == CFBooleanGetTypeID() && CFBooleanGetValue(CFBooleanRef(value));
}

UInt32 ReadUInt32(CFTypeRef value) {
    UInt32 v = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        MyCFNumberGetUInt32(CFNumberRef(value), v);
    return v;
}

SInt64 ReadSInt64(CFTypeRef value) {
    SInt64 v = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        MyCFNumberGetSInt64(CFNumberRef(value), v);
    return v;
}

double ReadFloat64(CFTypeRef value) {
    double v = 0.0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        MyCFNumberGetFloat64(CFNumberRef(value), v);
    return v;
}

OSType ReadOSType(CFTypeRef value) {
    if (value && CFGetTypeID(value) == CFStringGetTypeID())
        return CFStringToOSType(CFStringRef(value));
    return 0;
}

void ReadString(CFTypeRef value, SafeString& s) {
    // Cleared before the type check, so every path that skips the conversion leaves an empty
    // string with its capacity unchanged.
    s.length = 0;
    if (value && CFGetTypeID(value) == CFStringGetTypeID())
        CFStringToPascalString(CFStringRef(value), s);
}

} // namespace typedcf
