/*
 * Runs the temporary-file, installed-item and pasteboard helpers against a real file system and
 * real child processes. A fixture starts the module before a test body and shuts it down after it,
 * and some tests do both again in the middle to stand for a relaunch. Forked children act as other
 * running copies of the program and tell the parent their file's path through a pipe. The install
 * tests queue a click for the coming alert, then wait in the event loop until the completion
 * callback has filled a shared outcome record.
 */
#include "app/TemporaryFiles.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFURLFileManager.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "core/ItemReferences.h"
#include "core/MyFileOps.h"
#include "core/StringTables.h"
#include "core/SupportFolders.h"
#include "toolkit/MyAlerts.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Both failures give an empty string, so callers can test for "no such file or folder" with
// empty().
std::string PathOf(const FileSpec& spec) {
    FSRef ref;
    if (FileSpecToFSRef(spec, ref) != noErr)
        return "";
    char path[4096];
    return FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) == noErr ? path : "";
}

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another run of the program: a child that makes a temporary file, tells
// its path and waits for a signal. Its pid, and the path (empty when it
// could not make one).
std::pair<pid_t, std::string> StartRunWithTemporaryFile() {
    // The child writes to report[1] and the parent reads from report[0]. Both ends exist in both
    // processes after the fork, so each closes the one it does not use.
    int report[2];
    if (pipe(report) != 0)
        return {-1, ""};
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        FileSpec spec;
        // Ending here closes the pipe unwritten, which the parent sees as an empty path. _exit
        // rather than exit keeps the child from running the exit handlers and flushing the stream
        // buffers it copied from the test process.
        if (CreateTemporaryFile(spec) != noErr)
            _exit(3);
        const std::string path = PathOf(spec) + "\n";
        (void)!write(report[1], path.data(), path.size());
        close(report[1]);
        // pause returns whenever a handler has run, so the loop keeps the child from ever falling
        // through into the parent's half of the function.
        for (;;)
            pause(); // until a signal
    }
    // Must come before the reads: while the parent still held a write end, a child that died
    // without writing would leave read waiting forever instead of reporting end of file.
    close(report[1]);
    std::string path;
    char c;
    // The newline ends the path, since the living child may keep the pipe's other end in use.
    // After a failed fork child is -1 and nothing is read.
    while (child > 0 && read(report[0], &c, 1) == 1 && c != '\n')
        path += c;
    close(report[0]);
    return {child, path};
}

class TemporaryFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vltest::InstallProgramMimeTypes()); }
    void SetUp() override {
        UseTestAppearance();
        ASSERT_EQ(InitStringTables(), noErr);
        // Loaded before the module starts, because temporary files take their names from a string
        // table.
        for (const char* name : {"RezStrings", "NonLocalizedStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        SInt32 code = 0;
        ASSERT_EQ(TemporaryFilesStartup(code), noErr);
        EXPECT_EQ(code, -65);
    }
    void TearDown() override {
        // Shutdown runs while the string tables still exist. An answer left pending means an
        // expected alert never appeared; clearing it keeps it from answering an alert of the next
        // test.
        TemporaryFilesShutdown();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        DisposeStringTables();
    }

    // An empty path means the folder could not be found, which with `create` false is how the
    // tests see that it does not exist.
    static fs::path SupportFolder(OSType code, bool create) {
        FileSpec spec;
        if (FindFolderFileSpec(kUserDomain, code, create, spec) != noErr)
            return {};
        return PathOf(spec);
    }
};

TEST_F(TemporaryFilesTest, TemporaryFilesGetFreeNamesAndAreGoneAfterShutdown) {
    SInt16 volume = 0;
    UInt32 folder = 0;
    ASSERT_EQ(FindTemporaryFolder(volume, folder), noErr);
    FSRef folderRef;
    ASSERT_EQ(MakeFolderFSRef(volume, folder, folderRef), noErr);
    char folderPath[4096];
    ASSERT_EQ(FSRefMakePath(&folderRef, reinterpret_cast<UInt8*>(folderPath), sizeof folderPath), noErr);
    // Leftovers would occupy names and shift the numbers expected below.
    for (const auto& old : fs::directory_iterator(folderPath)) // earlier runs' leftovers
        fs::remove_all(old.path());
    FileSpec first, second;
    ASSERT_EQ(CreateTemporaryFile(first), noErr);
    fs::path a = PathOf(first);
    // A link planted under the next free name is passed over, never followed.
    fs::path target = fs::path(std::getenv("HOME")) / "victim";
    std::ofstream(target) << "keep";
    // The first file has the plain name, so the next one to try is "#1". The link occupies it and
    // the second file has to become "#2"; writing through the link would have changed the target's
    // "keep".
    fs::create_symlink(target, a.parent_path() / (a.filename().string() + "#1"));
    ASSERT_EQ(CreateTemporaryFile(second), noErr);
    fs::path b = PathOf(second);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.filename(), "Varnlode Temporary File");
    EXPECT_EQ(b.filename(), "Varnlode Temporary File#2");
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
    EXPECT_EQ(Read(target), "keep");

    TemporaryFilesShutdown();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(Read(target), "keep");
    // Shutdown deletes only recorded files, so the planted link is removed by hand. fs::remove
    // takes away the link itself, not its target.
    fs::remove(a.parent_path() / (a.filename().string() + "#1"));
}

