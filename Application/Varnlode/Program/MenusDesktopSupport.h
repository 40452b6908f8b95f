#pragma once
// The menus of the running program as a screen reader's user meets them: a
// reader of its own (pyatspi, running beside the test for the whole run)
// opens the menus of the active window's menu bar and its submenus, opens
// a contextual menu with the right button held at a point of the screen,
// lists their items with their states and places, and clicks an item where
// it shows; it lists the program's windows and finds accessibles by role
// and name. And the desktop the program meets in the test's private home:
// a web browser, an editor and a file manager that only write down what
// they were handed, the program's own desktop entries, and a file manager
// on the session bus that does the same.

#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace programtest {

// One command a line on standard input, its words separated by tabs after
// the question's number; the answer is lines of tab-separated fields and a
// last line "END" with that number.
//
//   menu TITLE     opens the menu bar's menu of the active window; its items
//   sub NAME       opens the submenu of the item of the menu open last
//   click NAME     clicks the item of the menu open last where it shows
//   close          Escape for every menu open; waits until they closed
//   context X Y    the right button pressed at the point, released there
//                  once the menu shows: "popup X Y W H open|closed", then
//                  its items while it stays open
//   windows        the program's windows that show: "window ROLE NAME A|-"
//   find ROLE NAME the accessibles of the active window of the role (and
//                  name, unless empty): "found NAME E S F X Y W H DESCRIPTION
//                  ROLE" (a text field without a description: its text);
//                  ROLE may list roles, separated by "|", all found in one
//                  walk
//   frame T ROLE N the same in the window titled T, active or not
//   rows TITLE     the cells of the listing of the window titled TITLE:
//                  "row NAME X Y W H"
//
// An item is "item NAME E|- V|- C|- SUB|- X Y W H" (enabled, visible,
// checked, holding a submenu, its place on the screen), a separator
// "separator".
inline const char kMenuReader[] = R"PY(
import sys, time, subprocess, pyatspi
from gi.repository import GLib

# A program on a busy machine may take seconds to answer; the library's own
# limit (under a second) would read a slow answer as none.
pyatspi.setTimeout(20000, 30000)

context = GLib.MainContext.default()
shown = []
open_menus = []


def on_showing(event):
    try:
        if event.detail1 == 1 and event.source.getRoleName() == "popup menu":
            shown.append(event.source)
    except Exception:
        pass


listening = []


def listen():
    # Once the program is on the accessibility bus: a listener registered
    # while the bus was starting may hear nothing.
    if not listening:
        pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
        listening.append(True)
        pump(0.2)


def pump(seconds):
    until = time.time() + seconds
    while time.time() < until:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait(test, seconds):
    until = time.time() + seconds
    while True:
        while context.iteration(False):
            pass
        value = test()
        if value or time.time() > until:
            return value
        time.sleep(0.02)


def xdotool(*words):
    subprocess.run(["xdotool"] + [str(w) for w in words], stderr=subprocess.DEVNULL)


def state(node, which):
    try:
        return node.getState().contains(which)
    except Exception:
        return False


def flag(node, which, letter):
    return letter if state(node, which) else "-"


def flags(node, *pairs):
    # One question for the whole state set; an unanswered one is an error,
    # not an item greyed.
    states = node.getState()
    return [letter if states.contains(which) else "-" for which, letter in pairs]


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        for child in node:
            yield from walk(child, depth + 1)
    except Exception:
        return


def frames():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Varnlode":
            return [f for f in app]
    return []


def active_frame():
    return next((f for f in frames() if state(f, pyatspi.STATE_ACTIVE)), None)


def extents(node):
    # What is not shown has no place.
    if "Component" not in node.get_interfaces():
        return 0, 0, 0, 0
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def items_of(popup):
    return [c for c in popup if c.getRoleName() in ("menu item", "menu", "check menu item",
                                                       "radio menu item", "separator")]


def answer_items(popup):
    out = []
    for item in items_of(popup):
        if item.getRoleName() == "separator":
            out.append("separator")
            continue
        x, y, w, h = extents(item)
        sub = "SUB" if item.getRoleName() == "menu" or item.childCount > 0 else "-"
        marks = flags(item, (pyatspi.STATE_ENABLED, "E"), (pyatspi.STATE_VISIBLE, "V"),
                      (pyatspi.STATE_CHECKED, "C"))
        out.append("\t".join(["item", item.name or ""] + marks + [sub, str(x), str(y), str(w), str(h)]))
    return out


def cmd_menu(title):
    frame = active_frame()
    bar = next((n for n in walk(frame) if n.getRoleName() == "menu bar"), None) if frame else None
    entry = next((c for c in bar if c.name == title), None) if bar else None
    if entry is None:
        return ["error\tno menu %s in the active window" % title]
    entry.queryAction().doAction(0)
    popup = entry[0]
    # Pressed again when it did not open: a press that comes while the bar
    # still closes the menu before may go unheeded. (The menu's state is
    # asked of the program, not of what it told before: a menu that shows
    # is never pressed closed.)
    if not wait(lambda: state(popup, pyatspi.STATE_SHOWING), 10):
        if not state(popup, pyatspi.STATE_SHOWING):
            entry.queryAction().doAction(0)
        if not wait(lambda: state(popup, pyatspi.STATE_SHOWING), 15):
            return ["error\tthe menu %s did not open" % title]
    pump(0.05)
    open_menus[:] = [popup]
    return answer_items(popup)


