#pragma once
// The program's windows as the X server and a screen reader see them, for
// the tests of the built program on a desktop: a window's place and size
// and the frame the window manager put around it (xwininfo, xprop), waits
// on a condition with a deadline, and menu items and the keyboard focus
// through AT-SPI (pyatspi).

#include "AccessibleScripts.h"
#include "ProgramTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace programtest {

// Checks `done` until it answers true or the limit passes; what it answered
// last.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A window's own rectangle on the screen and the frame around it.
struct XWindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0; // the frame; all 0 while unframed
    bool framed = false;

    bool SamePlace(const XWindowGeometry& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    std::string Text() const {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
               std::to_string(height) + " frame " + std::to_string(left) + "," + std::to_string(right) + "," +
               std::to_string(top) + "," + std::to_string(bottom);
    }
};

inline XWindowGeometry ReadXGeometry(const std::string& id) {
    XWindowGeometry g;
    int status = 0;
    std::istringstream info(Shell("xwininfo -id " + id + " 2>/dev/null", status));
    for (std::string line; std::getline(info, line);) {
        const auto value = [&line](const char* label, int& into) {
            if (const size_t at = line.find(label); at != std::string::npos)
                into = std::atoi(line.c_str() + at + std::string(label).size());
        };
        value("Absolute upper-left X:", g.x);
        value("Absolute upper-left Y:", g.y);
        value("Width:", g.width);
        value("Height:", g.height);
    }
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const std::string extents = Shell("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null", status);
    if (const size_t at = extents.find('='); at != std::string::npos) {
        std::istringstream numbers(extents.substr(at + 1));
        char comma = 0;
        g.framed = bool(numbers >> g.left >> comma >> g.right >> comma >> g.top >> comma >> g.bottom);
    }
    return g;
}

// The shown window of the program with that title; empty when none.
inline std::string WindowTitled(SInt32 pid, const std::string& title) {
    int status = 0;
    for (const std::string& id : Windows(pid))
        if (Shell("xdotool getwindowname " + id + " 2>/dev/null", status) == title + "\n")
            return id;
    return std::string();
}

// Runs a Python script as /usr/bin/python3 (where pyatspi lives) runs it;
// its standard output, then its standard error, and exit status. Exit
// status 1 with "No module named" in the output means there is no AT-SPI
// reader.
inline std::string RunPython(const std::string& name, const char* script,
                             const std::vector<std::string>& args, int& status) {
    return RunAccessibleScript(name, script, args, status);
}

inline bool HasAtspiReader() {
    int status = 0;
    Shell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null", status);
    return status == 0;
}

// What a screen reader finds among the program's showing nodes, by
// command (NAME is a node's name, or the name of the label that labels it;
// ROLE "*" is any role):
//   find ROLE NAME   "x y width height" of the first such node
//   press ROLE NAME  its first action; a menu item of a menu, not of a bar
//   text ROLE NAME   its text (an editable field's contents)
//   settext ROLE NAME TEXT  puts TEXT in the editable field, as a screen
//                    reader's user enters it, and gives the field the keys
//   sensitive ROLE NAME  "1" when it can be used, "0" when it is greyed
//   focus            "role|name" of the node with the keyboard focus in the
//                    active window
// Exit 4 when nothing matches, 3 when the program is not on the bus.
inline const char kScreenReader[] = R"(
import sys, pyatspi
command = sys.argv[1]
role = sys.argv[2] if len(sys.argv) > 2 else "*"
wanted = sys.argv[3] if len(sys.argv) > 3 else None
entered = sys.argv[4] if len(sys.argv) > 4 else ""
def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return node.name
def matches(node):
    if role != "*" and node.getRoleName() != role:
        return False
    if wanted is not None and node.name != wanted and label_of(node) != wanted:
        return False
    parent = node.parent
    return not (command == "press" and parent is not None and parent.getRoleName() == "menu bar")
def walk(node, depth, out):
    if node is None or depth > 30:
        return
    state = node.getState()
    # (A combo box's open list says it is not showing.)
    if depth > 0 and command != "focus" and not state.contains(pyatspi.STATE_SHOWING):
        return
    if command == "focus":
        if state.contains(pyatspi.STATE_FOCUSED):
            out.append(node)
    elif matches(node):
        out.append(node)
    for child in node:
        walk(child, depth + 1, out)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    found = []
    for frame in app:
        if command != "focus" or frame.getState().contains(pyatspi.STATE_ACTIVE):
            walk(frame, 0, found)
    # A pop-up's list has the keyboard while no frame is active.
    if command == "focus" and not found:
        for frame in app:
            walk(frame, 0, found)
    if not found:
        sys.exit(4)
    node = found[-1] if command == "focus" else found[0]
    if command == "find":
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d %d %d" % (e.x, e.y, e.width, e.height))
    elif command == "press":
        node.queryAction().doAction(0)
    elif command == "text":
        t = node.queryText()
        print(t.getText(0, t.characterCount))
    elif command == "settext":
        node.queryComponent().grabFocus()
        node.queryEditableText().setTextContents(entered)
    elif command == "sensitive":
        print("1" if node.getState().contains(pyatspi.STATE_SENSITIVE) else "0")
    else:
        print(node.getRoleName() + "|" + node.name)
    sys.exit(0)
sys.exit(3)
)";

// The screen reader's answer to the command (see kScreenReader) without
// its last line end, and its exit status.
inline std::string Read(const std::vector<std::string>& arguments, int& status) {
    std::string out = RunPython("screen-reader", kScreenReader, arguments, status);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A node's box on the screen.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};

// The node's box once it shows, waited for up to the limit.
inline Box FindNode(const std::string& role, const std::string& name, double seconds = 20) {
    Box box;
    WaitUntil(
        [&] {
            int status = 0;
            std::istringstream out(Read({"find", role, name}, status));
            box.found = status == 0 && bool(out >> box.x >> box.y >> box.width >> box.height);
            return box.found;
        },
        seconds);
    return box;
}

// Presses the node (a button, an item of a menu that shows) once it shows.
inline bool PressNode(const std::string& role, const std::string& name, double seconds = 20) {
    return WaitUntil(
        [&] {
            int status = 0;
            Read({"press", role, name}, status);
            return status == 0;
        },
        seconds);
}

// Clicks the middle of the node once it shows, with the mouse button (1 the
// left one, 3 the right one).
inline bool ClickNode(const std::string& role, const std::string& name, int button = 1) {
    const Box box = FindNode(role, name);
    int status = 0;
    if (box.found)
        Shell("xdotool mousemove " + std::to_string(box.x + box.width / 2) + " " +
                  std::to_string(box.y + box.height / 2) + " click " + std::to_string(button),
              status);
    return box.found;
}

// The node with the keyboard focus in the active window, "role|name".
inline std::string FocusedNode() {
    int status = 0;
    return Read({"focus"}, status);
}

// Whether a list's in-place name editor has the keys: the cell that had
// them no longer has, and no other node of the window took them (the
// editor lives inside the list's view, where a screen reader's walk
// through the list's cells does not reach it) unless a text field did.
inline bool NameEditorHasTheKeys() {
    int status = 0;
    const std::string focused = Read({"focus"}, status);
    return (status == 4 && focused.empty()) || focused.rfind("text|", 0) == 0;
}

// Opens a menu of the window's bar by its keys (e.g. "alt+g") and chooses
// the item of that title once the menu shows it.
inline bool ChooseMenuItem(const std::string& window, const std::string& keys, const std::string& item) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys + " 2>/dev/null",
          status);
    return PressNode("menu item", item);
}

} // namespace programtest
