/*
 * Tests the plug-in readers and the list against real bundles on disk. The fixture gives each of
 * its tests an empty plug-in folder, Make writes bundles into it, and the tests either pass a
 * bundle's URL straight to the readers or run PluginsStartup and look commands up in the list. The
 * readers need no start-up; the lookups do. TearDown shuts the module down, so each fixture test
 * begins without a list. The identifier tests touch no files and run without the fixture.
 */
#include "app/Plugins.h"

#include "CarbonCore/Folders.h"
#include "CarbonCore/FSRefPath.h"
#include "core/ItemReferences.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "core/SupportFolders.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Text(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return "<none>";
    return PascalStringFromCFString(static_cast<CFStringRef>(value)).Str();
}

// Takes over one reference and releases it at the end of the scope; nil is allowed. Hand it only a
// reference the test owns, since a borrowed value would be released once too often. Copying is
// deleted because two holders would release the same reference twice.
struct CF {
    explicit CF(CFTypeRef v) : value(v) {}
    ~CF() {
        if (value)
            CFRelease(value);
    }
    CF(const CF&) = delete;
    CF& operator=(const CF&) = delete;
    CFTypeRef value;
};

CFStringRef Str(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Each command stands for a case: count lacks a menu title, a default text and a cancel button;
// titled has a script name that climbs and a message of the wrong type; odd is no dictionary at
// all. The first test counts its seven commands and two menu items.
const char kFullInfo[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>VLPluginName</key><string>Tools</string>
  <key>VLPluginMenu</key><array><string>org.example.count</string><string>com.tamvoro.varnlode.separator</string></array>
  <key>VLPluginCommands</key><dict>
    <key>org.example.count</key><dict>
      <key>VLPluginCommandName</key><string>Count Lines</string>
      <key>VLPluginCommandScriptName</key><string>count.pl</string>
      <key>VLPluginCommandDisplayOutput</key><false/>
      <key>VLPluginCommandSimpleInputMessage</key><string>Pattern?</string>
      <key>VLPluginCommandSimpleInputOKButton</key><string>Count</string>
    </dict>
    <key>org.example.titled</key><dict>
      <key>VLPluginCommandName</key><string>Plain</string>
      <key>VLPluginCommandMenuTitle</key><string>Plain…</string>
      <key>VLPluginCommandScriptName</key><string>../../escape.pl</string>
      <key>VLPluginCommandSimpleInputMessage</key><integer>3</integer>
    </dict>
    <key>org.example.pipe</key><dict><key>VLPluginCommandScriptName</key><string>fifo</string></dict>
    <key>org.example.shown</key><dict><key>VLPluginCommandDisplayOutput</key><true/></dict>
    <key>org.example.big</key><dict><key>VLPluginCommandScriptName</key><string>big.pl</string></dict>
    <key>org.example.gone</key><dict><key>VLPluginCommandScriptName</key><string>missing.pl</string></dict>
    <key>org.example.odd</key><string>not a dictionary</string>
  </dict>
</dict></plist>)";

// Does not start the module: tests that need the list call PluginsStartup themselves, once their
// first bundles are made.
class PluginsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A plug-in is a folder named "*.vlplugin", a kind of the program's own.
        ASSERT_TRUE(vltest::InstallProgramMimeTypes());
    }
    void SetUp() override {
        // The program's folders are named by its string tables.
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        FileSpec spec;
        ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Plug', true, spec), noErr);
        FSRef ref;
        ASSERT_EQ(FileSpecToFSRef(spec, ref), noErr);
        char path[4096];
        ASSERT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path), noErr);
        folder_ = path;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Runs even after tests that never started the module. The test that looks a command up
        // before start-up depends on the list being nil again.
        PluginsShutdown();
        fs::remove_all(folder_);
        DisposeStringTables();
    }

    // A bundle with the Info.plist text (none when empty) and script files.
    CFURLRef Make(const std::string& name, const std::string& info) {
        const fs::path bundle = folder_ / name;
        fs::create_directories(bundle / "Scripts");
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before a caller can read the bundle.
        if (!info.empty())
            std::ofstream(bundle / "Info.plist") << info;
        return CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(bundle.c_str()), CFIndex(bundle.string().size()), true);
    }
    fs::path folder_;
};

