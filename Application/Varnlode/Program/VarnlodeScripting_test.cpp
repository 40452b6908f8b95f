// Scripting the running program from another process, as a script does:
// the file-command events go over the program's socket and act on a
// temporary tree, each reply's number is the command's status, and the
// tree on disk shows what was done; a name that would leave its folder is
// refused and moves nothing. Preferences are read and set through the
// object model, one never set answering its factory default, and the
// windows of a program without a display are counted.
#include "ProgramTestSupport.h"
#include "ScriptingSupport.h"

#include "AppleEvents/AppleEvents.h"
#include "core/MyAEHelpers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace programtest;

// Sends the file command for the item (its path, percent-encoded) to the
// program and answers the status its reply holds.
SInt32 Command(SInt32 pid, AEEventID id, const std::string& path, AEKeyword extraKey = 0,
               const std::string& extra = "") {
    AEAddressDesc address{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    SInt32 status = -1;
    OSErr err = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address);
    if (err == noErr)
        err = AECreateAppleEvent('Varn', id, &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (err == noErr)
        err = AEPutParamPtr(&event, 'FTPc', typeUTF8Text, path.data(), Size(path.size()));
    if (err == noErr && extraKey != 0)
        err = AEPutParamPtr(&event, extraKey, typeUTF8Text, extra.data(), Size(extra.size()));
    if (err == noErr)
        err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
    if (err == noErr &&
        AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, &status, sizeof status, nullptr) != noErr)
        status = -2;
    AEDisposeDesc(&address);
    AEDisposeDesc(&event);
    AEDisposeDesc(&reply);
    return err == noErr ? status : err;
}

// A path as the commands take it: a blank is "%20".
std::string Encoded(std::string path) {
    for (size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at + 3))
        path.replace(at, 1, "%20");
    return path;
}

