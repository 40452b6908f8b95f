// Opening a server in a terminal: fake terminal programs on PATH record the
// arguments they were started with; the remote command they carry is handed
// to /bin/sh, as the server's shell would take it.
#include "protocols/ssh/OpenInTerminal.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What opening reported (ReportFailure writes on standard output).
std::string Reported(const std::function<void()>& open) {
    // Only one capture can be active at a time, so `open` must not call Reported itself. Only what
    // is written before `open` returns is caught, which is enough for failures reported during the
    // call.
    testing::internal::CaptureStdout();
    open();
    return testing::internal::GetCapturedStdout();
}

// Gives each test a folder of its own, with a `bin` for the fake programs and a log path they
// write to, and clears the stored terminal and shell command. A test installs its fakes, narrows
// PATH to them, opens a terminal and reads the log back through Started.
class OpenInTerminalTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        // Setting a null value removes the key, so a choice stored by an earlier test cannot
        // decide the titles and programs seen here.
        CFPreferencesSetAppValue(CFSTR("TerminalHelper"), nullptr, kCFPreferencesCurrentApplication);
        CFPreferencesSetAppValue(CFSTR("OpenInTerminalShellCommand"), nullptr,
                                 kCFPreferencesCurrentApplication);
        folder = vltest::MakeTempFolder("terminals");
        bin = folder + "/bin";
        fs::create_directories(bin);
        log = folder + "/argv";
        // PATH belongs to the whole process and the tests replace it, so TearDown needs the old
        // value to put back.
        savedPath = std::getenv("PATH");
        // The fake programs inherit this variable from the test process. It is their only way to
        // learn where to write.
        setenv("VARNLODE_FAKE_TERMINAL_LOG", log.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    // A terminal program that writes its arguments, NUL after each, to the log.
    void Install(const std::string& program) {
        const std::string path = bin + "/" + program;
        // The script writes to a ".part" file and then renames it, so the log exists only once it
        // is complete and Started never reads half of it. `mv` needs its full path because PATH
        // holds nothing but the fakes. NUL is the one byte an argument cannot contain, so blanks
        // and newlines in folder names survive the trip.
        vltest::WriteWholeFile(
            path, "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$VARNLODE_FAKE_TERMINAL_LOG.part\"\n"
                  "/bin/mv \"$VARNLODE_FAKE_TERMINAL_LOG.part\" \"$VARNLODE_FAKE_TERMINAL_LOG\"\n");
        chmod(path.c_str(), 0755);
    }
    void OnlyFakesOnPath() { setenv("PATH", bin.c_str(), 1); }
    // The arguments the terminal got, once it has written them.
    std::vector<std::string> Started() {
        std::vector<std::string> words;
        // The terminal runs as a separate process, so the log may appear after the opening call
        // has returned. The wait is at most 500 times 10 ms, about 5 seconds; after that the
        // result is empty and the caller's comparison fails.
        for (int i = 0; i < 500 && !fs::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(log, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0;
        // Each NUL ends one word: "-t", NUL, "h", NUL gives "-t" and "h". An empty argument still
        // yields an empty word, so the count stays exact.
        for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
            words.push_back(all.substr(start, nul - start));
        // With the log gone, the next call waits for a new start, and a test can take a missing
        // log to mean that nothing was started.
        fs::remove(log);
        return words;
    }
    std::string folder, bin, log, savedPath;
};

// Menu items are numbered from 1. The flags are appended to `enabled`, so the caller passes an
// empty vector to have them line up with the names.
std::vector<std::string> Items(ControlRef popup, std::vector<bool>* enabled = nullptr) {
    std::vector<std::string> names;
    MenuRef menu = GetControlPopupMenuHandle(popup);
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, i, &text);
        names.push_back(PascalStringFromCFString(text).Str());
        if (text != nullptr)
            CFRelease(text);
        if (enabled != nullptr)
            enabled->push_back(IsMenuItemEnabled(menu, i));
    }
    return names;
}

std::string Title() {
    String255 title;
    GetOpenInTerminalMenuTitle(title);
    return title.Str();
}

