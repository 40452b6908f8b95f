// Bundles: a folder of program data with an information dictionary and a
// resources folder, and optionally a loadable executable.
//
// The main bundle is the program's install tree: the executable lies in
// <prefix>/bin, the resources in <prefix>/share/varnlode/Resources (the build
// tree has the same layout), and the information dictionary is
// Resources/Info.plist. The environment variable VARNLODE_RESOURCES, when it
// names a folder, replaces the resources folder. The bundle folder is
// <prefix>; auxiliary executables are found beside the program.
//
// Any other bundle is a folder laid out either as <folder>/Contents/
// (Info.plist, Resources/, MacOS/<executable>) or flat (<folder>/Info.plist,
// <folder>/Resources/, <folder>/<executable>). Bundles are unique per folder
// and live as long as the program.
//
// Localized resources are looked for in <language>.lproj folders of the
// resources folder, in the order of the user's languages (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), then the development region, "Base" and "en", and last
// in the resources folder itself. String tables ("Localizable.strings" and
// the like) are property lists: a dictionary from key to text.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"

struct CFBundleObject;
using CFBundleRef = CFBundleObject*;

CFTypeID CFBundleGetTypeID();

// The program's bundle, not retained; NULL when the program's own path
// cannot be found.
CFBundleRef CFBundleGetMainBundle();
// The bundle of a folder URL (retained); NULL when the folder does not exist.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// A bundle made or found before whose identifier this is, not retained.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// The information dictionary (empty when the bundle has none), not retained.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
// CFBundleVersion packed as major (two BCD digits), minor and bug fix (one
// BCD digit each), stage (0x20 development, 0x40 alpha, 0x60 beta, 0x80
// release) and pre-release number: "1.2.3b4" is 0x01236004.
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle);
// The package type and creator of the information dictionary
// (CFBundlePackageType, CFBundleSignature); 0 for what is missing.
void CFBundleGetPackageInfo(CFBundleRef bundle, UInt32* packageType, UInt32* packageCreator);

// The URL of resourceName (with ".resourceType" appended when a type is
// given) in the resources folder or its subfolder subDirName, localized
// variants first; NULL when there is none.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
// The text of key in the string table tableName (NULL: "Localizable");
// when there is none, value, or the key itself when value is NULL or empty.
// Retained.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName);

// A program named executableName that belongs to the bundle; NULL when there
// is none.
CFURLRef CFBundleCopyAuxiliaryExecutableURL(CFBundleRef bundle, CFStringRef executableName);

// The bundle's executable (CFBundleExecutable) as a shared library. The main
// bundle's executable is the running program and is always loaded.
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
void CFBundleUnloadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
// Symbols of a loaded executable (it is loaded first when it is not); NULL
// when there is no such symbol.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);
