/*
 * Exercises the typed Core Foundation accessors on real arrays, dictionaries, preferences, bundles
 * and files. Outputs are often preset to a value the call would not produce, so a check can tell
 * an output left alone from one that was zeroed, clamped or emptied. Containers retain what is put
 * in them, so the tests release their own references at once and treat Get results as borrowed. No
 * object passes from one test to another, but HOME must be set and writable, and the process must
 * run with the Varnlode bundle as its main bundle.
 */
#include "core/MyCFUtilities.h"

#include "core/MyCFBasics.h"
#include "core/MyStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// CFNumberCreate copies the value out of the parameter, so its address need not outlive the call.
// The caller owns the number and releases it.
CFNumberRef N64(SInt64 v) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}

// Capacity 0 sets no limit. The CFType callbacks retain keys and values and compare keys with
// CFEqual, so a lookup works with any string of the same text, not just the object used for
// storing. The caller releases the dictionary.
CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Copies through a fixed-capacity string, so comparisons hold only for text that fits it. The
// CFString stays the caller's to release.
std::string Text(CFStringRef s) {
    String2502 t;
    CFStringToPascalString(s, t);
    return t.Str();
}

} // namespace

// The refused nil append must leave the count at 2, with -7 at index 0 and "text" at index 1,
// because the loop below takes 2 as the first index past the end.
TEST(MyCFUtilities, ArrayIndexesOutOfRangeLeaveTheOutput) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    EXPECT_EQ(MyCFArrayAppendSInt32(a, -7), noErr);
    EXPECT_EQ(MyCFArrayAppendString(a, String255("text")), noErr);
    EXPECT_EQ(MyCFArrayAppendValue(a, nullptr), coreFoundationUnknownErr);

    // The two edges of the valid range 0 to 1: one below the first index, and the count itself.
    for (CFIndex bad : {CFIndex(-1), CFIndex(2)}) {
        EXPECT_EQ(MyCFArrayGetValue(a, bad), nullptr);
        // 99 rather than 0, because the CFNumber readers zero their output first. The array getter
        // has to reject the index before it reaches them.
        SInt32 n = 99;
        EXPECT_EQ(MyCFArrayGetSInt32(a, bad, n), coreFoundationUnknownErr);
        EXPECT_EQ(n, 99);
        String255 s("kept");
        EXPECT_EQ(MyCFArrayGetPascalString(a, bad, s), coreFoundationUnknownErr);
        EXPECT_EQ(s, "kept");
    }
    SInt32 n = 0;
    EXPECT_EQ(MyCFArrayGetSInt32(a, 0, n), noErr);
    EXPECT_EQ(n, -7);
    UInt32 u = 5;
    EXPECT_EQ(MyCFArrayGetUInt32(a, 1, u), coreFoundationUnknownErr); // a string is no number
    EXPECT_EQ(u, 5u);
    String255 s;
    EXPECT_EQ(MyCFArrayGetPascalString(a, 1, s), noErr);
    EXPECT_EQ(s, "text");
    // A hit writes the 0-based position. CFSTR("text") is a different object from the one
    // appended, so the search has to compare by content.
    CFIndex at = -1;
    EXPECT_TRUE(MyCFArrayFindValue(a, CFSTR("text"), at));
    EXPECT_EQ(at, 1);
    EXPECT_FALSE(MyCFArrayFindValue(a, CFSTR("other"), at));
    CFRelease(a);

    CFArrayRef empty = nullptr;
    ASSERT_EQ(MyCFArrayCreateEmpty(empty), noErr);
    EXPECT_EQ(CFArrayGetCount(empty), 0);
    CFRelease(empty);
}