TEST_F(TemporaryFilesTest, ALogoutsTerminationDeletesTemporaryFilesAsAQuitDoes) {
    const auto [child, path] = StartRunWithTemporaryFile();
    ASSERT_GT(child, 0);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::exists(path));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // WIFSIGNALED is false for a child that called exit, so cleaning up and then exiting normally
    // would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the signal still ends the program";
    EXPECT_FALSE(fs::exists(path));
}

// Runs killed outright (SIGKILL) leave their temporary files; the next start
// deletes them, but never those of a run still going.
TEST_F(TemporaryFilesTest, TheNextStartDeletesWhatKilledRunsLeftAndKeepsWhatLiveRunsHave) {
    // The live run sits between two killed ones, so the clean-up has to tell the files apart by
    // their run and not by their place in the order of making.
    struct Run {
        bool killed;
        pid_t pid = 0;
        std::string path;
    } runs[] = {{true, 0, {}}, {false, 0, {}}, {true, 0, {}}};
    for (Run& run : runs) {
        std::tie(run.pid, run.path) = StartRunWithTemporaryFile();
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(fs::exists(run.path));
    }
    for (Run& run : runs)
        if (run.killed) {
            kill(run.pid, SIGKILL);
            // Reaping matters: a killed child that has not been waited for remains as a zombie,
            // and its pid still exists.
            waitpid(run.pid, nullptr, 0);
        }
    for (const Run& run : runs)
        EXPECT_TRUE(fs::exists(run.path)) << "a kill leaves the file";
    // The program starts again.
    TemporaryFilesShutdown();
    SInt32 code = 0;
    // This process's own shutdown and second start stand for a relaunch. The live run's file has
    // to survive both.
    ASSERT_EQ(TemporaryFilesStartup(code), noErr);
    for (const Run& run : runs)
        EXPECT_EQ(fs::exists(run.path), !run.killed) << run.path;
    for (Run& run : runs)
        if (!run.killed) {
            kill(run.pid, SIGTERM);
            waitpid(run.pid, nullptr, 0);
            // The live run still deletes its own file when it is terminated, even though another
            // start has been through the folder meanwhile.
            EXPECT_FALSE(fs::exists(run.path));
        }
}

