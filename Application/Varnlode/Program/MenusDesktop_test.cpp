// The main window's menus as a desktop user meets them: the built Varnlode
// in the test's private home on an Xvfb display, read and driven through
// AT-SPI (pyatspi) and xdotool, in three places: a fresh window that lists
// nothing, a local folder with a file selected, and a folder of vsftpd
// with a file selected. In each, every menu of the menu bar is walked: each
// item is enabled exactly where choosing it can do something, and each
// enabled item, chosen with the mouse where it shows, does what it says (a
// window, a sheet, a tab, a place, the clipboard, a file on disk, a changed
// menu, or a call to the desktop's browser, editor or file manager, which
// the home's desktop entries and a file manager on the session bus only
// write down). The contextual menus of the listing are walked the same way,
// on a file, a folder and the empty area: they open on the press of the
// right button at the pointer, the release there chooses nothing, and they
// show only what applies; the items no menu-bar item already covers are
// chosen too.
//
// The keys the menus show act as the menus do when a user presses them
// (Ctrl+I, Ctrl+Alt+I, Ctrl+R, F5, Ctrl+Up, Ctrl+Shift+G, Ctrl+Shift+N,
// F1), and the Stop/Reload button of a window that finished its listing
// behind another shows Reload.
#include "DesktopScreenshot.h"
#include "ListingDesktopSupport.h"
#include "MenusDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// ---- The desktop the program meets

// Where the desktop's programs write down what they were handed.
struct Records {
    std::string browser, editor, files, fileManager;
};

// The home's desktop: the program's own entries (the program, its
// services), the desktop's program for http is the program itself, a web
// browser for web pages, an editor for text and other files, a file
// manager for folders (all of them recording), the program's own file
// kinds, and the file manager the bus starts for FileManager1.
Records MakeDesktop() {
    const std::string data = std::getenv("XDG_DATA_HOME");
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    const std::string applications = data + "/applications";
    std::filesystem::create_directories(applications);
    Records records{OutputFolder() + "/browser.txt", OutputFolder() + "/editor.txt",
                    OutputFolder() + "/files.txt", OutputFolder() + "/file-manager.txt"};
    for (const std::string& r : {records.browser, records.editor, records.files, records.fileManager})
        std::filesystem::remove(r);
    const std::string source = std::getenv("VARNLODE_SOURCE_DIR");
    for (const char* entry :
         {"varnlode", "varnlode-upload", "varnlode-mirror-ignore", "varnlode-mirror-include"})
        std::filesystem::copy_file(source + "/Application/Varnlode/desktop/" + entry + ".desktop",
                                   applications + "/" + entry + ".desktop",
                                   std::filesystem::copy_options::overwrite_existing);
    WriteRecordingEntry(applications, "test-browser", "Test Browser", "text/html;x-scheme-handler/http;",
                        records.browser);
    WriteRecordingEntry(applications, "test-editor", "Test Editor", "text/plain;application/octet-stream;",
                        records.editor);
    WriteRecordingEntry(applications, "test-files", "Test Files", "inode/directory;", records.files);
    std::filesystem::create_directories(config);
    vltest::WriteWholeFile(config + "/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=varnlode.desktop\n"
                           "x-scheme-handler/https=varnlode.desktop\ntext/html=test-browser.desktop\n"
                           "text/plain=test-editor.desktop\napplication/octet-stream=test-editor.desktop\n"
                           "inode/directory=test-files.desktop\n");
    vltest::InstallProgramMimeTypes();

    const std::string script = OutputFolder() + "/file-manager.py";
    vltest::WriteWholeFile(script, kFileManagerService);
    const std::string services = data + "/dbus-1/services";
    std::filesystem::create_directories(services);
    vltest::WriteWholeFile(services + "/org.freedesktop.FileManager1.service",
                           "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/usr/bin/python3 \"" +
                               script + "\" \"" + records.fileManager + "\"\n");
    int status = 0;
    Shell("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
          "org.freedesktop.DBus.ReloadConfig >/dev/null 2>&1",
          status);
    return records;
}

// ---- Waiting for what the user sees

bool Until(const std::function<bool()>& done, double seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void Keys(const std::string& keys) {
    int status = 0;
    Shell("xdotool key --clearmodifiers " + keys, status);
}

void ClickAt(int x, int y, int button = 1) {
    int status = 0;
    Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
              std::to_string(button),
          status);
}

std::string Clipboard() {
    int status = 0;
    return Shell("xclip -o -selection clipboard 2>/dev/null", status);
}

// The program's windows by name, the name of the active one, and the
// names of the dialogs among them.
struct Windowing {
    std::vector<std::string> names;
    std::string active;
    std::set<std::string> dialogs;
    std::set<std::string> frames; // X ids, where taken
};

// A reading the reader could not finish is taken again: the windows it
// missed would count as closed, and windows it lists later as new ones to
// close.
Windowing ReadWindows(MenuReader& reader) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        Windowing w;
        std::string error;
        for (const auto& f : reader.Ask({"windows"})) {
            if (!f.empty() && f[0] == "error")
                error = f.size() > 1 ? f[1] : "error";
            if (f.size() == 4 && f[0] == "window") {
                w.names.push_back(f[2]);
                if (f[3] == "A")
                    w.active = f[2];
                if (f[1] == "dialog" || f[1] == "alert" || f[1] == "file chooser")
                    w.dialogs.insert(f[2]);
            }
        }
        if (error.empty())
            return w;
        fprintf(stderr, "the windows were not read: %s\n", error.c_str());
        if (Clock::now() >= deadline)
            return w;
    }
}

std::string ActiveTitle(MenuReader& reader) {
    return ReadWindows(reader).active;
}

size_t CountNamed(const std::vector<std::string>& names, const std::string& prefix) {
    return size_t(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
        return prefix.empty() ? true : n.rfind(prefix, 0) == 0;
    }));
}

// The cells of the listing of the window of that title.
std::vector<Row> RowsOf(MenuReader& reader, const std::string& title) {
    std::vector<Row> rows;
    for (const auto& f : reader.Ask({"rows", title}))
        if (f.size() == 6 && f[0] == "row")
            rows.push_back({f[1], std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                            std::atoi(f[5].c_str())});
    return rows;
}

// The accessibles of the active window of the role (and name): each its
// name, E, S, F, X, Y, W, H, description and role (fields 1 to 10). Roles
// separated by "|" are found in one walk.
std::vector<std::vector<std::string>> Found(MenuReader& reader, const std::string& role,
                                            const std::string& name = "") {
    std::vector<std::vector<std::string>> found;
    for (auto& f : reader.Ask({"find", role, name}))
        if (f.size() >= 9 && f[0] == "found") {
            f.resize(11);
            found.push_back(f);
        }
    return found;
}

// The windows now that were not there before (by name).
std::vector<std::string> NewWindows(const std::vector<std::string>& before,
                                    const std::vector<std::string>& now) {
    std::vector<std::string> added = now, had = before;
    for (const std::string& name : had) {
        auto it = std::find(added.begin(), added.end(), name);
        if (it != added.end())
            added.erase(it);
    }
    return added;
}

// The program under test, whose frames the X server lists.
SInt32 gProgram = 0;

// The program's frames now (X ids).
std::set<std::string> Frames() {
    const std::vector<std::string> ids = Windows(gProgram);
    return {ids.begin(), ids.end()};
}

// The windows and frames before a choice; the frames are what tells a new
// window from an earlier one of the same title.
Windowing Before(MenuReader& reader) {
    Windowing w = ReadWindows(reader);
    w.frames = Frames();
    return w;
}

// Whether every one of these frames still shows.
bool StillThere(const std::set<std::string>& frames) {
    const std::set<std::string> now = Frames();
    return std::includes(now.begin(), now.end(), frames.begin(), frames.end());
}

std::string ActiveFrame() {
    int status = 0;
    std::string active = Shell("xdotool getactivewindow 2>/dev/null", status);
    while (!active.empty() && active.back() == '\n')
        active.pop_back();
    return active;
}