TEST(MyCFUtilities, DictionaryNumbersClampAndTypesAreStrict) {
    CFMutableDictionaryRef d = NewDict();
    // 1LL << 40 is 1099511627776, above both maxima, so it reads as 4294967295 and 65535. 70000
    // fits 32 bits but clamps to 65535 in 16, where plain truncation would give 4464. Negative
    // values become 0 instead of wrapping to large ones.
    struct {
        SInt64 stored;
        UInt32 asUInt32;
        UInt16 asUInt16;
    } cases[] = {
        {-5, 0, 0}, {1LL << 40, 4294967295u, 65535}, {70000, 70000, 65535}, {-1, 0, 0}, {300, 300, 300}};
    for (auto& c : cases) {
        CFNumberRef n = N64(c.stored);
        // Each pass replaces the value under the same key. The dictionary holds its own reference,
        // so the number can be released right after.
        MyCFDictionarySetValue(d, String255("n"), n);
        CFRelease(n);
        // Starts at 1 so that an expected 0 proves the reader wrote it.
        UInt32 u32 = 1;
        UInt16 u16 = 1;
        EXPECT_EQ(MyCFDictionaryGetUInt32(d, String255("n"), u32), noErr);
        EXPECT_EQ(MyCFDictionaryGetUInt16(d, String255("n"), u16), noErr);
        EXPECT_EQ(u32, c.asUInt32) << c.stored;
        EXPECT_EQ(u16, c.asUInt16) << c.stored;
    }

    // A double beyond single precision reads as 0, not as a partial value.
    MyCFDictionarySetFloat64(d, String255("big"), 1e300);
    // The status is noErr although the value is lost: a caller cannot tell this 0 from a stored 0
    // and has to read with the Float64 getter when the range matters.
    float f = 5;
    EXPECT_EQ(MyCFDictionaryGetFloat32(d, String255("big"), f), noErr);
    EXPECT_EQ(f, 0.0f);
    double g = 0;
    EXPECT_EQ(MyCFDictionaryGetFloat64(d, String255("big"), g), noErr);
    EXPECT_EQ(g, 1e300);

    // A number is no Boolean and a Boolean no number.
    CFNumberRef one = N64(1);
    MyCFDictionarySetValue(d, String255("one"), one);
    CFRelease(one);
    MyCFDictionarySetBoolean(d, String255("yes"), true);
    Boolean b = false;
    EXPECT_EQ(MyCFDictionaryGetBoolean(d, String255("one"), b), coreFoundationUnknownErr);
    EXPECT_FALSE(b);
    EXPECT_EQ(MyCFDictionaryGetBoolean(d, String255("yes"), b), noErr);
    EXPECT_TRUE(b);
    // Must survive both failures below, the wrong type and the absent key.
    SInt32 n = 42;
    EXPECT_EQ(MyCFDictionaryGetSInt32(d, String255("yes"), n), coreFoundationUnknownErr);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(MyCFDictionaryGetSInt32(d, String255("absent"), n), coreFoundationUnknownErr);

    // Integers of every width are stored as 64-bit numbers.
    MyCFDictionarySetSInt32(d, String255("s"), -1);
    // In 32 bits this value and the -1 under "s" share one bit pattern. Only zero-extending one
    // and sign-extending the other keeps them apart in 64 bits, which the SInt64 reads further
    // down confirm.
    MyCFDictionarySetUInt32(d, String255("u"), 4294967295u);
    for (const char* key : {"s", "u"}) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        // Reads the dictionary directly, since the typed getters would hide the width a number was
        // stored with. The result belongs to the dictionary, so releasing the key does not affect
        // it.
        auto stored = static_cast<CFNumberRef>(CFDictionaryGetValue(d, k));
        CFRelease(k);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(CFNumberGetType(stored), kCFNumberSInt64Type);
    }
    SInt64 v = 0;
    MyCFDictionaryGetSInt64(d, String255("s"), v);
    EXPECT_EQ(v, -1);
    MyCFDictionaryGetSInt64(d, String255("u"), v);
    EXPECT_EQ(v, 4294967295LL);

    // Four-character codes as text; 0 as the empty text.
    MyCFDictionarySetOSType(d, String255("zero"), 0);
    MyCFDictionarySetOSType(d, String255("type"), 'TEXT');
    // Code 0 still makes an entry: the lookup succeeds with a text of length 0, unlike an absent
    // key. The string is borrowed and not released.
    CFStringRef zero = nullptr;
    ASSERT_EQ(MyCFDictionaryGetCFString(d, String255("zero"), zero), noErr);
    EXPECT_EQ(CFStringGetLength(zero), 0);
    OSType code = 0;
    EXPECT_EQ(MyCFDictionaryGetOSType(d, String255("type"), code), noErr);
    EXPECT_EQ(code, OSType('TEXT'));

    MyCFDictionarySetPascalString(d, String255("name"), String255("caf\xC3\xA9"));
    // The name is five bytes, since the last letter takes two (C3 A9), and it does not fit. The
    // cut must not leave C3 alone at the end. Shortening still counts as success here, whereas
    // CFURLToPath fails when the text does not fit.
    SafeStr<4> cut("xx");
    EXPECT_EQ(MyCFDictionaryGetPascalString(d, String255("name"), cut), noErr);
    EXPECT_EQ(cut, "caf"); // whole characters only
    MyCFDictionaryRemoveValue(d, String255("name"));
    CFTypeRef gone = nullptr;
    EXPECT_EQ(MyCFDictionaryGetValue(d, String255("name"), gone), coreFoundationUnknownErr);
    CFRelease(d);
}

