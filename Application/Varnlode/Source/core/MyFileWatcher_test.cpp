/*
 * Exercises the watcher on real files: a test changes a file through system calls, then runs the
 * main event loop until a wanted kind of change has been recorded. The handler runs inside that
 * loop and appends to a global list, which the test reads once the loop has returned. WaitFor and
 * the handler share two global flag words that decide when the loop ends. The fixture starts the
 * watcher and installs the handler before each of its tests, and undoes both afterwards. The last
 * test only asks about file systems and needs no fixture.
 */
#include "core/MyFileWatcher.h"

#include "HIToolbox/CarbonEvents.h"
#include "core/MyStrings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr EventTimeout kSafety = 30.0; // a bound the tests end long before

struct Change {
    std::string path;
    UInt32 flags;
};

std::vector<Change> gChanges;
UInt32 gWanted = 0; // the loop quits once a change with one of these flags came
// The flags of every change recorded since the last wait began, or'ed together.
UInt32 gSeen = 0;

// Copies the path into a std::string because the event holds the CFString only until its handlers
// have run. For the same reason the string is not released here.
OSStatus RecordChange(EventHandlerCallRef, EventRef event, void*) {
    CFStringRef path = nullptr;
    SInt32 flags = 0;
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeCFStringRef, nullptr, sizeof path,
                                nullptr, &path),
              noErr);
    EXPECT_EQ(GetEventParameter(event, kEventParamFileWatchFlags, typeSInt32, nullptr, sizeof flags, nullptr,
                                &flags),
              noErr);
    SafeStr<2502> text;
    CFStringToPascalString(path, text);
    gChanges.push_back({text.Str(), static_cast<UInt32>(flags)});
    gSeen |= static_cast<UInt32>(flags);
    // The test is on the flags gathered so far, not on this event alone. While gWanted is still 0
    // the handler never ends the loop.
    if (gSeen & gWanted)
        QuitEventLoop(GetMainEventLoop());
    return noErr;
}

class FileWatcher : public testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp != nullptr ? tmp : "/tmp");
        SInt32 code = 0;
        ASSERT_EQ(StartFileWatcher(code), noErr);
        EXPECT_EQ(code, -146);
        const EventTypeSpec spec{kEventClassFileWatcher, kEventFileWatcherChanged};
        ASSERT_EQ(InstallApplicationEventHandler(RecordChange, 1, &spec, nullptr, &handler), noErr);
        // The list is global, so changes recorded by an earlier test are dropped here.
        gChanges.clear();
    }
    // The watcher stops first, so nothing more is reported once the handler is gone and the files
    // are removed. A file the test has already deleted only makes unlink fail, which is ignored.
    void TearDown() override {
        StopFileWatcher();
        RemoveEventHandler(handler);
        for (const std::string& p : made)
            unlink(p.c_str());
    }

    // Creates or empties the file and lists it for removal in TearDown. The process id in the name
    // keeps test runs that share the folder apart.
    std::string MakeFile(const char* name, const char* text) {
        std::string path = dir + "/" + name + std::to_string(getpid());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
        close(fd);
        made.push_back(path);
        return path;
    }

    // The caller owns the new string and must release it.
    static CFStringRef CF(const std::string& s) {
        return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
    }

    // Runs the loop until a change with one of the flags arrives.
    static UInt32 WaitFor(UInt32 flags) {
        // Both words are set before the loop runs. A change made before this call is not lost,
        // since its event waits in the main queue until the loop handles it.
        gWanted = flags;
        gSeen = 0;
        // eventLoopQuitErr means that the handler ended the loop; running out of time gives
        // another status and fails here.
        EXPECT_EQ(RunCurrentEventLoop(kSafety), eventLoopQuitErr);
        return gSeen;
    }

    std::string dir;
    std::vector<std::string> made;
    EventHandlerRef handler = nullptr;
};

