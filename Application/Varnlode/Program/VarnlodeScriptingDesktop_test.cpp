// A script driving the windows of the running program, as AppleScript-like
// tools do over the program's socket: the built Varnlode on an Xvfb display
// with openbox; the windows a script counts are those on the screen, window
// 1 is the front one and its title the one the window manager shows; a
// title set by the script shows on the screen, a window's bounds set from
// another window's give it that window's size, and a window closed is no
// longer found by its identifier.
#include "ProgramTestSupport.h"
#include "ScriptingSupport.h"

#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace programtest;
using namespace scripttest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

std::string X(const std::string& command) {
    int status = 0;
    std::string out = Shell("xdotool " + command + " 2>/dev/null", status);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// "WIDTHxHEIGHT" of the frame as the window system has it.
std::string Size(const std::string& window) {
    const std::string geometry = X("getwindowgeometry " + window);
    const size_t at = geometry.find("Geometry: ");
    return at == std::string::npos ? std::string() : geometry.substr(at + 10);
}

template <class F> bool Becomes(F read, const std::string& wanted, double seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (read() != wanted) {
        if (Clock::now() >= deadline)
            return false;
        int status = 0;
        Shell("sleep 0.1", status);
    }
    return true;
}

TEST(VarnlodeScriptingDesktop, AScriptCountsTheWindowsOnTheScreenAndSetsTheirTitleAndBounds) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    const std::string first = Windows(pid).front();

    UInt32 count = 0;
    ASSERT_EQ(CountElements(pid, 'cwin', count), noErr);
    EXPECT_EQ(count, 1u);
    X("windowactivate --sync " + first + " key --clearmodifiers ctrl+n");
    ASSERT_TRUE(WindowsBecome(pid, 2)) << Windows(pid).size() << " windows";
    ASSERT_EQ(CountElements(pid, 'cwin', count), noErr);
    EXPECT_EQ(count, 2u);
    std::string second;
    for (const std::string& id : Windows(pid))
        if (id != first)
            second = id;
    ASSERT_FALSE(second.empty());
    X("windowactivate --sync " + second);

    // Window 1 is the front one: its specifier names it by identifier, and
    // its name is the title on its frame.
    Desc one, byID, name, title;
    WindowByIndex(1, one.d);
    ASSERT_EQ(GetData(pid, one.d, byID.d), noErr);
    EXPECT_EQ(byID.d.descriptorType, OSType(typeObjectSpecifier));
    Property('pnam', byID.d, name.d);
    ASSERT_EQ(GetData(pid, name.d, title.d), noErr);
    EXPECT_EQ(TextOf(title.d), X("getwindowname " + second));

    Desc newTitle;
    MakeTextDesc(String255("Scripted Window"), newTitle.d);
    ASSERT_EQ(SetData(pid, name.d, newTitle.d), noErr);
    EXPECT_TRUE(Becomes([&] { return X("getwindowname " + second); }, "Scripted Window"))
        << X("getwindowname " + second);

    // The front window takes the bounds of the other, named by a specifier
    // the program evaluates: the window on the screen takes its size.
    X("windowsize --sync " + first + " 700 420");
    Desc two, twoBounds, oneBounds;
    WindowByIndex(2, two.d);
    Property('pbnd', two.d, twoBounds.d);
    Property('pbnd', byID.d, oneBounds.d);
    ASSERT_EQ(SetData(pid, oneBounds.d, twoBounds.d), noErr);
    // The program learns of the other window's new size from the window
    // manager, later on a loaded machine: the script sets the bounds again
    // until the window it names has the size the other has on the screen.
    EXPECT_TRUE(Becomes(
        [&] {
            const std::string size = Size(second);
            if (size != Size(first))
                SetData(pid, oneBounds.d, twoBounds.d);
            return size;
        },
        Size(first)))
        << Size(second) << " vs " << Size(first);

    // Closed, the window is no longer found by its identifier.
    X("windowactivate --sync " + second + " key --clearmodifiers ctrl+w");
    ASSERT_TRUE(WindowsBecome(pid, 1));
    Desc gone;
    EXPECT_EQ(GetData(pid, name.d, gone.d), -1728);
    ASSERT_EQ(CountElements(pid, 'cwin', count), noErr);
    EXPECT_EQ(count, 1u);

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

} // namespace
