// The bookmark editor as a desktop user meets it: the built Varnlode in the
// test's private home on an Xvfb display with openbox; File > New Download…
// chosen from the keyboard opens the editor, and its fields are read
// through AT-SPI (pyatspi) as a screen reader reads them, each by the label
// it has. Edit in the Bookmarks pane's contextual menu edits the bookmark:
// a switch of protocol through a storage service keeps the server, port
// and user (the password, which screen readers are not told, is the editor
// tests'), the pop-up keeps the keyboard focus, and Save puts the new
// protocol into the bookmark on disk.
#include "DesktopWindowSupport.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <filesystem>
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

const char kBookmarks[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>BookmarkCode</key><string>qOT</string>
	<key>Title</key><string>Bookmarks</string>
	<key>URL</key><string>varnlode://bookmarks/</string>
	<key>Version</key><integer>1</integer>
	<key>Children</key>
	<array>
		<dict>
			<key>BookmarkCode</key><string>fLI</string>
			<key>Title</key><string>Local FTP</string>
			<key>URL</key><string>ftp://bob@127.0.0.1:2121/pub/</string>
		</dict>
	</array>
</dict>
</plist>
)";

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Chooses the protocol in the editor's pop-up as a user does: a click opens
// its list, the first letters of the choice select it once the list has the
// keyboard, Return takes it.
bool ChooseProtocol(const std::string& name) {
    if (!ClickNode("combo box", "Protocol:") ||
        !WaitUntil([] { return FocusedNode().rfind("list item|", 0) == 0; }))
        return false;
    int status = 0;
    Shell("xdotool type --delay 60 " + vltest::ShellQuoted(name.substr(0, 2)) + "; xdotool key Return",
          status);
    return FindNode("combo box", name).found;
}

std::string FieldText(const std::string& role, const std::string& label) {
    int status = 0;
    return Read({"text", role, label}, status);
}

TEST(BookmarkEditorDesktop, EditFromTheBookmarksPaneKeepsATypedLoginThroughAProtocolSwitch) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the editor is driven through AT-SPI";
    FreshHome();
    const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode";
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    const std::string collection = data + "/Bookmarks.plist";
    vltest::WriteWholeFile(collection, kBookmarks);

    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    ASSERT_TRUE(ClickNode("table row", "Bookmarks"));
    // The contextual menu, a pop-up that screen readers follow by its focus
    // rather than as a window, shows; its Edit is chosen by its letter.
    ASSERT_TRUE(ClickNode("table cell", "Local FTP", 3));
    ASSERT_TRUE(WaitUntil([pid] { return Windows(pid).size() == 2; })) << "no contextual menu";
    int status = 0;
    Shell("xdotool key e", status);
    ASSERT_TRUE(FindNode("combo box", "Protocol:").found);
    // The bookmark's own editor, not a new connection to the same place.
    EXPECT_FALSE(WindowTitled(pid, "Local FTP").empty()) << "the editor is titled after the bookmark";
    EXPECT_TRUE(FindNode("push button", "Save", 5).found);

    ASSERT_TRUE(ChooseProtocol("Amazon S3"));
    EXPECT_EQ(FocusedNode(), "combo box|Amazon S3") << "the pop-up keeps the keyboard focus";
    EXPECT_EQ(FieldText("text", "Server:"), "") << "the service's server is a placeholder";
    ASSERT_TRUE(ChooseProtocol("SFTP"));
    EXPECT_EQ(FocusedNode(), "combo box|SFTP");
    EXPECT_EQ(FieldText("text", "Server:"), "127.0.0.1");
    EXPECT_EQ(FieldText("text", "Port:"), "2121");
    EXPECT_EQ(FieldText("text", "User name:"), "bob");

    // Return saves the edit into the bookmark, the window goes back to the
    // Bookmarks pane, and the collection on disk holds the one bookmark
    // with its new protocol.
    Shell("xdotool key Return", status);
    EXPECT_TRUE(WaitUntil([pid] { return !WindowTitled(pid, "Bookmarks").empty(); }));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return vltest::ReadWholeFile(collection).find("sftp://bob:@127.0.0.1:2121/") != std::string::npos;
        },
        30))
        << vltest::ReadWholeFile(collection);
    const std::string saved = vltest::ReadWholeFile(collection);
    EXPECT_EQ(Occurrences(saved, "<key>URL</key>"), 2u) << saved;
    EXPECT_NE(saved.find("<string>Local FTP</string>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<string>sLI</string>"), std::string::npos) << saved;

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

} // namespace