// The frame titled so that was not there before, if any.
std::string NewFrameTitled(const std::set<std::string>& before, const std::string& title) {
    int status = 0;
    std::istringstream found(Shell("xdotool search --onlyvisible --name " +
                                       vltest::ShellQuoted("^" + title + "$") + " 2>/dev/null",
                                   status));
    const std::set<std::string> now = Frames();
    for (std::string line; std::getline(found, line);)
        if (!line.empty() && before.count(line) == 0 && now.count(line) != 0)
            return line;
    return "";
}

// Closes the windows that were not there before, each brought to the front
// first: a dialog's or sheet's Cancel (Escape), the window manager's close
// (Alt+F4) for any other; waits until they are gone. A key goes only to a
// frame made after `before` was taken, once the desktop says it is active,
// and the next key waits until that frame is gone: the desktop's list of
// windows may lag behind the X server's under load, and a key sent again
// for a window that already closed would land in the window before it.
bool CloseNewWindows(MenuReader& reader, const Windowing& before) {
    for (int attempt = 0; attempt < 4; attempt++) {
        const Windowing now = ReadWindows(reader);
        const std::vector<std::string> added = NewWindows(before.names, now.names);
        if (added.empty())
            return true;
        const std::string title = added.back();
        const char* key = now.dialogs.count(title) != 0 && attempt < 2 ? "Escape" : "alt+F4";
        const std::string id = NewFrameTitled(before.frames, title);
        if (id.empty() && std::find(before.names.begin(), before.names.end(), title) != before.names.end()) {
            // No new frame of an earlier window's title: it closed, and the
            // desktop's list still names it.
            Until([&] { return NewWindows(before.names, ReadWindows(reader).names).size() < added.size(); },
                  20);
            continue;
        }
        if (!id.empty()) {
            int status = 0;
            Shell("xdotool windowactivate --sync " + id + " >/dev/null 2>&1", status, 10);
            if (!Until([&] { return ActiveFrame() == id; }, 10))
                continue;
            Keys(key);
            Until([&] { return Frames().count(id) == 0; }, 20);
            Until([&] { return NewWindows(before.names, ReadWindows(reader).names).size() < added.size(); },
                  20);
            continue;
        }
        // A window with no frame of its own (a sheet): by its title.
        if (now.active != title) {
            int status = 0;
            Shell("xdotool search --onlyvisible --name " + vltest::ShellQuoted("^" + title + "$") +
                      " windowactivate --sync >/dev/null 2>&1",
                  status, 10);
        }
        // The keys go to that window only.
        if (!Until([&] { return ActiveTitle(reader) == title; }, 10))
            continue;
        Keys(key);
        Until([&] { return NewWindows(before.names, ReadWindows(reader).names).size() < added.size(); }, 20);
    }
    return NewWindows(before.names, ReadWindows(reader).names).empty();
}

// ---- The expectations

// The three places the menus are walked in.
enum Place : char { kEmpty = 'E', kLocal = 'L', kServer = 'S' };

enum class Effect {
    kNone,         // no effect checked: never enabled here, or checked elsewhere
    kWindow,       // a window or sheet named `detail` (any, when empty) opens
    kNewWindow,    // a new main window
    kNewTab,       // a tab more in the window
    kPane,         // the tab shows another place: its title becomes `detail` (or changes)
    kFocus,        // the keys go to the accessible named `detail`
    kToggle,       // the item's title becomes `detail`; choosing that brings it back
    kCheck,        // the item gets the check mark
    kClipboard,    // the clipboard holds the selected item's name after `detail`
    kSelectAll,    // every row is selected
    kDownloaded,   // the selected file is in the download folder
    kReload,       // a file put on the disk meanwhile is listed
    kBack,         // the tab shows the place before; Forward brings this one back
    kPathMenu,     // the submenu lists the folder and its parents; its second item lists the parent
    kSubmenu,      // the submenu shows items
    kEditWith,     // the submenu offers the editor, and none of the program's own entries
    kPreview,      // the item names the web browser and asks for the item's public address
    kReveal,       // the file manager on the bus is asked to show the selected item
    kFileManager,  // the desktop's file manager is handed the folder `detail`
    kDroplet,      // the save dialog writes a droplet launcher for the listed folder
    kClosesWindow, // (in a window of its own) the window closes
    kReplaces,     // another window shows the enclosing folder, and this one closes
    kClearHistory, // the History menu lists no places any more
    kSized,        // the row's size is known
    kDuplicated,   // a copy of the file is on the disk beside it
    kEdited        // the editor is handed the file
};

struct Expect {
    const char* menu;  // "File", or "View/Arrange By" for an item of a submenu
    const char* item;  // a trailing "*": any item whose title starts so
    const char* where; // the places it is enabled in: letters of Place
    Effect effect;
    const char* detail;
};

