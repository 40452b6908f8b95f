/*
 * Writes toolbar descriptions into a temporary resource folder and checks what the toolbar code
 * makes of them. The suite setup points the program at that folder and writes one complete
 * description and several broken ones, which the tests then name without their extension. One test
 * runs the broken ones and expects an error and no objects. The other follows the complete one
 * from toolbar to items, lookups and saved configuration, so its later steps depend on its earlier
 * ones.
 */
#include "toolkit/MyToolbars.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFBasics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Set once in SetUpTestSuite, before WriteDescription is first called, since that function builds
// its paths from it.
std::string gResources;

// A description with the keys a test gives (XML fragments inside the root
// dictionary).
void WriteDescription(const std::string& name, const std::string& body) {
    // Only the XML header and the plist element are added here. The caller supplies the root
    // element, which lets a test give a root that is not a dictionary.
    vltest::WriteWholeFile(gResources + "/" + name + ".toolbar",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
                               "\n</plist>\n");
}

// Items chosen for their edge cases: "back" has a command of more than four characters, "sep" has
// a number where a label string belongs, "icon" has neither label nor command, and "odd" has a
// string where its dictionary belongs.
const char* kItems = R"(<key>ToolbarItems</key><dict>
  <key>back</key><dict><key>Label</key><string>Back</string><key>ToolTip</key><string>Goes back</string>
    <key>CommandID</key><string>BackXY</string><key>CantBeRemoved</key><true/></dict>
  <key>sep</key><dict><key>IsSeparator</key><true/><key>CantBeRemoved</key><true/><key>Label</key><integer>3</integer></dict>
  <key>icon</key><dict><key>IconCreator</key><string>macs</string><key>IconType</key><string>fldr</string></dict>
  <key>odd</key><string>not a dictionary</string>
</dict>)";

std::string Dict(const std::string& inside) {
    return "<dict>" + inside + "</dict>";
}

// The required keys except ToolbarItems, so a description made of this alone lacks its items. It
// is a std::string so that literals and kItems can be joined to it with +.
const std::string kHead = "<key>ToolbarIdentifier</key><string>test.toolbar</string>"
                          "<key>AllowedToolbarItemIdentifiers</key><array><string>back</string></array>"
                          "<key>DefaultToolbarItemIdentifiers</key><array><string>back</string></array>";

class Toolbars : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gResources = vltest::MakeTempFolder("toolbars") + "/Resources";
        std::filesystem::create_directories(gResources);
        // copy_file throws when the target exists, so this relies on MakeTempFolder giving a
        // folder without an Info.plist.
        std::filesystem::copy_file(std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources/Info.plist",
                                   gResources + "/Info.plist");
        // A failure here leaves the setup at once, before any description is written.
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", gResources.c_str(), 1), 0);
        UseTestAppearance();
        WriteDescription(
            "Good",
            Dict(kHead + "<key>AutoSavesConfig</key><true/><key>IsConfigurable</key><true/>" + kItems));
        WriteDescription("NoItems", Dict(kHead));
        // Both arrays are present, though empty, so the absent identifier is the one thing that
        // can make this description fail. kItems is wrapped in std::string because two character
        // pointers cannot be added.
        WriteDescription("NoIdentifier", Dict("<key>AllowedToolbarItemIdentifiers</key><array/>"
                                              "<key>DefaultToolbarItemIdentifiers</key><array/>" +
                                              std::string(kItems)));
        // The allowed identifiers are a string instead of an array; everything else has the right
        // type.
        WriteDescription("BadAllowed", Dict("<key>ToolbarIdentifier</key><string>x</string>"
                                            "<key>AllowedToolbarItemIdentifiers</key><string>back</string>"
                                            "<key>DefaultToolbarItemIdentifiers</key><array/>" +
                                            std::string(kItems)));
        // An optional key may be absent, as in "Good", but one present with the wrong type still
        // fails the whole description.
        WriteDescription("BadSelectable",
                         Dict(kHead + "<key>SelectableToolbarItemIdentifiers</key><true/>" + kItems));
        WriteDescription("Array", "<array><string>back</string></array>");
        // Written directly, because WriteDescription would add a closing plist tag, and this text
        // has to stay malformed XML.
        vltest::WriteWholeFile(gResources + "/Garbage.toolbar", "<plist><dict><key>unclosed");
    }
};

TEST_F(Toolbars, MalformedDescriptionsMakeNoToolbarAndLeaveNoCollections) {
    // Nothing writes a file for "Missing", so it covers the absent resource. All the names must
    // give the same status.
    for (const char* name :
         {"NoItems", "NoIdentifier", "BadAllowed", "BadSelectable", "Array", "Garbage", "Missing"}) {
        // The collections start as non-null dummy pointers, so the null check below passes only if
        // the failing call itself cleared them.
        CFArrayRef allowed = reinterpret_cast<CFArrayRef>(1), defaults = allowed, selectable = allowed;
        CFDictionaryRef items = reinterpret_cast<CFDictionaryRef>(1);
        HIToolbarRef toolbar = nullptr;
        Boolean never = false;
        EXPECT_EQ(
            CreateToolbarFromPlist(String255(name), allowed, defaults, selectable, items, toolbar, never),
            coreFoundationUnknownErr)
            << name;
        EXPECT_EQ(toolbar, nullptr) << name;
        EXPECT_TRUE(allowed == nullptr && defaults == nullptr && selectable == nullptr && items == nullptr)
            << name;
    }
}

