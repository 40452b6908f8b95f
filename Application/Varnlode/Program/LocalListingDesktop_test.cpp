// Listings of this disk as a desktop user meets them: the built Varnlode in
// the test's private home on an Xvfb display, a folder typed into the
// address field as a plain path ("~/work/", "/..."), driven with xdotool and
// read through a screen reader (AT-SPI, pyatspi). What the user does is
// checked on the disk: items renamed in place (F2), through the Rename
// sheet and through Get Info, and moved by a drag onto a folder of the same
// listing. What the program makes, copies or trashes there, what a download
// brings and what another program does shows in the listing without a
// reload. A folder dropped on the empty area of a server's listing lands in
// the listed folder on vsftpd's disk.
#include "DesktopScreenshot.h"
#include "DesktopWindowSupport.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

void Keys(const std::string& keys) {
    int status = 0;
    Shell("xdotool key --clearmodifiers " + keys, status);
}

void TypeText(const std::string& text) {
    int status = 0;
    Shell("xdotool type --delay 15 " + vltest::ShellQuoted(text), status);
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// Waits for the item to be there (or gone) on the disk.
bool BecomesOnDisk(const std::string& path, bool there, double seconds = 30) {
    return Eventually([&] { return std::string(Exists(path) == there ? "yes" : "no"); }, "yes", seconds);
}

// Drags with the mouse from one point of the screen to another, in steps,
// and lets go there.
void Drag(int fromX, int fromY, int toX, int toY) {
    std::string steps = "mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) +
                        " mousedown 1 sleep 0.3 mousemove " + std::to_string(fromX + 20) + " " +
                        std::to_string(fromY) + " sleep 0.2 mousemove " + std::to_string(fromX + 40) + " " +
                        std::to_string(fromY + 5);
    for (int i = 1; i <= 4; ++i)
        steps += " sleep 0.2 mousemove " + std::to_string(fromX + (toX - fromX) * i / 4) + " " +
                 std::to_string(fromY + (toY - fromY) * i / 4);
    steps += " sleep 0.4 mousemove " + std::to_string(toX + 2) + " " + std::to_string(toY + 1) +
             " sleep 0.4 mouseup 1";
    int status = 0;
    Shell("xdotool " + steps, status);
}

int Middle(const Row& row) {
    return row.y + row.height / 2;
}

// Gives the window its place and size on the screen and waits until it has
// them (the window manager's frame moves it by its border).
void Place(const std::string& window, int x, int y, int width, int height) {
    int status = 0;
    Shell("xdotool windowsize --sync " + window + " " + std::to_string(width) + " " + std::to_string(height) +
              "; xdotool windowmove " + window + " " + std::to_string(x) + " " + std::to_string(y),
          status);
    Eventually(
        [&] {
            std::istringstream geometry(
                Shell("xdotool getwindowgeometry " + window + " 2>/dev/null", status));
            std::string word, at;
            geometry >> word >> word >> word >> at;
            const int comma = int(at.find(','));
            const bool there = comma > 0 && std::abs(std::atoi(at.c_str()) - x) < 30 &&
                               std::abs(std::atoi(at.c_str() + comma + 1) - y) < 60;
            return std::string(there ? "placed" : "");
        },
        "placed", 10);
}

// Stops the run as skipped when no screen reader could read the rows.
#define SKIP_WITHOUT_ATSPI(noAtspi, program, pid)                                                            \
    if (noAtspi) {                                                                                           \
        kill(pid, SIGKILL);                                                                                  \
        Finish(program, 30);                                                                                 \
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";            \
    }

// The contextual menu over the point (a right click there) and its item
// the given number of places from the bottom, chosen with the keys: the
// menu shows only what applies there, and ends with New Folder…, New File…
// and Reload over the empty area, with Duplicate, Duplicate As…, Delete and
// Reload over a file.
void ContextualFromBottom(const std::string& window, int x, int y, int fromBottom) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool mousemove " + std::to_string(x) +
              " " + std::to_string(y) + " click 3; sleep 0.5",
          status);
    for (int i = 0; i < fromBottom; ++i)
        Keys("Up");
    Keys("Return");
}