const Expect kMenuBar[] = {
    {"File", "New Window", "ELS", Effect::kNewWindow, ""},
    {"File", "New Tab", "ELS", Effect::kNewTab, ""},
    {"File", "Open Location…", "ELS", Effect::kFocus, "Address"},
    {"File", "New Download…", "ELS", Effect::kPane, ""},
    {"File", "New Upload…", "ELS", Effect::kPane, ""},
    {"File", "New Mirror…", "ELS", Effect::kPane, "New Mirror"},
    {"File", "New Net Disk…", "ELS", Effect::kPane, ""},
    {"File", "New Web Download…", "ELS", Effect::kPane, ""},
    {"File", "New Auto Upload…", "ELS", Effect::kPane, ""},
    {"File", "New Remote Terminal…", "ELS", Effect::kPane, ""},
    {"File", "New Connection…", "ELS", Effect::kPane, ""},
    {"File", "Open…", "ELS", Effect::kWindow, ""},
    {"File", "Upload…", "S", Effect::kWindow, ""},
    {"File", "New from Template", "ELS", Effect::kSubmenu, ""},
    {"File", "New Folder…", "LS", Effect::kWindow, "New Folder"},
    {"File", "New File…", "LS", Effect::kWindow, "New File"},
    {"File", "Download", "S", Effect::kDownloaded, ""},
    {"File", "Get Info", "LS", Effect::kWindow, ""},
    // The inspector follows the selection of whichever listing is in front.
    {"File", "Show Inspector", "ELS", Effect::kWindow, ""},
    {"File", "Duplicate As…", "LS", Effect::kWindow, "Duplicate"},
    {"File", "Calculate Size", "", Effect::kNone, ""},
    {"File", "Send Command…", "S", Effect::kWindow, "Send Command"},
    {"File", "Close Tab", "ELS", Effect::kClosesWindow, ""},
    {"File", "Close Other Tabs", "", Effect::kNone, ""},
    {"File", "Close Window", "ELS", Effect::kClosesWindow, ""},
    {"File", "Save Bookmark As…", "LS", Effect::kWindow, ""},
    // A file is no folder to upload to: the empty area's menu offers the
    // listed folder's droplet.
    {"File", "Save Upload Droplet…", "", Effect::kNone, ""},
    {"File", "Edit With", "LS", Effect::kEditWith, ""},
    {"File", "Stop Editing", "", Effect::kNone, ""},
    {"File", "Move Tab to New Window", "", Effect::kNone, ""},
    {"File", "Merge All Windows", "", Effect::kNone, ""},
    // Quit is chosen last of all, and the program ends.
    {"File", "Quit", "ELS", Effect::kNone, ""},

    {"Edit", "Undo", "", Effect::kNone, ""},
    {"Edit", "Cut", "", Effect::kNone, ""},
    {"Edit", "Copy", "LS", Effect::kClipboard, ""},
    // The clipboard holds no bookmark or URL here (it is emptied first).
    {"Edit", "Paste", "", Effect::kNone, ""},
    {"Edit", "Select All", "LS", Effect::kSelectAll, ""},
    // An item's public address is asked for when no mapping gives it.
    {"Edit", "Copy URL", "LS", Effect::kWindow, "Public URL"},
    {"Edit", "Copy URL With Public Address…", "LS", Effect::kWindow, ""},
    {"Edit", "Copy Path", "LS", Effect::kClipboard, "/"},
    {"Edit", "Find…", "ELS", Effect::kWindow, "Find"},
    {"Edit", "Find Next", "", Effect::kNone, ""},
    {"Edit", "Find Previous", "", Effect::kNone, ""},
    {"Edit", "Preferences…", "ELS", Effect::kWindow, ""},

    {"View", "Hide Toolbar", "ELS", Effect::kToggle, "Show Toolbar"},
    {"View", "Customize Toolbar…", "ELS", Effect::kWindow, ""},
    {"View", "Show Bookmarks Bar", "ELS", Effect::kToggle, "Hide Bookmarks Bar"},
    {"View", "Hide Side Bar", "ELS", Effect::kToggle, "Show Side Bar"},
    {"View", "Show Status Bar", "ELS", Effect::kToggle, "Hide Status Bar"},
    {"View", "Show Path Bar", "ELS", Effect::kToggle, "Hide Path Bar"},
    {"View", "As Icons", "ELS", Effect::kCheck, ""},
    {"View", "As List", "ELS", Effect::kNone, ""},
    {"View", "As Columns", "ELS", Effect::kCheck, ""},
    {"View", "As Cover Flow", "ELS", Effect::kCheck, ""},
    {"View", "Quick Look", "LS", Effect::kWindow, ""},
    // The icon view's own: enabled once the listing shows icons (below).
    {"View", "Clean Up", "", Effect::kNone, ""},
    {"View", "Arrange By", "", Effect::kNone, ""},
    // Checked on the server, where nothing but a reload shows a new file.
    {"View", "Reload", "LS", Effect::kReload, ""},
    {"View", "Stop", "", Effect::kNone, ""},
    {"View", "Select Previous Tab", "", Effect::kNone, ""},
    {"View", "Select Next Tab", "", Effect::kNone, ""},

    {"Go", "Back", "LS", Effect::kBack, ""},
    {"Go", "Forward", "", Effect::kNone, ""},
    {"Go", "Enclosing Folder", "LS", Effect::kPane, ""},
    {"Go", "Enclosing Folder and Close Window", "LS", Effect::kReplaces, ""},
    {"Go", "Path", "LS", Effect::kPathMenu, ""},
    {"Go", "Go to Folder…", "S", Effect::kWindow, "Go to Folder"},
    // A file is no place to open.
    {"Go", "Open in New Tab", "", Effect::kNone, ""},
    {"Go", "Open in New Window", "", Effect::kNone, ""},
    {"Go", "Open in Terminal", "", Effect::kNone, ""},
    {"Go", "Preview In *", "LS", Effect::kPreview, ""},
    {"Go", "Reveal in *", "L", Effect::kReveal, ""},
    {"Go", "Mirror", "", Effect::kNone, ""},
    {"Go", "Mirror Dry Run", "", Effect::kNone, ""},
    {"Go", "Show Transfers", "ELS", Effect::kWindow, "Transfers"},
    {"Go", "Bookmarks", "ELS", Effect::kPane, ""},
    {"Go", "Scheduled Bookmarks", "ELS", Effect::kPane, ""},
    {"Go", "Auto Uploads", "ELS", Effect::kPane, ""},
    {"Go", "Net Disks", "ELS", Effect::kPane, ""},
    {"Go", "Bonjour", "ELS", Effect::kPane, ""},
    {"Go", "History", "ELS", Effect::kPane, ""},
    {"Go", "Downloads Folder", "ELS", Effect::kFileManager, "Downloads"},
    {"Go", "Transcript", "ELS", Effect::kWindow, ""},

    {"Bookmarks", "Add Bookmark…", "LS", Effect::kWindow, ""},
    {"Bookmarks", "Bookmarks Bar", "ELS", Effect::kSubmenu, ""},
    {"Bookmarks", "Net Disks", "ELS", Effect::kSubmenu, ""},
    {"Bookmarks", "Bonjour", "ELS", Effect::kSubmenu, ""},
    {"Bookmarks", "No Bookmarks", "", Effect::kNone, ""},

    // The places visited are listed between these (each enabled, each
    // lists its place).
    {"History", "Show History", "ELS", Effect::kPane, ""},
    // Checked last, on the server.
    {"History", "Clear History", "LS", Effect::kClearHistory, ""},

    // The shipped plug-in's commands act on remote-helper items only.
    {"Plug-ins", "Server Tools", "ELS", Effect::kSubmenu, ""},

    {"Help", "Varnlode Help", "ELS", Effect::kNewTab, "Varnlode Help"},
    {"Help", "About Varnlode", "ELS", Effect::kWindow, ""},
};

const char* const kMenus[] = {"File", "Edit", "View", "Go", "Bookmarks", "History", "Plug-ins", "Help"};

bool NameMatches(const std::string& pattern, const std::string& name) {
    if (!pattern.empty() && pattern.back() == '*')
        return name.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return name == pattern;
}

const Expect* FindExpect(const std::string& menu, const std::string& item) {
    for (const Expect& e : kMenuBar)
        if (menu == e.menu && NameMatches(e.item, item))
            return &e;
    return nullptr;
}

// What a contextual menu shows, by place and what was clicked.
struct ContextExpect {
    Place place;
    const char* target; // a row's name, or "" for the empty area
    std::vector<std::string> shown;
};

const std::vector<ContextExpect> kContextual = {
    {kEmpty, "", {"Show Transfers"}},
    {kLocal,
     "file.txt",
     {"Edit", "Edit With", "Get Info", "Copy URL", "Copy URL With Public Address…", "Copy Path",
      "Preview In *", "Reveal in *", "Add Bookmark…", "Save Bookmark As…", "Show Transfers", "New Folder…",
      "New File…", "Rename…", "Duplicate", "Duplicate As…", "Delete", "Reload"}},
    {kLocal,
     "",
     {"Open in New Tab", "Open in New Window", "Get Info", "Copy URL", "Copy URL With Public Address…",
      "Copy Path", "Preview In *", "Reveal in *", "Add Bookmark…", "Save Bookmark As…", "Show Transfers",
      "New Folder…", "New File…", "Reload"}},
    {kServer, "data.bin", {"Download",          "Edit",           "Edit With",
                           "Get Info",          "Copy URL",       "Copy URL With Public Address…",
                           "Copy Path",         "Preview In *",   "Add Bookmark…",
                           "Save Bookmark As…", "Show Transfers", "Upload…",
                           "New Folder…",       "New File…",      "Rename…",
                           "Duplicate",         "Duplicate As…",  "Delete",
                           "Send Command…",     "Go to Folder…",  "Reload"}},
    {kServer,
     "docs",
     {"Open in New Tab",
      "Open in New Window",
      "Download",
      "Get Info",
      "Calculate Size",
      "Copy URL",
      "Copy URL With Public Address…",
      "Copy Path",
      "Preview In *",
      "Add Bookmark…",
      "Save Bookmark As…",
      "Save Upload Droplet…",
      "Show Transfers",
      "Upload…",
      "New Folder…",
      "New File…",
      "Rename…",
      "Duplicate",
      "Duplicate As…",
      "Delete",
      "Send Command…",
      "Go to Folder…",
      "Reload"}},
    {kServer,
     "",
     {"Open in New Tab", "Open in New Window", "Get Info", "Copy URL", "Copy URL With Public Address…",
      "Copy Path", "Preview In *", "Add Bookmark…", "Save Bookmark As…", "Save Upload Droplet…",
      "Show Transfers", "Upload…", "New Folder…", "New File…", "Send Command…", "Go to Folder…", "Reload"}},
};

// The items of the contextual menus that the menu bar's do not cover: they
// act on the row clicked, or on the folder of the empty area.
struct ContextChoice {
    Place place;
    const char* target;
    const char* item;
    Effect effect;
    const char* detail;
};

