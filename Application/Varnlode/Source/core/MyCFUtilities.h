// The thin layer through which the program touches Core Foundation: typed
// reading and writing of values in arrays, dictionaries and the application's
// preferences with keys given as fixed-capacity strings, CFNumber conversions,
// bundles with their information keys and resources, file URLs and paths,
// aliases kept in dictionaries, and opening a URL. No state of its own.
//
// Status: coreFoundationUnknownErr (-4960) for a value that is nil, absent,
// out of range or of another type; other codes come unchanged from the call
// that failed. A getter writes its output only on success, except where
// noted. Create and Copy calls hand out retained objects (released with
// SafeCFRelease); Get calls hand out objects their container owns.
//
// Integers are stored as 64-bit CFNumbers whatever their width (signed values
// sign-extended, unsigned ones zero-extended); Booleans only as CFBooleans;
// four-character codes as the CFString of their four characters (0 as "").
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// CFNumber conversions: the output is written in every case. The integer
// readers zero it first; UInt32 and UInt16 clamp the 64-bit value to their
// range; the float readers give 0 when the value does not fit exactly.
void MyCFNumberGetSInt64(CFNumberRef number, SInt64& value);
void MyCFNumberGetSInt32(CFNumberRef number, SInt32& value);
void MyCFNumberGetSInt16(CFNumberRef number, SInt16& value);
void MyCFNumberGetUInt32(CFNumberRef number, UInt32& value);
void MyCFNumberGetUInt16(CFNumberRef number, UInt16& value);
void MyCFNumberGetFloat32(CFNumberRef number, float& value);
void MyCFNumberGetFloat64(CFNumberRef number, double& value);

// New numbers and Booleans (nil when none can be made).
void CreateCFNumberFromSInt64(SInt64 value, CFNumberRef& number);
void CreateCFNumberFromSInt32(SInt32 value, CFNumberRef& number);
void CreateCFNumberFromUInt32(UInt32 value, CFNumberRef& number);
void CreateCFNumberFromFloat32(double value, CFNumberRef& number);
void CreateCFNumberFromFloat64(double value, CFNumberRef& number);
void CreateCFBoolean(Boolean value, CFBooleanRef& boolean);

// Arrays (0-based indexes; out of range below 0 or at the count and above).
OSStatus MyCFArrayCreateEmpty(CFArrayRef& array);
CFTypeRef MyCFArrayGetValue(CFArrayRef array, CFIndex index);
OSStatus MyCFArrayGetCFType(CFArrayRef array, CFIndex index, CFTypeRef& value);
OSStatus MyCFArrayGetArray(CFArrayRef array, CFIndex index, CFArrayRef& value);
OSStatus MyCFArrayGetDictionary(CFArrayRef array, CFIndex index, CFDictionaryRef& value);
OSStatus MyCFArrayGetCFString(CFArrayRef array, CFIndex index, CFStringRef& value);
OSStatus MyCFArrayGetNumber(CFArrayRef array, CFIndex index, CFNumberRef& value);
OSStatus MyCFArrayGetData(CFArrayRef array, CFIndex index, CFDataRef& value);
OSStatus MyCFArrayGetPascalString(CFArrayRef array, CFIndex index, SafeString& value);
OSStatus MyCFArrayGetSInt64(CFArrayRef array, CFIndex index, SInt64& value);
OSStatus MyCFArrayGetSInt32(CFArrayRef array, CFIndex index, SInt32& value);
OSStatus MyCFArrayGetUInt32(CFArrayRef array, CFIndex index, UInt32& value);
OSStatus MyCFArrayGetSInt16(CFArrayRef array, CFIndex index, SInt16& value);
OSStatus MyCFArrayGetUInt16(CFArrayRef array, CFIndex index, UInt16& value);
OSStatus MyCFArrayGetFloat32(CFArrayRef array, CFIndex index, float& value);
OSStatus MyCFArrayGetOSType(CFArrayRef array, CFIndex index, OSType& value);
OSStatus MyCFArrayGetBoolean(CFArrayRef array, CFIndex index, Boolean& value);
// 0 when the count grew, else -4960.
OSStatus MyCFArrayAppendValue(CFMutableArrayRef array, CFTypeRef value);
OSStatus MyCFArrayAppendSInt32(CFMutableArrayRef array, SInt32 value);
OSStatus MyCFArrayAppendUInt32(CFMutableArrayRef array, UInt32 value);
OSStatus MyCFArrayAppendFloat32(CFMutableArrayRef array, double value);
OSStatus MyCFArrayAppendString(CFMutableArrayRef array, const SafeString& value);
Boolean MyCFArrayFindValue(CFArrayRef array, CFTypeRef value, CFIndex& index);

