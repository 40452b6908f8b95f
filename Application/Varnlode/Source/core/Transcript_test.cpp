/*
 * Drives the transcript from posting to display: posts queue blocks, a flush takes them off the
 * queue, writes them to the log file and hands them to the window if it is open. Some tests take
 * blocks straight off the queue to check their exact bytes, the others flush and compare the log
 * file or the window's text. The fixture gives each test a new queue. A test that needs the file
 * must call OpenLog before it flushes.
 */
#include "core/Transcript.h"

#include "core/MyDiagnostics.h"
#include "core/TranscriptSink.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <sys/syscall.h>
#include <optional>
#include "TestSupport/Sanitizers.h"
#include "TestSupport/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The fallback reads HOME, so HOME must be set whenever XDG_STATE_HOME is not.
std::string LogFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    return (state ? std::string(state) : std::string(std::getenv("HOME")) + "/.local/state") + "/Varnlode";
}

std::string LogPath() {
    return LogFolder() + "/" + kTranscriptLogName;
}

// Binary mode keeps line ends as they are on disk. A missing log reads as an empty string, the
// same as an empty one.
std::string ReadLog() {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Everything queued right now, block by block.
std::vector<std::string> Drain() {
    std::vector<std::string> blocks;
    void* block = nullptr;
    SInt32 count = 0;
    // The count gives the length, not a terminator, so an empty block still adds an entry. The
    // bytes are copied before the block is freed, and the free must also set the caller's pointer
    // to null.
    while (TakeTranscriptBlock(block, count)) {
        blocks.emplace_back(static_cast<const char*>(block), size_t(count));
        FreeTranscriptBlock(block);
        EXPECT_EQ(block, nullptr);
    }
    return blocks;
}

class TranscriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        // The code is set on success too, so it is checked beside the noErr result.
        EXPECT_EQ(code, -21);
    }
    void TearDown() override {
        CloseTranscriptWindow();
        CloseTranscriptLog();
        DeleteTranscriptQueue();
        // This hook is a global that outlives the fixture, so it is cleared to keep one test's
        // debug output from reaching the next.
        DebugLineOutput = nullptr;
    }
    // A failed ASSERT here returns from this helper only; the calling test goes on with its next
    // line.
    void OpenLog() {
        SInt32 code = 0;
        ASSERT_EQ(OpenTranscriptLog(code), noErr);
        EXPECT_EQ(code, -69);
        ASSERT_NE(TranscriptLogDescriptor(), -1);
    }
};

// The text, string and CFString forms end their block with a CR, even for empty text, while the
// bytes form adds nothing.
TEST_F(TranscriptTest, PostingFormsQueueTheirBytes) {
    PostTranscriptText("abc", 3);
    PostTranscriptText("", 0);
    PostTranscriptBytes("raw", 3);
    PostTranscriptString(String255("str"));
    CFStringRef cf = CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingUTF8);
    PostTranscriptCFString(cf);
    CFRelease(cf);
    PostTranscriptData("one", 3, 1);
    PostTranscriptData("<x>", 3, 2);
    // Kind 3 queues nothing: nine posts give eight blocks, and "three" is the one absent. The
    // empty bytes posted next still make a block of their own.
    PostTranscriptData("three", 5, 3);
    PostTranscriptBytes("", 0);
    EXPECT_EQ(Drain(),
              (std::vector<std::string>{"abc\r", "\r", "raw", "str\r", "caf\xC3\xA9\r", "one", "<x>", ""}));
}

TEST_F(TranscriptTest, TextPostedWithoutQueueIsLost) {
    DeleteTranscriptQueue();
    PostTranscriptText("lost", 4);
    PostTranscriptMarkup("</b>", 4);
    EXPECT_TRUE(Drain().empty());
    SInt32 code = 0;
    // The queue is made again so that TearDown finds one to delete.
    ASSERT_EQ(CreateTranscriptQueue(code), noErr);
}

