// The built Varnlode quits cleanly with its windows up: started with the
// offscreen platform (real windows, no display needed), it is asked how
// many windows it shows until its main window is there, then quit by
// SIGTERM as a logout quits it. It must end with status 0 and the sanitizers
// of a sanitizer build (whose unit tests this one is among) must have
// nothing to say: a string released twice at shutdown was found this way.
#include "ProgramTestSupport.h"

#include "AppleEvents/AppleEvents.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace programtest;

// The number of windows the program at `pid` says it shows; -1 when it
// does not answer.
long CountWindows(SInt32 pid) {
    AEAddressDesc address{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    const AEDesc application{typeNull, nullptr};
    const DescType window = 'cwin';
    OSErr err = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address);
    if (err == noErr)
        err = AECreateAppleEvent(kAECoreSuite, 'cnte', &address, kAutoGenerateReturnID, kAnyTransactionID,
                                 &event);
    if (err == noErr)
        err = AEPutParamDesc(&event, keyDirectObject, &application);
    if (err == noErr)
        err = AEPutParamPtr(&event, 'kocl', typeType, &window, sizeof window);
    if (err == noErr)
        err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
    UInt32 count = 0;
    if (err == noErr)
        err = AEGetParamPtr(&reply, keyDirectObject, typeUInt32, nullptr, &count, sizeof count, nullptr);
    for (AEDesc* d : {&address, &event, &reply})
        AEDisposeDesc(d);
    return err == noErr ? long(count) : -1;
}

TEST(QuitWithWindows, TheProgramEndsCleanlyWhenQuitWithItsWindowsUp) {
    LeaveNoDisplay();
    ASSERT_EQ(WaitForProgram(0), 0) << "no program of this test's user runs yet";
    const Started program = Start({Program()}, {"QT_QPA_PLATFORM=offscreen"});
    const SInt32 pid = WaitForProgram(120);
    ASSERT_EQ(pid, program.pid) << vltest::ReadWholeFile(program.err);
    // The answer comes from the main loop, which runs once start-up is done.
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    long windows = CountWindows(pid);
    while (windows < 1 && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        windows = CountWindows(pid);
    }
    EXPECT_GE(windows, 1) << "the main window opened";

    kill(pid, SIGTERM);
    const Outcome quit = Finish(program, 120);
    ASSERT_TRUE(quit.ended) << quit.err;
    EXPECT_EQ(quit.status, 0) << quit.err;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(quit.err.find(report), std::string::npos) << quit.err;
}

} // namespace