// Waits for the sheet of that title, types into its focused field (its
// text chosen) and ends it with Return; false when it did not show.
bool AnswerSheet(const std::string& title, const std::string& typed) {
    const std::string sheet = WindowFound("--name " + vltest::ShellQuoted("^" + title + "$"), 30);
    if (sheet.empty())
        return false;
    int status = 0;
    Shell("xdotool windowactivate --sync " + sheet + " 2>/dev/null", status);
    Keys("ctrl+a");
    TypeText(typed);
    Keys("Return");
    return true;
}

// A click on the Get Info button of the column view's preview: its place
// below the preview's text depends on that text, so the preview's middle
// is tried from its top down until the item's Get Info window shows.
std::string OpenGetInfoFromPreview(const std::string& window, const std::string& name) {
    const std::string path = OutputFolder() + "/extents.py";
    vltest::WriteWholeFile(path, R"(
import sys, pyatspi
def find(node, depth):
    if node is None or depth > 40:
        return None
    try:
        if node.name == sys.argv[1] and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
        for child in node:
            found = find(child, depth + 1)
            if found is not None:
                return found
    except Exception:
        pass
    return None
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == "Varnlode":
        found = find(app, 0)
        if found is not None:
            e = found.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print(e.x, e.y, e.width, e.height)
            sys.exit(0)
sys.exit(4)
)");
    int status = 0;
    std::istringstream extents(Shell("/usr/bin/python3 '" + path + "' Preview 2>/dev/null", status));
    int x = 0, y = 0, width = 0, height = 0;
    extents >> x >> y >> width >> height;
    if (status != 0 || width <= 0 || height <= 0)
        return "";
    // The scroll bar takes the preview's right edge; the button (some 20
    // points high) lies below the picture and the item's lines.
    const int middle = x + (width - 15) / 2;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null", status);
    for (int at = y + 240; at < y + height; at += 10) {
        Shell("xdotool mousemove " + std::to_string(middle) + " " + std::to_string(at) + " click 1", status);
        const std::string info = WindowFound("--name " + vltest::ShellQuoted("^" + name + " Info$"), 0.3);
        if (!info.empty())
            return info;
    }
    return WindowFound("--name " + vltest::ShellQuoted("^" + name + " Info$"), 5);
}