const ContextChoice kContextChoices[] = {
    {kLocal, "", "New File…", Effect::kWindow, "New File"},
    {kServer, "docs", "Open in New Tab", Effect::kNewTab, "docs"},
    {kServer, "docs", "Open in New Window", Effect::kNewWindow, ""},
    {kServer, "docs", "Calculate Size", Effect::kSized, ""},
    {kServer, "data.bin", "Rename…", Effect::kWindow, "Rename"},
    // It asks first; Escape keeps the file.
    {kServer, "data.bin", "Delete", Effect::kWindow, ""},
    {kServer, "data.bin", "Duplicate", Effect::kDuplicated, ""},
    {kServer, "data.bin", "Edit", Effect::kEdited, ""},
    {kServer, "", "Save Upload Droplet…", Effect::kDroplet, ""},
};

// A screenshot's name for an item: its letters and digits.
std::string ShotName(const std::string& prefix, const std::string& item) {
    std::string name = prefix;
    for (char c : item)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return name;
}

// ---- The run

class MenusRun {
public:
    MenusRun(MenuReader& reader, const Records& records, const ftptest::LiveFTPServer& server,
             const std::string& local)
        : reader(reader), records(records), server(server), local(local) {}

    // The place: its title, the row to select (none for the empty window)
    // and the disk folder it lists.
    struct Where {
        Place place;
        std::string title, selected, folder, url;
    };

    // Lists the URL in the active window (Ctrl+L, the URL, Return) and
    // selects the row with a click; false when the rows did not show.
    bool Show(const Where& where) {
        Keys("ctrl+l");
        int status = 0;
        EXPECT_TRUE(TypeInto("Address", false, where.url)) << "the address field does not hold " << where.url;
        Shell("xdotool key --clearmodifiers Return", status);
        return Until([&] { return ActiveTitle(reader) == where.title; }, 30) && Select(where);
    }

    // A click on the row (or the empty area) puts the keys in the listing.
    bool Select(const Where& where) {
        // Asked again while the window is not active: under load the window
        // manager may pass over a request, or another window take the focus
        // after it.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (ActiveTitle(reader) != where.title) {
            if (Clock::now() >= deadline)
                return false;
            int status = 0;
            Shell("timeout 5 xdotool search --onlyvisible --name " +
                      vltest::ShellQuoted("^" + where.title + "$") + " windowactivate --sync >/dev/null 2>&1",
                  status);
            Until([&] { return ActiveTitle(reader) == where.title; }, 2);
        }
        // Nothing to do while the row is selected and the keys are in the list.
        if (!where.selected.empty()) {
            bool focused = false, selected = false;
            for (const auto& f : Found(reader, "tree table|table|table cell")) {
                focused = focused || (f[10] != "table cell" && f[4] == "F");
                selected = selected || (f[10] == "table cell" && f[1] == where.selected && f[3] == "S");
            }
            if (focused && selected)
                return true;
        }
        std::vector<Row> rows;
        if (!Until(
                [&] {
                    rows = RowsOf(reader, where.title);
                    return where.selected.empty() ? true : Named(rows, where.selected) != nullptr;
                },
                30))
            return false;
        const Row* row = where.selected.empty() ? nullptr : Named(rows, where.selected);
        if (row != nullptr) {
            // On its date: a click on the name of a selected row would
            // begin renaming it.
            int x = row->x + row->width + 30;
            for (const Row& cell : rows)
                if (cell.y == row->y && cell.x > row->x)
                    x = std::min(x, cell.x + 30);
            ClickAt(x, row->y + row->height / 2);
        } else {
            int x = 0, y = 0;
            EmptyArea(x, y);
            ClickAt(x, y);
        }
        return Until([&] {
            if (where.selected.empty())
                return true;
            for (const auto& f : Found(reader, "table cell", where.selected))
                if (f[3] == "S")
                    return true;
            return false;
        });
    }

    // A point of the listing below its rows.
    void EmptyArea(int& x, int& y) {
        const auto found = Found(reader, "tree table|table|list");
        for (const char* role : {"tree table", "table", "list"})
            for (const auto& f : found)
                if (f[10] == role && (f[10] != "list" || f[1] == "Icons")) {
                    x = std::atoi(f[5].c_str()) + std::atoi(f[7].c_str()) / 2;
                    y = std::atoi(f[6].c_str()) + std::atoi(f[8].c_str()) - 20;
                    return;
                }
    }

    std::vector<MenuEntry> Open(const std::string& path, std::string& error) {
        const size_t slash = path.find('/');
        std::vector<MenuEntry> entries = Entries(reader.Ask({"menu", path.substr(0, slash)}), error);
        if (slash != std::string::npos && error.empty())
            entries = Entries(reader.Ask({"sub", path.substr(slash + 1)}), error);
        return entries;
    }

    // Every menu of the bar: each item known and enabled exactly where it
    // applies; the History menu's places enabled.
    void WalkMenuBar(const Where& where) {
        for (const char* menu : kMenus) {
            std::string error;
            const std::vector<MenuEntry> entries = Open(menu, error);
            reader.Ask({"close"});
            ASSERT_TRUE(error.empty()) << "the " << menu << " menu: " << error;
            std::set<const Expect*> seen;
            for (const MenuEntry& e : entries) {
                if (e.separator || !e.visible)
                    continue;
                const Expect* expect = FindExpect(menu, e.name);
                if (expect == nullptr && std::string(menu) == "History") {
                    EXPECT_TRUE(e.enabled) << "History: " << e.name << " is greyed in " << char(where.place);
                    history.push_back(e.name);
                    continue;
                }
                if (expect == nullptr) {
                    ADD_FAILURE() << menu << ": an item the test does not know: " << e.name;
                    continue;
                }
                seen.insert(expect);
                const bool wanted = std::string(expect->where).find(char(where.place)) != std::string::npos;
                EXPECT_EQ(e.enabled, wanted) << menu << " > " << e.name << " in " << char(where.place)
                                             << (wanted ? " is greyed" : " is enabled, where it cannot act");
            }
            for (const Expect& e : kMenuBar)
                if (std::string(e.menu) == menu && seen.count(&e) == 0 &&
                    std::string(e.item) != "No Bookmarks")
                    ADD_FAILURE() << menu << " has no item " << e.item;
        }
    }

    // Chooses each enabled item whose effect was not checked yet.
    void ChooseEach(const Where& where) {
        for (const Expect& e : kMenuBar) {
            const bool lastPlace = e.effect == Effect::kReload || e.effect == Effect::kClearHistory;
            if (e.effect == Effect::kNone || checked.count(&e) != 0 ||
                std::string(e.where).find(char(where.place)) == std::string::npos ||
                (lastPlace && where.place != kServer))
                continue;
            checked.insert(&e);
            ASSERT_TRUE(Select(where))
                << "the selection is gone before " << e.menu << " > " << e.item
                << "; windows: " << Joined(ReadWindows(reader).names) << "active: " << ActiveTitle(reader)
                << "; frames on the screen: " << Frames().size();
            const std::string failure = Choose(e, where);
            if (!failure.empty())
                SaveScreen(ShotName("menus-desktop-failed-", e.item));
            EXPECT_TRUE(failure.empty())
                << e.menu << " > " << e.item << " in " << char(where.place) << ": " << failure;
            reader.Ask({"close"});
        }
    }

    // Clicks the item where it shows in its (sub)menu; its own title.
    std::string ClickItem(const std::string& menu, const std::string& item, std::string& error) {
        std::vector<MenuEntry> entries = Open(menu, error);
        for (const MenuEntry& m : entries)
            if (m.visible && NameMatches(item, m.name)) {
                if (!m.enabled)
                    error = "greyed";
                else if (m.submenu)
                    return m.name;
                else
                    for (const auto& f : reader.Ask({"click", m.name}))
                        if (!f.empty() && f[0] == "error")
                            error = f[1];
                return m.name;
            }
        // The reader's own complaint says more than the item's absence.
        if (error.empty())
            error = "not found";
        return "";
    }

    // Chooses the item (by `click`, which names the item as it showed) and
    // sees its effect through; what went wrong, empty when nothing did.
    using Clicker = std::function<std::string(std::string& error)>;
    std::string Choose(const Expect& e, const Where& where, const Clicker& click);
    std::string Choose(const Expect& e, const Where& where) {
        return Choose(e, where, [&](std::string& error) { return ClickItem(e.menu, e.item, error); });
    }
    // The contextual menu at the row, or the empty area; its point.
    std::vector<MenuEntry> OpenContext(const Where& where, const std::string& target, int& x, int& y,
                                       std::vector<std::string>& popup, std::string& error);
    void ChooseContextual(const ContextChoice& c, const Where& where) {
        ASSERT_TRUE(Select(where)) << "the selection is gone before the contextual " << c.item
                                   << "; windows: " << Joined(ReadWindows(reader).names)
                                   << "active: " << ActiveTitle(reader);
        const Expect as{"", c.item, "", c.effect, c.detail};
        const std::string failure = Choose(as, where, [&](std::string& error) {
            int x = 0, y = 0;
            std::vector<std::string> popup;
            for (const MenuEntry& m : OpenContext(where, c.target, x, y, popup, error))
                if (m.visible && m.name == c.item) {
                    for (const auto& f : reader.Ask({"click", m.name}))
                        if (!f.empty() && f[0] == "error")
                            error = f[1];
                    return m.name;
                }
            if (error.empty())
                error = "not offered";
            return std::string();
        });
        if (!failure.empty())
            SaveScreen(ShotName("menus-desktop-failed-", c.item));
        EXPECT_TRUE(failure.empty()) << "the contextual " << c.item << " on "
                                     << (*c.target ? c.target : "nothing") << " in " << char(c.place) << ": "
                                     << failure;
        reader.Ask({"close"});
    }
    void WalkContextual(const ContextExpect& c, const Where& where);

    // The first place the History menu lists other than this one: it lists
    // that place; Back comes here again.
    void ChooseHistory(const Where& where) {
        ASSERT_FALSE(history.empty()) << "the History menu lists no places";
        const std::string item = history.front();
        std::string error;
        ClickItem("History", item, error);
        ASSERT_TRUE(error.empty()) << item << ": " << error;
        EXPECT_TRUE(Until([&] { return ActiveTitle(reader) != where.title; })) << item << " listed nothing";
        Keys("alt+Left");
        EXPECT_TRUE(Until([&] { return ActiveTitle(reader) == where.title; })) << "Back did not come back";
    }

    // The icon view's own commands: enabled in icons, each arranging the
    // icons anew; and offered on the empty area.
    void CheckIconView(const Where& where, const ContextExpect& background);

    // New Mirror… from a local folder: a form for a mirror of that folder,
    // the server still to be named.
    void CheckNewMirror(const Where& where) {
        std::string error;
        ClickItem("File", "New Mirror…", error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_TRUE(Until([&] { return ActiveTitle(reader) == "New Mirror"; })) << "no mirror form";
        std::string shown;
        EXPECT_TRUE(Until([&] {
            for (const auto& f : Found(reader, "text", "Local folder:"))
                shown = f[9];
            return std::filesystem::path(shown).filename() == std::filesystem::path(where.folder).filename();
        })) << "the form's local folder is "
            << shown;
        Keys("alt+Left");
        ASSERT_TRUE(Until([&] { return ActiveTitle(reader) == where.title; }));
    }

    MenuReader& reader;
    const Records& records;
    const ftptest::LiveFTPServer& server;
    std::string local;
    std::set<const Expect*> checked;
    std::vector<std::string> history;
    std::string home = std::getenv("HOME");
};