// A closing tag gets a CR after its bracket, with one space allowed before the slash, after it or
// before the bracket, but not two before the bracket. Opening tags, a bare bracket and "</>" get
// none. A run of CRs and LFs becomes one CR, and the tag's own break joins that run: "</td >\nx"
// gives "</td >\rx", not two breaks.
TEST_F(TranscriptTest, MarkupBreaksAfterClosingTagsAndFoldsLineBreaks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"</b>x", "</b>\rx"},
        {"</ b>x", "</ b>\rx"},
        {"< /b>x", "< /b>\rx"},
        {"</b >x", "</b >\rx"},
        {"</b  >x", "</b  >x"},
        {"<b>x<br>y", "<b>x<br>y"},
        {"</td >\nx", "</td >\rx"},
        {"a\r\n\r\nb", "a\rb"},
        {"a\n\n\nb", "a\rb"},
        {"a>b", "a>b"},
        {"</>x", "</>x"},
        {"</h1></p>", "</h1>\r</p>\r"},
        {"x\n", "x\r"},
        {"", ""},
    };
    for (const auto& c : cases) {
        PostTranscriptMarkup(c.in, SInt32(std::strlen(c.in)));
        auto blocks = Drain();
        // Each post makes exactly one block, the empty one included.
        ASSERT_EQ(blocks.size(), 1u) << c.in;
        EXPECT_EQ(blocks[0], c.out) << c.in;
    }
}

TEST_F(TranscriptTest, FlushWritesEveryProducersBlocksInOrder) {
    OpenLog();
    constexpr int kProducers = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([p] {
            for (int i = 0; i < kLines; ++i) {
                std::string line = "p" + std::to_string(p) + " " + std::to_string(i);
                PostTranscriptText(line.data(), SInt32(line.size()));
            }
        });
    for (auto& t : producers)
        t.join();
    // Flushed after the joins, so all 800 lines are already queued and one flush must write them
    // all.
    FlushTranscriptLog(nullptr, nullptr);

    const std::string log = ReadLog();
    EXPECT_EQ(log.find('\r'), std::string::npos);
    // The number each producer's next line must carry. Lines of different producers may interleave
    // freely, but a lost, repeated or reordered line breaks its own producer's sequence.
    std::vector<int> next(kProducers, 0);
    std::istringstream lines(log);
    std::string line;
    int total = 0;
    while (std::getline(lines, line, '\n')) {
        int p = -1, i = -1;
        // A line torn by another producer's bytes would not parse as "p<number> <number>".
        ASSERT_EQ(std::sscanf(line.c_str(), "p%d %d", &p, &i), 2) << line;
        ASSERT_TRUE(p >= 0 && p < kProducers);
        EXPECT_EQ(i, next[p]) << "producer " << p;
        next[p] = i + 1;
        ++total;
    }
    EXPECT_EQ(total, kProducers * kLines);
    EXPECT_EQ(log.back(), '\n');
}

TEST_F(TranscriptTest, FlushUnderProducersThatNeverStopReturnsWithinItsBudget) {
    using namespace std::chrono;
    OpenLog();
    // With the window open, the time measured below includes appending to it.
    ShowTranscriptWindow();
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&] {
            // The cap only keeps a flush that never returns from hanging the test.
            const auto giveUp = steady_clock::now() + seconds(5);
            while (!stop && steady_clock::now() < giveUp) {
                PostTranscriptText("a line of traffic", 17);
                ++posted;
            }
        });
    // Waits for a real backlog, so the flush starts with much to write while more keeps coming.
    while (posted < 10000)
        std::this_thread::yield();
    const auto start = steady_clock::now();
    FlushTranscriptLog(nullptr, nullptr);
    const auto elapsed = steady_clock::now() - start;
    stop = true;
    for (auto& t : producers)
        t.join();
    // The producers go on until stop is set or five seconds pass, so a flush that waited for an
    // empty queue would overrun this limit.
    EXPECT_LT(elapsed, milliseconds(1000));
    // rfind with position 0 asks whether the log starts with that line.
    EXPECT_EQ(ReadLog().rfind("a line of traffic\n", 0), 0u);
}

TEST_F(TranscriptTest, PostsPastTheBoundAreDroppedWithOneLineWhereTheyWere) {
    OpenLog();
    const std::string chunk(1 << 20, 'x');
    // How many whole chunks of 1 MiB the bound holds.
    const int fits = int(kTranscriptBytesInFlightLimit / SInt64(chunk.size()));
    auto postChunks = [&chunk](int n) {
        for (int i = 0; i < n; ++i)
            PostTranscriptBytes(chunk.data(), SInt32(chunk.size()));
    };
    PostTranscriptText("first", 5);
    // The first line leaves room for one chunk fewer; four chunks are dropped.
    postChunks(fits + 3);
    // Posted after the drops, so the notice must come before this line, where the dropped bytes
    // would have been. Four chunks of 1048576 bytes make it "[4194304 bytes not shown]".
    PostTranscriptText("later", 5);
    FlushTranscriptLog(nullptr, nullptr);
    std::string expected = "first\n";
    for (int i = 0; i < fits - 1; ++i)
        expected += chunk;
    expected += "[" + std::to_string(4 * chunk.size()) + " bytes not shown]\nlater\n";
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, which are megabytes
    // long, on a mismatch.
    EXPECT_TRUE(ReadLog() == expected)
        << "log of " << ReadLog().size() << " bytes, expected " << expected.size();

    // What the flush took no longer counts: the bound holds again in full.
    postChunks(fits);
    // The queue is exactly full by now, so this single chunk is dropped and gets a notice of its
    // own.
    postChunks(1);
    FlushTranscriptLog(nullptr, nullptr);
    for (int i = 0; i < fits; ++i)
        expected += chunk;
    expected += "[" + std::to_string(chunk.size()) + " bytes not shown]\n";
    EXPECT_TRUE(ReadLog() == expected)
        << "log of " << ReadLog().size() << " bytes, expected " << expected.size();
}

