// The engine's scripts against a bundle of the test's own: the real
// resources, except that the login script and the helper-script folder are
// copies the test can change or remove.
#include "protocols/engine/ProtocolScripts.h"

#include "CarbonCore/Folders.h"
#include "TestSupport/TestSupport.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/StringTables.h"
#include "core/SupportFolders.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/ftp/LoginScript.h"
#include "protocols/ssh/SSHStreams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The main bundle is made once, at its first use: its resource folder is
// chosen before any test runs.
struct TestBundle {
    // Links every real resource into the temporary folder except the two the tests alter. The
    // environment variable has to be set before the main bundle is first used, which is why this
    // runs from the constructor of a global.
    TestBundle() {
        folder = vltest::MakeTempFolder("vl-scripts-bundle");
        const char* source = std::getenv("VARNLODE_SOURCE_DIR");
        if (folder.empty() || source == nullptr)
            return;
        real = std::string(source) + "/Resources";
        for (const auto& entry : fs::directory_iterator(real)) {
            const std::string name = entry.path().filename().string();
            if (name != "LoginScript.txt" && name != "SSH")
                fs::create_symlink(entry.path(), folder + "/" + name);
        }
        // A copy and not a link, since the tests remove this file and TearDown writes it again.
        fs::copy_file(real + "/LoginScript.txt", folder + "/LoginScript.txt");
        fs::create_directory(folder + "/SSH");
        // Each stub holds one line naming its script, so a test can tell whose bytes it got.
        // "list.pl" is left out on purpose as the missing file.
        for (const char* name : kHelperScriptNames)
            if (std::string(name) != "list")
                vltest::WriteWholeFile(folder + "/SSH/" + name + ".pl", std::string("sub ") + name + " {}\n");
        setenv("VARNLODE_RESOURCES", folder.c_str(), 1);
    }
    ~TestBundle() { vltest::RemoveTree(folder); }
    std::string folder;
    std::string real;
};
TestBundle gBundle;

// Global because the debug hook is a plain function pointer, and a lambda that captures cannot
// become one.
std::string gDebug;

class ProtocolScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(gBundle.folder.empty());
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("NonLocalizedStrings")), noErr);
        FileSpec spec;
        ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Varn', true, spec), noErr);
        userCopy_ = std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode/LoginScript.txt";
        gDebug.clear();
        // exchange returns the hook that was installed, and TearDown puts it back.
        old_ = DebugLineOutput.exchange([](const void* bytes, SInt32 length) {
            gDebug.append(static_cast<const char*>(bytes), size_t(length));
        });
    }
    void TearDown() override {
        DebugLineOutput.store(old_);
        DisposeLoginScript();
        // Removing a file that is not there is no error, so this also suits tests that wrote no
        // user copy.
        fs::remove(userCopy_);
        // Restores the bundle's script whether a test deleted it or left it alone, so the tests do
        // not depend on their order.
        fs::copy_file(gBundle.real + "/LoginScript.txt", gBundle.folder + "/LoginScript.txt",
                      fs::copy_options::overwrite_existing);
        DisposeStringTables();
    }

    static std::string LoadedText() {
        // The marker keeps a nil handle apart from a loaded but empty text. The bytes carry their
        // length in the handle, not a terminator.
        return gLoginScriptText == nullptr
                   ? "<none>"
                   : std::string(*gLoginScriptText, size_t(MyGetHandleSize(gLoginScriptText)));
    }

    std::string userCopy_;
    DebugLineProc old_ = nullptr;
};

} // namespace

TEST_F(ProtocolScriptsTest, TheBundledLoginScriptIsWellFormed) {
    ASSERT_EQ(LoadLoginScript(), noErr) << gDebug;
    // Loading and parsing must leave the text byte for byte as it is in the file.
    EXPECT_EQ(LoadedText(), vltest::ReadWholeFile(gBundle.real + "/LoginScript.txt"));
    EXPECT_EQ(gDebug, "");
    DisposeLoginScript();
    EXPECT_EQ(gLoginScriptText, nullptr);
}

