// The bookmark editor as a desktop user meets it: the built Varnlode in the
// test's private home on an Xvfb display with openbox; File > New Download…
// chosen from the keyboard opens the editor, and its fields are read
// through AT-SPI (pyatspi) as a screen reader reads them, each by the label
// it has.
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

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
    elif role in ("text", "entry", "password text") and state.contains(pyatspi.STATE_EDITABLE):
        label = node.name
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                label = relation.getTarget(0).name
        out.append("text|" + label)
    elif role == "combo box":
        label = node.name
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                label = relation.getTarget(0).name
        out.append("combo|" + label)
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

TEST(BookmarkEditorDesktop, ANewDownloadNamesEveryFieldForScreenReaders) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    // File > New Download… from the keyboard: the menu opens on its first
    // item, New Window; New Download… is the fourth.
    int status = 0;
    Shell("xdotool windowactivate --sync " + Windows(pid).front() +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers alt+f; sleep 0.5; "
              "xdotool key Down Down Down Return; sleep 1",
          status);

    bool noAtspi = false;
    std::string shown;
    for (int attempt = 0; attempt < 20; ++attempt) {
        shown = ReadFrontWindow(noAtspi);
        if (noAtspi || shown.find("text|Server:") != std::string::npos)
            break;
        Shell("sleep 0.5", status);
    }
    if (!noAtspi) {
        for (const char* field : {"combo|Protocol:", "text|Server:", "text|Port:", "text|User name:",
                                  "text|Password:", "text|Path:", "button|Download"})
            EXPECT_NE(shown.find(field), std::string::npos) << field << "\n" << shown;
    }
    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    if (noAtspi)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the editor was not read through AT-SPI";
}

} // namespace