TEST_F(OpenInTerminalTest, ThePopupOffersOnlyInstalledTerminalsAndKeepsTheChoice) {
    Install("konsole");
    Install("xterm");
    OnlyFakesOnPath();
    Rect bounds{100, 100, 300, 400};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    ControlRef popup = nullptr;
    ASSERT_EQ(CreateSystemControl(window, kSystemPopupButton, HIRect{{10, 10}, {240, 24}}, nullptr, &popup),
              noErr);
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(1, 0, &menu), noErr);
    SetControlPopupMenuHandle(popup, menu);

    // No choice stored: the desktop's default terminal, which is not
    // installed here, so the first installed one shows.
    EXPECT_EQ(Title(), "Open in Terminal");
    BuildTerminalPopupMenu(popup);
    EXPECT_EQ(Items(popup), (std::vector<std::string>{"Konsole", "XTerm"}));
    // The control's value is the 1-based number of the selected item, so 1 is Konsole and the
    // maximum equals the number of items.
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    EXPECT_EQ(GetControl32BitMaximum(popup), 2);

    SetControl32BitValue(popup, 2);
    StoreTerminalPopupChoice(popup);
    // The title is asked for without passing the control, so the new name shows that the choice
    // reached the preferences.
    EXPECT_EQ(Title(), "Open in XTerm");
    String255 alternate;
    GetOpenInTerminalAlternateTitle(alternate);
    EXPECT_EQ(alternate.Str(), "Open Enclosing Folder in XTerm");
    BuildTerminalPopupMenu(popup);
    EXPECT_EQ(GetControl32BitValue(popup), 2) << "built again, the choice is selected";
    ShowWindow(window);
    EXPECT_NE(SaveWindowPicture(window, "terminal-popup"), "");

    // Nothing installed: one item that says so, and cannot be chosen.
    setenv("PATH", (folder + "/empty").c_str(), 1);
    // The folder "empty" is never created, so no program can be found on this PATH, while XTerm is
    // still the stored choice.
    BuildTerminalPopupMenu(popup);
    std::vector<bool> enabled;
    EXPECT_EQ(Items(popup, &enabled), (std::vector<std::string>{"No terminal program is installed"}));
    EXPECT_EQ(enabled, std::vector<bool>{false});
    StoreTerminalPopupChoice(popup);
    EXPECT_EQ(Title(), "Open in XTerm") << "the disabled item changes no choice";
    DisposeWindow(window);
}

TEST_F(OpenInTerminalTest, AStoredChoiceWithoutANameIsIgnored) {
    // A usable choice comes first, so the fall back to "Terminal" below is caused by the missing
    // name and not by an empty preference.
    SetChosenTerminal(String255("XTerm"), 'xtrm', String255("xterm"));
    EXPECT_EQ(Title(), "Open in XTerm");
    SetChosenTerminal(String255(""), 'xtrm', String255("xterm"));
    EXPECT_EQ(Title(), "Open in Terminal");
    SetChosenTerminal(String255("Odd"), 0, String255(""));
    EXPECT_EQ(Title(), "Open in Terminal") << "neither a creator nor an identifier";
    // A value of the wrong type counts as no choice at all.
    CFPreferencesSetAppValue(CFSTR("TerminalHelper"), CFSTR("not a dictionary"),
                             kCFPreferencesCurrentApplication);
    EXPECT_EQ(Title(), "Open in Terminal");
}

// Hostile folder names reach the terminal as one argument, and the remote
// command takes the shell into exactly that folder.
TEST_F(OpenInTerminalTest, EveryFolderReachesTheRemoteShellAsOneWord) {
    Install("xterm");
    OnlyFakesOnPath();
    SetChosenTerminal(String255("XTerm"), 'xtrm', String255("xterm"));
    struct Case {
        const char* path;   // as the URL has it
        const char* folder; // what the shell must be in
    } cases[] = {
        {"pub/with%20blank", "pub/with blank"},
        {"it's \"quoted\"", "it's \"quoted\""},
        {"$(touch pwned)`touch pwned`$HOME", "$(touch pwned)`touch pwned`$HOME"},
        {"line%0Abreak; rm -rf x", "line\nbreak; rm -rf x"},
        {"-rf", "-rf"},
        {"back\\slash", "back\\slash"},
    };
    // This folder plays the login directory on the server; the relative paths of the cases are
    // resolved against it.
    const std::string remoteRoot = folder + "/server";
    for (const Case& c : cases) {
        TerminalOpenInTerminal(String255("ann"), String255("files.example"), 2222, String2502(c.path));
        std::vector<std::string> argv = Started();
        // The seven are "-e", ssh, "-t", "-p", the port, the destination and the remote command. A
        // folder name split at a blank or newline would raise the count, and the indexing below
        // relies on it.
        ASSERT_EQ(argv.size(), 7u) << c.path;
        EXPECT_EQ(argv[0], "-e");
        EXPECT_EQ(argv[1], "/usr/bin/ssh");
        EXPECT_EQ(argv[2], "-t");
        EXPECT_EQ(argv[3], "-p");
        EXPECT_EQ(argv[4], "2222");
        EXPECT_EQ(argv[5], "ann@files.example");
        const std::string& remote = argv[6];
        // `$SHELL` must arrive unexpanded, because it is the server's shell that has to replace
        // it.
        const std::string suffix = "; $SHELL -i";
        ASSERT_GE(remote.size(), suffix.size());
        EXPECT_EQ(remote.substr(remote.size() - suffix.size()), suffix) << remote;

        // The server's shell: it must accept the command, and its cd must end
        // in the very folder, touching nothing else.
        fs::remove_all(remoteRoot);
        // The tree is rebuilt for each case, so a folder left by the previous one cannot satisfy
        // this `cd`.
        fs::create_directories(remoteRoot + "/" + c.folder);
        // `pwd` takes the place of the interactive shell, which would not end by itself. It runs
        // even when the `cd` fails, so the status alone proves little and the printed folder is
        // compared as well.
        const std::string cdOnly = remote.substr(0, remote.size() - suffix.size()) + "; pwd";
        const std::string script = folder + "/remote.sh";
        vltest::WriteWholeFile(script, cdOnly);
        int status = 0;
        // With `-n` the shell only parses the script, so an unbalanced quote shows up before
        // anything is run.
        vltest::RunCommand("/bin/sh -n '" + script + "'", status);
        EXPECT_EQ(status, 0) << remote;
        std::string out = vltest::RunCommand("cd '" + remoteRoot + "' && /bin/sh '" + script + "'", status);
        EXPECT_EQ(status, 0) << remote;
        EXPECT_EQ(out, fs::canonical(remoteRoot + "/" + c.folder).string() + "\n") << remote;
        // A substitution left active would be expanded before `cd` runs, so its file would land in
        // the starting folder.
        EXPECT_FALSE(fs::exists(remoteRoot + "/pwned"));
    }
}