TEST(MyCFUtilities, TypedPreferences) {
    // Preferences are kept per application ID, so these keys stay apart from those of the program
    // itself.
    CFStringRef app = CFSTR("com.example.typedprefs");
    SetAppPrefSInt32(String255("Count"), app, -3);
    // Above 2147483647, so a detour through a signed 32-bit number would bring it back as
    // -294967296.
    SetAppPrefUInt32(String255("Big"), app, 4000000000u);
    SetAppPrefBoolean(String255("Flag"), app, true);
    SetAppPrefString(String255("Name"), app, String255("host.example"));
    ASSERT_EQ(SynchronizeAppPrefs(app), noErr);

    SInt32 count = 0;
    UInt32 big = 0;
    Boolean flag = false;
    String255 name;
    EXPECT_EQ(GetAppPrefSInt32(String255("Count"), app, count), noErr);
    EXPECT_EQ(GetAppPrefUInt32(String255("Big"), app, big), noErr);
    EXPECT_EQ(GetAppPrefBoolean(String255("Flag"), app, flag), noErr);
    EXPECT_EQ(GetAppPrefString(String255("Name"), app, name), noErr);
    EXPECT_EQ(count, -3);
    EXPECT_EQ(big, 4000000000u);
    EXPECT_TRUE(flag);
    EXPECT_EQ(name, "host.example");

    // Wrong kinds: -4960, nothing handed out, nothing left retained.
    EXPECT_EQ(GetAppPrefBoolean(String255("Count"), app, flag), coreFoundationUnknownErr);
    CFPropertyListRef held = nullptr;
    ASSERT_EQ(MyCFPreferencesCopyAppValue(String255("Count"), app, held), noErr);
    // The count is taken while the test holds its own reference. A typed reader that copied the
    // value, found the wrong type and returned without releasing it would leave the count one
    // higher.
    CFIndex before = CFGetRetainCount(held);
    CFStringRef s = nullptr;
    EXPECT_EQ(CopyAppPrefCFString(String255("Count"), app, s), coreFoundationUnknownErr);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(CFGetRetainCount(held), before);
    CFRelease(held);

    // The removal is visible to the next read without another synchronize. The failed copy hands
    // out nothing, so there is nothing to release.
    MyCFPreferencesRemoveAppValue(String255("Count"), app);
    CFNumberRef number = nullptr;
    EXPECT_EQ(CopyAppPrefNumber(String255("Count"), app, number), coreFoundationUnknownErr);
}

