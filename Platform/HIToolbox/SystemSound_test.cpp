#include "HIToolbox/SystemSound.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/HIToolboxTesting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Custom sounds play whether or not the machine has a sound device: without
// one nothing is heard and nothing fails.
TEST(SystemSoundTest, ActionIdsForFilesPlayAndAreForgotten) {
    UseTestAppearance();
    char folder[] = "/tmp/soundtestXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/Done.wav";
    std::ofstream(path) << "RIFF....WAVE"; // not a real sound; the service just fails to play it
    FSRef file, dir;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &file, nullptr), noErr);
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder), &dir, nullptr), noErr);

    UInt32 ids = SystemSoundActionIDCount();
    SystemSoundActionID id = 0, other = 0;
    ASSERT_EQ(SystemSoundGetActionID(&file, &id), noErr);
    ASSERT_EQ(SystemSoundGetActionID(&file, &other), noErr);
    EXPECT_NE(id, other);
    EXPECT_EQ(SystemSoundGetActionID(&dir, &other), fnfErr); // a folder is no sound
    EXPECT_EQ(SystemSoundActionIDCount(), ids + 2);

    UInt32 plays = AlertSoundCustomPlayCount();
    AlertSoundPlayCustomSound(id);
    AlertSoundPlayCustomSound(0xDEAD); // unknown: nothing
    EXPECT_EQ(AlertSoundCustomPlayCount(), plays + 1);

    EXPECT_EQ(SystemSoundRemoveCompletionRoutine(id), noErr);
    EXPECT_EQ(SystemSoundRemoveActionID(id), noErr);
    EXPECT_EQ(SystemSoundRemoveActionID(id), paramErr);
    EXPECT_EQ(SystemSoundRemoveActionID(other - 1), paramErr);
    SystemSoundRemoveActionID(other);
    AlertSoundPlayCustomSound(id);
    EXPECT_EQ(AlertSoundCustomPlayCount(), plays + 1);

    // The system alert goes through Qt once the windowing layer runs.
    UInt32 beeps = AlertSoundPlayCount();
    AlertSoundPlay();
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);

    std::remove(path.c_str());
    rmdir(folder);
}

// A sound played on a machine without a sound card (or sound server) is
// silent on the terminal too: the sound library's complaints about the
// missing card never reach standard error.
TEST(SystemSoundTest, PlayingWithoutASoundCardWritesNothingOnStandardError) {
    UseTestAppearance();
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string sound = std::string(source) + "/Resources/TransferFinish.wav";
    FSRef file;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(sound.c_str()), &file, nullptr), noErr);
    SystemSoundActionID id = 0;
    ASSERT_EQ(SystemSoundGetActionID(&file, &id), noErr);

    char captured[] = "/tmp/soundstderrXXXXXX";
    const int capture = mkstemp(captured);
    ASSERT_GE(capture, 0);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(capture, 2);
    // The first play opens the sound library; the second plays on it.
    AlertSoundPlayCustomSound(id);
    AlertSoundPlayCustomSound(id);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(capture);
    std::stringstream written;
    written << std::ifstream(captured).rdbuf();
    std::remove(captured);
    SystemSoundRemoveActionID(id);
    EXPECT_EQ(written.str(), "");
}

} // namespace
