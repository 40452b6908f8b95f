/*
 * Checks bundles against real folders: the main bundle as located from the build tree, and folders
 * written under HOME by the tests themselves. One helper writes property lists, the other turns a
 * URL into text for comparison. A test goes from path to URL to bundle, then asks the bundle for
 * its identifier, version, strings, resources or programs. Results of Copy calls are released
 * here, those of Get calls are not. A folder has one bundle per process and LANGUAGE belongs to
 * the whole process, so both carry state from one step to the next.
 */
#include "CoreFoundation/CFBundle.h"

#include "CoreFoundation/CoreFoundation.h"

#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using vltest::CFStr;
using vltest::TextOf;

// A null URL and a failed conversion both give an empty string, so a lookup that found nothing
// shows up as a text mismatch, not a crash. Passing true resolves a relative URL against its base,
// which gives a full path.
std::string PathOf(CFURLRef url) {
    if (!url)
        return "";
    UInt8 buffer[4096];
    return CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)
               ? reinterpret_cast<char*>(buffer)
               : "";
}

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before a bundle reads it.
// The body goes in unescaped and must already be valid XML.
void WritePlist(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" << body
                        << "</plist>\n";
}

} // namespace

TEST(CFBundle, MainBundleIsFoundFromTheBuildTree) {
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(TextOf(CFBundleGetIdentifier(main)), "com.tamvoro.varnlode");
    EXPECT_EQ(
        TextOf(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(main, CFSTR("CFBundleName")))),
        "Varnlode");
    EXPECT_GT(CFDictionaryGetCount(CFBundleGetInfoDictionary(main)), 0);
    // Pointer equality is meant: the lookup must hand back the same object, not a second bundle
    // for the same folder.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.tamvoro.varnlode")), main);

    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(main);
    const std::string folder = PathOf(resources);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "RezStrings.plist")) << folder;
    CFRelease(resources);

    // A file's extension may come as a separate type or as part of the name. The last two cases
    // name an Info.plist by climbing out with "..", once in the name and once in the subfolder,
    // and both must find nothing.
    struct {
        const char* name;
        const char* type;
        const char* sub;
        const char* leaf; // nullptr: not found
    } cases[] = {
        {"RezStrings", "plist", nullptr, "RezStrings.plist"},
        {"MyErrorStrings.plist", nullptr, nullptr, "MyErrorStrings.plist"},
        {"Localizable", "strings", nullptr, "en.lproj/Localizable.strings"},
        {"NoSuchTable", "plist", nullptr, nullptr},
        {"../Resources/Info", "plist", nullptr, nullptr}, // never outside the folder
        {"Info", "plist", "..", nullptr},
    };
    for (auto& c : cases) {
        CFStringRef name = CFStr(c.name);
        CFStringRef type = c.type ? CFStr(c.type) : nullptr;
        CFStringRef sub = c.sub ? CFStr(c.sub) : nullptr;
        CFURLRef url = CFBundleCopyResourceURL(main, name, type, sub);
        if (c.leaf)
            EXPECT_EQ(PathOf(url), folder + "/" + c.leaf) << c.name;
        else
            EXPECT_EQ(url, nullptr) << c.name;
        // Type and sub are null in some cases and the URL is null on a miss, hence the test before
        // each release.
        for (CFTypeRef t : {CFTypeRef(url), CFTypeRef(name), CFTypeRef(type), CFTypeRef(sub)})
            if (t)
                CFRelease(t);
    }
}

TEST(CFBundle, LocalizedStringsFallBackToTheKey) {
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    // The text comes back with its %d untouched: the lookup does not format.
    CFStringRef text = CFBundleCopyLocalizedString(main, CFSTR("Mac OS error %d"), nullptr, nullptr);
    EXPECT_EQ(TextOf(text), "Mac OS error %d");
    CFRelease(text);
    text = CFBundleCopyLocalizedString(main, CFSTR("No such key"), CFSTR(""), CFSTR("Localizable"));
    EXPECT_EQ(TextOf(text), "No such key");
    CFRelease(text);
    // A default supplied by the caller wins over the key, even when the table itself does not
    // exist.
    text = CFBundleCopyLocalizedString(main, CFSTR("No such key"), CFSTR("given"), CFSTR("NoTable"));
    EXPECT_EQ(TextOf(text), "given");
    CFRelease(text);
}