def find_item(name):
    if not open_menus:
        return None
    return next((i for i in items_of(open_menus[-1])
                 if i.name == name and state(i, pyatspi.STATE_VISIBLE)), None)


def cmd_sub(name):
    item = find_item(name)
    if item is None:
        return ["error\tno item " + name]
    x, y, w, h = extents(item)
    xdotool("mousemove", x + w // 2, y + h // 2)
    if not wait(lambda: item.childCount > 0 and state(item[0], pyatspi.STATE_SHOWING), 20):
        return ["error\tno submenu shows under " + name]
    pump(0.05)
    open_menus.append(item[0])
    return answer_items(item[0])


def cmd_click(name):
    item = find_item(name)
    if item is None:
        return ["error\tno item " + name]
    x, y, w, h = extents(item)
    xdotool("mousemove", x + w // 2, y + h // 2)
    pump(0.1)
    xdotool("click", 1)
    open_menus[:] = []
    return []


def cmd_close():
    # An Escape for every menu open (one at least, as a user would press);
    # done once the menus this reader opened no longer show.
    opened = [p for p in open_menus if state(p, pyatspi.STATE_SHOWING)]
    for _ in range(max(1, len(open_menus))):
        xdotool("key", "Escape")
    open_menus[:] = []
    if not wait(lambda: not any(state(p, pyatspi.STATE_SHOWING) for p in opened), 20):
        return ["error\tthe menu did not close"]
    return []


def cmd_context(x, y):
    listen()
    del shown[:]
    xdotool("mousemove", x, y)
    pump(0.05)
    xdotool("mousedown", 3)
    popup = wait(lambda: next((p for p in reversed(shown) if state(p, pyatspi.STATE_SHOWING)), None), 20)
    if popup is None:
        xdotool("mouseup", 3)
        return ["error\tno contextual menu opened on the press"]
    px, py, pw, ph = extents(popup)
    xdotool("mouseup", 3)
    pump(0.3)
    still = state(popup, pyatspi.STATE_SHOWING)
    out = ["\t".join(["popup", str(px), str(py), str(pw), str(ph), "open" if still else "closed"])]
    open_menus[:] = [popup] if still else []
    return out + (answer_items(popup) if still else [])


def cmd_windows():
    return ["\t".join(["window", f.getRoleName(), f.name or "", flag(f, pyatspi.STATE_ACTIVE, "A")])
            for f in frames() if state(f, pyatspi.STATE_SHOWING)]


LISTINGS = ("table", "tree table", "list", "tree")
CELLS = ("table cell", "list item", "tree item")


def walk_outside_menus(node, cells, role=None, depth=0):
    # The menu bar holds every menu's items, and the listings their cells: a
    # search for anything else need not read them. Each node comes with its
    # role, asked once.
    if node is None or depth > 40:
        return
    try:
        role = role or node.getRoleName()
    except Exception:
        return
    yield node, role
    if role in LISTINGS and not cells:
        return
    try:
        for child in node:
            its = child.getRoleName() if child is not None else "menu bar"
            if its != "menu bar":
                yield from walk_outside_menus(child, cells, its, depth + 1)
    except Exception:
        return


def role_of(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def found(frame, role, name):
    roles = role.split("|")
    if any("menu" in r for r in roles):
        nodes = ((n, role_of(n)) for n in walk(frame))
    else:
        nodes = walk_outside_menus(frame, any(r in CELLS for r in roles))
    out = []
    for node, its in nodes:
        try:
            if its in roles and (not name or node.name == name):
                x, y, w, h = extents(node)
                marks = flags(node, (pyatspi.STATE_ENABLED, "E"), (pyatspi.STATE_SELECTED, "S"),
                              (pyatspi.STATE_FOCUSED, "F"))
                description = node.description or ""
                if its == "text" and not description:
                    try:
                        text = node.queryText()
                        description = text.getText(0, text.characterCount)
                    except Exception:
                        pass
                out.append("\t".join(["found", node.name or ""] + marks + [
                    str(x), str(y), str(w), str(h),
                    description.replace("\t", " ").replace("\n", " "), its]))
        except Exception:
            pass
    return out


def cmd_rows(title):
    frame = next((f for f in frames() if f.name == title and state(f, pyatspi.STATE_SHOWING)), None)
    table = next((n for n in walk(frame) if n.getRoleName() in ("table", "tree table")), None) if frame else None
    if table is None:
        return []
    out = []
    for cell in table:
        if cell.getRoleName() == "table cell":
            x, y, w, h = extents(cell)
            out.append("\t".join(["row", cell.name or "", str(x), str(y), str(w), str(h)]))
    return out


commands = {
    "menu": cmd_menu, "sub": cmd_sub, "click": cmd_click, "close": cmd_close,
    "context": lambda x, y: cmd_context(int(x), int(y)), "windows": cmd_windows,
    "find": lambda role, name: found(active_frame(), role, name),
    "frame": lambda title, role, name: found(next((f for f in frames() if f.name == title), None), role, name),
    "rows": cmd_rows,
}

for line in sys.stdin:
    serial, *words = line.rstrip("\n").split("\t")
    began = time.time()
    try:
        lines = commands[words[0]](*words[1:])
    except Exception as e:
        lines = ["error\t%s: %s" % (type(e).__name__, e)]
    # A slow answer is named, for the failure it may explain.
    if time.time() - began > 5:
        sys.stderr.write("menu reader: %s took %.1f s\n" % (" ".join(words), time.time() - began))
    sys.stdout.write("".join(l + "\n" for l in lines) + "END\t" + serial + "\n")
    sys.stdout.flush()
)PY";

// The reader above, run beside the test: each question waits for its whole
// answer, at most the limit.
class MenuReader {
public:
    MenuReader() {
        const std::string path = OutputFolder() + "/menu-reader.py";
        vltest::WriteWholeFile(path, kMenuReader);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl("/usr/bin/python3", "python3", "-u", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~MenuReader() {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    MenuReader(const MenuReader&) = delete;
    MenuReader& operator=(const MenuReader&) = delete;

    // The answer's lines, each split at its tabs; a line "error <why>" when
    // the reader failed, and when it did not answer within the limit. The
    // late answer to a question given up on is passed over when it comes.
    std::vector<std::vector<std::string>> Ask(const std::vector<std::string>& words, double seconds = 30) {
        const std::string serial = std::to_string(++asked_);
        std::string line = serial;
        for (const std::string& w : words)
            line += "\t" + w;
        line += "\n";
        std::vector<std::vector<std::string>> answer;
        if (to_ < 0 || write(to_, line.data(), line.size()) != ssize_t(line.size())) {
            answer.push_back({"error", "the reader is not running"});
            return answer;
        }
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                const std::string got = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (got.rfind("END\t", 0) == 0) {
                    if (got.substr(4) == serial)
                        return answer;
                    answer.clear();
                    continue;
                }
                std::vector<std::string> fields;
                std::istringstream split(got);
                for (std::string field; std::getline(split, field, '\t');)
                    fields.push_back(field);
                answer.push_back(fields);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{from_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
                answer.push_back({"error", "no answer to " + words.front()});
                return answer;
            }
            char chunk[4096];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) {
                answer.push_back({"error", "the reader ended"});
                return answer;
            }
            buffer_.append(chunk, size_t(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
    unsigned long asked_ = 0;
};

struct MenuEntry {
    std::string name;
    bool separator = false, enabled = false, visible = false, checked = false, submenu = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// The items of an answer; `error` gets the reader's complaint, if any.
inline std::vector<MenuEntry> Entries(const std::vector<std::vector<std::string>>& answer,
                                      std::string& error) {
    std::vector<MenuEntry> entries;
    for (const auto& f : answer) {
        if (!f.empty() && f[0] == "error")
            error = f.size() > 1 ? f[1] : "error";
        if (!f.empty() && f[0] == "separator") {
            MenuEntry e;
            e.separator = true;
            entries.push_back(e);
        }
        if (f.size() == 10 && f[0] == "item") {
            MenuEntry e;
            e.name = f[1];
            e.enabled = f[2] == "E";
            e.visible = f[3] == "V";
            e.checked = f[4] == "C";
            e.submenu = f[5] == "SUB";
            e.x = std::atoi(f[6].c_str());
            e.y = std::atoi(f[7].c_str());
            e.width = std::atoi(f[8].c_str());
            e.height = std::atoi(f[9].c_str());
            entries.push_back(e);
        }
    }
    return entries;
}

// A program of the desktop that only writes down, a line a start, the
// arguments it was started with. (Its path is quoted: the test's home has a
// blank in its name.)
inline void WriteRecordingEntry(const std::string& applications, const std::string& id,
                                const std::string& name, const std::string& mimeTypes,
                                const std::string& record) {
    const std::string script = applications + "/" + id + ".sh";
    vltest::WriteWholeFile(script,
                           "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + vltest::ShellQuoted(record) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    vltest::WriteWholeFile(applications + "/" + id + ".desktop",
                           "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" + script +
                               "\" %U\nMimeType=" + mimeTypes + "\nTerminal=false\n");
}

// The file manager on the session bus: it writes down each call
// ("ShowItems <uri>...") and answers it.
inline const char kFileManagerService[] = R"PY(
import sys
from gi.repository import Gio, GLib
XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""
def called(connection, sender, path, interface, method, parameters, invocation):
    with open(sys.argv[1], "a") as record:
        record.write(method + " " + " ".join(parameters.unpack()[0]) + "\n")
    invocation.return_value(None)
def acquired(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object("/org/freedesktop/FileManager1", info.interfaces[0], called, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 acquired, None, None)
GLib.MainLoop().run()
)PY";

} // namespace programtest