std::string MenusRun::Choose(const Expect& e, const Where& where, const Clicker& click) {
    const Windowing before = Before(reader);
    const size_t tabs = e.effect == Effect::kNewTab ? Found(reader, "page tab").size() : 0;
    std::string error;
    int status = 0;
    switch (e.effect) {
    case Effect::kClosesWindow: {
        // In a window of its own.
        // In a window of its own, and the menu is the one of that window:
        // the new frame is active, and so is a window of the program.
        Keys("ctrl+n");
        std::string made;
        if (!Until(
                [&] {
                    for (const std::string& id : Frames())
                        if (before.frames.count(id) == 0)
                            made = id;
                    return !made.empty() && ReadWindows(reader).names.size() == before.names.size() + 1;
                },
                20))
            return "no window to close";
        if (!Until([&] { return ActiveFrame() == made && !ActiveTitle(reader).empty(); }, 20))
            return "the new window did not come to the front";
        ClickItem(e.menu, e.item, error);
        if (!error.empty())
            return error;
        if (!Until([&] { return Frames().count(made) == 0; }, 20))
            return "the window stayed";
        if (!StillThere(before.frames))
            return "a window from before closed too";
        return Until([&] { return ReadWindows(reader).names.size() == before.names.size(); }, 20)
                   ? std::string()
                   : "the desktop still lists the closed window";
    }
    case Effect::kSubmenu:
    case Effect::kEditWith: {
        const std::string menu = std::string(e.menu) + "/" + e.item;
        const std::vector<MenuEntry> entries = Open(menu, error);
        if (!error.empty())
            return error;
        if (entries.empty())
            return "the submenu is empty";
        if (e.effect == Effect::kSubmenu)
            return "";
        bool editor = false;
        std::string offered;
        for (const MenuEntry& m : entries) {
            editor = editor || (m.name.rfind("Test Editor", 0) == 0 && m.enabled);
            offered += m.name + "; ";
            if (m.name.find("Varnlode") != std::string::npos || m.name.find("Mirrors") != std::string::npos)
                return "the program's own entry " + m.name + " is offered as an editor";
        }
        return editor ? "" : "the editor is not offered: " + offered;
    }
    case Effect::kPathMenu: {
        const std::vector<MenuEntry> entries = Open(std::string(e.menu) + "/" + e.item, error);
        if (!error.empty())
            return error;
        if (entries.size() < 2 || entries[0].name != where.title)
            return "the path menu does not begin with the listed folder";
        const std::string parent = entries[1].name;
        reader.Ask({"click", parent});
        if (!Until([&] { return ActiveTitle(reader) == parent; }))
            return "choosing " + parent + " did not list it";
        // The pane lists it in place.
        return Show(where) ? "" : "the place did not come back";
    }
    default:
        break;
    }
    // A clipboard the item must change.
    if (e.effect == Effect::kClipboard)
        Shell("printf 'before the copy' | xclip -selection clipboard -i >/dev/null 2>&1", status);
    const std::string reloaded = where.folder + "/reloaded.txt";
    if (e.effect == Effect::kReload)
        std::ofstream(reloaded) << "put on the disk after the listing\n";
    const std::string shownTitle = click(error);
    if (!error.empty())
        return error;
    switch (e.effect) {
    case Effect::kWindow: {
        const std::string name = e.detail;
        const size_t had = CountNamed(before.names, name);
        if (!Until([&] { return CountNamed(ReadWindows(reader).names, name) > had; }))
            return "no window " + name + " opened";
        return CloseNewWindows(reader, before) ? "" : "the window would not close";
    }
    case Effect::kNewWindow:
        if (!Until([&] { return ReadWindows(reader).names.size() > before.names.size(); }))
            return "no window opened";
        return CloseNewWindows(reader, before) ? "" : "the new window would not close";
    case Effect::kNewTab: {
        // The new tab, in front or behind as the preferences say (a tab
        // behind is brought to the front by a click), closed with its key.
        // A window whose only tab shows nothing shows it in that tab: Back
        // leaves it.
        bool inPlace = false;
        if (!Until([&] {
                inPlace = *e.detail != '\0' && before.active != e.detail && ActiveTitle(reader) == e.detail;
                return Found(reader, "page tab").size() > std::max<size_t>(tabs, 1) || inPlace;
            }))
            return "no tab opened";
        if (Found(reader, "page tab").size() <= std::max<size_t>(tabs, 1)) {
            Keys("alt+Left");
            return Until([&] { return ActiveTitle(reader) == before.active; }) ? ""
                                                                               : "Back did not come back";
        }
        if (*e.detail == '\0' || ActiveTitle(reader) != e.detail) {
            std::vector<std::string> behind;
            size_t index = 0;
            const auto shown = Found(reader, "page tab");
            for (size_t i = 0; i < shown.size(); i++)
                if (shown[i][3] != "S") {
                    behind = shown[i];
                    index = i;
                }
            if (behind.empty())
                return "no tab to bring to the front";
            ClickAt(std::atoi(behind[5].c_str()) + std::atoi(behind[7].c_str()) / 2,
                    std::atoi(behind[6].c_str()) + std::atoi(behind[8].c_str()) / 2);
            // The key that closes the tab waits for the click to have brought
            // it to the front, the tabs all there: a click that landed
            // elsewhere (the bar still laying out the new tab) is not followed
            // by a key that would close the tab before, or the window.
            if (!Until([&] {
                    const auto now = Found(reader, "page tab");
                    return now.size() == shown.size() && now[index][3] == "S";
                }))
                return "the tab behind did not come to the front";
            if (*e.detail != '\0' && !Until([&] { return ActiveTitle(reader) == e.detail; }))
                return "the new tab shows " + ActiveTitle(reader);
        }
        Keys("ctrl+w");
        if (!Until([&] { return Found(reader, "page tab").size() <= std::max<size_t>(tabs, 1); }))
            return "the tab would not close";
        // The key closed the tab, not the window that held it.
        return StillThere(before.frames) ? "" : "Ctrl+W closed the window, not its tab";
    }
    case Effect::kPane:
        if (!Until([&] {
                const std::string now = ActiveTitle(reader);
                return *e.detail != '\0' ? now == e.detail : now != before.active;
            }))
            return "the tab still shows " + ActiveTitle(reader);
        Keys("alt+Left");
        return Until([&] { return ActiveTitle(reader) == before.active; }) ? "" : "Back did not come back";
    case Effect::kBack: {
        if (!Until([&] { return ActiveTitle(reader) != before.active; }))
            return "the tab still shows " + ActiveTitle(reader);
        Keys("alt+Right");
        return Until([&] { return ActiveTitle(reader) == before.active; }) ? "" : "Forward did not come back";
    }
    case Effect::kFocus:
        return Until([&] {
            for (const auto& f : Found(reader, "text", e.detail))
                if (f[4] == "F")
                    return true;
            return false;
        })
                   ? ""
                   : std::string("the keys are not in ") + e.detail;
    case Effect::kToggle: {
        bool toggled = false;
        Until([&] {
            std::string err;
            for (const MenuEntry& m : Open(e.menu, err))
                toggled = toggled || m.name == e.detail;
            reader.Ask({"close"});
            return toggled;
        });
        if (!toggled)
            return std::string("the item did not become ") + e.detail;
        ClickItem(e.menu, e.detail, error);
        return error;
    }
    case Effect::kCheck: {
        bool marked = false;
        Until([&] {
            std::string err;
            for (const MenuEntry& m : Open(e.menu, err))
                marked = marked || (m.name == e.item && m.checked);
            reader.Ask({"close"});
            return marked;
        });
        ClickItem(e.menu, "As List", error);
        return marked ? error : "the item got no check mark";
    }
    case Effect::kClipboard:
        // The item's URL (its scheme's "://" in it) or its path (none).
        return Until([&] {
            const std::string now = Clipboard();
            const bool url = now.find("://") != std::string::npos;
            return now.find("/" + where.selected) != std::string::npos &&
                   (std::string(e.detail) == "://" ? url : std::string(e.detail) != "/" || !url);
        })
                   ? ""
                   : "the clipboard holds " + Clipboard();
    case Effect::kSelectAll:
        return Until([&] {
            size_t cells = 0, selected = 0;
            for (const auto& f : Found(reader, "table cell")) {
                cells++;
                selected += f[3] == "S";
            }
            return cells > 0 && cells == selected;
        })
                   ? ""
                   : "not every row is selected";
    case Effect::kDownloaded:
        return Until([&] { return std::filesystem::exists(home + "/Downloads/" + where.selected); }, 30)
                   ? ""
                   : "nothing came into the download folder";
    case Effect::kReload: {
        const bool listed =
            Until([&] { return Named(RowsOf(reader, where.title), "reloaded.txt") != nullptr; });
        std::filesystem::remove(reloaded);
        Keys("F5");
        // The rows below it move up before the walk clicks on them again.
        const bool gone =
            Until([&] { return Named(RowsOf(reader, where.title), "reloaded.txt") == nullptr; });
        if (!listed)
            return "the new file is not listed";
        return gone ? "" : "F5 left the removed file listed";
    }
    case Effect::kReplaces: {
        if (!Until([&] {
                const Windowing now = ReadWindows(reader);
                return now.active != where.title && CountNamed(now.names, where.title) == 0 &&
                       now.names.size() == before.names.size();
            }))
            return "the windows are " + std::to_string(ReadWindows(reader).names.size()) + ", the active " +
                   ActiveTitle(reader);
        return Show(where) ? "" : "the place did not come back";
    }
    case Effect::kSized:
        return Until([&] {
            const std::vector<Row> rows = RowsOf(reader, where.title);
            const Row* row = Named(rows, "docs");
            if (row == nullptr)
                return false;
            const std::vector<std::string> line = LineOf(rows, *row);
            return std::find(line.begin(), line.end(), "unknown") == line.end();
        })
                   ? ""
                   : "the folder's size is still unknown";
    case Effect::kDuplicated: {
        std::string copy;
        if (!Until(
                [&] {
                    for (const auto& entry : std::filesystem::directory_iterator(where.folder))
                        if (entry.path().filename() != "data.bin" &&
                            entry.path().filename().string().rfind("data", 0) == 0) {
                            copy = entry.path().filename().string();
                            return true;
                        }
                    return false;
                },
                30))
            return "no copy of the file on the disk";
        // The listing shows the copy too before the walk goes on: a row that
        // appears later moves the rows below it under the next click.
        return Until([&] { return Named(RowsOf(reader, where.title), copy) != nullptr; }, 30)
                   ? ""
                   : "the copy " + copy + " is on the disk but the listing does not show it";
    }
    case Effect::kEdited:
        return Until(
                   [&] {
                       return vltest::ReadWholeFile(records.editor).find(where.selected) != std::string::npos;
                   },
                   30)
                   ? ""
                   : "the editor was handed " + vltest::ReadWholeFile(records.editor);
    case Effect::kClearHistory: {
        bool cleared = false;
        Until([&] {
            std::string err;
            cleared = true;
            for (const MenuEntry& m : Open("History", err))
                cleared = cleared && (!m.visible || m.separator || FindExpect("History", m.name) != nullptr);
            reader.Ask({"close"});
            return cleared;
        });
        return cleared ? "" : "the History menu still lists places";
    }
    case Effect::kPreview: {
        if (shownTitle != "Preview In Test Browser")
            return "the item reads " + shownTitle;
        const size_t had = CountNamed(before.names, "Public URL");
        if (!Until([&] { return CountNamed(ReadWindows(reader).names, "Public URL") > had; }))
            return "no public address asked for";
        return CloseNewWindows(reader, before) ? "" : "the question would not close";
    }
    case Effect::kReveal: {
        const std::string uri = QUrl::fromLocalFile(QString::fromStdString(local + "/" + where.selected))
                                    .toString(QUrl::FullyEncoded)
                                    .toStdString();
        return Until([&] {
            return vltest::ReadWholeFile(records.fileManager).find("ShowItems " + uri) != std::string::npos;
        })
                   ? ""
                   : "the file manager was asked " + vltest::ReadWholeFile(records.fileManager);
    }
    case Effect::kFileManager:
        return Until([&] {
            return vltest::ReadWholeFile(records.files).find(std::string("/") + e.detail) !=
                   std::string::npos;
        })
                   ? ""
                   : "the file manager was handed " + vltest::ReadWholeFile(records.files);
    case Effect::kDroplet: {
        const std::string droplet = home + "/Desktop/pub.desktop";
        std::filesystem::create_directories(home + "/Desktop");
        std::filesystem::remove(droplet);
        if (!Until([&] { return CountNamed(ReadWindows(reader).names, "Save As") > 0; }))
            return "no save dialog";
        int status = 0;
        Shell("xdotool key --clearmodifiers ctrl+a; xdotool type --delay 5 " + vltest::ShellQuoted(droplet) +
                  "; xdotool key --clearmodifiers Return",
              status);
        if (!Until([&] {
                return vltest::ReadWholeFile(droplet).find("--droplet") != std::string::npos &&
                       vltest::ReadWholeFile(droplet).find("/pub/") != std::string::npos;
            }))
            return "no droplet launcher was written: " + vltest::ReadWholeFile(droplet);
        return "";
    }
    default:
        return "";
    }
}