TEST(CFBundle, OtherBundlesInBothLayouts) {
    const fs::path root = fs::path(std::getenv("HOME")) / "bundles";
    // Leftovers of an earlier run would otherwise mix with the files written below.
    fs::remove_all(root);
    // The nested layout, with a German localization.
    const fs::path nested = root / "Nested.framework";
    WritePlist(nested / "Contents/Info.plist",
               "<dict><key>CFBundleIdentifier</key><string>com.example.nested</string>"
               "<key>CFBundleVersion</key><string>1.2.3b4</string>"
               "<key>CFBundlePackageType</key><string>FMWK</string>"
               "<key>CFBundleSignature</key><string>Exmp</string>"
               "<key>CFBundleDevelopmentRegion</key><string>en</string></dict>");
    WritePlist(nested / "Contents/Resources/en.lproj/Localizable.strings",
               "<dict><key>Hello</key><string>Hello</string></dict>");
    WritePlist(nested / "Contents/Resources/de.lproj/Localizable.strings",
               "<dict><key>Hello</key><string>Hallo</string></dict>");
    // The flat layout, with a program beside its data.
    const fs::path flat = root / "Flat";
    WritePlist(flat / "Info.plist",
               "<dict><key>CFBundleIdentifier</key><string>com.example.flat</string></dict>");
    std::ofstream(flat / "helper") << "#!/bin/sh\n";
    // The execute permission is what sets helper apart from Info.plist in the lookups further
    // down.
    fs::permissions(flat / "helper", fs::perms::owner_all);

    // The length is counted in bytes without the terminator, and true marks the path as a folder.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(nested.c_str()), CFIndex(nested.string().size()), true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFBundleCreate(nullptr, url), bundle); // one bundle per folder
    CFRelease(url);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.nested")), bundle);
    // The version digits become hex digits: 1.2.3b4 gives 01, then 2 and 3, then 60 for the beta
    // stage and 04 for its number.
    EXPECT_EQ(CFBundleGetVersionNumber(bundle), 0x01236004u);
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(bundle, &type, &creator);
    EXPECT_EQ(type, UInt32('FMWK'));
    EXPECT_EQ(creator, UInt32('Exmp'));

    // There is no de_AT folder, so the region has to be dropped to reach de.lproj and "Hallo".
    setenv("LANGUAGE", "de_AT:fr", 1);
    CFStringRef text = CFBundleCopyLocalizedString(bundle, CFSTR("Hello"), nullptr, nullptr);
    EXPECT_EQ(TextOf(text), "Hallo");
    CFRelease(text);
    // The same bundle is asked again, so the changed variable must take effect without creating a
    // new bundle.
    setenv("LANGUAGE", "fr", 1);
    text = CFBundleCopyLocalizedString(bundle, CFSTR("Hello"), nullptr, nullptr);
    EXPECT_EQ(TextOf(text), "Hello"); // the development region
    CFRelease(text);
    // Later tests in this process would otherwise inherit the language.
    unsetenv("LANGUAGE");

    url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(flat.c_str()),
                                                  CFIndex(flat.string().size()), true);
    CFBundleRef flatBundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    ASSERT_NE(flatBundle, nullptr);
    EXPECT_EQ(TextOf(CFBundleGetIdentifier(flatBundle)), "com.example.flat");
    CFURLRef helper = CFBundleCopyAuxiliaryExecutableURL(flatBundle, CFSTR("helper"));
    // The expected path is made canonical because HOME may run through symbolic links, which the
    // returned path has resolved.
    EXPECT_EQ(PathOf(helper), fs::canonical(flat / "helper").string());
    if (helper)
        CFRelease(helper);
    // This path leads to the very same file, but a name that climbs out of the folder is refused.
    EXPECT_EQ(CFBundleCopyAuxiliaryExecutableURL(flatBundle, CFSTR("../Flat/helper")), nullptr);
    EXPECT_EQ(CFBundleCopyAuxiliaryExecutableURL(flatBundle, CFSTR("Info.plist")), nullptr); // not a program
    // No executable named: nothing to load.
    EXPECT_FALSE(CFBundleLoadExecutable(flatBundle));

    // 15 is the length of "/no/such/folder". A URL can be made for a missing folder; only creating
    // the bundle fails.
    url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>("/no/such/folder"),
                                                  15, true);
    EXPECT_EQ(CFBundleCreate(nullptr, url), nullptr);
    CFRelease(url);
}

TEST(CFBundle, VersionNumbers) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "versions";
    // A version without a stage counts as final, so "12" packs to 0x12008000, and "1.0fc2" shares
    // the stage byte 80 but keeps its number 2. Text that starts without a digit or ends in an
    // unknown stage letter gives 0 as a whole, not the part that could be read.
    struct {
        const char* version;
        UInt32 packed;
    } cases[] = {{"1.2.3b4", 0x01236004}, {"12", 0x12008000}, {"2.5", 0x02508000}, {"3.0d7", 0x03002007},
                 {"1.0fc2", 0x01008002},  {"x1", 0},          {"1.2.3q", 0}};
    int n = 0;
    for (auto& c : cases) {
        // Each version needs its own folder: as there is one bundle per folder, a reused path
        // could return the bundle of the previous case with its old version.
        fs::path dir = folder / std::to_string(n++);
        WritePlist(dir / "Info.plist",
                   std::string("<dict><key>CFBundleVersion</key><string>") + c.version + "</string></dict>");
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(dir.c_str()), CFIndex(dir.string().size()), true);
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(CFBundleGetVersionNumber(bundle), c.packed) << c.version;
    }
}

TEST(CFBundle, MainBundleSymbols) {
    CFBundleRef main = CFBundleGetMainBundle();
    EXPECT_TRUE(CFBundleIsExecutableLoaded(main));
    // The function comes from the C library, so the search through the main bundle must reach
    // beyond the program's own code.
    EXPECT_NE(CFBundleGetFunctionPointerForName(main, CFSTR("strlen")), nullptr);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(main, CFSTR("no_such_function_anywhere")), nullptr);
}