TEST_F(OpenInTerminalTest, DestinationPortAndShellCommandFollowTheHostAndThePreferences) {
    Install("gnome-terminal");
    OnlyFakesOnPath();
    SetChosenTerminal(String255("GNOME Terminal"), 'GnTm', String255("org.gnome.Terminal"));
    // The default serves plain.example; the entry for special.example takes precedence over it for
    // that host.
    SetPrefString(String255("DEFAULT"), String255("OpenInTerminalShellCommand"), String255("exec zsh -l"));
    SetHostPref(String255("sftp:special.example:*:*"), String255("OpenInTerminalShellCommand"),
                CFStringCreateWithCString(nullptr, "tmux attach", kCFStringEncodingUTF8));

    TerminalOpenInTerminal(String255(), String255("plain.example"), 0, String2502());
    EXPECT_EQ(Started(),
              (std::vector<std::string>{"--", "/usr/bin/ssh", "-t", "plain.example", "exec zsh -l"}))
        << "no user: the bare host; no port; no folder: no cd";

    // Port 22 is passed although it is ssh's usual one, since only 0 means no port. "/srv" has
    // nothing to quote and appears bare.
    TerminalOpenInTerminal(String255("bo"), String255("special.example"), 22, String2502("/srv"));
    EXPECT_EQ(Started(), (std::vector<std::string>{"--", "/usr/bin/ssh", "-t", "-p", "22",
                                                   "bo@special.example", "cd /srv; tmux attach"}));

    // What ssh would read as an option is refused, and only reported.
    for (const char* host : {"-oProxyCommand=touch pwned", ""}) {
        // -50 is paramErr. The host is judged by itself: joined to the user it would start with
        // "ann@", yet it is still refused, and so is an empty one.
        std::string report =
            Reported([&] { TerminalOpenInTerminal(String255("ann"), String255(host), 0, String2502("/")); });
        EXPECT_NE(report.find("Failure: TerminalOpenInTerminal Error: -50"), std::string::npos) << report;
    }
    // Here the user comes first in the destination, so "-l root@h" would begin with a dash.
    std::string report =
        Reported([] { TerminalOpenInTerminal(String255("-l root"), String255("h"), 0, String2502("/")); });
    EXPECT_NE(report.find("Error: -50"), std::string::npos) << report;
    // The last Started removed the log, so a log here would mean that one of the refused calls had
    // started the terminal.
    EXPECT_FALSE(fs::exists(log));

    // The chosen terminal uninstalled: reported, nothing started.
    fs::remove(bin + "/gnome-terminal");
    report = Reported([] { TerminalOpenInTerminal(String255("ann"), String255("h"), 0, String2502("/")); });
    // -10814 is kLSApplicationNotFoundErr: the stored choice is not silently replaced by another
    // terminal.
    EXPECT_NE(report.find("Failure: TerminalOpenInTerminal Error: -10814"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(log));
}

} // namespace
