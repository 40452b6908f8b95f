#pragma once
// Text entered and controls pressed as a screen reader's user does, through
// AT-SPI (pyatspi) in the running program: the reliable way in for a test
// on a busy machine, where typed keys may go astray. Shared by the desktop
// runs of the built program.

#include "AccessibleScripts.h"
#include "ProgramTestSupport.h"

#include <chrono>
#include <string>
#include <thread>

namespace programtest {

// Acts on the first showing, enabled accessible of the program whose role
// is argv[2] and whose name, or its label's name, is argv[3] (or starts
// with it when argv[4] is "prefix"): argv[1] "press" does its press action, "click" clicks the
// middle of where it is with the mouse (for what has no action), "focus"
// gives it the keyboard, "find" leaves it, each printing its name; "text"
// prints the text it holds. Exit 4 while there is none.
inline const char kActor[] = R"(
import sys, subprocess, pyatspi
mode, role, name, match = sys.argv[1:5]
# The name of the label a field is labelled by (a form's "Server:"), when
# the field has no name of its own to match.
def labelled_by(node):
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                return relation.getTarget(0).name or ""
    except Exception:
        pass
    return ""
def wanted(node):
    text = node.name or ""
    if node.getRoleName() != role:
        return False
    names = [text, labelled_by(node)]
    if not any(n == name if match == "exact" else n.startswith(name) for n in names if n):
        return False
    state = node.getState()
    return state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_ENABLED)
def find(node, depth):
    if node is None or depth > 40:
        return None
    try:
        if wanted(node):
            return node
        for child in node:
            found = find(child, depth + 1)
            if found is not None:
                return found
    except Exception:
        pass
    return None
# The active window's first, where the keys are: other windows may show a
# field of the same name.
def active_first(app):
    try:
        frames = [f for f in app if f is not None]
    except Exception:
        return [app]
    active = [f for f in frames if f.getState().contains(pyatspi.STATE_ACTIVE)]
    return active + [f for f in frames if f not in active]
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    found = None
    for frame in active_first(app):
        found = find(frame, 1)
        if found is not None:
            break
    if found is None:
        continue
    if mode == "text":
        text = found.queryText()
        print(text.getText(0, text.characterCount))
        sys.exit(0)
    print(found.name)
    if mode == "click":
        box = found.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"], check=True)
    elif mode == "focus":
        found.queryComponent().grabFocus()
    elif mode == "settext":
        found.queryComponent().grabFocus()
        found.queryEditableText().setTextContents(sys.argv[5])
    elif mode == "press":
        action = found.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for each in ("Press", "press", "click"):
            if each in names:
                action.doAction(names.index(each))
                break
        else:
            action.doAction(0)
    sys.exit(0)
sys.exit(4)
)";

// Presses (or focuses, or finds) the accessible as a screen reader's user
// does, as soon as it shows; its name, empty when it did not show within the limit.
inline std::string Act(const std::string& mode, const std::string& role, const std::string& name, bool prefix,
                       double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        const std::string out = RunAccessibleScript(
            "act", kActor, {mode, role, name, prefix ? "prefix" : "exact"}, status, false);
        if (status == 0)
            return out.empty() ? std::string("\n") : out;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (Clock::now() < deadline);
    return "";
}

// Puts `text` in the text field named `field` (or named with that start
// when `prefix`) as a screen reader's user enters it, through AT-SPI's
// editable text, gives the field the keys and reads it back; whether it
// holds the text within the limit. Typed characters are no good here under
// load: xdotool types one the keyboard map lacks ("ä") through a spare key
// mapped to it for a moment, and the program may read the key before its
// new map and lose the character. The clipboard is left alone, as the menus
// that read it expect.
inline bool TypeInto(const std::string& field, bool prefix, const std::string& text, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        RunAccessibleScript("act", kActor, {"settext", "text", field, prefix ? "prefix" : "exact", text},
                            status, false);
        if (status == 0 && Act("text", "text", field, prefix, 10) == text + "\n")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (Clock::now() < deadline);
    return false;
}

// Has the window list `url` as its user does: Ctrl+L puts the keys in the
// address field, the URL goes in and Return follows; whether the field held
// the URL before the Return.
inline bool EnterAddress(const std::string& window, const std::string& url) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key --clearmodifiers ctrl+l",
          status);
    if (!TypeInto("Address", false, url))
        return false;
    Shell("xdotool key --clearmodifiers Return", status);
    return true;
}

} // namespace programtest