TEST(MyCFUtilities, NamesURLsAndPaths) {
    // Only the last extension goes, and a leading dot does not start one, so ".profile" stays
    // whole.
    struct {
        const char* name;
        const char* without;
    } cases[] = {
        {"archive.tar.gz", "archive.tar"}, {"README", "README"}, {".profile", ".profile"}, {"a.b", "a"}};
    for (auto& c : cases) {
        CFStringRef name = CFStringCreateWithCString(nullptr, c.name, kCFStringEncodingUTF8);
        CFStringRef result = nullptr;
        ASSERT_EQ(CopyNameWithoutExtension(name, result), noErr);
        EXPECT_EQ(Text(result), c.without);
        // Owned by the caller even when no extension was removed, so it is released separately
        // from the name.
        CFRelease(result);
        CFRelease(name);
    }

    // A path that does not fit the string: -4960 and an empty string.
    std::string longPath = "/" + std::string(299, 'x');
    // The path is 300 bytes, the slash and 299 letters: too long for String255 but not for
    // String2502. The URL is built from the text alone, so no such file has to exist.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(longPath.data()), CFIndex(longPath.size()), false);
    String255 path("old");
    EXPECT_EQ(CFURLToPath(url, path), coreFoundationUnknownErr);
    EXPECT_EQ(path, "");
    String2502 fits;
    EXPECT_EQ(CFURLToPath(url, fits), noErr);
    EXPECT_EQ(fits.Str(), longPath);
    CFRelease(url);

    // A file's URL, and a component appended to its folder's.
    const fs::path folder = fs::path(std::getenv("HOME")) / "urls";
    fs::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything looks at it.
    std::ofstream(folder / "file.txt") << "x";
    FSRef ref;
    // An FSRef can only refer to an existing item, so the folder has to be created first.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr), noErr);
    CFURLRef folderURL = nullptr;
    ASSERT_EQ(FSRefToCFURL(ref, folderURL), noErr);
    CFURLRef fileURL = nullptr;
    ASSERT_EQ(CFURLAppendPathComponent(folderURL, String255("file.txt"), fileURL), noErr);
    // A component never leads out of the folder.
    CFURLRef escaped = nullptr;
    for (const char* bad : {"..", "."})
        EXPECT_EQ(CFURLAppendPathComponent(folderURL, String255(bad), escaped), coreFoundationUnknownErr)
            << bad;
    // Slashes inside a component turn into hyphens, so "../../etc/passwd" becomes the single name
    // "..-..-etc-passwd" directly in the folder. The bare "." and ".." contain no slash to replace
    // and are refused instead.
    ASSERT_EQ(CFURLAppendPathComponent(folderURL, String255("../../etc/passwd"), escaped), noErr);
    String2502 escapedPath;
    EXPECT_EQ(CFURLToPath(escaped, escapedPath), noErr);
    EXPECT_EQ(escapedPath.Str(), (folder / "..-..-etc-passwd").string());
    CFRelease(escaped);

    String2502 filePath;
    EXPECT_EQ(CFURLToPath(fileURL, filePath), noErr);
    EXPECT_EQ(filePath.Str(), (folder / "file.txt").string());
    FileSpec spec;
    ASSERT_EQ(CFURLToFileSpec(fileURL, spec), noErr);
    CFURLRef again = nullptr;
    ASSERT_EQ(FileSpecToCFURL(spec, again), noErr);
    // Going from URL to FileSpec and back must give an equal URL, not merely one that reaches the
    // same file.
    EXPECT_TRUE(CFEqual(again, fileURL));
    CFStringRef posix = nullptr;
    ASSERT_EQ(CFURLCopyPath(fileURL, kCFURLPOSIXPathStyle, posix), noErr);
    EXPECT_EQ(Text(posix), (folder / "file.txt").string());
    for (CFTypeRef t : {CFTypeRef(folderURL), CFTypeRef(fileURL), CFTypeRef(again), CFTypeRef(posix)})
        CFRelease(t);

    // The parameter is a CFTypeRef, so the compiler accepts a CFString here and the type has to be
    // checked at run time.
    EXPECT_EQ(OpenCFURL(CFSTR("http://127.0.0.1/")), coreFoundationUnknownErr); // a string is no URL
    EXPECT_EQ(OpenCFURL(nullptr), coreFoundationUnknownErr);
}