TEST(LocalListingDesktop, ItemsAreRenamedInPlaceBySheetAndGetInfoAndMovedByADragOnDisk) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    const std::string work = std::string(std::getenv("HOME")) + "/work";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work + "/sub");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        std::ofstream(work + "/" + name) << "contents of " << name << "\n";
    FreshHome();

    Started program;
    SInt32 pid = -1;
    KillAtEnd guard{program, pid};
    // A path from the home folder, typed as a shell user types it.
    const std::string window = StartListing("~/work/", program, pid);
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    bool noAtspi = false;
    std::vector<Row> rows =
        RowsBecome("work", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "sub"}, noAtspi, 60);
    SKIP_WITHOUT_ATSPI(noAtspi, program, pid);
    ASSERT_EQ(Joined(Names(rows)), "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\nsub\n")
        << "~/work/ lists the home's folder";
    int status = 0;
    // Tall enough for the column view's preview with its Get Info button.
    Place(window, 0, 0, 1000, 740);
    rows = RowsBecome("work", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "sub"}, noAtspi);

    // F2 names the selected file in place.
    const Row* a = Named(rows, "a.txt");
    ASSERT_NE(a, nullptr);
    Select(window, *a);
    EXPECT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|a.txt"; }, 30)) << FocusedNode();
    Keys("F2");
    EXPECT_TRUE(WaitUntil(NameEditorHasTheKeys, 30))
        << "F2 opened no editor for the name: the keys are at " << FocusedNode();
    Keys("ctrl+a");
    TypeText("a renamed.txt");
    Keys("Return");
    EXPECT_TRUE(BecomesOnDisk(work + "/a renamed.txt", true)) << "F2 renamed nothing on the disk";
    EXPECT_FALSE(Exists(work + "/a.txt"));
    EXPECT_EQ(vltest::ReadWholeFile(work + "/a renamed.txt"), "contents of a.txt\n");
    rows = RowsBecome("work", {"a renamed.txt", "b.txt", "c.txt", "d.txt", "e.txt", "sub"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "a renamed.txt\nb.txt\nc.txt\nd.txt\ne.txt\nsub\n")
        << "the row follows at once";

    // F2 with two files selected asks for each new name in the Rename
    // sheet, the last selected first; the sheet opens with the name chosen.
    const Row* b = Named(rows, "b.txt");
    const Row* e = Named(rows, "e.txt");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(e, nullptr);
    Select(window, *b);
    Shell("xdotool keydown ctrl mousemove " + std::to_string(e->x + 30) + " " + std::to_string(Middle(*e)) +
              " click 1 keyup ctrl; sleep 0.3",
          status);
    Keys("F2");
    SaveScreen("local-listing-rename-sheet");
    EXPECT_TRUE(AnswerSheet("Rename", "e renamed.txt")) << "no Rename sheet";
    // The next sheet asks once this one's name is taken.
    EXPECT_TRUE(BecomesOnDisk(work + "/e renamed.txt", true)) << "the Rename sheet renamed nothing";
    EXPECT_TRUE(AnswerSheet("Rename", "b renamed.txt")) << "no second Rename sheet";
    EXPECT_TRUE(BecomesOnDisk(work + "/b renamed.txt", true)) << "the second sheet renamed nothing";
    EXPECT_FALSE(Exists(work + "/b.txt"));
    EXPECT_FALSE(Exists(work + "/e.txt"));
    rows = RowsBecome("work", {"a renamed.txt", "b renamed.txt", "c.txt", "d.txt", "e renamed.txt", "sub"},
                      noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "a renamed.txt\nb renamed.txt\nc.txt\nd.txt\ne renamed.txt\nsub\n");

    // A file dragged onto a folder of the same listing moves into it.
    const Row* d = Named(rows, "d.txt");
    const Row* sub = Named(rows, "sub");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(sub, nullptr);
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null", status);
    Drag(d->x + 30, Middle(*d), sub->x + 30, Middle(*sub));
    EXPECT_TRUE(BecomesOnDisk(work + "/sub/d.txt", true)) << "the drag moved nothing";
    EXPECT_FALSE(Exists(work + "/d.txt"));
    EXPECT_EQ(vltest::ReadWholeFile(work + "/sub/d.txt"), "contents of d.txt\n");
    rows = RowsBecome("work", {"a renamed.txt", "b renamed.txt", "c.txt", "e renamed.txt", "sub"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "a renamed.txt\nb renamed.txt\nc.txt\ne renamed.txt\nsub\n")
        << "the moved row left";
    SaveScreen("local-listing-moved");

    // Get Info, from the column view's preview: its Name pane renames. The
    // keys choose the file in the column (typed, as a keyboard user does).
    const Row* c = Named(rows, "c.txt");
    ASSERT_NE(c, nullptr) << Joined(Names(rows));
    Select(window, *c);
    Keys("ctrl+3");
    Shell("sleep 0.5", status);
    TypeText("c.t");
    const std::string info = OpenGetInfoFromPreview(window, "c.txt");
    ASSERT_FALSE(info.empty()) << "no Get Info window for c.txt";
    EXPECT_TRUE(TypeInto("Name:", false, "c renamed.txt")) << "no name field in Get Info";
    SaveScreen("local-listing-get-info");
    EXPECT_EQ(Act("press", "push button", "Rename", false), "Rename\n");
    EXPECT_TRUE(BecomesOnDisk(work + "/c renamed.txt", true)) << "Get Info renamed nothing";
    EXPECT_FALSE(Exists(work + "/c.txt"));
    EXPECT_TRUE(Eventually([&] { return WindowName(info); }, "c renamed.txt Info", 30))
        << "Get Info follows the new name: " << WindowName(info);

    EndProgram(program, pid);
}

// A folder chosen from Go > Path is gone to as any folder is: Back comes
// back to the one it left.
TEST(LocalListingDesktop, BackReturnsFromAFolderChosenInGoPath) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    const std::string nav = std::string(std::getenv("HOME")) + "/nav";
    std::filesystem::remove_all(nav);
    std::filesystem::create_directories(nav + "/inner/deepest");
    std::ofstream(nav + "/inner/deepest/leaf.txt") << "leaf\n";
    std::ofstream(nav + "/inner/sibling.txt") << "sibling\n";
    FreshHome();

    Started program;
    SInt32 pid = -1;
    KillAtEnd guard{program, pid};
    const std::string window = StartListing("~/nav/inner/deepest/", program, pid);
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("deepest", {"leaf.txt"}, noAtspi, 60);
    SKIP_WITHOUT_ATSPI(noAtspi, program, pid);
    ASSERT_EQ(Joined(Names(rows)), "leaf.txt\n");

    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; sleep 0.3", status);
    Keys("alt+g");
    ASSERT_FALSE(Act("press", "menu item", "Path", false).empty()) << "no Go > Path";
    ASSERT_FALSE(Act("press", "menu item", "inner", false).empty()) << "no enclosing folder in Go > Path";
    rows = RowsBecome("inner", {"deepest", "sibling.txt"}, noAtspi, 30);
    ASSERT_EQ(Joined(Names(rows)), "deepest\nsibling.txt\n") << "Go > Path did not go to the folder";

    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; sleep 0.3", status);
    Keys("alt+Left");
    rows = RowsBecome("deepest", {"leaf.txt"}, noAtspi, 30);
    EXPECT_EQ(Joined(Names(rows)), "leaf.txt\n") << "Back did not come back to the folder left";
    EndProgram(program, pid);
}

