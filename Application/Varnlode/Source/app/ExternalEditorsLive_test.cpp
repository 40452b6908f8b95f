// Editing a file of vsftpd in a desktop editor through the whole pipeline:
// the edit request downloads it, the test's desktop entry opens it, and the
// entry's program saves the way editors do (in place, through a temporary
// file and a rename, by deleting and writing again, in two quick writes).
// It is a single-instance editor: it hands the file to a process of its own
// and exits at once, and its saves come later. Each save must reach the
// server's disk once, the test going on only when the program's signal file
// tells it to save.
#include "app/ExternalEditors.h"

#include "app/EditWithMenus.h"
#include "app/WindowHooks.h"

#include "TestSupport/TestServers.h"
#include "core/MyFileWatcher.h"
#include "core/ServerFlags.h"
#include "model/HostSettings.h"
#include "model/URLStrings.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/listing/ListFormats.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace {

using ftptest::LiveFTPServer;
using vltest::ActionPipelineTest;

// Live servers under a loaded machine: a minute at most.
template <class F> bool RunUntil(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.01);
    return done();
}

int CountStores(const std::string& log) {
    int n = 0;
    const std::string mark = "FTP command: Client \"127.0.0.1\", \"STOR ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        ++n;
    return n;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class ExternalEditorsLive : public ActionPipelineTest {
protected:
    void SetUp() override {
        if (access("/usr/sbin/vsftpd", X_OK) != 0)
            GTEST_SKIP() << "no vsftpd";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        SInt32 code = 0;
        ControlConnectionStartup(code);
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(LoadLoginScript(), noErr);
        ASSERT_EQ(LoadListFormats(code), noErr);
        ASSERT_EQ(HostSettingsStartup(code), noErr);
        SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
        InstallFTPSessionBody();
        ASSERT_EQ(StartFileWatcher(code), noErr);
        ASSERT_EQ(EditorsStartup(code), noErr);
        started_ = true;
        const std::string why = server_.Start(LiveFTPServer::kVsftpd, false);
        ASSERT_EQ(why, "");
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 1);

        // The editor: a desktop entry of the test's own applications folder.
        signals_ = folder_ + "/signals";
        mkdir(signals_.c_str(), 0700);
        const std::string script = folder_ + "/saver.sh";
        std::ofstream(script)
            << "#!/bin/sh\n"
               "s="
            << Quoted(signals_)
            << "\n"
               "f=\"$1\"; d=$(dirname \"$f\")\n"
               "echo launched >> \"$s/launches\"\n"
               "[ -e \"$s/path\" ] && exit 0\n"
               "printf '%s' \"$f\" > \"$s/path\"\n"
               // Gone with the test's folder when the test ends early.
               "w() { while [ ! -e \"$s/$1\" ]; do [ -d \"$s\" ] || exit 0; sleep 0.05; done; }\n"
               "(\n"
               "  w go1; printf 'one\\n' > \"$f\"\n"
               "  w go2; printf 'two, by rename\\n' > \"$d/.save-tmp\" && mv \"$d/.save-tmp\" \"$f\"\n"
               "  w go3; rm \"$f\"; sleep 0.5; printf 'three after delete\\n' > \"$f\"\n"
               "  w go4; printf 'four' > \"$f\"; printf ' and more\\n' >> \"$f\"\n"
               "  w go5; printf 'five, refused\\n' > \"$f\"\n"
               "  w go6; printf 'six\\n' > \"$f\"\n"
               ") </dev/null >/dev/null 2>&1 &\n"
               "exit 0\n";
        chmod(script.c_str(), 0755);
        const std::string apps = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
        vltest::RunProgram({"mkdir", "-p", apps});
        // The Exec line quotes the script's path, blanks and all.
        std::ofstream(apps + "/org.test.Saver.desktop")
            << "[Desktop Entry]\nType=Application\nName=Saver\nExec=/bin/sh \"" << script
            << "\" %f\nMimeType=text/plain;\n";
        entry_ = apps + "/org.test.Saver.desktop";
    }
    void TearDown() override {
        if (!started_)
            return;
        // The editor's process ends: every signal it may wait for is given.
        for (const char* go : {"go1", "go2", "go3", "go4", "go5", "go6"})
            vltest::WriteWholeFile(signals_ + "/" + go, "");
        EditorsShutdown();
        StopFileWatcher();
        ActionPipelineTest::TearDown();
        server_.Stop();
        unlink(entry_.c_str());
        HostSettingsShutdown();
        UnloadListFormats();
        DisposeLoginScript();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        for (const char* key : {"FTPUsesTLS", "DontAskTogglePassive"})
            SetPrefString(String255("DEFAULT"), String255(key), String2502());
    }

    // Edit With on the remote file, as the menu's command sends it.
    SInt16 Edit() {
        String2502 url;
        BuildURL(url, kProtocolFTP, kActionDN, String255("127.0.0.1:" + std::to_string(server_.port)),
                 String2502("pub/notes.txt"), String255(), String255(), kURLPasswordMode);
        StringList list = NewStringList();
        StringListAppend(list, url);
        static SInt16 sent;
        sent = -1;
        WatchRequestInFrontWindowHook = [](SInt16 id) { sent = id; };
        EditSelectionWith(list, String255("org.test.Saver"));
        WatchRequestInFrontWindowHook = nullptr;
        DisposeStringList(list);
        return sent;
    }
    std::string Served() const { return vltest::ReadWholeFile(server_.root + "/pub/notes.txt"); }
    int Stores() const { return CountStores(server_.ProtocolLog()); }
    // The editor saves once more; the server has the content afterwards, and
    // no upload is left running.
    bool SaveAndSee(const char* go, const std::string& content) {
        vltest::WriteWholeFile(signals_ + "/" + go, "");
        return RunUntil([&] { return Served() == content && CountWorkers() == 0; });
    }
    FileSpec CopySpec(const std::string& path) {
        const std::string folder = path.substr(0, path.rfind('/'));
        FSRef ref;
        FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr);
        FSCatalogInfo info;
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
        FileSpec spec;
        MakeFileSpec(info.volume, info.nodeID, String255(path.substr(path.rfind('/') + 1)), spec);
        return spec;
    }

    LiveFTPServer server_;
    std::string signals_, entry_;
    bool started_ = false;
};

