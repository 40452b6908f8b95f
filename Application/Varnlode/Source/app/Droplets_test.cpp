#include "app/Droplets.h"

#include "LaunchServices/LSLaunch.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"

#include "TestSupport/TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An event as the Apple Event Manager hands it to a handler, and its reply.
void MakeEvent(AppleEvent& event, AppleEvent& reply) {
    AEAddressDesc self;
    MakeSelfAddressDesc(self);
    AECreateAppleEvent('core', 'getd', &self, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AECreateAppleEvent('aevt', 'ansr', &self, kAutoGenerateReturnID, kAnyTransactionID, &reply);
    MyAEDisposeDesc(self);
}

class DropletsTest : public vltest::TempFolderTest {
protected:
    DropletsTest() : TempFolderTest("droplets") {}
    FileSpec Item(const std::string& name) {
        FileSpec folder, spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(dir_), folder, isFolder), noErr);
        UInt32 dirID = 0;
        GetFolderDirID(folder, dirID);
        MakeFileSpec(folder.volume, dirID, String255(name), spec);
        return spec;
    }
};

TEST_F(DropletsTest, ALauncherRunsTheProgramWithItsPlainURLAndTheDroppedFiles) {
    // A URL with the characters a launcher's command line reserves.
    const std::string url = "fUP ftp://user:secret@127.0.0.1:2121/in%20box/$x/";
    const std::string program = dir_ + "/bin dir/Varnlode";
    ASSERT_EQ(CreateDropletRunning(Item("Upload Here"), String2502(url), program), noErr);
    const std::string launcher = dir_ + "/Upload Here.desktop";
    const std::string entry = vltest::ReadWholeFile(launcher);
    EXPECT_EQ(entry.find("secret"), std::string::npos) << "no password in the launcher\n" << entry;
    struct stat st {};
    ASSERT_EQ(stat(launcher.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);

    // The desktop's own reading of the command gives the program, the plain
    // URL whole and the files.
    std::vector<std::string> command;
    ASSERT_EQ(LSCommandForDesktopEntry(launcher, {"/tmp/a b", "/tmp/c"}, command), noErr);
    EXPECT_EQ(command,
              (std::vector<std::string>{program, "--droplet", "ftp://user@127.0.0.1:2121/in%20box/$x/",
                                        "/tmp/a b", "/tmp/c"}));
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        const std::string check = "desktop-file-validate " + vltest::ShellQuoted(launcher);
        EXPECT_EQ(std::system(check.c_str()), 0);
    }

    // A name that is taken stays as it was.
    EXPECT_EQ(CreateDropletRunning(Item("Upload Here.desktop"), String2502(url), program), dupFNErr);
    EXPECT_EQ(vltest::ReadWholeFile(launcher), entry);
    EXPECT_EQ(CreateDropletRunning(Item("Other"), String2502("not a url"), program), -900027);
}

TEST_F(DropletsTest, OnlyFilesAndFoldersAreDroppable) {
    vltest::WriteWholeFile(dir_ + "/file", "x");
    mkfifo((dir_ + "/fifo").c_str(), 0600);
    EXPECT_TRUE(IsDroppableItem(dir_ + "/file"));
    EXPECT_TRUE(IsDroppableItem(dir_));
    EXPECT_FALSE(IsDroppableItem(dir_ + "/fifo"));
    EXPECT_FALSE(IsDroppableItem(dir_ + "/missing"));
    EXPECT_FALSE(IsDroppableItem("/dev/null"));
}

TEST_F(DropletsTest, TheUploadEventWithoutFilesOrAWindowAnswersAsItShould) {
    AppleEvent event, reply;
    MakeEvent(event, reply);
    EXPECT_EQ(HandleDropletUploadEvent(&event, &reply, nullptr), -1701) << "no list";
    AEDescList list;
    AECreateList(nullptr, 0, false, &list);
    AEPutParamDesc(&event, keyDirectObject, &list);
    EXPECT_EQ(HandleDropletUploadEvent(&event, &reply, nullptr), noErr) << "no main window is no error";
    PutTextParam(event, 'dest', String255("file:///tmp/"));
    EXPECT_EQ(HandleDropletUploadEvent(&event, &reply, nullptr), noErr);
    SInt32 answer = 0;
    EXPECT_EQ(GetLongParam(reply, keyDirectObject, answer), noErr);
    EXPECT_EQ(answer, -900027) << "uploads go to a server";
    EXPECT_EQ(HandleDropletDestinationEvent(&event, &reply, nullptr), -1728);
    MyAEDisposeDesc(list);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(reply);
}

} // namespace