TEST_F(ProtocolScriptsTest, AUserCopyOverridesTheBundlesAndAnyFailureFailsTheEngineStartUp) {
    // The user's copy is taken whatever it says, as long as it is well formed.
    vltest::WriteWholeFile(userCopy_, "send 4 USER %USER%\nrequirecode23\n");
    ASSERT_EQ(LoadLoginScript(), noErr);
    EXPECT_EQ(LoadedText(), "send 4 USER %USER%\nrequirecode23\n");

    // A malformed one fails, reports its lines and keeps nothing.
    vltest::WriteWholeFile(userCopy_, "send 4 USER %USR%\n\nrequirecode2\n");
    EXPECT_EQ(LoadLoginScript(), kLoginScriptInvalidErr);
    EXPECT_EQ(gLoginScriptText, nullptr);
    EXPECT_NE(gDebug.find("1: Unknown variable: USR"), std::string::npos) << gDebug;
    // The check goes on after the first bad line, so one load reports both.
    EXPECT_NE(gDebug.find("2: Unknown line: "), std::string::npos) << gDebug;

    // Neither a user copy nor the bundle's: the engine, and with it the
    // program, does not start.
    fs::remove(userCopy_);
    // Both copies have to go, since either one alone would satisfy the search.
    fs::remove(gBundle.folder + "/LoginScript.txt");
    EXPECT_EQ(LoadLoginScript(), fnfErr);
    InstallProtocolScripts();
    SInt32 component = 0;
    // The loader's own status must come through ProtocolStartup unchanged. component starts at 0,
    // so the value expected below can only have been set by the call.
    EXPECT_EQ(ProtocolStartup(component), fnfErr);
    EXPECT_EQ(component, -70);
    // The procedures are engine-wide state; empty ones keep a later start-up from running these.
    SetEngineScriptProcs({});
}

TEST_F(ProtocolScriptsTest, HelperScriptsAreRegisteredByNameAndAMissingOneIsSkipped) {
    ASSERT_EQ(InitHelperScripts(), noErr);
    RegisterHelperScripts();
    CFDataRef bytes = nullptr;
    // Registered in lower case and asked for in mixed case, so this also shows that the lookup
    // ignores case.
    ASSERT_TRUE(GetHelperScriptData(CFSTR("COM.TAMVORO.VARNLODE.SSH.Init"), bytes));
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)), size_t(CFDataGetLength(bytes))),
        "sub init {}\n");
    CFStringRef key = CopyHelperScriptKey(CFSTR("com.tamvoro.varnlode.ssh.performcommand"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(CFStringCompare(key, CFSTR("com_tamvoro_varnlode_ssh_performcommand"), 0), kCFCompareEqualTo);
    // The key is a copy the caller owns, while the data from GetHelperScriptData is not released
    // here.
    CFRelease(key);

    // "list.pl" is missing: the others are there, it is not.
    bytes = nullptr;
    // bytes was set to nil first, so the next check shows that a failed lookup hands out no data.
    EXPECT_FALSE(GetHelperScriptData(CFSTR("com.tamvoro.varnlode.ssh.list"), bytes));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(CopyHelperScriptKey(CFSTR("com.tamvoro.varnlode.ssh.list")), nullptr);
    for (const char* name : kHelperScriptNames) {
        CFStringRef id = CFStringCreateWithCString(
            nullptr, (std::string("com.tamvoro.varnlode.ssh.") + name).c_str(), kCFStringEncodingUTF8);
        // Twelve of the thirteen names must be found; the missing one sits in the middle of the
        // table, so the names after it show that registration went on.
        EXPECT_EQ(GetHelperScriptData(id, bytes), std::string(name) != "list") << name;
        CFRelease(id);
    }
    DisposeHelperScripts();
}