TEST_F(ExternalEditorsLive, EachSaveReachesTheServerOnceUntilTheEditEnds) {
    const std::string notes = server_.root + "/pub/notes.txt";
    vltest::WriteWholeFile(notes, "zero\n");
    chmod(notes.c_str(), 0666);
    ASSERT_GT(Edit(), -1);
    // The download opens in the editor, which exits at once.
    ASSERT_TRUE(RunUntil([&] {
        return CountEditedFiles() == 1 && !vltest::ReadWholeFile(signals_ + "/path").empty() &&
               CountWorkers() == 0;
    }));
    const std::string copy = vltest::ReadWholeFile(signals_ + "/path");
    EXPECT_EQ(vltest::ReadWholeFile(copy), "zero\n");
    EXPECT_EQ(Stores(), 0) << "opening uploads nothing";

    // In place, by rename, deleted and written again, two writes in a burst:
    // each once.
    ASSERT_TRUE(SaveAndSee("go1", "one\n")) << Served();
    ASSERT_TRUE(SaveAndSee("go2", "two, by rename\n")) << Served();
    ASSERT_TRUE(SaveAndSee("go3", "three after delete\n")) << Served();
    ASSERT_TRUE(SaveAndSee("go4", "four and more\n")) << Served();
    EXPECT_EQ(Stores(), 4);

    // The server refuses a save: its file stays as it was, and the next save
    // gets there once the server takes it again.
    // (A folder stands where the file was: no server writes a file there,
    // whoever it runs as.)
    unlink(notes.c_str());
    mkdir(notes.c_str(), 0777);
    vltest::WriteWholeFile(signals_ + "/go5", "");
    ASSERT_TRUE(RunUntil([&] { return Stores() == 5 && CountWorkers() == 0; }));
    EXPECT_NE(server_.ProtocolLog().find("\"553 "), std::string::npos);
    EXPECT_EQ(CountEditedFiles(), 1) << "a refused upload ends no edit";
    rmdir(notes.c_str());
    ASSERT_TRUE(SaveAndSee("go6", "six\n")) << Served();
    EXPECT_EQ(Stores(), 6);

    // Edited again after the server's file changed: the copy the editor has
    // takes the server's content (no stale copy), the editor is brought to
    // it again, and nothing goes up.
    vltest::WriteWholeFile(notes, "seven, from the server\n");
    ASSERT_GT(Edit(), -1);
    ASSERT_TRUE(RunUntil([&] {
        return vltest::ReadWholeFile(copy) == "seven, from the server\n" &&
               vltest::ReadWholeFile(signals_ + "/launches") == "launched\nlaunched\n" && CountWorkers() == 0;
    }));
    EXPECT_EQ(CountEditedFiles(), 1);
    RunCurrentEventLoop(1.0); // the replaced copy's notices settle
    EXPECT_EQ(Stores(), 6);

    // The user ends the edit right after a save: it goes up, the copy goes.
    vltest::WriteWholeFile(copy, "eight, last\n");
    ASSERT_EQ(EndEditingFile(CopySpec(copy)), noErr);
    EXPECT_EQ(CountEditedFiles(), 0);
    EXPECT_NE(access(copy.c_str(), F_OK), 0);
    ASSERT_TRUE(RunUntil([&] { return Served() == "eight, last\n" && CountWorkers() == 0; })) << Served();
    EXPECT_EQ(Stores(), 7);
}

} // namespace