// A flood into a full queue makes nothing for the posts it drops, and blocks
// of any size come from the heap, not from mappings of their own: with the
// system refusing every new mapping, the posts that fit are queued whole and
// the others are counted in the notice.
TEST_F(TranscriptTest, PostsNeverTakeAMappingOfTheirOwnNorAnythingPastTheBound) {
    if (VARNLODE_SANITIZED_BUILD)
        GTEST_SKIP() << "the sanitizers' allocator maps memory of its own";
    const std::string chunk(64 * 1024, 'x');
    const int fits = int(kTranscriptBytesInFlightLimit / SInt64(chunk.size()));
    // The heap's room is made first, outside the filter.
    void* room = std::malloc(size_t(kTranscriptBytesInFlightLimit) + 4 * chunk.size());
    std::free(room);
    // The refusal of system calls stays in a child process, so later tests can still map memory.
    // The child answers with a number: 100 when the filter cannot be set, 1 for a wrong count of
    // blocks, 2 for an altered chunk, 3 for a wrong notice, 0 when all holds.
    auto result = vltest::RunInChild(60, [&] {
        if (!vltest::RefuseSystemCalls({SYS_mmap, SYS_munmap, SYS_mremap}, ENOMEM))
            return 100;
        for (int i = 0; i < fits + 50; ++i)
            PostTranscriptBytes(chunk.data(), SInt32(chunk.size()));
        std::vector<std::string> blocks = Drain();
        // One block for each chunk that fits plus one for the notice, however many posts were
        // dropped.
        if (blocks.size() != size_t(fits) + 1)
            return 1;
        for (int i = 0; i < fits; ++i)
            if (blocks[size_t(i)] != chunk)
                return 2;
        // Fifty chunks of 65536 bytes make "[3276800 bytes not shown]". Taken straight from the
        // queue, the notice still ends with CR; the flush is what turns it into a line feed.
        if (blocks.back() != "[" + std::to_string(50 * chunk.size()) + " bytes not shown]\r")
            return 3;
        return 0;
    });
    ASSERT_NE(result, std::optional<int>(100)) << "no system call filter here";
    EXPECT_EQ(result, std::optional<int>(0));
}

