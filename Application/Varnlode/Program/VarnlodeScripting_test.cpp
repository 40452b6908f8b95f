// Scripting the running program from another process, as a script does:
// the file-command events go over the program's socket and act on a
// temporary tree, each reply's number is the command's status, and the
// tree on disk shows what was done; a name that would leave its folder is
// refused and moves nothing.
#include "ProgramTestSupport.h"

#include "AppleEvents/AppleEvents.h"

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

} // namespace