TEST(VarnlodeScripting, FileCommandsFromAnotherProcessChangeTheTree) {
    LeaveNoDisplay();
    namespace fs = std::filesystem;
    const std::string tree = std::string(std::getenv("HOME")) + "/script tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    vltest::WriteWholeFile(tree + "/keep.txt", "kept");

    ASSERT_EQ(WaitForProgram(0), 0);
    const Started program = Start({Program()});
    struct Quit {
        ~Quit() { StopProgram(WaitForProgram(0)); }
    } quit;
    const SInt32 pid = WaitForProgram(30);
    ASSERT_NE(pid, 0) << vltest::ReadWholeFile(program.err);

    const std::string folder = tree + "/new folder";
    EXPECT_EQ(Command(pid, 'Fmkd', Encoded(folder)), 0);
    EXPECT_EQ(Command(pid, 'Fcre', Encoded(folder + "/made.txt")), 0);
    EXPECT_EQ(Command(pid, 'Frnm', Encoded(folder + "/made.txt"), 'NewN', "renamed file.txt"), 0);
    EXPECT_EQ(Command(pid, 'Fspm', Encoded(folder + "/renamed file.txt"), 'Perm', "640"), 0);
    // One name in its own folder: a "/" or ".." would move the item away.
    EXPECT_EQ(Command(pid, 'Frnm', Encoded(folder + "/renamed file.txt"), 'NewN', "../escaped.txt"), -37);
    EXPECT_EQ(Command(pid, 'Frnm', Encoded(folder + "/renamed file.txt"), 'NewN', ".."), -37);
    EXPECT_EQ(Command(pid, 'Frnm', Encoded(folder + "/renamed file.txt"), 'NewN', ""), -1715);
    EXPECT_EQ(Command(pid, 'Frmv', Encoded(tree + "/keep.txt")), 0);
    EXPECT_EQ(Command(pid, 'Fcre', Encoded(tree + "/missing folder/x")), -43);

    struct stat st {};
    ASSERT_EQ(stat((folder + "/renamed file.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(folder + "/made.txt"));
    EXPECT_FALSE(fs::exists(tree + "/escaped.txt"));
    EXPECT_FALSE(fs::exists(tree + "/keep.txt"));
    // Removed to the trash, not deleted.
    EXPECT_EQ(vltest::ReadWholeFile(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/keep.txt"),
              "kept");
    fs::remove_all(tree);
}

TEST(VarnlodeScripting, AScriptReadsAndSetsPreferencesAndCountsWindows) {
    using namespace scripttest;
    LeaveNoDisplay();
    const std::string preferences = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
    std::filesystem::remove_all(preferences);
    ASSERT_EQ(WaitForProgram(0), 0);
    const Started program = Start({Program()});
    struct Quit {
        ~Quit() { StopProgram(WaitForProgram(0)); }
    } quit;
    const SInt32 pid = WaitForProgram(30);
    ASSERT_NE(pid, 0) << vltest::ReadWholeFile(program.err);

    // Never set: each answers its factory default, of its own type.
    struct Default {
        const char* name;
        DescType type;
        std::string value;
    } defaults[] = {
        {"HTTPSVerifyCertificates", typeBoolean, "\x01"},
        {"IdleTimeout", typeSInt64, std::string("\x3c\0\0\0\0\0\0\0", 8)},
        {"IgnoreInListings", typeUTF8Text, ""},
        // Shown in the Preferences window without a factory default.
        {"MirrorDeleteFiles", typeBoolean, std::string(1, '\0')},
    };
    for (const Default& d : defaults) {
        SCOPED_TRACE(d.name);
        Desc preference, contents, value;
        Preference(d.name, preference.d);
        Property('pcnt', preference.d, contents.d);
        ASSERT_EQ(GetData(pid, contents.d, value.d), noErr);
        EXPECT_EQ(value.d.descriptorType, d.type);
        std::string bytes(size_t(AEGetDescDataSize(&value.d)), '\0');
        AEGetDescData(&value.d, bytes.data(), Size(bytes.size()));
        EXPECT_EQ(bytes, d.value);
    }

    // Set for one host only: that host reads it back, the default host
    // keeps the factory default, and the preferences file holds it.
    Desc host, hostContents, off, defaultHost, defaultContents, got;
    Preference("HTTPSVerifyCertificates:ftp:h.example:*:*", host.d);
    Property('pcnt', host.d, hostContents.d);
    MakeBooleanDesc(false, off.d);
    ASSERT_EQ(SetData(pid, hostContents.d, off.d), noErr);
    Boolean value = true;
    ASSERT_EQ(GetData(pid, hostContents.d, got.d), noErr);
    ASSERT_EQ(GetDescBoolean(got.d, value), noErr);
    EXPECT_FALSE(value);
    Preference("HTTPSVerifyCertificates", defaultHost.d);
    Property('pcnt', defaultHost.d, defaultContents.d);
    Desc again;
    ASSERT_EQ(GetData(pid, defaultContents.d, again.d), noErr);
    ASSERT_EQ(GetDescBoolean(again.d, value), noErr);
    EXPECT_TRUE(value);
    EXPECT_TRUE(Eventually([&] { return vltest::ReadWholeFile(preferences + "/com.tamvoro.varnlode.plist"); },
                           "ftp:h.example:*:*"));

    // A setting without a factory default is set like any other.
    Desc mirror, mirrorContents, on, mirrored;
    Preference("MirrorDeleteFiles", mirror.d);
    Property('pcnt', mirror.d, mirrorContents.d);
    MakeBooleanDesc(true, on.d);
    ASSERT_EQ(SetData(pid, mirrorContents.d, on.d), noErr);
    ASSERT_EQ(GetData(pid, mirrorContents.d, mirrored.d), noErr);
    value = false;
    ASSERT_EQ(GetDescBoolean(mirrored.d, value), noErr);
    EXPECT_TRUE(value);

    // What is no preference, and a type that cannot be set.
    Desc unknown, unknownContents, type, typed;
    Preference("NoSuchPreference", unknown.d);
    Property('pcnt', unknown.d, unknownContents.d);
    EXPECT_EQ(GetData(pid, unknownContents.d, got.d), -1728);
    Property('pTyp', defaultHost.d, type.d);
    ASSERT_EQ(GetData(pid, type.d, typed.d), noErr);
    EXPECT_EQ(SetData(pid, type.d, off.d), -1728);

    // Without a display the program has no window: none is counted, the
    // first cannot be found, and other classes cannot be counted.
    UInt32 count = 99;
    EXPECT_EQ(CountElements(pid, 'cwin', count), noErr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CountElements(pid, 'cPrf', count), -10010);
    Desc first, found;
    WindowByIndex(1, first.d);
    EXPECT_EQ(GetData(pid, first.d, found.d), -1728);
}

} // namespace
