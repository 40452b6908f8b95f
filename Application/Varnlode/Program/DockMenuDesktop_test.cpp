// The program's menu in the dock as a dock reads it: the built Varnlode in
// the test's private home on an Xvfb display and a session bus of the
// test's own. A dock of our own making (Python over GIO, independent of the
// program's D-Bus code) waits for the launcher entry's "Update" signal,
// takes the quicklist's object path from it, and reads the menu there with
// AboutToShow and GetLayout, as docks do. The menu lists the program's
// windows, its History submenu today's visits (and an earlier day's in a
// submenu of its own), and New Connection; choosing a visit ("clicked")
// opens its place in a window, which the next reading lists.
#include "DesktopWindowSupport.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// watch: prints "ready" once listening, then "<sender> <path> <uri>" of the
// first launcher entry update (exit 3 without one within a minute).
// layout SENDER PATH: AboutToShow(0), then GetLayout(0, -1, []) as JSON.
// click SENDER PATH ID: Event(ID, "clicked", 0, 0).
// query NAME PATH: the launcher entry's Query, as "<uri> <quicklist>".
const char kDock[] = R"py(
import json, sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
mode = sys.argv[1]
if mode == "watch":
    loop = GLib.MainLoop()
    found = []
    def update(conn, sender, path, iface, signal, params):
        uri, props = params.unpack()
        if "quicklist" in props:
            found.append("%s %s %s" % (sender, props["quicklist"], uri))
            loop.quit()
    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, update)
    print("ready", flush=True)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    if not found:
        sys.exit(3)
    print(found[0], flush=True)
    sys.exit(0)
sender, path = sys.argv[2], sys.argv[3]
def call(method, args, reply):
    return bus.call_sync(sender, path, "com.canonical.dbusmenu", method, args,
                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 10000, None).unpack()
if mode == "layout":
    call("AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
    revision, root = call("GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    def item(node):
        ident, props, children = node
        return {"id": ident, "label": props.get("label", ""), "type": props.get("type", "standard"),
                "enabled": props.get("enabled", True), "submenu": props.get("children-display", ""),
                "toggle": props.get("toggle-state", -1), "children": [item(c) for c in children]}
    version = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("com.canonical.dbusmenu", "Version")),
                            GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    print(json.dumps({"revision": revision, "version": version, "root": item(root)}))
elif mode == "query":
    uri, props = bus.call_sync(sender, path, "com.canonical.Unity.LauncherEntry", "Query", None,
                               GLib.VariantType("(sa{sv})"), Gio.DBusCallFlags.NONE, 10000, None).unpack()
    print("%s %s" % (uri, props.get("quicklist", "")))
elif mode == "click":
    call("Event", GLib.Variant("(isvu)", (int(sys.argv[4]), "clicked", GLib.Variant("i", 0), 0)), "()")
    print("clicked")
)py";

struct DockItem {
    int id = 0;
    std::string label, type;
    bool enabled = true;
    bool submenu = false;
    int toggle = -1;
    std::vector<DockItem> children;
};

DockItem ItemOf(const QJsonObject& o) {
    DockItem item;
    item.id = o.value("id").toInt();
    item.label = o.value("label").toString().toStdString();
    item.type = o.value("type").toString().toStdString();
    item.enabled = o.value("enabled").toBool(true);
    item.submenu = o.value("submenu").toString() == "submenu";
    item.toggle = o.value("toggle").toInt(-1);
    for (const QJsonValue& child : o.value("children").toArray())
        item.children.push_back(ItemOf(child.toObject()));
    return item;
}

const DockItem* Child(const DockItem& menu, const std::string& label) {
    for (const DockItem& item : menu.children)
        if (item.label == label)
            return &item;
    return nullptr;
}

std::string Labels(const DockItem& menu) {
    std::string all;
    for (const DockItem& item : menu.children)
        all += (item.type == "separator" ? std::string("----") : item.label) + (item.enabled ? "" : " (off)") +
               (item.submenu ? " >" : "") + "\n";
    return all;
}