namespace {

StringList gLiveSelection = nullptr;

StringList CopyLiveSelection() {
    StringList copy = NewStringList();
    String2502 url;
    for (UInt32 n = 1; gLiveSelection != nullptr && n <= StringListCount(gLiveSelection); ++n) {
        StringListGet(gLiveSelection, n, url);
        StringListAppend(copy, url);
    }
    return copy;
}

// The edit starts from the Edit With submenu's item for the editor, and a
// save the editor has just made (its notices not settled yet) is what a quit
// offers to send: sent at once, it reaches the server once.
TEST_F(ExternalEditorsLive, TheEditWithSubmenuStartsTheEditAndALastUnsentChangeIsSentOnce) {
    const std::string notes = server_.root + "/pub/notes.txt";
    vltest::WriteWholeFile(notes, "zero\n");
    chmod(notes.c_str(), 0666);
    String2502 url;
    BuildURL(url, kProtocolFTP, kActionDN, String255("127.0.0.1:" + std::to_string(server_.port)),
             String2502("pub/notes.txt"), String255(), String255(), kURLPasswordMode);
    gLiveSelection = NewStringList();
    StringListAppend(gLiveSelection, url);
    CopyFrontSelectedURLsHook = CopyLiveSelection;
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    PopulateEditWithMenu(menu, kEditWithApplicationCommand, kEditWithOtherCommand);
    MenuItemIndex item = 0;
    ASSERT_TRUE(FindEditorMenuItem(menu, CFSTR("org.test.Saver"), item));
    HICommandExtended chosen{};
    chosen.attributes = kHICommandFromMenu;
    chosen.commandID = kEditWithApplicationCommand;
    chosen.source.menu.menuRef = menu;
    chosen.source.menu.menuItemIndex = item;
    EXPECT_EQ(ProcessEditWithMenuCommand(chosen, 0), noErr);
    ReleaseMenu(menu);
    CopyFrontSelectedURLsHook = nullptr;
    DisposeStringList(gLiveSelection);
    ASSERT_TRUE(RunUntil([&] {
        return CountEditedFiles() == 1 && !vltest::ReadWholeFile(signals_ + "/path").empty() &&
               CountWorkers() == 0;
    }));
    const std::string copy = vltest::ReadWholeFile(signals_ + "/path");
    EXPECT_EQ(CountUnsentEdits(), 0);

    vltest::WriteWholeFile(copy, "saved just before quitting\n");
    EXPECT_EQ(CountUnsentEdits(), 1);
    ASSERT_EQ(UploadUnsentEdits(), noErr);
    ASSERT_TRUE(RunUntil([&] { return Served() == "saved just before quitting\n" && CountWorkers() == 0; }))
        << Served();
    RunCurrentEventLoop(1.0); // the save's own notices settle: nothing new to send
    EXPECT_EQ(CountUnsentEdits(), 0);
    EXPECT_EQ(Stores(), 1);
    EXPECT_EQ(CountEditedFiles(), 1) << "the edit goes on";
}

} // namespace
