// The main window as a desktop user meets it: the built Varnlode in the
// test's private home on an Xvfb display with openbox opens its window at
// start; xdotool's keys make a tab (Ctrl+T), a second window (Ctrl+N), move
// between tabs (Ctrl+Page Down) and close a tab and a window (Ctrl+W); the
// window is read through AT-SPI (pyatspi) as a screen reader reads it.
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// The front window's frame, its page tabs and named controls through
// AT-SPI: "frame|<title>", "tab|<name>" (a star for the selected one),
// "button|<name>", "text|<name>".
const char kReader[] = R"(
import sys, time, pyatspi
def walk(node, depth, out):
    if node is None or depth > 18:
        return
    state = node.getState()
    if not state.contains(pyatspi.STATE_SHOWING):
        return
    role = node.getRoleName()
    if role == "page tab":
        out.append("tab|" + node.name + ("*" if state.contains(pyatspi.STATE_SELECTED) else ""))
    elif role in ("push button", "toggle button"):
        out.append("button|" + node.name)
    elif role in ("text", "entry") and state.contains(pyatspi.STATE_EDITABLE):
        out.append("text|" + node.name)
    for child in node:
        walk(child, depth + 1, out)
for attempt in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "Varnlode":
            continue
        for frame in app:
            if frame is None or not frame.getState().contains(pyatspi.STATE_ACTIVE):
                continue
            out = ["frame|" + frame.name]
            walk(frame, 0, out)
            print("\n".join(out))
            sys.exit(0)
    time.sleep(0.1)
sys.exit(3)
)";

std::string ReadFrontWindow(bool& noAtspi) {
    const std::string path = OutputFolder() + "/read-window.py";
    vltest::WriteWholeFile(path, kReader);
    int status = 0;
    std::string out = Shell("/usr/bin/python3 '" + path + "' 2>&1", status);
    noAtspi = status == 1 && out.find("No module named") != std::string::npos;
    return out;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

void Keys(const std::string& window, const std::string& keys) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers " + keys + "; sleep 0.5",
          status);
}

TEST(VarnlodeWindowDesktop, TabsAndWindowsByTheirKeys) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    const std::string first = Windows(pid).front();

    bool noAtspi = false;
    std::string shown = ReadFrontWindow(noAtspi);
    const bool atspi = !noAtspi;
    if (atspi) {
        EXPECT_NE(shown.find("frame|"), std::string::npos) << shown;
        for (const char* name : {"button|Back", "button|Forward", "button|Reload", "text|Address"})
            EXPECT_NE(shown.find(name), std::string::npos) << name << "\n" << shown;
    }

    // Ctrl+T: a second tab, selected, and the tab bar shows both.
    Keys(first, "ctrl+t");
    if (atspi) {
        shown = ReadFrontWindow(noAtspi);
        EXPECT_EQ(Count(shown, "tab|"), 2u) << shown;
        EXPECT_EQ(Count(shown, "*"), 1u) << shown;
    }
    // Ctrl+Page Down wraps to the first tab and back.
    Keys(first, "ctrl+Next");
    // Ctrl+N: a window of its own, which Ctrl+W closes with its only tab.
    Keys(first, "ctrl+n");
    ASSERT_TRUE(WindowsBecome(pid, 2)) << Windows(pid).size() << " windows";
    std::string second;
    for (const std::string& id : Windows(pid))
        if (id != first)
            second = id;
    ASSERT_FALSE(second.empty());
    Keys(second, "ctrl+w");
    EXPECT_TRUE(WindowsBecome(pid, 1)) << Windows(pid).size() << " windows";
    // Ctrl+W in the window of two tabs closes one tab, the window stays;
    // the next one closes the window.
    Keys(first, "ctrl+w");
    EXPECT_TRUE(WindowsBecome(pid, 1));
    if (atspi) {
        shown = ReadFrontWindow(noAtspi);
        EXPECT_LE(Count(shown, "tab|"), 1u) << shown;
    }
    Keys(first, "ctrl+w");
    EXPECT_TRUE(WindowsBecome(pid, 0)) << Windows(pid).size() << " windows";

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    if (!atspi)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the window was not read through AT-SPI";
}

} // namespace