// The contextual menu at the row (or the empty area): it opens on the
// press, at the pointer; the release there leaves it open; it shows what
// the place and the click apply to, nothing else.
std::vector<MenuEntry> MenusRun::OpenContext(const Where& where, const std::string& target, int& x, int& y,
                                             std::vector<std::string>& popup, std::string& error) {
    if (!target.empty()) {
        std::vector<Row> rows;
        const Row* row = nullptr;
        Until([&] {
            rows = RowsOf(reader, where.title);
            row = Named(rows, target);
            return row != nullptr;
        });
        if (row == nullptr) {
            error = "no row " + target;
            return {};
        }
        x = row->x + 30;
        y = row->y + row->height / 2;
    } else {
        EmptyArea(x, y);
    }
    const auto answer = reader.Ask({"context", std::to_string(x), std::to_string(y)});
    if (!answer.empty())
        popup = answer.front();
    return Entries(answer, error);
}

void MenusRun::WalkContextual(const ContextExpect& c, const Where& where) {
    int x = 0, y = 0;
    std::string error;
    std::vector<std::string> popup;
    const std::vector<MenuEntry> entries = OpenContext(where, c.target, x, y, popup, error);
    ASSERT_TRUE(error.empty()) << error << " (" << char(c.place) << ", " << c.target << ")";
    ASSERT_EQ(popup.size(), 6u);
    const int px = std::atoi(popup[1].c_str()), py = std::atoi(popup[2].c_str());
    const int pw = std::atoi(popup[3].c_str()), ph = std::atoi(popup[4].c_str());
    EXPECT_EQ(popup[5], "open") << "the release where the button was pressed closed the menu";
    // It begins or ends at the pointer, or, taller than the room above and
    // below, fills the screen's height over it.
    const int screen =
        GrabScreenArea(0, 0, 1, 1).isNull() ? 800 : QGuiApplication::primaryScreen()->size().height();
    const bool edge = std::abs(y - py) <= 3 || std::abs(y - (py + ph)) <= 3;
    const bool tall = ph > std::max(y, screen - y) && py <= y && y <= py + ph;
    EXPECT_TRUE(x >= px - 2 && x <= px + pw && (edge || tall))
        << "the menu at " << px << "," << py << " " << pw << "x" << ph << " is not at the pointer " << x
        << "," << y;
    std::vector<std::string> shown;
    bool previousSeparator = true;
    for (const MenuEntry& e : entries) {
        if (!e.visible)
            continue;
        if (e.separator) {
            EXPECT_FALSE(previousSeparator) << "a separator begins the menu or follows another";
            previousSeparator = true;
            continue;
        }
        previousSeparator = false;
        EXPECT_TRUE(e.enabled) << e.name << " shows greyed";
        shown.push_back(e.name);
    }
    std::vector<std::string> wanted;
    for (const std::string& name : c.shown) {
        auto it = std::find_if(shown.begin(), shown.end(),
                               [&](const std::string& s) { return NameMatches(name, s); });
        wanted.push_back(it != shown.end() ? *it : name);
    }
    std::string got, expected;
    for (const std::string& s : shown)
        got += s + "\n";
    for (const std::string& s : wanted)
        expected += s + "\n";
    EXPECT_EQ(got, expected) << "the contextual menu of " << (*c.target ? c.target : "the empty area")
                             << " in " << char(c.place);
}

