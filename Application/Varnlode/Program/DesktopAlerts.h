#pragma once
// The running program's alert as a screen reader reads it (AT-SPI,
// pyatspi): its texts and buttons, and a button pressed by its name. Shared
// by the desktop runs of the built program.

#include "AccessibleScripts.h"
#include "ProgramTestSupport.h"

#include <string>

namespace programtest {

// The program's alert: "text|<label>" and "button|<name>" lines; with a
// button name after the mode "press", that button is pressed. Exit 3 while
// no alert shows.
inline const char kAlertReader[] = R"(
import sys, pyatspi
def walk(node, depth, out, buttons):
    if node is None or depth > 25:
        return
    role = node.getRoleName()
    if role == "label" and node.name:
        out.append("text|" + node.name)
    if role == "push button":
        out.append("button|" + node.name)
        buttons[node.name] = node
    for child in node:
        walk(child, depth + 1, out, buttons)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        if frame is None or frame.getRoleName() not in ("alert", "dialog"):
            continue
        if not frame.getState().contains(pyatspi.STATE_SHOWING):
            continue
        out, buttons = [], {}
        walk(frame, 0, out, buttons)
        if len(sys.argv) > 2 and sys.argv[1] == "press" and sys.argv[2] in buttons:
            buttons[sys.argv[2]].queryAction().doAction(0)
        print("\n".join(out))
        sys.exit(0)
sys.exit(3)
)";

// What the alert shows; `noAtspi` when there is no reader, empty while no
// alert shows.
inline std::string ReadAlert(bool& noAtspi, const std::string& press = "") {
    int status = 0;
    const std::string out = RunAccessibleScript(
        "read-alert", kAlertReader,
        press.empty() ? std::vector<std::string>{} : std::vector<std::string>{"press", press}, status);
    noAtspi = status == 1;
    return status == 0 ? out : std::string();
}

inline std::string AlertBecomes(const std::string& part, bool& noAtspi, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::string shown;
    do {
        shown = ReadAlert(noAtspi);
        if (noAtspi || shown.find(part) != std::string::npos)
            break;
        int status = 0;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return shown;
}

} // namespace programtest
