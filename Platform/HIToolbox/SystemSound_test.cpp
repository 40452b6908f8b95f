#include "HIToolbox/SystemSound.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/HIToolboxTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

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

} // namespace