// What the icon view shows now.
QImage IconsNow(MenuReader& reader) {
    for (const auto& f : Found(reader, "list", "Icons"))
        return GrabScreenArea(std::atoi(f[5].c_str()), std::atoi(f[6].c_str()), std::atoi(f[7].c_str()),
                              std::atoi(f[8].c_str()));
    return QImage();
}

void MenusRun::CheckIconView(const Where& where, const ContextExpect& background) {
    Keys("ctrl+1");
    ASSERT_TRUE(Until([&] { return !Found(reader, "list", "Icons").empty(); })) << "no icons showed";
    int x = 0, y = 0;
    EmptyArea(x, y);
    ClickAt(x, y);
    std::string error;
    std::map<std::string, bool> enabled;
    Until([&] {
        for (const MenuEntry& m : Open("View", error))
            enabled[m.name] = m.enabled;
        reader.Ask({"close"});
        return enabled["Clean Up"] && enabled["Arrange By"];
    });
    EXPECT_TRUE(enabled["Clean Up"] && enabled["Arrange By"]) << "the icon view's commands are greyed";
    ContextExpect icons = background;
    icons.shown.insert(std::find(icons.shown.begin(), icons.shown.end(), "Reload"),
                       {"Clean Up", "Arrange By"});
    WalkContextual(icons, where);
    reader.Ask({"close"});
    // Each arrangement differs from the one before it: the folder's names,
    // sizes, kinds and dates are in different orders, and Clean Up puts the
    // icons back in the order they came in (by name).
    for (const char* command : {"Size", "Clean Up", "Kind", "Date Modified", "Name"}) {
        const std::string menu = std::string(command) == "Clean Up" ? "View" : "View/Arrange By";
        const QImage before = IconsNow(reader);
        ClickItem(menu, command, error);
        EXPECT_TRUE(error.empty()) << command << ": " << error;
        EXPECT_TRUE(Until([&] { return IconsNow(reader) != before; })) << command << " moved no icon";
        error.clear();
    }
    Keys("ctrl+2");
    ASSERT_TRUE(Until([&] { return !Found(reader, "table cell", where.selected).empty(); }));
}

