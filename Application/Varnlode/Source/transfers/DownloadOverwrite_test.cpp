// Downloads onto a local item that already has their name, through the
// whole pipeline over the fake protocol: each overwrite mode of the host for
// a file and a folder, the question answered as a user answers it, and an
// answer for all holding for the rest of the worker's items only.
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"
#include "toolkit/MyButtonShortcuts.h"
#include "transfers/AskReplaceWindow.h"
#include "transfers/TransfersTestSupport.h"

#include <QAbstractButton>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

const std::string kNew(1000, 'x'); // what the fake protocol writes

std::string Line(char type, const std::string& name) {
    return std::string(1, type) + "rw-r--r--   1 ftp      ftp          1000 Jan 10  2024 " + name + "\r\n";
}

ControlRef Control(WindowRef window, SInt32 id) {
    ControlID cid{kAskReplaceControlSignature, id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return control;
}

void Click(WindowRef window, SInt32 id) {
    auto* button = qobject_cast<QAbstractButton*>(ControlWidgetOf(Control(window, id)));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

// Answers the next question with the button ('Resu' n; 0 closes it from the
// desktop), ticking the box first when asked to; notes whether it offered
// the box.
void Answer(SInt32 button, bool tick = false, std::vector<bool>* offered = nullptr) {
    AnswerNextWait([=](QWidget* waiting, WindowRef window) {
        if (offered != nullptr)
            offered->push_back(Control(window, 5) != nullptr);
        EXPECT_EQ(Control(window, 4), nullptr) << "nothing here can be resumed";
        if (tick)
            Click(window, 5);
        if (button == 0)
            waiting->close();
        else
            Click(window, button);
    });
}

class DownloadOverwriteTest : public ActionPipelineTest {
protected:
    void SetUp() override {
        ActionPipelineTest::SetUp();
        UseTestAppearance();
        SInt32 code = 0;
        ASSERT_EQ(StartButtonShortcuts(code), noErr);
        const char* data = std::getenv("XDG_DATA_HOME");
        trash_ = (data != nullptr && *data != '\0' ? std::string(data)
                                                   : std::string(std::getenv("HOME")) + "/.local/share") +
                 "/Trash/files";
        std::filesystem::remove_all(std::filesystem::path(trash_).parent_path());
    }
    void TearDown() override {
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        for (const char* key : {"OverwriteDownloadFile", "OverwriteDownloadFolder"})
            SetPrefInteger(String255("DEFAULT"), String255(key), 0);
        ActionPipelineTest::TearDown();
    }

    // Sends the downloads of the paths (into the test's items of the names)
    // at once, so that one worker runs them in order; their results.
    std::vector<OSStatus> Run(const std::vector<std::pair<std::string, std::string>>& downloads) {
        std::vector<SInt16> ids;
        for (const auto& [path, name] : downloads) {
            const FileSpec local = LocalItem(name);
            AppleEvent e = Request('Ftch', path, &local);
            ids.push_back(Send(e, true));
        }
        EXPECT_TRUE(RunLoopUntil([&] {
            return CountWorkers() == 0 &&
                   std::all_of(ids.begin(), ids.end(), [](SInt16 id) { return Answered(id); });
        }));
        std::vector<OSStatus> results;
        for (SInt16 id : ids)
            results.push_back(Results(id).empty() ? 1 : Results(id).front());
        return results;
    }
    // p.bin, the partial-download file made for the download of /d/p.bin,
    // as a running download's file: in the table of files in progress.
    void MakePartialDownload(FileSpec& partial) const {
        partial = LocalItem("p.bin");
        HFSUniStr255 name;
        StringToHFSUniStr(String255("p.bin"), name);
        ASSERT_EQ(PrepareDownloadFile(partial, name, false, &partial,
                                      String2502("fDN ftp://fake.test/d/p.bin"), 2, 2),
                  noErr);
    }
    // The test folder's items (a folder's with its contents), one a line.
    std::string Items() const { return ItemsIn(folder_); }
    static std::string ItemsIn(const std::string& folder) {
        std::vector<std::string> items;
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
                // Sidecars (Finder information) go with their items.
                if (e.path().filename().string().rfind("._", 0) == 0)
                    continue;
                std::string item = std::filesystem::relative(e.path(), folder).string();
                if (e.is_regular_file()) {
                    const std::string bytes = ReadWholeFile(e.path());
                    item += bytes == kNew ? " new" : bytes.size() < 20 ? " " + bytes : " ?";
                }
                items.push_back(item);
            }
        std::sort(items.begin(), items.end());
        std::string text;
        for (const std::string& item : items)
            text += item + "\n";
        return text;
    }
    static std::string ReadWholeFile(const std::filesystem::path& path) {
        return vltest::ReadWholeFile(path);
    }

    std::string trash_;
};

// Every mode for a file and for a folder: the host's mode, or the question's
// answer when the mode says to ask. Replacing sends the old item to the
// trash; resuming what cannot be resumed (a complete file, a folder)
// replaces it; a skip sends nothing and leaves the item as it was.
TEST_F(DownloadOverwriteTest, EachModeSettlesAnExistingFileOrFolder) {
    vltest::gFakeListings["/d/dir"] = Line('-', "f");
    struct Case {
        const char* what;
        SInt32 mode;   // the host's mode
        SInt32 button; // with mode 1: the answer ('Resu' n; 0 closes the window)
        bool folder;
        OSStatus result;
        const char* items; // the test folder afterwards
        const char* trash; // the trash afterwards
    } cases[] = {
        {"file, skip", kDownloadSkip, -1, false, -128, "a.txt old\n", ""},
        {"file, replace", kDownloadReplace, -1, false, 0, "a.txt new\n", "a.txt old\n"},
        {"file, alongside", kDownloadAlongside, -1, false, 0, "a#1.txt new\na.txt old\n", ""},
        {"file, resume a complete file", kDownloadResume, -1, false, 0, "a.txt new\n", "a.txt old\n"},
        {"file, a mode out of range asks", 9, 3, false, 0, "a#1.txt new\na.txt old\n", ""},
        {"file, asked: skip", kDownloadAsk, 1, false, -128, "a.txt old\n", ""},
        {"file, asked: replace", kDownloadAsk, 2, false, 0, "a.txt new\n", "a.txt old\n"},
        {"file, asked: keep both", kDownloadAsk, 3, false, 0, "a#1.txt new\na.txt old\n", ""},
        {"file, asked: closed", kDownloadAsk, 0, false, -128, "a.txt old\n", ""},
        {"folder, skip", kDownloadSkip, -1, true, -128, "dir\ndir/keep old\n", ""},
        {"folder, replace", kDownloadReplace, -1, true, 0, "dir\ndir/f new\n", "dir\ndir/keep old\n"},
        {"folder, alongside", kDownloadAlongside, -1, true, 0, "dir\ndir#1\ndir#1/f new\ndir/keep old\n", ""},
        {"folder, resume", kDownloadResume, -1, true, 0, "dir\ndir/f new\n", "dir\ndir/keep old\n"},
        {"folder, asked: skip", kDownloadAsk, 1, true, -128, "dir\ndir/keep old\n", ""},
        {"folder, asked: replace", kDownloadAsk, 2, true, 0, "dir\ndir/f new\n", "dir\ndir/keep old\n"},
        {"folder, asked: keep both", kDownloadAsk, 3, true, 0, "dir\ndir#1\ndir#1/f new\ndir/keep old\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vltest::RemoveTree(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::remove_all(std::filesystem::path(trash_).parent_path());
        vltest::gFakeRequests.clear();
        // The fake protocol never gives back the files it wrote, and a new
        // item may get an old one's inode.
        ResetFilesInProgress();
        if (c.folder) {
            std::filesystem::create_directories(folder_ + "/dir");
            vltest::WriteWholeFile(folder_ + "/dir/keep", "old");
        } else {
            vltest::WriteWholeFile(folder_ + "/a.txt", "old");
        }
        SetPrefInteger(String255("DEFAULT"),
                       String255(c.folder ? "OverwriteDownloadFolder" : "OverwriteDownloadFile"), c.mode);
        std::vector<bool> offered;
        if (c.button >= 0)
            Answer(c.button, false, &offered);
        const std::vector<OSStatus> results =
            c.folder ? Run({{"/d/dir/", "dir"}}) : Run({{"/d/a.txt", "a.txt"}});
        EXPECT_EQ(results, std::vector<OSStatus>{c.result});
        EXPECT_EQ(Items(), c.items);
        EXPECT_EQ(ItemsIn(trash_), c.trash);
        EXPECT_EQ(vltest::gFakeRequests.empty(), c.result != noErr) << "a skip sends nothing";
        EXPECT_EQ(offered, std::vector<bool>(c.button >= 0 ? 1 : 0, false)) << "one item: no apply to all";
        // A skip is no unreadable item: no row shows the placeholder.
        for (SInt32 row = 1; row <= CountTransferRows(); ++row) {
            String2502 shown;
            GetTransferEntryURL(GetTransferRow(row), shown);
            EXPECT_EQ(shown.Str().find("Bad-URL"), std::string::npos) << shown.Str();
        }
    }
}

// The question offers to answer for all while more items of the worker
// follow; an answer for all settles the rest without asking, and only for
// that worker's run.
// A download saved under another name than the server's (varnlode-tool's
// -o, a renamed target): the question names the local file that Replace
// sends to the trash, not the server's.
TEST_F(DownloadOverwriteTest, TheQuestionNamesTheLocalItemItsAnswerActsOn) {
    vltest::WriteWholeFile(folder_ + "/exist.txt", "old");
    SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFile"), kDownloadAsk);
    std::string message;
    AnswerNextWait([&](QWidget*, WindowRef window) {
        if (auto* label = qobject_cast<QLabel*>(ControlWidgetOf(Control(window, 6))))
            message = label->text().toStdString();
        Click(window, 2);
    });
    EXPECT_EQ(Run({{"/d/hello.txt", "exist.txt"}}), std::vector<OSStatus>{noErr});
    EXPECT_NE(message.find("\u201Cexist.txt\u201D"), std::string::npos) << message;
    EXPECT_EQ(message.find("hello.txt"), std::string::npos) << message;
    EXPECT_EQ(Items(), "exist.txt new\n");
    EXPECT_EQ(ItemsIn(trash_), "exist.txt old\n");
}

TEST_F(DownloadOverwriteTest, AnAnswerForAllHoldsForTheRestOfTheRunOnly) {
    SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFile"), kDownloadAsk);
    SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFolder"), kDownloadAsk);
    vltest::gFakeListings["/d/dir"] = Line('-', "f");
    auto fill = [&] {
        vltest::RemoveTree(folder_);
        ResetFilesInProgress();
        std::filesystem::create_directories(folder_ + "/dir");
        for (const char* name : {"a", "b", "c"})
            vltest::WriteWholeFile(folder_ + "/" + name, "old");
        vltest::WriteWholeFile(folder_ + "/dir/keep", "old");
    };
    const std::vector<std::pair<std::string, std::string>> four = {
        {"/d/a", "a"}, {"/d/b", "b"}, {"/d/dir/", "dir"}, {"/d/c", "c"}};

    // Keep both, for all: one question, files and the folder alike.
    fill();
    std::vector<bool> offered;
    const UInt32 waitsBefore = WaitsBegun();
    Answer(3, true, &offered);
    EXPECT_EQ(Run(four), std::vector<OSStatus>(4, noErr));
    EXPECT_EQ(WaitsBegun() - waitsBefore, 1u);
    EXPECT_EQ(offered, std::vector<bool>{true});
    EXPECT_EQ(Items(),
              "a old\na#1 new\nb old\nb#1 new\nc old\nc#1 new\ndir\ndir#1\ndir#1/f new\ndir/keep old\n");

    // A new run asks again. Skip without the box asks the next item too;
    // the last item is offered no box.
    fill();
    offered.clear();
    Answer(1, false, &offered);
    Answer(1, false, &offered);
    Answer(1, false, &offered);
    Answer(2, false, &offered);
    EXPECT_EQ(Run(four), (std::vector<OSStatus>{-128, -128, -128, noErr}));
    EXPECT_EQ(offered, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(Items(), "a old\nb old\nc new\ndir\ndir/keep old\n");

    // Skip for all from the second item on.
    fill();
    offered.clear();
    Answer(2, false, &offered);
    Answer(1, true, &offered);
    EXPECT_EQ(Run(four), (std::vector<OSStatus>{noErr, -128, -128, -128}));
    EXPECT_EQ(offered, (std::vector<bool>{true, true}));
    EXPECT_EQ(Items(), "a new\nb old\nc old\ndir\ndir/keep old\n");
}

// Files of a selection that run at once still ask one question at a time
// (each answer comes a while after its question opened, so another file's
// question could open meanwhile), and an answer for all given to one file
// settles every later file of the run, whichever worker runs it.
TEST_F(DownloadOverwriteTest, FilesRunningAtOnceAskOneAtATimeAndShareAnAnswerForAll) {
    SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), 3);
    SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFile"), kDownloadAsk);
    const std::vector<std::pair<std::string, std::string>> four = {
        {"/d/a", "a"}, {"/d/b", "b"}, {"/d/c", "c"}, {"/d/d", "d"}};
    int open = 0, most = 0;
    auto answerLater = [&](bool forAll) {
        AnswerNextWait([&, forAll](QWidget*, WindowRef window) {
            most = std::max(most, ++open);
            RunLater({[&, forAll, window] {
                          --open;
                          if (forAll)
                              Click(window, 5);
                          Click(window, 3); // keep both
                      }},
                     40);
        });
    };
    for (const bool forAll : {false, true}) {
        SCOPED_TRACE(forAll ? "for all" : "one by one");
        vltest::RemoveTree(folder_);
        ResetFilesInProgress();
        std::filesystem::create_directories(folder_);
        for (const char* name : {"b", "c", "d"})
            vltest::WriteWholeFile(folder_ + "/" + name, "old");
        for (int n = 0; n < (forAll ? 1 : 3); ++n)
            answerLater(forAll);
        const UInt32 waitsBefore = WaitsBegun();
        most = 0;
        EXPECT_EQ(Run(four), std::vector<OSStatus>(4, noErr));
        EXPECT_EQ(WaitsBegun() - waitsBefore, forAll ? 1u : 3u);
        EXPECT_EQ(most, 1) << "two questions were open at once";
        EXPECT_EQ(Items(), "a new\nb old\nb#1 new\nc old\nc#1 new\nd old\nd#1 new\n");
    }
}

// A partial download that can take the transfer is resumed as before,
// without a question, whatever the mode; an item another transfer writes is
// never replaced.
TEST_F(DownloadOverwriteTest, AResumablePartialDownloadIsResumedAndABusyItemIsNeverReplaced) {
    SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFile"), kDownloadSkip);
    FileSpec partial;
    ASSERT_NO_FATAL_FAILURE(MakePartialDownload(partial));
    UnregisterPartialFile(partial);
    const UInt32 waitsBefore = WaitsBegun();
    EXPECT_EQ(Run({{"/d/p.bin", "p.bin"}}), std::vector<OSStatus>{noErr});
    EXPECT_EQ(WaitsBegun(), waitsBefore);
    EXPECT_EQ(Items(), "p.bin new\n");

    SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFile"), kDownloadReplace);
    vltest::WriteWholeFile(folder_ + "/busy", "old");
    FileSpec busy = LocalItem("busy");
    RegisterFileInProgress(busy, false);
    EXPECT_EQ(Run({{"/d/busy", "busy"}}), std::vector<OSStatus>{noErr});
    UnregisterPartialFile(busy);
    EXPECT_EQ(Items(), "busy old\nbusy#1 new\np.bin new\n");
    EXPECT_EQ(ItemsIn(trash_), "");
}

// The same download asked for again right after a stop, while the stopped
// session still holds its partial file (it lets the file go as it winds
// down): the new request waits for the file and resumes it, and never
// fetches a copy beside it.
TEST_F(DownloadOverwriteTest, ADownloadAskedForAgainWaitsForItsStoppedSessionToLetTheFileGo) {
    FileSpec partial;
    ASSERT_NO_FATAL_FAILURE(MakePartialDownload(partial));
    // The stopped session as it is between the stop and its file's settling.
    auto* stopped = new ProtocolSession;
    stopped->state = kSessionRunning;
    stopped->op = kOpRetrieve;
    stopped->localItem = partial;
    stopped->localFileStage = kLocalFilePrepared;
    stopped->error = userCanceledErr;
    LinkedListAppend(ProtocolSessionList(), stopped);

    const FileSpec local = LocalItem("p.bin");
    AppleEvent e = Request('Ftch', "/d/p.bin", &local);
    const SInt16 id = Send(e, true);
    // Well past the moment a request beside the file would have ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    RunLoopUntil([&] { return Answered(id) || std::chrono::steady_clock::now() > until; });
    EXPECT_FALSE(Answered(id));
    EXPECT_TRUE(vltest::gFakeRequests.empty());
    EXPECT_EQ(CountWorkers(), 1);

    // The session lets the file go and ends: the request resumes the file.
    UnregisterPartialFile(partial);
    DisposeSession(stopped);
    ASSERT_TRUE(RunLoopUntil([&] { return CountWorkers() == 0 && Answered(id); }));
    EXPECT_EQ(Results(id), std::vector<OSStatus>{noErr});
    EXPECT_EQ(SeenPaths(), std::vector<std::string>{"/d/p.bin"});
    EXPECT_EQ(Items(), "p.bin new\n");
}

} // namespace