// Dictionaries with string keys.
OSStatus MyCFDictionaryGetValue(CFDictionaryRef dict, const SafeString& key, CFTypeRef& value);
OSStatus MyCFDictionaryGetArray(CFDictionaryRef dict, const SafeString& key, CFArrayRef& value);
OSStatus MyCFDictionaryGetData(CFDictionaryRef dict, const SafeString& key, CFDataRef& value);
OSStatus MyCFDictionaryGetDictionary(CFDictionaryRef dict, const SafeString& key, CFDictionaryRef& value);
OSStatus MyCFDictionaryGetCFString(CFDictionaryRef dict, const SafeString& key, CFStringRef& value);
OSStatus MyCFDictionaryGetPascalString(CFDictionaryRef dict, const SafeString& key, SafeString& value);
OSStatus MyCFDictionaryGetSInt64(CFDictionaryRef dict, const SafeString& key, SInt64& value);
OSStatus MyCFDictionaryGetSInt32(CFDictionaryRef dict, const SafeString& key, SInt32& value);
OSStatus MyCFDictionaryGetUInt32(CFDictionaryRef dict, const SafeString& key, UInt32& value);
OSStatus MyCFDictionaryGetSInt16(CFDictionaryRef dict, const SafeString& key, SInt16& value);
OSStatus MyCFDictionaryGetUInt16(CFDictionaryRef dict, const SafeString& key, UInt16& value);
OSStatus MyCFDictionaryGetFloat32(CFDictionaryRef dict, const SafeString& key, float& value);
OSStatus MyCFDictionaryGetFloat64(CFDictionaryRef dict, const SafeString& key, double& value);
OSStatus MyCFDictionaryGetOSType(CFDictionaryRef dict, const SafeString& key, OSType& value);
OSStatus MyCFDictionaryGetBoolean(CFDictionaryRef dict, const SafeString& key, Boolean& value);
void MyCFDictionarySetValue(CFMutableDictionaryRef dict, const SafeString& key, CFTypeRef value);
void MyCFDictionaryAddValue(CFMutableDictionaryRef dict, const SafeString& key, CFTypeRef value);
void MyCFDictionaryRemoveValue(CFMutableDictionaryRef dict, const SafeString& key);
void MyCFDictionarySetSInt64(CFMutableDictionaryRef dict, const SafeString& key, SInt64 value);
void MyCFDictionarySetSInt32(CFMutableDictionaryRef dict, const SafeString& key, SInt32 value);
void MyCFDictionarySetUInt32(CFMutableDictionaryRef dict, const SafeString& key, UInt32 value);
void MyCFDictionarySetFloat32(CFMutableDictionaryRef dict, const SafeString& key, double value);
void MyCFDictionarySetFloat64(CFMutableDictionaryRef dict, const SafeString& key, double value);
void MyCFDictionarySetBoolean(CFMutableDictionaryRef dict, const SafeString& key, Boolean value);
void MyCFDictionarySetPascalString(CFMutableDictionaryRef dict, const SafeString& key,
                                   const SafeString& value);
void MyCFDictionarySetOSType(CFMutableDictionaryRef dict, const SafeString& key, OSType value);

// Aliases kept in dictionaries as CFData of an alias record made without a
// relative item. Reading resolves the record into a FileSpec (the copy's or
// the resolution's status; -4960 when the value is no CFData); setting stores
// nothing when the record or the data cannot be made.
OSStatus MyCFDictionaryGetAlias(CFDictionaryRef dict, CFStringRef key, FileSpec& spec);
void MyCFDictionarySetAlias(CFMutableDictionaryRef dict, CFStringRef key, const FileSpec& spec);

// Application preferences (the application given as a CFString, in practice
// kCFPreferencesCurrentApplication). The object readers are Copy calls.
OSStatus MyCFPreferencesCopyAppValue(const SafeString& key, CFStringRef app, CFPropertyListRef& value);
void MyCFPreferencesSetAppValue(const SafeString& key, CFStringRef app, CFPropertyListRef value);
void MyCFPreferencesRemoveAppValue(const SafeString& key, CFStringRef app);
OSStatus CopyAppPrefData(const SafeString& key, CFStringRef app, CFDataRef& value);
OSStatus CopyAppPrefNumber(const SafeString& key, CFStringRef app, CFNumberRef& value);
OSStatus CopyAppPrefCFString(const SafeString& key, CFStringRef app, CFStringRef& value);
OSStatus CopyAppPrefDictionary(const SafeString& key, CFStringRef app, CFDictionaryRef& value);
OSStatus CopyAppPrefArray(const SafeString& key, CFStringRef app, CFArrayRef& value);
OSStatus GetAppPrefSInt32(const SafeString& key, CFStringRef app, SInt32& value);
OSStatus GetAppPrefUInt32(const SafeString& key, CFStringRef app, UInt32& value);
OSStatus GetAppPrefBoolean(const SafeString& key, CFStringRef app, Boolean& value);
OSStatus GetAppPrefString(const SafeString& key, CFStringRef app, SafeString& value);
void SetAppPrefData(const SafeString& key, CFStringRef app, CFDataRef value);
void SetAppPrefNumber(const SafeString& key, CFStringRef app, CFNumberRef value);
void SetAppPrefCFString(const SafeString& key, CFStringRef app, CFStringRef value);
void SetAppPrefDictionary(const SafeString& key, CFStringRef app, CFDictionaryRef value);
void SetAppPrefArray(const SafeString& key, CFStringRef app, CFArrayRef value);
void SetAppPrefSInt32(const SafeString& key, CFStringRef app, SInt32 value);
void SetAppPrefUInt32(const SafeString& key, CFStringRef app, UInt32 value);
void SetAppPrefBoolean(const SafeString& key, CFStringRef app, Boolean value);
void SetAppPrefString(const SafeString& key, CFStringRef app, const SafeString& value);
OSStatus SynchronizeAppPrefs(CFStringRef app);