TEST(LocalListingDesktop, WhatTheProgramAndOtherProgramsDoInTheFolderShowsWithoutReload) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    {
        std::ofstream data(server.root + "/pub/data.bin", std::ios::binary);
        for (int i = 0; i < 150000; i++)
            data.put(char((i * 7919) >> 5));
    }
    const std::string here = std::string(std::getenv("HOME")) + "/shown here";
    std::filesystem::remove_all(here);
    std::filesystem::create_directories(here + "/Verträge");
    std::ofstream(here + "/e.txt") << "duplicated\n";
    std::ofstream(here + "/Verträge/Résumé 0.pdf") << "%PDF-1.4\n";
    FreshHome();

    Started program;
    SInt32 pid = -1;
    KillAtEnd guard{program, pid};
    // A path from the root, typed as it stands.
    const std::string window = StartListing(here + "/", program, pid);
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("shown here", {"Verträge", "e.txt"}, noAtspi, 60);
    SKIP_WITHOUT_ATSPI(noAtspi, program, pid);
    ASSERT_EQ(Joined(Names(rows)), "Verträge\ne.txt\n");
    // The address reads as the path was typed: its blanks are blanks.
    EXPECT_EQ(Act("text", "text", "Address", false), "file://" + here + "/\n");
    int status = 0;
    Place(window, 0, 0, 1000, 700);
    rows = RowsBecome("shown here", {"Verträge", "e.txt"}, noAtspi);
    const Row* e = Named(rows, "e.txt");
    ASSERT_NE(e, nullptr);
    const Row& last = rows.back();
    const int emptyY = last.y + 6 * last.height;

    // New Folder…, from the contextual menu of the listing's empty area.
    ContextualFromBottom(window, e->x + 30, emptyY, 3);
    EXPECT_TRUE(AnswerSheet("New Folder", "made here")) << "no New Folder sheet";
    EXPECT_TRUE(BecomesOnDisk(here + "/made here", true)) << "New Folder made nothing";
    rows = RowsBecome("shown here", {"Verträge", "e.txt", "made here"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "Verträge\ne.txt\nmade here\n") << "the new folder shows without a reload";

    // Duplicate copies the file beside itself, under a free name.
    e = Named(rows, "e.txt");
    ASSERT_NE(e, nullptr);
    Select(window, *e);
    ContextualFromBottom(window, e->x + 30, Middle(*e), 4);
    EXPECT_TRUE(BecomesOnDisk(here + "/e copy.txt", true)) << "Duplicate made no copy on the disk";
    EXPECT_EQ(vltest::ReadWholeFile(here + "/e copy.txt"), "duplicated\n");
    rows = RowsBecome("shown here", {"Verträge", "e copy.txt", "e.txt", "made here"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "Verträge\ne copy.txt\ne.txt\nmade here\n")
        << "the copy shows without a reload";

    // Delete asks, then the item goes to the trash and its row with it.
    const Row* copy = Named(rows, "e copy.txt");
    ASSERT_NE(copy, nullptr);
    Select(window, *copy);
    const size_t shown = Windows(pid).size();
    Keys("Delete");
    EXPECT_TRUE(WindowsBecome(pid, shown + 1, 30)) << "Delete asked nothing";
    SaveScreen("local-listing-delete-question");
    // Return would be Cancel: the question's Delete button confirms.
    EXPECT_EQ(Act("press", "push button", "Delete", false), "Delete\n");
    EXPECT_TRUE(BecomesOnDisk(here + "/e copy.txt", false)) << "the confirmed deletion changed nothing";
    EXPECT_EQ(vltest::ReadWholeFile(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/e copy.txt"),
              "duplicated\n")
        << "a deleted item of this disk goes to the trash";
    rows = RowsBecome("shown here", {"Verträge", "e.txt", "made here"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "Verträge\ne.txt\nmade here\n") << "the trashed row goes without a reload";

    // A download into the listed folder shows there.
    const Outcome fetched =
        programtest::Run({Tool(), "-o", here + "/fetched.bin",
                          "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/data.bin"},
                         120);
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(Sha256(here + "/fetched.bin"), Sha256(server.root + "/pub/data.bin"));
    rows = RowsBecome("shown here", {"Verträge", "e.txt", "fetched.bin", "made here"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "Verträge\ne.txt\nfetched.bin\nmade here\n") << "the download shows";

    // What another program makes and removes there shows too: hundreds of
    // files at once come as one change.
    std::vector<std::string> wanted = {"Verträge", "e.txt", "fetched.bin", "made here"};
    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%03d.dat", i);
        std::ofstream(here + "/" + name) << i;
        wanted.push_back(name);
    }
    std::sort(wanted.begin(), wanted.end());
    rows = RowsBecome("shown here", wanted, noAtspi, 60);
    EXPECT_EQ(Names(rows).size(), wanted.size()) << "the other program's files did not all show";
    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%03d.dat", i);
        std::filesystem::remove(here + "/" + name);
    }
    rows = RowsBecome("shown here", {"Verträge", "e.txt", "fetched.bin", "made here"}, noAtspi, 60);
    EXPECT_EQ(Joined(Names(rows)), "Verträge\ne.txt\nfetched.bin\nmade here\n") << "removed files stayed";

    // A URL typed with its names as they read opens that folder, and the
    // address shows them so.
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null", status);
    Keys("ctrl+l");
    Shell("sleep 0.3", status);
    EXPECT_TRUE(TypeInto("Address", false, "file://" + here + "/Verträge/"))
        << "the typed address was not taken";
    Keys("Return");
    rows = RowsBecome("Verträge", {"Résumé 0.pdf"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "Résumé 0.pdf\n");
    EXPECT_EQ(Act("text", "text", "Address", false), "file://" + here + "/Verträge/\n");
    SaveScreen("local-listing-address-decoded");

    EndProgram(program, pid);
    server.Stop();
}

// A folder handed to the program (a file manager's Open With runs
// "Varnlode FOLDER") follows what other programs do in it, as one typed in
// the address field does; once it is renamed away or removed, the pane says
// so instead of passing its old rows off as the folder's.
TEST(LocalListingDesktop, AFolderGivenOnTheCommandLineFollowsChangesAndSaysWhenItIsGone) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    const std::string home = std::getenv("HOME");
    const std::string folder = home + "/handed over";
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(home + "/renamed away");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/first.txt") << "first\n";
    FreshHome();

    Started program = Start({Program(), folder});
    SInt32 pid = WaitForProgram(60);
    KillAtEnd guard{program, pid};
    ASSERT_EQ(pid, program.pid);
    bool noAtspi = false;
    RowsBecome("handed over", {"first.txt"}, noAtspi, 60);
    SKIP_WITHOUT_ATSPI(noAtspi, program, pid);
    ASSERT_EQ(Joined(Names(ReadRows("handed over", noAtspi))), "first.txt\n");

    std::ofstream(folder + "/second.txt") << "second\n";
    EXPECT_EQ(Joined(Names(RowsBecome("handed over", {"first.txt", "second.txt"}, noAtspi))),
              "first.txt\nsecond.txt\n")
        << "the listing does not follow the folder";

    const std::string notice = "This folder was deleted or moved away: the items shown are those it had.";
    std::filesystem::rename(folder, home + "/renamed away");
    EXPECT_EQ(Act("find", "label", notice, false), notice + "\n") << "no notice that the folder went";
    SaveScreen("listed-folder-gone");
    std::filesystem::remove_all(home + "/renamed away");
    EndProgram(program, pid);
}

TEST(LocalListingDesktop, AFolderDroppedOnTheEmptyAreaOfAServerListingIsUploadedIntoIt) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    std::ofstream(pub + "/already.txt") << "on the server\n";
    const std::string outbox = std::string(std::getenv("HOME")) + "/outbox";
    std::filesystem::remove_all(outbox);
    std::filesystem::create_directories(outbox + "/folder up/inner");
    {
        std::ofstream data(outbox + "/folder up/one.bin", std::ios::binary);
        for (int i = 0; i < 100000; i++)
            data.put(char((i * 7919) >> 3));
    }
    std::ofstream(outbox + "/folder up/inner/two.txt") << "two\n";
    FreshHome();

    Started program;
    SInt32 pid = -1;
    KillAtEnd guard{program, pid};
    const std::string local = StartListing(outbox + "/", program, pid);
    ASSERT_FALSE(local.empty()) << "the program showed no window";
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("outbox", {"folder up"}, noAtspi, 60);
    SKIP_WITHOUT_ATSPI(noAtspi, program, pid);
    int status = 0;
    // A second window lists the server's folder beside the first.
    Shell("xdotool windowactivate --sync " + local + " 2>/dev/null", status);
    Keys("ctrl+n");
    ASSERT_TRUE(WindowsBecome(pid, 2, 30)) << "Ctrl+N showed no second window";
    std::string remote;
    for (const std::string& id : Windows(pid))
        if (id != local)
            remote = id;
    Shell("xdotool windowsize " + local + " 620 600; xdotool windowmove " + local +
              " 0 0; xdotool windowsize " + remote + " 620 600; xdotool windowmove " + remote + " 650 0",
          status);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/";
    EXPECT_TRUE(EnterAddress(remote, url)) << "the address field does not hold " << url;
    std::vector<Row> served = RowsBecome("pub", {"already.txt"}, noAtspi, 60);
    ASSERT_EQ(Joined(Names(served)), "already.txt\n");
    rows = RowsBecome("outbox", {"folder up"}, noAtspi);
    const Row* folder = Named(rows, "folder up");
    ASSERT_NE(folder, nullptr);
    const Row& first = served.front();

    Shell("xdotool windowactivate --sync " + local + " 2>/dev/null", status);
    Drag(folder->x + 30, Middle(*folder), first.x + 40, first.y + 8 * first.height);
    EXPECT_TRUE(Eventually([&] { return Sha256(pub + "/folder up/one.bin"); },
                           Sha256(outbox + "/folder up/one.bin"), 60))
        << "the dropped folder did not reach the server's disk";
    EXPECT_TRUE(
        Eventually([&] { return vltest::ReadWholeFile(pub + "/folder up/inner/two.txt"); }, "two\n", 60));
    served = RowsBecome("pub", {"already.txt", "folder up"}, noAtspi);
    EXPECT_EQ(Joined(Names(served)), "already.txt\nfolder up\n") << "the listing shows the uploaded folder";
    SaveScreen("local-listing-dropped-on-server");

    EndProgram(program, pid);
    server.Stop();
}

} // namespace