TEST_F(PluginsTest, ReadersTakeOnlyValuesOfTheirType) {
    CF bundle(Make("Tools.vlplugin", kFullInfo));
    auto url = static_cast<CFURLRef>(bundle.value);
    CF count(Str("org.example.count")), titled(Str("org.example.titled")), odd(Str("org.example.odd")),
        none(Str("org.example.none"));
    auto id = [](const CF& c) { return static_cast<CFStringRef>(c.value); };

    CF name(CopyPluginName(url));
    EXPECT_EQ(Text(name.value), "Tools");
    CF menu(CopyPluginMenu(url));
    ASSERT_NE(menu.value, nullptr);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(menu.value)), 2);
    CF commands(CopyPluginCommands(url));
    ASSERT_NE(commands.value, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(commands.value)), 7);

    CF countName(CopyPluginCommandName(url, id(count)));
    EXPECT_EQ(Text(countName.value), "Count Lines");
    CF countTitle(CopyPluginCommandMenuTitle(url, id(count)));
    EXPECT_EQ(Text(countTitle.value), "Count Lines") << "no title of its own: the name";
    CF plainTitle(CopyPluginCommandMenuTitle(url, id(titled)));
    EXPECT_EQ(Text(plainTitle.value), "Plain…");
    CF shown(Str("org.example.shown"));
    EXPECT_TRUE(PluginCommandDisplaysOutput(url, id(shown)));
    EXPECT_FALSE(PluginCommandDisplaysOutput(url, id(count))) << "a false value asks for no window";
    EXPECT_FALSE(PluginCommandDisplaysOutput(url, id(titled)));
    // One is listed with a string in place of its dictionary, the other is not listed; CopyCommand
    // answers nil for both.
    for (const CF* c : {&odd, &none}) {
        CF n(CopyPluginCommandName(url, id(*c)));
        EXPECT_EQ(n.value, nullptr);
        EXPECT_FALSE(PluginCommandDisplaysOutput(url, id(*c)));
    }

    // cancel begins with a text to show that success overwrites it with nil when the button title
    // is absent. A constant string needs no release, so nothing is lost.
    CFStringRef n = nullptr, message = nullptr, text = nullptr, ok = nullptr, cancel = CFSTR("kept");
    ASSERT_TRUE(GetPluginCommandSimpleInput(url, id(count), n, message, text, ok, cancel));
    EXPECT_EQ(Text(n), "Count Lines");
    EXPECT_EQ(Text(message), "Pattern?");
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Text(ok), "Count");
    EXPECT_EQ(cancel, nullptr);
    // Only these three are released; the other two are nil, which CFRelease does not accept.
    for (CFStringRef s : {n, message, ok})
        CFRelease(s);
    // n was just released and is read again below, so it gets a fresh constant. message and ok
    // still hold released references; this works because a call that answers false neither reads
    // nor sets them.
    n = CFSTR("kept");
    // A message that is no string asks nothing.
    EXPECT_FALSE(GetPluginCommandSimpleInput(url, id(titled), n, message, text, ok, cancel));
    EXPECT_EQ(Text(n), "kept");

    // Bundles that give nothing: no Info.plist, one that does not parse, one
    // whose root or values have other types; nil gives nil.
    const struct {
        const char* bundle;
        std::string info;
    } broken[] = {
        {"None.vlplugin", ""},
        {"Bad.vlplugin", "<plist><dict><key>VLPluginName"},
        {"Array.vlplugin", R"(<plist version="1.0"><array><string>x</string></array></plist>)"},
        {"Types.vlplugin", R"(<plist version="1.0"><dict><key>VLPluginName</key><integer>1</integer>
            <key>VLPluginMenu</key><string>x</string><key>VLPluginCommands</key><array/></dict></plist>)"},
    };
    // Each bundle gets one stage further: the first fails at reading the file, the second at
    // parsing, the third at the root type test in LoadPluginInfo, the fourth at the type test in
    // CopyTypedValue.
    for (const auto& b : broken) {
        SCOPED_TRACE(b.bundle);
        CF other(Make(b.bundle, b.info));
        auto u = static_cast<CFURLRef>(other.value);
        CF a(CopyPluginName(u)), m(CopyPluginMenu(u)), c(CopyPluginCommands(u));
        EXPECT_EQ(a.value, nullptr);
        EXPECT_EQ(m.value, nullptr);
        EXPECT_EQ(c.value, nullptr);
    }
    EXPECT_EQ(LoadPluginInfo(nullptr), nullptr);
    EXPECT_EQ(CopyPluginCommandName(nullptr, id(count)), nullptr);

    CF remote(CopyPluginScriptRemoteName(CFSTR("org.example.count.v2")));
    EXPECT_EQ(Text(remote.value), "org_example_count_v2");
}

