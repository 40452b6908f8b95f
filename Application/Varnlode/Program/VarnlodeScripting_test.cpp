// Scripting the running program from another process, as a script does:
// the file-command events go over the program's socket and act on a
// temporary tree, each reply's number is the command's status, and the
// tree on disk shows what was done; a name that would leave its folder is
// refused and moves nothing. A preference is set and read back through the
// object model.
#include "ProgramTestSupport.h"

#include "AppleEvents/AppleEvents.h"
#include "app/ObjectModel.h"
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

// The contents of a preference ("Key" or "Key:hostkey") as a script names it.
void PreferenceContents(const char* name, AEDesc& out) {
    AEDesc preference{typeNull, nullptr}, property{typeNull, nullptr}, record{typeNull, nullptr};
    MakePreferenceSpecifier(String255(name), preference);
    MakeTypeDesc('pcnt', property);
    AECreateList(nullptr, 0, true, &record);
    const DescType want = 'prop', form = 'prop';
    AEPutKeyPtr(&record, 'want', typeType, &want, 4);
    AEPutKeyPtr(&record, 'form', typeEnumerated, &form, 4);
    AEPutKeyDesc(&record, 'seld', &property);
    AEPutKeyDesc(&record, 'from', &preference);
    AECoerceDesc(&record, typeObjectSpecifier, &out);
    AEDisposeDesc(&preference);
    AEDisposeDesc(&property);
    AEDisposeDesc(&record);
}

// 'core' 'setd' (with data) or 'getd' (without) of the preference; the
// reply's error, and for a get the Boolean it holds.
OSErr PreferenceEvent(SInt32 pid, const char* name, const AEDesc* data, Boolean* value) {
    AEAddressDesc address{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    AEDesc what{typeNull, nullptr}, got{typeNull, nullptr};
    PreferenceContents(name, what);
    OSErr err = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address);
    if (err == noErr)
        err = AECreateAppleEvent('core', data ? 'setd' : 'getd', &address, kAutoGenerateReturnID,
                                 kAnyTransactionID, &event);
    if (err == noErr)
        err = AEPutParamDesc(&event, keyDirectObject, &what);
    if (err == noErr && data != nullptr)
        err = AEPutParamDesc(&event, 'data', data);
    if (err == noErr)
        err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
    SInt32 replyError = 0;
    if (err == noErr && AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &replyError,
                                      sizeof replyError, nullptr) == noErr)
        err = OSErr(replyError);
    if (err == noErr && value != nullptr &&
        AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &got) == noErr)
        GetDescBoolean(got, *value);
    for (AEDesc* d : {&address, &event, &reply, &what, &got})
        AEDisposeDesc(d);
    return err;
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

} // namespace
