// The preference store against a bundle of the test's own: one without
// "PrefDefaults.plist", then one with a key-renaming table.
#include "model/Preferences.h"

#include "CoreFoundation/CFPreferences.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Has to stay above gBundleReady: objects at namespace scope are built in the order they are
// declared, and the initializer below assigns to this string.
std::string gResources;

// The resources folder must be chosen before the main bundle is first used.
const bool gBundleReady = [] {
    // Only Info.plist and RezStrings.plist go into this folder. PrefDefaults.plist is left out, so
    // a test that wants one writes it itself.
    gResources = vltest::MakeTempFolder("prefs-bundle");
    std::string source = std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/";
    vltest::WriteWholeFile(gResources + "/Info.plist", vltest::ReadWholeFile(source + "Info.plist"));
    std::string tables = vltest::ReadWholeFile(source + "RezStrings.plist");
    // The cut runs from key 10000 to the next closing dict tag, so keys listed after 10000 in that
    // dictionary go as well. Were the key absent, replace would throw out_of_range instead of
    // leaving the table as it was.
    size_t at = tables.find("<key>10000</key>");
    size_t end = tables.find("</dict>", at);
    tables.replace(at, end - at,
                   "<key>10000</key>\n\t<array>\n\t\t<string>OldSpeed:NewSpeed</string>\n"
                   "\t\t<string>OldName:NewName</string>\n\t\t<string></string>\n"
                   "\t\t<string>Later:Never</string>\n\t</array>\n");
    vltest::WriteWholeFile(gResources + "/RezStrings.plist", tables);
    setenv("VARNLODE_RESOURCES", gResources.c_str(), 1);
    return true;
}();

std::vector<std::string> gLines;
// The length is passed on explicitly, so a line needs no terminating zero. The bytes are copied,
// since the pointer belongs to the caller.
void CaptureLine(const void* bytes, SInt32 length) {
    gLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}

// The value stays the caller's, which suits the CFSTR constants passed here; a null value removes
// the key from the domain.
void Put(const char* key, CFTypeRef value) {
    CFStringRef k = vltest::CFStr(key);
    CFPreferencesSetAppValue(k, value, kCFPreferencesCurrentApplication);
    CFRelease(k);
}

// The cast is unchecked, so a value stored under the key must be a string. "(none)" tells an
// absent key from one that holds empty text.
std::string StoredText(const char* key) {
    CFStringRef k = vltest::CFStr(key);
    CFPropertyListRef v = CFPreferencesCopyAppValue(k, kCFPreferencesCurrentApplication);
    CFRelease(k);
    std::string text = v == nullptr ? "(none)" : vltest::TextOf(static_cast<CFStringRef>(v));
    SafeCFRelease(v);
    return text;
}

// InitPreferences is left to each test, because what lies in the resources folder at that moment
// is the thing under test. The string tables are loaded beforehand, as the renaming pairs come
// from them.
class PreferencesBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gBundleReady);
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("RezStrings")), noErr);
        gLines.clear();
        // exchange hands back the earlier line procedure, which TearDown puts back so later tests
        // don't write into gLines.
        previous_ = DebugLineOutput.exchange(CaptureLine);
    }
    void TearDown() override {
        ReleasePrefDefaults();
        DebugLineOutput.store(previous_);
        DisposeStringTables();
    }
    DebugLineProc previous_ = nullptr;
};

TEST_F(PreferencesBundleTest, WithoutTheDefaultsFileCertificatesAreStillVerified) {
    OSStatus err = InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    EXPECT_NE(err, noErr);
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_NE(gLines[0].find("PrefDefaults.plist"), std::string::npos);
    EXPECT_NE(gLines[0].find("status -"), std::string::npos);
    EXPECT_TRUE(GetPrefBoolean(String255("hLI https://h.example/"), String255("HTTPSVerifyCertificates")));
    EXPECT_TRUE(PrefPropertyExists(String2502("HTTPSVerifyCertificates")));
    // the migrations wait for a start with defaults
    EXPECT_EQ(StoredText("RenameVarnlode7PrefKeys"), "(none)");

    // A damaged file is no better than a missing one.
    vltest::WriteWholeFile(gResources + "/PrefDefaults.plist", "<plist><dict><key>x</key>");
    // The first start is undone so that the second one reads the folder again and meets the
    // damaged file.
    ReleasePrefDefaults();
    EXPECT_NE(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("HTTPSVerifyCertificates")));
    // The folder is shared by the tests in this program, and the missing-file case needs it
    // without this file whatever order they run in.
    std::remove((gResources + "/PrefDefaults.plist").c_str());
}

TEST_F(PreferencesBundleTest, OldKeysAreCopiedToTheirNewNamesOnce) {
    vltest::WriteWholeFile(gResources + "/PrefDefaults.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>HTTPSVerifyCertificates</key><false/></dict></plist>\n");
    // Clears the mark that the renaming has been done; with it set, the copy checked below would
    // not take place.
    Put("RenameVarnlode7PrefKeys", nullptr);
    Put("OldName", CFSTR("kept"));
    Put("Later", CFSTR("after the gap"));
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    EXPECT_EQ(StoredText("NewName"), "kept");
    EXPECT_EQ(StoredText("OldName"), "kept");
    EXPECT_EQ(StoredText("NewSpeed"), "(none)"); // nothing stored under the old name
    EXPECT_EQ(StoredText("Never"), "(none)");    // the list ends at its first empty item
    // a file that says so may turn verification off
    EXPECT_FALSE(GetPrefBoolean(String255("DEFAULT"), String255("HTTPSVerifyCertificates")));

    ReleasePrefDefaults();
    // A second copy would turn NewName into "changed". That it still reads "kept" shows the
    // renaming did not run again.
    Put("OldName", CFSTR("changed"));
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    EXPECT_EQ(StoredText("NewName"), "kept");
    std::remove((gResources + "/PrefDefaults.plist").c_str());
}

} // namespace