struct Dock {
    std::string sender, path;

    // The menu as the dock reads it now; `ok` false when the reading failed.
    DockItem Read(bool& ok, unsigned* version = nullptr) const {
        int status = 0;
        const std::string out = RunPython("dock", kDock, {"layout", sender, path}, status);
        const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(out));
        ok = status == 0 && json.isObject();
        if (!ok)
            ADD_FAILURE() << "the dock could not read the menu: " << out;
        if (version != nullptr)
            *version = unsigned(json.object().value("version").toInt());
        return ok ? ItemOf(json.object().value("root").toObject()) : DockItem{};
    }
    bool Click(int id) const {
        int status = 0;
        const std::string out = RunPython("dock", kDock, {"click", sender, path, std::to_string(id)}, status);
        EXPECT_EQ(status, 0) << out;
        return status == 0;
    }
};

// The program's shown windows' titles, sorted.
std::vector<std::string> WindowTitles(SInt32 pid) {
    std::vector<std::string> titles;
    for (const std::string& id : Windows(pid))
        if (std::string title = WindowName(id); !title.empty())
            titles.push_back(title);
    std::sort(titles.begin(), titles.end());
    return titles;
}

// The window items at the top of the menu (before the first separator),
// sorted.
std::vector<std::string> MenuWindows(const DockItem& root) {
    std::vector<std::string> titles;
    for (const DockItem& item : root.children) {
        if (item.type == "separator")
            break;
        titles.push_back(item.label);
    }
    std::sort(titles.begin(), titles.end());
    return titles;
}

// A history entry as the program keeps it: a place, visited `ago` seconds
// before now.
std::string HistoryEntry(const std::string& url, double ago) {
    const double absolute = double(std::time(nullptr)) - 978307200.0 - ago;
    return "<dict><key>HistoryURL</key><string>" + url +
           "</string><key>HistoryLastAccess</key><real>" + std::to_string(absolute) +
           "</real><key>HistoryVisitCount</key><integer>1</integer></dict>";
}

