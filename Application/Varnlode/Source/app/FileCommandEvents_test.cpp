/*
 * Sends file commands to the running program as Apple Events, the way a script does, and checks
 * the number each one answers against what is then on disk. A send only queues work: the event
 * loop has to turn before a command runs and before its reply comes back as a separate answer
 * event. Replies are gathered in one global list and matched to their senders by return id, so a
 * test clears the list, sends, spins the loop until enough answers are there, then compares. The
 * tests also hook into the callback registry and the item-change notices to see what a command
 * tells the program itself.
 */
#include "app/FileCommandEvents.h"

#include "CarbonCore/Processes.h"
#include "core/MyAEHelpers.h"
#include "core/MySuspendedEvents.h"
#include "core/StringTables.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/Preferences.h"
#include "transfers/ActionEvents.h"
#include "transfers/ListingDelivery.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// The answers the senders get: the reply's direct object by return id, in
// the order the replies came.
std::vector<std::pair<SInt16, SInt32>> gAnswers;

// With kAEQueueReply a reply arrives as an event of its own, so its return id is the only link
// back to the command. It equals the id that Send returned, and appending keeps the order of
// arrival for the queue tests.
OSErr AnswerHandler(const AppleEvent* reply, AppleEvent*, SRefCon) {
    SInt32 value = 0;
    AEGetParamPtr(reply, keyDirectObject, typeSInt32, nullptr, &value, 4, nullptr);
    gAnswers.emplace_back(GetEventReturnID(*reply), value);
    return noErr;
}

using Params = std::vector<std::pair<AEKeyword, std::string>>;