TEST_F(FileWatcher, WriteThenDeleteAreReportedWithThePath) {
    std::string path = MakeFile("watched", "one");
    CFStringRef cf = CF(path);
    StartWatchingFile(cf, NOTE_DELETE | NOTE_WRITE);
    CFRelease(cf); // the watcher keeps its own copy

    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "two", 3), 3);
    close(fd);
    EXPECT_EQ(WaitFor(NOTE_WRITE) & NOTE_WRITE, NOTE_WRITE);
    ASSERT_FALSE(gChanges.empty());
    EXPECT_EQ(gChanges.front().path, path);
    // The first change was recorded before the unlink below, so it must not claim a deletion.
    EXPECT_EQ(gChanges.front().flags & NOTE_DELETE, 0u);

    unlink(path.c_str());
    EXPECT_EQ(WaitFor(NOTE_DELETE) & NOTE_DELETE, NOTE_DELETE);
    EXPECT_EQ(gChanges.back().path, path);
}

TEST_F(FileWatcher, SaveByAtomicRenameIsReported) {
    std::string path = MakeFile("saved", "old");
    std::string temp = MakeFile("saved-tmp", "new");
    CFStringRef cf = CF(path);
    StartWatchingFile(cf, NOTE_DELETE | NOTE_WRITE);
    // The rename puts another file under the watched name and removes the old file, which is why a
    // deletion is expected although the path still exists.
    ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
    EXPECT_EQ(WaitFor(NOTE_DELETE | NOTE_WRITE) & NOTE_DELETE, NOTE_DELETE);
    EXPECT_EQ(gChanges.back().path, path);
    StopWatchingFile(cf);
    CFRelease(cf);
}

TEST_F(FileWatcher, AFoldersWriteIsAnEntryAddedRemovedOrRenamed) {
    const std::string folder = dir + "/entries";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    CFStringRef cf = CF(folder);
    StartWatchingFile(cf, NOTE_WRITE);
    const std::string file = folder + "/f";
    // The file is created as "f", renamed to "f2" and then removed, so the folder is empty again
    // for rmdir.
    const std::function<void()> steps[] = {
        [&] { close(open(file.c_str(), O_CREAT | O_WRONLY, 0600)); },
        [&] { ASSERT_EQ(rename(file.c_str(), (file + "2").c_str()), 0); },
        [&] { ASSERT_EQ(unlink((file + "2").c_str()), 0); },
    };
    // Each step is waited for before the next begins, and the list is emptied first, so one step's
    // report cannot stand for another's.
    for (const auto& step : steps) {
        gChanges.clear();
        step();
        EXPECT_EQ(WaitFor(NOTE_WRITE) & NOTE_WRITE, NOTE_WRITE);
        ASSERT_FALSE(gChanges.empty());
        EXPECT_EQ(gChanges.back().path, folder);
    }
    StopWatchingFile(cf);
    CFRelease(cf);
    rmdir(folder.c_str());
}

TEST_F(FileWatcher, TwoSpellingsOfOneFileKeepTheirOwnChanges) {
    // Both paths name one file, so the system keeps one watch for them:
    // watching the second must not narrow what the first asked for.
    std::string path = MakeFile("spelled", "one");
    // Puts "/./" after the folder: "/tmp/spelled12" becomes "/tmp/./spelled12", a different string
    // for the same file.
    std::string other = dir + "/./" + path.substr(dir.size() + 1);
    CFStringRef first = CF(path), second = CF(other);
    StartWatchingFile(first, NOTE_DELETE | NOTE_WRITE);
    StartWatchingFile(second, NOTE_DELETE);

    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "two", 3), 3);
    close(fd);
    EXPECT_EQ(WaitFor(NOTE_WRITE) & NOTE_WRITE, NOTE_WRITE);
    ASSERT_FALSE(gChanges.empty());
    EXPECT_EQ(gChanges.front().path, path);

    // Stopping the second spelling keeps the first one's watch. The deletion
    // comes after any notice of the write still queued, and the second
    // spelling, which asked only for deletions, has heard of no write.
    StopWatchingFile(second);
    gChanges.clear();
    unlink(path.c_str());
    EXPECT_EQ(WaitFor(NOTE_DELETE) & NOTE_DELETE, NOTE_DELETE);
    ASSERT_FALSE(gChanges.empty());
    EXPECT_EQ(gChanges.back().path, path);
    for (const Change& c : gChanges)
        EXPECT_NE(c.path, other) << "flags " << c.flags;
    CFRelease(first);
    CFRelease(second);
}