// Four-character codes and names.
CFStringRef OSTypeToCFString(OSType code);
void CFStringToOSType(CFStringRef s, OSType& code);
OSType CFStringToOSType(CFStringRef s);
// The name without its last extension (as LSGetExtensionInfo finds it).
OSStatus CopyNameWithoutExtension(CFStringRef name, CFStringRef& result);

// URLs and paths.
OSStatus FileSpecToCFURL(const FileSpec& spec, CFURLRef& url);
OSStatus FSRefToCFURL(const FSRef& ref, CFURLRef& url);
OSStatus CFURLAppendPathComponent(CFURLRef url, const SafeString& component, CFURLRef& result);
OSStatus CFURLCopyPath(CFURLRef url, CFURLPathStyle style, CFStringRef& path);
// The URL's file-system path as UTF-8; emptied and -4960 when there is none
// or it does not fit.
OSStatus CFURLToPath(CFURLRef url, SafeString& path);

// Bundles.
OSStatus CreateBundleFromCFURL(CFURLRef url, CFBundleRef& bundle);
OSStatus CreateBundleFromFileSpec(const FileSpec& spec, CFBundleRef& bundle);
UInt32 GetBundleVersionNumber(CFBundleRef bundle);
OSStatus GetBundleInfoString(CFBundleRef bundle, const SafeString& key, SafeString& value);
void GetBundleShortVersionString(CFBundleRef bundle, SafeString& value);
void GetBundleVersionString(CFBundleRef bundle, SafeString& value);
OSStatus GetBundleGetInfoString(CFBundleRef bundle, SafeString& value);
OSStatus GetBundleName(CFBundleRef bundle, SafeString& value);
// The framework folder `name` in the system, local and user domains' shared
// library folders, in that order.
OSStatus FindFrameworkBundle(const SafeString& name, CFBundleRef& bundle);
OSStatus GetBundleFileSpec(CFBundleRef bundle, FileSpec& spec);
OSStatus CopyBundleResourceURL(CFBundleRef bundle, const SafeString& name, CFURLRef& url);
OSStatus GetBundleResourcePath(CFBundleRef bundle, const SafeString& name, SafeString& path);
OSStatus GetBundleResourceFSRef(CFBundleRef bundle, const SafeString& name, FSRef& ref);
OSStatus GetBundleResourceFileSpec(CFBundleRef bundle, const SafeString& name, FileSpec& spec);
OSStatus CopyBundleResourcesFolderURL(CFBundleRef bundle, CFURLRef& url);
OSStatus GetBundleResourcesFolderFSRef(CFBundleRef bundle, FSRef& ref);
OSStatus GetBundleResourcesFolderFileSpec(CFBundleRef bundle, FileSpec& spec);
OSStatus GetBundleFunctionPointer(CFBundleRef bundle, const SafeString& name, void*& pointer);
OSStatus GetBundleDataPointer(CFBundleRef bundle, const SafeString& name, void*& pointer);
OSStatus LoadBundleExecutable(CFBundleRef bundle);
void UnloadBundleExecutable(CFBundleRef bundle);
OSStatus CopyBundleAuxiliaryExecutableURL(CFBundleRef bundle, const SafeString& name, CFURLRef& url);
OSStatus GetBundleAuxiliaryExecutablePath(CFBundleRef bundle, const SafeString& name, SafeString& path);
OSStatus GetBundleAuxiliaryExecutableFSRef(CFBundleRef bundle, const SafeString& name, FSRef& ref);
OSStatus GetBundleAuxiliaryExecutableFileSpec(CFBundleRef bundle, const SafeString& name, FileSpec& spec);
OSStatus GetBundleIdentifier(CFBundleRef bundle, SafeString& identifier);
OSStatus GetBundleWithIdentifier(const SafeString& identifier, CFBundleRef& bundle);
OSStatus GetBundleLocalizedString(CFBundleRef bundle, const SafeString& key, const SafeString& table,
                                  SafeString& value);

// Opens the URL with the user's program for it.
OSStatus OpenCFURL(CFTypeRef url);