std::string FileURL(const std::string& folder) {
    return QUrl::fromLocalFile(QString::fromStdString(folder + "/"))
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

TEST(MenusDesktop, EveryItemIsEnabledWhereItActsAndActsWhereItIsEnabled) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    std::filesystem::create_directories(pub + "/docs");
    std::ofstream(pub + "/docs/inside.txt") << "inside\n";
    std::ofstream(pub + "/data.bin") << "data of the test\n";
    const std::string local = std::string(std::getenv("HOME")) + "/menus";
    std::filesystem::remove_all(local);
    std::filesystem::create_directories(local + "/sub");
    std::ofstream(local + "/file.txt") << "a local file\n";
    // Names, sizes, kinds and dates each in another order.
    std::ofstream(local + "/a.txt") << std::string(3000, 'a');
    std::ofstream(local + "/b.txt") << "b";
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(local + "/a.txt", now - std::chrono::hours(24 * 400));
    std::filesystem::last_write_time(local + "/file.txt", now - std::chrono::hours(24 * 300));
    std::filesystem::last_write_time(local + "/sub", now - std::chrono::hours(24 * 200));
    std::filesystem::last_write_time(local + "/b.txt", now - std::chrono::hours(24 * 100));
    FreshHome();
    // No history, bookmarks or plug-ins of an earlier run.
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    const Records records = MakeDesktop();
    // Nothing on the clipboard a paste could take.
    int status = 0;
    Shell("printf '' | xclip -selection clipboard -i >/dev/null 2>&1", status);

    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    gProgram = pid;
    KillAtEnd guard{program, program.pid};
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    Shell("xdotool windowactivate --sync " + Windows(pid).front() + " 2>/dev/null", status);
    Shell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null", status);
    if (status != 0) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the menus were not read through AT-SPI";
    }
    MenuReader reader;
    MenusRun run(reader, records, server, local);
    Windowing first;
    // The program joins the accessibility bus the reader started.
    ASSERT_TRUE(Until([&] { return !(first = ReadWindows(reader)).active.empty(); }, 60))
        << "the program's window is not read through AT-SPI";

    const MenusRun::Where empty{kEmpty, first.active, "", "", ""};
    const MenusRun::Where inLocal{kLocal, "menus", "file.txt", local, FileURL(local)};
    const MenusRun::Where onServer{kServer, "pub", "data.bin", pub,
                                   "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/"};

    ASSERT_TRUE(run.Select(empty));
    run.WalkMenuBar(empty);
    run.WalkContextual(kContextual[0], empty);
    reader.Ask({"close"});
    run.ChooseEach(empty);
    SaveScreen("menus-desktop-empty");

    ASSERT_TRUE(run.Show(inLocal)) << "the local folder was not listed";
    run.WalkMenuBar(inLocal);
    SaveScreen("menus-desktop-local");
    for (size_t i = 1; i <= 2; i++) {
        run.WalkContextual(kContextual[i], inLocal);
        reader.Ask({"close"});
    }
    run.CheckIconView(inLocal, kContextual[2]);
    run.CheckNewMirror(inLocal);
    run.ChooseEach(inLocal);
    for (const ContextChoice& c : kContextChoices)
        if (c.place == kLocal)
            run.ChooseContextual(c, inLocal);

    ASSERT_TRUE(run.Show(onServer)) << "the server's folder was not listed";
    run.WalkMenuBar(onServer);
    SaveScreen("menus-desktop-server");
    for (size_t i = 3; i <= 5; i++) {
        run.WalkContextual(kContextual[i], onServer);
        reader.Ask({"close"});
    }
    run.ChooseHistory(onServer);
    run.ChooseEach(onServer);
    for (const ContextChoice& c : kContextChoices)
        if (c.place == kServer)
            run.ChooseContextual(c, onServer);
    EXPECT_TRUE(std::filesystem::exists(pub + "/data.bin")) << "the file asked about was deleted";

    // Quit ends the program.
    std::string error;
    ASSERT_TRUE(run.Select(onServer));
    run.ClickItem("File", "Quit", error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_TRUE(WaitForEnd(pid, 60)) << "the program still runs after Quit";
    const Outcome ended = Finish(program, 30);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    // The file manager the bus started ends here.
    if (const pid_t manager = BusNameOwner("org.freedesktop.FileManager1"); manager > 0) {
        kill(manager, SIGTERM);
        WaitForEnd(manager, 10);
    }
    server.Stop();
}

// The keys the menus show, pressed as a user presses them in a listing of
// vsftpd; and first the Stop/Reload button of a window whose listing ended
// while another window was in front (the server answers the login late, so
// the listing ends behind the new window).
TEST(MenusDesktop, TheMenusKeysActAsTheirItemsAndAWindowBehindShowsWhatItsButtonDoes) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    server.vsftpdExtra = "delay_successful_login=2\n";
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    std::filesystem::create_directories(pub + "/docs");
    std::ofstream(pub + "/docs/inside.txt") << "inside\n";
    std::ofstream(pub + "/data.bin") << "data of the test\n";
    FreshHome();
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    int status = 0;
    Shell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null", status);
    if (status != 0)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the windows were not read through AT-SPI";

    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    gProgram = pid;
    KillAtEnd guard{program, program.pid};
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    Shell("xdotool windowactivate --sync " + Windows(pid).front() + " 2>/dev/null", status);
    MenuReader reader;
    const Records none;
    MenusRun run(reader, none, server, "");
    Windowing first;
    ASSERT_TRUE(Until([&] { return !(first = ReadWindows(reader)).active.empty(); }, 60))
        << "the program's window is not read through AT-SPI";
    const MenusRun::Where onServer{kServer, "pub", "data.bin", pub,
                                   "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/"};

    // A second window; the first starts its listing and the second comes
    // in front before the listing ends.
    Keys("ctrl+n");
    ASSERT_TRUE(Until([&] { return ReadWindows(reader).names.size() == 2; })) << "Ctrl+N opened no window";
    const std::string second = ActiveTitle(reader);
    auto activate = [&](const std::string& title) {
        Shell("xdotool search --onlyvisible --name " + vltest::ShellQuoted("^" + title + "$") +
                  " windowactivate --sync >/dev/null 2>&1",
              status);
        return Until([&] { return ActiveTitle(reader) == title; });
    };
    ASSERT_TRUE(activate(first.active));
    Keys("ctrl+l");
    EXPECT_TRUE(TypeInto("Address", false, onServer.url))
        << "the address field does not hold " << onServer.url;
    Shell("xdotool key --clearmodifiers Return", status);
    ASSERT_TRUE(activate(second));
    ASSERT_TRUE(Until([&] { return !RowsOf(reader, "pub").empty(); }, 30))
        << "the first window listed nothing";
    EXPECT_NE(ActiveTitle(reader), "pub") << "the listing ended in front";
    EXPECT_TRUE(Until([&] {
        bool reload = false, stop = false;
        // Enabled: the window's own listing can be reloaded (the window in
        // front has none).
        for (const auto& f : reader.Ask({"frame", "pub", "push button", ""})) {
            reload = reload || (f.size() > 2 && f[1] == "Reload" && f[2] == "E");
            stop = stop || (f.size() > 1 && f[1] == "Stop");
        }
        return reload && !stop;
    })) << "the window behind does not show an enabled Reload for a listing that ended";
    SaveScreen("menus-desktop-behind");
    Keys("ctrl+w");
    ASSERT_TRUE(Until([&] { return CountNamed(ReadWindows(reader).names, second) == 0; }));
    ASSERT_TRUE(run.Select(onServer));

    // Each key opens what its item opens.
    for (const char* key : {"ctrl+i", "ctrl+alt+i", "ctrl+shift+n", "ctrl+shift+g"}) {
        const Windowing before = Before(reader);
        Keys(key);
        EXPECT_TRUE(Until([&] { return ReadWindows(reader).names.size() > before.names.size(); }))
            << key << " opened no window";
        if (std::string(key) == "ctrl+shift+g") {
            // Go to Folder: the listed folder's path is typed for the user;
            // its folder "docs" is listed.
            Shell("xdotool key --clearmodifiers End; xdotool type --delay 10 /docs; xdotool key "
                  "--clearmodifiers "
                  "Return",
                  status);
            // (The transfers window may come in front while the server
            // answers late.)
            EXPECT_TRUE(Until([&] { return CountNamed(ReadWindows(reader).names, "docs") == 1; }, 30))
                << "Go to Folder listed nothing";
            // Ctrl+Up: the enclosing folder.
            ASSERT_TRUE(activate("docs"));
            Keys("ctrl+Up");
            EXPECT_TRUE(Until([&] { return CountNamed(ReadWindows(reader).names, "pub") == 1; }, 30))
                << "Ctrl+Up shows " << Joined(ReadWindows(reader).names);
            ASSERT_TRUE(run.Select(onServer));
            continue;
        }
        EXPECT_TRUE(CloseNewWindows(reader, before)) << key;
        ASSERT_TRUE(run.Select(onServer));
    }
    // F5 and Ctrl+R list the folder again: a file put there meanwhile shows.
    for (const char* key : {"F5", "ctrl+r"}) {
        const std::string name = std::string("after ") + key + ".txt";
        std::ofstream(pub + "/" + name) << "put there\n";
        ASSERT_TRUE(run.Select(onServer));
        Keys(key);
        EXPECT_TRUE(Until([&] { return Named(RowsOf(reader, "pub"), name) != nullptr; }, 30))
            << key << " did not list the folder again";
    }
    // F1: the help, in a tab of its own.
    Keys("F1");
    EXPECT_TRUE(Until([&] { return ActiveTitle(reader) == "Varnlode Help"; })) << "F1 showed no help";
    EXPECT_EQ(Found(reader, "page tab").size(), 2u);
    SaveScreen("menus-desktop-help");
    Keys("ctrl+w");
    EXPECT_TRUE(Until([&] { return ActiveTitle(reader) == "pub"; }));

    Keys("ctrl+q");
    EXPECT_TRUE(WaitForEnd(pid, 60)) << "Ctrl+Q did not quit";
    const Outcome ended = Finish(program, 30);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    server.Stop();
}

} // namespace