TEST_F(PluginsTest, ScriptsAreFilesOfTheScriptsFolderReadWithinTheLimit) {
    CF bundle(Make("Tools.vlplugin", kFullInfo));
    auto url = static_cast<CFURLRef>(bundle.value);
    const fs::path scripts = folder_ / "Tools.vlplugin/Scripts";
    // This text is 28 bytes long with its newline, the size expected in the table below.
    std::ofstream(scripts / "count.pl") << "sub org_example_count { 1 }\n";
    // From Scripts, the name "../../escape.pl" leads to this file. Because it exists, the expected
    // nil comes from the name check and not from a missing file.
    std::ofstream(folder_ / "escape.pl") << "outside";
    std::ofstream(folder_ / "../escape.pl") << "outside";
    // The pipe has no writer, so an open without O_NONBLOCK would wait and the test would hang
    // instead of failing.
    ASSERT_EQ(mkfifo((scripts / "fifo").c_str(), 0600), 0);
    std::ofstream(scripts / "big.pl") << std::string(100000, '#');

    const struct {
        const char* command;
        long size; // -1: no script
    } cases[] = {
        {"org.example.count", 28}, {"org.example.titled", -1}, // its name climbs out of Scripts
        {"org.example.pipe", -1},                              // a named pipe must not hold the caller
        {"org.example.gone", -1},  {"org.example.odd", -1},    {"org.example.big", kPluginScriptReadLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CF id(Str(c.command));
        CF data(CopyPluginCommandScript(url, static_cast<CFStringRef>(id.value)));
        // -1 stands for nil, which keeps a missing script apart from an empty one, whose length
        // would be 0.
        EXPECT_EQ(data.value ? CFDataGetLength(static_cast<CFDataRef>(data.value)) : -1, c.size);
    }
}

TEST_F(PluginsTest, TheListHoldsInstalledPluginsInOrderAndFindsTheFirstOffer) {
    CF id(Str("org.example.count"));
    auto command = static_cast<CFStringRef>(id.value);
    EXPECT_EQ(FindPluginForCommand(command), nullptr) << "before start-up";
    CF empty(CopyPluginList());
    ASSERT_NE(empty.value, nullptr);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(empty.value)), 0);

    CF first(Make("A.vlplugin", kFullInfo));
    CF notPlugin(Make("Tools", kFullInfo)); // a plain folder is no plug-in
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);
    CF list(CopyPluginList());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(list.value)), 1);
    CF found(FindPluginForCommand(command));
    ASSERT_NE(found.value, nullptr);
    // Compared by CFEqual because the list holds URLs made by the scan, not the object that Make
    // returned.
    EXPECT_TRUE(CFEqual(found.value, first.value));
    CF missing(Str("org.example.none"));
    EXPECT_EQ(FindPluginForCommand(static_cast<CFStringRef>(missing.value)), nullptr);

    // Installed later: listed once the folder is scanned again; the first
    // listed plug-in that offers a command answers for it.
    CF second(Make("B.vlplugin", kFullInfo));
    // B is on disk but not yet listed, so A is the only plug-in that can answer here.
    CF again(FindPluginForCommand(command));
    EXPECT_TRUE(CFEqual(again.value, first.value));
    // A keeps its folder and so stays listed, which is why two are counted after the rescan. The
    // lookup loads each Info.plist when asked, finds none in A and goes on to B.
    fs::remove(folder_ / "A.vlplugin/Info.plist");
    RescanPlugins();
    CF rescanned(CopyPluginList());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(rescanned.value)), 2);
    CF now(FindPluginForCommand(command));
    ASSERT_NE(now.value, nullptr);
    EXPECT_TRUE(CFEqual(now.value, second.value)) << "a plug-in without Info.plist offers nothing";
}