TEST_F(TemporaryFilesTest, InstalledItemsAreTheVisibleBundlesOfTheType) {
    fs::path plugins = SupportFolder('Plug', false);
    EXPECT_TRUE(plugins.empty()) << "missing at first";
    CFArrayRef none = CopySupportFolderItemsOfType(kUserDomain, 'Plug', CFSTR("com.tamvoro.varnlode.plugin"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(CFArrayGetCount(none), 0);
    CFRelease(none);
    EXPECT_TRUE(SupportFolder('Plug', false).empty()) << "looking made the folder";

    plugins = SupportFolder('Plug', true);
    ASSERT_FALSE(plugins.empty());
    // One item that counts and four that do not: a hidden bundle, a bundle of another type, a
    // plain folder and an ordinary file that merely has the right extension.
    fs::create_directories(plugins / "Sync.vlplugin");
    fs::create_directories(plugins / ".Hidden.vlplugin");
    fs::create_directories(plugins / "Letter.vltemplate");
    fs::create_directories(plugins / "plain");
    std::ofstream(plugins / "notes.vlplugin") << "a file, not a bundle";
    CFArrayRef found =
        CopySupportFolderItemsOfType(kUserDomain, 'Plug', CFSTR("com.tamvoro.varnlode.plugin"));
    ASSERT_EQ(CFArrayGetCount(found), 1);
    UInt8 path[4096];
    // The URL is borrowed from the array, so it is read before the array is released.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(static_cast<CFURLRef>(CFArrayGetValueAtIndex(found, 0)),
                                                 true, path, sizeof path));
    EXPECT_EQ(fs::path(reinterpret_cast<char*>(path)).filename(), "Sync.vlplugin");
    CFRelease(found);
    fs::remove_all(plugins);
}

// `error` starts at 1, which is not noErr, so an install that never completed cannot pass for a
// successful one.
struct InstallOutcome {
    int completions = 0;
    OSStatus error = 1;
};
InstallOutcome gInstall;

void InstallStatus(FSFileOperationRef, const FSRef*, FSFileOperationStage stage, OSStatus error,
                   CFDictionaryRef, void*) {
    // Progress calls are ignored. The final one records the result and ends the event loop in
    // which the test is waiting.
    if (stage == kFSOperationStageComplete) {
        ++gInstall.completions;
        gInstall.error = error;
        QuitEventLoop(GetMainEventLoop());
    }
}

// Clicks the alert's button of that text, counting the questions.
UserAnswer Click(const char* title, int* asked) {
    // The closure copies the two pointers, not what they point to, so the title and the counter
    // must live until the alert has been answered.
    return [=](QWidget* waiting, WindowRef) {
        ++*asked;
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(title)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << title;
        // Closes the alert anyway, so that a missing button fails the test instead of leaving it
        // waiting.
        box->reject();
    };
}

TEST_F(TemporaryFilesTest, InstallingOverAnInstalledItemAsksOnceAndOnlyTheFirstButtonReplaces) {
    fs::path plugins = SupportFolder('Plug', true);
    fs::create_directories(plugins / "Sync.vlplugin");
    std::ofstream(plugins / "Sync.vlplugin/version") << "1";
    fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
    // Builds the bundle afresh each time, because a successful install moves it out of Downloads.
    // The caller releases the URL.
    auto offer = [&](const char* version) {
        fs::create_directories(downloads / "Sync.vlplugin");
        std::ofstream(downloads / "Sync.vlplugin/version") << version;
        std::string text = (downloads / "Sync.vlplugin").string();
        return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(text.c_str()),
                                                       CFIndex(text.size()), true);
    };
    // The completion may already have come during the call; its QuitEventLoop would then have been
    // spent, so the loop is run only when nothing has completed yet, for at most 30 seconds.
    auto install = [&](CFURLRef url, bool replace) {
        gInstall = {};
        InstallItemIntoSupportFolder(url, 'Plug', replace, String255("Install Plug-in"), InstallStatus);
        if (gInstall.completions == 0)
            RunCurrentEventLoop(30);
    };

    int asked = 0;
    CFURLRef url = offer("2");
    // This case calls the function directly: after a cancel no completion comes, and the helper
    // would sit out its whole timeout.
    AnswerNextWait(Click("Cancel", &asked)); // keep the installed one
    gInstall = {};
    InstallItemIntoSupportFolder(url, 'Plug', false, String255("Install Plug-in"), InstallStatus);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(gInstall.completions, 0) << "nothing started";
    EXPECT_EQ(Read(plugins / "Sync.vlplugin/version"), "1");
    EXPECT_TRUE(fs::exists(downloads / "Sync.vlplugin"));

    AnswerNextWait(Click("Replace", &asked));
    install(url, false);
    // `asked` runs on through the test, so 2 means one question for the cancel and one for the
    // replacement. It stays at 2 for the installs below.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(gInstall.error, noErr);
    EXPECT_EQ(Read(plugins / "Sync.vlplugin/version"), "2");
    EXPECT_FALSE(fs::exists(downloads / "Sync.vlplugin"));
    CFRelease(url);

    url = offer("3");
    install(url, true); // replace asked for: no question
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(gInstall.error, noErr);
    EXPECT_EQ(Read(plugins / "Sync.vlplugin/version"), "3");
    CFRelease(url);

    // A new name installs without asking.
    fs::create_directories(downloads / "Other.vlplugin");
    std::string text = (downloads / "Other.vlplugin").string();
    url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(text.c_str()),
                                                  CFIndex(text.size()), true);
    install(url, false);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(fs::exists(plugins / "Other.vlplugin"));
    CFRelease(url);
    fs::remove_all(plugins);
}