TEST_F(Toolbars, AGoodDescriptionMakesItsToolbarAndItsItems) {
    // A null value removes the key. A configuration left by an earlier run would otherwise make
    // `never` come back false.
    CFPreferencesSetAppValue(CFSTR("HIToolbar Config test.toolbar"), nullptr,
                             kCFPreferencesCurrentApplication);
    CFArrayRef allowed = nullptr, defaults = nullptr, selectable = nullptr;
    CFDictionaryRef items = nullptr;
    HIToolbarRef toolbar = nullptr;
    Boolean never = false;
    ASSERT_EQ(CreateToolbarFromPlist(String255("Good"), allowed, defaults, selectable, items, toolbar, never),
              noErr);
    EXPECT_TRUE(never) << "no saved configuration yet";
    OptionBits attributes = 0;
    HIToolbarGetAttributes(toolbar, &attributes);
    // The two Booleans set in "Good" must give these two attribute bits and no others.
    EXPECT_EQ(attributes, OptionBits(kHIToolbarAutoSavesConfig | kHIToolbarIsConfigurable));
    EXPECT_EQ(CFArrayGetCount(allowed), 1);
    EXPECT_EQ(CFArrayGetCount(selectable), 0) << "absent: an empty array, not a failure";

    // What one identifier should produce. The fields after `status` are compared only when it is
    // noErr, and a null label means that the item must have none.
    struct Case {
        const char* id;
        OSStatus status;
        OptionBits attributes;
        MenuCommand command;
        const char* label;
    };
    // The attributes are sums of the bits of the true Booleans: "sep" has IsSeparator (8) and
    // CantBeRemoved (2), hence 10. "none" does not occur in kItems at all, while "odd" occurs with
    // the wrong type; both give the same error.
    const Case cases[] = {
        {"back", noErr, kHIToolbarItemCantBeRemoved, 'Back', "Back"}, // the first four characters
        {"sep", noErr, 10, 0, nullptr}, // a label that is no string is left unset
        {"icon", noErr, 0, 0, nullptr},
        {"odd", coreFoundationUnknownErr, 0, 0, nullptr},
        {"none", coreFoundationUnknownErr, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        HIToolbarItemRef item = nullptr;
        ASSERT_EQ(CreateToolbarItem(String255(c.id), items, item), c.status) << c.id;
        if (c.status != noErr) {
            EXPECT_EQ(item, nullptr) << c.id;
            continue;
        }
        OptionBits got = 0;
        HIToolbarItemGetAttributes(item, &got);
        EXPECT_EQ(got, c.attributes) << c.id;
        MenuCommand command = 0;
        HIToolbarItemGetCommandID(item, &command);
        EXPECT_EQ(command, c.command) << c.id;
        CFStringRef label = nullptr;
        HIToolbarItemCopyLabel(item, &label);
        if (c.label == nullptr) {
            EXPECT_EQ(label, nullptr) << c.id;
        } else {
            char text[64] = {};
            CFStringGetCString(label, text, sizeof text, kCFStringEncodingUTF8);
            EXPECT_STREQ(text, c.label);
        }
        SafeCFRelease(label);
        // The toolbar holds its own reference once the item is appended, so the test gives up its
        // own. The lookup of "sep" below relies on the item living on in the toolbar.
        HIToolbarAppendItem(toolbar, item);
        CFRelease(item);
    }
    HIToolbarItemRef found = nullptr;
    EXPECT_TRUE(FindToolbarItemByIdentifier(toolbar, String255("sep"), found));
    String255 id;
    GetToolbarItemIdentifier(found, id);
    EXPECT_EQ(id.Str(), "sep");
    // Starts null, so the check below also shows that a failed lookup leaves the variable alone.
    HIToolbarItemRef other = nullptr;
    EXPECT_FALSE(FindToolbarItemByIdentifier(toolbar, String255("SEP"), other)) << "case matters";
    EXPECT_EQ(other, nullptr);

    // Once the user has configured it, the toolbar is no longer new.
    CFPreferencesSetAppValue(CFSTR("HIToolbar Config test.toolbar"), CFSTR("configured"),
                             kCFPreferencesCurrentApplication);
    // A second set of variables, because the first toolbar and its collections are still owned by
    // the test and are released further down.
    CFArrayRef a2 = nullptr, d2 = nullptr, s2 = nullptr;
    CFDictionaryRef i2 = nullptr;
    HIToolbarRef t2 = nullptr;
    ASSERT_EQ(CreateToolbarFromPlist(String255("Good"), a2, d2, s2, i2, t2, never), noErr);
    EXPECT_FALSE(never);
    // Both successful calls handed over four collections each, so eight references are released
    // here. The toolbars go separately through SafeReleaseToolbar, which must also accept null.
    for (CFTypeRef cf : {CFTypeRef(a2), CFTypeRef(d2), CFTypeRef(s2), CFTypeRef(i2), CFTypeRef(allowed),
                         CFTypeRef(defaults), CFTypeRef(selectable), CFTypeRef(items)})
        CFRelease(cf);
    SafeReleaseToolbar(t2);
    SafeReleaseToolbar(toolbar);
    SafeReleaseToolbar(nullptr);
    // Removes the key again so that the saved value does not outlast the test.
    CFPreferencesSetAppValue(CFSTR("HIToolbar Config test.toolbar"), nullptr,
                             kCFPreferencesCurrentApplication);

    WindowRef window = NewTestWindow(Rect{50, 50, 200, 300});
    // A dummy value that can be told from null: the call must neither set nor clear it for a
    // window without a toolbar.
    HIToolbarRef none = reinterpret_cast<HIToolbarRef>(1);
    EXPECT_FALSE(MyGetWindowToolbar(window, none));
    EXPECT_EQ(none, reinterpret_cast<HIToolbarRef>(1)) << "untouched";
    DisposeWindow(window);
}

} // namespace