TEST_F(FileWatcher, ListOncePerPathAndStoppingUnknownPathsIsHarmless) {
    std::string a = MakeFile("a", "a"), b = MakeFile("b", "b");
    // The file behind "missing" is never created, so its watch cannot be set up.
    CFStringRef ca = CF(a), cb = CF(b), missing = CF(dir + "/no-such-file");
    StartWatchingFile(ca, NOTE_WRITE);
    StartWatchingFile(ca, NOTE_WRITE);
    StartWatchingFile(missing, NOTE_WRITE);
    StartWatchingFile(cb, NOTE_WRITE);
    UInt32 index = 0;
    FileWatchRecord* record = nullptr;
    ASSERT_TRUE(FindWatchedFile(cb, index, record));
    EXPECT_EQ(index, 3u); // a once, the missing file, then b
    ASSERT_TRUE(FindWatchedFile(missing, index, record));
    EXPECT_EQ(GetFileWatchDescriptor(record), -1); // listed, never reports
    ASSERT_TRUE(FindWatchedFile(ca, index, record));
    EXPECT_EQ(index, 1u);
    EXPECT_NE(GetFileWatchDescriptor(record), -1);
    EXPECT_TRUE(CFEqual(GetFileWatchPath(record), ca));
    CFStringRef copy = CopyFileWatchPath(record);
    EXPECT_TRUE(CFEqual(copy, ca));
    CFRelease(copy);

    StopWatchingFile(missing);
    StopWatchingFile(missing);
    CFStringRef never = CF(dir + "/never-watched");
    StopWatchingFile(never);
    ASSERT_TRUE(FindWatchedFile(cb, index, record));
    // With the missing file gone, b moves up from 3 to 2. The repeated stop and the path never
    // listed have removed nothing else.
    EXPECT_EQ(index, 2u);

    EXPECT_EQ(GetFileWatchPath(nullptr), nullptr);
    EXPECT_EQ(GetFileWatchDescriptor(nullptr), -1);
    EXPECT_EQ(CopyFileWatchPath(nullptr), nullptr);
    for (CFStringRef s : {ca, cb, missing, never})
        CFRelease(s);
}

TEST_F(FileWatcher, NothingIsReportedAfterShutdown) {
    std::string path = MakeFile("late", "x");
    CFStringRef cf = CF(path);
    StartWatchingFile(cf, NOTE_WRITE | NOTE_DELETE);
    CFRelease(cf);
    // The change may or may not be seen before shutdown; after it no task is left.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "y", 1), 1);
    close(fd);
    StopFileWatcher();
    // Handles what was posted before the shutdown, without waiting. The list is cleared next, so
    // whatever appears in it later must have been reported after the shutdown.
    RunCurrentEventLoop(kEventDurationNoWait);
    gChanges.clear();
    fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "z", 1), 1);
    close(fd);
    unlink(path.c_str());
    // Looks in the queue before running the loop, so a late event would show up here even if no
    // handler received it.
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u);
    RunCurrentEventLoop(kEventDurationNoWait);
    EXPECT_TRUE(gChanges.empty());
    // Shutdown again (from TearDown) must be harmless.
    SInt32 code;
    // Starting again also shows that a stopped watcher can be restarted, and leaves TearDown a
    // running one to stop.
    ASSERT_EQ(StartFileWatcher(code), noErr);
}

// A local folder reports its changes; a folder that cannot be asked is
// looked at on a schedule rather than trusted to report.
TEST(FileSystemReportsChanges, LocalFoldersDoAndMissingOnesDoNot) {
    EXPECT_TRUE(FileSystemReportsChanges("/tmp"));
    EXPECT_FALSE(FileSystemReportsChanges("/nonexistent-folder/below"));
}

} // namespace