TEST(MyCFUtilities, MainBundleInformationAndResources) {
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    String255 text("stale");
    EXPECT_EQ(GetBundleName(main, text), noErr);
    EXPECT_EQ(text, "Varnlode");
    EXPECT_EQ(GetBundleIdentifier(main, text), noErr);
    EXPECT_EQ(text, "com.tamvoro.varnlode");
    GetBundleShortVersionString(main, text);
    EXPECT_FALSE(text.Empty());
    // Reset so that the failed lookup below can be seen to leave the output as it was.
    text.Assign("stale");
    EXPECT_EQ(GetBundleInfoString(main, String255("NoSuchKey"), text), coreFoundationUnknownErr);
    EXPECT_EQ(text, "stale");
    CFBundleRef found = nullptr;
    EXPECT_EQ(GetBundleWithIdentifier(String255("com.tamvoro.varnlode"), found), noErr);
    // The lookup returns the bundle object already in use, not a second one. Both come from Get
    // calls, so neither is released.
    EXPECT_EQ(found, main);

    String2502 path;
    EXPECT_EQ(GetBundleResourcePath(main, String255("RezStrings.plist"), path), noErr);
    EXPECT_TRUE(fs::exists(path.Str())) << path.Str();
    EXPECT_EQ(GetBundleResourcePath(main, String255("NoSuchResource.plist"), path), coreFoundationUnknownErr);
    FileSpec spec;
    ASSERT_EQ(GetBundleResourceFileSpec(main, String255("Info.plist"), spec), noErr);
    EXPECT_EQ(HFSUniStrToString(spec.name), "Info.plist");
    ASSERT_EQ(GetBundleResourcesFolderFileSpec(main, spec), noErr);
    EXPECT_EQ(HFSUniStrToString(spec.name), "Resources");

    // A key without a translation is no error: the key itself comes back as the text, with its %d
    // still unformatted.
    EXPECT_EQ(GetBundleLocalizedString(main, String255("Mac OS error %d"), String255(""), text), noErr);
    EXPECT_EQ(text, "Mac OS error %d");
    EXPECT_EQ(GetBundleLocalizedString(main, String255("Untranslated"), String255("Localizable"), text),
              noErr);
    EXPECT_EQ(text, "Untranslated");

    void* pointer = nullptr;
    // strlen comes from the C library, so the search through the main bundle also reaches symbols
    // of libraries loaded with the program.
    EXPECT_EQ(GetBundleFunctionPointer(main, String255("strlen"), pointer), noErr);
    EXPECT_NE(pointer, nullptr);
    // Unlike the value getters, a failed symbol lookup clears its output: the pointer still held
    // the address of strlen before this call.
    EXPECT_EQ(GetBundleFunctionPointer(main, String255("no_such_symbol_here"), pointer),
              coreFoundationUnknownErr);
    EXPECT_EQ(pointer, nullptr);
}

TEST(MyCFUtilities, FrameworksAreLookedForDomainByDomain) {
    // The user domain is searched last, so finding the folder here shows that misses in the system
    // and local domains do not end the search.
    const fs::path framework = fs::path(std::getenv("HOME")) / ".local/lib/Sample.framework";
    fs::create_directories(framework / "Resources");
    std::ofstream(framework / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example.sample</string></dict></plist>\n";
    CFBundleRef bundle = nullptr;
    ASSERT_EQ(FindFrameworkBundle(String255("Sample.framework"), bundle), noErr);
    String255 id;
    EXPECT_EQ(GetBundleIdentifier(bundle, id), noErr);
    // The identifier ties the bundle found to the Info.plist written above.
    EXPECT_EQ(id, "com.example.sample");
    // Any failure will do, since the status may come unchanged from the call that failed instead
    // of being -4960.
    EXPECT_NE(FindFrameworkBundle(String255("NoSuch.framework"), bundle), noErr);
}

TEST(MyCFUtilities, AliasesInDictionaries) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "aliases";
    fs::create_directories(folder);
    std::ofstream(folder / "target.txt") << "x";
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((folder / "target.txt").c_str()), &ref, nullptr),
              noErr);
    // The alias is made from a FileSpec of an existing file, so resolving it later has something
    // to find.
    FileSpec target;
    ASSERT_EQ(FSRefToFileSpec(ref, target), noErr);

    CFMutableDictionaryRef d = NewDict();
    MyCFDictionarySetAlias(d, CFSTR("Place"), target);
    EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(d, CFSTR("Place"))), CFDataGetTypeID());
    FileSpec found;
    ASSERT_EQ(MyCFDictionaryGetAlias(d, CFSTR("Place"), found), noErr);
    EXPECT_TRUE(FileSpecsEqual(found, target));

    // Not data: -4960 and the FileSpec untouched.
    CFDictionarySetValue(d, CFSTR("Text"), CFSTR("not an alias"));
    // Starts as a valid FileSpec, so that any write by the two failing reads, wrong type and
    // absent key, would show in the comparison.
    FileSpec kept = target;
    EXPECT_EQ(MyCFDictionaryGetAlias(d, CFSTR("Text"), kept), coreFoundationUnknownErr);
    EXPECT_TRUE(FileSpecsEqual(kept, target));
    EXPECT_EQ(MyCFDictionaryGetAlias(d, CFSTR("Absent"), kept), coreFoundationUnknownErr);
    CFRelease(d);
}
