// The output window, the user's name, child processes and the terminal
// view that is not made.
#include "VarnlodeKit/VLSimpleOutput.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"

#include "CoreFoundation/CoreFoundation.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

CFStringRef CF(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Finds the windows by object name among Qt's top-level widgets, as VLSimpleOutputDisplay returns
// no handle. Hidden ones are skipped, so a closed window no longer counts even if its widget has
// not been deleted yet.
std::vector<QWidget*> OutputWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SimpleOutput" && w->isVisible())
            windows.push_back(w);
    return windows;
}

TEST(SimpleOutput, EachCallOpensAWindowOfItsOwnWithItsTitleAndText) {
    UseTestAppearance();
    CFStringRef t1 = CF("ls -l Output"), x1 = CF("total 0\n-rw-r--r-- 1 vltest vltest 4 big.bin\n");
    CFStringRef t2 = CF("df Output"), x2 = CF("");
    VLSimpleOutputDisplay(t1, x1);
    VLSimpleOutputDisplay(t2, x2);
    // The strings are released before the windows are looked at, so the checks below also show
    // that a window does not lean on the caller's references.
    CFRelease(t1);
    CFRelease(x1);
    CFRelease(t2);
    CFRelease(x2);
    std::vector<QWidget*> windows = OutputWindows();
    ASSERT_EQ(windows.size(), 2u);
    std::vector<std::string> seen;
    for (QWidget* w : windows) {
        auto* text = w->findChild<QPlainTextEdit*>();
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        // fixedPitch() tells what was asked of the font, QFontInfo what the system matched to it;
        // either one is enough.
        EXPECT_TRUE(text->font().fixedPitch() || QFontInfo(text->font()).fixedPitch());
        seen.push_back(w->windowTitle().toStdString() + "|" + text->toPlainText().toStdString());
    }
    // Qt gives its top-level widgets in no set order, so title and text are joined with a bar and
    // sorted before the comparison; "df" then comes before "ls".
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "df Output|", "ls -l Output|total 0\n-rw-r--r-- 1 vltest vltest 4 big.bin\n"}));
    EXPECT_FALSE(SaveWidgetPicture(windows[0]->windowTitle() == "ls -l Output" ? windows[0] : windows[1],
                                   "simple-output")
                     .empty());
    for (QWidget* w : windows)
        w->close();
    QApplication::processEvents();
    EXPECT_TRUE(OutputWindows().empty());
}

TEST(SimpleOutput, TheUserNameIsTheLoginNameANewStringEachCall) {
    CFStringRef a = VLCopyUserName(), b = VLCopyUserName();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    char name[256];
    ASSERT_TRUE(CFStringGetCString(a, name, sizeof name, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(name), std::string(getpwuid(getuid())->pw_name));
    EXPECT_TRUE(CFEqual(a, b));
    CFRelease(a);
    EXPECT_EQ(CFStringGetLength(b), CFIndex(std::string(name).size())) << "the other copy lives on";
    CFRelease(b);

    // A start value other than null shows that the nil checked below was written by
    // VLTerminalViewCreate.
    VLTerminalViewRef view = reinterpret_cast<VLTerminalViewRef>(1);
    EXPECT_EQ(VLTerminalViewCreate(&view), &view);
    EXPECT_EQ(view, nullptr);
    VLTerminalViewDestroy(view);
}

TEST(SimpleOutput, ATaskRunsItsProgramWithItsArgumentsAndEnvironmentAndStopsOnASignal) {
    const std::string folder = vltest::MakeTempFolder("task");
    const std::string out = folder + "/out";
    // Polls at most 500 times, 10 ms apart (about five seconds), and answers whether the task has
    // ended, so a stuck child fails the test instead of hanging it.
    auto wait = [](VLTaskRef task) {
        for (int i = 0; i < 500 && VLTaskIsRunning(task); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !VLTaskIsRunning(task);
    };
    VLTaskRef task = VLTaskCreate();
    EXPECT_FALSE(VLTaskIsRunning(task)) << "not launched yet";
    CFStringRef sh = CF("/bin/sh");
    VLTaskSetLaunchPath(task, sh);
    // The script writes $1, GREETING and HOME with bars between them. ${HOME-unset} gives "unset"
    // only when HOME is not in the environment at all, so the test's own HOME must not reach the
    // child.
    const std::string script =
        "printf '%s|%s|%s' \"$1\" \"$GREETING\" \"${HOME-unset}\" > " + vltest::ShellQuoted(out);
    // With sh -c the argument after the script becomes $0 and the next one $1. The text for $1
    // holds a blank, a semicolon and a command substitution, which would be split or run if a
    // shell parsed the arguments on the way.
    CFStringRef args[] = {CF("-c"), CF(script.c_str()), CF("sh"), CF("a b; $(c)")};
    CFArrayRef arguments =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(args), 4, &kCFTypeArrayCallBacks);
    VLTaskSetArguments(task, arguments);
    // An environment name cannot hold '=', so the second entry is not a valid one; the launch must
    // still succeed and hand over GREETING.
    CFStringRef keys[] = {CF("GREETING"), CF("BAD=NAME")}, values[] = {CF("hello"), CF("x")};
    CFDictionaryRef environment = CFDictionaryCreate(
        nullptr, reinterpret_cast<const void**>(keys), reinterpret_cast<const void**>(values), 2,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    VLTaskSetEnvironment(task, environment);
    VLTaskLaunch(task);
    EXPECT_TRUE(wait(task));
    EXPECT_EQ(vltest::ReadWholeFile(out), "a b; $(c)|hello|unset")
        << "the arguments as they are, only that environment";
    VLTaskRelease(task);

    // A long-running child: interrupted, or terminated.
    for (bool interrupt : {true, false}) {
        VLTaskRef sleeper = VLTaskCreate();
        VLTaskSetLaunchPath(sleeper, sh);
        // exec puts sleep in the shell's place, so the signal reaches sleep itself. Thirty seconds
        // is far beyond the five that wait allows, so an ending in time has to come from the
        // signal.
        CFStringRef sleepArgs[] = {CF("-c"), CF("exec sleep 30")};
        CFArrayRef list =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(sleepArgs), 2, &kCFTypeArrayCallBacks);
        VLTaskSetArguments(sleeper, list);
        VLTaskLaunch(sleeper);
        EXPECT_TRUE(VLTaskIsRunning(sleeper));
        VLTaskRetain(sleeper);
        VLTaskRelease(sleeper); // one reference is left
        if (interrupt)
            VLTaskInterrupt(sleeper);
        else
            VLTaskTerminate(sleeper);
        EXPECT_TRUE(wait(sleeper)) << (interrupt ? "SIGINT" : "SIGTERM");
        VLTaskRelease(sleeper);
        CFRelease(list);
        for (CFStringRef s : sleepArgs)
            CFRelease(s);
    }
    // A program that cannot be started must leave a task that is not running and can still be
    // released.
    VLTaskRef missing = VLTaskCreate();
    CFStringRef nowhere = CF("/nonexistent/program");
    VLTaskSetLaunchPath(missing, nowhere);
    VLTaskLaunch(missing);
    EXPECT_FALSE(VLTaskIsRunning(missing));
    VLTaskRelease(missing);
    CFRelease(nowhere);

    CFRelease(environment);
    CFRelease(arguments);
    for (CFStringRef s : args)
        CFRelease(s);
    for (CFStringRef s : keys)
        CFRelease(s);
    for (CFStringRef s : values)
        CFRelease(s);
    CFRelease(sh);
    vltest::RemoveTree(folder);
}

} // namespace