TEST_F(TranscriptTest, LogIsPrivateAndEmptiedAtEachOpening) {
    OpenLog();
    PostTranscriptText("first run", 9);
    FlushTranscriptLog(nullptr, nullptr);
    EXPECT_EQ(ReadLog(), "first run\n");
    CloseTranscriptLog();
    EXPECT_EQ(TranscriptLogDescriptor(), -1);

    // Widens both modes first, so the checks below show that opening narrows an existing file and
    // folder and does not only create them private.
    chmod(LogPath().c_str(), 0644);
    chmod(LogFolder().c_str(), 0755);
    OpenLog();
    EXPECT_EQ(ReadLog(), "");
    PostTranscriptText("second run", 10);
    FlushTranscriptLog(nullptr, nullptr);
    EXPECT_EQ(ReadLog(), "second run\n");

    struct stat st {};
    ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(LogFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // After shutdown a late flush writes nothing.
    CloseTranscriptLog();
    // The queue still exists here, so this text is accepted; only the log is closed.
    PostTranscriptText("late", 4);
    FlushTranscriptLog(nullptr, nullptr);
    EXPECT_EQ(ReadLog(), "second run\n");
}

TEST_F(TranscriptTest, TheLogEndsEachLineWithOneLineFeed) {
    OpenLog();
    PostTranscriptText("ours", 4);
    // A server's lines end with CR LF, the pair now and then cut between
    // two reads; old Mac servers end them with CR alone.
    const std::string first = "220 hello\r\n230 in\r", second = "\n150 go\rnext\n\n";
    PostTranscriptBytes(first.data(), SInt32(first.size()));
    // The CR that ends the first block and the LF that starts this one are a single line end, so
    // the writer has to remember the CR from one block to the next. The two LFs after "next" are
    // two line ends and leave an empty line: nothing is folded here as it is in markup.
    PostTranscriptBytes(second.data(), SInt32(second.size()));
    FlushTranscriptLog(nullptr, nullptr);
    PostTranscriptText("later", 5);
    FlushTranscriptLog(nullptr, nullptr);
    EXPECT_EQ(ReadLog(), "ours\n220 hello\n230 in\n150 go\nnext\n\nlater\n");
}

TEST_F(TranscriptTest, DebugLogLinesLandInTheTranscript) {
    OpenLog();
    DebugLogLine("debug line");
    FlushTranscriptLog(nullptr, nullptr);
    EXPECT_EQ(ReadLog(), "debug line\n");
}

TEST_F(TranscriptTest, WindowShowsTheFileThenEachFlushOnce) {
    OpenLog();
    PostTranscriptText("before", 6);
    FlushTranscriptLog(nullptr, nullptr);
    EXPECT_FALSE(IsTranscriptWindowVisible());
    // The window has no text before its first showing, although the file already holds a line.
    EXPECT_EQ(TranscriptWindowText(), "");

    ShowTranscriptWindow();
    EXPECT_TRUE(IsTranscriptWindowVisible());
    EXPECT_EQ(TranscriptWindowText(), "before\n"); // one line feed a line on this desktop

    PostTranscriptText("after", 5);
    const UInt8 invalid[] = {'x', 0xFF, 0xFE};
    // These bytes are not valid UTF-8, so the window leaves out the whole block, its valid "x"
    // included.
    PostTranscriptBytes(invalid, 3);
    PostTranscriptText("end", 3);
    FlushTranscriptLog(nullptr, nullptr);
    // "before" came from the file at the showing and must not come again with this flush.
    EXPECT_EQ(TranscriptWindowText(), "before\nafter\nend\n");
    // The file keeps what the window could not show.
    EXPECT_EQ(ReadLog(), std::string("before\nafter\nx\xFF\xFE") + "end\n");
    EXPECT_TRUE(CanShowTranscript());
}

TEST_F(TranscriptTest, WindowShowsOnlyTheTailOfALongLog) {
    OpenLog();
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 140; ++i)
        PostTranscriptBytes(chunk.data(), SInt32(chunk.size()));
    PostTranscriptText("last", 4);
    FlushTranscriptLog(nullptr, nullptr);

    ShowTranscriptWindow();
    const std::string text = TranscriptWindowText();
    // The log has 140 * 1000 + 5 = 140005 bytes and the window takes the last 131072, so the
    // display starts at 140005 - 131072 = 8933.
    EXPECT_EQ(text.rfind("===== Display starts at offset 8933 within file of length 140005. =====\n"
                         "===== Use View->Reload (Cmd-R) to display more. =====\n",
                         0),
              0u);
    // The match begins at the "=====" that closes the second heading line; 6 more characters skip
    // it and its line feed, and what remains is the tail alone.
    EXPECT_EQ(text.size() - text.find("=====\naaa") - 6, 131072u);
    EXPECT_EQ(text.substr(text.size() - 5), "last\n");
}

TEST_F(TranscriptTest, WriteFailureIsReportedOnce) {
    OpenLog();
    // Put a read-only descriptor where the log's is, so every write fails.
    int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    // dup2 keeps the descriptor's number, so the log code goes on using it unaware. The copy stays
    // open after readOnly is closed and is closed with the log in TearDown.
    ASSERT_EQ(dup2(readOnly, TranscriptLogDescriptor()), TranscriptLogDescriptor());
    close(readOnly);

    // The failure report goes to standard output, which is captured across both flushes.
    testing::internal::CaptureStdout();
    PostTranscriptText("one", 3);
    FlushTranscriptLog(nullptr, nullptr);
    PostTranscriptText("two", 3);
    FlushTranscriptLog(nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto first = out.find("Failure: FlushTranscriptLog Error: ");
    ASSERT_NE(first, std::string::npos) << out;
    // Searches past the first report: both flushes had text to write and failed, yet only one may
    // say so.
    EXPECT_EQ(out.find("Failure:", first + 1), std::string::npos) << out;
}

} // namespace