TEST(DockMenuDesktop, TheDockReadsWindowsHistoryAndCommandsAndAVisitChosenOpensItsPlace) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    {
        int status = 0;
        Shell("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null", status);
        if (status != 0)
            GTEST_SKIP() << "no GIO for Python (python3-gi) to play the dock";
    }
    struct Cleanup {
        Started watcher;
        ~Cleanup() {
            StopProgram(WaitForProgram(0));
            if (watcher.pid > 0) {
                kill(watcher.pid, SIGTERM);
                Finish(watcher, 10);
            }
        }
    } cleanup;
    const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode";
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    // Two places visited today (the net disks last), one the day before.
    vltest::WriteWholeFile(data + "/History.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>HistoryEntries</key><array>" +
                               HistoryEntry("qOT varnlode://netdisks/", 1) +
                               HistoryEntry("qOT varnlode://bonjour/", 2) +
                               HistoryEntry("qOT varnlode://bookmarks/", 2 * 86400) +
                               "</array><key>HistoryFormat</key><integer>1</integer></dict></plist>\n");

    // The dock listens before the program starts, as a running dock does.
    const std::string script = OutputFolder() + "/dock.py";
    vltest::WriteWholeFile(script, kDock);
    cleanup.watcher = Start({"/usr/bin/python3", script, "watch"});
    ASSERT_TRUE(Eventually([&] { return vltest::ReadWholeFile(cleanup.watcher.out); }, "ready\n"))
        << vltest::ReadWholeFile(cleanup.watcher.err);
    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(30);
    ASSERT_GT(pid, 0) << vltest::ReadWholeFile(program.err);
    const Outcome heard = Finish(cleanup.watcher, 60);
    cleanup.watcher.pid = -1;
    ASSERT_EQ(heard.status, 0) << "no launcher entry update came: " << heard.err;
    std::istringstream fields(heard.out.substr(heard.out.find('\n') + 1));
    Dock dock;
    std::string uri;
    fields >> dock.sender >> dock.path >> uri;
    EXPECT_EQ(uri, "application://varnlode.desktop");
    // The program owns its name on the bus, and a dock that came after the
    // signal asks there where the menu is.
    EXPECT_EQ(BusNameOwner("com.tamvoro.Varnlode"), pid_t(pid));
    {
        int status = 0;
        const std::string answer =
            RunPython("dock", kDock, {"query", "com.tamvoro.Varnlode", dock.path}, status);
        EXPECT_EQ(status, 0) << answer;
        EXPECT_EQ(answer, "application://varnlode.desktop " + dock.path + "\n");
    }

    // The first window is up before its title is read.
    ASSERT_TRUE(WaitUntil([&] { return !WindowTitles(pid).empty(); }, 30)) << "no window of the program";
    bool ok = false;
    unsigned version = 0;
    DockItem root = dock.Read(ok, &version);
    ASSERT_TRUE(ok);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(Joined(MenuWindows(root)), Joined(WindowTitles(pid))) << Labels(root);
    for (const char* item : {"Bookmarks", "Bookmarks Bar", "Bonjour", "Net Disks", "History"}) {
        const DockItem* sub = Child(root, item);
        ASSERT_NE(sub, nullptr) << item << " in\n" << Labels(root);
        EXPECT_TRUE(sub->submenu) << item;
    }
    ASSERT_NE(Child(root, "New Connection"), nullptr) << Labels(root);
    // An empty collection says so, and nothing in it can be chosen.
    const DockItem& bookmarks = *Child(root, "Bookmarks");
    ASSERT_EQ(bookmarks.children.size(), 1u) << Labels(bookmarks);
    EXPECT_EQ(bookmarks.children[0].label, "No Bookmarks");
    EXPECT_FALSE(bookmarks.children[0].enabled);

    // Today's visits newest first, then the earlier day in a submenu.
    const DockItem& history = *Child(root, "History");
    ASSERT_EQ(history.children.size(), 4u) << Labels(history);
    EXPECT_EQ(history.children[0].label, "Open netdisks") << Labels(history);
    EXPECT_EQ(history.children[1].label, "Open bonjour") << Labels(history);
    EXPECT_EQ(history.children[2].type, "separator") << Labels(history);
    ASSERT_TRUE(history.children[3].submenu) << Labels(history);
    ASSERT_EQ(history.children[3].children.size(), 1u) << Labels(history.children[3]);
    EXPECT_EQ(history.children[3].children[0].label, "Open bookmarks");
    // Every item has an id of its own.
    std::set<int> ids;
    size_t count = 0;
    std::function<void(const DockItem&)> collect = [&](const DockItem& item) {
        for (const DockItem& child : item.children) {
            ids.insert(child.id);
            ++count;
            collect(child);
        }
    };
    collect(root);
    EXPECT_EQ(ids.size(), count);

    // The earlier day's visit chosen: its place opens in a window, which
    // the menu lists from then on.
    ASSERT_TRUE(dock.Click(history.children[3].children[0].id));
    ASSERT_TRUE(WaitUntil([&] { return !WindowTitled(pid, "Bookmarks").empty(); }, 30))
        << "no Bookmarks window after the visit was chosen: " << Joined(WindowTitles(pid));
    root = dock.Read(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Joined(MenuWindows(root)), Joined(WindowTitles(pid))) << Labels(root);
    const std::vector<std::string> listed = MenuWindows(root);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Bookmarks"), listed.end()) << Labels(root);
    // An id the menu does not have is refused, and nothing happens.
    EXPECT_FALSE(WindowTitles(pid).empty());
    int status = 0;
    const std::string refused =
        RunPython("dock", kDock, {"click", dock.sender, dock.path, "100000"}, status);
    EXPECT_NE(status, 0) << refused;
}

} // namespace