TEST_F(TemporaryFilesTest, StartUpPutsRightWhatAKilledInstallLeft) {
    // Ends the start made by the fixture, so that the leftovers can be planted before a new one.
    TemporaryFilesShutdown();
    fs::path plugins = SupportFolder('Plug', true);
    // A process that is gone: a child that has ended and been reaped.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    // The leftover names carry the pid of the run that made them: pid 4321 gives
    // ".vl-replaced-4321-1-Old.vlplugin".
    const std::string mark = std::to_string(gone) + "-1-";
    // An installed item hidden while its successor was being copied, the
    // half copy, and an item replaced whose successor did arrive.
    fs::create_directories(plugins / (".vl-replaced-" + mark + "Old.vlplugin"));
    std::ofstream(plugins / (".vl-replaced-" + mark + "Old.vlplugin/version")) << "1";
    fs::create_directories(plugins / (".vl-incoming-" + mark + "Old.vlplugin"));
    fs::create_directories(plugins / "New.vlplugin");
    fs::create_directories(plugins / (".vl-replaced-" + mark + "New.vlplugin"));
    SInt32 code = 0;
    ASSERT_EQ(TemporaryFilesStartup(code), noErr);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(plugins))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"New.vlplugin", "Old.vlplugin"}));
    // The half copy held no version file, so reading "1" shows that the hidden original came back
    // and not the incomplete successor.
    EXPECT_EQ(Read(plugins / "Old.vlplugin/version"), "1");
    fs::remove_all(plugins);
}

TEST_F(TemporaryFilesTest, PasteboardFlavorsAreFoundOnAnyItem) {
    PasteboardRef board = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &board), noErr);
    EXPECT_EQ(GetPasteboardItemCount(board), 0u);
    EXPECT_FALSE(PasteboardHasFlavor(board, CFSTR("public.utf8-plain-text"))) << "an empty pasteboard";
    ASSERT_EQ(PasteboardClear(board), noErr);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    // The promise goes on item 1 and the text on item 2, so finding both flavors takes a search
    // beyond the first item.
    PasteboardPutItemFlavor(board, reinterpret_cast<PasteboardItemID>(1), PromisedFileURLFlavor(), data, 0);
    CFRelease(data);
    PutUTF8TextFlavor(board, reinterpret_cast<PasteboardItemID>(2), String255("caf\xC3\xA9"));
    EXPECT_EQ(GetPasteboardItemCount(board), 2u);
    EXPECT_TRUE(PasteboardHasFlavor(board, CFSTR("public.utf8-plain-text")));
    EXPECT_TRUE(PasteboardHasFlavor(board, CFSTR("com.apple.pasteboard.promised-file-url")));
    // Only the promised URL was put on the pasteboard; a related flavor name must not match.
    EXPECT_FALSE(PasteboardHasFlavor(board, PromisedFileContentTypeFlavor()));
    CFDataRef text = nullptr;
    ASSERT_EQ(PasteboardCopyItemFlavorData(board, reinterpret_cast<PasteboardItemID>(2),
                                           CFSTR("public.utf8-plain-text"), &text),
              noErr);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(text)), size_t(CFDataGetLength(text))),
        "caf\xC3\xA9");
    CFRelease(text);
    CFRelease(board);
}

} // namespace