// The identifier becomes a function name on the server, beside the
// remote helper's own functions.
TEST(PluginCommandIdentifiers, OnlyDottedWordsOutsideTheHelpersNamesNameACommand) {
    const struct {
        const char* id;
        bool valid;
    } cases[] = {
        {"org.example.count", true},
        {"org.example.count_v2", true},
        {"_x._y", true},
        {"count", false}, // one word: "result" or "good" would replace the helper's own
        {"result", false},
        {"org..count", false},
        {".org.count", false},
        {"org.count.", false},
        {"org.2count", false},
        {"org.count; system('id')", false},
        {"org.count(1)", false},
        {"org.co unt", false},
        {"org.c\xC3\xA9", false},
        {"com.tamvoro.varnlode.ssh.delete", false},
        {"com_tamvoro.varnlode_ssh.delete", false}, // the same function name
        {"com.tamvoro.varnlode.tools.count", true},
        {"", false},
    };
    for (const auto& c : cases) {
        CF id(Str(c.id));
        EXPECT_EQ(IsValidPluginCommandIdentifier(static_cast<CFStringRef>(id.value)), c.valid) << c.id;
    }
    // 2 + 198 characters make 200, the longest length accepted; one more makes 201. Both texts
    // have two valid words, so only the length decides.
    const std::string longest = "a." + std::string(198, 'b');
    CF ok(Str(longest.c_str())), tooLong(Str((longest + "c").c_str()));
    EXPECT_TRUE(IsValidPluginCommandIdentifier(static_cast<CFStringRef>(ok.value)));
    EXPECT_FALSE(IsValidPluginCommandIdentifier(static_cast<CFStringRef>(tooLong.value)));
    EXPECT_FALSE(IsValidPluginCommandIdentifier(nullptr));
}

TEST_F(PluginsTest, ACommandIsFoundByItsPluginAndIdentifierTogether) {
    // Both plug-ins get this same text, so only the path can tell them apart. The key "bad; id" is
    // really there, so not finding it later shows the identifier check at work.
    const std::string info = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>VLPluginCommands</key><dict>
  <key>org.example.echo</key><dict><key>VLPluginCommandScriptName</key><string>echo.pl</string></dict>
  <key>bad; id</key><dict><key>VLPluginCommandScriptName</key><string>echo.pl</string></dict>
</dict></dict></plist>)";
    CF a(Make("A.vlplugin", info)), b(Make("B.vlplugin", info));
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);
    CF echo(Str("org.example.echo")), bad(Str("bad; id"));
    auto command = static_cast<CFStringRef>(echo.value);
    CF pathB(CopyPluginPath(static_cast<CFURLRef>(b.value)));
    ASSERT_NE(pathB.value, nullptr);
    // A is listed before B and offers the same command, so only the path filter can lead to B.
    CF foundB(FindPluginCommand(static_cast<CFStringRef>(pathB.value), command));
    ASSERT_NE(foundB.value, nullptr);
    EXPECT_TRUE(CFEqual(foundB.value, b.value));
    CF first(FindPluginCommand(nullptr, command));
    ASSERT_NE(first.value, nullptr);
    EXPECT_TRUE(CFEqual(first.value, a.value)) << "no plug-in named: the first listed";
    // A path that is no listed plug-in, and an identifier that may not name
    // a command, find nothing.
    CF elsewhere(Str((folder_ / "C.vlplugin").c_str()));
    // C was never made, so no listed path matches; the search does not fall back to the first
    // plug-in that offers the command.
    EXPECT_EQ(FindPluginCommand(static_cast<CFStringRef>(elsewhere.value), command), nullptr);
    // The path is right and the key exists, so the identifier alone is the reason for nil.
    EXPECT_EQ(FindPluginCommand(static_cast<CFStringRef>(pathB.value), static_cast<CFStringRef>(bad.value)),
              nullptr);
    EXPECT_EQ(FindPluginForCommand(static_cast<CFStringRef>(bad.value)), nullptr);
}

} // namespace