// Sends a command as a script does, wanting its answer later.
SInt16 Send(AEEventID id, const Params& params) {
    AEAddressDesc self;
    MakeSelfAddressDesc(self);
    AppleEvent event, reply;
    // kAutoGenerateReturnID lets the Apple Event Manager pick the id. It has to be read back from
    // the event, and before the event is disposed of below.
    AECreateAppleEvent(kActionEventClass, id, &self, kAutoGenerateReturnID, kAnyTransactionID, &event);
    for (const auto& [key, text] : params)
        PutTextParam(event, key, String2502(text));
    const SInt16 rtid = GetEventReturnID(event);
    // kAEQueueReply makes AESend return without waiting, so `reply` holds no answer here. Waiting
    // would not fit these tests, as the commands run from a timer of this same thread's event
    // loop.
    EXPECT_EQ(AESend(&event, &reply, kAEQueueReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
              noErr);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(reply);
    MyAEDisposeDesc(self);
    return rtid;
}

// Turns the loop in slices of 10 ms, at most 600 of them, so about 6 seconds in all. Running out
// of time is not reported here, so callers must check the size of gAnswers themselves.
void RunUntilAnswered(size_t count) {
    for (int i = 0; i < 600 && gAnswers.size() < count; ++i)
        RunCurrentEventLoop(kEventDurationSecond / 100);
}

class FileCommandEventsTest : public vltest::TempFolderTest {
protected:
    FileCommandEventsTest() : TempFolderTest("file commands") {}
    void SetUp() override {
        // A fatal assertion in the base SetUp only returns from that function. The wrapper makes
        // this one stop as well, instead of going on without a temporary folder.
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        // The list is global and outlives a fixture, so answers of an earlier test would otherwise
        // count towards this one.
        gAnswers.clear();
        SInt32 code = 0;
        ASSERT_EQ(InitStringTables(), noErr);
        LoadStringTable(String255("NonLocalizedStrings"));
        // Suspended events and the callback registry come up before the command handlers that work
        // with them. TearDown goes the opposite way, commands first.
        ASSERT_EQ(StartSuspendedEvents(code), noErr);
        ASSERT_EQ(StartCallbackRegistry(code), noErr);
        ASSERT_EQ(InstallScriptCommandHandlers(code), noErr);
        // The installer reports its module code through the reference, and does so on success too:
        // -111 is kFileCommandEventsModuleCode.
        EXPECT_EQ(code, -111);
        AEInstallEventHandler(kCoreEventClass, kAEAnswer, AnswerHandler, nullptr, false);
    }
    void TearDown() override {
        ShutdownScriptCommands();
        StopCallbackRegistry();
        StopSuspendedEvents();
        AERemoveEventHandler(kCoreEventClass, kAEAnswer, AnswerHandler, false);
        DisposeStringTables();
    }
    // The name is joined to the folder before encoding, so "new folder/empty" means an item inside
    // "new folder". A test that wants an escaped slash inside one name must append the text "%2F"
    // after encoding, as the "evil%2Fname" case does.
    std::string Encoded(const std::string& name) const {
        return vltest::PercentEncodedPath(dir_ + "/" + name);
    }
    // Sends one command and answers its reply's direct object.
    SInt32 Run(AEEventID id, const Params& params) {
        // Starting from an empty list lets the size check below prove that this command answered
        // exactly once, and lets index 0 be its answer.
        gAnswers.clear();
        const SInt16 rtid = Send(id, params);
        RunUntilAnswered(1);
        EXPECT_EQ(gAnswers.size(), 1u);
        EXPECT_EQ(gAnswers.empty() ? -1 : gAnswers[0].first, rtid);
        // 1 stands for no answer. The statuses expected in these tests are 0 or negative, so it
        // cannot pass for one of them.
        return gAnswers.empty() ? 1 : gAnswers[0].second;
    }
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // The zeroed struct gives 0 when the item is missing.
    mode_t Mode(const std::string& name) const {
        struct stat st {};
        stat((dir_ + "/" + name).c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(FileCommandEventsTest, CommandsChangeTheTreeAndAnswerTheirStatus) {
    vltest::WriteWholeFile(dir_ + "/a file", "x");
    vltest::WriteWholeFile(dir_ + "/keep", "k");
    std::filesystem::create_directories(dir_ + "/sub");
    const std::string fileURL = vltest::FileURL(dir_ + "/by url");
    // The cases share one folder and run in order, so later ones build on earlier ones: "new
    // folder/empty" needs the folder made just before it. -120 (dirNFErr) comes from a parent that
    // is a file, -48 (dupFNErr) from a name already taken, -43 (fnfErr) from a missing item and
    // -1701 from a missing parameter.
    struct Case {
        AEEventID id;
        Params params;
        SInt32 answer;
        const char* exists; // what is on disk afterwards, when anything
    } cases[] = {
        {'Fmkd', {{'FTPc', Encoded("new folder")}}, 0, "new folder"},
        {'Fcre', {{'FTPc', Encoded("new folder/empty")}}, 0, "new folder/empty"},
        {'Fcre', {{'ArUR', fileURL}}, 0, "by url"},
        {'Fmkd', {{'FTPc', Encoded("a file/inside")}}, -120, nullptr},
        {'Fmkd', {{'FTPc', Encoded("sub")}}, -48, "sub"},
        {'Fcre', {{'FTPc', vltest::PercentEncodedPath(dir_) + "/evil%2Fname"}}, -37, nullptr},
        {'Frnm', {{'FTPc', Encoded("a file")}, {'NewN', "renamed"}}, 0, "renamed"},
        // A name is one name in the item's own folder.
        {'Frnm', {{'FTPc', Encoded("keep")}, {'NewN', "sub/moved"}}, -37, "keep"},
        {'Frnm', {{'FTPc', Encoded("keep")}, {'NewN', ".."}}, -37, "keep"},
        {'Frnm', {{'FTPc', Encoded("keep")}, {'NewN', ""}}, -1715, "keep"},
        {'Frnm', {{'FTPc', Encoded("keep")}}, -1701, "keep"},
        {'Fspm', {{'FTPc', Encoded("keep")}, {'Perm', "zzzzzz"}}, -1700, "keep"},
        {'Frmv', {{'FTPc', Encoded("missing")}}, -43, nullptr},
        // A URL of another protocol falls back to the path, and there is none.
        {'Frmv', {{'ArUR', "ftp://127.0.0.1/keep"}}, -1701, "keep"},
        {'Fcre', {}, -1701, nullptr},
    };
    for (const Case& c : cases) {
        // The last parameter is usually the one that sets a case apart, such as the new name in
        // the renames of "keep", so it goes into the trace.
        SCOPED_TRACE(vltest::FourCharText(c.id) + " " + (c.params.empty() ? "" : c.params.back().second));
        EXPECT_EQ(Run(c.id, c.params), c.answer);
        if (c.exists != nullptr) {
            EXPECT_TRUE(vltest::PathExists(dir_ + "/" + c.exists));
        }
    }
    EXPECT_FALSE(vltest::PathExists(dir_ + "/a file"));
    EXPECT_FALSE(vltest::PathExists(dir_ + "/sub/moved"));
    // The escaped slash must be judged after decoding, as part of one name. The case's -37 shows a
    // refusal of the name, where taking the slash as a separator would have looked for a folder
    // "evil".
    EXPECT_FALSE(vltest::PathExists(dir_ + "/evil/name"));

    // Permissions by octal digits and by listing characters; the path's
    // suffix stands in for a missing 'Perm'.
    EXPECT_EQ(Run('Fspm', {{'FTPc', Encoded("keep")}, {'Perm', "600"}}), 0);
    EXPECT_EQ(Mode("keep"), 0600u);
    EXPECT_EQ(Run('Fspm', {{'FTPc', Encoded("keep")}, {'Perm', "rw-r-----"}}), 0);
    // Three characters make one octal digit: "rw-" is 6, "r--" is 4 and "---" is 0, giving 0640.
    EXPECT_EQ(Mode("keep"), 0640u);
    // The answer tells two stages apart. The suffix passes as the mode, or the missing 'Perm'
    // would give -1701, and the failure then comes from looking for the item, hence -43.
    EXPECT_EQ(Run('Fspm', {{'FTPc', Encoded("keep") + ";setpermissions=604"}}), -43)
        << "the suffix names the mode, not the item";

    // Into the trash, not deleted.
    EXPECT_EQ(Run('Frmv', {{'FTPc', Encoded("keep")}}), 0);
    EXPECT_FALSE(vltest::PathExists(dir_ + "/keep"));
    // Finding the content "k" under the trash's files folder shows that the item was moved there,
    // not removed and not replaced by an empty entry.
    EXPECT_EQ(vltest::ReadWholeFile(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/keep"), "k");
}

TEST_F(FileCommandEventsTest, AThousandCommandsRunOnceEachInTheOrderTheyCame) {
    std::vector<SInt16> sent;
    for (int i = 0; i < 1000; ++i) {
        // The loop gets a turn when i is 0, 97, 194 and so on up to 970, 11 times in all. With a
        // zero timeout it only handles what is ready, so sending and running overlap.
        sent.push_back(Send('Fcre', {{'FTPc', Encoded("f" + std::to_string(i))}}));
        // Some arrive while earlier ones are queued, some while the queue runs.
        if (i % 97 == 0)
            RunCurrentEventLoop(0);
    }
    RunUntilAnswered(1000);
    // The wait above ends at the thousandth answer. A further tenth of a second gives a command
    // that ran twice the time to show up as answer 1001.
    RunCurrentEventLoop(kEventDurationSecond / 10);
    // This has to be fatal, because the loop below uses the index of an answer to read `sent`.
    ASSERT_EQ(gAnswers.size(), 1000u);
    for (size_t i = 0; i < gAnswers.size(); ++i) {
        EXPECT_EQ(gAnswers[i].first, sent[i]) << i;
        EXPECT_EQ(gAnswers[i].second, 0) << i;
    }
    // The file count shows that no command was lost, but not that none was repeated, since the
    // same name cannot add a second file. The number of answers covers that.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1000u);
    EXPECT_EQ(QueuedScriptCommandCount(), 0u);
}

// A command the sender's callback sends while the queue runs waits for the
// next run, and runs once there.
SInt16 gLateCommand = 0;
std::string gLatePath;
// Runs as the completion callback of the first command, that is, from inside the queue's run. It
// keeps the new return id so that the test can match the second answer.
void SendLateCommand(void*, SInt16, OSStatus, void*, void*) {
    gLateCommand = Send('Fmkd', {{'FTPc', gLatePath}});
}

TEST_F(FileCommandEventsTest, ACommandSentWhileTheQueueRunsRunsOnceInTheNextRun) {
    gLatePath = Encoded("late");
    const SInt16 first = Send('Fmkd', {{'FTPc', Encoded("early")}});
    // Registering after the send is early enough: the command waits for the main-loop timer, and
    // the loop has not turned since. It cannot be done sooner, as the return id exists only once
    // the event is created.
    RegisterCallback(nullptr, first, 0, SendLateCommand, nullptr);
    RunUntilAnswered(2);
    RunCurrentEventLoop(kEventDurationSecond / 10);
    ASSERT_EQ(gAnswers.size(), 2u);
    EXPECT_EQ(gAnswers[0], std::make_pair(first, SInt32(0)));
    EXPECT_EQ(gAnswers[1], std::make_pair(gLateCommand, SInt32(0)));
    EXPECT_TRUE(vltest::PathExists(dir_ + "/late"));
}

// The listing the sender takes itself (callback data 2).
std::vector<std::string> gListed;
std::string gListingTitle;
// Copies names and title into globals, so the test need not touch the delivery after the callback
// returns. Entries are numbered from 1. The marks are added in a fixed order, "/" for action 3 and
// then "@" for a link, so the link to a folder reads "link/@".
void TakeListing(void*, SInt16, OSStatus result, void*, void* extra) {
    ASSERT_EQ(result, noErr);
    auto* delivery = static_cast<ListingDelivery*>(extra);
    ASSERT_NE(delivery, nullptr);
    gListingTitle = delivery->title.Str();
    for (SInt32 i = 1; i <= delivery->entries->Count(); ++i) {
        FileInfo info;
        delivery->entries->GetFileInfo(i, info);
        gListed.push_back(info.name.Str() + (info.action == 3 ? "/" : "") +
                          ((info.flags & kFileInfoLinkFlag) != 0 ? "@" : ""));
    }
}

TEST_F(FileCommandEventsTest, AListingLeavesOutWhatTheIgnorePatternMatchesAndKeepsInvisibleItems) {
    InitPreferences(nullptr, nullptr, nullptr);
    SetPrefString(String255("DEFAULT"), String255("IgnoreInListings"), String255("^\\.DS_Store$"));
    std::filesystem::create_directories(dir_ + "/listed/folder");
    for (const char* name : {".DS_Store", ".hidden", "plain"})
        vltest::WriteWholeFile(dir_ + "/listed/" + name, "x");
    // The target is relative, so it resolves next to the link, to "listed/folder".
    symlink("folder", (dir_ + "/listed/link").c_str());
    gListed.clear();
    const SInt16 rtid = Send('Flst', {{'FTPc', Encoded("listed")}});
    RegisterCallback(nullptr, rtid, 2, TakeListing, nullptr);
    RunUntilAnswered(1);
    ASSERT_EQ(gAnswers.size(), 1u);
    EXPECT_EQ(gAnswers[0].second, 0);
    // Sorting makes the comparison independent of the order in which the folder was read.
    std::sort(gListed.begin(), gListed.end());
    EXPECT_EQ(gListed, (std::vector<std::string>{".hidden", "folder/", "link/@", "plain"}));
    EXPECT_EQ(gListingTitle, "listed");
    SetPrefString(String255("DEFAULT"), String255("IgnoreInListings"), String255(""));
}

// What the item-change notices told, one line each.
std::vector<std::string> gNotices;

// The listener pointer is the key under which the callbacks are removed again, so the same pointer
// must go to RemoveItemChangeListener. The lambdas capture nothing and write to the global list
// instead.
void ListenToNotices(void* listener) {
    ItemChangeCallbacks callbacks;
    ClearItemChangeCallbacks(callbacks);
    callbacks.created = [](void*, UInt32, const SafeString& parent, const FileInfo& info) {
        gNotices.push_back("created " + parent.Str() + " " + info.name.Str());
    };
    callbacks.removed = [](void*, UInt32, const SafeString& url) {
        gNotices.push_back("removed " + url.Str());
    };
    // Numbers are written in decimal, so the permissions in the expected lines are too: 0644 reads
    // 420 and 0600 reads 384.
    callbacks.changed = [](void*, UInt32, const SafeString& url, SInt32 kind, const FileInfo& info) {
        gNotices.push_back("changed " + url.Str() + " " + std::to_string(kind) + " " + info.path.Str() + " " +
                           std::to_string(info.permissions));
    };
    AddItemChangeListener(listener, 0, callbacks);
}

// Moves into a folder, copies beside the item, and the notice of every
// item a command makes, moves, changes or trashes, which the windows that
// show its folder follow.
TEST_F(FileCommandEventsTest, MovesCopiesAndTheNoticesOfWhatCommandsDo) {
    SInt32 code = 0;
    ASSERT_EQ(StartItemChangeNotices(code), noErr);
    ListenToNotices(this);
    InitPreferences(nullptr, nullptr, nullptr);
    // In the templates ^1 is the name without its extension, ^2 the extension with its dot and ^3
    // the number. "renamed.txt" first gives "renamed copy.txt" and, once that is taken, "renamed
    // copy 1.txt". A folder "tree" has no extension and gives "tree copy".
    SetPrefString(String255("DEFAULT"), String255("DuplicateFileName"), String255("^1 copy^2"));
    SetPrefString(String255("DEFAULT"), String255("DuplicateFileNameWithIndex"), String255("^1 copy ^3^2"));
    std::filesystem::create_directories(dir_ + "/box");
    std::filesystem::create_directories(dir_ + "/tree/inner");
    vltest::WriteWholeFile(dir_ + "/tree/inner/x.txt", "inner");
    vltest::WriteWholeFile(dir_ + "/doc.txt", "data fork");
    vltest::WriteWholeFile(dir_ + "/odd:name", "odd");
    const FSRef doc = vltest::RefOf(dir_ + "/doc.txt");
    // The resource fork and the Finder information are set on the original before any command
    // runs. The copies are made only after it was moved and renamed, so the checks at the end
    // cover those steps as well.
    vltest::WriteWholeFork(doc, true, "resource fork");
    FSCatalogInfo info{};
    FInfo finder{'TEXT', 'ttxt', 0, {0, 0}, 0};
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    ASSERT_EQ(FSSetCatalogInfo(&doc, kFSCatInfoFinderInfo, &info), noErr);
    const std::string folder = vltest::PercentEncodedPath(dir_);
    auto url = [&](const char* code, const std::string& path) {
        return std::string(code) + " file://" + folder + path;
    };

    // The order matters here too: doc.txt is moved into box, renamed there and then copied, and
    // "given.txt" is refused with -48 only because the case before made it. A refused command
    // expects an empty list, so it must not announce anything.
    struct Case {
        AEEventID id;
        Params params;
        SInt32 answer;
        std::vector<std::string> notices;
        const char* exists; // on disk afterwards, when anything
    } cases[] = {
        // A name with the folder to move into.
        {'Frnm',
         {{'FTPc', Encoded("doc.txt")}, {'NewN', "doc.txt"}, {'Into', Encoded("box")}},
         0,
         {"changed " + url("dDN", "/doc.txt") + " 8032 " + folder + "/box/doc.txt 420"},
         "box/doc.txt"},
        {'Frnm',
         {{'FTPc', Encoded("box/doc.txt")}, {'NewN', "renamed.txt"}},
         0,
         {"changed " + url("dDN", "/box/doc.txt") + " 768 " + folder + "/box/renamed.txt 420"},
         "box/renamed.txt"},
        // A name the file system holds as it is keeps it when it moves.
        {'Frnm',
         {{'FTPc', Encoded("odd:name")}, {'NewN', "odd:name"}, {'Into', Encoded("box")}},
         0,
         {"changed " + url("dDN", "/odd:name") + " 8032 " + folder + "/box/odd:name 420"},
         "box/odd:name"},
        // Into what is no folder, or is not there: nothing moves.
        {'Frnm',
         {{'FTPc', Encoded("tree")}, {'NewN', "tree"}, {'Into', Encoded("box/renamed.txt")}},
         -120,
         {},
         "tree"},
        {'Frnm',
         {{'FTPc', Encoded("tree")}, {'NewN', "tree"}, {'Into', Encoded("nowhere")}},
         -43,
         {},
         "tree"},
        // Copies beside the item: the first free name, or the one given.
        {'Fdup',
         {{'FTPc', Encoded("box/renamed.txt")}},
         0,
         {"created " + url("dLI", "/box/") + " renamed copy.txt"},
         "box/renamed copy.txt"},
        {'Fdup',
         {{'FTPc', Encoded("box/renamed.txt")}},
         0,
         {"created " + url("dLI", "/box/") + " renamed copy 1.txt"},
         "box/renamed copy 1.txt"},
        {'Fdup',
         {{'FTPc', Encoded("box/renamed.txt")}, {'NewN', "given.txt"}},
         0,
         {"created " + url("dLI", "/box/") + " given.txt"},
         "box/given.txt"},
        {'Fdup', {{'FTPc', Encoded("box/renamed.txt")}, {'NewN', "given.txt"}}, -48, {}, nullptr},
        {'Fdup', {{'FTPc', Encoded("box/renamed.txt")}, {'NewN', "../out.txt"}}, -37, {}, nullptr},
        {'Fdup',
         {{'FTPc', Encoded("tree")}},
         0,
         {"created " + url("dLI", "/") + " tree copy"},
         "tree copy/inner/x.txt"},
        // What is made, changed and trashed.
        {'Fmkd', {{'FTPc', Encoded("made")}}, 0, {"created " + url("dLI", "/") + " made"}, "made"},
        {'Fspm',
         {{'FTPc', Encoded("box/given.txt")}, {'Perm', "600"}},
         0,
         {"changed " + url("dDN", "/box/given.txt") + " 128 " + folder + "/box/given.txt 384"},
         "box/given.txt"},
        {'Frmv', {{'FTPc', Encoded("made")}}, 0, {"removed " + url("dLI", "/made/")}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vltest::FourCharText(c.id) + " " + c.params.front().second);
        gNotices.clear();
        EXPECT_EQ(Run(c.id, c.params), c.answer);
        // Hands over the pending notices now, so they are in the list before it is compared and
        // cannot slip into the next case.
        DeliverItemChangeNotices();
        // Comparing whole lists also catches a notice that is sent twice or one too many.
        EXPECT_EQ(gNotices, c.notices);
        if (c.exists != nullptr) {
            EXPECT_TRUE(vltest::PathExists(dir_ + "/" + c.exists));
        }
    }
    // From box, "../out.txt" would have landed here, in the test's own folder.
    EXPECT_FALSE(vltest::PathExists(dir_ + "/out.txt"));
    EXPECT_FALSE(vltest::PathExists(dir_ + "/made"));
    // A copy has both forks and the Finder information of its original.
    for (const char* copy : {"box/renamed copy.txt", "box/given.txt"}) {
        const FSRef ref = vltest::RefOf(dir_ + "/" + copy);
        EXPECT_EQ(vltest::ReadWholeFork(ref, false), "data fork") << copy;
        EXPECT_EQ(vltest::ReadWholeFork(ref, true), "resource fork") << copy;
        FSCatalogInfo copied{};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &copied, nullptr, nullptr, nullptr), noErr);
        FInfo got;
        std::memcpy(&got, copied.finderInfo, sizeof got);
        EXPECT_EQ(got.fdType, OSType('TEXT')) << copy;
        EXPECT_EQ(got.fdCreator, OSType('ttxt')) << copy;
    }
    // The listener is this fixture, so it has to be taken out before the fixture is destroyed, and
    // while the notices are still running.
    RemoveItemChangeListener(this);
    StopItemChangeNotices();
}

} // namespace
